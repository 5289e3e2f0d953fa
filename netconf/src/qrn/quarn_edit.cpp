// The edit commands and the <edit-config> and action requests they send.
#include "quarn_edit.h"

#include <string>

#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "quarn_cmd.h"
#include "quarn_group_cmd.h"
#include "quarn_http.h"
#include "quarn_parse.h"
#include "quarn_record_test.h"
#include "quarn_reply.h"
#include "quarn_target.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xml_val.h"

namespace {

// Parameter names in the edit commands are looked up under this module name, so a parameter
// defined in another module is not found by parm.
constexpr const char *QUARN_MOD = "ravav-evu";

using qmx_text::C;
using qmx_text::X;

// The returned node still belongs to valset and goes away with it. A null valset gives null, the
// same answer as an absent parameter, so callers need only one test.
val_value_t *parm(const val_value_t *valset, const char *name) {
    return valset ? val_find_child(valset, X(QUARN_MOD), X(name)) : nullptr;
}

// Decides between the edit-config path and the HTTP path, and whether an action can be sent at
// all. QMX_PROTO_ZOVIZID sessions take the same route as the two NETCONF versions.
bool netconf_protocol(qmx_protocol_t protocol) {
    return protocol == QMX_PROTO_NETCONF10 || protocol == QMX_PROTO_NETCONF11 ||
           protocol == QMX_PROTO_ZOVIZID;
}

// The parameters every edit command shares.
struct edit_parms_t {
    uint32_t timeout;
    boolean optional;
    // TRUE lets the content builder complete what the line left out. The nofill parameter clears
    // it, and build_content then records no step either.
    boolean fill;
};

// Starts from the session and server settings and lets the command line override them. With a
// session timeout of 30, a command with timeout=5 gets 5 and one without the parameter keeps 30.
// The optional and nofill parameters count by presence alone, so optional can be switched on here
// but not off.
edit_parms_t read_parms(const server_cb_t *server_cb, const session_cb_t *session_cb,
                        const val_value_t *valset) {
    edit_parms_t p{session_cb->session_vars.timeout, server_cb->optional, TRUE};
    if (const val_value_t *timeout = parm(valset, "timeout"); timeout && timeout->res == NO_ERR) {
        p.timeout = timeout->v.num.u;
    }
    if (parm(valset, "optional") || server_cb->fill_optional) {
        p.optional = TRUE;
    }
    if (parm(valset, "nofill")) {
        p.fill = FALSE;
    }
    return p;
}

// The top of a chain and the node inside it, freed once, whichever they are.
void free_chain(val_value_t *root, val_value_t *content) {
    // A root distinct from content owns it as a descendant, so freeing content as well would free
    // it twice. With a null root, or root equal to content, the single free below covers the node.
    if (root && root != content) {
        val_free_value(root);
        return;
    }
    val_free_value(content);
}

// A choice or case node gives way to its children, which move to its parent.
void dissolve_choice(val_value_t *content) {
    // Choice and case are schema-only nodes in YANG and have no element in the encoded data, so
    // they must not reach the request. A node without a parent is left as it is, since its
    // children would have nowhere to go.
    if (!content || !content->parent || !content->obj ||
        !(obj_is_choice(content->obj) || obj_is_case(content->obj))) {
        return;
    }
    val_value_t *parent = content->parent;
    // Each pass takes the first child again because removal changes the list being walked. A
    // parent holding a choice with a and b ends up holding a and b itself.
    while (val_value_t *child = val_get_first_child(content)) {
        val_remove_child(child);
        val_add_child(child, parent);
    }
    // The node is unlinked before it is freed so that the parent keeps no pointer to it.
    // Afterwards the caller's content pointer is dangling and must not be used.
    val_remove_child(content);
    val_free_value(content);
}

// The datastore an edit writes: the session's default target, else what the server's hello
// offered (candidate first).
const char *edit_target_name(const session_cb_t *session_cb, ses_scb_t *scb) {
    // The result is either the session's own string or a literal, so the caller must not free it.
    if (session_cb->default_target) {
        return session_cb->default_target;
    }
    const auto *mscb = scb ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    // A server that offers both datastores is edited through candidate. Without a session control
    // block or manager data the answer falls through to running.
    if (mscb && (mscb->targtyp == MGR_TARGET_CANDIDATE || mscb->targtyp == MGR_TARGET_CAND_RUNNING)) {
        return "candidate";
    }
    return "running";
}

// Sends a request value (taken over) inside the generic wrapper the manager writes the
// children of, with quarn_reply as the handler; the session then waits for the reply.
status_t send_request(session_cb_t *session_cb, ses_scb_t *scb, obj_template_t *rpc, val_value_t *reqdata,
                      uint32_t timeout, const char *what) {
    val_value_t *wrapper = val_new_value();
    mgr_rpc_req_t *req = wrapper ? mgr_rpc_new_request(scb) : nullptr;
    // One test covers both allocations, because the request is only attempted once the wrapper
    // exists.
    if (!req) {
        log_error("\nError allocating a new RPC request");
        val_free_value(wrapper);
        val_free_value(reqdata);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    val_add_child(reqdata, wrapper);
    const xmlChar *modname = obj_get_mod_name(rpc);
    // The schema node stored here can differ from the one reqdata was built from. For an action it
    // is the action's own node, so the output object looked up below is the action's output and
    // not that of the wrapper element.
    req->rpc = rpc;
    req->data = wrapper;
    req->timeout = timeout;
    req->trace_id = get_next_request_id();
    req->output_obj = obj_find_child(rpc, modname, X("output"));
    req->error_obj = get_http_errors_obj(ses_get_protocol(scb));
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nabout to send RPC request with reqdata:");
        // The dump works on the value from quarn_masked_value, which is freed here on its own,
        // while reqdata itself stays in the request to be sent.
        if (val_value_t *shown = quarn_masked_value(reqdata)) {
            val_dump_value_mode(shown, session_cb->session_vars.indent,
                                static_cast<qmx_display_mode_t>(session_cb->session_vars.display_mode),
                                LOG_DEBUG_DEBUG2);
            val_free_value(shown);
        }
    }
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        log_error("\nError: send_request failed in <%s> (%s)", what, status_text(res));
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // A failed send may or may not leave the request registered with the manager. It is freed
        // here only when a lookup by message id does not return it, since freeing a registered one
        // would leave the manager with a dangling pointer.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    quarn_ut_check_req(session_cb_server_cb(session_cb, FALSE), session_cb, req);
    // The session enters the reply-wait state only after a successful send. The error exit above
    // leaves its state and timed_out flag as they were.
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

// A leaf of an input object with the text, added to the request.
status_t add_leaf(val_value_t *reqdata, obj_template_t *input, const char *name, const xmlChar *text) {
    obj_template_t *obj = obj_find_child(input, obj_get_mod_name(input), X(name));
    status_t res = obj ? NO_ERR : ERR_DEFINITION_NOT_FOUND;
    val_value_t *leaf = obj ? val_make_simval_obj(obj, text, &res) : nullptr;
    if (!leaf) {
        log_error("\nError: make simval failed in <edit-config> (%s)", status_text(res));
        // A null leaf with a clean status is reported as an allocation failure, so a caller
        // testing only the status cannot take it for success.
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    val_add_child(leaf, reqdata);
    return NO_ERR;
}

// The content of a command: the edit or insert node and the chain that holds it.
struct built_t {
    // Null means that parsing failed and no content was attempted; the status then holds an error.
    // Callers therefore test this before content, and free it themselves on each later exit.
    val_value_t *valset = nullptr;
    val_value_t *content = nullptr;
    // When null, content has no ancestors yet and send_edit_config builds them. Otherwise this is
    // the node to free or hand on, with content inside it or equal to it.
    val_value_t *root = nullptr;
    edit_parms_t parms{};
};

}  // namespace

// Builds the request tree in the order target, default-operation, test-option, error-option,
// config, which is the order the NETCONF schema defines and YANG requires for the XML encoding of
// RPC input. Content then goes under config in one of three ways: as a ready chain, as the
// children of a complete node, or with its ancestors built here. Keep the order when adding a
// parameter.
status_t send_edit_config(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *root,
                          val_value_t *content, boolean complete, uint32_t timeout, op_defop_t default_op) {
    log_debug("\nSending <edit-config> request");
    session_cb_t *session = session_cb ? session_cb : (server_cb ? get_cur_session(server_cb) : nullptr);
    ses_scb_t *scb = session && session->mgr_sid ? mgr_ses_get_scb(session->mgr_sid) : nullptr;
    if (!server_cb || !session || !scb || !content) {
        free_chain(root, content);
        // A missing server or session is reported as a null pointer error. A session without a
        // live connection, or missing content, is an operation failure.
        return server_cb && session ? ERR_OPERATION_FAILED : ERR_INT_NULL_PTR;
    }
    if (root) {
        obj_template_t *obj = root->obj;
        // A mandatory non-presence container with when conditions and no children is refused here,
        // before the pruning step, instead of being sent empty.
        if (obj && obj_is_np_container(obj) && obj_is_mandatory(obj) && obj_has_when_stmts(obj) &&
            !val_has_children(root)) {
            log_error("\nSkipping empty NP container with when-stmts");
            free_chain(root, content);
            return ERR_OPERATION_FAILED;
        }
        prune_empty_np_containers(root);
    }
    qmx_module_t *mod = get_netconf_mod(server_cb, session);
    obj_template_t *rpc = mod ? obj_find_template_top(mod, mod->name, X("edit-config")) : nullptr;
    if (!rpc) {
        log_error("\nError: no <edit-config> operation found");
        free_chain(root, content);
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    obj_template_t *input = obj_find_child(rpc, mod->name, X("input"));
    if (!input) {
        log_error("\nError: no <input> object found in <edit-config>");
        free_chain(root, content);
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (!reqdata) {
        log_error("\nError allocating a new RPC request");
        free_chain(root, content);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(reqdata, rpc);
    // The captures are by reference, so this frees whatever root and content hold at the time of
    // the call. Once a node hangs under reqdata its variable must be set to null before calling
    // this, or the node is freed twice.
    auto fail = [&](status_t res) {
        val_free_value(reqdata);
        free_chain(root, content);
        return res;
    };
    // <target> with the datastore's empty element.
    obj_template_t *targetobj = obj_find_child(input, mod->name, X("target"));
    val_value_t *target =
        targetobj ? xml_val_new_struct(obj_get_name(targetobj), obj_get_nsid(targetobj)) : nullptr;
    if (!targetobj) {
        log_error("\nError: no <target> object found in <edit-config>");
        return fail(ERR_DEFINITION_NOT_FOUND);
    }
    // The datastore is an empty element named after it, so a session writing to candidate gets a
    // target element holding an empty candidate element.
    val_value_t *store =
        target ? xml_val_new_empty(X(edit_target_name(session, scb)), obj_get_nsid(targetobj)) : nullptr;
    if (!store) {
        // Target is not yet part of reqdata at this point, so fail would not reach it and it needs
        // its own free.
        val_free_value(target);
        return fail(ERR_INT_MALLOC_FAILED);
    }
    val_add_child(store, target);
    val_add_child(target, reqdata);
    status_t res = NO_ERR;
    // Other values of default_op leave the parameter out, and the server then applies the
    // protocol's default, which is merge. The two options below are likewise sent only when the
    // session sets them.
    if (default_op == OP_DEFOP_NONE || default_op == OP_DEFOP_MERGE || default_op == OP_DEFOP_REPLACE) {
        if ((res = add_leaf(reqdata, input, "default-operation", op_defop_name(default_op))) != NO_ERR) {
            return fail(res);
        }
    }
    const quarn_session_vars_t &vars = session->session_vars;
    if (vars.test_option != OP_TESTOP_NONE &&
        (res = add_leaf(reqdata, input, "test-option",
                        op_testop_name(static_cast<op_testop_t>(vars.test_option)))) != NO_ERR) {
        return fail(res);
    }
    if (vars.error_option != OP_ERROP_NONE &&
        (res = add_leaf(reqdata, input, "error-option",
                        op_errop_name(static_cast<op_errop_t>(vars.error_option)))) != NO_ERR) {
        return fail(res);
    }
    obj_template_t *configobj = obj_find_child(input, mod->name, X("config"));
    if (!configobj) {
        log_error("\nError: no <config> object found in <edit-config>");
        return fail(ERR_DEFINITION_NOT_FOUND);
    }
    val_value_t *config = val_new_value();
    if (!config) {
        return fail(ERR_INT_MALLOC_FAILED);
    }
    val_init_from_template(config, configobj);
    val_add_child(config, reqdata);
    if (root) {
        val_add_child(root, config);
        root = nullptr;  // reqdata holds the chain now
        // An incomplete chain gets its missing list keys now. This comes before dissolve_choice
        // because that call may free content.
        if (!complete) {
            res = fill_list_keys(server_cb, session, nullptr, nullptr, content, interactive_mode(), TRUE,
                                 FALSE);
            if (res != NO_ERR) {
                // A cancelled operation is passed back as a status without an error message.
                if (res != INFO_OPERATION_CANCELED) {
                    log_error("\nError: complete_path_content failed in <edit-config> (%s)",
                              status_text(res));
                }
                // Content lies in the chain that reqdata already owns, so only reqdata may free
                // it.
                content = nullptr;
                return fail(res);
            }
            dissolve_choice(content);
        }
    } else if (complete) {
        // For a complete node without a chain, only its children belong in the request. They move
        // straight under config, and the emptied node is freed.
        val_move_children(content, config);
        val_free_value(content);
    } else {
        // The chain starts at config, and add_target_path_all adds the ancestors between it and
        // content.
        val_value_t *chain = config;
        res = add_target_path_all(server_cb, session, nullptr, content, content->obj, config, &chain);
        if (res != NO_ERR) {
            log_error("\nError: add_config failed in <edit-config> (%s)", status_text(res));
            // The call can fail before or after content was attached. A parent pointer shows that
            // it is already in the request tree, while without one it is still loose and fail has
            // to free it.
            if (content->parent) {
                content = nullptr;  // in the request, freed with it
            }
            return fail(res);
        }
        dissolve_choice(content);
    }
    content = nullptr;
    // In a session group the finished request goes to the group sender instead of this session's
    // connection. Neither branch frees reqdata afterwards, as both hand it over.
    if (session->session_cfg && session->session_cfg->group) {
        return send_group_request(server_cb, session, rpc, reqdata, FALSE);
    }
    return send_request(session, scb, rpc, reqdata, timeout, "edit-config");
}

namespace {

// Parses the command's parameters and builds its content; *res the failure (0 and no content
// when there is nothing to send).
built_t build_content(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t parm_offset, boolean isdelete, boolean isall,
                      status_t *res) {
    built_t b;
    // The offset skips the command name, so only the parameter text is parsed.
    b.valset = get_valset(server_cb, session_cb, rpc, line + parm_offset, res);
    if (*res != NO_ERR || !b.valset) {
        val_free_value(b.valset);
        b.valset = nullptr;
        // Parsing can succeed and still give no parameter set. Setting an error here keeps the
        // rule that a null valset comes with a failure status.
        if (*res == NO_ERR) {
            *res = ERR_MISSING_PARAMETER;
        }
        return b;
    }
    b.parms = read_parms(server_cb, session_cb, b.valset);
    b.content = get_content_from_choice(server_cb, session_cb, rpc, b.valset, b.parms.optional, isdelete,
                                        isall, b.parms.fill, TRUE, res, &b.root);
    // Outside batch mode the content was filled in where the line left it short: a recorded
    // step is the command rebuilt from its parameters, which fill the same content again.
    if (*res == NO_ERR && b.content && b.parms.fill && !get_quarn_vars()->batch_mode) {
        (void)record_new_step_valset(server_cb, session_cb, rpc, b.valset);
    }
    return b;
}

// What an edit without content reports; the status the command ends with.
status_t no_content(status_t res) {
    if (res == NO_ERR) {
        log_info("\nNo content entered, skipping edit\n");
        return NO_ERR;
    }
    log_debug2("get_content error %d = (%s)", res, status_text(res));
    return ERR_MISSING_PARAMETER;
}

// The resource an HTTP edit goes to: the entry's "/data" or "/datastore" with the node's
// instance identifier, the node's parent for a RESTCONF create; the prefix alone for a node
// without schema node or a parent that is the data root.
std::string resource_path(const val_value_t *content, qmx_protocol_t protocol, op_editop_t edit_op,
                          status_t *res) {
    *res = NO_ERR;
    const bool restconf = protocol == QMX_PROTO_RESTCONF;
    std::string path = restconf ? "/data" : "/datastore";
    const val_value_t *node = content;
    // A RESTCONF create is a POST to the parent resource, with the new node in the body. Creating
    // b inside a therefore addresses a, and creating a top-level node falls back to the bare
    // prefix through the test below.
    if (restconf && edit_op == OP_EDITOP_CREATE) {
        node = content->parent;
    }
    if (!node || !node->obj || obj_is_root(node->obj)) {
        return path;
    }
    xmlChar *id = nullptr;
    *res =
        val_gen_instance_id_ex(nullptr, node, restconf ? QMX_IDFMT_RESTCONF : QMX_IDFMT_YANGAPI, FALSE, &id);
    if (*res == NO_ERR && id) {
        // Adds the separator only if the identifier lacks one: both m:a/b and /m:a/b give
        // /data/m:a/b on RESTCONF.
        if (id[0] != '/') {
            path += '/';
        }
        path += C(id);
    }
    qmx_mem_free(id);
    return path;
}

}  // namespace

// Builds the content once and then splits by protocol: NETCONF marks the node with an operation
// attribute and sends edit-config, while RESTCONF and YANG-API derive a resource path and send an
// HTTP request. Both senders take over the chain, so this method frees it only on exits before the
// hand-over, but it frees valset on each path.
status_t handle_edit_http(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t parm_offset, op_editop_t edit_op) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    op_defop_t default_op = static_cast<op_defop_t>(session_cb->session_vars.default_operation);
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    const qmx_protocol_t protocol = scb ? ses_get_protocol(scb) : QMX_PROTO_NONE;
    const bool netconf = netconf_protocol(protocol);
    const bool all = edit_op == OP_EDITOP_DELETE_ALL || edit_op == OP_EDITOP_REMOVE_ALL;
    // Tested before parsing, so nothing has to be released. A session without a connection also
    // ends here, since its protocol is QMX_PROTO_NONE.
    if (all && !netconf) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // The all forms are not counted as deletes here; they reach the content builder through its
    // separate isall argument.
    const boolean isdelete = edit_op == OP_EDITOP_DELETE || edit_op == OP_EDITOP_REMOVE ? TRUE : FALSE;
    status_t res = NO_ERR;
    built_t b =
        build_content(server_cb, session_cb, rpc, line, parm_offset, isdelete, all ? TRUE : FALSE, &res);
    if (!b.valset) {
        return res;
    }
    if (!b.content) {
        val_free_value(b.valset);
        return no_content(res);
    }
    // A top-level container alone: merge and replace become the default operation; the other
    // operations go on each of its children.
    boolean to_children = FALSE;
    // No separate chain may lie above the node, and it must be a container defined at the top of
    // its module. A create on such a container sets to_children, so the operation goes on its
    // children and not on the container; a replace changes default_op instead.
    if ((!b.root || b.root == b.content) && b.content->btyp == QMX_BT_CONTAINER && b.content->obj &&
        obj_is_top(b.content->obj)) {
        if (edit_op == OP_EDITOP_REPLACE) {
            default_op = OP_DEFOP_REPLACE;
        } else if (edit_op == OP_EDITOP_MERGE) {
            default_op = OP_DEFOP_MERGE;
        } else {
            to_children = TRUE;
        }
    }
    if (netconf) {
        res = add_edit_operation(b.content, edit_op, to_children);
        if (res != NO_ERR) {
            log_error("\nError: Creation of nc:operation attribute failed");
            free_chain(b.root, b.content);
            val_free_value(b.valset);
            return res;
        }
        // The complete flag is TRUE only for the all forms, so their keys are not filled in. The
        // chain is gone after this call even when it fails, so only valset remains to be freed.
        res = send_edit_config(server_cb, session_cb, b.root, b.content, all ? TRUE : FALSE, b.parms.timeout,
                               default_op);
        if (res != NO_ERR) {
            log_error("\nError: send %s operation failed (%s)", C(op_editop_name(edit_op)), status_text(res));
        }
        val_free_value(b.valset);
        return res;
    }
    // A session without a connection gets this far for the single-node operations and is turned
    // away here, after its content was built.
    if (protocol != QMX_PROTO_RESTCONF && protocol != QMX_PROTO_YANGAPI) {
        free_chain(b.root, b.content);
        val_free_value(b.valset);
        return ERR_OPERATION_FAILED;
    }
    // Keys must be filled before the path is made, because the instance identifier of a list entry
    // contains its key values.
    res = fill_list_keys(server_cb, session_cb, rpc, b.root, b.content, interactive_mode(), TRUE, FALSE);
    const std::string path =
        res == NO_ERR ? resource_path(b.content, protocol, edit_op, &res) : std::string();
    if (res != NO_ERR) {
        free_chain(b.root, b.content);
        val_free_value(b.valset);
        return res;
    }
    // The content tree is separate from the parameter set, so valset can go before the send. The
    // timeout was copied into parms and stays valid.
    val_free_value(b.valset);
    return send_http_edit(server_cb, session_cb, scb, X(path.c_str()), b.root, b.content, edit_op, nullptr,
                          b.parms.timeout);
}

status_t do_merge(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_MERGE);
}
status_t do_replace(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_REPLACE);
}
// On RESTCONF this is the one operation whose path names the parent of the node instead of the
// node.
status_t do_create(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_CREATE);
}
// In NETCONF a delete of data that does not exist is an error, whereas remove ignores the missing
// data.
status_t do_delete(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_DELETE);
}
status_t do_remove(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_REMOVE);
}
// Works on NETCONF-type sessions only, and makes handle_edit_http pass the content on as complete,
// so no list keys are asked for.
status_t do_delete_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_DELETE_ALL);
}
status_t do_remove_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t parm_offset) {
    return handle_edit_http(server_cb, session_cb, rpc, line, parm_offset, OP_EDITOP_REMOVE_ALL);
}

// Builds content like the other edits, then adds two kinds of attributes: the edit operation and
// the insert position. Both must be in place before send_edit_config, which takes the chain over.
// Unlike handle_edit_http, it treats missing content as an error.
status_t do_insert(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    built_t b = build_content(server_cb, session_cb, rpc, line, parm_offset, FALSE, FALSE, &res);
    if (!b.valset) {
        return res;
    }
    if (!b.content) {
        val_free_value(b.valset);
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    const val_value_t *order = parm(b.valset, "order");
    const val_value_t *operation = parm(b.valset, "operation");
    // Without an order parameter the entry goes last, and without an operation parameter it is
    // merged.
    const op_insertop_t insert_op =
        order && order->res == NO_ERR ? op_insertop_id(order->v.enu.name) : OP_INSOP_LAST;
    const op_editop_t edit_op =
        operation && operation->res == NO_ERR ? op_editop_id(operation->v.enu.name) : OP_EDITOP_MERGE;
    const val_value_t *edit_target = parm(b.valset, "edit-target");
    // The string belongs to valset, so valset has to outlive the attribute building below.
    const xmlChar *reference = edit_target && edit_target->res == NO_ERR ? edit_target->v.str : nullptr;
    if ((insert_op == OP_INSOP_BEFORE || insert_op == OP_INSOP_AFTER) && !reference) {
        log_error("\nError: edit-target parameter missing");
        free_chain(b.root, b.content);
        val_free_value(b.valset);
        return ERR_MISSING_PARAMETER;
    }
    res = add_edit_operation(b.content, edit_op, FALSE);
    if (res != NO_ERR) {
        log_error("\nError: Creation of nc:operation attribute failed");
    } else {
        // A choice or case node is dropped before sending and its children take its place, so
        // position attributes set on it would be lost. They go on each child instead, stopping at
        // the first failure.
        const bool spread = b.content->obj && (obj_is_choice(b.content->obj) || obj_is_case(b.content->obj));
        if (spread) {
            for (val_value_t *child = val_get_first_child(b.content); child && res == NO_ERR;
                 child = val_get_next_child(child)) {
                res = add_insert_attrs(child, insert_op, reference);
            }
        } else {
            res = add_insert_attrs(b.content, insert_op, reference);
        }
        if (res != NO_ERR) {
            log_error("\nError: Creation of yang:insert attribute(s) failed");
        }
    }
    if (res != NO_ERR) {
        free_chain(b.root, b.content);
        val_free_value(b.valset);
        return res;
    }
    res = send_edit_config(server_cb, nullptr, b.root, b.content, FALSE, b.parms.timeout,
                           static_cast<op_defop_t>(session_cb->session_vars.default_operation));
    if (res != NO_ERR) {
        log_error("\nError: send create operation failed (%s)", status_text(res));
    }
    val_free_value(b.valset);
    return res;
}

status_t send_action(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *action_obj,
                     val_value_t *root, uint32_t timeout) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !action_obj || !root, ERR_INT_NULL_PTR);
    log_debug("\nSending <action> request");
    qmx_module_t *mod = qmx_find_module(X("yang-attributes"), nullptr);
    obj_template_t *wrapper_rpc = mod ? obj_find_template_top(mod, mod->name, X("action")) : nullptr;
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    // Allocated only when both the wrapper definition and the connection exist, so a single branch
    // handles each failure and frees root once. The tests in that branch follow the order of
    // dependency to pick the matching status.
    val_value_t *action = wrapper_rpc && scb ? val_new_value() : nullptr;
    if (!action) {
        val_free_value(root);
        if (!mod) {
            return ERR_MODULE_NOT_FOUND;
        }
        if (!wrapper_rpc) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        if (!scb) {
            return ERR_OPERATION_FAILED;
        }
        log_error("\nError allocating a new RPC request");
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(action, wrapper_rpc);
    // From here root belongs to action, and send_request takes over both, whether or not the send
    // succeeds.
    val_add_child(root, action);
    // The request goes out under the action's own schema node; the wrapper is only its element.
    const status_t res = send_request(session_cb, scb, action_obj, action, timeout, "action");
    return res;
}

// Builds the content, checks that it names an action, fills the keys of the lists above it and
// sends the whole chain from the root. The chain is needed because the server finds the instance
// to act on through the ancestors and their keys.
status_t do_action(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    built_t b = build_content(server_cb, session_cb, rpc, line, parm_offset, FALSE, FALSE, &res);
    if (!b.valset) {
        return res;
    }
    if (!b.content) {
        val_free_value(b.valset);
        return no_content(res);
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4 && b.root) {
        log_debug4("\nAction content from root\n");
        val_dump_value(b.root, 0, LOG_DEBUG_DEBUG4);
    }
    // YANG defines actions inside containers or lists, not at the top level, so content that is
    // its own root cannot be one.
    if (b.content == b.root || !b.content->obj || !obj_is_action(b.content->obj)) {
        log_error("\nError: node '%s' not a valid YANG action", b.content->name ? C(b.content->name) : "");
        free_chain(b.root, b.content);
        val_free_value(b.valset);
        return ERR_INVALID_VALUE;
    }
    res = fill_list_keys(server_cb, session_cb, rpc, b.root, b.content, interactive_mode(), TRUE, FALSE);
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    // An unsuitable session only sets the status here, so it shares the cleanup branch below with
    // a failed key fill.
    if (res == NO_ERR && !(scb && netconf_protocol(ses_get_protocol(scb)))) {
        res = ERR_OPERATION_NOT_SUPPORTED;
    }
    if (res == NO_ERR) {
        // the request takes the chain, also when it cannot be sent
        res = send_action(server_cb, session_cb, b.content->obj, b.root, b.parms.timeout);
        if (res != NO_ERR) {
            log_error("\nError: send action operation failed (%s)", status_text(res));
        }
    } else {
        free_chain(b.root, b.content);
    }
    val_free_value(b.valset);
    return res;
}
