/*
 * Reads YANG choice statements with their cases, written out or shorthand, and refuses names used
 * twice. consume_choice hands each case or bare data statement of its body to consume_case, which
 * builds a case object, reads the data nodes into that object's own queue and lets add_case
 * compare it with the cases already queued. After the body, the choice itself is compared with its
 * siblings and queued. Checks come before queuing throughout, so a new object is not reported as
 * its own duplicate, and an object that fails them is freed.
 */
#include "yang_obj_choice.h"

#include <string_view>

#include "log.h"
#include "obj_access.h"
#include "obj_flags.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "xml_util.h"

namespace {

// Message text only; case_data_kw decides what is accepted.
constexpr const char *CASE_BODY_EXPSTR = "container, leaf, leaf-list, list, uses,or augment keyword";

// Data statements a case holds; a short case takes the same but uses.
bool case_data_kw(const qmx_module_t *mod, const tk_token_t *tk, bool shortform) {
    // Other token types are turned away before val is read as a keyword.
    if (tk->typ != TK_TT_TSTRING) {
        return false;
    }
    static constexpr std::string_view always[] = {"anyxml", "container", "leaf", "leaf-list", "list"};
    const std::string_view kw(to_char(tk->val));
    for (std::string_view k : always) {
        if (k == kw) {
            return true;
        }
    }
    if (kw == "anydata") {
        return !yang_obj_is_v1(mod);
    }
    // Shorthand for a nested choice came with YANG 1.1: "choice a { choice b" is refused in a
    // version 1 module, while "choice a { case c { choice b" passes in both versions.
    if (kw == "choice") {
        return !shortform || !yang_obj_is_v1(mod);
    }
    return kw == "uses" && !shortform;
}

// One data statement inside a case, into the case's child queue.
status_t consume_case_body(const yang_obj_place_t &pl, obj_template_t *cas, const tk_token_t *tk) {
    if (!case_data_kw(pl.mod, tk, false)) {
        return yang_obj_refuse(pl, tk, CASE_BODY_EXPSTR);
    }
    // The node lands in the case's queue with the case as its parent; consume_short_case relies on
    // this when it takes its name from the last record.
    return yang_obj_consume_datadef(pl.pcb, pl.tkc, pl.mod, cas->def.cas->datadefQ, cas);
}

// The case of the same name, or a node of the new case that another case already holds.
bool case_names_clash(const yang_obj_place_t &pl, obj_template_t *cas) {
    const xmlChar *modname = qmx_get_modname(pl.mod);
    const xmlChar *name = obj_get_name(cas);
    bool clash = false;
    for (auto *old = dlq_firstRec<obj_template_t>(pl.que); old; old = dlq_nextRec(old)) {
        // def.cas is read below, so records of another kind must not get that far.
        if (old->kind != OBJ_KIND_CASE) {
            continue;
        }
        if (xml_strcmp(obj_get_name(old), name) == 0) {
            log_error("\nError: case name '%s' already used on line %u", to_char(name), old->tkerr.linenum);
            yang_obj_print_error(pl.tkc, pl.mod, &cas->tkerr, ERR_DUPLICATE_ENTRY);
            clash = true;
            // Shared nodes of two cases with the same name are not reported on top of the name
            // itself: a second short "leaf x" gives one error, not two. The remaining cases are
            // still compared.
            continue;
        }
        for (auto *child = dlq_firstRec<obj_template_t>(cas->def.cas->datadefQ); child;
             child = dlq_nextRec(child)) {
            const xmlChar *cname = obj_get_name(child);
            // A node without a name cannot clash and is skipped. The search covers the older case,
            // not the new case's own nodes.
            obj_template_t *found =
                cname ? obj_find_template_test(old->def.cas->datadefQ, modname, cname) : nullptr;
            if (found) {
                log_error("\nError: object name '%s' already used in case '%s', on line %u", to_char(cname),
                          to_char(obj_get_name(old)), found->tkerr.linenum);
                yang_obj_print_error(pl.tkc, pl.mod, &child->tkerr, ERR_DUPLICATE_ENTRY);
                clash = true;
            }
        }
    }
    return clash;
}

// A choice inside a case of another choice: the new case's nodes must also be unique
// within the outermost choice of that chain.
bool ancestor_choice_clash(const yang_obj_place_t &pl, obj_template_t *cas) {
    obj_template_t *outer = pl.parent;
    if (!outer || outer->kind != OBJ_KIND_CHOICE) {
        return false;
    }
    // Each round climbs two levels, from a choice through its case to the choice around it. For
    // case d in "choice a { case b { choice c { case d", outer starts at c and ends at a. A
    // container in between stops the climb.
    while (outer->parent && outer->parent->kind == OBJ_KIND_CASE && outer->parent->parent &&
           outer->parent->parent->kind == OBJ_KIND_CHOICE) {
        outer = outer->parent->parent;
    }
    // Without an enclosing choice, case_names_clash has already compared everything there is to
    // compare.
    if (outer == pl.parent) {
        return false;
    }
    const xmlChar *modname = qmx_get_modname(pl.mod);
    bool clash = false;
    for (auto *child = dlq_firstRec<obj_template_t>(cas->def.cas->datadefQ); child;
         child = dlq_nextRec(child)) {
        const xmlChar *cname = obj_get_name(child);
        log_debug4("\nyang_obj: check ancestor choice '%s' for targobj '%s from case '%s'",
                   to_char(obj_get_name(outer)), cname ? to_char(cname) : "--", to_char(obj_get_name(cas)));
        // A case joins its choice only in add_case, so this search meets the cases of the outer
        // choice that were finished earlier. If case e of choice a held leaf x, a leaf x in the
        // nested case d is found here.
        obj_template_t *found = cname ? obj_find_child(outer, modname, cname) : nullptr;
        if (found && found != child) {
            log_error("\nError: object name '%s' already used within same choice on line %u", to_char(cname),
                      found->tkerr.linenum);
            yang_obj_print_error(pl.tkc, pl.mod, &child->tkerr, ERR_DUPLICATE_ENTRY);
            clash = true;
        }
    }
    return clash;
}

// The end of both forms: the name checks, then the case joins the queue.
status_t add_case(const yang_obj_place_t &pl, obj_template_t *cas) {
    if (!yang_obj_name_ok(cas)) {
        obj_free_template(cas);
        return NO_ERR;
    }
    // The first result is kept and the second check runs regardless, so one pass reports the
    // clashes of both kinds.
    const bool clash = case_names_clash(pl, cas);
    if (ancestor_choice_clash(pl, cas) || clash) {
        obj_free_template(cas);
        return ERR_DUPLICATE_ENTRY;
    }
    obj_set_qmx_flags(cas);
    dlq_enque(&cas->qhdr, pl.que);
    return NO_ERR;
}

// A case written out with its own name. An error left from its body discards the whole case, so
// only cases read without one reach add_case.
status_t consume_full_case(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    constexpr uint32_t mask = YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_STATUS | YANG_OBJ_DESCR;
    auto sub = [&](obj_template_t *cas, tk_token_t *tk) {
        status_t res = NO_ERR;
        // True means the statement was one of those in the mask and has been dealt with; res then
        // holds its outcome, good or bad, and the token must not be tried as a data statement.
        if (yang_obj_common_substmt(pl, cas, seen, mask, &res)) {
            return res;
        }
        return consume_case_body(pl, cas, tk);
    };
    auto finish = [&](obj_template_t *cas, status_t last) {
        if (last != NO_ERR) {
            obj_free_template(cas);
            return last;
        }
        return add_case(pl, cas);
    };
    return yang_obj_read_node(pl, OBJ_KIND_CASE, false, sub, finish);
}

// A short case: a case object around the one data statement, named after it.
status_t consume_short_case(const yang_obj_place_t &pl) {
    obj_template_t *cas = yang_obj_new_object(pl, OBJ_KIND_CASE);
    if (!cas) {
        return ERR_INT_MALLOC_FAILED;
    }
    // There is no case keyword or name to read here: the current token is already the data
    // keyword, so yang_obj_read_node is not used.
    status_t res = consume_case_body(pl, cas, tk_cur_token(pl.tkc));
    if (res != NO_ERR) {
        obj_free_template(cas);
        return res;
    }
    const obj_template_t *child = dlq_lastRec<obj_template_t>(cas->def.cas->datadefQ);
    const xmlChar *name = child ? obj_get_name(child) : nullptr;
    if (!name) {
        obj_free_template(cas);
        return yang_obj_print_error(pl.tkc, pl.mod, &cas->tkerr, ERR_INT_INVALID_VALUE);
    }
    // The case gets its own copy, so it does not share one string with its child: "leaf x" yields
    // a case x holding leaf x.
    cas->def.cas->name = xml_strdup(name);
    if (!cas->def.cas->name) {
        obj_free_template(cas);
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // The same checks as for a full case apply, so a short "leaf x" also clashes with an earlier
    // "case x".
    return add_case(pl, cas);
}

// A choice of the same name in the target queue; a data node of a new case that a sibling
// of the choice already names.
bool choice_clash(const yang_obj_place_t &pl, obj_template_t *choic) {
    const xmlChar *modname = qmx_get_modname(pl.mod);
    const xmlChar *name = obj_get_name(choic);
    obj_template_t *found = nullptr;
    if (pl.que == &pl.mod->datadefQ) {
        found = obj_find_template_top(pl.mod, modname, name);
    } else if (yang_obj_name_may_clash(pl.que, name)) {
        found = obj_find_template_test(pl.que, modname, name);
    }
    if (found) {
        // A hit without a module takes this branch too, because the other message reads
        // tkerr.mod->name.
        if (found->tkerr.mod == pl.mod || !found->tkerr.mod) {
            log_error("\nError: choice '%s' already defined at line %u", to_char(name), found->tkerr.linenum);
        } else {
            log_error("\nError: object '%s' already defined in [sub]module '%s' at line %u", to_char(name),
                      to_char(found->tkerr.mod->name), found->tkerr.linenum);
        }
        yang_obj_print_error(pl.tkc, pl.mod, &choic->tkerr, ERR_DUPLICATE_ENTRY);
        if (dlq_isEmpty(choic->def.choic->caseQ)) {
            return true;
        }
    }
    // A clash of the choice's own name does not end the check; the nodes of its cases are still
    // reported.
    bool clash = found != nullptr;
    for (auto *cas = dlq_firstRec<obj_template_t>(choic->def.choic->caseQ); cas; cas = dlq_nextRec(cas)) {
        // Choices and cases do not appear in the data tree, so their nodes share names with the
        // siblings of the choice. After "leaf x", a "choice c { case d { leaf x" in the same
        // container is refused.
        for (auto *child = dlq_firstRec<obj_template_t>(cas->def.cas->datadefQ); child;
             child = dlq_nextRec(child)) {
            const xmlChar *cname = obj_get_name(child);
            obj_template_t *used = cname && yang_obj_name_may_clash(pl.que, cname)
                                       ? obj_find_template_test(pl.que, modname, cname)
                                       : nullptr;
            if (used) {
                log_error("\nError: object name '%s' in case '%s' already used in sibling node, on line %u",
                          to_char(cname), to_char(obj_get_name(cas)), used->tkerr.linenum);
                yang_obj_print_error(pl.tkc, pl.mod, &child->tkerr, ERR_DUPLICATE_ENTRY);
                clash = true;
            }
        }
    }
    return clash;
}

}  // namespace

// Reads one choice. It stays out of pl.que until finish, while its cases are already collected in
// its caseQ with the choice as their parent.
status_t consume_choice(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    constexpr uint32_t mask = YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_MANDATORY | YANG_OBJ_STATUS |
                              YANG_OBJ_DESCR | YANG_OBJ_CONFIG;
    auto sub = [&](obj_template_t *choic, tk_token_t *tk) {
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "case")) {
            return consume_case(pl.pcb, pl.tkc, pl.mod, choic->def.choic->caseQ, choic, true);
        }
        // The token is not consumed here; consume_short_case starts from it.
        if (case_data_kw(pl.mod, tk, true)) {
            return consume_case(pl.pcb, pl.tkc, pl.mod, choic->def.choic->caseQ, choic, false);
        }
        if (yang_obj_is_kw(tk, "default")) {
            // Only the name is stored, with no lookup of the case, which may still follow in the
            // body.
            return yang_read_obj_appinfo(choic, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &choic->def.choic->defval, &seen.defval,
                                              usages);
            });
        }
        if (yang_obj_common_substmt(pl, choic, seen, mask, &res)) {
            return res;
        }
        return yang_obj_refuse(pl, tk, "keyword");
    };
    // Unlike a full case, a choice with errors in its body is still queued if its name is usable
    // and nothing clashes. Later name checks can then find it, and the error is still returned.
    auto finish = [&](obj_template_t *choic, status_t last) {
        if (!yang_obj_name_ok(choic)) {
            obj_free_template(choic);
            return last;
        }
        if (choice_clash(pl, choic)) {
            obj_free_template(choic);
            return ERR_DUPLICATE_ENTRY;
        }
        obj_set_qmx_flags(choic);
        dlq_enque(&choic->qhdr, pl.que);
        yang_obj_note_added(pl.que, choic);
        return last;
    };
    return yang_obj_read_node(pl, OBJ_KIND_CHOICE, false, sub, finish);
}

// Reads one case in either form; withcase tells whether the cursor is on the "case" keyword or
// already on the data statement of a short case.
status_t consume_case(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *caseQ,
                      obj_template_t *parent, boolean withcase) {
    QMX_RET_IF_MISSING(!tkc || !mod || !caseQ, ERR_MISSING_PARAMETER);
    // caseQ serves as pl.que, both the queue searched for duplicates and the one the finished case
    // joins.
    const yang_obj_place_t pl{pcb, tkc, mod, caseQ, parent, nullptr};
    return withcase ? consume_full_case(pl) : consume_short_case(pl);
}
