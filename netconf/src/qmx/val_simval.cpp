/*
 * Checks text against a type definition, dispatching on the base type, and answers related
 * questions about enum, bit, identity and leafref values. val_simval_ok_max3 is the centre: the
 * val_simval_* wrappers fix some of its arguments, and leafrefs, list members and union members
 * come back into it with the type they resolve to. Strings go on to val_string_ok_ex, which parses
 * path and XPath texts and sends plain ones through length and then patterns. Unions are tried
 * member by member, either on the text alone (val_union_ok_ex) or with instance tests in a value
 * tree (val_union_ok_full). An error-info handed back for a pattern points into the type
 * definition, so the type must outlive its use.
 */
#include "val_simval.h"

#include <vector>

#include "b64.h"
#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmx_list_finish.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "ses.h"
#include "tk.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "val_check.h"
#include "val_enubit.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "xpath_yang_path.h"

namespace {

// RFC 7950 counts a string's length in characters: UTF-8 continuation bytes do not count.
uint32_t utf8_length(const xmlChar *str) {
    // A byte of the form 10xxxxxx continues a character, and masking it with 0xC0 leaves 0x80. For
    // the two bytes C3 A9 the masks give C0 and 80, so the count is 1. The encoding itself is not
    // validated here.
    uint32_t count = 0;
    for (; *str; ++str) {
        if ((*str & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Lengths are checked by the same range code as numbers: the length is put into a uint32 number
// and compared with the type's restriction. The caller picks the unit, characters for plain
// strings and octets or raw text length for binary.
status_t length_ok(typ_def_t *typdef, uint32_t len, qmx_errinfo_t **errinfo) {
    qmx_num_t num{};
    num.u = len;
    return val_range_ok_errinfo(typdef, QMX_BT_UINT32, &num, errinfo);
}

// Decodes the text into a number of the base type and then tests the type's range. A decoding
// error skips the range test and is returned as it stands.
status_t number_ok(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *text, qmx_errinfo_t **errinfo) {
    // A minus sign is refused for unsigned types before any decoding, so "-5" as uint8 never
    // reaches the range test, and "-0" is refused too. The comparison relies on the unsigned types
    // lying together between QMX_BT_UINT8 and QMX_BT_UINT64 in the enumeration.
    if (typ_is_number(btyp) && btyp >= QMX_BT_UINT8 && btyp <= QMX_BT_UINT64 && text[0] == '-') {
        return ERR_INVALID_VALUE;
    }
    qmx_num_t num{};
    // decimal64 needs the type's fraction digits to place the point: with 2 digits, 1.5 stands for
    // 150 times 10 to the power -2. The other number types are decoded from the base type alone.
    status_t res = btyp == QMX_BT_DECIMAL64 ? qmx_decode_dec64(text, typ_get_fraction_digits(typdef), &num)
                                            : qmx_decode_num(text, btyp, &num);
    if (res == NO_ERR) {
        // decimal64 ranges carry no error-info to the caller
        res = val_range_ok_errinfo(typdef, btyp, &num, btyp == QMX_BT_DECIMAL64 ? nullptr : errinfo);
    }
    // Runs after a failed decode as well, which is why num starts out zeroed.
    qmx_clean_num(btyp, &num);
    return res;
}

// Looks the text up among the type's enum names. The if-feature test comes second because it needs
// the name that a successful lookup delivers, and it matters only when the text is a schema
// default.
status_t enum_ok(typ_def_t *typdef, const xmlChar *text, boolean defcond) {
    int32_t value = 0;
    const xmlChar *name = nullptr;
    status_t res = val_enum_ok(typdef, text, &value, &name);
    if (res == NO_ERR && defcond && typ_enumdef_conditional(typ_get_correct_enumdef(typdef), name)) {
        res = ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE;
    }
    return res;
}

// Bits and slist texts: a blank-separated list converted against the (member) type.
status_t list_ok(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *text, qmx_errinfo_t **errinfo,
                 boolean defcond) {
    // An slist takes its members from a separate member type, whereas the names in a bits value
    // belong to the bits type itself.
    typ_def_t *memtyp = btyp == QMX_BT_SLIST ? typ_get_listtyp(typdef) : typdef;
    if (!memtyp) {
        return ERR_INVALID_VALUE;
    }
    qmx_list_t list;
    qmx_init_list(&list, btyp == QMX_BT_SLIST ? typ_get_basetype(memtyp) : QMX_BT_BITS);
    // The order matters: the text is first split into members, then finished against the member
    // type, and only then are the members validated. A failure at one stage skips the later ones
    // but still reaches the cleanup at the end.
    status_t res = qmx_set_list(list.btyp, text, &list);
    if (res == NO_ERR) {
        res = qmx_finish_list(memtyp, &list);
    }
    if (res == NO_ERR) {
        res = val_list_ok_errinfo(typdef, btyp, &list, errinfo);
    }
    // Runs only on a list that has passed validation, so the names looked up here are known to the
    // type. One conditional bit is enough to refuse the whole default.
    if (res == NO_ERR && defcond && btyp == QMX_BT_BITS) {
        typ_def_t *enumdef = typ_get_correct_enumdef(typdef);
        for (qmx_lmem_t *m = qmx_first_lmem(&list); m; m = qmx_next_lmem(m)) {
            if (typ_enumdef_conditional(enumdef, m->val.bit.name)) {
                res = ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE;
                break;
            }
        }
    }
    qmx_clean_list(&list);
    return res;
}

// Identity resolution: a candidate that the type refuses is passed over, so that an identity
// of the same name in another module can still be found.
status_t idref_ok(typ_def_t *typdef, const xmlChar *text, qmx_module_t *mod, boolean defcond) {
    // The identity lookup is given the schema root of the module that defines the type, or a null
    // root when the type records no module.
    qmx_module_t *typmod = typdef->tkerr.mod;
    sm_rootcb_t *rootcb = typmod ? typmod->sm_rootcb : nullptr;
    std::vector<qmx_identity_t *> tried;
    status_t rejected = NO_ERR;
    status_t res = NO_ERR;
    // Each further pass follows a refusal that added one identity to the skip list, so the search
    // moves on to a different candidate and ends when the parser has none left to offer. If the
    // first match has the wrong base and the second a right one, the result is NO_ERR on the
    // second pass.
    for (;;) {
        xmlns_id_t nsid = 0;
        const xmlChar *name = nullptr;
        qmx_identity_t *identity = nullptr;
        // The skip list is built afresh for each call because push_back may move the vector's
        // storage, which would leave an earlier data() pointer dangling.
        res = val_parse_idref_skip(mod, text, &nsid, &name, &identity, rootcb,
                                   val_idref_skip_t{tried.data(), static_cast<uint32_t>(tried.size())});
        if (res != NO_ERR) {
            break;
        }
        if (identity) {
            // A candidate with an acceptable base settles the matter at once, whatever was refused
            // before it. For a default, an identity under an if-feature is reported as conditional
            // instead.
            status_t ok = idref_base_ok(typdef, identity, false);
            if (ok == NO_ERR) {
                return (defcond && qmx_get_identity_conditional(identity))
                           ? ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE
                           : NO_ERR;
            }
            tried.push_back(identity);
            // Kept so that a later "not found" does not hide the more telling reason, that an
            // identity of this name exists but does not fit the type.
            rejected = ok;
            continue;
        }
        // With no identity object, the check by name below needs both a namespace and a local
        // name.
        if (!nsid || !name) {
            res = ERR_NOT_FOUND;
            break;
        }
        qmx_identity_t *found = nullptr;
        res = val_idref_ok_ex(typdef, text, nsid, false, mod, false, nullptr, &found);
        if (res == NO_ERR && defcond && qmx_get_identity_conditional(found)) {
            res = ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE;
        }
        // Success, or a failure with no earlier refusal behind it, is the final answer. Otherwise
        // the loop is left and the earlier refusal is returned.
        if (res == NO_ERR || rejected == NO_ERR) {
            return res;
        }
        break;
    }
    if (rejected != NO_ERR) {
        return rejected;
    }
    // A name that resolves to nothing is reported to the caller as an invalid value, while other
    // errors pass through unchanged.
    return res == ERR_NOT_FOUND ? ERR_INVALID_VALUE : res;
}

// Validates against a union when the caller wants no value back. val_union_ok_ex insists on a
// result value and writes the chosen member's base type into it, so a scratch value is supplied
// and thrown away.
status_t union_ok(typ_def_t *typdef, const xmlChar *text, qmx_errinfo_t **errinfo, qmx_module_t *mod) {
    val_value_t *tmp = val_new_value();
    if (!tmp) {
        return ERR_INT_MALLOC_FAILED;
    }
    tmp->btyp = QMX_BT_UNION;
    tmp->typdef = typdef;
    status_t res = val_union_ok_ex(typdef, text, tmp, errinfo, mod, nullptr);
    // the member's base type marks no content of its own: nothing must be freed for it
    tmp->btyp = QMX_BT_NONE;
    val_free_value(tmp);
    return res;
}

// xmlRegexpExec's answer as a match; an engine failure is logged and matches nothing.
boolean exec_result(int ret) {
    if (ret == 1) {
        return true;
    }
    if (ret < 0) {
        // libxml2 returns 1 for a match, 0 for no match and a negative number for an error, so
        // another positive number is treated as an internal error.
        log_error("\nError: %s", status_text(ERR_INVALID_PATTERN));
    } else if (ret != 0) {
        SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    return false;
}

// Tells whether one pattern refuses the text. *res is filled in before the outcome is known, so
// the caller may read it only when the answer is true.
bool pattern_fails(const typ_pattern_t *pat, const xmlChar *text, status_t *res) {
    if (pat->res != NO_ERR) {
        // an expression that never compiled cannot decide anything: every value fails
        *res = pat->res;
        return true;
    }
    const boolean matched = pat->posix ? val_ocpattern_match(const_cast<regex_t *>(&pat->ocregex), text)
                                       : exec_result(typ_exec_pattern(pat, text));
    *res = ERR_PATTERN_MATCH_FAILED;
    // An inverted pattern (YANG's invert-match) refuses the texts it matches, and a normal one
    // refuses those it does not.
    return pat->invert ? matched : !matched;
}

// Bits are identified by an unsigned position and enums by a signed value, hence the two
// comparisons. Both arrive as int64: position 4294967295 survives the cast back to uint32, and
// enum value -1 stays -1.
typ_enum_t *enum_by_number(typ_def_t *def, qmx_btype_t btyp, int64_t number) {
    for (typ_enum_t *e = typ_first_enumdef(def); e; e = typ_next_enumdef(e)) {
        if (btyp == QMX_BT_BITS ? e->pos == static_cast<uint32_t>(number) : e->val == number) {
            return e;
        }
    }
    return nullptr;
}

// Local restrictions first, then each typedef down to the simple definition.
const xmlChar *name_by_number(typ_def_t *typdef, qmx_btype_t btyp, int64_t number) {
    // The limit of 64 steps ends the walk even if the typedef chain is circular. Running out of
    // steps or of typedefs, or meeting a class that is neither simple nor named, ends in the
    // internal error at the bottom.
    for (uint32_t steps = 0; typdef && steps < 64; ++steps) {
        if (typdef->tclass == TYP_CL_SIMPLE) {
            typ_enum_t *e = enum_by_number(typdef, btyp, number);
            return e ? e->name : nullptr;
        }
        if (typdef->tclass != TYP_CL_NAMED) {
            break;
        }
        typ_def_t *local = typ_get_new_named(typdef);
        // A typedef that restates its enums or bits narrows the set, so its own list is decisive.
        // If the parent has 1, 2 and 3 and this level keeps 1 and 2, number 3 gives null rather
        // than the parent's name. An empty list means no restriction, and the search goes on to
        // the parent.
        if (local && !dlq_isEmpty(&local->def.simple->valQ)) {
            typ_enum_t *e = enum_by_number(local, btyp, number);
            return e ? e->name : nullptr;
        }
        typdef = typ_get_parent_typdef(typdef);
    }
    SET_ERROR(ERR_INT_INVALID_VALUE);
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ the validator

status_t val_simval_ok_max3(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                            qmx_module_t *mod, boolean logerrors, boolean defcond, boolean base64) {
    // Cleared before the parameter check, so a caller never sees a stale pointer, even when the
    // type is missing.
    if (errinfo) {
        *errinfo = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef, ERR_MISSING_PARAMETER);
    // A null text is validated as the empty text, so the checks called below can read text[0]
    // without testing for null.
    const xmlChar *text = simval ? simval : to_xml("");
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    switch (btyp) {
        case QMX_BT_NONE:
            return ERR_DEFINITION_NOT_FOUND;
        // These types have no simple text form, so no text can be valid for them.
        case QMX_BT_ANY:
        case QMX_BT_CONTAINER:
        case QMX_BT_CHOICE:
        case QMX_BT_LIST:
        case QMX_BT_ANYDATA:
        case QMX_BT_EXTERN:
        case QMX_BT_INTERN:
            return ERR_INVALID_VALUE;
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return list_ok(typdef, btyp, text, errinfo, defcond);
        case QMX_BT_ENUM:
            return enum_ok(typdef, text, defcond);
        case QMX_BT_EMPTY:
            // Even a single blank makes the value invalid, since nothing is trimmed here.
            return *text ? ERR_INVALID_VALUE : NO_ERR;
        case QMX_BT_BOOLEAN:
            return (qmx_is_true(text) || qmx_is_false(text)) ? NO_ERR : ERR_INVALID_VALUE;
        case QMX_BT_STRING:
        case QMX_BT_BINARY:
            // No session is passed on, so prefixes in a path text are not resolved through a
            // message reader on this route.
            return val_string_ok_ex(nullptr, typdef, btyp, text, errinfo, logerrors, base64);
        case QMX_BT_INSTANCE_ID:
            return val_string_ok_ex(nullptr, typdef, btyp, text, errinfo, logerrors, false);
        case QMX_BT_UNION:
            return union_ok(typdef, text, errinfo, mod);
        case QMX_BT_LEAFREF: {
            // A leafref has the value space of the leaf it points to, so the text is checked
            // against that leaf's type with the same flags. Whether an instance with this value
            // exists is not tested here; member_instance_ok does that for union members.
            typ_def_t *target = typ_get_xref_typdef(typdef);
            return target ? val_simval_ok_max3(target, simval, errinfo, mod, logerrors, defcond, base64)
                          : ERR_INVALID_VALUE;
        }
        case QMX_BT_IDREF:
            return idref_ok(typdef, text, mod, defcond);
        default:
            // Numbers are caught by the default branch, so a new base type that is not numeric
            // needs a case of its own or it ends as an internal error.
            if (typ_is_number(btyp)) {
                return number_ok(typdef, btyp, text, errinfo);
            }
            return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
}

// The shortest form: errors are logged, no error-info is returned, and no module is given for
// resolving identity prefixes.
status_t val_simval_check(typ_def_t *typdef, const xmlChar *simval) {
    QMX_RET_IF_MISSING(!typdef, ERR_MISSING_PARAMETER);
    return val_simval_ok_max3(typdef, simval, nullptr, nullptr, true, false, false);
}

status_t val_simval_check_errinfo(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo) {
    return val_simval_ok_max3(typdef, simval, errinfo, nullptr, true, false, false);
}

status_t val_simval_ok_max(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                           qmx_module_t *mod) {
    return val_simval_ok_max3(typdef, simval, errinfo, mod, true, false, false);
}

status_t val_simval_check_log(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                              qmx_module_t *mod, boolean logerrors) {
    return val_simval_ok_max3(typdef, simval, errinfo, mod, logerrors, false, false);
}

// The form for schema defaults: with defcond set, a value that depends on an if-feature is refused
// although its name is valid.
status_t val_simval_ok_cond(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                            qmx_module_t *mod, boolean logerrors, boolean defcond) {
    return val_simval_ok_max3(typdef, simval, errinfo, mod, logerrors, defcond, false);
}

// ------------------------------------------------------------------ strings and patterns

namespace {

// An instance identifier must name a node of the loaded schema; prefixes resolve against the
// session's message when there is one.
status_t instance_ok(ses_scb_t *scb, const xmlChar *strval, bool schema_instance, boolean logerrors) {
    xpath_pcb_t *pcb = xpath_new_pcb_ex(strval, nullptr, nullptr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Without a session reader the parser gets no extension, and the path is parsed without
    // message context.
    if (scb && scb->reader) {
        xpath_ext_t *ext = xpath_make_ext(pcb);
        if (!ext) {
            xpath_free_pcb(pcb);
            return ERR_INT_MALLOC_FAILED;
        }
        ext->reader = scb->reader;
    }
    status_t res = xpath_yang_parse_path_ex(nullptr, nullptr,
                                            schema_instance ? XP_SRC_SCHEMA_INSTANCEID : XP_SRC_INSTANCEID,
                                            pcb, logerrors, nullptr);
    // Parsing settles the syntax, and the second step walks the parsed path over the schema. The
    // node found is not needed, only whether the walk succeeds.
    if (res == NO_ERR) {
        obj_template_t *target = nullptr;
        res = xpath_yang_validate_path(nullptr, qmx_get_gen_root(), pcb, schema_instance, &target, logerrors,
                                       false);
    }
    xpath_free_pcb(pcb);
    return res;
}

status_t xpath_string_ok(const xmlChar *strval, boolean logerrors) {
    xpath_pcb_t *pcb = xpath_new_pcb_ex(strval, nullptr, nullptr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->log_errors = logerrors;
    obj_template_t *root = qmx_get_gen_root();
    status_t res = parse_expr(nullptr, nullptr, pcb, XP_SRC_YANG);
    if (res == NO_ERR) {
        // A syntax error is reported before a missing document root, because the root is needed
        // only for validating the parsed expression against the schema.
        res = root ? xpath1_validate_expr(obj_get_mod(root), root, pcb) : ERR_OPERATION_FAILED;
    }
    xpath_free_pcb(pcb);
    return res;
}

}  // namespace

status_t val_string_ok_ex(ses_scb_t *scb, typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                          qmx_errinfo_t **errinfo, boolean logerrors, boolean base64) {
    if (errinfo) {
        *errinfo = nullptr;
    }
    // Unlike val_simval_ok_max3, a null text is an error here, and callers that mean the empty
    // text must pass "".
    QMX_RET_IF_MISSING(!typdef || !strval, ERR_OPERATION_FAILED);
    switch (btyp) {
        case QMX_BT_STRING: {
            // The class is asked of the type because XPath and schema-instance strings share the
            // base type string. Their texts are parsed as paths or expressions, and only the plain
            // class leaves the inner switch.
            switch (typ_get_string_class(typdef)) {
                case TYP_STRING_SCHEMA_INSTANCE:
                    return instance_ok(scb, strval, true, logerrors);
                case TYP_STRING_XPATH:
                    return xpath_string_ok(strval, logerrors);
                case TYP_STRING_PLAIN:
                    break;
            }
            return val_plain_string_ok(typdef, strval, errinfo);
        }
        case QMX_BT_INSTANCE_ID:
            return instance_ok(scb, strval, false, logerrors);
        case QMX_BT_BINARY: {
            // With base64 set, the length restriction applies to the decoded octets: "AAEC" has 4
            // characters but stands for 3 octets. Otherwise the text length itself is tested.
            const uint32_t len = xml_strlen(strval);
            return length_ok(typdef, base64 ? b64_get_decoded_len(strval, len) : len, errinfo);
        }
        case QMX_BT_LEAFREF: {
            // The target's check runs without the caller's error-info, so *errinfo stays null for
            // a leafref on this path.
            typ_def_t *target = typ_get_xref_typdef(typdef);
            return target ? val_simval_ok_max3(target, strval, nullptr, nullptr, true, false, false)
                          : ERR_OPERATION_FAILED;
        }
        default:
            return ERR_VAL_WRONG_DATA_TYPE;
    }
}

status_t val_plain_string_ok(typ_def_t *typdef, const xmlChar *strval, qmx_errinfo_t **errinfo) {
    if (errinfo) {
        *errinfo = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef || !strval, ERR_OPERATION_FAILED);
    // Length goes first, so a text that breaks both the length and a pattern reports the length
    // error, and no regular expression is run for it.
    status_t res = length_ok(typdef, utf8_length(strval), errinfo);
    return res != NO_ERR ? res : val_pattern_ok_errinfo(typdef, strval, errinfo);
}

status_t val_string_ok_msg(ses_scb_t *scb, typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                           qmx_errinfo_t **errinfo, boolean logerrors) {
    return val_string_ok_ex(scb, typdef, btyp, strval, errinfo, logerrors, false);
}

status_t val_string_ok(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval) {
    return val_string_ok_ex(nullptr, typdef, btyp, strval, nullptr, true, false);
}

status_t val_string_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                               qmx_errinfo_t **errinfo) {
    return val_string_ok_ex(nullptr, typdef, btyp, strval, errinfo, true, false);
}

status_t val_pattern_ok_errinfo(typ_def_t *typdef, const xmlChar *strval, qmx_errinfo_t **errinfo) {
    if (errinfo) {
        *errinfo = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef, ERR_MISSING_PARAMETER);
    if (typ_get_basetype(typdef) != QMX_BT_STRING) {
        return ERR_VAL_WRONG_DATA_TYPE;
    }
    const xmlChar *text = strval ? strval : to_xml("");
    // Patterns add up along the typedef chain: the text must satisfy those of the type itself and
    // those of each ancestor. The walk starts at the most derived type, so its error is the one
    // reported when several would fail.
    for (typ_def_t *def = typdef; def; def = typ_get_parent_typdef(def)) {
        for (typ_pattern_t *pat = typ_get_first_pattern(def); pat; pat = typ_get_next_pattern(pat)) {
            status_t res = NO_ERR;
            if (pattern_fails(pat, text, &res)) {
                // The error-info handed out is the pattern's own field, not a copy, so the caller
                // must not free it. It is set only when the pattern carries some content there.
                if (errinfo && qmx_errinfo_set(&pat->pat_errinfo)) {
                    *errinfo = &pat->pat_errinfo;
                }
                return res;
            }
        }
    }
    return NO_ERR;
}

status_t val_pattern_check(typ_def_t *typdef, const xmlChar *strval) {
    QMX_RET_IF_MISSING(!typdef, ERR_MISSING_PARAMETER);
    return val_pattern_ok_errinfo(typdef, strval, nullptr);
}

boolean val_pattern_match(xmlRegexpPtr regex, const xmlChar *strval) {
    QMX_RET_IF_MISSING(!regex || !strval, false);
    return exec_result(xmlRegexpExec(regex, strval));
}

// The counterpart of val_pattern_match for patterns compiled with the POSIX library. regexec finds
// a match anywhere in the text, so matching the whole text depends on anchors in the expression,
// whereas libxml2 matches the whole text by itself.
boolean val_ocpattern_match(regex_t *ocregex, const xmlChar *strval) {
    QMX_RET_IF_MISSING(!ocregex || !strval, false);
    regmatch_t pmatch[2];
    const int ret = regexec(ocregex, to_char(strval), 2, pmatch, 0);
    if (ret == 0) {
        return true;
    }
    // REG_NOMATCH is the ordinary negative answer and stays silent, while other codes are reported
    // before the text is treated as not matching.
    if (ret < 0) {
        log_error("\nError: %s", status_text(ERR_INVALID_PATTERN));
    } else if (ret != REG_NOMATCH) {
        SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    return false;
}

// ------------------------------------------------------------------ unions and lists

status_t val_union_ok_ex(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval,
                         qmx_errinfo_t **errinfo, qmx_module_t *mod, typ_def_t **rettypdef) {
    QMX_RET_IF_MISSING(!typdef || !resultval, ERR_MISSING_PARAMETER);
    if (errinfo) {
        *errinfo = nullptr;
    }
    if (rettypdef) {
        *rettypdef = nullptr;
    }
    // A union without members cannot accept anything and is reported as a failed operation rather
    // than as an invalid value.
    typ_unionnode_t *un = typ_first_unionnode(typdef);
    if (!un) {
        return ERR_OPERATION_FAILED;
    }
    // Order decides: with the members int8 and string, "12" is taken as int8 although string would
    // accept it too, and "300" falls through to string.
    for (bool first = true; un; un = dlq_nextRec(un), first = false) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        if (!member) {
            return first ? ERR_OPERATION_FAILED : SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        const qmx_btype_t btyp = typ_get_basetype(member);
        status_t res = NO_ERR;
        if (btyp == QMX_BT_UNION) {
            res = val_union_ok_ex(member, strval, resultval, errinfo, mod, rettypdef);
        } else if (btyp == QMX_BT_BINARY) {
            res = val_binary_ok(member, strval, resultval, errinfo);
        } else {
            // Logging is off because a refusal by one member is normal while later members may
            // still accept the text.
            res = val_simval_ok_max3(member, strval, errinfo, mod, false, false, false);
            if (res == NO_ERR && (btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF) &&
                typ_get_constrained(member)) {
                // Only the text was checked here, so the flag records that the chosen member also
                // requires an existing instance.
                resultval->flags |= VAL_FL_UNION_REQINST;
            }
        }
        if (res == NO_ERR) {
            // A nested union has already stored its own accepting member and base type, so the
            // outer level must not overwrite them. For a union holding a union of int8 and string,
            // "abc" reports string and not the inner union.
            if (rettypdef && !*rettypdef) {
                *rettypdef = member;
            }
            if (btyp != QMX_BT_UNION) {
                resultval->btyp = btyp;
            }
            return NO_ERR;
        }
        // Running out of memory says nothing about the text, so it stops the search instead of
        // counting as a refusal.
        if (res == ERR_INT_MALLOC_FAILED) {
            return res;
        }
    }
    return ERR_INVALID_VALUE;
}

status_t val_union_check(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval) {
    QMX_RET_IF_MISSING(!typdef || !strval || !resultval, ERR_MISSING_PARAMETER);
    return val_union_ok_ex(typdef, strval, resultval, nullptr, nullptr, nullptr);
}

status_t val_union_check_errinfo(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval,
                                 qmx_errinfo_t **errinfo) {
    return val_union_ok_ex(typdef, strval, resultval, errinfo, nullptr, nullptr);
}

// Checks the members in order and stops at the first one refused. With QMX_BT_SLIST a member is
// validated as text of the member type; any other base type is handled as bits, whose members are
// looked up by name. An empty list passes.
status_t val_list_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, qmx_list_t *list, qmx_errinfo_t **errinfo) {
    if (errinfo) {
        *errinfo = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef || !list, ERR_MISSING_PARAMETER);
    typ_def_t *memtyp = btyp == QMX_BT_SLIST ? typ_get_listtyp(typdef) : nullptr;
    for (qmx_lmem_t *m = qmx_first_lmem(list); m; m = qmx_next_lmem(m)) {
        status_t res = NO_ERR;
        if (btyp == QMX_BT_SLIST) {
            res = memtyp ? val_simval_ok_max3(memtyp, m->val.str, errinfo, nullptr, true, false, false)
                         : ERR_INVALID_VALUE;
        } else {
            res = val_bit_ok(typdef, m->val.bit.name, nullptr);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t val_list_check(typ_def_t *typdef, qmx_btype_t btyp, qmx_list_t *list) {
    return val_list_ok_errinfo(typdef, btyp, list, nullptr);
}

// ------------------------------------------------------------------ identities

boolean val_idref_derived_from(qmx_module_t *mod, val_value_t *val, const xmlChar *qname, boolean orself) {
    QMX_RET_IF_MISSING(!val || !qname, false);
    if (!val->typdef || typ_get_basetype(val->typdef) != QMX_BT_IDREF || !val->v.idref.name) {
        return false;
    }
    sm_rootcb_t *rootcb = nullptr;
    qmx_identity_t *identity = val->v.idref.identity;
    // A value may carry just the name and namespace of its identity, in which case the identity is
    // looked up now. The result is not stored back in the value.
    if (!identity) {
        identity = get_identity_from_qname(rootcb, nullptr, val->v.idref.name, val->v.idref.nsid);
    }
    qmx_identity_t *base = get_identity_from_qname(rootcb, mod, qname, 0);
    if (!identity || !base) {
        return false;
    }
    // A shortcut that skips the walk when the type does not accept the base and the identity has
    // at most one base. With two or more bases, the identity may still reach the asked one by a
    // different line, so the full test has to decide.
    if (idref_base_ok(val->typdef, base, true) != NO_ERR && qmx_identity_base_count(identity) <= 1) {
        return false;
    }
    return identity_derived_from(identity, base, orself) == NO_ERR;
}

// Takes an identity that is already resolved, so it needs none of the name search in idref_ok and
// tests just the base required by the type.
status_t val_identity_ok(typ_def_t *typdef, qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!typdef || !identity, ERR_MISSING_PARAMETER);
    if (typ_get_basetype(typdef) != QMX_BT_IDREF) {
        return ERR_WRONG_DATA_TYPE;
    }
    return idref_base_ok(typdef, identity, false);
}

// Asks of a finished value what the defcond flag asks of a text: does it name an enum, identity or
// bit that depends on an if-feature? A missing value or type counts as not conditional, and so
// does an identity that has not been resolved.
boolean val_has_conditional_value(val_value_t *val) {
    if (!val || !val->typdef) {
        return false;
    }
    switch (val->btyp) {
        case QMX_BT_ENUM:
            return val->v.enu.name &&
                   typ_enumdef_conditional(typ_get_correct_enumdef(val->typdef), val->v.enu.name);
        case QMX_BT_IDREF:
            return val->v.idref.identity && qmx_get_identity_conditional(val->v.idref.identity);
        case QMX_BT_BITS: {
            typ_def_t *enumdef = typ_get_correct_enumdef(val->typdef);
            // The first conditional bit decides, and members without a name are passed over.
            for (qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m; m = qmx_next_lmem(m)) {
                if (m->val.bit.name && typ_enumdef_conditional(enumdef, m->val.bit.name)) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

// ------------------------------------------------------------------ names by number

const xmlChar *val_find_bit_name(val_value_t *val, uint32_t bitnum) {
    if (!val || !val->typdef || typ_get_basetype(val->typdef) != QMX_BT_BITS) {
        return nullptr;
    }
    return name_by_number(val->typdef, QMX_BT_BITS, bitnum);
}

const xmlChar *val_find_enum_name(val_value_t *val, int32_t enunum) {
    // A null value gives a null name without an error report, as the quiet form of the macro is
    // used.
    QMX_RET_QUIET_IF_MISSING(!val, nullptr);
    return val_find_enum_name2(typ_get_basetype(val->typdef), val->typdef, enunum);
}

const xmlChar *val_find_enum_name2(qmx_btype_t btyp, typ_def_t *typdef, int32_t enunum) {
    if (btyp != QMX_BT_ENUM || !typdef) {
        return nullptr;
    }
    return name_by_number(typdef, QMX_BT_ENUM, enunum);
}

// ------------------------------------------------------------------ leafref targets

typ_def_t *val_get_leafref_typdef_ex(val_value_t *val, boolean union_member) {
    if (!val || !val->obj || val->btyp != QMX_BT_LEAFREF) {
        return nullptr;
    }
    typ_def_t *target = val_get_leafref_typdef(val);
    // A union target is returned as it is unless the caller asks for the member, and other targets
    // need no search.
    if (!union_member || !target || typ_get_basetype(target) != QMX_BT_UNION) {
        return target;
    }
    uint32_t len = 0;
    // The value is printed twice: the first call, without a buffer, only measures it, and the
    // second fills a buffer of that length plus one for the terminating zero.
    if (val_sprintf_simval(nullptr, val, &len) != NO_ERR) {
        return nullptr;
    }
    auto *buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!buff) {
        return nullptr;
    }
    typ_def_t *member = nullptr;
    if (val_sprintf_simval(buff, val, &len) == NO_ERR) {
        val_value_t *tmp = val_new_value();
        if (tmp) {
            tmp->btyp = QMX_BT_UNION;
            tmp->typdef = target;
            // When no member takes the text, the union itself is returned. Null therefore means
            // that there is no target or that printing or allocation failed.
            if (val_union_ok_ex(target, buff, tmp, nullptr, nullptr, &member) != NO_ERR) {
                member = target;
            }
            // Reset because val_union_ok_ex may have set the member's base type on a scratch value
            // that holds no such content, as in union_ok.
            tmp->btyp = QMX_BT_NONE;
            val_free_value(tmp);
        }
    }
    qmx_mem_free(buff);
    return member;
}

// ------------------------------------------------------------------ unions with instance tests

namespace {

// A readable name for the trace lines: the YANG type name if there is one, then the typedef's
// name, then the symbol of the base type.
const char *member_label(typ_def_t *member) {
    const xmlChar *name = typ_get_yang_typename(member);
    if (!name) {
        name = typ_get_name(member);
    }
    if (name) {
        return to_char(name);
    }
    const qmx_btype_t btyp = typ_get_basetype(member);
    return btyp != QMX_BT_NONE ? tk_get_btype_sym(btyp) : "none";
}

// A leafref must name an existing node of the same value; an instance-identifier type has
// no path of its own to evaluate.
status_t member_instance_ok(typ_def_t *member, qmx_btype_t btyp, val_value_t *context, val_value_t *root,
                            const xmlChar *strval) {
    xpath_pcb_t *path = typ_get_leafref_pcb(member);
    if (!path) {
        return ERR_OPERATION_FAILED;
    }
    // The evaluation works on a clone, which is freed below, so the parsed path held by the type
    // stays intact for the next value.
    xpath_pcb_t *pcb = xpath_clone_pcb(path);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_xmlexpr(nullptr, pcb, context, root, FALSE, TRUE, &res);
    if (!result) {
        xpath_free_pcb(pcb);
        return ERR_OPERATION_FAILED;
    }
    // the result value takes the text only once a member accepts it: compare the text
    const bool found = btyp == QMX_BT_LEAFREF
                           ? xpath1_find_val_in_nodeset(result, strval ? strval : to_xml(""))
                           : xpath_resnode_count(result) > 0;
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return found ? NO_ERR : ERR_REQUIRED_VALUE_INSTANCE_NOT_FOUND;
}

// The text is copied first: it may be the result value's own content, which the setter frees.
status_t set_member_value(typ_def_t *member, const xmlChar *strval, val_value_t *resultval) {
    xmlChar *copy = xml_strdup(strval ? strval : to_xml(""));
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    xmlns_id_t nsid = resultval->nsid;
    // Falls back to the namespace of the schema object when the value has none yet, so that
    // setting the content does not leave it without one.
    if (!nsid && resultval->obj) {
        nsid = obj_get_nsid(resultval->obj);
    }
    const xmlChar *name = resultval->name;
    status_t res = val_set_simval_str(resultval, member, nsid, name,
                                      name ? static_cast<uint32_t>(xmlStrlen(name)) : 0, copy);
    qmx_mem_free(copy);
    return res;
}

// Tests a single member and picks the strictest check that applies. A leafref or
// instance-identifier that requires an instance must be found in the tree; without that
// requirement it drops to the plain text check at the end.
status_t member_ok(typ_def_t *member, const xmlChar *strval, val_value_t *context, val_value_t *root,
                   val_value_t *resultval, qmx_errinfo_t **errinfo) {
    const qmx_btype_t btyp = typ_get_basetype(member);
    if (btyp == QMX_BT_BINARY) {
        return val_binary_ok(member, strval, resultval, errinfo);
    }
    if ((btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF) && typ_get_constrained(member)) {
        return member_instance_ok(member, btyp, context, root, strval);
    }
    if (btyp == QMX_BT_UNION) {
        return val_union_ok_full(member, strval, context, root, resultval, errinfo);
    }
    return val_simval_ok_max3(member, strval, errinfo, nullptr, FALSE, FALSE, FALSE);
}

}  // namespace

status_t val_union_ok_full(typ_def_t *typdef, const xmlChar *strval, val_value_t *contextval,
                           val_value_t *rootval, val_value_t *resultval, qmx_errinfo_t **errinfo) {
    QMX_RET_IF_MISSING(!typdef || !contextval || !rootval || !resultval, ERR_MISSING_PARAMETER);
    typ_unionnode_t *un = typ_first_unionnode(typdef);
    if (!un) {
        return ERR_OPERATION_FAILED;
    }
    const bool trace = log_get_debug_level() > LOG_DEBUG_DEBUG3;
    // Members are tried in schema order, and any failure except lack of memory moves on to the
    // next one.
    for (; un; un = dlq_nextRec(un)) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        if (!member) {
            return SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        if (trace) {
            log_debug3("\nChecking union member type '%s' for '%s'", member_label(member),
                       resultval->name ? to_char(resultval->name) : "");
        }
        status_t res = member_ok(member, strval, contextval, rootval, resultval, errinfo);
        if (res == ERR_INT_MALLOC_FAILED) {
            return res;
        }
        if (res != NO_ERR) {
            continue;
        }
        if (trace) {
            log_debug3("\nFound OK union member type '%s' for '%s'", member_label(member),
                       resultval->name ? to_char(resultval->name) : "");
        }
        // The nested call has already set the result from its own accepting member. Setting it
        // again here would use the inner union as the type in place of that member.
        if (typ_get_basetype(member) == QMX_BT_UNION) {
            return NO_ERR;
        }
        // The result gets its content only after a member has accepted the text, and a failure to
        // set it ends the search instead of trying further members.
        return set_member_value(member, strval, resultval);
    }
    return ERR_INVALID_VALUE;
}
