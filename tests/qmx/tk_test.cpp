// Token chains and the tokenizer: token dumps with positions for every source kind.

#include "qmx/tk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qmx/log.h"
#include "qmx/qmx_mem.h"
#include "qmx/qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "tk_diag.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Short type names keep the tables readable.
const char *short_name(tk_type_t t) {
    // Only types that the tables need a short label for are mapped here. Others fall through to
    // tk_get_token_name, so expected dumps contain the library's own names, such as "semicolon"
    // and "range seperator" in that spelling. A changed library name therefore shows up as changed
    // expectations in many rows.
    switch (t) {
        case TK_TT_STRING:
            return "US";
        case TK_TT_RSTRING:
            return "RAW";
        case TK_TT_SSTRING:
            return "SID";
        case TK_TT_TSTRING:
            return "ID";
        case TK_TT_MSTRING:
            return "PID";
        case TK_TT_MSSTRING:
            return "PSID";
        case TK_TT_QSTRING:
            return "DQ";
        case TK_TT_SQSTRING:
            return "SQ";
        case TK_TT_VARBIND:
            return "VAR";
        case TK_TT_QVARBIND:
            return "QVAR";
        case TK_TT_NCNAME_STAR:
            return "NCSTAR";
        case TK_TT_DNUM:
            return "DNUM";
        case TK_TT_HNUM:
            return "HNUM";
        case TK_TT_RNUM:
            return "RNUM";
        case TK_TT_NEWLINE:
            return "NL";
        default:
            return tk_get_token_name(t);
    }
}

// Line feeds and tabs become two visible characters so that a dumped token stays on one line. A
// backslash is copied unchanged, so "\n" in a dump can mean a line feed or a backslash followed by
// n; expected strings have to be read with that in mind.
std::string escape(const std::string &v) {
    std::string out;
    for (char c : v) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// One line per token: "line.col TYPE [prefix:]value".
std::vector<std::string> dump(const tk_chain_t *tkc) {
    std::vector<std::string> out;
    // The walk follows the queue links and leaves the chain's cursor alone, so a dump can be taken
    // in the middle of a cursor test without disturbing it.
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        std::string line =
            std::to_string(tk->linenum) + "." + std::to_string(tk->linepos) + " " + short_name(tk->typ) + " ";
        // A prefix is stored apart from the value and joined here only for display. The type label
        // tells the two kinds of colon apart: "PID p:t" has a separate prefix, while "US x:y" has
        // the colon inside its value.
        if (tk->prefix) {
            line += S(tk->prefix) + ":";
        }
        line += escape(S(tk->val));
        // The stored length must agree with the terminated text for every token dumped, so each
        // test that dumps a chain checks this as well. It is a non-fatal check, and the message
        // names the token that breaks it.
        EXPECT_EQ(tk->len, strlen(to_char(tk->val))) << line;
        out.push_back(line);
    }
    return out;
}

// unique_ptr calls the deleter only for a pointer that is not null, so a tokenizer that returns no
// chain can be wrapped directly.
struct ChainDeleter {
    void operator()(tk_chain_t *tkc) const { tk_free_chain(tkc); }
};
using ChainPtr = std::unique_ptr<tk_chain_t, ChainDeleter>;

// A file-backed chain (YANG, .conf or JSON file) over an in-memory text.
struct FileChain {
    // The stream made by fmemopen reads this buffer in place, so the string has to stay alive and
    // unchanged until the stream is closed. Holding it as a member next to fp ensures that.
    std::string text;
    FILE *fp = nullptr;
    ChainPtr tkc;
    // A constructor has no return value, so the tokenizing status is kept here. Tests look at it
    // first, and after a failure they can still inspect the tokens collected before it.
    status_t res = NO_ERR;

    // Construction does the whole job: it opens the text as a stream, sets the chain up for the
    // source and tokenizes to the end or to the first failure. The caller gets a chain whose
    // cursor is still before the first token.
    FileChain(tk_source_t src, std::string t, bool docmode = false) : text(std::move(t)) {
        // The size is passed explicitly, so a NUL byte inside the text is part of the stream
        // instead of ending it. NulByteInFileIsBinary depends on this.
        fp = fmemopen(text.data(), text.size(), "r");
        tkc.reset(tk_new_chain());
        switch (src) {
            case TK_SOURCE_YANG:
                tk_setup_chain_yang(tkc.get(), fp, "test.yang");
                break;
            case TK_SOURCE_CONF:
                tk_setup_chain_conf(tkc.get(), fp, "test.conf");
                break;
            // Every source other than YANG and CONF ends up here and is read as a JSON file, so
            // rows for XPath, CLI, fields or if-feature must not ask for file input.
            default:
                tk_setup_chain_json_file(tkc.get(), fp, "test.json");
                break;
        }
        // Document mode has to be on before tokenizing starts, because the original text of string
        // fragments is recorded while the tokens are made.
        if (docmode) {
            tk_setup_chain_docmode(tkc.get());
        }
        res = tk_tokenize_input(tkc.get(), nullptr);
    }
    // The chain was given the stream at setup, so it is released first, while the stream is still
    // open. The text member goes last, after this body has run.
    ~FileChain() {
        tkc.reset();
        if (fp) {
            fclose(fp);
        }
    }
};

// Builds a chain from a string and reports the status through res. Most sources share the chain
// made at the top and the tokenizing call at the end; XPath and YANG use functions that make their
// own chain, so the first one is simply freed on return. Those two may hand back an empty pointer,
// which callers have to check.
ChainPtr string_chain(tk_source_t src, const char *text, status_t *res) {
    ChainPtr tkc(tk_new_chain());
    switch (src) {
        // With a string, TK_SOURCE_CONF means command-line parameter text set up by
        // tk_setup_chain_cli. The prompt's command line is the separate case TK_SOURCE_CLI, which
        // splits words differently: it makes "a=b" three tokens where this one keeps
        // "log-level=debug" whole.
        case TK_SOURCE_CONF:
            tk_setup_chain_cli(tkc.get(), X(text));
            break;
        case TK_SOURCE_JSON:
            tk_setup_chain_json_buffer(tkc.get(), X(text));
            break;
        case TK_SOURCE_FIELDS:
            tk_setup_chain_fields(tkc.get(), X(text));
            break;
        case TK_SOURCE_FEATURE:
            tk_setup_chain_feature(tkc.get(), X(text));
            break;
        case TK_SOURCE_CLI:
            tk_setup_chain_cli_line(tkc.get(), X(text));
            break;
        case TK_SOURCE_XPATH: {
            tk_chain_t *c = tk_tokenize_xpath_string(nullptr, X(text), 1, 1, res);
            return ChainPtr(c);
        }
        // YANG text without a file goes through the metadata tokenizer, whose positions start at
        // 0.0. The same text therefore has different positions in a file row and a string row.
        case TK_SOURCE_YANG: {
            tk_chain_t *c = tk_tokenize_metadata_string(nullptr, X(text), res);
            return ChainPtr(c);
        }
        // A source not listed leaves the chain without input, and tokenizing it then gives
        // ERR_INT_INVALID_VALUE, as LimitsAndMissingArguments shows for a fresh chain.
        default:
            break;
    }
    *res = tk_tokenize_input(tkc.get(), nullptr);
    return tkc;
}

// The log level and the maximum string length are shared by the whole process, so each test sets
// them before its body and puts them back afterwards. A test that needs log text raises the level
// for itself with a LogCapture.
class TkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reports of failing inputs are expected here; keep the test output quiet.
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        // Several tests depend on this small limit. For example, 70 lines of 1001 bytes make 70070
        // bytes, which is over 65536 but would fit under the 262144 that TearDown sets. Tests that
        // place text at a read boundary derive it from qmx_get_max_strlen, so they follow a change
        // of this number.
        qmx_set_max_strlen(65536);
    }
    void TearDown() override {
        log_set_log_level(saved_level_);
        // The limit goes back to a fixed number, unlike the log level, which goes back to the
        // value SetUp found.
        qmx_set_max_strlen(262144);
    }
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    // As a fixture member it is constructed before SetUp and destroyed after TearDown, so its
    // lifetime encloses every local chain of the test body.
    tesk_test::AllocBalance balance_;
};

using Dump = std::vector<std::string>;

// One row of the token table. The status and the tokens are both checked, also for rows that fail:
// there the list holds exactly the tokens finished before the error, and an empty list means that
// none was.
struct Case {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and consist of
    // letters, digits and underscores only.
    const char *name;
    tk_source_t src;
    // Also decides which sources are possible: FileChain knows YANG and CONF and reads the rest as
    // JSON, while string_chain handles all the sources used here. It changes positions as well,
    // since YANG and JSON strings start at 0.0 and files at 1.1.
    bool file;  // read line by line from a file instead of a string
    // A plain C string, so a row cannot contain a NUL byte; that input has its own test with an
    // explicit length.
    const char *text;
    status_t res;
    Dump tokens;
};

// In the first three rows the opening quote is in column 3, so up to three blanks are cut from the
// start of a continuation line: seven blanks leave four, while three or one leave none. Token
// positions still count the text as written, so the semicolon after seven blanks, "def" and the
// quote is at 2.12. A tab moves to the next multiple of eight columns: after two tabs "b" is in
// column 17 and the semicolon at 2.19. A joined string keeps the position of its first fragment.
const Case cases[] = {
    // ---- YANG: quoted strings, trimming, escapes, concatenation, comments
    {"yang_indent_past_quote",
     TK_SOURCE_YANG,
     true,
     "d \"abc\n       def\";\n",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ abc\\n    def", "2.12 semicolon ;"}},
    {"yang_indent_up_to_quote",
     TK_SOURCE_YANG,
     true,
     "d \"abc\n   def\";\n",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ abc\\ndef", "2.8 semicolon ;"}},
    {"yang_indent_less_than_quote",
     TK_SOURCE_YANG,
     true,
     "d \"abc\n def\";\n",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ abc\\ndef", "2.6 semicolon ;"}},
    {"yang_two_tabs_quote_col_13",
     TK_SOURCE_YANG,
     true,
     "description \"a\n\t\tb\";\n",
     NO_ERR,
     {"1.1 ID description", "1.13 DQ a\\n  b", "2.19 semicolon ;"}},
    {"yang_three_tabs_quote_col_13",
     TK_SOURCE_YANG,
     true,
     "description \"a\n\t\t\tb\";\n",
     NO_ERR,
     {"1.1 ID description", "1.13 DQ a\\n\\t  b", "2.27 semicolon ;"}},
    {"yang_blanks_before_break_removed",
     TK_SOURCE_YANG,
     true,
     "d \"a  \t\n   b\";",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ a\\nb", "2.6 semicolon ;"}},
    {"yang_escapes",
     TK_SOURCE_YANG,
     false,
     "x \"a\\\\b\\\"c\\td\"",
     NO_ERR,
     {"0.0 ID x", "0.2 DQ a\\b\"c\\td"}},
    {"yang_backslash_n_trims_following_blanks",
     TK_SOURCE_YANG,
     true,
     "d \"a\\n    b\";",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ a\\n b", "1.13 semicolon ;"}},
    {"yang_concat_three",
     TK_SOURCE_YANG,
     true,
     "d \"a\" + 'b c' +\n  \"d\";\n",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ ab cd", "2.6 semicolon ;"}},
    {"yang_concat_bad",
     TK_SOURCE_YANG,
     true,
     "d \"a\" + b;\n",
     ERR_INVALID_STRING_CONCATENATION,
     {"1.1 ID d", "1.3 DQ a", "1.7 plus sign +", "1.9 ID b", "1.10 semicolon ;"}},
    {"yang_plus_without_string_stays",
     TK_SOURCE_YANG,
     true,
     "a + b;",
     NO_ERR,
     {"1.1 ID a", "1.3 plus sign +", "1.5 ID b", "1.6 semicolon ;"}},
    {"yang_comments",
     TK_SOURCE_YANG,
     true,
     "// line\nfoo; /* a\n\tb */ bar{}\n",
     NO_ERR,
     {"2.1 ID foo", "2.4 semicolon ;", "3.14 ID bar", "3.17 left brace {", "3.18 right brace }"}},
    {"yang_comment_unended",
     TK_SOURCE_YANG,
     true,
     "foo /* open\nstill\n",
     ERR_END_OF_COMMENT_NOT_FOUND,
     {"1.1 ID foo"}},
    {"yang_unterminated_at_eof",
     TK_SOURCE_YANG,
     true,
     "a;\nb \"open\nmore\n",
     ERR_UNENDED_QUOTED_STRING,
     {"1.1 ID a", "1.2 semicolon ;", "2.1 ID b"}},
    {"yang_single_quote_multiline",
     TK_SOURCE_YANG,
     true,
     "p '^a\n  b$';",
     NO_ERR,
     {"1.1 ID p", "1.3 SQ ^a\\n  b$", "2.6 semicolon ;"}},
    // A comment ends the name it follows, as it ends any other unquoted text.
    {"yang_line_comment_after_name",
     TK_SOURCE_YANG,
     true,
     "type foo// c\n;\n",
     NO_ERR,
     {"1.1 ID type", "1.6 ID foo", "2.1 semicolon ;"}},
    {"yang_block_comment_after_name",
     TK_SOURCE_YANG,
     true,
     "type foo/* c */;",
     NO_ERR,
     {"1.1 ID type", "1.6 ID foo", "1.16 semicolon ;"}},
    {"yang_comment_after_prefixed_name",
     TK_SOURCE_YANG,
     true,
     "type p:foo//c\n;",
     NO_ERR,
     {"1.1 ID type", "1.6 PID p:foo", "2.1 semicolon ;"}},
    {"yang_comment_after_path",
     TK_SOURCE_YANG,
     true,
     "x a/b/*c*/;",
     NO_ERR,
     {"1.1 ID x", "1.3 US a/b", "1.11 semicolon ;"}},
    {"metadata_comment_after_name", TK_SOURCE_YANG, false, "a// c", NO_ERR, {"0.0 ID a"}},
    {"yang_foo_semicolon_vs_brace",
     TK_SOURCE_YANG,
     true,
     "foo;foo}",
     NO_ERR,
     {"1.1 ID foo", "1.4 semicolon ;", "1.5 US foo", "1.8 right brace }"}},
    {"yang_prefix_and_paths",
     TK_SOURCE_YANG,
     true,
     "type p:t;\npath /a:b/c:d;\nx a/b;\n",
     NO_ERR,
     {"1.1 ID type", "1.6 PID p:t", "1.9 semicolon ;", "2.1 ID path", "2.6 US /a:b/c:d", "2.14 semicolon ;",
      "3.1 ID x", "3.3 US a/b", "3.6 semicolon ;"}},
    {"yang_digits_are_strings",
     TK_SOURCE_YANG,
     true,
     "value 10;\nrange 1..5|7;\n",
     NO_ERR,
     {"1.1 ID value", "1.7 US 10", "1.9 semicolon ;", "2.1 ID range", "2.7 US 1..5|7", "2.13 semicolon ;"}},
    {"yang_binary_byte",
     TK_SOURCE_YANG,
     true,
     "a;\nb\x01;\n",
     ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE,
     {"1.1 ID a", "1.2 semicolon ;"}},
    {"yang_high_bytes_pass",
     TK_SOURCE_YANG,
     true,
     "d \"caf\xc3\xa9\";",
     NO_ERR,
     {"1.1 ID d", "1.3 DQ caf\xc3\xa9", "1.10 semicolon ;"}},
    {"metadata_identifier_at_end", TK_SOURCE_YANG, false, "foo", NO_ERR, {"0.0 US foo"}},
    {"metadata_comment_unended",
     TK_SOURCE_YANG,
     false,
     "a; /* b",
     ERR_END_OF_COMMENT_NOT_FOUND,
     {"0.0 ID a", "0.1 semicolon ;"}},
    {"metadata_lines_and_comment",
     TK_SOURCE_YANG,
     false,
     "a // c\n\tb;",
     NO_ERR,
     {"0.0 ID a", "1.9 ID b", "1.10 semicolon ;"}},
    {"metadata_unclosed", TK_SOURCE_YANG, false, "x \"abc", ERR_UNENDED_QUOTED_STRING, {"0.0 ID x"}},

    // ---- .conf files and command-line parameter strings
    {"conf_comment_line",
     TK_SOURCE_CONF,
     true,
     "# note\nfoo bar\n",
     NO_ERR,
     {"2.1 ID foo", "2.5 ID bar", "2.8 NL "}},
    {"conf_raw_block",
     TK_SOURCE_CONF,
     true,
     "x [\n  a b\n\n  c\n]\ny\n",
     NO_ERR,
     {"1.1 ID x", "1.3 left bracket [", "2.1 RAW   a b", "4.1 RAW   c", "5.1 right bracket ]", "5.2 NL ",
      "6.1 ID y", "6.2 NL "}},
    {"conf_bracket_after_text",
     TK_SOURCE_CONF,
     true,
     "x [\n a]\n  ]\n",
     NO_ERR,
     {"1.1 ID x", "1.3 left bracket [", "2.1 RAW  a]", "3.3 right bracket ]", "3.4 NL "}},
    {"conf_raw_block_unended",
     TK_SOURCE_CONF,
     true,
     "x [\n a\n",
     ERR_UNENDED_CONFIG_LINE_BLOCK,
     {"1.1 ID x", "1.3 left bracket [", "2.1 RAW  a"}},
    {"conf_raw_block_in_string",
     TK_SOURCE_CONF,
     false,
     "x [\n a\n]",
     ERR_OPERATION_FAILED,
     {"1.1 ID x", "1.3 left bracket ["}},
    {"conf_values",
     TK_SOURCE_CONF,
     false,
     "log-level=debug 12 x:y {a}",
     NO_ERR,
     {"1.1 US log-level=debug", "1.17 US 12", "1.20 US x:y", "1.24 left brace {", "1.25 US a",
      "1.26 right brace }"}},
    {"conf_quotes_keep_layout",
     TK_SOURCE_CONF,
     false,
     "s \"a  \n    b\" 'c'",
     NO_ERR,
     {"1.1 ID s", "1.3 DQ a  \\n    b", "2.8 SQ c"}},
    {"conf_newlines_in_string", TK_SOURCE_CONF, false, "a\nb", NO_ERR, {"1.1 ID a", "1.2 NL ", "2.1 ID b"}},
    {"conf_hash_inside_word", TK_SOURCE_CONF, false, "a#b # c", NO_ERR, {"1.1 US a#b"}},

    // ---- XPath
    {"xpath_vars",
     TK_SOURCE_XPATH,
     false,
     "$x + $p:x",
     NO_ERR,
     {"1.1 VAR x", "1.4 plus sign +", "1.6 QVAR p:x"}},
    {"xpath_ncname_star",
     TK_SOURCE_XPATH,
     false,
     "p:*/a:b",
     NO_ERR,
     {"1.1 NCSTAR p", "1.4 forward slash /", "1.5 PID a:b"}},
    {"xpath_minus_forms",
     TK_SOURCE_XPATH,
     false,
     "a-b a - b 1-2 -1",
     NO_ERR,
     {"1.1 ID a-b", "1.5 ID a", "1.7 minus -", "1.9 ID b", "1.11 DNUM 1", "1.12 minus -", "1.13 DNUM 2",
      "1.15 minus -", "1.16 DNUM 1"}},
    {"xpath_axes_and_ops",
     TK_SOURCE_XPATH,
     false,
     "child::x[. != 'v']//y<=2.5",
     NO_ERR,
     {"1.1 ID child", "1.6 double colon ::", "1.8 ID x", "1.9 left bracket [", "1.10 period .",
      "1.12 not equal sign !=", "1.15 SQ v", "1.18 right bracket ]", "1.19 double foward slash //",
      "1.21 ID y", "1.22 less than or equal <=", "1.24 RNUM 2.5"}},
    {"xpath_no_trimming_no_concat",
     TK_SOURCE_XPATH,
     false,
     "\"a \n  b\" + 'c'",
     NO_ERR,
     {"1.1 DQ a \\n  b", "2.6 plus sign +", "2.8 SQ c"}},
    {"xpath_hex_too_long", TK_SOURCE_XPATH, false, "0x12345678901234567", ERR_INVALID_HEX_NUMBER, {}},

    // ---- JSON
    {"json_numbers_words",
     TK_SOURCE_JSON,
     false,
     "[-12, 1.5, 1.5e3, 1e5, true, false, null, 0x1F]",
     NO_ERR,
     {"0.0 left bracket [", "0.1 DNUM -12", "0.4 comma ,", "0.6 RNUM 1.5", "0.9 comma ,", "0.11 US 1.5e3",
      "0.16 comma ,", "0.18 US 1e5", "0.21 comma ,", "0.23 ID true", "0.27 comma ,", "0.29 ID false",
      "0.34 comma ,", "0.36 ID null", "0.40 comma ,", "0.42 HNUM 0x1F", "0.46 right bracket ]"}},
    {"json_object",
     TK_SOURCE_JSON,
     false,
     "{\"a:b\":\"x\\/y\\u0041\"}",
     NO_ERR,
     {"0.0 left brace {", "0.1 DQ a:b", "0.6 colon :", "0.7 DQ x/yA", "0.19 right brace }"}},
    // JSON strings keep their blanks: indentation trimming is a YANG layout rule.
    {"json_blanks_after_escaped_newline_kept",
     TK_SOURCE_JSON,
     false,
     "   \"a  \\n   b\\n    c\"",
     NO_ERR,
     {"0.3 DQ a  \\n   b\\n    c"}},
    {"json_file_line_break_in_string_kept",
     TK_SOURCE_JSON,
     true,
     "  \"a \n     b\"\n",
     NO_ERR,
     {"1.3 DQ a \\n     b"}},
    // An escaped backslash stays one backslash, never the start of another escape.
    {"json_escaped_backslash_before_u", TK_SOURCE_JSON, false, "\"\\\\u0041\"", NO_ERR, {"0.0 DQ \\u0041"}},
    {"json_simple_escapes",
     TK_SOURCE_JSON,
     false,
     "\"q\\\"s\\/b\\bf\\fn\\nr\\rt\\t\"",
     NO_ERR,
     {"0.0 DQ q\"s/b\bf\fn\\nr\rt\\t"}},
    {"json_unicode_to_utf8",
     TK_SOURCE_JSON,
     false,
     "\"\\u00e9\\u20AC\\ud83d\\ude00\\u007f\"",
     NO_ERR,
     {"0.0 DQ \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"}},
    {"json_prefix_path", TK_SOURCE_JSON, false, "m:a/b x/y", NO_ERR, {"0.0 PSID m:a/b", "0.6 SID x/y"}},
    {"json_number_limits",
     TK_SOURCE_JSON,
     false,
     "0x 12345678901234567890 123456789012345678901 1.2.3 1.",
     NO_ERR,
     {"0.0 HNUM 0x", "0.3 DNUM 12345678901234567890", "0.24 US 123456789012345678901", "0.46 US 1.2.3",
      "0.52 RNUM 1."}},
    {"json_hex_followed_by_letter",
     TK_SOURCE_JSON,
     false,
     "[0x1g]",
     ERR_INVALID_HEX_NUMBER,
     {"0.0 left bracket ["}},

    // ---- command lines at the prompt, fields, if-feature
    {"cli_line",
     TK_SOURCE_CLI,
     false,
     "a=b 12 x\"y | z",
     NO_ERR,
     {"1.1 US a", "1.2 equals sign =", "1.3 US b", "1.5 US 12", "1.8 US x\"y", "1.12 vertical bar |",
      "1.14 US z"}},
    {"fields",
     TK_SOURCE_FIELDS,
     false,
     "a/b(c;d-e)",
     NO_ERR,
     {"1.1 ID a", "1.2 forward slash /", "1.3 ID b", "1.4 left paren (", "1.5 ID c", "1.6 semicolon ;",
      "1.7 ID d-e", "1.10 right paren )"}},
    {"feature",
     TK_SOURCE_FEATURE,
     false,
     "not p:f or (g and h)",
     NO_ERR,
     {"1.1 ID not", "1.5 PID p:f", "1.9 ID or", "1.12 left paren (", "1.13 ID g", "1.15 ID and", "1.19 ID h",
      "1.20 right paren )"}},
    {"feature_double_colon", TK_SOURCE_FEATURE, false, "a::b", ERR_INVALID_NAME, {}},
};

// Test names and failure messages show the case by its name.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Adds the table row as a parameter to the common fixture, so each row runs as a test of its own
// with its own SetUp and TearDown.
class TkCaseTest : public TkTest, public ::testing::WithParamInterface<Case> {};

// Runs one row through the file or the string path and compares status and dump. The status check
// is non-fatal, so a wrong status still shows the tokens that were produced.
TEST_P(TkCaseTest, TokenDump) {
    const Case &c = GetParam();
    if (c.file) {
        FileChain fc(c.src, c.text);
        EXPECT_EQ(fc.res, c.res) << status_text(fc.res);
        EXPECT_EQ(dump(fc.tkc.get()), c.tokens);
    } else {
        status_t res = NO_ERR;
        ChainPtr tkc = string_chain(c.src, c.text, &res);
        // Fatal, because dump follows the pointer at once and the XPath and metadata tokenizers
        // can return no chain.
        ASSERT_TRUE(tkc);
        EXPECT_EQ(res, c.res) << status_text(res);
        EXPECT_EQ(dump(tkc.get()), c.tokens);
    }
}

// The generator takes the row's name, so a failing test is identified by its case instead of by an
// index that shifts whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Sources, TkCaseTest, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Range and length arguments are re-tokenized in place inside the YANG chain.
TEST_F(TkTest, RetokenizeRangeArguments) {
    // These entries have no position, unlike those of dump, because all pieces share the position
    // of the argument they came from. The second row also shows that "-5" becomes one number here,
    // while XPath splits a minus from the digits.
    struct {
        const char *arg;
        Dump tokens;
    } rows[] = {
        {"1..10", {"DNUM 1", "range seperator ..", "DNUM 10"}},
        {"-5..max", {"DNUM -5", "range seperator ..", "ID max"}},
        {"1.5..2", {"RNUM 1.5", "range seperator ..", "DNUM 2"}},
        {"min..max | 7", {"ID min", "range seperator ..", "ID max", "vertical bar |", "DNUM 7"}},
    };
    for (const auto &row : rows) {
        // The argument always follows "range" and a blank, so its opening quote is in column 7,
        // the position expected of every piece below.
        std::string text = std::string("range \"") + row.arg + "\";";
        FileChain fc(TK_SOURCE_YANG, text);
        ASSERT_EQ(fc.res, NO_ERR);
        tk_chain_t *tkc = fc.tkc.get();
        // A fresh chain has its cursor before the first token, so two steps are needed to reach
        // the argument. Retokenizing works on the token under the cursor.
        tk_advance(tkc);  // range
        tk_advance(tkc);  // the argument
        ASSERT_EQ(tkc->cur->typ, TK_TT_QSTRING);
        ASSERT_EQ(tk_retokenize_cur_string(tkc, nullptr), NO_ERR);
        // The cursor is on the first piece, and every piece has the argument's position.
        ASSERT_NE(tkc->cur, nullptr);
        // Cuts the type label off the first expected entry: "DNUM -5" gives "-5". This works only
        // while the first piece of a row has a label without a blank, which "range seperator" does
        // not have.
        EXPECT_EQ(S(tkc->cur->val), S(X(row.tokens[0].substr(row.tokens[0].find(' ') + 1).c_str())));
        Dump got;
        // Starting at the cursor also proves that the pieces were linked in at the place of the
        // old token, directly before the semicolon.
        for (const tk_token_t *tk = tkc->cur; tk && tk->typ != TK_TT_SEMICOL; tk = dlq_nextRec(tk)) {
            EXPECT_EQ(tk->linenum, 1u);
            EXPECT_EQ(tk->linepos, 7u);
            got.push_back(std::string(short_name(tk->typ)) + " " + S(tk->val));
        }
        EXPECT_EQ(got, row.tokens) << row.arg;
        // The keyword, the pieces and the semicolon: "1..10" gives 1 + 3 + 1 = 5. A larger number
        // would mean that the replaced string is still in the chain.
        EXPECT_EQ(tk_token_count(tkc), 1 + row.tokens.size() + 1);
    }
}

TEST_F(TkTest, RetokenizeFailureKeepsString) {
    // The single quote inside the argument is never closed, so the first pass accepts the
    // double-quoted string and only the second pass over its content fails, after "1" and ".."
    // have already been read.
    FileChain fc(TK_SOURCE_YANG, "range \"1 .. 'x\";");
    ASSERT_EQ(fc.res, NO_ERR);
    tk_chain_t *tkc = fc.tkc.get();
    tk_advance(tkc);
    tk_token_t *arg = tk_advance(tkc);
    EXPECT_EQ(tk_retokenize_cur_string(tkc, nullptr), ERR_UNENDED_QUOTED_STRING);
    // The same token object must still be under the cursor and the count must still be three, so
    // pieces read before the failure have not reached the chain.
    EXPECT_EQ(tkc->cur, arg);
    EXPECT_EQ(tk_token_count(tkc), 3u);
    // A token that is no string is left alone.
    tk_advance(tkc);
    // The cursor is now on the semicolon. A token that is no string is a success without effect,
    // so a caller need not test the type before calling.
    EXPECT_EQ(tk_retokenize_cur_string(tkc, nullptr), NO_ERR);
    EXPECT_EQ(tk_token_count(tkc), 3u);
    EXPECT_EQ(tk_retokenize_cur_string(nullptr, nullptr), ERR_MISSING_PARAMETER);
}

// A range string re-tokenized in document mode leaves nothing pointing at the freed token.
TEST_F(TkTest, RetokenizeDropsReferencesToTheReplacedString) {
    // The argument serves two kinds of reference at once: its unknown escape makes the chain
    // remember it in bad_escape_tk, and document mode allows a token pointer to be registered for
    // it.
    FileChain fc(TK_SOURCE_YANG, "range \"1..2\\d\";", true);
    ASSERT_EQ(fc.res, NO_ERR);
    tk_chain_t *tkc = fc.tkc.get();
    tk_advance(tkc);
    tk_token_t *arg = tk_advance(tkc);
    ASSERT_EQ(tkc->bad_escape_tk, arg);
    // Only the address of this variable matters. It is the key under which the token is registered
    // and looked up again; its value is not used by the test.
    int field = 0;
    ASSERT_EQ(new_token_ptr(tkc, arg, &field), NO_ERR);
    // Confirms that the entry exists beforehand, so its absence after retokenizing really shows
    // removal.
    ASSERT_NE(tk_find_tkptr(tkc, &field), nullptr);

    ASSERT_EQ(tk_retokenize_cur_string(tkc, nullptr), NO_ERR);
    EXPECT_EQ(tk_find_tkptr(tkc, &field), nullptr);
    // The bad escape is now attributed to the first piece, which is where the cursor stands, and
    // the recorded character stays the same. The piece that holds the escape, "\d", is the last
    // one in the dump.
    EXPECT_EQ(tkc->bad_escape_tk, tkc->cur);
    EXPECT_EQ(tkc->bad_escape_ch, 'd');
    EXPECT_EQ(dump(tkc), (Dump{"1.1 ID range", "1.7 DNUM 1", "1.7 range seperator ..", "1.7 DNUM 2",
                               "1.7 US \\d", "1.15 semicolon ;"}));
}

// A backslash where one read of a long line used to end still escapes the quote after it.
TEST_F(TkTest, EscapeAcrossLinePieces) {
    // With the fixture's limit of 65536 this is 65535, the position in the text where the cut is
    // placed.
    const uint32_t piece = qmx_get_max_strlen() - 1;
    // Three characters before the letters plus piece - 4 letters make piece - 1, so the backslash
    // is the last byte before the cut and the quote it escapes is the first byte after it. Were
    // the two judged separately, the string would end at that quote.
    std::string text = "x \"" + std::string(piece - 4, 'a') + "\\\"b\";\n";
    // Guards the arithmetic above: if the text no longer puts the backslash at the cut, the test
    // stops here instead of passing without testing anything.
    ASSERT_EQ(text[piece - 1], '\\');
    FileChain fc(TK_SOURCE_YANG, text);
    ASSERT_EQ(fc.res, NO_ERR) << status_text(fc.res);
    Dump got = dump(fc.tkc.get());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "1.3 DQ " + std::string(piece - 4, 'a') + "\"b");
    // The backslash is in column piece, followed by the escaped quote, "b" and the closing quote,
    // which puts the semicolon in column piece + 4. The column counts the source text, where the
    // escape takes two characters, not the decoded value.
    EXPECT_EQ(got[2], "1." + std::to_string(piece + 4) + " semicolon ;");
}

using tesk_test::run_program;

// yanglint reads a comment that follows a name without a blank as a comment; so must we.
TEST_F(TkTest, CommentAfterNameAgreesWithYanglint) {
    // Three type statements cover the forms of interest: a name followed by a line comment, a
    // prefixed name followed by a block comment, and a plain one for comparison.
    const std::string module =
        "module m {\n  yang-version 1.1;\n  namespace \"urn:m\";\n  prefix m;\n"
        "  leaf a {\n    type string// the rest is a comment\n    ;\n  }\n"
        "  leaf b { type m:t/* also a comment */; }\n"
        "  typedef t { type string; }\n}\n";
    tesk_test::TempDir dir;
    const std::string path = dir.file("m.yang");
    std::ofstream(path) << module;
    const int verdict = run_program({"yanglint", path});
    // A result of -1 is treated as yanglint not being runnable, so the test is skipped rather than
    // failed on machines without it.
    if (verdict == -1) {
        GTEST_SKIP() << "yanglint is not available";
    }
    EXPECT_EQ(verdict, 0);

    FileChain fc(TK_SOURCE_YANG, module);
    ASSERT_EQ(fc.res, NO_ERR);
    std::vector<std::string> types;
    for (auto *tk = dlq_firstRec<tk_token_t>(&fc.tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        tk_token_t *next = dlq_nextRec(tk);
        // Takes the token after each "type" keyword and requires a semicolon right behind it. If
        // any comment text had become part of the name or a token of its own, one of the two
        // checks would fail. The prefix is not printed here, so m:t appears as "PID t".
        if (tk->typ == TK_TT_TSTRING && S(tk->val) == "type" && next) {
            types.push_back(std::string(short_name(next->typ)) + " " + S(next->val));
            EXPECT_EQ(dlq_nextRec(next)->typ, TK_TT_SEMICOL);
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{"ID string", "PID t", "ID string"}));
}

// JSON string values decode as yanglint decodes JSON instance data, and what it refuses is
// refused here too. (A surrogate pair, one character by RFC 8259, is left out: this
// yanglint refuses it, see the table cases.)
TEST_F(TkTest, JsonStringsAgreeWithYanglint) {
    // The flag is the verdict expected from yanglint and from this tokenizer alike. The literals
    // are raw strings, so the backslashes are those of the JSON text.
    const struct {
        const char *literal;
        bool valid;
    } rows[] = {
        {R"("x\u00e9\u20AC\\u0041 \/ \t|\"q\n  end")", true},
        {R"("a\qb")", false},
        {R"("a\ud83db")", false},
        {R"("a\u0000b")", false},
        {R"("a\u12")", false},
    };
    tesk_test::TempDir dir;
    const std::string module = dir.file("m.yang");
    std::ofstream(module)
        << "module m { yang-version 1.1; namespace \"urn:m\"; prefix m; leaf s { type string; } }\n";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.literal);
        // The member name needs the module name m in front for yanglint to match the leaf s of the
        // module written above.
        const std::string data = std::string("{\"m:s\": ") + row.literal + "}\n";
        const std::string data_file = dir.file("d.json");
        const std::string out_file = dir.file("out.xml");
        std::ofstream(data_file) << data;
        // Converting to XML yields the decoded value in a form without JSON escapes, so it can be
        // compared with the token value directly.
        const int verdict = run_program({"yanglint", "-f", "xml", "-o", out_file, module, data_file});
        if (verdict == -1) {
            GTEST_SKIP() << "yanglint is not available";
        }
        status_t res = NO_ERR;
        ChainPtr tkc = string_chain(TK_SOURCE_JSON, data.c_str(), &res);
        // Checks the peer's verdict against the table first, so a yanglint that behaves
        // differently is told apart from a disagreement in the tokenizer, which the next check
        // catches.
        EXPECT_EQ(verdict == 0, row.valid);
        ASSERT_EQ(res == NO_ERR, row.valid) << status_text(res);
        // Refused data has no converted value to compare.
        if (!row.valid) {
            continue;
        }
        std::ifstream in(out_file);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The value lies between the end of the opening tag and the closing one. Plain text search
        // is enough because the valid row contains no ampersand or angle bracket, which XML would
        // write as an entity.
        const size_t open = xml.find('>') + 1;
        const std::string peer_value = xml.substr(open, xml.find("</s>") - open);
        // The object ends with its closing brace, so the value is the last token but one.
        const tk_token_t *value = dlq_lastRec<tk_token_t>(&tkc->tkQ);
        value = dlq_prevRec(value);  // the string before the closing brace
        EXPECT_EQ(S(value->val), peer_value);
    }
}

// Where one read of a file ends is no place in the text: a line longer than the read size
// is still one line, and a comment or a name that straddles the cut stays whole.
TEST_F(TkTest, LongLinesAreReadWhole) {
    // 65535 under the fixture's limit. Each row below places a different construct across this
    // offset.
    const size_t piece = qmx_get_max_strlen() - 1;  // the most one read used to take
    const std::string names(piece, 'a');
    // A name that starts in column 3 and has piece letters ends in column piece + 2, so the next
    // character is in column piece + 3. The block comment row reaches the same column: its comment
    // end takes columns piece and piece + 1, then comes a blank, then "z".
    const std::string col_after = std::to_string(piece + 3);
    struct {
        const char *name;
        std::string text;
        Dump tokens;
    } rows[] = {
        {"line comment longer than a read",
         "// " + std::string(piece, 'x') + " leaf;\nz;\n",
         {"2.1 ID z", "2.2 semicolon ;"}},
        {"block comment end across the cut",
         "/*" + std::string(piece - 3, ' ') + "*/ z;\n",
         {"1." + col_after + " ID z", "1." + std::to_string(piece + 4) + " semicolon ;"}},
        {"line comment start across the cut",
         "a;" + std::string(piece - 3, ' ') + "// b;\nz;\n",
         {"1.1 ID a", "1.2 semicolon ;", "2.1 ID z", "2.2 semicolon ;"}},
        {"name across the cut",
         "x " + names + ";\ny;\n",
         {"1.1 ID x", "1.3 ID " + names, "1." + col_after + " semicolon ;", "2.1 ID y", "2.2 semicolon ;"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        FileChain fc(TK_SOURCE_YANG, row.text);
        EXPECT_EQ(fc.res, NO_ERR) << status_text(fc.res);
        EXPECT_EQ(dump(fc.tkc.get()), row.tokens);
    }
}

// A quoted string over more lines than one read holds stays one piece of text, and the
// lines after it keep their numbers.
TEST_F(TkTest, QuotedStringLongerThanOneRead) {
    std::string body;
    // The 3000 lines add up to 28890 bytes. That has to stay below the maximum string length of
    // 65536, otherwise the string would be refused instead of kept.
    for (int i = 0; i < 3000; i++) {
        body += "line " + std::to_string(i) + "\n";
    }
    FileChain fc(TK_SOURCE_YANG, "d \"" + body + "\";\nnext;\n");
    ASSERT_EQ(fc.res, NO_ERR) << status_text(fc.res);
    const Dump got = dump(fc.tkc.get());
    ASSERT_EQ(got.size(), 5u);
    // Each line of the body starts in column 1 and ends without blanks, so indentation trimming
    // has nothing to remove and the value equals the body unchanged.
    EXPECT_EQ(got[1], "1.3 DQ " + escape(body));
    EXPECT_EQ(got[2], "3001.2 semicolon ;");
    EXPECT_EQ(got[3], "3002.1 ID next");
}

// The maximum string length bounds a quoted string wherever its line breaks fall.
TEST_F(TkTest, QuotedStringOverTheLimitOnOneLine) {
    // Ten bytes over the limit without any line break; LimitsAndMissingArguments covers the same
    // limit with a string made of many short lines.
    const std::string text = "d \"" + std::string(qmx_get_max_strlen() + 10, 'a') + "\";\n";
    FileChain fc(TK_SOURCE_YANG, text);
    EXPECT_EQ(fc.res, ERR_MAX_LENGTH_EXCEEDED);
    // The refused string leaves no shortened token behind, only the name before it.
    EXPECT_EQ(dump(fc.tkc.get()), (Dump{"1.1 ID d"}));
}

// JSON strings decode every escape of the JSON grammar; anything else, and a surrogate
// that is not half of a pair, is refused like an unknown YANG escape.
TEST_F(TkTest, JsonBadEscapesAreRefused) {
    // In order: an unknown letter, too few hex digits, a character that is no hex digit, a high
    // surrogate at the end, one followed by a letter, one followed by an escape that is no low
    // surrogate, a low surrogate alone, the code point zero, and two high surrogates in a row.
    const char *texts[] = {
        "[\"\\x\"]",     "[\"\\u12\"]",    "[\"\\u12g4\"]",
        "[\"\\ud83d\"]", "[\"\\ud83dA\"]", "[\"\\ud83d\\u0041\"]",
        "[\"\\ude00\"]", "[\"\\u0000\"]",  "[\"\\ud83d\\ud83d\"]",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // Created anew for each text, so a report from an earlier text cannot satisfy the check of
        // a later one.
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        status_t res = NO_ERR;
        ChainPtr tkc = string_chain(TK_SOURCE_JSON, text, &res);
        EXPECT_EQ(res, ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING);
        // The string is dropped as a whole; characters decoded before the bad escape do not appear
        // as a token.
        EXPECT_EQ(dump(tkc.get()), (Dump{"0.0 left bracket ["}));
        EXPECT_TRUE(log.contains("error(415): invalid escape sequence in double-quoted string"))
            << log.text();
    }
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    // Read from a file this time, so the report carries a name and a position. In the second line
    // the value's opening quote is in column 8, and that is the place reported, not the escape's
    // own column.
    FileChain fc(TK_SOURCE_JSON, "{\n  \"a\": \"x\\qy\"\n}\n");
    EXPECT_EQ(fc.res, ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING);
    EXPECT_TRUE(log.contains("\nError: escape sequence \\q not allowed. Change to \\\\q")) << log.text();
    EXPECT_TRUE(log.contains("test.json:2.8: error(415)")) << log.text();
}

// Failures are reported once, where they arise: an unended string at its opening quote,
// a bad line where the line starts, a bad join at the token that breaks it.
TEST_F(TkTest, FailuresAreReportedWhereTheyArise) {
    // The three places follow different rules. The string left open is reported at its quote, 2.3;
    // the control byte is in column 2 but the report points to the line start, 2.1; the join is
    // reported at "b", 1.9, and not at the string or the plus sign.
    struct {
        const char *text;
        const char *report;
    } rows[] = {
        {"a;\nb \"open\nmore\n", "\ntest.yang:2.3: error(239): unended quoted string\n"},
        {"a;\nb\x01;\n", "\ntest.yang:2.1: error(395): binary file found instead of text file\n"},
        {"d \"a\" + b;\n", "\ntest.yang:1.9: error(320): invalid string concatenation\n"},
    };
    for (const auto &row : rows) {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        FileChain fc(TK_SOURCE_YANG, row.text);
        EXPECT_NE(fc.res, NO_ERR);
        // Compares the complete log text, so a second report of the same failure by an outer
        // caller would fail the test too.
        EXPECT_EQ(log.text(), row.report) << row.text;
    }
}

// Every string of a module must be UTF-8, quoted or not, on one line or several: one that is
// not is refused where it starts. Comments are skipped unread; other sources keep the bytes.
TEST_F(TkTest, YangStringsMustBeUtf8) {
    // The bytes cover several ways to break UTF-8: a byte that cannot occur, a sequence cut short,
    // an encoded surrogate and an overlong form. For a joined string the report points to the
    // fragment that is bad: 1.9 is the quote of the second one, not 1.3 of the first.
    const struct {
        const char *text;
        const char *place;  // where the report points; none when the text is taken
    } rows[] = {
        {"d \"a\xff\";\n", "test.yang:1.3: error(238)"},
        {"d;\nd  'x\xc3';\n", "test.yang:2.4: error(238)"},
        {"d x\xe2\x82;\n", "test.yang:1.3: error(238)"},
        {"d \xff;\n", "test.yang:1.3: error(238)"},
        {"d \"one\n   two \xed\xa0\x80\";\n", "test.yang:1.3: error(238)"},
        {"d \"a\" + 'b\xc0\xaf';\n", "test.yang:1.9: error(238)"},
        {"// \xff\nd x;\n", nullptr},
        {"/* \xc3\n \xff */ d x;\n", nullptr},
        {"d \"caf\xc3\xa9\" \xe2\x82\xac;\n", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        FileChain fc(TK_SOURCE_YANG, row.text);
        // Rows without a place must be accepted: two have bad bytes inside comments only, and one
        // has well-formed multibyte text both quoted and unquoted.
        if (!row.place) {
            EXPECT_EQ(fc.res, NO_ERR) << log.text();
            continue;
        }
        EXPECT_EQ(fc.res, ERR_INVALID_TOKEN);
        EXPECT_TRUE(log.contains("\nError: string is not valid UTF-8")) << log.text();
        EXPECT_TRUE(log.contains(std::string(row.place) + ": invalid token")) << log.text();
    }
    // The check belongs to YANG. The same stray byte inside a JSON string or a .conf word is taken
    // without an error.
    for (tk_source_t src : {TK_SOURCE_CONF, TK_SOURCE_JSON}) {
        FileChain fc(src, src == TK_SOURCE_JSON ? "[\"a\xff\"]\n" : "d a\xff\n");
        EXPECT_EQ(fc.res, NO_ERR) << src;
    }
}

// A NUL byte in a file is binary content like any other control byte. It must not end the
// line early: whatever followed it on that line would be dropped without a word.
TEST_F(TkTest, NulByteInFileIsBinary) {
    const std::string text("a;\nb\0 c;\nd;\n", 11);
    // All three file sources must catch the byte, since each is set up separately in FileChain.
    for (tk_source_t src : {TK_SOURCE_YANG, TK_SOURCE_CONF, TK_SOURCE_JSON}) {
        SCOPED_TRACE(src);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        FileChain fc(src, text);
        EXPECT_EQ(fc.res, ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE);
        EXPECT_NE(log.text().find(":2.1: error(395): binary file found instead of text file\n"),
                  std::string::npos)
            << log.text();
        for (const std::string &tok : dump(fc.tkc.get())) {
            EXPECT_EQ(tok.rfind("1.", 0), 0u) << "token after the bad line: " << tok;
        }
    }
    // A NUL as the very last byte, with no line feed after it, is caught too.
    FileChain last(TK_SOURCE_YANG, std::string("a;\nb;\0", 6));
    EXPECT_EQ(last.res, ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE);
}

TEST_F(TkTest, DumpsFollowTheLogLevel) {
    status_t res = NO_ERR;
    // The quoted value is four times ten digits plus one letter, the 41 characters that the dump
    // below reports as its length.
    ChainPtr tkc = string_chain(TK_SOURCE_CONF, "ab \"0123456789012345678901234567890123456789x\"", &res);
    ASSERT_EQ(res, NO_ERR);
    // Puts the cursor on the first token, because the chain dump marks the current token with
    // *cur* and the single-token dump is given that token.
    tk_advance(tkc.get());
    {
        // At this level a single token is printed but the chain dump stays silent. The inner block
        // ends this capture before the next one starts at a higher level.
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
        tk_dump_chain(tkc.get());
        EXPECT_EQ(log.text(), "");
        tk_dump_token(tkc->cur);
        EXPECT_EQ(log.text(), "\nline(1.1), typ(token string)  val(ab)");
    }
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    tk_dump_chain(tkc.get());
    EXPECT_EQ(log.text(),
              "\r\n*cur* line(1.1), tk(1), typ(token string)  len(2) val(ab)"
              "\r\n line(1.4), tk(2), typ(double quoted string)\r\n  len(41) "
              "val(0123456789012345678901234567890123456789x)");
    // Emptied so that the last check sees only what dumping an empty chain adds, which is nothing.
    log.clear();
    ChainPtr empty(tk_new_chain());
    tk_dump_chain(empty.get());
    EXPECT_EQ(log.text(), "");
}

TEST_F(TkTest, BadEscapeIsRecordedOnce) {
    FileChain fc(TK_SOURCE_YANG, "a \"x\\dy\";\nb \"\\q\";\n");
    // An unknown escape in YANG does not stop tokenizing. It is marked in the chain for a later
    // decision, in contrast to JSON, where it fails at once.
    ASSERT_EQ(fc.res, NO_ERR);
    tk_chain_t *tkc = fc.tkc.get();
    EXPECT_TRUE(tkc->flags & TK_FL_BADESCAPE);
    EXPECT_EQ(tkc->bad_escape_ch, 'd');
    ASSERT_NE(tkc->bad_escape_tk, nullptr);
    // The backslash stays in the value, so the text can still be read as it was written.
    EXPECT_EQ(S(tkc->bad_escape_tk->val), "x\\dy");
    EXPECT_EQ(tkc->bad_escape_tk->linenum, 1u);

    // Other sources keep the escape as written and mark nothing.
    status_t res = NO_ERR;
    ChainPtr conf = string_chain(TK_SOURCE_CONF, "\"x\\dy\"", &res);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(dump(conf.get()), (Dump{"1.1 DQ x\\dy"}));
    EXPECT_FALSE(conf->flags & TK_FL_BADESCAPE);
    EXPECT_EQ(conf->bad_escape_tk, nullptr);
}

TEST_F(TkTest, CursorOperations) {
    // On an empty chain each query must give a neutral answer: no type, no value, a count of zero
    // and no token after an advance.
    ChainPtr empty(tk_new_chain());
    EXPECT_EQ(tk_next_typ(empty.get()), TK_TT_NONE);
    EXPECT_EQ(tk_next_val(empty.get()), nullptr);
    EXPECT_EQ(tk_token_count(empty.get()), 0u);
    EXPECT_FALSE(tk_cur_is_first(empty.get()));
    EXPECT_EQ(tk_advance(empty.get()), nullptr);

    status_t res = NO_ERR;
    // Five different situations come from one text: before the first token, on it, in the middle,
    // on the last one and past the end. The two bracket groups differ only in the quotes around
    // null.
    ChainPtr tkc = string_chain(TK_SOURCE_JSON, "[null] [\"null\"]", &res);
    ASSERT_EQ(res, NO_ERR);
    tk_chain_t *c = tkc.get();
    // Start and first are different states: start is before any token, first is on the first
    // token. A new chain is at the start, and one advance leads to first.
    EXPECT_TRUE(tk_cur_is_start(c));
    EXPECT_FALSE(tk_cur_is_first(c));
    // The next token is the bracket, yet the answer is true: the function recognizes null wrapped
    // in brackets as well.
    EXPECT_TRUE(tk_next_is_null(c));
    EXPECT_EQ(tk_next_typ(c), TK_TT_LBRACK);
    EXPECT_EQ(tk_next_typ2(c), TK_TT_TSTRING);
    EXPECT_EQ(S(tk_next_val(c)), "[");
    tk_advance(c);
    EXPECT_TRUE(tk_cur_is_first(c));
    tk_advance(c);
    tk_advance(c);
    EXPECT_FALSE(tk_next_is_null(c));  // the quoted word is a string, not the JSON null
    // Steps back from the closing bracket of the first group to the unquoted null.
    tk_backup(c);
    EXPECT_EQ(c->cur->typ, TK_TT_TSTRING);
    while (tk_advance(c)) {
    }
    // Running off the end leaves the cursor null, and from there one step back lands on the last
    // token.
    EXPECT_EQ(c->cur, nullptr);
    EXPECT_EQ(tk_next_typ(c), TK_TT_NONE);
    tk_backup(c);
    EXPECT_EQ(c->cur->typ, TK_TT_RBRACK);
    tk_reset_chain(c);
    EXPECT_TRUE(tk_cur_is_start(c));
    // Stepping back at the start has no effect, so a caller cannot move the cursor out of the
    // chain at the front.
    tk_backup(c);
    EXPECT_TRUE(tk_cur_is_start(c));
}

TEST_F(TkTest, InlineAndAllocatedValues) {
    // Seven characters and the terminator are the most the buffer inside the token takes. The
    // value then points into the token itself and needs no allocation, which is what the missing
    // flag states.
    tk_token_t *seven = new_token(TK_TT_STRING, X("1234567"), 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->val, seven->valbuff);
    EXPECT_FALSE(seven->flags & TK_TKFL_VAL_MALLOC);
    // One character more no longer fits, so the value gets its own allocation, and the flag tells
    // free_token to release it.
    tk_token_t *eight = new_token(TK_TT_STRING, X("12345678"), 8);
    ASSERT_NE(eight, nullptr);
    EXPECT_NE(eight->val, eight->valbuff);
    EXPECT_TRUE(eight->flags & TK_TKFL_VAL_MALLOC);
    EXPECT_EQ(S(eight->val), "12345678");
    // The counter is read once and the expected numbers add up: one free for the first token, then
    // two more for the second, three in total.
    const uint32_t frees = qmx_mem_get_free_count();
    free_token(seven);
    EXPECT_EQ(qmx_mem_get_free_count(), frees + 1);  // the record only
    free_token(eight);
    EXPECT_EQ(qmx_mem_get_free_count(), frees + 3);  // record and value
    // Without a value the length argument is ignored: the token gets the length 0 and an empty
    // string rather than a null value.
    tk_token_t *empty = new_token(TK_TT_STRING, nullptr, 5);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->len, 0u);
    EXPECT_EQ(S(empty->val), "");
    free_token(empty);
}

TEST_F(TkTest, Names) {
    EXPECT_STREQ(tk_get_token_name(TK_TT_RANGESEP), "range seperator");
    EXPECT_STREQ(tk_get_token_name(TK_TT_NEWLINE), "newline");
    // A number that belongs to no named type gets a placeholder text and not a null pointer, so it
    // can be printed.
    EXPECT_STREQ(tk_get_token_name(static_cast<tk_type_t>(41)), "--none--");
    EXPECT_STREQ(tk_get_token_sym(TK_TT_GEQUAL), ">=");
    // The two calls differ: the none type has no symbol at all and gives null, whereas a type
    // without fixed spelling gives the placeholder text.
    EXPECT_EQ(tk_get_token_sym(TK_TT_NONE), nullptr);
    EXPECT_STREQ(tk_get_token_sym(TK_TT_STRING), "--none--");

    // The length decides how much of the name is compared, and the text need not end there:
    // "int8x" with length 4 matches int8. The match must be complete, so "strin" with length 5
    // finds nothing. Words that are not built-in types, such as "container", give QMX_BT_NONE.
    struct {
        const char *name;
        uint32_t len;
        qmx_btype_t btyp;
    } rows[] = {
        {"enumeration", 11, QMX_BT_ENUM},
        {"float64", 7, QMX_BT_NONE},
        {"anyxml", 6, QMX_BT_NONE},
        {"container", 9, QMX_BT_NONE},
        {"slist", 5, QMX_BT_NONE},
        {"int8x", 4, QMX_BT_INT8},
        {"string", 6, QMX_BT_STRING},
        {"identityref", 11, QMX_BT_IDREF},
        {"instance-identifier", 19, QMX_BT_INSTANCE_ID},
        {"strin", 5, QMX_BT_NONE},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(tk_get_yang_btype_id(X(r.name), r.len), r.btyp) << r.name;
    }
    EXPECT_EQ(tk_get_yang_btype_id(X("x"), 0), QMX_BT_NONE);
    EXPECT_STREQ(tk_get_btype_sym(QMX_BT_ANYDATA), "anydata");
    EXPECT_STREQ(tk_get_btype_sym(QMX_BT_EXTERN), "extern");
    EXPECT_STREQ(tk_get_btype_sym(QMX_BT_INTERN), "intern");
    // A number outside the known types is answered with "none".
    EXPECT_STREQ(tk_get_btype_sym(static_cast<qmx_btype_t>(30)), "none");
}

TEST_F(TkTest, CloneKeepsPositionsAndPrefixesOnly) {
    // Document mode gives the source extra records for its strings, so the test can tell that the
    // copy leaves them out.
    FileChain fc(TK_SOURCE_YANG, "type p:t;\nd \"a\" + \"b\";\n", true);
    ASSERT_EQ(fc.res, NO_ERR);
    tk_chain_t *copy = tk_clone_chain(fc.tkc.get());
    ASSERT_NE(copy, nullptr);
    Dump before = dump(fc.tkc.get());
    // Freed before the copy is looked at: a value, prefix or file name still shared with the
    // source would then be read after its release.
    fc.tkc.reset();  // the copy owns everything it holds
    EXPECT_EQ(dump(copy), before);
    EXPECT_TRUE(tk_cur_is_start(copy));
    // Values and positions are the same as before, but no token of the copy carries a document
    // record, not even the joined string.
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&copy->tkQ); tk; tk = dlq_nextRec(tk)) {
        EXPECT_EQ(tk_token_doc(tk), nullptr);
    }
    EXPECT_EQ(copy->source, TK_SOURCE_YANG);
    EXPECT_STREQ(copy->filename, "test.yang");
    tk_free_chain(copy);
}

// A view walks its source's tokens with a cursor of its own: moving one cursor leaves the
// other where it was, walks end where the source's do, and freeing the view (or a view of
// the view) leaves every token to the source.
TEST_F(TkTest, ViewSharesTokensButNotTheCursor) {
    status_t res = NO_ERR;
    // Eight tokens: two dots, a slash, a:b, a bracket, c, an equals sign, the quoted d and the
    // closing bracket. The checks further down name the first, the second and the last.
    tk_chain_t *src = tk_tokenize_xpath_string(nullptr, X("../a:b[c = 'd']"), 1, 1, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(src, nullptr);
    const Dump tokens = dump(src);
    const uint32_t mallocs = qmx_mem_get_malloc_count();
    tk_chain_t *view = tk_view_chain(src);
    ASSERT_NE(view, nullptr);
    tk_chain_t *view2 = tk_view_chain(view);
    ASSERT_NE(view2, nullptr);
    // One allocation for each view. Copied tokens would need more than the two records.
    EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, 2u) << "a view copies no token";
    EXPECT_EQ(dump(view), tokens);
    EXPECT_EQ(dump(view2), tokens);
    EXPECT_EQ(tk_token_count(view), tk_token_count(src));

    // Two steps put the source's cursor on the slash, where it has to stay during all the movement
    // of the view below.
    tk_advance(src);
    tk_advance(src);
    EXPECT_TRUE(tk_cur_is_start(view));
    EXPECT_EQ(tk_next_typ(view), TK_TT_RANGESEP);
    while (tk_advance(view)) {
    }
    EXPECT_EQ(tk_cur_token(view), nullptr) << "the walk ends at the last token";
    tk_backup(view);
    EXPECT_EQ(TK_CUR_TYP(view), TK_TT_RBRACK);
    EXPECT_EQ(TK_CUR_TYP(src), TK_TT_FSLASH) << "the source's cursor stays";
    // Goes back until there is no current token, which is the state before the first one, and
    // shows that the walk does not continue into the queue header or the source's record.
    while (tk_cur_token(view)) {
        tk_backup(view);
    }
    EXPECT_TRUE(tk_cur_is_start(view)) << "stepping back stops before the first token";
    tk_advance(view);
    // Retokenizing would replace tokens that the source owns, so a view is refused. The cursor is
    // on "..", which is no string; an ordinary chain would answer NO_ERR there, so the view is
    // ruled out before the token is considered.
    EXPECT_EQ(tk_retokenize_cur_string(view, nullptr), ERR_INT_INVALID_VALUE);
    EXPECT_EQ(dump(src), tokens);

    // Views are released before the chain whose tokens they walk, the view of the view first. The
    // source is dumped afterwards to show that its tokens are intact.
    tk_free_chain(view2);
    tk_free_chain(view);
    EXPECT_EQ(dump(src), tokens);
    tk_free_chain(src);

    tk_chain_t *empty = tk_new_chain();
    tk_chain_t *empty_view = tk_view_chain(empty);
    ASSERT_NE(empty_view, nullptr);
    EXPECT_EQ(tk_advance(empty_view), nullptr);
    tk_free_chain(empty_view);
    tk_free_chain(empty);
}

TEST_F(TkTest, DocumentModeKeepsFragments) {
    // Three fragments in different forms: double quoted with an escape, single quoted on the same
    // line, and double quoted after a line break. The flags read below tell these apart.
    FileChain fc(TK_SOURCE_YANG, "d \"a\\tb\" + 'c'\n  + \"d\";\n", true);
    ASSERT_EQ(fc.res, NO_ERR);
    tk_chain_t *tkc = fc.tkc.get();
    tk_token_t *str = dlq_nextRec(dlq_firstRec<tk_token_t>(&tkc->tkQ));
    ASSERT_EQ(str->typ, TK_TT_QSTRING);
    EXPECT_EQ(S(str->val), "a\tbcd");

    // Stands in for a field of some schema record; its address is the key for finding the string's
    // original text again.
    int field = 0;
    EXPECT_EQ(new_token_ptr(tkc, str, &field), NO_ERR);
    tk_token_ptr_t *ptr = tk_find_tkptr(tkc, &field);
    ASSERT_NE(ptr, nullptr);
    // Counts the fragments after the first one, here 'c' and "d". The first is read separately
    // through tk_get_first_origstr.
    EXPECT_EQ(tk_tkptr_quotes(ptr), 2u);
    boolean dq = FALSE;
    boolean more = FALSE;
    // The fragment as written, with the backslash and the t as two characters, while the token's
    // value above holds a real tab. The two outputs say that it was double quoted and that more
    // fragments follow.
    EXPECT_EQ(S(tk_get_first_origstr(ptr, &dq, &more)), "a\\tb");
    EXPECT_TRUE(dq);
    EXPECT_TRUE(more);
    tk_origstr_t *os = tk_first_origstr_rec(ptr);
    ASSERT_NE(os, nullptr);
    boolean nl = FALSE;
    EXPECT_EQ(S(tk_get_origstr_parts(os, &dq, &nl)), "c");
    EXPECT_FALSE(dq);
    // The flag tells whether a line break came before the fragment: 'c' is on the line of the
    // first one, "d" is on the next line. With it the layout of the join can be reproduced.
    EXPECT_FALSE(nl);
    os = tk_next_origstr_rec(os);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(S(tk_get_origstr_parts(os, &dq, &nl)), "d");
    EXPECT_TRUE(dq);
    EXPECT_TRUE(nl);
    EXPECT_EQ(tk_next_origstr_rec(os), nullptr);

    // Outside document mode nothing is recorded.
    int other = 0;
    FileChain plain(TK_SOURCE_YANG, "d \"a\";");
    tk_token_t *tk = dlq_lastRec<tk_token_t>(&plain.tkc->tkQ);
    // Registering in a chain without document mode is accepted and does nothing, so callers need
    // not ask for the mode first. The lookup that follows finds no entry.
    EXPECT_EQ(new_token_ptr(plain.tkc.get(), tk, &other), NO_ERR);
    EXPECT_EQ(tk_find_tkptr(plain.tkc.get(), &other), nullptr);
    EXPECT_EQ(new_token_ptr(nullptr, tk, &other), ERR_MISSING_PARAMETER);
}

// What document mode keeps of a joined string (its first fragment as written, the later
// ones) lives beside the token; outside document mode a join keeps nothing of the kind, and
// a first fragment with its own allocation or a place in a block goes away cleanly.
TEST_F(TkTest, JoinedStringsKeepOriginalsOnlyInDocumentMode) {
    // The two lengths choose different storage for the fragment: 40 characters are too long for
    // the token's inline buffer but fit into a block, while 1500 get an allocation of their own.
    const std::string block_text(40, 'b');
    const std::string own_text(1500, 'o');
    const std::string cases[] = {"\"a\" + \"b\"", "\"" + block_text + "\" + 'c'",
                                 "\"" + own_text + "\" + \"d\"", "'x\\ty' + \"" + own_text + "\""};
    const std::string joined[] = {"ab", block_text + "c", own_text + "d", "x\\ty" + own_text};
    for (size_t i = 0; i < std::size(cases); i++) {
        // The joined value must be the same in both modes; only the records beside the token
        // differ.
        for (bool docmode : {false, true}) {
            SCOPED_TRACE(testing::Message() << i << (docmode ? " document mode" : " plain"));
            FileChain fc(TK_SOURCE_YANG, "d " + cases[i] + ";", docmode);
            ASSERT_EQ(fc.res, NO_ERR);
            tk_token_t *str = dlq_nextRec(dlq_firstRec<tk_token_t>(&fc.tkc->tkQ));
            ASSERT_NE(str, nullptr);
            EXPECT_EQ(S(str->val), joined[i]);
            if (!docmode) {
                EXPECT_EQ(tk_token_doc(str), nullptr);
                continue;
            }
            int field = 0;
            ASSERT_EQ(new_token_ptr(fc.tkc.get(), str, &field), NO_ERR);
            boolean dq = FALSE;
            boolean more = FALSE;
            // Takes the text between the first pair of quotes: for "a" + "b" the next quote is at
            // index 2, so one character remains. This needs a first fragment without quote
            // characters inside it.
            const std::string first = cases[i].substr(1, cases[i].find_first_of("\"'", 1) - 1);
            EXPECT_EQ(S(tk_get_first_origstr(tk_find_tkptr(fc.tkc.get(), &field), &dq, &more)), first);
            EXPECT_TRUE(more);
        }
    }
}

TEST_F(TkTest, YinBuildingOperations) {
    ChainPtr tkc(tk_new_chain());
    // A YIN chain has no text to tokenize. Its tokens are added one by one by the caller, which
    // converts XML elements into YANG statements.
    tk_setup_chain_yin(tkc.get(), "m.yin");
    tk_chain_t *c = tkc.get();
    EXPECT_EQ(tk_add_id_token(c, X("module")), NO_ERR);
    // The string's content decides the type: "m" has the form of a name and becomes ID, the text
    // with a blank becomes DQ, "/a:b" becomes US and a null pointer an empty DQ.
    EXPECT_EQ(tk_add_string_token(c, X("m")), NO_ERR);
    EXPECT_EQ(tk_add_lbrace_token(c), NO_ERR);
    // The prefix comes with a length and need not be terminated there: three characters of
    // "ext:more" give "ext".
    EXPECT_EQ(tk_add_pid_token(c, X("ext:more"), 3, X("thing")), NO_ERR);
    EXPECT_EQ(tk_add_string_token(c, X("two words")), NO_ERR);
    EXPECT_EQ(tk_add_string_token(c, X("/a:b")), NO_ERR);
    EXPECT_EQ(tk_add_string_token(c, nullptr), NO_ERR);
    EXPECT_EQ(tk_add_semicol_token(c), NO_ERR);
    EXPECT_EQ(tk_add_rbrace_token(c), NO_ERR);
    EXPECT_EQ(tk_add_id_token(nullptr, X("x")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(tk_add_pid_token(c, nullptr, 0, X("x")), ERR_MISSING_PARAMETER);
    // Without source text the line number just counts the tokens from 1 and the column stays 0.
    // The two refused calls have added nothing, so the list ends at 9.
    Dump want{"1.0 ID module", "2.0 ID m", "3.0 left brace {", "4.0 PID ext:thing", "5.0 DQ two words",
              "6.0 US /a:b",   "7.0 DQ ",  "8.0 semicolon ;",  "9.0 right brace }"};
    EXPECT_EQ(dump(c), want);
}

TEST_F(TkTest, WhitespaceStrings) {
    status_t res = NO_ERR;
    ChainPtr tkc = string_chain(TK_SOURCE_CONF, "'a b' \"ab\" \"a\nb\" ab", &res);
    ASSERT_EQ(res, NO_ERR);
    std::vector<bool> got;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ != TK_TT_NEWLINE) {
            // What counts is a blank or a line break inside the value and not the quoting: "ab" in
            // quotes gives false like the bare word, and the string with the line feed gives true.
            got.push_back(tk_is_wsp_string(tk));
        }
    }
    EXPECT_EQ(got, (std::vector<bool>{true, false, true, false}));
}

// A session's input as the get-buffer callback hands it out, one chunk per call.
struct Feed {
    std::vector<std::string> chunks;
    size_t next = 0;

    // Static, so that it matches the plain callback type; the Feed itself arrives through the
    // cookie.
    static status_t give(xmlChar *buff, uint32_t size, void *cookie) {
        auto *f = static_cast<Feed *>(cookie);
        // This status is the regular end of input. Any other error is passed on by the tokenizer,
        // as JsonFromBufferCallback checks.
        if (f->next == f->chunks.size()) {
            return ERR_EOF_REACHED;
        }
        // Copies at most size bytes including the terminator, then moves on to the next chunk, so
        // a chunk has to be shorter than the buffer or its end is lost.
        snprintf(to_char(buff), size, "%s", f->chunks[f->next++].c_str());
        return NO_ERR;
    }
};

// A session feeds JSON in chunks through the callback; each chunk is scanned in turn.
TEST_F(TkTest, JsonFromBufferCallback) {
    // The first chunk ends with a line feed, so here chunks and lines coincide; the next test cuts
    // them at other places. Positions start at 1.1 as for a file, not at 0.0 as for a JSON string.
    Feed feed{{"{\"a\": [1,\n", " 2]}\n"}};
    ChainPtr tkc(tk_new_chain());
    tk_setup_chain_json_buffs(tkc.get(), &Feed::give, &feed);
    ASSERT_EQ(tk_tokenize_input(tkc.get(), nullptr), NO_ERR);
    Dump want{"1.1 left brace {", "1.2 DQ a",   "1.5 colon :",         "1.7 left bracket [", "1.8 DNUM 1",
              "1.9 comma ,",      "2.2 DNUM 2", "2.3 right bracket ]", "2.4 right brace }"};
    EXPECT_EQ(dump(tkc.get()), want);

    // A status of the callback ends tokenizing unchanged.
    auto failing = [](xmlChar *, uint32_t, void *) -> status_t { return ERR_SYS_CANNOT_READ_FILE; };
    ChainPtr bad(tk_new_chain());
    tk_setup_chain_json_buffs(bad.get(), failing, nullptr);
    EXPECT_EQ(tk_tokenize_input(bad.get(), nullptr), ERR_SYS_CANNOT_READ_FILE);
}

// A session's input arrives in chunks of any size: a word or a number cut by a chunk end
// is still one token, and lines are counted by their line feeds, not by chunks.
TEST_F(TkTest, JsonCallbackChunksNeverSplitTokens) {
    // The cuts fall inside a word, a number and a quoted string, and the one line feed is in the
    // middle of the third chunk. Split tokens would show as "tr" and "ue"; lines counted by chunk
    // would move "ab" away from 2.1.
    Feed feed{{"[tr", "ue, 12", "34,\n\"a", "b\"]"}};
    ChainPtr tkc(tk_new_chain());
    tk_setup_chain_json_buffs(tkc.get(), &Feed::give, &feed);
    ASSERT_EQ(tk_tokenize_input(tkc.get(), nullptr), NO_ERR);
    EXPECT_EQ(dump(tkc.get()), (Dump{"1.1 left bracket [", "1.2 ID true", "1.6 comma ,", "1.8 DNUM 1234",
                                     "1.12 comma ,", "2.1 DQ ab", "2.5 right bracket ]"}));
}

// Tokens and their short texts come from a few blocks of the chain, not one allocation
// each, and the line buffer is gone once tokenizing ends.
TEST_F(TkTest, ChainHoldsTokensInBlocks) {
    std::string text;
    // Each leaf gives ten tokens: two names and a brace, three for the type, three for the
    // description and the closing brace. The description spans two lines, so strings joined from
    // several lines are counted too.
    for (int i = 0; i < 300; i++) {
        text += "leaf l" + std::to_string(i) +
                " {\n  type string;\n  description \"first line\n    second\";\n}\n";
    }
    // Read before the chain exists, so the difference includes the chain itself, its blocks and
    // the line buffer.
    const uint32_t before = qmx_mem_get_malloc_count();
    FileChain fc(TK_SOURCE_YANG, text);
    ASSERT_EQ(fc.res, NO_ERR);
    const uint32_t allocs = qmx_mem_get_malloc_count() - before;
    const uint32_t tokens = tk_token_count(fc.tkc.get());
    EXPECT_EQ(tokens, 300u * 10);
    // With 3000 tokens this allows fewer than 150 allocations, which is far from one per token but
    // leaves room for a change of block size.
    EXPECT_LT(allocs * 20, tokens) << allocs << " allocations for " << tokens << " tokens";
    EXPECT_EQ(fc.tkc->buff, nullptr);
    EXPECT_GE(fc.tkc->blocks.held, fc.tkc->blocks.used);

    // A token taken off the chain can be freed on its own; the chain frees the rest.
    tk_token_t *first = dlq_firstRec<tk_token_t>(&fc.tkc->tkQ);
    // Unlinked before it is freed, because the queue would otherwise keep links to a released
    // token and the later walk and cleanup would follow them.
    dlq_remove(&first->qhdr);
    free_token(first);
    tk_token_t *own = new_token(TK_TT_TSTRING, X("a value of its own"), 18);
    ASSERT_NE(own, nullptr);
    // A token made outside the chain now belongs to it. The count is back at its old value because
    // one was removed and one added, and freeing the chain has to cope with both kinds.
    dlq_enque(&own->qhdr, &fc.tkc->tkQ);
    EXPECT_EQ(tk_token_count(fc.tkc.get()), tokens);
}

TEST_F(TkTest, LimitsAndMissingArguments) {
    EXPECT_EQ(tk_tokenize_input(nullptr, nullptr), ERR_MISSING_PARAMETER);
    ChainPtr nobuf(tk_new_chain());
    // A new chain has no source to read until one of the setup functions is called, and that is
    // reported as an invalid value, not as missing input.
    EXPECT_EQ(tk_tokenize_input(nobuf.get(), nullptr), ERR_INT_INVALID_VALUE);
    status_t res = NO_ERR;
    EXPECT_EQ(tk_tokenize_metadata_string(nullptr, nullptr, &res), nullptr);

    // A quoted string spanning lines is bounded by the buffer size.
    std::string big = "d \"x\n";
    // No line is longer than 1001 bytes, but together they make 70070, so the limit of 65536
    // applies to the whole string and not to a single line.
    for (int i = 0; i < 70; i++) {
        big += std::string(1000, 'a') + "\n";
    }
    big += "\";\n";
    FileChain fc(TK_SOURCE_YANG, big);
    EXPECT_EQ(fc.res, ERR_MAX_LENGTH_EXCEEDED);
    EXPECT_EQ(dump(fc.tkc.get()), (Dump{"1.1 ID d"}));
}

}  // namespace

// Expressions are kept with the schema for as long as it is loaded, so a short string chain
// keeps only the space its tokens take, not a whole block: every pointer into that space
// (token links, values, prefixes, the cursor) still works afterwards, and tokens added or
// split later come from new space.
TEST_F(TkTest, StringChainKeepsOnlyWhatItUses) {
    // This local type hides the table's Case within the test; it needs neither a name nor a status
    // because every text here is valid.
    struct Case {
        const char *text;
        tk_source_t src;
        Dump tokens;
    };
    const Case cases[] = {
        {"x", TK_SOURCE_XPATH, {"1.1 ID x"}},
        {"../a:b[c = 'd']",
         TK_SOURCE_XPATH,
         {"1.1 range seperator ..", "1.3 forward slash /", "1.4 PID a:b", "1.7 left bracket [", "1.8 ID c",
          "1.10 equals sign =", "1.12 SQ d", "1.15 right bracket ]"}},
        {"/long-prefix-name:a-rather-long-node-name/other:x",
         TK_SOURCE_XPATH,
         {"1.1 forward slash /", "1.2 PID long-prefix-name:a-rather-long-node-name", "1.42 forward slash /",
          "1.43 PID other:x"}},
        {"feature-one or (feature-two and not f3)",
         TK_SOURCE_FEATURE,
         {"1.1 ID feature-one", "1.13 ID or", "1.16 left paren (", "1.17 ID feature-two", "1.29 ID and",
          "1.33 ID not", "1.37 ID f3", "1.39 right paren )"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ChainPtr tkc;
        // The feature expression is set up and tokenized in separate steps, the XPath ones by a
        // single call, so both ways have to give back unused space.
        if (c.src == TK_SOURCE_FEATURE) {
            tkc.reset(tk_new_chain());
            tk_setup_chain_feature(tkc.get(), X(c.text));
            ASSERT_EQ(tk_tokenize_input(tkc.get(), nullptr), NO_ERR);
        } else {
            // Starts with an error so that NO_ERR afterwards can only come from the tokenizer.
            status_t res = ERR_INT_NULL_PTR;
            tkc.reset(tk_tokenize_xpath_string(nullptr, X(c.text), 1, 1, &res));
            ASSERT_EQ(res, NO_ERR);
        }
        EXPECT_EQ(dump(tkc.get()), c.tokens);
        // The count sets the slack allowed below: for "x" with its one token it is 8 * (1 + 1) =
        // 16 bytes.
        const size_t tokens = tk_token_count(tkc.get());
        // the block header and at most one alignment gap per token beyond what was handed out
        EXPECT_LE(tkc->blocks.held, tkc->blocks.used + 8 * (tokens + 1));
        EXPECT_TRUE(tk_cur_is_start(tkc.get()));
        // Walking off the end and stepping back uses the links between the tokens and the queue's
        // link to the last one, all of which must point into the new space.
        while (tk_advance(tkc.get())) {
        }
        tk_backup(tkc.get());
        EXPECT_EQ(dlq_lastRec<tk_token_t>(&tkc->tkQ), tk_cur_token(tkc.get()));
        // The space was cut down to what the first tokens took, so this token and its text need
        // new space, and the copy made next has to gather tokens from both places.
        ASSERT_EQ(tk_add_id_token(tkc.get(), X("an-identifier-added-later")), NO_ERR);
        EXPECT_EQ(tk_token_count(tkc.get()), tokens + 1);
        tk_chain_t *copy = tk_clone_chain(tkc.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(dump(copy), dump(tkc.get()));
        tk_free_chain(copy);
    }
}

// A kept expression settles into a record without the input part, its tokens relinked to
// the new queue header: walks in both directions, views over it, copies of it, tokens
// added or split later and the empty expression all still work, and what needs input or
// document mode is refused instead of reading past the record.
TEST_F(TkTest, SettledChainWalksCopiesAndGrows) {
    // The empty expression is included because its queue has no token whose links could be moved,
    // a case of its own when the record is replaced.
    const std::pair<const char *, tk_source_t> cases[] = {{"", TK_SOURCE_XPATH},
                                                          {"x", TK_SOURCE_XPATH},
                                                          {"../a:b[c = 'd']", TK_SOURCE_XPATH},
                                                          {"a or (b and not c)", TK_SOURCE_FEATURE}};
    for (const auto &[text, src] : cases) {
        SCOPED_TRACE(text);
        status_t res = ERR_INT_NULL_PTR;
        ChainPtr tkc(src == TK_SOURCE_XPATH ? tk_tokenize_xpath_string(nullptr, X(text), 1, 1, &res)
                                            : tk_tokenize_feature_string(nullptr, X(text), &res));
        ASSERT_EQ(res, NO_ERR);
        EXPECT_EQ(tkc->source, src);
        // Fatal, since the rest of the loop describes the behavior of a settled chain only.
        ASSERT_TRUE(tkc->flags & TK_FL_SETTLED);
        const Dump tokens = dump(tkc.get());
        EXPECT_EQ(tokens.size(), tk_token_count(tkc.get()));
        if (tokens.empty()) {
            EXPECT_EQ(tk_advance(tkc.get()), nullptr);
        } else {
            // The queue is circular: the last token points on to the header and the first one back
            // to it. Settling moves the header, so links left on the old address would show here.
            EXPECT_EQ(dlq_lastRec<tk_token_t>(&tkc->tkQ)->qhdr.next, &tkc->tkQ);
            EXPECT_EQ(dlq_firstRec<tk_token_t>(&tkc->tkQ)->qhdr.prev, &tkc->tkQ);
        }
        tk_chain_t *view = tk_view_chain(tkc.get());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(dump(view), tokens);
        tk_free_chain(view);
        tk_chain_t *copy = tk_clone_chain(tkc.get());
        ASSERT_NE(copy, nullptr);
        // The copy of a settled chain is in the settled form itself and does not get an input part
        // back.
        EXPECT_TRUE(copy->flags & TK_FL_SETTLED);
        EXPECT_EQ(dump(copy), tokens);
        tk_free_chain(copy);

        // The record has no input part any more, so tokenizing again has to be refused before any
        // of it is read.
        EXPECT_EQ(tk_tokenize_input(tkc.get(), nullptr), ERR_INT_INVALID_VALUE);
        int field = 0;
        // Accepted but without effect, as for any chain outside document mode; the lookup after it
        // finds nothing.
        EXPECT_EQ(new_token_ptr(tkc.get(), tk_chain_start(tkc.get()), &field), NO_ERR);
        EXPECT_EQ(tk_find_tkptr(tkc.get(), &field), nullptr);
        ASSERT_EQ(tk_add_string_token(tkc.get(), X("1..10 | 20")), NO_ERR);
        tk_reset_chain(tkc.get());
        // Stops on the last token instead of running past it, because the loop ends as soon as the
        // current token has no successor. That last token is the string just added.
        while (tk_advance(tkc.get()) && dlq_nextRec(tk_cur_token(tkc.get()))) {
        }
        ASSERT_EQ(tk_retokenize_cur_string(tkc.get(), nullptr), NO_ERR);
        // The string splits into five pieces, 1, two dots, 10, the bar and 20. It takes the place
        // of one added token, so the total is the original count plus five.
        EXPECT_EQ(tk_token_count(tkc.get()), tokens.size() + 5);
        EXPECT_EQ(S(dlq_lastRec<tk_token_t>(&tkc->tkQ)->val), "20");
        // Moves back over the first new piece, into the older tokens or, for the empty expression,
        // to the start of the chain.
        tk_backup(tkc.get());
    }
    // An if-feature chain read the long way holds the same tokens, unsettled.
    ChainPtr long_way(tk_new_chain());
    // Setup followed by tk_tokenize_input leaves the chain in its full form; only the single-call
    // function settles it. Equal dumps show that settling changes nothing a reader can see.
    tk_setup_chain_feature(long_way.get(), X("a or (b and not c)"));
    ASSERT_EQ(tk_tokenize_input(long_way.get(), nullptr), NO_ERR);
    EXPECT_FALSE(long_way->flags & TK_FL_SETTLED);
    status_t res = ERR_INT_NULL_PTR;
    ChainPtr settled(tk_tokenize_feature_string(nullptr, X("a or (b and not c)"), &res));
    ASSERT_EQ(res, NO_ERR);
    EXPECT_EQ(dump(settled.get()), dump(long_way.get()));
    EXPECT_EQ(tk_tokenize_feature_string(nullptr, nullptr, &res), nullptr);
    // Chains read for their values alone never settle.
    res = ERR_INT_NULL_PTR;
    ChainPtr meta(tk_tokenize_metadata_string(nullptr, X("int32 x"), &res));
    ASSERT_EQ(res, NO_ERR);
    EXPECT_FALSE(meta->flags & TK_FL_SETTLED);
}

// In document mode a token's record takes the place of its inline value: a short value moves
// to an allocation of its own and reads the same; every refused allocation of such a chain
// fails the tokenizing and leaves nothing behind.
TEST_F(TkTest, DocumentRecordsMoveShortValuesOut) {
    const std::string text = "d \"ab\";\ne 'c' + \"d\";\n";
    {
        // Limits the balance check to this block, so the chain in it is judged apart from the
        // allocation failures below. It is declared before the chain and so outlives it.
        tesk_test::AllocBalance balance;
        FileChain fc(TK_SOURCE_YANG, text, true);
        ASSERT_EQ(fc.res, NO_ERR);
        std::vector<std::string> origs;
        for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&fc.tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
            const tk_tokendoc_t *doc = tk_token_doc(tk);
            // Names and punctuation are passed over; the checks below concern only quoted strings.
            if (!tk_type_is_qstring(tk->typ)) {
                continue;
            }
            ASSERT_NE(doc, nullptr) << S(tk->val);
            // Both values have two characters and would normally fit inside the token. In document
            // mode that place is taken by the record, so the value must be elsewhere.
            EXPECT_NE(tk->val, tk->valbuff);
            origs.push_back(S(tk->val) + "/" + S(doc->origval));
        }
        // The value comes before the slash and the first fragment as written after it. For the
        // joined string these differ: "cd" against "c".
        EXPECT_EQ(origs, (std::vector<std::string>{"ab/ab", "cd/c"}));
    }
    // Refuses the first allocation, then the second, and so on. The loop needs no fixed count: the
    // first round in which nothing was refused has passed the last allocation, must succeed and
    // ends it.
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        tesk_test::AllocBalance balance;
        qmx_mem_fail_nth(n);
        // Held by a pointer declared after the balance object, so the chain is gone before the
        // balance is judged at the end of each round.
        auto fc = std::make_unique<FileChain>(TK_SOURCE_YANG, text, true);
        // Read before injection is switched off, and switched off before the checks, so only
        // allocations made while building the chain are affected.
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        if (!refused) {
            EXPECT_EQ(fc->res, NO_ERR);
            break;
        }
        EXPECT_NE(fc->res, NO_ERR);
    }
}

// Every allocation of a kept chain, the one its tokens move into included, fails cleanly
// when refused.
TEST_F(TkTest, KeptChainRefusedAllocationsFail) {
    // The same scheme as above, one refused allocation per round until a round needs fewer than n.
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        qmx_mem_fail_nth(n);
        status_t res = NO_ERR;
        tk_chain_t *tkc = tk_tokenize_xpath_string(nullptr, X("../a:b[c = 'd']"), 1, 1, &res);
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        // Released ahead of the checks and whatever the status was, so no round leaves a chain
        // behind.
        tk_free_chain(tkc);
        if (!refused) {
            EXPECT_EQ(res, NO_ERR);
            // At the end n is one more than the number of allocations made, so this proves that at
            // least two of them were refused in turn and the loop did not end early.
            EXPECT_GT(n, 2u) << "chain, first block and the block it moves into";
            break;
        }
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
    }
}

// A copy of a view owns its tokens like any chain (a view holds no tokens, input or blocks
// of its own): it outlives the view and the source, and frees everything it holds,
// a value too long for a block included.
TEST_F(TkTest, CopyOfAViewOwnsItsTokens) {
    // The literal of 1100 characters is the value too long for a block, so the copy must make and
    // later free a separate allocation for it.
    const std::string expr = "../a:b[c = '" + std::string(1100, 'x') + "']";
    status_t res = NO_ERR;
    tk_chain_t *src = tk_tokenize_xpath_string(nullptr, X(expr.c_str()), 1, 1, &res);
    ASSERT_EQ(res, NO_ERR);
    const Dump tokens = dump(src);
    tk_chain_t *view = tk_view_chain(src);
    ASSERT_NE(view, nullptr);
    tk_chain_t *copy = tk_clone_chain(view);
    ASSERT_NE(copy, nullptr);
    // With the view flag copied along, the new chain would be treated as not owning its tokens.
    EXPECT_FALSE(copy->flags & TK_FL_VIEW);
    // Both the view and the source go before the copy is read, so anything still borrowed from
    // either would be found by the dump.
    tk_free_chain(view);
    tk_free_chain(src);
    EXPECT_EQ(dump(copy), tokens);
    // A view would be refused with ERR_INT_INVALID_VALUE here. The copy gets as far as the check
    // for a current token, which shows that it counts as an ordinary chain.
    EXPECT_EQ(tk_retokenize_cur_string(copy, nullptr), ERR_MISSING_PARAMETER)
        << "the cursor is before the first";
    tk_free_chain(copy);
}
