#pragma once
// XPath parser control block: one per expression the library handles (must, when,
// leafref path, instance-identifier, paths from XML or JSON input, typed expressions).
// It holds the expression, its token chain, where the text came from, the schema and
// data context of the current run, the flag word and the status of each phase.
//
// What is here is the block itself with its constructor, copy and destructor; the
// parser, evaluator and result records fill the rest of it.

#include <libxml/xmlreader.h>

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_errinfo.h"
#include "status.h"
#include "tk.h"

struct obj_template_t;
struct val_value_t;
struct qmx_var_t;
struct ses_scb_t;
struct xml_msg_hdr_t;
struct yang_pcb_t;
struct xpath_result_t;
struct xpath_fncb_t;
struct xpath1_get2_node_t;
struct xpath_pcb_t;

// Where an expression's text comes from (xpath_pcb_t.source).
enum xpath_source_t : uint32_t {
    XP_SRC_NONE = 0,
    XP_SRC_LEAFREF = 1,
    XP_SRC_YANG = 2,
    XP_SRC_INSTANCEID = 3,
    XP_SRC_SCHEMA_INSTANCEID = 4,
    XP_SRC_XML = 5,
};

// Kind of document being validated (xpath_pcb_t.doc_kind).
enum xpath_document_t : uint32_t {
    XP_DOC_NONE = 0,
    XP_DOC_DATABASE = 1,
    XP_DOC_RPC = 2,
    XP_DOC_RPC_REPLY = 3,
    XP_DOC_NOTIFICATION = 4,
};

// Which object the next node identifier of a YANG path moves (xpath_eval_t.cur_slot).
enum xpath_curslot_t : uint32_t {
    XP_CUR_NONE = 0,
    XP_CUR_TARGET = 1,
    XP_CUR_ALT = 2,
    XP_CUR_KEY = 3,
};

// Flag word (xpath_pcb_t.flags).
inline constexpr uint32_t XP_FL_SKIP_EVAL = 0x0002;
inline constexpr uint32_t XP_FL_LOAD_IMPORT = 0x0004;
inline constexpr uint32_t XP_FL_ABSOLUTE = 0x0008;
inline constexpr uint32_t XP_FL_CONFIG_ONLY = 0x0010;
inline constexpr uint32_t XP_FL_USE_VALUES = 0x0020;
inline constexpr uint32_t XP_FL_INSTANCEID = 0x0040;
inline constexpr uint32_t XP_FL_SCHEMA_INSTANCE = 0x0080;
inline constexpr uint32_t XP_FL_RPC_INPUT = 0x0100;
inline constexpr uint32_t XP_FL_ACTION_INPUT = 0x0200;
inline constexpr uint32_t XP_FL_GET2_IN_NACM = 0x0400;
inline constexpr uint32_t XP_FL_KEEP_RESULT = 0x0800;
inline constexpr uint32_t XP_FL_HAS_PREDICATES = 0x1000;
inline constexpr uint32_t XP_FL_GET2_NOW = 0x2000;
// The leafref being walked does not require its instance, though the object's own type
// (a union holding it) cannot say so.
inline constexpr uint32_t XP_FL_NO_REQUIRE_INSTANCE = 0x4000;

// One node of a node-set result; the context nodes of a block are of this kind.
struct xpath_resnode_t {
    dlq_hdr_t qhdr;
    uint8_t dblslash;
    uint8_t in_aio;
    uint32_t kind;  // 1 schema object, 2 value node, 3 value child header, 4 GET2 node
    void *node;
    val_value_t *value;  // GET2 nodes only
    uint32_t form;       // GET2 nodes only
};

// Variable lookup: the variable of that name, or null with the status set.
typedef qmx_var_t *(*xpath_getvar_fn_t)(xpath_pcb_t *pcb, const xmlChar *varname, status_t *res);

// What one evaluation pass works with: the context and document root it started from, the
// nodes it stands on, predicate positions, nesting depth, the results and nodes given back
// for the next pass to reuse, and the GET2 and AIO records it made. A block gets the record
// when a pass starts (xpath_make_eval). Expressions of a schema are validated once: those
// passes free the record when they end, so that only the blocks evaluated against data (a
// small share of every must, when and leafref a schema holds) keep one, freed with the block.
// What defines the expression stays in the block itself. The walk of a leafref or
// instance-identifier path keeps its state here too; a walk that made the record frees it
// when it ends.
struct xpath_eval_t {
    val_value_t *context_val;
    val_value_t *doc_root_val;
    xpath1_get2_node_t *get2_context;
    xpath_document_t doc_kind;
    // nesting depth of the recursive descent, and the position and size of the node being
    // tested by the innermost predicate
    uint32_t depth;
    uint32_t pred_pos;
    uint32_t pred_size;
    xpath_resnode_t context;
    xpath_resnode_t orig_context;
    xpath_result_t *pred_nodeset;
    dlq_hdr_t free_results;   // xpath_result_t
    dlq_hdr_t free_resnodes;  // xpath_resnode_t
    uint32_t free_result_count;
    uint32_t free_resnode_count;
    dlq_hdr_t get2_records;  // GET2 records
    dlq_hdr_t aio_records;   // AIO records
    // The walk of a YANG path (leafref, instance-identifier): which object the next node
    // identifier moves, the objects besides the target it moves, and the module that
    // stands in for an import not loaded.
    xpath_curslot_t cur_slot;
    obj_template_t *alt_obj;
    obj_template_t *key_obj;
    qmx_module_t *alt_mod;
    obj_template_t *rpc_obj;  // the rpc or action whose input or output the context is in
};

// What the readers see of a block without the record: no context, no root, empty lists.
inline constexpr xpath_eval_t XPATH_NO_EVAL{};

// What only some blocks use: those made for a session, a message or a command (variable
// bindings and their callback, a function table of their own, a reader of XML input, a kept
// result), access-control paths (predicate entries) and expressions parsed while imports are
// loaded. A block gets the record with the first such use (xpath_make_ext); a refusal (no
// memory) fails that use and leaves the block unchanged. Readers see an empty one through
// xpath_ext_of. The must, when and leafref blocks of a schema never have one.
struct xpath_ext_t {
    xmlTextReaderPtr reader;
    xpath_result_t *result;  // owned
    xpath_getvar_fn_t getvar_cb;
    void *getvar_cookie;
    const xpath_fncb_t *functions;  // null: the standard library (xpath_functions_of)
    yang_pcb_t *load_import_pcb;
    ses_scb_t *session;
    xml_msg_hdr_t *msg;
    dlq_hdr_t var_bindings;  // qmx_var_t
    dlq_hdr_t pred_entries;  // predicate entries
};

// What the readers see of a block without the record: nothing set, empty lists. The
// function table of such a block is the standard one (xpath_functions_of).
inline constexpr xpath_ext_t XPATH_NO_EXT{};

// Members are ordered so that the record packs without holes: a loaded schema holds one
// for every must, when and leafref path, and one for each copy of their objects.
struct xpath_pcb_t {
    dlq_hdr_t hdr;
    tk_chain_t *tokens;  // owned
    xmlChar *expr;       // owned
    // owned; made with the first text kept (error-message, error-app-tag, description,
    // reference): read through xpath_errinfo_of, written through xpath_make_errinfo
    qmx_errinfo_t *errinfo;
    xpath_source_t source;
    uint32_t flags;
    boolean log_errors;
    boolean cmp_warnings;
    boolean backptr_on;
    boolean manual_clear;
    uint8_t backptr_dirty;
    boolean lenient_keys;
    boolean lrcheck;
    boolean borrowed;  // expr and errinfo are the source's (xpath_clone_pcb_shared)
    obj_template_t *target_obj;
    obj_template_t *context_obj;
    qmx_module_t *context_mod;
    qmx_module_t *prefix_mod;
    obj_template_t *doc_root_obj;
    uint32_t backptr_kind;
    status_t parse_status;
    status_t validate_status;
    status_t eval_status;
    boolean view_inline;  // tokens is a view held after the block, in its allocation
    qmx_error_t error_pos;
    obj_template_t *first_ref_obj;
    obj_template_t *when_owner;
    xpath_eval_t *eval;  // owned; see xpath_eval_t
    xpath_ext_t *ext;    // owned; see xpath_ext_t
};

// The block's evaluation record for reading: the empty one while it has none.
inline const xpath_eval_t *xpath_eval_of(const xpath_pcb_t *pcb) {
    return pcb->eval ? pcb->eval : &XPATH_NO_EVAL;
}
// The evaluation record, made (empty) on first call; null only when memory runs out.
xpath_eval_t *xpath_make_eval(xpath_pcb_t *pcb);
// Frees the evaluation record with the results, nodes and records it holds; none is kept.
void xpath_free_eval(xpath_pcb_t *pcb);

// The block's error texts for reading: the empty record while it has none.
const qmx_errinfo_t *xpath_errinfo_of(const xpath_pcb_t *pcb);
// The block's error texts for writing, made on first call; a copy that borrows its source's
// texts takes its own copies of them and of the expression first. Null only when memory runs
// out, and the block is then unchanged.
qmx_errinfo_t *xpath_make_errinfo(xpath_pcb_t *pcb);

// The block's record of rarely used members for reading: the empty one while it has none.
inline const xpath_ext_t *xpath_ext_of(const xpath_pcb_t *pcb) {
    return pcb->ext ? pcb->ext : &XPATH_NO_EXT;
}
// The record of rarely used members, made on first call (empty lists, no function table of
// its own); null only when memory runs out, and the block is then unchanged.
xpath_ext_t *xpath_make_ext(xpath_pcb_t *pcb);

// ---- what a pass is doing, read from the block
inline boolean xpath1_eval_mode(const xpath_pcb_t *pcb) {
    return pcb->eval && (pcb->eval->context_val || pcb->eval->get2_context);
}
inline boolean xpath1_schema_mode(const xpath_pcb_t *pcb) {
    return !xpath1_eval_mode(pcb) && pcb->context_obj;
}
inline boolean xpath1_parse_mode(const xpath_pcb_t *pcb) {
    return !xpath1_eval_mode(pcb) && !pcb->context_obj;
}
// Nothing is computed: parse mode, or the undecided rest of an and/or chain.
inline boolean xpath1_skipping(const xpath_pcb_t *pcb) {
    return xpath1_parse_mode(pcb) || (pcb->flags & XP_FL_SKIP_EVAL);
}

// Deepest nesting of parentheses, predicates and function arguments an expression may use;
// deeper gives ERR_TOO_BIG, so a hostile expression cannot exhaust the stack.
inline constexpr uint32_t XP_MAX_NEST_DEPTH = 256;

// A predicate entry: a key leaf and the literal it is compared with (access-control paths).
struct xpath_pred_ent_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    const xmlChar *text;  // borrowed from the token chain
};

xpath_pcb_t *xpath_new_pcb_ex(const xmlChar *expr, xpath_getvar_fn_t getvar_cb, void *cookie);
xpath_pcb_t *xpath_new_pcb(const xmlChar *expr, xpath_getvar_fn_t getvar_cb);
xpath_pcb_t *xpath_clone_pcb(const xpath_pcb_t *pcb);
// As xpath_clone_pcb, but the copy reads the source's tokens through a view of its own (see
// tk_view_chain) instead of copying them, and borrows the expression and error texts: for
// copies of schema objects, whose source block outlives the copy and whose tokens and texts
// no longer change.
xpath_pcb_t *xpath_clone_pcb_shared(const xpath_pcb_t *pcb);
void xpath_free_pcb(xpath_pcb_t *pcb);
// A block whose bindings hold the session's user name as the string variable "user".
xpath_pcb_t *xpath_new_session_pcb(ses_scb_t *scb, const xmlChar *expr, status_t *res);
xpath_pcb_t *xpath_find_pcb(const dlq_hdr_t *pcbQ, const xmlChar *expr);
dlq_hdr_t *xpath_get_varbindQ(xpath_pcb_t *pcb);

void xpath_set_load_import(xpath_pcb_t *pcb, yang_pcb_t *yang_pcb);
void xpath_clear_load_import(xpath_pcb_t *pcb);
yang_pcb_t *xpath_get_load_import(const xpath_pcb_t *pcb);
void xpath_set_keep_result(xpath_pcb_t *pcb);
boolean xpath_expr_has_predicates(const xpath_pcb_t *pcb);
boolean xpath_expr_scan_predicates(const xpath_pcb_t *pcb);
xpath_result_t *xpath_get_result(const xpath_pcb_t *pcb);
status_t xpath_set_result(xpath_pcb_t *pcb, xpath_result_t *result);
obj_template_t *xpath_get_context_obj(const xpath_pcb_t *pcb);
xpath_pred_ent_t *xpath_new_pred_ent(obj_template_t *obj, const xmlChar *text);
void xpath_free_pred_ent(xpath_pred_ent_t *ent);

// ---- prefixes of names in a module's expressions
// The module a prefix names from mod: mod's own prefix, then its imports (the import keeps
// the loaded module it found). 228 for an unknown prefix; 236 with the import's module name
// in *import_name when that module is not loaded; no prefix gives mod (272 without one).
status_t xpath_prefix_to_module(xpath_pcb_t *pcb, const xmlChar *prefix, qmx_module_t *mod,
                                qmx_module_t **targmod, const xmlChar **import_name);
status_t xpath_prefix_to_module_simple(xpath_pcb_t *pcb, const xmlChar *prefix, qmx_module_t *mod,
                                       qmx_module_t **targmod);
// The same for a prefix given as text and length.
status_t xpath_get_curmod_from_prefix_str(xpath_pcb_t *pcb, const xmlChar *prefix, uint32_t prefixlen,
                                          qmx_module_t *mod, qmx_module_t **targmod);

// Back-pointer dirty bits of kinds 0 to 2; kind 3 names no bit and does nothing, any other
// kind is an internal error.
void xpath_set_backptrs_dirty(xpath_pcb_t *pcb, uint32_t kind, boolean dirty);
// The bit of kind 0 to 2; kind 3 gives FALSE, any other kind an internal error and FALSE.
boolean xpath_check_backptrs_dirty(const xpath_pcb_t *pcb, uint32_t kind);
// A manual-clear block keeps its dirty marks through the schema walk that clears the others.
void xpath_set_manual_clear(xpath_pcb_t *pcb);
boolean xpath_check_manual_clear(const xpath_pcb_t *pcb);
