/*
 * Cleans up the links that top-level augments create between modules. One entry point starts from
 * a module's own augments, deletes that module's children below the foreign targets and then
 * corrects the name marks of the nodes that remain. The other goes the opposite way and clears the
 * target pointers that other modules hold into a departing module. Both walk the augments through
 * each_augment.
 */
#include "obj_augcopy.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "status.h"
#include "xml_util.h"

namespace {

// Resolves a submodule to its parent, so that nodes defined in either are treated as one module's.
// A submodule without a parent is returned as it is.
qmx_module_t *main_mod(qmx_module_t *mod) {
    return (mod && !mod->ismod && mod->parent) ? mod->parent : mod;
}

bool same_name(const xmlChar *a, const xmlChar *b) {
    // Two null names do not count as equal, so in settle_dup_local an unknown module name is taken
    // as a different owner and the mark stays.
    return a && b && xml_strcmp(a, b) == 0;
}

// Calls visit(augment) for each top-level augment of mod and of its included submodules.
template <typename Visit>
void each_augment(qmx_module_t *mod, Visit &&visit) {
    auto in_queue = [&visit](dlq_hdr_t *que) {
        for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
            if (obj->kind == OBJ_KIND_AUGMENT) {
                visit(obj);
            }
        }
    };
    in_queue(&mod->datadefQ);
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            in_queue(&node->submod->datadefQ);
        }
    }
}

// The named nodes below parent, choices and cases transparent, as the expansion compares them.
template <typename Visit>
void visit_named(obj_template_t *parent, Visit &visit) {
    dlq_hdr_t *que = obj_get_datadefQ(parent);
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE) {
            visit_named(obj, visit);
        } else if (obj_has_name(obj)) {
            visit(obj);
        }
    }
}

// A node keeps its shared-local-name mark while a node of another module has its name.
void settle_dup_local(obj_template_t *target) {
    struct owner_t {
        const xmlChar *modname;
        bool shared;
    };
    // The keys are views into the nodes' own names, so no node may be renamed or freed while the
    // map is in use.
    std::unordered_map<std::string_view, owner_t> owners;
    auto note = [&owners](obj_template_t *obj) {
        const xmlChar *modname = obj_get_mod_name(obj);
        auto [it, added] = owners.try_emplace(to_char(obj_get_name(obj)), owner_t{modname, false});
        if (!added && !same_name(it->second.modname, modname)) {
            it->second.shared = true;
        }
    };
    visit_named(target, note);
    auto settle = [&owners](obj_template_t *obj) {
        if (obj_is_dup_local(obj) && !owners[to_char(obj_get_name(obj))].shared) {
            obj->flags_two &= ~OBJ_FL2_DUP_LOCAL;
        }
    };
    // A second pass is needed because sharing is known only after all names are seen. If "mtu"
    // remains from one module only, its mark is cleared; with two modules it stays.
    visit_named(target, settle);
}

}  // namespace

void obj_remove_augment_copies(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    // Every target is known before any copy goes: a later augment may target a copy.
    std::vector<obj_template_t *> targets;
    each_augment(mod, [&targets](obj_template_t *aug) {
        obj_template_t *target = aug->def.augment->targobj;
        if (target && !same_name(obj_get_mod_name(aug), obj_get_mod_name(target))) {
            targets.push_back(target);
        }
    });
    std::sort(targets.begin(), targets.end());
    // Several augments may share a target, and sorting brings the equal pointers together so each
    // target is handled once.
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (obj_template_t *target : targets) {
        obj_delete_mod_children(target, main_mod(mod));
        settle_dup_local(target);
    }
}

// Must run while the objects of gone can still be read, since each target is inspected to find its
// module.
void obj_forget_augment_targets(const qmx_module_t *gone, dlq_hdr_t *modQ) {
    QMX_VOID_IF_MISSING(!gone || !modQ);
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        if (mod == gone) {
            continue;
        }
        each_augment(mod, [gone](obj_template_t *aug) {
            obj_template_t *target = aug->def.augment->targobj;
            // Going through main_mod makes a target defined in a submodule of gone match as well.
            if (target && (target->mod || target->tkerr.mod) && main_mod(obj_get_mod(target)) == gone) {
                aug->def.augment->targobj = nullptr;
            }
        });
    }
}
