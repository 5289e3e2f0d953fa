// File utilities of the module search unit.

#include "qmxmod_futil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_scan.h"
#include "tstamp.h"
#include "xml_util.h"

namespace {

// Reads, replaces, copies, lists and removes the small files a server works with: number, PID,
// conf and backup files. The writers go through qmxmod_replace_file, which fills a temporary file
// beside the target and renames it into place, so a reader meets the old content or the new but no
// half-written mix. The folder listings hand entries to a callback and stop at its first error.
// Paths for run-time files combine run_folder with the SRID. The PID functions share the path and
// a created flag, and a second create needs a cleanup first.
bool is_regular(const char *path) {
    struct stat sb;
    return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

// Sets *res on success as well as on failure, so an earlier status in it is lost. The copy belongs
// to the caller.
xmlChar *copy_out(const std::string &text, status_t *res) {
    xmlChar *out = xml_strdup(to_xml(text.c_str()));
    *res = out ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return out;
}

// The folder where a server keeps its run-time files.
const char *run_folder(boolean fileloc_fhs, status_t *res) {
    // *res is written only on failure, so the callers set it to NO_ERR beforehand.
    if (fileloc_fhs) {
        return QMXMOD_FHS_RUN_DIR;
    }
    const char *dir = qmxmod_get_teskdir();
    if (!dir) {
        log_error("\nError: qmxmod_teskdir_path variable not setup");
        *res = ERR_OPERATION_FAILED;
    }
    return dir;
}

}  // namespace

// Replaces the file as a whole. *opened tells the caller whether the temporary file could be
// created, which lets it word an open failure and a write failure differently.
status_t qmxmod_replace_file(const char *filespec, const char *text, size_t len, boolean *opened) {
    *opened = false;
    // The temporary file sits in the target's own folder because rename can't move a file across
    // file systems.
    std::string tmpname = std::string(filespec) + ".XXXXXX";
    const int fd = mkstemp(tmpname.data());
    if (fd < 0) {
        return status_from_errno();
    }
    *opened = true;
    status_t res = NO_ERR;
    struct stat sb;
    // Keeps the read bits of an existing file, drops execute and group or other write, and makes
    // sure that the owner can read and write: 0755 becomes 0644, 0640 stays, 0400 becomes 0600. A
    // new file gets 0600.
    const mode_t mode = stat(filespec, &sb) == 0 && S_ISREG(sb.st_mode) ? ((sb.st_mode & 0644) | 0600) : 0600;
    if (fchmod(fd, mode) != 0 || qmx_file_write_all(fd, text, len) != NO_ERR) {
        res = status_from_errno();
    }
    // Closing can report a write error that came late, so it counts too, but an earlier error is
    // kept.
    if (close(fd) != 0 && res == NO_ERR) {
        res = status_from_errno();
    }
    // The last step, so a failure before it leaves the target as it was. A link at the target is
    // itself replaced, not the file it points to.
    if (res == NO_ERR && rename(tmpname.c_str(), filespec) != 0) {
        res = status_from_errno();
    }
    if (res != NO_ERR) {
        unlink(tmpname.c_str());
    }
    return res;
}

boolean qmxmod_test_filespec(const xmlChar *filespec) {
    QMX_RET_IF_MISSING(!filespec, false);
    return is_regular(to_char(filespec));
}

status_t qmxmod_get_file_mtime(const xmlChar *filespec, time_t *tstamp) {
    QMX_RET_QUIET_IF_MISSING(!filespec || !tstamp, ERR_MISSING_PARAMETER);
    struct stat sb;
    // A folder gives the same status as a missing file, and *tstamp stays untouched in both cases.
    if (stat(to_char(filespec), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        return ERR_NOT_FOUND;
    }
    *tstamp = sb.st_mtime;
    return NO_ERR;
}

uint32_t qmxmod_get_pathlen_from_filespec(const xmlChar *filespec) {
    QMX_RET_IF_MISSING(!filespec, 0);
    std::string_view spec(to_char(filespec));
    const size_t sep = spec.find_last_of("/\\");
    // The length includes the separator: "/a/b.xml" gives 3, and "b.xml" gives 0 for no folder.
    return sep == std::string_view::npos ? 0 : static_cast<uint32_t>(sep + 1);
}

status_t qmxmod_get_backup_files(qmxmod_backup_file_cbfn_t cbfn, void *cookie) {
    QMX_RET_QUIET_IF_MISSING(!cbfn, ERR_MISSING_PARAMETER);
    const char *dir = qmxmod_get_backup_dir();
    // An unset folder, like one that can't be opened below, means no backups and is not an error.
    if (!dir) {
        return NO_ERR;
    }
    DIR *dp = opendir(dir);
    if (!dp) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    std::string path;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        path.assign(dir).append("/").append(ep->d_name);
        if (path.size() >= QMXMOD_MAX_PATHLEN) {
            // One path that is too long ends the whole listing with this status; files already
            // reported stay reported.
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            return false;
        }
        struct stat sb;
        if (stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
            // The time text lives in this block, so the callback has to copy it to keep it.
            char tstamp[TSTAMP_MIN_SIZE];
            tstamp_time2datetime(sb.st_mtime, tstamp);
            res = cbfn(to_xml(ep->d_name), to_xml(tstamp), cookie);
        }
        return res == NO_ERR;
    });
    closedir(dp);
    return res;
}

xmlChar *qmxmod_get_pid_filespec(const xmlChar *name, boolean fileloc_fhs, status_t *res) {
    QMX_RET_IF_MISSING(!name || !res, nullptr);
    *res = NO_ERR;
    const char *dir = run_folder(fileloc_fhs, res);
    if (!dir) {
        return nullptr;
    }
    std::string spec = std::string(dir) + "/" + to_char(name);
    // The SRID becomes part of the file name: name "srv" with SRID "s1" gives "srv.s1.pid",
    // without one "srv.pid".
    if (const char *srid = qmxmod_get_srid()) {
        spec.append(".").append(srid);
    }
    spec += ".pid";
    xmlChar *out = copy_out(spec, res);
    if (!out) {
        log_error("\nError: malloc failed for PID filespec");
    }
    return out;
}

xmlChar *qmxmod_get_subdir_filespec(const xmlChar *name, boolean fileloc_fhs, status_t *res) {
    QMX_RET_IF_MISSING(!name || !res, nullptr);
    *res = NO_ERR;
    const char *dir = run_folder(fileloc_fhs, res);
    if (!dir) {
        return nullptr;
    }
    std::string spec(dir);
    // Here the SRID is a folder level of its own, so "srv" with SRID "s1" gives "s1/srv" below the
    // run folder. The folders are not created or tested.
    if (const char *srid = qmxmod_get_srid()) {
        spec.append("/").append(srid);
    }
    spec.append("/").append(to_char(name));
    xmlChar *out = copy_out(spec, res);
    if (!out) {
        log_error("\nError: malloc failed for subdir filespec");
    }
    return out;
}

status_t qmxmod_read_number_file(const xmlChar *filespec, uint64_t *number, boolean report) {
    QMX_RET_IF_MISSING(!filespec || !number, ERR_MISSING_PARAMETER);
    const char *path = to_char(filespec);
    FILE *fp = fopen(path, "r");
    if (!fp) {
        status_t res = status_from_errno();
        if (report) {
            log_error("\nError: Open number file '%s' for read failed (%s)", path, status_text(res));
        }
        return res;
    }
    char line[128];
    const bool got = fgets(line, sizeof(line), fp) != nullptr;
    // An empty file also makes fgets return NULL, but at end of file; that is no read error and
    // ends below as ERR_INVALID_NUMBER. The status is taken before fclose can change errno.
    const status_t readres = got || feof(fp) ? NO_ERR : status_from_errno();
    fclose(fp);
    if (readres != NO_ERR) {
        log_error("\nError: Read number file '%s' failed (%s)", path, status_text(readres));
        return readres;
    }
    size_t len = got ? strlen(line) : 0;
    // Only the line's end is dropped, so a number written without one reads whole.
    if (len > 0 && line[len - 1] == '\n') {
        line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r') {
            line[--len] = '\0';
        }
    }
    log_debug4("\nRead number file line '%s'", got ? line : "");
    // Reached for an empty file and for an empty first line. *number is written only after a
    // successful conversion.
    if (len == 0) {
        return ERR_INVALID_NUMBER;
    }
    qmx_num_t num;
    qmx_init_num(&num);
    status_t res = qmx_convert_num(to_xml(line), QMX_NF_DEC, QMX_BT_UINT64, &num);
    if (res != NO_ERR) {
        log_error("\nError: number in '%s' is not valid (%s)", path, status_text(res));
        return res;
    }
    *number = num.ul;
    log_debug3("\nGot number file value '%llu'", static_cast<unsigned long long>(num.ul));
    return NO_ERR;
}

status_t qmxmod_write_number_file(const xmlChar *filespec, uint64_t number) {
    QMX_RET_IF_MISSING(!filespec, ERR_MISSING_PARAMETER);
    const char *path = to_char(filespec);
    // The largest 64-bit value has 20 digits, so with the newline and the terminator 22 bytes are
    // used at most.
    char text[32];
    const int len = snprintf(text, sizeof(text), "%" PRIu64 "\n", number);
    if (len <= 0) {
        log_error("\nError: sprintf number file '%s' failed (%s)", path, status_text(ERR_INT_INVALID_VALUE));
        return ERR_INT_INVALID_VALUE;
    }
    boolean opened = false;
    status_t res = qmxmod_replace_file(path, text, static_cast<size_t>(len), &opened);
    if (res != NO_ERR && !opened) {
        log_error("\nError: Open number file for write failed (%s)", status_text(res));
        log_error_append("\n   number file: %s", path);
    } else if (res != NO_ERR) {
        log_error("\nError: write number file '%s' failed (%s)", path, status_text(res));
    }
    return res;
}

status_t qmxmod_write_subsys_info_file(const xmlChar *filespec, const xmlChar *subsys_id, uint16_t port) {
    if (!filespec || !subsys_id || port == 0) {
        return ERR_MISSING_PARAMETER;
    }
    // The longest accepted id with a five-digit port gives 120 + 1 + 5 = 126 characters. The text
    // "id:port" is written without a newline.
    if (xml_strlen(subsys_id) > 120) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    const std::string text = std::string(to_char(subsys_id)) + ":" + std::to_string(port);
    boolean opened = false;
    status_t res = qmxmod_replace_file(to_char(filespec), text.data(), text.size(), &opened);
    if (res != NO_ERR) {
        log_error(opened ? "\nError: Write subsys-info file for write failed (%s)"
                         : "\nError: Open subsys-info file for write failed (%s)",
                  status_text(res));
        log_error_append("\n   filespec: %s", to_char(filespec));
    }
    return res;
}

status_t qmxmod_copy_text_file(const xmlChar *src_filespec, const xmlChar *dest_filespec) {
    QMX_RET_QUIET_IF_MISSING(!src_filespec || !dest_filespec, ERR_MISSING_PARAMETER);
    const char *src = to_char(src_filespec);
    const char *dest = to_char(dest_filespec);
    log_debug2("\nqmxmod: Copying '%s' to '%s'", src, dest);
    struct stat ss;
    struct stat ds;
    // The same device and inode mean one file under two names or through a link, and copying it
    // onto itself is refused. When the target doesn't exist yet, its stat fails and the copy goes
    // on.
    if (stat(src, &ss) == 0 && stat(dest, &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino) {
        return ERR_INVALID_VALUE;
    }
    char *text = nullptr;
    status_t res = qmx_file_to_buffer(src, &text);
    if (res != NO_ERR) {
        return res;
    }
    boolean opened = false;
    // The length comes from strlen, so the copy ends at the first zero byte; this suits text files
    // only.
    res = qmxmod_replace_file(dest, text, strlen(text), &opened);
    qmx_mem_free(text);
    // A failure after the temporary file was created becomes one general write status; a failure
    // to create it is returned as it is, without a message.
    if (res != NO_ERR && opened) {
        log_error("\nError: copy to temp file failed");
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

void qmxmod_remove_file_if_exists(const xmlChar *filespec) {
    QMX_VOID_IF_MISSING(!filespec);
    // The test follows links while unlink removes the entry itself, so a link to a regular file
    // goes and its target stays.
    if (is_regular(to_char(filespec))) {
        unlink(to_char(filespec));
    }
}

namespace {

// One ".conf" entry of the folder: skipped, or handed to the callback.
status_t conf_file_entry(const std::string &dir, const char *fname, boolean report,
                         qmxmod_conf_file_cbfn_t cbfn, void *cookie) {
    std::string_view name(fname);
    if (!name.ends_with(".conf")) {
        log_debug2("\nqmxmod: Skipping non-conf file (%s)", fname);
        return NO_ERR;
    }
    const std::string path = dir + "/" + fname;
    // A path that is too long is skipped with a warning and NO_ERR, so the rest of the folder is
    // still handled.
    if (path.size() >= QMXMOD_MAX_PATHLEN) {
        log_warn("\nWarning: Skipping conf-file: dirspec too big (%s)", fname);
        return NO_ERR;
    }
    log_debug3("\nqmxmod: Invoking conf file callback for %s", path.c_str());
    // The path is a local string, so the callback has to copy it to keep it.
    status_t res = cbfn(to_xml(path.c_str()), cookie);
    if (res != NO_ERR) {
        log_debug("\nqmxmod: conf file callback failed for %s (%s)", path.c_str(), status_text(res));
        if (res == ERR_NOT_FOUND && report) {
            log_error("\nError: config dir '%s' not found", dir.c_str());
        }
    }
    return res;
}

}  // namespace

// Hands the regular ".conf" files of a folder to cbfn. The first status other than NO_ERR from the
// callback ends the walk and is returned.
status_t qmxmod_get_conf_files(const xmlChar *dirspec, boolean report, qmxmod_conf_file_cbfn_t cbfn,
                               void *cookie) {
    if (!dirspec || !cbfn) {
        return ERR_INVALID_VALUE;
    }
    const std::string dir(to_char(dirspec));
    if (dir.size() + 7 > QMXMOD_MAX_PATHLEN) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    DIR *dp = opendir(dir.c_str());
    if (!dp) {
        if (report) {
            log_error("\nError: config dir '%s' not found", dir.c_str());
        }
        return ERR_NOT_FOUND;
    }
    status_t res = NO_ERR;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        // Tested before the name is looked at, so a folder called "x.conf" does not reach the
        // callback.
        if (is_regular((dir + "/" + ep->d_name).c_str())) {
            res = conf_file_entry(dir, ep->d_name, report, cbfn, cookie);
        }
        return res == NO_ERR;
    });
    closedir(dp);
    return res;
}

// ---------------------------------------------------------------- PID file

namespace {

// The PID file of this process, and whether this process wrote it.
xmlChar *pidfile = nullptr;
// Keeps the cleanup from deleting a file whose content this process did not write, as after a
// failed write.
bool pidfile_created = false;

// True when the number names a process other than this one that still runs (signal 0
// reaches it, or it exists but belongs to someone else).
bool other_process_alive(uint64_t pid) {
    // Zero would make kill address the caller's own process group, and a number beyond INT32_MAX
    // would not fit pid_t. The own number in an old file is a leftover from an earlier process and
    // doesn't count.
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX) || static_cast<pid_t>(pid) == getpid()) {
        return false;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

status_t qmx_create_pidfile(const xmlChar *name, boolean fileloc_fhs) {
    QMX_RET_QUIET_IF_MISSING(!name, ERR_MISSING_PARAMETER);
    // One PID file per process: a second call is refused until qmx_cleanup_pidfile has run.
    if (pidfile) {
        log_error("\nError: PID file (%s) already exists", to_char(pidfile));
        return ERR_ENTRY_EXISTS;
    }
    status_t res = NO_ERR;
    xmlChar *spec = qmxmod_get_pid_filespec(name, fileloc_fhs, &res);
    if (!spec) {
        return res;
    }
    log_debug3("\nGot PID filespec '%s'", to_char(spec));
    uint64_t oldpid = 0;
    // Read quietly, because a missing file is the normal case at a first start. A file without a
    // valid number, or with the number of a process that has ended, is replaced.
    if (qmxmod_read_number_file(spec, &oldpid, false) == NO_ERR && other_process_alive(oldpid)) {
        // Another instance runs with this file: its file stays as it is.
        log_error("\nError: PID file '%s' belongs to running process %" PRIu64 "\n", to_char(spec), oldpid);
        qmx_mem_free(spec);
        return ERR_ENTRY_EXISTS;
    }
    // Stored before the write, so the path stays set even when writing fails; a new attempt needs
    // the cleanup first.
    pidfile = spec;
    res = qmxmod_write_number_file(spec, static_cast<uint64_t>(getpid()));
    pidfile_created = res == NO_ERR;
    return res;
}

// The string stays owned here and is gone after qmx_cleanup_pidfile, so the caller must not free
// or keep it. A non-null path doesn't prove that the file was written.
const xmlChar *qmx_get_pidfile(void) {
    return pidfile;
}

void qmx_cleanup_pidfile(void) {
    if (pidfile && pidfile_created) {
        qmxmod_remove_file_if_exists(pidfile);
    }
    qmx_mem_free(pidfile);
    // Clearing the path and the flag lets qmx_create_pidfile run again.
    pidfile = nullptr;
    pidfile_created = false;
}
