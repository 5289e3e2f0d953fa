#include "yang.h"

#include <cstring>

#include "ext.h"
#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "qmxmod_load.h"
#include "xml_util.h"

namespace {

// Reports an unexpected token as every statement reader does, but leaves the cursor where
// it was: the caller knows how much of the statement is left to skip.
void report_unexpected(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr) {
    tk_token_t *saved = tkc->cur;
    qmx_mod_exp_err(tkc, mod, res, expstr);
    tkc->cur = saved;
}

bool is_statement_punct(tk_type_t t) {
    return t == TK_TT_LBRACE || t == TK_TT_RBRACE || t == TK_TT_SEMICOL;
}

// The text of a token as one argument: prefix, colon and value for a prefixed token; the
// token kind's name for a token without text.
xmlChar *copy_token_text(const tk_token_t *tk) {
    if (!tk_type_is_string(tk->typ) && (!tk->val || tk->len == 0)) {
        return xml_strdup(to_xml(tk_get_token_name(tk->typ)));
    }
    uint32_t plen = (tk->prefix && tk->prefixlen) ? tk->prefixlen + 1 : 0;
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
    const auto *colon = static_cast<const xmlChar *>(memchr(val, ':', tk->len));
    if (colon) {
        auto plen = static_cast<uint32_t>(colon - val);
        uint32_t nlen = tk->len - plen - 1;
        if (qmx_valid_name(val, plen) && qmx_valid_name(colon + 1, nlen)) {
            *prefix = xml_strndup(val, plen);
            *name = xml_strndup(colon + 1, nlen);
            return (*prefix && *name) ? NO_ERR : ERR_INT_MALLOC_FAILED;
        }
    }
    if (has_space(val, tk->len) || !qmx_valid_name(val, tk->len)) {
        return ERR_INVALID_NAME;
    }
    *name = xml_strndup(val, tk->len);
    return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t read_pid_token(const tk_token_t *tk, xmlChar **prefix, xmlChar **name) {
    switch (tk->typ) {
        case TK_TT_TSTRING:
            if (!qmx_valid_name(tk->val, tk->len)) {
                return ERR_INVALID_NAME;
            }
            *name = xml_strndup(tk->val, tk->len);
            return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
        case TK_TT_MSTRING:
            if (!qmx_valid_name(tk->prefix, tk->prefixlen) || !qmx_valid_name(tk->val, tk->len)) {
                return ERR_INVALID_NAME;
            }
            *prefix = xml_strndup(tk->prefix, tk->prefixlen);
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

void free_and_clear(xmlChar **str) {
    qmx_mem_free(*str);
    *str = nullptr;
}

// Sends the next report of the chain to the statement's own position.
void report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    if (tkc && tkerr) {
        tkc->curerr = tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
}

}  // namespace

yang_node_t *yang_find_node(const dlq_hdr_t *que, const xmlChar *name, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    for (auto *node = dlq_firstRec<yang_node_t>(que); node; node = dlq_nextRec(node)) {
        if (!node->name || xml_strcmp(node->name, name) != 0) {
            continue;
        }
        if (revision && node->revision && xml_strcmp(node->revision, revision) != 0) {
            continue;
        }
        return node;
    }
    return nullptr;
}

status_t yang_consume_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        report_unexpected(tkc, mod, ERR_EOF_REACHED, "string");
        return ERR_EOF_REACHED;
    }
    if (is_statement_punct(tk->typ)) {
        report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE, "string");
        return ERR_WRONG_TOKEN_TYPE;
    }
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

status_t yang_consume_pid_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name) {
    if (!tkc || !prefix || !name) {
        return ERR_MISSING_PARAMETER;
    }
    *prefix = nullptr;
    *name = nullptr;
    tk_token_t *tk = tk_advance(tkc);
    status_t res = tk ? read_pid_token(tk, prefix, name) : ERR_EOF_REACHED;
    if (res == NO_ERR) {
        return NO_ERR;
    }
    free_and_clear(prefix);
    free_and_clear(name);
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
    if (*imod || (pcb && (pcb->deviationmode || pcb->noimportload))) {
        return NO_ERR;
    }
    status_t res = qmxmod_load_module(imp->module, imp->revision, pcb ? pcb->savedevQ : nullptr, imod);
    if (res == NO_ERR && *imod) {
        imp->mod = *imod;
    }
    return res;
}

}  // namespace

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
