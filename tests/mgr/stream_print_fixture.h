#pragma once
// The plain print of a value into a string, for the tests that set a streamed print against the
// print of the finished tree: the output callbacks write to sink_text while it is set.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "val_dump.h"

namespace stream_print_fixture {

// Where the output callbacks write.
inline thread_local std::string *sink_text = nullptr;

inline void append_v(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0 || !sink_text) {
        return;
    }
    const size_t at = sink_text->size();
    sink_text->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(sink_text->data() + at, static_cast<size_t>(n) + 1, format, args);
    sink_text->resize(at + static_cast<size_t>(n));
}

inline void print_cb(log_debug_t, const char *format, ...) {
    va_list args;
    va_start(args, format);
    append_v(format, args);
    va_end(args);
}

inline void error_cb(const char *format, ...) {
    va_list args;
    va_start(args, format);
    append_v(format, args);
    va_end(args);
}

inline void indent_cb(log_debug_t, int32_t count) {
    if (sink_text && count >= 0) {
        *sink_text += '\n';
        sink_text->append(static_cast<size_t>(count), ' ');
    }
}

inline const val_dump_output_t OUT{print_cb, error_cb, indent_cb, FALSE, nullptr};

// A file that writes into sink_text as the print does, unbuffered so that the two keep their
// order: a session's printer has one, and numbers go through it.
class SinkFile {
public:
    SinkFile() {
        static constexpr cookie_io_functions_t kWrite{nullptr, write, nullptr, nullptr};
        fp_ = fopencookie(nullptr, "w", kWrite);
        if (fp_) {
            std::setvbuf(fp_, nullptr, _IONBF, 0);
        }
    }
    ~SinkFile() {
        if (fp_) {
            std::fclose(fp_);
        }
    }
    SinkFile(const SinkFile &) = delete;
    SinkFile &operator=(const SinkFile &) = delete;

    FILE *fp() const { return fp_; }

private:
    static ssize_t write(void *, const char *buffer, size_t size) {
        if (sink_text) {
            sink_text->append(buffer, size);
        }
        return static_cast<ssize_t>(size);
    }
    FILE *fp_ = nullptr;
};

inline std::string whole_print(val_value_t *val, const val_dump_output_t *out = &OUT) {
    std::string text;
    sink_text = &text;
    dump_value(val, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, FALSE, FALSE, FALSE, FALSE, TRUE,
               LOG_DEBUG_INFO, out, FALSE);
    sink_text = nullptr;
    return text;
}

}  // namespace stream_print_fixture
