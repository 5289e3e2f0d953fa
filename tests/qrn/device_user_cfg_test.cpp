// Device and user profiles beyond their files: the one transport table of the saved files, the
// setup wizard's own file text read back, copies, deletes and replacements under saved sessions
// that point to the profiles, and the device-cfg, devices-cfg, user-cfg and users-cfg command
// lines as a user types them into a started engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_cfg.h"
#include "device_cfg_cmd.h"
#include "device_cfg_file.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qrn/engine_fixture.h"
#include "qrn/profile_fixture.h"
#include "qrn_run.h"
#include "quarn_files.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "user_cfg_cmd.h"
#include "user_cfg_file.h"

namespace {

using profile_fixture::Context;
using profile_fixture::ProfileFiles;
using tesk_test::S;
using tesk_test::X;

// Single bits that combine into the protocols mask of a device: NC10 | NC11 is 0x03 and NC11 |
// RESTCONF is 0x22. The same mask decides how the saved word 'tls' is read.
constexpr uint16_t NC10 = 0x01, NC11 = 0x02, YANGAPI = 0x04, RESTCONF = 0x20;

// The setup wizard's files, byte for byte as it writes them: a TLS device that speaks both
// NETCONF versions, a user with a password and one without.
const char *WIZARD_DEVICES =
    "saved-devices {\n"
    "  device  'lab' {\n"
    "    server '192.0.2.7'\n"
    "    ncport '6513'\n"
    "    protocols 'netconf1.0 netconf1.1'\n"
    "    transport 'tls'\n"
    "    comment 'rack 4'\n"
    "  }\n"
    "}\n";
// The space inside 'Pa ss' checks that a quoted value is read whole. The two entries cover both
// ways a user can be stored, with a password leaf and with a no-password leaf.
const char *WIZARD_USERS =
    "saved-users {\n"
    "  userid  'admin' {\n"
    "    user 'root'\n"
    "    password 'Pa ss'\n"
    "    public-key '/k/id.pub'\n"
    "    ssl-fallback-ok 'false'\n"
    "    ssl-trust-store '/t/ca'\n"
    "  }\n"
    "  userid  'guest' {\n"
    "    user 'guest'\n"
    "    no-password ''\n"
    "    ssl-fallback-ok 'false'\n"
    "  }\n"
    "}\n";

// The caller owns the result until add_device_cfg or a successful replace_device_cfg puts it in a
// list. A transport of 0 asks for none, yet the maker may fill one in: port 6513 with NC11 comes
// back with transport 15, as the clone test asserts.
device_cfg_t *device(const char *name, const char *server, uint16_t port, uint16_t protocols,
                     uint32_t transport = 0) {
    // Starting from an error value means the NO_ERR check passes only if the maker really stored
    // its result.
    status_t res = ERR_INT_INVALID_VALUE;
    device_cfg_t *cfg =
        make_device_cfg_no_comment(X(name), X(server), port, protocols, nullptr, transport, &res);
    EXPECT_EQ(res, NO_ERR);
    return cfg;
}

// A null password makes a profile flagged as having none, so the flag and the password cannot
// disagree. Fallback is off, and ownership follows the same rule as for device().
user_cfg_t *user(const char *id, const char *login, const char *password) {
    status_t res = ERR_INT_INVALID_VALUE;
    user_cfg_t *cfg =
        make_user_cfg_no_comment(X(id), X(login), password ? FALSE : TRUE, password ? X(password) : nullptr,
                                 nullptr, nullptr, FALSE, nullptr, nullptr, nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    return cfg;
}

// A saved session that points to profiles of the context's lists, as one read from a file
// that names a saved device and user (either may be missing here, which the file reader would
// refuse). The profiles stay the lists'.
struct SharedSession {
    // The session is made without profile details, then pointed at the given profiles by hand and
    // added to the context's saved sessions. From then on the profiles count as in use, although
    // nothing is connected.
    SharedSession(server_cb_t *server_cb, const char *name, device_cfg_t *device, user_cfg_t *user) {
        status_t res = NO_ERR;
        cfg = make_session_cfg(X(name), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                               nullptr, 0, 0, nullptr, &res);
        EXPECT_NE(cfg, nullptr);
        cfg->device = device;
        cfg->user = user;
        // With both owned flags off, freeing the session leaves the profiles alone. They belong to
        // the context's lists, which would otherwise hold freed entries.
        cfg->device_owned = FALSE;
        cfg->user_owned = FALSE;
        EXPECT_EQ(add_session_cfg(server_cb, cfg), NO_ERR);
    }
    // An instance has to go before its context does. Tests get this by declaring the Context
    // first, since locals are destroyed in reverse order, and ProfileCommands by clearing its
    // vector before it stops the engine.
    ~SharedSession() { free_session_cfg(cfg); }
    // The destructor frees cfg, so a copy would free the same session twice.
    SharedSession(const SharedSession &) = delete;
    SharedSession &operator=(const SharedSession &) = delete;
    session_cfg_t *cfg = nullptr;
};

// Names come in list order, which lets tests check where an entry sits as well as whether it
// exists.
std::vector<std::string> device_names(server_cb_t *server_cb) {
    std::vector<std::string> names;
    for (device_cfg_t *d = first_device_cfg(server_cb); d; d = next_device_cfg(d)) {
        names.push_back(S(d->name));
    }
    return names;
}

// Each of the 6 transports is named and read back under each of the 8 protocol masks, 48 pairs in
// all. The mask is passed both ways because the name chosen for a TLS transport depends on it.
TEST(SavedTransport, EveryTransportReadsBackAsWrittenWithTheEntrysProtocols) {
    const uint32_t transports[] = {1, 5, 6, 7, 12, 15};
    const uint16_t protocol_sets[] = {
        0, NC10, NC11, NC10 | NC11, RESTCONF, NC11 | RESTCONF, YANGAPI, NC10 | NC11 | YANGAPI | RESTCONF};
    for (uint32_t transport : transports) {
        for (uint16_t protocols : protocol_sets) {
            const char *name = saved_transport_name(transport, protocols);
            ASSERT_NE(name, nullptr) << transport << " " << protocols;
            // Zero is not among the transports tried, so a call that returned NO_ERR without
            // storing a value would fail the comparison.
            uint32_t back = 0;
            EXPECT_EQ(saved_transport_value(X(name), protocols, &back), NO_ERR) << name;
            EXPECT_EQ(back, transport) << name << " with protocols " << protocols;
        }
    }
    EXPECT_EQ(saved_transport_name(0, NC11), nullptr) << "no transport, no leaf";
    EXPECT_EQ(saved_transport_name(8, NC11), nullptr);
}

TEST(SavedTransport, NamesAndWhatTheyReadAs) {
    // The bare word 'tls' is the one that depends on the mask: with a NETCONF bit it reads as 15,
    // otherwise as 5, even for an empty mask. 'netconf-tls' and 'restconf-tls' name 15 and 5
    // whatever the mask says. Matching is case-sensitive, so 'TLS' is refused.
    const struct {
        const char *name;
        uint16_t protocols;
        status_t res;
        uint32_t transport;
    } reads[] = {
        {"ssh", NC11, NO_ERR, 1},
        {"tcp", NC11, NO_ERR, 6},
        {"voz-ovu", NC11, NO_ERR, 7},
        {"coap", RESTCONF, NO_ERR, 12},
        {"tls", NC10 | NC11, NO_ERR, 15},
        {"tls", NC10, NO_ERR, 15},
        {"tls", RESTCONF, NO_ERR, 5},
        {"tls", 0, NO_ERR, 5},
        {"netconf-tls", 0, NO_ERR, 15},
        {"restconf-tls", NC11, NO_ERR, 5},
        {"with-netconf-tls", NC11, ERR_INVALID_VALUE, 99},
        {"TLS", NC11, ERR_INVALID_VALUE, 99},
    };
    for (const auto &c : reads) {
        // 99 marks an untouched output. The two refused rows expect it back, which pins the rule
        // that a failed read leaves the caller's value alone.
        uint32_t transport = 99;
        EXPECT_EQ(saved_transport_value(X(c.name), c.protocols, &transport), c.res) << c.name;
        EXPECT_EQ(transport, c.transport) << c.name << " " << c.protocols;
    }
    // The short 'tls' is written only where it reads back as the same transport. 15 with RESTCONF
    // alone would come back as 5, so it is spelled 'netconf-tls'; 5 with NC11 | RESTCONF would
    // come back as 15, so it is spelled 'restconf-tls'.
    const struct {
        uint32_t transport;
        uint16_t protocols;
        const char *name;
    } writes[] = {
        {15, NC10 | NC11, "tls"}, {15, RESTCONF, "netconf-tls"},
        {5, RESTCONF, "tls"},     {5, NC11 | RESTCONF, "restconf-tls"},
        {6, NC11, "tcp"},         {7, 0, "voz-ovu"},
    };
    for (const auto &c : writes) {
        EXPECT_STREQ(saved_transport_name(c.transport, c.protocols), c.name)
            << c.transport << " " << c.protocols;
    }
    // Leading blanks, a tab and a double space all separate words, and the unknown word 'bogus' is
    // skipped without dropping the ones after it. The result is 0x02 | 0x20 | 0x04, which is 0x26.
    EXPECT_EQ(saved_protocol_bits(X(" netconf1.1\trestconf  bogus yang-api")), NC11 | RESTCONF | YANGAPI);
    EXPECT_STREQ(saved_protocols_text(NC11 | RESTCONF), "netconf1.1 restconf");
    EXPECT_STREQ(saved_protocols_text(0), "");
}

TEST_F(ProfileFiles, EveryTransportAndProtocolSetReadsBackFromTheDevicesFile) {
    const std::string file = home("devices.conf");
    // The TLS rows come in pairs so that both spellings pass through a file. 'rtls' needs the long
    // name and 'rtls-plain' the short one; 'ntls' needs the short name and 'ntls-rc' the long one.
    // 'all' has transport 0, for which there is no name to write, and must read back as 0.
    const struct {
        const char *name;
        uint16_t port;
        uint16_t protocols;
        uint32_t transport;
    } rows[] = {
        {"ssh", 830, NC10 | NC11, 1},
        {"tcp", 2022, NC11, 6},
        {"vo", 0, NC11 | RESTCONF, 7},
        {"coap", 5683, RESTCONF, 12},
        {"rtls", 443, NC11 | RESTCONF, 5},
        {"rtls-plain", 443, RESTCONF, 5},
        {"ntls", 6513, NC11, 15},
        {"ntls-rc", 6513, RESTCONF, 15},
        {"all", 0, NC10 | NC11 | YANGAPI | RESTCONF, 0},
    };
    {
        // This context ends with the block, so what the second context holds can only have come
        // from the file.
        Context ctx("transports");
        for (const auto &r : rows) {
            ASSERT_EQ(add_device_cfg(ctx.cb, device(r.name, "h.example", r.port, r.protocols, r.transport)),
                      NO_ERR);
        }
        ASSERT_EQ(save_devices(ctx.cb, X(file.c_str())), NO_ERR);
    }
    Context ctx("transports-back");
    ASSERT_EQ(load_devices(ctx.cb, X(file.c_str()), TRUE), NO_ERR);
    for (const auto &r : rows) {
        const device_cfg_t *d = find_device_cfg(ctx.cb, X(r.name));
        ASSERT_NE(d, nullptr) << r.name;
        // The protocols are checked next to the transport because the reader needs them to
        // interpret 'tls': a lost NETCONF bit could turn 15 into 5. The file text is added to the
        // message to show which side went wrong.
        EXPECT_EQ(d->protocols, r.protocols) << r.name << "\n" << tesk_test::read_file(file);
        EXPECT_EQ(d->transport, r.transport) << r.name << "\n" << tesk_test::read_file(file);
        EXPECT_EQ(d->ncport, r.port) << r.name;
    }
}

TEST_F(ProfileFiles, TheWizardsFilesReadBackAsWrittenAndSurviveTheEnginesSave) {
    const std::string devices = home("wizard-devices.conf");
    const std::string users = home("wizard-users.conf");
    tesk_test::write_file(devices, WIZARD_DEVICES);
    tesk_test::write_file(users, WIZARD_USERS);
    // Round 0 reads the wizard's text and saves over it, and round 1 reads that saved text under
    // the same expectations. Each round has a fresh context, so a value lost in the save cannot be
    // hidden by one still in memory.
    for (int round = 0; round < 2; round++) {
        Context ctx(round ? "wizard-again" : "wizard");
        ASSERT_EQ(load_devices(ctx.cb, X(devices.c_str()), TRUE), NO_ERR);
        ASSERT_EQ(load_users(ctx.cb, X(users.c_str()), TRUE), NO_ERR);
        const device_cfg_t *lab = find_device_cfg(ctx.cb, X("lab"));
        ASSERT_NE(lab, nullptr) << round;
        EXPECT_EQ(S(lab->server), "192.0.2.7");
        EXPECT_EQ(lab->ncport, 6513);
        EXPECT_EQ(lab->protocols, NC10 | NC11);
        // The file says only 'tls'. It becomes 15 because the protocols leaf of the same entry
        // sets the NETCONF bits; with restconf alone it would be 5.
        EXPECT_EQ(lab->transport, 15u) << "the wizard's TLS device speaks NETCONF, round " << round;
        EXPECT_EQ(S(lab->comment), "rack 4");
        const user_cfg_t *admin = find_user_cfg(ctx.cb, X("admin"));
        ASSERT_NE(admin, nullptr);
        EXPECT_EQ(S(admin->user), "root");
        EXPECT_EQ(S(admin->password), "Pa ss");
        EXPECT_EQ(S(admin->public_key), "/k/id.pub");
        EXPECT_EQ(S(admin->ssl_trust_store), "/t/ca");
        EXPECT_FALSE(admin->ssl_fallback_ok);
        const user_cfg_t *guest = find_user_cfg(ctx.cb, X("guest"));
        ASSERT_NE(guest, nullptr);
        EXPECT_TRUE(guest->no_password);
        EXPECT_EQ(guest->password, nullptr);
        // The engine writes them back; the second round reads the engine's own text.
        ASSERT_EQ(save_devices(ctx.cb, X(devices.c_str())), NO_ERR);
        ASSERT_EQ(save_users(ctx.cb, X(users.c_str())), NO_ERR);
    }
    // Both files already existed when the engine saved over them, so this also covers replacing a
    // file, where the result must still be open to its owner only.
    EXPECT_EQ(mode_of(users), 0600);
    EXPECT_EQ(mode_of(devices), 0600);
}

TEST_F(ProfileFiles, ACloneCopiesAllButTheDeviceTypeAndKeepsItsTransport) {
    // The transport is passed as 0, but the maker fills in 15 for this port and protocol. The next
    // line checks that, because the clone test depends on it.
    device_cfg_t *src = device("src", "h", 6513, NC11, 0);
    ASSERT_EQ(src->transport, 15u);
    // Port and protocols still match the case that gave 15. A clone built by running the maker
    // again would therefore get 15, while one that copies the field gets 0.
    src->transport = 0;  // as a file without a transport leaf gives it
    src->devicetype = xml_strdup(X("box"));
    src->comment = xml_strdup(X("note"));
    src->entry_point = xml_strdup(X("/rc"));
    status_t res = ERR_INT_INVALID_VALUE;
    const struct {
        const char *name;
        const char *expected;
    } names[] = {{"copy", "copy"}, {nullptr, "src"}};
    // A given name replaces the source's name, and a null name keeps it, so the second copy is
    // called 'src' as well. Neither copy is in a list, so the equal names do not clash and the
    // test frees both.
    for (const auto &n : names) {
        device_cfg_t *copy = new_device_cfg_clone(src, n.name ? X(n.name) : nullptr, &res);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(res, NO_ERR);
        EXPECT_EQ(S(copy->name), n.expected);
        EXPECT_EQ(S(copy->server), "h");
        EXPECT_EQ(copy->ncport, 6513);
        EXPECT_EQ(copy->protocols, NC11);
        EXPECT_EQ(copy->transport, 0u) << "a copy is not given a transport its source lacks";
        EXPECT_EQ(S(copy->comment), "note");
        EXPECT_EQ(S(copy->entry_point), "/rc");
        // The device type was set on the source above, so null here means that it was left out on
        // purpose, unlike the comment and entry point.
        EXPECT_EQ(copy->devicetype, nullptr);
        EXPECT_TRUE(dlq_isEmpty(&copy->vars));
        free_device_cfg(copy);
    }
    free_device_cfg(src);

    user_cfg_t *u = user("u", "alice", "pw");
    // Set so that the clone has something to clear: the copy must come out with internal off while
    // the other fields set here carry over.
    u->internal = TRUE;
    u->ssl_fallback_ok = TRUE;
    u->comment = xml_strdup(X("c"));
    user_cfg_t *copy = new_user_cfg_clone(u, X("v"), &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->userid), "v");
    EXPECT_EQ(S(copy->password), "pw");
    EXPECT_TRUE(copy->ssl_fallback_ok);
    EXPECT_EQ(S(copy->comment), "c");
    EXPECT_FALSE(copy->internal) << "an internal profile's copy is the user's own";
    free_user_cfg(copy);
    free_user_cfg(u);
    // A null source gives a null result and reports the reason through res, which still held
    // NO_ERR from the last clone.
    EXPECT_EQ(new_device_cfg_clone(nullptr, X("x"), &res), nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
}

// Deleting and replacing under saved sessions that point to the lists' profiles: a used profile
// stays, a replacement takes the old one's place and its sessions, and the old one is freed
// (a session left pointing at it would be a use after free).
TEST_F(ProfileFiles, DeleteKeepsUsedProfilesAndReplaceRepointsTheirSessions) {
    Context ctx("shared");
    for (const char *name : {"a", "b", "c"}) {
        ASSERT_EQ(add_device_cfg(ctx.cb, device(name, name, 0, NC11)), NO_ERR);
        ASSERT_EQ(add_user_cfg(ctx.cb, user(name, name, nullptr)), NO_ERR);
    }
    // Both sessions share device 'b' but have different users. Replacing device 'b' must therefore
    // repoint two sessions, while replacing user 'c' must touch only s2.
    SharedSession s1(ctx.cb, "s1", find_device_cfg(ctx.cb, X("b")), find_user_cfg(ctx.cb, X("b")));
    SharedSession s2(ctx.cb, "s2", find_device_cfg(ctx.cb, X("b")), find_user_cfg(ctx.cb, X("c")));

    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Being named by a saved session is enough to block a delete; no connection is needed. Freeing
    // the profile here would leave both sessions with dangling pointers.
    EXPECT_EQ(delete_device_cfg(ctx.cb, X("b")), ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\nError: cannot delete device 'b' because it is in use.")) << log.text();
    EXPECT_EQ(delete_user_cfg(ctx.cb, X("c")), ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\nError: cannot delete user 'c' because it is in use.")) << log.text();
    EXPECT_EQ(delete_device_cfg(ctx.cb, X("a")), NO_ERR);
    EXPECT_EQ(delete_device_cfg(ctx.cb, X("nope")), NO_ERR) << "nothing to delete is no failure";
    EXPECT_EQ(device_names(ctx.cb), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(find_device_cfg(ctx.cb, X("a")), nullptr) << "the name index forgets it too";

    // Adding 'a' again puts it at the end, giving b, c, a. With 'b' now first, the order check
    // after the replacement can tell a swap in place from a remove and append, which would give c,
    // a, b.
    ASSERT_EQ(add_device_cfg(ctx.cb, device("a", "a2", 0, NC11)), NO_ERR);
    // It carries the name it replaces. Once the replacement succeeds the list owns it, so the test
    // uses the pointer for comparison but does not free it.
    device_cfg_t *fresh = device("b", "new.example", 830, NC10 | NC11, 1);
    ASSERT_EQ(replace_device_cfg(ctx.cb, X("b"), fresh), NO_ERR);
    EXPECT_EQ(device_names(ctx.cb), (std::vector<std::string>{"b", "c", "a"})) << "the old one's place";
    EXPECT_EQ(find_device_cfg(ctx.cb, X("b")), fresh);
    // The pointers are compared, not the names, because the old and new profiles are both called
    // 'b' and a session still holding the old one would pass a name check.
    EXPECT_EQ(s1.cfg->device, fresh);
    EXPECT_EQ(s2.cfg->device, fresh);
    EXPECT_EQ(S(s1.cfg->device->server), "new.example");

    user_cfg_t *fresh_user = user("c", "carol", "pw");
    ASSERT_EQ(replace_user_cfg(ctx.cb, X("c"), fresh_user), NO_ERR);
    EXPECT_EQ(s2.cfg->user, fresh_user);
    EXPECT_EQ(s1.cfg->user, find_user_cfg(ctx.cb, X("b"))) << "other sessions keep theirs";
    user_cfg_t *added = user("d", "dave", nullptr);
    // Replacing an id that is not in the list acts as an add, so a caller need not look first. The
    // new entry follows fresh_user, which took the last place from the old 'c'.
    ASSERT_EQ(replace_user_cfg(ctx.cb, X("d"), added), NO_ERR);
    EXPECT_EQ(next_user_cfg(fresh_user), added) << "a new id is appended";
    // In use and active are separate states: s1 and s2 still point to 'b', yet it is not active.
    // Delete looks at the first, replace at the second.
    EXPECT_FALSE(device_cfg_active(ctx.cb, X("b"))) << "no session of the context is connected";
}

TEST_F(ProfileFiles, ASessionForAUserAndADeviceIsMadeOnceAndNamedAfterThem) {
    Context ctx("pair");
    ASSERT_EQ(add_device_cfg(ctx.cb, device("d", "h", 0, NC11)), NO_ERR);
    ASSERT_EQ(add_user_cfg(ctx.cb, user("u", "alice", "pw")), NO_ERR);
    status_t res = ERR_INT_INVALID_VALUE;
    // With a null name the session is named from the user id and the device name, here 'u' and
    // 'd', which gives 'u-to-d'.
    session_cfg_t *made = session_cfg_for_user_device(ctx.cb, find_user_cfg(ctx.cb, X("u")),
                                                      find_device_cfg(ctx.cb, X("d")), nullptr, &res);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(S(made->name), "u-to-d");
    ASSERT_NE(made->user, nullptr);
    ASSERT_NE(made->device, nullptr);
    // The id and name are compared instead of the pointers, so these lines do not depend on
    // whether the session shares the list's profiles.
    EXPECT_EQ(S(made->user->userid), "u");
    EXPECT_EQ(S(made->device->name), "d");
    EXPECT_EQ(find_session_cfg(ctx.cb, X("u-to-d")), made);
    EXPECT_EQ(find_server_cb_by_name(X("u-to-d"), FALSE), ctx.cb) << "the name stands for the context";
    EXPECT_TRUE(device_cfg_in_use(ctx.cb, X("d")));
    EXPECT_TRUE(user_cfg_in_use(ctx.cb, X("u")));

    // The derived name is the same as before, so the call finds the existing session and returns
    // that very pointer. Asking again for the same pair is harmless.
    EXPECT_EQ(session_cfg_for_user_device(ctx.cb, find_user_cfg(ctx.cb, X("u")),
                                          find_device_cfg(ctx.cb, X("d")), nullptr, &res),
              made)
        << "the saved session of that name is kept";
    // An explicit name makes a second session for the same pair, as it is the name that decides
    // whether one exists. The count of 2 below is 'u-to-d' plus 'lab', which also proves that the
    // repeated call added nothing.
    session_cfg_t *named = session_cfg_for_user_device(ctx.cb, find_user_cfg(ctx.cb, X("u")),
                                                       find_device_cfg(ctx.cb, X("d")), X("lab"), &res);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(S(named->name), "lab");
    EXPECT_EQ(dlq_count(&ctx.cb->session_cfgQ), 2u);
    // The user is required. The null result comes with ERR_MISSING_PARAMETER, and no name is
    // derived from the device alone.
    EXPECT_EQ(session_cfg_for_user_device(ctx.cb, nullptr, find_device_cfg(ctx.cb, X("d")), nullptr, &res),
              nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
}

// ---- The commands, typed into a started engine.

class ProfileCommands : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside start_engine() returns only from that function. This check ends
        // SetUp too, before server_ is used below.
        ASSERT_FALSE(HasFatalFailure());
        // What start-up read from the test's home is not this test's.
        server_->autodevices = server_->autousers = FALSE;
        // As in the desktop program: nobody at a terminal to fill parameters in.
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override {
        // The records were put into the connected state by hand, with no connection behind them.
        // They go back to idle first so that none still counts as connected while its session is
        // freed and the engine stops.
        for (session_cb_t *record : connected_) {
            session_cb_set_state(record, MGR_IO_ST_IDLE);
        }
        // Frees the saved sessions while the server's lists still exist; after stop_engine() it
        // would be too late.
        shared_.clear();
        stop_engine();
    }
    status_t run(const std::string &text) {
        // The runner takes a writable buffer, so it gets a private copy and the caller's const
        // text stays as it was.
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
    }
    // A saved session on the context's profiles, with a record in the connected state.
    void connect(const char *name, const char *device, const char *user) {
        shared_.push_back(std::make_unique<SharedSession>(server_, name, find_device_cfg(server_, X(device)),
                                                          find_user_cfg(server_, X(user))));
        // The record ties the saved session to a connection state. Setting that state by hand is
        // enough for the profiles to count as active, so these tests need no peer.
        session_cb_t *record = add_session_cb(server_, shared_.back()->cfg);
        // This assertion leaves only connect() when it fails, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_NE(record, nullptr);
        session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
        connected_.push_back(record);
    }
    // Makes profiles that are in use but not active, since no record is added. A null name leaves
    // that side of the session unset.
    void saved_only(const char *name, const char *device, const char *user) {
        shared_.push_back(std::make_unique<SharedSession>(
            server_, name, device ? find_device_cfg(server_, X(device)) : nullptr,
            user ? find_user_cfg(server_, X(user)) : nullptr));
    }
    std::string file(const char *name) const { return dir_.file(name); }

    std::vector<std::unique_ptr<SharedSession>> shared_;
    std::vector<session_cb_t *> connected_;
};

TEST_F(ProfileCommands, DeviceCfgCreatesSavesAndRefusesByName) {
    const std::string f = file("devices.conf");
    // The steps share one engine and depend on their order. The second create meets the d7 of the
    // first, the first save sees one device, and the repeated delete finds an empty list, which is
    // why its message differs from the one for an unknown name.
    const struct {
        std::string line;
        status_t res;
        const char *logged;
    } steps[] = {
        {"device-cfg create=d7 server=h7", NO_ERR,
         "\nA new device is created: device-id=d7 name=d7 server=h7"},
        {"device-cfg create=d7 server=h8", ERR_ENTRY_EXISTS, "\nThis device-id already exists 'd7' "},
        {"devices-cfg save=" + f, NO_ERR, "\nSaved 1 devices OK to '"},
        {"device-cfg delete=nope", ERR_NOT_FOUND, "\nError: saved device 'nope' not found"},
        {"device-cfg show=nope", ERR_NOT_FOUND, "\nError: saved device 'nope' not found"},
        {"device-cfg show=d7 brief", NO_ERR, "\nDevice 'd7': @h7 "},
        {"device-cfg show=d7 full", NO_ERR,
         "\nDevice 'd7':\n   server: h7\n   connected: false\n   port: 0\n   protocols: netconf1.1\n"},
        {"device-cfg save=x", ERR_OPERATION_FAILED,
         "\nError: cannot save current device because current session has not been active"},
        {"devices-cfg load=" + file("missing.conf"), ERR_SYS_CANNOT_OPEN_FILE, "\nLoad devices from '"},
        {"device-cfg delete=d7", NO_ERR, "\nDeleting saved device 'd7' "},
        {"device-cfg delete=d7", ERR_NOT_FOUND, "\nNo saved devices found"},
        {"devices-cfg save=" + f, NO_ERR, "\nSaved empty devices file OK to '"},
    };
    for (const auto &step : steps) {
        // A new capture for each step keeps a message logged by an earlier step from satisfying
        // this one's check.
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(step.line), step.res) << step.line << "\n" << log.text();
        EXPECT_TRUE(log.contains(step.logged)) << step.line << "\n" << log.text();
        // Only the save that holds d7 is compared with the full text. The last step saves an empty
        // list to the same path, so the contents cannot be checked after the loop.
        if (step.line.starts_with("devices-cfg save=") && step.res == NO_ERR &&
            std::string(step.logged).starts_with("\nSaved 1")) {
            // d7 has port 0 and no transport, and neither is written as a leaf, so the file holds
            // just what was set or defaulted: the server and netconf1.1.
            EXPECT_EQ(
                tesk_test::read_file(f),
                "\nsaved-devices {\n  device  'd7' {\n    server 'h7'\n    protocols 'netconf1.1'\n  }\n}\n")
                << "name, server and protocols only";
            EXPECT_TRUE(log.contains("\nSaved 1 devices OK to '" + f + "'\n")) << log.text();
        }
    }
    EXPECT_EQ(S(server_->devices_file), f) << "the file saved to is the devices source";
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ProfileCommands, CreateKeepsItsOwnTransportWords) {
    // The command's words are not those of the saved files. 'tcp' gives 7 here but 6 from a file,
    // 'ssh' gives 0 here but 1 there, and 'with-netconf-tls' is accepted here but refused there.
    // Merging the two tables would break one side.
    const struct {
        const char *words;
        uint32_t transport;
        uint16_t protocols;
    } cases[] = {
        {"", 0, NC11},
        {" transport=tcp", 7, NC11},
        {" transport=voz-ovu", 7, NC11},
        {" transport=tls protocols=restconf", 5, RESTCONF},
        {" transport=with-netconf-tls protocols=\"netconf1.0 netconf1.1\"", 15, NC10 | NC11},
        {" transport=ssh", 0, NC11},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string name = "t" + std::to_string(n++);
        ASSERT_EQ(run("device-cfg create=" + name + " server=h" + c.words), NO_ERR) << c.words;
        const device_cfg_t *d = find_device_cfg(server_, X(name.c_str()));
        ASSERT_NE(d, nullptr) << c.words;
        EXPECT_EQ(d->transport, c.transport) << c.words;
        // A line without a protocols parameter gets NC11 alone, and a given list replaces that
        // default instead of adding to it, as the restconf row shows.
        EXPECT_EQ(d->protocols, c.protocols) << c.words;
        // No transport word brings a port with it; the port stays 0 until one is given.
        EXPECT_EQ(d->ncport, 0) << c.words;
    }
    // The command reports NO_ERR although it creates nothing, so the status alone proves little
    // and the lookup below is the real check.
    EXPECT_EQ(run("device-cfg create=lone"), NO_ERR) << "without a server nothing is made";
    EXPECT_EQ(find_device_cfg(server_, X("lone")), nullptr);
}

TEST_F(ProfileCommands, ProfilesInUseOrActiveAreRefusedAndClearKeepsThem) {
    // Three devices for three cases: 'used' will be named by a saved session, 'live' by a
    // connected one and 'free' by none. The users 'uu' and 'ul' go with the first two.
    for (const char *line : {"device-cfg create=used server=h1", "device-cfg create=live server=h2",
                             "device-cfg create=free server=h3", "user-cfg create=uu user-name=u no-password",
                             "user-cfg create=ul user-name=l no-password"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    saved_only("s-used", "used", "uu");
    tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run("device-cfg delete=used"), ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\nError: cannot delete device 'used' because device profile in use."))
        << log.text();
    EXPECT_NE(find_device_cfg(server_, X("used")), nullptr) << "kept";
    EXPECT_EQ(run("user-cfg delete=uu"), ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\nError: cannot delete user 'uu' because user profile in use.")) << log.text();

    // The profile that could not be deleted can be replaced, because its session is repointed
    // instead of left dangling. On success the list owns the new profile, so it is not freed here.
    device_cfg_t *unplugged = device("used", "moved.example", 0, NC11);
    EXPECT_EQ(replace_device_cfg(server_, X("used"), unplugged), NO_ERR) << "saved, not connected: replaced";
    EXPECT_EQ(shared_.back()->cfg->device, unplugged);

    // From here 'live' and 'ul' are active as well as in use, which blocks replacement too: a
    // connected session must not have its profile swapped underneath it.
    ASSERT_NO_FATAL_FAILURE(connect("s-live", "live", "ul"));
    EXPECT_TRUE(device_cfg_active(server_, X("live")));
    EXPECT_FALSE(device_cfg_active(server_, X("used")));
    EXPECT_TRUE(user_cfg_active(server_, X("ul")));
    device_cfg_t *spare = device("live", "h9", 0, NC11);
    EXPECT_EQ(replace_device_cfg(server_, X("live"), spare), ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(log.contains("\nError: cannot delete device 'live' because it is in use")) << log.text();
    EXPECT_EQ(S(find_device_cfg(server_, X("live"))->server), "h2");
    // A refused replacement leaves ownership with the caller, so the spare is freed here. After a
    // successful one this would free a profile that the list still holds.
    free_device_cfg(spare);
    user_cfg_t *spare_user = user("ul", "x", nullptr);
    EXPECT_EQ(replace_user_cfg(server_, X("ul"), spare_user), ERR_RESOURCE_IN_USE);
    free_user_cfg(spare_user);

    EXPECT_EQ(run("device-cfg show=live brief"), NO_ERR);
    // The star marks a connected device; the brief line of an idle one ends with a blank in its
    // place.
    EXPECT_TRUE(log.contains("\nDevice 'live': @h2 *")) << log.text();
    // One active device refuses the whole clear before anything is removed, so even 'free', which
    // nothing uses, is still there when the names are counted.
    EXPECT_EQ(run("devices-cfg clear"), ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(log.contains("\nError: device(s) active, cannot clear all devices\n")) << log.text();
    EXPECT_EQ(device_names(server_).size(), 3u) << "nothing removed";

    // The same commands while the session is gone: only what saved sessions use stays.
    session_cb_set_state(connected_.back(), MGR_IO_ST_IDLE);
    // With nothing active the clear runs. It announces all 3 devices but removes only 'free',
    // because 's-used' and 's-live' still name the other two; an idle session keeps its claim on
    // its profiles.
    EXPECT_EQ(run("devices-cfg clear"), NO_ERR);
    EXPECT_TRUE(log.contains("\nDeleting 3 saved devices\n")) << log.text();
    EXPECT_TRUE(log.contains("\nCannot delete device 'used' because it is in use.")) << log.text();
    EXPECT_EQ(device_names(server_), (std::vector<std::string>{"used", "live"}));
    ASSERT_EQ(run("user-cfg create=gone user-name=g no-password"), NO_ERR);
    EXPECT_EQ(run("users-cfg clear"), NO_ERR);
    // 'uu' and 'ul' stay because the two saved sessions name them. 'gone' was added just before so
    // that the clear has a user it can remove.
    EXPECT_EQ(dlq_count(&server_->userQ), 2u);
    EXPECT_EQ(find_user_cfg(server_, X("gone")), nullptr);
}

TEST_F(ProfileCommands, UsersShowAMaskAndTheFileKeepsThePasswordAsTyped) {
    const std::string f = file("users.conf");
    tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG);
    // The quote inside the password is there for the file: the writer has to store it so that the
    // reader gets the same seven characters back.
    ASSERT_EQ(run("user-cfg create=u1 user-name=alice password=s3cr'et"), NO_ERR);
    EXPECT_TRUE(log.contains("\nA new user is created: user-id=u1 name=alice password=****")) << log.text();
    ASSERT_EQ(run("user-cfg create=u2 user-name=bob no-password"), NO_ERR);
    // A user without a password shows an empty field and not the mask, so the listing tells the
    // two apart without revealing anything.
    EXPECT_TRUE(log.contains("\nA new user is created: user-id=u2 name=bob password=\n")) << log.text();
    EXPECT_EQ(run("user-cfg create=u1 user-name=x password=y"), ERR_ENTRY_EXISTS);
    EXPECT_TRUE(log.contains("\nThis user-id already exists 'u1' "));
    // As with a device lacking a server, a missing user-name is no error but creates nothing,
    // which the lookup on the next line confirms.
    EXPECT_EQ(run("user-cfg create=u3 password=zz"), NO_ERR) << "no user-name: nothing happens";
    EXPECT_EQ(find_user_cfg(server_, X("u3")), nullptr);
    EXPECT_EQ(run("user-cfg delete=u9"), ERR_NOT_FOUND);
    EXPECT_TRUE(log.contains("\nError: saved user 'u9' not found"));
    EXPECT_EQ(run("user-cfg save=u9"), ERR_OPERATION_FAILED);
    EXPECT_TRUE(
        log.contains("\nError: cannot save current user because current session has not been active"));

    EXPECT_EQ(run("users-cfg brief"), NO_ERR);
    EXPECT_TRUE(log.contains("\nUser 'u1' alice **** ")) << log.text();
    EXPECT_TRUE(log.contains("\nUser 'u2' bob  ")) << log.text();
    // The users were typed in and no file has been loaded or saved yet, so the source reads
    // 'memory'. It becomes the file's path by the end of the test.
    EXPECT_TRUE(log.contains("\nSaved users source: 'memory'")) << log.text();
    EXPECT_EQ(run("user-cfg show=u1 full"), NO_ERR);
    EXPECT_TRUE(
        log.contains("\nUser 'u1':\n   user: alice\n   password: ****\n   connected: false\n"
                     "   public-key: \n   private-key: \n   ssl-fallback-ok: false\n"))
        << "a created user does not fall back to a connection in clear\n"
        << log.text();
    EXPECT_EQ(run("users-cfg save=" + f), NO_ERR);
    EXPECT_TRUE(log.contains("\nSaved 2 users OK to '" + f + "'\n")) << log.text();
    // Only the part before the quote is searched, so a log line that carried the password in an
    // escaped or quoted form would be caught too.
    EXPECT_FALSE(log.contains("s3cr")) << "no log line carries the password";

    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // No saved session names these users, so the clear empties the list. What the load finds
    // afterwards must come from the file, not from memory.
    EXPECT_EQ(run("users-cfg clear"), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&server_->userQ));
    EXPECT_EQ(run("users-cfg load=" + f), NO_ERR);
    const user_cfg_t *u1 = find_user_cfg(server_, X("u1"));
    ASSERT_NE(u1, nullptr) << tesk_test::read_file(f);
    EXPECT_EQ(S(u1->password), "s3cr'et") << "the password as typed";
    EXPECT_FALSE(u1->ssl_fallback_ok);
    ASSERT_NE(find_user_cfg(server_, X("u2")), nullptr);
    EXPECT_TRUE(find_user_cfg(server_, X("u2"))->no_password);
    EXPECT_EQ(run("users-cfg"), NO_ERR);
    EXPECT_TRUE(log.contains("\nSaved users source: '" + f + "'")) << log.text();
}

// At debug level a load ends with its mark and the normal listing of every profile; below it,
// with neither.
TEST_F(ProfileCommands, ADebugLevelLoadEndsWithTheListing) {
    const std::string devices = file("devices.conf");
    const std::string users = file("users.conf");
    tesk_test::write_file(devices, WIZARD_DEVICES);
    tesk_test::write_file(users, WIZARD_USERS);
    // Each case pairs the load's own mark with the start of one profile's full listing. The names
    // come from the wizard's files, written just above.
    const struct {
        std::string line;
        const char *mark;
        const char *listed;
    } cases[] = {
        {"devices-cfg load=" + devices, "\n load_devices.", "\nDevice 'lab':\n   server: 192.0.2.7\n"},
        {"users-cfg load=" + users, "\n load_users.", "\nUser 'guest':\n   user: guest\n"},
    };
    for (const auto &c : cases) {
        {
            // The inner block ends this capture before the one at the lower level begins, so the
            // debug output cannot reach the second check.
            tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG);
            ASSERT_EQ(run(c.line), NO_ERR) << log.text();
            const size_t mark = log.text().find(c.mark);
            ASSERT_NE(mark, std::string::npos) << log.text();
            // The search starts at the mark, so a listing printed before it would not count; the
            // order is part of what is tested.
            EXPECT_NE(log.text().find(c.listed, mark), std::string::npos) << log.text();
        }
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(run(c.line), NO_ERR) << log.text();
        EXPECT_FALSE(log.contains(c.mark)) << log.text();
    }
}

// A default file that another program rewrote after the engine read it is left alone.
TEST_F(ProfileCommands, ASaveOverAnotherProgramsNewerDefaultFileIsCanceled) {
    status_t res = NO_ERR;
    // Turns the engine's default devices file name into a full path. The result is allocated by
    // the engine, so it is copied and then released with qmx_mem_free.
    xmlChar *expanded = qmx_get_source(X(get_devices_file()), &res);
    ASSERT_NE(expanded, nullptr);
    const std::string path = S(expanded);
    qmx_mem_free(expanded);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tesk_test::write_file(path, WIZARD_DEVICES);
    tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
    // The load has to come first: it ties this file to the engine, and a later change can only be
    // noticed against what was read here.
    ASSERT_EQ(run("devices-cfg load=" + path), NO_ERR) << log.text();
    ASSERT_NE(find_device_cfg(server_, X("lab")), nullptr);
    EXPECT_EQ(find_device_cfg(server_, X("lab"))->transport, 15u);
    // Gives the engine something that the file lacks, so a save that did go through would visibly
    // change the file. The name is also what the last check looks for.
    ASSERT_EQ(run("device-cfg create=extra server=h"), NO_ERR);

    const std::string theirs = "saved-devices {\n}\n";
    tesk_test::write_file(path, theirs);
    struct timeval later[2] = {};
    ::gettimeofday(&later[0], nullptr);
    // Both the access and the modification time are set 30 seconds ahead. Without this the rewrite
    // could fall within the same clock tick as the load and look unchanged.
    later[0].tv_sec += 30;
    later[1] = later[0];
    ASSERT_EQ(::utimes(path.c_str(), later), 0);

    // The status is informational, not an error, and the list in memory is kept: the save to
    // another path below still writes 'extra'.
    EXPECT_EQ(run("devices-cfg save=" + path), INFO_OPERATION_CANCELED);
    EXPECT_EQ(tesk_test::read_file(path), theirs) << "the other program's file stays";
    // The save gives up before it announces itself, so the log does not claim a write that never
    // happened.
    EXPECT_FALSE(log.contains("\nSave devices to")) << log.text();
    const std::string other = file("elsewhere.conf");
    EXPECT_EQ(run("devices-cfg save=" + other), NO_ERR) << "a file named elsewhere is not tracked";
    EXPECT_NE(tesk_test::read_file(other).find("extra"), std::string::npos);
}

}  // namespace
