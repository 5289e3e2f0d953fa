/*
 * Counts the lines of a session's command output and writes a prompt when the page is full, with
 * all state in the session's more_cb. quarn_more_start arms the pager, quarn_more_output_line then
 * takes the output line by line, and quarn_more_finish blanks a leftover prompt and resets the
 * state.
 */
#include "quarn_more.h"

#include <cstring>

#include "log.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"

namespace {

// The prompt's visible part is 3 spaces plus 8 characters, 11 columns; its twelfth is a space and
// needs no covering.
constexpr size_t PROMPT_WIDTH = 11;

// A missing context counts as off, so callers may use server_cb once this returns false.
bool paging_off(const server_cb_t *server_cb) {
    return get_quarn_vars()->batch_mode || !server_cb || server_cb->term_length == 0;
}

}  // namespace

void set_term_length(server_cb_t *server_cb, session_cb_t *session_cb, uint16_t length) {
    if (!server_cb) {
        return;
    }
    server_cb->term_length = length;
    if (session_cb) {
        session_cb->more_cb.page_length = length;
    }
}

void quarn_more_init(more_cb_t *more_cb) {
    if (more_cb) {
        *more_cb = more_cb_t{};
    }
}

void quarn_more_clean(more_cb_t *more_cb) {
    quarn_more_init(more_cb);
}

void quarn_more_start(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (!session_cb || paging_off(server_cb)) {
        return;
    }
    more_cb_t &more = session_cb->more_cb;
    more.page_length = server_cb->term_length;
    more.line_count = 0;
    more.active = TRUE;
}

status_t quarn_more_output_line(session_cb_t *session_cb, const char *line, size_t len) {
    if (!session_cb || !session_cb->more_cb.active || session_cb->more_cb.page_length == 0) {
        return INFO_OPERATION_SKIPPED;
    }
    more_cb_t &more = session_cb->more_cb;
    if (more.prompt_shown) {
        // The prompt is 12 characters: a shorter line is padded so that none of it stays.
        if (len > PROMPT_WIDTH) {
            log_write("\r%.*s", static_cast<int>(len), line);
        } else if (len > 0) {
            char padded[PROMPT_WIDTH + 2];
            std::memset(padded, ' ', PROMPT_WIDTH);
            // The last byte is taken to be the newline and left out: "abc" plus newline, len 4,
            // becomes "abc", 8 spaces and the newline at index 11.
            std::memcpy(padded, line, len - 1);
            padded[PROMPT_WIDTH] = '\n';
            padded[PROMPT_WIDTH + 1] = 0;
            log_write("\r%s", padded);
        }
        more.prompt_shown = FALSE;
    } else {
        log_write("%.*s", static_cast<int>(len), line);
    }
    // Stops at 65535, since wrapping to 0 would look like a fresh page.
    if (more.line_count < UINT16_MAX) {
        ++more.line_count;
    }
    if (more.line_count + 1u >= more.page_length) {
        log_write("%s", QRN_MORE_PROMPT);
        more.prompt_shown = TRUE;
    }
    return NO_ERR;
}

void quarn_more_finish(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (!session_cb || paging_off(server_cb)) {
        return;
    }
    if (session_cb->more_cb.prompt_shown) {
        log_write("\r%12s", "");
    }
    quarn_more_clean(&session_cb->more_cb);
}
