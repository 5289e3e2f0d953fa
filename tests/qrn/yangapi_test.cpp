// The engine facade: one object, start-up in the desktop program's mode with its private
// folders, refusals, shut-down, the typed configuration variables and the version request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "api-status.h"
#include "api-yangapi.h"
#include "device_cfg.h"
#include "hb_tree.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "qmx_settings.h"
#include "qmxmod_index.h"
#include "qmxmod_result.h"
#include "quarn.h"
#include "quarn_cmd.h"
#include "quarn_files.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "xml_wr.h"

namespace {

using tesk::StatusFailure;
using tesk::YangAPI;

// Each test gets its own temporary directory as HOME, so whatever start-up creates or reads under
// the home folder starts out empty. The directory is declared before the two guards, so it is
// built before SetUp uses its name and is destroyed after them.
class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    }
    // Turns a name relative to the temporary HOME into a full path, so ".config" becomes the
    // .config folder that start-up itself uses.
    std::string path(const std::string &rel) const { return dir_.str() + "/" + rel; }
    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
};

// What a constructor's failure says.
template <typename F>
std::string failure_text(F f) {
    // Only exceptions derived from std::exception are turned into text. A call that succeeds gives
    // "no failure", so a missing refusal shows up as a readable mismatch in EXPECT_EQ and not as a
    // crash.
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

// The object lives in an inner block so that both halves can be checked: the running engine inside
// it, and afterwards what destruction leaves behind. The folders stay on disk, while the instance
// pointer and the default context are gone.
TEST_F(Facade, DesktopModeStartsTheThreadTheDefaultContextAndPrivateFolders) {
    {
        YangAPI api(0, nullptr, 4);
        EXPECT_EQ(YangAPI::instanceOrNull(), &api);
        EXPECT_TRUE(YangAPI::ioThreadEnabled());
        EXPECT_TRUE(YangAPI::ioThreadRunning());
        EXPECT_TRUE(quarn_startup_finished());
        // The I/O thread is running by now, so the context is read under the API lock. The lock is
        // declared after the object and is therefore released before the object's destructor runs.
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
        // The mask drops the file type bits and keeps the permissions: a directory with mode
        // 040700 gives 0700 and passes, one with 040755 gives 0755 and fails. The parents .config
        // and TeskWorks are held to the same owner-only rule as the folders below them.
        EXPECT_EQ(sb.st_mode & 0777, 0700u) << rel;
    }
    struct stat sb {};
    // A non-zero result means the path does not exist: this mode must not create a .dararez folder
    // in HOME.
    EXPECT_NE(::stat(path(".dararez").c_str(), &sb), 0);
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_EQ(get_default_server_cb(), nullptr);
}

// Walks one process through the object's whole life: a second object is refused while the first
// lives, shutdown() may be repeated and followed by destruction, and after that a new object can
// start the engine again.
TEST_F(Facade, OneObjectAtATimeAndShutDownOnce) {
    auto first = std::make_unique<YangAPI>(0, nullptr, 4);
    EXPECT_EQ(failure_text([] { YangAPI second(0, nullptr, 4); }),
              "a YangAPI object already exists, can't create a second ('too many entries')");
    // The refused constructor must not disturb the registration of the object that is already
    // there.
    EXPECT_EQ(YangAPI::instanceOrNull(), first.get());
    first->shutdown();
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_FALSE(YangAPI::ioThreadRunning());
    // The second call and the destructor after it find the engine already down, and neither may
    // fail or shut it down again.
    first->shutdown();
    first.reset();
    EXPECT_EQ(failure_text([] { YangAPI::instance(); }), "YangAPI object has not been created yet");
    YangAPI again(0, nullptr, 4);
    // instance() throws when there is no object, as checked just above, whereas instanceOrNull()
    // returns null. Here it must find the new object and not a leftover of the first.
    EXPECT_EQ(&YangAPI::instance(), &again);
    EXPECT_NE(get_default_server_cb(), nullptr);
}

// The refusal has to come before any folder is made. The temporary HOME begins empty, so a single
// entry in it afterwards would show that start-up had already begun to work.
TEST_F(Facade, ModeFiveIsRefusedBeforeAnythingIsTouched) {
    EXPECT_EQ(failure_text([] { YangAPI api(0, nullptr, 5); }),
              "quarn_init returned error ('operation not supported')");
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.str()));
}

TEST_F(Facade, VersionSetsTheQuitFlagAndReadsNoSavedFile) {
    // Arguments are writable char arrays because argv holds char pointers, which string literals
    // do not convert to. The list ends in a null pointer that argc does not count.
    char prog[] = "prog";
    char version[] = "--version";
    char *argv[] = {prog, version, nullptr};
    bool quit = false;
    // An earlier object in library mode switched the engine's printing off.
    YangAPI::enableStdout();
    testing::internal::CaptureStdout();
    {
        YangAPI api(2, argv, 1, &quit);
        // Asking for the version is not a failure: the constructor returns normally and tells the
        // caller through the quit flag. Start-up stays unfinished and no I/O thread is enabled.
        EXPECT_TRUE(quit);
        EXPECT_FALSE(YangAPI::ioThreadEnabled());
        EXPECT_FALSE(quarn_startup_finished());
    }
    // Pushes out what stdio still buffers before the captured text is taken.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test. The version number that follows is left unchecked, and the next line fixes just the
    // closing blank line.
    EXPECT_EQ(out.rfind("\nravav-evu version ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

// A parameter the engine does not know makes the constructor throw, and no instance may stay
// registered after the failed start.
TEST_F(Facade, UnknownStartupParameterStopsStartUp) {
    char prog[] = "prog";
    char bad[] = "--no-such-parameter=1";
    char *argv[] = {prog, bad, nullptr};
    EXPECT_EQ(failure_text([&] { YangAPI api(2, argv, 1); }),
              "quarn_init returned error ('unknown parameter')");
    EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
}

TEST_F(Facade, OutOfRangeSettingsThrowAndWriteNothing) {
    tesk::Session::_ensureBridges();
    YangAPI api(0, nullptr, 4);
    // A value in range first, so that a refused write would show as a change.
    api.setIndent(3);
    api.setMessageIndent(2);
    api.setKeepalive(7);
    // One row per refused write: the setter to try, a reader that gives the current value as text,
    // and the expected message. The lambdas capture nothing, which is what lets them convert to
    // plain function pointers.
    struct Case {
        const char *what;
        void (*set)(YangAPI &);
        std::string (*read)(YangAPI &);
        const char *text;
    };
    const auto indent = [](YangAPI &a) { return std::to_string(a.getIndent()); };
    const auto messageIndent = [](YangAPI &a) { return std::to_string(a.getMessageIndent()); };
    // Joins the on/off flag and the interval into one text, so an interval of 7 that is switched
    // on reads "1/7". A refused write that changed either half would then show up in the
    // comparison.
    const auto keepalive = [](YangAPI &a) {
        const auto [on, interval] = a.getKeepalive();
        return std::to_string(on) + "/" + std::to_string(interval);
    };
    // The indent and keep-alive rows sit one step outside the limits: 9 is accepted as an indent
    // and 10 is not, 1 and 3600 are accepted as intervals while 0 and 3601 are not. The message
    // indent shares its error text with the plain indent.
    const std::vector<Case> cases = {
        {"indent 0", [](YangAPI &a) { a.setIndent(0); }, indent,
         "invalid indent parameter ('invalid range')"},
        {"indent 10", [](YangAPI &a) { a.setIndent(10); }, indent,
         "invalid indent parameter ('invalid range')"},
        {"message-indent -2", [](YangAPI &a) { a.setMessageIndent(-2); }, messageIndent,
         "invalid indent parameter ('invalid range')"},
        {"keepalive 0", [](YangAPI &a) { a.setKeepalive(0); }, keepalive,
         "invalid keep-alive interval ('invalid range')"},
        {"keepalive 3601", [](YangAPI &a) { a.setKeepalive(3601); }, keepalive,
         "invalid keep-alive interval ('invalid range')"},
    };
    for (const Case &c : cases) {
        const std::string before = c.read(api);
        try {
            c.set(api);
            // Reached only when the setter did not throw. It records the failure without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << c.what;
        } catch (const StatusFailure &e) {
            EXPECT_EQ(e.status(), ERR_INVALID_RANGE) << c.what;
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
        EXPECT_EQ(c.read(api), before) << c.what;
    }
    // The loop compares each value with itself before and after the write. These lines check the
    // actual numbers, so the values set at the start must have survived the whole series.
    EXPECT_EQ(api.getIndent(), 3u);
    EXPECT_EQ(api.getMessageIndent(), 2);
    EXPECT_EQ(api.getKeepalive(), std::make_pair(true, uint16_t{7}));
}

// The typed settings through the live default session: what is set reads back, in plain form
// whatever the display mode, and a read leaves the display mode as it was.
TEST_F(Facade, SettingsReadBackPlainUnderEveryDisplayMode) {
    tesk::Session::_ensureBridges();
    YangAPI api(0, nullptr, 4);
    // The lowest and the highest interval are both accepted and switch keep-alive on.
    api.setKeepalive(1);
    EXPECT_EQ(api.getKeepalive(), std::make_pair(true, uint16_t{1}));
    api.setKeepalive(3600);
    EXPECT_EQ(api.getKeepalive(), std::make_pair(true, uint16_t{3600}));
    api.setIndent(9);
    EXPECT_EQ(api.getIndent(), 9u);
    api.setTimeout(45);
    api.setIndent(4);
    api.setAutohistory(false);
    // Modes 3, 4 and 5 are the ones whose values can come wrapped in XML or JSON, as the map test
    // at the end shows. The getters must still return the bare number or boolean in each of them.
    for (uint32_t mode : {5u, 3u, 4u, 1u, 0u}) {
        SCOPED_TRACE(mode);
        api.setDisplayMode(mode);
        EXPECT_EQ(api.getTimeout(), 45u);
        EXPECT_EQ(api.getIndent(), 4u);
        EXPECT_FALSE(api.getAutohistory());
        EXPECT_EQ(api.getKeepalive(), std::make_pair(true, uint16_t{3600}));
        // Read last, so it also shows that the four getters before it left the mode unchanged. The
        // mode has to be read correctly while it is itself in force.
        EXPECT_EQ(api.getDisplayMode(), mode);
    }
}

// The library-mode client picks the newest revision through the best-match index, and
// start-up finds the modules of the search path once; a host running its own passes is no
// library and keeps the library's setting.
TEST_F(Facade, StartUpIndexesTheModuleSearchPath) {
    struct Case {
        const char *what;
        bool desktop;
        bool bestmatch;
    };
    for (const Case &c : {Case{"desktop", true, true}, Case{"host in mode 1", false, false}}) {
        SCOPED_TRACE(c.what);
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        // Held by pointer because the two rows need different constructor arguments. Mode 4 runs
        // without a command line here, while mode 1 gets one with just the program name.
        std::unique_ptr<YangAPI> api =
            c.desktop ? std::make_unique<YangAPI>(0, nullptr, 4) : std::make_unique<YangAPI>(1, argv, 1);
        api_lock_t lock = YangAPI::api_lock();
        // Checks the setting and the state of the index separately: with best match on, the index
        // must also be ready, and with it off, neither may be set.
        EXPECT_EQ(qmx_get_bestmatch() != FALSE, c.bestmatch);
        EXPECT_EQ(qmxmod_bestmatch_ready() != FALSE, c.bestmatch);
        bool found = false;
        for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(get_modlibQ()); sr && !found;
             sr = dlq_nextRec(sr)) {
            // The null check comes first because building a std::string from a null pointer is
            // undefined. The loop ends at the first match or at the end of the queue.
            found = sr->module && std::string(reinterpret_cast<const char *>(sr->module)) == "ravav-evu";
        }
        EXPECT_TRUE(found) << "the engine's own module is on the search path";
        // The object is destroyed explicitly on the next line while the lock variable is still in
        // scope, so the lock has to be given up by hand here. In tests that leave destruction to
        // the end of the scope, the declaration order does this.
        lock.unlock();
        api.reset();
    }
}

// The saved-file tracking follows the file the configuration names, as set through the facade.
TEST_F(Facade, TrackingFollowsTheConfiguredFile) {
    tesk::Session::_ensureBridges();
    YangAPI api(0, nullptr, 4);
    {
        // The inner block ends the lock before the setter is called, and the lock is taken afresh
        // for the second look. The tracked path must first equal the configured one, and the
        // devices file must lie in the settings folder.
        api_lock_t lock = YangAPI::api_lock();
        status_t res = NO_ERR;
        EXPECT_STREQ(get_def_quarn_file_path(QUARN_FILE_USERVARS, &res), get_quarn_vars()->uservars_file);
        EXPECT_EQ(res, NO_ERR);
        EXPECT_NE(std::string(get_def_quarn_file_path(QUARN_FILE_DEVICES, &res)).find("vure-zuzed"),
                  std::string::npos);
    }
    // Neither the folder nor the file exists. The test is about which path is tracked, not about
    // reading or writing it.
    const std::string moved = path("elsewhere/uservars.xml");
    api.setUservarsFile(moved);
    api_lock_t lock = YangAPI::api_lock();
    status_t res = NO_ERR;
    EXPECT_EQ(std::string(get_def_quarn_file_path(QUARN_FILE_USERVARS, &res)), moved);
}

// Start-up reads the saved devices and users files of the settings folder into the default
// context; a file it cannot read is reported and start-up goes on without it.
TEST_F(Facade, StartUpReadsTheSavedProfiles) {
    const std::string folder = path(".config/TeskWorks/vure-zuzed");
    // The folder and both files have to be in place before the object is built, since it is
    // start-up that reads them.
    std::filesystem::create_directories(folder);
    tesk_test::write_file(folder + "/.quarn_pro_devices.conf",
                          "saved-devices {\n  device edge {\n    server 192.0.2.7\n  }\n}\n");
    // This file is cut off before its braces close, so it cannot be parsed. The devices file above
    // is complete, which lets one start-up show both outcomes.
    tesk_test::write_file(folder + "/.quarn_pro_users.conf", "saved-users {\n  user {\n");
    YangAPI api(0, nullptr, 4);
    api_lock_t lock = YangAPI::api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    const device_cfg_t *edge = find_device_cfg(server_cb, tesk_test::X("edge"));
    ASSERT_NE(edge, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(edge->server), "192.0.2.7");
    // Nothing from the broken file may reach the context, not even a half-read user, and start-up
    // must still count as finished.
    EXPECT_EQ(dlq_firstRec<user_cfg_t>(&server_cb->userQ), nullptr);
    EXPECT_TRUE(quarn_startup_finished());
}

// Start-up at debug2 logs every argument and the final parameters; a secret only as "****",
// in both argument forms.
TEST_F(Facade, PasswordsNeverReachTheLog) {
    char prog[] = "prog";
    // The first secret is joined to its name with "=", the second stands alone as the argument
    // after its flag. That makes them arg1 and arg3 in the log, where the program name is arg0.
    char joined[] = "--password=pw9";
    char flag[] = "--enable-password";
    char secret[] = "pw9x";
    char *argv[] = {prog, joined, flag, secret, nullptr};
    std::string text;
    {
        // The capture has to exist before the object, because the lines of interest are written
        // during construction. The text is copied out while the capture is still alive.
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
        YangAPI api(4, argv, 1, nullptr, LOG_DEBUG_DEBUG2);
        text = log.text();
    }
    EXPECT_NE(text.find("arg1: --password=****"), std::string::npos) << text;
    EXPECT_NE(text.find("arg3: ****"), std::string::npos) << text;
    // One search covers both secrets, because "pw9" is also the beginning of "pw9x".
    EXPECT_EQ(text.find("pw9"), std::string::npos) << text;
}

// Polls until the condition holds or five seconds pass.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the clock, so it is tried at least once and a state already
    // reached returns at once. The steady clock keeps the limit unaffected by changes to the
    // system time.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts matches that do not overlap, as each search resumes behind the previous match: "aa"
// occurs twice in "aaaa", at 0 and 2. The part must not be empty, or the position would never
// advance.
size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// The interrupt reaches the engine in the thread's pass: with the break key on "program" the
// thread ends by itself, with "command" only the current wait breaks. Either way destruction
// shuts the engine down once and still writes the devices the context marked as changed.
TEST_F(Facade, InterruptFollowsTheBreakKeyAndDestructionStillSaves) {
    struct Case {
        const char *what;
        const char *arg;  // null: the default, "program"
        bool stops;
    };
    const Case cases[] = {{"default", nullptr, true},
                          {"program", "--break-key-mode=program", true},
                          {"command", "--break-key-mode=command", false}};
    const std::string devices = path(".config/TeskWorks/vure-zuzed/.quarn_pro_devices.conf");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous round saved, so that the file found at the end can only come
        // from this round.
        std::filesystem::remove(devices);
        char prog[] = "prog";
        // The string owns the writable bytes argv points to and must outlive the constructor call.
        // Without an argument it is empty, and argc is passed as 1 so that the slot is not
        // counted.
        std::string arg = c.arg ? c.arg : "";
        char *argv[] = {prog, arg.data(), nullptr};
        std::string text;
        {
            tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
            // Handlers are asked for just around the construction and the wish is withdrawn right
            // after it. They matter here because SIGINT without a handler would by default end the
            // whole test program.
            mgr_signal_set_handlers_wanted(TRUE);
            auto api = std::make_unique<YangAPI>(c.arg ? 2 : 1, argv, 4, nullptr, LOG_DEBUG_DEBUG2);
            mgr_signal_set_handlers_wanted(FALSE);
            ASSERT_TRUE(YangAPI::ioThreadRunning());
            {
                api_lock_t lock = YangAPI::api_lock();
                server_cb_t *server_cb = get_default_server_cb();
                ASSERT_NE(server_cb, nullptr);
                EXPECT_EQ(server_cb->break_key_mode, c.stops ? 1u : 2u);
                // Set by hand under the lock to stand for an unsaved change, which gives
                // destruction something to write.
                server_cb->autodevices = TRUE;
                server_cb->devices_changed = TRUE;
            }
            // raise() returns once the handler has run, but the engine acts on the interrupt
            // later, in its own thread's pass. That is why the results below are polled for and
            // not checked at once.
            ASSERT_EQ(std::raise(SIGINT), 0);
            if (c.stops) {
                EXPECT_TRUE(eventually([] { return !YangAPI::ioThreadRunning(); }));
                EXPECT_TRUE(YangAPI::shutdownRequested());
            } else {
                EXPECT_TRUE(eventually([] { return mgr_break_requested() != FALSE; }));
                EXPECT_TRUE(YangAPI::ioThreadRunning());
                EXPECT_FALSE(YangAPI::shutdownRequested());
            }
            // The interrupt alone saves nothing, even when it ended the thread. The file must
            // appear only with the reset that follows.
            EXPECT_FALSE(std::filesystem::exists(devices));
            api.reset();
            // Taken after the reset so that the shut-down lines are included, and before the block
            // ends the capture.
            text = log.text();
        }
        EXPECT_EQ(YangAPI::instanceOrNull(), nullptr);
        EXPECT_EQ(get_default_server_cb(), nullptr);
        // Exactly one shut-down is expected even where the thread had already stopped by itself
        // before the object was destroyed.
        EXPECT_EQ(occurrences(text, "Shutting down ravav-evu"), 1u) << text;
        EXPECT_TRUE(std::filesystem::exists(devices));
    }
}

// A real start-up registers the built-in table: the YANG-library cache command only with its
// switch on.
TEST_F(Facade, StartUpRegistersTheBuiltinCommands) {
    struct Case {
        const char *arg;
        uint64_t count;
        bool yanglib_cache;
    };
    // The counts differ by one, which is the cache command itself. No argument gives the same 85
    // as an explicit true, so the switch is on by default. Adding or removing a built-in command
    // means changing these numbers.
    const Case cases[] = {{nullptr, 85, true},
                          {"--with-yanglib-cache=true", 85, true},
                          {"--with-yanglib-cache=false", 84, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "no argument");
        char prog[] = "prog";
        std::string arg = c.arg ? c.arg : "";
        char *argv[] = {prog, arg.data(), nullptr};
        YangAPI api(c.arg ? 2 : 1, argv, 4);
        api_lock_t lock = YangAPI::api_lock();
        server_cb_t *server_cb = get_default_server_cb();
        ASSERT_NE(server_cb, nullptr);
        EXPECT_EQ(hb_tree_count(server_cb->cmdtree), c.count);
        EXPECT_EQ(find_quarn_command(server_cb, tesk_test::X("yanglib-cache")) != nullptr, c.yanglib_cache);
        EXPECT_NE(find_quarn_command(server_cb, tesk_test::X("sget")), nullptr);
    }
}

// The first session record is the context's default one: listed, current, found by name, and
// the context copies the configuration record's settings.
TEST_F(Facade, TheFirstRecordIsTheListedCurrentDefault) {
    YangAPI api(0, nullptr, 4);
    api_lock_t lock = YangAPI::api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    session_cb_t *first = server_cb->cur_session;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->default_session);
    EXPECT_EQ(dlq_count(&server_cb->session_cbQ), 1u);
    // Compares pointers and not names: the queue's first entry, the current session and the record
    // found as "default" must be one and the same object.
    EXPECT_EQ(dlq_firstRec<session_cb_t>(&server_cb->session_cbQ), first);
    EXPECT_EQ(find_session_cb(server_cb, tesk_test::X("default")), first);
    EXPECT_EQ(server_cb->program_mode, 1u);
    // Only the default record: nothing is connected, and it is never deleted or freed as a
    // context-owned one.
    EXPECT_EQ(count_connected_sessions(server_cb), 0u);
    delete_session_cb(server_cb, first);
    free_session_cbs(server_cb, FALSE);
    EXPECT_EQ(find_session_cb(server_cb, tesk_test::X("default")), first);
    EXPECT_EQ(server_cb->cur_session, first);
}

// yanglint takes the start-up container as the engine's module defines it: the parameter set of
// a real start-up, written by the engine, and hand-written instances, good and bad.
TEST_F(Facade, YanglintValidatesStartUpContainerInstances) {
    // An empty result means the tool could not be run, and the test is then skipped instead of
    // failed.
    if (!tesk_test::run_program_output({"yanglint", "--version"}, std::chrono::seconds(10))) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    const std::string modules = tesk_test::own_modules_dir().string();
    // Returns yanglint's exit status, where 0 means the instance was accepted.
    const auto lint = [&](const std::string &file) {
        return tesk_test::run_program(
            {"yanglint", "-p", modules, "-t", "config", modules + "/ravav-evu.yang", file});
    };
    {
        char prog[] = "prog";
        char a1[] = "--with-yanglib-cache=false";
        char a2[] = "--break-key-mode=command";
        char a3[] = "--timeout=40";
        char *argv[] = {prog, a1, a2, a3, nullptr};
        YangAPI api(4, argv, 4);
        api_lock_t lock = YangAPI::api_lock();
        // The parameter set belongs to the running engine, so it is checked and written out under
        // the lock while the object still exists.
        ASSERT_NE(get_cli_valset(), nullptr);
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        ASSERT_EQ(xml_wr_file(tesk_test::X(path("engine.xml").c_str()), get_cli_valset(), &attrs, TRUE, FALSE,
                              TRUE, FALSE, FALSE, 0, 2),
                  NO_ERR);
    }
    const std::string engine = tesk_test::read_file(path("engine.xml"));
    // Makes sure the written file really holds a parameter given on the command line. Without
    // this, an empty container could pass validation and prove nothing.
    EXPECT_NE(engine.find("with-yanglib-cache"), std::string::npos) << engine;
    EXPECT_EQ(lint(path("engine.xml")), 0) << engine;

    const std::string head = "<ravav-evu xmlns=\"urn:teskworks:params:xml:ns:yang:ravav-evu\">";
    struct Case {
        const char *what;
        const char *body;
        bool valid;
    };
    // The good rows cover repeated module entries and flags written as empty elements. Each bad
    // row holds a single wrong element, so a refusal can be traced to it. An indent of 10 is
    // refused here just as the setter refuses it.
    const Case cases[] = {
        {"settings",
         "<autohistory>false</autohistory><timeout>40</timeout><password>pw9</password>"
         "<break-key-mode>command</break-key-mode><module>a</module><module>b</module>",
         true},
        {"empty flags", "<version/><kqshell-exec-ok/>", true},
        {"indent out of range", "<indent>10</indent>", false},
        {"port out of range", "<port>0</port>", false},
        {"not a boolean", "<with-yanglib-cache>maybe</with-yanglib-cache>", false},
        {"unknown parameter", "<no-such-parameter>1</no-such-parameter>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("case.xml");
        tesk_test::write_file(file, head + c.body + "</ravav-evu>");
        EXPECT_EQ(lint(file) == 0, c.valid);
    }
}

// The nine entries are the six plain names for 0 to 5 and three encoded texts, for modes 3, 4 and
// 5. Each encoded text names the mode it maps to. Mode 6 is the first number without a name and
// gives a null string.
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
