#pragma once
// Assignment statements at the start of a command line: "$name = ...", "$$name = ...",
// "@file = ..." and "@$var = ...". A value on the right is stored at once; a command on the
// right is left to the runner, with the target remembered as the context's pending result
// until the command's result is ready (finish_result_assign). Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Looks at the start of the line. Not an assignment: 0, *len 0, *getrpc set. A complete
// assignment: its status with *getrpc clear. A command on the right: 0, *getrpc set and *len
// the offset of the command. *fileassign tells a file target. unescape: a double-quoted value
// on the right has its backslash escapes resolved.
status_t check_assign_statement(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line,
                                uint32_t *len, boolean *getrpc, boolean *fileassign, boolean unescape);

// Stores a command's result (resultval, taken over, or else resulttext) in the pending target
// and clears the pending result in every case. Nothing pending: 0.
status_t finish_result_assign(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *resultval,
                              const xmlChar *resulttext);

// Writes the value (not taken over) or else the text to the pending result file, created new
// with mode 0600 (never through a link; 271 for a file that exists while the context keeps
// result files new). A ".xml" name gets an XML document, ".json" JSON, any other name text.
// A failed write, flush or close removes the partial file and is an error. With clear_pending
// the pending result is cleared afterwards.
status_t write_result_file(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val,
                           const xmlChar *text, boolean clear_pending);
