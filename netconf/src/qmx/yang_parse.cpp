/*
 * Reads one YANG or YIN file into a module record and settles who owns that record afterwards. The
 * file becomes a complete token chain first; parse_module then takes the header, linkage, meta and
 * revision sections and the body in that order, and resolves references once the body is read. One
 * ParseCtx runs through these steps: a fatal status ends the parse, while other errors collect in
 * its res and come out at the end. finish and the hand_over functions then register, return, keep
 * or free the record, and tell the caller through top, retmod and retmod_free in the control
 * block.
 */
#include "yang_parse.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ext.h"
#include "log.h"
#include "obj_augcopy.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_file.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmxmod_futil.h"
#include "tk_diag.h"
#include "xml_util.h"
#include "xmlns.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_ext.h"
#include "yang_feature.h"
#include "yang_grp.h"
#include "yang_ident.h"
#include "yang_import.h"
#include "yang_obj.h"
#include "yang_obj_aug.h"
#include "yang_obj_dev.h"
#include "yang_obj_devapply.h"
#include "yang_pcb.h"
#include "yang_resolve.h"
#include "yang_typ.h"
#include "yang_typ_res.h"
#include "yinyang.h"

namespace {

// One parse of one file.
struct ParseCtx {
    // The caller's block. Settings are read from it and the resulting module goes back through it.
    yang_pcb_t *pcb;
    // Why the file is read: as top, for an import or for an include. check_parse_type refuses
    // other values.
    uint32_t ptyp;
    // Freed at the end of yang_parse_module_file unless chain_kept is set.
    tk_chain_t *tkc = nullptr;
    // Null before new_record and again after free_record, so finish has to test it.
    qmx_module_t *mod = nullptr;
    status_t res = NO_ERR;          // last non-fatal status kept
    qmx_module_t *found = nullptr;  // the registered module of a repeated load
    bool nc_standin = false;        // ietf-netconf while riro-vazaduv stands in for it
    bool chain_kept = false;        // the chain moved into the control block
    bool body_skipped = false;      // a body statement was skipped whole, unread
};

// The latest error wins and success does not erase one: ERR_A, NO_ERR, ERR_B leaves ERR_B.
void keep(ParseCtx &c, status_t res) {
    if (res != NO_ERR) {
        c.res = res;
    }
}

// Completes the word in messages that use "%smodule".
const char *sub_or_empty(const qmx_module_t *mod) {
    return mod->ismod ? "" : "sub";
}

// The next statement's keyword when it is a plain token string; none otherwise.
const xmlChar *next_keyword(tk_chain_t *tkc) {
    // Only peeks. A reader that accepts the keyword must still advance over it.
    return tk_next_typ(tkc) == TK_TT_TSTRING ? tk_next_val(tkc) : nullptr;
}

// A keyword the current section does not take: reported and skipped.
status_t unexpected_stmt(ParseCtx &c, const char *expstr) {
    // The token is taken first, which makes it the current one for both the report and the skip
    // that follows.
    tk_token_t *tk = tk_advance(c.tkc);
    status_t res = (tk && tk->typ == TK_TT_TSTRING) ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    yang_report_unexpected(c.tkc, c.mod, res, expstr);
    status_t skipres = yang_skip_statement(c.tkc, c.mod);
    // If the statement could not be skipped, the position in the chain is lost, so that fatal
    // status replaces the milder one.
    return yang_fatal_status(skipres) ? skipres : res;
}

// A module-level extension usage; structure usages belong to the body when stop is set.
bool next_is_usage(tk_chain_t *tkc) {
    return tk_next_typ(tkc) == TK_TT_MSTRING;
}

bool next_is_structure_usage(tk_chain_t *tkc) {
    if (!next_is_usage(tkc)) {
        return false;
    }
    const xmlChar *val = tk_next_val(tkc);
    // Compares the value of the token alone; the prefix is not looked at.
    return xml_strcmp(val, to_xml("structure")) == 0 || xml_strcmp(val, to_xml("augment-structure")) == 0;
}

// The usage is stored on the module. allow_structure is false in the sections before the body,
// where a structure usage has no place yet.
status_t consume_usage(ParseCtx &c, bool allow_structure) {
    tk_advance(c.tkc);
    return qmx_consume_top_appinfo(c.pcb, c.tkc, c.mod, &c.mod->appinfoQ, allow_structure);
}

// ---------------------------------------------------------------- first statement

status_t consume_first_stmt(ParseCtx &c) {
    // Reads "module name {" or "submodule name {" and sets ismod, on which the later sections
    // depend. The name is copied into the record once it has passed the name check.
    tk_token_t *tk = tk_advance(c.tkc);
    if (!tk) {
        qmx_print_errormsg(c.tkc, c.mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ != TK_TT_TSTRING && tk->typ != TK_TT_MSTRING) {
        qmx_mod_exp_err(c.tkc, c.mod, ERR_WRONG_TOKEN_TYPE, "module keyword");
        return ERR_WRONG_TOKEN_TYPE;
    }
    if (yang_is_keyword(tk, "submodule")) {
        c.mod->ismod = false;
    } else if (yang_is_keyword(tk, "module")) {
        c.mod->ismod = true;
    } else {
        qmx_mod_exp_err(c.tkc, c.mod, ERR_WRONG_TOKEN_VALUE, "module keyword");
        return ERR_WRONG_TOKEN_VALUE;
    }
    status_t res = NO_ERR;
    tk = tk_advance(c.tkc);
    if (!tk || tk->typ != TK_TT_TSTRING || !qmx_valid_name(tk->val, tk->len)) {
        res = tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED;
        qmx_mod_exp_err(c.tkc, c.mod, res, "name string");
    } else {
        c.mod->name = xml_strndup(tk->val, tk->len);
        res = c.mod->name ? NO_ERR : ERR_INT_MALLOC_FAILED;
        // tk is assigned inside the test so that the next line can tell the end of the tokens
        // (null) from a wrong token.
        if (res == NO_ERR && !((tk = tk_advance(c.tkc)) && tk->typ == TK_TT_LBRACE)) {
            res = tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED;
            qmx_mod_exp_err(c.tkc, c.mod, res, "closing token");
        }
    }
    // The request is used up by the first file that gets here, so further files parsed with the
    // same block, such as imports, are not marked by it.
    if (!c.pcb->hidden && c.pcb->setsupported) {
        qmx_set_module_supported(c.mod, true);
        c.pcb->setsupported = false;
    }
    return res;
}

// Looks the name up in the skip list of the block. The status recorded there is returned: an error
// stops the parse before the record becomes top, and finish frees it.
status_t check_skip_list(ParseCtx &c) {
    if (!c.pcb->check_skipQ || !c.pcb->skipQ || !c.mod->name) {
        return NO_ERR;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(c.pcb->skipQ); node; node = dlq_nextRec(node)) {
        if (node->name && xml_strcmp(node->name, c.mod->name) == 0) {
            return node->res;
        }
    }
    return NO_ERR;
}

// The loader may try another file with the same block after one failed: the failed record
// kept as top gives way to the new one.
void drop_failed_top(yang_pcb_t *pcb) {
    qmx_module_t *old = pcb->top;
    // A top that was found registered or was added belongs to someone else and stays. What is
    // freed here is a record that failed and is held by this block alone.
    if (old && !pcb->topfound && !pcb->topadded && !old->added && (old->flags & YANG_MODFL_FAILED)) {
        pcb->top = nullptr;
        qmx_free_module(old);
    }
}

// Compares what was found with what was asked for: top takes either kind within the limits below,
// import needs a module, include a submodule.
status_t check_parse_type(ParseCtx &c) {
    qmx_module_t *mod = c.mod;
    switch (c.ptyp) {
        case YANG_PT_TOP:
            if (!mod->ismod && c.pcb->deviationmode) {
                log_error("\nError: deviation or annotation cannot be a submodule");
                qmx_print_errormsg(c.tkc, mod, ERR_EXPECTING_MODULE);
                return ERR_EXPECTING_MODULE;
            }
            // Not an error: the status makes finish free the record quietly.
            if (!mod->ismod && c.pcb->module_only) {
                return INFO_OPERATION_SKIPPED;
            }
            // Has to come before top is overwritten, or the failed record would be lost without
            // being freed.
            drop_failed_top(c.pcb);
            // From here on the block refers to the record. finish compares the two to see whether
            // the parse got this far.
            c.pcb->top = mod;
            c.pcb->expand_copies = 0;
            log_debug2("\nyang_parse: Start %smodule '%s' OK", sub_or_empty(mod), to_char(mod->name));
            break;
        case YANG_PT_IMPORT:
            if (!mod->ismod) {
                log_error("\nError: importing submodule '%s', should be module", to_char(mod->name));
                qmx_print_errormsg(c.tkc, mod, ERR_EXPECTING_MODULE);
                return ERR_EXPECTING_MODULE;
            }
            break;
        case YANG_PT_INCLUDE:
            if (mod->ismod) {
                log_error("\nError: including module '%s', should be submodule", to_char(mod->name));
                qmx_print_errormsg(c.tkc, mod, ERR_EXPECTING_SUBMODULE);
                return ERR_EXPECTING_SUBMODULE;
            }
            break;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    if (mod->ismod) {
        qmx_set_ocpattern_mode(mod, qmx_modname_is_ocpattern(mod->name));
    }
    // Modules loaded through a hidden block inherit the mark.
    if (c.pcb->hidden) {
        qmx_set_mod_hidden(mod);
    }
    return NO_ERR;
}

// The file's base name (before '@', else before the last '.') must be the module name.
void check_file_name(ParseCtx &c) {
    // A mismatch gives a warning and the parse goes on.
    if (!c.mod->sourcefn || !c.mod->name) {
        return;
    }
    std::string_view fn(to_char(c.mod->sourcefn));
    size_t end = fn.find('@');
    if (end == std::string_view::npos) {
        end = fn.size() > 2 ? fn.rfind('.') : std::string_view::npos;
    }
    if (end != std::string_view::npos && fn.substr(0, end) == to_char(c.mod->name)) {
        return;
    }
    yang_report_warning(c.tkc, c.mod, nullptr, WARN_FILE_NAME_DOES_NOT_MATCH_SUB_MODULE_NAME,
                        "base file name in '%s' should match the %smodule name '%s'",
                        to_char(c.mod->sourcefn), sub_or_empty(c.mod), to_char(c.mod->name));
}

// ---------------------------------------------------------------- header

// 415 for a YANG 1.1 text whose double-quoted strings hold an escape YANG 1.1 forbids.
status_t check_escapes(ParseCtx &c) {
    // The flag comes from the token chain, which is complete before the language version is known.
    // The decision therefore waits until yang-version has been read or found absent.
    if (c.mod->langver == 1 || !(c.tkc->flags & TK_FL_BADESCAPE)) {
        return NO_ERR;
    }
    log_error("\nError: escape sequence \\%c not allowed. Change to \\\\%c", c.tkc->bad_escape_ch,
              c.tkc->bad_escape_ch);
    qmx_error_t pos{};
    if (c.tkc->bad_escape_tk) {
        qmx_set_error(&pos, c.mod, c.tkc->bad_escape_tk->linenum, c.tkc->bad_escape_tk->linepos);
        c.tkc->curerr = &pos;
    }
    qmx_print_errormsg(c.tkc, c.mod, ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING);
    return ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING;
}

// A submodule read for an include may not be newer YANG than the module including it.
status_t check_version_rule(ParseCtx &c) {
    qmx_module_t *parent = c.mod->parent;
    // The top file and a file without a parent have nothing to compare with.
    if (c.mod == c.pcb->top || !parent) {
        return NO_ERR;
    }
    // langver 1 stands for YANG 1.0 and 2 for 1.1. A 1.1 module may include a 1.0 submodule; a 1.0
    // module may not include a 1.1 one.
    if (parent->langver == 1 && c.mod->langver == 2) {
        log_error("\nError: YANG 1.0 %smodule '%s' MUST NOT %s a YANG 1.1 %smodule (%s)",
                  sub_or_empty(parent), to_char(parent->name), "include", "sub", to_char(c.mod->name));
        qmx_print_errormsg(c.tkc, c.mod, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    // A parent with langver 0 had an unknown version, so no submodule fits it.
    return parent->langver == 0 ? ERR_INVALID_VALUE : NO_ERR;
}

status_t consume_yang_version(ParseCtx &c, boolean *dup, status_t hdrres) {
    xmlChar *str = nullptr;
    status_t res = yang_consume_strclause(c.tkc, c.mod, &str, dup, &c.mod->appinfoQ);
    if (str) {
        if (xml_strcmp(str, to_xml("1")) == 0) {
            c.mod->langver = 1;
        } else if (xml_strcmp(str, to_xml("1.1")) == 0) {
            c.mod->langver = 2;
        } else {
            // 0 marks a version that is not known; check_version_rule refuses includes below such
            // a module.
            c.mod->langver = 0;
            res = ERR_WRONG_VERSION;
            qmx_print_errormsg(c.tkc, c.mod, res);
        }
        qmx_mem_free(str);
    }
    // An error from an earlier header statement ends the header here as well, even if the version
    // itself was read without trouble.
    if (res != NO_ERR || hdrres != NO_ERR) {
        log_error("\nError: cannot continue with unknown YANG language version");
        return res != NO_ERR ? res : hdrres;
    }
    // The include rule goes first, so a submodule of a wrong version is reported as that and not
    // for its escapes.
    res = check_version_rule(c);
    return res != NO_ERR ? res : check_escapes(c);
}

// Shared by the header of a module and the belongs-to block of a submodule. An invalid value is
// reported but stays stored in *prefix.
status_t consume_prefix_value(ParseCtx &c, xmlChar **prefix, boolean *dup, dlq_hdr_t *appinfoQ) {
    status_t res = yang_consume_strclause(c.tkc, c.mod, prefix, dup, appinfoQ);
    if (res == NO_ERR && *prefix) {
        if (!qmx_valid_name(*prefix, xml_strlen(*prefix))) {
            log_error("\nError: invalid prefix value '%s'", to_char(*prefix));
            qmx_print_errormsg(c.tkc, c.mod, ERR_INVALID_NAME);
            return ERR_INVALID_NAME;
        }
        qmx_check_warn_idlen(c.tkc, c.mod, *prefix);
    }
    return res;
}

// A flag is raised by the first statement of its kind, so that a second one can be recognised.
// version is also read at the end of the header, to learn whether a yang-version was present.
struct HeaderDups {
    boolean version = false;
    boolean ns = false;
    boolean prefix = false;
    boolean belongs = false;
};

// belongs-to name { prefix p; }
status_t consume_belongs_to(ParseCtx &c, HeaderDups &dups) {
    // A second belongs-to is reported but still read, so the tokens stay in step; its name then
    // takes the place of the first.
    if (dups.belongs) {
        qmx_print_errormsg(c.tkc, c.mod, ERR_ENTRY_EXISTS);
    }
    dups.belongs = true;
    xmlChar *name = nullptr;
    status_t res = yang_consume_id_string(c.tkc, c.mod, &name);
    if (res != NO_ERR) {
        return res;
    }
    // Frees the name of an earlier belongs-to before the pointer is replaced.
    qmx_mem_free(c.mod->belongs);
    c.mod->belongs = name;
    tk_token_t *tk = tk_advance(c.tkc);
    if (!tk || tk->typ != TK_TT_LBRACE) {
        // A semicolon here is valid syntax with the required prefix left out, so it is reported as
        // missing data and not as a wrong token.
        res = !tk ? ERR_EOF_REACHED : tk->typ == TK_TT_SEMICOL ? ERR_DATA_MISSING : ERR_WRONG_TOKEN_TYPE;
        if (res == ERR_DATA_MISSING) {
            qmx_mod_missing_err(c.tkc, c.mod, "belongs-to", "prefix");
        } else {
            qmx_mod_exp_err(c.tkc, c.mod, res, "semi-colon or left brace");
        }
        return res;
    }
    // The lambda is called for each substatement and takes prefix and extension usages. Anything
    // else is reported and skipped, and the block goes on.
    status_t retres = yang_consume_substmts(c.tkc, c.mod, nullptr, [&](const tk_token_t *sub) {
        if (yang_is_keyword(sub, "prefix")) {
            return consume_prefix_value(c, &c.mod->prefix, &dups.prefix, &c.mod->appinfoQ);
        }
        if (sub->typ == TK_TT_MSTRING) {
            return qmx_consume_appinfo(c.tkc, c.mod, &c.mod->appinfoQ);
        }
        status_t bad = sub->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
        yang_report_unexpected(c.tkc, c.mod, bad, "module name");
        status_t skipres = yang_skip_statement(c.tkc, c.mod);
        return yang_fatal_status(skipres) ? skipres : bad;
    });
    if (yang_fatal_status(retres)) {
        return retres;
    }
    // Tested on the record and not on the status, so an earlier non-fatal error in the block does
    // not hide a missing prefix.
    if (!c.mod->prefix) {
        qmx_mod_missing_err(c.tkc, c.mod, "belongs-to", "prefix");
        return ERR_DATA_MISSING;
    }
    return retres;
}

// URI syntax (RFC 3986): a scheme (a letter, then letters, digits, '+', '-' or '.') and ':',
// then only characters a URI may hold, '%' starting two hex digits.
bool is_uri(const xmlChar *text) {
    const std::string_view uri = text ? to_char(text) : "";
    const size_t colon = uri.find(':');
    // A text without a colon, or with one at the front, has no scheme: "abc" and ":abc" both fail.
    if (colon == std::string_view::npos || colon == 0 || !isalpha(static_cast<unsigned char>(uri[0]))) {
        return false;
    }
    // Starts at 1 because the first character was already tested as a letter. "a1+b:x" passes,
    // "a_b:x" fails at the underscore.
    for (size_t i = 1; i < colon; i++) {
        const unsigned char ch = uri[i];
        if (!isalnum(ch) && ch != '+' && ch != '-' && ch != '.') {
            return false;
        }
    }
    constexpr std::string_view other = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = colon + 1; i < uri.size(); i++) {
        const unsigned char ch = uri[i];
        if (ch == '%') {
            // Both digits must lie inside the text. For "u:%2F" the '%' is at 2 and the size is 5,
            // which fits; for "u:%2" the size is 4, so it fails.
            if (i + 2 >= uri.size() || !isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
                !isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
                return false;
            }
            // Moves onto the second digit; the loop's own increment then goes past it.
            i += 2;
        } else if (ch >= 0x80 ||
                   (!isalnum(ch) && other.find(static_cast<char>(ch)) == std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

// One header statement; stop is set at the first statement of the next section.
status_t consume_header_stmt(ParseCtx &c, HeaderDups &dups, status_t hdrres, bool *stop) {
    // The keyword is peeked at, so a statement of the next section stays unread for the reader
    // that owns it. The header statements are taken in whatever order they come.
    const xmlChar *kw = next_keyword(c.tkc);
    const bool ismod = c.mod->ismod;
    if (kw && xml_strcmp(kw, to_xml("yang-version")) == 0) {
        tk_advance(c.tkc);
        status_t res = consume_yang_version(c, &dups.version, hdrres);
        *stop = res != NO_ERR && res != ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING;
        return res;
    }
    // namespace and prefix belong to a main module. In a submodule the prefix comes inside
    // belongs-to instead.
    if (ismod && kw && xml_strcmp(kw, to_xml("namespace")) == 0) {
        tk_advance(c.tkc);
        // Remembered before the call below, which gets the same flag. The URI test applies to the
        // first namespace, so a repeated one is not tested again.
        const bool first = !dups.ns;
        status_t res = yang_consume_strclause(c.tkc, c.mod, &c.mod->ns, &dups.ns, &c.mod->appinfoQ);
        if (res == NO_ERR && first && !is_uri(c.mod->ns)) {
            log_error("\nError: namespace '%s' is not a URI", to_char(c.mod->ns));
            res = ERR_INVALID_VALUE;
            qmx_print_errormsg(c.tkc, c.mod, res);
        }
        return res;
    }
    if (ismod && kw && xml_strcmp(kw, to_xml("prefix")) == 0) {
        tk_advance(c.tkc);
        return consume_prefix_value(c, &c.mod->prefix, &dups.prefix, &c.mod->appinfoQ);
    }
    if (!ismod && kw && xml_strcmp(kw, to_xml("belongs-to")) == 0) {
        tk_advance(c.tkc);
        return consume_belongs_to(c, dups);
    }
    if (next_is_usage(c.tkc)) {
        return consume_usage(c, false);
    }
    // A closing brace or a keyword of a later section ends the header without being consumed.
    if (tk_next_typ(c.tkc) == TK_TT_RBRACE || (kw && yang_top_keyword(kw))) {
        *stop = true;
        return NO_ERR;
    }
    // The end of the tokens ends the header without a report here; consume_body reports the
    // missing brace if the parse gets that far.
    if (tk_next_typ(c.tkc) == TK_TT_NONE) {
        *stop = true;
        return NO_ERR;
    }
    return unexpected_stmt(c, ismod ? "module header statement" : "submodule header statement");
}

// Reads header statements until one says stop, then looks for what is missing. Of several
// non-fatal errors the last one is returned.
status_t consume_header(ParseCtx &c) {
    HeaderDups dups;
    status_t hdrres = NO_ERR;
    for (bool stop = false; !stop;) {
        status_t res = consume_header_stmt(c, dups, hdrres, &stop);
        if (yang_fatal_status(res) || (stop && res != NO_ERR)) {
            return res;  // a fatal status, or a language version the parser cannot go on with
        }
        hdrres = res != NO_ERR ? res : hdrres;
    }
    if (c.mod->ismod) {
        // Both fields are tested before returning, so a header that lacks both gets two reports.
        for (auto [field, name] : {std::pair{c.mod->ns, "namespace"}, std::pair{c.mod->prefix, "prefix"}}) {
            if (!field) {
                qmx_mod_missing_err(c.tkc, c.mod, "mod-hdr", name);
                hdrres = ERR_DATA_MISSING;
            }
        }
    } else if (!c.mod->belongs) {
        qmx_mod_missing_err(c.tkc, c.mod, "submod-hdr", "belongs-to");
        hdrres = ERR_DATA_MISSING;
    } else if (hdrres == NO_ERR && !dups.version) {
        hdrres = check_version_rule(c);
    }
    // With a yang-version present, consume_yang_version did these checks. Without one they are
    // still due, on the langver the record already has.
    if (hdrres == NO_ERR && !dups.version) {
        hdrres = check_escapes(c);
    }
    return hdrres;
}

// A module cannot go on without its prefix and namespace, whatever the header reported.
status_t after_header(ParseCtx &c, status_t hdrres) {
    // Takes the result of consume_header and decides whether the parse may go on. Errors that
    // leave prefix and namespace usable are kept and give NO_ERR.
    if (!c.mod->prefix) {
        log_error("\nError: cannot continue without module prefix set");
        return hdrres != NO_ERR ? hdrres : ERR_INVALID_VALUE;
    }
    if (c.mod->ismod && !c.mod->ns) {
        log_error("\nError: cannot continue without module namespace set");
        return hdrres != NO_ERR ? hdrres : ERR_INVALID_VALUE;
    }
    if (c.mod->ismod && !is_uri(c.mod->ns)) {
        return hdrres != NO_ERR ? hdrres : ERR_INVALID_VALUE;  // reported where it was read
    }
    if (yang_fatal_status(hdrres)) {
        return hdrres;
    }
    keep(c, hdrres);
    if (!c.mod->ismod) {
        qmx_module_t *parent = c.mod->parent;
        if (parent && parent->ismod) {
            // The submodule gets the parent's own pointer and not a copy, so the parent's
            // namespace string must outlive its use here.
            c.mod->ns = parent->ns;
            c.mod->nsid = parent->nsid;
        }
        return NO_ERR;
    }
    // In these modes the module is not going to be registered in the usual way, so its namespace
    // is not entered either.
    if (c.pcb->diffmode || c.pcb->deviationmode || c.pcb->searchmode) {
        return NO_ERR;
    }
    status_t res = qmx_add_namespace_to_registry(c.mod, c.pcb->automode);
    if (yang_fatal_status(res)) {
        return res;
    }
    keep(c, res);
    return NO_ERR;
}

}  // namespace

// ---------------------------------------------------------------- revision dates

namespace {

// The join buffer of an unquoted date; longer joins are refused before they are copied.
constexpr size_t DATE_JOIN_BUFFLEN = 128;

// Joins the three number tokens of an unquoted date. No separator is added, since the minus signs
// are part of the second and third token: lengths 4, 3 and 3 give 10 characters.
status_t join_number_tokens(tk_chain_t *tkc, qmx_module_t *mod, const tk_token_t *first,
                            xmlChar **revstring) {
    char buff[DATE_JOIN_BUFFLEN];
    size_t len = 0;
    const tk_token_t *tk = first;
    for (int part = 0; part < 3; part++) {
        if (part > 0) {
            tk = tk_advance(tkc);
            if (!tk || tk->typ != TK_TT_DNUM) {
                status_t res = tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED;
                qmx_mod_exp_err(tkc, mod, res, "date-arg-str");
                return res;
            }
        }
        // Tested before the copy, so at most 127 bytes are gathered in the buffer. The text in it
        // is not terminated; the copy below goes by length.
        if (len + tk->len >= DATE_JOIN_BUFFLEN) {
            log_error("\nError: Invalid date string length (%zu)", len + tk->len);
            qmx_print_errormsg(tkc, mod, ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        }
        memcpy(buff + len, tk->val, tk->len);
        len += tk->len;
    }
    *revstring = xml_strndup(to_xml(buff), static_cast<uint32_t>(len));
    return *revstring ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

}  // namespace

// Reads the date as written and leaves its format to the caller: consume_revision validates it
// afterwards. On success *revstring is a new string that the caller owns; on failure it is null.
status_t consume_revision_date(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **revstring) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !revstring, ERR_MISSING_PARAMETER);
    *revstring = nullptr;
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        qmx_mod_exp_err(tkc, mod, ERR_EOF_REACHED, "date-arg-str");
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_DNUM) {
        return join_number_tokens(tkc, mod, tk, revstring);
    }
    // A prefixed name is refused even where the type test would count it as a string.
    if (!tk_type_is_string(tk->typ) || tk->typ == TK_TT_MSTRING) {
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, "date-arg-str");
        return ERR_WRONG_TOKEN_TYPE;
    }
    *revstring = xml_strndup(tk->val, tk->len);
    return *revstring ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

namespace {

// ---------------------------------------------------------------- linkage and meta

// One section of the module: stmt reads the statements the section owns and answers false
// for any other. Extension usages are read in place; the section ends at '}', at the end of
// the tokens, at a structure usage or at a top-level keyword. A fatal status ends it at once,
// any other status ends it when stop says so.
template <typename Stmt, typename Stop>
status_t consume_section(ParseCtx &c, const char *expstr, Stmt stmt, Stop stop) {
    for (;;) {
        const xmlChar *kw = next_keyword(c.tkc);
        status_t res = NO_ERR;
        // stmt must advance over the keyword when it answers true; otherwise the loop would see
        // the same token again without end. When it answers false it must leave the chain alone.
        if (!stmt(kw, &res)) {
            // Plain usages may stand between the statements of a section and do not end it. A
            // structure usage fails this test and ends the section below, so the body reads it.
            if (next_is_usage(c.tkc) && !next_is_structure_usage(c.tkc)) {
                res = consume_usage(c, false);
            } else if (tk_next_typ(c.tkc) == TK_TT_RBRACE || tk_next_typ(c.tkc) == TK_TT_NONE ||
                       next_is_usage(c.tkc) || (kw && yang_top_keyword(kw))) {
                return NO_ERR;
            } else {
                res = unexpected_stmt(c, expstr);
            }
        }
        // stop is asked after every statement, successful ones included, so it has to accept
        // NO_ERR.
        if (yang_fatal_status(res) || stop(res)) {
            return res;
        }
    }
}

// Errors are kept and the section goes on.
bool keep_going(ParseCtx &c, status_t res) {
    keep(c, res);
    return false;
}

// Reads imports and includes in the order they are written. They get the same control block as
// this file.
status_t consume_linkage(ParseCtx &c) {
    auto stmt = [&c](const xmlChar *kw, status_t *res) {
        if (kw && xml_strcmp(kw, to_xml("import")) == 0) {
            tk_advance(c.tkc);
            *res = consume_import(c.tkc, c.mod, c.pcb);
        } else if (kw && xml_strcmp(kw, to_xml("include")) == 0) {
            tk_advance(c.tkc);
            *res = consume_include(c.tkc, c.mod, c.pcb);
        } else {
            return false;
        }
        return true;
    };
    // A broken import or include leaves the rest of the module meaningless unless the
    // caller keeps going on errors.
    auto stop = [&c](status_t res) {
        if (res == NO_ERR) {
            return false;
        }
        keep(c, res);
        // With keepmode on, the section goes on after a failed import or include, and the error
        // remains in the context.
        if (c.pcb->keepmode) {
            return false;
        }
        log_debug("\nStop parsing '%s' due to linkage errors", to_char(c.mod->name));
        return true;
    };
    return consume_section(c, "import or include keyword", stmt, stop);
}

struct MetaDups {
    boolean org = false;
    boolean contact = false;
    boolean descr = false;
    boolean ref = false;
};

// The four statements may come in whatever order; the flags in dups serve to detect a repeated
// one.
status_t consume_meta(ParseCtx &c) {
    MetaDups dups;
    auto stmt = [&c, &dups](const xmlChar *kw, status_t *res) {
        // Null stands for a next token that is no plain keyword, and matches no name.
        auto is = [kw](const char *name) { return kw && xml_strcmp(kw, to_xml(name)) == 0; };
        if (is("organization")) {
            tk_advance(c.tkc);
            *res = yang_consume_strclause(c.tkc, c.mod, &c.mod->organization, &dups.org, &c.mod->appinfoQ);
        } else if (is("contact")) {
            tk_advance(c.tkc);
            *res = yang_consume_descr(c.tkc, c.mod, &c.mod->contact_info, &dups.contact, &c.mod->appinfoQ);
        } else if (is("description")) {
            tk_advance(c.tkc);
            *res = yang_consume_descr(c.tkc, c.mod, &c.mod->descr, &dups.descr, &c.mod->appinfoQ);
        } else if (is("reference")) {
            tk_advance(c.tkc);
            *res = yang_consume_descr(c.tkc, c.mod, &c.mod->ref, &dups.ref, &c.mod->appinfoQ);
        } else {
            return false;
        }
        return true;
    };
    return consume_section(c, "meta-statement", stmt, [&c](status_t res) { return keep_going(c, res); });
}

// ---------------------------------------------------------------- revisions

status_t consume_revision_block(ParseCtx &c, qmx_revhist_t *rev) {
    boolean block = false;
    status_t endres = yang_consume_block_start(c.tkc, c.mod, &block);
    // A revision that ends in a semicolon has no block, which is fine: both substatements are
    // optional.
    if (endres != NO_ERR || !block) {
        return endres;
    }
    boolean descrdup = false;
    boolean refdup = false;
    return yang_consume_substmts(c.tkc, c.mod, nullptr, [&](const tk_token_t *tk) {
        if (yang_is_keyword(tk, "description")) {
            return yang_consume_descr(c.tkc, c.mod, &rev->descr, &descrdup, &c.mod->appinfoQ);
        }
        if (yang_is_keyword(tk, "reference")) {
            return yang_consume_descr(c.tkc, c.mod, &rev->ref, &refdup, &c.mod->appinfoQ);
        }
        if (tk->typ == TK_TT_MSTRING) {
            return qmx_consume_appinfo(c.tkc, c.mod, &c.mod->appinfoQ);
        }
        // An unknown substatement is reported and skipped whole, so the rest of the block can
        // still be read.
        log_error("\nError: invalid reference-stmt");
        qmx_print_errormsg(c.tkc, c.mod, ERR_WRONG_TOKEN_VALUE);
        status_t skipres = yang_skip_statement(c.tkc, c.mod);
        return yang_fatal_status(skipres) ? skipres : ERR_WRONG_TOKEN_VALUE;
    });
}

void note_same_date(ParseCtx &c, const qmx_revhist_t *rev) {
    if (!qmx_warning_enabled(WARN_REVISION_DATE_HAS_ALREADY_BEEN_USED)) {
        return;
    }
    // Runs before the new entry joins the queue, so the entry cannot match itself. The search ends
    // at the first equal date and writes a debug note, not a warning.
    for (auto *old = dlq_firstRec<qmx_revhist_t>(&c.mod->revhistQ); old; old = dlq_nextRec(old)) {
        if (old->version && xml_strcmp(old->version, rev->version) == 0) {
            log_debug("\nNote: Module '%s': revision on line %u has same date as entry on line %u",
                      to_char(c.mod->name), rev->tkerr.linenum, old->tkerr.linenum);
            return;
        }
    }
}

// Reads the date and the optional block of one revision. The entry records its own status in
// rev->res, by which choose_revision later tells usable dates from bad ones.
status_t consume_revision(ParseCtx &c) {
    qmx_revhist_t *rev = qmx_new_revhist();
    if (!rev) {
        qmx_print_errormsg(c.tkc, c.mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // The current token is still the revision keyword, which consume_revisions has just taken, so
    // the entry is placed at the start of its statement.
    tk_token_t *kw = tk_cur_token(c.tkc);
    qmx_set_error(&rev->tkerr, c.mod, kw->linenum, kw->linepos);
    status_t res = consume_revision_date(c.tkc, c.mod, &rev->version);
    if (res == NO_ERR) {
        rev->res = yang_validate_date_string(c.tkc, c.mod, &rev->tkerr, rev->version);
        res = rev->res;
        if (res == NO_ERR) {
            note_same_date(c, rev);
        }
    } else {
        rev->res = res;
    }
    // A date that was read but is invalid still has its block consumed, or the block's tokens
    // would be taken for the next statement. With no date at all the position is uncertain and the
    // block is left.
    if (!yang_fatal_status(res) && (res == NO_ERR || rev->version)) {
        status_t blockres = consume_revision_block(c, rev);
        res = blockres != NO_ERR ? blockres : res;
    }
    // Queued even after an error, which gives the module ownership of the entry and leaves no path
    // that leaks it.
    dlq_enque(&rev->qhdr, &c.mod->revhistQ);
    return res;
}

status_t consume_revisions(ParseCtx &c) {
    auto stmt = [&c](const xmlChar *kw, status_t *res) {
        if (!kw || xml_strcmp(kw, to_xml("revision")) != 0) {
            return false;
        }
        tk_advance(c.tkc);
        *res = consume_revision(c);
        return true;
    };
    return consume_section(c, "description keyword", stmt, [&c](status_t res) { return keep_going(c, res); });
}

// The newest date becomes the module's revision; dates met out of order warn once each.
status_t choose_revision(ParseCtx &c) {
    const xmlChar *newest = nullptr;
    for (auto *rev = dlq_firstRec<qmx_revhist_t>(&c.mod->revhistQ); rev; rev = dlq_nextRec(rev)) {
        if (rev->res != NO_ERR || !rev->version) {
            continue;
        }
        // Valid dates have a fixed width with the year first, so comparing text compares time.
        // Each is compared with the newest so far: in the order 1, 3, 2 only the 3 warns.
        if (newest && xml_strcmp(rev->version, newest) > 0) {
            yang_report_warning(c.tkc, c.mod, &rev->tkerr, WARN_BAD_REVISION_STMT_ORDER,
                                "revision dates not in descending order");
        }
        if (!newest || xml_strcmp(rev->version, newest) > 0) {
            newest = rev->version;
        }
    }
    if (newest) {
        // A separate copy, because the newest date still belongs to its entry in the revision
        // queue.
        c.mod->version = xml_strdup(newest);
        if (!c.mod->version) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    // A search wants to learn which revision the file holds, so neither the requested one nor a
    // missing one matters.
    if (c.pcb->searchmode) {
        return NO_ERR;
    }
    const xmlChar *asked = c.pcb->revision;
    // A null or empty request accepts whatever revision the file has. A file without a valid date
    // cannot meet a specific request, and the status ends the parse before the body.
    if (asked && *asked && (!newest || xml_strcmp(asked, newest) != 0)) {
        log_debug("\nqmxmod: found version '%s' instead of requested version '%s'",
                  newest ? to_char(newest) : "", to_char(asked));
        return ERR_WRONG_VERSION;
    }
    if (!newest) {
        yang_report_warning(c.tkc, c.mod, nullptr, WARN_NO_VALID_REVISION_STATEMENTS_FOUND,
                            "no revision statements for %smodule '%s'", sub_or_empty(c.mod),
                            to_char(c.mod->name));
    }
    return NO_ERR;
}

}  // namespace

namespace {

// While a module is registered under the second name, a load of the first borrows its namespace
// id, is parsed, and is then freed and not registered.
constexpr const char *NC_MODULE = "ietf-netconf";
constexpr const char *NC_STANDIN = "riro-vazaduv";

// ---------------------------------------------------------------- before the body

// Whether the body is read at all, and what a repeated load of a registered module means.
status_t before_body(ParseCtx &c, bool *stop) {
    *stop = true;
    // Stops with success: a search needs no more than the header and revisions, and without a name
    // or prefix the body could not be resolved.
    if (c.pcb->searchmode || !c.mod->name || !*c.mod->name || !c.mod->prefix) {
        return NO_ERR;
    }
    if (c.mod->ismod && xml_strcmp(c.mod->name, to_xml(NC_MODULE)) == 0) {
        if (const qmx_module_t *standin = qmx_find_module(to_xml(NC_STANDIN), nullptr)) {
            c.nc_standin = true;
            c.mod->nsid = standin->nsid;
        }
    }
    if (c.mod->ismod && !c.pcb->diffmode) {
        // A repeated load means the same name, the same revision and the same source path. The
        // same module read from another path is not treated as one here.
        qmx_module_t *reg = qmx_find_module(c.mod->name, c.mod->version);
        if (reg && reg != c.mod && reg->source && c.mod->source &&
            xml_strcmp(reg->source, c.mod->source) == 0) {
            c.found = reg;
            // An import needs no more than the registered module, so the body stays unread and
            // hand_over passes that module on.
            if (c.ptyp == YANG_PT_IMPORT) {
                return NO_ERR;
            }
            // With keepmode the caller is told through usefound, and the status is that of the
            // first load. Without it the body is read as usual; found stays set and hand_over
            // replaces the new record at the end.
            if (c.pcb->keepmode) {
                c.pcb->usefound = true;
                return reg->status;
            }
        }
    }
    *stop = false;
    return NO_ERR;
}

// ---------------------------------------------------------------- body

status_t consume_identity_stmt(yang_pcb_t *, tk_chain_t *tkc, qmx_module_t *mod) {
    // This function and the wrappers after it give readers with different arguments the one
    // signature that the body table stores.
    return consume_identity(tkc, mod);
}

status_t consume_typedef_stmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    return yang_typ_consume_typedef(pcb, tkc, mod, &mod->typeQ);
}

status_t consume_feature_stmt(yang_pcb_t *, tk_chain_t *tkc, qmx_module_t *mod) {
    return yang_feature_consume_feature_stmt(tkc, mod);
}

// Statements whose readers are not part of the library yet are skipped whole.
status_t skip_stmt(yang_pcb_t *, tk_chain_t *tkc, qmx_module_t *mod) {
    return yang_skip_statement(tkc, mod);
}

status_t consume_datadef_stmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    // The null parent marks a top-level definition; the new object goes to the end of the module's
    // own queue.
    return yang_obj_consume_datadef(pcb, tkc, mod, &mod->datadefQ, nullptr);
}

status_t consume_grouping_stmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    return yang_grp_consume_grouping(pcb, tkc, mod, &mod->groupingQ, nullptr);
}

struct BodyEntry {
    std::string_view keyword;
    yang_body_consumer_t consume;
};

// One line per body statement; the data-definition keywords and every other keyword go to
// the data-definition reader, which refuses the keywords it does not know.
constexpr BodyEntry body_table[] = {
    {"extension", yang_ext_consume_extension},
    {"feature", consume_feature_stmt},
    {"identity", consume_identity_stmt},
    {"typedef", consume_typedef_stmt},
    {"grouping", consume_grouping_stmt},
    {"rpc", yang_obj_consume_rpc},
    {"notification", yang_obj_consume_notification},
    {"augment", yang_obj_consume_augment},
    {"deviation", yang_obj_consume_deviation},
};
constexpr yang_body_consumer_t datadef_consumer = consume_datadef_stmt;

yang_body_consumer_t body_consumer(const xmlChar *kw) {
    // The whole keyword has to match. A linear search is enough for a table this short.
    std::string_view key(to_char(kw));
    for (const auto &e : body_table) {
        if (e.keyword == key) {
            return e.consume;
        }
    }
    // Also reached by words that are no YANG keywords at all; the reader reports those.
    return datadef_consumer;
}

// Reads one statement of the body. The caller has checked that a token is there, so the result of
// tk_advance is used without a test.
status_t consume_body_stmt(ParseCtx &c) {
    tk_token_t *tk = tk_advance(c.tkc);
    if (tk->typ == TK_TT_MSTRING) {
        // In the body structure usages are allowed too, hence true, unlike in the sections before
        // it.
        return qmx_consume_top_appinfo(c.pcb, c.tkc, c.mod, &c.mod->appinfoQ, true);
    }
    if (tk->typ == TK_TT_TSTRING) {
        yang_body_consumer_t consume = body_consumer(tk->val);
        if (consume == skip_stmt) {
            c.body_skipped = true;
        }
        return consume(c.pcb, c.tkc, c.mod);
    }
    yang_report_unexpected(c.tkc, c.mod, ERR_WRONG_TOKEN_TYPE, "body statement");
    status_t skipres = yang_skip_statement(c.tkc, c.mod);
    return yang_fatal_status(skipres) ? skipres : ERR_WRONG_TOKEN_TYPE;
}

// Reads statements up to the closing brace of the module, then makes sure nothing follows it.
// Non-fatal errors are kept and reading goes on with the next statement.
status_t consume_body(ParseCtx &c) {
    const uint32_t startline = c.tkc->cur && !tk_cur_is_start(c.tkc) ? c.tkc->cur->linenum : 1;
    // Top-level names are checked against a table, so a module of n siblings reads in linear time.
    const yang_obj_names_scope_t top_names(&c.mod->datadefQ);
    yang_obj_note_module_top(c.mod);
    for (;;) {
        tk_type_t next = tk_next_typ(c.tkc);
        // The tokens ran out before the closing brace. The status is a special one that
        // parse_module treats as final.
        if (next == TK_TT_NONE) {
            tk_advance(c.tkc);
            qmx_mod_exp_err(c.tkc, c.mod, ERR_EOF_REACHED, "body statement");
            return ERR_YANG_FILE_MISSING_RIGHT_BRACE;
        }
        if (next == TK_TT_RBRACE) {
            tk_advance(c.tkc);
            break;
        }
        status_t res = consume_body_stmt(c);
        if (yang_fatal_status(res)) {
            // An end of input inside a statement is the same mistake seen one level deeper, so it
            // gets the same status.
            return res == ERR_EOF_REACHED ? ERR_YANG_FILE_MISSING_RIGHT_BRACE : res;
        }
        keep(c, res);
    }
    // A failed replacement type of a deviation leaves its tokens unread: nothing to report.
    if (tk_next_typ(c.tkc) != TK_TT_NONE && !(c.mod->flags & QMX_FL_DEV_TYPE_FAILED)) {
        tk_advance(c.tkc);
        log_error("\nError: Extra input after end of module starting on line %u", startline);
        qmx_print_errormsg(c.tkc, c.mod, ERR_EXTRA_NODE);
        return ERR_EXTRA_NODE;
    }
    return NO_ERR;
}

// ---------------------------------------------------------------- resolve phase

struct Resolver {
    // Collects the results of the resolve steps, so that they can be chained with && and end at
    // the first fatal one.
    ParseCtx &c;
    status_t last = NO_ERR;
    // False once a fatal status was met: the phase ends there.
    bool step(status_t res) {
        if (res != NO_ERR) {
            last = res;
        }
        return !yang_fatal_status(res);
    }
};

// Resolves the extension usages of the module and of its imports, includes, extensions and
// features. False means a fatal status, which is then in r.last.
bool resolve_appinfo(Resolver &r) {
    ParseCtx &c = r.c;
    if (!r.step(qmx_resolve_appinfoQ(c.pcb, c.tkc, c.mod, &c.mod->appinfoQ))) {
        return false;
    }
    for (auto *imp = dlq_firstRec<qmx_import_t>(&c.mod->importQ); imp; imp = dlq_nextRec(imp)) {
        if (!r.step(qmx_resolve_appinfoQ(c.pcb, c.tkc, c.mod, &imp->appinfoQ))) {
            return false;
        }
    }
    for (auto *inc = dlq_firstRec<qmx_include_t>(&c.mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        if (!r.step(qmx_resolve_appinfoQ(c.pcb, c.tkc, c.mod, &inc->appinfoQ))) {
            return false;
        }
    }
    for (auto *ext = dlq_firstRec<ext_template_t>(&c.mod->extensionQ); ext; ext = dlq_nextRec(ext)) {
        if (!r.step(qmx_resolve_appinfoQ(c.pcb, c.tkc, c.mod, &ext->appinfoQ))) {
            return false;
        }
    }
    for (auto *f = dlq_firstRec<qmx_feature_t>(&c.mod->featureQ); f; f = dlq_nextRec(f)) {
        if (!r.step(qmx_resolve_appinfoQ(c.pcb, c.tkc, c.mod, &f->appinfoQ))) {
            return false;
        }
    }
    return true;
}

bool resolve_features(Resolver &r) {
    ParseCtx &c = r.c;
    // Two passes are needed. The first binds the references, the second follows them: for a using
    // b and b using a, the check that starts at a needs b bound as well.
    for (auto *f = dlq_firstRec<qmx_feature_t>(&c.mod->featureQ); f; f = dlq_nextRec(f)) {
        if (!r.step(yang_feature_resolve_feature_iffs(c.pcb, c.tkc, c.mod, f))) {
            return false;
        }
    }
    for (auto *f = dlq_firstRec<qmx_feature_t>(&c.mod->featureQ); f; f = dlq_nextRec(f)) {
        if (!r.step(yang_feature_check_iff_loop(c.tkc, c.mod, f, f))) {
            return false;
        }
    }
    return true;
}

status_t resolve_module(ParseCtx &c) {
    Resolver r{c};
    // The order matters, because later steps use what earlier ones bound: features before the
    // if-features that name them, typedefs before the objects typed by them. A non-fatal error
    // does not break the chain.
    if (resolve_appinfo(r) && resolve_features(r) &&
        r.step(yang_ident_resolve_identities(c.pcb, c.tkc, c.mod)) &&
        r.step(yang_typ_resolve_typedefs(c.pcb, c.tkc, c.mod, &c.mod->annotationQ, nullptr)) &&
        r.step(yang_typ_resolve_typedefs(c.pcb, c.tkc, c.mod, &c.mod->typeQ, nullptr)) &&
        r.step(yang_resolve_objects(c.pcb, c.tkc, c.mod))) {
        // A statement skipped unread may be what uses an import: no warning can be sure then.
        if (!c.body_skipped) {
            yang_check_imports_used(c.tkc, c.mod);
        }
    }
    return r.last;
}

// Submodule results count for the module that includes them.
void merge_submodule_results(ParseCtx &c) {
    // Adds the error and warning counts of the submodules to those of the module. Of their
    // statuses the first failing one is taken, and only if the module has no error of its own.
    for (auto *node = dlq_firstRec<yang_node_t>(&c.mod->allincQ); node; node = dlq_nextRec(node)) {
        if (!node->submod) {
            continue;
        }
        if (node->res != NO_ERR && c.mod->status == NO_ERR) {
            c.mod->status = node->res;
        }
        c.mod->errors += node->submod->errors;
        c.mod->warnings += node->submod->warnings;
    }
}

status_t after_body(ParseCtx &c) {
    if (!c.mod->ismod && !c.mod->prefix) {
        c.mod->prefix = xml_strdup(to_xml(""));
    }
    if (c.mod->ismod && c.mod->langver == 2) {
        // Done before the resolve phase, so that a 1.1 module resolves the definitions of its
        // submodules along with its own.
        qmx_collapse_submod_defs(c.mod);
    }
    status_t res = NO_ERR;
    // A 1.1 submodule read for an include is left out: its definitions are resolved with the
    // module that collapses them. A 1.0 submodule, or one read as top, is resolved by itself.
    if (c.mod->ismod || c.mod == c.pcb->top || c.mod->langver == 1) {
        res = resolve_module(c);
    } else {
        log_debug2("\nyang_parse: done consuming submodule %s", to_char(c.mod->name));
    }
    keep(c, res);
    // The status kept with the module is the fatal one if there is one, else the last error of the
    // whole parse, which may stem from an earlier section.
    c.mod->status = yang_fatal_status(res) ? res : c.res;
    if (c.mod->ismod) {
        merge_submodule_results(c);
    }
    // Milder errors are already in the context, and parse_module returns them from there.
    return yang_fatal_status(res) ? res : NO_ERR;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the sequence

status_t parse_start(ParseCtx &c) {
    // The name comes first, since the skip list and the file name check need it, and the kind of
    // file must be settled before the header is read by its rules.
    status_t res = consume_first_stmt(c);
    if (res != NO_ERR) {
        return res;
    }
    if ((res = check_skip_list(c)) != NO_ERR) {
        return res;
    }
    if ((res = check_parse_type(c)) != NO_ERR) {
        return res;
    }
    check_file_name(c);
    return after_header(c, consume_header(c));
}

status_t parse_sections(ParseCtx &c) {
    status_t res = consume_linkage(c);
    // Linkage errors end the parse, fatal or not, unless keepmode asks to go on. In the two
    // sections after it only a fatal status does.
    if (yang_fatal_status(res) || (res != NO_ERR && !c.pcb->keepmode)) {
        return res;
    }
    if ((res = consume_meta(c)) != NO_ERR && yang_fatal_status(res)) {
        return res;
    }
    if ((res = consume_revisions(c)) != NO_ERR && yang_fatal_status(res)) {
        return res;
    }
    return choose_revision(c);
}

// Runs the sections in order and returns the status of the whole parse. What becomes of the record
// is not decided here but in finish.
status_t parse_module(ParseCtx &c) {
    status_t res = parse_start(c);
    if (res == NO_ERR) {
        res = parse_sections(c);
    }
    if (res != NO_ERR) {
        return res;
    }
    bool stop = false;
    res = before_body(c, &stop);
    if (stop) {
        // An error kept from the header or a later section still counts when the body is not read.
        return res != NO_ERR ? res : c.res;
    }
    res = consume_body(c);
    // The missing brace is named separately so that it ends the parse whatever class its status
    // has; resolving half a module would add misleading reports.
    if (yang_fatal_status(res) || res == ERR_YANG_FILE_MISSING_RIGHT_BRACE) {
        return res;
    }
    keep(c, res);
    if (c.pcb->deviationmode) {
        // The deviations are resolved and saved now, to be applied when their targets load.
        if (c.res == NO_ERR) {
            // In deviation mode the normal resolve phase is left out. With an earlier error the
            // deviations are not applied or saved either.
            keep(c, apply_object_deviations(c.pcb, c.tkc, c.mod));
        }
        return c.res;
    }
    res = after_body(c);
    return res != NO_ERR ? res : c.res;
}

// ---------------------------------------------------------------- outcome

bool ended_with_error(status_t res) {
    // Skipping is no error, and neither is a status of a class above ERR_CL_USER.
    return res != NO_ERR && res != INFO_OPERATION_SKIPPED && status_class(res) <= ERR_CL_USER;
}

// A record that is not kept takes back what its augments put into other modules' trees.
void withdraw_from_others(ParseCtx &c) {
    // A registered module keeps its copies, since they are then part of the other modules' valid
    // trees.
    if (!c.mod->added) {
        obj_remove_augment_copies(c.mod);
    }
}

// Frees the record and clears the references to it in the context and the block. Safe order: the
// augment copies are taken out first, while the record they came from still exists.
void free_record(ParseCtx &c) {
    if (c.mod) {
        withdraw_from_others(c);
        if (c.mod->ismod && c.mod->nsid && !c.mod->added && !c.nc_standin) {
            xmlns_make_temp_ns(c.mod->nsid);
        }
        if (c.pcb->top == c.mod) {
            c.pcb->top = nullptr;
        }
        qmx_free_module(c.mod);
        c.mod = nullptr;
    }
}

status_t register_module(ParseCtx &c) {
    qmx_module_t *mod = c.mod;
    // Submodules live inside their module and are not registered on their own.
    if (c.nc_standin || !mod->ismod) {
        return NO_ERR;
    }
    // Value trees order their child headers by these numbers: every data node of a finished
    // main module gets its position before anything can build a value of it.
    qmx_number_mod_data_objects(mod);
    status_t res = NO_ERR;
    // Chooses where the module goes. In automode that is the active context or else the session's
    // queue; with neither, nothing is added and hand_over_registered frees the record.
    if (c.pcb->automode) {
        if (qmx_sm_cxt_active()) {
            res = qmx_setup_sm_module(mod);
        } else if (c.pcb->sessionQ) {
            res = qmx_add_to_cur_modQ(mod, c.pcb->sessionQ);
        }
    } else if (qmx_sm_cxt_active()) {
        res = qmx_add_to_rootcb_modQ(mod);
    } else if (c.pcb->diffmode) {
        qmx_add_to_modQ(mod, qmx_get_cur_modQ());
    } else {
        res = qmx_add_to_registry(mod);
    }
    if (res == NO_ERR) {
        log_debug2("\nyang_parse: Finish %smodule '%s@%s' OK", sub_or_empty(mod), to_char(mod->name),
                   mod->version ? to_char(mod->version) : "none");
        // A 1.1 module was collapsed before it was resolved. For 1.0 this is optional and waits
        // until the module is registered.
        if (mod->langver == 1 && qmx_get_collapse_submodules()) {
            qmx_collapse_submod_defs(mod);
        }
    }
    return res;
}

// A record that ended with an error: kept as top (the control block frees it) or handed
// back to the caller of a nested parse to free.
status_t hand_over_failed(ParseCtx &c, status_t res) {
    // The mark lets drop_failed_top recognise the record if the loader tries another file with the
    // same block.
    c.mod->flags |= YANG_MODFL_FAILED;
    withdraw_from_others(c);
    if (c.ptyp != YANG_PT_TOP) {
        c.pcb->retmod = c.mod;
        // A nested parse has no other owner for the record, so the caller is told to free it. A
        // failed top stays in the block.
        c.pcb->retmod_free = true;
    }
    return res;
}

// A repeated load: the registered module stands for the file.
status_t hand_over_found(ParseCtx &c, status_t res) {
    // The new record goes first, which also empties top if it pointed there; top is then set to
    // the registered module.
    free_record(c);
    if (c.ptyp == YANG_PT_TOP) {
        c.pcb->top = c.found;
        c.pcb->topfound = true;
    } else {
        c.pcb->retmod = c.found;
        // The registered module is not the caller's to free.
        c.pcb->retmod_free = false;
    }
    return res;
}

status_t hand_over_registered(ParseCtx &c, status_t res) {
    qmx_module_t *mod = c.mod;
    // May leave the record without an owner. That shows in mod->added, which the code below reads,
    // and not in the status alone.
    status_t regres = register_module(c);
    if (regres != NO_ERR) {
        mod->flags |= YANG_MODFL_FAILED;
        withdraw_from_others(c);
        // A failed registration replaces an otherwise good result, and the augment copies are
        // withdrawn as for a failed parse.
        res = regres;
    }
    if (c.ptyp == YANG_PT_TOP) {
        c.pcb->topadded = mod->added;
    } else {
        c.pcb->retmod = mod;
        c.pcb->retmod_free = !mod->added;
    }
    if (c.pcb->automode && !c.pcb->sessionQ && !mod->added) {
        // Nowhere to keep an autoloaded module.
        free_record(c);
        c.pcb->retmod = nullptr;
        c.pcb->retmod_free = false;
    }
    return res;
}

// Where the record goes after a parse that reached its end (see the control block's fields).
status_t hand_over(ParseCtx &c, status_t res) {
    // The order of these tests is the rule: an error outranks a repeated load, and a repeated load
    // outranks the special cases. Only what passes them all is registered.
    if (ended_with_error(res)) {
        return hand_over_failed(c, res);
    }
    if (c.found) {
        return hand_over_found(c, res);
    }
    if (c.ptyp == YANG_PT_INCLUDE) {
        c.pcb->retmod = c.mod;  // owned by the include's node from now on
        c.pcb->retmod_free = false;
        return res;
    }
    if (c.pcb->searchmode) {
        return res;  // kept as top
    }
    if ((!c.mod->ismod && !c.pcb->keepmode) || c.nc_standin) {
        // A submodule read on its own, or ietf-netconf while its stand-in is loaded.
        free_record(c);
        return res;
    }
    if (c.pcb->deviationmode) {
        if (c.ptyp == YANG_PT_TOP && c.mod->ismod) {
            // Its deviations are applied to their targets when those load.
            c.pcb->top = nullptr;
            qmx_save_deviation_module(c.mod);
        }
        return res;
    }
    return hand_over_registered(c, res);
}

status_t finish(ParseCtx &c, status_t res) {
    // Nothing to hand over when the record is already gone.
    if (!c.mod) {
        return res;
    }
    // The statement-order list serves the parse only: module records do not free it.
    yang_clean_stmtQ(&c.mod->stmtQ);
    if (res == INFO_OPERATION_SKIPPED || !c.mod->name || (c.ptyp != YANG_PT_TOP && yang_fatal_status(res))) {
        // Skipped files, records without a name and nested parses with a fatal status leave
        // nothing behind; in these cases retmod is not set.
        free_record(c);
        return res;
    }
    if (c.ptyp == YANG_PT_TOP && c.pcb->top != c.mod) {
        // Stopped before the record became top (skip list, parse-type rules).
        free_record(c);
        return res;
    }
    if (c.ptyp != YANG_PT_TOP && !c.pcb->top && c.pcb->module_only && !c.pcb->keepmode) {
        // A nested parse needs the top file it belongs to.
        const bool ismod = c.mod->ismod;
        // ismod is read before this call, because the record is gone afterwards.
        free_record(c);
        return ismod ? ERR_MODULE_NOT_FOUND : ERR_CANNOT_DIRECTLY_LOAD_A_SUBMODULE;
    }
    if (c.pcb->keepmode && c.ptyp == YANG_PT_TOP) {
        c.pcb->freetop = !c.mod->added;
        if (!c.pcb->tkc && c.tkc) {
            // The chain moves to the block; chain_kept then stops the entry function from freeing
            // it. A chain already in the block, such as the copy made by prepare, is left in
            // place.
            c.pcb->tkc = c.tkc;
            c.chain_kept = true;
        }
    }
    return hand_over(c, res);
}

// ---------------------------------------------------------------- source

// The module record of the file; path becomes its source.
status_t new_record(ParseCtx &c, xmlChar *path) {
    // Takes over path in either case: it becomes the source of the record, or is freed here if
    // there is no record. Callers must not free it afterwards.
    c.mod = qmx_new_module();
    if (!c.mod) {
        log_error("\nyang_parse malloc error");
        qmx_mem_free(path);
        return ERR_INT_MALLOC_FAILED;
    }
    c.mod->source = path;
    const char *slash = strrchr(to_char(path), '/');
    // Points into source and is not a copy: for "x/a.yang" it is the "a.yang" at the end. It must
    // not be freed by itself.
    c.mod->sourcefn = slash ? path + (slash - to_char(path)) + 1 : path;
    c.mod->parent = c.pcb->parentmod;
    c.mod->stmtmode = c.pcb->savedescr;
    c.mod->dev_only = c.pcb->deviationmode;
    return NO_ERR;
}

status_t open_yang(ParseCtx &c, const xmlChar *filespec, xmlChar *path) {
    log_debug("\nLoading YANG module from file:\n   '%s'", to_char(filespec));
    // A short form such as a leading '~' or '$' hides the real place, so the expanded path is
    // logged too.
    if (filespec[0] == '~' || filespec[0] == '.' || filespec[0] == '$') {
        log_debug("\n = '%s'", to_char(path));
    }
    FILE *fp = fopen(to_char(path), "r");
    if (!fp) {
        qmx_mem_free(path);
        return ERR_MISSING_FILE;
    }
    c.tkc = tk_new_chain();
    status_t res = c.tkc ? new_record(c, path) : ERR_INT_MALLOC_FAILED;
    if (res != NO_ERR) {
        // Without a chain new_record was not called, so path still belongs here. In the other
        // failure new_record has already freed it.
        if (!c.tkc) {
            log_error("\nyang_parse malloc error");
            qmx_mem_free(path);
        }
        fclose(fp);
        return res;
    }
    tk_setup_chain_yang(c.tkc, fp, to_char(c.mod->source));
    if (c.pcb->docmode && (c.ptyp == YANG_PT_TOP || c.ptyp == YANG_PT_INCLUDE)) {
        tk_setup_chain_docmode(c.tkc);
    }
    // The whole file is turned into tokens before parsing starts, so the file can be closed at
    // once, whatever the result.
    res = tk_tokenize_input(c.tkc, c.mod);
    fclose(fp);
    // The chain lives on and must not hold a closed file.
    c.tkc->fp = nullptr;
    return res;
}

// A YIN file becomes the token chain of its YANG form.
status_t open_yin(ParseCtx &c, xmlChar *path) {
    log_debug("\nLoading YIN module from file: \n  %s", to_char(path));
    // Tested before the conversion, so a missing file gets ERR_MISSING_FILE and not the message
    // about invalid YIN.
    if (!qmxmod_test_filespec(path)) {
        qmx_mem_free(path);
        return ERR_MISSING_FILE;
    }
    status_t res = NO_ERR;
    c.tkc = yinyang_convert_token_chain(path, &res);
    if (!c.tkc) {
        res = res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        log_error("\nyang_parse: Invalid YIN file (%s)", status_text(res));
        qmx_mem_free(path);
        return res;
    }
    // The chain exists despite the error. It stays in the context and the entry function frees it;
    // path has no record yet and is freed here.
    if (res != NO_ERR) {
        qmx_mem_free(path);
        return res;
    }
    if (c.pcb->docmode && (c.ptyp == YANG_PT_TOP || c.ptyp == YANG_PT_INCLUDE)) {
        tk_setup_chain_docmode(c.tkc);
    }
    // Puts the position back to the start, so the parser begins with the first token.
    tk_reset_chain(c.tkc);
    return new_record(c, path);
}

// Last steps before parsing: notes the source for tracing and saves a copy of the chain if the
// block asks for one.
status_t prepare(ParseCtx &c) {
    if (c.pcb->ydtrace) {
        // A source met before is flagged in the block and not entered twice; the parse itself goes
        // on in both cases.
        if (qmx_find_ydtrace(c.mod->source)) {
            c.pcb->ydtrace_seen = true;
        } else if (status_t res = qmx_add_ydtrace(c.mod->source); res != NO_ERR) {
            return res;
        }
    }
    if (c.pcb->savetkc && !c.pcb->docmode && !c.pcb->tkc) {
        // A copy is needed because the parse goes on with its own chain, which is freed at the
        // end. Only the first file fills the slot, so nested files do not replace it.
        c.pcb->tkc = tk_clone_chain(c.tkc);
        if (!c.pcb->tkc) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    log_debug4("\nEnter parse_yang_module %s", to_char(c.mod->source));
    return NO_ERR;
}

}  // namespace

// Entry point for a single file, used for top, import and include alike. It returns the status,
// and the module itself is found through the control block.
status_t yang_parse_module_file(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, boolean isyang) {
    QMX_RET_QUIET_IF_MISSING(!filespec || !pcb, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    // Gives a new string with the expanded path. The open functions take it over, so it is not
    // freed here.
    xmlChar *path = qmx_get_source(filespec, &res);
    if (!path) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    ParseCtx c{pcb, ptyp};
    res = isyang ? open_yang(c, filespec, path) : open_yin(c, path);
    if (res == NO_ERR) {
        // Checked before the parse because the readers follow nested statements down the tree; a
        // text that fails the check does not reach them.
        res = yang_check_nesting(c.tkc, c.mod);
    }
    if (res == NO_ERR) {
        res = prepare(c);
    }
    // Up to this point the block's top does not refer to the record, so record and chain can be
    // freed directly, without finish.
    if (res != NO_ERR) {
        qmx_free_module(c.mod);
        tk_free_chain(c.tkc);
        return res;
    }
    // From here on finish owns the decision about the record, whatever parse_module returned; only
    // the chain is left to this function.
    res = finish(c, parse_module(c));
    if (!c.chain_kept) {
        tk_free_chain(c.tkc);
    }
    return res;
}
