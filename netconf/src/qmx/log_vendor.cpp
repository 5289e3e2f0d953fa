/*
 * Joins log messages and their continuation text into one line buffer and hands finished lines to
 * a registered function. log_vendor_common starts a line, sending the one before it first, and
 * log_vendor_append extends it; both end in upd_log_buf, which settles spacing, thread prefix and
 * cutting. A line leaves through log_util_flush_internal, which calls the send callback the log
 * has installed. The buffer, the registered function and the connect and blank flags are shared by
 * the whole file until log_vendor_cleanup resets them. The buffer is made by the first
 * log_vendor_common call, so continuation text before that is dropped.
 */
#include "log_vendor.h"

#include <cstdio>
#include <cstring>

#include "qmx_lock.h"
#include "qmx_mem.h"
#include "thd.h"

namespace {

log_util_buf *vendor_buf = nullptr;
logfn_send_t vendor_fn = nullptr;
// Cleared once the first message has tried to connect, even if no connect callback was set.
bool connect_needed = true;
// Whether the last continuation text was an indentation blank; shared by every line buffer.
bool blank_seen = false;

// Diagnostics go to standard error only: through the log they would come back here.
void report_buf(const char *func, int line, const char *what, const log_util_buf *buf, const char *action) {
    log_stderr_printf(
        "\nERROR [%s@%d]: %s [ptr=%p, id=%4x, start=%p, end=%p, len=%u(0x%x), remaining=%d(0x%x)] wp=%u - "
        "%s\n",
        func, line, what, static_cast<const void *>(buf), buf->idid, static_cast<const void *>(buf->start),
        static_cast<const void *>(buf->end), static_cast<unsigned>(buf->len), static_cast<unsigned>(buf->len),
        buf->remaining, static_cast<unsigned>(buf->remaining),
        buf->wp && buf->start ? static_cast<unsigned>(buf->wp - buf->start) : 0u, action);
}

// The send callback takes a va_list, which only a variadic function can build, so this wrapper
// turns ordinary arguments into one.
void call_send(logfn_send_t fn, log_debug_app_t app, log_debug_t entry_level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fn(app, entry_level, fmt, args);
    va_end(args);
}

void store_line_ids(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level, log_debug_t msg_level) {
    buf->app = app;
    buf->entry_level = entry_level;
    buf->msg_level = msg_level;
}

// Writes the thread prefix of a line in threaded mode; false when it does not fit.
bool write_thread_prefix(log_util_buf *buf) {
    int32_t tid = -1;
    int32_t sid = -1;
    thd_get_ids(&tid, &sid);
    int n = 0;
    // Two zeros give "[---] ", two ids still at -1 give "[...] ", and ids 3 and 7 give "[3.7] ".
    if (tid == 0 && sid == 0) {
        n = std::snprintf(buf->wp, static_cast<size_t>(buf->remaining), "[---] ");
    } else if (tid == -1 && sid == -1) {
        n = std::snprintf(buf->wp, static_cast<size_t>(buf->remaining), "[...] ");
    } else {
        n = std::snprintf(buf->wp, static_cast<size_t>(buf->remaining), "[%d.%d] ", tid, sid);
    }
    // snprintf returns the length it wanted, so a result equal to remaining is already too long:
    // the NUL needs a byte. wp moves only on success, so a failed prefix is simply overwritten.
    if (n < 0 || n >= buf->remaining) {
        return false;
    }
    buf->wp += n;
    buf->remaining -= n;
    return true;
}

void upd_log_buf(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level, log_debug_t msg_level,
                 bool append, const char *fmt, va_list args) {
    // With no line pending this text begins one and gives it its ids and levels. Continuation text
    // that follows a full, already sent line also starts a new line here.
    if (!buf->write_pending) {
        log_util_init_buf(buf);
        store_line_ids(buf, app, entry_level, msg_level);
    }
    if (buf->remaining < 0) {
        report_buf(__func__, __LINE__, "Bad buf (remaining)", buf, "REINIT");
        log_util_init_buf(buf);
        store_line_ids(buf, app, entry_level, msg_level);
    }

    bool separator = false;
    // Leading line breaks become one blank: "\n\nabc" is stored as " abc". Line breaks further
    // into the format are kept.
    while (*fmt == '\n') {
        ++fmt;
        separator = true;
    }

    if (!append) {
        blank_seen = false;
    } else if (std::strcmp(fmt, "%c") == 0) {
        // The character is read from a copy, so that args still starts at it when the text is
        // formatted below.
        va_list peek;
        va_copy(peek, args);
        const int ch = va_arg(peek, int);
        va_end(peek);
        if (ch == ' ') {
            if (blank_seen) {
                return;
            }
            blank_seen = true;
        } else {
            blank_seen = false;
        }
    } else if (*fmt == ' ') {
        // Leading blanks shrink as well. If no line break came before them, three blanks and "abc"
        // give " abc" while blank_seen is false and "abc" while it is true; a single blank is kept
        // either way.
        size_t blanks = 0;
        while (fmt[blanks] == ' ') {
            ++blanks;
        }
        fmt += blanks;
        if (!blank_seen) {
            blank_seen = true;
            separator = true;
        }
        if (blanks == 1) {
            separator = true;
        }
    }
    // Nothing is left to format. Unless a separator is due, the call ends before a line is marked
    // as pending.
    const bool only_separator = *fmt == 0;
    if (only_separator && !separator) {
        return;
    }

    if (qmx_lock_threaded() && buf->fresh) {
        if (!write_thread_prefix(buf)) {
            report_buf(__func__, __LINE__, "SYSLOG BUF STATE ([tid.sid] write fail)", buf, "CONTINUE");
            log_util_init_buf(buf);
            store_line_ids(buf, app, entry_level, msg_level);
        }
    }

    if (buf->write_pending && buf->idid != LOG_UTIL_BUF_ID) {
        report_buf(__func__, __LINE__, "Bad buf VALIDATE (id)", buf, "CONTINUE");
    }

    // A blank needs two bytes with its NUL. With one byte left it is skipped, and any text that
    // follows finds the line full.
    if (separator && buf->remaining > 1) {
        const int n = std::snprintf(buf->wp, static_cast<size_t>(buf->remaining), " ");
        if (n < 0) {
            log_stderr_printf("\nERROR [%s@%d]: snprintf() error - REINIT", __func__, __LINE__);
            log_util_init_buf(buf);
            return;
        }
        buf->wp += n;
        buf->remaining -= n;
    }

    int n = 0;
    if (!only_separator) {
        va_list copy;
        va_copy(copy, args);
        n = std::vsnprintf(buf->wp, static_cast<size_t>(buf->remaining), fmt, copy);
        va_end(copy);
        if (n < 0) {
            log_stderr_printf("\nERROR [%s@%d]: snprintf() error - REINIT", __func__, __LINE__);
            log_util_init_buf(buf);
            return;
        }
    }

    buf->fresh = 0;
    buf->write_pending = 1;
    // Strictly less, because the NUL must fit too. With 1024 bytes free, 1023 characters fit and
    // leave remaining at 1; 1024 characters are cut to 1023 and the line is sent.
    if (n < buf->remaining) {
        buf->wp += n;
        buf->remaining -= n;
    } else {
        // The text was cut to what fitted: the line is full and goes out now; the rest is lost.
        buf->wp += buf->remaining;
        buf->remaining = 0;
        // wp and remaining move together, so using up remaining must bring wp to end. If it does
        // not, the buffer is inconsistent and is reset without being sent.
        if (buf->wp == buf->end) {
            log_util_flush_internal(buf);
        } else {
            report_buf(__func__, __LINE__, "Overflow? Bad buf", buf, "REINIT");
            log_util_init_buf(buf);
        }
    }
    if (buf->remaining < 0) {
        report_buf(__func__, __LINE__, "Bad buf (end)", buf, "REINIT");
        log_util_init_buf(buf);
    }
}

}  // namespace

void log_util_init_buf(log_util_buf *buf) {
    if (!buf) {
        log_stderr_printf("\nERROR [%s@%d]: Null buf ptr - RETURN", __func__, __LINE__);
        return;
    }
    // A valid fresh buffer is already empty, so repeated calls change nothing.
    if (buf->fresh && buf->idid == LOG_UTIL_BUF_ID) {
        return;
    }
    if (buf->idid != LOG_UTIL_BUF_ID && !buf->first_init) {
        log_stderr_printf("\nERROR [%s@%d]: Bad buf internal ID - REINIT", __func__, __LINE__);
    }
    // An unsent line is about to be lost, so it is reported and printed first. The NUL in the last
    // byte keeps strlen and the print inside the text area.
    if (buf->write_pending) {
        report_buf(__func__, __LINE__, "SYSLOG BUF STATE (write_pending)", buf, "CONTINUE");
        buf->buf[LOG_UTIL_BUF_LEN - 1] = 0;
        std::printf("\n%s: id=%x, strlen=%u, buf->ptr=%p, buf->remaining=%d, buf='%s'", __func__, buf->idid,
                    static_cast<unsigned>(std::strlen(buf->buf)), static_cast<void *>(buf), buf->remaining,
                    buf->buf);
        std::fflush(stdout);
    }
    buf->idid = LOG_UTIL_BUF_ID;
    buf->start = buf->buf;
    buf->end = buf->buf + LOG_UTIL_BUF_LEN;
    buf->wp = buf->start;
    buf->buf[0] = 0;
    buf->guard[0] = 0;
    buf->guard[1] = 'X';
    buf->app = LOG_DEBUG_APP_NONE;
    buf->entry_level = LOG_DEBUG_NONE;
    buf->msg_level = LOG_DEBUG_NONE;
    buf->len = LOG_UTIL_BUF_LEN;
    buf->remaining = LOG_UTIL_BUF_LEN;
    buf->fresh = 1;
    buf->first_init = 0;
    buf->write_pending = 0;
}

void log_util_flush_internal(log_util_buf *buf) {
    QMX_VOID_QUIET_IF_MISSING(!buf);
    if (buf->write_pending) {
        const logfn_send_t send = log_get_send_callback();
        if (send) {
            // The line travels as an argument of "%s", not as the format, so percent signs in it
            // are not interpreted again.
            call_send(send, buf->app, buf->entry_level, "%s", buf->buf);
        } else {
            log_stderr_printf("\nERROR [%s@%d]: logfn_send is NULL - CONTINUE", __func__, __LINE__);
        }
        // Sent or dropped: the line is gone either way.
        buf->write_pending = 0;
    }
    // write_pending is clear by now, so this reset does not report the line as lost.
    log_util_init_buf(buf);
}

void log_util_logbuf_common(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level,
                            log_debug_t msg_level, const char *fmt, va_list args) {
    if (!buf || !fmt) {
        return;
    }
    if (buf->write_pending) {
        log_util_flush_internal(buf);
    }
    if (connect_needed) {
        const logfn_connect_t connect = log_get_connect_callback();
        if (connect) {
            connect();
        } else {
            log_stderr_printf("\nERROR [%s@%d]: logfn_connect is NULL - CONTINUE", __func__, __LINE__);
        }
        connect_needed = false;
    }
    upd_log_buf(buf, app, entry_level, msg_level, false, fmt, args);
}

// Unlike log_util_logbuf_common this neither sends the pending line nor connects.
void log_util_append(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level, log_debug_t msg_level,
                     const char *fmt, va_list args) {
    if (!buf || !fmt) {
        return;
    }
    upd_log_buf(buf, app, entry_level, msg_level, true, fmt, args);
}

void log_vendor_common(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                       va_list args) {
    if (!vendor_buf) {
        vendor_buf = static_cast<log_util_buf *>(qmx_mem_zalloc(sizeof(log_util_buf)));
        if (!vendor_buf) {
            log_stderr_printf("\nERROR [%s@%d]: Vendor output buffer malloc failure - TBD", __func__,
                              __LINE__);
            return;
        }
        log_set_vendor_buf_in_use(true);
        vendor_buf->first_init = 1;
        log_util_init_buf(vendor_buf);
    }
    // Higher values mean more detail. A message above the configured level is dropped here, before
    // it could push out the pending line.
    if (log_get_syslog_level_value() < msg_level) {
        return;
    }
    log_util_logbuf_common(vendor_buf, log_get_app(), entry_level, msg_level, fmt, args);
    if (nobacktrace || (entry_level == LOG_DEBUG_WRITE && msg_level == LOG_DEBUG_WRITE)) {
        return;
    }
    // A backtrace would be added here; this platform has no generator, so the line stays as it is.
    (void)log_backtrace_wanted(msg_level, log_get_backtrace_stream_vendor());
}

void log_vendor_append(boolean /*nobacktrace*/, log_debug_t entry_level, log_debug_t msg_level,
                       const char *fmt, va_list args) {
    if (!vendor_buf || log_get_syslog_level_value() < msg_level) {
        return;
    }
    log_util_append(vendor_buf, log_get_app(), entry_level, msg_level, fmt, args);
}

void log_vendor_flush(void) {
    if (vendor_buf) {
        log_util_flush_internal(vendor_buf);
    }
}

void log_vendor_connect(void) {}

void log_vendor_send(log_debug_app_t app, log_debug_t entry_level, const char *fmt, va_list args) {
    if (!vendor_fn) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    vendor_fn(app, entry_level, fmt, copy);
    va_end(copy);
}

void log_vendor_register(logfn_send_t fn) {
    QMX_VOID_QUIET_IF_MISSING(!fn);
    log_set_vendor();
    // Registering the same function again ends here, but vendor output has been switched on by
    // then.
    if (fn == vendor_fn) {
        return;
    }
    if (vendor_fn) {
        log_warn("\nReplacing vendor log callback registration (%p)", reinterpret_cast<void *>(vendor_fn));
    }
    vendor_fn = fn;
    log_info("\nRegister '%s' logging callback API (@%p)", "vendor", reinterpret_cast<void *>(fn));
}

// A line still in the buffer is discarded, so log_vendor_flush has to come first if it is to be
// delivered.
void log_vendor_cleanup(void) {
    qmx_mem_free(vendor_buf);
    vendor_buf = nullptr;
    vendor_fn = nullptr;
    connect_needed = true;
    blank_seen = false;
    log_set_vendor_buf_in_use(false);
}
