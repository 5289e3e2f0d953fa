// The enable password: its file read at start-up in every program mode and written back at
// shut-down, owner-only, through a sibling renamed over it and never over another program's
// newer copy; the checks configure and enable mode run before they are entered; the
// enable-password command; and no typed password in the log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api-yangapi.h"
#include "mgr_conn_settings.h"
#include "qmx_mem.h"
#include "qrn_run.h"
#include "quarn_cmd.h"
#include "quarn_files.h"
#include "quarn_passwd.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

const std::string MAGIC(68, 'e');

// A string field as text, "" for none.
std::string text_of(const xmlChar *field) {
    return field ? S(field) : std::string();
}

mode_t file_mode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Another program's write: new content and a modification time well after the engine's.
void rewrite_later(const std::string &path, const std::string &text) {
    tesk_test::write_file(path, text);
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void set_string(xmlChar **field, const char *text) {
    qmx_mem_free(*field);
    *field = text ? xml_strdup(X(text)) : nullptr;
}

// An engine in a program mode, HOME in the test's folder, not interactive (as inside the
// desktop program: what a command prints goes to the log) unless asked. The shell (mode 2)
// connects to its local server at start-up: the stand-in server runs for it with its
// information file.
class Passwd : public ::testing::Test {
protected:
    void TearDown() override {
        stop();
        mgr_set_subsys_info_dir(nullptr);
        mgr_set_connect_magic(nullptr);
    }
    void start(int mode, std::vector<std::string> args = {}, bool interactive = false) {
        if (mode == 2) {
            local_server_ = std::make_unique<tesk_test::PeerProcess>(std::vector<std::string>{
                "python3", (tesk_test::source_root() / "tests" / "peers" / "local_server_peer.py").string(),
                "--magic", MAGIC, "--record", dir_.file("local.txt"), "--info-dir", dir_.str()});
            ASSERT_NE(local_server_->port(), 0);
            ASSERT_EQ(mgr_set_subsys_info_dir(dir_.str().c_str()), NO_ERR);
            ASSERT_EQ(mgr_set_connect_magic(MAGIC.c_str()), NO_ERR);
        }
        if (mode == 4) {
            api_ = std::make_unique<tesk::YangAPI>(0, nullptr, 4);
        } else {
            args.insert(args.begin(), "prog");
            if (!interactive) {
                args.emplace_back("--batch-mode=true");
            }
            std::vector<char *> argv;
            for (std::string &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            api_ = std::make_unique<tesk::YangAPI>(static_cast<int>(args.size()), argv.data(), mode);
        }
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_NE(session_, nullptr);
    }
    void stop() {
        lock_ = api_lock_t();
        api_.reset();
        local_server_.reset();
    }
    std::string password_dir() const { return dir_.file(".dararez"); }
    std::string password_file() const { return dir_.file(".dararez/.ravav-evu.pswd"); }
    void write_password_file(const std::string &text) {
        std::filesystem::create_directories(password_dir());
        tesk_test::write_file(password_file(), text);
    }

    tesk_test::TempDir dir_;
    tesk_test::EnvGuard home_{"HOME", dir_.str().c_str()};
    tesk_test::EnvGuard modpath_{"DARAREZ_MODPATH",
                                 (tesk_test::source_root() / "netconf" / "modules").string().c_str()};
    std::unique_ptr<tesk_test::PeerProcess> local_server_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    session_cb_t *session_ = nullptr;
};

// In the client, the shell and the desktop program alike, a file present at start-up puts its
// verifier in force (its time recorded), so entering configure or enable mode asks for the
// password (on the console when the engine is interactive) and stops there with 273; a
// verifier that was read, not changed, is not written back.
TEST_F(Passwd, AFileAtStartUpIsInForceInEveryMode) {
    const struct {
        int mode;
        bool interactive;
    } cases[] = {{1, true}, {1, false}, {2, false}, {4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.interactive ? " interactive" : ""));
        write_password_file("verifier-7\n");
        const auto before = std::filesystem::last_write_time(password_file());
        ASSERT_NO_FATAL_FAILURE(start(c.mode, {}, c.interactive));
        EXPECT_TRUE(server_->enable_password_set);
        EXPECT_EQ(S(server_->enable_password), "verifier-7");
        EXPECT_NE(get_def_quarn_file_mtime(QUARN_FILE_PASSWORD), 0);
        {
            LogCapture log(LOG_DEBUG_INFO);
            testing::internal::CaptureStdout();
            EXPECT_EQ(check_local_passwd_file(server_), ERR_OPERATION_NOT_SUPPORTED);
            const std::string console = testing::internal::GetCapturedStdout();
            EXPECT_EQ(console, c.interactive ? "\nEnter password: " : "");
            EXPECT_EQ(log.text().find("\nEnter password: ") != std::string::npos, !c.interactive)
                << log.text();
        }
        EXPECT_TRUE(server_->enable_password_set) << "still in force";
        stop();
        EXPECT_EQ(tesk_test::read_file(password_file()), "verifier-7\n");
        EXPECT_EQ(std::filesystem::last_write_time(password_file()), before);
    }
}

// The verifier is the first line without its line end, at most 4095 bytes; an empty file gives
// an empty one; no file, none in force.
TEST_F(Passwd, LoadTakesTheFirstLine) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const struct {
        const char *what;
        const char *content;  // null: no file
        bool in_force;
        std::string verifier;
    } cases[] = {
        {"no file", nullptr, false, ""},
        {"line end", "abc$def\n", true, "abc$def"},
        {"no line end", "plain", true, "plain"},
        {"empty file", "", true, ""},
        {"second line", "one\ntwo\n", true, "one"},
        {"long line", nullptr, true, std::string(4095, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(password_file());
        if (c.content) {
            write_password_file(c.content);
        } else if (c.in_force) {
            write_password_file(std::string(5000, 'x') + "\n");
        }
        set_string(&server_->enable_password, "stale");
        server_->enable_password_set = TRUE;
        EXPECT_EQ(load_passwd(server_, nullptr), NO_ERR);
        EXPECT_EQ(server_->enable_password_set != FALSE, c.in_force);
        EXPECT_EQ(server_->enable_password != nullptr, c.in_force);
        EXPECT_EQ(text_of(server_->enable_password), c.verifier);
    }
    // A path that cannot be expanded (an unset variable) is logged and leaves none in force;
    // a save to it fails.
    const tesk_test::EnvGuard unset("TESK_PASSWD_NO_SUCH", nullptr);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(load_passwd(server_, X("$TESK_PASSWD_NO_SUCH/pswd")), NO_ERR);
    EXPECT_FALSE(server_->enable_password_set);
    EXPECT_NE(log.text().find("\nError: Expand source '$TESK_PASSWD_NO_SUCH/pswd' failed (operation failed)"),
              std::string::npos)
        << log.text();
    EXPECT_NE(save_passwd(server_, X("$TESK_PASSWD_NO_SUCH/pswd")), NO_ERR);
}

// A save replaces the file whole through a 0600 sibling (none left behind), whatever mode the
// old file had; another program's newer file is left alone (2002); a file that cannot be made
// is an error, logged, and the password stays unsaved.
TEST_F(Passwd, SaveReplacesTheFileOwnerOnly) {
    write_password_file("old-verifier\n");
    ASSERT_EQ(::chmod(password_file().c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(start(1));
    set_string(&server_->enable_password, "new-verifier");
    server_->enable_password_unsaved = TRUE;
    EXPECT_EQ(save_passwd(server_, nullptr), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(password_file()), "new-verifier");
    EXPECT_EQ(file_mode(password_file()), 0600u);
    EXPECT_FALSE(server_->enable_password_unsaved);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(password_dir())) {
        if (const std::string name = entry.path().filename().string();
            name.rfind(".ravav-evu.pswd", 0) == 0) {
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{".ravav-evu.pswd"});

    // The engine's own write was recorded: saving again goes ahead.
    EXPECT_EQ(save_passwd(server_, nullptr), NO_ERR);
    ASSERT_NO_FATAL_FAILURE(rewrite_later(password_file(), "theirs"));
    server_->enable_password_unsaved = TRUE;
    EXPECT_EQ(save_passwd(server_, nullptr), INFO_OPERATION_CANCELED);
    EXPECT_EQ(tesk_test::read_file(password_file()), "theirs");
    EXPECT_TRUE(server_->enable_password_unsaved);

    LogCapture log(LOG_DEBUG_INFO);
    const std::string nowhere = dir_.file("missing/folder/pswd");
    EXPECT_NE(save_passwd(server_, X(nowhere.c_str())), NO_ERR);
    EXPECT_NE(log.text().find("\nError: Open passwd file '" + nowhere + "' failed"), std::string::npos)
        << log.text();
    EXPECT_TRUE(server_->enable_password_unsaved);
}

// Shut-down writes a password that is in force and unsaved, owner-only, and only that one.
TEST_F(Passwd, ShutDownWritesOnlyAnUnsavedPassword) {
    for (const bool unsaved : {true, false}) {
        SCOPED_TRACE(unsaved ? "unsaved" : "saved");
        std::filesystem::remove(password_file());
        ASSERT_NO_FATAL_FAILURE(start(1));
        set_string(&server_->enable_password, "made-at-run-time");
        server_->enable_password_set = TRUE;
        server_->enable_password_unsaved = unsaved ? TRUE : FALSE;
        stop();
        EXPECT_EQ(std::filesystem::exists(password_file()), unsaved);
        if (unsaved) {
            EXPECT_EQ(tesk_test::read_file(password_file()), "made-at-run-time");
            EXPECT_EQ(file_mode(password_file()), 0600u);
        }
    }
}

// Removing: the file goes and the flags are cleared; a file already gone is no error; a delete
// that fails for another reason returns its status; another program's newer file stays (2002).
TEST_F(Passwd, RemoveReportsAFailedDelete) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const std::string busy = dir_.file("busy");  // a folder with an entry cannot be unlinked
    std::filesystem::create_directories(busy + "/inside");
    const struct {
        const char *what;
        const char *content;  // null: no file at the default path
        bool other_program;
        std::string path;  // empty: the default
        status_t res;      // -1: any failure
    } cases[] = {
        {"present", "v", false, "", NO_ERR},
        {"already gone", nullptr, false, "", NO_ERR},
        {"cannot delete", nullptr, false, busy, static_cast<status_t>(-1)},
        {"another program's", "v", true, "", INFO_OPERATION_CANCELED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(password_file());
        if (c.content) {
            write_password_file(c.content);
            ASSERT_EQ(load_passwd(server_, nullptr), NO_ERR);
        }
        if (c.other_program) {
            ASSERT_NO_FATAL_FAILURE(rewrite_later(password_file(), "theirs"));
        }
        server_->enable_password_set = TRUE;
        server_->enable_password_unsaved = TRUE;
        const status_t res = remove_passwd_file(server_, c.path.empty() ? nullptr : X(c.path.c_str()));
        if (c.res == static_cast<status_t>(-1)) {
            EXPECT_NE(res, NO_ERR);
            EXPECT_NE(res, INFO_OPERATION_CANCELED);
            EXPECT_TRUE(std::filesystem::exists(busy));
        } else {
            EXPECT_EQ(res, c.res);
        }
        EXPECT_EQ(std::filesystem::exists(password_file()), c.other_program);
        EXPECT_EQ(server_->enable_password_set == FALSE, c.res != INFO_OPERATION_CANCELED);
    }
}

// Before configure or enable mode: a password in force with its file asks for it (273); with
// its file deleted by hand it is forgotten with the two warnings (0); none in force, 0.
TEST_F(Passwd, TheCheckBeforeTheModeAsksOrForgets) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const struct {
        const char *what;
        bool in_force;
        bool file;
        status_t res;
        std::vector<std::string> logged;
        bool still_in_force;
    } cases[] = {
        {"in force", true, true, ERR_OPERATION_NOT_SUPPORTED, {"\nEnter password: "}, true},
        {"deleted by hand",
         true,
         false,
         NO_ERR,
         {"\nWarning:The password file was manually deleted while zo-vizid is running.",
          "\nEnable password is now unset. The privilage mode will not be active"},
         false},
        {"none in force", false, true, NO_ERR, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(password_file());
        if (c.file) {
            write_password_file("v");
        }
        server_->enable_password_set = c.in_force ? TRUE : FALSE;
        set_string(&server_->enable_password, c.in_force ? "v" : nullptr);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(check_local_passwd_file(server_), c.res);
        for (const std::string &line : c.logged) {
            EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n--- in ---" << log.text();
        }
        if (c.logged.empty()) {
            EXPECT_EQ(log.text(), "");
        }
        EXPECT_EQ(server_->enable_password_set != FALSE, c.still_in_force);
        EXPECT_EQ(server_->enable_password != nullptr, c.still_in_force);
    }
}

// A new password is counted in bytes: under 8 is refused (233), 8 or more asks for it again
// (273); with one in force nothing is asked (0).
TEST_F(Passwd, ANewPasswordNeedsEightBytes) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const struct {
        const char *typed;
        bool in_force;
        status_t res;
        const char *logged;
    } cases[] = {
        {"1234567", false, ERR_MISSING_PARAMETER, "\nError: Password must be at least 8 characters\n"},
        {"12345678", false, ERR_OPERATION_NOT_SUPPORTED, "\nRe-enter password: "},
        {"p\xc3\xa4sswor", false, ERR_OPERATION_NOT_SUPPORTED,
         "\nRe-enter password: "},  // 7 letters, 8 bytes
        {"", false, ERR_MISSING_PARAMETER, "\nError: Password must be at least 8 characters\n"},
        {"1234567", true, NO_ERR, "\nenable-password is already set."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        server_->enable_password_set = c.in_force ? TRUE : FALSE;
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(check_new_enable_password(server_, X(c.typed)), c.res);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find(c.typed[0] ? c.typed : "\x01"), std::string::npos) << "never the password";
    }
    server_->enable_password_set = FALSE;
}

// The shell's enable-password command: refused outside configure mode unless the shell's enable
// mode is in use (274); the password parameter is needed (233) and cannot change one in force
// (274); otherwise it is kept whole as the new password, an empty one changing nothing.
TEST_F(Passwd, TheEnablePasswordCommandKeepsTheNewPassword) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    quarn_command_t *command = find_quarn_command(server_, X("enable-password"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->command_fn, do_enable_password);
    quarn_vars_t *vars = get_quarn_vars();
    const boolean saved_enable_mode = vars->with_enable_mode;
    const struct {
        const char *what;
        bool config_mode;
        bool enable_mode;
        bool in_force;
        const char *params;
        status_t res;
        const char *kept;  // new_enable_password after, null for none
        const char *logged;
    } cases[] = {
        {"neither mode", false, false, false, " password=Secret-No1", ERR_OPERATION_FAILED, nullptr,
         "\nError: configure mode is not active\n"},
        {"configure mode", true, false, false, " password=Secret-No1", NO_ERR, "Secret-No1", ""},
        {"enable mode", false, true, false, " password=Short", NO_ERR, "Short", ""},
        {"no parameter", true, false, false, "", ERR_MISSING_PARAMETER, nullptr,
         "\nError: Missing 'password' parameter\n"},
        {"in force", true, false, true, " password=Secret-No1", ERR_OPERATION_FAILED, nullptr,
         "\nError: Cannot change password when config-enable is set.\n"},
        {"empty", true, false, false, " password=\"\"", NO_ERR, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        session_->config_mode = c.config_mode ? TRUE : FALSE;
        vars->with_enable_mode = c.enable_mode ? TRUE : FALSE;
        server_->enable_password_set = c.in_force ? TRUE : FALSE;
        set_string(&server_->new_enable_password, nullptr);
        const std::string line = std::string("enable-password") + c.params;
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(do_enable_password(server_, session_, command->rpc, X(line.c_str()),
                                     static_cast<uint32_t>(std::strlen("enable-password"))),
                  c.res);
        EXPECT_EQ(text_of(server_->new_enable_password), c.kept ? c.kept : "");
        EXPECT_EQ(server_->new_enable_password != nullptr, c.kept != nullptr);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    session_->config_mode = FALSE;
    server_->enable_password_set = FALSE;
    vars->with_enable_mode = saved_enable_mode;
}

// What a user types in the shell reaches the log with its password as "****", in every form of
// the two commands that take one, at every log level.
TEST_F(Passwd, NoTypedPasswordInTheLog) {
    ASSERT_NO_FATAL_FAILURE(start(2, {"--with-enable-mode=true"}));
    const struct {
        const char *line;
        const char *echo;
    } cases[] = {
        {"enable password=Typed-Pass-1", "enable password=****"},
        {"enable password Typed-Pass-1", "enable password ****"},
        {"enable password=\"Typed Pass 1\"", "enable password=****"},
        {"enable-password password=Typed-Pass-1", "enable-password password=****"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log(LOG_DEBUG_DEBUG4);
        std::string line = c.line;
        (void)quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
        EXPECT_NE(log.text().find(c.echo), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Typed"), std::string::npos) << log.text();
    }
}

}  // namespace
