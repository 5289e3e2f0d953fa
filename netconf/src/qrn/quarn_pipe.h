#pragma once
// The command output path: the pipe at the end of a command line (begin, include, exclude,
// redirect, display), the capture of a command's or a reply's output into a private file, and
// its replay through the filters, the redirect file and the pager.

#include <cstddef>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct pipe_cb_t;
struct pipe_filter_t;
struct val_value_t;
struct dlq_hdr_t;

// The longest filter expression, and the largest repeat count one may hold.
inline constexpr size_t QRN_PIPE_MAX_PATTERN = 1024;
inline constexpr unsigned QRN_PIPE_MAX_REPEAT = 1000;

// The engine module's pipe, xml and json objects, once at start-up: 274 without the module,
// 250 when one is missing.
status_t quarn_pipe_init_objects(void);
void quarn_pipe_init(pipe_cb_t *pipe_cb);
void quarn_pipe_clean_session(pipe_cb_t *pipe_cb);
void clean_session_pipe(pipe_cb_t *pipe_cb);

// Locates the unquoted bar of the line; run mode (a session given) ends the line there and
// parses the pipe's parameters into the session's pipe state. Check mode gives the index of the
// first character after the bar, or -1.
status_t parse_pipe_cli(session_cb_t *session_cb, xmlChar *line, int32_t *textpos, boolean run);
status_t quarn_pipe_parse_line(session_cb_t *session_cb, xmlChar *line);
status_t quarn_pipe_check_tab(const xmlChar *line, size_t len, int32_t *pipe_start);
const xmlChar *quarn_pipe_get(const session_cb_t *session_cb);
uint32_t quarn_pipe_get_display_mode(const session_cb_t *session_cb);
boolean quarn_pipe_allowed(const session_cb_t *session_cb, const xmlChar *cmdname);

pipe_filter_t *new_pipe_filter(const val_value_t *value, status_t *res);
void free_pipe_filter(pipe_filter_t *filter);
// Whether the line (without its line end) is kept; add_newline asks for "\n\n" before it.
boolean quarn_pipe_filter_line(session_cb_t *session_cb, const char *line, size_t len, boolean *add_newline);
// One line to the redirect file, unchanged; 2001 without one.
status_t quarn_pipe_redirect_line(session_cb_t *session_cb, const char *line, size_t len);

status_t quarn_pipe_add_tab_objs(dlq_hdr_t *objQ);
status_t quarn_pipe_add_display_tab_objs(dlq_hdr_t *objQ);

// The output bracket of a local command (reply 0) or of a reply (reply 1). On a terminal the
// output is always captured, so that its replay masks a device's control characters; a bracket
// opened inside the session's open capture leaves its text to that capture.
status_t start_session_output(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *cmdname,
                              boolean reply);
status_t finish_session_output(server_cb_t *server_cb, session_cb_t *session_cb, status_t res);
// A capture left open (the session goes): closed, its file removed.
void quarn_capture_abandon(session_cb_t *session_cb);

using quarn_capture_test_fn = boolean (*)(session_cb_t *session_cb, const xmlChar *cmdname, boolean reply);
using quarn_capture_finish_fn = status_t (*)(session_cb_t *session_cb, const char *capture_file,
                                             const char *second_file);
void set_output_capture_callbacks(quarn_capture_test_fn test, quarn_capture_finish_fn finisher);
