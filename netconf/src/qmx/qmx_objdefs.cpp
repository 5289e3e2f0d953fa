/*
 * Searches walk a queue from the front and return the queued record itself, so a caller holds a
 * pointer into the queue, not a copy. Removal and freeing pass the module's queues to the object
 * layer, and the registry-wide removal runs the per-module one on each module it picks.
 */
#include "qmx_objdefs.h"

#include "grp.h"
#include "grp_index.h"
#include "obj.h"
#include "obj_deviation.h"
#include "typ.h"
#include "xml_util.h"

typ_template_t *qmx_find_type_que(dlq_hdr_t *que, const xmlChar *typname) {
    QMX_RET_IF_MISSING(!que || !typname, nullptr);
    for (auto *typ = dlq_firstRec<typ_template_t>(que); typ; typ = dlq_nextRec(typ)) {
        if (typ->name && xml_strcmp(typ->name, typname) == 0) {
            return typ;
        }
    }
    return nullptr;
}

grp_template_t *qmx_find_grouping_que(dlq_hdr_t *que, const xmlChar *grpname) {
    QMX_RET_IF_MISSING(!que || !grpname, nullptr);
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        if (grp->name && xml_strcmp(grp->name, grpname) == 0) {
            return grp;
        }
    }
    return nullptr;
}

grp_template_t *qmx_find_grouping_indexed(dlq_hdr_t *que, const grp_index_t *index, const xmlChar *grpname) {
    QMX_RET_IF_MISSING(!que || !grpname, nullptr);
    // A miss in the index is final, with no scan after it, so the index must cover every named
    // grouping in que.
    return index ? grp_index_find(index, grpname) : qmx_find_grouping_que(que, grpname);
}

void qmx_delete_mod_obsolete_objects(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    obj_delete_obsolete(&mod->datadefQ);
    // A submodule stops after its own queue; its main module reaches the included ones through
    // allincQ.
    if (!mod->ismod) {
        return;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (!node->submod) {
            // An entry without its submodule is reported and passed over, so the remaining
            // submodules are still processed.
            QMX_INTERNAL_ERROR();
            continue;
        }
        obj_delete_obsolete(&node->submod->datadefQ);
    }
}

void qmx_delete_all_obsolete_objects(void) {
    dlq_hdr_t *modQ = qmx_get_cur_modQ();
    if (!modQ) {
        return;
    }
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        // Other revisions in the queue keep their obsolete objects.
        if (mod->defaultrev) {
            qmx_delete_mod_obsolete_objects(mod);
        }
    }
}

void qmx_clean_mod_datadefs(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    obj_clean_datadefQ(&mod->datadefQ);
}

void qmx_clean_mod_deviations(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    obj_clean_deviationQ(&mod->deviationQ);
}
