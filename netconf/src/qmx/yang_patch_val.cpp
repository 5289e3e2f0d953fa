/*
 * Converts patch blocks to value trees and back. Going out, a value of the patch object gets its
 * leaves and then one entry per queued edit, in queue order; coming back, children are matched by
 * node name and copied or moved into a new block. A scope guard holds each half-built tree until
 * its steps succeed, so a failure frees it and returns NULL with the reason in *res. Reading
 * without copy takes texts and "value" nodes out of the source tree, so a second read would not
 * find them.
 */
#include "yang_patch_val.h"

#include <cstring>

#include "obj_access.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

// Frees a value when the scope ends, unless released.
struct val_guard_t {
    val_value_t *val;
    ~val_guard_t() { val_free_value(val); }
    // Empties the guard before handing the value out; without the reset the destructor would free
    // what the caller has just received.
    val_value_t *release() {
        val_value_t *out = val;
        val = nullptr;
        return out;
    }
};

// A new value of the object; NULL when out of memory.
val_value_t *new_value_of(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// The "value" node of an edit entry for the edit's value.
val_value_t *make_value_node(obj_template_t *value_obj, const val_value_t *edit_val, const val_value_t *value,
                             status_t *res) {
    *res = ERR_INT_MALLOC_FAILED;
    // These two types carry a file name or a text buffer instead of child nodes, so they are
    // relabelled as the "value" node and not wrapped in one.
    const bool raw = value->btyp == QMX_BT_EXTERN || value->btyp == QMX_BT_INTERN;
    // The object test prevents double wrapping: an edit read from a patch already holds its
    // "value" node, and writing it back would otherwise put a "value" inside a "value".
    if (raw || value->obj == value_obj) {
        val_value_t *node = val_clone(value);
        if (node && raw) {
            // Only the clone is relabelled; the edit's own value keeps its object and name. The
            // namespace is taken from the edit entry, so the node matches its parent.
            node->obj = value_obj;
            node->name = obj_get_name(value_obj);
            node->nsid = edit_val->nsid;
        }
        *res = node ? NO_ERR : ERR_INT_MALLOC_FAILED;
        return node;
    }
    // Any other value is cloned and becomes a child of a new "value" node, which the guard frees
    // if the clone or the add fails.
    val_guard_t node{new_value_of(value_obj)};
    val_value_t *copy = node.val ? val_clone(value) : nullptr;
    // *res still holds the out-of-memory status set at the top.
    if (!copy) {
        return nullptr;
    }
    *res = val_child_add(copy, node.val);
    if (*res != NO_ERR) {
        // After a failed add the copy has no parent to free it, so it is freed here.
        val_free_value(copy);
        return nullptr;
    }
    return node.release();
}

status_t fill_edit_value(val_value_t *val, const yang_patch_edit_t *edit) {
    // From here each step runs only while the ones before it succeeded, so the first error is the
    // one returned.
    status_t res = edit->edit_id ? val_add_child_leaf(val, "edit-id", edit->edit_id) : NO_ERR;
    if (res == NO_ERR) {
        // Runs right after the edit-id is added because the chain links the entry's key leaves,
        // and edit-id is the key of the edit list in YANG Patch; built earlier, it would find no
        // key.
        res = val_gen_index_chain(val->obj, val);
    }
    if (res == NO_ERR) {
        res = val_add_child_leaf(val, "operation", yang_patch_get_op_name(edit->operation));
    }
    if (res == NO_ERR && edit->target) {
        res = val_add_child_leaf(val, "target", edit->target);
    }
    if (res == NO_ERR && edit->point) {
        res = val_add_child_leaf(val, "point", edit->point);
    }
    if (res == NO_ERR && edit->where != YANG_PATCH_WHERE_NONE) {
        res = val_add_child_leaf(val, "where", yang_patch_get_where_name(edit->where));
    }
    if (res != NO_ERR || !edit->value) {
        return res;
    }
    // Looked up only when the edit has a value, so an object without a "value" child still serves
    // edits such as a delete.
    obj_template_t *value_obj = obj_find_child(val->obj, nullptr, to_xml("value"));
    if (!value_obj) {
        return ERR_NOT_FOUND;
    }
    // Sets res on each path, so a NULL node returns its own reason below.
    val_value_t *node = make_value_node(value_obj, val, edit->value, &res);
    if (node) {
        res = val_child_add(node, val);
        if (res != NO_ERR) {
            val_free_value(node);
        }
    }
    return res;
}

// The text a leaf holds: a string's text or an enumeration's name; NULL for other leaves.
const xmlChar *leaf_text(const val_value_t *val) {
    // The type picks which member of the union may be read; reading v.str of a number would treat
    // its bits as a pointer.
    switch (val->btyp) {
        case QMX_BT_ENUM:
            return val->v.enu.name;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
        case QMX_BT_UNION:
            return val->v.str;
        default:
            return nullptr;
    }
}

// The leaf's text into *out: moved out of the leaf (which has none after) or copied. False
// when out of memory.
bool take_text(val_value_t *leaf, boolean copy, xmlChar **out) {
    // Frees what an earlier leaf of the same name left, so a repeated leaf replaces the text
    // instead of leaking it.
    qmx_mem_free(*out);
    *out = nullptr;
    const xmlChar *text = leaf_text(leaf);
    // A leaf without text is no error: the field stays NULL.
    if (!text) {
        return true;
    }
    // An enumeration's name is duplicated even in move mode, because it is not a string the leaf
    // can give away.
    const bool owns_str = leaf->btyp != QMX_BT_ENUM;
    *out = copy || !owns_str ? xml_strdup(text) : val_str_take(leaf);
    return *out != nullptr;
}

// A "value" node that carries nothing is no value: only one with neither text nor children.
bool value_is_empty(const val_value_t *val) {
    if (val_btype_is_complex(val->btyp)) {
        return !val_has_children(val);
    }
    const xmlChar *text = nullptr;
    if (val->btyp == QMX_BT_EXTERN) {
        // Only the file name is tested; the file is not opened, so a name that leads to an empty
        // file still counts as a value.
        text = val->v.fname;
    } else if (val->btyp == QMX_BT_INTERN) {
        text = val->v.intbuff;
    } else {
        text = leaf_text(val);
    }
    return !text || !*text;
}

// Compares the name alone and not the namespace, so patches of modules that use the grouping are
// read as well. A node without a name matches nothing.
bool is_named(const val_value_t *val, const char *name) {
    return val->name && std::strcmp(to_char(val->name), name) == 0;
}

// Reads one child of an edit entry into the edit.
status_t read_edit_child(val_value_t *child, boolean copy, yang_patch_edit_t *edit) {
    // Stays true for children with other names and for an empty "value" node, which are skipped
    // without an error.
    bool ok = true;
    if (is_named(child, "edit-id")) {
        ok = take_text(child, copy, &edit->edit_id);
    } else if (is_named(child, "operation")) {
        const xmlChar *text = leaf_text(child);
        // An unknown operation name is not reported: it gives 0, the same as a leaf without text.
        edit->operation = text ? yang_patch_str_to_op(text) : YANG_PATCH_OP_NONE;
    } else if (is_named(child, "target")) {
        ok = take_text(child, copy, &edit->target);
    } else if (is_named(child, "point")) {
        ok = take_text(child, copy, &edit->point);
    } else if (is_named(child, "where")) {
        const xmlChar *text = leaf_text(child);
        edit->where = text ? yang_patch_str_to_where(text) : YANG_PATCH_WHERE_NONE;
    } else if (is_named(child, "value") && !value_is_empty(child)) {
        // A second "value" node replaces the first, which has to be freed before the pointer is
        // overwritten.
        val_free_value(edit->value);
        if (copy) {
            edit->value = val_clone(child);
        } else {
            // Unlinked first; otherwise the tree and the edit would both free the same node.
            val_remove_child(child);
            edit->value = child;
        }
        ok = edit->value != nullptr;
    }
    return ok ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t read_patch_child(val_value_t *child, boolean copy, yang_patch_cb_t *pcb) {
    if (is_named(child, "patch-id")) {
        return take_text(child, copy, &pcb->patch_id) ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    if (is_named(child, "comment")) {
        return take_text(child, copy, &pcb->comment) ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    if (!is_named(child, "edit")) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    // On failure this returns NULL with res set, so nothing is queued and the error ends the
    // caller's loop.
    yang_patch_edit_t *edit = yang_patch_value_to_edit(child, copy, &res);
    if (edit) {
        yang_patch_add_edit(pcb, edit);
    }
    return res;
}

}  // namespace

val_value_t *yang_patch_edit_to_value(obj_template_t *edit_obj, const yang_patch_edit_t *edit,
                                      status_t *res) {
    // Checked ahead of the other arguments because their failure is reported through it.
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_MISSING_PARAMETER;
    QMX_RET_IF_MISSING(!edit_obj || !edit, nullptr);
    val_guard_t val{new_value_of(edit_obj)};
    *res = val.val ? fill_edit_value(val.val, edit) : ERR_INT_MALLOC_FAILED;
    return *res == NO_ERR ? val.release() : nullptr;
}

val_value_t *yang_patch_to_value(obj_template_t *patch_obj, const yang_patch_cb_t *pcb, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_MISSING_PARAMETER;
    QMX_RET_IF_MISSING(!patch_obj || !pcb, nullptr);
    // Resolved before any value is made, so a patch object without an "edit" child is refused even
    // when the block has no edits.
    obj_template_t *edit_obj = obj_find_child(patch_obj, nullptr, to_xml("edit"));
    if (!edit_obj) {
        *res = ERR_NOT_FOUND;
        return nullptr;
    }
    val_guard_t val{new_value_of(patch_obj)};
    *res = val.val ? NO_ERR : ERR_INT_MALLOC_FAILED;
    if (*res == NO_ERR && pcb->patch_id) {
        *res = val_add_child_leaf(val.val, "patch-id", pcb->patch_id);
    }
    if (*res == NO_ERR && pcb->comment) {
        *res = val_add_child_leaf(val.val, "comment", pcb->comment);
    }
    // The loop also depends on *res, so a failed patch-id or comment leaf skips all edits.
    for (auto *edit = dlq_firstRec<yang_patch_edit_t>(&pcb->editQ); edit && *res == NO_ERR;
         edit = dlq_nextRec(edit)) {
        val_value_t *entry = yang_patch_edit_to_value(edit_obj, edit, res);
        // A missing entry always becomes an error: NO_ERR is replaced by ERR_OPERATION_FAILED, so
        // the result cannot lack an edit unnoticed.
        if (!entry) {
            *res = *res == NO_ERR ? ERR_OPERATION_FAILED : *res;
            break;
        }
        *res = val_child_add(entry, val.val);
        if (*res != NO_ERR) {
            val_free_value(entry);
        }
    }
    return *res == NO_ERR ? val.release() : nullptr;
}

yang_patch_edit_t *yang_patch_value_to_edit(val_value_t *edit_val, boolean copy, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_MISSING_PARAMETER;
    QMX_RET_IF_MISSING(!edit_val, nullptr);
    // Starts with all fields empty; the clone flag has no effect without a value.
    yang_patch_edit_t *edit = yang_patch_new_edit2(nullptr, YANG_PATCH_OP_NONE, nullptr, nullptr,
                                                   YANG_PATCH_WHERE_NONE, nullptr, true);
    *res = edit ? NO_ERR : ERR_INT_MALLOC_FAILED;
    val_value_t *child = edit ? val_get_first_child(edit_val) : nullptr;
    while (child && *res == NO_ERR) {
        // A moved "value" node leaves the tree: step on before reading it.
        val_value_t *next = val_get_next_child(child);
        *res = read_edit_child(child, copy, edit);
        child = next;
    }
    if (*res != NO_ERR) {
        yang_patch_free_edit(edit);
        return nullptr;
    }
    return edit;
}

yang_patch_cb_t *yang_patch_value_to_patch(val_value_t *patch_val, const xmlChar *target, boolean copy,
                                           status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_MISSING_PARAMETER;
    QMX_RET_IF_MISSING(!patch_val, nullptr);
    yang_patch_cb_t *pcb = yang_patch_new_cb(nullptr, nullptr, target);
    *res = pcb ? NO_ERR : ERR_INT_MALLOC_FAILED;
    // Stepping on after the read works at this level because read_patch_child removes no child of
    // patch_val: it takes texts out of leaves and "value" nodes out of edit entries.
    for (val_value_t *child = pcb ? val_get_first_child(patch_val) : nullptr; child && *res == NO_ERR;
         child = val_get_next_child(child)) {
        *res = read_patch_child(child, copy, pcb);
    }
    // In move mode, what was already taken from patch_val is freed with the block and not put
    // back.
    if (*res != NO_ERR) {
        yang_patch_free_cb(pcb);
        return nullptr;
    }
    return pcb;
}
