// Instance checks of a node's children (element counts, qualifiers, choices, when-conditions,
// unique statements, recursion) and the choice queries.

#include "val_inst.h"

#include <gtest/gtest.h>

#include <string>

#include "obj_key.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_default.h"
#include "val_print.h"
#include "val_when.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;
using yang_module_fixture::Loaded;

// Tests the instance checks in two ways: on schemas and values built by hand, where one rule at a
// time can be broken, and on documents read under a loaded YANG module, where yanglint gives the
// verdict to match. The hand-built tests share the small schema made in SetUp, change its flags or
// limits, build a value tree with tree() and call a check on it. The peer tests take a document
// through reading, defaults, when-conditions, instance check and musts in that order, note the
// stage that refuses it, and compare the defaulted trees of valid documents.
class ValInst : public val_build::TopFixture {
protected:
    // Builds top { must-have, list l { k, v }, opt, choice how { c1 { a, a2 }, c2 { b } } }, with
    // must-have and a2 mandatory and the choice optional. It runs anew for each test, so a test
    // may alter the objects freely.
    void SetUp() override {
        TopFixture::SetUp();
        mand_ = schema_.leaf("must-have", top_);
        mand_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
        list_ = schema_.make(OBJ_KIND_LIST, "l", top_);
        key_ = schema_.leaf("k", list_);
        Schema::key(list_, key_);
        val_ = schema_.leaf("v", list_);
        opt_ = schema_.make(OBJ_KIND_CONTAINER, "opt", top_);
        choice_ = schema_.make(OBJ_KIND_CHOICE, "how", top_);
        c1_ = schema_.make(OBJ_KIND_CASE, "c1", choice_);
        a_ = schema_.leaf("a", c1_);
        a2_ = schema_.leaf("a2", c1_);
        // Mandatory inside its case only: a2 is wanted once c1 is selected, and a tree that
        // selects nothing does not miss it.
        a2_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
        c2_ = schema_.make(OBJ_KIND_CASE, "c2", choice_);
        b_ = schema_.leaf("b", c2_);
        val_build::number_children(top_);
        val_build::number_children(list_);
    }

    // Zero switches a limit off through its set flag. The trees refer to this same list object, so
    // the limits apply to whatever is checked next.
    void elements(uint32_t min, uint32_t max) {
        list_->def.list->minset = min > 0;
        list_->def.list->minelems = min;
        list_->def.list->maxset = max > 0;
        list_->def.list->maxelems = max;
    }

    // top { must-have, <n> entries of l, a2 } unless told otherwise
    val_value_t *tree(int entries, bool with_mandatory = true) {
        val_value_t *top = vals_.node(top_);
        // Both mandatory leaves go together. Without them the tree also selects no case, since a2
        // is what selects c1, and a test adds back whatever it does not want reported.
        if (with_mandatory) {
            // EXPECT rather than ASSERT, because the ASSERT macros return without a value and
            // cannot be used in a function that returns one.
            EXPECT_EQ(vals_.adopt(vals_.str(mand_, "m"), top), NO_ERR);
            EXPECT_EQ(vals_.adopt(vals_.str(a2_, "x"), top), NO_ERR);
        }
        for (int i = 0; i < entries; ++i) {
            // Keys run e0, e1 and so on, so entries do not clash by key, while v is "same" in each
            // of them and clashes as soon as a unique statement names it.
            val_value_t *e = vals_.entry(list_, key_, ("e" + std::to_string(i)).c_str());
            EXPECT_EQ(vals_.adopt(vals_.str(val_, "same"), e), NO_ERR);
            EXPECT_EQ(vals_.adopt(e, top), NO_ERR);
        }
        return top;
    }

    obj_template_t *list_ = nullptr;
    obj_template_t *key_ = nullptr;
    obj_template_t *val_ = nullptr;
    obj_template_t *opt_ = nullptr;
    obj_template_t *mand_ = nullptr;
    obj_template_t *choice_ = nullptr;
    obj_template_t *c1_ = nullptr;
    obj_template_t *a_ = nullptr;
    obj_template_t *a2_ = nullptr;
    obj_template_t *c2_ = nullptr;
    obj_template_t *b_ = nullptr;
};

TEST_F(ValInst, ElementCounts) {
    // Both limits are inclusive: with 2 and 3, a single entry is too few, four are too many, and
    // three pass.
    elements(2, 3);
    const struct {
        int entries;
        status_t res;
        const char *text;
    } cases[] = {
        {1, ERR_MIN_ELEMENTS_NOT_REACHED,
         "\nError: min-elements violation for object 'l'; Got '1', needed '2'"},
        {4, ERR_MAX_ELEMENTS_EXCEEDED,
         "\nError: max-elements violation for object 'l'; Got '4', allowed '3'"},
        {0, ERR_MIN_ELEMENTS_NOT_REACHED, "Got '0', needed '2'"},
        {3, NO_ERR, ""},
    };
    for (const auto &c : cases) {
        val_value_t *top = tree(c.entries);
        // A new capture for each count keeps the messages of the previous case out of the checks
        // below.
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(val_instance_check(top, top, top_), c.res) << c.entries;
        EXPECT_TRUE(log.contains(c.text)) << log.text();
        // Too few entries, even none, is a min-elements violation alone; the list must not be
        // reported as a missing mandatory object besides.
        EXPECT_FALSE(log.contains("Mandatory object 'l'")) << log.text();
    }
}

TEST_F(ValInst, QualifiersAndTheLastErrorWins) {
    val_value_t *top = tree(0, false);
    LogCapture log(LOG_DEBUG_ERROR);
    // The choice is optional here, so must-have is the only thing missing although a2 is absent
    // too.
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'must-have' is missing")) << log.text();

    val_value_t *twice = tree(0);
    ASSERT_EQ(vals_.adopt(vals_.node(opt_), twice), NO_ERR);
    ASSERT_EQ(val_child_add_force(vals_.node(opt_), twice), NO_ERR);
    // opt is a container and may occur once under its parent. Both mandatory leaves are present,
    // which leaves the second opt as the single fault.
    EXPECT_EQ(val_instance_check(twice, twice, top_), ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    EXPECT_TRUE(log.contains("\nError: Extra instances of object 'opt' entered"));
}

// Configuration is not held to the state nodes of its schema.
TEST_F(ValInst, StateNodesAreNotRequiredInConfiguration) {
    obj_template_t *status = schema_.leaf("oper-status", top_);
    status->flags |= OBJ_FL_CONFSET | OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    // CONFSET with CONFIG cleared is an explicit config false. The mandatory flags make the leaf
    // one that would be missed if the check counted it.
    status->flags &= ~OBJ_FL_CONFIG;
    val_value_t *top = tree(0);
    EXPECT_EQ(val_instance_check(top, top, top_), NO_ERR);
    top_->flags |= OBJ_FL_CONFSET;
    top_->flags &= ~OBJ_FL_CONFIG;  // state data: every node of it counts
    LogCapture log(LOG_DEBUG_ERROR);
    // The tree is the one that passed above. Only the flags of its object have changed, so the
    // verdict depends on the schema as it stands at the time of the call.
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'oper-status' is missing")) << log.text();
}

TEST_F(ValInst, Choices) {
    val_value_t *top = tree(0);
    // tree(0) already holds a2, which selects c1, so adding b from c2 brings a second case into
    // the choice. The message names b as the extra object and c1 as the case that holds.
    ASSERT_EQ(vals_.adopt(vals_.str(b_, "y"), top), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_EXTRA_CASE_IN_CHOICE);
    EXPECT_TRUE(log.contains("\nError: Extra object 'b' in choice 'how'; Case 'c1' already selected"))
        << log.text();

    choice_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    val_value_t *none = tree(0, false);
    // must-have is put back so that the unselected choice is the only fault left.
    ASSERT_EQ(vals_.adopt(vals_.str(mand_, "m"), none), NO_ERR);
    EXPECT_EQ(val_instance_check(none, none, top_), ERR_MISSING_MANDATORY_CHOICE);
    EXPECT_TRUE(log.contains("\nError: Nothing selected for mandatory choice 'how'"));

    // the selected case's own children are checked
    val_value_t *partial = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(mand_, "m"), partial), NO_ERR);
    // The leaf a selects c1 and satisfies the mandatory choice, but it also makes the case's other
    // mandatory leaf, a2, due.
    ASSERT_EQ(vals_.adopt(vals_.str(a_, "x"), partial), NO_ERR);
    EXPECT_EQ(val_instance_check(partial, partial, top_), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'a2' is missing"));
}

TEST_F(ValInst, MandatoryLeafWithFalseWhenIsNotMissing) {
    // The constant expression makes the condition false whatever the tree holds, so no other node
    // has to be set up for it.
    EXPECT_EQ(obj_set_when(mand_, xpath_new_pcb(X("false()"), nullptr)), NO_ERR);
    val_value_t *top = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(a2_, "x"), top), NO_ERR);
    EXPECT_EQ(val_instance_check(top, top, top_), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    // The same tree fails once the last argument is false: the when-condition then no longer
    // excuses the absent leaf.
    EXPECT_EQ(val_instance_check_ex(top, top, top_, false), ERR_MISSING_PARAMETER);
}

TEST_F(ValInst, UniqueRunsOnlyWhileNothingElseFailed) {
    // Makes by hand what a unique "v" statement would give: one component in compQ, with the same
    // path on the component and on the statement, queued on the list. The two entries of tree(2)
    // then collide because both have v set to "same".
    obj_unique_t *un = obj_new_unique();
    obj_unique_comp_t *comp = obj_new_unique_comp();
    comp->xpath = xml_strdup(X("v"));
    dlq_enque(&comp->qhdr, &un->compQ);
    un->xpath = xml_strdup(X("v"));
    un->isconfig = true;
    dlq_enque(&un->qhdr, &list_->def.list->uniqueQ);
    val_value_t *top = tree(2);
    // The log level is global, so it is saved here and put back at the end. The checks in between
    // are EXPECTs; an ASSERT that failed would leave the test early and keep logging off for later
    // tests.
    const log_debug_t saved = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_UNIQUE_STMT_TEST_FAILED);
    val_value_t *second = val_child_next_same(val_child_find_obj(top, list_));
    // The failure is also marked on the later of the two colliding entries, and the second half of
    // the test uses this mark to tell whether the unique test ran.
    EXPECT_EQ(second->res, ERR_UNIQUE_STMT_TEST_FAILED);
    second->res = NO_ERR;

    val_value_t *failing = tree(2, false);
    EXPECT_EQ(val_instance_check(failing, failing, top_), ERR_MISSING_PARAMETER);
    // These two entries collide just as before, but must-have is missing. The unmarked second
    // entry shows that the unique test was not reached after that first error.
    EXPECT_EQ(val_child_next_same(val_child_find_obj(failing, list_))->res, NO_ERR);
    log_set_log_level(saved);
}

TEST_F(ValInst, RecursionChecksConfigurationChildren) {
    val_value_t *top = tree(0);
    val_value_t *entry = vals_.node(list_);  // a list entry without its key
    ASSERT_EQ(vals_.adopt(entry, top), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    // With the fifth argument false only the children of top itself are checked, so the incomplete
    // entry passes. With it true the check enters the entry and finds that k is missing.
    EXPECT_EQ(val_instance_check_max(top, top, top_, true, false, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(val_instance_check_max(top, top, top_, true, true, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'k' is missing")) << log.text();
}

// What the check learns of the list's objects under the first entries holds for the last:
// a fault there alone is still found, and reported once.
TEST_F(ValInst, RecursionFindsAFaultInAnyEntry) {
    obj_template_t *req = schema_.leaf("req", list_);
    req->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    // req joined the list after SetUp had numbered its children, so they are numbered again before
    // entries containing it are built.
    val_build::number_children(list_);
    // Of the four entries, the first, the second and the last in turn lack req, so the fault is
    // met both before and after other entries of the same list have been checked.
    for (int missing : {0, 1, 3}) {
        val_value_t *top = tree(4);
        int i = 0;
        for (val_value_t *e = val_child_find_obj(top, list_); e; e = val_child_next_same(e), i++) {
            if (i != missing) {
                ASSERT_EQ(vals_.adopt(vals_.str(req, "r"), e), NO_ERR);
            }
        }
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(val_instance_check_max(top, top, top_, true, true, nullptr, nullptr), ERR_MISSING_PARAMETER)
            << missing;
        const std::string line = "\nError: Mandatory object 'req' is missing";
        const std::string text = log.text();
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // Equal first and last positions mean a single occurrence. This would also hold if the
        // line were absent, so the check above it is needed as well.
        EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    }
}

TEST_F(ValInst, ChoiceQueries) {
    val_value_t *top = tree(0);
    val_value_t *a2 = val_child_find_obj(top, a2_);
    EXPECT_EQ(val_get_casobj(a2), c1_);
    EXPECT_EQ(val_get_casobj(val_child_find_obj(top, mand_)), nullptr);
    EXPECT_EQ(val_get_choice_first_set(top, choice_), a2);
    // a2 alone is enough, because it is the only mandatory leaf of c1.
    EXPECT_TRUE(val_choice_is_set(top, choice_));
    val_value_t *without = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(a_, "x"), without), NO_ERR);
    EXPECT_FALSE(val_choice_is_set(without, choice_));  // the case's mandatory a2 is missing
    val_value_t *a = vals_.str(a_, "x");
    ASSERT_EQ(vals_.adopt(a, top), NO_ERR);
    EXPECT_TRUE(val_choice_is_set(top, choice_));
    // a was adopted after a2, yet it comes first and a2 next: the queries follow the order of the
    // leaves in the case, not the order of insertion.
    EXPECT_EQ(val_get_choice_first_set(top, choice_), a);
    EXPECT_EQ(val_get_choice_next_set(choice_, a), a2);
    EXPECT_EQ(val_get_choice_next_set(choice_, a2), nullptr);
    // Marks a as set by default. The _ex form with true passes over such values, so its first
    // answer moves on to a2.
    a->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_get_choice_first_set_ex(top, choice_, true), a2);
    // Works on schema objects alone, without a value, and gives null for a node outside the
    // choice.
    EXPECT_EQ(val_choice_case_of(a_, choice_), c1_);
    EXPECT_EQ(val_choice_case_of(mand_, choice_), nullptr);

    obj_template_t *holder = schema_.make(OBJ_KIND_CONTAINER, "holder");
    val_value_t *outer = vals_.node(holder);
    ASSERT_EQ(val_child_add_force(top, outer), NO_ERR);
    vals_.release(top);
    // The values now lie one level deeper, in top under outer. The plain query looks at the
    // children of outer and finds nothing, while the full one searches further down; it returns a
    // although that value is marked as a default.
    EXPECT_EQ(val_get_choice_first_set(outer, choice_), nullptr);
    EXPECT_EQ(val_get_choice_first_set_full(outer, choice_), a);
}

// ---------------------------------------------------------------- beside yanglint

namespace peer {

// The rules lean on defaults, so a document is judged correctly only after these are added. turbo
// needs speed to be 100, which is its default; cap must be below 10 while mode is its default
// "auto"; two srv entries without a port both get 80 and break the unique statement. level has a
// default of its own under a condition that is false in that mode.
constexpr const char *VP = R"(module vp {
  yang-version 1.1;
  namespace "urn:t:vp";
  prefix vp;
  container top {
    leaf name { type string; mandatory true; }
    choice how {
      mandatory true;
      case fast {
        leaf speed { type uint32; default 100; }
        leaf turbo { type boolean; must "../speed = 100"; }
      }
      case slow {
        leaf delay { type uint32; }
      }
    }
    list srv {
      key id;
      min-elements 1;
      max-elements 3;
      unique "port";
      leaf id { type string; }
      leaf port { type uint16; default 80; }
    }
    leaf mode { type string; default "auto"; }
    leaf extra { when "../mode = 'manual'"; type string; }
    leaf level { when "../mode = 'manual'"; type uint8; default 3; }
    leaf cap { type uint8; must "../mode != 'auto' or . < 10"; }
    container opts { leaf depth { type uint8; default 2; } }
    container bare { leaf note { type string; } }
  }
}
)";

// Where this library finds a document invalid.
enum class Stage { None, Read, Defaults, When, Instance, Must };

// valid is held against yanglint and stage against this library. The two must agree, so valid is
// true exactly where stage is None.
struct Row {
    const char *name;
    const char *body;
    bool valid;
    Stage stage;
};

// stage names the first step that refuses the document, so a row must get through the earlier
// ones. In "max-elements" the ports differ so that only the count is wrong; in
// "must-reads-default-leaf" everything passes until cap 20 meets the default mode "auto" and fails
// ". < 10". No row expects Read or Defaults, so stopping there is a failure of the test.
const Row ROWS[] = {
    {"defaults-read-by-musts", "<name>a</name><turbo>true</turbo><srv><id>s1</id></srv><cap>5</cap>", true,
     Stage::None},
    {"when-true",
     "<name>a</name><delay>5</delay><srv><id>s1</id><port>81</port></srv><srv><id>s2</id></srv>"
     "<mode>manual</mode><extra>x</extra><cap>50</cap>",
     true, Stage::None},
    {"mandatory-leaf", "<turbo>true</turbo><srv><id>s1</id></srv>", false, Stage::Instance},
    {"mandatory-choice", "<name>a</name><srv><id>s1</id></srv>", false, Stage::Instance},
    {"two-cases", "<name>a</name><speed>1</speed><delay>2</delay><srv><id>s1</id></srv>", false,
     Stage::Instance},
    {"min-elements", "<name>a</name><delay>2</delay>", false, Stage::Instance},
    {"max-elements",
     "<name>a</name><delay>2</delay><srv><id>a</id><port>1</port></srv><srv><id>b</id><port>2</port>"
     "</srv><srv><id>c</id><port>3</port></srv><srv><id>d</id><port>4</port></srv>",
     false, Stage::Instance},
    {"unique-defaulted", "<name>a</name><delay>2</delay><srv><id>a</id></srv><srv><id>b</id></srv>", false,
     Stage::Instance},
    {"when-false-user-set", "<name>a</name><delay>2</delay><srv><id>a</id></srv><extra>x</extra>", false,
     Stage::When},
    {"must-reads-default", "<name>a</name><speed>50</speed><turbo>true</turbo><srv><id>a</id></srv>", false,
     Stage::Must},
    {"must-reads-default-leaf", "<name>a</name><delay>2</delay><srv><id>a</id></srv><cap>20</cap>", false,
     Stage::Must},
};

// The tree as text, children in order; containers left empty (non-presence containers the
// peer does not write) are left out.
std::string canon(const val_value_t *val) {
    if (!val_btype_is_complex(val->btyp)) {
        // The printed value is allocated for the caller. It is copied into the string first and
        // then freed.
        xmlChar *text = val_make_sprintf_string(val);
        std::string out = S(val->name) + "=" + S(text);
        qmx_mem_free(text);
        return out;
    }
    std::string inner;
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        const std::string part = canon(child);
        if (!part.empty()) {
            // The space is added only between parts that are kept, so a container left out leaves
            // no gap that would upset the comparison.
            inner += (inner.empty() ? "" : " ") + part;
        }
    }
    // Emptiness passes upwards: a container whose children all came out empty is itself left out.
    // bare without a note disappears, while opts with its default becomes opts{depth=2}.
    return inner.empty() ? std::string() : S(val->name) + "{" + inner + "}";
}

// Puts one document before both validators and brings the results into a common form: peer_valid
// and our_stage give the verdicts, and canon turns either side's tree into text that can be
// compared.
class ValCheckPeer : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Loaded got = load("vp", VP);
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        top_ = obj_find_template_top(got.mod, X("vp"), X("top"));
        // The readers are handed top_ directly, so a failed lookup has to stop the test here.
        ASSERT_NE(top_, nullptr);
    }
    static std::string doc(const Row &row) {
        return std::string("<top xmlns=\"urn:t:vp\">") + row.body + "</top>";
    }

    // The peer's verdict, and with with_defaults its tree with every default.
    bool peer_valid(const std::string &file, std::string *with_defaults = nullptr) {
        std::vector<std::string> args{"yanglint", "-t", "config", p("mods/vp.yang"), file};
        if (with_defaults) {
            // Position 3 is just behind "-t config" and before the file names, so the output
            // options precede the module and the document.
            args.insert(args.begin() + 3, {"-f", "xml", "-d", "all"});
        }
        const auto out = tesk_test::run_program_output(args, std::chrono::seconds(30));
        // The output is copied whatever the exit status, but only when there was a run; otherwise
        // the caller's string keeps its content.
        if (with_defaults && out) {
            *with_defaults = out->out;
        }
        return out && out->status == 0;
    }

    // Every must of the subtree holds.
    static bool musts_hold(val_value_t *val, val_value_t *root) {
        // A value without an object has no musts of its own, but its children are still visited
        // below.
        if (val->obj) {
            const dlq_hdr_t *mustQ = obj_get_mustQ(val->obj);
            // blocks are queued by their first member
            for (dlq_hdr_t *node = mustQ ? dlq_headNode(mustQ) : nullptr; node; node = dlq_nextNode(node)) {
                const auto *pcb = reinterpret_cast<const xpath_pcb_t *>(node);
                boolean cond = false;
                // The evaluator for when-conditions serves for musts too, with the value itself as
                // the context node. An expression that cannot be evaluated counts as a must that
                // does not hold, the same as a false one.
                if (eval_when_expr(val, root, val, pcb, nullptr, true, false, false, nullptr, nullptr,
                                   &cond) != NO_ERR ||
                    !cond) {
                    return false;
                }
            }
        }
        for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
            // root stays at the top of the document while val moves down, so expressions are
            // evaluated against the whole tree at any depth.
            if (!musts_hold(child, root)) {
                return false;
            }
        }
        return true;
    }

    // Defaults, the false-when check in its error form, the recursive instance check and the
    // musts: the stage at which this library finds the document invalid (None: valid); *tree
    // gets the tree with its defaults.
    Stage our_stage(const std::string &xml, std::string *tree) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        Stage stage = Stage::None;
        if (xml_parse_buffer(X(xml.c_str()), top_, &q) != NO_ERR || dlq_count(&q) != 1) {
            stage = Stage::Read;
        }
        // May be null after a failed read. The steps below run only while stage is None, and the
        // printing further down tests the pointer.
        val_value_t *top = dlq_firstRec<val_value_t>(&q);
        // Has to come before the conditions and musts, which read defaulted leaves: extra depends
        // on mode, and turbo on speed.
        if (stage == Stage::None && val_add_defaults(top, false) != NO_ERR) {
            stage = Stage::Defaults;
        }
        if (stage == Stage::None) {
            LogCapture log(LOG_DEBUG_ERROR);
            boolean removeit = false;
            // Three signs count as a false when: an error status, a request to remove the top, and
            // the logged message. The capture has to record errors because that message is part of
            // the verdict.
            if (val_check_false_when(X("config"), top, top_, true, false, &removeit) != NO_ERR || removeit ||
                log.contains("false when-stmt")) {
                stage = Stage::When;
            }
        }
        if (stage == Stage::None) {
            LogCapture quiet(LOG_DEBUG_NONE);
            if (val_instance_check_max(top, top, top_, true, true, nullptr, nullptr) != NO_ERR) {
                stage = Stage::Instance;
            }
        }
        // Musts are looked at last, on a tree already known to be complete. With speed 50 and
        // turbo true the earlier stages pass, and 50 = 100 fails here.
        if (stage == Stage::None && !musts_hold(top, top)) {
            stage = Stage::Must;
        }
        // Done for refused documents too, as long as a value was read, and before the queue is
        // cleaned, because canon reads the values in it.
        if (top) {
            *tree = canon(top);
        }
        val_clean_valQ(&q);
        return stage;
    }

    // The tree of a document as read, nothing added.
    std::string read_only(const std::string &xml) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        EXPECT_EQ(xml_parse_buffer(X(xml.c_str()), top_, &q), NO_ERR) << xml;
        // The tree is turned into a string before the queue is cleaned. An empty queue gives an
        // empty string, which the caller's comparison then shows as a difference.
        const std::string out = dlq_isEmpty(&q) ? std::string() : canon(dlq_firstRec<val_value_t>(&q));
        val_clean_valQ(&q);
        return out;
    }

    obj_template_t *top_ = nullptr;
};

TEST_F(ValCheckPeer, VerdictsAndDefaultsAsYanglint) {
    for (const Row &row : ROWS) {
        SCOPED_TRACE(row.name);
        const std::string xml = doc(row);
        const std::string file = put(std::string("data/") + row.name + ".xml", xml);
        std::string theirs_xml;
        const bool theirs = peer_valid(file, &theirs_xml);
        EXPECT_EQ(theirs, row.valid) << "the table disagrees with the peer";
        std::string ours_tree;
        const Stage stage = our_stage(xml, &ours_tree);
        // The verdict and the stage are checked separately, so the output tells a disagreement
        // with the peer from a refusal that came at the wrong step.
        EXPECT_EQ(stage == Stage::None, theirs);
        EXPECT_EQ(stage, row.stage);
        // Trees are compared only for documents the peer accepts.
        if (!theirs) {
            continue;
        }
        const std::string theirs_tree = read_only(theirs_xml);
        // The one difference: a default under a false when stays, set by default (the peer
        // drops it); defaults are kept through the false-when walk.
        const std::string kept = " level=3";
        // Only this row needs the adjustment: its mode is the default "auto", so the condition on
        // level is false. In "when-true" the mode is "manual", and level=3 belongs in both trees.
        if (std::string(row.name) == "defaults-read-by-musts") {
            const auto at = ours_tree.find(kept);
            // Must be fatal, since erasing at npos would throw. The leading space in the searched
            // text takes the separator away too, so "mode=auto level=3 cap=5" becomes "mode=auto
            // cap=5".
            ASSERT_NE(at, std::string::npos) << ours_tree;
            ours_tree.erase(at, kept.size());
        }
        EXPECT_EQ(ours_tree, theirs_tree);
    }
}

}  // namespace peer

}  // namespace
