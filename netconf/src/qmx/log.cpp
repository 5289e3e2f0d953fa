/*
 * Sends formatted messages to a log file, a mirrored alternative file, a capture file, the host's
 * routine and the syslog or vendor callbacks. An entry first checks its level gate, then hands its
 * arguments to the common or the append dispatcher, which takes the global lock and gives each
 * output its own copy of the argument list. The thresholds, streams and callback slots live in one
 * shared state object, and the effective level is the highest of three thresholds. A rotation is
 * only requested by the trigger; the next new message carries it out by closing the files and
 * reopening them under their kept names. The audit and alternative files also have writers of
 * their own, which do not pass the level gates.
 */
#include "log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "log_vendor.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "tstamp.h"
#include "xml_util.h"

namespace {

// Adapters that put the host's routines into the common and append slots.
void host_common_slot(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args);
// Declared ahead of the state because its initialisers name both adapters, whose bodies in turn
// read the state.
void host_append_slot(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                      va_list args);

// A file whose name is kept for rotation: the log file and the audit log.
struct KeptFile {
    FILE *fp = nullptr;
    // Owned here and kept after the stream is closed, since a rotation finds the file again by it.
    // It is freed by the next open that keeps a name, by such an open that fails, and by
    // log_cleanup.
    char *name = nullptr;
    bool header = false;
    bool saved_header = false;  // the header flag a rotation reopens with
};

// Fixed texts of a kept file.
struct KeptFileText {
    // The open and close lines are formats with one %s for the time stamp; the announce text takes
    // the file name.
    const char *open_line;
    const char *close_line;
    const char *announce;
};

constexpr KeptFileText kLogText{"\n*** log open at %s ***\n", "\n*** log close at %s ***\n",
                                "\nLog file: '%s'"};
constexpr KeptFileText kAuditText{"\n*** audit log open at %s ***\n", "\n*** audit log close at %s ***\n",
                                  "\nAudit file: '%s'"};

struct LogState {
    // Thresholds.
    log_debug_t log_level = LOG_DEBUG_NONE;
    log_debug_t syslog_level = LOG_DEBUG_NONE;
    log_debug_t pthread_level = LOG_DEBUG_NONE;
    // Derived value: the highest of the three thresholds above. Write it only through
    // set_threshold or reset_thresholds, otherwise the gates stop matching the thresholds.
    log_debug_t debug_level = LOG_DEBUG_NONE;

    KeptFile log;
    KeptFile audit;
    bool audit_localtime = false;
    // Blanks of an audit indent, written after the time stamp of the next line (-1: none).
    int32_t audit_indent = -1;

    FILE *altfile = nullptr;
    // Log messages reach the alternative file only while this is set; without it just the log_alt
    // entries write there.
    bool alt_mirror = false;
    FILE *capfile = nullptr;

    bool stdout_on = true;
    // Makes the host's routine get log messages even while a log file or a callback output is in
    // use.
    bool mirroring = false;
    bool syslog_on = false;
    bool vendor_on = false;
    // Set by log_trigger_rotate and cleared by rotate under the lock.
    bool rotate_pending = false;

    // These slots can be null after log_clear_syslog, so each call through one tests it first.
    logfn_common_t common_fn = host_common_slot;
    logfn_common_t append_fn = host_append_slot;
    logfn_flush_t flush_fn = log_flush_files;
    logfn_connect_t connect_fn = nullptr;
    logfn_send_t send_fn = nullptr;

    // Kept beside the slots and not only behind them, because the host must still be reachable
    // while a vendor function holds the slot.
    log_host_fn_t host_common = log_gui_output;
    log_host_fn_t host_append = log_gui_output_append;

    bool backtrace_on = false;
    bool backtrace_detail = false;
    bool bt_logfile = false;
    bool bt_stderr = false;
    bool bt_stdout = false;
    bool bt_syslog = false;
    bool bt_vendor = false;
    // One bit for each level, as log_cvt_debug_level2bit makes them; 0 means no filtering by
    // level.
    uint32_t backtrace_mask = 0;

    bool highres = false;
    log_debug_app_t app = LOG_DEBUG_APP_NONE;

    bool syslog_buf_in_use = false;
    bool vendor_buf_in_use = false;
};

// Constant initialisation makes the state ready before any constructor of a static object runs, so
// logging from such a constructor finds valid slots.
constinit LogState state;

// Runs `call` with `args` started from the variadic arguments that follow `fmt`.
#define QMX_WITH_ARGS(fmt, call) \
    do {                         \
        va_list args;            \
        va_start(args, fmt);     \
        call;                    \
        va_end(args);            \
    } while (0)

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

// The global lock in threaded mode. The lock layer never logs, so taking it here cannot come
// back into the log; a failure is reported on standard error.
void report_lock_failure(const char *func, int line) {
    log_stderr_printf("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, func, line);
}

// One thread can take this lock more than once: rotate holds it while opening a file logs a
// message, and log_backtrace holds it while the dispatcher takes it again. The lock underneath
// must therefore allow nested locking by its owner.
class GlobalLock {
public:
    GlobalLock() {
        if (!qmx_lock_threaded()) {
            return;
        }
        // If locking fails, the message still goes on without the lock. The flag makes the
        // destructor release only a lock that was really taken, even if threaded mode changes in
        // between.
        locked_ = qmx_lock_cs() == 0;
        if (!locked_) {
            report_lock_failure(__func__, __LINE__);
        }
    }
    ~GlobalLock() {
        if (locked_ && qmx_unlock_cs() != 0) {
            report_lock_failure(__func__, __LINE__);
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

// Stores a threshold and recomputes the effective level from the three.
void set_threshold(log_debug_t *threshold, log_debug_t level) {
    level = clamp_level(level);
    if (level == *threshold) {
        return;
    }
    *threshold = level;
    // Recomputed from all three and not just raised, so that lowering one works too. With log at
    // info and syslog at debug2 the effective level is debug2; setting syslog to none brings it
    // back to info.
    state.debug_level = std::max({state.log_level, state.syslog_level, state.pthread_level});
}

void reset_thresholds() {
    state.log_level = LOG_DEBUG_NONE;
    state.syslog_level = LOG_DEBUG_NONE;
    state.pthread_level = LOG_DEBUG_NONE;
    state.debug_level = LOG_DEBUG_NONE;
}

bool callbacks_on() {
    return state.syslog_on || state.vendor_on;
}

// The standard gate G(L). A message at level none is never a message.
bool gate_std(log_debug_t level) {
    // One comparison with the highest threshold drops a message that is too detailed for each of
    // the outputs.
    if (level == LOG_DEBUG_NONE || state.debug_level < level) {
        return false;
    }
    // The thread threshold can raise the effective level on its own, so the first test is not
    // enough. With log at error, thread trace at debug4 and no callbacks, an info message passes
    // above and is stopped here.
    return state.log_level >= level || (callbacks_on() && state.syslog_level >= level);
}

// W: write-level messages pass whenever the log level is not none.
bool gate_write(log_debug_t /*level*/) {
    return state.log_level != LOG_DEBUG_NONE;
}

// T(L): thread and lock trace.
bool gate_thread(log_debug_t level) {
    // The dispatcher does not compare the message with the log level again, so thread trace that
    // passes here reaches the log file even when the log level is lower.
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
    // The choice depends on vendor_on, so callers change that flag before they call this.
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
    // vfprintf uses up the list it is given, and one message can go to several files and
    // callbacks, so each output reads a copy of its own.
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
    // Both callers hold the global lock, so in threaded mode the slots cannot be exchanged through
    // log_set_host_output, and the pieces of two messages do not mix, while the outputs are
    // served.
    const logfn_common_t slot = append ? state.append_fn : state.common_fn;
    const logfn_common_t host_slot = append ? host_append_slot : host_common_slot;
    const log_host_fn_t host = append ? state.host_append : state.host_common;

    bool host_reached = false;
    if (callbacks_on() && slot) {
        call_slot(slot, entry_level, msg_level, fmt, args);
        // With callbacks on, the slot may still hold the host adapter. The host then has the
        // message already and must not get it again below.
        host_reached = slot == host_slot;
    }

    // The capture file records what is logged while it is open; the host still gets the
    // message through the branches below.
    if (state.capfile) {
        write_file(state.capfile, fmt, args);
    }

    bool branch_taken = false;
    if (state.log.fp) {
        write_file(state.log.fp, fmt, args);
        branch_taken = true;
    }
    const bool alt_mirrored = state.altfile && state.alt_mirror;
    if (alt_mirrored) {
        write_file(state.altfile, fmt, args);
        branch_taken = true;
    }
    // The console stands for the host's routine here. It is wanted when mirroring is on, or when
    // there is neither a log file nor a callback output to take the message.
    const bool console_wanted = state.mirroring || (!state.log.fp && !callbacks_on());
    const bool console_free = !alt_mirrored || state.log_level > LOG_DEBUG_DEBUG;
    if (console_wanted && console_free) {
        branch_taken = true;
    }
    // With an open log file the file and the host each get the message once. With vendor output
    // alone, no open file and no mirroring, no branch is taken and the host is not called.
    if (branch_taken && !host_reached && host) {
        call_host(host, entry_level, msg_level, fmt, args);
    }
}

void free_name(char **name) {
    // The pointer is cleared after the free because reopen_kept takes a name that is not null as a
    // file to reopen.
    qmx_mem_free(*name);
    *name = nullptr;
}

// The stream leaves the state before it is closed, so that a close failure reported through the
// log cannot write into it.
void close_file(FILE **fp) {
    FILE *old = *fp;
    *fp = nullptr;
    const status_t res = status_fclose(old);
    if (res != NO_ERR) {
        log_error("\nError: fclose failed (%s)\n", status_text(res));
    }
}

void write_header(FILE *fp, const char *fmt, bool local) {
    char stamp[TSTAMP_MIN_SIZE];
    tstamp_datetime_by_zone(stamp, local);
    std::fprintf(fp, fmt, stamp);
}

// Opening over a file that is still open would lose its stream, so that is refused as well.
status_t open_kept(KeptFile *kf, const KeptFileText &text, bool local, const char *fname, boolean append,
                   boolean header, boolean keep_name) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    if (kf->fp) {
        return ERR_DATA_EXISTS;
    }
    // A rotation reopens with keep_name false and passes the kept name itself as fname; this block
    // would free that string before copying it.
    if (keep_name) {
        free_name(&kf->name);
        kf->name = xml_ch_strndup(fname, static_cast<uint32_t>(std::strlen(fname)));
        if (!kf->name) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    FILE *fp = std::fopen(fname, append ? "a" : "w");
    if (!fp) {
        // A first open that fails leaves no name behind, so a later rotation does not try the
        // file. A failed reopen during a rotation keeps the name.
        if (keep_name) {
            free_name(&kf->name);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    kf->fp = fp;
    kf->header = header;
    // Only an open that keeps the name sets the flag for rotations; the reopen passes that same
    // flag back in.
    if (keep_name) {
        kf->saved_header = header;
    }
    if (header) {
        write_header(fp, text.open_line, local);
    }
    // Logged after the stream is in place, so when the log file itself is opened and the level
    // allows info, the line lands in the new file.
    log_info(text.announce, fname);
    return NO_ERR;
}

void close_kept(KeptFile *kf, const KeptFileText &text, bool local) {
    // A closed file is passed over, so rotate can close both files without asking which of them is
    // open.
    if (!kf->fp) {
        return;
    }
    if (kf->header) {
        write_header(kf->fp, text.close_line, local);
    }
    close_file(&kf->fp);
}

// Reopens a kept name after rotation; false when that failed.
bool reopen_kept(const KeptFile &kf, status_t (*open_fn)(const char *, boolean, boolean, boolean),
                 const char *failure) {
    // No kept name counts as success, as there is nothing to reopen. Append mode keeps the content
    // if the file is still there under its old name.
    if (!kf.name || open_fn(kf.name, true, kf.saved_header, false) == NO_ERR) {
        return true;
    }
    log_error(failure, kf.name);
    return false;
}

void rotate() {
    GlobalLock lock;
    // Tested again under the lock: several threads can see the flag set before one of them gets
    // here, and only the first may close and reopen the files.
    if (!state.rotate_pending) {
        return;
    }
    // Cleared before the files are touched, because closing and reopening log messages of their
    // own, which would otherwise come back here through log_vlog_common.
    state.rotate_pending = false;
    log_close();
    log_audit_close();

    // Both results are taken before they are tested, so a log file that cannot be reopened does
    // not keep the audit log closed.
    const bool log_ok =
        reopen_kept(state.log, log_open_internal, "\nError: cannot open logfile '%s' after rotate");
    const bool audit_ok = reopen_kept(state.audit, log_audit_open_internal,
                                      "\nError: cannot open audit logfile '%s' after rotate");
    if (log_ok && audit_ok && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        if (state.log.name) {
            log_debug("\nlog: rotate completed for logfile '%s'\n", state.log.name);
        }
        if (state.audit.name) {
            log_debug("\nlog: rotate completed for audit logfile '%s'\n", state.audit.name);
        }
    }
}

void write_audit(const char *fmt, va_list args) {
    GlobalLock lock;
    if (!state.audit.fp || !fmt) {
        return;
    }
    // In this mode a write with text is a line of its own. After an indent of 4, "edit" gives a
    // new line, the stamp in brackets, one blank, four more blanks and then "edit". Writing
    // "\nedit" instead drops the waiting blanks.
    if (state.audit_localtime) {
        if (*fmt == '\n') {
            state.audit_indent = -1;  // a new line leaves the indented one empty
        }
        // Only literal new lines at the front are skipped, so the conversions left in fmt still
        // match args.
        while (*fmt == '\n') {
            ++fmt;
        }
        // New lines alone print nothing, since the next text starts a stamped line anyway.
        if (*fmt == 0) {
            return;
        }
        char stamp[TSTAMP_MIN_SIZE];
        tstamp_local_datetime(stamp);
        // The width pads an empty string to the indent. It is raised to 0 first because printf
        // reads a width of -1 as left-justified in one column, which would add a blank.
        std::fprintf(state.audit.fp, "\n[%s] %*s", stamp, std::max(state.audit_indent, 0), "");
        state.audit_indent = -1;
    }
    write_file(state.audit.fp, fmt, args);
    // Flushed on each write so that an audit record does not wait in the stream's buffer.
    std::fflush(state.audit.fp);
}

void write_alt(const char *fmt, va_list args) {
    // The same lock as in the dispatcher, because with mirroring on both of them write to this
    // stream.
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
    // While a capture is open the text goes through the dispatcher, so it is recorded between the
    // log messages in order. It is then not printed directly, but it can also reach the log file
    // and the host.
    if (state.capfile) {
        log_vlog_common(LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, fmt, args);
        return;
    }
    write_file(stdout, fmt, args);
    std::fflush(stdout);
}

// "\n" and count blanks, each piece one call of the entry; nothing for a negative count.
void indent_with(logfn_entry_t entry, int32_t count) {
    if (count < 0) {
        return;
    }
    // A count of 2 makes three calls: the new line and two blanks. Each call passes the entry's
    // own gate and lock, so another thread's message can land between them.
    entry("\n");
    for (int32_t i = 0; i < count; ++i) {
        entry(" ");
    }
}

void indent_with(void (*entry)(log_debug_t, const char *, ...), log_debug_t level, int32_t count) {
    if (count < 0) {
        return;
    }
    entry(level, "\n");
    for (int32_t i = 0; i < count; ++i) {
        entry(level, " ");
    }
}

}  // namespace

// ---------------------------------------------------------------- levels and thresholds

void log_set_log_level(log_debug_t level) {
    set_threshold(&state.log_level, level);
}
void log_set_syslog_level(log_debug_t level) {
    set_threshold(&state.syslog_level, level);
}
void log_set_pthread_level(log_debug_t level) {
    set_threshold(&state.pthread_level, level);
}

log_debug_t log_get_debug_level(void) {
    return state.debug_level;
}
log_debug_t log_get_log_level(void) {
    return state.log_level;
}
log_debug_t log_get_syslog_level(void) {
    // Reads as none while no callback output is on, although the stored threshold remains and
    // still counts in the effective level.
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
    // Null and unknown names alike end as LOG_DEBUG_NONE. The comparison is exact, so "Debug" is
    // an unknown name.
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
    const log_debug_t level = log_get_debug_level_enum(str);
    return level < LOG_DEBUG_WRITE ? 0u : 1u << (level - LOG_DEBUG_WRITE);
}

const char *log_get_debug_level_string(log_debug_t level) {
    // Indexed by the level itself, so the order must follow the enum, and the range test below has
    // to come before the access.
    static constexpr const char *names[] = {"off",  "off",  "write", "dev0",   "error",  "warn",
                                            "info", "dev1", "debug", "debug2", "debug3", "debug4"};
    QMX_RET_IF_MISSING(level > LOG_DEBUG_DEBUG4, "off");
    return names[level];
}

log_debug_t log_get_debug_level_value(uint32_t index) {
    QMX_RET_IF_MISSING(index > LOG_DEBUG_DEBUG4, LOG_DEBUG_NONE);
    return index == 0 ? LOG_DEBUG_OFF : static_cast<log_debug_t>(index);
}

uint32_t log_cvt_debug_level2bit(log_debug_t level) {
    QMX_RET_IF_MISSING(level > LOG_DEBUG_DEBUG4, 0);
    // Write is bit 0 and each following level is one bit higher. In the order of the name table
    // above, dev0 gives 2, error 4, warn 8 and info 16. Levels below write have no bit and give 0.
    return level < LOG_DEBUG_WRITE ? 0u : 1u << (level - LOG_DEBUG_WRITE);
}

logfn_entry_t log_level_function(log_debug_t level) {
    // The developer levels share a neighbour's entry, dev0 that of error and dev1 that of debug,
    // so a message sent through the result is gated and reported at that neighbour's level. Other
    // values give null, which a caller has to test before calling.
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

// A new-message entry and its continuation twin, both behind the gate of the level.
#define QMX_LOG_ENTRY_PAIR(name, gate, level)                                 \
    void name(const char *fmt, ...) {                                         \
        if (gate(level)) {                                                    \
            QMX_WITH_ARGS(fmt, log_vlog_common((level), (level), fmt, args)); \
        }                                                                     \
    }                                                                         \
    void name##_append(const char *fmt, ...) {                                \
        if (gate(level)) {                                                    \
            QMX_WITH_ARGS(fmt, log_vlog_append((level), (level), fmt, args)); \
        }                                                                     \
    }

// Each line defines two functions. The gate runs before the argument list is started, so a dropped
// message costs a few comparisons and is not formatted. Only the gate differs between the
// families; afterwards they share the same dispatchers.
QMX_LOG_ENTRY_PAIR(log_write, gate_write, LOG_DEBUG_WRITE)
QMX_LOG_ENTRY_PAIR(log_dev0, gate_std, LOG_DEBUG_DEV0)
QMX_LOG_ENTRY_PAIR(log_error, gate_std, LOG_DEBUG_ERROR)
QMX_LOG_ENTRY_PAIR(log_warn, gate_std, LOG_DEBUG_WARN)
QMX_LOG_ENTRY_PAIR(log_info, gate_std, LOG_DEBUG_INFO)
QMX_LOG_ENTRY_PAIR(log_dev1, gate_std, LOG_DEBUG_DEV1)
QMX_LOG_ENTRY_PAIR(log_debug, gate_std, LOG_DEBUG_DEBUG)
QMX_LOG_ENTRY_PAIR(log_debug2, gate_std, LOG_DEBUG_DEBUG2)
QMX_LOG_ENTRY_PAIR(log_debug3, gate_std, LOG_DEBUG_DEBUG3)
QMX_LOG_ENTRY_PAIR(log_debug4, gate_std, LOG_DEBUG_DEBUG4)
QMX_LOG_ENTRY_PAIR(log_pthread_dev1, gate_thread, LOG_DEBUG_DEV1)
QMX_LOG_ENTRY_PAIR(log_pthread_debug, gate_thread, LOG_DEBUG_DEBUG)
QMX_LOG_ENTRY_PAIR(log_pthread_debug2, gate_thread, LOG_DEBUG_DEBUG2)
QMX_LOG_ENTRY_PAIR(log_pthread_debug3, gate_thread, LOG_DEBUG_DEBUG3)
QMX_LOG_ENTRY_PAIR(log_pthread_debug4, gate_thread, LOG_DEBUG_DEBUG4)

// The same for a level given by the caller; entry_level is what the outputs see as entry level.
#define QMX_LOG_LEVEL_ENTRY_PAIR(name, entry_level)                               \
    void name(log_debug_t level, const char *fmt, ...) {                          \
        if (gate_std(level)) {                                                    \
            QMX_WITH_ARGS(fmt, log_vlog_common((entry_level), level, fmt, args)); \
        }                                                                         \
    }                                                                             \
    void name##_append(log_debug_t level, const char *fmt, ...) {                 \
        if (gate_std(level)) {                                                    \
            QMX_WITH_ARGS(fmt, log_vlog_append((entry_level), level, fmt, args)); \
        }                                                                         \
    }

QMX_LOG_LEVEL_ENTRY_PAIR(log_at_level, level)
QMX_LOG_LEVEL_ENTRY_PAIR(log_write_at_level, LOG_DEBUG_WRITE)

void log_backtrace(log_debug_t level, const char *fmt, ...) {
    if (!gate_std(level)) {
        return;
    }
    GlobalLock lock;
    QMX_WITH_ARGS(fmt, log_vlog_common(level, level, fmt, args));
}

void log_syslog_at_level(log_debug_t level, const char *fmt, ...) {
    if (gate_syslog(level)) {
        QMX_WITH_ARGS(fmt, log_vlog_syslog_common(fmt, args));
    }
}

void log_syslog_at_level_append(log_debug_t level, const char *fmt, ...) {
    if (gate_syslog(level)) {
        QMX_WITH_ARGS(fmt, log_vlog_syslog_append(level, level, fmt, args));
    }
}

void log_vlog_error(const char *fmt, ...) {
    // Goes straight to the slot without gate, lock or files, so it is passed on even at log level
    // none. With the default slot this means the host's routine.
    if (state.common_fn && fmt) {
        QMX_WITH_ARGS(fmt, call_slot(state.common_fn, LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, fmt, args));
    }
}

void log_stdout(const char *fmt, ...) {
    QMX_WITH_ARGS(fmt, write_stdout(fmt, args));
}

void log_stdout_level(log_debug_t /*level*/, const char *fmt, ...) {
    // The level is not looked at; write_stdout decides by the log level and the stdout switch.
    QMX_WITH_ARGS(fmt, write_stdout(fmt, args));
}

void log_stdout_off(void) {
    state.stdout_on = false;
}
void log_stdout_on(void) {
    state.stdout_on = true;
}

void log_indent(int32_t indentcnt) {
    indent_with(log_write, indentcnt);
}
void log_indent_append(int32_t indentcnt) {
    indent_with(log_write_append, indentcnt);
}
void log_indent_at_level_append(log_debug_t level, int32_t indentcnt) {
    indent_with(log_at_level_append, level, indentcnt);
}
void log_stdout_indent(int32_t indentcnt) {
    indent_with(log_stdout, indentcnt);
}
void log_stdout_level_indent(log_debug_t level, int32_t indentcnt) {
    indent_with(log_stdout_level, level, indentcnt);
}

void log_stderr_printf(const char *fmt, ...) {
    // Uses neither the lock nor the log state, which lets GlobalLock report its own failure
    // through it.
    QMX_VOID_QUIET_IF_MISSING(!fmt);
    QMX_WITH_ARGS(fmt, std::vfprintf(stderr, fmt, args));
    std::fflush(stderr);
}

// ---------------------------------------------------------------- dispatchers

void log_vlog_common(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    QMX_VOID_QUIET_IF_MISSING(!fmt);
    // Files are changed at the start of a new message and not of a continuation, so that this
    // thread's message and its appended parts stay in one file. The flag is read without the lock
    // here; rotate tests it again.
    if (state.rotate_pending) {
        rotate();
    }
    GlobalLock lock;
    dispatch(false, entry_level, msg_level, fmt, args);
}

void log_vlog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args) {
    QMX_VOID_QUIET_IF_MISSING(!fmt);
    GlobalLock lock;
    dispatch(true, entry_level, msg_level, fmt, args);
}

void log_vlog_syslog_common(const char *fmt, va_list args) {
    if (!fmt || !callbacks_on()) {
        return;
    }
    GlobalLock lock;
    // Only the callback slot is served on this path; the log, capture and alternative files are
    // not written.
    if (state.common_fn) {
        // The message's own level is not passed in, so the callback is told the write level. The
        // append twin forwards both levels from its caller.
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
    // Keeps the name, which makes the file take part in rotations.
    return log_open_internal(fname, append, header, true);
}

status_t log_open_internal(const char *fname, boolean append, boolean header, boolean keep_name) {
    // The open and close lines of the log file are stamped with local time off, while those of the
    // audit file follow audit_localtime.
    return open_kept(&state.log, kLogText, false, fname, append, header, keep_name);
}

void log_close(void) {
    close_kept(&state.log, kLogText, false);
}

boolean log_is_open(void) {
    return state.log.fp != nullptr;
}

FILE *log_get_outfile(void) {
    // An open capture wins over the log file, and null means that neither is open. The stream
    // stays owned here: a caller that closed it would leave a dead pointer in the state.
    return state.capfile ? state.capfile : state.log.fp;
}

status_t log_audit_open(const char *fname, boolean append, boolean header) {
    return log_audit_open_internal(fname, append, header, true);
}

status_t log_audit_open_internal(const char *fname, boolean append, boolean header, boolean keep_name) {
    return open_kept(&state.audit, kAuditText, state.audit_localtime, fname, append, header, keep_name);
}

void log_audit_close(void) {
    // Blanks that wait for a line of this file must not turn up in the next one.
    state.audit_indent = -1;
    close_kept(&state.audit, kAuditText, state.audit_localtime);
}

boolean log_audit_is_open(void) {
    return state.audit.fp != nullptr;
}

void log_audit_write(const char *fmt, ...) {
    QMX_WITH_ARGS(fmt, write_audit(fmt, args));
}

void log_audit_write_level(log_debug_t /*level*/, const char *fmt, ...) {
    QMX_WITH_ARGS(fmt, write_audit(fmt, args));
}

// With audit local time every write that is not a bare new line starts a time-stamped line:
// the blanks wait for the text of the next write, so that they go after its time stamp on
// the same line.
void log_audit_indent(int32_t indentcnt) {
    if (indentcnt < 0) {
        return;
    }
    GlobalLock lock;
    if (state.audit_localtime) {
        if (state.audit.fp) {
            // Stored and not added up: a second indent before the next text replaces the first.
            state.audit_indent = indentcnt;
        }
        return;
    }
    // Sent as one string because each audit write is flushed. A count of 3 gives a new line and
    // three blanks in a single write.
    const std::string blanks(static_cast<size_t>(indentcnt), ' ');
    log_audit_write("\n%s", blanks.c_str());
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
    QMX_RET_QUIET_IF_MISSING(!fname, ERR_MISSING_PARAMETER);
    if (state.altfile && !force) {
        return ERR_DATA_EXISTS;
    }
    if (state.altfile) {
        // The new file may be the same one: what the old stream still buffers must not land in
        // it after the truncation.
        std::fflush(state.altfile);
    }
    // The new file is opened while the old one is still in place, so a failure leaves the old file
    // in use.
    FILE *fp = std::fopen(fname, "w");
    if (!fp) {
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
    QMX_WITH_ARGS(fmt, write_alt(fmt, args));
}

void log_alt_write_level(log_debug_t /*level*/, const char *fmt, ...) {
    QMX_WITH_ARGS(fmt, write_alt(fmt, args));
}

void log_alt_indent(int32_t indentcnt) {
    indent_with(log_alt_write, indentcnt);
}

void log_alt_indent_level(log_debug_t /*level*/, int32_t indentcnt) {
    log_alt_indent(indentcnt);
}

status_t log_capture_open(const char *fname) {
    QMX_RET_QUIET_IF_MISSING(!fname, ERR_MISSING_PARAMETER);
    // An open capture is refused and not replaced, so its stream cannot be lost.
    if (state.capfile) {
        return ERR_DATA_EXISTS;
    }
    // A failed open leaves null here, which is the same state as no capture.
    state.capfile = std::fopen(fname, "w");
    return state.capfile ? NO_ERR : ERR_SYS_CANNOT_OPEN_FILE;
}

void log_capture_close(void) {
    close_file(&state.capfile);
}

void log_trigger_rotate(void) {
    // Only a request is recorded, and only when there is a file to reopen. The old files stay in
    // use until a new message passes its gate; writes to the audit log do not carry the rotation
    // out.
    if ((!state.log.fp && !state.audit.fp) || state.rotate_pending) {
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
    // After log_clear_syslog the slot is empty; the step below then flushes the files if a log
    // file is open or mirroring is on.
    if (state.flush_fn) {
        state.flush_fn();
    }
    // The default flush slot already did this.
    if ((state.log.fp || state.mirroring) && state.flush_fn != log_flush_files) {
        log_flush_files();
    }
}

void log_flush_files(void) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (FILE *fp : {state.capfile, state.log.fp, state.altfile, state.audit.fp}) {
        // fflush with a null pointer would flush all open output streams of the process, hence the
        // test.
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
    // Changes the stamps of the open and close lines and makes write_audit begin each line with a
    // time. Set it before the audit file is opened so that the whole file has one form.
    state.audit_localtime = true;
}
// This and the next three are accepted but change nothing in the state.
void log_set_custom_header(void) {}
void log_set_localtime_header(void) {}
void log_set_stderr(void) {}
void log_set_suppress_ctrl(void) {}

void log_clear_syslog(void) {
    state.syslog_on = false;
    // Empties the flush slot as well. The dispatcher then reaches the host directly and not
    // through a slot, and log_restore_callbacks or log_reset fills the slots again.
    clear_slots();
}

void log_restore_callbacks(void) {
    state.syslog_on = false;
    // Puts in the vendor functions if vendor output is still on, and the host adapters otherwise.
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
    // The frame count is not stored; the call only switches backtraces on.
    state.backtrace_on = true;
}
void log_set_backtrace_detail(void) {
    state.backtrace_detail = true;
}
boolean log_get_backtrace_detail(void) {
    return state.backtrace_detail;
}
void log_set_backtrace_stream_logfile(void) {
    // The five stream flags only narrow the choice: with none of them set, log_backtrace_wanted
    // turns no stream away.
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
    // Clearing the last bit leaves 0, which log_backtrace_wanted reads as no level filter, so from
    // then on each level passes again.
    state.backtrace_mask &= ~log_cvt_debug_level2bit(level);
}

boolean log_test_backtrace_level(log_debug_t level) {
    return (state.backtrace_mask & log_cvt_debug_level2bit(level)) != 0;
}

// The caller passes the flag of the stream it is about to write. With mask 0 and no stream chosen,
// the answer is true for each level. With only the error bit set, a warn message gives false. Once
// one stream is chosen, only callers whose own flag is true get true.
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
    // A value outside the known range is stored as none, so the name lookup for the stored value
    // stays inside its table.
    state.app =
        (app >= LOG_DEBUG_APP_RAVAV_EVU && app <= LOG_DEBUG_APP_HALDEN_PRO) ? app : LOG_DEBUG_APP_NONE;
}

log_debug_app_t log_get_app(void) {
    return state.app;
}

const char *log_debug_get_app_string(log_debug_app_t app) {
    static constexpr const char *names[] = {"?tesk?", "ravav-evu", "forvel-pro", "dravel-pro", "halden-pro"};
    // A value past the end gets the first entry as its name.
    QMX_RET_IF_MISSING(app > LOG_DEBUG_APP_HALDEN_PRO, names[0]);
    return names[app];
}

const char *log_get_app_string(void) {
    return log_debug_get_app_string(state.app);
}

void log_set_host_output(log_host_fn_t common_fn, log_host_fn_t append_fn) {
    GlobalLock lock;
    // Null brings back the built-in routine, so passing null twice undoes an earlier call. The
    // lock keeps a message under way from seeing one new routine and one old.
    state.host_common = common_fn ? common_fn : log_gui_output;
    state.host_append = append_fn ? append_fn : log_gui_output_append;
}

void log_get_host_output(log_host_fn_t *common_fn, log_host_fn_t *append_fn) {
    // Read under the lock so that both routines come from the same setting; either pointer may be
    // null if it is not wanted.
    GlobalLock lock;
    if (common_fn) {
        *common_fn = state.host_common;
    }
    if (append_fn) {
        *append_fn = state.host_append;
    }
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
    // Resets the thresholds and syslog output only. Open files, mirroring and vendor output stay
    // as they are, so in vendor mode the vendor functions are installed again.
    state.syslog_on = false;
    install_default_callbacks();
    reset_thresholds();
}

void log_cleanup(boolean phase2, boolean verbose) {
    if (verbose) {
        std::printf(phase2 ? "\n%s: ***** PHASE 2 *****" : "\n%s: ***** PHASE 1 *****", "log_cleanup");
        std::fflush(stdout);
    }
    // The names go in both phases, but the streams stay open, so messages logged during shut-down
    // still reach the files until these are closed.
    free_name(&state.log.name);
    free_name(&state.audit.name);
    if (!phase2) {
        return;
    }
    // Both flags are cleared before the install, so the host adapters fill the slots. Only then is
    // the vendor part cleaned up, so a message logged during that step does not go back into it.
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
    // Done near the end because it shuts the level gates: up to here a step of the clean-up can
    // still log.
    reset_thresholds();
    if (verbose) {
        std::printf("\n%s: ***** END PHASE 2 *****", "log_cleanup");
        std::fflush(stdout);
    }
}
