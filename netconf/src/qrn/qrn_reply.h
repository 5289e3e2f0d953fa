#pragma once
// The engine's handling of a reply to a request a command line sent (qrn_run.h). Runs inside an
// I/O pass, with the API lock held.

#include "procdefs.h"

struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;
struct ses_scb_t;

// The reply callback of the requests the engine sends; owns both records. A Session that records
// replies (Session::_recordReply) takes the value; otherwise, and for an error reply in any case,
// the reply is printed into the Session's response file and delivered with its error flag and
// message-id. The record keeps
// the value when its keep-reply flag is set, and is idle again (MGR_IO_ST_CONN_IDLE) once no
// request of its session waits any more. TRUE.
boolean quarn_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy);
