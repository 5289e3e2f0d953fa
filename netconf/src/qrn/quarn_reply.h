#pragma once
// The engine's handler of every reply to a request it sent for a session: the session's start-up
// replies (RESTCONF and YANG-API), and for every ordinary reply its timing, its printing or
// delivery to the calling Session, the checks, a pending assignment, the reply callbacks and the
// hand-off to the engine's own request sequences. Runs inside an I/O pass, with the API lock
// held.

#include <cstdint>

#include "procdefs.h"

struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// The reply handler of the engine's requests; owns the request and the reply (which may be
// NULL) and frees both on every road. FALSE when it deleted the session or failed, TRUE while
// the manager may still use the session.
boolean quarn_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy);

// The error tag a reply hands on to the engine's request sequences: the <error-tag> of the
// first <rpc-error> of an error reply of a NETCONF or zo-vizid session (0 for a missing or
// unknown one), else 18 (operation-failed).
uint32_t quarn_reply_error_tag(uint32_t protocol, boolean errors, const val_value_t *reply);
