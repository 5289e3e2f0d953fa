// JSON beside yanglint (RFC 7951): for each XML document F of a fixture schema, the JSON this
// library writes for F, re-printed by yanglint, is yanglint's own JSON of F; the library's
// JSON reader gives from yanglint's JSON the tree its XML reader gives from F; and JSON read
// and written again is the same text. Annotations yanglint writes for report-all-tagged read
// back as annotations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_parse.h"
#include "json_wr.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_query.h"
#include "xml_parse.h"
#include "xmlns.h"

namespace {

using tesk_test::X;
using yang_module_fixture::Loaded;

std::string source_dir() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? src : ".";
}

std::string ietf_dir() {
    return source_dir() + "/tests/fixtures/yang/ietf";
}

struct QueueGuard {
    dlq_hdr_t q;
    QueueGuard() { dlq_createSQue(&q); }
    ~QueueGuard() { val_clean_valQ(&q); }
    val_value_t *first() { return dlq_firstRec<val_value_t>(&q); }
};

// A module with every base type, identityrefs across two modules, nested lists, leaf-lists and
// a choice.
constexpr const char *JT_IDS = R"(module jt-ids {
  yang-version 1.1;
  namespace "urn:t:jt-ids";
  prefix ji;
  identity base-id;
  identity far { base base-id; }
}
)";

constexpr const char *JT = R"(module jt {
  yang-version 1.1;
  namespace "urn:t:jt";
  prefix jt;
  import jt-ids { prefix ji; }
  identity near { base ji:base-id; }
  container all {
    leaf i8 { type int8; }
    leaf i16 { type int16; }
    leaf i32 { type int32; }
    leaf i64 { type int64; }
    leaf u8 { type uint8; }
    leaf u16 { type uint16; }
    leaf u32 { type uint32; }
    leaf u64 { type uint64; }
    leaf d2 { type decimal64 { fraction-digits 2; } }
    leaf s { type string; }
    leaf b { type boolean; }
    leaf e { type empty; }
    leaf en { type enumeration { enum one; enum two; } }
    leaf bi { type bits { bit a; bit b; bit c; } }
    leaf bin { type binary; }
    leaf id-near { type identityref { base ji:base-id; } }
    leaf id-far { type identityref { base ji:base-id; } }
    leaf u { type union { type int8; type string; } }
    leaf-list ll { type string; ordered-by user; }
    list outer {
      key name;
      leaf name { type string; }
      list inner {
        key "a b";
        leaf a { type string; }
        leaf b { type uint8; }
        leaf-list tags { type string; ordered-by user; }
      }
    }
    choice pick {
      case one { leaf c1 { type string; } }
      case two { leaf c2 { type string; } }
    }
  }
}
)";

constexpr const char *IF_XML = R"(<interfaces xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"
    xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type">
  <interface>
    <name>eth0</name>
    <description>uplink "a" \ b</description>
    <type>ianaift:ethernetCsmacd</type>
    <enabled>false</enabled>
  </interface>
  <interface>
    <name>lo</name>
    <type>ianaift:softwareLoopback</type>
  </interface>
</interfaces>
)";

constexpr const char *IF_IP_XML = R"(<interfaces xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"
    xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type">
  <interface>
    <name>eth0</name>
    <type>ianaift:ethernetCsmacd</type>
    <ipv4 xmlns="urn:ietf:params:xml:ns:yang:ietf-ip">
      <enabled>true</enabled>
      <mtu>1500</mtu>
      <address><ip>192.0.2.1</ip><prefix-length>24</prefix-length></address>
      <address><ip>192.0.2.2</ip><netmask>255.255.255.0</netmask></address>
    </ipv4>
  </interface>
</interfaces>
)";

constexpr const char *JT_XML = R"(<all xmlns="urn:t:jt" xmlns:ji="urn:t:jt-ids" xmlns:jt="urn:t:jt">
  <i8>-8</i8><i16>-16</i16><i32>-32</i32><i64>-9007199254740993</i64>
  <u8>8</u8><u16>16</u16><u32>32</u32><u64>18446744073709551615</u64>
  <d2>3.14</d2><s>tab	and "quote" and \</s><b>true</b><e/><en>two</en><bi>a c</bi>
  <bin>AQID</bin><id-near>jt:near</id-near><id-far>ji:far</id-far><u>12</u>
  <ll>z</ll><ll>a</ll>
  <outer><name>o1</name>
    <inner><a>x</a><b>1</b><tags>t2</tags><tags>t1</tags></inner>
    <inner><a>x</a><b>2</b></inner>
  </outer>
  <outer><name>o2</name></outer>
  <c2>picked</c2>
</all>
)";

class JsonPeer : public yang_module_fixture::PeerWithBareRoot {
protected:
    obj_template_t *top_object(const char *modname, const char *name) {
        Loaded got = load_file(modname);
        EXPECT_EQ(got.res, NO_ERR) << got.log;
        if (!got.mod) {
            return nullptr;
        }
        return obj_find_template_top(got.mod, X(modname), X(name));
    }

    // yanglint's JSON of a data file for the modules.
    std::string yanglint_json(const std::vector<std::string> &modules, const std::string &data,
                              bool all_tagged = false) {
        std::vector<std::string> args{"yanglint", "-t",      "config", "-f",      "json",
                                      "-p",       p("mods"), "-p",     ietf_dir()};
        if (all_tagged) {
            args.insert(args.end(), {"-d", "all-tagged"});
        }
        args.insert(args.end(), modules.begin(), modules.end());
        args.push_back(data);
        const auto out = tesk_test::run_program_output(args, std::chrono::seconds(30));
        EXPECT_TRUE(out && out->status == 0) << "yanglint refused " << data;
        return out ? out->out : std::string();
    }

    // The library's JSON of a value (module names on, the printer's entry).
    static std::string our_json(val_value_t *val) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        EXPECT_EQ(json_wr_check_open_file(fp, val, 0, 2, nullptr), NO_ERR);
        std::fclose(fp);
        std::string out(buf, len);
        std::free(buf);
        return out;
    }

    // Every comparison for one document of one schema.
    void compare(const std::vector<std::string> &modules, obj_template_t *obj, const std::string &name,
                 const std::string &xml) {
        ASSERT_NE(obj, nullptr);
        const std::string xml_file = put("data/" + name + ".xml", xml);
        QueueGuard from_xml;
        ASSERT_EQ(xml_parse_buffer(X(xml.c_str()), obj, &from_xml.q), NO_ERR);
        ASSERT_EQ(dlq_count(&from_xml.q), 1u);
        const std::string ours = our_json(from_xml.first());

        const std::string theirs = yanglint_json(modules, xml_file);
        const std::string ours_file = put("data/" + name + ".json", ours);
        EXPECT_EQ(yanglint_json(modules, ours_file), theirs) << "our JSON:\n" << ours;

        QueueGuard from_json;
        ASSERT_EQ(json_parse_buffer_notop(X(theirs.c_str()), obj, &from_json.q), NO_ERR) << theirs;
        ASSERT_EQ(dlq_count(&from_json.q), 1u);
        EXPECT_EQ(our_json(from_json.first()), ours) << "yanglint's JSON read gives the XML reader's tree";

        QueueGuard again;
        ASSERT_EQ(json_parse_buffer_notop(X(ours.c_str()), obj, &again.q), NO_ERR);
        ASSERT_EQ(dlq_count(&again.q), 1u);
        EXPECT_EQ(our_json(again.first()), ours) << "read and written again, the same text";
    }
};

const std::vector<std::string> &interfaces_modules() {
    static const std::vector<std::string> files{ietf_dir() + "/ietf-interfaces@2018-02-20.yang",
                                                ietf_dir() + "/ietf-ip@2018-02-22.yang",
                                                ietf_dir() + "/iana-if-type@2014-05-08.yang"};
    return files;
}

class JsonPeerInterfaces : public JsonPeer {
protected:
    void SetUp() override {
        JsonPeer::SetUp();
        if (IsSkipped()) {
            return;
        }
        ifs_ = top_object("ietf-interfaces", "interfaces");
        for (const char *name : {"ietf-ip", "iana-if-type"}) {
            Loaded more = load_file(name);
            ASSERT_EQ(more.res, NO_ERR) << more.log;
        }
    }
    obj_template_t *ifs_ = nullptr;
};

TEST_F(JsonPeerInterfaces, Interfaces) {
    compare(interfaces_modules(), ifs_, "interfaces", IF_XML);
}

TEST_F(JsonPeerInterfaces, InterfacesWithIp) {
    obj_template_t *iface = ifs_ ? obj_find_child(ifs_, nullptr, X("interface")) : nullptr;
    ASSERT_NE(iface, nullptr);
    if (!obj_find_child(iface, X("ietf-ip"), X("ipv4"))) {
        GTEST_SKIP() << "the schema compiler does not apply ietf-ip's augment yet";
    }
    compare(interfaces_modules(), ifs_, "interfaces-ip", IF_IP_XML);
}

TEST_F(JsonPeer, EveryBaseTypeIdentitiesListsAndAChoice) {
    write("jt-ids", JT_IDS);
    write("jt", JT);
    obj_template_t *all = top_object("jt", "all");
    compare({p("mods/jt.yang"), p("mods/jt-ids.yang")}, all, "jt", JT_XML);
}

// The peer adds the with-defaults "default" annotation itself once a module of that name is
// loaded: its name and namespace are all it needs.
constexpr const char *NCWD = R"(module ietf-netconf-with-defaults {
  namespace "urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults";
  prefix ncwd;
}
)";

constexpr const char *JD = R"(module jd {
  yang-version 1.1;
  namespace "urn:t:jd";
  prefix jd;
  container d {
    leaf x { type string; default "dx"; }
    leaf y { type uint8; default 7; }
    leaf z { type string; }
    leaf-list ll { type string; default "a"; default "b"; }
  }
}
)";

// The annotation names of a node's metadata, blank separated.
std::string meta_names(const val_value_t *val) {
    std::string out;
    for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
        out += (out.empty() ? "" : " ") + tesk_test::S(xmlns_get_module(val_get_nsid(m))) + ":" +
               tesk_test::S(m->name) + "=" + tesk_test::S(m->v.str);
    }
    return out;
}

TEST_F(JsonPeer, TaggedDefaultsReadAsAnnotations) {
    write("jd", JD);
    const std::string ncwd = write("ietf-netconf-with-defaults", NCWD);
    obj_template_t *d = top_object("jd", "d");
    ASSERT_NE(d, nullptr);
    const std::string data = put("data/jd.xml", "<d xmlns=\"urn:t:jd\"><z>set</z></d>");
    const std::string tagged = yanglint_json({p("mods/jd.yang"), ncwd}, data, true);
    ASSERT_NE(tagged.find("\"@x\""), std::string::npos) << tagged;

    const boolean was_initialized = qmx_settings_get_initialized();
    qmx_settings_set_initialized(true);
    qmx_set_with_json_metadata(true);
    QueueGuard q;
    const status_t res = json_parse_buffer_notop(X(tagged.c_str()), d, &q.q);
    qmx_set_with_json_metadata(false);
    qmx_settings_set_initialized(was_initialized);
    ASSERT_EQ(res, NO_ERR) << tagged;
    ASSERT_EQ(dlq_count(&q.q), 1u);
    const std::string tag = "ietf-netconf-with-defaults:default=true";
    std::vector<std::string> seen;
    for (val_value_t *ch = val_child_first(q.first()); ch; ch = val_child_next(ch)) {
        seen.push_back(tesk_test::S(ch->name) + "[" + meta_names(ch) + "]");
    }
    std::sort(seen.begin(), seen.end());  // the order of children is the schema's business
    EXPECT_EQ(seen, (std::vector<std::string>{"ll[" + tag + "]", "ll[" + tag + "]", "x[" + tag + "]",
                                              "y[" + tag + "]", "z[]"}));
}

// Where a message allows it, a member that is no child of its parent may name any top-level
// object of a loaded module.
TEST_F(JsonPeer, TopLevelObjectsWhereAllowed) {
    write("jt-ids", JT_IDS);
    write("jt", JT);
    write("jd", JD);
    obj_template_t *all = top_object("jt", "all");
    ASSERT_NE(top_object("jd", "d"), nullptr);
    const char *text = R"({"jt:all":{"s":"x","jd:d":{"z":"y"}}})";
    QueueGuard top;
    ASSERT_EQ(json_parse_buffer_top(X(text), all, &top.q), NO_ERR);
    ASSERT_EQ(dlq_count(&top.q), 1u);
    val_value_t *d = val_find_child(top.first(), X("jd"), X("d"));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(val_find_child(d, nullptr, X("z")), nullptr);
    QueueGuard notop;
    EXPECT_EQ(json_parse_buffer_notop(X(text), all, &notop.q), ERR_UNKNOWN_OBJECT);
    QueueGuard unknown;
    EXPECT_EQ(json_parse_buffer_top(X(R"({"jt:all":{"nope:d":{}}})"), all, &unknown.q), ERR_UNKNOWN_OBJECT);
}

}  // namespace
