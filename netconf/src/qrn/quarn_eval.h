#pragma once
// The eval command and the engine's own checks of what the manager does not check: the `must`
// statements of rpc input, the input of outgoing requests (check-output) and the replies that
// come back (check-replies). Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// What the reply handler says a reply was.
inline constexpr uint32_t QRN_REPLY_OK = 3;
inline constexpr uint32_t QRN_REPLY_DATA = 4;
inline constexpr uint32_t QRN_REPLY_ERROR = 5;

// The eval command: the XPath expression `expr` over `docroot` (an empty NETCONF "data" when
// absent), its result handed to a pending assignment; without one nothing is printed. A failed
// evaluation clears the pending assignment.
status_t do_eval(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);

// The `must` statements of value's schema node and of its configuration descendants, with root
// as the document. In error mode a false one is 339; in warning mode it is a warning only.
// *fail_count counts every expression that did not hold. Without continue_after_error the first
// failure ends the walk.
status_t quarn_must_chk(val_value_t *root, val_value_t *value, boolean error_mode,
                        boolean continue_after_error, uint32_t *fail_count);

// The input of a request about to be sent, checked against its rpc when the session's
// check-output is on: false `when` conditions, instance counts, `must` statements. With the
// session's check-output-error the failure is returned and the request is not sent; otherwise
// it is a warning and 0. The input itself is not changed.
status_t validate_rpc_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            val_value_t *input);

// A reply of kind QRN_REPLY_OK, QRN_REPLY_DATA or QRN_REPLY_ERROR to rpc, checked when the
// session's check-replies is on. With check-replies-error a wrong reply is its status (258 for
// data where the rpc has none); otherwise a warning and 0. An error reply sets the session's
// error-reply flag.
status_t validate_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            uint32_t reply_kind, val_value_t *reply);

// The check of a whole parameter set against its container: false `when` nodes removed, then
// instance counts, then `must` statements (stopping at the first failure).
status_t validate_cli_parameters(server_cb_t *server_cb, val_value_t *valset, obj_template_t *obj);

// A boolean setting from its text: "true" sets, "false" clears, the global flag only with
// set_global, the session flag when given. Any other text: 258.
status_t set_bool_config_var(boolean *global_flag, boolean *session_flag, const xmlChar *text,
                             boolean set_global);
