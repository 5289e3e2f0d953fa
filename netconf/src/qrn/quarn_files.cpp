/*
 * Maps each kind of default file to its path and remembers, per kind, the last known modification
 * time and a changed flag. The path comes from the configuration when one is set and otherwise
 * from one of two built-in tables chosen by mode. Loaders and savers record the time with
 * update_def_quarn_file_mtime; before a later save, check_for_saving_def_quarn_file compares it
 * with the disk and cancels if the file is newer. A stored time of 0 means there is nothing to
 * compare with. None of the state is locked here.
 */
#include "quarn_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Sizes every table below. The tables are indexed by kind, so a new kind needs its entry at the
// same position in the labels and in both path tables.
constexpr uint32_t KINDS = QUARN_FILE_KIND_MAX + 1;

// The labels of the kinds in messages.
constexpr const char *labels[KINDS] = {
    "History", "Aliases", "Uservars",       "Sessions",        "Tests",         "RPC stats",
    "Devices", "users",   "Schema_servers", "Config password", "Event handler",
};

// The built-in paths, folder and file name joined once.
#define QUARN_HOME_DIR "~/.dararez/"
#define QUARN_BENCH_DIR "~/.config/TeskWorks/vure-zuzed/"
constexpr const char *home_paths[KINDS] = {
    QUARN_HOME_DIR ".quarn_pro_history",
    QUARN_HOME_DIR ".quarn_pro_aliases",
    QUARN_HOME_DIR "quarn_pro_uservars.xml",
    QUARN_HOME_DIR ".quarn_pro_sessions.conf",
    QUARN_HOME_DIR "quarn_pro_tests.conf",
    nullptr,
    QUARN_HOME_DIR ".quarn_pro_devices.conf",
    QUARN_HOME_DIR ".quarn_pro_users.conf",
    QUARN_HOME_DIR ".quarn_pro_schema_servers.conf",
    "$HOME/.dararez/.ravav-evu.pswd",
    QUARN_HOME_DIR ".quarn_pro_event_handlers.conf",
};
// Must stay parallel to home_paths, including the null for the RPC statistics, which have no file.
constexpr const char *bench_paths[KINDS] = {
    QUARN_BENCH_DIR ".quarn_pro_history",
    QUARN_BENCH_DIR ".quarn_pro_aliases",
    QUARN_BENCH_DIR "quarn_pro_uservars.xml",
    QUARN_BENCH_DIR ".quarn_pro_sessions.conf",
    QUARN_BENCH_DIR "quarn_pro_tests.conf",
    nullptr,
    QUARN_BENCH_DIR ".quarn_pro_devices.conf",
    QUARN_BENCH_DIR ".quarn_pro_users.conf",
    QUARN_BENCH_DIR ".quarn_pro_schema_servers.conf",
    // The enable password stays in the engine's own folder in every mode.
    "$HOME/.dararez/.ravav-evu.pswd",
    QUARN_BENCH_DIR ".quarn_pro_event_handlers.conf",
};
#undef QUARN_HOME_DIR
#undef QUARN_BENCH_DIR

// Process-wide, touched only under the API mutex.
int64_t mtimes[KINDS];
boolean changed[KINDS];
// Borrowed, not copied: the record must stay valid for as long as it is set here.
const quarn_files_config_t *config;

// The kinds whose path the configuration may replace; history and password use the built-in path.
bool configured_kind(uint32_t kind) {
    return kind != QUARN_FILE_HISTORY && kind != QUARN_FILE_RPC_STATS && kind != QUARN_FILE_PASSWORD;
}

boolean bench_mode() {
    // Until the configuration record says otherwise the engine runs inside the desktop program.
    return config && config->bench ? config->bench() : TRUE;
}

// The modification time of a regular file at full resolution; 225 when there is none.
status_t file_mtime(const char *path, int64_t *stamp) {
    struct stat sb {};
    if (::stat(path, &sb) != 0) {
        // A missing parent folder counts as a missing file too, since both simply mean that
        // nothing has been saved yet.
        if (errno == ENOENT || errno == ENOTDIR) {
            return ERR_NOT_FOUND;
        }
        return errno == EACCES ? ERR_ACCESS_DENIED : ERR_READ_FAILED;
    }
    // A folder or device at the path is reported as no file at all.
    if (!S_ISREG(sb.st_mode)) {
        return ERR_NOT_FOUND;
    }
    *stamp = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    return NO_ERR;
}

// The kind's default path expanded, a new counted text; null with the status.
xmlChar *expanded_path(uint32_t kind, status_t *res) {
    // RPC statistics and out-of-range kinds stop here with a null path and an error status.
    const char *path = get_def_quarn_file_path(kind, res);
    if (!path) {
        return nullptr;
    }
    xmlChar *full = qmx_get_source(to_xml(path), res);
    // Turns a null result without a status into an error, so that callers can rely on null meaning
    // failure.
    if (!full && *res == NO_ERR) {
        *res = ERR_OPERATION_FAILED;
    }
    return full;
}

// Whether path names the kind's default file; *res carries an expansion failure.
bool is_default_path(uint32_t kind, const xmlChar *path, status_t *res) {
    // The comparison is textual and against the expanded path: a path still starting with "~", or
    // another spelling of the same file, does not match. A null path never matches.
    xmlChar *full = expanded_path(kind, res);
    const bool same = full && path && std::strcmp(to_char(full), to_char(path)) == 0;
    qmx_mem_free(full);
    return same;
}

}  // namespace

void set_quarn_files_config(const quarn_files_config_t *source) {
    config = source;
}

// Returns the unexpanded text, and null for the RPC statistics as well as for an out-of-range
// kind.
const char *def_quarn_file_builtin(uint32_t kind, boolean bench) {
    if (kind > QUARN_FILE_KIND_MAX) {
        return nullptr;
    }
    return bench ? bench_paths[kind] : home_paths[kind];
}

void reset_def_quarn_files(void) {
    for (uint32_t kind = 0; kind < KINDS; ++kind) {
        mtimes[kind] = 0;
        changed[kind] = FALSE;
    }
    // History alone starts out as changed; the other kinds wait for set_def_quarn_file_changed.
    changed[QUARN_FILE_HISTORY] = TRUE;
}

const char *get_def_quarn_file_path(uint32_t kind, status_t *res) {
    if (kind > QUARN_FILE_KIND_MAX || kind == QUARN_FILE_RPC_STATS) {
        if (res) {
            *res = SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        return nullptr;
    }
    if (res) {
        *res = NO_ERR;
    }
    // A missing record, a missing callback or a null answer from it all fall back to the built-in
    // path.
    const char *path = configured_kind(kind) && config && config->file_var ? config->file_var(kind) : nullptr;
    return path ? path : def_quarn_file_builtin(kind, bench_mode());
}

int64_t get_def_quarn_file_mtime(uint32_t kind) {
    if (kind > QUARN_FILE_KIND_MAX) {
        SET_ERROR(ERR_INT_INVALID_VALUE);
        return 0;
    }
    return mtimes[kind];
}

boolean is_def_quarn_file_changed(uint32_t kind) {
    if (kind > QUARN_FILE_KIND_MAX) {
        SET_ERROR(ERR_INT_INVALID_VALUE);
        return FALSE;
    }
    // Schema servers always report unchanged, in step with the setter below, which refuses that
    // kind.
    return kind == QUARN_FILE_SCHEMA_SERVERS ? FALSE : changed[kind];
}

status_t set_def_quarn_file_changed(uint32_t kind, boolean value) {
    if (kind > QUARN_FILE_KIND_MAX || kind == QUARN_FILE_SCHEMA_SERVERS || kind == QUARN_FILE_PASSWORD) {
        return ERR_INT_INVALID_VALUE;
    }
    changed[kind] = value;
    return NO_ERR;
}

status_t update_def_quarn_file_mtime(uint32_t kind, const xmlChar *path) {
    if (kind > QUARN_FILE_KIND_MAX) {
        return ERR_INT_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    // Writing to some other file must not move the default file's stored time, so this returns
    // early, normally with NO_ERR.
    if (!is_default_path(kind, path, &res)) {
        return res;
    }
    int64_t stamp = 0;
    res = file_mtime(to_char(path), &stamp);
    if (res == ERR_NOT_FOUND) {
        log_debug("\nNot updating mtime for '%s'; no file yet\n", to_char(path));
        // No file yet is a normal state; storing 0 switches the later comparison off until a real
        // time is recorded.
        stamp = 0;
        res = NO_ERR;
    }
    // Stored even when the time could not be read. The stamp is then still 0, so the old time is
    // dropped while the error is returned.
    mtimes[kind] = stamp;
    return res;
}

boolean check_def_file_mtime_changed(uint32_t kind) {
    status_t res = NO_ERR;
    const int64_t stored = get_def_quarn_file_mtime(kind);
    xmlChar *full = expanded_path(kind, &res);
    if (!full) {
        log_error("\nError: check def file changes failed");
        return FALSE;
    }
    int64_t stamp = 0;
    res = file_mtime(to_char(full), &stamp);
    qmx_mem_free(full);
    // True only if a time was recorded earlier and the file is now newer. A missing file, an
    // unreadable one or an older timestamp all give FALSE.
    return res == NO_ERR && stored != 0 && stamp > stored;
}

status_t check_for_saving_def_quarn_file(uint32_t kind, const xmlChar *path) {
    QMX_RET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    int64_t stamp = 0;
    status_t res = file_mtime(to_char(path), &stamp);
    // A missing file may be created, so only other failures, such as denied access, stop the save.
    // This applies to non-default paths too, as the check comes before the path comparison.
    if (res != NO_ERR && res != ERR_NOT_FOUND) {
        return res;
    }
    if (kind > QUARN_FILE_KIND_MAX) {
        return ERR_INT_INVALID_VALUE;
    }
    res = NO_ERR;
    if (!is_default_path(kind, path, &res)) {
        // A default path that cannot be expanded cannot be the one being written.
        return NO_ERR;
    }
    const char *label = labels[kind];
    const char *configured = get_def_quarn_file_path(kind, nullptr);
    // With 100 stored and 150 on disk the save is cancelled; with 100 on both it goes ahead. A
    // missing file has stamp 0 and never counts as newer.
    if (mtimes[kind] != 0 && stamp > mtimes[kind]) {
        // The warning appears only at this debug level or above, so callers must look at the
        // returned status to notice a cancelled save.
        if (log_get_log_level() >= LOG_DEBUG_DEBUG2) {
            log_warn("\nWarning: %s are not saved in %s.\nAnother client has modified this file.\n", label,
                     configured);
        }
        return INFO_OPERATION_CANCELED;
    }
    // Reached only when the save may go ahead, so a cancelled save keeps its flag. An unchanged
    // kind also gets NO_ERR: the flag does not decide whether to save.
    if (changed[kind]) {
        changed[kind] = FALSE;
        if (log_get_log_level() >= LOG_DEBUG_DEBUG4) {
            log_info("\n%s are changed. save %s.\n", label, configured);
        }
    }
    return NO_ERR;
}
