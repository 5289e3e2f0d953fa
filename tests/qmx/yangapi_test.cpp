// The RESTCONF request control block: its names and numbers, its parameter and Accept records,
// and what its clean-up and its freeing release (every allocation is counted, so a record left
// behind or freed twice fails the test).

#include "yangapi.h"

#include <gtest/gtest.h>

#include <string>

#include "getcb.h"
#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "ses.h"
#include "srv_install.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1_res.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::S;
using tesk_test::X;

// Stands in "<null>" for a null pointer, so a check can compare any field as a string and still
// tell a missing text from an empty one.
std::string text(const xmlChar *t) {
    return t != nullptr ? S(t) : "<null>";
}

// The cases are plain numbers cast to the enum, which lets the second loop pass values the enum
// does not have. A method with no CoAP code gives -1: HEAD (2) has a name but gives -1, while
// PATCH (6) gives 6.
TEST(Yangapi, MethodNamesAndCoapCodes) {
    struct Case {
        uint32_t method;
        const char *name;
        int32_t coap;
    };
    const Case cases[] = {
        {0, "none", -1}, {1, "OPTIONS", -1}, {2, "HEAD", -1}, {3, "GET", 1},
        {4, "POST", 2},  {5, "PUT", 3},      {6, "PATCH", 6}, {7, "DELETE", 4},
    };
    for (const Case &c : cases) {
        obj_build::InternalErrors errs;
        EXPECT_EQ(text(yangapi_get_method_name(static_cast<yangapi_method_t>(c.method))), c.name);
        EXPECT_EQ(yangapi_cvt_method_coap(static_cast<yangapi_method_t>(c.method)), c.coap) << c.name;
        EXPECT_EQ(errs.count(), 0u);
    }
    // 8 is the first number past DELETE (7) and 0xffffffff the largest. Both give the same answers
    // as method 0, "none" and -1, so only the logged errors tell a bad number from a real 0.
    for (uint32_t bad : {8u, 0xffffffffu}) {
        obj_build::InternalErrors errs;
        EXPECT_EQ(text(yangapi_get_method_name(static_cast<yangapi_method_t>(bad))), "none");
        EXPECT_EQ(yangapi_cvt_method_coap(static_cast<yangapi_method_t>(bad)), -1);
        EXPECT_EQ(errs.count(), 2u) << "each logs the internal-error line";
    }
}

TEST(Yangapi, ContentValuesAndQueryParameterIds) {
    // Matching is exact and case-sensitive. "Config" and the empty text give 0, the same value as
    // "none", so a caller cannot tell an unknown name from "none" by the result.
    const struct {
        const char *name;
        uint32_t value;
    } contents[] = {{"config", 1}, {"nonconfig", 2}, {"all", 3}, {"none", 0}, {"Config", 0}, {"", 0}};
    for (const auto &c : contents) {
        EXPECT_EQ(yangapi_get_content_enum(X(c.name)), c.value) << c.name;
    }
    // Name and number must be inverses over the valid range: 2 gives "nonconfig", which gives 2
    // again. The value after the range, 4, has the name "illegal" instead.
    for (uint32_t v = 0; v <= 3; v++) {
        EXPECT_EQ(yangapi_get_content_enum(yangapi_get_content_name(static_cast<yangapi_content_t>(v))), v);
    }
    EXPECT_EQ(text(yangapi_get_content_name(static_cast<yangapi_content_t>(4))), "illegal");
    {
        obj_build::InternalErrors errs;
        EXPECT_EQ(yangapi_get_content_enum(nullptr), YANGAPI_CONTENT_NONE);
        EXPECT_EQ(errs.count(), 1u);
    }
    // Ids are not unique: the four confirmed-commit parameters share 10. 14 is the answer for an
    // unknown name, and the last rows show that the whole text must match, since a trailing space,
    // "=1" or one extra letter is enough to miss.
    const struct {
        const char *name;
        uint32_t id;
    } params[] = {
        {"content", 0},       {"depth", 1},       {"fields", 2},       {"filter", 3},
        {"insert", 4},        {"point", 5},       {"start-time", 6},   {"stop-time", 7},
        {"with-defaults", 8}, {"with-origin", 9}, {"confirmed", 10},   {"confirm-timeout", 10},
        {"persist", 10},      {"persist-id", 10}, {"with-owners", 11}, {"with-last-modified", 12},
        {"with-etag", 13},    {"", 14},           {"Depth", 14},       {"persist-id ", 14},
        {"depth=1", 14},      {"with-etags", 14},
    };
    for (const auto &p : params) {
        EXPECT_EQ(yangapi_get_query_param_id(X(p.name)), p.id) << "'" << p.name << "'";
    }
    EXPECT_EQ(yangapi_get_query_param_id(nullptr), YANGAPI_QP_NONE);
}

// The records copy the given number of bytes; a failed copy leaves nothing allocated.
TEST(Yangapi, ParametersAndAcceptEntriesCopyTheirTexts) {
    // Declared first so that it is destroyed last and its count takes in everything the test
    // allocates.
    AllocBalance balance;
    // The lengths, not a terminator, end the copies: 5 bytes of "depth=3" give "depth" and 1 byte
    // of "3&x" gives "3". Names and values can thus be cut straight out of a longer query string.
    yangapi_param_t *param = yangapi_new_param(X("depth=3"), 5, X("3&x"), 1);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(text(param->name), "depth");
    EXPECT_EQ(text(param->value), "3");
    yangapi_free_param(param);
    param = yangapi_new_param(X("fields"), 6, nullptr, 0);
    EXPECT_EQ(text(param->value), "<null>");
    yangapi_free_param(param);
    // Without a name the value is dropped too, although a text and length are given; the result is
    // still a record that has to be freed.
    param = yangapi_new_param(nullptr, 0, X("ignored"), 7);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->name, nullptr);
    EXPECT_EQ(param->value, nullptr);
    yangapi_free_param(param);
    yangapi_free_param(nullptr);

    // A missing subtype is filled with the text "none", while a missing parameter stays null.
    yangapi_accept_t *accept = yangapi_new_accept(X("application"), 11, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(text(accept->type), "application");
    EXPECT_EQ(text(accept->subtype), "none");
    EXPECT_EQ(accept->parm1, nullptr);
    yangapi_free_accept(accept);
    accept = yangapi_new_accept(X("text/xml"), 4, X("xml;q=1"), 3, X("q"), 1, X("0.5,"), 3);
    EXPECT_EQ(text(accept->type) + "/" + text(accept->subtype) + ";" + text(accept->parm1) + "=" +
                  text(accept->parm2),
              "text/xml;q=0.5");
    yangapi_free_accept(accept);
    yangapi_free_accept(nullptr);

    // Fails each allocation in turn: one for the record and one for each of the four texts. Null
    // must come back each time, and the balance shows whether the parts already made were
    // released. The parameter record below has two texts, hence three rounds.
    for (uint32_t n = 1; n <= 5; n++) {
        qmx_mem_fail_nth(n);
        yangapi_accept_t *a = yangapi_new_accept(X("t"), 1, X("s"), 1, X("p"), 1, X("v"), 1);
        qmx_mem_fail_off();
        EXPECT_EQ(a, nullptr) << n;
    }
    for (uint32_t n = 1; n <= 3; n++) {
        qmx_mem_fail_nth(n);
        yangapi_param_t *p = yangapi_new_param(X("n"), 1, X("v"), 1);
        qmx_mem_fail_off();
        EXPECT_EQ(p, nullptr) << n;
    }
}

// Everything a block can own, for the clean-up and freeing below.
struct Filled {
    // The lookups only refer to this template and the block never frees it. Each test has to free
    // it itself, after the block is gone.
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);

    void fill(yangapi_rcb_t *rcb) const {
        dlq_enque(&yangapi_new_param(X("depth"), 5, X("2"), 1)->qhdr, &rcb->paramQ);
        dlq_enque(&yangapi_new_accept(X("a"), 1, X("b"), 1, nullptr, 0, nullptr, 0)->qhdr, &rcb->acceptQ);
        dlq_enque(&yangapi_new_accept(X("c"), 1, nullptr, 0, nullptr, 0, nullptr, 0)->qhdr, &rcb->accept2Q);
        dlq_enque(&getcb_new_keyval(X("k1"))->qhdr, &rcb->keyvalQ);
        // Each lookup gets its own key through a queue on the stack. Nothing here frees "k2", so
        // the allocation count balances only if the lookup takes the key over.
        for (dlq_hdr_t *que : {&rcb->get2_lookupQ, &rcb->get2_lookup2Q}) {
            dlq_hdr_t keys;
            dlq_createSQue(&keys);
            dlq_enque(&getcb_new_keyval(X("k2"))->qhdr, &keys);
            dlq_enque(&getcb_new_get2_lookup(list, &keys)->qhdr, que);
        }
        // Every field gets its own copy, so a field that is missed or released twice upsets the
        // count. A text field added to the block is covered only once it is listed here.
        for (xmlChar **t :
             {&rcb->request_target, &rcb->request_xpath, &rcb->request_launch_xpath,
              &rcb->request_target_path, &rcb->request_fields, &rcb->content_type, &rcb->accept,
              &rcb->query_select, &rcb->query_test, &rcb->query_point, &rcb->query_insert, &rcb->etag,
              &rcb->last_modified, &rcb->location, &rcb->origin, &rcb->fragment, &rcb->query_string}) {
            *t = xml_strdup(X("text"));
        }
        for (xpath_pcb_t **pcb : {&rcb->request_xpath_pcb, &rcb->query_select_pcb, &rcb->query_test_pcb}) {
            *pcb = xpath_new_pcb(X("/top"), nullptr);
        }
        for (xpath_result_t **res :
             {&rcb->request_xpath_result, &rcb->query_select_result, &rcb->query_test_result}) {
            *res = xpath_new_result(XP_RT_STRING);
        }
        for (val_value_t **val : {&rcb->etag_val, &rcb->last_modified_val, &rcb->location_val}) {
            *val = val_new_value();
        }
    }
};

TEST(Yangapi, CleanFreesOnlyThePerRequestPartAndFreeFreesAll) {
    AllocBalance balance;
    Filled filled;
    yangapi_rcb_t *rcb = yangapi_new_rcb();
    ASSERT_NE(rcb, nullptr);
    filled.fill(rcb);
    yangapi_clean_rcb(rcb);
    // released and cleared
    EXPECT_TRUE(dlq_isEmpty(&rcb->keyvalQ) && dlq_isEmpty(&rcb->get2_lookupQ) &&
                dlq_isEmpty(&rcb->get2_lookup2Q));
    // The pointers must be cleared as well as freed, because yangapi_free_rcb runs on the same
    // block later and would otherwise free them again.
    for (xmlChar *t :
         {rcb->request_xpath, rcb->request_launch_xpath, rcb->request_target_path, rcb->request_fields,
          rcb->content_type, rcb->accept, rcb->fragment, rcb->query_string}) {
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(rcb->request_xpath_pcb, nullptr);
    EXPECT_EQ(rcb->request_xpath_result, nullptr);
    // kept
    EXPECT_EQ(dlq_count(&rcb->paramQ), 1u);
    EXPECT_EQ(dlq_count(&rcb->acceptQ), 1u);
    EXPECT_EQ(dlq_count(&rcb->accept2Q), 1u);
    // Reading the texts, rather than only testing for null, shows that the kept fields still hold
    // their contents after the clean-up.
    for (xmlChar *t : {rcb->request_target, rcb->query_select, rcb->query_test, rcb->query_point,
                       rcb->query_insert, rcb->etag, rcb->last_modified, rcb->location, rcb->origin}) {
        EXPECT_EQ(text(t), "text");
    }
    EXPECT_NE(rcb->query_select_pcb, nullptr);
    EXPECT_NE(rcb->query_test_result, nullptr);
    EXPECT_NE(rcb->etag_val, nullptr);
    // the next request's key values go alone; the block is freed with all it still holds
    dlq_enque(&getcb_new_keyval(X("k3"))->qhdr, &rcb->keyvalQ);
    dlq_hdr_t keys;
    dlq_createSQue(&keys);
    dlq_enque(&getcb_new_get2_lookup(filled.list, &keys)->qhdr, &rcb->get2_lookupQ);
    // Narrower than yangapi_clean_rcb: it empties keyvalQ but leaves the lookup just queued, which
    // yangapi_free_rcb then has to release.
    yangapi_clean_keyvalQ(rcb);
    EXPECT_TRUE(dlq_isEmpty(&rcb->keyvalQ));
    EXPECT_EQ(dlq_count(&rcb->get2_lookupQ), 1u);
    yangapi_free_rcb(rcb);
    yangapi_clean_rcb(nullptr);
    yangapi_free_rcb(nullptr);
    obj_free_template(filled.list);
}

// A session frees its request block, and all the block holds, with itself.
TEST(Yangapi, SessionFreesItsBlock) {
    srv_install();  // a session frees its RESTCONF block through start-up's table
    // Counting starts after srv_install, so anything start-up allocates and keeps is not held
    // against the session.
    AllocBalance balance;
    Filled filled;
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    scb->rcb = yangapi_new_rcb();
    ASSERT_NE(scb->rcb, nullptr);
    filled.fill(scb->rcb);
    // The block is freed only through the session, and without yangapi_clean_rcb first, so freeing
    // must also cope with a block whose per-request fields are still filled.
    ses_free_scb(scb);
    obj_free_template(filled.list);
}

}  // namespace
