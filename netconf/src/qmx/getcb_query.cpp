// Questions asked of objects and retrieval control blocks: whether a retrieval is needed and
// allowed, which children a block asks for, and the fetch of a node through the writers'
// tests.

#include "getcb.h"

#include "getcb_query.h"
#include "getcb_queue.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_ident.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "obj_walk.h"
#include "qmx_mem.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_dump.h"
#include "val_output.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

// For a list, the key leafs the callback returned, in key order, each indexed: the
// fetch sees the entry as the callback named it. Stops at the first key not returned.
status_t add_returned_keys(getcb_get2_t *get2cb, val_value_t *val) {
    for (obj_key_t *key = obj_first_key(get2cb->obj); key; key = obj_next_key(key)) {
        val_value_t *rk = getcb_find_get2_keyval(get2cb, key->keyobj);
        if (!rk) {
            break;
        }
        val_value_t *copy = val_clone(rk);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        // The clone belongs to val only once it is added, so a failed add must free it here. After
        // an index failure it stays a child of val, which the caller frees.
        if (const status_t res = val_child_add(copy, val); res != NO_ERR) {
            val_free_value(copy);
            return res;
        }
        // The index entry is built from the key leaf just added, so it has to follow the add and
        // be repeated for each key.
        if (const status_t res = val_gen_index_comp(key, val); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

// Builds a temporary value for the block's object, with the returned keys if it is a list, and
// runs val_get_value_ex on it with testfn. The value itself is dropped at the end. What remains is
// the status and the fetched flag, which is true only for NO_ERR, so a skip or an error leaves it
// false.
status_t getcb_fetch_get2_value(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_testfn_t testfn,
                                getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!msg || !get2cb, ERR_MISSING_PARAMETER);
    // Cleared before any early return, so a result from an earlier fetch cannot linger.
    get2cb->fetched = false;
    if (!get2cb->obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, get2cb->obj);
    status_t res = obj_is_list(get2cb->obj) ? add_returned_keys(get2cb, val) : NO_ERR;
    if (res == NO_ERR) {
        boolean malloced = false;
        val_value_t *got = val_get_value_ex(scb, msg, val, testfn, true, &malloced, &res, get2cb);
        // The value in got is released only when the call reports it as allocated. The template
        // value val is owned here in either case and is freed separately below.
        if (malloced) {
            val_free_value(got);
        }
    }
    val_free_value(val);
    get2cb->fetched = res == NO_ERR;
    return res;
}

// The order of the tests matters: a key is never requested, a match value settles the answer at
// once, then the config or operational kind must be wanted, and the select list is asked last and
// only when select_only is set.
boolean getcb_obj_requested(getcb_get2_t *get2cb, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!get2cb || !obj, false);
    if (obj_is_key(obj)) {
        return false;
    }
    // This comes before the filters, so a config leaf with a match value is requested even when
    // config_data is false or the select list does not name it.
    if (getcb_find_match_val(get2cb, obj)) {
        return true;
    }
    const boolean config = obj_get_config_flag_deep(obj);
    // With config_data true and oper_data false, a state leaf stops here while a config leaf goes
    // on to the select test.
    if ((!config && !get2cb->oper_data) || (config && !get2cb->config_data)) {
        return false;
    }
    if (!get2cb->select_only) {
        return true;
    }
    return getcb_find_get2_select(get2cb, obj_get_mod_name(obj), obj_get_name(obj));
}

namespace {

// Clones each value of que into parent and leaves que unchanged. On failure the copies already
// added stay in parent, so the caller has to free parent.
status_t add_copies(dlq_hdr_t *que, val_value_t *parent) {
    for (auto *v = dlq_firstRec<val_value_t>(que); v; v = dlq_nextRec(v)) {
        val_value_t *copy = val_clone(v);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        if (const status_t res = val_child_add(copy, parent); res != NO_ERR) {
            val_free_value(copy);
            return res;
        }
    }
    return NO_ERR;
}

// Tests child itself before moving on, so a caller that wants the following match must pass the
// next sibling, not the current one.
obj_template_t *next_requested_terminal(getcb_get2_t *get2cb, obj_template_t *child) {
    while (child && !getcb_obj_requested(get2cb, child)) {
        child = obj_next_terminal_child(child);
    }
    return child;
}

}  // namespace

obj_template_t *getcb_first_requested_child(getcb_get2_t *get2cb, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!get2cb || !obj, nullptr);
    // For an All-in-One object the plain child walk is used, terminal or not, and neither
    // keys_only nor the request filters are consulted.
    if (obj_is_in_aio_get2(obj)) {
        return obj_first_child(obj);
    }
    if (get2cb->keys_only) {
        return nullptr;
    }
    return next_requested_terminal(get2cb, obj_first_terminal_child(obj));
}

// Here obj is the child returned last, not the parent. A loop starts with
// getcb_first_requested_child and passes each result back in until it gets null.
obj_template_t *getcb_next_requested_child(getcb_get2_t *get2cb, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!get2cb || !obj, nullptr);
    if (obj_is_in_aio_get2(obj)) {
        return obj_next_child(obj);
    }
    if (get2cb->keys_only) {
        return nullptr;
    }
    return next_requested_terminal(get2cb, obj_next_terminal_child(obj));
}

// A non-list in GET mode is exact by itself. A list needs as many return keys as it has key leafs:
// with two keys defined and one returned the answer is false. Only the number is compared, not
// which keys they are, and a list without keys counts as exact.
boolean getcb_is_get_exact(const getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!get2cb || !get2cb->obj, false);
    if (get2cb->cbmode != GETCB_GET_VALUE) {
        return false;
    }
    if (!obj_is_list(get2cb->obj)) {
        return true;
    }
    const uint32_t keycount = obj_key_count(get2cb->obj);
    return keycount == 0 || dlq_count(&get2cb->return_keyQ) == keycount;
}

// Adds the keys first, then the index, then the other values. The caller owns the result and must
// free it; on failure the partly built value is freed here and the reason is in res.
val_value_t *getcb_get2cb_to_val(getcb_get2_t *get2cb, status_t *res) {
    QMX_RET_IF_MISSING(!get2cb || !get2cb->obj || !res, nullptr);
    if (!obj_is_list(get2cb->obj) && !obj_is_container(get2cb->obj)) {
        *res = ERR_OPERATION_NOT_SUPPORTED;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(val, get2cb->obj);
    *res = add_copies(&get2cb->return_keyQ, val);
    // The index is made from key leafs that are already children of val, so this must follow the
    // first add_copies. Without return keys, as for a container, there is nothing to index.
    if (*res == NO_ERR && !dlq_isEmpty(&get2cb->return_keyQ)) {
        *res = val_gen_index_chain(get2cb->obj, val);
    }
    if (*res == NO_ERR) {
        *res = add_copies(&get2cb->return_valQ, val);
    }
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// Builds an entry from the return keys and return values and evaluates the expression against it,
// so the test sees only leafs that the callback has already put in the block. The entry serves
// both as context node and as document root, and it is freed before returning.
status_t getcb_eval_list_test(xpath_pcb_t *pcb, getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!pcb || !get2cb || !get2cb->obj, ERR_MISSING_PARAMETER);
    log_debug3("\ngetcb: eval list-test expr '%s' on list %s", pcb->expr ? to_char(pcb->expr) : "",
               to_char(obj_get_name(get2cb->obj)));
    status_t res = NO_ERR;
    val_value_t *entry = getcb_get2cb_to_val(get2cb, &res);
    if (!entry) {
        return res;
    }
    // The evaluation keeps state in the control block; the caller's stays as it was.
    xpath_pcb_t *copy = xpath_clone_pcb(pcb);
    if (!copy) {
        val_free_value(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    xpath_result_t *result = xpath1_eval_expr(copy, entry, entry, false, false, &res);
    if (result) {
        const boolean ok = xpath_cvt_boolean(result);
        log_debug3(ok ? "\ngetcb: TRUE list-test eval result" : "\ngetcb: FALSE list-test eval result");
        res = ok ? NO_ERR : INFO_OPERATION_SKIPPED;
        xpath_free_result(result);
    } else if (res == NO_ERR) {
        // NO_ERR means that the entry passed, so an evaluation that gives neither a result nor an
        // error must be turned into a failure.
        res = ERR_OPERATION_FAILED;
    }
    xpath_free_pcb(copy);
    val_free_value(entry);
    return res;
}

namespace {

void dump_valQ(dlq_hdr_t *que, const char *label) {
    int n = 0;
    for (auto *val = dlq_firstRec<val_value_t>(que); val; val = dlq_nextRec(val)) {
        log_debug_append("\n  %s %d", label, ++n);
        // The (F) marks a key with a fixed value, the flag that getcb_transfer_return_keys carries
        // over to the returned keys.
        if (val->flags & VAL_FL_FIXEDVAL) {
            log_debug_append(" (F)");
        }
        val_dump_value(val, 4, LOG_DEBUG_DEBUG);
    }
}

const char *cbmode_name(uint32_t cbmode) {
    switch (cbmode) {
        case GETCB_GET_VALUE:
            return "GET";
        case GETCB_GETNEXT_VALUE:
            return "GETNEXT";
        case GETCB_NONE:
            return "NONE";
        default:
            return "INVALID";
    }
}

}  // namespace

void getcb_dump_get2cb(getcb_get2_t *get2cb) {
    QMX_VOID_IF_MISSING(!get2cb);
    // Leaves before the path is generated, since that allocates a string which would be wasted at
    // a lower log level.
    if (log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    if (get2cb->obj) {
        log_debug("\n  object: '%s:%s'", to_char(obj_get_mod_name(get2cb->obj)),
                  to_char(obj_get_name(get2cb->obj)));
        xmlChar *path = nullptr;
        if (obj_gen_object_id(get2cb->obj, &path) == NO_ERR && path) {
            log_debug_append("\n  path: %s", to_char(path));
        }
        // Outside the test above, so a path is released whatever status came with it.
        qmx_mem_free(path);
    } else {
        log_debug("\n  object: NONE");
    }
    log_debug_append("\n    mode: %s", cbmode_name(get2cb->cbmode));
    dump_valQ(&get2cb->keyvalQ, "key");
    dump_valQ(&get2cb->return_keyQ, "return key");
    dump_valQ(&get2cb->matchvalQ, "match");
    log_debug_append("\n");
}
