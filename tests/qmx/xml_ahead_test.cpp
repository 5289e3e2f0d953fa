// Large documents read ahead by a thread of their own give what reading them directly gives:
// the same nodes one by one, the same trees, the same verdicts on bad documents, wherever the
// fault sits (in the first block, after the reader ran ahead, at the very end), and
// prefixes in QName texts, instance identifiers and attribute values still resolve in the
// declarations where the node stands.

#include "xml_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace {

using tesk_test::S;
using tesk_test::X;

constexpr const char *RA_URI = "urn:t:ra";  // the fixture's namespace for module ra

constexpr const char *RA_MODULE = R"(
  identity base;
  identity one { base base; }
  container top {
    list item {
      key name;
      leaf name { type string; }
      leaf kind { type identityref { base base; } }
      leaf ref { type instance-identifier { require-instance false; } }
      leaf note { type string; }
    }
    anyxml blob;
  }
)";

// Enough entries that the thread fills every block and waits for the reader's user.
constexpr int ITEMS = 2000;

// Entry i; each fault, when asked for, replaces entry i's usual content.
std::string item(int i, const std::string &fault = "") {
    const std::string n = std::to_string(i);
    const std::string p = "p" + std::to_string(i % 7);  // seven prefixes, declared per entry
    std::string s =
        "<item xmlns:" + p + "=\"" + RA_URI + "\"><!-- entry " + n + " --><name>n" + n + "</name>";
    if (!fault.empty()) {
        return s + fault + "</item>\n";
    }
    s += "<kind>" + p + ":one</kind>";
    // the prefix of the path is declared on the leaf itself, or far up on the top element
    s += i % 2
             ? "<ref xmlns:q=\"" + std::string(RA_URI) + "\">/q:top/q:item[q:name='n" + n + "']/q:note</ref>"
             : "<ref>/t:top/t:item[t:name='n" + n + "']/t:note</ref>";
    s += "<?keep going?><note>a &lt;b&gt; &amp; <![CDATA[c]]> " + n + "</note></item>\n";
    return s;
}

std::string document(int bad_at = -1, const std::string &fault = "", bool whole = true) {
    std::string doc = "<top xmlns=\"" + std::string(RA_URI) + "\" xmlns:t=\"" + RA_URI + "\">\n";
    for (int i = 0; i < ITEMS; i++) {
        doc += item(i, i == bad_at ? fault : "");
    }
    doc += "<blob><x a=\"1\"><y>in</y><z/></x></blob>";
    return whole ? doc + "</top>\n" : doc;
}

class XmlAhead : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        // the generic objects that start-up takes for anyxml content
        obj_build::set_generic_stand_ins(stand_ins_);
        saved_min_ = xml_get_read_ahead_min();
        const yang_module_fixture::Loaded ra = load("ra", module("ra", RA_MODULE));
        ASSERT_EQ(ra.res, NO_ERR) << ra.log;
        top_ = qmx_find_object(ra.mod, X("top"));
        ASSERT_NE(top_, nullptr);
    }
    void TearDown() override {
        xml_set_read_ahead_min(saved_min_);
        obj_build::clear_generic_stand_ins();
        WithGenericRoot::TearDown();
    }

    // The verdict on doc read directly (ahead off) or ahead; the tree in *tree.
    status_t parse(const std::string &doc, bool ahead, val_value_t **tree) {
        xml_set_read_ahead_min(ahead ? 1 : 0);
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), top_, &q);
        *tree = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        return res;
    }

    obj_build::Schema stand_ins_;
    size_t saved_min_ = 0;
    obj_template_t *top_ = nullptr;
};

TEST_F(XmlAhead, LargeDocumentGivesTheTreeReadDirectly) {
    tesk_test::AllocBalance balance;
    const std::string doc = document();
    val_value_t *direct = nullptr;
    val_value_t *ahead = nullptr;
    ASSERT_EQ(parse(doc, false, &direct), NO_ERR);
    ASSERT_EQ(parse(doc, true, &ahead), NO_ERR);
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(val_compare(direct, ahead), 0);
    // the last entry, read long after the thread passed the declarations it needs
    uint32_t items = 0;
    val_value_t *entry = nullptr;
    for (val_value_t *ch = val_get_first_child(ahead); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) == "item") {
            ++items;
            entry = ch;
        }
    }
    EXPECT_EQ(items, static_cast<uint32_t>(ITEMS));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(S(val_find_child(entry, nullptr, X("name"))->v.str), "n" + std::to_string(ITEMS - 1));
    val_value_t *kind = val_find_child(entry, nullptr, X("kind"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->res, NO_ERR);
    EXPECT_EQ(S(kind->v.idref.name), "one");
    EXPECT_EQ(kind->v.idref.nsid, xmlns_find_ns_by_name(X(RA_URI)));
    EXPECT_EQ(val_find_child(entry, nullptr, X("ref"))->res, NO_ERR);
    EXPECT_EQ(S(val_find_child(entry, nullptr, X("note"))->v.str), "a <b> & c " + std::to_string(ITEMS - 1));
    val_free_value(direct);
    val_free_value(ahead);
}

// A fault before the thread is far ahead, one after it filled every block, one at the end;
// the reader's user stops early in the first two and the thread is stopped with it.
TEST_F(XmlAhead, BadDocumentsGetTheDirectVerdict) {
    struct Case {
        const char *what;
        std::string doc;
        status_t res;  // what reading directly gives
    } cases[] = {
        {"unknown child, early", document(3, "<zz>1</zz>"), ERR_UNKNOWN_OBJECT},
        {"unknown child, late", document(ITEMS - 5, "<zz>1</zz>"), ERR_UNKNOWN_OBJECT},
        {"unbound prefix in a QName", document(ITEMS / 2, "<kind>nope:one</kind>"), ERR_INVALID_VALUE},
        {"unknown namespace", document(ITEMS / 2, "<note xmlns=\"urn:nobody\">x</note>"),
         ERR_UNKNOWN_NAMESPACE},
        {"default namespace taken back", document(ITEMS / 2, "<note xmlns=\"\">x</note>"),
         ERR_UNKNOWN_OBJECT},
        {"text in a list entry", document(ITEMS / 2, "stray text"), ERR_EXPECTING_COMPLEX_NODE_TYPE},
        {"malformed", document(ITEMS / 2, "<note>x</nope>"), ERR_XML_READER_READ_FAILED},
        {"truncated", document(-1, "", false), ERR_XML_READER_READ_FAILED},
    };
    for (const Case &c : cases) {
        tesk_test::AllocBalance balance;
        val_value_t *direct = nullptr;
        val_value_t *ahead = nullptr;
        EXPECT_EQ(parse(c.doc, false, &direct), c.res) << c.what;
        EXPECT_EQ(parse(c.doc, true, &ahead), c.res) << c.what;
        EXPECT_EQ(ahead, nullptr) << c.what;
        val_free_value(direct);
        val_free_value(ahead);
    }
}

// A refused allocation on either thread fails the document with the allocation status and
// gives everything back, wherever it falls: the read-ahead's own blocks, a node the thread
// read, a value the parse made.
TEST_F(XmlAhead, RefusedAllocationsFailTheDocumentCleanly) {
    std::string doc = "<top xmlns=\"" + std::string(RA_URI) + "\" xmlns:t=\"" + RA_URI + "\">";
    for (int i = 0; i < 3; i++) {
        doc += item(i);
    }
    doc += "<blob><x a=\"1\"><y>in</y></x></blob></top>";
    xml_set_read_ahead_min(1);
    const uint32_t runs = tesk_test::sweep_refusals(5000, "read ahead", [&] {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), top_, &q);
        EXPECT_EQ(dlq_isEmpty(&q), res != NO_ERR);
        val_clean_valQ(&q);
        return res;
    });
    EXPECT_LT(runs, 5000u) << "the sweep reached a run without a refusal";
    // every allocation after the first few refused, on a document the thread runs far ahead in
    const std::string big = document();
    for (uint32_t after : {0u, 20u, 500u, 5000u}) {
        tesk_test::AllocBalance balance;
        val_value_t *tree = nullptr;
        qmx_mem_fail_after(after);
        const status_t res = parse(big, true, &tree);
        qmx_mem_fail_off();
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << after;
        EXPECT_EQ(tree, nullptr) << after;
        val_free_value(tree);
    }
}

struct ReadNode {
    status_t res;
    uint32_t type;
    int32_t depth;
    std::string qname;
    xmlns_id_t nsid;
    std::string text;
    xmlns_id_t contentnsid;
    std::string attrs;

    bool operator==(const ReadNode &) const = default;
};

std::ostream &operator<<(std::ostream &os, const ReadNode &n) {
    return os << n.res << " " << n.type << "@" << n.depth << " " << n.qname << "/" << n.nsid << " '" << n.text
              << "'/" << n.contentnsid << " [" << n.attrs << "]";
}

// Every node of doc as xml_consume_node gives it, with declarations kept on the top node only.
std::vector<ReadNode> read_all(const std::string &doc, bool ahead) {
    xmlTextReaderPtr reader = nullptr;
    EXPECT_EQ(xml_get_reader_from_buffer(X(doc.c_str()), &reader), NO_ERR);
    xml_set_read_ahead_min(ahead ? 1 : 0);
    EXPECT_EQ(xml_reader_read_ahead(reader, doc.size()), NO_ERR);
    std::vector<ReadNode> nodes;
    xml_node_t node;
    xml_init_node(&node);
    for (status_t res = NO_ERR; res == NO_ERR || res == ERR_UNKNOWN_NAMESPACE;) {
        res = xml_consume_node(reader, &node, TRUE, TRUE);
        std::string attrs;
        for (xml_attr_t *a = xml_get_first_attr(&node); a; a = xml_next_attr(a)) {
            attrs += S(a->attr_qname) + "=" + S(a->attr_val) + "/" + std::to_string(a->attr_ns) + " ";
        }
        nodes.push_back({res, node.nodetyp, node.depth, node.qname ? S(node.qname) : "", node.nsid,
                         node.simval ? S(node.simval) : "", node.contentnsid, attrs});
        if (nodes.size() == 1 && ahead) {
            EXPECT_EQ(xml_consume_node(reader, &node, TRUE, FALSE), ERR_SYS_XML_READER_INTERNAL)
                << "a node read ahead is not read again";
        }
        xml_clean_node(&node);
        node.skip_ns_decls = TRUE;
    }
    xml_free_reader(reader);
    return nodes;
}

TEST_F(XmlAhead, NodesComeOutAsReadDirectly) {
    tesk_test::AllocBalance balance;
    std::string doc = document(ITEMS - 2,
                               "<kind xmlns:own=\"urn:t:ra\">own:one</kind><odd xmlns=\"urn:nobody\" "
                               "xmlns:z=\"urn:zz\" z:a=\"v\">z:b</odd>");
    const std::vector<ReadNode> direct = read_all(doc, false);
    const std::vector<ReadNode> ahead = read_all(doc, true);
    ASSERT_GT(direct.size(), static_cast<size_t>(ITEMS * 10));
    EXPECT_EQ(direct.back().res, ERR_XML_READER_EOF);
    ASSERT_EQ(direct.size(), ahead.size());
    for (size_t i = 0; i < direct.size(); i++) {
        ASSERT_EQ(direct[i], ahead[i]) << "node " << i;
    }
    // a QName text whose prefix its own element declares
    const auto own =
        std::find_if(ahead.begin(), ahead.end(), [](const ReadNode &n) { return n.text == "own:one"; });
    ASSERT_NE(own, ahead.end());
    EXPECT_EQ(own->contentnsid, xmlns_find_ns_by_name(X(RA_URI)));
}

// Where the reader's user stands decides what a prefix means, read ahead or not: a
// declaration on an entry is gone at the next one.
TEST_F(XmlAhead, PrefixesResolveWhereTheNodeTakenLastStands) {
    for (const char *uri : {"urn:t", "urn:a", "urn:t2"}) {
        xmlns_id_t id = 0;
        ASSERT_EQ(xmlns_register_ns(X(uri), X(uri + 4), X(uri + 4), nullptr, &id), NO_ERR);
    }
    const std::string doc = "<top xmlns=\"" + std::string(RA_URI) +
                            "\" xmlns:t=\"urn:t\"><item xmlns:a=\"urn:a\"><name>x</name></item>"
                            "<item xmlns:t=\"urn:t2\"/><note/></top>";
    struct Step {
        const char *prefix;  // looked up after the node is taken; "" for the default namespace
        const char *uri;     // null: not bound there
        int32_t depth;
    } steps[] = {
        // top, item, name, its text, end name, end item, the second (empty) item, note, end top
        {"t", "urn:t", 0}, {"a", "urn:a", 1},  {"a", "urn:a", 2}, {"", RA_URI, 3},   {"a", "urn:a", 2},
        {"a", "urn:a", 1}, {"t", "urn:t2", 1}, {"a", nullptr, 1}, {"t", "urn:t", 0},
    };
    for (bool ahead : {false, true}) {
        xmlTextReaderPtr reader = nullptr;
        ASSERT_EQ(xml_get_reader_from_buffer(X(doc.c_str()), &reader), NO_ERR);
        xml_set_read_ahead_min(ahead ? 1 : 0);
        ASSERT_EQ(xml_reader_read_ahead(reader, doc.size()), NO_ERR);
        xml_node_t node;
        xml_init_node(&node);
        for (const Step &st : steps) {
            ASSERT_EQ(xml_consume_node(reader, &node, TRUE, TRUE), NO_ERR) << st.prefix;
            xmlns_id_t id = 0;
            const status_t res = xml_get_namespace_id(
                reader, X(st.prefix), static_cast<uint32_t>(std::strlen(st.prefix)), FALSE, &id);
            const xmlns_id_t expect = st.uri ? xmlns_find_ns_by_name(X(st.uri)) : 0;
            EXPECT_EQ(res, expect ? NO_ERR : ERR_RPC_UNKNOWN_NAMESPACE)
                << ahead << " " << st.prefix << st.depth;
            EXPECT_EQ(id, expect) << ahead << " " << st.prefix << st.depth;
            EXPECT_EQ(xml_reader_depth(reader), st.depth) << ahead;
            xml_clean_node(&node);
            node.skip_ns_decls = TRUE;
        }
        EXPECT_EQ(xml_consume_node(reader, &node, TRUE, TRUE), ERR_XML_READER_EOF) << ahead;
        EXPECT_EQ(xml_consume_node(reader, &node, TRUE, TRUE), ERR_XML_READER_EOF) << "the end stays the end";
        xml_free_reader(reader);
    }
}

}  // namespace
