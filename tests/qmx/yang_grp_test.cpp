// Grouping statements read from module text by the real compiler: what a grouping holds,
// where nested and object-local groupings go, and the duplicate-name checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"
#include "tk.h"
#include "xml_util.h"
#include "yang_grp.h"
#include "yang_pcb.h"

namespace {

using tesk_test::S;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

// Compares names in this one queue and returns the first match. It does not descend into
// containers, so a nested node has to be looked up in its own parent's queue.
obj_template_t *find_obj(dlq_hdr_t *que, const std::string &name) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (S(obj_get_name(obj)) == name) {
            return obj;
        }
    }
    return nullptr;
}

// A null queue counts as "not found", so a test can pass a node's groupingQ pointer straight in
// and assert on the result.
grp_template_t *find_grp(dlq_hdr_t *que, const char *name) {
    return que ? qmx_find_grouping_que(que, tesk_test::X(name)) : nullptr;
}

class YangGrp : public ModuleText {
protected:
    // Parses text as the body of module "a". The check on r.mod is an EXPECT because gtest's
    // ASSERT macros need a function returning void. It does not stop the test, so callers that
    // read the module assert r.mod again first.
    Loaded body(const std::string &text, const char *version = "1.1") {
        auto r = parse("a", module("a", text, version));
        EXPECT_NE(r.mod, nullptr) << r.log;
        return r;
    }
};

// ---------------------------------------------------------------- reading

TEST_F(YangGrp, AGroupingHoldsItsDefinitions) {
    auto r = body(
        "grouping g {\n"
        "  status deprecated; description \"about g\"; reference r;\n"
        "  typedef t { type string; }\n"
        "  grouping inner { leaf i { type string; } }\n"
        "  container c { leaf deep { type string; } }\n"
        "  leaf l { type string; }\n"
        "}\n"
        "grouping empty;");
    ASSERT_NE(r.mod, nullptr);
    grp_template_t *g = find_grp(&r.mod->groupingQ, "g");
    ASSERT_NE(g, nullptr) << r.log;
    // A module-level grouping is marked istop and has no parent node. The nested "inner" must have
    // istop false, although it too is found in a plain grouping queue.
    EXPECT_TRUE(g->istop);
    EXPECT_EQ(g->parent, nullptr);
    EXPECT_EQ(g->status, QMX_STATUS_DEPRECATED);
    EXPECT_EQ(g->tkerr.linenum, 6u);
    EXPECT_EQ(g->tkerr.mod, r.mod);
    EXPECT_EQ(dlq_count(&g->typedefQ), 1u);
    grp_template_t *inner = find_grp(&g->groupingQ, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->istop);
    EXPECT_EQ(dlq_count(&inner->datadefQ), 1u);

    // Statements directly in the grouping know it; deeper ones only their parent.
    obj_template_t *c = find_obj(&g->datadefQ, "c");
    obj_template_t *l = find_obj(&g->datadefQ, "l");
    ASSERT_TRUE(c && l);
    // obj_grp marks the direct children of a grouping, and those have a null parent. A node
    // further down is the reverse: "deep" has c as its parent and no grouping, so finding its
    // grouping means climbing the parents first.
    EXPECT_EQ(obj_grp(c), g);
    EXPECT_EQ(obj_grp(l), g);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_FALSE(c->flags & OBJ_FL_TOP) << "grouping nodes are not module top-level nodes";
    obj_template_t *deep = find_obj(c->def.container->datadefQ, "deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(obj_grp(deep), nullptr);
    EXPECT_EQ(deep->parent, c);

    // A grouping closed by a semicolon still yields a template that can be found by name, with an
    // empty data queue.
    grp_template_t *empty = find_grp(&r.mod->groupingQ, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&empty->datadefQ));
    EXPECT_TRUE(dlq_isEmpty(&r.mod->datadefQ)) << "nothing of a grouping lands in the module's data tree";
}

// A grouping written inside another sees the typedefs of the grouping around it.
TEST_F(YangGrp, ANestedGroupingSeesItsOuterGroupingsTypedefs) {
    // There is no typedef t at module level, so the type of x resolves only if the lookup goes
    // from k out to g. Both k and g are also used, so the type has to hold up through two
    // expansions: k into c, then g into top.
    auto r = load("a", module("a",
                              "grouping g {\n"
                              "  typedef t { type uint8; }\n"
                              "  grouping k { leaf x { type t; } }\n"
                              "  container c { uses k; }\n"
                              "}\n"
                              "container top { uses g; }"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    EXPECT_FALSE(r.logged("not found")) << r.log;
}

TEST_F(YangGrp, LocalGroupingsBelongToTheirNode) {
    // Covers the container, rpc, rpc input and notification as owners of a local grouping. The
    // module's own grouping queue must stay empty, since none of these is visible at module level.
    auto r = body(
        "container c { grouping lg { leaf x { type string; } } }\n"
        "rpc r { grouping rg; input { grouping ig; leaf i { type string; } } }\n"
        "notification n { grouping ng; }");
    ASSERT_NE(r.mod, nullptr);
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(dlq_isEmpty(&r.mod->groupingQ));
    obj_template_t *c = find_obj(&r.mod->datadefQ, "c");
    ASSERT_NE(c, nullptr);
    grp_template_t *lg = find_grp(c->def.container->groupingQ, "lg");
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(lg->parent, c);
    EXPECT_FALSE(lg->istop);
    obj_template_t *rpc = find_obj(&r.mod->datadefQ, "r");
    ASSERT_NE(rpc, nullptr);
    EXPECT_NE(find_grp(rpc->def.rpc->groupingQ, "rg"), nullptr);
    // The input of an rpc is an object of its own, named "input", in the rpc's data queue. Its
    // groupings hang on that object and have it, not the rpc, as parent.
    obj_template_t *in = find_obj(&rpc->def.rpc->datadefQ, "input");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(find_grp(in->def.rpcio->groupingQ, "ig"), nullptr);
    EXPECT_EQ(find_grp(in->def.rpcio->groupingQ, "ig")->parent, in);
    obj_template_t *n = find_obj(&r.mod->datadefQ, "n");
    ASSERT_NE(n, nullptr);
    EXPECT_NE(find_grp(n->def.notif->groupingQ, "ng"), nullptr);
}

TEST_F(YangGrp, DuplicateGroupingNames) {
    struct Case {
        const char *what;
        std::string text;
        const char *message;
        size_t left;  // groupings left in the module queue
    } cases[] = {
        {"two at module level", "grouping g;\ngrouping g { leaf x { type string; } }",
         "\nError: grouping 'g' already defined at line 6", 1},
        {"two nested in one grouping", "grouping g { grouping h; grouping h; }",
         "\nError: grouping 'h' already defined at line 6", 1},
        {"two in one container", "container c { grouping h; grouping h; }",
         "\nError: grouping 'h' already defined at line 6", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = body(c.text);
        EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        ASSERT_NE(r.mod, nullptr);
        EXPECT_EQ(dlq_count(&r.mod->groupingQ), c.left);
        // The container case has no g and skips this block. In the first case the second g carries
        // leaf x, so an empty data queue proves that the first g was kept. In the second case g
        // may hold at most one h.
        if (grp_template_t *g = find_grp(&r.mod->groupingQ, "g")) {
            EXPECT_TRUE(dlq_isEmpty(&g->datadefQ)) << "the first one stays, the second is dropped";
            EXPECT_LE(dlq_count(&g->groupingQ), 1u);
        }
        // The next round parses another module "a", so the fixture is reset here, after the last
        // read of r.mod.
        forget();
    }
}

TEST_F(YangGrp, AGroupingOfAnIncludedSubmoduleTakesTheName) {
    write("sub", submodule("sub", "a", "grouping g { leaf s { type string; } }"));
    auto r = parse(
        "a", module("a", "grouping g { leaf m { type string; } }\ngrouping own;", "1.1", "  include sub;\n"));
    EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY) << r.log;
    EXPECT_TRUE(r.logged("\nError: grouping 'g' already defined in 'sub' at line 5")) << r.log;
    ASSERT_NE(r.mod, nullptr);
    // "own" comes after the rejected g, so finding it shows that reading went on past the
    // duplicate.
    EXPECT_NE(find_grp(&r.mod->groupingQ, "own"), nullptr);
    // The test leaves open whether the submodule's g also appears in the module's queue. If some g
    // is there, it must not be the one with leaf m.
    if (grp_template_t *g = find_grp(&r.mod->groupingQ, "g")) {
        EXPECT_EQ(find_obj(&g->datadefQ, "m"), nullptr) << "the module's own copy was dropped";
    }
}

TEST_F(YangGrp, GroupingSyntaxFaults) {
    struct Case {
        const char *what;
        std::string text;
        status_t res;
    } cases[] = {
        {"no name", "grouping { leaf x { type string; } }", ERR_WRONG_TOKEN_TYPE},
        {"two descriptions", "grouping g { description a; description b; }", ERR_ENTRY_EXISTS},
        {"bad data statement", "grouping g { augment \"/x\"; }", ERR_WRONG_TOKEN_VALUE},
        {"stray string", "grouping g { \"text\"; }", ERR_WRONG_TOKEN_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Calls parse rather than body(), so nothing here demands that a module comes back after a
        // syntax fault. The valid leaf that follows must not hide the error status of the grouping
        // before it.
        auto r = parse("a", module("a", c.text + "\nleaf after { type string; }"));
        EXPECT_EQ(r.res, c.res) << r.log;
        forget();
    }
}

// ---------------------------------------------------------------- through the resolve phase

TEST_F(YangGrp, GroupingsLoopingInUsesAreDroppedAndTheirUserIsNotExpanded) {
    auto r = body(
        "grouping a { uses b; }\n"
        "grouping b { uses c; }\n"
        "grouping c { uses b; }\n"
        "container top { uses a; }");
    EXPECT_EQ(r.res, ERR_DEFINITION_LOOP_DETECTED) << r.log;
    EXPECT_TRUE(r.logged("\nError: grouping 'b' on line 7 loops in uses, defined in module a, line 8"))
        << r.log;
    EXPECT_TRUE(r.logged("\nError: grouping 'c' on line 8 loops in uses, defined in module a, line 7"))
        << r.log;
    EXPECT_FALSE(r.logged("grouping 'a' on line")) << r.log;
    EXPECT_TRUE(r.logged("uses of 'b' not expanded")) << r.log;
    ASSERT_NE(r.mod, nullptr);
    std::vector<std::string> left;
    for (auto *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ); g; g = dlq_nextRec(g)) {
        left.push_back(S(g->name));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"a"}));
}

TEST_F(YangGrp, AUsesInsideItsOwnGroupingIsRefused) {
    auto r = body("grouping g {\n  container c { uses g; }\n}\ncontainer top { uses g; }");
    EXPECT_EQ(r.res, ERR_DEFINITION_LOOP_DETECTED) << r.log;
    EXPECT_TRUE(r.logged("\nError: uses of 'g' is contained within that grouping, defined on line 6"))
        << r.log;
}

TEST_F(YangGrp, AGroupingNestedInAGroupingUsesItsSibling) {
    // top uses g, g uses k, and k uses h twice: once inside container "in" and once directly with
    // a refine. top should therefore end up with in/x and with its own x. The module-level h holds
    // a leaf "other" as a decoy, which would show up in top if the lookup skipped the h nested in
    // g.
    auto r = body(
        "grouping g {\n"
        "  grouping h { leaf x { type string; } }\n"
        "  grouping k { container in { uses h; } uses h { refine x { default d; } } }\n"
        "  uses k;\n"
        "}\n"
        "grouping h { leaf other { type string; } }\n"
        "container top { uses g; }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *top = find_obj(&r.mod->datadefQ, "top");
    ASSERT_NE(top, nullptr);
    obj_template_t *x = find_obj(top->def.container->datadefQ, "x");
    ASSERT_NE(x, nullptr) << "the nested h, not the module's, is used";
    // Leaf x in h has no default. The "d" can come only from the refine, which shows that it was
    // applied to the expanded copy.
    EXPECT_EQ(S(obj_leaf_defval(x->def.leaf)), "d");
    EXPECT_EQ(find_obj(top->def.container->datadefQ, "other"), nullptr);
    obj_template_t *in = find_obj(top->def.container->datadefQ, "in");
    ASSERT_NE(in, nullptr);
    EXPECT_NE(find_obj(in->def.container->datadefQ, "x"), nullptr);
}

TEST_F(YangGrp, LocalGroupingsShadowingOthersAreReportedAndKept) {
    auto r = body(
        "grouping x { leaf a { type string; } }\n"
        "container c {\n"
        "  grouping x { leaf b { type string; } }\n"
        "  grouping y { leaf c { type string; } }\n"
        "  container d { grouping y { leaf d { type string; } } } }");
    EXPECT_EQ(r.res, ERR_DUPLICATE_ENTRY) << r.log;
    EXPECT_TRUE(r.logged("\nError: local grouping 'x' shadows module definition in 'a' on line 6")) << r.log;
    EXPECT_TRUE(r.logged("\nError: local grouping 'y' shadows definition on line 9")) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *c = find_obj(&r.mod->datadefQ, "c");
    ASSERT_NE(c, nullptr);
    // Unlike a second grouping of the same name in one scope, a shadowing grouping is reported but
    // not removed, so c keeps both x and y.
    EXPECT_EQ(dlq_count(c->def.container->groupingQ), 2u);
}

TEST_F(YangGrp, LoopVerdictsMatchYanglint) {
    // The expected verdicts come from the external tool and are not written down here, so without
    // it there is nothing to compare.
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // The first three texts form loops: through other groupings, through a container, and through
    // a nested grouping. The next three reuse groupings without a loop; in the fifth, c wraps its
    // uses of d in container k so that top does not get two leaves named x. The last two shadow an
    // outer grouping.
    const std::string cases[] = {
        "grouping a { uses b; } grouping b { uses c; } grouping c { uses b; } container top { uses a; }",
        "grouping g { container c { uses g; } } container top { uses g; }",
        "grouping g { grouping h { uses g; } uses h; } container top { uses g; }",
        "grouping g { leaf x { type string; } } grouping h { uses g; } container top { uses h; }",
        "grouping d { leaf x { type string; } } grouping b { uses d; } grouping c { container k { uses d; } "
        "} "
        "container top { uses b; uses c; }",
        "grouping g { grouping h { leaf x { type string; } } grouping k { uses h; } uses k; } container top "
        "{ uses g; }",
        "grouping x { leaf a { type string; } } container c { grouping x { leaf b { type string; } } uses x; "
        "}",
        "container c { grouping y { leaf c { type string; } } container d { grouping y { leaf d { type "
        "string; } } "
        "uses y; } }",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        // Both tools read the same written file, hence parse_file below instead of handing over
        // the text again.
        write("a", module("a", text));
        const int lint = yanglint("a");
        auto ours = parse_file("a");
        // Compares acceptance against rejection and nothing finer: the two programs need not give
        // the same reason or message.
        EXPECT_EQ(lint == 0, ours.res == NO_ERR) << "yanglint " << lint << ", ours " << ours.res << "\n"
                                                 << ours.log;
        forget();
    }
}

// ---------------------------------------------------------------- checks on grouping trees

// Groupings, uses and containers built in memory, the uses already bound, for the checks that
// follow uses from grouping to grouping.
class GrpTree : public ::testing::Test {
protected:
    // The name "a" matters to the tests, since the loop messages print it as "defined in module
    // a".
    void SetUp() override {
        mod = qmx_new_module();
        mod->name = xml_strdup(tesk_test::X("a"));
        mod->ismod = true;
        tkc = tk_new_chain();
        pcb = yang_new_pcb();
    }
    // Frees in the reverse of the order in SetUp. Tests do not free their groupings and objects
    // themselves, as all of them are queued somewhere below mod.
    void TearDown() override {
        yang_free_pcb(pcb);
        tk_free_chain(tkc);
        qmx_free_module(mod);
    }

    // Appends an empty grouping to que, so queue order is creation order. istop is derived by
    // comparing que with the module's own queue. parentgrp is not set here; a test that needs the
    // link from a nested grouping to its outer one must set it itself.
    grp_template_t *grp(dlq_hdr_t *que, const char *name, uint32_t line, obj_template_t *parent = nullptr) {
        grp_template_t *g = grp_new_template();
        g->name = xml_strdup(tesk_test::X(name));
        // The line given here is the one the error messages print, so tests pick distinct numbers
        // to tell the definitions apart.
        g->tkerr = {mod, line, 1};
        g->parent = parent;
        g->istop = que == &mod->groupingQ;
        dlq_enque(&g->qhdr, que);
        return g;
    }
    // A node in que; in_grp when que is a grouping's own data-definition queue.
    obj_template_t *node(obj_kind_t kind, dlq_hdr_t *que, uint32_t line, obj_template_t *parent,
                         grp_template_t *in_grp) {
        obj_template_t *obj = obj_new_template(kind);
        obj->tkerr = {mod, line, 1};
        obj->parent = parent;
        // Null is a valid in_grp, used for nodes that are not directly inside a grouping.
        EXPECT_EQ(obj_set_grp(obj, in_grp), NO_ERR);
        dlq_enque(&obj->qhdr, que);
        return obj;
    }
    obj_template_t *container(dlq_hdr_t *que, const char *name, uint32_t line, obj_template_t *parent,
                              grp_template_t *in_grp) {
        obj_template_t *obj = node(OBJ_KIND_CONTAINER, que, line, parent, in_grp);
        obj->def.container->name = xml_strdup(tesk_test::X(name));
        return obj;
    }
    // Produces a uses that looks already looked up, with both the name and the grp pointer set.
    // target must not be null because its name is copied. To get an unbound uses, a test clears
    // grp afterwards.
    obj_template_t *uses(dlq_hdr_t *que, grp_template_t *target, uint32_t line, obj_template_t *parent,
                         grp_template_t *in_grp) {
        obj_template_t *obj = node(OBJ_KIND_USES, que, line, parent, in_grp);
        obj->def.uses->name = xml_strdup(target->name);
        obj->def.uses->grp = target;
        return obj;
    }
    std::vector<std::string> names(dlq_hdr_t *que) {
        std::vector<std::string> out;
        for (auto *g = dlq_firstRec<grp_template_t>(que); g; g = dlq_nextRec(g)) {
            out.push_back(S(g->name));
        }
        return out;
    }

    // Being a fixture member, this is constructed before SetUp runs and destroyed after TearDown,
    // so its lifetime encloses everything the test allocates and frees.
    tesk_test::AllocBalance balance_;
    qmx_module_t *mod = nullptr;
    tk_chain_t *tkc = nullptr;
    yang_pcb_t *pcb = nullptr;
};

TEST_F(GrpTree, GroupingsThatLoopInUsesAreRemovedAndTheirUsersUnbound) {
    grp_template_t *a = grp(&mod->groupingQ, "a", 1);
    grp_template_t *b = grp(&mod->groupingQ, "b", 2);
    grp_template_t *c = grp(&mod->groupingQ, "c", 3);
    grp_template_t *d = grp(&mod->groupingQ, "d", 4);
    // The uses statements inside a are kept for the checks at the end because a survives. Those
    // inside b and c are not, since they go away with their groupings.
    obj_template_t *a_uses_b = uses(&a->datadefQ, b, 11, nullptr, a);
    uses(&b->datadefQ, c, 12, nullptr, b);
    uses(&c->datadefQ, b, 13, nullptr, c);
    obj_template_t *a_uses_d = uses(&a->datadefQ, d, 14, nullptr, a);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr),
              ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log.contains("\nError: grouping 'b' on line 2 loops in uses, defined in module a, line 13"))
        << log.text();
    EXPECT_TRUE(log.contains("\nError: grouping 'c' on line 3 loops in uses, defined in module a, line 12"))
        << log.text();
    EXPECT_FALSE(log.contains("grouping 'a' on line")) << log.text();
    // d hangs off a just as b does but is not in a loop, so it stays and the uses bound to it
    // keeps its target.
    EXPECT_EQ(names(&mod->groupingQ), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(a_uses_b->def.uses->grp, nullptr) << "never expanded against a freed grouping";
    EXPECT_TRUE(log.contains("uses of 'b' not expanded")) << log.text();
    EXPECT_EQ(a_uses_d->def.uses->grp, d);
}

TEST_F(GrpTree, AnUnboundUsesIsFollowedByItsName) {
    grp_template_t *a = grp(&mod->groupingQ, "a", 1);
    grp_template_t *b = grp(&mod->groupingQ, "b", 2);
    grp_template_t *elsewhere = grp(&mod->groupingQ, "e", 3);
    uses(&a->datadefQ, b, 11, nullptr, a);
    // a to b is bound, but the way back has its pointer cleared and only the name "a" left. The
    // loop is found only if the check falls back to looking up that name.
    uses(&b->datadefQ, a, 12, nullptr, b)->def.uses->grp = nullptr;
    obj_template_t *foreign = uses(&elsewhere->datadefQ, elsewhere, 13, nullptr, elsewhere);
    foreign->def.uses->grp = nullptr;
    // This uses names "e" from within e, which by name alone would look like a self-loop. The
    // prefix "other" differs from the module's own prefix "a", so the name must not be looked up
    // in this module.
    foreign->def.uses->prefix = xml_strdup(tesk_test::X("other"));
    mod->prefix = xml_strdup(tesk_test::X("a"));
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr),
              ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log.contains("grouping 'a' on line 1 loops in uses")) << log.text();
    EXPECT_TRUE(log.contains("grouping 'b' on line 2 loops in uses")) << log.text();
    EXPECT_EQ(names(&mod->groupingQ), (std::vector<std::string>{"e"})) << "another module's 'e' is no loop";
}

// d is reached twice, by a-b-d and by a-c-d, but neither path returns to a grouping already on it.
// A check that only noted "seen before" would report a loop here by mistake.
TEST_F(GrpTree, UsesChainsWithoutLoopsStay) {
    // A diamond: a uses b and c, both use d.
    grp_template_t *a = grp(&mod->groupingQ, "a", 1);
    grp_template_t *b = grp(&mod->groupingQ, "b", 2);
    grp_template_t *c = grp(&mod->groupingQ, "c", 3);
    grp_template_t *d = grp(&mod->groupingQ, "d", 4);
    uses(&a->datadefQ, b, 11, nullptr, a);
    uses(&a->datadefQ, c, 12, nullptr, a);
    uses(&b->datadefQ, d, 13, nullptr, b);
    uses(&c->datadefQ, d, 14, nullptr, c);
    container(&d->datadefQ, "x", 15, nullptr, d);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr), NO_ERR) << log.text();
    EXPECT_EQ(names(&mod->groupingQ), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(GrpTree, ASelfUseIsALoop) {
    grp_template_t *g = grp(&mod->groupingQ, "g", 7);
    uses(&g->datadefQ, g, 8, nullptr, g);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr),
              ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log.contains("\nError: grouping 'g' on line 7 loops in uses, defined in module a, line 8"))
        << log.text();
    EXPECT_TRUE(dlq_isEmpty(&mod->groupingQ));
}

TEST_F(GrpTree, AUsesInsideItsOwnGroupingIsFound) {
    grp_template_t *g = grp(&mod->groupingQ, "g", 5);
    grp_template_t *other = grp(&mod->groupingQ, "other", 30);
    // g { container c { uses g; } grouping h { uses g; } container d { grouping k { uses g; } } }
    obj_template_t *c = container(&g->datadefQ, "c", 6, nullptr, g);
    // Has c as parent and no grouping of its own, as the reader would leave it. The check has to
    // climb to c, which is marked as belonging to g.
    obj_template_t *in_c = uses(c->def.container->datadefQ, g, 7, c, nullptr);
    grp_template_t *h = grp(&g->groupingQ, "h", 8);
    h->parentgrp = g;  // as the reader links a grouping nested in a grouping
    obj_template_t *in_h = uses(&h->datadefQ, g, 9, nullptr, h);
    obj_template_t *d = container(&g->datadefQ, "d", 10, nullptr, g);
    // k is local to node d and has no parentgrp. The way out runs from the uses to k, from k to
    // its parent d, and from d to g.
    grp_template_t *k = grp(d->def.container->groupingQ, "k", 11, d);
    obj_template_t *in_k = uses(&k->datadefQ, g, 12, nullptr, k);
    // Its grouping "other" is a sibling of g, not inside it. Using g from there is legal, so this
    // case guards against refusing every uses of g.
    obj_template_t *elsewhere = uses(&other->datadefQ, g, 31, nullptr, other);
    struct Case {
        const char *what;
        obj_template_t *uses;
        status_t res;
    } cases[] = {
        {"in a container of g", in_c, ERR_DEFINITION_LOOP_DETECTED},
        {"in a grouping nested in g", in_h, ERR_DEFINITION_LOOP_DETECTED},
        {"in a grouping local to a node of g", in_k, ERR_DEFINITION_LOOP_DETECTED},
        {"in another grouping", elsewhere, NO_ERR},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(yang_grp_check_uses_contained(tkc, mod, cs.uses, g), cs.res);
        // The message must appear exactly in the cases that fail, so the legal case also proves
        // that nothing was logged.
        EXPECT_EQ(log.contains("\nError: uses of 'g' is contained within that grouping, defined on line 5"),
                  cs.res != NO_ERR)
            << log.text();
    }
    // A missing uses gives an error status instead of being dereferenced.
    EXPECT_EQ(yang_grp_check_uses_contained(tkc, mod, nullptr, g), ERR_MISSING_PARAMETER);
}

TEST_F(GrpTree, LocalGroupingsMustNotShadowOthers) {
    // g { grouping g; grouping h; grouping k { grouping h; } }, module x, c { grouping x;
    // grouping y; container d { grouping y; } }
    grp_template_t *g = grp(&mod->groupingQ, "g", 1);
    // A grouping nested in g with g's own name also counts as shadowing, so the enclosing grouping
    // itself must be compared and not just its siblings.
    grp(&g->groupingQ, "g", 2);
    grp(&g->groupingQ, "h", 3);
    grp_template_t *k = grp(&g->groupingQ, "k", 4);
    grp(&k->groupingQ, "h", 5);
    grp(&mod->groupingQ, "x", 6);
    obj_template_t *c = container(&mod->datadefQ, "c", 7, nullptr, nullptr);
    grp(c->def.container->groupingQ, "x", 8, c);
    grp(c->def.container->groupingQ, "y", 9, c);
    obj_template_t *d = container(c->def.container->datadefQ, "d", 10, c, nullptr);
    grp(d->def.container->groupingQ, "y", 11, d);

    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, &mod->groupingQ, nullptr), ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(log.contains("\nError: local grouping 'g' shadows definition on line 1")) << log.text();
    EXPECT_TRUE(log.contains("\nError: local grouping 'h' shadows definition on line 3")) << log.text();
    EXPECT_EQ(names(&g->groupingQ), (std::vector<std::string>{"g", "h", "k"})) << "shadowing groupings stay";

    // Clearing the log keeps text from the previous call from satisfying or breaking the next
    // checks.
    log.clear();
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, c->def.container->groupingQ, c), ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(log.contains("\nError: local grouping 'x' shadows module definition in 'a' on line 6"))
        << log.text();
    // c's y hides nothing further out, and the y in d is not looked at when c's queue is passed.
    // It comes up in the last call, which gets d's queue with d as the parent node.
    EXPECT_FALSE(log.contains("'y'")) << log.text();

    log.clear();
    EXPECT_EQ(yang_grp_resolve_groupings(pcb, tkc, mod, d->def.container->groupingQ, d), ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(log.contains("\nError: local grouping 'y' shadows definition on line 9")) << log.text();
}

}  // namespace
