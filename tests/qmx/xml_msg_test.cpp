// Message header: message ids, prefix generation and the prefix map, xmlns builders, depth.

#include "xml_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Every test gets a fresh header, msg_, over a registry whose namespace ids are known in advance.
// balance_ is a member, so it is built before SetUp and destroyed after TearDown, and its span
// takes in the registries and the header as well as the test body.
class XmlMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        // Ids 9 to 12 in order; 12 is the namespace under test.
        for (int i = 9; i <= 12; ++i) {
            const std::string uri = "urn:t:" + std::to_string(i);
            const std::string pfix = "own" + std::to_string(i);
            xmlns_id_t id = 0;
            ASSERT_EQ(xmlns_register_ns(X(uri.c_str()), X(pfix.c_str()), X(pfix.c_str()), nullptr, &id),
                      NO_ERR);
            // The tests spell these ids out, as in "n12" or "urn:t:10", so a registry that hands
            // out other numbers has to stop the test here.
            ASSERT_EQ(id, i);
        }
        const char *const wellknown[][3] = {{XMLNS_NC_URN, "nc", "ietf-netconf"},
                                            {XMLNS_QMX_URN, "qmx", "tesk-qmx"},
                                            {XMLNS_ATTRS_URN, "attrs", "teskworks-attrs"},
                                            {XMLNS_ORIGIN_URN, "or", "ietf-origin"}};
        for (const auto &w : wellknown) {
            xmlns_id_t id = 0;
            ASSERT_EQ(xmlns_register_ns(X(w[0]), X(w[1]), X(w[2]), nullptr, &id), NO_ERR);
        }
        // An id of 0 would mean the namespace is not known, and the tests that generate
        // declarations compare against these two.
        ASSERT_NE(xmlns_qmx_id(), 0);
        ASSERT_NE(xmlns_origin_id(), 0);
        xml_msg_init_hdr(&msg_);
    }
    void TearDown() override {
        // The header is cleaned while the registries that its entries refer to by id are still up.
        xml_msg_clean_hdr(&msg_);
        tesk_test::stop_registries();
    }
    // An entry that takes a prefix for another namespace.
    void take(xmlns_id_t nsid, const char *pfix) {
        xmlns_pmap_t *pmap = xmlns_new_pmap(0);
        pmap->nm_id = nsid;
        pmap->nm_pfix = xml_strdup(X(pfix));
        // The entry goes to the end of the queue whatever its id, and it belongs to the header
        // from here on together with its copied prefix, so no test frees it.
        dlq_enque(&pmap->qhdr, &msg_.prefixQ);
    }
    // Each entry reads id=prefix, with a * at the end when nm_topattr is set, as in "11=x*". Queue
    // order is kept, so comparing the whole vector checks the sorting too.
    std::vector<std::string> map_prefixes() {
        std::vector<std::string> out;
        for (auto *p = dlq_firstRec<xmlns_pmap_t>(&msg_.prefixQ); p; p = dlq_nextRec(p)) {
            out.push_back(std::to_string(p->nm_id) + "=" + S(p->nm_pfix) + (p->nm_topattr ? "*" : ""));
        }
        return out;
    }
    xml_msg_hdr_t msg_{};
    tesk_test::AllocBalance balance_;
};

TEST_F(XmlMsgTest, MessageIdsWrapToOne) {
    xml_msg_hdr_t a{}, b{};
    xml_msg_init_hdr(&a);
    xml_msg_init_hdr(&b);
    // The counter is shared by all headers and msg_ has already drawn from it in SetUp, so this
    // compares two neighbours and not fixed numbers.
    EXPECT_EQ(xml_msg_get_msgid(&b), xml_msg_get_msgid(&a) + 1);
    xml_msg_clean_hdr(&a);
    xml_msg_clean_hdr(&b);

    // This is the highest 32-bit value. The header after it gets 1, so the wrap skips 0.
    xml_msg_set_next_msgid(4294967295u);
    xml_msg_init_hdr(&a);
    xml_msg_init_hdr(&b);
    EXPECT_EQ(xml_msg_get_msgid(&a), 4294967295u);
    EXPECT_EQ(xml_msg_get_msgid(&b), 1u);
    xml_msg_clean_hdr(&a);
    xml_msg_clean_hdr(&b);

    // After the wrap handed out 1 the next id would be 2, so the 1 expected below shows that
    // xml_msg_init set the counter back.
    xml_msg_init();
    xml_msg_init_hdr(&a);
    EXPECT_EQ(xml_msg_get_msgid(&a), 1u);
    xml_msg_clean_hdr(&a);
}

// A null buffer with size 0 makes the call allocate the result, which the test then frees. The
// registered prefix is tried first. Once another id holds it, a letter from n onward is put before
// the namespace id, so 12 gives n12 and, with that taken as well, o12. buff is set back to null
// each time because a non-null pointer stands for a buffer of the caller's.
TEST_F(XmlMsgTest, OwnPrefixThenLettersInOrder) {
    xmlChar *buff = nullptr;
    ASSERT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &buff, 0), NO_ERR);
    EXPECT_EQ(S(buff), "own12");
    qmx_mem_free(buff);

    take(9, "own12");
    buff = nullptr;
    ASSERT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &buff, 0), NO_ERR);
    EXPECT_EQ(S(buff), "n12");
    qmx_mem_free(buff);

    take(10, "n12");
    buff = nullptr;
    ASSERT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &buff, 0), NO_ERR);
    EXPECT_EQ(S(buff), "o12");
    qmx_mem_free(buff);
}

TEST_F(XmlMsgTest, AllLettersTakenFailsAndLogs) {
    take(9, "own12");
    // n..z then a..n: 27 candidates, n counted twice.
    for (char c = 'a'; c <= 'z'; ++c) {
        take(10, (std::string(1, c) + "12").c_str());
    }
    xmlChar *buff = nullptr;
    EXPECT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &buff, 0), ERR_OPERATION_FAILED);
    qmx_mem_free(buff);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    // Starting from true shows that the failing call itself writes false. Its null result carries
    // no status, so the reason can be seen in the log alone.
    boolean xneeded = true;
    EXPECT_EQ(xml_msg_get_prefix(&msg_, 0, 12, nullptr, &xneeded), nullptr);
    EXPECT_FALSE(xneeded);
    EXPECT_TRUE(log.contains("\nError: generate prefix failed (operation failed)")) << log.text();
}

TEST_F(XmlMsgTest, CallerBuffersAndLongOwnPrefix) {
    xmlChar small[4];
    xmlChar *p = small;
    // own12 takes six bytes with its NUL and the buffer has four.
    EXPECT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &p, sizeof small), ERR_TOO_BIG);
    take(9, "own12");
    // With own12 taken the call goes on to generated prefixes, where a short buffer is reported
    // with a status of its own.
    EXPECT_EQ(xml_msg_gen_new_prefix(&msg_, 12, &p, sizeof small), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(xml_msg_gen_new_prefix(nullptr, 12, &p, sizeof small), ERR_INT_NULL_PTR);

    // A registered prefix of exactly the allocated size needs room for its NUL.
    const std::string longp(48, 'q');
    xmlns_id_t id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:t:long"), X(longp.c_str()), X("longmod"), nullptr, &id), NO_ERR);
    xmlChar *buff = nullptr;
    ASSERT_EQ(xml_msg_gen_new_prefix(&msg_, id, &buff, 0), NO_ERR);
    EXPECT_EQ(S(buff), longp);
    qmx_mem_free(buff);
}

TEST_F(XmlMsgTest, DeclarationsNeededByMode) {
    struct Case {
        const char *name;
        bool prefix_mode;
        xmlns_id_t parent;
        bool want;
    };
    const Case cases[] = {
        {"default, same ns", false, 12, false},
        {"default, other ns", false, 11, true},
        {"prefix, same ns", true, 12, false},
        {"prefix, other ns", true, 11, true},
    };
    // A new header for each case keeps the entry made by one case from counting as known in the
    // next. The second call is the one under test: with parent 11 the child in 12 needs a
    // declaration, with parent 12 it does not, in either mode.
    for (const Case &c : cases) {
        xml_msg_hdr_t m{};
        xml_msg_init_hdr(&m);
        m.flags = c.prefix_mode ? XML_MSG_FL_PREFIX : 0;
        boolean xneeded = false;
        // The first use creates the entry and always declares.
        ASSERT_NE(xml_msg_get_prefix(&m, 11, 12, nullptr, &xneeded), nullptr);
        EXPECT_TRUE(xneeded);
        EXPECT_EQ(S(xml_msg_get_prefix(&m, c.parent, 12, nullptr, &xneeded)), "own12");
        EXPECT_EQ(xneeded, c.want) << c.name;
        xml_msg_clean_hdr(&m);
    }
}

// Both namespaces are entered in the map through attributes, but only the metadata one is then
// reported as needing no declaration. xneeded is true before the first call, so the false is the
// call's own answer.
TEST_F(XmlMsgTest, DefaultModeSkipsTopDeclaredMetadataNamespaces) {
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    ASSERT_EQ(add_attr_to_map(&msg_, &attrs, xmlns_wda_id()), NO_ERR);
    ASSERT_EQ(add_attr_to_map(&msg_, &attrs, 12), NO_ERR);
    boolean xneeded = true;
    xml_msg_get_prefix(&msg_, 11, xmlns_wda_id(), nullptr, &xneeded);
    EXPECT_FALSE(xneeded);
    xml_msg_get_prefix(&msg_, 11, 12, nullptr, &xneeded);
    EXPECT_TRUE(xneeded) << "default-namespace elements still need their own xmlns";
    // The attribute queue is local and cleaning the header does not empty it, so whatever the
    // calls put there is freed here.
    while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs)) {
        xml_free_attr(a);
    }
}

// The namespaces are asked for in the order 12, 10, 11 and the map lists them as 10, 11, 12. None
// has a * yet: handing out a prefix does not mark it as declared at the top.
TEST_F(XmlMsgTest, MapStaysSortedAndXpathPrefixesDeclareLater) {
    boolean xneeded = false;
    xml_msg_get_prefix(&msg_, 0, 12, nullptr, &xneeded);
    EXPECT_EQ(S(xml_msg_get_prefix_xpath(&msg_, 10)), "own10");
    xml_msg_get_prefix(&msg_, 0, 11, nullptr, &xneeded);
    EXPECT_EQ(map_prefixes(), (std::vector<std::string>{"10=own10", "11=own11", "12=own12"}));
    // Namespace 9 has a registered prefix but no entry, and this lookup returns null without
    // making one. The count of four further down would otherwise be five.
    EXPECT_EQ(xml_msg_get_prefix_start_tag(&msg_, 9), nullptr);

    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    // The three mapped namespaces get a declaration each, and the qmx one is added although
    // nothing asked for it before. The same step marks all four entries as declared at the top.
    ASSERT_EQ(xml_msg_gen_xmlns_attrs(&msg_, &attrs, true), NO_ERR);
    std::vector<std::string> decls;
    for (xml_attr_t *a = xml_first_attr(&attrs); a; a = xml_next_attr(a)) {
        decls.push_back(S(a->attr_qname) + "=" + S(a->attr_val));
    }
    EXPECT_EQ(decls, (std::vector<std::string>{"xmlns:own10=urn:t:10", "xmlns:own11=urn:t:11",
                                               "xmlns:own12=urn:t:12",
                                               "xmlns:" + S(xmlns_get_ns_prefix(xmlns_qmx_id())) + "=" +
                                                   S(xmlns_get_ns_name(xmlns_qmx_id()))}));
    EXPECT_EQ(map_prefixes().size(), 4u);
    for (const std::string &p : map_prefixes()) {
        EXPECT_EQ(p.back(), '*') << p;
    }
    // Building a second time adds nothing.
    ASSERT_EQ(xml_msg_gen_xmlns_attrs(&msg_, &attrs, true), NO_ERR);
    EXPECT_EQ(dlq_count(&attrs), 4u);
    // Each of the four declarations has a prefix, so there is no default one to take out.
    EXPECT_EQ(xml_msg_remove_default_xmlns(&attrs), NO_ERR);
    EXPECT_EQ(dlq_count(&attrs), 4u);
    EXPECT_EQ(xml_msg_remove_default_xmlns(nullptr), ERR_MISSING_PARAMETER);
    while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs)) {
        xml_free_attr(a);
    }
}

TEST_F(XmlMsgTest, PrefixMapFromParsedDeclarations) {
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    ASSERT_EQ(xml_add_xmlns_attr(&attrs, 11, X("x")), NO_ERR);
    ASSERT_EQ(xml_add_xmlns_attr(&attrs, 12, nullptr), NO_ERR);
    // The declaration of 12 has no prefix and stays out of the map. For 11 the prefix from the
    // attribute, x, is used and not the registered own11. The nc namespace is added to both the
    // map and the attributes, which makes three attributes.
    ASSERT_EQ(xml_msg_build_prefix_map(&msg_, &attrs, true, false), NO_ERR);
    EXPECT_EQ(map_prefixes(), (std::vector<std::string>{"11=x*", std::to_string(xmlns_nc_id()) + "=nc*"}));
    EXPECT_EQ(dlq_count(&attrs), 3u);
    EXPECT_EQ(xml_msg_remove_default_xmlns(&attrs), NO_ERR);
    EXPECT_EQ(dlq_count(&attrs), 2u);
    // A namespace already declared by an attribute needs nothing more.
    EXPECT_EQ(xml_msg_check_xmlns_attr(&msg_, 11, nullptr, &attrs), NO_ERR);
    // Two attributes were left, 11 added none and 10 adds one, hence the three below.
    EXPECT_EQ(xml_msg_check_xmlns_attr(&msg_, 10, nullptr, &attrs), NO_ERR);
    EXPECT_EQ(dlq_count(&attrs), 3u);
    while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs)) {
        xml_free_attr(a);
    }
}

TEST_F(XmlMsgTest, MetadataNamespaces) {
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    // Each of the next three settings calls for one metadata namespace, and the ids expected below
    // follow the same order.
    xml_msg_set_withdef(&msg_, QMX_WITHDEF_REPORT_ALL_TAGGED);
    msg_.flags |= XML_MSG_FL_OWNER;
    ASSERT_EQ(xml_msg_set_with_origin(&msg_), NO_ERR);
    ASSERT_EQ(xml_msg_gen_meta_xmlns(&msg_, &attrs), NO_ERR);
    std::vector<xmlns_id_t> ids;
    for (xml_attr_t *a = xml_first_attr(&attrs); a; a = xml_next_attr(a)) {
        ids.push_back(a->attr_xmlns_ns);
    }
    EXPECT_EQ(ids, (std::vector<xmlns_id_t>{xmlns_wda_id(), xmlns_attrs_id(), xmlns_origin_id()}));
    ASSERT_EQ(xml_msg_gen_meta_xmlns(&msg_, &attrs), NO_ERR);
    EXPECT_EQ(dlq_count(&attrs), 3u) << "a declared namespace is not declared again";
    while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs)) {
        xml_free_attr(a);
    }
}

TEST_F(XmlMsgTest, AccessorsAndDepth) {
    boolean flag = true;
    EXPECT_EQ(xml_msg_get_cfgid(&msg_, &flag), 0u);
    // The flag tells an unset id from a real one, since both calls return a number.
    EXPECT_FALSE(flag);
    xml_msg_set_cfgid(&msg_, 7);
    EXPECT_EQ(xml_msg_get_cfgid(&msg_, &flag), 7u);
    EXPECT_TRUE(flag);
    // Here the flag hands back the third argument and does not say whether a value is set: 9 is
    // stored and the flag is false. The header keeps the two facts in separate bits.
    xml_msg_set_etag(&msg_, 9, false);
    EXPECT_EQ(xml_msg_get_etag(&msg_, &flag), 9u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(msg_.flags & (XML_MSG_FL_ETAG | XML_MSG_FL_ETAG_FLAG), XML_MSG_FL_ETAG);
    xml_msg_set_tstamp(&msg_, 5, true);
    EXPECT_EQ(xml_msg_get_tstamp(&msg_, &flag), 5);
    EXPECT_TRUE(flag);
    EXPECT_EQ(xml_msg_get_encoding(&msg_, true), QMX_DISPLAY_MODE_XML);
    xml_msg_set_encoding(&msg_, true, QMX_DISPLAY_MODE_JSON);
    // The boolean selects one of two encodings, and setting one leaves the other at XML.
    EXPECT_EQ(xml_msg_get_encoding(&msg_, false), QMX_DISPLAY_MODE_XML);
    EXPECT_EQ(xml_msg_get_encoding(&msg_, true), QMX_DISPLAY_MODE_JSON);
    msg_.flags |= XML_MSG_FL_GET2_DEFAULTS;
    EXPECT_TRUE(xml_msg_need_get2_defaults(&msg_));
    // Choosing a with-defaults mode changes the answer that the flag gave just before.
    xml_msg_set_withdef(&msg_, QMX_WITHDEF_TRIM);
    EXPECT_FALSE(xml_msg_need_get2_defaults(&msg_));

    EXPECT_FALSE(xml_msg_test_max_depth(&msg_, nullptr));
    // Reaching the limit already counts: with a maximum of 2, depth 1 passes and depth 2 does not.
    xml_msg_set_max_depth(&msg_, 2);
    xml_msg_inc_cur_depth(&msg_);
    EXPECT_FALSE(xml_msg_test_max_depth(&msg_, nullptr));
    xml_msg_inc_cur_depth(&msg_);
    EXPECT_TRUE(xml_msg_test_max_depth(&msg_, nullptr));
    EXPECT_EQ(xml_msg_dec_cur_depth(&msg_), 1u);
    EXPECT_EQ(xml_msg_dec_cur_depth(&msg_), 0u);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    // The depth is 0 already. It stays there, without wrapping below zero, and the extra call is
    // logged as an internal error.
    EXPECT_EQ(xml_msg_dec_cur_depth(&msg_), 0u);
    EXPECT_EQ(xml_msg_get_cur_depth(&msg_), 0u);
    EXPECT_TRUE(log.contains("INTERNAL"));
}

TEST_F(XmlMsgTest, SameBackptrNodes) {
    // With no back pointers queued the result is 1. The second argument comes back only when the
    // nodes differ.
    EXPECT_EQ(xml_msg_same_backptr_nodes(&msg_, 5), 1);
    // The element type is written out because nullptr among string literals leaves no single type
    // to deduce. An entry without a node does not count as different, so the results run 1, 1, 1
    // and then 5 once /b joins /a.
    for (const char *node : std::initializer_list<const char *>{"/a", nullptr, "/a", "/b"}) {
        auto *bp = static_cast<xml_msg_backptr_t *>(qmx_mem_zalloc(sizeof(xml_msg_backptr_t)));
        bp->node = node ? xml_strdup(X(node)) : nullptr;
        dlq_enque(&bp->qhdr, &msg_.backptrQ2);
        EXPECT_EQ(xml_msg_same_backptr_nodes(&msg_, 5), std::string(node ? node : "") == "/b" ? 5 : 1);
    }
}

}  // namespace
