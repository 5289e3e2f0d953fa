// The request head of RESTCONF and YANG-API requests (see mgr_http.h).

#include <string_view>

#include "log.h"
#include "mgr_http.h"
#include "mgr_rpc.h"
#include "yangapi.h"

namespace {

// A null text becomes an empty view, so a session without a peer address gives an empty Host value
// instead of a read through null. The view borrows the bytes and must not outlive the text.
std::string_view view_of(const xmlChar *text) {
    return text != nullptr ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

// A request line holds the target between two spaces: anything that could end the line, split
// it or stand for something else on the way is sent as "%XX".
bool needs_escape(unsigned char ch) {
    // Space (0x20) and DEL (0x7F) both fall inside the bounds. A '%' does not, so escapes already
    // present in a URI pass through once and are not doubled.
    return ch <= 0x20 || ch >= 0x7f;
}

void append_target(std::string *head, std::string_view uri) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : uri) {
        // The high bits index the hex table, so the byte must be unsigned: 0xC3 gives 12 and 3,
        // hence "%C3", where a negative char would index before the table.
        const auto ch = static_cast<unsigned char>(c);
        if (needs_escape(ch)) {
            *head += '%';
            *head += hex[ch >> 4];
            *head += hex[ch & 0xF];
        } else {
            *head += c;
        }
    }
}

// The Host field: the address the session was opened with, an IPv6 literal in brackets.
status_t append_host(std::string *head, std::string_view host) {
    // A bad host is refused, not escaped, and the whole name is checked before anything is
    // appended.
    for (const char c : host) {
        if (needs_escape(static_cast<unsigned char>(c))) {
            log_error("\nError: mgr_http: host name '%.*s' cannot be sent in a Host field",
                      static_cast<int>(host.size()), host.data());
            return ERR_INVALID_VALUE;
        }
    }
    // A colon marks an IPv6 literal: "::1" is sent as "[::1]", while an address that already
    // starts with a bracket stays as it is.
    const bool bracket = !host.empty() && host.find(':') != std::string_view::npos && host.front() != '[';
    *head += "Host: ";
    if (bracket) {
        *head += '[';
    }
    *head += host;
    if (bracket) {
        *head += ']';
    }
    *head += "\r\n";
    return NO_ERR;
}

const char *accept_types(uint32_t protocol, uint32_t encoding, uint32_t kind) {
    // The encoding plays no part here for YANG-API, whose URI carries the wish for XML instead
    // (mgr_http_make_uri_body).
    if (protocol == QMX_PROTO_YANGAPI) {
        return "application/xml, application/json, text/xml, text/json, */*";
    }
    if (encoding == QMX_MSG_ENC_JSON) {
        return "application/yang-data+json, */*";
    }
    return kind == MGR_RPC_KIND_EVENT_STREAM ? "text/event-stream, */*" : "application/yang-data+xml, */*";
}

const char *content_type(uint32_t protocol, uint32_t encoding) {
    const bool json = encoding == QMX_MSG_ENC_JSON;
    if (protocol == QMX_PROTO_YANGAPI) {
        return json ? "application/json" : "application/xml";
    }
    return json ? "application/yang-data+json" : "application/yang-data+xml";
}

}  // namespace

status_t mgr_http_make_request_head(const ses_scb_t *scb, const mgr_rpc_req_t *req, std::string *head) {
    QMX_RET_IF_MISSING(scb == nullptr || req == nullptr || head == nullptr, ERR_MISSING_PARAMETER);
    // The request records the session's protocol and encoding when it is sent.
    const uint32_t protocol = req->protocol;
    const uint32_t encoding = req->msg_encoding;
    const bool known_protocol = protocol == QMX_PROTO_YANGAPI || protocol == QMX_PROTO_RESTCONF;
    const bool known_encoding = encoding == QMX_MSG_ENC_XML || encoding == QMX_MSG_ENC_JSON;
    const bool known_method =
        req->http_method >= YANGAPI_METHOD_OPTIONS && req->http_method <= YANGAPI_METHOD_DELETE;
    // The method range is checked before the cast to yangapi_method_t below, and the URI before it
    // is appended.
    if (!known_protocol || !known_encoding || !known_method || req->uri == nullptr) {
        log_error("\nError: mgr_http: cannot write a request head (protocol %u, encoding %u, method %u%s)",
                  protocol, encoding, req->http_method, req->uri == nullptr ? ", no URI" : "");
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    // The head grows in a local string that is moved out only at the end, so a refused host leaves
    // the caller's string untouched.
    std::string text;
    text += reinterpret_cast<const char *>(
        yangapi_get_method_name(static_cast<yangapi_method_t>(req->http_method)));
    text += ' ';
    append_target(&text, view_of(req->uri));
    text += " HTTP/1.1\r\n";
    const status_t res = append_host(&text, view_of(scb->peeraddr));
    if (res != NO_ERR) {
        return res;
    }
    text += "Accept: ";
    text += accept_types(protocol, encoding, req->request_kind);
    text += "\r\n";
    // These fields promise a chunked body, so whoever sends req->data must write it in chunks
    // right after the empty line.
    if (req->data != nullptr) {
        text += "Content-Type: ";
        text += content_type(protocol, encoding);
        text += "\r\nTransfer-Encoding: chunked\r\n";
    }
    text += "\r\n";
    *head = std::move(text);
    return NO_ERR;
}

status_t mgr_http_send_request_headers(ses_scb_t *scb, mgr_rpc_req_t *req) {
    std::string head;
    // A null session is refused in this call, which is why scb can be read below without a check
    // of its own.
    const status_t res = mgr_http_make_request_head(scb, req, &head);
    if (res != NO_ERR) {
        return res;
    }
    log_debug3("\nmgr_http: request head for session %u:\n%s", scb->sid, head.c_str());
    ses_put_str(scb, reinterpret_cast<const xmlChar *>(head.c_str()));
    return NO_ERR;
}
