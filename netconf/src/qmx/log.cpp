#include "log.h"

#include <cstdio>

namespace {
log_debug_t log_level = LOG_DEBUG_NONE;

void emit(const char *fmt, va_list args) {
    std::vfprintf(stderr, fmt, args);
}
}  // namespace

log_debug_t log_get_debug_level(void) { return log_level; }
log_debug_t log_get_log_level(void) { return log_level; }
void log_set_log_level(log_debug_t level) { log_level = level > LOG_DEBUG_DEBUG4 ? LOG_DEBUG_DEBUG4 : level; }

void log_write(const char *fmt, ...) {
    if (log_level == LOG_DEBUG_NONE) return;
    va_list args;
    va_start(args, fmt);
    emit(fmt, args);
    va_end(args);
}

void log_error(const char *fmt, ...) {
    if (log_level < LOG_DEBUG_ERROR) return;
    va_list args;
    va_start(args, fmt);
    emit(fmt, args);
    va_end(args);
}

void log_error_append(const char *fmt, ...) {
    if (log_level < LOG_DEBUG_ERROR) return;
    va_list args;
    va_start(args, fmt);
    emit(fmt, args);
    va_end(args);
}

void log_set_backtrace_detail(void) {}

void log_backtrace(log_debug_t level, const char *fmt, ...) {
    if (log_level < level) return;
    va_list args;
    va_start(args, fmt);
    emit(fmt, args);
    va_end(args);
}

void log_flush(void) { std::fflush(stderr); }
