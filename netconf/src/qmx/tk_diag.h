#pragma once
// The tokenizing entry points for module text: what the tokenizer finds (long lines, the
// fault that stops it) is reported through the parser diagnostics against the module being
// read. mod may be null: the report then names no module. Each returns what the matching
// tk_*_rep call of tk.h returns.

#include <cstdint>

#include "tk.h"

struct qmx_module_t;

status_t tk_tokenize_input(tk_chain_t *tkc, qmx_module_t *mod);
tk_chain_t *tk_tokenize_metadata_string(qmx_module_t *mod, const xmlChar *str, status_t *res);
tk_chain_t *tk_tokenize_xpath_string(qmx_module_t *mod, const xmlChar *str, uint32_t curlinenum,
                                     uint32_t curlinepos, status_t *res);
// An if-feature expression on its own chain; like an XPath chain it is kept small and
// settled (TK_FL_SETTLED), since a loaded schema keeps it for later evaluation.
tk_chain_t *tk_tokenize_feature_string(qmx_module_t *mod, const xmlChar *str, status_t *res);
status_t tk_retokenize_cur_string(tk_chain_t *tkc, qmx_module_t *mod);
