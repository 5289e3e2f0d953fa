// The compiler beside yanglint on the whole IETF collection: every module file, alone, with
// the collection's folder as search path, gets the same verdict (accepted or refused) from
// both, and a module both accept has the same schema nodes in its own tree, apart from the
// differences listed below. Each listed difference has its reason and what this compiler must
// show for it; a smaller module beside the collection's shows each one on its own.
//
// Rows marked as waiting for a fix are faults of this compiler: they pass only while they
// fail the way they are listed, and a row that agrees again is reported so it can be removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "qmx/schema_tree_peer.h"
#include "qmx_init.h"
#include "status.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "yang_parse.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;
using schema_tree_peer::collect_tree;
using schema_tree_peer::missing_from;
using schema_tree_peer::yanglint_tree;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::TempDir;
using tesk_test::X;

using tesk_test::ietf_collection_dir;
using tesk_test::own_modules_dir;

// Gives bare file names, revision included, as the tables below spell them. They are sorted
// because a directory is read in no fixed order and because the table check uses a binary search.
std::vector<std::string> collection_files() {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(ietf_collection_dir())) {
        if (entry.path().extension() == ".yang") {
            out.push_back(entry.path().filename().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Skipped is a verdict of this compiler alone; yanglint_verdict never returns it, so a skipped
// file always differs from yanglint.
enum class Verdict { accepted, refused, skipped };

// Verdicts are compared by name so that a failed expectation prints words and not enum values.
std::string verdict_name(Verdict v) {
    switch (v) {
        case Verdict::accepted:
            return "accepted";
        case Verdict::refused:
            return "refused";
        case Verdict::skipped:
            return "skipped";
    }
    return "?";
}

// What this compiler made of one file.
struct Compiled {
    // The status of the library start when that failed, otherwise the status of the parse.
    status_t res = NO_ERR;
    // The error count of the parsed module; it stays 0 when the parse left no module.
    uint32_t errors = 0;
    std::string log;
    std::set<std::string> tree;  // the module's own schema nodes, as paths of names

    // The skip is tested first because its status is not NO_ERR and would otherwise count as a
    // refusal. Acceptance needs both a good status and an error count of zero, so errors counted
    // in the module refuse it even when the parse returns NO_ERR.
    Verdict verdict() const {
        if (res == INFO_OPERATION_SKIPPED) {
            return Verdict::skipped;
        }
        return res == NO_ERR && errors == 0 ? Verdict::accepted : Verdict::refused;
    }
};

// A difference from yanglint that is known and explained.
struct KnownDifference {
    // The name in the collection with its revision; empty when the row is made from a reduced
    // case.
    const char *file;
    Verdict yanglint;
    Verdict ours;
    const char *shows;  // text this compiler logs for it; empty when it logs nothing
    bool awaits_fix;    // a fault of this compiler, not a choice
    // Goes into failure messages; for a reduced case it is the name of the case.
    const char *reason;
};

// This text and the ones after it are shared by several rows and only printed, never matched
// against a log.
constexpr const char *SUBMODULE_ALONE =
    "a submodule given alone: yanglint refuses it, the loader asked for modules only skips it (2001)";
constexpr const char *IDENTITY_NOT_IMPLEMENTED =
    "a default names an identity of a module that is only imported: yanglint takes identities of "
    "modules it does not implement as invalid values; here identityref values are looked up in "
    "every loaded module, there is no implemented state";
constexpr const char *STRUCTURE_PATHS =
    "a leafref inside a structure points into the data tree: yanglint confines a structure's "
    "paths to the structure itself; here a structure is an abstract top-level container and its "
    "paths reach the data tree like any other";
constexpr const char *YANG10_ESCAPE =
    "an unknown escape sequence in a double-quoted string of a YANG 1.0 module: yanglint refuses "
    "it in every version, the parser here only in YANG 1.1";

// A file listed here is held to its own two verdicts and never reaches the tree comparison. The
// rows fall into two groups: submodules, which yanglint refuses and this compiler skips, and
// modules which yanglint refuses and this compiler accepts. None expects a certain log text or
// waits for a fix at present.
const KnownDifference known_differences[] = {
    {"ietf-ipv6-router-advertisements@2016-11-04.yang", Verdict::refused, Verdict::skipped, "", false,
     SUBMODULE_ALONE},
    {"ietf-ipv6-router-advertisements@2018-03-13.yang", Verdict::refused, Verdict::skipped, "", false,
     SUBMODULE_ALONE},
    {"ietf-snmp-common@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-community@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-engine@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-notification@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false,
     SUBMODULE_ALONE},
    {"ietf-snmp-proxy@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-ssh@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-target@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-tls@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-tsm@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-usm@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},
    {"ietf-snmp-vacm@2014-12-10.yang", Verdict::refused, Verdict::skipped, "", false, SUBMODULE_ALONE},

    {"ietf-dc-fabric-topology@2019-02-25.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-dc-fabric-topology-state@2019-02-25.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-l3vpn-ntw@2022-02-14.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-microwave-radio-link@2019-06-19.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-microwave-topology@2024-09-30.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-network-vpn-pm@2023-03-20.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-te-topology@2020-08-06.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-te-topology-state@2020-08-06.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},
    {"ietf-vn@2025-03-27.yang", Verdict::refused, Verdict::accepted, "", false, IDENTITY_NOT_IMPLEMENTED},
    {"ietf-wson-topology@2021-08-13.yang", Verdict::refused, Verdict::accepted, "", false,
     IDENTITY_NOT_IMPLEMENTED},

    {"ietf-dots-signal-channel@2021-09-02.yang", Verdict::refused, Verdict::accepted, "", false,
     STRUCTURE_PATHS},
    {"ietf-dots-signal-control@2021-09-02.yang", Verdict::refused, Verdict::accepted, "", false,
     STRUCTURE_PATHS},
    {"ietf-dots-call-home@2021-12-09.yang", Verdict::refused, Verdict::accepted, "", false, STRUCTURE_PATHS},
    {"ietf-dots-telemetry@2022-06-20.yang", Verdict::refused, Verdict::accepted, "", false, STRUCTURE_PATHS},
    {"ietf-dots-robust-trans@2023-02-28.yang", Verdict::refused, Verdict::accepted, "", false,
     "an augment-structure whose only data definition is a uses: yanglint does not count the uses "
     "and refuses the statement as empty"},

    {"ietf-ipfix-psamp@2012-09-05.yang", Verdict::refused, Verdict::accepted, "", false, YANG10_ESCAPE},
    {"ietf-ipfix-psamp@2016-10-26.yang", Verdict::refused, Verdict::accepted, "", false, YANG10_ESCAPE},
    {"ietf-netconf-acm@2012-02-22.yang", Verdict::refused, Verdict::accepted, "", false, YANG10_ESCAPE},

    {"ietf-voucher-request@2021-05-20.yang", Verdict::refused, Verdict::accepted, "", false,
     "a uses inside yang-data augments a node of its grouping: yanglint does not find the "
     "target inside yang-data (the same augment in a container passes there)"},

};

// Compares the whole name, revision included, so another revision of a listed module is not
// covered by the row. The pointer leads into the static table; null means that both verdicts must
// agree.
const KnownDifference *find_known(const std::string &file) {
    for (const auto &k : known_differences) {
        if (file == k.file) {
            return &k;
        }
    }
    return nullptr;
}

// Trees that differ from yanglint's for a known reason, or that yanglint cannot print.
struct KnownTreeDifference {
    const char *file;
    bool printed;  // yanglint prints a tree for the file
    const char *reason;
};

constexpr const char *YANGLINT_OWN_MODULE =
    "yanglint carries this module itself and crashes printing the file's tree";

// The flag changes what is checked: without a printed tree nothing is compared, while a row with
// one demands that the two trees still differ. Neither kind counts as a matching tree.
const KnownTreeDifference known_tree_differences[] = {
    {"ietf-netconf@2011-06-01.yang", false, YANGLINT_OWN_MODULE},
    {"ietf-netconf-with-defaults@2011-06-01.yang", false, YANGLINT_OWN_MODULE},
    {"ietf-origin@2018-02-14.yang", false, YANGLINT_OWN_MODULE},
    {"ietf-dhcpv6-client@2022-06-20.yang", true,
     "a leaf whose if-feature expression is false with every feature on (\"... and not anon-profile\"): "
     "yanglint drops it from the tree, here it stays in the schema with its if-feature"},
};

const KnownTreeDifference *find_known_tree(const std::string &file) {
    for (const auto &k : known_tree_differences) {
        if (file == k.file) {
            return &k;
        }
    }
    return nullptr;
}

// Any exit status but 0 counts as not installed, and the tests that need the peer are then
// skipped, not failed.
bool has_yanglint() {
    return tesk_test::run_program({"yanglint", "--version"}) == 0;
}

// yanglint on one file with the given search folders.
Verdict yanglint_verdict(const std::vector<fs::path> &folders, const fs::path &file) {
    std::vector<std::string> args{"yanglint"};
    for (const auto &f : folders) {
        // The option is repeated for each folder, and the file to check comes last.
        args.push_back("-p");
        args.push_back(f.string());
    }
    args.push_back(file.string());
    const int status = tesk_test::run_program(args);
    // A negative status means that the program gave no exit code. The test fails here but goes on,
    // and the file then counts as refused.
    EXPECT_GE(status, 0) << "yanglint did not finish on " << file;
    return status == 0 ? Verdict::accepted : Verdict::refused;
}

// Keeps failure messages readable: a log of 3000 characters is shown whole, a longer one is cut
// there and marked with dots.
std::string shortened(const std::string &log) {
    constexpr size_t limit = 3000;
    return log.size() <= limit ? log : log.substr(0, limit) + "\n...";
}

// The library started for each file as the client engine starts it, with the given folders
// (and the library's own modules) as the only module folders; the current and home folders
// are empty, so nothing else is found.
class IetfAllPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string empty = tmp_.str();
        // These variables all point to the empty temporary folder, so modules in the real home or
        // installation folder of the machine cannot change a verdict.
        for (const char *var : {"HOME", "DARAREZ_HOME", "DARAREZ_INSTALL", "PWD", "TMPDIR"}) {
            env_.push_back(std::make_unique<EnvGuard>(var, empty.c_str()));
        }
        for (const char *var : {"DARAREZ_LOADPATH", "DARAREZ_DATAPATH", "DARAREZ_RUNPATH"}) {
            env_.push_back(std::make_unique<EnvGuard>(var, nullptr));
        }
        // The old folder must be read before the change, as TearDown goes back to it.
        old_cwd_ = fs::current_path();
        fs::current_path(tmp_.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time tmp_ goes.
    void TearDown() override { fs::current_path(old_cwd_); }

    // One file through the parse the module loader runs for a top file: modules only (a
    // submodule is skipped), every import found along the search path.
    static Compiled compile(const std::vector<fs::path> &folders, const fs::path &file) {
        // Builds a list separated by colons, with the library's own modules last: folders "x" and
        // "y" give "x:y:" followed by that folder.
        std::string modpath;
        for (const auto &f : folders) {
            modpath += f.string() + ":";
        }
        modpath += own_modules_dir().string();
        // Set before the library starts and kept until the function returns, which is after the
        // clean-up.
        EnvGuard path("DARAREZ_MODPATH", modpath.c_str());
        // Shaped like the arguments of main: writable text, with a null after the last pointer.
        char prog[] = "ietf-all-peer";
        char *argv[] = {prog, nullptr};
        Compiled out;
        out.res = qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv);
        if (out.res == NO_ERR) {
            // Captures from warnings upwards, since one reduced case is recognised by a warning.
            // It starts after the library does, so messages from the start are not in the log.
            LogCapture log(LOG_DEBUG_WARN);
            yang_pcb_t *pcb = yang_new_pcb();
            // Makes the parser answer a submodule with the skipped status, from which the verdict
            // "skipped" is derived.
            pcb->module_only = true;
            pcb->setsupported = true;
            out.res = yang_parse_from_filespec(X(file.c_str()), pcb, YANG_PT_TOP, true);
            // Has to be read before the control block is freed; there may be no module at all
            // after a failed parse.
            out.errors = pcb->top ? pcb->top->errors : 0;
            if (out.res == NO_ERR && pcb->top) {
                // The tree is collected from an accepted parse only, and as plain strings, so that
                // the result outlives the control block and the library.
                collect_tree(&pcb->top->datadefQ, "", true, out.tree);
            }
            yang_free_pcb(pcb);
            out.log = log.text();
        }
        // Also runs when the start failed. Each file gets its own start and clean-up, so modules
        // loaded for one file cannot help or disturb the next.
        qmx_cleanup();
        return out;
    }

    // A listed difference: yanglint as listed, and this compiler as listed with what it must
    // show; a fault that agrees again is reported. False when the row no longer applies.
    static bool check_listed(const KnownDifference &k, Verdict lint, const Compiled &ours) {
        // A change on yanglint's side fails the test even when this compiler still behaves as
        // listed, because the row's reason may no longer hold.
        EXPECT_EQ(verdict_name(lint), verdict_name(k.yanglint))
            << "yanglint changed its verdict: " << k.reason;
        // Agreement is good news for a row that waits for a fix: it is printed, not failed. Rows
        // without that flag go on to the check below and fail if this compiler's verdict has
        // changed.
        if (k.awaits_fix && ours.verdict() == lint) {
            // Reduced cases have an empty file name, so their reason, which is the case name, is
            // printed in its place.
            std::cout << "[ FIXED    ] " << (*k.file ? k.file : k.reason)
                      << " now agrees with yanglint: remove its row\n";
            return false;
        }
        EXPECT_EQ(verdict_name(ours.verdict()), verdict_name(k.ours))
            << k.reason << "\nstatus " << ours.res << "\n"
            << shortened(ours.log);
        if (*k.shows) {
            EXPECT_NE(ours.log.find(k.shows), std::string::npos)
                << "expected \"" << k.shows << "\" for: " << k.reason << "\n"
                << shortened(ours.log);
        }
        // Means that the row still applies, not that its checks passed: a failed EXPECT does not
        // end the function.
        return true;
    }

    // The module's own tree against yanglint's tree output for it, every module implemented so
    // that every feature counts as on (nodes under if-feature are part of both trees). True
    // when they hold the same nodes.
    static bool compare_trees(const std::string &file, const std::set<std::string> &ours) {
        // yanglint cannot make the modules it carries itself implemented twice over (it
        // crashes on them); those are printed as they are
        const std::string path = (ietf_collection_dir() / file).string();
        // The first attempt marks the modules as implemented with the doubled option. If it gives
        // no result or a bad status, the same command runs again without it.
        auto printed = tesk_test::run_program_output(
            {"yanglint", "-i", "-i", "-p", ietf_collection_dir().string(), "-f", "tree", path});
        if (!printed || printed->status != 0) {
            printed = tesk_test::run_program_output(
                {"yanglint", "-p", ietf_collection_dir().string(), "-f", "tree", path});
        }
        const KnownTreeDifference *k = find_known_tree(file);
        const bool has_tree = printed && printed->status == 0;
        // The row says that there is no tree to compare. If yanglint has learned to print one,
        // this is reported as a hint to drop the row, and the test does not fail.
        if (k && !k->printed) {
            if (has_tree) {
                std::cout << "[ FIXED    ] yanglint now prints the tree of " << file << ": remove its row\n";
            }
            return false;
        }
        // Recorded as a failure for an unlisted file; the return that follows keeps the missing
        // output from being parsed.
        EXPECT_TRUE(has_tree) << "yanglint printed no tree";
        if (!has_tree) {
            return false;
        }
        const std::set<std::string> lint = yanglint_tree(printed->out);
        if (k) {
            // A listed tree has to go on differing; once the trees match, this fails and the row
            // has to go.
            EXPECT_NE(lint, ours) << "listed tree difference no longer differs: " << k->reason;
            return false;
        }
        // The message lists the nodes of each side that the other lacks, as two full sets would be
        // too long to compare by eye.
        EXPECT_EQ(lint, ours) << "yanglint's tree only:\n"
                              << missing_from(lint, ours) << "this compiler's only:\n"
                              << missing_from(ours, lint);
        return lint == ours;
    }

    // Declared before env_, so it is destroyed after it: the variables get their old values back
    // while the folder they point to still exists.
    TempDir tmp_;
    // Guards are held by pointer so that a growing vector does not move them.
    std::vector<std::unique_ptr<EnvGuard>> env_;
    fs::path old_cwd_;
};

// Checks the two tables against the folder alone and so also runs where yanglint is not installed.
// It catches misspelled names and rows for files that have left the collection.
TEST_F(IetfAllPeer, EveryListedDifferenceNamesACollectionFile) {
    const auto files = collection_files();
    for (const auto &k : known_differences) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(k.file))) << k.file;
        // Equal verdicts would make the row no difference at all.
        EXPECT_NE(k.yanglint, k.ours) << k.file;
    }
    for (const auto &k : known_tree_differences) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(k.file))) << k.file;
        // The main test leaves a file with a verdict row before it compares trees, so a tree row
        // for the same file would never be used.
        EXPECT_EQ(find_known(k.file), nullptr) << k.file << " has a listed verdict difference already";
    }
}

TEST_F(IetfAllPeer, CollectionVerdictsAndTreesAgreeWithYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: no peer to compare the IETF collection with";
    }
    const auto files = collection_files();
    // Guards against a partly filled folder: with few or no files the loop below would pass
    // without having compared much.
    ASSERT_GE(files.size(), 257u) << "the collection is incomplete";
    size_t agreed = 0;
    size_t listed = 0;
    size_t trees = 0;
    for (const auto &file : files) {
        // Adds the file name to every failure inside the loop, including those raised in the
        // helpers.
        SCOPED_TRACE(file);
        const Verdict lint = yanglint_verdict({ietf_collection_dir()}, ietf_collection_dir() / file);
        const Compiled ours = compile({ietf_collection_dir()}, ietf_collection_dir() / file);
        if (const KnownDifference *k = find_known(file)) {
            // A listed file is done after this step: it counts neither as agreeing nor towards the
            // trees.
            listed += check_listed(*k, lint, ours) ? 1 : 0;
            continue;
        }
        // For an unlisted file a skip by this compiler fails as well, since yanglint either
        // accepts or refuses.
        EXPECT_EQ(verdict_name(ours.verdict()), verdict_name(lint))
            << "status " << ours.res << ", " << ours.errors << " errors\n"
            << shortened(ours.log);
        agreed += ours.verdict() == lint ? 1 : 0;
        // A refused module has no complete tree to compare, so both sides must have accepted it.
        if (ours.verdict() == Verdict::accepted && lint == Verdict::accepted) {
            trees += compare_trees(file, ours.tree) ? 1 : 0;
        }
    }
    // The numbers are for the reader of the test output; the expectations above decide whether the
    // test passes.
    std::cout << "[          ] " << agreed << " files agree, " << listed << " listed differences, " << trees
              << " trees alike\n";
}

// Each difference on its own, in the smallest module that shows it; a case whose two verdicts
// are the same is a mended fault that stays as a check.
struct ReducedCase {
    // Serves both as the trace label and as the reason in messages.
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, text; the first is compiled
    // Empty in the present rows; the loop that copies such modules then does nothing.
    std::vector<std::string> from_collection;                // modules copied in beside them
    Verdict yanglint;
    Verdict ours;
    // Text that the log must contain. When it is empty and the case is accepted, the log must hold
    // no "Error:" instead.
    const char *shows;
    bool awaits_fix;
};

// An empty version leaves out the yang-version statement, which makes the module YANG 1.0. The
// prefix equals the name, so paths in the body of module "t" start with "/t:". Linkage and body
// are inserted as they are and must bring their own line ends.
std::string module_text(const std::string &name, const std::string &version, const std::string &linkage,
                        const std::string &body) {
    return "module " + name + " {\n" + (version.empty() ? "" : "  yang-version " + version + ";\n") +
           "  namespace \"urn:t:" + name + "\";\n  prefix " + name + ";\n" + linkage +
           "  revision 2020-01-01;\n" + body + "}\n";
}

// A YANG 1.0 module "a" whose body is all in its submodule "b".
std::vector<std::pair<std::string, std::string>> with_submodule(const std::string &body) {
    // The order matters because the first file is the one compiled; the submodule is found through
    // the include. Its belongs-to prefix is what lets a body refer to its own nodes as "/a:x".
    return {
        {"a.yang", module_text("a", "", "  include b;\n", "")},
        {"b.yang", "submodule b {\n  belongs-to a { prefix a; }\n  revision 2020-01-01;\n" + body + "}\n"}};
}

// The target for the cases that augment another module: they import it with prefix b and extend
// "/b:c".
const std::string BASE_CONTAINER = module_text("base", "1.1", "", "  container c;\n");

std::vector<ReducedCase> reduced_cases() {
    // No case supplies the two modules imported here, so they have to come from the library's own
    // module folder, which is on the search path of both programs.
    const std::string rc = "  import ietf-restconf { prefix rc; }\n";
    const std::string sx = "  import ietf-yang-structure-ext { prefix sx; }\n";
    // Several cases form pairs. The path to "name" added by a uses is accepted, while the same
    // typedef with "none" is refused here even though no leaf uses it. The predicate with
    // current()/../bag works where the leaf has a sibling "bag" and is refused by both where it
    // has not. A mandatory leaf in an external augment must give a warning in YANG 1.0, whereas
    // the YANG 1.1 case to a top-level container has to pass without any error logged.
    return {
        {"typedef leafref to a leaf added by a uses",
         {{"t.yang", module_text("t", "1.1", "",
                                 "  typedef ref { type leafref { path \"/t:top/t:entry/t:name\"; } }\n"
                                 "  grouping g { leaf name { type string; } }\n"
                                 "  container top { list entry { key name; uses g; } }\n")}},
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"typedef leafref to a node its module augments into another module",
         {{"t.yang", module_text("t", "1.1", "  import base { prefix b; }\n",
                                 "  typedef ref { type leafref { path \"/b:c/t:f/t:id\"; } }\n"
                                 "  augment /b:c { list f { key id; leaf id { type string; } } }\n"
                                 "  leaf r { type ref; }\n")},
          {"base.yang", BASE_CONTAINER}},
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"typedef leafref whose predicate goes up from current()",
         {{"t.yang", module_text("t", "1.1", "",
                                 "  typedef ref { type leafref { path \"/t:bags/t:bag[t:name = "
                                 "current()/../bag]/t:item\"; } }\n"
                                 "  container bags { list bag { key name; leaf name { type string; }\n"
                                 "    leaf-list item { type string; } } }\n"
                                 "  container use { leaf bag { type string; } leaf item { type ref; } }\n")}},
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        // A typedef is checked on its own here, and where it is used.
        {"unused typedef whose leafref names a node nothing defines",
         {{"t.yang", module_text("t", "1.1", "",
                                 "  typedef ref { type leafref { path \"/t:top/t:entry/t:none\"; } }\n"
                                 "  grouping g { leaf name { type string; } }\n"
                                 "  container top { list entry { key name; uses g; } }\n")}},
         {},
         Verdict::accepted,
         Verdict::refused,
         "XPath node 't:none' not found in parent 't:entry'",
         false},
        {"typedef leafref with a predicate used where current()/.. has no such leaf",
         {{"t.yang", module_text("t", "1.1", "",
                                 "  typedef ref { type leafref { path \"/t:bags/t:bag[t:name = "
                                 "current()/../bag]/t:item\"; } }\n"
                                 "  container bags { list bag { key name; leaf name { type string; }\n"
                                 "    leaf-list item { type string; } } }\n"
                                 "  container use { leaf item { type ref; } }\n")}},
         {},
         Verdict::refused,
         Verdict::refused,
         "",
         false},
        {"list key in a YANG 1.0 submodule",
         with_submodule("  container x { list l { key n; leaf n { type string; } } }\n"),
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"YANG 1.0 submodule augmenting its own container",
         with_submodule("  container x;\n  augment /a:x { leaf y { type string; } }\n"),
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"leafref in a YANG 1.0 submodule to a leaf of the submodule",
         with_submodule("  container x { leaf n { type string; } }\n"
                        "  container y { leaf r { type leafref { path \"/x/n\"; } } }\n"),
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"mandatory leaf in an external augment of a YANG 1.0 module",
         {{"aug.yang", module_text("aug", "", "  import base { prefix b; }\n",
                                   "  augment /b:c { leaf m { type string; mandatory true; } }\n")},
          {"base.yang", BASE_CONTAINER}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "Warning: Mandatory object 'm' not allowed in external augment of target 'c'",
         false},
        {"mandatory leaf in an external augment of a top-level container, YANG 1.1",
         {{"aug.yang", module_text("aug", "1.1", "  import base { prefix b; }\n",
                                   "  augment /b:c { leaf m { type string; mandatory true; } }\n")},
          {"base.yang", BASE_CONTAINER}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
        {"yang-data holding a choice of containers",
         {{"d.yang", module_text("d", "1.1", rc,
                                 "  rc:yang-data msg { choice kind { container a; container b; } }\n")}},
         {},
         Verdict::accepted,
         Verdict::accepted,
         "",
         false},
        {"uses inside yang-data augmenting a node of its grouping",
         {{"d.yang",
           module_text("d", "1.1", rc,
                       "  grouping g { container c { leaf a { type string; } } }\n"
                       "  rc:yang-data msg { uses g { augment c { leaf b { type string; } } } }\n")}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
        {"structure with a leafref into the data tree",
         {{"s.yang",
           module_text("s", "1.1", sx,
                       "  container data { leaf name { type string; } }\n"
                       "  sx:structure msg { leaf ref { type leafref { path \"/s:data/s:name\"; } } }\n")}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
        {"augment-structure holding only a uses",
         {{"as.yang", module_text("as", "1.1", sx + "  import s { prefix s; }\n",
                                  "  grouping g { leaf x { type string; } }\n"
                                  "  sx:augment-structure /s:msg { uses g; }\n")},
          {"s.yang", module_text("s", "1.1", sx, "  sx:structure msg { leaf a { type string; } }\n")}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
        {"default naming an identity of an imported module",
         {{"u.yang", module_text("u", "1.1", "  import ids { prefix i; }\n",
                                 "  leaf kind { type identityref { base i:base; } default i:derived; }\n")},
          {"ids.yang",
           module_text("ids", "1.1", "", "  identity base;\n  identity derived { base base; }\n")}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
        {"unknown escape sequence in a YANG 1.0 string",
         {{"e.yang", module_text("e", "", "", "  leaf x { type string; description \"a \\S b\"; }\n")}},
         {},
         Verdict::refused,
         Verdict::accepted,
         "",
         false},
    };
}

TEST_F(IetfAllPeer, ReducedCasesGiveTheirListedVerdicts) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: no peer to compare with";
    }
    for (const auto &c : reduced_cases()) {
        SCOPED_TRACE(c.name);
        // Emptied and made anew for each case: file names such as t.yang and base.yang come back,
        // and a module left over from an earlier case could satisfy an import that should fail.
        const fs::path dir = tmp_.path() / "mods";
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto &[name, text] : c.files) {
            tesk_test::write_file(dir / name, text);
        }
        for (const auto &name : c.from_collection) {
            fs::copy_file(ietf_collection_dir() / name, dir / name);
        }
        // The other files are there to be found as imports or includes and are not compiled on
        // their own.
        const fs::path file = dir / c.files.front().first;
        // yanglint has to be told about the library's own modules, while compile adds that folder
        // to its path by itself.
        const Verdict lint = yanglint_verdict({dir, own_modules_dir()}, file);
        const Compiled ours = compile({dir}, file);
        // Turns the case into a table row so that both tests share one check. The empty file name
        // makes messages fall back to the case name.
        const KnownDifference k{"", c.yanglint, c.ours, c.shows, c.awaits_fix, c.name};
        // An accepted case must also be free of logged errors. Refused cases are exempt because
        // they are expected to log some, and a case with a listed text has already been checked
        // against it.
        if (check_listed(k, lint, ours) && c.ours == Verdict::accepted && !*c.shows) {
            EXPECT_EQ(ours.log.find("Error:"), std::string::npos) << ours.log;
        }
    }
}

}  // namespace
