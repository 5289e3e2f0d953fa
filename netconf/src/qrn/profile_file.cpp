/*
 * Does the disk side of the saved profiles and finds the schema objects that describe them. A path
 * is expanded first; a read then parses the file into a new value, and a write prints a value to a
 * temporary sibling that is renamed over the target. The printer reaches its file through
 * save_target, which is set just around the dump_value call, so the three print callbacks must not
 * be used outside it.
 */
#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "conf.h"
#include "log_host.h"
#include "obj_search.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "val_dump.h"
#include "xml_util.h"

namespace {

constexpr const char *QUARN_MOD = "ravav-evu";
// The engine's default indent; the files are read back whatever the indent.
constexpr int32_t PROFILE_INDENT = 2;

// The printer's callbacks carry no context: the file of the one save running on this thread.
thread_local FILE *save_target = nullptr;

// The level argument is ignored, so the text reaches the file whatever level the printer passes.
void save_print(log_debug_t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(save_target, fmt, args);
    va_end(args);
}

void save_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(save_target, fmt, args);
    va_end(args);
}

// The line break comes before the indent, so the last line is left open and finish_file ends it.
void save_line(log_debug_t, int32_t indent) {
    std::fputc('\n', save_target);
    for (int32_t i = 0; i < indent; i++) {
        std::fputc(' ', save_target);
    }
}

// Makes the missing folders above the file, private to the user.
void make_private_parents(const char *file) {
    std::string dir(file);
    // The search starts at 1 to skip the root slash. For /home/u/.x/devices.conf it tries /home,
    // /home/u and /home/u/.x; the file name has no slash after it and is not made a folder.
    // Folders that exist keep their mode.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        // Gives up without a status; the missing folder then shows when profile_file_write cannot
        // make its temporary file.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

// Everything after the value is in the stream: written, flushed, on disk and closed.
bool finish_file(FILE *fp) {
    std::fputc('\n', fp);
    // The data is forced to disk before the caller renames the file, so the target's name is not
    // moved to content that is still unwritten.
    bool ok = std::ferror(fp) == 0 && std::fflush(fp) == 0 && ::fsync(::fileno(fp)) == 0;
    // fclose stands first in the expression so that the stream is closed even when an earlier step
    // failed.
    ok = std::fclose(fp) == 0 && ok;
    return ok;
}

}  // namespace

qmx_module_t *get_quarn_mod(void) {
    qmx_module_t *mod = qmx_find_module(to_xml(QUARN_MOD), nullptr);
    if (!mod && qmxmod_load_module(to_xml(QUARN_MOD), nullptr, nullptr, &mod) != NO_ERR) {
        mod = nullptr;
    }
    return mod;
}

obj_template_t *quarn_top_object(const char *name) {
    qmx_module_t *mod = get_quarn_mod();
    return mod ? obj_find_template_top(mod, to_xml(QUARN_MOD), to_xml(name)) : nullptr;
}

status_t profile_file_path(const xmlChar *given, const char *default_file, xmlChar **path) {
    QMX_RET_IF_MISSING(!default_file || !path, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    *path = qmx_get_source(given ? given : to_xml(default_file), &res);
    if (!*path) {
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    // Folders are made for the default file only; a name given by the caller must lie in a folder
    // that exists.
    if (!given) {
        make_private_parents(to_char(*path));
    }
    return NO_ERR;
}

status_t profile_file_write(const xmlChar *path, val_value_t *top) {
    QMX_RET_IF_MISSING(!path || !top, ERR_MISSING_PARAMETER);
    // The sibling lies in the target's folder, so the rename stays within one file system and
    // replaces the target in one step. mkstemp fills in the X's in place, so temp then holds the
    // real name for the rename and the unlinks.
    std::string temp = std::string(to_char(path)) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    FILE *fp = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? ::fdopen(fd, "w") : nullptr;
    // Without a stream the descriptor is still ours to close; once fdopen succeeds, fclose does
    // it.
    if (!fp) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    save_target = fp;
    const val_dump_output_t out{save_print, save_error, save_line, FALSE, fp};
    dump_value(top, 0, PROFILE_INDENT, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, FALSE, FALSE, TRUE, FALSE, TRUE,
               LOG_DEBUG_INFO, &out, FALSE);
    save_target = nullptr;
    // The rename runs only after a complete write. The stream is closed either way, so just the
    // temporary name is left to remove.
    if (!finish_file(fp) || ::rename(temp.c_str(), to_char(path)) != 0) {
        ::unlink(temp.c_str());
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return NO_ERR;
}

// When an optional file is not there the call succeeds and *top is still a value to free, so
// *opened is what tells this from a file that was read.
status_t profile_file_read(const xmlChar *path, obj_template_t *obj, const char *descr, boolean mustexist,
                           val_value_t **top, boolean *opened) {
    QMX_RET_IF_MISSING(!path || !obj || !descr || !top || !opened, ERR_MISSING_PARAMETER);
    *top = nullptr;
    *opened = FALSE;
    val_value_t *val = val_new_value();
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, obj);
    const status_t res = conf_parse_val_from_filespec_ex(path, to_xml(descr), val, FALSE, mustexist, opened);
    if (res != NO_ERR) {
        val_free_value(val);
        return res;
    }
    *top = val;
    return NO_ERR;
}
