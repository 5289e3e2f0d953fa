// One text-to-value conversion behind every reader: the same bad values refused by the XML
// reader, the JSON reader and the text setter, each by its own encoding's rules, beside
// yanglint's verdict on the same document; and instance-identifiers and identityrefs of
// another module read, written and read again in XML and JSON (yanglint accepts what is
// written).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_parse.h"
#include "json_wr.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_mem.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_cmp.h"
#include "val_instid.h"
#include "val_set.h"
#include "xml_parse.h"
#include "xml_wr.h"

namespace {

using tesk_test::X;
using yang_module_fixture::Loaded;

// Feeds small documents to the XML reader, the JSON reader and the text setter, compares the
// status each returns with an expected one, and runs yanglint as a child process for a second
// verdict on the documents. The fixture writes modules tvo and tv to disk, loads tv and keeps its
// container top, from which the readers and the leaf lookups start. The later tests go beyond
// status and look at stored text, written output and trees read back. Values live in a QueueGuard,
// or are freed by hand when the setter made them.
std::string ietf_dir() {
    return tesk_test::ietf_fixtures_dir().string();
}

using val_build::QueueGuard;

// The module that tv points into: far derives from obase, the base of tv's leaf id, and other/x is
// a target for paths that leave tv. Its prefix o differs from its name tvo, so a test can tell a
// prefix from a module name.
constexpr const char *TVO = R"(module tvo {
  yang-version 1.1;
  namespace "urn:t:tvo";
  prefix o;
  identity obase;
  identity far { base obase; }
  container other { leaf x { type string; } }
}
)";

// Prefix and module name are both tv, so /tv:top reads the same under either rule. With
// require-instance false, ii and ii2 may point at nodes absent from the data, so a refusal comes
// from the path itself. List kl has no key, which is why a position such as kl[1] can select its
// entries.
constexpr const char *TV = R"(module tv {
  yang-version 1.1;
  namespace "urn:t:tv";
  prefix tv;
  import tvo { prefix o; }
  import ietf-yang-types { prefix yang; }
  identity base;
  identity near { base base; }
  container top {
    leaf s { type string; }
    leaf i { type int32; }
    leaf l { type int64; }
    leaf b { type boolean; }
    leaf id { type identityref { base o:obase; } }
    leaf idn { type identityref { base base; } }
    leaf ii { type instance-identifier { require-instance false; } }
    leaf ii2 { type instance-identifier { require-instance false; } }
    leaf u { type union { type int32; type string; } }
    list lst { key k; leaf k { type string; } leaf v { type string; } }
    list kl { config false; leaf v { type string; } }
    leaf-list ll { type string; }
    leaf xp { type yang:xpath1.0; }
  }
}
)";

// Both o and x are bound to tvo's namespace, so /x:other/x:x resolves although no module registers
// x. The prefix zz is left unbound for the undefined-prefix row.
constexpr const char *XML_OPEN =
    R"(<top xmlns="urn:t:tv" xmlns:tv="urn:t:tv" xmlns:o="urn:t:tvo" xmlns:x="urn:t:tvo">)";

class ValTextPeer : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        // A skip in the base SetUp only marks the test and returns here, so without this check the
        // modules would still be written and loaded.
        if (IsSkipped()) {
            return;
        }
        // Both modules must be on disk before load_file runs, because tv imports tvo.
        write("tvo", TVO);
        write("tv", TV);
        Loaded got = load_file("tv");
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        // This pointer is borrowed from the loaded module's schema and is not freed by the
        // fixture.
        top_ = obj_find_template_top(got.mod, X("tv"), X("top"));
        ASSERT_NE(top_, nullptr);
    }

    // yanglint's verdict on a data file: true when it accepts it.
    bool yanglint_accepts(const std::string &file, bool json) {
        // The second search directory is there for ietf-yang-types, which tv imports. The run is
        // bounded to 30 seconds.
        const auto out = tesk_test::run_program_output(
            {"yanglint", "-t", "config", "-f", json ? "json" : "xml", "-p", p("mods"), "-p", ietf_dir(),
             p("mods/tv.yang"), p("mods/tvo.yang"), file},
            std::chrono::seconds(30));
        // A run that gives no result counts as not accepted, the same as a non-zero exit status.
        return out && out->status == 0;
    }

    static std::string our_json(val_value_t *val) {
        // A failed write is recorded by EXPECT inside the callback and the text still comes back,
        // so the caller can print it with its own checks.
        return tesk_test::written_text(
            [val](FILE *fp) { EXPECT_EQ(json_wr_check_open_file(fp, val, 0, 2, nullptr), NO_ERR); });
    }
    static std::string our_xml(val_value_t *val) {
        return tesk_test::written_text([val](FILE *fp) {
            dlq_hdr_t attrs;
            // The writer is handed a queue of attributes, so it has to be initialised first. It
            // stays empty, as the tests add no attributes of their own.
            dlq_createSQue(&attrs);
            EXPECT_EQ(
                xml_wr_open_file_ex(fp, val, &attrs, true, true, true, true, false, false, 0, 2, nullptr),
                NO_ERR);
        });
    }

    obj_template_t *top_ = nullptr;
};

// Every reader refuses what its encoding does not allow, and yanglint agrees on the documents.
// res is our status; accepted values are checked to be accepted by yanglint too.
TEST_F(ValTextPeer, BadValuesPerReader) {
    // The JSON rows hold the quoting rules: int32 wants a bare number and int64 a quoted one, so
    // 1400 passes for i and "1400" fails, while l takes "5" and refuses 5. The union takes both,
    // since a quoted 5 fits its string member.
    struct Case {
        bool json;
        const char *leaf;
        // Pasted into the document without escaping, so a JSON string brings its own quotes and an
        // XML value must hold no markup characters.
        const char *value;  // element content, or the JSON value as written
        status_t res;
    } cases[] = {
        {false, "ii", "garbage((", ERR_INVALID_VALUE},
        {false, "ii", "/tv:nothing", ERR_DEFINITION_NOT_FOUND},
        {false, "ii", "/x:top/x:s", ERR_DEFINITION_NOT_FOUND},  // x is bound to another module
        {false, "ii", "/tv:top/tv:lst[tv:k='a'][tv:k='b']", ERR_EXTRA_PARAMETER},
        {false, "ii", "/tv:top/tv:lst[1]", ERR_INVALID_VALUE},
        {false, "ii", "/top/s", ERR_INVALID_VALUE},
        {false, "ii", "/tv:top/tv:ll", ERR_INVALID_VALUE},
        {false, "ii", "/zz:top", ERR_UNDEFINED_PREFIX},
        {false, "ii", "/tv:top/tv:ll[.='x']", NO_ERR},
        {false, "ii", "/tv:top/tv:kl[1]/tv:v", NO_ERR},
        {false, "ii", "/tv:top/tv:lst[tv:k='a']/tv:v", NO_ERR},
        {false, "ii", "/o:other/o:x", NO_ERR},
        {false, "i", "0x10", ERR_WRONG_NUMBER_TYPE},
        {false, "id", "o:far", NO_ERR},
        {false, "id", "far", ERR_INVALID_VALUE},
        {false, "xp", "/x:other/x:x", NO_ERR},
        {false, "xp", "count((", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {true, "ii", R"("garbage((")", ERR_INVALID_VALUE},
        {true, "ii", R"("/tv:nothing")", ERR_DEFINITION_NOT_FOUND},
        {true, "ii", R"("/tv:top/lst[k='a'][k='b']")", ERR_EXTRA_PARAMETER},
        {true, "ii", R"("/tv:top/lst[1]")", ERR_INVALID_VALUE},
        {true, "ii", R"("/tv:top/ll")", ERR_INVALID_VALUE},
        {true, "ii", R"("/tv:top/tv:s")", ERR_INVALID_VALUE},
        {true, "ii", R"("/top/s")", ERR_INVALID_VALUE},
        {true, "ii", R"("/tv:top/lst[k='a']/v")", NO_ERR},
        {true, "ii", R"("/tvo:other/x")", NO_ERR},
        {true, "s", "null", ERR_INVALID_VALUE},
        {true, "s", "true", ERR_INVALID_VALUE},
        {true, "s", "5", ERR_INVALID_VALUE},
        {true, "s", R"("a\u0001b")", ERR_INVALID_VALUE},
        {true, "s", R"("tab\tand\nline")", NO_ERR},
        {true, "i", R"("1400")", ERR_INVALID_VALUE},
        {true, "i", "1400", NO_ERR},
        {true, "l", "5", ERR_INVALID_VALUE},
        {true, "l", R"("5")", NO_ERR},
        {true, "b", R"("true")", ERR_INVALID_VALUE},
        {true, "id", R"("far")", ERR_INVALID_VALUE},
        {true, "id", R"("tvo:far")", NO_ERR},
        {true, "idn", R"("near")", NO_ERR},
        {true, "u", R"("5")", NO_ERR},
        {true, "u", "5", NO_ERR},
    };
    // Counts over both encodings, so each row keeps its own file: the 17 XML rows give case0.xml
    // to case16.xml and the first JSON row gives case17.json.
    int n = 0;
    for (const Case &c : cases) {
        // For example, leaf i with 1400 becomes {"tv:top":{"i":1400}} in JSON. Only top names its
        // module there, as the leaf belongs to the same one. In XML the default namespace does
        // that work.
        const std::string doc =
            c.json ? std::string(R"({"tv:top":{")") + c.leaf + "\":" + c.value + "}}"
                   : std::string(XML_OPEN) + "<" + c.leaf + ">" + c.value + "</" + c.leaf + "></top>";
        SCOPED_TRACE(doc);
        // One queue for each row, so whatever a reader leaves behind, even after a refusal, is
        // freed before the next row starts.
        QueueGuard q;
        const status_t res = c.json ? json_parse_buffer_notop(X(doc.c_str()), top_, &q.q)
                                    : xml_parse_buffer(X(doc.c_str()), top_, &q.q);
        EXPECT_EQ(res, c.res);
        const std::string file = put("data/case" + std::to_string(n++) + (c.json ? ".json" : ".xml"), doc);
        // The single status column serves both sides: NO_ERR means yanglint must accept the file,
        // and any other status means it must refuse it.
        EXPECT_EQ(yanglint_accepts(file, c.json), c.res == NO_ERR) << "yanglint's verdict differs";
    }
}

// The text setter (command lines, .conf files) takes module prefixes and refuses what no XML
// message can carry.
TEST_F(ValTextPeer, TextSetterRefusesWhatXmlCannotCarry) {
    struct Case {
        const char *leaf;
        // Tab, line feed and carriage return are the only control characters XML 1.0 allows, and
        // the byte 0xff never occurs in UTF-8. The literal for a, 0x01, b is split in two because
        // \x01b would be read as the one character 0x1b. The union row shows that its string
        // member is held to the same rule.
        const char *text;
        status_t res;
    } cases[] = {
        {"ii", "garbage((", ERR_INVALID_VALUE},
        {"ii", "/tv:nothing", ERR_DEFINITION_NOT_FOUND},
        {"ii", "/tv:top/tv:lst[tv:k='a'][tv:k='b']", ERR_EXTRA_PARAMETER},
        {"ii", "/tv:top/tv:lst[1]", ERR_INVALID_VALUE},
        {"ii", "/tv:top/lst[k='a']/v", NO_ERR},
        {"ii", "/tvo:other/x", NO_ERR},
        {"s",
         "a\x01"
         "b",
         ERR_INVALID_VALUE},
        {"s", "bad \xff utf-8", ERR_INVALID_VALUE},
        {"s", "tab\tand\r\nline", NO_ERR},
        {"u", "a\x02", ERR_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The setter works on the template of the leaf itself, unlike the readers, which are given
        // top_.
        obj_template_t *leaf = obj_find_child(top_, X("tv"), X(c.leaf));
        ASSERT_NE(leaf, nullptr);
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(leaf, X(c.text), &res);
        EXPECT_EQ(res, c.res);
        // A value comes back exactly when the status is NO_ERR, so a refusal must not leave a
        // half-made value with the caller.
        EXPECT_EQ(val != nullptr, c.res == NO_ERR);
        val_free_value(val);
    }
}

// An instance-identifier is kept with registered prefixes on every name, whatever form it
// came in: XML's own prefixes, JSON's module names, a plain text's prefixes or names.
TEST_F(ValTextPeer, InstanceIdentifierKeptInOneForm) {
    obj_template_t *ii = obj_find_child(top_, X("tv"), X("ii"));
    ASSERT_NE(ii, nullptr);
    // The first text leaves lst, k and v bare, so they take the module of the node above. The
    // second prefixes every name, and the third mixes both and uses double quotes. All three are
    // stored with tv: on each name and single quotes.
    for (const char *text :
         {"/tv:top/lst[k='a']/v", "/tv:top/tv:lst[tv:k='a']/tv:v", "/tv:top/tv:lst[k=\"a\"]/v"}) {
        SCOPED_TRACE(text);
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(ii, X(text), &res);
        // Has to be an ASSERT, since the next line reads through val.
        ASSERT_EQ(res, NO_ERR);
        EXPECT_EQ(tesk_test::S(val->v.str), "/tv:top/tv:lst[tv:k='a']/tv:v");
        xmlChar *json = nullptr;
        ASSERT_EQ(val_instid_to_json(val->v.str, &json), NO_ERR);
        // JSON names the module only where it changes from the parent, so lst, k and v lose the
        // tv: that the stored form carries.
        EXPECT_EQ(tesk_test::S(json), "/tv:top/lst[k='a']/v");
        // The converted text is a separate allocation that belongs to the caller.
        qmx_mem_free(json);
        val_free_value(val);
    }
}

// Read from XML with prefixes of the document's own choosing, written, read again: the same
// tree, the prefixes the value uses declared, yanglint accepts the XML and the JSON written.
TEST_F(ValTextPeer, InstanceIdentifiersAndIdentityrefsRoundTrip) {
    // The prefixes p and q are not the registered tv and o, so output that merely echoed the input
    // would fail the checks below. The key 'a b' puts a blank inside a predicate, and the 300
    // letters test that long text is not cut.
    const std::string xml = R"(<top xmlns="urn:t:tv" xmlns:p="urn:t:tv" xmlns:q="urn:t:tvo">)"
                            R"(<id>q:far</id><idn>p:near</idn>)"
                            R"(<ii>/p:top/p:lst[p:k='a b']/p:v</ii><ii2>/q:other/q:x</ii2>)" +
                            std::string("<s>") + std::string(300, 'w') + "</s></top>";
    QueueGuard from_xml;
    ASSERT_EQ(xml_parse_buffer(X(xml.c_str()), top_, &from_xml.q), NO_ERR);
    // The tree still belongs to from_xml, which must outlive every comparison made with it.
    val_value_t *tree = from_xml.first();
    ASSERT_NE(tree, nullptr);

    const std::string ours_xml = our_xml(tree);
    // The value came in as q:other, so the writer has to declare o for tvo as well as use it in
    // the path.
    EXPECT_NE(ours_xml.find("xmlns:o=\"urn:t:tvo\""), std::string::npos) << ours_xml;
    EXPECT_NE(ours_xml.find("/o:other/o:x"), std::string::npos) << ours_xml;
    EXPECT_NE(ours_xml.find(std::string(300, 'w')), std::string::npos) << "a long text is kept whole";
    EXPECT_TRUE(yanglint_accepts(put("data/rt.xml", ours_xml), false)) << ours_xml;
    // A second queue keeps both trees alive at once for the comparison.
    QueueGuard again_xml;
    ASSERT_EQ(xml_parse_buffer(X(ours_xml.c_str()), top_, &again_xml.q), NO_ERR) << ours_xml;
    EXPECT_EQ(val_compare(tree, again_xml.first()), 0) << ours_xml;

    const std::string ours_json = our_json(tree);
    EXPECT_NE(ours_json.find(R"("/tv:top/lst[k='a b']/v")"), std::string::npos) << ours_json;
    EXPECT_NE(ours_json.find(R"("/tvo:other/x")"), std::string::npos) << ours_json;
    // The identity far is defined in tvo while the leaf is in tv, so its JSON form must carry the
    // module name.
    EXPECT_NE(ours_json.find(R"("tvo:far")"), std::string::npos) << ours_json;
    EXPECT_TRUE(yanglint_accepts(put("data/rt.json", ours_json), true)) << ours_json;
    QueueGuard again_json;
    ASSERT_EQ(json_parse_buffer_notop(X(ours_json.c_str()), top_, &again_json.q), NO_ERR) << ours_json;
    EXPECT_EQ(val_compare(tree, again_json.first()), 0) << ours_json;
    // Writing the tree read back from JSON must give the same text, character for character, which
    // also pins spelling and layout that a comparison of values need not notice.
    EXPECT_EQ(our_json(again_json.first()), ours_json);
}

}  // namespace
