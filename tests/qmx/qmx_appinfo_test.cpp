// Extension usages: records, clones and searches; reading them from YANG tokens; binding
// them to their definitions with the argument checks and callbacks.

#include "qmx_appinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ext.h"
#include "log.h"
#include "qmx/schema_build.h"
#include "qmx_diag.h"
#include "qmx_modutil.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "yang.h"
#include "yang_appinfo.h"

namespace {

using schema_build::Modules;
using schema_build::YangChain;
using tesk_test::S;
using tesk_test::X;

// What a callback saw, one entry per call.
struct CbCall {
    std::string ext;
    std::string arg;
    // Kept as a bare address and compared, never read: the tests expect either the cookie
    // registered with the extension or the usage itself.
    void *cookie;
    uint32_t mode;
    void *owner;
};
// Global because the callback is a plain function pointer and cannot carry a reference to the
// fixture. It outlives a test, so SetUp has to clear it.
std::vector<CbCall> cb_calls;
// The status record_cb returns on its next calls. A test sets it to an error to see how the caller
// treats a failing callback.
status_t cb_result = NO_ERR;

// Installed as an extension's cbfn. It reads nothing from the chain, so after a call the chain
// stands where the caller left it, which the checks on the following token rely on.
status_t record_cb(yang_pcb_t *, qmx_module_t *, tk_chain_t *, ext_template_t *ext, void *cookie,
                   const xmlChar *arg, uint32_t mode, void *owner) {
    // The name and argument are copied into strings, so they can still be checked after the chain
    // they came from is gone.
    cb_calls.push_back({S(ext->name), arg ? S(arg) : "<none>", cookie, mode, owner});
    return cb_result;
}

// Flattens one queue level into comparable text, in queue order: prefix p, name n and value v give
// "p:n=v", and a missing prefix or value leaves out its separator too. Nested queues are not
// entered; tests pass appinfoQ of a usage for those.
std::vector<std::string> names_of(const dlq_hdr_t *que) {
    std::vector<std::string> out;
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(que); ai; ai = dlq_nextRec(ai)) {
        out.push_back((ai->prefix ? S(ai->prefix) + ":" : std::string()) + S(ai->name) +
                      (ai->value ? "=" + S(ai->value) : std::string()));
    }
    return out;
}

class AppinfoTest : public ::testing::Test {
protected:
    // The callback globals are reset first because an earlier test may have filled them. Derived
    // fixtures call this before adding their own modules.
    void SetUp() override {
        cb_calls.clear();
        cb_result = NO_ERR;
        ext_init();
        // que_ is a plain struct without an initialiser, so it must be set up here before a test
        // queues anything and before TearDown walks it.
        dlq_createSQue(&que_);
    }
    // Frees whatever usages the test left in que_, then undoes ext_init. The warning lists are
    // process-wide, so switches set by one test are dropped here before the next one runs.
    void TearDown() override {
        qmx_clean_appinfoQ(&que_);
        ext_cleanup();
        qmx_clean_warning_lists();
    }

    // Declared first, so it is built before and destroyed after mods_ and the members of derived
    // fixtures. Moving it down would end its life while modules still hold memory.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    dlq_hdr_t que_;
};

// ------------------------------------------------------------------ records and searches

TEST_F(AppinfoTest, CloneSharesStringsAndFreesOnlyItself) {
    // The usage is appended to que_ and stays owned by it; the returned pointer is for looking at
    // the record.
    qmx_appinfo_t *src = Modules::usage(&que_, "p", "n", "v");
    Modules::usage(src->appinfoQ, "p", "inner");
    qmx_appinfo_t *clone = qmx_clone_appinfo(src);
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isclone);
    // Pointer comparison on purpose: the clone must refer to the same string and the same nested
    // queue as its source, not to equal copies.
    EXPECT_EQ(clone->name, src->name);
    EXPECT_EQ(clone->appinfoQ, src->appinfoQ);
    qmx_free_appinfo(clone);  // before its source: the shared strings must survive
    EXPECT_EQ(S(src->prefix), "p");
    EXPECT_EQ(S(src->value), "v");
    // The nested queue is shared as well, so freeing the clone must leave its entry in place.
    EXPECT_EQ(names_of(src->appinfoQ), std::vector<std::string>{"p:inner"});

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    // A null source gives a null clone and also an internal error in the log, which is why a
    // capture is set up just before.
    EXPECT_EQ(qmx_clone_appinfo(nullptr), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(AppinfoTest, FindMatchesNameAndPrefixUnlessUnprefixed) {
    // Queue order matters for this test: a, p:a, q:a, p:b. The searches return the first match
    // from the front, so the unprefixed entry hides the two later ones of the same name.
    qmx_appinfo_t *bare = Modules::usage(&que_, nullptr, "a");
    qmx_appinfo_t *pa = Modules::usage(&que_, "p", "a");
    qmx_appinfo_t *qa = Modules::usage(&que_, "q", "a");
    Modules::usage(&que_, "p", "b");

    struct Case {
        const char *prefix;
        const char *name;
        // The entry expected back, compared by address; null means no match. For example q:b finds
        // nothing, since b is queued only under p and the unprefixed entry has another name.
        qmx_appinfo_t *want;
    } cases[] = {
        {"p", "a", bare},  // written without prefix: matches any prefix
        {nullptr, "a", bare}, {"z", "a", bare}, {"q", "b", nullptr}, {nullptr, "c", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix ? c.prefix : "-") + ":" + c.name);
        // A null prefix in the search leaves the name alone to decide. The const variant must give
        // the same record for each case.
        EXPECT_EQ(qmx_find_appinfo(&que_, c.prefix ? X(c.prefix) : nullptr, X(c.name)), c.want);
        EXPECT_EQ(qmx_find_const_appinfo(&que_, c.prefix ? X(c.prefix) : nullptr, X(c.name)), c.want);
    }
    // The search starts after the given entry: from the unprefixed a it passes p:a, whose prefix
    // differs, and stops at q:a. Without a prefix the next line stops at p:a already.
    EXPECT_EQ(qmx_find_next_appinfo(bare, X("q"), X("a")), qa);
    EXPECT_EQ(qmx_find_next_appinfo(bare, nullptr, X("a")), pa);
    EXPECT_EQ(qmx_find_next_appinfo2(pa, X("q"), X("a")), qa);
    // Starting at the last match leaves just p:b, whose name differs, so the result is null and
    // the starting entry itself is not returned again.
    EXPECT_EQ(qmx_find_next_appinfo2(qa, X("q"), X("a")), nullptr);
    EXPECT_EQ(S(qmx_get_appinfo_value(Modules::usage(&que_, "p", "v", "text"))), "text");
}

TEST_F(AppinfoTest, ReplaceTakesThePlaceOfTheSameUsage) {
    Modules::usage(&que_, "p", "a", "old");
    Modules::usage(&que_, "p", "b");
    // Built by hand, not through Modules::usage, because that would queue the record at once and
    // the replace call could not be tested. The strings are duplicated so that the record has its
    // own.
    qmx_appinfo_t *repl = qmx_new_appinfo(false);
    repl->prefix = schema_build::dup("p");
    repl->name = schema_build::dup("a");
    repl->value = schema_build::dup("new");
    // The old entry is found by prefix and name, not by value. On success the queue holds the new
    // record, so the test does not free it.
    EXPECT_EQ(qmx_replace_appinfo(&que_, repl), NO_ERR);
    EXPECT_EQ(names_of(&que_), (std::vector<std::string>{"p:a=new", "p:b"}));

    qmx_appinfo_t *extra = qmx_new_appinfo(false);
    extra->prefix = schema_build::dup("p");
    extra->name = schema_build::dup("c");
    // No p:c is queued yet, so there is nothing to replace and the record is added at the end with
    // the same success status.
    EXPECT_EQ(qmx_replace_appinfo(&que_, extra), NO_ERR);
    EXPECT_EQ(names_of(&que_), (std::vector<std::string>{"p:a=new", "p:b", "p:c"}));

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    qmx_appinfo_t *nameless = qmx_new_appinfo(false);
    // Without a name there is nothing to search by. A refused record stays with the caller, hence
    // the explicit free that follows.
    EXPECT_EQ(qmx_replace_appinfo(&que_, nameless), ERR_MISSING_PARAMETER);
    qmx_free_appinfo(nameless);
}

// ------------------------------------------------------------------ reading

TEST_F(AppinfoTest, ConsumeReadsArgumentAndNestedBlock) {
    qmx_module_t *mod = mods_.module("m", "m");
    // The text covers an argument in quotes, a nested argument, a nested keyword without prefix,
    // an empty block, and a following statement that must stay unread.
    YangChain ch("ex:outer \"some arg\" { ex:inner 5; plain; ex:empty { } } next;", mod);
    // qmx_consume_appinfo wants the keyword to be the current token. The _ex form, used in later
    // tests, takes the next token itself and is therefore called on a chain still at its start.
    ch.on_first();
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(qmx_consume_appinfo(ch.tkc, mod, &que_), NO_ERR) << log.text();
    // The three nested usages must not show up at this level. They belong to the queue of the
    // outer usage, which is checked next.
    EXPECT_EQ(names_of(&que_), std::vector<std::string>{"ex:outer=some arg"});
    auto *outer = dlq_firstRec<qmx_appinfo_t>(&que_);
    EXPECT_EQ(names_of(outer->appinfoQ), (std::vector<std::string>{"ex:inner=5", "plain", "ex:empty"}));
    EXPECT_EQ(outer->tkerr.mod, mod);
    // Each usage is placed at its own keyword.
    auto *inner = dlq_firstRec<qmx_appinfo_t>(outer->appinfoQ);
    // Walks the raw token queue: outer, "some arg", left brace, inner. A prefixed keyword is one
    // token whose val lacks the prefix, so three steps from the head reach inner.
    auto *inner_tk =
        dlq_rec<tk_token_t>(dlq_nextNode(dlq_nextNode(dlq_nextNode(dlq_headNode(&ch.tkc->tkQ)))));
    // Guards the counting above: if tokens were split differently, the position checks below would
    // compare with the wrong token.
    ASSERT_EQ(S(inner_tk->val), "inner");
    // The whole text is on one line, so the column is what tells the two keywords apart.
    EXPECT_EQ(inner->tkerr.linepos, inner_tk->linepos);
    EXPECT_NE(inner->tkerr.linepos, outer->tkerr.linepos);
    EXPECT_EQ(S(tk_next_val(ch.tkc)), "next") << "the chain stands on the usage's last token";
}

TEST_F(AppinfoTest, ConsumeMarksTheImportUsed) {
    qmx_module_t *other = mods_.module("o", "o");
    qmx_module_t *mod = mods_.module("m", "m");
    // The import entry is what the prefix o leads to. Module o defines no extension x, so the test
    // also shows that reading a usage does not need the definition.
    qmx_import_t *imp = Modules::import(mod, other, "o");
    YangChain ch("o:x;", mod);
    ch.on_first();
    ASSERT_EQ(qmx_consume_appinfo(ch.tkc, mod, &que_), NO_ERR);
    // Set while reading, before any resolve has run.
    EXPECT_TRUE(imp->used);
}

TEST_F(AppinfoTest, ConsumeExStopsAtTheClosingBrace) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch("}", mod);
    // A closing brace means the surrounding block is over. It is reported as a skip, not an error,
    // so a caller can loop until it sees this status.
    EXPECT_EQ(qmx_consume_appinfo_ex(ch.tkc, mod, &que_, true), INFO_OPERATION_SKIPPED);
    EXPECT_TRUE(tk_cur_is_start(ch.tkc)) << "nothing consumed";
}

TEST_F(AppinfoTest, UnprefixedKeywordRefusedWhenNotAllowed) {
    qmx_module_t *mod = mods_.module("m", "m");
    YangChain ch("plain arg;", mod);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The last argument says whether a keyword without prefix is acceptable. With false the
    // keyword is reported, counted on the module, and nothing is queued.
    EXPECT_EQ(qmx_consume_appinfo_ex(ch.tkc, mod, &que_, false), ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT);
    EXPECT_TRUE(dlq_isEmpty(&que_));
    EXPECT_TRUE(log.contains("Expected: external statement")) << log.text();
    EXPECT_EQ(mod->errors, 1u);
}

TEST_F(AppinfoTest, ConsumeFailuresFreeTheUsage) {
    qmx_module_t *mod = mods_.module("m", "m");
    // Each text breaks off or goes wrong at another point of the grammar. In "ex:a arg x;" the
    // word arg is taken as the argument, so x stands where a semicolon or left brace is due.
    struct Case {
        const char *text;
        status_t want;
    } cases[] = {
        {"ex:a arg", ERR_EOF_REACHED},          // no end of statement
        {"ex:a arg x;", ERR_WRONG_TOKEN_TYPE},  // two arguments
        {"ex:a { ex:b; ", ERR_EOF_REACHED},     // block never closed
        {"ex:a", ERR_EOF_REACHED},
        {"ex:a { ; }", ERR_WRONG_TOKEN_TYPE},            // a nested usage needs a keyword
        {"ex:a { \"not a name\"; }", ERR_INVALID_NAME},  // a quoted keyword must be an identifier
    };
    // The reports themselves are not checked here, so the capture is set to keep them out of the
    // test output.
    tesk_test::LogCapture log(LOG_DEBUG_NONE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        YangChain ch(c.text, mod);
        // The text must tokenize without error, otherwise the status below would come from the
        // tokenizer and not from reading the usage.
        ASSERT_EQ(ch.res, NO_ERR);
        ch.on_first();
        EXPECT_EQ(qmx_consume_appinfo(ch.tkc, mod, &que_), c.want);
        // The queue is shared by all cases, so a usage left behind by a failure would show here.
        EXPECT_TRUE(dlq_isEmpty(&que_));
    }
    EXPECT_EQ(qmx_consume_appinfo(nullptr, mod, &que_), ERR_MISSING_PARAMETER);
}

// ------------------------------------------------------------------ module-level usages

class TopAppinfoTest : public AppinfoTest {
protected:
    // The base must run first, since the modules and extensions built here need ext_init. Prefix x
    // then leads from mod_ to extmod_, and m is the module's own prefix.
    void SetUp() override {
        AppinfoTest::SetUp();
        extmod_ = mods_.module("extmod", "x");
        mod_ = mods_.module("m", "m");
        Modules::import(mod_, extmod_, "x");
    }
    // Tokenizes the text, puts the chain on the keyword and reads one module-level usage into the
    // queue of mod_, not into que_. Repeated calls in a test therefore add to the same queue.
    status_t consume(const char *text, boolean allow_structure = false) {
        YangChain ch(text, mod_);
        EXPECT_EQ(ch.res, NO_ERR);
        ch.on_first();
        status_t res = qmx_consume_top_appinfo(&pcb_, ch.tkc, mod_, &mod_->appinfoQ, allow_structure);
        // The chain dies at the end of this call, so the value of the token after the current one
        // is copied out for the test; "<end>" means there was none.
        rest_ = tk_next_val(ch.tkc) ? S(tk_next_val(ch.tkc)) : "<end>";
        return res;
    }

    // Value-initialised, so deviationmode is off unless a test turns it on.
    yang_pcb_t pcb_{};
    qmx_module_t *extmod_ = nullptr;
    qmx_module_t *mod_ = nullptr;
    std::string rest_;
};

TEST_F(TopAppinfoTest, CallbackRunsAtOnceWithTheRegisteredCookie) {
    int cookie = 0;
    // The definition is registered before the usage is read. That is what allows the callback to
    // run during reading.
    ext_template_t *ext = Modules::extension(extmod_, "hook", "name");
    ext->cbfn = record_cb;
    ext->cookie = &cookie;
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    // The callback is handed the chain on the argument: what follows is its to read.
    EXPECT_EQ(consume("x:hook value; after;"), NO_ERR);
    ASSERT_EQ(cb_calls.size(), 1u);
    EXPECT_EQ(cb_calls[0].arg, "value");
    EXPECT_EQ(cb_calls[0].cookie, &cookie);
    // At module level there is no enclosing object, so the callback sees mode 0 and a null owner.
    EXPECT_EQ(cb_calls[0].mode, 0u);
    EXPECT_EQ(cb_calls[0].owner, nullptr);
    // The semicolon is still next because record_cb consumed nothing. A callback that handles its
    // own sub-statements relies on this position.
    EXPECT_EQ(rest_, ";");
    EXPECT_EQ(names_of(&mod_->appinfoQ), std::vector<std::string>{"x:hook=value"});
    // The trace line names the module that uses the extension, m, and not the module or prefix
    // that defines it.
    EXPECT_TRUE(log.contains("\nqmx_appinfo: Invoking top extension callback for m:hook"));
}

TEST_F(TopAppinfoTest, CallbackFailureEndsTheUsage) {
    Modules::extension(extmod_, "hook", "name")->cbfn = record_cb;
    cb_result = ERR_INVALID_VALUE;
    // The status of the callback becomes the result of the read, and the usage is dropped, not
    // queued.
    EXPECT_EQ(consume("x:hook value;"), ERR_INVALID_VALUE);
    EXPECT_TRUE(dlq_isEmpty(&mod_->appinfoQ));
}

TEST_F(TopAppinfoTest, DeviationModeReadsWithoutCallbacks) {
    Modules::extension(extmod_, "hook", "name")->cbfn = record_cb;
    // In this mode the statement is parsed and recorded as usual, but the registered callback is
    // left out.
    pcb_.deviationmode = true;
    EXPECT_EQ(consume("x:hook value;"), NO_ERR);
    EXPECT_TRUE(cb_calls.empty());
    EXPECT_EQ(names_of(&mod_->appinfoQ), std::vector<std::string>{"x:hook=value"});
}

TEST_F(TopAppinfoTest, LocalExtensionAndUnknownOneStayForResolve) {
    Modules::extension(mod_, "own", "name")->cbfn = record_cb;
    EXPECT_EQ(consume("m:own v;"), NO_ERR);
    // The prefix m is the module's own, and its definition could still follow further down, so an
    // unknown name is queued without an error at this stage.
    EXPECT_EQ(consume("m:unknown;"), NO_ERR);
    // The one call comes from m:own, whose definition already existed when its usage was read.
    EXPECT_EQ(cb_calls.size(), 1u);
    EXPECT_EQ(names_of(&mod_->appinfoQ), (std::vector<std::string>{"m:own=v", "m:unknown"}));
    auto *last = dlq_lastRec<qmx_appinfo_t>(&mod_->appinfoQ);
    EXPECT_EQ(last->ext, nullptr) << "binding is the resolve's job";
}

TEST_F(TopAppinfoTest, StructureUsagesAreLeftToTheirReader) {
    Modules::extension(extmod_, "structure", "name");
    // The skip status hands the statement back to the caller, and nothing may be queued for it.
    EXPECT_EQ(consume("x:structure s { }"), INFO_OPERATION_SKIPPED);
    EXPECT_TRUE(dlq_isEmpty(&mod_->appinfoQ));
    // extmod_ defines no augment-structure, so this name is recognised without a definition being
    // found.
    EXPECT_EQ(consume("x:augment-structure /s;"), INFO_OPERATION_SKIPPED);
    // With allow_structure set, the same text is read like an ordinary usage, with s as its value.
    EXPECT_EQ(consume("x:structure s { }", true), NO_ERR);
    EXPECT_EQ(names_of(&mod_->appinfoQ), std::vector<std::string>{"x:structure=s"});
}

TEST_F(TopAppinfoTest, OpenConfigAndSemverUsagesSetModuleVersions) {
    // These usages change the module as a side effect of being read, so the definitions must sit
    // in modules with these names, imported by mod_.
    qmx_module_t *oc = mods_.module("openconfig-extensions", "oc-ext");
    qmx_module_t *semver = mods_.module("ietf-yang-semver", "sv");
    Modules::import(mod_, oc, "oc-ext");
    Modules::import(mod_, semver, "sv");
    Modules::extension(oc, "regexp-posix");
    Modules::extension(oc, "openconfig-version", "semver");
    Modules::extension(semver, "version", "semver");

    // Checked before the first usage, so that the later true value is known to come from reading
    // regexp-posix.
    EXPECT_FALSE(qmx_get_ocpattern_mode(mod_));
    EXPECT_EQ(consume("oc-ext:regexp-posix;"), NO_ERR);
    EXPECT_TRUE(qmx_get_ocpattern_mode(mod_));
    EXPECT_EQ(consume("oc-ext:openconfig-version \"1.2.3\";"), NO_ERR);
    // The value is stored without the quotes it was written in. The other version statement goes
    // to a field of its own, so neither overwrites the other.
    EXPECT_EQ(S(mod_->ocversion), "1.2.3");
    EXPECT_EQ(consume("sv:version 2.0.0;"), NO_ERR);
    EXPECT_EQ(S(mod_->ietfversion), "2.0.0");
    EXPECT_EQ(mod_->errors, 0u);
}

TEST_F(TopAppinfoTest, VersionUsageWithoutArgumentIsReported) {
    qmx_module_t *oc = mods_.module("openconfig-extensions", "oc-ext");
    Modules::import(mod_, oc, "oc-ext");
    Modules::extension(oc, "openconfig-version", "semver");
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The read still returns success; the missing version shows up in the log, and the version
    // field stays null.
    EXPECT_EQ(consume("oc-ext:openconfig-version;"), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: cannot set openconfig-version for module 'm' (invalid value)"))
        << log.text();
    EXPECT_EQ(mod_->ocversion, nullptr);
}

TEST_F(TopAppinfoTest, UnknownImportPrefixDropsTheUsage) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Unlike an unknown name under the module's own prefix, a prefix without an import leads to no
    // module at all, so this fails while reading and the usage is not kept.
    EXPECT_EQ(consume("nope:thing;"), ERR_UNDEFINED_PREFIX);
    EXPECT_TRUE(log.contains("\nError: import for prefix 'nope' not found")) << log.text();
    EXPECT_TRUE(dlq_isEmpty(&mod_->appinfoQ));
}

TEST_F(TopAppinfoTest, MissingArgumentsAreRefused) {
    // Serves to supply a valid chain. Each call below passes null for one other argument: the
    // parser control block, the module, then the queue.
    YangChain ch("x:a;", mod_);
    EXPECT_EQ(qmx_consume_top_appinfo(nullptr, ch.tkc, mod_, &que_, false), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_consume_top_appinfo(&pcb_, ch.tkc, nullptr, &que_, false), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_consume_top_appinfo(&pcb_, ch.tkc, mod_, nullptr, false), ERR_MISSING_PARAMETER);
}

// ------------------------------------------------------------------ resolving

class ResolveTest : public AppinfoTest {
protected:
    void SetUp() override {
        AppinfoTest::SetUp();
        extmod_ = mods_.module("extmod", "x");
        mod_ = mods_.module("m", "m");
        Modules::import(mod_, extmod_, "x");
        // The resolve takes its usages from que_, not from tokens, but it refuses a null chain, so
        // an empty one is supplied.
        chain_ = std::make_unique<YangChain>("", mod_);
    }
    // By default there is no mode and no owner, which binds and checks arguments without running
    // callbacks. Tests that want callbacks pass an owner.
    status_t resolve(uint32_t mode = 0, void *owner = nullptr) {
        return qmx_resolve_appinfoQ_ex(nullptr, chain_->tkc, mod_, &que_, mode, owner);
    }

    qmx_module_t *extmod_ = nullptr;
    qmx_module_t *mod_ = nullptr;
    // Created in SetUp because it needs mod_. As a member of the derived class it is destroyed
    // before mods_ in the base, so the module outlives the chain.
    std::unique_ptr<YangChain> chain_;
};

TEST_F(ResolveTest, BindsThroughImportsAndLocally) {
    ext_template_t *imported = Modules::extension(extmod_, "e");
    ext_template_t *local = Modules::extension(mod_, "l");
    qmx_appinfo_t *a = Modules::usage(&que_, "x", "e");
    qmx_appinfo_t *b = Modules::usage(&que_, "m", "l");
    // Its name matches an extension in the same module, so a lookup by name alone would bind it.
    // It must stay unbound without causing an error.
    qmx_appinfo_t *bare = Modules::usage(&que_, nullptr, "l");
    EXPECT_EQ(resolve(), NO_ERR);
    EXPECT_EQ(a->ext, imported);
    EXPECT_EQ(b->ext, local);
    EXPECT_EQ(bare->ext, nullptr) << "unprefixed usages are not looked up";
}

TEST_F(ResolveTest, ArgumentMissingExceptForAioGet2) {
    Modules::extension(extmod_, "needs", "value");
    Modules::extension(extmod_, "hrx-aio-get2", "value")->cbfn = record_cb;
    // Passing mod_ as the last argument gives the usage a source position, which the final check
    // of this test looks for.
    Modules::usage(&que_, "x", "needs", nullptr, mod_);
    Modules::usage(&que_, "x", "hrx-aio-get2", nullptr, mod_);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    int owner = 0;
    // An owner is passed so that callbacks are possible; otherwise the empty cb_calls below would
    // prove nothing about the missing argument.
    EXPECT_EQ(resolve(4, &owner), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: argument missing for extension  'x:needs' ")) << log.text();
    EXPECT_FALSE(log.contains("hrx-aio-get2'"));
    EXPECT_TRUE(cb_calls.empty()) << "no callback for hrx-aio-get2 without its argument";
    // Two usages lack their argument but one error is counted: hrx-aio-get2 passes the check.
    EXPECT_EQ(mod_->errors, 1u);
    // The chain is empty and has no token to point at, so 7.3 can come from nowhere but the usage.
    EXPECT_TRUE(log.contains(":7.3: error(233)")) << "reported at the usage's position: " << log.text();
}

TEST_F(ResolveTest, ExtraArgumentGives234) {
    // Defined without an argument name, so a usage with a value is one argument too many.
    Modules::extension(extmod_, "flag");
    Modules::usage(&que_, "x", "flag", "surplus", mod_);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(resolve(), ERR_EXTRA_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: argument 'surplus' provided for extension 'x:flag' is not allowed"));
}

TEST_F(ResolveTest, LocalDefinitionMissing) {
    // The prefix m is the module's own, so the search stays in mod_. Reading tolerates such a
    // name, while the resolve must find it.
    Modules::usage(&que_, "m", "ghost", nullptr, mod_);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(resolve(), ERR_DEFINITION_NOT_FOUND);
    EXPECT_TRUE(log.contains("\nError: Local module extension 'ghost' not found"));
}

TEST_F(ResolveTest, ImportedDefinitionMissingAndUnknownPrefix) {
    Modules::usage(&que_, "x", "ghost", nullptr, mod_);
    Modules::usage(&que_, "y", "thing", nullptr, mod_);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The first failure does not stop the walk: both usages are reported and counted, and the
    // status of the second replaces that of the first.
    EXPECT_EQ(resolve(), ERR_UNDEFINED_PREFIX) << "the last error is returned";
    EXPECT_TRUE(log.contains("\nError: extension definition for 'x:ghost' not found in module extmod"));
    EXPECT_TRUE(log.contains("\nError: import for prefix 'y' not found"));
    EXPECT_EQ(mod_->errors, 2u);
}

TEST_F(ResolveTest, CallbackOnlyWithAnOwnerAndWithTheUsageAsDefaultCookie) {
    Modules::extension(extmod_, "hook", "v")->cbfn = record_cb;
    qmx_appinfo_t *ai = Modules::usage(&que_, "x", "hook", "arg");
    // The usage is bound here, but without an owner the callback is not run.
    EXPECT_EQ(resolve(), NO_ERR);
    EXPECT_TRUE(cb_calls.empty());

    // Back to unbound, so that the second pass starts from the same state as the first.
    ai->ext = nullptr;
    int owner = 0;
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    EXPECT_EQ(resolve(4, &owner), NO_ERR);
    ASSERT_EQ(cb_calls.size(), 1u);
    // No cookie was registered with the extension, so the callback receives the usage record in
    // its place.
    EXPECT_EQ(cb_calls[0].cookie, ai);
    EXPECT_EQ(cb_calls[0].mode, 4u);
    EXPECT_EQ(cb_calls[0].owner, &owner);
    EXPECT_TRUE(log.contains("\nqmx_appinfo: Invoking extension callback for m:hook"));
}

TEST_F(ResolveTest, CallbackStatusesFatalAndKept) {
    Modules::extension(extmod_, "hook", "v")->cbfn = record_cb;
    Modules::usage(&que_, "x", "hook", "1");
    Modules::usage(&que_, "x", "hook", "2");
    int owner = 0;
    cb_result = ERR_INT_MALLOC_FAILED;
    // Both usages would trigger the callback. A failed allocation ends the walk after the first,
    // so the second is never offered.
    EXPECT_EQ(resolve(4, &owner), ERR_INT_MALLOC_FAILED);
    EXPECT_EQ(cb_calls.size(), 1u) << "a fatal status ends the resolve";

    // Unbinds both usages, because the second run has to begin from the same state whichever of
    // them the first run reached.
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(&que_); ai; ai = dlq_nextRec(ai)) {
        ai->ext = nullptr;
    }
    cb_calls.clear();
    cb_result = ERR_INVALID_VALUE;
    EXPECT_EQ(resolve(4, &owner), ERR_INVALID_VALUE);
    EXPECT_EQ(cb_calls.size(), 2u) << "other statuses are kept and the resolve goes on";
}

TEST_F(ResolveTest, NestedUsagesAndClonesNestedQueues) {
    ext_template_t *outer_def = Modules::extension(extmod_, "outer", "v");
    ext_template_t *inner_def = Modules::extension(extmod_, "inner");
    qmx_appinfo_t *outer = Modules::usage(&que_, "x", "outer", "v");
    qmx_appinfo_t *inner = Modules::usage(outer->appinfoQ, "x", "inner");
    EXPECT_EQ(resolve(), NO_ERR);
    EXPECT_EQ(outer->ext, outer_def);
    EXPECT_EQ(inner->ext, inner_def);

    // A clone is not bound itself, but the nested queue it shares is walked.
    inner->ext = nullptr;
    // Takes the source out so that the queue holds just its clone. Otherwise the walk would reach
    // inner through the source and prove nothing about clones.
    dlq_remove(&outer->qhdr);
    qmx_appinfo_t *clone = qmx_clone_appinfo(outer);
    // Cleared so that a binding found afterwards could come from nothing but the resolve.
    clone->ext = nullptr;
    dlq_enque(&clone->qhdr, &que_);
    EXPECT_EQ(resolve(), NO_ERR);
    EXPECT_EQ(clone->ext, nullptr);
    EXPECT_EQ(inner->ext, inner_def);
    // The clone goes first because it points into the strings and nested queue of outer. outer is
    // no longer in a queue, so nothing else would free it.
    qmx_clean_appinfoQ(&que_);
    qmx_free_appinfo(outer);
}

TEST_F(ResolveTest, MissingArguments) {
    EXPECT_EQ(qmx_resolve_appinfoQ(nullptr, nullptr, mod_, &que_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_resolve_appinfoQ(nullptr, chain_->tkc, nullptr, &que_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_resolve_appinfoQ(nullptr, chain_->tkc, mod_, nullptr), ERR_MISSING_PARAMETER);
}

// nacm:default-deny-all means nothing inside a grouping: a warning, or an error when the
// warning is elevated; the grouping is named.
TEST_F(ResolveTest, AccessControlUsageInGroupingWarnsOrErrs) {
    qmx_module_t *nacm = mods_.module("ietf-netconf-acm", "nacm");
    Modules::import(mod_, nacm, "nacm");
    Modules::extension(nacm, "default-deny-all");
    grp_template_t *grp = Modules::grouping(mod_, "g1");
    // Queued in the grouping itself, as a usage written inside it would be, so the resolve is run
    // on that queue and not on que_.
    qmx_appinfo_t *ai = Modules::usage(&grp->appinfoQ, "nacm", "default-deny-all", nullptr, mod_);
    // One resolve in grouping mode with the grouping as owner, starting unbound. The three runs
    // differ just in the state of the warning switch.
    auto run = [&] {
        ai->ext = nullptr;
        return qmx_resolve_appinfoQ_ex(nullptr, chain_->tkc, mod_, &grp->appinfoQ, QMX_APPINFO_MODE_GROUPING,
                                       grp);
    };
    {
        // Each run has its own scope and capture, so text logged by one run cannot satisfy or
        // spoil the checks of the next.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // As a plain warning it is logged and counted on the module, but the resolve still
        // succeeds.
        EXPECT_EQ(run(), NO_ERR);
        EXPECT_TRUE(log.contains(
            "\nWarning: External YANG statement ignored (nacm:default-deny-all) for grouping 'g1'"))
            << log.text();
        EXPECT_EQ(mod_->warnings, 1u);
        EXPECT_EQ(mod_->errors, 0u);
    }
    ASSERT_EQ(qmx_turn_up_warning(WARN_EXTERNAL_YANG_STATEMENT_IGNORED), NO_ERR);
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // Once elevated, the same finding becomes the result of the resolve and counts as an
        // error, with "Error" in place of "Warning" in the log.
        EXPECT_EQ(run(), WARN_EXTERNAL_YANG_STATEMENT_IGNORED);
        EXPECT_TRUE(log.contains(
            "\nError: External YANG statement ignored (nacm:default-deny-all) for grouping 'g1'"))
            << log.text();
        EXPECT_EQ(mod_->errors, 1u);
    }
    // Turned off after having been turned up: the finding must then neither be logged nor fail the
    // resolve.
    ASSERT_EQ(qmx_turn_off_warning(WARN_EXTERNAL_YANG_STATEMENT_IGNORED), NO_ERR);
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(), NO_ERR);
        EXPECT_FALSE(log.contains("External YANG statement ignored"));
    }
    // Outside a grouping the usage is nothing special.
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The warning is switched on again, so that the silence checked below is due to the missing
    // grouping mode and not to the switch.
    ASSERT_EQ(qmx_turn_on_warning(WARN_EXTERNAL_YANG_STATEMENT_IGNORED), NO_ERR);
    ai->ext = nullptr;
    EXPECT_EQ(qmx_resolve_appinfoQ(nullptr, chain_->tkc, mod_, &grp->appinfoQ), NO_ERR);
    EXPECT_FALSE(log.contains("External YANG statement ignored"));
}

}  // namespace
