#pragma once
// Leveled logging of the core library. (Minimal start; the full gate and outputs follow.)

#include <cstdarg>
#include <cstdint>

#include "procdefs.h"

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

#define QMX_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

log_debug_t log_get_debug_level(void);
log_debug_t log_get_log_level(void);
void log_set_log_level(log_debug_t level);
void log_write(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_error(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_error_append(const char *fmt, ...) QMX_PRINTF(1, 2);
void log_set_backtrace_detail(void);
void log_backtrace(log_debug_t level, const char *fmt, ...) QMX_PRINTF(2, 3);
void log_flush(void);
