// Saved-file tracking: the engine leaves a default profile file alone when another program (here
// python3 playing the desktop program's setup wizard) rewrote it between the engine's read and
// its save, never blocks on its own writes or on files named elsewhere, and compares times at
// full resolution.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-device.h"
#include "device_cfg.h"
#include "device_cfg_file.h"
#include "log.h"
#include "qrn/profile_fixture.h"
#include "quarn_files.h"
#include "server_cb.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "user_cfg_file.h"

namespace {

using profile_fixture::Context;
using profile_fixture::ProfileFiles;
using tesk_test::LogCapture;
using tesk_test::X;

// The wizard writes the file in place, as a second program would, and with a time given sets
// the file's modification time to it (nanoseconds). It runs once per test and takes one request
// a line (path and text in hex, the time or -1), answering "ok" when the file is written.
constexpr const char *WIZARD = R"(import os, sys
for line in sys.stdin:
    p, t, m = line.split()
    path, text, m = bytes.fromhex(p[1:]).decode(), bytes.fromhex(t[1:]), int(m)
    os.makedirs(os.path.dirname(path), 0o700, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, text)
    os.close(fd)
    if m >= 0:
        os.utime(path, ns=(m, m))
    print("ok", flush=True)
)";

class Wizard {
public:
    Wizard() {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0) {
            return;
        }
        if (pipe(from_child) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return;
        }
        const char *argv[] = {"python3", "-c", WIZARD, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const int err =
            posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        if (err != 0) {
            pid_ = -1;
        }
    }
    ~Wizard() {
        close(in_);
        if (pid_ > 0) {
            tesk_test::wait_program(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        }
        close(out_);
    }
    Wizard(const Wizard &) = delete;
    Wizard &operator=(const Wizard &) = delete;

    bool rewrite(const std::string &file, const std::string &text, int64_t mtime_ns) {
        const std::string line = "h" + hex(file) + " h" + hex(text) + " " + std::to_string(mtime_ns) + "\n";
        return pid_ > 0 && ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
               tesk_test::first_line(out_, std::chrono::seconds(30)) == "ok";
    }

private:
    static std::string hex(const std::string &text) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(text.size() * 2);
        for (const unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

int64_t mtime_ns(const std::string &file) {
    struct stat sb {};
    return ::stat(file.c_str(), &sb) == 0 ? sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec : -1;
}

// One tracked profile file as its reader and writer see it.
struct ProfileKind {
    const char *name;
    uint32_t kind;
    status_t (*save)(server_cb_t *, const xmlChar *);
    status_t (*load)(server_cb_t *, const xmlChar *, boolean);
    void (*add)(server_cb_t *, const char *);
    const char *file;  // below the program's settings folder
    const char *wizard_text;
};

void add_device(server_cb_t *cb, const char *name) {
    status_t res = NO_ERR;
    device_cfg_t *cfg = make_device_cfg(X(name), X("h.example"), 830, 3, nullptr, 0, nullptr, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_EQ(add_device_cfg(cb, cfg), NO_ERR);
}

void add_user(server_cb_t *cb, const char *name) {
    status_t res = NO_ERR;
    user_cfg_t *cfg = make_user_cfg(X(name), X("alice"), FALSE, X("pw"), nullptr, nullptr, FALSE, nullptr,
                                    nullptr, nullptr, nullptr, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_EQ(add_user_cfg(cb, cfg), NO_ERR);
}

const ProfileKind profile_kinds[] = {
    {"devices", QUARN_FILE_DEVICES, save_devices, load_devices, add_device, ".quarn_pro_devices.conf",
     "saved-devices {\n  device wiz {\n    server w.example\n  }\n}\n"},
    {"users", QUARN_FILE_USERS, save_users, load_users, add_user, ".quarn_pro_users.conf",
     "saved-users {\n  userid wiz {\n    user bob\n  }\n}\n"},
};

class QuarnFiles : public ProfileFiles {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProfileFiles::SetUp());
        // A wizard that died must fail its request, not the test program.
        signal(SIGPIPE, SIG_IGN);
        wizard_ = std::make_unique<Wizard>();
    }
    void TearDown() override {
        wizard_.reset();
        set_quarn_files_config(nullptr);
        ProfileFiles::TearDown();
    }
    // Without a time, the rewrite is a later change: file times move in ticks of the kernel's
    // coarse clock, so the file system's clock is first let past the file's present time.
    bool wizard(const std::string &file, const std::string &text, int64_t at_ns = -1) {
        if (at_ns < 0) {
            const std::string probe = home("clock-probe");
            const int64_t now = mtime_ns(file);
            for (int tries = 0; tries < 500; ++tries) {
                tesk_test::write_file(probe, "tick");
                if (mtime_ns(probe) > now) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return wizard_->rewrite(file, text, at_ns);
    }

    std::string bench_file(const ProfileKind &k) const {
        return home(std::string(".config/TeskWorks/vure-zuzed/") + k.file);
    }

    std::unique_ptr<Wizard> wizard_;
};

// The engine reads its default file, the wizard rewrites it, the engine's save is refused with
// 2002 and the wizard's text stays; a save to another path goes ahead and records nothing.
TEST_F(QuarnFiles, ARewriteBetweenReadAndSaveCancelsTheSave) {
    for (const ProfileKind &k : profile_kinds) {
        SCOPED_TRACE(k.name);
        reset_def_quarn_files();
        const std::string file = bench_file(k);
        const std::string other = home(std::string("other-") + k.file);
        Context ctx(k.name);
        ctx.cb->autodevices = ctx.cb->autousers = FALSE;
        ASSERT_NO_FATAL_FAILURE(k.add(ctx.cb, "mine"));

        ASSERT_EQ(k.save(ctx.cb, X(other.c_str())), NO_ERR);
        EXPECT_EQ(get_def_quarn_file_mtime(k.kind), 0) << "another path is never recorded";
        ASSERT_EQ(k.save(ctx.cb, nullptr), NO_ERR) << "nothing read yet, no file yet";
        ASSERT_EQ(k.load(ctx.cb, nullptr, TRUE), NO_ERR);
        const int64_t read_at = get_def_quarn_file_mtime(k.kind);
        EXPECT_EQ(read_at, mtime_ns(file)) << "the read recorded the file's time";

        ASSERT_TRUE(wizard(file, k.wizard_text));
        ASSERT_GT(mtime_ns(file), read_at);
        EXPECT_TRUE(check_def_file_mtime_changed(k.kind));
        EXPECT_EQ(k.save(ctx.cb, nullptr), INFO_OPERATION_CANCELED);
        EXPECT_EQ(check_for_saving_def_quarn_file(k.kind, X(file.c_str())), INFO_OPERATION_CANCELED);
        EXPECT_EQ(tesk_test::read_file(file), k.wizard_text) << "the wizard's file is left alone";

        EXPECT_EQ(k.save(ctx.cb, X(other.c_str())), NO_ERR);
        EXPECT_EQ(check_for_saving_def_quarn_file(k.kind, X(other.c_str())), NO_ERR);
        EXPECT_NE(tesk_test::read_file(other).find("mine"), std::string::npos);
        EXPECT_EQ(get_def_quarn_file_mtime(k.kind), read_at) << "the other path's write recorded nothing";

        // Reading the wizard's file again makes it the engine's copy, and saving goes ahead.
        ASSERT_EQ(k.load(ctx.cb, nullptr, TRUE), NO_ERR);
        EXPECT_FALSE(check_def_file_mtime_changed(k.kind));
        EXPECT_EQ(k.save(ctx.cb, nullptr), NO_ERR);
        EXPECT_NE(tesk_test::read_file(file).find("wiz"), std::string::npos);
    }
}

// Every write of the engine records the new time, so its next save is never taken for another
// program's change; a file the wizard first made after the engine looked (none then) does not
// block, and from that write on it is tracked.
TEST_F(QuarnFiles, OwnWritesAndFilesMadeLaterDoNotBlock) {
    for (const ProfileKind &k : profile_kinds) {
        SCOPED_TRACE(k.name);
        reset_def_quarn_files();
        const std::string file = bench_file(k);
        Context ctx(k.name);
        ctx.cb->autodevices = ctx.cb->autousers = FALSE;
        ASSERT_NO_FATAL_FAILURE(k.add(ctx.cb, "mine"));
        ASSERT_EQ(k.load(ctx.cb, nullptr, FALSE), NO_ERR) << "no file at start-up";
        EXPECT_EQ(get_def_quarn_file_mtime(k.kind), 0);

        ASSERT_TRUE(wizard(file, k.wizard_text));
        EXPECT_FALSE(check_def_file_mtime_changed(k.kind)) << "nothing recorded to be newer than";
        ASSERT_EQ(k.save(ctx.cb, nullptr), NO_ERR);
        EXPECT_NE(tesk_test::read_file(file).find("mine"), std::string::npos);
        EXPECT_EQ(get_def_quarn_file_mtime(k.kind), mtime_ns(file)) << "the engine's write is recorded";
        for (int again = 0; again < 3; ++again) {
            EXPECT_FALSE(check_def_file_mtime_changed(k.kind));
            EXPECT_EQ(k.save(ctx.cb, nullptr), NO_ERR) << "save " << again;
            EXPECT_EQ(get_def_quarn_file_mtime(k.kind), mtime_ns(file));
        }
        ASSERT_TRUE(wizard(file, k.wizard_text));
        EXPECT_EQ(k.save(ctx.cb, nullptr), INFO_OPERATION_CANCELED) << "tracked from the first write on";
    }
}

// Times are compared at full resolution: a rewrite in the same second as the read is newer; only
// a later time blocks.
TEST_F(QuarnFiles, ChangesWithinTheSecondOfTheReadCount) {
    struct Case {
        int64_t after_read_ns;
        status_t expected;
    };
    const std::vector<Case> cases{
        {500000000, INFO_OPERATION_CANCELED},
        {1, INFO_OPERATION_CANCELED},
        {0, NO_ERR},
        {-100000000, NO_ERR},
    };
    const std::string file = bench_file(profile_kinds[0]);
    constexpr int64_t read_ns = 1700000000LL * 1000000000LL + 200000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after_read_ns);
        reset_def_quarn_files();
        ASSERT_TRUE(wizard(file, profile_kinds[0].wizard_text, read_ns));
        Context ctx("second");
        ctx.cb->autodevices = FALSE;
        ASSERT_EQ(load_devices(ctx.cb, nullptr, TRUE), NO_ERR);
        ASSERT_EQ(get_def_quarn_file_mtime(QUARN_FILE_DEVICES), read_ns);
        ASSERT_TRUE(wizard(file, "saved-devices {\n}\n", read_ns + c.after_read_ns));
        EXPECT_EQ(check_def_file_mtime_changed(QUARN_FILE_DEVICES), c.expected != NO_ERR);
        EXPECT_EQ(save_devices(ctx.cb, nullptr), c.expected);
        EXPECT_EQ(tesk_test::read_file(file) == "saved-devices {\n}\n", c.expected != NO_ERR);
    }
}

// The paths of the kinds, by the bench flag and the configured file variables; numbers without a
// file and the flags that cannot be set.
boolean bench_on() {
    return TRUE;
}
boolean bench_off() {
    return FALSE;
}
const char *configured(uint32_t kind) {
    switch (kind) {
        case QUARN_FILE_DEVICES:
            return "~/mine/devices.conf";
        case QUARN_FILE_USERS:
            return "$TESK_UNSET_FOLDER/users.conf";
        default:
            return nullptr;
    }
}

TEST_F(QuarnFiles, KindsPathsAndFlags) {
    const quarn_files_config_t bench{bench_on, nullptr};
    const quarn_files_config_t plain{bench_off, configured};
    struct Case {
        const quarn_files_config_t *config;
        uint32_t kind;
        const char *path;  // null: none, status 4
    };
    const std::vector<Case> cases{
        {nullptr, QUARN_FILE_DEVICES, "~/.config/TeskWorks/vure-zuzed/.quarn_pro_devices.conf"},
        {&bench, QUARN_FILE_HISTORY, "~/.config/TeskWorks/vure-zuzed/.quarn_pro_history"},
        {&bench, QUARN_FILE_EVENT_HANDLERS, "~/.config/TeskWorks/vure-zuzed/.quarn_pro_event_handlers.conf"},
        {&bench, QUARN_FILE_PASSWORD, "$HOME/.dararez/.ravav-evu.pswd"},
        {&bench, QUARN_FILE_RPC_STATS, nullptr},
        {&bench, 11, nullptr},
        {&plain, QUARN_FILE_HISTORY, "~/.dararez/.quarn_pro_history"},
        {&plain, QUARN_FILE_ALIASES, "~/.dararez/.quarn_pro_aliases"},
        {&plain, QUARN_FILE_USERVARS, "~/.dararez/quarn_pro_uservars.xml"},
        {&plain, QUARN_FILE_SESSIONS, "~/.dararez/.quarn_pro_sessions.conf"},
        {&plain, QUARN_FILE_TESTS, "~/.dararez/quarn_pro_tests.conf"},
        {&plain, QUARN_FILE_DEVICES, "~/mine/devices.conf"},
        {&plain, QUARN_FILE_USERS, "$TESK_UNSET_FOLDER/users.conf"},
        {&plain, QUARN_FILE_SCHEMA_SERVERS, "~/.dararez/.quarn_pro_schema_servers.conf"},
        {&plain, QUARN_FILE_EVENT_HANDLERS, "~/.dararez/.quarn_pro_event_handlers.conf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        set_quarn_files_config(c.config);
        status_t res = ERR_OPERATION_FAILED;
        const char *path = get_def_quarn_file_path(c.kind, &res);
        if (c.path) {
            EXPECT_EQ(res, NO_ERR);
            EXPECT_STREQ(path, c.path);
        } else {
            EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(update_def_quarn_file_mtime(c.kind, X("/x")), ERR_INT_INVALID_VALUE);
        }
    }

    // The configured devices file is the tracked one, and the bench file no longer is.
    set_quarn_files_config(&plain);
    reset_def_quarn_files();
    const std::string mine = home("mine/devices.conf");
    {
        Context ctx("configured");
        ctx.cb->autodevices = FALSE;
        ASSERT_NO_FATAL_FAILURE(add_device(ctx.cb, "mine"));
        ASSERT_EQ(save_devices(ctx.cb, nullptr), NO_ERR);
        EXPECT_EQ(get_def_quarn_file_mtime(QUARN_FILE_DEVICES), mtime_ns(mine));
        ASSERT_TRUE(wizard(mine, "saved-devices {\n}\n"));
        EXPECT_EQ(save_devices(ctx.cb, nullptr), INFO_OPERATION_CANCELED);
        const std::string bench_devices = bench_file(profile_kinds[0]);
        std::filesystem::create_directories(std::filesystem::path(bench_devices).parent_path());
        EXPECT_EQ(save_devices(ctx.cb, X(bench_devices.c_str())), NO_ERR);
        EXPECT_EQ(check_for_saving_def_quarn_file(QUARN_FILE_DEVICES, X(bench_devices.c_str())), NO_ERR);
    }
    // A configured path that cannot be expanded (an unset variable) names no file to track.
    {
        tesk_test::EnvGuard unset("TESK_UNSET_FOLDER", nullptr);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_FALSE(check_def_file_mtime_changed(QUARN_FILE_USERS));
        EXPECT_TRUE(log.contains("\nError: check def file changes failed")) << log.text();
        EXPECT_EQ(check_for_saving_def_quarn_file(QUARN_FILE_USERS, X(mine.c_str())), NO_ERR);
    }
    set_quarn_files_config(nullptr);

    // Flags: the history's starts set; 8 reads false and, like 9, cannot be set.
    reset_def_quarn_files();
    EXPECT_TRUE(is_def_quarn_file_changed(QUARN_FILE_HISTORY));
    struct Flag {
        uint32_t kind;
        status_t set;
        boolean reads;
    };
    const std::vector<Flag> flags{
        {QUARN_FILE_ALIASES, NO_ERR, TRUE},
        {QUARN_FILE_DEVICES, NO_ERR, TRUE},
        {QUARN_FILE_EVENT_HANDLERS, NO_ERR, TRUE},
        {QUARN_FILE_SCHEMA_SERVERS, ERR_INT_INVALID_VALUE, FALSE},
        {QUARN_FILE_PASSWORD, ERR_INT_INVALID_VALUE, FALSE},
        {11, ERR_INT_INVALID_VALUE, FALSE},
    };
    for (const Flag &f : flags) {
        SCOPED_TRACE(f.kind);
        EXPECT_EQ(set_def_quarn_file_changed(f.kind, TRUE), f.set);
        EXPECT_EQ(is_def_quarn_file_changed(f.kind), f.reads);
    }
    EXPECT_EQ(check_for_saving_def_quarn_file(11, X("/x")), ERR_INT_INVALID_VALUE);
}

// The messages: a refused save warns from log level debug2 on, an allowed one of a changed copy
// tells so at debug4 and clears the flag.
TEST_F(QuarnFiles, MessagesOfTheCheck) {
    const std::string file = bench_file(profile_kinds[0]);
    const char *configured = "~/.config/TeskWorks/vure-zuzed/.quarn_pro_devices.conf";
    Context ctx("messages");
    ctx.cb->autodevices = FALSE;
    ASSERT_EQ(save_devices(ctx.cb, nullptr), NO_ERR);
    ASSERT_EQ(set_def_quarn_file_changed(QUARN_FILE_DEVICES, TRUE), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_DEBUG4);
        EXPECT_EQ(check_for_saving_def_quarn_file(QUARN_FILE_DEVICES, X(file.c_str())), NO_ERR);
        EXPECT_TRUE(log.contains(std::string("\nDevices are changed. save ") + configured + ".\n"))
            << log.text();
        EXPECT_FALSE(is_def_quarn_file_changed(QUARN_FILE_DEVICES));
    }
    ASSERT_TRUE(wizard(file, "saved-devices {\n}\n"));
    const std::string warning = std::string("\nWarning: Devices are not saved in ") + configured +
                                ".\nAnother client has modified this file.\n";
    for (const log_debug_t level : {LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG2}) {
        LogCapture log(level);
        EXPECT_EQ(save_devices(ctx.cb, nullptr), INFO_OPERATION_CANCELED);
        EXPECT_EQ(log.contains(warning), level >= LOG_DEBUG_DEBUG2) << level << log.text();
    }
}

// Callers take 2002 as success: a context that goes and the session API's save leave the
// wizard's file without an error.
TEST_F(QuarnFiles, CallersTakeACanceledSaveAsDone) {
    const std::string file = bench_file(profile_kinds[0]);
    const std::string text = "saved-devices {\n}\n";
    {
        Context reader("reader");
        reader.cb->autodevices = FALSE;
        ASSERT_NO_FATAL_FAILURE(add_device(reader.cb, "mine"));
        ASSERT_EQ(save_devices(reader.cb, nullptr), NO_ERR);
    }
    ASSERT_TRUE(wizard(file, text));
    LogCapture log(LOG_DEBUG_INFO);
    {
        Context going("going");
        going.cb->autodevices = TRUE;
        ASSERT_NO_FATAL_FAILURE(add_device(going.cb, "gone"));
    }
    EXPECT_EQ(tesk_test::read_file(file), text);
    EXPECT_FALSE(log.contains("could not save")) << log.text();
    const tesk::Device device(tesk::DeviceFactoryNetconf("d1", "h.example", 0, "ssh"));
    EXPECT_NO_THROW(tesk::Device::saveDevice(file, device));
    EXPECT_EQ(tesk_test::read_file(file), text);
}

}  // namespace
