#pragma once
// Completion of a partly typed command line for the desktop console, and the listing of a
// server's commands that shares its walk over command names. A run looks at the word under the
// cursor: a command name, alias or configure-mode keyword; a variable of an assignment; a pipe
// keyword; a parameter of the command, its value or an absolute data path; the datastores and
// top-level nodes of show's data form. Candidates keep the order they are found in: the console
// sorts and merges them. Under the API lock, with the console's session made the context's
// current one for the call; runs on one context must not overlap.

#include <cstdint>

#include "status.h"

struct completion_list_t;
struct completion_state_t;
struct server_cb_t;
struct session_cb_t;

// The candidates for the word at cursor (a byte offset into line); the caller frees the list
// with completion_list_free. A cursor outside the line, a backslash at the cursor or a context
// without a current session give an empty list; none when the run fails (memory, a name that
// several commands share, parameters typed before the word that do not parse) and for a line
// of 2048 bytes or more whose cursor follows a '*'.
completion_list_t *quarn_tab_complete(server_cb_t *server_cb, const char *line, int32_t cursor);

// The show command's server-commands report: the rpcs of the session's modules and of the
// mgrload modules that are no engine commands, by name, each with a short description. 273,
// nothing printed, when the current session is not connected; 274 when memory ran out while
// collecting (what was collected is printed).
status_t show_server_commands(server_cb_t *server_cb);
// Prints the help object list of the completion state in two columns (help-width wide, 79 when
// it is 0): the names with their '*' marker, and a description column only when the longest
// name leaves room for one. Nothing for an empty list.
void show_help_lines(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate);
