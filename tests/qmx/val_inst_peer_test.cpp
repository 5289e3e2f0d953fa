// Documents read by the XML and JSON readers and validated the way the edit path does it
// (defaults, false when-conditions, the recursive instance check), beside yanglint's verdict
// on the same text: repeated list keys and configuration leaf-list values are refused, state
// leaf-lists and key-less lists may repeat, and what a false when takes out of the tree is
// not required to be complete.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_parse.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_default.h"
#include "val_inst.h"
#include "val_when.h"
#include "xml_parse.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::X;
using yang_module_fixture::Loaded;

// Runs small documents through this library's readers and validation steps and through yanglint,
// and demands one verdict from both. SetUp loads the module that supplies the schema; a row holds
// only the inside of one top-level container, which xml_doc and json_doc wrap into a whole
// document. For a row the peer judges the XML first, then read_xml parses it and hands the value
// to validate, and the JSON form follows the same way through read_json. The readers look up the
// container in the loaded module, so nothing can be read before SetUp has succeeded.
constexpr const char *VD = R"(module vd {
  yang-version 1.1;
  namespace "urn:t:vd";
  prefix vd;
  container top {
    list srv {
      key id;
      leaf id { type string; }
      leaf port { type uint16; }
    }
    list pair {
      key "a b";
      leaf a { type string; }
      leaf b { type uint8; }
    }
    leaf-list tag { type string; }
    leaf-list num { type decimal64 { fraction-digits 2; } }
    leaf mode { type string; }
    container opt {
      when "../mode = 'on'";
      leaf must-have { type string; mandatory true; }
    }
    container pool {
      when "../mode = 'pool'";
      list item {
        key k;
        min-elements 1;
        leaf k { type string; }
      }
    }
    choice how {
      when "mode = 'choose'";
      mandatory true;
      leaf fast { type empty; }
      leaf slow { type empty; }
    }
    choice part {
      case inner {
        when "mode != 'flat'";
        container deep {
          leaf depth { type uint8; default 2; }
          container core {
            leaf core-id { type string; mandatory true; }
          }
        }
      }
      case flat {
        leaf level { type uint8; }
      }
    }
  }
  container stats {
    config false;
    leaf-list seen { type string; }
    list ent {
      key id;
      leaf id { type string; }
    }
    list loose {
      leaf x { type string; }
    }
  }
}
)";

// A row cannot describe a disagreement: res equal to NO_ERR is also the verdict yanglint must
// give. A null error skips the log check, and a null json skips the JSON pass.
struct Row {
    const char *name;
    const char *top;    // top-level container the document holds
    // Equality goes by value, not by text. With two fraction digits 1.5 and 1.50 are the same
    // number, and a uint8 key written 1 and then 01 is the same key, so both rows expect a
    // duplicate.
    const char *body;   // its XML content
    // It need only carry the same meaning: "two-keys-both-equal" writes the key as 1 and 01 in XML
    // but as 1 twice in JSON.
    const char *json;   // the same as JSON content, when the JSON reader is tried too
    status_t res;       // what the validation answers
    // Looked for in the log of the XML pass only; the JSON pass is held to the status alone.
    const char *error;  // a part of the error it logs
};

// The choice "how" is mandatory while mode is 'choose'; rows of other modes leave it out.
const Row ROWS[] = {
    {"distinct-keys", "top", "<srv><id>a</id></srv><srv><id>b</id></srv>", R"("srv":[{"id":"a"},{"id":"b"}])",
     NO_ERR, nullptr},
    {"duplicate-key", "top", "<srv><id>a</id><port>1</port></srv><srv><id>a</id><port>2</port></srv>",
     R"("srv":[{"id":"a","port":1},{"id":"a","port":2}])", ERR_DUPLICATE_ENTRY,
     "Duplicate instance of '/vd:top/vd:srv[vd:id='a']'"},
    {"duplicate-key-apart", "top",
     "<srv><id>a</id></srv><srv><id>b</id></srv><srv><id>c</id></srv><srv><id>b</id></srv>",
     R"("srv":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"b"}])", ERR_DUPLICATE_ENTRY, "vd:srv[vd:id='b']"},
    {"two-keys-one-equal", "top", "<pair><a>x</a><b>1</b></pair><pair><a>x</a><b>2</b></pair>",
     R"("pair":[{"a":"x","b":1},{"a":"x","b":2}])", NO_ERR, nullptr},
    {"two-keys-both-equal", "top", "<pair><a>x</a><b>1</b></pair><pair><a>x</a><b>01</b></pair>",
     R"("pair":[{"a":"x","b":1},{"a":"x","b":1}])", ERR_DUPLICATE_ENTRY, "Duplicate instance of"},
    {"leaf-list-distinct", "top", "<tag>x</tag><tag>y</tag>", R"("tag":["x","y"])", NO_ERR, nullptr},
    {"leaf-list-repeat", "top", "<tag>x</tag><tag>y</tag><tag>x</tag>", R"("tag":["x","y","x"])",
     ERR_DUPLICATE_ENTRY, "Duplicate instance of '/vd:top/vd:tag[.='x']'"},
    {"leaf-list-same-number", "top", "<num>1.5</num><num>1.50</num>", R"("num":["1.5","1.50"])",
     ERR_DUPLICATE_ENTRY, "Duplicate instance of"},
    {"state-leaf-list-repeat", "stats", "<seen>x</seen><seen>x</seen>", R"("seen":["x","x"])", NO_ERR,
     nullptr},
    {"state-list-duplicate-key", "stats", "<ent><id>x</id></ent><ent><id>x</id></ent>",
     R"("ent":[{"id":"x"},{"id":"x"}])", ERR_DUPLICATE_ENTRY, "Duplicate instance of"},
    {"keyless-list-repeat", "stats", "<loose><x>1</x></loose><loose><x>1</x></loose>",
     R"("loose":[{"x":"1"},{"x":"1"}])", NO_ERR, nullptr},
    {"mandatory-under-false-when", "top", "<mode>off</mode>", R"("mode":"off")", NO_ERR, nullptr},
    {"mandatory-under-true-when", "top", "<mode>on</mode>", R"("mode":"on")", ERR_MISSING_PARAMETER,
     "Mandatory object 'must-have' is missing"},
    {"min-elements-under-false-when", "top", "<mode>on</mode><opt><must-have>x</must-have></opt>",
     R"("mode":"on","opt":{"must-have":"x"})", NO_ERR, nullptr},
    {"min-elements-under-true-when", "top", "<mode>pool</mode>", R"("mode":"pool")",
     ERR_MIN_ELEMENTS_NOT_REACHED, "min-elements violation for object 'item'"},
    {"mandatory-choice-true-when", "top", "<mode>choose</mode>", R"("mode":"choose")",
     ERR_MISSING_MANDATORY_CHOICE, "Nothing selected for mandatory choice 'how'"},
    {"mandatory-choice-chosen", "top", "<mode>choose</mode><fast/>", R"("mode":"choose","fast":[null])",
     NO_ERR, nullptr},
    {"case-with-false-when", "top", "<mode>flat</mode><level>3</level>", R"("mode":"flat","level":3)", NO_ERR,
     nullptr},
    {"case-with-true-when", "top", "<mode>off</mode><deep/>", R"("mode":"off","deep":{})",
     ERR_MISSING_PARAMETER, "Mandatory object 'core-id' is missing"},
};

class ValInstPeer : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be tested here before the module is loaded.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Loaded got = load("vd", VD);
        // A fatal failure in SetUp keeps the test body from running, so no row is read after a
        // failed load.
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        mod_ = got.mod;
    }

    obj_template_t *top_obj(const char *name) { return obj_find_template_top(mod_, X("vd"), X(name)); }

    // yanglint's verdict: configuration for the configuration container, data for the state one.
    bool peer_valid(const Row &row, const std::string &file) {
        // The type must follow the container: "stats" is config false, and yanglint refuses state
        // data under "-t config", which would hide the rule a state row is about.
        const bool config = std::string(row.top) == "top";
        const auto out = tesk_test::run_program_output(
            {"yanglint", "-t", config ? "config" : "data", p("mods/vd.yang"), file},
            std::chrono::seconds(30));
        // A run that gives no result counts as a refusal, so the rows that expect NO_ERR show it
        // as a disagreement.
        return out && out->status == 0;
    }

    // The value read, its defaults added, its false when-conditions reported as errors, and the
    // recursive instance check; the first failing step's status, with what was logged.
    status_t validate(dlq_hdr_t *q, obj_template_t *obj, std::string *log) {
        val_value_t *val = dlq_firstRec<val_value_t>(q);
        // The document has one top-level element, so an empty queue or a second value means the
        // reader went wrong. No row expects this status, and *log is left as it was.
        if (!val || dlq_count(q) != 1) {
            return ERR_OPERATION_FAILED;
        }
        LogCapture capture(LOG_DEBUG_ERROR);
        // Defaults come first so that the later steps judge the completed tree. The capture above
        // is already active, so a message from any of the three steps can reach *log.
        status_t res = val_add_defaults(val, false);
        boolean removeit = false;
        if (res == NO_ERR) {
            res = val_check_false_when(X("config"), val, obj, true, false, &removeit);
        }
        // The check can return NO_ERR and still ask for removal; that is turned into an error
        // here. No row expects it, so a false condition on a node that is present fails the row.
        if (res == NO_ERR && removeit) {
            res = ERR_WHEN_STMT_TESTED_FALSE;
        }
        if (res == NO_ERR) {
            // The value is its own root because it is the top of the document. The check has to
            // descend: in "case-with-true-when" the missing core-id lies two containers down, in
            // top/deep/core.
            res = val_instance_check_max(val, val, obj, true, true, nullptr, nullptr);
        }
        *log = capture.text();
        return res;
    }

    // When parsing fails its status is returned directly and *log is not written, since the
    // capture exists only inside validate.
    status_t read_xml(const Row &row, std::string *log) {
        obj_template_t *obj = top_obj(row.top);
        const std::string xml = xml_doc(row);
        dlq_hdr_t q;
        dlq_createSQue(&q);
        status_t res = xml_parse_buffer(X(xml.c_str()), obj, &q);
        if (res == NO_ERR) {
            res = validate(&q, obj, log);
        }
        // Runs on the failure path too, so values a reader queued before it gave up are also
        // released.
        val_clean_valQ(&q);
        return res;
    }

    status_t read_json(const Row &row, std::string *log) {
        obj_template_t *obj = top_obj(row.top);
        const std::string json = json_doc(row);
        dlq_hdr_t q;
        dlq_createSQue(&q);
        status_t res = json_parse_buffer_notop(X(json.c_str()), obj, &q);
        if (res == NO_ERR) {
            res = validate(&q, obj, log);
        }
        val_clean_valQ(&q);
        return res;
    }

    static std::string xml_doc(const Row &row) {
        // The default namespace on the root is inherited by the body, so rows can write bare
        // names: mode "on" becomes <top xmlns="urn:t:vd"><mode>on</mode></top>.
        return std::string("<") + row.top + " xmlns=\"urn:t:vd\">" + row.body + "</" + row.top + ">";
    }
    static std::string json_doc(const Row &row) {
        // Only the outermost member needs the module name; the members inside belong to the same
        // module and inherit it, as in {"vd:top":{"mode":"on"}}.
        return std::string("{\"vd:") + row.top + "\":{" + row.json + "}}";
    }

    qmx_module_t *mod_ = nullptr;
};

TEST_F(ValInstPeer, ReadersAndValidationAsYanglint) {
    for (const Row &row : ROWS) {
        SCOPED_TRACE(row.name);
        // Row names become file names and so must stay unique. The suffix matters as well, because
        // yanglint picks the input format by it.
        const bool theirs = peer_valid(row, put(std::string("data/") + row.name + ".xml", xml_doc(row)));
        EXPECT_EQ(theirs, row.res == NO_ERR) << "the table disagrees with the peer";
        std::string log;
        EXPECT_EQ(read_xml(row, &log), row.res) << log;
        if (row.error) {
            EXPECT_NE(log.find(row.error), std::string::npos) << log;
        }
        if (!row.json) {
            continue;
        }
        // Compared with the XML verdict rather than the table, so a slip in writing one of the two
        // texts shows up here and is not blamed on the JSON reader.
        EXPECT_EQ(peer_valid(row, put(std::string("data/") + row.name + ".json", json_doc(row))), theirs)
            << "the peer reads the JSON as the XML";
        std::string json_log;
        EXPECT_EQ(read_json(row, &json_log), row.res) << json_log;
    }
}

}  // namespace
