// Statement helpers of the YANG reader: one string argument, one identifier-ref, the
// include-node lookup, and extensions found through imports.

#include "yang.h"
#include "yang_pcb.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ext.h"
#include "grp.h"
#include "log.h"
#include "obj.h"
#include "qmx/schema_build.h"
#include "qmx_appinfo.h"
#include "qmx_errinfo.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

using schema_build::Modules;
using schema_build::YangChain;
using tesk_test::S;
using tesk_test::X;

// Runs the YANG statement readers over short in-memory token chains and checks the status, the
// output and the token left current. A reader works from the current token: the string and
// identifier readers step onto their argument themselves, while the tests of whole statements
// first advance onto the keyword. Several texts put a marker word such as "next" or "end" after
// the input, so reading too much or too little shows up even when the status is right. Outputs
// belong to the test, which frees them. Modules come from the fixture, and error counts and
// messages are read back from the module and a log capture.
class YangHelperTest : public ::testing::Test {
protected:
    // Declared before mods_, so it is constructed first and destroyed last. The modules therefore
    // live and die entirely within its lifetime; swapping the two members would change that.
    tesk_test::AllocBalance balance_;
    Modules mods_;
};

// ------------------------------------------------------------------ one string

TEST_F(YangHelperTest, ConsumeStringCopiesEveryArgumentKind) {
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"plain", "plain"},
        {"x:y", "x:y"},  // prefix, colon and value
        {"\"two words\"", "two words"},
        {"'single'", "single"},
        {"\"\"", ""},
        {"12", "12"},
        {"/a/b", "/a/b"},
    };
    // Each text gets its own chain, so a wrong step in one row cannot shift the tokens of the
    // next. The module argument is null here: a successful read does not need one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        YangChain ch(c.text);
        ASSERT_EQ(ch.res, NO_ERR);
        xmlChar *out = nullptr;
        EXPECT_EQ(yang_consume_string(ch.tkc, nullptr, &out), NO_ERR);
        EXPECT_EQ(S(out), c.want);
        // The string handed back is the caller's to release, including the one for the empty
        // argument.
        qmx_mem_free(out);
    }
}

// Punctuation where a string belongs is an error that produces no string. The reader has already
// stepped onto the token when it refuses it and does not step back, which is why the following
// value is "next" and not the punctuation.
TEST_F(YangHelperTest, ConsumeStringRefusesStatementPunctuation) {
    qmx_module_t *mod = mods_.module("m", "m");
    for (const char *text : {"; next", "{ next", "} next"}) {
        SCOPED_TRACE(text);
        YangChain ch(text, mod);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        xmlChar *out = nullptr;
        EXPECT_EQ(yang_consume_string(ch.tkc, mod, &out), ERR_WRONG_TOKEN_TYPE);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(log.contains("Expected: string")) << log.text();
        EXPECT_EQ(S(tk_next_val(ch.tkc)), "next") << "the punctuation stays the current token";
    }
    // An exhausted chain and an absent chain are told apart: the first is an end-of-input status,
    // the second a missing parameter.
    YangChain empty("");
    EXPECT_EQ(yang_consume_string(empty.tkc, nullptr, nullptr), ERR_EOF_REACHED);
    EXPECT_EQ(yang_consume_string(nullptr, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

// The result pointer is optional: with null the argument is still checked and stepped over, so
// callers can skip a string. In document mode the reader also records which token filled which
// field.
TEST_F(YangHelperTest, ConsumeStringOnlyStepsWithoutResultAndLinksInDocumentMode) {
    YangChain ch("first second");
    EXPECT_EQ(yang_consume_string(ch.tkc, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(S(tk_next_val(ch.tkc)), "second");

    // Switched on only after "first" was consumed, so the lookup below concerns the second read
    // alone.
    tk_setup_chain_docmode(ch.tkc);
    xmlChar *field = nullptr;
    ASSERT_EQ(yang_consume_string(ch.tkc, nullptr, &field), NO_ERR);
    // The key is the address of the variable that received the string, not the string itself. A
    // caller must therefore pass the final location of the field, since a temporary would register
    // the wrong address.
    tk_token_ptr_t *ptr = tk_find_tkptr(ch.tkc, &field);
    ASSERT_NE(ptr, nullptr);
    // The link leads to the token just consumed, "second", which is still the current one.
    EXPECT_EQ(ptr->tk, tk_cur_token(ch.tkc));
    qmx_mem_free(field);
}

// ------------------------------------------------------------------ identifier-ref

TEST_F(YangHelperTest, ConsumePidString) {
    struct Case {
        const char *text;
        status_t res;
        const char *prefix;
        const char *name;
    } cases[] = {
        {"name", NO_ERR, nullptr, "name"},
        {"p:name", NO_ERR, "p", "name"},
        {"\"p:name\"", NO_ERR, "p", "name"},  // a quoted string is split at its colon
        {"'name'", NO_ERR, nullptr, "name"},
        {"\"p:9bad\"", ERR_INVALID_NAME, nullptr, nullptr},  // an invalid part: taken whole, not a name
        {"\"two words\"", ERR_INVALID_NAME, nullptr, nullptr},
        {"\"\"", ERR_INVALID_NAME, nullptr, nullptr},
        {";", ERR_WRONG_TOKEN_TYPE, nullptr, nullptr},
        {"", ERR_EOF_REACHED, nullptr, nullptr},
    };
    qmx_module_t *mod = mods_.module("m", "m");
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        YangChain ch(c.text, mod);
        ASSERT_EQ(ch.res, NO_ERR);
        xmlChar *prefix = nullptr;
        xmlChar *name = nullptr;
        EXPECT_EQ(yang_consume_pid_string(ch.tkc, mod, &prefix, &name), c.res);
        // A null pointer is turned into a visible word so that "no prefix" can be compared as a
        // string and reads clearly in a failure message.
        EXPECT_EQ(prefix ? S(prefix) : "<none>", c.prefix ? c.prefix : "<none>");
        EXPECT_EQ(name ? S(name) : "<none>", c.name ? c.name : "<none>");
        qmx_mem_free(prefix);
        qmx_mem_free(name);
    }
    xmlChar *p = nullptr;
    YangChain ch("a");
    // The chain holds a usable name, so the refusal comes from the null arguments and not from the
    // input.
    EXPECT_EQ(yang_consume_pid_string(ch.tkc, nullptr, &p, nullptr), ERR_MISSING_PARAMETER);
}

// The shared string check is told what its caller expected, so the message names an identifier-ref
// instead of the plain string reported by yang_consume_string.
TEST_F(YangHelperTest, PidStringReportsWithTheExpectedItem) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch("{ x", mod);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    xmlChar *p = nullptr;
    xmlChar *n = nullptr;
    EXPECT_EQ(yang_consume_pid_string(ch.tkc, mod, &p, &n), ERR_WRONG_TOKEN_TYPE);
    EXPECT_TRUE(log.contains("Expected: identifier-ref string")) << log.text();
    // Exactly one error is counted for the one bad token; reporting it at two levels would make
    // this 2.
    EXPECT_EQ(mod->errors, 1u);
}

// ------------------------------------------------------------------ include nodes

TEST_F(YangHelperTest, FindNodeComparesRevisionsOnlyWhenBothHaveOne) {
    qmx_module_t *mod = mods_.module("m", "m");
    // The nodes live on the stack and point at string literals, so the queue only borrows them.
    yang_node_t nodes[3] = {};
    const char *names[3] = {"a", "a", "b"};
    const char *revs[3] = {"2020-01-01", "2021-01-01", nullptr};
    for (int i = 0; i < 3; i++) {
        nodes[i].name = X(names[i]);
        nodes[i].revision = revs[i] ? X(revs[i]) : nullptr;
        // Queue order matters: both "a" nodes match a lookup without a revision, and the 2020 one
        // is found because it was added first.
        dlq_enque(&nodes[i].qhdr, &mod->incnodeQ);
    }
    EXPECT_EQ(yang_find_node(&mod->incnodeQ, X("a"), nullptr), &nodes[0]);
    EXPECT_EQ(yang_find_node(&mod->incnodeQ, X("a"), X("2021-01-01")), &nodes[1]);
    // Both sides have a revision here and neither "a" node has 2022-01-01, so the name match is
    // not enough.
    EXPECT_EQ(yang_find_node(&mod->incnodeQ, X("a"), X("2022-01-01")), nullptr);
    // Node "b" carries no revision, so asking for 2022-01-01 still finds it.
    EXPECT_EQ(yang_find_node(&mod->incnodeQ, X("b"), X("2022-01-01")), &nodes[2]);
    EXPECT_EQ(yang_find_node(&mod->incnodeQ, X("c"), nullptr), nullptr);
    // Unlinks the stack nodes before they go out of scope. The module outlives this function, as
    // it belongs to the fixture, and its queue would otherwise keep pointers to dead stack memory.
    for (auto &node : nodes) {
        dlq_remove(&node.qhdr);
    }
}

// ------------------------------------------------------------------ imported extensions

TEST_F(YangHelperTest, ImportedExtension) {
    ext_init();
    qmx_module_t *target = mods_.module("target", "t");
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(target, "e");
    qmx_import_t *imp = Modules::import(mod, target, "t");
    // A second import of the same module under another prefix. Clearing only this entry's module
    // pointer leaves the "t" import working, so both outcomes can be tested side by side.
    qmx_import_t *absent = Modules::import(mod, target, "a");
    absent->mod = nullptr;  // imports a module that is not loaded
    YangChain ch("", mod);
    qmx_error_t pos{mod, 12, 4};

    ext_template_t *found = nullptr;
    EXPECT_EQ(yang_find_imported_extension(nullptr, ch.tkc, mod, X("t"), X("e"), &pos, &found), NO_ERR);
    EXPECT_EQ(found, ext);
    // A successful lookup also marks the import as used, a side effect on the importing module.
    EXPECT_TRUE(imp->used);

    struct Case {
        const char *prefix;
        const char *name;
        status_t res;
        const char *msg;
    } cases[] = {
        {"z", "e", ERR_UNDEFINED_PREFIX, "\nError: import for prefix 'z' not found"},
        // not loaded: the module search is asked and finds nothing
        {"a", "e", ERR_MODULE_NOT_FOUND, "\nError: failure importing module 'target'"},
        {"t", "ghost", ERR_DEFINITION_NOT_FOUND,
         "\nError: extension definition for 't:ghost' not found in module target"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // Starts from a valid pointer left by the earlier lookup, so the null check after the call
        // proves that a failure clears the result instead of leaving it stale.
        found = ext;
        EXPECT_EQ(yang_find_imported_extension(nullptr, ch.tkc, mod, X(c.prefix), X(c.name), &pos, &found),
                  c.res);
        EXPECT_EQ(found, nullptr);
        EXPECT_TRUE(log.contains(c.msg)) << log.text();
        EXPECT_TRUE(log.contains(":12.4: error(")) << "reported at the statement: " << log.text();
    }
    {
        // A block that may only look at loaded modules never starts a search.
        yang_pcb_t *pcb = yang_new_pcb();
        // With this flag the same unloaded import "a" ends in ERR_DEFINITION_NOT_FOUND, where the
        // call without a control block gave ERR_MODULE_NOT_FOUND. The import failure is logged in
        // both cases, so only the status and the absent search tell them apart.
        pcb->noimportload = true;
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(yang_find_imported_extension(pcb, ch.tkc, mod, X("a"), X("e"), &pos, &found),
                  ERR_DEFINITION_NOT_FOUND);
        EXPECT_TRUE(log.contains("\nError: failure importing module 'target'")) << log.text();
        EXPECT_FALSE(log.contains("Searching")) << log.text();
        yang_free_pcb(pcb);
    }
    // A null control block was accepted above, so here it is the null prefix that makes the call
    // invalid.
    EXPECT_EQ(yang_find_imported_extension(nullptr, ch.tkc, mod, nullptr, X("e"), &pos, &found),
              ERR_MISSING_PARAMETER);
    ext_cleanup();
}

// ------------------------------------------------------------------ keywords and statement ends

TEST_F(YangHelperTest, TopKeywordsAreTheTwentyEightStatementsAfterTheHeader) {
    const char *top[] = {"anydata",   "anyxml",       "augment",      "belongs-to",  "choice",    "contact",
                         "container", "description",  "deviation",    "extension",   "feature",   "grouping",
                         "identity",  "import",       "include",      "leaf",        "leaf-list", "list",
                         "namespace", "notification", "organization", "prefix",      "reference", "revision",
                         "rpc",       "typedef",      "uses",         "yang-version"};
    for (const char *kw : top) {
        EXPECT_TRUE(yang_top_keyword(X(kw))) << kw;
    }
    // Includes other YANG statements that are not in the list, such as "action", and near misses:
    // "leafs" is longer than a keyword and "a" shorter. The empty string and "zzz" sort before and
    // after all the keywords, covering both ends of an ordered search.
    for (const char *kw :
         {"module", "submodule", "action", "structure", "yang-data", "", "leafs", "a", "zzz"}) {
        EXPECT_FALSE(yang_top_keyword(X(kw))) << kw;
    }
}

// A statement ends at its own semicolon or at the brace closing its own block. In the third row
// the depth goes 1, 2, 3 and back to 1 before "d;", so neither the semicolon after "c" nor the one
// after "d" ends it. Running out of tokens at any depth is an end-of-input status.
TEST_F(YangHelperTest, SkipStatementEndsAtItsEndWhateverItHolds) {
    struct Case {
        const char *text;  // the statement's keyword is current
        status_t want;
        const char *next;  // value of the token after the statement
    } cases[] = {
        {"leaf x; next", NO_ERR, "next"},
        {"leaf x { type y { range 1..2; } } next", NO_ERR, "next"},
        {"leaf x { a { b { c; } } d; } next", NO_ERR, "next"},
        {"leaf x { a {", ERR_EOF_REACHED, nullptr},
        {"leaf x", ERR_EOF_REACHED, nullptr},
    };
    qmx_module_t *mod = mods_.module("m", "m");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        YangChain ch(c.text, mod);
        tesk_test::LogCapture log(LOG_DEBUG_NONE);
        // A new chain stands before its first token; this makes "leaf" current, as the skip
        // requires.
        tk_advance(ch.tkc);
        EXPECT_EQ(yang_skip_statement(ch.tkc, mod), c.want);
        // The rows that hit the end of input have no following token to compare.
        if (c.next) {
            EXPECT_EQ(S(tk_next_val(ch.tkc)), c.next);
        }
    }
}

// Accepts either a semicolon or a block holding only prefixed extension statements. An unprefixed
// "plain" is an error, yet the block is read to its closing brace, so "next" follows there too and
// parsing can go on.
TEST_F(YangHelperTest, SemiappReadsTheEndOrABlockOfUsages) {
    struct Case {
        const char *text;
        status_t want;
        size_t usages;
        const char *cur;  // value of the current token afterwards
    } cases[] = {
        {"; next", NO_ERR, 0, nullptr},
        {"{ x:a; x:b \"v\"; } next", NO_ERR, 2, nullptr},
        {"{ plain; } next", ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT, 0, nullptr},
        {"next ;", ERR_WRONG_TOKEN_TYPE, 0, nullptr},  // the chain steps back to before "next"
        {"{ x:a;", ERR_EOF_REACHED, 1, nullptr},
    };
    qmx_module_t *mod = mods_.module("m", "m");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        YangChain ch(c.text, mod);
        dlq_hdr_t que;
        dlq_createSQue(&que);
        tesk_test::LogCapture log(LOG_DEBUG_NONE);
        EXPECT_EQ(yang_consume_semiapp(ch.tkc, mod, &que), c.want);
        // For "{ x:a;" the count is 1 although the call fails: usages read before the failure stay
        // in the caller's queue.
        EXPECT_EQ(dlq_count(&que), c.usages);
        if (c.want != ERR_EOF_REACHED) {
            EXPECT_EQ(S(tk_next_val(ch.tkc)), "next");
        }
        // Needed after failures as well as successes, because a failed call can leave usages
        // behind.
        qmx_clean_appinfoQ(&que);
    }
}

// ------------------------------------------------------------------ one-argument statements

TEST_F(YangHelperTest, StatementsAllowedOnceKeepTheFirstValue) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch("status deprecated; status obsolete; status bogus; x", mod);
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    int32_t status = 0;
    boolean dup = false;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_status(ch.tkc, mod, &status, &dup, nullptr), NO_ERR);
    EXPECT_EQ(status, 2);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_status(ch.tkc, mod, &status, &dup, nullptr), ERR_ENTRY_EXISTS);
    EXPECT_EQ(status, 2);
    // A fresh flag keeps the duplicate check out of the way, so "bogus" is refused for its value.
    // The stored status is still not overwritten.
    boolean dup2 = false;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_status(ch.tkc, mod, &status, &dup2, nullptr), ERR_INVALID_VALUE);
    EXPECT_EQ(status, 2);
    // Each of the three calls, failed or not, read through its semicolon; otherwise the advances
    // would have missed the next keyword and "x" would not be next.
    EXPECT_EQ(S(tk_next_val(ch.tkc)), "x");
}

// Statement readers and bare identifier readers differ in how far they go. The boolean calls need
// the keyword current and read through the semicolon, whereas the identifier calls step onto their
// own token and need no advance between them.
TEST_F(YangHelperTest, BooleansAndIdentifiers) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch("b true; b maybe; p:name \"with space\" good", mod);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    boolean val = false;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_boolean(ch.tkc, mod, &val, nullptr, nullptr), NO_ERR);
    EXPECT_TRUE(val);
    tk_advance(ch.tkc);
    // A null duplicate flag turns off the check for repeats, so "maybe" fails on its value alone
    // and val keeps the true from the first statement.
    EXPECT_EQ(yang_consume_boolean(ch.tkc, mod, &val, nullptr, nullptr), ERR_WRONG_TOKEN_VALUE);
    EXPECT_TRUE(val);
    xmlChar *id = nullptr;
    // "p:name" is refused because an identifier here may not have a prefix. It is still consumed
    // as one token, so the next call sees the quoted string, and the one after that "good".
    EXPECT_EQ(yang_consume_id_string(ch.tkc, mod, &id), ERR_INVALID_NAME);
    EXPECT_TRUE(log.contains("\nError: Prefix 'p' not allowed")) << log.text();
    EXPECT_EQ(yang_consume_id_string(ch.tkc, mod, &id), ERR_INVALID_NAME);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(yang_consume_id_string(ch.tkc, mod, &id), NO_ERR);
    EXPECT_EQ(S(id), "good");
    qmx_mem_free(id);
}

// One chain feeds all the calls, so their order and the advances between them must follow the text
// exactly. A call that left the wrong token current would upset those after it, and "end" confirms
// the final position.
TEST_F(YangHelperTest, NumbersAndWords) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch(
        "v -5; v 4294967295; v -1; m unbounded; m 7; m { o user; o system; o both; x invert-match; x other; "
        "s \"a b\" k \"q\" end",
        mod);
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    int32_t i = 0;
    // Starts at 9 so that the later 0 for "unbounded" is visibly a written value and not the
    // initial one.
    uint32_t u = 9;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_int32(ch.tkc, mod, &i, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(i, -5);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_uint32(ch.tkc, mod, &u, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(u, 4294967295u);
    tk_advance(ch.tkc);
    // The previous value, 4294967295, is the largest that fits in 32 bits. A negative number is
    // refused and not wrapped around to that same value, and the output is left as it was.
    EXPECT_NE(yang_consume_uint32(ch.tkc, mod, &u, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(u, 4294967295u);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_max_elements(ch.tkc, mod, &u, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(u, 0u);  // unbounded
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_max_elements(ch.tkc, mod, &u, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(u, 7u);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_max_elements(ch.tkc, mod, &u, nullptr, nullptr), NO_ERR);  // '{': nothing read
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(tk_next_typ(ch.tkc), TK_TT_LBRACE);
    // Steps onto the brace that the call before left unread; the second advance then reaches the
    // "o" keyword.
    tk_advance(ch.tkc);
    boolean user = false;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_ordered_by(ch.tkc, mod, &user, nullptr, nullptr), NO_ERR);
    EXPECT_TRUE(user);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_ordered_by(ch.tkc, mod, &user, nullptr, nullptr), NO_ERR);
    EXPECT_FALSE(user);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_ordered_by(ch.tkc, mod, &user, nullptr, nullptr), ERR_WRONG_TOKEN_VALUE);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_modifier(ch.tkc, mod, nullptr, nullptr), NO_ERR);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_modifier(ch.tkc, mod, nullptr, nullptr), ERR_INVALID_VALUE);
    // From here on the text has no semicolons to read: these string readers consume only their
    // argument, so one advance moves from it to the next keyword.
    tk_advance(ch.tkc);
    xmlChar *str = nullptr;
    EXPECT_EQ(yang_consume_nowsp_string(ch.tkc, mod, &str), ERR_INVALID_VALUE);
    EXPECT_EQ(str, nullptr);
    tk_advance(ch.tkc);
    xmlChar *prefix = nullptr;
    // "q" would be a valid word without its quotes. A keyword must be written unquoted, so the
    // token kind matters here as well as its text.
    EXPECT_EQ(yang_consume_keyword(ch.tkc, mod, &prefix, &str), ERR_INVALID_VALUE);
    EXPECT_EQ(S(tk_next_val(ch.tkc)), "end");
}

// Each maker wraps a definition pointer in a record tagged with its kind. The array order is the
// test data: the maker at index i must produce kind i + 1, so typ is 1, grp is 2 and deviation is
// 7.
TEST_F(YangHelperTest, StatementRecordsKeepTheirKind) {
    // Plain integers stand for the definitions because only their addresses are stored. They also
    // show that cleaning the queue releases the records and not what they point to, since these
    // are stack variables.
    int defs[7];
    yang_stmt_t *(*makers[])(void *) = {yang_new_typ_stmt,      yang_new_grp_stmt, yang_new_ext_stmt,
                                        yang_new_obj_stmt,      yang_new_id_stmt,  yang_new_feature_stmt,
                                        yang_new_deviation_stmt};
    dlq_hdr_t que;
    dlq_createSQue(&que);
    for (uint32_t i = 0; i < 7; i++) {
        yang_stmt_t *stmt = makers[i](&defs[i]);
        ASSERT_NE(stmt, nullptr);
        EXPECT_EQ(stmt->kind, i + 1);
        EXPECT_EQ(stmt->def, &defs[i]);
        dlq_enque(&stmt->qhdr, &que);
    }
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    // A record without a definition is refused, so a record's def is not null.
    EXPECT_EQ(yang_new_typ_stmt(nullptr), nullptr);
    yang_clean_stmtQ(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));
}

// The check reads the used flag of each entry and warns about those never referenced. It changes
// neither queue, so the caller still owns the templates afterwards.
TEST_F(YangHelperTest, UnusedLocalTypedefsAndGroupingsAreWarnedAbout) {
    qmx_module_t *mod = mods_.module("m", "m");
    dlq_hdr_t types;
    dlq_hdr_t groupings;
    dlq_createSQue(&types);
    dlq_createSQue(&groupings);
    for (const auto &[name, used] : {std::pair{"t1", true}, std::pair{"t2", false}}) {
        typ_template_t *typ = typ_new_template();
        typ->name = xml_strdup(X(name));
        typ->used = used;
        dlq_enque(&typ->qhdr, &types);
    }
    grp_template_t *grp = grp_new_template();
    grp->name = xml_strdup(X("g"));
    dlq_enque(&grp->qhdr, &groupings);
    // Warning level is the least verbose that still captures these messages; at error level the
    // log would stay empty.
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    yang_check_obj_used(nullptr, mod, &types, &groupings);
    EXPECT_FALSE(log.contains("'t1'")) << log.text();
    EXPECT_TRUE(log.contains("\nWarning: Local typedef 't2' not used")) << log.text();
    EXPECT_TRUE(log.contains("\nWarning: Local grouping 'g' not used")) << log.text();
    // Both typedefs are still queued after the check and are released here, one by one.
    while (auto *t = dlq_dequeRec<typ_template_t>(&types)) {
        typ_free_template(t);
    }
    grp_free_template(dlq_dequeRec<grp_template_t>(&groupings));
}

// Follows must, when and a range's substatements through one chain. Error texts land in a record
// attached to the expression, created only when there is something to keep, while extension usages
// go to the separate appinfo queue.
TEST_F(YangHelperTest, MustAndWhenKeepTheirExpressionsAndErrorStatements) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch(
        "must \"../a > 1\" { error-message \"too small\"; error-app-tag small; x:ext; } "
        "must \"b\"; must \"c\" { bogus 1; } "
        "when \"x\"; when \"y\" { description d; } "
        "range 1 { error-message m; modifier invert-match; } end",
        mod);
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    dlq_hdr_t mustQ;
    dlq_hdr_t appinfoQ;
    dlq_createSQue(&mustQ);
    dlq_createSQue(&appinfoQ);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_must(nullptr, ch.tkc, mod, &mustQ, &appinfoQ, false), NO_ERR);
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_must(nullptr, ch.tkc, mod, &mustQ, &appinfoQ, false), NO_ERR);
    tk_advance(ch.tkc);
    // The unknown "bogus" makes the call fail, but the must is queued all the same, hence the
    // count of 3 below. Callers cannot take an error to mean that nothing was added.
    EXPECT_EQ(yang_consume_must(nullptr, ch.tkc, mod, &mustQ, &appinfoQ, false), ERR_WRONG_TOKEN_VALUE);
    ASSERT_EQ(dlq_count(&mustQ), 3u);
    // The control block's queue link is its first member.
    auto *must = reinterpret_cast<xpath_pcb_t *>(dlq_headNode(&mustQ));
    EXPECT_EQ(S(must->expr), "../a > 1");
    EXPECT_EQ(S(xpath_errinfo_of(must)->error_message), "too small");
    EXPECT_EQ(S(xpath_errinfo_of(must)->error_app_tag), "small");
    EXPECT_EQ(reinterpret_cast<xpath_pcb_t *>(dlq_nextNode(&must->hdr))->errinfo, nullptr)
        << "a must without error texts has no record of them";
    // Only x:ext in the first must is an extension usage.
    EXPECT_EQ(dlq_count(&appinfoQ), 1u);

    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    boolean dup = false;
    tk_advance(ch.tkc);
    EXPECT_EQ(yang_consume_when(ch.tkc, mod, obj, &dup), NO_ERR);
    tk_advance(ch.tkc);
    // The shared flag makes the second when a duplicate, but unlike status, which keeps its first
    // value, the object ends up with the new expression.
    EXPECT_EQ(yang_consume_when(ch.tkc, mod, obj, &dup), ERR_ENTRY_EXISTS);
    ASSERT_NE(obj_when(obj), nullptr);
    EXPECT_EQ(S(obj_when(obj)->expr), "y");  // the second replaces the first
    EXPECT_EQ(obj_when(obj)->errinfo, nullptr)
        << "descriptions are not kept: the block has no record of them";

    qmx_errinfo_t errinfo{};
    boolean modifier = false;
    // Three steps, over "range", its argument "1" and onto the brace: the error statement reader
    // expects the opening brace to be current already.
    tk_advance(ch.tkc);
    tk_advance(ch.tkc);
    tk_advance(ch.tkc);
    EXPECT_EQ(tk_cur_token(ch.tkc)->typ, TK_TT_LBRACE);
    EXPECT_EQ(yang_consume_error_stmts(ch.tkc, mod, &errinfo, &appinfoQ, true, &modifier), NO_ERR);
    EXPECT_TRUE(modifier);
    EXPECT_EQ(S(errinfo.error_message), "m");
    EXPECT_EQ(S(tk_next_val(ch.tkc)), "end");
    // The record itself is on the stack, so only the string it holds is released.
    qmx_mem_free(errinfo.error_message);
    obj_free_template(obj);
    // Releases all three blocks, including the one from the must that failed.
    while (dlq_hdr_t *node = dlq_deque(&mustQ)) {
        xpath_free_pcb(reinterpret_cast<xpath_pcb_t *>(node));
    }
    qmx_clean_appinfoQ(&appinfoQ);
}

// Wrong length, separators or digits and a month or day out of range are errors, while an odd year
// is only a warning and still returns NO_ERR. The day is not compared with the month's length:
// February 30 passes silently and day 32 does not. "2020-2-3" has 8 characters instead of 10 and
// fails on its length.
TEST_F(YangHelperTest, DateRule) {
    struct Case {
        const char *date;
        status_t want;
        const char *message;
    } cases[] = {
        {"2020-02-30", NO_ERR, nullptr},
        {"1969-12-31", NO_ERR, "\nWarning: Invalid revision year (1969)"},
        {"2999-01-01", NO_ERR, "\nWarning: Revision date in the future (2999-01-01)"},
        {"2020-2-3", ERR_INVALID_VALUE, "\nError: Invalid date string length (8)"},
        {"20x0-01-01", ERR_INVALID_VALUE, "\nError: Invalid year string (20x0)"},
        {"2020_01-01", ERR_INVALID_VALUE, "\nError: Invalid date string separator (_)"},
        {"2020-00-01", ERR_INVALID_VALUE, "\nError: Invalid month string (00)"},
        {"2020-01-32", ERR_INVALID_VALUE, "\nError: Invalid day string (32)"},
    };
    qmx_module_t *mod = mods_.module("m", "m");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        tesk_test::LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(yang_validate_date_string(nullptr, mod, nullptr, X(c.date)), c.want);
        EXPECT_TRUE(!c.message || log.contains(c.message)) << log.text();
        // Checks silence too: a row without a message must log nothing at all, not even a warning.
        EXPECT_EQ(log.text().empty(), c.message == nullptr) << log.text();
    }
}

}  // namespace
