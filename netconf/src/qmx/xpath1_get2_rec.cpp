/*
 * Creates and frees the records and nodes used while XPath reads data on demand, and looks up a
 * record's returned keys and its parent level. A record owns its value, its three queues and the
 * framework block, but only borrows its parents. Freeing a record never follows the parent
 * pointers, so a queue of records can be freed in any order.
 */
#include "xpath1_get2_rec.h"

#include "getcb.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

void free_values(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

// For other kinds of object the value stays null until a fetch supplies one.
boolean holds_own_value(const obj_template_t *obj) {
    return obj_is_list(obj) || obj_is_container(obj);
}

}  // namespace

xpath1_get2cb_t *xpath1_get2_new_cb(obj_template_t *obj, val_value_t *parent_val,
                                    xpath1_get2cb_t *parent_rec) {
    auto *rec = static_cast<xpath1_get2cb_t *>(qmx_mem_zalloc(sizeof(xpath1_get2cb_t)));
    if (!rec) {
        return nullptr;
    }
    rec->state = XP_GET2_ST_INIT;
    rec->obj = obj;
    rec->parent_val = parent_val;
    rec->parent_rec = parent_rec;
    dlq_createSQue(&rec->keyQ);
    dlq_createSQue(&rec->valueQ);
    dlq_createSQue(&rec->lookupQ);
    if (obj && holds_own_value(obj)) {
        rec->value = val_new_value();
        if (!rec->value) {
            // Freeing the bare block is enough here: the queues are still empty and no value was
            // made.
            qmx_mem_free(rec);
            return nullptr;
        }
        val_init_from_template(rec->value, obj);
    }
    return rec;
}

void xpath1_get2_free_cb(xpath1_get2cb_t *rec) {
    // Callers may pass the null result of a failed allocation straight to this function.
    QMX_VOID_QUIET_IF_MISSING(!rec);
    val_free_value(rec->value);
    free_values(&rec->keyQ);
    free_values(&rec->valueQ);
    getcb_clean_get2_lookupQ(&rec->lookupQ);
    getcb_free_get2cb(rec->get2cb);
    qmx_mem_free(rec);
}

void xpath1_get2_clean_records(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *rec = dlq_dequeRec<xpath1_get2cb_t>(que)) {
        xpath1_get2_free_cb(rec);
    }
}

// The node borrows both the record and the value, so it must not be used after the record is
// freed.
xpath1_get2_node_t *xpath1_get2_new_node(xpath1_get2cb_t *rec, val_value_t *value, uint32_t form) {
    auto *node = static_cast<xpath1_get2_node_t *>(qmx_mem_zalloc(sizeof(xpath1_get2_node_t)));
    if (node) {
        node->get2cb = rec;
        node->value = value;
        node->form = form;
    }
    return node;
}

void xpath1_get2_free_node(xpath1_get2_node_t *node) {
    qmx_mem_free(node);
}

val_value_t *xpath1_get2_find_return_key(xpath1_get2cb_t *rec, obj_template_t *keyobj) {
    QMX_RET_IF_MISSING(!rec || !keyobj, nullptr);
    for (auto *key = dlq_firstRec<val_value_t>(&rec->keyQ); key; key = dlq_nextRec(key)) {
        // The name test catches a key whose value was built from a different object pointer. A
        // null result means the key was not returned.
        if (key->obj == keyobj ||
            (val_get_nsid(key) == obj_get_nsid(keyobj) && xml_strcmp(key->name, obj_get_name(keyobj)) == 0)) {
            return key;
        }
    }
    return nullptr;
}

status_t xpath1_get2_get_resnode_parent(const xpath1_get2cb_t *rec, uint32_t form, val_value_t **parent_val,
                                        xpath1_get2cb_t **parent_rec) {
    QMX_RET_IF_MISSING(!rec || !parent_val || !parent_rec, ERR_MISSING_PARAMETER);
    switch (form) {
        case XP_GET2_FORM_GETCB:
        // The node stands for the record's own instance here, so its parent is one level above the
        // record.
        case XP_GET2_FORM_LEAFLIST:
            *parent_val = rec->parent_val;
            *parent_rec = rec->parent_rec;
            return NO_ERR;
        // The value lies inside the record: for a leaf returned by a container's record, the
        // parent is that container's record.
        case XP_GET2_FORM_TERM:
            *parent_val = nullptr;
            *parent_rec = const_cast<xpath1_get2cb_t *>(rec);
            return NO_ERR;
        default:
            // Both outputs are left untouched on this path, so the caller must check the status
            // before reading them.
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}
