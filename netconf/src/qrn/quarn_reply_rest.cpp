/*
 * Handles the replies that bring up a RESTCONF or YANG-API session, and the answer to a request
 * that opens an event stream. During startup the session's state picks the handler, which then
 * moves the session on through flags on its record or marks the engine session closed. An entry
 * point found on the way goes to the engine session, to the record and, when a server named it, to
 * the saved device. The request and reply are owned here, so each path out frees them once. A
 * session can disappear while its reply is handled, and a FALSE result tells the caller not to go
 * on with it.
 */
#include "quarn_reply_rest.h"

#include <string_view>

#include "cap.h"
#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_rpc.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qrn_hooks.h"
#include "quarn_group.h"
#include "quarn_http.h"
#include "quarn_ses_cmd.h"
#include "quarn_state.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "xml_util.h"

namespace {

// Longest entry point a host-meta may name: it prefixes every request line of the session.
constexpr size_t MAX_ENTRY_POINT = 255;
// The error tag an HTTP answer hands on: its errors carry no NETCONF tag.
constexpr uint32_t OPERATION_FAILED_TAG = 18;

using qmx_text::X;

// The reply may be null, since a startup request can end without one, and the null guards of the
// public handlers may pass a null request too.
void free_both(mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
}

// The record is two steps away, through the manager's block of the engine session. The result is
// null when either link is missing, and the pointer is borrowed.
session_cb_t *record_of(ses_scb_t *scb) {
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// The server names the root every later request starts with, and the saved device keeps it:
// only a plain absolute path may do that. A network path ("//host") would move the requests'
// authority, a query or fragment would ride along in every request line.
bool usable_entry_point(std::string_view href) {
    // The empty test must stay first because href[0] is read in the same condition. A length of
    // 255 still passes and 256 does not. "/restconf" goes on to the byte scan, while "restconf"
    // and "//host/restconf" stop here.
    if (href.empty() || href.size() > MAX_ENTRY_POINT || href[0] != '/' || href.starts_with("//")) {
        return false;
    }
    for (const char c : href) {
        // Where char is signed, a byte such as 0xC3 would be negative and fall under the 0x20 test
        // without this cast. As it is, bytes from 0x80 up pass, while "/a b" and "/a?x=1" are
        // refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#') {
            return false;
        }
    }
    return true;
}

// Matches on the name alone, without looking at the namespace, and gives the first match. The
// result still belongs to val, so it is valid only as long as the reply is.
const val_value_t *attribute(const val_value_t *val, const char *name) {
    for (const val_value_t *meta = val_get_first_meta(val); meta; meta = val_get_next_meta(meta)) {
        if (meta->name && xml_strcmp(meta->name, X(name)) == 0) {
            return meta;
        }
    }
    return nullptr;
}

status_t hello_failed(ses_protocol_t protocol, status_t res) {
    if (res != NO_ERR) {
        log_error("\nError: %s hello processing failed (%s)", to_char(qmx_get_protocol_name(protocol)),
                  status_text(res));
    }
    return res;
}

// The first request's reply (hello-wait).
boolean first_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, session_cb_t *record) {
    // Copied out of the request because each branch below logs with it after free_both.
    const auto protocol = static_cast<ses_protocol_t>(req->protocol);
    switch (protocol) {
        case QMX_PROTO_YANGAPI: {
            // This status stands when no reply came, so a missing reply is logged just like a
            // hello that could not be processed.
            status_t res = ERR_OPERATION_FAILED;
            if (rpy) {
                res = mgr_hello_process_yangapi(scb, rpy->reply);
            }
            session_cb_set_state(record, MGR_IO_ST_CONN_START);
            free_both(req, rpy);
            hello_failed(protocol, res);
            return TRUE;
        }
        case QMX_PROTO_RESTCONF: {
            if (rpy && !rpy->error) {
                const status_t res = mgr_hello_process_restconf(scb, rpy->reply);
                // Cleared as soon as a reply without an error is there, whatever the hello
                // processing made of it; a processing failure is logged and the result is still
                // TRUE.
                record->first_request_pending = FALSE;
                free_both(req, rpy);
                hello_failed(protocol, res);
                return TRUE;
            }
            // The closed mark must be set before check_session_deleted, which returns TRUE while
            // the session still exists. Freeing and logging come first because scb must not be
            // used once that check has run.
            scb->closed = TRUE;
            free_both(req, rpy);
            hello_failed(protocol, ERR_OPERATION_FAILED);
            return check_session_deleted(scb) ? TRUE : FALSE;
        }
        case QMX_PROTO_NETCONF10:
        case QMX_PROTO_NETCONF11:
        case QMX_PROTO_ZOVIZID:
            // No startup reply is handled for these protocols, so it is dropped and logged as a
            // failed hello. A protocol value outside the list is reported as an internal error as
            // well.
            free_both(req, rpy);
            hello_failed(protocol, ERR_OPERATION_FAILED);
            return TRUE;
        default:
            free_both(req, rpy);
            QMX_INTERNAL_ERROR();
            hello_failed(protocol, ERR_INT_INVALID_VALUE);
            return TRUE;
    }
}

// The host-meta reply (xrd-wait).
boolean xrd_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, session_cb_t *record) {
    if (req->protocol != QMX_PROTO_RESTCONF) {
        free_both(req, rpy);
        QMX_INTERNAL_ERROR();
        return TRUE;
    }
    // The call frees the request and the reply on each of its paths, so nothing after it may touch
    // them or free them again.
    const status_t res = quarn_reply_process_xrd(scb, rpy, req, record, QUARN_HTTP_DEFAULT_ENTRY_POINT);
    // NO_ERR alone does not prove that there is an entry point: the call also returns it when
    // discovery was no longer pending, or when the session shows no entry point after the default
    // was set. The record's own copy decides.
    if (res == NO_ERR && record->entry_point) {
        record->xrd_pending = FALSE;
        return TRUE;
    }
    scb->closed = TRUE;
    (void)check_session_deleted(scb);
    return FALSE;
}

// The RESTCONF capabilities reply (rest-caps-wait): whatever it holds, the start goes on.
boolean caps_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, session_cb_t *record) {
    if (req->protocol != QMX_PROTO_RESTCONF) {
        free_both(req, rpy);
        QMX_INTERNAL_ERROR();
        return TRUE;
    }
    if (!rpy || rpy->error) {
        log_warn("\nWarning: Failed to get RESTCONF capabilities");
        // Set on the good and the bad path alike, so the flag means that the capabilities request
        // is over, not that capabilities were learned.
        record->restconf_caps_done = TRUE;
        free_both(req, rpy);
        return TRUE;
    }
    const status_t res = process_restconf_caps(scb, rpy->reply);
    record->restconf_caps_done = TRUE;
    free_both(req, rpy);
    if (res != NO_ERR) {
        log_warn("\nWarning: Failed to get RESTCONF capabilities");
        log_info("\n%s hello processing failed (%s)", "RESTCONF", status_text(res));
    }
    return TRUE;
}

// After the engine session went away: out of its group's count and cleaned up.
void closed_cleanup(server_cb_t *server_cb, session_cb_t *record) {
    (void)update_group_session_count(server_cb, record, 0);
    cleanup_closed_session(server_cb, record);
}

// A stream opened: its head came without error and the session now reads events.
bool stream_opened(const ses_scb_t *scb, const mgr_rpc_rpy_t *rpy) {
    return !rpy->error && rpy->res == NO_ERR && scb->sse_input;
}

}  // namespace

boolean quarn_reply_startup(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, session_cb_t *record) {
    // A null reply is let through here, unlike in quarn_http_reply, because the startup handlers
    // treat it as a failed request.
    if (!scb || !req || !record) {
        QMX_INTERNAL_ERROR();
        free_both(req, rpy);
        return FALSE;
    }
    if (auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb)) {
        qmx_set_temp_modQ(&mscb->temp_modQ);
    }
    switch (scb->state) {
        case SES_ST_HELLO_WAIT:
            return first_reply(scb, req, rpy, record);
        case SES_ST_XRD_WAIT:
            return xrd_reply(scb, req, rpy, record);
        case SES_ST_REST_CAPS_WAIT:
            return caps_reply(scb, req, rpy, record);
        default:
            QMX_INTERNAL_ERROR();
            free_both(req, rpy);
            return TRUE;
    }
}

boolean quarn_http_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (!scb || !req || !rpy) {
        QMX_INTERNAL_ERROR();
        free_both(req, rpy);
        return TRUE;
    }
    // The session may be gone before the end: its id is kept for the last lines.
    const uint32_t sid = scb->sid;
    log_debug2("\nquarn: start HTTP reply handler for SCB %u REQ '%s'", sid,
               req->msg_id ? to_char(req->msg_id) : "");
    server_cb_t *server_cb = find_server_cb_for_scb(scb, TRUE);
    if (!server_cb) {
        free_both(req, rpy);
        return TRUE;
    }
    // The reply may belong to a session other than the current one. The record is made current for
    // the work below, and the end of the function puts this one back or picks a new default.
    session_cb_t *saved = get_current_session(server_cb);
    disable_ut_trace();
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    session_cb_t *record = record_of(scb);
    // The current session has not been switched yet, so this return has nothing to restore.
    if (!mscb || !record) {
        log_error("\nError: session no longer valid; dropping reply\n");
        free_both(req, rpy);
        return check_session_deleted(scb) ? TRUE : FALSE;
    }
    qmx_set_temp_modQ(&mscb->temp_modQ);
    if (record != saved) {
        set_current_session(server_cb, record);
    }
    // Worked out now because the later uses come after calls that may delete scb. An opened stream
    // implies no errors, but not the reverse: with error FALSE, res NO_ERR and sse_input FALSE
    // both values are false, and the command mode is left alone.
    const bool opened = stream_opened(scb, rpy);
    const bool errors = rpy->error || rpy->res != NO_ERR;
    const bool info = log_get_debug_level() >= LOG_DEBUG_INFO;
    if (opened) {
        if (info) {
            log_info("\n\nREST OK Reply for SSE session %u [%s]:\n", record->mgr_sid,
                     to_char(get_session_name(record)));
        }
    } else if (rpy->error) {
        log_error("\n\nREST Error Reply for SSE session %u [%s]:\n", record->mgr_sid,
                  to_char(get_session_name(record)));
    } else {
        log_error("\n\nError: ravav-evu: no HTTP reply parsed\n");
    }
    // The Session whose line subscribed waits for the answer like any other.
    if (const qrn_session_api_t *api = qrn_get_session_api(); api && rpy->reply) {
        // Delivery comes before the automatic handling below, which gets the reply by address and
        // may change it. The request's message id is used when the reply carries none.
        api->deliver_reply(scb, rpy->reply, errors ? TRUE : FALSE, rpy->msg_id ? rpy->msg_id : req->msg_id);
    }
    if (!errors && info && record->command_mode == CMD_MODE_NORMAL && interactive_mode()) {
        if (ut_test_running(server_cb)) {
            log_debug("\nOK\n");
        } else {
            log_info("\nOK\n");
        }
    }
    // Only a stream that opened leaves the session to its events; an error answer leaves it
    // in command state 1, usable for the next command.
    if (opened) {
        record->command_mode = CMD_MODE_AUTONOTIF;
    }
    boolean result = TRUE;
    bool gone = false;
    if (record->closed) {
        closed_cleanup(server_cb, record);
        result = FALSE;
        gone = true;
    } else {
        // The handler gets the address of this pointer and can take the value over or replace it.
        // Writing it back keeps free_both from releasing a stale pointer.
        val_value_t *value = rpy->reply;
        const status_t res = handle_auto_request_reply(server_cb, record, scb, mscb, &value,
                                                       errors ? TRUE : FALSE, OPERATION_FAILED_TAG);
        rpy->reply = value;
        if (res != NO_ERR) {
            log_debug("\nProcess reply failed (%s)", status_text(res));
        }
        // Tested a second time because handling the reply can itself close the session.
        if (record->closed) {
            closed_cleanup(server_cb, record);
            result = FALSE;
            gone = true;
        } else {
            result = check_session_deleted(scb) ? TRUE : FALSE;
            gone = !result;
        }
    }
    // A new default is needed when the session that went away was the current one, or when none
    // was current. Once gone is set, record is only compared here and must not be dereferenced.
    if ((gone && record == saved) || !saved) {
        set_new_default_session(server_cb);
        saved = get_current_session(server_cb);
    }
    // If A was current and the reply came for B, B was made current above and A is put back here.
    // If the reply was for A itself and A is still there, nothing has to change.
    if (saved && (gone || saved != record)) {
        set_current_session(server_cb, saved);
    }
    // The gone test protects scb, which may no longer exist. The flag was already set when opened
    // was worked out and is written again after the calls in between.
    if (opened && !gone) {
        if (info) {
            log_info("\nquarn: SSE mode is ON, ONLY local commands are available for SCB %u", sid);
        }
        scb->sse_input = TRUE;
    }
    log_debug2("\nquarn: exit reply handler for SCB %u", sid);
    free_both(req, rpy);
    return result;
}

status_t quarn_reply_process_xrd(ses_scb_t *scb, mgr_rpc_rpy_t *rpy, mgr_rpc_req_t *req, session_cb_t *record,
                                 const char *default_entry) {
    if (rpy && !rpy->error) {
        // With no discovery pending the reply is dropped and the entry point stays as it is.
        if (!record->xrd_pending) {
            free_both(req, rpy);
            return NO_ERR;
        }
        // Any failure, from no usable link to a failed copy, falls through to the default, which
        // then replaces whatever the discovery had already set in the session.
        if (rpy->reply && process_http_xrd(record, scb, rpy->reply) == NO_ERR) {
            free_both(req, rpy);
            return NO_ERR;
        }
    }
    log_warn("\nWarning: Failed to get entry point, Use default '%s'", default_entry);
    if (const status_t res = ses_set_entry_point(scb, X(default_entry)); res != NO_ERR) {
        free_both(req, rpy);
        return res;
    }
    const xmlChar *entry = ses_get_entry_point(scb);
    if (!entry) {
        free_both(req, rpy);
        return NO_ERR;
    }
    xmlChar *copy = xml_strdup(entry);
    free_both(req, rpy);
    // The old entry point is released only after the new copy exists, so a failed allocation
    // leaves the record unchanged.
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(record->entry_point);
    record->entry_point = copy;
    return NO_ERR;
}

// Takes links in document order and skips an unsuitable one without failing. With a Link of rel
// "other" followed by one of rel "restconf" and href "/restconf", the first is passed over and
// "/restconf" is used; later links are not looked at.
status_t process_http_xrd(session_cb_t *record, ses_scb_t *scb, const val_value_t *xrd) {
    QMX_RET_IF_MISSING(!record || !scb || !xrd, ERR_INT_NULL_PTR);
    const val_value_t *child = val_get_first_child(xrd);
    if (!child) {
        log_debug("\nNo child nodes found in XRD element");
    }
    for (; child; child = val_get_next_child(child)) {
        if (!child->name || xml_strcmp(child->name, X("Link")) != 0) {
            log_debug("\nSkipping unknown element '%s' in XRD'", child->name ? to_char(child->name) : "");
            continue;
        }
        const val_value_t *rel = attribute(child, "rel");
        if (!rel) {
            log_debug("\nSkipping XRD Link, missing 'rel' attr");
            continue;
        }
        if (rel->btyp != QMX_BT_STRING || !rel->v.str || xml_strcmp(rel->v.str, X("restconf")) != 0) {
            log_debug("\nSkipping XRD Link, rel not for restconf");
            continue;
        }
        const val_value_t *href = attribute(child, "href");
        if (!href) {
            log_debug("\nSkipping XRD Link, missing 'href' attr");
            continue;
        }
        // The type must be checked before v.str is read, since it tells which kind of value v
        // holds.
        if (href->btyp != QMX_BT_STRING || !href->v.str) {
            log_debug("\nSkipping XRD Link, 'href' attr wrong type");
            continue;
        }
        if (!usable_entry_point(to_char(href->v.str))) {
            log_debug("\nSkipping XRD Link, 'href' attr not an absolute path");
            continue;
        }
        log_debug2("\nGot XRD Link for restconf = '%s'", to_char(href->v.str));
        // The engine session is set first, then the record, then the device. A failure partway is
        // not undone here; quarn_reply_process_xrd answers it by setting the default in the
        // session and the record.
        if (const status_t res = ses_set_entry_point(scb, href->v.str); res != NO_ERR) {
            return res;
        }
        // The href text belongs to the reply, which the caller frees, so the record and the device
        // each need a copy of their own.
        xmlChar *copy = xml_strdup(href->v.str);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        qmx_mem_free(record->entry_point);
        record->entry_point = copy;
        if (device_cfg_t *device = record->session_cfg ? record->session_cfg->device : nullptr) {
            // The discovery is saved with the device: the next connect asks no more.
            xmlChar *saved = xml_strdup(href->v.str);
            if (!saved) {
                return ERR_INT_MALLOC_FAILED;
            }
            qmx_mem_free(device->entry_point);
            device->entry_point = saved;
        }
        return NO_ERR;
    }
    return ERR_INVALID_VALUE;
}

status_t process_restconf_caps(ses_scb_t *scb, const val_value_t *value) {
    QMX_RET_IF_MISSING(!scb, ERR_INT_NULL_PTR);
    // Set before any check, so the session is idle even if the value is missing or a capability
    // cannot be added.
    scb->state = SES_ST_IDLE;
    log_debug("\nmgr_hello: RESTCONF capability ok");
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (!value || !mscb) {
        return NO_ERR;
    }
    for (const val_value_t *child = val_get_first_child(value); child; child = val_get_next_child(child)) {
        // An entry with another name, an error status of its own or no string value is passed over
        // and does not end the loop.
        if (!child->name || xml_strcmp(child->name, X("capability")) != 0 || child->res != NO_ERR ||
            child->btyp != QMX_BT_STRING || !child->v.str) {
            continue;
        }
        // The skipped status means the text is not a standard capability, and only then is it
        // tried as an enterprise one. Any other failure ends the loop, while the capabilities
        // added before it stay in the list.
        status_t res = cap_add_std_string(&mscb->caplist, child->v.str, TRUE);
        if (res == INFO_OPERATION_SKIPPED) {
            log_debug2("\nmgr: Got enterprise capability %s", to_char(child->v.str));
            res = cap_add_ent(&mscb->caplist, child->v.str);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}
