// Data-definition statements read from module text by the real compiler: what each
// statement form builds, which forms are refused and how, the name clashes between
// siblings, cases and included submodules, must and when expressions parsed as they are
// read, and yanglint's verdict on the same modules.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "obj_walk.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "xpath.h"

namespace {

using tesk_test::S;
using yang_module_fixture::find_in;
using yang_module_fixture::ModuleText;

// A module body with the status its reading ends in and a message it logs.
struct Verdict {
    const char *what;
    std::string text;
    // The exact status that reading must end in; NO_ERR marks a body that has to be accepted.
    status_t res;
    const char *message;
};

// These tests mostly parse a module and look at what reading alone has built. Checks that need the
// finished tree use YangObjChecked, which loads.
class YangObj : public ModuleText {
protected:
    // Parses module "a" with the body; the module must come back.
    yang_module_fixture::Loaded body(const std::string &text, const char *version = "1.1") {
        // The module is called "a" each time, so a test that parses a second body calls forget()
        // in between. A missing module is recorded as a failure and the result is still returned,
        // which is why top() accepts a null module.
        auto r = parse("a", module("a", text, version));
        EXPECT_NE(r.mod, nullptr) << r.log;
        return r;
    }
    // Parses the body of module "a" and checks the status and the message; the caller
    // checks what was built.
    yang_module_fixture::Loaded expect_verdict(const Verdict &c) {
        // The checks are EXPECTs and the result comes back even when they fail, so the caller can
        // go on to examine the tree and call forget().
        auto r = body(c.text);
        EXPECT_EQ(r.res, c.res) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        return r;
    }
    // Gives null both for a name that is absent and for a missing module, so a test that expects a
    // node to be absent should know that the module came back; body() checks that.
    obj_template_t *top(const yang_module_fixture::Loaded &r, const std::string &name) {
        return r.mod ? find_in(&r.mod->datadefQ, name) : nullptr;
    }
};

// Value trees order children by these numbers, so a loaded module has them all.
TEST_F(YangObj, LoadedModulesNumberTheirDataNodes) {
    auto r = load("n", module("n",
                              "container c { leaf z { type string; } choice ch { leaf a { type string; } }"
                              " leaf m { type string; } }"));
    ASSERT_NE(r.mod, nullptr) << r.log;
    obj_template_t *c = top(r, "c");
    ASSERT_NE(c, nullptr);
    std::string order;
    // The deep walk goes through the choice to its leaf. The choice takes no number of its own, so
    // a follows z directly: z=1, a=2, m=3.
    for (obj_template_t *child = obj_first_child_deep(c); child; child = obj_next_child_deep(child)) {
        order += S(obj_get_name(child)) + "=" + std::to_string(child->data_objnum) + " ";
    }
    EXPECT_EQ(order, "z=1 a=2 m=3 ");
}

// An expression with a syntax error is reported where it is read, on its own line, whatever
// statement holds it.
TEST_F(YangObj, ExpressionSyntaxErrorsAreReportedWhenRead) {
    // The rows cover four statements that can hold an expression. Each bad expression has a line
    // to itself, so a report placed on the enclosing statement would name the wrong line.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"must of a container", "container c {\n must \"count(\";\n}"},
        {"when of a leaf", "container c {\n leaf x { type string;\n when \"../\"; }\n}"},
        {"when of a uses",
         "grouping g { leaf y { type string; } }\ncontainer c {\n uses g {\n when \"1 +\"; } }"},
        {"must of a refine",
         "grouping g { leaf y { type string; } }\ncontainer c {\n uses g {\n refine y {\n must \"((\"; } } "
         "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = module("a", c.text);
        auto r = parse("a", text);
        EXPECT_NE(r.res, NO_ERR) << r.log;
        // The expression's line: the last line of the body that holds a quote.
        const size_t at = text.rfind('"', text.rfind('"') - 1);
        // The position found above is the opening quote of the last quoted string. The newlines
        // before it, plus one, give its line. In the refine row the must is on the fifth line of
        // the body, below the uses and the refine.
        const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1;
        EXPECT_TRUE(r.logged("a.yang:" + std::to_string(line))) << "line " << line << "\n" << r.log;
    }
}

// A typedef's leafref is bound after uses and augments made the nodes it names.
class YangObjChecked : public yang_module_fixture::WithGenericRoot {};

TEST_F(YangObjChecked, TypedefLeafrefToANodeMadeByAUses) {
    // Leaf x of c does not exist until the uses is expanded, and the typedef is read before both
    // the grouping and the container. Binding the path while the typedef is read would find no
    // node.
    const std::string text = module("tu",
                                    "typedef ref { type leafref { path \"/tu:c/tu:x\"; } }\n"
                                    "grouping g { leaf x { type uint8; } }\n"
                                    "container c { uses g; }");
    auto r = load("tu", text);
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("tu"), 0) << "yanglint refuses the module";
    }
}

// Names and values of the extension usages and if-features of an object, in queue order.
std::string usages_of(const obj_template_t *obj) {
    std::string out;
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj)); ai; ai = dlq_nextRec(ai)) {
        // A usage without an argument has a null value and prints as "name=", with nothing after
        // the sign. The separator goes in front of later entries, so an object without usages
        // gives an empty string that compares cleanly.
        out += (out.empty() ? "" : " ") + S(ai->name) + "=" + (ai->value ? S(ai->value) : "");
    }
    return out;
}
std::string iffeatures_of(const obj_template_t *obj) {
    std::string out;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(obj)); iff; iff = dlq_nextRec(iff)) {
        out += (out.empty() ? "" : " ") + S(iff->name);
    }
    return out;
}

// Extension usages, also those inside an object's sub-statements, and if-features reach the
// object in source order; an object with neither holds no record for them. Copies made by a
// uses get copies of their own with what the refines add (two refines of one target fold
// into the first, whether or not it had any), and unloading frees every record once.
TEST_F(YangObjChecked, UsagesAndIfFeaturesStayWithTheirObjectsAndCopies) {
    // The extension sits directly in marked and also inside its description, units and when, so
    // usages must be collected from four places. The refines come in pairs: for plain, the first
    // adds no record and the second has to create one; for marked, the copy already has a record
    // and both refines add to it.
    const std::string text =
        module("ux",
               "extension note { argument text; }\n"
               "extension tag { argument text; }\n"
               "feature f1; feature f2; feature f3;\n"
               "grouping g {\n"
               "  leaf plain { type string; description \"none\"; }\n"
               "  leaf marked { type string; ux:note one; description \"d\" { ux:note two; } if-feature f1;\n"
               "    units s { ux:note three; } when \"../plain\" { description \"w\" { ux:note four; } } }\n"
               "}\n"
               "container top {\n"
               "  uses g {\n"
               "    refine plain { description \"refined\"; }\n"
               "    refine plain { if-feature f3; ux:tag r2; }\n"
               "    refine marked { if-feature f2; }\n"
               "    refine marked { ux:tag r1; }\n"
               "  }\n"
               "}\n");
    auto r = load("ux", text);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    grp_template_t *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ);
    // The module has a single grouping, so the first record of the queue is g.
    ASSERT_NE(g, nullptr);
    obj_template_t *plain = find_in(&g->datadefQ, "plain");
    obj_template_t *marked = find_in(&g->datadefQ, "marked");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(plain->substmt, nullptr) << "a description without usages makes no record";
    // One list holds the usages of the leaf and of its sub-statements, in the order they are
    // written and not sorted by the statement that held them.
    EXPECT_EQ(usages_of(marked), "note=one note=two note=three note=four");
    EXPECT_EQ(iffeatures_of(marked), "f1");

    obj_template_t *top = find_in(&r.mod->datadefQ, "top");
    ASSERT_NE(top, nullptr);
    obj_template_t *plain_copy = find_in(obj_get_datadefQ(top), "plain");
    obj_template_t *marked_copy = find_in(obj_get_datadefQ(top), "marked");
    ASSERT_NE(plain_copy, nullptr);
    ASSERT_NE(marked_copy, nullptr);
    // The grouping's leaf has no usages, so this entry and f3 can only come from the second
    // refine.
    EXPECT_EQ(usages_of(plain_copy), "tag=r2");
    EXPECT_EQ(iffeatures_of(plain_copy), "f3");
    // The four copied usages come first and the refine's is appended. The if-features follow the
    // same order: f1 from the grouping, then f2.
    EXPECT_EQ(usages_of(marked_copy), "note=one note=two note=three note=four tag=r1");
    EXPECT_EQ(iffeatures_of(marked_copy), "f1 f2");
    // A record shared by the leaf and its copy would carry the refines back into the grouping and
    // be freed from two owners.
    EXPECT_NE(marked_copy->substmt, marked->substmt);
    EXPECT_EQ(plain->substmt, nullptr) << "the refines change only the copy";
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("ux"), 0) << "yanglint refuses the module";
    }
    // Unloading is part of the test: the records of the grouping and those of the copies are
    // released here, after the refines have changed the copies.
    forget();
}

// A schema's expressions are validated once: neither the objects nor their copies keep an
// evaluation record afterwards, nor the record of rarely used members, and unloading frees
// each block once.
TEST_F(YangObjChecked, ValidatedExpressionsKeepNoEvaluationRecord) {
    auto r = load("ev", module("ev",
                               "grouping g { leaf a { type string; must \". != 'x'\"; }\n"
                               "  leaf b { type string; when \"../a\"; } }\n"
                               "container c { uses g; }"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    grp_template_t *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ);
    obj_template_t *c = find_in(&r.mod->datadefQ, "c");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(c, nullptr);
    // The same checks run on the nodes of the grouping and on the copies in c, since copies have
    // expression records of their own.
    for (dlq_hdr_t *que : {&g->datadefQ, obj_get_datadefQ(c)}) {
        obj_template_t *a = find_in(que, "a");
        obj_template_t *b = find_in(que, "b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        xpath_pcb_t *must = obj_first_pcb(obj_get_mustQ(a));
        ASSERT_NE(must, nullptr);
        ASSERT_NE(obj_when(b), nullptr);
        // This shows that the expression was validated, so the null pointers below mean that the
        // evaluation record was given back and not that none was ever needed.
        EXPECT_EQ(must->validate_status, NO_ERR);
        EXPECT_EQ(must->eval, nullptr);
        EXPECT_EQ(must->ext, nullptr);
        EXPECT_EQ(obj_when(b)->validate_status, NO_ERR);
        EXPECT_EQ(obj_when(b)->eval, nullptr);
        EXPECT_EQ(obj_when(b)->ext, nullptr);
    }
    forget();
}

// The must queue in the side record of a leaf or leaf-list, null while none was made.
const dlq_hdr_t *own_mustQ(const obj_template_t *obj) {
    // Looks into the node's side record instead of calling obj_get_mustQ(), which returns a usable
    // empty queue even where none was made. The kind selects which member of def is read, so this
    // helper is for leaves and leaf-lists alone.
    const obj_leaf_more_t *more =
        obj->kind == OBJ_KIND_LEAF_LIST ? obj->def.leaflist->more : obj->def.leaf->more;
    return more ? more->mustQ : nullptr;
}

// A leaf's or leaf-list's must queue is made with its first must: in the grouping, in a copy
// that a refine gives one, and by a deviation that adds one; reading it makes nothing, and
// every queue is the node's own, freed once when the module goes.
TEST_F(YangObjChecked, LeafMustQueuesComeWithTheirFirstMust) {
    // The two kinds have separate records, so the whole scenario runs once for each. Both passes
    // load a module called mq, which is why the loop body ends with forget().
    for (const std::string kw : {"leaf", "leaf-list"}) {
        SCOPED_TRACE(kw);
        auto r =
            load("mq", module("mq", "grouping g { " + kw + " plain { type string; }\n  " + kw +
                                        " checked { type string; must \". != 'x'\"; } }\n"
                                        "container c { uses g { refine plain { must \". != 'y'\"; } } }\n"
                                        "container d { uses g; }\n" +
                                        kw + " solo { type string; }\n" + kw +
                                        " bare { type string; units s; }\n"
                                        "deviation /mq:solo { deviate add { must \". != 'z'\"; } }"));
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        grp_template_t *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ);
        ASSERT_NE(g, nullptr);
        obj_template_t *plain = find_in(&g->datadefQ, "plain");
        obj_template_t *checked = find_in(&g->datadefQ, "checked");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(checked, nullptr);
        // The getter is called before the pointer is looked at: if reading created a queue, the
        // next check would find it.
        EXPECT_TRUE(dlq_isEmpty(obj_get_mustQ(plain)));
        EXPECT_EQ(own_mustQ(plain), nullptr) << "reading makes nothing";
        EXPECT_EQ(dlq_count(obj_get_mustQ(checked)), 1u);

        obj_template_t *c = find_in(&r.mod->datadefQ, "c");
        obj_template_t *d = find_in(&r.mod->datadefQ, "d");
        ASSERT_NE(c, nullptr);
        ASSERT_NE(d, nullptr);
        // Expected counts per node. In c, plain has none of its own and gets 1 from the refine,
        // while checked brings 1 from the grouping. In d, which refines nothing, they have 0 and
        // 1. The deviation gives solo its 1, and bare stays at 0.
        const struct {
            obj_template_t *leaf;
            uint32_t musts;
        } cases[] = {
            {find_in(obj_get_datadefQ(c), "plain"), 1}, {find_in(obj_get_datadefQ(c), "checked"), 1},
            {find_in(obj_get_datadefQ(d), "plain"), 0}, {find_in(obj_get_datadefQ(d), "checked"), 1},
            {find_in(&r.mod->datadefQ, "solo"), 1},     {find_in(&r.mod->datadefQ, "bare"), 0},
        };
        for (const auto &k : cases) {
            ASSERT_NE(k.leaf, nullptr);
            EXPECT_EQ(dlq_count(obj_get_mustQ(k.leaf)), k.musts) << S(obj_get_name(k.leaf));
            // Holds both ways: a node with musts has a queue, and a node without has a null
            // pointer instead of an empty queue.
            EXPECT_EQ(own_mustQ(k.leaf) == nullptr, k.musts == 0) << S(obj_get_name(k.leaf));
            // A copy must not point at the queue of the grouping's leaf, or a later must on one
            // would show up on the other and the queue would be freed twice.
            EXPECT_TRUE(k.musts == 0 || own_mustQ(k.leaf) != own_mustQ(checked)) << S(obj_get_name(k.leaf));
        }
        // This node has units but no must, so setting units must not bring a must queue with it,
        // and the units must still be readable.
        EXPECT_EQ(S(obj_get_units(find_in(&r.mod->datadefQ, "bare"))), "s");
        forget();
    }
}

// ---------------------------------------------------------------- leaf and leaf-list

TEST_F(YangObj, LeafTypeIsRequiredOnceAndABadLeafIsNotAdded) {
    // A good leaf follows the bad one in each row, so that the test can tell dropping one
    // statement from giving up on the module.
    const Verdict cases[] = {
        {"no type", "leaf x { description \"d\"; }\nleaf ok { type string; }", ERR_DATA_MISSING,
         "\nError: 'leaf' statement missing mandatory 'type' sub-statement"},
        {"two types", "leaf x { type string; type int8; }\nleaf ok { type string; }", ERR_DUPLICATE_ENTRY,
         "duplicate entry"},
        {"leaf-list without type", "leaf-list x { max-elements 3; }\nleaf ok { type string; }",
         ERR_DATA_MISSING, "\nError: 'leaf-list' statement missing mandatory 'type' sub-statement"},
    };
    for (const Verdict &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = expect_verdict(c);
        // A leaf without exactly one type is left out of the tree, so later code does not meet a
        // half-built one.
        EXPECT_EQ(top(r, "x"), nullptr);
        EXPECT_NE(top(r, "ok"), nullptr) << "reading goes on after the bad leaf";
    }
}

TEST_F(YangObj, LeafListDefaultsAreYang11Only) {
    auto r =
        body("leaf-list x { type string; default a; default \"b c\"; max-elements 4; ordered-by user; }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *ll = top(r, "x");
    ASSERT_NE(ll, nullptr);
    std::vector<std::string> defs;
    // The queue holds generic pointer records, so the default string has to be cast back from the
    // node member.
    for (auto *bp = dlq_firstRec<qmx_backptr_t>(&ll->def.leaflist->defvalQ); bp; bp = dlq_nextRec(bp)) {
        defs.push_back(S(static_cast<const xmlChar *>(bp->node)));
    }
    // Source order is kept, and the quoted "b c" stays one value and is not split at the space.
    EXPECT_EQ(defs, (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(ll->def.leaflist->defaults_set);
    // The set flags record which statements were written. min-elements is absent, so minset stays
    // false while maxset is true with the value 4.
    EXPECT_FALSE(ll->def.leaflist->minset);
    EXPECT_TRUE(ll->def.leaflist->maxset);
    EXPECT_EQ(ll->def.leaflist->maxelems, 4u);
    // ordered-by user has to clear this flag.
    EXPECT_FALSE(ll->def.leaflist->ordersys);

    forget();
    auto v1 = body("leaf-list x { type string; default a; default b; }", "1");
    EXPECT_EQ(v1.res, ERR_WRONG_TOKEN_VALUE) << v1.log;
    // Both default statements are refused one by one. A count of 1 would mean that reading gave up
    // on the leaf-list after the first.
    EXPECT_EQ(yang_module_fixture::count(v1.log, "Got 'default'"), 2u) << v1.log;
    obj_template_t *ll1 = top(v1, "x");
    ASSERT_NE(ll1, nullptr) << "a refused clause does not drop the leaf-list";
    // Neither value is stored and the flag stays clear, so the node looks as if no default had
    // been written.
    EXPECT_TRUE(dlq_isEmpty(&ll1->def.leaflist->defvalQ));
    EXPECT_FALSE(ll1->def.leaflist->defaults_set);
}

TEST_F(YangObj, LeafClausesFillTheRecordAndFlags) {
    auto r = body(
        "container c { leaf x { type string; units sec; mandatory true; status deprecated; }\n"
        "  leaf y { type string; config false; mandatory false; }\n"
        "  leaf z { type string; default zz; } }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *c = top(r, "c");
    ASSERT_NE(c, nullptr);
    // The container has no config statement, yet both config flags are set: a top-level node
    // starts out as config true and is marked as settled. Its children must not carry OBJ_FL_TOP.
    EXPECT_EQ(c->flags & (OBJ_FL_TOP | OBJ_FL_CONFSET | OBJ_FL_CONFIG),
              OBJ_FL_TOP | OBJ_FL_CONFSET | OBJ_FL_CONFIG);
    obj_template_t *x = find_in(c->def.container->datadefQ, "x");
    obj_template_t *y = find_in(c->def.container->datadefQ, "y");
    obj_template_t *z = find_in(c->def.container->datadefQ, "z");
    ASSERT_TRUE(x && y && z);
    EXPECT_EQ(x->parent, c);
    EXPECT_FALSE(x->flags & OBJ_FL_TOP);
    EXPECT_EQ(S(obj_leaf_units(x->def.leaf)), "sec");
    EXPECT_EQ(x->def.leaf->status, QMX_STATUS_DEPRECATED);
    // Mandatory takes two flags: MANDSET says that the statement was written and MANDATORY holds
    // its value. Here x has both, y below has MANDSET alone for "mandatory false", and z has no
    // MANDSET because it says nothing.
    EXPECT_EQ(x->flags & (OBJ_FL_MANDSET | OBJ_FL_MANDATORY), OBJ_FL_MANDSET | OBJ_FL_MANDATORY);
    // Config works the same way: CONFSET without CONFIG is an explicit "config false". The mask
    // covers all four flags, so a value flag set by mistake would fail the comparison.
    EXPECT_EQ(y->flags & (OBJ_FL_CONFSET | OBJ_FL_CONFIG | OBJ_FL_MANDSET | OBJ_FL_MANDATORY),
              OBJ_FL_CONFSET | OBJ_FL_MANDSET);
    EXPECT_EQ(S(obj_leaf_defval(z->def.leaf)), "zz");
    EXPECT_FALSE(z->flags & OBJ_FL_MANDSET);
}

TEST_F(YangObj, RepeatedOnceOnlyClausesGiveEntryExists) {
    // The repeated clause differs in value from the first wherever the test looks at what was
    // kept, so it can tell which one stands. The node is called x in each text to let one loop
    // serve them.
    for (const char *text :
         {"leaf x { type string; units a; units b; }", "container x { presence p; presence q; }",
          "list x { key k; key k; leaf k { type string; } }",
          "leaf x { type string; config true; config false; }"}) {
        SCOPED_TRACE(text);
        auto r = body(text);
        // A repeated clause is an error for the module but does not drop the node, unlike a second
        // type, which does.
        EXPECT_EQ(r.res, ERR_ENTRY_EXISTS) << r.log;
        obj_template_t *x = top(r, "x");
        ASSERT_NE(x, nullptr);
        // The units and config checks apply to leaves; for the container and the list it is enough
        // that the node is there. With "config true; config false" the flag must still say true.
        if (x->kind == OBJ_KIND_LEAF) {
            // The first one stands.
            EXPECT_TRUE(obj_leaf_units(x->def.leaf) == nullptr || S(obj_leaf_units(x->def.leaf)) == "a");
            EXPECT_TRUE(x->flags & OBJ_FL_CONFIG);
        }
        forget();
    }
}

// ---------------------------------------------------------------- bodies

TEST_F(YangObj, EmptyBodyIsAFlagForContainersAndAnErrorForLeaves) {
    auto r = body("container c;\nanyxml ax;");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(top(r, "c"), nullptr);
    // A semicolon instead of a body is legal here, and the flag keeps that form apart from a body
    // written with braces.
    EXPECT_TRUE(top(r, "c")->flags & OBJ_FL_EMPTY);
    ASSERT_NE(top(r, "ax"), nullptr);
    EXPECT_TRUE(top(r, "ax")->flags & OBJ_FL_EMPTY);

    forget();
    // Calls parse() instead of body(), because body() also requires a module to come back, and
    // this case claims nothing about that.
    auto leaf = parse("a", module("a", "leaf x;"));
    EXPECT_NE(leaf.res, NO_ERR);
    EXPECT_TRUE(leaf.logged("wrong token type")) << leaf.log;
}

TEST_F(YangObj, ListKeysUniquesAndElementBounds) {
    auto r = body(
        "list l { key \"a b\"; unique \"c\"; unique \"d c\"; max-elements unbounded; min-elements 2;\n"
        " leaf a { type string; } leaf b { type string; } leaf c { type string; } leaf d { type string; } }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *l = top(r, "l");
    ASSERT_NE(l, nullptr);
    // After parsing, the key is still the plain string from the statement. Binding it to the
    // leaves is left to a later step, so the list may name keys before they are defined.
    EXPECT_EQ(S(l->def.list->keystr), "a b");
    std::vector<std::string> uniques;
    for (auto *un = dlq_firstRec<obj_unique_t>(&l->def.list->uniqueQ); un; un = dlq_nextRec(un)) {
        uniques.push_back(S(un->xpath));
        EXPECT_EQ(un->tkerr.linenum, 6u);
    }
    EXPECT_EQ(uniques, (std::vector<std::string>{"c", "d c"}));
    EXPECT_TRUE(l->def.list->maxset);
    // "unbounded" is stored as maxset true with a maximum of 0. A reader must take 0 as no limit,
    // not as an upper bound of zero entries.
    EXPECT_EQ(l->def.list->maxelems, 0u);
    EXPECT_TRUE(l->def.list->minset);
    EXPECT_EQ(l->def.list->minelems, 2u);
    // Four leaves: the key, unique and bound statements are kept apart from the child queue.
    EXPECT_EQ(dlq_count(l->def.list->datadefQ), 4u);
}

TEST_F(YangObj, AnyxmlAndAnydataTakeTheirBaseTypes) {
    auto r = body("anyxml x { mandatory true; must \"true()\"; }\nanydata y;");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(top(r, "x"), nullptr);
    ASSERT_NE(top(r, "y"), nullptr);
    EXPECT_EQ(top(r, "x")->kind, OBJ_KIND_ANYXML);
    // anyxml and anydata differ in base type as well as in kind, so code that tests one of the two
    // cannot treat them as the same.
    EXPECT_EQ(obj_get_basetype(top(r, "x")), QMX_BT_ANY);
    EXPECT_EQ(top(r, "y")->kind, OBJ_KIND_ANYDATA);
    EXPECT_EQ(obj_get_basetype(top(r, "y")), QMX_BT_ANYDATA);
    EXPECT_EQ(dlq_count(obj_get_mustQ(top(r, "x"))), 1u);
}

TEST_F(YangObj, AMissingNameDropsTheStatementButNotTheRest) {
    for (const char *text : {"container { leaf x { type string; } }", "leaf { type string; }", "choice ;"}) {
        SCOPED_TRACE(text);
        // The good leaf after the broken statement shows that the reader found the statement's
        // end, with nested braces in the first text and at the semicolon in the last.
        auto r = body(std::string(text) + "\nleaf after { type string; }");
        EXPECT_EQ(r.res, ERR_WRONG_TOKEN_TYPE) << r.log;
        EXPECT_TRUE(r.logged("Expected: identifier string")) << r.log;
        ASSERT_NE(r.mod, nullptr);
        // Exactly one node may remain. Had the reader stopped skipping too early, the inner leaf x
        // of the nameless container could have landed at the top level.
        EXPECT_EQ(dlq_count(&r.mod->datadefQ), 1u) << r.log;
        EXPECT_NE(top(r, "after"), nullptr);
        forget();
    }
}

// ---------------------------------------------------------------- the keyword dispatch

TEST_F(YangObj, KeywordsOutsideTheirVersionOrPlaceAreRefusedAndSkipped) {
    struct Case {
        const char *what;
        const char *version;
        std::string text;
        // The keyword that the refusal must name. In the container rows it is the inner keyword,
        // not the enclosing statement.
        const char *kw;
    } cases[] = {
        {"anydata in 1.0", "1", "anydata x { mandatory true; }", "anydata"},
        {"nested notification in 1.0", "1", "container c { notification n { leaf q { type string; } } }",
         "notification"},
        {"action in 1.0", "1", "container c { action go { input { leaf q { type string; } } } }", "action"},
        {"augment in a container, 1.1", "1.1", "container c { augment \"/c\" { leaf q { type string; } } }",
         "augment"},
        {"augment in a container, 1.0", "1", "container c { augment \"/c\" { leaf q { type string; } } }",
         "augment"},
        {"unknown top keyword", "1.1",
         "leaf first { type string; }\nfrobnicate x { leaf q { type string; } }", "frobnicate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The trailing leaf shows that the refused statement was skipped up to its matching brace,
        // including the nested blocks that most rows contain.
        auto r = body(c.text + "\nleaf after { type string; }", c.version);
        EXPECT_EQ(r.res, ERR_WRONG_TOKEN_VALUE) << r.log;
        EXPECT_TRUE(r.logged(std::string("\nError: '") + c.kw + "' token not allowed here")) << r.log;
        // The refusal itself accounts for both matches of "Error:". A third would mean that the
        // body of the skipped statement had been read and had reported something of its own.
        EXPECT_EQ(yang_module_fixture::count(r.log, "Error:"), 2u)
            << "one refusal, nothing more from the skipped statement\n"
            << r.log;
        EXPECT_EQ(top(r, "x"), nullptr);
        EXPECT_NE(top(r, "after"), nullptr);
        // In the rows with a container the refused statement is inside c. The container itself is
        // kept, and it must be empty: leaf q may not slip out of the skipped block into its
        // parent.
        if (obj_template_t *con = top(r, "c")) {
            EXPECT_TRUE(dlq_isEmpty(con->def.container->datadefQ));
        }
        forget();
    }
}

TEST_F(YangObj, Yang11NodesInsideDataNodes) {
    auto r = body(
        "container c { action go { input { leaf q { type string; } } }\n"
        "  notification n { must \"true()\"; leaf w { type string; } } }\nnotification top;");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *c = top(r, "c");
    ASSERT_NE(c, nullptr);
    // Actions and nested notifications are queued among the data nodes of their container, so code
    // walking that queue has to check the kind.
    obj_template_t *go = find_in(c->def.container->datadefQ, "go");
    obj_template_t *n = find_in(c->def.container->datadefQ, "n");
    ASSERT_TRUE(go && n);
    EXPECT_EQ(go->kind, OBJ_KIND_ACTION);
    // An action uses the rpc record and this flag tells the two apart; for notifications, nested
    // does the same below.
    EXPECT_TRUE(go->def.rpc->is_action);
    EXPECT_TRUE(n->def.notif->nested);
    EXPECT_EQ(dlq_count(&n->def.notif->mustQ), 1u);
    ASSERT_NE(top(r, "top"), nullptr);
    EXPECT_FALSE(top(r, "top")->def.notif->nested);
    EXPECT_TRUE(top(r, "top")->flags & OBJ_FL_EMPTY);
}

// ---------------------------------------------------------------- rpc

TEST_F(YangObj, RpcAlwaysHasInputAndOutput) {
    // r1 has no body at all and r2 writes just the output, so three of the four nodes looked up
    // below have to be supplied by the reader.
    auto r = body("rpc r1;\nrpc r2 { output { leaf o { type string; } } }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    for (const char *name : {"r1", "r2"}) {
        SCOPED_TRACE(name);
        obj_template_t *rpc = top(r, name);
        ASSERT_NE(rpc, nullptr);
        obj_template_t *in = find_in(&rpc->def.rpc->datadefQ, "input");
        obj_template_t *out = find_in(&rpc->def.rpc->datadefQ, "output");
        ASSERT_TRUE(in && out);
        EXPECT_TRUE(in->def.rpcio->is_input);
        EXPECT_FALSE(out->def.rpcio->is_input);
        // Neither rpc writes an input, so this checks that a supplied node is linked to its rpc
        // like a written one.
        EXPECT_EQ(in->parent, rpc);
        // Exactly two: for r2 the written output must take the place of the supplied one, not
        // stand beside it.
        EXPECT_EQ(dlq_count(&rpc->def.rpc->datadefQ), 2u);
    }
    // A supplied output has no children, while the written output of r2 keeps its leaf o.
    EXPECT_TRUE(dlq_isEmpty(&find_in(&top(r, "r1")->def.rpc->datadefQ, "output")->def.rpcio->datadefQ));
    EXPECT_EQ(dlq_count(&find_in(&top(r, "r2")->def.rpc->datadefQ, "output")->def.rpcio->datadefQ), 1u);
}

TEST_F(YangObj, InputWithoutDataAndRepeatedOutput) {
    // A typedef is not a data definition, so an input holding nothing else fails like an input
    // without a body.
    const Verdict cases[] = {
        {"input ;", "rpc r { input; }", ERR_MISSING_DATA_DEFINITION_STATEMENT,
         "\nError: 'input' must define at least 1 data-def-stmt"},
        {"input {}", "rpc r { input { typedef t { type string; } } }", ERR_MISSING_DATA_DEFINITION_STATEMENT,
         "\nError: 'input' must define at least 1 data-def-stmt"},
        {"two outputs", "rpc r { output { leaf a { type string; } } output { leaf b { type string; } } }",
         ERR_DUPLICATE_ENTRY, "\nError: 'output' statement already defined at line"},
    };
    for (const Verdict &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = expect_verdict(c);
        obj_template_t *rpc = top(r, "r");
        ASSERT_NE(rpc, nullptr);
        // The shape stays the same after an error: a refused input still leaves an input node, and
        // a second output is not added beside the first.
        EXPECT_EQ(dlq_count(&rpc->def.rpc->datadefQ), 2u);
        forget();
    }
}

// ---------------------------------------------------------------- choice and case

TEST_F(YangObj, ChoiceCasesFullAndShort) {
    auto r = body(
        "choice ch { default b; case a { leaf a1 { type string; } leaf a2 { type string; } }\n"
        "  leaf b { type string; } container c; choice inner { leaf i { type string; } } }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *ch = top(r, "ch");
    ASSERT_NE(ch, nullptr);
    // The default is kept as the name that was written. Here it names b, a case that exists
    // through the short form alone.
    EXPECT_EQ(S(ch->def.choic->defval), "b");
    std::vector<std::string> cases;
    for (auto *cas = dlq_firstRec<obj_template_t>(ch->def.choic->caseQ); cas; cas = dlq_nextRec(cas)) {
        EXPECT_EQ(cas->kind, OBJ_KIND_CASE);
        EXPECT_EQ(cas->parent, ch);
        // The choice is at the top level but its cases are not, so they must not take the flag
        // over from it.
        EXPECT_FALSE(cas->flags & OBJ_FL_TOP);
        cases.push_back(S(obj_get_name(cas)));
    }
    // Each short form is wrapped in a case named after its node, the nested choice included. Full
    // and short cases keep their common source order.
    EXPECT_EQ(cases, (std::vector<std::string>{"a", "b", "c", "inner"}));
    obj_template_t *b = find_in(ch->def.choic->caseQ, "b");
    ASSERT_NE(b, nullptr);
    obj_template_t *leaf = dlq_firstRec<obj_template_t>(b->def.cas->datadefQ);
    ASSERT_NE(leaf, nullptr);
    // The leaf hangs below the case made for it and not directly below the choice, so code going
    // up the tree finds a case in either form.
    EXPECT_EQ(leaf->parent, b);
}

// Choices and cases do not appear in the data, so a node name must be unique across the cases and
// the siblings around the choice. In the short-form row the clash is between case names: leaf x
// makes a case x beside the written one, which itself holds y.
TEST_F(YangObj, CaseAndNodeNameClashes) {
    struct Case {
        const char *what;
        const char *version;
        std::string text;
        const char *message;
    } cases[] = {
        {"two full cases", "1.1",
         "choice ch { case a { leaf x { type string; } } case a { leaf y { type string; } } }",
         "\nError: case name 'a' already used on line"},
        {"short case beside full case", "1.1",
         "choice ch { case x { leaf y { type string; } } leaf x { type string; } }",
         "\nError: case name 'x' already used on line"},
        {"node in two cases", "1.1",
         "choice ch { case a { leaf x { type string; } } case b { leaf x { type string; } } }",
         "\nError: object name 'x' already used in case 'a', on line"},
        {"node in an enclosing choice", "1.1",
         "choice ch { case a { leaf x { type string; } } case b { choice in { case c { leaf x { type string; "
         "} } } } }",
         "\nError: object name 'x' already used within same choice on line"},
        {"case node beside a sibling", "1.1",
         "leaf x { type string; }\nchoice ch { case a { leaf x { type string; } } }",
         "\nError: object name 'x' in case 'a' already used in sibling node, on line"},
        {"two choices", "1.1", "choice ch { leaf x { type string; } }\nchoice ch { leaf y { type string; } }",
         "\nError: choice 'ch' already defined at line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = body(c.text, c.version);
        // The rows share one status, so it is the message that shows which of the rules was
        // broken.
        EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        forget();
    }
}

// ---------------------------------------------------------------- siblings and submodules

TEST_F(YangObj, DuplicateSiblingsAndSubmoduleNames) {
    auto r = body("leaf x { type string; }\ncontainer x;");
    EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY) << r.log;
    EXPECT_TRUE(r.logged("\nError: object 'x' already defined at line 6")) << r.log;
    ASSERT_NE(r.mod, nullptr);
    // The first definition stays and the later one is dropped, whatever its kind.
    EXPECT_EQ(dlq_count(&r.mod->datadefQ), 1u);
    EXPECT_EQ(top(r, "x")->kind, OBJ_KIND_LEAF);

    forget();
    // Written before the main module is parsed, because its include statement has to find the
    // file.
    write("sub", submodule("sub", "a", "container shared;"));
    auto m = parse("a", module("a", "leaf shared { type string; }\nleaf own { type string; }", "1.1",
                               "  include sub;\n"));
    EXPECT_EQ(m.res, ERR_DUPLICATE_ENTRY) << m.log;
    // For a clash across files a line number alone would mislead, so the message also names the
    // submodule that holds the other definition.
    EXPECT_TRUE(m.logged("\nError: object 'shared' already defined in [sub]module 'sub' at line")) << m.log;
    ASSERT_NE(m.mod, nullptr);
    // The submodule's node may be merged into the module's queue; the leaf never is.
    if (obj_template_t *shared = top(m, "shared")) {
        EXPECT_EQ(shared->kind, OBJ_KIND_CONTAINER);
    }
    // The clash must not end the reading: the leaf after the refused one is still added.
    EXPECT_NE(top(m, "own"), nullptr);
}

TEST_F(YangObj, SiblingClashesInsideNodes) {
    // The message depends on which definition comes second. A direct child that clashes with an
    // earlier node inside a choice gets the plain text; a node inside a case that clashes with an
    // earlier sibling gets the text naming the case. The last two rows repeat a name in different
    // parents, which is no clash.
    const Verdict cases[] = {
        {"container", "container c { leaf x { type string; } leaf x { type int8; } }", ERR_DUPLICATE_ENTRY,
         "\nError: object 'x' already defined at line 6"},
        {"list", "list l { key a; leaf a { type string; } leaf-list a { type string; } }",
         ERR_DUPLICATE_ENTRY, "\nError: object 'a' already defined at line 6"},
        {"after a choice", "container c { choice ch { leaf x { type string; } } leaf x { type string; } }",
         ERR_DUPLICATE_ENTRY, "\nError: object 'x' already defined at line 6"},
        {"after a nested choice",
         "container c { choice ch { case k { choice in { leaf x { type string; } } } } container x; }",
         ERR_DUPLICATE_ENTRY, "\nError: object 'x' already defined at line 6"},
        {"case node beside an earlier sibling",
         "container c { leaf x { type string; } choice ch { leaf x { type string; } } }", ERR_DUPLICATE_ENTRY,
         "\nError: object name 'x' in case 'x' already used in sibling node, on line 6"},
        {"case", "choice ch { case k { leaf a { type string; } leaf a { type string; } } }",
         ERR_DUPLICATE_ENTRY, "\nError: object 'a' already defined at line 6"},
        {"input", "rpc r { input { leaf a { type string; } anyxml a; } }", ERR_DUPLICATE_ENTRY,
         "\nError: object 'a' already defined at line 6"},
        {"notification", "notification n { leaf a { type string; } container a; }", ERR_DUPLICATE_ENTRY,
         "\nError: object 'a' already defined at line 6"},
        {"grouping", "grouping g { leaf a { type string; } leaf a { type string; } }", ERR_DUPLICATE_ENTRY,
         "\nError: object 'a' already defined at line 6"},
        {"one name at two levels",
         "container c { leaf a { type string; } container d { leaf a { type string; } } }", NO_ERR, ""},
        {"one name in two nodes",
         "container c { leaf a { type string; } } container d { leaf a { type string; } }", NO_ERR, ""},
    };
    for (const Verdict &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = expect_verdict(c);
        forget();
    }
}

// ---------------------------------------------------------------- must and when

TEST_F(YangObj, MustAndWhenAreParsedWhenRead) {
    // The when names ../x, which is defined after the container. Reading must accept it, since the
    // syntax is checked at this point and the node is not looked up yet.
    auto r = body(
        "container c { when \"../x = 'a'\"; must \"count(y) < 3\"; leaf y { type string; } }\n"
        "leaf x { type string; }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *c = top(r, "c");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(obj_when(c), nullptr);
    EXPECT_NE(obj_when(c)->tokens, nullptr) << "the when expression is tokenized already";
    EXPECT_EQ(obj_when(c)->parse_status, NO_ERR);
    // The container has one must, so the tail of the queue is that record. The cast works on the
    // node the queue returns.
    auto *must = reinterpret_cast<xpath_pcb_t *>(dlq_tailNode(&c->def.container->mustQ));
    ASSERT_NE(must, nullptr);
    EXPECT_NE(must->tokens, nullptr);
    EXPECT_EQ(must->parse_status, NO_ERR);

    forget();
    auto bad =
        body("leaf z { type string; }\ncontainer c {\n  must \"count(y\";\n leaf y { type string; } }");
    EXPECT_NE(bad.res, NO_ERR) << bad.log;
    EXPECT_TRUE(bad.logged("a.yang:8")) << "reported on the must's own line\n" << bad.log;
    ASSERT_NE(top(bad, "c"), nullptr);
    auto *badmust = reinterpret_cast<xpath_pcb_t *>(dlq_tailNode(&top(bad, "c")->def.container->mustQ));
    ASSERT_NE(badmust, nullptr);
    // The bad expression stays in the queue with its failing status, so later steps have to look
    // at parse_status before they use a must.
    EXPECT_NE(badmust->parse_status, NO_ERR);
}

// ---------------------------------------------------------------- against yanglint

TEST_F(YangObj, VerdictsMatchYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // The rows carry no expected verdict: yanglint's answer is the reference, and a row says
    // nothing beyond the module text. The version pairs for anydata and leaf-list defaults make
    // the answer turn on the version alone.
    struct Case {
        const char *what;
        const char *version;
        std::string text;
    } cases[] = {
        {"leaf without type", "1.1", "leaf x { description d; }"},
        {"leaf with two types", "1.1", "leaf x { type string; type int8; }"},
        {"anydata in 1.0", "1", "anydata x;"},
        {"anydata in 1.1", "1.1", "anydata x;"},
        {"duplicate case names", "1.1",
         "choice ch { case a { leaf x { type string; } } case a { leaf y { type string; } } }"},
        {"short case beside full case", "1.1",
         "choice ch { case x { leaf y { type string; } } leaf x { type string; } }"},
        {"leaf-list defaults in 1.1", "1.1", "leaf-list x { type string; default a; default b; }"},
        {"leaf-list default in 1.0", "1", "leaf-list x { type string; default a; }"},
        {"duplicate siblings", "1.1", "leaf x { type string; } container x;"},
        {"rpc without body", "1.1", "rpc r;"},
        {"good tree", "1.1",
         "container c { presence p; list l { key k; leaf k { type string; } leaf-list v { type int8; } }\n"
         " choice ch { case a { leaf a { type string; } } leaf b { type string; } } anyxml ax; }\n"
         "rpc r { input { leaf i { type string; } } }\nnotification n { leaf m { type string; } }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written once and both readers take it from there by name, so they judge the
        // same bytes.
        write("a", module("a", c.text, c.version));
        const int lint = yanglint("a");
        auto ours = parse_file("a");
        // Compared as accepted or refused, because the exit status of yanglint and our status
        // codes have no common meaning beyond zero for success.
        EXPECT_EQ(lint == 0, ours.res == NO_ERR) << "yanglint " << lint << ", ours " << ours.res << "\n"
                                                 << ours.log;
        // The next row writes and parses a module under the same name, so this one has to be
        // unloaded first.
        forget();
    }
}

}  // namespace
