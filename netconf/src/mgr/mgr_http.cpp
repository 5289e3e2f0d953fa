#include "mgr_http.h"

#include <algorithm>
#include <string_view>

#include "log.h"
#include "mgr_rpc.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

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

void mgr_http_send_request_headers(ses_scb_t *scb, mgr_rpc_req_t *req) {
    QMX_VOID_IF_MISSING(scb == nullptr || req == nullptr);
}

boolean mgr_http_dispatch_ex(ses_scb_t *scb, ses_msg_t *msg, uint32_t body_len, uint32_t body_encoding,
                             uint32_t http_status) {
    (void)msg;
    (void)body_len;
    (void)body_encoding;
    (void)http_status;
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    mgr_rpc_req_t *req = mgr_rpc_take_first_request(scb);
    if (req == nullptr) {
        log_info("\nmgr_http_dispatch: dropping reply, no request found");
        return TRUE;
    }
    mgr_rpc_rpy_t *rpy = mgr_rpc_new_reply();
    if (rpy == nullptr) {
        mgr_rpc_free_request(req);
        log_error("\nError: mgr_http: skipping incoming message, RPY alloc failed");
        return TRUE;
    }
    // The response is not read yet: its request is answered, so that nobody waits for it.
    rpy->res = ERR_OPERATION_NOT_SUPPORTED;
    rpy->error = TRUE;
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
