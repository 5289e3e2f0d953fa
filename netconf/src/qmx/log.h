#pragma once
// Leveled logging of the core library: the entries of every level with their continuation twins,
// the gate that decides whether a message is written, and the outputs it is written to (log file,
// alternate file, audit log, capture file, the host's output routine and the callback outputs).
//
// A message begins with "\n" and has no trailing newline; text that continues the current line is
// written with an append entry and does not begin with "\n".

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "log_host.h"
#include "procdefs.h"
#include "status.h"

// Log levels; a higher number means more output.
enum log_debug_t : uint32_t {
    LOG_DEBUG_NONE = 0,
    LOG_DEBUG_OFF = 1,
    LOG_DEBUG_WRITE = 2,
    LOG_DEBUG_DEV0 = 3,
    LOG_DEBUG_ERROR = 4,
    LOG_DEBUG_WARN = 5,
    LOG_DEBUG_INFO = 6,
    LOG_DEBUG_DEV1 = 7,
    LOG_DEBUG_DEBUG = 8,
    LOG_DEBUG_DEBUG2 = 9,
    LOG_DEBUG_DEBUG3 = 10,
    LOG_DEBUG_DEBUG4 = 11,
};

// Bits of a level mask (log_cvt_debug_level2bit): write is bit 0, debug4 bit 9.
constexpr uint32_t LOG_DEBUG_BIT_WRITE = 1u;
constexpr uint32_t LOG_DEBUG_BIT_DEBUG4 = 512u;

// Which application logs; handed to the vendor send function with every line.
using log_debug_app_t = uint32_t;
constexpr log_debug_app_t LOG_DEBUG_APP_NONE = 0;       // "?tesk?"
constexpr log_debug_app_t LOG_DEBUG_APP_RAVAV_EVU = 1;  // the client engine
constexpr log_debug_app_t LOG_DEBUG_APP_FORVEL_PRO = 2;
constexpr log_debug_app_t LOG_DEBUG_APP_DRAVEL_PRO = 3;
constexpr log_debug_app_t LOG_DEBUG_APP_HALDEN_PRO = 4;

#define QMX_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

// Output callback slots. Each callback gets an argument list of its own.
using logfn_common_t = void (*)(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level,
                                const char *fmt, va_list args);
using logfn_flush_t = void (*)(void);
using logfn_connect_t = void (*)(void);
using logfn_send_t = void (*)(log_debug_app_t app, log_debug_t entry_level, const char *fmt, va_list args);

// printf-style entry functions, as returned by log_level_function.
using logfn_entry_t = void (*)(const char *fmt, ...);

// ---------------------------------------------------------------- levels and thresholds
// The three thresholds: a level above debug4 is stored as debug4, and the debug level is
// then the highest of the three. Setting one never fails and logs nothing.

void log_set_log_level(log_debug_t level);
void log_set_syslog_level(log_debug_t level);
void log_set_pthread_level(log_debug_t level);
// The highest of the log, syslog and thread-trace levels.
log_debug_t log_get_debug_level(void);
log_debug_t log_get_log_level(void);
// The syslog level while syslog or vendor output is on, else none.
log_debug_t log_get_syslog_level(void);
log_debug_t log_get_syslog_level_value(void);
log_debug_t log_get_pthread_level(void);

// ---------------------------------------------------------------- converters
// Pure answers from fixed tables: nothing is allocated, and the texts are static.

// A level's name ("off", "write", "dev0", "error", ... "debug4") to the level; none, without
// a report, for a NULL or unknown name.
log_debug_t log_get_debug_level_enum(const char *str);
// The mask bit of the named level; 0 for none, off or an unknown name.
uint32_t log_level_name2bit(const char *str);
// The level's name ("off" for none and off); a level above debug4 is an internal error and
// answers "off".
const char *log_get_debug_level_string(log_debug_t level);
// The level of a table index (0 gives off); an index above debug4 is an internal error and
// answers none.
log_debug_t log_get_debug_level_value(uint32_t index);
// The level's mask bit (0 for none and off); above debug4 an internal error and 0.
uint32_t log_cvt_debug_level2bit(log_debug_t level);
// The fixed entry of the level (and its append twin); NULL for none, off and unknown levels.
logfn_entry_t log_level_function(log_debug_t level);
logfn_entry_t log_level_append_function(log_debug_t level);

// ---------------------------------------------------------------- entries
//
// None of the entries returns anything or fails: a message the gate stops is dropped, an
// output that cannot be written is skipped, and a NULL format writes nothing. They take the
// global lock in threaded mode, and each output gets a va_list copy of its own.
//
// The gate of a level L (the level entries below, log_at_level, log_write_at_level and
// log_backtrace): L is not none, L is not above log_get_debug_level(), and either the log
// level reaches L or the syslog or vendor callbacks are on and the syslog level reaches L.
// log_write and log_write_append pass whenever the log level is not none.
//
// What a passing message reaches (the dispatchers): the syslog or vendor callback when on,
// the capture file when open, the log file when open, the alternate file when it mirrors,
// and the host's output routine (log_set_host_output) once, when the message went to a file
// or to the console: the console is wanted with mirroring on or when neither a log file nor a
// callback is in force, and is left out while the alternate file mirrors unless the log level
// is above debug. The new-message entries (without _append) first carry out a pending
// rotation (log_trigger_rotate).
//
// log_X starts a new message at level X, log_X_append continues the current line at the same
// level; log_dev0 and log_dev1 are the developer levels between write and error, and between
// info and debug.
void log_write(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_write_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_dev0(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_dev0_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_error(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_error_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_warn(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_warn_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_info(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_info_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_dev1(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_dev1_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug2(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug2_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug3(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug3_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug4(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_debug4_append(const char *fmt, ...) QMX_PRINTF(1, 2);

// A level chosen at run time, under the gate of that level; the outputs see it as both the
// entry and the message level. log_level_function gives the matching fixed entry instead
// (dev0 answers log_error, dev1 log_debug, none and unknown levels NULL).
void log_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
// Written under the write class: gated by the given level as log_at_level is (not by the
// write gate), dispatched with entry level write and the given message level.
void log_write_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_write_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Thread and lock trace: besides the debug level, gated by the thread-trace level only (the
// log level does not let them through); then dispatched as the others.
void log_pthread_dev1(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_dev1_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug2(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug2_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug3(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug3_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug4(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_pthread_debug4_append(const char *fmt, ...) QMX_PRINTF(1, 2);

// The text is written as a new message of the given level, under its gate and the global
// lock; no stack trace is captured here.
void log_backtrace(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Callback (syslog/vendor) output only: nothing while neither is on or the syslog level is
// below the level; no file, console or host routine gets the message. A new message is handed
// to the common callback at entry and message level write.
void log_syslog_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_syslog_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Straight to the common output callback at level error: no gate, no lock, no file; nothing
// when no callback is installed. For reports that must not wait on the lock.
void log_vlog_error(const char *fmt, ...) QMX_PRINTF(1, 2);

// Standard output, flushed; nothing while the log level is none or standard output is
// switched off (log_stdout_off). While a capture file is open the text goes through the
// dispatcher as a write-level message instead. The level of log_stdout_level is not looked
// at.
void log_stdout(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_stdout_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_stdout_off(void);
void log_stdout_on(void);

// "\n" and indentcnt blanks; nothing for a negative count.
void log_indent(int32_t indentcnt);
void log_indent_append(int32_t indentcnt);
void log_indent_at_level_append(log_debug_t level, int32_t indentcnt);
void log_stdout_indent(int32_t indentcnt);
void log_stdout_level_indent(log_debug_t level, int32_t indentcnt);

// Diagnostics of the logging itself: straight to standard error, never through the log.
void log_stderr_printf(const char *fmt, ...) QMX_PRINTF(1, 2);

// ---------------------------------------------------------------- dispatchers
// No gate: the caller decided. A NULL format writes nothing. log_vlog_common starts a new
// message (and carries out a pending rotation first), log_vlog_append continues the line;
// both reach the outputs listed above the entries. The syslog pair reaches only the syslog or
// vendor callback, and nothing while neither is on.

void log_vlog_common(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);
void log_vlog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);
void log_vlog_syslog_common(const char *fmt, va_list args);
void log_vlog_syslog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);

// ---------------------------------------------------------------- files

// Opens the log file (appending or truncating, with a time-stamped header line when asked)
// and remembers its name for rotation. NO_ERR; ERR_MISSING_PARAMETER without a name;
// ERR_DATA_EXISTS when one is open already; ERR_SYS_CANNOT_OPEN_FILE; ERR_INT_MALLOC_FAILED.
// The _internal form with keep_name false keeps the remembered name (rotation reopens so).
// The audit file opens the same way; it gets only what log_audit_write and its siblings write,
// with no gate, flushed at once.
status_t log_open(const char *fname, boolean append, boolean header);
status_t log_open_internal(const char *fname, boolean append, boolean header, boolean keep_name);
void log_close(void);
boolean log_is_open(void);
// The capture file when open, else the log file, else NULL.
FILE *log_get_outfile(void);

status_t log_audit_open(const char *fname, boolean append, boolean header);
status_t log_audit_open_internal(const char *fname, boolean append, boolean header, boolean keep_name);
void log_audit_close(void);
boolean log_audit_is_open(void);
void log_audit_write(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_audit_write_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_audit_indent(int32_t indentcnt);
void log_audit_indent_level(log_debug_t level, int32_t indentcnt);

// The alternate file, always truncated: ERR_DATA_EXISTS when one is open unless forced (the
// old one is then closed); with mirror it also receives every passing log message.
status_t log_alt_open(const char *fname);
status_t log_alt_open_force(const char *fname, boolean force);
status_t log_alt_open_mirror(const char *fname, boolean force, boolean mirror);
void log_alt_close(void);
boolean log_alt_is_open(void);
void log_alt_write(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_alt_write_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_alt_indent(int32_t indentcnt);
void log_alt_indent_level(log_debug_t level, int32_t indentcnt);

// The capture file, truncated: records every passing message while open (ERR_DATA_EXISTS
// when one is open already).
status_t log_capture_open(const char *fname);
void log_capture_close(void);

// Deferred rotation: the next new message closes and reopens the log and audit files.
void log_trigger_rotate(void);
boolean log_rotate_pending(void);

void log_flush(void);
void log_flush_files(void);

// ---------------------------------------------------------------- settings

void log_set_mirroring(void);
boolean log_get_mirroring(void);
void log_set_audit_localtime(void);
void log_set_custom_header(void);
void log_set_localtime_header(void);
void log_set_stderr(void);
void log_set_suppress_ctrl(void);
void log_clear_syslog(void);
void log_restore_callbacks(void);
void log_set_vendor(void);
boolean log_get_vendor(void);
boolean log_get_syslog(void);

void log_set_backtrace(uint32_t frames);
void log_set_backtrace_detail(void);
boolean log_get_backtrace_detail(void);
void log_set_backtrace_stream_logfile(void);
void log_set_backtrace_stream_stderr(void);
void log_set_backtrace_stream_stdout(void);
void log_set_backtrace_stream_syslog(void);
void log_set_backtrace_stream_vendor(void);
boolean log_get_backtrace_stream_syslog(void);
boolean log_get_backtrace_stream_vendor(void);
void log_set_backtrace_level_mask(uint32_t mask);
uint32_t log_get_backtrace_level_mask(void);
void log_add_backtrace_level(log_debug_t level);
void log_clear_backtrace_level(log_debug_t level);
boolean log_test_backtrace_level(log_debug_t level);
// Whether a message of the level asks for a backtrace on the stream whose flag is given.
boolean log_backtrace_wanted(log_debug_t level, boolean stream_flag);

void log_set_highres_datetime(boolean on);
boolean log_get_highres_datetime(void);

void log_set_app(log_debug_app_t app);
log_debug_app_t log_get_app(void);
const char *log_debug_get_app_string(log_debug_app_t app);
const char *log_get_app_string(void);

// The host's output routines (defaults: log_gui_output, log_gui_output_append). A NULL argument
// puts the built-in routine back.
void log_set_host_output(log_host_fn_t common_fn, log_host_fn_t append_fn);
// The host's output routines in force, so that a caller may set them back.
void log_get_host_output(log_host_fn_t *common_fn, log_host_fn_t *append_fn);

// Callback slots as currently installed (an empty slot is NULL).
logfn_common_t log_get_common_callback(void);
logfn_common_t log_get_append_callback(void);
logfn_flush_t log_get_flush_callback(void);
logfn_connect_t log_get_connect_callback(void);
logfn_send_t log_get_send_callback(void);

// Line buffers in use; each stands for one allocation that the clean-up leak check expects.
boolean log_get_syslog_buf_in_use(void);
boolean log_get_vendor_buf_in_use(void);
void log_set_vendor_buf_in_use(boolean in_use);

// ---------------------------------------------------------------- start-up and clean-up

void log_reset(void);
void log_cleanup(boolean phase2, boolean verbose);
