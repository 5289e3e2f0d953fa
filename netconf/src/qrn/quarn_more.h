#pragma once
// The pager of a session's command output: a "--More--" prompt once a terminal page is full.
// No key is read; the prompt only marks where a page ended, and the next line overwrites it.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct more_cb_t;

// The prompt and what blanks it: 12 characters, overwritten by the next line.
inline constexpr const char *QRN_MORE_PROMPT = "\r   --More-- ";

// The terminal length of the context and the page length of the session (when given).
void set_term_length(server_cb_t *server_cb, session_cb_t *session_cb, uint16_t length);
void quarn_more_init(more_cb_t *more_cb);
void quarn_more_clean(more_cb_t *more_cb);
// Unless batch mode is on or the term length is 0: the page length becomes the term length.
void quarn_more_start(server_cb_t *server_cb, session_cb_t *session_cb);
// One line as read (its line end included); 2001 when no pager is active.
status_t quarn_more_output_line(session_cb_t *session_cb, const char *line, size_t len);
// A prompt still shown is blanked; the pager stops.
void quarn_more_finish(server_cb_t *server_cb, session_cb_t *session_cb);
