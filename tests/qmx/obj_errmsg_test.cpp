// Custom error messages of schema objects (records, the errmsg extension handler and the
// choice of the message that fits an error) and the error-message dictionary.

#include "obj_errmsg.h"

#include <gtest/gtest.h>

#include <string>

#include "errmsg_dict.h"
#include "ext.h"
#include "log.h"
#include "obj_test_builders.h"
#include "qmx_appinfo.h"
#include "qmx_errinfo.h"
#include "support/test_util.h"
#include "yang.h"

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

namespace {

// Checks the two places custom error messages are kept: records queued on a schema object, and a
// dictionary keyed by name and number. Small helpers add a record to an object and read back the
// text chosen for an error, so the choice tests compare plain strings. The extension tests build a
// statement with its nested statements, hand it to errmsg_ext_cb and then read the record from the
// leaf's queue. Each fixture sets up its registry or dictionary before a test and clears it
// afterwards, and an allocation balance watches the memory used in between.
constexpr uint32_t kObjectContext = 4;

// Null stands both for an object without a side record and for a side record without a message
// queue, so a test can ask for "no messages" without creating either.
dlq_hdr_t *messages_of(const obj_template_t *obj) {
    return obj_extra(obj) ? obj_extra(obj)->errmsgQ : nullptr;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void; after a failed call
// the caller therefore goes on with a null record.
obj_errmsg_t *add_message(obj_template_t *obj, const char *msg, const char *lang = nullptr) {
    obj_errmsg_t *rec = nullptr;
    EXPECT_EQ(new_errmsg(obj, X(msg), &rec), NO_ERR);
    if (lang) {
        EXPECT_EQ(obj_errmsg_set_lang(rec, X(lang)), NO_ERR);
    }
    return rec;
}

std::string chosen(obj_template_t *obj, const char *tag, const char *apptag, const char *lang) {
    obj_errmsg_t *rec =
        obj_find_fitting_errmsg(obj, X(tag), apptag ? X(apptag) : nullptr, lang ? X(lang) : nullptr);
    return rec ? S(rec->msg) : "<none>";
}

TEST(ErrmsgChoice, FiltersAndLanguages) {
    // Declared before the schema: locals are destroyed in reverse order, so the balance is taken
    // after the schema has freed its objects and their messages.
    tesk_test::AllocBalance balance;
    Schema s;
    obj_template_t *leaf = s.leaf("l");
    obj_errmsg_t *app = add_message(leaf, "app only");
    // The last argument tells the two filter kinds apart: false compares the tag with the error's
    // app-tag, true with its error-tag.
    ASSERT_EQ(new_errmsg_filter(app, X("too-big"), false), NO_ERR);
    obj_errmsg_t *tagged = add_message(leaf, "german", "de");
    ASSERT_EQ(new_errmsg_filter(tagged, X("invalid-value"), true), NO_ERR);
    // With neither filter nor language this record fits every error, so it must come last; queued
    // first it would win each case below.
    add_message(leaf, "any error");

    struct Case {
        const char *tag;
        const char *apptag;
        const char *lang;
        const char *msg;
    } cases[] = {
        {"invalid-value", nullptr, nullptr, "german"},      // no app-tag: the app-tag message never fits
        {"invalid-value", "too-big", nullptr, "app only"},  // first fitting in statement order
        {"invalid-value", nullptr, "en", "any error"},      // "de" skipped, no-language message taken
        {"invalid-value", nullptr, "de", "german"},
        {"bad-element", nullptr, "de", "any error"},   // the error-tag filter does not fit
        {"bad-element", "too-big", "en", "app only"},  // no language: fits every language
    };
    // For example, bad-element with too-big and "en" takes the first record, because its app-tag
    // filter fits and it has no language; without the app-tag the first two records drop out and
    // the third is left.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "/" + (c.apptag ? c.apptag : "-") + "/" + (c.lang ? c.lang : "-"));
        EXPECT_EQ(chosen(leaf, c.tag, c.apptag, c.lang), c.msg);
    }
    EXPECT_EQ(chosen(s.leaf("bare"), "invalid-value", nullptr, nullptr), "<none>");
}

TEST(ErrmsgRecords, ArgumentsAndClean) {
    tesk_test::AllocBalance balance;
    Schema s;
    obj_template_t *leaf = s.leaf("l");
    EXPECT_EQ(new_errmsg(nullptr, X("m"), nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_errmsg(leaf, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_extra(leaf), nullptr);  // nothing made for a refused call
    obj_errmsg_t *rec = add_message(leaf, "value %s too big");
    EXPECT_EQ(new_errmsg_parm(rec, X("../max")), NO_ERR);
    EXPECT_EQ(new_errmsg_parm(nullptr, X("x")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_errmsg_filter(rec, nullptr, true), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_errmsg_set_lang(rec, X("en")), NO_ERR);
    EXPECT_EQ(obj_errmsg_set_lang(rec, X("fr")), NO_ERR);  // the old language is freed
    EXPECT_EQ(S(rec->lang), "fr");
    EXPECT_EQ(dlq_count(&rec->parmQ), 1u);
    obj_clean_errmsgQ(leaf);
    // The queue itself is gone after the clean, not merely empty, so the object looks as if it
    // never had messages.
    EXPECT_EQ(messages_of(leaf), nullptr);
    obj_clean_errmsgQ(nullptr);
    // Messages left on a template go with it (checked by the allocation balance).
    add_message(s.leaf("other"), "kept until the template is freed");
}

class ErrmsgExtension : public ::testing::Test {
protected:
    // The general extension registry has to exist before the errmsg handler can register in it,
    // and TearDown undoes the two in the opposite order.
    void SetUp() override { ext_init(); }
    void TearDown() override {
        errmsg_ext_cleanup();
        ext_cleanup();
    }
    // The extension usage with its nested statements, as the parser leaves it.
    qmx_appinfo_t *usage(const char *msg) {
        // The usage hangs on holder_ and not on the leaf under test, so a message found on the
        // leaf can only have come from the handler.
        qmx_appinfo_t *ai = Schema::usage(obj_make_appinfoQ(holder_), "twx", "errmsg", msg);
        Schema::usage(ai->appinfoQ, "twx", "errmsg-parm", "../name");
        Schema::usage(ai->appinfoQ, "twx", "errmsg-tag", "invalid-value");
        Schema::usage(ai->appinfoQ, "other", "errmsg-apptag", "range");  // any prefix
        Schema::usage(ai->appinfoQ, "twx", "errmsg-lang", "en");
        Schema::usage(ai->appinfoQ, "twx", "errmsg-unknown", "ignored");
        Schema::usage(ai->appinfoQ, "twx", "errmsg-parm", nullptr);  // no argument: passed over
        return ai;
    }
    // Members are destroyed in reverse order, so the balance comes first to outlive the schema,
    // and s must stand before holder_, whose initializer calls it.
    tesk_test::AllocBalance balance_;
    Schema s;
    obj_template_t *holder_ = s.make(OBJ_KIND_CONTAINER, "holder");
    yang_pcb_t pcb_{};
};

TEST_F(ErrmsgExtension, RegisteredOnceUntilCleanup) {
    EXPECT_EQ(errmsg_ext_init(), NO_ERR);
    EXPECT_EQ(errmsg_ext_init(), ERR_INT_WRONG_INIT_SEQUENCE);
    errmsg_ext_cleanup();
    EXPECT_EQ(errmsg_ext_init(), NO_ERR);
}

TEST_F(ErrmsgExtension, HandlerStoresTheStatementOnTheObject) {
    obj_template_t *leaf = s.leaf("l");
    qmx_appinfo_t *ai = usage("name %s is taken");
    LogCapture log(LOG_DEBUG_DEBUG2);
    ASSERT_EQ(errmsg_ext_cb(&pcb_, nullptr, nullptr, nullptr, ai, ai->value, kObjectContext, leaf), NO_ERR);
    EXPECT_TRUE(log.contains("\nAdd errmsg 'name %s is taken' for object 'l'"));
    ASSERT_NE(messages_of(leaf), nullptr);
    obj_errmsg_t *rec = dlq_firstRec<obj_errmsg_t>(messages_of(leaf));
    EXPECT_EQ(S(rec->msg), "name %s is taken");
    EXPECT_EQ(S(rec->lang), "en");
    // Two errmsg-parm statements were given, but the one without an argument adds no record.
    EXPECT_EQ(dlq_count(&rec->parmQ), 1u);
    EXPECT_EQ(S(dlq_firstRec<obj_errmsg_parm_t>(&rec->parmQ)->expr), "../name");
    // Filters keep statement order: errmsg-tag came first and is an error-tag filter,
    // errmsg-apptag second and is not.
    auto *f1 = dlq_firstRec<obj_errmsg_filter_t>(&rec->filterQ);
    ASSERT_NE(f1, nullptr);
    EXPECT_TRUE(f1->is_error_tag);
    EXPECT_EQ(S(f1->tag), "invalid-value");
    auto *f2 = dlq_nextRec(f1);
    ASSERT_NE(f2, nullptr);
    EXPECT_FALSE(f2->is_error_tag);
    EXPECT_EQ(S(f2->tag), "range");
    // One fitting filter is enough: bad-element fails the error-tag filter, yet the app-tag
    // "range" still selects the record.
    EXPECT_EQ(chosen(leaf, "bad-element", "range", "en"), "name %s is taken");
}

TEST_F(ErrmsgExtension, HandlerRefusalsAndSkips) {
    obj_template_t *leaf = s.leaf("l");
    qmx_appinfo_t *ai = usage("m");
    EXPECT_EQ(errmsg_ext_cb(nullptr, nullptr, nullptr, nullptr, ai, ai->value, kObjectContext, leaf),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(errmsg_ext_cb(&pcb_, nullptr, nullptr, nullptr, nullptr, ai->value, kObjectContext, leaf),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(errmsg_ext_cb(&pcb_, nullptr, nullptr, nullptr, ai, nullptr, kObjectContext, leaf),
              ERR_MISSING_PARAMETER);
    // A usage in another context than an object is no error; the handler leaves it alone and
    // reports success.
    EXPECT_EQ(errmsg_ext_cb(&pcb_, nullptr, nullptr, nullptr, ai, ai->value, 2, leaf), NO_ERR);
    pcb_.grpresolve = true;  // a grouping's objects are handled where the grouping is used
    // The null usage was refused above but passes here, which shows that grpresolve is tested
    // before the arguments.
    EXPECT_EQ(errmsg_ext_cb(&pcb_, nullptr, nullptr, nullptr, nullptr, nullptr, kObjectContext, leaf),
              NO_ERR);
    EXPECT_EQ(messages_of(leaf), nullptr);
}

// ---- the dictionary

class ErrmsgDict : public ::testing::Test {
protected:
    void SetUp() override { errmsg_dict_init(); }
    void TearDown() override { free_errmsg_dict(); }
    tesk_test::AllocBalance balance_;
};

TEST_F(ErrmsgDict, NumbersAreUniqueWithinOneName) {
    // Three records share number 10, so only the name can keep them apart.
    qmx_errmsg_t *first = qmx_new_errmsg(10, X("first"));
    qmx_errmsg_t *again = qmx_new_errmsg(10, X("again"));
    qmx_errmsg_t *other = qmx_new_errmsg(10, X("other name"));
    qmx_errmsg_t *eleven = qmx_new_errmsg(11, X("eleven"));
    EXPECT_EQ(new_errmsg_dict(X("app"), first), NO_ERR);
    EXPECT_EQ(new_errmsg_dict(X("app"), again), ERR_DUPLICATE_ENTRY);
    qmx_free_errmsg(again);  // refused: still the caller's
    EXPECT_EQ(new_errmsg_dict(X("sys"), other), NO_ERR);
    EXPECT_EQ(new_errmsg_dict(X("app"), eleven), NO_ERR);
    EXPECT_EQ(find_errmsg_dict(X("app"), 10), first);
    EXPECT_EQ(find_errmsg_dict(X("sys"), 10), other);
    EXPECT_EQ(find_errmsg_dict(X("app"), 11), eleven);
    EXPECT_EQ(find_errmsg_dict(X("app"), 12), nullptr);
    EXPECT_EQ(find_errmsg_dict(X("none"), 10), nullptr);
    EXPECT_EQ(find_errmsg_dict(nullptr, 10), nullptr);
}

TEST_F(ErrmsgDict, NameLengthAndArguments) {
    // Seven characters is the longest name accepted. The same record is offered again after the
    // refusal, so a refused call must neither keep nor free it.
    qmx_errmsg_t *rec = qmx_new_errmsg(1, X("m"));
    EXPECT_EQ(new_errmsg_dict(X("eightchr"), rec), ERR_INT_MALLOC_FAILED);
    EXPECT_EQ(new_errmsg_dict(X("sevench"), rec), NO_ERR);
    EXPECT_EQ(find_errmsg_dict(X("sevench"), 1), rec);
    EXPECT_EQ(find_errmsg_dict(X("eightchr"), 1), nullptr);
    EXPECT_EQ(new_errmsg_dict(nullptr, rec), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_errmsg_dict(X("x"), nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ErrmsgDict, LargeNumbersCompareUnsigned) {
    // Read as a signed int, 0x80000000 would be negative and sort below 1; both numbers must still
    // be found under one name.
    qmx_errmsg_t *big = qmx_new_errmsg(0x80000000u, X("big"));
    qmx_errmsg_t *small = qmx_new_errmsg(1, X("small"));
    EXPECT_EQ(new_errmsg_dict(X("n"), big), NO_ERR);
    EXPECT_EQ(new_errmsg_dict(X("n"), small), NO_ERR);
    EXPECT_EQ(find_errmsg_dict(X("n"), 0x80000000u), big);
    EXPECT_EQ(find_errmsg_dict(X("n"), 1), small);
}

}  // namespace
