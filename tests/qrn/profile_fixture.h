#pragma once
// The engine's saved-profile files in a private home folder: the library started the way
// the engine starts it, the engine's module of saved profiles loaded from the project's own
// modules, and a "default" server context registered as start-up registers it. Contexts a
// test makes go back to the engine when their holder ends.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "profile_file.h"
#include "qmx/yang_module_fixture.h"
#include "quarn_files.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "support/test_util.h"

namespace profile_fixture {

// A registered context, removed again at the end of the scope.
struct Context {
    explicit Context(const char *name) : token(new_server_cb(tesk_test::X(name), FALSE)) {
        cb = find_server_cb(token, FALSE);
        EXPECT_NE(cb, nullptr) << name;
    }
    ~Context() { remove_server_cb(token); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    tesk::Token token;
    server_cb_t *cb = nullptr;
};

class ProfileFiles : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithGenericRoot::SetUp());
        // Times recorded in another test's home say nothing about this one's files.
        reset_def_quarn_files();
        ASSERT_NE(get_quarn_mod(), nullptr);
        default_ = new_server_cb(tesk_test::X("default"), FALSE);
        ASSERT_FALSE(default_.isNull());
        set_default_server_token(default_);
        // Call Home users added by a test stay in memory; nothing of the test's home is saved.
        get_default_server_cb()->autousers = FALSE;
        get_default_server_cb()->autodevices = FALSE;
    }
    void TearDown() override {
        set_default_server_token(tesk::Token());
        remove_server_cb(default_);
        WithGenericRoot::TearDown();
    }

    // A file in the private home folder, and the engine's default profile files there.
    std::string home(const std::string &sub) const { return p("home/" + sub); }
    std::string default_devices() const {
        return home(".config/TeskWorks/vure-zuzed/.quarn_pro_devices.conf");
    }
    std::string default_users() const { return home(".config/TeskWorks/vure-zuzed/.quarn_pro_users.conf"); }

    // The permission bits of a file; -1 when it is missing.
    static int mode_of(const std::string &file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static bool exists(const std::string &file) { return std::filesystem::exists(file); }
    // Files of the folder whose names begin with stem (the target and any sibling left behind).
    static int siblings(const std::string &file) {
        const std::filesystem::path target(file);
        int n = 0;
        for (const auto &entry : std::filesystem::directory_iterator(target.parent_path())) {
            n += entry.path().filename().string().starts_with(target.filename().string());
        }
        return n;
    }

    tesk::Token default_;
};

}  // namespace profile_fixture
