/*
 * Fills a record from one import or include statement, checks it, queues it on the module and
 * binds it to a loaded module or submodule. Both statements go through the same block reader, told
 * by a LinkFields where each value belongs. Loops are found through nodes that stay queued while a
 * nested load runs: imports on the parser control block's impchainQ, includes on the topmost
 * module's incnodeQ. A loaded submodule then moves to the topmost module's allincQ, where a later
 * include finds it without loading it again. The order check, queue, load matters, because it
 * decides who owns the record when a step fails.
 */
#include "yang_import.h"

#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_parse.h"
#include "yang_pcb.h"

namespace {

constexpr const char *NC_MODULE = "ietf-netconf";
// When a module of this name is registered, an import of NC_MODULE is bound to it and nothing is
// loaded.
constexpr const char *NC_STANDIN = "riro-vazaduv";

// A null on either side is unequal, even to another null. Callers that want a missing revision to
// match any revision have to test for it themselves.
bool same(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

// Put in front of the word "module" in messages, so that they read "module" or "submodule".
const char *sub_or_empty(const qmx_module_t *mod) {
    return mod->ismod ? "" : "sub";
}

// The sub-statements shared by import and include blocks.
struct LinkFields {
    // A null here also marks the statement as an include: consume_link_block then takes a bare
    // ';', and a prefix sub-statement is reported as unexpected.
    xmlChar **prefix;  // none for include
    xmlChar **revision;
    xmlChar **descr;
    xmlChar **ref;
    dlq_hdr_t *appinfoQ;
    // What the error for an unexpected token says was expected.
    const char *expstr;
};

// Reads a revision-date even when it is a repeat, so that the token chain moves past it and the
// rest of the block can still be parsed.
status_t consume_revision_date_stmt(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **revision, boolean *dup) {
    if (*dup) {
        qmx_print_errormsg(tkc, mod, ERR_ENTRY_EXISTS);
    }
    // Read into a local first: when the argument cannot be read, the revision found earlier stays
    // in the record.
    xmlChar *date = nullptr;
    status_t res = consume_revision_date(tkc, mod, &date);
    if (res == NO_ERR) {
        qmx_mem_free(*revision);  // a second one replaces the first
        *revision = date;
        res = yang_consume_semiapp(tkc, mod, nullptr);
    }
    // A failure to read the statement outranks the repeat. The flag is set after a failed read
    // too, so a second revision-date counts as a repeat even if the first was bad.
    res = (res == NO_ERR && *dup) ? ERR_ENTRY_EXISTS : res;
    *dup = true;
    return res;
}

// Handles one sub-statement of the block. The dups slots are 0 for prefix, 1 for revision-date, 2
// for description and 3 for reference.
status_t consume_link_substmt(tk_chain_t *tkc, qmx_module_t *mod, const LinkFields &f, boolean *dups) {
    const tk_token_t *tk = tk_cur_token(tkc);
    // YANG 1.0 has no description or reference under import and include, so in such a module both
    // fall through to the unexpected-token report below.
    const bool v2 = qmx_get_yang_version(mod) != 1;
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, f.appinfoQ);
    }
    if (f.prefix && yang_is_keyword(tk, "prefix")) {
        status_t res = yang_consume_strclause(tkc, mod, f.prefix, &dups[0], f.appinfoQ);
        // The value is checked after it was stored, so an invalid prefix stays in the record and
        // only the status tells of it.
        if (res == NO_ERR && *f.prefix && !qmx_valid_name(*f.prefix, xml_strlen(*f.prefix))) {
            log_error("\nError: invalid prefix value '%s'", to_char(*f.prefix));
            qmx_print_errormsg(tkc, mod, ERR_INVALID_NAME);
            res = ERR_INVALID_NAME;
        }
        return res;
    }
    if (yang_is_keyword(tk, "revision-date")) {
        return consume_revision_date_stmt(tkc, mod, f.revision, &dups[1]);
    }
    if (v2 && yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, f.descr, &dups[2], f.appinfoQ);
    }
    if (v2 && yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, f.ref, &dups[3], f.appinfoQ);
    }
    status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    yang_report_unexpected(tkc, mod, res, f.expstr);
    // Skipping the whole statement lets the block go on with the next one. If the skip itself
    // fails fatally, that status matters more than the unexpected token.
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

// ';' (include only) or the block of sub-statements.
status_t consume_link_block(tk_chain_t *tkc, qmx_module_t *mod, const LinkFields &f) {
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    // An import must name a prefix and so needs a block; an include may end right after its
    // argument.
    if (tk->typ == TK_TT_SEMICOL && !f.prefix) {
        return NO_ERR;
    }
    if (tk->typ != TK_TT_LBRACE) {
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, f.prefix ? "left brace" : "semi-colon or left brace");
        return ERR_WRONG_TOKEN_TYPE;
    }
    // One set of flags for each statement, so repeats are noticed within this block and not across
    // two imports.
    boolean dups[4] = {false, false, false, false};
    return yang_consume_substmts(tkc, mod, nullptr,
                                 [&](const tk_token_t *) { return consume_link_substmt(tkc, mod, f, dups); });
}

// ---------------------------------------------------------------- import checks

// In YANG 1.0, an earlier import of the same module.
status_t check_duplicate_import(tk_chain_t *tkc, qmx_module_t *mod, qmx_import_t *imp) {
    // YANG 1.1 lets a module import several revisions of another one, so there is nothing to
    // compare.
    if (qmx_get_yang_version(mod) != 1) {
        return NO_ERR;
    }
    // imp is not on importQ yet and cannot meet itself. The search ends at the first import of the
    // same module.
    for (auto *old = dlq_firstRec<qmx_import_t>(&mod->importQ); old; old = dlq_nextRec(old)) {
        if (!same(old->module, imp->module)) {
            continue;
        }
        // Two different revisions are an error only when both are given. Revision A against
        // revision B fails, while A against no revision goes on to the warnings below.
        if (old->revision && imp->revision && !same(old->revision, imp->revision)) {
            log_error("\nError: invalid duplicate import found on line %u", old->tkerr.linenum);
            yang_report_at(tkc, mod, &imp->tkerr, ERR_INVALID_DUPLICATE_IMPORT_STMT);
            return ERR_INVALID_DUPLICATE_IMPORT_STMT;
        }
        // Both warnings end in NO_ERR, so a repeated import is still queued and bound like any
        // other.
        if (!same(old->prefix, imp->prefix)) {
            yang_report_warning(tkc, mod, &imp->tkerr, WARN_DUPLICATE_IMPORT_WITH_DIFFERENT_PREFIX_VALUE,
                                "same import with different prefix found on line %u", old->tkerr.linenum);
        } else {
            yang_report_warning(tkc, mod, &imp->tkerr, WARN_DUPLICATE_IMPORT,
                                "duplicate import found on line %u", old->tkerr.linenum);
        }
        return NO_ERR;
    }
    return NO_ERR;
}

// Tests the direct clashes first and stops at the first hit; the chain of running imports is
// walked only if none was found. Whatever was found is reported once, at the import statement.
status_t check_import_loops(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb, qmx_import_t *imp) {
    status_t res = NO_ERR;
    if (same(imp->module, mod->name)) {
        log_error("\nError: import '%s' for current module", to_char(imp->module));
        res = ERR_IMPORT_LOOP;
    } else if (pcb->top && pcb->top != mod && same(imp->module, pcb->top->name)) {
        log_error("\nError: import loop for top-level %smodule '%s'", sub_or_empty(pcb->top),
                  to_char(imp->module));
        res = ERR_IMPORT_LOOP;
    } else if (!mod->ismod && same(imp->module, mod->belongs)) {
        log_error("\nError: submodule '%s' cannot import its parent module '%s'", to_char(mod->name),
                  to_char(imp->module));
        res = ERR_IMPORT_LOOP;
    } else if (same(imp->prefix, mod->prefix)) {
        log_error("\nError: import '%s' using prefix for current module (%s)", to_char(imp->module),
                  to_char(imp->prefix));
        res = ERR_RESOURCE_IN_USE;
    } else {
        for (auto *old = dlq_firstRec<qmx_import_t>(&mod->importQ); old; old = dlq_nextRec(old)) {
            // The same prefix for the same module passes, since that is the repeated import
            // check_duplicate_import has already warned about.
            if (same(old->prefix, imp->prefix) && !same(old->module, imp->module)) {
                log_error("\nImport %s on line %u already using prefix %s", to_char(old->module),
                          old->tkerr.linenum, to_char(old->prefix));
                res = ERR_RESOURCE_IN_USE;
                break;
            }
        }
    }
    if (res == NO_ERR) {
        // The chain holds the imports whose nested loads are still running. If A imports B, B
        // imports C and C imports B, the node for B is still queued when C is parsed, and the loop
        // is found.
        for (auto *node = dlq_firstRec<yang_node_t>(&pcb->impchainQ); node; node = dlq_nextRec(node)) {
            // A revision missing on either side matches any revision, so an import without one
            // cannot slip past a node that has one.
            if (same(node->name, imp->module) &&
                (!node->revision || !imp->revision || same(node->revision, imp->revision))) {
                log_error(
                    "\nError: loop created by import '%s' from module '%s', line %u", to_char(imp->module),
                    node->mod && node->mod->name ? to_char(node->mod->name) : "none", node->tkerr.linenum);
                res = ERR_IMPORT_LOOP;
                break;
            }
        }
    }
    if (res != NO_ERR) {
        yang_report_at(tkc, mod, &imp->tkerr, res);
    }
    return res;
}

// The imported module: the stand-in for ietf-netconf, a registered one, or a nested load.
status_t bind_import(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb, qmx_import_t *imp) {
    if (same(imp->module, to_xml(NC_MODULE))) {
        if (qmx_module_t *standin = qmx_find_module(to_xml(NC_STANDIN), nullptr)) {
            log_debug("\nSkipping import of ietf-netconf, using riro-vazaduv instead");
            imp->mod = standin;
            return NO_ERR;
        }
    }
    if (pcb->searchmode) {
        return NO_ERR;
    }
    // When best-match selection applies to this revision, the registry is not asked and the choice
    // is left to the loader.
    if (!qmxmod_use_bestmatch(imp->revision)) {
        if (qmx_module_t *reg = qmx_find_module(imp->module, imp->revision)) {
            imp->mod = reg;
            return NO_ERR;
        }
    }
    pcb->retmod = nullptr;
    qmx_module_t *imod = nullptr;
    status_t res = qmxmod_load_import_module(imp->module, imp->revision, pcb, YANG_PT_IMPORT, nullptr, &imod);
    // The loader's own status is kept in the record, because the caller gets a more general one on
    // failure.
    imp->res = res;
    const uint32_t cls = status_class(res);
    // Only statuses in the classes from internal to user count as a failed import. With another
    // non-zero status the import is still bound to the module the loader handed back.
    if (res != NO_ERR && cls >= ERR_CL_INTERNAL && cls <= ERR_CL_USER) {
        imp->mod = nullptr;
        const char *fn = mod->sourcefn ? to_char(mod->sourcefn) : to_char(mod->name);
        if (imp->revision) {
            log_error("\nError: '%s' import of module '%s' revision '%s' failed", fn, to_char(imp->module),
                      to_char(imp->revision));
        } else {
            log_error("\nError: '%s' import of module '%s' failed", fn, to_char(imp->module));
        }
        yang_report_at(tkc, mod, &imp->tkerr, res);
        // The loader's status was reported at the import statement; the caller just learns that
        // the imported module has errors.
        return ERR_IMPORTED_MODULE_HAS_ERRORS;
    }
    imp->mod = imod;
    return NO_ERR;
}

// Puts the import on the chain that check_import_loops walks. The node takes the name and revision
// pointers of imp, so that record has to outlive it.
status_t push_import_node(yang_pcb_t *pcb, qmx_module_t *mod, const qmx_import_t *imp) {
    yang_node_t *node = yang_new_node();
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    node->name = imp->module;
    node->revision = imp->revision;
    node->mod = mod;
    node->tkerr = imp->tkerr;
    dlq_enque(&node->qhdr, &pcb->impchainQ);
    return NO_ERR;
}

// Removes the last node, which is the right one only as long as each nested load pops what it
// pushed. An empty chain means that balance was lost and is an error.
status_t pop_import_node(yang_pcb_t *pcb) {
    yang_node_t *node = dlq_lastRec<yang_node_t>(&pcb->impchainQ);
    if (!node) {
        return ERR_OPERATION_FAILED;
    }
    dlq_remove(&node->qhdr);
    yang_free_node(node);
    return NO_ERR;
}

// After the statement was read: checks, then the nested load.
status_t process_import(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb, qmx_import_t *imp,
                        status_t res) {
    // An invalid date does not stop the import. It replaces the status passed in and is returned
    // at the end unless a later step fails.
    if (imp->revision) {
        status_t dateres = yang_validate_date_string(tkc, mod, &imp->tkerr, imp->revision);
        res = dateres != NO_ERR ? dateres : res;
    }
    // These two modes only record the statement: no prefix check, no loop check and no nested
    // load.
    if (pcb->deviationmode || pcb->searchmode) {
        dlq_enque(&imp->qhdr, &mod->importQ);
        return res;
    }
    status_t chk = NO_ERR;
    if (!imp->prefix) {
        qmx_mod_missing_err(tkc, mod, "import", "prefix");
        chk = ERR_DATA_MISSING;
    } else if ((chk = check_duplicate_import(tkc, mod, imp)) == NO_ERR) {
        chk = check_import_loops(tkc, mod, pcb, imp);
    }
    // imp is not on a queue yet, so it has to be freed here, and again if the push below fails.
    if (chk != NO_ERR) {
        qmx_free_import(imp);
        return chk;
    }
    if ((chk = push_import_node(pcb, mod, imp)) != NO_ERR) {
        qmx_free_import(imp);
        return chk;
    }
    // From here on the module's queue holds imp, and later failures must not free it. A failed
    // import therefore stays listed, with its status in res.
    dlq_enque(&imp->qhdr, &mod->importQ);
    // A separate record of the import for the control block's own list, made before the load so
    // that it is there even if the load fails.
    yang_import_ptr_t *ptr =
        yang_new_import_ptr(imp->module, imp->prefix, imp->revision, imp->descr, imp->ref);
    if (!ptr) {
        pop_import_node(pcb);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, &pcb->allimpQ);
    chk = bind_import(tkc, mod, pcb, imp);
    // The node comes off before chk is looked at; a failed load would otherwise leave it on the
    // chain and make a later import look like a loop.
    status_t popres = pop_import_node(pcb);
    if (chk != NO_ERR) {
        return chk;
    }
    // By now binding has succeeded. What is left is a failed pop, or else the status that reading
    // the statement gave.
    return popres != NO_ERR ? popres : res;
}

}  // namespace

status_t consume_import(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod || !pcb, ERR_MISSING_PARAMETER);
    qmx_import_t *imp = qmx_new_import();
    if (!imp) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // The position of the keyword is saved before the argument is read and the chain moves on, so
    // later errors point at the start of the statement.
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&imp->tkerr, mod, kw->linenum, kw->linepos);
    status_t res = yang_consume_id_string(tkc, mod, &imp->module);
    if (res == NO_ERR) {
        const LinkFields f{&imp->prefix, &imp->revision, &imp->descr,
                           &imp->ref,    &imp->appinfoQ, "module name"};
        res = consume_link_block(tkc, mod, f);
    }
    // Without a module name there is nothing to check or load. A non-fatal error with a name still
    // goes on, so that the module can be bound and further errors found.
    if (!imp->module || yang_fatal_status(res)) {
        qmx_free_import(imp);
        return res;
    }
    return process_import(tkc, mod, pcb, imp, res);
}

// ---------------------------------------------------------------- include

namespace {

// Submodules may include each other at several levels, but the queues of running and finished
// includes are kept on the module at the top of the parent links.
qmx_module_t *topmost(qmx_module_t *mod) {
    while (mod->parent) {
        mod = mod->parent;
    }
    return mod;
}

// Compares the include with those already queued on the same module, in each YANG version. A
// tolerated repeat gives a warning and sets *again; two different revisions are an error.
status_t check_include(tk_chain_t *tkc, qmx_module_t *mod, qmx_include_t *inc, bool *again) {
    for (auto *old = dlq_firstRec<qmx_include_t>(&mod->includeQ); old; old = dlq_nextRec(old)) {
        if (!same(old->submodule, inc->submodule)) {
            continue;
        }
        if (old->revision && inc->revision && !same(old->revision, inc->revision)) {
            log_error("\nError: invalid duplicate include found on line %u", old->tkerr.linenum);
            yang_report_at(tkc, mod, &inc->tkerr, ERR_INVALID_DUPLICATE_INCLUDE_STMT);
            return ERR_INVALID_DUPLICATE_INCLUDE_STMT;
        }
        yang_report_warning(tkc, mod, &inc->tkerr, WARN_DUPLICATE_INCLUDE,
                            "duplicate include found on line %u", old->tkerr.linenum);
        *again = true;
        return NO_ERR;
    }
    return NO_ERR;
}

status_t check_include_loops(tk_chain_t *tkc, qmx_module_t *mod, qmx_module_t *top, qmx_include_t *inc) {
    status_t res = NO_ERR;
    if (same(inc->submodule, mod->name)) {
        log_error("\nError: include '%s' for current submodule", to_char(inc->submodule));
        res = ERR_INCLUDE_LOOP;
    } else if (top != mod && same(inc->submodule, top->name)) {
        log_error("\nError: include loop for top-level %smodule '%s'", sub_or_empty(top), to_char(top->name));
        res = ERR_INCLUDE_LOOP;
    } else if (!mod->ismod && same(inc->submodule, mod->belongs)) {
        log_error("\nError: submodule '%s' cannot include its parent module '%s'", to_char(mod->name),
                  to_char(inc->submodule));
        res = ERR_INCLUDE_LOOP;
    } else {
        // incnodeQ holds only includes whose load is still running. If A includes B and B includes
        // A, the node for A is found here; a submodule that has finished loading is no longer
        // queued and may be included again.
        for (auto *node = dlq_firstRec<yang_node_t>(&top->incnodeQ); node; node = dlq_nextRec(node)) {
            if (same(node->name, inc->submodule) &&
                (!node->revision || !inc->revision || same(node->revision, inc->revision))) {
                log_error("\nError: loop created by include '%s' from %smodule '%s', line %u",
                          to_char(inc->submodule), node->mod ? sub_or_empty(node->mod) : "",
                          node->mod && node->mod->name ? to_char(node->mod->name) : "none",
                          node->tkerr.linenum);
                res = ERR_INCLUDE_LOOP;
                break;
            }
        }
    }
    if (res != NO_ERR) {
        yang_report_at(tkc, mod, &inc->tkerr, res);
    }
    return res;
}

// The nested load of the submodule; the node keeps the record it hands back.
status_t load_submodule(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb, qmx_module_t *top,
                        qmx_include_t *inc, yang_node_t *node) {
    // Queued before the load starts, so that includes met while parsing the submodule can see this
    // one as running.
    dlq_enque(&node->qhdr, &top->incnodeQ);
    pcb->retmod = nullptr;
    qmx_module_t *submod = nullptr;
    status_t res =
        qmxmod_load_import_module(inc->submodule, inc->revision, pcb, YANG_PT_INCLUDE, top, &submod);
    pcb->retmod = nullptr;
    // The node must leave this queue before it is freed or moved to allincQ, because its one queue
    // header can link it into one queue at a time.
    dlq_remove(&node->qhdr);
    if (res != NO_ERR) {
        if (inc->revision) {
            log_error("\nError: include of submodule '%s' revision '%s' failed", to_char(inc->submodule),
                      to_char(inc->revision));
        } else {
            log_error("\nError: include of submodule '%s' failed", to_char(inc->submodule));
        }
        yang_report_at(tkc, mod, &inc->tkerr, res);
    }
    // A main module is no valid result for an include, and a record already marked as added is not
    // taken over either. Only one that was not added is freed here.
    if (submod && (submod->ismod || submod->added)) {
        if (!submod->added) {
            qmx_free_module(submod);
        }
        submod = nullptr;
    }
    if (!submod) {
        yang_free_node(node);
        return res;
    }
    // A submodule handed back along with an error is kept as well, with the error in node->res, so
    // a later include of it finds this record.
    node->submod = submod;
    node->res = res;
    dlq_enque(&node->qhdr, &top->allincQ);
    inc->submod = submod;
    log_debug3("\nAdd node %p with submod %p (%s) to mod (%s) in Q %p", static_cast<void *>(node),
               static_cast<void *>(submod), to_char(submod->name), to_char(top->name),
               static_cast<void *>(&top->allincQ));
    return res;
}

status_t process_include(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb, qmx_include_t *inc,
                         status_t res) {
    if (inc->revision) {
        status_t dateres = yang_validate_date_string(tkc, mod, &inc->tkerr, inc->revision);
        res = dateres != NO_ERR ? dateres : res;
    }
    // Unlike an import, an include is still loaded in deviation mode; only search mode stops after
    // recording it.
    if (pcb->searchmode) {
        dlq_enque(&inc->qhdr, &mod->includeQ);
        return res;
    }
    qmx_module_t *top = topmost(mod);
    bool again = false;
    status_t chk = check_include(tkc, mod, inc, &again);
    if (chk == NO_ERR) {
        chk = check_include_loops(tkc, mod, top, inc);
    }
    // inc is still unqueued at this point and has no other owner. Once it is on includeQ, the
    // failures below leave it there.
    if (chk != NO_ERR) {
        qmx_free_include(inc);
        return chk;
    }
    dlq_enque(&inc->qhdr, &mod->includeQ);
    // A repeat that was itself read with errors adds nothing more; a good repeat goes on and
    // shares the submodule already loaded.
    if (again && res != NO_ERR) {
        return res;
    }
    // The submodule may have been loaded for any module under the same top, so includes from
    // different submodules share one record.
    if (yang_node_t *done = yang_find_node(&top->allincQ, inc->submodule, inc->revision)) {
        inc->submod = done->submod;
        return res;
    }
    yang_node_t *node = yang_new_node();
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Pointers into inc, which the module's includeQ now holds, so the node does not outlast them
    // during the load.
    node->name = inc->submodule;
    node->revision = inc->revision;
    node->mod = mod;
    node->tkerr = inc->tkerr;
    status_t loadres = load_submodule(tkc, mod, pcb, top, inc, node);
    // A failed load outranks an earlier non-fatal error in the statement.
    return loadres != NO_ERR ? loadres : res;
}

}  // namespace

status_t consume_include(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod || !pcb, ERR_MISSING_PARAMETER);
    qmx_include_t *inc = qmx_new_include();
    if (!inc) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&inc->tkerr, mod, kw->linenum, kw->linepos);
    status_t res = yang_consume_id_string(tkc, mod, &inc->submodule);
    if (res == NO_ERR) {
        // The null prefix slot makes the shared block reader follow the rules for an include.
        const LinkFields f{nullptr, &inc->revision, &inc->descr, &inc->ref, &inc->appinfoQ, "submodule name"};
        res = consume_link_block(tkc, mod, f);
    }
    if (!inc->submodule || yang_fatal_status(res)) {
        // Keeps an include without a name from being returned as a success.
        if (!inc->submodule && res == NO_ERR) {
            res = ERR_DATA_MISSING;
        }
        qmx_free_include(inc);
        return res;
    }
    return process_include(tkc, mod, pcb, inc, res);
}
