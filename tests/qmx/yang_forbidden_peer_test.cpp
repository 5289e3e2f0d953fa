// Constructs the YANG grammar forbids, each in a small module loaded through the real loader
// beside yanglint's verdict on the same file: actions and notifications inside notifications
// or operation input and output (written there, or brought by uses and augments), mount
// points on nodes other than containers and lists, strings that are not UTF-8, and patterns
// whose quantifiers do not follow an atom. Their valid neighbours load in both. Also a
// decimal64 range written before its fraction-digits, which the grammar allows, and
// fraction-digits, which only decimal64 itself takes and must take.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_num.h"
#include "typ.h"
#include "typ_range.h"
#include "val_simval.h"

namespace {

using tesk_test::X;
using yang_module_fixture::line_of;
using yang_module_fixture::Loaded;
using yang_module_fixture::reported_at;
using yang_module_fixture::WithGenericRoot;

constexpr const char *MOUNT_IMPORT = "  import ietf-yang-schema-mount { prefix mnt; }\n";

// One module refused: the status of the report, the message, and the text on the line the
// report points at.
struct Refused {
    const char *name;
    const char *linkage;
    const char *body;
    const char *report;  // regex of the report's class and status
    const char *message;
    const char *at;
};

void expect_refused(const Refused &c, const std::string &text, const Loaded &loaded, int lint) {
    EXPECT_NE(loaded.res, NO_ERR) << loaded.log;
    EXPECT_EQ(loaded.mod, nullptr);
    EXPECT_TRUE(loaded.logged(c.message)) << c.message << "\n--- log:\n" << loaded.log;
    EXPECT_TRUE(reported_at(loaded.log, c.name, line_of(text, c.at), c.report))
        << c.report << " at " << c.at << "\n--- log:\n"
        << loaded.log;
    if (lint >= 0) {
        EXPECT_NE(lint, 0) << "yanglint takes it";
    }
}

class Forbidden : public WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        // The schema-mount module of the project's IETF collection, for the mount-point cases.
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::filesystem::path from =
            std::filesystem::path(src ? src : ".") /
            "tests/fixtures/yang/ietf-all/ietf-yang-schema-mount@2019-01-14.yang";
        std::filesystem::copy_file(from, p("mods/ietf-yang-schema-mount@2019-01-14.yang"));
    }

    struct Run {
        std::string text;
        Loaded loaded;
        int lint = -1;  // yanglint's exit status; -1 when it is not installed
    };
    Run run(const std::string &name, const std::string &body, const std::string &linkage = "") {
        Run r;
        r.text = module(name, body, "1.1", linkage);
        r.loaded = load(name, r.text);
        if (has_yanglint()) {
            r.lint = yanglint(name);
        }
        return r;
    }

    // Loads the case's module and expects it refused as the case says; the run, for more checks.
    Run run_refused(const Refused &c) {
        Run r = run(c.name, c.body, c.linkage);
        expect_refused(c, r.text, r.loaded, r.lint);
        return r;
    }
};

TEST_F(Forbidden, OperationsInsideOperationsAreRefused) {
    const Refused cases[] = {
        {"nn", "", "notification n { notification m; }", "error\\(282\\)",
         "\nError: notification 'm' not allowed inside notification 'n'", "notification m"},
        {"nnc", "", "notification n { container c { notification m; } }", "error\\(282\\)",
         "\nError: notification 'm' not allowed inside notification 'n'", "notification m"},
        {"nac", "", "notification n { list l { action a; } }", "error\\(282\\)",
         "\nError: action 'a' not allowed inside notification 'n'", "action a"},
        {"ria", "", "rpc r { input { container c { action a; } } }", "error\\(282\\)",
         "\nError: action 'a' not allowed inside the input of rpc 'r'", "action a"},
        {"ron", "", "rpc r { output { choice ch { case k { container c { notification m; } } } } }",
         "error\\(282\\)", "\nError: notification 'm' not allowed inside the output of rpc 'r'",
         "notification m"},
        {"aia", "", "container x { action a { input { container c { action b; } } } }", "error\\(282\\)",
         "\nError: action 'b' not allowed inside the input of action 'a'", "action b"},
        {"aon", "",
         "container x { action a { output { list l { key k; leaf k { type string; } notification m; } } } }",
         "error\\(282\\)", "\nError: notification 'm' not allowed inside the output of action 'a'",
         "notification m"},
        {"usesn", "", "grouping g { container c { action a; } }\nnotification n { uses g; }",
         "error\\(282\\)", "\nError: action 'a' not allowed inside notification 'n'", "action a"},
        {"augn", "", "notification n { container c; }\naugment /n/c { action a; }", "error\\(282\\)",
         "\nError: action 'a' not allowed inside notification 'n'", "action a"},
        {"augi", "", "rpc r { input { leaf x { type string; } } }\naugment /r/input { notification m; }",
         "error\\(282\\)", "\nError: notification 'm' not allowed inside the input of rpc 'r'",
         "notification m"},
        {"usesaug", "",
         "grouping g { container c; }\nrpc r { output { uses g { augment c { notification m; } } } }",
         "error\\(282\\)", "\nError: notification 'm' not allowed inside the output of rpc 'r'",
         "notification m"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        run_refused(c);
    }
}

// An augment of another module's notification brings the action there too.
TEST_F(Forbidden, ExternalAugmentBringingAnActionIntoANotificationIsRefused) {
    write("base", module("base", "notification n { container c; }"));
    const Run r = run("ext", "augment /b:n/b:c { action a; }", "  import base { prefix b; }\n");
    const Refused c{
        "ext",     "", "", "error\\(282\\)", "\nError: action 'a' not allowed inside notification 'n'",
        "action a"};
    expect_refused(c, r.text, r.loaded, r.lint);
}

TEST_F(Forbidden, MountPointsOnOtherThanContainersAndListsAreRefused) {
    const Refused cases[] = {
        {"mpad", MOUNT_IMPORT, "container top { anydata root { mnt:mount-point root; } }", "error\\(282\\)",
         "\nError: mount-point not allowed in anydata 'root'", "mnt:mount-point"},
        {"mpax", MOUNT_IMPORT, "anyxml root { mnt:mount-point root; }", "error\\(282\\)",
         "\nError: mount-point not allowed in anyxml 'root'", "mnt:mount-point"},
        {"mpleaf", MOUNT_IMPORT, "leaf root { type string; mnt:mount-point root; }", "error\\(282\\)",
         "\nError: mount-point not allowed in leaf 'root'", "mnt:mount-point"},
        {"mpgrp", MOUNT_IMPORT,
         "grouping g { anydata root { mnt:mount-point root; } }\ncontainer c { uses g; }", "error\\(282\\)",
         "\nError: mount-point not allowed in anydata 'root'", "mnt:mount-point"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run_refused(c);
        EXPECT_EQ(yang_module_fixture::count(r.loaded.log, "mount-point not allowed"), 1u) << r.loaded.log;
    }
}

// One node, one mount point: a second label is refused where it is written, in the node
// itself or in a grouping that becomes it.
TEST_F(Forbidden, TwoMountPointsOnOneNodeAreRefusedAtTheSecond) {
    const Refused cases[] = {
        {"mp2c", MOUNT_IMPORT, "container root {\n mnt:mount-point a;\n mnt:mount-point b;\n}",
         "error\\(223\\)", "\nError: mount-point given more than once in container 'root'",
         "mnt:mount-point b"},
        {"mp2g", MOUNT_IMPORT,
         "grouping g { list root { key k; leaf k { type string; }\n mnt:mount-point a;\n mnt:mount-point b; "
         "} }\n"
         "container c { uses g; }",
         "error\\(223\\)", "\nError: mount-point given more than once in list 'root'", "mnt:mount-point b"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        run_refused(c);
    }
}

// The report points at the string's first character (its opening quote).
TEST_F(Forbidden, StringsThatAreNotUtf8AreRefusedWhereTheyStart) {
    const Refused cases[] = {
        {"u8dq", "", "leaf x { type string; description \"stray \xff byte\"; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "\"stray"},
        {"u8sq", "", "leaf x { type string; description 'cut \xc3( off'; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "'cut"},
        {"u8uq", "", "leaf x { type string; units m\xe2\x82; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "m\xe2"},
        {"u8ol", "", "leaf x { type string; description \"overlong \xc0\xaf\"; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "\"overlong"},
        {"u8sur", "", "leaf x { type string; description \"surrogate \xed\xa0\x80\"; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "\"surrogate"},
        {"u8big", "", "leaf x { type string; description \"beyond \xf4\x90\x80\x80\"; }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "\"beyond"},
        {"u8ml", "", "leaf x {\n  type string;\n  description\n    \"first line\n     second \xc3\";\n}",
         "error\\(238\\)", "\nError: string is not valid UTF-8", "\"first"},
        {"u8pat", "", "leaf x { type string { pattern '[\xc3]'; } }", "error\\(238\\)",
         "\nError: string is not valid UTF-8", "'["},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run_refused(c);
        const auto at = r.text.find(c.at);
        const auto column = at - r.text.rfind('\n', at);
        const std::string place = std::string(c.name) + ".yang:" + std::to_string(line_of(r.text, c.at)) +
                                  "." + std::to_string(column) + ": error(238)";
        EXPECT_TRUE(r.loaded.logged(place)) << place << "\n--- log:\n" << r.loaded.log;
    }
}

TEST_F(Forbidden, QuantifiersThatDoNotFollowAnAtomAreRefused) {
    const char *patterns[] = {"a**",       "a+*", "a*{2}", "a{1,2}{3}", "a{1,1000}{1,1000}",
                              "(a){2}{3}", "*a",  "a|*b"};
    for (const char *pat : patterns) {
        SCOPED_TRACE(pat);
        const std::string body = std::string("leaf x { type string { pattern '") + pat + "'; } }";
        const Refused c{"quant",  "", body.c_str(), "error\\(313\\)", "': a quantifier must follow an atom",
                        "pattern"};
        const Run r = run(c.name, c.body, c.linkage);
        expect_refused(c, r.text, r.loaded, r.lint);
        EXPECT_TRUE(r.loaded.logged(std::string("\nError: invalid pattern '") + pat + "'")) << r.loaded.log;
    }
}

// XML Schema expressions have no lazy or possessive quantifiers; yanglint hands patterns to
// PCRE2, which reads these as such, so it takes them: no peer verdict here.
TEST_F(Forbidden, LazyAndPossessiveQuantifiersOfOtherEnginesAreRefused) {
    for (const char *pat : {"a{2}?", "a?+", "a+?", "[a]*?"}) {
        SCOPED_TRACE(pat);
        const std::string text =
            module("lazy", std::string("leaf x { type string { pattern '") + pat + "'; } }");
        const Loaded loaded = load("lazy", text);
        EXPECT_NE(loaded.res, NO_ERR) << loaded.log;
        EXPECT_TRUE(loaded.logged("': a quantifier must follow an atom")) << loaded.log;
    }
}

// The neighbours of the refused constructs, which both compilers take.
TEST_F(Forbidden, ValidNeighboursLoad) {
    const struct {
        const char *name;
        const char *linkage;
        const char *body;
    } cases[] = {
        {"vnotif", "", "container c { notification m; list l { key k; leaf k { type string; } action a; } }"},
        {"vgrp", "",
         "grouping g { container c { action a; notification m; } }\ncontainer top { uses g; }\n"
         "notification n { container c; }\nrpc r { input { container c; } }"},
        {"vaug", "", "container top { container c; }\naugment /top/c { action a; notification m; }"},
        {"vmount", MOUNT_IMPORT,
         "container c { mnt:mount-point one; }\nlist l { key k; leaf k { type string; } mnt:mount-point two; "
         "}"},
        {"vutf8", "",
         "// comment text is not read: \xff\n/* nor here: \xc3 */\n"
         "leaf x { type string { pattern '\xc3\xa9+'; } units \xc3\xa9t\xc3\xa9;\n"
         "  description \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"; }"},
        {"vpat", "",
         "leaf x { type string { pattern 'a\\*\\*'; pattern '[*+]*'; pattern '(a*)*'; pattern '\\p{L}*'; "
         "pattern '[a-z-[aeiou]]+'; pattern 'a{2}b{1,}c{0,3}'; pattern '[\\]*]+'; } }"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.name, c.body, c.linkage);
        EXPECT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
        EXPECT_EQ(r.loaded.log.find("Error:"), std::string::npos) << r.loaded.log;
        if (r.lint >= 0) {
            EXPECT_EQ(r.lint, 0) << "yanglint refuses it";
        }
    }
}

// The fraction digits of a decimal64 type may follow its range (YIN written by yanglint
// puts the range first): the range is read with them.
TEST_F(Forbidden, Decimal64RangeBeforeFractionDigitsLoads) {
    const std::string body =
        "typedef t { type decimal64 { range \"-1.5 .. 10.25 | 20\"; fraction-digits 2; } }\n"
        "leaf x { type decimal64 { range \"1.5..10.25\"; fraction-digits 2; } }\n"
        "leaf y { type t { range \"2..3\"; } }";
    const std::string text = module("d64", body);
    const Loaded loaded = load("d64", text);
    ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
    ASSERT_NE(loaded.mod, nullptr);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("d64"), 0);
    }
    obj_template_t *x = qmx_find_object(loaded.mod, X("x"));
    ASSERT_NE(x, nullptr);
    const typ_rangedef_t *part = typ_first_rangedef(obj_get_typdef(x));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->lb.dec.val, 150);
    EXPECT_EQ(part->lb.dec.digits, 2);
    EXPECT_EQ(part->ub.dec.val, 1025);
    EXPECT_EQ(dlq_nextRec(part), nullptr);
    typ_template_t *t = qmx_find_type(loaded.mod, X("t"), true);
    ASSERT_NE(t, nullptr);
    const struct {
        const char *leaf;
        const char *text;
        status_t res;
    } values[] = {
        {"x", "1.5", NO_ERR},
        {"x", "10.25", NO_ERR},
        {"x", "1.49", ERR_VALUE_NOT_IN_RANGE},
        {"x", "10.26", ERR_VALUE_NOT_IN_RANGE},
        {"y", "2.5", NO_ERR},
        {"y", "3.01", ERR_VALUE_NOT_IN_RANGE},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(std::string(v.leaf) + " " + v.text);
        obj_template_t *obj = qmx_find_object(loaded.mod, X(v.leaf));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(
            val_simval_ok_max3(obj_get_typdef(obj), X(v.text), nullptr, loaded.mod, false, false, false),
            v.res);
    }
    EXPECT_EQ(val_simval_ok_max3(&t->typdef, X("20"), nullptr, loaded.mod, false, false, false), NO_ERR);
    EXPECT_EQ(val_simval_ok_max3(&t->typdef, X("15"), nullptr, loaded.mod, false, false, false),
              ERR_VALUE_NOT_IN_RANGE);
}

// Read after the fraction-digits, the range still gets every check: order, scale, parts.
TEST_F(Forbidden, Decimal64RangeBeforeFractionDigitsIsStillChecked) {
    const struct {
        const char *name;
        const char *range;
    } cases[] = {
        {"d64order", "10.5..1.5"},
        {"d64scale", "1.125..2"},
        {"d64overlap", "1..5 | 4..6"},
        {"d64inf", "-INF..1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.name, std::string("leaf x { type decimal64 { range \"") + c.range +
                                      "\"; fraction-digits 2; } }");
        EXPECT_NE(r.loaded.res, NO_ERR) << r.loaded.log;
        if (r.lint >= 0) {
            EXPECT_NE(r.lint, 0) << "yanglint takes it";
        }
    }
}

// decimal64 has no default scale, and a type derived from it keeps its base's: the digits
// are given once, on the built-in type, whichever module the typedef comes from.
TEST_F(Forbidden, FractionDigitsOnlyOnDecimal64ItselfAndAlways) {
    write("d64base", module("d64base", "typedef t { type decimal64 { fraction-digits 2; } }"));
    const Refused cases[] = {
        {"d64none", "", "leaf x { type decimal64; }", "error\\([0-9]+\\)", "fraction-digits", "leaf x"},
        {"d64range", "", "leaf x {\n type decimal64 { range \"1..2\"; }\n}", "error\\([0-9]+\\)",
         "fraction-digits", "}\n}"},
        {"d64local", "",
         "typedef t { type decimal64 { fraction-digits 2; } }\nleaf y { type t { fraction-digits 3; } }",
         "error\\([0-9]+\\)", "fraction-digits", "leaf y"},
        {"d64import", "  import d64base { prefix b; }\n", "leaf y { type b:t { fraction-digits 3; } }",
         "error\\([0-9]+\\)", "fraction-digits found for a type derived from decimal64", "leaf y"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        run_refused(c);
    }
    const Run ok =
        run("d64ok", "leaf y { type b:t { range \"1..2\"; } }", "  import d64base { prefix b; }\n");
    EXPECT_EQ(ok.loaded.res, NO_ERR) << ok.loaded.log;
    if (ok.lint >= 0) {
        EXPECT_EQ(ok.lint, 0) << "yanglint refuses it";
    }
}

}  // namespace
