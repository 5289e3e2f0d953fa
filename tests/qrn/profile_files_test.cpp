// The engine's device and user profiles: records, lists, the server-context registry, and the
// saved-devices and saved-users files (content, owner-only access, replacement through a
// sibling, the saving switches of a context that goes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_cfg.h"
#include "device_cfg_file.h"
#include "qmx/yang_module_fixture.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "user_cfg_file.h"

namespace {

using profile_fixture::Context;
using profile_fixture::ProfileFiles;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Checks the profile code from record to file and back: the two helpers build records, a context's
// lists take them, the save calls write them, and a second context loads the file for comparison.
// A list that accepts a record owns it from then on, so a test frees only records that were
// refused or never added. Apart from the test of the saving switches, a test that fills a list
// first sets the matching autodevices or autousers to FALSE, so that the context's end writes
// nothing to the default files.
device_cfg_t *device(const char *name, const char *server, uint16_t port, uint16_t protocols,
                     uint32_t transport = 0, const char *entry = nullptr, const char *comment = nullptr) {
    // Starts as an error, so a constructor that never sets the status fails the check below.
    status_t res = ERR_INT_INVALID_VALUE;
    device_cfg_t *cfg = make_device_cfg(X(name), X(server), port, protocols, entry ? X(entry) : nullptr,
                                        transport, comment ? X(comment) : nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    return cfg;
}

// A null password also sets the no-password argument to TRUE, so the two can never contradict each
// other. The caller owns the record until add_user_cfg accepts it.
user_cfg_t *user(const char *id, const char *login, const char *password, boolean fallback = FALSE,
                 const char *pub = nullptr, const char *priv = nullptr) {
    status_t res = ERR_INT_INVALID_VALUE;
    user_cfg_t *cfg = make_user_cfg(X(id), X(login), password == nullptr, password ? X(password) : nullptr,
                                    pub ? X(pub) : nullptr, priv ? X(priv) : nullptr, fallback, nullptr,
                                    nullptr, nullptr, nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    return cfg;
}

TEST(DeviceCfg, TransportChosenFromThePortWhenNoneIsGiven) {
    tesk_test::AllocBalance balance;
    struct Case {
        uint16_t port;
        uint16_t protocols;
        uint32_t transport;
        uint32_t expected;
    };
    // With transport 0 the port and protocols decide: 6513 gives 15 for 0x0001 or 0x0002 alone,
    // but stays 0 for 0x0003 and 0x0020; 2023 gives 7 for 0x0020 and for no protocols; 830 stays
    // 0. A given transport wins: 6513 with 0x0002 and 6 keeps 6, where 0 would have become 15.
    const std::vector<Case> cases{
        {6513, 0x0002, 0, 15}, {6513, 0x0001, 0, 15}, {6513, 0x0003, 0, 0}, {6513, 0x0020, 0, 0},
        {2023, 0x0020, 0, 7},  {2023, 0x0000, 0, 7},  {830, 0x0003, 0, 0},  {6513, 0x0002, 6, 6},
    };
    for (const Case &c : cases) {
        device_cfg_t *cfg = device("d", "h", c.port, c.protocols, c.transport);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->transport, c.expected) << c.port << " " << c.protocols << " " << c.transport;
        // The record never joins a list, so nothing else would free it.
        free_device_cfg(cfg);
    }
    status_t res = NO_ERR;
    // A null server is refused with a null record; res starts as NO_ERR here, so the error can
    // only come from this call.
    EXPECT_EQ(make_device_cfg(X("d"), nullptr, 0, 0, nullptr, 0, nullptr, &res), nullptr);
    EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
    // A null login is refused even when no password is wanted. The status differs from the one the
    // device call left in res, so a stale value cannot pass the check.
    EXPECT_EQ(make_user_cfg(X("u"), nullptr, TRUE, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                            nullptr, nullptr, &res),
              nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
}

TEST(ServerCb, RegistryByNameToken) {
    tesk_test::AllocBalance balance;
    // The Token pairs the registry's name with the context's own name, and each later lookup goes
    // through it instead of through a pointer.
    const tesk::Token a = new_server_cb(X("ctx-a"), FALSE);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.name(), "server_cbs");
    EXPECT_EQ(a.value(), "ctx-a");
    server_cb_t *cb = find_server_cb(a, FALSE);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(S(cb->name), "ctx-a");
    EXPECT_TRUE(new_server_cb(X("ctx-a"), FALSE).isNull()) << "a taken name gives the empty Token";
    EXPECT_EQ(find_server_cb(a, FALSE), cb) << "and leaves the first context";

    const tesk::Token dflt = new_server_cb(X("default"), FALSE);
    set_default_server_token(dflt);
    EXPECT_EQ(get_default_server_token(), dflt);
    // The Token outlives the context it names. With FALSE a stale Token finds nothing, with TRUE
    // it finds the default context, which is why a default was registered first.
    remove_server_cb(a);
    EXPECT_EQ(find_server_cb(a, FALSE), nullptr);
    EXPECT_EQ(find_server_cb(a, TRUE), get_default_server_cb()) << "the fallback is the default context";
    remove_server_cb(a);  // a second removal does nothing
    // The default setting is cleared before its context is removed, so it never names a context
    // that is gone. The local Token still identifies the context for the removal.
    set_default_server_token(tesk::Token());
    remove_server_cb(dflt);
    EXPECT_EQ(get_default_server_cb(), nullptr);
    EXPECT_TRUE(get_default_server_token().isNull());
}

TEST(ServerCb, ProfileListsRefuseATakenName) {
    // Declared before the context and so destroyed after it: whatever the context's lists own has
    // been released by then.
    tesk_test::AllocBalance balance;
    Context ctx("lists");
    ctx.cb->autodevices = ctx.cb->autousers = FALSE;
    ASSERT_EQ(add_user_cfg(ctx.cb, user("u1", "alice", "pw")), NO_ERR);
    // Only the id is the same; the different login tells below which of the two records the list
    // holds.
    user_cfg_t *again = user("u1", "bob", nullptr);
    EXPECT_EQ(add_user_cfg(ctx.cb, again), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(S(find_user_cfg(ctx.cb, X("u1"))->user), "alice") << "the list keeps the first";
    EXPECT_EQ(dlq_count(&ctx.cb->userQ), 1u);
    // A refused record stays with the caller, so it is freed here, whereas u1 goes with the
    // context.
    free_user_cfg(again);
    // Null arguments give a status and not a crash.
    EXPECT_EQ(add_user_cfg(nullptr, nullptr), ERR_OPERATION_FAILED);

    // The same rule for devices: the server, h1 or h2, tells the two records apart.
    ASSERT_EQ(add_device_cfg(ctx.cb, device("d1", "h1", 0, 3)), NO_ERR);
    device_cfg_t *dup = device("d1", "h2", 0, 3);
    EXPECT_EQ(add_device_cfg(ctx.cb, dup), ERR_DUPLICATE_ENTRY);
    free_device_cfg(dup);
    EXPECT_EQ(S(find_device_cfg(ctx.cb, X("d1"))->server), "h1");
}

TEST_F(ProfileFiles, DevicesWrittenAndReadBack) {
    const std::string file = home("devices.conf");
    {
        // This context ends before the file is read, so the second one can get its devices from
        // the file alone.
        Context ctx("dev-save");
        ctx.cb->autodevices = FALSE;
        ASSERT_EQ(add_device_cfg(ctx.cb, device("nc", "10.0.0.1", 830, 0x0003, 1, nullptr, "lab box")),
                  NO_ERR);
        // Port 0 and an entry point: the port is left out of the file and must come back as 0, not
        // as some default.
        ASSERT_EQ(add_device_cfg(ctx.cb, device("rc", "rc.example", 0, 0x0020, 5, "/restconf")), NO_ERR);
        // No transport is given, so the constructor picks 15 from port 6513 and protocols 0x0002,
        // and 15 must also be the result after loading.
        ASSERT_EQ(add_device_cfg(ctx.cb, device("tls", "t.example", 6513, 0x0002)), NO_ERR);
        // Protocols 0x0022 combines the bits 0x0020 and 0x0002; both have to survive the file.
        ASSERT_EQ(add_device_cfg(ctx.cb, device("plain", "p.example", 2022, 0x0022, 6)), NO_ERR);
        ASSERT_EQ(save_devices(ctx.cb, X(file.c_str())), NO_ERR);
    }
    EXPECT_EQ(mode_of(file), 0600);
    // The count takes names that begin with devices.conf, so 1 is the saved file itself.
    EXPECT_EQ(siblings(file), 1) << "no temporary left behind";
    const std::string text = tesk_test::read_file(file);
    EXPECT_NE(text.find("saved-devices {"), std::string::npos) << text;
    EXPECT_NE(text.find("protocols 'netconf1.0 netconf1.1'"), std::string::npos) << text;
    EXPECT_EQ(text.find("ncport 0"), std::string::npos) << "port 0 is not written\n" << text;

    Context ctx("dev-load");
    ctx.cb->autodevices = FALSE;
    ASSERT_EQ(load_devices(ctx.cb, X(file.c_str()), TRUE), NO_ERR);
    EXPECT_TRUE(ctx.cb->devices_read);
    // The names were added out of alphabetical order, so a list sorted on saving or loading would
    // show here.
    std::vector<std::string> order;
    for (device_cfg_t *d = first_device_cfg(ctx.cb); d; d = next_device_cfg(d)) {
        order.push_back(S(d->name));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"nc", "rc", "tls", "plain"})) << "list order kept";
    const device_cfg_t *nc = find_device_cfg(ctx.cb, X("nc"));
    EXPECT_EQ(S(nc->server), "10.0.0.1");
    EXPECT_EQ(nc->ncport, 830);
    EXPECT_EQ(nc->protocols, 0x0003);
    EXPECT_EQ(nc->transport, 1u);
    EXPECT_EQ(S(nc->comment), "lab box");
    const device_cfg_t *rc = find_device_cfg(ctx.cb, X("rc"));
    EXPECT_EQ(rc->ncport, 0);
    EXPECT_EQ(rc->protocols, 0x0020);
    EXPECT_EQ(S(rc->entry_point), "/restconf");
    EXPECT_EQ(find_device_cfg(ctx.cb, X("tls"))->transport, 15u) << "NETCONF over TLS reads back as itself";
    EXPECT_EQ(find_device_cfg(ctx.cb, X("plain"))->protocols, 0x0022) << "no protocol is lost";
    EXPECT_EQ(find_device_cfg(ctx.cb, X("plain"))->transport, 6u);
}

TEST_F(ProfileFiles, DeviceLoadSkipsTakenNamesAndStopsAtABadEntry) {
    const std::string file = home("devices.conf");
    // Five entries, each with its own fate: a is already in the list, default is refused, b is
    // good, c has no server, and d is good but comes after the bad one.
    tesk_test::write_file(file,
                          "saved-devices {\n"
                          "  device a {\n    server h1\n  }\n"
                          "  device default {\n    server h2\n  }\n"
                          "  device b {\n    server h3\n    devicetype box\n  }\n"
                          "  device c {\n  }\n"
                          "  device d {\n    server h4\n  }\n"
                          "}\n");
    Context ctx("dev-bad");
    ctx.cb->autodevices = FALSE;
    // Takes the name before the load; the server "first" shows later that the file's h1 did not
    // replace it.
    ASSERT_EQ(add_device_cfg(ctx.cb, device("a", "first", 0, 2)), NO_ERR);
    LogCapture log(LOG_DEBUG_DEBUG);
    EXPECT_EQ(load_devices(ctx.cb, X(file.c_str()), TRUE), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: skipping saved device 'a'; name already used")) << log.text();
    // The list holds no device called default, yet the load treats the name as taken.
    EXPECT_TRUE(log.contains("\nError: skipping saved device 'default'; name already used"));
    EXPECT_TRUE(log.contains("\nError: saved device missing 'server' element"));
    EXPECT_EQ(S(find_device_cfg(ctx.cb, X("a"))->server), "first");
    ASSERT_NE(find_device_cfg(ctx.cb, X("b")), nullptr) << "entries before the bad one stay";
    EXPECT_EQ(S(find_device_cfg(ctx.cb, X("b"))->devicetype), "box");
    EXPECT_EQ(find_device_cfg(ctx.cb, X("d")), nullptr) << "the bad entry ends the load";
    EXPECT_EQ(find_device_cfg(ctx.cb, X("default")), nullptr);

    // The last argument decides what a missing file means: an error with TRUE, nothing to load
    // with FALSE.
    EXPECT_EQ(load_devices(ctx.cb, X(home("none.conf").c_str()), TRUE), ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_EQ(load_devices(ctx.cb, X(home("none.conf").c_str()), FALSE), NO_ERR);
    // Neither the load that stopped early nor the two without a file leave the flag set, unlike
    // the complete load in DevicesWrittenAndReadBack.
    EXPECT_FALSE(ctx.cb->devices_read);
}

TEST_F(ProfileFiles, UsersKeepTheirSecretsInAnOwnerOnlyFileAndOutOfTheLog) {
    const std::string file = home("users.conf");
    // Opened before the first context, so that building, saving and loading the profiles all fall
    // under the two password checks at the end.
    LogCapture log(LOG_DEBUG_DEBUG4);
    {
        Context ctx("user-save");
        ctx.cb->autousers = FALSE;
        ASSERT_EQ(add_user_cfg(ctx.cb, user("u1", "alice", "s3cret", TRUE, "/k/id.pub", "/k/id")), NO_ERR);
        ASSERT_EQ(add_user_cfg(ctx.cb, user("u2", "bob", nullptr)), NO_ERR);
        user_cfg_t *callhome = user("u3", "carol", "hidden");
        // The helper has no argument for this flag, so it is set on the record before the list
        // takes it and well before the save.
        callhome->internal = TRUE;
        ASSERT_EQ(add_user_cfg(ctx.cb, callhome), NO_ERR);
        ASSERT_EQ(save_users(ctx.cb, X(file.c_str())), NO_ERR);
    }
    EXPECT_EQ(mode_of(file), 0600);
    const std::string text = tesk_test::read_file(file);
    EXPECT_NE(text.find("s3cret"), std::string::npos) << "the file keeps the password itself\n" << text;
    EXPECT_NE(text.find("no-password"), std::string::npos) << text;
    EXPECT_EQ(text.find("carol"), std::string::npos) << "internal profiles are never saved";

    Context ctx("user-load");
    ctx.cb->autousers = FALSE;
    ASSERT_EQ(load_users(ctx.cb, X(file.c_str()), TRUE), NO_ERR);
    // Three profiles were added and two come back: u3 was internal and never reached the file.
    EXPECT_EQ(dlq_count(&ctx.cb->userQ), 2u);
    const user_cfg_t *u1 = find_user_cfg(ctx.cb, X("u1"));
    ASSERT_NE(u1, nullptr);
    EXPECT_EQ(S(u1->user), "alice");
    EXPECT_EQ(S(u1->password), "s3cret");
    EXPECT_FALSE(u1->no_password);
    EXPECT_TRUE(u1->ssl_fallback_ok) << "a saved TRUE stays";
    EXPECT_EQ(S(u1->public_key), "/k/id.pub");
    EXPECT_EQ(S(u1->private_key), "/k/id");
    const user_cfg_t *u2 = find_user_cfg(ctx.cb, X("u2"));
    ASSERT_NE(u2, nullptr);
    EXPECT_TRUE(u2->no_password);
    EXPECT_EQ(u2->password, nullptr);
    EXPECT_FALSE(u2->ssl_fallback_ok);
    EXPECT_FALSE(log.contains("s3cret")) << "no log line carries a password";
    EXPECT_FALSE(log.contains("hidden"));
}

// A profile written without the fallback leaf (by hand, or by an older writer) must not
// silently allow a TLS session to continue in clear.
TEST_F(ProfileFiles, UserWithoutFallbackLeafDoesNotFallBack) {
    const std::string file = home("users.conf");
    // The two entries differ in the leaf under test: plain lacks it and must load as FALSE, while
    // yes shows that a written true is still honoured.
    tesk_test::write_file(file,
                          "saved-users {\n"
                          "  userid plain {\n    user alice\n    password pw\n  }\n"
                          "  userid yes {\n    user bob\n    ssl-fallback-ok true\n  }\n"
                          "}\n");
    Context ctx("fallback");
    ctx.cb->autousers = FALSE;
    ASSERT_EQ(load_users(ctx.cb, X(file.c_str()), TRUE), NO_ERR);
    EXPECT_FALSE(find_user_cfg(ctx.cb, X("plain"))->ssl_fallback_ok);
    EXPECT_TRUE(find_user_cfg(ctx.cb, X("yes"))->ssl_fallback_ok);
}

TEST_F(ProfileFiles, AFailedSaveLeavesTheOldFile) {
    const std::string file = home("users.conf");
    const std::string old = "saved-users {\n}\n";
    tesk_test::write_file(file, old);
    Context ctx("fail");
    ctx.cb->autousers = ctx.cb->autodevices = FALSE;
    // The password alone has 39 characters, so the new content is bound to be longer than the 16
    // bytes of the old file.
    ASSERT_EQ(add_user_cfg(ctx.cb, user("u1", "alice", "a-long-enough-password-to-pass-16-bytes")), NO_ERR);
    ASSERT_EQ(add_device_cfg(ctx.cb, device("d1", "host.example", 830, 3)), NO_ERR);
    tesk_test::expect_write_refused_past_size_limit([&] { return save_users(ctx.cb, X(file.c_str())); });
    // Both saves aim at the same file, so the one comparison below covers the users and the
    // devices writer.
    tesk_test::expect_write_refused_past_size_limit([&] { return save_devices(ctx.cb, X(file.c_str())); });
    EXPECT_EQ(tesk_test::read_file(file), old);
    EXPECT_EQ(siblings(file), 1) << "the refused sibling is removed";

    const std::string locked = home("locked");
    std::filesystem::create_directories(locked);
    tesk_test::write_file(locked + "/users.conf", old);
    ::chmod(locked.c_str(), 0500);
    // Mode 0500 forbids new files in the folder, so the sibling cannot be created, although
    // users.conf itself could be written. The mode is given back before anything is checked, so a
    // failed check cannot leave the folder locked.
    const status_t res = save_users(ctx.cb, X((locked + "/users.conf").c_str()));
    ::chmod(locked.c_str(), 0700);
    // Root is not held back by permission bits, so the save may succeed there and the outcome is
    // not checked.
    if (::geteuid() != 0) {
        EXPECT_EQ(res, ERR_SYS_CANNOT_OPEN_FILE);
        EXPECT_EQ(tesk_test::read_file(locked + "/users.conf"), old);
    }
}

// Only a context whose saving switch is on writes its list back when it goes, and then to the
// engine's default file when it has no file of its own.
TEST_F(ProfileFiles, RemovingAContextSavesOnlyWhatItsSwitchesAllow) {
    {
        // The end of each block removes its context, and that removal is what may save. The blocks
        // that must write nothing come first, because the last one creates the files whose absence
        // they check.
        Context ctx("switch-off");
        ctx.cb->autodevices = ctx.cb->autousers = FALSE;
        ASSERT_EQ(add_device_cfg(ctx.cb, device("d1", "h1", 0, 3)), NO_ERR);
        ASSERT_EQ(add_user_cfg(ctx.cb, user("u1", "alice", "pw")), NO_ERR);
    }
    EXPECT_FALSE(exists(default_devices()));
    EXPECT_FALSE(exists(default_users()));
    {
        Context ctx("switch-on-empty");
        EXPECT_FALSE(ctx.cb->autodevices || ctx.cb->autousers)
            << "switches start off until start-up sets them";
        // Turned on with both lists still empty, which separates the effect of the switch from
        // that of a change.
        ctx.cb->autodevices = ctx.cb->autousers = TRUE;
    }
    EXPECT_FALSE(exists(default_devices())) << "an empty list never changed writes nothing";
    EXPECT_FALSE(exists(default_users()));
    {
        Context ctx("switch-on");
        ctx.cb->autodevices = ctx.cb->autousers = TRUE;
        ASSERT_EQ(add_device_cfg(ctx.cb, device("d1", "h1", 0, 3)), NO_ERR);
        ASSERT_EQ(add_user_cfg(ctx.cb, user("u1", "alice", "pw")), NO_ERR);
    }
    // The saved file puts the device's name in single quotes.
    EXPECT_NE(tesk_test::read_file(default_devices()).find("'d1' {"), std::string::npos)
        << tesk_test::read_file(default_devices());
    EXPECT_EQ(mode_of(default_users()), 0600);
    // Both default files lie in this folder, so one check covers the devices file's folder too.
    EXPECT_EQ(mode_of(std::filesystem::path(default_users()).parent_path().string()), 0700);
}

}  // namespace
