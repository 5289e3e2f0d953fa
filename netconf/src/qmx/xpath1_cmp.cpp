/*
 * Decides comparisons between two XPath results. In value mode compare_eval picks a path by
 * operand type: two node-sets, one node-set against a plain value, or two plain values. Each path
 * reduces its operands to numbers, booleans or text and ends in a three-way result that
 * convert_compare_result turns into the operator's answer. Outside value mode nothing is compared:
 * the answer is true, and xpath1_cmp_results may log warnings about operand types that do not go
 * together. Failures travel through the status pointer, which the entry points reset first and the
 * helpers expect to hold NO_ERR.
 */
#include "xpath1_cmp.h"

#include <cmath>
#include <vector>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_simval.h"
#include "xml_util.h"
#include "xpath1.h"

// Takes a three-way result of which just the sign matters, as strcmp gives it: -7 with
// XP_EXOP_LEQUAL is true, 0 with XP_EXOP_NOTEQUAL is false. An unknown operator is reported as an
// internal error and answers true.
boolean convert_compare_result(int32_t cmpresult, uint32_t exop) {
    switch (exop) {
        case XP_EXOP_EQUAL:
            return cmpresult == 0;
        case XP_EXOP_NOTEQUAL:
            return cmpresult != 0;
        case XP_EXOP_LT:
            return cmpresult < 0;
        case XP_EXOP_GT:
            return cmpresult > 0;
        case XP_EXOP_LEQUAL:
            return cmpresult <= 0;
        case XP_EXOP_GEQUAL:
            return cmpresult >= 0;
        default:
            QMX_INTERNAL_ERROR();
            return true;
    }
}

// Orders false below true, so true against false gives 1 and XP_EXOP_GT holds.
boolean compare_booleans(boolean bool1, boolean bool2, uint32_t exop) {
    const int32_t cmp = (bool1 == bool2) ? 0 : (bool1 ? 1 : -1);
    return convert_compare_result(cmp, exop);
}

boolean xpath1_compare_doubles(double d1, double d2, uint32_t exop) {
    // NaN has to be caught before the three-way step: it is neither below nor above any number, so
    // it would come out as 0 and count as equal. With NaN on either side, not-equal alone is true.
    if (std::isnan(d1) || std::isnan(d2)) {
        return exop == XP_EXOP_NOTEQUAL;
    }
    return convert_compare_result(d1 < d2 ? -1 : (d1 > d2 ? 1 : 0), exop);
}

namespace {

// Relies on the numeric order of the operator codes: the four ordering operators must lie at or
// above XP_EXOP_LT, with equal and not-equal below it.
boolean is_relational(uint32_t exop) {
    return exop >= XP_EXOP_LT;
}

// Gives the operator to use once the operands have changed places: 5 < x becomes x > 5. Equal and
// not-equal are symmetric and come back unchanged.
uint32_t swap_op(uint32_t exop) {
    switch (exop) {
        case XP_EXOP_LT:
            return XP_EXOP_GT;
        case XP_EXOP_GT:
            return XP_EXOP_LT;
        case XP_EXOP_LEQUAL:
            return XP_EXOP_GEQUAL;
        case XP_EXOP_GEQUAL:
            return XP_EXOP_LEQUAL;
        default:
            return exop;
    }
}

double result_number(const xpath_result_t *result) {
    qmx_num_t num{};
    // Starting from NaN means that a conversion that stores nothing yields NaN, not a 0 that could
    // match a real zero.
    num.d = NAN;
    xpath_cvt_number(result, &num);
    return num.d;
}

// The instance itself, or the value a virtual node fetches; NULL to skip it.
val_value_t *real_instance(xpath_pcb_t *pcb, val_value_t *val, status_t *res) {
    if (!val_is_virtual(val)) {
        return val;
    }
    status_t fetch = NO_ERR;
    val_value_t *real = val_get_virtual_value(xpath_ext_of(pcb)->session, val, &fetch);
    // A skipped fetch is no error: the instance drops out of the comparison and the status stays
    // as it was. Any other failure is handed to the caller, who must test the status before using
    // the NULL.
    if (fetch != NO_ERR && fetch != INFO_OPERATION_SKIPPED) {
        *res = fetch;
    }
    return fetch == NO_ERR ? real : nullptr;
}

double instance_number(xpath_pcb_t *pcb, val_value_t *val, status_t *res) {
    // A numeric leaf is cast from its stored value without going through text; a string leaf is
    // parsed where it lies.
    if (typ_is_number(val->btyp)) {
        qmx_num_t num{};
        return qmx_cast_num(&val->v.num, val->btyp, &num, QMX_BT_FLOAT64) == NO_ERR ? num.d : NAN;
    }
    if (typ_is_string(val->btyp)) {
        return xpath_str_to_double(val->v.str);
    }
    // Types that are neither number nor string go through their string value. On failure the
    // returned number means nothing, and compare_instance tests the status first.
    xmlChar *text = nullptr;
    *res = xpath1_stringify_node(pcb, val, &text);
    const double d = xpath_str_to_double(text);
    qmx_mem_free(text);
    return d;
}

// A union leaf-list may hold texts that are no identity: those just do not match.
boolean idref_parse_failure_ignored(const val_value_t *val) {
    obj_template_t *obj = val->obj;
    return obj && obj->kind == OBJ_KIND_LEAF_LIST && obj_get_basetype(obj) == QMX_BT_UNION;
}

// The text read as an identity in the instance's module: the same identity when the namespace
// and the name agree, whatever prefix the text uses. A prefix that module does not import is
// read as derived-from() reads its argument (the expression's module, else the prefixes the
// namespaces are known by), so both answer alike; a text naming no identity there matches
// nothing.
boolean compare_idref_to_string(xpath_pcb_t *pcb, const val_value_t *val, const xmlChar *str, uint32_t exop,
                                status_t *res) {
    obj_template_t *obj = val->obj;
    sm_rootcb_t *rootcb = obj ? obj_find_mp_rootcb(obj) : nullptr;
    xmlns_id_t nsid = 0;
    const xmlChar *name = nullptr;
    qmx_identity_t *id = nullptr;
    status_t parsed =
        val_parse_idref_rootcb(obj ? obj_get_mod(obj) : nullptr, str, &nsid, &name, &id, rootcb);
    // The second attempt starts with a cleared identity pointer, and its failure is a plain
    // mismatch, not an error. Other failures of the first attempt go to the test below, which may
    // raise them.
    if (parsed == ERR_IMPORT_NOT_FOUND) {
        id = nullptr;
        qmx_module_t *mod = pcb ? (pcb->prefix_mod ? pcb->prefix_mod : pcb->error_pos.mod) : nullptr;
        if (val_parse_idref_rootcb(mod, str, &nsid, &name, &id, rootcb) != NO_ERR) {
            return false;
        }
        parsed = NO_ERR;
    }
    if (parsed != NO_ERR) {
        if (!idref_parse_failure_ignored(val)) {
            *res = parsed;
        }
        return false;
    }
    // The namespace decides before the name does: two identities both named x in different
    // namespaces do not match.
    if (nsid != val->v.idref.nsid) {
        return false;
    }
    return convert_compare_result(xml_strcmp(val->v.idref.name ? val->v.idref.name : to_xml(""), name), exop);
}

// A leafref to an identityref: its text and the other text both read as identities in the
// leafref's module.
boolean compare_idref_texts(const val_value_t *val, const xmlChar *str, uint32_t exop, status_t *res) {
    const xmlChar *mine = val->v.str ? val->v.str : to_xml("");
    str = str ? str : to_xml("");
    // The plain texts are tried first, so for an equality test identical texts answer true without
    // being parsed, even if they name no known identity.
    if (convert_compare_result(xml_strcmp(mine, str), exop)) {
        return true;
    }
    obj_template_t *obj = val->obj;
    qmx_module_t *mod = obj ? obj_get_mod(obj) : nullptr;
    sm_rootcb_t *rootcb = obj ? obj_find_mp_rootcb(obj) : nullptr;
    xmlns_id_t nsid1 = 0;
    xmlns_id_t nsid2 = 0;
    const xmlChar *name1 = nullptr;
    const xmlChar *name2 = nullptr;
    qmx_identity_t *id = nullptr;
    status_t parsed = val_parse_idref_rootcb(mod, mine, &nsid1, &name1, &id, rootcb);
    id = nullptr;
    if (parsed == NO_ERR) {
        parsed = val_parse_idref_rootcb(mod, str, &nsid2, &name2, &id, rootcb);
    }
    if (parsed != NO_ERR) {
        // If either text names no identity, the result is an error, except for the union
        // leaf-lists that the helper lets through as a mismatch.
        if (!idref_parse_failure_ignored(val)) {
            *res = parsed;
        }
        return false;
    }
    // For an equality test a:x and b:x match here when both prefixes lead to the same namespace,
    // although their texts differ.
    return nsid1 == nsid2 && convert_compare_result(xml_strcmp(name1, name2), exop);
}

// One instance against a number or a string.
boolean compare_instance(xpath_pcb_t *pcb, val_value_t *val, const xpath_result_t *other, uint32_t exop,
                         status_t *res) {
    // Ordering operators go by number even against a string constant, so a leaf holding 9 is less
    // than '10', where a text comparison would say the opposite.
    if (other->restype == XP_RT_NUMBER || is_relational(exop)) {
        const double d = instance_number(pcb, val, res);
        return *res == NO_ERR && xpath1_compare_doubles(d, result_number(other), exop);
    }
    if (other->restype != XP_RT_STRING) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return false;
    }
    const xmlChar *str = other->r.str ? other->r.str : to_xml("");
    // The text stays NULL until it is made and is freed on each way out below, including the
    // failing one.
    xmlChar *text = nullptr;
    *res = xpath1_stringify_node(pcb, val, &text);
    const boolean answer = *res == NO_ERR && convert_compare_result(xml_strcmp(text, str), exop);
    qmx_mem_free(text);
    // An identityref whose text did not satisfy the operator gets a second look as an identity,
    // because the constant may use another prefix. Other types are settled by text.
    if (answer || *res != NO_ERR || val->btyp != QMX_BT_IDREF) {
        return answer;
    }
    return compare_idref_to_string(pcb, val, str, exop, res);
}

// One instance of a node-set against a number or a string; a leafref stands for a value of
// its target's type, and with no known target type for nothing.
boolean compare_one_instance(xpath_pcb_t *pcb, val_value_t *inst, const xpath_result_t *other, uint32_t exop,
                             status_t *res) {
    if (inst->btyp != QMX_BT_LEAFREF) {
        return compare_instance(pcb, inst, other, exop, res);
    }
    typ_def_t *target = val_get_leafref_typdef_ex(inst, true);
    if (!target) {
        return false;
    }
    // A leafref to an identityref holds its value as text, so it needs the variant that parses
    // both sides. Ordering operators and number constants take the ordinary path.
    if (typ_get_basetype(target) == QMX_BT_IDREF && other->restype == XP_RT_STRING && !is_relational(exop)) {
        return compare_idref_texts(inst, other->r.str, exop, res);
    }
    return compare_instance(pcb, inst, other, exop, res);
}

// A comparison is true as soon as one instance satisfies it. A set holding 1 and 2 is therefore
// both equal and not equal to 1, and an empty set gives false for a number or string under each
// operator. The node-set must be the left operand; compare_eval turns the operator when it was on
// the right.
boolean compare_nodeset_to_other(xpath_pcb_t *pcb, xpath_result_t *ns, const xpath_result_t *other,
                                 uint32_t exop, status_t *res) {
    // Against a boolean the node-set is converted as a whole, not instance by instance: an empty
    // set counts as false and so equals false().
    if (other->restype == XP_RT_BOOLEAN) {
        return compare_booleans(xpath_cvt_boolean(ns), other->r.boo, exop);
    }
    if (other->restype == XP_RT_NONE) {
        return false;
    }
    for (xpath_resnode_t *rn = xpath_get_first_resnode(ns); rn; rn = xpath_get_next_resnode(rn)) {
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
             val = xpath_next_resnode_valptr(rn, val)) {
            // A virtual node is fetched only when its turn comes, so instances behind the first
            // match are not fetched and cannot fail the comparison.
            val_value_t *inst = real_instance(pcb, val, res);
            if (*res != NO_ERR) {
                return false;
            }
            if (inst && compare_one_instance(pcb, inst, other, exop, res)) {
                return true;
            }
            // A false answer may hide a failed conversion, so the status is tested before the next
            // instance is tried.
            if (*res != NO_ERR) {
                return false;
            }
        }
    }
    return false;
}

// One instance with its string value, made once per comparison of two node-sets.
struct instance_text_t {
    val_value_t *val;
    xmlChar *text;
};

void free_texts(std::vector<instance_text_t> &texts) {
    for (auto &t : texts) {
        qmx_mem_free(t.text);
    }
    texts.clear();
}

// Appends one entry per usable instance, leaving out skipped virtual nodes. On failure the texts
// gathered so far stay in the vector, and the caller has to release them with free_texts.
status_t collect_texts(xpath_pcb_t *pcb, xpath_result_t *ns, std::vector<instance_text_t> &texts) {
    for (xpath_resnode_t *rn = xpath_get_first_resnode(ns); rn; rn = xpath_get_next_resnode(rn)) {
        for (val_value_t *v = xpath_first_resnode_valptr(rn); v; v = xpath_next_resnode_valptr(rn, v)) {
            status_t res = NO_ERR;
            val_value_t *inst = real_instance(pcb, v, &res);
            xmlChar *text = nullptr;
            if (res == NO_ERR && inst) {
                res = xpath1_stringify_node(pcb, inst, &text);
            }
            if (res != NO_ERR) {
                return res;
            }
            if (inst) {
                texts.push_back({inst, text});
            }
        }
    }
    return NO_ERR;
}

// Numeric leaves on both sides, and every relational operator, compare as numbers; all
// else by text.
boolean texts_compare(const instance_text_t &a, const instance_text_t &b, uint32_t exop) {
    // Two numeric leaves holding 10 and 10.0 are equal as numbers though their texts differ. If
    // just one side is numeric, equality goes by text, and 10 does not equal the string 010.
    if (is_relational(exop) || (typ_is_number(a.val->btyp) && typ_is_number(b.val->btyp))) {
        return xpath1_compare_doubles(xpath_str_to_double(a.text), xpath_str_to_double(b.text), exop);
    }
    return convert_compare_result(xml_strcmp(a.text, b.text), exop);
}

// Each pair of instances until one compares true; the string values are made once.
boolean compare_nodesets(xpath_pcb_t *pcb, xpath_result_t *ns1, xpath_result_t *ns2, uint32_t exop,
                         status_t *res) {
    // Making the texts up front costs one conversion per instance: sets of 100 and 200 nodes need
    // 300 conversions, not two for each of up to 20000 pairs. In return, a failing instance on
    // either side fails the comparison even if an earlier pair would have matched.
    std::vector<instance_text_t> left;
    std::vector<instance_text_t> right;
    *res = collect_texts(pcb, ns1, left);
    if (*res == NO_ERR) {
        *res = collect_texts(pcb, ns2, right);
    }
    boolean answer = false;
    // If either set is empty no pair is formed, and the answer is false even for not-equal.
    for (size_t i = 0; *res == NO_ERR && !answer && i < left.size(); ++i) {
        for (size_t j = 0; !answer && j < right.size(); ++j) {
            answer = texts_compare(left[i], right[j], exop);
        }
    }
    // Both vectors are released whatever the status, since a failure may leave either of them
    // partly filled.
    free_texts(left);
    free_texts(right);
    return *res == NO_ERR && answer;
}

// The order of the tests sets the precedence of the conversions for operands that are not
// node-sets: ordering operators use numbers whatever the types, then a boolean on either side
// makes both boolean, then a number makes both numbers, and text comes last.
boolean compare_simple(xpath_pcb_t *pcb, xpath_result_t *val1, xpath_result_t *val2, uint32_t exop,
                       status_t *res) {
    if (is_relational(exop)) {
        return xpath1_compare_doubles(result_number(val1), result_number(val2), exop);
    }
    // Boolean comes before number, so true() = 5 compares true with true and holds, where as
    // numbers 1 and 5 would differ.
    if (val1->restype == XP_RT_BOOLEAN || val2->restype == XP_RT_BOOLEAN) {
        return compare_booleans(xpath_cvt_boolean(val1), xpath_cvt_boolean(val2), exop);
    }
    if (val1->restype == XP_RT_NUMBER || val2->restype == XP_RT_NUMBER) {
        return xpath1_compare_doubles(result_number(val1), result_number(val2), exop);
    }
    // Booleans and numbers are dealt with by now, so at least one side has to be a string; a pair
    // without one is refused as an invalid value.
    if (val1->restype != XP_RT_STRING && val2->restype != XP_RT_STRING) {
        *res = ERR_INVALID_VALUE;
        return false;
    }
    // Both start as NULL so that they can be freed below even when the first conversion fails and
    // the second is not tried.
    xmlChar *s1 = nullptr;
    xmlChar *s2 = nullptr;
    *res = xpath_cvt_string(pcb, val1, &s1);
    if (*res == NO_ERR) {
        *res = xpath_cvt_string(pcb, val2, &s2);
    }
    const boolean answer = *res == NO_ERR && convert_compare_result(xml_strcmp(s1, s2), exop);
    qmx_mem_free(s1);
    qmx_mem_free(s2);
    return answer;
}

boolean compare_eval(xpath_pcb_t *pcb, xpath_result_t *val1, xpath_result_t *val2, uint32_t exop,
                     status_t *res) {
    // Two operands without a value point to a mistake in the caller. One alone is let through:
    // against a node-set it gives false, otherwise compare_simple converts it.
    if (val1->restype == XP_RT_NONE && val2->restype == XP_RT_NONE) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return true;
    }
    const boolean ns1 = val1->restype == XP_RT_NODESET;
    const boolean ns2 = val2->restype == XP_RT_NODESET;
    if (ns1 && ns2) {
        return compare_nodesets(pcb, val1, val2, exop, res);
    }
    if (ns1) {
        return compare_nodeset_to_other(pcb, val1, val2, exop, res);
    }
    if (ns2) {
        // The node-set moves to the left, so the operator is turned as well: 3 <= x is evaluated
        // as x >= 3.
        return compare_nodeset_to_other(pcb, val2, val1, swap_op(exop), res);
    }
    return compare_simple(pcb, val1, val2, exop, res);
}

// ---- schema mode: type checks with warnings

const char *type_name(obj_template_t *obj) {
    typ_def_t *typdef = obj_get_typdef(obj);
    const xmlChar *name = typdef ? typ_get_name(typdef) : nullptr;
    return name ? to_char(name) : "unknown";
}

// Whether a constant could be a value of the leaf's type.
boolean constant_fits(obj_template_t *obj, const xpath_result_t *constant) {
    const qmx_btype_t btyp = obj_get_basetype(obj);
    switch (constant->restype) {
        case XP_RT_STRING: {
            const xmlChar *text = constant->r.str ? constant->r.str : to_xml("");
            // A string constant passes for a numeric leaf when it decodes as a number of that
            // type; 'abc' does not.
            if (typ_is_number(btyp)) {
                qmx_num_t num{};
                return qmx_decode_num(text, btyp, &num) == NO_ERR;
            }
            if (btyp == QMX_BT_BOOLEAN) {
                return xml_strcmp(text, to_xml("true")) == 0 || xml_strcmp(text, to_xml("false")) == 0;
            }
            return true;
        }
        // A numeric constant suits numeric, string and boolean leaves; for other base types it is
        // reported as not fitting.
        case XP_RT_NUMBER:
            return typ_is_number(btyp) || typ_is_string(btyp) || btyp == QMX_BT_BOOLEAN;
        default:
            return true;
    }
}

// The first node's object stands for the whole set in the schema checks, so a set of mixed objects
// is judged by that one. An empty set gives NULL, and the check is dropped.
obj_template_t *first_obj(xpath_result_t *result) {
    xpath_resnode_t *first = xpath_get_first_resnode(result);
    return first ? xpath_get_resnode_obj(first) : nullptr;
}

// Part 0 is the kind of the object, 1 its module name and anything else its own name. A missing
// text becomes an empty string, so the result can go straight to a %s.
const char *obj_text(obj_template_t *obj, int part) {
    const xmlChar *text =
        part == 0 ? obj_get_typestr(obj) : (part == 1 ? obj_get_mod_name(obj) : obj_get_name(obj));
    return text ? to_char(text) : "";
}

// Objects of different kinds, one of them not a leaf or leaf-list, compared with each other
// or an interior node compared with a constant: the comparison looks at text of subtrees.
void warn_kinds(xpath_pcb_t *pcb, obj_template_t *obj, obj_template_t *other_obj,
                const xpath_result_t *other) {
    if (!qmx_warning_enabled(WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES)) {
        return;
    }
    const char *expr = pcb->expr ? to_char(pcb->expr) : "";
    // With a second object both sides are node-sets, and a leaf against a leaf-list counts as
    // alike. A NULL second object means a constant, and just its result type is printed.
    if (other_obj) {
        if (obj->kind == other_obj->kind || (obj_is_leafy(obj) && obj_is_leafy(other_obj))) {
            return;
        }
        log_warn("\nWarning: comparing %s '%s:%s' to %s '%s:%s'\nXPath:%s", obj_text(obj, 0),
                 obj_text(obj, 1), obj_text(obj, 2), obj_text(other_obj, 0), obj_text(other_obj, 1),
                 obj_text(other_obj, 2), expr);
    } else {
        log_warn("\nWarning: comparing %s '%s:%s' to %s constant\nXPath:%s", obj_text(obj, 0),
                 obj_text(obj, 1), obj_text(obj, 2), xpath_restype_name(other->restype), expr);
    }
    qmx_print_errormsg(pcb->tokens, pcb->error_pos.mod, WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES);
}

void schema_check(xpath_pcb_t *pcb, xpath_result_t *val1, xpath_result_t *val2) {
    // Puts the node-set in ns whichever side it was on. If neither operand is one, ns ends up as
    // val2 and the next test returns, as two constants have no object to check against.
    xpath_result_t *ns = val1->restype == XP_RT_NODESET ? val1 : val2;
    xpath_result_t *other = ns == val1 ? val2 : val1;
    if (ns->restype != XP_RT_NODESET) {
        return;
    }
    obj_template_t *obj = first_obj(ns);
    if (!obj) {
        return;
    }
    if (other->restype == XP_RT_NODESET) {
        obj_template_t *other_obj = first_obj(other);
        if (other_obj) {
            warn_kinds(pcb, obj, other_obj, other);
        }
        return;
    }
    // A container or list has no leaf type to hold the constant against, so the kind warning takes
    // the place of the type check.
    if (!obj_is_leafy(obj)) {
        warn_kinds(pcb, obj, nullptr, other);
        return;
    }
    if (!qmx_warning_enabled(WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE) || constant_fits(obj, other)) {
        return;
    }
    xmlChar *text = nullptr;
    // If the constant cannot be turned into text the warning is still given, with an empty value
    // in it.
    if (xpath_cvt_string(pcb, other, &text) != NO_ERR) {
        text = nullptr;
    }
    log_warn("\nWarning: compare value '%s' invalid for object '%s:%s type:%s'\nXPath:%s",
             text ? to_char(text) : "", to_char(obj_get_mod_name(obj)), to_char(obj_get_name(obj)),
             type_name(obj), pcb->expr ? to_char(pcb->expr) : "");
    qmx_mem_free(text);
    qmx_print_errormsg(pcb->tokens, pcb->error_pos.mod, WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE);
}

}  // namespace

// Outside value mode the true returned is a placeholder, not a finding about the operands.
// Warnings need both log_errors and cmp_warnings on the block, and they leave the status at
// NO_ERR.
boolean xpath1_cmp_results(xpath_pcb_t *pcb, xpath_result_t *val1, xpath_result_t *val2, uint32_t exop,
                           status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !val1 || !val2 || !res, false);
    *res = NO_ERR;
    if (xpath1_eval_mode(pcb)) {
        return compare_eval(pcb, val1, val2, exop, res);
    }
    if (pcb->log_errors && pcb->cmp_warnings && val1->restype != XP_RT_NONE && val2->restype != XP_RT_NONE) {
        schema_check(pcb, val1, val2);
    }
    return true;
}

boolean xpath1_compare_result_to_string(xpath_pcb_t *pcb, xpath_result_t *result, const xmlChar *strval,
                                        status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !result || !strval || !res, false);
    *res = NO_ERR;
    if (!xpath1_eval_mode(pcb)) {
        return true;
    }
    // A temporary result on the stack wraps the constant so that compare_eval can treat it like
    // any other operand. It borrows the string, so it must not go through a cleanup that frees its
    // contents.
    xpath_result_t other{};
    xpath_init_result(&other, XP_RT_STRING);
    other.r.str = const_cast<xmlChar *>(strval);  // read only, never freed here
    return compare_eval(pcb, result, &other, XP_EXOP_EQUAL, res);
}

// As the operand is a number, each instance of a node-set is compared numerically: a string leaf
// holding 5.0 equals 5.
boolean xpath1_compare_result_to_number(xpath_pcb_t *pcb, xpath_result_t *result, const qmx_num_t *num,
                                        status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !result || !num || !res, false);
    *res = NO_ERR;
    if (!xpath1_eval_mode(pcb)) {
        return true;
    }
    xpath_result_t other{};
    xpath_init_result(&other, XP_RT_NUMBER);
    other.r.num = *num;
    return compare_eval(pcb, result, &other, XP_EXOP_EQUAL, res);
}

// Tests equality with the same conversions as xpath1_cmp_results, but gives no type warnings
// outside value mode.
boolean xpath1_compare_results_eq(xpath_pcb_t *pcb, xpath_result_t *result1, xpath_result_t *result2,
                                  status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !result1 || !result2 || !res, false);
    *res = NO_ERR;
    return xpath1_eval_mode(pcb) ? compare_eval(pcb, result1, result2, XP_EXOP_EQUAL, res) : true;
}
