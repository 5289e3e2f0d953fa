// One wide module: twenty thousand top-level siblings load, and a name given twice is refused
// with the report of the first, however far apart the two are and wherever the first stands
// (the module's own top level, a choice's case, an included submodule, an augment's body), beside yanglint's
// verdict on the same files. The size is such that comparing every sibling with every other
// would take minutes under the sanitizers. yanglint, itself quadratic in the siblings, judges
// the same files with a narrower wide part: its verdict does not depend on the width.
//
// The same for thousands of groupings side by side inside a container, a grouping or an
// input, each used by a container beside it: they load, and a grouping defined twice at one
// level, or shadowing one further out (a local one or the module's), is reported once, naming
// the line of the first, with the report it always had.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "obj_queue.h"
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

// n groupings g0, g1 ... with a leaf each, then n containers each using its own, one per line.
std::string wide_groupings(int n, const std::string &indent) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += indent + "grouping g" + std::to_string(i) + " { leaf l" + std::to_string(i) +
               " { type string; } }\n";
    }
    for (int i = 0; i < n; i++) {
        out += indent + "container c" + std::to_string(i) + " { uses g" + std::to_string(i) + "; }\n";
    }
    return out;
}

struct GrpCase {
    const char *name;
    const char *before;   // body text before the wide groupings
    const char *indent;   // of the wide groupings
    const char *after;    // body text after them; "LAST" stands for the last wide index
    const char *first;    // the text of the first definition, whose line the report names
    const char *message;  // the report with %d for that line and %s for the module; NULL: loads
    const char *counted;  // what the report says once
};

const GrpCase kGrpCases[] = {
    {"grpincon", "  container top {\n", "    ", "  }\n", nullptr, nullptr, nullptr},
    {"grpingrp", "  grouping outer {\n", "    ",
     "    grouping h { uses gLAST; }\n    container hc { uses h; }\n  }\n  container top { uses outer; }\n",
     nullptr, nullptr, nullptr},
    {"grpdupcon", "  container top {\n", "    ", "    grouping g0 { leaf z { type string; } }\n  }\n",
     "grouping g0 {", "\nError: grouping 'g0' already defined at line %d", "already defined"},
    {"grpdupgrp", "  grouping outer {\n", "    ",
     "    grouping gLAST { leaf z { type string; } }\n  }\n  container top { uses outer; }\n",
     "grouping gLAST {", "\nError: grouping 'gLAST' already defined at line %d", "already defined"},
    {"grpdupinput", "  rpc r {\n    input {\n", "      ",
     "      grouping g1 { leaf z { type string; } }\n    }\n  }\n", "grouping g1 {",
     "\nError: grouping 'g1' already defined at line %d", "already defined"},
    {"grpshadow", "  container top {\n    grouping inner { leaf i { type string; } }\n    container mid {\n",
     "      ", "      grouping inner { leaf j { type string; } }\n    }\n  }\n", "grouping inner {",
     "\nError: local grouping 'inner' shadows definition on line %d", "shadows"},
    {"grpshadownest",
     "  grouping outer {\n    grouping inner { leaf i { type string; } }\n    grouping mid {\n", "      ",
     "      grouping inner { leaf j { type string; } }\n    }\n    container m { uses mid; }\n  }\n"
     "  container top { uses outer; }\n",
     "grouping inner {", "\nError: local grouping 'inner' shadows definition on line %d", "shadows"},
    {"grpshadowmod", "  grouping inner { leaf i { type string; } }\n  container top {\n", "    ",
     "    grouping inner { leaf j { type string; } }\n  }\n", "grouping inner {",
     "\nError: local grouping 'inner' shadows module definition in '%s' on line %d", "shadows"},
};

constexpr int GROUPINGS = 4000;
constexpr int LINT_GROUPINGS = 100;

std::string replace_last(std::string text, int width) {
    for (auto at = text.find("LAST"); at != std::string::npos; at = text.find("LAST")) {
        text.replace(at, 4, std::to_string(width - 1));
    }
    return text;
}

std::string expected_report(const GrpCase &c, const std::string &text, int width) {
    const std::string message = replace_last(c.message, width);
    const int line = yang_module_fixture::line_of(text, replace_last(c.first, width));
    char out[256];
    if (message.find("%s") != std::string::npos) {
        std::snprintf(out, sizeof out, message.c_str(), c.name, line);
    } else {
        std::snprintf(out, sizeof out, message.c_str(), line);
    }
    return out;
}

TEST_F(Wide, NestedGroupingsLoadAndClashesAreReportedAsBeforeAndAsYanglintJudges) {
    const bool lint = has_yanglint();
    for (const GrpCase &c : kGrpCases) {
        SCOPED_TRACE(c.name);
        const auto text = [&](int width) {
            return module(c.name, c.before + wide_groupings(width, c.indent) + replace_last(c.after, width));
        };
        const std::string wide = text(GROUPINGS);
        const Loaded loaded = load(c.name, wide);
        if (c.message) {
            const std::string report = expected_report(c, wide, GROUPINGS);
            EXPECT_EQ(loaded.res, ERR_DUPLICATE_ENTRY) << loaded.log;
            EXPECT_EQ(loaded.mod, nullptr);
            EXPECT_TRUE(loaded.logged(report)) << report << "\n--- log:\n" << loaded.log;
            EXPECT_EQ(yang_module_fixture::count(loaded.log, c.counted), 1U) << loaded.log;
        } else {
            EXPECT_EQ(loaded.res, NO_ERR) << loaded.log;
            ASSERT_NE(loaded.mod, nullptr);
            obj_template_t *top = yang_module_fixture::find_in(&loaded.mod->datadefQ, "top");
            ASSERT_NE(top, nullptr);
            dlq_hdr_t *childQ = obj_get_datadefQ(top);
            for (int i : {0, GROUPINGS / 2, GROUPINGS - 1}) {
                const std::string n = std::to_string(i);
                obj_template_t *con = yang_module_fixture::find_in(childQ, "c" + n);
                ASSERT_NE(con, nullptr) << n;
                EXPECT_NE(yang_module_fixture::find_in(obj_get_datadefQ(con), "l" + n), nullptr) << n;
            }
        }
        forget();
        if (lint) {
            const Loaded narrow = load(c.name, text(LINT_GROUPINGS));
            EXPECT_EQ(narrow.res == NO_ERR, c.message == nullptr) << narrow.log;
            EXPECT_EQ(yanglint(c.name) == 0, c.message == nullptr) << "yanglint's verdict differs";
            forget();
        }
    }
}

}  // namespace
