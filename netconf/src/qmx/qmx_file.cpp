// File utilities.

#include "qmx_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Home folder found in the password database, kept for the process.
std::string pw_home;

}  // namespace

const char *qmxmod_get_envvar(const char *name, uint32_t namelen) {
    QMX_RET_IF_MISSING(!name || namelen > QMXMOD_MAX_ENVVAR_NAME, nullptr);
    char buf[QMXMOD_MAX_ENVVAR_NAME + 1];
    memcpy(buf, name, namelen);
    buf[namelen] = '\0';
    return getenv(buf);
}

const char *get_user_homedir(const char *user) {
    if (user) {
        return nullptr;
    }
    const char *home = getenv("HOME");
    if (home && *home) {
        return home;
    }
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd *result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir ||
        !*result->pw_dir) {
        return nullptr;
    }
    pw_home = result->pw_dir;
    return pw_home.c_str();
}

namespace {

// Longest chain of symbolic links followed to the file a write replaces (the system's own limit).
constexpr int kMaxLinkHops = 40;

bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

// Length of the name that follows the first character of spec, up to a folder separator.
size_t name_end(std::string_view spec) {
    size_t end = 1;
    while (end < spec.size() && !is_sep(spec[end])) {
        end++;
    }
    return end;
}

xmlChar *counted_copy(const std::string &text, status_t *res) {
    xmlChar *copy = xml_strndup(to_xml(text.c_str()), static_cast<uint32_t>(text.size()));
    *res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return copy;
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

// '$VAR...': the variable's value, then the rest. A variable that is unset or empty would
// turn the path into one from the root (or the current folder), so both are refused.
xmlChar *expand_variable(const xmlChar *fspec, std::string_view spec, status_t *res) {
    const size_t end = name_end(spec);
    std::string_view name = spec.substr(1, end - 1);
    const char *value = nullptr;
    if (!name.empty() && name.size() <= QMXMOD_MAX_ENVVAR_NAME) {
        value = qmxmod_get_envvar(name.data(), static_cast<uint32_t>(name.size()));
        if ((!value || !*value) && name == "HOME") {
            value = get_user_homedir(nullptr);
        }
    }
    if (!value || !*value) {
        log_debug("\nEnvironment variable not found in path string (%s)", to_char(fspec));
        *res = ERR_NOT_FOUND;
        return nullptr;
    }
    std::string out(value);
    out.append(spec.substr(end));
    return counted_copy(out, res);
}

// '~' or '~user', then the rest.
xmlChar *expand_home(const xmlChar *fspec, std::string_view spec, status_t *res) {
    const size_t end = name_end(spec);
    const bool own = end == 1;
    const std::string user(spec.substr(1, end - 1));
    const char *home = get_user_homedir(own ? nullptr : user.c_str());
    if (!home) {
        log_error(own ? "\nError: no home dir found for current user in path '%s'"
                      : "\nError: no home dir found for specified user in path '%s'",
                  to_char(fspec));
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    std::string out(home);
    out.append(spec.substr(end));
    return counted_copy(out, res);
}

// The file that a write to `path` must replace. A symbolic link is followed (a relative
// target from the link's own folder) so that the link stays a link and its target gets the
// new content; a name that does not exist yet is created as it is.
status_t resolve_write_target(const char *path, std::string *out) {
    *out = path;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        struct stat st;
        if (lstat(out->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return NO_ERR;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(out->c_str(), link, sizeof(link));
        if (n < 0) {
            return status_from_errno();
        }
        if (static_cast<size_t>(n) >= sizeof(link)) {
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        std::string next(link, static_cast<size_t>(n));
        if (next.empty() || next[0] != '/') {
            const size_t slash = out->rfind('/');
            next.insert(0, slash == std::string::npos ? std::string() : out->substr(0, slash + 1));
        }
        *out = std::move(next);
    }
    errno = ELOOP;
    return status_from_errno();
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

// Where a replacement failed: making the temporary, filling it, closing it, renaming it.
enum class write_step { none, open, fill, close, rename };

// Content of a replacement: writes into the descriptor, gives NO_ERR or the failure.
using fill_fn = std::function<status_t(int fd)>;

fill_fn fill_from_buffer(const char *buf, size_t len) {
    return [buf, len](int fd) { return qmx_file_write_all(fd, buf, len); };
}

// Fills a temporary beside the file that `target` names (after its links) and renames it
// over that file, so that a failure leaves the file as it was. mode 0 keeps the file's own
// read bits. On failure the temporary is removed and *failed names the step.
status_t replace_file(const char *target, mode_t mode, const fill_fn &fill, write_step *failed) {
    *failed = write_step::open;
    std::string real;
    status_t res = resolve_write_target(target, &real);
    if (res != NO_ERR) {
        return res;
    }
    std::string tmpname = real + ".XXXXXX";
    const int fd = mkstemp(tmpname.data());
    if (fd < 0) {
        return status_from_errno();
    }
    *failed = write_step::fill;
    if (fchmod(fd, mode ? mode : replace_mode(real.c_str())) != 0) {
        res = status_from_errno();
    } else {
        res = fill(fd);
    }
    if (close(fd) != 0 && res == NO_ERR) {
        *failed = write_step::close;
        res = status_from_errno();
    }
    if (res == NO_ERR && rename(tmpname.c_str(), real.c_str()) != 0) {
        *failed = write_step::rename;
        res = status_from_errno();
    }
    if (res != NO_ERR) {
        unlink(tmpname.c_str());
        return res;
    }
    *failed = write_step::none;
    return NO_ERR;
}

struct xml_str_holder {
    xmlChar *str = nullptr;
    ~xml_str_holder() { qmx_mem_free(str); }
};

}  // namespace

xmlChar *qmx_get_source_ex(const xmlChar *fspec, boolean make_abs, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_MISSING_PARAMETER;
    QMX_RET_IF_MISSING(!fspec, nullptr);
    const std::string spec(to_char(fspec));
    if (spec.empty()) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    if (spec.size() > 1 && spec[1] == ':') {
        return counted_copy(spec, res);
    }
    switch (spec[0]) {
        case '$':
            return expand_variable(fspec, spec, res);
        case '~':
            return expand_home(fspec, spec, res);
        case '.':
            if (spec.size() > 1 && is_sep(spec[1])) {
                return with_cwd(std::string_view(spec).substr(1), false, res);
            }
            return counted_copy(spec, res);
        case '/':
        case '\\':
            return counted_copy(spec, res);
        default:
            return make_abs ? with_cwd(spec, true, res) : counted_copy(spec, res);
    }
}

xmlChar *qmx_get_source(const xmlChar *fspec, status_t *res) {
    return qmx_get_source_ex(fspec, true, res);
}

status_t qmx_file_copy(const xmlChar *src_filespec, const xmlChar *dest_filespec) {
    QMX_RET_IF_MISSING(!src_filespec || !dest_filespec, ERR_MISSING_PARAMETER);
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
    if (xml_strcmp(src.str, dest.str) == 0) {
        return ERR_INVALID_VALUE;
    }
    const int in = open(to_char(src.str), O_RDONLY | O_CLOEXEC);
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
    if (stat(to_char(dest.str), &dst) == 0 && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino) {
        close(in);
        return ERR_INVALID_VALUE;
    }
    // Copies are never group- or other-writable, nor more readable than the source.
    write_step failed = write_step::none;
    res = replace_file(
        to_char(dest.str), (sst.st_mode & 0644) | 0600, [in](int out) { return qmx_file_copy_fd(in, out); },
        &failed);
    close(in);
    if (failed == write_step::close || (failed == write_step::fill && res != ERR_SYS_CANNOT_READ_FILE)) {
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

status_t qmx_file_buffcopy(const xmlChar *buffer, uint32_t bufflen, const xmlChar *dest_filespec) {
    QMX_RET_IF_MISSING(!buffer || !dest_filespec, ERR_MISSING_PARAMETER);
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
    res = replace_file(to_char(dest.str), 0, fill_from_buffer(to_char(buffer), bufflen), &failed);
    if (failed == write_step::fill || failed == write_step::close) {
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

status_t qmx_file_size(const char *filename, uint32_t *size) {
    QMX_RET_QUIET_IF_MISSING(!filename || !size, ERR_INVALID_VALUE);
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

namespace {

// Reads the stream into buf, which holds size bytes; *got tells how many came. A stream that
// holds more (it grew, or it reports no size, as proc files do) is an overflow, not a cut text.
status_t read_whole(FILE *fp, char *buf, size_t size, size_t *got) {
    *got = fread(buf, 1, size, fp);
    if (ferror(fp)) {
        return ERR_SYS_CANNOT_READ_FILE;
    }
    char extra;
    if (*got == size && fread(&extra, 1, 1, fp) != 0) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return ferror(fp) ? ERR_SYS_CANNOT_READ_FILE : NO_ERR;
}

}  // namespace

status_t qmx_file_to_buffer(const char *filename, char **buffer) {
    QMX_RET_IF_MISSING(!filename || !buffer, ERR_MISSING_PARAMETER);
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
    size_t got = 0;
    res = buf ? read_whole(fp, buf, size, &got) : ERR_INT_MALLOC_FAILED;
    const status_t cres = status_fclose(fp);
    if (cres != NO_ERR) {
        log_error("\nError: fclose failed (%s)\n", status_text(cres));
        res = res == NO_ERR ? cres : res;
    }
    // The text ends at its first NUL for every reader: a NUL inside means binary content.
    if (res == NO_ERR && memchr(buf, '\0', got) != nullptr) {
        res = ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE;
    }
    if (res != NO_ERR) {
        qmx_mem_free(buf);
        return res;
    }
    buf[got] = '\0';
    *buffer = buf;
    return NO_ERR;
}

status_t qmx_buffer_to_file(const char *filename, const char *buffer) {
    QMX_RET_IF_MISSING(!filename || !buffer, ERR_MISSING_PARAMETER);
    write_step failed = write_step::none;
    const status_t res = replace_file(filename, 0, fill_from_buffer(buffer, strlen(buffer)), &failed);
    switch (failed) {
        case write_step::none:
            break;
        case write_step::open:
            log_error("\nError: Open filespec '%s' failed (%s)", filename, status_text(res));
            break;
        case write_step::close:
            log_error("\nError: fclose failed (%s)\n", status_text(res));
            break;
        case write_step::fill:
        case write_step::rename:
            log_error("\nError: Write filespec '%s' failed (%s)", filename, status_text(res));
            break;
    }
    return res;
}

status_t qmx_get_user_tempdir(char *buffer, uint32_t bufflen) {
    QMX_RET_IF_MISSING(!buffer || bufflen == 0, ERR_MISSING_PARAMETER);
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
    QMX_RET_IF_MISSING(!buffer || bufflen == 0 || !basename, ERR_MISSING_PARAMETER);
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

namespace {

// The status of the errno that a failed call left, logged as a warning when asked; fmt takes
// args and then the status text.
template <typename... Args>
status_t failed_call(boolean warn, const char *fmt, Args... args) {
    const status_t res = status_from_errno();
    if (warn) {
        log_warn(fmt, args..., status_text(res));
    }
    return res;
}

}  // namespace

status_t qmx_remove_file(const char *filename, boolean warn) {
    QMX_RET_IF_MISSING(!filename, ERR_MISSING_PARAMETER);
    if (remove(filename) != 0) {
        return failed_call(warn, "\nWarning: remove file '%s' failed (%s)", filename);
    }
    return NO_ERR;
}

status_t qmx_rename_file(const char *old_filename, const char *new_filename, boolean warn) {
    QMX_RET_IF_MISSING(!old_filename || !new_filename, ERR_MISSING_PARAMETER);
    if (rename(old_filename, new_filename) != 0) {
        return failed_call(warn, "\nWarning: rename file '%s' to '%s' failed (%s)", old_filename,
                           new_filename);
    }
    return NO_ERR;
}

status_t qmx_fsync_file(FILE *fp, boolean warn) {
    QMX_RET_IF_MISSING(!fp, ERR_MISSING_PARAMETER);
    if (fflush(fp) != 0) {
        return failed_call(warn, "\nWarning: fflush() failed (%s)");
    }
    const int fd = fileno(fp);
    if (fd < 0) {
        return failed_call(warn, "\nWarning: fileno() failed (%s)");
    }
    if (fsync(fd) != 0) {
        return failed_call(warn, "\nWarning: fsync() failed on fd %d (%s)", fd);
    }
    return NO_ERR;
}

void qmx_fclose(FILE *fp) {
    const status_t res = status_fclose(fp);
    if (res != NO_ERR) {
        log_error("\nError: fclose failed (%s)\n", status_text(res));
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

status_t qmx_file_write_all(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? status_from_errno() : ERR_SYS_CANNOT_WRITE_FILE;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return NO_ERR;
}

namespace {

// Reads n bytes, across short reads; false at an error or the end of the file.
bool read_exactly(int fd, char *buf, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

boolean qmx_file_same_bytes(const char *a, const char *b) {
    QMX_RET_QUIET_IF_MISSING(!a || !b, FALSE);
    const int fa = open(a, O_RDONLY | O_CLOEXEC);
    const int fb = fa >= 0 ? open(b, O_RDONLY | O_CLOEXEC) : -1;
    struct stat sa {};
    struct stat sb {};
    bool same = fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    constexpr size_t PIECE = 64 * 1024;
    std::vector<char> left(same ? PIECE : 0);
    std::vector<char> right(left.size());
    for (auto rest = static_cast<size_t>(same ? sa.st_size : 0); same && rest > 0;) {
        const size_t n = std::min(rest, PIECE);
        same = read_exactly(fa, left.data(), n) && read_exactly(fb, right.data(), n) &&
               std::memcmp(left.data(), right.data(), n) == 0;
        rest -= n;
    }
    if (fb >= 0) {
        close(fb);
    }
    if (fa >= 0) {
        close(fa);
    }
    return same ? TRUE : FALSE;
}

status_t qmx_file_copy_fd(int in, int out) {
    char block[4096];
    for (;;) {
        const ssize_t n = read(in, block, sizeof(block));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ERR_SYS_CANNOT_READ_FILE;
        }
        if (n == 0) {
            return NO_ERR;
        }
        if (qmx_file_write_all(out, block, static_cast<size_t>(n)) != NO_ERR) {
            return ERR_SYS_CANNOT_WRITE_FILE;
        }
    }
}

status_t qmx_file_replace(const char *target, uint32_t mode, qmx_file_fill_fn fill, void *cookie) {
    QMX_RET_IF_MISSING(!target || !fill, ERR_INT_NULL_PTR);
    write_step failed = write_step::none;
    return replace_file(
        target, static_cast<mode_t>(mode), [fill, cookie](int fd) { return fill(fd, cookie); }, &failed);
}

namespace {

struct by_path_t {
    qmx_file_write_fn write;
    void *cookie;
    boolean sync;
};

status_t close_after(FILE *fp, status_t res) {
    if (std::fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_CLOSE_FILE;
    }
    return res;
}

// The temporary's descriptor stays the replace step's: the writer gets a FILE of its own.
status_t fill_by_writer(int fd, void *cookie) {
    const auto *bp = static_cast<const by_path_t *>(cookie);
    const int dupfd = dup(fd);
    FILE *fp = dupfd >= 0 ? fdopen(dupfd, "w") : nullptr;
    if (!fp) {
        if (dupfd >= 0) {
            close(dupfd);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    status_t res = bp->write(fp, bp->cookie);
    if (res == NO_ERR && bp->sync && (std::fflush(fp) != 0 || fsync(fileno(fp)) != 0)) {
        log_warn("\nWarning: sync of file failed (%s)", std::strerror(errno));
    }
    return close_after(fp, res);
}

// An existing target that is not a regular file cannot be replaced.
bool written_in_place(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

status_t qmx_file_write_by_path(const char *path, const char *kind, boolean sync, qmx_file_write_fn write,
                                void *cookie) {
    QMX_RET_IF_MISSING(!path || !kind || !write, ERR_MISSING_PARAMETER);
    if (written_in_place(path)) {
        FILE *fp = std::fopen(path, "w");
        if (!fp) {
            log_error("\nError: Cannot open %s file '%s'", kind, path);
            return ERR_SYS_CANNOT_OPEN_FILE;
        }
        return close_after(fp, write(fp, cookie));
    }
    by_path_t bp{write, cookie, sync};
    const status_t res = qmx_file_replace(path, 0600, fill_by_writer, &bp);
    if (res != NO_ERR && res != ERR_SYS_CANNOT_WRITE_FILE && res != ERR_SYS_CANNOT_CLOSE_FILE &&
        res != ERR_INT_MALLOC_FAILED) {
        log_error("\nError: Cannot open %s file '%s'", kind, path);
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    return res;
}
