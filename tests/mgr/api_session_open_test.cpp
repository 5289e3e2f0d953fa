// Opening Sessions end to end against real servers: the NETCONF test peer's own SSH endpoint
// (password logins) and an OpenSSH server whose "netconf" subsystem runs the peer, or a program
// that never says hello. A Session comes back with its hello exchange done, its engine record in
// conn-idle and a private response file; a server without hello runs out of the one deadline
// while other threads still get the API lock; refusals take no slot; failed tries leave no
// session folder, engine record or profile behind; the protocol and port rules show in the
// connect they lead to.

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "def_reg.h"
#include "device_cfg.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_collector.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_temp.h"
#include "qrn_io.h"
#include "quarn.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/facade.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/sshd_peer.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "val.h"

namespace {

using api_test::failure_of;
using tesk::GenericSessionFactory;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::LogCapture;
using tesk_test::PeerSshEndpoint;
using tesk_test::SshdPeer;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);
constexpr uint16_t RESTCONF_BITS = 1u << 5;
constexpr uint16_t YANGAPI_BITS = 1u << 2;

#ifdef TESK_NETCONF_PEER
constexpr const char *PEER = TESK_NETCONF_PEER;
#else
constexpr const char *PEER = "";
#endif

// Whether this process opened a Session before: the first one of a fresh process gets slot 11.
bool opened_before = false;

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

class SessionOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tesk_test::sshd_available() || *PEER == '\0') {
            GTEST_SKIP() << "sshd, ssh-keygen or the NETCONF test peer is missing";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, false);
        ASSERT_TRUE(engine_->ok());
        work_ = engine_->work();
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("client"), "ed25519"));
    }
    void TearDown() override { engine_.reset(); }

    // The program's temporary folder, under which every session has its own.
    std::string program_tempdir() const { return tesk_test::S(get_program_tempdir()->source); }

    GenericSessionFactory key_factory(uint16_t port, const std::string &user) const {
        GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), port, xstring("ssh"));
        f.username(xstring(user));
        f.keyFiles(dir_.file("client.pub"), dir_.file("client"));
        return f;
    }

    Session open(const tesk::SessionFactory &f) {
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        opened_before = opened_before || session.data() != nullptr;
        return session;
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::string work_;
};

TEST_F(SessionOpenTest, APasswordSessionReturnsConnectedWithAPrivateResponseFileThatGoesWithIt) {
    PeerSshEndpoint peer(dir_, "s3cret-Word");
    ASSERT_NE(peer.port(), 0);
    const bool fresh = !opened_before;
    NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer.port(), xstring("ssh"));
    f.password(xstring("s3cret-Word"));
    LogCapture capture(LOG_DEBUG_DEBUG4);
    Session session = open(f);
    ASSERT_TRUE(session.data());
    EXPECT_FALSE(capture.contains("s3cret")) << "a password reached the log";
    if (fresh) {
        EXPECT_EQ(session.id(), tesk::kFirstSessionSlot);
    }
    // The hello exchange is done: the peer's first session is its session 1.
    EXPECT_TRUE(session.isValid());
    EXPECT_TRUE(session.isReady());
    EXPECT_EQ(session.serverSessionId(), 1u);
    {
        api_lock_t lock = api_lock();
        EXPECT_EQ(session.data()->scb->state, SES_ST_IDLE);
        EXPECT_TRUE(mgr_io_has_socket(session.data()->scb->fd));
        const auto *record = static_cast<session_cb_t *>(session.data()->mscb->engine_scb);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->state, MGR_IO_ST_CONN_IDLE);
        EXPECT_EQ(record->mgr_sid, session.id());
        ASSERT_NE(record->session_cfg, nullptr);
        EXPECT_EQ(tesk_test::S(record->session_cfg->name), session.data()->name);
    }

    const std::string folder = program_tempdir() + "/" + std::to_string(session.id());
    const std::string file = folder + "/api-responsefile";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_NE(session.data()->responseFile, nullptr);

    Session copy = session;
    session = Session();
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << "a copy still holds the session";
    copy = Session();
    EXPECT_NE(::stat(file.c_str(), &st), 0);
    EXPECT_NE(::stat(folder.c_str(), &st), 0);
}

// A server that takes the login and the channel but never says hello: the factory's 2 seconds
// end the wait, and meanwhile the API lock is free between passes.
TEST_F(SessionOpenTest, NoHelloEndsWithTheFactoryTimeOutWhileOtherThreadsGetTheApiLock) {
    SshdPeer sshd(dir_, {"sleep", "30"}, {dir_.file("client.pub")});
    ASSERT_TRUE(sshd.started());
    GenericSessionFactory f = key_factory(sshd.port(), sshd.user());
    f.mConnectTimeout = std::chrono::seconds(2);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> before_deadline{-1};
    std::atomic<int64_t> longest_ms{0};
    const auto start = Clock::now();
    std::thread other([&] {
        while (!done) {
            {
                const auto asked = Clock::now();
                api_lock_t lock = api_lock();
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
                if (asked - start < std::chrono::milliseconds(1800)) {  // during the hello wait
                    longest_ms = std::max<int64_t>(longest_ms.load(), waited);
                }
                ++taken;
            }
            if (before_deadline < 0 && Clock::now() - start >= std::chrono::milliseconds(1800)) {
                before_deadline = taken.load();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto [status, text] = failure_of([&] { Session s(f); });
    const auto elapsed = Clock::now() - start;
    done = true;
    other.join();
    EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED);
    EXPECT_EQ(text, "timeout during connection ('timeout occurred')");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    // The wait ends at the deadline; closing the channel of a subsystem that never ends may
    // take the SSH close time-out on top.
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    // A wait that held the lock would let the other thread in once or twice, after seconds;
    // one that leaves it free between passes lets it in again and again, each time soon (the
    // bounds leave room for a loaded machine).
    EXPECT_GT(before_deadline.load(), 5);
    EXPECT_LT(longest_ms.load(), 1000);
    EXPECT_TRUE(entries(program_tempdir()).empty());
}

// A shutdown or break request ends the hello wait: a break closes the session (274 after the
// wait); a shutdown is thrown where the context carries the application mark and otherwise
// hands back the Session, still connected, in the state it had.
TEST_F(SessionOpenTest, ShutdownAndBreakRequestsEndTheHelloWait) {
    SshdPeer sshd(dir_, {"sleep", "30"}, {dir_.file("client.pub")});
    ASSERT_TRUE(sshd.started());
    struct Case {
        const char *name;
        void (*request)();
        bool mark;
        status_t status;
        const char *text;
    };
    const Case cases[] = {
        {"break", mgr_request_break, false, ERR_OPERATION_FAILED,
         "failed to initialize connection ('operation failed')"},
        {"shutdown, application mark", mgr_request_shutdown, true, ERR_PROGRAM_IS_SHUTTING_DOWN,
         "shutdown requested ('program is shutting down')"},
        {"shutdown, no mark", mgr_request_shutdown, false, NO_ERR, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenericSessionFactory f = key_factory(sshd.port(), sshd.user());
        f.mConnectTimeout = std::chrono::seconds(20);
        if (c.mark) {
            f.mServerContext = get_default_server_token();
        }
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            c.request();
        });
        Session session;
        const auto start = Clock::now();
        const auto [status, text] = failure_of([&] { session = Session(f); });
        requester.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(text, c.text);
        if (c.status == NO_ERR) {
            EXPECT_TRUE(session.isValid());
            EXPECT_FALSE(session.isReady());
            api_lock_t lock = api_lock();
            EXPECT_EQ(static_cast<session_cb_t *>(session.data()->mscb->engine_scb)->state,
                      MGR_IO_ST_CONN_START);
        }
        session = Session();
        // The flags stay until the manager starts again.
        tesk_test::facade_stop();
        ASSERT_TRUE(tesk_test::facade_start(false));
    }
}

// The constructor's own checks come first: no slot is taken (the next slot is still the one
// after the last), no session is registered.
TEST_F(SessionOpenTest, RefusalsBeforeTheSlotTakeNone) {
    struct Case {
        const char *name;
        int32_t callhome_fd;
        bool only_private_key;
        const char *text;
    };
    const Case cases[] = {
        {"only a private key", -2, true,
         "in Session constructor, public or private key file missing ('invalid value')"},
        {"call home descriptor -1", -1, false,
         "in Session constructor, invalid callhome_fd ('invalid value')"},
        {"call home descriptor -3", -3, false,
         "in Session constructor, invalid callhome_fd ('invalid value')"},
    };
    const uint16_t port = tesk_test::free_local_port();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), port, xstring("ssh"));
        f.username(xstring("nobody")).callhomeFd(c.callhome_fd);
        if (c.only_private_key) {
            f.keyFiles(tesk::filesystem::path(), dir_.file("client"));
        }
        const uint32_t before = Session::_allocateSlot();
        const uint32_t count = Session::sessionCount();
        const auto [status, text] = failure_of([&] { Session s(f); });
        EXPECT_EQ(status, ERR_INVALID_VALUE);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(Session::_allocateSlot(), before + 1);
        EXPECT_EQ(Session::sessionCount(), count);
    }
}

// Failed tries in a context with the application mark (the profile is the record's) and in one
// without (the profile goes to the saved-session list): after a hundred of each, nothing of them
// is left in the engine or on disk.
TEST_F(SessionOpenTest, AHundredFailedConnectsLeaveNoFolderRecordOrProfile) {
    server_cb_t *server = get_default_server_cb();
    ASSERT_NE(server, nullptr);
    const tesk::Token named = new_server_cb(tesk_test::X("named"), FALSE);
    ASSERT_FALSE(named.isNull());
    struct Case {
        const char *name;
        tesk::Token context;
        bool mark;
    };
    const Case cases[] = {{"application mark", get_default_server_token(), true},
                          {"no application mark", get_default_server_token(), false},
                          // A context the factory names outlives the tries.
                          {"a named context", named, false}};
    const uint16_t port = tesk_test::free_local_port();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server_cb_t *context = find_server_cb(c.context, FALSE);
        ASSERT_NE(context, nullptr);
        context->zazov_mode = c.mark ? TRUE : FALSE;
        GenericSessionFactory f = key_factory(port, "nobody");
        f.mServerContext = c.context;
        for (int i = 0; i < 100; ++i) {
            const auto [status, text] = failure_of([&] { Session s(f); });
            ASSERT_EQ(status, ERR_CONNECT_FAILED) << text;
        }
        api_lock_t lock = api_lock();
        ASSERT_EQ(find_server_cb(c.context, FALSE), context);
        // The engine's default record is the only one the default context keeps.
        EXPECT_EQ(dlq_count(&context->session_cbQ), c.context == get_default_server_token() ? 1u : 0u);
        EXPECT_EQ(find_session_cb(context, tesk_test::X("default")), context->cur_session);
        EXPECT_TRUE(dlq_isEmpty(&context->session_cfgQ));
        EXPECT_TRUE(entries(program_tempdir()).empty());
        EXPECT_EQ(Session::sessionCount(), 0u);
    }
    remove_server_cb(named);
    // The same factory with a server that answers: the profile stays in the saved-session list
    // while the session is open, and the record in the context's session list.
    PeerSshEndpoint peer(dir_, "pw-3");
    ASSERT_NE(peer.port(), 0);
    GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), peer.port(), xstring("ssh"));
    f.username(xstring("tester")).password(xstring("pw-3"));
    f.mServerContext = get_default_server_token();
    Session session = open(f);
    ASSERT_TRUE(session.isValid());
    api_lock_t lock = api_lock();
    EXPECT_EQ(dlq_count(&server->session_cbQ), 2u) << "the default record and the session's";
    ASSERT_EQ(dlq_count(&server->session_cfgQ), 1u);
    const session_cfg_t *cfg = first_session_cfg(server);
    EXPECT_EQ(tesk_test::S(cfg->name), session.data()->name);
    ASSERT_NE(cfg->user, nullptr);
    EXPECT_EQ(tesk_test::S(cfg->user->user), "tester");
    ASSERT_NE(cfg->device, nullptr);
    EXPECT_EQ(cfg->device->ncport, peer.port());
}

// The engine's own sessions keep no response file and stay in the registry until the engine
// deletes them; their folder goes then.
TEST_F(SessionOpenTest, AnEngineOwnedSessionHasNoResponseFileAndStaysUntilDeleted) {
    PeerSshEndpoint peer(dir_, "pw-1");
    ASSERT_NE(peer.port(), 0);
    GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), peer.port(), xstring("ssh"));
    f.username(xstring("tester")).password(xstring("pw-1"));
    f.engineOwned();
    Session session = open(f);
    ASSERT_TRUE(session.data());
    const uint32_t sid = session.id();
    const std::string folder = program_tempdir() + "/" + std::to_string(sid);
    EXPECT_EQ(session.data()->responseFile, nullptr);
    EXPECT_TRUE(entries(folder).empty());
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(session.isValid());
    const std::weak_ptr<Session::rawdata_t> weak = session.data();
    session = Session();
    EXPECT_FALSE(weak.expired());
    {
        api_lock_t lock = api_lock();
        EXPECT_EQ(mgr_ses_delete_session(sid), NO_ERR);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_NE(::stat(folder.c_str(), &st), 0);
}

// The protocol and port rules, seen in the connect they lead to: nothing listens on those ports
// of 127.0.0.1, so every TLS and HTTP connect fails after the port was chosen and logged.
TEST_F(SessionOpenTest, ProtocolAndPortRules) {
    struct Case {
        uint32_t transport;
        uint16_t protocols;
        uint16_t port;
        status_t status;     // CONNECT_FAILS: any failure of the connect itself
        const char *logged;  // nullptr: nothing is started
    };
    constexpr status_t CONNECT_FAILS = NO_ERR;
    const Case cases[] = {
        {tesk::kTransportRestconfTls, RESTCONF_BITS, 0, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over TLS on port 443"},
        {tesk::kTransportRestconfTls, RESTCONF_BITS, 830, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over TLS on port 443"},
        {tesk::kTransportRestconfTls, RESTCONF_BITS, 8443, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over TLS on port 8443"},
        {tesk::kTransportRestconfTls, NETCONF_BITS, 0, ERR_OPERATION_FAILED, nullptr},
        {tesk::kTransportHttp, RESTCONF_BITS, 0, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over netconf-http on port 80"},
        {tesk::kTransportNetconfTls, NETCONF_BITS, 0, CONNECT_FAILS,
         "Starting NETCONF session for nobody on 127.0.0.1 over TLS on port 6513"},
        {tesk::kTransportNetconfTls, NETCONF_BITS, 830, CONNECT_FAILS,
         "Starting NETCONF session for nobody on 127.0.0.1 over TLS on port 830"},
        // YANG-API or RESTCONF asked for over SSH move the session to HTTP.
        {tesk::kTransportSsh, YANGAPI_BITS, 0, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over netconf-http on port 80"},
        {tesk::kTransportSsh, RESTCONF_BITS, 0, CONNECT_FAILS,
         "Starting RESTCONF session for nobody on 127.0.0.1 over TLS on port 443"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("transport " + std::to_string(c.transport) + " port " + std::to_string(c.port));
        GenericSessionFactory f(c.protocols, xstring("127.0.0.1"), c.port, xstring("ssh"));
        f.username(xstring("nobody")).transport(c.transport);
        LogCapture capture(LOG_DEBUG_DEBUG4);
        const auto [status, text] = failure_of([&] { Session s(f); });
        if (c.status == CONNECT_FAILS) {
            EXPECT_NE(status, NO_ERR) << text;
        } else {
            EXPECT_EQ(status, c.status) << text;
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.contains(c.logged)) << capture.text();
        } else {
            EXPECT_FALSE(capture.contains("Starting ")) << capture.text();
        }
    }
    // Call Home brings no HTTP session: refused before any port is chosen.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    GenericSessionFactory f(RESTCONF_BITS, xstring("127.0.0.1"), 0, xstring("ssh"));
    f.username(xstring("nobody")).transport(tesk::kTransportRestconfTls).callhomeFd(ends[0]);
    LogCapture capture(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(failure_of([&] { Session s(f); }).first, ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_FALSE(capture.contains("Starting ")) << capture.text();
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(entries(program_tempdir()).empty());
}

std::atomic<int> replies{0};

boolean no_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    ++replies;
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The engine's I/O thread runs the passes: a request left unanswered by a silent server is
// deleted after its time-out, logged, and its record is back in conn-idle with nothing
// delivered; when the server goes away the session is marked closed and its record idle.
TEST_F(SessionOpenTest, TheIoThreadTimesOutRequestsAndNoticesAClosedSession) {
    engine_.reset();
    engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
    ASSERT_TRUE(engine_->ok());
    ASSERT_TRUE(tesk::YangAPI::ioThreadRunning());
    PeerSshEndpoint peer(dir_, "pw-2", {"--silent"});
    ASSERT_NE(peer.port(), 0);
    {
        // The engine's own requests after the hello time out as well before this one is sent.
        api_lock_t lock = api_lock();
        get_quarn_vars()->session_defaults.timeout = 1;
    }
    NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer.port(), xstring("ssh"));
    f.password(xstring("pw-2"));
    Session session = open(f);
    ASSERT_TRUE(session.isValid());
    ASSERT_TRUE(api_test::wait_settled(session, std::chrono::seconds(20)));
    auto *record = static_cast<session_cb_t *>(session.data()->mscb->engine_scb);
    {
        api_lock_t lock = api_lock();
        ses_scb_t *scb = session.data()->scb;
        // <get-config><source><running/></source></get-config>, which the peer takes and holds.
        qmx_module_t *nc = qmx_find_module(tesk_test::X("riro-vazaduv"), nullptr);
        obj_template_t *rpc = qmx_find_object(nc, tesk_test::X("get-config"));
        ASSERT_NE(rpc, nullptr);
        obj_template_t *input = obj_find_child(rpc, tesk_test::X("riro-vazaduv"), tesk_test::X("input"));
        obj_template_t *source = obj_find_child(input, tesk_test::X("riro-vazaduv"), tesk_test::X("source"));
        obj_template_t *running =
            obj_find_child(source, tesk_test::X("riro-vazaduv"), tesk_test::X("running"));
        ASSERT_NE(running, nullptr);
        val_value_t *op = val_new_value();
        val_init_from_template(op, rpc);
        val_value_t *src = val_new_value();
        val_init_from_template(src, source);
        val_value_t *run = val_new_value();
        val_init_from_template(run, running);
        val_add_child(run, src);
        val_add_child(src, op);
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        ASSERT_NE(req, nullptr);
        req->rpc = rpc;
        req->data = val_new_value();
        val_init_from_template(req->data, qmx_get_gen_struct());
        val_add_child(op, req->data);
        req->timeout = 1;
        ASSERT_EQ(mgr_rpc_send_request(scb, req, no_reply), NO_ERR);
        record->state = MGR_IO_ST_CONN_RPYWAIT;
    }
    const auto wait_for = [&](mgr_io_state_t state) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            {
                api_lock_t lock = api_lock();
                if (record->state == state) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(wait_for(MGR_IO_ST_CONN_IDLE));
    EXPECT_EQ(replies.load(), 0) << "a timed-out request delivers nothing";
    {
        api_lock_t lock = api_lock();
        EXPECT_EQ(mgr_rpc_first_request(session.data()->scb), nullptr);
    }
    EXPECT_TRUE(session.isValid());

    peer.stop();
    ASSERT_TRUE(wait_for(MGR_IO_ST_IDLE));
    EXPECT_FALSE(session.isValid());
    EXPECT_TRUE(session.data()->closed);
}

// The collector constructor takes the smallest free slot from 1 to 10 (an expired entry still
// holds its slot until a purge), makes the session idle at once on the accepted descriptor,
// and with every collector slot taken refuses with 269.
class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, false);
        ASSERT_TRUE(engine_->ok());
    }
    void TearDown() override { engine_.reset(); }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
};

TEST_F(CollectorTest, SlotsOneToTenThenNone) {
    std::vector<Session> sessions;
    std::vector<int> peers;
    for (uint32_t expected = tesk::kFirstCollectorSlot; expected <= tesk::kLastCollectorSlot; ++expected) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peers.push_back(ends[1]);
        const mgr_collector_t record{get_default_server_token(),
                                     SES_TRANSPORT_TCP,
                                     QMX_PROTO_NETCONF11,
                                     SES_TYP_NORMAL,
                                     4000,
                                     ends[0]};
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(record); });
        ASSERT_EQ(status, NO_ERR) << text;
        EXPECT_EQ(session.id(), expected);
        EXPECT_TRUE(session.isValid());
        api_lock_t lock = api_lock();
        EXPECT_EQ(def_reg_find_scb(static_cast<uint32_t>(ends[0])), session.data()->scb);
        EXPECT_EQ(session.data()->scb->state, SES_ST_IDLE);
        EXPECT_EQ(session.data()->scb->peerport, 4000);
        sessions.push_back(session);
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const mgr_collector_t record{
        get_default_server_token(), SES_TRANSPORT_TCP, QMX_PROTO_NETCONF11, SES_TYP_NORMAL, 4000, ends[0]};
    const auto [status, text] = failure_of([&] { Session s(record); });
    EXPECT_EQ(status, ERR_RESOURCE_DENIED);
    EXPECT_EQ(text, "in Session constructor, no free collector slot ('resource denied')");
    // Voz-ovu is refused, in a slot that is free again once a purge ran.
    sessions.erase(sessions.begin() + 3);
    Session::_purgeRegistry();
    const mgr_collector_t vozovu{get_default_server_token(),
                                 SES_TRANSPORT_VOZ_OVU,
                                 QMX_PROTO_NETCONF11,
                                 SES_TYP_NORMAL,
                                 4000,
                                 ends[0]};
    EXPECT_EQ(failure_of([&] { Session s(vozovu); }).first, ERR_OPERATION_NOT_SUPPORTED);
    close(ends[0]);
    close(ends[1]);
    sessions.clear();
    for (int fd : peers) {
        close(fd);
    }
}

}  // namespace
