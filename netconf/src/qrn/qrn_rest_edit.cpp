/*
 * Turns an edit operation into an HTTP request and queues it with quarn_reply as its reply
 * handler. Content belongs to this function from the call on: it is freed directly until the
 * request holds it, and afterwards goes with the request. The session enters its reply wait only
 * after a successful send.
 */
#include "qrn_rest_edit.h"

#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_rpc.h"
#include "qmx_mem.h"
#include "quarn_reply.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "yangapi.h"

status_t send_rest_edit_request(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                const xmlChar *path, val_value_t *, val_value_t *content, op_editop_t editop,
                                void *, uint32_t timeout) {
    if (!server_cb || !session_cb || !scb || !path) {
        val_free_value(content);
        return ERR_INT_NULL_PTR;
    }
    yangapi_method_t method = YANGAPI_METHOD_NONE;
    switch (editop) {
        case OP_EDITOP_MERGE:
            method = YANGAPI_METHOD_PATCH;
            break;
        case OP_EDITOP_REPLACE:
            method = YANGAPI_METHOD_PUT;
            break;
        case OP_EDITOP_CREATE:
            method = YANGAPI_METHOD_POST;
            break;
        case OP_EDITOP_DELETE:
            method = YANGAPI_METHOD_DELETE;
            // the resource goes; what was built for it is not sent
            val_free_value(content);
            // Cleared so that the request carries no body and the failure path below cannot free
            // the value a second time.
            content = nullptr;
            break;
        default: {
            const xmlChar *name = op_editop_name(editop);
            log_error("\nError: edit operation '%s' not supported",
                      name ? reinterpret_cast<const char *>(name) : "");
            val_free_value(content);
            return ERR_OPERATION_NOT_SUPPORTED;
        }
    }
    const ses_protocol_t protocol = ses_get_protocol(scb);
    const xmlChar *entry = mgr_http_get_entry_point(scb, protocol);
    mgr_rpc_req_t *req = entry ? mgr_rpc_new_request(scb) : nullptr;
    xmlChar *uri = req ? mgr_http_make_uri_body(protocol, ses_get_msg_encoding(scb), entry, path) : nullptr;
    // One test covers three failures, since a missing entry point leaves both the request and the
    // URI null; the entry pointer then selects the status.
    if (!uri) {
        log_error("\nError allocating a new RPC request\n");
        mgr_rpc_free_request(req);
        val_free_value(content);
        return entry ? ERR_INT_MALLOC_FAILED : ERR_OPERATION_FAILED;
    }
    req->uri = uri;
    req->http_method = method;
    // From here the request holds the content, so later paths must not free it separately.
    req->data = content;
    req->timeout = timeout;
    req->trace_id = get_next_request_id();
    log_debug("\nabout to send %s %s", reinterpret_cast<const char *>(yangapi_get_method_name(method)),
              reinterpret_cast<const char *>(uri));
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        // A request that reached the queue belongs to it.
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    session_cb->timed_out = FALSE;
    // With this state set, finish_pending leaves a waiting assignment alone, and quarn_reply
    // completes it from the reply.
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}
