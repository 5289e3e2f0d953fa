/*
 * Builds, searches, dumps and frees patch blocks with their queued edits, and translates
 * operations, where values and edit types between numbers and names. A block starts with an empty
 * edit queue; edits are created apart and handed over with yang_patch_add_edit, after which
 * freeing the block frees them too. The name functions share two table lookups in which the array
 * index is the enum number, so tables and enums must stay in step. The module pointer is the only
 * shared state: the load sets it and the cleanup just forgets it.
 */
#include "yang_patch.h"

#include <array>
#include <cstring>
#include <span>

#include "log.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "val.h"
#include "val_copy.h"
#include "val_dump.h"
#include "xml_util.h"

namespace {

qmx_module_t *patch_mod = nullptr;

// The position of a name is its enum number: "move" sits at index 5 and YANG_PATCH_OP_MOVE is 5. A
// name added in the middle without the same change in the enum would shift the names after it.
constexpr std::array<const char *, 8> OP_NAMES = {"none",  "create", "delete",  "insert",
                                                  "merge", "move",   "replace", "remove"};
constexpr std::array<const char *, 5> WHERE_NAMES = {"none", "before", "after", "first", "last"};
constexpr std::array<const char *, 3> EDIT_TYPE_NAMES = {"none", "user", "system"};

// The index of an exact name after "none"; 0 when there is none.
uint32_t name_to_num(const xmlChar *name, std::span<const char *const> names) {
    QMX_RET_IF_MISSING(!name, 0);
    // Starts at 1, so "none" is not matched and reaches the final return of 0, just like an
    // unknown name; the caller cannot tell the two apart. "merge" stops the loop at i = 4.
    for (uint32_t i = 1; i < names.size(); ++i) {
        if (std::strcmp(to_char(name), names[i]) == 0) {
            return i;
        }
    }
    return 0;
}

const xmlChar *num_to_name(uint32_t num, std::span<const char *const> names) {
    // The bound check turns a number outside the table, such as 9, into names[0] instead of a read
    // past the end.
    return to_xml(num < names.size() ? names[num] : names[0]);
}

// A copy of text into *out, nothing for NULL; false when out of memory.
bool copy_text(const xmlChar *text, xmlChar **out) {
    *out = text ? xml_strdup(text) : nullptr;
    // An absent text counts as success, so only a failed duplicate gives false and callers can
    // chain optional texts with ||.
    return !text || *out;
}

}  // namespace

status_t ietf_yang_patch_load(void) {
    // Dropped before the load, so a failed reload does not leave the pointer of an earlier one in
    // place.
    patch_mod = nullptr;
    status_t res = qmxmod_load_module(to_xml("ietf-yang-patch"), nullptr, nullptr, &patch_mod);
    // A module that is not found still gives NO_ERR, so success does not prove it is loaded: test
    // yang_patch_get_module for NULL. Other load errors are passed on.
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}

status_t yang_patch_init(void) {
    return ietf_yang_patch_load();
}

void yang_patch_cleanup(void) {
    // The module record belongs to the registry.
    patch_mod = nullptr;
}

qmx_module_t *yang_patch_get_module(void) {
    return patch_mod;
}

yang_patch_cb_t *yang_patch_new_cb(const xmlChar *patch_id, const xmlChar *comment, const xmlChar *target) {
    auto *pcb = static_cast<yang_patch_cb_t *>(qmx_mem_zalloc(sizeof(yang_patch_cb_t)));
    if (!pcb) {
        return nullptr;
    }
    // Must come before the first possible call of yang_patch_free_cb, which drains this queue.
    dlq_createSQue(&pcb->editQ);
    pcb->apply_setting[0] = 1;
    pcb->apply_setting[1] = 1;
    pcb->apply_setting[2] = 1;
    pcb->apply_setting[3] = 6;
    // The chain stops at the first failed copy. The texts not reached are still NULL from the
    // zeroed allocation, so the half-built block can go through the normal free function.
    if (!copy_text(patch_id, &pcb->patch_id) || !copy_text(comment, &pcb->comment) ||
        !copy_text(target, &pcb->target)) {
        yang_patch_free_cb(pcb);
        return nullptr;
    }
    return pcb;
}

void yang_patch_free_cb(yang_patch_cb_t *pcb) {
    QMX_VOID_QUIET_IF_MISSING(!pcb);
    // Each edit is unlinked before it is freed, so the loop does not read a link inside freed
    // memory.
    while (auto *edit = dlq_dequeRec<yang_patch_edit_t>(&pcb->editQ)) {
        yang_patch_free_edit(edit);
    }
    qmx_mem_free(pcb->patch_id);
    qmx_mem_free(pcb->comment);
    qmx_mem_free(pcb->target);
    qmx_mem_free(pcb);
}

yang_patch_edit_t *yang_patch_new_edit2(const xmlChar *edit_id, yang_patch_op_t operation,
                                        const xmlChar *target, const xmlChar *point, yang_patch_where_t where,
                                        const val_value_t *value, boolean plain_clone) {
    auto *edit = static_cast<yang_patch_edit_t *>(qmx_mem_zalloc(sizeof(yang_patch_edit_t)));
    if (!edit) {
        return nullptr;
    }
    edit->operation = operation;
    edit->where = where;
    if (!copy_text(edit_id, &edit->edit_id) || !copy_text(target, &edit->target) ||
        !copy_text(point, &edit->point)) {
        yang_patch_free_edit(edit);
        return nullptr;
    }
    if (value) {
        // Preset because val_clone reports no status: a NULL from it is logged as out of memory,
        // while val_clone_config_data is given res for its own reason.
        status_t res = ERR_INT_MALLOC_FAILED;
        edit->value = plain_clone ? val_clone(value) : val_clone_config_data(value, &res);
        // A failed copy fails the whole edit, so the caller never gets an edit whose value is
        // silently missing. The reason goes to the log only; the caller just sees NULL.
        if (!edit->value) {
            log_error("\nError: clone of '%s' failed (%s)\n", value->name ? to_char(value->name) : "",
                      status_text(res));
            yang_patch_free_edit(edit);
            return nullptr;
        }
    }
    return edit;
}

yang_patch_edit_t *yang_patch_new_edit_wrap(const xmlChar *edit_id, yang_patch_op_t operation,
                                            const xmlChar *target, const xmlChar *point,
                                            yang_patch_where_t where, const val_value_t *value) {
    return yang_patch_new_edit2(edit_id, operation, target, point, where, value, false);
}

void yang_patch_free_edit(yang_patch_edit_t *edit) {
    QMX_VOID_QUIET_IF_MISSING(!edit);
    qmx_mem_free(edit->edit_id);
    qmx_mem_free(edit->target);
    qmx_mem_free(edit->point);
    val_free_value(edit->value);
    qmx_mem_free(edit);
}

void yang_patch_add_edit(yang_patch_cb_t *pcb, yang_patch_edit_t *edit) {
    QMX_VOID_IF_MISSING(!pcb || !edit);
    // The edit is linked through its own header, not copied, so it can sit in one queue at a time
    // and the caller must not free it afterwards. When either argument is NULL nothing is queued
    // and the edit stays with the caller.
    dlq_enque(&edit->qhdr, &pcb->editQ);
}

yang_patch_edit_t *yang_patch_find_edit(yang_patch_cb_t *pcb, const xmlChar *edit_id) {
    QMX_RET_IF_MISSING(!pcb || !edit_id, nullptr);
    for (auto *edit = dlq_firstRec<yang_patch_edit_t>(&pcb->editQ); edit; edit = dlq_nextRec(edit)) {
        // Edits without an edit-id are passed over. Adding does not check for duplicates, so of
        // two edits with one id the earlier in the queue is found.
        if (edit->edit_id && std::strcmp(to_char(edit->edit_id), to_char(edit_id)) == 0) {
            return edit;
        }
    }
    return nullptr;
}

uint32_t yang_patch_edit_count(const yang_patch_cb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, 0);
    return dlq_count(&pcb->editQ);
}

yang_patch_op_t yang_patch_str_to_op(const xmlChar *name) {
    // The cast cannot make an undeclared number, since name_to_num returns 0 or an index of the
    // table.
    return static_cast<yang_patch_op_t>(name_to_num(name, OP_NAMES));
}

const xmlChar *yang_patch_get_op_name(yang_patch_op_t op) {
    return num_to_name(op, OP_NAMES);
}

yang_patch_where_t yang_patch_str_to_where(const xmlChar *name) {
    return static_cast<yang_patch_where_t>(name_to_num(name, WHERE_NAMES));
}

const xmlChar *yang_patch_get_where_name(yang_patch_where_t where) {
    return num_to_name(where, WHERE_NAMES);
}

yang_patch_edit_type_t yang_patch_str_to_edit_type(const xmlChar *name) {
    return static_cast<yang_patch_edit_type_t>(name_to_num(name, EDIT_TYPE_NAMES));
}

const xmlChar *yang_patch_get_edit_type_name(yang_patch_edit_type_t edit_type) {
    return num_to_name(edit_type, EDIT_TYPE_NAMES);
}

op_editop_t yang_patch_op_to_editop(yang_patch_op_t op, boolean *insert) {
    QMX_RET_IF_MISSING(!insert, OP_EDITOP_NONE);
    *insert = false;
    // There is no default case, so a number outside the enum leaves the switch and reaches the
    // internal error below.
    switch (op) {
        case YANG_PATCH_OP_NONE:
            return OP_EDITOP_NONE;
        case YANG_PATCH_OP_CREATE:
            return OP_EDITOP_CREATE;
        case YANG_PATCH_OP_DELETE:
            return OP_EDITOP_DELETE;
        // Both give the same edit operation as a plain merge, and only the flag tells them apart,
        // so a caller has to read *insert along with the result.
        case YANG_PATCH_OP_INSERT:
        case YANG_PATCH_OP_MOVE:
            *insert = true;
            return OP_EDITOP_MERGE;
        case YANG_PATCH_OP_MERGE:
            return OP_EDITOP_MERGE;
        case YANG_PATCH_OP_REPLACE:
            return OP_EDITOP_REPLACE;
        case YANG_PATCH_OP_REMOVE:
            return OP_EDITOP_REMOVE;
    }
    QMX_INTERNAL_ERROR();
    return OP_EDITOP_NONE;
}

// Not a full inverse of yang_patch_op_to_editop: YANG_PATCH_OP_MOVE becomes a merge there, and
// that merge comes back here as YANG_PATCH_OP_MERGE, because the insert flag is not an input.
yang_patch_op_t yang_patch_editop_to_op(op_editop_t editop) {
    switch (editop) {
        case OP_EDITOP_NONE:
            return YANG_PATCH_OP_NONE;
        case OP_EDITOP_MERGE:
        // Several edit operations fold into one patch operation, here and in the cases below, so
        // the finer distinction is lost on the way.
        case OP_EDITOP_COMMIT:
            return YANG_PATCH_OP_MERGE;
        case OP_EDITOP_REPLACE:
            return YANG_PATCH_OP_REPLACE;
        case OP_EDITOP_CREATE:
        case OP_EDITOP_LOAD:
            return YANG_PATCH_OP_CREATE;
        case OP_EDITOP_DELETE:
        case OP_EDITOP_DELETE_ALL:
            return YANG_PATCH_OP_DELETE;
        case OP_EDITOP_REMOVE:
        case OP_EDITOP_REMOVE_ALL:
            return YANG_PATCH_OP_REMOVE;
        default:
            break;
    }
    QMX_INTERNAL_ERROR();
    return YANG_PATCH_OP_NONE;
}

void yang_patch_dump(const yang_patch_cb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    // Tested before anything else, so the count and the walk over the edits are skipped when the
    // output would not be shown.
    if (log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    log_debug_append("\n\nProcessing %u YANG-PATCH edit(s):", yang_patch_edit_count(pcb));
    if (pcb->patch_id) {
        log_debug_append("\npatch ID: '%s'", to_char(pcb->patch_id));
    }
    if (pcb->comment) {
        log_debug_append("\ncomment: '%s'", to_char(pcb->comment));
    }
    if (pcb->target) {
        log_debug_append("\npatch target: '%s'", to_char(pcb->target));
    }
    uint32_t num = 0;
    for (auto *edit = dlq_firstRec<yang_patch_edit_t>(&pcb->editQ); edit; edit = dlq_nextRec(edit)) {
        // Numbers the edits from 1 in queue order, independent of their edit-id, which may be
        // absent.
        log_debug_append("\n  EDIT #%u:", ++num);
        if (edit->edit_id) {
            log_debug_append("\n    Edit ID: '%s'", to_char(edit->edit_id));
        }
        if (edit->operation != YANG_PATCH_OP_NONE) {
            log_debug_append("\n    Edit operation: '%s'", to_char(yang_patch_get_op_name(edit->operation)));
        }
        if (edit->target) {
            log_debug_append("\n    Edit target: '%s'", to_char(edit->target));
        }
        if (edit->value) {
            log_debug_append("\n    Edit value:");
            val_dump_value(edit->value, 6, LOG_DEBUG_DEBUG);
        }
    }
    log_debug_append("\n");
}
