/*
 * Copies substatements from one or two source objects to a target, and applies a refine to the
 * object it changes. obj_apply_refine merges the flags, readies the target's texts, copies the
 * extension usages and if-features, and then passes control to a function for the target's kind.
 * Texts, defaults and element counts replace what the target had, while musts and if-features are
 * added behind the present ones. Each step gives a status, and the first failure ends the work
 * with the earlier changes left in place.
 */
#include "obj_refine.h"

#include "log.h"
#include "obj_clone.h"
#include "obj_defval.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// The copies read the tokens of the source blocks, which live with the grouping, augment or
// refine that holds them and so at least as long as the copies.
status_t append_musts(dlq_hdr_t *targQ, const dlq_hdr_t *srcQ) {
    // Copies go to the end in source order. If one can't be made, those already added stay in
    // targQ and belong to it.
    for (xpath_pcb_t *pcb = obj_first_pcb(srcQ); pcb; pcb = obj_next_pcb(pcb)) {
        xpath_pcb_t *copy = xpath_clone_pcb_shared(pcb);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->hdr, targQ);
    }
    return NO_ERR;
}

status_t append_iffeatures(dlq_hdr_t *targQ, const dlq_hdr_t *srcQ) {
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(srcQ); iff; iff = dlq_nextRec(iff)) {
        qmx_iffeature_t *copy = qmx_clone_iffeature_shared(iff);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, targQ);
    }
    return NO_ERR;
}

// Replaces *field by a copy of text when the refine gives one.
status_t replace_text(xmlChar **field, const xmlChar *text) {
    // A null text means the refine says nothing about this field, so the old value stays; a refine
    // can't clear a text this way.
    if (!text) {
        return NO_ERR;
    }
    xmlChar *copy = xml_strdup(text);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The old text is freed only once the copy exists, so a failure leaves the field as it was.
    // The field must own its text, since it is freed here.
    qmx_mem_free(*field);
    *field = copy;
    return NO_ERR;
}

status_t replace_texts(xmlChar **descr, xmlChar **ref, const obj_refine_t *refine) {
    status_t res = replace_text(descr, refine->descr);
    return res == NO_ERR ? replace_text(ref, refine->ref) : res;
}

// Leaf and choice take one default, so only the head of the queue is used for them; a leaf-list
// copies the whole queue. Null means the refine gives no default.
const xmlChar *first_default(const obj_refine_t *refine) {
    auto *dv = dlq_firstRec<obj_defval_tk_t>(&refine->defvalQ);
    return dv ? dv->defval : nullptr;
}

void refine_counts(const obj_refine_t *refine, boolean *minset, uint32_t *minelems, boolean *maxset,
                   uint32_t *maxelems) {
    // The token's module pointer tells whether the refine gave the statement, because the number
    // can't: a minimum of 0 is a valid value. With a target minimum of 2 and a refine to 0, minset
    // is true and minelems becomes 0; without the statement the 2 stays.
    if (refine->minelems_tkerr.mod) {
        *minset = true;
        *minelems = refine->minelems;
    }
    if (refine->maxelems_tkerr.mod) {
        *maxset = true;
        *maxelems = refine->maxelems;
    }
}

// Replaces a text member of the side record in *slot with a copy of text; no record is made
// while text is null.
status_t replace_leaf_text(obj_leaf_more_t **slot, xmlChar *obj_leaf_more_t::*member, const xmlChar *text) {
    if (!text) {
        return NO_ERR;
    }
    // The member pointer lets one function serve both the reference and the default of the side
    // record.
    obj_leaf_more_t *more = obj_leaf_own_more(slot);
    return more ? replace_text(&(more->*member), text) : ERR_INT_MALLOC_FAILED;
}

// The description, reference and musts of a leaf or leaf-list, whose side record is in *more;
// the must queue is made only when the refine adds one.
status_t refine_leafy(obj_template_t *targ, xmlChar **descr, obj_leaf_more_t **more,
                      const obj_refine_t *refine) {
    status_t res = replace_text(descr, refine->descr);
    if (res == NO_ERR) {
        res = replace_leaf_text(more, &obj_leaf_more_t::ref, refine->ref);
    }
    // Returning here when there are no musts keeps obj_make_mustQ from allocating a queue that
    // would stay empty.
    if (res != NO_ERR || dlq_isEmpty(&refine->mustQ)) {
        return res;
    }
    dlq_hdr_t *mustQ = obj_make_mustQ(targ);
    return mustQ ? append_musts(mustQ, &refine->mustQ) : ERR_INT_MALLOC_FAILED;
}

// A refine's defaults take the place of the leaf-list's own: a refine default is the
// default of the used copy, never an addition to the grouping's.
status_t refine_leaflist_defaults(obj_leaflist_t *leaflist, const obj_refine_t *refine) {
    // Without this check, a refine that gives no default would wipe out the leaf-list's own.
    if (!first_default(refine)) {
        return NO_ERR;
    }
    // Clearing has to come first, as clone_defvalQ is then given the same queue to fill. Own
    // defaults a and b with a refine default c leave just c.
    qmx_clean_mbackptrQ(&leaflist->defvalQ);
    return clone_defvalQ(&leaflist->defvalQ, nullptr, &refine->defvalQ);
}

status_t refine_leaflist(obj_template_t *targ, const obj_refine_t *refine) {
    obj_leaflist_t *ll = targ->def.leaflist;
    status_t res = refine_leafy(targ, &ll->descr, &ll->more, refine);
    if (res == NO_ERR) {
        res = refine_leaflist_defaults(ll, refine);
    }
    if (res == NO_ERR) {
        // The counts come last because setting them can't fail.
        refine_counts(refine, &ll->minset, &ll->minelems, &ll->maxset, &ll->maxelems);
    }
    return res;
}

status_t refine_list(obj_list_t *list, const obj_refine_t *refine) {
    status_t res = replace_texts(&list->descr, &list->ref, refine);
    if (res == NO_ERR) {
        res = append_musts(&list->mustQ, &refine->mustQ);
    }
    if (res == NO_ERR) {
        refine_counts(refine, &list->minset, &list->minelems, &list->maxset, &list->maxelems);
    }
    return res;
}

// Also used for anyxml and anydata, which share the leaf record. The default goes into the side
// record, which is made only if the refine gives one.
status_t refine_leaf(obj_template_t *targ, const obj_refine_t *refine) {
    obj_leaf_t *leaf = targ->def.leaf;
    status_t res = replace_leaf_text(&leaf->more, &obj_leaf_more_t::defval, first_default(refine));
    return res == NO_ERR ? refine_leafy(targ, &leaf->descr, &leaf->more, refine) : res;
}

status_t refine_container(obj_container_t *con, const obj_refine_t *refine) {
    status_t res = replace_texts(&con->descr, &con->ref, refine);
    if (res == NO_ERR) {
        // A refine can give a container a presence text or change it; without one in the refine
        // the container stays as it was.
        res = replace_text(&con->presence, refine->presence);
    }
    return res == NO_ERR ? append_musts(&con->mustQ, &refine->mustQ) : res;
}

status_t refine_choice(obj_choice_t *choic, const obj_refine_t *refine) {
    status_t res = replace_text(&choic->defval, first_default(refine));
    return res == NO_ERR ? replace_texts(&choic->descr, &choic->ref, refine) : res;
}

status_t refine_notif(obj_notif_t *notif, const obj_refine_t *refine) {
    status_t res = replace_texts(&notif->descr, &notif->ref, refine);
    return res == NO_ERR ? append_musts(&notif->mustQ, &refine->mustQ) : res;
}

status_t refine_by_kind(obj_template_t *targ, const obj_refine_t *refine) {
    // Covers all kinds at once, so the functions called below can use their record without a
    // check.
    if (!targ->def.any) {
        return ERR_INVALID_VALUE;
    }
    switch (targ->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            return refine_leaf(targ, refine);
        case OBJ_KIND_CONTAINER:
            return refine_container(targ->def.container, refine);
        case OBJ_KIND_LEAF_LIST:
            return refine_leaflist(targ, refine);
        case OBJ_KIND_LIST:
            return refine_list(targ->def.list, refine);
        case OBJ_KIND_CHOICE:
            return refine_choice(targ->def.choic, refine);
        case OBJ_KIND_CASE:
            return replace_texts(&targ->def.cas->descr, &targ->def.cas->ref, refine);
        case OBJ_KIND_ACTION:
            return replace_texts(&targ->def.rpc->descr, &targ->def.rpc->ref, refine);
        case OBJ_KIND_RPCIO:
            // For an input or output only the musts are taken over; a description or reference in
            // the refine is not used.
            return append_musts(&targ->def.rpcio->mustQ, &refine->mustQ);
        case OBJ_KIND_NOTIF:
            return refine_notif(targ->def.notif, refine);
        case OBJ_KIND_USES:
        case OBJ_KIND_AUGMENT:
            // Uses and augment get a status of their own, apart from the invalid value given for
            // kinds not listed here.
            return ERR_OPERATION_FAILED;
        default:
            return ERR_INVALID_VALUE;
    }
}

// Joining the bits can switch a property on but not off, so an explicit "false" needs the second
// step. For a target with OBJ_FL_CONFIG and a refine that has OBJ_FL_CONFSET alone, the join
// leaves both bits set, and then OBJ_FL_CONFIG is cleared while OBJ_FL_CONFSET stays as the record
// that a value was given.
void merge_flags(obj_template_t *targ, uint32_t rflags) {
    targ->flags |= rflags;
    if ((rflags & OBJ_FL_MANDSET) && !(rflags & OBJ_FL_MANDATORY)) {
        targ->flags &= ~OBJ_FL_MANDATORY;
    }
    if ((rflags & OBJ_FL_CONFSET) && !(rflags & OBJ_FL_CONFIG)) {
        targ->flags &= ~OBJ_FL_CONFIG;
    }
}

bool has_records(const dlq_hdr_t *que) {
    return que && !dlq_isEmpty(que);
}

}  // namespace

// Either source may be null. The musts of src1Q come before those of src2Q, and nothing is dropped
// as a duplicate.
status_t clone_mustQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q) {
    QMX_RET_IF_MISSING(!targQ, ERR_MISSING_PARAMETER);
    status_t res = src1Q ? append_musts(targQ, src1Q) : NO_ERR;
    if (res == NO_ERR && src2Q) {
        res = append_musts(targQ, src2Q);
    }
    return res;
}

status_t clone_appinfoQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q) {
    QMX_RET_IF_MISSING(!targQ, ERR_MISSING_PARAMETER);
    for (auto *ai = src1Q ? dlq_firstRec<qmx_appinfo_t>(src1Q) : nullptr; ai; ai = dlq_nextRec(ai)) {
        qmx_appinfo_t *copy = qmx_clone_appinfo(ai);
        if (!copy) {
            log_error("\nError: clone of appinfo failed");
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, targQ);
    }
    // The second source goes through qmx_replace_appinfo instead of being appended, so the order
    // of the two arguments matters: src2Q is the overriding side.
    for (auto *ai = src2Q ? dlq_firstRec<qmx_appinfo_t>(src2Q) : nullptr; ai; ai = dlq_nextRec(ai)) {
        qmx_appinfo_t *copy = qmx_clone_appinfo(ai);
        if (!copy) {
            log_error("\nError: clone of appinfo failed");
            return ERR_INT_MALLOC_FAILED;
        }
        if (status_t res = qmx_replace_appinfo(targQ, copy); res != NO_ERR) {
            // A copy that was not taken over still belongs to this function and has to be freed
            // here.
            qmx_free_appinfo(copy);
            return res;
        }
    }
    return NO_ERR;
}

status_t clone_iffeatureQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q) {
    QMX_RET_IF_MISSING(!targQ, ERR_MISSING_PARAMETER);
    status_t res = src1Q ? append_iffeatures(targQ, src1Q) : NO_ERR;
    if (res == NO_ERR && src2Q) {
        res = append_iffeatures(targQ, src2Q);
    }
    if (res != NO_ERR) {
        log_error("\nError: clone of iffeature failed");
    }
    return res;
}

status_t obj_clone_substmts(obj_template_t *targ, const obj_template_t *src1, const obj_template_t *src2) {
    QMX_RET_IF_MISSING(!targ, ERR_MISSING_PARAMETER);
    const dlq_hdr_t *app1 = src1 ? obj_appinfoQ(src1) : nullptr;
    const dlq_hdr_t *app2 = src2 ? obj_appinfoQ(src2) : nullptr;
    status_t res = NO_ERR;
    // The target's queue is made only when a source has something to copy, so most calls with
    // plain objects cost no memory.
    if (has_records(app1) || has_records(app2)) {
        dlq_hdr_t *que = obj_make_appinfoQ(targ);
        res = que ? clone_appinfoQ(que, app1, app2) : ERR_INT_MALLOC_FAILED;
    }
    const dlq_hdr_t *iff1 = src1 ? obj_iffeatureQ(src1) : nullptr;
    const dlq_hdr_t *iff2 = src2 ? obj_iffeatureQ(src2) : nullptr;
    if (res == NO_ERR && (has_records(iff1) || has_records(iff2))) {
        dlq_hdr_t *que = obj_make_iffeatureQ(targ);
        res = que ? clone_iffeatureQ(que, iff1, iff2) : ERR_INT_MALLOC_FAILED;
    }
    return res;
}

status_t obj_apply_refine(obj_template_t *targobj, obj_template_t *refineobj) {
    QMX_RET_QUIET_IF_MISSING(!targobj || !refineobj, ERR_MISSING_PARAMETER);
    if (refineobj->kind != OBJ_KIND_REFINE || !refineobj->def.refine) {
        return ERR_WRONG_DATA_TYPE;
    }
    // The flags are merged before anything that can fail, so they stay changed even when a later
    // step returns an error.
    merge_flags(targobj, refineobj->flags);
    const obj_refine_t *refine = refineobj->def.refine;
    // Has to run before refine_by_kind, which frees the old description and reference when it
    // replaces them.
    status_t res = (refine->descr || refine->ref) ? obj_own_clone_texts(targobj) : NO_ERR;
    if (res == NO_ERR) {
        // The refine is passed as the second source, so its extension usages go in by replacement,
        // while its if-features are added to those the target has.
        res = obj_clone_substmts(targobj, nullptr, refineobj);
    }
    return res == NO_ERR ? refine_by_kind(targobj, refineobj->def.refine) : res;
}
