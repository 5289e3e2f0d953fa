/*
 * Turns read requests into protocol traffic: NETCONF-style sessions are sent a get, get-config or
 * get-data operation, other sessions an HTTP GET whose path and query carry the choices. An
 * operation starts as a value made from the rpc's template, gains its parameters as children and
 * goes into a request record sent with quarn_reply as its handler. send_datastore_get and
 * send_get_for_show pick the transport and the operation. The operation builders take over the
 * values given to them, while the HTTP functions only read theirs. A successful NETCONF send
 * leaves the session waiting for its reply, so the result comes through the handler and not
 * through the returned status.
 */
#include "quarn_get.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "qmx_settings.h"
#include "qrn_module.h"
#include "quarn_http.h"
#include "quarn_reply.h"
#include "quarn_ses_util.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "tk.h"
#include "typ_base.h"
#include "val.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "val_xpath_text.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath_yang.h"

namespace {

// Source of the depth and module-tag leaves and, for get and get-config, of the leaves that
// add_owner_parms adds.
constexpr const char *SYSTEM_MOD = "reveradiv-udovuv";
// Takes the place of SYSTEM_MOD in add_owner_parms when the request is a get-data, so the same
// leaf names resolve to other objects there.
constexpr const char *NMDA_EXT_MOD = "teskworks-nmda";
constexpr const char *NMDA_MOD = "ietf-netconf-nmda";

using qmx_text::C;
using qmx_text::X;

// The values a builder took over, freed unless the request took them.
struct Taken {
    // Root of a tree that already holds content; null when content stands alone and its ancestors
    // still have to be built.
    val_value_t *top = nullptr;
    // Code that moves this into the request must null it, and top with it when that is set, or the
    // destructor frees nodes that the request frees too.
    val_value_t *content = nullptr;
    // select and source are read while the request is built but not moved into it, so the
    // destructor frees them after a success as well.
    val_value_t *select = nullptr;
    val_value_t *source = nullptr;
    ~Taken() {
        // The content lies inside the top when there is one.
        val_free_value(top ? top : content);
        val_free_value(select);
        val_free_value(source);
    }
    void release() { top = content = select = source = nullptr; }
};

// Holds one value for a scope, so that an early return frees a half-built value; release hands the
// value on and leaves null behind.
struct Owned {
    val_value_t *val = nullptr;
    ~Owned() { val_free_value(val); }
    val_value_t *release() {
        val_value_t *out = val;
        val = nullptr;
        return out;
    }
};

// A depth that only carries its default counts as not given, and the request then leaves the
// parameter out.
bool depth_given(const val_value_t *depth) {
    return depth && !val_set_by_default(depth);
}

// The depth as text; empty when it cannot be printed.
std::string depth_text(const val_value_t *depth) {
    xmlChar *text = val_make_sprintf_string(depth);
    std::string out = text ? C(text) : "";
    qmx_mem_free(text);
    return out;
}

// A leaf (or leaf-list entry) of obj holding text; an empty-typed one ignores the text. An
// identity written with its module's usual prefix ("ds:operational") is read by its name when
// the reader does not know that prefix: the leaf's type tells the identity's module.
val_value_t *make_leaf(obj_template_t *obj, const char *text, status_t *res) {
    val_value_t *leaf = val_make_simval_obj(obj, text ? X(text) : nullptr, res);
    const char *colon = text ? std::strchr(text, ':') : nullptr;
    // The second try is made only for ERR_INVALID_VALUE, so another error is returned as it is. It
    // drops everything up to the first colon: "ds:operational" is tried again as "operational",
    // and *res then tells how that second try went.
    if (!leaf && *res == ERR_INVALID_VALUE && colon) {
        leaf = val_make_simval_obj(obj, X(colon + 1), res);
    }
    return leaf;
}

// Gives null for a null module as well as for a missing object, so callers can pass a module
// lookup straight in and test one result.
obj_template_t *top_object(qmx_module_t *mod, const char *name) {
    return mod ? obj_find_template_top(mod, qmx_get_modname(mod), X(name)) : nullptr;
}

// Searches under the module name of the input itself; a leaf that another module adds to the input
// needs a search without that name, as in add_with_defaults.
obj_template_t *input_child(obj_template_t *input, const char *name) {
    return obj_find_child(input, obj_get_mod_name(input), X(name));
}

// The request value of an operation of the module: 250 without the operation or its input.
status_t new_request(qmx_module_t *mod, const char *name, obj_template_t **rpc, obj_template_t **input,
                     val_value_t **request) {
    *rpc = top_object(mod, name);
    *input = *rpc ? obj_find_child(*rpc, obj_get_mod_name(*rpc), X("input")) : nullptr;
    // The input object serves only to look up parameter definitions. No input node is created: the
    // parameters become direct children of the rpc's own value. *request is untouched on this
    // return.
    if (!*input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    *request = val_new_value();
    if (!*request) {
        log_error("\nError allocating a new RPC request");
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(*request, *rpc);
    return NO_ERR;
}

// The source of the command's parameters rebuilt from the operation's own source container, so
// that it goes out in the base namespace whichever module named it.
status_t add_source(obj_template_t *input, val_value_t *source, val_value_t *request) {
    obj_template_t *srcobj = input_child(input, "source");
    if (!srcobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    Owned made{val_new_value()};
    if (!made.val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(made.val, srcobj);
    // Children are matched by name against the operation's source container. One with a string
    // type keeps its text; one of another type, such as an empty running element, is remade
    // without text.
    for (val_value_t *child = val_get_first_child(source); child; child = val_get_next_child(child)) {
        obj_template_t *dsobj = obj_find_child(srcobj, obj_get_mod_name(srcobj), child->name);
        if (!dsobj) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        status_t res = NO_ERR;
        const xmlChar *text = typ_is_string(child->btyp) ? child->v.str : nullptr;
        val_value_t *leaf = make_leaf(dsobj, C(text), &res);
        if (!leaf) {
            return res;
        }
        val_add_child(leaf, made.val);
    }
    // Only a complete source is moved into the request; on the earlier returns Owned frees the
    // partial one. The source passed in stays with its owner either way.
    val_add_child(made.release(), request);
    return NO_ERR;
}

// least: add_target_path (the content's ancestors under the filter). Each
// ancestor is a new empty node of its object; list keys are not filled here.
status_t add_ancestors(val_value_t *parent, val_value_t *content) {
    // chain is the top of what has been built so far. For content c inside container b inside
    // container a, the first pass puts c in b, the second puts b in a, and a then goes under
    // parent.
    val_value_t *chain = content;
    for (obj_template_t *obj = content->obj ? obj_get_parent(content->obj) : nullptr;
         obj && !obj_is_root(obj) && !obj_is_rpcio(obj) && !obj_is_rpc(obj); obj = obj_get_parent(obj)) {
        // Choices and cases exist in the schema only and have no element in the data, so the walk
        // passes through them without adding a node.
        if (obj_is_choice(obj) || obj_is_case(obj)) {
            continue;
        }
        val_value_t *up = val_new_value();
        if (!up) {
            // The content goes back to the caller, alone.
            if (chain != content) {
                // Detaching has to come first: freeing the chain with content still in it would
                // free content too, and the callers free content themselves on failure.
                val_remove_child(content);
                val_free_value(chain);
            }
            return ERR_INT_MALLOC_FAILED;
        }
        val_init_from_template(up, obj);
        val_add_child(chain, up);
        chain = up;
    }
    // Content without an object, or at the top level of the data, gets no ancestors and goes
    // straight under parent.
    val_add_child(chain, parent);
    return NO_ERR;
}

// An attribute of no namespace: the value keeps its type but not the generic object, whose
// namespace the writer would give it.
val_value_t *plain_attr(const char *name, const xmlChar *text) {
    val_value_t *attr = val_make_string(0, X(name), text);
    if (attr) {
        attr->obj = nullptr;
    }
    return attr;
}

// The prefixes an XPath select uses, declared on the filter that carries it, so that the
// server reads each against its namespace; each prefix once.
status_t declare_select_prefixes(const val_value_t *select, val_value_t *filter) {
    const xpath_pcb_t *pcb = val_get_const_xpathpcb(select);
    // A select that was never parsed declares nothing and is still a success.
    if (!pcb || !pcb->tokens) {
        return NO_ERR;
    }
    std::vector<xmlns_id_t> declared;
    for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        const xmlChar *prefix = val_xpath_token_prefix(tk);
        const xmlChar *uri = prefix && tk->nsid ? xmlns_get_ns_name(tk->nsid) : nullptr;
        if (!uri || std::find(declared.begin(), declared.end(), tk->nsid) != declared.end()) {
            continue;
        }
        declared.push_back(tk->nsid);
        // The attribute is created as xmlns and then renamed: for the prefix "sys" the filter gets
        // xmlns:sys with the namespace name as its value.
        val_value_t *decl = plain_attr("xmlns", uri);
        if (!decl) {
            return ERR_INT_MALLOC_FAILED;
        }
        const std::string name = std::string("xmlns:") + C(prefix);
        status_t res = val_set_dname(decl, X(name.c_str()));
        if (res == NO_ERR) {
            res = val_add_meta(decl, filter);
        }
        if (res != NO_ERR) {
            // A declaration that was not added to the filter has no other owner and is freed here;
            // those added earlier stay on the filter and go with it.
            val_free_value(decl);
            return res;
        }
    }
    return NO_ERR;
}

// The filter of <get> and <get-config>: content as a subtree, or a select as XPath.
status_t add_filter(xmlns_id_t ncid, Taken &taken, val_value_t *request) {
    // With neither content nor select no filter element is made at all. That differs from an empty
    // one, since an empty subtree filter in NETCONF selects nothing.
    if (!taken.content && !taken.select) {
        return NO_ERR;
    }
    val_value_t *filter =
        taken.content ? xml_val_new_struct(X("filter"), ncid) : xml_val_new_empty(X("filter"), ncid);
    if (!filter) {
        log_error("\nError: malloc failure");
        return ERR_INT_MALLOC_FAILED;
    }
    // The filter joins the request before its attributes are set, so the failure returns below
    // need not free it: it goes with the request.
    val_add_child(filter, request);
    val_value_t *type = plain_attr("type", X(taken.content ? "subtree" : "xpath"));
    if (!type) {
        log_error("\nError: malloc failure");
        return ERR_INT_MALLOC_FAILED;
    }
    if (const status_t res = val_add_meta(type, filter); res != NO_ERR) {
        val_free_value(type);
        return res;
    }
    if (taken.select) {
        // A select that is no string, or holds none, goes out as an empty attribute value and does
        // not fail here.
        const xmlChar *text =
            typ_is_string(taken.select->btyp) && taken.select->v.str ? taken.select->v.str : X("");
        val_value_t *select = plain_attr("select", text);
        if (!select) {
            log_error("\nError: malloc failure");
            return ERR_INT_MALLOC_FAILED;
        }
        if (const status_t res = val_add_meta(select, filter); res != NO_ERR) {
            val_free_value(select);
            return res;
        }
        if (const status_t res = declare_select_prefixes(taken.select, filter); res != NO_ERR) {
            return res;
        }
    }
    if (!taken.content) {
        return NO_ERR;
    }
    // least: fill_list_keys of the chain; the chain's keys come from its path.
    if (taken.top) {
        // This tree already has its ancestors and is attached as it is. Both pointers are then
        // cleared, because content lies inside top and the filter now owns the two.
        val_add_child(taken.top, filter);
        taken.top = taken.content = nullptr;
        return NO_ERR;
    }
    val_value_t *content = taken.content;
    // Cleared before the call so that taken and the filter do not both own content; the failure
    // branch below therefore has to free it.
    taken.content = nullptr;
    const status_t res = add_ancestors(filter, content);
    if (res != NO_ERR) {
        val_free_value(content);
    }
    return res;
}

// The input's with-defaults leaf when the server announced the capability; else a warning.
status_t add_with_defaults(session_cb_t *session_cb, obj_template_t *input, uint32_t with_defaults,
                           val_value_t *request) {
    // Tested before the capability, so a request that asks for no handling of defaults causes no
    // warning.
    if (with_defaults == QMX_WITHDEF_NONE) {
        return NO_ERR;
    }
    if (!session_has_with_defaults(session_cb)) {
        log_warn("\nWarning: 'with-defaults' capability not-supported so parameter ignored");
        return NO_ERR;
    }
    // The search names no module, since the leaf can belong to another module than the operation
    // itself.
    obj_template_t *wdobj = obj_find_child(input, nullptr, X("with-defaults"));
    if (!wdobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = NO_ERR;
    val_value_t *leaf = make_leaf(
        wdobj, C(qmx_get_withdefaults_string(static_cast<qmx_withdefaults_t>(with_defaults))), &res);
    if (!leaf) {
        return res;
    }
    val_add_child(leaf, request);
    return NO_ERR;
}

// A string leaf of the engine's system extension module.
status_t add_system_leaf(server_cb_t *server_cb, session_cb_t *session_cb, const char *name, const char *text,
                         val_value_t *request) {
    // Adds one leaf for each call, so a repeated parameter such as module-tag takes one call for
    // each entry. A module that cannot be found and a leaf that the module lacks give the same
    // status.
    obj_template_t *obj = top_object(qrn_find_module(server_cb, session_cb, X(SYSTEM_MOD)), name);
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = NO_ERR;
    val_value_t *leaf = make_leaf(obj, text, &res);
    if (!leaf) {
        return res;
    }
    val_add_child(leaf, request);
    return NO_ERR;
}

// The request record around the value, sent with the engine's reply handler; the session then
// waits for the reply. The value is taken over.
status_t send_request_value(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                            obj_template_t *rpc, val_value_t *request, uint32_t timeout) {
    // The manager writes the children of what it is given: the operation goes inside the
    // library's generic container.
    val_value_t *wrapper = val_new_value();
    // request belongs to this function from the start and is freed when either allocation fails,
    // so the caller must not touch it after an error.
    mgr_rpc_req_t *req = wrapper ? mgr_rpc_new_request(scb) : nullptr;
    if (!req) {
        log_error("\nError allocating a new RPC request");
        val_free_value(wrapper);
        val_free_value(request);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    // From here ownership runs in a chain: req holds wrapper and wrapper holds request, so the
    // failure path below deals with req alone.
    val_add_child(request, wrapper);
    req->rpc = rpc;
    req->data = wrapper;
    req->timeout = timeout;
    req->trace_id = get_next_request_id();
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nabout to send RPC request with reqdata:");
        // A separate masked value is printed, not the request itself; when it cannot be made, the
        // log simply goes without the data.
        if (val_value_t *shown = quarn_masked_value(request)) {
            val_dump_value_mode(shown, session_cb->session_vars.indent,
                                static_cast<qmx_display_mode_t>(session_cb->session_vars.display_mode),
                                LOG_DEBUG_DEBUG2);
            val_free_value(shown);
        }
    }
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        // A request that reached the queue belongs to it.
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // A failed send may or may not leave the record in the queue. It is looked up by its
        // message id and freed here only when the queue does not hold this very record; otherwise
        // it would be freed twice.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    quarn_ut_check_req(server_cb, session_cb, req);
    // Reached only after a successful send, so a failure leaves the session state as it was. The
    // time-out mark of an earlier request is cleared before the new wait begins.
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

// Tells whether a session's requests go out as rpc operations; the senders below give the other
// protocols to handle_get_http.
bool uses_netconf_messages(ses_protocol_t protocol) {
    return protocol == QMX_PROTO_NETCONF10 || protocol == QMX_PROTO_NETCONF11 ||
           protocol == QMX_PROTO_ZOVIZID;
}

// The first term is led by a question mark and later ones by an ampersand. An empty term changes
// nothing, so an optional term can be passed without a test.
void add_query_term(std::string *query, const std::string &term) {
    if (term.empty()) {
        return;
    }
    *query += query->empty() ? '?' : '&';
    *query += term;
}

}  // namespace

status_t send_get_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *top,
                          val_value_t *content, val_value_t *select, val_value_t *source, uint32_t timeout,
                          const val_value_t *depth, boolean ask_keys, uint32_t with_defaults,
                          const val_value_t *module_tags, const val_value_t *params) {
    // Built before the argument check, so the four values are freed even when that check fails.
    Taken taken{top, content, select, source};
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    (void)ask_keys;
    // The source alone decides the operation: with one it is get-config, without one it is get,
    // which returns state data as well as configuration.
    const char *opname = source ? "get-config" : "get";
    log_debug(source ? "\nSending <get-config> request" : "\nSending <get> request");
    obj_template_t *rpc = nullptr;
    obj_template_t *input = nullptr;
    Owned request;
    status_t res = new_request(get_netconf_mod(server_cb, session_cb), opname, &rpc, &input, &request.val);
    if (res != NO_ERR) {
        return res;
    }
    if (taken.source) {
        res = add_source(input, taken.source, request.val);
        if (res != NO_ERR) {
            return res;
        }
    }
    res = add_filter(obj_get_nsid(rpc), taken, request.val);
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    res = add_with_defaults(session_cb, input, with_defaults, request.val);
    // The standard get and get-config have no depth parameter, so it goes in as an extension leaf.
    // Each step from here on runs only if the one before it succeeded, and the single test of res
    // after them covers them all.
    if (res == NO_ERR && depth_given(depth)) {
        res = add_system_leaf(server_cb, session_cb, "depth", depth_text(depth).c_str(), request.val);
    }
    // Walks from the given entry to its later siblings, so the caller must pass the first entry
    // for all of them to be sent.
    for (const val_value_t *tag = module_tags; tag && res == NO_ERR; tag = val_next_child_same(tag)) {
        const xmlChar *text = typ_is_string(tag->btyp) ? tag->v.str : nullptr;
        res = add_system_leaf(server_cb, session_cb, "module-tag", text ? C(text) : "", request.val);
    }
    if (res == NO_ERR && params) {
        res = add_owner_parms(server_cb, session_cb, params, request.val, FALSE);
    }
    if (res != NO_ERR) {
        return res;
    }
    return send_request_value(server_cb, session_cb, scb, rpc, request.release(), timeout);
}

status_t send_get_data_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *top,
                               val_value_t *content, val_value_t *select, uint32_t timeout,
                               const val_value_t *depth, uint32_t with_defaults, uint32_t datastore,
                               boolean config_filter_given, boolean config_filter,
                               const val_value_t *origin_filters, const val_value_t *negated_origin_filters,
                               boolean with_origin, const val_value_t *params) {
    Taken taken{top, content, select, nullptr};
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    log_debug("\nSending <get-data> request");
    mark_nmda_data_root(server_cb, session_cb);
    obj_template_t *rpc = nullptr;
    obj_template_t *input = nullptr;
    Owned request;
    status_t res =
        new_request(get_netconf_nmda_mod(server_cb, session_cb), "get-data", &rpc, &input, &request.val);
    if (res != NO_ERR) {
        return res;
    }
    const xmlns_id_t nsid = obj_get_nsid(rpc);
    // Adds one parameter from the operation's own input. A null text is for a leaf of empty type,
    // such as with-origin; a name that the input does not define fails the request.
    auto add_leaf = [&](const char *name, const char *text) -> status_t {
        obj_template_t *obj = input_child(input, name);
        if (!obj) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        status_t made = NO_ERR;
        val_value_t *leaf = make_leaf(obj, text, &made);
        if (!leaf) {
            return made;
        }
        val_add_child(leaf, request.val);
        return NO_ERR;
    };
    // Sent only when the loaded input defines it, so its absence does not fail the request as it
    // would for the other parameters.
    if (input_child(input, "datastore")) {
        res = add_leaf("datastore", C(qmx_nmda_get_full_ds_str(static_cast<qmx_nmda_ds_t>(datastore))));
    }
    // Content goes before select: when both are given only the subtree filter is sent, and select
    // is just freed at the end.
    if (res == NO_ERR && taken.content) {
        val_value_t *filter = xml_val_new_struct(X("subtree-filter"), nsid);
        if (!filter) {
            log_error("\nError: malloc failure");
            return ERR_INT_MALLOC_FAILED;
        }
        val_add_child(filter, request.val);
        // least: fill_list_keys and add_target_path without asking.
        if (taken.top) {
            val_add_child(taken.top, filter);
            taken.top = taken.content = nullptr;
        } else {
            val_value_t *alone = taken.content;
            taken.content = nullptr;
            res = add_ancestors(filter, alone);
            if (res != NO_ERR) {
                val_free_value(alone);
            }
        }
    } else if (res == NO_ERR && taken.select) {
        const xmlChar *text =
            typ_is_string(taken.select->btyp) && taken.select->v.str ? taken.select->v.str : X("");
        val_value_t *filter = xml_val_new_cstring(X("xpath-filter"), nsid, text);
        if (!filter) {
            log_error("\nError: malloc failure");
            return ERR_INT_MALLOC_FAILED;
        }
        val_add_child(filter, request.val);
        // With the expression's parse the element declares the prefixes it uses.
        if (const xpath_pcb_t *pcb = val_get_const_xpathpcb(taken.select)) {
            // A copy is stored because select is freed when this function returns, while the
            // filter lives on in the request.
            res = val_set_xpathpcb_copy(filter, pcb);
        }
    }
    // Two flags are needed because false is a real value: config_filter false with
    // config_filter_given set sends "false", while config_filter_given cleared sends no leaf at
    // all.
    if (res == NO_ERR && config_filter_given) {
        res = add_leaf("config-filter", config_filter ? "true" : "false");
    }
    // The negated list is used only when origin_filters is null, so one request never carries
    // both. Each entry of the chosen list becomes a leaf of its own.
    const val_value_t *origins = origin_filters ? origin_filters : negated_origin_filters;
    const char *origin_name = origin_filters ? "origin-filter" : "negated-origin-filter";
    for (const val_value_t *origin = origins; origin && res == NO_ERR; origin = val_next_child_same(origin)) {
        // Going through the printed text lets an identity with an unknown prefix profit from the
        // second try in make_leaf.
        xmlChar *text = val_make_sprintf_string(origin);
        res = text ? add_leaf(origin_name, C(text)) : ERR_INT_MALLOC_FAILED;
        qmx_mem_free(text);
    }
    if (res == NO_ERR && depth_given(depth)) {
        // get-data has a depth parameter of its own, so no leaf of SYSTEM_MOD is needed as it is
        // for get.
        res = add_leaf("max-depth", depth_text(depth).c_str());
    }
    if (res == NO_ERR && with_origin) {
        res = add_leaf("with-origin", nullptr);
    }
    if (res == NO_ERR && params) {
        res = add_owner_parms(server_cb, session_cb, params, request.val, TRUE);
    }
    if (res != NO_ERR) {
        return res;
    }
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    res = add_with_defaults(session_cb, input, with_defaults, request.val);
    if (res != NO_ERR) {
        return res;
    }
    return send_request_value(server_cb, session_cb, scb, rpc, request.release(), timeout);
}

status_t send_datastore_get(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *content,
                            uint32_t datastore) {
    // Owns content from the start. The HTTP branch only lends it out, so it is freed on return;
    // the operation branches release it to a builder, which is then responsible for it.
    Owned owned{content};
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    const uint32_t timeout = session_cb->session_vars.timeout;
    // Checked here so that a session setting the server does not support is dropped without the
    // warning of add_with_defaults, and is also kept out of an HTTP query.
    const uint32_t with_defaults =
        session_has_with_defaults(session_cb) ? session_cb->session_vars.with_defaults : QMX_WITHDEF_NONE;
    const ses_protocol_t protocol = ses_get_protocol(scb);
    const bool nmda = get_netconf_nmda_mod(server_cb, session_cb) != nullptr;
    // An HTTP session is finished inside this block for every datastore except QRN_NMDA_INTENDED
    // without the NMDA module; that one falls through to the refusal further down and so never
    // reaches an operation.
    if (!uses_netconf_messages(protocol)) {
        if (datastore == QRN_NMDA_INTENDED && nmda) {
            log_error("\nError: RESTCONF NMDA not supported");
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        if (datastore != QRN_NMDA_INTENDED) {
            return handle_get_http(session_cb, scb, owned.val, protocol, timeout, FALSE, with_defaults,
                                   nullptr);
        }
    }
    status_t res = NO_ERR;
    const char *opname = "get";
    // The order of these branches matters. With the NMDA module, each datastore but QRN_NMDA_NONE
    // is read with get-data. Without it, QRN_NMDA_OPERATIONAL is read with a plain get,
    // QRN_NMDA_INTENDED is refused and what remains goes to get-config.
    if (datastore == QRN_NMDA_NONE || (datastore == QRN_NMDA_OPERATIONAL && !nmda)) {
        res = send_get_request(server_cb, session_cb, nullptr, owned.release(), nullptr, nullptr, timeout,
                               nullptr, FALSE, with_defaults, nullptr, nullptr);
    } else if (nmda) {
        res =
            send_get_data_request(server_cb, session_cb, nullptr, owned.release(), nullptr, timeout, nullptr,
                                  with_defaults, datastore, FALSE, FALSE, nullptr, nullptr, FALSE, nullptr);
        if (res != NO_ERR) {
            log_error("\nError: send get-data operation failed (%s)", status_text(res));
        }
        return res;
    } else if (datastore == QRN_NMDA_INTENDED) {
        log_error("\nError: NMDA <get-data> operation not supported by this server");
        return ERR_OPERATION_NOT_SUPPORTED;
    } else {
        opname = "get-config";
        // Makes a source container with one empty child named after the datastore. Namespace id 0
        // is enough, because add_source makes both nodes again from the operation's own
        // definitions.
        val_value_t *source = xml_val_new_struct(X("source"), 0);
        val_value_t *ds =
            source ? xml_val_new_empty(qmx_nmda_get_ds_str(static_cast<qmx_nmda_ds_t>(datastore)), 0)
                   : nullptr;
        if (!ds) {
            val_free_value(source);
            return ERR_INT_MALLOC_FAILED;
        }
        val_add_child(ds, source);
        res = send_get_request(server_cb, session_cb, nullptr, owned.release(), nullptr, source, timeout,
                               nullptr, FALSE, with_defaults, nullptr, nullptr);
    }
    if (res != NO_ERR) {
        log_error("\nError: send %s operation failed (%s)", opname, status_text(res));
    }
    return res;
}

status_t send_get_for_show(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *path_text,
                           uint32_t flags) {
    (void)flags;
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !path_text, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    obj_template_t *targobj = nullptr;
    val_value_t *target = nullptr;
    // target is a node inside top, so the two are released by freeing top alone.
    val_value_t *top = check_xpath_for_target_instance(path_text, TRUE, FALSE, TRUE, &targobj, &target, &res);
    if (res != NO_ERR) {
        val_free_value(top);
        return res;
    }
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        val_free_value(top);
        return ERR_OPERATION_FAILED;
    }
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if (!uses_netconf_messages(protocol)) {
        // The path is generated from target, so top may be freed only after this call.
        res = handle_get_http(session_cb, scb, target, protocol, session_cb->session_vars.timeout, FALSE,
                              session_cb->session_vars.with_defaults, nullptr);
        val_free_value(top);
        return res;
    }
    // Ownership of top, and of target within it, passes to the builder here, which is why this
    // branch frees nothing even when the send fails.
    res = send_get_request(server_cb, session_cb, top, target, nullptr, nullptr,
                           session_cb->session_vars.timeout, nullptr, FALSE,
                           session_cb->session_vars.with_defaults, nullptr, nullptr);
    if (res != NO_ERR) {
        log_error("\nError: send get operation failed (%s)", status_text(res));
    }
    return res;
}

// For RESTCONF without content, with "report-all" and a given depth of 3, target stays empty and
// the terms are added in turn: /data?content=all&with-defaults=report-all&depth=3. *path is
// written only on success.
status_t make_get_http_path(ses_protocol_t protocol, const val_value_t *content, boolean config_only,
                            uint32_t with_defaults, const val_value_t *depth, std::string *path) {
    QMX_RET_IF_MISSING(!path, ERR_INT_NULL_PTR);
    if (protocol != QMX_PROTO_YANGAPI && protocol != QMX_PROTO_RESTCONF) {
        return ERR_OPERATION_FAILED;
    }
    const bool yangapi = protocol == QMX_PROTO_YANGAPI;
    std::string wd_term;
    if (with_defaults != QMX_WITHDEF_NONE) {
        const xmlChar *name = qmx_get_withdefaults_string(static_cast<qmx_withdefaults_t>(with_defaults));
        wd_term = std::string("with-defaults=") + (name ? C(name) : "");
    }
    std::string target;
    // Without content the target is the whole datastore, which is treated as configuration.
    bool config = true;
    if (content) {
        xmlChar *id = nullptr;
        const status_t res = val_gen_instance_id_ex(
            nullptr, content, yangapi ? QMX_IDFMT_YANGAPI : QMX_IDFMT_RESTCONF, FALSE, &id);
        if (res != NO_ERR) {
            qmx_mem_free(id);
            return res;
        }
        target = id ? C(id) : "";
        qmx_mem_free(id);
        config = content->obj && obj_get_config_flag_deep(content->obj);
    }
    std::string query;
    if (yangapi) {
        // The term is added for a configuration target unless only configuration is wanted. A
        // target of state data, or one without an object, has config false here and goes without
        // it.
        if (!config_only && config) {
            add_query_term(&query, "config=false");
        }
    } else {
        if (!config_only) {
            add_query_term(&query, "content=all");
        }
        // The term is empty for QMX_WITHDEF_NONE and then leaves no trace in the query. Only
        // RESTCONF paths carry it.
        add_query_term(&query, wd_term);
    }
    if (depth_given(depth)) {
        add_query_term(&query, "depth=" + depth_text(depth));
    }
    *path = (yangapi ? "/datastore" : "/data") + target + query;
    return NO_ERR;
}

status_t handle_get_http(session_cb_t *session_cb, ses_scb_t *scb, const val_value_t *content,
                         ses_protocol_t protocol, uint32_t timeout, boolean config_only,
                         uint32_t with_defaults, const val_value_t *depth) {
    QMX_RET_IF_MISSING(!session_cb || !scb, ERR_INT_NULL_PTR);
    std::string path;
    const status_t res = make_get_http_path(protocol, content, config_only, with_defaults, depth, &path);
    if (res != NO_ERR) {
        return res;
    }
    // Passed on as the object expected in the reply; without content, or when content has no
    // object, the generic root is used.
    obj_template_t *expected = content && content->obj ? content->obj : qmx_get_gen_root();
    return send_http_get(session_cb, scb, path.c_str(), expected, nullptr, timeout);
}

status_t add_owner_parms(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *params,
                         val_value_t *request, boolean nmda) {
    QMX_RET_IF_MISSING(!params || !request, ERR_INT_NULL_PTR);
    // The leaves are added in this order, whatever order params holds them in.
    static constexpr const char *NAMES[] = {"with-owners", "with-last-modified", "with-etag"};
    qmx_module_t *mod = nullptr;
    bool looked = false;
    for (const char *name : NAMES) {
        // Only the presence of the parameter counts: its value is not read, and the new leaf is
        // made without text.
        if (!val_find_child(params, nullptr, X(name))) {
            continue;
        }
        // The module is looked up at the first name that is present, so params with none of these
        // names succeed even when the server lacks the module.
        if (!looked) {
            mod = qrn_find_module(server_cb, session_cb, X(nmda ? NMDA_EXT_MOD : SYSTEM_MOD));
            looked = true;
        }
        // Unlike with-defaults, a parameter the server cannot take fails the request and is not
        // dropped with a warning.
        if (!mod) {
            log_error("\nError: server does not support %s parameter", name);
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        obj_template_t *obj = top_object(mod, name);
        if (!obj) {
            return ERR_OPERATION_FAILED;
        }
        status_t res = NO_ERR;
        val_value_t *leaf = make_leaf(obj, nullptr, &res);
        if (!leaf) {
            return res != NO_ERR ? res : ERR_OPERATION_FAILED;
        }
        // Leaves added before a later name fails stay in request, so a caller has to give up the
        // whole request on an error, as both builders do.
        val_add_child(leaf, request);
    }
    return NO_ERR;
}

// Gives request to the record as it is, without the generic container that send_request_value puts
// around an operation. request is taken over at the call, so the caller must not free it after an
// error.
status_t send_raw_rpc(session_cb_t *session_cb, ses_scb_t *scb, val_value_t *request, obj_template_t *rpc) {
    Owned owned{request};
    QMX_RET_IF_MISSING(!session_cb || !scb || !request, ERR_INT_NULL_PTR);
    log_debug("\nSending raw <rpc> request");
    mgr_rpc_req_t *req = mgr_rpc_new_raw_request();
    if (!req) {
        log_error("\nError allocating a new RPC request");
        return ERR_INT_MALLOC_FAILED;
    }
    req->rpc = rpc;
    // Released only once the record exists, so that the allocation failure above still frees the
    // value.
    req->data = owned.release();
    req->timeout = session_cb->session_vars.timeout;
    req->trace_id = get_next_request_id();
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // A record that the queue already holds is left to it; freeing it here would leave the
        // queue with a dangling pointer.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

status_t send_keepalive_get(void) {
    return NO_ERR;
}
