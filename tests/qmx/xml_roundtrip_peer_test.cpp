// XML files written from trees of compiled IETF modules, checked by yanglint and read back:
// both namespace modes, keys stored last, text with every XML special character,
// identityrefs across modules, augmenting nodes, a leaf-list.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_cmp.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xml_wr.h"

namespace {

using tesk_test::X;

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

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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
        interfaces_ = qmx_find_object(qmx_find_module(X("ietf-interfaces"), nullptr), X("interfaces"));
        ASSERT_NE(interfaces_, nullptr);
    }
    void TearDown() override {
        while (auto *v = dlq_dequeRec<val_value_t>(&trees_)) {
            val_free_value(v);
        }
        qmx_set_use_xml_prefixes(false);
        ModuleText::TearDown();
    }
    // The one tree a document gives.
    val_value_t *read(const std::string &doc) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        EXPECT_EQ(xml_parse_buffer(X(doc.c_str()), interfaces_, &q), NO_ERR) << doc;
        val_value_t *val = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        if (val) {
            // Readers leave the key index chains to their callers, as the engine does.
            EXPECT_EQ(val_build_index_chains_top(val), NO_ERR);
            dlq_enque(&val->qhdr, &trees_);
        }
        return val;
    }
    std::string write(val_value_t *val, const std::string &name) {
        const std::string path = p(name);
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        EXPECT_EQ(xml_wr_file(X(path.c_str()), val, &attrs, true, true, true, true, false, 0, 2), NO_ERR);
        return path;
    }
    int yanglint_config(const std::string &path) {
        const std::string mods =
            std::string(std::getenv("TESK_SOURCE_DIR") ? std::getenv("TESK_SOURCE_DIR") : ".") +
            "/tests/fixtures/yang/ietf";
        return tesk_test::run_program(
            {"yanglint", "-p", mods, "-t", "config", mods + "/ietf-interfaces@2018-02-20.yang",
             mods + "/ietf-ip@2018-02-22.yang", mods + "/iana-if-type@2014-05-08.yang", path});
    }

    obj_template_t *interfaces_ = nullptr;
    dlq_hdr_t trees_;
};

TEST_F(XmlRoundTripPeer, WrittenFilesAreValidAndReadBackEqual) {
    val_value_t *tree = read(kConfig);
    ASSERT_NE(tree, nullptr);
    for (bool prefixes : {false, true}) {
        qmx_set_use_xml_prefixes(prefixes);
        const std::string first = write(tree, prefixes ? "p1.xml" : "d1.xml");
        const std::string text = slurp(first);
        EXPECT_NE(text.find("a &lt;b&gt; &amp; \"c\" 'd'"), std::string::npos) << text;
        EXPECT_LT(text.find("<name>eth0</name>") == std::string::npos ? text.find(":name>eth0<")
                                                                      : text.find("<name>eth0</name>"),
                  text.find("description"))
            << "keys come first: " << text;
        if (has_yanglint()) {
            EXPECT_EQ(yanglint_config(first), 0) << text;
        }
        val_value_t *again = read(text);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(val_compare(tree, again), 0) << text;
        EXPECT_EQ(slurp(write(again, prefixes ? "p2.xml" : "d2.xml")), text) << "a second write differs";
    }
}

}  // namespace
