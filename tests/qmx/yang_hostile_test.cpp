// Modules of hostile size, as a device may send them: statements nested far deeper than any
// real module, groupings whose uses make trees deeper than their text, and nests of
// non-presence containers whose default checks once grew with the cube of the depth. Each
// shape is loaded at a size that once overflowed the stack or ran for minutes; it must end
// with its status, its report and no leak. No time is measured: a quadratic return shows as
// a run that does not end.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_walk.h"
#include "qmx/yang_module_fixture.h"
#include "yang.h"

namespace {

using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

std::string repeat(const std::string &part, int n) {
    std::string out;
    out.reserve(part.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        out += part;
    }
    return out;
}

// n statements each opening the next, numbered; inner closes the innermost.
std::string nest(const std::string &open, const std::string &inner, const std::string &close, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        std::string o = open;
        for (auto at = o.find('#'); at != std::string::npos; at = o.find('#', at)) {
            o.replace(at, 1, std::to_string(i));
        }
        out += o;
    }
    return out + inner + repeat(close, n);
}

// Groupings g0 .. gn-1, each with body(i) using the next; gn holds one leaf; a container
// uses g0.
std::string grouping_chain(int n, const std::function<std::string(int)> &body) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "grouping g" + std::to_string(i) + " { " + body(i) + " }\n";
    }
    return out + "grouping g" + std::to_string(n) +
           " { leaf x { type string; } }\ncontainer top { uses g0; }\n";
}

std::string uses_next(int i) {
    return "uses g" + std::to_string(i + 1) + ";";
}

// n nested non-presence containers, each with `wide` config leaves without a default; the
// innermost has one with a default, so every container has a default below it.
std::string np_nest(int n, int wide) {
    std::string leaves;
    for (int j = 0; j < wide; j++) {
        leaves += "leaf l" + std::to_string(j) + " { type string; } ";
    }
    return nest("container c# { " + leaves, "leaf d { type string; default v; }", " }", n);
}

struct HostileCase {
    const char *shape;
    std::function<std::string()> body;
    status_t want;
    const char *logged;  // part of the error report; empty for a module that loads
};

void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.shape;
}

// Far past the depth that once overflowed the stack (nests of statements, grouping chains),
// or the size that ran for minutes (non-presence defaults: 73 s, augments: 12 s at 700).
const std::vector<HostileCase> &cases() {
    static const std::vector<HostileCase> all{
        {"containers", [] { return nest("container c# {", "leaf x { type string; }", "}", 30000); },
         ERR_TOO_BIG, "statements nested deeper than 500 levels"},
        {"lists", [] { return nest("list l# { key k; leaf k { type string; } ", "", "}", 20000); },
         ERR_TOO_BIG, "statements nested deeper than 500 levels"},
        {"choices", [] { return nest("choice ch# { case k# {", "leaf x { type string; }", "}}", 15000); },
         ERR_TOO_BIG, "statements nested deeper than 500 levels"},
        {"groupings", [] { return nest("grouping g# {", "leaf x { type string; }", "}", 60000); },
         ERR_TOO_BIG, "statements nested deeper than 500 levels"},
        {"augment blocks",
         [] { return "container top;\naugment /top {" + nest("container a# {", "", "}", 20000) + "}"; },
         ERR_TOO_BIG, "statements nested deeper than 500 levels"},
        {"union types",
         [] { return "leaf u { " + nest("type union { ", "type string;", " }", 20000) + " }"; }, ERR_TOO_BIG,
         "statements nested deeper than 500 levels"},
        {"grouping chain through containers",
         [] {
             return grouping_chain(
                 2000, [](int i) { return "container c" + std::to_string(i) + " { " + uses_next(i) + " }"; });
         },
         ERR_TOO_BIG, "nested deeper than 500 levels"},
        {"grouping chain at the top",
         [] {
             return grouping_chain(20000, [](int i) {
                 return "leaf l" + std::to_string(i) + " { type string; } " + uses_next(i);
             });
         },
         NO_ERR, ""},
        {"augments, each into the one before",
         [] {
             std::string out = "container a0;\n";
             std::string path = "/a0";
             for (int i = 1; i < 1000; i++) {
                 out += "augment " + path + " { container a" + std::to_string(i) + "; }\n";
                 path += "/a" + std::to_string(i);
             }
             return out;
         },
         ERR_TOO_BIG, "nested deeper than 500 levels"},
        {"grouping diamond through containers",
         [] {
             return grouping_chain(40, [](int i) {
                 return "container a" + std::to_string(i) + " { " + uses_next(i) + " } container b" +
                        std::to_string(i) + " { " + uses_next(i) + " }";
             });
         },
         ERR_TOO_BIG, "makes module 'h' copy more than 1000000 schema nodes"},
        {"grouping diamond through cases",
         [] {
             return grouping_chain(40, [](int i) {
                 return "choice ch" + std::to_string(i) + " { case a { " + uses_next(i) + " } case b { " +
                        uses_next(i) + " } }";
             });
         },
         ERR_TOO_BIG, "makes module 'h' copy more than 1000000 schema nodes"},
        {"non-presence defaults", [] { return np_nest(490, 20); }, NO_ERR, ""},
    };
    return all;
}

class YangHostile : public ModuleText, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(YangHostile, EndsWithItsStatusAndNoLeak) {
    const HostileCase &c = GetParam();
    const Loaded r = load("h", module("h", c.body()), LOG_DEBUG_ERROR);
    EXPECT_EQ(r.res == NO_ERR, c.want == NO_ERR) << status_text(r.res) << "\n" << r.log.substr(0, 2000);
    if (c.want != NO_ERR) {
        EXPECT_TRUE(r.logged(c.logged)) << r.log.substr(0, 2000);
        EXPECT_TRUE(r.logged(status_text(c.want))) << r.log.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, YangHostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             std::string name;
                             for (const char *p = info.param.shape; *p; p++) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

class YangNesting : public ModuleText {};

// The bound counts the module's own block and the leaf's: 498 containers between them load,
// 499 do not, and the report names the file and the line of the brace that went too deep.
TEST_F(YangNesting, TheDeepestAllowedLoadsAndOneMoreIsRefusedAtItsLine) {
    const int deepest = static_cast<int>(YANG_MAX_NESTING) - 2;
    const auto nested = [](int n) { return nest("container c# {\n", "leaf x { type string; }\n", "}\n", n); };
    const Loaded ok = load("h", module("h", nested(deepest)), LOG_DEBUG_ERROR);
    EXPECT_EQ(ok.res, NO_ERR) << ok.log.substr(0, 2000);
    forget();
    const std::string text = module("h", nested(deepest + 1));
    const Loaded refused = load("h", text, LOG_DEBUG_ERROR);
    EXPECT_EQ(refused.res, ERR_TOO_BIG);
    const int line = yang_module_fixture::line_of(text, "leaf x {");
    EXPECT_TRUE(yang_module_fixture::reported_at(refused.log, "h", line, "error\\(259\\)")) << refused.log;
}

// The answers of the nested default test come from the children's answers: every container
// of the nest learns that a default lies below it, a nest without one learns that none does.
TEST_F(YangNesting, EveryContainerOfANestKnowsWhetherADefaultLiesBelow) {
    for (const bool with_default : {true, false}) {
        forget();
        const std::string inner =
            with_default ? "leaf d { type string; default v; }" : "leaf d { type string; }";
        const Loaded r =
            load("h", module("h", nest("container c# { leaf l { type string; } ", inner, " }", 300)),
                 LOG_DEBUG_ERROR);
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        int seen = 0;
        for (obj_template_t *c = yang_module_fixture::find_in(&r.mod->datadefQ, "c0"); c;
             c = obj_find_child(c, r.mod->name, tesk_test::X(("c" + std::to_string(++seen)).c_str()))) {
            EXPECT_EQ((c->flags_two & OBJ_FL2_NP_DEFAULTS) != 0, with_default) << seen;
            EXPECT_EQ(obj_npcon_has_defaults(c), with_default) << seen;
        }
        EXPECT_EQ(seen, 300);
    }
}

// A quarter of a worker thread's default stack (8 MB; the GUI runs the library on a QThread
// with the default) holds a load and a clean-up of the deepest module allowed and of a uses
// chain close to the bound, sanitizers included (1 MB is enough today).
TEST_F(YangNesting, TheDeepestAllowedTreeLoadsAndFreesOnAWorkerStack) {
    const int deepest = static_cast<int>(YANG_MAX_NESTING) - 2;
    write("h", module("h", nest("container c# { ", "leaf x { type string; }", " }", deepest)));
    write("u", module("u", grouping_chain(deepest - 1, [](int i) {
                          return "container c" + std::to_string(i) + " { " + uses_next(i) + " }";
                      })));
    struct Job {
        decltype(this) self;
        status_t res[2] = {ERR_INT_INVALID_VALUE, ERR_INT_INVALID_VALUE};
    } job{this};
    const auto run = [](void *arg) -> void * {
        auto *j = static_cast<Job *>(arg);
        j->res[0] = j->self->load_file("h", LOG_DEBUG_NONE).res;
        j->res[1] = j->self->load_file("u", LOG_DEBUG_NONE).res;
        qmx_registry_cleanup();
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 2u << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.res[0], NO_ERR);
    EXPECT_EQ(job.res[1], NO_ERR);
}

// yanglint draws the line at the same depth.
TEST_F(YangNesting, YanglintDrawsTheSameLine) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint not installed";
    }
    const int deepest = static_cast<int>(YANG_MAX_NESTING) - 2;
    for (const int n : {deepest, deepest + 1}) {
        forget();
        for (const char *shape : {"container c# { ", "choice ch# { case k# { "}) {
            const bool choice = shape[0] == 'c' && shape[1] == 'h';
            const int levels = choice ? n / 2 : n;
            const std::string text =
                module("h", nest(shape,
                                 choice && n % 2 ? "container odd { leaf x { type string; } }"
                                                 : "leaf x { type string; }",
                                 choice ? " } }" : " }", levels));
            const Loaded r = load("h", text, LOG_DEBUG_NONE);
            EXPECT_EQ(r.res == NO_ERR, yanglint("h") == 0) << shape << " " << n;
            forget();
        }
    }
}

}  // namespace
