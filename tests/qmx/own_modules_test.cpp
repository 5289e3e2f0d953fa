/*
 * Checks the folder of YANG modules on disk in three steps: the expected modules are there by
 * name, each one compiles, and the objects and extensions that are read from them are declared.
 * All of it starts from modules_dir, so a wrong source directory affects every test. The first
 * test needs only the file system, while the other two run yanglint and are skipped when it can't
 * be used.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;

fs::path modules_dir() {
    // Without the variable the path is relative, so the tests then depend on being started from
    // the source root.
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? fs::path(src) / "netconf" / "modules" : fs::path("netconf") / "modules";
}

std::vector<fs::path> module_files() {
    std::vector<fs::path> out;
    // Subfolders are not searched, the order is unspecified, and a missing folder makes the
    // iterator throw.
    for (const auto &entry : fs::directory_iterator(modules_dir())) {
        if (entry.path().extension() == ".yang") {
            out.push_back(entry.path());
        }
    }
    return out;
}

// The modules start-up loads, and the ones they import, must all be in the folder.
TEST(OwnModules, FolderHoldsEveryModuleStartUpLoads) {
    std::set<std::string> names;
    for (const auto &file : module_files()) {
        std::string stem = file.stem().string();
        names.insert(stem.substr(0, stem.find('@')));
    }
    for (const char *name : {"tesk-qmx", "yang-attributes", "yang-data-ext", "teskworks-extensions",
                             "ietf-yang-metadata", "ietf-yang-structure-ext", "ietf-yang-patch",
                             "ietf-restconf", "ietf-inet-types", "ietf-yang-types"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
}

// Each module compiles in the real peer with only the folder as search path.
TEST(OwnModules, EveryModuleIsValidForYanglint) {
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint not installed";
    }
    const auto files = module_files();
    // An empty folder would otherwise pass, since the loop would check nothing.
    ASSERT_FALSE(files.empty());
    for (const auto &file : files) {
        auto result =
            tesk_test::run_program_output({"yanglint", "-p", modules_dir().string(), file.string()});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, 0) << file.filename();
    }
}

// The objects and extensions the library reads are where it looks for them.
TEST(OwnModules, LibraryModulesDefineWhatTheLibraryReads) {
    auto tree = tesk_test::run_program_output(
        {"yanglint", "-p", modules_dir().string(), "-f", "tree", (modules_dir() / "tesk-qmx.yang").string()});
    if (!tree || tree->status != 0) {
        GTEST_SKIP() << "yanglint not available";
    }
    for (const char *obj : {"any", "struct", "string", "empty", "root", "binary", "leaflist"}) {
        EXPECT_NE(tree->out.find(std::string("--rw ") + obj), std::string::npos) << obj;
    }
    auto attrs = tesk_test::run_program_output({"yanglint", "-p", modules_dir().string(), "-f", "tree",
                                                (modules_dir() / "yang-attributes.yang").string()});
    // The previous yanglint run succeeded, so a failure here is about this module and fails the
    // test instead of skipping it.
    ASSERT_TRUE(attrs && attrs->status == 0);
    for (const char *obj : {"insert", "key", "value"}) {
        EXPECT_NE(attrs->out.find(std::string("--rw ") + obj), std::string::npos) << obj;
    }
    EXPECT_NE(attrs->out.find("---x action"), std::string::npos);
    // Extension definitions are not data nodes and don't appear in the tree output, so the module
    // source is searched. The space or semicolon after the name keeps "errmsg-parm" from counting
    // as "errmsg".
    const std::string twx = tesk_test::read_file(modules_dir() / "teskworks-extensions.yang");
    for (const char *ext : {"errmsg", "errmsg-parm", "errmsg-tag", "errmsg-apptag", "errmsg-lang",
                            "hrx-priority", "sort-type", "hidden-from-cli", "rpc-root"}) {
        const std::string decl = std::string("extension ") + ext;
        const bool found =
            twx.find(decl + " ") != std::string::npos || twx.find(decl + ";") != std::string::npos;
        EXPECT_TRUE(found) << ext;
    }
}

}  // namespace
