// Token chains and the one tokenizer behind every text input of the library.
//
// Positions: a chain's column counter always holds the column of the character at the
// scan position (a tab counts 8), so every token, including the ones that follow a quoted
// string or a comment on the same line, carries the column where it really starts. A line
// feed inside a string input moves the counters to the next line just as a new line of a
// file does, and a failure is reported where its cause is (an unended string at its
// opening quote), so that error lines point at the text to fix.
//
// Reading: a file or a session's chunks arrive as runs of whole lines (tk_reader), so no
// token is ever cut where one read ends, and the read buffer lives only while tokenizing.
// Token records and short texts come from the chain's blocks (tk_block), one counted
// allocation for many tokens; byte classes and string values are in tk_text.

#include "tk.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "tk_reader.h"
#include "tk_text.h"
#include "xml_util.h"

namespace {

using namespace tk_text;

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

// What a byte at a token start can begin.
enum : uint8_t {
    SK_OTHER = 0,  // punctuation or the start of unquoted text
    SK_NUL,
    SK_NEWLINE,
    SK_BLANK,  // space or tab
    SK_SPACE,  // other whitespace
    SK_QUOTE,
    SK_NAME,
    SK_NUMBER,  // digit or sign
    SK_SLASH,
    SK_HASH,
    SK_LBRACK,
    SK_DOLLAR,
};

constexpr std::array<uint8_t, 256> make_start_kinds() {
    std::array<uint8_t, 256> t{};
    for (uint32_t c = 0; c < 256; c++) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        t[c] = (alpha || c == '_')                                ? SK_NAME
               : ((c >= '0' && c <= '9') || c == '+' || c == '-') ? SK_NUMBER
                                                                  : SK_OTHER;
    }
    t[0] = SK_NUL;
    t['\n'] = SK_NEWLINE;
    t[' '] = t['\t'] = SK_BLANK;
    t['\r'] = t['\v'] = t['\f'] = SK_SPACE;
    t['"'] = t['\''] = SK_QUOTE;
    t['/'] = SK_SLASH;
    t['#'] = SK_HASH;
    t['['] = SK_LBRACK;
    t['$'] = SK_DOLLAR;
    return t;
}
constexpr std::array<uint8_t, 256> start_kind = make_start_kinds();

// Bytes that begin a two-character symbol.
constexpr std::array<bool, 256> make_starts_2ch() {
    std::array<bool, 256> t{};
    for (uint32_t id = FIRST_2CH; id <= LAST_2CH; id++) {
        t[static_cast<uint8_t>(tk_typ_table[id].sym[0])] = true;
    }
    return t;
}
constexpr std::array<bool, 256> starts_2ch = make_starts_2ch();

constexpr uint16_t source_bit(tk_source_t src) {
    return src == TK_SOURCE_CONF ? M0 : src == TK_SOURCE_YANG ? M1 : static_cast<uint16_t>(1u << src);
}

// Per source, the punctuation that ends unquoted text (besides the NUL and whitespace).
// YANG stops at quotes, braces and ';', and at '/' only where a comment starts.
enum : uint8_t { STOP_NEVER = 0, STOP_ALWAYS = 1, STOP_AT_COMMENT = 2 };

constexpr std::array<std::array<uint8_t, 256>, TK_SOURCE_CLI + 1> make_unquoted_stops() {
    std::array<std::array<uint8_t, 256>, TK_SOURCE_CLI + 1> t{};
    for (uint32_t s = 0; s <= TK_SOURCE_CLI; s++) {
        for (uint32_t c = 0; c < 256; c++) {
            const uint8_t id = sym1_table[c];
            const bool sym =
                id != 0 && (tk_typ_table[id].mask & source_bit(static_cast<tk_source_t>(s))) != 0;
            t[s][c] = (sym && s != TK_SOURCE_YANG) ? STOP_ALWAYS : STOP_NEVER;
        }
    }
    for (char c : {'"', '\'', '{', '}', ';'}) {
        t[TK_SOURCE_YANG][static_cast<uint8_t>(c)] = STOP_ALWAYS;
    }
    t[TK_SOURCE_YANG]['/'] = STOP_AT_COMMENT;
    return t;
}
constexpr auto unquoted_stop = make_unquoted_stops();

inline bool is_line_reader(const tk_chain_t *tkc) {
    return (tkc->flags & TK_FL_LINEREADER) != 0;
}

// A line feed passed by the scan moves the counters to the next line.
inline void pass_newline(tk_chain_t *tkc) {
    tkc->linenum++;
    tkc->linepos = 1;
}

void free_origstr(tk_origstr_t *origstr) {
    if (origstr) {
        qmx_mem_free(origstr->str);
        qmx_mem_free(origstr);
    }
}

// The token's document-mode record, made on first use; null (the token unchanged) when it
// cannot be had. The record takes the inline value's place: a short value moves out first.
tk_tokendoc_t *token_doc(tk_token_t *tk) {
    if (tk->flags & TK_TKFL_DOC) {
        return tk->tkdoc;
    }
    auto *doc = static_cast<tk_tokendoc_t *>(qmx_mem_zalloc(sizeof(tk_tokendoc_t)));
    if (doc && tk->val == tk->valbuff) {
        xmlChar *own = xml_strndup(tk->valbuff, tk->len);
        if (!own) {
            qmx_mem_free(doc);
            return nullptr;
        }
        tk->val = own;
        tk->flags |= TK_TKFL_VAL_MALLOC;
    }
    if (doc) {
        tk->tkdoc = doc;
        tk->flags |= TK_TKFL_DOC;
    }
    return doc;
}

// A token in its chain's blocks that holds nothing of its own goes with the blocks.
bool owns_nothing(const tk_token_t *tk) {
    const uint8_t owned = TK_TKFL_VAL_MALLOC | TK_TKFL_ORIGVAL_MALLOC | TK_TKFL_DOC;
    return (tk->flags & TK_TKFL_IN_BLOCK) && !(tk->flags & owned) &&
           (!tk->prefix || (tk->flags & TK_TKFL_PREFIX_IN_BLOCK));
}

tk_token_t *next_token_of(tk_chain_t *tkc) {
    if (!tkc->cur) {
        return nullptr;
    }
    if (tk_cur_is_start(tkc)) {
        return dlq_firstRec<tk_token_t>(&tkc->tkQ);
    }
    return dlq_nextRec(tkc->cur);
}

// The n-th token after the cursor (n >= 1), or null.
tk_token_t *token_ahead(tk_chain_t *tkc, int n) {
    tk_token_t *tk = next_token_of(tkc);
    while (tk && --n > 0) {
        tk = dlq_nextRec(tk);
    }
    return tk;
}

// ---------------------------------------------------------------------------
// Token records: in a chain's blocks, or on their own outside a chain
// ---------------------------------------------------------------------------

// Copies a token's text and ends it with a NUL. Most texts are short words: they move as
// one or two overlapping words instead of through a call.
inline void copy_text(xmlChar *dst, const xmlChar *src, size_t len) {
    if (len >= 8 && len <= 16) {
        uint64_t head = 0;
        uint64_t tail = 0;
        memcpy(&head, src, 8);
        memcpy(&tail, src + len - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + len - 8, &tail, 8);
    } else if (len < 8) {
        for (size_t k = 0; k < len; k++) {
            dst[k] = src[k];
        }
    } else {
        memcpy(dst, src, len);
    }
    dst[len] = 0;
}

// Space for a text of len bytes and its NUL: from the blocks when given and the text is
// short enough for them, else an allocation of its own (*own). A block that cannot be had
// is a failure like any other: no second try elsewhere.
xmlChar *text_space(tk_blocks_t *blocks, size_t len, bool *own) {
    *own = !blocks || len >= TK_BLOCK_MAX_PIECE;
    return *own ? static_cast<xmlChar *>(qmx_mem_alloc(len + 1)) : tk_blocks_text(blocks, len);
}

// Space for a token value: the inline buffer when short, else text_space (an allocation
// of its own is flagged so that free_token releases it).
xmlChar *value_space(tk_token_t *tk, tk_blocks_t *blocks, size_t len) {
    if (len < TK_VALBUFF_SIZE && !(tk->flags & TK_TKFL_DOC)) {
        return tk->valbuff;
    }
    bool own = false;
    xmlChar *p = text_space(blocks, len, &own);
    if (p && own) {
        tk->flags |= TK_TKFL_VAL_MALLOC;
    }
    return p;
}

// A value built in place shorter than the space taken: a short one moves into the inline
// buffer, and block space it does not use goes back.
void settle_value(tk_token_t *tk, tk_blocks_t *blocks, size_t taken, size_t used) {
    tk->len = static_cast<uint32_t>(used);
    if (tk->val == tk->valbuff || (tk->flags & TK_TKFL_VAL_MALLOC) || !blocks) {
        return;
    }
    xmlChar *text = tk->val;
    if (used < TK_VALBUFF_SIZE && !(tk->flags & TK_TKFL_DOC)) {
        memcpy(tk->valbuff, text, used + 1);
        tk->val = tk->valbuff;
        tk_blocks_give_back(blocks, text, taken, 0);
        return;
    }
    tk_blocks_give_back(blocks, text, taken, used);
}

tk_token_t *alloc_token(tk_blocks_t *blocks) {
    if (!blocks) {
        return static_cast<tk_token_t *>(qmx_mem_zalloc(sizeof(tk_token_t)));
    }
    // Field by field rather than a fill: a fill of this size becomes a string instruction
    // whose start-up costs more than the stores, once per token.
    auto *tk = static_cast<tk_token_t *>(tk_blocks_alloc(blocks, sizeof(tk_token_t)));
    if (tk) {
        tk->qhdr = dlq_hdr_t{};
        tk->typ = TK_TT_NONE;
        tk->prefix = tk->val = nullptr;
        tk->len = tk->linenum = tk->linepos = 0;
        tk->nsid = 0;
        tk->flags = TK_TKFL_IN_BLOCK;
        tk->tkdoc = nullptr;
    }
    return tk;
}

// A token with a copy of the first len bytes of val (null val: empty), in the blocks when
// given, else allocated on its own.
tk_token_t *make_token(tk_blocks_t *blocks, tk_type_t typ, const xmlChar *val, size_t len) {
    tk_token_t *tk = alloc_token(blocks);
    if (!tk) {
        return nullptr;
    }
    tk->typ = typ;
    if (!val) {
        len = 0;
    }
    tk->val = value_space(tk, blocks, len);
    if (!tk->val) {
        free_token(tk);
        return nullptr;
    }
    copy_text(tk->val, val, len);
    tk->len = static_cast<uint32_t>(len);
    return tk;
}

status_t set_prefix(tk_token_t *tk, tk_blocks_t *blocks, const xmlChar *pfix, uint32_t len) {
    bool own = false;
    xmlChar *copy = text_space(blocks, len, &own);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(copy, pfix, len);
    copy[len] = 0;
    tk->flags |= own ? 0 : TK_TKFL_PREFIX_IN_BLOCK;
    tk->prefix = copy;
    return NO_ERR;
}

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

struct scanner {
    tk_chain_t *tkc;
    const tk_reporter_t *rep;  // null: nothing reported
    tk_blocks_t *blocks;       // where the tokens are made (the chain they will belong to)
    tk_reader_t *rd;           // null for a string chain
    uint16_t bit;
    uint32_t maxlen;
    xmlChar *bend = nullptr;           // the NUL that ends the buffer being scanned
    bool warn_linelen = false;         // line lengths are checked (YANG, with a limit set)
    tk_token_t *first_join = nullptr;  // the first quoted string with a '+' after it
    uint32_t joins = 0;                // '+' tokens right after a quoted string
    bool binary_next = false;          // the text read ends before a line of binary content

    tk_source_t src() const { return tkc->source; }

    status_t append(tk_type_t typ, const xmlChar *val, size_t len, uint32_t line, uint32_t col,
                    tk_token_t **out = nullptr) {
        if (len > static_cast<size_t>(INT32_MAX)) {
            return ERR_MAX_LENGTH_EXCEEDED;
        }
        tk_token_t *tk = make_token(blocks, typ, val, len);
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

    // Token from start to end at the current position; the scan moves to end.
    status_t add_span_token(tk_type_t typ, const xmlChar *start, const xmlChar *end) {
        status_t res = append(typ, start, static_cast<size_t>(end - start), tkc->linenum, tkc->linepos);
        if (res == NO_ERR) {
            tkc->linepos += static_cast<uint32_t>(end - start);  // token text holds no tab
            tkc->bptr = const_cast<xmlChar *>(end);
        }
        return res;
    }

    // Token at the current position for the text from tstart to tend (default: from the
    // prefix start to the value end), with value [vstart, vend) and, when pstart is given,
    // the prefix [pstart, pend); the scan moves to tend.
    status_t add_prefixed(tk_type_t typ, const xmlChar *pstart, const xmlChar *pend, const xmlChar *vstart,
                          const xmlChar *vend, const xmlChar *tstart = nullptr,
                          const xmlChar *tend = nullptr) {
        tstart = tstart ? tstart : pstart;
        tend = tend ? tend : vend;
        tk_token_t *tk = nullptr;
        status_t res =
            append(typ, vstart, static_cast<size_t>(vend - vstart), tkc->linenum, tkc->linepos, &tk);
        if (res == NO_ERR && pstart) {
            res = set_prefix(tk, blocks, pstart, static_cast<uint32_t>(pend - pstart));
        }
        tkc->linepos += static_cast<uint32_t>(tend - tstart);
        tkc->bptr = const_cast<xmlChar *>(tend);
        return res;
    }

    // Makes the next whole lines the reader holds current; the counters move on as the scan
    // passes their line feeds. A line with binary content ends the text before it, and the
    // read after that text fails at the start of that line. keep, when given, points at
    // text of the buffer that must stay in front of the new lines (a quoted string being
    // collected), and follows it if the buffer moves.
    status_t next_lines(xmlChar **keep = nullptr) {
        if (!rd) {
            return ERR_OPERATION_FAILED;
        }
        if (binary_next) {
            tkc->linepos = 1;
            return ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE;
        }
        xmlChar *text = nullptr;
        size_t len = 0;
        status_t res = tk_reader_next(rd, &text, &len, keep);
        if (res != NO_ERR) {
            return res;
        }
        tkc->buff = rd->buf;
        tkc->bptr = text;
        bend = text + len;
        if (const xmlChar *bad = first_binary(text, len)) {
            const auto *nl =
                static_cast<const xmlChar *>(memrchr(text, '\n', static_cast<size_t>(bad - text)));
            bend = const_cast<xmlChar *>(nl ? nl + 1 : text);
            *bend = 0;
            binary_next = true;
            if (bend == text) {
                tkc->linepos = 1;
                return ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE;
            }
        }
        if (warn_linelen) {
            check_line_lengths(text);
        }
        return NO_ERR;
    }

    // Each line of new text gets its length checked, reported at the line's start.
    void check_line_lengths(const xmlChar *text) {
        const uint32_t line = tkc->linenum;
        const uint32_t col = tkc->linepos;
        for (const xmlChar *p = text; p < bend;) {
            if (rep && rep->line) {
                rep->line(rep->ctx, tkc, p);
            }
            const auto *nl = static_cast<const xmlChar *>(memchr(p, '\n', static_cast<size_t>(bend - p)));
            p = nl ? nl + 1 : bend;
            pass_newline(tkc);
        }
        tkc->linenum = line;
        tkc->linepos = col;
    }

    // An unended or oversized string is reported where it started.
    void restore_pos(uint32_t line, uint32_t col) {
        tkc->linenum = line;
        tkc->linepos = col;
    }

    // A module is UTF-8 text, and every string of it goes on to the parser, the pattern
    // engine and the peers it is sent to: one that is not UTF-8 is refused here, the one
    // place all of them pass. Comments are never read, so their bytes are not checked.
    status_t check_utf8(const xmlChar *text, size_t len) const {
        if (src() != TK_SOURCE_YANG || xml_valid_utf8(text, len)) {
            return NO_ERR;
        }
        log_error("\nError: string is not valid UTF-8");
        return ERR_INVALID_TOKEN;
    }

    // ---- unquoted text, comments, raw-line blocks

    status_t scan_unquoted_string(const xmlChar *start, const xmlChar *from) {
        const xmlChar *p = from;
        const auto &stop = unquoted_stop[src()];
        for (;; p++) {
            const xmlChar c = *p;
            if (has_class(c, CH_WSP) || c == 0 || stop[c] == STOP_ALWAYS ||
                (stop[c] == STOP_AT_COMMENT && (p[1] == '*' || p[1] == '/'))) {
                break;
            }
        }
        if (status_t res = check_utf8(start, static_cast<size_t>(p - start)); res != NO_ERR) {
            return res;
        }
        return add_span_token(src() == TK_SOURCE_FIELDS ? TK_TT_TSTRING : TK_TT_STRING, start, p);
    }

    status_t skip_line_comment() {
        xmlChar *p = tkc->bptr;
        auto *nl = static_cast<xmlChar *>(memchr(p, '\n', static_cast<size_t>(bend - p)));
        if (nl) {
            tkc->bptr = nl + 1;
            pass_newline(tkc);
        } else {
            tkc->bptr = bend;
        }
        return NO_ERR;
    }

    status_t skip_block_comment() {
        tkc->linepos += 2;
        xmlChar *p = tkc->bptr + 2;
        for (;;) {
            if (*p == 0) {
                if (!rd) {
                    tkc->bptr = p;
                    return ERR_END_OF_COMMENT_NOT_FOUND;
                }
                status_t res = next_lines();
                if (res != NO_ERR) {
                    return res == ERR_EOF_REACHED ? ERR_END_OF_COMMENT_NOT_FOUND : res;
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

    // One line of a raw-line block from the scan position: closes the block at a ']' with
    // only blanks before it (*closed), else adds the line's text when it has any.
    status_t scan_raw_line(bool *closed) {
        xmlChar *scan = tkc->bptr;
        xmlChar *p = scan;
        bool allws = true;
        for (; *p != '\n'; p++) {
            if (*p == 0) {
                return ERR_UNENDED_CONFIG_LINE_BLOCK;
            }
            if (*p == ']' && allws) {
                tkc->linepos += span_width(scan, p);
                *closed = true;
                tkc->bptr = p + 1;
                status_t res = append(TK_TT_RBRACK, p, 1, tkc->linenum, tkc->linepos);
                tkc->linepos++;
                return res;
            }
            allws = allws && is_wsp(*p);
        }
        tkc->bptr = p + 1;
        status_t res =
            allws ? NO_ERR
                  : append(TK_TT_RSTRING, scan, static_cast<size_t>(p - scan), tkc->linenum, tkc->linepos);
        pass_newline(tkc);
        return res;
    }

    status_t scan_raw_block() {
        status_t res = append(TK_TT_LBRACK, tkc->bptr, 1, tkc->linenum, tkc->linepos);
        tkc->bptr++;
        tkc->linepos++;
        bool closed = false;
        while (res == NO_ERR) {
            res = scan_raw_line(&closed);
            if (res != NO_ERR || closed) {
                break;
            }
            // A block goes on over lines; a string input has no more lines to give.
            if (!rd) {
                res = ERR_OPERATION_FAILED;
            } else if (*tkc->bptr == 0) {
                res = next_lines();
                res = res == ERR_EOF_REACHED ? ERR_UNENDED_CONFIG_LINE_BLOCK : res;
            }
        }
        return res;
    }

    // ---- quoted strings

    // From p to the closing quote q or to the end of the buffer, moving the line and column
    // along; in a double-quoted string a backslash escapes the character after it.
    const xmlChar *find_close(const xmlChar *p, xmlChar q, uint32_t *line, uint32_t *col) const {
        for (;;) {
            const xmlChar *stop =
                q == '"' ? find_first<'"', '\\', '\n', '\t'>(p, bend) : find_first<'\'', '\n', '\t'>(p, bend);
            *col += static_cast<uint32_t>(stop - p);
            p = stop;
            if (p == bend || *p == q) {
                return p;
            }
            if (*p == '\\') {
                *col += 1;
                if (++p == bend) {
                    return p;
                }
            }
            if (*p == '\n') {
                (*line)++;
                *col = 1;
            } else {
                *col += col_width(*p);
            }
            p++;
        }
    }

    // One scanner for both quote kinds: finds the closing quote, reading on through further
    // lines of a line-reader chain with the text kept in one piece, then makes the token at
    // the opening quote's position.
    status_t scan_quoted(xmlChar q) {
        const uint32_t line = tkc->linenum;
        const uint32_t col = tkc->linepos;
        xmlChar *start = tkc->bptr + 1;
        const xmlChar *p = start;
        uint32_t curline = line;
        uint32_t curcol = col + 1;
        for (;;) {
            p = find_close(p, q, &curline, &curcol);
            status_t res = NO_ERR;
            if (static_cast<size_t>(p - start) > maxlen) {
                res = ERR_MAX_LENGTH_EXCEEDED;
            } else if (*p == q) {
                break;
            } else {
                const size_t done = static_cast<size_t>(p - start);
                tkc->linenum = curline;
                tkc->linepos = curcol;
                res = rd ? next_lines(&start) : ERR_UNENDED_QUOTED_STRING;
                p = start + done;
            }
            if (res == ERR_EOF_REACHED || res == ERR_UNENDED_QUOTED_STRING ||
                res == ERR_MAX_LENGTH_EXCEEDED) {
                restore_pos(line, col);
                return res == ERR_EOF_REACHED ? ERR_UNENDED_QUOTED_STRING : res;
            }
            if (res != NO_ERR) {
                return res;
            }
        }
        const size_t len = static_cast<size_t>(p - start);
        if (status_t res = check_utf8(start, len); res != NO_ERR) {
            restore_pos(line, col);
            return res;
        }
        tkc->linenum = curline;
        tkc->linepos = curcol + 1;
        tkc->bptr = const_cast<xmlChar *>(p + 1);
        return q == '"' ? add_dq_token(start, len, line, col) : append(TK_TT_SQSTRING, start, len, line, col);
    }

    status_t add_dq_token(const xmlChar *text, size_t len, uint32_t line, uint32_t col) {
        tk_token_t *tk = nullptr;
        status_t res = append(TK_TT_QSTRING, nullptr, 0, line, col, &tk);
        if (res != NO_ERR) {
            return res;
        }
        xmlChar *out = value_space(tk, blocks, len);
        if (!out) {
            return ERR_INT_MALLOC_FAILED;
        }
        tk->val = out;
        xmlChar bad = 0;
        size_t used = 0;
        if (src() == TK_SOURCE_JSON) {
            if (!json_value(text, len, out, &used, &bad)) {
                return refuse_json_escape(tk, bad, line, col);
            }
        } else {
            used = dq_value(text, len, col, src() != TK_SOURCE_CONF && src() != TK_SOURCE_XPATH, out, &bad);
        }
        settle_value(tk, blocks, len, used);
        if (tkc->flags & TK_FL_DOCMODE) {
            tk_tokendoc_t *doc = token_doc(tk);
            if (!doc || !(doc->origval = xml_strndup(text, static_cast<uint32_t>(len)))) {
                return ERR_INT_MALLOC_FAILED;
            }
            tk->flags |= TK_TKFL_ORIGVAL_MALLOC;
        }
        if (bad && src() == TK_SOURCE_YANG) {
            mark_bad_escape(tk, bad);
        }
        return NO_ERR;
    }

    // A YANG string keeps an unknown escape as written; the parser decides what it means.
    void mark_bad_escape(tk_token_t *tk, xmlChar bad) {
        tkc->flags |= TK_FL_BADESCAPE;
        if (!tkc->bad_escape_ch) {
            tkc->bad_escape_ch = static_cast<char>(bad);
        }
        if (!tkc->bad_escape_tk) {
            tkc->bad_escape_tk = tk;
        }
    }

    // JSON has no way to keep an escape it does not define: the string is refused.
    status_t refuse_json_escape(tk_token_t *tk, xmlChar bad, uint32_t line, uint32_t col) {
        dlq_remove(&tk->qhdr);
        free_token(tk);
        log_error("\nError: escape sequence \\%c not allowed. Change to \\\\%c", bad, bad);
        restore_pos(line, col);
        return ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING;
    }

    // ---- variable references, identifiers, numbers, symbols

    static const xmlChar *name_end(const xmlChar *p) {
        while (is_name_ch(*p)) {
            p++;
        }
        return p;
    }

    status_t scan_varbind() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = name_end(start + 1);
        if (p == start + 1) {
            return scan_unquoted_string(start, start + 1);
        }
        if (p[0] == ':' && p[1] != ':') {
            if (!is_start_ch(p[1])) {
                return scan_unquoted_string(start, p + 1);
            }
            return add_prefixed(TK_TT_QVARBIND, start + 1, p, p + 1, name_end(p + 2), start);
        }
        return add_prefixed(TK_TT_VARBIND, nullptr, nullptr, start + 1, p, start);
    }

    // Follows '/'-separated segments from q. *end gets where the path stops; returns false
    // when a '/' is followed by something that cannot start a segment (*end is then the
    // character after that '/'). In YANG a comment ends the path.
    bool scan_path(const xmlChar *q, const xmlChar **end, bool *haspath) const {
        *haspath = false;
        while (q[0] == '/') {
            if (src() == TK_SOURCE_YANG && (q[1] == '/' || q[1] == '*')) {
                break;
            }
            if (!is_start_ch(q[1])) {
                *end = q + 1;
                return false;
            }
            q = name_end(q + 2);
            *haspath = true;
        }
        *end = q;
        return true;
    }

    // Name, optional path: the token type for a name that had no prefix (typ) or one
    // (ptyp); YANG writes paths as unquoted strings.
    status_t scan_name_path(const xmlChar *start, const xmlChar *pend, const xmlChar *from) {
        const xmlChar *end = nullptr;
        bool haspath = false;
        if (!scan_path(from, &end, &haspath)) {
            return scan_unquoted_string(start, end);
        }
        if (haspath && src() == TK_SOURCE_YANG) {
            return scan_unquoted_string(start, end);
        }
        const xmlChar *stop = haspath ? end : from;
        if (pend) {
            return add_prefixed(haspath ? TK_TT_MSSTRING : TK_TT_MSTRING, start, pend, pend + 1, stop);
        }
        return add_span_token(haspath ? TK_TT_SSTRING : TK_TT_TSTRING, start, stop);
    }

    // A name p:... in sources 1 to 4, p the ':' after the first part.
    status_t scan_prefixed_name(const xmlChar *start, const xmlChar *p) {
        if (src() == TK_SOURCE_XPATH && p[1] == '*') {
            return add_prefixed(TK_TT_NCNAME_STAR, nullptr, nullptr, start, p, start, p + 2);
        }
        if (!is_start_ch(p[1])) {
            return scan_unquoted_string(start, p + 1);
        }
        const xmlChar *q = name_end(p + 2);
        if (*q == ':') {
            return scan_unquoted_string(start, p + 1);
        }
        if (src() == TK_SOURCE_XPATH) {
            return add_prefixed(TK_TT_MSTRING, start, p, p + 1, q);
        }
        return scan_name_path(start, p, q);
    }

    status_t scan_feature_name(const xmlChar *start, const xmlChar *p) {
        if (*p != ':') {
            return add_span_token(TK_TT_TSTRING, start, p);
        }
        if (p[1] == ':') {
            tkc->linepos += span_width(start, p);
            return ERR_INVALID_NAME;
        }
        if (is_start_ch(p[1])) {
            const xmlChar *q = name_end(p + 2);
            if (*q != ':') {
                return add_prefixed(TK_TT_MSTRING, start, p, p + 1, q);
            }
        }
        return scan_unquoted_string(start, p + 1);
    }

    status_t scan_identifier() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = start + 1;
        const tk_source_t s = src();
        // A range argument splits min..max around the separator.
        while (is_name_ch(*p) && !(s == TK_SOURCE_REDO && (*p == '-' || *p == '.'))) {
            p++;
        }
        if (static_cast<size_t>(p - start) > QMX_MAX_NAME_LEN) {
            return scan_unquoted_string(start, p);
        }
        switch (s) {
            case TK_SOURCE_FEATURE:
                return scan_feature_name(start, p);
            case TK_SOURCE_FIELDS:
                return scan_unquoted_string(start, p);
            case TK_SOURCE_CONF:
                return (*p == 0 || is_wsp(*p)) ? add_span_token(TK_TT_TSTRING, start, p)
                                               : scan_unquoted_string(start, p);
            case TK_SOURCE_YANG:
                if (!(*p == '{' || *p == '/' || *p == ':' || *p == ';' || (*p != 0 && is_wsp(*p)))) {
                    return scan_unquoted_string(start, p);
                }
                break;
            default:
                break;
        }
        if (p[0] == ':' && p[1] != ':') {
            return scan_prefixed_name(start, p);
        }
        if (s == TK_SOURCE_XPATH) {
            return add_span_token(TK_TT_TSTRING, start, p);
        }
        return scan_name_path(start, nullptr, p);
    }

    // Digits after start, as a hex, real or decimal number; text that only looks like a
    // number at first becomes an unquoted string.
    status_t scan_number() {
        const xmlChar *start = tkc->bptr;
        const xmlChar *p = start + ((*start == '+' || *start == '-') ? 1 : 0);
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            const xmlChar *q = p + 2;
            while (has_class(*q, CH_XDIGIT)) {
                q++;
            }
            if (q - start > 16 || is_alpha(*q)) {
                return ERR_INVALID_HEX_NUMBER;
            }
            return add_span_token(TK_TT_HNUM, start, q);
        }
        // An XPath number is a double, whatever the number of digits it is written with.
        const bool any_length = src() == TK_SOURCE_XPATH;
        const xmlChar *q = p;
        while (is_digit(*q)) {
            q++;
        }
        if (q[0] == '.' && q[1] != '.') {
            q++;
            while (is_digit(*q)) {
                q++;
            }
            if (is_alpha(*q) || (q - start > 255 && !any_length) || (q[0] == '.' && q[1] != '.')) {
                return scan_unquoted_string(start, start + 1);
            }
            return add_span_token(TK_TT_RNUM, start, q);
        }
        if (is_alpha(*q) || (q - start > 20 && !any_length)) {
            return scan_unquoted_string(start, start + 1);
        }
        return add_span_token(TK_TT_DNUM, start, q);
    }

    bool starts_number(const xmlChar *p) const {
        const tk_source_t s = src();
        if ((p[0] == '+' || p[0] == '-') && is_digit(p[1])) {
            return s >= TK_SOURCE_REDO && s <= TK_SOURCE_FEATURE;
        }
        return is_digit(p[0]) && s >= TK_SOURCE_XPATH && s <= TK_SOURCE_FEATURE;
    }

    // A '+' right after a quoted string starts or continues a join; the joining pass needs
    // to look only from the first of them up to the last.
    void note_plus() {
        tk_token_t *last = dlq_lastRec<tk_token_t>(&tkc->tkQ);
        if (last && tk_type_is_qstring(last->typ)) {
            first_join = first_join ? first_join : last;
            joins++;
        }
    }

    // Punctuation of this source, two characters before one; anything else starts an
    // unquoted string.
    status_t scan_symbol(const xmlChar *p) {
        tk_type_t sym = TK_TT_NONE;
        uint32_t len = 2;
        if (starts_2ch[p[0]]) {
            for (uint32_t id = FIRST_2CH; id <= LAST_2CH && sym == TK_TT_NONE; id++) {
                const auto &row = tk_typ_table[id];
                if ((row.mask & bit) && row.sym[0] == p[0] && row.sym[1] == p[1]) {
                    sym = row.id;
                }
            }
        }
        if (sym == TK_TT_NONE && sym1_table[p[0]] != 0 && (tk_typ_table[sym1_table[p[0]]].mask & bit)) {
            sym = static_cast<tk_type_t>(sym1_table[p[0]]);
            len = 1;
        }
        if (sym == TK_TT_NONE) {
            return scan_unquoted_string(p, p + 1);
        }
        if (sym == TK_TT_PLUS) {
            note_plus();
        }
        return add_span_token(sym, p, p + len);
    }

    // ---- the main loop

    // The rarer token starts, where the source decides what the byte begins.
    status_t scan_special(const xmlChar *p, uint8_t kind) {
        const tk_source_t s = src();
        switch (kind) {
            case SK_SLASH:
                if (s == TK_SOURCE_YANG && (p[1] == '/' || p[1] == '*')) {
                    return p[1] == '/' ? skip_line_comment() : skip_block_comment();
                }
                break;
            case SK_HASH:
            case SK_LBRACK:
                if (s == TK_SOURCE_CONF) {
                    return kind == SK_HASH ? skip_line_comment() : scan_raw_block();
                }
                break;
            case SK_DOLLAR:
                if (s == TK_SOURCE_XPATH) {
                    return scan_varbind();
                }
                break;
            case SK_NUMBER:
                if (starts_number(p)) {
                    return scan_number();
                }
                break;
            default:
                break;
        }
        return scan_symbol(p);
    }

    // A line feed, and the indentation of the line after it.
    status_t scan_newline(xmlChar *p) {
        status_t res = NO_ERR;
        if (src() == TK_SOURCE_CONF) {
            res = append(TK_TT_NEWLINE, p, 0, tkc->linenum, tkc->linepos);
        }
        tkc->bptr = p + 1;
        pass_newline(tkc);
        if (is_blank(p[1])) {
            skip_blanks(p + 1);
        }
        return res;
    }

    // Passes spaces and tabs (indentation, mostly) and moves the column with them.
    xmlChar *skip_blanks(xmlChar *p) {
        uint32_t col = tkc->linepos;
        for (;;) {
            const size_t spaces = static_cast<size_t>(skip_spaces(p, bend) - p);
            col += static_cast<uint32_t>(spaces);
            p += spaces;
            if (*p != '\t') {
                break;
            }
            col += 8;
            p++;
        }
        tkc->linepos = col;
        tkc->bptr = p;
        return p;
    }

    // One pass over the buffer from the scan position to its NUL. The first byte of what
    // comes next decides what it can be: one dispatch for the frequent cases.
    status_t scan_buffer() {
        for (;;) {
            xmlChar *p = tkc->bptr;
            const uint8_t kind = start_kind[*p];
            status_t res = NO_ERR;
            switch (kind) {
                case SK_NUL:
                    return NO_ERR;
                case SK_NEWLINE:
                    res = scan_newline(p);
                    break;
                case SK_BLANK:
                    skip_blanks(p);
                    break;
                case SK_SPACE:
                    tkc->linepos++;
                    tkc->bptr = p + 1;
                    break;
                case SK_QUOTE:
                    res = scan_quoted(*p);
                    break;
                case SK_NAME:
                    res = src() != TK_SOURCE_CLI ? scan_identifier() : scan_symbol(p);
                    break;
                case SK_OTHER:
                    res = scan_symbol(p);
                    break;
                default:
                    res = scan_special(p, kind);
                    break;
            }
            if (res != NO_ERR) {
                return res;
            }
        }
    }

    // ---- '+' joins

    status_t new_origstr(tk_token_t *q, tk_token_t *absorbed, uint32_t before_line) {
        auto *os = static_cast<tk_origstr_t *>(qmx_mem_zalloc(sizeof(tk_origstr_t)));
        if (!os) {
            return ERR_INT_MALLOC_FAILED;
        }
        const bool dq = absorbed->typ == TK_TT_QSTRING;
        const bool newline = absorbed->linenum != before_line;
        os->origtyp = dq ? (newline ? TK_ORIGSTR_DQUOTE_NL : TK_ORIGSTR_DQUOTE)
                         : (newline ? TK_ORIGSTR_SQUOTE_NL : TK_ORIGSTR_SQUOTE);
        // The fragment's own text is taken over when the token owns it, else copied.
        tk_tokendoc_t *absorbed_doc = tk_token_doc(absorbed);
        const bool has_orig = absorbed_doc && absorbed_doc->origval;
        xmlChar *&text = has_orig ? absorbed_doc->origval : absorbed->val;
        const uint8_t owned = has_orig ? TK_TKFL_ORIGVAL_MALLOC : TK_TKFL_VAL_MALLOC;
        if (absorbed->flags & owned) {
            os->str = text;
            absorbed->flags &= static_cast<uint8_t>(~owned);
            text = (has_orig || absorbed_doc) ? nullptr : absorbed->valbuff;
        } else {
            os->str = xml_strdup(text);
        }
        if (!os->str) {
            qmx_mem_free(os);
            return ERR_INT_MALLOC_FAILED;
        }
        tk_tokendoc_t *doc = token_doc(q);
        if (!doc || (!doc->origstrQ && !(doc->origstrQ = dlq_createQue()))) {
            free_origstr(os);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&os->qhdr, doc->origstrQ);
        return NO_ERR;
    }

    // Checks the join that starts at the quoted string q and measures it: each '+' must be
    // followed by a quoted string. On failure the cursor marks the place.
    status_t measure_join(tk_token_t *q, uint64_t *total, uint32_t *pluses) {
        *total = q->len;
        for (tk_token_t *walk = dlq_nextRec(q); walk && walk->typ == TK_TT_PLUS; ++*pluses) {
            tk_token_t *str = dlq_nextRec(walk);
            if (!str || !tk_type_is_qstring(str->typ)) {
                tkc->cur = str ? str : walk;
                return ERR_INVALID_STRING_CONCATENATION;
            }
            *total += str->len;
            walk = dlq_nextRec(str);
        }
        if (*total > static_cast<uint64_t>(INT32_MAX)) {
            tkc->cur = q;
            return ERR_MAX_LENGTH_EXCEEDED;
        }
        return NO_ERR;
    }

    // Moves the '+' and string pairs after q into buf behind q's value; in document mode
    // each absorbed string is kept as a fragment of q.
    status_t absorb_fragments(tk_token_t *q, xmlChar *buf, size_t *used) {
        memcpy(buf, q->val, q->len);
        *used = q->len;
        status_t res = NO_ERR;
        uint32_t before_line = q->linenum;
        for (tk_token_t *plus = dlq_nextRec(q); plus && plus->typ == TK_TT_PLUS; plus = dlq_nextRec(q)) {
            tk_token_t *str = dlq_nextRec(plus);
            dlq_remove(&plus->qhdr);
            free_token(plus);
            memcpy(buf + *used, str->val, str->len);
            *used += str->len;
            if ((tkc->flags & TK_FL_DOCMODE) && res == NO_ERR) {
                res = new_origstr(q, str, before_line);
            }
            before_line = str->linenum;
            dlq_remove(&str->qhdr);
            free_token(str);
        }
        buf[*used] = 0;
        return res;
    }

    // q's value becomes the joined text; in document mode its first fragment stays readable
    // as its original value (an inline value moved to an allocation of its own when q's
    // record was made). Elsewhere nothing reads the first fragment again.
    static void take_joined(tk_token_t *q, xmlChar *buf, size_t used, bool own) {
        if (tk_tokendoc_t *doc = tk_token_doc(q); doc && !doc->origval) {
            doc->origval = q->val;
            if (q->flags & TK_TKFL_VAL_MALLOC) {
                q->flags |= TK_TKFL_ORIGVAL_MALLOC;
            }
        } else if (q->flags & TK_TKFL_VAL_MALLOC) {
            qmx_mem_free(q->val);
        }
        q->flags &= static_cast<uint8_t>(~TK_TKFL_VAL_MALLOC);
        q->flags |= own ? TK_TKFL_VAL_MALLOC : 0;
        q->val = buf;
        q->len = static_cast<uint32_t>(used);
    }

    // Joins quoted strings written with '+' between them into the first one.
    status_t concat_qstrings() {
        for (tk_token_t *q = first_join; q && joins; q = dlq_nextRec(q)) {
            const tk_token_t *plus = dlq_nextRec(q);
            if (!tk_type_is_qstring(q->typ) || !plus || plus->typ != TK_TT_PLUS) {
                continue;
            }
            uint64_t total = 0;
            uint32_t pluses = 0;
            status_t res = measure_join(q, &total, &pluses);
            if (res != NO_ERR) {
                return res;
            }
            bool own = false;
            xmlChar *buf = text_space(blocks, static_cast<size_t>(total), &own);
            if (!buf) {
                tkc->cur = q;
                return ERR_INT_MALLOC_FAILED;
            }
            size_t used = 0;
            res = absorb_fragments(q, buf, &used);
            take_joined(q, buf, used, own);
            if (res != NO_ERR) {
                tkc->cur = q;
                return res;
            }
            joins -= std::min(joins, pluses);
        }
        return NO_ERR;
    }

    // ---- the whole input

    status_t scan_input() {
        if (!rd) {
            return scan_buffer();
        }
        // A file starts on line 1.
        tkc->linenum++;
        tkc->linepos = 1;
        for (;;) {
            status_t res = next_lines();
            if (res == ERR_EOF_REACHED) {
                return NO_ERR;
            }
            if (res == NO_ERR) {
                res = scan_buffer();
            }
            if (res != NO_ERR) {
                return res;
            }
        }
    }
};

// Tokenizes the chain's input into tokens made in blocks (the chain's own, or those of the
// chain the tokens will move to). The line buffer of a line-reader chain lives only here.
status_t tokenize_input(tk_chain_t *tkc, const tk_reporter_t *rep, tk_blocks_t *blocks) {
    scanner sc{
        tkc, rep, blocks, nullptr, source_bit(tkc->source), std::max<uint32_t>(qmx_get_max_strlen(), 2)};
    tk_reader_t rd{};
    size_t input_len = 0;
    if (is_line_reader(tkc)) {
        if (!tkc->fp && !tkc->getcb) {
            return ERR_OPERATION_FAILED;
        }
        tk_reader_init(&rd, tkc->fp, tkc->getcb, tkc->cookie);
        sc.rd = &rd;
        input_len = rd.size_hint;
    } else {
        QMX_RET_IF_MISSING(!tkc->buff, ERR_INT_INVALID_VALUE);
        tkc->bptr = tkc->buff;
        input_len = strlen(to_char(tkc->buff));
        sc.bend = tkc->buff + input_len;
    }
    sc.warn_linelen = tkc->source == TK_SOURCE_YANG && qmx_get_warn_linelen() != 0;
    if (!blocks->head && sc.rd) {
        tk_blocks_size_for(blocks, input_len);
    } else if (!blocks->head) {
        // A token takes at least one byte of a string: room for one token per byte lets a
        // short string (an expression, an if-feature) fit one block, which then shrinks.
        tk_blocks_size_exact(blocks, input_len * (sizeof(tk_token_t) + alignof(tk_token_t) + 1));
    }
    status_t res = sc.scan_input();
    if (sc.rd) {
        tk_reader_free(&rd);
        tkc->buff = nullptr;
        tkc->bptr = nullptr;
    }
    if (res == NO_ERR && sc.joins && tkc->source != TK_SOURCE_XPATH) {
        res = sc.concat_qstrings();
    }
    if (res == NO_ERR) {
        tkc->cur = tk_chain_start(tkc);
    }
    return res;
}

status_t tokenize_and_report(tk_chain_t *tkc, const tk_reporter_t *rep, tk_blocks_t *blocks) {
    status_t res = tokenize_input(tkc, rep, blocks);
    if (res != NO_ERR && res != ERR_INT_INVALID_VALUE && rep && rep->fault) {
        rep->fault(rep->ctx, tkc, res);
    }
    return res;
}

// Nothing in the chain may keep pointing at a token that is about to be freed: its
// document-mode records go, and the bad-escape mark moves to the token that replaces it.
void forget_token(tk_chain_t *tkc, const tk_token_t *tk, tk_token_t *replacement) {
    if (tkc->flags & TK_FL_SETTLED) {
        return;  // no token pointers or escape mark to forget
    }
    tk_token_ptr_t *ptr = dlq_firstRec<tk_token_ptr_t>(&tkc->tkptrQ);
    while (ptr) {
        tk_token_ptr_t *next = dlq_nextRec(ptr);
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
    QMX_VOID_IF_MISSING(tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW));
    tkc->source = src;
    tkc->buff = const_cast<xmlChar *>(str);
    tkc->bptr = tkc->buff;
    tkc->linenum = line;
    tkc->linepos = col;
}

// Input read line by line from a file or a callback.
void setup_reader_chain(tk_chain_t *tkc, FILE *fp, const char *filename, tk_source_t src) {
    QMX_VOID_IF_MISSING(tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW));
    tkc->fp = fp;
    tkc->filename = filename;
    tkc->source = src;
    tkc->flags |= TK_FL_LINEREADER;
    tkc->linenum = 0;
}

// A pointer into the space a shrink moved now points into the new space.
template <typename T>
void relocate(T *&p, const tk_blocks_move_t &mv) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (at >= mv.lo && at < mv.hi) {
        p = reinterpret_cast<T *>(at + mv.delta);
    }
}

// Expressions and if-feature chains stay with the schema as long as it is loaded.
bool kept_with_schema(const tk_chain_t *tkc) {
    return (tkc->source == TK_SOURCE_XPATH || tkc->source == TK_SOURCE_FEATURE) && !is_line_reader(tkc) &&
           !(tkc->flags & TK_FL_DOCMODE);
}

// A kept chain gives back the unused end of its one block. Outside document mode the only
// pointers into the block are the token links, values and prefixes, the queue header, the
// cursor and the bad-escape mark. The new block not had is a failure like any other.
status_t shrink_string_chain(tk_chain_t *tkc) {
    tk_blocks_move_t mv{};
    switch (tk_blocks_shrink(&tkc->blocks, &mv)) {
        case TK_SHRINK_NONE:
            return NO_ERR;
        case TK_SHRINK_NO_MEMORY:
            return ERR_INT_MALLOC_FAILED;
        case TK_SHRINK_MOVED:
            break;
    }
    relocate(tkc->tkQ.next, mv);
    relocate(tkc->tkQ.prev, mv);
    relocate(tkc->cur, mv);
    relocate(tkc->bad_escape_tk, mv);
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        relocate(tk->qhdr.next, mv);
        relocate(tk->qhdr.prev, mv);
        relocate(tk->val, mv);
        relocate(tk->prefix, mv);
    }
    return NO_ERR;
}

// A kept chain done with its input moves into a record that ends after its blocks; the
// tokens and the cursor follow the queue header. Null (and tkc unchanged) when the new
// record cannot be had.
tk_chain_t *settle_chain(tk_chain_t *tkc) {
    auto *out = static_cast<tk_chain_t *>(qmx_mem_alloc(offsetof(tk_chain_t, tkptrQ)));
    if (!out) {
        return nullptr;
    }
    memcpy(static_cast<void *>(out), tkc, offsetof(tk_chain_t, tkptrQ));
    out->flags |= TK_FL_SETTLED;
    if (dlq_isEmpty(&tkc->tkQ)) {
        dlq_createSQue(&out->tkQ);
    } else {
        out->tkQ.next->prev = &out->tkQ;
        out->tkQ.prev->next = &out->tkQ;
    }
    if (tk_cur_is_start(tkc)) {
        out->cur = tk_chain_start(out);
    }
    // Outside document mode and past its input, nothing lives in the part left behind.
    qmx_mem_free(tkc);
    return out;
}

// Expressions and if-feature chains kept with the schema give back the unused end of their
// block and settle.
status_t keep_small(tk_chain_t **tkc) {
    if (!kept_with_schema(*tkc)) {
        return NO_ERR;
    }
    status_t res = shrink_string_chain(*tkc);
    tk_chain_t *settled = res == NO_ERR ? settle_chain(*tkc) : nullptr;
    if (!settled) {
        return ERR_INT_MALLOC_FAILED;
    }
    *tkc = settled;
    return NO_ERR;
}

tk_chain_t *tokenize_string(const tk_reporter_t *rep, const xmlChar *str, tk_source_t src, uint32_t line,
                            uint32_t col, status_t *res) {
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    setup_string_chain(tkc, str, src, line, col);
    *res = tk_tokenize_input_rep(tkc, rep);
    if (*res == NO_ERR) {
        *res = keep_small(&tkc);
    }
    return tkc;
}

status_t add_building_token(tk_chain_t *tkc, tk_type_t typ, const xmlChar *val, uint32_t len,
                            tk_token_t **out = nullptr) {
    tkc->linenum++;
    tk_token_t *tk = make_token(&tkc->blocks, typ, val, len);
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
    return make_token(nullptr, ttyp, tval, tlen);
}

void free_token(tk_token_t *tk) {
    QMX_VOID_QUIET_IF_MISSING(!tk);
    if (!(tk->flags & TK_TKFL_PREFIX_IN_BLOCK)) {
        qmx_mem_free(tk->prefix);
    }
    if (tk->flags & TK_TKFL_VAL_MALLOC) {
        qmx_mem_free(tk->val);
    }
    if (tk_tokendoc_t *doc = tk_token_doc(tk)) {
        if (tk->flags & TK_TKFL_ORIGVAL_MALLOC) {
            qmx_mem_free(doc->origval);
        }
        if (doc->origstrQ) {
            while (!dlq_isEmpty(doc->origstrQ)) {
                free_origstr(dlq_dequeRec<tk_origstr_t>(doc->origstrQ));
            }
            dlq_destroyQue(doc->origstrQ);
        }
        qmx_mem_free(doc);
    }
    // A record in its chain's blocks goes with them.
    if (!(tk->flags & TK_TKFL_IN_BLOCK)) {
        qmx_mem_free(tk);
    }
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
    QMX_VOID_QUIET_IF_MISSING(!tkc);
    if (tkc->flags & TK_FL_VIEW) {
        qmx_mem_free(tkc);  // a view owns nothing but its record
        return;
    }
    // Every token goes, so none needs unlinking first.
    tk_token_t *first = dlq_firstRec<tk_token_t>(&tkc->tkQ);
    for (tk_token_t *tk = first, *next = nullptr; tk; tk = next) {
        next = dlq_nextRec(tk);
        if (!owns_nothing(tk)) {
            free_token(tk);
        }
    }
    while (dlq_hdr_t *node = (tkc->flags & TK_FL_SETTLED) ? nullptr : dlq_deque(&tkc->tkptrQ)) {
        qmx_mem_free(node);
    }
    tk_blocks_free(&tkc->blocks);
    qmx_mem_free(tkc);
}

void tk_setup_chain_conf(tk_chain_t *tkc, FILE *fp, const char *filename) {
    QMX_VOID_IF_MISSING(!tkc);
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_CONF);
}

void tk_setup_chain_cli(tk_chain_t *tkc, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!tkc || !str);
    setup_string_chain(tkc, str, TK_SOURCE_CONF, 1, 1);
}

void tk_setup_chain_yang(tk_chain_t *tkc, FILE *fp, const char *filename) {
    QMX_VOID_IF_MISSING(!tkc);
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_YANG);
}

void tk_setup_chain_yin(tk_chain_t *tkc, const char *filename) {
    QMX_VOID_IF_MISSING(!tkc);
    setup_reader_chain(tkc, nullptr, filename, TK_SOURCE_YANG);
}

void tk_setup_chain_json_file(tk_chain_t *tkc, FILE *fp, const char *filename) {
    QMX_VOID_IF_MISSING(!tkc || !fp);
    setup_reader_chain(tkc, fp, filename, TK_SOURCE_JSON);
}

void tk_setup_chain_json_buffer(tk_chain_t *tkc, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!tkc || !str);
    setup_string_chain(tkc, str, TK_SOURCE_JSON, 0, 0);
}

void tk_setup_chain_json_buffs(tk_chain_t *tkc, tk_getbuff_fn_t getcb, void *cookie) {
    QMX_VOID_IF_MISSING(!tkc || !getcb);
    setup_reader_chain(tkc, nullptr, nullptr, TK_SOURCE_JSON);
    tkc->getcb = getcb;
    tkc->cookie = cookie;
}

void tk_setup_chain_fields(tk_chain_t *tkc, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!tkc || !str);
    setup_string_chain(tkc, str, TK_SOURCE_FIELDS, 1, 1);
}

void tk_setup_chain_feature(tk_chain_t *tkc, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!tkc || !str);
    setup_string_chain(tkc, str, TK_SOURCE_FEATURE, 1, 1);
}

void tk_setup_chain_cli_line(tk_chain_t *tkc, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!tkc || !str);
    setup_string_chain(tkc, str, TK_SOURCE_CLI, 1, 1);
}

void tk_setup_chain_docmode(tk_chain_t *tkc) {
    QMX_VOID_IF_MISSING(!tkc || (tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW)));
    tkc->flags |= TK_FL_DOCMODE;
}

// ---------------------------------------------------------------------------
// Tokenizing
// ---------------------------------------------------------------------------

status_t tk_tokenize_input_rep(tk_chain_t *tkc, const tk_reporter_t *rep) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    if (tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW)) {
        return ERR_INT_INVALID_VALUE;  // no input of its own
    }
    status_t res = tokenize_and_report(tkc, rep, &tkc->blocks);
    if (res == NO_ERR && kept_with_schema(tkc)) {
        res = shrink_string_chain(tkc);
    }
    return res;
}

tk_chain_t *tk_tokenize_string_rep(const xmlChar *str, tk_source_t src, uint32_t line, uint32_t col,
                                   const tk_reporter_t *rep, status_t *res) {
    QMX_RET_IF_MISSING(!str || !res, nullptr);
    return tokenize_string(rep, str, src, line, col, res);
}

status_t tk_retokenize_cur_string_rep(tk_chain_t *tkc, const tk_reporter_t *rep) {
    tk_token_t *cur = tkc ? tk_cur_token(tkc) : nullptr;
    if (!cur) {
        return ERR_MISSING_PARAMETER;
    }
    if (tkc->flags & TK_FL_VIEW) {
        return ERR_INT_INVALID_VALUE;  // the tokens are not this chain's to split
    }
    if (!tk_type_is_string(cur->typ)) {
        return NO_ERR;
    }
    tk_chain_t *tmp = tk_new_chain();
    if (!tmp) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A failure inside the argument is reported at the argument's own position. The new
    // tokens are made in this chain's blocks, since they end up here.
    setup_string_chain(tmp, cur->val, TK_SOURCE_REDO, cur->linenum, cur->linepos);
    tmp->filename = tkc->filename;
    status_t res = tokenize_and_report(tmp, rep, &tkc->blocks);
    if (res == NO_ERR) {
        tk_token_t *after = cur;
        while (tk_token_t *tk = dlq_dequeRec<tk_token_t>(&tmp->tkQ)) {
            tk->linenum = cur->linenum;
            tk->linepos = cur->linepos;
            dlq_insertAfter(&tk->qhdr, &after->qhdr);
            after = tk;
        }
        tkc->cur = dlq_nextRec(cur);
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
    QMX_VOID_IF_MISSING(!tkc);
    tkc->cur = tk_chain_start(tkc);
}

tk_type_t tk_next_typ(tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, TK_TT_NONE);
    tk_token_t *tk = next_token_of(tkc);
    return tk ? tk->typ : TK_TT_NONE;
}

tk_type_t tk_next_typ2(tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, TK_TT_NONE);
    tk_token_t *tk = token_ahead(tkc, 2);
    return tk ? tk->typ : TK_TT_NONE;
}

const xmlChar *tk_next_val(tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, nullptr);
    tk_token_t *tk = next_token_of(tkc);
    return tk ? tk->val : nullptr;
}

boolean tk_next_is_null(tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, FALSE);
    const tk_token_t *t1 = token_ahead(tkc, 1);
    const tk_token_t *t2 = token_ahead(tkc, 2);
    const tk_token_t *t3 = token_ahead(tkc, 3);
    return t1 && t1->typ == TK_TT_LBRACK && t2 && t2->typ == TK_TT_TSTRING &&
           !xml_strcmp(t2->val, to_xml("null")) && t3 && t3->typ == TK_TT_RBRACK;
}

boolean tk_cur_is_first(tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, FALSE);
    tk_token_t *cur = tk_cur_token(tkc);
    return cur && cur == dlq_firstRec<tk_token_t>(&tkc->tkQ);
}

uint32_t tk_token_count(const tk_chain_t *tkc) {
    QMX_RET_IF_MISSING(!tkc, 0);
    return dlq_count(&tkc->tkQ);
}

boolean tk_is_wsp_string(const tk_token_t *tk) {
    QMX_RET_IF_MISSING(!tk, FALSE);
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
    QMX_RET_IF_MISSING(!tkc, nullptr);
    tkc->cur = next_token_of(tkc);
    return tkc->cur;
}

void tk_backup(tk_chain_t *tkc) {
    QMX_VOID_IF_MISSING(!tkc);
    if (!tkc->cur) {
        tk_token_t *last = dlq_lastRec<tk_token_t>(&tkc->tkQ);
        tkc->cur = last ? last : tk_chain_start(tkc);
        return;
    }
    if (tk_cur_is_start(tkc)) {
        return;
    }
    tk_token_t *prev = dlq_prevRec(tkc->cur);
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
    QMX_RET_IF_MISSING(!buff || len == 0, QMX_BT_NONE);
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
    QMX_RET_IF_MISSING(!oldtkc, nullptr);
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        return nullptr;
    }
    tkc->filename = oldtkc->filename;
    tkc->linenum = oldtkc->linenum;
    tkc->flags = oldtkc->flags;
    tkc->source = oldtkc->source;
    tkc->flags &= ~(TK_FL_VIEW | TK_FL_SETTLED);
    // a view has no input or blocks of its own: the copy is sized by what it will hold
    const bool view = oldtkc->flags & TK_FL_VIEW;
    const bool input = !(oldtkc->flags & (TK_FL_VIEW | TK_FL_SETTLED));
    tkc->getcb = input ? oldtkc->getcb : nullptr;
    tkc->cookie = input ? oldtkc->cookie : nullptr;
    tk_blocks_size_for(&tkc->blocks,
                       view ? tk_token_count(oldtkc) * sizeof(tk_token_t) : oldtkc->blocks.used);
    for (const tk_token_t *old = dlq_firstRec<tk_token_t>(&oldtkc->tkQ); old; old = dlq_nextRec(old)) {
        tk_token_t *tk = make_token(&tkc->blocks, old->typ, old->val, old->len);
        if (!tk || (old->prefix && set_prefix(tk, &tkc->blocks, old->prefix, tk_prefixlen(old)) != NO_ERR)) {
            free_token(tk);
            tk_free_chain(tkc);
            return nullptr;
        }
        tk->linenum = old->linenum;
        tk->linepos = old->linepos;
        tk->nsid = old->nsid;
        dlq_enque(&tk->qhdr, &tkc->tkQ);
    }
    if (keep_small(&tkc) != NO_ERR) {
        tk_free_chain(tkc);
        return nullptr;
    }
    return tkc;
}

tk_chain_t *tk_view_chain(tk_chain_t *srctkc) {
    QMX_RET_IF_MISSING(!srctkc, nullptr);
    auto *tkc = static_cast<tk_chain_t *>(qmx_mem_zalloc(TK_VIEW_SIZE));
    if (tkc) {
        tk_init_view(tkc, srctkc);
    }
    return tkc;
}

void tk_init_view(tk_chain_t *tkc, tk_chain_t *srctkc) {
    QMX_VOID_IF_MISSING(!tkc || !srctkc);
    dlq_createSQue(&tkc->tkQ);
    tkc->cur = tk_chain_start(tkc);
    tkc->filename = srctkc->filename;
    tkc->linenum = srctkc->linenum;
    tkc->flags = srctkc->flags | TK_FL_VIEW;
    tkc->source = srctkc->source;
    if (auto *first = dlq_firstRec<tk_token_t>(&srctkc->tkQ)) {
        tkc->tkQ.next = &first->qhdr;
        tkc->tkQ.prev = &dlq_lastRec<tk_token_t>(&srctkc->tkQ)->qhdr;
    }
}

void tk_dump_token(const tk_token_t *tk) {
    QMX_VOID_IF_MISSING(!tk);
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    log_debug2("\nline(%u.%u), typ(%s)", tk->linenum, tk->linepos, tk_get_token_name(tk->typ));
    if (tk->val) {
        if (xml_strlen(tk->val) > 40) {
            log_debug2("\n");
        }
        log_debug2("  val(%s)", to_char(tk->val));
    }
}

void tk_dump_chain(const tk_chain_t *tkc) {
    QMX_VOID_IF_MISSING(!tkc);
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return;
    }
    int i = 0;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        log_debug3("\r\n%s line(%u.%u), tk(%d), typ(%s)", tk == tkc->cur ? "*cur*" : "", tk->linenum,
                   tk->linepos, ++i, tk_get_token_name(tk->typ));
        if (tk->val) {
            if (tk->len > 40) {
                log_debug3("\r\n");
            }
            log_debug3("  len(%u) val(%s)", tk->len, to_char(tk->val));
        }
    }
}

// ---------------------------------------------------------------------------
// Document mode
// ---------------------------------------------------------------------------

status_t new_token_ptr(tk_chain_t *tkc, tk_token_t *tk, const void *field) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !tk || !field, ERR_MISSING_PARAMETER);
    if (!(tkc->flags & TK_FL_DOCMODE) || (tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW)) ||
        !tk_type_is_string(tk->typ)) {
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
    QMX_RET_IF_MISSING(!tkc || !field || (tkc->flags & (TK_FL_SETTLED | TK_FL_VIEW)), nullptr);
    for (tk_token_ptr_t *p = dlq_firstRec<tk_token_ptr_t>(&tkc->tkptrQ); p; p = dlq_nextRec(p)) {
        if (p->field == field) {
            return p;
        }
    }
    return nullptr;
}

uint32_t tk_tkptr_quotes(const tk_token_ptr_t *tkptr) {
    QMX_RET_IF_MISSING(!tkptr || !tkptr->tk, 0);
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
    QMX_RET_IF_MISSING(!tkptr || !tkptr->tk || !dquote || !moreflag, nullptr);
    const tk_token_t *tk = tkptr->tk;
    *dquote = tk->typ == TK_TT_QSTRING;
    const tk_tokendoc_t *doc = tk_token_doc(tk);
    *moreflag = doc && doc->origstrQ && !dlq_isEmpty(doc->origstrQ);
    return doc && doc->origval ? doc->origval : tk->val;
}

tk_origstr_t *tk_first_origstr_rec(const tk_token_ptr_t *tkptr) {
    QMX_RET_IF_MISSING(!tkptr || !tkptr->tk, nullptr);
    const tk_tokendoc_t *doc = tk_token_doc(tkptr->tk);
    return doc && doc->origstrQ ? dlq_firstRec<tk_origstr_t>(doc->origstrQ) : nullptr;
}

tk_origstr_t *tk_next_origstr_rec(tk_origstr_t *origstr) {
    QMX_RET_IF_MISSING(!origstr, nullptr);
    return dlq_nextRec(origstr);
}

const xmlChar *tk_get_origstr_parts(const tk_origstr_t *origstr, boolean *dquote, boolean *newline) {
    QMX_RET_IF_MISSING(!origstr || !dquote || !newline, nullptr);
    *dquote = origstr->origtyp == TK_ORIGSTR_DQUOTE || origstr->origtyp == TK_ORIGSTR_DQUOTE_NL;
    *newline = origstr->origtyp == TK_ORIGSTR_DQUOTE_NL || origstr->origtyp == TK_ORIGSTR_SQUOTE_NL;
    return origstr->str;
}

// ---------------------------------------------------------------------------
// Chain building for the YIN converter
// ---------------------------------------------------------------------------

status_t tk_add_id_token(tk_chain_t *tkc, const xmlChar *valstr) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    return add_building_token(tkc, TK_TT_TSTRING, valstr, valstr ? xml_strlen(valstr) : 0);
}

status_t tk_add_pid_token(tk_chain_t *tkc, const xmlChar *prefix, uint32_t prefixlen, const xmlChar *valstr) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !prefix || !valstr, ERR_MISSING_PARAMETER);
    tk_token_t *tk = nullptr;
    status_t res = add_building_token(tkc, TK_TT_MSTRING, valstr, xml_strlen(valstr), &tk);
    if (res != NO_ERR) {
        return res;
    }
    // A prefix shorter than the length given is copied up to its end.
    return set_prefix(tk, &tkc->blocks, prefix, static_cast<uint32_t>(strnlen(to_char(prefix), prefixlen)));
}

status_t tk_add_string_token(tk_chain_t *tkc, const xmlChar *valstr) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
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
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    return add_building_token(tkc, TK_TT_LBRACE, to_xml("{"), 1);
}

status_t tk_add_rbrace_token(tk_chain_t *tkc) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    return add_building_token(tkc, TK_TT_RBRACE, to_xml("}"), 1);
}

status_t tk_add_semicol_token(tk_chain_t *tkc) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    return add_building_token(tkc, TK_TT_SEMICOL, to_xml(";"), 1);
}
