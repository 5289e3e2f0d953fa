#pragma once
// get-walk: a long list read page by page with the get-bulk operation of derederid-uzaduro. The
// command sends the first get-bulk as the user typed its parameters; each reply is printed and,
// while it names its page's last keys, the same request goes again with those keys added
// (command mode 18), after the user pressed Enter unless the engine runs in batch mode or a test
// suite. A server that answers the keys it was just sent ends the walk instead of looping. Under
// the API lock: the command on its thread, the reply step inside an I/O pass.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// The get-walk command handler: 273 when the server does not offer derederid-uzaduro (nothing
// is sent); else the status of the get-bulk line.
status_t getwalk_start(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len);
// One page's reply (the value stays the caller's): 2001 for a reply with errors or one that
// repeats the last keys just sent, 272 for a reply without data, 4 when the walk's request or
// module is gone, 3 when memory runs out; the send's status. Every end but a next page sent
// ends the walk.
status_t handle_getwalk_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                              val_value_t *reply, boolean error);
// Ends the walk: the stored request goes and the walk flag is cleared.
void getwalk_cleanup(server_cb_t *server_cb, session_cb_t *session_cb);
