/*
 * Searches value trees upwards through parent links and downwards through child lists. The
 * downward finders test a node before its children and return the first hit, so child order
 * decides between several matches; the object-path finder leaves the selection to an XPath
 * evaluation instead. Rule back-pointers live in a queue in the value's extra record, which is
 * made when the first one is added; matching a rule then climbs from the value through its
 * ancestors and reads those queues.
 */
#include "val_find.h"

#include "log.h"
#include "obj_ident.h"
#include "obj_key.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_cmp.h"
#include "val_query.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

// A value without an object counts as root too, so val_traverse_keys returns before it hands
// val->obj to obj_is_mp_parent.
bool is_root_value(const val_value_t *val) {
    return !val->obj || obj_is_root(val->obj);
}

// A false from the walker ends this entry alone: nothing is reported back, so val_traverse_keys
// still visits the list entries further in.
void walk_entry_keys(val_value_t *entry, void *cookie1, void *cookie2, val_key_walker_fn_t walkerfn) {
    if (!val_index_chain(entry)) {
        return;
    }
    for (auto *idx = dlq_firstRec<val_index_t>(val_index_chain(entry)); idx; idx = dlq_nextRec(idx)) {
        if (!walkerfn(idx->val, cookie1, cookie2)) {
            return;
        }
    }
}

// Pre-order search: val itself, then each child's subtree in order.
template <typename Match>
val_value_t *find_preorder(val_value_t *val, const Match &match) {
    if (match(val)) {
        return val;
    }
    if (!val_btype_is_complex(val->btyp)) {
        return nullptr;
    }
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (val_value_t *found = find_preorder(ch, match)) {
            return found;
        }
    }
    return nullptr;
}

// The ancestor-or-self of refval that is an instance of obj, if any.
const val_value_t *instance_of(const val_value_t *refval, const obj_template_t *obj) {
    for (; refval; refval = refval->parent) {
        if (refval->obj == obj) {
            return refval;
        }
    }
    return nullptr;
}

// Key comparison prunes the search: a list entry whose keys differ from the reference's ancestor
// entry of the same list object is skipped with its whole subtree. If refval lies under entry "a",
// entry "b" of that list is never descended into. A list that has no instance among refval and its
// ancestors is not filtered, so its entries are searched in order.
val_value_t *find_matching(val_value_t *val, const obj_template_t *obj, const val_value_t *refval) {
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (ch->btyp == QMX_BT_LIST) {
            const val_value_t *refentry = instance_of(refval, ch->obj);
            if (refentry && !val_index_match(ch, refentry)) {
                continue;
            }
        }
        // Tested after the keys, so when obj is itself a list, an entry with differing keys is not
        // returned.
        if (ch->obj == obj) {
            return ch;
        }
        if (val_btype_is_complex(ch->btyp)) {
            if (val_value_t *found = find_matching(ch, obj, refval)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

void val_traverse_keys(val_value_t *val, void *cookie1, void *cookie2, val_key_walker_fn_t walkerfn) {
    QMX_VOID_IF_MISSING(!val || !walkerfn);
    if (is_root_value(val)) {
        return;
    }
    // The outer entries first: recurse up, visit on the way back down. A mount point's
    // parent is the top of the walk.
    if (val->parent && !obj_is_mp_parent(val->obj)) {
        val_traverse_keys(val->parent, cookie1, cookie2, walkerfn);
    }
    if (val->btyp == QMX_BT_LIST) {
        walk_entry_keys(val, cookie1, cookie2, walkerfn);
    }
}

// Adding the same pointer twice queues two records, as no duplicate is looked for;
// val_remove_backptr then takes out one per call.
status_t val_add_backptr(val_value_t *val, void *ptr) {
    QMX_RET_IF_MISSING(!val || !ptr, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!extra->backptrQ && !(extra->backptrQ = dlq_createQue())) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_backptr_t *bp = qmx_new_backptr(ptr);
    if (!bp) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&bp->qhdr, extra->backptrQ);
    return NO_ERR;
}

void val_remove_backptr(val_value_t *val, void *ptr) {
    QMX_VOID_IF_MISSING(!val || !ptr);
    if (!val_extra(val) || !val_extra(val)->backptrQ) {
        return;
    }
    for (auto *bp = dlq_firstRec<qmx_backptr_t>(val_extra(val)->backptrQ); bp; bp = dlq_nextRec(bp)) {
        if (bp->node == ptr) {
            dlq_remove(&bp->qhdr);
            qmx_free_backptr(bp);
            // Leaves at once, because bp is freed and the loop step would read its link.
            return;
        }
    }
}

boolean val_match_datarule(const val_value_t *val, const void *rule) {
    QMX_RET_IF_MISSING(!val || !rule, false);
    // The climb ends before a root object's own queue is read. A value without an object does not
    // end it, unlike in is_root_value.
    for (const val_value_t *cur = val; cur && !(cur->obj && obj_is_root(cur->obj)); cur = cur->parent) {
        if (!val_extra(cur) || !val_extra(cur)->backptrQ) {
            continue;
        }
        for (auto *bp = dlq_firstRec<qmx_backptr_t>(val_extra(cur)->backptrQ); bp; bp = dlq_nextRec(bp)) {
            if (bp->node == rule) {
                return true;
            }
        }
    }
    return false;
}

val_value_t *val_find_node_by_name(val_value_t *val, const xmlChar *modname, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !name, nullptr);
    return find_preorder(val, [&](const val_value_t *v) {
        return v->name && !xml_strcmp(v->name, name) &&
               (!modname || !xml_strcmp(val_get_mod_name(v), modname));
    });
}

val_value_t *val_find_matching_instance(val_value_t *val, const obj_template_t *obj,
                                        const val_value_t *refval) {
    QMX_RET_IF_MISSING(!val || !obj || !refval, nullptr);
    // Returned without comparing keys, even when val is a list entry that differs from refval's.
    if (val->obj == obj) {
        return val;
    }
    return val_btype_is_complex(val->btyp) ? find_matching(val, obj, refval) : nullptr;
}

val_value_t *val_find_notification(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return find_preorder(val, [](const val_value_t *v) { return v->obj && obj_is_notif(v->obj); });
}

status_t val_find_descendant_obj2(val_value_t *val, obj_template_t *obj, val_value_t **node) {
    QMX_RET_IF_MISSING(!val || !obj || !node, ERR_MISSING_PARAMETER);
    *node = nullptr;
    if (!val->obj) {
        return ERR_OPERATION_FAILED;
    }
    xmlChar *path = nullptr;
    status_t res = obj_gen_object_id_unique(obj, val->obj, &path);
    if (res != NO_ERR) {
        return res;
    }
    log_debug4("\nval_util: getting XPath '%s'", to_char(path));
    xpath_pcb_t *pcb = xpath_new_pcb(path, nullptr);
    qmx_mem_free(path);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    xpath_result_t *result = xpath1_eval_expr(pcb, val, val, false, false, &res);
    if (result && res == NO_ERR) {
        // A path that selects nothing leaves *node NULL while the status can still be NO_ERR, so
        // callers must test both.
        if (xpath_resnode_t *resnode = xpath_get_first_resnode(result)) {
            *node = xpath_first_resnode_valptr(resnode);
        }
    }
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return res;
}
