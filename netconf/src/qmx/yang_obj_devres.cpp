/*
 * Resolves one deviation in two stages: its target path is searched from the top level of the
 * deviating module, then its deviates are tested one at a time against the object found.
 * DeviateCheck holds the input and the result of one such test; run() picks the checks by which
 * substatements were written, and those checks record errors without changing the target.
 * resolve_deviation reads that result, takes a failing deviate out of the queue and stops at a
 * fatal status. The target has to be found first, because every check reads its kind and current
 * properties.
 */
#include "yang_obj_devres.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_defval.h"
#include "obj_deviation.h"
#include "obj_enabled.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath_path.h"

namespace {

// A substatement counts as written when its saved position has a module. This tells an explicit
// 'config false' or 'min-elements 0' from a missing statement, which the stored value alone could
// not.
bool present(const qmx_error_t &pos) {
    return pos.mod != nullptr;
}

bool kind_in(const obj_template_t *obj, std::initializer_list<obj_kind_t> kinds) {
    for (obj_kind_t k : kinds) {
        if (obj->kind == k) {
            return true;
        }
    }
    return false;
}

// The checks of one deviate against the target; every failure is logged and reported at
// the deviate, and the deviate is dropped afterwards.
struct DeviateCheck {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *devmod;
    obj_deviation_t *dev;
    obj_deviate_t *devi;
    obj_template_t *targ;
    // Holds the last failure. A check that passes leaves it alone, so an early error survives
    // later successes.
    status_t res = NO_ERR;

    const char *path() const { return to_char(dev->target); }
    const char *kind() const { return to_char(obj_get_typestr(targ)); }
    bool adding() const { return devi->arg == OBJ_DARG_ADD; }

    void fail() {
        res = ERR_INVALID_DEVIATE_SUB_CLAUSE;
        tkc->curerr = &devi->tkerr;
        qmx_print_errormsg(tkc, devmod, res);
    }
    void not_allowed(const char *stmt) {
        log_error("\nError: target '%s' is a '%s': %s-stmt not allowed", path(), kind(), stmt);
        fail();
    }

    void check_type();
    void check_units();
    void check_default();
    void check_config();
    void check_musts();
    void check_uniques();
    status_t run();
};

void DeviateCheck::check_type() {
    if (!obj_is_leafy(targ)) {
        not_allowed("type");
    }
}

void DeviateCheck::check_units() {
    if (!obj_is_leafy(targ)) {
        fail();
        return;
    }
    // The value comparison is reached only by a delete whose target has units, since the branch
    // before it takes the null case. A replace needs some units on the target, whatever their
    // text.
    const xmlChar *units = obj_get_units(targ);
    if (adding() && units) {
        log_error("\nError: 'units' must not exist in deviate target '%s'", path());
        fail();
    } else if (!adding() && !units) {
        log_error("\nError: 'units' must exist in deviate target '%s'", path());
        fail();
    } else if (devi->arg == OBJ_DARG_DELETE && xml_strcmp(units, devi->units) != 0) {
        log_error("\nError: 'units' value '%s' must match in deviate target '%s'", to_char(devi->units),
                  path());
        fail();
    }
}

void DeviateCheck::check_default() {
    if (!kind_in(targ, {OBJ_KIND_LEAF, OBJ_KIND_CHOICE, OBJ_KIND_LEAF_LIST})) {
        not_allowed("default");
        return;
    }
    const xmlChar *defval = obj_get_default(targ);
    if (!defval && !adding()) {
        log_error("\nError: 'default' must exist in deviate target '%s'", path());
        fail();
        return;
    }
    if (defval && adding()) {
        log_error("\nError: 'default' must not exist in deviate target '%s'", path());
        fail();
        return;
    }
    // With no default on the target there is nothing to compare the added values with, so an add
    // is finished here.
    if (adding()) {
        return;
    }
    for (auto *dv = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ); dv; dv = dlq_nextRec(dv)) {
        const bool match =
            targ->kind == OBJ_KIND_LEAF_LIST ? obj_find_defval(targ, dv->defval) : defval != nullptr;
        if (!match) {
            log_error("\nError: 'default' value '%s' must match in deviate target '%s'", to_char(dv->defval),
                      path());
            fail();
        }
    }
}

void DeviateCheck::check_config() {
    switch (targ->kind) {
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_CHOICE:
            return;
        case OBJ_KIND_LEAF: {
            boolean ingrp = false;
            // The current config of the leaf is part of the test: a key that is already config
            // false may be given 'config false' again, as that changes nothing. Only the step from
            // true to false is refused.
            if (!devi->config && yang_obj_dev_is_key(targ) && obj_get_config_flag_check(targ, &ingrp)) {
                log_error("\nError: leaf %s:%s is a key; cannot change config to false",
                          to_char(obj_get_mod_name(targ)), to_char(obj_get_name(targ)));
                fail();
            }
            return;
        }
        case OBJ_KIND_LIST:
            // YANG lets a list go without a key only while it is state data, so a keyless list
            // cannot become configuration.
            if (devi->config && !obj_get_keystr(targ)) {
                log_error("\nError: list %s:%s has no key; cannot change config to true",
                          to_char(obj_get_mod_name(targ)), to_char(obj_get_name(targ)));
                fail();
            }
            return;
        default:
            not_allowed("config");
    }
}

void DeviateCheck::check_musts() {
    if (!kind_in(targ, {OBJ_KIND_ANYXML, OBJ_KIND_CONTAINER, OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST, OBJ_KIND_LIST,
                        OBJ_KIND_ANYDATA})) {
        not_allowed("must");
        return;
    }
    const dlq_hdr_t *targQ = obj_get_mustQ(targ);
    if (!targQ) {
        res = SET_ERROR(ERR_INT_INVALID_VALUE);
        return;
    }
    // An error from an earlier check already condemns this deviate, so its expressions are neither
    // parsed nor looked up.
    if (res != NO_ERR) {
        return;
    }
    for (auto *node = dlq_headNode(&devi->mustQ); node; node = dlq_nextNode(node)) {
        auto *must = reinterpret_cast<xpath_pcb_t *>(node);
        // An expression that already has tokens was parsed before and is not parsed again. A parse
        // failure ends the check with the parser's own status, which may be fatal and then stops
        // the whole deviation.
        if (!must->tokens) {
            tkc->curerr = &devi->tkerr;
            status_t pres = parse_expr(tkc, devmod, must, XP_SRC_YANG);
            if (pres != NO_ERR) {
                res = pres;
                return;
            }
        }
        const bool found = xpath_find_pcb(targQ, must->expr) != nullptr;
        if (!found && !adding()) {
            log_error("\nError: 'must %s' must exist in deviate target '%s'", to_char(must->expr), path());
            fail();
        } else if (found && adding()) {
            log_error("\nError: 'must %s' must not exist in deviate target '%s'", to_char(must->expr),
                      path());
            fail();
        }
    }
}

void DeviateCheck::check_uniques() {
    if (targ->kind != OBJ_KIND_LIST) {
        not_allowed("unique");
        return;
    }
    for (auto *un = dlq_firstRec<obj_unique_t>(&devi->uniqueQ); un; un = dlq_nextRec(un)) {
        // def.list may be read only after the kind test above. The lookup takes the whole unique
        // argument, not its single names.
        const bool found = obj_find_unique(&targ->def.list->uniqueQ, un->xpath) != nullptr;
        if (!found && !adding()) {
            log_error("\nError: 'unique %s' must exist in deviate target '%s'", to_char(un->xpath), path());
            fail();
        } else if (found && adding()) {
            log_error("\nError: 'unique %s' must not exist in deviate target '%s'", to_char(un->xpath),
                      path());
            fail();
        }
    }
}

// The checks run one after another without stopping at an ordinary error, so one pass reports as
// many mistakes as it can. Type, units and the queues show by their content that they were
// written; config, mandatory and the element limits need their saved position for that.
status_t DeviateCheck::run() {
    if (devi->typdef && present(devi->type_tkerr)) {
        check_type();
    }
    if (devi->units) {
        check_units();
    }
    if (!dlq_isEmpty(&devi->defvalQ)) {
        check_default();
    }
    if (present(devi->config_tkerr)) {
        check_config();
    }
    if (present(devi->mandatory_tkerr) &&
        !kind_in(targ, {OBJ_KIND_ANYXML, OBJ_KIND_LEAF, OBJ_KIND_CHOICE, OBJ_KIND_ANYDATA})) {
        not_allowed("mandatory");
    }
    const bool counted = kind_in(targ, {OBJ_KIND_LEAF_LIST, OBJ_KIND_LIST});
    if (present(devi->minelems_tkerr) && !counted) {
        not_allowed("min-elements");
    }
    if (present(devi->maxelems_tkerr) && !counted) {
        not_allowed("max-elements");
    }
    if (!dlq_isEmpty(&devi->mustQ)) {
        check_musts();
    }
    // must expressions may have ended in a fatal status; an ordinary error still lets the unique
    // statements be checked.
    if (!dlq_isEmpty(&devi->uniqueQ) && !yang_fatal_status(res)) {
        check_uniques();
    }
    return res;
}

status_t find_target(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *force_mod, qmx_module_t *devmod,
                     obj_deviation_t *dev) {
    obj_template_t *targobj = nullptr;
    // Every object counts as enabled while the target is searched: if-feature hides none.
    const boolean forced = obj_get_force_enabled();
    obj_set_force_enabled();
    status_t res = find_schema_node(pcb, tkc, devmod, force_mod, nullptr, &devmod->datadefQ, dev->target,
                                    &targobj, nullptr, &dev->tkerr);
    // The setting is not tied to this search, so it is cleared only if this call turned it on. A
    // caller that had already forced it keeps it, and a failed search restores it too.
    if (!forced) {
        obj_clear_force_enabled();
    }
    if (res == NO_ERR) {
        dev->targobj = targobj;
    }
    return res;
}

}  // namespace

boolean yang_obj_dev_is_key(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj_is_key(obj)) {
        return true;
    }
    const obj_template_t *list = obj->parent;
    // A key statement can name only leaves directly below the list, so other kinds and deeper
    // leaves are answered without reading it.
    if (obj->kind != OBJ_KIND_LEAF || !list || list->kind != OBJ_KIND_LIST) {
        return false;
    }
    const xmlChar *keystr = obj_get_keystr(list);
    const xmlChar *objname = obj_get_name(obj);
    if (!keystr || !objname) {
        return false;
    }
    const std::string_view name(to_char(objname));
    // Names separated by white space, each possibly prefixed.
    std::string_view keys(to_char(keystr));
    // For the key 'a:name  id' the first round cuts 'a:name', drops the prefix and compares
    // 'name'; the second skips two spaces and compares 'id'. The prefix itself is not compared.
    while (!keys.empty()) {
        const size_t start = keys.find_first_not_of(" \t\n\r");
        if (start == std::string_view::npos) {
            break;
        }
        keys.remove_prefix(start);
        // The last name has no white space after it and the search gives npos; the minimum turns
        // that into the remaining length, which keeps remove_prefix in range.
        const size_t end = std::min(keys.find_first_of(" \t\n\r"), keys.size());
        std::string_view key = keys.substr(0, end);
        const size_t colon = key.find(':');
        if (colon != std::string_view::npos) {
            key.remove_prefix(colon + 1);
        }
        if (key == name) {
            return true;
        }
        keys.remove_prefix(end);
    }
    return false;
}

status_t resolve_deviation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *force_mod, qmx_module_t *devmod,
                           obj_deviation_t *dev, boolean targonly) {
    QMX_RET_IF_MISSING(!tkc || !devmod || !dev || !dev->target, ERR_MISSING_PARAMETER);
    status_t res = find_target(pcb, tkc, force_mod, devmod, dev);
    // With targonly the function ends before the module name and the deviates are touched, so the
    // deviation can be resolved fully later.
    if (res != NO_ERR || targonly) {
        return res;
    }
    const xmlChar *modname = obj_get_mod_name(dev->targobj);
    if (!modname) {
        return ERR_OPERATION_FAILED;
    }
    // dev owns this copy. The old one is freed first so that resolving the same deviation again
    // does not leak it.
    qmx_mem_free(dev->targmodname);
    dev->targmodname = xml_strdup(modname);
    if (!dev->targmodname) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (auto *devi = dlq_firstRec<obj_deviate_t>(&dev->deviateQ); devi;) {
        // Read before the check, because a failing deviate is freed below and its link goes with
        // it.
        auto *next = dlq_nextRec(devi);
        if (devi->arg != OBJ_DARG_NOT_SUPPORTED) {
            DeviateCheck check{pcb, tkc, devmod, dev, devi, dev->targobj};
            status_t devres = check.run();
            // A fatal status leaves this deviate and the ones after it in the queue, unlike an
            // ordinary failure.
            if (yang_fatal_status(devres)) {
                return devres;
            }
            if (devres != NO_ERR) {
                // The good deviates stay usable: if the second of three fails, the first and third
                // remain queued and the error is still returned.
                res = devres;
                dlq_remove(&devi->qhdr);
                obj_free_deviate(devi);
            }
        }
        devi = next;
    }
    return res;
}
