// JSON beside yanglint (RFC 7951): for each XML document F of a fixture schema, the JSON this
// library writes for F, re-printed by yanglint, is yanglint's own JSON of F; the library's
// JSON reader gives from yanglint's JSON the tree its XML reader gives from F; and JSON read
// and written again is the same text. Annotations yanglint writes for report-all-tagged read
// back as annotations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json_parse.h"
#include "json_wr.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_query.h"
#include "val_xpath_text.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using tesk_test::X;
using yang_module_fixture::Loaded;

std::string ietf_dir() {
    return tesk_test::ietf_fixtures_dir().string();
}

using val_build::QueueGuard;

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
        return tesk_test::written_text(
            [val](FILE *fp) { EXPECT_EQ(json_wr_check_open_file(fp, val, 0, 2, nullptr), NO_ERR); });
    }

    // The library's XML of a value, with its namespace declarations.
    static std::string our_xml(val_value_t *val) {
        return tesk_test::written_text([val](FILE *fp) {
            EXPECT_EQ(
                xml_wr_check_open_file(fp, val, nullptr, true, false, true, false, false, 0, 2, nullptr),
                NO_ERR);
        });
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

// XPath strings name modules in JSON where XML binds prefixes: literals and axis names keep
// their colons, "prefix:*" is a prefix too, and XML written from the JSON read declares the
// prefixes the value keeps. The peer rewrites the text it reads from XML (fewer prefixes, no
// blanks), so its verdicts are compared on XML, where it canonicalizes both sides.
constexpr const char *JX_OTHER = R"(module jx-other {
  namespace "urn:t:jx-other";
  prefix jo;
  container other { leaf v { type string; } }
}
)";

constexpr const char *JX = R"(module jx {
  yang-version 1.1;
  namespace "urn:t:jx";
  prefix jx;
  import ietf-yang-types { prefix yang; }
  container top {
    leaf name { type string; }
    leaf filter { type yang:xpath1.0; }
    leaf-list more { type yang:xpath1.0; }
    anyxml blob;
  }
}
)";

constexpr const char *JX_XML = R"(<top xmlns="urn:t:jx" xmlns:a="urn:t:jx">
  <name>n</name>
  <filter xmlns:b="urn:t:jx-other">/a:top/a:name = 'x:y' and count(/b:other/b:*) &gt; 0</filter>
  <more>child::a:name</more>
  <more xmlns:o="urn:t:jx-other">/o:other/o:v="x:z"</more>
</top>
)";

class JsonPeerXpath : public JsonPeer {
protected:
    void SetUp() override {
        JsonPeer::SetUp();
        if (IsSkipped()) {
            return;
        }
        // anyxml content takes the generic objects start-up would make
        generics_ = std::make_unique<obj_build::Schema>();
        obj_build::set_generic_stand_ins(*generics_);
        write("jx-other", JX_OTHER);
        write("jx", JX);
        ASSERT_NE(top_object("jx-other", "other"), nullptr);
        top_ = top_object("jx", "top");
        ASSERT_NE(top_, nullptr);
    }
    void TearDown() override {
        obj_build::clear_generic_stand_ins();
        generics_.reset();
        JsonPeer::TearDown();
    }
    std::unique_ptr<obj_build::Schema> generics_;
    std::vector<std::string> modules() { return {p("mods/jx.yang"), p("mods/jx-other.yang")}; }
    obj_template_t *top_ = nullptr;
};

TEST_F(JsonPeerXpath, ModuleNamesInJsonAndDeclaredPrefixesInXml) {
    QueueGuard from_xml;
    ASSERT_EQ(xml_parse_buffer(X(JX_XML), top_, &from_xml.q), NO_ERR);
    const std::string json = our_json(from_xml.first());
    for (const char *want : {R"("/jx:top/jx:name = 'x:y' and count(/jx-other:other/jx-other:*) > 0")",
                             R"("child::jx:name")", R"("/jx-other:other/jx-other:v=\"x:z\"")"}) {
        EXPECT_NE(json.find(want), std::string::npos) << want << " in\n" << json;
    }
    yanglint_json(modules(), put("data/jx.json", json));  // the peer accepts it

    // XML -> tree -> JSON -> tree -> XML: the XML written declares what its values use, means
    // to the peer what the first XML means, and reads back as the tree the first XML gave.
    QueueGuard from_json;
    ASSERT_EQ(json_parse_buffer_notop(X(json.c_str()), top_, &from_json.q), NO_ERR) << json;
    const std::string xml = our_xml(from_json.first());
    EXPECT_EQ(yanglint_json(modules(), put("data/jx-again.xml", xml)),
              yanglint_json(modules(), put("data/jx-first.xml", JX_XML)))
        << xml;
    QueueGuard again;
    ASSERT_EQ(xml_parse_buffer(X(xml.c_str()), top_, &again.q), NO_ERR) << xml;
    EXPECT_EQ(our_json(again.first()), json) << xml;
}

// JSON binds a prefix only to a loaded module's name; a registered prefix that is no module
// name binds nothing.
TEST_F(JsonPeerXpath, JsonReaderBindsModuleNamesOnly) {
    struct Case {
        const char *filter;
        status_t res;
    };
    const Case cases[] = {
        {"/z:a", ERR_UNDEFINED_PREFIX},
        {"/jo:other", ERR_UNDEFINED_PREFIX},
        {"/jx-other:other/jx-other:v | /jx:top/child::jx:name", NO_ERR},
        {"'nope:x' = \\\"no:pe\\\"", NO_ERR},
        {"/jx-other:other/jx-other:*", NO_ERR},
        {"/jx-other:", ERR_WRONG_TOKEN_TYPE},
    };
    for (const Case &c : cases) {
        const std::string text = std::string(R"({"jx:top":{"filter":")") + c.filter + "\"}}";
        QueueGuard q;
        const status_t res = json_parse_buffer_notop(X(text.c_str()), top_, &q.q);
        EXPECT_EQ(res, c.res) << text;
    }
}

// The writer maps prefixes through the tokens of the parsed expression: one bound to no module
// stays as it is, and a text the tokens do not meet is not rewritten.
TEST_F(JsonPeerXpath, WriterMapsBoundPrefixesOnly) {
    const xmlns_id_t other = xmlns_find_ns_by_module_len(X("jx-other"), 8);
    ASSERT_NE(other, 0u);
    struct Case {
        const char *kept;
        const char *parsed;  // the text the tokens come from
        const char *json;    // null: refused (258)
    };
    const Case cases[] = {
        {"/z:a/jo:other[jo:v='jo:v']", "/z:a/jo:other[jo:v='jo:v']",
         "/z:a/jx-other:other[jx-other:v='jo:v']"},
        {"child::jo:* | $jo:var", "child::jo:* | $jo:var", "child::jx-other:* | $jx-other:var"},
        {"1.5 + jo:x div 2", "1.5 + jo:x div 2", "1.5 + jx-other:x div 2"},
        {"/jo:a/jo:b", "/jo:a", nullptr},
        {"/jo:a", "/jo:a/jo:b", nullptr},
        {"/jo:a", "/jq:a", nullptr},
    };
    for (const Case &c : cases) {
        status_t res = NO_ERR;
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.parsed), nullptr);
        ASSERT_NE(pcb, nullptr);
        pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 1, 1, &res);
        ASSERT_EQ(res, NO_ERR) << c.parsed;
        for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
            const xmlChar *pfix = val_xpath_token_prefix(tk);
            tk->nsid = pfix && !xml_strcmp(pfix, X("jo")) ? other : 0;
        }
        xmlChar *json = nullptr;
        res = val_xpath_to_json(X(c.kept), pcb, &json);
        if (c.json) {
            EXPECT_EQ(res, NO_ERR) << c.kept;
            EXPECT_EQ(tesk_test::S(json), c.json);
        } else {
            EXPECT_EQ(res, ERR_INVALID_VALUE) << c.kept;
            EXPECT_EQ(json, nullptr);
        }
        qmx_mem_free(json);
        xpath_free_pcb(pcb);
    }
}

// anyxml content in a namespace no module declares has no JSON name (RFC 7951 names modules):
// the write is refused rather than the namespace lost; content of a loaded module is written
// with its module's name.
TEST_F(JsonPeerXpath, AnyxmlContentOfNoModuleIsNotWritten) {
    struct Case {
        const char *content;
        status_t res;
        const char *want;
    } cases[] = {
        {R"(<x xmlns="urn:t:jx-other">1</x>)", NO_ERR, R"("jx-other:x":"1")"},
        {R"(<x xmlns="urn:f:one">1</x>)", ERR_UNKNOWN_NAMESPACE, nullptr},
        {R"(<x xmlns="urn:t:jx-other"><y xmlns="urn:f:one">2</y></x>)", ERR_UNKNOWN_NAMESPACE, nullptr},
        {R"(<x xmlns="urn:f:one"><y>2</y></x><x xmlns="urn:f:two">3</x>)", ERR_UNKNOWN_NAMESPACE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        const std::string xml = std::string(R"(<top xmlns="urn:t:jx"><blob>)") + c.content + "</blob></top>";
        QueueGuard q;
        ASSERT_EQ(xml_parse_buffer(X(xml.c_str()), top_, &q.q), NO_ERR);
        const std::string out = tesk_test::written_text(
            [&](FILE *fp) { EXPECT_EQ(json_wr_check_open_file(fp, q.first(), 0, 2, nullptr), c.res); });
        if (c.want) {
            EXPECT_NE(out.find(c.want), std::string::npos) << out;
        }
    }
}

// Elements of one name in different namespaces no module declares are different content.
TEST_F(JsonPeerXpath, AnyxmlContentComparesByItsKeptUri) {
    auto read = [&](QueueGuard &q, const char *uri) {
        const std::string xml =
            std::string(R"(<top xmlns="urn:t:jx"><blob><x xmlns=")") + uri + R"(">1</x></blob></top>)";
        EXPECT_EQ(xml_parse_buffer(X(xml.c_str()), top_, &q.q), NO_ERR);
        val_value_t *blob = q.first() ? val_find_child(q.first(), nullptr, X("blob")) : nullptr;
        return blob ? val_get_first_child(blob) : nullptr;
    };
    QueueGuard one, one_again, two, known;
    val_value_t *x1 = read(one, "urn:f:one");
    val_value_t *x1b = read(one_again, "urn:f:one");
    val_value_t *x2 = read(two, "urn:f:two");
    val_value_t *xk = read(known, "urn:t:jx-other");
    ASSERT_TRUE(x1 && x1b && x2 && xk);
    EXPECT_EQ(val_compare(one.first(), one_again.first()), 0);
    EXPECT_EQ(val_compare(x1, x1b), 0);
    EXPECT_NE(val_compare(one.first(), two.first()), 0);
    EXPECT_EQ(val_compare(x1, x2), -val_compare(x2, x1));
    EXPECT_NE(val_compare(x1, x2), 0);
    EXPECT_NE(val_compare(one.first(), known.first()), 0);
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
