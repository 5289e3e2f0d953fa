/*
 * Routes one complete message of a session to its handler: XML by way of the session's reader,
 * JSON by way of a queue of parsed values, HTTP handed on whole, binary only logged. On the XML
 * path nothing but the top node has been read when the handler runs, so the element's content is
 * still to be taken from the session. On the JSON path the value tree is complete before a handler
 * is chosen. FALSE comes from a missing session or from a handler, so failures found here answer
 * TRUE.
 */
#include "mgr_top.h"

#include <cstring>

#include "json_parse.h"
#include "log.h"
#include "mgr_hello.h"
#include "mgr_http.h"
#include "mgr_not.h"
#include "qmx_mem.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg_util.h"
#include "status.h"
#include "top.h"
#include "val.h"
#include "val_dump.h"
#include "val_query.h"
#include "xml_parse.h"
#include "xml_rd.h"

boolean mgr_top_dispatch_msg(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    xml_node_t top;
    // Set up before anything can fail, because every way out from here on cleans the node.
    xml_init_node(&top);
    status_t res = NO_ERR;
    // The reader is kept in the session, so a later message goes on with the same one.
    if (scb->reader == nullptr) {
        res = xml_get_reader_for_session(ses_read_cb, nullptr, scb, &scb->reader);
    }
    if (res == NO_ERR) {
        res = get_xml_node(scb, nullptr, &top, TRUE);
    }
    // Failing to make the reader and failing to read share this exit. The requested state, not the
    // return value, is what tells of the failure.
    if (res != NO_ERR) {
        log_info("\nmgr_top: get node failed (%s); session dropped", status_text(res));
        xml_clean_node(&top);
        scb->state = SES_ST_SHUTDOWN_REQ;
        return TRUE;
    }
    log_debug3("\nmgr_top: got node");
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        xml_dump_node(&top, LOG_DEBUG_DEBUG3);
    }
    if (top.nodetyp == XML_NT_START || top.nodetyp == XML_NT_EMPTY) {
        // A node without a module cannot be looked up by name, so it ends as
        // ERR_DEFINITION_NOT_FOUND below, like one nobody registered for.
        top_handler_t handler =
            top.module != nullptr ? top_find_handler(top.module, top.elname, MGR_TOP_MODE) : nullptr;
        if (handler != nullptr) {
            // The handler only borrows the node, which is cleaned as soon as it returns.
            const boolean result = handler(scb, &top, nullptr);
            xml_clean_node(&top);
            return result;
        }
        res = ERR_DEFINITION_NOT_FOUND;
    } else {
        res = ERR_WRONG_NODE_TYPE;
    }
    log_error("\nError: agt_top skipped msg for session %d (%s)", scb->sid, status_text(res));
    xml_clean_node(&top);
    return TRUE;
}

namespace {

// Hands the first value to its value handler; TRUE when there is none.
boolean dispatch_first_value(ses_scb_t *scb, dlq_hdr_t *valQ) {
    // Values behind the first get no handler; they stay in valQ for the caller to free.
    val_value_t *first = dlq_firstRec<val_value_t>(valQ);
    if (first == nullptr) {
        return TRUE;
    }
    log_debug("\nParsed CBOR or JSON message on session %u OK", scb->sid);
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        val_dump_value(first, 0, LOG_DEBUG_DEBUG2);
    }
    const char *modname = reinterpret_cast<const char *>(val_get_mod_name(first));
    const char *name = reinterpret_cast<const char *>(first->name);
    top_handler_val_t handler = modname != nullptr
                                    ? top_find_handler_val(val_get_mod_name(first), first->name, MGR_TOP_MODE)
                                    : nullptr;
    if (handler == nullptr) {
        log_debug("\nNo top VAL handler for node %s:%s", modname ? modname : "", name);
        return TRUE;
    }
    // The names belong to the schema, which outlives the value the handler takes.
    dlq_remove(&first->qhdr);
    log_debug4("\nmgr_top: Start dispatch of node '%s:%s'", modname, name);
    const boolean result = handler(scb, first, nullptr);
    log_debug4("\nmgr_top: Finish dispatch of node '%s:%s'", modname, name);
    return result;
}

}  // namespace

boolean mgr_top_dispatch_json_msg(ses_scb_t *scb, ses_msg_t *msg, obj_template_t *obj) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    QMX_RET_IF_MISSING(msg == nullptr || obj == nullptr, TRUE);
    xmlChar *text = ses_msg_dup_text(msg);
    if (text == nullptr) {
        log_error("\nError: Could not convert binary message to 1 buffer");
        return TRUE;
    }
    dlq_hdr_t valQ;
    dlq_createSQue(&valQ);
    boolean result = TRUE;
    status_t res = json_parse_buffer(text, obj, &valQ, obj == mgr_not_get_obj());
    if (res != NO_ERR) {
        log_info("\nJSON Parse for session %u failed (%s)\n", scb->sid, status_text(res));
    } else {
        log_debug("\nGot %u data nodes returned from CBOR or JSON parse", dlq_count(&valQ));
        result = dispatch_first_value(scb, &valQ);
    }
    // Frees the values behind the first, a first value that found no handler, and whatever a
    // failed parse had queued.
    while (val_value_t *val = dlq_dequeRec<val_value_t>(&valQ)) {
        val_free_value(val);
    }
    qmx_mem_free(text);
    return result;
}

boolean mgr_top_dispatch_http_msg(ses_scb_t *scb, ses_msg_t *msg) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    (void)mgr_http_dispatch_ex(scb, msg, 0, 0, 0);
    return TRUE;
}

boolean mgr_top_dispatch_binary_msg(ses_scb_t *scb, ses_msg_t *msg) {
    (void)msg;
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    log_info("\nGot binary message on session %u but YANG CBOR code not present", scb->sid);
    return TRUE;
}
