/*
 * Formats rpc-error records as text, piece by piece, for the log or the audit log.
 * rpc_err_dump_record sets up one err_printer_t for each record and hands it to the helpers, so
 * the target, the level and whether anything has been written yet travel together. The two queue
 * functions differ in target and level only, and walk the header's error queue without changing
 * it.
 */
#include "rpc_err_dump.h"

#include <cstdarg>
#include <string>

#include "log_host.h"
#include "qmx_enums.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "rpc_err.h"
#include "typ_base.h"
#include "val_dump.h"
#include "xml_msg.h"
#include "xmlns.h"

namespace {

// Where one record's lines go: the log at a level (the first line through the error
// writer, the rest appended at the level) or the audit log.
struct err_printer_t {
    log_debug_t level;
    boolean audit;
    bool first;
};

void put(err_printer_t *pr, const char *fmt, ...) QMX_PRINTF(2, 3);

void put(err_printer_t *pr, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = log_host_format(fmt, args);
    va_end(args);
    if (pr->audit) {
        log_audit_write("%s", text.c_str());
    } else if (pr->first) {
        // Only a record's first piece goes through log_error; later pieces are appended, so the
        // line breaks have to be in their formats.
        log_error("%s", text.c_str());
    } else {
        log_at_level_append(pr->level, "%s", text.c_str());
    }
    pr->first = false;
}

const char *or_dashes(const xmlChar *str) {
    return str ? to_char(str) : "--";
}

void dump_info_value(val_value_t *val, const err_printer_t *pr) {
    if (pr->audit) {
        val_dump_value_max(val, 4, 2, VAL_DUMP_AUDIT_LOG, qmx_get_display_mode(), false, false, pr->level);
    } else {
        val_dump_value(val, 4, pr->level);
    }
}

void dump_info(const rpc_err_info_t *info, err_printer_t *pr) {
    // A value node is printed by itself, without the name and type heading that the other entries
    // get.
    if (info->val_node) {
        dump_info_value(info->val_node, pr);
        return;
    }
    put(pr, "\n  error-info: %s T:%s = ", or_dashes(info->name), qmx_get_btyp_string(info->val_btype));
    // Tested before the base type, which would otherwise choose the form: with the prefix nc and
    // the text get this prints nc:get.
    if (info->isqname) {
        put(pr, "%s:%s", or_dashes(xmlns_get_ns_prefix(info->val_nsid)), or_dashes(info->v.strval));
        return;
    }
    switch (info->val_btype) {
        case QMX_BT_STRING:
        case QMX_BT_BINARY:
        case QMX_BT_INSTANCE_ID:
            put(pr, "%s", or_dashes(info->v.strval));
            return;
        case QMX_BT_BOOLEAN:
            QMX_INTERNAL_ERROR();
            return;
        default:
            break;
    }
    // Numbers and trees have printers of their own that bypass put. That does not disturb the
    // first flag, since the record's heading has already gone through put.
    if (qmx_btype_is_numeric(info->val_btype)) {
        if (pr->audit) {
            qmx_audit_printf_num(&info->v.numval, info->val_btype);
        } else {
            qmx_printf_num(&info->v.numval, info->val_btype, pr->level);
        }
    } else if (rpc_err_info_is_tree(info->val_btype)) {
        // An entry without its tree keeps just the heading.
        if (info->v.cpxval) {
            dump_info_value(info->v.cpxval, pr);
        }
    } else {
        put(pr, "%s", or_dashes(info->v.strval));  // enumerations, bits and the other text forms
    }
}

void dump_queue(const xml_msg_hdr_t *msg, log_debug_t level, boolean audit) {
    for (auto *err = dlq_firstRec<rpc_err_rec_t>(&msg->errQ); err; err = dlq_nextRec(err)) {
        rpc_err_dump_record(err, level, audit);
    }
}

}  // namespace

void rpc_err_dump_record(const rpc_err_rec_t *err, log_debug_t level, boolean audit) {
    QMX_VOID_IF_MISSING(!err);
    // The first piece is written by log_error and not at the given level, so the threshold is
    // tested here, once for the whole record. The audit log ignores it.
    if (!audit && log_get_log_level() < level) {
        return;
    }
    err_printer_t pr{level, audit, true};
    put(&pr, "\nRPC Error %u:", static_cast<uint32_t>(err->error_res));
    put(&pr, "\nrpc-error: (%u) %s L:%s S:%s ", static_cast<uint32_t>(err->error_res),
        or_dashes(err->error_tag_name), to_char(qmx_get_layer(static_cast<qmx_layer_t>(err->error_type))),
        to_char(rpc_err_get_severity(err->error_severity)));
    if (err->error_app_tag) {
        put(&pr, "app-tag:%s ", to_char(err->error_app_tag));
    }
    if (err->error_path) {
        put(&pr, "\n  path: %s ", to_char(err->error_path));
    }
    if (err->error_message_lang) {
        put(&pr, "\n  lang: %s ", to_char(err->error_message_lang));
    }
    if (err->error_message) {
        put(&pr, "\n  msg: %s ", to_char(err->error_message));
    }
    for (auto *info = dlq_firstRec<rpc_err_info_t>(&err->error_info); info; info = dlq_nextRec(info)) {
        dump_info(info, &pr);
    }
    put(&pr, "\n");
}

void rpc_err_dump_errors(const xml_msg_hdr_t *msg, log_debug_t level) {
    QMX_VOID_IF_MISSING(!msg);
    dump_queue(msg, level, false);
}

void rpc_err_audit_errors(const xml_msg_hdr_t *msg) {
    QMX_VOID_IF_MISSING(!msg);
    dump_queue(msg, LOG_DEBUG_NONE, true);
}
