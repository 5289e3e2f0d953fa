#include "mgr_top.h"

#include "log.h"
#include "mgr_hello.h"
#include "ses.h"
#include "ses_input.h"
#include "status.h"
#include "top.h"
#include "xml_parse.h"
#include "xml_rd.h"

boolean mgr_top_dispatch_msg(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    xml_node_t top;
    xml_init_node(&top);
    status_t res = NO_ERR;
    if (scb->reader == nullptr) {
        res = xml_get_reader_for_session(ses_read_cb, nullptr, scb, &scb->reader);
    }
    if (res == NO_ERR) {
        res = get_xml_node(scb, nullptr, &top, TRUE);
    }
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
        top_handler_t handler =
            top.module != nullptr ? top_find_handler(top.module, top.elname, MGR_TOP_MODE) : nullptr;
        if (handler != nullptr) {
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

boolean mgr_top_dispatch_binary_msg(ses_scb_t *scb, ses_msg_t *msg) {
    (void)msg;
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    log_info("\nGot binary message on session %u but YANG CBOR code not present", scb->sid);
    return TRUE;
}
