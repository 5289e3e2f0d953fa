// YIN modules become the token chain of the same module written as YANG: small documents
// token by token, the faults that end a conversion, and IETF modules written as YIN by
// yanglint against the tokenizer's chain of their YANG text.

#include "yinyang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx_mem.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xmlns.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A token as the parser sees it: punctuation by its symbol, every kind of string as "s:"
// and its text (a prefix joined back on), so quoting style does not count.
std::vector<std::string> tokens_of(const tk_chain_t *tkc) {
    std::vector<std::string> out;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ >= TK_TT_STRING && tk->typ <= TK_TT_SQSTRING) {
            std::string text = tk->prefix ? S(tk->prefix) + ":" : "";
            out.push_back("s:" + text + S(tk->val));
        } else {
            out.push_back(S(tk->val));
        }
    }
    return out;
}

// Type and text, for the checks where the token type itself matters.
std::vector<std::string> typed_tokens_of(const tk_chain_t *tkc) {
    std::vector<std::string> out;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        std::string prefix = tk->prefix ? S(tk->prefix) + ":" : "";
        out.push_back(std::to_string(tk->typ) + " " + prefix + S(tk->val));
    }
    return out;
}

constexpr const char *YIN_NS = "urn:ietf:params:xml:ns:yang:yin:1";

class YinYangTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
    }
    void TearDown() override {
        tk_free_chain(chain_);
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }
    // Converts a module whose body is the given YIN text.
    status_t convert(const std::string &body, const std::string &extra_ns = "") {
        std::string doc = "<?xml version=\"1.0\"?>\n<module name=\"m\" xmlns=\"" + std::string(YIN_NS) +
                          "\" xmlns:m=\"urn:m\"" + extra_ns + ">" + body + "</module>\n";
        return convert_file(doc);
    }
    status_t convert_file(const std::string &doc) {
        path_ = dir_.file("m.yin");
        tesk_test::write_file(path_, doc);
        tk_free_chain(chain_);
        status_t res = ERR_OPERATION_FAILED;
        chain_ = yinyang_convert_token_chain(X(path_.c_str()), &res);
        EXPECT_EQ(chain_ == nullptr, res != NO_ERR);
        return res;
    }
    std::vector<std::string> module_tokens(std::vector<std::string> body) {
        body.insert(body.begin(), {"s:module", "s:m", "{"});
        body.push_back("}");
        return body;
    }

    tesk_test::TempDir dir_;
    std::string path_;
    tk_chain_t *chain_ = nullptr;
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    tesk_test::AllocBalance balance_;
};

TEST_F(YinYangTest, StatementsBecomeTheirYangTokens) {
    struct {
        const char *yin;
        std::vector<std::string> tokens;
    } cases[] = {
        {"<description><text>Two words.</text></description>", {"s:description", "s:Two words.", ";"}},
        {"<leaf name=\"x\"><type name=\"string\"/></leaf>",
         {"s:leaf", "s:x", "{", "s:type", "s:string", ";", "}"}},
        {"<container name=\"c\"/>", {"s:container", "s:c", ";"}},
        {"<container name=\"c\"></container>", {"s:container", "s:c", ";"}},
        // Layout inside a statement with no sub-statements; blanks of a text are its text.
        {"<container name=\"c\">\n  </container>", {"s:container", "s:c", ";"}},
        {"<description><text>  </text></description>", {"s:description", "s:  ", ";"}},
        {"<input/>", {"s:input", ";"}},
        {"<error-message><value>bad</value></error-message>", {"s:error-message", "s:bad", ";"}},
        {"<description><text/></description>", {"s:description", "s:", ";"}},
        {"<description><text></text></description>", {"s:description", "s:", ";"}},
        {"<must condition=\"a &lt; b\"/>", {"s:must", "s:a < b", ";"}},
        // Extension usages: the argument from the first plain attribute, else from the first
        // child of the extension's own namespace; an empty element has none.
        {"<m:ext/>", {"s:m:ext", ";"}},
        {"<m:ext xmlns:q=\"urn:q\" arg=\"v\"/>", {"s:m:ext", "s:v", ";"}},
        {"<m:ext><m:any>t</m:any></m:ext>", {"s:m:ext", "s:t", ";"}},
        {"<m:ext><m:any/></m:ext>", {"s:m:ext", "s:", ";"}},
        {"<leaf name=\"x\"><m:ext><m:arg>t</m:arg><description><text>d</text></description></m:ext></leaf>",
         {"s:leaf", "s:x", "{", "s:m:ext", "s:t", "{", "s:description", "s:d", ";", "}", "}"}},
        // The statements YANG 1.1 added.
        {"<action name=\"go\"><input><anydata name=\"d\"/></input></action>",
         {"s:action", "s:go", "{", "s:input", "{", "s:anydata", "s:d", ";", "}", "}"}},
        {"<pattern value=\"x.*\"><modifier value=\"invert-match\"/></pattern>",
         {"s:pattern", "s:x.*", "{", "s:modifier", "s:invert-match", ";", "}"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(convert(c.yin), NO_ERR) << c.yin;
        std::vector<std::string> want = module_tokens(c.tokens);
        EXPECT_EQ(tokens_of(chain_), want) << c.yin;
        EXPECT_TRUE(tk_cur_is_start(chain_));
    }
}

TEST_F(YinYangTest, StringTokenTypeFollowsTheText) {
    ASSERT_EQ(convert("<prefix value=\"m\"/><revision date=\"2020-01-01\"/>"
                      "<description><text>two words</text></description><m:e x=\"a:b\"/>"),
              NO_ERR);
    const std::string tstring = std::to_string(TK_TT_TSTRING) + " ";
    const std::string ustring = std::to_string(TK_TT_STRING) + " ";
    const std::string qstring = std::to_string(TK_TT_QSTRING) + " ";
    const std::string mstring = std::to_string(TK_TT_MSTRING) + " ";
    std::vector<std::string> want = {
        tstring + "module",
        tstring + "m",
        "1 {",
        tstring + "prefix",
        tstring + "m",
        "3 ;",
        tstring + "revision",
        ustring + "2020-01-01",
        "3 ;",
        tstring + "description",
        qstring + "two words",
        "3 ;",
        mstring + "m:e",
        ustring + "a:b",
        "3 ;",
        "2 }",
    };
    EXPECT_EQ(typed_tokens_of(chain_), want);
    // Each token on a line of its own.
    uint32_t line = 0;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&chain_->tkQ); tk; tk = dlq_nextRec(tk)) {
        EXPECT_EQ(tk->linenum, ++line);
    }
}

TEST_F(YinYangTest, FaultsEndTheConversion) {
    struct {
        const char *yin;
        status_t want;
    } cases[] = {
        {"<bogus name=\"a\"/>", ERR_DEFINITION_NOT_FOUND},                   // no such statement
        {"<modifier/>", ERR_DEFINITION_NOT_FOUND},                           // argument attribute missing
        {"<leaf><type name=\"string\"/></leaf>", ERR_DEFINITION_NOT_FOUND},  // argument attribute missing
        {"<leaf value=\"x\"/>", ERR_DEFINITION_NOT_FOUND},                   // wrong attribute
        {"<prefix value=\"m\"/>stray<namespace uri=\"urn:m\"/>", ERR_WRONG_NODE_TYPE},  // text between
        {"<description/>", ERR_MISSING_ELEMENT},
        {"<description><value>x</value></description>", ERR_WRONG_ELEMENT},
        {"<description>loose text</description>", ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT},
        {"<description><text><b/></text></description>", ERR_EXPECTING_STRING_NODE_TYPE},
        {"<description><text>a</text><text>b</text></description>", ERR_DEFINITION_NOT_FOUND},
        {"<unprefixed xmlns=\"urn:m\"/>", ERR_DEFINITION_NOT_FOUND},
        {"<m:ext>text</m:ext>", ERR_WRONG_NODE_TYPE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(convert(c.yin), c.want) << c.yin;
        EXPECT_EQ(chain_, nullptr);
    }
    // The document element must be a statement too.
    EXPECT_EQ(convert_file("<?xml version=\"1.0\"?><!-- c --><module/>"), ERR_DEFINITION_NOT_FOUND);
}

TEST_F(YinYangTest, BrokenOrMissingFilesFail) {
    EXPECT_EQ(
        convert_file("<module name=\"m\" xmlns=\"urn:ietf:params:xml:ns:yang:yin:1\"><prefix value=\"m\"/>"),
        ERR_XML_READER_READ_FAILED);  // truncated
    EXPECT_EQ(convert_file(""), ERR_XML_READER_READ_FAILED);
    status_t res = NO_ERR;
    std::string missing = dir_.file("missing.yin");
    EXPECT_EQ(yinyang_convert_token_chain(X(missing.c_str()), &res), nullptr);
    EXPECT_EQ(res, ERR_XML_READER_START_FAILED);
}

// The statements the map once lacked and those whose argument is not a plain attribute
// (RFC 7950, section 13.1): a child element holding text, or no argument at all.
TEST_F(YinYangTest, KeywordMapGivesEachStatementItsArgument) {
    struct {
        const char *name;
        const char *arg;
        boolean elem;
    } cases[] = {
        {"action", "name", FALSE},       {"anydata", "name", FALSE},        {"modifier", "value", FALSE},
        {"contact", "text", TRUE},       {"description", "text", TRUE},     {"error-message", "value", TRUE},
        {"organization", "text", TRUE},  {"reference", "text", TRUE},       {"input", nullptr, FALSE},
        {"output", nullptr, FALSE},      {"augment", "target-node", FALSE}, {"unique", "tag", FALSE},
        {"yin-element", "value", FALSE},
    };
    for (const auto &c : cases) {
        const yin_mapping_t *map = yin_find_keyword(X(c.name));
        ASSERT_NE(map, nullptr) << c.name;
        EXPECT_STREQ(map->keyword, c.name);
        EXPECT_EQ(map->argname ? std::string(map->argname) : "", c.arg ? c.arg : "") << c.name;
        EXPECT_EQ(map->elem, c.elem) << c.name;
    }
    // Not statements: the argument elements, names outside the map's range, another case.
    for (const char *name : {"text", "name", "", "zzz", "aaa", "Leaf", "actions", "anydat"}) {
        EXPECT_EQ(yin_find_keyword(X(name)), nullptr) << name;
    }
}

// A fault names the file and the line of the element where it was found, and the element.
TEST_F(YinYangTest, FaultsReportTheirLine) {
    struct {
        const char *yin;
        int line;
        const char *says;
    } cases[] = {
        {"\n<prefix value=\"m\"/>\n<container name=\"c\">\n  <bogus name=\"a\"/>\n</container>", 5,
         "unknown YIN statement 'bogus'"},
        {"\n<leaf name=\"x\">\n  <type name=\"string\"/>\n</leaf>\n\n<leaf>\n</leaf>", 7,
         "YIN statement 'leaf' without its 'name' attribute"},
        {"\n\n<description>\n  <value>x</value>\n</description>", 5, nullptr},
    };
    for (const auto &c : cases) {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_NE(convert(c.yin), NO_ERR) << c.yin;
        const std::string place = path_ + ": line " + std::to_string(c.line) + ": error(";
        EXPECT_TRUE(log.contains(place)) << "want " << place << " in\n" << log.text();
        if (c.says) {
            EXPECT_TRUE(log.contains(c.says)) << log.text();
        }
    }
    // A document that converts logs nothing.
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(convert("<prefix value=\"m\"/>"), NO_ERR);
    EXPECT_EQ(log.text(), "");
}

TEST_F(YinYangTest, AllocationFailuresFreeEverything) {
    const std::string body =
        "<leaf name=\"x\"><type name=\"string\"/><m:e a=\"1\"/>"
        "<description><text>some text here</text></description></leaf>";
    for (uint32_t n = 1; n < 40; n++) {
        qmx_mem_fail_nth(n);
        status_t res = convert(body);
        qmx_mem_fail_off();
        EXPECT_TRUE(res == NO_ERR || res == ERR_INT_MALLOC_FAILED) << n << " " << res;
    }
}

// ---- the yanglint peer

std::filesystem::path modules_dir() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return std::filesystem::path(src ? src : ".") / "tests" / "qmx" / "yinyang_modules";
}

std::vector<std::string> yang_tokens(const std::filesystem::path &file, status_t *res) {
    FILE *fp = std::fopen(file.c_str(), "r");
    if (!fp) {
        *res = ERR_SYS_CANNOT_OPEN_FILE;
        return {};
    }
    tk_chain_t *tkc = tk_new_chain();
    std::string name = file.string();
    tk_setup_chain_yang(tkc, fp, name.c_str());
    *res = tk_tokenize_input(tkc, nullptr);
    std::vector<std::string> out = tokens_of(tkc);
    tk_free_chain(tkc);
    std::fclose(fp);
    return out;
}

// The tokenizer keeps the indentation of a quoted string beyond the quote's column as tabs
// of 8 columns where yanglint writes spaces; both are measured in columns. And yanglint
// writes a line break inside an attribute value as it is, which XML attribute-value
// normalization reads back as a space, so line breaks count as spaces on both sides.
std::vector<std::string> columns_of(std::vector<std::string> tokens) {
    for (std::string &t : tokens) {
        for (size_t at = t.find('\t'); at != std::string::npos; at = t.find('\t', at)) {
            t.replace(at, 1, 8, ' ');
        }
        std::replace(t.begin(), t.end(), '\n', ' ');
    }
    return tokens;
}

// One statement from tokens[at] on, written with its sub-statements in sorted order.
std::string canonical_statement(const std::vector<std::string> &tokens, size_t &at) {
    std::string head = tokens.at(at++);
    if (at < tokens.size() && tokens[at].starts_with("s:")) {
        head += " " + tokens[at++];
    }
    if (at < tokens.size() && tokens[at] == ";") {
        at++;
        return head + ";";
    }
    if (at >= tokens.size() || tokens[at] != "{") {
        return head + " <malformed>";
    }
    at++;
    std::vector<std::string> subs;
    while (at < tokens.size() && tokens[at] != "}") {
        subs.push_back(canonical_statement(tokens, at));
    }
    at++;
    std::sort(subs.begin(), subs.end());
    for (const std::string &sub : subs) {
        head += " {" + sub + "}";
    }
    return head;
}

// The module's sub-statements, each in canonical form, sorted.
std::vector<std::string> sorted_substatements(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    size_t at = 3;  // after "module", its name and '{'
    while (at < tokens.size() && tokens[at] != "}") {
        out.push_back(canonical_statement(tokens, at));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class YinPeerTest : public YinYangTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(YinPeerTest, YanglintYinGivesTheTokensOfTheYangText) {
    const std::filesystem::path yang = modules_dir() / (std::string(GetParam()) + ".yang");
    ASSERT_TRUE(std::filesystem::exists(yang)) << yang;
    const std::string yin = dir_.file(std::string(GetParam()) + ".yin");
    int rc = tesk_test::run_program(
        {"yanglint", "-f", "yin", "-p", modules_dir().string(), "-o", yin, yang.string()});
    if (rc == -1 && !std::filesystem::exists(yin)) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    ASSERT_EQ(rc, 0);

    status_t res = ERR_OPERATION_FAILED;
    std::vector<std::string> want = yang_tokens(yang, &res);
    ASSERT_EQ(res, NO_ERR);
    tk_chain_t *tkc = yinyang_convert_token_chain(X(yin.c_str()), &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(tkc, nullptr);
    std::vector<std::string> got = tokens_of(tkc);
    tk_free_chain(tkc);
    ASSERT_GT(got.size(), 100u);
    // yanglint writes the statements of a body in its own canonical order, so the two
    // chains are compared as statement trees whose sub-statements are put in one order.
    std::vector<std::string> got_stmts = sorted_substatements(columns_of(got));
    std::vector<std::string> want_stmts = sorted_substatements(columns_of(want));
    EXPECT_EQ(got.size(), want.size());
    ASSERT_GT(want_stmts.size(), 5u);
    size_t at = 0;
    while (at < got_stmts.size() && at < want_stmts.size() && got_stmts[at] == want_stmts[at]) {
        at++;
    }
    EXPECT_EQ(at, want_stmts.size()) << "YIN:  " << (at < got_stmts.size() ? got_stmts[at] : "(none)")
                                     << "\nYANG: " << (at < want_stmts.size() ? want_stmts[at] : "(none)");
}

INSTANTIATE_TEST_SUITE_P(Ietf, YinPeerTest,
                         ::testing::Values("ietf-interfaces@2014-05-08", "iana-if-type@2014-05-08",
                                           "ietf-system@2014-08-06"));

}  // namespace
