// The engine facade: one object, start-up in the desktop program's mode with its private
// folders, refusals, shut-down, the typed configuration variables and the version request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api-session.h"
#include "api-status.h"
#include "api-yangapi.h"
#include "quarn.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"

namespace {

using tesk::StatusFailure;
using tesk::YangAPI;

class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    }
    std::string path(const std::string &rel) const { return dir_.str() + "/" + rel; }
    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
};

// What a constructor's failure says.
template <typename F>
std::string failure_text(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

TEST_F(Facade, DesktopModeStartsTheThreadTheDefaultContextAndPrivateFolders) {
    {
        YangAPI api(0, nullptr, 4);
        EXPECT_EQ(YangAPI::instanceOrNull(), &api);
        EXPECT_TRUE(YangAPI::ioThreadEnabled());
        EXPECT_TRUE(YangAPI::ioThreadRunning());
        EXPECT_TRUE(quarn_startup_finished());
        api_lock_t lock = YangAPI::api_lock();
        server_cb_t *server_cb = get_default_server_cb();
        ASSERT_NE(server_cb, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char *>(server_cb->name), "default");
        EXPECT_NE(server_cb->cur_session, nullptr);
        EXPECT_EQ(api.defaultServerCb(), server_cb);
    }
    for (const char *rel :
         {".config/TeskWorks/vure-zuzed", ".config/TeskWorks/vure-zuzed/tmp",
          ".config/TeskWorks/vure-zuzed/recordtest", ".config/TeskWorks/vure-zuzed/.quarn_cache",
          ".config/TeskWorks/vure-zuzed/.yanglib_cache", ".config/TeskWorks", ".config"}) {
        struct stat sb {};
        ASSERT_EQ(::stat(path(rel).c_str(), &sb), 0) << rel;
        EXPECT_TRUE(S_ISDIR(sb.st_mode)) << rel;
        EXPECT_EQ(sb.st_mode & 0777, 0700u) << rel;
    }
    struct stat sb {};
    EXPECT_NE(::stat(path(".dararez").c_str(), &sb), 0);
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_EQ(get_default_server_cb(), nullptr);
}

TEST_F(Facade, OneObjectAtATimeAndShutDownOnce) {
    auto first = std::make_unique<YangAPI>(0, nullptr, 4);
    EXPECT_EQ(failure_text([] { YangAPI second(0, nullptr, 4); }),
              "a YangAPI object already exists, can't create a second ('too many entries')");
    EXPECT_EQ(YangAPI::instanceOrNull(), first.get());
    first->shutdown();
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_FALSE(YangAPI::ioThreadRunning());
    first->shutdown();
    first.reset();
    EXPECT_EQ(failure_text([] { YangAPI::instance(); }), "YangAPI object has not been created yet");
    YangAPI again(0, nullptr, 4);
    EXPECT_EQ(&YangAPI::instance(), &again);
    EXPECT_NE(get_default_server_cb(), nullptr);
}

TEST_F(Facade, ModeFiveIsRefusedBeforeAnythingIsTouched) {
    EXPECT_EQ(failure_text([] { YangAPI api(0, nullptr, 5); }),
              "quarn_init returned error ('operation not supported')");
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.str()));
}

TEST_F(Facade, VersionSetsTheQuitFlagAndReadsNoSavedFile) {
    char prog[] = "prog";
    char version[] = "--version";
    char *argv[] = {prog, version, nullptr};
    bool quit = false;
    // An earlier object in library mode switched the engine's printing off.
    YangAPI::enableStdout();
    testing::internal::CaptureStdout();
    {
        YangAPI api(2, argv, 1, &quit);
        EXPECT_TRUE(quit);
        EXPECT_FALSE(YangAPI::ioThreadEnabled());
        EXPECT_FALSE(quarn_startup_finished());
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nravav-evu version ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(Facade, UnknownStartupParameterStopsStartUp) {
    char prog[] = "prog";
    char bad[] = "--no-such-parameter=1";
    char *argv[] = {prog, bad, nullptr};
    EXPECT_EQ(failure_text([&] { YangAPI api(2, argv, 1); }), "quarn_init returned error ('not found')");
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
}

TEST_F(Facade, OutOfRangeSettingsThrowAndWriteNothing) {
    tesk::Session::_ensureBridges();
    YangAPI api(0, nullptr, 4);
    struct Case {
        const char *what;
        void (*set)(YangAPI &);
        const char *text;
    };
    const std::vector<Case> cases = {
        {"indent 0", [](YangAPI &a) { a.setIndent(0); }, "invalid indent parameter ('invalid range')"},
        {"indent 10", [](YangAPI &a) { a.setIndent(10); }, "invalid indent parameter ('invalid range')"},
        {"message-indent -2", [](YangAPI &a) { a.setMessageIndent(-2); },
         "invalid indent parameter ('invalid range')"},
        {"keepalive 0", [](YangAPI &a) { a.setKeepalive(0); },
         "invalid keep-alive interval ('invalid range')"},
        {"keepalive 3601", [](YangAPI &a) { a.setKeepalive(3601); },
         "invalid keep-alive interval ('invalid range')"},
    };
    for (const Case &c : cases) {
        try {
            c.set(api);
            ADD_FAILURE() << c.what;
        } catch (const StatusFailure &e) {
            EXPECT_EQ(e.status(), ERR_INVALID_RANGE) << c.what;
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
}

// Start-up at debug2 logs every argument and the final parameters; a secret only as "****",
// in both argument forms.
TEST_F(Facade, PasswordsNeverReachTheLog) {
    char prog[] = "prog";
    char joined[] = "--password=pw9";
    char flag[] = "--enable-password";
    char secret[] = "pw9x";
    char *argv[] = {prog, joined, flag, secret, nullptr};
    std::string text;
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
        YangAPI api(4, argv, 1, nullptr, LOG_DEBUG_DEBUG2);
        text = log.text();
    }
    EXPECT_NE(text.find("arg1: --password=****"), std::string::npos) << text;
    EXPECT_NE(text.find("arg3: ****"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw9"), std::string::npos) << text;
}

TEST(FacadeMaps, DisplayModeMapReadsTheEncodedForms) {
    EXPECT_EQ(tesk::displayModeMap.size(), 9u);
    for (uint32_t v = 0; v < 6; ++v) {
        EXPECT_EQ(tesk::displayModeMap.at(tesk::displayModeName(v)), v);
    }
    EXPECT_TRUE(tesk::displayModeName(6).isNull());
    EXPECT_EQ(tesk::displayModeMap.at(tesk::xstring("<display-mode>xml</display-mode>")), 3u);
    EXPECT_EQ(tesk::displayModeMap.at(tesk::xstring("<display-mode>xml-nons</display-mode>")), 4u);
    EXPECT_EQ(tesk::displayModeMap.at(tesk::xstring("{\n\"display-mode\":\"json\"\n}")), 5u);
}

}  // namespace
