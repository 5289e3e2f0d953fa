// JSON held to RFC 8259 and RFC 7951, beside yanglint: documents that break the rules (a list
// written as an object, a member without the module name it needs, a top-level array, numbers
// JSON does not define, raw control characters, bytes that are not UTF-8, escapes JSON does
// not define, a node named twice) are refused through the reader's public entry with their
// status and an error line at the place of the fault; the valid shapes still load.

#include <gtest/gtest.h>

#include <string>

#include "json_parse.h"
#include "obj_search.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"

namespace {

using tesk_test::X;
using yang_module_fixture::Loaded;

constexpr const char *JA = R"(module ja {
  yang-version 1.1;
  namespace "urn:t:ja";
  prefix ja;
  grouping g { leaf gl { type string; } }
  container c {
    leaf s { type string; }
    leaf i { type int32; }
    leaf-list ll { type string; }
    list l { key k; leaf k { type string; } leaf v { type string; } }
    container in { leaf x { type string; } }
    uses g;
  }
}
)";

// Augments another module's container: its members need their module's name there.
constexpr const char *JB = R"(module jb {
  yang-version 1.1;
  namespace "urn:t:jb";
  prefix jb;
  import ja { prefix ja; }
  augment /ja:c {
    leaf bx { type string; }
    container bc { leaf y { type string; } }
  }
}
)";

// What yanglint says of a document: where it has no verdict of its own (it refuses a valid
// surrogate pair, accepts a "\u" escape with a non-hexadecimal digit), none is compared.
enum class Peer { ACCEPTS, REFUSES, NO_VERDICT };

using val_build::QueueGuard;

class JsonStrict : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        if (IsSkipped()) {
            return;
        }
        write("ja", JA);
        write("jb", JB);
        const Loaded a = load_file("ja");
        ASSERT_EQ(a.res, NO_ERR) << a.log;
        const Loaded b = load_file("jb");
        ASSERT_EQ(b.res, NO_ERR) << b.log;
        c_ = obj_find_template_top(a.mod, X("ja"), X("c"));
        ASSERT_NE(c_, nullptr);
        ASSERT_NE(obj_find_child(c_, X("jb"), X("bx")), nullptr) << "jb's augment is applied";
    }

    // 0 when yanglint accepts the document as configuration data, else its refusal.
    int yanglint_json(const std::string &name, const std::string &text) {
        const std::string file = put("data/" + name + ".json", text);
        return tesk_test::run_program({"yanglint", "-f", "json", "-t", "config", "-p", p("mods"),
                                       p("mods/ja.yang"), p("mods/jb.yang"), file});
    }

    obj_template_t *c_ = nullptr;
};

// "line L column C" of the last occurrence of at in text, as an editor counts (a tab is 8).
std::string place_of(const std::string &text, const std::string &at) {
    const auto pos = text.rfind(at);
    EXPECT_NE(pos, std::string::npos) << at;
    const auto nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t start = (nl == std::string::npos || nl >= pos) ? 0 : nl + 1;
    uint32_t line = 1;
    for (std::size_t i = 0; i < start; ++i) {
        line += text[i] == '\n';
    }
    uint32_t col = 1;
    for (std::size_t i = start; i < pos; ++i) {
        col += text[i] == '\t' ? 8 : 1;
    }
    return "line " + std::to_string(line) + " column " + std::to_string(col) + ": ";
}

TEST_F(JsonStrict, RefusedWithTheirPlace) {
    struct Case {
        const char *name;
        std::string text;
        status_t res;
        const char *at;  // where the fault is reported: the last occurrence of this text
        Peer peer;
    } cases[] = {
        {"list as an object", "{\"ja:c\":{\n  \"l\": {\"k\":\"1\"}}}", ERR_WRONG_TOKEN_TYPE, "{\"k\"",
         Peer::REFUSES},
        {"top member without module", "{\"c\":{\"s\":\"x\"}}", ERR_WRONG_VALUE, "\"c\"", Peer::REFUSES},
        {"augmenting member without module", "{\"ja:c\":{\"s\":\"x\",\n \"bx\":\"1\"}}", ERR_WRONG_VALUE,
         "\"bx\"", Peer::REFUSES},
        {"top-level array", "[{\"ja:c\":{}}]", ERR_WRONG_TOKEN_TYPE, "[", Peer::REFUSES},
        {"top-level bare value", "\"ja:c\"", ERR_WRONG_TOKEN_TYPE, "\"ja:c\"", Peer::REFUSES},
        {"leading zero", "{\"ja:c\":{\"i\":01400}}", ERR_INVALID_NUMBER, "01400", Peer::REFUSES},
        {"leading zero, negative", "{\"ja:c\":{\"i\":-01}}", ERR_INVALID_NUMBER, "-01", Peer::REFUSES},
        {"plus sign", "{\"ja:c\":{\n\t\"i\":+1400}}", ERR_INVALID_NUMBER, "+1400", Peer::REFUSES},
        {"point without digits", "{\"ja:c\":{\"i\":1.}}", ERR_INVALID_NUMBER, "1.", Peer::REFUSES},
        {"exponent without digits", "{\"ja:c\":{\"i\":1e}}", ERR_INVALID_NUMBER, "1e", Peer::REFUSES},
        {"number runs into a letter", "{\"ja:c\":{\"i\":0x10}}", ERR_INVALID_NUMBER, "0x10", Peer::REFUSES},
        {"fraction without integer part", "{\"ja:c\":{\"i\":.5}}", ERR_INVALID_TOKEN, ".5", Peer::REFUSES},
        {"raw tab in a string", "{\"ja:c\":{\"s\":\"a\tb\"}}", ERR_INVALID_TOKEN, "\tb", Peer::REFUSES},
        {"raw line feed in a string", "{\"ja:c\":{\"s\":\"a\nb\"}}", ERR_INVALID_TOKEN, "\nb", Peer::REFUSES},
        {"raw U+0001 in a string", "{\"ja:c\":{\"s\":\"a\x01z\"}}", ERR_INVALID_TOKEN, "\x01z",
         Peer::REFUSES},
        {"byte 0xFF in a string", "{\"ja:c\":{\"s\":\"a\xffz\"}}", ERR_INVALID_TOKEN, "\xffz", Peer::REFUSES},
        {"cut-off UTF-8", "{\"ja:c\":{\"s\":\"a\xc3\"}}", ERR_INVALID_TOKEN, "\xc3", Peer::REFUSES},
        {"overlong UTF-8", "{\"ja:c\":{\"s\":\"\xc0\xaf\"}}", ERR_INVALID_TOKEN, "\xc0", Peer::REFUSES},
        {"UTF-8 surrogate", "{\"ja:c\":{\"s\":\"\xed\xa0\x80\"}}", ERR_INVALID_TOKEN, "\xed", Peer::REFUSES},
        {"UTF-8 past U+10FFFF", "{\"ja:c\":{\"s\":\"\xf4\x90\x80\x80\"}}", ERR_INVALID_TOKEN, "\xf4",
         Peer::REFUSES},
        {"byte 0xFF outside a string", "{\"ja:c\":{\"s\":\xff}}", ERR_INVALID_TOKEN, "\xff", Peer::REFUSES},
        {"byte order mark", "\xef\xbb\xbf{\"ja:c\":{}}", ERR_INVALID_TOKEN, "\xef", Peer::REFUSES},
        {"single quotes", "{'ja:c':{}}", ERR_INVALID_TOKEN, "'ja:c'", Peer::REFUSES},
        {"unquoted word", "{\"ja:c\":{\"s\":abc}}", ERR_INVALID_VALUE, "abc", Peer::REFUSES},
        {"escape \\q", "{\"ja:c\":{\n  \"s\": \"a\\qb\"}}", ERR_INVALID_VALUE, "\\q", Peer::REFUSES},
        {"\\u with a non-hex digit", "{\"ja:c\":{\"s\":\"a\\u12G4\"}}", ERR_INVALID_VALUE, "\\u",
         Peer::NO_VERDICT},
        {"\\u cut short", "{\"ja:c\":{\"s\":\"a\\u12\"}}", ERR_INVALID_VALUE, "\\u", Peer::REFUSES},
        {"lone high surrogate", "{\"ja:c\":{\"s\":\"a\\ud800\"}}", ERR_INVALID_VALUE, "\\u", Peer::REFUSES},
        {"high surrogate before no low one", "{\"ja:c\":{\"s\":\"a\\ud800\\u0041\"}}", ERR_INVALID_VALUE,
         "\\ud800", Peer::REFUSES},
        {"lone low surrogate", "{\"ja:c\":{\"s\":\"a\\udc00\"}}", ERR_INVALID_VALUE, "\\u", Peer::REFUSES},
        {"\\u0000", "{\"ja:c\":{\"s\":\"a\\u0000b\"}}", ERR_INVALID_VALUE, "\\u", Peer::REFUSES},
        {"unended string", "{\"ja:c\":{\"s\":\"abc}}", ERR_UNENDED_QUOTED_STRING, "\"abc", Peer::REFUSES},
        {"backslash at the end", "{\"ja:c\":{\"s\":\"abc\\", ERR_UNENDED_QUOTED_STRING, "\"abc",
         Peer::REFUSES},
        // Long plain runs are passed a block at a time: a fault deep in one keeps its place.
        {"raw U+0001 after a long run",
         "{\"ja:c\":{\"s\":\"" + std::string(37, 'a') + "\x01" + std::string(40, 'z') + "\"}}",
         ERR_INVALID_TOKEN, "\x01", Peer::REFUSES},
        {"byte 0x80 after a long run",
         "{\"ja:c\":{\"s\":\"" + std::string(16, 'a') + "\x80" + std::string(40, 'z') + "\"}}",
         ERR_INVALID_TOKEN, "\x80", Peer::REFUSES},
        {"escape \\q after a long run",
         "{\"ja:c\":{\"s\":\"" + std::string(50, 'b') + "\\q" + std::string(40, 'b') + "\"}}",
         ERR_INVALID_VALUE, "\\q", Peer::REFUSES},
        {"long unended string", "{\"ja:c\":{\"s\":\"" + std::string(64, 'c'), ERR_UNENDED_QUOTED_STRING,
         "\"ccc", Peer::REFUSES},
        {"leaf named twice", "{\"ja:c\":{\"s\":\"x\",\n  \"s\":\"y\"}}", ERR_DUPLICATE_ENTRY, "\"s\"",
         Peer::REFUSES},
        {"container named twice", "{\"ja:c\":{\"in\":{\"x\":\"1\"},\"in\":{\"x\":\"2\"}}}",
         ERR_DUPLICATE_ENTRY, "\"in\"", Peer::REFUSES},
        {"augmenting leaf named twice", "{\"ja:c\":{\"jb:bx\":\"1\",\"jb:bx\":\"2\"}}", ERR_DUPLICATE_ENTRY,
         "\"jb:bx\"", Peer::REFUSES},
    };
    const bool peer = has_yanglint();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueGuard q;
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(json_parse_buffer_notop(X(c.text.c_str()), c_, &q.q), c.res);
        EXPECT_TRUE(log.contains("\nError: JSON text " + place_of(c.text, c.at))) << log.text();
        EXPECT_FALSE(log.contains("Change to")) << "no advice for YANG modules: " << log.text();
        if (peer && c.peer != Peer::NO_VERDICT) {
            EXPECT_NE(yanglint_json("bad" + std::to_string(n++), c.text), 0) << "yanglint refuses it too";
        }
    }
}

// The text's characters are checked as its tokens are cut, yet a fault of the text anywhere
// wins over the fault the reader meets before it: its status and its error line alone, and
// nothing of the text is kept.
TEST_F(JsonStrict, TextFaultWinsOverAnEarlierFault) {
    struct Case {
        const char *name;
        std::string text;
        status_t res;
        const char *at;  // the text's fault: the last occurrence of this text
    } cases[] = {
        {"after a missing colon", "{\"ja:c\":{\"s\" \"x\",\n \"v\":\"a\x01\"}}", ERR_INVALID_TOKEN, "\x01"},
        {"after an unknown member", "{\"ja:c\":{\"nope\":1,\"s\":\"\xff\"}}", ERR_INVALID_TOKEN, "\xff"},
        {"after a leaf named twice", "{\"ja:c\":{\"s\":\"x\",\"s\":\"y\",\"i\":01}}", ERR_INVALID_NUMBER,
         "01"},
        {"after a list written as an object", "{\"ja:c\":{\"l\":{\"k\":\"1\"},\"s\":\"\\q\"}}",
         ERR_INVALID_VALUE, "\\q"},
        {"after the document", "{\"ja:c\":{\"s\":\"x\"}}\n  \x01", ERR_INVALID_TOKEN, "\x01"},
        {"after a second document", "{\"ja:c\":{}}{\"ja:c\":{\"s\":\"\xc3\"}}", ERR_INVALID_TOKEN, "\xc3"},
        {"a string left open after the document", "{\"ja:c\":{}} \"abc", ERR_UNENDED_QUOTED_STRING, "\"abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueGuard q;
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(json_parse_buffer_notop(X(c.text.c_str()), c_, &q.q), c.res);
        EXPECT_TRUE(log.contains("\nError: JSON text " + place_of(c.text, c.at))) << log.text();
        const std::string text = log.text();
        EXPECT_EQ(text.find("Error: JSON"), text.rfind("Error: JSON")) << "one error line: " << text;
        EXPECT_TRUE(dlq_isEmpty(&q.q)) << "the text yields no value";
    }
}

// A repeated instance is named by its path.
TEST_F(JsonStrict, DuplicateNamesTheInstance) {
    struct Case {
        std::string text;
        const char *named;
    } cases[] = {
        {"{\"ja:c\":{\"in\":{\"x\":\"1\",\"x\":\"2\"}}}", "duplicate instance of '/ja:c/in/x'"},
        {"{\"ja:c\":{\"jb:bc\":{},\"jb:bc\":{}}}", "duplicate instance of '/ja:c/jb:bc'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QueueGuard q;
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(json_parse_buffer_notop(X(c.text.c_str()), c_, &q.q), ERR_DUPLICATE_ENTRY);
        EXPECT_TRUE(log.contains(c.named)) << log.text();
    }
}

// The fault's place in a file is told with the file's name.
TEST_F(JsonStrict, FileFaultNamesTheFile) {
    const std::string path = put("data/bad.json", "{\"ja:c\":{\n  \"i\": 01}}\n");
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    val_value_t *val = nullptr;
    EXPECT_EQ(json_parse_filespec(X(path.c_str()), c_, &val), ERR_INVALID_NUMBER);
    EXPECT_EQ(val, nullptr);
    EXPECT_TRUE(log.contains("\nError: JSON file '" + path + "' line 2 column 8: ")) << log.text();
}

TEST_F(JsonStrict, ValidShapesLoad) {
    struct Case {
        const char *name;
        std::string text;
        const char *children;  // the children of the value read, in the tree's order
        Peer peer;
    } cases[] = {
        {"every shape",
         "{\"ja:c\":{\"s\":\"x\",\"i\":1400,\"ll\":[\"a\",\"b\"],\"l\":[{\"k\":\"1\",\"v\":\"x\"},{\"k\":"
         "\"2\"}],"
         "\"in\":{\"x\":\"y\"},\"gl\":\"g\",\"jb:bx\":\"b\",\"jb:bc\":{\"y\":\"z\"}}}",
         "s i ll ll l l in gl bc bx", Peer::ACCEPTS},
        {"inherited module named anyway", "{\"ja:c\":{\"ja:s\":\"x\",\"jb:bc\":{\"jb:y\":\"z\"}}}", "s bc",
         Peer::ACCEPTS},
        {"list and leaf-list members repeated",
         "{\"ja:c\":{\"ll\":[\"a\"],\"l\":[{\"k\":\"1\"}],\"ll\":[\"b\"],"
         "\"l\":[{\"k\":\"2\"}]}}",
         "ll ll l l", Peer::ACCEPTS},
        {"numbers and whitespace", "\r\n{ \"ja:c\" :\t{\n\"i\" : -0 } }\r\n", "i", Peer::ACCEPTS},
        {"escapes", "{\"ja:c\":{\"s\":\"\\\" \\\\ \\/ \\n\\r\\t \\u00e9\\u20AC\"}}", "s", Peer::ACCEPTS},
        {"surrogate pair", "{\"ja:c\":{\"s\":\"\\ud83d\\ude00\"}}", "s", Peer::NO_VERDICT},
        {"UTF-8 text", "{\"ja:c\":{\"s\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}}", "s", Peer::ACCEPTS},
        {"long text with escapes and UTF-8",
         "{\"ja:c\":{\"s\":\"" + std::string(20, 'x') + "\\\"" + std::string(17, 'y') + "\xc3\xa9" +
             std::string(33, 'z') + "\"}}",
         "s", Peer::ACCEPTS},
    };
    const bool peer = has_yanglint();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueGuard q;
        ASSERT_EQ(json_parse_buffer_notop(X(c.text.c_str()), c_, &q.q), NO_ERR);
        ASSERT_EQ(dlq_count(&q.q), 1u);
        std::string names;
        for (val_value_t *ch = val_child_first(dlq_firstRec<val_value_t>(&q.q)); ch;
             ch = val_child_next(ch)) {
            names += (names.empty() ? "" : " ") + tesk_test::S(ch->name);
        }
        EXPECT_EQ(names, c.children);
        if (peer && c.peer != Peer::NO_VERDICT) {
            EXPECT_EQ(yanglint_json("good" + std::to_string(n++), c.text), 0) << "yanglint accepts it too";
        }
    }
}

// The decoded text of the escapes: what JSON defines, and nothing else.
TEST_F(JsonStrict, EscapesDecoded) {
    QueueGuard q;
    ASSERT_EQ(json_parse_buffer_notop(X("{\"ja:c\":{\"s\":\"\\ud83d\\ude00 \\u00e9\\/\"}}"), c_, &q.q),
              NO_ERR);
    val_value_t *s = val_find_child(dlq_firstRec<val_value_t>(&q.q), nullptr, X("s"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tesk_test::S(s->v.str), "\xf0\x9f\x98\x80 \xc3\xa9/");
}

}  // namespace
