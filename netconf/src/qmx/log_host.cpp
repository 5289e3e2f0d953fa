/*
 * Formats a message into a string and writes it to standard error under one process-wide lock,
 * with continuation text taking the same path, and sorts numeric levels into four severities.
 */
#include "log_host.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex &host_mutex() {
    // Function-local so that messages logged from static constructors find it built.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string log_host_format(const char *format, va_list args) {
    if (!format) {
        return {};
    }
    // A va_list can be walked once, so measuring and filling each work on a copy and args stays
    // usable for the caller.
    va_list measure;
    va_copy(measure, args);
    const int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len <= 0) {
        return {};
    }
    // The extra byte holds the NUL that vsnprintf writes: a 5-character text needs 6 bytes and is
    // then cut back to 5.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    va_list fill;
    va_copy(fill, args);
    std::vsnprintf(text.data(), text.size(), format, fill);
    va_end(fill);
    text.resize(static_cast<size_t>(len));
    return text;
}

log_host_severity_t log_host_severity(int level) {
    if (level <= 4) {
        return LOG_HOST_CRITICAL;
    }
    if (level == 5) {
        return LOG_HOST_WARNING;
    }
    if (level <= 7) {
        return LOG_HOST_INFO;
    }
    return LOG_HOST_DEBUG;
}

void log_gui_output(void * /*context*/, int /*dispatch_level*/, int /*level*/, const char *format,
                    va_list args) {
    std::lock_guard<std::mutex> lock(host_mutex());
    const std::string text = log_host_format(format, args);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void log_gui_output_append(void *context, int dispatch_level, int level, const char *format, va_list args) {
    log_gui_output(context, dispatch_level, level, format, args);
}
