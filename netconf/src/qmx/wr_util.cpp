/*
 * Answers yes-or-no questions about how a node is to be written: whether it is deep enough, fits
 * on one line, needs extra attributes or is a filled any-type node. It also runs a writer callback
 * over an already open file, using a temporary session and message that live only for that call.
 */
#include "wr_util.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "qmx_nmda.h"
#include "rpc.h"
#include "ses.h"
#include "val.h"
#include "val_query.h"
#include "xml_msg.h"

boolean wr_util_check_start_depth(const xml_msg_hdr_t *msg, const obj_template_t *obj) {
    if (!msg || !msg->aio || !obj || msg->start_depth == 0) {
        return true;
    }
    uint32_t level = 0;
    // The root is not counted, so a top-level object has level 1. With start_depth 2, an object at
    // level 1 is skipped, one at level 3 is written, and level 2 depends on the target.
    for (const obj_template_t *o = obj; o && !obj_is_root(o); o = o->parent) {
        ++level;
    }
    if (level > msg->start_depth) {
        return true;
    }
    if (level == msg->start_depth) {
        if (!msg->aio_target || obj == msg->aio_target) {
            return true;
        }
        log_debug4("\nxml_wr: skip All In One node; not target obj '%s', target=%s",
                   to_char(obj_get_name(obj)), to_char(obj_get_name(msg->aio_target)));
        return false;
    }
    log_debug4("\nxml_wr: skip All In One node; start-depth=%u; cur=%u", msg->start_depth, level);
    return false;
}

boolean wr_util_fit_on_line(const ses_scb_t *scb, const val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!scb || !val, false);
    if (val->flags & VAL_FL_META) {
        return true;
    }
    const bool leafy = val->obj && (obj_is_leaf(val->obj) || obj_is_leaf_list(val->obj));
    // In both XML modes a leaf or leaf-list goes on one line whatever its length; other nodes are
    // measured against the session's line size.
    if (leafy && (scb->mode == SES_MODE_XML || scb->mode == SES_MODE_XMLDOC)) {
        return true;
    }
    return val_fit_oneline(val, scb->linesize, true);
}

boolean wr_util_need_default_attr(const xml_msg_hdr_t *msg) {
    return msg && msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED;
}

boolean wr_util_need_origin_attr(const xml_msg_hdr_t *msg) {
    return msg && msg->nmda_params && msg->nmda_params->with_origin;
}

boolean wr_util_need_skip_any(const val_value_t *val) {
    if (!val || !val->obj || !val_get_first_child(val)) {
        return false;
    }
    return obj_is_anyxml(val->obj) || val->btyp == QMX_BT_ANY || val->btyp == QMX_BT_ANYDATA;
}

status_t wr_util_write_open_file(FILE *fp, int32_t indent, wr_util_file_fn write, const void *cookie) {
    ses_scb_t *scb = ses_new_internal_scb();
    rpc_msg_t *rpc = scb ? rpc_new_output_msg() : nullptr;
    if (!rpc) {
        ses_free_scb(scb);
        return ERR_INT_MALLOC_FAILED;
    }
    scb->fp = fp;
    // Indents of 10 and above are cut to 9.
    ses_set_indent(scb, indent >= 10 ? 9 : indent);
    status_t res = write(scb, rpc, cookie);
    // Buffered output may fail only when flushed, so success is reported after the flush. An error
    // from the callback is kept and skips this check.
    if (res == NO_ERR && (ses_io_failed(scb) || std::fflush(fp) != 0)) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    scb->fp = nullptr;  // the caller's file stays open
    rpc_free_msg(rpc);
    ses_free_scb(scb);
    return res;
}
