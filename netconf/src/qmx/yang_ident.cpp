#include "yang_ident.h"

#include <unordered_set>

#include "log.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_stmt_extra.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_feature.h"

namespace {

// ---------------------------------------------------------------- reading

struct IdentDups {
    boolean base = false;
    boolean status = false;
    boolean descr = false;
    boolean ref = false;
};

// What the body reads besides the record's own members. Most identities have no extension
// usage or if-feature, so the queues are read here and move into an extra record only when
// something was added.
struct IdentBody : qmx_stmt_extra_reader_t {
    IdentDups dups;
};

status_t consume_base(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    qmx_identity_base_t *base = qmx_new_identity_base();
    if (!base) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // Several bases are a YANG 1.1 feature; YANG 1.0 allows one.
    boolean *dup = qmx_get_yang_version(mod) == 1 ? &body.dups.base : nullptr;
    const bool repeated = dup && *dup;
    status_t res = yang_consume_pid(tkc, mod, &base->prefix, &base->name, dup, &body.extra.appinfoQ);
    if (repeated || (!base->name && res != NO_ERR)) {
        qmx_free_identity_base(base);
        return res;
    }
    dlq_enque(&base->qhdr, &id->baseQ);
    id->isroot = false;
    return res;
}

status_t consume_id_iffeature(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_extra_t *extra) {
    if (qmx_get_yang_version(mod) != 1) {
        return yang_feature_consume_iffeature(tkc, mod, &extra->iffeatureQ, &extra->appinfoQ);
    }
    log_error("\nError: if-feature not allowed in YANG 1.0 identity-stmt");
    qmx_print_errormsg(tkc, mod, ERR_WRONG_TOKEN_VALUE);
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : ERR_WRONG_TOKEN_VALUE;
}

status_t consume_substmt(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    const tk_token_t *tk = tk_cur_token(tkc);
    dlq_hdr_t *appinfoQ = &body.extra.appinfoQ;
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &mod->appinfoQ);
    }
    if (yang_is_keyword(tk, "base")) {
        return consume_base(tkc, mod, id, body);
    }
    if (yang_is_keyword(tk, "status")) {
        return yang_consume_status(tkc, mod, &id->status, &body.dups.status, appinfoQ);
    }
    if (yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &id->descr, &body.dups.descr, appinfoQ);
    }
    if (yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &id->ref, &body.dups.ref, appinfoQ);
    }
    if (yang_is_keyword(tk, "if-feature")) {
        return consume_id_iffeature(tkc, mod, &body.extra);
    }
    status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    yang_report_unexpected(tkc, mod, res, "identity sub-statement");
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

// Hands what the body read to the identity's extra record, made only when there is something.
status_t keep_extra(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    if (!body.keep(&id->extra)) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

status_t consume_body(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id) {
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres;
    }
    IdentBody body;
    status_t res = yang_consume_substmts(tkc, mod, "identity sub-statement", [&](const tk_token_t *) {
        return consume_substmt(tkc, mod, id, body);
    });
    if (yang_fatal_status(res)) {
        return res;
    }
    status_t keepres = keep_extra(tkc, mod, id, body);
    return keepres != NO_ERR ? keepres : res;
}

}  // namespace

status_t consume_identity(tk_chain_t *tkc, qmx_module_t *mod) {
    if (!tkc || !mod) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_identity_t *id = qmx_new_identity();
    if (!id) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&id->tkerr, mod, kw ? kw->linenum : 0, kw ? kw->linepos : 0);
    id->isroot = true;
    status_t res = yang_consume_id_string(tkc, mod, &id->name);
    if (res == NO_ERR) {
        res = consume_body(tkc, mod, id);
    }
    if (!id->name || yang_fatal_status(res)) {
        qmx_free_identity(id);
        return res;
    }
    if (const qmx_identity_t *old = qmx_find_identity(mod, id->name, true)) {
        log_error("\nError: identity '%s' already defined in %s at line %u", to_char(id->name),
                  old->tkerr.mod && old->tkerr.mod->name ? to_char(old->tkerr.mod->name) : to_char(mod->name),
                  old->tkerr.linenum);
        res = ERR_DUPLICATE_ENTRY;
        yang_report_at(tkc, mod, &id->tkerr, res);
    }
    // an identity of a submodule is one of the module the submodule belongs to
    const xmlChar *modname = qmx_get_modname(mod);
    id->modname = modname ? modname : mod->name;
    id->nsid = qmx_get_mod_nsid(mod);
    id->res = res;
    dlq_enque(&id->qhdr, &mod->identityQ);
    return res;
}

// ---------------------------------------------------------------- resolving

namespace {

status_t bind_base(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id,
                   qmx_identity_base_t *base) {
    if (!base->name) {
        log_error("\nError: Invalid base name for identity statement '%s'",
                  id->name ? to_char(id->name) : "none");
        yang_report_at(tkc, mod, &id->tkerr, ERR_INVALID_NAME);
        return ERR_INVALID_NAME;
    }
    // A YANG 1.1 module resolves the identities of its submodules, whose text has its own prefixes.
    qmx_module_t *textmod = yang_text_mod(mod, &id->tkerr);
    if (!yang_is_own_prefix(textmod, base->prefix)) {
        return yang_find_imported_identity(pcb, tkc, mod, base->prefix, base->name, &id->tkerr,
                                           &base->identity);
    }
    if (id->name && xml_strcmp(base->name, id->name) == 0) {
        log_error("\nError: 'base %s' inside identity '%s'", to_char(base->name), to_char(id->name));
        yang_report_at(tkc, mod, &id->tkerr, ERR_DEFINITION_LOOP_DETECTED);
        return ERR_DEFINITION_LOOP_DETECTED;
    }
    base->identity = qmx_find_identity(textmod, base->name, true);
    if (!base->identity) {
        const bool p = base->prefix != nullptr;
        log_error("\nError: Base '%s%s%s' not found for identity statement '%s'",
                  p ? to_char(base->prefix) : "", p ? ":" : "", to_char(base->name),
                  id->name ? to_char(id->name) : "none");
        yang_report_at(tkc, mod, &id->tkerr, ERR_DEFINITION_NOT_FOUND);
        return ERR_DEFINITION_NOT_FOUND;
    }
    return NO_ERR;
}

status_t bind_bases(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id) {
    for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
        status_t res = bind_base(pcb, tkc, mod, id, base);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// One loop walk from start: every identity met at most once.
struct LoopWalk {
    qmx_identity_t *start;
    bool v1;
    std::unordered_set<const qmx_identity_t *> seen;
};

bool reaches_start(LoopWalk &w, qmx_identity_t *id, tk_chain_t *tkc, qmx_module_t *mod) {
    for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
        qmx_identity_t *next = base->identity;
        if (next == w.start) {
            if (w.v1) {
                log_error("\nError: identity base loop detected for '%s' in identity '%s'",
                          to_char(w.start->name), to_char(id->name));
            } else {
                log_error("\nError: identity base loop detected for '%s' in identity base '%s'",
                          to_char(w.start->name), to_char(base->name));
            }
            w.start->res = ERR_DEFINITION_LOOP_DETECTED;
            yang_report_at(tkc, mod, &w.start->tkerr, ERR_DEFINITION_LOOP_DETECTED);
            return true;
        }
        // Identities marked by an earlier walk are followed too: every start of a loop is
        // reported; the seen set ends walks around loops that do not pass the start.
        if (next && w.seen.insert(next).second && reaches_start(w, next, tkc, mod)) {
            return true;
        }
        if (w.v1) {
            break;
        }
    }
    return false;
}

// Lists the identity under every base it names, as the registry's lookups expect.
status_t list_under_bases(qmx_identity_t *id) {
    for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
        if (base->identity) {
            status_t res = qmx_add_derived_identity(base->identity, id);
            if (res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

// The bases of identities in a loop are left unbound: nothing may follow them, and freeing
// the module's identities in any order must not walk into one already freed.
void drop_loop_bases(qmx_module_t *mod) {
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (id->res != ERR_DEFINITION_LOOP_DETECTED) {
            continue;
        }
        for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
            base->identity = nullptr;
        }
    }
}

// After a resolve that stopped early, a bound base may not list the identity yet; such a
// base could be freed first and leave the identity pointing into freed memory, so it is
// unbound. Only on that failure path: the lookups are linear.
void unbind_unlisted_bases(qmx_module_t *mod) {
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
            if (base->identity && !qmx_find_backptr(qmx_get_identity_derivedQ(base->identity), id)) {
                base->identity = nullptr;
            }
        }
    }
}

status_t resolve_identities(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    const bool v1 = qmx_get_yang_version(mod) == 1;
    status_t retres = NO_ERR;
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        status_t res = bind_bases(pcb, tkc, mod, id);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = res != NO_ERR ? res : retres;
        if (!v1 && id->extra) {
            res = yang_feature_parse_iff_exprs(pcb, tkc, mod, &id->extra->iffeatureQ);
            if (yang_fatal_status(res)) {
                return res;
            }
            retres = res != NO_ERR ? res : retres;
        }
    }
    LoopWalk walk{nullptr, v1, {}};  // one seen set for every walk, emptied between them
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (id->res == ERR_DEFINITION_LOOP_DETECTED) {
            continue;
        }
        walk.start = id;
        walk.seen.clear();
        if (reaches_start(walk, id, tkc, mod)) {
            retres = ERR_DEFINITION_LOOP_DETECTED;
            continue;
        }
        status_t res = list_under_bases(id);
        if (res != NO_ERR) {
            return res;
        }
    }
    drop_loop_bases(mod);
    return retres;
}

}  // namespace

status_t yang_ident_resolve_identities(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    if (!mod) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = resolve_identities(pcb, tkc, mod);
    if (yang_fatal_status(res)) {
        unbind_unlisted_bases(mod);
    }
    return res;
}
