#pragma once
// What the HTTP tests keep of each reply a request's callback gets, and the schema the canned
// bodies of tests/peers/http_peer.py are read against: the test module's container "top"
// (mgr_parse_fixture.h) and an error document module of our own ("errors" with its "error"
// entries), loaded beside it.

#include <string>
#include <vector>

#include "mgr_parse_fixture.h"
#include "mgr_rpc.h"
#include "qmx_mem.h"
#include "typ_base.h"
#include "val.h"
#include "val_print.h"

namespace mgr_http_fixture {

using tesk_test::S;
using tesk_test::X;

inline const char *ERRORS_MODULE = R"(module ex-errors {
  yang-version 1.1;
  namespace "urn:ex:errors";
  prefix err;
  container errors {
    config false;
    list error {
      leaf error-type { type string; }
      leaf error-tag { type string; }
      leaf error-message { type string; }
    }
  }
}
)";

// A value as one line: "name=text" for a simple value, "name{child,child}" otherwise.
inline std::string describe(const val_value_t *val) {
    if (val == nullptr) {
        return "<none>";
    }
    const std::string name = val->name != nullptr ? S(val->name) : "";
    val_value_t *child = val_get_first_child(val);
    if (child == nullptr) {
        if (!typ_is_simple(val->btyp) || val->btyp == QMX_BT_EMPTY) {
            return name;
        }
        xmlChar *text = val_make_sprintf_string(val);
        const std::string out = name + "=" + (text != nullptr ? S(text) : "<no text>");
        qmx_mem_free(text);
        return out;
    }
    std::string out = name + "{";
    for (; child != nullptr; child = val_get_next_child(child)) {
        out += describe(child);
        out += val_get_next_child(child) != nullptr ? "," : "";
    }
    return out + "}";
}

struct Answer {
    std::string req_id;
    std::string uri;
    status_t res = NO_ERR;
    bool error = false;
    uint32_t http_status = 0;
    std::string reason;
    uint32_t body_len = 0;
    uint32_t body_encoding = 0;
    std::vector<std::string> fields;  // "name: value"
    std::string value;                // the reply value, described
    size_t more_json = 0;             // JSON values beside the reply value
};

inline std::vector<Answer> &answers() {
    static std::vector<Answer> all;
    return all;
}

// A reply callback that keeps what the reply said and frees both records.
inline boolean keep_answer(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    Answer a;
    a.req_id = S(req->msg_id);
    a.uri = req->uri != nullptr ? S(req->uri) : "";
    a.res = rpy->res;
    a.error = rpy->error;
    a.http_status = rpy->http_status;
    a.reason = rpy->reason;
    a.body_len = rpy->body_len;
    a.body_encoding = rpy->body_encoding;
    for (auto *line = dlq_firstRec<mgr_rpc_hdrline_t>(&rpy->hdrlineQ); line != nullptr;
         line = dlq_nextRec(line)) {
        a.fields.push_back(S(line->name) + ": " + (line->value != nullptr ? S(line->value) : "<null>"));
    }
    a.value = rpy->reply != nullptr && rpy->reply->name != nullptr ? describe(rpy->reply) : "<empty>";
    a.more_json = dlq_count(&rpy->jsonQ);
    answers().push_back(a);
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

inline bool has_field(const Answer &a, const std::string &line) {
    for (const std::string &field : a.fields) {
        if (field == line) {
            return true;
        }
    }
    return false;
}

// The values the canned bodies give.
inline const char *TOP_VALUE = "top{i8=7,s=alpha}";  // in schema order
inline const char *ERRORS_VALUE =
    "errors{error{error-type=protocol,error-tag=invalid-value,"
    "error-message=no such resource}}";

}  // namespace mgr_http_fixture
