/*
 * Walks, counts, sorts and prints the children of a schema object. The walking functions share one
 * visibility filter and run over the object's child queue, or at a mount point over its key leaves
 * and the mounted objects. Each step starts from the child last returned and keeps no other state,
 * so that child must still be linked when the next step is taken. Sorting relinks the existing
 * objects in place and works down through the named children. Counting and printing read the child
 * queue directly and so take in no mounted objects.
 */
#include "obj_child.h"

#include <algorithm>
#include <vector>

#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "sm.h"
#include "xml_util.h"

namespace {

// Augments are decided before the name test, so with augok an enabled augment passes whether or
// not it counts as named.
boolean visible(obj_template_t *obj, boolean augok) {
    if (obj->kind == OBJ_KIND_AUGMENT) {
        return augok && obj_is_enabled(obj);
    }
    return obj_has_name(obj) && obj_is_enabled(obj);
}

// The object handed in is itself a candidate, so a caller that wants the one after it passes the
// next record. Null gives null, which covers an empty queue and the last child.
obj_template_t *forward_from(obj_template_t *obj, boolean augok) {
    for (; obj; obj = dlq_nextRec(obj)) {
        if (visible(obj, augok)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *backward_from(obj_template_t *obj) {
    for (; obj; obj = dlq_prevRec(obj)) {
        if (visible(obj, false)) {
            return obj;
        }
    }
    return nullptr;
}

// ---- mount points: the key leaves of a mount-point list come first, then the top-level
// objects of the mounted modules.

dlq_hdr_t *mp_keyQ(obj_template_t *mp) {
    // A mount point that is not a list has no keys and gives null here, which each caller tests
    // before reading the queue.
    return (mp->kind == OBJ_KIND_LIST && mp->def.list) ? &mp->def.list->keyQ : nullptr;
}

// An object that is not visible is stepped over and does not end the walk, even though
// sm_next_object is given augok as well.
obj_template_t *mounted_forward(obj_template_t *obj, boolean augok) {
    for (; obj; obj = sm_next_object(obj, augok)) {
        if (visible(obj, augok)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *mounted_backward(obj_template_t *obj) {
    for (; obj; obj = sm_prev_object(obj, false)) {
        if (visible(obj, false)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *mp_first_child(obj_template_t *mp, boolean augok) {
    dlq_hdr_t *keyQ = mp_keyQ(mp);
    if (auto *key = keyQ ? dlq_firstRec<obj_key_t>(keyQ) : nullptr) {
        // Keys are taken from keyQ, not from the child queue, so they come in key order, and they
        // are returned without the visibility test.
        return key->keyobj;
    }
    return mounted_forward(sm_first_object(obj_sm_rootcb(mp), augok), augok);
}

// Since keys come first, the end is searched in reverse: the last visible mounted object, and only
// when there is none the last key. With neither, the answer is null.
obj_template_t *mp_last_child(obj_template_t *mp) {
    if (obj_template_t *last = mounted_backward(sm_last_object(obj_sm_rootcb(mp), false))) {
        return last;
    }
    dlq_hdr_t *keyQ = mp_keyQ(mp);
    auto *key = keyQ ? dlq_lastRec<obj_key_t>(keyQ) : nullptr;
    return key ? key->keyobj : nullptr;
}

// The key after keyobj in its mount-point list, then the first mounted object.
obj_template_t *mp_next_after_key(obj_template_t *keyobj, boolean augok) {
    // The key's record has to be searched for, as the leaf does not carry its place in keyQ. With
    // keys k1 and k2, k1 leads to k2, and k2 leads to the first visible mounted object.
    obj_template_t *mp = keyobj->parent;
    dlq_hdr_t *keyQ = mp_keyQ(mp);
    auto *key = keyQ ? dlq_firstRec<obj_key_t>(keyQ) : nullptr;
    while (key && key->keyobj != keyobj) {
        key = dlq_nextRec(key);
    }
    if (key && (key = dlq_nextRec(key))) {
        return key->keyobj;
    }
    return obj_is_mountpoint(mp) ? mounted_forward(sm_first_object(obj_sm_rootcb(mp), augok), augok)
                                 : nullptr;
}

// A walk must go on in the sequence where it began. A key leaf continues in keyQ and a mounted
// top-level object through sm_next_object; following their own queue links would leave the order
// that mp_first_child started. Other objects use their queue link.
obj_template_t *next_sibling(obj_template_t *obj, boolean augok) {
    if (obj_is_mp_key(obj)) {
        return mp_next_after_key(obj, augok);
    }
    if (obj_is_mp_parent(obj)) {
        return mounted_forward(sm_next_object(obj, augok), augok);
    }
    return forward_from(dlq_nextRec(obj), augok);
}

obj_template_t *first_visible(obj_template_t *obj, boolean augok) {
    // A null object is an ordinary empty walk here, so obj_first_child can be given a null result
    // directly.
    if (!obj) {
        return nullptr;
    }
    if (obj_is_mountpoint(obj)) {
        return mp_first_child(obj, augok);
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    return childQ ? forward_from(dlq_firstRec<obj_template_t>(childQ), augok) : nullptr;
}

// The depth-first first data child: choices and cases are looked through.
boolean has_data_child(obj_template_t *obj) {
    // A choice whose cases are all empty does not count as a child; the loop then goes on to the
    // next sibling.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (child->kind != OBJ_KIND_CHOICE && child->kind != OBJ_KIND_CASE) {
            return true;
        }
        if (has_data_child(child)) {
            return true;
        }
    }
    return false;
}

// ---- sorting

struct sort_item {
    obj_template_t *obj;
    const xmlChar *name;  // none for objects without a name
};

// An unnamed child stays after every named child whose name is not greater than the
// greatest name that came before it in the queue (its boundary; none when no name came).
struct unnamed_item {
    obj_template_t *obj;
    const xmlChar *boundary;
};

// Both names must be present. This holds because sort_queue sets unnamed children aside and builds
// a sort_item only for named ones.
boolean name_less(const sort_item &a, const sort_item &b) {
    return xml_strcmp(a.name, b.name) < 0;
}

// Among children of equal name the first keeps the lowest namespace id seen so far; every
// later one goes right after that first one.
void order_equal_names(std::vector<sort_item>::iterator begin, std::vector<sort_item>::iterator end) {
    if (end - begin < 2) {
        return;
    }
    // Namespace ids 5, 3, 7 in queue order come out as 3, 7, 5: 3 becomes the head and sends 5 to
    // rest, 7 joins it, and rest is written back reversed.
    sort_item head = *begin;
    std::vector<sort_item> rest;  // newest first once reversed
    for (auto it = begin + 1; it != end; ++it) {
        // The comparison is strict, so of two children with the same id the earlier one stays the
        // head.
        if (obj_get_nsid(it->obj) < obj_get_nsid(head.obj)) {
            rest.push_back(head);
            head = *it;
        } else {
            rest.push_back(*it);
        }
    }
    *begin = head;
    std::reverse_copy(rest.begin(), rest.end(), begin + 1);
}

// The named children in their sorted order.
std::vector<sort_item> sorted_named(const std::vector<sort_item> &named) {
    std::vector<sort_item> out = named;
    // The sort must be stable, because order_equal_names takes each run of equal names to be in
    // the order the children were queued.
    std::stable_sort(out.begin(), out.end(), name_less);
    for (auto begin = out.begin(); begin != out.end();) {
        // In sorted order the first greater name ends the run of equal ones. No item is less than
        // itself, so end lies past begin and the loop moves on each time.
        auto end = std::find_if(begin, out.end(), [&](const sort_item &it) { return name_less(*begin, it); });
        order_equal_names(begin, end);
        begin = end;
    }
    return out;
}

// Splits the children into named and unnamed, empties the queue, then merges both groups back. The
// queue b, U, a, c, where U has no name, gives U the boundary b and ends as a, b, U, c.
void sort_queue(dlq_hdr_t *childQ) {
    std::vector<sort_item> named;
    std::vector<unnamed_item> unnamed;
    const xmlChar *maxname = nullptr;
    for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = dlq_nextRec(child)) {
        if (!obj_has_name(child)) {
            unnamed.push_back({child, maxname});
            continue;
        }
        // Sorting a child's own children touches only that child's queue, not the links being
        // walked here. Unnamed children were skipped above, so the order inside them stays as it
        // was.
        obj_sort_children(child);
        const xmlChar *name = obj_get_name(child);
        named.push_back({child, name});
        if (!maxname || xml_strcmp(name, maxname) > 0) {
            maxname = name;
        }
    }
    // The two vectors hold every object by now, so unlinking loses none. Each object has a single
    // queue header and must leave the queue before it is linked again.
    for (dlq_hdr_t *node = dlq_deque(childQ); node; node = dlq_deque(childQ)) {
        // emptied here, refilled in the new order below
    }
    // One forward pass over the unnamed children is enough: maxname only rises along the queue, so
    // their boundaries never decrease.
    auto next_unnamed = unnamed.begin();
    for (const sort_item &item : sorted_named(named)) {
        // An unnamed child goes in just before the first name greater than its boundary, or before
        // the first name of all when it has none. A name equal to the boundary still goes ahead of
        // it.
        while (next_unnamed != unnamed.end() &&
               (!next_unnamed->boundary || xml_strcmp(item.name, next_unnamed->boundary) > 0)) {
            dlq_enque(&next_unnamed->obj->qhdr, childQ);
            ++next_unnamed;
        }
        dlq_enque(&item.obj->qhdr, childQ);
    }
    // Still waiting here are the unnamed children whose boundary is the greatest name, or all of
    // them when no child is named.
    for (; next_unnamed != unnamed.end(); ++next_unnamed) {
        dlq_enque(&next_unnamed->obj->qhdr, childQ);
    }
}

// ---- debug listing

void dump_label(log_debug_t level, obj_template_t *obj) {
    log_at_level_append(level, "%s ", to_char(obj_get_typestr(obj)));
    if (obj_has_name(obj)) {
        log_at_level_append(level, "%s", to_char(obj_get_name(obj)));
        return;
    }
    // This one test stands for the uses, refine and augment pointers below, of which the object's
    // kind selects one.
    if (!obj->def.any) {
        return;
    }
    if (obj->kind == OBJ_KIND_USES) {
        const obj_uses_t *uses = obj->def.uses;
        if (uses->prefix) {
            log_at_level_append(level, "%s:", to_char(uses->prefix));
        }
        log_at_level_append(level, "%s", uses->name ? to_char(uses->name) : "");
    } else if (obj->kind == OBJ_KIND_REFINE && obj->def.refine->target) {
        log_at_level_append(level, "%s", to_char(obj->def.refine->target));
    } else if (obj->kind == OBJ_KIND_AUGMENT && obj->def.augment->target) {
        log_at_level_append(level, "%s", to_char(obj->def.augment->target));
    }
}

}  // namespace

obj_template_t *obj_first_child(obj_template_t *obj) {
    return first_visible(obj, false);
}

obj_template_t *obj_next_child(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return next_sibling(obj, false);
}

obj_template_t *obj_last_child(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (obj_is_mountpoint(obj)) {
        return mp_last_child(obj);
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    return childQ ? backward_from(dlq_lastRec<obj_template_t>(childQ)) : nullptr;
}

obj_template_t *obj_previous_child(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (obj_is_mp_parent(obj)) {
        return mounted_backward(sm_prev_object(obj, false));
    }
    return backward_from(dlq_prevRec(obj));
}

obj_template_t *obj_first_child_augok(obj_template_t *obj) {
    return first_visible(obj, true);
}

obj_template_t *obj_next_child_augok(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return next_sibling(obj, true);
}

boolean obj_has_children(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return has_data_child(obj);
}

uint32_t obj_enabled_child_count(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    // Counts the direct queue only: a choice is one child however many nodes its cases hold, and
    // augments kept in the queue are left out unless they have a name.
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    if (!childQ) {
        return 0;
    }
    uint32_t count = 0;
    for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = dlq_nextRec(child)) {
        if (obj_has_name(child) && obj_is_enabled(child)) {
            ++count;
        }
    }
    return count;
}

void obj_add_child(obj_template_t *child, obj_template_t *parent) {
    QMX_VOID_IF_MISSING(!child || !parent);
    if (dlq_hdr_t *childQ = obj_get_datadefQ(parent)) {
        // The child is appended through its own queue header, so it must not be linked in another
        // queue at this point.
        dlq_enque(&child->qhdr, childQ);
    }
    child->parent = parent;
}

void obj_sort_children(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
        sort_queue(childQ);
    }
}

void obj_dump_child_list(log_debug_t level, dlq_hdr_t *datadefQ, uint32_t indent, uint32_t indentstep) {
    QMX_VOID_IF_MISSING(!datadefQ);
    // The debug level must reach the requested level, and so must at least one of the log and
    // syslog levels; otherwise nothing is walked.
    if (log_get_debug_level() < level || (log_get_log_level() < level && log_get_syslog_level() < level)) {
        return;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        log_indent_at_level_append(level, static_cast<int32_t>(indent + 1));
        dump_label(level, obj);
        if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
            // Each level adds indentstep: starting from indent 0 with a step of 2, labels are
            // indented by 1, 3, 5 and so on.
            obj_dump_child_list(level, childQ, indent + indentstep, indentstep);
        }
    }
}

obj_template_t *obj_get_default_parm(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    if (!obj->def.any) {
        return nullptr;
    }
    if (obj->kind == OBJ_KIND_CONTAINER) {
        return obj->def.container->defaultparm;
    }
    if (obj->kind != OBJ_KIND_RPCIO) {
        return nullptr;
    }
    obj_rpcio_t *rpcio = obj->def.rpcio;
    // An explicit default wins. Without one, only an input section with exactly one queued child
    // can supply it, and that child must be a leaf or leaf-list. The count takes in every queue
    // record, so a leaf beside a disabled or unnamed object gives no default.
    if (rpcio->defaultparm || !rpcio->is_input || dlq_count(&rpcio->datadefQ) != 1) {
        return rpcio->defaultparm;
    }
    auto *only = dlq_firstRec<obj_template_t>(&rpcio->datadefQ);
    return (only->kind == OBJ_KIND_LEAF || only->kind == OBJ_KIND_LEAF_LIST) ? only : nullptr;
}
