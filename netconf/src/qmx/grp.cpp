/*
 * Creates, frees and queries grouping templates. A template owns its typedefs, nested groupings,
 * data definitions and appinfo through four queues, and freeing one frees everything below it, as
 * the template and queue cleanup functions call each other.
 */
#include "grp.h"

#include "grp_index.h"
#include "obj.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "typ.h"

grp_template_t *grp_new_template(void) {
    auto *grp = static_cast<grp_template_t *>(qmx_mem_zalloc(sizeof(grp_template_t)));
    if (!grp) {
        return nullptr;
    }
    // The zeroed memory leaves the pointers null, but the queue headers need their own setup
    // before use; grp_free_template later cleans all four.
    dlq_createSQue(&grp->typedefQ);
    dlq_createSQue(&grp->groupingQ);
    dlq_createSQue(&grp->datadefQ);
    dlq_createSQue(&grp->appinfoQ);
    grp->status = 1;
    return grp;
}

void grp_free_template(grp_template_t *grp) {
    QMX_VOID_QUIET_IF_MISSING(!grp);
    qmx_mem_free(grp->name);
    qmx_mem_free(grp->descr);
    qmx_mem_free(grp->ref);
    typ_clean_typeQ(&grp->typedefQ);
    grp_clean_groupingQ(&grp->groupingQ);
    grp_index_free(grp->grpindex);
    obj_clean_datadefQ(&grp->datadefQ);
    qmx_clean_appinfoQ(&grp->appinfoQ);
    qmx_mem_free(grp);
}

void grp_clean_groupingQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    // Each grouping is unlinked before it is freed, since grp_free_template does not take it out
    // of a queue.
    while (auto *grp = dlq_dequeRec<grp_template_t>(que)) {
        grp_free_template(grp);
    }
}

boolean grp_has_typedefs(const grp_template_t *grp) {
    QMX_RET_IF_MISSING(!grp, false);
    if (!dlq_isEmpty(&grp->typedefQ)) {
        return true;
    }
    // Searches nested groupings to any depth and stops at the first typedef found.
    for (auto *child = dlq_firstRec<grp_template_t>(&grp->groupingQ); child; child = dlq_nextRec(child)) {
        if (grp_has_typedefs(child)) {
            return true;
        }
    }
    return false;
}

const xmlChar *grp_get_mod_name(const grp_template_t *grp) {
    QMX_RET_IF_MISSING(!grp || !grp->tkerr.mod, nullptr);
    const qmx_module_t *mod = grp->tkerr.mod;
    if (mod->ismod) {
        return mod->name;
    }
    // A submodule names the module it belongs to; its parent link may not be set yet.
    return mod->belongs ? mod->belongs : (mod->parent ? mod->parent->name : nullptr);
}

grp_template_t *grp_get_enclosing(const grp_template_t *grp) {
    QMX_RET_IF_MISSING(!grp, nullptr);
    // A directly enclosing grouping wins; otherwise the parent object is asked, and null means
    // there is none.
    if (grp->parentgrp) {
        return grp->parentgrp;
    }
    return grp->parent ? obj_grp(grp->parent) : nullptr;
}
