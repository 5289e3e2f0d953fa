// Keys, unique statements, default values, deviations, the queue copies and refines.

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_defval.h"
#include "obj_deviation.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_refine.h"
#include "obj_test_builders.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "xpath.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::TempDir;
using tesk_test::X;

namespace {

// Values come back in queue order with duplicates kept, so a comparison against the result checks
// order and repeats as well as content.
std::vector<std::string> leaflist_defaults(obj_template_t *ll) {
    std::vector<std::string> out;
    for (auto *p = dlq_firstRec<qmx_backptr_t>(obj_get_leaflist_defvalQ(ll)); p; p = dlq_nextRec(p)) {
        // The node member of a back pointer is untyped; the cast holds because this queue carries
        // default strings and nothing else.
        out.push_back(str(static_cast<const xmlChar *>(p->node)));
    }
    return out;
}

// The literal is duplicated because the back pointer keeps the string itself, and code that
// empties such a queue must be able to free it.
void add_leaflist_default(obj_template_t *ll, const char *text) {
    dlq_enque(&qmx_new_backptr(dup(text))->qhdr, obj_get_leaflist_defvalQ(ll));
}

// A refine keeps its defaults in obj_defval_tk_t records, while a leaf-list keeps them in back
// pointers. Code that moves a default from one to the other has to convert the record, not just
// relink it.
void add_refine_default(obj_template_t *refine, const char *text) {
    obj_defval_tk_t *dv = obj_new_defval_tk();
    dv->defval = dup(text);
    dlq_enque(&dv->qhdr, &refine->def.refine->defvalQ);
}

void add_must(dlq_hdr_t *que, const char *expr) {
    dlq_enque(&xpath_new_pcb(X(expr), nullptr)->hdr, que);
}

// Queue nodes are cast straight to xpath_pcb_t, which works only while hdr is the first member of
// that type.
std::vector<std::string> must_exprs(const dlq_hdr_t *que) {
    std::vector<std::string> out;
    for (const dlq_hdr_t *n = dlq_headNode(que); n; n = dlq_nextNode(n)) {
        out.push_back(str(reinterpret_cast<const xpath_pcb_t *>(n)->expr));
    }
    return out;
}

// A list with the key x holding a list with the keys a and b.
struct NestedLists {
    // The raw pointers below are made through this schema and the struct frees none of them, so
    // use them only while it is alive.
    Schema s;
    obj_template_t *outer, *inner, *x, *a, *b, *plain;
    // Making a leaf under a list does not make it a key; Schema::key does that separately. The
    // order of those calls gives the key order, a before b, and plain stays a non-key sibling for
    // the tests that expect a null result.
    NestedLists() {
        outer = s.make(OBJ_KIND_LIST, "outer");
        x = s.leaf("x", outer);
        Schema::key(outer, x);
        inner = s.make(OBJ_KIND_LIST, "inner", outer);
        a = s.leaf("a", inner);
        b = s.leaf("b", inner);
        Schema::key(inner, a);
        Schema::key(inner, b);
        plain = s.leaf("plain", inner);
    }
};

// Passed as the first cookie of a key walk. The names pile up over several walks, so a test that
// reuses one has to clear them in between.
struct Seen {
    std::vector<std::string> names;
    std::string stop_at;
};

// The name is recorded before the stop test, so the key that ends the walk still shows up in
// names. The second cookie and the last flag play no part.
boolean see_key(obj_template_t *obj, void *cookie1, void *, boolean) {
    auto *seen = static_cast<Seen *>(cookie1);
    seen->names.push_back(str(obj_get_name(obj)));
    return seen->names.back() != seen->stop_at;
}

}  // namespace

// ---- keys

TEST(ObjKeys, TraverseFromAnInnerKeyGivesOutermostFirst) {
    NestedLists t;
    Seen seen;
    // The start is the key a, not its list, yet both keys of the inner list are reported, after
    // those of the outer one.
    obj_traverse_keys(t.a, &seen, nullptr, see_key);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"x", "a", "b"}));
    // Two keys of inner plus one of outer make 3.
    EXPECT_EQ(obj_key_count_to_root(t.inner), 3u);
    EXPECT_EQ(obj_key_count_to_root(t.outer), 1u);
    // FALSE ends only the keys of the list being walked.
    Seen stopped;
    // x is the only key of outer, so stopping there cuts nothing off, and the walk goes on with a
    // and b of inner.
    stopped.stop_at = "x";
    obj_traverse_keys(t.inner, &stopped, nullptr, see_key);
    EXPECT_EQ(stopped.names, (std::vector<std::string>{"x", "a", "b"}));
    stopped.names.clear();
    // Stopping at a drops b, because both belong to the same list.
    stopped.stop_at = "a";
    obj_traverse_keys(t.inner, &stopped, nullptr, see_key);
    EXPECT_EQ(stopped.names, (std::vector<std::string>{"x", "a"}));
    // A list marked as root no longer adds its keys to the count: outer falls from 1 to 0, and
    // inner from 3 to its own 2.
    t.outer->flags |= OBJ_FL_ROOT;
    EXPECT_EQ(obj_key_count_to_root(t.outer), 0u);
    EXPECT_EQ(obj_key_count_to_root(t.inner), 2u);
}

TEST(ObjKeys, FindByLengthMatchesTheWholeName) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l", nullptr, mod);
    obj_template_t *names = s.leaf("names", list);
    obj_template_t *name = s.leaf("name", list);
    // The longer name is queued first on purpose: a search that compared just the first four
    // characters would stop at names before it reached name.
    Schema::key(list, names);
    Schema::key(list, name);
    // Only the first 4 characters of the text count, so "namex" is read as "name". The null module
    // name leaves the module out of the comparison.
    EXPECT_EQ(obj_find_key_leaf_len(list, nullptr, X("namex"), 4), name);
    EXPECT_EQ(obj_find_key_leaf_len(list, nullptr, X("names"), 5), names);
    // The leaf name would match as above, but the list's module is m, so a different module name
    // turns the hit into a miss.
    EXPECT_EQ(obj_find_key_leaf_len(list, X("other"), X("namex"), 4), nullptr);
    EXPECT_EQ(obj_find_key_leaf(list, X("m"), X("name")), name);
    // A proper prefix of a key name is no match either.
    EXPECT_EQ(obj_find_key_leaf(list, nullptr, X("nam")), nullptr);
    // An object that is not a list has no keys, and the search answers null for it.
    EXPECT_EQ(obj_find_key_leaf(s.leaf("not-a-list"), nullptr, X("name")), nullptr);
}

TEST(ObjKeys, WalkersAndNextKeyLeaf) {
    NestedLists t;
    EXPECT_EQ(obj_key_count(t.inner), 2u);
    EXPECT_EQ(obj_first_key(t.inner)->keyobj, t.a);
    EXPECT_EQ(obj_last_key(t.inner)->keyobj, t.b);
    EXPECT_EQ(obj_prev_key(obj_last_key(t.inner))->keyobj, t.a);
    EXPECT_EQ(obj_next_ckey(obj_first_ckey(t.inner))->keyobj, t.b);
    EXPECT_EQ(obj_find_key(&t.inner->def.list->keyQ, X("b"))->keyobj, t.b);
    // This search goes by the key's object instead of its name and must return the very same
    // record as the queue walk does.
    EXPECT_EQ(obj_find_key2(&t.inner->def.list->keyQ, t.a), obj_first_key(t.inner));
    EXPECT_EQ(obj_next_key_leaf(t.a), t.b);
    EXPECT_EQ(obj_next_key_leaf(t.b), nullptr);
    // Null has two meanings here: b is the last key, while plain is no key at all, although it
    // shares their list.
    EXPECT_EQ(obj_next_key_leaf(t.plain), nullptr);
    EXPECT_EQ(obj_first_key(t.plain), nullptr);
    // Counting starts here, so the single report expected below comes from the null key record
    // alone.
    InternalErrors errors;
    EXPECT_EQ(obj_next_key(nullptr), nullptr);
    EXPECT_EQ(errors.count(), 1u);
}

// ---- unique statements

TEST(ObjUnique, RecordsAndComponents) {
    // Declared first so that it is destroyed last, when everything the test made has been
    // released.
    AllocBalance balance;
    obj_unique_t *un = obj_new_unique();
    un->xpath = dup("a b");
    // The statement text "a b" is stored whole in the record, and each path in it also gets a
    // component record, queued in statement order.
    for (const char *p : {"a", "b"}) {
        obj_unique_comp_t *comp = obj_new_unique_comp();
        comp->xpath = dup(p);
        dlq_enque(&comp->qhdr, &un->compQ);
    }
    EXPECT_EQ(str(obj_next_unique_comp(obj_first_unique_comp(un))->xpath), "b");
    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&un->qhdr, &que);
    // The lookup compares the whole statement text: "a b" is found, but its first component "a" is
    // not.
    EXPECT_EQ(obj_find_unique(&que, X("a b")), un);
    EXPECT_EQ(obj_find_unique(&que, X("a")), nullptr);
    // Unlinked before it is freed, as the queue would otherwise keep a link to released memory.
    dlq_remove(&un->qhdr);
    // Cleaning empties the record but does not release it: the text becomes null and the
    // components are gone, and the record itself still has to be freed.
    obj_clean_unique(un);
    EXPECT_EQ(un->xpath, nullptr);
    EXPECT_EQ(obj_first_unique_comp(un), nullptr);
    obj_free_unique(un);

    // A record on the stack goes through init and clean only; obj_free_unique is for records that
    // came from obj_new_unique.
    obj_unique_t held;
    obj_init_unique(&held);
    held.xpath = dup("c");
    obj_clean_unique(&held);
    obj_free_unique(nullptr);
}

// ---- default values

TEST(ObjDefvals, FindDeleteAndTheTypeDefault) {
    Schema s;
    obj_template_t *ll = s.leaflist("ll");
    EXPECT_FALSE(obj_find_defval(ll, X("a")));
    add_leaflist_default(ll, "a");
    add_leaflist_default(ll, "b");
    // The second "a" shows that a delete takes out the first match alone: a, b, a becomes b, a.
    add_leaflist_default(ll, "a");
    EXPECT_TRUE(obj_find_defval(ll, X("b")));
    obj_find_delete_defval(ll, X("a"));
    EXPECT_EQ(leaflist_defaults(ll), (std::vector<std::string>{"b", "a"}));
    obj_delete_all_defvals(ll);
    EXPECT_TRUE(leaflist_defaults(ll).empty());
    obj_template_t *leaf = s.leaf("l");
    // A leaf has one default text instead of a queue, and obj_find_defval has to answer for both
    // forms.
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup("7")), NO_ERR);
    EXPECT_TRUE(obj_find_defval(leaf, X("7")));
    EXPECT_FALSE(obj_find_defval(leaf, X("8")));
    InternalErrors errors;
    EXPECT_FALSE(obj_find_defval(nullptr, X("7")));
    EXPECT_EQ(errors.count(), 1u);
}

TEST(ObjDefvals, CloneTakesTheRefineDefaultsElseTheLeafListOnes) {
    Schema s;
    obj_template_t *ll = s.leaflist("ll");
    add_leaflist_default(ll, "x");
    add_leaflist_default(ll, "y");
    // The refine starts without defaults, so the first clone falls back to the two of the
    // leaf-list.
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    dlq_hdr_t target;
    dlq_createSQue(&target);
    ASSERT_EQ(clone_defvalQ(&target, obj_get_leaflist_defvalQ(ll), &refine->def.refine->defvalQ), NO_ERR);
    EXPECT_EQ(dlq_count(&target), 2u);
    // Emptied so that the next count covers the second clone alone.
    qmx_clean_mbackptrQ(&target);
    add_refine_default(refine, "r");
    // One refine default now replaces both leaf-list defaults: the count is 1, not 3, since the
    // two sources are never mixed.
    ASSERT_EQ(clone_defvalQ(&target, obj_get_leaflist_defvalQ(ll), &refine->def.refine->defvalQ), NO_ERR);
    ASSERT_EQ(dlq_count(&target), 1u);
    EXPECT_EQ(str(static_cast<const xmlChar *>(dlq_firstRec<qmx_backptr_t>(&target)->node)), "r");
    qmx_clean_mbackptrQ(&target);
    // The clone copied the value; the refine still has its own record, so it can be applied again.
    EXPECT_EQ(str(obj_first_refine_defval(refine->def.refine)->defval), "r");
}

TEST(ObjDefvals, CloneOutOfMemoryKeepsWhatWasMadeAndLeaksNothing) {
    Schema s;
    obj_template_t *ll = s.leaflist("ll");
    add_leaflist_default(ll, "x");
    add_leaflist_default(ll, "y");
    // Copying one default takes two allocations, and the queue holds (n - 1) / 2 finished entries
    // when the nth fails. For n = 1 and 2 that is 0, for n = 3 and 4 it is 1. A change in the
    // number of allocations per default breaks this sum.
    for (uint32_t n = 1; n <= 4; ++n) {
        // Made anew in each round, so an imbalance is tied to one failing allocation.
        AllocBalance balance;
        dlq_hdr_t target;
        dlq_createSQue(&target);
        qmx_mem_fail_nth(n);
        // A null refine queue is accepted and treated like an empty one.
        status_t res = clone_defvalQ(&target, obj_get_leaflist_defvalQ(ll), nullptr);
        // Switched off before the checks and the cleanup, so that the fault stays confined to the
        // call under test.
        qmx_mem_fail_off();
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << n;
        EXPECT_EQ(dlq_count(&target), (n - 1) / 2) << n;
        // Entries made before the failure are left to the caller, who has to empty the target even
        // after an error.
        qmx_clean_mbackptrQ(&target);
    }
}

// ---- deviations

TEST(ObjDeviations, RecordsFreeEverythingTheyHold) {
    AllocBalance balance;
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // From here on, everything is hung below this one record: texts, appinfo, and a deviate with
    // its own type, units, defaults, musts and uniques. Nothing is freed piece by piece, so the
    // single cleanup of the queue has to reach all of it.
    obj_deviation_t *dev = obj_new_deviation();
    dev->target = dup("/ex:top");
    dev->targmodname = dup("ex");
    dev->descr = dup("d");
    dev->devmodname = dup("more");
    Schema::usage(&dev->appinfoQ, "ex", "note", nullptr);
    obj_deviate_t *deviate = obj_new_deviate();
    // The argument is an enum value and owns nothing, unlike the members set after it.
    deviate->arg = OBJ_DARG_REPLACE;
    deviate->typdef = typ_new_typdef();
    deviate->units = dup("ms");
    obj_defval_tk_t *dv = obj_new_defval_tk();
    dv->defval = dup("5");
    dlq_enque(&dv->qhdr, &deviate->defvalQ);
    add_must(&deviate->mustQ, "1 = 1");
    obj_unique_t *un = obj_new_unique();
    un->xpath = dup("a");
    dlq_enque(&un->qhdr, &deviate->uniqueQ);
    dlq_enque(&deviate->qhdr, &dev->deviateQ);
    EXPECT_EQ(str(obj_first_deviate_defval(deviate)->defval), "5");
    dlq_enque(&dev->qhdr, &que);
    obj_clean_deviationQ(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));
    // Null is allowed for the queue cleanup and for freeing a deviate.
    obj_clean_deviationQ(nullptr);
    obj_free_deviate(nullptr);
}

TEST(ObjDeviations, ArgumentNames) {
    // The position in this array is the enum value, so reordering the enum shows up here as a
    // wrong name.
    const char *names[] = {"none", "add", "delete", "replace", "not-supported"};
    for (uint32_t arg = 0; arg <= 4; ++arg) {
        EXPECT_EQ(str(obj_get_deviate_arg(static_cast<obj_deviate_arg_t>(arg))), names[arg]);
    }
    InternalErrors errors;
    // 5 is one past the last value: the answer is still a printable text, and one internal error
    // is reported.
    EXPECT_EQ(str(obj_get_deviate_arg(static_cast<obj_deviate_arg_t>(5))), "--");
    EXPECT_EQ(errors.count(), 1u);
}

// ---- queue copies

TEST(ObjCopies, MustAppinfoAndIfFeatureQueues) {
    AllocBalance balance;
    dlq_hdr_t target, first, second;
    // Each queue lives on the stack and must be set up before anything is linked into it.
    for (dlq_hdr_t *q : {&target, &first, &second}) {
        dlq_createSQue(q);
    }
    add_must(&first, "a");
    add_must(&second, "b");
    // The entries of the first source come before those of the second, and both sources keep their
    // own records.
    ASSERT_EQ(clone_mustQ(&target, &first, &second), NO_ERR);
    EXPECT_EQ(must_exprs(&target), (std::vector<std::string>{"a", "b"}));
    // The copies are separate records, so all three queues are emptied and their expressions freed
    // one at a time. The queues are then empty and get reused below.
    for (dlq_hdr_t *q : {&target, &first, &second}) {
        while (dlq_hdr_t *n = dlq_deque(q)) {
            xpath_free_pcb(reinterpret_cast<xpath_pcb_t *>(n));
        }
    }

    // b stands in both sources with different values, which makes visible which one wins.
    Schema::usage(&first, "ex", "a", "1");
    Schema::usage(&first, "ex", "b", "1");
    Schema::usage(&second, "ex", "b", "2");
    Schema::usage(&second, "ex", "c", "2");
    // Appinfo is merged by name, not just appended: four source entries give three, and b takes
    // the value 2 from the second source.
    ASSERT_EQ(clone_appinfoQ(&target, &first, &second), NO_ERR);
    std::vector<std::string> got;
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(&target); ai; ai = dlq_nextRec(ai)) {
        got.push_back(str(ai->name) + "=" + str(ai->value));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2", "c=2"}));
    qmx_clean_appinfoQ(&target);
    qmx_clean_appinfoQ(&first);
    qmx_clean_appinfoQ(&second);

    dlq_enque(&qmx_new_iffeature()->qhdr, &first);
    dlq_enque(&qmx_new_iffeature()->qhdr, &second);
    // If-features are not merged in this way: one from each source gives two records in the
    // target.
    ASSERT_EQ(clone_iffeatureQ(&target, &first, &second), NO_ERR);
    EXPECT_EQ(dlq_count(&target), 2u);
    for (dlq_hdr_t *q : {&target, &first, &second}) {
        qmx_clean_iffeatureQ(q);
    }
}

TEST(ObjCopies, AFailedAppinfoCopyIsLogged) {
    dlq_hdr_t target, source;
    dlq_createSQue(&target);
    dlq_createSQue(&source);
    Schema::usage(&source, "ex", "a", "1");
    LogCapture log(LOG_DEBUG_ERROR);
    // The very first allocation fails, so the copy breaks off at the only entry.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(clone_appinfoQ(&target, &source, nullptr), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_TRUE(log.contains("\nError: clone of appinfo failed")) << log.text();
    // The target is emptied even after the failure, as on the success path.
    qmx_clean_appinfoQ(&target);
    qmx_clean_appinfoQ(&source);
}

// ---- refines

TEST(ObjRefine, ALeafListHoldsExactlyTheRefinesDefaults) {
    Schema s;
    obj_template_t *ll = s.leaflist("ll");
    add_leaflist_default(ll, "grouping-1");
    add_leaflist_default(ll, "grouping-2");
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    add_refine_default(refine, "refined-1");
    add_refine_default(refine, "refined-2");
    // Applying the refine replaces the defaults as a set: two old and two new values leave two, in
    // the order of the refine.
    ASSERT_EQ(obj_apply_refine(ll, refine), NO_ERR);
    EXPECT_EQ(leaflist_defaults(ll), (std::vector<std::string>{"refined-1", "refined-2"}));
}

TEST(ObjRefine, ARefineWithoutDefaultsKeepsTheLeafListDefaultsAndSetsCounts) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *ll = s.leaflist("ll");
    add_leaflist_default(ll, "kept");
    // obj_make_mustQ gives a queue to write into, whereas obj_get_mustQ further down only reads.
    add_must(obj_make_mustQ(ll), "own");
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    add_must(&refine->def.refine->mustQ, "refined");
    refine->def.refine->descr = dup("new text");
    refine->def.refine->minelems = 2;
    // The module of the error location is filled in together with the number. Nothing like it is
    // done for the maximum, and maxset stays false below.
    refine->def.refine->minelems_tkerr.mod = mod;
    ASSERT_EQ(obj_apply_refine(ll, refine), NO_ERR);
    EXPECT_EQ(leaflist_defaults(ll), (std::vector<std::string>{"kept"}));
    // Must expressions add up, unlike defaults: the node's own comes first and the refined one
    // follows.
    EXPECT_EQ(must_exprs(obj_get_mustQ(ll)), (std::vector<std::string>{"own", "refined"}));
    EXPECT_EQ(str(ll->def.leaflist->descr), "new text");
    EXPECT_TRUE(ll->def.leaflist->minset);
    EXPECT_EQ(ll->def.leaflist->minelems, 2u);
    EXPECT_FALSE(ll->def.leaflist->maxset);
}

TEST(ObjRefine, AnRpcIsRefusedAfterFlagsAppinfoAndIfFeaturesWereMerged) {
    Schema s;
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "r");
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    refine->flags |= OBJ_FL_HIDDEN;
    Schema::usage(obj_make_appinfoQ(refine), "ex", "note", "x");
    dlq_enque(&qmx_new_iffeature()->qhdr, obj_make_iffeatureQ(refine));
    // The refusal comes late. Flags, appinfo and if-features have been merged by then and are not
    // taken back, so a caller must not assume that a failed refine left the target unchanged.
    EXPECT_EQ(obj_apply_refine(rpc, refine), ERR_INVALID_VALUE);
    EXPECT_TRUE(rpc->flags & OBJ_FL_HIDDEN);
    EXPECT_EQ(dlq_count(obj_appinfoQ(rpc)), 1u);
    EXPECT_EQ(dlq_count(obj_iffeatureQ(rpc)), 1u);

    // An action keeps its data in def.rpc just as an rpc does, but it accepts the same refine and
    // takes its description.
    obj_template_t *action = s.make(OBJ_KIND_ACTION, "a");
    refine->def.refine->descr = dup("refined action");
    EXPECT_EQ(obj_apply_refine(action, refine), NO_ERR);
    EXPECT_EQ(str(action->def.rpc->descr), "refined action");
    // Three further failures, each with its own status: a target kind that cannot be refined, a
    // second argument that is no refine, and a missing target.
    EXPECT_EQ(obj_apply_refine(s.make(OBJ_KIND_USES, nullptr), refine), ERR_OPERATION_FAILED);
    EXPECT_EQ(obj_apply_refine(rpc, rpc), ERR_WRONG_DATA_TYPE);
    EXPECT_EQ(obj_apply_refine(nullptr, refine), ERR_MISSING_PARAMETER);
}

TEST(ObjRefine, ConfigAndMandatoryFlags) {
    Schema s;
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "c");
    con->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    obj_template_t *cfg_false = s.make(OBJ_KIND_REFINE, nullptr);
    // OBJ_FL_CONFSET alone stands for "config false": one flag says that the statement was given,
    // the other carries its value. Merging therefore has to clear OBJ_FL_CONFIG; adding the
    // refine's flags to those of the target would leave it set.
    cfg_false->flags |= OBJ_FL_CONFSET;
    ASSERT_EQ(obj_apply_refine(con, cfg_false), NO_ERR);
    EXPECT_TRUE(con->flags & OBJ_FL_CONFSET);
    EXPECT_FALSE(con->flags & OBJ_FL_CONFIG);

    obj_template_t *leaf = s.leaf("l");
    obj_template_t *mand = s.make(OBJ_KIND_REFINE, nullptr);
    mand->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    ASSERT_EQ(obj_apply_refine(leaf, mand), NO_ERR);
    EXPECT_EQ(leaf->flags & (OBJ_FL_MANDSET | OBJ_FL_MANDATORY), OBJ_FL_MANDSET | OBJ_FL_MANDATORY);
    obj_template_t *optional = s.make(OBJ_KIND_REFINE, nullptr);
    // The same pair of flags for mandatory: set without a value means false, and it has to undo
    // the true from the refine before.
    optional->flags |= OBJ_FL_MANDSET;
    ASSERT_EQ(obj_apply_refine(leaf, optional), NO_ERR);
    EXPECT_FALSE(leaf->flags & OBJ_FL_MANDATORY);
}

TEST(ObjRefine, LeafChoiceAndContainerFields) {
    Schema s;
    obj_template_t *leaf = s.leaf("l");
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup("old")), NO_ERR);
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    add_refine_default(refine, "new");
    // A leaf can hold one default only, so the first of the refine is used and this one is passed
    // over without an error.
    add_refine_default(refine, "ignored");
    // The same refine goes to a leaf, a choice and a container. Each takes the fields its kind
    // has, so a presence text does not make the leaf fail.
    refine->def.refine->presence = dup("present");
    ASSERT_EQ(obj_apply_refine(leaf, refine), NO_ERR);
    EXPECT_EQ(str(obj_leaf_defval(leaf->def.leaf)), "new");

    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch");
    // A choice keeps its default as a name in its own record, and again the first value is taken.
    ASSERT_EQ(obj_apply_refine(choice, refine), NO_ERR);
    EXPECT_EQ(str(choice->def.choic->defval), "new");

    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "c");
    con->def.container->descr = dup("kept");
    ASSERT_EQ(obj_apply_refine(con, refine), NO_ERR);
    EXPECT_EQ(str(con->def.container->presence), "present");
    EXPECT_EQ(str(con->def.container->descr), "kept");  // the refine gave none
}

TEST(ObjRefine, OutOfMemoryLeaksNothing) {
    Schema s;
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    add_refine_default(refine, "a");
    add_refine_default(refine, "b");
    refine->def.refine->descr = dup("d");
    add_must(&refine->def.refine->mustQ, "m");
    Schema::usage(obj_make_appinfoQ(refine), "ex", "note", "x");
    // Each round lets a later allocation fail. The leaf-list is new every time, so a half-applied
    // refine cannot affect the next round.
    for (uint32_t n = 1; n <= 12; ++n) {
        obj_template_t *ll = s.leaflist("ll");
        add_leaflist_default(ll, "old");
        qmx_mem_fail_nth(n);
        status_t res = obj_apply_refine(ll, refine);
        qmx_mem_fail_off();
        // Success is accepted too, because a high n may lie beyond the last allocation of the
        // call.
        EXPECT_TRUE(res == NO_ERR || res == ERR_INT_MALLOC_FAILED) << n << " " << res;
    }
}

// ---- the YANG peer's verdict

namespace {

// Standard output of a program that ran and succeeded, or nothing.
std::optional<std::string> run_program(const std::vector<std::string> &args) {
    auto result = tesk_test::run_program_output(args, std::chrono::seconds(10));
    // A program that gave no result and one that ended with a nonzero status look the same to the
    // caller.
    if (!result || result->status != 0) {
        return std::nullopt;
    }
    return std::move(result->out);
}

// Values go between the quotes without escaping, so they must not hold a quote or a backslash.
std::string defaults_text(const char *indent, const std::vector<std::string> &values) {
    std::string text;
    for (const std::string &v : values) {
        text += std::string(indent) + "default \"" + v + "\";\n";
    }
    return text;
}

// The defaults yanglint compiles for a leaf-list of a grouping refined in its uses.
std::optional<std::vector<std::string>> peer_defaults(const TempDir &dir,
                                                      const std::vector<std::string> &grouping,
                                                      const std::vector<std::string> &refine) {
    // Version 1.1 is needed because YANG 1.0 has no defaults on a leaf-list. The description is
    // always written, so the refine has a body even when no defaults are given.
    const std::string module =
        "module rd {\n  yang-version 1.1;\n  namespace \"urn:rd\";\n  prefix rd;\n"
        "  grouping g {\n    leaf-list ll {\n      type string;\n" +
        defaults_text("      ", grouping) +
        "    }\n  }\n  container c {\n    uses g {\n      refine ll {\n"
        "        description \"refined\";\n" +
        defaults_text("        ", refine) + "      }\n    }\n  }\n}\n";
    tesk_test::write_file(dir.file("rd.yang"), module);
    std::optional<std::string> out =
        run_program({"yanglint", "-f", "info", "-P", "/rd:c/ll", dir.file("rd.yang")});
    if (!out) {
        return std::nullopt;
    }
    // An empty list means that the peer ran and found no defaults, which differs from the nullopt
    // returned when it failed.
    std::vector<std::string> values;
    const std::string key = "default \"";
    // The key is 9 characters long, so for default "r1" the value starts 9 after the match and
    // runs up to the next quote, giving r1. The search then resumes one character after the old
    // match.
    for (size_t pos = out->find(key); pos != std::string::npos; pos = out->find(key, pos + 1)) {
        size_t start = pos + key.size();
        values.push_back(out->substr(start, out->find('"', start) - start));
    }
    return values;
}

}  // namespace

TEST(ObjRefine, LeafListDefaultsAgreeWithYanglint) {
    // This probe tells a missing tool, which skips the test, from a tool that rejects the module,
    // which fails it at the check in the loop.
    if (!run_program({"yanglint", "--version"})) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    struct Case {
        std::vector<std::string> grouping, refine;
    };
    // The cases cover defaults on both sides, on the grouping only, on the refine only, and a
    // refine with fewer values than the grouping. In the last one g1, g2 and g3 must give way to
    // r1 alone.
    const Case cases[] = {
        {{"g1", "g2"}, {"r1", "r2"}},
        {{"g1"}, {}},
        {{}, {"r1"}},
        {{"g1", "g2", "g3"}, {"r1"}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::optional<std::vector<std::string>> want = peer_defaults(dir, c.grouping, c.refine);
        // An assertion, not an expectation, because the value is dereferenced at the end of the
        // loop.
        ASSERT_TRUE(want.has_value());
        Schema s;
        obj_template_t *ll = s.leaflist("ll");
        for (const std::string &v : c.grouping) {
            add_leaflist_default(ll, v.c_str());
        }
        obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
        for (const std::string &v : c.refine) {
            add_refine_default(refine, v.c_str());
        }
        ASSERT_EQ(obj_apply_refine(ll, refine), NO_ERR);
        // Whole lists are compared, so the order of the defaults has to agree with the peer as
        // well.
        EXPECT_EQ(leaflist_defaults(ll), *want);
    }
}
