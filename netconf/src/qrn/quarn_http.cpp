/*
 * Builds the HTTP requests of a session and hands them to the manager. A sender allocates a
 * request, gives it a URI, stamps the common fields, picks the schema objects for the reply and
 * ends in send(), which settles who owns the request and moves the session to reply-wait. The
 * discovery, library and capabilities GETs then move it on to the hello-wait state. The schema
 * objects and the two installed callbacks are file-wide state, so quarn_http_init and
 * set_http_reply_handler have to come before the first request.
 */
#include "quarn_http.h"

#include <utility>

#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "val_dump.h"
#include "xml_util.h"
#include "yangapi.h"

namespace {

// Both paths are relative: set_uri puts the session's entry point in front, so with the entry
// point "/restconf" the library is asked for at "/restconf/data/ietf-yang-library:modules-state".
inline constexpr const char *YANG_LIBRARY_PATH = "/data/ietf-yang-library:modules-state";
inline constexpr const char *CAPS_PATH = "/data/ietf-restconf-monitoring:restconf-state/capabilities";

using edit_check_fn = void (*)(server_cb_t *, session_cb_t *, mgr_rpc_req_t *);

// The pointers are either all null or all found, because init fills a local copy and assigns it
// whole. The schema trees belong to their modules; nothing here frees them.
struct http_objects_t {
    bool initialized = false;
    obj_template_t *xrd = nullptr;
    obj_template_t *restconf_errors = nullptr;
    obj_template_t *yangapi_errors = nullptr;
    obj_template_t *yang_library = nullptr;
    obj_template_t *restconf_caps = nullptr;
};

http_objects_t objects;
// While this is null, send() refuses every request, since no one would take the answer.
mgr_rpc_cbfn_t reply_handler = nullptr;
// Optional, unlike the reply handler: edits go out without it.
edit_check_fn edit_check = nullptr;

using qmx_text::X;

// A module that is already present is reused; loading is tried only when the search finds none.
status_t load(const char *name, qmx_module_t **mod) {
    *mod = qmx_find_module(X(name), nullptr);
    return *mod ? NO_ERR : qmxmod_load_module(X(name), nullptr, nullptr, mod);
}

// A null module gives a null object, so the caller can test all its lookups together at the end.
obj_template_t *top_object(qmx_module_t *mod, const char *name) {
    return mod ? obj_find_template_top(mod, qmx_get_modname(mod), X(name)) : nullptr;
}

// The time-out the saved profile gives, else the record's own.
uint32_t session_timeout(const session_cb_t *session_cb) {
    return session_cb->session_cfg ? session_cb->session_cfg->timeout : session_cb->session_vars.timeout;
}

// A new request with the session's next message-id; null (logged) when memory runs out.
mgr_rpc_req_t *new_request(ses_scb_t *scb, bool options) {
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (!req) {
        // The flag only picks the wording of the log message; the method itself is set later by
        // set_common.
        log_error(options ? "\nError allocating a new HTTP OPTIONS request"
                          : "\nError allocating a new HTTP GET request");
    }
    return req;
}

// The URI: the session's entry point followed by path.
status_t set_uri(ses_scb_t *scb, mgr_rpc_req_t *req, const char *path) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    const xmlChar *entry = mgr_http_get_entry_point(scb, protocol);
    // A missing entry point and a failed allocation both leave the URI null and give the same
    // status. A caller that needs to tell them apart has to ask for the entry point again, as
    // send_http_edit does.
    req->uri = entry ? mgr_http_make_uri_body(protocol, ses_get_msg_encoding(scb), entry, X(path)) : nullptr;
    return req->uri ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Called once the URI exists, so a request that fails before that point uses up no trace id.
void set_common(ses_scb_t *scb, mgr_rpc_req_t *req, uint32_t method, uint32_t timeout) {
    req->http_method = method;
    req->timeout = timeout;
    req->trace_id = get_next_request_id();
    req->protocol = ses_get_protocol(scb);
    req->msg_encoding = ses_get_msg_encoding(scb);
}

// Sends with the engine's reply handler; a request that did not reach the session's queue is
// freed here, one that did belongs to the queue.
status_t send(session_cb_t *session_cb, ses_scb_t *scb, mgr_rpc_req_t *req) {
    // The request is taken over even here: after send() returns, whatever the status, the caller
    // must not free it.
    if (!reply_handler) {
        mgr_rpc_free_request(req);
        return ERR_OPERATION_FAILED;
    }
    const status_t res = mgr_rpc_send_request(scb, req, reply_handler);
    if (res != NO_ERR) {
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // The send can fail after the request was queued. The lookup by message-id must return
        // this very request, not just one with the same id, to count as queued; freeing it then
        // would leave the queue with a dangling pointer. Without a manager block there is no queue
        // to hold it.
        if (!mscb || mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    // Done only after a successful send, so a failed one leaves the session's state and time-out
    // flag as they were.
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

// Shared by the general, library and capabilities GETs. A null output is passed on as it is, while
// null errors are replaced by the errors object of the session's protocol.
status_t send_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *output,
                  obj_template_t *errors, uint32_t timeout) {
    mgr_rpc_req_t *req = new_request(scb, false);
    if (!req) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (set_uri(scb, req, path) != NO_ERR) {
        mgr_rpc_free_request(req);
        return ERR_INT_MALLOC_FAILED;
    }
    set_common(scb, req, YANGAPI_METHOD_GET, timeout);
    req->output_obj = output;
    req->error_obj = errors ? errors : get_http_errors_obj(ses_get_protocol(scb));
    return send(session_cb, scb, req);
}

}  // namespace

void set_http_reply_handler(mgr_rpc_cbfn_t handler) {
    reply_handler = handler;
}

void set_http_edit_check(edit_check_fn check) {
    edit_check = check;
}

status_t quarn_http_init(void) {
    // Only a complete run sets the flag, so init may be tried again after a failure but not after
    // a success.
    if (objects.initialized) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    qmx_module_t *xrd = nullptr;
    qmx_module_t *restconf = nullptr;
    qmx_module_t *yanglib = nullptr;
    qmx_module_t *monitoring = nullptr;
    qmx_module_t *yangapi = nullptr;
    qmx_module_t *yangapi_state = nullptr;
    // The order is the load order, and the first failure ends the run with that module's status.
    // Modules loaded before it stay loaded, and a second try finds them. The last module is only
    // required to load; no object is taken from it.
    for (const auto &[name, mod] :
         {std::pair{"xrd", &xrd}, std::pair{"ietf-restconf", &restconf},
          std::pair{"ietf-yang-library", &yanglib}, std::pair{"ietf-restconf-monitoring", &monitoring},
          std::pair{"dadudizav-uzov-eva", &yangapi}, std::pair{"zedevozur-ezoridez", &yangapi_state}}) {
        if (const status_t res = load(name, mod); res != NO_ERR) {
            return res;
        }
    }
    // Collected in a local copy so that an object missing halfway leaves the shared record
    // untouched.
    http_objects_t found;
    found.xrd = top_object(xrd, "XRD");
    found.restconf_errors = top_object(restconf, "errors");
    // YANG-API error bodies are parsed with the RESTCONF errors object, so both protocols share
    // one template.
    found.yangapi_errors = found.restconf_errors;
    found.yang_library = top_object(yanglib, "modules-state");
    obj_template_t *state = top_object(monitoring, "restconf-state");
    found.restconf_caps =
        state ? obj_find_child(state, qmx_get_modname(monitoring), X("capabilities")) : nullptr;
    obj_template_t *api_root = top_object(yangapi, "yang-api");
    // These objects are checked for presence but not kept, as no request here parses a reply with
    // them.
    const bool required = api_root && obj_find_child(api_root, qmx_get_modname(yangapi), X("modules")) &&
                          top_object(restconf, "restconf");
    if (!found.xrd || !found.restconf_errors || !found.yang_library || !found.restconf_caps || !required) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    found.initialized = true;
    objects = found;
    return NO_ERR;
}

// Clears the flag along with the pointers, which is what lets init run again. The modules stay
// loaded and the installed callbacks stay in place.
void quarn_http_cleanup(void) {
    objects = http_objects_t{};
}

obj_template_t *get_http_errors_obj(ses_protocol_t protocol) {
    switch (protocol) {
        case QMX_PROTO_YANGAPI:
            return objects.yangapi_errors;
        case QMX_PROTO_RESTCONF:
            return objects.restconf_errors;
        default:
            return nullptr;
    }
}

obj_template_t *get_http_xrd_obj(void) {
    return objects.xrd;
}

status_t send_host_meta_get(session_cb_t *session_cb, ses_scb_t *scb, uint32_t timeout) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    if (ses_get_protocol(scb) != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    // Cleared before the request is built, so each failure return below leaves it false; only a
    // send that succeeded sets it again.
    session_cb->xrd_pending = FALSE;
    mgr_rpc_req_t *req = new_request(scb, false);
    if (!req) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The discovery names the root; it cannot be below one.
    req->uri = xml_strdup(X(QUARN_HTTP_HOST_META_PATH));
    if (!req->uri) {
        mgr_rpc_free_request(req);
        return ERR_INT_MALLOC_FAILED;
    }
    set_common(scb, req, YANGAPI_METHOD_GET, timeout);
    req->protocol = QMX_PROTO_RESTCONF;
    req->output_obj = objects.xrd;
    req->error_obj = objects.restconf_errors;
    const status_t res = send(session_cb, scb, req);
    if (res == NO_ERR) {
        // Must follow send(), which has just set the reply-wait state; the other way round, send()
        // would overwrite this one.
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_START);
        session_cb->xrd_pending = TRUE;
    }
    return res;
}

status_t send_http_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *output,
                       obj_template_t *errors, uint32_t timeout) {
    QMX_RET_IF_MISSING(!session_cb || !scb || !path, ERR_INT_NULL_PTR);
    return send_get(session_cb, scb, path, output, errors, timeout);
}

status_t send_yang_library_get(session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    if (ses_get_protocol(scb) != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    // Null errors make send_get choose by protocol, which is the RESTCONF errors object after the
    // check above.
    const status_t res = send_get(session_cb, scb, YANG_LIBRARY_PATH, objects.yang_library, nullptr,
                                  session_timeout(session_cb));
    if (res == NO_ERR) {
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_START);
    }
    session_cb->first_request_pending = res == NO_ERR ? TRUE : FALSE;
    return res;
}

status_t send_restconf_caps_get(session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    if (ses_get_protocol(scb) != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    const status_t res =
        send_get(session_cb, scb, CAPS_PATH, objects.restconf_caps, nullptr, session_timeout(session_cb));
    // As with the library GET, this replaces the reply-wait state set by send(), but it leaves
    // first_request_pending alone.
    if (res == NO_ERR) {
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_START);
    }
    return res;
}

status_t send_http_options(session_cb_t *session_cb, ses_scb_t *scb, const char *path, uint32_t timeout) {
    QMX_RET_IF_MISSING(!session_cb || !scb || !path, ERR_INT_NULL_PTR);
    mgr_rpc_req_t *req = new_request(scb, true);
    if (!req) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (set_uri(scb, req, path) != NO_ERR) {
        mgr_rpc_free_request(req);
        return ERR_INT_MALLOC_FAILED;
    }
    set_common(scb, req, YANGAPI_METHOD_OPTIONS, timeout);
    return send(session_cb, scb, req);
}

status_t send_http_edit(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, const xmlChar *path,
                        val_value_t *root, val_value_t *edit, op_editop_t editop, obj_template_t *errors,
                        uint32_t timeout) {
    if (!server_cb || !session_cb || !scb || !path) {
        QMX_INTERNAL_ERROR();
        if (root != edit) {
            val_free_value(root);
        }
        val_free_value(edit);
        return ERR_INT_NULL_PTR;
    }
    // The chain above the node only named the resource: the node alone is the body.
    if (root && edit && root != edit) {
        // Taking the node out of its parent first keeps it alive when the chain is freed. With
        // root a container that holds the leaf edit, the leaf is detached, the container is freed
        // and the leaf alone is sent.
        if (edit->parent) {
            val_remove_child(edit);
        }
        val_free_value(root);
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (!req) {
        log_error("\nError allocating a new HTTP GET request");
        val_free_value(edit);
        return ERR_INT_MALLOC_FAILED;
    }
    // From here the body goes with the request, so the failure paths below free the request and
    // not edit.
    req->data = edit;
    uint32_t method = YANGAPI_METHOD_NONE;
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
            // The resource goes; what was built for it is not sent.
            method = YANGAPI_METHOD_DELETE;
            val_free_value(req->data);
            // Without this the dump below and the later release of the request would use a value
            // that is already freed.
            req->data = nullptr;
            break;
        default: {
            mgr_rpc_free_request(req);
            const xmlChar *name = op_editop_name(editop);
            log_error("\nError: edit operation '%s' not supported", name ? to_char(name) : "");
            return ERR_OPERATION_NOT_SUPPORTED;
        }
    }
    if (set_uri(scb, req, to_char(path)) != NO_ERR) {
        mgr_rpc_free_request(req);
        // set_uri gives one status for both causes. Asking again for the entry point separates a
        // session without one (operation failed) from a lack of memory.
        return mgr_http_get_entry_point(scb, ses_get_protocol(scb)) ? ERR_INT_MALLOC_FAILED
                                                                    : ERR_OPERATION_FAILED;
    }
    set_common(scb, req, method, timeout);
    req->error_obj = errors ? errors : get_http_errors_obj(ses_get_protocol(scb));
    // Comes before the group test, so an edit refused there still shows up in the debug log.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nabout to send REST request URI: %s", to_char(req->uri));
        if (req->data) {
            val_dump_value_mode(req->data, session_cb->session_vars.indent,
                                static_cast<qmx_display_mode_t>(session_cb->session_vars.display_mode),
                                LOG_DEBUG_DEBUG2);
        }
    }
    if (session_cb->session_cfg && session_cb->session_cfg->group) {
        // A group member's edits go to the whole group, which has no HTTP form.
        log_error("\nError: send_request failed in <edit-config> (%s)",
                  status_text(ERR_OPERATION_NOT_SUPPORTED));
        mgr_rpc_free_request(req);
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const status_t res = send(session_cb, scb, req);
    // No free here: send() has either freed the request or left it with the queue.
    if (res != NO_ERR) {
        log_error("\nError: send_request failed in <edit-config> (%s)", status_text(res));
        return res;
    }
    // Sees only edits that were really sent. The request belongs to the queue by now, so the check
    // may look at it but must not free it.
    if (edit_check) {
        edit_check(server_cb, session_cb, req);
    }
    return NO_ERR;
}
