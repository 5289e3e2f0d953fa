/*
 * Starts, stops, lists and frees a session's notification subscriptions, and works out what the
 * server offers for them. A start picks RFC 5277 or RFC 8639 from the session's capabilities,
 * builds the request from the session's own modules, sends it, then queues the record and keeps it
 * as the one pending start. The reply, handed in through the installed hooks, makes the record
 * active or frees it. A stop asks the server only for a started record; a stop of a pending one
 * waits for its reply. The subscription queue, the pending pointer, subscription_active and the
 * command mode are shared state and must change together.
 */
#include "quarn_subscribe.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "cap.h"
#include "dlq.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_cbor.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_utils.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_build.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

constexpr const char *SN_MOD = "ietf-subscribed-notifications";
constexpr const char *YP_MOD = "ietf-yang-push";
// Looked up for two operations: establish-subscription, whose presence sets caps.establish, and
// cancel-subscription, which ends an RFC 5277 subscription and is tried only when that flag is
// set.
constexpr const char *SYSTEM_MOD = "reveradiv-udovuv";

using qmx_text::X;

using qmx_text::C;

const char *or_none(const xmlChar *text) {
    return text ? C(text) : "none";
}

const char *yes_no(boolean value) {
    return value ? "yes" : "no";
}

bool info_on() {
    return log_get_debug_level() >= LOG_DEBUG_INFO;
}

// The kind is used as the index, so the order of the names has to follow the QRN_SUB_KIND values.
// A value of 4 or more gives "unknown" instead of reading past the table.
const char *kind_name(uint32_t kind) {
    static constexpr std::array<const char *, 4> NAMES = {
        "none", "Old Dynamic (RFC 5277)", "New Dynamic (RFC 8639)", "New Configured (RFC 8639)"};
    return kind < NAMES.size() ? NAMES[kind] : "unknown";
}

// Indexed by the record's state in the same way: a new state needs its name at the matching place,
// and until then a value of 5 or more prints as "unknown".
const char *state_name(uint32_t state) {
    static constexpr std::array<const char *, 5> NAMES = {"none", "state", "active", "suspended", "end"};
    return state < NAMES.size() ? NAMES[state] : "unknown";
}

// The identity an encoding name stands for; NULL for a name of none.
const char *encoding_identity(const xmlChar *encoding) {
    // A null name is read as an empty string and so matches nothing. The match is exact and
    // case-sensitive: "json" gives encode-json, "JSON" gives NULL, and add_encoding then leaves
    // the leaf out.
    const std::string_view name = encoding ? C(encoding) : "";
    return name == "xml"    ? "encode-xml"
           : name == "json" ? "encode-json"
           : name == "cbor" ? "encode-cbor"
                            : nullptr;
}

// A suspended subscription counts as started because the server still holds it, so a stop has to
// ask for its end. A record that is only requested does not count.
bool started(const subscribe_cb_t *sub) {
    return sub->state == QRN_SUB_STATE_ACTIVE || sub->state == QRN_SUB_STATE_SUSPENDED;
}

// The flag others read as "a subscription keeps this session informed": true while a started
// record remains or a start that nobody stopped is awaited.
void refresh_subscription_active(session_cb_t *session_cb) {
    boolean active = FALSE;
    for (auto *sub = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ); sub && !active;
         sub = dlq_nextRec(sub)) {
        active = started(sub) ? TRUE : FALSE;
    }
    const subscribe_cb_t *pending = session_cb->pending_subscription;
    // With one requested record and nothing started, the loop leaves active FALSE but the pending
    // start makes the flag TRUE. Once that start is marked to be stopped, it no longer counts and
    // the flag falls back to what the queue says.
    session_cb->subscription_active = active || (pending && !pending->stop_when_started) ? TRUE : FALSE;
}

// Looking at the first record is enough: an RFC 5277 start is accepted only on an empty queue, and
// while such a record is first both start functions refuse another.
bool old_dynamic_first(session_cb_t *session_cb) {
    const auto *first = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ);
    return first && first->kind == QRN_SUB_KIND_OLD_DYNAMIC;
}

// The manager session while it can still take a request; NULL once it is gone or shutting down.
ses_scb_t *live_scb(const session_cb_t *session_cb) {
    // Manager session id 0 means there is no connection, so no lookup is made. The comparison
    // below relies on the order of the session states: SES_ST_SHUTDOWN_REQ and whatever follows it
    // count as gone.
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    return scb && scb->state < SES_ST_SHUTDOWN_REQ ? scb : nullptr;
}

// The capabilities as the connection offers them: a line may start a subscription before the
// connect sequence's notification step read them.
const notif_caps_t &current_caps(server_cb_t *server_cb, session_cb_t *session_cb) {
    server_cb_t *context = server_cb ? server_cb : session_cb->server_cb;
    ses_scb_t *scb = live_scb(session_cb);
    // Neither this function nor qrn_subscribe_set_caps sets notif_caps_done, so the capabilities
    // are read afresh on each call until the flag is set elsewhere. Without a context or a live
    // session the stored ones are returned as they stand.
    if (!session_cb->notif_caps_done && context && scb) {
        qrn_subscribe_set_caps(context, session_cb, scb);
    }
    return session_cb->notif_caps;
}

bool has_rpc(qmx_module_t *mod, const char *name) {
    return mod && qmx_find_rpc(mod, X(name));
}

// ---- building the requests

// The operation's value, named after it; NULL when memory runs out.
val_value_t *new_operation(obj_template_t *rpc) {
    val_value_t *request = val_new_value();
    if (request) {
        val_init_from_template(request, rpc);
    }
    return request;
}

// A leaf of the object under the parent.
status_t add_leaf(val_value_t *parent, obj_template_t *obj, const char *text) {
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(obj, X(text), &res);
    if (!leaf) {
        // Falls back to a memory error when the builder returned no leaf but left res at NO_ERR;
        // otherwise the caller would take the missing leaf for success.
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // From here the leaf belongs to the parent, so a build that fails later needs only the request
    // freed, not its leaves one by one.
    val_add_child(leaf, parent);
    return NO_ERR;
}

// An identityref leaf naming an identity of the module. The identity is named by its module's
// namespace rather than looked up: the session's modules need not be in the registry that a
// lookup searches.
status_t add_identity_leaf(val_value_t *parent, obj_template_t *obj, qmx_module_t *identity_mod,
                           const char *name) {
    // Checked before the namespace id is read from the module. This is also where a missing
    // datastores module is noticed, since build_datastore_establish passes its lookup result
    // straight in.
    if (!identity_mod) {
        return ERR_MODULE_NOT_FOUND;
    }
    val_idref_t idref{qmx_get_mod_nsid(identity_mod), const_cast<xmlChar *>(X(name)), nullptr};
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_idref_obj(obj, &idref, &res);
    if (!leaf) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    val_add_child(leaf, parent);
    return NO_ERR;
}

// parent is the value being filled and parent_obj the schema node it was made from; the two have
// to match, or the leaf is looked up in one place and added in another.
status_t add_child_leaf(val_value_t *parent, obj_template_t *parent_obj, const char *module, const char *name,
                        const char *text) {
    obj_template_t *obj = obj_find_child(parent_obj, X(module), X(name));
    return obj ? add_leaf(parent, obj, text) : ERR_DEFINITION_NOT_FOUND;
}

// The encoding leaf, when the record's encoding names an identity: from the input's object
// when it has one, else a plain string leaf in the module's namespace.
status_t add_encoding(val_value_t *request, obj_template_t *encoding_obj, qmx_module_t *sn_mod,
                      const subscribe_cb_t *sub) {
    const char *identity = encoding_identity(sub->encoding);
    // No encoding, or a name that is not one of the three, is no error: the request goes out
    // without the leaf, which leaves the encoding to the server.
    if (!identity) {
        return NO_ERR;
    }
    if (encoding_obj) {
        return add_identity_leaf(request, encoding_obj, sn_mod, identity);
    }
    val_value_t *leaf = val_make_string(qmx_get_mod_nsid(sn_mod), X("encoding"), X(identity));
    if (!leaf) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_add_child(leaf, request);
    return NO_ERR;
}

// The on-change or periodic container of a datastore subscription, with its period.
status_t add_update_trigger(val_value_t *request, obj_template_t *input, const subscribe_cb_t *sub) {
    const char *container = sub->on_change ? "on-change" : "periodic";
    obj_template_t *obj = obj_find_child(input, X(YP_MOD), X(container));
    val_value_t *trigger = obj ? val_new_value() : nullptr;
    // One null pointer stands for two failures, and obj tells them apart: with an object the
    // allocation failed, without one the container is missing from the session's schema.
    if (!trigger) {
        return obj ? ERR_INT_MALLOC_FAILED : ERR_DEFINITION_NOT_FOUND;
    }
    val_init_from_template(trigger, obj);
    // Added to the request before its own leaf is built, so that a failure in the leaf leaves the
    // container where freeing the request also frees it.
    val_add_child(trigger, request);
    // The leaf builder takes text, so the number is printed first. A refresh rate of 500 without
    // on-change becomes periodic with period "500", in centiseconds, that is 5 seconds; with
    // on-change the same number goes out as the dampening-period.
    const std::string period = std::to_string(static_cast<uint32_t>(sub->refresh_rate));
    return add_child_leaf(trigger, obj, YP_MOD, sub->on_change ? "dampening-period" : "period",
                          period.c_str());
}

// <create-subscription>: a stream leaf unless the stream is NETCONF.
status_t build_create_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                   const subscribe_cb_t *sub, obj_template_t **rpc, val_value_t **request) {
    const char *stream = sub->stream ? C(sub->stream) : "NETCONF";
    log_debug("\nSending <create-subscription> request for '%s' stream\n", stream);
    qmx_module_t *mod = get_notifications_mod(server_cb, session_cb);
    if (!mod) {
        log_error("\nError finding notifications module for this session\n");
        return ERR_MODULE_NOT_FOUND;
    }
    *rpc = qmx_find_rpc(mod, X("create-subscription"));
    if (!*rpc) {
        log_error("\nError finding <create-subscription> rpc\n");
        return ERR_DEFINITION_NOT_FOUND;
    }
    *request = new_operation(*rpc);
    if (!*request) {
        log_error("\nError allocating a new RPC request\n");
        return ERR_INT_MALLOC_FAILED;
    }
    // NETCONF is the default stream of create-subscription, so the bare operation asks for it. The
    // comparison is case-sensitive, and another spelling goes out as a stream leaf.
    if (std::string_view(stream) == "NETCONF") {
        return NO_ERR;
    }
    obj_template_t *input = obj_find_child(*rpc, obj_get_mod_name(*rpc), X("input"));
    obj_template_t *stream_obj =
        input ? obj_find_child(input, obj_get_mod_name(input), X("stream")) : nullptr;
    // On failure the half-built request stays in *request; send_subscription_start frees it. The
    // same holds for both establish builders.
    status_t res = stream_obj ? add_leaf(*request, stream_obj, stream) : ERR_DEFINITION_NOT_FOUND;
    if (res == ERR_INT_MALLOC_FAILED) {
        log_error("\nError allocating stream parameter for RPC request\n");
    }
    return res;
}

// The RFC 8639 operation and its input; the messages name what is missing.
struct Establish {
    qmx_module_t *sn_mod = nullptr;
    obj_template_t *rpc = nullptr;
    obj_template_t *input = nullptr;
};

status_t find_establish(server_cb_t *server_cb, session_cb_t *session_cb, bool datastore, Establish *out) {
    out->sn_mod = get_subscribed_notifications_mod(server_cb, session_cb);
    if (!out->sn_mod) {
        log_error("\nError finding notifications module for this session\n");
        return ERR_MODULE_NOT_FOUND;
    }
    // Only the module's presence matters here, so the pointer is not kept: the datastore leaves
    // are later found by name under the input node of the other module's operation.
    if (datastore && !get_yang_push_mod(server_cb, session_cb)) {
        log_error("\nError finding YANG Push module for this session\n");
        return ERR_MODULE_NOT_FOUND;
    }
    out->rpc = qmx_find_rpc(out->sn_mod, X("establish-subscription"));
    if (!out->rpc) {
        log_error("\nError finding <establish-subscription> rpc\n");
        return ERR_DEFINITION_NOT_FOUND;
    }
    out->input = obj_find_child(out->rpc, X(SN_MOD), X("input"));
    if (!out->input) {
        log_error(datastore ? "\nError finding input for <establish-subscription> rpc\n"
                            : "\nError finding <establish-subscription> input node\n");
        return ERR_DEFINITION_NOT_FOUND;
    }
    return NO_ERR;
}

status_t build_datastore_establish(server_cb_t *server_cb, session_cb_t *session_cb,
                                   const subscribe_cb_t *sub, obj_template_t **rpc, val_value_t **request) {
    log_debug("\nSending <establish-subscription> request for '%s' datastore\n", C(sub->datastore));
    Establish op;
    status_t res = find_establish(server_cb, session_cb, true, &op);
    if (res != NO_ERR) {
        return res;
    }
    // The encoding object may be missing, as add_encoding has a fallback for that. The datastore
    // object may not, and it is checked before a request is allocated.
    obj_template_t *encoding_obj = obj_find_child(op.input, nullptr, X("encoding"));
    obj_template_t *datastore_obj = obj_find_child(op.input, nullptr, X("datastore"));
    if (!datastore_obj) {
        log_error("\nError finding datastore for <establish-subscription>\n");
        return ERR_DEFINITION_NOT_FOUND;
    }
    *rpc = op.rpc;
    *request = new_operation(op.rpc);
    if (!*request) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = add_identity_leaf(*request, datastore_obj, get_datastores_mod(server_cb, session_cb),
                            C(sub->datastore));
    if (res == NO_ERR) {
        // A leading slash decides how the selection is sent: "/interfaces" goes out as an XPath
        // filter, "my-filter" as a reference to a filter configured on the server. The pointer is
        // read unchecked, which holds because start_datastore_subscription refuses a null
        // selection.
        const char *selection = sub->filter[0] == '/' ? "datastore-xpath-filter" : "selection-filter-ref";
        res = add_child_leaf(*request, op.input, YP_MOD, selection, C(sub->filter));
    }
    if (res == NO_ERR) {
        res = add_update_trigger(*request, op.input, sub);
    }
    return res == NO_ERR ? add_encoding(*request, encoding_obj, op.sn_mod, sub) : res;
}

status_t build_stream_establish(server_cb_t *server_cb, session_cb_t *session_cb, const subscribe_cb_t *sub,
                                obj_template_t **rpc, val_value_t **request) {
    const char *stream = sub->stream ? C(sub->stream) : "NETCONF";
    log_debug("\nSending <establish-subscription> request for '%s' stream\n", stream);
    Establish op;
    status_t res = find_establish(server_cb, session_cb, false, &op);
    if (res != NO_ERR) {
        return res;
    }
    // A null filter means no filter, while an empty one is refused: it is neither a path nor the
    // name of a filter. The check comes before the allocation, so there is nothing to free.
    if (sub->filter && !sub->filter[0]) {
        return ERR_INVALID_VALUE;
    }
    *rpc = op.rpc;
    *request = new_operation(op.rpc);
    if (!*request) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = add_child_leaf(*request, op.input, SN_MOD, "stream", stream);
    if (res == NO_ERR && sub->filter) {
        // The same rule as for a datastore selection: text that starts with a slash is an XPath
        // expression, other text names a filter on the server.
        const char *kind = sub->filter[0] == '/' ? "stream-xpath-filter" : "stream-filter-ref";
        res = add_child_leaf(*request, op.input, SN_MOD, kind, C(sub->filter));
    }
    return res == NO_ERR
               ? add_encoding(*request, obj_find_child(op.input, nullptr, X("encoding")), op.sn_mod, sub)
               : res;
}

status_t send_subscription_start(server_cb_t *server_cb, session_cb_t *session_cb,
                                 const subscribe_cb_t *sub) {
    if (!live_scb(session_cb)) {
        log_error("\nError: session terminated; Skipping start subscription\n");
        return ERR_OPERATION_FAILED;
    }
    obj_template_t *rpc = nullptr;
    val_value_t *request = nullptr;
    // Stays the result for a record whose kind is neither of the two dynamic ones, since no branch
    // below builds a request for it.
    status_t res = ERR_OPERATION_NOT_SUPPORTED;
    if (sub->kind == QRN_SUB_KIND_OLD_DYNAMIC) {
        res = build_create_subscription(server_cb, session_cb, sub, &rpc, &request);
    } else if (sub->kind == QRN_SUB_KIND_NEW_DYNAMIC) {
        res = sub->datastore_flag ? build_datastore_establish(server_cb, session_cb, sub, &rpc, &request)
                                  : build_stream_establish(server_cb, session_cb, sub, &rpc, &request);
    }
    if (res != NO_ERR) {
        // Reached only when building failed, with a request that was never handed to the send
        // call. It may be partly filled, and its children go with it.
        val_free_value(request);
        return res;
    }
    res = send_rpc_request_ex(server_cb, session_cb, rpc, request);
    if (res == NO_ERR) {
        // Set only once the request is out. The mode brings the reply to subscription_reply_step,
        // and the flag is already TRUE while the reply is awaited, so start_autonotif refuses a
        // second start in the meantime.
        session_cb->command_mode = CMD_MODE_AUTONOTIF;
        session_cb->subscription_active = TRUE;
    }
    return res;
}

// The request that ends a started subscription; its problems are only logged.
void send_subscription_stop(session_cb_t *session_cb, const subscribe_cb_t *sub) {
    // Without a live session there is nobody to ask. The callers go on to free the record whatever
    // happens here, which is why the function returns no status.
    if (!live_scb(session_cb)) {
        log_warn("\nWarniong: session terminated; Cannot stop subscription\n");
        return;
    }
    obj_template_t *rpc = nullptr;
    val_value_t *request = nullptr;
    if (sub->kind == QRN_SUB_KIND_OLD_DYNAMIC) {
        if (!session_cb->notif_caps.establish) {
            log_warn("\nWarning: session does not support <cancel-subscription>");
            return;
        }
        log_debug("\nSending <cancel-subscription> request\n");
        qmx_module_t *mod = get_session_module(session_cb, X(SYSTEM_MOD), nullptr);
        if (!mod) {
            log_error("\nError: <cancel-subscription> not supprted by this session\n");
            return;
        }
        if (!(rpc = qmx_find_rpc(mod, X("cancel-subscription")))) {
            log_error("\nError finding <cancel-subscription> rpc\n");
            return;
        }
        if (!(request = new_operation(rpc))) {
            log_error("\nError allocating a new RPC request\n");
            return;
        }
    } else if (sub->kind == QRN_SUB_KIND_NEW_DYNAMIC) {
        if (!session_cb->notif_caps.delete_sub) {
            log_warn("\nWarning: session does not support <delete-subscription>");
            return;
        }
        log_debug("\nSending <delete-subscription> request\n");
        // An id of 0 means the server never gave one. delete-subscription needs the id, so the
        // module is then not even looked up and the function ends below without sending.
        qmx_module_t *mod = sub->sub_id ? get_session_module(session_cb, X(SN_MOD), nullptr) : nullptr;
        rpc = mod ? qmx_find_rpc(mod, X("delete-subscription")) : nullptr;
        obj_template_t *input = rpc ? obj_find_child(rpc, X(SN_MOD), X("input")) : nullptr;
        if (!input || !(request = new_operation(rpc))) {
            return;
        }
        const std::string id = std::to_string(sub->sub_id);
        // The request still belongs to this function until it is sent, so a failed id leaf has to
        // free it here.
        if (add_child_leaf(request, input, SN_MOD, "id", id.c_str()) != NO_ERR) {
            val_free_value(request);
            return;
        }
    } else {
        // Nothing to ask of the server for the other kinds.
        return;
    }
    // The mode is changed only after a successful send. The stop's reply then also reaches
    // subscription_reply_step, which does nothing with it when no start is pending.
    if (send_rpc_request(session_cb, rpc, request) == NO_ERR) {
        session_cb->command_mode = CMD_MODE_AUTONOTIF;
    }
}

// Sends the record's start and keeps it as the session's pending subscription; the record is
// freed when the send fails.
status_t start_record(server_cb_t *server_cb, session_cb_t *session_cb, subscribe_cb_t *sub) {
    sub->state = QRN_SUB_STATE_REQUESTED;
    const status_t res = send_subscription_start(server_cb, session_cb, sub);
    if (res != NO_ERR) {
        // The record is not on a queue yet, so it can be freed directly. The caller has given it
        // up in either case and must not touch it after the call.
        free_subscribe_cb(sub);
        return res;
    }
    // Queued only after the send succeeded, so a start that could not be sent never shows up in
    // listings or in the duplicate check.
    dlq_enque(&sub->qhdr, &session_cb->subscriptionQ);
    // Both the queue and this pointer now refer to the same record. Whoever frees it has to clear
    // both, as drop_pending and free_all_subscriptions do.
    session_cb->pending_subscription = sub;
    // The request just sent is the last one queued: its message-id picks its reply out.
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    const mgr_rpc_req_t *req = mscb ? dlq_lastRec<mgr_rpc_req_t>(&mscb->reqQ) : nullptr;
    // The strict comparison leaves room for the terminator that the copy takes along: if the
    // buffer held 16 bytes, 15 characters would be the longest id to fit. A longer id is not
    // copied.
    if (req && req->msg_id && xml_strlen(req->msg_id) < sizeof sub->start_msg_id) {
        std::memcpy(sub->start_msg_id, req->msg_id, xml_strlen(req->msg_id) + 1);
    }
    return NO_ERR;
}

// The request is taken off the queue before its reply is handed over: while the start request
// is still queued, the reply answers another one (a stop sent before it).
bool answers_start(session_cb_t *session_cb, const subscribe_cb_t *sub) {
    mgr_scb_t *mscb = session_cb_mscb(session_cb);
    // With no manager record or no noted message-id there is nothing to compare, so the reply is
    // taken as the start's own. Otherwise it is the start's only when that request has left the
    // queue.
    return !mscb || sub->start_msg_id[0] == '\0' || !mgr_rpc_find_request(mscb, sub->start_msg_id);
}

// Takes the record off the queue and ends it. A start still awaiting its reply would name no
// server subscription yet, and freeing the record now would leave one nobody can end once the
// reply says it started: its reply frees it instead.
void stop_record(session_cb_t *session_cb, subscribe_cb_t *sub) {
    // Removed first in both cases. A pending record is from now on reachable only through
    // pending_subscription, so a new start no longer finds it as a duplicate, though it is still
    // refused until the reply is in.
    dlq_remove(&sub->qhdr);
    if (session_cb->pending_subscription == sub) {
        sub->stop_when_started = TRUE;
    } else {
        // The server is asked only about a subscription it holds; a record in another state is
        // just freed. The request must go before the free because it reads the kind and id from
        // the record.
        if (started(sub)) {
            send_subscription_stop(session_cb, sub);
        }
        free_subscribe_cb(sub);
    }
    // Needed on both paths: marking a pending start to be stopped changes the flag as much as
    // removing a started record does.
    refresh_subscription_active(session_cb);
}

uint32_t id_of(const val_value_t *val) {
    if (val->btyp == QMX_BT_UINT32) {
        return val->v.num.u;
    }
    // An id of another type is turned into text and read as a decimal number. Text that cannot be
    // made or does not start with a number gives 0, which the rest of the code treats as no id.
    xmlChar *text = val_make_sprintf_string(val);
    const uint32_t id = text ? static_cast<uint32_t>(std::strtoul(C(text), nullptr, 10)) : 0;
    qmx_mem_free(text);
    return id;
}

// The pending start failed: its record goes.
void drop_pending(session_cb_t *session_cb) {
    // Expects a pending record and does not check for one; both callers test the pointer first.
    subscribe_cb_t *sub = session_cb->pending_subscription;
    session_cb->pending_subscription = nullptr;
    // A record whose stop was asked while it was pending is already off the queue, and removing it
    // a second time would damage the links.
    if (dlq_onQueue(&sub->qhdr)) {
        dlq_remove(&sub->qhdr);
    }
    free_subscribe_cb(sub);
    refresh_subscription_active(session_cb);
}

void dump_failed_reply(session_cb_t *session_cb, val_value_t *reply) {
    log_error("\nError: start subscription request failed on the server");
    val_dump_value_max(reply, 0, session_cb->session_vars.indent, VAL_DUMP_LOG,
                       static_cast<qmx_display_mode_t>(get_session_display_mode(session_cb)), FALSE, FALSE,
                       LOG_DEBUG_ERROR);
    log_error_append("\n\n");
}

// ---- the record layer's hooks

status_t connect_step(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb) {
    // The capabilities come first because the autonotif start chooses its kind of subscription
    // from them.
    qrn_subscribe_set_caps(server_cb, session_cb, scb);
    // The skipped status tells the caller that no request went out and so no reply is to be
    // awaited.
    return session_cb->session_vars.autonotif ? start_autonotif(server_cb, session_cb, nullptr)
                                              : INFO_OPERATION_SKIPPED;
}

// Command mode 12 follows a stop request too: its reply needs nothing beyond the general path.
// Without a reply the request ended unanswered (timed out or canceled), and a start with it.
status_t subscription_reply_step(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                                 boolean error) {
    if (!session_cb->pending_subscription) {
        return NO_ERR;
    }
    if (!reply) {
        drop_pending(session_cb);
        return NO_ERR;
    }
    // Suppose a stop goes out as message 7 and a start as message 8. When the reply to 7 arrives,
    // request 8 is still queued, so the reply is not the start's. The mode is set again so that
    // the reply to 8 also comes to this step.
    if (!answers_start(session_cb, session_cb->pending_subscription)) {
        session_cb->command_mode = CMD_MODE_AUTONOTIF;
        return NO_ERR;
    }
    return handle_subscription_start_reply(server_cb, session_cb, reply, error);
}

}  // namespace

void qrn_subscribe_set_caps(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb || !scb);
    const mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    QMX_VOID_IF_MISSING(!mscb);
    notif_caps_t &caps = session_cb->notif_caps;
    // Cleared as a whole so that nothing is carried over from an earlier connection. A module the
    // session lacks leaves its flags FALSE, since the blocks below are then skipped.
    caps = {};
    const ses_protocol_t protocol = ses_get_protocol(scb);
    caps.netconf_session = protocol == QMX_PROTO_NETCONF10 || protocol == QMX_PROTO_NETCONF11 ? TRUE : FALSE;
    caps.xpath = cap_std_set(&mscb->caplist, CAP_STDID_XPATH);
    caps.notification = cap_std_set(&mscb->caplist, CAP_STDID_NOTIFICATION);
    caps.interleave = cap_std_set(&mscb->caplist, CAP_STDID_INTERLEAVE);
    caps.establish =
        has_rpc(get_session_module(session_cb, X(SYSTEM_MOD), nullptr), "establish-subscription");
    // Asks whether this session supports the feature, not merely whether the module defines it.
    // Operations and containers are instead judged by their presence in the session's module.
    const auto sn_feature = [&](const char *name) {
        return feature_supported_by_session(session_cb, X(SN_MOD), nullptr, X(name));
    };
    if (qmx_module_t *sn = get_session_module(session_cb, X(SN_MOD), nullptr)) {
        caps.replay = sn_feature("replay");
        caps.dynamic = has_rpc(sn, "establish-subscription");
        caps.modify = has_rpc(sn, "modify-subscription");
        caps.delete_sub = has_rpc(sn, "delete-subscription");
        caps.kill = has_rpc(sn, "kill-subscription");
        caps.configured = sn_feature("configured");
        caps.dscp = sn_feature("dscp");
        caps.streams = qmx_find_object(sn, X("streams")) ? TRUE : FALSE;
        caps.filters = qmx_find_object(sn, X("filters")) ? TRUE : FALSE;
        caps.encode_xml = sn_feature("encode-xml");
        caps.encode_json = sn_feature("encode-json");
    }
    // The module alone is enough for yang_push; on-change is a separate feature of it, and
    // start_datastore_subscription checks the two separately.
    if (get_session_module(session_cb, X(YP_MOD), nullptr)) {
        caps.yang_push = TRUE;
        caps.on_change = feature_supported_by_session(session_cb, X(YP_MOD), nullptr, X("on-change"));
    }
    caps.encode_cbor = yang_cbor_encoding_supported(server_cb, session_cb);
}

void report_notif_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    if (!session_cb || !info_on()) {
        return;
    }
    // The connection report of a server without YANG library comes before the connect sequence.
    const notif_caps_t &caps = current_caps(server_cb, session_cb);
    // Dynamic and configured subscriptions are separate abilities of RFC 8639, and either one is
    // enough for the report to name it. Starting one from here needs the dynamic ability.
    const bool new_kind = caps.dynamic || caps.configured;
    log_info("\n\nNotification Capabilities:");
    // Any mode but 0 gives a one-word answer on the same line. RFC 8639 wins when both are
    // offered, just as it does when a stream subscription is started.
    if (mode != 0) {
        log_info_append(" %s", new_kind ? "RFC 8639" : caps.notification ? "RFC 5277" : "none");
        return;
    }
    log_info_append("\n Old Subscriptions (RFC 5277): %s", yes_no(caps.notification));
    if (caps.notification) {
        log_info_append("\n   Interleave: %s", yes_no(caps.interleave));
        log_info_append("\n   Replay: %s", yes_no(caps.replay));
    }
    log_info_append("\n New Subscriptions (RFC 8639): %s", yes_no(new_kind ? TRUE : FALSE));
    if (new_kind) {
        log_info_append("\n   Dynamic: %s", yes_no(caps.dynamic));
        log_info_append("\n   Configured: %s", yes_no(caps.configured));
        log_info_append("\n   Filters: %s", yes_no(caps.filters));
    }
    log_info_append("\n YANG Push (RFC 8641): %s", yes_no(caps.yang_push));
    if (caps.yang_push) {
        log_info_append("\n   On-Change: %s", yes_no(caps.on_change));
        log_info_append("\n   Encodings:");
        // Each encoding adds its name to the same line, so XML and CBOR without JSON print as
        // "Encodings: XML CBOR".
        for (const auto &[offered, name] :
             {std::pair{caps.encode_xml, " XML"}, std::pair{caps.encode_json, " JSON"},
              std::pair{caps.encode_cbor, " CBOR"}}) {
            if (offered) {
                log_info_append("%s", name);
            }
        }
    }
}

void show_subscriptions(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    (void)server_cb;
    if (!session_cb || !info_on()) {
        return;
    }
    // Only mode 1 is brief: a datastore record then stops after its data selection and a stream
    // record after its filter. Other values print the full record.
    const bool brief = mode == 1;
    log_info("\nSubscriptions:");
    if (dlq_isEmpty(&session_cb->subscriptionQ)) {
        log_info_append(" none");
        return;
    }
    uint32_t number = 0;
    for (auto *sub = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ); sub; sub = dlq_nextRec(sub)) {
        log_info_append("\n\n Subscription %u:", ++number);
        // Records without a server id are normal here: an RFC 5277 subscription has none, and an
        // RFC 8639 one has none until its reply arrives.
        if (sub->sub_id) {
            log_info_append("\n   ID: %u", sub->sub_id);
        } else {
            log_info_append("\n   ID: none");
        }
        if (sub->datastore_flag) {
            log_info_append("\n   Datastore: %s", or_none(sub->datastore));
            log_info_append("\n   Data: %s", or_none(sub->filter));
            if (brief) {
                continue;
            }
            log_info_append("\n   On-Change: %s", yes_no(sub->on_change));
            log_info_append("\n   Refresh Rate: %u centiseconds", static_cast<uint32_t>(sub->refresh_rate));
        } else {
            log_info_append("\n   Stream %s", or_none(sub->stream));
            log_info_append("\n   Filter: %s", or_none(sub->filter));
            if (brief) {
                continue;
            }
        }
        if (sub->description) {
            log_info_append("\n   Description: %s", C(sub->description));
        }
        log_info_append("\n   Type: %s", kind_name(sub->kind));
        log_info_append("\n   State: %s", state_name(sub->state));
    }
}

status_t start_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                   const xmlChar *filter, const xmlChar *encoding,
                                   const xmlChar *description) {
    if (!session_cb || !stream) {
        return ERR_MISSING_PARAMETER;
    }
    const notif_caps_t &caps = current_caps(server_cb, session_cb);
    uint32_t kind = QRN_SUB_KIND_NEW_DYNAMIC;
    // RFC 8639 is preferred when the server offers both. It allows several subscriptions side by
    // side, so only an RFC 5277 one already there or the same stream with the same filter is
    // refused.
    if (caps.dynamic) {
        if (old_dynamic_first(session_cb)) {
            return ERR_RESOURCE_IN_USE;
        }
        if (find_subscribe_cb(session_cb, stream, filter)) {
            return ERR_DUPLICATE_ENTRY;
        }
    } else if (caps.notification) {
        // An RFC 5277 subscription is the session's only one.
        if (!dlq_isEmpty(&session_cb->subscriptionQ)) {
            return ERR_RESOURCE_IN_USE;
        }
        kind = QRN_SUB_KIND_OLD_DYNAMIC;
    } else {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // There is one pending pointer, so only one start can be awaited at a time. The queue checks
    // above do not cover this: a pending start that was stopped is off the queue but still holds
    // the pointer.
    if (session_cb->pending_subscription) {
        return ERR_RESOURCE_IN_USE;
    }
    subscribe_cb_t *sub = new_subscribe_cb(stream, nullptr, filter, encoding, description);
    if (!sub) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The kind has to be set before start_record, which builds the request from it. That call also
    // takes over the record and frees it when the send fails.
    sub->kind = kind;
    return start_record(server_cb, session_cb, sub);
}

status_t start_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                      const xmlChar *datastore, const xmlChar *selection,
                                      const xmlChar *encoding, const xmlChar *description, boolean on_change,
                                      uint16_t refresh_rate) {
    if (!server_cb || !session_cb || !datastore || !selection) {
        return ERR_MISSING_PARAMETER;
    }
    const std::string_view name = C(datastore);
    // Only these four names are accepted, spelled exactly so; "startup", for one, gives
    // ERR_INVALID_VALUE. The name is later sent as an identity of the datastores module.
    if (name != "operational" && name != "running" && name != "candidate" && name != "intended") {
        return ERR_INVALID_VALUE;
    }
    const notif_caps_t &caps = current_caps(server_cb, session_cb);
    // Both are needed: YANG Push supplies the datastore parameters, but the operation that carries
    // them is the establish-subscription of RFC 8639.
    if (!caps.yang_push || !caps.dynamic) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    if (old_dynamic_first(session_cb) || session_cb->pending_subscription) {
        return ERR_RESOURCE_IN_USE;
    }
    subscribe_cb_t *sub = new_subscribe_cb(nullptr, datastore, selection, encoding, description);
    if (!sub) {
        return ERR_INT_MALLOC_FAILED;
    }
    sub->datastore_flag = TRUE;
    sub->kind = QRN_SUB_KIND_NEW_DYNAMIC;
    // Missing on-change support does not refuse the start. The wish is not copied to the record,
    // and the start goes on with the same refresh rate.
    if (on_change && !caps.on_change) {
        log_warn("\nWarning: on-change not supported by the server");
    } else {
        sub->on_change = on_change;
    }
    sub->refresh_rate = refresh_rate;
    return start_record(server_cb, session_cb, sub);
}

status_t stop_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                  const xmlChar *filter) {
    (void)server_cb;
    if (!session_cb || !stream) {
        return ERR_MISSING_PARAMETER;
    }
    // The filter is part of the match, so a subscription to the same stream with another filter is
    // left running.
    subscribe_cb_t *sub = find_subscribe_cb(session_cb, stream, filter);
    if (!sub) {
        return ERR_NOT_FOUND;
    }
    stop_record(session_cb, sub);
    return NO_ERR;
}

status_t stop_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                     const xmlChar *datastore, const xmlChar *selection) {
    (void)server_cb;
    if (!session_cb || !datastore || !selection) {
        return ERR_MISSING_PARAMETER;
    }
    for (auto *sub = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ); sub; sub = dlq_nextRec(sub)) {
        if (sub->datastore && sub->filter && xml_strcmp(sub->datastore, datastore) == 0 &&
            xml_strcmp(sub->filter, selection) == 0) {
            // Stops the first match only. The loop must end here, because stop_record has taken
            // the record off the queue and may have freed it.
            stop_record(session_cb, sub);
            return NO_ERR;
        }
    }
    return ERR_NOT_FOUND;
}

status_t stop_subscription_by_id(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t id) {
    (void)server_cb;
    // An id of 0 is refused because it marks records the server gave no id; searching for it would
    // stop the first of those.
    if (!session_cb || id == 0) {
        return ERR_MISSING_PARAMETER;
    }
    for (auto *sub = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ); sub; sub = dlq_nextRec(sub)) {
        if (sub->sub_id == id) {
            stop_record(session_cb, sub);
            return NO_ERR;
        }
    }
    return ERR_NOT_FOUND;
}

status_t handle_subscription_start_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                                         boolean errors) {
    (void)server_cb;
    // The reply is only read here and stays the caller's to free, on every path.
    if (!session_cb || !reply) {
        return ERR_MISSING_PARAMETER;
    }
    subscribe_cb_t *sub = session_cb->pending_subscription;
    if (!sub) {
        return ERR_OPERATION_FAILED;
    }
    if (errors) {
        dump_failed_reply(session_cb, reply);
        // The server holds no subscription after an error, so the record goes without a stop
        // request. NO_ERR is returned because the failure has been logged and dealt with.
        drop_pending(session_cb);
        return NO_ERR;
    }
    // Cleared before anything else so that another start is possible and
    // refresh_subscription_active no longer counts this one as awaited. The record itself lives on
    // through sub.
    session_cb->pending_subscription = nullptr;
    if (sub->kind == QRN_SUB_KIND_NEW_DYNAMIC) {
        if (const val_value_t *id = val_find_child(reply, nullptr, X("id"))) {
            sub->sub_id = id_of(id);
            log_info("\nSubscription '%u' started OK\n", sub->sub_id);
        } else {
            // The subscription still becomes active, but with id 0: stop_subscription_by_id cannot
            // find it, and stopping it another way sends no delete-subscription.
            log_warn("\nWarning: no <id> leaf found in subscription response\n");
        }
    }
    sub->state = QRN_SUB_STATE_ACTIVE;
    // Carries out the stop that stop_record put off. It had to wait because only now is the id
    // known. The record left the queue back then, so it is freed without being removed, and only
    // after the request that reads it.
    if (sub->stop_when_started) {
        send_subscription_stop(session_cb, sub);
        free_subscribe_cb(sub);
        refresh_subscription_active(session_cb);
    }
    return NO_ERR;
}

void free_all_subscriptions(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    subscribe_cb_t *pending = session_cb->pending_subscription;
    session_cb->pending_subscription = nullptr;
    // A pending record still on the queue is freed by the loop below, so freeing it here too would
    // free it twice. One taken off by stop_record is reachable only through this pointer and would
    // otherwise leak.
    if (pending && !dlq_onQueue(&pending->qhdr)) {
        free_subscribe_cb(pending);
    }
    // The server is not told: the records are dropped locally, whatever their state.
    while (auto *sub = dlq_dequeRec<subscribe_cb_t>(&session_cb->subscriptionQ)) {
        free_subscribe_cb(sub);
    }
    session_cb->subscription_active = FALSE;
}

status_t start_autonotif(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    // The flag is also TRUE for a subscription the user started and for a start still awaited, so
    // autonotif adds nothing to a session that is already informed.
    if (session_cb->subscription_active) {
        log_error("\nError: session already has active autonotif subscription");
        return ERR_RESOURCE_IN_USE;
    }
    return start_stream_subscription(server_cb, session_cb, stream ? stream : X("NETCONF"), nullptr, nullptr,
                                     X("autonotif subscription"));
}

void install_subscribe_hooks(void) {
    // Static because only the address is passed on, and the table has to outlive this call. The
    // entries stand in the order of the struct's members: connect, reply, report, free.
    static constexpr session_subscribe_hooks_t hooks = {connect_step, subscription_reply_step,
                                                        report_notif_capabilities, free_all_subscriptions};
    set_session_subscribe_hooks(&hooks);
}
