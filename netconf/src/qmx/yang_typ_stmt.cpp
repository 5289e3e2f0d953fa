/*
 * Tests the current token and moves the cursor for the type statement readers; the skip loop takes
 * each step through the reporting advance, so a chain that ends inside a statement stops it with
 * ERR_EOF_REACHED.
 */
#include "yang_typ_stmt.h"

#include "qmx_diag.h"
#include "xml_util.h"

bool yang_typ_is_keyword(const tk_chain_t *tkc, const char *keyword) {
    return tkc->cur && TK_CUR_TYP(tkc) == TK_TT_TSTRING && !xml_strcmp(TK_CUR_VAL(tkc), to_xml(keyword));
}

bool yang_typ_is_extension(const tk_chain_t *tkc) {
    return tkc->cur && TK_CUR_TYP(tkc) == TK_TT_MSTRING;
}

status_t yang_typ_next(tk_chain_t *tkc, qmx_module_t *mod) {
    if (!tk_advance(tkc)) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    return NO_ERR;
}

status_t yang_typ_skip_statement(tk_chain_t *tkc, qmx_module_t *mod) {
    // Counts the open braces, so a semicolon ends the statement only at depth 0: in "type x {
    // range 1; }" the inner semicolon is passed over at depth 1 and the closing brace ends it.
    uint32_t depth = 0;
    for (;;) {
        status_t res = yang_typ_next(tkc, mod);
        if (res != NO_ERR) {
            return res;
        }
        switch (TK_CUR_TYP(tkc)) {
            case TK_TT_LBRACE:
                ++depth;
                break;
            case TK_TT_RBRACE:
                if (depth == 0) {
                    // the block's own end: leave it for the caller
                    tk_backup(tkc);
                    return NO_ERR;
                }
                if (--depth == 0) {
                    return NO_ERR;
                }
                break;
            case TK_TT_SEMICOL:
                if (depth == 0) {
                    return NO_ERR;
                }
                break;
            default:
                break;
        }
    }
}
