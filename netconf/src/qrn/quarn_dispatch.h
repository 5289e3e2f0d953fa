#pragma once
// Command dispatch: a line already cleared of assignments is resolved to its rpc and either
// runs the engine's local handler or becomes an <rpc> sent on the session. Two entry points:
// one for a session that is not connected (local commands only; in server-sent-events mode
// close-session passes too) and one for a connected idle session. Under the API lock; nothing
// here waits for a reply.

#include <cstdint>
#include <string>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// The prompt is built into a buffer of this size for the echo.
inline constexpr uint32_t QRN_PROMPT_BUFFER_SIZE = 198;

// The session is not connected (or reads an event stream, sse_mode): only engine commands run.
// from_do: a configure-mode "do" line (clear, help, quit and show only).
status_t dispatch_command_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                               boolean from_do, boolean sse_mode);
status_t run_command_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, boolean from_do,
                          boolean sse_mode);
// The session is connected and idle: engine commands run, server rpcs are sent (the session then
// waits for the reply). internal: a line the engine built, free of the shell's rpc rule.
status_t run_session_command(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, boolean from_do,
                             boolean internal);
// A registered command's handler under the program mode's and the conditional state's checks;
// not_connected: only top commands may run.
status_t run_local_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                           xmlChar *line, uint32_t parm_offset, boolean not_connected);
// 2001 when the rpc is a registered command that is no top command and the session is missing
// or not connected; 233 without context or rpc; else 0.
status_t command_needs_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc);
// Logs the prompt and the line at info level, every password-typed parameter's value shown as
// "****"; not for an interactive engine without a log file, below info, in configure mode, or
// for a "log-" command of more than 8 bytes below debug.
void echo_command_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line);
// The engine's prompt for the session, cut to the buffer's size.
void build_prompt(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *buf, uint32_t bufsize);
// The line with the value of every password-typed parameter of its command replaced by "****"
// (the command resolved quietly); the line as it is when its command is not found.
std::string quarn_masked_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line);
