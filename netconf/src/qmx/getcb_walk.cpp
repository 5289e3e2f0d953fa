// The retrieval walk: hands each node a GET2 callback returns to a writer's walker.

#include "getcb.h"

status_t getcb_process_get2_child_obj(ses_scb_t *, xml_msg_hdr_t *, val_value_t *, getcb_get2_t *,
                                      obj_template_t *obj, boolean, getcb_walker_fn_t walker, void *) {
    QMX_RET_IF_MISSING(!obj || !walker, ERR_INT_NULL_PTR);
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t getcb_process_get2_child_obj_ex(ses_scb_t *, xml_msg_hdr_t *, val_value_t *, getcb_get2_t *,
                                         obj_template_t *obj, boolean, getcb_walker_fn_t walker, void *,
                                         getcb_get2_t *, uint32_t) {
    QMX_RET_IF_MISSING(!obj || !walker, ERR_INT_NULL_PTR);
    return ERR_OPERATION_NOT_SUPPORTED;
}

boolean getcb_aio_node_in_depth(xml_msg_hdr_t *, obj_template_t *) {
    return false;
}

boolean getcb_aio_entry_matches_keys(obj_template_t *, val_value_t *, getcb_get2_t *) {
    return false;
}

boolean getcb_val_matches_keyQ(obj_template_t *, val_value_t *, dlq_hdr_t *) {
    return false;
}

boolean getcb_no_aio_top(obj_template_t *) {
    return true;
}
