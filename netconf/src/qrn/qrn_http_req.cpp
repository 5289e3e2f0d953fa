/*
 * Sends HTTP GET requests on a manager session and takes the replies to the two RESTCONF discovery
 * requests. All senders go through send_get, which builds the request and hands it over with a
 * reply callback. send_http_get uses the handler installed by set_http_reply_handler, which must
 * be set first, and moves the record to waiting for a reply. The discovery requests come back to
 * caps_reply and modules_state_reply, which note the outcome in flags of the session record.
 */
#include "qrn_http_req.h"

#include <string>

#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_rpc.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "quarn_state.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "status.h"
#include "xml_util.h"

namespace {

inline constexpr const char *CAPS_PATH = "/data/ietf-restconf-monitoring:restconf-state/capabilities";
inline constexpr const char *MODULES_STATE_PATH = "/data/ietf-yang-library:modules-state";

// Null until set_http_reply_handler is called, and send_http_get sends nothing while it is. The
// discovery requests do not depend on it.
mgr_rpc_cbfn_t reply_handler = nullptr;

// Null when any link from the session to its record is unset; the reply callbacks then only free
// what they were given.
session_cb_t *record_of(ses_scb_t *scb) {
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// The discovery replies only move the connect on: nobody above waits for them.
boolean caps_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (session_cb_t *record = record_of(scb)) {
        // Set without looking at the reply's status: it means the server has answered, not that it
        // sent capabilities.
        record->restconf_caps_done = TRUE;
    }
    // The callback owns both the request and the reply, so they are freed on every path, with or
    // without a record.
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The server's YANG library fills the session's capability list (the autoload steps' own
// handler), from which autoload takes the modules once the connect is done.
boolean modules_state_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (session_cb_t *record = record_of(scb)) {
        const autoload_steps_t *steps = get_autoload_steps();
        server_cb_t *server_cb = steps ? session_cb_server_cb(record, TRUE) : nullptr;
        if (server_cb && record->modules_state_pending) {
            // A reply without a value counts as an error too. The step is called in that case as
            // well, so it hears of the failure.
            const boolean error = rpy->res != NO_ERR || !rpy->reply ? TRUE : FALSE;
            const status_t res = steps->modules_state(server_cb, record, scb, rpy->reply, error);
            if (res != NO_ERR) {
                log_debug("\nmodules-state reply not used (%s)", status_text(res));
            }
        }
        // Cleared whether or not the reply could be used, so a failed discovery does not stay
        // pending.
        record->modules_state_pending = FALSE;
    }
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The YANG library's modules-state container, the shape of the discovery's second reply; NULL
// when the module cannot be loaded.
obj_template_t *modules_state_obj(void) {
    const xmlChar *name = to_xml("ietf-yang-library");
    qmx_module_t *mod = qmx_find_module(name, nullptr);
    // Loads the module only when it is not there yet. If that fails, the request still goes out,
    // just without an output object.
    if (!mod && qmxmod_load_module(name, nullptr, nullptr, &mod) != NO_ERR) {
        return nullptr;
    }
    return mod ? obj_find_template_top(mod, name, to_xml("modules-state")) : nullptr;
}

status_t send_get(ses_scb_t *scb, const char *path, obj_template_t *expected, obj_template_t *output,
                  uint32_t timeout, uint32_t trace_id, mgr_rpc_cbfn_t cb) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    const xmlChar *entry = mgr_http_get_entry_point(scb, protocol);
    mgr_rpc_req_t *req = entry ? mgr_rpc_new_request(scb) : nullptr;
    if (!req) {
        log_error("\nError allocating a new HTTP GET request");
        return ERR_INT_MALLOC_FAILED;
    }
    req->uri = mgr_http_make_uri_body(protocol, ses_get_msg_encoding(scb), entry, to_xml(path));
    if (!req->uri) {
        mgr_rpc_free_request(req);
        log_error("\nError allocating a new HTTP GET request");
        return ERR_INT_MALLOC_FAILED;
    }
    req->http_method = MGR_RPC_METHOD_GET;
    req->rpc = expected;
    req->output_obj = output;
    req->timeout = timeout;
    req->trace_id = trace_id;
    const status_t res = mgr_rpc_send_request(scb, req, cb);
    if (res != NO_ERR) {
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // A failed send may leave the request queued in the session. It is freed only when the
        // lookup by message id does not find this very request; otherwise the session still holds
        // it and freeing it here would leave a dangling entry.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
    }
    return res;
}

}  // namespace

void set_http_reply_handler(mgr_rpc_cbfn_t handler) {
    reply_handler = handler;
}

status_t send_http_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *expected,
                       obj_template_t *output, uint32_t timeout) {
    QMX_RET_IF_MISSING(!session_cb || !scb || !path, ERR_INT_NULL_PTR);
    if (!reply_handler) {
        return ERR_OPERATION_FAILED;
    }
    // Checked before send_get so that no request id is drawn for a session without an entry point,
    // and so that the caller gets an operation failure rather than the out-of-memory status
    // send_get would return.
    if (!mgr_http_get_entry_point(scb, ses_get_protocol(scb))) {
        log_error("\nError allocating a new HTTP GET request");
        return ERR_OPERATION_FAILED;
    }
    const status_t res = send_get(scb, path, expected, output, timeout, get_next_request_id(), reply_handler);
    if (res == NO_ERR) {
        // The record changes only after a successful send: an earlier timeout is cleared, the
        // state becomes waiting, and then the session is marked as ready to write. On failure the
        // record keeps its state.
        session_cb->timed_out = FALSE;
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
        session_cb_write_ready(session_cb);
    }
    return res;
}

status_t send_restconf_capabilities_request(session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    if (ses_get_protocol(scb) != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    return send_get(scb, CAPS_PATH, nullptr, nullptr, session_cb->session_vars.timeout, 0, caps_reply);
}

status_t send_modules_state_request(session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    if (ses_get_protocol(scb) != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    const status_t res = send_get(scb, MODULES_STATE_PATH, nullptr, modules_state_obj(),
                                  session_cb->session_vars.timeout, 0, modules_state_reply);
    // modules_state_reply uses a reply only while this flag is set, so it follows the result of
    // the send.
    session_cb->modules_state_pending = res == NO_ERR ? TRUE : FALSE;
    return res;
}
