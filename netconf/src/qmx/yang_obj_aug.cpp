/*
 * Reads augment statements, copies their nodes into the trees they target and later checks those
 * copies. consume_augment() queues an object whose target is still only a path.
 * expand_augment_queue() then takes the queued augments from shallow to deep, and for each one an
 * AugExpansion finds and checks the target, resolves the uses in the body and clones the children
 * into place. yang_obj_check_external_augments() needs the targobj that expansion stored, so it
 * runs afterwards; it picks out the copies by module and child name and descends through
 * ExternalCheck and check_external_augment_nodes(), which call each other.
 */
#include "yang_obj_aug.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_clone.h"
#include "obj_config.h"
#include "obj_flags.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx_diag.h"
#include "qmx_settings.h"
#include "typ_base.h"
#include "xml_util.h"
#include "xpath_path.h"
#include "yang_feature.h"
#include "yang_obj.h"
#include "yang_obj_final.h"
#include "yang_obj_names.h"
#include "yang_obj_res.h"
#include "yang_obj_uses.h"
#include "yang_obj_xpath.h"
#include "yang_typ_res.h"

namespace {

// A submodule is replaced by its parent so that two files of one module compare equal. A null
// module, or a submodule without a parent, comes back unchanged.
qmx_module_t *main_mod(qmx_module_t *mod) {
    return (mod && !mod->ismod && mod->parent) ? mod->parent : mod;
}

// A null name equals nothing, not even another null, so a missing module name makes find_target()
// treat the augment as external.
bool same_name(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

// ---------------------------------------------------------------- reading

// A full case inside an augment: its own conditions and texts, then the data statements.
struct CaseReader {
    yang_obj_place_t pl;
    // Null until run() creates it; sub() depends on it, so run() is the entry point.
    obj_template_t *obj = nullptr;
    yang_obj_seen_t seen{};

    status_t sub(const tk_token_t *tk) {
        status_t res = NO_ERR;
        // The shared clauses are tried first. Only a keyword that is none of them falls through to
        // the data statements below.
        if (yang_obj_common_substmt(
                pl, obj, seen, YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_STATUS | YANG_OBJ_DESCR, &res)) {
            return res;
        }
        static constexpr std::string_view data[] = {"anyxml",    "anydata", "container", "leaf",
                                                    "leaf-list", "list",    "choice",    "uses"};
        // A case takes no action, notification or nested case, so those are absent from the list.
        // The keyword anydata is listed but refused again for a 1.0 module.
        const std::string_view kw(to_char(tk->val));
        const bool ok = std::find(std::begin(data), std::end(data), kw) != std::end(data) &&
                        !(kw == "anydata" && yang_obj_is_v1(pl.mod));
        if (!ok) {
            return yang_obj_refuse(pl, tk, "container, leaf, leaf-list, list, uses,or augment keyword");
        }
        // The case itself becomes the parent and its own queue receives the node, so the whole
        // subtree hangs from the case before that is queued in the augment.
        return yang_obj_consume_datadef(pl.pcb, pl.tkc, pl.mod, obj_get_datadefQ(obj), obj);
    }

    status_t run(void) {
        obj = yang_obj_new_object(pl, OBJ_KIND_CASE);
        if (!obj) {
            return ERR_INT_MALLOC_FAILED;
        }
        status_t last = NO_ERR;
        if (yang_obj_fatal(obj, yang_obj_read_name(pl, obj), &last)) {
            return last;
        }
        boolean done = false;
        if (yang_obj_fatal(obj, consume_semi_lbrace(pl.tkc, pl.mod, obj, &done), &last)) {
            return last;
        }
        // No names table is opened for the case's queue, so the duplicate checks of its children
        // fall back to searching that queue.
        if (!done &&
            yang_obj_fatal(obj, yang_obj_substmts(pl, obj, [this](const tk_token_t *tk) { return sub(tk); }),
                           &last)) {
            return last;
        }
        // A case is kept only when it was read without any error. After a non-fatal one it is
        // freed and the status returned, whereas an augment in the same state is still queued.
        return yang_obj_finish(pl, obj, last == NO_ERR, last);
    }
};

// Reads one augment after its keyword. The object is created and, on failure, freed by
// consume_augment(); the reader only fills it in.
struct AugReader {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *obj;
    yang_obj_seen_t seen;  // when, status, description and reference read once

    obj_augment_t *aug() const { return obj->def.augment; }
    yang_obj_place_t place() const { return {pcb, tkc, mod, &obj->def.augment->datadefQ, obj, nullptr}; }

    // Statements handed to the general data-definition reader. The second list holds those that
    // exist only from YANG 1.1 on, so in a 1.0 module they end in the error report of keyword().
    bool data_keyword(std::string_view kw) const {
        static constexpr std::string_view always[] = {"anyxml", "container", "leaf", "leaf-list",
                                                      "list",   "choice",    "uses"};
        static constexpr std::string_view v11[] = {"anydata", "action", "notification"};
        return std::find(std::begin(always), std::end(always), kw) != std::end(always) ||
               (!yang_obj_is_v1(mod) && std::find(std::begin(v11), std::end(v11), kw) != std::end(v11));
    }

    status_t keyword(const tk_token_t *tk) {
        const std::string_view kw(to_char(tk->val));
        if (status_t res = NO_ERR; yang_obj_common_substmt(
                {pcb, tkc, mod, nullptr, obj, nullptr}, obj, seen,
                YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_STATUS | YANG_OBJ_DESCR, &res)) {
            return res;
        }
        // The target is still an unresolved path here, so a case is accepted whatever it will be
        // added to. check_target_kind() refuses it later when the target turns out to be, for
        // example, a container.
        if (kw == "case") {
            return CaseReader{place(), nullptr, {}}.run();
        }
        if (data_keyword(kw)) {
            return yang_obj_consume_datadef(pcb, tkc, mod, &aug()->datadefQ, obj);
        }
        qmx_mod_exp_err(
            tkc, mod, ERR_WRONG_TOKEN_VALUE,
            yang_obj_is_v1(mod)
                ? "container, leaf, leaf-list, list, choice, or uses keyword"
                : "container, leaf, leaf-list, list, choice, action, notification, or uses keyword");
        return ERR_WRONG_TOKEN_VALUE;
    }

    status_t body(void) {
        // The path has to be read before the block. A non-fatal status from it is passed on to the
        // body reader, so the block is still consumed and the chain ends on the statement's last
        // token.
        status_t res = yang_consume_string(tkc, mod, &aug()->target);
        if (yang_fatal_status(res)) {
            return res;
        }
        // the body's children are checked for clashes through a table, so a wide augment reads in linear time
        const yang_obj_names_scope_t children(&aug()->datadefQ);
        return yang_obj_keyword_body(tkc, mod, obj, res, "keyword",
                                     [this](const tk_token_t *tk) { return keyword(tk); });
    }
};

// Goes straight to the queue without the duplicate check of yang_obj_add_object(), because several
// augments may name the same target. The status of reading survives unless queueing fails as well.
status_t add_augment(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj, status_t res) {
    return yang_obj_later(res, yang_obj_enque(tkc, mod, que, obj, nullptr));
}

// ---------------------------------------------------------------- expansion

bool is_default_case(obj_template_t *obj) {
    // The parent's kind is tested before its default case is asked for, so a case standing
    // directly in an augment, whose parent is no choice, gives false.
    return obj->kind == OBJ_KIND_CASE && obj->parent && obj->parent->kind == OBJ_KIND_CHOICE &&
           obj_get_default_case(obj->parent) == obj;
}

// Tells which children can't be put below a target. An rpc and its input or output are refused in
// both language versions, a notification or action only in a 1.0 module, since YANG 1.1 allows
// them inside data nodes.
bool rpc_like(const obj_template_t *child, bool v1) {
    switch (child->kind) {
        case OBJ_KIND_RPC:
        case OBJ_KIND_RPCIO:
            return true;
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return v1;
        default:
            return false;
    }
}

// The expansion of one augment. Errors found by the checks are collected in res and the run goes
// on to report more, but from the first one on no further child is copied.
struct AugExpansion {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *augobj;
    dlq_hdr_t *scopeQ;
    obj_template_t *target = nullptr;
    // Set by find_target() when the module names of augment and target differ. Submodules of one
    // module don't count as external as long as they yield the same module name.
    bool external = false;
    // Points at a local of copy_children() and is null outside that call, so copy_wanted() and
    // copy_child() may only run from there.
    yang_obj_names *names = nullptr;  // of the target's children, copies included
    status_t res = NO_ERR;            // the augment's own status

    obj_augment_t *aug() const { return augobj->def.augment; }

    // The format must take two strings, the kind and the name, in that order. The run isn't ended
    // here: res keeps copy_each() from copying anything.
    void refuse(const char *fmt, const char *what, const xmlChar *name) {
        log_error(fmt, what, to_char(name));
        yang_obj_report_at(tkc, mod, &augobj->tkerr, ERR_INVALID_AUGMENT_TARGET);
        res = ERR_INVALID_AUGMENT_TARGET;
    }

    // Tells the target's module that it is augmented from outside, but only when the augment
    // belongs to the module being loaded at the top or one of its submodules, not to one that was
    // merely imported. Failing to save this costs a warning and leaves the expansion's status
    // alone.
    void note_support(void) {
        qmx_module_t *tmod = target->tkerr.mod || target->mod ? obj_get_mod(target) : nullptr;
        if (!external || !tmod || main_mod(obj_get_mod(augobj)) != main_mod(pcb->top)) {
            return;
        }
        qmx_set_main_mod_supported(tmod);
        if (qmx_threads_enabled()) {
            if (status_t sres = set_mod_augment(tmod, obj_get_mod(augobj)); sres != NO_ERR) {
                log_warn("\nWarning: could not save augmented-by info for '%s' (%s)", to_char(tmod->name),
                         status_text(sres));
            }
        }
    }

    // Mandatory nodes matter in two places: in another module's tree, where existing data would
    // become invalid, and in a default case, whose nodes apply without being chosen. An augment
    // within its own module to any other target returns early.
    void check_mandatory(void) {
        const bool defcase = is_default_case(target);
        if (!external && !defcase) {
            return;
        }
        for (auto *child = dlq_firstRec<obj_template_t>(&aug()->datadefQ); child;
             child = dlq_nextRec(child)) {
            // Passed over are unnamed nodes, list keys, nodes in an abstract tree and database
            // nodes that are not configuration; then whatever is not mandatory.
            if (!obj_has_name(child) || obj_is_key(child) || obj_in_abstract(child) ||
                (obj_is_data_db(child) && !obj_get_config_flag_deep(child)) || !obj_is_mandatory(child)) {
                continue;
            }
            // Only a 1.0 module is judged at this point. YANG 1.1 permits mandatory nodes under a
            // condition, so here they just leave a debug line.
            if (yang_obj_is_v1(mod)) {
                res = check_mandatory_augment_node(child, target, external, tkc, mod, augobj);
            } else {
                log_debug2("\nconditional object '%s' augmenting '%s'; validation deferred",
                           to_char(obj_get_name(child)), to_char(obj_get_name(target)));
            }
        }
    }

    // Goes through the whole body even after a hit, so each unsuitable child gets its own report.
    // The predicate is a plain function pointer, which is why the lambdas passed in capture
    // nothing and receive the version as an argument.
    void check_children(const char *fmt, bool (*bad)(const obj_template_t *, bool)) {
        for (auto *child = dlq_firstRec<obj_template_t>(&aug()->datadefQ); child;
             child = dlq_nextRec(child)) {
            if (bad(child, yang_obj_is_v1(mod))) {
                refuse(fmt, to_char(obj_get_typestr(child)), obj_get_name(child));
            }
        }
    }

    // Matches the target's kind with the children offered to it. A choice takes cases and data
    // nodes that get a case of their own, but no nested choice; other parents take no case.
    void check_target_kind(void) {
        const xmlChar *tname = obj_get_name(target);
        switch (target->kind) {
            case OBJ_KIND_ANYXML:
            case OBJ_KIND_ANYDATA:
                refuse("\nError: cannot augment %s node '%s'",
                       target->kind == OBJ_KIND_ANYXML ? "anyxml" : "anydata", tname);
                return;
            case OBJ_KIND_RPC:
                refuse("\nError: cannot augment %s node '%s'; use 'input' or 'output' instead", "rpc", tname);
                return;
            case OBJ_KIND_ACTION:
                refuse("\nError: cannot augment %s node '%s'; use 'input' or 'output' instead", "action",
                       tname);
                return;
            case OBJ_KIND_CHOICE:
                check_children("\nError: invalid %s '%s' augmenting choice node",
                               [](const obj_template_t *c, bool v1) {
                                   return c->kind == OBJ_KIND_CHOICE || rpc_like(c, v1);
                               });
                return;
            case OBJ_KIND_LEAF:
            // Nothing is reported here because run() goes on to refuse any target that has no
            // child queue.
            case OBJ_KIND_LEAF_LIST:
                return;
            default:
                check_children("\nError: invalid %s '%s' augmenting data node",
                               [](const obj_template_t *c, bool v1) {
                                   return c->kind == OBJ_KIND_CASE || rpc_like(c, v1);
                               });
                return;
        }
    }

    // Whether the child is copied: a node of its name already under the target from another
    // module shares the local name; one from this module was copied before or clashes.
    bool copy_wanted(obj_template_t *child) {
        obj_template_t *other = names->find(obj_get_name(child));
        if (!other) {
            return true;
        }
        if (!same_name(obj_get_mod_name(other), obj_get_mod_name(child))) {
            // Both nodes are marked, since neither can be told from the other by its local name
            // any more. The mark on the child is set before it is cloned.
            obj_set_dup_local(other);
            obj_set_dup_local(child);
            return true;
        }
        // With this flag set, an external augment copies the child even though a node of the same
        // name and module is already there, bypassing the clash test below.
        if (pcb->ydtrace_seen && external) {
            return true;
        }
        const xmlChar *modname = obj_get_mod_name(child);
        if (other->tkerr.linenum == child->tkerr.linenum) {
            log_debug("\nSkipping expand_augment for node %s:%s, done", to_char(modname),
                      to_char(obj_get_name(child)));
        } else if (other->tkerr.mod == child->tkerr.mod) {
            qmx_module_t *cmod = child->tkerr.mod;
            log_error("\nError: object '%s' already defined in %smodule '%s' at line %u",
                      to_char(obj_get_name(child)), cmod->ismod ? "" : "sub", to_char(cmod->name),
                      other->tkerr.linenum);
            yang_obj_report_at(tkc, mod, &child->tkerr, ERR_DUPLICATE_ENTRY);
            res = ERR_DUPLICATE_ENTRY;
        } else {
            log_debug("\nSkipping expand_augment for node %s:%s, diff-mod done", to_char(modname),
                      to_char(obj_get_name(child)));
        }
        return false;
    }

    // Ties a copy to the augment it came from. mandatory_allowed() reads that link back to find
    // the augment's own when condition.
    status_t mark_copy(obj_template_t *copy) {
        if (obj_set_augobj(copy, augobj) != NO_ERR) {
            return ERR_INT_MALLOC_FAILED;
        }
        copy->flags |= OBJ_FL_AUGCLONE;
        obj_set_qmx_flags(copy);
        if (copy->flags_three & (OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_ANCESTOR)) {
            check_aio_parents(copy);
        }
        if (augobj->xpath_oper_ok) {
            copy->xpath_oper_ok = true;
        }
        return NO_ERR;
    }

    status_t copy_child(obj_template_t *child) {
        // A plain data node added to a choice gets a case around it. With the choice at level 3,
        // the case lands on level 4 and a leaf on level 5, so the nesting check has to allow for
        // one extra level.
        const bool wrap = target->kind == OBJ_KIND_CHOICE && child->kind != OBJ_KIND_CASE;
        if (status_t nres = yang_obj_check_nesting(tkc, mod, target, child, wrap ? 1 : 0, &child->tkerr);
            nres != NO_ERR) {
            return nres;
        }
        // Counted after the nesting check, so a child that is too deep doesn't use up any of the
        // node budget.
        if (status_t bres =
                yang_obj_count_copy(pcb, tkc, mod, child, "augment", aug()->target, &augobj->tkerr);
            bres != NO_ERR) {
            return bres;
        }
        obj_template_t *copy = target->kind == OBJ_KIND_CHOICE ? obj_clone_template_case(mod, child, nullptr)
                                                               : obj_clone_template(mod, child, nullptr);
        if (!copy) {
            yang_obj_report_at(tkc, mod, &child->tkerr, ERR_INT_MALLOC_FAILED);
            return ERR_INT_MALLOC_FAILED;
        }
        // The clone was made without a parent. It has to be set before the flags and the inherited
        // config value are worked out, as these can depend on what lies above.
        copy->parent = target;
        status_t cres = mark_copy(copy);
        if (cres == NO_ERR && wrap) {
            // With an implied case the clone is that case and the real node is its first child.
            // Both get the link to the augment, so walking up from either one finds it.
            cres = mark_copy(dlq_firstRec<obj_template_t>(obj_get_datadefQ(copy)));
        }
        if (cres == NO_ERR) {
            cres = inherit_conditions(augobj, copy);
        }
        if (cres != NO_ERR) {
            // The copy isn't in the target's queue yet, so it can be freed without unlinking. Any
            // new step that can fail belongs above the enqueue for the same reason.
            obj_free_template(copy);
            yang_obj_report_at(tkc, mod, &child->tkerr, cres);
            return cres;
        }
        dlq_enque(&copy->qhdr, obj_get_datadefQ(target));
        // Keeps the name table in step with the queue. Without this, a second child of the same
        // name in this body would not be seen as a clash.
        names->add(copy);
        // A copy without its own setting takes the config value that holds at its new place, which
        // may differ from the one it had inside the augment.
        if (!(copy->flags & OBJ_FL_CONFSET)) {
            copy->flags = obj_get_config_flag_deep(copy) ? (copy->flags | OBJ_FL_CONFIG)
                                                         : (copy->flags & ~OBJ_FL_CONFIG);
        }
        return NO_ERR;
    }

    status_t copy_children(void) {
        // Built once from the target's present children, with room for the ones to come, so that a
        // wide augment doesn't search the queue again for each child.
        yang_obj_names siblings(obj_get_datadefQ(target), dlq_count(&aug()->datadefQ));
        names = &siblings;
        status_t cres = copy_each();
        // The table dies with this call, so the pointer is cleared rather than left dangling.
        names = nullptr;
        return cres;
    }

    status_t copy_each(void) {
        for (auto *child = dlq_firstRec<obj_template_t>(&aug()->datadefQ); child;
             child = dlq_nextRec(child)) {
            // The nodes a uses brings in were already resolved by run(); the uses and refine
            // records themselves have no place in the target.
            if (child->kind == OBJ_KIND_USES || child->kind == OBJ_KIND_REFINE) {
                continue;
            }
            if (child->kind == OBJ_KIND_AUGMENT) {
                // A nested augment looks for its target inside this augment's body, not in the
                // target tree. It gets an expansion of its own, with its own name table and
                // status. A non-fatal error from it is kept in res and so stops the copying that
                // follows.
                status_t nres = expand_augment(pcb, tkc, mod, child, &aug()->datadefQ);
                if (yang_fatal_status(nres)) {
                    return nres;
                }
                res = yang_obj_later(res, nres);
                continue;
            }
            // copy_wanted() is asked first even after an error, so the remaining children still
            // have their clashes reported although nothing more is copied.
            if (!copy_wanted(child) || res != NO_ERR) {
                continue;
            }
            if (status_t cres = copy_child(child); cres != NO_ERR) {
                return cres;
            }
        }
        return res;
    }

    status_t find_target(void) {
        status_t fres = xpath_find_schema_target(tkc, mod, augobj, scopeQ, aug()->target, &target, nullptr);
        if (fres != NO_ERR) {
            return fres;
        }
        if (!target) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        // Kept for the later check of external augments, which gives up with an error on an
        // augment that has no target object.
        aug()->targobj = target;
        external = !same_name(obj_get_mod_name(augobj), obj_get_mod_name(target));
        return NO_ERR;
    }

    status_t run(void) {
        if (!aug()->target) {
            return NO_ERR;
        }
        // Such an augment keeps its targobj unset.
        if (qmx_threads_enabled() && aug()->status == QMX_STATUS_OBSOLETE) {
            log_debug("\nSkip expand of obsolete augment '%s' in %smodule '%s'", to_char(aug()->target),
                      mod->ismod ? "" : "sub", to_char(mod->name));
            return NO_ERR;
        }
        if (status_t fres = find_target(); fres != NO_ERR) {
            return fres;
        }
        // The checks follow find_target() because they read target and external. The uses are
        // resolved last before copying, so that the nodes they bring in are among the children to
        // clone.
        note_support();
        check_mandatory();
        check_target_kind();
        if (!obj_get_datadefQ(target)) {
            log_error("\nError: %s '%s' cannot be augmented", to_char(obj_get_typestr(target)),
                      to_char(obj_get_name(target)));
            yang_obj_report_at(tkc, mod, &target->tkerr, ERR_INVALID_AUGMENT_TARGET);
            return ERR_INVALID_AUGMENT_TARGET;
        }
        // Any error here ends the expansion, fatal or not, since the body would be copied
        // incomplete.
        if (status_t ures = yang_obj_resolve_uses(pcb, tkc, mod, &aug()->datadefQ); ures != NO_ERR) {
            log_error("\nError: failed to resolve uses for %s '%s'", to_char(obj_get_typestr(target)),
                      to_char(obj_get_name(target)));
            return ures;
        }
        return copy_children();
    }
};

// ---------------------------------------------------------------- external augments

bool obsolete_skipped(const obj_template_t *obj) {
    return qmx_threads_enabled() && obj_get_status(obj) == QMX_STATUS_OBSOLETE;
}

// Walks up from a mandatory node added by an external augment: the node counts only when
// nothing above it (a condition, a presence container, an optional choice or list) makes
// it optional before the top is reached.
bool mandatory_allowed(obj_template_t *node) {
    for (obj_template_t *cur = node; cur && !obj_is_root(cur);) {
        // A condition on the node itself or on anything above it settles the question, because the
        // node is then not required unconditionally.
        if (obj_when(cur) || !dlq_isEmpty(obj_iffeatureQ(cur))) {
            log_debug2("\nNot checking when-stmts or if-features for '%s'", to_char(obj_get_name(cur)));
            return true;
        }
        switch (cur->kind) {
            case OBJ_KIND_CONTAINER:
                if (obj_get_presence_string(cur)) {
                    return true;
                }
                break;
            case OBJ_KIND_CASE:
                // Nodes of an ordinary case are needed only once that case is chosen. Those of the
                // default case apply when nothing is chosen, so they are not allowed.
                return !is_default_case(cur);
            case OBJ_KIND_CHOICE:
            case OBJ_KIND_LIST:
                // A mandatory choice or list doesn't make its contents optional, so the walk goes
                // on upwards. An optional one ends it.
                if (!obj_is_mandatory(cur)) {
                    return true;
                }
                break;
            case OBJ_KIND_LEAF:
            case OBJ_KIND_LEAF_LIST:
            case OBJ_KIND_ANYXML:
            case OBJ_KIND_ANYDATA:
                break;
            case OBJ_KIND_NOTIF:
            case OBJ_KIND_RPCIO:
            case OBJ_KIND_ACTION:
                return true;
            default:
                return false;
        }
        if (obj_augobj(cur)) {
            // The condition may stand on the augment rather than on the copied node, so the
            // augment is consulted wherever a copy's root is passed.
            if (obj_when(obj_augobj(cur))) {
                return true;
            }
            if (!cur->parent) {
                return false;
            }
        } else if (!cur->parent) {
            return true;
        }
        cur = cur->parent;
    }
    return true;
}

// A node a not-supported deviation removed is disabled for good and not checked.
bool deleted_node(obj_template_t *obj) {
    if (!(obj->flags & OBJ_FL_DELETED)) {
        return false;
    }
    // Marking the state as already checked while clearing the enabled bit records a settled result
    // of disabled.
    obj->flags_two = (obj->flags_two | OBJ_FL2_ENABLE_CHECKED) & ~OBJ_FL2_ENABLED;
    log_debug2("\nDeviation caused deletion of object %s:%s", to_char(obj_get_mod_name(obj)),
               to_char(obj_get_name(obj)));
    return true;
}

struct ExternalCheck {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *target;
    obj_template_t *augobj;
    // Not owned. One flag serves the whole subtree below one child of the augment, which limits
    // that subtree to a single warning; it may be null only as long as nothing but skipped() is
    // called.
    boolean *warned;

    bool skipped(obj_template_t *obj, const xmlChar *name) const {
        if (obj_is_key(obj) || !obj_has_name(obj) || obsolete_skipped(obj)) {
            return true;
        }
        // The target's own nodes and those of third modules carry another module name and are left
        // out. A null name argument means no filtering by name.
        if (!same_name(obj_get_mod_name(obj), obj_get_mod_name(augobj))) {
            return true;
        }
        return name && !same_name(obj_get_name(obj), name);
    }

    void mandatory(obj_template_t *obj) {
        // The already warned case is tested first, which spares the rest of the subtree the walk
        // up to the top.
        if (*warned || (obj_is_data_db(obj) && !obj_get_config_flag_deep(obj)) || obj_in_abstract(target) ||
            !obj_is_mandatory(obj)) {
            return;
        }
        if (mandatory_allowed(obj)) {
            log_debug2("\nAllowing mandatory external augment '%s'", to_char(obj_get_name(obj)));
            return;
        }
        // Its result is dropped on purpose: for an external augment it is a warning and the status
        // is NO_ERR.
        check_mandatory_augment_node(obj, target, true, tkc, mod, augobj);
        *warned = true;
    }

    status_t one(obj_template_t *obj) {
        mandatory(obj);
        // The copies in the target are checked like the target's own nodes: keys, uniques
        // and container rules.
        status_t res = NO_ERR;
        if (obj->kind == OBJ_KIND_LIST) {
            res = get_unique_comps(pcb, tkc, mod, obj->def.list, obj, false);
        } else if (obj->kind == OBJ_KIND_CONTAINER) {
            res = check_container_final(tkc, mod, obj, false);
        }
        if (yang_fatal_status(res)) {
            return res;
        }
        res = yang_obj_later(res, children(obj));
        // Comes after the children, so of two nested containers the inner one is handled first. A
        // fatal status skips it.
        if (obj->kind == OBJ_KIND_CONTAINER && !yang_fatal_status(res)) {
            yang_obj_final_np_defaults(obj);
        }
        return res;
    }

    status_t children(obj_template_t *obj) {
        // A leaf ends the recursion with the final check of its type and default. Other nodes
        // recurse through their child queue, with the same target, augment and warned flag but no
        // name.
        if (obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST) {
            return yang_typ_resolve_type_final(tkc, mod, obj_get_typdef(obj), obj_get_name(obj),
                                               obj_get_default(obj), obj);
        }
        dlq_hdr_t *childQ = obj_get_datadefQ(obj);
        return childQ ? check_external_augment_nodes(pcb, tkc, mod, childQ, target, nullptr, augobj, warned)
                      : NO_ERR;
    }
};

// The nodes of one external augment among its target's children, found in one walk of the
// target's children: each child name of the augment with the warned flag of its own walk.
struct AugNames {
    struct entry {
        // Borrowed from the augment's own tree, which must outlive this table.
        const xmlChar *name;
        boolean warned;
    };
    std::vector<entry> names;

    explicit AugNames(obj_template_t *aug) {
        for (obj_template_t *child = obj_first_child(aug); child; child = obj_next_child(child)) {
            if (!obsolete_skipped(child)) {
                names.push_back({obj_get_name(child), false});
            }
        }
        // find() searches by halves, so this order and the comparison there must stay the same.
        std::sort(names.begin(), names.end(),
                  [](const entry &a, const entry &b) { return xml_strcmp(a.name, b.name) < 0; });
    }

    // The pointer leads into the vector and stays valid because nothing is added after
    // construction. The caller hands out the address of its warned flag.
    entry *find(const xmlChar *name) {
        auto it = std::lower_bound(names.begin(), names.end(), name, [](const entry &e, const xmlChar *n) {
            return xml_strcmp(e.name, n) < 0;
        });
        return (it != names.end() && xml_strcmp(it->name, name) == 0) ? &*it : nullptr;
    }
};

status_t check_one_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *aug) {
    obj_template_t *target = aug->def.augment->targobj;
    // Reached when expansion left no target, or one that can't hold children; there are then no
    // copies to look for.
    if (!target || !obj_get_datadefQ(target)) {
        return ERR_OPERATION_FAILED;
    }
    AugNames kids(aug);
    status_t retres = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(obj_get_datadefQ(target)); obj; obj = dlq_nextRec(obj)) {
        // A new check for each node, with the warned flag left null until the matching child is
        // known.
        ExternalCheck ec{pcb, tkc, mod, target, aug, nullptr};
        // deleted_node() has to come first, because it also marks the node as disabled, and that
        // must happen to nodes of other modules too.
        if (deleted_node(obj) || ec.skipped(obj, nullptr)) {
            continue;
        }
        AugNames::entry *kid = kids.find(obj_get_name(obj));
        if (!kid) {
            continue;
        }
        ec.warned = &kid->warned;
        status_t res = ec.one(obj);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = yang_obj_later(retres, res);
        // The XPath checks of the node, now that its subtree in the target is final.
        res = resolve_xpath(pcb, tkc, mod, obj_get_datadefQ(target), obj, true);
        // Unlike the checks above, an XPath error ends the walk even when it isn't fatal.
        if (res != NO_ERR) {
            return res;
        }
    }
    return retres;
}

// ---------------------------------------------------------------- taking copies back

// The targets in other modules' trees that the queue's augments copied nodes into.
}  // namespace

status_t consume_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                         obj_template_t *parent) {
    QMX_RET_IF_MISSING(!tkc || !mod || !que, ERR_MISSING_PARAMETER);
    obj_template_t *obj = yang_obj_new_object({pcb, tkc, mod, que, parent, nullptr}, OBJ_KIND_AUGMENT);
    if (!obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    AugReader rd{pcb, tkc, mod, obj, {}};
    status_t res = rd.body();
    // Ownership passes to the queue only below this point. Without a target path the augment can't
    // be expanded, so it is freed as after a fatal error, and the status of reading is returned.
    if (yang_fatal_status(res) || !obj->def.augment->target) {
        obj_free_template(obj);
        return res;
    }
    return add_augment(tkc, mod, que, obj, res);
}

status_t yang_obj_consume_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod, ERR_MISSING_PARAMETER);
    return consume_augment(pcb, tkc, mod, &mod->datadefQ, nullptr);
}

// Counts the slashes of the path as a measure of how deep the target lies: "/m:top/m:list" gives
// 2, the relative "top/list" gives 1, and a missing path 0.
uint16_t yang_obj_augment_depth(const obj_template_t *augobj) {
    QMX_RET_IF_MISSING(!augobj || augobj->kind != OBJ_KIND_AUGMENT, 0);
    const xmlChar *target = augobj->def.augment->target;
    const std::string_view path(target ? to_char(target) : "");
    return static_cast<uint16_t>(std::count(path.begin(), path.end(), '/'));
}

status_t expand_augment_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *augQ,
                              dlq_hdr_t *scopeQ) {
    QMX_RET_IF_MISSING(!augQ || !scopeQ, ERR_MISSING_PARAMETER);
    struct entry {
        uint16_t depth;
        obj_template_t *aug;
    };
    // One augment may target a node that another one adds. If "/m:a" (depth 1) brings in b, then
    // "/m:a/m:b" (depth 2) finds its target only when expanded second, whatever the order in the
    // file.
    std::vector<entry> order;
    for (auto *obj = dlq_firstRec<obj_template_t>(augQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_AUGMENT) {
            order.push_back({yang_obj_augment_depth(obj), obj});
        }
    }
    // The sort is stable, so augments of equal depth keep their statement order, and with it the
    // order of their copies in a shared target.
    std::stable_sort(order.begin(), order.end(),
                     [](const entry &a, const entry &b) { return a.depth < b.depth; });
    status_t retres = NO_ERR;
    for (const entry &e : order) {
        status_t res = expand_augment(pcb, tkc, mod, e.aug, scopeQ);
        // A non-fatal failure doesn't hold up the remaining augments; the last such status becomes
        // the result.
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = yang_obj_later(retres, res);
    }
    return retres;
}

status_t expand_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *augobj,
                        dlq_hdr_t *scopeQ) {
    QMX_RET_IF_MISSING(!pcb || !mod || !augobj || augobj->kind != OBJ_KIND_AUGMENT || !scopeQ,
                       ERR_MISSING_PARAMETER);
    return AugExpansion{pcb, tkc, mod, augobj, scopeQ}.run();
}

// The queue serves both as the source of the augments and as the scope in which their targets are
// looked up.
status_t yang_obj_resolve_augments(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!pcb || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    return expand_augment_queue(pcb, tkc, mod, datadefQ, datadefQ);
}

status_t yang_obj_check_external_augments(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                          dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!pcb || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    status_t retres = NO_ERR;
    for (auto *aug = dlq_firstRec<obj_template_t>(datadefQ); aug; aug = dlq_nextRec(aug)) {
        // Obsolete augments are left out here because expansion may have skipped them, and
        // check_one_augment() would then report a missing target as an error.
        if (aug->kind != OBJ_KIND_AUGMENT || !aug->def.augment->target || !obj_is_external_augment(aug) ||
            obsolete_skipped(aug)) {
            continue;
        }
        status_t res = check_one_augment(pcb, tkc, mod, aug);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = yang_obj_later(retres, res);
    }
    return retres;
}

// One level of the walk through the copies. The warned flag belongs to the caller and is shared by
// the levels below.
status_t check_external_augment_nodes(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *targQ,
                                      obj_template_t *target, const xmlChar *name, obj_template_t *augobj,
                                      boolean *warned) {
    QMX_RET_IF_MISSING(!mod || !targQ || !target || !augobj || !warned, ERR_MISSING_PARAMETER);
    ExternalCheck ec{pcb, tkc, mod, target, augobj, warned};
    status_t retres = NO_ERR;
    obj_template_t *matched = nullptr;
    for (auto *obj = dlq_firstRec<obj_template_t>(targQ); obj; obj = dlq_nextRec(obj)) {
        if (deleted_node(obj) || ec.skipped(obj, name)) {
            continue;
        }
        matched = obj;
        status_t res = ec.one(obj);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = yang_obj_later(retres, res);
    }
    // Only a call with a name runs the XPath checks, on the matching node after its subtree is
    // done. The recursive calls pass no name, so they leave this step to whoever started the walk.
    if (name && matched) {
        const status_t res = resolve_xpath(pcb, tkc, mod, targQ, matched, true);
        if (res != NO_ERR) {
            return res;
        }
    }
    return retres;
}

status_t check_mandatory_augment_node(obj_template_t *node, obj_template_t *target, boolean external,
                                      tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *augobj) {
    QMX_RET_IF_MISSING(!node || !target || !augobj, ERR_MISSING_PARAMETER);
    // The callers make sure that the augment is external or the target a default case. External
    // wins when both hold, so the load continues with a warning; otherwise it is an error reported
    // at the node itself.
    if (external) {
        yang_report_warning(tkc, mod, &augobj->tkerr, WARN_MANDATORY_NODES_NOT_ALLOWED_IN_EXTERNAL_AUGMENTS,
                            "Mandatory object '%s' not allowed in external augment of target '%s'",
                            to_char(obj_get_name(node)), to_char(obj_get_name(target)));
        return NO_ERR;
    }
    log_error("\nError: Mandatory object '%s' not allowed in default case '%s'", to_char(obj_get_name(node)),
              to_char(obj_get_name(target)));
    yang_obj_report_at(tkc, mod, &node->tkerr, ERR_MANDATORY_OBJECT_NOT_ALLOWED);
    return ERR_MANDATORY_OBJECT_NOT_ALLOWED;
}
