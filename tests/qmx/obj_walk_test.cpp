// The data view of a schema subtree: depth-first order with choices and cases transparent,
// terminal walks, numbering, subtree tests, mandatory tests, defaults of non-presence
// containers, and the child, descendant, preceding and following axes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_axis.h"
#include "obj_expand_builders.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_walk.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"
#include "xpath.h"

using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using obj_expand::below;
using tesk_test::X;

namespace {

// Turns a walk's result into names, so that an order can be compared in one expectation. A null
// entry becomes "<null>" and shows up in the mismatch text without being passed to obj_get_name.
std::vector<std::string> names(const std::vector<obj_template_t *> &objs) {
    std::vector<std::string> out;
    for (obj_template_t *obj : objs) {
        out.push_back(obj ? str(obj_get_name(obj)) : "<null>");
    }
    return out;
}

using Names = std::vector<std::string>;

// Container p: leaf a, choice c (case k1: leaf b; case k2: leaf d), leaf e.
class Shape : public ::testing::Test {
protected:
    // The order of these calls is the order of the child queues, and the expected name lists below
    // rest on it. Passing mod_ for p_ queues it in the module's data definitions; the nodes below
    // take their module from their parent.
    void SetUp() override {
        mod_ = s_.module("m", "m");
        p_ = s_.make(OBJ_KIND_CONTAINER, "p", nullptr, mod_);
        a_ = s_.leaf("a", p_);
        c_ = s_.make(OBJ_KIND_CHOICE, "c", p_);
        k1_ = s_.make(OBJ_KIND_CASE, "k1", c_);
        b_ = s_.leaf("b", k1_);
        k2_ = s_.make(OBJ_KIND_CASE, "k2", c_);
        d_ = s_.leaf("d", k2_);
        e_ = s_.leaf("e", p_);
    }
    // The walk carries no state beside the current node: obj_next_child_deep gets just that node,
    // so leaving a case or a choice has to work from the node's own links. For p_ the steps are a,
    // then b inside k1, d inside k2, and e.
    static Names deep_order(obj_template_t *obj) {
        std::vector<obj_template_t *> out;
        for (obj_template_t *cur = obj_first_child_deep(obj); cur; cur = obj_next_child_deep(cur)) {
            out.push_back(cur);
        }
        return names(out);
    }

    // Owns the whole tree. The raw pointers below borrow from it and must not be freed by a test.
    Schema s_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *p_ = nullptr, *a_ = nullptr, *c_ = nullptr, *k1_ = nullptr, *b_ = nullptr;
    obj_template_t *k2_ = nullptr, *d_ = nullptr, *e_ = nullptr;
};

}  // namespace

// ===================================================================== depth-first order

TEST_F(Shape, DepthFirstOrderLooksThroughChoicesAndStopsAtTheCaseEndWhenAsked) {
    EXPECT_EQ(deep_order(p_), (Names{"a", "b", "d", "e"}));
    // With true the walk stays inside the choice: from b in k1 it may move on to d in k2, but
    // after d it ends. With false it climbs out of the choice and goes on to e.
    EXPECT_EQ(obj_next_child_deep_ex(b_, true), d_);
    EXPECT_EQ(obj_next_child_deep_ex(d_, true), nullptr);
    EXPECT_EQ(obj_next_child_deep_ex(d_, false), e_);
    EXPECT_EQ(obj_next_child_deep(e_), nullptr);
    EXPECT_EQ(obj_first_child_deep(c_), b_);
}

TEST_F(Shape, NestedChoicesEmptyCasesAndDisabledChildren) {
    // Case k1 gains a nested choice before b; an empty case and a deleted leaf are passed over.
    obj_template_t *n = s_.make(OBJ_KIND_CHOICE, "n", k1_);
    // make appends, so n starts out behind b. Moving it ahead of b makes the walk come back from
    // the nested choice into the rest of k1, which an n at the end of the case would not test.
    dlq_remove(&n->qhdr);
    dlq_insertAhead(&n->qhdr, &b_->qhdr);
    s_.leaf("n1", s_.make(OBJ_KIND_CASE, "x", n));
    // Sits between the two filled cases, so going from n1 to n2 has to step over a case without
    // children.
    s_.make(OBJ_KIND_CASE, "empty", n);
    s_.leaf("n2", s_.make(OBJ_KIND_CASE, "y", n));
    s_.make(OBJ_KIND_CASE, "k3", c_);  // an empty last case
    // Placed between e and f, so the walk must pass over a disabled node in mid-queue and still
    // reach f, not stop there.
    s_.leaf("gone", p_)->flags |= OBJ_FL_DELETED;
    s_.leaf("f", p_);
    EXPECT_EQ(deep_order(p_), (Names{"a", "n1", "n2", "b", "d", "e", "f"}));
    // The first deep child of n is n1, so one step further gives n2, the last data node below n.
    obj_template_t *n2 = obj_next_child_deep(obj_first_child_deep(n));
    EXPECT_EQ(str(obj_get_name(n2)), "n2");
    EXPECT_EQ(obj_next_child_deep_ex(n2, true), nullptr) << "the last case with data of n";
    EXPECT_EQ(obj_next_child_deep_ex(n2, false), b_) << "after n comes the rest of case k1";
    EXPECT_EQ(obj_next_child_deep_ex(d_, true), nullptr) << "no later case of c holds data";
}

TEST_F(Shape, NumbersCountDataNodesFromOneAndTheObjectItselfGetsZero) {
    // Goes into k2 behind d, so among the data children of p it comes fourth: a, b, d, inner, e.
    obj_template_t *inner = s_.make(OBJ_KIND_CONTAINER, "inner", k2_);
    obj_template_t *x = s_.leaf("x", inner);
    obj_template_t *y = s_.leaf("y", s_.make(OBJ_KIND_CASE, "kx", s_.make(OBJ_KIND_CHOICE, "cx", inner)));
    // A non-zero start value, so that the zero expected below must have been written by the
    // numbering call.
    p_->data_objnum = 77;
    obj_number_data_object(p_);
    EXPECT_EQ(p_->data_objnum, 0u);
    // Numbering restarts at 1 in each container: inner is 4 among the children of p, while its own
    // x and y get 1 and 2. Choices and cases use up no number, so y directly follows x although it
    // lies two levels deeper.
    const std::vector<std::pair<obj_template_t *, uint16_t>> expected = {
        {a_, 1}, {b_, 2}, {d_, 3}, {inner, 4}, {e_, 5}, {x, 1}, {y, 2},
    };
    for (const auto &[obj, num] : expected) {
        EXPECT_EQ(obj->data_objnum, num) << str(obj_get_name(obj));
    }
    EXPECT_EQ(c_->data_objnum, 0u) << "choices and cases are not data nodes";
    a_->data_objnum = 9;
    obj_number_data_object(a_);  // a terminal only loses its own number
    EXPECT_EQ(a_->data_objnum, 0u);
}

TEST_F(Shape, TerminalWalks) {
    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", p_);
    obj_template_t *key = s_.leaf("k", list);
    Schema::key(list, key);
    // With the list at the head of the queue, the first terminal child can't simply be the first
    // child: the walk must step over l without going into it, so k does not appear in the result.
    dlq_remove(&list->qhdr);
    dlq_insertAhead(&list->qhdr, &a_->qhdr);  // l comes first
    s_.make(OBJ_KIND_ANYXML, "any", p_);
    std::vector<obj_template_t *> all;
    for (obj_template_t *cur = obj_first_terminal_child(p_); cur; cur = obj_next_terminal_child(cur)) {
        all.push_back(cur);
    }
    EXPECT_EQ(names(all), (Names{"a", "b", "d", "e", "any"}));
    EXPECT_EQ(obj_first_terminal_child(list), key);
    // The one child of the list is its key, so leaving out keys leaves nothing.
    EXPECT_EQ(obj_first_terminal_child_nokey(list), nullptr);
    // The nochoice walk does not look through choices, so b and d drop out of the result while the
    // leaves directly below p stay.
    std::vector<obj_template_t *> direct;
    for (obj_template_t *cur = obj_first_terminal_child_nokey_nochoice(p_); cur;
         cur = obj_next_terminal_child_nokey_nochoice(cur)) {
        direct.push_back(cur);
    }
    EXPECT_EQ(names(direct), (Names{"a", "e", "any"}));
}

// ===================================================================== subtree tests

TEST_F(Shape, ReadWriteAndReadOnlyChildren) {
    // OBJ_FL_CONFSET marks the config value as set on the node itself and OBJ_FL_CONFIG holds the
    // value. Both together mean config true; OBJ_FL_CONFSET alone, as on state below, means config
    // false. A node with neither takes the value of its parent.
    p_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    EXPECT_TRUE(obj_has_rw_children(p_));
    EXPECT_FALSE(obj_has_ro_children(p_));
    obj_template_t *state = s_.make(OBJ_KIND_CONTAINER, "state", p_);
    state->flags |= OBJ_FL_CONFSET;
    obj_template_t *counter = s_.leaf("counter", state);
    EXPECT_TRUE(obj_has_ro_children(p_));
    EXPECT_FALSE(obj_has_rw_children(state));
    EXPECT_TRUE(obj_has_ro_children(state)) << "counter inherits config false";
    // YANG does not allow config true below config false. The mix is built here to show that the
    // leaf's own flags decide, not those of its parent.
    counter->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    EXPECT_TRUE(obj_has_rw_children_ex(state, true));
    // state was the one read-only child of p, so hiding it as abstract turns the answer for p back
    // to false.
    state->flags |= OBJ_FL_ABSTRACT;
    EXPECT_FALSE(obj_has_ro_children(p_)) << "abstract children are ignored";
    // deep inherits config true from p and holds a read-only leaf. The children test looks one
    // level down and sees nothing read-only; the descendants test goes further and finds the leaf.
    obj_template_t *deep = s_.make(OBJ_KIND_CONTAINER, "deep", p_);
    s_.leaf("ro", deep)->flags |= OBJ_FL_CONFSET;
    EXPECT_FALSE(obj_has_ro_children(p_));
    EXPECT_TRUE(obj_has_ro_descendants(p_));

    // Only keys and abstract nodes below: nothing writable; terminal-only looks past containers.
    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", nullptr, mod_);
    list->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    // Keys are not counted as writable children, so a list with nothing but its key has none, even
    // though the list itself is config true.
    Schema::key(list, s_.leaf("k", list));
    EXPECT_FALSE(obj_has_rw_children(list));
    // A container counts as a writable child in the plain test, but not when true asks for
    // terminals alone.
    s_.make(OBJ_KIND_CONTAINER, "box", list);
    EXPECT_TRUE(obj_has_rw_children(list));
    EXPECT_FALSE(obj_has_rw_children_ex(list, true));
}

TEST_F(Shape, CommandLineAndTargetShapes) {
    struct Case {
        const char *what;
        std::vector<obj_kind_t> kinds;
        bool ok;
    };
    // The two rows with an anyxml and a list hold the same kinds in a different order: the list is
    // accepted after the anyxml and refused before it.
    const Case cases[] = {
        {"leaves", {OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST}, true},
        {"anyxml first, then a list", {OBJ_KIND_ANYXML, OBJ_KIND_LIST}, true},
        {"a list first", {OBJ_KIND_LIST, OBJ_KIND_ANYXML}, false},
        {"a container", {OBJ_KIND_LEAF, OBJ_KIND_CONTAINER}, false},
    };
    for (const Case &c : cases) {
        // Made without a parent or a module, so the Schema keeps it as a top-level object and
        // frees it.
        obj_template_t *con = s_.make(OBJ_KIND_CONTAINER, c.what);
        int i = 0;
        for (obj_kind_t kind : c.kinds) {
            s_.make(kind, ("n" + std::to_string(i++)).c_str(), con);
        }
        EXPECT_EQ(obj_ok_for_cli(con), c.ok) << c.what;
    }
    EXPECT_TRUE(obj_ok_for_cli(p_)) << "a choice of leaves fits";
    // The container is added inside a case, not directly below p, so the check has to look through
    // the choice to refuse it.
    s_.make(OBJ_KIND_CONTAINER, "box", k2_);
    EXPECT_FALSE(obj_ok_for_cli(p_));
    EXPECT_FALSE(obj_ok_for_cli(a_));

    // Builds a container whose single child is a choice of datastore names, each case holding one
    // empty leaf. with_string adds a case whose leaf takes a string, which separates the strict
    // test from the looser one.
    auto target = [&](const char *name, bool with_string) {
        obj_template_t *con = s_.make(OBJ_KIND_CONTAINER, name);
        obj_template_t *ch = s_.make(OBJ_KIND_CHOICE, "config-source", con);
        s_.leaf("running", s_.make(OBJ_KIND_CASE, "running", ch), QMX_BT_EMPTY);
        s_.leaf("candidate", s_.make(OBJ_KIND_CASE, "candidate", ch), QMX_BT_EMPTY);
        if (with_string) {
            s_.leaf("url", s_.make(OBJ_KIND_CASE, "url", ch), QMX_BT_STRING);
        }
        return con;
    };
    // With empty leaves alone both tests accept the container, whatever its name. Once the url
    // leaf is there, the strict test refuses it and the looser one goes by the container's name.
    obj_template_t *pure = target("other", false);
    EXPECT_TRUE(obj_is_target_template(pure));
    EXPECT_TRUE(obj_maybe_target_template(pure));
    obj_template_t *mixed = target("target", true);
    EXPECT_FALSE(obj_is_target_template(mixed));
    EXPECT_TRUE(obj_maybe_target_template(mixed));
    EXPECT_FALSE(obj_maybe_target_template(target("elsewhere", true))) << "only source and target qualify";
    EXPECT_FALSE(obj_is_target_template(p_)) << "more than one child";
    // A grouping's choice: the uses statement stays in the definitions beside what it brought.
    obj_template_t *grouped = target("source", true);
    s_.make(OBJ_KIND_USES, "target-datastore", grouped);
    EXPECT_TRUE(obj_maybe_target_template(grouped)) << "the uses statement is no second node";
}

// ===================================================================== mandatory tests

TEST_F(Shape, MandatoryTestsByKindWhenAndDefaultCase) {
    p_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    // Both cases get a mandatory leaf, so any difference between k1 and k2 comes from the default
    // case. obj_is_mandatory counts a case just when it is the default; obj_is_mandatory_when
    // looks at the content of the case and ignores the default.
    b_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    d_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    c_->def.choic->defval = obj_build::dup("K2");  // matched without case
    EXPECT_FALSE(obj_is_mandatory(k1_)) << "not the default case";
    EXPECT_TRUE(obj_is_mandatory_when(k1_));
    EXPECT_TRUE(obj_is_mandatory(k2_));
    EXPECT_TRUE(obj_is_mandatory_when(k2_));
    EXPECT_FALSE(obj_is_mandatory(c_)) << "a choice answers with its own flag";

    e_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    // A when can remove the node, so obj_is_mandatory_when no longer counts e as mandatory, while
    // obj_is_mandatory still goes by the flag.
    EXPECT_EQ(obj_set_when(e_, xpath_new_pcb(X("../a = 'x'"), nullptr)), NO_ERR);
    EXPECT_TRUE(obj_is_mandatory(e_));
    EXPECT_FALSE(obj_is_mandatory_when(e_));
    EXPECT_TRUE(obj_is_mandatory(p_)) << "a non-presence container with a mandatory child";
    // The mandatory leaf applies once the presence container exists, and nothing forces that
    // container to exist. Both tests therefore answer false for it.
    obj_template_t *pres = s_.make(OBJ_KIND_CONTAINER, "pres", p_);
    pres->def.container->presence = obj_build::dup("on");
    s_.leaf("inside", pres)->flags |= OBJ_FL_MANDATORY;
    EXPECT_FALSE(obj_is_mandatory(pres));
    EXPECT_FALSE(obj_is_mandatory_when(pres));

    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", p_);
    obj_template_t *key = s_.leaf("k", list);
    Schema::key(list, key);
    EXPECT_TRUE(obj_is_mandatory(key)) << "a key is mandatory without the flag";
    EXPECT_TRUE(obj_is_mandatory_when(key));
    EXPECT_FALSE(obj_is_mandatory(list));
    // A list becomes mandatory through its minimum, not through a flag. With at least 2 entries
    // required its qualifier is "one or more", against "exactly one" for the mandatory leaf e and
    // "optional" for a.
    list->def.list->minset = true;
    list->def.list->minelems = 2;
    EXPECT_TRUE(obj_is_mandatory(list));
    EXPECT_EQ(obj_get_iqualval(list), QMX_IQUAL_1MORE);
    EXPECT_EQ(obj_get_iqualval(e_), QMX_IQUAL_ONE);
    EXPECT_EQ(obj_get_iqualval(a_), QMX_IQUAL_OPT);

    // config-only: a state leaf does not count.
    obj_template_t *state = s_.make(OBJ_KIND_CONTAINER, "state", nullptr, mod_);
    obj_template_t *ro = s_.leaf("ro", state);
    // OBJ_FL_CONFSET without OBJ_FL_CONFIG makes the leaf config false. It makes state mandatory
    // when everything counts, and is passed over when the second argument restricts the test to
    // config.
    ro->flags |= OBJ_FL_CONFSET | OBJ_FL_MANDATORY;
    EXPECT_TRUE(obj_is_mandatory_when_ex(state, false));
    EXPECT_FALSE(obj_is_mandatory_when_ex(state, true));
    for (obj_kind_t kind : {OBJ_KIND_RPC, OBJ_KIND_NOTIF, OBJ_KIND_USES}) {
        obj_template_t *obj = s_.make(kind, "x");
        EXPECT_FALSE(obj_is_mandatory(obj)) << kind;
        EXPECT_FALSE(obj_is_mandatory_when(obj)) << kind;
    }
    EXPECT_TRUE(obj_has_mandatory_children(p_));
}

TEST_F(Shape, SingleInstanceAndWhenOrMustBelow) {
    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", p_);
    // Any list above a node can repeat it, so v is not single. The chain above b holds a case, a
    // choice and a container, none of which repeats.
    obj_template_t *in_list = s_.leaf("v", list);
    EXPECT_TRUE(obj_is_single_instance(b_));
    EXPECT_FALSE(obj_is_single_instance(in_list));
    obj_template_t *root = s_.make(OBJ_KIND_LIST, "root");
    // The root here is a list on purpose. Without this flag the leaf below it would count as
    // repeatable, like v above.
    root->flags |= OBJ_FL_ROOT;
    EXPECT_TRUE(obj_is_single_instance(s_.leaf("under-root", root))) << "the root is not asked";

    EXPECT_FALSE(obj_any_when_or_must(p_));
    EXPECT_FALSE(obj_any_when_or_must(nullptr));
    // The must sits on d, two levels below p inside a case, so the test has to search the subtree
    // through the choice.
    obj_expand::must(obj_make_mustQ(d_), ". != 'x'");
    EXPECT_TRUE(obj_any_when_or_must(p_));
    EXPECT_FALSE(obj_any_when_or_must(a_));
    // Inherited whens are kept in a queue apart from the node's own. The entry carries a null
    // pointer, so the test must go by the queue having an entry and not by what the entry points
    // to.
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &obj_make_extra(a_)->inherit_whenQ);
    EXPECT_TRUE(obj_any_when_or_must(a_)) << "an inherited when counts";
}

TEST_F(Shape, DefaultsOfNonPresenceContainers) {
    char *argv[] = {const_cast<char *>("obj-walk-test"), nullptr};
    // The two settings switched near the end take no object and so belong to the process. Setup
    // here and cleanup at the end keep them within this test.
    qmx_settings_init(false, false, false, 1, argv);
    p_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    EXPECT_FALSE(obj_npcon_has_defaults_slow(p_));
    obj_template_t *inner = s_.make(OBJ_KIND_CONTAINER, "inner", p_);
    obj_template_t *with_default = s_.leaf("x", inner);
    // Below p this is the one default, so each answer that follows depends on whether the test may
    // reach x and count it.
    EXPECT_EQ(obj_leaf_set_text(with_default->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("7")),
              NO_ERR);
    EXPECT_TRUE(obj_npcon_has_defaults_slow(p_)) << "found in a nested non-presence container";
    EXPECT_TRUE(obj_npcon_has_defaults(p_));
    inner->def.container->presence = obj_build::dup("on");
    EXPECT_FALSE(obj_npcon_has_defaults_slow(p_)) << "a presence container's defaults are its own";
    // Makes inner a non-presence container again. The text must be freed before the pointer is
    // cleared, or the copy would be lost.
    qmx_mem_free(inner->def.container->presence);
    inner->def.container->presence = nullptr;
    with_default->flags |= OBJ_FL_DELETED;  // removed by a deviation: disabled
    EXPECT_FALSE(obj_npcon_has_defaults_slow(p_)) << "a disabled child has no default";
    // The slow search has just answered false and nothing below p has changed, so a true here can
    // only come from this flag.
    p_->flags_two |= OBJ_FL2_NP_DEFAULTS;
    EXPECT_TRUE(obj_npcon_has_defaults(p_)) << "the compiler's cached answer";
    EXPECT_FALSE(obj_npcon_has_defaults(a_));

    s_.leaf("ro", p_)->flags |= OBJ_FL_CONFSET;
    // With read-only defaults on, the answer depends on the other switch: true while empty
    // containers are not created, false as soon as they are.
    qmx_set_create_empty_npcon(false);
    qmx_set_npcon_ro_defaults(true);
    EXPECT_TRUE(obj_npcon_ro_defaults_ok(p_));
    qmx_set_create_empty_npcon(true);
    EXPECT_FALSE(obj_npcon_ro_defaults_ok(p_));
    EXPECT_FALSE(obj_npcon_ro_defaults_ok(nullptr));
    qmx_settings_cleanup();
}

// ===================================================================== axes

namespace {

// Records every object the callback sees; stops after `stop_after` calls when set.
struct Recorder {
    std::vector<obj_template_t *> seen;
    size_t stop_after = 0;

    // The walk takes a plain function pointer, so the recorder itself travels in cookie1.
    // Returning false ends the walk, and the object of that last call is still recorded: with
    // stop_after 2 the first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops with
    // two objects seen.
    static boolean record(obj_template_t *obj, void *cookie1, void *, boolean) {
        auto *self = static_cast<Recorder *>(cookie1);
        self->seen.push_back(obj);
        return self->stop_after == 0 || self->seen.size() < self->stop_after;
    }
    Names got() const { return names(seen); }
};

// Container r: leaf a; container box (leaf b1; choice ch2 (case k: leaf b2)); choice ch
// (case x: leaf c1, container cc (leaf c2); case y: leaf c3); list l (key k, leaf lv); leaf z.
class Axes : public ::testing::Test {
protected:
    // As in Shape, queue order is creation order. In the nested calls the innermost make runs
    // first: the choice, then its case, then the leaf.
    void SetUp() override {
        mod_ = s_.module("m", "m");
        r_ = s_.make(OBJ_KIND_CONTAINER, "r", nullptr, mod_);
        a_ = s_.leaf("a", r_);
        box_ = s_.make(OBJ_KIND_CONTAINER, "box", r_);
        s_.leaf("b1", box_);
        s_.leaf("b2", s_.make(OBJ_KIND_CASE, "k", s_.make(OBJ_KIND_CHOICE, "ch2", box_)));
        obj_template_t *ch = s_.make(OBJ_KIND_CHOICE, "ch", r_);
        obj_template_t *x = s_.make(OBJ_KIND_CASE, "x", ch);
        c1_ = s_.leaf("c1", x);
        s_.leaf("c2", s_.make(OBJ_KIND_CONTAINER, "cc", x));
        s_.leaf("c3", s_.make(OBJ_KIND_CASE, "y", ch));
        l_ = s_.make(OBJ_KIND_LIST, "l", r_);
        Schema::key(l_, s_.leaf("k", l_));
        s_.leaf("lv", l_);
        z_ = s_.leaf("z", r_);
    }

    // Text mode calls back for leaves and leaf-lists only, so the walk shows where it descends.
    Names pf(obj_template_t *start, uint32_t axis, boolean dblslash = false) {
        Recorder rec;
        // Tells whether the callback ran at all. It is checked against the recorded objects on
        // each use, including walks that find nothing.
        boolean called = false;
        EXPECT_TRUE(obj_find_all_pfaxis(mod_, Recorder::record, &rec, nullptr, start, nullptr, nullptr, false,
                                        dblslash, true, false, axis, &called));
        EXPECT_EQ(called, !rec.seen.empty());
        return rec.got();
    }

    Schema s_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *r_ = nullptr, *a_ = nullptr, *box_ = nullptr, *c1_ = nullptr, *l_ = nullptr,
                   *z_ = nullptr;
};

}  // namespace

TEST_F(Axes, ChildAxisLooksThroughChoicesInQueueOrder) {
    Recorder rec;
    EXPECT_TRUE(obj_find_all_children(mod_, Recorder::record, &rec, nullptr, r_, nullptr, nullptr, false,
                                      false, false));
    // Text mode is off, so containers and lists are offered too. The choice ch is replaced by the
    // children of both its cases, and nothing below box, cc or l appears.
    EXPECT_EQ(rec.got(), (Names{"a", "box", "c1", "cc", "c3", "l", "z"}));

    // The name filter applies to what lies behind the choice as well: c3 is found although it is
    // not in r's own child queue.
    Recorder named;
    EXPECT_TRUE(obj_find_all_children(mod_, Recorder::record, &named, nullptr, r_, nullptr, X("c3"), false,
                                      false, false));
    EXPECT_EQ(named.got(), (Names{"c3"}));

    Recorder stopper;
    stopper.stop_after = 2;
    // A stop by the callback is reported as false, so callers can tell it from a walk that ran to
    // its end.
    EXPECT_FALSE(obj_find_all_children(mod_, Recorder::record, &stopper, nullptr, r_, nullptr, nullptr, false,
                                       false, false));
    EXPECT_EQ(stopper.got(), (Names{"a", "box"}));
}

TEST_F(Axes, AtTheRootTheChildrenAreTheModulesTopLevelDataObjects) {
    // Has no children of its own. What the first walk finds therefore comes from the data
    // definitions of mod_: r, then t1 seen through the choice, with the rpc left out.
    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *top_choice = s_.make(OBJ_KIND_CHOICE, "tc", nullptr, mod_);
    s_.leaf("t1", s_.make(OBJ_KIND_CASE, "tk", top_choice));
    s_.make(OBJ_KIND_RPC, "not-data", nullptr, mod_);
    Recorder rec;
    EXPECT_TRUE(obj_find_all_children(mod_, Recorder::record, &rec, nullptr, root, nullptr, nullptr, false,
                                      false, false));
    EXPECT_EQ(rec.got(), (Names{"r", "t1"}));
    Recorder with_root;
    EXPECT_TRUE(obj_find_all_children(mod_, Recorder::record, &with_root, nullptr, root, nullptr, nullptr,
                                      false, false, true));
    EXPECT_TRUE(with_root.seen.empty()) << "use-root: the root's own (empty) child list";
}

// Three nodes are named dup but two are offered. The one inside outer is skipped because outer
// matched already; the search then goes on beside it and finds the leaf in l.
TEST_F(Axes, DescendantWalkSkipsBelowAMatchedNode) {
    obj_template_t *outer = s_.make(OBJ_KIND_CONTAINER, "dup", box_);
    s_.make(OBJ_KIND_CONTAINER, "dup", outer);  // same name below a match
    s_.leaf("dup", l_);
    Recorder rec;
    boolean called = false;
    EXPECT_TRUE(obj_find_all_descendants(mod_, Recorder::record, &rec, nullptr, r_, nullptr, X("dup"), false,
                                         false, false, false, &called));
    EXPECT_TRUE(called);
    // Must stop the test on failure, since the next lines index into the vector.
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_EQ(rec.seen[0], outer);
    EXPECT_EQ(rec.seen[1]->parent, l_);

    Recorder self;
    EXPECT_TRUE(obj_find_all_descendants(mod_, Recorder::record, &self, nullptr, box_, nullptr, X("box"),
                                         false, false, false, true, &called));
    EXPECT_EQ(self.got(), (Names{"box"})) << "or-self offers the node itself first";

    // Text mode without a name offers the leaves in document order. Both dup containers stay
    // silent, while the leaf dup, added last to l, comes between lv and z.
    Recorder leaves;
    EXPECT_TRUE(obj_find_all_descendants(mod_, Recorder::record, &leaves, nullptr, r_, nullptr, nullptr,
                                         false, true, false, false, &called));
    EXPECT_EQ(leaves.got(), (Names{"a", "b1", "b2", "c1", "c2", "c3", "k", "lv", "dup", "z"}));
}

TEST_F(Axes, FollowingAndPrecedingOfferEachNodeOnceInAxisOrder) {
    EXPECT_EQ(pf(a_, OBJ_AXIS_FOLLOWING), (Names{"b1", "b2", "c1", "c2", "c3", "k", "lv", "z"}));
    // The preceding axis runs backwards at every level, inside l and box as well, so the result is
    // the exact reverse of document order.
    EXPECT_EQ(pf(z_, OBJ_AXIS_PRECEDING), (Names{"lv", "k", "c3", "c2", "c1", "b2", "b1", "a"}));
    EXPECT_EQ(pf(c1_, OBJ_AXIS_FOLLOWING), (Names{"c2"})) << "inside a case the case's siblings follow";
    // box, cc and l are siblings too, but text mode does not report them. With dblslash the walk
    // goes into them, which gives the same result as the following axis.
    EXPECT_EQ(pf(a_, OBJ_AXIS_FOLLOWING_SIBLING), (Names{"c1", "c3", "z"}))
        << "a choice's children are siblings; no descent without dblslash";
    EXPECT_EQ(pf(a_, OBJ_AXIS_FOLLOWING_SIBLING, true), pf(a_, OBJ_AXIS_FOLLOWING));
    EXPECT_EQ(pf(z_, OBJ_AXIS_PRECEDING_SIBLING), (Names{"c3", "c1", "a"}));
}

TEST_F(Axes, ListsStartWithThemselvesOtherNodesWithTheirNeighbour) {
    Recorder rec;
    boolean called = false;
    // Text mode is off in this test, so the first object offered shows where the walk starts, even
    // when it is a list or a container.
    EXPECT_TRUE(obj_find_all_pfaxis(mod_, Recorder::record, &rec, nullptr, l_, nullptr, nullptr, false, false,
                                    false, false, OBJ_AXIS_PRECEDING_SIBLING, &called));
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ(rec.seen.front(), l_) << "the list's other entries precede it";
    Recorder from_leaf;
    EXPECT_TRUE(obj_find_all_pfaxis(mod_, Recorder::record, &from_leaf, nullptr, z_, nullptr, nullptr, false,
                                    false, false, false, OBJ_AXIS_PRECEDING_SIBLING, &called));
    ASSERT_FALSE(from_leaf.seen.empty());
    EXPECT_EQ(from_leaf.seen.front(), l_);
    // Nearest sibling first. The leaves inside l, cc and box are missing because the sibling axis
    // does not descend here.
    EXPECT_EQ(from_leaf.got(), (Names{"l", "c3", "cc", "c1", "box", "a"}));
}

TEST_F(Axes, RootCallbackStopAndBadAxis) {
    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    EXPECT_EQ(pf(root, OBJ_AXIS_FOLLOWING_SIBLING), Names{}) << "the root has no siblings";
    EXPECT_EQ(pf(root, OBJ_AXIS_FOLLOWING), (Names{"a", "b1", "b2", "c1", "c2", "c3", "k", "lv", "z"}))
        << "below the root every top-level data object follows";

    Recorder stopper;
    stopper.stop_after = 3;
    boolean called = false;
    EXPECT_FALSE(obj_find_all_pfaxis(mod_, Recorder::record, &stopper, nullptr, a_, nullptr, nullptr, false,
                                     false, true, false, OBJ_AXIS_FOLLOWING, &called));
    EXPECT_EQ(stopper.got(), (Names{"b1", "b2", "c1"}));

    // Must exist before the call below, as it counts what is logged during its lifetime. The axis
    // value 6 is refused with one internal error and a false result, before any object reaches the
    // callback.
    InternalErrors errors;
    Recorder none;
    EXPECT_FALSE(obj_find_all_pfaxis(mod_, Recorder::record, &none, nullptr, a_, nullptr, nullptr, false,
                                     false, false, false, 6, &called));
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_TRUE(none.seen.empty());
}

TEST_F(Axes, AtAMountPointTheChildrenAreTheMountedTopLevelObjects) {
    obj_template_t *mp = s_.make(OBJ_KIND_CONTAINER, "mp", r_);
    s_.leaf("own", mp);  // the mount point's own definitions are not its data children
    sm_rootcb_t *rootcb = new_rootcb(mp, X("lbl"));
    ASSERT_NE(rootcb, nullptr);
    EXPECT_EQ(obj_set_sm_rootcb(mp, rootcb), NO_ERR);
    mp->flags_three |= OBJ_FL3_MOUNT_POINT;
    // Created directly and not through s_.module, because the mount block owns it by way of its
    // queue. A module kept by the Schema as well would be freed twice.
    qmx_module_t *mounted = qmx_new_module();
    mounted->name = obj_build::dup("mounted");
    mounted->ismod = true;
    mounted->defaultrev = true;
    dlq_enque(&mounted->qhdr, &rootcb->modQ);  // freed with the block
    obj_template_t *box = obj_new_template(OBJ_KIND_CONTAINER);
    ASSERT_EQ(obj_set_name(box, X("mbox")), NO_ERR);
    // The leaf added below takes its module from its parent, so this has to be set first for mleaf
    // to belong to the mounted module.
    box->tkerr.mod = mounted;
    dlq_enque(&box->qhdr, &mounted->datadefQ);
    s_.leaf("mleaf", box);

    Recorder children;
    EXPECT_TRUE(obj_find_all_children(mod_, Recorder::record, &children, nullptr, mp, nullptr, nullptr, false,
                                      false, false));
    EXPECT_EQ(children.got(), (Names{"mbox"}));
    // Descending also crosses the mount: the text walk passes mbox silently and offers mleaf, and
    // again leaves out own.
    Recorder leaves;
    boolean called = false;
    EXPECT_TRUE(obj_find_all_descendants(mod_, Recorder::record, &leaves, nullptr, mp, nullptr, nullptr,
                                         false, true, false, false, &called));
    EXPECT_EQ(leaves.got(), (Names{"mleaf"}));
    std::vector<obj_template_t *> order;
    // The deep walk follows the same rule as the child axis. After mbox it ends, and does not fall
    // back to the mount point's own definitions or its siblings in r.
    for (obj_template_t *cur = obj_first_child_deep(mp); cur; cur = obj_next_child_deep(cur)) {
        order.push_back(cur);
    }
    EXPECT_EQ(names(order), (Names{"mbox"}));
    sm_move_rootcbQ(nullptr);
}
