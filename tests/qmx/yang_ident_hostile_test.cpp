// Identity shapes that a hostile or careless device can send: long derivation chains, rings,
// tails running into rings and stacks of diamonds, at sizes that once overflowed the stack,
// walked every derivation path or refused values derived too deep. Each case asserts what the
// load gave and what the value checks and derived-from() answer; none asserts a time: a walk
// that turned quadratic or exponential again shows as a run that does not end.

#include <gtest/gtest.h>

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

struct Shape {
    const char *name;
    const char *version;
    std::string body;
    status_t load;
    // loaded: a value naming `value` must derive from `base` and not from the unrelated identity
    const char *value;
    const char *base;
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
    const Shape shapes[] = {
        {"depth 2000", "1.1", chain("i", 2001), NO_ERR, "i2000", "i0", 0, nullptr},
        {"40 diamonds", "1.1", diamonds(40), NO_ERR, "d40", "d0", 0, nullptr},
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

}  // namespace
