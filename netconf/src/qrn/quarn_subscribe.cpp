#include "quarn_subscribe.h"

#include <string>

#include "cap.h"
#include "dlq.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "quarn_ses_cmd.h"
#include "quarn_utils.h"
#include "session_cb.h"
#include "val.h"
#include "val_clone.h"
#include "val_print.h"
#include "val_set.h"

namespace {

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

const cap_list_t *server_caps(const session_cb_t *session_cb) {
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    const mgr_scb_t *mscb = scb ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb ? &mscb->caplist : nullptr;
}

// The filter as the record keeps it: its text, or a mark for a filter that prints as none.
std::string filter_name(const val_value_t *filter) {
    if (!filter) {
        return {};
    }
    xmlChar *text = val_make_sprintf_string(filter);
    std::string name = text ? reinterpret_cast<const char *>(text) : "filter";
    qmx_mem_free(text);
    return name;
}

bool setting_up(const session_cb_t *session_cb) {
    return session_cb->command_mode == CMD_MODE_AUTONOTIF;
}

status_t drop_record(session_cb_t *session_cb, const xmlChar *first, const xmlChar *second) {
    quarn_subscribe_cb_t *found = find_subscribe_cb(session_cb, first, second);
    if (!found) {
        return ERR_NOT_FOUND;
    }
    dlq_remove(&found->qhdr);
    free_subscribe_cb(found);
    session_cb->subscription_active = FALSE;
    return NO_ERR;
}

}  // namespace

status_t establish_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                       const xmlChar *stream, const val_value_t *filter,
                                       const xmlChar *encoding, const xmlChar *description) {
    (void)encoding;
    (void)description;
    if (!session_cb || !stream) {
        return ERR_MISSING_PARAMETER;
    }
    const cap_list_t *caps = server_caps(session_cb);
    if (!caps || !cap_std_set(caps, CAP_STDID_NOTIFICATION)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // An event-notification subscription is the session's only one.
    if (!dlq_isEmpty(&session_cb->subscriptionQ) || setting_up(session_cb)) {
        return ERR_RESOURCE_IN_USE;
    }
    qmx_module_t *mod = get_notifications_mod(server_cb, session_cb);
    obj_template_t *rpc =
        mod ? obj_find_template_top(mod, qmx_get_modname(mod), X("create-subscription")) : nullptr;
    obj_template_t *input = rpc ? obj_find_child(rpc, obj_get_mod_name(rpc), X("input")) : nullptr;
    obj_template_t *stream_obj =
        input ? obj_find_child(input, obj_get_mod_name(input), X("stream")) : nullptr;
    if (!stream_obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const std::string second = filter_name(filter);
    quarn_subscribe_cb_t *record = new_subscribe_cb(stream, filter ? X(second.c_str()) : nullptr);
    val_value_t *request = record ? val_new_value() : nullptr;
    if (!request) {
        free_subscribe_cb(record);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(request, rpc);
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(stream_obj, stream, &res);
    if (leaf) {
        val_add_child(leaf, request);
    }
    if (res == NO_ERR && filter) {
        obj_template_t *filter_obj = obj_find_child(input, obj_get_mod_name(input), X("filter"));
        val_value_t *copy = filter_obj ? val_clone(filter) : nullptr;
        if (!copy) {
            res = filter_obj ? ERR_INT_MALLOC_FAILED : ERR_DEFINITION_NOT_FOUND;
        } else {
            copy->obj = filter_obj;
            copy->nsid = obj_get_nsid(filter_obj);
            copy->name = obj_get_name(filter_obj);
            val_add_child(copy, request);
        }
    }
    if (res != NO_ERR) {
        val_free_value(request);
        free_subscribe_cb(record);
        return res;
    }
    res = send_rpc_request_ex(server_cb, session_cb, rpc, request);
    if (res != NO_ERR) {
        free_subscribe_cb(record);
        return res;
    }
    dlq_enque(&record->qhdr, &session_cb->subscriptionQ);
    session_cb->subscription_active = TRUE;
    return NO_ERR;
}

status_t end_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                 const val_value_t *filter) {
    (void)server_cb;
    if (!session_cb || !stream) {
        return ERR_MISSING_PARAMETER;
    }
    const std::string second = filter_name(filter);
    return drop_record(session_cb, stream, filter ? X(second.c_str()) : nullptr);
}

status_t establish_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                          const xmlChar *datastore, const xmlChar *selection,
                                          const xmlChar *encoding, const xmlChar *description,
                                          boolean on_change, uint16_t period) {
    (void)encoding;
    (void)description;
    (void)on_change;
    (void)period;
    if (!session_cb || !datastore || !selection) {
        return ERR_MISSING_PARAMETER;
    }
    if (qmx_nmda_get_ds_enum(datastore) == 0) {
        return ERR_INVALID_VALUE;
    }
    // least: the yang-push request itself is the reply side's; no server is taken to offer it
    // until that side lands.
    if (!get_yang_push_mod(server_cb, session_cb)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    if (!dlq_isEmpty(&session_cb->subscriptionQ) || setting_up(session_cb)) {
        return ERR_RESOURCE_IN_USE;
    }
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t end_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                    const xmlChar *datastore, const xmlChar *selection) {
    (void)server_cb;
    if (!session_cb || !datastore || !selection) {
        return ERR_MISSING_PARAMETER;
    }
    return drop_record(session_cb, datastore, selection);
}

status_t delete_subscription_by_id(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t id) {
    (void)server_cb;
    if (!session_cb || id == 0) {
        return ERR_MISSING_PARAMETER;
    }
    // Ids come with the replies of dynamic subscriptions; an event-notification subscription
    // has none, so no record matches.
    return ERR_NOT_FOUND;
}
