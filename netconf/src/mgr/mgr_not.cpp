/*
 * Receives notifications for the client engine and passes them to one installed callback. There
 * are two ways in: mgr_not_dispatch parses XML from the session's reader, and val_dispatch_notif
 * takes a value that is parsed already. Both wrap the value in a message and end in
 * dispatch_notif, which locates the parts, calls the callback and frees the message unless the
 * callback kept it. The notification object and the callback live in the static not_state, so
 * mgr_not_init has to run before messages arrive and before a callback is set.
 */
#include "mgr_not.h"

#include "log.h"
#include "mgr_hello.h"
#include "mgr_val_parse.h"
#include "mgr_xml.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "ses.h"
#include "top.h"
#include "val.h"
#include "val_util.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

using qmx_text::X;

// State of the whole process, not of one session. notobj can be set while initialized is still
// FALSE, namely when the first registration in mgr_not_init failed.
struct mgr_not_state_t {
    boolean initialized;
    obj_template_t *notobj;
    mgr_not_cbfn_t callback;
};

mgr_not_state_t not_state;

// The first node of the event's subtree, depth first, whose object is a notification.
val_value_t *find_notif(val_value_t *val) {
    // The node itself is tested before its children, so an ordinary top-level notification is
    // found at once and find_nested sees that it is the event itself.
    if (val->obj != nullptr && obj_is_notif(val->obj)) {
        return val;
    }
    for (val_value_t *child = val_get_first_child(val); child != nullptr; child = val_get_next_child(child)) {
        if (val_value_t *found = find_notif(child)) {
            return found;
        }
    }
    return nullptr;
}

void find_nested(mgr_not_msg_t *msg) {
    val_value_t *found = find_notif(msg->event);
    if (found == nullptr || found == msg->event) {
        return;
    }
    // From here on the event is a data node with a notification somewhere below it. For an event
    // "interfaces" holding "interface" holding the notification "link-down", nested is "link-down"
    // and the path names "interface", its parent.
    msg->nested = found;
    if (found->parent == nullptr) {
        return;
    }
    xmlChar *path = nullptr;
    status_t res =
        val_gen_instance_id_ex2(nullptr, found->parent, msg->notification, QMX_IDFMT_RESTCONF, FALSE, &path);
    // Failing to build the path does not drop the message: it is still delivered with nested set
    // and notif_path NULL, so a callback has to allow for that pair.
    if (res != NO_ERR) {
        log_info("\nCannot generate notification path (%s)", status_text(res));
        qmx_mem_free(path);
        return;
    }
    msg->notif_path = path;
}

}  // namespace

status_t mgr_not_init(void) {
    if (not_state.initialized) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // Both fields are reset here, so a callback installed before mgr_not_init is lost.
    not_state.notobj = nullptr;
    not_state.callback = nullptr;
    qmx_module_t *mod = qmx_find_module(X(MGR_NOT_MODULE), nullptr);
    if (mod == nullptr) {
        return ERR_MODULE_NOT_FOUND;
    }
    not_state.notobj = qmx_find_object(mod, X("notification"));
    if (not_state.notobj == nullptr) {
        log_error("\nError: Not found '%s' object in '%s' module", "notification", MGR_NOT_MODULE);
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = top_register_node(X(MGR_NOT_MODULE), X("notification"), mgr_not_dispatch, MGR_TOP_MODE);
    if (res != NO_ERR) {
        return res;
    }
    // The flag is set between the two registrations on purpose of order: mgr_not_cleanup acts only
    // when it is set, so the first handler can still be removed if the second registration fails.
    // After such a failure another mgr_not_init is refused until the cleanup has run.
    not_state.initialized = TRUE;
    return top_register_node_val(X(MGR_NOT_MODULE), X("notification"), val_dispatch_notif, MGR_TOP_MODE);
}

void mgr_not_cleanup(void) {
    if (not_state.initialized) {
        top_unregister_node(X(MGR_NOT_MODULE), X("notification"), MGR_TOP_MODE);
        top_unregister_node_val(X(MGR_NOT_MODULE), X("notification"), MGR_TOP_MODE);
        // Resetting the whole struct drops the callback too; it has to be installed again after
        // the next mgr_not_init.
        not_state = mgr_not_state_t{};
    }
}

void mgr_not_set_callback(mgr_not_cbfn_t cbfn) {
    not_state.callback = cbfn;
}

mgr_not_cbfn_t mgr_not_get_callback(void) {
    return not_state.callback;
}

obj_template_t *mgr_not_get_obj(void) {
    // The flag is tested, not just the pointer, because a failed mgr_not_init can leave notobj
    // set.
    return not_state.initialized ? not_state.notobj : nullptr;
}

void mgr_not_free_msg(mgr_not_msg_t *msg) {
    QMX_VOID_QUIET_IF_MISSING(msg == nullptr);
    // Freeing the notification also ends eventTime, event and nested, which point into its tree
    // and must not be freed on their own.
    val_free_value(msg->notification);
    qmx_mem_free(msg->notif_path);
    qmx_mem_free(msg);
}

void mgr_not_clean_msgQ(dlq_hdr_t *msgQ) {
    // Frees the queued messages and leaves the queue header, which belongs to the caller, empty
    // and usable.
    QMX_VOID_IF_MISSING(msgQ == nullptr);
    while (mgr_not_msg_t *msg = dlq_dequeRec<mgr_not_msg_t>(msgQ)) {
        mgr_not_free_msg(msg);
    }
}

boolean mgr_not_dispatch(ses_scb_t *scb, xml_node_t *top, void *context) {
    (void)context;
    // Without a session the result is FALSE; with a session but no start node it is TRUE.
    QMX_RET_IF_MISSING(scb == nullptr || top == nullptr, scb != nullptr);
    if (not_state.notobj == nullptr) {
        log_error("\nNo notification module found\n");
        // The element has to be read to its end even when it is not wanted, or the reader would be
        // left in the middle of it.
        mgr_xml_skip_subtree(scb->reader, top);
        return TRUE;
    }
    auto *msg = static_cast<mgr_not_msg_t *>(qmx_mem_zalloc(sizeof(mgr_not_msg_t)));
    if (msg != nullptr) {
        msg->notification = val_new_value();
    }
    if (msg == nullptr || msg->notification == nullptr) {
        log_error("\nError: mgr_not: skipping incoming message");
        mgr_not_free_msg(msg);
        mgr_xml_skip_subtree(scb->reader, top);
        return TRUE;
    }
    msg->res = mgr_val_parse_notification(scb, not_state.notobj, top, msg->notification);
    // A parse error is logged and kept in msg->res; dispatch_notif then frees the message without
    // calling the callback. Extra nodes after the notification are only logged, and the message is
    // delivered.
    if (msg->res != NO_ERR) {
        log_info("\nmgr_not: got invalid notification on session %d (%s)", scb->sid, status_text(msg->res));
    } else if (scb->reader != nullptr && !xml_reader_done(scb->reader)) {
        log_info("\nmgr_not: got extra nodes in notification on session %d", scb->sid);
    }
    return dispatch_notif(scb, msg);
}

boolean val_dispatch_notif(ses_scb_t *scb, val_value_t *val, void *context) {
    (void)context;
    if (scb == nullptr) {
        // This function owns val from the moment it is called, so each early return below frees it
        // as well.
        val_free_value(val);
        return FALSE;
    }
    if (val == nullptr) {
        return TRUE;
    }
    if (not_state.notobj == nullptr) {
        log_error("\nNo notification module found\n");
        val_free_value(val);
        return TRUE;
    }
    auto *msg = static_cast<mgr_not_msg_t *>(qmx_mem_zalloc(sizeof(mgr_not_msg_t)));
    if (msg == nullptr) {
        log_error("\nError: mgr_not: skipping incoming message (malloc failed)");
        val_free_value(val);
        return TRUE;
    }
    // The zeroed message already has status 0, which dispatch_notif needs before it will deliver
    // it.
    msg->notification = val;
    return dispatch_notif(scb, msg);
}

boolean dispatch_notif(ses_scb_t *scb, mgr_not_msg_t *msg) {
    QMX_RET_IF_MISSING(msg == nullptr, TRUE);
    if (msg->res == NO_ERR && msg->notification != nullptr) {
        val_value_t *first = val_get_first_child(msg->notification);
        // A missing or misnamed first child is logged but does not stop delivery. With the
        // children "foo" and "bar", eventTime stays NULL and event is "bar"; with no children both
        // are NULL.
        if (first == nullptr) {
            log_error("\nError: expected 'eventTime' in notification, got nothing");
        } else if (xml_strcmp(first->name, X("eventTime")) == 0) {
            msg->eventTime = first;
        } else {
            log_error("\nError: expected 'eventTime' in notification, got '%s'",
                      reinterpret_cast<const char *>(first->name));
        }
        msg->event = first != nullptr ? val_get_next_child(first) : nullptr;
        if (msg->event != nullptr) {
            find_nested(msg);
        }
        if (not_state.callback != nullptr) {
            boolean consumed = FALSE;
            not_state.callback(scb, msg, &consumed);
            // Once the callback has set consumed, the message is its property and may be gone
            // already, so msg is not touched again.
            if (consumed) {
                return TRUE;
            }
        }
    }
    mgr_not_free_msg(msg);
    return TRUE;
}
