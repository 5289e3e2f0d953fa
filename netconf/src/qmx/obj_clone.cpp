/*
 * Copies a schema object with the subtree below it, merging in refines on the way.
 * obj_clone_template makes a blank copy, settles its flags, fills the part common to the kinds and
 * then the kind's own record; records with children call clone_datadefQ, which calls
 * obj_clone_template again for named children. The refine queue travels down unchanged, so a
 * refine aimed deep in the subtree is met when its target is copied. Flags come first because
 * OBJ_FL2_OWN_TEXTS decides whether texts are borrowed or copied. A new kind record is hung on the
 * clone before it is filled, so freeing the clone undoes a failure halfway.
 */
#include "obj_clone.h"

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_clone_index.h"
#include "obj_defval.h"
#include "obj_enabled.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_refine.h"
#include "obj_search.h"
#include "obj_util.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// ---------------------------------------------------------------- lookups

// An object already in the target queue under the copy's module and name. A copy without
// any module is looked up in the queue itself, where such a lookup matches every module.
obj_template_t *existing_object(const obj_name_index &index, dlq_hdr_t *newQ, const obj_template_t *copy) {
    const xmlChar *modname = obj_name_index::modname_of(copy);
    if (!modname) {
        return obj_find_template(newQ, nullptr, obj_get_name(copy));
    }
    return index.find(modname, obj_get_name(copy));
}

// ---------------------------------------------------------------- the refine

// The refine that shapes the copy of src: the first of the uses' refines aimed at it, when
// it counts. A refine written in a grouping always counts; elsewhere its if-features decide.
obj_template_t *applicable_refine(dlq_hdr_t *refineQ, const obj_template_t *src) {
    // Targets are compared by address, not by name: a refine matches only while its targobj is the
    // very object being copied. The search runs again for every object of the subtree.
    for (auto *obj = refineQ ? dlq_firstRec<obj_template_t>(refineQ) : nullptr; obj; obj = dlq_nextRec(obj)) {
        if (obj->kind != OBJ_KIND_REFINE || !obj->def.refine || obj->def.refine->targobj != src) {
            continue;
        }
        // The first refine aimed at src settles the matter. When it is disabled the function
        // returns NULL below rather than trying a later refine with the same target.
        if (obj_grp(obj) || obj_is_enabled(obj)) {
            return obj;
        }
        if (obj_log_on(LOG_DEBUG_DEBUG4)) {
            log_debug4("\nrefine-stmt disabled so not added to target '%s'", to_char(obj_get_name(src)));
        }
        return nullptr;
    }
    return nullptr;
}

// A refine's flags are added; a config or mandatory statement of false clears the value.
void merge_refine_flags(obj_template_t *clone, uint32_t rflags) {
    // OR can only switch bits on, so a refine to false needs the two steps below. With
    // OBJ_FL_MANDATORY set on the source and a refine carrying only OBJ_FL_MANDSET, the OR leaves
    // the copy mandatory and the first test then clears it. A refine without the SET bit leaves
    // the source's value alone.
    clone->flags |= rflags;
    if ((rflags & OBJ_FL_MANDSET) && !(rflags & OBJ_FL_MANDATORY)) {
        clone->flags &= ~OBJ_FL_MANDATORY;
    }
    if ((rflags & OBJ_FL_CONFSET) && !(rflags & OBJ_FL_CONFIG)) {
        clone->flags &= ~OBJ_FL_CONFIG;
    }
}

// Gives the first default of the refine, which is all a leaf or choice can use. clone_leaflist
// calls it only to learn whether there is one, and passes the whole queue on separately.
const xmlChar *refine_default(const obj_refine_t *refine) {
    auto *dv = refine ? dlq_firstRec<obj_defval_tk_t>(&refine->defvalQ) : nullptr;
    return dv ? dv->defval : nullptr;
}

// ---------------------------------------------------------------- common part

status_t copy_text(xmlChar **field, const xmlChar *text) {
    // A missing text is a success that leaves the field untouched, so callers start from a field
    // that is already NULL.
    if (!text) {
        return NO_ERR;
    }
    *field = xml_strdup(text);
    return *field ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// The refine's text when it gives one, else the source's; always a new copy.
status_t refined_text(xmlChar **field, const xmlChar *refined, const xmlChar *orig) {
    return copy_text(field, refined ? refined : orig);
}

// Descriptions and references are the bulk of a schema's text and never change on a copy
// unless a refine replaces them: the copy points at its source's (which lives as long as the
// copy's name, borrowed the same way) and owns copies only when a refine gives either text.
bool refine_gives_texts(const obj_refine_t *refine) {
    return refine && (refine->descr || refine->ref);
}

// One flag covers both texts, so they are borrowed together or copied together. If a refine gives
// only a description, the reference is still duplicated from the source; borrowing it would leave
// an object marked as owner of a text that belongs to another.
status_t refined_texts(const obj_template_t *clone, xmlChar **descr, xmlChar **ref,
                       const obj_refine_t *refine, xmlChar *srcdescr, xmlChar *srcref) {
    if (!(clone->flags_two & OBJ_FL2_OWN_TEXTS)) {
        *descr = srcdescr;
        *ref = srcref;
        return NO_ERR;
    }
    // When the second copy fails the first is already in its field, and goes when the caller's
    // clone is freed.
    status_t res = refined_text(descr, refine ? refine->descr : nullptr, srcdescr);
    return res == NO_ERR ? refined_text(ref, refine ? refine->ref : nullptr, srcref) : res;
}

// Carries over the if-features and when expressions that the source inherits from elsewhere. The
// entries are new but point at the same if-feature and the same node as the source's entries.
status_t clone_inherited(obj_template_t *clone, const obj_template_t *src) {
    // The loops below read the source's extra record without a check, so they are reached only
    // when it inherits something. Leaving here also spares the clone an extra record.
    if (!obj_inherits_iffeature(src) && !obj_inherits_when(src)) {
        return NO_ERR;
    }
    obj_extra_t *extra = obj_make_extra(clone);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (auto *ptr = dlq_firstRec<obj_iffeature_ptr_t>(&obj_extra(src)->inherit_iffeatureQ); ptr;
         ptr = dlq_nextRec(ptr)) {
        obj_iffeature_ptr_t *copy = obj_new_iffeature_ptr(ptr->iffeature);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, &extra->inherit_iffeatureQ);
    }
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&obj_extra(src)->inherit_whenQ); ptr;
         ptr = dlq_nextRec(ptr)) {
        // Entries without a node are dropped, and a node already queued on the clone is not added
        // twice.
        if (!ptr->node || qmx_find_backptr(&extra->inherit_whenQ, ptr->node)) {
            continue;
        }
        qmx_backptr_t *copy = qmx_new_backptr(ptr->node);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, &extra->inherit_whenQ);
    }
    return NO_ERR;
}

// Annotation definitions: records of the clone's own that share name and type.
status_t clone_metadata(obj_template_t *clone, const obj_template_t *src) {
    for (auto *meta = obj_first_metadata(src); meta; meta = dlq_nextRec(meta)) {
        // The extra record is requested inside the loop, so a source without annotations does not
        // cause one to be made for the clone.
        obj_extra_t *extra = obj_make_extra(clone);
        auto *copy = extra ? static_cast<obj_metadata_t *>(qmx_mem_zalloc(sizeof(obj_metadata_t))) : nullptr;
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        copy->parent = clone;
        copy->name = meta->name;
        copy->typdef = meta->typdef;
        copy->nsid = meta->nsid;
        copy->tkerr = meta->tkerr;
        copy->isclone = true;
        dlq_enque(&copy->qhdr, &extra->metadataQ);
    }
    return NO_ERR;
}

// Fills what does not depend on the kind. The source position is kept in tkerr, so later messages
// about the copy name the line where the object was written, not where it was expanded.
status_t clone_common(qmx_module_t *mod, obj_template_t *clone, obj_template_t *src, obj_template_t *refobj) {
    clone->tkerr = src->tkerr;
    if (xpath_pcb_t *when = obj_when(src)) {
        xpath_pcb_t *copy = xpath_clone_pcb_shared(when);
        if (!copy || obj_set_when(clone, copy) != NO_ERR) {
            // Until obj_set_when succeeds the copied expression is still held only here, so it has
            // to be freed on this path; afterwards it goes with the clone.
            xpath_free_pcb(copy);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    status_t res = clone_inherited(clone, src);
    if (res == NO_ERR) {
        res = clone_metadata(clone, src);
    }
    if (res == NO_ERR) {
        res = obj_clone_substmts(clone, src, refobj);
    }
    // The callbacks are plain pointers shared with the source. They are looked at only if
    // everything before succeeded, and an extra record is requested only if at least one is set.
    const obj_extra_t *src_extra = obj_extra(src);
    if (res == NO_ERR && src_extra && (src_extra->get2cb || src_extra->xpath_boolcb)) {
        obj_extra_t *extra = obj_make_extra(clone);
        if (extra) {
            extra->get2cb = src_extra->get2cb;
            extra->xpath_boolcb = src_extra->xpath_boolcb;
        } else {
            res = ERR_INT_MALLOC_FAILED;
        }
    }
    // The copy belongs to the module it is expanded into, not to the source's module.
    // clone_datadefQ depends on this when it looks for a clash by module and name. Without a
    // module the namespace id is 0.
    clone->mod = mod;
    clone->nsid = mod ? qmx_get_mod_nsid(mod) : 0;
    return res;
}

// ---------------------------------------------------------------- kind records

// What a clone of each kind needs besides its source record.
struct clone_job {
    // obj_clone_template fills this struct by position, so the order of the fields must match its
    // initializer.
    qmx_module_t *mod;
    obj_template_t *clone;
    obj_template_t *src;
    const obj_refine_t *refine;  // NULL when no refine applies
    // The whole queue, handed on to the children; the refine above concerns this object alone.
    dlq_hdr_t *refineQ;
};

// Closes the recursion: the copies of the children go into newQ with this clone as their parent,
// under the same module and refine queue.
status_t clone_children(const clone_job &job, dlq_hdr_t *newQ, dlq_hdr_t *srcQ) {
    return clone_datadefQ(job.mod, newQ, srcQ, job.refineQ, job.clone);
}

// Hands a text of the copy to the side record in *more; a copy the copy would own is freed
// when the record cannot be made.
status_t give_leaf_text(obj_leaf_more_t **more, xmlChar *obj_leaf_more_t::*member, xmlChar *text,
                        bool owned) {
    // Once the record accepts the text it is the record's to release. A borrowed text must not be
    // freed here on failure, since the source still uses it.
    status_t res = obj_leaf_put_text(more, member, text);
    if (res != NO_ERR && owned) {
        qmx_mem_free(text);
    }
    return res;
}

// What a leaf and a leaf-list copy alike: units stay borrowed from the source, the
// description and reference follow the copy's text ownership, the musts are the copy's own
// (the source's, then the refine's); the side record of the copy, in *more, is made only when
// one of them is set.
status_t clone_leafy(const clone_job &job, xmlChar **descr, obj_leaf_more_t **more, xmlChar *srcdescr,
                     const obj_leaf_more_t *srcmore) {
    status_t res = obj_leaf_put_text(more, &obj_leaf_more_t::units, srcmore ? srcmore->units : nullptr);
    // The description has a field in the leaf itself but the reference lives in the side record,
    // so it is held in a local until it can be handed over.
    xmlChar *ref = nullptr;
    if (res == NO_ERR) {
        res = refined_texts(job.clone, descr, &ref, job.refine, srcdescr, srcmore ? srcmore->ref : nullptr);
    }
    if (res == NO_ERR) {
        res = give_leaf_text(more, &obj_leaf_more_t::ref, ref, job.clone->flags_two & OBJ_FL2_OWN_TEXTS);
    }
    const dlq_hdr_t *refineQ = job.refine ? &job.refine->mustQ : nullptr;
    const dlq_hdr_t *srcQ = obj_get_mustQ(job.src);
    // With no must on either side the function stops before obj_make_mustQ, which would give the
    // copy a queue it has no use for.
    if (res != NO_ERR || (dlq_isEmpty(srcQ) && (!refineQ || dlq_isEmpty(refineQ)))) {
        return res;
    }
    dlq_hdr_t *mustQ = obj_make_mustQ(job.clone);
    return mustQ ? clone_mustQ(mustQ, srcQ, refineQ) : ERR_INT_MALLOC_FAILED;
}

// Also serves anyxml and anydata, which keep their data in the same leaf record.
status_t clone_leaf(const clone_job &job) {
    obj_leaf_t *src = job.src->def.leaf;
    obj_leaf_t *leaf = new_leaf(false);
    if (!leaf) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Attached before anything below can fail, so that obj_clone_template releases the record
    // along with the clone. The other kinds follow the same order.
    job.clone->def.leaf = leaf;
    leaf->name = src->name;
    leaf->typdef = src->typdef;
    leaf->status = src->status;
    // The default is the copy's own.
    xmlChar *defval = nullptr;
    // Unlike the description, the default is duplicated even when no refine applies, which is why
    // it is handed over below as owned.
    status_t res = refined_text(&defval, refine_default(job.refine), obj_leaf_defval(src));
    if (res == NO_ERR) {
        res = give_leaf_text(&leaf->more, &obj_leaf_more_t::defval, defval, true);
    }
    return res == NO_ERR ? clone_leafy(job, &leaf->descr, &leaf->more, src->descr, src->more) : res;
}

// Overrides the counts already copied from the source, so it must run after them. A statement
// counts as given when its tkerr has a module; the number cannot tell, since 0 is a valid minimum.
// With a source of 1 to 10 and a refine that gives only a maximum of 4, the copy gets 1 to 4, and
// minset stays as the source had it.
void refined_counts(const obj_refine_t *refine, boolean *minset, uint32_t *minelems, boolean *maxset,
                    uint32_t *maxelems) {
    if (refine && refine->minelems_tkerr.mod) {
        *minset = true;
        *minelems = refine->minelems;
    }
    if (refine && refine->maxelems_tkerr.mod) {
        *maxset = true;
        *maxelems = refine->maxelems;
    }
}

status_t clone_leaflist(const clone_job &job) {
    obj_leaflist_t *src = job.src->def.leaflist;
    obj_leaflist_t *ll = new_leaflist(false);
    if (!ll) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.leaflist = ll;
    ll->name = src->name;
    ll->typdef = src->typdef;
    ll->ordersys = src->ordersys;
    ll->status = src->status;
    ll->sort_type = src->sort_type;
    ll->minset = src->minset;
    ll->minelems = src->minelems;
    ll->maxset = src->maxset;
    ll->maxelems = src->maxelems;
    refined_counts(job.refine, &ll->minset, &ll->minelems, &ll->maxset, &ll->maxelems);
    // The copy holds defaults of its own whenever the grouping's or the refine's apply.
    ll->defaults_set = src->defaults_set || refine_default(job.refine);
    // Both queues are passed so that the defaults come from the refine or the source, in step with
    // defaults_set above.
    status_t res = clone_defvalQ(&ll->defvalQ, &src->defvalQ, job.refine ? &job.refine->defvalQ : nullptr);
    return res == NO_ERR ? clone_leafy(job, &ll->descr, &ll->more, src->descr, src->more) : res;
}

status_t clone_container(const clone_job &job) {
    obj_container_t *src = job.src->def.container;
    obj_container_t *con = new_container(false);
    if (!con) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.container = con;
    con->name = src->name;
    // The typedef and grouping lists are the source's own, shared by pointer; changing them
    // through the copy would change the source too.
    con->typedefQ = src->typedefQ;
    con->groupingQ = src->groupingQ;
    con->grpindex = src->grpindex;
    con->status = src->status;
    status_t res = refined_texts(job.clone, &con->descr, &con->ref, job.refine, src->descr, src->ref);
    if (res == NO_ERR) {
        // The presence text is duplicated whether or not a refine gives one, so it does not depend
        // on OBJ_FL2_OWN_TEXTS as the description and reference do.
        res = refined_text(&con->presence, job.refine ? job.refine->presence : nullptr, src->presence);
    }
    if (res == NO_ERR) {
        res = clone_mustQ(&con->mustQ, &src->mustQ, job.refine ? &job.refine->mustQ : nullptr);
    }
    // Children come last, once the container's own fields are in place. A failure further down
    // returns through here and the whole partial subtree is freed with the clone.
    return res == NO_ERR ? clone_children(job, con->datadefQ, src->datadefQ) : res;
}

// Unique statements are copied as written; their components are resolved again for the copy.
status_t clone_uniques(obj_list_t *list, const obj_list_t *src) {
    for (auto *un = dlq_firstRec<obj_unique_t>(&src->uniqueQ); un; un = dlq_nextRec(un)) {
        obj_unique_t *copy = obj_new_unique();
        if (copy && un->xpath) {
            copy->xpath = xml_strdup(un->xpath);
            // The half-made record is freed and the pointer cleared, so that both ways of failing
            // meet in the one error exit below. Records already queued stay with the list.
            if (!copy->xpath) {
                obj_free_unique(copy);
                copy = nullptr;
            }
        }
        if (!copy) {
            log_error("\nError: clone of unique failed");
            return ERR_INT_MALLOC_FAILED;
        }
        copy->isconfig = un->isconfig;
        copy->tkerr = un->tkerr;
        dlq_enque(&copy->qhdr, &list->uniqueQ);
    }
    return NO_ERR;
}

status_t clone_list(const clone_job &job) {
    obj_list_t *src = job.src->def.list;
    obj_list_t *list = new_list(false);
    if (!list) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.list = list;
    list->name = src->name;
    // Only the text of the key statement is carried over here, borrowed from the source.
    list->keystr = src->keystr;
    list->typedefQ = src->typedefQ;
    list->groupingQ = src->groupingQ;
    list->grpindex = src->grpindex;
    list->ordersys = src->ordersys;
    list->status = src->status;
    list->sort_type = src->sort_type;
    list->minset = src->minset;
    list->minelems = src->minelems;
    list->maxset = src->maxset;
    list->maxelems = src->maxelems;
    refined_counts(job.refine, &list->minset, &list->minelems, &list->maxset, &list->maxelems);
    status_t res = refined_texts(job.clone, &list->descr, &list->ref, job.refine, src->descr, src->ref);
    if (res == NO_ERR) {
        res = clone_uniques(list, src);
    }
    if (res == NO_ERR) {
        res = clone_mustQ(&list->mustQ, &src->mustQ, job.refine ? &job.refine->mustQ : nullptr);
    }
    return res == NO_ERR ? clone_children(job, list->datadefQ, src->datadefQ) : res;
}

status_t clone_choice(const clone_job &job) {
    obj_choice_t *src = job.src->def.choic;
    obj_choice_t *choic = new_choice(false);
    if (!choic) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.choic = choic;
    choic->name = src->name;
    choic->status = src->status;
    // The default of a choice is the name of one of its cases. The refine's comes from the same
    // default queue that serves leaves, and the copy owns the text.
    status_t res = refined_text(&choic->defval, refine_default(job.refine), src->defval);
    if (res == NO_ERR) {
        res = refined_texts(job.clone, &choic->descr, &choic->ref, job.refine, src->descr, src->ref);
    }
    // The children of a choice are its cases, so caseQ takes the place of datadefQ and each case
    // goes through clone_case in turn.
    return res == NO_ERR ? clone_children(job, choic->caseQ, src->caseQ) : res;
}

status_t clone_case(const clone_job &job) {
    obj_case_t *src = job.src->def.cas;
    obj_case_t *cas = new_case();
    if (!cas) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.cas = cas;
    cas->name = src->name;
    // Marks the name as borrowed. The case built by obj_clone_template_case leaves this unset,
    // because there the name is a duplicate of its own.
    cas->nameclone = true;
    cas->status = src->status;
    status_t res = refined_texts(job.clone, &cas->descr, &cas->ref, job.refine, src->descr, src->ref);
    return res == NO_ERR ? clone_children(job, cas->datadefQ, src->datadefQ) : res;
}

status_t clone_notif(const clone_job &job) {
    obj_notif_t *src = job.src->def.notif;
    obj_notif_t *notif = new_notif(false);
    if (!notif) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.notif = notif;
    notif->name = src->name;
    notif->typedefQ = src->typedefQ;
    notif->groupingQ = src->groupingQ;
    notif->grpindex = src->grpindex;
    notif->status = src->status;
    notif->enabled = src->enabled;
    notif->log_drops = src->log_drops;
    notif->nested = src->nested;
    status_t res = refined_texts(job.clone, &notif->descr, &notif->ref, job.refine, src->descr, src->ref);
    if (res == NO_ERR) {
        // Here the child queue is a member of the record, hence the address; containers, lists,
        // choices and cases hold a pointer to theirs.
        res = clone_children(job, &notif->datadefQ, &src->datadefQ);
    }
    // No refine queue is passed, so a notification keeps exactly the must statements of its
    // source.
    return res == NO_ERR ? clone_mustQ(&notif->mustQ, &src->mustQ, nullptr) : res;
}

status_t clone_action(const clone_job &job) {
    obj_rpc_t *src = job.src->def.rpc;
    obj_rpc_t *rpc = new_rpc(false);
    if (!rpc) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.rpc = rpc;
    rpc->name = src->name;
    rpc->typedefQ = src->typedefQ;
    rpc->groupingQ = src->groupingQ;
    rpc->grpindex = src->grpindex;
    rpc->status = src->status;
    rpc->is_action = src->is_action;
    // Set outright rather than taken from the source, unlike the fields around it.
    rpc->supported = true;
    status_t res = refined_texts(job.clone, &rpc->descr, &rpc->ref, job.refine, src->descr, src->ref);
    // The input and output objects are children of the action and reach clone_rpcio through the
    // usual recursion.
    return res == NO_ERR ? clone_children(job, &rpc->datadefQ, &src->datadefQ) : res;
}

// An input or output record gets no description or reference here, and a refine's must statements
// are not merged; refines still reach the objects below through the job's queue.
status_t clone_rpcio(const clone_job &job) {
    obj_rpcio_t *src = job.src->def.rpcio;
    obj_rpcio_t *rpcio = new_rpcio(false);
    if (!rpcio) {
        return ERR_INT_MALLOC_FAILED;
    }
    job.clone->def.rpcio = rpcio;
    rpcio->name = src->name;
    rpcio->typedefQ = src->typedefQ;
    rpcio->groupingQ = src->groupingQ;
    rpcio->grpindex = src->grpindex;
    rpcio->is_input = src->is_input;
    status_t res = clone_children(job, &rpcio->datadefQ, &src->datadefQ);
    return res == NO_ERR ? clone_mustQ(&rpcio->mustQ, &src->mustQ, nullptr) : res;
}

// The kind record of the clone. Kinds that can never be copied, and refines aimed at a
// uses or augment, are internal errors (ERR_INT_INVALID_VALUE).
status_t clone_kind_record(const clone_job &job) {
    const obj_kind_t kind = job.src->kind;
    // These two kinds share the source's record, so there is nothing of the copy's own that a
    // refine could change.
    if (job.refine && (kind == OBJ_KIND_USES || kind == OBJ_KIND_AUGMENT)) {
        return ERR_INT_INVALID_VALUE;
    }
    switch (kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            return clone_leaf(job);
        case OBJ_KIND_CONTAINER:
            return clone_container(job);
        case OBJ_KIND_LEAF_LIST:
            return clone_leaflist(job);
        case OBJ_KIND_LIST:
            return clone_list(job);
        case OBJ_KIND_CHOICE:
            return clone_choice(job);
        case OBJ_KIND_CASE:
            return clone_case(job);
        case OBJ_KIND_NOTIF:
            return clone_notif(job);
        case OBJ_KIND_ACTION:
            return clone_action(job);
        case OBJ_KIND_RPCIO:
            return clone_rpcio(job);
        case OBJ_KIND_USES:
        case OBJ_KIND_AUGMENT:
            // The pointer itself is shared: the clone has no record of its own, which is why
            // obj_own_clone_texts leaves these kinds alone.
            job.clone->def.any = job.src->def.any;
            return NO_ERR;
        default:
            return ERR_INT_INVALID_VALUE;
    }
}

// Copies the header fields only; the caller still has to attach a record of the kind. OBJ_FL_CLONE
// marks the result as a copy, which obj_own_clone_texts tests later. If the source's
// OBJ_FL2_OWN_TEXTS were kept, refined_texts would duplicate texts that should be borrowed.
obj_template_t *blank_copy(const obj_template_t *src) {
    obj_template_t *clone = new_blank_template();
    if (!clone) {
        return nullptr;
    }
    clone->kind = src->kind;
    clone->flags = src->flags | OBJ_FL_CLONE;
    // A copy borrows units, type and texts from its source, even when the source owns its own.
    clone->flags_two = src->flags_two & ~(OBJ_FL2_OWN_UNITS | OBJ_FL2_OWN_TYPDEF | OBJ_FL2_OWN_TEXTS);
    clone->flags_three = src->flags_three;
    clone->hrx_priority = src->hrx_priority;
    clone->xpath_oper_ok = src->xpath_oper_ok;
    clone->data_objnum = src->data_objnum;
    return clone;
}

// Reports a name clash of a copied child once, against the module being expanded.
void report_duplicate(qmx_module_t *mod, const obj_template_t *copy, const obj_template_t *srcchild,
                      const obj_template_t *existing) {
    // Both numbers are where the objects were written, so for two expanded groupings they point
    // into the groupings rather than at the uses.
    log_error("\nError: Object %s on line %u already defined at line %u", to_char(obj_get_name(copy)),
              srcchild->tkerr.linenum, existing->tkerr.linenum);
    qmx_print_errormsg(nullptr, mod ? mod : srcchild->tkerr.mod, ERR_DUPLICATE_ENTRY);
}

}  // namespace

obj_template_t *obj_clone_template(qmx_module_t *mod, obj_template_t *srcobj, dlq_hdr_t *refineQ) {
    QMX_RET_IF_MISSING(!srcobj || !obj_kind_ok(srcobj) || !srcobj->def.any, nullptr);
    // The macro returns when its condition holds, so rpc and refine objects are turned away here;
    // an action passes, though it uses the same record type as an rpc.
    QMX_RET_IF_MISSING(srcobj->kind == OBJ_KIND_RPC || srcobj->kind == OBJ_KIND_REFINE, nullptr);
    obj_template_t *clone = blank_copy(srcobj);
    if (!clone) {
        return nullptr;
    }
    obj_template_t *refobj = applicable_refine(refineQ, srcobj);
    if (refobj) {
        // The flags and the ownership bit must be final before the kind record is made, since
        // refined_texts reads the bit from the clone.
        merge_refine_flags(clone, refobj->flags);
        if (refine_gives_texts(refobj->def.refine)) {
            clone->flags_two |= OBJ_FL2_OWN_TEXTS;
        }
    }
    status_t res = clone_common(mod, clone, srcobj, refobj);
    if (res == NO_ERR) {
        res = clone_kind_record({mod, clone, srcobj, refobj ? refobj->def.refine : nullptr, refineQ});
    }
    // Only a kind or refine that cannot be copied is raised as an internal error. It is raised
    // once, at the level where it occurs: the parent sees just a NULL child, which clone_datadefQ
    // turns into ERR_INT_MALLOC_FAILED.
    if (res == ERR_INT_INVALID_VALUE) {
        QMX_INTERNAL_ERROR();
    }
    if (res != NO_ERR) {
        obj_free_template(clone);
        return nullptr;
    }
    return clone;
}

obj_template_t *obj_clone_template_case(qmx_module_t *mod, obj_template_t *srcobj, dlq_hdr_t *refineQ) {
    // The range test relies on the order of the kind constants from anyxml to augment; a kind
    // added to that enumeration changes what is accepted.
    QMX_RET_IF_MISSING(!srcobj || srcobj->kind < OBJ_KIND_ANYXML || srcobj->kind > OBJ_KIND_AUGMENT, nullptr);
    if (srcobj->kind == OBJ_KIND_CASE) {
        return obj_clone_template(mod, srcobj, refineQ);
    }
    obj_template_t *casobj = obj_new_template(OBJ_KIND_CASE);
    if (!casobj) {
        return nullptr;
    }
    casobj->tkerr = srcobj->tkerr;
    casobj->flags = OBJ_FL_CLONE;
    casobj->def.cas->status = obj_get_status(srcobj);
    casobj->def.cas->name = xml_strdup(obj_get_name(srcobj));
    // A failed name copy skips the clone, so both failures are handled by the one test below. The
    // new case is freed there, as the clone was never attached to it.
    obj_template_t *clone = casobj->def.cas->name ? obj_clone_template(mod, srcobj, refineQ) : nullptr;
    if (!clone) {
        obj_free_template(casobj);
        return nullptr;
    }
    obj_add_child(clone, casobj);
    return casobj;
}

status_t obj_own_clone_texts(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), ERR_MISSING_PARAMETER);
    // Returning early for an object that already owns its texts makes repeated calls harmless: a
    // second call neither copies again nor loses the first copies.
    if (!(obj->flags & OBJ_FL_CLONE) || (obj->flags_two & OBJ_FL2_OWN_TEXTS) || obj->kind == OBJ_KIND_USES ||
        obj->kind == OBJ_KIND_AUGMENT || !obj->def.any) {
        return NO_ERR;
    }
    xmlChar **descr = obj_get_description_addr(obj);
    // Without a reference there is nothing to copy; asking for a leaf's slot would make its side record.
    xmlChar **ref = obj_get_reference(obj) ? obj_get_reference_addr(obj) : nullptr;
    xmlChar *descr_copy = nullptr;
    xmlChar *ref_copy = nullptr;
    // Both copies are made before either field changes. If the second fails, the first is freed
    // and the object still borrows both texts with its flag unset, as before the call.
    if ((descr && copy_text(&descr_copy, *descr) != NO_ERR) ||
        (ref && copy_text(&ref_copy, *ref) != NO_ERR)) {
        qmx_mem_free(descr_copy);
        return ERR_INT_MALLOC_FAILED;
    }
    if (descr) {
        *descr = descr_copy;
    }
    if (ref) {
        *ref = ref_copy;
    }
    // Set last, when both fields hold the copies; from here on the texts belong to this object.
    obj->flags_two |= OBJ_FL2_OWN_TEXTS;
    return NO_ERR;
}

status_t clone_datadefQ(qmx_module_t *mod, dlq_hdr_t *newQ, dlq_hdr_t *srcQ, dlq_hdr_t *refineQ,
                        obj_template_t *parent) {
    QMX_RET_IF_MISSING(!newQ || !srcQ, ERR_MISSING_PARAMETER);
    // The index spares a walk of newQ for every child. It is sized for both queues and starts with
    // what newQ already holds, so objects from earlier expansions clash as well.
    obj_name_index index(dlq_count(newQ) + dlq_count(srcQ));
    for (auto *obj = dlq_firstRec<obj_template_t>(newQ); obj; obj = dlq_nextRec(obj)) {
        index.add_tree(obj);
    }
    for (auto *srcchild = dlq_firstRec<obj_template_t>(srcQ); srcchild; srcchild = dlq_nextRec(srcchild)) {
        if (!obj_has_name(srcchild)) {
            continue;
        }
        obj_template_t *copy = obj_clone_template(mod, srcchild, refineQ);
        if (!copy) {
            log_error("\nError: clone of object %s failed", to_char(obj_get_name(srcchild)));
            // Copies appended before the failure stay in newQ and are left to the owner of that
            // queue.
            return ERR_INT_MALLOC_FAILED;
        }
        // The clash is tested on the finished copy because its module, not the source's, decides.
        // If newQ holds mtu of module m and srcQ brings another mtu expanded into m, the new one
        // is freed, the remaining children are still copied and the result is NO_ERR.
        if (obj_template_t *existing = existing_object(index, newQ, copy)) {
            report_duplicate(mod, copy, srcchild, existing);
            obj_free_template(copy);
            continue;
        }
        // The parent is set only now, after the child's whole subtree has been copied. Code that
        // runs during the copying therefore cannot climb from a clone to its future ancestors.
        copy->parent = parent;
        dlq_enque(&copy->qhdr, newQ);
        // Adding the copy lets a later child of the same srcQ clash with it too.
        index.add_tree(copy);
    }
    return NO_ERR;
}
