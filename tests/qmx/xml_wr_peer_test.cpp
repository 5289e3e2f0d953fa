// Files written by the XML file writer, checked by yanglint as configuration data against the
// IETF interface modules and a fixture module whose enum name needs escaping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "def_reg.h"
#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_util.h"
#include "xml_wr.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// Value trees built in memory go through xml_wr_file into a temporary directory, and the yanglint
// program then judges the file by its exit status, so the writer is measured against an
// independent reader. SetUp registers a namespace for every module the trees use, because the
// values carry those ids when they are written. One test takes a tree with an augment and
// identities through both namespace modes, the other an enum name full of markup characters.
// Schema files are found below TESK_SOURCE_DIR, or below the current directory when that is unset.
std::string fixture(const std::string &rel) {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/fixtures/yang/" + rel;
}

class XmlWrPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip ends SetUp here, but GoogleTest still calls TearDown, so stop_registries also
        // runs when the registries were never started.
        if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ifm_ = module("ietf-interfaces", "if", "urn:ietf:params:xml:ns:yang:ietf-interfaces");
        ipm_ = module("ietf-ip", "ip", "urn:ietf:params:xml:ns:yang:ietf-ip");
        ianaift_ = module("iana-if-type", "ianaift", "urn:ietf:params:xml:ns:yang:iana-if-type");
        enm_ = module("x1-enum", "xe", "urn:teskworks:x1-enum");
        // The queue stays empty: the files are written without extra attributes.
        dlq_createSQue(&attrs_);
    }
    void TearDown() override { tesk_test::stop_registries(); }
    qmx_module_t *module(const char *name, const char *pfix, const char *uri) {
        qmx_module_t *mod = schema_.module(name, pfix);
        // Registration writes the new id straight into the module record. This is an EXPECT
        // because the fatal ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(xmlns_register_ns(X(uri), X(pfix), X(name), nullptr, &mod->nsid), NO_ERR);
        return mod;
    }
    val_value_t *str(obj_template_t *obj, const char *text, val_value_t *parent) {
        val_value_t *v = vals_.str(obj, text);
        vals_.adopt(v, parent);
        return v;
    }

    // Two interfaces, keys stored last, a description with all four special characters,
    // identityref types and an ietf-ip augment.
    val_value_t *interfaces() {
        obj_template_t *ifs = schema_.make(OBJ_KIND_CONTAINER, "interfaces", nullptr, ifm_);
        obj_template_t *itf = schema_.make(OBJ_KIND_LIST, "interface", ifs);
        obj_template_t *name = schema_.leaf("name", itf);
        obj_template_t *desc = schema_.leaf("description", itf);
        obj_template_t *type = schema_.leaf("type", itf, QMX_BT_IDREF);
        obj_template_t *enabled = schema_.leaf("enabled", itf, QMX_BT_BOOLEAN);
        obj_template_t *ipv4 = schema_.make(OBJ_KIND_CONTAINER, "ipv4", itf, ipm_);
        obj_template_t *fwd = schema_.leaf("forwarding", ipv4, QMX_BT_BOOLEAN);
        Schema::key(itf, name);
        // The children are numbered only after all of them, the augmented ipv4 included, have been
        // made.
        val_build::number_children(itf);
        val_value_t *top = vals_.node(ifs);
        for (const char *ifname : {"eth0", "lo"}) {
            val_value_t *e = vals_.node(itf);
            str(desc, "a <b> & \"c\" 'd'", e);
            val_value_t *t = vals_.node(type);
            t->v.idref.nsid = ianaift_->nsid;
            // Only eth0 starts with 'e', so it becomes ethernetCsmacd and lo becomes
            // softwareLoopback. Each entry gets its own heap copy of the name.
            t->v.idref.name = xml_strdup(X(ifname[0] == 'e' ? "ethernetCsmacd" : "softwareLoopback"));
            vals_.adopt(t, e);
            val_value_t *en = vals_.node(enabled);
            en->v.boo = true;
            vals_.adopt(en, e);
            val_value_t *v4 = vals_.node(ipv4);
            // The augmented nodes carry the ietf-ip id in the value as well, which gives the
            // writer a change of namespace below interface.
            v4->nsid = ipm_->nsid;
            val_value_t *f = vals_.node(fwd);
            f->nsid = ipm_->nsid;
            vals_.adopt(f, v4);
            vals_.adopt(v4, e);
            // YANG's XML encoding puts list keys first, so plain stored order would be wrong here.
            // The index chain is generated afterwards because it needs the key leaf in place.
            str(name, ifname, e);
            EXPECT_EQ(val_gen_index_chain(itf, e), NO_ERR);
            vals_.adopt(e, top);
        }
        return top;
    }

    int yanglint(const std::vector<std::string> &modules, const std::string &file) {
        // Schema files go before the data file, and -p names the directory where imported modules
        // are looked up. Callers read 0 as accepted and anything else as refused.
        std::vector<std::string> args{"yanglint", "-t", "config", "-p", fixture("ietf")};
        for (const std::string &m : modules) {
            args.push_back(fixture(m));
        }
        args.push_back(file);
        return tesk_test::run_program(args);
    }

    // Declared first and so destroyed last, after the schema, the values and the directory have
    // given back their memory.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    qmx_module_t *ifm_ = nullptr;
    qmx_module_t *ipm_ = nullptr;
    qmx_module_t *ianaift_ = nullptr;
    qmx_module_t *enm_ = nullptr;
    dlq_hdr_t attrs_;
    tesk_test::TempDir dir_;
};

TEST_F(XmlWrPeerTest, InterfacesInBothNamespaceModes) {
    const std::vector<std::string> mods{"ietf/ietf-interfaces@2018-02-20.yang",
                                        "ietf/ietf-ip@2018-02-22.yang", "ietf/iana-if-type@2014-05-08.yang"};
    for (bool prefixes : {false, true}) {
        qmx_set_use_xml_prefixes(prefixes);
        const std::string path = dir_.file(prefixes ? "pfx.xml" : "dflt.xml");
        const status_t res =
            xml_wr_file(X(path.c_str()), interfaces(), &attrs_, true, true, true, false, false, 0, 2);
        // The setting belongs to no session, so it is reset before the assertion; a failed write
        // then cannot leave prefixes on for later tests.
        qmx_set_use_xml_prefixes(false);
        ASSERT_EQ(res, NO_ERR);
        EXPECT_EQ(yanglint(mods, path), 0) << tesk_test::read_file(path);
        // The peer does judge the file: one unknown leaf makes it refuse.
        std::string bad = tesk_test::read_file(path);
        // The outer interfaces tag cannot match because an 's' follows, so the first hit is a list
        // entry. The search text has ten characters, so at + 10 is just past the '>'.
        const size_t at = bad.find("interface>");
        ASSERT_NE(at, std::string::npos);
        bad.insert(at + 10, "<bogus>1</bogus>");
        tesk_test::write_file(path, bad);
        EXPECT_NE(yanglint(mods, path), 0);
    }
}

TEST_F(XmlWrPeerTest, EscapedEnumName) {
    obj_template_t *c = schema_.make(OBJ_KIND_CONTAINER, "c", nullptr, enm_);
    obj_template_t *e = schema_.leaf("e", c, QMX_BT_ENUM);
    val_value_t *cv = vals_.node(c);
    val_value_t *ev = vals_.node(e);
    // The name points at a string literal, so nothing may free it, unlike the duplicated identity
    // names above.
    ev->v.enu.name = X("a<b&c");
    vals_.adopt(ev, cv);
    const std::string path = dir_.file("enum.xml");
    ASSERT_EQ(xml_wr_file(X(path.c_str()), cv, &attrs_, true, true, true, false, false, 0, 2), NO_ERR);
    // The raw text is checked first: '<' must appear as &lt; and '&' as &amp;. yanglint then has
    // to read it back as an enum name its module knows.
    EXPECT_NE(tesk_test::read_file(path).find("<e>a&lt;b&amp;c</e>"), std::string::npos)
        << tesk_test::read_file(path);
    EXPECT_EQ(yanglint({"x1-enum.yang"}, path), 0) << tesk_test::read_file(path);
}

}  // namespace
