#pragma once
// The printers of an ordinary reply: whether and how a NETCONF or RESTCONF reply is shown, or
// handed to the calling Session instead, and whether it is an ok, data or error reply for what
// the reply handler does next (quarn_reply.h). Run inside an I/O pass, with the API lock held.

#include "procdefs.h"
#include "ses.h"

struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The text of an <rpc-error>'s <error-tag>; NULL without one or without text.
const xmlChar *quarn_reply_error_tag_text(const val_value_t *rpc_error);

// A NETCONF or zo-vizid reply. The reply type becomes 3 ok, 4 data or 5 error; errors is set
// for an error reply; anyout when something was printed. A reply the session's Session takes
// (its reply object, or the text of its response file) is not printed as well.
void quarn_reply_print_netconf(server_cb_t *server_cb, ses_scb_t *scb, const mgr_rpc_req_t *req,
                               mgr_rpc_rpy_t *rpy, session_cb_t *session_cb, boolean shell, uint32_t mgr_sid,
                               boolean bench, uint32_t *rpy_type, boolean *anyout, boolean *errors);
// A RESTCONF or YANG-API reply, the same way; an error reply also leaves its HTTP status in the
// session and, unless the transport is CoAP, asks for a reconnect. May throw.
void quarn_reply_print_rest(ses_scb_t *scb, const mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy,
                            session_cb_t *session_cb, boolean shell, uint32_t mgr_sid, boolean bench,
                            ses_transport_t transport, uint32_t *rpy_type, boolean *anyout, boolean *errors);
