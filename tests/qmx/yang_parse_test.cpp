// The module parser end to end through the module loader: header, linkage, revisions,
// imports and includes with their loop checks, identities, features and extension usages,
// on module files written to a private module folder.

#include "yang_parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ext.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_fixture.h"
#include "qmxmod_load.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "xmlns.h"
#include "xpath.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Matches may overlap, because the search goes on one character after the start of the last hit:
// "aa" is counted twice in "aaa". An empty part would match at each position and at the end,
// giving the text length plus one, so callers pass a real message.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        n++;
    }
    return n;
}

// Without TESK_SOURCE_DIR the paths are built from the current directory, so the fixture modules
// are then found only when the program runs in the project root.
std::string source_dir() {
    const char *dir = getenv("TESK_SOURCE_DIR");
    return dir ? dir : ".";
}

// The loader and the real parser over a private module folder, the project's fixture
// modules and the library's own modules.
class YangParse : public qmxmod_test::ModFiles {
protected:
    // The base class goes first, as root_ and p() are used right after it. The module path and the
    // mods folder are both in place before start(), and the private folder stands first in that
    // path, ahead of the fixture folders and the library's own modules.
    void SetUp() override {
        ModFiles::SetUp();
        yang_set_parse_entry(nullptr);
        const std::string src = source_dir();
        set_env("DARAREZ_MODPATH", p("mods") + ":" + src + "/tests/fixtures/yang/ietf:" + src +
                                       "/tests/fixtures/yang/manager:" + src + "/netconf/modules");
        fs::create_directories(root_ / "mods");
        start();
    }

    // Gives back the path of the written file, which tests hand to parse(). Tests that go through
    // qmxmod_load_module ignore it and let the loader find the module by name.
    std::string mod_file(const std::string &name, const std::string &text) {
        return put("mods/" + name + ".yang", text);
    }

    // A module with the given YANG version and inner text: indented text is linkage and goes
    // before the revision, other text is body and goes after it.
    static std::string module(const std::string &name, const std::string &inner, const char *version = "1") {
        const bool linkage = inner.starts_with("  ");
        return "module " + name + " {\n  yang-version " + version + ";\n  namespace \"urn:t:" + name +
               "\";\n  prefix " + name + ";\n" + (linkage ? inner : "") + "\n  revision 2020-01-01;\n" +
               (linkage ? "" : inner) + "\n}\n";
    }

    // One direct parse of a file with a fresh control block; the block is kept for checks.
    status_t parse(const std::string &file, bool module_only = false) {
        // Frees the block of the parse before, so pointers taken from its top must not be used
        // after a second call unless the registry holds that module. Registered modules stay; a
        // test that wants the next parse to start empty calls reset() between the two. The last
        // argument, true, selects YANG text; the YIN test passes false.
        yang_free_pcb(pcb_);
        pcb_ = yang_new_pcb();
        pcb_->module_only = module_only;
        return yang_parse_from_filespec(X(file.c_str()), pcb_, YANG_PT_TOP, true);
    }

    // Forgets the last parse and every registered module.
    void reset() {
        // The block goes first, while the modules it points to still exist, and the pointer is
        // cleared so that TearDown() or the next parse() does not free it again. The current
        // module queue is reset only after the registry has been emptied.
        yang_free_pcb(pcb_);
        pcb_ = nullptr;
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
    }

    // Frees the block of the last parse while the engine is still up; the base class takes the
    // rest down afterwards. A test that has freed its block itself must have set pcb_ to null.
    void TearDown() override {
        yang_free_pcb(pcb_);
        ModFiles::TearDown();
    }

    // Owned by the fixture. Tests that need special modes assign a new block straight to it, which
    // loses nothing only while it is null: at the start of a test, after reset(), or after an
    // explicit free.
    yang_pcb_t *pcb_ = nullptr;
};

// ---------------------------------------------------------------- header and revisions

TEST_F(YangParse, RevisionsOutOfOrderWarnOnceAndTheNewestIsTheRevision) {
    // Only the step from 2019 to 2020 goes up; the step from 2020 to 2018 is in order. So there is
    // one warning, and the version is the greatest date, not the first or the last one written.
    const std::string f = mod_file("a",
                                   "module a { namespace \"urn:a\"; prefix a;\n"
                                   "revision 2019-01-01;\nrevision 2020-01-01;\nrevision 2018-05-05; }\n");
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    ASSERT_NE(pcb_->top, nullptr);
    EXPECT_EQ(S(pcb_->top->version), "2020-01-01");
    EXPECT_EQ(count_of(log.text(), "revision dates not in descending order"), 1u) << log.text();
    EXPECT_TRUE(pcb_->topadded);
}

// A date is judged by its length, its separators and its month, while the day is not held against
// the length of the month: 2020-02-30 passes, quoted or not. "2020-2-3" fails on its length, 8,
// before its parts are looked at, and 2020-13-01 fails on month 13.
TEST_F(YangParse, RevisionDatesFollowTheDateRule) {
    // With "-01-01" added below, the date in the file is 136 characters long.
    const std::string huge(130, '1');
    struct Case {
        const char *date;
        status_t want;
        std::string message;
    } cases[] = {
        {"2020-02-30", NO_ERR, ""},
        {"\"2020-02-30\"", NO_ERR, ""},
        {"2020-2-3", ERR_INVALID_VALUE, "\nError: Invalid date string length (8)"},
        {"2020-13-01", ERR_INVALID_VALUE, "\nError: Invalid month string (13)"},
        {"\"2020/01/01\"", ERR_INVALID_VALUE, "\nError: Invalid date string separator (/)"},
        // Too long for the join buffer: refused, never copied past it.
        {huge.c_str(), ERR_INVALID_VALUE, "\nError: Invalid date string length"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        // Compares pointers, not text: only the last row holds huge's own buffer, so only that row
        // gets the ending. This works as long as huge is not changed after the table is built.
        const std::string date = c.date == huge.c_str() ? huge + "-01-01" : c.date;
        const std::string f =
            mod_file("d", "module d { namespace \"urn:d\"; prefix d; revision " + date + "; }");
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(parse(f), c.want) << log.text();
        // An empty message marks a date that is accepted; for those rows the status alone is
        // checked.
        EXPECT_TRUE(c.message.empty() || log.contains(c.message)) << log.text();
        reset();
    }
}

// The capture runs at info level, so the empty log shows that not even an informational line is
// written. The skip has a status of its own, neither NO_ERR nor an error about the file's content,
// and leaves no top module in the block.
TEST_F(YangParse, SubmoduleAsTopFileIsSkippedSilentlyWhenOnlyModulesAreWanted) {
    const std::string f = mod_file("s", "submodule s { belongs-to a { prefix a; } revision 2020-01-01; }");
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(parse(f, true), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(pcb_->top, nullptr);
}

TEST_F(YangParse, ForbiddenEscapeFailsYang11Only) {
    // The two leading spaces make module() put this before the revision, which is where a
    // description of the module belongs. The file holds a backslash followed by q.
    const std::string body = "  description \"a\\qb\";\n";
    for (const auto &[version, want] :
         {std::pair{"1.1", ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING}, std::pair{"1", NO_ERR}}) {
        SCOPED_TRACE(version);
        const std::string f = mod_file("e", module("e", body, version));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(parse(f), want) << log.text();
        // The message must be there exactly when the parse fails, so the YANG 1 round also proves
        // its absence. Unescaped, the text advises changing \q to \\q.
        EXPECT_EQ(log.contains("\nError: escape sequence \\q not allowed. Change to \\\\q"), want != NO_ERR);
        reset();
    }
}

TEST_F(YangParse, HeaderFaults) {
    // A null message means that only the status is compared. Each row has one fault: no namespace,
    // an unknown version, a prefix starting with a digit, text after the closing brace, a closing
    // brace left out, and a misspelt first keyword.
    struct Case {
        const char *text;
        status_t want;
        const char *message;
    } cases[] = {
        {"module h { prefix h; revision 2020-01-01; }", ERR_DATA_MISSING,
         "\nError: cannot continue without module namespace set"},
        {"module h { namespace \"urn:h\"; yang-version 2; prefix h; }", ERR_WRONG_VERSION,
         "\nError: cannot continue with unknown YANG language version"},
        {"module h { namespace \"urn:h\"; prefix \"1h\"; }", ERR_INVALID_NAME,
         "\nError: invalid prefix value '1h'"},
        {"module h { namespace \"urn:h\"; prefix h; revision 2020-01-01; } extra", ERR_EXTRA_NODE,
         "\nError: Extra input after end of module starting on line"},
        {"module h { namespace \"urn:h\"; prefix h; revision 2020-01-01; feature x;",
         ERR_YANG_FILE_MISSING_RIGHT_BRACE, nullptr},
        {"modul h { }", ERR_WRONG_TOKEN_VALUE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string f = mod_file("h", c.text);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(parse(f), c.want) << log.text();
        EXPECT_TRUE(!c.message || log.contains(c.message)) << log.text();
        reset();
    }
}

// ---------------------------------------------------------------- imports and includes

TEST_F(YangParse, LoadingIetfSnmpParsesItsSubmodulesInNestedLoads) {
    // Loading by name makes the loader find the module and, from inside that parse, start further
    // parses for its submodules and imports. The submodules are collected in the top module's
    // allincQ, one node for each, whichever file included them.
    qmx_module_t *mod = nullptr;
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(qmxmod_load_module(X("ietf-snmp"), nullptr, nullptr, &mod), NO_ERR) << log.text();
    ASSERT_NE(mod, nullptr);
    std::vector<std::string> subs;
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        ASSERT_NE(node->submod, nullptr);
        // A submodule is held in the same record type as a module; ismod is what tells them apart,
        // and belongs names the parent.
        EXPECT_FALSE(node->submod->ismod);
        EXPECT_EQ(S(node->submod->belongs), "ietf-snmp");
        subs.push_back(S(node->submod->name));
    }
    EXPECT_EQ(subs.size(), 11u);
    for (const char *name : {"ietf-snmp-common", "ietf-snmp-engine", "ietf-snmp-tls", "ietf-snmp-vacm"}) {
        EXPECT_NE(std::find(subs.begin(), subs.end(), name), subs.end()) << name;
    }
    // The submodules' imports were loaded as modules of their own.
    EXPECT_NE(qmx_find_module(X("ietf-x509-cert-to-name"), nullptr), nullptr);
    EXPECT_NE(qmx_find_module(X("ietf-netconf-acm"), nullptr), nullptr);
}

// The chain is a, b, a. The second a is the module the load began with, which has a message of its
// own. The status is checked only for failure, and the loop itself is recognised by its text in
// the log.
TEST_F(YangParse, ImportLoopsAreFound) {
    mod_file("a", module("a", "  import b { prefix b; }"));
    mod_file("b", module("b", "  import a { prefix a; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    qmx_module_t *mod = nullptr;
    EXPECT_NE(qmxmod_load_module(X("a"), nullptr, nullptr, &mod), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: import loop for top-level module 'a'")) << log.text();
    EXPECT_TRUE(log.contains(status_text(ERR_IMPORT_LOOP))) << log.text();
}

// The chain is a, b, c, b. The top module a is not part of the loop, so the report goes to the
// place where b first came into the chain, the import in a, and not to the import in c that closed
// it.
TEST_F(YangParse, AnImportLoopBelowTheTopNamesTheImportThatOpenedIt) {
    mod_file("a", module("a", "  import b { prefix b; }"));
    mod_file("b", module("b", "  import c { prefix c; }"));
    mod_file("c", module("c", "  import b { prefix b; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    qmx_module_t *mod = nullptr;
    EXPECT_NE(qmxmod_load_module(X("a"), nullptr, nullptr, &mod), NO_ERR);
    // The import of b in a is on line 5 of the generated text.
    EXPECT_TRUE(log.contains("\nError: loop created by import 'b' from module 'a', line 5")) << log.text();
}

TEST_F(YangParse, IetfNetconfIsNotLoadedWhileItsStandInIs) {
    qmx_module_t *standin = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("riro-vazaduv"), nullptr, nullptr, &standin), NO_ERR);
    mod_file("x", module("x", "  import ietf-netconf { prefix nc; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("x"), nullptr, nullptr, &mod), NO_ERR) << log.text();
    EXPECT_EQ(qmx_find_module(X("ietf-netconf"), nullptr), nullptr);
    auto *imp = dlq_firstRec<qmx_import_t>(&mod->importQ);
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(imp->mod, standin);
}

// Without the stand-in, ietf-netconf registers the NETCONF namespace as any module registers
// its own (taking over the id of the URI when input met it first), and its nodes carry that
// id; with the stand-in loaded it shares the stand-in's id and the registry stays the
// stand-in's, also when input met the URI before the stand-in loaded.
TEST_F(YangParse, IetfNetconfLoadedWithoutItsStandInRegistersItsNamespace) {
    const std::string small = R"(module ietf-netconf {
  namespace "urn:ietf:params:xml:ns:netconf:base:1.0";
  prefix nc;
  revision 2011-06-01;
  container c { leaf l { type string; } }
  rpc get-config { input { leaf source { type string; } } }
}
)";
    const std::string real =
        tesk_test::read_file(source_dir() + "/tests/fixtures/yang/ietf-all/ietf-netconf@2011-06-01.yang");
    struct Case {
        const char *what;
        // A reference, not a copy: the check on the number of nodes below compares its address
        // with that of small to tell which text is in use. Both strings outlive the loop.
        const std::string &text;
        bool met_in_input;
    };
    for (const Case &cs :
         {Case{"small", small, false}, Case{"real", real, false}, Case{"after input", small, true}}) {
        SCOPED_TRACE(cs.what);
        xmlns_id_t temp = 0;
        if (cs.met_in_input) {
            // Puts the URI in the registry the way input does when it uses a namespace before the
            // module that defines it is loaded.
            ASSERT_EQ(xmlns_register_temp_ns(X(XMLNS_NC_URN), X("nc"), &temp), NO_ERR);
        }
        mod_file("ietf-netconf", cs.text);
        LogCapture log(LOG_DEBUG_ERROR);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("ietf-netconf"), nullptr, nullptr, &mod), NO_ERR) << log.text();
        ASSERT_NE(mod, nullptr);
        EXPECT_NE(mod->nsid, 0u);
        if (cs.met_in_input) {
            // The id handed out earlier is kept when the module claims the URI, so whatever was
            // stored with the temporary id still names the same namespace.
            EXPECT_EQ(mod->nsid, temp);
        }
        EXPECT_EQ(xmlns_find_ns_by_module(X("ietf-netconf")), mod->nsid);
        // A converted temporary namespace is not cached as the well-known one.
        EXPECT_EQ(xmlns_nc_id(), cs.met_in_input ? 0 : mod->nsid);
        obj_template_t *rpc = obj_find_template_top(mod, mod->name, X("get-config"));
        ASSERT_NE(rpc, nullptr);
        obj_template_t *input = obj_find_child(rpc, mod->name, X("input"));
        ASSERT_NE(input, nullptr);
        obj_template_t *source = obj_find_child(input, mod->name, X("source"));
        ASSERT_NE(source, nullptr);
        std::vector<obj_template_t *> nodes{rpc, input, source};
        // Only the small text has the container c. With it five nodes are checked: get-config,
        // input, source, c and l. The published module gives the first three. A leaf that is not
        // found goes in as null and is caught in the loop.
        if (obj_template_t *c = obj_find_template_top(mod, mod->name, X("c"))) {
            nodes.push_back(c);
            nodes.push_back(obj_find_child(c, mod->name, X("l")));
        }
        EXPECT_EQ(nodes.size(), &cs.text == &small ? 5u : 3u);
        for (obj_template_t *obj : nodes) {
            ASSERT_NE(obj, nullptr);
            EXPECT_EQ(obj_get_nsid(obj), mod->nsid) << S(obj_get_name(obj));
        }
        // The next case starts without the namespace this one registered.
        reset();
        // The namespaces are taken down before the definition registry and set up after it, in
        // mirrored order. The reset() before this has already dropped the modules that carry the
        // ids.
        xmlns_cleanup();
        def_reg_cleanup();
        def_reg_init();
        xmlns_init();
    }

    xmlns_id_t temp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X(XMLNS_NC_URN), X("nc"), &temp), NO_ERR);
    qmx_module_t *standin = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("riro-vazaduv"), nullptr, nullptr, &standin), NO_ERR);
    ASSERT_NE(standin->nsid, 0u);
    qmx_module_t *nc = qmx_new_module();
    nc->ismod = true;
    nc->name = xml_strdup(X("ietf-netconf"));
    nc->prefix = xml_strdup(X("nc"));
    nc->ns = xml_strdup(X(XMLNS_NC_URN));
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(qmx_add_namespace_to_registry(nc, false), NO_ERR) << log.text();
    EXPECT_EQ(nc->nsid, standin->nsid);
    EXPECT_EQ(standin->nsid, temp);
    EXPECT_EQ(S(xmlns_get_module(standin->nsid)), "riro-vazaduv");
    // This module was never added to the module registry, so the test has to free it itself.
    qmx_free_module(nc);
}

// A schema-node path written with the prefix of an ietf-netconf import walks the stand-in's
// nodes below its top node as well: an augment of an operation's input, of a choice deep in
// one, and the standard modules that augment the base operations compile as yanglint compiles
// them over the real ietf-netconf, and their nodes land in the stand-in.
// The parser with the built-in types loaded, for modules with anydata or anyxml nodes.
class YangParseTyped : public YangParse {
protected:
    // The base types are loaded once the engine is running, and a failure here ends the set-up as
    // a fatal one.
    void SetUp() override {
        YangParse::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    }
    // The modules are dropped first, while the built-in types their nodes refer to are still
    // loaded, and the types are unloaded last. The second free inside the base TearDown() finds
    // pcb_ already null.
    void TearDown() override {
        reset();
        YangParse::TearDown();
        typ_unload_basetypes();
    }
};

TEST_F(YangParseTyped, AugmentsOfIetfNetconfOperationsReachTheStandInsNodes) {
    // The peer is part of what is compared, so the whole test is skipped without it; the engine's
    // own half is not run alone.
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint is not installed: no peer to compare with";
    }
    const std::string collection = source_dir() + "/tests/fixtures/yang/ietf-all";
    auto augmenting = [](const std::string &name, const std::string &target, const std::string &node) {
        return "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:t:" + name + "\";\n  prefix " +
               name + ";\n  import ietf-netconf { prefix nc; }\n  revision 2020-01-01;\n  augment \"" +
               target + "\" {\n    " + node + "\n  }\n}\n";
    };
    struct Case {
        const char *module;
        std::string text;  // empty: the standard module, FILE of the collection
        const char *file;
        std::vector<const char *> target;
        const char *added;
    };
    const Case cases[] = {
        {"in-input",
         augmenting("in-input", "/nc:get-config/nc:input", "leaf extra { type string; }"),
         "in-input.yang",
         {"get-config", "input"},
         "extra"},
        {"in-choice",
         augmenting("in-choice", "/nc:lock/nc:input/nc:target/nc:config-target",
                    "case extra { leaf extra { type empty; } }"),
         "in-choice.yang",
         {"lock", "input", "target", "config-target"},
         "extra"},
        {"ietf-netconf-with-defaults",
         "",
         "ietf-netconf-with-defaults@2011-06-01.yang",
         {"get", "input"},
         "with-defaults"},
        {"ietf-netconf-nmda",
         "",
         "ietf-netconf-nmda@2019-01-07.yang",
         {"validate", "input", "source", "config-source"},
         "datastore"},
    };
    // the engine's stand-in, not the fixture folder's small one
    const std::string own = source_dir() + "/netconf/modules/riro-vazaduv.yang";
    qmx_module_t *standin = nullptr;
    ASSERT_EQ(qmxmod_load_module(X(own.c_str()), nullptr, nullptr, &standin), NO_ERR);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        const std::string file =
            put(std::string("mods/") + c.file,
                c.text.empty() ? tesk_test::read_file(collection + "/" + c.file) : c.text);
        EXPECT_EQ(tesk_test::run_program({"yanglint", "-p", p("mods"), "-p", collection, file}), 0);
        LogCapture log(LOG_DEBUG_ERROR);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(c.module), nullptr, nullptr, &mod), NO_ERR) << log.text();
        // The status alone is not enough here: the log is also searched for error lines, so a
        // message written during a load that still returns NO_ERR fails the case.
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        obj_template_t *node = obj_find_template_top(standin, standin->name, X(c.target.front()));
        for (size_t i = 1; node && i < c.target.size(); i++) {
            node = obj_find_template(obj_get_datadefQ(node), standin->name, X(c.target[i]));
        }
        ASSERT_NE(node, nullptr);
        EXPECT_NE(obj_find_template(obj_get_datadefQ(node), mod->name, X(c.added)), nullptr);
    }
}

TEST_F(YangParse, OneModuleUnderTwoPrefixesWarnsInYang10Only) {
    mod_file("b", module("b", ""));
    for (const char *version : {"1", "1.1"}) {
        SCOPED_TRACE(version);
        const std::string f =
            mod_file("a", module("a", "  import b { prefix p1; }\n  import b { prefix p2; }", version));
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(parse(f), NO_ERR) << log.text();
        EXPECT_EQ(log.contains("same import with different prefix found on line 5"),
                  std::string(version) == "1")
            << log.text();
        reset();
    }
}

// The two queues differ here: includeQ keeps a record for each include statement, two in this
// case, while allincQ keeps one node for each submodule. Both records point to the same submodule
// object, so it must be freed once and not once for each include.
TEST_F(YangParse, TwoIncludesOfOneSubmoduleWarnAndShareOneRecord) {
    put("mods/s.yang", "submodule s { belongs-to a { prefix a; } revision 2020-01-01; }");
    const std::string f = mod_file("a", module("a", "  include s;\n  include s;"));
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("duplicate include found on line 5")) << log.text();
    qmx_module_t *mod = pcb_->top;
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(dlq_count(&mod->allincQ), 1u);
    auto *first = dlq_firstRec<qmx_include_t>(&mod->includeQ);
    ASSERT_NE(first, nullptr);
    auto *second = dlq_nextRec(first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->submod, nullptr);
    EXPECT_EQ(first->submod, second->submod);
}

// The parsed module is always named a and has the prefix a, since module() uses the name for both.
// So "import a" is an import of itself, and "import m { prefix a; }" takes the prefix already in
// use. The last row leaves out the prefix altogether and has no message to compare.
TEST_F(YangParse, LinkageFaults) {
    put("mods/s.yang", "submodule s { belongs-to a { prefix a; } revision 2020-01-01; }");
    mod_file("m", module("m", ""));
    struct Case {
        const char *inner;
        const char *message;
    } cases[] = {
        {"  import s { prefix s; }", "\nError: importing submodule 's', should be module"},
        {"  include m;", "\nError: including module 'm', should be submodule"},
        {"  import a { prefix x; }", "\nError: import 'a' for current module"},
        {"  import m { prefix a; }", "\nError: import 'm' using prefix for current module (a)"},
        {"  import m;", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inner);
        const std::string f = mod_file("a", module("a", c.inner));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_NE(parse(f), NO_ERR) << log.text();
        EXPECT_TRUE(!c.message || log.contains(c.message)) << log.text();
        reset();
    }
}

// One log capture spans both parses, which is fine because the two messages differ: the include
// message names only the submodule, the import message also names the importing file. The import
// has a fixed status for any failure below it; for the include only failure is checked.
TEST_F(YangParse, AFailedIncludeIsLoggedAndReportedLikeAFailedImport) {
    const std::string f = mod_file("a", module("a", "  include nosuch;"));
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_NE(parse(f), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: include of submodule 'nosuch' failed")) << log.text();
    reset();
    const std::string g = mod_file("a", module("a", "  import nosuch { prefix n; }"));
    EXPECT_EQ(parse(g), ERR_IMPORTED_MODULE_HAS_ERRORS);
    EXPECT_TRUE(log.contains("\nError: 'a.yang' import of module 'nosuch' failed")) << log.text();
}

// module() writes version 1 when none is given, so a 1.0 module meets a 1.1 submodule.
TEST_F(YangParse, AYang10ModuleMayNotIncludeAYang11Submodule) {
    put("mods/s.yang", "submodule s { yang-version 1.1; belongs-to a { prefix a; } revision 2020-01-01; }");
    const std::string f = mod_file("a", module("a", "  include s;"));
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_NE(parse(f), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: YANG 1.0 module 'a' MUST NOT include a YANG 1.1 submodule (s)"))
        << log.text();
}

// A file name fits when the part before ".yang", or before an "@" and a date, is the module name.
// So "x.v2.yang" does not fit although it begins with x. A name that does not fit costs a warning
// only; the module is still parsed with NO_ERR.
TEST_F(YangParse, FileNamesMustNameTheModule) {
    struct Case {
        const char *file;
        bool warned;
    } cases[] = {{"x.yang", false}, {"x@2020-01-01.yang", false}, {"x.v2.yang", true}, {"y.yang", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string f = put(std::string("mods/") + c.file, module("x", ""));
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(parse(f), NO_ERR) << log.text();
        EXPECT_EQ(log.contains("should match the module name 'x'"), c.warned) << log.text();
        reset();
    }
}

TEST_F(YangParse, ControlBlockModes) {
    // Header, linkage and revisions only: the body is not read and nothing is registered.
    const std::string f = mod_file("a", module("a", "  import nosuch { prefix n; }") + "}}} junk");
    pcb_ = yang_new_pcb();
    // The file holds an import that cannot be found and junk after its closing brace, and either
    // would fail a full parse. NO_ERR shows that the import was not followed and the end of the
    // file was not reached.
    pcb_->searchmode = true;
    EXPECT_EQ(yang_parse_from_filespec(X(f.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    ASSERT_NE(pcb_->top, nullptr);
    EXPECT_FALSE(pcb_->top->added);
    EXPECT_EQ(qmx_find_module(X("a"), nullptr), nullptr);
    reset();

    // Keep-going: linkage errors do not stop the parse; the top module and its chain stay.
    const std::string g = mod_file("b", module("b", "  import nosuch { prefix n; }") + "feature z;");
    // The log is captured at the lowest level since the errors are expected here; only the status
    // and the state of the block are of interest.
    LogCapture log(LOG_DEBUG_NONE);
    pcb_ = yang_new_pcb();
    pcb_->keepmode = true;
    EXPECT_NE(yang_parse_from_filespec(X(g.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    ASSERT_NE(pcb_->top, nullptr);
    EXPECT_EQ(S(pcb_->top->name), "b");
    EXPECT_NE(pcb_->tkc, nullptr);
    EXPECT_TRUE(pcb_->freetop);
    reset();

    // Autoload: the module goes to the session queue instead of the registry.
    dlq_hdr_t sessionQ;
    // The queue belongs to the test, not to the block, which is only given its address.
    dlq_createSQue(&sessionQ);
    const std::string h = mod_file("c", module("c", ""));
    pcb_ = yang_new_pcb();
    pcb_->automode = true;
    pcb_->sessionQ = &sessionQ;
    EXPECT_EQ(yang_parse_from_filespec(X(h.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    EXPECT_EQ(dlq_firstRec<qmx_module_t>(&sessionQ), pcb_->top);
    EXPECT_EQ(qmx_find_module_que(qmx_get_main_modQ(), X("c"), nullptr), nullptr);
    // The block is freed first and leaves the queued module alone. The loop after it then frees
    // what is in the queue, because neither the registry nor the block owns it.
    yang_free_pcb(pcb_);
    pcb_ = nullptr;
    while (auto *m = dlq_dequeRec<qmx_module_t>(&sessionQ)) {
        qmx_free_module(m);
    }
}

// In both modes a parse can succeed and still leave top null, so a caller must not take NO_ERR to
// mean that there is a top module. The deviation module is found at the end of its own queue
// instead, and stays there after the block is freed.
TEST_F(YangParse, DeviationModulesAreSavedAndStandInsAreNotRegistered) {
    const std::string f = mod_file("dev", module("dev", "deviation /x:y { deviate not-supported; }"));
    pcb_ = yang_new_pcb();
    pcb_->deviationmode = true;
    EXPECT_EQ(yang_parse_from_filespec(X(f.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    EXPECT_EQ(pcb_->top, nullptr);
    auto *saved = dlq_lastRec<qmx_module_t>(qmx_get_deviation_modQ());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(S(saved->name), "dev");
    yang_free_pcb(pcb_);
    pcb_ = nullptr;

    qmx_module_t *standin = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("riro-vazaduv"), nullptr, nullptr, &standin), NO_ERR);
    const std::string nc = mod_file("ietf-netconf", module("ietf-netconf", ""));
    ASSERT_EQ(parse(nc), NO_ERR);
    EXPECT_EQ(pcb_->top, nullptr);
    EXPECT_EQ(qmx_find_module(X("ietf-netconf"), nullptr), nullptr);

    // An autoload without a session queue keeps nothing.
    const std::string c = mod_file("c", module("c", ""));
    yang_free_pcb(pcb_);
    pcb_ = yang_new_pcb();
    pcb_->automode = true;
    EXPECT_EQ(yang_parse_from_filespec(X(c.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    EXPECT_EQ(pcb_->top, nullptr);
}

// Both calls have to use one block, so parse(), which makes a new one each time, is not used. The
// failed module stays in top after the first call, and the second call must replace it instead of
// taking it for its own result.
TEST_F(YangParse, AFailedTopGivesWayToTheNextFileOfTheSameBlock) {
    const std::string bad = mod_file("a", module("a", "feature x; feature x;"));
    const std::string good = put("mods/b.yang", module("b", ""));
    pcb_ = yang_new_pcb();
    LogCapture log(LOG_DEBUG_NONE);
    EXPECT_EQ(yang_parse_from_filespec(X(bad.c_str()), pcb_, YANG_PT_TOP, true), ERR_DUPLICATE_ENTRY);
    ASSERT_NE(pcb_->top, nullptr);  // kept for the caller
    EXPECT_EQ(yang_parse_from_filespec(X(good.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    ASSERT_NE(pcb_->top, nullptr);
    EXPECT_EQ(S(pcb_->top->name), "b");
}

TEST_F(YangParse, ARepeatedLoadUsesTheRegisteredModule) {
    const std::string f = mod_file("a", module("a", "feature z;"));
    ASSERT_EQ(parse(f), NO_ERR);
    qmx_module_t *first = pcb_->top;
    ASSERT_TRUE(pcb_->topadded);
    // A second block, so that the first one and its top pointer stay valid for the comparison.
    // topfound says the module came from the registry, and freeing this block must leave that
    // module there, as the last check confirms.
    yang_pcb_t *again = yang_new_pcb();
    EXPECT_EQ(yang_parse_from_filespec(X(f.c_str()), again, YANG_PT_TOP, true), NO_ERR);
    EXPECT_EQ(again->top, first);
    EXPECT_TRUE(again->topfound);
    yang_free_pcb(again);
    EXPECT_EQ(qmx_find_module(X("a"), nullptr), first);
}

TEST_F(YangParse, ModulesOnTheSkipListAreNotParsed) {
    const std::string f = mod_file("a", module("a", ""));
    dlq_hdr_t skipQ;
    dlq_createSQue(&skipQ);
    yang_node_t *node = yang_new_node();
    // The name points to a string literal, so the node only borrows it; cleaning the queue must
    // not free it.
    node->name = X("a");
    // This stored status is what the parse returns. The file does exist, so ERR_MODULE_NOT_FOUND
    // can only have come from the list.
    node->res = ERR_MODULE_NOT_FOUND;
    dlq_enque(&node->qhdr, &skipQ);
    pcb_ = yang_new_pcb();
    pcb_->skipQ = &skipQ;
    // Having a list is not all: this flag is set as well to have the parse look at it.
    pcb_->check_skipQ = true;
    EXPECT_EQ(yang_parse_from_filespec(X(f.c_str()), pcb_, YANG_PT_TOP, true), ERR_MODULE_NOT_FOUND);
    EXPECT_EQ(pcb_->top, nullptr);
    yang_clean_nodeQ(&skipQ);
}

TEST_F(YangParse, UnusedImportsAreWarnedAboutOnlyWhenTheWholeBodyWasRead) {
    mod_file("b", module("b", "identity base;"));
    struct Case {
        const char *body;
        bool warned;
    } cases[] = {
        {"identity i;", true},
        {"identity i { base b:base; }", false},
        {"container c;", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string f = mod_file("a", module("a", "  import b { prefix b; }"));
        const std::string text = tesk_test::read_file(f);
        // module() takes linkage or body but not both, so the body is put in before the last
        // closing brace of the file already written. The import stays before the revision and the
        // body ends up after it.
        tesk_test::write_file(f, text.substr(0, text.rfind('}')) + c.body + "\n}\n");
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(parse(f), NO_ERR) << log.text();
        EXPECT_EQ(log.contains("\nWarning: Module 'b' not used"), c.warned) << log.text();
        reset();
    }
}

TEST_F(YangParse, IncludeLoopsAreFound) {
    put("mods/s1.yang", "submodule s1 { belongs-to a { prefix a; } include s2; revision 2020-01-01; }");
    put("mods/s2.yang", "submodule s2 { belongs-to a { prefix a; } include s1; revision 2020-01-01; }");
    put("mods/s3.yang", "submodule s3 { belongs-to a { prefix a; } include a; revision 2020-01-01; }");
    put("mods/s4.yang", "submodule s4 { belongs-to a { prefix a; } include s4; revision 2020-01-01; }");
    struct Case {
        const char *include;
        const char *message;
    } cases[] = {
        {"  include s1;", "\nError: loop created by include 's1' from module 'a', line 5"},
        {"  include s3;", "\nError: include loop for top-level module 'a'"},
        {"  include s4;", "\nError: include 's4' for current submodule"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.include);
        const std::string f = mod_file("a", module("a", c.include));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_NE(parse(f), NO_ERR);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(log.contains(status_text(ERR_INCLUDE_LOOP))) << log.text();
        reset();
    }
}

// ---------------------------------------------------------------- identities

TEST_F(YangParse, IdentityBaseFaults) {
    // All listed messages must appear. A loop through single bases is reported once for each
    // identity in it, so a and b naming each other give two messages. With several bases, as YANG
    // 1.1 allows, each base is followed: in the third row b is harmless and the loop is found
    // through c.
    struct Case {
        const char *version;
        const char *body;
        status_t want;
        std::vector<const char *> messages;
    } cases[] = {
        {"1",
         "identity a { base a; }",
         ERR_DEFINITION_LOOP_DETECTED,
         {"\nError: 'base a' inside identity 'a'"}},
        {"1",
         "identity a { base b; } identity b { base a; }",
         ERR_DEFINITION_LOOP_DETECTED,
         {"\nError: identity base loop detected for 'a' in identity 'b'",
          "\nError: identity base loop detected for 'b' in identity 'a'"}},
        {"1.1",
         "identity a { base b; base c; } identity b; identity c { base a; }",
         ERR_DEFINITION_LOOP_DETECTED,
         {"\nError: identity base loop detected for 'a' in identity base 'a'"}},
        {"1",
         "identity a { base zz; }",
         ERR_DEFINITION_NOT_FOUND,
         {"\nError: Base 'zz' not found for identity statement 'a'"}},
        {"1", "identity a; identity a;", ERR_DUPLICATE_ENTRY, {"\nError: identity 'a' already defined in"}},
        {"1", "identity a { base x:b; }", ERR_UNDEFINED_PREFIX, {"\nError: import for prefix 'x' not found"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string f = mod_file("i", module("i", c.body, c.version));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(parse(f), c.want) << log.text();
        for (const auto &m : c.messages) {
            EXPECT_TRUE(log.contains(m)) << m << "\n" << log.text();
        }
        reset();
    }
}

TEST_F(YangParse, AnIdentityWithTwoBasesIsListedUnderBoth) {
    const std::string f = mod_file(
        "i", module("i", "identity b1; identity b2; identity d { base b1; base b2; } identity e { base d; }",
                    "1.1"));
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    qmx_module_t *mod = pcb_->top;
    qmx_identity_t *d = qmx_find_identity(mod, X("d"), true);
    // Each base lists only the identities that name it directly. The queue of b1 holds one entry,
    // d, although e derives from it too, by way of d. The entry is a back pointer to the same
    // identity object, not a copy.
    for (const char *base : {"b1", "b2"}) {
        qmx_identity_t *b = qmx_find_identity(mod, X(base), true);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(dlq_count(qmx_get_identity_derivedQ(b)), 1u) << base;
        EXPECT_EQ(dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(b))->node, d) << base;
    }
    qmx_identity_t *dd = qmx_find_identity(mod, X("d"), true);
    ASSERT_EQ(dlq_count(qmx_get_identity_derivedQ(dd)), 1u);
}

// Only identities with an extension usage or an if-feature get the record holding them; the
// rest read empty queues.
TEST_F(YangParse, IdentityQueuesLiveInARecordMadeOnlyWhenUsed) {
    const std::string f =
        mod_file("x", module("x",
                             "extension note { argument text; } feature f;\n"
                             "identity plain { description \"d\"; reference \"r\"; status current; }\n"
                             "identity cond { base plain; if-feature f; }\n"
                             "identity noted { base plain; status current { x:note \"n\"; } }\n",
                             "1.1"));
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    qmx_module_t *mod = pcb_->top;
    qmx_identity_t *plain = qmx_find_identity(mod, X("plain"), true);
    qmx_identity_t *cond = qmx_find_identity(mod, X("cond"), true);
    qmx_identity_t *noted = qmx_find_identity(mod, X("noted"), true);
    ASSERT_TRUE(plain && cond && noted);
    // A description, a reference and a plain status do not call for the record; only if-feature
    // and extension usages do.
    EXPECT_EQ(plain->extra, nullptr);
    ASSERT_NE(cond->extra, nullptr);
    EXPECT_EQ(dlq_count(qmx_get_identity_iffeatureQ(cond)), 1u);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_appinfoQ(cond)));
    EXPECT_TRUE(qmx_get_identity_conditional(cond));
    const auto *iff = dlq_firstRec<qmx_iffeature_t>(qmx_get_identity_iffeatureQ(cond));
    EXPECT_NE(qmx_get_iffeature_ref_feature(iff), nullptr);  // resolved in its new place
    // The usage is written inside the status statement, yet it counts as a usage on the identity
    // itself. It makes the record but does not make the identity conditional; only an if-feature
    // does that.
    ASSERT_NE(noted->extra, nullptr);
    EXPECT_EQ(dlq_count(qmx_get_identity_appinfoQ(noted)), 1u);
    EXPECT_FALSE(qmx_get_identity_conditional(noted));
    // The list of derived identities is filled although this identity has no extra record, so it
    // is kept outside that record.
    EXPECT_EQ(dlq_count(qmx_get_identity_derivedQ(plain)), 2u);
    EXPECT_EQ(plain->isroot, true);
    EXPECT_EQ(cond->isroot, false);
}

// A refused allocation anywhere in reading identities, enums and typedefs with if-feature and
// extension usage ends the read with the shortage status and frees what it took.
TEST_F(YangParse, RefusedAllocationsWhileReadingIdentitiesEnumsAndTypedefsFreeEverything) {
    const std::string f =
        mod_file("y", module("y",
                             "extension note { argument text; } feature f;\n"
                             "identity base;\n"
                             "identity cond { base base; if-feature f; status current { y:note \"n\"; } }\n"
                             "typedef e { type enumeration { enum a { if-feature f; }\n"
                             "  enum b { status current { y:note \"n\"; } } enum c; } y:note \"t\"; }\n",
                             "1.1"));
    LogCapture log(LOG_DEBUG_ERROR);
    // A run without refusals comes first, so that failures in the loop can be put down to the
    // refused allocation and not to the module text.
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    reset();
    bool done = false;
    // Each round refuses one allocation, the first, then the second, and so on. The loop ends at
    // the first n greater than the number of allocations a whole parse makes: nothing is refused
    // then and the parse has to succeed. The limit of 5000 keeps a parse that never gets there
    // from running on, and the check after the loop reports it.
    for (uint32_t n = 1; n < 5000 && !done; ++n) {
        yang_free_pcb(pcb_);
        pcb_ = yang_new_pcb();
        ASSERT_NE(pcb_, nullptr);
        // Switched on only after the block has been made, so the count starts with the parse
        // itself.
        qmx_mem_fail_nth(n);
        status_t res = yang_parse_from_filespec(X(f.c_str()), pcb_, YANG_PT_TOP, true);
        // Read before refusals are switched off, and they are off before any check or reset()
        // runs, so that clean-up never meets a refused allocation.
        done = qmx_mem_get_injected_count() == 0;
        qmx_mem_fail_off();
        if (!done) {
            EXPECT_NE(res, NO_ERR) << n;
        } else {
            EXPECT_EQ(res, NO_ERR) << n;
        }
        reset();
    }
    EXPECT_TRUE(done);
}

// ---------------------------------------------------------------- features and extensions

TEST_F(YangParse, FeatureStatementFaults) {
    // In YANG 1.1 the argument is an expression, in YANG 1 a single name, and the messages differ:
    // an unknown zz is reported as a syntax fault of the expression in one and as a feature not
    // found in the other. The loop in the 1.1 row runs from a through its second operand c back to
    // a, so operands after the first are followed too.
    struct Case {
        const char *version;
        const char *body;
        status_t want;
        std::vector<const char *> messages;
    } cases[] = {
        {"1.1",
         "feature a { if-feature zz; }",
         ERR_DEFINITION_NOT_FOUND,
         {"\nError: feature 'zz' not found", "\nError: Invalid syntax found for if-feature 'zz'"}},
        {"1.1",
         "feature a { if-feature \"\"; }",
         ERR_WRONG_TOKEN_TYPE,
         {"\nError: Invalid syntax found for if-feature ''"}},
        {"1.1",
         "feature b; feature a { if-feature \"b and\"; }",
         ERR_INVALID_VALUE,
         {"\nError: Invalid syntax found for if-feature 'b and'"}},
        {"1.1",
         "feature b; feature a { if-feature \"b b\"; }",
         ERR_WRONG_TOKEN_TYPE,
         {"\nError: Invalid syntax found for if-feature 'b b'"}},
        {"1",
         "feature a { if-feature a; }",
         ERR_DEFINITION_LOOP_DETECTED,
         {"\nError: if-feature loop detected for 'a' in feature 'a'"}},
        {"1.1",
         "feature b; feature c { if-feature a; } feature a { if-feature \"b or c\"; }",
         ERR_DEFINITION_LOOP_DETECTED,
         {"\nError: if-feature loop detected for 'c' in feature 'a'"}},
        {"1",
         "feature a; feature a;",
         ERR_DUPLICATE_ENTRY,
         {"\nError: feature 'a' already defined in 'f' at line"}},
        {"1",
         "feature a { if-feature zz; }",
         ERR_DEFINITION_NOT_FOUND,
         {"\nError: Feature 'zz' not found for if-feature statement in object 'a'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string f = mod_file("f", module("f", c.body, c.version));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(parse(f), c.want) << log.text();
        for (const auto &m : c.messages) {
            EXPECT_TRUE(log.contains(m)) << m << "\n" << log.text();
        }
        reset();
    }
}

// A refused statement is skipped alone: the statement after it is still read.
TEST_F(YangParse, OnlyTheRefusedStatementIsSkipped) {
    // The unknown statement stands at the top level, with and without a block, then inside a
    // feature, an identity, an extension and an extension's argument. In each text feature f comes
    // last, so it is found only if the parser picked up again at the right brace or semicolon.
    const char *bodies[] = {
        "bogus x; feature f;",
        "bogus { x; } feature f;",
        "feature g { bogus y; } feature f;",
        "identity i { bogus y; } feature f;",
        "extension e { bogus y; } feature f;",
        "extension e { argument a { bogus y; } } feature f;",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        const std::string f = mod_file("s", module("s", body));
        LogCapture log(LOG_DEBUG_ERROR);
        // The parse still returns the error. Finding f in the top module shows that the reading
        // went on, not that the module was accepted.
        EXPECT_EQ(parse(f), ERR_WRONG_TOKEN_VALUE) << log.text();
        EXPECT_NE(qmx_find_feature(pcb_->top, X("f")), nullptr) << log.text();
        reset();
    }
    const std::string g = mod_file("s",
                                   "module s { namespace \"urn:s\"; prefix s;\n"
                                   "  import b { prefix b; bogus y; } revision 2020-01-01; feature f; }");
    mod_file("b", module("b", ""));
    pcb_ = yang_new_pcb();
    // A linkage error would normally end the parse before the body. This mode lets it go on, so
    // that the revision and the feature after the faulty import can be checked.
    pcb_->keepmode = true;
    LogCapture log(LOG_DEBUG_NONE);
    EXPECT_NE(yang_parse_from_filespec(X(g.c_str()), pcb_, YANG_PT_TOP, true), NO_ERR);
    ASSERT_NE(pcb_->top, nullptr);
    EXPECT_EQ(S(pcb_->top->version), "2020-01-01");
    EXPECT_NE(qmx_find_feature(pcb_->top, X("f")), nullptr);
}

// The second statement adds nothing and is not an error: the parse returns NO_ERR and the queue
// keeps one entry instead of two.
TEST_F(YangParse, ARepeatedYang10IfFeatureWarnsAndIsDropped) {
    const std::string f = mod_file("f", module("f", "feature b; feature a { if-feature b; if-feature b; }"));
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("\nWarning: if-feature 'b' already specified on line")) << log.text();
    qmx_feature_t *a = qmx_find_feature(pcb_->top, X("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dlq_count(&a->iffeatureQ), 1u);
}

TEST_F(YangParse, ExtensionUsagesResolveThroughImportsLoadedOnFirstUse) {
    const std::string f =
        mod_file("u",
                 "module u { yang-version 1.1; namespace \"urn:u\"; prefix u;\n"
                 "  import tesk-qmx { prefix qmx; }\n  revision 2020-01-01;\n"
                 "  extension ext { argument name { yin-element true; } }\n  qmx:hidden;\n}\n");
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    // The extension is defined in u itself, while the usage qmx:hidden above needs the extension
    // of the imported module. NO_ERR covers that usage; these lines check the definition and its
    // argument.
    ext_template_t *ext = ext_find_extension(pcb_->top, X("ext"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(S(ext->arg), "name");
    EXPECT_TRUE(ext->arg_yin);
    reset();
    // The text begins with two spaces, so u:nothing also lands before the revision. The prefix u
    // belonged to the module of the first half and is not imported by v, so it cannot be resolved.
    const std::string g = mod_file("v", module("v", "  import tesk-qmx { prefix qmx; }\n  u:nothing;"));
    EXPECT_NE(parse(g), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: import for prefix 'u' not found")) << log.text();
}

// Descriptions saved: modules keep statement order while they are parsed.
class YangParseSaved : public YangParse {
protected:
    // The settings have to be in place before the fixture starts the engine, and they are taken
    // down after it, in the reverse order.
    void SetUp() override {
        char *argv[] = {const_cast<char *>("yang-parse-test"), nullptr};
        qmx_settings_init(FALSE, TRUE, FALSE, 1, argv);
        YangParse::SetUp();
    }
    void TearDown() override {
        YangParse::TearDown();
        qmx_settings_cleanup();
    }
};

// Nothing of the statement-order list outlives the parse (the fixture checks the balance).
TEST_F(YangParseSaved, StatementOrderListsDoNotOutliveTheParse) {
    const std::string f = mod_file("t", module("t", "typedef t1 { type string; } typedef t2 { type t1; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    // The statement list is emptied while the typedefs it listed remain in typeQ, so it must not
    // be the owner of them.
    EXPECT_TRUE(dlq_isEmpty(&pcb_->top->stmtQ));
    EXPECT_EQ(dlq_count(&pcb_->top->typeQ), 2u);
}

// With descriptions saved, the description and reference of a must and a when are kept with
// their error texts; an expression without any has no record of them.
TEST_F(YangParseSaved, ExpressionsKeepTheirDescriptions) {
    const std::string f =
        mod_file("t", module("t",
                             "leaf a { type int8; must \". > 0\" { description d; reference r; } }\n"
                             "leaf b { type int8; when \"../a\" { reference s; } must \". < 9\"; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    obj_template_t *a = obj_find_template(&pcb_->top->datadefQ, nullptr, X("a"));
    obj_template_t *b = obj_find_template(&pcb_->top->datadefQ, nullptr, X("b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The cast takes the queue link for the whole record, which holds only while the link is the
    // first member of xpath_pcb_t.
    auto *must = reinterpret_cast<xpath_pcb_t *>(dlq_headNode(obj_get_mustQ(a)));
    ASSERT_NE(must, nullptr);
    EXPECT_EQ(S(xpath_errinfo_of(must)->descr), "d");
    EXPECT_EQ(S(xpath_errinfo_of(must)->ref), "r");
    ASSERT_NE(obj_when(b), nullptr);
    EXPECT_EQ(S(xpath_errinfo_of(obj_when(b))->ref), "s");
    EXPECT_EQ(xpath_errinfo_of(obj_when(b))->descr, nullptr);
    auto *plain = reinterpret_cast<xpath_pcb_t *>(dlq_headNode(obj_get_mustQ(b)));
    ASSERT_NE(plain, nullptr);
    // Reads the field directly instead of using xpath_errinfo_of(), because the point is that no
    // record exists at all.
    EXPECT_EQ(plain->errinfo, nullptr);
}

TEST_F(YangParse, ModuleTypedefsAreReadAndResolved) {
    const std::string f = mod_file("t", module("t", "typedef t1 { type string; } typedef t2 { type t1; }"));
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(parse(f), NO_ERR) << log.text();
    EXPECT_EQ(dlq_count(&pcb_->top->typeQ), 2u);
    reset();
    const std::string g = mod_file("t", module("t", "typedef t1 { type t2; } typedef t2 { type t1; }"));
    EXPECT_NE(parse(g), NO_ERR);
    reset();
    const std::string h = mod_file("t", module("t", "typedef t1 { type nosuch; }"));
    EXPECT_NE(parse(h), NO_ERR);
}

TEST_F(YangParse, YinFilesGoThroughTheSameParser) {
    const std::string f =
        put("mods/y.yin",
            "<?xml version=\"1.0\"?>\n"
            "<module name=\"y\" xmlns=\"urn:ietf:params:xml:ns:yang:yin:1\">\n"
            "  <namespace uri=\"urn:y\"/>\n  <prefix value=\"y\"/>\n"
            "  <revision date=\"2020-01-01\"/>\n"
            "  <feature name=\"f\"/>\n  <feature name=\"g\"><if-feature name=\"f\"/></feature>\n"
            "  <identity name=\"b\"/>\n  <identity name=\"d\"><base name=\"b\"/></identity>\n"
            "</module>\n");
    yang_pcb_t *pcb = yang_new_pcb();
    LogCapture log(LOG_DEBUG_ERROR);
    // The false at the end selects the YIN reader. What follows checks that names in the XML end
    // as resolved pointers: the if-feature of g points to f, and the base of d points to b.
    ASSERT_EQ(yang_parse_from_filespec(X(f.c_str()), pcb, YANG_PT_TOP, false), NO_ERR) << log.text();
    qmx_module_t *mod = pcb->top;
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(S(mod->name), "y");
    EXPECT_EQ(S(mod->version), "2020-01-01");
    qmx_feature_t *g = qmx_find_feature(mod, X("g"));
    ASSERT_NE(g, nullptr);
    auto *iff = dlq_firstRec<qmx_iffeature_t>(&g->iffeatureQ);
    ASSERT_NE(iff, nullptr);
    EXPECT_EQ(iff->feature, qmx_find_feature(mod, X("f")));
    qmx_identity_t *d = qmx_find_identity(mod, X("d"), true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qmx_first_identity_base(d)->identity, qmx_find_identity(mod, X("b"), true));
    // Uses the same block again for a file that does not exist, which must be reported by status
    // alone. Everything read through mod was checked before this call.
    EXPECT_EQ(yang_parse_from_filespec(X(p("mods/none.yin").c_str()), pcb, YANG_PT_TOP, false),
              ERR_MISSING_FILE);
    yang_free_pcb(pcb);

    // The tag that is never closed makes this invalid XML, so it is refused as a YIN file before
    // its statements matter.
    const std::string bad = put("mods/z.yin", "<module name=\"z\"><unclosed></module>");
    pcb = yang_new_pcb();
    EXPECT_NE(yang_parse_from_filespec(X(bad.c_str()), pcb, YANG_PT_TOP, false), NO_ERR);
    EXPECT_TRUE(log.contains("\nyang_parse: Invalid YIN file (")) << log.text();
    yang_free_pcb(pcb);
}

// Modules of the shared IETF collection, when it is there beside the project: each loads
// with its imports as yanglint accepts it.
TEST_F(YangParse, SharedIetfModulesLoadAsYanglintAcceptsThem) {
    const fs::path shared = shared_ietf_dir();
    if (!fs::is_directory(shared)) {
        GTEST_SKIP() << "no shared IETF modules at " << shared.string();
    }
    // The engine was started on the private folder, so it is restarted to find its modules in the
    // shared one.
    restart_on(shared);
    const bool lint = tesk_test::run_program({"yanglint", "--version"}) == 0;
    for (const char *name : {"ietf-interfaces", "ietf-ip", "ietf-system", "ietf-routing", "ietf-yang-library",
                             "ietf-netconf-monitoring", "ietf-access-control-list", "ietf-hardware",
                             "ietf-alarms", "ietf-netconf"}) {
        SCOPED_TRACE(name);
        LogCapture log(LOG_DEBUG_ERROR);
        qmx_module_t *mod = nullptr;
        EXPECT_EQ(qmxmod_load_module(X(name), nullptr, nullptr, &mod), NO_ERR) << log.text();
        // Without yanglint the test still runs and checks that each module loads; the comparison
        // needs the peer and the path the module was read from.
        if (lint && mod && mod->source) {
            EXPECT_EQ(tesk_test::run_program({"yanglint", "-p", shared.string(), S(mod->source)}), 0);
        }
        // Each module is loaded into an empty registry, so it has to bring in its own imports and
        // cannot lean on those of the module before.
        reset();
    }
}

// ---------------------------------------------------------------- peer

// yanglint's verdict (accepted or refused) on small modules matches the parser's.
TEST_F(YangParse, VerdictsMatchYanglint) {
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // In each case a is the module handed to both programs; the other entries are files it can
    // reach by name. In the last case i names j before j is defined, which both have to accept.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;  // module name, text
    } cases[] = {
        {"import loop",
         {{"a", module("a", "  import b { prefix b; }")}, {"b", module("b", "  import a { prefix a; }")}}},
        {"submodule imported",
         {{"a", module("a", "  import s { prefix s; }")},
          {"s", "submodule s { belongs-to z { prefix z; } }"}}},
        {"module included", {{"a", module("a", "  include m;")}, {"m", module("m", "")}}},
        {"base loop", {{"a", module("a", "identity x { base y; } identity y { base x; }")}}},
        {"duplicate identity", {{"a", module("a", "identity x; identity x;")}}},
        {"duplicate feature", {{"a", module("a", "feature x; feature x;")}}},
        {"feature loop through second operand",
         {{"a", module("a", "feature b; feature c { if-feature x; } feature x { if-feature \"b or c\"; }",
                       "1.1")}}},
        {"two names as if-feature",
         {{"a", module("a", "feature b; feature x { if-feature \"b b\"; }", "1.1")}}},
        {"good",
         {{"a", module("a",
                       "feature b; feature x { if-feature \"b and not (b and not b)\"; } identity i { base "
                       "j; } identity j;",
                       "1.1")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before must go, or yanglint and the parser could both find a b, m or s
        // that the present case does not define.
        fs::remove_all(root_ / "mods");
        fs::create_directories(root_ / "mods");
        for (const auto &[name, text] : c.files) {
            mod_file(name, text);
        }
        const int lint = tesk_test::run_program({"yanglint", "-p", p("mods"), p("mods/a.yang")});
        LogCapture log(LOG_DEBUG_ERROR);
        const status_t ours = parse(p("mods/a.yang"));
        // Only acceptance is compared. The two programs need not agree on the reason for a
        // refusal, so the line prints both results when they differ.
        EXPECT_EQ(lint == 0, ours == NO_ERR) << "yanglint " << lint << ", parser " << ours << "\n"
                                             << log.text();
        reset();
    }
}

}  // namespace
