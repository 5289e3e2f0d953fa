// One wide module: twenty thousand top-level siblings load, and a name given twice is refused
// with the report of the first, however far apart the two are and wherever the first stands
// (the module's own top level, a choice's case, an included submodule, an augment's body), beside yanglint's
// verdict on the same files. The size is such that comparing every sibling with every other
// would take minutes under the sanitizers. yanglint, itself quadratic in the siblings, judges
// the same files with a narrower wide part: its verdict does not depend on the width.

#include <gtest/gtest.h>

#include <string>

#include "qmx/yang_module_fixture.h"

namespace {

using yang_module_fixture::Files;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

constexpr int SIBLINGS = 20000;
constexpr int LINT_SIBLINGS = 20000 / 50;

// n containers c0, c1 ... with a leaf each, one per line.
std::string wide_body(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "  container c" + std::to_string(i) + " { leaf l { type string; } }\n";
    }
    return out;
}

struct Case {
    const char *name;
    const char *before;   // body text before the wide part
    const char *after;    // body text after it
    const char *subbody;  // body of an included submodule "NAME-sub", or NULL for none
    const char *message;  // the report, or NULL when the module loads
};

const Case kCases[] = {
    {"wideok", "  leaf first { type string; }\n", "  leaf last { type string; }\n", nullptr, nullptr},
    {"widedup", "", "  container c0 { leaf l { type string; } }\n", nullptr,
     "\nError: object 'c0' already defined at line 6"},
    {"widelast", "", "  leaf LAST { type string; }\n", nullptr,
     "\nError: object 'c19999' already defined at line 20005"},
    {"widerpc", "", "  rpc c7;\n", nullptr, "\nError: object 'c7' already defined at line 13"},
    {"widecase", "  choice ch { case k { leaf inner { type string; } } }\n",
     "  leaf inner { type string; }\n", nullptr, "\nError: object 'inner' already defined at line 6"},
    {"widesub", "", "  leaf fromsub { type string; }\n", "  leaf fromsub { type string; }\n",
     "\nError: object 'fromsub' already defined in [sub]module 'widesub-sub' at line 5"},
    {"widesubok", "", "  leaf mine { type string; }\n", "  leaf theirs { type string; }\n", nullptr},
    {"wideaug", "  container top;\n  augment /wideaug:top {\n",
     "  container c0 { leaf l { type string; } }\n  }\n", nullptr,
     "\nError: object 'c0' already defined at line 8"},
};

class Wide : public ModuleText {};

TEST_F(Wide, SiblingsLoadAndARepeatedNameIsRefusedAsYanglintDoes) {
    const bool lint = has_yanglint();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const auto files = [&](int width) {
            Files out;
            std::string linkage;
            if (c.subbody) {
                linkage = "  include " + name + "-sub;\n";
                out.emplace_back(name + "-sub", submodule(name + "-sub", name, c.subbody));
            }
            std::string after = c.after;
            if (const auto at = after.find("LAST"); at != std::string::npos) {
                after.replace(at, 4, "c" + std::to_string(width - 1));
            }
            out.emplace_back(name, module(name, c.before + wide_body(width) + after, "1.1", linkage));
            return out;
        };
        const Loaded loaded = load_all(files(SIBLINGS));
        if (c.message) {
            EXPECT_EQ(loaded.res, ERR_DUPLICATE_ENTRY) << loaded.log;
            EXPECT_EQ(loaded.mod, nullptr);
            EXPECT_TRUE(loaded.logged(c.message)) << c.message << "\n--- log:\n" << loaded.log;
            EXPECT_EQ(yang_module_fixture::count(loaded.log, "already defined"), 1U) << loaded.log;
        } else {
            EXPECT_EQ(loaded.res, NO_ERR) << loaded.log;
            ASSERT_NE(loaded.mod, nullptr);
            EXPECT_NE(yang_module_fixture::find_in(&loaded.mod->datadefQ, "c19999"), nullptr);
            EXPECT_EQ(dlq_count(&loaded.mod->datadefQ), static_cast<uint32_t>(SIBLINGS + 2));
        }
        forget();
        if (lint) {
            const Loaded narrow = load_all(files(LINT_SIBLINGS));
            EXPECT_EQ(narrow.res == NO_ERR, c.message == nullptr) << narrow.log;
            EXPECT_EQ(yanglint(name) == 0, c.message == nullptr) << "yanglint's verdict differs";
            forget();
        }
    }
}

}  // namespace
