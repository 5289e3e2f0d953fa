/*
 * Implements the XPath 1.0 core functions and the YANG additions as callbacks in one table, which
 * xpath_functions_of hands out unless the parser block brings its own. A callback reads its
 * evaluated arguments from a queue with arg, converts them through arg_string or arg_number, and
 * returns a newly made result. A null result means either that the status was set or, when there
 * is neither evaluation mode nor a context object, that nothing was computed. The status must be
 * NO_ERR on entry, because several helpers judge success by reading it back. With only a context
 * object, functions that need instance data answer with a neutral value such as 0, false or an
 * empty set.
 */
#include "xpath1_fn.h"

#include <libxml/xmlregexp.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmx.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_str.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_pattern_text.h"
#include "val.h"
#include "val_check.h"
#include "val_query.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath1.h"
#include "xpath1_order.h"

namespace {

// ---- helpers

// Functions compute nothing in parse mode.
boolean fn_active(const xpath_pcb_t *pcb) {
    // A context object without evaluation mode means the expression is being checked against the
    // schema, and the functions still have to return a result of the right type then.
    return xpath1_eval_mode(pcb) || pcb->context_obj;
}

// Walks the queue from its head to the zero-based index and gives null when the queue is shorter.
// A non-null argument n therefore proves that all earlier ones exist, which is why callers test
// only the last argument they need.
xpath_result_t *arg(dlq_hdr_t *parmQ, uint32_t index) {
    auto *parm = dlq_firstRec<xpath_result_t>(parmQ);
    for (; parm && index; --index) {
        parm = dlq_nextRec(parm);
    }
    return parm;
}

// Returns whatever xpath1_error returns for the given code, so callers can store it directly as
// their own status.
status_t count_error(xpath_pcb_t *pcb, uint32_t count, status_t res) {
    return xpath1_error(pcb, res, "\nError: wrong function arg count '%u' in Xpath expression '%s'", count,
                        pcb->expr ? to_char(pcb->expr) : "");
}

// Checks a variable argument count: too few 233, too many 234.
boolean count_ok(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, uint32_t min, uint32_t max, status_t *res) {
    const uint32_t count = dlq_count(parmQ);
    if (count < min) {
        *res = count_error(pcb, count, ERR_MISSING_PARAMETER);
    } else if (count > max) {
        *res = count_error(pcb, count, ERR_EXTRA_PARAMETER);
    }
    // Reads the status rather than the count, so a status that was already an error on entry also
    // makes the check fail.
    return *res == NO_ERR;
}

// The result holds its own copy of the text. The length is explicit because the substring
// functions pass pointers into the middle of a buffer, where no terminator follows the wanted
// part. If the copy fails, the half-built result is released before the error is reported.
xpath_result_t *make_string(xpath_pcb_t *pcb, const char *text, size_t len, status_t *res) {
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_STRING);
    if (result) {
        result->r.str = xml_strndup(to_xml(text), static_cast<uint32_t>(len));
    }
    if (!result || !result->r.str) {
        xpath1_release_result(pcb, result);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return result;
}

xpath_result_t *make_string(xpath_pcb_t *pcb, const std::string &text, status_t *res) {
    return make_string(pcb, text.data(), text.size(), res);
}

// The string value of an argument (or of the context node without one).
status_t arg_string(xpath_pcb_t *pcb, xpath_result_t *parm, std::string *out) {
    xpath_result_t *cxt = nullptr;
    if (!parm) {
        // Outside evaluation mode there is no context instance to read, so a missing argument
        // counts as an empty string instead of an error.
        if (!xpath1_eval_mode(pcb)) {
            out->clear();
            return NO_ERR;
        }
        cxt = xpath1_res_new_cxt_nodeset(pcb, false);
        if (!cxt) {
            return ERR_INT_MALLOC_FAILED;
        }
        parm = cxt;
    }
    // A string argument is copied directly, without the temporary buffer the general conversion
    // needs. The context node-set made above never takes this early return, so it is always
    // released below.
    if (parm->restype == XP_RT_STRING) {
        out->assign(parm->r.str ? to_char(parm->r.str) : "");
        return NO_ERR;
    }
    xmlChar *str = nullptr;
    const status_t res = xpath_cvt_string(pcb, parm, &str);
    // Only the context set made here is released. For a supplied argument cxt is still null, since
    // that argument belongs to the caller's queue.
    xpath1_release_result(pcb, cxt);
    if (res == NO_ERR) {
        out->assign(str ? to_char(str) : "");
    }
    // The buffer is freed on the error path too, in case the conversion allocated it before
    // failing.
    qmx_mem_free(str);
    return res;
}

// The value starts as NaN and the conversion's status is not looked at, so a conversion that
// writes nothing reads as "not a number" rather than as 0.
double arg_number(xpath_result_t *parm) {
    qmx_num_t num{};
    num.d = NAN;
    xpath_cvt_number(parm, &num);
    return num.d;
}

// UTF-8: byte offsets of each character start, with the end offset appended.
std::vector<size_t> char_starts(const std::string &s) {
    std::vector<size_t> starts;
    starts.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. For "aéb",
        // stored in four bytes, the offsets are 0, 1 and 3, followed by the end offset 4.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    // With the end offset in place, character i spans starts[i] to starts[i + 1] and the character
    // count is size() - 1. An empty string gives just {0}, so loops over i + 1 < size() do not
    // run.
    starts.push_back(s.size());
    return starts;
}

// Halves go towards positive infinity: 2.5 gives floor(3.0) = 3 and -2.5 gives floor(-2.0) = -2,
// where std::round would give -3. Values from -0.5 up to but excluding 0 need their own case,
// because floor(-0.3 + 0.5) is a positive zero and would lose the sign. NaN, infinities and both
// zeros come back unchanged.
double xpath_round(double d) {
    if (std::isnan(d) || std::isinf(d) || d == 0) {
        return d;
    }
    if (d < 0 && d >= -0.5) {
        return -0.0;
    }
    return std::floor(d + 0.5);
}

// ---- boolean functions

xpath_result_t *boolean_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    xpath_result_t *parm = arg(parmQ, 0);
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!parm) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    return xpath1_new_boolean(pcb, xpath_cvt_boolean(parm), res);
}

// Flips the answer in place, which is allowed because boolean_fn returns a fresh result and not
// the argument itself. A null result, with or without an error status, is passed on as it is.
xpath_result_t *not_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    xpath_result_t *result = boolean_fn(pcb, parmQ, res);
    if (result) {
        result->r.boo = !result->r.boo;
    }
    return result;
}

xpath_result_t *true_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    return fn_active(pcb) ? xpath1_new_boolean(pcb, true, res) : nullptr;
}

xpath_result_t *false_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    return fn_active(pcb) ? xpath1_new_boolean(pcb, false, res) : nullptr;
}

// The argument must be present, but its value is never read.
xpath_result_t *lang_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 0)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    return xpath1_new_boolean(pcb, false, res);  // data nodes carry no language
}

// ---- number functions

xpath_result_t *number_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    xpath_result_t *parm = arg(parmQ, 0);
    if (parm) {
        return xpath1_new_number(pcb, arg_number(parm), res);
    }
    // Without an argument the context node supplies the number, but only evaluation mode has an
    // instance to convert; otherwise 0 serves as a result of the right type.
    if (!xpath1_eval_mode(pcb)) {
        return xpath1_new_number(pcb, 0, res);
    }
    xpath_result_t *cxt = xpath1_res_new_cxt_nodeset(pcb, false);
    if (!cxt) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The number is taken out before the temporary set is released, since the conversion reads
    // from that set.
    const double d = arg_number(cxt);
    xpath1_release_result(pcb, cxt);
    return xpath1_new_number(pcb, d, res);
}

using num_op_t = double (*)(double);

// Shared body of the one-argument rounding functions: it checks the mode and the argument,
// converts to a double and applies op. op must cope with NaN and infinities, because arg_number
// lets both through.
xpath_result_t *number_op(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res, num_op_t op) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    xpath_result_t *parm = arg(parmQ, 0);
    if (!parm) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    return xpath1_new_number(pcb, op(arg_number(parm)), res);
}

xpath_result_t *floor_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    return number_op(pcb, parmQ, res, [](double d) { return std::floor(d); });
}

xpath_result_t *ceiling_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    return number_op(pcb, parmQ, res, [](double d) { return std::ceil(d); });
}

xpath_result_t *round_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    return number_op(pcb, parmQ, res, xpath_round);
}

xpath_result_t *count_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    xpath_result_t *parm = arg(parmQ, 0);
    if (!parm) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    // Anything other than a node-set, and any argument outside evaluation mode, counts as 0
    // without an error.
    const boolean counts = xpath1_eval_mode(pcb) && parm->restype == XP_RT_NODESET;
    return xpath1_new_number(pcb, counts ? xpath1_res_get_instance_count(parm) : 0, res);
}

// Numeric types are cast straight to double, which avoids a detour through text; everything else
// is turned into its string value and parsed. A failed cast or conversion gives NaN, and a single
// NaN makes the whole sum NaN.
double instance_value(xpath_pcb_t *pcb, val_value_t *val) {
    if (typ_is_number(val->btyp)) {
        qmx_num_t num{};
        return qmx_cast_num(&val->v.num, val->btyp, &num, QMX_BT_FLOAT64) == NO_ERR ? num.d : NAN;
    }
    xmlChar *text = nullptr;
    const double d = xpath1_stringify_node(pcb, val, &text) == NO_ERR ? xpath_str_to_double(text) : NAN;
    qmx_mem_free(text);
    return d;
}

xpath_result_t *sum_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    xpath_result_t *parm = arg(parmQ, 0);
    if (!parm) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    double sum = 0;
    if (xpath1_eval_mode(pcb) && parm->restype == XP_RT_NODESET) {
        // A result node can stand for several instances, so the inner loop visits each instance of
        // the node and not only the first. An empty node-set leaves the sum at 0.
        for (xpath_resnode_t *rn = xpath_get_first_resnode(parm); rn; rn = xpath_get_next_resnode(rn)) {
            for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
                 val = xpath_next_resnode_valptr(rn, val)) {
                sum += instance_value(pcb, val);
            }
        }
    }
    return xpath1_new_number(pcb, sum, res);
}

xpath_result_t *last_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    // The predicate size is meaningful only while a predicate's node-set is in place. Outside one
    // the context counts as a single node, so last() is 1, matching position() below.
    return xpath1_new_number(pcb, xpath_eval_of(pcb)->pred_nodeset ? xpath_eval_of(pcb)->pred_size : 1, res);
}

xpath_result_t *position_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    uint32_t pos = xpath_eval_of(pcb)->pred_nodeset ? xpath_eval_of(pcb)->pred_pos : 1;
    // XPath positions start at 1, so a position of 0 is logged and raised to 1 instead of being
    // handed to the expression.
    if (pos == 0) {
        log_debug("\nXPath position result 0");
        pos = 1;
    }
    return xpath1_new_number(pcb, pos, res);
}

// ---- string functions

xpath_result_t *string_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    std::string s;
    *res = arg_string(pcb, arg(parmQ, 0), &s);
    return *res == NO_ERR ? make_string(pcb, s, res) : nullptr;
}

xpath_result_t *string_length_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    std::string s;
    *res = arg_string(pcb, arg(parmQ, 0), &s);
    // Counts characters and not bytes; the 1 taken off is for the end offset that char_starts
    // appends. "aéb" has four offsets and so a length of 3.
    return *res == NO_ERR ? xpath1_new_number(pcb, static_cast<double>(char_starts(s).size() - 1), res)
                          : nullptr;
}

xpath_result_t *concat_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 2, UINT32_MAX, res)) {
        return nullptr;
    }
    std::string out;
    // The loop stops at the first argument that cannot be converted, and the text joined so far is
    // then dropped in favour of the error.
    for (auto *parm = dlq_firstRec<xpath_result_t>(parmQ); parm && *res == NO_ERR; parm = dlq_nextRec(parm)) {
        std::string s;
        *res = arg_string(pcb, parm, &s);
        out += s;
    }
    return *res == NO_ERR ? make_string(pcb, out, res) : nullptr;
}

// Both string arguments of the two-string functions.
boolean two_strings(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, std::string *s, std::string *t, status_t *res) {
    // False with the status still NO_ERR means "nothing to compute" and not a failure; callers
    // return null in both cases and leave the status as it is.
    if (!fn_active(pcb)) {
        return false;
    }
    if (!arg(parmQ, 1)) {
        *res = ERR_MISSING_PARAMETER;
        return false;
    }
    *res = arg_string(pcb, arg(parmQ, 0), s);
    if (*res == NO_ERR) {
        *res = arg_string(pcb, arg(parmQ, 1), t);
    }
    return *res == NO_ERR;
}

xpath_result_t *contains_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string s;
    std::string t;
    // An empty second string is found at offset 0, so the answer is true for it, even when the
    // first string is empty as well.
    return two_strings(pcb, parmQ, &s, &t, res) ? xpath1_new_boolean(pcb, s.find(t) != std::string::npos, res)
                                                : nullptr;
}

xpath_result_t *starts_with_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string s;
    std::string t;
    // compare() clips the range to the end of s, so a prefix longer than s compares as unequal and
    // needs no separate length check.
    return two_strings(pcb, parmQ, &s, &t, res) ? xpath1_new_boolean(pcb, s.compare(0, t.size(), t) == 0, res)
                                                : nullptr;
}

xpath_result_t *substring_before_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string s;
    std::string t;
    if (!two_strings(pcb, parmQ, &s, &t, res)) {
        return nullptr;
    }
    const size_t at = s.find(t);
    // Both "not found" and "found at the start" give an empty string. For "a=b=c" and "=" the
    // first match is at 1, so the result is "a".
    return make_string(pcb, s.data(), at == std::string::npos ? 0 : at, res);
}

xpath_result_t *substring_after_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string s;
    std::string t;
    if (!two_strings(pcb, parmQ, &s, &t, res)) {
        return nullptr;
    }
    const size_t at = s.find(t);
    if (at == std::string::npos) {
        return make_string(pcb, "", 0, res);
    }
    // Skips the match itself: for "a=b=c" and "=" the text from offset 2 on is "b=c". An empty
    // second string matches at 0 and returns the whole text.
    return make_string(pcb, s.substr(at + t.size()), res);
}

// XPath 1.0: the characters at positions p with round(start) <= p < round(start) + round(length);
// NaN and infinite bounds follow from the comparisons.
xpath_result_t *substring_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 2, 3, res)) {
        return nullptr;
    }
    std::string s;
    *res = arg_string(pcb, arg(parmQ, 0), &s);
    if (*res != NO_ERR) {
        return nullptr;
    }
    const double first = xpath_round(arg_number(arg(parmQ, 1)));
    // Start and length are rounded separately before they are added. For ("abcdef", 2.5, 2) the
    // start is 3 and the end 5, so positions 3 and 4 give "cd". For a start of 0 and a length of 3
    // the end is 3, which leaves positions 1 and 2, "ab". Without a length the end is infinite.
    const double end = arg(parmQ, 2) ? first + xpath_round(arg_number(arg(parmQ, 2))) : INFINITY;
    const std::vector<size_t> starts = char_starts(s);
    size_t from = s.size();
    // The end defaults to the end of the text, because a run that includes the last character
    // never meets a position outside the range that would set it.
    size_t to = s.size();
    boolean found = false;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const double pos = static_cast<double>(i + 1);
        // Both tests are false against NaN, so a NaN start or end selects nothing. That also
        // covers a start of minus infinity with an infinite length, whose sum is NaN.
        const boolean in = pos >= first && pos < end;
        if (in && !found) {
            from = starts[i];
            found = true;
        }
        if (!in && found) {
            to = starts[i];
            // The wanted positions form one unbroken run, so the first position after it ends the
            // search.
            break;
        }
    }
    return make_string(pcb, s.data() + from, found ? to - from : 0, res);
}

xpath_result_t *normalize_space_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    std::string s;
    *res = arg_string(pcb, arg(parmQ, 0), &s);
    if (*res != NO_ERR) {
        return nullptr;
    }
    std::string out;
    boolean blank = false;
    for (const char ch : s) {
        if (xml_isspace(static_cast<unsigned char>(ch))) {
            // A blank is only remembered here and written once another character follows. Leading
            // blanks are dropped because the output is still empty, and trailing ones because
            // nothing follows: "  a \t b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += ch;
    }
    return make_string(pcb, out, res);
}

// Characters of a UTF-8 text, each as its byte sequence.
std::vector<std::string_view> split_chars(const std::string &s) {
    const std::vector<size_t> starts = char_starts(s);
    std::vector<std::string_view> chars;
    chars.reserve(starts.size());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        chars.emplace_back(s.data() + starts[i], starts[i + 1] - starts[i]);
    }
    return chars;
}

xpath_result_t *translate_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 2)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    std::string s;
    std::string from;
    std::string to;
    *res = arg_string(pcb, arg(parmQ, 0), &s);
    if (*res == NO_ERR) {
        *res = arg_string(pcb, arg(parmQ, 1), &from);
    }
    if (*res == NO_ERR) {
        *res = arg_string(pcb, arg(parmQ, 2), &to);
    }
    if (*res != NO_ERR) {
        return nullptr;
    }
    const std::vector<std::string_view> fromchars = split_chars(from);
    const std::vector<std::string_view> tochars = split_chars(to);
    std::unordered_map<std::string_view, size_t> index;  // first occurrence wins
    // emplace leaves an existing key alone, so a character repeated in the second argument keeps
    // the position of its first occurrence.
    for (size_t i = 0; i < fromchars.size(); ++i) {
        index.emplace(fromchars[i], i);
    }
    std::string out;
    // Characters not listed in the second argument are copied, listed ones are replaced by the
    // character at the same position in the third, and those beyond its end are dropped. With
    // ("banana", "an", "o"), "a" has index 0 and becomes "o", while "n" has index 1, past the
    // single replacement, and vanishes: "booo".
    for (std::string_view ch : split_chars(s)) {
        auto it = index.find(ch);
        if (it == index.end()) {
            out += ch;
        } else if (it->second < tochars.size()) {
            out += tochars[it->second];
        }
    }
    return make_string(pcb, out, res);
}

// ---- node-set functions

// The object of the argument's first node, or of the context node without an argument.
obj_template_t *node_obj(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, const xmlChar **name) {
    xpath_result_t *parm = arg(parmQ, 0);
    const xpath_resnode_t *rn = &xpath_eval_of(pcb)->context;
    if (parm) {
        // A supplied argument takes the place of the context node even when it yields no node;
        // name and object are then null and callers answer with an empty string. The first node is
        // taken through the ordering helper, not simply from the head of the list.
        rn = xpath1_first_resnode_in_order(parm);
    }
    *name = rn ? xpath1_res_get_resnode_name(rn) : nullptr;
    return rn ? xpath_get_resnode_obj(rn) : nullptr;
}

xpath_result_t *local_name_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    const xmlChar *name = nullptr;
    node_obj(pcb, parmQ, &name);
    return make_string(pcb, name ? to_char(name) : "", name ? xml_strlen(name) : 0, res);
}

xpath_result_t *name_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    const xmlChar *name = nullptr;
    obj_template_t *obj = node_obj(pcb, parmQ, &name);
    std::string out;
    if (obj) {
        // A namespace id of 0 means none, so the name is written without a prefix; the same
        // happens when no prefix is registered for the id.
        const xmlns_id_t nsid = obj_get_nsid(obj);
        const xmlChar *prefix = nsid ? xmlns_get_ns_prefix(nsid) : nullptr;
        if (prefix) {
            out = std::string(to_char(prefix)) + ":";
        }
        out += to_char(obj_get_name(obj));
    }
    return make_string(pcb, out, res);
}

xpath_result_t *namespace_uri_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb) || !count_ok(pcb, parmQ, 0, 1, res)) {
        return nullptr;
    }
    const xmlChar *name = nullptr;
    obj_template_t *obj = node_obj(pcb, parmQ, &name);
    const xmlns_id_t nsid = obj ? obj_get_nsid(obj) : 0;
    if (!nsid) {
        return make_string(pcb, "", 0, res);
    }
    const xmlChar *uri = xmlns_get_ns_name(nsid);
    // No namespace at all is a normal, empty answer, but an id without a registered name is
    // reported as an error.
    if (!uri) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    return make_string(pcb, to_char(uri), xml_strlen(uri), res);
}

xpath_result_t *empty_nodeset(xpath_pcb_t *pcb, status_t *res) {
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_NODESET);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
    } else {
        // The flag has to follow the mode, because deref_leafref_once moves instance nodes into a
        // set made here.
        result->is_value = xpath1_eval_mode(pcb);
    }
    return result;
}

// Always answers with an empty node-set; the argument must exist but is not evaluated further.
xpath_result_t *id_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 0)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    return empty_nodeset(pcb, res);
}

// Uses the original context of the whole expression, not the current one, so that inside a
// predicate current() still refers to the node the expression started from.
xpath_result_t *current_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    xpath_result_t *result = xpath1_res_new_origcxt_nodeset(pcb, false);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return result;
}

// ---- YANG functions

xpath_result_t *rematch_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string s;
    std::string pattern;
    if (!two_strings(pcb, parmQ, &s, &pattern, res)) {
        return nullptr;
    }
    // The pattern may come from data: libxml2 must never see text that is not UTF-8.
    if (!xml_valid_utf8(to_xml(pattern.data()), pattern.size())) {
        *res = xpath1_error(pcb, ERR_INVALID_PATTERN, "\nError: re-match pattern is not valid UTF-8");
        return nullptr;
    }
    // A pattern the text check objects to is never compiled and is handled like one that libxml2
    // rejects: the answer is false with a debug message. Only a pattern that is not UTF-8 raises
    // an error.
    xmlRegexpPtr regexp = typ_pattern_text_flaw(to_xml(pattern.c_str()), false)
                              ? nullptr
                              : xmlRegexpCompile(to_xml(pattern.c_str()));
    if (!regexp) {
        log_debug4("\nxpath1: re-match pattern '%s' invalid", pattern.c_str());
        return xpath1_new_boolean(pcb, false, res);
    }
    // xmlRegexpExec answers 1 for a match, 0 for none and a negative value on failure, so
    // comparing with 1 keeps a failure from counting as a match. The expression has to match the
    // whole string, not a part of it.
    const boolean matches = xmlRegexpExec(regexp, to_xml(s.c_str())) == 1;
    xmlRegFreeRegexp(regexp);
    return xpath1_new_boolean(pcb, matches, res);
}

// The first instance of the first node of a node-set argument, in evaluation mode.
val_value_t *first_instance(xpath_pcb_t *pcb, xpath_result_t *parm) {
    // Null covers every case without a usable instance: schema mode, a missing argument, another
    // result type or an empty set. Callers need just one null test and then give their neutral
    // answer.
    if (!xpath1_eval_mode(pcb) || !parm || parm->restype != XP_RT_NODESET) {
        return nullptr;
    }
    xpath_resnode_t *rn = xpath1_first_resnode_in_order(parm);
    return rn ? xpath_first_resnode_valptr(rn) : nullptr;
}

xpath_result_t *deref_leafref_once(xpath_pcb_t *pcb, val_value_t *val, status_t *res);

// The target of a leafref or instance-identifier: its path evaluated at the instance, on a
// copy of the path's block so that the block itself is never touched during an evaluation.
xpath_result_t *deref_leafref(xpath_pcb_t *pcb, val_value_t *val, status_t *res) {
    // A leafref path may itself use deref(); a chain of them that loops must not exhaust the stack.
    static thread_local uint32_t nesting = 0;
    constexpr uint32_t kMaxDerefNesting = 32;
    // The counter is kept per thread and spans all evaluations nested in it, so 32 levels may be
    // open at once and the next one fails with ERR_TOO_BIG.
    if (nesting >= kMaxDerefNesting) {
        *res = ERR_TOO_BIG;
        return nullptr;
    }
    // Nothing may return between the increment and the decrement, or the thread would permanently
    // lose one level. This is why the work sits in a separate function with its own early returns.
    ++nesting;
    xpath_result_t *result = deref_leafref_once(pcb, val, res);
    --nesting;
    return result;
}

// The path a leafref's type or an instance-identifier value carries.
xpath_pcb_t *deref_path(val_value_t *val) {
    // An instance-identifier carries its path in the value itself, while a leafref shares the one
    // in its type. The block stays owned by the value or the type, so callers must clone it and
    // not free it.
    if (val->btyp == QMX_BT_INSTANCE_ID) {
        return val_extra(val) ? val_extra(val)->xpathpcb : nullptr;
    }
    return val->typdef ? typ_get_leafref_pcb(val->typdef) : nullptr;
}

xpath_result_t *deref_leafref_once(xpath_pcb_t *pcb, val_value_t *val, status_t *res) {
    xpath_pcb_t *path = deref_path(val);
    if (!path) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    xpath_pcb_t *copy = xpath_clone_pcb(path);
    if (!copy) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The path runs with the instance as its context node, so relative steps start there, and with
    // the document root of the calling expression, so absolute paths stay in the same data tree.
    xpath_result_t *target =
        xpath1_eval_xmlexpr(nullptr, copy, val, xpath_eval_of(pcb)->doc_root_val, false, false, res);
    xpath_result_t *result = nullptr;
    if (*res == NO_ERR) {
        result = empty_nodeset(pcb, res);
        // An instance-identifier names one instance: a path that matches more names none.
        const boolean ambiguous =
            val->btyp == QMX_BT_INSTANCE_ID && target && xpath1_res_get_instance_count(target) > 1;
        // Nodes are moved into a result made for the calling block, because the target is freed
        // together with the copy below. No target, a result of another type or an ambiguous path
        // leaves the set empty without an error.
        if (result && target && target->restype == XP_RT_NODESET && !ambiguous) {
            xpath_move_nodeset(target, result);
        }
    }
    // Both are released on success and failure alike, the result before the block it was evaluated
    // on.
    xpath_free_result(target);
    xpath_free_pcb(copy);
    return result;
}

xpath_result_t *deref_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 0)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *val = first_instance(pcb, arg(parmQ, 0));
    // Values of other types, and the absence of an instance, are not errors and lead to an empty
    // node-set.
    if (val && (val->btyp == QMX_BT_LEAFREF || val->btyp == QMX_BT_INSTANCE_ID)) {
        return deref_leafref(pcb, val, res);
    }
    return empty_nodeset(pcb, res);
}

// Whether any identityref instance of the node-set derives from the named identity.
xpath_result_t *derived_from_common(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res, boolean orself) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 1)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    xpath_result_t *set = arg(parmQ, 0);
    std::string name;
    *res = arg_string(pcb, arg(parmQ, 1), &name);
    if (*res != NO_ERR) {
        return nullptr;
    }
    // The module that resolves the identity's prefix is the explicit prefix module if one is set,
    // otherwise the module recorded with the error position.
    qmx_module_t *mod = pcb->prefix_mod ? pcb->prefix_mod : pcb->error_pos.mod;
    // Schema mode is where a wrong identity name is reported, through the status. In evaluation
    // mode a name that does not resolve simply makes the answer false.
    if (!xpath1_eval_mode(pcb)) {
        *res = mod ? qmx_check_yang_identity(mod, to_xml(name.c_str())) : NO_ERR;
        return *res == NO_ERR ? xpath1_new_boolean(pcb, false, res) : nullptr;
    }
    xmlns_id_t nsid = 0;
    const xmlChar *local = nullptr;
    qmx_identity_t *target = nullptr;
    boolean found = false;
    if (set->restype == XP_RT_NODESET &&
        val_parse_idref(mod, to_xml(name.c_str()), &nsid, &local, &target) == NO_ERR && target) {
        // Both loops also test found, so the search ends at the first instance that matches.
        // Instances that are not identityrefs, or have no resolved identity, are passed over.
        for (xpath_resnode_t *rn = xpath_get_first_resnode(set); rn && !found;
             rn = xpath_get_next_resnode(rn)) {
            for (val_value_t *v = xpath_first_resnode_valptr(rn); v && !found;
                 v = xpath_next_resnode_valptr(rn, v)) {
                found = v->btyp == QMX_BT_IDREF && v->v.idref.identity &&
                        identity_derived_from(v->v.idref.identity, target, orself) == NO_ERR;
            }
        }
    }
    return xpath1_new_boolean(pcb, found, res);
}

xpath_result_t *derived_from_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    return derived_from_common(pcb, parmQ, res, false);
}

xpath_result_t *derived_from_or_self_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    return derived_from_common(pcb, parmQ, res, true);
}

xpath_result_t *enum_value_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 0)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *val = first_instance(pcb, arg(parmQ, 0));
    const boolean is_enum = val && val->btyp == QMX_BT_ENUM;
    // NaN marks "no enum value", including in schema mode, and makes every numeric comparison on
    // it except != false.
    return xpath1_new_number(pcb, is_enum ? static_cast<double>(val->v.enu.val) : NAN, res);
}

xpath_result_t *bit_is_set_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string bit;
    if (!fn_active(pcb)) {
        return nullptr;
    }
    if (!arg(parmQ, 1)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    *res = arg_string(pcb, arg(parmQ, 1), &bit);
    val_value_t *val = first_instance(pcb, arg(parmQ, 0));
    boolean set = false;
    if (*res == NO_ERR && val && val->btyp == QMX_BT_BITS) {
        // Goes through the list of bits set in the value and compares names exactly; a bit that is
        // unset or unknown to the type gives false in the same way.
        for (qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m && !set; m = qmx_next_lmem(m)) {
            set = m->val.bit.name && bit == to_char(m->val.bit.name);
        }
    }
    return *res == NO_ERR ? xpath1_new_boolean(pcb, set, res) : nullptr;
}

xpath_result_t *module_loaded_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    if (!fn_active(pcb)) {
        return nullptr;
    }
    const uint32_t count = dlq_count(parmQ);
    if (count > 2) {
        *res = ERR_EXTRA_PARAMETER;
        return nullptr;
    }
    if (count < 1) {
        *res = count_error(pcb, count, ERR_MISSING_PARAMETER);
        return nullptr;
    }
    std::string name;
    std::string rev;
    *res = arg_string(pcb, arg(parmQ, 0), &name);
    if (*res == NO_ERR && count == 2) {
        *res = arg_string(pcb, arg(parmQ, 1), &rev);
    }
    if (*res != NO_ERR) {
        return nullptr;
    }
    // The name is checked for validity before the lookup. Without a second argument the revision
    // is passed as null rather than as an empty string, so that no particular revision is asked
    // for.
    const boolean loaded = qmx_valid_name2(to_xml(name.c_str())) &&
                           qmx_find_module(to_xml(name.c_str()), count == 2 ? to_xml(rev.c_str()) : nullptr);
    return xpath1_new_boolean(pcb, loaded, res);
}

xpath_result_t *feature_enabled_fn(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res) {
    std::string modname;
    std::string feature;
    if (!two_strings(pcb, parmQ, &modname, &feature, res)) {
        return nullptr;
    }
    qmx_module_t *mod = qmx_valid_name2(to_xml(modname.c_str()))
                            ? qmx_find_module(to_xml(modname.c_str()), nullptr)
                            : nullptr;
    qmx_feature_t *feat = mod ? qmx_find_feature(mod, to_xml(feature.c_str())) : nullptr;
    // An invalid module name, a module that is not found and an unknown feature all give false and
    // not an error.
    return xpath1_new_boolean(pcb, feat && qmx_feature_enabled(feat), res);
}

#define XP_FN(name, type, count, fn) \
    { to_xml(name), type, count, fn }

// Each entry holds the name, result type, argument count and callback. A count of -1 marks a
// varying number, so those callbacks look at the argument count or presence themselves. The entry
// with a null name ends the table and must stay last.
const xpath_fncb_t functions[] = {
    XP_FN("boolean", XP_RT_BOOLEAN, 1, boolean_fn),
    XP_FN("ceiling", XP_RT_NUMBER, 1, ceiling_fn),
    XP_FN("concat", XP_RT_STRING, -1, concat_fn),
    XP_FN("contains", XP_RT_BOOLEAN, 2, contains_fn),
    XP_FN("count", XP_RT_NUMBER, 1, count_fn),
    XP_FN("current", XP_RT_NODESET, 0, current_fn),
    XP_FN("false", XP_RT_BOOLEAN, 0, false_fn),
    XP_FN("floor", XP_RT_NUMBER, 1, floor_fn),
    XP_FN("id", XP_RT_NODESET, 1, id_fn),
    XP_FN("lang", XP_RT_BOOLEAN, 1, lang_fn),
    XP_FN("last", XP_RT_NUMBER, 0, last_fn),
    XP_FN("local-name", XP_RT_STRING, -1, local_name_fn),
    XP_FN("name", XP_RT_STRING, -1, name_fn),
    XP_FN("namespace-uri", XP_RT_STRING, -1, namespace_uri_fn),
    XP_FN("normalize-space", XP_RT_STRING, -1, normalize_space_fn),
    XP_FN("not", XP_RT_BOOLEAN, 1, not_fn),
    XP_FN("number", XP_RT_NUMBER, -1, number_fn),
    XP_FN("position", XP_RT_NUMBER, 0, position_fn),
    XP_FN("round", XP_RT_NUMBER, 1, round_fn),
    XP_FN("starts-with", XP_RT_BOOLEAN, 2, starts_with_fn),
    XP_FN("string", XP_RT_STRING, -1, string_fn),
    XP_FN("string-length", XP_RT_NUMBER, -1, string_length_fn),
    XP_FN("substring", XP_RT_STRING, -1, substring_fn),
    XP_FN("substring-after", XP_RT_STRING, 2, substring_after_fn),
    XP_FN("substring-before", XP_RT_STRING, 2, substring_before_fn),
    XP_FN("sum", XP_RT_NUMBER, 1, sum_fn),
    XP_FN("translate", XP_RT_STRING, 3, translate_fn),
    XP_FN("true", XP_RT_BOOLEAN, 0, true_fn),
    XP_FN("module-loaded", XP_RT_BOOLEAN, -1, module_loaded_fn),
    XP_FN("feature-enabled", XP_RT_BOOLEAN, 2, feature_enabled_fn),
    XP_FN("re-match", XP_RT_BOOLEAN, 2, rematch_fn),
    XP_FN("deref", XP_RT_NODESET, -1, deref_fn),
    XP_FN("derived-from", XP_RT_BOOLEAN, 2, derived_from_fn),
    XP_FN("derived-from-or-self", XP_RT_BOOLEAN, 2, derived_from_or_self_fn),
    XP_FN("enum-value", XP_RT_NUMBER, 1, enum_value_fn),
    XP_FN("bit-is-set", XP_RT_BOOLEAN, 2, bit_is_set_fn),
    {nullptr, XP_RT_NONE, 0, nullptr},
};

#undef XP_FN

}  // namespace

// The table has static lifetime, so callers may keep the pointer and must not free it.
const xpath_fncb_t *xpath1_get_functions(void) {
    return functions;
}

// A table set in the block's extension replaces the standard one completely; the two are not
// merged, so it has to list every function its expressions may use.
const xpath_fncb_t *xpath_functions_of(const xpath_pcb_t *pcb) {
    return pcb->ext && pcb->ext->functions ? pcb->ext->functions : xpath1_get_functions();
}
