#pragma once
// YANG Patch (RFC 8072) held as a control block with its edits in order, the names of its
// operations, where values and edit types, and the map between patch operations and edit
// operations. Conversions to and from value trees are in yang_patch_val.h.

#include <cstdint>

#include "dlq.h"
#include "op.h"
#include "procdefs.h"
#include "status.h"

struct qmx_module_t;
struct val_value_t;

enum yang_patch_op_t : uint32_t {
    YANG_PATCH_OP_NONE = 0,
    YANG_PATCH_OP_CREATE = 1,
    YANG_PATCH_OP_DELETE = 2,
    YANG_PATCH_OP_INSERT = 3,
    YANG_PATCH_OP_MERGE = 4,
    YANG_PATCH_OP_MOVE = 5,
    YANG_PATCH_OP_REPLACE = 6,
    YANG_PATCH_OP_REMOVE = 7,
};

enum yang_patch_where_t : uint32_t {
    YANG_PATCH_WHERE_NONE = 0,
    YANG_PATCH_WHERE_BEFORE = 1,
    YANG_PATCH_WHERE_AFTER = 2,
    YANG_PATCH_WHERE_FIRST = 3,
    YANG_PATCH_WHERE_LAST = 4,
};

enum yang_patch_edit_type_t : uint32_t {
    YANG_PATCH_EDIT_TYPE_NONE = 0,
    YANG_PATCH_EDIT_TYPE_USER = 1,
    YANG_PATCH_EDIT_TYPE_SYSTEM = 2,
};

// One edit; every pointer is owned.
struct yang_patch_edit_t {
    dlq_hdr_t qhdr;
    xmlChar *edit_id;
    yang_patch_op_t operation;
    xmlChar *target;
    xmlChar *point;
    yang_patch_where_t where;
    val_value_t *value;
};

// One patch; every pointer is owned.
struct yang_patch_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *patch_id;
    xmlChar *comment;
    xmlChar *target;
    dlq_hdr_t editQ;  // yang_patch_edit_t, in order
    // Settings of the server's apply step, set at creation and not read by this library.
    uint32_t apply_setting[4];
    uint8_t apply_flag;
};

// ---- module
// Loads "ietf-yang-patch" (newest revision) and keeps it; a missing module is no error.
status_t ietf_yang_patch_load(void);
status_t yang_patch_init(void);
void yang_patch_cleanup(void);
// NULL while the module is not loaded.
qmx_module_t *yang_patch_get_module(void);

// ---- records
// Copies the texts (each may be NULL); NULL when out of memory.
yang_patch_cb_t *yang_patch_new_cb(const xmlChar *patch_id, const xmlChar *comment, const xmlChar *target);
// Frees the texts, every edit and the block; NULL is ignored.
void yang_patch_free_cb(yang_patch_cb_t *pcb);
// Copies the texts and the value (NULL for none): a whole copy with plain_clone, its
// configuration nodes only without. NULL when out of memory or the copy fails.
yang_patch_edit_t *yang_patch_new_edit2(const xmlChar *edit_id, yang_patch_op_t operation,
                                        const xmlChar *target, const xmlChar *point, yang_patch_where_t where,
                                        const val_value_t *value, boolean plain_clone);
// yang_patch_new_edit2 keeping the configuration nodes only.
yang_patch_edit_t *yang_patch_new_edit_wrap(const xmlChar *edit_id, yang_patch_op_t operation,
                                            const xmlChar *target, const xmlChar *point,
                                            yang_patch_where_t where, const val_value_t *value);
// Frees the texts, the value and the record; NULL is ignored.
void yang_patch_free_edit(yang_patch_edit_t *edit);
// Appends; the block owns the edit.
void yang_patch_add_edit(yang_patch_cb_t *pcb, yang_patch_edit_t *edit);
// The first edit with that edit-id; NULL when none.
yang_patch_edit_t *yang_patch_find_edit(yang_patch_cb_t *pcb, const xmlChar *edit_id);
uint32_t yang_patch_edit_count(const yang_patch_cb_t *pcb);

// ---- names: exact names; an unknown name gives 0, an unknown number "none"
yang_patch_op_t yang_patch_str_to_op(const xmlChar *name);
const xmlChar *yang_patch_get_op_name(yang_patch_op_t op);
yang_patch_where_t yang_patch_str_to_where(const xmlChar *name);
const xmlChar *yang_patch_get_where_name(yang_patch_where_t where);
yang_patch_edit_type_t yang_patch_str_to_edit_type(const xmlChar *name);
const xmlChar *yang_patch_get_edit_type_name(yang_patch_edit_type_t edit_type);

// ---- operations
// The edit operation that carries out a patch operation; insert and move are a merge that
// inserts (*insert set; cleared first in every case). 0 with an internal-error report for an
// unknown number.
op_editop_t yang_patch_op_to_editop(yang_patch_op_t op, boolean *insert);
// The patch operation of an edit operation; 0 with an internal-error report for one that has
// none.
yang_patch_op_t yang_patch_editop_to_op(op_editop_t editop);

// Logs the block at debug level (nothing below it).
void yang_patch_dump(const yang_patch_cb_t *pcb);
