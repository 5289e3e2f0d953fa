// Identity shapes that a hostile or careless device can send: long derivation chains, rings,
// tails running into rings and stacks of diamonds, at sizes that once overflowed the stack,
// walked every derivation path or refused values derived too deep. Each case asserts what the
// load gave and what the value checks and derived-from() answer; none asserts a time: a walk
// that turned quadratic or exponential again shows as a run that does not end.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "obj_access.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "xpath.h"
#include "xpath1.h"

namespace {

using tesk_test::X;
using yang_module_fixture::count;
using yang_module_fixture::Loaded;

// Identity NAME with the given bases ("" for none).
std::string identity(const std::string &name, std::initializer_list<std::string> bases = {}) {
    std::string text = "  identity " + name;
    if (bases.size() == 0) {
        return text + ";\n";
    }
    text += " {";
    for (const std::string &b : bases) {
        text += " base " + b + ";";
    }
    return text + " }\n";
}

// PREFIX0 .. PREFIX(n-1), each deriving from the one before; with ring, the first derives
// from the last.
std::string chain(const std::string &prefix, int n, bool ring = false) {
    std::string text;
    text.reserve(static_cast<size_t>(n) * 40);
    for (int k = 0; k < n; k++) {
        const std::string name = prefix + std::to_string(k);
        if (k > 0) {
            text += identity(name, {prefix + std::to_string(k - 1)});
        } else {
            text += ring ? identity(name, {prefix + std::to_string(n - 1)}) : identity(name);
        }
    }
    return text;
}

// d0, then for each level k the sides lk and rk derive from dk and d(k+1) derives from both:
// 2^n paths lead from dn to d0.
std::string diamonds(int n) {
    std::string text = identity("d0");
    for (int k = 0; k < n; k++) {
        const std::string d = "d" + std::to_string(k);
        text += identity("l" + std::to_string(k), {d}) + identity("r" + std::to_string(k), {d});
        text += identity("d" + std::to_string(k + 1), {"l" + std::to_string(k), "r" + std::to_string(k)});
    }
    return text;
}

// t0 .. t(n-1) where each derives from the next and the last from r0, a ring of n.
std::string tail_into_ring(int n) {
    std::string text = chain("r", n, true);
    for (int k = 0; k < n; k++) {
        text += identity("t" + std::to_string(k), {k + 1 < n ? "t" + std::to_string(k + 1) : "r0"});
    }
    return text;
}

// root, n identities deriving from it, and one that names it twice.
std::string wide(int n) {
    std::string text = identity("root");
    text.reserve(static_cast<size_t>(n) * 40);
    for (int k = 0; k < n; k++) {
        text += identity("w" + std::to_string(k), {"root"});
    }
    return text + identity("twice", {"root", "root"});
}

struct Shape {
    const char *name;
    const char *version;
    std::string body;
    status_t load;
    // loaded: a value naming `value` must derive from `base` and not from the unrelated identity
    const char *value;
    const char *base;
    size_t listed;  // identities listed as derived from `base`
    // refused: how many loop reports, and one of them word for word
    size_t loops;
    const char *loop_text;
};

class IdentHostile : public yang_module_fixture::ModuleText {
protected:
    // The value of LEAF naming the identity, checked as a device's value is; null when refused.
    static val_value_t *value_of(qmx_module_t *mod, const char *leaf, const std::string &identity,
                                 status_t *res) {
        obj_template_t *obj = qmx_find_object(mod, X(leaf));
        EXPECT_NE(obj, nullptr) << leaf;
        if (!obj) {
            *res = ERR_NOT_FOUND;
            return nullptr;
        }
        return val_make_simval_obj(obj, X(identity.c_str()), res);
    }

    // derived-from() or derived-from-or-self() of the value and the identity, as a boolean text.
    static std::string derived(qmx_module_t *mod, val_value_t *val, const char *fn,
                               const std::string &identity) {
        const std::string expr =
            std::string(fn) + "(., '" + tesk_test::S(mod->prefix) + ":" + identity + "')";
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr.c_str()), nullptr);
        pcb->prefix_mod = mod;
        status_t res = NO_ERR;
        xpath_result_t *result = xpath1_eval_expr(pcb, val, val, false, false, &res);
        EXPECT_EQ(res, NO_ERR) << expr;
        std::string text = "none";
        if (result && result->restype == XP_RT_BOOLEAN) {
            text = result->r.boo ? "true" : "false";
        }
        xpath_free_result(result);
        xpath_free_pcb(pcb);
        return text;
    }

    void check_values(qmx_module_t *mod, const Shape &s) {
        qmx_identity_t *base = qmx_find_identity(mod, X(s.base), false);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(dlq_count(qmx_get_identity_derivedQ(base)), s.listed);
        status_t res = NO_ERR;
        val_value_t *yes = value_of(mod, "yes", s.value, &res);
        EXPECT_EQ(res, NO_ERR) << "value derived from " << s.base;
        val_value_t *no = value_of(mod, "no", s.value, &res);
        EXPECT_EQ(res, ERR_INVALID_VALUE) << "value not derived from the unrelated identity";
        val_free_value(no);
        if (!yes) {
            return;
        }
        EXPECT_EQ(derived(mod, yes, "derived-from", s.base), "true");
        EXPECT_EQ(derived(mod, yes, "derived-from", "other"), "false");
        EXPECT_EQ(derived(mod, yes, "derived-from", s.value), "false");
        EXPECT_EQ(derived(mod, yes, "derived-from-or-self", s.value), "true");
        val_free_value(yes);
    }
};

TEST_F(IdentHostile, ShapesLoadOrRefuseAndValuesAnswer) {
    // The long chain once overflowed the stack; the other shapes only need to be large enough
    // that walking again from every identity, or along every path, would not end.
    const int big = 100000;
    const int ring = 20000;
    const Shape shapes[] = {
        {"chain", "1.1", chain("i", big), NO_ERR, "i99999", "i0", 1, 0, nullptr},
        {"chain of version 1", "1", chain("i", ring), NO_ERR, "i19999", "i0", 1, 0, nullptr},
        {"depth 2000", "1.1", chain("i", 2001), NO_ERR, "i2000", "i0", 1, 0, nullptr},
        // a chain of single bases is followed up to 32 steps before the walk that marks what it met
        {"depth 4", "1.1", chain("i", 5), NO_ERR, "i4", "i0", 1, 0, nullptr},
        {"depth 32", "1.1", chain("i", 33), NO_ERR, "i32", "i0", 1, 0, nullptr},
        {"depth 33", "1.1", chain("i", 34), NO_ERR, "i33", "i0", 1, 0, nullptr},
        {"chain onto 2 diamonds", "1.1", diamonds(2) + identity("c0", {"d2"}) + identity("c1", {"c0"}),
         NO_ERR, "c1", "d0", 2, 0, nullptr},
        {"wide", "1.1", wide(big), NO_ERR, "w99999", "root", big + 1, 0, nullptr},
        {"40 diamonds", "1.1", diamonds(40), NO_ERR, "d40", "d0", 2, 0, nullptr},
        {"ring", "1", chain("i", ring, true), ERR_DEFINITION_LOOP_DETECTED, nullptr, nullptr, 0, ring,
         "identity base loop detected for 'i0' in identity 'i1'"},
        {"ring of version 1.1", "1.1", chain("i", ring, true), ERR_DEFINITION_LOOP_DETECTED, nullptr, nullptr,
         0, ring, "identity base loop detected for 'i0' in identity base 'i0'"},
        {"tail into a ring", "1", tail_into_ring(ring / 2), ERR_DEFINITION_LOOP_DETECTED, nullptr, nullptr, 0,
         ring / 2, "identity base loop detected for 'r0' in identity 'r1'"},
    };
    int n = 0;
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        forget();
        const std::string name = "h" + std::to_string(++n);
        std::string body = s.body + identity("other");
        if (s.value) {
            body += "  leaf yes { type identityref { base " + std::string(s.base) + "; } }\n";
            body += "  leaf no { type identityref { base other; } }\n";
        }
        const Loaded got = load(name, module(name, body, s.version), LOG_DEBUG_ERROR);
        ASSERT_EQ(got.res, s.load) << got.log.substr(0, 2000);
        if (s.value) {
            ASSERT_NE(got.mod, nullptr);
            check_values(got.mod, s);
            continue;
        }
        EXPECT_EQ(count(got.log, "identity base loop detected for"), s.loops);
        EXPECT_TRUE(got.logged(s.loop_text)) << got.log.substr(0, 2000);
        EXPECT_FALSE(got.logged("loop detected for 't")) << "the tail only leads into the ring";
    }
}

// Which identities a loop check reports: those from which following bases (the first in YANG
// 1.0, all in YANG 1.1) leads back to themselves, each once; an identity that only leads into
// a loop is not reported. yanglint refuses every one of these modules too.
TEST_F(IdentHostile, LoopMembersAreReportedOnceAndNothingElse) {
    struct Case {
        const char *version;
        const char *body;
        std::set<std::string> reported;
    } cases[] = {
        {"1", "identity a { base b; } identity b { base a; }", {"a", "b"}},
        {"1", "identity a { base b; } identity b { base c; } identity c { base b; }", {"b", "c"}},
        {"1.1", "identity a { base b; base c; } identity b { base a; } identity c;", {"a", "b"}},
        // d closes a second way round through b while b's loop is still being walked
        {"1.1",
         "identity a { base b; base d; } identity b { base c; } identity c { base a; } identity d { base b; "
         "}",
         {"a", "b", "c", "d"}},
        {"1.1", "identity a { base b; } identity b { base a; } identity c { base a; base b; }", {"a", "b"}},
        {"1.1",
         "identity a { base b; } identity b { base a; } identity c { base d; } identity d { base c; base a; "
         "}",
         {"a", "b", "c", "d"}},
    };
    const std::regex report(R"(identity base loop detected for '(\w+)')");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        forget();
        const std::string name = "lp" + std::to_string(++n);
        const Loaded got = load(name, module(name, c.body, c.version), LOG_DEBUG_ERROR);
        EXPECT_EQ(got.res, ERR_DEFINITION_LOOP_DETECTED) << got.log;
        std::multiset<std::string> seen;
        for (std::sregex_iterator it(got.log.begin(), got.log.end(), report), end; it != end; ++it) {
            seen.insert((*it)[1]);
        }
        EXPECT_EQ(seen, std::multiset<std::string>(c.reported.begin(), c.reported.end())) << got.log;
        if (has_yanglint()) {
            EXPECT_NE(yanglint(name), 0);
        }
    }
}

// Two identities of one name: in one file the second is reported when the module is resolved,
// across a module and its submodule when the second is read; either way once.
TEST_F(IdentHostile, ADuplicateNameIsReportedOnce) {
    write("dsub", submodule("dsub", "dm", "  identity x;\n  identity y;\n  identity y;\n"));
    const Loaded got =
        load("dm", module("dm", "  identity x;\n  identity z;\n  identity z;\n", "1.1", "  include dsub;\n"),
             LOG_DEBUG_ERROR);
    EXPECT_EQ(got.res, ERR_DUPLICATE_ENTRY) << got.log;
    for (const char *id : {"x", "y", "z"}) {
        EXPECT_EQ(count(got.log, "identity '" + std::string(id) + "' already defined in"), 1u)
            << id << got.log;
    }
    if (has_yanglint()) {
        EXPECT_NE(yanglint("dm"), 0);
    }
}

}  // namespace
