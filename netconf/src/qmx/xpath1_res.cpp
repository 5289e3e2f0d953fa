/*
 * Holds what an XPath expression evaluates to: a number, string, boolean or node set, with the
 * conversions between them and the operations on node sets. A node set is a queue of small
 * records, each pointing to a value, a header of sibling instances, a schema object or a GET2
 * record, and the walk helpers hide that difference. Evaluation code draws results and nodes from
 * two capped free lists kept in pcb->eval and hands them back through the release functions. The
 * evaluation context decides whether new sets hold values or schema objects, which is_value
 * records.
 */
#include "xpath1_res.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_util.h"
#include "xpath1_aio.h"
#include "xpath1_get2_index.h"
#include "xpath1_get2_rec.h"
#include "xpath1_order.h"

namespace {

// Longest string value the engine builds for one node.
constexpr size_t XP_MAX_STRLEN = 262144;

// These four characters are the white space of XML. The test is spelled out because the C
// library's isspace depends on the locale and also accepts form feed and vertical tab.
boolean is_space(xmlChar ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// Each record is dequeued before it is freed because the queue links live inside the record. The
// queue header itself stays valid, so the same set can be filled again.
void free_nodeQ(dlq_hdr_t *que) {
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(que)) {
        xpath_free_resnode(node);
    }
}

}  // namespace

// ---------------------------------------------------------------- records

xpath_result_t *xpath_new_result(xpath_restype_t restype) {
    // Zeroed memory is not yet a usable node set: xpath_init_result still has to create the queue
    // header inside it.
    auto *result = static_cast<xpath_result_t *>(qmx_mem_zalloc(sizeof(xpath_result_t)));
    if (result) {
        xpath_init_result(result, restype);
    }
    return result;
}

// Overwrites the whole record and releases nothing, so a result that still owns a string or nodes
// must go through xpath_clean_result first. The queue links are wiped as well, so the record must
// not be on a queue at this point.
void xpath_init_result(xpath_result_t *result, xpath_restype_t restype) {
    QMX_VOID_IF_MISSING(!result);
    std::memset(result, 0, sizeof(*result));
    result->restype = restype;
    switch (restype) {
        // A new node set starts with is_value false. Whoever fills it sets the flag once it is
        // known that the nodes stand for values and not for schema objects.
        case XP_RT_NODESET:
            dlq_createSQue(&result->r.nodeQ);
            break;
        case XP_RT_NUMBER:
        case XP_RT_STRING:
        case XP_RT_BOOLEAN:
            result->is_value = true;
            break;
        default:
            QMX_INTERNAL_ERROR();
    }
}

// Releases what the result owns and leaves it as XP_RT_NONE, but keeps the record and its queue
// links. A second call is harmless because XP_RT_NONE owns nothing. Before it can hold a node set
// again it needs xpath_init_result, since the queue header is zeroed here.
void xpath_clean_result(xpath_result_t *result) {
    QMX_VOID_IF_MISSING(!result);
    switch (result->restype) {
        case XP_RT_NODESET:
            free_nodeQ(&result->r.nodeQ);
            break;
        case XP_RT_STRING:
            qmx_mem_free(result->r.str);
            break;
        case XP_RT_NONE:
        case XP_RT_NUMBER:
        case XP_RT_BOOLEAN:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return;
    }
    std::memset(&result->r, 0, sizeof(result->r));
    result->restype = XP_RT_NONE;
    result->is_value = false;
}

void xpath_free_result(xpath_result_t *result) {
    QMX_VOID_QUIET_IF_MISSING(!result);
    xpath_clean_result(result);
    qmx_mem_free(result);
}

const char *xpath_restype_name(xpath_restype_t restype) {
    switch (restype) {
        case XP_RT_NONE:
            return "none";
        case XP_RT_NODESET:
            return "nodeset";
        case XP_RT_NUMBER:
            return "number";
        case XP_RT_STRING:
            return "string";
        case XP_RT_BOOLEAN:
            return "boolean";
    }
    // The switch has no default case, so a number outside the enumeration ends up here instead of
    // returning garbage.
    return "invalid";
}

xpath_resnode_t *xpath_new_resnode(void) {
    return static_cast<xpath_resnode_t *>(qmx_mem_zalloc(sizeof(xpath_resnode_t)));
}

void xpath_init_resnode(xpath_resnode_t *resnode) {
    QMX_VOID_IF_MISSING(!resnode);
    std::memset(resnode, 0, sizeof(*resnode));
}

// Frees the record alone. The value, header, object or GET2 record it points to is only borrowed
// and stays as it is. A queued record has to be unlinked first, which xpath_delete_resnode does.
void xpath_free_resnode(xpath_resnode_t *resnode) {
    qmx_mem_free(resnode);
}

void xpath_delete_resnode(xpath_resnode_t *resnode) {
    QMX_VOID_QUIET_IF_MISSING(!resnode);
    dlq_remove(&resnode->qhdr);
    xpath_free_resnode(resnode);
}

void xpath_discard_resnode(xpath_resnode_t *resnode) {
    QMX_VOID_IF_MISSING(!resnode);
    xpath_delete_resnode(resnode);
}

// ---------------------------------------------------------------- node-set walking

xpath_resnode_t *xpath_get_first_resnode(xpath_result_t *result) {
    // Returning null for a missing result or another result type lets callers write a plain loop
    // over the nodes without testing the type first.
    if (!result || result->restype != XP_RT_NODESET) {
        return nullptr;
    }
    return dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ);
}

xpath_resnode_t *xpath_get_next_resnode(xpath_resnode_t *resnode) {
    return resnode ? dlq_nextRec(resnode) : nullptr;
}

dlq_hdr_t *xpath_get_nodeset_queue(xpath_result_t *result) {
    return (result && result->restype == XP_RT_NODESET) ? &result->r.nodeQ : nullptr;
}

// Starts a walk over the instances a node stands for, continued with xpath_next_resnode_valptr
// until that returns null. A header with three entries yields three values, a value node one, a
// schema node none, and a GET2 node its one value, or none when it carries only the record.
val_value_t *xpath_first_resnode_valptr(const xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!resnode, nullptr);
    switch (resnode->kind) {
        case XP_RN_VAL:
            return static_cast<val_value_t *>(resnode->node);
        case XP_RN_HDR:
            return val_child_hdr_first(static_cast<val_child_hdr_t *>(resnode->node));
        case XP_RN_GET2:
            return resnode->value;
        case XP_RN_OBJ:
            return nullptr;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
}

val_value_t *xpath_next_resnode_valptr(const xpath_resnode_t *resnode, val_value_t *val) {
    QMX_RET_IF_MISSING(!resnode || !val, nullptr);
    // The range test relies on XP_RN_GET2 being the highest node kind. A kind added after it would
    // be rejected here and in the other places that test the same way.
    if (resnode->kind > XP_RN_GET2) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    // Only a header can stand for more than one instance, so for every other kind the walk ends
    // after the first value.
    if (resnode->kind == XP_RN_HDR) {
        return val_child_hdr_next(static_cast<val_child_hdr_t *>(resnode->node), val);
    }
    return nullptr;
}

val_value_t *xpath_get_resnode_val(const xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!resnode, nullptr);
    return xpath_first_resnode_valptr(resnode);
}

// Finds the schema object whatever the node holds. Kind 0 is a node that was never filled, for
// example a context that is not set, and quietly has no object.
obj_template_t *xpath_get_resnode_obj(const xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!resnode, nullptr);
    switch (resnode->kind) {
        case 0:
            return nullptr;
        case XP_RN_OBJ:
            return static_cast<obj_template_t *>(resnode->node);
        case XP_RN_VAL:
            return static_cast<val_value_t *>(resnode->node)->obj;
        case XP_RN_HDR:
            return static_cast<val_child_hdr_t *>(resnode->node)->obj;
        case XP_RN_GET2:
            // A GET2 node may carry a returned value whose object differs from the record's own,
            // so the value is asked first and the record only when there is none.
            if (resnode->value) {
                return resnode->value->obj;
            }
            return resnode->node ? static_cast<xpath1_get2cb_t *>(resnode->node)->obj : nullptr;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
}

// Passes over nodes that have no instance to offer: schema nodes, empty headers and GET2 nodes
// without a value. The result is therefore not necessarily the first node of the queue.
xpath_resnode_t *xpath_first_value_resnode(xpath_result_t *result) {
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        if ((rn->kind == XP_RN_GET2 && rn->value) || xpath_first_resnode_valptr(rn)) {
            return rn;
        }
    }
    return nullptr;
}

boolean xpath_first_resnode_is_get2(xpath_result_t *result) {
    xpath_resnode_t *rn = xpath_get_first_resnode(result);
    return rn && rn->kind == XP_RN_GET2;
}

uint32_t xpath_resnode_count(const xpath_result_t *result) {
    QMX_RET_IF_MISSING(!result, 0);
    return result->restype == XP_RT_NODESET ? dlq_count(&result->r.nodeQ) : 0;
}

// Looks at the queue alone. A set whose only node is a header with no entries is not empty here,
// although xpath_cvt_boolean reads it as false. A result of another type is not an empty node set
// either, while a missing result counts as empty.
boolean xpath_nodeset_empty(const xpath_result_t *result) {
    QMX_RET_IF_MISSING(!result, true);
    return result->restype == XP_RT_NODESET && dlq_isEmpty(&result->r.nodeQ);
}

void xpath_clear_nodeset_result(xpath_result_t *result) {
    QMX_VOID_IF_MISSING(!result);
    if (result->restype == XP_RT_NODESET) {
        free_nodeQ(&result->r.nodeQ);
    }
}

// Relinks the nodes at the end of the destination without copying them, so duplicates are kept.
// Where a node may already be in the destination, merge_nodeset is the one to use. The is_value
// flag of the destination is not changed.
void xpath_move_nodeset(xpath_result_t *srcresult, xpath_result_t *destresult) {
    QMX_VOID_IF_MISSING(!srcresult || !destresult || srcresult->restype != XP_RT_NODESET ||
                        destresult->restype != XP_RT_NODESET);
    dlq_block_enque(&srcresult->r.nodeQ, &destresult->r.nodeQ);
}

// Does the same relinking as xpath_move_nodeset, but reports a wrong result type to the caller as
// a status.
status_t xpath_transfer_nodeset(xpath_result_t *srcresult, xpath_result_t *destresult) {
    QMX_RET_QUIET_IF_MISSING(!srcresult || !destresult, ERR_MISSING_PARAMETER);
    if (srcresult->restype != XP_RT_NODESET || destresult->restype != XP_RT_NODESET) {
        return ERR_XPATH_RESULT_NOT_A_NODESET;
    }
    dlq_block_enque(&srcresult->r.nodeQ, &destresult->r.nodeQ);
    return NO_ERR;
}

// ---------------------------------------------------------------- numbers

double xpath_str_to_double(const xmlChar *str) {
    // Reads the XPath number form only: optional white space, an optional minus, digits with at
    // most one point, and white space again. A plus sign, an exponent or any trailing text gives
    // NaN, so "1e5" stops at the "e" and is not a number.
    QMX_RET_QUIET_IF_MISSING(!str, NAN);
    const char *p = to_char(str);
    while (is_space(static_cast<xmlChar>(*p))) {
        ++p;
    }
    const char *start = p;
    if (*p == '-') {
        ++p;
    }
    size_t digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    // At least one digit must appear on either side of the point. This turns "", "-" and "." into
    // NaN, while "5." and ".5" pass.
    if (digits == 0) {
        return NAN;
    }
    const char *end = p;
    while (is_space(static_cast<xmlChar>(*p))) {
        ++p;
    }
    if (*p) {
        return NAN;
    }
    // from_chars wants a digit before the point: ".5" is read as "0.5".
    std::string text;
    // One more character than the source text leaves room for the zero that may be put before the
    // point. For "-.5" the steps below build "-", then "0", then ".5", giving "-0.5".
    text.reserve(static_cast<size_t>(end - start) + 1);
    const char *digits_at = start;
    if (*digits_at == '-') {
        text += '-';
        ++digits_at;
    }
    if (*digits_at == '.') {
        text += '0';
    }
    text.append(digits_at, end);
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // Too large when a digit before the point is not zero; otherwise too small to tell from zero.
        const char *whole = text.data() + (text[0] == '-' ? 1 : 0);
        const char *point = std::strchr(whole, '.');
        const char *whole_end = point ? point : text.data() + text.size();
        // from_chars reports overflow and underflow with the same code, so the digits decide. A 1
        // followed by 400 digits has a nonzero digit before the point and becomes infinity. A
        // zero, a point, 400 zeros and a 1 has none and becomes zero. The sign is put back
        // afterwards.
        const boolean large = std::find_if(whole, whole_end, [](char ch) { return ch != '0'; }) != whole_end;
        const double mag = large ? INFINITY : 0.0;
        return text[0] == '-' ? -mag : mag;
    }
    // Success is accepted only if from_chars used up the whole text, so a partly read number can't
    // slip through as a value.
    return (ec == std::errc() && ptr == text.data() + text.size()) ? d : NAN;
}

// The buffer must hold at least XP_NUMBUF_SIZE bytes. The return value is the text length without
// the terminator. Negative zero compares equal to 0 and is therefore written as "0", without a
// sign.
uint32_t xpath_double_to_str(double d, char *buff) {
    if (std::isnan(d)) {
        std::strcpy(buff, "NaN");
    } else if (std::isinf(d)) {
        std::strcpy(buff, d > 0 ? "Infinity" : "-Infinity");
    } else if (d == 0) {
        std::strcpy(buff, "0");
    } else {
        // Fixed format without a precision gives the shortest digits that read back as the same
        // number and never an exponent, as XPath requires: 0.5 becomes "0.5" and 1e21 is written
        // out in full. One byte is held back because to_chars does not write a terminator.
        auto [ptr, ec] = std::to_chars(buff, buff + XP_NUMBUF_SIZE - 1, d, std::chars_format::fixed);
        if (ec != std::errc()) {
            std::strcpy(buff, "NaN");
        } else {
            *ptr = 0;
        }
    }
    return static_cast<uint32_t>(std::strlen(buff));
}

// ---------------------------------------------------------------- converters

status_t xpath_cvt_string(xpath_pcb_t *pcb, const xpath_result_t *result, xmlChar **str) {
    // On success the caller owns the string and frees it with qmx_mem_free. An empty string is
    // still allocated, so a null string always means failure.
    QMX_RET_QUIET_IF_MISSING(!result || !str, ERR_MISSING_PARAMETER);
    *str = nullptr;
    status_t res = NO_ERR;
    switch (result->restype) {
        case XP_RT_NONE:
            *str = xml_strdup(to_xml(""));
            break;
        case XP_RT_NODESET:
            // A set of schema objects has no text, so it reads as the empty string just like an
            // empty set. Testing is_value here also keeps xpath1_stringify_nodeset from answering
            // with an error.
            if (dlq_isEmpty(&result->r.nodeQ) || !result->is_value) {
                *str = xml_strdup(to_xml(""));
                break;
            }
            res = xpath1_stringify_nodeset(pcb, result, str);
            if (res == NO_ERR && !*str) {
                return ERR_INT_MALLOC_FAILED;
            }
            return res;
        case XP_RT_NUMBER: {
            char buff[XP_NUMBUF_SIZE];
            xpath_double_to_str(result->r.num.d, buff);
            *str = xml_strdup(to_xml(buff));
            break;
        }
        case XP_RT_STRING:
            *str = xml_strdup(result->r.str ? result->r.str : to_xml(""));
            break;
        case XP_RT_BOOLEAN:
            *str = xml_strdup(to_xml(result->r.boo ? "true" : "false"));
            break;
        default:
            return (QMX_INTERNAL_ERROR(), ERR_INT_INVALID_VALUE);
    }
    return *str ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Applies the boolean() rules: a number is true unless it is zero or NaN, and a string is true
// unless it is empty, so the text "false" is true.
boolean xpath_cvt_boolean(const xpath_result_t *result) {
    QMX_RET_IF_MISSING(!result, false);
    switch (result->restype) {
        case XP_RT_NONE:
            return false;
        case XP_RT_NODESET: {
            const auto *first = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ);
            if (!first) {
                return false;
            }
            // The first node alone decides, and any kind other than a header makes the set true. A
            // header is a container for instances, so one that has run empty must not count as a
            // node.
            return first->kind != XP_RN_HDR || static_cast<val_child_hdr_t *>(first->node)->count > 0;
        }
        case XP_RT_NUMBER:
            return result->r.num.d != 0 && !std::isnan(result->r.num.d);
        case XP_RT_STRING:
            return result->r.str && *result->r.str;
        case XP_RT_BOOLEAN:
            return result->r.boo;
    }
    QMX_INTERNAL_ERROR();
    return false;
}

namespace {

// number() of one leaf: numeric types by value, all others through their text.
double leaf_to_double(val_value_t *leaf) {
    // Converting the stored number directly avoids a detour through text. A value that cannot be
    // cast becomes NaN, in line with number() on unreadable text.
    if (typ_is_number(leaf->btyp)) {
        qmx_num_t num{};
        return qmx_cast_num(&leaf->v.num, leaf->btyp, &num, QMX_BT_FLOAT64) == NO_ERR ? num.d : NAN;
    }
    if (typ_is_string(leaf->btyp)) {
        return xpath_str_to_double(leaf->v.str);
    }
    if (leaf->btyp == QMX_BT_BOOLEAN) {
        return NAN;  // "true" and "false" are not numbers
    }
    // The remaining types are printed first and then parsed, so a type whose text is not a plain
    // number gives NaN. The printed copy belongs to this function.
    xmlChar *text = val_make_sprintf_string(leaf);
    const double d = xpath_str_to_double(text);
    qmx_mem_free(text);
    return d;
}

}  // namespace

void xpath_cvt_number(const xpath_result_t *result, qmx_num_t *num) {
    QMX_VOID_IF_MISSING(!result || !num);
    switch (result->restype) {
        case XP_RT_NONE:
            num->d = NAN;
            return;
        case XP_RT_NUMBER:
            num->d = result->r.num.d;
            return;
        case XP_RT_BOOLEAN:
            num->d = result->r.boo ? 1 : 0;
            return;
        case XP_RT_STRING:
            num->d = xpath_str_to_double(result->r.str);
            return;
        case XP_RT_NODESET:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return;
    }
    // XPath takes the first node in document order, which need not be the first in the queue,
    // because merging appends nodes in the order they were found.
    const xpath_resnode_t *first = xpath1_first_resnode_in_order(result);
    if (!first) {
        num->d = NAN;
        return;
    }
    if (!result->is_value) {
        return;
    }
    // The string value of the first node, read as a number: a leaf by its value, an interior
    // node through the text of its leaves.
    val_value_t *val = xpath_first_resnode_valptr(first);
    if (!val) {
        num->d = NAN;
        return;
    }
    if (!val_btype_is_complex(val->btyp)) {
        num->d = leaf_to_double(val);
        return;
    }
    // The text of an interior node is all its leaves run together, so leaves "1" and "2" give the
    // number 12. The control block is passed as null, which means that no config-only filter is
    // applied.
    xmlChar *text = nullptr;
    num->d = xpath1_stringify_node(nullptr, val, &text) == NO_ERR ? xpath_str_to_double(text) : NAN;
    qmx_mem_free(text);
}

// ---------------------------------------------------------------- pools

xpath_result_t *xpath1_alloc_result(xpath_pcb_t *pcb, xpath_restype_t restype) {
    // Prefers a record from the free list and initializes it again, since pooled records are
    // stored as XP_RT_NONE. Hand the result back with xpath1_release_result so that both it and
    // its nodes can be reused.
    QMX_RET_QUIET_IF_MISSING(!pcb, nullptr);
    // The pools live in the evaluation record, made here when a result is asked for first.
    xpath_eval_t *ev = xpath_make_eval(pcb);
    xpath_result_t *result = ev ? dlq_dequeRec<xpath_result_t>(&ev->free_results) : nullptr;
    if (result) {
        --pcb->eval->free_result_count;
        xpath_init_result(result, restype);
        return result;
    }
    result = xpath_new_result(restype);
    if (!result) {
        xpath1_malloc_failed(pcb);
    }
    return result;
}

// Empties a set through the node pool and keeps the result record in the caller's hands, unlike
// xpath1_release_result, which gives up both.
void xpath1_release_nodes(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_VOID_IF_MISSING(!pcb || !result);
    if (result->restype != XP_RT_NODESET) {
        return;
    }
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        xpath1_release_resnode(pcb, node);
    }
}

void xpath1_release_result(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_VOID_QUIET_IF_MISSING(!pcb || !result);
    if (!pcb->eval) {  // a schema pass freed its record: nothing is kept for reuse
        xpath_free_result(result);
        return;
    }
    if (result->restype == XP_RT_NODESET) {
        // Nodes are moved to the pool only while it has room. Those left in the queue once the
        // limit is reached are freed by the clean or free call below, so a very large set does not
        // stay in memory.
        while (pcb->eval->free_resnode_count < XP_MAX_FREE_RESNODES) {
            auto *node = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ);
            if (!node) {
                break;
            }
            xpath1_release_resnode(pcb, node);
        }
    }
    if (pcb->eval->free_result_count >= XP_MAX_FREE_RESULTS) {
        xpath_free_result(result);
        return;
    }
    // Cleaning must come before queueing: it frees a string and surplus nodes now, so a pooled
    // record owns nothing while it waits.
    xpath_clean_result(result);
    dlq_enque(&result->qhdr, &pcb->eval->free_results);
    ++pcb->eval->free_result_count;
}

namespace {

// A pooled node is handed out as it is, because xpath1_release_resnode zeroed it before storing it
// and a new one comes from zeroed memory. Callers depend on this and set only the fields they
// need.
xpath_resnode_t *alloc_resnode(xpath_pcb_t *pcb) {
    xpath_eval_t *ev = xpath_make_eval(pcb);
    xpath_resnode_t *node = ev ? dlq_dequeRec<xpath_resnode_t>(&ev->free_resnodes) : nullptr;
    if (node) {
        --pcb->eval->free_resnode_count;
        return node;
    }
    node = xpath_new_resnode();
    if (!node) {
        xpath1_malloc_failed(pcb);
    }
    return node;
}

// Common part of the typed allocators. A null pointer gives a null node without an allocation
// error being logged, so null does not always mean that memory ran out.
xpath_resnode_t *fill_resnode(xpath_pcb_t *pcb, uint32_t kind, boolean dblslash, void *ptr) {
    if (!pcb || !ptr) {
        return nullptr;
    }
    xpath_resnode_t *node = alloc_resnode(pcb);
    if (node) {
        node->kind = kind;
        node->dblslash = dblslash ? 1 : 0;
        node->node = ptr;
    }
    return node;
}

}  // namespace

xpath_resnode_t *xpath1_alloc_obj_resnode(xpath_pcb_t *pcb, boolean dblslash, obj_template_t *obj) {
    return fill_resnode(pcb, XP_RN_OBJ, dblslash, obj);
}

xpath_resnode_t *xpath1_alloc_val_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val) {
    return fill_resnode(pcb, XP_RN_VAL, dblslash, val);
}

xpath_resnode_t *xpath1_alloc_hdr_resnode(xpath_pcb_t *pcb, boolean dblslash, val_child_hdr_t *hdr) {
    return fill_resnode(pcb, XP_RN_HDR, dblslash, hdr);
}

// The node must already be off its queue, since its links are overwritten here. Without an
// evaluation record, or with a full pool, it is freed instead of kept.
void xpath1_release_resnode(xpath_pcb_t *pcb, xpath_resnode_t *resnode) {
    QMX_VOID_QUIET_IF_MISSING(!resnode);
    if (!pcb || !pcb->eval || pcb->eval->free_resnode_count >= XP_MAX_FREE_RESNODES) {
        xpath_free_resnode(resnode);
        return;
    }
    // Zeroing on release is what alloc_resnode counts on. Stale in_aio, value or form fields would
    // otherwise show up in a later, unrelated node.
    std::memset(resnode, 0, sizeof(*resnode));
    dlq_enque(&resnode->qhdr, &pcb->eval->free_resnodes);
    ++pcb->eval->free_resnode_count;
}

// The status is written only on failure, so the caller has to set it to NO_ERR beforehand.
xpath_result_t *xpath1_new_boolean(xpath_pcb_t *pcb, boolean value, status_t *res) {
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_BOOLEAN);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    result->r.boo = value;
    return result;
}

xpath_result_t *xpath1_new_number(xpath_pcb_t *pcb, double value, status_t *res) {
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_NUMBER);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    result->r.num.d = value;
    return result;
}

// Builds a set with one node, whose kind follows from the context: values when there is a context
// value or a GET2 context, otherwise schema objects. In value mode a missing value gives null and
// not an empty set.
xpath_result_t *xpath1_new_single_nodeset(xpath_pcb_t *pcb, obj_template_t *obj, val_value_t *val,
                                          boolean dblslash) {
    const boolean use_val = pcb && (xpath_eval_of(pcb)->context_val || xpath_eval_of(pcb)->get2_context);
    if (use_val && !val) {
        return nullptr;
    }
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_NODESET);
    if (!result) {
        return nullptr;
    }
    result->is_value = use_val;
    // Reached with neither pointer only in schema mode, where the caller gets an empty set as its
    // answer.
    if (!obj && !val) {
        return result;
    }
    xpath_resnode_t *node =
        use_val ? xpath1_alloc_val_resnode(pcb, dblslash, val) : xpath1_alloc_obj_resnode(pcb, dblslash, obj);
    if (!node) {
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    dlq_enque(&node->qhdr, &result->r.nodeQ);
    return result;
}

// Only reports the problem, and only if logging is on. The error travels to the caller as the null
// pointer that the allocator returns.
void xpath1_malloc_failed(xpath_pcb_t *pcb) {
    if (!pcb || !pcb->log_errors) {
        return;
    }
    if (pcb->expr) {
        log_error("\nError: malloc failed in Xpath expression '%s'.", to_char(pcb->expr));
    } else {
        log_error("\nError: malloc failed in Xpath expression");
    }
    qmx_print_errormsg(pcb->tokens, pcb->error_pos.mod, ERR_INT_MALLOC_FAILED);
}

// ---------------------------------------------------------------- node-set operations

namespace {

// True when there is neither a value, a GET2 nor an object context, so the expression is only
// being checked for syntax. Node sets then stay empty and merges do nothing.
boolean parse_mode(const xpath_pcb_t *pcb) {
    return !xpath_eval_of(pcb)->context_val && !xpath_eval_of(pcb)->get2_context && !pcb->context_obj;
}

xpath_result_t *new_nodeset_from(xpath_pcb_t *pcb, const xpath_resnode_t *src, boolean dblslash) {
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_NODESET);
    // With no context there is nothing to copy, and the empty set simply stands in as an operand.
    // The kind test below would otherwise reject the unset context node as an internal error.
    if (!result || parse_mode(pcb)) {
        return result;
    }
    if (src->kind == 0 || src->kind > XP_RN_GET2) {
        QMX_INTERNAL_ERROR();
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    result->is_value = src->kind != XP_RN_OBJ;
    xpath_resnode_t *node = alloc_resnode(pcb);
    if (!node) {
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    xpath1_res_copy_resnode(src, node);
    // The copy brings along the flag of the source node, so it is overwritten with the one asked
    // for. The context node itself stays unchanged.
    node->dblslash = dblslash ? 1 : 0;
    dlq_enque(&node->qhdr, &result->r.nodeQ);
    return result;
}

// A header takes up as many positions as it has entries and every other node takes one, including
// a GET2 node that has no value yet.
uint32_t node_positions(const xpath_resnode_t *node) {
    if (node->kind == XP_RN_HDR) {
        return static_cast<val_child_hdr_t *>(node->node)->count;
    }
    return 1;
}

}  // namespace

xpath_result_t *xpath1_res_new_cxt_nodeset(xpath_pcb_t *pcb, boolean dblslash) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return new_nodeset_from(pcb, &xpath_eval_of(pcb)->context, dblslash);
}

xpath_result_t *xpath1_res_new_origcxt_nodeset(xpath_pcb_t *pcb, boolean dblslash) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return new_nodeset_from(pcb, &xpath_eval_of(pcb)->orig_context, dblslash);
}

// Positions start at 1 and run on across the nodes. With a value node followed by a header of
// three, position 3 skips the value node, leaving base at 1, and then steps once from the header's
// first entry to its second. Schema and GET2 nodes give null at their position.
val_value_t *xpath1_res_find_entry(xpath_result_t *result, int64_t position) {
    if (!result || result->restype != XP_RT_NODESET || position < 1) {
        return nullptr;
    }
    int64_t base = 0;
    for (auto *node = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); node; node = dlq_nextRec(node)) {
        const uint32_t count = node_positions(node);
        if (position > base + count) {
            base += count;
            continue;
        }
        if (node->kind == XP_RN_VAL) {
            return static_cast<val_value_t *>(node->node);
        }
        if (node->kind != XP_RN_HDR) {
            return nullptr;
        }
        auto *hdr = static_cast<val_child_hdr_t *>(node->node);
        // The last entry is fetched directly, which spares a walk through a long list when a
        // predicate asks for last().
        if (position == base + count) {
            return val_child_hdr_last(hdr);
        }
        val_value_t *val = val_child_hdr_first(hdr);
        for (int64_t pos = base + 1; val && pos < position; ++pos) {
            val = val_child_hdr_next(hdr, val);
        }
        return val;
    }
    return nullptr;
}

uint32_t xpath1_res_get_instance_count(const xpath_result_t *result) {
    if (!result || result->restype != XP_RT_NODESET) {
        return 0;
    }
    uint32_t total = 0;
    for (auto *node = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); node; node = dlq_nextRec(node)) {
        total += node_positions(node);
    }
    return total;
}

// Gives the position of a value counted from 1, or 0 if it is not in the set. Only nodes that
// yield a value are counted, so a schema node or a GET2 node without one takes up no position
// here.
uint32_t xpath1_res_get_position(xpath_result_t *result, const val_value_t *val) {
    if (!result || !val || result->restype != XP_RT_NODESET) {
        return 0;
    }
    uint32_t pos = 0;
    for (auto *node = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); node; node = dlq_nextRec(node)) {
        for (val_value_t *inst = xpath_first_resnode_valptr(node); inst;
             inst = xpath_next_resnode_valptr(node, inst)) {
            ++pos;
            if (inst == val) {
                return pos;
            }
        }
    }
    return 0;
}

void xpath1_res_add_resnode(xpath_resnode_t *resnode, xpath_result_t *result) {
    QMX_VOID_IF_MISSING(!resnode || !result || result->restype != XP_RT_NODESET);
    dlq_enque(&resnode->qhdr, &result->r.nodeQ);
}

// Compares pointers only. GET2 nodes are left out because one record can stand behind several
// nodes, so its pointer does not identify a single one. A value held through a header is not found
// either, just the header itself.
xpath_resnode_t *xpath1_res_find_resnode(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const void *node) {
    QMX_RET_IF_MISSING(!pcb || !resQ || !node, nullptr);
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(resQ); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind != XP_RN_GET2 && rn->node == node) {
            return rn;
        }
    }
    return nullptr;
}

void xpath1_res_copy_resnode(const xpath_resnode_t *src, xpath_resnode_t *dest) {
    QMX_VOID_IF_MISSING(!src || !dest);
    // Wiping the target also clears its queue links, so it must not be queued, and the copy starts
    // out on no queue even if the source is on one.
    std::memset(dest, 0, sizeof(*dest));
    dest->kind = src->kind;
    dest->dblslash = src->dblslash;
    dest->in_aio = src->in_aio;
    dest->node = src->node;
    if (src->kind == XP_RN_GET2) {
        dest->value = src->value;
        dest->form = src->form;
    }
}

const xmlChar *xpath1_res_get_resnode_name(const xpath_resnode_t *resnode) {
    QMX_RET_QUIET_IF_MISSING(!resnode, nullptr);
    if (resnode->kind == XP_RN_VAL) {
        return static_cast<val_value_t *>(resnode->node)->name;
    }
    obj_template_t *obj = xpath_get_resnode_obj(resnode);
    return obj ? obj_get_name(obj) : nullptr;
}

namespace {

// What the accumulated set holds, by pointer; over retrieved data also by the instance each node
// stands for, since every path of an expression retrieves on its own.
struct held_t {
    // Looks nodes up by the pointer that identifies them. Each entry of a header has its own key
    // leading to the header's node.
    std::unordered_map<const void *, xpath_resnode_t *> byptr;
    // Finds the same instance when two retrievals returned it as separate values with different
    // addresses. It is consulted only if the pointer lookup misses.
    xpath1_get2_index instances;
    // Set once for the whole merge. When false, the instance index is neither filled nor searched,
    // and pointers alone decide.
    boolean get2;
};

// What makes a node distinct: a GET2 node that stands for one returned value is that value.
const void *held_key(const xpath_resnode_t *rn) {
    return (rn->kind == XP_RN_GET2 && rn->value) ? static_cast<const void *>(rn->value) : rn->node;
}

// Returns the node through which a value is already held, be it a node of its own or a header
// containing it. The comparison by instance applies only to values from an all-in-one retrieval.
xpath_resnode_t *held_value(held_t &held, const val_value_t *val, boolean in_aio) {
    const auto it = held.byptr.find(val);
    if (it != held.byptr.end()) {
        return it->second;
    }
    return (held.get2 && in_aio) ? held.instances.find_value(val) : nullptr;
}

xpath_resnode_t *held_node(held_t &held, const xpath_resnode_t *rn) {
    const auto it = held.byptr.find(held_key(rn));
    if (it != held.byptr.end()) {
        return it->second;
    }
    if (!held.get2) {
        return nullptr;
    }
    if (rn->kind == XP_RN_GET2) {
        return held.instances.find_get2(rn);
    }
    if (rn->kind == XP_RN_VAL && rn->in_aio) {
        return held.instances.find_value(static_cast<const val_value_t *>(rn->node));
    }
    return nullptr;
}

// Has to be called for each node that joins the set, or a later duplicate would go unnoticed. The
// map keeps the first entry for a key, so the earliest node goes on standing for the value.
void note_held(held_t &held, xpath_resnode_t *rn) {
    held.byptr.emplace(held_key(rn), rn);
    if (rn->kind == XP_RN_HDR) {
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
             val = xpath_next_resnode_valptr(rn, val)) {
            held.byptr.emplace(val, rn);
            if (held.get2 && rn->in_aio) {
                held.instances.add_value(val, rn);
            }
        }
    } else if (held.get2 && rn->kind == XP_RN_GET2) {
        held.instances.add_get2(rn);
    } else if (held.get2 && rn->kind == XP_RN_VAL && rn->in_aio) {
        held.instances.add_value(static_cast<const val_value_t *>(rn->node), rn);
    }
}

// A header some of whose instances are held already adds only the others, one by one.
status_t merge_partial_hdr(xpath_pcb_t *pcb, held_t &held, xpath_resnode_t *rn, xpath_result_t *result) {
    for (val_value_t *val = xpath_first_resnode_valptr(rn); val; val = xpath_next_resnode_valptr(rn, val)) {
        // If B is already held and the header contains A, B and C, value nodes are added for A and
        // C. Each is noted at once, so repeats within the header are dropped too. The caller still
        // owns the header node and releases it.
        if (held_value(held, val, rn->in_aio)) {
            continue;
        }
        xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, rn->dblslash, val);
        if (!node) {
            return ERR_INT_MALLOC_FAILED;
        }
        node->in_aio = rn->in_aio;
        dlq_enque(&node->qhdr, &result->r.nodeQ);
        note_held(held, node);
    }
    return NO_ERR;
}

// Takes over the node on every path: it is either queued in the accumulated set or released, so
// the caller must not touch it afterwards.
status_t merge_one(xpath_pcb_t *pcb, held_t &held, xpath_resnode_t *rn, xpath_result_t *result) {
    if (rn->kind == 0 || rn->kind > XP_RN_GET2) {
        QMX_INTERNAL_ERROR();
        xpath1_release_resnode(pcb, rn);
        return ERR_INT_INVALID_VALUE;
    }
    if (xpath_resnode_t *same = held_node(held, rn)) {
        // The dropped duplicate passes its flag on to the node that stays, so the set remembers if
        // either path set it.
        same->dblslash |= rn->dblslash;
        xpath1_release_resnode(pcb, rn);
        return NO_ERR;
    }
    if (rn->kind == XP_RN_HDR) {
        boolean partial = false;
        // The header as a whole is new, but single entries may already be held. The scan stops at
        // the first of those, and only then is the header split up. Otherwise it is queued in one
        // piece, which is far cheaper for a long list.
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val && !partial;
             val = xpath_next_resnode_valptr(rn, val)) {
            partial = held_value(held, val, rn->in_aio) != nullptr;
        }
        if (partial) {
            const status_t res = merge_partial_hdr(pcb, held, rn, result);
            xpath1_release_resnode(pcb, rn);
            return res;
        }
    }
    dlq_enque(&rn->qhdr, &result->r.nodeQ);
    note_held(held, rn);
    return NO_ERR;
}

}  // namespace

// Forms the union in result and leaves newresult as an empty set that the caller still has to
// release. When evaluation is skipped or there is no context, both sets stay as they are.
status_t merge_nodeset(xpath_pcb_t *pcb, xpath_result_t *newresult, xpath_result_t *result) {
    QMX_RET_IF_MISSING(!pcb || !newresult || !result, ERR_MISSING_PARAMETER);
    if (parse_mode(pcb) || (pcb->flags & XP_FL_SKIP_EVAL)) {
        return NO_ERR;
    }
    if (newresult->restype != XP_RT_NODESET || result->restype != XP_RT_NODESET) {
        if (result->restype != XP_RT_NODESET) {
            log_debug("\nXPath Error: value1 must be a node-set");
        }
        if (newresult->restype != XP_RT_NODESET) {
            log_debug("\nXPath Error: value2 must be a node-set");
        }
        return ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    }
    // One table of what the accumulated set holds keeps a union of two large sets linear. A
    // header stands for each of its instances, so a value met once through its header and once
    // on its own is one node.
    held_t held{{}, {}, xpath1_get2_in_play(pcb)};
    held.byptr.reserve(dlq_count(&result->r.nodeQ) + dlq_count(&newresult->r.nodeQ));
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
        note_held(held, rn);
    }
    status_t res = NO_ERR;
    // The loop goes on after an error so that the remaining nodes are released. Nodes merged
    // before the error stay in result.
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&newresult->r.nodeQ)) {
        if (res == NO_ERR) {
            res = merge_one(pcb, held, rn, result);
        } else {
            xpath1_release_resnode(pcb, rn);
        }
    }
    return res;
}

status_t xpath1_stringify_nodeset(xpath_pcb_t *pcb, const xpath_result_t *result, xmlChar **str) {
    QMX_RET_IF_MISSING(!result || !str, ERR_MISSING_PARAMETER);
    *str = nullptr;
    if (result->restype != XP_RT_NODESET || !result->is_value) {
        return ERR_OPERATION_FAILED;
    }
    // The first node in document order stands for the set.
    const xpath_resnode_t *first = xpath1_first_resnode_in_order(result);
    val_value_t *best = first && first->kind != XP_RN_OBJ ? xpath_first_resnode_valptr(first) : nullptr;
    // An empty set, a schema node and a node without an instance all read as the empty string,
    // which is not an error.
    if (!best) {
        *str = xml_strdup(to_xml(""));
        return *str ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    return xpath1_stringify_node(pcb, best, str);
}

namespace {

// Appends the text of one leaf to the string built so far. An empty-type leaf adds nothing. On
// failure the string may hold part of the text, so callers throw it away.
status_t append_simple_text(val_value_t *val, std::string &out) {
    if (val->btyp == QMX_BT_EMPTY) {
        return NO_ERR;
    }
    if (typ_is_string(val->btyp)) {
        if (val->v.str) {
            out += to_char(val->v.str);
        }
    } else {
        uint32_t len = 0;
        // The first call has no buffer and only measures. Its length is checked before the string
        // grows, so an oversized value is refused without being printed.
        status_t res = val_sprintf_simval(nullptr, val, &len);
        if (res != NO_ERR) {
            return res;
        }
        if (len >= XP_MAX_STRLEN) {
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        const size_t start = out.size();
        // The extra byte is for the terminator the print call writes, and is cut off again
        // afterwards. With "ab" in the string and a number 42, the size goes from 2 to 5 and back
        // to 4, leaving "ab42".
        out.resize(start + len + 1);
        res = val_sprintf_simval(to_xml(out.data() + start), val, &len);
        out.resize(start + len);
        if (res != NO_ERR) {
            return res;
        }
    }
    // The limit applies to the whole text built so far and not just to this leaf, so many small
    // leaves run into it too. The longest text accepted is one character short of XP_MAX_STRLEN.
    return out.size() >= XP_MAX_STRLEN ? ERR_SYS_BUFFER_OVERFLOW_ERROR : NO_ERR;
}

// Texts of all simple descendants in document order. Depth is bounded by the value tree,
// which the readers bound on input.
status_t append_subtree_text(const xpath_pcb_t *pcb, val_value_t *val, std::string &out) {
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        // Skipping a child that is not configuration leaves out its whole subtree. Without a
        // control block nothing is filtered.
        if (pcb && (pcb->flags & XP_FL_CONFIG_ONLY) && !val_is_config_data(child)) {
            continue;
        }
        // The texts are joined with no separator, as the XPath string value demands: leaves "eth0"
        // and "10" give "eth010". The first error ends the walk at every level.
        const status_t res = val_btype_is_complex(child->btyp) ? append_subtree_text(pcb, child, out)
                                                               : append_simple_text(child, out);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

// A missing value gives an allocated empty string. The output stays null on every error, so the
// caller has something to free only after NO_ERR.
status_t xpath1_stringify_node(xpath_pcb_t *pcb, val_value_t *val, xmlChar **str) {
    QMX_RET_IF_MISSING(!str, ERR_MISSING_PARAMETER);
    *str = nullptr;
    std::string out;
    status_t res = NO_ERR;
    if (val) {
        res = val_btype_is_complex(val->btyp) ? append_subtree_text(pcb, val, out)
                                              : append_simple_text(val, out);
    }
    if (res != NO_ERR) {
        return res;
    }
    *str = xml_strndup(to_xml(out.c_str()), static_cast<uint32_t>(out.size()));
    return *str ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// ---------------------------------------------------------------- more node-set utilities

obj_template_t *xpath_get_resnode_objptr(const xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!resnode, nullptr);
    return xpath_get_resnode_obj(resnode);
}

// A single node that came from a callback is enough, whether it is a GET2 node or a value marked
// as all-in-one, because such nodes can't be compared by pointer alone.
boolean xpath_need_get2_processing(xpath_result_t *result) {
    QMX_RET_IF_MISSING(!result, false);
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind == XP_RN_GET2 || rn->in_aio) {
            return true;
        }
    }
    return false;
}

// True if the object or one of its ancestors below the root is in the set. Collecting the set's
// objects first means each step up costs one lookup and not a walk through the set.
boolean xpath_find_obj_in_result(xpath_result_t *result, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!result, false);
    if (result->restype != XP_RT_NODESET || !obj) {
        return false;
    }
    std::unordered_map<const void *, int> objs;
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind == XP_RN_OBJ) {
            objs.emplace(rn->node, 0);
        }
    }
    for (obj_template_t *cur = obj; cur && !obj_is_root(cur); cur = obj_get_parent(cur)) {
        if (objs.count(cur)) {
            return true;
        }
    }
    return false;
}

// Replaces the pointer in nodes that refer to the old value directly. Entries reached through a
// header and the value of a GET2 node are not looked at.
void xpath_nodeset_swap_valptr(xpath_result_t *result, val_value_t *oldval, val_value_t *newval) {
    QMX_VOID_IF_MISSING(!result || !oldval || !newval || result->restype != XP_RT_NODESET);
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        if (rn->node == oldval) {
            rn->node = newval;
        }
    }
}

void xpath_nodeset_delete_valptr(xpath_result_t *result, val_value_t *val) {
    QMX_VOID_IF_MISSING(!result || !val || result->restype != XP_RT_NODESET);
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        for (val_value_t *cur = xpath_first_resnode_valptr(rn); cur; cur = cur->parent) {
            if (cur == val) {
                // The node found holds the value itself or something below it. It is gone after
                // this call, so the loop can't step on from it and the function returns, having
                // removed one node at most.
                xpath_delete_resnode(rn);
                return;
            }
        }
    }
}

// Makes an ordinary value node marked as coming from an all-in-one callback. The mark makes
// merge_nodeset compare it by instance, and has to be carried along when such a node is split or
// copied.
xpath_resnode_t *xpath1_alloc_aio_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val) {
    xpath_resnode_t *node = fill_resnode(pcb, XP_RN_VAL, dblslash, val);
    if (node) {
        node->in_aio = 1;
    }
    return node;
}

// The record is required, while the value may be null if the node stands for the record alone.
// Unlike the other allocators it also works without a control block, in which case the node
// bypasses the pool.
xpath_resnode_t *xpath1_alloc_get2_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val,
                                           void *get2rec, uint32_t form) {
    if (!get2rec) {
        return nullptr;
    }
    xpath_resnode_t *node = pcb ? alloc_resnode(pcb) : xpath_new_resnode();
    if (node) {
        node->kind = XP_RN_GET2;
        node->dblslash = dblslash ? 1 : 0;
        node->node = get2rec;
        node->value = val;
        node->form = form;
    }
    return node;
}

namespace {

boolean same_value_name(const val_value_t *a, const val_value_t *b) {
    // Two missing values count as the same name and one missing value does not, so nodes that
    // carry only a record can match each other.
    if (!a || !b) {
        return a == b;
    }
    return val_get_nsid(a) == val_get_nsid(b) && xml_strcmp(a->name, b->name) == 0;
}

// Outside GET2 the pointer settles the matter and the exact flag has no effect. For GET2 nodes,
// exact asks for the same record and the same value, while the loose form also accepts another
// record that was fetched for the same instance.
boolean resnodes_match(const xpath_resnode_t *a, const xpath_resnode_t *b, boolean exact) {
    if (a->kind != b->kind) {
        return false;
    }
    if (a->kind != XP_RN_GET2) {
        return a->node == b->node;
    }
    if (a->form != b->form) {
        return false;
    }
    if (a->node == b->node) {
        return !exact || a->value == b->value;
    }
    return !exact &&
           xpath1_res_match_get2_path(static_cast<xpath1_get2cb_t *>(a->node),
                                      static_cast<xpath1_get2cb_t *>(b->node)) &&
           same_value_name(a->value, b->value);
}

}  // namespace

namespace {

// Two records stand for the same instance at one level: the same object and, for a list,
// fetched with equal keys (a keyless list never matches).
boolean same_instance(xpath1_get2cb_t *a, xpath1_get2cb_t *b) {
    if (a->obj != b->obj) {
        return false;
    }
    if (!obj_is_list(a->obj)) {
        return true;
    }
    // Keys can be compared only once both retrievals are finished, because they are taken from
    // what was returned. If either is still open the answer is a cautious no.
    if (a->state != XP_GET2_ST_DONE || b->state != XP_GET2_ST_DONE || obj_key_count(a->obj) == 0) {
        return false;
    }
    for (obj_key_t *key = obj_first_key(a->obj); key; key = obj_next_key(key)) {
        val_value_t *ka = xpath1_get2_find_return_key(a, key->keyobj);
        val_value_t *kb = xpath1_get2_find_return_key(b, key->keyobj);
        if (!ka || !kb || val_compare(ka, kb) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Climbs both chains in step, requiring the same instance at each level. Two interfaces with equal
// keys under different parents are thus told apart.
boolean xpath1_res_match_get2_path(xpath1_get2cb_t *rec1, xpath1_get2cb_t *rec2) {
    QMX_RET_IF_MISSING(!rec1 || !rec2, false);
    while (rec1 && rec2) {
        // Once both chains arrive at one record, everything above it is shared, so no further
        // comparison is needed.
        if (rec1 == rec2) {
            return true;
        }
        if (!same_instance(rec1, rec2)) {
            return false;
        }
        // Here the chain leaves the records and continues in the value tree, where a pointer
        // identifies the parent.
        if (rec1->parent_val) {
            return rec1->parent_val == rec2->parent_val;
        }
        rec1 = rec1->parent_rec;
        rec2 = rec2->parent_rec;
    }
    return true;
}

xpath_resnode_t *xpath1_res_match_resnode(dlq_hdr_t *resQ, const xpath_resnode_t *resnode, boolean exact) {
    QMX_RET_IF_MISSING(!resQ || !resnode, nullptr);
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(resQ); rn; rn = dlq_nextRec(rn)) {
        // Leaving out the node itself allows a node that is already in the queue to be checked for
        // a second copy.
        if (rn != resnode && resnodes_match(rn, resnode, exact)) {
            return rn;
        }
    }
    return nullptr;
}

const xmlChar *xpath1_res_get_cxt_name(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return xpath1_res_get_resnode_name(&xpath_eval_of(pcb)->context);
}

// Replaces each header by one value node per entry, in place and in order. Afterwards every node
// stands for at most one instance. An empty header disappears.
status_t xpath1_res_expand_hdr_nodes(xpath_pcb_t *pcb, xpath_result_t *result) {
    if (!pcb || !result) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (result->restype != XP_RT_NODESET) {
        return ERR_OPERATION_FAILED;
    }
    dlq_hdr_t newQ;
    dlq_createSQue(&newQ);
    status_t res = NO_ERR;
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        // After a failed allocation the remaining nodes are passed on unchanged, headers included,
        // so they end up back in the result and can be released with it.
        if (rn->kind != XP_RN_HDR || res != NO_ERR) {
            dlq_enque(&rn->qhdr, &newQ);
            continue;
        }
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val && res == NO_ERR;
             val = xpath_next_resnode_valptr(rn, val)) {
            xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, rn->dblslash, val);
            if (!node) {
                res = ERR_INT_MALLOC_FAILED;
                break;
            }
            node->in_aio = rn->in_aio;
            dlq_enque(&node->qhdr, &newQ);
        }
        xpath1_release_resnode(pcb, rn);
    }
    dlq_block_enque(&newQ, &result->r.nodeQ);
    return res;
}

// Removes repeated nodes, except for leaf-lists, from a set of values when a document root is
// known. For nodes A, B, A the count for A is 2 at its first place, so that one goes. It is 1 at
// the second, so that one stays and the set becomes B, A.
void xpath1_prune_nodeset(xpath_pcb_t *pcb, xpath_result_t *result) {
    if (!pcb || !result || result->restype != XP_RT_NODESET || !result->is_value ||
        !xpath_eval_of(pcb)->doc_root_val) {
        return;
    }
    // Of equal nodes the last stays: count what is left behind each node going forwards.
    std::unordered_map<const void *, uint32_t> remaining;
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        ++remaining[rn->node];
    }
    xpath_resnode_t *rn = xpath_get_first_resnode(result);
    while (rn) {
        // The successor is read first because the node may be released, and thereby wiped, before
        // the loop moves on.
        xpath_resnode_t *next = dlq_nextRec(rn);
        obj_template_t *obj = xpath_get_resnode_obj(rn);
        uint32_t &left = remaining[rn->node];
        if (obj && !obj_is_leaf_list(obj) && left > 1) {
            log_debug2("\nxpath1: prune node '%s:%s'", to_char(obj_get_mod_name(obj)),
                       to_char(obj_get_name(obj)));
            dlq_remove(&rn->qhdr);
            xpath1_release_resnode(pcb, rn);
        }
        --left;
        rn = next;
    }
}

// Compares each leaf or leaf-list instance with the text according to the instance's own type.
// Other nodes are passed over.
boolean xpath1_find_val_in_nodeset(xpath_result_t *result, const xmlChar *strval) {
    QMX_RET_IF_MISSING(!result || !strval, false);
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = dlq_nextRec(rn)) {
        obj_template_t *obj = xpath_get_resnode_obj(rn);
        if (!obj || (obj->kind != OBJ_KIND_LEAF && obj->kind != OBJ_KIND_LEAF_LIST)) {
            continue;
        }
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
             val = xpath_next_resnode_valptr(rn, val)) {
            status_t res = NO_ERR;
            const int32_t cmp = val_compare_to_string(val, strval, &res);
            // A comparison that fails ends the whole search with false, unlike
            // xpath1_find_val_in_nodeset_ex, which treats it as no match and goes on.
            if (res != NO_ERR) {
                return false;
            }
            if (cmp == 0) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// The value's parent; a subtree an all-in-one callback returned continues at the value its
// record was fetched for.
const val_value_t *parent_or_aio(const val_value_t *val) {
    // A parent that is a root object marks the top of a returned subtree, so the walk asks for the
    // value the callback was made for. If there is none, the plain parent is used after all.
    if (val->parent && !(val->parent->obj && obj_is_root(val->parent->obj))) {
        return val->parent;
    }
    val_value_t *pval = nullptr;
    xpath1_get2cb_t *prec = nullptr;
    return xpath1_aio_get_parent(val, &pval, &prec) ? pval : val->parent;
}

template <typename Match>
boolean node_or_ancestor_in(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const val_value_t *val, Match match) {
    // A set holding the document root covers every value, so this is settled before any climbing.
    // The root itself, if not held, has no ancestor to look for, and the climb below stops short
    // of it.
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(resQ); rn; rn = dlq_nextRec(rn)) {
        val_value_t *held = xpath_first_resnode_valptr(rn);
        if (held && held == xpath_eval_of(pcb)->doc_root_val) {
            return true;
        }
    }
    if (val == xpath_eval_of(pcb)->doc_root_val) {
        return false;
    }
    for (const val_value_t *cur = val; cur && cur != xpath_eval_of(pcb)->doc_root_val;
         cur = parent_or_aio(cur)) {
        for (auto *rn = dlq_firstRec<xpath_resnode_t>(resQ); rn; rn = dlq_nextRec(rn)) {
            if (match(rn, cur)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Answers whether the value or one of its ancestors is in the set, by address. All entries of a
// header are walked at every level, so the cost grows with the size of the set times the depth.
boolean xpath1_check_node_exists(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const val_value_t *val) {
    QMX_RET_IF_MISSING(!pcb || !resQ || !val, false);
    return node_or_ancestor_in(pcb, resQ, val, [](const xpath_resnode_t *rn, const val_value_t *cur) {
        for (val_value_t *v = xpath_first_resnode_valptr(rn); v; v = xpath_next_resnode_valptr(rn, v)) {
            if (v == cur) {
                return true;
            }
        }
        return false;
    });
}

// Compares objects by namespace and name and not by address, so another instance also counts. With
// the list entry "eth0" in the set, a leaf below "eth1" is reported as present, since both entries
// have the same object name.
boolean xpath1_check_node_exists_slow(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const val_value_t *val) {
    QMX_RET_IF_MISSING(!pcb || !resQ || !val, false);
    return node_or_ancestor_in(pcb, resQ, val, [](const xpath_resnode_t *rn, const val_value_t *cur) {
        obj_template_t *obj = xpath_get_resnode_obj(rn);
        return obj && cur->obj && obj_get_nsid(obj) == obj_get_nsid(cur->obj) &&
               xml_strcmp(obj_get_name(obj), obj_get_name(cur->obj)) == 0;
    });
}

void dump_resnode(log_debug_t level, const xpath_resnode_t *resnode, const char *label, boolean append,
                  uint32_t position) {
    if (!resnode) {
        return;
    }
    obj_template_t *obj = xpath_get_resnode_obj(resnode);
    const xmlChar *modname = obj ? obj_get_mod_name(obj) : nullptr;
    const char *kind = "GET2: form NONE";
    if (resnode->kind == XP_RN_GET2 && resnode->form == XP_GET2_FORM_TERM) {
        kind = "GET2: form GETCB_TERM";
    } else if (resnode->kind == XP_RN_GET2 && resnode->form != XP_GET2_FORM_NONE) {
        kind = "GET2: form GETCB";
    } else if (resnode->kind == XP_RN_OBJ) {
        kind = "OBJ";
    } else if (resnode->kind == XP_RN_VAL) {
        kind = "VAL";
    } else if (resnode->kind == XP_RN_HDR) {
        kind = "VALHDR";
    }
    const uint32_t count =
        resnode->kind == XP_RN_HDR ? static_cast<val_child_hdr_t *>(resnode->node)->count : 1;
    log_at_level(level, "%s%s %u %s %s%s%s (%u)", append ? "" : "\n", label ? label : "", position, kind,
                 modname ? to_char(modname) : "", obj ? ":" : "NULL", obj ? to_char(obj_get_name(obj)) : "",
                 count);
}

void dump_resnode_if(log_debug_t level, const xpath_resnode_t *resnode, const char *label,
                     uint32_t position) {
    // Checking the level first saves the name lookups when the message would not be logged.
    if (log_get_log_level() >= level) {
        dump_resnode(level, resnode, label, false, position);
    }
}

namespace {

// Compares one leafy instance with the value looked up; the instance's own type decides how
// the looked-up text reads.
boolean instance_equals(const val_value_t *inst, const val_value_t *val, const xmlChar *text) {
    // The identity case must come first, because the caller prepares no text for it. Identities
    // are compared as values since their printed prefix can vary.
    if (val->btyp == QMX_BT_IDREF) {
        return inst->btyp == QMX_BT_IDREF && val_compare(inst, val) == 0;
    }
    status_t res = NO_ERR;
    return val_compare_to_string(inst, text, &res) == 0 && res == NO_ERR;
}

}  // namespace

boolean xpath1_find_val_in_nodeset_ex(xpath_result_t *result, const val_value_t *val) {
    QMX_RET_IF_MISSING(!result || !val, false);
    // A leafref stands for a value of its target's type: with no known target there is none.
    if (val->btyp == QMX_BT_LEAFREF && !val_get_leafref_typdef(const_cast<val_value_t *>(val))) {
        return false;
    }
    xmlChar *printed = nullptr;
    const xmlChar *text = nullptr;
    // The text is either borrowed from a string value or printed into a copy of our own, and only
    // that copy is freed at the end. Preparing it once avoids printing the value again for every
    // instance.
    if (val->btyp != QMX_BT_IDREF) {
        if (typ_is_string(val->btyp) && val->v.str) {
            text = val->v.str;
        } else {
            printed = val_make_sprintf_string(val);
            if (!printed) {
                return false;
            }
            text = printed;
        }
    }
    boolean found = false;
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn && !found; rn = dlq_nextRec(rn)) {
        obj_template_t *obj = xpath_get_resnode_obj(rn);
        if (!obj || (obj->kind != OBJ_KIND_LEAF && obj->kind != OBJ_KIND_LEAF_LIST)) {
            continue;
        }
        for (val_value_t *inst = xpath_first_resnode_valptr(rn); inst && !found;
             inst = xpath_next_resnode_valptr(rn, inst)) {
            found = instance_equals(inst, val, text);
        }
    }
    qmx_mem_free(printed);
    return found;
}

xpath_resnode_t *xpath1_res_find_get2_resnode(xpath_pcb_t *pcb, dlq_hdr_t *resQ,
                                              const xpath_resnode_t *get2node) {
    QMX_RET_IF_MISSING(!pcb || !resQ || !get2node, nullptr);
    const val_value_t *val = get2node->value;
    // Entries of a leaf-list all share one name, so only the pointer tells them apart. For
    // anything else the same record, form and name are enough.
    const boolean same_value = val && val->obj && obj_is_leaf_list(val->obj);
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(resQ); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind != XP_RN_GET2 || rn->form != get2node->form || rn->node != get2node->node) {
            continue;
        }
        if (same_value ? rn->value == val : same_value_name(rn->value, val)) {
            return rn;
        }
    }
    return nullptr;
}

namespace {

// Moves a node copy one level up; false at the top.
boolean climb_resnode(xpath_pcb_t *pcb, xpath_resnode_t *node) {
    val_value_t *parent = nullptr;
    switch (node->kind) {
        case XP_RN_OBJ: {
            auto *obj = static_cast<obj_template_t *>(node->node);
            if (obj_is_root(obj) || !obj->parent) {
                return false;
            }
            node->node = obj->parent;
            return true;
        }
        case XP_RN_VAL:
            parent = static_cast<val_value_t *>(node->node)->parent;
            break;
        case XP_RN_HDR: {
            // The entries of a header are siblings, so the first one gives the parent for all. An
            // empty header has nowhere to climb to.
            val_value_t *first = xpath_first_resnode_valptr(node);
            parent = first ? first->parent : nullptr;
            break;
        }
        case XP_RN_GET2: {
            xpath1_get2cb_t *rec = nullptr;
            if (xpath1_get2_get_resnode_parent(static_cast<xpath1_get2cb_t *>(node->node), node->form,
                                               &parent, &rec) != NO_ERR) {
                return false;
            }
            // A GET2 node climbs through its records as long as there is a parent record and no
            // parent value. Once a parent value turns up, the node becomes an ordinary value node
            // and carries on in the value tree.
            if (!parent) {
                if (!rec) {
                    return false;
                }
                node->node = rec;
                node->value = nullptr;
                node->form = XP_GET2_FORM_GETCB;
                return true;
            }
            break;
        }
        default:
            return false;
    }
    // A root value ends the climb unless it is the root of the document being evaluated, which may
    // itself be in the set.
    if (!parent || (parent->obj && obj_is_root(parent->obj) && parent != xpath_eval_of(pcb)->doc_root_val)) {
        return false;
    }
    // Value and form have to be cleared along with the change of kind, since they belong to GET2
    // nodes only.
    node->kind = XP_RN_VAL;
    node->node = parent;
    node->value = nullptr;
    node->form = 0;
    return true;
}

}  // namespace

// Tells whether the node or one of its ancestors is in the set, working on a local copy so the
// caller's node keeps its place. The node itself is tried before the first climb. Matching is
// loose, so a separate retrieval of the same instance counts as present.
boolean xpath1_check_resnode_exists(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!pcb || !resQ || !resnode, false);
    xpath_resnode_t node{};
    xpath1_res_copy_resnode(resnode, &node);
    do {
        if (xpath1_res_match_resnode(resQ, &node, false)) {
            return true;
        }
    } while (climb_resnode(pcb, &node));
    return false;
}

// All entries must agree for the result to be true, and with no entries it is true as well. The
// status reports failures only: a key that differs gives NO_ERR with a false result, so callers
// have to look at both.
status_t xpath1_check_pred_entries(xpath_pcb_t *pcb, getcb_get2_t *get2cb, boolean *result) {
    QMX_RET_IF_MISSING(!pcb || !get2cb || !result, ERR_MISSING_PARAMETER);
    if (!pcb->prefix_mod) {
        pcb->prefix_mod = pcb->error_pos.mod;
    }
    *result = false;
    for (auto *ent = dlq_firstRec<xpath_pred_ent_t>(&xpath_ext_of(pcb)->pred_entries); ent;
         ent = dlq_nextRec(ent)) {
        val_value_t *keyval = getcb_find_get2_keyval(get2cb, ent->obj);
        // A key the callback did not return can't satisfy its predicate, so the entry is ruled out
        // without an error.
        if (!keyval) {
            return NO_ERR;
        }
        status_t res = NO_ERR;
        const int32_t cmp = val_compare_to_string(keyval, ent->text, &res);
        if (res != NO_ERR || cmp != 0) {
            return res;
        }
    }
    *result = true;
    return NO_ERR;
}
