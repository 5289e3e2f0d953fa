// Children of object templates (navigation, sorting, default parameter, debug listing) and
// the records hanging off them: annotations, XPath, unique and data-rule back-pointers, the
// key stack, and the structural accessors.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_backptr.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "obj_test_builders.h"
#include "support/test_util.h"
#include "xpath.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

// Walks the raw child queue, so unnamed entries such as uses show up here too; the sorting tests
// need that to check where they end up.
std::vector<obj_template_t *> queue_of(obj_template_t *parent) {
    std::vector<obj_template_t *> out;
    for (auto *obj = dlq_firstRec<obj_template_t>(obj_get_datadefQ(parent)); obj; obj = dlq_nextRec(obj)) {
        out.push_back(obj);
    }
    return out;
}

// Goes through obj_first_child and obj_next_child instead of the queue, so the result is what
// callers of the navigation API see, in queue order.
std::vector<std::string> visible_names(obj_template_t *parent) {
    std::vector<std::string> out;
    for (obj_template_t *c = obj_first_child(parent); c; c = obj_next_child(c)) {
        out.push_back(str(obj_get_name(c)));
    }
    return out;
}

// XPath control blocks owned by a test.
struct Blocks {
    // Owned here: the destructor frees each block. Recording a block on an object only lends the
    // pointer to it.
    std::vector<xpath_pcb_t *> pcbs;
    explicit Blocks(int n) {
        for (int i = 0; i < n; ++i) {
            // The index becomes part of the expression text, so b[1] is "expr1"; the manual-clear
            // test looks for that text in the log.
            pcbs.push_back(xpath_new_pcb(X(("expr" + std::to_string(i)).c_str()), nullptr));
        }
    }
    ~Blocks() {
        for (xpath_pcb_t *pcb : pcbs) {
            xpath_free_pcb(pcb);
        }
    }
    xpath_pcb_t *operator[](int i) const { return pcbs[static_cast<size_t>(i)]; }
};

// Each step hands the last returned pointer back as the cursor, so nothing may be added or cleared
// during the walk. The order follows storage: the two direct places first, then the overflow
// queue.
std::vector<xpath_pcb_t *> backptrs(obj_template_t *obj) {
    std::vector<xpath_pcb_t *> out;
    for (xpath_pcb_t *p = obj_first_xpath_backptr(obj); p; p = obj_next_xpath_backptr(obj, p)) {
        out.push_back(p);
    }
    return out;
}

}  // namespace

// ---- navigation

TEST(ObjChildren, OnlyNamedEnabledChildrenAreVisible) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    s.make(OBJ_KIND_USES, nullptr, top);
    s.leaf("a", top);
    obj_template_t *gone = s.leaf("gone", top);
    // A deleted object stays linked in the queue. The walks have to skip it by its flag, since its
    // name alone would make it visible.
    gone->flags |= OBJ_FL_DELETED;
    s.make(OBJ_KIND_AUGMENT, nullptr, top);
    obj_template_t *b = s.leaf("b", top);
    // An unnamed entry at the very end makes obj_last_child step backwards past it to reach b.
    s.make(OBJ_KIND_USES, nullptr, top);

    EXPECT_EQ(visible_names(top), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(obj_last_child(top), b);
    EXPECT_EQ(str(obj_get_name(obj_previous_child(b))), "a");
    // A uses sits ahead of "a" in the queue, so null here means the backward walk skipped it and
    // ran off the front.
    EXPECT_EQ(obj_previous_child(obj_previous_child(b)), nullptr);
    // Six children are queued: two uses, an augment, the deleted leaf, a and b. The last two are
    // counted.
    EXPECT_EQ(obj_enabled_child_count(top), 2u);
    EXPECT_EQ(obj_first_child(nullptr), nullptr);
    EXPECT_EQ(obj_first_child(s.leaf("leaf")), nullptr);

    // The augok variant adds augments to what the plain walk yields but still passes over uses and
    // deleted objects, so the augment appears between a and b.
    std::vector<obj_kind_t> augok;
    for (obj_template_t *c = obj_first_child_augok(top); c; c = obj_next_child_augok(c)) {
        augok.push_back(c->kind);
    }
    EXPECT_EQ(augok, (std::vector<obj_kind_t>{OBJ_KIND_LEAF, OBJ_KIND_AUGMENT, OBJ_KIND_LEAF}));
}

TEST(ObjChildren, HasChildrenLooksThroughChoicesAndCases) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *cas = s.make(OBJ_KIND_CASE, "c", s.make(OBJ_KIND_CHOICE, "ch", top));
    // A choice holding an empty case offers no data node, so the container still counts as
    // childless until a leaf is put in the case.
    EXPECT_FALSE(obj_has_children(top));
    s.leaf("a", cas);
    EXPECT_TRUE(obj_has_children(top));
}

TEST(ObjChildren, AddChildSetsTheParentEvenWithoutAChildQueue) {
    Schema s;
    obj_template_t *leaf = s.leaf("parent-leaf");
    obj_template_t *orphan = obj_new_template(OBJ_KIND_LEAF);
    // A leaf has no queue for children. The parent pointer is set all the same, but the object is
    // linked nowhere.
    obj_add_child(orphan, leaf);
    EXPECT_EQ(orphan->parent, leaf);
    EXPECT_FALSE(dlq_onQueue(&orphan->qhdr));
    // Since it never entered a queue, freeing the parent would not reach this object, so the test
    // frees it itself.
    obj_free_template(orphan);
}

// ---- sorting

TEST(ObjSort, NamesThenNamespaceIdsThenUnnamedObjects) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *b5 = s.leaf("b", top);
    b5->nsid = 5;
    obj_template_t *a = s.leaf("a", top);
    obj_template_t *b2 = s.leaf("b", top);
    b2->nsid = 2;
    obj_template_t *uses = s.make(OBJ_KIND_USES, nullptr, top);
    obj_sort_children(top);
    // Traced: b5 starts the queue, a goes ahead of it by name, b2 goes ahead of b5 because 2 < 5,
    // and the unnamed uses is appended.
    EXPECT_EQ(queue_of(top), (std::vector<obj_template_t *>{a, b2, b5, uses}));
}

TEST(ObjSort, ChildrenOfChildrenAreSortedToo) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *inner = s.make(OBJ_KIND_CONTAINER, "inner", top);
    obj_template_t *z = s.leaf("z", inner);
    obj_template_t *y = s.leaf("y", inner);
    // Sorting is asked for on top alone; the swap of z and y one level down shows that the call
    // recurses.
    obj_sort_children(top);
    EXPECT_EQ(queue_of(inner), (std::vector<obj_template_t *>{y, z}));
}

namespace {

// The ordering rule written the plain way: each child in turn is inserted into a new queue
// ahead of the first named object whose name is greater; at an equal name a lower
// namespace id goes ahead of it and any other right after it; unnamed objects and objects
// that reach the end are appended.
std::vector<obj_template_t *> reference_order(const std::vector<obj_template_t *> &input) {
    std::vector<obj_template_t *> out;
    for (obj_template_t *obj : input) {
        // Unnamed objects are never compared. They go to the end as it stands at that moment, and
        // named objects arriving later may land behind them.
        if (!obj_has_name(obj)) {
            out.push_back(obj);
            continue;
        }
        // Stays at the end when no greater or equal name is found, even behind unnamed objects: b,
        // uses, c keeps exactly that order.
        auto pos = out.end();
        for (auto it = out.begin(); it != out.end(); ++it) {
            if (!obj_has_name(*it)) {
                continue;
            }
            int cmp = xml_strcmp(obj_get_name(obj), obj_get_name(*it));
            if (cmp < 0) {
                pos = it;
                break;
            }
            if (cmp == 0) {
                // The scan stops at the first equal name, so later ones are not looked at. Three
                // objects of one name with ids 1, 2, 3 arriving in that order come out as 1, 3, 2:
                // the third is compared with id 1 and placed right after it. obj_sort_children has
                // to give the same result.
                pos = obj_get_nsid(obj) < obj_get_nsid(*it) ? it : it + 1;
                break;
            }
        }
        out.insert(pos, obj);
    }
    return out;
}

}  // namespace

TEST(ObjSort, AgreesWithTheInsertionRuleOnRandomQueues) {
    // A fixed seed makes the sequence of queues the same on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
        Schema s;
        obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
        // Between 0 and 11 children, so empty and one-element queues are covered too.
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            if (rng() % 4 == 0) {
                s.make(OBJ_KIND_USES, nullptr, top);
            } else {
                // Four names and three namespace ids give 12 combinations, few enough for equal
                // names, and even equal name and id pairs, to turn up often.
                const char name[] = {static_cast<char>('a' + rng() % 4), '\0'};
                s.leaf(name, top)->nsid = static_cast<uint16_t>(1 + rng() % 3);
            }
        }
        // Must be worked out before the sort, because the present queue order is the input of the
        // rule and the sort rearranges that same queue.
        std::vector<obj_template_t *> want = reference_order(queue_of(top));
        obj_sort_children(top);
        // Compares pointers, not names, so swapping two objects with the same name and id is
        // caught as well.
        ASSERT_EQ(queue_of(top), want) << "round " << round;
    }
}

// ---- default parameter and debug listing

TEST(ObjChildren, DefaultParameterOfInputOutputAndContainers) {
    Schema s;
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "r");
    obj_template_t *input = s.rpcio(rpc, "input");
    obj_template_t *output = s.rpcio(rpc, "output");
    obj_template_t *in_leaf = s.leaf("only", input);
    s.leaf("only", output);
    // An input with exactly one child takes that child as its default parameter. An output with
    // one child does not, and a second child takes the default away from the input again.
    EXPECT_EQ(obj_get_default_parm(input), in_leaf);
    EXPECT_EQ(obj_get_default_parm(output), nullptr);
    s.leaf("second", input);
    EXPECT_EQ(obj_get_default_parm(input), nullptr);
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "c");
    // A container does not derive its default from its children; it answers with the one stored in
    // its definition.
    con->def.container->defaultparm = s.leaf("p", con);
    EXPECT_EQ(obj_get_default_parm(con), con->def.container->defaultparm);
    EXPECT_EQ(obj_get_default_parm(s.leaf("x")), nullptr);
}

TEST(ObjChildren, DumpListsKeywordsNamesAndTargets) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *uses = s.make(OBJ_KIND_USES, nullptr, top);
    uses->def.uses->prefix = dup("g");
    uses->def.uses->name = dup("grp");
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr, uses);
    refine->def.refine->target = dup("a/b");
    s.leaf("a", top);
    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&top->qhdr, &que);
    {
        LogCapture log(LOG_DEBUG_DEBUG);
        obj_dump_child_list(LOG_DEBUG_DEBUG, &que, 0, 2);
        // Each level is indented by the step of 2 on top of the start indent 0, and one more space
        // follows the newline: 1, 3 and 5 spaces. A uses prints as prefix:name and a refine as its
        // target path, as neither has a name of its own.
        EXPECT_EQ(log.text(), "\n container top\n   uses g:grp\n     refine a/b\n   leaf a") << log.text();
    }
    {
        // The same call captured at the lower info level has to produce nothing, since the listing
        // is asked for at a debug level.
        LogCapture log(LOG_DEBUG_INFO);
        obj_dump_child_list(LOG_DEBUG_DEBUG, &que, 0, 2);
        EXPECT_EQ(log.text(), "");
    }
    // The queue header is a local variable. Top has to be unlinked before it goes out of scope, or
    // Schema would later release an object whose links point at a dead header.
    dlq_remove(&top->qhdr);
}

// ---- annotations

TEST(ObjMetadata, ASecondDefinitionOfTheSameNameIsRefused) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    mod->nsid = 6;
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_STRING, mod);
    obj_metadata_t *first = obj_new_metadata();
    first->name = dup("note");
    ASSERT_EQ(obj_add_metadata(first, leaf), NO_ERR);
    EXPECT_EQ(first->parent, leaf);
    // The id set on the module reaches the annotation through the leaf it is added to; the test
    // never sets it on the record.
    EXPECT_EQ(first->nsid, 6);
    obj_metadata_t *second = obj_new_metadata();
    second->name = dup("note");
    EXPECT_EQ(obj_add_metadata(second, leaf), ERR_ENTRY_EXISTS);
    EXPECT_EQ(obj_find_metadata(leaf, X("note")), first);
    EXPECT_EQ(obj_next_metadata(obj_first_metadata(leaf)), nullptr);
    EXPECT_EQ(obj_add_metadata(nullptr, leaf), ERR_MISSING_PARAMETER);
    // A refused record stays with the caller, whereas first now belongs to the leaf and must not
    // be freed here.
    obj_free_metadata(second);

    obj_metadata_t copy = *first;  // a copy shares name and type and frees neither
    obj_metadata_t *clone = obj_new_metadata();
    // The new record comes with its own type definition. It has to be released before the
    // assignment overwrites the pointer, or it would leak.
    typ_free_typdef(clone->typdef);
    *clone = copy;
    // Has to be set before the free: it tells obj_free_metadata to leave the name and type alone,
    // which first still uses.
    clone->isclone = true;
    obj_free_metadata(clone);
    EXPECT_EQ(str(first->name), "note");
}

TEST(ObjMetadata, InheritedIfFeaturesAndWhensOfChoiceAndCaseAncestors) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", top);
    obj_template_t *leaf = s.leaf("a", s.make(OBJ_KIND_CASE, "c", choice));
    EXPECT_FALSE(obj_has_iffeature(leaf));
    EXPECT_FALSE(obj_has_when_stmts(leaf));
    // A null feature will do, because obj_has_iffeature asks whether an entry exists. The entry
    // sits on the choice, two levels above the leaf, so the lookup has to climb through the case.
    dlq_enque(&obj_new_iffeature_ptr(nullptr)->qhdr, &obj_make_extra(choice)->inherit_iffeatureQ);
    EXPECT_TRUE(obj_has_iffeature(leaf));
    EXPECT_EQ(obj_set_when(choice, xpath_new_pcb(X("true()"), nullptr)), NO_ERR);
    EXPECT_TRUE(obj_has_when_stmts(leaf));
    // The container above the choice does not count.
    obj_template_t *other = s.leaf("b", top);
    EXPECT_EQ(obj_set_when(top, xpath_new_pcb(X("false()"), nullptr)), NO_ERR);
    EXPECT_FALSE(obj_has_when_stmts(other));
    // The other source of a when: a pointer queued on the object itself counts without any choice
    // or case above it.
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &obj_make_extra(other)->inherit_whenQ);
    EXPECT_TRUE(obj_has_when_stmts(other));
    EXPECT_NE(obj_first_inherit_when_ptr(other), nullptr);
}

// ---- XPath back-pointers

TEST(ObjXpathBackptr, ClearingTheFirstOfTwoLeavesOne) {
    Schema s;
    obj_template_t *leaf = s.leaf("a");
    Blocks b(2);
    ASSERT_EQ(obj_add_xpath_backptr(leaf, b[0]), NO_ERR);
    ASSERT_EQ(obj_add_xpath_backptr(leaf, b[1]), NO_ERR);
    ASSERT_EQ(obj_add_xpath_backptr(leaf, b[1]), NO_ERR);  // recorded once
    EXPECT_EQ(backptrs(leaf), (std::vector<xpath_pcb_t *>{b[0], b[1]}));
    obj_clear_xpath_backptr(leaf, b[0]);
    EXPECT_EQ(backptrs(leaf), (std::vector<xpath_pcb_t *>{b[1]}));
    // With the overflow queue empty, the second pointer moves up into the first place, so a lone
    // pointer is held in xpath_backptr1.
    EXPECT_EQ(obj_extra(leaf)->xpath_backptr1, b[1]);
    EXPECT_EQ(obj_extra(leaf)->xpath_backptr2, nullptr);
}

TEST(ObjXpathBackptr, TheThirdRefillsTheFirstPlace) {
    Schema s;
    obj_template_t *leaf = s.leaf("a");
    Blocks b(5);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(obj_add_xpath_backptr(leaf, b[i]), NO_ERR);
    }
    EXPECT_EQ(backptrs(leaf), (std::vector<xpath_pcb_t *>{b[0], b[1], b[2], b[3]}));
    obj_clear_xpath_backptr(leaf, b[0]);
    // With a queue behind them, the freed first place is refilled from the queue's head and the
    // second place stays put. That is why b[2] now comes before b[1] instead of the insertion
    // order being kept.
    EXPECT_EQ(backptrs(leaf), (std::vector<xpath_pcb_t *>{b[2], b[1], b[3]}));
    obj_clear_xpath_backptr(leaf, b[3]);  // from the queue
    obj_clear_xpath_backptr(leaf, b[4]);  // not recorded: ignored
    EXPECT_EQ(backptrs(leaf), (std::vector<xpath_pcb_t *>{b[2], b[1]}));
    EXPECT_FALSE(obj_find_xpath_backptr(leaf, b[0]));
    // A cursor that is no longer recorded ends the walk instead of restarting it.
    EXPECT_EQ(obj_next_xpath_backptr(leaf, b[0]), nullptr);
    obj_clear_xpath_backptr(leaf, b[1]);
    obj_clear_xpath_backptr(leaf, b[2]);
    EXPECT_TRUE(backptrs(leaf).empty());
}

TEST(ObjXpathBackptr, ALeafrefPathIsNotRecordedOnItsOwnTarget) {
    Schema s;
    obj_template_t *target = s.leaf("target");
    obj_template_t *ref = s.leaf("ref");
    EXPECT_EQ(obj_leaf_set_leafref_targobj(ref->def.leaf, target), NO_ERR);
    Blocks b(1);
    b[0]->context_obj = ref;
    b[0]->backptr_kind = 4;
    // Success is returned although nothing is stored, so callers cannot tell from the status that
    // the block was left out. This takes a context object that is a leafref to this very target,
    // together with kind 4; the same block with kind 1 is recorded below.
    EXPECT_EQ(obj_add_xpath_backptr(target, b[0]), NO_ERR);
    EXPECT_TRUE(backptrs(target).empty());
    b[0]->backptr_kind = 1;
    EXPECT_EQ(obj_add_xpath_backptr(target, b[0]), NO_ERR);
    EXPECT_EQ(backptrs(target).size(), 1u);
    EXPECT_EQ(obj_add_xpath_backptr(nullptr, b[0]), ERR_MISSING_PARAMETER);
}

TEST(ObjXpathBackptr, DirtyMarksReachConfigDataBelowAndSkipManualClears) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *cfg = s.leaf("cfg", top);
    obj_template_t *state = s.leaf("state", top);
    // Marked as explicitly set but without the config flag, the leaf counts as state data, so
    // dirty marking from top passes it by.
    state->flags |= OBJ_FL_CONFSET;
    Blocks b(3);
    obj_add_xpath_backptr(top, b[0]);
    obj_add_xpath_backptr(cfg, b[1]);
    obj_add_xpath_backptr(state, b[2]);

    // The second argument is a bit index and the third chooses between setting and clearing. Index
    // 0 shows up as value 1 in backptr_dirty, both on top and on the config leaf below it.
    obj_flag_xpath_backptrs_dirty(top, 0, true);
    EXPECT_TRUE(obj_is_dirty(top, 0));
    EXPECT_TRUE(obj_is_dirty(cfg, 0));
    EXPECT_FALSE(obj_is_dirty(state, 0));
    EXPECT_FALSE(obj_is_dirty(cfg, 1));
    EXPECT_EQ(b[0]->backptr_dirty, 1);
    EXPECT_EQ(b[1]->backptr_dirty, 1);
    EXPECT_EQ(b[2]->backptr_dirty, 0);

    obj_flag_xpath_backptrs_dirty(cfg, 1, true);
    EXPECT_TRUE(obj_is_dirty(cfg, 1));
    // Index 1 adds bit value 2 to the 1 already there, giving 3; earlier marks are kept.
    EXPECT_EQ(b[1]->backptr_dirty, 3);

    // Clearing then treats object and block differently: cfg itself loses its mark, but its block
    // keeps the mask 3 and the skip is logged. b[0], without the flag, drops to 0.
    b[1]->manual_clear = true;
    LogCapture log(LOG_DEBUG_DEBUG2);
    obj_flag_xpath_backptrs_dirty(top, 0, false);
    EXPECT_FALSE(obj_is_dirty(cfg, 0));
    EXPECT_EQ(b[0]->backptr_dirty, 0);
    EXPECT_EQ(b[1]->backptr_dirty, 3);
    EXPECT_TRUE(log.contains("\nxpath_backptr: skip clear manual-only xpath 'expr1'")) << log.text();

    InternalErrors errors;
    obj_flag_xpath_backptrs_dirty(cfg, 7, true);
    // Index 7 is out of range and must raise an internal error. The exact number of reports is
    // left open.
    EXPECT_GE(errors.count(), 1u);
}

// ---- unique back-pointers and data rules

TEST(ObjUniqueBackptr, LeafToListsWithoutDuplicates) {
    Schema s;
    obj_template_t *l1 = s.make(OBJ_KIND_LIST, "l1");
    obj_template_t *l2 = s.make(OBJ_KIND_LIST, "l2");
    obj_template_t *leaf = s.leaf("a", l1);
    EXPECT_EQ(obj_add_unique_backptr(nullptr, l1), ERR_MISSING_PARAMETER);
    // The order of arguments matters: the leaf comes first, the list second. Swapped, they are
    // refused.
    EXPECT_EQ(obj_add_unique_backptr(l1, leaf), ERR_INVALID_VALUE);
    EXPECT_EQ(obj_add_unique_backptr(leaf, l1), NO_ERR);
    // A repeated add reports success but stores nothing new; the walk below goes from l1 straight
    // to l2.
    EXPECT_EQ(obj_add_unique_backptr(leaf, l1), NO_ERR);
    EXPECT_EQ(obj_add_unique_backptr(leaf, l2), NO_ERR);
    EXPECT_EQ(obj_first_unique_list(leaf), l1);
    EXPECT_EQ(obj_next_unique_list(leaf, l1), l2);
    EXPECT_EQ(obj_next_unique_list(leaf, l2), nullptr);
}

TEST(ObjDatarule, MatchedFromBelowUntilCleared) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *leaf = s.leaf("a", top);
    // The rule is identified by its address, so a local int can stand in for one.
    int rule = 0;
    EXPECT_FALSE(obj_match_datarule(leaf, &rule));
    ASSERT_EQ(obj_add_datarule(top, &rule), NO_ERR);
    ASSERT_EQ(obj_add_datarule(top, &rule), NO_ERR);  // no duplicate check
    EXPECT_TRUE(obj_match_datarule(leaf, &rule));
    obj_clear_datarule(top, &rule);
    // Adding twice left two entries and each clear removes one, so adds and clears have to be
    // balanced before the rule stops matching.
    EXPECT_TRUE(obj_match_datarule(leaf, &rule));
    obj_clear_datarule(top, &rule);
    EXPECT_FALSE(obj_match_datarule(leaf, &rule));
    top->flags |= OBJ_FL_ROOT;  // a rule on the root is not seen from below
    obj_add_datarule(top, &rule);
    EXPECT_FALSE(obj_match_datarule(leaf, &rule));
}

// ---- key stack

TEST(ObjKeystack, OutermostListKeysFirst) {
    Schema s;
    obj_template_t *outer = s.make(OBJ_KIND_LIST, "outer");
    Schema::key(outer, s.leaf("x", outer));
    obj_template_t *inner = s.make(OBJ_KIND_LIST, "inner", s.make(OBJ_KIND_CONTAINER, "c", outer));
    Schema::key(inner, s.leaf("a", inner));
    Schema::key(inner, s.leaf("b", inner));
    obj_template_t *leaf = s.leaf("v", inner);
    dlq_hdr_t keyQ;
    dlq_createSQue(&keyQ);
    ASSERT_EQ(obj_fill_keystackQ(leaf, &keyQ), NO_ERR);
    LogCapture log(LOG_DEBUG_WRITE);
    obj_dump_keystackQ(&keyQ);
    // The leaf is not a key and is not listed. Walking up from it passes the container and finds
    // both lists; the outer key x comes first, and the numbering runs on across lists instead of
    // restarting at inner.
    EXPECT_EQ(log.text(), "\nx/1\na/2\nb/3\n");
    // The header is local but the entries are allocated by the fill, so the caller has to empty
    // the queue.
    qmx_clean_backptrQ(&keyQ);
}

// ---- structural accessors

TEST(ObjStruct, ChoicePlacement) {
    Schema s;
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *direct = s.leaf("direct", root);
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", root);
    obj_template_t *cas = s.make(OBJ_KIND_CASE, "c", choice);
    obj_template_t *in_choice = s.leaf("a", cas);
    EXPECT_FALSE(obj_in_top_choice(direct));
    EXPECT_TRUE(obj_in_top_choice(in_choice));
    // The case between leaf and choice is stepped over, so the answer is the choice itself.
    EXPECT_EQ(obj_get_choice_ancestor(in_choice), choice);
    EXPECT_EQ(obj_get_choice_ancestor(nullptr), nullptr);
    EXPECT_FALSE(obj_in_mandatory_choice(in_choice));
    // One flag says that mandatory was stated, the other that it is true; the test sets both.
    choice->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    EXPECT_TRUE(obj_in_mandatory_choice(in_choice));
    EXPECT_TRUE(obj_is_short_case(cas));
    // A description on the case is enough to end its short form, with its children unchanged.
    cas->def.cas->descr = dup("d");
    EXPECT_FALSE(obj_is_short_case(cas));
}

TEST(ObjStruct, AncestorsSingularAndTopConfig) {
    Schema s;
    obj_template_t *state = s.make(OBJ_KIND_CONTAINER, "state");
    state->flags |= OBJ_FL_CONFSET;
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l", state);
    obj_template_t *leaf = s.leaf("a", list);
    EXPECT_TRUE(obj_is_ancestor(state, leaf));
    EXPECT_FALSE(obj_is_ancestor(leaf, leaf));
    // The leaf is not singular because of the list above it, while a leaf-list is not singular on
    // its own account.
    EXPECT_FALSE(obj_is_singular(leaf));
    EXPECT_TRUE(obj_is_singular(state));
    EXPECT_FALSE(obj_is_singular(s.leaflist("ll")));
    EXPECT_FALSE(obj_get_top_config_flag(leaf));
    state->flags |= OBJ_FL_ROOT;
    // Same flags as before, but a root answers true regardless of the non-config marking that made
    // the leaf answer false.
    EXPECT_TRUE(obj_get_top_config_flag(state));
    EXPECT_FALSE(obj_is_ancestor(state, leaf));  // the root is not part of the walk
}

TEST(ObjStruct, KeysNotificationsAndAppinfo) {
    Schema s;
    obj_template_t *leaf = s.leaf("k");
    obj_set_key_leaf(leaf, 2);
    EXPECT_TRUE(obj_is_key(leaf));
    EXPECT_EQ(obj_get_key_num(leaf), 2);
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "c");
    {
        InternalErrors errors;
        obj_set_key_leaf(con, 1);
        // A key must be a leaf. The container is reported once and left unmarked.
        EXPECT_EQ(errors.count(), 1u);
        EXPECT_FALSE(obj_is_key(con));
    }
    qmx_module_t *mod = s.module("m");
    obj_template_t *notif = s.make(OBJ_KIND_NOTIF, "ev", nullptr, mod);
    EXPECT_TRUE(obj_notif_enabled(notif) && obj_notif_log_drops(notif));
    {
        LogCapture log(LOG_DEBUG_DEBUG2);
        obj_set_notif_enabled(notif, false);
        // Drop logging was already on, yet the message still appears: the setter logs each call,
        // not just changes.
        obj_set_notif_log_drops(notif, true);
        EXPECT_TRUE(log.contains("\nDisabling notification object 'm:ev'\n")) << log.text();
        EXPECT_TRUE(log.contains("\nEnabling logging event drops for notification 'm:ev'\n")) << log.text();
    }
    EXPECT_FALSE(obj_notif_enabled(notif));
    // Asking an object that is not a notification gives false, not an error.
    EXPECT_FALSE(obj_notif_enabled(con));

    // One usage record serves both lookups: obj_get_altname finds it by its fixed name,
    // obj_find_appinfo_value by the prefix and name passed in.
    Schema::usage(obj_make_appinfoQ(leaf), "twx", "alt-name", "kay");
    EXPECT_EQ(str(obj_get_altname(leaf)), "kay");
    const xmlChar *value = nullptr;
    EXPECT_EQ(obj_find_appinfo_value(leaf, X("twx"), X("alt-name"), &value), NO_ERR);
    EXPECT_EQ(str(value), "kay");
    EXPECT_EQ(obj_find_appinfo_value(leaf, X("twx"), X("other"), &value), ERR_NOT_FOUND);
    EXPECT_EQ(obj_find_appinfo_value(nullptr, X("twx"), X("alt-name"), &value), ERR_MISSING_PARAMETER);
}

TEST(ObjStruct, ModulesOfAugmentsAndParents) {
    Schema s;
    qmx_module_t *base = s.module("base");
    qmx_module_t *ext = s.module("ext");
    obj_template_t *target = s.make(OBJ_KIND_CONTAINER, "t", nullptr, base);
    obj_template_t *own_aug = s.make(OBJ_KIND_AUGMENT, nullptr, nullptr, base);
    obj_template_t *ext_aug = s.make(OBJ_KIND_AUGMENT, nullptr, nullptr, ext);
    own_aug->def.augment->targobj = target;
    ext_aug->def.augment->targobj = target;
    // Both augments have the same target; what makes one external is that its module differs from
    // the target's.
    EXPECT_FALSE(obj_is_external_augment(own_aug));
    EXPECT_TRUE(obj_is_external_augment(ext_aug));
    EXPECT_TRUE(obj_is_external_data_augment(ext_aug));
    obj_template_t *added = s.leaf("x", ext_aug);
    // The leaf hangs below the augment, but its real parent is the object the augment points at.
    EXPECT_EQ(obj_get_real_parent_aug(added), target);
    EXPECT_FALSE(obj_in_parent_module(s.leaf("y", target, QMX_BT_STRING, ext)));
    EXPECT_TRUE(obj_in_parent_module(s.leaf("z", target)));
    EXPECT_TRUE(obj_in_parent_module(nullptr));
    EXPECT_EQ(obj_get_langver(target), 1);
    EXPECT_EQ(obj_get_defining_mod(target), base);
    // The flag lives on the module, and the object reports it through its own module.
    base->unload_active = true;
    EXPECT_TRUE(obj_unload_active(target));
}

TEST(ObjStruct, ObsoleteAncestorsAndFinalObjects) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *leaf = s.leaf("a", top);
    EXPECT_FALSE(obj_in_obsolete(leaf));
    top->def.container->status = QMX_STATUS_OBSOLETE;
    // The leaf has no obsolete status itself; one obsolete ancestor is enough.
    EXPECT_TRUE(obj_in_obsolete(leaf));
    EXPECT_FALSE(obj_in_obsolete(nullptr));
    EXPECT_TRUE(obj_is_final(leaf));
    grp_template_t grp{};
    EXPECT_EQ(obj_set_grp(top, &grp), NO_ERR);
    // The grouping is set on top, not on the leaf, so the check has to look at ancestors as well.
    EXPECT_FALSE(obj_is_final(leaf));
    obj_template_t *mp = s.make(OBJ_KIND_LIST, "mp");
    mp->flags_three |= OBJ_FL3_MOUNT_POINT;
    obj_template_t *k = s.leaf("k", mp);
    obj_set_key_leaf(k, 1);
    // Two things are needed: the leaf is marked as a key and its parent list carries the
    // mount-point flag, which lives in flags_three.
    EXPECT_TRUE(obj_is_mp_key(k));
    EXPECT_FALSE(obj_is_mp_key(leaf));
}
