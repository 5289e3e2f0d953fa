/*
 * Ties the tokenizer to the parser diagnostics: each entry point builds a reporter on its stack
 * around the module, hands it to the matching tk_*_rep call and returns that call's result
 * unchanged.
 */
#include "tk_diag.h"

#include "qmx_diag.h"

namespace {

void report_line(void *ctx, tk_chain_t *tkc, const xmlChar *line) {
    qmx_check_warn_linelen(tkc, static_cast<qmx_module_t *>(ctx), line);
}

void report_fault(void *ctx, tk_chain_t *tkc, status_t res) {
    qmx_print_errormsg(tkc, static_cast<qmx_module_t *>(ctx), res);
}

// The module travels as the untyped ctx, so both callbacks must cast it back to this same type; a
// null one passes through as null.
tk_reporter_t reporter_for(qmx_module_t *mod) {
    return tk_reporter_t{report_line, report_fault, mod};
}

}  // namespace

status_t tk_tokenize_input(tk_chain_t *tkc, qmx_module_t *mod) {
    const tk_reporter_t rep = reporter_for(mod);
    // The reporter dies when this function returns, so its address must not be kept in the chain.
    return tk_tokenize_input_rep(tkc, &rep);
}

tk_chain_t *tk_tokenize_metadata_string(qmx_module_t *mod, const xmlChar *str, status_t *res) {
    const tk_reporter_t rep = reporter_for(mod);
    return tk_tokenize_string_rep(str, TK_SOURCE_YANG, 0, 0, &rep, res);
}

tk_chain_t *tk_tokenize_xpath_string(qmx_module_t *mod, const xmlChar *str, uint32_t curlinenum,
                                     uint32_t curlinepos, status_t *res) {
    const tk_reporter_t rep = reporter_for(mod);
    return tk_tokenize_string_rep(str, TK_SOURCE_XPATH, curlinenum, curlinepos, &rep, res);
}

tk_chain_t *tk_tokenize_feature_string(qmx_module_t *mod, const xmlChar *str, status_t *res) {
    const tk_reporter_t rep = reporter_for(mod);
    return tk_tokenize_string_rep(str, TK_SOURCE_FEATURE, 1, 1, &rep, res);
}

// Works at the cursor, which must already stand on a string token; unlike the string entry points,
// it takes an existing chain.
status_t tk_retokenize_cur_string(tk_chain_t *tkc, qmx_module_t *mod) {
    const tk_reporter_t rep = reporter_for(mod);
    return tk_retokenize_cur_string_rep(tkc, &rep);
}
