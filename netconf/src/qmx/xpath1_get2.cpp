#include "xpath1_get2.h"

#include "qmx_mem.h"
#include "val.h"
#include "xpath1_res.h"

xpath1_get2_node_t *xpath1_get2_new_node(obj_template_t *obj) {
    auto *node = static_cast<xpath1_get2_node_t *>(qmx_mem_zalloc(sizeof(xpath1_get2_node_t)));
    if (node) {
        node->obj = obj;
        dlq_createSQue(&node->valueQ);
    }
    return node;
}

void xpath1_get2_free_node(xpath1_get2_node_t *node) {
    QMX_VOID_QUIET_IF_MISSING(!node);
    while (auto *val = dlq_dequeRec<val_value_t>(&node->valueQ)) {
        val_free_value(val);
    }
    qmx_mem_free(node);
}

void xpath1_get2_clean_records(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *node = dlq_dequeRec<xpath1_get2_node_t>(que)) {
        xpath1_get2_free_node(node);
    }
}

status_t xpath1_get2_get_resnode_parent(const xpath1_get2_node_t *rec, uint32_t form,
                                        val_value_t **parent_val, xpath1_get2_node_t **parent_rec) {
    QMX_RET_IF_MISSING(!rec || !parent_val || !parent_rec, ERR_MISSING_PARAMETER);
    switch (form) {
        case XP_GET2_FORM_GETCB:
        case XP_GET2_FORM_LEAFLIST:
            *parent_val = rec->parent_val;
            *parent_rec = rec->parent;
            return NO_ERR;
        case XP_GET2_FORM_TERM:
            *parent_val = nullptr;
            *parent_rec = const_cast<xpath1_get2_node_t *>(rec);
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

boolean get2_needed(xpath_pcb_t * /*pcb*/, obj_template_t * /*obj*/) {
    return false;
}

status_t get2_expand_result(xpath_pcb_t * /*pcb*/, xpath_result_t *result) {
    for (xpath_resnode_t *node = xpath_get_first_resnode(result); node; node = xpath_get_next_resnode(node)) {
        if (node->kind == XP_RN_GET2) {
            return ERR_OPERATION_NOT_SUPPORTED;
        }
    }
    return NO_ERR;
}
