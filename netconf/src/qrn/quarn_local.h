#pragma once
// The engine's housekeeping commands: help, terminal, sleep, quit, pwd, cd, the log-* commands,
// history, recall, fill, clear and eventlog, and the event log's printer. Each handler takes
// (server_cb, session_cb, rpc, line, len) and reads its parameters from the line after its
// first len bytes; a parameter with a parse error counts as absent. Text a command prints goes
// to standard output in an interactive engine and to the log at write level otherwise. This
// build has no line editor: history and recall only say so. Under the API lock.

#include <cstdint>

#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

status_t do_help(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_terminal(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);
// Sleeps with the API lock let go; 274 when the session went away meanwhile.
status_t do_sleep(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
status_t do_quit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_pwd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len);
status_t do_cd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
               uint32_t len);
status_t do_log_debug(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_log_info(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);
status_t do_log_warn(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);
status_t do_log_error(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_history(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len);
status_t do_recall(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len);
status_t do_fill(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_clear(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
status_t do_eventlog(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);

// Prints the working folder ("Get CWD failure" when it cannot be read).
void pwd(void);

// The "!" shortcut of the line runner, by history index or by a line's beginning: 273.
status_t do_line_recall(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t index);
status_t do_line_recall_string(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *prefix);

// Lists the session's kept notifications from index start, at most max of them (-1: all), at
// the help mode: brief the element name, normal also the event time and sequence-id, full also
// the whole notification.
void print_event_log(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode, uint32_t start,
                     int32_t max);
