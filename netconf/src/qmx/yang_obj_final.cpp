/*
 * Runs the last pass over a module's object tree: it passes config down, reports statements that
 * contradict each other, and binds the names in key and unique statements to their leaves.
 * final_queue sends each object to a handler for its kind, and the handlers of parents call it
 * again for the children. yang_obj_keep gathers the statuses: an ordinary error is remembered and
 * the walk goes on, a fatal one ends it. get_unique_comps does the work for lists and can be run
 * again, since it skips what is already resolved. Default values are checked by a separate walk
 * with its own entry point.
 */
#include "yang_obj_final.h"

#include "log.h"
#include "obj_access.h"
#include "obj_backptr.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "typ.h"
#include "typ_base.h"
#include "xml_util.h"
#include "xpath_path.h"
#include "yang_grp.h"
#include "yang_obj_res.h"
#include "yang_obj_xpath.h"
#include "yang_typ_res.h"

namespace {

// Passed unchanged to the handlers of one run. With ingrouping set, the checks that depend on the
// final place of a node are left out: top-level mandatory warnings, the when of a uses, misplaced
// operations, container defaults and mount points.
struct final_ctx_t {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    boolean ingrouping;
};

// Gives back the status it was handed, so that a caller can report an error and record or return
// it in one expression.
status_t report(const final_ctx_t &fc, obj_template_t *obj, status_t res) {
    yang_obj_report_at(fc.tkc, fc.mod, yang_obj_err_pos(obj), res);
    return res;
}

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(obj));
}

// Drops the answer about groupings; callers for which it matters ask obj_config_set_by_use as
// well.
boolean config_check(const obj_template_t *obj) {
    boolean ingrp = false;
    return obj_get_config_flag_check(obj, &ingrp);
}

// No parent and no grouping, or the root as parent.
bool is_top_level(const obj_template_t *obj) {
    // The top nodes of a grouping have no parent either, so the missing parent alone would not
    // prove that a node is at the top of the module.
    return (!obj->parent && !obj_grp(obj)) || (obj->parent && obj_is_root(obj->parent));
}

// A node whose top-level mandatory warning applies: outside groupings, concrete, mandatory
// without a when that could make it absent, and configuration.
bool top_mandatory_candidate(const final_ctx_t &fc, obj_template_t *obj) {
    return !fc.ingrouping && !obj_is_abstract(obj) && obj_is_mandatory_when(obj) &&
           obj_get_config_flag_deep(obj) && is_top_level(obj);
}

// Declared early because the walk is recursive: final_queue calls a kind handler, which reaches
// final_queue again through walk_children.
status_t final_queue(const final_ctx_t &fc, dlq_hdr_t *que, boolean settop);

status_t walk_children(const final_ctx_t &fc, obj_template_t *obj) {
    dlq_hdr_t *children = obj_get_datadefQ(obj);
    return children ? final_queue(fc, children, false) : NO_ERR;
}

// ---------------------------------------------------------------- by kind

status_t config_steps(const final_ctx_t &fc, obj_template_t *obj) {
    // The check compares the node's config with its parent's, so an inherited value has to be set
    // before it.
    set_config_from_parent(obj);
    return check_parent_config(fc.tkc, fc.mod, obj);
}

status_t final_leaf(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    if (!yang_obj_keep(&last, config_steps(fc, obj))) {
        return last;
    }
    // anyxml and anydata nodes come through here too; the kind test keeps def.leaf from being read
    // for them.
    const bool has_default = obj->kind == OBJ_KIND_LEAF && obj_leaf_defval(obj->def.leaf);
    // The two exclude each other: a default supplies the value that mandatory demands from the
    // user.
    if ((obj->flags & OBJ_FL_MANDATORY) && has_default) {
        log_error("\nError: default-stmt not allowed for mandatory leaf '%s'", name_of(obj));
        last = report(fc, obj, ERR_INVALID_VALUE);
    }
    if (top_mandatory_candidate(fc, obj)) {
        yang_obj_keep(&last, check_top_mandatory(fc.tkc, fc.mod, obj, "leaf"));
    }
    return last;
}

// Leaf-list defaults are compared as written; the first equal pair is enough to report.
status_t check_leaflist_defaults(const final_ctx_t &fc, obj_template_t *obj) {
    dlq_hdr_t *defQ = &obj->def.leaflist->defvalQ;
    // Each value is compared with those after it, so a pair is met once. The defaults '1', '2',
    // '1' are reported when the first meets the third; '1' and '01' differ as text and pass here.
    for (auto *a = dlq_firstRec<qmx_backptr_t>(defQ); a; a = dlq_nextRec(a)) {
        for (auto *b = dlq_nextRec(a); b; b = dlq_nextRec(b)) {
            const auto *text = static_cast<const xmlChar *>(a->node);
            if (xml_strcmp(text, static_cast<const xmlChar *>(b->node)) == 0) {
                log_error("\nError: leaf-list '%s': duplicate default value '%s'", name_of(obj),
                          to_char(text));
                return report(fc, obj, ERR_INVALID_VALUE);
            }
        }
    }
    return NO_ERR;
}

status_t final_leaflist(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    if (!yang_obj_keep(&last, config_steps(fc, obj))) {
        return last;
    }
    const obj_leaflist_t *ll = obj->def.leaflist;
    // Zero on either side means that there is nothing to compare: min 3 with max 2 is an error,
    // min 3 with max 0 passes.
    if (ll->minelems && ll->maxelems && ll->maxelems < ll->minelems) {
        log_error("\nError: leaf-list '%s' min-elements '%u' > max-elements '%u", name_of(obj), ll->minelems,
                  ll->maxelems);
        last = report(fc, obj, ERR_INVALID_VALUE);
    }
    const bool has_defaults = !dlq_isEmpty(&ll->defvalQ);
    // Defaults apply when the leaf-list has no entries, a state that min-elements above zero
    // forbids.
    if (ll->minelems > 0 && has_defaults) {
        log_error("\nError: leaf-list '%s': min-elements and default both set", name_of(obj));
        last = report(fc, obj, ERR_INVALID_VALUE);
    }
    // Values of a configuration leaf-list must be unique, while state data may repeat them, so
    // duplicates matter only here.
    if (has_defaults && obj_get_config_flag_deep(obj)) {
        yang_obj_keep(&last, check_leaflist_defaults(fc, obj));
    }
    return last;
}

// Local grouping checks, children and unused local definitions of a parsed object; a copy
// was checked where it was written, so only its children are walked.
status_t final_parent(const final_ctx_t &fc, obj_template_t *obj, dlq_hdr_t *typedefQ, dlq_hdr_t *groupingQ,
                      bool with_default_parm) {
    status_t last = NO_ERR;
    const bool own = !obj_is_cloned(obj);
    if (own && groupingQ && !yang_obj_keep(&last, yang_grp_final_check(fc.pcb, fc.tkc, fc.mod, groupingQ))) {
        return last;
    }
    // A copy ends here with the status of its children. Its default-parm and its local definitions
    // belong to the original.
    if (!yang_obj_keep(&last, walk_children(fc, obj)) || !own) {
        return last;
    }
    if (with_default_parm && !yang_obj_keep(&last, resolve_default_parm(fc.tkc, fc.mod, obj))) {
        return last;
    }
    if (typedefQ || groupingQ) {
        yang_check_obj_used(fc.tkc, fc.mod, typedefQ, groupingQ);
    }
    return last;
}

status_t final_container(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    if (!yang_obj_keep(&last, check_container_final(fc.tkc, fc.mod, obj, fc.ingrouping))) {
        return last;
    }
    obj_container_t *con = obj->def.container;
    // The default flags are worked out after the children, because a container reads the flag that
    // its child containers were given in their own turn. In a grouping this is left out.
    if (yang_obj_keep(&last, final_parent(fc, obj, con->typedefQ, con->groupingQ, true)) && !fc.ingrouping) {
        yang_obj_final_np_defaults(obj);
    }
    return last;
}

status_t final_list(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    obj_list_t *list = obj->def.list;
    // Children go first: the key checks compare the config of a key leaf with that of the list,
    // and a leaf without a config statement gets its flag in its own turn.
    if (!yang_obj_keep(&last, final_parent(fc, obj, list->typedefQ, list->groupingQ, false))) {
        return last;
    }
    yang_obj_keep(&last, get_unique_comps(fc.pcb, fc.tkc, fc.mod, list, obj, fc.ingrouping));
    return last;
}

// The default case may hold no mandatory node: it is the one that exists without input.
status_t check_choice_default(const final_ctx_t &fc, obj_template_t *obj) {
    obj_choice_t *choic = obj->def.choic;
    obj_case_t *cas = obj_find_case(choic, obj_get_mod_name(obj), choic->defval);
    if (!cas) {
        log_error("\nError: Choice default '%s' not a valid case name", to_char(choic->defval));
        return report(fc, obj, ERR_INVALID_VALUE);
    }
    status_t last = NO_ERR;
    // A case without a queue has no children and passes. Each mandatory child is reported at its
    // own position, and the last report gives the result.
    for (auto *child = cas->datadefQ ? dlq_firstRec<obj_template_t>(cas->datadefQ) : nullptr; child;
         child = dlq_nextRec(child)) {
        if (obj_is_mandatory(child)) {
            last = report(fc, child, ERR_DEFAULT_CASE_CONTAINS_MANDATORY_OBJECT_S);
        }
    }
    return last;
}

status_t final_choice(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    if (!yang_obj_keep(&last, config_steps(fc, obj))) {
        return last;
    }
    const xmlChar *defval = obj->def.choic->defval;
    // A choice with a default is satisfied without input, so mandatory could not have its effect
    // beside it.
    if ((obj->flags & OBJ_FL_MANDATORY) && defval) {
        log_error("\nError: both mandatory and default statements present'%s'", name_of(obj));
        last = report(fc, obj, ERR_INVALID_VALUE);
    }
    if (defval) {
        yang_obj_keep(&last, check_choice_default(fc, obj));
    }
    if (top_mandatory_candidate(fc, obj) &&
        !yang_obj_keep(&last, check_top_mandatory(fc.tkc, fc.mod, obj, "choice"))) {
        return last;
    }
    yang_obj_keep(&last, walk_children(fc, obj));
    return last;
}

status_t final_uses(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    // A copied uses is not walked, but its when is still resolved below.
    if (!obj_is_cloned(obj) && !yang_obj_keep(&last, walk_children(fc, obj))) {
        return last;
    }
    xpath_pcb_t *when = obj_when(obj);
    // The expression needs a settled place in the tree and a known grouping; inside a grouping the
    // context depends on where that grouping is used.
    if (!fc.ingrouping && when && obj->def.uses->grp) {
        yang_obj_keep(&last, resolve_when(fc.tkc, fc.mod, when, obj));
    }
    return last;
}

bool is_operation(const obj_template_t *obj) {
    // Input and output count too, because they are objects of their own between the operation and
    // its parameters.
    return obj->kind == OBJ_KIND_RPC || obj->kind == OBJ_KIND_ACTION || obj->kind == OBJ_KIND_NOTIF ||
           obj->kind == OBJ_KIND_RPCIO;
}

// The rpc, action, input, output or notification an object stands in, if any. What an augment
// of a node of the same file holds is met again as its copy in the target, so the walk stops
// at such an augment; for a node that another module or submodule defines it goes on at the
// target.
obj_template_t *enclosing_operation(obj_template_t *obj) {
    for (obj_template_t *up = obj->parent; up;) {
        if (is_operation(up)) {
            return up;
        }
        if (up->kind == OBJ_KIND_AUGMENT) {
            obj_template_t *target = up->def.augment->targobj;
            // If another module augments the input of an rpc with a container holding an action,
            // the walk goes from container to augment, jumps to the input and returns it. With the
            // augment in the same module, or without a target, it ends with null.
            up = target && obj_get_mod(target) != obj_get_mod(up) ? target : nullptr;
        } else {
            up = up->parent;
        }
    }
    return nullptr;
}

// An action or notification is an operation of a data node: it cannot be part of another
// operation's input, output or notification, however uses and augments put it there.
status_t check_operation_place(const final_ctx_t &fc, obj_template_t *obj) {
    // Inside a grouping the final place is not known yet, so nothing is reported there.
    obj_template_t *outer = fc.ingrouping ? nullptr : enclosing_operation(obj);
    if (!outer) {
        return NO_ERR;
    }
    const char *kind = to_char(obj_get_typestr(obj));
    // Input and output exist in many operations, so the message also names the rpc or action they
    // belong to.
    if (outer->kind == OBJ_KIND_RPCIO && outer->parent) {
        log_error("\nError: %s '%s' not allowed inside the %s of %s '%s'", kind, name_of(obj), name_of(outer),
                  to_char(obj_get_typestr(outer->parent)), name_of(outer->parent));
    } else {
        log_error("\nError: %s '%s' not allowed inside %s '%s'", kind, name_of(obj),
                  to_char(obj_get_typestr(outer)), name_of(outer));
    }
    return report(fc, obj, ERR_WRONG_NODE_TYPE);
}

status_t final_rpc_like(const final_ctx_t &fc, obj_template_t *obj) {
    status_t last = NO_ERR;
    switch (obj->kind) {
        case OBJ_KIND_RPC:
            return final_parent(fc, obj, obj->def.rpc->typedefQ, obj->def.rpc->groupingQ, false);
        case OBJ_KIND_ACTION:
            // A misplaced action is still walked, so errors in its own content are reported in the
            // same run. Notifications below are handled alike.
            last = check_operation_place(fc, obj);
            yang_obj_keep(&last,
                          final_parent(fc, obj, obj->def.rpc->typedefQ, obj->def.rpc->groupingQ, false));
            return last;
        case OBJ_KIND_NOTIF:
            last = check_operation_place(fc, obj);
            yang_obj_keep(&last,
                          final_parent(fc, obj, obj->def.notif->typedefQ, obj->def.notif->groupingQ, false));
            return last;
        default:
            // Input and output are the kinds in this switch that may name a default-parm, since
            // they hold the parameters directly.
            return final_parent(fc, obj, obj->def.rpcio->typedefQ, obj->def.rpcio->groupingQ, true);
    }
}

status_t final_object(const final_ctx_t &fc, obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            return final_leaf(fc, obj);
        case OBJ_KIND_CONTAINER:
            return final_container(fc, obj);
        case OBJ_KIND_LEAF_LIST:
            return final_leaflist(fc, obj);
        case OBJ_KIND_LIST:
            return final_list(fc, obj);
        case OBJ_KIND_CHOICE:
            return final_choice(fc, obj);
        case OBJ_KIND_CASE: {
            status_t last = NO_ERR;
            // A case cannot have a config statement in YANG, so nothing is inherited here and only
            // the comparison with the parent is made.
            if (yang_obj_keep(&last, check_parent_config(fc.tkc, fc.mod, obj))) {
                yang_obj_keep(&last, walk_children(fc, obj));
            }
            return last;
        }
        case OBJ_KIND_USES:
            return final_uses(fc, obj);
        case OBJ_KIND_REFINE:
            return NO_ERR;
        case OBJ_KIND_AUGMENT:
            // A copied augment is skipped as a whole.
            return obj_is_cloned(obj) ? NO_ERR : walk_children(fc, obj);
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_RPCIO:
            return final_rpc_like(fc, obj);
        default:
            // Reaching this means a kind that does not belong in a queue of definitions, which is
            // a program error and not a mistake in the module.
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// settop reaches just the queue given by the entry point, as walk_children passes false for the
// levels below. The flag is set before the test for deleted objects, so those carry it too,
// although nothing else is done with them.
status_t final_queue(const final_ctx_t &fc, dlq_hdr_t *que, boolean settop) {
    status_t last = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (settop) {
            obj->flags |= OBJ_FL_TOP;
        }
        if (obj_is_deleted_ex(obj)) {
            continue;
        }
        if (!yang_obj_keep(&last, final_object(fc, obj))) {
            return last;
        }
    }
    return last;
}

// ---------------------------------------------------------------- keys

struct key_ctx_t {
    const final_ctx_t &fc;
    obj_list_t *list;
    obj_template_t *listobj;
    qmx_error_t *pos;
};

status_t key_error(const key_ctx_t &kc, status_t res) {
    yang_obj_report_at(kc.fc.tkc, kc.fc.mod, kc.pos, res);
    return res;
}

// A node named by a key or unique statement, searched below the list (a list without
// children names nothing). The nodes of a submodule carry the name of the module it belongs
// to, so names are looked up in that module.
status_t find_below_list(const key_ctx_t &kc, const xmlChar *path, obj_template_t **found, qmx_error_t *pos) {
    if (!kc.list->datadefQ) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // For a module that belongs to no other the search uses the module itself.
    qmx_module_t *owner = qmx_get_parent_mod(kc.fc.mod);
    return xpath_find_schema_target_err(kc.fc.tkc, owner ? owner : kc.fc.mod, kc.listobj, kc.list->datadefQ,
                                        path, found, nullptr, pos);
}

// Type, mandatory and config of one key leaf; 0 or the last error.
status_t check_key_leaf(const key_ctx_t &kc, obj_template_t *leaf) {
    const char *lname = name_of(leaf);
    const uint32_t line = leaf->tkerr.linenum;
    const char *listname = name_of(kc.listobj);
    status_t last = NO_ERR;
    const qmx_btype_t btyp = obj_get_basetype(leaf);
    // The language version goes into the test because the types allowed in a key depend on it.
    if (!typ_ok_for_inline_index(kc.fc.mod->langver, btyp)) {
        log_error("\nError: leaf node '%s' on line %u not valid type in key, for list '%s' (%s)", lname, line,
                  listname, tk_get_btype_sym(btyp));
        last = key_error(kc, ERR_TYPE_NOT_ALLOWED_IN_INDEX);
    }
    // MANDSET shows that the statement was written, so a leaf that is merely silent about
    // mandatory draws no warning. The value is ignored because a list entry cannot exist without
    // its keys in configuration.
    if ((leaf->flags & OBJ_FL_MANDSET) && !(leaf->flags & OBJ_FL_MANDATORY)) {
        yang_report_warning(kc.fc.tkc, kc.fc.mod, kc.pos, WARN_STATEMENT_IGNORED,
                            "'mandatory false;' ignored in leaf '%s' on line %u for list '%s'", lname, line,
                            listname);
    }
    // a list in a grouping takes its config where the grouping is used: its copy is checked
    if (config_check(leaf) != config_check(kc.listobj) && !obj_config_set_by_use(kc.listobj)) {
        log_error("\nError: 'config-stmt for key leaf '%s' on line %u must match list '%s'", lname, line,
                  listname);
        last = key_error(kc, ERR_WRONG_INDEX_TYPE);
    }
    return last;
}

// One name of the key statement, the keynum-th. The name is read, and a wrong one reported,
// where the key was written: a copy's list keeps the position of its grouping's text, whose
// prefixes may be a submodule's.
status_t resolve_key_name(const key_ctx_t &kc, const xmlChar *name, uint16_t keynum) {
    obj_template_t *leaf = nullptr;
    const status_t found = find_below_list(kc, name, &leaf, &kc.listobj->tkerr);
    const char *listname = name_of(kc.listobj);
    if (found != NO_ERR || !leaf) {
        log_error("\nError: invalid identifier in key for list '%s' (%s)", listname, to_char(name));
        return found != NO_ERR ? found : ERR_DEFINITION_NOT_FOUND;
    }
    if (leaf->kind != OBJ_KIND_LEAF) {
        log_error("\nError: node '%s' on line %u not a leaf in key for list '%s' (%s)", to_char(name),
                  leaf->tkerr.linenum, listname, to_char(obj_get_typestr(leaf)));
        return key_error(kc, ERR_TYPE_NOT_ALLOWED_IN_INDEX);
    }
    // The search accepts paths, so a name can lead deeper: 'addr/ip' finds the leaf ip, but its
    // parent is addr and not the list.
    if (leaf->parent != kc.listobj) {
        log_error("\nError: leaf node '%s' on line %u not child of list '%s'", to_char(name),
                  leaf->tkerr.linenum, listname);
        return key_error(kc, ERR_WRONG_INDEX_TYPE);
    }
    obj_set_key_leaf(leaf, keynum);
    status_t last = check_key_leaf(kc, leaf);
    // Looked up before the new record is queued, otherwise each key would find itself. A repeated
    // name adds no second record.
    if (obj_find_key2(&kc.list->keyQ, leaf)) {
        log_error("\nError: duplicate key node '%s' on line %u for list '%s'", to_char(name),
                  leaf->tkerr.linenum, listname);
        return key_error(kc, ERR_DUPLICATE_ENTRY);
    }
    obj_key_t *key = obj_new_key();
    if (!key) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A leaf with a wrong type or config is queued all the same and its error is returned through
    // last. The queue thus keeps the order of the key statement.
    key->keyobj = leaf;
    dlq_enque(&key->qhdr, &kc.list->keyQ);
    return last;
}

// Calls fn(name) for each white-space separated name of text until fn gives a fatal status;
// the result is that status or the last error.
template <typename Fn>
status_t for_each_name(const xmlChar *text, Fn fn) {
    status_t last = NO_ERR;
    const xmlChar *p = text;
    // For ' a  b ' the rounds give 'a', then 'b'; the third finds only the trailing space and
    // leaves with p equal to start.
    while (*p) {
        while (*p && xml_isspace(*p)) {
            p++;
        }
        const xmlChar *start = p;
        while (*p && !xml_isspace(*p)) {
            p++;
        }
        if (p == start) {
            break;
        }
        xmlChar *name = xml_strndup(start, static_cast<uint32_t>(p - start));
        if (!name) {
            return ERR_INT_MALLOC_FAILED;
        }
        const status_t res = fn(name);
        // The name lives only during the call, so fn must copy what it wants to keep, as
        // add_unique_comp does with its path.
        qmx_mem_free(name);
        if (!yang_obj_keep(&last, res)) {
            return res;
        }
    }
    return last;
}

status_t resolve_keys(const key_ctx_t &kc) {
    const xmlChar *keystr = kc.list->keystr;
    // Tested up front, because for_each_name finds no name in a blank text and would return
    // success.
    if (xml_isspace_str(keystr)) {
        log_error("\nError: no identifiers entered in key '%s'", to_char(keystr));
        return key_error(kc, ERR_INVALID_VALUE);
    }
    uint16_t keynum = 0;
    // Key numbers start at 1 and follow the statement: 'a b' gives a the number 1 and b the number
    // 2.
    return for_each_name(keystr, [&](const xmlChar *name) { return resolve_key_name(kc, name, ++keynum); });
}

// ---------------------------------------------------------------- unique statements

struct unique_ctx_t {
    const key_ctx_t &kc;
    obj_unique_t *un;
    qmx_error_t *pos;
    bool failed;  // an error in this statement: later components are not kept
    bool ended;   // a component was not found: the rest of the statement is not read
};

status_t unique_error(unique_ctx_t &uc, status_t res) {
    yang_obj_report_at(uc.kc.fc.tkc, uc.kc.fc.mod, uc.pos, res);
    // Marking the statement as failed makes add_unique_comp refuse later components, while their
    // names are still checked.
    uc.failed = true;
    return res;
}

// No other list may stand between a component and its list.
status_t check_unique_path(unique_ctx_t &uc, obj_template_t *leaf) {
    // Climbs from the leaf to the list, so for 'addr/ip' only addr is inspected. Running out of
    // parents before the list is met means that the leaf is not below it.
    for (obj_template_t *cur = leaf->parent; cur != uc.kc.listobj; cur = cur->parent) {
        if (!cur || obj_is_root(cur)) {
            uc.failed = true;
            return ERR_OPERATION_FAILED;
        }
        if (cur->kind == OBJ_KIND_LIST) {
            log_error("\nError: nested list '%s' cannot be in unique-stmt for list '%s'", name_of(cur),
                      name_of(uc.kc.listobj));
            return unique_error(uc, ERR_INVALID_UNIQUE_STMT_NODE);
        }
    }
    return NO_ERR;
}

bool in_unique(obj_unique_t *un, const obj_template_t *leaf) {
    for (auto *comp = obj_first_unique_comp(un); comp; comp = obj_next_unique_comp(comp)) {
        // Compared by object and not by text, so two spellings of one path count as the same leaf.
        if (comp->unobj == leaf) {
            return true;
        }
    }
    return false;
}

status_t add_unique_comp(unique_ctx_t &uc, obj_template_t *leaf, const xmlChar *path, bool duplicate) {
    // Success is right here: the error that set the mark has already been returned and recorded.
    if (uc.failed) {
        return NO_ERR;
    }
    obj_unique_comp_t *comp = obj_new_unique_comp();
    // The copy is null also when the component could not be allocated, so one test below covers
    // both failures.
    xmlChar *copy = comp ? xml_strdup(path) : nullptr;
    if (!copy) {
        obj_free_unique_comp(comp);
        return ERR_INT_MALLOC_FAILED;
    }
    comp->unobj = leaf;
    comp->xpath = copy;
    comp->isduplicate = duplicate;
    dlq_enque(&comp->qhdr, &uc.un->compQ);
    return NO_ERR;
}

status_t resolve_unique_path(unique_ctx_t &uc, const xmlChar *path, bool first) {
    const key_ctx_t &kc = uc.kc;
    obj_template_t *leaf = nullptr;
    status_t res = find_below_list(kc, path, &leaf, uc.pos);
    if (res != NO_ERR || !leaf) {
        uc.failed = true;
        // Later names of this statement are skipped after a failed search, whereas the errors
        // below stop only the adding of components.
        uc.ended = true;
        return res != NO_ERR ? res : ERR_DEFINITION_NOT_FOUND;
    }
    const char *listname = name_of(kc.listobj);
    if (leaf->kind != OBJ_KIND_LEAF) {
        log_error("\nError: %s '%s' must be a leaf in list '%s' unique-stmt", to_char(obj_get_typestr(leaf)),
                  name_of(leaf), listname);
        return unique_error(uc, ERR_INVALID_UNIQUE_STMT_NODE);
    }
    if ((res = check_unique_path(uc, leaf)) != NO_ERR) {
        return res;
    }
    if ((res = obj_add_unique_backptr(leaf, kc.listobj)) != NO_ERR) {
        return res;
    }
    status_t last = NO_ERR;
    if (first) {
        uc.un->isconfig = obj_get_config_flag_deep(kc.listobj);
    } else if (config_check(kc.listobj) && !uc.un->isconfig) {
        log_error("\nError: leaf '%s' on line %u; unique-stmt config mismatch in list '%s'", name_of(leaf),
                  leaf->tkerr.linenum, listname);
        last = unique_error(uc, ERR_INVALID_UNIQUE_STMT_NODE);
    }
    leaf->flags |= OBJ_FL_UNIQUE;
    // Naming a leaf twice adds nothing to the constraint: kept, marked, and only warned about.
    const bool duplicate = in_unique(uc.un, leaf);
    if (duplicate) {
        yang_report_warning(kc.fc.tkc, kc.fc.mod, uc.pos, WARN_DUPLICATE_UNIQUE_STMT_ARGUMENT,
                            "duplicate unique node '%s' on line %u for list '%s'", name_of(leaf),
                            leaf->tkerr.linenum, listname);
    }
    res = add_unique_comp(uc, leaf, path, duplicate);
    // A failure to add comes first, since running out of memory must reach the caller; otherwise a
    // config mismatch found above is returned.
    return res != NO_ERR ? res : last;
}

status_t resolve_unique(const key_ctx_t &kc, obj_unique_t *un) {
    // Errors point at the unique statement when its position was saved, and at the list otherwise.
    unique_ctx_t uc{kc, un, un->tkerr.mod ? &un->tkerr : kc.pos, false, false};
    if (xml_isspace_str(un->xpath)) {
        log_error("\nError: no identifiers entered in unique statement '%s'", to_char(un->xpath));
        return unique_error(uc, ERR_INVALID_VALUE);
    }
    bool first = true;
    return for_each_name(un->xpath, [&](const xmlChar *path) -> status_t {
        // for_each_name goes on calling for the remaining names. Answering with success leaves the
        // recorded error in place: in 'a bad b' the first is added, the second fails and b is not
        // looked up.
        if (uc.ended) {
            return NO_ERR;
        }
        const status_t res = resolve_unique_path(uc, path, first);
        first = false;
        return res;
    });
}

status_t resolve_uniques(const key_ctx_t &kc) {
    status_t last = NO_ERR;
    for (auto *un = obj_first_unique(kc.listobj); un; un = obj_next_unique(un)) {
        // Components in the queue show that an earlier run resolved this statement; doing it again
        // would add them twice.
        if (!dlq_isEmpty(&un->compQ)) {
            continue;
        }
        if (!yang_obj_keep(&last, resolve_unique(kc, un))) {
            return last;
        }
    }
    return last;
}

}  // namespace

// ================================================================ entry points

void set_config_from_parent(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    // A written config statement wins over the parent, even where the two conflict;
    // check_parent_config reports that case.
    if (obj->flags & OBJ_FL_CONFSET) {
        return;
    }
    const bool config =
        (obj->parent && !obj_is_root(obj->parent)) ? obj_get_config_flag_deep(obj->parent) : true;
    // The flag is cleared as well as set, so a repeated call follows a parent whose config has
    // changed. At the top level the YANG default of true applies.
    if (config) {
        obj->flags |= OBJ_FL_CONFIG;
    } else {
        obj->flags &= ~OBJ_FL_CONFIG;
    }
}

// A child may turn configuration off but not on again: true below false is the one combination
// reported. Parents that are not data nodes, such as an rpc input, are not compared.
status_t check_parent_config(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    obj_template_t *parent = obj->parent;
    const auto data_kind = [](const obj_template_t *o) {
        // This relies on the order of the enum: the data kinds must stay together between ANYXML
        // and CASE. A kind inserted in that range would be treated as data here.
        return o->kind >= OBJ_KIND_ANYXML && o->kind <= OBJ_KIND_CASE;
    };
    if (!parent || obj_is_root(parent) || !data_kind(obj) || !data_kind(parent)) {
        return NO_ERR;
    }
    // A parent in a grouping takes its config where the grouping is used: the copy made there
    // is checked.
    if (!config_check(obj) || config_check(parent) || obj_config_set_by_use(parent)) {
        return NO_ERR;
    }
    status_t res = ERR_INVALID_VALUE;
    // Parameters of an rpc, action or notification are message content: config means
    // nothing for them, so it is only noted.
    if (obj_is_data_db(obj)) {
        log_error("\nError: Node '%s' is marked as configuration, but parent node '%s' is not", name_of(obj),
                  name_of(parent));
    } else {
        log_info("\nInfo: Non-data node '%s' is marked as configuration : statement ignored", name_of(obj));
        // Downgraded to a warning status, so the caller does not see an error for a statement that
        // has no effect.
        res = WARN_STATEMENT_IGNORED;
    }
    yang_obj_report_at(tkc, mod, yang_obj_err_pos(obj), res);
    return res;
}

status_t check_top_mandatory(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, const char *kindtext) {
    QMX_RET_IF_MISSING(!obj || !kindtext, ERR_MISSING_PARAMETER);
    // Top-level mandatory nodes are allowed by this library: only the warning applies.
    yang_report_warning(tkc, mod, yang_obj_err_pos(obj), WARN_TOP_LEVEL_OBJECT_IS_MANDATORY,
                        "top-level %s%s '%s' is mandatory", obj_has_when_stmts(obj) ? "conditional " : "",
                        kindtext, name_of(obj));
    return NO_ERR;
}

status_t resolve_default_parm(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    // Points into the definition of the container or of the input or output, so that one lookup
    // below can fill either. Other kinds have no such field and return success.
    obj_template_t **slot = nullptr;
    if (obj->kind == OBJ_KIND_CONTAINER) {
        slot = &obj->def.container->defaultparm;
    } else if (obj->kind == OBJ_KIND_RPCIO) {
        slot = &obj->def.rpcio->defaultparm;
    } else {
        return NO_ERR;
    }
    qmx_appinfo_t *usage =
        obj->substmt ? qmx_find_appinfo(&obj->substmt->stmt.appinfoQ, to_xml("qmx"), to_xml("default-parm"))
                     : nullptr;
    if (!usage) {
        return NO_ERR;
    }
    obj_template_t *child = usage->value ? obj_find_child(obj, obj_get_mod_name(obj), usage->value) : nullptr;
    if (child) {
        *slot = child;
        return NO_ERR;
    }
    // A name that matches no child gives an unknown object, an extension without an argument a
    // missing parameter. The report points at the extension itself.
    const status_t res = usage->value ? ERR_UNKNOWN_OBJECT : ERR_MISSING_PARAMETER;
    log_error("\nError: invalid 'default-parm' extension");
    yang_obj_report_at(tkc, mod, &usage->tkerr, res);
    return res;
}

status_t check_container_final(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean ingrouping) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    set_config_from_parent(obj);
    status_t res = check_parent_config(tkc, mod, obj);
    if (yang_fatal_status(res)) {
        return res;
    }
    if (ingrouping) {
        if (obj_is_cli(obj)) {
            obj_sort_children(obj);
        }
        // Returns the result of the config check, which may still be an ordinary error. Warnings
        // and mount points are left out for a grouping.
        return res;
    }
    const bool concrete_np = obj_is_np_container(obj) && !obj_is_abstract(obj);
    // A container without presence has no mandatory statement; it counts as mandatory through a
    // node below it that must exist.
    if (concrete_np && is_top_level(obj) && obj_is_mandatory_when_ex(obj, true)) {
        yang_obj_keep(&res, check_top_mandatory(tkc, mod, obj, "NP container"));
    }
    if (obj_is_cli(obj)) {
        obj_sort_children(obj);
    }
    const status_t mount = obj_setup_mountpoint(obj);
    // A mount error replaces an earlier ordinary one; success keeps it.
    return mount != NO_ERR ? mount : res;
}

void yang_obj_final_np_defaults(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    if (!obj_is_np_container(obj)) {
        return;
    }
    bool below = false;
    // Stops at the first configuration child that has a default or a container with defaults below
    // it. With container a holding container b holding a leaf with default 5, b is marked by its
    // leaf and a by the flag of b, which is why children must be done first.
    for (obj_template_t *child = obj_first_child(obj); child && !below; child = obj_next_child(child)) {
        if (obj_get_config_flag_deep(child)) {
            below = obj_is_np_container(child) ? (child->flags_two & OBJ_FL2_NP_DEFAULTS_BELOW) != 0
                                               : obj_get_default(child) != nullptr;
        }
    }
    if (!below) {
        // Cleared explicitly, so that a second run after a change does not keep an old answer.
        obj->flags_two &= ~OBJ_FL2_NP_DEFAULTS_BELOW;
        return;
    }
    obj->flags_two |= OBJ_FL2_NP_DEFAULTS_BELOW;
    // The first flag only says that defaults exist below; the second also requires that the
    // container itself is concrete and configuration.
    if (!obj_is_abstract(obj) && obj_get_config_flag_deep(obj)) {
        obj->flags_two |= OBJ_FL2_NP_DEFAULTS;
    }
}

status_t get_unique_comps(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_list_t *list,
                          obj_template_t *listobj, boolean ingrouping) {
    QMX_RET_IF_MISSING(!tkc || !mod || !list || !listobj, ERR_MISSING_PARAMETER);
    const final_ctx_t fc{pcb, tkc, mod, ingrouping};
    set_config_from_parent(listobj);
    status_t last = NO_ERR;
    if (!yang_obj_keep(&last, check_parent_config(tkc, mod, listobj))) {
        return last;
    }
    // As for leaf-lists, a zero limit is not compared.
    if (list->minelems && list->maxelems && list->maxelems < list->minelems) {
        log_error("\nError: list '%s' min-elements > max-elements", name_of(listobj));
        last = report(fc, listobj, ERR_INVALID_VALUE);
    }
    const key_ctx_t kc{fc, list, listobj, yang_obj_err_pos(listobj)};
    // A filled key queue means that the keys were bound by an earlier call. Without this test a
    // second call would report each key as a duplicate of itself.
    if (dlq_isEmpty(&list->keyQ) && list->keystr && !yang_obj_keep(&last, resolve_keys(kc))) {
        return last;
    }
    if (!yang_obj_keep(&last, resolve_uniques(kc))) {
        return last;
    }
    if (!ingrouping) {
        const status_t mount = obj_setup_mountpoint(listobj);
        // Success in setting up the mount point must not hide an error found in the keys or unique
        // statements.
        last = mount != NO_ERR ? mount : last;
    }
    return last;
}

status_t yang_obj_resolve_final(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ,
                                boolean ingrouping, boolean settop) {
    QMX_RET_IF_MISSING(!tkc || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    return final_queue({pcb, tkc, mod, ingrouping}, datadefQ, settop);
}

status_t resolve_top_final(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!tkc || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    status_t last = NO_ERR;
    // Repeats just the list step on the whole tree, here with a list before its children. Keys and
    // unique statements that are already bound are skipped, so lists finished by the main walk are
    // not bound twice.
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        log_debug4("\nresolve_top_final: mod %s, object %s, on line %u", to_char(mod->name), name_of(obj),
                   obj->tkerr.linenum);
        if (obj->kind == OBJ_KIND_LIST &&
            !yang_obj_keep(&last, get_unique_comps(nullptr, tkc, mod, obj->def.list, obj, false))) {
            return last;
        }
        dlq_hdr_t *children = obj_get_datadefQ(obj);
        if (children && !yang_obj_keep(&last, resolve_top_final(tkc, mod, children))) {
            return last;
        }
    }
    return last;
}

status_t yang_obj_final_hook(yang_pcb_t *, tk_chain_t *, qmx_module_t *, dlq_hdr_t *) {
    // Succeeds without touching its arguments, so calling it has no effect on the module.
    return NO_ERR;
}

namespace {

status_t check_default_values(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                              boolean firstlevel) {
    status_t last = NO_ERR;
    // Done once, for the queue that the entry point gives; recursive calls pass false and go
    // straight to the defaults. A fatal status here means that no default is checked.
    if (firstlevel && !yang_obj_keep(&last, resolve_xpath(pcb, tkc, mod, que, nullptr, false))) {
        return last;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        // Objects without a name, such as uses and augment, are passed over together with what
        // they hold, and so are deleted ones.
        if (!obj_has_name(obj) || obj_is_deleted_ex(obj)) {
            continue;
        }
        status_t res = NO_ERR;
        if (obj_is_leafy(obj)) {
            const xmlChar *defval = obj_get_default(obj);
            if (defval) {
                typ_def_t *typdef = obj_get_typdef(obj);
                // The default is checked against the type with the leaf as context. A default
                // without a type cannot be checked and counts as a failure.
                res = typdef ? yang_typ_resolve_type_final(tkc, mod, typdef, obj_get_name(obj), defval, obj)
                             : ERR_OPERATION_FAILED;
            }
        } else if (dlq_hdr_t *children = obj_get_datadefQ(obj)) {
            // Only the outcome of the subtree comes back; an ordinary error in it does not keep
            // the next siblings from being checked.
            res = check_default_values(pcb, tkc, mod, children, false);
        }
        if (!yang_obj_keep(&last, res)) {
            return last;
        }
    }
    return last;
}

}  // namespace

status_t yang_obj_check_defaults(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!tkc || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    return check_default_values(pcb, tkc, mod, datadefQ, true);
}
