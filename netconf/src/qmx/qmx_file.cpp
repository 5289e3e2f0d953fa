// File utilities.

#include "qmx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "qmxmod.h"

namespace {

const char *cx(const xmlChar *s) {
    return reinterpret_cast<const char *>(s);
}

bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

xmlChar *counted_copy(std::string_view text, status_t *res) {
    auto *buf = static_cast<char *>(qmx_mem_alloc(text.size() + 1));
    if (!buf) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    *res = NO_ERR;
    return reinterpret_cast<xmlChar *>(buf);
}

// Prefixes the current directory to the tail.
xmlChar *with_cwd(std::string_view tail, bool add_sep, status_t *res) {
    char cwd[QMX_FILE_CWD_BUFFLEN];
    if (!getcwd(cwd, sizeof(cwd))) {
        *res = (errno == ERANGE) ? ERR_SYS_BUFFER_OVERFLOW_ERROR : status_from_errno();
        return nullptr;
    }
    size_t cwdlen = strlen(cwd);
    if (cwdlen + tail.size() + 2 > QMX_FILE_CWD_BUFFLEN - 1) {
        *res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
        return nullptr;
    }
    std::string out(cwd, cwdlen);
    if (add_sep) {
        out += '/';
    }
    out.append(tail);
    return counted_copy(out, res);
}

// A temporary beside the target, created 0600; the descriptor is returned and the name
// is written into tmpname.
int open_sibling_temp(const char *target, std::string &tmpname) {
    tmpname = target;
    tmpname += ".XXXXXX";
    return mkstemp(tmpname.data());
}

// Writes all bytes, retrying short writes and interrupts; false on failure (errno set).
bool write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Mode for a file written by us: the existing target's read bits (never group- or
// other-writable), or owner-only for a new file.
mode_t replace_mode(const char *target) {
    struct stat st;
    if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
        return (st.st_mode & 0644) | 0600;
    }
    return 0600;
}

enum class write_step { none, open, write, close, rename };

// Writes the buffer into a sibling temporary and renames it over the target, so that a
// failure leaves the target as it was. On failure the temporary is removed, *failed names
// the step and the status is that of its errno.
status_t replace_file(const char *target, const char *buf, size_t len, mode_t mode, write_step *failed) {
    *failed = write_step::none;
    std::string tmpname;
    int fd = open_sibling_temp(target, tmpname);
    if (fd < 0) {
        *failed = write_step::open;
        return status_from_errno();
    }
    status_t res = NO_ERR;
    if (fchmod(fd, mode) != 0 || !write_all(fd, buf, len)) {
        *failed = write_step::write;
        res = status_from_errno();
    }
    if (close(fd) != 0 && res == NO_ERR) {
        *failed = write_step::close;
        res = status_from_errno();
    }
    if (res == NO_ERR && rename(tmpname.c_str(), target) != 0) {
        *failed = write_step::rename;
        res = status_from_errno();
    }
    if (res != NO_ERR) {
        unlink(tmpname.c_str());
    }
    return res;
}

struct xml_str_holder {
    xmlChar *str = nullptr;
    ~xml_str_holder() {
        if (str) {
            qmx_mem_free(str);
        }
    }
};

}  // namespace

xmlChar *qmx_get_source_ex(const xmlChar *fspec, boolean make_abs, status_t *res) {
    if (!fspec || !res) {
        QMX_INTERNAL_ERROR();
        if (res) {
            *res = ERR_MISSING_PARAMETER;
        }
        return nullptr;
    }
    std::string_view spec(cx(fspec));
    if (spec.empty()) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    if (spec.size() > 1 && spec[1] == ':') {
        return counted_copy(spec, res);
    }

    switch (spec[0]) {
        case '$': {
            size_t end = 1;
            while (end < spec.size() && !is_sep(spec[end])) {
                end++;
            }
            std::string_view name = spec.substr(1, end - 1);
            std::string_view rest = spec.substr(end);
            const char *value = nullptr;
            if (!name.empty() && name.size() <= QMXMOD_MAX_ENVVAR_NAME) {
                value = qmxmod_get_envvar(name.data(), static_cast<uint32_t>(name.size()));
                if (!value && name == "HOME") {
                    value = get_user_homedir(nullptr);
                }
            }
            if (!value) {
                // A path built from a missing variable would point somewhere unintended.
                log_debug("\nEnvironment variable not found in path string (%s)", cx(fspec));
                *res = ERR_NOT_FOUND;
                return nullptr;
            }
            std::string out(value);
            out.append(rest);
            return counted_copy(out, res);
        }
        case '~': {
            size_t end = 1;
            while (end < spec.size() && !is_sep(spec[end])) {
                end++;
            }
            std::string_view rest = spec.substr(end);
            const char *home = nullptr;
            if (end == 1) {
                home = get_user_homedir(nullptr);
                if (!home) {
                    log_error("\nError: no home dir found for current user in path '%s'", cx(fspec));
                    *res = ERR_OPERATION_FAILED;
                    return nullptr;
                }
            } else {
                std::string user(spec.substr(1, end - 1));
                home = get_user_homedir(user.c_str());
                if (!home) {
                    log_error("\nError: no home dir found for specified user in path '%s'", cx(fspec));
                    *res = ERR_OPERATION_FAILED;
                    return nullptr;
                }
            }
            std::string out(home);
            out.append(rest);
            return counted_copy(out, res);
        }
        case '.':
            if (spec.size() > 1 && is_sep(spec[1])) {
                return with_cwd(spec.substr(1), false, res);
            }
            return counted_copy(spec, res);
        case '/':
        case '\\':
            return counted_copy(spec, res);
        default:
            if (make_abs) {
                return with_cwd(spec, true, res);
            }
            return counted_copy(spec, res);
    }
}

xmlChar *qmx_get_source(const xmlChar *fspec, status_t *res) {
    return qmx_get_source_ex(fspec, true, res);
}

status_t qmx_file_copy(const xmlChar *src_filespec, const xmlChar *dest_filespec) {
    if (!src_filespec || !dest_filespec) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    xml_str_holder src, dest;
    src.str = qmx_get_source_ex(src_filespec, true, &res);
    if (!src.str) {
        return res;
    }
    dest.str = qmx_get_source_ex(dest_filespec, true, &res);
    if (!dest.str) {
        return res;
    }
    if (strcmp(cx(src.str), cx(dest.str)) == 0) {
        return ERR_INVALID_VALUE;
    }

    int in = open(cx(src.str), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return status_from_errno();
    }
    struct stat sst, dst;
    if (fstat(in, &sst) != 0) {
        res = status_from_errno();
        close(in);
        return res;
    }
    // Two names for one file (links, "a/../a"): copying would empty it.
    if (stat(cx(dest.str), &dst) == 0 && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino) {
        close(in);
        return ERR_INVALID_VALUE;
    }

    std::string tmpname;
    int out = open_sibling_temp(cx(dest.str), tmpname);
    if (out < 0) {
        res = status_from_errno();
        close(in);
        return res;
    }
    // Copies are never group- or other-writable, nor more readable than the source.
    if (fchmod(out, (sst.st_mode & 0644) | 0600) != 0) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    char block[1024];
    while (res == NO_ERR) {
        ssize_t n = read(in, block, sizeof(block));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            res = ERR_SYS_CANNOT_READ_FILE;
        } else if (n == 0) {
            break;
        } else if (!write_all(out, block, static_cast<size_t>(n))) {
            res = ERR_SYS_CANNOT_WRITE_FILE;
        }
    }
    close(in);
    if (close(out) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (res == NO_ERR && rename(tmpname.c_str(), cx(dest.str)) != 0) {
        res = status_from_errno();
    }
    if (res != NO_ERR) {
        qmx_remove_file(tmpname.c_str(), false);
    }
    return res;
}

status_t qmx_file_buffcopy(const xmlChar *buffer, uint32_t bufflen, const xmlChar *dest_filespec) {
    if (!buffer || !dest_filespec) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (bufflen == 0) {
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    xml_str_holder dest;
    dest.str = qmx_get_source_ex(dest_filespec, true, &res);
    if (!dest.str) {
        return res;
    }
    write_step failed = write_step::none;
    res = replace_file(cx(dest.str), cx(buffer), bufflen, replace_mode(cx(dest.str)), &failed);
    if (failed == write_step::write || failed == write_step::close) {
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

status_t qmx_file_size(const char *filename, uint32_t *size) {
    if (!filename || !size) {
        return ERR_INVALID_VALUE;
    }
    struct stat st;
    if (stat(filename, &st) != 0) {
        status_t res = status_from_errno();
        log_debug("\nFile stat failed (%s)\n", status_text(res));
        return res;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= UINT32_MAX) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    *size = static_cast<uint32_t>(st.st_size);
    return NO_ERR;
}

status_t qmx_file_to_buffer(const char *filename, char **buffer) {
    if (!filename || !buffer) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    *buffer = nullptr;
    uint32_t size = 0;
    status_t res = qmx_file_size(filename, &size);
    if (res != NO_ERR) {
        return res;
    }
    FILE *fp = fopen(filename, "r");
    if (!fp) {
        res = status_from_errno();
        log_error("\nError: Open filespec '%s' failed (%s)", filename, status_text(res));
        return res;
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(size + 1));
    if (!buf) {
        fclose(fp);
        return ERR_INT_MALLOC_FAILED;
    }
    size_t total = 0;
    char piece[1024];
    while (res == NO_ERR) {
        size_t n = fread(piece, 1, sizeof(piece), fp);
        if (n == 0) {
            if (ferror(fp)) {
                res = ERR_SYS_CANNOT_READ_FILE;
            }
            break;
        }
        if (total + n > size) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;  // the file grew after its size was taken
            break;
        }
        memcpy(buf + total, piece, n);
        total += n;
    }
    if (fclose(fp) != 0) {
        status_t cres = status_from_errno();
        log_error("\nError: fclose failed (%s)\n", status_text(cres));
        if (res == NO_ERR) {
            res = cres;
        }
    }
    if (res != NO_ERR) {
        qmx_mem_free(buf);
        return res;
    }
    buf[total] = '\0';
    *buffer = buf;
    return NO_ERR;
}

status_t qmx_buffer_to_file(const char *filename, const char *buffer) {
    if (!filename || !buffer) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    write_step failed = write_step::none;
    status_t res = replace_file(filename, buffer, strlen(buffer), replace_mode(filename), &failed);
    switch (failed) {
        case write_step::none:
            break;
        case write_step::open:
            log_error("\nError: Open filespec '%s' failed (%s)", filename, status_text(res));
            break;
        case write_step::close:
            log_error("\nError: fclose failed (%s)\n", status_text(res));
            break;
        case write_step::write:
        case write_step::rename:
            log_error("\nError: Write filespec '%s' failed (%s)", filename, status_text(res));
            break;
    }
    return res;
}

status_t qmx_get_user_tempdir(char *buffer, uint32_t bufflen) {
    if (!buffer || bufflen == 0) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    const char *base = getenv("TMPDIR");
    if (!base || base[0] != '/') {
        base = "/tmp";
    }
    std::string dir(base);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    dir += "/dararez-" + std::to_string(geteuid());
    if (dir.size() + 1 > bufflen) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return status_from_errno();
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        return status_from_errno();
    }
    // Someone else's folder, or a link planted in a shared /tmp, is never used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        log_error("\nError: temporary folder '%s' is not a private folder", dir.c_str());
        return ERR_OPERATION_FAILED;
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        return status_from_errno();
    }
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return NO_ERR;
}

status_t qmx_make_temp_filename(char *buffer, uint32_t bufflen, const char *basename, const char *ext) {
    if (!buffer || bufflen == 0 || !basename) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    // The name must stay inside the private folder.
    if (strchr(basename, '/') || (ext && strchr(ext, '/'))) {
        return ERR_INVALID_VALUE;
    }
    char dir[QMX_FILE_CWD_BUFFLEN];
    status_t res = qmx_get_user_tempdir(dir, sizeof(dir));
    if (res != NO_ERR) {
        return res;
    }
    std::string name(dir);
    name += '/';
    name += basename;
    name += "XXXXXX";
    int suffixlen = 0;
    if (ext) {
        name += '.';
        name += ext;
        suffixlen = static_cast<int>(strlen(ext)) + 1;
    }
    if (name.size() + 1 > bufflen) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    int fd = mkstemps(name.data(), suffixlen);
    if (fd < 0) {
        return status_from_errno();
    }
    close(fd);
    memcpy(buffer, name.c_str(), name.size() + 1);
    return NO_ERR;
}

status_t qmx_remove_file(const char *filename, boolean warn) {
    if (!filename) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (remove(filename) != 0) {
        status_t res = status_from_errno();
        if (warn) {
            log_warn("\nWarning: remove file '%s' failed (%s)", filename, status_text(res));
        }
        return res;
    }
    return NO_ERR;
}

status_t qmx_rename_file(const char *old_filename, const char *new_filename, boolean warn) {
    if (!old_filename || !new_filename) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (rename(old_filename, new_filename) != 0) {
        status_t res = status_from_errno();
        if (warn) {
            log_warn("\nWarning: rename file '%s' to '%s' failed (%s)", old_filename, new_filename,
                     status_text(res));
        }
        return res;
    }
    return NO_ERR;
}

status_t qmx_fsync_file(FILE *fp, boolean warn) {
    if (!fp) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (fflush(fp) != 0) {
        status_t res = status_from_errno();
        if (warn) {
            log_warn("\nWarning: fflush() failed (%s)", status_text(res));
        }
        return res;
    }
    int fd = fileno(fp);
    if (fd < 0) {
        status_t res = status_from_errno();
        if (warn) {
            log_warn("\nWarning: fileno() failed (%s)", status_text(res));
        }
        return res;
    }
    if (fsync(fd) != 0) {
        status_t res = status_from_errno();
        if (warn) {
            log_warn("\nWarning: fsync() failed on fd %d (%s)", fd, status_text(res));
        }
        return res;
    }
    return NO_ERR;
}

void qmx_fclose(FILE *fp) {
    if (fp && fclose(fp) != 0) {
        log_error("\nError: fclose failed (%s)\n", status_text(status_from_errno()));
    }
}

void qmx_close_fd(int fd) {
    if (close(fd) != 0) {
        log_error("\nError: close FD %d failed (%s)\n", fd, status_text(status_from_errno()));
    }
}

void qmx_ses_close_fd(int fd) {
    if (close(fd) != 0) {
        log_debug2("\nses: close FD %d failed (%s)\n", fd, status_text(status_from_errno()));
    }
}
