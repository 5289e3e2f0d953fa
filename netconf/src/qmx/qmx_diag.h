#pragma once
// Diagnostics shared by every text parser of the library: the one-line status report
// with file, line and column, the Got/Expected report that resynchronises a token
// chain, token-consume checks, and the switches that silence or promote warnings.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

// One entry of the warn-off or warn-up list (kept in the library settings).
struct qmx_warnoff_t {
    dlq_hdr_t qhdr;
    status_t res;
};

// ---- warning controls ----
boolean qmx_warning_enabled(status_t res);
boolean qmx_warning_elevated(status_t res);
status_t qmx_turn_off_warning(status_t res);
status_t qmx_turn_up_warning(status_t res);
status_t qmx_turn_on_warning(status_t res);
// Empties the warn-off and warn-up lists (library clean-up).
void qmx_clean_warning_lists(void);

// ---- reporting ----
void qmx_print_errormsg_ex(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *filename,
                           uint32_t linenum, boolean fineol);
void qmx_print_errormsg(tk_chain_t *tkc, qmx_module_t *mod, status_t res);
void qmx_print_errormsg_file(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *filename,
                             uint32_t linenum, boolean fineol);
void qmx_conf_exp_err(tk_chain_t *tkc, status_t result, const char *expstr);
void qmx_mod_exp_err(tk_chain_t *tkc, qmx_module_t *mod, status_t result, const char *expstr);
void qmx_mod_missing_err(tk_chain_t *tkc, qmx_module_t *mod, const char *stmtstr, const char *expstr);
void qmx_set_error(qmx_error_t *tkerr, qmx_module_t *mod, uint32_t linenum, uint32_t linepos);
void qmx_inc_warnings(qmx_module_t *mod);
void qmx_check_warn_idlen(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *id);
void qmx_check_warn_linelen(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *line);

// ---- token-chain checks ----
status_t qmx_consume_token(tk_chain_t *tkc, qmx_module_t *mod, tk_type_t ttyp);
status_t qmx_consume_name_stmt(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *keyword, xmlChar **namebuff,
                               boolean optional, tk_type_t ctyp);
// Same as qmx_consume_name_stmt.
inline status_t qmx_consume_name(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *keyword,
                                 xmlChar **namebuff, boolean optional, tk_type_t ctyp) {
    return qmx_consume_name_stmt(tkc, mod, keyword, namebuff, optional, ctyp);
}
status_t qmx_consume_keyword(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *keyword, boolean optional);

// One of the YANG statement keywords that may follow the header of a module: the reader of a
// section stops at such a keyword and leaves it for the next section.
boolean yang_top_keyword(const xmlChar *keyword);
