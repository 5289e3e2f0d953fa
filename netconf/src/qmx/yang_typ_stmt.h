#pragma once
// What the type statement readers share beyond the parser's statement helpers: the status
// policy of a statement (which statuses end it, which are remembered), keyword tests of the
// current token, and the step to the next token. The cursor stands on the keyword of the
// statement read; each reader leaves it on the statement's last token.

#include "procdefs.h"
#include "qmx.h"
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

// The current token is the unprefixed keyword.
bool yang_typ_is_keyword(const tk_chain_t *tkc, const char *keyword);
// The current token is an extension usage (prefix:keyword).
bool yang_typ_is_extension(const tk_chain_t *tkc);
// Steps to the next token; 244 (reported) at the end of the chain.
status_t yang_typ_next(tk_chain_t *tkc, qmx_module_t *mod);
// Reads a refused statement to its end, nested blocks included (the cursor on its keyword);
// a "}" met first is the enclosing block's and is left for its reader.
status_t yang_typ_skip_statement(tk_chain_t *tkc, qmx_module_t *mod);
