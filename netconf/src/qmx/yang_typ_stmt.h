#pragma once
// Small statement readers the type statements are made of: one argument followed by an end
// or an extension block, numbers, booleans, status, and the error-message block of range,
// length and pattern. The cursor stands on the keyword of the statement read; each reader
// leaves it on the statement's last token.

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_errinfo.h"
#include "qmx_num.h"
#include "status.h"
#include "tk.h"

// 1 to 123 and the end of the chain end a statement at once; the rest are remembered.
inline bool yang_typ_fatal(status_t res) {
    return (res >= 1 && res <= 123) || res == ERR_EOF_REACHED;
}

// Keeps the last non-fatal status of a statement.
struct yang_typ_retres_t {
    status_t last = NO_ERR;
    void keep(status_t res) {
        if (res != NO_ERR) {
            last = res;
        }
    }
};

// Logs what was got and what was expected and reports the status at the current token;
// unlike the shared report it leaves the cursor where it is, for the reader to go on.
void yang_typ_exp_err(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr);
// The current token is the unprefixed keyword.
bool yang_typ_is_keyword(const tk_chain_t *tkc, const char *keyword);
// The current token is an extension usage (prefix:keyword).
bool yang_typ_is_extension(const tk_chain_t *tkc);
// Steps to the next token; 244 (reported) at the end of the chain.
status_t yang_typ_next(tk_chain_t *tkc, qmx_module_t *mod);
// A number of the base type (uint32 or int32) as the argument.
status_t yang_typ_consume_num(tk_chain_t *tkc, qmx_module_t *mod, qmx_btype_t btyp, qmx_num_t *num,
                              dlq_hdr_t *appinfoQ);
// The block after "{" of range, length or pattern: error-message, error-app-tag,
// description, reference, extension usages; with modifier set also "modifier invert-match".
status_t yang_typ_consume_error_stmts(tk_chain_t *tkc, qmx_module_t *mod, qmx_errinfo_t *errinfo,
                                      dlq_hdr_t *appinfoQ, boolean *modifier);
// Reads any statement to its end, nested blocks included (the cursor on its keyword).
status_t yang_typ_skip_statement(tk_chain_t *tkc, qmx_module_t *mod);
