/*
 * Evaluates XPath over value trees for the eval command and for the checks of rpc input, rpc
 * replies and parameter sets. do_eval turns its line into a parameter set, evaluates the
 * expression and, when server_cb has an assignment pending, passes the result to
 * finish_result_assign. The three validators work in the same order: false `when` conditions, then
 * instance counts, then quarn_must_chk. Request and reply checks run on a clone hung under a new
 * top node, so the caller's tree is left alone, while validate_cli_parameters works on the set it
 * is given. The session's settings decide whether a failed request or reply check is returned or
 * only logged.
 */
#include "quarn_eval.h"

#include <memory>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_mem.h"
#include "quarn_assign.h"
#include "quarn_parse.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "val_default.h"
#include "val_inst.h"
#include "val_print.h"
#include "val_when.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

using qmx_text::C;

using qmx_text::X;

// The four deleters let unique_ptr release library objects with their own free functions in place
// of delete, so the many early returns below need no cleanup code.
struct pcb_deleter {
    void operator()(xpath_pcb_t *pcb) const { xpath_free_pcb(pcb); }
};
struct result_deleter {
    void operator()(xpath_result_t *result) const { xpath_free_result(result); }
};
struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
// For text made by val_make_sprintf_string and xpath_cvt_string.
struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};

// The node set as a NETCONF "data" container holding a copy of each value node, in result order.
val_value_t *nodeset_value(xpath_result_t *result, status_t *res) {
    // Made before the loop, so an empty node set gives an empty container; a null return means
    // failure, with *res set.
    val_value_t *data = xml_val_new_struct(X("data"), xmlns_nc_id());
    if (!data) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    for (xpath_resnode_t *node = xpath_get_first_resnode(result); node; node = xpath_get_next_resnode(node)) {
        for (val_value_t *val = xpath_first_resnode_valptr(node); val;
             val = xpath_next_resnode_valptr(node, val)) {
            // The result's nodes still belong to the tree they were found in, so linking them
            // under data directly would tie one node to two parents.
            val_value_t *copy = val_clone(val);
            if (!copy) {
                // Also frees the copies added so far, since data owns them.
                val_free_value(data);
                *res = ERR_INT_MALLOC_FAILED;
                return nullptr;
            }
            val_add_child(copy, data);
        }
    }
    return data;
}

// A node set hands the assignment its one simple child as text, its one complex child as
// itself, or else the whole container.
status_t assign_nodeset(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *data) {
    // Takes over data: it is freed here or handed on, and the caller must not touch it afterwards.
    // With no child or with two, the container goes on whole; with one leaf, the leaf's text; with
    // one container, that child itself.
    val_value_t *only = val_get_first_child(data);
    if (!only || val_get_next_child(only)) {
        return finish_result_assign(server_cb, session_cb, data, nullptr);
    }
    if (typ_is_simple(only->btyp)) {
        // The text has to be made before data is freed, because the child lives inside data.
        std::unique_ptr<xmlChar, text_deleter> text(val_make_sprintf_string(only));
        val_free_value(data);
        if (!text) {
            // No value will reach the pending assignment now, so it is dropped here, as
            // eval_failed does for the other failures.
            clear_result(server_cb);
            return ERR_INT_MALLOC_FAILED;
        }
        return finish_result_assign(server_cb, session_cb, nullptr, text.get());
    }
    // Unlinked first, or freeing data would free the child that is about to be handed on.
    val_remove_child(only);
    val_free_value(data);
    return finish_result_assign(server_cb, session_cb, only, nullptr);
}

// Either target is enough: a result name or a result file name.
boolean assignment_pending(const server_cb_t *server_cb) {
    return server_cb->result_name || server_cb->result_filename ? TRUE : FALSE;
}

// Gives res back unchanged, so that callers can clear, log and return in one statement.
status_t eval_failed(server_cb_t *server_cb, status_t res) {
    clear_result(server_cb);
    log_error("\nError: XPath evaluation failed (%s)", status_text(res));
    return res;
}

// One `must` of value's node: 0, or the status that failed it (339 for a false one in error mode).
status_t check_one_must(xpath_pcb_t *must, val_value_t *root, val_value_t *value, boolean error_mode,
                        uint32_t *fail_count) {
    // value->obj is read without a test here; quarn_must_chk has already returned for a value that
    // has none.
    const char *mod = C(obj_get_mod_name(value->obj));
    const char *name = C(obj_get_name(value->obj));
    const char *expr = C(must->expr);
    status_t res = NO_ERR;
    // The value is the context node and root the document, so relative paths in the expression
    // start at the value and absolute ones at root.
    std::unique_ptr<xpath_result_t, result_deleter> result(
        xpath1_eval_expr(must, value, root, FALSE, FALSE, &res));
    // An expression that cannot be evaluated is a failure in both modes, unlike one that is merely
    // false. A missing result without a status gets ERR_INT_INVALID_VALUE, or the caller would
    // take it for a pass.
    if (!result || res != NO_ERR) {
        ++*fail_count;
        if (res == NO_ERR) {
            res = ERR_INT_INVALID_VALUE;
        }
        log_error("\nquarn_must_chk: failed for %s:%s (%s) expr '%s'", mod, name, status_text(res), expr);
        return res;
    }
    if (xpath_cvt_boolean(result.get())) {
        log_debug3("\nquarn_must_chk: OK for %s:%s expr '%s'", mod, name, expr);
        return NO_ERR;
    }
    // Counted in warning mode too, where NO_ERR is returned: the count is then the caller's only
    // sign that the statement did not hold.
    ++*fail_count;
    if (error_mode) {
        log_debug2("\nquarn_must_chk: false for %s:%s expr '%s'", mod, name, expr);
        return ERR_MUST_STMT_TEST_FAILED;
    }
    log_warn("\nWarning: <rpc> validation failed: must-stmt false for %s:%s expr '%s'", mod, name, expr);
    return NO_ERR;
}

val_value_t *new_value_of(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// The rpc tree the checks run on: NETCONF "rpc" over a node of the operation holding a copy of
// the input's children with their defaults. *rpcval is the operation's node.
val_value_t *rpc_test_tree(obj_template_t *rpc, const val_value_t *input, val_value_t **rpcval, status_t *res,
                           const char **what) {
    // On failure *what names the step that went wrong, for the warning in validate_rpc_input. On
    // success the tree has the shape rpc, operation, parameters, so that paths in the conditions
    // find the parameters below the operation.
    std::unique_ptr<val_value_t, value_deleter> top(xml_val_new_struct(X("rpc"), xmlns_nc_id()));
    if (!top) {
        *res = ERR_INT_MALLOC_FAILED;
        *what = "new_struct";
        return nullptr;
    }
    val_value_t *op = new_value_of(rpc);
    if (!op) {
        *res = ERR_INT_MALLOC_FAILED;
        *what = "new_value";
        return nullptr;
    }
    // From here top owns op, so the failure returns below free both.
    val_add_child(op, top.get());
    // Defaults are added to this clone, which keeps them out of the input that the caller goes on
    // to use.
    std::unique_ptr<val_value_t, value_deleter> copy(val_clone(input));
    if (!copy) {
        *res = ERR_INT_MALLOC_FAILED;
        *what = "malloc";
        return nullptr;
    }
    if ((*res = val_add_defaults(copy.get(), FALSE)) != NO_ERR) {
        *what = "add_defaults";
        return nullptr;
    }
    // Only the children move: the clone's own node stands for the input section, which is not a
    // level of the request. The emptied clone is freed on return.
    val_move_children(copy.get(), op);
    *rpcval = op;
    return top.release();
}

obj_template_t *io_of(obj_template_t *rpc, const char *name) {
    return obj_find_child(rpc, nullptr, X(name));
}

// A null obj counts as having none, so an rpc without an output section is treated like one whose
// output is empty.
boolean has_data_nodes(obj_template_t *obj) {
    return obj && obj_first_child(obj) ? TRUE : FALSE;
}

// Some data node below obj is mandatory.
boolean has_mandatory(obj_template_t *obj) {
    // Walks the direct children and leaves it to obj_is_mandatory to judge each one.
    for (obj_template_t *child = obj ? obj_first_child(obj) : nullptr; child; child = obj_next_child(child)) {
        if (obj_is_mandatory(child)) {
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

status_t do_eval(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // Parsing starts len characters into line, past what the caller has already consumed.
    std::unique_ptr<val_value_t, value_deleter> valset(
        get_valset(server_cb, session_cb, rpc, line + len, &res));
    // The parser can succeed and still leave a failure on the set itself, so both statuses have to
    // be looked at before the values are used.
    if (res == NO_ERR && valset && valset->res != NO_ERR) {
        res = valset->res;
    }
    if (res != NO_ERR) {
        return res;
    }
    const val_value_t *expr = valset ? val_find_child(valset.get(), nullptr, X("expr")) : nullptr;
    if (!expr) {
        log_error("\nError: missing 'expr' parameter");
        return ERR_MISSING_PARAMETER;
    }
    if (expr->res != NO_ERR) {
        return expr->res;
    }
    val_value_t *docroot = val_find_child(valset.get(), nullptr, X("docroot"));
    // A docroot that carries a failure is treated as absent, and the expression then runs over the
    // empty container below.
    if (docroot && docroot->res != NO_ERR) {
        docroot = nullptr;
    }
    // Declared before pcb and result, so it is destroyed after them: nodes in the result may still
    // point into this container.
    std::unique_ptr<val_value_t, value_deleter> empty;
    if (!docroot) {
        empty.reset(xml_val_new_struct(X("data"), xmlns_nc_id()));
        if (!empty) {
            return eval_failed(server_cb, ERR_INT_MALLOC_FAILED);
        }
        docroot = empty.get();
    }
    // Variable references in the expression are resolved by xpath_var_callback, which gets the
    // runstack context to look them up in.
    std::unique_ptr<xpath_pcb_t, pcb_deleter> pcb(
        xpath_new_pcb_ex(expr->v.str, xpath_var_callback, server_cb->runstack_context));
    if (!pcb) {
        return eval_failed(server_cb, ERR_INT_MALLOC_FAILED);
    }
    // docroot is passed both as context node and as document, so relative and absolute paths start
    // from the same tree.
    std::unique_ptr<xpath_result_t, result_deleter> result(
        xpath1_eval_expr(pcb.get(), docroot, docroot, TRUE, FALSE, &res));
    if (res != NO_ERR) {
        return eval_failed(server_cb, res);
    }
    // Evaluation without an error and without a result is harmless while nobody waits for a value,
    // but a pending assignment would have nothing to store.
    if (!result) {
        if (!assignment_pending(server_cb)) {
            return NO_ERR;
        }
        log_error("\nError: XPath evaluation failed (%s)", status_text(ERR_INVALID_VALUE));
        return ERR_INVALID_VALUE;
    }
    // Only a node set keeps its structure; numbers, strings and booleans go on as text further
    // down.
    if (result->restype == XP_RT_NODESET) {
        val_value_t *data = nodeset_value(result.get(), &res);
        if (!data) {
            return eval_failed(server_cb, res);
        }
        // With nothing pending the container has no taker and is freed here; otherwise
        // assign_nodeset takes it over.
        if (!assignment_pending(server_cb)) {
            val_free_value(data);
            return NO_ERR;
        }
        return assign_nodeset(server_cb, session_cb, data);
    }
    xmlChar *text = nullptr;
    if ((res = xpath_cvt_string(pcb.get(), result.get(), &text)) != NO_ERR) {
        return eval_failed(server_cb, res);
    }
    // The text is lent to finish_result_assign and freed on return, whereas a value passed to it
    // is handed over for good.
    std::unique_ptr<xmlChar, text_deleter> owned(text);
    if (!assignment_pending(server_cb)) {
        return NO_ERR;
    }
    return finish_result_assign(server_cb, session_cb, nullptr, owned.get());
}

// Recursive and depth first: the value's own statements run before those of its children. The
// returned status is the first one kept, while failed statements go on adding to *fail_count
// across the recursion, which is why the caller has to set it to zero beforehand.
status_t quarn_must_chk(val_value_t *root, val_value_t *value, boolean error_mode,
                        boolean continue_after_error, uint32_t *fail_count) {
    QMX_RET_IF_MISSING(!root || !value || !fail_count, ERR_INT_NULL_PTR);
    // A value without a schema node, or one that is not configuration, ends the walk at this
    // point, so nothing below it is visited either.
    if (!value->obj || !obj_get_config_flag_deep(value->obj)) {
        return NO_ERR;
    }
    status_t result = NO_ERR;
    const dlq_hdr_t *mustQ = obj_get_mustQ(value->obj);
    // xpath_pcb_t links through its first member, hdr.
    for (dlq_hdr_t *node = mustQ ? dlq_headNode(mustQ) : nullptr; node; node = dlq_nextNode(node)) {
        auto *must = reinterpret_cast<xpath_pcb_t *>(node);
        const status_t res = check_one_must(must, root, value, error_mode, fail_count);
        // In warning mode a false statement also comes back as NO_ERR, so what gets past this test
        // there is an expression that could not be evaluated.
        if (res == NO_ERR) {
            continue;
        }
        if (error_mode) {
            log_error("\nError: parameter %s failed must-stmt test (%s)", C(value->name), status_text(res));
        } else {
            log_warn("\nWarning: parameter %s failed must-stmt test (%s)", C(value->name), status_text(res));
        }
        // Each failing statement overwrites the value's status, while result keeps the first. If
        // the first is false (339) and the second cannot be evaluated, 339 is returned and
        // value->res holds the second status.
        value->res = res;
        if (result == NO_ERR) {
            result = res;
        }
    }
    // All statements of this value have run by now; stopping here spares its children.
    if (result != NO_ERR && !continue_after_error) {
        return result;
    }
    if (!typ_has_children(value->btyp)) {
        return result;
    }
    for (val_value_t *child = val_get_first_child(value); child; child = val_get_next_child(child)) {
        // A child that is itself a root node is passed over with everything below it.
        if (child->obj && obj_is_root(child->obj)) {
            continue;
        }
        const status_t res = quarn_must_chk(root, child, error_mode, continue_after_error, fail_count);
        // These statuses end the walk even when it was told to go on. A false statement's 339 is
        // not among them: it is kept as the result and the next sibling is still checked.
        if (res != NO_ERR && (res < 124 || res == ERR_EOF_REACHED)) {
            return res;
        }
        if (res != NO_ERR && result == NO_ERR) {
            result = res;
        }
    }
    return result;
}

// Each step runs only if the one before it passed. In warning mode a failed step ends the
// validation as well, but with 0, so the request is still sent.
status_t validate_rpc_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            val_value_t *input) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !input, ERR_INT_NULL_PTR);
    if (!session_cb->session_vars.check_output) {
        return NO_ERR;
    }
    const char *mod = C(obj_get_mod_name(rpc));
    const char *name = C(obj_get_name(rpc));
    log_debug2("\nStart outbound <rpc> validation for '%s:%s'", mod, name);
    const boolean error_mode = session_cb->session_vars.check_output_error;
    status_t res = NO_ERR;
    const char *what = "";
    val_value_t *rpcval = nullptr;
    std::unique_ptr<val_value_t, value_deleter> tree(rpc_test_tree(rpc, input, &rpcval, &res, &what));
    if (!tree) {
        if (error_mode) {
            return res;
        }
        // Of the step names set by rpc_test_tree only "malloc" begins with m; new_struct,
        // new_value and add_defaults get the message that carries the status.
        if (res == ERR_INT_MALLOC_FAILED && what[0] == 'm') {
            log_warn("\nWarning: <rpc> validation failed: malloc failed");
        } else {
            log_warn("\nWarning: <rpc> validation: %s failed (%s)", what, status_text(res));
        }
        // Running out of memory is returned even in warning mode; a failure to add defaults
        // becomes 0 there.
        return res == ERR_INT_MALLOC_FAILED ? ERR_INT_MALLOC_FAILED : NO_ERR;
    }
    boolean removed = FALSE;
    res = val_check_false_when(X("rpc"), tree.get(), rpc, error_mode, FALSE, &removed);
    if (res != NO_ERR) {
        return error_mode ? res : NO_ERR;
    }
    obj_template_t *input_obj = io_of(rpc, "input");
    if (input_obj) {
        // The instance check's own lines are errors only under the global setting; the session's
        // decides what its failure does.
        const boolean quiet = get_check_output_error() ? FALSE : TRUE;
        const log_debug_t saved = log_get_log_level();
        if (quiet) {
            log_set_log_level(LOG_DEBUG_NONE);
        }
        // The operation's node is checked against the input section's template, because its
        // children are the parameters which that section defines.
        res = val_instance_check(tree.get(), rpcval, input_obj);
        // Restored before res is examined, so no return can leave the process-wide log level
        // turned down.
        if (quiet) {
            log_set_log_level(saved);
        }
        if (res != NO_ERR) {
            if (error_mode) {
                return res;
            }
            log_warn("\nWarning: <rpc> validation: instance_check failed (%s)", status_text(res));
            return NO_ERR;
        }
    }
    uint32_t failed = 0;
    // Told to continue, so that one run logs all the failing statements it can reach and not just
    // the first.
    res = quarn_must_chk(tree.get(), rpcval, error_mode, TRUE, &failed);
    if (res != NO_ERR) {
        if (error_mode) {
            return res;
        }
        log_warn("\nWarning: <rpc> validation: must_check failed (%s)", status_text(res));
        return NO_ERR;
    }
    // In warning mode false statements leave res at NO_ERR, so the count decides whether the
    // request may be reported as passed.
    if (failed == 0) {
        log_debug3("\nOutbound <rpc> validation PASSED for '%s:%s'", mod, name);
    }
    return NO_ERR;
}

status_t validate_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            uint32_t reply_kind, val_value_t *reply) {
    // reply is not tested, because <ok> and error replies have none; a data reply without a value
    // skips the tree checks.
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc, ERR_INT_NULL_PTR);
    if (!session_cb->session_vars.check_replies) {
        return NO_ERR;
    }
    // Cleared before the reply is judged, so that the flag never carries over from an earlier
    // error reply while checking is on.
    session_cb->rpc_error_reply = FALSE;
    const char *mod = C(obj_get_mod_name(rpc));
    const char *name = C(obj_get_name(rpc));
    log_debug2("\nStart inbound <rpc-reply> validation for '%s:%s'", mod, name);
    const boolean error_mode = session_cb->session_vars.check_replies_error;
    // Any rpc may answer with an error, so there is nothing to compare with its output definition.
    if (reply_kind == QRN_REPLY_ERROR) {
        session_cb->rpc_error_reply = TRUE;
        return NO_ERR;
    }
    obj_template_t *output = io_of(rpc, "output");
    status_t res = NO_ERR;
    // Without output nodes only data is wrong; <ok> falls through to the end as a pass.
    if (!has_data_nodes(output)) {
        if (reply_kind == QRN_REPLY_DATA) {
            if (error_mode) {
                log_error(
                    "\nError: <rpc-reply> validation: got data, expected <ok> or <rpc-error> for '%s:%s'",
                    mod, name);
                return ERR_INVALID_VALUE;
            }
            log_warn("\nWarning: <rpc-reply> validation: got data, expected <ok> or <rpc-error> for '%s:%s'",
                     mod, name);
            return NO_ERR;
        }
    } else if (reply_kind == QRN_REPLY_OK) {
        // An output of optional nodes only may be answered with <ok>. With one mandatory leaf in
        // it, the same <ok> gives 258 in error mode and a warning otherwise.
        if (has_mandatory(output)) {
            if (error_mode) {
                log_error(
                    "\nError: <rpc-reply> validation: got <ok>, expected mandatory data or <rpc-error> for "
                    "'%s:%s'",
                    mod, name);
                return ERR_INVALID_VALUE;
            }
            log_warn(
                "\nWarning: <rpc-reply> validation: got <ok>, expected mandatory data or <rpc-error> for "
                "'%s:%s'",
                mod, name);
            return NO_ERR;
        }
    } else if (reply_kind == QRN_REPLY_DATA && reply) {
        std::unique_ptr<val_value_t, value_deleter> tree(xml_val_new_struct(X("rpc-reply"), xmlns_nc_id()));
        // Cloned because the checks write to what they examine: quarn_must_chk, for one, stores a
        // status in each failing value.
        std::unique_ptr<val_value_t, value_deleter> copy(val_clone(reply));
        if (!tree || !copy) {
            return error_mode ? ERR_INT_MALLOC_FAILED : NO_ERR;
        }
        // Ownership passes from copy to tree, which frees the node on all returns below; keeping
        // it in copy too would free it twice.
        val_value_t *out = copy.release();
        val_add_child(out, tree.get());
        boolean removed = FALSE;
        res = val_check_false_when(X("rpc-reply"), tree.get(), output, error_mode, FALSE, &removed);
        status_t checked = val_instance_check(tree.get(), out, output);
        if (checked != NO_ERR) {
            if (error_mode) {
                log_error("\nError: <rpc-reply> validation: instance_check failed (%s)",
                          status_text(checked));
                return checked;
            }
            log_warn("\nWarning: <rpc-reply> validation: instance_check failed (%s)", status_text(checked));
            return NO_ERR;
        }
        uint32_t failed = 0;
        checked = quarn_must_chk(tree.get(), out, error_mode, TRUE, &failed);
        if (checked != NO_ERR) {
            if (error_mode) {
                log_error("\nError: <rpc-reply> validation: must_check failed (%s)", status_text(checked));
                return checked;
            }
            log_warn("\nWarning: <rpc> validation: must_check failed (%s)", status_text(checked));
            return NO_ERR;
        }
    }
    log_debug3("\nInbound <rpc-reply> validation PASSED for '%s:%s'", mod, name);
    return error_mode ? res : NO_ERR;
}

status_t validate_cli_parameters(server_cb_t *server_cb, val_value_t *valset, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!server_cb || !valset || !obj, ERR_INT_NULL_PTR);
    boolean removed = FALSE;
    // Runs first, so that a node whose condition is false is gone before instances are counted.
    // The nodes are removed from the caller's own set.
    status_t res = val_remove_false_when(valset, &removed);
    if (res == NO_ERR) {
        res = val_instance_check(valset, valset, obj);
    }
    if (res == NO_ERR) {
        uint32_t failed = 0;
        // The set is both document and starting value, so absolute paths in its statements begin
        // at the set itself.
        res = quarn_must_chk(valset, valset, TRUE, FALSE, &failed);
    }
    return res;
}

status_t set_bool_config_var(boolean *global_flag, boolean *session_flag, const xmlChar *text,
                             boolean set_global) {
    // global_flag must be given even when set_global is false; only session_flag may be null.
    QMX_RET_IF_MISSING(!global_flag || !text, ERR_INT_NULL_PTR);
    boolean value = FALSE;
    // "1" and "0" are accepted beside the two words. Both flags are written only after the text
    // has been recognised, so a rejected text leaves them as they were.
    if (xml_strcmp(text, X("true")) == 0 || xml_strcmp(text, X("1")) == 0) {
        value = TRUE;
    } else if (xml_strcmp(text, X("false")) != 0 && xml_strcmp(text, X("0")) != 0) {
        log_error("\nError: value must be 'true' or 'false'\n");
        return ERR_INVALID_VALUE;
    }
    if (set_global) {
        *global_flag = value;
    }
    if (session_flag) {
        *session_flag = value;
    }
    return NO_ERR;
}
