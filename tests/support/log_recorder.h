#pragma once
// Recorders for the logging tests: what the host output routine and the vendor send function
// receive, each call formatted into a string.

#include <cstdarg>
#include <string>
#include <vector>

#include "log.h"
#include "log_host.h"

namespace log_recorder {

inline std::string vformat(const char *fmt, va_list args) {
    return log_host_format(fmt, args);
}

// One call of the host routine.
struct HostCall {
    int dispatch_level;
    int level;
    std::string text;
    bool append;
};

// One line handed to a vendor send function.
struct SentLine {
    log_debug_app_t app;
    log_debug_t entry_level;
    std::string text;
};

inline std::vector<HostCall> host_calls;
inline std::vector<SentLine> sent_lines;

inline void record_common(void *, int dispatch_level, int level, const char *fmt, va_list args) {
    host_calls.push_back({dispatch_level, level, vformat(fmt, args), false});
}

inline void record_append(void *, int dispatch_level, int level, const char *fmt, va_list args) {
    host_calls.push_back({dispatch_level, level, vformat(fmt, args), true});
}

inline void record_send(log_debug_app_t app, log_debug_t entry_level, const char *fmt, va_list args) {
    sent_lines.push_back({app, entry_level, vformat(fmt, args)});
}

}  // namespace log_recorder
