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

log_debug_t log_get_debug_level_enum(const char *str);
uint32_t log_level_name2bit(const char *str);
const char *log_get_debug_level_string(log_debug_t level);
log_debug_t log_get_debug_level_value(uint32_t index);
uint32_t log_cvt_debug_level2bit(log_debug_t level);
logfn_entry_t log_level_function(log_debug_t level);
logfn_entry_t log_level_append_function(log_debug_t level);

// ---------------------------------------------------------------- entries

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

void log_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
// Written under the write class: dispatched with entry level write and the given message level.
void log_write_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_write_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Thread and lock trace: gated by the thread-trace level only.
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

// The text is written as a message of the given level; no stack trace is captured here.
void log_backtrace(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Callback (syslog/vendor) output only.
void log_syslog_at_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_syslog_at_level_append(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);

// Straight to the common output callback at level error: no gate, no lock.
void log_vlog_error(const char *fmt, ...) QMX_PRINTF(1, 2);

// Standard output (or the dispatcher while a capture file is open).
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

void log_vlog_common(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);
void log_vlog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);
void log_vlog_syslog_common(const char *fmt, va_list args);
void log_vlog_syslog_append(log_debug_t entry_level, log_debug_t msg_level, const char *fmt, va_list args);

// ---------------------------------------------------------------- files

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

status_t log_alt_open(const char *fname);
status_t log_alt_open_force(const char *fname, boolean force);
status_t log_alt_open_mirror(const char *fname, boolean force, boolean mirror);
void log_alt_close(void);
boolean log_alt_is_open(void);
void log_alt_write(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_alt_write_level(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_alt_indent(int32_t indentcnt);
void log_alt_indent_level(log_debug_t level, int32_t indentcnt);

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
