#include "mgr_http.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "json_parse.h"
#include "log.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "mgr_val_parse.h"
#include "mgr_xml.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses_msg.h"
#include "ses_msg_util.h"
#include "tk.h"
#include "val.h"
#include "val_dump.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace {

using qmx_text::X;

std::string_view view_of(const xmlChar *text) {
    return text != nullptr ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

}  // namespace

const xmlChar *mgr_http_get_entry_point(const ses_scb_t *scb, ses_protocol_t protocol) {
    QMX_RET_IF_MISSING(scb == nullptr || protocol > QMX_PROTO_RESTCONF, nullptr);
    if (scb->entry_point != nullptr) {
        return scb->entry_point;
    }
    switch (protocol) {
        case QMX_PROTO_YANGAPI:
            return X(MGR_HTTP_YANGAPI_ENTRY);
        case QMX_PROTO_RESTCONF:
            return X(MGR_HTTP_RESTCONF_ENTRY);
        default:
            return nullptr;
    }
}

xmlChar *mgr_http_make_uri_body(ses_protocol_t protocol, qmx_msg_encoding_t encoding, const xmlChar *entry,
                                const xmlChar *path) {
    QMX_RET_IF_MISSING(entry == nullptr, nullptr);
    const std::string_view head = view_of(entry);
    const std::string_view tail = view_of(path);
    if (head.empty() && tail.empty()) {
        return nullptr;
    }
    std::string_view format;
    if (protocol == QMX_PROTO_YANGAPI && encoding == QMX_MSG_ENC_XML) {
        format = tail.find('?') == std::string_view::npos ? "?format=xml" : "&format=xml";
    }
    const size_t len = head.size() + tail.size() + format.size();
    auto *uri = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (uri == nullptr) {
        return nullptr;
    }
    char *at = reinterpret_cast<char *>(uri);
    at = std::copy(head.begin(), head.end(), at);
    at = std::copy(tail.begin(), tail.end(), at);
    at = std::copy(format.begin(), format.end(), at);
    *at = '\0';
    return uri;
}

namespace {

// The XML node the session's reader gives next; an element in a namespace the manager does not
// know becomes any-data later, so it is no error here.
status_t next_node(ses_scb_t *scb, xml_node_t *node) {
    xml_clean_node(node);
    return get_xml_node_any(scb, node);
}

bool is_start(const xml_node_t *node, const char *name) {
    return node->nodetyp == XML_NT_START && xml_strcmp(node->elname, X(name)) == 0;
}

void log_xml_failure(const ses_scb_t *scb, status_t res) {
    // While a session still learns what its server knows, a body it cannot read is expected.
    if (scb->state != SES_ST_XRD_WAIT) {
        log_error("\nError: Get XML input failed (%s)", status_text(res));
    }
}

// An XML body into a value of obj that replaces the reply value. A RESTCONF "data" wrapper is
// looked through: its first element is the value.
status_t parse_xml_body(ses_scb_t *scb, obj_template_t *obj, mgr_rpc_rpy_t *rpy) {
    if (scb->reader == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    val_value_t *val = val_new_value();
    if (val == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, obj);
    xml_node_t node;
    xml_init_node(&node);
    status_t res = next_node(scb, &node);
    const bool wrapped = res == NO_ERR && is_start(&node, "data");
    if (wrapped) {
        res = next_node(scb, &node);
    }
    if (res == NO_ERR) {
        res = mgr_val_parse_reply(scb, obj, nullptr, &node, val);
    }
    xml_clean_node(&node);
    if (res != NO_ERR) {
        log_xml_failure(scb, res);
        val_free_value(val);
        return res;
    }
    val_free_value(rpy->reply);
    rpy->reply = val;
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nGot HTTP XML response body");
        val_dump_value(val, 0, LOG_DEBUG_DEBUG3);
    }
    return NO_ERR;
}

status_t parse_json_body(ses_scb_t *scb, obj_template_t *obj, mgr_rpc_rpy_t *rpy) {
    const status_t res = mgr_http_parse_json(scb, obj, &rpy->jsonQ);
    if (res != NO_ERR) {
        // The reply keeps its empty value: the caller still learns that its request failed.
        return res;
    }
    // The first value is the reply value; the queue keeps all of them, the first one too,
    // so it leaves the queue rather than being freed twice.
    val_free_value(rpy->reply);
    rpy->reply = dlq_dequeRec<val_value_t>(&rpy->jsonQ);
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nGot HTTP JSON response body");
        if (rpy->reply != nullptr) {
            val_dump_value(rpy->reply, 0, LOG_DEBUG_DEBUG3);
        }
        for (auto *val = dlq_firstRec<val_value_t>(&rpy->jsonQ); val != nullptr; val = dlq_nextRec(val)) {
            val_dump_value(val, 0, LOG_DEBUG_DEBUG3);
        }
    }
    return NO_ERR;
}

// The request whose body this thread parses, for the duration of the parse: a follower of the
// parse (a printer of the reply's text alone) learns whose reply it reads. A body the debug log
// shows whole is read whole.
class ParsedRequest {
public:
    explicit ParsedRequest(const mgr_rpc_req_t *req)
        : outer_(mgr_rpc_set_parsed_request(log_get_debug_level() >= LOG_DEBUG_DEBUG3 ? nullptr : req)) {}
    ~ParsedRequest() { mgr_rpc_set_parsed_request(outer_); }
    ParsedRequest(const ParsedRequest &) = delete;
    ParsedRequest &operator=(const ParsedRequest &) = delete;

private:
    const mgr_rpc_req_t *outer_;
};

// The body against the request's error object (error replies) or output object.
status_t parse_body(ses_scb_t *scb, const mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    obj_template_t *obj = rpy->error ? req->error_obj : req->output_obj;
    if (obj == nullptr) {
        log_debug("\nNo HTTP reply object set, using anyxml");
        obj = qmx_get_gen_any();
        if (obj == nullptr) {
            return ERR_OPERATION_FAILED;
        }
    }
    const ParsedRequest parsed(req);
    switch (rpy->body_encoding) {
        case QMX_MSG_ENC_XML:
            return parse_xml_body(scb, obj, rpy);
        case QMX_MSG_ENC_JSON:
            return parse_json_body(scb, obj, rpy);
        case 0:
            return ERR_INVALID_VALUE;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

}  // namespace

namespace {

// The body as one text: the block of a body that the framing stored whole, else a copy, each
// buffer given back to the session as soon as it is copied: a large body's buffers are free
// again before its tree is built, which then reuses their memory instead of backing as much
// afresh. The message is left without buffers; null when memory runs out (the message is
// then left whole).
xmlChar *take_body_text(ses_scb_t *scb, ses_msg_t *msg) {
    auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    if (first && !dlq_nextRec(first) && ses_msg_is_large_buff(first)) {
        dlq_remove(&first->qhdr);
        uint64_t len = 0;
        return ses_msg_take_block(scb, first, &len);
    }
    uint64_t total = 0;
    for (auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ); buff; buff = dlq_nextRec(buff)) {
        total += ses_msg_buff_size(buff);
    }
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(total + 1));
    if (text == nullptr) {
        return nullptr;
    }
    uint64_t at = 0;
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&msg->buffQ)) {
        at += ses_msg_copy_buff(buff, text + at, total - at);
        ses_msg_free_buff(scb, buff);
    }
    text[at] = 0;
    return text;
}

}  // namespace

status_t mgr_http_parse_json(ses_scb_t *scb, obj_template_t *obj, dlq_hdr_t *valQ) {
    QMX_RET_IF_MISSING(scb == nullptr || obj == nullptr || valQ == nullptr, ERR_MISSING_PARAMETER);
    auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (msg == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    xmlChar *text = take_body_text(scb, msg);
    if (text == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    xml_msg_hdr_t mhdr;
    xml_msg_init_hdr(&mhdr);
    // A body names its top node by module, as the data tree's root holds it.
    mhdr.top_allowed = TRUE;
    mhdr.tkc = tk_new_chain();
    status_t res = mhdr.tkc != nullptr ? NO_ERR : ERR_INT_MALLOC_FAILED;
    if (res == NO_ERR) {
        tk_setup_chain_json_buffer(mhdr.tkc, text);
        // The reader cuts the tokens as it goes: the chain keeps none to show.
        res = json_parse_text(scb, &mhdr, obj, valQ);
        if (res != NO_ERR && log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
            log_debug3("\nError: JSON parse failed (%s)\nJSON body: %s", status_text(res), to_char(text));
        }
    }
    xml_msg_clean_hdr(&mhdr);
    qmx_mem_free(text);
    return res;
}

boolean mgr_http_in_order(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    const ses_protocol_t protocol = ses_get_protocol(scb);
    return (protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI) &&
           scb->transport != SES_TRANSPORT_COAP && scb->transport != SES_TRANSPORT_COAP_DTLS;
}

void mgr_http_close_session(ses_scb_t *scb, const char *why) {
    QMX_VOID_IF_MISSING(scb == nullptr || why == nullptr);
    log_error("\nError: mgr_http: %s on session %u; session closed (%s)", why, scb->sid,
              status_text(ERR_SESSION_DROPPED));
    if (scb->fd >= 0) {
        // The server learns at once that nothing more will be read.
        (void)shutdown(scb->fd, SHUT_RDWR);
    }
    mgr_io_end_session(scb);
}

boolean mgr_http_dispatch_ex(ses_scb_t *scb, ses_msg_t *msg, uint32_t body_len, uint32_t body_encoding,
                             uint32_t http_status) {
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    // The oldest request stays queued until the response is known to be a final one.
    mgr_rpc_req_t *req = mgr_rpc_first_request(scb);
    if (req == nullptr) {
        // Responses pair with requests by order only: one too many means the pairing is lost.
        mgr_http_close_session(scb, "a response came for no request");
        return TRUE;
    }
    mgr_rpc_rpy_t *rpy = mgr_rpc_new_reply();
    if (rpy == nullptr) {
        mgr_rpc_free_request(mgr_rpc_take_first_request(scb));
        log_error("\nError: mgr_http: skipping incoming message, RPY alloc failed");
        return TRUE;
    }
    status_t res = NO_ERR;
    if (scb->transport == SES_TRANSPORT_COAP || scb->transport == SES_TRANSPORT_COAP_DTLS) {
        rpy->body_len = body_len;
        rpy->body_encoding = body_len != 0 ? body_encoding : 0;
        rpy->http_status = http_status;
        rpy->error = http_status >= 400 ? TRUE : FALSE;
    } else {
        res = msg != nullptr ? parse_http_response(scb, msg, req, rpy) : ERR_MISSING_PARAMETER;
    }
    if (res == NO_ERR && rpy->http_status >= 100 && rpy->http_status < 200) {
        // An interim response (100 Continue, 103 Early Hints): the final one is still to come.
        log_debug("\nmgr_http: interim response %u for request '%s'", rpy->http_status,
                  reinterpret_cast<const char *>(req->msg_id));
        mgr_rpc_free_reply(rpy);
        return TRUE;
    }
    req = mgr_rpc_take_first_request(scb);
    if (res == NO_ERR && !scb->event_stream_in && rpy->body_len != 0) {
        res = parse_body(scb, req, rpy);
    }
    if (res != NO_ERR) {
        rpy->res = res;
        rpy->error = TRUE;
    }
    if (req->replycb != nullptr) {
        if (!req->replycb(scb, req, rpy)) {
            return FALSE;
        }
    } else {
        mgr_rpc_free_reply(rpy);
        mgr_rpc_free_request(req);
    }
    if (scb->state == SES_ST_IN_MSG) {
        scb->state = SES_ST_IDLE;
    }
    return TRUE;
}
