/*
 * Holds, merges and searches the range parts and patterns that restrict a simple type. The _con
 * accessors look at the given definition alone, through con_simple, or through own_con_simple when
 * the caller is to write; typ_get_crangeQ and typ_get_rangestr climb the typedef chain with
 * nearest_range instead. A pattern is created, then compiled or checked, then matched, and its res
 * field carries the outcome from one step to the next. A checked libxml2 expression is dropped and
 * built again when a value first needs it, so matching can write to a pattern that is passed as
 * const.
 */
#include "typ_range.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "qmx_mem.h"
#include "typ_pattern_quick.h"
#include "typ_pattern_text.h"
#include "xml_util.h"

namespace {

// Everything in a part's flags that describes its upper end. merge_parts swaps these bits as one
// group and leaves the lower end's bits alone.
constexpr uint8_t UB_FLAGS = TYP_FL_UBMIN | TYP_FL_UBMAX | TYP_FL_UBINF | TYP_FL_UBINF2;

// The restriction record of this definition only: a simple definition's own, or a named
// definition's local restrictions; none for every other case.
const typ_simple_t *con_simple(const typ_def_t *typdef) {
    if (!typdef) {
        return nullptr;
    }
    if (typdef->tclass == TYP_CL_NAMED) {
        typdef = typdef->def.named.newtyp;
    }
    return typdef && typdef->tclass == TYP_CL_SIMPLE ? typdef->def.simple : nullptr;
}

// The same record, to write: its definition gets its own copy first; none when memory runs out.
typ_simple_t *own_con_simple(typ_def_t *typdef) {
    if (typdef && typdef->tclass == TYP_CL_NAMED) {
        typdef = typdef->def.named.newtyp;
    }
    return typdef && typdef->tclass == TYP_CL_SIMPLE ? typ_own_simple(typdef) : nullptr;
}

// The range record that holds for the definition: a simple definition's own, or the first
// local restriction of a named definition up its chain for which set() holds; none when a
// base or complex type ends the chain.
template <typename Set>
const typ_range_t *nearest_range(const typ_def_t *typdef, Set set) {
    while (typdef) {
        switch (typdef->tclass) {
            case TYP_CL_SIMPLE:
                // set() is not asked here because the chain ends at a simple definition. The
                // record returned may therefore have an empty queue or a null rangestr, and
                // callers must allow for both.
                return &typdef->def.simple->range;
            case TYP_CL_NAMED: {
                const typ_simple_t *local = con_simple(typdef);
                // A local record may exist for other reasons, such as a pattern, and say nothing
                // about the range. In that case the search goes on to the parent typedef.
                if (local && set(local->range)) {
                    return &local->range;
                }
                typdef = typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
                break;
            }
            case TYP_CL_REF:
                typdef = typdef->def.ref.typdef;
                break;
            case TYP_CL_BASE:
            case TYP_CL_COMPLEX:
                return nullptr;
            default:
                QMX_INTERNAL_ERROR();
                return nullptr;
        }
    }
    return nullptr;
}

// upper + 1 == lower, computed so that the type's largest value never wraps around.
bool parts_touch(const qmx_num_t &upper, const qmx_num_t &lower, qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_INT8:
        case QMX_BT_INT16:
        case QMX_BT_INT32:
            // The sum is done in 64 bits: an int32 upper bound of 2147483647 gives 2147483648,
            // which no int32 lower bound can equal.
            return static_cast<int64_t>(upper.i) + 1 == lower.i;
        case QMX_BT_UINT8:
        case QMX_BT_UINT16:
        case QMX_BT_UINT32:
            return static_cast<uint64_t>(upper.u) + 1 == lower.u;
        case QMX_BT_INT64:
            // No wider type is at hand for 64-bit values, so the largest one is ruled out before 1
            // is added.
            return upper.l != std::numeric_limits<int64_t>::max() && upper.l + 1 == lower.l;
        case QMX_BT_UINT64:
            return upper.ul != std::numeric_limits<uint64_t>::max() && upper.ul + 1 == lower.ul;
        default:
            return false;
    }
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // The first search found a character to keep, so the last one exists too. For " 10 " the
    // positions are 1 and 2, which gives a length of 2.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The lower or upper bound text of a part's text ("1..5" gives "1" and "5"; "7" gives
// "7" both ways).
std::string_view bound_text(const xmlChar *rangestr, bool upper) {
    std::string_view s = rangestr ? to_char(rangestr) : "";
    const auto dots = s.find("..");
    // A single value has no dots, so its whole text serves as both bounds.
    if (dots == std::string_view::npos) {
        return trimmed(s);
    }
    return trimmed(upper ? s.substr(dots + 2) : s.substr(0, dots));
}

// "lower..upper" from the two parts' texts; none when out of memory.
xmlChar *merged_text(const typ_rangedef_t *cur, const typ_rangedef_t *next) {
    // "1..5" and "6..10" give "1" and "10", so len is 1 + 2 + 2 = 5 and six bytes are allocated
    // for "1..10" with its terminator.
    const std::string_view lo = bound_text(cur->rangestr, false);
    const std::string_view hi = bound_text(next->rangestr, true);
    const size_t len = lo.size() + 2 + hi.size();
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!text) {
        return nullptr;
    }
    char *p = to_char(text);
    p = std::copy(lo.begin(), lo.end(), p);
    *p++ = '.';
    *p++ = '.';
    p = std::copy(hi.begin(), hi.end(), p);
    *p = '\0';
    return text;
}

// The kept part takes over everything that describes the next part's upper end. Without
// memory for the merged text the parts stay as written: two parts that touch still
// describe the same values.
bool merge_parts(typ_rangedef_t *cur, typ_rangedef_t *next, qmx_btype_t btyp) {
    // The text is built before either part changes, so a failed allocation leaves both parts whole
    // and still in the queue.
    xmlChar *text = merged_text(cur, next);
    if (!text) {
        return false;
    }
    qmx_mem_free(cur->rangestr);
    cur->rangestr = text;
    // A plain copy is enough: parts_touch holds for integer types alone, whose bound is stored by
    // value.
    cur->ub = next->ub;
    qmx_mem_free(cur->ubstr);
    cur->ubstr = next->ubstr;
    // The string now belongs to cur. Without this reset, typ_free_rangedef below would free it
    // while cur still points to it.
    next->ubstr = nullptr;
    cur->flags = static_cast<uint8_t>((cur->flags & ~UB_FLAGS) | (next->flags & UB_FLAGS));
    // The part has to leave the queue before it is freed, or its neighbours would keep links to
    // released memory.
    dlq_remove(&next->qhdr);
    typ_free_rangedef(next, btyp);
    return true;
}

}  // namespace

// ---- range parts ----

typ_rangedef_t *typ_new_rangedef(void) {
    return static_cast<typ_rangedef_t *>(qmx_mem_zalloc(sizeof(typ_rangedef_t)));
}

// The bounds are cleaned according to the btyp argument, not the record's own btyp field, so the
// caller must pass the type the bounds were read with. Nothing is unlinked here: a queued part
// must be removed from its queue first.
void typ_free_rangedef(typ_rangedef_t *rv, qmx_btype_t btyp) {
    QMX_VOID_QUIET_IF_MISSING(!rv);
    qmx_mem_free(rv->rangestr);
    qmx_clean_num(btyp, &rv->lb);
    qmx_clean_num(btyp, &rv->ub);
    qmx_mem_free(rv->lbstr);
    qmx_mem_free(rv->ubstr);
    qmx_mem_free(rv);
}

// Compares each part with its direct successor, so parts have to stand in ascending order to be
// merged. After a merge cur stays where it is and meets the next part with its new upper bound:
// "1..2 | 3..4 | 5..6" becomes "1..4 | 5..6" and then "1..6".
void typ_normalize_rangeQ(dlq_hdr_t *rangeQ, qmx_btype_t btyp) {
    QMX_VOID_QUIET_IF_MISSING(!rangeQ);
    // This check depends on the order of the qmx_btype_t values; a type added to that enumeration
    // can change what passes.
    if (btyp <= QMX_BT_BOOLEAN || btyp > QMX_BT_FLOAT64) {
        QMX_INTERNAL_ERROR();
        return;
    }
    // decimal64 and float64 have no next value to touch
    if (btyp == QMX_BT_FLOAT64 || btyp == QMX_BT_DECIMAL64) {
        return;
    }
    auto *cur = dlq_firstRec<typ_rangedef_t>(rangeQ);
    while (cur) {
        auto *next = dlq_nextRec(cur);
        if (!next) {
            break;
        }
        if (parts_touch(cur->ub, next->lb, btyp)) {
            // Merges already done remain valid when memory runs out, so the queue can be left half
            // merged.
            if (!merge_parts(cur, next, btyp)) {
                return;
            }
        } else {
            cur = next;
        }
    }
}

// Both ends are inclusive: for "1..10" the number 10 compares equal to ub and is inside, while 11
// is not. An end flagged LBINF or UBINF2 is open, and its stored bound is not looked at. A part
// without a base type contains nothing, as there is no type to compare by.
boolean typ_rangedef_contains(const typ_rangedef_t *rv, const qmx_num_t *num) {
    QMX_RET_IF_MISSING(!rv || !num, false);
    if (rv->btyp == QMX_BT_NONE) {
        return false;
    }
    const bool no_lower = (rv->flags & TYP_FL_LBINF) != 0;
    const bool no_upper = (rv->flags & TYP_FL_UBINF2) != 0;
    if (!no_lower && qmx_compare_nums(num, &rv->lb, rv->btyp) < 0) {
        return false;
    }
    return no_upper || qmx_compare_nums(num, &rv->ub, rv->btyp) <= 0;
}

// ---- patterns ----

typ_pattern_t *typ_new_pattern(const xmlChar *pat_str, boolean posix) {
    QMX_RET_QUIET_IF_MISSING(!pat_str, nullptr);
    auto *pat = static_cast<typ_pattern_t *>(qmx_mem_zalloc(sizeof(typ_pattern_t)));
    if (!pat) {
        return nullptr;
    }
    pat->pat_str = xml_strdup(pat_str);
    // pat_errinfo is not set up yet, so freeing the bare record is enough here; typ_free_pattern
    // would clean it as well.
    if (!pat->pat_str) {
        qmx_mem_free(pat);
        return nullptr;
    }
    qmx_init_errinfo(&pat->pat_errinfo);
    pat->posix = posix;
    // Until a compile replaces this status, typ_match_pattern returns it instead of running an
    // engine on an empty record.
    pat->res = INFO_OPERATION_SKIPPED;
    return pat;
}

// Run this once per pattern, directly or through typ_check_pattern: the engine data is stored
// without releasing what an earlier run left there.
status_t typ_compile_pattern(typ_pattern_t *pat) {
    if (!pat || !pat->pat_str) {
        return ERR_OPERATION_FAILED;
    }
    if (typ_pattern_text_flaw(pat->pat_str, pat->posix)) {
        pat->res = ERR_INVALID_PATTERN;  // never handed to an engine
        return pat->res;
    }
    if (pat->posix) {
        // Such modules write extended syntax ((a|b), {1,3}, +) and anchor it themselves.
        pat->compiled = regcomp(&pat->ocregex, to_char(pat->pat_str), REG_EXTENDED) == 0;
        // compiled also tells typ_free_pattern whether ocregex may go to regfree, which must not
        // happen after a failed regcomp.
        pat->res = pat->compiled ? NO_ERR : ERR_INVALID_PATTERN;
    } else {
        pat->regex = xmlRegexpCompile(pat->pat_str);
        pat->res = pat->regex ? NO_ERR : ERR_INVALID_PATTERN;
        // The shortcut is looked up only for text that libxml2 accepted. It lives apart from
        // regex, so it still works after typ_check_pattern has dropped the expression.
        pat->quick = pat->regex ? typ_pattern_quick_kind(pat->pat_str) : 0;
    }
    return pat->res;
}

status_t typ_check_pattern(typ_pattern_t *pat) {
    const status_t res = typ_compile_pattern(pat);
    // res stays NO_ERR with a null regex, and typ_exec_pattern takes that pair as leave to compile
    // again. A POSIX expression is kept, because nothing rebuilds ocregex later. A null pat has
    // already failed in the compile, so it is not dereferenced here.
    if (res == NO_ERR && !pat->posix) {
        xmlRegFreeRegexp(pat->regex);
        pat->regex = nullptr;
    }
    return res;
}

// regex may be null after a check, or filled again by a later match, so the field itself decides
// what is released. The caller must unlink the pattern first and make sure no other thread is
// still matching with it.
void typ_free_pattern(typ_pattern_t *pat) {
    QMX_VOID_QUIET_IF_MISSING(!pat);
    if (pat->regex) {
        xmlRegFreeRegexp(pat->regex);
    }
    if (pat->compiled) {
        regfree(&pat->ocregex);
    }
    qmx_mem_free(pat->pat_str);
    qmx_clean_errinfo(&pat->pat_errinfo);
    qmx_mem_free(pat);
}

status_t typ_match_pattern(const typ_pattern_t *pat, const xmlChar *value, boolean *matched) {
    QMX_RET_IF_MISSING(!pat || !value || !matched, ERR_INT_NULL_PTR);
    if (pat->res != NO_ERR) {
        return pat->res;
    }
    // In both flavours an engine failure reads as "not matched" with NO_ERR. A caller that must
    // tell the two apart for the default flavour can use typ_exec_pattern, which answers below 0.
    if (pat->posix) {
        *matched = regexec(&pat->ocregex, to_char(value), 0, nullptr, 0) == 0;
    } else {
        *matched = typ_exec_pattern(pat, value) == 1;
    }
    return NO_ERR;
}

namespace {

// The compiled expression is a cache of the pattern text, filled on first use: filling it
// changes no answer. Two threads may check values of one schema at once, so it is published
// with one compare-and-swap; a thread that loses the race frees its own copy.
xmlRegexpPtr compiled_regex(const typ_pattern_t *pat) {
    auto *slot = &const_cast<typ_pattern_t *>(pat)->regex;
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the finished expression behind it.
    xmlRegexpPtr regex = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (regex) {
        return regex;
    }
    xmlRegexpPtr mine = xmlRegexpCompile(pat->pat_str);
    if (!mine) {
        return nullptr;
    }
    // regex is null at this point and serves as the expected value. If another thread was faster,
    // the exchange writes that thread's pointer into regex, which is what gets returned after the
    // local copy is freed.
    if (__atomic_compare_exchange_n(slot, &regex, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return mine;
    }
    xmlRegFreeRegexp(mine);
    return regex;
}

}  // namespace

int typ_exec_pattern(const typ_pattern_t *pat, const xmlChar *value) {
    // A missing regex is accepted when res is NO_ERR, the state typ_check_pattern leaves behind.
    // POSIX patterns are refused, since they have no libxml2 expression.
    QMX_RET_IF_MISSING(!pat || (!pat->regex && pat->res != NO_ERR) || pat->posix || !value, -1);
    const int quick = typ_pattern_quick_match(pat->quick, value);
    if (quick >= 0) {
        return quick;
    }
    xmlRegexpPtr regex = compiled_regex(pat);
    return regex ? xmlRegexpExec(regex, value) : -1;
}

// ---- accessors ----

dlq_hdr_t *typ_get_rangeQ(typ_def_t *typdef) {
    // Unlike typ_get_rangeQ_con this makes no private copy. The queue may belong to a typedef
    // further up the chain, so a change through it also affects other users of that typedef.
    return const_cast<dlq_hdr_t *>(typ_get_crangeQ(typdef));
}

const dlq_hdr_t *typ_get_crangeQ(const typ_def_t *typdef) {
    const typ_range_t *range =
        nearest_range(typdef, [](const typ_range_t &r) { return !dlq_isEmpty(&r.rangeQ); });
    return range ? &range->rangeQ : nullptr;
}

// Null can mean that the definition has no record of its own or that copying it ran out of memory.
// To read only, use typ_get_crangeQ_con, which copies nothing.
dlq_hdr_t *typ_get_rangeQ_con(typ_def_t *typdef) {
    typ_simple_t *sim = own_con_simple(typdef);
    return sim ? &sim->range.rangeQ : nullptr;
}

const dlq_hdr_t *typ_get_crangeQ_con(const typ_def_t *typdef) {
    const typ_simple_t *sim = con_simple(typdef);
    return sim ? &sim->range.rangeQ : nullptr;
}

typ_range_t *typ_get_range_con(typ_def_t *typdef) {
    typ_simple_t *sim = own_con_simple(typdef);
    return sim ? &sim->range : nullptr;
}

const typ_range_t *typ_get_crange_con(const typ_def_t *typdef) {
    const typ_simple_t *sim = con_simple(typdef);
    return sim ? &sim->range : nullptr;
}

const typ_rangedef_t *typ_first_rangedef(const typ_def_t *typdef) {
    const dlq_hdr_t *que = typ_get_crangeQ(typdef);
    return que ? dlq_firstRec<typ_rangedef_t>(que) : nullptr;
}

const typ_rangedef_t *typ_first_rangedef_con(const typ_def_t *typdef) {
    const dlq_hdr_t *que = typ_get_crangeQ_con(typdef);
    return que ? dlq_firstRec<typ_rangedef_t>(que) : nullptr;
}

// The search goes by the text, while typ_get_crangeQ goes by a filled queue, so the two can settle
// on different definitions if a record has just one of them.
const xmlChar *typ_get_rangestr(const typ_def_t *typdef) {
    const typ_range_t *range =
        nearest_range(typdef, [](const typ_range_t &r) { return r.rangestr != nullptr; });
    return range ? range->rangestr : nullptr;
}

// Gives the outer limits of all parts: "1..5 | 10..20" yields 1 and 20, and the gap between is not
// reported. The pointers lead into the queued parts and hold only as long as those parts do. The
// outputs are set on NO_ERR alone.
status_t typ_get_rangebounds_con(const typ_def_t *typdef, qmx_btype_t *btyp, const qmx_num_t **lb,
                                 const qmx_num_t **ub) {
    if (!typdef || !btyp || !lb || !ub) {
        return ERR_OPERATION_FAILED;
    }
    switch (typdef->tclass) {
        case TYP_CL_BASE:
            return INFO_OPERATION_SKIPPED;
        case TYP_CL_COMPLEX:
            return ERR_VAL_WRONG_DATA_TYPE;
        case TYP_CL_SIMPLE:
        case TYP_CL_NAMED:
        case TYP_CL_REF:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    // A reference passes the switch, but con_simple has no record for it, so it ends in
    // ERR_NOT_FOUND.
    const dlq_hdr_t *que = typ_get_crangeQ_con(typdef);
    const auto *first = que ? dlq_firstRec<typ_rangedef_t>(que) : nullptr;
    if (!first) {
        return ERR_NOT_FOUND;
    }
    *btyp = first->btyp;
    *lb = &first->lb;
    *ub = &dlq_lastRec<typ_rangedef_t>(que)->ub;
    return NO_ERR;
}

qmx_errinfo_t *typ_get_range_errinfo(typ_def_t *typdef) {
    typ_simple_t *sim = own_con_simple(typdef);
    return sim ? &sim->range.range_errinfo : nullptr;
}

qmx_btype_t typ_get_rangedef_btyp(const typ_rangedef_t *rangedef) {
    return rangedef ? rangedef->btyp : QMX_BT_NONE;
}

typ_pattern_t *typ_get_first_pattern(typ_def_t *typdef) {
    return const_cast<typ_pattern_t *>(typ_get_first_cpattern(typdef));
}

// Covers the patterns of this definition alone. To check a value against inherited patterns the
// caller has to walk the parent typedefs, and a reference is not followed either.
const typ_pattern_t *typ_get_first_cpattern(const typ_def_t *typdef) {
    QMX_RET_QUIET_IF_MISSING(!typdef, nullptr);
    switch (typdef->tclass) {
        case TYP_CL_SIMPLE:
        case TYP_CL_NAMED: {
            const typ_simple_t *sim = con_simple(typdef);
            return sim ? dlq_firstRec<typ_pattern_t>(&sim->patternQ) : nullptr;
        }
        case TYP_CL_BASE:
        case TYP_CL_REF:
            return nullptr;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
}

typ_pattern_t *typ_get_next_pattern(typ_pattern_t *curpat) {
    return curpat ? dlq_nextRec(curpat) : nullptr;
}

const typ_pattern_t *typ_get_next_cpattern(const typ_pattern_t *curpat) {
    return curpat ? dlq_nextRec(curpat) : nullptr;
}

uint32_t typ_get_pattern_count(const typ_def_t *typdef) {
    uint32_t count = 0;
    for (const typ_pattern_t *pat = typ_get_first_cpattern(typdef); pat; pat = typ_get_next_cpattern(pat)) {
        ++count;
    }
    return count;
}

// References are followed here, unlike in typ_get_first_cpattern, but a named definition answers
// from its local record without climbing to its typedef.
typ_strrest_t typ_get_strrest(const typ_def_t *typdef) {
    while (typdef) {
        switch (typdef->tclass) {
            case TYP_CL_NONE:
            case TYP_CL_BASE:
                return TYP_STRREST_NONE;
            case TYP_CL_SIMPLE:
                return typdef->def.simple->strrest;
            case TYP_CL_NAMED: {
                // the typedef is not consulted: its patterns are checked through the parent walk
                const typ_simple_t *local = con_simple(typdef);
                return local ? local->strrest : TYP_STRREST_NONE;
            }
            case TYP_CL_REF:
                typdef = typdef->def.ref.typdef;
                break;
            default:
                QMX_INTERNAL_ERROR();
                return TYP_STRREST_NONE;
        }
    }
    return TYP_STRREST_NONE;
}

void typ_set_strrest(typ_def_t *typdef, typ_strrest_t strrest) {
    QMX_VOID_QUIET_IF_MISSING(!typdef);
    if (typdef->tclass != TYP_CL_SIMPLE && typdef->tclass != TYP_CL_NAMED) {
        QMX_INTERNAL_ERROR();
        return;
    }
    // Nothing is stored or reported when the definition has no record or its copy cannot be
    // allocated.
    if (typ_simple_t *sim = own_con_simple(typdef)) {
        sim->strrest = strrest;
    }
}
