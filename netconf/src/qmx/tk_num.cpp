#include "tk_num.h"

#include "tk.h"

namespace {

// The current token of a chain when it is a real token with a value.
const tk_token_t *current_token(const tk_chain_t *tkc) {
    if (tkc == nullptr || tkc->cur == nullptr || tk_cur_is_start(tkc) || tkc->cur->val == nullptr) {
        return nullptr;
    }
    return tkc->cur;
}

// Format a number token is read in; none for a token that is read as text. A decimal
// number token is octal for the integer types when it starts with 0, never for decimal64.
qmx_numfmt_t token_format(const tk_token_t *tk, bool dec64) {
    switch (tk->typ) {
        case TK_TT_HNUM:
            return QMX_NF_HEX;
        case TK_TT_RNUM:
            return QMX_NF_REAL;
        case TK_TT_DNUM:
            return (!dec64 && tk->val[0] == '0') ? QMX_NF_OCTAL : QMX_NF_DEC;
        default:
            return QMX_NF_NONE;
    }
}

}  // namespace

status_t qmx_convert_tknum(const tk_chain_t *tkc, qmx_btype_t btyp, qmx_num_t *val) {
    const tk_token_t *tk = current_token(tkc);
    if (tk == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    if (btyp == QMX_BT_DECIMAL64) {
        return ERR_WRONG_DATA_TYPE;
    }
    const qmx_numfmt_t fmt = token_format(tk, false);
    return fmt == QMX_NF_NONE ? qmx_decode_num_ex(tk->val, btyp, val, nullptr)
                              : qmx_convert_num(tk->val, fmt, btyp, val);
}

status_t qmx_convert_tkdec64(const tk_chain_t *tkc, uint8_t digits, qmx_num_t *val) {
    const tk_token_t *tk = current_token(tkc);
    if (tk == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    const qmx_numfmt_t fmt = token_format(tk, true);
    return fmt == QMX_NF_NONE ? qmx_decode_dec64(tk->val, digits, val)
                              : qmx_convert_dec64(tk->val, fmt, digits, val);
}
