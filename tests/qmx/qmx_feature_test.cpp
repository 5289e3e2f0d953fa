// Features and if-feature records: lookups, start-up settings, the cached enable test and
// the feature walks.

#include "qmx_feature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_reg.h"
#include "iff_eval.h"
#include "log.h"
#include "qmx/schema_build.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xmlns.h"
#include "yang_feature.h"

namespace {

using schema_build::Modules;
using tesk_test::S;
using tesk_test::X;

// Start-up settings and defaults are global state shared by all tests, so the fixture sets them up
// and puts them back around each one. A test that leaves a changed setting behind would alter the
// outcome of later tests.
class FeatureTest : public ::testing::Test {
protected:
    void SetUp() override { qmx_feature_init(); }
    void TearDown() override {
        qmx_feature_cleanup();
        // Cleanup is followed by an explicit reset of both defaults, because tests change them.
        // Enabled and dynamic are the values NewFeatureTakesTheDefaults expects at its start.
        qmx_set_feature_enable_default(true);
        qmx_set_feature_code_default(QMX_FEATURE_CODE_DYNAMIC);
    }

    // A YANG 1.0 if-feature naming one resolved feature.
    static qmx_iffeature_t *depends_on(qmx_feature_t *f, qmx_feature_t *on) {
        // The returned record is linked into the queue of f and is released along with it, so
        // callers must not free it. The feature it points to is only referenced. With no token
        // chain, the answer rests on that pointer alone.
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup(reinterpret_cast<const char *>(on->name));
        iff->feature = on;
        dlq_enque(&iff->qhdr, &f->iffeatureQ);
        return iff;
    }

    // Declared before mods_ so that it is destroyed after it: the modules must have released their
    // memory by the time the balance ends.
    tesk_test::AllocBalance balance_;
    Modules mods_;
};

// ------------------------------------------------------------------ records

TEST_F(FeatureTest, NewFeatureTakesTheDefaults) {
    // Defaults are taken over when a feature is created, so they have to be changed before the
    // qmx_new_feature call they are meant to affect.
    qmx_feature_t *f = qmx_new_feature();
    EXPECT_TRUE(f->enabled);
    EXPECT_EQ(f->code, QMX_FEATURE_CODE_DYNAMIC);
    qmx_free_feature(f);

    qmx_set_feature_enable_default(false);
    qmx_set_feature_code_default(QMX_FEATURE_CODE_STATIC);
    qmx_set_feature_code_default(7);  // not a code mode: ignored
    f = qmx_new_feature();
    EXPECT_FALSE(f->enabled);
    EXPECT_EQ(f->code, QMX_FEATURE_CODE_STATIC);
    qmx_free_feature(f);
    qmx_free_feature(nullptr);
}

TEST_F(FeatureTest, FreeTakesIfFeaturesExpressionsAndUsages) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *f = Modules::feature(mod, "f");
    f->descr = schema_build::dup("d");
    qmx_iffeature_t *iff = qmx_new_iffeature();
    // The name is set first because the token chain is set up from it in the next lines.
    iff->name = schema_build::dup("a or b");
    iff->tkc = tk_new_chain();
    tk_setup_chain_feature(iff->tkc, iff->name);
    ASSERT_EQ(tk_tokenize_input(iff->tkc, mod), NO_ERR);
    // Gives the record a reference with its own prefix and name, so that the module's cleanup has
    // every kind of nested allocation to release.
    dlq_enque(&qmx_new_iff_ref(X("p"), 1, X("a"))->qhdr, &iff->refQ);
    dlq_enque(&iff->qhdr, &f->iffeatureQ);
    Modules::usage(&f->appinfoQ, "x", "y", "z");
    // freed with the module; the balance check proves nothing is left
}

// "if-feature not a" of module m, tokenized, its reference bound to feature a.
qmx_iffeature_t *not_a(qmx_module_t *mod, qmx_feature_t *a) {
    // The record belongs to the caller: it is in no feature's queue, so the tests using it must
    // free it themselves.
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->prefix = schema_build::dup("m");
    iff->name = schema_build::dup("not a");
    iff->feature = a;
    iff->tkc = tk_new_chain();
    tk_setup_chain_feature(iff->tkc, iff->name);
    // A fatal ASSERT cannot be used here, since it expands to a return without a value and this
    // function returns a pointer.
    EXPECT_EQ(tk_tokenize_input(iff->tkc, mod), NO_ERR);
    qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, X("a"));
    ref->feature = a;
    dlq_enque(&ref->qhdr, &iff->refQ);
    return iff;
}

TEST_F(FeatureTest, CloneIsDeepButSharesFeatures) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *a = Modules::feature(mod, "a");
    qmx_iffeature_t *src = not_a(mod, a);
    // Values that a fresh record would not show, so that the checks on the copy prove these fields
    // were carried over.
    src->evaluated = true;
    src->tkerr = {mod, 4, 9};

    qmx_iffeature_t *copy = qmx_clone_iffeature(src);
    ASSERT_NE(copy, nullptr);
    // The source goes away before the copy is read, so any text or token still shared would be a
    // use of freed memory.
    qmx_free_iffeature(src);  // the copy owns everything it holds
    EXPECT_EQ(S(copy->prefix), "m");
    EXPECT_EQ(S(copy->name), "not a");
    EXPECT_EQ(copy->feature, a);
    // "not a" makes two tokens, the operator and the feature name.
    EXPECT_EQ(tk_token_count(copy->tkc), 2u);
    auto *cref = dlq_firstRec<qmx_iff_ref_t>(&copy->refQ);
    ASSERT_NE(cref, nullptr);
    EXPECT_EQ(cref->prefix, nullptr);
    EXPECT_EQ(S(cref->name), "a");
    EXPECT_EQ(cref->feature, a);
    EXPECT_TRUE(copy->evaluated);
    // 9 is the last of the three values given to tkerr above.
    EXPECT_EQ(copy->tkerr.linepos, 9u);
    qmx_free_iffeature(copy);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(qmx_clone_iffeature(nullptr), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

// Copies made for expanded schema objects read the source's tokens through a view: the same
// verdict, no tokens of their own, and freeing the copy leaves the source's tokens whole.
TEST_F(FeatureTest, SharedCloneReadsTheSourcesTokens) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *a = Modules::feature(mod, "a");
    qmx_iffeature_t *src = not_a(mod, a);

    qmx_iffeature_t *copy = qmx_clone_iffeature_shared(src);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->tkc, src->tkc);
    // The copy has a chain record of its own, marked as a view, while its first token is the very
    // same object as the source's. The source must therefore outlive the copy.
    EXPECT_NE(copy->tkc->flags & TK_FL_VIEW, 0u);
    EXPECT_EQ(dlq_firstRec<tk_token_t>(&copy->tkc->tkQ), dlq_firstRec<tk_token_t>(&src->tkc->tkQ));
    EXPECT_EQ(tk_token_count(copy->tkc), 2u);
    // The order matters: the verdict is taken from the copy, the copy is freed, and only then is
    // the source evaluated. An equal verdict and count show that the freeing left its tokens
    // usable.
    const boolean verdict = yang_feature_eval_iffeature(mod, copy);
    qmx_free_iffeature(copy);
    EXPECT_EQ(yang_feature_eval_iffeature(mod, src), verdict);
    EXPECT_EQ(tk_token_count(src->tkc), 2u);
    qmx_free_iffeature(src);
}

// A shared copy reads the source's texts as well; a later reference of its own, and a deep
// copy made from it, own theirs (the balance check and ASan prove each text is freed once).
TEST_F(FeatureTest, SharedCloneReadsTheSourcesTextsAndOwnsOnlyWhatItAdds) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *a = Modules::feature(mod, "a");
    qmx_iffeature_t *src = not_a(mod, a);
    // Taken after the source is complete, so the difference counts only what the shared clone
    // itself allocates.
    const uint32_t before = qmx_mem_get_malloc_count();
    qmx_iffeature_t *copy = qmx_clone_iffeature_shared(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count() - before, 3u) << "record, token view and one reference";
    EXPECT_EQ(copy->prefix, src->prefix);
    EXPECT_EQ(copy->name, src->name);
    auto *cref = dlq_firstRec<qmx_iff_ref_t>(&copy->refQ);
    auto *sref = dlq_firstRec<qmx_iff_ref_t>(&src->refQ);
    ASSERT_TRUE(cref && sref);
    // The reference records are separate although they point at the same name text; this lets the
    // copy's queue grow without touching the source's.
    EXPECT_NE(cref, sref);
    EXPECT_EQ(cref->name, sref->name);
    EXPECT_EQ(cref->feature, a);
    // This reference owns its texts while the one beside it borrows. Freeing the copy must release
    // the former and leave the latter alone.
    qmx_iff_ref_t *own = qmx_new_iff_ref(X("m"), 1, X("b"));
    ASSERT_NE(own, nullptr);
    dlq_enque(&own->qhdr, &copy->refQ);

    // A deep clone of a shared copy must duplicate the borrowed texts too, otherwise it would
    // depend on a source it knows nothing about.
    qmx_iffeature_t *deep = qmx_clone_iffeature(copy);
    ASSERT_NE(deep, nullptr);
    EXPECT_NE(deep->name, src->name);
    EXPECT_EQ(S(deep->name), "not a");
    // The inherited reference to a and the added one to b.
    EXPECT_EQ(dlq_count(&deep->refQ), 2u);
    qmx_free_iffeature(copy);
    EXPECT_EQ(S(src->name), "not a");  // the source's texts are whole after the copy is gone
    EXPECT_EQ(S(dlq_firstRec<qmx_iff_ref_t>(&src->refQ)->name), "a");
    // With both the shared copy and the source gone, the deep copy must still be readable.
    qmx_free_iffeature(src);
    EXPECT_EQ(S(deep->prefix), "m");
    qmx_free_iffeature(deep);

    // a refused allocation leaves nothing behind
    src = not_a(mod, a);
    // Three rounds for the three allocations counted above. A refusal at the third must also
    // release the record and the token view obtained before it.
    for (uint32_t nth = 1; nth <= 3; ++nth) {
        qmx_mem_fail_nth(nth);
        EXPECT_EQ(qmx_clone_iffeature_shared(src), nullptr) << nth;
        // Switched off at once so that the refusal cannot reach allocations outside the call under
        // test.
        qmx_mem_fail_off();
    }
    qmx_free_iffeature(src);
}

TEST_F(FeatureTest, IffRefLookupComparesThePrefixOverItsLength) {
    dlq_hdr_t refQ;
    dlq_createSQue(&refQ);
    // Has no name and stands first in the queue, so each lookup must step over it without
    // comparing a missing name.
    qmx_iff_ref_t *nameless = qmx_new_iff_ref(X("p"), 1, nullptr);
    qmx_iff_ref_t *pa = qmx_new_iff_ref(X("pre:x"), 3, X("a"));  // prefix "pre"
    qmx_iff_ref_t *qa = qmx_new_iff_ref(X("q"), 1, X("a"));
    // Queue order decides ties: both pa and qa are named "a", and a lookup without a prefix gives
    // pa because it was queued first.
    for (qmx_iff_ref_t *r : {nameless, pa, qa}) {
        dlq_enque(&r->qhdr, &refQ);
    }
    EXPECT_EQ(S(pa->prefix), "pre");
    struct Case {
        const char *prefix;
        uint32_t len;
        const char *name;
        qmx_iff_ref_t *want;
    } cases[] = {
        {nullptr, 0, "a", pa},    // no prefix asked: any
        {"pre", 3, "a", pa},      //
        {"prefix", 3, "a", pa},   // only the first len bytes count
        {"pr", 2, "a", nullptr},  // shorter prefix is another prefix
        {"q", 1, "a", qa},        //
        {"q", 1, "b", nullptr},   //
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix ? c.prefix : "-") + "/" + std::to_string(c.len) + ":" + c.name);
        // Both lookup functions must agree on each row.
        EXPECT_EQ(qmx_find_iff_ref(&refQ, c.prefix ? X(c.prefix) : nullptr, c.len, X(c.name)), c.want);
        EXPECT_EQ(qmx_match_iff_ref(&refQ, c.prefix ? X(c.prefix) : nullptr, c.len, X(c.name)), c.want);
    }
    EXPECT_EQ(qmx_find_iff_ref(nullptr, nullptr, 0, X("a")), nullptr);
    EXPECT_EQ(qmx_find_iff_ref(&refQ, nullptr, 0, nullptr), nullptr);

    qmx_iffeature_t iff{};
    iff.refQ = refQ;  // borrow the queue for the first-feature lookup
    // Copying the header leaves the first and last records still pointing at the old one, so both
    // are relinked to the new header. This works because the queue is not empty. From here on refQ
    // is stale and only iff.refQ may be used.
    iff.refQ.next->prev = &iff.refQ;
    iff.refQ.prev->next = &iff.refQ;
    EXPECT_EQ(qmx_get_iffeature_ref_feature(&iff), nullptr);
    qmx_feature_t feat{};
    // Only the last record is bound, so the lookup has to go past two unbound references before it
    // finds a feature.
    qa->feature = &feat;
    EXPECT_EQ(qmx_get_iffeature_ref_feature(&iff), &feat);
    EXPECT_EQ(qmx_first_iff_feature(&iff), &feat);
    // Frees the three references. The features they point to are not theirs, which is why feat can
    // live on the stack.
    while (auto *r = dlq_dequeRec<qmx_iff_ref_t>(&iff.refQ)) {
        qmx_free_iff_ref(r);
    }
}

// ------------------------------------------------------------------ lookups

TEST_F(FeatureTest, FindIfFeatureTreatsTheModulePrefixAsNone) {
    dlq_hdr_t que;
    dlq_createSQue(&que);
    auto add = [&](const char *prefix, const char *name) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->prefix = schema_build::dup(prefix);
        iff->name = schema_build::dup(name);
        dlq_enque(&iff->qhdr, &que);
        return iff;
    };
    // Three records with overlapping names: plain "a", "m:b" with the module's own prefix, and
    // "o:a" with a foreign one.
    qmx_iffeature_t *bare = add(nullptr, "a");
    qmx_iffeature_t *own = add("m", "b");
    qmx_iffeature_t *other = add("o", "a");
    struct Case {
        const char *prefix;
        const char *name;
        qmx_iffeature_t *want;
    } cases[] = {
        {nullptr, "a", bare}, {"m", "a", bare}, {"o", "a", other},   {"x", "a", nullptr},
        {nullptr, "b", own},  {"m", "b", own},  {"o", "b", nullptr}, {nullptr, "c", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix ? c.prefix : "-") + ":" + c.name);
        // The last argument is the module's own prefix. Asking for "m:a" finds the plain "a", and
        // asking for plain "b" finds "m:b", but a foreign prefix has to match: "x:a" finds
        // nothing.
        EXPECT_EQ(qmx_find_iffeature(&que, c.prefix ? X(c.prefix) : nullptr, X(c.name), X("m")), c.want);
    }
    // Releases all the queued records, so those returned by add need no free of their own.
    qmx_clean_iffeatureQ(&que);
}

TEST_F(FeatureTest, FindFeatureThroughSubmodulesByYangVersion) {
    qmx_module_t *m10 = mods_.module("m10", "a", 1);
    // The third argument makes m10 include the submodule. Without it, as on the next line, the
    // submodule belongs to the module but is not included.
    qmx_module_t *inc10 = mods_.submodule(m10, "m10-inc", m10);
    qmx_module_t *other10 = mods_.submodule(m10, "m10-other");
    qmx_feature_t *f_inc = Modules::feature(inc10, "fi");
    qmx_feature_t *f_other = Modules::feature(other10, "fo");
    qmx_feature_t *f_main = Modules::feature(m10, "fm");

    EXPECT_EQ(qmx_find_feature(m10, X("fm")), f_main);
    EXPECT_EQ(qmx_find_feature(m10, X("fi")), f_inc);
    EXPECT_EQ(qmx_find_feature(m10, X("fo")), nullptr) << "YANG 1.0: only included submodules";
    // The two searches differ in both directions: this one also looks into submodules that are not
    // included, but it does not go up from a submodule to its module.
    EXPECT_EQ(qmx_find_feature_all(m10, X("fo")), f_other);
    EXPECT_EQ(qmx_find_feature(inc10, X("fm")), f_main) << "a submodule sees its module's features";
    EXPECT_EQ(qmx_find_feature_all(inc10, X("fm")), nullptr) << "no parent search";

    qmx_module_t *m11 = mods_.module("m11", "b", 2);
    qmx_module_t *other11 = mods_.submodule(m11, "m11-other");
    qmx_feature_t *f11 = Modules::feature(other11, "f");
    EXPECT_EQ(qmx_find_feature(m11, X("f")), f11) << "YANG 1.1: every submodule";
    // The name is that of the submodule that defines the feature, not that of the main module.
    EXPECT_EQ(S(qmx_get_feature_modname(f11)), "m11-other");
    EXPECT_EQ(qmx_get_feature_modname(nullptr), nullptr);

    // Capture starts only here, so the report found below comes from the calls with missing
    // arguments.
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(qmx_find_feature(nullptr, X("f")), nullptr);
    EXPECT_EQ(qmx_find_feature_que(&m11->featureQ, nullptr), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

// ------------------------------------------------------------------ settings

TEST_F(FeatureTest, DisableByNameAloneOrByModule) {
    struct Case {
        const char *text;
        bool m_enabled;
        bool n_enabled;
    } cases[] = {
        {"f", false, false}, {"m:f", false, true},  {"x:f", true, true},
        {"m:g", true, true}, {"a:b:f", true, true},  // two colons: a plain feature name that matches nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Entries are global and accumulate, so each row starts from an empty table. The features
        // are new as well, because an answer once given stays cached in the feature.
        qmx_feature_cleanup();
        qmx_feature_init();
        Modules mods;
        qmx_feature_t *mf = Modules::feature(mods.module("m", "m"), "f");
        qmx_feature_t *nf = Modules::feature(mods.module("n", "n"), "f");
        // A bare name applies in each module that has the feature, so "f" disables both; "m:f"
        // reaches only the one in m.
        ASSERT_EQ(qmx_set_feature_enable_entry(X(c.text), false), NO_ERR);
        EXPECT_EQ(qmx_feature_enabled(mf), c.m_enabled);
        EXPECT_EQ(qmx_feature_enabled(nf), c.n_enabled);
    }
}

TEST_F(FeatureTest, EnableThenDisableOfOneTextStaysEnabled) {
    qmx_feature_t *f = Modules::feature(mods_.module("m", "m"), "f");
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(qmx_set_feature_enable_entry(X("m:f"), true), NO_ERR);
    EXPECT_EQ(qmx_set_feature_enable_entry(X("m:f"), true), NO_ERR) << "same value again";
    // The first value for a text wins. A repeat of the same value is accepted, a different one is
    // refused and leaves the entry as it was.
    EXPECT_EQ(qmx_set_feature_enable_entry(X("m:f"), false), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nFeature 'm:f' already enabled so ignoring new value")) << log.text();
    EXPECT_TRUE(qmx_feature_enabled(f));
    EXPECT_EQ(qmx_set_feature_enable_entry(nullptr, true), ERR_MISSING_PARAMETER);
}

TEST_F(FeatureTest, EnableDefaultFalseNeedsAnExplicitEnable) {
    // Must come before the features are created, since each copies the default at that moment.
    qmx_set_feature_enable_default(false);
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *plain = Modules::feature(mod, "plain");
    qmx_feature_t *named = Modules::feature(mod, "named");
    ASSERT_EQ(qmx_set_feature_enable_entry(X("named"), true), NO_ERR);
    EXPECT_FALSE(qmx_feature_enabled(plain));
    EXPECT_TRUE(qmx_feature_enabled(named));
}

TEST_F(FeatureTest, CodeEntries) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Code entries need the form module:feature with exactly one colon, whereas an enable entry
    // also accepts a bare name.
    EXPECT_EQ(qmx_set_feature_code_entry(X("nocolon"), QMX_FEATURE_CODE_STATIC), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_set_feature_code_entry(X("a:b:c"), QMX_FEATURE_CODE_STATIC), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_set_feature_code_entry(X(""), QMX_FEATURE_CODE_STATIC), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_set_feature_code_entry(nullptr, QMX_FEATURE_CODE_STATIC), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_set_feature_code_entry(X("m:f"), QMX_FEATURE_CODE_STATIC), NO_ERR);
    EXPECT_EQ(qmx_set_feature_code_entry(X("m:f"), QMX_FEATURE_CODE_STATIC), NO_ERR);
    EXPECT_TRUE(log.contains("\nFeature 'm:f' already set with same value"));
    // A conflicting mode is an error and the first one stays: f is still static when the settings
    // are applied below.
    EXPECT_EQ(qmx_set_feature_code_entry(X("m:f"), QMX_FEATURE_CODE_DYNAMIC), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: feature 'm:f' already set with conflicting value"));

    // An enable entry for the same text is the same entry: its code mode can be added.
    EXPECT_EQ(qmx_set_feature_enable_entry(X("m:g"), false), NO_ERR);
    EXPECT_EQ(qmx_set_feature_code_entry(X("m:g"), QMX_FEATURE_CODE_STATIC), NO_ERR);

    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *f = Modules::feature(mod, "f");
    qmx_feature_t *g = Modules::feature(mod, "g");
    // Applies the collected entries to the module's features. The entry for f holds only a code
    // mode, so f keeps its default enable value; the one for g holds both.
    qmx_set_features_for_mod(mod);
    EXPECT_EQ(f->code, QMX_FEATURE_CODE_STATIC);
    EXPECT_TRUE(f->enabled);
    EXPECT_EQ(g->code, QMX_FEATURE_CODE_STATIC);
    EXPECT_FALSE(g->enabled);
    EXPECT_TRUE(f->flags & QMX_FEATURE_FL_PARMS_SET);
}

TEST_F(FeatureTest, InstrumentationDisableOverridesCommandLineEnable) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *f = Modules::feature(mod, "f");
    qmx_feature_t *g = Modules::feature(mod, "g");
    ASSERT_EQ(qmx_set_feature_enable_entry(X("m:f"), true), NO_ERR);
    ASSERT_EQ(qmx_set_feature_enable_entry(X("m:g"), false), NO_ERR);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Only the disabling direction overrides an entry made earlier.
    EXPECT_EQ(qmx_set_feature_enable(X("m"), X("f"), false), NO_ERR);
    EXPECT_TRUE(log.contains("\nFeature 'f' disabled in HRX, overriding CLI enable"));
    // NO_ERR is returned even though the enable has no effect, so the caller cannot tell from the
    // status that the feature stays disabled.
    EXPECT_EQ(qmx_set_feature_enable(X("m"), X("g"), true), NO_ERR);  // no force: the disable stays
    // The entry is made before the feature exists. It is kept by name and takes effect at the
    // feature's first enable test.
    EXPECT_EQ(qmx_set_feature_enable(X("m"), X("h"), false), NO_ERR);
    qmx_feature_t *h = Modules::feature(mod, "h");
    EXPECT_FALSE(qmx_feature_enabled(f));
    EXPECT_FALSE(qmx_feature_enabled(g));
    EXPECT_FALSE(qmx_feature_enabled(h));
    EXPECT_EQ(qmx_set_feature_enable(nullptr, X("h"), false), ERR_MISSING_PARAMETER);
}

TEST_F(FeatureTest, InitTwiceIsAnInternalErrorAndSettingsNeedInit) {
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    ASSERT_EQ(qmx_set_feature_enable_entry(X("f"), false), NO_ERR);
    // The repeated call must report and return without clearing the table; the disable entry made
    // just before is used to prove it.
    qmx_feature_init();
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file '")) << log.text();
    qmx_feature_t *f = Modules::feature(mods_.module("m", "m"), "f");
    EXPECT_FALSE(qmx_feature_enabled(f)) << "the second init changed nothing";

    qmx_feature_cleanup();
    EXPECT_EQ(qmx_set_feature_enable_entry(X("f"), false), ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_EQ(qmx_set_feature_code_entry(X("m:f"), 1), ERR_INT_WRONG_INIT_SEQUENCE);
    // Restores the initialized state that the fixture's TearDown expects to clean up.
    qmx_feature_init();
}

// ------------------------------------------------------------------ enable test

TEST_F(FeatureTest, IfFeatureOnDisabledFeatureDisables) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *base = Modules::feature(mod, "base");
    qmx_feature_t *dep = Modules::feature(mod, "dep");
    qmx_feature_t *dep2 = Modules::feature(mod, "dep2");
    // Builds a chain: dep2 needs dep, and dep needs base.
    depends_on(dep, base);
    depends_on(dep2, dep);
    ASSERT_EQ(qmx_set_feature_enable_entry(X("base"), false), NO_ERR);
    EXPECT_TRUE(dep->enabled) << "its own enable value stays true";
    // The far end is asked first, while no answer is cached yet, so the disable must travel
    // through both links in a single call.
    EXPECT_FALSE(qmx_feature_enabled(dep2));
    EXPECT_FALSE(qmx_feature_enabled(dep));
    EXPECT_FALSE(qmx_feature_enabled(base));
}

TEST_F(FeatureTest, UnresolvedIfFeatureDisables) {
    qmx_feature_t *f = Modules::feature(mods_.module("m", "m"), "f");
    // The feature pointer is never set, as for a name that could not be resolved; such a
    // dependency counts as not fulfilled.
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->name = schema_build::dup("unknown");
    dlq_enque(&iff->qhdr, &f->iffeatureQ);
    ASSERT_EQ(qmx_set_feature_code_entry(X("m:f"), QMX_FEATURE_CODE_STATIC), NO_ERR);
    EXPECT_FALSE(qmx_feature_enabled(f));
    EXPECT_EQ(f->code, QMX_FEATURE_CODE_STATIC) << "the settings are applied all the same";
}

TEST_F(FeatureTest, AnswerStaysCachedWhenEntriesChange) {
    qmx_feature_t *f = Modules::feature(mods_.module("m", "m"), "f");
    // This first call fixes the answer. The later entry is accepted with NO_ERR but no longer
    // changes this feature, so settings have to be made before the first enable test.
    EXPECT_TRUE(qmx_feature_enabled(f));
    ASSERT_EQ(qmx_set_feature_enable_entry(X("m:f"), false), NO_ERR);
    EXPECT_TRUE(qmx_feature_enabled(f));
    EXPECT_TRUE(f->flags & QMX_FEATURE_FL_CACHED);
}

// A YANG 1.1 record names the first feature of its expression; the expression decides.
TEST_F(FeatureTest, ExpressionDecidesOverItsFirstFeature) {
    qmx_module_t *mod = mods_.module("m", "m", 2);
    qmx_feature_t *a = Modules::feature(mod, "a");
    qmx_feature_t *f = Modules::feature(mod, "f");
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->name = schema_build::dup("not a");
    iff->tkc = tk_new_chain();
    tk_setup_chain_feature(iff->tkc, iff->name);
    ASSERT_EQ(tk_tokenize_input(iff->tkc, mod), NO_ERR);
    qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, X("a"));
    ref->feature = a;
    dlq_enque(&ref->qhdr, &iff->refQ);
    // Points at an enabled feature on purpose: if this pointer decided, f would be enabled. The
    // expression "not a" is false while a is enabled, so f must be disabled.
    iff->feature = a;
    dlq_enque(&iff->qhdr, &f->iffeatureQ);
    EXPECT_TRUE(qmx_feature_enabled(a));
    EXPECT_FALSE(qmx_feature_enabled(f));
}

// Features whose if-features name each other: the parser reports the loop; the enable
// test must still end.
TEST_F(FeatureTest, IfFeatureLoopIsDisabledNotEndless) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_feature_t *a = Modules::feature(mod, "a");
    qmx_feature_t *b = Modules::feature(mod, "b");
    depends_on(a, b);
    depends_on(b, a);
    // Each feature is enabled by its own value, so the false answers come from the loop alone. The
    // same holds for the feature below that names itself.
    EXPECT_FALSE(qmx_feature_enabled(a));
    EXPECT_FALSE(qmx_feature_enabled(b));
    qmx_feature_t *self = Modules::feature(mod, "self");
    depends_on(self, self);
    EXPECT_FALSE(qmx_feature_enabled(self));
}

// ------------------------------------------------------------------ walks

struct Visit {
    std::vector<std::string> seen;
    // Far above the number of features in these tests, so a walk runs to its end unless the test
    // lowers it.
    size_t stop_after = 1000;
};

// The cookie must point to a Visit. With stop_after 1 the first call stores one name, finds 1 < 1
// false and so ends the walk.
boolean visit_cb(qmx_module_t *, qmx_feature_t *f, void *cookie) {
    auto *v = static_cast<Visit *>(cookie);
    v->seen.push_back(S(f->name));
    return v->seen.size() < v->stop_after;
}

TEST_F(FeatureTest, WalkCoversIncludedSubmodulesAndStopsOnFalse) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_module_t *sub = mods_.submodule(mod, "m-sub", mod);
    qmx_module_t *hidden = mods_.submodule(mod, "m-hidden");  // not included by m
    Modules::feature(mod, "a");
    qmx_feature_t *b = Modules::feature(mod, "b");
    Modules::feature(sub, "c");
    Modules::feature(hidden, "x");
    // Set directly on the record without a settings entry; the walks and counts restricted to
    // enabled features must honour it.
    b->enabled = false;

    Visit all;
    // The last argument restricts the walk to enabled features. The module's own features come
    // first in creation order, then those of included submodules.
    qmx_for_all_features(mod, visit_cb, &all, false);
    EXPECT_EQ(all.seen, (std::vector<std::string>{"a", "b", "c"}));
    Visit enabled;
    qmx_for_all_features(mod, visit_cb, &enabled, true);
    EXPECT_EQ(enabled.seen, (std::vector<std::string>{"a", "c"}));
    Visit first_only;
    first_only.stop_after = 1;
    // Stopping in the main module must end the whole walk, so c of the submodule is not visited
    // either.
    qmx_for_all_features(mod, visit_cb, &first_only, false);
    EXPECT_EQ(first_only.seen, std::vector<std::string>{"a"}) << "submodules included";

    // a, b and c, without x from the submodule that is not included; the enabled count also drops
    // b.
    EXPECT_EQ(qmx_feature_count(mod, false), 3u);
    EXPECT_EQ(qmx_feature_count(mod, true), 2u);
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(qmx_feature_count(nullptr, false), 0u);
    qmx_for_all_features(mod, nullptr, nullptr, false);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(FeatureTest, EnabledByModuleNameInTheRegistry) {
    def_reg_init();
    xmlns_init();
    qmx_reset_cur_modQ();
    // Created directly instead of through mods_, because the registry takes the module over and
    // releases it at cleanup; a second owner would free it twice.
    qmx_module_t *mod = qmx_new_module();
    mod->name = schema_build::dup("reg");
    mod->ismod = true;
    qmx_feature_t *f = Modules::feature(mod, "f");
    f->enabled = false;
    Modules::feature(mod, "g");
    ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);

    EXPECT_FALSE(qmx_feature_enabled_str(X("reg"), nullptr, X("f")));
    EXPECT_TRUE(qmx_feature_enabled_str(X("reg"), nullptr, X("g")));
    // An unknown feature and an unknown module both give false, the same answer as for a disabled
    // feature.
    EXPECT_FALSE(qmx_feature_enabled_str(X("reg"), nullptr, X("none")));
    EXPECT_FALSE(qmx_feature_enabled_str(X("other"), nullptr, X("g")));
    {
        // The inner scope ends the capture before the registries are taken down.
        tesk_test::LogCapture log(LOG_DEBUG_WRITE);
        EXPECT_FALSE(qmx_feature_enabled_str(nullptr, nullptr, X("g")));
        EXPECT_TRUE(log.contains("Error: INTERNAL"));
    }
    // The registered module is released first, while the namespace and definition tables it was
    // entered in still exist; the teardown runs in the reverse order of the set-up.
    qmx_registry_cleanup();
    xmlns_cleanup();
    def_reg_cleanup();
}

}  // namespace
