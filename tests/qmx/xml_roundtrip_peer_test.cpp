// XML files written from trees of compiled modules, checked by yanglint and read back: both
// namespace modes, keys stored last, text with every XML special character, identityrefs
// across modules, augmenting nodes, an enum name holding '<' and '&'. yanglint's own output
// of those files reads into the same trees, and documents it refuses are refused here too.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "typ_base.h"
#include "val.h"
#include "val_cmp.h"
#include "val_copy.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xml_wr.h"

namespace {

using tesk_test::X;

constexpr const char *kIfUri = "urn:ietf:params:xml:ns:yang:ietf-interfaces";

constexpr const char *kConfig =
    "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"\n"
    "            xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">\n"
    "  <interface>\n"
    "    <description>a &lt;b&gt; &amp; \"c\" 'd'</description>\n"
    "    <type>ianaift:ethernetCsmacd</type>\n"
    "    <enabled>false</enabled>\n"
    "    <ipv4 xmlns=\"urn:ietf:params:xml:ns:yang:ietf-ip\">\n"
    "      <mtu>1400</mtu>\n"
    "      <address><prefix-length>24</prefix-length><ip>10.0.0.1</ip></address>\n"
    "    </ipv4>\n"
    "    <name>eth0</name>\n"
    "  </interface>\n"
    "  <interface><name>lo</name><type>ianaift:softwareLoopback</type></interface>\n"
    "</interfaces>\n";

// A fixture module of our own: names and values that need escaping.
constexpr const char *kWrModule =
    "module wr {\n  yang-version 1.1;\n  namespace \"urn:t:wr\";\n  prefix wr;\n"
    "  container c {\n"
    "    leaf e { type enumeration { enum \"a<b&c\"; enum plain; } }\n"
    "    leaf-list tags { type string; ordered-by user; }\n"
    "    anyxml blob;\n"
    "  }\n}\n";

std::string source_dir() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? src : ".";
}

class XmlRoundTripPeer : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        dlq_createSQue(&trees_);
        ModuleText::SetUp();
        for (const char *name : {"ietf-interfaces", "ietf-ip", "iana-if-type"}) {
            yang_module_fixture::Loaded l = load_file(name);
            ASSERT_EQ(l.res, NO_ERR) << name << l.log;
        }
        yang_module_fixture::Loaded wr = load("wr", kWrModule);
        ASSERT_EQ(wr.res, NO_ERR) << wr.log;
        interfaces_ = qmx_find_object(qmx_find_module(X("ietf-interfaces"), nullptr), X("interfaces"));
        ASSERT_NE(interfaces_, nullptr);
        wr_top_ = qmx_find_object(wr.mod, X("c"));
        ASSERT_NE(wr_top_, nullptr);
    }
    void TearDown() override {
        free_trees();
        qmx_set_use_xml_prefixes(false);
        ModuleText::TearDown();
    }
    void free_trees() {
        while (auto *v = dlq_dequeRec<val_value_t>(&trees_)) {
            val_free_value(v);
        }
    }
    // Our verdict on a document, and the one tree it gives.
    status_t parse(const std::string &doc, obj_template_t *obj, val_value_t **tree) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), obj, &q);
        *tree = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        if (*tree) {
            // Readers leave the key index chains to their callers, as the engine does.
            EXPECT_EQ(val_build_index_chains_top(*tree), NO_ERR);
            dlq_enque(&(*tree)->qhdr, &trees_);
        }
        return res;
    }
    val_value_t *read(const std::string &doc, obj_template_t *obj) {
        val_value_t *tree = nullptr;
        EXPECT_EQ(parse(doc, obj, &tree), NO_ERR) << doc;
        return tree;
    }
    std::string write(val_value_t *val, const std::string &name) {
        const std::string path = p(name);
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        EXPECT_EQ(xml_wr_file(X(path.c_str()), val, &attrs, true, true, true, true, false, 0, 2), NO_ERR);
        return path;
    }
    // yanglint's verdict on a configuration file, and what it prints of it as XML.
    tesk_test::ProgramResult yanglint_config(const std::string &path) {
        const std::string mods = source_dir() + "/tests/fixtures/yang/ietf";
        const auto res = tesk_test::run_program_output(
            {"yanglint", "-p", mods, "-t", "config", "-f", "xml", mods + "/ietf-interfaces@2018-02-20.yang",
             mods + "/ietf-ip@2018-02-22.yang", mods + "/iana-if-type@2014-05-08.yang", p("mods/wr.yang"),
             path});
        return res ? *res : tesk_test::ProgramResult{};
    }
    // Written in both namespace modes: valid for yanglint, read back equal, written again the
    // same, and yanglint's print of it reads into the same tree.
    void round_trip(val_value_t *tree, obj_template_t *obj, const std::string &name) {
        for (bool prefixes : {false, true}) {
            SCOPED_TRACE(prefixes ? "prefix mode" : "default namespaces");
            qmx_set_use_xml_prefixes(prefixes);
            const std::string first = write(tree, name + (prefixes ? "-p1.xml" : "-d1.xml"));
            const std::string text = tesk_test::read_file(first);
            val_value_t *again = read(text, obj);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(val_compare(tree, again), 0) << text;
            EXPECT_EQ(tesk_test::read_file(write(again, name + (prefixes ? "-p2.xml" : "-d2.xml"))), text);
            if (!has_yanglint()) {
                continue;
            }
            const tesk_test::ProgramResult lint = yanglint_config(first);
            ASSERT_EQ(lint.status, 0) << text;
            val_value_t *theirs = read(lint.out, obj);
            ASSERT_NE(theirs, nullptr) << lint.out;
            EXPECT_EQ(val_compare(tree, theirs), 0) << lint.out;
        }
    }

    obj_template_t *interfaces_ = nullptr;
    obj_template_t *wr_top_ = nullptr;
    dlq_hdr_t trees_;
};

TEST_F(XmlRoundTripPeer, InterfacesFilesAreValidAndReadBackEqual) {
    val_value_t *tree = read(kConfig, interfaces_);
    ASSERT_NE(tree, nullptr);
    round_trip(tree, interfaces_, "if");
    qmx_set_use_xml_prefixes(false);
    const std::string text = tesk_test::read_file(write(tree, "check.xml"));
    EXPECT_NE(text.find("a &lt;b&gt; &amp; \"c\" 'd'"), std::string::npos) << text;
    EXPECT_LT(text.find("<name>eth0</name>"), text.find("<description>")) << "keys come first: " << text;
}

TEST_F(XmlRoundTripPeer, EscapedEnumNamesAndLeafListsReadBackEqual) {
    val_value_t *tree = read(
        "<c xmlns=\"urn:t:wr\"><e>a&lt;b&amp;c</e><tags>z</tags><tags>a b</tags><tags>&lt;&amp;</tags></c>",
        wr_top_);
    ASSERT_NE(tree, nullptr);
    round_trip(tree, wr_top_, "wr");
    qmx_set_use_xml_prefixes(false);
    const std::string text = tesk_test::read_file(write(tree, "wr-check.xml"));
    EXPECT_NE(text.find("<e>a&lt;b&amp;c</e>"), std::string::npos) << text;
}

// anyxml content becomes values of the library's generic objects, which start-up takes from
// its own module: stand-ins of the same kinds take their place here.
class XmlRoundTripAnyPeer : public XmlRoundTripPeer {
protected:
    void SetUp() override {
        XmlRoundTripPeer::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        generic_ = std::make_unique<obj_build::Schema>();
        obj_build::set_generic_stand_ins(*generic_);
    }
    void TearDown() override {
        free_trees();
        obj_build::clear_generic_stand_ins();
        generic_.reset();
        typ_unload_basetypes();
        XmlRoundTripPeer::TearDown();
    }

    std::unique_ptr<obj_build::Schema> generic_;
};

// Every element and attribute below val with the URI it keeps, in document order.
void collect_foreign(const val_value_t *val, std::string *out) {
    for (const val_value_t *meta = val_get_first_meta(val); meta; meta = dlq_nextRec(meta)) {
        const xmlChar *uri = val_foreign_ns(meta);
        *out += std::string(" @") + to_char(meta->name) + "=" + (uri ? to_char(uri) : "-");
    }
    for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        const xmlChar *uri = val_foreign_ns(ch);
        *out += std::string(" <") + to_char(ch->name) + "=" + (uri ? to_char(uri) : "-");
        collect_foreign(ch, out);
        *out += " >";
    }
}

std::string foreign_of(const val_value_t *val) {
    std::string out;
    collect_foreign(val, &out);
    return out;
}

// anyxml content in namespaces no loaded module declares keeps its URIs through a write and
// a read, in both namespace modes, and yanglint takes what is written.
TEST_F(XmlRoundTripAnyPeer, AnyxmlKeepsNamespacesNoModuleDeclares) {
    const std::string doc =
        "<c xmlns=\"urn:t:wr\"><blob>"
        "<a xmlns=\"urn:x:one\" xmlns:t=\"urn:x:three\" t:flag=\"on\" plain=\"p\">"
        "<b xmlns=\"urn:x:two\" t:mark=\"m\">text</b><b2>same</b2><e xmlns=\"urn:t:wr\">known</e></a>"
        "<t:z xmlns:t=\"urn:x:two\"/>"
        "</blob></c>";
    const std::string expected =
        " <blob=- <a=urn:x:one @flag=urn:x:three @plain=- <b=urn:x:two @mark=urn:x:three"
        " > <b2=urn:x:one > <e=- > > <z=urn:x:two > >";
    const size_t saved = xml_get_read_ahead_min();
    xml_set_read_ahead_min(1);
    const val_value_t *ahead = read(doc, wr_top_);
    xml_set_read_ahead_min(saved);
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(foreign_of(ahead), expected) << "read ahead";
    val_value_t *tree = read(doc, wr_top_);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(foreign_of(tree), expected);
    // a copy shares the URIs and outlives the tree it was made from
    val_value_t *copy = val_clone(tree);
    ASSERT_NE(copy, nullptr);
    dlq_remove(&tree->qhdr);
    val_free_value(tree);
    EXPECT_EQ(foreign_of(copy), expected);
    tree = copy;
    dlq_enque(&tree->qhdr, &trees_);
    round_trip(tree, wr_top_, "any");
    for (bool prefixes : {false, true}) {
        qmx_set_use_xml_prefixes(prefixes);
        const std::string text = tesk_test::read_file(write(tree, "any-check.xml"));
        EXPECT_EQ(text.find("INVALID"), std::string::npos) << text;
        const val_value_t *again = read(text, wr_top_);
        ASSERT_NE(again, nullptr) << text;
        EXPECT_EQ(foreign_of(again), expected) << text;
    }
}

// A device cannot make a document keep namespaces without end: past the bound it is refused.
TEST_F(XmlRoundTripAnyPeer, AnyxmlWithTooManyUnknownNamespacesIsRefused) {
    const auto doc_with = [](uint32_t uris, bool as_attributes) {
        std::string doc = "<c xmlns=\"urn:t:wr\"><blob><a xmlns=\"urn:x:0\">";
        for (uint32_t i = 1; i < uris; ++i) {
            const std::string n = std::to_string(i);
            doc += as_attributes ? "<k xmlns:p=\"urn:x:" + n + "\" p:v=\"1\"/>"
                                 : "<k xmlns=\"urn:x:" + n + "\"/>";
        }
        // the same URIs again take no further entries
        doc += "<k xmlns=\"urn:x:1\"/><k xmlns=\"urn:x:0\"/>";
        return doc + "</a></blob></c>";
    };
    struct row_t {
        uint32_t uris;
        bool as_attributes;
        bool taken;
    };
    const row_t rows[] = {
        {XML_PARSE_MAX_FOREIGN_NS, false, true},
        {XML_PARSE_MAX_FOREIGN_NS, true, true},
        {XML_PARSE_MAX_FOREIGN_NS + 1, false, false},
        {XML_PARSE_MAX_FOREIGN_NS + 1, true, false},
    };
    for (const row_t &row : rows) {
        val_value_t *tree = nullptr;
        const status_t res = parse(doc_with(row.uris, row.as_attributes), wr_top_, &tree);
        EXPECT_EQ(res, row.taken ? NO_ERR : ERR_RESOURCE_DENIED) << row.uris << " " << row.as_attributes;
    }
}

// Documents yanglint refuses as configuration data are refused here too.
TEST_F(XmlRoundTripPeer, RefusedDocumentsAgreeWithYanglint) {
    const std::string head = std::string("<interfaces xmlns=\"") + kIfUri +
                             "\" xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\" xmlns:if=\"" +
                             kIfUri + "\">";
    const std::string rows[] = {
        head + "<interface><name>x</name><type>nope:ethernetCsmacd</type></interface></interfaces>",
        head + "<interface><name>x</name><type>if:interface-type</type></interface></interfaces>",
        head + "<interface><name>x</name><type>ianaift:noSuchType</type></interface></interfaces>",
        head + "text<interface><name>x</name><type>ianaift:other</type></interface></interfaces>",
        head + "<interface><name>x</name><type>ianaift:other</type><zz/></interface></interfaces>",
        head +
            "<interface><name>x</name><type>ianaift:other</type><enabled>maybe</enabled></interface>"
            "</interfaces>",
    };
    for (const std::string &doc : rows) {
        val_value_t *tree = nullptr;
        EXPECT_NE(parse(doc, interfaces_, &tree), NO_ERR) << doc;
        if (has_yanglint()) {
            const std::string path = p("bad.xml");
            std::ofstream(path) << doc;
            EXPECT_NE(yanglint_config(path).status, 0) << "yanglint takes " << doc;
        }
    }
}

}  // namespace
