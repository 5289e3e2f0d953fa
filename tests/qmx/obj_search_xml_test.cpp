// Elements read by the XML node reader mapped to their schema objects: the node's namespace
// id, module and local name reach the element lookup unchanged.

#include <gtest/gtest.h>

#include <string>

#include "lookup_test_builders.h"
#include "obj_module.h"
#include "obj_search.h"
#include "obj_test_builders.h"
#include "support/test_util.h"
#include "xml_rd.h"
#include "xmlns.h"

using lookup_build::CurrentModules;
using obj_build::Schema;
using tesk_test::X;

namespace {

// These tests parse small XML documents with the real reader and pass the resulting node to the
// schema lookup, so namespace id, module and name come from parsing instead of being set by hand.
// SetUp registers one module under urn:events and builds a container whose children stand in the
// order opt, req, last, with only req marked mandatory. Each test calls element() to place the
// shared node, then checks which template or module the lookup returns. The reader and node belong
// to the fixture, so a test that parses several documents must release the reader between them.
class XmlNodeChild : public ::testing::Test {
protected:
    void SetUp() override {
        xmlns_init();
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        mod = s.module("events", "ev");
        // Registration writes the assigned id into mod->nsid, the value that parsed nodes are
        // later compared with.
        ASSERT_EQ(xmlns_register_ns(X("urn:events"), X("ev"), X("events"), mod, &mod->nsid), NO_ERR);
        mods.add(mod);
        top = s.make(OBJ_KIND_CONTAINER, "c", nullptr, mod);
        opt = s.leaf("opt", top);
        req = s.leaf("req", top);
        req->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
        last = s.leaf("last", top);
        xml_init_node(&node);
    }
    void TearDown() override {
        xml_clean_node(&node);
        xml_free_reader(reader);
        xmlns_cleanup();
    }
    // The reader stands on the n-th element of the document (counting from 0).
    void element(const std::string &doc, int n) {
        // The member copy keeps the buffer alive while the reader is in use, even when the caller
        // passed a temporary string.
        text = doc;
        ASSERT_EQ(xml_get_reader_from_buffer(X(text.c_str()), &reader), NO_ERR);
        // Consumes n + 1 nodes, and text and end tags count as well. In <c><opt>1</opt><last>,
        // index 0 is <c>, 1 is <opt>, 2 is the text, 3 is </opt> and 4 is <last>.
        for (int i = 0; i <= n; i++) {
            xml_clean_node(&node);
            ASSERT_EQ(xml_consume_node(reader, &node, FALSE, TRUE), NO_ERR);
        }
    }

    Schema s;
    CurrentModules mods;
    qmx_module_t *mod = nullptr;
    obj_template_t *top = nullptr, *opt = nullptr, *req = nullptr, *last = nullptr;
    std::string text;
    xmlTextReaderPtr reader = nullptr;
    xml_node_t node{};
};

TEST_F(XmlNodeChild, ElementOfTheReaderFindsItsObject) {
    element("<c xmlns=\"urn:events\"><opt>1</opt><last>2</last></c>", 4);  // on <last>
    ASSERT_EQ(node.nsid, mod->nsid);
    ASSERT_STREQ(to_char(node.elname), "last");
    obj_template_t *cur = nullptr;
    obj_template_t *found = nullptr;
    // Without schema order the search may pass over req, so last is found although a mandatory
    // sibling stands before it.
    EXPECT_EQ(obj_find_xml_child(top, nullptr, &node, FALSE, nullptr, &cur, &found), NO_ERR);
    EXPECT_EQ(found, last);
    // In schema order the mandatory req cannot be skipped.
    EXPECT_EQ(obj_find_xml_child(top, opt, &node, TRUE, nullptr, &cur, &found), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(find_next_child(opt, &node), nullptr);
}

// The module of a node's namespace: a session's copy of the module first, except for the
// NETCONF base namespace, whose module is the library's own; else the registry's.
TEST_F(XmlNodeChild, ModuleOfTheNodesNamespace) {
    qmx_module_t *copy = s.module("events", "ev");
    // Sharing the registered id makes both modules candidates for the same node, so the result
    // shows which source was asked first.
    copy->nsid = mod->nsid;
    qmx_module_t *nc_copy = s.module("ietf-netconf", "nc");
    nc_copy->nsid = xmlns_nc_id();
    dlq_hdr_t session;
    dlq_createSQue(&session);
    dlq_enque(&copy->qhdr, &session);
    dlq_enque(&nc_copy->qhdr, &session);
    // An empty queue must behave like no queue at all: the lookup falls through to the registry
    // and gives mod.
    dlq_hdr_t other;
    dlq_createSQue(&other);

    struct Case {
        const char *doc;
        dlq_hdr_t *modQ;
        qmx_module_t *want;
    } cases[] = {
        {"<c xmlns=\"urn:events\"/>", nullptr, mod},
        {"<c xmlns=\"urn:events\"/>", &session, copy},
        {"<c xmlns=\"urn:events\"/>", &other, mod},
        {"<c/>", &session, nullptr},
        {"<c/>", nullptr, nullptr},
        {"<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>", &session,
         xmlns_get_modptr(xmlns_nc_id())},
        {"<c xmlns=\"urn:nowhere\"/>", &session, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.doc) + (c.modQ == &session ? " session" : c.modQ ? " other" : ""));
        xml_clean_node(&node);
        xml_free_reader(reader);
        // Cleared so that TearDown cannot free the old reader again if creating the next one
        // fails.
        reader = nullptr;
        element(c.doc, 0);
        EXPECT_EQ(obj_get_xmlnode_mod(&node, c.modQ), c.want);
    }
    // Shows that the rpc row tells the two apart: the registry's module is a different object from
    // the session's copy.
    EXPECT_NE(xmlns_get_modptr(xmlns_nc_id()), nc_copy);
    EXPECT_EQ(obj_get_xmlnode_mod(nullptr, &session), nullptr);
    // Unlinks the modules before the queue header on the stack goes out of scope, since the
    // fixture's schema outlives it.
    while (dlq_deque(&session)) {
    }
}

TEST_F(XmlNodeChild, OrderedStepSkipsAnOptionalChild) {
    element("<c xmlns=\"urn:events\"><req>1</req></c>", 1);
    obj_template_t *cur = nullptr;
    obj_template_t *found = nullptr;
    EXPECT_EQ(find_next_child(opt, &node), req);
    EXPECT_EQ(obj_find_xml_child(top, opt, &node, TRUE, nullptr, &cur, &found), NO_ERR);
    EXPECT_EQ(found, req);
    // The current position moves along with the match, from opt to req.
    EXPECT_EQ(cur, req);
}

TEST_F(XmlNodeChild, ElementOfAnotherNamespaceIsNotTheObject) {
    element("<c xmlns=\"urn:events\"><req xmlns=\"urn:other\">1</req></c>", 1);
    // An unregistered namespace gets the invalid id, so the lookup must fail even though the local
    // name req matches a child.
    ASSERT_EQ(node.nsid, xmlns_inv_id());
    obj_template_t *cur = nullptr;
    obj_template_t *found = nullptr;
    EXPECT_EQ(obj_find_xml_child(top, opt, &node, TRUE, nullptr, &cur, &found), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(find_next_child(opt, &node), nullptr);
}

// Each call leaves out one required argument in turn: parent, node, current position, result. The
// start child and the module queue are not among them, as other tests pass null for both and
// succeed.
TEST_F(XmlNodeChild, MissingArgumentsGive233) {
    element("<c xmlns=\"urn:events\"/>", 0);
    obj_template_t *cur = nullptr;
    obj_template_t *found = nullptr;
    EXPECT_EQ(obj_find_xml_child(nullptr, nullptr, &node, FALSE, nullptr, &cur, &found),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_find_xml_child(top, nullptr, nullptr, FALSE, nullptr, &cur, &found), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_find_xml_child(top, nullptr, &node, FALSE, nullptr, nullptr, &found),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_find_xml_child(top, nullptr, &node, FALSE, nullptr, &cur, nullptr), ERR_MISSING_PARAMETER);
    xml_node_t text_node{};
    xml_init_node(&text_node);
    text_node.nodetyp = XML_NT_STRING;  // no element name
    EXPECT_EQ(obj_find_xml_child(top, nullptr, &text_node, FALSE, nullptr, &cur, &found),
              ERR_MISSING_PARAMETER);
}

}  // namespace
