/*
 * Walks the schema tree of a module and validates the expressions and conditions found on its
 * nodes. resolve_xpath packs its arguments into one context, and resolve_queue, resolve_object and
 * walk_on then call one another down the tree: types first, then when, then must, then the
 * children. A status goes through yang_obj_keep, which folds it into a running result; when that
 * call answers false the walk returns at once, otherwise it goes on and reports more. The leafref
 * loop check is a separate walk that follows the targets of leafrefs.
 */
#include "yang_obj_xpath.h"

#include "log.h"
#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_retrieval.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "xml_util.h"
#include "xpath1.h"
#include "yang_feature.h"
#include "yang_obj_res.h"
#include "yang_typ_ref.h"

namespace {

// The arguments of one resolve_xpath call, handed down unchanged through the recursion. The
// external flag is read in is_local alone.
struct xp_ctx_t {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    boolean external;
};

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(obj));
}

// An expression without text gives an empty string, so the result can go straight into a %s of a
// log line.
const char *expr_of(const xpath_pcb_t *pcb) {
    return pcb->expr ? to_char(pcb->expr) : "";
}

// The module a statement was written in: its prefixes are the ones the expression uses.
qmx_module_t *written_in(obj_template_t *obj, qmx_module_t *mod) {
    return obj->tkerr.mod ? obj->tkerr.mod : mod;
}

// An expression still held as text is parsed now; its reports point at the object that
// carries it.
status_t parse_if_needed(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *expr, obj_template_t *obj) {
    // An expression that has tokens or a failed status was parsed before. Its stored status is
    // returned, so a bad expression is not parsed, and reported, a second time by the next caller.
    if (expr->tokens || expr->parse_status != NO_ERR) {
        return expr->parse_status;
    }
    qmx_error_t *pos = yang_obj_err_pos(obj);
    if (tkc) {
        tkc->curerr = pos;
    }
    const status_t res = parse_expr(tkc, written_in(obj, mod), expr, XP_SRC_YANG);
    if (tkc && tkc->curerr == pos) {
        tkc->curerr = nullptr;  // nothing was reported: the next report has its own place
    }
    // Records where the text was written. report_mod reads this module later, so it has to be set
    // before the expression is validated.
    if (obj->tkerr.mod) {
        expr->error_pos = obj->tkerr;
    }
    return res;
}

// Schema expressions are checked from the library's generic root, which library start-up
// loads; a module loader used on its own has none, and its modules stay unchecked.
bool xpath_checkable(const qmx_module_t *mod) {
    if (qmx_get_gen_root()) {
        return true;
    }
    log_debug2("\nyang_obj: no root object, XPath of module '%s' not checked", to_char(mod->name));
    return false;
}

// Nodes in operations and notifications are exempt from the check on references to non-config
// nodes.
bool inside_rpc_or_notif(const obj_template_t *obj) {
    return obj_in_rpc(obj) || obj_in_action(obj) || obj_in_notif(obj) || obj_in_rpc_reply(obj);
}

// The validator keeps the first non-config node a config node's expression names.
void take_config_ref(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *expr, obj_template_t *obj) {
    obj_template_t *ref = expr->first_ref_obj;
    // The reference is taken out of the expression as it is read, so a later validation of the
    // same expression cannot report it again.
    expr->first_ref_obj = nullptr;
    if (ref && !inside_rpc_or_notif(obj)) {
        check_config_xpath_ref(tkc, mod, ref, obj, expr->expr);
    }
}

// What an expression's validation reports names the file the expression was written in: a
// submodule's own when its module resolves the submodule's definitions (its lines are the
// submodule's). The language version is the same either way.
qmx_module_t *report_mod(qmx_module_t *mod, const xpath_pcb_t *expr) {
    qmx_module_t *text = expr->error_pos.mod;
    // Example: module m includes submodule s. For an expression written in s and checked with m,
    // both have the same parent module, so s is named. For text from a different main module the
    // parents differ, and m is named.
    return text && text != mod && qmx_get_parent_mod(text) == qmx_get_parent_mod(mod) ? text : mod;
}

// Defined here, in another part of the same module, or (outside external checks) final.
bool is_local(const xp_ctx_t &xc, obj_template_t *obj) {
    qmx_module_t *objmod = obj_get_mod(obj);
    if (objmod == xc.mod || (objmod && qmx_get_parent_mod(objmod) == qmx_get_parent_mod(xc.mod))) {
        return true;
    }
    // An object without a known module also ends up here, and counts as local only if it is final
    // and the walk is not an external one.
    return !xc.external && obj_has_name(obj) && obj_is_final(obj);
}

bool matches(obj_template_t *obj, obj_template_t *matchobj) {
    if (!matchobj) {
        return true;
    }
    // Both the name and the module name have to agree, because two modules may add nodes of the
    // same name.
    return xml_strcmp(obj_get_name(obj), obj_get_name(matchobj)) == 0 &&
           xml_strcmp(obj_get_mod_name(obj), obj_get_mod_name(matchobj)) == 0;
}

// Parses and validates the must expressions of one object in order. A non-fatal error in one is
// kept and the next one is still checked, so a single run can report several.
status_t resolve_musts(const xp_ctx_t &xc, obj_template_t *obj) {
    const dlq_hdr_t *mustQ = obj_get_mustQ(obj);
    status_t last = NO_ERR;
    for (xpath_pcb_t *must = mustQ ? obj_first_pcb(mustQ) : nullptr; must; must = obj_next_pcb(must)) {
        log_debug3("\nresolve_mustQ: obj %s must '%s' in mod %s on line %u", name_of(obj), expr_of(must),
                   to_char(xc.mod->name), obj->tkerr.linenum);
        status_t res = parse_if_needed(xc.tkc, xc.mod, must, obj);
        if (!yang_obj_keep(&last, res)) {
            return res;
        }
        // The parse error is already in the running result, and there is nothing to validate
        // without tokens.
        if (res != NO_ERR) {
            continue;
        }
        // Cleared first, so that what take_config_ref finds afterwards comes from this validation
        // and not from an earlier one.
        must->first_ref_obj = nullptr;
        res = xpath1_validate_expr_ex(report_mod(xc.mod, must), obj, must, false, false, 0);
        if (!yang_obj_keep(&last, res)) {
            return res;
        }
        take_config_ref(xc.tkc, xc.mod, must, obj);
    }
    return last;
}

// 409 and 410 for conditions on a key leaf of a YANG 1.1 list.
status_t check_key_conditions(const xp_ctx_t &xc, obj_template_t *key) {
    // The two tests are independent. A key with both kinds of condition gets two reports, and the
    // status of the if-feature one is returned.
    status_t last = NO_ERR;
    if (obj_has_when_stmts(key)) {
        log_error("\nError: when-stmts on key leaf '%s'", name_of(key));
        last = ERR_WHEN_STMT_NOT_ALLOWED_ON_KEY_LEAF;
        yang_obj_report_at(xc.tkc, xc.mod, yang_obj_err_pos(key), last);
    }
    if (obj_has_iffeature(key)) {
        log_error("\nError: if-feature-stmts on key leaf '%s'", name_of(key));
        last = ERR_IF_FEATURE_STMT_NOT_ALLOWED_ON_KEY_LEAF;
        yang_obj_report_at(xc.tkc, xc.mod, yang_obj_err_pos(key), last);
    }
    return last;
}

// In YANG 1.0 (langver 1) a key may be conditional as long as its list has the same condition; for
// later versions a condition on the key itself is an error.
status_t check_list_conditions(const xp_ctx_t &xc, obj_template_t *list) {
    status_t last = NO_ERR;
    for (obj_key_t *key = obj_first_key(list); key; key = obj_next_key(key)) {
        const status_t res = xc.mod->langver == 1
                                 ? check_conditional_mismatch(xc.tkc, xc.mod, list, key->keyobj, true)
                                 : check_key_conditions(xc, key->keyobj);
        if (!yang_obj_keep(&last, res)) {
            return last;
        }
    }
    // Unique components get the comparison with the list in both language versions, with iskey
    // false.
    for (obj_unique_t *un = obj_first_unique(list); un; un = obj_next_unique(un)) {
        for (obj_unique_comp_t *comp = obj_first_unique_comp(un); comp; comp = obj_next_unique_comp(comp)) {
            if (!yang_obj_keep(&last, check_conditional_mismatch(xc.tkc, xc.mod, list, comp->unobj, false))) {
                return last;
            }
        }
    }
    return last;
}

// Declared ahead because walk_on and resolve_queue call each other.
status_t resolve_queue(const xp_ctx_t &xc, dlq_hdr_t *que, obj_template_t *matchobj);

// The final walk has already checked the when of a uses bound to its grouping; it is not
// checked (and reported) twice.
bool when_checked(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_USES && obj->def.uses && obj->def.uses->grp;
}

status_t resolve_leafrefs(const xp_ctx_t &xc, obj_template_t *obj) {
    const status_t res = yang_typ_resolve_object_leafref(xc.pcb, xc.tkc, xc.mod, obj);
    if (res != NO_ERR) {
        log_debug3("\nresolve_xpath: FAILED (%s)", status_text(res));
    }
    return res;
}

// Goes down to the children even if the object is not local, since nodes of this module may sit
// below a node of another one. The name filter is not passed on: it selects objects of the first
// queue, and whole subtrees below them are walked.
status_t walk_on(const xp_ctx_t &xc, obj_template_t *obj, bool local) {
    dlq_hdr_t *children = obj_get_datadefQ(obj);
    switch (obj->kind) {
        case OBJ_KIND_LIST: {
            status_t last = NO_ERR;
            if (local && !yang_obj_keep(&last, check_list_conditions(xc, obj))) {
                return last;
            }
            // The answer of yang_obj_keep is not needed here, because nothing follows that would
            // have to be stopped.
            yang_obj_keep(&last, children ? resolve_queue(xc, children, nullptr) : NO_ERR);
            return last;
        }
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_CASE:
        case OBJ_KIND_RPC:
        case OBJ_KIND_RPCIO:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
        case OBJ_KIND_USES:
            return children ? resolve_queue(xc, children, nullptr) : NO_ERR;
        // These kinds end the descent. The nodes of an augment are not reached through the augment
        // object in this walk.
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
        case OBJ_KIND_AUGMENT:
        case OBJ_KIND_REFINE:
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

status_t resolve_object(const xp_ctx_t &xc, obj_template_t *obj) {
    const bool local = is_local(xc, obj);
    status_t last = NO_ERR;
    // An object that is not local has its own type, when and must left alone; walk_on still visits
    // what lies below it.
    if (local) {
        if (obj_is_leafy(obj) && !yang_obj_keep(&last, resolve_leafrefs(xc, obj))) {
            return last;
        }
        xpath_pcb_t *when = obj_when(obj);
        if (when && !when_checked(obj) && !yang_obj_keep(&last, resolve_when(xc.tkc, xc.mod, when, obj))) {
            return last;
        }
        if (obj_has_name(obj) && !yang_obj_keep(&last, resolve_musts(xc, obj))) {
            return last;
        }
    }
    yang_obj_keep(&last, walk_on(xc, obj, local));
    return last;
}

// Checks the objects of one level and, through resolve_object, their subtrees. Deleted objects are
// passed over together with their children.
status_t resolve_queue(const xp_ctx_t &xc, dlq_hdr_t *que, obj_template_t *matchobj) {
    status_t last = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (obj_is_deleted_ex(obj) || !matches(obj, matchobj)) {
            continue;
        }
        if (!yang_obj_keep(&last, resolve_object(xc, obj))) {
            return last;
        }
    }
    return last;
}

// The target of a leafref, when it is itself a leafref (else none).
obj_template_t *next_leafref(obj_template_t *obj) {
    // Null is accepted so that calls can be nested: two steps from the end of a chain give null
    // and not a crash.
    if (!obj || !obj_is_leafy(obj) || obj_get_basetype(obj) != QMX_BT_LEAFREF) {
        return nullptr;
    }
    return obj_get_leafref_targobj(obj);
}

// Follows the chain of targets from the leafref; a chain entering a loop of other leafrefs
// ends where the loop closes (that loop is reported at its own members).
status_t check_one_leafref(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *leafref) {
    log_debug4("\ncheck_leafref_loop: mod %s, object %s, on line %u", to_char(mod->name), name_of(leafref),
               leafref->tkerr.linenum);
    obj_template_t *cur = next_leafref(leafref);
    // A leafref that targets itself has no second member to name, so it gets its own message.
    if (cur == leafref) {
        log_error("\nError: leafref path in %s %s loops with self", to_char(obj_get_typestr(leafref)),
                  name_of(leafref));
        yang_obj_report_at(tkc, mod, yang_obj_err_pos(leafref), ERR_LEAFREF_PATH_LOOP);
        return ERR_LEAFREF_PATH_LOOP;
    }
    // Two walkers at one and two steps a time meet inside any loop; the leafref itself is
    // met first when it is part of the loop.
    obj_template_t *prev = leafref;
    obj_template_t *fast = cur;
    // For a loop of n members starting at the leafref, cur is back at the leafref after n-1 steps
    // while the walkers first meet after n, so the report wins. With a to b to c to b, started at
    // a, cur and fast both stand on b after two steps and the walk ends without a report for a.
    while (cur) {
        if (cur == leafref) {
            log_error("\nError: leafref path in %s %s loops with %s %s", to_char(obj_get_typestr(leafref)),
                      name_of(leafref), to_char(obj_get_typestr(prev)), name_of(prev));
            yang_obj_report_at(tkc, mod, yang_obj_err_pos(leafref), ERR_LEAFREF_PATH_LOOP);
            return ERR_LEAFREF_PATH_LOOP;
        }
        // Remembers the member whose path closes the loop, for the message.
        prev = cur;
        cur = next_leafref(cur);
        fast = next_leafref(next_leafref(fast));
        if (fast && fast == cur && cur != leafref) {
            return NO_ERR;
        }
    }
    return NO_ERR;
}

}  // namespace

// Parses the when if it is still text, then validates it. Obsolete and deleted objects, and
// modules without a generic root, give NO_ERR with the expression untouched.
status_t resolve_when(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *when, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!mod || !when || !obj, ERR_MISSING_PARAMETER);
    if (obj_in_obsolete(obj) || obj_is_deleted_ex(obj) || !xpath_checkable(mod)) {
        return NO_ERR;
    }
    log_debug3("\nresolve_when: obj %s when '%s' in mod %s on line %u", name_of(obj), expr_of(when),
               to_char(mod->name), obj->tkerr.linenum);
    const status_t parsed = parse_if_needed(tkc, mod, when, obj);
    if (parsed != NO_ERR) {
        return parsed;
    }
    // The when of an augment is evaluated at the node it augments, so the context is the target.
    // The target must be bound before this call; without one the status is returned and nothing is
    // reported here.
    obj_template_t *context = obj;
    if (obj->kind == OBJ_KIND_AUGMENT) {
        context = obj->def.augment->targobj;
        if (!context) {
            return ERR_DEFINITION_NOT_FOUND;
        }
    }
    when->first_ref_obj = nullptr;
    const status_t res = xpath1_validate_when_expr(report_mod(mod, when), obj, context, when);
    // Runs whatever the validation returned, so a reference noted before an error is still
    // reported and the field is left empty.
    take_config_ref(tkc, mod, when, obj);
    return res;
}

void check_config_xpath_ref(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *refobj, obj_template_t *obj,
                            const xmlChar *expr) {
    QMX_VOID_IF_MISSING(!refobj || !obj);
    // Tested again here, although take_config_ref has done so, because this function can also be
    // called directly.
    if (inside_rpc_or_notif(obj) ||
        !qmx_warning_enabled(WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH)) {
        return;
    }
    const char *text = expr ? to_char(expr) : "";
    if (obj_get_xpath_oper_ok(obj)) {
        log_info("\nNonconfig object '%s' allowed in config obj '%s' XPath\n  expr: '%s'\n", name_of(refobj),
                 name_of(obj), text);
        return;
    }
    yang_report_warning(tkc, mod, yang_obj_err_pos(obj),
                        WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH,
                        "nonconfig object '%s' used in config obj '%s' XPath\n  expr: '%s'\n",
                        name_of(refobj), name_of(obj), text);
}

// Compares the when of one node with those of the list, of the uses that made the list and of the
// augment that added it. One equal text is enough.
status_t check_when_mismatch(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *node, obj_template_t *list,
                             boolean iskey) {
    QMX_RET_IF_MISSING(!node || !list, ERR_MISSING_PARAMETER);
    xpath_pcb_t *when = obj_when(node);
    if (!when || !when->expr) {
        return NO_ERR;
    }
    const xmlChar *text = when->expr;
    for (obj_template_t *holder : {list, obj_usesobj(list), obj_augobj(list)}) {
        const xpath_pcb_t *hwhen = holder ? obj_when(holder) : nullptr;
        // The texts are compared character by character: a='1' and a = '1' count as different
        // conditions.
        if (hwhen && hwhen->expr && xml_strcmp(hwhen->expr, text) == 0) {
            return NO_ERR;
        }
    }
    // A difference matters for keys alone. For a unique component it is accepted without a
    // message.
    if (!iskey) {
        return NO_ERR;
    }
    log_error("\nError: when-stmt for key object '%s' not applied to list %s", name_of(node), name_of(list));
    // Points at the when itself if its place is known, else at the node.
    qmx_error_t *pos = when->error_pos.mod ? &when->error_pos : yang_obj_err_pos(node);
    yang_obj_report_at(tkc, mod, pos, ERR_INVALID_CONDITIONAL_OBJECT);
    return ERR_INVALID_CONDITIONAL_OBJECT;
}

namespace {

// The if-features of one node on the way up, and those of the uses and augment that made it
// which it does not carry itself.
status_t check_node_iffs(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *list, obj_template_t *node,
                         boolean iskey) {
    status_t last = NO_ERR;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(node)); iff; iff = dlq_nextRec(iff)) {
        if (!yang_obj_keep(&last, yang_feature_check_list_iffs(tkc, mod, list, node, iff, iskey))) {
            return last;
        }
    }
    for (obj_template_t *maker : {obj_usesobj(node), obj_augobj(node)}) {
        if (!maker) {
            continue;
        }
        for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(maker)); iff; iff = dlq_nextRec(iff)) {
            // An if-feature the node carries itself went through the first loop. Skipping it here
            // avoids a second report for the same condition.
            if (node->substmt &&
                qmx_find_iffeature(&node->substmt->stmt.iffeatureQ, iff->prefix, iff->name, mod->prefix)) {
                continue;
            }
            if (!yang_obj_keep(&last, yang_feature_check_list_iffs(tkc, mod, list, node, iff, iskey))) {
                return last;
            }
        }
    }
    return last;
}

}  // namespace

// Climbs from comp to the list and compares the conditions met on the way; the list itself is not
// examined. For a key k in container c of list l, the nodes are k and then c.
status_t check_conditional_mismatch(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *list,
                                    obj_template_t *comp, boolean iskey) {
    QMX_RET_IF_MISSING(!mod || !list || !comp, ERR_MISSING_PARAMETER);
    // A component sits below a list, so a missing parent means the tree is broken.
    if (!comp->parent) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    status_t last = NO_ERR;
    for (obj_template_t *node = comp; node != list; node = node->parent) {
        // The climb passed the root without meeting the list: comp is not below it.
        if (!node) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        // A condition can stand on the node itself, on the uses that expanded it or on the augment
        // that added it, so the three are compared in turn.
        for (obj_template_t *holder : {node, obj_usesobj(node), obj_augobj(node)}) {
            if (holder && !yang_obj_keep(&last, check_when_mismatch(tkc, mod, holder, list, iskey))) {
                return last;
            }
        }
        if (!yang_obj_keep(&last, check_node_iffs(tkc, mod, list, node, iskey))) {
            return last;
        }
    }
    return last;
}

status_t resolve_xpath(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ,
                       obj_template_t *matchobj, boolean external) {
    QMX_RET_IF_MISSING(!mod || !datadefQ, ERR_MISSING_PARAMETER);
    if (!xpath_checkable(mod)) {
        return NO_ERR;
    }
    return resolve_queue({pcb, tkc, mod, external}, datadefQ, matchobj);
}

// Visits the named, enabled objects of the queue and recurses into those that are not leafy. A
// disabled object hides its whole subtree from the check.
status_t check_leafref_loop(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!tkc || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    status_t last = NO_ERR;
    bool loop = false;
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (!obj_has_name(obj) || !obj_is_enabled(obj)) {
            continue;
        }
        status_t res = NO_ERR;
        if (!obj_is_leafy(obj)) {
            dlq_hdr_t *children = obj_get_datadefQ(obj);
            res = children ? check_leafref_loop(tkc, mod, children) : NO_ERR;
            loop = loop || res == ERR_LEAFREF_PATH_LOOP;
        } else if (obj_get_basetype(obj) == QMX_BT_LEAFREF) {
            // The call stands before the || on purpose: the other way round, the first loop found
            // would keep later leafrefs from being checked and reported.
            loop = check_one_leafref(tkc, mod, obj) != NO_ERR || loop;
        }
        if (!yang_obj_keep(&last, res)) {
            return res;
        }
    }
    // A loop takes precedence over other kept errors, so the caller can recognise it by its
    // status.
    return loop ? ERR_LEAFREF_PATH_LOOP : last;
}
