/*
 * Reads the pieces that YANG statements share from a token chain: string, identifier, number and
 * keyword arguments, the ';' or block that ends a statement, and whole must and when statements. A
 * typical reader checks its duplicate flag, advances the chain's cursor over the argument, stores
 * the value and then reads the statement end. A recoverable error is carried along until that end
 * is read, while a status that yang_fatal_status accepts stops the reader at once. Other functions
 * resolve prefixed names through a module's imports, loading modules on demand. The checks for
 * unused definitions read marks that lookups set, so they belong after those lookups.
 */
#include "yang.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ext.h"
#include "grp.h"
#include "log.h"
#include "obj.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_errinfo.h"
#include "qmx_feature.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmxmod_load.h"
#include "tk_num.h"
#include "tstamp.h"
#include "typ.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "yang_appinfo.h"

namespace {

// Reports an unexpected token as every statement reader does, but leaves the cursor where
// it was: the caller knows how much of the statement is left to skip.
void report_unexpected(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr) {
    tk_token_t *saved = tkc->cur;
    qmx_mod_exp_err(tkc, mod, res, expstr);
    tkc->cur = saved;
}

// ';' or '{' after a statement's argument (*block set for '{'). Another token is reported and
// fails; keep_cursor leaves the cursor on it instead of skipping past the bad statement.
status_t read_block_open(tk_chain_t *tkc, qmx_module_t *mod, boolean *block, bool keep_cursor) {
    *block = false;
    const tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_SEMICOL) {
        return NO_ERR;
    }
    if (tk->typ != TK_TT_LBRACE) {
        if (keep_cursor) {
            report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE, "semi-colon or left brace");
        } else {
            qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, "semi-colon or left brace");
        }
        return ERR_WRONG_TOKEN_TYPE;
    }
    *block = true;
    return NO_ERR;
}

bool is_statement_punct(tk_type_t t) {
    return t == TK_TT_LBRACE || t == TK_TT_RBRACE || t == TK_TT_SEMICOL;
}

// The text of a token as one argument: prefix, colon and value for a prefixed token; the
// token kind's name for a token without text.
xmlChar *copy_token_text(const tk_token_t *tk) {
    // A string token of length 0 does not take this path. It yields an allocated empty string,
    // which keeps an empty argument distinct from a token such as '{' that carries no text.
    if (!tk_type_is_string(tk->typ) && (!tk->val || tk->len == 0)) {
        return xml_strdup(to_xml(tk_get_token_name(tk->typ)));
    }
    // plen includes the colon. For prefix "if" and value "name" it is 3, the buffer takes 3 + 4 +
    // 1 = 8 bytes, the colon lands at index 2, the value starts at index 3 and the terminator sits
    // at index 7. Without a prefix plen is 0 and the value starts the buffer.
    uint32_t plen = (tk->prefix && tk_prefixlen(tk)) ? tk_prefixlen(tk) + 1 : 0;
    auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(plen + tk->len + 1));
    if (!buf) {
        return nullptr;
    }
    if (plen) {
        memcpy(buf, tk->prefix, plen - 1);
        buf[plen - 1] = ':';
    }
    if (tk->len) {
        memcpy(buf + plen, tk->val, tk->len);
    }
    buf[plen + tk->len] = 0;
    return buf;
}

// The scan is bounded by len and does not look for a terminating zero. A length of 0 gives false,
// so a reader that must refuse empty text has to test for that itself.
bool has_space(const xmlChar *str, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        if (xml_isspace(str[i])) {
            return true;
        }
    }
    return false;
}

// A string argument read as an identifier-ref: split at the first colon when both sides are
// identifiers, else taken whole when it is one identifier.
status_t split_pid_text(const tk_token_t *tk, xmlChar **prefix, xmlChar **name) {
    const xmlChar *val = tk->val ? tk->val : to_xml("");
    // For the text "a:b" the colon is at offset 1, so plen is 1 and nlen is 3 - 1 - 1 = 1, giving
    // prefix "a" and name "b". A text such as ":b" has an empty left side, and whether it is split
    // rests on qmx_valid_name accepting that side.
    const auto *colon = static_cast<const xmlChar *>(memchr(val, ':', tk->len));
    if (colon) {
        auto plen = static_cast<uint32_t>(colon - val);
        uint32_t nlen = tk->len - plen - 1;
        if (qmx_valid_name(val, plen) && qmx_valid_name(colon + 1, nlen)) {
            *prefix = xml_strndup(val, plen);
            *name = xml_strndup(colon + 1, nlen);
            // When just one of the two copies could be made, it stays in its out-parameter.
            // yang_consume_pid_string frees both on failure, so nothing is released here.
            return (*prefix && *name) ? NO_ERR : ERR_INT_MALLOC_FAILED;
        }
    }
    // This is also reached when a colon was found but one side was not a valid name. The text then
    // has to pass as a single identifier, and prefix keeps the null the caller gave it.
    if (has_space(val, tk->len) || !qmx_valid_name(val, tk->len)) {
        return ERR_INVALID_NAME;
    }
    *name = xml_strndup(val, tk->len);
    return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Unquoted tokens arrive already divided into prefix and value, so their parts are checked
// directly, while other string tokens go through split_pid_text. The out-parameters are
// overwritten without being freed, and prefix is not written for an unprefixed name. The caller
// must therefore set both to null first.
status_t read_pid_token(const tk_token_t *tk, xmlChar **prefix, xmlChar **name) {
    switch (tk->typ) {
        case TK_TT_TSTRING:
            if (!qmx_valid_name(tk->val, tk->len)) {
                return ERR_INVALID_NAME;
            }
            *name = xml_strndup(tk->val, tk->len);
            return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
        case TK_TT_MSTRING:
            if (!qmx_valid_name(tk->prefix, tk_prefixlen(tk)) || !qmx_valid_name(tk->val, tk->len)) {
                return ERR_INVALID_NAME;
            }
            *prefix = xml_strndup(tk->prefix, tk_prefixlen(tk));
            *name = xml_strndup(tk->val, tk->len);
            return (*prefix && *name) ? NO_ERR : ERR_INT_MALLOC_FAILED;
        case TK_TT_STRING:
        case TK_TT_QSTRING:
        case TK_TT_SQSTRING:
            return split_pid_text(tk, prefix, name);
        default:
            return ERR_WRONG_TOKEN_TYPE;
    }
}

// Clearing the pointer together with the release means a caller that later frees its out-parameter
// does not free the same memory twice.
void free_and_clear(xmlChar **str) {
    qmx_mem_free(*str);
    *str = nullptr;
}

// Sends the next report of the chain to the statement's own position.
void report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    // With a null tkerr the chain's current error position is left alone, so the report goes
    // wherever the chain already points. yang_report_at differs here: it overwrites the position
    // even with null.
    if (tkc && tkerr) {
        tkc->curerr = tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
}

}  // namespace

// Takes the next token as an argument whatever its kind, except for braces and semicolons, which
// would mean that the argument is absent. On success the caller owns the copy in *result. On
// failure the cursor stays on the offending token, because report_unexpected restores it.
status_t yang_consume_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        report_unexpected(tkc, mod, ERR_EOF_REACHED, "string");
        return ERR_EOF_REACHED;
    }
    if (is_statement_punct(tk->typ)) {
        report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE, "string");
        return ERR_WRONG_TOKEN_TYPE;
    }
    // A null result asks for the argument to be read and checked without being copied.
    // yang_consume_strclause relies on this for duplicates and for texts that are not to be kept.
    if (!result) {
        return NO_ERR;
    }
    xmlChar *copy = copy_token_text(tk);
    if (!copy) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    if (tkc->flags & TK_FL_DOCMODE) {
        status_t res = new_token_ptr(tkc, tk, result);
        if (res != NO_ERR) {
            qmx_mem_free(copy);
            return res;
        }
    }
    *result = copy;
    return NO_ERR;
}

// Reads an identifier with an optional prefix and hands ownership of both strings to the caller.
// On success a null *prefix means that none was written. On failure both are null, even if one of
// the two copies had been made.
status_t yang_consume_pid_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !prefix || !name, ERR_MISSING_PARAMETER);
    *prefix = nullptr;
    *name = nullptr;
    tk_token_t *tk = tk_advance(tkc);
    status_t res = tk ? read_pid_token(tk, prefix, name) : ERR_EOF_REACHED;
    if (res == NO_ERR) {
        return NO_ERR;
    }
    free_and_clear(prefix);
    free_and_clear(name);
    // Running out of memory says nothing about the token, so it is reported without the "expected"
    // text that the syntax errors get.
    if (res == ERR_INT_MALLOC_FAILED) {
        qmx_print_errormsg(tkc, mod, res);
    } else {
        report_unexpected(tkc, mod, res, "identifier-ref string");
    }
    return res;
}

namespace {

// The imported module, loaded on first use unless the block reads a deviation module or
// may only look at modules already loaded.
status_t load_import(yang_pcb_t *pcb, qmx_import_t *imp, qmx_module_t **imod) {
    *imod = qmx_resolve_import(imp);
    // A module that may not be loaded is no error at this level: the result is NO_ERR with *imod
    // null. Callers must test both the status and the pointer, and those here turn the null into
    // ERR_DEFINITION_NOT_FOUND.
    if (*imod || (pcb && (pcb->deviationmode || pcb->noimportload))) {
        return NO_ERR;
    }
    status_t res = qmxmod_load_module(imp->module, imp->revision, pcb ? pcb->savedevQ : nullptr, imod);
    if (res == NO_ERR && *imod) {
        // Remembering the module in the import gives later code that reads imp->mod, such as
        // yang_check_imports_used, the module that was loaded here.
        imp->mod = *imod;
    }
    return res;
}

}  // namespace

// Works in three steps that each have their own report: the prefix must belong to an import of
// mod, the imported module must be available, and it must define the extension. *ext is cleared
// before the first step, so it is null after any failure past the parameter check. A missing
// parameter is returned without a report.
status_t yang_find_imported_extension(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                      ext_template_t **ext) {
    if (!mod || !prefix || !name || !ext) {
        return ERR_MISSING_PARAMETER;
    }
    *ext = nullptr;
    qmx_import_t *imp = qmx_find_pre_import(mod, prefix);
    if (!imp) {
        log_error("\nError: import for prefix '%s' not found", to_char(prefix));
        report_at(tkc, mod, tkerr, ERR_UNDEFINED_PREFIX);
        return ERR_UNDEFINED_PREFIX;
    }
    qmx_module_t *imod = nullptr;
    status_t res = load_import(pcb, imp, &imod);
    if (res == NO_ERR && !imod) {
        res = ERR_DEFINITION_NOT_FOUND;
    }
    if (res != NO_ERR) {
        log_error("\nError: failure importing module '%s'", to_char(imp->module));
        report_at(tkc, mod, tkerr, res);
        return res;
    }
    *ext = ext_find_extension(imod, name);
    if (!*ext) {
        log_error("\nError: extension definition for '%s:%s' not found in module %s", to_char(prefix),
                  to_char(name), to_char(imod->name));
        report_at(tkc, mod, tkerr, ERR_DEFINITION_NOT_FOUND);
        return ERR_DEFINITION_NOT_FOUND;
    }
    return NO_ERR;
}

// ---------------------------------------------------------------- keywords and statement ends

status_t yang_check_nesting(tk_chain_t *tkc, qmx_module_t *mod) {
    // The walk covers the chain's whole token queue from its first record and does not depend on
    // the cursor. The cursor is moved just to report an error.
    QMX_RET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    uint32_t depth = 0;
    for (auto *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ == TK_TT_RBRACE) {
            // Subtracting the result of the comparison takes off 1 when a block is open and 0
            // otherwise. A stray '}' thus cannot wrap the unsigned depth round to a huge value,
            // which would trip the limit at the next '{'.
            depth -= depth > 0;
        } else if (tk->typ == TK_TT_LBRACE && ++depth > YANG_MAX_NESTING) {
            log_error("\nError: statements nested deeper than %u levels", YANG_MAX_NESTING);
            // The report follows the chain's cursor, so it is put on the brace that went too deep
            // and then set back for whoever continues reading.
            tk_token_t *was = tkc->cur;
            tkc->cur = tk;
            qmx_print_errormsg(tkc, mod, ERR_TOO_BIG);
            tkc->cur = was;
            return ERR_TOO_BIG;
        }
    }
    return NO_ERR;
}

// Moves the cursor to the last token of the current statement, either its ';' or the '}' that
// closes its block. From "a" in "a { b; c { } }" the depth goes to 1, the ';' after b is passed
// over because a block is open, the inner braces take the depth to 2 and back to 1, and the final
// '}' ends the skip.
status_t yang_skip_statement(tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    uint32_t depth = 0;
    if (tkc->cur && !tk_cur_is_start(tkc)) {
        // The statement may be a lone '{' or ';' the caller stopped on.
        if (tkc->cur->typ == TK_TT_SEMICOL) {
            // The cursor already stands on the end of the statement. Advancing from here would
            // swallow the statement that follows.
            return NO_ERR;
        }
        if (tkc->cur->typ == TK_TT_LBRACE) {
            // The opening brace has already been read, so the loop will not meet it. Counting it
            // here makes the matching '}' end the skip instead of an inner ';'.
            depth = 1;
        }
    }
    for (;;) {
        tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
            return ERR_EOF_REACHED;
        }
        if (tk->typ == TK_TT_LBRACE) {
            depth++;
        } else if (tk->typ == TK_TT_RBRACE) {
            // Testing for 1 or less before the decrement means depth never drops below 0, which
            // matters because it is unsigned.
            if (depth <= 1) {
                return NO_ERR;
            }
            depth--;
        } else if (tk->typ == TK_TT_SEMICOL && depth == 0) {
            return NO_ERR;
        }
    }
}

// Tells callers whether to give up or to carry on with the next statement. Statuses from 124
// upwards count as recoverable, except for ERR_EOF_REACHED, after which there are no tokens left
// to go on with.
bool yang_fatal_status(status_t res) {
    return (res != NO_ERR && res < 124) || res == ERR_EOF_REACHED;
}

namespace {

// Reads the inside of a block whose '{' is already consumed, up to and including its '}'. The next
// token is peeked at first, so that an external statement is still unread when
// qmx_consume_appinfo_ex takes over. Recoverable errors do not stop the loop: the last one is kept
// and returned at the closing brace.
status_t consume_usage_block(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                             boolean allow_noprefix) {
    status_t retres = NO_ERR;
    for (;;) {
        tk_type_t next = tk_next_typ(tkc);
        if (next == TK_TT_NONE) {
            // Peeking did not move the cursor, so it is advanced to the end of the chain before
            // the report is made.
            tk_advance(tkc);
            qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
            return ERR_EOF_REACHED;
        }
        if (next == TK_TT_RBRACE) {
            tk_advance(tkc);
            return retres;
        }
        status_t res = NO_ERR;
        // A prefixed keyword marks an external statement. An unprefixed one is accepted just when
        // allow_noprefix is set, and otherwise falls to the branch that reports it and skips the
        // statement.
        if (next == TK_TT_MSTRING || (allow_noprefix && next == TK_TT_TSTRING)) {
            res =
                appinfoQ ? qmx_consume_appinfo_ex(tkc, mod, appinfoQ, allow_noprefix) : ERR_MISSING_PARAMETER;
        } else {
            // The refused token has to become current before it is reported, since both the report
            // and yang_skip_statement work from the cursor.
            tk_advance(tkc);
            res = next == TK_TT_TSTRING ? ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT : ERR_WRONG_TOKEN_TYPE;
            report_unexpected(tkc, mod, res, "external statement");
            status_t skipres = yang_skip_statement(tkc, mod);
            if (yang_fatal_status(skipres)) {
                return skipres;
            }
        }
        if (yang_fatal_status(res)) {
            return res;
        }
        // A later success does not wipe out an earlier error. With the results error, success,
        // success the block still returns the error.
        retres = res != NO_ERR ? res : retres;
    }
}

}  // namespace

// Reads a statement's end: either ';' or a block that may hold external statements. It keeps the
// cursor on a wrong token so that the code below can decide whether that token belongs to whatever
// comes next.
status_t yang_consume_semiapp_ex(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 boolean allow_noprefix) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    boolean block = false;
    status_t res = read_block_open(tkc, mod, &block, true);
    if (res == ERR_WRONG_TOKEN_TYPE) {
        const tk_type_t typ = tkc->cur->typ;
        // These tokens suggest that just the ';' was left out. In "units a reference b;" the word
        // "reference" is found where the end should be, and backing up lets the enclosing block
        // read it as its next keyword. A '}' is likewise given back so that it can close the
        // enclosing block. The error is still returned.
        if (typ == TK_TT_RBRACE || typ == TK_TT_TSTRING || typ == TK_TT_MSTRING) {
            tk_backup(tkc);
        }
    }
    if (res != NO_ERR || !block) {
        return res;
    }
    return consume_usage_block(tkc, mod, appinfoQ, allow_noprefix);
}

// On a wrong token the bad statement has already been skipped when this returns, so a caller must
// not skip again. yang_consume_block_open is the variant for callers that do the skipping
// themselves.
status_t yang_consume_block_start(tk_chain_t *tkc, qmx_module_t *mod, boolean *block) {
    return read_block_open(tkc, mod, block, false);
}

// On a wrong token the cursor is left on that token, and the caller decides how to recover, for
// instance with yang_skip_statement, which also copes with starting on a brace or a semicolon.
status_t yang_consume_block_open(tk_chain_t *tkc, qmx_module_t *mod, boolean *block) {
    return read_block_open(tkc, mod, block, true);
}

status_t yang_consume_semiapp(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ) {
    return yang_consume_semiapp_ex(tkc, mod, appinfoQ, false);
}

// ---------------------------------------------------------------- one-argument statements

status_t yang_consume_id_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result) {
    // Accepts one identifier without a prefix, quoted or not. *result is null on every failure
    // past the parameter check, and on success the caller owns the copy. The length check at the
    // end works on the stored copy and does not change the status returned.
    QMX_RET_QUIET_IF_MISSING(!tkc || !result, ERR_MISSING_PARAMETER);
    *result = nullptr;
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        report_unexpected(tkc, mod, ERR_EOF_REACHED, "identifier string");
        return ERR_EOF_REACHED;
    }
    status_t res = NO_ERR;
    switch (tk->typ) {
        case TK_TT_MSTRING:
            // A prefixed name gets its own message, because naming the prefix is more helpful than
            // the general "identifier string" expectation used for the other errors.
            log_error("\nError: Prefix '%s' not allowed", to_char(tk->prefix));
            qmx_print_errormsg(tkc, mod, ERR_INVALID_NAME);
            return ERR_INVALID_NAME;
        case TK_TT_TSTRING:
        case TK_TT_STRING:
        case TK_TT_QSTRING:
        case TK_TT_SQSTRING:
            if (!tk->val || has_space(tk->val, tk->len) || !qmx_valid_name(tk->val, tk->len)) {
                res = ERR_INVALID_NAME;
            }
            break;
        default:
            res = ERR_WRONG_TOKEN_TYPE;
            break;
    }
    if (res != NO_ERR) {
        report_unexpected(tkc, mod, res, "identifier string");
        return res;
    }
    *result = xml_strndup(tk->val, tk->len);
    if (!*result) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_check_warn_idlen(tkc, mod, *result);
    return NO_ERR;
}

namespace {

// The duplicate rule of the statements allowed once: a second one is read but not kept.
status_t check_dup(tk_chain_t *tkc, qmx_module_t *mod, boolean *dupflag, bool *store) {
    *store = true;
    // Without a flag the statement has no duplicate rule, so each occurrence is stored. With one,
    // the first call sets the flag and later calls report ERR_ENTRY_EXISTS and clear *store. The
    // flag is set before the argument is read, so a first statement with a bad argument still
    // counts as the first.
    if (!dupflag) {
        return NO_ERR;
    }
    if (*dupflag) {
        qmx_print_errormsg(tkc, mod, ERR_ENTRY_EXISTS);
        *store = false;
        return ERR_ENTRY_EXISTS;
    }
    *dupflag = true;
    return NO_ERR;
}

// The end of a statement whose argument was read with status res.
status_t finish_stmt(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ, status_t res) {
    // After a fatal status the statement end is not looked for. After a recoverable one it still
    // has to be read, or the next reader would start in the middle of this statement. An error in
    // the end takes precedence over the one in res.
    if (yang_fatal_status(res)) {
        return res;
    }
    status_t endres = yang_consume_semiapp(tkc, mod, appinfoQ);
    return endres != NO_ERR ? endres : res;
}

}  // namespace

// A repeated statement is read in full but its value is dropped, so the first one wins. The old
// *prefix and *name are freed on replacement and must therefore be null or heap strings owned by
// the caller. When the new name has no prefix, *prefix becomes null.
status_t yang_consume_pid(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name,
                          boolean *dupflag, dlq_hdr_t *appinfoQ) {
    if (!tkc || !prefix || !name) {
        return ERR_MISSING_PARAMETER;
    }
    bool store = true;
    status_t dupres = check_dup(tkc, mod, dupflag, &store);
    xmlChar *p = nullptr;
    xmlChar *n = nullptr;
    status_t res = yang_consume_pid_string(tkc, mod, &p, &n);
    if (store && res == NO_ERR) {
        qmx_mem_free(*prefix);
        qmx_mem_free(*name);
        *prefix = p;
        *name = n;
    } else {
        qmx_mem_free(p);
        qmx_mem_free(n);
    }
    // An error in the argument is returned in preference to the duplicate error, which has already
    // been reported by check_dup.
    return finish_stmt(tkc, mod, appinfoQ, res != NO_ERR ? res : dupres);
}

status_t yang_consume_strclause(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result, boolean *dupflag,
                                dlq_hdr_t *appinfoQ) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    bool store = true;
    status_t dupres = check_dup(tkc, mod, dupflag, &store);
    xmlChar *str = nullptr;
    // Passing null for a duplicate, or when the caller wants no value, makes yang_consume_string
    // check the token without allocating. str then stays null and the old *result is kept.
    status_t res = yang_consume_string(tkc, mod, (store && result) ? &str : nullptr);
    if (str) {
        qmx_mem_free(*result);
        *result = str;
    }
    return finish_stmt(tkc, mod, appinfoQ, res != NO_ERR ? res : dupres);
}

status_t yang_consume_descr(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result, boolean *dupflag,
                            dlq_hdr_t *appinfoQ) {
    // With saving switched off the text is still read and the duplicate rule still applies, but no
    // copy is made and *result is not touched.
    return yang_consume_strclause(tkc, mod, qmx_get_save_descriptions() ? result : nullptr, dupflag,
                                  appinfoQ);
}

namespace {

// A statement whose argument is one word of a small set: the word is read, handed to
// convert, and the statement end follows.
template <typename Convert>
status_t consume_word_stmt(tk_chain_t *tkc, qmx_module_t *mod, boolean *dupflag, dlq_hdr_t *appinfoQ,
                           status_t badres, const char *expstr, Convert convert) {
    // convert receives the word and the store flag. It returns false for a word outside its set
    // and must leave its target alone when store is false. This way the word in a repeated
    // statement is still checked, although its value is not kept.
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    bool store = true;
    status_t dupres = check_dup(tkc, mod, dupflag, &store);
    xmlChar *str = nullptr;
    status_t res = yang_consume_string(tkc, mod, &str);
    // convert is called only after a successful read, so it can count on a string. The word token
    // is still current at this point, which lets the report point at it.
    if (res == NO_ERR && !convert(str, store)) {
        res = badres;
        report_unexpected(tkc, mod, res, expstr);
    }
    qmx_mem_free(str);
    return finish_stmt(tkc, mod, appinfoQ, res != NO_ERR ? res : dupres);
}

// A statement whose argument is one of two keywords; *result (when given) gets whether it
// was the first.
status_t consume_two_word_stmt(tk_chain_t *tkc, qmx_module_t *mod, boolean *dupflag, dlq_hdr_t *appinfoQ,
                               const char *expstr, const char *yes, const char *no, boolean *result) {
    return consume_word_stmt(tkc, mod, dupflag, appinfoQ, ERR_WRONG_TOKEN_VALUE, expstr,
                             [result, yes, no](const xmlChar *str, bool store) {
                                 // With the words "true" and "false", the argument "false" makes
                                 // first false but matches the second comparison, so the word is
                                 // accepted and *result becomes false. Any other word fails both
                                 // comparisons and leaves *result as it was.
                                 const bool first = xml_strcmp(str, to_xml(yes)) == 0;
                                 if (!first && xml_strcmp(str, to_xml(no)) != 0) {
                                     return false;
                                 }
                                 if (store && result) {
                                     *result = first;
                                 }
                                 return true;
                             });
}

}  // namespace

// QMX_STATUS_NONE from the lookup means that the word is not a status name. It is refused before
// *result is written, so the caller's earlier value or default survives a bad argument.
status_t yang_consume_status(tk_chain_t *tkc, qmx_module_t *mod, int32_t *result, boolean *dupflag,
                             dlq_hdr_t *appinfoQ) {
    return consume_word_stmt(tkc, mod, dupflag, appinfoQ, ERR_INVALID_VALUE, "status enumeration string",
                             [result](const xmlChar *str, bool store) {
                                 qmx_status_t st = qmx_get_status_enum(str);
                                 if (st == QMX_STATUS_NONE) {
                                     return false;
                                 }
                                 if (store && result) {
                                     *result = static_cast<int32_t>(st);
                                 }
                                 return true;
                             });
}

status_t yang_consume_boolean(tk_chain_t *tkc, qmx_module_t *mod, boolean *result, boolean *dupflag,
                              dlq_hdr_t *appinfoQ) {
    return consume_two_word_stmt(tkc, mod, dupflag, appinfoQ, "true or false keyword", "true", "false",
                                 result);
}

// ---------------------------------------------------------------- reports and dates

void yang_report_unexpected(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr) {
    QMX_VOID_IF_MISSING(!tkc);
    report_unexpected(tkc, mod, res, expstr);
}

bool yang_is_keyword(const tk_token_t *tk, const char *kw) {
    return tk && tk->typ == TK_TT_TSTRING && xml_strcmp(tk->val, to_xml(kw)) == 0;
}

// Returns the status it was given, so a caller can report and return in one statement. The
// position is replaced even when tkerr is null, unlike in report_at.
status_t yang_report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    if (tkc) {
        tkc->curerr = tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
    return res;
}

void yang_report_warning(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res,
                         const char *fmt, ...) {
    // A disabled warning stops here, before its text is formatted or the chain's error position is
    // changed.
    if (!qmx_warning_enabled(res)) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, fmt);
    // vsnprintf writes at most 511 characters and a terminator into this buffer, so a longer text
    // is cut off instead of overrunning it.
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // Elevation changes how the text is logged. The function returns nothing, so a caller that
    // goes on after a warning does so for an elevated one too.
    if (qmx_warning_elevated(res)) {
        log_error("\nError: %s", text);
    } else {
        log_warn("\nWarning: %s", text);
    }
    report_at(tkc, mod, tkerr, res);
}

namespace {

bool all_digits(const xmlChar *s, uint32_t n) {
    // The comparison is with the characters '0' to '9' and does not depend on the locale. A
    // terminating zero is not a digit, so a short string fails there and is not read past its end.
    for (uint32_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// Two digits from 01 to max.
bool two_digits_in(const xmlChar *s, int max) {
    if (!all_digits(s, 2)) {
        return false;
    }
    // For "12" this gives 1 * 10 + 2 = 12, which passes as a month with max 12. "00" gives 0 and
    // "13" gives 13, and both are refused as months.
    int v = (s[0] - '0') * 10 + (s[1] - '0');
    return v >= 1 && v <= max;
}

// Joins the report and the status so that each format check can log its own message and leave with
// one call.
status_t date_error(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr) {
    report_at(tkc, mod, tkerr, ERR_INVALID_VALUE);
    return ERR_INVALID_VALUE;
}

}  // namespace

// Checks a date laid out as in "2024-01-15". Errors in the form return ERR_INVALID_VALUE, whereas
// a year before 1970 or a date after today brings just a warning and still returns NO_ERR.
status_t yang_validate_date_string(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr,
                                   const xmlChar *date) {
    if (!date) {
        return ERR_MISSING_PARAMETER;
    }
    const uint32_t len = xml_strlen(date);
    // The length is tested first because the later checks use fixed offsets: the year at 0, the
    // separators at 4 and 7, the month at 5 and the day at 8, which ends at index 9.
    if (len != 10) {
        log_error("\nError: Invalid date string length (%u)", len);
        return date_error(tkc, mod, tkerr);
    }
    const std::string text(to_char(date));
    if (!all_digits(date, 4)) {
        log_error("\nError: Invalid year string (%s)", text.substr(0, 4).c_str());
        return date_error(tkc, mod, tkerr);
    }
    // The first four characters are known to be digits here, so comparing text gives the order of
    // the years. "1969-12-31" sorts before "1970", while "1970-01-01" sorts after it because it is
    // longer.
    if (text < "1970") {
        yang_report_warning(tkc, mod, tkerr, WARN_REVISION_DATE_BEFORE_1970, "Invalid revision year (%s)",
                            text.substr(0, 4).c_str());
    }
    for (uint32_t pos : {4u, 7u}) {
        if (date[pos] != '-') {
            log_error("\nError: Invalid date string separator (%c)", date[pos]);
            return date_error(tkc, mod, tkerr);
        }
    }
    if (!two_digits_in(date + 5, 12)) {
        log_error("\nError: Invalid month string (%s)", text.substr(5, 2).c_str());
        return date_error(tkc, mod, tkerr);
    }
    if (!two_digits_in(date + 8, 31)) {
        log_error("\nError: Invalid day string (%s)", text.substr(8, 2).c_str());
        return date_error(tkc, mod, tkerr);
    }
    xmlChar today[16] = {0};
    tstamp_date(today);
    // The string comparison orders dates correctly because year, month and day stand in that order
    // with fixed widths. This depends on tstamp_date writing today's date in the same layout.
    if (xml_strcmp(date, today) > 0) {
        yang_report_warning(tkc, mod, tkerr, WARN_REVISION_DATE_IN_THE_FUTURE,
                            "Revision date in the future (%s)", text.c_str());
    }
    return NO_ERR;
}

// ---------------------------------------------------------------- whose prefixes a text uses

// ---------------------------------------------------------------- finders through imports

namespace {

// The import of prefix with its module, loaded on first use; reports and returns the
// failure otherwise.
status_t imported_module(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *prefix,
                         qmx_error_t *tkerr, qmx_module_t **imod) {
    *imod = nullptr;
    // A submodule's prefixes are its own, even where the module it belongs to gives the same
    // prefix to another import.
    qmx_module_t *textmod = yang_text_mod(mod, tkerr);
    // The module whose text holds the reference is asked first, and mod is tried just when that is
    // a different module without such an import.
    qmx_import_t *imp = qmx_find_pre_import(textmod, prefix);
    if (!imp && textmod != mod) {
        imp = qmx_find_pre_import(mod, prefix);
    }
    if (!imp) {
        log_error("\nError: import for prefix '%s' not found", to_char(prefix));
        report_at(tkc, mod, tkerr, ERR_UNDEFINED_PREFIX);
        return ERR_UNDEFINED_PREFIX;
    }
    // The import is marked before loading is attempted, so one that is referred to but cannot be
    // loaded is not also reported as unused.
    imp->used = true;
    status_t res = load_import(pcb, imp, imod);
    // load_import can succeed without a module when loading is not permitted. Turning that into an
    // error here means that a NO_ERR result comes with a usable *imod, which find_imported hands
    // straight to its lookup.
    if (res == NO_ERR && !*imod) {
        res = ERR_DEFINITION_NOT_FOUND;
    }
    if (res != NO_ERR) {
        log_error("\nError: failure importing module '%s'", to_char(imp->module));
        report_at(tkc, mod, tkerr, res);
    }
    return res;
}

// imod is dereferenced for the message, so this may be called only once the module has been found.
status_t not_found(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, const char *what,
                   const xmlChar *prefix, const xmlChar *name, const qmx_module_t *imod) {
    log_error("\nError: %s definition for '%s:%s' not found in module %s", what, to_char(prefix),
              to_char(name), to_char(imod->name));
    report_at(tkc, mod, tkerr, ERR_DEFINITION_NOT_FOUND);
    return ERR_DEFINITION_NOT_FOUND;
}

// A definition that lookup finds in the module the import of prefix names.
template <typename T, typename Lookup>
status_t find_imported(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *prefix,
                       const xmlChar *name, qmx_error_t *tkerr, const char *what, T **def, Lookup lookup) {
    // Shared by the feature and identity finders, which differ in the lookup they pass and in the
    // word used for messages. A failed import has already been reported by imported_module, so its
    // status is passed on without a second report. After any failure past this check *def is null.
    if (!mod || !prefix || !name || !def) {
        return ERR_MISSING_PARAMETER;
    }
    *def = nullptr;
    qmx_module_t *imod = nullptr;
    status_t res = imported_module(pcb, tkc, mod, prefix, tkerr, &imod);
    if (res != NO_ERR) {
        return res;
    }
    *def = lookup(imod);
    return *def ? NO_ERR : not_found(tkc, mod, tkerr, what, prefix, name, imod);
}

}  // namespace

// The definition stays the property of the imported module: *feature receives the pointer that the
// lookup found, not a copy made here.
status_t yang_find_imported_feature(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                    qmx_feature_t **feature) {
    return find_imported(pcb, tkc, mod, prefix, name, tkerr, "feature", feature,
                         [name](qmx_module_t *imod) { return qmx_find_feature(imod, name); });
}

status_t yang_find_imported_identity(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                     const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                     qmx_identity_t **identity) {
    return find_imported(pcb, tkc, mod, prefix, name, tkerr, "identity", identity,
                         [name](qmx_module_t *imod) { return qmx_find_identity(imod, name, true); });
}

// The used marks are set as prefixes are resolved, so calling this before the module's references
// have been looked up would warn about imports that are needed. It returns no status, since its
// findings are warnings and debug notes.
void yang_check_imports_used(tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (mod->dev_only) {
        return;
    }
    for (auto *imp = dlq_firstRec<qmx_import_t>(&mod->importQ); imp; imp = dlq_nextRec(imp)) {
        if (!imp->used && log_get_debug_level() >= LOG_DEBUG_WARN) {
            yang_report_warning(tkc, mod, &imp->tkerr, WARN_IMPORT_NOT_USED, "Module '%s' not used",
                                to_char(imp->module));
        }
        // An import that was not resolved earlier may still have its module in memory by now.
        // Looking it up here fills in the import and allows the version comparison below.
        if (!imp->mod) {
            imp->mod = qmx_find_module(imp->module, imp->revision);
        }
        // Versions are compared as strings, so for dates written year first "2024-03-01" counts as
        // newer than "2023-12-31". Both versions must be present. The name test leaves out an
        // import whose resolved module goes by another name.
        if (imp->mod && imp->mod->version && mod->version &&
            xml_strcmp(imp->mod->version, mod->version) > 0 && xml_strcmp(imp->module, imp->mod->name) == 0) {
            log_debug2("\nNote: imported module '%s' (%s) is newer than '%s' (%s)", to_char(imp->mod->name),
                       to_char(imp->mod->version), to_char(mod->name), to_char(mod->version));
        }
    }
}

// ---------------------------------------------------------------- more one-argument statements

status_t yang_consume_nowsp_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !result, ERR_MISSING_PARAMETER);
    *result = nullptr;
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        report_unexpected(tkc, mod, ERR_EOF_REACHED, "string w/o whitespace");
        return ERR_EOF_REACHED;
    }
    status_t res = NO_ERR;
    if (!tk_type_is_string(tk->typ)) {
        // An empty string contains no whitespace and would pass has_space, so its length is tested
        // separately. A wrong kind of token and a bad value get different statuses.
        res = ERR_WRONG_TOKEN_TYPE;
    } else if (tk->len == 0 || has_space(tk->val, tk->len)) {
        res = ERR_INVALID_VALUE;
    }
    if (res != NO_ERR) {
        report_unexpected(tkc, mod, res, "string w/o whitespace");
        return res;
    }
    *result = copy_token_text(tk);
    if (!*result) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

// Keywords follow the same rules as identifier references except that they may not be quoted, so
// the token kind is peeked at before yang_consume_pid_string reads it.
status_t yang_consume_keyword(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !prefix || !name, ERR_MISSING_PARAMETER);
    tk_type_t next = tk_next_typ(tkc);
    if (tk_type_is_qstring(next)) {
        // The quoted token is made current so that the report points at it. *prefix and *name are
        // not touched on this path, so a caller that frees them must have initialised them.
        tk_advance(tkc);
        log_error("\nError: quoted strings not allowed for keywords");
        qmx_print_errormsg(tkc, mod, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    return yang_consume_pid_string(tkc, mod, prefix, name);
}

// *isuser becomes true for "user" and false for "system". The order of the two words in the call
// decides this, since consume_two_word_stmt reports whether the first one matched.
status_t yang_consume_ordered_by(tk_chain_t *tkc, qmx_module_t *mod, boolean *isuser, boolean *dupflag,
                                 dlq_hdr_t *appinfoQ) {
    return consume_two_word_stmt(tkc, mod, dupflag, appinfoQ, "system or user keyword", "user", "system",
                                 isuser);
}

// Only one word is valid, so there is no value to hand back and a NO_ERR result itself says that
// the modifier was given. A bad word yields ERR_INVALID_VALUE, which consume_block does not
// mistake for a refused keyword.
status_t yang_consume_modifier(tk_chain_t *tkc, qmx_module_t *mod, boolean *dupflag, dlq_hdr_t *appinfoQ) {
    return consume_word_stmt(
        tkc, mod, dupflag, appinfoQ, ERR_INVALID_VALUE, "invert-match keyword",
        [](const xmlChar *str, bool) { return xml_strcmp(str, to_xml("invert-match")) == 0; });
}

namespace {

// A number argument of the given base type into val.
status_t consume_number(tk_chain_t *tkc, qmx_module_t *mod, qmx_btype_t btyp, qmx_num_t *val,
                        boolean *dupflag, dlq_hdr_t *appinfoQ, const char *expstr) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    bool store = true;
    status_t dupres = check_dup(tkc, mod, dupflag, &store);
    // The token has to be made current before the conversion, because qmx_convert_tknum is given
    // the chain and not the token.
    tk_token_t *tk = tk_advance(tkc);
    status_t res = NO_ERR;
    // Converting into a local keeps *val intact when the conversion fails or the statement is a
    // duplicate.
    qmx_num_t num{};
    if (!tk) {
        res = ERR_EOF_REACHED;
    } else if (!tk_type_is_num(tk->typ) && !tk_type_is_string(tk->typ)) {
        res = ERR_WRONG_TOKEN_TYPE;
    } else {
        res = qmx_convert_tknum(tkc, btyp, &num);
    }
    if (res != NO_ERR) {
        report_unexpected(tkc, mod, res, expstr);
    } else if (store) {
        *val = num;
    }
    return finish_stmt(tkc, mod, appinfoQ, res != NO_ERR ? res : dupres);
}

// A number read into the union member field; result keeps its value unless one is stored.
template <typename T>
status_t consume_int(tk_chain_t *tkc, qmx_module_t *mod, qmx_btype_t btyp, T qmx_num_t::*field, T *result,
                     boolean *dupflag, dlq_hdr_t *appinfoQ, const char *expstr) {
    qmx_num_t num{};
    // Seeding the field with the caller's value lets the result be written back unconditionally.
    // If consume_number stores nothing, for example on a duplicate or a bad number, *result gets
    // its own old value again. It must therefore be initialised before the call.
    num.*field = result ? *result : 0;
    status_t res = consume_number(tkc, mod, btyp, &num, dupflag, appinfoQ, expstr);
    if (result) {
        *result = num.*field;
    }
    return res;
}

}  // namespace

// The base type and the member must agree: QMX_BT_INT32 is read through i here, and
// yang_consume_uint32 pairs QMX_BT_UINT32 with u.
status_t yang_consume_int32(tk_chain_t *tkc, qmx_module_t *mod, int32_t *result, boolean *dupflag,
                            dlq_hdr_t *appinfoQ) {
    return consume_int(tkc, mod, QMX_BT_INT32, &qmx_num_t::i, result, dupflag, appinfoQ,
                       "signed integer number");
}

status_t yang_consume_uint32(tk_chain_t *tkc, qmx_module_t *mod, uint32_t *result, boolean *dupflag,
                             dlq_hdr_t *appinfoQ) {
    return consume_int(tkc, mod, QMX_BT_UINT32, &qmx_num_t::u, result, dupflag, appinfoQ,
                       "non-negative number");
}

// The limit is either a number or the word "unbounded", which is stored as 0. So "max-elements
// unbounded;" gives 0 and "max-elements 5;" gives 5. Both forms use the same dupflag, which makes
// one a duplicate of the other.
status_t yang_consume_max_elements(tk_chain_t *tkc, qmx_module_t *mod, uint32_t *result, boolean *dupflag,
                                   dlq_hdr_t *appinfoQ) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    tk_type_t next = tk_next_typ(tkc);
    if (next != TK_TT_DNUM && !tk_type_is_string(next)) {
        return NO_ERR;
    }
    // The word is only peeked at, because a numeric argument must still be unread when
    // yang_consume_uint32 takes over.
    if (tk_type_is_string(next) && xml_strcmp(tk_next_val(tkc), to_xml("unbounded")) == 0) {
        bool store = true;
        status_t dupres = check_dup(tkc, mod, dupflag, &store);
        tk_advance(tkc);
        if (store && result) {
            *result = 0;
        }
        return finish_stmt(tkc, mod, appinfoQ, dupres);
    }
    return yang_consume_uint32(tkc, mod, result, dupflag, appinfoQ);
}

// ---------------------------------------------------------------- statement-order records

namespace {

// Makes a record that notes a definition without owning it. kind tells later code what type def
// points to, so the two must match, and the wrappers below exist to pair them. A null def or a
// failed allocation gives null.
yang_stmt_t *new_stmt(uint32_t kind, void *def) {
    QMX_RET_IF_MISSING(!def, nullptr);
    auto *stmt = static_cast<yang_stmt_t *>(qmx_mem_zalloc(sizeof(yang_stmt_t)));
    if (stmt) {
        stmt->kind = kind;
        stmt->def = def;
    }
    return stmt;
}

}  // namespace

yang_stmt_t *yang_new_typ_stmt(void *typ) {
    return new_stmt(YANG_ST_TYPEDEF, typ);
}
yang_stmt_t *yang_new_grp_stmt(void *grp) {
    return new_stmt(YANG_ST_GROUPING, grp);
}
yang_stmt_t *yang_new_ext_stmt(void *ext) {
    return new_stmt(YANG_ST_EXTENSION, ext);
}
yang_stmt_t *yang_new_obj_stmt(void *obj) {
    return new_stmt(YANG_ST_OBJECT, obj);
}
yang_stmt_t *yang_new_id_stmt(void *identity) {
    return new_stmt(YANG_ST_IDENTITY, identity);
}
yang_stmt_t *yang_new_feature_stmt(void *feature) {
    return new_stmt(YANG_ST_FEATURE, feature);
}
yang_stmt_t *yang_new_deviation_stmt(void *deviation) {
    return new_stmt(YANG_ST_DEVIATION, deviation);
}

// Releases the record alone. The definition it refers to is not freed and has to be released by
// its owner.
void yang_free_stmt(yang_stmt_t *stmt) {
    qmx_mem_free(stmt);
}

void yang_clean_stmtQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    // Each record is taken off the queue before it is freed, so the queue holds no dangling entry
    // and is empty but still usable afterwards. The queue header itself is not freed.
    while (auto *stmt = dlq_dequeRec<yang_stmt_t>(que)) {
        yang_free_stmt(stmt);
    }
}

// ---------------------------------------------------------------- typedefs and groupings

namespace {

// A typedef or grouping of the module an import names; the import is marked used.
void *find_modqual(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *prefix,
                   const xmlChar *name, qmx_error_t *tkerr, uint32_t kind, const char *what, status_t *res) {
    // *res is written on failure only, so callers must start it at NO_ERR. The pointer returned
    // has no type of its own: the caller casts it to the template that belongs to the kind it
    // asked for.
    qmx_import_t *imp = qmx_find_pre_import(mod, prefix);
    if (!imp) {
        log_error("\nError: import for prefix '%s' not found", to_char(prefix));
        report_at(tkc, mod, tkerr, ERR_UNDEFINED_PREFIX);
        *res = ERR_UNDEFINED_PREFIX;
        return nullptr;
    }
    imp->used = true;
    uint32_t k = kind;
    void *def = qmx_locate_modqual_import(pcb, imp, name, &k);
    if (!def) {
        log_error("\nError: %s definition for '%s:%s' not found in module %s", what, to_char(prefix),
                  to_char(name), to_char(imp->module));
        // imp->mod may still be null after a failed lookup, so it is tested before its source is
        // printed. The source shows which copy of the module was searched.
        if (imp->mod && imp->mod->source) {
            log_error("\nSource for %s: %s", to_char(imp->module), to_char(imp->mod->source));
        }
        report_at(tkc, mod, tkerr, ERR_DEFINITION_NOT_FOUND);
        *res = ERR_DEFINITION_NOT_FOUND;
    }
    return def;
}

}  // namespace

status_t yang_find_imported_typedef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                    typ_template_t **typ) {
    if (!mod || !prefix || !name || !typ) {
        return ERR_MISSING_PARAMETER;
    }
    // find_modqual leaves res alone on success, which makes this starting value the success
    // status. On failure *typ ends up null.
    status_t res = NO_ERR;
    *typ = static_cast<typ_template_t *>(
        find_modqual(pcb, tkc, mod, prefix, name, tkerr, QMX_DEFKIND_TYPEDEF, "typedef", &res));
    return res;
}

status_t yang_find_imported_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                     const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                     grp_template_t **grp) {
    if (!mod || !prefix || !name || !grp) {
        return ERR_MISSING_PARAMETER;
    }
    // The kind, the word for messages and the cast have to change together, since find_modqual
    // returns an untyped pointer.
    status_t res = NO_ERR;
    *grp = static_cast<grp_template_t *>(
        find_modqual(pcb, tkc, mod, prefix, name, tkerr, QMX_DEFKIND_GROUPING, "grouping", &res));
    return res;
}

// Looks at the entries of the two queues it is given and does not descend into nested definitions.
// Like the import check it reads marks left by earlier lookups, so it has to follow the resolution
// of the names that may refer to these definitions. Each warning is placed at the definition's own
// position.
void yang_check_obj_used(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ, dlq_hdr_t *groupingQ) {
    QMX_VOID_IF_MISSING(!mod || !typeQ || !groupingQ);
    for (auto *typ = dlq_firstRec<typ_template_t>(typeQ); typ; typ = dlq_nextRec(typ)) {
        if (!typ->used) {
            yang_report_warning(tkc, mod, &typ->tkerr, WARN_LOCAL_TYPEDEF_NOT_USED,
                                "Local typedef '%s' not used", to_char(typ->name));
        }
    }
    for (auto *grp = dlq_firstRec<grp_template_t>(groupingQ); grp; grp = dlq_nextRec(grp)) {
        if (!grp->used) {
            yang_report_warning(tkc, mod, &grp->tkerr, WARN_LOCAL_GROUPING_NOT_USED,
                                "Local grouping '%s' not used", to_char(grp->name));
        }
    }
}

// ---------------------------------------------------------------- error statements, must and when

namespace {

// The sub-statements of a must, when or restriction block, until '}'; sub reads one
// statement (the keyword current) and answers 246 for a keyword it does not take.
template <typename Sub>
status_t consume_block(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ, const char *expstr, Sub sub) {
    return yang_consume_substmts(tkc, mod, nullptr, [&](tk_token_t *tk) {
        status_t res = ERR_WRONG_TOKEN_TYPE;
        if (tk->typ == TK_TT_MSTRING) {
            // An external statement is kept when there is a queue for it. Without one it is
            // skipped as a whole, so that the block can go on at the next statement.
            res = appinfoQ ? qmx_consume_appinfo(tkc, mod, appinfoQ) : yang_skip_statement(tkc, mod);
        } else if (tk->typ == TK_TT_TSTRING) {
            res = sub(tk);
        }
        // sub refuses a keyword with ERR_WRONG_TOKEN_VALUE before consuming anything, so the
        // keyword is still current and the skip covers the whole statement. A sub that returned
        // this status after reading its statement would cause the following one to be skipped too.
        // Errors of type ERR_WRONG_TOKEN_TYPE from an external statement are passed on without a
        // further report.
        if (res == ERR_WRONG_TOKEN_VALUE || (res == ERR_WRONG_TOKEN_TYPE && tk->typ != TK_TT_MSTRING)) {
            report_unexpected(tkc, mod, res, expstr);
            status_t skipres = yang_skip_statement(tkc, mod);
            res = yang_fatal_status(skipres) ? skipres : res;
        }
        return res;
    });
}

// One set of flags serves one block and must outlive the reading of all its sub-statements. Each
// flag goes to check_dup, so a second "description" in the same block is an error while one in the
// next block is not.
struct ErrDups {
    boolean descr = false;
    boolean ref = false;
    boolean tag = false;
    boolean msg = false;
    boolean modifier = false;
};

bool is_doc_sub(const tk_token_t *tk) {
    return yang_is_keyword(tk, "description") || yang_is_keyword(tk, "reference");
}

bool is_error_sub(const tk_token_t *tk) {
    return is_doc_sub(tk) || yang_is_keyword(tk, "error-app-tag") || yang_is_keyword(tk, "error-message");
}

// Where a sub-statement of a must or when puts its text: most expressions have none, so
// the block's record is made with the first text it keeps (descriptions and references are
// read into unkept, and dropped there, while descriptions are not saved). Null when the
// record cannot be made.
qmx_errinfo_t *expr_errinfo(xpath_pcb_t *pcb, const tk_token_t *tk, qmx_errinfo_t *unkept) {
    // yang_consume_descr consults the same setting and then stores nothing, so a temporary record
    // stays empty and needs no cleanup. The two tests must stay in step, or text would be
    // allocated into a record that is dropped without being freed.
    return (is_doc_sub(tk) && !qmx_get_save_descriptions()) ? unkept : xpath_make_errinfo(pcb);
}

// One error sub-statement; 246 for another keyword.
status_t consume_error_sub(tk_chain_t *tkc, qmx_module_t *mod, const tk_token_t *tk, qmx_errinfo_t *errinfo,
                           dlq_hdr_t *appinfoQ, ErrDups &dups) {
    // The first occurrence of each text is kept. Since the readers free the old value on storing a
    // new one, the fields of errinfo must be null or heap strings on entry.
    if (yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &errinfo->descr, &dups.descr, appinfoQ);
    }
    if (yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &errinfo->ref, &dups.ref, appinfoQ);
    }
    if (yang_is_keyword(tk, "error-app-tag")) {
        return yang_consume_strclause(tkc, mod, &errinfo->error_app_tag, &dups.tag, appinfoQ);
    }
    if (yang_is_keyword(tk, "error-message")) {
        return yang_consume_strclause(tkc, mod, &errinfo->error_message, &dups.msg, appinfoQ);
    }
    return ERR_WRONG_TOKEN_VALUE;
}

}  // namespace

status_t yang_consume_error_stmts(tk_chain_t *tkc, qmx_module_t *mod, qmx_errinfo_t *errinfo,
                                  dlq_hdr_t *appinfoQ, boolean modifier_ok, boolean *modifier) {
    if (!tkc || !errinfo) {
        return ERR_MISSING_PARAMETER;
    }
    // Reading starts inside the block, so the caller must already have consumed its '{'.
    ErrDups dups;
    const char *expstr = modifier_ok
                             ? "description, reference, error-app-tag, error-message, or modifier keyword"
                             : "description, reference, error-app-tag, or error-message keyword";
    return consume_block(tkc, mod, appinfoQ, expstr, [&](const tk_token_t *tk) {
        // When modifier_ok is false the keyword falls through to consume_error_sub, which refuses
        // it like any unknown keyword.
        if (modifier_ok && yang_is_keyword(tk, "modifier")) {
            status_t res = yang_consume_modifier(tkc, mod, &dups.modifier, appinfoQ);
            if (res == NO_ERR && modifier) {
                *modifier = true;
            }
            return res;
        }
        return consume_error_sub(tkc, mod, tk, errinfo, appinfoQ, dups);
    });
}

namespace {

// The expression argument of must or when as a new XPath control block.
status_t new_expr_pcb(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t **out) {
    xmlChar *expr = nullptr;
    status_t res = yang_consume_string(tkc, mod, &expr);
    if (res != NO_ERR) {
        return res;
    }
    *out = xpath_new_pcb(expr, nullptr);
    // The string is released whether or not the control block was made, so nothing after this line
    // may use expr. On success the caller owns *out and has to free it or pass it on.
    qmx_mem_free(expr);
    if (!*out) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    (*out)->source = XP_SRC_YANG;
    return NO_ERR;
}

// ';' or the block of the statement.
template <typename Sub>
status_t consume_expr_end(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ, const char *expstr,
                          Sub sub) {
    boolean block = false;
    // The open variant leaves a wrong token current without skipping past it. A plain ';' returns
    // NO_ERR here and sub is not called at all.
    status_t res = yang_consume_block_open(tkc, mod, &block);
    if (res != NO_ERR || !block) {
        return res;
    }
    return consume_block(tkc, mod, appinfoQ, expstr, sub);
}

}  // namespace

namespace {

// Parses a must or when expression right after its statement was read, with the chain on
// the expression's own token so that a syntax error points at it.
status_t parse_expr_at(tk_chain_t *tkc, qmx_module_t *mod, const tk_token_t *kw, xpath_pcb_t *expr) {
    // Tokens that are already present mean the expression has been parsed, so it is left as it is.
    if (expr->tokens) {
        return NO_ERR;
    }
    // The argument is the token right after the keyword, because new_expr_pcb reads it with a
    // single advance. Without a keyword token the parse runs with the cursor where it stands.
    tk_token_t *argtk = kw ? dlq_nextRec(const_cast<tk_token_t *>(kw)) : nullptr;
    tk_token_t *saved = tkc->cur;
    if (argtk) {
        tkc->cur = argtk;
    }
    status_t res = parse_expr(tkc, mod, expr, XP_SRC_YANG);
    // By now the whole statement has been read, so the cursor goes back to its end. Leaving it on
    // the argument would make the next reader take this statement's end or block a second time.
    tkc->cur = saved;
    return res;
}

}  // namespace

status_t yang_consume_must(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *mustQ,
                           dlq_hdr_t *appinfoQ, boolean parse_now) {
    (void)pcb;
    if (!tkc || !mustQ) {
        return ERR_MISSING_PARAMETER;
    }
    // The keyword has to be noted before the argument is read, since reading moves the cursor and
    // parse_expr_at finds the expression through it.
    const tk_token_t *kw = tk_cur_token(tkc);
    xpath_pcb_t *must = nullptr;
    status_t res = new_expr_pcb(tkc, mod, &must);
    if (res != NO_ERR) {
        return res;
    }
    ErrDups dups;
    res = consume_expr_end(tkc, mod, appinfoQ, "must sub-statement", [&](const tk_token_t *tk) {
        if (!is_error_sub(tk)) {
            return ERR_WRONG_TOKEN_VALUE;
        }
        qmx_errinfo_t unkept{};
        qmx_errinfo_t *errinfo = expr_errinfo(must, tk, &unkept);
        return errinfo ? consume_error_sub(tkc, mod, tk, errinfo, appinfoQ, dups) : ERR_INT_MALLOC_FAILED;
    });
    // A fatal error frees the expression here because no queue owns it yet. After a recoverable
    // one, such as a repeated sub-statement, it is still added to mustQ.
    if (yang_fatal_status(res)) {
        xpath_free_pcb(must);
        return res;
    }
    dlq_enque(&must->hdr, mustQ);
    // A deviation's must is parsed when it is applied, in its target's module.
    if (parse_now) {
        // The queue owns the expression by now, so a syntax error is returned without freeing it.
        // It takes precedence over an earlier recoverable error.
        const status_t parseres = parse_expr_at(tkc, mod, kw, must);
        return parseres != NO_ERR ? parseres : res;
    }
    return res;
}

// Moves the collected external statements to the object and passes res through when that works. If
// it fails, the entries are freed here so that they do not leak, and the failure replaces res.
status_t yang_keep_obj_appinfo(obj_template_t *obj, dlq_hdr_t *usages, status_t res) {
    const status_t moved = obj_take_appinfoQ(obj, usages);
    if (moved != NO_ERR) {
        qmx_clean_appinfoQ(usages);
        return moved;
    }
    return res;
}

// The object takes over the expression, and its external sub-statements are collected through
// yang_read_obj_appinfo. Only description and reference are accepted in the block, so
// "error-message", which a must allows, is refused here.
status_t yang_consume_when(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean *dupflag) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !obj, ERR_MISSING_PARAMETER);
    const tk_token_t *kw = tk_cur_token(tkc);
    bool store = true;  // a repeated when statement replaces the first all the same
    status_t dupres = check_dup(tkc, mod, dupflag, &store);
    xpath_pcb_t *when = nullptr;
    status_t res = new_expr_pcb(tkc, mod, &when);
    if (res != NO_ERR) {
        return res;
    }
    boolean descrdup = false;
    boolean refdup = false;
    res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
        return consume_expr_end(
            tkc, mod, usages, "description or reference keywords", [&](const tk_token_t *tk) {
                if (!is_doc_sub(tk)) {
                    return ERR_WRONG_TOKEN_VALUE;
                }
                qmx_errinfo_t unkept{};
                qmx_errinfo_t *errinfo = expr_errinfo(when, tk, &unkept);
                if (!errinfo) {
                    return ERR_INT_MALLOC_FAILED;
                }
                return yang_is_keyword(tk, "description")
                           ? yang_consume_descr(tkc, mod, &errinfo->descr, &descrdup, usages)
                           : yang_consume_descr(tkc, mod, &errinfo->ref, &refdup, usages);
            });
    });
    // Until obj_set_when succeeds the expression belongs to this function, so both failure paths
    // before that point free it. After it the object is the owner, and a parse error is returned
    // without a release.
    if (yang_fatal_status(res)) {
        xpath_free_pcb(when);
        return res;
    }
    // A repeated when statement replaces the first.
    if (const status_t setres = obj_set_when(obj, when); setres != NO_ERR) {
        xpath_free_pcb(when);
        return setres;
    }
    const status_t parseres = parse_expr_at(tkc, mod, kw, when);
    if (parseres != NO_ERR) {
        return parseres;
    }
    // The statuses are ranked: a syntax error in the expression comes first, then an error in the
    // block, then the duplicate error.
    return res != NO_ERR ? res : dupres;
}
