// Extension definitions: lookups through modules and submodules, and the callback registry.

#include "ext.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "yang.h"
#include "yang_ext.h"

namespace {

using schema_build::Modules;
using tesk_test::X;

status_t first_cb(yang_pcb_t *, qmx_module_t *, tk_chain_t *, ext_template_t *, void *, const xmlChar *,
                  uint32_t, void *) {
    return NO_ERR;
}

// Differs from first_cb in its result. The tests tell the two apart by address.
status_t second_cb(yang_pcb_t *, qmx_module_t *, tk_chain_t *, ext_template_t *, void *, const xmlChar *,
                   uint32_t, void *) {
    return ERR_INVALID_VALUE;
}

// Starts the callback registry before each test and empties it afterwards. Members are destroyed
// after TearDown in reverse order, so mods_ goes before balance_ and its modules are not counted
// as lost memory. balance_ must therefore stay declared first.
class ExtTest : public ::testing::Test {
protected:
    void SetUp() override { ext_init(); }
    void TearDown() override { ext_cleanup(); }

    tesk_test::AllocBalance balance_;
    Modules mods_;
};

// ------------------------------------------------------------------ templates

TEST_F(ExtTest, NewTemplateIsCurrentAndFreesItsUsages) {
    ext_template_t *ext = ext_new_template();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->status, 1);
    EXPECT_EQ(ext->cbfn, nullptr);
    ext->name = schema_build::dup("e");
    ext->arg = schema_build::dup("value");
    // The returned usage has a queue of its own, which the next line fills to get a usage inside a
    // usage.
    qmx_appinfo_t *nested = Modules::usage(&ext->appinfoQ, "p", "outer", "v");
    Modules::usage(nested->appinfoQ, "p", "inner");
    ext_free_template(ext);  // the balance check proves usages, nested ones and strings went too
    ext_free_template(nullptr);
}

// ------------------------------------------------------------------ lookups

TEST_F(ExtTest, FindInQueueTakesTheFirstOfAName) {
    qmx_module_t *mod = mods_.module("m", "m");
    // Both templates carry the same name, so comparing pointers is the way to see which one the
    // search returned.
    ext_template_t *first = Modules::extension(mod, "e");
    Modules::extension(mod, "e");
    EXPECT_EQ(ext_find_extension_que(&mod->extensionQ, X("e")), first);
    EXPECT_EQ(ext_find_extension_que(&mod->extensionQ, X("x")), nullptr);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    // A null queue is reported as an internal error and still gives a null result, unlike an
    // unknown name, which is an ordinary miss.
    EXPECT_EQ(ext_find_extension_que(nullptr, X("e")), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

// YANG 1.0: only the submodules named by include statements are searched; a submodule not
// yet remembered in its include record is found in the all-includes queue and remembered.
TEST_F(ExtTest, Yang10SearchesIncludedSubmodules) {
    // The last argument is the language version: 1 selects the YANG 1.0 rules, 2 those of YANG
    // 1.1.
    qmx_module_t *mod = mods_.module("m", "m", 1);
    // Passing mod a second time also gives it an include statement for m-inc. m-other below gets
    // none.
    qmx_module_t *inc = mods_.submodule(mod, "m-inc", mod);
    qmx_module_t *other = mods_.submodule(mod, "m-other");  // in all-includes, never included
    ext_template_t *in_inc = Modules::extension(inc, "from-inc");
    Modules::extension(other, "from-other");

    EXPECT_EQ(ext_find_extension(mod, X("from-inc")), in_inc);
    auto *increc = dlq_firstRec<qmx_include_t>(&mod->includeQ);
    EXPECT_EQ(increc->submod, inc) << "the submodule is remembered in its include record";
    // The 1.0 search passes over m-other for want of an include statement, while
    // ext_find_extension_all does not ask for one.
    EXPECT_EQ(ext_find_extension(mod, X("from-other")), nullptr);
    EXPECT_NE(ext_find_extension_all(mod, X("from-other")), nullptr);
}

// The same layout as in the 1.0 test, but under version 2 the extension in m-other is found
// although no include statement names it.
TEST_F(ExtTest, Yang11SearchesEverySubmodule) {
    qmx_module_t *mod = mods_.module("m", "m", 2);
    mods_.submodule(mod, "m-inc", mod);
    qmx_module_t *other = mods_.submodule(mod, "m-other");
    ext_template_t *ext = Modules::extension(other, "from-other");
    EXPECT_EQ(ext_find_extension(mod, X("from-other")), ext);
}

// A search that starts in a submodule looks there first and falls back to the main module. The
// same name is looked up before and after the submodule gets its own e, so the result must change
// from in_main to own.
TEST_F(ExtTest, SubmoduleFindsItsModulesExtensionsLast) {
    qmx_module_t *mod = mods_.module("m", "m", 1);
    qmx_module_t *sub = mods_.submodule(mod, "m-sub");
    ext_template_t *in_main = Modules::extension(mod, "e");
    EXPECT_EQ(ext_find_extension(sub, X("e")), in_main);
    ext_template_t *own = Modules::extension(sub, "e");
    EXPECT_EQ(ext_find_extension(sub, X("e")), own);
    EXPECT_EQ(ext_find_extension_all(sub, X("nothing")), nullptr);
}

// ------------------------------------------------------------------ callback registry

TEST_F(ExtTest, RegistrationChecksArgumentsAndStartUp) {
    // Module name, extension name and callback are required. The cookie may be null, as the last
    // call of this test shows.
    EXPECT_EQ(new_cbfn_ent(nullptr, X("e"), first_cb, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_cbfn_ent(X("m"), nullptr, first_cb, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), nullptr, nullptr), ERR_MISSING_PARAMETER);
    // With the registry stopped, a registration is refused instead of starting it silently.
    // ext_init then makes it usable again.
    ext_cleanup();
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), ERR_INT_WRONG_INIT_SEQUENCE);
    ext_init();
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
}

TEST_F(ExtTest, SecondRegistrationWins) {
    // The cookies serve by their addresses: finding &cookie2 in the template shows that callback
    // and cookie were taken from the same registration.
    int cookie1 = 1;
    int cookie2 = 2;
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, &cookie1), NO_ERR);
    // This entry shares the module but not the extension name, so a search that matched on the
    // module alone would take it into account.
    ASSERT_EQ(new_cbfn_ent(X("m"), X("other"), first_cb, nullptr), NO_ERR);
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), second_cb, &cookie2), NO_ERR);

    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    // The choice falls at lookup, not at registration. Both entries for m:e are still held; the
    // search binds the first, goes on and replaces it with the second, which is why the log shows
    // a find and a replacement.
    ext_find_cbfn(X("m"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, second_cb);
    EXPECT_EQ(ext->cookie, &cookie2);
    EXPECT_TRUE(log.contains("\nFound ext_cbfn for m:e ("));
    EXPECT_TRUE(log.contains("\nReplacing previous ext_cbfn for m:e (o:"));
}

TEST_F(ExtTest, NoMatchLeavesNoCallback) {
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    // The registered entry is for m:e, so n:e agrees in the extension name but not in the module.
    qmx_module_t *mod = mods_.module("n", "n");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext->cbfn = first_cb;  // whatever was there before
    // The lookup must clear what it does not find, or the template would keep a callback that
    // nobody registered for it.
    ext_find_cbfn(X("n"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, nullptr);
    EXPECT_EQ(ext->cookie, nullptr);
}

// A template keeps what the lookup found when it ran. A callback therefore has to be registered
// before the module that defines the extension is read.
TEST_F(ExtTest, LaterRegistrationDoesNotRebindDefinedExtensions) {
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext_find_cbfn(X("m"), X("e"), ext);
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    EXPECT_EQ(ext->cbfn, nullptr);
}

TEST_F(ExtTest, CleanupEmptiesTheRegistry) {
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    ext_cleanup();
    // Started again so that the lookup below meets a running registry that is empty, not a stopped
    // one.
    ext_init();
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext_find_cbfn(X("m"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, nullptr);
}

// ------------------------------------------------------------------ extension statements

// Reads one extension statement from text into mod; "END" after it shows where reading stopped.
struct ReadExt {
    status_t res = NO_ERR;
    std::string log;
    // Value of the token after the statement: "END" if the reader stopped exactly at its end,
    // empty if no token follows.
    std::string next;
};

ReadExt read_extension(qmx_module_t *mod, const std::string &text) {
    const std::string all = text + " END";
    schema_build::YangChain ch(all.c_str(), mod);
    // Puts the chain on the extension keyword, where the reader takes over.
    ch.on_first();
    ReadExt out;
    // Opened after the text has become tokens, so the log holds what the reader itself reports.
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    out.res = yang_ext_consume_extension(nullptr, ch.tkc, mod);
    out.log = log.text();
    const xmlChar *next = tk_next_val(ch.tkc);
    out.next = next ? tesk_test::S(next) : "";
    return out;
}

TEST_F(ExtTest, StatementFillsTheTemplate) {
    qmx_module_t *mod = mods_.module("m", "m");
    ReadExt r = read_extension(mod,
                               "extension e {\n argument name { yin-element true; m:note; }\n"
                               " status deprecated;\n description \"d\";\n reference r;\n m:other x;\n}");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_EQ(r.next, "END");
    ext_template_t *ext = ext_find_extension_que(&mod->extensionQ, X("e"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(tesk_test::S(ext->arg), "name");
    EXPECT_TRUE(ext->arg_yin);
    // Deprecated is stored as 2, where a new template starts at 1 for current.
    EXPECT_EQ(ext->status, 2);
    EXPECT_EQ(dlq_count(&ext->appinfoQ), 2u) << "the argument's usage and the extension's own";
    EXPECT_EQ(ext->tkerr.mod, mod);

    ReadExt plain = read_extension(mod, "extension f;");
    ASSERT_EQ(plain.res, NO_ERR);
    EXPECT_EQ(plain.next, "END");
    ext_template_t *f = ext_find_extension_que(&mod->extensionQ, X("f"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->arg, nullptr);
}

// The second argument is still read to its closing brace so that the reader ends at the right
// token, but nothing of it may reach the template: otherwise arg_yin would turn false and appinfoQ
// would hold m:x.
TEST_F(ExtTest, SecondArgumentIsReportedAndTheFirstStays) {
    qmx_module_t *mod = mods_.module("m", "m");
    ReadExt r = read_extension(
        mod, "extension e { argument a { yin-element true; } argument b { yin-element false; m:x; } }");
    EXPECT_EQ(r.res, ERR_ENTRY_EXISTS) << r.log;
    EXPECT_EQ(r.next, "END");
    ext_template_t *ext = ext_find_extension_que(&mod->extensionQ, X("e"));
    ASSERT_NE(ext, nullptr) << "a kept error does not drop a well-named extension";
    EXPECT_EQ(tesk_test::S(ext->arg), "a");
    EXPECT_TRUE(ext->arg_yin);
    EXPECT_TRUE(dlq_isEmpty(&ext->appinfoQ)) << "the later argument's usages are dropped";
}

TEST_F(ExtTest, NameTakenInTheModuleOrASubmoduleIsRefused) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_module_t *sub = mods_.submodule(mod, "m-sub", mod);
    // The submodule defines e first, so the clash shows up in a submodule and not in the module's
    // own queue.
    ASSERT_EQ(read_extension(sub, "extension e;").res, NO_ERR);
    ReadExt r = read_extension(mod, "\nextension e { description again; }");
    EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(r.log.find("\nError: extension 'e' already defined in 'm-sub' at line 0") !=
                std::string::npos)
        << r.log;
    // The refused definition is not queued, yet its tokens are consumed, so reading can go on
    // after it.
    EXPECT_EQ(ext_find_extension_que(&mod->extensionQ, X("e")), nullptr);
    EXPECT_EQ(r.next, "END");
}

TEST_F(ExtTest, BadSubStatementsAreReportedAndReadingGoesOn) {
    // One faulty statement with the status it must return, a part of the message it must log, and
    // whether the template is queued in spite of the error. Just the bad name prevents that.
    struct Case {
        const char *text;
        status_t res;
        const char *logged;
        bool added;
    } cases[] = {
        {"extension e { units s; }", ERR_WRONG_TOKEN_VALUE, "Expected: keyword", true},
        {"extension e { \"x\"; }", ERR_WRONG_TOKEN_TYPE, "Expected: keyword", true},
        {"extension e { argument a { when x; } }", ERR_WRONG_TOKEN_VALUE, "wrong token value", true},
        {"extension e { argument a \"b\"; }", ERR_WRONG_TOKEN_TYPE, "Expected: semi-colon or left brace",
         true},
        {"extension e { status current; status obsolete; }", ERR_ENTRY_EXISTS, "entry exists", true},
        {"extension e \"x\";", ERR_WRONG_TOKEN_TYPE, "Expected: semi-colon or left brace", true},
        {"extension 9e;", ERR_INVALID_NAME, "invalid name", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new module for each case, since e would otherwise be refused as a duplicate from the
        // second case on.
        qmx_module_t *mod = mods_.module("m", "m");
        ReadExt r = read_extension(mod, c.text);
        EXPECT_EQ(r.res, c.res) << r.log;
        EXPECT_TRUE(r.log.find(c.logged) != std::string::npos) << r.log;
        EXPECT_EQ(!dlq_isEmpty(&mod->extensionQ), c.added);
    }
    qmx_module_t *mod = mods_.module("m", "m");
    for (const char *text : {"extension e", "extension e {", "extension e { argument a {"}) {
        SCOPED_TRACE(text);
        // The chain is built here and not by read_extension, whose added END would keep the tokens
        // from running out. The texts end after the name, in the extension's body and in the
        // argument's body. Unlike the errors above, this drops the template, so one module serves
        // all three.
        schema_build::YangChain ch(text, mod);
        ch.on_first();
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(yang_ext_consume_extension(nullptr, ch.tkc, mod), ERR_EOF_REACHED);
        EXPECT_TRUE(dlq_isEmpty(&mod->extensionQ));
    }
}

// The callback is registered first and the test itself makes no lookup, so a bound callback shows
// that reading the definition does it.
TEST_F(ExtTest, RegisteredCallbackIsBoundWhenTheDefinitionIsRead) {
    int cookie = 3;
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), second_cb, &cookie), NO_ERR);
    qmx_module_t *mod = mods_.module("m", "m");
    ASSERT_EQ(read_extension(mod, "extension e { argument a; }").res, NO_ERR);
    ext_template_t *ext = ext_find_extension_que(&mod->extensionQ, X("e"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->cbfn, second_cb);
    EXPECT_EQ(ext->cookie, &cookie);
    qmx_module_t *other = mods_.module("n", "n");
    ASSERT_EQ(read_extension(other, "extension e;").res, NO_ERR);
    // Entries match on module and extension name together, so the entry for m:e does not apply
    // here.
    EXPECT_EQ(ext_find_extension_que(&other->extensionQ, X("e"))->cbfn, nullptr) << "another module's e";
}

TEST_F(ExtTest, StatementOrderRecordWhileTheModuleKeepsOrder) {
    qmx_module_t *mod = mods_.module("m", "m");
    // This flag makes the reader also record the definition in stmtQ, which keeps the order of the
    // statements.
    mod->stmtmode = true;
    ASSERT_EQ(read_extension(mod, "extension e;").res, NO_ERR);
    auto *stmt = dlq_firstRec<yang_stmt_t>(&mod->stmtQ);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->kind, YANG_ST_EXTENSION);
    // The record points at the queued template itself, not at a copy.
    EXPECT_EQ(stmt->def, ext_find_extension_que(&mod->extensionQ, X("e")));
    // Drops the order records while the template they point at still exists.
    yang_clean_stmtQ(&mod->stmtQ);
}

}  // namespace
