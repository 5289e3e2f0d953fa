#include "yang_resolve.h"

#include "yang_grp.h"
#include "yang_obj_aug.h"
#include "yang_obj_devapply.h"
#include "yang_obj_final.h"
#include "yang_obj_res.h"
#include "yang_obj_uses.h"
#include "yang_obj_xpath.h"
#include "yang_typ_res.h"

namespace {

// The steps of the phase one after another: each runs whatever the earlier ones reported,
// a fatal status ends the phase, the last error is the result.
struct phase_t {
    status_t last = NO_ERR;

    bool step(status_t res) {
        if (res != NO_ERR) {
            last = res;
        }
        return !yang_fatal_status(res);
    }
};

// Every submodule the module includes (the module's own node list).
template <typename Fn>
bool each_submodule(qmx_module_t *mod, Fn fn) {
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod && !fn(node->submod)) {
            return false;
        }
    }
    return true;
}

bool resolve_groupings(phase_t &ph, yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    return ph.step(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr)) &&
           ph.step(yang_grp_resolve_uses(pcb, tkc, mod, &mod->groupingQ));
}

// Objects resolved one by one, the tree given its final shape by uses, augments and
// deviations, then checked as a whole.
bool resolve_tree(phase_t &ph, yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    dlq_hdr_t *que = &mod->datadefQ;
    return ph.step(yang_obj_resolve_datadefs(pcb, tkc, mod, que)) &&
           ph.step(yang_obj_resolve_uses(pcb, tkc, mod, que)) &&
           ph.step(yang_obj_resolve_augments(pcb, tkc, mod, que)) &&
           ph.step(apply_object_deviations(pcb, tkc, mod)) &&
           ph.step(yang_obj_process_deleted(pcb, tkc, mod, que)) &&
           ph.step(yang_grp_final_check(pcb, tkc, mod, &mod->groupingQ)) &&
           ph.step(yang_obj_resolve_final(pcb, tkc, mod, que, false, true));
}

// The checks that need every part of the module: they run once, for the module.
bool check_whole_module(phase_t &ph, yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    if (!ph.step(yang_obj_final_hook(pcb, tkc, mod, &mod->datadefQ))) {
        return false;
    }
    if (!each_submodule(
            mod, [&](qmx_module_t *sub) { return ph.step(resolve_top_final(tkc, sub, &sub->datadefQ)); })) {
        return false;
    }
    if (!ph.step(yang_obj_check_external_augments(pcb, tkc, mod, &mod->datadefQ)) ||
        !each_submodule(mod, [&](qmx_module_t *sub) {
            return ph.step(yang_obj_check_external_augments(pcb, tkc, sub, &sub->datadefQ));
        })) {
        return false;
    }
    if (!ph.step(yang_obj_check_defaults(pcb, tkc, mod, &mod->datadefQ)) ||
        !each_submodule(mod, [&](qmx_module_t *sub) {
            return ph.step(yang_obj_check_defaults(pcb, tkc, sub, &sub->datadefQ));
        })) {
        return false;
    }
    // Typedef leafrefs may point at nodes that uses and augments only just made.
    auto typedefs_final = [&](qmx_module_t *m) {
        return ph.step(yang_typ_resolve_typedefs_final(tkc, m, &m->annotationQ)) &&
               ph.step(yang_typ_resolve_typedefs_final(tkc, m, &m->typeQ));
    };
    return typedefs_final(mod) && each_submodule(mod, typedefs_final);
}

}  // namespace

status_t yang_resolve_objects(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod, ERR_MISSING_PARAMETER);
    phase_t ph;
    if (!resolve_groupings(ph, pcb, tkc, mod) || !resolve_tree(ph, pcb, tkc, mod)) {
        return ph.last;
    }
    if ((mod->ismod || mod == pcb->top) && !check_whole_module(ph, pcb, tkc, mod)) {
        return ph.last;
    }
    ph.step(check_leafref_loop(tkc, mod, &mod->datadefQ));
    return ph.last;
}
