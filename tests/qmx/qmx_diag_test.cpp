// Parser diagnostics: the report line, Got/Expected with resynchronisation, and the
// warning switches.

#include "qmx_diag.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk_diag.h"

namespace {

using tesk_test::MX;

// Drops const so that literals fit the non-const parameters and fields of the library. The text
// must not be written to, since it may be a string literal.
xmlChar *X(const char *s) {
    return MX(const_cast<char *>(s));
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Lets a unique_ptr release a chain through tk_free_chain, so chains are also freed when an ASSERT
// leaves the test early.
struct ChainDeleter {
    void operator()(tk_chain_t *tkc) const { tk_free_chain(tkc); }
};
using ChainPtr = std::unique_ptr<tk_chain_t, ChainDeleter>;

// A YANG chain read line by line from an in-memory file.
struct YangText {
    // Owns the bytes the stream reads from, so it has to live as long as fp.
    std::string text;
    FILE *fp = nullptr;
    ChainPtr tkc;
    // The tokenizer's result is kept, not asserted, because some tests feed text that must fail.
    status_t res = NO_ERR;
    // Tokenizes at once; afterwards the chain stands before its first token, so tests advance to
    // the token they need.
    YangText(std::string t, qmx_module_t *mod) : text(std::move(t)) {
        // Opened on the member, not on the parameter, which has been moved from and dies when the
        // constructor ends.
        fp = fmemopen(text.data(), text.size(), "r");
        tkc.reset(tk_new_chain());
        // The name given here leads the report line when there is no module to name the source.
        tk_setup_chain_yang(tkc.get(), fp, "mymod.yang");
        res = tk_tokenize_input(tkc.get(), mod);
    }
    // The chain is released before the stream it was set up with is closed. Left to the member
    // destructor, it would be freed only after fclose.
    ~YangText() {
        tkc.reset();
        fclose(fp);
    }
};

class DiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_.name = X("mymod");
        mod_.source = X("/src/mymod.yang");
        // Skips the five characters of "/src/", so sourcefn points at "mymod.yang" inside the same
        // string, and reports show the name without its directory.
        mod_.sourcefn = mod_.source + 5;
    }
    // Limits, warn-error and the warning lists are process-wide, so each test has to leave them as
    // the next one expects.
    void TearDown() override {
        qmx_set_warn_error(FALSE);
        qmx_set_warn_idlen(64);
        qmx_set_warn_linelen(0);
        qmx_clean_warning_lists();
    }
    // A zeroed struct filled with literals, so nothing in it is to be freed. Its errors and
    // warnings counters start at 0 for each test.
    qmx_module_t mod_{};
    // Captures at warning level for the whole test. Tests call clear() between steps so that old
    // text cannot satisfy a later check.
    tesk_test::LogCapture log_{LOG_DEBUG_WARN};
};

TEST_F(DiagTest, WrongTokenReportLine) {
    std::string text(11, '\n');
    text += "      foo;\n";
    YangText y(text, &mod_);
    ASSERT_EQ(y.res, NO_ERR);
    // The call takes the next token, foo, finds it is no left brace, and then skips ahead to
    // resynchronise.
    EXPECT_EQ(qmx_consume_token(y.tkc.get(), &mod_, TK_TT_LBRACE), ERR_WRONG_TOKEN_TYPE);
    EXPECT_TRUE(has(log_.text(), "\nError:  Got 'foo', Expected: left brace")) << log_.text();
    EXPECT_TRUE(has(log_.text(), "\nmymod.yang:12.7: error(245): wrong token type\n")) << log_.text();
    EXPECT_EQ(mod_.errors, 1u);
    // The skip stopped on ';' and the caller can read on from there.
    ASSERT_NE(y.tkc->cur, nullptr);
    EXPECT_EQ(y.tkc->cur->typ, TK_TT_SEMICOL);
}

TEST_F(DiagTest, ReportLineForms) {
    // Without a module the chain's file name leads.
    YangText y("a \"open\n", nullptr);
    // The position is that of the opening quote, column 3, not of the place where the text ran
    // out.
    EXPECT_EQ(y.res, ERR_UNENDED_QUOTED_STRING);
    EXPECT_TRUE(has(log_.text(), "\nmymod.yang:1.3: error(239): unended quoted string\n")) << log_.text();

    log_.clear();
    qmx_print_errormsg_ex(nullptr, nullptr, ERR_NOT_FOUND, "x.conf", 4, TRUE);
    EXPECT_EQ(log_.text(), "\nx.conf: line 4: error(225): not found\n");

    log_.clear();
    // Success is not worth a report, so nothing may be printed.
    qmx_print_errormsg(nullptr, &mod_, NO_ERR);
    EXPECT_EQ(log_.text(), "");

    // A status above the error range is a warning, 2001 included.
    log_.clear();
    qmx_print_errormsg(nullptr, &mod_, INFO_OPERATION_SKIPPED);
    EXPECT_EQ(log_.text(), "\nmymod.yang: warning(2001): operation skipped\n");
    EXPECT_EQ(mod_.warnings, 1u);
}

TEST_F(DiagTest, StoredPositionWinsOnceThenIsCleared) {
    YangText y("leaf x;\n", &mod_);
    ASSERT_EQ(y.res, NO_ERR);
    tk_chain_t *tkc = y.tkc.get();
    // Makes leaf, at 1.1, the current token. That is the position used once the stored one is
    // gone.
    tk_advance(tkc);
    qmx_error_t pos{};
    qmx_set_error(&pos, &mod_, 40, 9);
    // The chain just borrows the address of this local record, and the report takes its position
    // from there instead of from the current token.
    tkc->curerr = &pos;
    qmx_print_errormsg(tkc, &mod_, ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(has(log_.text(), "mymod.yang:40.9: error(224)")) << log_.text();
    // Cleared by the report itself. Otherwise later, unrelated errors would be placed at 40.9 too.
    EXPECT_EQ(tkc->curerr, nullptr);
    log_.clear();
    qmx_print_errormsg(tkc, &mod_, ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(has(log_.text(), "mymod.yang:1.1: error(224)")) << log_.text();
}

TEST_F(DiagTest, LineLengthWarning) {
    qmx_set_warn_linelen(72);
    std::string line = "\t\t\t" + std::string(50, 'x') + ";\n";  // 3 tabs count 24: 75 columns
    // The short first line must pass without a warning; the long one is the second, hence 2.1 in
    // the report.
    YangText y("short;\n" + line, &mod_);
    ASSERT_EQ(y.res, NO_ERR);
    EXPECT_TRUE(has(log_.text(), "\nWarning: line is 75 chars, limit is 72 chars")) << log_.text();
    EXPECT_TRUE(has(log_.text(), "\nmymod.yang:2.1: warning(1038): display line length exceeded\n"))
        << log_.text();
    // The finding counts as a warning and leaves the error count alone, and tokenizing still
    // succeeds.
    EXPECT_EQ(mod_.warnings, 1u);
    EXPECT_EQ(mod_.errors, 0u);

    // The length is counted directly too: 3 tabs and 50 characters is 74.
    log_.clear();
    // No newline and no semicolon this time: three tabs count 24 and the characters 50, so 74
    // against the limit of 72.
    std::string exact = "\t\t\t" + std::string(50, 'y');
    qmx_check_warn_linelen(nullptr, &mod_, X(exact.c_str()));
    EXPECT_TRUE(has(log_.text(), "line is 74 chars")) << log_.text();
    log_.clear();
    // The limit equals the length, and nothing is reported: a line may be as long as the limit. A
    // line holding just a newline passes as well.
    qmx_set_warn_linelen(74);
    qmx_check_warn_linelen(nullptr, &mod_, X(exact.c_str()));
    qmx_check_warn_linelen(nullptr, &mod_, X("\n"));
    EXPECT_EQ(log_.text(), "");
}

TEST_F(DiagTest, IdentifierLengthWarningAndWarnError) {
    qmx_set_warn_idlen(8);
    // Eight characters against a limit of 8, so the limit itself is still allowed.
    qmx_check_warn_idlen(nullptr, &mod_, X("eightchr"));
    EXPECT_EQ(log_.text(), "");
    qmx_check_warn_idlen(nullptr, &mod_, X("averylongname"));
    EXPECT_TRUE(
        has(log_.text(), "\nWarning: identifier 'averylongname' length is 13 chars, limit is 8 chars"))
        << log_.text();
    EXPECT_TRUE(has(log_.text(), " warning(1037): identifier length exceeded")) << log_.text();
    EXPECT_EQ(mod_.warnings, 1u);

    log_.clear();
    // From here on the same finding is printed and counted as an error, though it keeps its number
    // 1037. The warning count therefore stays at 1.
    qmx_set_warn_error(TRUE);
    qmx_check_warn_idlen(nullptr, &mod_, X("averylongname"));
    EXPECT_TRUE(has(log_.text(), "\nError: identifier 'averylongname' length is 13 chars")) << log_.text();
    EXPECT_TRUE(has(log_.text(), "\nmymod.yang: error(1037): identifier length exceeded\n")) << log_.text();
    EXPECT_FALSE(has(log_.text(), "Warning")) << log_.text();
    EXPECT_EQ(mod_.errors, 1u);
    EXPECT_EQ(mod_.warnings, 1u);

    log_.clear();
    // A limit of 0 turns the check off, even with warn-error still set.
    qmx_set_warn_idlen(0);
    qmx_check_warn_idlen(nullptr, &mod_, X("averylongname"));
    EXPECT_EQ(log_.text(), "");
}

TEST_F(DiagTest, WarningSwitches) {
    // 999 and 2000 are not warning codes the switches accept, so each of the three refuses such a
    // value.
    EXPECT_EQ(qmx_turn_off_warning(static_cast<status_t>(999)), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_turn_up_warning(static_cast<status_t>(2000)), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_turn_on_warning(static_cast<status_t>(2000)), ERR_INVALID_VALUE);

    // Switched off: nothing below debug3, one suppressed-warning line at debug3, not counted.
    ASSERT_EQ(qmx_turn_off_warning(WARN_IDENTIFIER_LENGTH_EXCEEDED), NO_ERR);
    // Switching off twice is no error and must not add a second entry, as the count below shows.
    ASSERT_EQ(qmx_turn_off_warning(WARN_IDENTIFIER_LENGTH_EXCEEDED), NO_ERR);
    EXPECT_EQ(dlq_count(qmx_get_warnoffQ()), 1u);
    EXPECT_FALSE(qmx_warning_enabled(WARN_IDENTIFIER_LENGTH_EXCEEDED));
    // With a limit of 4 the seven characters of "toolong" would be reported, so an empty log is
    // due to the switch.
    qmx_set_warn_idlen(4);
    qmx_check_warn_idlen(nullptr, &mod_, X("toolong"));
    EXPECT_EQ(log_.text(), "");
    log_set_log_level(LOG_DEBUG_DEBUG3);
    qmx_check_warn_idlen(nullptr, &mod_, X("toolong"));
    EXPECT_TRUE(has(log_.text(), "\nSuppressed warning 1037 identifier length exceeded (mymod.0)"))
        << log_.text();
    EXPECT_FALSE(has(log_.text(), "warning(1037)")) << log_.text();
    EXPECT_EQ(mod_.warnings, 0u);
    // Back to warning level, so that the remaining checks do not see debug output.
    log_set_log_level(LOG_DEBUG_WARN);

    ASSERT_EQ(qmx_turn_on_warning(WARN_IDENTIFIER_LENGTH_EXCEEDED), NO_ERR);
    EXPECT_TRUE(qmx_warning_enabled(WARN_IDENTIFIER_LENGTH_EXCEEDED));
    // Switching on a warning that is already on succeeds too.
    EXPECT_EQ(qmx_turn_on_warning(WARN_IDENTIFIER_LENGTH_EXCEEDED), NO_ERR);

    // Switched up: this one warning alone becomes an error.
    ASSERT_EQ(qmx_turn_up_warning(WARN_DISPLAY_LINE_LENGTH_EXCEEDED), NO_ERR);
    EXPECT_TRUE(qmx_warning_elevated(WARN_DISPLAY_LINE_LENGTH_EXCEEDED));
    EXPECT_FALSE(qmx_warning_elevated(WARN_IDENTIFIER_LENGTH_EXCEEDED));
    log_.clear();
    qmx_print_errormsg(nullptr, &mod_, WARN_DISPLAY_LINE_LENGTH_EXCEEDED);
    EXPECT_TRUE(has(log_.text(), " error(1038)")) << log_.text();

    // warn-error promotes warnings, never the steering code 2001 or errors.
    qmx_set_warn_error(TRUE);
    // This warning was not elevated a few lines above; now the general setting covers it without
    // an entry of its own.
    EXPECT_TRUE(qmx_warning_elevated(WARN_IDENTIFIER_LENGTH_EXCEEDED));
    EXPECT_FALSE(qmx_warning_elevated(INFO_OPERATION_SKIPPED));
    EXPECT_TRUE(qmx_warning_enabled(ERR_WRONG_TOKEN_TYPE));
}

TEST_F(DiagTest, GotLeftBraceSkipsWholeBlock) {
    YangText y("foo { a { b; } c \"x\"; } bar;\n", &mod_);
    ASSERT_EQ(y.res, NO_ERR);
    tk_chain_t *tkc = y.tkc.get();
    tk_advance(tkc);  // foo
    tk_advance(tkc);  // {
    // The current token is the left brace in column 5, so the skip counts nested braces: it passes
    // the one closing a at column 14 and stops at column 23.
    qmx_mod_exp_err(tkc, &mod_, ERR_WRONG_TOKEN_TYPE, "semicolon");
    EXPECT_TRUE(has(log_.text(), "Got 'left brace, skipping to closing right brace', Expected: semicolon"))
        << log_.text();
    ASSERT_NE(tkc->cur, nullptr);
    EXPECT_EQ(tkc->cur->typ, TK_TT_RBRACE);
    EXPECT_EQ(tkc->cur->linepos, 23u);
    // The chain stands on the closing brace, so reading goes on with the statement after the
    // block.
    EXPECT_EQ(std::string(to_char(tk_next_val(tkc))), "bar");

    // A word that is no top-level keyword stops the skip at a double-quoted string.
    YangText z("mystery x \"s\" ; z;\n", &mod_);
    tk_advance(z.tkc.get());
    // The current word is mystery; x is passed over, and the skip ends at "s" before it reaches
    // the semicolon.
    qmx_mod_exp_err(z.tkc.get(), &mod_, ERR_WRONG_TOKEN_VALUE, "keyword");
    EXPECT_EQ(z.tkc->cur->typ, TK_TT_QSTRING);

    // Running off the end leaves no current token.
    YangText e("leaf { x\n", &mod_);
    tk_advance(e.tkc.get());
    tk_advance(e.tkc.get());
    qmx_mod_exp_err(e.tkc.get(), &mod_, ERR_WRONG_TOKEN_TYPE, nullptr);
    // The block is never closed, so callers must be ready for a null cur after a report.
    EXPECT_EQ(e.tkc->cur, nullptr);
}

// Only the statements that may follow a module header count as top-level keywords: after one
// of them the skip runs to the statement's end, after any other word it stops at the next
// double-quoted string.
TEST_F(DiagTest, TopLevelKeywordsDecideHowFarAReportSkips) {
    struct Case {
        const char *word;
        // True where the skip is expected to reach the semicolon, false where it should stop at
        // the quoted string before it.
        bool top;
    } cases[] = {{"leaf", true},    {"yang-version", true}, {"belongs-to", true}, {"action", false},
                 {"module", false}, {"structure", false},   {"yang-data", false}, {"submodule", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // The text after the word is the same in each case, so the place where the skip stops
        // depends on the word alone.
        YangText y(std::string(c.word) + " x \"s\" ; next;\n", &mod_);
        ASSERT_EQ(y.res, NO_ERR);
        tk_advance(y.tkc.get());
        qmx_mod_exp_err(y.tkc.get(), &mod_, ERR_WRONG_TOKEN_VALUE, "keyword");
        ASSERT_NE(y.tkc->cur, nullptr);
        EXPECT_EQ(y.tkc->cur->typ, c.top ? TK_TT_SEMICOL : TK_TT_QSTRING);
    }
}

TEST_F(DiagTest, ConsumeChecks) {
    // Outside YANG a mismatch is returned without a report.
    status_t res = NO_ERR;
    ChainPtr xp(tk_tokenize_xpath_string(nullptr, X("a/b"), 1, 1, &res));
    ASSERT_EQ(res, NO_ERR);
    EXPECT_EQ(qmx_consume_token(xp.get(), &mod_, TK_TT_LBRACE), ERR_WRONG_TOKEN_TYPE);
    EXPECT_EQ(log_.text(), "");
    // The slash is next because the failed call before had already taken a; a mismatch does not
    // put the token back.
    EXPECT_EQ(qmx_consume_token(xp.get(), &mod_, TK_TT_FSLASH), NO_ERR);
    EXPECT_EQ(qmx_consume_token(xp.get(), &mod_, TK_TT_TSTRING), NO_ERR);
    EXPECT_EQ(qmx_consume_token(xp.get(), &mod_, TK_TT_TSTRING), ERR_EOF_REACHED);
    EXPECT_EQ(qmx_consume_token(nullptr, &mod_, TK_TT_TSTRING), ERR_MISSING_PARAMETER);

    // When the skip ends on a closing brace, the chain steps back so the caller sees the
    // statement again.
    YangText y("leaf x type }\n", &mod_);
    tk_chain_t *tkc = y.tkc.get();
    tk_advance(tkc);
    tk_advance(tkc);
    // The token taken is type, not a semicolon. The skip then meets the right brace, and the chain
    // returns to type.
    EXPECT_EQ(qmx_consume_token(tkc, &mod_, TK_TT_SEMICOL), ERR_WRONG_TOKEN_TYPE);
    EXPECT_EQ(std::string(to_char(tkc->cur->val)), "type");

    log_.clear();
    YangText h("module m {\nsubmodule s;\n", &mod_);
    xmlChar *name = nullptr;
    // Reads keyword, name and the closing left brace in one call. The name is handed out as memory
    // the caller frees.
    EXPECT_EQ(qmx_consume_name_stmt(h.tkc.get(), &mod_, X("module"), &name, FALSE, TK_TT_LBRACE), NO_ERR);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(to_char(name)), "m");
    qmx_mem_free(name);
    name = nullptr;
    // The keyword is optional here. Since submodule comes next, the call returns the skip status,
    // leaves name null and takes no token, so submodule can still be read below.
    EXPECT_EQ(qmx_consume_name_stmt(h.tkc.get(), &mod_, X("module"), &name, TRUE, TK_TT_SEMICOL),
              INFO_OPERATION_SKIPPED);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(qmx_consume_keyword(h.tkc.get(), &mod_, X("module"), TRUE), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(qmx_consume_keyword(h.tkc.get(), &mod_, X("submodule"), FALSE), NO_ERR);
    EXPECT_EQ(log_.text(), "");
    // The next token is the name s. The keyword is required this time, so the mismatch is
    // reported.
    EXPECT_EQ(qmx_consume_keyword(h.tkc.get(), &mod_, X("belongs-to"), FALSE), ERR_WRONG_TOKEN_VALUE);
    EXPECT_TRUE(has(log_.text(), "error(246): wrong token value")) << log_.text();
}

// A header statement is read to its end: each part that is wrong is reported, and the
// first error is the result.
TEST_F(DiagTest, NameStatementReportsEveryPartFirstErrorWins) {
    YangText y("modul m;\n", &mod_);
    ASSERT_EQ(y.res, NO_ERR);
    xmlChar *name = nullptr;
    // The wrong keyword triggers a skip to the semicolon, which passes over m. The search for the
    // name then meets the end of the text, a second error, but the first one is returned.
    EXPECT_EQ(qmx_consume_name_stmt(y.tkc.get(), &mod_, X("module"), &name, FALSE, TK_TT_LBRACE),
              ERR_WRONG_TOKEN_VALUE);
    EXPECT_TRUE(log_.contains("Got 'modul', Expected: name string")) << log_.text();
    EXPECT_TRUE(log_.contains("mymod.yang:1.1: error(246): wrong token value")) << log_.text();
    // The resynchronisation stopped on ';', and the name was still looked for after it.
    EXPECT_TRUE(log_.contains("error(244): EOF reached")) << log_.text();
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(mod_.errors, 2u);
}

TEST_F(DiagTest, MissingAndConfReports) {
    YangText y("leaf x {\n}\n", &mod_);
    tk_advance(y.tkc.get());
    // Reported at the current token, the leaf keyword at 1.1, and not at the end of the statement
    // that lacks the type.
    qmx_mod_missing_err(y.tkc.get(), &mod_, "leaf", "type");
    EXPECT_TRUE(has(log_.text(), "\nError: 'leaf' statement missing mandatory 'type' sub-statement"))
        << log_.text();
    EXPECT_TRUE(has(log_.text(), "mymod.yang:1.1: error(272): data missing")) << log_.text();

    log_.clear();
    status_t res = NO_ERR;
    ChainPtr cli(tk_new_chain());
    tk_setup_chain_cli(cli.get(), X("a b"));
    ASSERT_EQ(tk_tokenize_input(cli.get(), nullptr), NO_ERR);
    tk_advance(cli.get());
    tk_advance(cli.get());
    // The second word, b in column 3, is current. A command line chain has no file name, so the
    // report starts with the position and puts the expectation on the same line.
    qmx_conf_exp_err(cli.get(), ERR_WRONG_TOKEN_TYPE, "equals sign");
    EXPECT_EQ(log_.text(), "\n1.3: error(245): wrong token type  Expected: equals sign\n");
    (void)res;
}

}  // namespace
