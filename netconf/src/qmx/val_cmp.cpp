/*
 * Orders two values as negative, zero or positive, or tells whether they match. compare_values is
 * the centre: it settles wildcards, namespaces and types, gives simple types to compare_simple and
 * walks the children of complex ones pair by pair, coming back to itself for their contents. List
 * entries are first compared by their keys through index_match, whose key leaves may go through
 * val_compare or through printed text. Other variants compare for an edit or a replace, and the
 * last part tests a value against its schema defaults and stores the answer in its flags.
 */
#include "val_cmp.h"

#include <cstring>

#include "b64.h"
#include "log.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// Printed forms shorter than this are compared from the stack.
constexpr uint32_t CMP_STACK_BUFF = 64;

// Comparing instead of subtracting keeps the sign right for unsigned types: for unsigned 2 and 5 a
// subtraction would wrap to a large number, while this gives -1.
template <typename T>
int32_t order_of(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Looks at VAL_FL_DEFSET alone. An explicit value that merely equals its default does not count
// here; val_is_default covers that case.
boolean is_set_by_default(const val_value_t *val) {
    return (val->flags & VAL_FL_DEFSET) != 0;
}

// The member types are checked first, so qmx_compare_lists is reached only with two lists that
// have one.
int32_t compare_lists(const val_value_t *val1, const val_value_t *val2) {
    if (val1->v.list.btyp == QMX_BT_NONE) {
        return -1;
    }
    if (val2->v.list.btyp == QMX_BT_NONE) {
        return 1;
    }
    return qmx_compare_lists(&val1->v.list, &val2->v.list);
}

// Length decides before content, which is not dictionary order: the single byte FF orders before
// the two bytes 00 00. For equal lengths memcmp decides, and only the sign of its result has a
// meaning.
int32_t compare_binary(const qmx_binary_t &b1, const qmx_binary_t &b2) {
    if (!b1.ustr) {
        return -1;
    }
    if (!b2.ustr) {
        return 1;
    }
    if (b1.ustrlen != b2.ustrlen) {
        return order_of(b1.ustrlen, b2.ustrlen);
    }
    return std::memcmp(b1.ustr, b2.ustr, b1.ustrlen);
}

// The namespace id outranks the name: id 3 with name "z" orders before id 7 with name "a". When
// one name is missing, that side orders last, unlike compare_strings, where a missing text orders
// first.
int32_t compare_idrefs(const val_idref_t &i1, const val_idref_t &i2) {
    if (i1.nsid != i2.nsid) {
        return order_of(i1.nsid, i2.nsid);
    }
    if (!i1.name) {
        return 1;
    }
    if (!i2.name) {
        return -1;
    }
    return xml_strcmp(i1.name, i2.name);
}

int32_t compare_strings(const val_value_t *val1, const val_value_t *val2) {
    if (!val1->v.str) {
        return -1;
    }
    if (!val2->v.str) {
        return 1;
    }
    return qmx_compare_strs(&val1->v.str, &val2->v.str, val1->btyp);
}

// Built-in order of two simple values of one base type; *handled is FALSE for the other types.
int32_t compare_simple(const val_value_t *val1, const val_value_t *val2, boolean *handled) {
    *handled = true;
    // *handled is cleared only at the end, so each return inside the switch counts as an answer. A
    // 0 with *handled FALSE means undecided and not equal, so the caller has to look at the flag
    // first. Enums compare by number, not by name, and false orders before true.
    switch (val1->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return compare_lists(val1, val2);
        case QMX_BT_ENUM:
            return order_of(val1->v.enu.val, val2->v.enu.val);
        case QMX_BT_EMPTY:
        case QMX_BT_BOOLEAN:
            return val1->v.boo == val2->v.boo ? 0 : (val1->v.boo ? 1 : -1);
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return compare_strings(val1, val2);
        case QMX_BT_BINARY:
            return compare_binary(val1->v.binary, val2->v.binary);
        case QMX_BT_IDREF:
            return compare_idrefs(val1->v.idref, val2->v.idref);
        default:
            break;
    }
    if (qmx_btype_is_numeric(val1->btyp)) {
        return qmx_compare_nums(&val1->v.num, &val2->v.num, val1->btyp);
    }
    *handled = false;
    return 0;
}

// Options of one comparison, passed unchanged down the whole recursion.
struct cmp_flags_t {
    // Goes to val_next_child_for_compare, which picks the children that count; together with
    // editing it also makes a difference in default marking count.
    boolean configonly;
    // Pairs of complex children count as equal once their namespace and name agree.
    boolean childonly;
    // Has an effect only together with configonly.
    boolean editing;
    // Used only by val_next_child_for_compare when it picks the children.
    boolean skip_defaults;
};

// Declared ahead because compare_children and compare_values call each other.
int32_t compare_values(const val_value_t *val1, const val_value_t *val2, const cmp_flags_t &f);

xmlns_id_t child_nsid(const val_value_t *val) {
    return val_get_nsid(val);
}

// The URIs anyxml content keeps for namespaces no module declares (they all share one id):
// none orders first.
int32_t compare_foreign_ns(const val_value_t *ch1, const val_value_t *ch2) {
    const xmlChar *uri1 = val_foreign_ns(ch1);
    const xmlChar *uri2 = val_foreign_ns(ch2);
    // With both missing this is order_of(0, 0), so two values without such a URI count as equal
    // and the caller goes on. With one missing it is order_of(0, 1) = -1 or order_of(1, 0) = 1.
    if (!uri1 || !uri2) {
        return order_of(uri1 != nullptr, uri2 != nullptr);
    }
    return xml_strcmp(uri1, uri2);
}

// Two paired children order first by namespace, then by name, then by cmp.
template <typename Cmp>
int32_t compare_pair(const val_value_t *ch1, const val_value_t *ch2, Cmp cmp) {
    // The first difference ends the comparison, so cmp is called only for two children of the same
    // namespace and name.
    if (int32_t ret = order_of(child_nsid(ch1), child_nsid(ch2)); ret != 0) {
        return ret;
    }
    if (int32_t ret = compare_foreign_ns(ch1, ch2); ret != 0) {
        return ret;
    }
    if (int32_t ret = xml_strcmp(ch1->name, ch2->name); ret != 0) {
        return ret;
    }
    return cmp(ch1, ch2);
}

// The pairwise walk over the counting children of two complex values, each pair ordered by
// compare_pair. A child of val1 that reject turns down orders val1 first.
template <typename Reject, typename Cmp>
int32_t walk_child_pairs(const val_value_t *val1, const val_value_t *val2, boolean configonly,
                         boolean skip_defaults, Reject reject, Cmp cmp) {
    val_value_t *ch1 = val_child_first(val1);
    val_value_t *ch2 = val_child_first(val2);
    // Children are paired by position. Traced for a, b, c against a, b with equal contents: two
    // rounds give 0, then ch1 is c and ch2 is NULL, and the result is 1; the other way round it is
    // -1. For a, b against b, a in one namespace the first round already ends with the order of
    // the names.
    for (;;) {
        ch1 = ch1 ? val_next_child_for_compare(ch1, val2, configonly, skip_defaults) : nullptr;
        // Tested before the second side is looked at, so a rejected child decides even when val2
        // has no child left.
        if (ch1 && reject(ch1)) {
            return -1;
        }
        // An exhausted or empty val2 is settled here, so the search below is not started from
        // NULL. The search can itself find nothing more, which the test after it handles.
        if (!ch2) {
            return ch1 ? 1 : 0;
        }
        ch2 = val_next_child_for_compare(ch2, val1, configonly, skip_defaults);
        if (!ch1 || !ch2) {
            return (!ch1 && !ch2) ? 0 : (ch1 ? 1 : -1);
        }
        if (int32_t ret = compare_pair(ch1, ch2, cmp); ret != 0) {
            return ret;
        }
        ch1 = val_child_next(ch1);
        ch2 = val_child_next(ch2);
    }
}

int32_t compare_children(const val_value_t *val1, const val_value_t *val2, const cmp_flags_t &f) {
    // No child is rejected here. The second lambda leads back to compare_values, so the recursion
    // goes as deep as the trees do, unless childonly stops it at complex children.
    return walk_child_pairs(
        val1, val2, f.configonly, f.skip_defaults, [](const val_value_t *) { return false; },
        [&f](const val_value_t *ch1, const val_value_t *ch2) {
            return (f.childonly && val_btype_is_complex(ch1->btyp)) ? 0 : compare_values(ch1, ch2, f);
        });
}

int32_t compare_values(const val_value_t *val1, const val_value_t *val2, const cmp_flags_t &f) {
    // A wildcard on either side matches whatever the other side holds, so it is tested before
    // types and contents.
    if ((val1->flags & VAL_FL_WILDCARD) || (val2->flags & VAL_FL_WILDCARD)) {
        return 0;
    }
    if (int32_t ret = compare_foreign_ns(val1, val2); ret != 0) {
        return ret;
    }
    if (val1->btyp != val2->btyp) {
        // With a generic object on either side the result is 1 whichever value comes first: it
        // says that they differ and gives no order.
        if (val_obj_is_generic(val1->obj) || val_obj_is_generic(val2->obj)) {
            return 1;
        }
        return order_of(val1->btyp, val2->btyp);
    }
    // While configuration is edited, an explicit 5 and a 5 set by default are different. The
    // result is 1 in both directions, so it too says only that they differ.
    if (f.configonly && f.editing && is_set_by_default(val1) != is_set_by_default(val2)) {
        return 1;
    }
    boolean handled = false;
    const int32_t ret = compare_simple(val1, val2, &handled);
    if (handled) {
        return ret;
    }
    // Entries with different keys are different entries, so the keys decide before any other child
    // is looked at.
    if (val1->btyp == QMX_BT_LIST) {
        if (int32_t keyret = index_match(val1, val2); keyret != 0) {
            return keyret;
        }
    }
    if (val_btype_is_complex(val1->btyp)) {
        return compare_children(val1, val2, f);
    }
    QMX_INTERNAL_ERROR();
    return -1;
}

// ---------------------------------------------------------------- keys

void report_index_failure(status_t res) {
    log_error("\nError: index_match failed (%s)", status_text(res));
}

// Order of a string-like key leaf against a key leaf of another type, by printed text.
int32_t compare_key_texts(const val_value_t *strkey, const val_value_t *other, boolean negate) {
    if (other->flags & VAL_FL_WILDCARD) {
        return 0;
    }
    if (!strkey->v.str) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    status_t res = NO_ERR;
    // The result orders other against strkey, and negate turns it round when strkey is the first
    // key. For the string "10" against the number 9 the printed "9" is compared with "10", which
    // is positive and becomes negative. The order is that of text, not of numbers.
    const int32_t ret = val_compare_to_string(other, strkey->v.str, &res);
    // -2 stands for a comparison that could not be made. It is not negated, and index_match passes
    // it on as a nonzero result, so the entries do not match.
    if (res != NO_ERR) {
        report_index_failure(res);
        return -2;
    }
    return negate ? -ret : ret;
}

int32_t compare_key_pair(const val_value_t *key1, const val_value_t *key2) {
    if (!key1 || !key2) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    // Leaves of one key object correspond; the name test is for the other cases.
    if (key1->obj != key2->obj) {
        // In threaded mode two different key objects end as unequal without a look at their names.
        // Equal names can pair them only when threading is off or one of the objects is generic.
        const boolean by_object =
            qmx_get_threaded() && !val_obj_is_generic(key1->obj) && !val_obj_is_generic(key2->obj);
        if (by_object || xml_strcmp(key1->name, key2->name) != 0) {
            return -2;
        }
    }
    if (key1->btyp == key2->btyp) {
        // The common key, a plain string, compared without the general dispatch.
        if (key1->btyp == QMX_BT_STRING && !((key1->flags | key2->flags) & VAL_FL_WILDCARD)) {
            // Wildcards have to stay out of this short cut, since compare_strings does not look at
            // the flag; val_compare does and answers 0.
            return compare_strings(key1, key2);
        }
        return val_compare(key1, key2);
    }
    // A union key may hold different types in two entries. If exactly one side is string-like, the
    // other is printed and compared with its text. Two other types, or two different string-like
    // ones, are both printed further down.
    const boolean str1 = typ_is_string(key1->btyp);
    const boolean str2 = typ_is_string(key2->btyp);
    if (str1 && !str2) {
        return compare_key_texts(key1, key2, true);
    }
    if (str2 && !str1) {
        return compare_key_texts(key2, key1, false);
    }
    if (!key1->obj || obj_get_basetype(key1->obj) != QMX_BT_UNION) {
        QMX_INTERNAL_ERROR();
        return -2;
    }
    status_t res = NO_ERR;
    const int32_t ret = val_compare_as_string(key1, key2, &res);
    if (res != NO_ERR) {
        report_index_failure(res);
        return -2;
    }
    return ret;
}

// Both values must be entries of the same list object, because index_match pairs the keys by their
// position in the chain and does not check this itself.
boolean index_args_ok(const val_value_t *val1, const val_value_t *val2) {
    if (!val1 || !val2 || !val1->obj || val1->obj->kind != OBJ_KIND_LIST || val1->obj != val2->obj) {
        QMX_INTERNAL_ERROR();
        return false;
    }
    return true;
}

}  // namespace

int32_t val_compare_max_def(const val_value_t *val1, const val_value_t *val2, boolean configonly,
                            boolean childonly, boolean editing, boolean skip_defaults) {
    QMX_RET_IF_MISSING(!val1 || !val2, 0);
    return compare_values(val1, val2, {configonly, childonly, editing, skip_defaults});
}

int32_t val_compare(const val_value_t *val1, const val_value_t *val2) {
    // editing is TRUE but does nothing without configonly, so two leaves of equal content are
    // equal here even if only one was set by default.
    return val_compare_max_def(val1, val2, false, false, true, true);
}

int32_t val_compare_flags(const val_value_t *val1, const val_value_t *val2, boolean configonly,
                          boolean childonly, boolean editing) {
    return val_compare_max_def(val1, val2, configonly, childonly, editing, true);
}

int32_t val_compare_config(const val_value_t *val1, const val_value_t *val2, boolean configonly) {
    // Here configonly can switch on the comparison of default marking, as editing is TRUE.
    return val_compare_max_def(val1, val2, configonly, false, true, true);
}

// Walks both key chains in step and returns the first nonzero result, so an earlier key outranks a
// later one: for the keys (1, b) and (1, c) the first pair gives 0 and the second decides. When
// one chain is the beginning of the other, the shorter orders first.
int32_t index_match(const val_value_t *val1, const val_value_t *val2) {
    QMX_RET_IF_MISSING(!val1 || !val2, 0);
    if (!val_index_chain(val1)) {
        return -1;
    }
    if (!val_index_chain(val2)) {
        return 1;
    }
    const val_index_t *idx1 = dlq_firstRec<val_index_t>(val_index_chain(val1));
    const val_index_t *idx2 = dlq_firstRec<val_index_t>(val_index_chain(val2));
    for (; idx1 && idx2; idx1 = dlq_nextRec(idx1), idx2 = dlq_nextRec(idx2)) {
        if (int32_t ret = compare_key_pair(idx1->val, idx2->val); ret != 0) {
            return ret;
        }
    }
    if (!idx1) {
        return idx2 ? -1 : 0;
    }
    return 1;
}

int32_t val_index_compare(const val_value_t *val1, const val_value_t *val2) {
    // 0 is also the answer for arguments that fail the check, so it does not prove equal keys.
    // val_index_match answers FALSE for them.
    return index_args_ok(val1, val2) ? index_match(val1, val2) : 0;
}

boolean val_index_match(const val_value_t *val1, const val_value_t *val2) {
    return index_args_ok(val1, val2) && index_match(val1, val2) == 0;
}

// ---------------------------------------------------------------- by printed text

namespace {

// Prints the value (real password text: comparisons must not see the mask) and compares.
int32_t compare_printed(const val_value_t *val, const xmlChar *str, uint32_t n, boolean bounded,
                        status_t *res) {
    if (val->flags & VAL_FL_WILDCARD) {
        *res = NO_ERR;
        return 0;
    }
    // The first call has no buffer and only measures, the second prints. The length leaves out the
    // terminator: 63 characters and the terminator fit the 64-byte stack buffer, while 64
    // characters get an allocated one of 65.
    uint32_t len = 0;
    *res = val_sprintf_simval_xpath_ex(nullptr, val, false, 0, true, &len);
    if (*res != NO_ERR) {
        return -2;
    }
    xmlChar stackbuff[CMP_STACK_BUFF];
    xmlChar *buff = stackbuff;
    if (len >= CMP_STACK_BUFF) {
        buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
        if (!buff) {
            *res = ERR_INT_MALLOC_FAILED;
            return -2;
        }
    }
    *res = val_sprintf_simval_xpath_ex(buff, val, false, 0, true, &len);
    int32_t ret = -2;
    if (*res == NO_ERR) {
        // With bounded at most n characters are compared, so str needs no terminator after them;
        // otherwise n is ignored.
        ret = bounded ? xml_strncmp(buff, str, n) : xml_strcmp(buff, str);
    }
    if (buff != stackbuff) {
        qmx_mem_free(buff);
    }
    return ret;
}

}  // namespace

int32_t val_compare_to_string(const val_value_t *val1, const xmlChar *strval2, status_t *res) {
    QMX_RET_IF_MISSING(!val1 || !strval2 || !res, 0);
    return compare_printed(val1, strval2, 0, false, res);
}

int32_t val_compare_to_string_len(const val_value_t *val1, const xmlChar *strval2, uint32_t strval2len,
                                  status_t *res) {
    QMX_RET_IF_MISSING(!val1 || !strval2 || !res, 0);
    return compare_printed(val1, strval2, strval2len, true, res);
}

// Since both sides are compared as text, the two values may have different base types, which
// compare_key_pair uses for union keys. If either text cannot be made the result is -2, with *res
// set to ERR_INT_MALLOC_FAILED.
int32_t val_compare_as_string(const val_value_t *val1, const val_value_t *val2, status_t *res) {
    QMX_RET_IF_MISSING(!val1 || !val2 || !res, 0);
    xmlChar *str1 = val_make_sprintf_string_ex(val1, true);
    xmlChar *str2 = val_make_sprintf_string_ex(val2, true);
    int32_t ret = -2;
    if (!str1 || !str2) {
        *res = ERR_INT_MALLOC_FAILED;
    } else {
        *res = NO_ERR;
        ret = xml_strcmp(str1, str2);
    }
    qmx_mem_free(str1);
    qmx_mem_free(str2);
    return ret;
}

boolean val_meta_match(const val_value_t *val, const val_value_t *metaval) {
    QMX_RET_IF_MISSING(!val || !metaval, false);
    if (val_is_virtual(val) || !val_metaQ(val)) {
        return false;
    }
    // Found by namespace id and name first; only then is the content compared, so a missing entry
    // and a different content both give FALSE.
    const val_value_t *meta = val_find_meta(val, val_get_nsid(metaval), metaval->name);
    return meta && val_compare(metaval, meta) == 0;
}

// ---------------------------------------------------------------- edits

int32_t val_compare_for_edit(const val_value_t *newval, const val_value_t *curval, boolean editing) {
    QMX_RET_IF_MISSING(!newval || !curval, 0);
    if (newval->btyp != curval->btyp) {
        return -1;
    }
    if (typ_is_simple(newval->btyp)) {
        // Without editing the contents are not compared: 0 only says that the current value was
        // set by default. With editing such a current value counts as different, even if the new
        // value is equal to it.
        if (!editing) {
            return is_set_by_default(curval) ? 0 : -1;
        }
        return is_set_by_default(curval) ? 1 : val_compare(newval, curval);
    }
    if (newval->btyp == QMX_BT_LIST) {
        if (int32_t ret = index_match(newval, curval); ret != 0) {
            return ret;
        }
    }
    if (!val_btype_is_complex(newval->btyp)) {
        QMX_INTERNAL_ERROR();
        return -1;
    }
    // Only the children of newval are walked. With editing, a=1 in newval against explicit a=1 and
    // b=2 in curval gives 0, and b is not looked at. A child without a counterpart gives 1.
    for (val_value_t *child = val_child_first(newval); child; child = val_child_next(child)) {
        val_value_t *match = val_first_child_match_fast(curval, child, nullptr);
        if (!match) {
            return 1;
        }
        if (int32_t ret = val_compare_for_edit(child, match, editing); ret != 0) {
            return ret;
        }
    }
    return editing ? 0 : 1;
}

namespace {

// A child of newval with such an operation makes the walk in topreplace_children return -1 when it
// is reached, whatever the current side holds.
boolean is_deleting_or_create(op_editop_t editop) {
    return op_editop_is_delete(editop) || editop == OP_EDITOP_CREATE;
}

// Comes back through val_compare_for_topreplace for each pair, so edit operations are also looked
// for in the levels below. Only configuration children count, and defaults are skipped.
int32_t topreplace_children(const val_value_t *newval, const val_value_t *curval) {
    return walk_child_pairs(
        newval, curval, true, true, [](const val_value_t *ch) { return is_deleting_or_create(ch->editop); },
        val_compare_for_topreplace);
}

// NULL passes through, so the loops below can hand over the result of val_child_next without a
// test.
val_value_t *next_counting(val_value_t *child, const val_value_t *other) {
    return child ? val_next_child_for_compare(child, other, true, true) : nullptr;
}

// Whether a counting simple child is left from child on.
boolean simple_child_left(val_value_t *child, const val_value_t *other) {
    // Starts with child itself, so the caller passes the first child that has not been compared.
    // Complex children are stepped over and do not count as left.
    for (child = next_counting(child, other); child; child = next_counting(val_child_next(child), other)) {
        if (!val_btype_is_complex(child->btyp)) {
            return true;
        }
    }
    return false;
}

// Pairs of counting children in stored order; a pair with a complex member is passed over.
int32_t topreplace_simple_children(const val_value_t *newval, const val_value_t *curval) {
    val_value_t *ch1 = next_counting(val_child_first(newval), curval);
    val_value_t *ch2 = next_counting(val_child_first(curval), newval);
    for (; ch1 && ch2;
         ch1 = next_counting(val_child_next(ch1), curval), ch2 = next_counting(val_child_next(ch2), newval)) {
        if (val_btype_is_complex(ch1->btyp) || val_btype_is_complex(ch2->btyp)) {
            continue;
        }
        // Both children are simple here, so the callback compares their values and does not
        // descend further.
        if (int32_t ret = compare_pair(ch1, ch2, val_compare_for_topreplace_simple); ret != 0) {
            return ret;
        }
    }
    // The loop ends when one side runs out, so at most one side has children left. A simple one
    // left in curval gives -1 and one in newval gives 1; complex children alone give 0.
    if (simple_child_left(ch2, newval)) {
        return -1;
    }
    return simple_child_left(ch1, curval) ? 1 : 0;
}

// Two list entries first agree on their keys; the children then decide.
int32_t compare_complex(const val_value_t *newval, const val_value_t *curval,
                        int32_t (*children)(const val_value_t *, const val_value_t *)) {
    if (newval->btyp == QMX_BT_LIST) {
        if (int32_t ret = index_match(newval, curval); ret != 0) {
            return ret;
        }
    }
    if (!val_btype_is_complex(newval->btyp)) {
        QMX_INTERNAL_ERROR();
        return -1;
    }
    return children(newval, curval);
}

}  // namespace

int32_t val_compare_for_topreplace(const val_value_t *newval, const val_value_t *curval) {
    QMX_RET_IF_MISSING(!newval || !curval, 0);
    if (newval->btyp != curval->btyp) {
        return -1;
    }
    // Stands before the split by type, so the default marking counts for containers and lists too.
    // val_compare_for_topreplace_simple looks at it only for simple values.
    if (is_set_by_default(newval) != is_set_by_default(curval)) {
        return 1;
    }
    if (typ_is_simple(newval->btyp)) {
        return val_compare(newval, curval);
    }
    return compare_complex(newval, curval, topreplace_children);
}

int32_t val_compare_for_topreplace_simple(const val_value_t *newval, const val_value_t *curval) {
    QMX_RET_IF_MISSING(!newval || !curval, 0);
    if (newval->btyp != curval->btyp) {
        return -1;
    }
    if (typ_is_simple(newval->btyp)) {
        if (is_set_by_default(newval) != is_set_by_default(curval)) {
            return 1;
        }
        return val_compare(newval, curval);
    }
    return compare_complex(newval, curval, topreplace_simple_children);
}

// TRUE means that the two paths differ. The walk starts at the values themselves and goes up on
// both sides in step; names and namespace ids must agree at each step, and where both have objects
// also the levels and, for list entries, the keys.
boolean val_ascendant_compare(const val_value_t *val1, const val_value_t *val2) {
    QMX_RET_IF_MISSING(!val1 || !val2, false);
    // A path ends above the topmost node or at a root object, so a tree with a root node and one
    // without it compare alike.
    auto ends = [](const val_value_t *val) { return !val || (val->obj && obj_is_root(val->obj)); };
    const val_value_t *v1 = val1;
    const val_value_t *v2 = val2;
    for (; !ends(v1) && !ends(v2); v1 = v1->parent, v2 = v2->parent) {
        if (xml_strcmp(v1->name, v2->name) != 0 || val_get_nsid(v1) != val_get_nsid(v2)) {
            return true;
        }
        if (v1->obj && v2->obj) {
            if (obj_get_level(v1->obj) != obj_get_level(v2->obj)) {
                return true;
            }
            if (obj_is_list(v1->obj) && obj_is_list(v2->obj) &&
                (v1->obj != v2->obj || index_match(v1, v2) != 0)) {
                return true;
            }
        }
    }
    // Both paths have to end together. For a/b and x/a/b the steps b and a may agree, but then the
    // first path has ended while x is left, and the result is TRUE.
    return ends(v1) != ends(v2);
}

// ---------------------------------------------------------------- defaults

namespace {

// Bits names of the default text, as a set: the stored value keeps them by position.
boolean bits_equal_text(const val_value_t *val, const xmlChar *defval) {
    // Each word must be a stored bit, and the number of words must equal the number of stored
    // bits. With a and b stored, "b a" matches, while "a" finds its bit but fails on 1 against 2.
    uint32_t words = 0;
    for (const xmlChar *p = defval; *p;) {
        while (*p && xml_isspace(*p)) {
            ++p;
        }
        const xmlChar *start = p;
        while (*p && !xml_isspace(*p)) {
            ++p;
        }
        // No word after the blanks means that only trailing blanks were left.
        if (p == start) {
            break;
        }
        ++words;
        boolean found = false;
        for (qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m && !found; m = qmx_next_lmem(m)) {
            const xmlChar *name = (m->flags & QMX_FL_LMEM_RAW) ? m->val.str : m->val.bit.name;
            const auto n = static_cast<uint32_t>(p - start);
            // The word is not terminated, so the lengths are compared too; otherwise the word "up"
            // would match the beginning of a bit named "uplink".
            found = name && xml_strlen(name) == n && xml_strncmp(name, start, n) == 0;
        }
        if (!found) {
            return false;
        }
    }
    return words == qmx_list_cnt(&val->v.list);
}

// An identityref default may carry a prefix; the local names decide, and a prefix must name
// the value's namespace.
boolean idref_equal_text(const val_value_t *val, const xmlChar *defval) {
    const xmlChar *name = defval;
    // Leaves name behind the last colon. For "if:eth" that is "eth", and the prefix length worked
    // out below is 3 - 0 - 1 = 2.
    for (const xmlChar *p = defval; *p; ++p) {
        if (*p == ':') {
            name = p + 1;
        }
    }
    if (!val->v.idref.name || xml_strcmp(val->v.idref.name, name) != 0) {
        return false;
    }
    // Without a prefix the namespace is not checked, and the equal local name is enough.
    if (name == defval) {
        return true;
    }
    const xmlChar *prefix = xmlns_get_ns_prefix(val->v.idref.nsid);
    const auto plen = static_cast<uint32_t>(name - defval - 1);
    return prefix && xml_strlen(prefix) == plen && xml_strncmp(prefix, defval, plen) == 0;
}

// The default text is decoded and the bytes are compared, not the encoded text. A default that
// decodes to nothing does not match, even for an empty value, and a failed allocation or decoding
// also gives FALSE.
boolean binary_equal_text(const val_value_t *val, const xmlChar *defval) {
    const uint32_t inlen = xml_strlen(defval);
    const uint32_t maxlen = b64_get_decoded_len(defval, inlen);
    if (maxlen == 0) {
        return false;
    }
    auto *bytes = static_cast<uint8_t *>(qmx_mem_alloc(maxlen));
    if (!bytes) {
        return false;
    }
    uint32_t outlen = 0;
    const status_t res = b64_decode(defval, inlen, bytes, maxlen, &outlen);
    const qmx_binary_t &bin = val->v.binary;
    const boolean equal = res == NO_ERR && outlen != 0 && outlen == bin.ustrlen && bin.ustr &&
                          std::memcmp(bytes, bin.ustr, outlen) == 0;
    qmx_mem_free(bytes);
    return equal;
}

// Text and value are compared as numbers of the value's type, and a default that cannot be decoded
// does not match. Decimals need the fraction digits of the typedef to decode the text; without a
// typedef 0 is used.
boolean number_equal_text(const val_value_t *val, const xmlChar *defval) {
    qmx_num_t num{};
    status_t res = NO_ERR;
    if (val->btyp == QMX_BT_DECIMAL64) {
        res = qmx_decode_dec64(defval, val->typdef ? typ_get_fraction_digits(val->typdef) : 0, &num);
    } else {
        res = qmx_decode_num(defval, val->btyp, &num);
    }
    return res == NO_ERR && qmx_compare_nums(&val->v.num, &num, val->btyp) == 0;
}

}  // namespace

boolean check_is_default(const val_value_t *val, const xmlChar *defval) {
    QMX_RET_IF_MISSING(!val || !defval, false);
    switch (val->btyp) {
        case QMX_BT_BITS:
            return bits_equal_text(val, defval);
        case QMX_BT_SLIST: {
            // A list is compared by its printed text, unlike bits, whose names bits_equal_text
            // looks up one by one in any order.
            xmlChar *text = val_make_sprintf_string_ex(val, true);
            const boolean equal = text && xml_strcmp_nosp2(text, defval) == 0;
            qmx_mem_free(text);
            return equal;
        }
        case QMX_BT_IDREF:
            return idref_equal_text(val, defval);
        case QMX_BT_ENUM:
            return val->v.enu.name && xml_strcmp(val->v.enu.name, defval) == 0;
        case QMX_BT_EMPTY:
        case QMX_BT_BOOLEAN:
            // A default that is neither a true nor a false text matches no value.
            return (qmx_is_true(defval) && val->v.boo) || (qmx_is_false(defval) && !val->v.boo);
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return val->v.str && xml_strcmp(val->v.str, defval) == 0;
        case QMX_BT_BINARY:
            return binary_equal_text(val, defval);
        default:
            break;
    }
    if (qmx_btype_is_numeric(val->btyp)) {
        return number_equal_text(val, defval);
    }
    // For these types FALSE is a normal answer, while a type not covered at all is an internal
    // error. The range test depends on the numeric order of the types between QMX_BT_CONTAINER and
    // QMX_BT_INTERN.
    if (val->btyp == QMX_BT_ANY || (val->btyp >= QMX_BT_CONTAINER && val->btyp <= QMX_BT_INTERN)) {
        return false;
    }
    QMX_INTERNAL_ERROR();
    return false;
}

namespace {

// Two flags are needed: VAL_FL_DEFVALSET says that the answer is known, VAL_FL_DEFVAL what it is.
// With the second alone, a known "no" would look like a question not yet asked.
boolean cache_default(val_value_t *val, boolean isdef) {
    val->flags |= VAL_FL_DEFVALSET;
    if (isdef) {
        val->flags |= VAL_FL_DEFVAL;
    } else {
        val->flags &= ~VAL_FL_DEFVAL;
    }
    return isdef;
}

}  // namespace

boolean val_is_default(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (val->flags & VAL_FL_DEFSET) {
        return true;
    }
    // This answer is not stored, so a value that gets its typedef later is still examined then.
    if (!val->typdef) {
        return false;
    }
    // Later calls end here, so a change of the content goes unnoticed for as long as
    // VAL_FL_DEFVALSET stays set.
    if (val->flags & VAL_FL_DEFVALSET) {
        return (val->flags & VAL_FL_DEFVAL) != 0;
    }
    // Keys and virtual values are stored as not default without a look at the schema's defaults.
    if ((val->flags & VAL_FL_KEY) || !val->obj || val_is_virtual(val)) {
        return cache_default(val, false);
    }
    qmx_backptr_t *curdef = nullptr;
    const xmlChar *defval = obj_get_first_default(val->obj, &curdef);
    boolean isdef = false;
    // A leaf has one default to try, a leaf-list may have several, and one match is enough. With
    // the defaults 1, 2 and 3 and the value 2, the second round sets isdef and the loop ends
    // before 3 is tried.
    while (defval && !isdef) {
        isdef = check_is_default(val, defval);
        if (!isdef && obj_is_leaf_list(val->obj)) {
            qmx_backptr_t *nextdef = nullptr;
            defval = obj_get_next_default(val->obj, curdef, &nextdef);
            // curdef marks the place in the list of defaults from which the next one is found, so
            // it has to move along with defval.
            curdef = nextdef;
        } else {
            defval = nullptr;
        }
    }
    return cache_default(val, isdef);
}
