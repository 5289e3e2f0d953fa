// Schema servers as a user types their commands on the engine's default Session, and one
// serving a client whose NETCONF test peer cannot answer <get-schema> (no
// ietf-netconf-monitoring): autoload connects the schema server's peer, which serves the module
// the engine lacks, and the client compiles it. Refused lines name their status and add nothing;
// the full listing shows the device's port and a masked password; the file keeps the list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "device_cfg.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_ses.h"
#include "qmx.h"
#include "quarn_autoload.h"
#include "quarn_caps.h"
#include "quarn_schema_server.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

namespace fs = std::filesystem;
using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

// Exercises the saved schema server list through typed commands and through the C calls that
// autoload uses. The fixture sets up a temporary home holding one YANG module and starts the
// engine in it. The tests then add a device and a user profile and create the schema server ss1
// that refers to both; two of them also start peer processes and open a client session. Commands
// go through the API Session, while checks read the engine's own records and hold the API lock for
// that. Sessions must be let go before the engine stops.
const char *PASSWORD = "schema-Peer-8";
// The file name and config.xml written in SetUp and the --load argument of start_peer repeat this
// module's name, revision or namespace, so they change together.
const char *MODULE = R"(module e9-fetch {
  namespace "urn:e9:fetch";
  prefix ef;
  revision 2024-03-04;
  container top { leaf a { type string; } }
}
)";

class SchemaServerPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves engine_ null and default_ empty. GoogleTest then passes over the test
        // body but still calls TearDown, which therefore has to cope with members that were never
        // filled.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        fs::create_directory(dir_.path() / "yang");
        tesk_test::write_file(dir_.path() / "yang" / "e9-fetch@2024-03-04.yang", MODULE);
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:e9:fetch\"><a>x</a></top>");
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        default_ = Session::defaultSession();
    }
    // Sessions go first because they refer to records inside the engine, then the peers, and the
    // engine last. The members are declared so that plain destruction would follow the same order.
    void TearDown() override {
        default_ = Session();
        client_ = Session();
        peers_.clear();
        engine_.reset();
    }
    // A peer that implements the module; more: its further options.
    uint16_t start_peer(const std::vector<std::string> &more) {
        // The second peer of a test finds the key of the first and reuses it. A key that cannot be
        // made gives port 0, which the tests assert against before they go on.
        const std::string key = dir_.file("peer_hostkey.pem");
        if (!fs::exists(key) && !tesk_test::make_ecdsa_key(key)) {
            return 0;
        }
        // Two module folders are joined with a colon: the IETF collection and the fixture's own,
        // which holds e9-fetch.
        std::vector<std::string> args{tesk_test::NETCONF_PEER,
                                      "--yang",
                                      tesk_test::ietf_collection_dir().string() + ":" + dir_.file("yang"),
                                      "--data",
                                      dir_.file("config.xml"),
                                      "--ssh",
                                      "--hostkey",
                                      key,
                                      "--user",
                                      "tester",
                                      "--password",
                                      PASSWORD,
                                      "--load",
                                      "e9-fetch",
                                      "--sessions",
                                      "4"};
        args.insert(args.end(), more.begin(), more.end());
        // The process object stays in peers_, so the peer keeps running after this call and until
        // TearDown.
        peers_.push_back(std::make_unique<tesk_test::PeerProcess>(args));
        return peers_.back()->port();
    }
    // The device profile d1 on the port, and the user profile u1 typed as a user does.
    void add_profiles(uint16_t port) {
        {
            // The inner block gives the API lock back before the user-cfg line below is typed
            // through the Session. Nothing connects here, as the port is only stored in the
            // profile.
            auto lock = api_lock();
            status_t res = NO_ERR;
            device_cfg_t *device = make_device_cfg(X("d1"), X("127.0.0.1"), port, QMX_FL_PROTO_NETCONF11,
                                                   nullptr, 0, nullptr, &res);
            ASSERT_NE(device, nullptr) << res;
            ASSERT_EQ(add_device_cfg(get_default_server_cb(), device), NO_ERR);
        }
        ASSERT_EQ(run(std::string("user-cfg create=u1 user-name=tester password=") + PASSWORD), NO_ERR);
    }
    // failure_of yields a status and a text; only the status is kept, and it is NO_ERR when the
    // command succeeds.
    status_t run(const std::string &line) {
        return failure_of([&] { default_.rawCommand(xstring(line)); }).first;
    }
    // The capture opens before the command and ends with this call, so the text belongs to this
    // one line. The status goes to res if the caller passes one.
    std::string logged(const std::string &line, status_t *res = nullptr) {
        LogCapture log(LOG_DEBUG_INFO);
        const status_t status = run(line);
        if (res) {
            *res = status;
        }
        return log.text();
    }
    // The client's Session to the peer without schema retrieval, its module list built as autoload
    // builds it after the hello; the record.
    session_cb_t *open_client(uint16_t port) {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), port, xstring("ssh"));
        f.password(xstring(PASSWORD));
        // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
        // failed open client_ holds no data, the caller gets null and its own ASSERT ends the
        // test.
        EXPECT_EQ(failure_of([&] { client_ = Session(f); }).first, NO_ERR);
        if (!client_.data()) {
            return nullptr;
        }
        // The record belongs to the engine. It stays usable for the caller because client_ is a
        // member of the fixture and keeps the session open after this helper returns.
        auto *client = static_cast<session_cb_t *>(client_.data()->mscb->engine_scb);
        auto lock = api_lock();
        // Both client tests rest on this: if the peer offered schema retrieval, the client could
        // fetch the module itself and a schema server would prove nothing.
        EXPECT_FALSE(client->retrieval_supported);
        if (ses_scb_t *scb = mgr_ses_get_scb(client->mgr_sid)) {
            check_module_capabilities(get_default_server_cb(), client, scb);
        }
        return client;
    }
    // Takes the API lock itself. Code that already holds it reads the queue directly, as the end
    // of the first test does.
    size_t count() {
        auto lock = api_lock();
        return dlq_count(&get_default_server_cb()->schema_serverQ);
    }
    // Declared first and so destroyed last: the engine and the peers are given paths inside this
    // folder.
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::vector<std::unique_ptr<tesk_test::PeerProcess>> peers_;
    Session default_;
    Session client_;
};

// Each refused line names its status and adds nothing; the listings follow the profiles; the
// file keeps the list, a "default" entry included.
TEST_F(SchemaServerPeer, CommandsRefuseUnknownNamesAndListTheProfiles) {
    // No peer is started in this test. 4242 is only a number to store, and it has to come back in
    // the full listing.
    add_profiles(4242);
    // The rows run in order on one list, so each depends on those before it. Deleting ss1 from the
    // empty list reports that nothing is saved, while deleting nope once ss1 exists reports the
    // missing name. The second create of ss1 is a duplicate and leaves the count at 1.
    const struct {
        const char *line;
        status_t status;
        const char *logged;
        size_t count;  // schema servers after the line
    } cases[] = {
        {"schema-server-cfg create=ss1 device-id=d1 user-id=nobody", ERR_MISSING_PARAMETER,
         "Error: saved user missing 'nobody' user-id", 0},
        {"schema-server-cfg create=ss1 device-id=nodev user-id=u1", ERR_MISSING_PARAMETER,
         "Error: saved device missing 'nodev' device-id", 0},
        {"schema-server-cfg delete=ss1", ERR_NOT_FOUND, "No saved schema_servers found", 0},
        {"schema-server-cfg create=ss1 device-id=d1 user-id=u1", NO_ERR,
         "A new schema_server is created: schema_server-id=ss1 name=ss1 device=d1 user=u1", 1},
        {"schema-server-cfg create=ss1 device-id=d1 user-id=u1", ERR_ENTRY_EXISTS,
         "This schema_server-id already exists 'ss1'", 1},
        {"schema-server-cfg show=nope", ERR_NOT_FOUND, "Error: saved schema_server 'nope' not found", 1},
        {"schema-server-cfg delete=nope", ERR_NOT_FOUND, "Error: saved schema_server 'nope' not found", 1},
        {"schema-server-cfg save=ss2", ERR_OPERATION_FAILED,
         "cannot save current schema_server because current session has not been active", 1},
        {"schema-server-cfg show=ss1 brief", NO_ERR, "Schema Server 'ss1': @d1 u1 ", 1},
    };
    for (const auto &c : cases) {
        status_t res = NO_ERR;
        const std::string text = logged(c.line, &res);
        EXPECT_EQ(res, c.status) << c.line << "\n" << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.line << "\n" << text;
        EXPECT_EQ(count(), c.count) << c.line;
    }
    const std::string full = logged("schema-server-cfg show=ss1 full");
    for (const char *line : {"Schema Server: ss1", "Device Id: d1", "User Id: u1", "Connected: false",
                             "port: 4242", "user: tester", "password: ****"}) {
        EXPECT_NE(full.find(line), std::string::npos) << line << "\n" << full;
    }
    // Finding the masked line above does not rule out the clear text elsewhere in the listing, so
    // its absence is checked separately.
    EXPECT_EQ(full.find(PASSWORD), std::string::npos) << full;

    const std::string file = dir_.file("servers.conf");
    // This hand-written file leaves its values unquoted, whereas the engine writes them in single
    // quotes, as the restart test shows. Loading it covers the unquoted form.
    tesk_test::write_file(dir_.file("extra.conf"),
                          "saved-schema-servers {\n  schema-server-id default {\n    user-id u1\n"
                          "    device-id d1\n  }\n}\n");
    EXPECT_EQ(run("schema-servers-cfg save=" + file), NO_ERR);
    // The list is emptied between save and load, so ss1 can only come back from the file. The
    // count goes from 1 to 0, then ss1 returns, and the second load adds "default" to make 2,
    // which shows that a load does not replace what is there.
    EXPECT_EQ(run("schema-servers-cfg clear"), NO_ERR);
    EXPECT_EQ(count(), 0U);
    EXPECT_EQ(run("schema-servers-cfg load=" + file), NO_ERR);
    EXPECT_EQ(run("schema-servers-cfg load=" + dir_.file("extra.conf")), NO_ERR);
    auto lock = api_lock();
    server_cb_t *server = get_default_server_cb();
    ASSERT_EQ(dlq_count(&server->schema_serverQ), 2U);
    const schema_server_cfg_t *back = find_schema_server_cfg(server, X("ss1"));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(tesk_test::S(back->device_id).c_str(), "d1");
    EXPECT_STREQ(tesk_test::S(back->user_id).c_str(), "u1");
    EXPECT_TRUE(schema_server_exists(server, X("default")));
}

// The client's peer has no schema retrieval: its module comes from the schema server's peer,
// which the client's autoload connects and then waits for.
TEST_F(SchemaServerPeer, AClientWithoutRetrievalGetsItsModulesFromTheSchemaServer) {
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // Both peers implement e9-fetch; only the one for the schema server gets --library. The device
    // profile d1 below takes that peer's port, while the client reaches its own peer by address.
    const uint16_t server_port = start_peer({"--library"});
    const uint16_t client_port = start_peer({});
    ASSERT_NE(server_port, 0);
    ASSERT_NE(client_port, 0);
    add_profiles(server_port);
    ASSERT_EQ(run("schema-server-cfg create=ss1 device-id=d1 user-id=u1"), NO_ERR);

    session_cb_t *client = open_client(client_port);
    ASSERT_NE(client, nullptr);
    {
        // The lock is held across the call and its checks, so they see the state right after the
        // connection was begun. The client is already linked to the ss1 session at this point,
        // before that session is connected.
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        ASSERT_EQ(schema_server_check(server, client), AUTOLOAD_SCHEMA_SERVER_CONNECTING);
        EXPECT_EQ(client->command_mode, CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER);
        ASSERT_NE(client->schema_server, nullptr);
        EXPECT_EQ(client->schema_server, find_session_cb(server, X("ss1")));
    }
    LogCapture log(LOG_DEBUG_INFO);
    // The wait has a limit of 60 seconds, so an autoload that never finishes fails the test
    // instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        // The sleep comes before the lock is taken, and the lock ends with each round. Holding it
        // while sleeping would keep the engine from making the progress this loop waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto lock = api_lock();
        // Both conditions are needed: the command mode tells that autoload is over, the I/O state
        // that the client's connection is idle again.
        done = client->command_mode == CMD_MODE_NORMAL && session_cb_get_state(client) == MGR_IO_ST_CONN_IDLE;
    }
    ASSERT_TRUE(done);
    EXPECT_NE(log.text().find("schema server: ss1 is now connected for its client"), std::string::npos)
        << log.text();
    // The client's session saved as a schema server names its device and user profiles.
    ASSERT_EQ(failure_of([&] { client_.rawCommand(xstring("schema-server-cfg save=ss9")); }).first, NO_ERR);
    // Taken only after the save command has been typed, then held to the end because the checks
    // below follow pointers into engine records.
    auto lock = api_lock();
    const schema_server_cfg_t *saved = find_schema_server_cfg(get_default_server_cb(), X("ss9"));
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(client->session_cfg, nullptr);
    // The expected names are read from the client's own session profile, since this session was
    // opened by address and not from d1 and u1.
    EXPECT_EQ(tesk_test::S(saved->device_id), tesk_test::S(client->session_cfg->device->name));
    EXPECT_EQ(tesk_test::S(saved->user_id), tesk_test::S(client->session_cfg->user->userid));
    // The client's own peer answers no <get-schema>: the module came through the schema server.
    EXPECT_NE(qmx_find_module_que(session_cb_modQ(client), X("e9-fetch"), nullptr), nullptr)
        << "the fetched module is compiled for the client\n"
        << log.text();
    // The session made for a schema server carries the schema server's name, so it is found as
    // ss1. The link is kept on both sides: schema_server in the client and schema_client here.
    session_cb_t *ss1 = find_session_cb(get_default_server_cb(), X("ss1"));
    ASSERT_NE(ss1, nullptr);
    EXPECT_EQ(ss1->schema_client, client);
    EXPECT_GT(mgr_scb_next_id(static_cast<mgr_scb_t *>(mgr_ses_get_scb(ss1->mgr_sid)->mgrcb)), 1U)
        << "the schema server's session sent the requests";
    // An inner capture keeps the listing apart from the autoload log. The C function is called
    // directly because the API lock is held here.
    const std::string listing = [] {
        LogCapture log(LOG_DEBUG_INFO);
        show_schema_servers(get_default_server_cb(), HELP_MODE_NORMAL);
        return log.text();
    }();
    EXPECT_NE(listing.find("Connected: true"), std::string::npos) << listing;
}

// While another saved session runs on the schema server's device, the client is linked to that
// session (answer 2); no session of the schema server's own is made.
TEST_F(SchemaServerPeer, ADeviceInUseLinksTheClientToItsConnectedSession) {
    const uint16_t server_port = start_peer({"--library"});
    const uint16_t client_port = start_peer({});
    ASSERT_NE(server_port, 0);
    ASSERT_NE(client_port, 0);
    add_profiles(server_port);
    ASSERT_EQ(run("schema-server-cfg create=ss1 device-id=d1 user-id=u1"), NO_ERR);
    {
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        status_t res = NO_ERR;
        // Makes a saved session named busy from the same profiles that ss1 refers to, so that both
        // point at the same device.
        ASSERT_NE(session_cfg_for_user_device(server, find_user_cfg(server, X("u1")),
                                              find_device_cfg(server, X("d1")), X("busy"), &res),
                  nullptr)
            << res;
    }
    // Typed outside the lock, and before the client looks for a schema server: busy must already
    // be connected to be chosen.
    ASSERT_EQ(run("start-session name=busy"), NO_ERR);
    session_cb_t *client = open_client(client_port);
    ASSERT_NE(client, nullptr);
    // Held for the rest of the test, so the connected state just asserted still applies when the
    // client is linked.
    auto lock = api_lock();
    server_cb_t *server = get_default_server_cb();
    session_cb_t *busy = find_session_cb(server, X("busy"));
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(session_cb_connected(busy));
    EXPECT_EQ(connect_schema_server_for_session(server, client), 2U);
    EXPECT_EQ(client->schema_server, busy);
    EXPECT_EQ(busy->schema_client, client);
    EXPECT_EQ(find_session_cb(server, X("ss1")), nullptr);
    // The linked session is already connected, so the client has nothing to wait for and does not
    // enter the connecting mode.
    EXPECT_NE(client->command_mode, CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER);
}

// Shut-down writes the list to the settings folder's file and start-up reads it back.
TEST_F(SchemaServerPeer, TheListOutlivesARestart) {
    add_profiles(4242);
    ASSERT_EQ(run("schema-server-cfg create=ss1 device-id=d1 user-id=u1"), NO_ERR);
    default_ = Session();
    // No save command is typed: stopping the engine is what writes the file read below. default_
    // is emptied first, in the same order as in TearDown.
    engine_.reset();
    const std::string file = dir_.file(".config/TeskWorks/vure-zuzed/.quarn_pro_schema_servers.conf");
    const std::string text = tesk_test::read_file(file);
    EXPECT_NE(text.find("'ss1'"), std::string::npos) << text;
    EXPECT_NE(text.find("device-id 'd1'"), std::string::npos) << text;
    // A second engine starts in the same folder, so it finds the file the first one left.
    engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
    ASSERT_TRUE(engine_->ok());
    auto lock = api_lock();
    const schema_server_cfg_t *back = find_schema_server_cfg(get_default_server_cb(), X("ss1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(tesk_test::S(back->user_id), "u1");
}

}  // namespace
