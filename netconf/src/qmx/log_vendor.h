#pragma once
// Vendor log output: an embedding application receives the library's log as whole lines through
// one registered send function. A message and its continuation text are joined in a line buffer
// of LOG_UTIL_BUF_LEN bytes, which is handed on when the next message begins, when it is full,
// or when the log is flushed.

#include <cstdarg>
#include <cstdint>

#include "log.h"
#include "procdefs.h"

constexpr uint32_t LOG_UTIL_BUF_ID = 0x42424242u;
constexpr int32_t LOG_UTIL_BUF_LEN = 1024;

// Line buffer of the callback outputs.
struct log_util_buf {
    uint32_t idid;      // LOG_UTIL_BUF_ID while valid
    char *start;        // first byte of the text area
    char *end;          // one past the text area
    char *wp;           // where the next text goes
    int32_t len;        // size of the text area
    int32_t remaining;  // bytes from wp to end
    uint8_t fresh;      // nothing written since the last initialisation
    uint8_t unused;
    uint8_t first_init;     // set by the creator so that the missing id is not reported
    uint8_t write_pending;  // a line has been started and not yet sent
    log_debug_app_t app;    // ids and levels of the line's first message
    log_debug_t entry_level;
    log_debug_t msg_level;
    char buf[LOG_UTIL_BUF_LEN];
    char guard[2];  // NUL and 'X'
};

// Output callbacks installed by log_set_vendor.
void log_vendor_common(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                       va_list args);
void log_vendor_append(boolean nobacktrace, log_debug_t entry_level, log_debug_t msg_level, const char *fmt,
                       va_list args);
void log_vendor_flush(void);
void log_vendor_connect(void);
void log_vendor_send(log_debug_app_t app, log_debug_t entry_level, const char *fmt, va_list args);

// Registers the send function and turns vendor output on; NULL is ignored.
void log_vendor_register(logfn_send_t vendor_fn);
// Frees the line buffer and forgets the registered function.
void log_vendor_cleanup(void);

// Line-buffer operations shared by the callback outputs.
void log_util_init_buf(log_util_buf *buf);
// Sends the pending line through the send slot and empties the buffer.
void log_util_flush_internal(log_util_buf *buf);
// Sends any pending line, then starts a new one with the text.
void log_util_logbuf_common(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level,
                            log_debug_t msg_level, const char *fmt, va_list args);
// Adds continuation text to the current line.
void log_util_append(log_util_buf *buf, log_debug_app_t app, log_debug_t entry_level, log_debug_t msg_level,
                     const char *fmt, va_list args);
