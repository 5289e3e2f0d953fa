#pragma once
// What every statement reader of the YANG compiler shares: the control block one module
// load carries through its nested parses (its record is in yang_pcb_rec.h), the
// include-tracking node lookup, the helpers that read one argument string from a YANG token
// chain, and the lookups that follow a prefix through a module's imports.

#include "dlq.h"
#include "log.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_diag.h"
#include "qmx_modcheck.h"
#include "status.h"
#include "tk.h"
#include "yang_pcb_rec.h"

struct ext_template_t;

// Reads the next token as one string argument into a new copy (*result may be NULL to
// only step over it). A prefixed token is copied as prefix, colon and value.
status_t yang_consume_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result);

// Reads the next token as a prefixed or plain identifier; *prefix is NULL when none.
// On failure both results are freed and cleared.
status_t yang_consume_pid_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name);

// The extension definition that prefix:name names through the module's imports. The import's
// module must be registered already. Problems are reported at tkerr when given.
status_t yang_find_imported_extension(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                      ext_template_t **ext);

struct qmx_feature_t;
struct qmx_identity_t;

// ---- keywords and statement ends

// Blocks of a module file may nest this deep, the module's own block counting as one (the
// depth yanglint also allows). Real modules stay below thirty; the statement readers, the
// resolution passes and the object walks all descend one level of recursion per level of
// nesting, and at this depth they stay far inside a worker thread's stack, sanitizers included.
inline constexpr uint32_t YANG_MAX_NESTING = 500;

// Schema nodes that uses and augment expansion may copy while one module and its submodules
// are compiled. Every grouping keeps its own expanded copy of what it uses, so a chain of
// groupings costs the square of its length and groupings used twice by the one before grow
// with the power of two of their number: without a bound a module of a few kilobytes takes all
// memory. The largest real modules copy some thousands of nodes (of the IETF modules, none
// more than 8,200 with its submodules); this leaves them over a hundred times that, and a
// refused load stops near half a gigabyte.
inline constexpr uint32_t YANG_MAX_EXPANDED_NODES = 1000000;

// Walks the whole chain once before it is parsed: 259 ("too big"), reported with the file and
// line of the first '{' that opens a block deeper than YANG_MAX_NESTING. The cursor stays.
status_t yang_check_nesting(tk_chain_t *tkc, qmx_module_t *mod);

// From the current token to the ';' that ends the statement or the '}' that closes its
// block; 244 when the tokens run out first.
status_t yang_skip_statement(tk_chain_t *tkc, qmx_module_t *mod);

// The end of a one-argument statement: ';' or a block of extension usages. With
// allow_noprefix an entry without prefix is read as a usage too.
status_t yang_consume_semiapp_ex(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 boolean allow_noprefix);
status_t yang_consume_semiapp(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ);

// The token after a statement's argument: ';' ends the statement, '{' opens its block
// (*block set). Anything else is reported and fails, as does the end of the tokens.
status_t yang_consume_block_start(tk_chain_t *tkc, qmx_module_t *mod, boolean *block);

// As yang_consume_block_start, but an unexpected token is reported with the cursor left on
// it: the caller knows how much of the statement is left to skip.
status_t yang_consume_block_open(tk_chain_t *tkc, qmx_module_t *mod, boolean *block);

// A status after which the module's tokens are read no further.
bool yang_fatal_status(status_t res);

// The sub-statements of a block whose '{' was read, up to its '}': sub reads the one whose
// keyword is current. A fatal status ends the block at once; otherwise the last error, or 0.
// Running out of tokens reports eof_expstr as what was expected (the plain message if NULL).
template <typename Sub>
status_t yang_consume_substmts(tk_chain_t *tkc, qmx_module_t *mod, const char *eof_expstr, Sub sub) {
    tk_token_t *tk = nullptr;
    status_t retres = NO_ERR;
    while ((tk = tk_advance(tkc)) && tk->typ != TK_TT_RBRACE) {
        status_t res = sub(tk);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = res != NO_ERR ? res : retres;
    }
    if (!tk) {
        if (eof_expstr) {
            qmx_mod_exp_err(tkc, mod, ERR_EOF_REACHED, eof_expstr);
        } else {
            qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        }
        return ERR_EOF_REACHED;
    }
    return retres;
}

// ---- one-argument statements

// An identifier without prefix.
status_t yang_consume_id_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result);
// The statement forms below mark a statement allowed once through dupflag: the second one
// reports 223 and is read without being stored.
status_t yang_consume_pid(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name,
                          boolean *dupflag, dlq_hdr_t *appinfoQ);
status_t yang_consume_strclause(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result, boolean *dupflag,
                                dlq_hdr_t *appinfoQ);
// Kept only while the library saves descriptions.
status_t yang_consume_descr(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result, boolean *dupflag,
                            dlq_hdr_t *appinfoQ);
status_t yang_consume_status(tk_chain_t *tkc, qmx_module_t *mod, int32_t *result, boolean *dupflag,
                             dlq_hdr_t *appinfoQ);
status_t yang_consume_boolean(tk_chain_t *tkc, qmx_module_t *mod, boolean *result, boolean *dupflag,
                              dlq_hdr_t *appinfoQ);

// The revision-date rule: YYYY-MM-DD, warnings for a year before 1970 and a date in the
// future; reported at tkerr when given.
status_t yang_validate_date_string(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr,
                                   const xmlChar *date);

// ---- whose prefixes a statement's text uses: yang_text_mod and yang_is_own_prefix (qmx_modcheck.h)

// ---- finders through imports (the import's module is loaded on first use)

status_t yang_find_imported_feature(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                    qmx_feature_t **feature);
// The prefix is looked up in the module where the statement was written, then in mod.
status_t yang_find_imported_identity(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                     const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                     qmx_identity_t **identity);

// Warns about every import of the module that nothing used.
void yang_check_imports_used(tk_chain_t *tkc, qmx_module_t *mod);

// The "Got ..., Expected: ..." report of an unexpected token that leaves the cursor on that
// token: for callers that skip the statement themselves.
void yang_report_unexpected(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr);
// The token is the unprefixed keyword kw.
bool yang_is_keyword(const tk_token_t *tk, const char *kw);
// Reports res at the position (made the chain's error position) and returns it.
status_t yang_report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res);

// A warning of the library's switches: nothing when it is off, worded "\nError:" when it is
// elevated, else "\nWarning:", followed by the text; then reported at tkerr (or the current
// token) and counted. The text must not start with a line break.
void yang_report_warning(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res,
                         const char *fmt, ...) QMX_PRINTF(5, 6);

// ---- more one-argument statements

// A string without whitespace (prefix, colon and value when prefixed).
status_t yang_consume_nowsp_string(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **result);
// An unquoted identifier-ref used as a keyword; quoted strings are refused with 258.
status_t yang_consume_keyword(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **prefix, xmlChar **name);
status_t yang_consume_ordered_by(tk_chain_t *tkc, qmx_module_t *mod, boolean *isuser, boolean *dupflag,
                                 dlq_hdr_t *appinfoQ);
status_t yang_consume_int32(tk_chain_t *tkc, qmx_module_t *mod, int32_t *result, boolean *dupflag,
                            dlq_hdr_t *appinfoQ);
status_t yang_consume_uint32(tk_chain_t *tkc, qmx_module_t *mod, uint32_t *result, boolean *dupflag,
                             dlq_hdr_t *appinfoQ);
// "unbounded" (stored as 0) or a number; nothing is read when the next token is neither a
// number nor a string.
status_t yang_consume_max_elements(tk_chain_t *tkc, qmx_module_t *mod, uint32_t *result, boolean *dupflag,
                                   dlq_hdr_t *appinfoQ);
// "modifier invert-match".
status_t yang_consume_modifier(tk_chain_t *tkc, qmx_module_t *mod, boolean *dupflag, dlq_hdr_t *appinfoQ);

// ---- statement-order records

inline constexpr uint32_t YANG_ST_TYPEDEF = 1;
inline constexpr uint32_t YANG_ST_GROUPING = 2;
inline constexpr uint32_t YANG_ST_EXTENSION = 3;
inline constexpr uint32_t YANG_ST_OBJECT = 4;
inline constexpr uint32_t YANG_ST_IDENTITY = 5;
inline constexpr uint32_t YANG_ST_FEATURE = 6;
inline constexpr uint32_t YANG_ST_DEVIATION = 7;

// One definition in source order (the definition is not owned).
struct yang_stmt_t {
    dlq_hdr_t qhdr;
    uint32_t kind;  // YANG_ST_*
    void *def;
};

yang_stmt_t *yang_new_typ_stmt(void *typ);
yang_stmt_t *yang_new_grp_stmt(void *grp);
yang_stmt_t *yang_new_ext_stmt(void *ext);
yang_stmt_t *yang_new_obj_stmt(void *obj);
yang_stmt_t *yang_new_id_stmt(void *identity);
yang_stmt_t *yang_new_feature_stmt(void *feature);
yang_stmt_t *yang_new_deviation_stmt(void *deviation);
void yang_free_stmt(yang_stmt_t *stmt);
void yang_clean_stmtQ(dlq_hdr_t *que);

// ---- definitions through imports, and unused ones

struct typ_template_t;
struct grp_template_t;
status_t yang_find_imported_typedef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                    typ_template_t **typ);
status_t yang_find_imported_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                     const xmlChar *prefix, const xmlChar *name, qmx_error_t *tkerr,
                                     grp_template_t **grp);
// Warns about every local typedef and grouping of the queues that nothing used.
void yang_check_obj_used(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ, dlq_hdr_t *groupingQ);

// ---- must and when (the expression is kept as text; it is parsed in the resolve phase)

struct obj_template_t;
struct qmx_errinfo_t;

// The block of a range, length or pattern: error-message, error-app-tag, description,
// reference, extension usages, and "modifier" when modifier_ok is given (sets *modifier).
status_t yang_consume_error_stmts(tk_chain_t *tkc, qmx_module_t *mod, qmx_errinfo_t *errinfo,
                                  dlq_hdr_t *appinfoQ, boolean modifier_ok, boolean *modifier);
// One must statement (the keyword is current) into mustQ as a new XPath control block.
status_t yang_consume_must(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *mustQ,
                           dlq_hdr_t *appinfoQ, boolean parse_now);
// Extension usages inside one sub-statement of an object are read into a queue of their own
// and then moved to the object (obj_take_appinfoQ): most objects have none, and their
// templates then never make room for them. Returns the read's status, or
// ERR_INT_MALLOC_FAILED when the move could not be made (the usages are freed).
status_t yang_keep_obj_appinfo(obj_template_t *obj, dlq_hdr_t *usages, status_t res);
template <typename Read>
status_t yang_read_obj_appinfo(obj_template_t *obj, Read read) {
    dlq_hdr_t usages;
    dlq_createSQue(&usages);
    return yang_keep_obj_appinfo(obj, &usages, read(&usages));
}
// One when statement (the keyword is current) as the object's when condition; a second
// one reports 223 and replaces the first.
status_t yang_consume_when(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean *dupflag);
