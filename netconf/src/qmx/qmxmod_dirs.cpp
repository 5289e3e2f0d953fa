// Work, cache, backup and server-instance folders; the YANG-library cache.

#include "qmxmod_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "qmxmod.h"
#include "qmxmod_futil.h"
#include "qmxmod_scan.h"
#include "tstamp.h"
#include "xml_util.h"

namespace {

// Each string is owned here, stays null until its setup call has run, and is freed through
// free_str. The getters return these same pointers, so a string a caller kept goes stale when that
// setting is set again or cleaned up. No lock guards the single instance below.
struct dirs_state {
    char *quarn_cache = nullptr;
    char *yanglib_cache = nullptr;
    char *backup = nullptr;
    char *srid = nullptr;
    char *sriddir = nullptr;
};

dirs_state ds;

constexpr const char *YANGID_FILE = "yangid.txt";
// Longest server folder path looked at by the server folder search.
constexpr size_t MAX_SERVER_DIR_PATH = 2500;

char *copy_str(const char *s) {
    return to_char(xml_strdup(to_xml(s)));
}

// Taking the pointer by reference clears the owner's field together with the memory, so a getter
// reports "not set" afterwards instead of returning freed storage.
void free_str(char *&s) {
    qmx_mem_free(s);
    s = nullptr;
}

// Takes ownership of value, which must be a separate allocation: the old string is freed before
// the new one is stored.
void replace_str(char *&field, char *value) {
    free_str(field);
    field = value;
}

// Expanded copy of a folder setting; NULL with *res on failure.
char *expand_path(const xmlChar *path, status_t *res) {
    return to_char(qmx_get_source(path, res));
}

// Makes "<work folder><sub>".
status_t make_work_subdir(const char *sub) {
    // Asked for on each call, so a work folder changed through qmxmod_set_teskdir is picked up.
    const char *work = qmxmod_get_teskdir();
    if (!work) {
        return ERR_OPERATION_FAILED;
    }
    // qmxmod_make_dir creates one level only, so the work folder must already exist;
    // qmxmod_setup_teskdir makes it.
    return qmxmod_make_dir((std::string(work) + sub).c_str(), nullptr);
}

// Cache folder setting: the expanded path is kept even when the folder cannot be made.
status_t setup_cache_setting(char *&field, const xmlChar *path, const char *errfmt) {
    QMX_RET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    // The old value goes before the new one is expanded. A failed expansion therefore leaves the
    // setting null rather than falling back to the previous folder, and path must not be the
    // string held in field.
    free_str(field);
    status_t res = NO_ERR;
    field = expand_path(path, &res);
    if (field) {
        res = qmxmod_make_dir(field, nullptr);
    }
    if (res != NO_ERR) {
        log_error(errfmt, to_char(path), status_text(res));
    }
    return res;
}

// '/' is not in the set, so an accepted name stays a single path component. ':' is in it, which
// lets IPv6 literals through.
bool server_name_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-' || ch == ':';
}

// A file kept inside a server folder: one path component, not hidden.
bool valid_file_name(const xmlChar *file) {
    // The empty test comes first because name[0] is read right after it. Refusing a leading '.'
    // also rules out "." and "..".
    std::string_view name(to_char(file));
    return !name.empty() && name[0] != '.' && name.find_first_of("/\\") == std::string_view::npos;
}

// Cache folder + "/" + server [+ "." + port] [+ "/" + file], after the names were checked.
status_t server_path(const xmlChar *server, uint16_t port, const xmlChar *file, std::string *out) {
    // The cache folder must have been set up first. An unset cache is reported differently from a
    // bad name, so callers can tell a wrong call order from wrong input.
    if (!ds.yanglib_cache) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    if (!qmxmod_valid_server_name(server) || (file && !valid_file_name(file))) {
        return ERR_INVALID_VALUE;
    }
    // With cache folder "/c", server "r1", port 830 and file "yangid.txt" the result is
    // "/c/r1.830/yangid.txt". Port 0 leaves the suffix out and gives "/c/r1/yangid.txt".
    out->assign(ds.yanglib_cache).append("/").append(to_char(server));
    if (port != 0) {
        out->append(".").append(std::to_string(port));
    }
    // A server folder that exists must be a real folder: a link (or anything else) in its
    // place would have the cache read, write and delete outside itself.
    struct stat sb;
    // Runs before the file name is added, so it looks at the server folder and not at the file. A
    // failing lstat is let through, because callers also build the path of a folder that they are
    // about to create.
    if (lstat(out->c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
        log_error("\nError: yanglib server folder '%s' is not a directory", out->c_str());
        return ERR_SYS_OPEN_DIRECTORY_FAILED;
    }
    if (file) {
        out->append("/").append(to_char(file));
    }
    return NO_ERR;
}

// Null when the allocation fails; otherwise the caller owns the copy.
xmlChar *copy_xml(const std::string &s) {
    return xml_strdup(to_xml(s.c_str()));
}

}  // namespace

// ---------------------------------------------------------------- folders

status_t qmxmod_make_dir(const char *path, boolean *created) {
    QMX_RET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    if (created) {
        *created = false;
    }
    // Only the last component is created, so a missing parent is an error. The mode gives access
    // to the owner alone.
    if (mkdir(path, 0700) == 0) {
        if (created) {
            *created = true;
        }
        return NO_ERR;
    }
    // An existing folder counts as success with *created left false, which makes repeated setup
    // calls harmless. Its mode is not changed.
    if (errno == EEXIST) {
        // A link is not taken for the folder, even when it points at one: what is written
        // into the folder next would land wherever the link leads.
        struct stat sb;
        if (lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            return NO_ERR;
        }
        // Set by hand because lstat may have changed errno, and because "exists" would hide the
        // real reason: something other than a folder has the name.
        errno = ENOTDIR;
    }
    return status_from_errno();
}

status_t qmxmod_setup_teskdir(void) {
    const char *work = qmxmod_get_teskdir();
    // A work folder that is not set ends in the same log message as one that cannot be made.
    status_t res = work ? qmxmod_make_dir(work, nullptr) : ERR_OPERATION_FAILED;
    if (res != NO_ERR) {
        log_error("\nError: Could not setup Tesk work directory\n");
    }
    return res;
}

status_t qmxmod_setup_teskdir_force(const xmlChar *path) {
    QMX_RET_QUIET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    char *expanded = expand_path(path, &res);
    if (!expanded) {
        return res;
    }
    // qmxmod_set_teskdir keeps its own copy, so the expanded string can be freed at once, before
    // the result is looked at. The folder is made only after the new path was accepted.
    res = qmxmod_set_teskdir(expanded);
    qmx_mem_free(expanded);
    return res == NO_ERR ? qmxmod_setup_teskdir() : res;
}

status_t qmxmod_setup_tempdir(void) {
    return make_work_subdir("/tmp");
}

status_t qmxmod_setup_recordtest_dir(void) {
    return make_work_subdir("/recordtest");
}

status_t qmxmod_setup_quarn_cache_dir(const xmlChar *path) {
    return setup_cache_setting(ds.quarn_cache, path, "\nError: Could not setup cache '%s' (%s)\n");
}

status_t qmxmod_setup_yanglib_cache_dir(const xmlChar *path) {
    return setup_cache_setting(ds.yanglib_cache, path, "\nError: Could not setup yanglib '%s' (%s)\n");
}

status_t qmxmod_setup_backup_dir(const xmlChar *path) {
    QMX_RET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    char *expanded = expand_path(path, &res);
    // Unlike the cache settings, the path is stored only once the folder exists. On failure the
    // earlier backup folder stays in force, which matters because qmxmod_delete_server_data_files
    // empties whatever is stored.
    if (expanded) {
        res = qmxmod_make_dir(expanded, nullptr);
    }
    if (res != NO_ERR) {
        log_error("\nError: Could not setup backups directory (%s)\n", status_text(res));
        qmx_mem_free(expanded);
        return res;
    }
    replace_str(ds.backup, expanded);
    return NO_ERR;
}

status_t qmxmod_setup_teskdir_srid(const xmlChar *srid) {
    // The name becomes a path component below the work folder, so it is checked before anything is
    // built from it.
    if (!srid || !qmx_valid_name2(srid)) {
        return ERR_INVALID_VALUE;
    }
    const char *work = qmxmod_get_teskdir();
    if (!work) {
        log_error("\nError: Could not setup Tesk SRID directory\n");
        return ERR_OPERATION_FAILED;
    }
    if (ds.srid) {
        log_debug("\nqmxmod: teskdir SRID already set old:'%s', new:'%s'", ds.srid, to_char(srid));
    }
    // Both copies are made before either field changes, so running out of memory leaves the old
    // name and the old folder as a matching pair. With work folder "/w" and srid "s1" the new pair
    // is "s1" and "/w/s1".
    char *newsrid = copy_str(to_char(srid));
    char *newdir = copy_str((std::string(work) + "/" + to_char(srid)).c_str());
    if (!newsrid || !newdir) {
        free_str(newsrid);
        free_str(newdir);
        return ERR_INT_MALLOC_FAILED;
    }
    replace_str(ds.srid, newsrid);
    replace_str(ds.sriddir, newdir);
    // The new pair is already stored here and stays set even when the folder cannot be made.
    status_t res = qmxmod_make_dir(ds.sriddir, nullptr);
    if (res != NO_ERR) {
        log_error("\nError: Could not setup Tesk SRID directory\n");
    }
    return res;
}

status_t qmxmod_setup_fhs_dirs(void) {
    struct fhs_dir {
        const char *path;
        const char *errfmt;
    };
    static constexpr fhs_dir dirs[] = {
        {QMXMOD_FHS_LOG_DIR, "\nError: Could not setup logs directory (%s)\n"},
        {QMXMOD_FHS_RUN_DIR, "\nError: Could not setup run directory (%s)\n"},
        {QMXMOD_FHS_LIB_DIR, "\nError: Could not setup lib directory (%s)\n"},
    };
    // Stops at the first folder that fails; folders made before it are left in place.
    for (const auto &d : dirs) {
        status_t res = qmxmod_make_dir(d.path, nullptr);
        if (res != NO_ERR) {
            log_error(d.errfmt, status_text(res));
            return res;
        }
    }
    return NO_ERR;
}

status_t qmxmod_setup_fhs_srid_dirs(const xmlChar *srid) {
    QMX_RET_QUIET_IF_MISSING(!srid, ERR_MISSING_PARAMETER);
    if (!qmx_valid_name2(srid)) {
        return ERR_INVALID_VALUE;
    }
    // The parent comes first because qmxmod_make_dir does not create missing levels. Nothing is
    // stored in ds here: the name used later for deletion comes from qmxmod_setup_teskdir_srid.
    status_t res = qmxmod_make_dir(QMXMOD_FHS_LIB_DIR, nullptr);
    if (res != NO_ERR) {
        log_error("\nError: Could not setup lib directory (%s)\n", status_text(res));
        return res;
    }
    const std::string dir = std::string(QMXMOD_FHS_LIB_DIR) + "/" + to_char(srid);
    res = qmxmod_make_dir(dir.c_str(), nullptr);
    if (res != NO_ERR) {
        log_error("\nError: Could not setup lib/%s directory (%s)\n", to_char(srid), status_text(res));
        return res;
    }
    log_debug4("\nqmxmod: Setup SRID dir OK: '%s'", dir.c_str());
    return NO_ERR;
}

// Null until set up. A returned path does not prove that the folder exists, since the setting is
// kept when creating the folder failed.
const char *qmxmod_get_quarn_cache_dir(void) {
    return ds.quarn_cache;
}

const char *qmxmod_get_yanglib_cache_dir(void) {
    return ds.yanglib_cache;
}

const char *qmxmod_get_backup_dir(void) {
    return ds.backup;
}

const char *qmxmod_get_srid(void) {
    return ds.srid;
}

const char *qmxmod_get_sriddir(void) {
    return ds.sriddir;
}

void qmxmod_dirs_cleanup(void) {
    // The list holds addresses of the fields, so free_str clears the fields themselves and not
    // copies of the pointers. The setup calls can then be used again.
    for (char **s : {&ds.quarn_cache, &ds.yanglib_cache, &ds.backup, &ds.srid, &ds.sriddir}) {
        free_str(*s);
    }
}

// ---------------------------------------------------------------- YANG-library cache

boolean qmxmod_valid_server_name(const xmlChar *server) {
    // The leading '.' is refused separately because server_name_char accepts dots elsewhere in the
    // name; without this test ".." would pass and lead out of the cache folder.
    if (!server || !*server || server[0] == '.') {
        return false;
    }
    std::string_view name(to_char(server));
    if (name.size() > NAME_MAX) {
        return false;
    }
    for (char ch : name) {
        if (!server_name_char(ch)) {
            return false;
        }
    }
    return true;
}

xmlChar *get_yanglib_name(const xmlChar *server, uint16_t port, const xmlChar *file) {
    QMX_RET_IF_MISSING(!server, nullptr);
    std::string path;
    // Every failure comes back as null and the reason is dropped; qmxmod_get_yanglib_filespec
    // returns the status instead. A null file yields the server folder itself, and the caller
    // frees the result.
    if (server_path(server, port, file, &path) != NO_ERR) {
        return nullptr;
    }
    return copy_xml(path);
}

status_t qmxmod_get_yanglib_id(const xmlChar *server, uint16_t port, xmlChar **yangid) {
    QMX_RET_QUIET_IF_MISSING(!server || !yangid, ERR_MISSING_PARAMETER);
    std::string path;
    // Port 0 is accepted here, unlike in the calls that write, and reads from a folder named
    // without a port suffix.
    status_t res = server_path(server, port, to_xml(YANGID_FILE), &path);
    if (res != NO_ERR) {
        return res;
    }
    char *text = nullptr;
    // On success the text passes to the caller, who must free it. On failure *yangid is not
    // written.
    res = qmx_file_to_buffer(path.c_str(), &text);
    if (res == NO_ERR) {
        *yangid = to_xml(text);
    }
    return res;
}

status_t qmxmod_get_yanglib_filespec(const xmlChar *server, uint16_t port, const xmlChar *file,
                                     xmlChar **filespec) {
    // Port 0 counts as a missing parameter, so the path built here always carries the ".port"
    // suffix.
    if (!server || !file || !filespec || port == 0) {
        return ERR_MISSING_PARAMETER;
    }
    std::string path;
    status_t res = server_path(server, port, file, &path);
    if (res != NO_ERR) {
        return res;
    }
    *filespec = copy_xml(path);
    return *filespec ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t qmxmod_set_yanglib_id(const xmlChar *server, uint16_t port, const xmlChar *yangid, boolean clear) {
    if (!server || !yangid || port == 0) {
        return ERR_MISSING_PARAMETER;
    }
    std::string dir;
    status_t res = server_path(server, port, nullptr, &dir);
    if (res != NO_ERR) {
        return res;
    }
    // delete_dir_files extends the path in place while it walks, so it gets a writable copy with
    // spare room rather than the string's own storage. The longest path that passes has 2047
    // characters, which fills the 2048 bytes with its terminator.
    if (clear) {
        char buf[QMXMOD_MAX_PATHLEN];
        if (dir.size() >= sizeof(buf)) {
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        memcpy(buf, dir.c_str(), dir.size() + 1);
        // Removes the contents but not the server folder. A folder that does not exist yet also
        // returns NO_ERR, so clearing a new server goes on to create it.
        res = delete_dir_files(buf, sizeof(buf), true, nullptr);
        if (res != NO_ERR) {
            return res;
        }
    }
    // Made in both cases, so that a cleared server that had no folder yet gets one.
    res = qmxmod_make_dir(dir.c_str(), nullptr);
    const std::string file = dir + "/" + YANGID_FILE;
    // Starts as false so that a failed qmxmod_make_dir, which skips the write, is reported by the
    // first message below. The second message is for a failure after the file was opened.
    boolean opened = false;
    if (res == NO_ERR) {
        res = qmxmod_replace_file(file.c_str(), to_char(yangid), xml_strlen(yangid), &opened);
    }
    if (res != NO_ERR && !opened) {
        log_error("\nError: Open yanglib ID file for write failed (%s)", status_text(res));
        log_error_append("\n   file: %s", file.c_str());
    } else if (res != NO_ERR) {
        log_error("\nError: write yanglib ID file '%s' failed (%s)", file.c_str(), status_text(res));
    }
    return res;
}

namespace {

// The port of a server folder name: the number after its last '.', 1 to 65535.
status_t folder_port(std::string_view folder, uint16_t *port) {
    // For "r1.830" this leaves "830". Without a dot, rfind returns npos, adding 1 wraps to 0, and
    // the whole name is parsed.
    std::string_view digits = folder.substr(folder.rfind('.') + 1);
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end test demands that all characters were used, so "830x" is refused, as are an empty
    // suffix, "0" and "65536". The wider value type lets 65536 be seen as too large instead of
    // wrapping to 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
        return ERR_INVALID_VALUE;
    }
    *port = static_cast<uint16_t>(value);
    return NO_ERR;
}

}  // namespace

status_t qmxmod_find_yanglib_server_dir(const xmlChar *server, uint16_t *port) {
    QMX_RET_QUIET_IF_MISSING(!server || !port, ERR_MISSING_PARAMETER);
    if (!ds.yanglib_cache) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    if (!qmxmod_valid_server_name(server)) {
        return ERR_INVALID_VALUE;
    }
    DIR *dp = opendir(ds.yanglib_cache);
    // A cache folder that cannot be opened is reported like a server without a folder.
    if (!dp) {
        return ERR_NOT_FOUND;
    }
    // The dot belongs to the prefix so that "r1" does not match "r10.830".
    const std::string prefix = std::string(to_char(server)) + ".";
    std::string found;
    status_t res = NO_ERR;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        std::string_view name(ep->d_name);
        // The length test drops a name that is the bare prefix, such as "r1.", which has no port
        // text to parse.
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) {
            return true;
        }
        const std::string path = std::string(ds.yanglib_cache) + "/" + ep->d_name;
        // Ends the walk, and the error takes precedence over a match found earlier because res is
        // checked before found.
        if (path.size() >= MAX_SERVER_DIR_PATH) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            return false;
        }
        struct stat sb;
        // lstat keeps links out, in line with server_path, which refuses a server folder that is a
        // link.
        if (lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            found = name;  // the last match in listing order wins
        }
        return true;
    });
    closedir(dp);
    if (res != NO_ERR) {
        return res;
    }
    return found.empty() ? ERR_NOT_FOUND : folder_port(found, port);
}

status_t qmxmod_setup_yanglib_server_dir(const xmlChar *server, uint16_t port, boolean *created) {
    if (!server || !created || port == 0) {
        return ERR_MISSING_PARAMETER;
    }
    std::string dir;
    status_t res = server_path(server, port, nullptr, &dir);
    if (res != NO_ERR) {
        return res;
    }
    // The cache folder itself must exist already. *created tells the caller whether the server
    // folder is new or was there before.
    res = qmxmod_make_dir(dir.c_str(), created);
    if (res != NO_ERR) {
        log_error("\nError: Could not setup yanglib server '%s.%u' (%s)\n  (%s)\n", to_char(server),
                  static_cast<unsigned>(port), status_text(res), dir.c_str());
    } else {
        log_debug2("\nSetup yanglib server '%s.%u' OK\n  (%s)\n", to_char(server),
                   static_cast<unsigned>(port), dir.c_str());
    }
    return res;
}

namespace {

// One server folder of the cache listing; false when the listing cannot go on.
bool show_server_folder(const std::string &path, const char *name, uint32_t mode) {
    log_info_append("\n  Server: %s", name);
    char *yangid = nullptr;
    // A missing or unreadable ID file is not an error for the listing; the ID line is simply left
    // out.
    if (qmx_file_to_buffer((path + "/" + YANGID_FILE).c_str(), &yangid) == NO_ERR) {
        log_info_append("\n  YANG ID: %s", yangid);
        qmx_mem_free(yangid);
    }
    if (mode != 3) {
        log_info_append("\n");
        return true;
    }
    struct stat sb;
    // Returning false makes the caller's walk stop, so the remaining servers are not listed. A
    // timestamp that cannot be formatted, by contrast, is only noted and the listing goes on.
    if (stat(path.c_str(), &sb) != 0) {
        log_error("\nError:  Cannot stat directory '%s'\n", path.c_str());
        return false;
    }
    xmlChar tstamp[TSTAMP_MIN_SIZE];
    const time_t mtime = sb.st_mtime;
    status_t res = tstamp_time2local_text(&mtime, tstamp);
    if (res == NO_ERR) {
        log_info_append("\n  Last Modified: %s\n", to_char(tstamp));
    } else {
        log_info_append("\nError: cannot get timestamp for directory: '%s' (%s)\n", path.c_str(),
                        status_text(res));
    }
    return true;
}

}  // namespace

void qmxmod_show_yanglib_cache(uint32_t mode) {
    // Mode 0 prints nothing, mode 3 adds the cache location and each folder's modification time,
    // and other values list names and IDs only.
    if (mode == 0) {
        return;
    }
    if (!ds.yanglib_cache) {
        log_info("\nYANG Library cache is not setup\n");
        return;
    }
    log_info("\nYANG Library cache:");
    if (mode == 3) {
        log_info_append("\nLocation: %s\n", ds.yanglib_cache);
    }
    DIR *dp = opendir(ds.yanglib_cache);
    if (!dp) {
        log_error("\nError:  Directory '%s' cannot be opened", ds.yanglib_cache);
        return;
    }
    bool shown = false;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        const std::string path = std::string(ds.yanglib_cache) + "/" + ep->d_name;
        struct stat sb;
        if (path.size() >= 5000 || lstat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            return true;
        }
        // Set before the folder is printed, so the closing newline below is added only when no
        // server folder was found at all.
        shown = true;
        return show_server_folder(path, ep->d_name, mode);
    });
    closedir(dp);
    if (!shown) {
        log_info_append("\n");
    }
}

status_t qmxmod_clear_yanglib_cache(const xmlChar *dirname) {
    if (!ds.yanglib_cache) {
        return ERR_NOT_FOUND;
    }
    std::string path;
    if (dirname) {
        // Port 0 because dirname is the folder name as the listing shows it, with the port already
        // in it, for example "r1.830". The name check and the link check of server_path still
        // apply.
        status_t res = server_path(dirname, 0, nullptr, &path);
        if (res != NO_ERR) {
            return res;
        }
        log_info("\nRemoving YANG Library Cache for Server '%s'", to_char(dirname));
    } else {
        path = ds.yanglib_cache;
        log_info("\nRemoving YANG Library Cache");
    }
    log_debug("\n  Path: %s", path.c_str());
    char buf[QMXMOD_MAX_PATHLEN];
    if (path.size() >= sizeof(buf)) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    status_t res = delete_dir_files(buf, sizeof(buf), true, nullptr);
    // delete_dir_files only empties a folder, so a single server's folder is removed here, while
    // the cache folder itself stays for later use. A server folder that does not exist fails at
    // this point, since the emptying step counts it as success.
    if (res == NO_ERR && dirname && rmdir(path.c_str()) != 0) {
        res = status_from_errno();
    }
    return res;
}

// ---------------------------------------------------------------- deletion

namespace {

bool keep_file(std::string_view name, const xmlChar *keep_name) {
    // A null keep_name also switches off the protection of ".pid" files, so everything the walk
    // reaches may be deleted.
    if (!keep_name) {
        return false;
    }
    // The minimum of 5 requires at least one character before the suffix: "a.pid" is kept, a bare
    // ".pid" is not.
    return name == to_char(keep_name) || (name.size() >= 5 && name.ends_with(".pid"));
}

// Declared ahead because delete_entry and delete_dir_fd call each other, once for each folder
// level. They share one path buffer, and each puts back its own terminator before returning to the
// level above.
status_t delete_dir_fd(int dirfd, char *buffer, size_t len, uint32_t bufflen, boolean subdirs,
                       const xmlChar *keep_name);

// One entry of a folder being emptied; buffer holds the entry's full path.
status_t delete_entry(int dirfd, const char *name, char *buffer, size_t len, uint32_t bufflen,
                      boolean subdirs, const xmlChar *keep_name) {
    struct stat sb;
    // Looked up relative to the open folder, so the entry is the one in that folder even if a part
    // of the path was renamed. An entry that vanished in the meantime is skipped.
    if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        return NO_ERR;
    }
    if (S_ISDIR(sb.st_mode)) {
        // Skipped folders count as success. A "CVS" folder stays with its contents, so the folder
        // around it cannot be removed either.
        if (!subdirs || strcmp(name, "CVS") == 0) {
            return NO_ERR;
        }
        // Opened without following a link that replaced the folder meanwhile.
        const int subfd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subfd < 0) {
            return NO_ERR;
        }
        // Writes two bytes past the name; delete_dir_fd reserved them before it called this
        // function.
        buffer[len] = '/';
        buffer[len + 1] = '\0';
        status_t res = delete_dir_fd(subfd, buffer, len + 1, bufflen, subdirs, keep_name);
        buffer[len] = '\0';
        // A folder that still holds something, such as a kept file, cannot be removed. That is
        // logged but not returned as an error, so the walk continues with the next entry.
        if (res == NO_ERR && unlinkat(dirfd, name, AT_REMOVEDIR) != 0) {
            log_error("\nError: could not remove directory '%s'", buffer);
        }
        return res;
    }
    // A link goes as an entry of this folder; what it points at is never touched.
    if (!(S_ISREG(sb.st_mode) || S_ISLNK(sb.st_mode)) || keep_file(name, keep_name)) {
        // Sockets, pipes and devices are left alone, as are the files to keep, and the walk
        // carries on.
        return NO_ERR;
    }
    log_debug2("\nRemoving file '%s'", buffer);
    if (unlinkat(dirfd, name, 0) != 0) {
        // Read before logging, which could change errno. Returning the status ends the whole walk
        // at the first file that cannot be removed.
        status_t res = status_from_errno();
        log_warn("\nWarning: remove file '%s' failed (%s)", buffer, status_text(res));
        return res;
    }
    return NO_ERR;
}

// Empties the open folder (the descriptor is closed here); buffer holds its path with a
// trailing '/' at len.
status_t delete_dir_fd(int dirfd, char *buffer, size_t len, uint32_t bufflen, boolean subdirs,
                       const xmlChar *keep_name) {
    // On success the stream owns the descriptor and closedir releases both. On failure the
    // descriptor is still ours, hence the explicit close.
    DIR *dp = fdopendir(dirfd);
    if (!dp) {
        close(dirfd);
        return NO_ERR;
    }
    status_t res = NO_ERR;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        // Room for the name, a '/' for a subfolder and the terminator.
        const size_t namelen = strlen(ep->d_name);
        // With bufflen 2048 and len 2000, a name of 46 characters just fits and one of 47 ends the
        // walk with the overflow status.
        if (len + namelen + 2 > bufflen) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            return false;
        }
        memcpy(buffer + len, ep->d_name, namelen + 1);
        res = delete_entry(dirfd, ep->d_name, buffer, len + namelen, bufflen, subdirs, keep_name);
        // Cuts the buffer back to this folder's path, so the next name is written at the same
        // place.
        buffer[len] = '\0';
        return res == NO_ERR;
    });
    closedir(dp);
    return res;
}

}  // namespace

status_t delete_dir_files(char *buffer, uint32_t bufflen, boolean subdirs, const xmlChar *keep_name) {
    QMX_RET_IF_MISSING(!buffer || bufflen == 0, ERR_MISSING_PARAMETER);
    // buffer is both the input and the working space of the walk, so its text changes: after a
    // walk it holds the folder's path with a '/' at the end. The folder itself is not removed.
    size_t len = strlen(buffer);
    // Stopping at length 1 keeps a path of "/" from being cut down to an empty string.
    while (len > 1 && buffer[len - 1] == '/') {
        buffer[--len] = '\0';
    }
    if (len == 0) {
        return NO_ERR;
    }
    // Opened by its name without a trailing '/': with one, the kernel follows a link in the
    // last place even under O_NOFOLLOW, and the walk would empty the folder it points at.
    const int dirfd = open(buffer, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A path that is missing, is a link or is not a folder counts as nothing to delete, so callers
    // need not test for it first.
    if (dirfd < 0) {
        return NO_ERR;
    }
    // The '/' and the terminator added below need len + 2 bytes. The descriptor has to be closed
    // here because delete_dir_fd, which normally closes it, is not reached.
    if (len + 1 >= bufflen) {
        close(dirfd);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // Only the root path still ends in '/' at this point.
    if (buffer[len - 1] != '/') {
        buffer[len++] = '/';
        buffer[len] = '\0';
    }
    return delete_dir_fd(dirfd, buffer, len, bufflen, subdirs, keep_name);
}

status_t qmxmod_delete_server_data_files(boolean fileloc_fhs, const xmlChar *keep_name) {
    char buf[QMXMOD_MAX_PATHLEN];
    // One buffer serves both folders, and each call copies its own path in first. Subfolders are
    // left alone because subdirs is passed as false.
    auto empty_folder = [&buf](const std::string &dir, const xmlChar *keep) {
        if (dir.size() >= sizeof(buf)) {
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        memcpy(buf, dir.c_str(), dir.size() + 1);
        return delete_dir_files(buf, sizeof(buf), false, keep);
    };
    // The backup folder is emptied without a keep name, so ".pid" files go there too. An error
    // here returns before the data folder is touched.
    if (ds.backup) {
        status_t res = empty_folder(ds.backup, nullptr);
        if (res != NO_ERR) {
            return res;
        }
    }
    std::string dir;
    // Exactly one data folder is chosen: the lib folder, with the SRID below it when one is set;
    // otherwise the SRID folder; otherwise ".dararez" under the home folder. With none of these
    // known, the call succeeds after the backup step.
    if (fileloc_fhs) {
        dir = QMXMOD_FHS_LIB_DIR;
        if (ds.srid) {
            dir.append("/").append(ds.srid);
        }
    } else if (ds.sriddir) {
        dir = ds.sriddir;
    } else if (const char *home = qmxmod_get_home()) {
        dir = std::string(home) + "/.dararez";
    } else {
        return NO_ERR;
    }
    return empty_folder(dir, keep_name);
}
