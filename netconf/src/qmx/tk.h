#pragma once
// Token chains: every text the library reads (YANG and YIN modules, .conf files,
// command lines, XPath, JSON, range arguments, if-feature expressions) is cut into
// tokens kept in input order, with a cursor the consumer moves over them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"
#include "tk_block.h"

struct qmx_error_t;

// Which kind of text a chain holds; it selects punctuation and scanning rules.
enum tk_source_t : uint32_t {
    TK_SOURCE_CONF = 0,     // .conf file or command-line parameter string
    TK_SOURCE_YANG = 1,     // YANG (also YIN and metadata strings)
    TK_SOURCE_XPATH = 2,    // XPath expression
    TK_SOURCE_REDO = 3,     // range or length argument re-tokenized
    TK_SOURCE_JSON = 4,     // JSON file or buffer
    TK_SOURCE_FIELDS = 5,   // fields parameter
    TK_SOURCE_FEATURE = 6,  // if-feature expression
    TK_SOURCE_CLI = 7,      // command line typed at the prompt
};

// One byte: a loaded schema keeps the tokens of its expressions, thousands of them.
enum tk_type_t : uint8_t {
    TK_TT_NONE = 0,
    TK_TT_LBRACE = 1,
    TK_TT_RBRACE = 2,
    TK_TT_SEMICOL = 3,
    TK_TT_LPAREN = 4,
    TK_TT_RPAREN = 5,
    TK_TT_LBRACK = 6,
    TK_TT_RBRACK = 7,
    TK_TT_COMMA = 8,
    TK_TT_EQUAL = 9,
    TK_TT_BAR = 10,
    TK_TT_STAR = 11,
    TK_TT_ATSIGN = 12,
    TK_TT_PLUS = 13,
    TK_TT_COLON = 14,
    TK_TT_PERIOD = 15,
    TK_TT_FSLASH = 16,
    TK_TT_MINUS = 17,
    TK_TT_LT = 18,
    TK_TT_GT = 19,
    TK_TT_RANGESEP = 20,
    TK_TT_DBLCOLON = 21,
    TK_TT_DBLFSLASH = 22,
    TK_TT_NOTEQUAL = 23,
    TK_TT_LEQUAL = 24,
    TK_TT_GEQUAL = 25,
    TK_TT_STRING = 26,       // unquoted string
    TK_TT_RSTRING = 27,      // raw line string (.conf blocks)
    TK_TT_SSTRING = 28,      // scoped ID string
    TK_TT_TSTRING = 29,      // token string (identifier)
    TK_TT_MSTRING = 30,      // prefix qualified ID string
    TK_TT_MSSTRING = 31,     // prefix qualified scoped ID string
    TK_TT_QSTRING = 32,      // double quoted string
    TK_TT_SQSTRING = 33,     // single quoted string
    TK_TT_VARBIND = 34,      // $name
    TK_TT_QVARBIND = 35,     // $prefix:name
    TK_TT_NCNAME_STAR = 36,  // prefix:*
    TK_TT_DNUM = 37,         // decimal number
    TK_TT_HNUM = 38,         // hex number
    TK_TT_RNUM = 39,         // real number
    TK_TT_NEWLINE = 40,      // line end (source 0 only)
};

inline constexpr uint32_t TK_TT_LAST = TK_TT_NEWLINE;

// Chain flags.
inline constexpr uint32_t TK_FL_LINEREADER = 0x2;  // input from a file or callback, whole lines
inline constexpr uint32_t TK_FL_DOCMODE = 0x4;     // keep quoted strings as written
inline constexpr uint32_t TK_FL_BADESCAPE = 0x10;  // a YANG double-quoted string held an unknown escape
inline constexpr uint32_t TK_FL_VIEW = 0x20;  // the tokens are another chain's: never changed or freed here
// The record ends after its blocks: an expression or if-feature chain done with its input,
// kept with the schema. It has no input, document-mode records or escape mark. Such a chain
// is settled once tokenized: it keeps only the end of its block that its tokens use and moves
// into a chain record that ends after its blocks; operations that need input or document
// mode refuse it.
inline constexpr uint32_t TK_FL_SETTLED = 0x40;

// Token flags.
inline constexpr uint8_t TK_TKFL_VAL_MALLOC = 0x1;  // val is allocated on its own (else valbuff or a block)
inline constexpr uint8_t TK_TKFL_ORIGVAL_MALLOC = 0x2;   // origval is owned
inline constexpr uint8_t TK_TKFL_IN_BLOCK = 0x4;         // the record lives in its chain's blocks
inline constexpr uint8_t TK_TKFL_PREFIX_IN_BLOCK = 0x8;  // prefix lives in the chain's blocks (else owned)
inline constexpr uint8_t TK_TKFL_DOC = 0x10;             // the token has a document-mode record (tkdoc)

// Inline value buffer size: values shorter than this need no second allocation.
inline constexpr uint32_t TK_VALBUFF_SIZE = 8;

// Kinds of an original-string fragment (document mode).
enum tk_origstr_kind_t : uint32_t {
    TK_ORIGSTR_NONE = 0,
    TK_ORIGSTR_DQUOTE = 1,     // double-quoted, same line as the fragment before
    TK_ORIGSTR_DQUOTE_NL = 2,  // double-quoted, on a new line
    TK_ORIGSTR_SQUOTE = 3,     // single-quoted, same line
    TK_ORIGSTR_SQUOTE_NL = 4,  // single-quoted, on a new line
};

// Input callback of a buffer-fed chain: fills buff (NUL-terminated) with the next chunk
// and returns NO_ERR, ERR_EOF_REACHED at the end of input, or another status. Chunks may
// end anywhere: a line, and a token, may span several.
using tk_getbuff_fn_t = status_t (*)(xmlChar *buff, uint32_t bufflen, void *cookie);

// Members are ordered so that the record packs without holes (a module has hundreds of
// thousands of tokens, all kept until it is parsed), with what freeing a chain reads first.
struct tk_tokendoc_t;
struct tk_token_t {
    dlq_hdr_t qhdr;
    uint8_t flags;
    tk_type_t typ;
    uint16_t nsid;  // set by path parsers that resolve the prefix
    uint32_t len;
    // NUL-terminated (its length is tk_prefixlen); null when none; owned unless
    // TK_TKFL_PREFIX_IN_BLOCK
    xmlChar *prefix;
    xmlChar *val;  // NUL-terminated; valbuff when short, else a chain block or its own allocation
    uint32_t linenum;
    uint32_t linepos;
    // A token with a document-mode record (TK_TKFL_DOC; made with the first original text,
    // read through tk_token_doc) keeps its value out of line, so the two share the space: a
    // short value moves out of valbuff before the record is made.
    union {
        xmlChar valbuff[TK_VALBUFF_SIZE];
        tk_tokendoc_t *tkdoc;  // owned
    };
};

// The token's document-mode record; null when it has none.
inline tk_tokendoc_t *tk_token_doc(const tk_token_t *tk) {
    return (tk->flags & TK_TKFL_DOC) ? tk->tkdoc : nullptr;
}

// Bytes of a token's prefix (0 when none). Prefixes are a few bytes: the record keeps no
// length of them.
inline uint32_t tk_prefixlen(const tk_token_t *tk) {
    return tk->prefix ? static_cast<uint32_t>(strlen(reinterpret_cast<const char *>(tk->prefix))) : 0;
}

static_assert(sizeof(tk_token_t) == 64, "token record layout");

// What document mode keeps of a token as written: off the token, since chains read for
// their values alone (and those kept with a loaded schema) never have it.
struct tk_tokendoc_t {
    xmlChar *origval;     // owned when TK_TKFL_ORIGVAL_MALLOC
    dlq_hdr_t *origstrQ;  // tk_origstr_t: made with the first fragment
};

struct tk_origstr_t {
    dlq_hdr_t qhdr;
    tk_origstr_kind_t origtyp;
    xmlChar *str;  // owned
};

struct tk_token_ptr_t {
    dlq_hdr_t qhdr;
    tk_token_t *tk;     // not owned
    const void *field;  // not owned: the parsed record field holding the string
};

struct tk_chain_t {
    // What every chain has. A view (tk_view_chain) is a record of these members alone:
    // expression copies of a loaded schema hold thousands of views.
    dlq_hdr_t tkQ;         // tk_token_t in input order
    tk_token_t *cur;       // cursor: &tkQ (before first), a token, or null (past last)
    qmx_error_t *curerr;   // not owned; next report prints this position and clears it
    const char *filename;  // not owned
    uint32_t linenum;
    uint32_t linepos;
    uint32_t flags;
    tk_source_t source;
    // What a chain that owns its tokens has (never read or written on a view). A settled
    // chain (TK_FL_SETTLED) is a record up to here.
    tk_blocks_t blocks;  // token records and short texts of this chain, freed with it
    // What only a chain that still reads input has.
    dlq_hdr_t tkptrQ;  // tk_token_ptr_t, document mode only
    tk_token_t *bad_escape_tk;
    FILE *fp;       // not owned
    xmlChar *buff;  // the caller's text; with TK_FL_LINEREADER the read buffer, only while tokenizing
    xmlChar *bptr;
    tk_getbuff_fn_t getcb;
    void *cookie;
    char bad_escape_ch;
};

// The cursor stands before the first token when it points at the queue header.
inline tk_token_t *tk_chain_start(tk_chain_t *tkc) {
    return reinterpret_cast<tk_token_t *>(&tkc->tkQ);
}
inline bool tk_cur_is_start(const tk_chain_t *tkc) {
    return tkc->cur == reinterpret_cast<const tk_token_t *>(&tkc->tkQ);
}
// Current token when the cursor is on a real token, else null.
inline tk_token_t *tk_cur_token(tk_chain_t *tkc) {
    return (tkc->cur && !tk_cur_is_start(tkc)) ? tkc->cur : nullptr;
}
// Accessors of the current token (the caller makes sure the cursor is on a token).
#define TK_CUR(T) ((T)->cur)
#define TK_CUR_TYP(T) ((T)->cur->typ)
#define TK_CUR_VAL(T) ((T)->cur->val)
#define TK_CUR_LEN(T) ((T)->cur->len)
#define TK_CUR_MOD(T) ((T)->cur->prefix)
#define TK_CUR_MODLEN(T) tk_prefixlen((T)->cur)
#define TK_CUR_LNUM(T) ((T)->cur->linenum)
#define TK_CUR_LPOS(T) ((T)->cur->linepos)
#define TK_CUR_NSID(T) ((T)->cur->nsid)

// String-like token types 26 to 33.
constexpr bool tk_type_is_string(tk_type_t t) {
    return t >= TK_TT_STRING && t <= TK_TT_SQSTRING;
}
constexpr bool tk_type_is_qstring(tk_type_t t) {
    return t == TK_TT_QSTRING || t == TK_TT_SQSTRING;
}
constexpr bool tk_type_is_num(tk_type_t t) {
    return t >= TK_TT_DNUM && t <= TK_TT_RNUM;
}

// ---- chain life ----
tk_chain_t *tk_new_chain(void);
void tk_free_chain(tk_chain_t *tkc);

// ---- set-up, one call after tk_new_chain ----
void tk_setup_chain_conf(tk_chain_t *tkc, FILE *fp, const char *filename);
void tk_setup_chain_cli(tk_chain_t *tkc, const xmlChar *str);
void tk_setup_chain_yang(tk_chain_t *tkc, FILE *fp, const char *filename);
void tk_setup_chain_yin(tk_chain_t *tkc, const char *filename);
void tk_setup_chain_json_file(tk_chain_t *tkc, FILE *fp, const char *filename);
void tk_setup_chain_json_buffer(tk_chain_t *tkc, const xmlChar *str);
void tk_setup_chain_json_buffs(tk_chain_t *tkc, tk_getbuff_fn_t getcb, void *cookie);
void tk_setup_chain_fields(tk_chain_t *tkc, const xmlChar *str);
void tk_setup_chain_feature(tk_chain_t *tkc, const xmlChar *str);
void tk_setup_chain_cli_line(tk_chain_t *tkc, const xmlChar *str);
void tk_setup_chain_docmode(tk_chain_t *tkc);

// ---- tokenizing ----
// Where a tokenizer's findings go: each line of YANG text while a line-length limit is set
// (the listener decides whether it is too long), and the fault that stopped the scan. The
// module parser routes both to its diagnostics (tk_diag.h, which has the entry points that
// name a module); with a null reporter nothing is said and the status alone tells.
struct tk_reporter_t {
    void (*line)(void *ctx, tk_chain_t *tkc, const xmlChar *line);
    void (*fault)(void *ctx, tk_chain_t *tkc, status_t res);
    void *ctx;
};

status_t tk_tokenize_input_rep(tk_chain_t *tkc, const tk_reporter_t *rep);
// A text on a chain of its own, kept small and settled (TK_FL_SETTLED) when the source is
// one a loaded schema keeps (XPath, if-feature); the chain is returned even on failure.
tk_chain_t *tk_tokenize_string_rep(const xmlChar *str, tk_source_t src, uint32_t line, uint32_t col,
                                   const tk_reporter_t *rep, status_t *res);
// The current string token cut into the tokens it holds, in place.
status_t tk_retokenize_cur_string_rep(tk_chain_t *tkc, const tk_reporter_t *rep);

// ---- cursor and look-ahead ----
void tk_reset_chain(tk_chain_t *tkc);
tk_type_t tk_next_typ(tk_chain_t *tkc);
tk_type_t tk_next_typ2(tk_chain_t *tkc);
const xmlChar *tk_next_val(tk_chain_t *tkc);
boolean tk_next_is_null(tk_chain_t *tkc);
boolean tk_cur_is_first(tk_chain_t *tkc);
uint32_t tk_token_count(const tk_chain_t *tkc);
boolean tk_is_wsp_string(const tk_token_t *tk);

// Moves the cursor to the next token (null past the last); returns the new current token.
tk_token_t *tk_advance(tk_chain_t *tkc);
// Steps the cursor back one token (to before the first when there is none).
void tk_backup(tk_chain_t *tkc);

// ---- names ----
const char *tk_get_token_name(tk_type_t ttyp);
const char *tk_get_token_sym(tk_type_t ttyp);
qmx_btype_t tk_get_yang_btype_id(const xmlChar *buff, uint32_t len);
const char *tk_get_btype_sym(qmx_btype_t btyp);

// ---- copy and dump ----
tk_chain_t *tk_clone_chain(tk_chain_t *oldtkc);
// A chain with a cursor of its own over the tokens of srctkc, which it never changes or
// frees: srctkc must outlive it. Its walks end where srctkc's do, since the tokens still
// link to srctkc's header. Null when out of memory.
tk_chain_t *tk_view_chain(tk_chain_t *srctkc);
// Bytes of a view record: a record that holds a view in place has this much room for it.
inline constexpr size_t TK_VIEW_SIZE = offsetof(tk_chain_t, blocks);
// Makes a view of srctkc, as tk_view_chain, in the TK_VIEW_SIZE bytes at view (zero-filled,
// pointer-aligned), which its holder owns: it is never given to tk_free_chain.
void tk_init_view(tk_chain_t *view, tk_chain_t *srctkc);
void tk_dump_token(const tk_token_t *tk);
void tk_dump_chain(const tk_chain_t *tkc);

// ---- document mode ----
status_t new_token_ptr(tk_chain_t *tkc, tk_token_t *tk, const void *field);
tk_token_ptr_t *tk_find_tkptr(tk_chain_t *tkc, const void *field);
uint32_t tk_tkptr_quotes(const tk_token_ptr_t *tkptr);
const xmlChar *tk_get_first_origstr(const tk_token_ptr_t *tkptr, boolean *dquote, boolean *moreflag);
tk_origstr_t *tk_first_origstr_rec(const tk_token_ptr_t *tkptr);
tk_origstr_t *tk_next_origstr_rec(tk_origstr_t *origstr);
const xmlChar *tk_get_origstr_parts(const tk_origstr_t *origstr, boolean *dquote, boolean *newline);

// ---- chain building for the YIN converter ----
status_t tk_add_id_token(tk_chain_t *tkc, const xmlChar *valstr);
status_t tk_add_pid_token(tk_chain_t *tkc, const xmlChar *prefix, uint32_t prefixlen, const xmlChar *valstr);
status_t tk_add_string_token(tk_chain_t *tkc, const xmlChar *valstr);
status_t tk_add_lbrace_token(tk_chain_t *tkc);
status_t tk_add_rbrace_token(tk_chain_t *tkc);
status_t tk_add_semicol_token(tk_chain_t *tkc);

// ---- token records ----
tk_token_t *new_token(tk_type_t ttyp, const xmlChar *tval, uint32_t tlen);
void free_token(tk_token_t *tk);
