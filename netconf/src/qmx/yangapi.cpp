/*
 * Builds and releases the request control block with its parameter and accept records, and
 * translates between protocol names and enum values by table. Records are allocated zeroed and
 * their text is copied, so the release functions can also take back a half-built record after a
 * failed copy. A control block is made by yangapi_new_rcb, may be emptied of part of its request
 * state by yangapi_clean_rcb, and ends in yangapi_free_rcb, which runs the same cleaning first and
 * then releases the rest.
 */
#include "yangapi.h"

#include <initializer_list>
#include <string_view>

#include "getcb.h"
#include "qmx_mem.h"
#include "status.h"
#include "val.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1_res.h"

namespace {

using qmx_text::X;

// A counted copy of len bytes, or NULL for no text; *failed is set when the copy failed.
xmlChar *copy_or_null(const xmlChar *text, uint32_t len, bool *failed) {
    if (text == nullptr) {
        return nullptr;
    }
    // The flag is raised but not reset here, so a caller can pass one flag through several copies
    // and test it once at the end.
    xmlChar *copy = xml_strndup(text, len);
    *failed = *failed || copy == nullptr;
    return copy;
}

// Clearing the pointer as well lets yangapi_free_rcb clean again after an earlier
// yangapi_clean_rcb without releasing the same text twice.
void free_text(xmlChar **text) {
    qmx_mem_free(*text);
    *text = nullptr;
}

void free_xpath(xpath_pcb_t **pcb, xpath_result_t **result) {
    xpath_free_pcb(*pcb);
    *pcb = nullptr;
    xpath_free_result(*result);
    *result = nullptr;
}

void free_value(val_value_t **val) {
    val_free_value(*val);
    *val = nullptr;
}

void free_accepts(dlq_hdr_t *que) {
    while (auto *accept = dlq_dequeRec<yangapi_accept_t>(que)) {
        yangapi_free_accept(accept);
    }
}

// Both tables are indexed by the enum value, so their order must follow the enums, and a new
// enumerator needs its name at the same position.
constexpr const char *METHOD_NAMES[] = {"none", "OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE"};
constexpr const char *CONTENT_NAMES[] = {"none", "config", "nonconfig", "all"};

struct query_name_t {
    std::string_view name;
    yangapi_query_param_t id;
};
// Four names share YANGAPI_QP_CONFIRMED_COMMIT, so a caller that has to tell "persist" from
// "confirm-timeout" must still look at the name itself.
constexpr query_name_t QUERY_NAMES[] = {
    {"content", YANGAPI_QP_CONTENT},
    {"depth", YANGAPI_QP_DEPTH},
    {"fields", YANGAPI_QP_FIELDS},
    {"filter", YANGAPI_QP_FILTER},
    {"insert", YANGAPI_QP_INSERT},
    {"point", YANGAPI_QP_POINT},
    {"start-time", YANGAPI_QP_START_TIME},
    {"stop-time", YANGAPI_QP_STOP_TIME},
    {"with-defaults", YANGAPI_QP_WITH_DEFAULTS},
    {"with-origin", YANGAPI_QP_WITH_ORIGIN},
    {"confirmed", YANGAPI_QP_CONFIRMED_COMMIT},
    {"confirm-timeout", YANGAPI_QP_CONFIRMED_COMMIT},
    {"persist", YANGAPI_QP_CONFIRMED_COMMIT},
    {"persist-id", YANGAPI_QP_CONFIRMED_COMMIT},
    {"with-owners", YANGAPI_QP_WITH_OWNERS},
    {"with-last-modified", YANGAPI_QP_WITH_LAST_MODIFIED},
    {"with-etag", YANGAPI_QP_WITH_ETAG},
};

}  // namespace

yangapi_param_t *yangapi_new_param(const xmlChar *name, uint32_t namelen, const xmlChar *value,
                                   uint32_t valuelen) {
    auto *param = static_cast<yangapi_param_t *>(qmx_mem_zalloc(sizeof(yangapi_param_t)));
    // Without a name the zeroed record is returned as it is, and a value passed along with it is
    // ignored. NULL therefore means that memory ran out, not that the name was missing.
    if (param == nullptr || name == nullptr) {
        return param;
    }
    bool failed = false;
    param->name = copy_or_null(name, namelen, &failed);
    param->value = copy_or_null(value, valuelen, &failed);
    if (failed) {
        yangapi_free_param(param);
        return nullptr;
    }
    return param;
}

void yangapi_free_param(yangapi_param_t *param) {
    QMX_VOID_QUIET_IF_MISSING(!param);
    qmx_mem_free(param->name);
    qmx_mem_free(param->value);
    qmx_mem_free(param);
}

yangapi_accept_t *yangapi_new_accept(const xmlChar *type, uint32_t typelen, const xmlChar *subtype,
                                     uint32_t subtypelen, const xmlChar *parm1, uint32_t parm1len,
                                     const xmlChar *parm2, uint32_t parm2len) {
    auto *accept = static_cast<yangapi_accept_t *>(qmx_mem_zalloc(sizeof(yangapi_accept_t)));
    if (accept == nullptr) {
        return nullptr;
    }
    bool failed = false;
    accept->type = copy_or_null(type, typelen, &failed);
    // An absent subtype is stored as the text "none", while an absent type or parameter stays
    // NULL. This copy can bypass the helper, hence the separate test for NULL below.
    accept->subtype = subtype != nullptr ? copy_or_null(subtype, subtypelen, &failed) : xml_strdup(X("none"));
    failed = failed || accept->subtype == nullptr;
    accept->parm1 = copy_or_null(parm1, parm1len, &failed);
    accept->parm2 = copy_or_null(parm2, parm2len, &failed);
    if (failed) {
        yangapi_free_accept(accept);
        return nullptr;
    }
    return accept;
}

void yangapi_free_accept(yangapi_accept_t *accept) {
    QMX_VOID_QUIET_IF_MISSING(!accept);
    qmx_mem_free(accept->type);
    qmx_mem_free(accept->subtype);
    qmx_mem_free(accept->parm1);
    qmx_mem_free(accept->parm2);
    qmx_mem_free(accept);
}

yangapi_rcb_t *yangapi_new_rcb(void) {
    auto *rcb = static_cast<yangapi_rcb_t *>(qmx_mem_zalloc(sizeof(yangapi_rcb_t)));
    if (!rcb) {
        return nullptr;
    }
    // The queue headers have to be set up before the block is handed out, because yangapi_free_rcb
    // dequeues from them even if nothing was ever added.
    for (dlq_hdr_t *que : {&rcb->paramQ, &rcb->keyvalQ, &rcb->acceptQ, &rcb->accept2Q, &rcb->get2_lookupQ,
                           &rcb->get2_lookup2Q}) {
        dlq_createSQue(que);
    }
    return rcb;
}

void yangapi_clean_keyvalQ(yangapi_rcb_t *rcb) {
    QMX_VOID_IF_MISSING(!rcb);
    getcb_clean_keyvalQ(&rcb->keyvalQ);
}

// Releases only part of the block and keeps the block itself. The parameter and accept queues,
// request_target and the query_select, query_test, query_point and query_insert fields keep their
// contents until yangapi_free_rcb.
void yangapi_clean_rcb(yangapi_rcb_t *rcb) {
    QMX_VOID_QUIET_IF_MISSING(!rcb);
    getcb_clean_get2_lookupQ(&rcb->get2_lookupQ);
    getcb_clean_get2_lookupQ(&rcb->get2_lookup2Q);
    getcb_clean_keyvalQ(&rcb->keyvalQ);
    for (xmlChar **text :
         {&rcb->request_xpath, &rcb->request_launch_xpath, &rcb->request_target_path, &rcb->request_fields,
          &rcb->content_type, &rcb->accept, &rcb->fragment, &rcb->query_string}) {
        free_text(text);
    }
    free_xpath(&rcb->request_xpath_pcb, &rcb->request_xpath_result);
}

// The block owns the records in its queues: they are released here, so nothing may hold on to a
// parameter or accept record beyond this call.
void yangapi_free_rcb(yangapi_rcb_t *rcb) {
    QMX_VOID_QUIET_IF_MISSING(!rcb);
    yangapi_clean_rcb(rcb);
    while (auto *param = dlq_dequeRec<yangapi_param_t>(&rcb->paramQ)) {
        yangapi_free_param(param);
    }
    free_accepts(&rcb->acceptQ);
    free_accepts(&rcb->accept2Q);
    for (xmlChar **text :
         {&rcb->request_target, &rcb->query_select, &rcb->query_test, &rcb->query_point, &rcb->query_insert,
          &rcb->etag, &rcb->last_modified, &rcb->location, &rcb->origin}) {
        free_text(text);
    }
    free_xpath(&rcb->query_select_pcb, &rcb->query_select_result);
    free_xpath(&rcb->query_test_pcb, &rcb->query_test_result);
    for (val_value_t **val : {&rcb->etag_val, &rcb->last_modified_val, &rcb->location_val}) {
        free_value(val);
    }
    qmx_mem_free(rcb);
}

const xmlChar *yangapi_get_method_name(yangapi_method_t method) {
    // DELETE must stay the last enumerator, since this bound is what keeps the index inside
    // METHOD_NAMES.
    if (method > YANGAPI_METHOD_DELETE) {
        QMX_INTERNAL_ERROR();
        return X(METHOD_NAMES[YANGAPI_METHOD_NONE]);
    }
    return X(METHOD_NAMES[method]);
}

// The results are CoAP method codes, which do not follow the enum order: DELETE gives 4 and PATCH
// gives 6, as 5 is FETCH in CoAP. Methods without a CoAP counterpart give -1, and so does a value
// outside the enum, which is also reported as an internal error.
int32_t yangapi_cvt_method_coap(yangapi_method_t method) {
    switch (method) {
        case YANGAPI_METHOD_NONE:
        case YANGAPI_METHOD_OPTIONS:
        case YANGAPI_METHOD_HEAD:
            return -1;
        case YANGAPI_METHOD_GET:
            return 1;
        case YANGAPI_METHOD_POST:
            return 2;
        case YANGAPI_METHOD_PUT:
            return 3;
        case YANGAPI_METHOD_DELETE:
            return 4;
        case YANGAPI_METHOD_PATCH:
            return 6;
    }
    QMX_INTERNAL_ERROR();
    return -1;
}

yangapi_content_t yangapi_get_content_enum(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, YANGAPI_CONTENT_NONE);
    // The search starts after "none", so that text and an unknown one both end in
    // YANGAPI_CONTENT_NONE, and a caller cannot tell them apart.
    for (uint32_t i = YANGAPI_CONTENT_CONFIG; i <= YANGAPI_CONTENT_ALL; i++) {
        if (xml_strcmp(name, X(CONTENT_NAMES[i])) == 0) {
            return static_cast<yangapi_content_t>(i);
        }
    }
    return YANGAPI_CONTENT_NONE;
}

const xmlChar *yangapi_get_content_name(yangapi_content_t content) {
    return X(content <= YANGAPI_CONTENT_ALL ? CONTENT_NAMES[content] : "illegal");
}

yangapi_query_param_t yangapi_get_query_param_id(const xmlChar *name) {
    if (name == nullptr) {
        return YANGAPI_QP_NONE;
    }
    // The view makes the comparison cover the full length and respect case: "depth" matches,
    // "Depth" and "depths" do not.
    const std::string_view text(reinterpret_cast<const char *>(name));
    for (const query_name_t &entry : QUERY_NAMES) {
        if (entry.name == text) {
            return entry.id;
        }
    }
    return YANGAPI_QP_NONE;
}
