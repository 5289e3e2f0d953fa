// The unique-statement check of list entries: violations and their marks, exempt entries,
// state statements, repeated components, several statements and the error callback; and the
// duplicate check of list keys and leaf-list values.

#include "val_unique.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "obj_key.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Checks two rules over instance trees of one list, srv, with key name and leafs ip and port: no
// two entries may agree on the leafs of a unique statement, and no key or leaf-list value may
// repeat. A test first queues statements on the list object with unique(), then adds entries with
// entry(), and run() starts the check at the first entry under top. Statements stay on list_ for
// the whole test, so a second run() checks the same ones against the changed tree. Results are
// read from the returned status, the res field of the entries, and the log or a callback.
class ValUnique : public val_build::TopFixture {
protected:
    void SetUp() override {
        TopFixture::SetUp();
        list_ = schema_.make(OBJ_KIND_LIST, "srv", top_);
        name_ = schema_.leaf("name", list_);
        Schema::key(list_, name_);
        ip_ = schema_.leaf("ip", list_);
        port_ = schema_.leaf("port", list_, QMX_BT_UINT16);
        // Numbering comes after the last child is made; a test that adds schema nodes later
        // numbers them again.
        val_build::number_children(top_);
        val_build::number_children(list_);
    }

    // Queues the components in the order given and joins their names with single spaces as the
    // text of the statement, so {"ip", "port"} is stored as "ip port".
    obj_unique_t *unique(std::initializer_list<const char *> comps, boolean config = true) {
        obj_unique_t *un = obj_new_unique();
        std::string text;
        for (const char *comp : comps) {
            obj_unique_comp_t *c = obj_new_unique_comp();
            c->xpath = xml_strdup(X(comp));
            // The new component is not queued yet, so it is compared only with those before it.
            // For {"ip", "ip"} the first stays unmarked and the second becomes the duplicate.
            for (obj_unique_comp_t *prev = obj_first_unique_comp(un); prev;
                 prev = obj_next_unique_comp(prev)) {
                c->isduplicate = c->isduplicate || S(prev->xpath) == comp;
            }
            dlq_enque(&c->qhdr, &un->compQ);
            text += (text.empty() ? "" : " ") + std::string(comp);
        }
        un->xpath = xml_strdup(X(text.c_str()));
        un->isconfig = config;
        // Statements are checked in queue order, so the order of calls to unique() decides which
        // one fails first.
        dlq_enque(&un->qhdr, &list_->def.list->uniqueQ);
        return un;
    }

    // An entry with its key and, when given, its ip and port.
    val_value_t *entry(val_value_t *top, const char *key, const char *ip, int port) {
        val_value_t *e = vals_.entry(list_, key_obj(), key);
        if (ip) {
            EXPECT_EQ(vals_.adopt(vals_.str(ip_, ip), e), NO_ERR);
        }
        // Only a negative port leaves the leaf out. Zero is an ordinary value, and the test with
        // many entries starts from it.
        if (port >= 0) {
            val_value_t *p = vals_.node(port_);
            p->v.num.u = static_cast<uint32_t>(port);
            EXPECT_EQ(vals_.adopt(p, e), NO_ERR);
        }
        // The entry goes to the end of the tree's build order, which matters because the later of
        // two equal entries is the one marked.
        EXPECT_EQ(vals_.adopt(e, top), NO_ERR);
        return e;
    }
    obj_template_t *key_obj() const { return name_; }

    // With no callback a violation is logged as a warning; with one, the callback gets the entry
    // and the compared components, and the warning is left out.
    status_t run(val_value_t *top, val_unique_errcb_t cb = nullptr) {
        return unique_chk(nullptr, nullptr, list_, top, val_child_find_obj(top, list_), top, cb);
    }

    obj_template_t *list_ = nullptr;
    obj_template_t *name_ = nullptr;
    obj_template_t *ip_ = nullptr;
    obj_template_t *port_ = nullptr;
};

TEST_F(ValUnique, SecondEqualEntryIsMarkedAndARerunClearsIt) {
    unique({"ip", "port"});
    val_value_t *top = vals_.node(top_);
    val_value_t *a = entry(top, "a", "10.0.0.1", 80);
    entry(top, "b", "10.0.0.1", 81);
    val_value_t *c = entry(top, "c", "10.0.0.1", 80);
    LogCapture log(LOG_DEBUG_WARN);
    EXPECT_EQ(run(top), ERR_UNIQUE_STMT_TEST_FAILED);
    EXPECT_EQ(a->res, NO_ERR);
    EXPECT_EQ(c->res, ERR_UNIQUE_STMT_TEST_FAILED);
    EXPECT_TRUE(log.contains("\nWarning: <rpc> validation: unique-test failed for 'm:srv'")) << log.text();

    // The ports are now 80, 81 and 82, so all tuples differ. The rerun has to reset the mark on c
    // itself, since nothing else here does.
    val_child_find_obj(c, port_)->v.num.u = 82;
    EXPECT_EQ(run(top), NO_ERR);
    EXPECT_EQ(c->res, NO_ERR);
}

// Both entries have the same ip and no port. Comparing just the leafs that are present would make
// them collide, so the NO_ERR shows that an incomplete tuple is left out altogether.
TEST_F(ValUnique, EntryMissingAComponentTakesNoPart) {
    unique({"ip", "port"});
    val_value_t *top = vals_.node(top_);
    entry(top, "a", "10.0.0.1", -1);
    val_value_t *b = entry(top, "b", "10.0.0.1", -1);
    EXPECT_EQ(run(top), NO_ERR);
    EXPECT_EQ(b->res, NO_ERR);
}

TEST_F(ValUnique, StateStatementsAreNotChecked) {
    // The false marks the statement as one on state data. Both entries hold ip "x", so the check
    // would fail if the statement were applied.
    unique({"ip"}, false);
    val_value_t *top = vals_.node(top_);
    entry(top, "a", "x", 1);
    entry(top, "b", "x", 2);
    EXPECT_EQ(run(top), NO_ERR);
}

TEST_F(ValUnique, RepeatedComponentIsComparedOnce) {
    unique({"ip", "ip"});
    val_value_t *top = vals_.node(top_);
    entry(top, "a", "x", 1);
    entry(top, "b", "x", 2);
    uint32_t comps = 0;
    // A lambda passed as a plain function pointer cannot capture, so the count leaves through a
    // static pointer that is aimed at this call's local variable first.
    static uint32_t *count_out;
    count_out = &comps;
    auto cb = [](ses_scb_t *, rpc_msg_t *, val_value_t *, dlq_hdr_t *compQ) {
        *count_out = dlq_count(compQ);
    };
    EXPECT_EQ(run(top, cb), ERR_UNIQUE_STMT_TEST_FAILED);
    EXPECT_EQ(comps, 1u);
}

// Entries a and b break both statements, yet one callback call arrives, for b, and the second
// statement is not even started.
TEST_F(ValUnique, FirstFailingStatementEndsTheCheck) {
    unique({"ip"});
    unique({"port"});
    val_value_t *top = vals_.node(top_);
    entry(top, "a", "x", 1);
    val_value_t *b = entry(top, "b", "x", 1);
    static val_value_t *reported;
    static int calls;
    // The statics outlive the test body, so they are reset here in case the test runs again in the
    // same process.
    reported = nullptr;
    calls = 0;
    // The "start unique" lines are trace output, so the capture has to be opened at this detailed
    // level to see which statements were begun.
    LogCapture log(LOG_DEBUG_DEBUG3);
    auto cb = [](ses_scb_t *, rpc_msg_t *, val_value_t *e, dlq_hdr_t *) {
        reported = e;
        ++calls;
    };
    EXPECT_EQ(run(top, cb), ERR_UNIQUE_STMT_TEST_FAILED);
    EXPECT_EQ(reported, b);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("\nunique_chk: m:srv start unique # 1 (ip)")) << log.text();
    EXPECT_FALSE(log.contains("start unique # 2"));
    EXPECT_FALSE(log.contains("\nWarning: <rpc>"));  // the callback reports instead
}

TEST_F(ValUnique, ManyEntriesAndArguments) {
    unique({"port"});
    val_value_t *top = vals_.node(top_);
    // Ports 0 to 1999 are all different, so the first run passes. The entry added afterwards
    // repeats 1234, already held by k1234.
    for (int i = 0; i < 2000; ++i) {
        entry(top, ("k" + std::to_string(i)).c_str(), nullptr, i);
    }
    EXPECT_EQ(run(top), NO_ERR);
    val_value_t *dup = entry(top, "last", nullptr, 1234);
    EXPECT_EQ(run(top), ERR_UNIQUE_STMT_TEST_FAILED);
    EXPECT_EQ(dup->res, ERR_UNIQUE_STMT_TEST_FAILED);
    // A missing list object is a parameter error, but a missing first entry just means there is
    // nothing to check, even though the tree still holds the repeated port.
    EXPECT_EQ(unique_chk(nullptr, nullptr, nullptr, top, nullptr, top, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(unique_chk(nullptr, nullptr, list_, top, nullptr, top, nullptr), NO_ERR);
}

TEST_F(ValUnique, TupleOrder) {
    unique_set_t s1{};
    unique_set_t s2{};
    // Zero-filling the sets does not make usable queues; each header has to be initialised before
    // it is compared or appended to.
    dlq_createSQue(&s1.uniqueQ);
    dlq_createSQue(&s2.uniqueQ);
    EXPECT_EQ(unique_set_compare(&s1, &s1), 0);
    EXPECT_EQ(unique_set_compare(&s1, &s2), 0);
    val_value_t *v = vals_.str(ip_, "a");
    dlq_enque(&qmx_new_backptr(v)->qhdr, &s2.uniqueQ);
    // When one tuple runs out first, the shorter one sorts after the longer: empty against one
    // value gives 1, and the reverse gives -1.
    EXPECT_EQ(unique_set_compare(&s1, &s2), 1);
    EXPECT_EQ(unique_set_compare(&s2, &s1), -1);
    // The sets live on the stack, so the queued back pointer has to be released by hand.
    qmx_clean_backptrQ(&s2.uniqueQ);
}

// ---------------------------------------------------------------- duplicate instances

std::size_t reports(const std::string &log) {
    std::size_t n = 0;
    for (auto at = log.find("Duplicate instance of"); at != std::string::npos;
         at = log.find("Duplicate", at + 1)) {
        n++;
    }
    return n;
}

// Every repeat among many entries in no particular order is reported once, naming its
// instance; the entries that are first with their keys are not.
TEST_F(ValUnique, EachRepeatedKeyIsReportedOnce) {
    val_value_t *top = vals_.node(top_);
    constexpr int N = 1001;
    for (int i = 0; i < N; ++i) {
        // 7919 and 1001 share no factor, so the products modulo 1001 visit every key from k0 to
        // k1000 exactly once, out of order: k0, k912, k823 and so on.
        entry(top, ("k" + std::to_string((i * 7919) % N)).c_str(), nullptr, -1);
    }
    val_value_t *first = val_child_find_obj(top, list_);
    EXPECT_EQ(val_duplicate_chk(first), NO_ERR);
    // k500 is added twice and so has three instances, two of them repeats. With one repeat each
    // for k0 and k1000 that makes the four reports expected below.
    for (const char *key : {"k500", "k0", "k1000", "k500"}) {
        entry(top, key, nullptr, -1);
    }
    val_value_t *nokey = vals_.node(list_);  // takes no part
    ASSERT_EQ(vals_.adopt(nokey, top), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_duplicate_chk(val_child_find_obj(top, list_)), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(reports(log.text()), 4u) << log.text();
    for (const char *key : {"='k500']", "='k0']", "='k1000']"}) {
        EXPECT_TRUE(log.contains(key)) << key << log.text();
    }
    // The closing quote is part of the pattern, so the report for k1000 cannot match by accident.
    EXPECT_FALSE(log.contains("='k1']"));
    EXPECT_EQ(val_duplicate_chk(nullptr), ERR_MISSING_PARAMETER);
}

// Configuration leaf-lists may not repeat a value; state leaf-lists and lists without keys may.
TEST_F(ValUnique, WhichInstancesMayRepeat) {
    obj_template_t *tags = schema_.make(OBJ_KIND_LEAF_LIST, "tags", top_);
    typ_init_simple(tags->def.leaflist->typdef, QMX_BT_STRING);
    obj_template_t *seen = schema_.make(OBJ_KIND_LEAF_LIST, "seen", top_);
    typ_init_simple(seen->def.leaflist->typdef, QMX_BT_STRING);
    // The flag says that config was set explicitly, and without OBJ_FL_CONFIG beside it the value
    // set is false, which makes this state data. The list loose gets the same treatment.
    seen->flags |= OBJ_FL_CONFSET;
    obj_template_t *loose = schema_.make(OBJ_KIND_LIST, "loose", top_);
    loose->flags |= OBJ_FL_CONFSET;
    obj_template_t *x = schema_.leaf("x", loose);
    val_build::number_children(top_);
    val_build::number_children(loose);
    val_value_t *top = vals_.node(top_);
    for (const char *text : {"a", "b", "a"}) {
        ASSERT_EQ(vals_.adopt(vals_.str(tags, text), top), NO_ERR);
        ASSERT_EQ(vals_.adopt(vals_.str(seen, text), top), NO_ERR);
        val_value_t *e = vals_.node(loose);
        ASSERT_EQ(vals_.adopt(vals_.str(x, "same"), e), NO_ERR);
        ASSERT_EQ(vals_.adopt(e, top), NO_ERR);
    }
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_duplicate_chk(val_child_find_obj(top, tags)), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(reports(log.text()), 1u) << log.text();
    EXPECT_EQ(val_duplicate_chk(val_child_find_obj(top, seen)), NO_ERR);
    EXPECT_EQ(val_duplicate_chk(val_child_find_obj(top, loose)), NO_ERR);
    // Still the single report from tags, so the two passing checks logged no duplicate either.
    EXPECT_EQ(reports(log.text()), 1u) << log.text();
}

}  // namespace
