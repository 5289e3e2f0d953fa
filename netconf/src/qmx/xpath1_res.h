#pragma once
// XPath results and result nodes: records, the per-block pools the evaluator draws from,
// the three converters and the node-set operations the rest of the library calls.
// Numbers are IEEE doubles held in the float64 member of qmx_num_t.

#include <cstdint>

#include "dlq.h"
#include "log.h"
#include "procdefs.h"
#include "qmx_num.h"
#include "status.h"
#include "xpath.h"

struct val_child_hdr_t;
struct getcb_get2_t;
struct xpath1_get2cb_t;

enum xpath_restype_t : uint32_t {
    XP_RT_NONE = 0,
    XP_RT_NODESET = 1,
    XP_RT_NUMBER = 2,
    XP_RT_STRING = 3,
    XP_RT_BOOLEAN = 4,
};

// Node kinds of xpath_resnode_t.kind.
inline constexpr uint32_t XP_RN_OBJ = 1;
inline constexpr uint32_t XP_RN_VAL = 2;
inline constexpr uint32_t XP_RN_HDR = 3;
inline constexpr uint32_t XP_RN_GET2 = 4;

// Pool bounds of one block.
inline constexpr uint32_t XP_MAX_FREE_RESULTS = 16;
inline constexpr uint32_t XP_MAX_FREE_RESNODES = 64;

struct xpath_result_t {
    dlq_hdr_t qhdr;
    xpath_restype_t restype;
    boolean is_value;
    union {
        dlq_hdr_t nodeQ;  // xpath_resnode_t
        qmx_num_t num;    // num.d
        xmlChar *str;     // owned
        boolean boo;
    } r;
};

// ---- records
xpath_result_t *xpath_new_result(xpath_restype_t restype);
void xpath_init_result(xpath_result_t *result, xpath_restype_t restype);
void xpath_clean_result(xpath_result_t *result);
void xpath_free_result(xpath_result_t *result);
const char *xpath_restype_name(xpath_restype_t restype);

xpath_resnode_t *xpath_new_resnode(void);
void xpath_init_resnode(xpath_resnode_t *resnode);
void xpath_free_resnode(xpath_resnode_t *resnode);
void xpath_delete_resnode(xpath_resnode_t *resnode);
void xpath_discard_resnode(xpath_resnode_t *resnode);

// ---- node-set walking
xpath_resnode_t *xpath_get_first_resnode(xpath_result_t *result);
xpath_resnode_t *xpath_get_next_resnode(xpath_resnode_t *resnode);
dlq_hdr_t *xpath_get_nodeset_queue(xpath_result_t *result);
val_value_t *xpath_first_resnode_valptr(const xpath_resnode_t *resnode);
val_value_t *xpath_next_resnode_valptr(const xpath_resnode_t *resnode, val_value_t *val);
val_value_t *xpath_get_resnode_val(const xpath_resnode_t *resnode);
obj_template_t *xpath_get_resnode_obj(const xpath_resnode_t *resnode);
xpath_resnode_t *xpath_first_value_resnode(xpath_result_t *result);
boolean xpath_first_resnode_is_get2(xpath_result_t *result);
uint32_t xpath_resnode_count(const xpath_result_t *result);
boolean xpath_nodeset_empty(const xpath_result_t *result);
void xpath_clear_nodeset_result(xpath_result_t *result);
void xpath_move_nodeset(xpath_result_t *srcresult, xpath_result_t *destresult);
status_t xpath_transfer_nodeset(xpath_result_t *srcresult, xpath_result_t *destresult);

obj_template_t *xpath_get_resnode_objptr(const xpath_resnode_t *resnode);
// A node-set holds data fetched on demand (a GET2 node or a node inside an all-in-one subtree).
boolean xpath_need_get2_processing(xpath_result_t *result);
// The node-set holds an object node for obj or for one of obj's ancestors below the root.
boolean xpath_find_obj_in_result(xpath_result_t *result, obj_template_t *obj);
// Every node pointing at oldval points at newval instead.
void xpath_nodeset_swap_valptr(xpath_result_t *result, val_value_t *oldval, val_value_t *newval);
// Removes the first node whose first value is val or lies below val.
void xpath_nodeset_delete_valptr(xpath_result_t *result, val_value_t *val);

// ---- converters
status_t xpath_cvt_string(xpath_pcb_t *pcb, const xpath_result_t *result, xmlChar **str);
boolean xpath_cvt_boolean(const xpath_result_t *result);
void xpath_cvt_number(const xpath_result_t *result, qmx_num_t *num);

// XPath 1.0 number() of a text: optional blanks, an optional minus, digits with an
// optional fraction; anything else is NaN.
double xpath_str_to_double(const xmlChar *str);
// XPath 1.0 string() of a number: "NaN", "Infinity", "-Infinity", integers without a
// point, other numbers in plain decimal without an exponent. buff holds at least
// XP_NUMBUF_SIZE bytes; returns the length written.
inline constexpr uint32_t XP_NUMBUF_SIZE = 400;
uint32_t xpath_double_to_str(double d, char *buff);

// ---- pools
xpath_result_t *xpath1_alloc_result(xpath_pcb_t *pcb, xpath_restype_t restype);
void xpath1_release_result(xpath_pcb_t *pcb, xpath_result_t *result);
xpath_resnode_t *xpath1_alloc_obj_resnode(xpath_pcb_t *pcb, boolean dblslash, obj_template_t *obj);
xpath_resnode_t *xpath1_alloc_val_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val);
xpath_resnode_t *xpath1_alloc_hdr_resnode(xpath_pcb_t *pcb, boolean dblslash, val_child_hdr_t *hdr);
xpath_resnode_t *xpath1_alloc_aio_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val);
xpath_resnode_t *xpath1_alloc_get2_resnode(xpath_pcb_t *pcb, boolean dblslash, val_value_t *val,
                                           void *get2rec, uint32_t form);
void xpath1_release_resnode(xpath_pcb_t *pcb, xpath_resnode_t *resnode);
// Empties a node-set, giving its nodes back to the block's pool.
void xpath1_release_nodes(xpath_pcb_t *pcb, xpath_result_t *result);
xpath_result_t *xpath1_new_single_nodeset(xpath_pcb_t *pcb, obj_template_t *obj, val_value_t *val,
                                          boolean dblslash);
void xpath1_malloc_failed(xpath_pcb_t *pcb);
// A boolean or number result from the block's pool holding value. When the pool and
// the heap are both out, *res becomes ERR_INT_MALLOC_FAILED and the answer is null;
// otherwise *res is left alone. The caller releases the result.
xpath_result_t *xpath1_new_boolean(xpath_pcb_t *pcb, boolean value, status_t *res);
xpath_result_t *xpath1_new_number(xpath_pcb_t *pcb, double value, status_t *res);

// ---- node-set operations
xpath_result_t *xpath1_res_new_cxt_nodeset(xpath_pcb_t *pcb, boolean dblslash);
xpath_result_t *xpath1_res_new_origcxt_nodeset(xpath_pcb_t *pcb, boolean dblslash);
val_value_t *xpath1_res_find_entry(xpath_result_t *result, int64_t position);
uint32_t xpath1_res_get_instance_count(const xpath_result_t *result);
uint32_t xpath1_res_get_position(xpath_result_t *result, const val_value_t *val);
void xpath1_res_add_resnode(xpath_resnode_t *resnode, xpath_result_t *result);
xpath_resnode_t *xpath1_res_find_resnode(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const void *node);
void xpath1_res_copy_resnode(const xpath_resnode_t *src, xpath_resnode_t *dest);
const xmlChar *xpath1_res_get_resnode_name(const xpath_resnode_t *resnode);
// A node of the same kind and target in the queue (GET2 nodes: same record and form, and,
// when not exact, values of the same name).
xpath_resnode_t *xpath1_res_match_resnode(dlq_hdr_t *resQ, const xpath_resnode_t *resnode, boolean exact);
// Two GET2 record chains stand for the same instance: level by level upward the same record,
// or the same object with equal keys for a list (both fetched), up to a parent held as a
// value, which must be the very same; a chain that runs out of records matches.
boolean xpath1_res_match_get2_path(xpath1_get2cb_t *rec1, xpath1_get2cb_t *rec2);
const xmlChar *xpath1_res_get_cxt_name(const xpath_pcb_t *pcb);
// Replaces each header node by value nodes for its instances, in place and in order.
status_t xpath1_res_expand_hdr_nodes(xpath_pcb_t *pcb, xpath_result_t *result);
// Drops repeated nodes of a value node-set (the last of equal nodes stays; leaf-list
// entries and nodes without an object always stay).
void xpath1_prune_nodeset(xpath_pcb_t *pcb, xpath_result_t *result);
// A leaf or leaf-list instance of the node-set whose value equals the text.
boolean xpath1_find_val_in_nodeset(xpath_result_t *result, const xmlChar *strval);
// The same for a value: identityrefs compare as identities, text types by their text, other
// types by their printed form; leafref instances compare as their text.
boolean xpath1_find_val_in_nodeset_ex(xpath_result_t *result, const val_value_t *val);
// A GET2 node of the queue with the same record and form whose value has the same name (the
// very same value for a leaf-list).
xpath_resnode_t *xpath1_res_find_get2_resnode(xpath_pcb_t *pcb, dlq_hdr_t *resQ,
                                              const xpath_resnode_t *get2node);
// The node or one of its ancestors matches a node of the queue (GET2 records by path).
boolean xpath1_check_resnode_exists(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const xpath_resnode_t *resnode);
// Every predicate entry of the block names a key value the retrieval block holds with an
// equal value; 233 for missing arguments, a comparison status otherwise.
status_t xpath1_check_pred_entries(xpath_pcb_t *pcb, getcb_get2_t *get2cb, boolean *result);
// The value or one of its ancestors is in the queue (the document root always is).
boolean xpath1_check_node_exists(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const val_value_t *val);
// The same by namespace and name of the objects.
boolean xpath1_check_node_exists_slow(xpath_pcb_t *pcb, dlq_hdr_t *resQ, const val_value_t *val);
void dump_resnode(log_debug_t level, const xpath_resnode_t *resnode, const char *label, boolean append,
                  uint32_t position);
void dump_resnode_if(log_debug_t level, const xpath_resnode_t *resnode, const char *label, uint32_t position);
status_t merge_nodeset(xpath_pcb_t *pcb, xpath_result_t *newresult, xpath_result_t *result);
status_t xpath1_stringify_nodeset(xpath_pcb_t *pcb, const xpath_result_t *result, xmlChar **str);
status_t xpath1_stringify_node(xpath_pcb_t *pcb, val_value_t *val, xmlChar **str);
