// Grouping statements read from module text by the real compiler: what a grouping holds,
// where nested and object-local groupings go, and the duplicate-name checks.

#include <gtest/gtest.h>

#include <string>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"

namespace {

using tesk_test::S;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

obj_template_t *find_obj(dlq_hdr_t *que, const std::string &name) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (S(obj_get_name(obj)) == name) {
            return obj;
        }
    }
    return nullptr;
}

grp_template_t *find_grp(dlq_hdr_t *que, const char *name) {
    return que ? qmx_find_grouping_que(que, tesk_test::X(name)) : nullptr;
}

class YangGrp : public ModuleText {
protected:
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
    EXPECT_EQ(c->grp, g);
    EXPECT_EQ(l->grp, g);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_FALSE(c->flags & OBJ_FL_TOP) << "grouping nodes are not module top-level nodes";
    obj_template_t *deep = find_obj(c->def.container->datadefQ, "deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->grp, nullptr);
    EXPECT_EQ(deep->parent, c);

    grp_template_t *empty = find_grp(&r.mod->groupingQ, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&empty->datadefQ));
    EXPECT_TRUE(dlq_isEmpty(&r.mod->datadefQ)) << "nothing of a grouping lands in the module's data tree";
}

TEST_F(YangGrp, LocalGroupingsBelongToTheirNode) {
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
        if (grp_template_t *g = find_grp(&r.mod->groupingQ, "g")) {
            EXPECT_TRUE(dlq_isEmpty(&g->datadefQ)) << "the first one stays, the second is dropped";
            EXPECT_LE(dlq_count(&g->groupingQ), 1u);
        }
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
    EXPECT_NE(find_grp(&r.mod->groupingQ, "own"), nullptr);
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
        auto r = parse("a", module("a", c.text + "\nleaf after { type string; }"));
        EXPECT_EQ(r.res, c.res) << r.log;
        forget();
    }
}

}  // namespace
