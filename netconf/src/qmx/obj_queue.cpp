/*
 * Finds the queues that hang off a schema object, whose place depends on the object's kind. Some
 * lie inside the kind's record, some are reached through a pointer that may be null, and the musts
 * of leaf-like kinds and the leafref back-pointers lie in side records. Private helpers choose the
 * field by kind, and the public functions add the argument checks around them. Callers get the
 * object's own queue and not a copy, so what they add or remove changes the object. Only
 * obj_make_mustQ and obj_get_leafrefQ can allocate; the other functions just look.
 */
#include "obj_queue.h"

#include "grp.h"
#include "obj_util.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "typ.h"

namespace {

// Kinds that keep typedef and grouping queues (parsed objects only; clones borrow them).
boolean keeps_definitions(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_LIST:
        case OBJ_KIND_RPC:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
        case OBJ_KIND_RPCIO:
            // def.any stands for the record pointer of whichever kind the object has, so this one
            // test covers the cases above.
            return obj->def.any != nullptr;
        default:
            return false;
    }
}

// The same field of the record of a kind that keeps definitions; pick names it.
template <typename Pick>
auto definitions_queue(const obj_template_t *obj, Pick pick) {
    // Call this only after keeps_definitions has said yes. The records are dereferenced unchecked,
    // and the default branch takes any remaining kind for input/output. The returns must all
    // deduce the same type, so a field that pick names needs one type in all these records.
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
            return pick(*obj->def.container);
        case OBJ_KIND_LIST:
            return pick(*obj->def.list);
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return pick(*obj->def.rpc);
        case OBJ_KIND_NOTIF:
            return pick(*obj->def.notif);
        default:
            return pick(*obj->def.rpcio);
    }
}

dlq_hdr_t *typedef_queue(const obj_template_t *obj) {
    return definitions_queue(obj, [](const auto &def) { return def.typedefQ; });
}

dlq_hdr_t *grouping_queue(const obj_template_t *obj) {
    return definitions_queue(obj, [](const auto &def) { return def.groupingQ; });
}

// For a choice the children are its cases. Container, list, case, uses and choice hold a pointer,
// which is handed on as it is, while the other kinds embed the queue and give its address, which
// is not null.
dlq_hdr_t *child_queue(const obj_template_t *obj) {
    if (!obj->def.any) {
        return nullptr;
    }
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
            return obj->def.container->datadefQ;
        case OBJ_KIND_LIST:
            return obj->def.list->datadefQ;
        case OBJ_KIND_CASE:
            return obj->def.cas->datadefQ;
        case OBJ_KIND_USES:
            return obj->def.uses->datadefQ;
        case OBJ_KIND_CHOICE:
            return obj->def.choic->caseQ;
        case OBJ_KIND_AUGMENT:
            return &obj->def.augment->datadefQ;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return &obj->def.rpc->datadefQ;
        case OBJ_KIND_RPCIO:
            return &obj->def.rpcio->datadefQ;
        case OBJ_KIND_NOTIF:
            return &obj->def.notif->datadefQ;
        default:
            return nullptr;
    }
}

}  // namespace

const dlq_hdr_t *obj_get_appinfoQ(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj_appinfoQ(obj);
}

namespace {

// The kinds whose record is read through def.leaf. Leaf-list is not among them, as it has a record
// of its own.
bool leafy(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_ANYDATA;
}

// The side-record slot of the kinds that keep their musts there (leaf, leaf-list, anyxml,
// anydata), else null.
obj_leaf_more_t *const *more_slot(const obj_template_t *obj) {
    // Gives the address of the pointer and not the pointer, so that obj_make_mustQ can put a new
    // side record there. The caller must have checked that def is set.
    if (leafy(obj)) {
        return &obj->def.leaf->more;
    }
    return obj->kind == OBJ_KIND_LEAF_LIST ? &obj->def.leaflist->more : nullptr;
}

// The must queue held in the kind record of the other kinds that take must statements.
dlq_hdr_t *embedded_mustQ(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
            return &obj->def.container->mustQ;
        case OBJ_KIND_LIST:
            return &obj->def.list->mustQ;
        case OBJ_KIND_REFINE:
            return &obj->def.refine->mustQ;
        case OBJ_KIND_RPCIO:
            return &obj->def.rpcio->mustQ;
        case OBJ_KIND_NOTIF:
            return &obj->def.notif->mustQ;
        default:
            return nullptr;
    }
}

}  // namespace

const dlq_hdr_t *obj_get_mustQ(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    if (!obj->def.any) {
        return nullptr;
    }
    obj_leaf_more_t *const *slot = more_slot(obj);
    if (!slot) {
        return embedded_mustQ(obj);
    }
    // Either the side record or its queue may be missing, and both cases end in the shared empty
    // queue. That queue serves all such objects and must not be written to, hence the const
    // result.
    const dlq_hdr_t *mustQ = *slot ? (*slot)->mustQ : nullptr;
    return mustQ ? mustQ : &OBJ_EMPTY_QUEUE;
}

dlq_hdr_t *obj_make_mustQ(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    if (!obj->def.any) {
        return nullptr;
    }
    // The cast only takes off the const that more_slot adds for its readers; obj itself is
    // writable here.
    auto *slot = const_cast<obj_leaf_more_t **>(more_slot(obj));
    if (!slot) {
        return embedded_mustQ(obj);
    }
    if (*slot && (*slot)->mustQ) {
        return (*slot)->mustQ;
    }
    // A record made here for the queue goes again when the queue cannot be made.
    const bool had_record = *slot != nullptr;
    obj_leaf_more_t *more = obj_leaf_own_more(slot);
    if (!more) {
        return nullptr;
    }
    more->mustQ = dlq_createQue();
    // With a record that was there before, nothing is undone: it may hold other values, and its
    // queue pointer simply stays null.
    if (!more->mustQ && !had_record) {
        qmx_mem_free(more);
        *slot = nullptr;
        return nullptr;
    }
    return more->mustQ;
}

dlq_hdr_t *obj_get_datadefQ(obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, nullptr);
    QMX_RET_IF_MISSING(obj->kind > OBJ_KIND_MAX, nullptr);
    return child_queue(obj);
}

const dlq_hdr_t *obj_get_cdatadefQ(const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, nullptr);
    QMX_RET_IF_MISSING(obj->kind > OBJ_KIND_MAX, nullptr);
    return child_queue(obj);
}

// Counts direct children only, so a choice with two cases gives 2 however many nodes the cases
// hold. A kind without a child queue gives 0.
uint32_t obj_get_child_count(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    const dlq_hdr_t *que = obj_get_cdatadefQ(obj);
    return que ? dlq_count(que) : 0;
}

dlq_hdr_t *obj_get_leafrefQ(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (!obj->def.any) {
        return nullptr;
    }
    // Checked before the side record is asked for, so a call for another kind allocates nothing.
    if (obj->kind != OBJ_KIND_LEAF && obj->kind != OBJ_KIND_LEAF_LIST) {
        return nullptr;
    }
    // Few leaves are leafref targets: the queue lives in the side record, made here.
    obj_extra_t *extra = obj_make_extra(obj);
    return extra ? &extra->leafrefQ : nullptr;
}

qmx_iffeature_t *obj_get_first_iffeature(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(obj));
}

// Returns null after the last one, which ends a loop begun with obj_get_first_iffeature.
qmx_iffeature_t *obj_get_next_iffeature(qmx_iffeature_t *iffeature) {
    QMX_RET_IF_MISSING(!iffeature, nullptr);
    return dlq_nextRec(iffeature);
}

typ_template_t *obj_first_typedef(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (!keeps_definitions(obj)) {
        return nullptr;
    }
    dlq_hdr_t *que = typedef_queue(obj);
    // The queue pointer can be null even on a kind that keeps definitions, so it is checked before
    // the first record is read.
    return que ? dlq_firstRec<typ_template_t>(que) : nullptr;
}

grp_template_t *obj_first_grouping(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (!keeps_definitions(obj)) {
        return nullptr;
    }
    dlq_hdr_t *que = grouping_queue(obj);
    return que ? dlq_firstRec<grp_template_t>(que) : nullptr;
}

// Searches from the cheapest place outwards: the object's own typedefs, then those of its
// groupings, then its children by recursion. The first hit ends the search.
boolean obj_has_typedefs(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (!keeps_definitions(obj)) {
        return false;
    }
    if (const dlq_hdr_t *typeQ = typedef_queue(obj); typeQ && !dlq_isEmpty(typeQ)) {
        return true;
    }
    if (const dlq_hdr_t *grpQ = grouping_queue(obj)) {
        for (auto *grp = dlq_firstRec<grp_template_t>(grpQ); grp; grp = dlq_nextRec(grp)) {
            if (grp_has_typedefs(grp)) {
                return true;
            }
        }
    }
    if (const dlq_hdr_t *childQ = child_queue(obj)) {
        for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = dlq_nextRec(child)) {
            if (obj_has_typedefs(child)) {
                return true;
            }
        }
    }
    return false;
}

dlq_hdr_t *obj_get_typedefQ(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return keeps_definitions(obj) ? typedef_queue(obj) : nullptr;
}

dlq_hdr_t *obj_get_groupingQ(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return keeps_definitions(obj) ? grouping_queue(obj) : nullptr;
}

grp_index_t **obj_get_grpindex(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (!keeps_definitions(obj)) {
        return nullptr;
    }
    // The address of the field is returned, so the caller can store an index there as well as read
    // it. The lambda takes a reference because the address of a by-value copy would be dead on
    // return.
    return definitions_queue(obj, [](auto &def) { return &def.grpindex; });
}
