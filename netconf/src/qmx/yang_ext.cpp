/*
 * Parses an extension definition into a template and adds it to the module, so that later usages
 * can be matched to it. The name is read first, then the optional block, whose sub-statements are
 * dispatched one at a time and write straight into the template; last comes the duplicate check
 * and the binding to registered callbacks. Non-fatal errors are carried along and returned at the
 * end, while fatal ones free the template and stop at once.
 */
#include "yang_ext.h"

#include "ext.h"
#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"

namespace {

// What an argument sub-statement fills: the template's fields for the first one, scratch
// places that are thrown away for a later one.
struct ArgTarget {
    boolean *yin;
    dlq_hdr_t *appinfoQ;
};

// The block of an argument: yin-element (once) and extension usages.
status_t consume_argument_block(tk_chain_t *tkc, qmx_module_t *mod, const ArgTarget &into) {
    // Lives as long as this one block, so yin-element may appear once per argument, not once per
    // extension.
    boolean yindup = false;
    return yang_consume_substmts(tkc, mod, nullptr, [&](const tk_token_t *tk) {
        if (yang_is_keyword(tk, "yin-element")) {
            return yang_consume_boolean(tkc, mod, into.yin, &yindup, into.appinfoQ);
        }
        if (tk->typ == TK_TT_MSTRING) {
            return qmx_consume_appinfo(tkc, mod, into.appinfoQ);
        }
        status_t bad = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
        qmx_mod_exp_err(tkc, mod, bad, nullptr);
        return bad;
    });
}

// argument name [ ';' | '{' yin-element, usages '}' ]. A second argument reports 223;
// its name, yin-element and usages are read and dropped.
status_t consume_argument(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext, boolean *dup) {
    // Remembered before the flag is raised below; it decides for the rest of the function whether
    // the results are kept or dropped.
    const bool later = *dup;
    status_t res = NO_ERR;
    if (later) {
        qmx_print_errormsg(tkc, mod, ERR_ENTRY_EXISTS);
        res = ERR_ENTRY_EXISTS;
    }
    *dup = true;
    xmlChar *arg = nullptr;
    status_t argres = yang_consume_id_string(tkc, mod, &arg);
    if (yang_fatal_status(argres)) {
        return argres;
    }
    // The name of a repeated argument is freed here, because storing it would overwrite, and leak,
    // the one ext->arg already owns.
    if (later) {
        qmx_mem_free(arg);
    } else {
        ext->arg = arg;
    }
    res = argres != NO_ERR ? argres : res;
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres != NO_ERR ? endres : res;
    }
    boolean scratch_yin = false;
    dlq_hdr_t scratchQ;
    // Created for a first argument as well, so that the clean-up after the block needs no
    // condition.
    dlq_createSQue(&scratchQ);
    const ArgTarget into =
        later ? ArgTarget{&scratch_yin, &scratchQ} : ArgTarget{&ext->arg_yin, &ext->appinfoQ};
    status_t blockres = consume_argument_block(tkc, mod, into);
    qmx_clean_appinfoQ(&scratchQ);
    return blockres != NO_ERR ? blockres : res;
}

// One set per extension body, kept outside consume_substmt because that function runs anew for
// each sub-statement and could not otherwise notice a repeat.
struct ExtDups {
    boolean arg = false;
    boolean status = false;
    boolean descr = false;
    boolean ref = false;
};

status_t consume_substmt(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext, ExtDups &dups) {
    const tk_token_t *tk = tk_cur_token(tkc);
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &ext->appinfoQ);
    }
    if (yang_is_keyword(tk, "argument")) {
        return consume_argument(tkc, mod, ext, &dups.arg);
    }
    if (yang_is_keyword(tk, "status")) {
        return yang_consume_status(tkc, mod, &ext->status, &dups.status, &ext->appinfoQ);
    }
    if (yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &ext->descr, &dups.descr, &ext->appinfoQ);
    }
    if (yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &ext->ref, &dups.ref, &ext->appinfoQ);
    }
    status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    qmx_mod_exp_err(tkc, mod, res, "keyword");
    return res;
}

// After the name: ';', or the block. Another token is reported and ends the statement.
status_t consume_body(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext) {
    boolean block = false;
    status_t res = yang_consume_block_open(tkc, mod, &block);
    if (res != NO_ERR || !block) {
        return res;
    }
    ExtDups dups;
    return yang_consume_substmts(tkc, mod, nullptr,
                                 [&](const tk_token_t *) { return consume_substmt(tkc, mod, ext, dups); });
}

// A new definition: refused when the name is taken in the module or its submodules,
// otherwise bound to its registered callbacks and added.
status_t add_extension(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext) {
    if (const ext_template_t *old = ext_find_extension_all(mod, ext->name)) {
        const qmx_module_t *oldmod = old->tkerr.mod;
        log_error("\nError: extension '%s' already defined in '%s' at line %u", to_char(ext->name),
                  (oldmod && oldmod->name) ? to_char(oldmod->name) : "--", old->tkerr.linenum);
        // The error position points into ext, so the template may be freed only after the message
        // has been printed.
        tkc->curerr = &ext->tkerr;
        qmx_print_errormsg(tkc, mod, ERR_DUPLICATE_ENTRY);
        ext_free_template(ext);
        return ERR_DUPLICATE_ENTRY;
    }
    // Callbacks are bound before the template enters the queue, so a definition found there has
    // already been through the lookup.
    ext_find_cbfn(mod->name, ext->name, ext);
    dlq_enque(&ext->qhdr, &mod->extensionQ);
    // In statement mode the module also keeps a record of its statements in the order read.
    if (!mod->stmtmode) {
        return NO_ERR;
    }
    yang_stmt_t *stmt = yang_new_ext_stmt(ext);
    if (!stmt) {
        log_error("\nError: malloc failure for ext_stmt");
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        // The template is already in mod->extensionQ and belongs to the module, so it is not freed
        // on this failure.
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&stmt->qhdr, &mod->stmtQ);
    return NO_ERR;
}

}  // namespace

status_t yang_ext_consume_extension(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    (void)pcb;  // extension definitions need nothing of the load request
    if (!tkc || !mod) {
        return ERR_MISSING_PARAMETER;
    }
    ext_template_t *ext = ext_new_template();
    if (!ext) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    const tk_token_t *kw = tk_cur_token(tkc);
    // The position is taken while the keyword is still the current token; add_extension prints it
    // when a later definition has the same name.
    qmx_set_error(&ext->tkerr, mod, kw ? kw->linenum : 0, kw ? kw->linepos : 0);
    status_t res = yang_consume_id_string(tkc, mod, &ext->name);
    // A name error that is not fatal lets the body be read all the same, which moves the chain
    // past this statement.
    if (yang_fatal_status(res)) {
        ext_free_template(ext);
        return res;
    }
    status_t bodyres = consume_body(tkc, mod, ext);
    if (yang_fatal_status(bodyres)) {
        ext_free_template(ext);
        return bodyres;
    }
    res = bodyres != NO_ERR ? bodyres : res;
    // Without a name there is nothing to look up or bind, so the template is dropped and the
    // earlier error returned.
    if (!ext->name) {
        ext_free_template(ext);
        return res;
    }
    // A named definition is added even when its body had a non-fatal error, so usages of it can
    // still be found; the error is returned regardless.
    status_t addres = add_extension(tkc, mod, ext);
    return addres != NO_ERR ? addres : res;
}
