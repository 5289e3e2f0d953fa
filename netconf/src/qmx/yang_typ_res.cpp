/*
 * Resolves type definitions once they have been read: binds type names, checks restrictions
 * against the builtin base type, turns range bounds into numbers, compares ranges along the
 * derivation chain, and tests defaults. The work is split into two passes that share a small
 * context record. The first sets TYP_FL_UNRESOLVED on a type whose base is still unknown, and the
 * final pass takes such types up again, binds leafref paths and judges the defaults that had to
 * wait. A typedef's res field carries its first-pass result, and the final pass leaves out those
 * that failed. Ranges are resolved from the base downwards, because min and max in a derived type
 * take their numbers from the range above it.
 */
#include "yang_typ_res.h"

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_named.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "val_check.h"
#include "val_simval.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_feature.h"
#include "yang_typ_ref.h"
#include "yang_typ_stmt.h"

namespace {

// Limits walks up the parent chain and the depth of two recursions. In a chain such as a, b, c, b,
// c the start never comes round again, so comparing with the start alone would not end the walk.
constexpr uint32_t MAX_CHAIN = 4096;

// Where resolution stands: what it reports at, and what the type belongs to.
struct res_ctx_t {
    // NULL in the final pass, which has no parser control block to hand on.
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    // NULL for typedefs at the top of a module and throughout the final typedef pass. It supplies
    // the name in messages and the status and module used for a default.
    obj_template_t *obj;
    // Set only by the grouping entry. A context with neither obj nor grp stands for the module
    // level, where the shadowing check does not apply.
    grp_template_t *grp;
    const typ_template_t *typ;  // the typedef being resolved, if any
};

// Points the error position at the definition when its module was recorded. Otherwise the position
// already held by the token chain is used.
void report(const res_ctx_t &rc, typ_def_t *at, status_t res) {
    if (at && at->tkerr.mod) {
        rc.tkc->curerr = &at->tkerr;
    }
    qmx_print_errormsg(rc.tkc, rc.mod, res);
}

// The name is for log messages only: the caller's name first, then the type name as written, then
// a fixed text, so the result is never NULL.
const char *type_label(const typ_def_t *typdef, const xmlChar *name) {
    if (name) {
        return to_char(name);
    }
    if (typdef->tclass == TYP_CL_NAMED && typdef->typenamestr) {
        return to_char(typdef->typenamestr);
    }
    return "(unnamed type)";
}

// Resolution rewrites the records of a range, never an empty range itself; a definition
// that holds records already has its own simple part, so reading the range must not copy it.
typ_range_t *own_range(typ_def_t *typdef) {
    return const_cast<typ_range_t *>(typ_get_crange_con(typdef));
}

// A range record with no parts counts as no range, so the search for a carrier goes on past it.
bool has_parts(typ_def_t *typdef) {
    typ_range_t *r = own_range(typdef);
    return r && !dlq_isEmpty(&r->rangeQ);
}

// The nearest definition from typdef up the chain that carries range parts.
typ_def_t *range_carrier(typ_def_t *typdef) {
    // The search includes typdef itself. To reach the next carrier above, callers pass its parent.
    // A NULL argument gives NULL, which ends their loops.
    for (uint32_t steps = 0; typdef && steps < MAX_CHAIN; ++steps) {
        if (has_parts(typdef)) {
            return typdef;
        }
        typdef = typ_get_parent_typdef(typdef);
    }
    return nullptr;
}

// ------------------------------------------------------------------ loops and restrictions

status_t check_named_type_loop(const res_ctx_t &rc, typ_def_t *typdef) {
    // Runs after the names are bound and before the base type is looked up through the chain. With
    // a derived from b and b from a, the walk from a meets b, then a again, and reports the loop.
    typ_def_t *p = typ_get_parent_typdef(typdef);
    for (uint32_t steps = 0; p && steps < MAX_CHAIN; ++steps) {
        if (p == typdef) {
            log_error("\nError: named type loops with type '%s' on line %u", to_char(typdef->typenamestr),
                      typdef->tkerr.linenum);
            report(rc, typdef, ERR_DEFINITION_LOOP_DETECTED);
            return ERR_DEFINITION_LOOP_DETECTED;
        }
        p = typ_get_parent_typdef(p);
    }
    return NO_ERR;
}

// The format must hold exactly one %s, which receives the name of the base type.
status_t restriction_error(const res_ctx_t &rc, typ_def_t *at, const char *fmt, qmx_btype_t btyp) {
    log_error(fmt, tk_get_btype_sym(btyp));
    report(rc, at, ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE);
    return ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
}

// The restrictions written in one simple definition against the eventual base type.
status_t check_restriction_types(const res_ctx_t &rc, typ_def_t *sim, typ_def_t *at, qmx_btype_t btyp) {
    // Nothing is judged here for a union, whose members are resolved one by one in resolve_union.
    if (btyp == QMX_BT_UNION) {
        return NO_ERR;
    }
    // Not an error: it tells the caller that the base is still unknown, and the caller then marks
    // the type as unresolved.
    if (btyp == QMX_BT_NONE) {
        return INFO_OPERATION_SKIPPED;
    }
    const typ_simple_t &s = *sim->def.simple;
    // Length statements are kept in the same queue as ranges, which is why strings and binary are
    // accepted beside the numeric types.
    if (!dlq_isEmpty(&s.range.rangeQ) && !typ_is_number(btyp) && !typ_is_string(btyp) &&
        btyp != QMX_BT_BINARY) {
        return restriction_error(rc, at, "\nError: Range or length not allowed for the %s builtin type",
                                 btyp);
    }
    if (!dlq_isEmpty(&s.patternQ) && btyp != QMX_BT_STRING) {
        return restriction_error(rc, at, "\nError: keyword 'pattern' within a restriction for a %s type",
                                 btyp);
    }
    const bool has_enubits = !dlq_isEmpty(&s.valQ);
    // Enums and bits share one queue, and the flag of the first record decides for the whole queue
    // which of the two it holds.
    const bool bits = has_enubits && (dlq_firstRec<typ_enum_t>(&s.valQ)->flags & TYP_FL_ISBITS);
    if (has_enubits && !bits && btyp != QMX_BT_ENUM) {
        return restriction_error(rc, at, "\nError: keyword 'enumeration' within a restriction for a %s type",
                                 btyp);
    }
    if (bits && btyp != QMX_BT_BITS) {
        return restriction_error(rc, at, "\nError: keyword 'bit' within a restriction for a %s type", btyp);
    }
    return NO_ERR;
}

// Walks up from typdef through the named definitions and looks at the restrictions each adds
// itself. Errors that are not fatal are remembered and the walk goes on, so one call can report
// several levels.
status_t check_derived_restrictions(const res_ctx_t &rc, typ_def_t *typdef) {
    if (typdef->tclass == TYP_CL_SIMPLE) {
        return check_restriction_types(rc, typdef, typdef, typdef->def.simple->btyp);
    }
    const qmx_btype_t btyp = typ_get_basetype2(typdef);
    yang_typ_retres_t ret;
    for (typ_def_t *d = typdef; d && d->tclass == TYP_CL_NAMED; d = typ_get_parent_typdef(d)) {
        typ_def_t *local = typ_get_new_named(d);
        if (!local) {
            continue;
        }
        // A local part without a base type has not been checked yet. It is given the eventual base
        // and checked once. On a later run its base already matches, neither branch applies and
        // nothing is reported twice.
        if (local->def.simple->btyp == QMX_BT_NONE) {
            typ_set_simple_btyp(local, btyp);
            status_t res = check_restriction_types(rc, local, d, btyp);
            if (res == INFO_OPERATION_SKIPPED) {
                typdef->flags |= TYP_FL_UNRESOLVED;
            } else if (yang_typ_fatal(res)) {
                return res;
            } else {
                ret.keep(res);
            }
        } else if (local->def.simple->btyp != btyp) {
            log_error("\nError: Derived type '%s' does not match the eventual builtin type (%s)",
                      to_char(d->typenamestr), tk_get_btype_sym(btyp));
            report(rc, typdef, ERR_VAL_WRONG_DATA_TYPE);
            ret.keep(ERR_VAL_WRONG_DATA_TYPE);
        }
    }
    return ret.last;
}

// ------------------------------------------------------------------ range bounds

struct ref_parts_t {
    // The outer ends of the nearest range above a definition. Both are NULL when the chain above
    // has no range, and then the limits of the base type are used.
    const typ_rangedef_t *first = nullptr;
    const typ_rangedef_t *last = nullptr;
};

// A min or max keyword: the reference part's bound, else the limit of the type.
void keyword_bound(typ_rangedef_t *rv, qmx_num_t *num, bool is_max, const ref_parts_t &ref, qmx_btype_t rtyp,
                   uint8_t ninf_flag, uint8_t inf_flag) {
    // With "1..10 | 20..30" above, min becomes 1 from the first part and max becomes 30 from the
    // last. The parts between play no role.
    const typ_rangedef_t *from = is_max ? ref.last : ref.first;
    if (from) {
        const qmx_num_t &src = is_max ? from->ub : from->lb;
        // An infinite end has no number to copy, so its flag is carried over instead. With
        // "0..INF" above, an upper bound of max gets the upper INF flag. The caller passes the two
        // flags that belong to the end being set.
        const uint8_t open = is_max ? (from->flags & TYP_FL_UBINF2  ? inf_flag
                                       : from->flags & TYP_FL_UBINF ? ninf_flag
                                                                    : 0)
                                    : (from->flags & TYP_FL_LBINF    ? ninf_flag
                                       : from->flags & TYP_FL_LBINF2 ? inf_flag
                                                                     : 0);
        if (open) {
            rv->flags |= open;
        } else {
            qmx_copy_num(&src, num, rtyp);
        }
    } else if (rtyp == QMX_BT_FLOAT64) {
        rv->flags |= is_max ? inf_flag : ninf_flag;
    } else if (is_max) {
        qmx_set_num_max(num, rtyp);
    } else {
        qmx_set_num_min(num, rtyp);
    }
}

status_t text_bound(xmlChar **str, qmx_num_t *num, qmx_btype_t rtyp, const typ_def_t *typdef) {
    // No text means that the bound was a keyword or was already read as a number, and the number
    // must stay as it is.
    if (!*str) {
        return NO_ERR;
    }
    status_t res = rtyp == QMX_BT_DECIMAL64 ? qmx_decode_dec64(*str, typ_get_fraction_digits(typdef), num)
                                            : qmx_decode_num(*str, rtyp, num);
    // The text is given up only after it was decoded. Setting the pointer to NULL makes a second
    // call do nothing and prevents a double free.
    if (res == NO_ERR) {
        qmx_mem_free(*str);
        *str = nullptr;
    }
    return res;
}

// Turns each part of one definition into numbers of type rtyp. With asbase there is no range above
// to consult. INFO_OPERATION_SKIPPED means that this definition has no parts of its own.
status_t resolve_rangedefs(const res_ctx_t &rc, typ_def_t *typdef, bool asbase, qmx_btype_t rtyp) {
    typ_range_t *range = own_range(typdef);
    if (!range || dlq_isEmpty(&range->rangeQ)) {
        return INFO_OPERATION_SKIPPED;
    }
    ref_parts_t ref;
    if (!asbase) {
        // Levels without a range are skipped, so min and max refer to the nearest range above.
        // That range must already hold numbers, which resolve_type_range ensures by resolving the
        // parent first.
        typ_def_t *carrier = range_carrier(typ_get_parent_typdef(typdef));
        if (carrier) {
            ref.first = dlq_firstRec<typ_rangedef_t>(&own_range(carrier)->rangeQ);
            ref.last = dlq_lastRec<typ_rangedef_t>(&own_range(carrier)->rangeQ);
        }
    }
    for (auto *rv = dlq_firstRec<typ_rangedef_t>(&range->rangeQ); rv; rv = dlq_nextRec(rv)) {
        // Parts read while the base type was unknown carry no type and accept rtyp now. A part
        // already converted to a different number type cannot be reinterpreted and is an error.
        if (rv->btyp != QMX_BT_NONE && rv->btyp != rtyp) {
            report(rc, typdef, ERR_VAL_WRONG_DATA_TYPE);
            return ERR_VAL_WRONG_DATA_TYPE;
        }
        rv->btyp = rtyp;
        // Keywords are replaced before the texts are decoded. The keyword flags stay set beside
        // the number, so a further run works out the bound again from the same source.
        if (rv->flags & (TYP_FL_LBMIN | TYP_FL_LBMAX)) {
            keyword_bound(rv, &rv->lb, rv->flags & TYP_FL_LBMAX, ref, rtyp, TYP_FL_LBINF, TYP_FL_LBINF2);
        }
        if (rv->flags & (TYP_FL_UBMIN | TYP_FL_UBMAX)) {
            keyword_bound(rv, &rv->ub, rv->flags & TYP_FL_UBMAX, ref, rtyp, TYP_FL_UBINF, TYP_FL_UBINF2);
        }
        status_t res = text_bound(&rv->lbstr, &rv->lb, rtyp, typdef);
        if (res == NO_ERR) {
            res = text_bound(&rv->ubstr, &rv->ub, rtyp, typdef);
        }
        if (res != NO_ERR) {
            report(rc, typdef, res);
            return res;
        }
    }
    auto *first = dlq_firstRec<typ_rangedef_t>(&range->rangeQ);
    auto *last = dlq_lastRec<typ_rangedef_t>(&range->rangeQ);
    // A limit written as a number is marked like the keyword. For a uint8 range "0..255" the first
    // part gets the min flag and the last part the max flag.
    if (!(first->flags & (TYP_FL_LBINF | TYP_FL_LBINF2)) && qmx_is_min(&first->lb, rtyp)) {
        first->flags |= TYP_FL_LBMIN;
    }
    if (!(last->flags & (TYP_FL_UBINF | TYP_FL_UBINF2)) && qmx_is_max(&last->ub, rtyp)) {
        last->flags |= TYP_FL_UBMAX;
    }
    return NO_ERR;
}

// Goes to the top of the chain first and resolves ranges on the way back down, so that a derived
// min or max finds finished numbers above it. A level without a range is not an error.
status_t resolve_type_range(const res_ctx_t &rc, typ_def_t *typdef, qmx_btype_t rtyp, uint32_t depth = 0) {
    status_t res = NO_ERR;
    if (typdef->tclass == TYP_CL_SIMPLE) {
        res = resolve_rangedefs(rc, typdef, true, rtyp);
    } else if (typdef->tclass == TYP_CL_NAMED && depth < MAX_CHAIN) {
        typ_def_t *parent = typ_get_parent_typdef(typdef);
        res = parent ? resolve_type_range(rc, parent, rtyp, depth + 1) : NO_ERR;
        if (res == NO_ERR || res == INFO_OPERATION_SKIPPED) {
            res = resolve_rangedefs(rc, typdef, false, rtyp);
        }
    }
    // Only ranges counted in whole numbers are normalized, where 4 and 5 are neighbours and "1..4
    // | 5..9" leaves no gap. Between two decimals or floats there may be further values.
    if (res == NO_ERR && rtyp != QMX_BT_FLOAT64 && rtyp != QMX_BT_DECIMAL64 && own_range(typdef)) {
        typ_normalize_rangeQ(&own_range(typdef)->rangeQ, rtyp);
    }
    return res == INFO_OPERATION_SKIPPED ? NO_ERR : res;
}

// Parts must ascend without touching; -INF only first, nothing after INF.
status_t check_part_order(const res_ctx_t &rc, typ_def_t *typdef, const char *label) {
    // Callers pass definitions found by range_carrier, so the range record exists here.
    typ_range_t *range = own_range(typdef);
    if (dlq_isEmpty(&range->rangeQ)) {
        return ERR_INVALID_RANGE;
    }
    const typ_rangedef_t *prev = nullptr;
    for (auto *rv = dlq_firstRec<typ_rangedef_t>(&range->rangeQ); rv; prev = rv, rv = dlq_nextRec(rv)) {
        const qmx_btype_t t = rv->btyp;
        // An end flagged as infinite has no meaningful number, so it must be kept out of the
        // numeric comparisons below.
        const bool lnum = !(rv->flags & (TYP_FL_LBINF | TYP_FL_LBINF2));
        const bool unum = !(rv->flags & (TYP_FL_UBINF | TYP_FL_UBINF2));
        status_t res = NO_ERR;
        if (lnum && unum && qmx_compare_nums(&rv->lb, &rv->ub, t) > 0) {
            log_error("\nError: lower bound is greater than upper bound in range part clause in type '%s'",
                      label);
            res = ERR_INVALID_RANGE;
        } else if (prev && (rv->flags & TYP_FL_LBINF)) {
            log_error("\nError: -INF not allowed here in type '%s'", label);
            res = ERR_OVERLAPPING_RANGE;
        } else if (prev && (prev->flags & TYP_FL_UBINF2)) {
            log_error("\nError: INF already used and no more range part clauses are allowed in type '%s'",
                      label);
            res = ERR_INVALID_RANGE;
        } else if (prev && lnum && !(prev->flags & (TYP_FL_UBINF | TYP_FL_UBINF2)) &&
                   qmx_compare_nums(&rv->lb, &prev->ub, t) <= 0) {
            // An equal bound counts as overlap: "1..5 | 5..9" fails because 5 is not above 5,
            // while "1..5 | 6..9" passes. A descending order such as "6..9 | 1..5" fails here too.
            res = ERR_OVERLAPPING_RANGE;
        }
        if (res != NO_ERR) {
            report(rc, typdef, res);
            return res;
        }
    }
    return NO_ERR;
}

// True when the whole of rv lies within the one part outer. Both must have the same number type,
// which the caller tests first. For 3..7 in 1..10 the tests are 3 >= 1 and 7 <= 10.
bool part_inside(const typ_rangedef_t *rv, const typ_rangedef_t *outer) {
    const qmx_btype_t t = rv->btyp;
    // An infinite end fits only under an equally infinite one. The reverse is fine: a finite bound
    // always lies within an open end, so its number is not compared.
    if ((rv->flags & TYP_FL_LBINF) && !(outer->flags & TYP_FL_LBINF)) {
        return false;
    }
    if ((rv->flags & TYP_FL_UBINF2) && !(outer->flags & TYP_FL_UBINF2)) {
        return false;
    }
    if (!(rv->flags & TYP_FL_LBINF) && !(outer->flags & TYP_FL_LBINF) &&
        qmx_compare_nums(&rv->lb, &outer->lb, t) < 0) {
        return false;
    }
    return (rv->flags & TYP_FL_UBINF2) || (outer->flags & TYP_FL_UBINF2) ||
           qmx_compare_nums(&rv->ub, &outer->ub, t) <= 0;
}

// Each range-carrying definition must restrict every range-carrying one above it.
status_t check_parent_ranges(const res_ctx_t &rc, typ_def_t *typdef) {
    // Compares each pair of levels, not just neighbours. With ranges on a, b and c, where c
    // derives from b and b from a, c is tested against b and a, and then b against a.
    for (typ_def_t *d = range_carrier(typdef); d; d = range_carrier(typ_get_parent_typdef(d))) {
        for (typ_def_t *up = range_carrier(typ_get_parent_typdef(d)); up;
             up = range_carrier(typ_get_parent_typdef(up))) {
            for (auto *rv = dlq_firstRec<typ_rangedef_t>(&own_range(d)->rangeQ); rv; rv = dlq_nextRec(rv)) {
                // One outer part must hold the whole inner part. Against "1..5 | 10..20", the part
                // 12..15 fits, but 3..12 does not, since it covers values in the gap.
                bool fits = false;
                for (auto *o = dlq_firstRec<typ_rangedef_t>(&own_range(up)->rangeQ); o && !fits;
                     o = dlq_nextRec(o)) {
                    fits = o->btyp == rv->btyp && part_inside(rv, o);
                }
                if (!fits) {
                    log_error("\nError: Range definition not a valid restriction of parent type '%s'",
                              to_char(up->yang_typename ? up->yang_typename : typ_get_name(up)));
                    report(rc, typdef, ERR_VALUE_NOT_IN_RANGE);
                    return ERR_VALUE_NOT_IN_RANGE;
                }
            }
        }
    }
    return NO_ERR;
}

status_t check_ranges(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name) {
    const char *label = type_label(typdef, name);
    // The order of parts is checked on each level before levels are compared, so the containment
    // test works on ranges that are well formed in themselves.
    for (typ_def_t *d = range_carrier(typdef); d; d = range_carrier(typ_get_parent_typdef(d))) {
        status_t res = check_part_order(rc, d, label);
        if (res != NO_ERR) {
            return res;
        }
    }
    return check_parent_ranges(rc, typdef);
}

// ------------------------------------------------------------------ enums, bits, identities

status_t check_derived_enubits(const res_ctx_t &rc, typ_def_t *typdef) {
    // Handles a derived type that lists a subset of its base's enums or bits. Names are looked up
    // in the base list. Without an own list or a base list there is nothing to compare.
    typ_def_t *local = typ_get_new_named(typdef);
    typ_def_t *parent = typ_get_parent_typdef(typdef);
    typ_def_t *base = parent ? typ_get_correct_enumdef(parent) : nullptr;
    if (!local || dlq_isEmpty(&local->def.simple->valQ) || !base) {
        return NO_ERR;
    }
    yang_typ_retres_t ret;
    for (typ_enum_t *e = typ_first_enumdef(local); e; e = typ_next_enumdef(e)) {
        const bool isbit = e->flags & TYP_FL_ISBITS;
        const char *kind = isbit ? "bit" : "enum";
        typ_enum_t *b = typ_get_enumdef(base, e->name);
        if (!b) {
            log_error("\nError: %s '%s' not derived from existing %s", kind, to_char(e->name), kind);
            report(rc, typdef, ERR_INVALID_VALUE);
            ret.keep(ERR_INVALID_VALUE);
        } else if (!(e->flags & TYP_FL_ESET)) {
            // No value was written, so the base's is taken over. If the base gives "red" the value
            // 3, a plain "enum red" in the derived type also gets 3 instead of being numbered by
            // its place in the shorter list.
            e->val = b->val;
            e->pos = b->pos;
        } else if (isbit ? e->pos != b->pos : e->val != b->val) {
            // A value that was written must repeat the base's: with 3 in the base, an explicit 4
            // is an error. Bits are compared by position, enums by value.
            log_error("\nError: %s for %s '%s' not equal to base %s (%d != %d)", isbit ? "position" : "value",
                      kind, to_char(e->name), isbit ? "position" : "value",
                      isbit ? static_cast<int>(e->pos) : e->val, isbit ? static_cast<int>(b->pos) : b->val);
            report(rc, typdef, ERR_INVALID_VALUE);
            ret.keep(ERR_INVALID_VALUE);
        }
    }
    return ret.last;
}

// The if-feature expressions of the enums or bits a definition lists itself.
status_t parse_enubit_iffs(const res_ctx_t &rc, typ_def_t *typdef) {
    // For a named type only the list it adds itself is parsed. An inherited list belongs to the
    // typedef that wrote it and is parsed with that typedef.
    typ_def_t *own = typdef->tclass == TYP_CL_NAMED ? typ_get_new_named(typdef) : typdef;
    if (!own || own->tclass != TYP_CL_SIMPLE || rc.mod->langver < 2) {
        return NO_ERR;
    }
    yang_typ_retres_t ret;
    for (typ_enum_t *e = typ_first_enumdef(own); e; e = typ_next_enumdef(e)) {
        if (!e->extra || dlq_isEmpty(&e->extra->iffeatureQ)) {
            continue;
        }
        status_t res = yang_feature_parse_iff_exprs(rc.pcb, rc.tkc, rc.mod, &e->extra->iffeatureQ);
        if (yang_typ_fatal(res)) {
            return res;
        }
        // A bad expression does not keep the remaining enums or bits from being parsed. The error
        // is returned at the end.
        ret.keep(res);
    }
    return ret.last;
}

// A base is named with the prefixes of the text the type was written in: a submodule's, or
// that of the module a grouping came from, wherever the type is resolved.
qmx_identity_t *find_base_identity(const res_ctx_t &rc, const typ_def_t *typdef, const typ_idref_t *idref) {
    qmx_module_t *mod = yang_text_mod(rc.mod, &typdef->tkerr);
    if (yang_is_own_prefix(mod, idref->baseprefix)) {
        return qmx_find_identity(mod, idref->basename, true);
    }
    qmx_import_t *imp = qmx_find_pre_import(mod, idref->baseprefix);
    // The import may not have its module attached yet, so the module is then searched by name and
    // revision. An unknown prefix and a missing module both give NULL, which the caller reports as
    // an unknown base.
    qmx_module_t *impmod =
        imp ? (imp->mod ? imp->mod : qmx_find_module(imp->module, imp->revision)) : nullptr;
    return impmod ? qmx_find_identity(impmod, idref->basename, true) : nullptr;
}

status_t bind_identity_bases(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name) {
    yang_typ_retres_t ret;
    for (typ_idref_t *idref = typ_get_first_idref(typdef); idref; idref = typ_get_next_idref(typdef, idref)) {
        // Without a base name there is nothing to look up, and the entry is left as it is.
        if (!idref->basename) {
            continue;
        }
        qmx_identity_t *identity = find_base_identity(rc, typdef, idref);
        if (identity) {
            // The entry refers to the identity and to its module name without copying them, so the
            // identity has to outlive the type.
            idref->base = identity;
            idref->modname = identity->modname;
            continue;
        }
        if (name) {
            log_error("\nError: identityref '%s' has unknown base value (%s)", to_char(name),
                      to_char(idref->basename));
        } else {
            log_error("\nError: identityref has unknown base value (%s)", to_char(idref->basename));
        }
        report(rc, typdef, ERR_DEFINITION_NOT_FOUND);
        ret.keep(ERR_DEFINITION_NOT_FOUND);
    }
    return ret.last;
}

// ------------------------------------------------------------------ defaults

// The module a default text is read in. A submodule is part of its module here: only an
// object of another module is read in the (sub)module record it was written in; otherwise the
// default stands with the type, in the text of a submodule or of the module a grouping came
// from.
qmx_module_t *default_text_mod(const res_ctx_t &rc, typ_def_t *typdef) {
    // Objects are compared by main module. While a submodule is being processed, its parent is
    // therefore used, or the submodule's own objects would look foreign.
    qmx_module_t *own = (!rc.mod->ismod && rc.mod->parent) ? qmx_get_parent_mod(rc.mod) : rc.mod;
    if (rc.obj && obj_get_mod(rc.obj) != own) {
        return obj_get_mod_for_dump(rc.obj);
    }
    return yang_text_mod(rc.mod, &typdef->tkerr);
}

// The status of the definition whose default is checked: the typedef's, else the object's,
// which inside an obsolete node is obsolete too.
qmx_status_t referrer_status(const res_ctx_t &rc) {
    // The typedef is asked before the object. With neither, or with no status written, the
    // definition counts as current.
    qmx_status_t status = QMX_STATUS_CURRENT;
    if (rc.typ) {
        status = rc.typ->status;
    } else if (rc.obj) {
        status = obj_in_obsolete(rc.obj) ? QMX_STATUS_OBSOLETE : obj_get_status(rc.obj);
    }
    return status == QMX_STATUS_NONE ? QMX_STATUS_CURRENT : status;
}

// Tests defval against the type and returns the result. With quiet set, nothing is logged and the
// caller decides what a failure means. A NULL default is an error, so callers test for it first.
status_t check_default_value(const res_ctx_t &rc, typ_def_t *typdef, bool quiet, const xmlChar *defval,
                             const xmlChar *name) {
    if (!defval) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug4("\nChecking defval '%s' for type '%s'", to_char(defval),
               name                   ? to_char(name)
               : typ_get_name(typdef) ? to_char(typ_get_name(typdef))
                                      : "none");
    // Only an obsolete definition may name an obsolete enum, bit or identity as its default.
    const boolean was_ok =
        val_set_obsolete_ok(qmx_check_yang_status(referrer_status(rc), QMX_STATUS_OBSOLETE) == NO_ERR);
    status_t res =
        val_simval_ok_max3(typdef, defval, nullptr, default_text_mod(rc, typdef), !quiet, false, false);
    // The setting lives outside this call. It must be put back on each path, or later value checks
    // would accept or refuse obsolete names according to this definition's status.
    val_set_obsolete_ok(was_ok);
    // Results from 200 to 999 are folded into one invalid-value error. Codes below 200 pass
    // through unchanged, so a fatal error such as lack of memory can still be recognized by the
    // caller.
    if (res >= 200 && res <= 999) {
        res = ERR_INVALID_VALUE;
    }
    if (res != NO_ERR && !quiet) {
        if (name) {
            log_error("\nError: %s '%s' has invalid default value (%s)", "Type", to_char(name),
                      to_char(defval));
        } else if (rc.obj) {
            log_error("\nError: %s '%s' has invalid default value (%s)", to_char(obj_get_typestr(rc.obj)),
                      to_char(obj_get_name(rc.obj)), to_char(defval));
        } else {
            log_error("\nError: %s '%s' has invalid default value (%s)", "leaf or leaf-list", "--",
                      to_char(defval));
        }
        report(rc, typdef, res);
    }
    return res;
}

// An object of status current may not use a typedef of its own module that is not current.
status_t check_status(const res_ctx_t &rc, typ_def_t *typdef) {
    // Needs the typedef pointer, so it runs after the name was bound. Builtin types and
    // definitions written in place refer to no typedef and pass.
    if (!rc.obj || typdef->tclass != TYP_CL_NAMED || !typdef->def.named.typ) {
        return NO_ERR;
    }
    typ_template_t *typ = typdef->def.named.typ;
    const qmx_status_t typstatus = typ->status == QMX_STATUS_NONE ? QMX_STATUS_CURRENT : typ->status;
    if (typ->tkerr.mod != obj_get_mod(rc.obj) || obj_get_status(rc.obj) != QMX_STATUS_CURRENT ||
        typstatus == QMX_STATUS_CURRENT) {
        return NO_ERR;
    }
    log_error("\nError: object '%s' has status 'current' but typedef '%s' has status '%s'",
              to_char(obj_get_name(rc.obj)), to_char(typ->name), to_char(qmx_get_status_string(typstatus)));
    report(rc, typdef, ERR_INVALID_STATUS_FOR_CHILD_NODE);
    return ERR_INVALID_STATUS_FOR_CHILD_NODE;
}

// A typedef local to an object or a grouping may not hide one of the module.
status_t check_shadowing(const res_ctx_t &rc, typ_template_t *typ) {
    // At module level the lookup below would be searching the very scope the typedef belongs to,
    // so the test is only for typedefs inside an object or grouping.
    if (!rc.obj && !rc.grp) {
        return NO_ERR;
    }
    typ_template_t *other = qmx_find_type(rc.mod, typ->name, true);
    if (!other || other == typ) {
        return NO_ERR;
    }
    log_error("\nError: local typedef %s shadows definition in %s on line %u", to_char(typ->name),
              other->tkerr.mod ? to_char(other->tkerr.mod->name) : "--", other->tkerr.linenum);
    // The error position is that of the local typedef, while the text logged above names the
    // module and line of the one it hides.
    rc.tkc->curerr = &typ->tkerr;
    qmx_print_errormsg(rc.tkc, rc.mod, ERR_DUPLICATE_ENTRY);
    return ERR_DUPLICATE_ENTRY;
}

// Declared ahead because resolve_type and resolve_union call each other when a union is nested in
// a type.
status_t resolve_type(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name, const xmlChar *defval);

status_t resolve_union(const res_ctx_t &rc, typ_def_t *typdef) {
    for (typ_unionnode_t *un = typ_first_unionnode(typdef); un; un = dlq_nextRec(un)) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        // Builtin members have no name to bind and no restrictions to check.
        if (!member || member->tclass == TYP_CL_BASE) {
            continue;
        }
        // Members are resolved without a name or default, since a default belongs to the union as
        // a whole. The first member that fails ends the loop.
        status_t res = resolve_type(rc, member, nullptr, nullptr);
        if (res != NO_ERR) {
            return res;
        }
        const qmx_btype_t btyp = typ_get_basetype(member);
        // What a union may hold depends on the language version: YANG 1 excludes empty and
        // leafref, YANG 1.1 allows them. A member whose base is still unknown is not judged here.
        if (btyp != QMX_BT_NONE && !typ_ok_for_union(rc.mod->langver, btyp)) {
            log_error("\nError: builtin type '%s' not allowed within a union", tk_get_btype_sym(btyp));
            report(rc, member, ERR_WRONG_DATA_TYPE);
            return ERR_WRONG_DATA_TYPE;
        }
        // Gives the union node a direct link to the member's typedef, now that the name is bound.
        // A link that is already there is kept.
        if (member->tclass == TYP_CL_NAMED && !un->typ) {
            un->typ = member->def.named.typ;
        }
    }
    return NO_ERR;
}

// Steps 3 to 7 for a definition whose base type is known and not a union.
status_t resolve_restrictions(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name,
                              const xmlChar *defval, bool base_was_known) {
    // Comes first because it stamps the base type on each local part and rejects restrictions the
    // base cannot have. The range and enum steps below rely on both.
    status_t res = check_derived_restrictions(rc, typdef);
    if (res != NO_ERR) {
        return res;
    }
    const qmx_btype_t btyp = typ_get_basetype2(typdef);
    const qmx_btype_t rtyp = typ_get_range_type(btyp);
    // Base types with no number type for a range or length skip the range steps altogether.
    if (rtyp != QMX_BT_NONE) {
        res = resolve_type_range(rc, typdef, rtyp);
        if (res == NO_ERR && range_carrier(typdef)) {
            res = check_ranges(rc, typdef, name);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    if (btyp == QMX_BT_ENUM || btyp == QMX_BT_BITS) {
        res = parse_enubit_iffs(rc, typdef);
        // A definition written in place has no base list to agree with, so the comparison is for
        // named types only.
        if (res == NO_ERR && typdef->tclass == TYP_CL_NAMED) {
            res = check_derived_enubits(rc, typdef);
        }
    } else if (btyp == QMX_BT_IDREF && base_was_known) {
        // Only a definition that spells out identityref itself carries the base names to bind. A
        // type derived from such a typedef skips this, because the bases are bound with the
        // typedef.
        res = bind_identity_bases(rc, typdef, name);
    }
    if (res != NO_ERR) {
        return res;
    }
    // A leafref's default can be judged only against the type of its target, which is not bound
    // yet at this point. The final pass does so once the path gave a target type.
    if (btyp == QMX_BT_LEAFREF || typ_is_xpath_string(typdef)) {
        log_debug4("\nyang_typ: postponing default check for type '%s'", type_label(typdef, name));
        return NO_ERR;
    }
    if (defval && typ_ok(typdef)) {
        return check_default_value(rc, typdef, false, defval, name);
    }
    return NO_ERR;
}

// First-pass resolution of one definition: bind the name, exclude loops, find the base type, then
// check restrictions, default and status in that order. The first error ends it. An unknown base
// is not an error but is left to the final pass.
status_t resolve_type(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name, const xmlChar *defval) {
    if (typdef->tclass == TYP_CL_BASE) {
        return NO_ERR;
    }
    status_t res = qmx_resolve_appinfoQ(rc.pcb, rc.tkc, rc.mod, &typdef->appinfoQ);
    if (yang_typ_fatal(res)) {
        return res;
    }
    // Taken before names are resolved. It separates a definition that states its builtin type
    // itself from one that reaches it through a typedef.
    const bool base_was_known = typdef->tclass == TYP_CL_SIMPLE;
    // A union written in place has no type name to bind, so it goes straight to its members.
    if (!(typdef->tclass == TYP_CL_SIMPLE && typdef->def.simple->btyp == QMX_BT_UNION)) {
        res = obj_resolve_named_type(rc.pcb, rc.tkc, rc.mod, name, typdef, rc.obj, rc.grp);
        if (res != NO_ERR) {
            report(rc, typdef, res);
            return res;
        }
        // The loop test has to precede the base type lookup below, which follows the same chain of
        // parents.
        if (typdef->tclass == TYP_CL_NAMED && (res = check_named_type_loop(rc, typdef)) != NO_ERR) {
            return res;
        }
        const qmx_btype_t btyp = typ_get_basetype2(typdef);
        if (btyp == QMX_BT_NONE) {
            // Success is returned on purpose: the flag, not an error, makes the final pass try
            // again. An error here would make that pass leave out a typedef.
            typdef->flags |= TYP_FL_UNRESOLVED;
            return NO_ERR;
        }
        // A named type that ends in a union falls through to the last line and is done, since the
        // members are resolved where the union itself is written.
        if (btyp != QMX_BT_UNION) {
            res = resolve_restrictions(rc, typdef, name, defval, base_was_known);
            if (res == NO_ERR) {
                res = check_status(rc, typdef);
            }
            if (res == NO_ERR && name) {
                // The pointer is stored, not a copy, so the name must live as long as the type. It
                // is set only after the checks above have passed.
                typdef->yang_typename = name;
            }
            return res;
        }
    }
    // a union's default waits for the final pass, when its members are bound
    return typdef->tclass == TYP_CL_SIMPLE ? resolve_union(rc, typdef) : NO_ERR;
}

// Resolves one typedef and leaves the outcome in typ->res for the final pass. An appinfo error
// that is not fatal does not stop the type itself from being resolved.
status_t resolve_typedef(const res_ctx_t &rc, typ_template_t *typ) {
    status_t res = typ->extra ? qmx_resolve_appinfoQ(rc.pcb, rc.tkc, rc.mod, &typ->extra->appinfoQ) : NO_ERR;
    typ->res = res;
    if (yang_typ_fatal(res)) {
        return res;
    }
    if (typ->is_annotation && rc.mod->langver >= 2 && typ->extra && !dlq_isEmpty(&typ->extra->iffeatureQ)) {
        res = yang_feature_parse_iff_exprs(rc.pcb, rc.tkc, rc.mod, &typ->extra->iffeatureQ);
        typ->res = res;
        if (yang_typ_fatal(res)) {
            return res;
        }
    }
    if (typ->typdef.tclass == TYP_CL_BASE) {
        typ->res = NO_ERR;
        return res;
    }
    // The context is copied so that this typedef is known as the owner of the default. Its own
    // status then decides whether an obsolete enum, bit or identity is acceptable.
    res_ctx_t own = rc;
    own.typ = typ;
    status_t tres = resolve_type(own, &typ->typdef, typ->name, typ->defval);
    if (tres == NO_ERR) {
        tres = check_shadowing(rc, typ);
    }
    if (tres != NO_ERR) {
        // A stored error makes yang_typ_resolve_typedefs_final skip this typedef, so it is not
        // reported a second time.
        typ->res = tres;
        return tres;
    }
    return res;
}

// A member whose texts cannot be judged yet: a leafref or XPath string, also inside a union.
bool has_open_member(typ_def_t *typdef, uint32_t depth = 0) {
    // Looks into nested unions and stops at the first open member. A NULL member counts as having
    // no type and is passed over.
    for (typ_unionnode_t *un = typ_first_unionnode(typdef); un && depth < MAX_CHAIN; un = dlq_nextRec(un)) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        const qmx_btype_t btyp = member ? typ_get_basetype(member) : QMX_BT_NONE;
        if (btyp == QMX_BT_LEAFREF || (member && typ_is_xpath_string(member)) ||
            (btyp == QMX_BT_UNION && has_open_member(member, depth + 1))) {
            return true;
        }
    }
    return false;
}

// A union's default: checked as a whole; when some member cannot judge it yet (an unbound
// leafref), a default no other member takes is passed over until that member is bound.
status_t check_union_default(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name,
                             const xmlChar *defval) {
    // For a union of int32 and leafref with default "abc", int32 refuses the text but the leafref
    // might accept it, so the failure is only logged at debug level. A union of int32 and boolean
    // has no open member, and "abc" is an error.
    if (!has_open_member(typdef)) {
        return check_default_value(rc, typdef, false, defval, name);
    }
    if (check_default_value(rc, typdef, true, defval, name) != NO_ERR) {
        log_debug4("\nyang_typ: union default '%s' of type '%s' waits for its leafref members",
                   to_char(defval), type_label(typdef, name));
    }
    return NO_ERR;
}

status_t resolve_type_final(const res_ctx_t &rc, typ_def_t *typdef, const xmlChar *name,
                            const xmlChar *defval) {
    // Second attempt at a type whose base was unknown in the first pass. The steps are the same,
    // but now a base that is still missing is an error.
    if (typdef->flags & TYP_FL_UNRESOLVED) {
        status_t res = obj_resolve_named_type(nullptr, rc.tkc, rc.mod, name, typdef, rc.obj, rc.grp);
        if (res == NO_ERR && typ_get_basetype2(typdef) == QMX_BT_NONE) {
            res = ERR_INVALID_VALUE;
        }
        if (res == NO_ERR) {
            res = check_named_type_loop(rc, typdef);
        }
        if (res == NO_ERR) {
            res = check_derived_restrictions(rc, typdef);
        }
        if (res != NO_ERR) {
            report(rc, typdef, res);
            return res;
        }
        // Cleared only after the name, loop and restriction checks passed, so a failed type keeps
        // its mark. The restriction check inside the next call then finds the base types already
        // stamped and does not repeat its work.
        typdef->flags &= static_cast<uint8_t>(~TYP_FL_UNRESOLVED);
        return resolve_restrictions(rc, typdef, name, defval, false);
    }
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    // Builtin types and definitions not in order have nothing left to bind.
    if (!typ_ok(typdef) || typdef->tclass == TYP_CL_BASE) {
        return NO_ERR;
    }
    log_debug4("\nyang_typ: resolve type final '%s'", type_label(typdef, name));
    // An instance-identifier takes the same route. If it has no path expression, the binding step
    // returns NO_ERR at once.
    if (btyp == QMX_BT_LEAFREF || btyp == QMX_BT_INSTANCE_ID) {
        status_t res = yang_typ_bind_path_final(rc.tkc, rc.mod, typdef, name, rc.obj);
        if (res != NO_ERR) {
            return res;
        }
        // a default can be judged once the path has given the value type
        if (defval && btyp == QMX_BT_LEAFREF && typ_get_xref_typdef(typdef)) {
            return check_default_value(rc, typdef, false, defval, name);
        }
        return NO_ERR;
    }
    // Other types had their default checked in the first pass. Of the remaining ones only a union
    // is still waiting.
    if (btyp == QMX_BT_UNION && defval) {
        return check_union_default(rc, typdef, name, defval);
    }
    return NO_ERR;
}

// Resolves the typedefs in queue order. An ordinary error in one is remembered and the rest are
// still resolved, while a fatal one or a missing parameter stops the loop.
status_t resolve_queue(const res_ctx_t &rc, dlq_hdr_t *typeQ) {
    yang_typ_retres_t ret;
    for (auto *typ = dlq_firstRec<typ_template_t>(typeQ); typ; typ = dlq_nextRec(typ)) {
        status_t res = resolve_typedef(rc, typ);
        if (yang_typ_fatal(res) || res == ERR_MISSING_PARAMETER) {
            return res;
        }
        ret.keep(res);
    }
    return ret.last;
}

}  // namespace

// First pass over a typedef queue. With obj NULL the queue counts as the module's own. With an
// object its typedefs are local and are checked for hiding a module typedef.
status_t yang_typ_resolve_typedefs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ,
                                   obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typeQ, ERR_MISSING_PARAMETER);
    return resolve_queue({pcb, tkc, mod, obj, nullptr, nullptr}, typeQ);
}

// The same pass for typedefs written in a grouping. The grouping is handed on to the name lookup
// and also makes the typedefs local.
status_t yang_typ_resolve_typedefs_grp(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ,
                                       obj_template_t *obj, grp_template_t *grp) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typeQ, ERR_MISSING_PARAMETER);
    return resolve_queue({pcb, tkc, mod, obj, grp, nullptr}, typeQ);
}

// To be called after yang_typ_resolve_typedefs or its grouping form, whose results in typ->res it
// reads and then replaces. Typedefs that were only marked as unresolved have NO_ERR there and are
// taken up again.
status_t yang_typ_resolve_typedefs_final(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typeQ, ERR_MISSING_PARAMETER);
    yang_typ_retres_t ret;
    for (auto *typ = dlq_firstRec<typ_template_t>(typeQ); typ; typ = dlq_nextRec(typ)) {
        if (typ->res != NO_ERR) {
            continue;
        }
        typ->res = resolve_type_final({nullptr, tkc, mod, nullptr, nullptr, typ}, &typ->typdef, typ->name,
                                      typ->defval);
        if (yang_typ_fatal(typ->res)) {
            return typ->res;
        }
        ret.keep(typ->res);
    }
    return ret.last;
}

// First pass for the type of a single object. No name is passed, so a message about a bad default
// names the object instead.
status_t yang_typ_resolve_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef,
                               const xmlChar *defval, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    return resolve_type({pcb, tkc, mod, obj, nullptr, nullptr}, typdef, nullptr, defval);
}

// The matching final pass. A type left unresolved, a leafref path or a union default is completed
// here, with the object as the starting point for relative paths.
status_t yang_typ_resolve_type_final(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef,
                                     const xmlChar *name, const xmlChar *defval, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    return resolve_type_final({nullptr, tkc, mod, obj, nullptr, nullptr}, typdef, name, defval);
}

// Tests a number against the range of each level that has one, from the derived type up to the
// base, and returns the first failure. With "10..20" derived from "1..100", 15 is tested twice and
// passes, while 50 fails at the first level. A chain without ranges accepts the number.
status_t yang_typ_check_range_chain(typ_def_t *typdef, const qmx_num_t *num) {
    QMX_RET_IF_MISSING(!typdef || !num, ERR_MISSING_PARAMETER);
    for (typ_def_t *d = range_carrier(typdef); d; d = range_carrier(typ_get_parent_typdef(d))) {
        // A carrier has at least one part, so first is not NULL. After resolution the parts of a
        // range share one number type, so the first speaks for them.
        const typ_rangedef_t *first = dlq_firstRec<typ_rangedef_t>(&own_range(d)->rangeQ);
        status_t res = val_range_ok(d, first->btyp, num);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}
