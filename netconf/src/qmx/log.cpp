#include "log.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "log_vendor.h"
#include "qmx_mem.h"
#include "thd.h"
#include "tstamp.h"

namespace {

// Adapters that put the host's routines into the common and append slots.
void host_common_slot(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args);
void host_append_slot(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args);

struct LogState {
    // Thresholds.
    log_debug_t log_level = LOG_DEBUG_NONE;
    log_debug_t syslog_level = LOG_DEBUG_NONE;
    log_debug_t pthread_level = LOG_DEBUG_NONE;
    log_debug_t debug_level = LOG_DEBUG_NONE;

    // Log file and the name kept for rotation.
    FILE *logfile = nullptr;
    char *logfile_name = nullptr;
    bool log_header = false;
    bool saved_log_header = false;

    // Audit log.
    FILE *auditfile = nullptr;
    char *auditfile_name = nullptr;
    bool audit_header = false;
    bool saved_audit_header = false;
    bool audit_localtime = false;

    FILE *altfile = nullptr;
    bool alt_mirror = false;
    FILE *capfile = nullptr;

    bool stdout_on = true;
    bool mirroring = false;
    bool syslog_on = false;
    bool vendor_on = false;
    bool rotate_pending = false;

    logfn_common_t common_fn = host_common_slot;
    logfn_common_t append_fn = host_append_slot;
    logfn_flush_t flush_fn = log_flush_files;
    logfn_connect_t connect_fn = nullptr;
    logfn_send_t send_fn = nullptr;

    log_host_fn_t host_common = log_gui_output;
    log_host_fn_t host_append = log_gui_output_append;

    bool backtrace_on = false;
    bool backtrace_detail = false;
    bool bt_logfile = false;
    bool bt_stderr = false;
    bool bt_stdout = false;
    bool bt_syslog = false;
    bool bt_vendor = false;
    uint32_t backtrace_mask = 0;

    bool highres = false;
    log_debug_app_t app = LOG_DEBUG_APP_NONE;

    bool syslog_buf_in_use = false;
    bool vendor_buf_in_use = false;
};

constinit LogState state;

void host_common_slot(boolean, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args) {
    if (state.host_common) {
        state.host_common(nullptr, static_cast<int>(entry_level), static_cast<int>(msg_level), fmt, args);
    }
}

void host_append_slot(boolean, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args) {
    if (state.host_append) {
        state.host_append(nullptr, static_cast<int>(entry_level), static_cast<int>(msg_level), fmt, args);
    }
}

// The global lock in threaded mode. A failing lock logs through the log itself, which would
// come back here: while this thread is inside a lock call the log goes on unlocked, and lock
// failures are reported on standard error so that they cannot recurse.
thread_local bool in_lock_call = false;

class GlobalLock {
public:
    GlobalLock() {
        if (in_lock_call || !qmx_threads_enabled()) {
            return;
        }
        in_lock_call = true;
        locked_ = thd_lock_cs() == 0;
        in_lock_call = false;
        if (!locked_) {
            log_stderr_printf("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                              __LINE__);
        }
    }
    ~GlobalLock() {
        if (!locked_) {
            return;
        }
        in_lock_call = true;
        const int ret = thd_unlock_cs();
        in_lock_call = false;
        if (ret != 0) {
            log_stderr_printf("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                              __LINE__);
        }
    }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;

private:
    bool locked_ = false;
};

log_debug_t clamp_level(log_debug_t level) {
    return level > LOG_DEBUG_DEBUG4 ? LOG_DEBUG_DEBUG4 : level;
}

void recompute_debug_level() {
    log_debug_t level = state.log_level;
    if (state.syslog_level > level) {
        level = state.syslog_level;
    }
    if (state.pthread_level > level) {
        level = state.pthread_level;
    }
    state.debug_level = level;
}

bool callbacks_on() {
    return state.syslog_on || state.vendor_on;
}

// The standard gate G(L). A message at level none is never a message.
bool gate_std(log_debug_t level) {
    if (level == LOG_DEBUG_NONE || state.debug_level < level) {
        return false;
    }
    return state.log_level >= level || (callbacks_on() && state.syslog_level >= level);
}

// W: write-level messages pass whenever the log level is not none.
bool gate_write() {
    return state.log_level != LOG_DEBUG_NONE;
}

// T(L): thread and lock trace.
bool gate_thread(log_debug_t level) {
    return level != LOG_DEBUG_NONE && state.debug_level >= level && state.pthread_level >= level;
}

// S(L): callback outputs only.
bool gate_syslog(log_debug_t level) {
    return level != LOG_DEBUG_NONE && callbacks_on() && state.syslog_level >= level;
}

void clear_slots() {
    state.common_fn = nullptr;
    state.append_fn = nullptr;
    state.flush_fn = nullptr;
    state.connect_fn = nullptr;
    state.send_fn = nullptr;
}

void install_default_callbacks() {
    if (state.vendor_on) {
        state.common_fn = log_vendor_common;
        state.append_fn = log_vendor_append;
        state.flush_fn = log_vendor_flush;
        state.connect_fn = log_vendor_connect;
        state.send_fn = log_vendor_send;
        return;
    }
    state.common_fn = host_common_slot;
    state.append_fn = host_append_slot;
    state.flush_fn = log_flush_files;
    state.connect_fn = nullptr;
    state.send_fn = nullptr;
}

// Writes one formatted message into a file; the caller's list stays untouched.
void write_file(FILE *fp, const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(fp, fmt, copy);
    va_end(copy);
}

void call_slot(logfn_common_t fn, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
               va_list args) {
    va_list copy;
    va_copy(copy, args);
    fn(false, entry_level, msg_level, fmt, copy);
    va_end(copy);
}

void call_host(log_host_fn_t fn, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
               va_list args) {
    va_list copy;
    va_copy(copy, args);
    fn(nullptr, static_cast<int>(entry_level), static_cast<int>(msg_level), fmt, copy);
    va_end(copy);
}

// Shared body of both dispatchers. Every file in force receives the message; the host's routine
// receives it once when any of the file or console branches takes it.
void dispatch(bool append, log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    const logfn_common_t slot = append ? state.append_fn : state.common_fn;
    const logfn_common_t host_slot = append ? host_append_slot : host_common_slot;
    const log_host_fn_t host = append ? state.host_append : state.host_common;

    bool host_reached = false;
    if (callbacks_on() && slot) {
        call_slot(slot, entry_level, msg_level, fmt, args);
        host_reached = slot == host_slot;
    }

    bool branch_taken = false;
    if (state.logfile) {
        write_file(state.logfile, fmt, args);
        branch_taken = true;
    }
    const bool alt_mirrored = state.altfile && state.alt_mirror;
    if (alt_mirrored) {
        write_file(state.altfile, fmt, args);
        branch_taken = true;
    }
    const bool console_wanted = state.mirroring || (!state.logfile && !callbacks_on());
    const bool console_free = !alt_mirrored || state.log_level > LOG_DEBUG_DEBUG;
    if (console_wanted && console_free) {
        branch_taken = true;
    }
    if (branch_taken && !host_reached && host) {
        call_host(host, entry_level, msg_level, fmt, args);
    }
}

char *copy_name(const char *name) {
    const size_t len = std::strlen(name);
    auto *copy = static_cast<char *>(qmx_mem_alloc(len + 1));
    if (copy) {
        std::memcpy(copy, name, len + 1);
    }
    return copy;
}

void free_name(char **name) {
    qmx_mem_free(*name);
    *name = nullptr;
}

void close_file(FILE **fp) {
    if (*fp && std::fclose(*fp) != 0) {
        log_stderr_printf("\nError: closing a log output failed (%s)", std::strerror(errno));
    }
    *fp = nullptr;
}

void write_header(FILE *fp, const char *fmt, bool local) {
    char stamp[TSTAMP_MIN_SIZE];
    tstamp_datetime_by_zone(stamp, local);
    std::fprintf(fp, fmt, stamp);
}

void rotate() {
    GlobalLock lock;
    if (!state.rotate_pending) {
        return;
    }
    state.rotate_pending = false;
    log_close();
    log_audit_close();

    bool ok = true;
    if (state.logfile_name) {
        if (log_open_internal(state.logfile_name, true, state.saved_log_header, false) != NO_ERR) {
            ok = false;
            log_error("\nError: cannot open logfile '%s' after rotate", state.logfile_name);
        }
    }
    if (state.auditfile_name) {
        if (log_audit_open_internal(state.auditfile_name, true, state.saved_audit_header, false) != NO_ERR) {
            ok = false;
            log_error("\nError: cannot open audit logfile '%s' after rotate", state.auditfile_name);
        }
    }
    if (ok && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        if (state.logfile_name) {
            log_debug("\nlog: rotate completed for logfile '%s'\n", state.logfile_name);
        }
        if (state.auditfile_name) {
            log_debug("\nlog: rotate completed for audit logfile '%s'\n", state.auditfile_name);
        }
    }
}

void write_audit(const char *fmt, va_list args) {
    GlobalLock lock;
    if (!state.auditfile || !fmt) {
        return;
    }
    if (state.audit_localtime) {
        while (*fmt == '\n') {
            ++fmt;
        }
        if (*fmt == 0) {
            return;
        }
        char stamp[TSTAMP_MIN_SIZE];
        tstamp_local_datetime(stamp);
        std::fprintf(state.auditfile, "\n[%s] ", stamp);
    }
    write_file(state.auditfile, fmt, args);
    std::fflush(state.auditfile);
}

void write_alt(const char *fmt, va_list args) {
    GlobalLock lock;
    if (!state.altfile || !fmt) {
        return;
    }
    write_file(state.altfile, fmt, args);
    std::fflush(state.altfile);
}

void write_stdout(const char *fmt, va_list args) {
    if (state.log_level == LOG_DEBUG_NONE || !state.stdout_on || !fmt) {
        return;
    }
    if (state.capfile) {
        log_vlog_common(LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, fmt, args);
        return;
    }
    write_file(stdout, fmt, args);
    std::fflush(stdout);
}

status_t open_file(const char *fname, const char *mode, FILE **fp) {
    *fp = std::fopen(fname, mode);
    return *fp ? NO_ERR : ERR_SYS_CANNOT_OPEN_FILE;
}

}  // namespace

// ---------------------------------------------------------------- levels and thresholds

void log_set_log_level(log_debug_t level) {
    level = clamp_level(level);
    if (level == state.log_level) {
        return;
    }
    state.log_level = level;
    recompute_debug_level();
}

void log_set_syslog_level(log_debug_t level) {
    level = clamp_level(level);
    if (level == state.syslog_level) {
        return;
    }
    state.syslog_level = level;
    recompute_debug_level();
}

void log_set_pthread_level(log_debug_t level) {
    level = clamp_level(level);
    if (level == state.pthread_level) {
        return;
    }
    state.pthread_level = level;
    recompute_debug_level();
}

log_debug_t log_get_debug_level(void) {
    return state.debug_level;
}
log_debug_t log_get_log_level(void) {
    return state.log_level;
}
log_debug_t log_get_syslog_level(void) {
    return callbacks_on() ? state.syslog_level : LOG_DEBUG_NONE;
}
log_debug_t log_get_syslog_level_value(void) {
    return state.syslog_level;
}
log_debug_t log_get_pthread_level(void) {
    return state.pthread_level;
}

// ---------------------------------------------------------------- converters

log_debug_t log_get_debug_level_enum(const char *str) {
    static constexpr struct {
        const char *name;
        log_debug_t level;
    } names[] = {
        {"off", LOG_DEBUG_OFF},       {"write", LOG_DEBUG_WRITE},   {"error", LOG_DEBUG_ERROR},
        {"warn", LOG_DEBUG_WARN},     {"info", LOG_DEBUG_INFO},     {"debug", LOG_DEBUG_DEBUG},
        {"debug2", LOG_DEBUG_DEBUG2}, {"debug3", LOG_DEBUG_DEBUG3}, {"debug4", LOG_DEBUG_DEBUG4},
        {"dev0", LOG_DEBUG_DEV0},     {"dev1", LOG_DEBUG_DEV1},
    };
    if (!str) {
        return LOG_DEBUG_NONE;
    }
    for (const auto &n : names) {
        if (std::strcmp(str, n.name) == 0) {
            return n.level;
        }
    }
    return LOG_DEBUG_NONE;
}

uint32_t log_level_name2bit(const char *str) {
    if (!str) {
        return 0;
    }
    const log_debug_t level = log_get_debug_level_enum(str);
    if (level < LOG_DEBUG_WRITE) {
        return 0;
    }
    return 1u << (level - LOG_DEBUG_WRITE);
}

const char *log_get_debug_level_string(log_debug_t level) {
    static constexpr const char *names[] = {"off",  "off",  "write", "dev0",   "error",  "warn",
                                            "info", "dev1", "debug", "debug2", "debug3", "debug4"};
    if (level > LOG_DEBUG_DEBUG4) {
        QMX_INTERNAL_ERROR();
        return "off";
    }
    return names[level];
}

log_debug_t log_get_debug_level_value(uint32_t index) {
    if (index > LOG_DEBUG_DEBUG4) {
        QMX_INTERNAL_ERROR();
        return LOG_DEBUG_NONE;
    }
    return index == 0 ? LOG_DEBUG_OFF : static_cast<log_debug_t>(index);
}

uint32_t log_cvt_debug_level2bit(log_debug_t level) {
    if (level > LOG_DEBUG_DEBUG4) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (level < LOG_DEBUG_WRITE) {
        return 0;
    }
    return 1u << (level - LOG_DEBUG_WRITE);
}

logfn_entry_t log_level_function(log_debug_t level) {
    switch (level) {
        case LOG_DEBUG_WRITE:
            return log_write;
        case LOG_DEBUG_DEV0:
        case LOG_DEBUG_ERROR:
            return log_error;
        case LOG_DEBUG_WARN:
            return log_warn;
        case LOG_DEBUG_INFO:
            return log_info;
        case LOG_DEBUG_DEV1:
        case LOG_DEBUG_DEBUG:
            return log_debug;
        case LOG_DEBUG_DEBUG2:
            return log_debug2;
        case LOG_DEBUG_DEBUG3:
            return log_debug3;
        case LOG_DEBUG_DEBUG4:
            return log_debug4;
        default:
            return nullptr;
    }
}

logfn_entry_t log_level_append_function(log_debug_t level) {
    switch (level) {
        case LOG_DEBUG_WRITE:
            return log_write;
        case LOG_DEBUG_DEV0:
        case LOG_DEBUG_ERROR:
            return log_error_append;
        case LOG_DEBUG_WARN:
            return log_warn_append;
        case LOG_DEBUG_INFO:
            return log_info_append;
        case LOG_DEBUG_DEV1:
        case LOG_DEBUG_DEBUG:
            return log_debug_append;
        case LOG_DEBUG_DEBUG2:
            return log_debug2_append;
        case LOG_DEBUG_DEBUG3:
            return log_debug3_append;
        case LOG_DEBUG_DEBUG4:
            return log_debug4_append;
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------- entries

#define QMX_LOG_ENTRY(name, pass, entry_level, msg_level, dispatcher) \
    void name(const char *fmt, ...) {                                 \
        if (!(pass)) {                                                \
            return;                                                   \
        }                                                             \
        va_list args;                                                 \
        va_start(args, fmt);                                          \
        dispatcher((entry_level), (msg_level), fmt, args);            \
        va_end(args);                                                 \
    }

#define QMX_LOG_LEVEL_ENTRY(name, pass, entry_level, dispatcher) \
    void name(log_debug_t level, const char *fmt, ...) {         \
        if (!(pass)) {                                           \
            return;                                              \
        }                                                        \
        va_list args;                                            \
        va_start(args, fmt);                                     \
        dispatcher((entry_level), level, fmt, args);             \
        va_end(args);                                            \
    }

QMX_LOG_ENTRY(log_write, gate_write(), LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, log_vlog_common)
QMX_LOG_ENTRY(log_write_append, gate_write(), LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, log_vlog_append)
QMX_LOG_ENTRY(log_dev0, gate_std(LOG_DEBUG_DEV0), LOG_DEBUG_DEV0, LOG_DEBUG_DEV0, log_vlog_common)
QMX_LOG_ENTRY(log_dev0_append, gate_std(LOG_DEBUG_DEV0), LOG_DEBUG_DEV0, LOG_DEBUG_DEV0, log_vlog_append)
QMX_LOG_ENTRY(log_error, gate_std(LOG_DEBUG_ERROR), LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, log_vlog_common)
QMX_LOG_ENTRY(log_error_append, gate_std(LOG_DEBUG_ERROR), LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, log_vlog_append)
QMX_LOG_ENTRY(log_warn, gate_std(LOG_DEBUG_WARN), LOG_DEBUG_WARN, LOG_DEBUG_WARN, log_vlog_common)
QMX_LOG_ENTRY(log_warn_append, gate_std(LOG_DEBUG_WARN), LOG_DEBUG_WARN, LOG_DEBUG_WARN, log_vlog_append)
QMX_LOG_ENTRY(log_info, gate_std(LOG_DEBUG_INFO), LOG_DEBUG_INFO, LOG_DEBUG_INFO, log_vlog_common)
QMX_LOG_ENTRY(log_info_append, gate_std(LOG_DEBUG_INFO), LOG_DEBUG_INFO, LOG_DEBUG_INFO, log_vlog_append)
QMX_LOG_ENTRY(log_dev1, gate_std(LOG_DEBUG_DEV1), LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, log_vlog_common)
QMX_LOG_ENTRY(log_dev1_append, gate_std(LOG_DEBUG_DEV1), LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, log_vlog_append)
QMX_LOG_ENTRY(log_debug, gate_std(LOG_DEBUG_DEBUG), LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, log_vlog_common)
QMX_LOG_ENTRY(log_debug_append, gate_std(LOG_DEBUG_DEBUG), LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, log_vlog_append)
QMX_LOG_ENTRY(log_debug2, gate_std(LOG_DEBUG_DEBUG2), LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2, log_vlog_common)
QMX_LOG_ENTRY(log_debug2_append, gate_std(LOG_DEBUG_DEBUG2), LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2,
              log_vlog_append)
QMX_LOG_ENTRY(log_debug3, gate_std(LOG_DEBUG_DEBUG3), LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, log_vlog_common)
QMX_LOG_ENTRY(log_debug3_append, gate_std(LOG_DEBUG_DEBUG3), LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3,
              log_vlog_append)
QMX_LOG_ENTRY(log_debug4, gate_std(LOG_DEBUG_DEBUG4), LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4, log_vlog_common)
QMX_LOG_ENTRY(log_debug4_append, gate_std(LOG_DEBUG_DEBUG4), LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4,
              log_vlog_append)

QMX_LOG_ENTRY(log_pthread_dev1, gate_thread(LOG_DEBUG_DEV1), LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, log_vlog_common)
QMX_LOG_ENTRY(log_pthread_dev1_append, gate_thread(LOG_DEBUG_DEV1), LOG_DEBUG_DEV1, LOG_DEBUG_DEV1,
              log_vlog_append)
QMX_LOG_ENTRY(log_pthread_debug, gate_thread(LOG_DEBUG_DEBUG), LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG,
              log_vlog_common)
QMX_LOG_ENTRY(log_pthread_debug_append, gate_thread(LOG_DEBUG_DEBUG), LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG,
              log_vlog_append)
QMX_LOG_ENTRY(log_pthread_debug2, gate_thread(LOG_DEBUG_DEBUG2), LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2,
              log_vlog_common)
QMX_LOG_ENTRY(log_pthread_debug2_append, gate_thread(LOG_DEBUG_DEBUG2), LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2,
              log_vlog_append)
QMX_LOG_ENTRY(log_pthread_debug3, gate_thread(LOG_DEBUG_DEBUG3), LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3,
              log_vlog_common)
QMX_LOG_ENTRY(log_pthread_debug3_append, gate_thread(LOG_DEBUG_DEBUG3), LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3,
              log_vlog_append)
QMX_LOG_ENTRY(log_pthread_debug4, gate_thread(LOG_DEBUG_DEBUG4), LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4,
              log_vlog_common)
QMX_LOG_ENTRY(log_pthread_debug4_append, gate_thread(LOG_DEBUG_DEBUG4), LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4,
              log_vlog_append)

QMX_LOG_LEVEL_ENTRY(log_at_level, gate_std(level), level, log_vlog_common)
QMX_LOG_LEVEL_ENTRY(log_at_level_append, gate_std(level), level, log_vlog_append)
QMX_LOG_LEVEL_ENTRY(log_write_at_level, gate_std(level), LOG_DEBUG_WRITE, log_vlog_common)
QMX_LOG_LEVEL_ENTRY(log_write_at_level_append, gate_std(level), LOG_DEBUG_WRITE, log_vlog_append)

void log_backtrace(log_debug_t level, const char *fmt, ...) {
    if (!gate_std(level)) {
        return;
    }
    GlobalLock lock;
    va_list args;
    va_start(args, fmt);
    log_vlog_common(level, level, fmt, args);
    va_end(args);
}

void log_syslog_at_level(log_debug_t level, const char *fmt, ...) {
    if (!gate_syslog(level)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    log_vlog_syslog_common(fmt, args);
    va_end(args);
}

void log_syslog_at_level_append(log_debug_t level, const char *fmt, ...) {
    if (!gate_syslog(level)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    log_vlog_syslog_append(level, level, fmt, args);
    va_end(args);
}

void log_syslog_append(log_debug_t level, const char *fmt, ...) {
    if (!gate_syslog(level)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    log_vlog_syslog_append(level, level, fmt, args);
    va_end(args);
}

void log_vlog_error(const char *fmt, ...) {
    if (!state.common_fn || !fmt) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    call_slot(state.common_fn, LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, fmt, args);
    va_end(args);
}

void log_stdout(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_stdout(fmt, args);
    va_end(args);
}

void log_stdout_level(log_debug_t /*level*/, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_stdout(fmt, args);
    va_end(args);
}

void log_stdout_off(void) {
    state.stdout_on = false;
}
void log_stdout_on(void) {
    state.stdout_on = true;
}

void log_indent(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_write("\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_write(" ");
    }
}

void log_indent_append(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_write_append("\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_write_append(" ");
    }
}

void log_indent_at_level_append(log_debug_t level, int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_at_level_append(level, "\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_at_level_append(level, " ");
    }
}

void log_stdout_indent(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_stdout("\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_stdout(" ");
    }
}

void log_stdout_level_indent(log_debug_t level, int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_stdout_level(level, "\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_stdout_level(level, " ");
    }
}

void log_stderr_printf(const char *fmt, ...) {
    if (!fmt) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}

// ---------------------------------------------------------------- dispatchers

void log_vlog_common(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    if (!fmt) {
        return;
    }
    if (state.rotate_pending) {
        rotate();
    }
    GlobalLock lock;
    dispatch(false, entry_level, msg_level, fmt, args);
}

void log_vlog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    if (!fmt) {
        return;
    }
    GlobalLock lock;
    dispatch(true, entry_level, msg_level, fmt, args);
}

void log_vlog_syslog_common(const char *fmt, va_list args) {
    if (!fmt || !callbacks_on()) {
        return;
    }
    GlobalLock lock;
    if (state.common_fn) {
        call_slot(state.common_fn, LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, fmt, args);
    }
}

void log_vlog_syslog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    if (!fmt || !callbacks_on()) {
        return;
    }
    GlobalLock lock;
    if (state.append_fn) {
        call_slot(state.append_fn, entry_level, msg_level, fmt, args);
    }
}

// ---------------------------------------------------------------- files

status_t log_open(const char *fname, boolean append, boolean header) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.logfile) {
        return ERR_DATA_EXISTS;
    }
    return log_open_internal(fname, append, header, true);
}

status_t log_open_internal(const char *fname, boolean append, boolean header, boolean keep_name) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.logfile) {
        // Opening over an open file would lose its stream.
        return ERR_DATA_EXISTS;
    }
    if (keep_name) {
        free_name(&state.logfile_name);
        state.logfile_name = copy_name(fname);
        if (!state.logfile_name) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    FILE *fp = nullptr;
    if (open_file(fname, append ? "a" : "w", &fp) != NO_ERR) {
        if (keep_name) {
            free_name(&state.logfile_name);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    state.logfile = fp;
    state.log_header = header;
    if (keep_name) {
        state.saved_log_header = header;
    }
    if (header) {
        write_header(fp, "\n*** log open at %s ***\n", false);
    }
    log_info("\nLog file: '%s'", fname);
    return NO_ERR;
}

void log_close(void) {
    if (!state.logfile) {
        return;
    }
    if (state.log_header) {
        write_header(state.logfile, "\n*** log close at %s ***\n", false);
    }
    close_file(&state.logfile);
}

boolean log_is_open(void) {
    return state.logfile != nullptr;
}

FILE *log_get_outfile(void) {
    if (state.capfile) {
        return state.capfile;
    }
    return state.logfile;
}

status_t log_audit_open(const char *fname, boolean append, boolean header) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.auditfile) {
        return ERR_DATA_EXISTS;
    }
    return log_audit_open_internal(fname, append, header, true);
}

status_t log_audit_open_internal(const char *fname, boolean append, boolean header, boolean keep_name) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.auditfile) {
        return ERR_DATA_EXISTS;
    }
    if (keep_name) {
        free_name(&state.auditfile_name);
        state.auditfile_name = copy_name(fname);
        if (!state.auditfile_name) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    FILE *fp = nullptr;
    if (open_file(fname, append ? "a" : "w", &fp) != NO_ERR) {
        if (keep_name) {
            free_name(&state.auditfile_name);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    state.auditfile = fp;
    state.audit_header = header;
    if (keep_name) {
        state.saved_audit_header = header;
    }
    if (header) {
        write_header(fp, "\n*** audit log open at %s ***\n", state.audit_localtime);
    }
    log_info("\nAudit file: '%s'", fname);
    return NO_ERR;
}

void log_audit_close(void) {
    if (!state.auditfile) {
        return;
    }
    if (state.audit_header) {
        write_header(state.auditfile, "\n*** audit log close at %s ***\n", state.audit_localtime);
    }
    close_file(&state.auditfile);
}

boolean log_audit_is_open(void) {
    return state.auditfile != nullptr;
}

void log_audit_write(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_audit(fmt, args);
    va_end(args);
}

void log_audit_write_level(log_debug_t /*level*/, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_audit(fmt, args);
    va_end(args);
}

void log_audit_indent(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_audit_write("\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_audit_write(" ");
    }
}

void log_audit_indent_level(log_debug_t /*level*/, int32_t indentcnt) {
    log_audit_indent(indentcnt);
}

status_t log_alt_open(const char *fname) {
    return log_alt_open_mirror(fname, false, false);
}

status_t log_alt_open_force(const char *fname, boolean force) {
    return log_alt_open_mirror(fname, force, false);
}

status_t log_alt_open_mirror(const char *fname, boolean force, boolean mirror) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.altfile && !force) {
        return ERR_DATA_EXISTS;
    }
    FILE *fp = nullptr;
    if (open_file(fname, "w", &fp) != NO_ERR) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    // A forced open replaces the old file; close it so that its stream is not lost.
    close_file(&state.altfile);
    state.altfile = fp;
    state.alt_mirror = mirror;
    return NO_ERR;
}

void log_alt_close(void) {
    close_file(&state.altfile);
    state.alt_mirror = false;
}

boolean log_alt_is_open(void) {
    return state.altfile != nullptr;
}

void log_alt_write(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_alt(fmt, args);
    va_end(args);
}

void log_alt_write_level(log_debug_t /*level*/, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_alt(fmt, args);
    va_end(args);
}

void log_alt_indent(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    log_alt_write("\n");
    for (int32_t i = 0; i < indentcnt; ++i) {
        log_alt_write(" ");
    }
}

void log_alt_indent_level(log_debug_t /*level*/, int32_t indentcnt) {
    log_alt_indent(indentcnt);
}

status_t log_capture_open(const char *fname) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (state.capfile) {
        return ERR_DATA_EXISTS;
    }
    return open_file(fname, "w", &state.capfile);
}

void log_capture_close(void) {
    close_file(&state.capfile);
}

void log_trigger_rotate(void) {
    if ((!state.logfile && !state.auditfile) || state.rotate_pending) {
        return;
    }
    GlobalLock lock;
    state.rotate_pending = true;
}

boolean log_rotate_pending(void) {
    return state.rotate_pending;
}

void log_flush(void) {
    GlobalLock lock;
    if (state.flush_fn) {
        state.flush_fn();
    }
    // The default flush slot already did this.
    if ((state.logfile || state.mirroring) && state.flush_fn != log_flush_files) {
        log_flush_files();
    }
}

void log_flush_files(void) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (FILE *fp : {state.capfile, state.logfile, state.altfile, state.auditfile}) {
        if (fp) {
            std::fflush(fp);
        }
    }
}

// ---------------------------------------------------------------- settings

void log_set_mirroring(void) {
    state.mirroring = true;
}
boolean log_get_mirroring(void) {
    return state.mirroring;
}
void log_set_audit_localtime(void) {
    state.audit_localtime = true;
}
void log_set_custom_header(void) {}
void log_set_localtime_header(void) {}
void log_set_stderr(void) {}
void log_set_suppress_ctrl(void) {}

void log_clear_syslog(void) {
    state.syslog_on = false;
    clear_slots();
}

void log_restore_callbacks(void) {
    state.syslog_on = false;
    install_default_callbacks();
}

void log_set_vendor(void) {
    // The two callback outputs share the slots; vendor output replaces syslog output.
    state.syslog_on = false;
    state.vendor_on = true;
    install_default_callbacks();
}

boolean log_get_vendor(void) {
    return state.vendor_on;
}
boolean log_get_syslog(void) {
    return state.syslog_on;
}

void log_set_backtrace(uint32_t /*frames*/) {
    state.backtrace_on = true;
}
void log_set_backtrace_detail(void) {
    state.backtrace_detail = true;
}
boolean log_get_backtrace_detail(void) {
    return state.backtrace_detail;
}
void log_set_backtrace_stream_logfile(void) {
    state.bt_logfile = true;
}
void log_set_backtrace_stream_stderr(void) {
    state.bt_stderr = true;
}
void log_set_backtrace_stream_stdout(void) {
    state.bt_stdout = true;
}
void log_set_backtrace_stream_syslog(void) {
    state.bt_syslog = true;
}
void log_set_backtrace_stream_vendor(void) {
    state.bt_vendor = true;
}
boolean log_get_backtrace_stream_syslog(void) {
    return state.bt_syslog;
}
boolean log_get_backtrace_stream_vendor(void) {
    return state.bt_vendor;
}
void log_set_backtrace_level_mask(uint32_t mask) {
    state.backtrace_mask = mask;
}
uint32_t log_get_backtrace_level_mask(void) {
    return state.backtrace_mask;
}

void log_add_backtrace_level(log_debug_t level) {
    state.backtrace_mask |= log_cvt_debug_level2bit(level);
}

void log_clear_backtrace_level(log_debug_t level) {
    state.backtrace_mask &= ~log_cvt_debug_level2bit(level);
}

boolean log_test_backtrace_level(log_debug_t level) {
    const uint32_t bit = log_cvt_debug_level2bit(level);
    return bit != 0 && (state.backtrace_mask & bit) != 0;
}

boolean log_backtrace_wanted(log_debug_t level, boolean stream_flag) {
    if (!state.backtrace_on) {
        return false;
    }
    if (state.backtrace_mask != 0 && !log_test_backtrace_level(level)) {
        return false;
    }
    const bool any_stream =
        state.bt_logfile || state.bt_stderr || state.bt_stdout || state.bt_syslog || state.bt_vendor;
    return any_stream ? stream_flag : true;
}

void log_set_highres_datetime(boolean on) {
    state.highres = on;
}
boolean log_get_highres_datetime(void) {
    return state.highres;
}

void log_set_app(log_debug_app_t app) {
    state.app =
        (app >= LOG_DEBUG_APP_RAVAV_EVU && app <= LOG_DEBUG_APP_HALDEN_PRO) ? app : LOG_DEBUG_APP_NONE;
}

log_debug_app_t log_get_app(void) {
    return state.app;
}

const char *log_debug_get_app_string(log_debug_app_t app) {
    static constexpr const char *names[] = {"?tesk?", "ravav-evu", "forvel-pro", "dravel-pro", "halden-pro"};
    if (app > LOG_DEBUG_APP_HALDEN_PRO) {
        QMX_INTERNAL_ERROR();
        return names[0];
    }
    return names[app];
}

const char *log_get_app_string(void) {
    return log_debug_get_app_string(state.app);
}

void log_set_host_output(log_host_fn_t common_fn, log_host_fn_t append_fn) {
    GlobalLock lock;
    state.host_common = common_fn ? common_fn : log_gui_output;
    state.host_append = append_fn ? append_fn : log_gui_output_append;
}

logfn_common_t log_get_common_callback(void) {
    return state.common_fn;
}
logfn_common_t log_get_append_callback(void) {
    return state.append_fn;
}
logfn_flush_t log_get_flush_callback(void) {
    return state.flush_fn;
}
logfn_connect_t log_get_connect_callback(void) {
    return state.connect_fn;
}
logfn_send_t log_get_send_callback(void) {
    return state.send_fn;
}

boolean log_get_syslog_buf_in_use(void) {
    return state.syslog_buf_in_use;
}
boolean log_get_vendor_buf_in_use(void) {
    return state.vendor_buf_in_use;
}
void log_set_vendor_buf_in_use(boolean in_use) {
    state.vendor_buf_in_use = in_use;
}

// ---------------------------------------------------------------- start-up and clean-up

void log_reset(void) {
    state.syslog_on = false;
    install_default_callbacks();
    state.log_level = LOG_DEBUG_NONE;
    state.syslog_level = LOG_DEBUG_NONE;
    state.pthread_level = LOG_DEBUG_NONE;
    state.debug_level = LOG_DEBUG_NONE;
}

void log_cleanup(boolean phase2, boolean verbose) {
    if (verbose) {
        std::printf(phase2 ? "\n%s: ***** PHASE 2 *****" : "\n%s: ***** PHASE 1 *****", "log_cleanup");
        std::fflush(stdout);
    }
    free_name(&state.logfile_name);
    free_name(&state.auditfile_name);
    if (phase2) {
        state.syslog_on = false;
        state.vendor_on = false;
        install_default_callbacks();
        log_vendor_cleanup();
        state.mirroring = false;
        state.backtrace_on = false;
        state.backtrace_mask = 0;
        state.backtrace_detail = false;
        state.bt_logfile = false;
        state.bt_stderr = false;
        state.bt_stdout = false;
        state.bt_syslog = false;
        state.bt_vendor = false;
        state.log_level = LOG_DEBUG_NONE;
        state.syslog_level = LOG_DEBUG_NONE;
        state.pthread_level = LOG_DEBUG_NONE;
        state.debug_level = LOG_DEBUG_NONE;
        if (verbose) {
            std::printf("\n%s: ***** END PHASE 2 *****", "log_cleanup");
            std::fflush(stdout);
        }
    }
}
