// Parser diagnostics: one report format for every text parser, and the switches that
// silence or promote single warnings.

#include "qmx_diag.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

constexpr status_t LAST_ERROR_STATUS = static_cast<status_t>(440);
constexpr uint32_t FIRST_WARNING = 1000;
constexpr uint32_t LAST_WARNING = 1999;

bool is_warning_number(status_t res) {
    return res >= FIRST_WARNING && res <= LAST_WARNING;
}

// Warnings about the YANG source text itself; warn-off-yang silences them together.
bool is_yang_source_warning(status_t res) {
    return res == 1001 || res == 1009 || (res >= 1011 && res <= 1058);
}

qmx_warnoff_t *find_in_list(dlq_hdr_t *que, status_t res) {
    if (!que) {
        return nullptr;
    }
    for (qmx_warnoff_t *rec = dlq_firstRec<qmx_warnoff_t>(que); rec; rec = dlq_nextRec(rec)) {
        if (rec->res == res) {
            return rec;
        }
    }
    return nullptr;
}

bool in_list(dlq_hdr_t *que, status_t res) {
    return find_in_list(que, res) != nullptr;
}

status_t add_warnoff(dlq_hdr_t *que, status_t res) {
    QMX_RET_IF_MISSING(!que, ERR_INT_INVALID_VALUE);
    if (in_list(que, res)) {
        return NO_ERR;
    }
    auto *rec = static_cast<qmx_warnoff_t *>(qmx_mem_zalloc(sizeof(qmx_warnoff_t)));
    if (!rec) {
        return ERR_INT_MALLOC_FAILED;
    }
    rec->res = res;
    dlq_enque(&rec->qhdr, que);
    return NO_ERR;
}

void clean_list(dlq_hdr_t *que) {
    if (!que) {
        return;
    }
    while (qmx_warnoff_t *rec = dlq_dequeRec<qmx_warnoff_t>(que)) {
        qmx_mem_free(rec);
    }
}

bool level_reaches(log_debug_t level) {
    return log_get_debug_level() >= level;
}

const char *modname_or_unknown(const qmx_module_t *mod) {
    return (mod && mod->name) ? to_char(mod->name) : "UNKNOWN";
}

// "\nfile: line n:", the line only when known; a bare line break without a file.
void write_file_line(const char *filename, uint32_t linenum) {
    if (!filename) {
        log_write("\n");
        return;
    }
    log_write("\n%s:", filename);
    if (linenum) {
        log_write(" line %u:", linenum);
    }
}

// A warning's own text line follows its switches: nothing when it is switched off, the
// word "Error" at level error when it is elevated, else "Warning" at level warn.
// Returns false when no line is to be written.
bool warning_wording(status_t res, log_debug_t *level, const char **word) {
    if (!qmx_warning_enabled(res)) {
        return false;
    }
    if (qmx_warning_elevated(res)) {
        *level = LOG_DEBUG_ERROR;
        *word = "Error";
    } else {
        *level = LOG_DEBUG_WARN;
        *word = "Warning";
    }
    return level_reaches(*level);
}

tk_token_t *current_token(tk_chain_t *tkc) {
    return tkc ? tk_cur_token(tkc) : nullptr;
}

bool is_token_with_value(const tk_token_t *tk) {
    return tk && tk->val;
}

// Error path of the consume checks for a YANG chain or a silent mismatch elsewhere.
void report_mismatch(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr) {
    if (tkc->source == TK_SOURCE_YANG) {
        qmx_mod_exp_err(tkc, mod, res, expstr);
    } else {
        qmx_print_errormsg(tkc, mod, res);
    }
}

// Whether a status is reported at all, and as an error or a warning: errors always; a
// warning not when it is switched off, as an error when it is elevated (debug3 notes both).
bool report_severity(const qmx_module_t *mod, status_t res, uint32_t linenum, bool *is_error) {
    *is_error = res <= LAST_ERROR_STATUS;
    if (*is_error) {
        return true;
    }
    const bool off = !qmx_warning_enabled(res);
    const bool up = !off && qmx_warning_elevated(res);
    if ((off || up) && level_reaches(LOG_DEBUG_DEBUG3)) {
        log_debug3("\n%s warning %d %s (%s.%u)", off ? "Suppressed" : "Elevated", static_cast<int>(res),
                   status_text(res), modname_or_unknown(mod), linenum);
    }
    *is_error = up;
    return !off;
}

// "file:line.col:" of a report: the stored error position wins once; else the module's
// file, the chain's file or the given one; the current token's place, else the chain's.
void write_report_place(tk_chain_t *tkc, const qmx_module_t *mod, const char *filename, uint32_t linenum) {
    const qmx_error_t *curerr = (tkc && tkc->curerr && tkc->curerr->mod) ? tkc->curerr : nullptr;
    if (curerr) {
        const xmlChar *fn = curerr->mod->sourcefn;
        log_write("\n%s:", fn ? to_char(fn) : "--");
    } else if (mod) {
        const xmlChar *fn = mod->sourcefn ? mod->sourcefn : mod->name;
        write_file_line(fn ? to_char(fn) : "--", linenum);
    } else if (tkc && tkc->filename) {
        log_write("\n%s:", tkc->filename);
    } else {
        write_file_line(filename, linenum);
    }
    if (!tkc) {
        return;
    }
    const tk_token_t *tk = current_token(tkc);
    if (curerr) {
        log_write("%u.%u:", curerr->linenum, curerr->linepos);
    } else if (is_token_with_value(tk)) {
        log_write("%u.%u:", tk->linenum, tk->linepos);
    } else {
        log_write("%u.%u:", tkc->linenum, tkc->linepos);
    }
    tkc->curerr = nullptr;
}

// How a Got/Expected report names the token it got, and how the chain is skipped after it.
struct got_token_t {
    const char *text = nullptr;
    bool skip_block = false;       // a left brace: skip to its closing brace
    bool stop_at_qstring = false;  // a name that is no top-level keyword
};

got_token_t describe_got(const tk_token_t *tk) {
    got_token_t got;
    if (!tk) {
        return got;
    }
    if (tk->typ == TK_TT_LBRACE) {
        got.text = "left brace, skipping to closing right brace";
        got.skip_block = true;
    } else if (tk_type_is_string(tk->typ)) {
        got.text = to_char(tk->val);
        got.stop_at_qstring = tk->typ == TK_TT_TSTRING && !yang_top_keyword(tk->val);
    } else {
        got.text = tk_get_token_name(tk->typ);
    }
    return got;
}

// Moves the chain past the statement that went wrong: to the end of a skipped block, to
// the next ';' outside blocks, or to the next double-quoted string after a stray name.
void resync_after(tk_chain_t *tkc, const got_token_t &got) {
    int depth = got.skip_block ? 1 : 0;
    while (tk_token_t *next = tk_advance(tkc)) {
        if (next->typ == TK_TT_LBRACE) {
            depth++;
        } else if (next->typ == TK_TT_RBRACE) {
            if (--depth <= 0) {
                return;
            }
        } else if ((depth == 0 && next->typ == TK_TT_SEMICOL) ||
                   (got.stop_at_qstring && next->typ == TK_TT_QSTRING)) {
            return;
        }
    }
}

// The next token, or null after reporting the end of input.
tk_token_t *advance_or_eof(tk_chain_t *tkc, qmx_module_t *mod) {
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
    }
    return tk;
}

bool is_keyword(const tk_token_t *tk, const xmlChar *keyword) {
    return tk->typ == TK_TT_TSTRING && !xml_strcmp(tk->val, keyword);
}

// 245 for a token that is no string, 246 for a string of another value.
status_t mismatch_status(const tk_token_t *tk) {
    return tk_type_is_string(tk->typ) ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Warning controls
// ---------------------------------------------------------------------------

boolean qmx_warning_enabled(status_t res) {
    if (!is_warning_number(res)) {
        return TRUE;
    }
    if (in_list(qmx_get_warnoffQ(), res)) {
        return FALSE;
    }
    if (qmx_settings_get_initialized() && qmx_get_warn_off_yang() && is_yang_source_warning(res)) {
        return FALSE;
    }
    return TRUE;
}

boolean qmx_warning_elevated(status_t res) {
    // Only warnings proper can be promoted; the informational codes above them (such as
    // "operation skipped") steer the parsers and must stay what they are.
    if (!is_warning_number(res) || !qmx_warning_enabled(res)) {
        return FALSE;
    }
    return qmx_get_warn_error() || in_list(qmx_get_warnupQ(), res);
}

status_t qmx_turn_off_warning(status_t res) {
    if (!is_warning_number(res)) {
        return ERR_INVALID_VALUE;
    }
    return add_warnoff(qmx_get_warnoffQ(), res);
}

status_t qmx_turn_up_warning(status_t res) {
    if (!is_warning_number(res)) {
        return ERR_INVALID_VALUE;
    }
    return add_warnoff(qmx_get_warnupQ(), res);
}

status_t qmx_turn_on_warning(status_t res) {
    if (!is_warning_number(res)) {
        return ERR_INVALID_VALUE;
    }
    if (qmx_warnoff_t *rec = find_in_list(qmx_get_warnoffQ(), res)) {
        dlq_remove(&rec->qhdr);
        qmx_mem_free(rec);
    }
    return NO_ERR;
}

void qmx_clean_warning_lists(void) {
    clean_list(qmx_get_warnoffQ());
    clean_list(qmx_get_warnupQ());
}

// ---------------------------------------------------------------------------
// The common report
// ---------------------------------------------------------------------------

void qmx_print_errormsg_ex(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *filename,
                           uint32_t linenum, boolean fineol) {
    bool is_error = false;
    if (!report_severity(mod, res, linenum, &is_error)) {
        return;
    }
    if (mod) {
        (is_error ? mod->errors : mod->warnings)++;
    }
    if (!level_reaches(is_error ? LOG_DEBUG_ERROR : LOG_DEBUG_WARN)) {
        if (tkc) {
            tkc->curerr = nullptr;
        }
        return;
    }
    write_report_place(tkc, mod, filename, linenum);
    log_write(is_error ? " error(%u): %s" : " warning(%u): %s", static_cast<uint32_t>(res), status_text(res));
    if (mod && mod->source && level_reaches(LOG_DEBUG_DEBUG3)) {
        log_write("\nSource: %s", to_char(mod->source));
    }
    if (fineol) {
        log_write("\n");
    }
}

void qmx_print_errormsg(tk_chain_t *tkc, qmx_module_t *mod, status_t res) {
    if (res == NO_ERR) {
        return;
    }
    qmx_print_errormsg_ex(tkc, mod, res, nullptr, 0, TRUE);
}

void qmx_print_errormsg_file(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *filename,
                             uint32_t linenum, boolean fineol) {
    if (res == NO_ERR) {
        return;
    }
    qmx_print_errormsg_ex(tkc, mod, res, filename, linenum, fineol);
}

void qmx_conf_exp_err(tk_chain_t *tkc, status_t result, const char *expstr) {
    if (result != NO_ERR) {
        qmx_print_errormsg_ex(tkc, nullptr, result, nullptr, 0, expstr ? FALSE : TRUE);
    }
    if (expstr) {
        log_write("  Expected: %s\n", expstr);
    }
}

void qmx_mod_exp_err(tk_chain_t *tkc, qmx_module_t *mod, status_t result, const char *expstr) {
    tk_token_t *tk = current_token(tkc);
    const got_token_t got = describe_got(tk);
    // The report is always made so that the module's error count is right; whether it
    // is printed is decided inside by the log level.
    const bool show = level_reaches(LOG_DEBUG_ERROR);
    if (show && expstr) {
        if (tk) {
            log_error("\nError:  Got '%s', Expected: %s", got.text, expstr);
        } else {
            log_error("\nError:  Expected: %s", expstr);
        }
    }
    if (result != NO_ERR) {
        qmx_print_errormsg_ex(tkc, mod, result, nullptr, 0, expstr ? FALSE : TRUE);
    }
    if (show) {
        log_write("\n");
    }
    if (tk) {
        resync_after(tkc, got);
    }
}

void qmx_mod_missing_err(tk_chain_t *tkc, qmx_module_t *mod, const char *stmtstr, const char *expstr) {
    const bool show = level_reaches(LOG_DEBUG_ERROR);
    if (show && stmtstr && expstr) {
        log_error("\nError: '%s' statement missing mandatory '%s' sub-statement", stmtstr, expstr);
    }
    qmx_print_errormsg_ex(tkc, mod, ERR_DATA_MISSING, nullptr, 0, expstr ? FALSE : TRUE);
    if (show) {
        log_error_append("\n");
    }
}

void qmx_set_error(qmx_error_t *tkerr, qmx_module_t *mod, uint32_t linenum, uint32_t linepos) {
    QMX_VOID_IF_MISSING(!tkerr);
    tkerr->mod = mod;
    tkerr->linenum = linenum;
    tkerr->linepos = linepos;
}

void qmx_inc_warnings(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    mod->warnings++;
}

void qmx_check_warn_idlen(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *id) {
    QMX_VOID_IF_MISSING(!id);
    const uint32_t limit = qmx_get_warn_idlen();
    if (limit == 0) {
        return;
    }
    const uint32_t len = xml_strlen(id);
    if (len <= limit) {
        return;
    }
    log_debug_t level = LOG_DEBUG_NONE;
    const char *word = nullptr;
    if (warning_wording(WARN_IDENTIFIER_LENGTH_EXCEEDED, &level, &word)) {
        log_at_level(level, "\n%s: identifier '%s' length is %u chars, limit is %u chars", word, to_char(id),
                     len, limit);
    }
    qmx_print_errormsg(tkc, mod, WARN_IDENTIFIER_LENGTH_EXCEEDED);
}

void qmx_check_warn_linelen(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *line) {
    QMX_VOID_IF_MISSING(!line);
    const uint32_t limit = qmx_get_warn_linelen();
    if (limit == 0 || (tkc && tkc->source != TK_SOURCE_YANG)) {
        return;
    }
    const xmlChar *p = line;
    if (*p == '\n') {
        p++;
    }
    uint32_t len = 0;
    for (; *p && *p != '\n'; p++) {
        len += (*p == '\t') ? 8 : 1;
    }
    if (len <= limit) {
        return;
    }
    log_debug_t level = LOG_DEBUG_NONE;
    const char *word = nullptr;
    if (warning_wording(WARN_DISPLAY_LINE_LENGTH_EXCEEDED, &level, &word)) {
        log_at_level(level, "\n%s: line is %u chars, limit is %u chars", word, len, limit);
    }
    qmx_print_errormsg(tkc, mod, WARN_DISPLAY_LINE_LENGTH_EXCEEDED);
}

// ---------------------------------------------------------------------------
// Token-chain checks
// ---------------------------------------------------------------------------

status_t qmx_consume_token(tk_chain_t *tkc, qmx_module_t *mod, tk_type_t ttyp) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    tk_token_t *tk = advance_or_eof(tkc, mod);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (tk->typ == ttyp) {
        return NO_ERR;
    }
    if (tkc->source != TK_SOURCE_YANG) {
        return ERR_WRONG_TOKEN_TYPE;
    }
    qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, tk_get_token_name(ttyp));
    // Leave the chain where the caller's next statement can start.
    if (const tk_token_t *stop = tk_cur_token(tkc)) {
        const bool name_like = stop->typ == TK_TT_TSTRING || stop->typ == TK_TT_MSTRING;
        const bool block_end = ttyp != TK_TT_RBRACE && stop->typ == TK_TT_RBRACE;
        const bool expected_end = ttyp == TK_TT_RBRACE || ttyp == TK_TT_LBRACE || ttyp == TK_TT_SEMICOL;
        if (expected_end && (name_like || block_end)) {
            tk_backup(tkc);
        }
    }
    return ERR_WRONG_TOKEN_TYPE;
}

status_t qmx_consume_keyword(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *keyword, boolean optional) {
    QMX_RET_QUIET_IF_MISSING(!tkc, ERR_MISSING_PARAMETER);
    QMX_RET_IF_MISSING(!keyword, ERR_MISSING_PARAMETER);
    tk_token_t *tk = advance_or_eof(tkc, mod);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (is_keyword(tk, keyword)) {
        return NO_ERR;
    }
    if (optional) {
        tk_backup(tkc);
        return INFO_OPERATION_SKIPPED;
    }
    const status_t res = mismatch_status(tk);
    report_mismatch(tkc, mod, res, to_char(keyword));
    return res;
}

namespace {

// The name of a header statement: a token string, copied to *namebuff.
status_t consume_stmt_name(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **namebuff) {
    tk_token_t *tk = advance_or_eof(tkc, mod);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (tk->typ != TK_TT_TSTRING) {
        report_mismatch(tkc, mod, ERR_WRONG_TOKEN_TYPE, "name string");
        return ERR_WRONG_TOKEN_TYPE;
    }
    *namebuff = xml_strdup(tk->val);
    if (!*namebuff) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

status_t consume_closing(tk_chain_t *tkc, qmx_module_t *mod, tk_type_t ctyp) {
    tk_token_t *tk = advance_or_eof(tkc, mod);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (tk->typ != ctyp) {
        report_mismatch(tkc, mod, ERR_WRONG_TOKEN_TYPE, "closing token");
        return ERR_WRONG_TOKEN_TYPE;
    }
    return NO_ERR;
}

}  // namespace

status_t qmx_consume_name_stmt(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *keyword, xmlChar **namebuff,
                               boolean optional, tk_type_t ctyp) {
    if (!tkc) {
        return ERR_MISSING_PARAMETER;
    }
    QMX_RET_IF_MISSING(!keyword || !namebuff, ERR_MISSING_PARAMETER);
    tk_token_t *tk = advance_or_eof(tkc, mod);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    // A non-fatal error is reported and the rest of the statement is still read, so that
    // every problem of the header is seen; the first error is the result.
    status_t retres = NO_ERR;
    if (!is_keyword(tk, keyword)) {
        if (optional) {
            tk_backup(tkc);
            return INFO_OPERATION_SKIPPED;
        }
        retres = mismatch_status(tk);
        report_mismatch(tkc, mod, retres, "name string");
    }
    status_t res = consume_stmt_name(tkc, mod, namebuff);
    retres = retres != NO_ERR ? retres : res;
    if (res == ERR_EOF_REACHED || res == ERR_INT_MALLOC_FAILED || ctyp == TK_TT_NONE) {
        return retres;
    }
    res = consume_closing(tkc, mod, ctyp);
    return retres != NO_ERR ? retres : res;
}

boolean yang_top_keyword(const xmlChar *keyword) {
    QMX_RET_IF_MISSING(!keyword, false);
    static constexpr std::array<std::string_view, 28> keywords{
        "anydata",     "anyxml",    "augment",   "belongs-to", "choice",    "contact",      "container",
        "description", "deviation", "extension", "feature",    "grouping",  "identity",     "import",
        "include",     "leaf",      "leaf-list", "list",       "namespace", "notification", "organization",
        "prefix",      "reference", "revision",  "rpc",        "typedef",   "uses",         "yang-version",
    };
    static_assert(std::is_sorted(keywords.begin(), keywords.end()));
    return std::binary_search(keywords.begin(), keywords.end(), std::string_view(to_char(keyword)));
}
