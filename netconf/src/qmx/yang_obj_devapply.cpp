/*
 * Finds the targets of a module's deviations and changes the objects there.
 * apply_object_deviations runs the steps in a fixed order: resolve the module's own deviations,
 * take over those that saved deviation modules hold for it, merge the ones sharing a target, then
 * apply. A deviation module loaded as such is only saved in pcb->savedevQ for later targets.
 * ModuleDevs carries the counts and status between steps, and Apply changes one target. A
 * not-supported target is only marked; yang_obj_process_deleted disables it in a separate walk.
 */
#include "yang_obj_devapply.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_defval.h"
#include "obj_deviation.h"
#include "obj_flags.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "yang_appinfo.h"
#include "yang_obj_dev.h"
#include "yang_obj_devres.h"
#include "yang_obj_res.h"
#include "yang_pcb.h"

namespace {

// Resolve mode of the extension usages a deviation adds to its target (the owner).
constexpr uint32_t APPINFO_MODE_DEVIATION = 4;

// The module pointer in the position tells whether the sub-statement was written, so a written
// value of 0 or false still counts.
bool present(const qmx_error_t &pos) {
    return pos.mod != nullptr;
}

// 0 and 2001 leave a deviation to be resolved again at the next chance.
bool unresolved(status_t res) {
    return res == NO_ERR || res == INFO_OPERATION_SKIPPED;
}

// Fatal, or one of the failures after which deviations are not freed.
bool hard_stop(status_t res) {
    return yang_fatal_status(res);
}

// For log text only: "--" replaces a missing name, so a %s never receives null.
const char *modname(obj_template_t *obj) {
    const xmlChar *name = obj_get_mod_name(obj);
    return name ? to_char(name) : "--";
}

const char *objname(const obj_template_t *obj) {
    const xmlChar *name = obj_get_name(obj);
    return name ? to_char(name) : "--";
}

// ------------------------------------------------------------------ applying one deviate

// The changes one deviation makes to its target.
struct Apply {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_deviation_t *dev;
    obj_template_t *targ;
    // Set by type, default, config, mandatory and element count changes; apply_deviation then has
    // the target re-checked. Units, must, unique and extension usages leave it alone.
    bool changed = false;

    // A clone may share its type and units text with the object it was copied from, so ownership
    // must be settled before either is freed.
    bool clone() const { return targ->flags & OBJ_FL_CLONE; }

    status_t type(obj_deviate_t *devi);
    status_t units(obj_deviate_t *devi);
    status_t leaf_default(obj_deviate_t *devi);
    status_t leaflist_default(obj_deviate_t *devi);
    status_t counts(obj_deviate_t *devi);
    status_t musts(obj_deviate_t *devi);
    status_t uniques(obj_deviate_t *devi);
    status_t usages(obj_deviate_t *devi);
    status_t deviate(obj_deviate_t *devi);
};

// The type and units fields of a leafy target; null for another kind.
typ_def_t **type_field(obj_template_t *obj) {
    // Returns the address of the field, not its value, so that the caller can free the old type
    // and put another in its place. Anyxml and anydata use the leaf structure.
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            return &obj->def.leaf->typdef;
        case OBJ_KIND_LEAF_LIST:
            return &obj->def.leaflist->typdef;
        default:
            return nullptr;
    }
}

// Narrower than type_field: anyxml and anydata have a type field but take no units.
bool has_units(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST;
}

// The caller must have checked has_units first, because whatever is not a leaf is read as a
// leaf-list.
xmlChar *units_of(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF ? obj_leaf_units(obj->def.leaf) : obj_leaf_units(obj->def.leaflist);
}

// Units live in the side record, made here when units are first set.
status_t store_units(obj_template_t *obj, xmlChar *units) {
    if (obj->kind == OBJ_KIND_LEAF) {
        return obj_leaf_set_text(obj->def.leaf, &obj_leaf_more_t::units, units);
    }
    return obj_leaf_set_text(obj->def.leaflist, &obj_leaf_more_t::units, units);
}

status_t Apply::type(obj_deviate_t *devi) {
    typ_def_t **field = type_field(targ);
    if (!field) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    log_debug3("\napply_dev: replacing type in target obj %s:%s", modname(targ), objname(targ));
    // A copy that borrowed its type from its source leaves that one alone.
    if (!clone() || (targ->flags_two & OBJ_FL2_OWN_TYPDEF)) {
        typ_free_typdef(*field);
    }
    *field = devi->typdef;
    // Ownership moves to the target. Left in place, the pointer would let the deviate's clean-up
    // free a type that the target still uses.
    devi->typdef = nullptr;
    // From now on even a clone owns its type, so a later replacement may free it.
    targ->flags_two |= OBJ_FL2_OWN_TYPDEF;
    changed = true;
    return NO_ERR;
}

status_t Apply::units(obj_deviate_t *devi) {
    if (!has_units(targ)) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    // Fetched before the store overwrites the field, since the old text is still to be freed
    // afterwards.
    xmlChar *cur = units_of(targ);
    // An original owns its units. A clone does so only once a deviation has given it its own,
    // which the flag records.
    const bool owned = !clone() || (targ->flags_two & OBJ_FL2_OWN_UNITS);
    if (devi->arg == OBJ_DARG_DELETE) {
        log_debug3("\napply_dev: deleting units in target obj %s:%s", modname(targ), objname(targ));
        if (owned) {
            // A clone with borrowed units skips this and merely drops its pointer, leaving the
            // source's text intact.
            qmx_mem_free(cur);
        }
        return store_units(targ, nullptr);  // a null store makes no side record: cannot fail
    }
    if (devi->arg == OBJ_DARG_REPLACE) {
        // Replace needs units to be there already; add makes no such check and overwrites what it
        // finds.
        if (!cur) {
            return ERR_OPERATION_FAILED;
        }
        log_debug3("\napply_dev: replacing units in target obj %s:%s", modname(targ), objname(targ));
    } else {
        log_debug3("\napply_dev: adding units to target obj %s:%s", modname(targ), objname(targ));
    }
    // Stored before the old units go, so that a refused side record leaves the target as it was.
    status_t res = store_units(targ, devi->units);
    if (res != NO_ERR) {
        return res;
    }
    if (owned) {
        qmx_mem_free(cur);
    }
    // Cleared only after the store succeeded. On failure the text still belongs to the deviate,
    // which frees it.
    devi->units = nullptr;
    targ->flags_two |= OBJ_FL2_OWN_UNITS;
    return NO_ERR;
}

// The default of a leaf, or the default case of a choice.
status_t Apply::leaf_default(obj_deviate_t *devi) {
    obj_leaf_t *leaf = targ->kind == OBJ_KIND_LEAF ? targ->def.leaf : nullptr;
    // A leaf without its side record has no default; only an add writes, through the setter.
    xmlChar *absent = nullptr;
    // For a choice this is its own field, and for a leaf with a side record the field in it.
    // Otherwise it points at the local null, so delete and replace are refused below, and add goes
    // through the setter that can make the record.
    xmlChar **field = !leaf ? &targ->def.choic->defval : leaf->more ? &leaf->more->defval : &absent;
    // Only the first default is used, as a leaf or choice has just one. It is not null, because
    // deviate() calls this only when defvalQ has entries.
    auto *first = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ);
    switch (devi->arg) {
        case OBJ_DARG_DELETE:
            if (!*field) {
                return ERR_OPERATION_FAILED;
            }
            log_debug3("\napply_dev: deleting default in target obj %s:%s", modname(targ), objname(targ));
            qmx_mem_free(*field);
            *field = nullptr;
            break;
        case OBJ_DARG_REPLACE:
            if (!*field) {
                return SET_ERROR(ERR_INT_INVALID_VALUE);
            }
            log_debug3("\napply_dev: replacing default in target obj %s:%s", modname(targ), objname(targ));
            qmx_mem_free(*field);
            *field = first->defval;
            // The text now belongs to the target, so the deviate must let go of it.
            first->defval = nullptr;
            break;
        case OBJ_DARG_ADD:
            // Add never overwrites: a target that already has a default refuses it, and replace is
            // the way to change it.
            if (*field) {
                return ERR_OPERATION_FAILED;
            }
            log_debug3("\napply_dev: adding default to targetobj %s:%s", modname(targ), objname(targ));
            if (!leaf) {
                *field = first->defval;
            } else if (status_t res = obj_leaf_set_text(leaf, &obj_leaf_more_t::defval, first->defval);
                       res != NO_ERR) {
                // The deviate still holds the text at this point, so nothing is leaked or shared
                // when the setter fails.
                return res;
            }
            first->defval = nullptr;
            break;
        default:
            return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    changed = true;
    return NO_ERR;
}

// Each deviate default, its text taken over, appended to the leaf-list's own defaults.
status_t append_defaults(obj_template_t *targ, obj_deviate_t *devi) {
    dlq_hdr_t *defQ = &targ->def.leaflist->defvalQ;
    for (auto *dv = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ); dv; dv = dlq_nextRec(dv)) {
        qmx_backptr_t *ptr = qmx_new_backptr(dv->defval);
        if (!ptr) {
            // This default and the ones after it stay with the deviate, while those before it are
            // already in the leaf-list.
            return ERR_INT_MALLOC_FAILED;
        }
        // Cleared only once the new entry holds the text, so that it has one owner at each moment.
        dv->defval = nullptr;
        dlq_enque(&ptr->qhdr, defQ);
    }
    return NO_ERR;
}

status_t Apply::leaflist_default(obj_deviate_t *devi) {
    dlq_hdr_t *defQ = &targ->def.leaflist->defvalQ;
    // Taken before the switch changes the queue. Delete and replace need at least one existing
    // default, and add needs none.
    const bool own = !dlq_isEmpty(defQ);
    status_t res = NO_ERR;
    switch (devi->arg) {
        case OBJ_DARG_DELETE:
            if (!own) {
                return ERR_OPERATION_FAILED;
            }
            log_debug3("\napply_dev: deleting default in target obj %s:%s", modname(targ), objname(targ));
            for (auto *dv = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ); dv; dv = dlq_nextRec(dv)) {
                obj_find_delete_defval(targ, dv->defval);
            }
            break;
        case OBJ_DARG_REPLACE:
            if (!own) {
                return ERR_OPERATION_FAILED;
            }
            log_debug3("\napply_dev: replacing default in target obj %s:%s", modname(targ), objname(targ));
            // Replace swaps the whole set rather than pairing old with new: a leaf-list with three
            // defaults and a deviate with one ends up with one.
            obj_delete_all_defvals(targ);
            res = append_defaults(targ, devi);
            break;
        case OBJ_DARG_ADD:
            if (own) {
                return ERR_OPERATION_FAILED;
            }
            log_debug3("\napply_dev: adding default to targetobj %s:%s", modname(targ), objname(targ));
            res = append_defaults(targ, devi);
            break;
        default:
            return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    // Worked out from the queue, not from the argument, because a delete may leave some defaults
    // behind. With two defaults and one deleted it stays true; with both deleted it becomes false.
    // It is also brought up to date when an append stopped halfway.
    targ->def.leaflist->defaults_set = !dlq_isEmpty(defQ);
    changed = true;
    return res;
}

status_t Apply::counts(obj_deviate_t *devi) {
    // The pointers let leaf-list and list share the code below, though their counts live in
    // different structures.
    boolean *minset = nullptr;
    uint32_t *minval = nullptr;
    boolean *maxset = nullptr;
    uint32_t *maxval = nullptr;
    if (targ->kind == OBJ_KIND_LEAF_LIST) {
        obj_leaflist_t *ll = targ->def.leaflist;
        minset = &ll->minset, minval = &ll->minelems, maxset = &ll->maxset, maxval = &ll->maxelems;
    } else if (targ->kind == OBJ_KIND_LIST) {
        obj_list_t *list = targ->def.list;
        minset = &list->minset, minval = &list->minelems, maxset = &list->maxset, maxval = &list->maxelems;
    } else {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    // Tested by position, not by value, so that "min-elements 0" is applied and an unwritten count
    // leaves the target's own alone.
    if (present(devi->minelems_tkerr)) {
        log_debug3("\napply_dev: replacing min-elements in target obj %s:%s", modname(targ), objname(targ));
        // Only the minimum touches this flag: in YANG a list or leaf-list with min-elements above
        // zero counts as a mandatory node.
        targ->flags |= OBJ_FL_MANDSET;
        *minval = devi->minelems;
        *minset = true;
    }
    if (present(devi->maxelems_tkerr)) {
        log_debug3("\napply_dev: replacing max-elements in target obj %s:%s", modname(targ), objname(targ));
        *maxval = devi->maxelems;
        *maxset = true;
    }
    changed = true;
    return NO_ERR;
}

status_t Apply::musts(obj_deviate_t *devi) {
    dlq_hdr_t *targQ = obj_make_mustQ(targ);
    if (!targQ) {
        // a leafy object's queue is made here: with a kind that takes musts, only memory ran out
        return obj_get_mustQ(targ) ? ERR_INT_MALLOC_FAILED : SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    if (devi->arg == OBJ_DARG_ADD) {
        log_debug3("\napply_dev: adding must-stmt(s) to target obj %s:%s", modname(targ), objname(targ));
        // The whole queue moves over, so the expressions now belong to the target and not to the
        // deviate.
        dlq_block_enque(&devi->mustQ, targQ);
        return NO_ERR;
    }
    if (devi->arg != OBJ_DARG_DELETE) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    log_debug3("\napply_dev: removing must-stmt(s) from target obj %s:%s", modname(targ), objname(targ));
    status_t res = NO_ERR;
    for (dlq_hdr_t *node = dlq_headNode(&devi->mustQ); node; node = dlq_nextNode(node)) {
        // The cast relies on the queue header being the first member of xpath_pcb_t. Each must to
        // delete is looked up by its expression text.
        xpath_pcb_t *old = xpath_find_pcb(targQ, reinterpret_cast<xpath_pcb_t *>(node)->expr);
        if (!old) {
            // A must that the target lacks does not stop the loop; the others are still removed,
            // and the error is raised once at the end.
            res = ERR_INT_INVALID_VALUE;
            continue;
        }
        dlq_remove(&old->hdr);
        xpath_free_pcb(old);
    }
    return res == NO_ERR ? NO_ERR : SET_ERROR(res);
}

status_t Apply::uniques(obj_deviate_t *devi) {
    // Only a list can hold unique statements, so the union member read below is valid only after
    // this test.
    if (targ->kind != OBJ_KIND_LIST) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    dlq_hdr_t *targQ = &targ->def.list->uniqueQ;
    if (devi->arg == OBJ_DARG_ADD) {
        log_debug3("\napply_dev: adding unique-stmt(s) to target obj %s:%s", modname(targ), objname(targ));
        dlq_block_enque(&devi->uniqueQ, targQ);
        return NO_ERR;
    }
    if (devi->arg != OBJ_DARG_DELETE) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    log_debug3("\napply_dev: removing unique-stmt(s) from target obj %s:%s", modname(targ), objname(targ));
    status_t res = NO_ERR;
    // The deviate's entries serve only as search keys and stay with it. The entry found in the
    // target is unlinked before it is freed, and a missing one is remembered while the rest go on.
    for (auto *un = dlq_firstRec<obj_unique_t>(&devi->uniqueQ); un; un = dlq_nextRec(un)) {
        obj_unique_t *old = obj_find_unique(targQ, un->xpath);
        if (!old) {
            res = ERR_INT_INVALID_VALUE;
            continue;
        }
        dlq_remove(&old->qhdr);
        obj_free_unique(old);
    }
    return res == NO_ERR ? NO_ERR : SET_ERROR(res);
}

status_t Apply::usages(obj_deviate_t *devi) {
    log_debug4("\nTransferring appinfo extensions for object '%s'", objname(targ));
    // The usages must reach the target first, since the two steps after this work on the target's
    // own queue.
    if (status_t res = obj_take_appinfoQ(targ, &devi->appinfoQ); res != NO_ERR) {
        return res;
    }
    obj_set_qmx_flags(targ);
    // A deviation taken from another module is applied with the target module as mod, but its
    // extension usages were written in the deviation's own text. The recorded position leads back
    // to that text; mod serves when none was recorded.
    qmx_module_t *written = dev->tkerr.mod ? dev->tkerr.mod : mod;
    // the deviate brought at least one usage, so the target holds the queue now
    return qmx_resolve_appinfoQ_ex(pcb, tkc, written, &targ->substmt->stmt.appinfoQ, APPINFO_MODE_DEVIATION,
                                   targ);
}

// One deviate (not not-supported), property by property in a fixed order.
status_t Apply::deviate(obj_deviate_t *devi) {
    // The first failure ends the method, and changes already made to the target stay in place.
    status_t res = NO_ERR;
    if (devi->typdef && (res = type(devi)) != NO_ERR) {
        return res;
    }
    if (devi->units && (res = units(devi)) != NO_ERR) {
        return res;
    }
    // The kind decides which structure holds the defaults: leaf-lists keep a queue, while leaves
    // and choices keep a single text. Other kinds have none and are refused.
    if (!dlq_isEmpty(&devi->defvalQ)) {
        if (targ->kind == OBJ_KIND_LEAF_LIST) {
            res = leaflist_default(devi);
        } else if (targ->kind == OBJ_KIND_LEAF || targ->kind == OBJ_KIND_CHOICE) {
            res = leaf_default(devi);
        } else {
            res = SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    if (present(devi->config_tkerr)) {
        log_debug3("\napply_dev: replacing config-stmt in target obj %s:%s", modname(targ), objname(targ));
        // One flag says that config was stated on the object, the other carries its value. Both
        // are needed, because a cleared value bit alone cannot tell "config false" from "not
        // stated".
        targ->flags |= OBJ_FL_CONFSET;
        targ->flags = devi->config ? (targ->flags | OBJ_FL_CONFIG) : (targ->flags & ~OBJ_FL_CONFIG);
        changed = true;
    }
    if (present(devi->mandatory_tkerr)) {
        log_debug3("\napply_dev: replacing mandatory-stmt in target obj %s:%s", modname(targ), objname(targ));
        targ->flags |= OBJ_FL_MANDSET;
        targ->flags = devi->mandatory ? (targ->flags | OBJ_FL_MANDATORY) : (targ->flags & ~OBJ_FL_MANDATORY);
        changed = true;
    }
    // One call handles both counts, each checked again inside, so a deviate with both does not run
    // it twice.
    if ((present(devi->minelems_tkerr) || present(devi->maxelems_tkerr)) && (res = counts(devi)) != NO_ERR) {
        return res;
    }
    if (!dlq_isEmpty(&devi->mustQ) && (res = musts(devi)) != NO_ERR) {
        return res;
    }
    if (!dlq_isEmpty(&devi->uniqueQ) && (res = uniques(devi)) != NO_ERR) {
        return res;
    }
    // Usages are handed over only with add. For delete and replace they stay with the deviate.
    if (devi->arg == OBJ_DARG_ADD && !dlq_isEmpty(&devi->appinfoQ)) {
        res = usages(devi);
    }
    return res;
}

// Every deviate of one resolved deviation, then the target's re-check when it changed.
status_t apply_deviation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_deviation_t *dev) {
    Apply ap{pcb, tkc, mod, dev, dev->targobj};
    obj_template_t *targ = dev->targobj;
    for (auto *devi = dlq_firstRec<obj_deviate_t>(&dev->deviateQ); devi; devi = dlq_nextRec(devi)) {
        // Not-supported ends the loop at once. The clash checks keep it from sharing a deviation
        // with other deviates, so nothing after it is skipped.
        if (devi->arg == OBJ_DARG_NOT_SUPPORTED) {
            // A list needs its key leafs to tell entries apart, so removing one is refused and the
            // message points at the deviate.
            if (yang_obj_dev_is_key(targ)) {
                log_error("\nError: cannot remove key leaf %s:%s", modname(targ), objname(targ));
                tkc->curerr = &devi->tkerr;
                qmx_print_errormsg(tkc, mod, ERR_INVALID_DEVIATE_SUB_CLAUSE);
                return ERR_INVALID_DEVIATE_SUB_CLAUSE;
            }
            log_debug2("\napply_dev: mark target obj %s:%s for removal", modname(targ), objname(targ));
            // The object stays in its queue and is only flagged, so pointers to it remain valid.
            // yang_obj_process_deleted acts on the flag later.
            targ->flags |= OBJ_FL_DELETED;
            return NO_ERR;
        }
        // Guards against a deviate whose argument was never recognised or lies outside the enum's
        // range.
        if (devi->arg == OBJ_DARG_NONE || devi->arg > OBJ_DARG_NOT_SUPPORTED) {
            return SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        if (status_t res = ap.deviate(devi); res != NO_ERR) {
            return res;
        }
    }
    if (!ap.changed) {
        return NO_ERR;
    }
    log_debug3("\nRechecking %s:%s after applying deviation(s)", modname(targ), objname(targ));
    // Run once after all deviates, so that the target is checked in its final state and not
    // between two changes that belong together.
    return resolve_datadef(pcb, tkc, mod, targ, true);
}

// ------------------------------------------------------------------ the module's steps

struct ModuleDevs {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    // Counts attempts at resolving, whatever their outcome. With moved it tells the entry function
    // whether there is anything to apply.
    uint32_t resolved = 0;
    uint32_t moved = 0;
    // The last status other than NO_ERR that did not stop a step. It may be
    // INFO_OPERATION_SKIPPED, which does not prevent the apply step.
    status_t kept = NO_ERR;

    void keep(status_t res) {
        if (res != NO_ERR) {
            kept = res;
        }
    }

    status_t save_deviation_module();
    status_t resolve_own(bool skip);
    status_t take_back(qmx_save_deviations_t *savedev);
    status_t transfer_from(qmx_save_deviations_t *savedev);
    status_t transfer();
    status_t merge();
    status_t apply();
};

status_t ModuleDevs::save_deviation_module() {
    // Without a queue to save into, the deviations simply stay with the module.
    if (!pcb->savedevQ) {
        return NO_ERR;
    }
    const uint32_t count = dlq_count(&mod->deviationQ);
    if (count == 0) {
        log_debug("\nNo deviations found in deviation module '%s'", to_char(mod->name));
        return NO_ERR;
    }
    // The hidden setting is stored along with the module, because it is needed again when the file
    // is reread and when deviation modules are listed.
    qmx_save_deviations_t *savedev = qmx_new_save_deviations(mod, pcb->hidden);
    if (!savedev) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&savedev->qhdr, pcb->savedevQ);
    log_debug("\nSaving %u deviations from deviation module '%s'", count, to_char(mod->name));
    return NO_ERR;
}

status_t ModuleDevs::resolve_own(bool skip) {
    for (auto *dev = dlq_firstRec<obj_deviation_t>(&mod->deviationQ); dev; dev = dlq_nextRec(dev)) {
        // A deviation that already failed is not tried again, so its error is not reported twice.
        if (!unresolved(dev->res)) {
            continue;
        }
        dev->res = resolve_deviation(pcb, tkc, nullptr, mod, dev, skip);
        resolved++;
        if (yang_fatal_status(dev->res)) {
            // Only fatal errors leave the loop; others are remembered so that the remaining
            // deviations are still resolved.
            return dev->res;
        }
        keep(dev->res);
    }
    return NO_ERR;
}

using file_pos_t = std::pair<uint32_t, uint32_t>;

// Line and column identify a deviation across two readings of the same file. Pairs compare by line
// first, so (12, 3) comes before (12, 9), and both before (13, 1).
file_pos_t pos_of(const obj_deviation_t *dev) {
    return {dev->tkerr.linenum, dev->tkerr.linepos};
}

// The deviation module read once more from its file, as a deviation module: a record of its
// own, parked with the modules that are freed at clean-up, since what is taken from it keeps
// pointing to it. Null when the file no longer reads.
qmx_module_t *reread_deviation_module(const qmx_save_deviations_t *savedev) {
    const qmx_module_t *devmod = savedev->devmod;
    if (!devmod->source) {
        return nullptr;
    }
    yang_pcb_t *pcb = yang_new_pcb();
    if (!pcb) {
        return nullptr;
    }
    // The same mode that makes apply_object_deviations save a top module instead of applying its
    // deviations. This pcb has a setup of its own, so the reread does not touch the load in
    // progress.
    pcb->deviationmode = true;
    pcb->module_only = true;
    pcb->hidden = savedev->mode;
    dlq_hdr_t *devQ = qmx_get_deviation_modQ();
    // The parse call returns only a status, so the new module is found by comparing the queue's
    // last entry before and after. If it is unchanged, nothing was added.
    auto *before = dlq_lastRec<qmx_module_t>(devQ);
    const std::string_view source(to_char(devmod->source));
    // The extension decides the format: a path ending in ".yin" is read as YIN, another one as
    // YANG. The length test keeps substr within the string and wants at least one character before
    // the extension.
    const bool yin = source.size() > 4 && source.substr(source.size() - 4) == ".yin";
    const status_t res = yang_parse_from_filespec(devmod->source, pcb, YANG_PT_TOP, !yin);
    yang_free_pcb(pcb);
    auto *fresh = dlq_lastRec<qmx_module_t>(devQ);
    if (fresh == before) {
        return nullptr;
    }
    // Moved even when the parse failed, so that the second copy never stays among the active
    // deviation modules.
    dlq_remove(&fresh->qhdr);
    dlq_enque(&fresh->qhdr, qmx_get_dead_modQ());
    return res == NO_ERR ? fresh : nullptr;
}

// The deviations this saved module gave to an earlier module of this name were used up there,
// or freed with it when its load failed: they are read again from the deviation module's file
// and put back in file order, so that every load of the module takes the same deviations.
status_t ModuleDevs::take_back(qmx_save_deviations_t *savedev) {
    std::vector<file_pos_t> wanted;
    for (auto *lent = dlq_firstRec<qmx_lent_deviation_t>(&savedev->lentQ); lent;) {
        auto *next = dlq_nextRec(lent);
        if (xml_strcmp(lent->targmod, mod->name) == 0) {
            // The note is dropped once its position is copied, because transfer_from makes a new
            // one when the deviation moves again. The successor was fetched beforehand, as freeing
            // the note ends its links.
            wanted.emplace_back(lent->linenum, lent->linepos);
            dlq_remove(&lent->qhdr);
            qmx_free_lent_deviation(lent);
        }
        lent = next;
    }
    if (wanted.empty()) {
        return NO_ERR;
    }
    // binary_search below needs sorted positions, and the notes were made in no guaranteed order.
    std::sort(wanted.begin(), wanted.end());
    qmx_module_t *devmod = savedev->devmod;
    qmx_module_t *fresh = reread_deviation_module(savedev);
    if (!fresh) {
        log_error("\nError: deviation module '%s' could not be read again for module '%s'",
                  to_char(devmod->name), to_char(mod->name));
        return ERR_OPERATION_FAILED;
    }
    log_debug("\nReading %zu deviations of '%s' again from '%s'", wanted.size(), to_char(mod->name),
              to_char(devmod->name));
    // Both queues are in file order, so this pointer only moves forward. With 10 and 40 still here
    // and 20 and 50 wanted, it passes 10 and puts 20 ahead of 40, then runs off the end, and 50 is
    // appended.
    auto *at = dlq_firstRec<obj_deviation_t>(&devmod->deviationQ);
    for (auto *dev = dlq_firstRec<obj_deviation_t>(&fresh->deviationQ); dev;) {
        auto *next = dlq_nextRec(dev);
        if (std::binary_search(wanted.begin(), wanted.end(), pos_of(dev))) {
            // Only wanted deviations leave the fresh module. The others are still present in the
            // saved module and would become duplicates.
            dlq_remove(&dev->qhdr);
            while (at && pos_of(at) < pos_of(dev)) {
                at = dlq_nextRec(at);
            }
            if (at) {
                dlq_insertAhead(&dev->qhdr, &at->qhdr);
            } else {
                dlq_enque(&dev->qhdr, &devmod->deviationQ);
            }
        }
        dev = next;
    }
    return NO_ERR;
}

// The deviations of one saved deviation module that target this module move over to it; the
// saved module notes each, to read it again for the next module of this name.
status_t ModuleDevs::transfer_from(qmx_save_deviations_t *savedev) {
    qmx_module_t *devmod = savedev->devmod;
    // YANG reaches another module's nodes through an import, so without one there can be no
    // deviation for this module. An import that names a revision must also match the version being
    // loaded.
    qmx_import_t *imp = qmx_find_import(devmod, mod->name);
    if (!imp || (imp->revision && xml_strcmp(imp->revision, mod->version) != 0)) {
        return NO_ERR;
    }
    // Must come before the loop, so that deviations used up by an earlier load are back in the
    // queue when it is walked.
    if (status_t bres = take_back(savedev); bres != NO_ERR) {
        return bres;
    }
    // The target module is not registered yet: the imports naming it, that of the deviation
    // module and those of the texts read again, are pointed at it meanwhile.
    std::vector<qmx_import_t *> imports{imp};
    // Temporary: the loop below leaves by break on errors, not by return, so that the pointers are
    // cleared after it.
    imp->mod = mod;
    status_t res = NO_ERR;
    for (auto *dev = dlq_firstRec<obj_deviation_t>(&devmod->deviationQ); dev;) {
        auto *next = dlq_nextRec(dev);
        if (!dev->targobj) {
            // A deviation read again comes from a module record of its own, with its own import
            // list. That import has to be pointed at the target module too, and is entered once
            // for clearing.
            if (qmx_module_t *text = dev->tkerr.mod; text && text != devmod) {
                qmx_import_t *timp = qmx_find_import(text, mod->name);
                if (timp && timp->mod != mod) {
                    timp->mod = mod;
                    imports.push_back(timp);
                }
            }
            // Switched on for this one call and off again right after, so that the rest of the
            // load keeps its normal import handling.
            pcb->noimportload = true;
            dev->res = resolve_deviation(pcb, tkc, mod, devmod, dev, false);
            pcb->noimportload = false;
            // Finding an object is not enough: the deviation moves only when the object belongs to
            // the module being loaded. Otherwise it stays with the saved module for another
            // target.
            if (dev->targobj && xml_strcmp(dev->targmodname, mod->name) == 0) {
                log_debug("\nAdding external deviation to '%s', from '%s' to '%s'", to_char(dev->target),
                          to_char(devmod->name), to_char(mod->name));
                dlq_remove(&dev->qhdr);
                dlq_enque(&dev->qhdr, &mod->deviationQ);
                moved++;
                // The note keeps the target module's name and the deviation's position, which is
                // what take_back uses to find it in the file again.
                if (!qmx_lend_deviation(savedev, mod->name, &dev->tkerr)) {
                    res = ERR_INT_MALLOC_FAILED;
                    break;
                }
                // A hidden deviation module is not listed among the module's deviations.
                if (!savedev->mode && !qmx_string_in_list(devmod->name, &mod->devmodlist)) {
                    status_t lres = qmx_set_list(QMX_BT_STRING, devmod->name, &mod->devmodlist);
                    if (lres != NO_ERR) {
                        log_error("\nError: set list failed (%s), cannot add deviation", status_text(lres));
                        res = lres;
                        if (yang_fatal_status(lres)) {
                            break;
                        }
                    }
                }
            }
            // Success and "skipped" let the loop go on; another status ends the transfer from this
            // saved module.
            if (!unresolved(dev->res)) {
                res = dev->res;
                break;
            }
        }
        dev = next;
    }
    // The module is not registered yet and its load may still fail, so no import may keep pointing
    // at it.
    for (qmx_import_t *done : imports) {
        done->mod = nullptr;
    }
    return res;
}

status_t ModuleDevs::transfer() {
    for (auto *savedev = dlq_firstRec<qmx_save_deviations_t>(pcb->savedevQ); savedev;
         savedev = dlq_nextRec(savedev)) {
        // A module's own saved copy is passed over: its deviations of itself are handled by
        // resolve_own.
        if (!savedev->devmod || xml_strcmp(savedev->devmod->name, mod->name) == 0) {
            continue;
        }
        status_t res = transfer_from(savedev);
        if (yang_fatal_status(res)) {
            return res;
        }
        // A non-fatal failure in one saved module does not keep the others from being tried; the
        // entry function looks at the remembered status afterwards.
        keep(res);
    }
    return NO_ERR;
}

// Later deviations of a target join the first one of that target.
status_t ModuleDevs::merge() {
    // Keyed by the object's address, so two target paths written differently still meet when they
    // lead to the same object.
    std::unordered_map<obj_template_t *, obj_deviation_t *> first;
    first.reserve(dlq_count(&mod->deviationQ));
    status_t res = NO_ERR;
    for (auto *dev = dlq_firstRec<obj_deviation_t>(&mod->deviationQ); dev;) {
        auto *next = dlq_nextRec(dev);
        if (dev->targobj && xml_strcmp(dev->targmodname, mod->name) == 0) {
            // try_emplace leaves an existing entry alone, so the first deviation in queue order
            // stays the one the others join.
            auto [it, added] = first.try_emplace(dev->targobj, dev);
            if (!added) {
                obj_deviation_t *into = it->second;
                dlq_remove(&dev->qhdr);
                dlq_block_enque(&dev->appinfoQ, &into->appinfoQ);
                bool conflict = false;
                while (auto *devi = dlq_dequeRec<obj_deviate_t>(&dev->deviateQ)) {
                    if (!conflict) {
                        // Deviates are compared with all those gathered so far, including ones
                        // that joined a moment ago. This gives the same rules across several
                        // deviations as the reader applies within one.
                        status_t cres = check_deviate_conflicts(tkc, mod, devi, &into->deviateQ);
                        if (cres != NO_ERR) {
                            conflict = true;
                            res = cres;
                        }
                    }
                    if (conflict) {
                        // After a clash the rest of this deviation is freed unchecked. If the
                        // second of three clashes, the first has already joined and the other two
                        // are freed. The returned error keeps the apply step from running.
                        obj_free_deviate(devi);
                    } else {
                        dlq_enque(&devi->qhdr, &into->deviateQ);
                    }
                }
                // Its deviates and usages have been moved out, so only the emptied shell is freed.
                obj_free_deviation(dev);
            }
        }
        dev = next;
    }
    return res;
}

// A module loaded the ordinary way changes only itself; what its deviations would change in
// another module is said, since nothing else shows that they were left out.
void warn_not_applied(const qmx_module_t *mod, const obj_deviation_t *dev) {
    log_warn(
        "\nWarning: deviation '%s' in module '%s' targets module '%s' and is not applied;"
        " load '%s' in deviation mode to apply it",
        to_char(dev->target), to_char(mod->name), to_char(dev->targmodname), to_char(mod->name));
}

status_t ModuleDevs::apply() {
    for (auto *dev = dlq_firstRec<obj_deviation_t>(&mod->deviationQ); dev; dev = dlq_nextRec(dev)) {
        // No target object was found, for example because resolving was skipped, so there is
        // nothing to change.
        if (!dev->targobj) {
            continue;
        }
        if (xml_strcmp(dev->targmodname, mod->name) != 0) {
            warn_not_applied(mod, dev);
            continue;
        }
        status_t res = apply_deviation(pcb, tkc, mod, dev);
        if (res != NO_ERR) {
            // The first failure stops the step; targets handled before it keep their changes.
            return res;
        }
    }
    return NO_ERR;
}

// The registered modules before the apply step: the ones that appear while deviations are
// applied (loaded for a re-check) are taken out again afterwards.
std::vector<qmx_module_t *> loaded_modules() {
    std::vector<qmx_module_t *> mods;
    dlq_hdr_t *que = qmx_get_cur_modQ();
    if (!que) {
        return mods;
    }
    mods.reserve(dlq_count(que));
    for (auto *m = dlq_firstRec<qmx_module_t>(que); m; m = dlq_nextRec(m)) {
        mods.push_back(m);
    }
    // Sorted by address, because remove_new_modules looks modules up with binary_search.
    std::sort(mods.begin(), mods.end());
    return mods;
}

void remove_new_modules(qmx_module_t *mod, const std::vector<qmx_module_t *> &before) {
    dlq_hdr_t *que = qmx_get_cur_modQ();
    // An equal count is taken to mean that nothing was loaded meanwhile, which spares the walk in
    // the usual case.
    if (!que || dlq_count(que) == before.size()) {
        return;
    }
    qmx_set_defer_module_free();
    for (auto *m = dlq_firstRec<qmx_module_t>(que); m;) {
        auto *next = dlq_nextRec(m);
        if (!std::binary_search(before.begin(), before.end(), m)) {
            log_debug4("\nyang_obj: remove module '%s'", to_char(m->name));
            // A second module with this name may have been loaded during a re-check. After it is
            // removed, the namespace entry is pointed at the module being built, so that it does
            // not refer to the removed one.
            if (xml_strcmp(m->name, mod->name) == 0) {
                qmx_remove_module_quiet(m);
                xmlns_set_modptrs(mod->name, mod);
            } else {
                qmx_remove_module(m);
            }
        }
        m = next;
    }
}

}  // namespace

status_t apply_object_deviations(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!pcb || !tkc || !mod, ERR_MISSING_PARAMETER);
    ModuleDevs md{pcb, tkc, mod};
    // A deviation module that is itself being loaded changes nothing: its deviations wait in
    // savedevQ. Modules read along the way are not pcb->top and go through the normal steps.
    if (pcb->deviationmode && mod == pcb->top) {
        return md.save_deviation_module();
    }
    const bool skip = qmx_ok_skip_deviation_module(mod->name, pcb->savedevQ);
    status_t res = md.resolve_own(skip);
    if (res != NO_ERR) {
        return res;
    }
    // The module's own deviations have been resolved by now, but none are transferred, merged or
    // applied.
    if (skip) {
        log_debug2("\nSkipping transfer deviations module '%s'", to_char(mod->name));
        return md.kept;
    }
    // Submodules take no deviations from saved modules here; that is done only for a main module.
    if (pcb->savedevQ && mod->ismod && (res = md.transfer()) != NO_ERR) {
        return res;
    }
    // A remembered "skipped" passes this test, while a real error ends the work before a target is
    // changed.
    if (md.kept != NO_ERR && !unresolved(md.kept)) {
        return md.kept;
    }
    if (md.resolved == 0 && md.moved == 0) {
        return NO_ERR;
    }
    // Merging comes before applying, so that clashes between deviations are found while the
    // targets are still untouched.
    if (dlq_count(&mod->deviationQ) > 1 && (res = md.merge()) != NO_ERR) {
        return res;
    }
    // Taken directly before the apply step, so that modules loaded while resolving count as
    // present and are not removed.
    const std::vector<qmx_module_t *> before = loaded_modules();
    res = md.apply();
    // The deviations are kept when savedescr is set, and also after a fatal error.
    if (!pcb->savedescr && !hard_stop(res)) {
        obj_clean_deviationQ(&mod->deviationQ);
    }
    // Runs after a failed apply as well, since re-checks may have loaded modules before the
    // failure.
    remove_new_modules(mod, before);
    return res;
}

status_t yang_obj_process_deleted(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod || !que, ERR_MISSING_PARAMETER);
    status_t kept = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        status_t res = NO_ERR;
        if (obj->flags & OBJ_FL_DELETED) {
            // The object is marked as checked and not enabled in one step, so the enabled state is
            // already decided. Other bits stay as they were.
            obj->flags_two = (obj->flags_two | OBJ_FL2_ENABLE_CHECKED) & ~OBJ_FL2_ENABLED;
            log_debug2("\nDeviation caused deletion of object %s:%s", modname(obj), objname(obj));
            // A top-level object has no parent to re-check. For others, losing a child may make
            // the parent's own definition invalid, so it is resolved again.
            if (obj->parent) {
                log_debug2("\nRechecking %s:%s after applying deviation(s) to child", modname(obj->parent),
                           objname(obj->parent));
                res = resolve_datadef(pcb, tkc, mod, obj->parent, true);
            }
        } else if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
            // The walk goes down only through objects that remain; the children of a deleted one
            // are not visited.
            res = yang_obj_process_deleted(pcb, tkc, mod, childQ);
        }
        if (yang_fatal_status(res)) {
            return res;
        }
        // The latest non-fatal error is returned at the end, so one bad parent does not leave
        // later deleted objects enabled.
        kept = res != NO_ERR ? res : kept;
    }
    return kept;
}
