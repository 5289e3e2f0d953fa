#include "yang_obj_uses.h"

#include <optional>
#include <string_view>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_clone.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_flags.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_refine.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_feature.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_feature.h"
#include "yang_grp.h"
#include "yang_obj.h"
#include "yang_obj_aug.h"
#include "yang_obj_names.h"
#include "yang_obj_refine.h"
#include "yang_obj_res.h"

namespace {

constexpr const char *kUsesExp = "uses sub-statement";

// The module's own name for a lookup in its queues (a submodule's objects carry the name of
// the module it belongs to).
const xmlChar *own_modname(const qmx_module_t *mod) {
    return (!mod->ismod && mod->belongs) ? mod->belongs : mod->name;
}

// ---------------------------------------------------------------- reading

struct UsesReader {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *obj;
    yang_obj_seen_t seen;  // when, status, description and reference read once

    status_t keyword(const tk_token_t *tk) {
        obj_uses_t *uses = obj->def.uses;
        const std::string_view kw(to_char(tk->val));
        if (status_t res = NO_ERR; yang_obj_common_substmt(
                {pcb, tkc, mod, nullptr, obj, nullptr}, obj, seen,
                YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_STATUS | YANG_OBJ_DESCR, &res)) {
            return res;
        }
        if (kw == "augment") {
            return consume_augment(pcb, tkc, mod, uses->datadefQ, obj);
        }
        if (kw == "refine") {
            return consume_refine(pcb, tkc, mod, obj);
        }
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_VALUE, kUsesExp);
        return ERR_WRONG_TOKEN_VALUE;
    }

    // A grouping named through another module's prefix is found through the imports now.
    status_t imported_grouping(void) {
        obj_uses_t *uses = obj->def.uses;
        if (!uses->prefix || (mod->prefix && xml_strcmp(uses->prefix, mod->prefix) == 0)) {
            return NO_ERR;
        }
        return yang_find_imported_grouping(pcb, tkc, mod, uses->prefix, uses->name, &obj->tkerr, &uses->grp);
    }

    status_t body(void) {
        status_t res = yang_consume_pid_string(tkc, mod, &obj->def.uses->prefix, &obj->def.uses->name);
        if (yang_fatal_status(res)) {
            return res;
        }
        if (res == NO_ERR) {
            res = imported_grouping();
            if (yang_fatal_status(res)) {
                return res;
            }
        }
        return yang_obj_keyword_body(tkc, mod, obj, res, kUsesExp,
                                     [this](const tk_token_t *tk) { return keyword(tk); });
    }
};

status_t add_uses(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj, status_t res) {
    obj_uses_t *uses = obj->def.uses;
    obj_template_t *other = yang_obj_name_may_clash(que, uses->name)
                                ? obj_find_template_test(que, own_modname(mod), uses->name)
                                : nullptr;
    if (other) {
        log_error("\nError: object '%s' already defined at line %u", to_char(uses->name),
                  other->tkerr.linenum);
        yang_obj_report_at(tkc, mod, &obj->tkerr, ERR_DUPLICATE_ENTRY);
        obj_free_template(obj);
        return ERR_DUPLICATE_ENTRY;
    }
    return yang_obj_later(res, yang_obj_enque(tkc, mod, que, obj, nullptr));
}

// ---------------------------------------------------------------- resolution

qmx_error_t *uses_pos(obj_template_t *usesobj) {
    return obj_usesobj(usesobj) ? &obj_usesobj(usesobj)->tkerr : &usesobj->tkerr;
}

qmx_module_t *main_mod(qmx_module_t *mod) {
    return (mod && !mod->ismod && mod->parent) ? mod->parent : mod;
}

// A grouping named without another module's prefix: the groupings visible from the uses, then
// those of the module and its submodules. The prefix is that of the text the uses was written
// in (a submodule's own, when its module resolves it).
grp_template_t *find_grouping(qmx_module_t *mod, obj_template_t *usesobj) {
    obj_uses_t *uses = usesobj->def.uses;
    qmx_module_t *textmod = yang_text_mod(mod, &usesobj->tkerr);
    if (!yang_is_own_prefix(textmod, uses->prefix)) {
        return nullptr;
    }
    grp_template_t *grp = obj_find_grouping(usesobj, uses->name);
    return grp ? grp : qmx_find_grouping(textmod, uses->name, true);
}

status_t bind_grouping(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *usesobj) {
    obj_uses_t *uses = usesobj->def.uses;
    if (!uses->grp) {
        uses->grp = find_grouping(mod, usesobj);
    }
    if (!uses->grp) {
        log_error("\nError: grouping '%s' not found", to_char(uses->name));
        yang_obj_report_at(tkc, mod, uses_pos(usesobj), ERR_DEFINITION_NOT_FOUND);
        return ERR_DEFINITION_NOT_FOUND;
    }
    grp_template_t *grp = uses->grp;
    grp->used = true;
    if (status_t loopres = yang_grp_check_uses_contained(tkc, mod, usesobj, grp); loopres != NO_ERR) {
        uses->grp = nullptr;
        return loopres;
    }
    if (main_mod(grp->tkerr.mod) == main_mod(obj_get_mod(usesobj)) && uses->status == QMX_STATUS_CURRENT &&
        grp->status != QMX_STATUS_CURRENT) {
        log_error("\nError: uses-stmt status is 'current' and grouping '%s' is '%s'", to_char(grp->name),
                  to_char(qmx_get_status_string(static_cast<qmx_status_t>(grp->status))));
        yang_obj_report_at(tkc, mod, uses_pos(usesobj), ERR_INVALID_STATUS_FOR_CHILD_NODE);
        return ERR_INVALID_STATUS_FOR_CHILD_NODE;
    }
    return NO_ERR;
}

// A grouping of the module record being resolved is expanded only after all of its groupings
// are resolved; one of a module read before (an import, an included submodule) is complete.
// While groupings are resolved, refines aimed into one not complete wait for the expansion.
// So do refines aimed into a grouping with open uses at its top: their nodes exist only
// where the grouping is copied.
bool grouping_complete(const yang_pcb_t *pcb, const qmx_module_t *mod, const grp_template_t *grp) {
    if (pcb->grpresolve && grp->tkerr.mod == mod) {
        return false;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(&grp->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (yang_obj_uses_open(obj)) {
            return false;
        }
    }
    return true;
}

// Whether the uses stands in a grouping (at any depth): its refines then always count.
bool in_grouping(const obj_template_t *obj) {
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (obj_grp(cur)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- expansion

// A case takes no part in the config of its nodes, so a config a refine gave a case goes to
// the nodes of the case that have none of their own.
void spread_case_config(obj_template_t *obj) {
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    const bool refined_case = obj->kind == OBJ_KIND_CASE && (obj->flags & OBJ_FL_CONFSET);
    for (auto *child = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr; child;
         child = dlq_nextRec(child)) {
        if (refined_case && !(child->flags & OBJ_FL_CONFSET)) {
            child->flags = (child->flags & ~OBJ_FL_CONFIG) | OBJ_FL_CONFSET | (obj->flags & OBJ_FL_CONFIG);
        }
        spread_case_config(child);
    }
}

status_t add_inherited(obj_template_t *clone, obj_template_t *cur);

bool has_conditions(const obj_template_t *obj);

// One grouping being copied: the next of its nodes to copy, and the open uses that led into it
// from the grouping before (none for the grouping of the uses being expanded). What the copies
// take from the open uses on the way is carried along, so that a copy deep in a chain costs
// no walk over the whole chain.
struct copy_frame_t {
    obj_template_t *next;
    obj_template_t *via;
    grp_template_t *grp;
    size_t cond;  // 1 + the frame, this one or one before, of the innermost via with conditions; 0 none
    bool oper_ok = false;  // some via on the way allows operational data in XPath
    bool abstract = false;
};

struct Expansion {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *usesobj;
    dlq_hdr_t *que;                      // holds the uses and receives the copies
    yang_obj_names *names;               // of que, copies included; shared by its uses
    std::vector<copy_frame_t> frames{};  // the groupings being copied, outermost first
    bool abstract = false;
    status_t res = NO_ERR;

    obj_uses_t *uses() const { return usesobj->def.uses; }

    bool skipped(void) {
        grp_template_t *grp = uses()->grp;
        if (!grp) {
            log_debug("\nSkipping uses w/errors in mod %s on line %u", to_char(mod->name),
                      usesobj->tkerr.linenum);
            return true;
        }
        if ((qmx_threads_enabled() || qmx_get_skip_obsolete_uses()) &&
            uses()->status == QMX_STATUS_OBSOLETE) {
            log_debug("\nSkip expand of obsolete uses '%s' in %smodule '%s'", to_char(uses()->name),
                      mod->ismod ? "" : "sub", to_char(mod->name));
            return true;
        }
        return (usesobj->flags_three & YANG_USES_FL3_EXPANDED) != 0;
    }

    // The uses nested in a grouping's nodes are expanded there first, so that its copies come
    // out flat; the open uses at its top are followed by the copy instead.
    status_t flatten_grouping(grp_template_t *grp) {
        // Each grouping expanded inside another deepens the tree by the level of the uses'
        // parent, and the recursion by at least one level even when the uses stands at the
        // top of its grouping: a chain of groupings is as deep as the tree it would make.
        const uint32_t above = yang_obj_level(usesobj->parent);
        const uint32_t level = above > 0 ? above : 1;
        if (pcb->expand_refused) {
            return ERR_TOO_BIG;
        }
        if (level > YANG_MAX_NESTING - pcb->expand_levels) {
            log_error("\nError: uses of '%s' expands groupings nested deeper than %u levels",
                      to_char(uses()->name), YANG_MAX_NESTING);
            yang_obj_report_at(tkc, mod, &usesobj->tkerr, ERR_TOO_BIG);
            pcb->expand_refused = pcb->expand_levels > 0;
            return ERR_TOO_BIG;
        }
        pcb->expand_levels += level;
        status_t gres =
            yang_obj_resolve_uses(pcb, tkc, grp->tkerr.mod ? grp->tkerr.mod : mod, &grp->datadefQ);
        pcb->expand_levels -= level;
        if (pcb->expand_refused) {
            pcb->expand_refused = pcb->expand_levels > 0;
            return ERR_TOO_BIG;
        }
        return gres;
    }

    void place(obj_template_t *clone) {
        clone->parent = usesobj->parent;
        obj_set_qmx_flags(clone);
        if (clone->flags_three & (OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_ANCESTOR)) {
            check_aio_parents(clone);
        }
        if (usesobj->xpath_oper_ok) {
            clone->xpath_oper_ok = true;
        }
        if (abstract) {
            clone->flags |= OBJ_FL_ABSTRACT;
        }
        if (frames.back().oper_ok) {
            clone->xpath_oper_ok = true;
        }
        if (frames.back().abstract) {
            clone->flags |= OBJ_FL_ABSTRACT;
        }
        if (!(clone->flags & OBJ_FL_CONFSET)) {
            clone->flags = obj_get_config_flag_deep(clone) ? (clone->flags | OBJ_FL_CONFIG)
                                                           : (clone->flags & ~OBJ_FL_CONFIG);
        }
    }

    status_t copy_node(obj_template_t *src) {
        if (obj_template_t *other = names->find(obj_get_name(src))) {
            log_error("\nError: object '%s' already defined at line %u", to_char(obj_get_name(src)),
                      other->tkerr.linenum);
            yang_obj_report_at(tkc, mod, &src->tkerr, ERR_DUPLICATE_ENTRY);
            res = ERR_DUPLICATE_ENTRY;
            return NO_ERR;
        }
        if (status_t nres = yang_obj_check_nesting(tkc, mod, usesobj->parent, src, 0, &usesobj->tkerr);
            nres != NO_ERR) {
            return nres;
        }
        if (status_t bres = yang_obj_count_copy(pcb, tkc, mod, src, "uses of", uses()->name, &usesobj->tkerr);
            bres != NO_ERR) {
            return bres;
        }
        // Refines reach the nodes of open uses only once they are copied (late_refines).
        obj_template_t *clone = obj_clone_template(mod, src, frames.size() > 1 ? nullptr : uses()->datadefQ);
        if (!clone) {
            yang_obj_report_at(tkc, mod, &src->tkerr, ERR_INT_MALLOC_FAILED);
            return ERR_INT_MALLOC_FAILED;
        }
        status_t cres = obj_set_usesobj(clone, usesobj);
        if (cres == NO_ERR) {
            place(clone);
            cres = inherit_along(clone);
        }
        if (cres != NO_ERR) {
            obj_free_template(clone);
            yang_obj_report_at(tkc, mod, &src->tkerr, cres);
            return cres;
        }
        dlq_insertAhead(&clone->qhdr, &usesobj->qhdr);
        names->add(clone);
        return NO_ERR;
    }

    // The conditions of the open uses the copy came through, innermost first, then those of
    // the uses being expanded and the choices and cases around it.
    status_t inherit_along(obj_template_t *clone) {
        for (size_t at = frames.back().cond; at > 1; at = frames[at - 2].cond) {
            if (status_t res = add_inherited(clone, frames[at - 1].via); res != NO_ERR) {
                return res;
            }
        }
        return inherit_conditions(usesobj, clone);
    }

    void push(obj_template_t *via, grp_template_t *grp) {
        copy_frame_t frame{dlq_firstRec<obj_template_t>(&grp->datadefQ), via, grp, 0};
        if (via) {
            const copy_frame_t &before = frames.back();
            frame.cond = has_conditions(via) ? frames.size() + 1 : before.cond;
            frame.oper_ok = before.oper_ok || via->xpath_oper_ok;
            frame.abstract = before.abstract || obj_is_abstract(via);
        }
        grp->copying = true;
        frames.push_back(frame);
    }

    void pop(void) {
        frames.back().grp->copying = false;
        frames.pop_back();
    }

    // An open uses met among the nodes copied: its grouping is copied in its place, after its
    // own nested uses are expanded there. Each counts as one copy, so that groupings made of
    // uses alone cannot multiply without bound.
    status_t enter(obj_template_t *via) {
        obj_uses_t *vuses = via->def.uses;
        if (!vuses->grp || ((qmx_threads_enabled() || qmx_get_skip_obsolete_uses()) &&
                            vuses->status == QMX_STATUS_OBSOLETE)) {
            return NO_ERR;
        }
        // A grouping met again while its own nodes are copied would hold itself.
        if (vuses->grp->copying) {
            log_error("\nError: uses of '%s' loops back into its own grouping", to_char(vuses->name));
            yang_obj_report_at(tkc, mod, &via->tkerr, ERR_DEFINITION_LOOP_DETECTED);
            return ERR_DEFINITION_LOOP_DETECTED;
        }
        if (status_t bres = yang_obj_count_copy(pcb, tkc, mod, via, "uses of", uses()->name, &usesobj->tkerr);
            bres != NO_ERR) {
            return bres;
        }
        status_t gres = flatten_grouping(vuses->grp);
        if (yang_fatal_status(gres) || gres == ERR_DEFINITION_LOOP_DETECTED || gres == ERR_TOO_BIG) {
            return gres;
        }
        res = yang_obj_later(res, gres);
        push(via, vuses->grp);
        return NO_ERR;
    }

    // The grouping's nodes in order, each open uses among them replaced by its grouping's
    // nodes: a walk with a stack of its own, as chains of such groupings can be long.
    status_t copy_all(void) {
        push(nullptr, uses()->grp);
        while (!frames.empty()) {
            obj_template_t *src = frames.back().next;
            if (!src) {
                pop();
                continue;
            }
            frames.back().next = dlq_nextRec(src);
            status_t cres = NO_ERR;
            if (yang_obj_uses_open(src)) {
                cres = enter(src);
            } else if (src->kind != OBJ_KIND_USES && src->kind != OBJ_KIND_REFINE &&
                       src->kind != OBJ_KIND_AUGMENT) {
                cres = copy_node(src);
            }
            if (cres != NO_ERR) {
                while (!frames.empty()) {
                    pop();
                }
                return cres;
            }
        }
        return NO_ERR;
    }

    // Refines left open while the uses stood in a grouping are resolved against the copies.
    status_t late_refines(void) {
        if (usesobj->flags_three & YANG_USES_FL3_REFINES_RESOLVED) {
            return NO_ERR;
        }
        status_t rres = resolve_refines(pcb, tkc, mod, uses(), usesobj, que);
        if (yang_fatal_status(rres)) {
            return rres;
        }
        status_t mres = merge_refines(tkc, mod, uses()->datadefQ);
        if (yang_fatal_status(mres)) {
            return mres;
        }
        status_t ares = NO_ERR;
        // Outside groupings a refine whose if-features are off leaves its target as it is.
        const bool ingrp = in_grouping(usesobj);
        for (auto *obj = dlq_firstRec<obj_template_t>(uses()->datadefQ); obj; obj = dlq_nextRec(obj)) {
            if (obj->kind == OBJ_KIND_REFINE && obj->def.refine->targobj && (ingrp || obj_is_enabled(obj))) {
                ares = yang_obj_later(ares, obj_apply_refine(obj->def.refine->targobj, obj));
            }
        }
        if (yang_fatal_status(ares)) {
            return ares;
        }
        return yang_obj_later(yang_obj_later(rres, mres), ares);
    }

    status_t run(void) {
        if (skipped()) {
            return NO_ERR;
        }
        if (usesobj->flags_three & YANG_USES_FL3_EXPANDING) {
            log_error("\nError: uses of '%s' loops back into its own grouping", to_char(uses()->name));
            yang_obj_report_at(tkc, mod, &usesobj->tkerr, ERR_DEFINITION_LOOP_DETECTED);
            return ERR_DEFINITION_LOOP_DETECTED;
        }
        // Marked until every grouping it leads to is copied: a uses met again meanwhile loops.
        usesobj->flags_three |= YANG_USES_FL3_EXPANDING;
        status_t gres = flatten_grouping(uses()->grp);
        if (yang_fatal_status(gres) || gres == ERR_DEFINITION_LOOP_DETECTED || gres == ERR_TOO_BIG) {
            usesobj->flags_three &= ~YANG_USES_FL3_EXPANDING;
            return gres;
        }
        abstract = obj_is_abstract(usesobj) || obj_in_abstract(usesobj);
        status_t cres = copy_all();
        usesobj->flags_three &= ~YANG_USES_FL3_EXPANDING;
        if (cres != NO_ERR) {
            return cres;
        }
        usesobj->flags_three |= YANG_USES_FL3_EXPANDED;
        status_t ares = expand_augment_queue(pcb, tkc, mod, uses()->datadefQ, que);
        if (yang_fatal_status(ares)) {
            return ares;
        }
        status_t rres = late_refines();
        if (yang_fatal_status(rres)) {
            return rres;
        }
        for (auto *copy = dlq_prevRec(usesobj); copy && obj_usesobj(copy) == usesobj;
             copy = dlq_prevRec(copy)) {
            spread_case_config(copy);
        }
        return yang_obj_later(yang_obj_later(yang_obj_later(gres, res), ares), rres);
    }
};

// names: the table of que's names, made by the first uses of the queue and kept up to date by
// every expansion after it, so that n uses in one queue cost n rather than n^2.
status_t resolve_below(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                       obj_template_t *obj, std::optional<yang_obj_names> &names) {
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            return NO_ERR;
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_LIST:
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_RPCIO: {
            dlq_hdr_t *groupingQ = obj_get_groupingQ(obj);
            status_t gres = groupingQ ? yang_grp_resolve_uses(pcb, tkc, mod, groupingQ) : NO_ERR;
            if (yang_fatal_status(gres)) {
                return gres;
            }
            return yang_obj_later(gres, yang_obj_resolve_uses(pcb, tkc, mod, obj_get_datadefQ(obj)));
        }
        case OBJ_KIND_CASE:
        case OBJ_KIND_AUGMENT:
            return yang_obj_resolve_uses(pcb, tkc, mod, obj_get_datadefQ(obj));
        case OBJ_KIND_CHOICE: {
            status_t res = NO_ERR;
            for (auto *cas = dlq_firstRec<obj_template_t>(obj_get_datadefQ(obj)); cas;
                 cas = dlq_nextRec(cas)) {
                status_t cres = yang_obj_resolve_uses(pcb, tkc, mod, obj_get_datadefQ(cas));
                if (yang_fatal_status(cres)) {
                    return cres;
                }
                res = yang_obj_later(res, cres);
            }
            return res;
        }
        case OBJ_KIND_USES:
            if (!names) {
                names.emplace(que, obj->def.uses->grp ? dlq_count(&obj->def.uses->grp->datadefQ) : 0);
            }
            return Expansion{pcb, tkc, mod, obj, que, &*names}.run();
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

bool has_conditions(const obj_template_t *obj) {
    return !dlq_isEmpty(obj_iffeatureQ(obj)) || obj_inherits_iffeature(obj) || obj_when(obj) ||
           obj_inherits_when(obj);
}

status_t add_inherited(obj_template_t *clone, obj_template_t *cur) {
    if (!has_conditions(cur)) {
        return NO_ERR;
    }
    obj_extra_t *extra = obj_make_extra(clone);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(cur)); iff; iff = dlq_nextRec(iff)) {
        obj_iffeature_ptr_t *ptr = obj_new_iffeature_ptr(iff);
        if (!ptr) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&ptr->qhdr, &extra->inherit_iffeatureQ);
    }
    dlq_hdr_t *inheritedQ = obj_inherit_iffeatureQ(cur);
    for (auto *inh = inheritedQ ? dlq_firstRec<obj_iffeature_ptr_t>(inheritedQ) : nullptr; inh;
         inh = dlq_nextRec(inh)) {
        obj_iffeature_ptr_t *ptr = obj_new_iffeature_ptr(inh->iffeature);
        if (!ptr) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&ptr->qhdr, &extra->inherit_iffeatureQ);
    }
    if (xpath_pcb_t *when = obj_when(cur)) {
        qmx_backptr_t *bp = qmx_new_backptr(when);
        if (!bp) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&bp->qhdr, &extra->inherit_whenQ);
    }
    dlq_hdr_t *whenQ = obj_inherit_whenQ(cur);
    for (auto *inh = whenQ ? dlq_firstRec<qmx_backptr_t>(whenQ) : nullptr; inh; inh = dlq_nextRec(inh)) {
        qmx_backptr_t *bp = qmx_new_backptr(inh->node);
        if (!bp) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&bp->qhdr, &extra->inherit_whenQ);
    }
    return NO_ERR;
}

}  // namespace

status_t consume_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                      obj_template_t *parent, grp_template_t *grp) {
    QMX_RET_IF_MISSING(!tkc || !mod || !que, ERR_MISSING_PARAMETER);
    obj_template_t *obj = yang_obj_new_object({pcb, tkc, mod, que, parent, grp}, OBJ_KIND_USES);
    if (!obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    UsesReader rd{pcb, tkc, mod, obj, {}};
    status_t res = rd.body();
    if (yang_fatal_status(res) || !obj->def.uses->name || !qmx_valid_name2(obj->def.uses->name)) {
        obj_free_template(obj);
        return res;
    }
    return add_uses(tkc, mod, que, obj, res);
}

status_t yang_obj_resolve_uses_stmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    obj_template_t *usesobj, yang_obj_queue_fn_t resolve_children) {
    QMX_RET_IF_MISSING(!pcb || !mod || !usesobj || usesobj->kind != OBJ_KIND_USES, ERR_MISSING_PARAMETER);
    obj_uses_t *uses = usesobj->def.uses;
    status_t grpres = bind_grouping(tkc, mod, usesobj);
    status_t childres = resolve_children ? resolve_children(pcb, tkc, mod, uses->datadefQ) : NO_ERR;
    if (yang_fatal_status(childres)) {
        return childres;
    }
    if (!uses->grp || !grouping_complete(pcb, mod, uses->grp)) {
        return grpres != NO_ERR ? grpres : childres;
    }
    status_t refres = resolve_refines(pcb, tkc, mod, uses, usesobj, nullptr);
    if (yang_fatal_status(refres)) {
        return refres;
    }
    status_t mergeres = merge_refines(tkc, mod, uses->datadefQ);
    if (yang_fatal_status(mergeres)) {
        return mergeres;
    }
    for (status_t r : {grpres, refres, mergeres, childres}) {
        if (r != NO_ERR) {
            return r;
        }
    }
    return NO_ERR;
}

status_t yang_obj_resolve_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!pcb || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    status_t retres = NO_ERR;
    std::optional<yang_obj_names> names;
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        // Once the copies of the module went past their budget, the walk would only go on
        // through what was copied: the load ends here.
        if (pcb->expand_copies > YANG_MAX_EXPANDED_NODES) {
            return ERR_TOO_BIG;
        }
        if (yang_obj_uses_open(obj)) {
            continue;  // copied through where its grouping is used
        }
        status_t res = resolve_below(pcb, tkc, mod, datadefQ, obj, names);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = yang_obj_later(retres, res);
    }
    return retres;
}

status_t inherit_conditions(obj_template_t *srcobj, obj_template_t *clone) {
    QMX_RET_IF_MISSING(!srcobj || !clone, ERR_MISSING_PARAMETER);
    for (obj_template_t *cur = srcobj; cur;) {
        if (status_t res = add_inherited(clone, cur); res != NO_ERR) {
            return res;
        }
        cur = cur->parent;
        if (cur && cur->kind != OBJ_KIND_CHOICE && cur->kind != OBJ_KIND_CASE) {
            break;
        }
    }
    return NO_ERR;
}

void check_aio_parents(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj_template_t *marked = nullptr;
    for (obj_template_t *p = obj_get_real_parent_aug(obj); p && !obj_is_root(p);
         p = obj_get_real_parent_aug(p)) {
        if (p->flags_three & OBJ_FL3_AIO_GET2) {
            marked = p;
            break;
        }
    }
    if (!marked) {
        for (obj_template_t *p = obj_get_real_parent_aug(obj); p && !obj_is_root(p);
             p = obj_get_real_parent_aug(p)) {
            p->flags_three |= OBJ_FL3_AIO_GET2_ANCESTOR;
        }
        return;
    }
    log_warn("\nWarning: Ignoring AIO node for '%s' (parent AIO already exists)", to_char(obj_get_name(obj)));
    obj->flags_three &= ~OBJ_FL3_AIO_GET2;
    for (obj_template_t *p = obj_get_real_parent_aug(obj); p && p != marked && !obj_is_root(p);
         p = obj_get_real_parent_aug(p)) {
        p->flags_three &= ~OBJ_FL3_AIO_GET2_ANCESTOR;
    }
}

boolean yang_obj_uses_open(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_USES && !obj->parent && obj_grp(obj) && obj->def.uses &&
           dlq_isEmpty(obj->def.uses->datadefQ);
}

boolean yang_obj_uses_expanded(const obj_template_t *usesobj) {
    QMX_RET_IF_MISSING(!usesobj, false);
    return (usesobj->flags_three & YANG_USES_FL3_EXPANDED) != 0;
}
