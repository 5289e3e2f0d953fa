/*
 * Reads type, typedef and annotation statements from the token chain into type definitions. Each
 * entry point bundles block, chain and module into a type_reader_t; consume_type binds the name to
 * a built-in or named type, then picks a body reader by base type, and union members come back to
 * consume_type. The bodies share one loop, which reads on after a non-fatal error, while a fatal
 * status unwinds at once. A typedef or annotation joins its queue only after its whole body is
 * read.
 */
#include "yang_typ.h"

#include <string_view>
#include <unordered_set>

#include "log.h"
#include "obj_named.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "qmx_stmt_extra.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_pattern_text.h"
#include "typ_range.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath_yang_path.h"
#include "yang_appinfo.h"
#include "yang_feature.h"
#include "yang_typ_range.h"
#include "yang_typ_stmt.h"

namespace {

// ------------------------------------------------------------------ body loop

bool on_string(const tk_chain_t *tkc) {
    // A chain without a current token counts as not a string, so callers can ask before they touch
    // the token's text.
    return tkc->cur && tk_type_is_string(tkc->cur->typ);
}

// Result of one keyword handler: the status, or "not mine" for the loop's own errors.
struct kw_result_t {
    bool handled;
    // Meaningful only when handled is true; otherwise body_loop picks its own error.
    status_t res;
};
constexpr kw_result_t NOT_MINE{false, NO_ERR};

// Reads a body after "{" up to its "}": extension usages go to appinfoQ, keywords to the
// handler, anything else is reported with expstr.
template <typename Handler>
status_t body_loop(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ, const char *expstr,
                   Handler handler, bool remember_type_errors = true) {
    // A non-fatal error is kept here while the loop reads on, so later statements are still
    // checked. The caller gets it at the closing brace.
    yang_typ_retres_t ret;
    for (;;) {
        status_t res = yang_typ_next(tkc, mod);
        // Without a next token there is no closing brace to look for, so this returns even for a
        // status that yang_typ_fatal would not call fatal.
        if (res != NO_ERR) {
            return res;
        }
        if (TK_CUR_TYP(tkc) == TK_TT_RBRACE) {
            return ret.last;
        }
        if (yang_typ_is_extension(tkc)) {
            res = qmx_consume_appinfo(tkc, mod, appinfoQ);
        } else {
            // Other token types never reach the handler, so a handler may compare keywords without
            // testing the type first.
            kw_result_t kw = TK_CUR_TYP(tkc) == TK_TT_TSTRING ? handler() : NOT_MINE;
            if (kw.handled) {
                res = kw.res;
            } else {
                bool str = on_string(tkc);
                res = str ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
                yang_report_unexpected(tkc, mod, res, expstr);
                if (str) {
                    // An unknown word may bring its own argument and block. Skipping all of it
                    // keeps the loop on statement boundaries: in 'foo bar { x 1; }' the inner
                    // brace must not be taken for the end of this body.
                    status_t skip = yang_typ_skip_statement(tkc, mod);
                    if (yang_typ_fatal(skip)) {
                        return skip;
                    }
                } else if (!remember_type_errors) {
                    // The token was reported above; passing by ret.keep leaves the body's result
                    // as it was. Only read_unknown_named asks for this.
                    continue;
                }
            }
        }
        if (yang_typ_fatal(res)) {
            return res;
        }
        ret.keep(res);
    }
}

// ------------------------------------------------------------------ enums and bits

// The shared status reader keeps a plain number.
status_t consume_status(tk_chain_t *tkc, qmx_module_t *mod, qmx_status_t *status, boolean *dupflag,
                        dlq_hdr_t *appinfoQ) {
    // The number starts from the current status and is written back even after an error, so the
    // field then holds whatever the reader left in value.
    int32_t value = static_cast<int32_t>(*status);
    status_t res = yang_consume_status(tkc, mod, &value, dupflag, appinfoQ);
    *status = static_cast<qmx_status_t>(value);
    return res;
}

// Names and given numbers of one enum or bit list, so that each new entry is checked
// against the list without walking it.
struct enubit_index_t {
    // Views into the names of entries already appended: those entries must stay alive, with their
    // names unchanged, while the index is in use.
    std::unordered_set<std::string_view> names;
    // One set type serves both kinds: bit positions are unsigned 32-bit, up to 4294967295, and
    // enum values signed 32-bit, down to -2147483648, and 64 bits hold either without wrapping.
    std::unordered_set<int64_t> numbers;
};

// Checks the entry against the list through the index, then numbers and appends it the
// way every enum and bit list is numbered (typ_append_enum).
status_t insert_enubit(tk_chain_t *tkc, qmx_module_t *mod, typ_enum_t *enu, typ_def_t *typdef, bool isbit,
                       bool valset, enubit_index_t *index) {
    // The entry is freed here only when the type's definition cannot be obtained. After
    // ERR_DUPLICATE_ENTRY the caller still has it and must free it.
    const std::string_view name(to_char(enu->name));
    // Compared only when valset is true: without a number in the statement the field still has its
    // initial value, which could match an entry that is really numbered so.
    const int64_t number = isbit ? static_cast<int64_t>(enu->pos) : enu->val;
    if (index->names.contains(name)) {
        log_error("\nError: duplicate enum or bit name (%s)", to_char(enu->name));
    } else if (valset && index->numbers.contains(number)) {
        if (isbit) {
            log_error("\nError: duplicate bit position (%u)", enu->pos);
        } else {
            log_error("\nError: duplicate enum value (%d)", enu->val);
        }
    } else {
        if (!typ_own_simple(typdef)) {
            typ_free_enum(enu);
            return ERR_INT_MALLOC_FAILED;
        }
        index->names.insert(name);
        // Appending settles the number when none was given, so it is read from the entry again
        // below instead of reusing the local one. YANG gives a first enum without a value the
        // number 0: after 'enum a;' the statement 'enum b { value 0; }' is a duplicate.
        status_t res = typ_append_enum(typdef, enu);
        if (res != NO_ERR) {
            qmx_print_errormsg(tkc, mod, res);
        }
        // numbers given by position count too: a later explicit one may not repeat them
        index->numbers.insert(isbit ? static_cast<int64_t>(enu->pos) : enu->val);
        return res;
    }
    qmx_print_errormsg(tkc, mod, ERR_DUPLICATE_ENTRY);
    return ERR_DUPLICATE_ENTRY;
}

// The name of an enum: no empty text, no whitespace at either end.
status_t check_enum_name(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *name) {
    // The length is tested first because name[len - 1] would lie before the buffer for an empty
    // name.
    const uint32_t len = xml_strlen(name);
    if (len == 0) {
        log_error("\nError: Zero length enum string");
        yang_report_unexpected(tkc, mod, ERR_WRONG_LENGTH, "enum value string");
        return ERR_WRONG_LENGTH;
    }
    if (xml_isspace(name[0]) || xml_isspace(name[len - 1])) {
        log_error(xml_isspace(name[0]) ? "\nError: Leading whitespace in enum string '%s'"
                                       : "\nError: Trailing whitespace in enum string '%s'",
                  to_char(name));
        qmx_print_errormsg(tkc, mod, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

// Extension usages and if-features are read into the base and kept only when there are some.
struct EnubitBody : qmx_stmt_extra_reader_t {
    // True only after a position or value was read without error; insert_enubit looks for a
    // duplicate number only then.
    bool valset = false;
    boolean seen_descr = false;
    boolean seen_ref = false;
    boolean seen_status = false;
};

// One sub-statement of an enum or bit.
kw_result_t enubit_substmt(tk_chain_t *tkc, qmx_module_t *mod, typ_enum_t *enu, bool isbit,
                           EnubitBody &body) {
    dlq_hdr_t *appinfoQ = &body.extra.appinfoQ;
    if (yang_typ_is_keyword(tkc, "description")) {
        return {true, yang_consume_descr(tkc, mod, &enu->descr, &body.seen_descr, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, "reference")) {
        return {true, yang_consume_descr(tkc, mod, &enu->ref, &body.seen_ref, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, "status")) {
        return {true, consume_status(tkc, mod, &enu->status, &body.seen_status, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, isbit ? "position" : "value")) {
        bool *valset = &body.valset;
        // The reader wants the already-seen flag as a boolean, so a copy goes in and whatever the
        // reader writes to it is dropped. A second value in the same enum enters with dup set; a
        // first one that failed to read leaves valset false and does not count.
        boolean dup = *valset;
        status_t res = isbit ? yang_consume_uint32(tkc, mod, &enu->pos, &dup, appinfoQ)
                             : yang_consume_int32(tkc, mod, &enu->val, &dup, appinfoQ);
        if (res == NO_ERR) {
            // Marks a number written in the module, as opposed to one assigned while appending.
            enu->flags |= TYP_FL_ESET;
            *valset = true;
        }
        return {true, res};
    }
    if (yang_typ_is_keyword(tkc, "if-feature")) {
        if (mod->langver < 2) {
            log_error(isbit ? "\nError: if-feature not allowed in YANG 1.0 bit-stmt"
                            : "\nError: if-feature not allowed in YANG 1.0 enum");
            qmx_print_errormsg(tkc, mod, ERR_WRONG_TOKEN_VALUE);
            // The whole statement is stepped over so that the loop goes on at the next
            // sub-statement. Only a fatal status from the skip replaces the version error.
            status_t skip = yang_typ_skip_statement(tkc, mod);
            return {true, yang_typ_fatal(skip) ? skip : ERR_WRONG_TOKEN_VALUE};
        }
        return {true, yang_feature_consume_iffeature(tkc, mod, &body.extra.iffeatureQ, appinfoQ)};
    }
    return NOT_MINE;
}

// Reads one enum or bit statement and adds it to the list. After a bad name that is not fatal the
// body is still read, so its errors are reported and the chain ends up behind the statement, but
// the entry is dropped. Until insert_enubit takes it, the entry belongs to this method, and each
// return after its creation frees it.
status_t consume_enubit(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef, bool isbit,
                        enubit_index_t *index) {
    yang_typ_retres_t ret;
    xmlChar *name = nullptr;
    status_t res = yang_consume_string(tkc, mod, &name);
    if (yang_typ_fatal(res)) {
        return res;
    }
    // A bit name must be an identifier, while an enum name is nearly free text such as '10 Mb/s',
    // so the two are checked by different rules.
    if (res == NO_ERR && isbit && !qmx_valid_name2(name)) {
        res = ERR_INVALID_NAME;
        qmx_print_errormsg(tkc, mod, res);
    } else if (res == NO_ERR && !isbit) {
        res = check_enum_name(tkc, mod, name);
    }
    ret.keep(res);
    // With no name read, 'none' lets the body be parsed all the same; the name error kept in ret
    // then gets the entry freed below.
    typ_enum_t *enu = typ_new_enum2(name ? name : xml_strdup(to_xml("none")));
    if (!enu) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (isbit) {
        enu->flags |= TYP_FL_ISBITS;
    }
    EnubitBody body;
    // After a failed name the current token may already be the ';' of this statement. Reading on
    // would then swallow the start of the next one.
    if (res == NO_ERR || TK_CUR_TYP(tkc) != TK_TT_SEMICOL) {
        res = yang_typ_next(tkc, mod);
        if (res == NO_ERR && TK_CUR_TYP(tkc) == TK_TT_LBRACE) {
            res =
                body_loop(tkc, mod, &body.extra.appinfoQ, isbit ? "bit sub-statement" : "enum sub-statement",
                          [&] { return enubit_substmt(tkc, mod, enu, isbit, body); });
            if (!yang_typ_fatal(res) && !body.keep(&enu->extra)) {
                res = ERR_INT_MALLOC_FAILED;
                qmx_print_errormsg(tkc, mod, res);
            }
        } else if (res == NO_ERR && TK_CUR_TYP(tkc) != TK_TT_SEMICOL) {
            res = ERR_WRONG_TOKEN_TYPE;
            yang_report_unexpected(tkc, mod, res, "semi-colon or left brace");
        }
        if (yang_typ_fatal(res)) {
            typ_free_enum(enu);
            return res;
        }
        ret.keep(res);
    }
    if (ret.last != NO_ERR) {
        typ_free_enum(enu);
        return ret.last;
    }
    res = insert_enubit(tkc, mod, enu, typdef, isbit, body.valset, index);
    if (res == ERR_DUPLICATE_ENTRY) {
        typ_free_enum(enu);
    }
    return res;
}

// ------------------------------------------------------------------ patterns

status_t consume_pattern(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef) {
    // Reads one pattern statement, compiles the expression and adds it to the string restrictions.
    // An expression that fails without a fatal status is still queued and its sub-statements are
    // read; the compile status is returned at the end unless a later step fails.
    typ_set_strrest(typdef, TYP_STRREST_PATTERN);
    // A submodule follows the pattern mode of the module it belongs to, so all parts of one module
    // read their patterns alike.
    qmx_module_t *top = mod->parent ? mod->parent : mod;
    const boolean posix = qmx_get_ocpattern_mode(top);
    status_t res = yang_typ_next(tkc, mod);
    if (res != NO_ERR) {
        return res;
    }
    if (!on_string(tkc)) {
        yang_report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE, "pattern string");
        return ERR_WRONG_TOKEN_TYPE;
    }
    xmlChar *text = nullptr;
    if ((TK_CUR_TYP(tkc) == TK_TT_MSTRING || TK_CUR_TYP(tkc) == TK_TT_MSSTRING) && TK_CUR_MOD(tkc)) {
        // an unquoted word with a colon became prefix and name: put the colon back
        const uint32_t plen = TK_CUR_MODLEN(tkc);
        // The two extra bytes are the colon and the closing zero. For 'a:b' both lengths are 1, so
        // 4 bytes hold 'a', ':', 'b' and the zero.
        text = static_cast<xmlChar *>(qmx_mem_alloc(plen + TK_CUR_LEN(tkc) + 2));
        if (text) {
            xml_strncpy(text, TK_CUR_MOD(tkc), plen);
            text[plen] = ':';
            xml_strcpy(text + plen + 1, TK_CUR_VAL(tkc));
        }
    }
    typ_pattern_t *pat = typ_new_pattern(text ? text : TK_CUR_VAL(tkc), posix);
    qmx_mem_free(text);
    if (!pat) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (tkc->flags & TK_FL_DOCMODE) {
        res = new_token_ptr(tkc, TK_CUR(tkc), &pat->pat_str);
        if (res != NO_ERR) {
            typ_free_pattern(pat);
            return res;
        }
    }
    status_t compres = typ_check_pattern(pat);
    if (compres != NO_ERR) {
        // The text check may be able to say what is wrong with the expression; when it finds
        // nothing to name, the message can only say that the compile failed.
        if (const char *flaw = typ_pattern_text_flaw(pat->pat_str, posix)) {
            log_error("\nError: invalid pattern '%s': %s", to_char(pat->pat_str), flaw);
        } else {
            log_error("\nError: libxml2 failed to compile pattern '%s'", to_char(pat->pat_str));
        }
        qmx_print_errormsg(tkc, mod, compres);
        if (yang_typ_fatal(compres)) {
            typ_free_pattern(pat);
            return compres;
        }
    }
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        typ_free_pattern(pat);
        return ERR_INT_MALLOC_FAILED;
    }
    // From here the queue holds the pattern: the returns below must not free it, while those above
    // had to.
    dlq_enque(&pat->qhdr, &sim->patternQ);
    if ((res = yang_typ_next(tkc, mod)) != NO_ERR) {
        return res;
    }
    if (TK_CUR_TYP(tkc) == TK_TT_LBRACE) {
        res = yang_consume_error_stmts(tkc, mod, &pat->pat_errinfo, &typdef->appinfoQ, mod->langver >= 2,
                                       &pat->invert);
    } else if (TK_CUR_TYP(tkc) != TK_TT_SEMICOL) {
        res = ERR_WRONG_TOKEN_TYPE;
        yang_report_unexpected(tkc, mod, res, "semicolon or left brace");
    }
    return res != NO_ERR ? res : compres;
}

// ------------------------------------------------------------------ bodies by base type

struct type_reader_t {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
};

// Declared ahead because a union member is itself a type: read_union calls back into consume_type.
status_t consume_type(const type_reader_t &rd, typ_def_t *typdef, bool metadata);

// Reads the body of a built-in enumeration or bits type. One index lives as long as the body, so
// each entry is checked against all those appended before it.
status_t read_enubits(const type_reader_t &rd, typ_def_t *typdef, bool isbit) {
    enubit_index_t index;
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return ERR_INT_MALLOC_FAILED;
    }
    // 2 marks a list of enums and 3 a list of bits, the same pair that read_unknown_named sets and
    // compares.
    sim->strrest = static_cast<typ_strrest_t>(isbit ? 3 : 2);
    status_t res = body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, isbit ? "bit keyword" : "enum keyword",
                             [&]() -> kw_result_t {
                                 if (yang_typ_is_keyword(rd.tkc, isbit ? "bit" : "enum")) {
                                     return {true, consume_enubit(rd.tkc, rd.mod, typdef, isbit, &index)};
                                 }
                                 return NOT_MINE;
                             });
    // An empty list is reported only when nothing else was: a body whose single entry was refused
    // has had its message already.
    if (!yang_typ_fatal(res) && dlq_isEmpty(&typdef->def.simple->valQ) && res == NO_ERR) {
        qmx_mod_missing_err(rd.tkc, rd.mod, isbit ? "bits" : "enumeration", isbit ? "bit" : "enum");
        res = ERR_DATA_MISSING;
    }
    return res;
}

// fraction-digits of a numeric body: only decimal64 itself takes it, a type derived from
// it keeps the digits of its base.
status_t read_fraction_digits(const type_reader_t &rd, typ_def_t *typdef, qmx_btype_t btyp, bool derived) {
    // The number is read before the type is checked, so the statement is consumed even where it is
    // not allowed and the loop can go on behind it.
    qmx_num_t num{};
    status_t res = yang_consume_uint32(rd.tkc, rd.mod, &num.u, nullptr, &typdef->appinfoQ);
    if (res != NO_ERR) {
        return res;
    }
    if (btyp != QMX_BT_DECIMAL64) {
        log_error("\nError: fraction-digits found for '%s'", tk_get_btype_sym(btyp));
        res = ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    } else if (derived) {
        log_error("\nError: fraction-digits found for a type derived from decimal64");
        res = ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    } else if (num.u < 1 || num.u > 18) {
        // YANG allows 1 to 18. With 18 fraction digits a signed 64-bit number still has room for
        // one digit before the point (about 9.22); 19 would leave none.
        log_error("\nError: fraction-digits '%u' out of range", num.u);
        res = ERR_INVALID_VALUE;
    } else if ((res = typ_set_fraction_digits(typdef, static_cast<uint8_t>(num.u))) != NO_ERR) {
        log_error("\nError: set fraction-digits failed");
    }
    if (res != NO_ERR) {
        qmx_print_errormsg(rd.tkc, rd.mod, res);
    }
    return res;
}

// A range or length statement; a repeated one is reported and read as well.
status_t read_range_stmt(const type_reader_t &rd, typ_def_t *typdef, bool isrange, bool *seen,
                         const char *dupmsg) {
    status_t dup = NO_ERR;
    // The flag need not be that of the statement's own kind: the caller passes the one this
    // statement may not follow, such as the length flag for a range in read_unknown_named.
    if (*seen) {
        log_error("%s", dupmsg);
        dup = ERR_ENTRY_EXISTS;
        qmx_print_errormsg(rd.tkc, rd.mod, dup);
    }
    *seen = true;
    // A repeated statement is read too, to get past it. An error from the statement itself
    // outranks the duplicate status.
    status_t res = yang_typ_consume_range(rd.tkc, rd.mod, typdef, isrange);
    return res != NO_ERR ? res : dup;
}

status_t read_numeric(const type_reader_t &rd, typ_def_t *typdef, qmx_btype_t btyp, bool derived) {
    bool seen = false;
    status_t res = body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "range keyword", [&]() -> kw_result_t {
        if (yang_typ_is_keyword(rd.tkc, "range")) {
            return {true,
                    read_range_stmt(rd, typdef, true, &seen, "\nError: range statement already entered")};
        }
        if (yang_typ_is_keyword(rd.tkc, "fraction-digits")) {
            return {true, read_fraction_digits(rd, typdef, btyp, derived)};
        }
        return NOT_MINE;
    });
    // Missing digits are reported only after a body without errors, and only for decimal64 itself,
    // since a derived type has those of its base.
    if (res == NO_ERR && btyp == QMX_BT_DECIMAL64 && !derived && typ_get_fraction_digits(typdef) == 0) {
        qmx_mod_missing_err(rd.tkc, rd.mod, "decimal64", "fraction-digits");
        res = ERR_DATA_MISSING;
    }
    return res;
}

// Reads the body of a string or binary type. Patterns may repeat and are queued in the order
// written, while a second length is a duplicate.
status_t read_string(const type_reader_t &rd, typ_def_t *typdef, qmx_btype_t btyp) {
    bool seen = false;
    return body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "length or pattern keyword", [&]() -> kw_result_t {
        if (yang_typ_is_keyword(rd.tkc, "length")) {
            return {true,
                    read_range_stmt(rd, typdef, false, &seen, "\nError: length clause already entered")};
        }
        if (yang_typ_is_keyword(rd.tkc, "pattern")) {
            status_t notallowed = NO_ERR;
            if (btyp == QMX_BT_BINARY) {
                log_error("\nPattern restriction not allowed for the binary type");
                notallowed = ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
                qmx_print_errormsg(rd.tkc, rd.mod, notallowed);
            }
            // Read even for binary, where it was just refused, so that the loop continues behind
            // the whole statement. An error met while reading hides the refusal in the returned
            // status, though both were reported.
            status_t res = consume_pattern(rd.tkc, rd.mod, typdef);
            return {true, res != NO_ERR ? res : notallowed};
        }
        return NOT_MINE;
    });
}

kw_result_t read_require_instance(const type_reader_t &rd, typ_def_t *typdef) {
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return {true, ERR_INT_MALLOC_FAILED};
    }
    status_t res = yang_consume_boolean(rd.tkc, rd.mod, &sim->constrained, nullptr, &typdef->appinfoQ);
    if (res == NO_ERR) {
        // Tells a value written in the module from the default that read_instid and read_leafref
        // fill in. It is set only after a successful read, so a failed one ends up with that
        // default.
        sim->flags |= TYP_FL_REQINST_SET;
    }
    return {true, res};
}

status_t read_instid(const type_reader_t &rd, typ_def_t *typdef) {
    status_t res =
        body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "require-instance keyword", [&]() -> kw_result_t {
            if (yang_typ_is_keyword(rd.tkc, "require-instance")) {
                return read_require_instance(rd, typdef);
            }
            return NOT_MINE;
        });
    // Without the statement YANG requires the instance to exist. The default is filled in even
    // when the body had errors, and those are still returned; missing_body does the same for a
    // type that ends in ';'.
    if (!(typdef->def.simple->flags & TYP_FL_REQINST_SET)) {
        typ_simple_t *sim = typ_own_simple(typdef);
        if (!sim) {
            return ERR_INT_MALLOC_FAILED;
        }
        sim->constrained = true;
    }
    return res;
}

// Reads the member types in order. Each gets its own definition and goes through consume_type, so
// a member may itself be a union. A member with an error is dropped, and after a non-fatal one the
// loop goes on to the next.
status_t read_union(const type_reader_t &rd, typ_def_t *typdef) {
    bool seen_member = false;
    status_t res = body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "type keyword", [&]() -> kw_result_t {
        if (!yang_typ_is_keyword(rd.tkc, "type")) {
            return NOT_MINE;
        }
        typ_unionnode_t *un = typ_new_unionnode(nullptr);
        typ_def_t *member = un ? typ_new_typdef() : nullptr;
        if (!member) {
            typ_free_unionnode(un);
            return {true, ERR_INT_MALLOC_FAILED};
        }
        // From here the node carries the member, and the error path below frees just the node.
        un->typdef = member;
        // Set before the member is read: a broken member has its own error and must not count as a
        // missing type as well.
        seen_member = true;
        status_t mres = consume_type(rd, member, false);
        // The call gets the address of the pointer and can replace it, so member must not be used
        // after this. In document mode the definition stays as it was written.
        if (mres == NO_ERR && !(rd.tkc->flags & TK_FL_DOCMODE)) {
            mres = typ_trim_named(&un->typdef);  // members mostly name typedefs
        }
        typ_simple_t *sim = mres == NO_ERR ? typ_own_simple(typdef) : nullptr;
        if (mres == NO_ERR && !sim) {
            mres = ERR_INT_MALLOC_FAILED;
        }
        if (mres == NO_ERR) {
            dlq_enque(&un->qhdr, &sim->unionQ);
        } else {
            typ_free_unionnode(un);
        }
        return {true, mres};
    });
    if (!yang_typ_fatal(res) && !seen_member) {
        qmx_mod_missing_err(rd.tkc, rd.mod, "union", "type");
        res = ERR_DATA_MISSING;
    }
    return res;
}

// The path is parsed now, so a syntax error is reported where the path is written; binding
// it to a target waits until the schema tree is complete.
status_t parse_leafref_path(const type_reader_t &rd, typ_simple_t *sim) {
    xpath_pcb_t *pcb = xpath_new_pcb(TK_CUR_VAL(rd.tkc), nullptr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Attached before the steps that can fail, so the returns below leave the parsed path with the
    // type definition and free nothing.
    sim->xleafref = pcb;
    if (rd.tkc->flags & TK_FL_DOCMODE) {
        status_t res = new_token_ptr(rd.tkc, TK_CUR(rd.tkc), pcb);
        if (res != NO_ERR) {
            return res;
        }
    }
    // Binding comes later, when the chain has moved on; the recorded position still lets an error
    // point at the path statement.
    qmx_set_error(&pcb->error_pos, rd.mod, TK_CUR_LNUM(rd.tkc), TK_CUR_LPOS(rd.tkc));
    uint32_t leafref_class = TYP_LEAFREF_CLASS_NONE;
    status_t res = xpath_yang_parse_path_ex(rd.tkc, rd.mod, XP_SRC_LEAFREF, pcb, true, &leafref_class);
    // Stored whatever the parse returned; it stays TYP_LEAFREF_CLASS_NONE when the parser did not
    // set it.
    sim->leafref_class = leafref_class;
    return res;
}

kw_result_t read_leafref_path(const type_reader_t &rd, typ_def_t *typdef, bool *seen) {
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return {true, ERR_INT_MALLOC_FAILED};
    }
    status_t dup = NO_ERR;
    if (*seen) {
        log_error("\nError: path statement already entered");
        dup = ERR_ENTRY_EXISTS;
        qmx_print_errormsg(rd.tkc, rd.mod, dup);
    }
    status_t res = yang_typ_next(rd.tkc, rd.mod);
    if (res != NO_ERR) {
        return {true, res};
    }
    if (!on_string(rd.tkc)) {
        yang_report_unexpected(rd.tkc, rd.mod, ERR_WRONG_TOKEN_TYPE, "path string");
        return {true, ERR_WRONG_TOKEN_TYPE};
    }
    status_t pathres = NO_ERR;
    // Only the first path is parsed. Parsing a repeated one would overwrite sim->xleafref and lose
    // the block already attached there.
    if (!*seen) {
        pathres = parse_leafref_path(rd, sim);
        // Running out of memory ends the statement here. Other path errors wait in pathres, so
        // that the ';' or the extension block is still read.
        if (pathres == ERR_INT_MALLOC_FAILED) {
            return {true, pathres};
        }
    }
    *seen = true;
    res = yang_consume_semiapp(rd.tkc, rd.mod, &typdef->appinfoQ);
    // A bad ending outranks the duplicate, and the duplicate outranks the path error. The last two
    // never meet: once dup is set the path is not parsed and pathres stays NO_ERR.
    return {true, res != NO_ERR ? res : (dup != NO_ERR ? dup : pathres)};
}

status_t read_leafref(const type_reader_t &rd, typ_def_t *typdef) {
    bool seen = false;
    status_t res = body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "path statement", [&]() -> kw_result_t {
        if (yang_typ_is_keyword(rd.tkc, "path")) {
            return read_leafref_path(rd, typdef, &seen);
        }
        // A YANG 1.0 leafref cannot carry require-instance, so there the word falls through to the
        // unexpected-token error.
        if (rd.mod->langver >= 2 && yang_typ_is_keyword(rd.tkc, "require-instance")) {
            return read_require_instance(rd, typdef);
        }
        return NOT_MINE;
    });
    // As for an instance-identifier, a leafref without the statement requires its instance.
    if (!(typdef->def.simple->flags & TYP_FL_REQINST_SET)) {
        typ_simple_t *sim = typ_own_simple(typdef);
        if (!sim) {
            return ERR_INT_MALLOC_FAILED;
        }
        sim->constrained = true;
    }
    // A path with a syntax error has set seen too, so this message appears only when no path
    // statement got as far as its string.
    if (!yang_typ_fatal(res) && !seen) {
        log_error("\nError: path missing in leafref type");
        res = ERR_MISSING_REFINE_TARGET;
        qmx_print_errormsg(rd.tkc, rd.mod, res);
    }
    return res;
}

kw_result_t read_base(const type_reader_t &rd, typ_def_t *typdef, bool *seen) {
    status_t dup = NO_ERR;
    // YANG 1.1 allows several bases and version 1.0 just one. The extra base of a 1.0 module is
    // reported but still read and queued.
    if (*seen && rd.mod->langver < 2) {
        dup = ERR_ENTRY_EXISTS;
        qmx_print_errormsg(rd.tkc, rd.mod, dup);
    }
    *seen = true;
    typ_idref_t *idref = typ_new_idref();
    if (!idref) {
        return {true, ERR_INT_MALLOC_FAILED};
    }
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        typ_free_idref(idref);
        return {true, ERR_INT_MALLOC_FAILED};
    }
    // The module's own name is the starting value, replaced below when the prefix belongs to an
    // import. Either way the pointer is taken without a copy, so the module or import record must
    // outlive this use.
    idref->modname = rd.mod->name;
    // Queued before its name is read, so the error returns below have nothing to free.
    dlq_enque(&idref->qhdr, &sim->idrefQ);
    status_t res = yang_consume_pid_string(rd.tkc, rd.mod, &idref->baseprefix, &idref->basename);
    if (yang_typ_fatal(res)) {
        return {true, res};
    }
    if (res == NO_ERR && idref->baseprefix && xml_strcmp(idref->baseprefix, rd.mod->prefix) != 0) {
        qmx_import_t *imp = qmx_find_pre_import(rd.mod, idref->baseprefix);
        if (!imp) {
            log_error("\nError: prefix '%s' not found for base '%s'", to_char(idref->baseprefix),
                      to_char(idref->basename));
            res = ERR_UNDEFINED_PREFIX;
            qmx_print_errormsg(rd.tkc, rd.mod, res);
        } else {
            idref->modname = imp->module;
        }
    }
    // Still read after an undefined prefix, so that the chain stands behind the base statement
    // when the error is returned. A bad ending outranks that error.
    status_t end = yang_consume_semiapp(rd.tkc, rd.mod, &typdef->appinfoQ);
    if (end != NO_ERR) {
        return {true, end};
    }
    return {true, res != NO_ERR ? res : dup};
}

status_t read_identityref(const type_reader_t &rd, typ_def_t *typdef) {
    bool seen = false;
    status_t res = body_loop(rd.tkc, rd.mod, &typdef->appinfoQ, "base keyword", [&]() -> kw_result_t {
        if (yang_typ_is_keyword(rd.tkc, "base")) {
            return read_base(rd, typdef, &seen);
        }
        return NOT_MINE;
    });
    // A body that already ended with an error is not also blamed for a missing base.
    if (res == NO_ERR && !seen) {
        res = ERR_MISSING_TYPE_SUB_SECTION;
        yang_report_unexpected(rd.tkc, rd.mod, res, "base specifier");
    }
    return res;
}

// Only extension usages: the cursor steps back so that the brace opens an extension block.
status_t read_extension_block(const type_reader_t &rd, typ_def_t *typdef) {
    tk_backup(rd.tkc);
    return yang_consume_semiapp(rd.tkc, rd.mod, &typdef->appinfoQ);
}

// Restrictions on a typedef whose base type is not known yet: they go to the local
// restriction definition and are checked against the base type during resolution.
status_t read_unknown_named(const type_reader_t &rd, typ_def_t *newtyp) {
    // One index does for both kinds, because enum and bit entries are kept from mixing in one
    // body.
    enubit_index_t index;
    bool range = false, length = false;
    return body_loop(
        rd.tkc, rd.mod, &newtyp->appinfoQ, "range, length, or pattern keyword",
        [&]() -> kw_result_t {
            if (yang_typ_is_keyword(rd.tkc, "range")) {
                // Range and length exclude each other, so each passes the other's flag once that
                // is set. After 'length 1..5;' a range gets &length, already true, and is reported
                // as not allowed but still read; a second length finds the range flag false, gets
                // its own flag and is reported as repeated.
                return {true, read_range_stmt(
                                  rd, newtyp, true, length ? &length : &range,
                                  length ? "\nError: length clause already entered,  range clause not allowed"
                                         : "\nError: range clause already entered")};
            }
            if (yang_typ_is_keyword(rd.tkc, "length")) {
                return {true, read_range_stmt(
                                  rd, newtyp, false, range ? &range : &length,
                                  range ? "\nError: range clause already entered,  length clause not allowed"
                                        : "\nError: length clause already entered")};
            }
            if (yang_typ_is_keyword(rd.tkc, "pattern")) {
                return {true, consume_pattern(rd.tkc, rd.mod, newtyp)};
            }
            // YANG 1.1 lets a derived type narrow the enums or bits of its base. In older modules
            // these words, and require-instance, fall through to the unexpected-token error.
            if (rd.mod->langver >= 2) {
                for (bool isbit : {false, true}) {
                    if (!yang_typ_is_keyword(rd.tkc, isbit ? "bit" : "enum")) {
                        continue;
                    }
                    // The value an earlier entry of the other kind has left: after one enum
                    // strrest is 2, so a following bit compares with 2 and is refused.
                    typ_strrest_t other = static_cast<typ_strrest_t>(isbit ? 2 : 3);
                    if (newtyp->def.simple->strrest == other) {
                        log_error(isbit ? "\nError: not expecting 'bit' statement"
                                        : "\nError: not expecting 'enum' statement");
                        qmx_print_errormsg(rd.tkc, rd.mod, ERR_WRONG_TOKEN_TYPE);
                        status_t skip = yang_typ_skip_statement(rd.tkc, rd.mod);
                        return {true, yang_typ_fatal(skip) ? skip : ERR_WRONG_TOKEN_TYPE};
                    }
                    typ_simple_t *sim = typ_own_simple(newtyp);
                    if (!sim) {
                        return {true, ERR_INT_MALLOC_FAILED};
                    }
                    sim->strrest = static_cast<typ_strrest_t>(isbit ? 3 : 2);
                    return {true, consume_enubit(rd.tkc, rd.mod, newtyp, isbit, &index)};
                }
                if (yang_typ_is_keyword(rd.tkc, "require-instance")) {
                    return read_require_instance(rd, newtyp);
                }
            }
            return NOT_MINE;
        },
        false);
}

// derived tells a body at the point of use of a named type from the body of the built-in type
// itself. Only the numeric reader needs it, to decide about fraction-digits.
status_t read_body(const type_reader_t &rd, typ_def_t *typdef, qmx_btype_t btyp, bool derived) {
    switch (btyp) {
        case QMX_BT_EMPTY:
        case QMX_BT_ANY:
        case QMX_BT_ANYDATA:
        case QMX_BT_BOOLEAN:
            return read_extension_block(rd, typdef);
        case QMX_BT_BITS:
            return read_enubits(rd, typdef, true);
        case QMX_BT_ENUM:
            return read_enubits(rd, typdef, false);
        case QMX_BT_STRING:
        case QMX_BT_BINARY:
            return read_string(rd, typdef, btyp);
        case QMX_BT_INSTANCE_ID:
            return read_instid(rd, typdef);
        case QMX_BT_UNION:
            return read_union(rd, typdef);
        case QMX_BT_LEAFREF:
            return read_leafref(rd, typdef);
        case QMX_BT_IDREF:
            return read_identityref(rd, typdef);
        default:
            if (typ_is_number(btyp)) {
                return read_numeric(rd, typdef, btyp, derived);
            }
            // A base type without a reader is a caller's mistake, not an error in the module text;
            // read_named_body has already sent QMX_BT_NONE another way.
            return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
}

// A type derived from a leafref or instance-identifier typedef of an import: the point of use
// may say whether the instance is required, as it may for a typedef of its own module.
status_t read_derived_reference(const type_reader_t &rd, typ_def_t *newtyp) {
    // No default is filled in when the statement is absent, so the set flag shows whether the
    // point of use said anything. Other words, path included, are errors here.
    return body_loop(rd.tkc, rd.mod, &newtyp->appinfoQ, "require-instance keyword", [&]() -> kw_result_t {
        if (rd.mod->langver >= 2 && yang_typ_is_keyword(rd.tkc, "require-instance")) {
            return read_require_instance(rd, newtyp);
        }
        return NOT_MINE;
    });
}

// A named type's body: restrictions of the point of use, in their own definition.
status_t read_named_body(const type_reader_t &rd, typ_def_t *typdef) {
    // bind_name sets this only when it found the typedef in a loaded import. A typedef of this
    // module, or one whose import is not at hand, comes with no known base type and takes the
    // read_unknown_named way.
    const qmx_btype_t btyp = typdef->named_btyp;
    status_t res = typ_make_new_named(typdef, btyp);
    if (res != NO_ERR) {
        qmx_print_errormsg(rd.tkc, rd.mod, res);
        return res;
    }
    // What is written at the point of use goes into this second definition, while typdef keeps the
    // link to the named type.
    typ_def_t *newtyp = typ_get_new_named(typdef);
    if (btyp == QMX_BT_NONE) {
        return read_unknown_named(rd, newtyp);
    }
    switch (btyp) {
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return read_derived_reference(rd, newtyp);
        case QMX_BT_BITS:
        case QMX_BT_ENUM:
        case QMX_BT_UNION:
        case QMX_BT_IDREF:
            return read_extension_block(rd, newtyp);
        default:
            return read_body(rd, newtyp, btyp, true);
    }
}

// Missing body of a built-in type that needs one; 0 when none is needed.
status_t missing_body(const type_reader_t &rd, typ_def_t *typdef) {
    const char *exp = nullptr;
    switch (typ_get_basetype(typdef)) {
        case QMX_BT_BITS:
            exp = "bit definitions";
            break;
        case QMX_BT_ENUM:
            exp = "enum definitions";
            break;
        case QMX_BT_UNION:
            exp = "union member definitions";
            break;
        case QMX_BT_LEAFREF:
            exp = "path specifier";
            break;
        case QMX_BT_IDREF:
            exp = "base specifier";
            break;
        case QMX_BT_DECIMAL64:
            exp = "fraction-digits";
            break;
        case QMX_BT_INSTANCE_ID: {
            typ_simple_t *sim = typ_own_simple(typdef);
            if (!sim) {
                return ERR_INT_MALLOC_FAILED;
            }
            // The body may be left out here, but a value must still be set: true, the same default
            // as in read_instid.
            sim->constrained = true;
            return NO_ERR;
        }
        default:
            // Types such as string or int32 are complete without a body.
            return NO_ERR;
    }
    yang_report_unexpected(rd.tkc, rd.mod, ERR_MISSING_TYPE_SUB_SECTION, exp);
    return ERR_MISSING_TYPE_SUB_SECTION;
}

// Binds the name: a built-in type, a typedef of an import, or a named type left for later.
void bind_name(const type_reader_t &rd, typ_def_t *typdef, xmlChar *prefix, xmlChar *name, bool *imported) {
    *imported = false;
    // The module's own prefix counts as none. In a module with the prefix 'ex', 'ex:string' is
    // looked up among the built-in names just like 'string', while 'inet:string' is treated as a
    // typedef of an import.
    const bool foreign = prefix && xml_strcmp(prefix, rd.mod->prefix) != 0;
    qmx_btype_t btyp = (!foreign && name) ? tk_get_yang_btype_id(name, xml_strlen(name)) : QMX_BT_NONE;
    if (btyp != QMX_BT_NONE) {
        typ_init_simple(typdef, btyp);
    } else {
        typ_init_named(typdef);
    }
    // The definition takes over both strings here, which is why consume_type does not free them.
    typdef->prefix = prefix;
    typdef->typenamestr = name;
    if (!foreign || !name) {
        return;
    }
    typdef->flags |= TYP_FL_IMPORT_PREFIX;
    *imported = true;
    // In deviation mode imports are not loaded on demand, so the name is left unlinked. imported
    // is already true, so a metadata type still returns early in consume_type.
    if (rd.pcb && rd.pcb->deviationmode) {
        return;
    }
    qmx_import_t *imp = qmx_find_pre_import(rd.mod, prefix);
    // An import or typedef that is not found is no error at this point: the type stays named
    // without a template, to be dealt with when types are resolved.
    typ_template_t *typ = (imp && imp->mod) ? qmx_find_type(imp->mod, name, true) : nullptr;
    if (typ) {
        typ_set_named_template(typdef, typ);
        typdef->named_btyp = typ_get_basetype(&typ->typdef);
    }
}

status_t consume_type(const type_reader_t &rd, typ_def_t *typdef, bool metadata) {
    tk_chain_t *tkc = rd.tkc;
    // The position is taken before the name is read, so later errors on this type point to where
    // its statement stands.
    qmx_set_error(&typdef->tkerr, rd.mod, TK_CUR_LNUM(tkc), TK_CUR_LPOS(tkc));
    typdef->linenum = TK_CUR_LNUM(tkc);
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    status_t res = yang_consume_pid_string(tkc, rd.mod, &prefix, &name);
    if (res != NO_ERR) {
        return res;
    }
    bool imported = false;
    bind_name(rd, typdef, prefix, name, &imported);
    if (metadata) {
        if (imported) {
            return NO_ERR;
        }
        // bind_name links only imported typedefs, so one of the module itself is resolved right
        // here.
        if (typdef->tclass == TYP_CL_NAMED && !typdef->def.named.typ) {
            return obj_resolve_named_type(rd.pcb, tkc, rd.mod, nullptr, typdef, nullptr, nullptr);
        }
        // A metadata argument names a type and cannot give it a body: decimal64 stays as
        // such modules have always loaded.
        return typ_get_basetype(typdef) == QMX_BT_DECIMAL64 ? NO_ERR : missing_body(rd, typdef);
    }
    if ((res = yang_typ_next(tkc, rd.mod)) != NO_ERR) {
        return res;
    }
    if (TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        // A named type has its definition in the typedef and needs no body, while some built-in
        // types are incomplete without one.
        return typdef->tclass == TYP_CL_SIMPLE ? missing_body(rd, typdef) : NO_ERR;
    }
    if (TK_CUR_TYP(tkc) != TK_TT_LBRACE) {
        yang_report_unexpected(tkc, rd.mod, ERR_WRONG_TOKEN_TYPE, "type name");
        return ERR_WRONG_TOKEN_TYPE;
    }
    if (typdef->tclass == TYP_CL_NAMED) {
        return read_named_body(rd, typdef);
    }
    return read_body(rd, typdef, typdef->def.simple->btyp, false);
}

// ------------------------------------------------------------------ typedef

struct typedef_seen_t : qmx_stmt_extra_reader_t {
    // One flag for each sub-statement that may stand once; the shared readers get its address so
    // that they can notice a repeat.
    boolean units = false, defval = false, status = false, descr = false, ref = false;
};

kw_result_t typedef_substmt(const type_reader_t &rd, typ_template_t *typ, bool *has_type, status_t *typeres,
                            typedef_seen_t *seen) {
    tk_chain_t *tkc = rd.tkc;
    dlq_hdr_t *appinfoQ = &seen->extra.appinfoQ;
    if (yang_typ_is_keyword(tkc, "type")) {
        status_t dup = NO_ERR;
        if (*has_type) {
            log_error("\nError: type-stmt already entered");
            dup = ERR_ENTRY_EXISTS;
            qmx_print_errormsg(tkc, rd.mod, dup);
            // The first type is cleared and the definition set up anew, so restrictions of the two
            // cannot mix. The last type read is the one that stays, and the duplicate is still
            // returned as an error.
            typ_clean_typdef(&typ->typdef);
            typ_init_typdef(&typ->typdef);
        }
        *has_type = true;
        *typeres = consume_type(rd, &typ->typdef, false);
        // typeres speaks of the type alone, and keep_typedef discards the template by it; the
        // returned status also carries the duplicate.
        return {true, *typeres != NO_ERR ? *typeres : dup};
    }
    if (yang_typ_is_keyword(tkc, "units")) {
        return {true, yang_consume_strclause(tkc, rd.mod, &typ->units, &seen->units, appinfoQ)};
    }
    // Default belongs to typedefs and if-feature below to annotations. In the other kind of
    // statement the word falls through to the unexpected-token error.
    if (!typ->is_annotation && yang_typ_is_keyword(tkc, "default")) {
        return {true, yang_consume_strclause(tkc, rd.mod, &typ->defval, &seen->defval, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, "status")) {
        return {true, consume_status(tkc, rd.mod, &typ->status, &seen->status, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, "description")) {
        return {true, yang_consume_descr(tkc, rd.mod, &typ->descr, &seen->descr, appinfoQ)};
    }
    if (yang_typ_is_keyword(tkc, "reference")) {
        return {true, yang_consume_descr(tkc, rd.mod, &typ->ref, &seen->ref, appinfoQ)};
    }
    if (typ->is_annotation && yang_typ_is_keyword(tkc, "if-feature")) {
        return {true, yang_feature_consume_iffeature(tkc, rd.mod, &seen->extra.iffeatureQ, appinfoQ)};
    }
    return NOT_MINE;
}

// A name already taken: in the target queue, or for a typedef in the module and its submodules.
typ_template_t *name_clash(qmx_module_t *mod, dlq_hdr_t *que, const typ_template_t *typ) {
    // The queue is searched first because it need not be the module's own: a nested typedef comes
    // with a queue that the module-wide search below is not given.
    for (auto *old = dlq_firstRec<typ_template_t>(que); old; old = dlq_nextRec(old)) {
        if (!xml_strcmp(old->name, typ->name)) {
            return old;
        }
    }
    return typ->is_annotation ? nullptr : qmx_find_type(mod, typ->name, true);
}

// The name: an identifier for a typedef, the given name for an annotation.
status_t read_typedef_name(const type_reader_t &rd, typ_template_t *typ, const xmlChar *name) {
    if (typ->is_annotation) {
        typ->name = xml_strdup(name);
        return typ->name ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    // An invalid name that could be read stays in typ->name, so the body is still checked;
    // keep_typedef then leaves out the clash search.
    status_t res = yang_consume_string(rd.tkc, rd.mod, &typ->name);
    if (res == NO_ERR && !qmx_valid_name2(typ->name)) {
        res = ERR_INVALID_NAME;
        qmx_print_errormsg(rd.tkc, rd.mod, res);
    }
    return res;
}

// Keeps a template whose type was read and whose name is free; frees any other.
status_t keep_typedef(const type_reader_t &rd, dlq_hdr_t *que, typ_template_t *typ, status_t typeres,
                      status_t result) {
    // Takes over typ in every case: it is either queued or freed here. An error in result that did
    // not come from the type does not stop the queueing, so later uses of the name can still find
    // the definition.
    if (typ->name && qmx_valid_name2(typ->name)) {
        if (typ_template_t *old = name_clash(rd.mod, que, typ)) {
            log_error("\nError: type '%s' is already defined in '%s' on line %u", to_char(typ->name),
                      old->tkerr.mod ? to_char(old->tkerr.mod->name) : "--", old->tkerr.linenum);
            rd.tkc->curerr = &typ->tkerr;
            qmx_print_errormsg(rd.tkc, rd.mod, ERR_DUPLICATE_ENTRY);
            typ_free_template(typ);
            return ERR_DUPLICATE_ENTRY;
        }
    }
    if (typeres != NO_ERR || !typ->name) {
        typ_free_template(typ);
        return result;
    }
    // Points to the template's own name without a copy, so the name must not be freed or replaced
    // while the definition is in use.
    typ->typdef.yang_typename = typ->name;
    dlq_enque(&typ->qhdr, que);
    // Only typedefs in the module's own queue are recorded; one in another queue adds no entry of
    // its own to stmtQ.
    if (rd.mod->stmtmode && que == &rd.mod->typeQ) {
        // a module that keeps its statement order records where the typedef stood
        yang_stmt_t *stmt = yang_new_typ_stmt(typ);
        if (!stmt) {
            log_error("\nError: malloc failure for typ_stmt");
            // The template is in the queue by now, so it must not be freed on this return.
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&stmt->qhdr, &rd.mod->stmtQ);
    }
    return result;
}

// Reads one typedef or, with is_annotation set, one annotation. name matters only for the latter,
// since a typedef takes its name from the chain.
status_t consume_typedef(const type_reader_t &rd, dlq_hdr_t *que, bool is_annotation, const xmlChar *name) {
    tk_chain_t *tkc = rd.tkc;
    typ_template_t *typ = typ_new_template();
    if (!typ) {
        return ERR_INT_MALLOC_FAILED;
    }
    typ->is_annotation = is_annotation;
    // A chain still at its start has no current token whose line and column could be recorded.
    if (tkc->cur && !tk_cur_is_start(tkc)) {
        qmx_set_error(&typ->tkerr, rd.mod, TK_CUR_LNUM(tkc), TK_CUR_LPOS(tkc));
    }
    yang_typ_retres_t ret;
    status_t res = read_typedef_name(rd, typ, name);
    if (!yang_typ_fatal(res)) {
        // A bad but non-fatal name is kept in ret and the brace is still asked for, so the body
        // gets checked too.
        ret.keep(res);
        res = qmx_consume_token(tkc, rd.mod, TK_TT_LBRACE);
    }
    if (res != NO_ERR) {
        typ_free_template(typ);  // a fatal name, or no body to read
        return res;
    }
    bool has_type = false;
    status_t typeres = NO_ERR;
    typedef_seen_t seen;
    res = body_loop(tkc, rd.mod, &seen.extra.appinfoQ, "keyword",
                    [&] { return typedef_substmt(rd, typ, &has_type, &typeres, &seen); });
    // Extension usages and if-features were gathered apart from the template and are handed over
    // once the body has ended. After a fatal status this is left out, as the template is freed
    // anyway.
    if (!yang_typ_fatal(res) && !seen.keep(&typ->extra)) {
        res = ERR_INT_MALLOC_FAILED;
        qmx_print_errormsg(tkc, rd.mod, res);
    }
    if (yang_typ_fatal(res)) {
        typ_free_template(typ);
        return res;
    }
    ret.keep(res);
    if (!has_type) {
        qmx_mod_missing_err(tkc, rd.mod, is_annotation ? "md:annotation" : "typedef", "type");
        ret.keep(ERR_DATA_MISSING);
        // Makes keep_typedef free the template: without a type there is nothing a use of the name
        // could refer to.
        typeres = ERR_DATA_MISSING;
    }
    return keep_typedef(rd, que, typ, typeres, ret.last);
}

}  // namespace

// ------------------------------------------------------------------ entry points

status_t yang_typ_consume_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef) {
    // pcb is not among the required arguments: on this way only bind_name looks at it, and it
    // tests the pointer first.
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    return consume_type({pcb, tkc, mod}, typdef, false);
}

status_t yang_typ_consume_metadata_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                        typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    // With metadata set, consume_type returns before it asks for a ';' or '{', so what follows the
    // type name is left to the caller.
    return consume_type({pcb, tkc, mod}, typdef, true);
}

status_t yang_typ_consume_typedef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typeQ, ERR_MISSING_PARAMETER);
    return consume_typedef({pcb, tkc, mod}, typeQ, false, nullptr);
}

status_t yang_typ_consume_annotation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *name,
                                     dlq_hdr_t *annotationQ) {
    // The name is required because nothing is taken from the chain for it: the next token must
    // already be the '{' of the annotation's body.
    QMX_RET_IF_MISSING(!tkc || !mod || !name || !annotationQ, ERR_MISSING_PARAMETER);
    return consume_typedef({pcb, tkc, mod}, annotationQ, true, name);
}
