// Token chains and the one tokenizer behind every text input of the library.
//
// Positions: a chain's column counter always holds the column of the character at the
// scan position (a tab counts 8), so every token, including the ones that follow a quoted
// string or a comment on the same line, carries the column where it really starts. A line
// feed inside a string input moves the counters to the next line just as a new line of a
// file does, and a failure is reported where its cause is (an unended string at its
// opening quote), so that error lines point at the text to fix.

#include "tk.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "xml_util.h"

namespace {

struct tk_typ_row_t {
    tk_type_t id;
    uint32_t symlen;
    const char *sym;
    const char *name;
    uint16_t mask;
};

// Source mask bits: source 1 (YANG) has bit 0x1, source 0 bit 0x2, source n >= 2 bit 1 << n.
constexpr uint16_t M0 = 0x2, M1 = 0x1, M2 = 0x4, M3 = 0x8, M4 = 0x10, M5 = 0x20, M6 = 0x40, M7 = 0x80;

constexpr std::array<tk_typ_row_t, TK_TT_LAST + 1> tk_typ_table{{
    {TK_TT_NONE, 0, nullptr, "none", 0},
    {TK_TT_LBRACE, 1, "{", "left brace", M0 | M1 | M2 | M3 | M4},
    {TK_TT_RBRACE, 1, "}", "right brace", M0 | M1 | M2 | M3 | M4},
    {TK_TT_SEMICOL, 1, ";", "semicolon", M1 | M5},
    {TK_TT_LPAREN, 1, "(", "left paren", M2 | M5 | M6},
    {TK_TT_RPAREN, 1, ")", "right paren", M2 | M5 | M6},
    {TK_TT_LBRACK, 1, "[", "left bracket", M0 | M2 | M4},
    {TK_TT_RBRACK, 1, "]", "right bracket", M0 | M2 | M4},
    {TK_TT_COMMA, 1, ",", "comma", M2 | M4},
    {TK_TT_EQUAL, 1, "=", "equals sign", M2 | M7},
    {TK_TT_BAR, 1, "|", "vertical bar", M1 | M2 | M3 | M7},
    {TK_TT_STAR, 1, "*", "asterisk", M2},
    {TK_TT_ATSIGN, 1, "@", "at sign", M2},
    {TK_TT_PLUS, 1, "+", "plus sign", M1 | M2 | M3},
    {TK_TT_COLON, 1, ":", "colon", M2 | M4},
    {TK_TT_PERIOD, 1, ".", "period", M2},
    {TK_TT_FSLASH, 1, "/", "forward slash", M2 | M5},
    {TK_TT_MINUS, 1, "-", "minus", M2},
    {TK_TT_LT, 1, "<", "less than", M2},
    {TK_TT_GT, 1, ">", "greater than", M2},
    {TK_TT_RANGESEP, 2, "..", "range seperator", M2 | M3},
    {TK_TT_DBLCOLON, 2, "::", "double colon", M2},
    {TK_TT_DBLFSLASH, 2, "//", "double foward slash", M2},
    {TK_TT_NOTEQUAL, 2, "!=", "not equal sign", M2},
    {TK_TT_LEQUAL, 2, "<=", "less than or equal", M2},
    {TK_TT_GEQUAL, 2, ">=", "greater than or equal", M2},
    {TK_TT_STRING, 0, nullptr, "unquoted string", 0x9f},
    {TK_TT_RSTRING, 0, nullptr, "raw line string", 0x02},
    {TK_TT_SSTRING, 0, nullptr, "scoped ID string", 0x1f},
    {TK_TT_TSTRING, 0, nullptr, "token string", 0x7f},
    {TK_TT_MSTRING, 0, nullptr, "prefix qualified ID string", 0x7f},
    {TK_TT_MSSTRING, 0, nullptr, "prefix qualified scoped ID string", 0x1f},
    {TK_TT_QSTRING, 0, nullptr, "double quoted string", 0x9f},
    {TK_TT_SQSTRING, 0, nullptr, "single quoted string", 0x9f},
    {TK_TT_VARBIND, 0, nullptr, "varbind", 0x04},
    {TK_TT_QVARBIND, 0, nullptr, "qvarbind", 0x04},
    {TK_TT_NCNAME_STAR, 0, nullptr, "NCName:*", 0x04},
    {TK_TT_DNUM, 0, nullptr, "decimal number", 0x1f},
    {TK_TT_HNUM, 0, nullptr, "hex number", 0x1f},
    {TK_TT_RNUM, 0, nullptr, "real number", 0x1f},
    {TK_TT_NEWLINE, 0, nullptr, "newline", 0x02},
}};

constexpr tk_type_t FIRST_2CH = TK_TT_RANGESEP;
constexpr tk_type_t LAST_2CH = TK_TT_GEQUAL;
constexpr tk_type_t LAST_SYM = TK_TT_GEQUAL;

struct tk_btyp_row_t {
    qmx_btype_t btyp;
    uint16_t len;
    const char *name;
    uint8_t flags;  // bit 0: a YANG built-in type keyword
};

constexpr std::array<tk_btyp_row_t, 28> tk_btyp_table{{
    {QMX_BT_NONE, 4, "NONE", 0},
    {QMX_BT_ANY, 6, "anyxml", 0},
    {QMX_BT_BITS, 4, "bits", 1},
    {QMX_BT_ENUM, 11, "enumeration", 1},
    {QMX_BT_EMPTY, 5, "empty", 1},
    {QMX_BT_BOOLEAN, 7, "boolean", 1},
    {QMX_BT_INT8, 4, "int8", 1},
    {QMX_BT_INT16, 5, "int16", 1},
    {QMX_BT_INT32, 5, "int32", 1},
    {QMX_BT_INT64, 5, "int64", 1},
    {QMX_BT_UINT8, 5, "uint8", 1},
    {QMX_BT_UINT16, 6, "uint16", 1},
    {QMX_BT_UINT32, 6, "uint32", 1},
    {QMX_BT_UINT64, 6, "uint64", 1},
    {QMX_BT_DECIMAL64, 9, "decimal64", 1},
    {QMX_BT_FLOAT64, 7, "float64", 0},
    {QMX_BT_STRING, 6, "string", 1},
    {QMX_BT_BINARY, 6, "binary", 1},
    {QMX_BT_INSTANCE_ID, 19, "instance-identifier", 1},
    {QMX_BT_UNION, 5, "union", 1},
    {QMX_BT_LEAFREF, 7, "leafref", 1},
    {QMX_BT_IDREF, 11, "identityref", 1},
    {QMX_BT_SLIST, 5, "slist", 0},
    {QMX_BT_CONTAINER, 9, "container", 0},
    {QMX_BT_CHOICE, 6, "choice", 0},
    {QMX_BT_CASE, 4, "case", 0},
    {QMX_BT_LIST, 4, "list", 0},
    {QMX_BT_ANYDATA, 7, "anydata", 0},
}};

// One-character symbol id per byte (0 when the byte is no symbol).
constexpr std::array<uint8_t, 256> make_sym1_table() {
    std::array<uint8_t, 256> t{};
    for (uint32_t id = TK_TT_LBRACE; id < FIRST_2CH; id++) {
        t[static_cast<uint8_t>(tk_typ_table[id].sym[0])] = static_cast<uint8_t>(id);
    }
    return t;
}
constexpr std::array<uint8_t, 256> sym1_table = make_sym1_table();

constexpr uint16_t source_bit(tk_source_t src) {
    return src == TK_SOURCE_CONF ? M0 : src == TK_SOURCE_YANG ? M1 : static_cast<uint16_t>(1u << src);
}

inline bool is_wsp(xmlChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool is_alpha(xmlChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(xmlChar c) {
    return c >= '0' && c <= '9';
}
inline bool is_xdigit(xmlChar c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_start_ch(xmlChar c) {
    return is_alpha(c) || c == '_';
}
inline bool is_name_ch(xmlChar c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
}

inline uint32_t col_width(xmlChar c) {
    return c == '\t' ? 8 : 1;
}

uint32_t span_width(const xmlChar *start, const xmlChar *end) {
    uint32_t w = 0;
    for (const xmlChar *p = start; p < end; p++) {
        w += col_width(*p);
    }
    return w;
}

inline bool is_line_reader(const tk_chain_t *tkc) {
    return (tkc->flags & TK_FL_LINEREADER) != 0;
}

// A line feed consumed inside a string chain moves the counters to the next line; a line
// reader's counters are set by the next line read instead.
inline void pass_newline(tk_chain_t *tkc) {
    if (!is_line_reader(tkc)) {
        tkc->linenum++;
        tkc->linepos = 1;
    }
}

void free_origstr(tk_origstr_t *origstr) {
    if (origstr) {
        qmx_mem_free(origstr->str);
        qmx_mem_free(origstr);
    }
}

void set_token_val(tk_token_t *tk, xmlChar *buff, uint32_t len) {
    // Takes over an allocated buffer as the token's value.
    tk->val = buff;
    tk->len = len;
    tk->flags |= TK_TKFL_VAL_MALLOC;
}

tk_token_t *next_token_of(tk_chain_t *tkc) {
    if (!tkc->cur) {
        return nullptr;
    }
    if (tk_cur_is_start(tkc)) {
        return reinterpret_cast<tk_token_t *>(dlq_headNode(&tkc->tkQ));
    }
    return reinterpret_cast<tk_token_t *>(dlq_nextNode(&tkc->cur->qhdr));
}

// The n-th token after the cursor (n >= 1), or null.
tk_token_t *token_ahead(tk_chain_t *tkc, int n) {
    tk_token_t *tk = next_token_of(tkc);
    while (tk && --n > 0) {
        tk = reinterpret_cast<tk_token_t *>(dlq_nextNode(&tk->qhdr));
    }
    return tk;
}

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

struct scanner {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    uint16_t bit;
    uint32_t maxlen;

    tk_source_t src() const { return tkc->source; }

    status_t append(tk_type_t typ, const xmlChar *val, size_t len, uint32_t line, uint32_t col,
                    tk_token_t **out = nullptr) {
        if (len > static_cast<size_t>(INT32_MAX)) {
            return ERR_MAX_LENGTH_EXCEEDED;
        }
        tk_token_t *tk = new_token(typ, val, static_cast<uint32_t>(len));
        if (!tk) {
            return ERR_INT_MALLOC_FAILED;
        }
        tk->linenum = line;
        tk->linepos = col;
        dlq_enque(&tk->qhdr, &tkc->tkQ);
        if (out) {
            *out = tk;
        }
        return NO_ERR;
    }

    // Token from the token start to end at the current position; the scan moves to end.
    status_t add_span_token(tk_type_t typ, const xmlChar *start, const xmlChar *end) {
        status_t res = append(typ, start, static_cast<size_t>(end - start), tkc->linenum, tkc->linepos);
        if (res == NO_ERR) {
            tkc->linepos += span_width(start, end);
            tkc->bptr = const_cast<xmlChar *>(end);
        }
        return res;
    }

    status_t read_next_line() {
        xmlChar *buff = tkc->buff;
        bool nul_in_line = false;
        if (tkc->fp) {
            // Read byte by byte rather than with fgets: fgets hides a NUL in the line, and
            // everything after it would be dropped as if the line had ended there.
            uint32_t n = 0;
            flockfile(tkc->fp);
            while (n + 1 < maxlen) {
                int ch = getc_unlocked(tkc->fp);
                if (ch == EOF) {
                    break;
                }
                buff[n++] = static_cast<xmlChar>(ch);
                if (ch == '\n') {
                    break;
                }
                nul_in_line = nul_in_line || ch == 0;
            }
            const bool failed = ferror(tkc->fp) != 0;
            funlockfile(tkc->fp);
            buff[n] = 0;
            if (failed) {
                return ERR_SYS_CANNOT_READ_FILE;
            }
            if (n == 0) {
                return ERR_EOF_REACHED;
            }
        } else if (tkc->getcb) {
            buff[0] = 0;
            status_t res = tkc->getcb(buff, maxlen, tkc->cookie);
            if (res != NO_ERR) {
                return res;
            }
            buff[maxlen - 1] = 0;  // a callback that overfills cannot push the scan past the buffer
        } else {
            return ERR_OPERATION_FAILED;
        }
        tkc->linenum++;
        tkc->linepos = 1;
        tkc->bptr = buff;
        if (nul_in_line) {
            return ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE;
        }
        for (const xmlChar *p = buff; *p; p++) {
            if ((*p < 0x20 && !is_wsp(*p)) || *p == 0x7f) {
                return ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE;
            }
        }
        if (tkc->source == TK_SOURCE_YANG) {
            qmx_check_warn_linelen(tkc, mod, buff);
        }
        return NO_ERR;
    }

    bool ends_unquoted(const xmlChar *p) const {
        xmlChar c = *p;
        if (c == 0 || is_wsp(c)) {
            return true;
        }
        if (src() == TK_SOURCE_YANG) {
            switch (c) {
                case '"':
                case '\'':
                case '{':
                case '}':
                case ';':
                    return true;
                case '/':
                    return p[1] == '*' || p[1] == '/';
                default:
                    return false;
            }
        }
        uint8_t id = sym1_table[c];
        return id != 0 && (tk_typ_table[id].mask & bit) != 0;
    }

    status_t scan_unquoted_string(const xmlChar *start, const xmlChar *from) {
        const xmlChar *p = from;
        while (!ends_unquoted(p)) {
            p++;
        }
        return add_span_token(src() == TK_SOURCE_FIELDS ? TK_TT_TSTRING : TK_TT_STRING, start, p);
    }

    status_t skip_line_comment() {
        xmlChar *p = tkc->bptr;
        while (*p && *p != '\n') {
            p++;
        }
        if (*p == '\n') {
            p++;
            pass_newline(tkc);
        }
        tkc->bptr = p;
        return NO_ERR;
    }

    status_t skip_block_comment() {
        tkc->linepos += 2;
        xmlChar *p = tkc->bptr + 2;
        for (;;) {
            if (*p == 0) {
                if (!is_line_reader(tkc)) {
                    tkc->bptr = p;
                    return ERR_END_OF_COMMENT_NOT_FOUND;
                }
                status_t res = read_next_line();
                if (res == ERR_EOF_REACHED) {
                    return ERR_END_OF_COMMENT_NOT_FOUND;
                }
                if (res != NO_ERR) {
                    return res;
                }
                p = tkc->bptr;
                continue;
            }
            if (p[0] == '*' && p[1] == '/') {
                tkc->linepos += 2;
                tkc->bptr = p + 2;
                return NO_ERR;
            }
            if (*p == '\n') {
                pass_newline(tkc);
            } else {
                tkc->linepos += col_width(*p);
            }
            p++;
        }
    }

    status_t scan_raw_block() {
        tk_token_t *tk = nullptr;
        status_t res = append(TK_TT_LBRACK, tkc->bptr, 1, tkc->linenum, tkc->linepos, &tk);
        if (res != NO_ERR) {
            return res;
        }
        tkc->bptr++;
        tkc->linepos++;
        for (;;) {
            xmlChar *scan = tkc->bptr;
            xmlChar *p = scan;
            bool allws = true;
            for (;;) {
                if (*p == 0) {
                    return ERR_UNENDED_CONFIG_LINE_BLOCK;
                }
                if (*p == ']' && allws) {
                    tkc->linepos += span_width(scan, p);
                    res = append(TK_TT_RBRACK, p, 1, tkc->linenum, tkc->linepos);
                    if (res != NO_ERR) {
                        return res;
                    }
                    tkc->linepos++;
                    tkc->bptr = p + 1;
                    return NO_ERR;
                }
                if (*p == '\n') {
                    break;
                }
                if (!is_wsp(*p)) {
                    allws = false;
                }
                p++;
            }
            if (!allws) {
                res = append(TK_TT_RSTRING, scan, static_cast<size_t>(p - scan), tkc->linenum, tkc->linepos);
                if (res != NO_ERR) {
                    return res;
                }
            }
            tkc->bptr = p + 1;
            res = read_next_line();
            if (res == ERR_EOF_REACHED) {
                return ERR_UNENDED_CONFIG_LINE_BLOCK;
            }
            if (res != NO_ERR) {
                return res;
            }
        }
    }

    // Builds the value of a double-quoted string: escapes, and for the sources that want
    // it the trimming of indentation after each line break.
    status_t add_new_qtoken(const xmlChar *text, size_t len, uint32_t line, uint32_t col) {
        if (len > static_cast<size_t>(INT32_MAX)) {
            return ERR_MAX_LENGTH_EXCEEDED;
        }
        tk_token_t *tk = nullptr;
        if (len == 0) {
            status_t res = append(TK_TT_QSTRING, text, 0, line, col, &tk);
            if (res == NO_ERR && (tkc->flags & TK_FL_DOCMODE)) {
                tk->origval = xml_strndup(text, 0);
                if (!tk->origval) {
                    return ERR_INT_MALLOC_FAILED;
                }
                tk->flags |= TK_TKFL_ORIGVAL_MALLOC;
            }
            return res;
        }
        auto *out = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
        if (!out) {
            return ERR_INT_MALLOC_FAILED;
        }
        const bool trim = src() != TK_SOURCE_CONF && src() != TK_SOURCE_XPATH;
        bool bad_escape = false;
        xmlChar bad_ch = 0;
        size_t o = 0;
        size_t i = 0;
        while (i < len) {
            xmlChar c = text[i];
            if (c == '\\' && i + 1 < len) {
                xmlChar n = text[i + 1];
                switch (n) {
                    case '\\':
                        out[o++] = '\\';
                        break;
                    case '"':
                        out[o++] = '"';
                        break;
                    case 'n':
                        out[o++] = '\n';
                        break;
                    case 't':
                        out[o++] = '\t';
                        break;
                    default:
                        out[o++] = '\\';
                        out[o++] = n;
                        if (!bad_escape) {
                            bad_escape = true;
                            bad_ch = n;
                        }
                        break;
                }
                i += 2;
            } else {
                out[o++] = c;
                i++;
            }
            if (!trim || out[o - 1] != '\n') {
                continue;
            }
            // Drop the blanks before the line break.
            size_t lf = o - 1;
            while (lf > 0 && (out[lf - 1] == ' ' || out[lf - 1] == '\t')) {
                lf--;
            }
            out[lf] = '\n';
            o = lf + 1;
            // Indentation up to the opening quote's column belongs to the layout, not the value.
            uint32_t width = 0;
            uint32_t nchars = 0;
            while (i + nchars < len && (text[i + nchars] == ' ' || text[i + nchars] == '\t')) {
                width += col_width(text[i + nchars]);
                nchars++;
            }
            if (width > col) {
                uint32_t excess = width - col;
                uint32_t tabs = excess / 8;
                uint32_t spaces = excess % 8;
                if (nchars < tabs + spaces) {
                    if (tabs <= nchars) {
                        spaces = nchars - tabs;
                    } else {
                        tabs = nchars;
                        spaces = 0;
                    }
                }
                for (uint32_t k = 0; k < tabs; k++) {
                    out[o++] = '\t';
                }
                for (uint32_t k = 0; k < spaces; k++) {
                    out[o++] = ' ';
                }
            }
            i += nchars;
        }
        out[o] = 0;
        uint32_t vlen = static_cast<uint32_t>(strlen(reinterpret_cast<const char *>(out)));

        tk = static_cast<tk_token_t *>(qmx_mem_zalloc(sizeof(tk_token_t)));
        if (!tk) {
            qmx_mem_free(out);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_createSQue(&tk->origstrQ);
        tk->typ = TK_TT_QSTRING;
        tk->linenum = line;
        tk->linepos = col;
        set_token_val(tk, out, vlen);
        dlq_enque(&tk->qhdr, &tkc->tkQ);

        if (tkc->flags & TK_FL_DOCMODE) {
            tk->origval = xml_strndup(text, static_cast<uint32_t>(len));
            if (!tk->origval) {
                return ERR_INT_MALLOC_FAILED;
            }
            tk->flags |= TK_TKFL_ORIGVAL_MALLOC;
        }
        if (bad_escape && src() == TK_SOURCE_YANG) {
            tkc->flags |= TK_FL_BADESCAPE;
            if (!tkc->bad_escape_ch) {
                tkc->bad_escape_ch = static_cast<char>(bad_ch);
            }
            if (!tkc->bad_escape_tk) {
                tkc->bad_escape_tk = tk;
            }
        }
        return NO_ERR;
    }

    // Collects a quoted string that continues on further lines into one buffer.
    // first is the text after the opening quote up to the end of the current line;
    // escaped tells that it ends in a backslash whose escaped character is still to come
    // (a line longer than the buffer arrives in pieces).
    status_t assemble_multiline(bool dquote, const xmlChar *first, bool escaped, xmlChar **asmbuf,
                                size_t *asmlen) {
        auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(maxlen) + 1));
        if (!buf) {
            return ERR_INT_MALLOC_FAILED;
        }
        size_t blen = strlen(reinterpret_cast<const char *>(first));
        if (blen > maxlen) {
            qmx_mem_free(buf);
            return ERR_MAX_LENGTH_EXCEEDED;
        }
        memcpy(buf, first, blen);
        for (;;) {
            status_t res = read_next_line();
            if (res != NO_ERR) {
                qmx_mem_free(buf);
                return res == ERR_EOF_REACHED ? ERR_UNENDED_QUOTED_STRING : res;
            }
            const xmlChar *line = tkc->buff;
            const xmlChar *q = line;
            const xmlChar endq = dquote ? '"' : '\'';
            for (; *q; q++) {
                if (escaped) {
                    escaped = false;
                } else if (*q == endq) {
                    break;
                } else if (dquote && *q == '\\') {
                    escaped = true;
                }
            }
            size_t piece = static_cast<size_t>(q - line);
            if (blen + piece > maxlen) {
                qmx_mem_free(buf);
                return ERR_MAX_LENGTH_EXCEEDED;
            }
            memcpy(buf + blen, line, piece);
            blen += piece;
            if (*q == endq) {
                tkc->linepos = 1 + span_width(line, q) + 1;
                tkc->bptr = const_cast<xmlChar *>(q + 1);
                buf[blen] = 0;
                *asmbuf = buf;
                *asmlen = blen;
                return NO_ERR;
            }
        }
    }

    status_t scan_dquote() {
        const uint32_t line = tkc->linenum;
        const uint32_t col = tkc->linepos;
        const xmlChar *start = tkc->bptr + 1;
        const xmlChar *p = start;
        // Line and column of the scan position as it moves through the string.
        uint32_t curline = line;
        uint32_t curcol = col + 1;
        for (;;) {
            xmlChar c = *p;
            if (c == '\\' && p[1] != 0) {
                if (p[1] == '\n' && !is_line_reader(tkc)) {
                    curline++;
                    curcol = 1;
                } else {
                    curcol += 1 + col_width(p[1]);
                }
                p += 2;
                continue;
            }
            if (c == '"') {
                status_t res = add_new_qtoken(start, static_cast<size_t>(p - start), line, col);
                tkc->linenum = curline;
                tkc->linepos = curcol + 1;
                tkc->bptr = const_cast<xmlChar *>(p + 1);
                return res;
            }
            if (c == 0 || (c == '\\' && p[1] == 0)) {
                if (!is_line_reader(tkc)) {
                    return ERR_UNENDED_QUOTED_STRING;
                }
                xmlChar *buf = nullptr;
                size_t blen = 0;
                status_t res = assemble_multiline(true, start, c == '\\', &buf, &blen);
                if (res != NO_ERR) {
                    restore_pos(line, col, res);
                    return res;
                }
                res = add_new_qtoken(buf, blen, line, col);
                qmx_mem_free(buf);
                return res;
            }
            if (c == '\n') {
                if (!is_line_reader(tkc)) {
                    curline++;
                    curcol = 1;
                }
            } else {
                curcol += col_width(c);
            }
            p++;
        }
    }

    status_t scan_squote() {
        const uint32_t line = tkc->linenum;
        const uint32_t col = tkc->linepos;
        const xmlChar *start = tkc->bptr + 1;
        const xmlChar *p = start;
        uint32_t curline = line;
        uint32_t curcol = col + 1;
        for (;;) {
            xmlChar c = *p;
            if (c == '\'') {
                status_t res = append(TK_TT_SQSTRING, start, static_cast<size_t>(p - start), line, col);
                tkc->linenum = curline;
                tkc->linepos = curcol + 1;
                tkc->bptr = const_cast<xmlChar *>(p + 1);
                return res;
            }
            if (c == 0) {
                if (!is_line_reader(tkc)) {
                    return ERR_UNENDED_QUOTED_STRING;
                }
                xmlChar *buf = nullptr;
                size_t blen = 0;
                status_t res = assemble_multiline(false, start, false, &buf, &blen);
                if (res != NO_ERR) {
                    restore_pos(line, col, res);
                    return res;
                }
                res = append(TK_TT_SQSTRING, buf, blen, line, col);
                qmx_mem_free(buf);
                return res;
            }
            if (c == '\n') {
                if (!is_line_reader(tkc)) {
                    curline++;
                    curcol = 1;
                }
            } else {
                curcol += col_width(c);
            }
            p++;
        }
    }

    // An unended string is reported where it started.
    void restore_pos(uint32_t line, uint32_t col, status_t res) {
        if (res == ERR_UNENDED_QUOTED_STRING || res == ERR_MAX_LENGTH_EXCEEDED) {
            tkc->linenum = line;
            tkc->linepos = col;
        }
    }

    status_t scan_varbind() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = start + 1;
        while (is_name_ch(*p)) {
            p++;
        }
        if (p == start + 1) {
            return scan_unquoted_string(start, start + 1);
        }
        const uint32_t col = tkc->linepos;
        if (p[0] == ':' && p[1] != ':') {
            if (!is_start_ch(p[1])) {
                return scan_unquoted_string(start, p + 1);
            }
            const xmlChar *q = p + 2;
            while (is_name_ch(*q)) {
                q++;
            }
            tk_token_t *tk = nullptr;
            status_t res =
                append(TK_TT_QVARBIND, p + 1, static_cast<size_t>(q - p - 1), tkc->linenum, col, &tk);
            if (res != NO_ERR) {
                return res;
            }
            res = set_prefix(tk, start + 1, static_cast<uint32_t>(p - start - 1));
            tkc->linepos += span_width(start, q);
            tkc->bptr = const_cast<xmlChar *>(q);
            return res;
        }
        status_t res =
            append(TK_TT_VARBIND, start + 1, static_cast<size_t>(p - start - 1), tkc->linenum, col);
        tkc->linepos += span_width(start, p);
        tkc->bptr = const_cast<xmlChar *>(p);
        return res;
    }

    static status_t set_prefix(tk_token_t *tk, const xmlChar *pfix, uint32_t len) {
        tk->prefix = xml_strndup(pfix, len);
        if (!tk->prefix) {
            return ERR_INT_MALLOC_FAILED;
        }
        tk->prefixlen = len;
        return NO_ERR;
    }

    // Token with a prefix: value [vstart, vend), prefix [start, pend); scan moves to vend.
    status_t add_prefixed(tk_type_t typ, const xmlChar *start, const xmlChar *pend, const xmlChar *vstart,
                          const xmlChar *vend) {
        tk_token_t *tk = nullptr;
        status_t res =
            append(typ, vstart, static_cast<size_t>(vend - vstart), tkc->linenum, tkc->linepos, &tk);
        if (res != NO_ERR) {
            return res;
        }
        res = set_prefix(tk, start, static_cast<uint32_t>(pend - start));
        tkc->linepos += span_width(start, vend);
        tkc->bptr = const_cast<xmlChar *>(vend);
        return res;
    }

    // Follows '/'-separated segments after q. *end gets where the path stops; returns
    // false when a '/' is followed by something that cannot start a segment (*end is
    // then the character after that '/').
    static bool scan_path(const xmlChar *q, const xmlChar **end, bool *haspath) {
        *haspath = false;
        while (q[0] == '/') {
            if (!is_start_ch(q[1])) {
                *end = q + 1;
                return false;
            }
            q += 2;
            while (is_name_ch(*q)) {
                q++;
            }
            *haspath = true;
        }
        *end = q;
        return true;
    }

    status_t scan_identifier() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = start + 1;
        const tk_source_t s = src();
        if (s == TK_SOURCE_REDO) {
            while (is_name_ch(*p) && *p != '-' && *p != '.') {
                p++;
            }
        } else {
            while (is_name_ch(*p)) {
                p++;
            }
        }
        if (static_cast<size_t>(p - start) > QMX_MAX_NAME_LEN) {
            return scan_unquoted_string(start, p);
        }

        switch (s) {
            case TK_SOURCE_FEATURE:
                if (*p != ':') {
                    return add_span_token(TK_TT_TSTRING, start, p);
                }
                if (p[1] == ':') {
                    tkc->linepos += span_width(start, p);
                    return ERR_INVALID_NAME;
                }
                if (is_start_ch(p[1])) {
                    const xmlChar *q = p + 2;
                    while (is_name_ch(*q)) {
                        q++;
                    }
                    if (*q != ':') {
                        return add_prefixed(TK_TT_MSTRING, start, p, p + 1, q);
                    }
                }
                return scan_unquoted_string(start, p + 1);
            case TK_SOURCE_FIELDS:
                return scan_unquoted_string(start, p);
            case TK_SOURCE_CONF:
                if (*p == 0 || is_wsp(*p)) {
                    return add_span_token(TK_TT_TSTRING, start, p);
                }
                return scan_unquoted_string(start, p);
            case TK_SOURCE_YANG:
                if (!(*p == '{' || *p == '/' || *p == ':' || *p == ';' || (*p != 0 && is_wsp(*p)))) {
                    return scan_unquoted_string(start, p);
                }
                break;
            default:
                break;
        }

        // Sources 1 to 4.
        if (p[0] == ':' && p[1] != ':') {
            if (s == TK_SOURCE_XPATH && p[1] == '*') {
                status_t res = append(TK_TT_NCNAME_STAR, start, static_cast<size_t>(p - start), tkc->linenum,
                                      tkc->linepos);
                tkc->linepos += span_width(start, p + 2);
                tkc->bptr = const_cast<xmlChar *>(p + 2);
                return res;
            }
            if (!is_start_ch(p[1])) {
                return scan_unquoted_string(start, p + 1);
            }
            const xmlChar *q = p + 2;
            while (is_name_ch(*q)) {
                q++;
            }
            if (*q == ':') {
                return scan_unquoted_string(start, p + 1);
            }
            if (s == TK_SOURCE_XPATH) {
                return add_prefixed(TK_TT_MSTRING, start, p, p + 1, q);
            }
            const xmlChar *end = nullptr;
            bool haspath = false;
            if (!scan_path(q, &end, &haspath)) {
                return scan_unquoted_string(start, end);
            }
            if (!haspath) {
                return add_prefixed(TK_TT_MSTRING, start, p, p + 1, q);
            }
            if (s == TK_SOURCE_YANG) {
                return scan_unquoted_string(start, end);
            }
            return add_prefixed(TK_TT_MSSTRING, start, p, p + 1, end);
        }

        if (s == TK_SOURCE_XPATH) {
            return add_span_token(TK_TT_TSTRING, start, p);
        }
        const xmlChar *end = nullptr;
        bool haspath = false;
        if (!scan_path(p, &end, &haspath)) {
            return scan_unquoted_string(start, end);
        }
        if (!haspath) {
            return add_span_token(TK_TT_TSTRING, start, p);
        }
        if (s == TK_SOURCE_YANG) {
            return scan_unquoted_string(start, end);
        }
        return add_span_token(TK_TT_SSTRING, start, end);
    }

    status_t scan_number() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = start;
        if (*p == '+' || *p == '-') {
            p++;
        }
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            const xmlChar *q = p + 2;
            while (is_xdigit(*q)) {
                q++;
            }
            if (q - start > 16 || is_alpha(*q)) {
                return ERR_INVALID_HEX_NUMBER;
            }
            return add_span_token(TK_TT_HNUM, start, q);
        }
        const xmlChar *q = p;
        while (is_digit(*q)) {
            q++;
        }
        if (q[0] == '.' && q[1] != '.') {
            q++;
            while (is_digit(*q)) {
                q++;
            }
            if (is_alpha(*q) || q - start > 255 || (q[0] == '.' && q[1] != '.')) {
                return scan_unquoted_string(start, start + 1);
            }
            return add_span_token(TK_TT_RNUM, start, q);
        }
        if (is_alpha(*q) || q - start > 20) {
            return scan_unquoted_string(start, start + 1);
        }
        return add_span_token(TK_TT_DNUM, start, q);
    }

    // One pass over the buffer from the scan position to its NUL.
    status_t scan_buffer() {
        const tk_source_t s = src();
        for (;;) {
            xmlChar *p = tkc->bptr;
            xmlChar c = *p;
            if (c == 0) {
                return NO_ERR;
            }
            if (c == '\n') {
                if (s == TK_SOURCE_CONF) {
                    status_t res = append(TK_TT_NEWLINE, p, 0, tkc->linenum, tkc->linepos);
                    if (res != NO_ERR) {
                        return res;
                    }
                }
                tkc->linepos++;
                tkc->bptr = p + 1;
                pass_newline(tkc);
                continue;
            }
            if (is_wsp(c)) {
                tkc->linepos += col_width(c);
                tkc->bptr = p + 1;
                continue;
            }

            status_t res = NO_ERR;
            if (s == TK_SOURCE_CONF && c == '#') {
                res = skip_line_comment();
            } else if (s == TK_SOURCE_CONF && c == '[') {
                res = scan_raw_block();
            } else if (s == TK_SOURCE_YANG && c == '/' && p[1] == '/') {
                res = skip_line_comment();
            } else if (s == TK_SOURCE_YANG && c == '/' && p[1] == '*') {
                res = skip_block_comment();
            } else if (c == '"') {
                res = scan_dquote();
            } else if (c == '\'') {
                res = scan_squote();
            } else if (s == TK_SOURCE_XPATH && c == '$') {
                res = scan_varbind();
            } else if (s != TK_SOURCE_CLI && is_start_ch(c)) {
                res = scan_identifier();
            } else if ((c == '+' || c == '-') && is_digit(p[1]) && s >= TK_SOURCE_REDO &&
                       s <= TK_SOURCE_FEATURE) {
                res = scan_number();
            } else if (is_digit(c) && s >= TK_SOURCE_XPATH && s <= TK_SOURCE_FEATURE) {
                res = scan_number();
            } else {
                tk_type_t sym = TK_TT_NONE;
                if (p[1] != 0) {
                    for (uint32_t id = FIRST_2CH; id <= LAST_2CH; id++) {
                        const auto &row = tk_typ_table[id];
                        if ((row.mask & bit) && row.sym[0] == c && row.sym[1] == p[1]) {
                            sym = row.id;
                            break;
                        }
                    }
                }
                if (sym != TK_TT_NONE) {
                    res = append(sym, p, 2, tkc->linenum, tkc->linepos);
                    tkc->linepos += 2;
                    tkc->bptr = p + 2;
                } else if (sym1_table[c] != 0 && (tk_typ_table[sym1_table[c]].mask & bit)) {
                    res = append(static_cast<tk_type_t>(sym1_table[c]), p, 1, tkc->linenum, tkc->linepos);
                    tkc->linepos++;
                    tkc->bptr = p + 1;
                } else {
                    res = scan_unquoted_string(p, p + 1);
                }
            }
            if (res != NO_ERR) {
                return res;
            }
        }
    }

    status_t new_origstr(tk_token_t *q, tk_token_t *absorbed, const tk_token_t *before) {
        auto *os = static_cast<tk_origstr_t *>(qmx_mem_zalloc(sizeof(tk_origstr_t)));
        if (!os) {
            return ERR_INT_MALLOC_FAILED;
        }
        const bool dq = absorbed->typ == TK_TT_QSTRING;
        const bool newline = absorbed->linenum != before->linenum;
        os->origtyp = dq ? (newline ? TK_ORIGSTR_DQUOTE_NL : TK_ORIGSTR_DQUOTE)
                         : (newline ? TK_ORIGSTR_SQUOTE_NL : TK_ORIGSTR_SQUOTE);
        if (absorbed->origval) {
            if (absorbed->flags & TK_TKFL_ORIGVAL_MALLOC) {
                os->str = absorbed->origval;
                absorbed->flags &= static_cast<uint8_t>(~TK_TKFL_ORIGVAL_MALLOC);
            } else {
                os->str = xml_strdup(absorbed->origval);
            }
            absorbed->origval = nullptr;
        } else if (absorbed->flags & TK_TKFL_VAL_MALLOC) {
            os->str = absorbed->val;
            absorbed->flags &= static_cast<uint8_t>(~TK_TKFL_VAL_MALLOC);
            absorbed->val = absorbed->valbuff;
            absorbed->valbuff[0] = 0;
        } else {
            os->str = xml_strdup(absorbed->val);
        }
        if (!os->str) {
            qmx_mem_free(os);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&os->qhdr, &q->origstrQ);
        return NO_ERR;
    }

    // Joins quoted strings written with '+' between them into the first one.
    status_t concat_qstrings() {
        auto *q = reinterpret_cast<tk_token_t *>(dlq_headNode(&tkc->tkQ));
        while (q) {
            auto *plus = reinterpret_cast<tk_token_t *>(dlq_nextNode(&q->qhdr));
            if (!tk_type_is_qstring(q->typ) || !plus || plus->typ != TK_TT_PLUS) {
                q = plus;
                continue;
            }
            // Check the whole join and measure it before anything changes.
            uint64_t total = q->len;
            tk_token_t *walk = plus;
            while (walk && walk->typ == TK_TT_PLUS) {
                auto *str = reinterpret_cast<tk_token_t *>(dlq_nextNode(&walk->qhdr));
                if (!str || !tk_type_is_qstring(str->typ)) {
                    tkc->cur = str ? str : walk;
                    return ERR_INVALID_STRING_CONCATENATION;
                }
                total += str->len;
                walk = reinterpret_cast<tk_token_t *>(dlq_nextNode(&str->qhdr));
            }
            if (total > static_cast<uint64_t>(INT32_MAX)) {
                tkc->cur = q;
                return ERR_MAX_LENGTH_EXCEEDED;
            }
            auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(total) + 1));
            if (!buf) {
                tkc->cur = q;
                return ERR_INT_MALLOC_FAILED;
            }
            memcpy(buf, q->val, q->len);
            size_t used = q->len;
            const tk_token_t *before = q;
            status_t res = NO_ERR;
            tk_token_t *last_before = nullptr;
            while ((plus = reinterpret_cast<tk_token_t *>(dlq_nextNode(&q->qhdr))) &&
                   plus->typ == TK_TT_PLUS) {
                auto *str = reinterpret_cast<tk_token_t *>(dlq_nextNode(&plus->qhdr));
                dlq_remove(&plus->qhdr);
                free_token(plus);
                memcpy(buf + used, str->val, str->len);
                used += str->len;
                if ((tkc->flags & TK_FL_DOCMODE) && res == NO_ERR) {
                    res = new_origstr(q, str, before);
                }
                dlq_remove(&str->qhdr);
                free_token(last_before);
                last_before = str;
                before = str;
            }
            free_token(last_before);
            buf[used] = 0;
            if (!q->origval) {
                // The first fragment stays readable as the original value; an inline value
                // remains in valbuff, which the joined value no longer uses.
                q->origval = q->val;
                if (q->flags & TK_TKFL_VAL_MALLOC) {
                    q->flags |= TK_TKFL_ORIGVAL_MALLOC;
                    q->flags &= static_cast<uint8_t>(~TK_TKFL_VAL_MALLOC);
                }
            } else if (q->flags & TK_TKFL_VAL_MALLOC) {
                qmx_mem_free(q->val);
                q->flags &= static_cast<uint8_t>(~TK_TKFL_VAL_MALLOC);
            }
            set_token_val(q, buf, static_cast<uint32_t>(used));
            if (res != NO_ERR) {
                tkc->cur = q;
                return res;
            }
            q = reinterpret_cast<tk_token_t *>(dlq_nextNode(&q->qhdr));
        }
        return NO_ERR;
    }
};

status_t tokenize_input(tk_chain_t *tkc, qmx_module_t *mod) {
    scanner sc{tkc, mod, source_bit(tkc->source), qmx_get_max_strlen()};
    // fgets takes an int size, and a line needs room for one byte and the NUL.
    sc.maxlen = std::clamp<uint32_t>(sc.maxlen, 2, INT32_MAX - 1);
    if (is_line_reader(tkc)) {
        if (!tkc->buff) {
            tkc->buff = static_cast<xmlChar *>(qmx_mem_zalloc(sc.maxlen));
            if (!tkc->buff) {
                return ERR_INT_MALLOC_FAILED;
            }
        }
        tkc->buff[0] = 0;
        tkc->bptr = tkc->buff;
    } else {
        if (!tkc->buff) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        tkc->bptr = tkc->buff;
    }

    for (;;) {
        if (is_line_reader(tkc)) {
            status_t res = sc.read_next_line();
            if (res == ERR_EOF_REACHED) {
                break;
            }
            if (res != NO_ERR) {
                return res;
            }
        }
        status_t res = sc.scan_buffer();
        if (res != NO_ERR) {
            return res;
        }
        if (!is_line_reader(tkc)) {
            break;
        }
    }

    if (tkc->source != TK_SOURCE_XPATH) {
        status_t res = sc.concat_qstrings();
        if (res != NO_ERR) {
            return res;
        }
    }
    tkc->cur = tk_chain_start(tkc);
    return NO_ERR;
}

// Nothing in the chain may keep pointing at a token that is about to be freed: its
// document-mode records go, and the bad-escape mark moves to the token that replaces it.
void forget_token(tk_chain_t *tkc, const tk_token_t *tk, tk_token_t *replacement) {
    auto *ptr = reinterpret_cast<tk_token_ptr_t *>(dlq_headNode(&tkc->tkptrQ));
    while (ptr) {
        auto *next = reinterpret_cast<tk_token_ptr_t *>(dlq_nextNode(&ptr->qhdr));
        if (ptr->tk == tk) {
            dlq_remove(&ptr->qhdr);
            qmx_mem_free(ptr);
        }
        ptr = next;
    }
    if (tkc->bad_escape_tk == tk) {
        tkc->bad_escape_tk = replacement;
    }
}

void setup_string_chain(tk_chain_t *tkc, const xmlChar *str, tk_source_t src, uint32_t line, uint32_t col) {
    tkc->source = src;
    tkc->buff = const_cast<xmlChar *>(str);
    tkc->bptr = tkc->buff;
    tkc->linenum = line;
    tkc->linepos = col;
}

// Input read line by line from a file or a callback into a buffer the chain owns.
void setup_reader_chain(tk_chain_t *tkc, FILE *fp, const char *filename, tk_source_t src) {
    tkc->fp = fp;
    tkc->filename = filename;
    tkc->source = src;
    tkc->flags |= TK_FL_LINEREADER;
    tkc->linenum = 0;
}

tk_chain_t *tokenize_string(qmx_module_t *mod, const xmlChar *str, tk_source_t src, uint32_t line,
                            uint32_t col, status_t *res) {
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    setup_string_chain(tkc, str, src, line, col);
    *res = tk_tokenize_input(tkc, mod);
    return tkc;
}

status_t add_building_token(tk_chain_t *tkc, tk_type_t typ, const xmlChar *val, uint32_t len,
                            tk_token_t **out = nullptr) {
    tkc->linenum++;
    tk_token_t *tk = new_token(typ, val, len);
    if (!tk) {
        return ERR_INT_MALLOC_FAILED;
    }
    tk->linenum = tkc->linenum;
    tk->linepos = tkc->linepos;
    dlq_enque(&tk->qhdr, &tkc->tkQ);
    if (out) {
        *out = tk;
    }
    return NO_ERR;
}

}  // namespace

// ---------------------------------------------------------------------------
// Token records
// ---------------------------------------------------------------------------

tk_token_t *new_token(tk_type_t ttyp, const xmlChar *tval, uint32_t tlen) {
    auto *tk = static_cast<tk_token_t *>(qmx_mem_zalloc(sizeof(tk_token_t)));
    if (!tk) {
        return nullptr;
    }
    dlq_createSQue(&tk->origstrQ);
    tk->typ = ttyp;
    if (!tval) {
        tlen = 0;
    }
    if (tlen < TK_VALBUFF_SIZE) {
        tk->val = tk->valbuff;
    } else {
        tk->val = static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(tlen) + 1));
        if (!tk->val) {
            qmx_mem_free(tk);
            return nullptr;
        }
        tk->flags |= TK_TKFL_VAL_MALLOC;
    }
    if (tlen) {
        memcpy(tk->val, tval, tlen);
    }
    tk->val[tlen] = 0;
    tk->len = tlen;
    return tk;
}

void free_token(tk_token_t *tk) {
    if (!tk) {
        return;
    }
    qmx_mem_free(tk->prefix);
    if (tk->flags & TK_TKFL_VAL_MALLOC) {
        qmx_mem_free(tk->val);
    }
    if (tk->flags & TK_TKFL_ORIGVAL_MALLOC) {
        qmx_mem_free(tk->origval);
    }
    while (dlq_hdr_t *node = dlq_deque(&tk->origstrQ)) {
        free_origstr(reinterpret_cast<tk_origstr_t *>(node));
    }
    qmx_mem_free(tk);
}

// ---------------------------------------------------------------------------
// Chain life and set-up
// ---------------------------------------------------------------------------

tk_chain_t *tk_new_chain(void) {
    auto *tkc = static_cast<tk_chain_t *>(qmx_mem_zalloc(sizeof(tk_chain_t)));
    if (!tkc) {
        return nullptr;
    }
    dlq_createSQue(&tkc->tkQ);
    dlq_createSQue(&tkc->tkptrQ);
    tkc->cur = tk_chain_start(tkc);
    return tkc;
}

void tk_free_chain(tk_chain_t *tkc) {
    if (!tkc) {
        return;
    }
    while (dlq_hdr_t *node = dlq_deque(&tkc->tkQ)) {
        free_token(reinterpret_cast<tk_token_t *>(node));
    }
    while (dlq_hdr_t *node = dlq_deque(&tkc->tkptrQ)) {
        qmx_mem_free(node);
    }
    if (tkc->flags & TK_FL_LINEREADER) {
        qmx_mem_free(tkc->buff);
    }
    qmx_mem_free(tkc);
}

void tk_setup_chain_conf(tk_chain_t *tkc, FILE *fp, const char *filename) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_CONF);
}

void tk_setup_chain_cli(tk_chain_t *tkc, const xmlChar *str) {
    if (!tkc || !str) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_string_chain(tkc, str, TK_SOURCE_CONF, 1, 1);
}

void tk_setup_chain_yang(tk_chain_t *tkc, FILE *fp, const char *filename) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_YANG);
}

void tk_setup_chain_yin(tk_chain_t *tkc, const char *filename) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_reader_chain(tkc, nullptr, filename, TK_SOURCE_YANG);
}

void tk_setup_chain_json_file(tk_chain_t *tkc, FILE *fp, const char *filename) {
    if (!tkc || !fp) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_JSON);
}

void tk_setup_chain_json_buffer(tk_chain_t *tkc, const xmlChar *str) {
    if (!tkc || !str) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_string_chain(tkc, str, TK_SOURCE_JSON, 0, 0);
}

void tk_setup_chain_json_buffs(tk_chain_t *tkc, tk_getbuff_fn_t getcb, void *cookie) {
    if (!tkc || !getcb) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_reader_chain(tkc, nullptr, nullptr, TK_SOURCE_JSON);
    tkc->getcb = getcb;
    tkc->cookie = cookie;
}

void tk_setup_chain_fields(tk_chain_t *tkc, const xmlChar *str) {
    if (!tkc || !str) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_string_chain(tkc, str, TK_SOURCE_FIELDS, 1, 1);
}

void tk_setup_chain_feature(tk_chain_t *tkc, const xmlChar *str) {
    if (!tkc || !str) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_string_chain(tkc, str, TK_SOURCE_FEATURE, 1, 1);
}

void tk_setup_chain_cli_line(tk_chain_t *tkc, const xmlChar *str) {
    if (!tkc || !str) {
        QMX_INTERNAL_ERROR();
        return;
    }
    setup_string_chain(tkc, str, TK_SOURCE_CLI, 1, 1);
}

void tk_setup_chain_docmode(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    tkc->flags |= TK_FL_DOCMODE;
}

// ---------------------------------------------------------------------------
// Tokenizing
// ---------------------------------------------------------------------------

status_t tk_tokenize_input(tk_chain_t *tkc, qmx_module_t *mod) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = tokenize_input(tkc, mod);
    if (res != NO_ERR && res != ERR_INT_INVALID_VALUE) {
        qmx_print_errormsg(tkc, mod, res);
    }
    return res;
}

tk_chain_t *tk_tokenize_metadata_string(qmx_module_t *mod, const xmlChar *str, status_t *res) {
    if (!str || !res) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return tokenize_string(mod, str, TK_SOURCE_YANG, 0, 0, res);
}

tk_chain_t *tk_tokenize_xpath_string(qmx_module_t *mod, const xmlChar *str, uint32_t curlinenum,
                                     uint32_t curlinepos, status_t *res) {
    if (!str || !res) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return tokenize_string(mod, str, TK_SOURCE_XPATH, curlinenum, curlinepos, res);
}

status_t tk_retokenize_cur_string(tk_chain_t *tkc, qmx_module_t *mod) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    tk_token_t *cur = tk_cur_token(tkc);
    if (!cur) {
        return ERR_MISSING_PARAMETER;
    }
    if (!tk_type_is_string(cur->typ)) {
        return NO_ERR;
    }
    tk_chain_t *tmp = tk_new_chain();
    if (!tmp) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A failure inside the argument is reported at the argument's own position.
    setup_string_chain(tmp, cur->val, TK_SOURCE_REDO, cur->linenum, cur->linepos);
    tmp->filename = tkc->filename;
    status_t res = tk_tokenize_input(tmp, mod);
    if (res == NO_ERR) {
        tk_token_t *after = cur;
        while (dlq_hdr_t *node = dlq_deque(&tmp->tkQ)) {
            auto *tk = reinterpret_cast<tk_token_t *>(node);
            tk->linenum = cur->linenum;
            tk->linepos = cur->linepos;
            dlq_insertAfter(&tk->qhdr, &after->qhdr);
            after = tk;
        }
        tkc->cur = reinterpret_cast<tk_token_t *>(dlq_nextNode(&cur->qhdr));
        forget_token(tkc, cur, after != cur ? tkc->cur : nullptr);
        dlq_remove(&cur->qhdr);
        free_token(cur);
    }
    tk_free_chain(tmp);
    return res;
}

// ---------------------------------------------------------------------------
// Cursor and look-ahead
// ---------------------------------------------------------------------------

void tk_reset_chain(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    tkc->cur = tk_chain_start(tkc);
}

tk_type_t tk_next_typ(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return TK_TT_NONE;
    }
    tk_token_t *tk = next_token_of(tkc);
    return tk ? tk->typ : TK_TT_NONE;
}

tk_type_t tk_next_typ2(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return TK_TT_NONE;
    }
    tk_token_t *tk = token_ahead(tkc, 2);
    return tk ? tk->typ : TK_TT_NONE;
}

const xmlChar *tk_next_val(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    tk_token_t *tk = next_token_of(tkc);
    return tk ? tk->val : nullptr;
}

boolean tk_next_is_null(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    const tk_token_t *t1 = token_ahead(tkc, 1);
    const tk_token_t *t2 = token_ahead(tkc, 2);
    const tk_token_t *t3 = token_ahead(tkc, 3);
    return t1 && t1->typ == TK_TT_LBRACK && t2 && t2->typ == TK_TT_TSTRING &&
           !xml_strcmp(t2->val, reinterpret_cast<const xmlChar *>("null")) && t3 && t3->typ == TK_TT_RBRACK;
}

boolean tk_cur_is_first(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    tk_token_t *cur = tk_cur_token(tkc);
    return cur && reinterpret_cast<dlq_hdr_t *>(cur) == dlq_headNode(&tkc->tkQ);
}

uint32_t tk_token_count(const tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    return dlq_count(&tkc->tkQ);
}

boolean tk_is_wsp_string(const tk_token_t *tk) {
    if (!tk) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (!tk_type_is_qstring(tk->typ)) {
        return FALSE;
    }
    for (const xmlChar *p = tk->val; *p; p++) {
        if (xml_isspace(*p)) {
            return TRUE;
        }
    }
    return FALSE;
}

tk_token_t *tk_advance(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    tkc->cur = next_token_of(tkc);
    return tkc->cur;
}

void tk_backup(tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (!tkc->cur) {
        auto *last = reinterpret_cast<tk_token_t *>(dlq_tailNode(&tkc->tkQ));
        tkc->cur = last ? last : tk_chain_start(tkc);
        return;
    }
    if (tk_cur_is_start(tkc)) {
        return;
    }
    auto *prev = reinterpret_cast<tk_token_t *>(dlq_prevNode(&tkc->cur->qhdr));
    tkc->cur = prev ? prev : tk_chain_start(tkc);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

const char *tk_get_token_name(tk_type_t ttyp) {
    if (ttyp > TK_TT_LAST) {
        return "--none--";
    }
    return tk_typ_table[ttyp].name;
}

const char *tk_get_token_sym(tk_type_t ttyp) {
    if (ttyp > LAST_SYM) {
        return "--none--";
    }
    return tk_typ_table[ttyp].sym;
}

qmx_btype_t tk_get_yang_btype_id(const xmlChar *buff, uint32_t len) {
    if (!buff || len == 0) {
        QMX_INTERNAL_ERROR();
        return QMX_BT_NONE;
    }
    if (len == 11 && !memcmp(buff, "enumeration", 11)) {
        return QMX_BT_ENUM;
    }
    for (size_t i = 1; i < tk_btyp_table.size(); i++) {
        const auto &row = tk_btyp_table[i];
        if (row.len == len && !memcmp(buff, row.name, len)) {
            return (row.flags & 1) ? row.btyp : QMX_BT_NONE;
        }
    }
    return QMX_BT_NONE;
}

const char *tk_get_btype_sym(qmx_btype_t btyp) {
    if (btyp <= QMX_BT_ANYDATA) {
        return tk_btyp_table[btyp].name;
    }
    if (btyp == QMX_BT_EXTERN) {
        return "extern";
    }
    if (btyp == QMX_BT_INTERN) {
        return "intern";
    }
    return "none";
}

// ---------------------------------------------------------------------------
// Copy and dump
// ---------------------------------------------------------------------------

tk_chain_t *tk_clone_chain(tk_chain_t *oldtkc) {
    if (!oldtkc) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        return nullptr;
    }
    tkc->filename = oldtkc->filename;
    tkc->linenum = oldtkc->linenum;
    tkc->flags = oldtkc->flags;
    tkc->source = oldtkc->source;
    tkc->getcb = oldtkc->getcb;
    tkc->cookie = oldtkc->cookie;
    for (auto *old = reinterpret_cast<tk_token_t *>(dlq_headNode(&oldtkc->tkQ)); old;
         old = reinterpret_cast<tk_token_t *>(dlq_nextNode(&old->qhdr))) {
        tk_token_t *tk = new_token(old->typ, old->val, old->len);
        if (!tk) {
            tk_free_chain(tkc);
            return nullptr;
        }
        if (old->prefix) {
            tk->prefix = xml_strndup(old->prefix, old->prefixlen);
            if (!tk->prefix) {
                free_token(tk);
                tk_free_chain(tkc);
                return nullptr;
            }
            tk->prefixlen = old->prefixlen;
        }
        tk->linenum = old->linenum;
        tk->linepos = old->linepos;
        tk->nsid = old->nsid;
        dlq_enque(&tk->qhdr, &tkc->tkQ);
    }
    return tkc;
}

void tk_dump_token(const tk_token_t *tk) {
    if (!tk) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    log_debug2("\nline(%u.%u), typ(%s)", tk->linenum, tk->linepos, tk_get_token_name(tk->typ));
    if (tk->val) {
        if (xml_strlen(tk->val) > 40) {
            log_debug2("\n");
        }
        log_debug2("  val(%s)", reinterpret_cast<const char *>(tk->val));
    }
}

void tk_dump_chain(const tk_chain_t *tkc) {
    if (!tkc) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return;
    }
    int i = 0;
    for (auto *tk = reinterpret_cast<tk_token_t *>(dlq_headNode(&tkc->tkQ)); tk;
         tk = reinterpret_cast<tk_token_t *>(dlq_nextNode(&tk->qhdr))) {
        log_debug3("\r\n%s line(%u.%u), tk(%d), typ(%s)", tk == tkc->cur ? "*cur*" : "", tk->linenum,
                   tk->linepos, ++i, tk_get_token_name(tk->typ));
        if (tk->val) {
            if (tk->len > 40) {
                log_debug3("\r\n");
            }
            log_debug3("  len(%u) val(%s)", tk->len, reinterpret_cast<const char *>(tk->val));
        }
    }
}

// ---------------------------------------------------------------------------
// Document mode
// ---------------------------------------------------------------------------

status_t new_token_ptr(tk_chain_t *tkc, tk_token_t *tk, const void *field) {
    if (!tkc || !tk || !field) {
        return ERR_MISSING_PARAMETER;
    }
    if (!(tkc->flags & TK_FL_DOCMODE) || !tk_type_is_string(tk->typ)) {
        return NO_ERR;
    }
    auto *ptr = static_cast<tk_token_ptr_t *>(qmx_mem_zalloc(sizeof(tk_token_ptr_t)));
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    ptr->tk = tk;
    ptr->field = field;
    dlq_enque(&ptr->qhdr, &tkc->tkptrQ);
    return NO_ERR;
}

tk_token_ptr_t *tk_find_tkptr(tk_chain_t *tkc, const void *field) {
    if (!tkc || !field) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    for (auto *p = reinterpret_cast<tk_token_ptr_t *>(dlq_headNode(&tkc->tkptrQ)); p;
         p = reinterpret_cast<tk_token_ptr_t *>(dlq_nextNode(&p->qhdr))) {
        if (p->field == field) {
            return p;
        }
    }
    return nullptr;
}

uint32_t tk_tkptr_quotes(const tk_token_ptr_t *tkptr) {
    if (!tkptr || !tkptr->tk) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    switch (tkptr->tk->typ) {
        case TK_TT_QSTRING:
            return 2;
        case TK_TT_SQSTRING:
            return 1;
        default:
            return 0;
    }
}

const xmlChar *tk_get_first_origstr(const tk_token_ptr_t *tkptr, boolean *dquote, boolean *moreflag) {
    if (!tkptr || !tkptr->tk || !dquote || !moreflag) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    const tk_token_t *tk = tkptr->tk;
    *dquote = tk->typ == TK_TT_QSTRING;
    *moreflag = !dlq_isEmpty(&tk->origstrQ);
    return tk->origval ? tk->origval : tk->val;
}

tk_origstr_t *tk_first_origstr_rec(const tk_token_ptr_t *tkptr) {
    if (!tkptr || !tkptr->tk) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return reinterpret_cast<tk_origstr_t *>(dlq_headNode(&tkptr->tk->origstrQ));
}

tk_origstr_t *tk_next_origstr_rec(tk_origstr_t *origstr) {
    if (!origstr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return reinterpret_cast<tk_origstr_t *>(dlq_nextNode(&origstr->qhdr));
}

const xmlChar *tk_get_origstr_parts(const tk_origstr_t *origstr, boolean *dquote, boolean *newline) {
    if (!origstr || !dquote || !newline) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    *dquote = origstr->origtyp == TK_ORIGSTR_DQUOTE || origstr->origtyp == TK_ORIGSTR_DQUOTE_NL;
    *newline = origstr->origtyp == TK_ORIGSTR_DQUOTE_NL || origstr->origtyp == TK_ORIGSTR_SQUOTE_NL;
    return origstr->str;
}

// ---------------------------------------------------------------------------
// Chain building for the YIN converter
// ---------------------------------------------------------------------------

status_t tk_add_id_token(tk_chain_t *tkc, const xmlChar *valstr) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    return add_building_token(tkc, TK_TT_TSTRING, valstr, valstr ? xml_strlen(valstr) : 0);
}

status_t tk_add_pid_token(tk_chain_t *tkc, const xmlChar *prefix, uint32_t prefixlen, const xmlChar *valstr) {
    if (!tkc || !prefix || !valstr) {
        return ERR_MISSING_PARAMETER;
    }
    tk_token_t *tk = nullptr;
    status_t res = add_building_token(tkc, TK_TT_MSTRING, valstr, xml_strlen(valstr), &tk);
    if (res != NO_ERR) {
        return res;
    }
    tk->prefix = xml_strndup(prefix, prefixlen);
    if (!tk->prefix) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A prefix shorter than the length given is copied up to its end.
    tk->prefixlen = xml_strlen(tk->prefix);
    return NO_ERR;
}

status_t tk_add_string_token(tk_chain_t *tkc, const xmlChar *valstr) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    if (!valstr) {
        return add_building_token(tkc, TK_TT_QSTRING, nullptr, 0);
    }
    uint32_t len = xml_strlen(valstr);
    tk_type_t typ = TK_TT_STRING;
    boolean sp = FALSE;
    (void)xml_strlen_sp(valstr, &sp);
    if (sp) {
        typ = TK_TT_QSTRING;
    } else if (qmx_valid_name(valstr, len)) {
        typ = TK_TT_TSTRING;
    }
    return add_building_token(tkc, typ, valstr, len);
}

status_t tk_add_lbrace_token(tk_chain_t *tkc) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    return add_building_token(tkc, TK_TT_LBRACE, reinterpret_cast<const xmlChar *>("{"), 1);
}

status_t tk_add_rbrace_token(tk_chain_t *tkc) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    return add_building_token(tkc, TK_TT_RBRACE, reinterpret_cast<const xmlChar *>("}"), 1);
}

status_t tk_add_semicol_token(tk_chain_t *tkc) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    return add_building_token(tkc, TK_TT_SEMICOL, reinterpret_cast<const xmlChar *>(";"), 1);
}
