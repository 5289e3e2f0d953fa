/*
 * Checks the instances of a list or leaf-list for values that may not repeat, in two separate
 * ways. unique_chk takes the unique statements of a list one by one; for each, check_statement
 * turns the entries into tuples of selected values and puts them into a temporary tree, where a
 * tuple already present is a violation. val_duplicate_chk instead sorts pointers to the sibling
 * instances and compares neighbours. The first stops at the first violation, the second reports
 * each repeat it finds. Neither changes the order of the instances.
 */
#include "val_unique.h"

#include <algorithm>
#include <utility>

#include "hb_tree.h"
#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_tree.h"
#include "val_util.h"
#include "xpath.h"
#include "xpath1_res.h"
#include "xpath_path.h"

namespace {

// A missing back pointer gives NULL, which lets unique_set_compare treat the end of a queue like a
// missing component.
const val_value_t *component_value(const qmx_backptr_t *ptr) {
    return ptr ? static_cast<const val_value_t *>(ptr->node) : nullptr;
}

// The set must not be in a queue any more: make_tuple gives up before queueing it, and
// check_statement takes it off first.
void free_set(unique_set_t *set) {
    qmx_clean_backptrQ(&set->uniqueQ);
    qmx_mem_free(set);
}

unique_set_t *new_set(val_value_t *entry) {
    auto *set = static_cast<unique_set_t *>(qmx_mem_zalloc(sizeof(unique_set_t)));
    if (set) {
        dlq_createSQue(&set->uniqueQ);
        set->valptr = entry;
    }
    return set;
}

// The value the component's path selects in the entry, or NULL.
val_value_t *component_of(val_value_t *entry, const obj_unique_comp_t *comp, val_value_t *root) {
    xpath_pcb_t *pcb = nullptr;
    status_t res =
        find_obj_node_unique(entry, obj_get_mod(entry->obj), comp->xpath, root, false, false, &pcb);
    val_value_t *found = nullptr;
    if (res == NO_ERR && pcb) {
        // The result belongs to the parser block, so the node is read out before that block is
        // freed below.
        xpath_resnode_t *node = xpath_get_first_resnode(xpath_get_result(pcb));
        found = node ? xpath_get_resnode_val(node) : nullptr;
    }
    xpath_free_pcb(pcb);
    return found;
}

// The entry's tuple; NULL with *res 0 when a component is missing (the entry takes no part).
unique_set_t *make_tuple(val_value_t *entry, obj_unique_t *un, val_value_t *root, status_t *res) {
    *res = NO_ERR;
    unique_set_t *set = new_set(entry);
    if (!set) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    for (obj_unique_comp_t *comp = obj_first_unique_comp(un); comp; comp = obj_next_unique_comp(comp)) {
        // A repeated component would only compare the same value twice.
        if (comp->isduplicate) {
            continue;
        }
        val_value_t *found = component_of(entry, comp, root);
        qmx_backptr_t *ptr = found ? qmx_new_backptr(found) : nullptr;
        if (!ptr) {
            free_set(set);
            return nullptr;
        }
        dlq_enque(&ptr->qhdr, &set->uniqueQ);
    }
    return set;
}

// What stays the same over one unique_chk call, handed down to each statement and entry. It is
// built on the stack there and borrows its pointers.
struct unique_run_t {
    ses_scb_t *scb;
    rpc_msg_t *msg;
    obj_template_t *listobj;
    val_value_t *root;
    val_unique_errcb_t errcb;
};

// The callback replaces the warning; the later entry of the pair is marked in both cases.
void report_violation(const unique_run_t &r, unique_set_t *set) {
    if (r.errcb) {
        r.errcb(r.scb, r.msg, set->valptr, &set->uniqueQ);
    } else {
        const xmlChar *modname = obj_get_mod_name(r.listobj);
        log_warn("\nWarning: <rpc> validation: unique-test failed for '%s:%s'",
                 modname ? to_char(modname) : "", to_char(obj_get_name(r.listobj)));
    }
    set->valptr->res = ERR_UNIQUE_STMT_TEST_FAILED;
}

// Puts one entry's tuple into the tree; 336 when an earlier entry has the same one.
status_t add_entry(const unique_run_t &r, obj_unique_t *un, val_value_t *entry, hb_tree *tree,
                   dlq_hdr_t *setQ) {
    // Clears the mark a former run left, and no other status. A mark set in this run is not lost
    // to a later statement, since unique_chk stops at the first failure.
    if (entry->res == ERR_UNIQUE_STMT_TEST_FAILED) {
        entry->res = NO_ERR;
    }
    if (!entry->obj) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    unique_set_t *set = make_tuple(entry, un, r.root, &res);
    if (!set) {
        return res;
    }
    // Queued before the insert, so that check_statement frees the set even when the tree refuses
    // it as a duplicate or has no slot for it.
    dlq_enque(&set->qhdr, setQ);
    bool inserted = false;
    void **slot = hb_tree_insert(tree, set, &inserted);
    if (!slot) {
        return ERR_OPERATION_FAILED;
    }
    if (inserted) {
        *slot = set;
        return NO_ERR;
    }
    report_violation(r, set);
    return ERR_UNIQUE_STMT_TEST_FAILED;
}

status_t check_statement(const unique_run_t &r, obj_unique_t *un, uint32_t number, val_value_t *firstentry) {
    hb_tree *tree = hb_tree_new(unique_set_compare, unique_set_free);
    if (!tree) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (log_get_debug_level() > LOG_DEBUG_DEBUG2) {
        const xmlChar *modname = obj_get_mod_name(r.listobj);
        log_debug3("\nunique_chk: %s:%s start unique # %u (%s)", modname ? to_char(modname) : "",
                   to_char(obj_get_name(r.listobj)), number, un->xpath ? to_char(un->xpath) : "");
    }
    dlq_hdr_t setQ;
    dlq_createSQue(&setQ);
    status_t res = NO_ERR;
    // Stops at the first failure. With the tuples (a,1), (b,1), (a,1), (b,1) the third entry is
    // reported and the fourth is not looked at.
    for (val_value_t *entry = firstentry; entry && res == NO_ERR; entry = val_next_child_same(entry)) {
        res = add_entry(r, un, entry, tree, &setQ);
    }
    // The tree only points to the sets, which the queue owns, so it goes before they are freed.
    hb_tree_free(tree);
    while (unique_set_t *set = dlq_dequeRec<unique_set_t>(&setQ)) {
        free_set(set);
    }
    return res;
}

// ---- duplicate instances

using dup_order_t = int32_t (*)(const val_value_t *, const val_value_t *);

// The order in which two instances of obj that may not repeat compare equal; NULL when they
// may repeat.
dup_order_t dup_order_of(obj_template_t *obj) {
    if (obj_is_list(obj)) {
        return obj_first_key(obj) ? val_tree_compare : nullptr;
    }
    // Leaf-list values may repeat unless the node is configuration; a list without keys may repeat
    // as well.
    if (obj_is_leaf_list(obj)) {
        return obj_get_config_flag_deep(obj) ? val_compare : nullptr;
    }
    return nullptr;
}

// Stable bottom-up merge sort of a[0..n) with tmp as room; answers the array that holds the
// result. Every step is bounded by n, whatever the order answers.
val_value_t **merge_sort(val_value_t **a, val_value_t **tmp, size_t n, dup_order_t order) {
    // The arrays trade places after each pass. For n = 5 the widths are 1, 2 and 4; the last pass
    // merges [0,4) with [4,5), and after three swaps the result lies in the array that came in as
    // tmp. That is why the caller must use the returned pointer.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo;
            size_t j = mid;
            size_t k = lo;
            while (i < mid && j < hi) {
                // The right run wins only when strictly smaller, so equal instances keep their
                // order and the later one is reported as the duplicate.
                tmp[k++] = order(a[j], a[i]) < 0 ? a[j++] : a[i++];
            }
            while (i < mid) {
                tmp[k++] = a[i++];
            }
            while (j < hi) {
                tmp[k++] = a[j++];
            }
        }
        std::swap(a, tmp);
    }
    return a;
}

void report_duplicate(const val_value_t *val) {
    xmlChar *id = nullptr;
    if (val_gen_instance_id(nullptr, val, QMX_IDFMT_XPATH1, &id) == NO_ERR && id) {
        log_error("\nError: Duplicate instance of '%s'", to_char(id));
    } else {
        log_error("\nError: Duplicate instance of '%s'", val->name ? to_char(val->name) : "");
    }
    qmx_mem_free(id);
}

}  // namespace

// Needs the first of the sibling instances, as only those from it onwards are visited. Fewer than
// two instances, or a node whose instances may repeat, answer NO_ERR at once.
status_t val_duplicate_chk(val_value_t *first) {
    QMX_RET_IF_MISSING(!first, ERR_MISSING_PARAMETER);
    const dup_order_t order = first->obj ? dup_order_of(first->obj) : nullptr;
    const uint32_t count = order ? val_child_slot_count(first) : 0;
    if (count < 2) {
        return NO_ERR;
    }
    // The instances and as many again for the merges; a short list's fit on the stack.
    constexpr uint32_t LOCAL_MAX = 16;
    val_value_t *local[2 * LOCAL_MAX];
    // The second half is the merge room: 16 instances fill the 32 local slots, while 17 take 34
    // from the heap.
    val_value_t **room = count <= LOCAL_MAX
                             ? local
                             : static_cast<val_value_t **>(qmx_mem_alloc(2 * sizeof(val_value_t *) * count));
    if (!room) {
        return ERR_INT_MALLOC_FAILED;
    }
    const bool keyed = obj_is_list(first->obj);
    size_t n = 0;
    // The bound on n keeps the walk from writing past the first half of the room.
    for (val_value_t *val = first; val && n < count; val = val_next_child_same(val)) {
        status_t res = NO_ERR;
        // Entries with an incomplete key chain are left out, because val_tree_compare expects
        // whole chains. Leaf-list instances need no such check.
        if (!keyed || val_tree_entry_ok(val, &res)) {
            room[n++] = val;
        }
    }
    val_value_t **sorted = merge_sort(room, room + count, n, order);
    status_t res = NO_ERR;
    // Sorting has put equal instances side by side, so neighbours are enough. Three equal ones
    // give two error lines, and the loop goes on to report further repeats.
    for (size_t i = 1; i < n; ++i) {
        if (order(sorted[i - 1], sorted[i]) == 0) {
            report_duplicate(sorted[i]);
            res = ERR_DUPLICATE_ENTRY;
        }
    }
    if (room != local) {
        qmx_mem_free(room);
    }
    return res;
}

status_t unique_chk(ses_scb_t *scb, rpc_msg_t *msg, obj_template_t *listobj, val_value_t *,
                    val_value_t *firstentry, val_value_t *root, val_unique_errcb_t errcb) {
    if (!listobj) {
        return ERR_MISSING_PARAMETER;
    }
    const unique_run_t r{scb, msg, listobj, root ? root : firstentry, errcb};
    uint32_t number = 0;
    status_t res = NO_ERR;
    for (obj_unique_t *un = obj_first_unique(listobj); un && res == NO_ERR; un = obj_next_unique(un)) {
        // Skipped statements count too, so the logged number is the statement's position in the
        // list's definition.
        ++number;
        if (!un->isconfig || !firstentry) {
            continue;
        }
        res = check_statement(r, un, number, firstentry);
    }
    return res;
}

// The first differing component decides: (a,1) and (a,2) tie on a and are ordered by the second
// value. If one tuple ends early it sorts after the longer one; if both end together they are
// equal, which is what makes the insert report a violation.
int32_t unique_set_compare(const void *set1, const void *set2) {
    if (set1 == set2) {
        return 0;
    }
    const auto *s1 = static_cast<const unique_set_t *>(set1);
    const auto *s2 = static_cast<const unique_set_t *>(set2);
    const auto *p1 = dlq_firstRec<qmx_backptr_t>(&s1->uniqueQ);
    const auto *p2 = dlq_firstRec<qmx_backptr_t>(&s2->uniqueQ);
    for (;; p1 = dlq_nextRec(p1), p2 = dlq_nextRec(p2)) {
        const val_value_t *v1 = component_value(p1);
        const val_value_t *v2 = component_value(p2);
        if (!v1 || !v2) {
            return !v1 && !v2 ? 0 : (!v1 ? 1 : -1);
        }
        const int32_t ret = val_compare_max_def(v1, v2, false, false, true, true);
        if (ret != 0) {
            return ret;
        }
    }
}

// Does nothing on purpose: the sets belong to the queue in check_statement, and freeing them here
// as well would free them twice.
void unique_set_free(void *, void *) {}
