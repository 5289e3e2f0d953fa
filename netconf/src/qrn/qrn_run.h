#pragma once
// The engine's command line, least form: variable assignments, configure mode (qrn_config.h)
// and the operations of the base protocol module sent to the session's server. Under the API
// lock, on the thread that runs the line.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;

// The module whose operations a line names.
inline constexpr const char *QRN_PROTOCOL_MODULE = "riro-vazaduv";

// Runs one line for the record:
// - "$name = value" sets a local variable, "$$name = value" a global one; the value is the
//   rest of the line, or a double-quoted text with \t, \n, \" and \\ escapes; nothing after
//   " =" sets the empty text. 258 for a malformed assignment.
// - "config term", and in configure mode every line (quarn_config_line).
// - "exit" outside configure mode: 274.
// - otherwise the first word names an operation of QRN_PROTOCOL_MODULE, or else the first
//   loaded module's operation of that name (create-subscription), and the rest are its
//   input parameters ("name=value", a choice's empty leaf by name: "source=running"). The
//   request goes to the record's session with the record's time-out and quarn_reply as its
//   callback, and the record waits for the reply (MGR_IO_ST_CONN_RPYWAIT). 293 for an unknown
//   operation, the parser's status for bad parameters, 274 when the session is not idle.
// The run flag is accepted for the callers' sake; the least engine has no use for it.
status_t quarn_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, uint32_t run_flag);
