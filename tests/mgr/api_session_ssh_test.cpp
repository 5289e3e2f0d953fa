// Sessions opened over SSH to real servers: an OpenSSH server of the test's own whose "netconf"
// subsystem runs the NETCONF test peer on its standard input and output (public-key logins),
// and the test peer's own SSH endpoint (password logins). A Session comes back with the hello
// exchange done over the SSH read and write functions. Host keys: a first contact records the key in the work
// folder's known_hosts (0600) and logs it; a changed key is refused with 317 naming host, port and
// fingerprint before any credential is offered. Wrong credentials give 318, a dead port 315,
// and the constructor's own checks come before any connection. Behind a relay that stops
// hearing and answering, the close of a Session waits for no one, nor does a connect time-out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr/tcp_peer.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qrn_io.h"
#include "quarn_vars.h"
#include "ses.h"
#include "ses_msg_out.h"
#include "session_cb.h"
#include "support/facade.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/sshd_peer.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::GenericSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::LogCapture;
using tesk_test::PeerSshEndpoint;
using tesk_test::SshdPeer;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

// NETCONF 1.0 and 1.1, as the protocol bits name them.
constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);

#ifdef TESK_NETCONF_PEER
constexpr const char *PEER = TESK_NETCONF_PEER;
#else
constexpr const char *PEER = "";
#endif

// The capabilities of the server's hello as the session keeps them, one per line; empty when
// the hello exchange did not complete.
std::string hello_capabilities(const Session &session) {
    std::vector<xstring> caps;
    std::string text;
    if (session.isValid() && session.serverCapabilities(caps)) {
        for (const xstring &cap : caps) {
            text += cap.str() + "\n";
        }
    }
    return text;
}

class SshSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tesk_test::sshd_available() || *PEER == '\0') {
            GTEST_SKIP() << "sshd, ssh-keygen or the NETCONF test peer is missing";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, false);
        ASSERT_TRUE(engine_->ok());
        // The engine's connect bridge may come before any other entry into the session API,
        // which it reaches through the table the session API installs.
        tesk::Session::_ensureBridges();
        work_ = engine_->work();
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("client"), "ed25519"));
        ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("locked"), "ed25519", "pass phrase 1"));
        ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("stranger"), "ed25519"));
    }

    // An OpenSSH server whose subsystem is the test peer, for the client and locked keys.
    std::unique_ptr<SshdPeer> start_sshd() {
        auto peer = std::make_unique<SshdPeer>(
            dir_,
            std::vector<std::string>{PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
                                     dir_.file("config.xml"), "--stdio"},
            std::vector<std::string>{dir_.file("client.pub"), dir_.file("locked.pub")});
        EXPECT_TRUE(peer->started());
        return peer;
    }

    GenericSessionFactory factory(uint16_t port, const std::string &user) const {
        GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), port, xstring("ssh"));
        f.username(xstring(user));
        return f;
    }

    GenericSessionFactory key_factory(uint16_t port, const std::string &user, const std::string &key) const {
        GenericSessionFactory f = factory(port, user);
        f.keyFiles(dir_.file(key + ".pub"), dir_.file(key));
        return f;
    }

    void TearDown() override { engine_.reset(); }

    std::string known_hosts() const { return tesk_test::read_file(work_ + "/known_hosts"); }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::string work_;
};

TEST_F(SshSessionTest, PublicKeyLoginsCompleteTheHelloAndRecordTheHostKeyOnFirstContact) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    struct Case {
        const char *key;
        const char *password;  // the pass phrase of the key file
    };
    const Case cases[] = {{"client", nullptr}, {"locked", "pass phrase 1"}};
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        GenericSessionFactory f = key_factory(sshd->port(), sshd->user(), c.key);
        if (c.password != nullptr) {
            f.password(xstring(c.password));
        }
        LogCapture capture(LOG_DEBUG_DEBUG4);
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text << capture.text();
        const std::string hello = hello_capabilities(session);
        EXPECT_NE(hello.find("urn:ietf:params:netconf:base:1.1"), std::string::npos) << hello;
        EXPECT_NE(session.serverSessionId(), 0u);
        EXPECT_EQ(session.data()->scb->peerport, sshd->port());
        const std::string fpr = sshd->host_key_fingerprint();
        const bool logged_new = capture.contains("new host key of 127.0.0.1 port " +
                                                 std::to_string(sshd->port()) + ": ssh-ed25519 " + fpr);
        EXPECT_EQ(logged_new, first) << capture.text();
        if (c.password != nullptr) {
            EXPECT_FALSE(capture.contains(c.password)) << "a pass phrase reached the log";
        }
        first = false;
    }
    struct stat st {};
    ASSERT_EQ(::stat((work_ + "/known_hosts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(known_hosts().rfind("[127.0.0.1]:" + std::to_string(sshd->port()) + " ssh-ed25519 ", 0), 0u)
        << known_hosts();
    // The server saw the logins, which the refusal test relies on seeing none of.
    EXPECT_NE(sshd->log().find("userauth-request"), std::string::npos);
}

// Queues the text as one message on the session, framed as its protocol says, and sends it
// through the SSH write function.
status_t send_message(const Session &session, const std::string &text) {
    api_lock_t lock = api_lock();
    ses_scb_t *scb = session.data()->scb;
    ses_put_str(scb, tesk_test::X(text.c_str()));
    ses_finish_msg(scb);  // the end of message the session's framing asks for
    return Session::sshWrite(scb);
}

// Reads until the text holds the end marker, the channel closes or ten seconds pass; the
// last read's result is left in *last.
std::string read_until(const Session &session, const std::string &end, ssize_t *last) {
    std::string text;
    char buf[9000];
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    *last = -1;
    while (Clock::now() < deadline && text.find(end) == std::string::npos) {
        boolean retry = FALSE;
        {
            api_lock_t lock = api_lock();
            *last = Session::sshRead(session.data()->scb, buf, sizeof(buf), &retry);
        }
        if (*last > 0) {
            text.append(buf, static_cast<size_t>(*last));
        } else if (*last == 0 || !retry) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return text;
}

TEST_F(SshSessionTest, MessagesGoBothWaysOverTheChannelUntilThePeerClosesIt) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    Session session;
    const auto [status, text] =
        failure_of([&] { session = Session(key_factory(sshd->port(), sshd->user(), "client")); });
    ASSERT_EQ(status, NO_ERR) << text;
    // The hello exchange is done: both sides offered NETCONF 1.1, so messages are chunked (the
    // session frames what it sends). No pass runs from here: the test reads the channel itself.
    ASSERT_TRUE(session.isValid());
    ASSERT_EQ(ses_get_protocol(session.data()->scb), QMX_PROTO_NETCONF11);
    const std::string nc = "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
    ASSERT_EQ(send_message(session, "<rpc message-id=\"7\" " + nc +
                                        "><get-config><source><running/></source></get-config></rpc>"),
              NO_ERR);
    ssize_t last = 0;
    const std::string reply = read_until(session, "\n##\n", &last);
    EXPECT_NE(reply.find("message-id=\"7\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("<name>a</name>"), std::string::npos) << reply;

    // The peer ends the session after its <ok/>: the data is delivered, then the channel reads
    // as closed, and a write finds it closed and lets its buffer go.
    ASSERT_EQ(send_message(session, "<rpc message-id=\"8\" " + nc + "><close-session/></rpc>"), NO_ERR);
    const std::string rest = read_until(session, "\x01never", &last);
    EXPECT_NE(rest.find("<ok/>"), std::string::npos) << rest;
    EXPECT_EQ(last, 0);
    ses_scb_t *scb = session.data()->scb;
    EXPECT_TRUE(scb->closed);
    EXPECT_TRUE(session.data()->mscb->channel_closed);
    EXPECT_EQ(send_message(session, "<rpc/>"), WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_TRUE(dlq_isEmpty(&scb->outQ));

    // A Session marked closed is answered without libssh2.
    session._markClosed();
    boolean retry = TRUE;
    char buf[16];
    api_lock_t lock = api_lock();
    EXPECT_EQ(Session::sshRead(scb, buf, sizeof(buf), &retry), LIBSSH2_ERROR_CHANNEL_CLOSED);
    EXPECT_FALSE(retry);
    EXPECT_EQ(Session::sshWrite(scb), ERR_OPERATION_FAILED);
}

// libssh2 drains the socket on every read, so a reply longer than the read buffer is left in
// its queue where polling the socket no longer shows it: a read that leaves channel data behind
// says so in the read-pending flag, a write in between keeps it, and the read that finds
// nothing clears it.
TEST_F(SshSessionTest, ChannelDataLeftInLibssh2AfterAReadSetsTheReadPendingFlag) {
    std::string config = "<top xmlns=\"urn:example:top\">";
    for (int i = 0; i < 400; ++i) {
        config += "<name>" + std::string(1000, 'n') + "</name>";
    }
    tesk_test::write_file(dir_.file("config.xml"), config + "</top>");
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    Session session;
    const auto [status, text] =
        failure_of([&] { session = Session(key_factory(sshd->port(), sshd->user(), "client")); });
    ASSERT_EQ(status, NO_ERR) << text;
    const std::string nc = "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
    const std::string get = "><get-config><source><running/></source></get-config></rpc>";
    ASSERT_EQ(send_message(session, "<rpc message-id=\"7\" " + nc + get), NO_ERR);
    mgr_scb_t *mscb = session.data()->mscb;
    std::string reply;
    char buf[9000];
    bool pending_seen = false;
    bool kept_by_write = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && reply.find("message-id=\"8\"") == std::string::npos) {
        boolean retry = FALSE;
        ssize_t got = 0;
        {
            api_lock_t lock = api_lock();
            got = Session::sshRead(session.data()->scb, buf, sizeof(buf), &retry);
        }
        if (got > 0) {
            reply.append(buf, static_cast<size_t>(got));
            if (mscb->read_pending && !pending_seen) {
                pending_seen = true;
                ASSERT_EQ(send_message(session, "<rpc message-id=\"8\" " + nc + get), NO_ERR);
                kept_by_write = mscb->read_pending;
            }
        } else if (got == 0 || !retry) {
            break;
        } else {
            EXPECT_FALSE(mscb->read_pending) << "a read that found nothing owes no other";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(pending_seen);
    EXPECT_TRUE(kept_by_write);
    EXPECT_NE(reply.find("message-id=\"8\""), std::string::npos);
}

// A server whose subsystem says hello and then never reads: the peer's window fills and the
// channel takes no more. Each write pass returns at once, leaving the rest queued for the next
// one (no wait holding the API lock), and once the send stall time-out passes without progress
// the write fails with 274 and the channel is closed.
TEST_F(SshSessionTest, APeerThatStopsReadingStallsNoWriteAndIsClosedAfterTheStallTimeOut) {
    tesk_test::write_file(dir_.file("hello.xml"),
                          "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
                          "<capability>urn:ietf:params:netconf:base:1.0</capability></capabilities>"
                          "<session-id>4</session-id></hello>]]>]]>");
    tesk_test::write_file(dir_.file("mute.sh"), "cat " + dir_.file("hello.xml") + "\nexec sleep 30\n");
    SshdPeer sshd(dir_, {"/bin/sh", dir_.file("mute.sh")}, {dir_.file("client.pub")});
    ASSERT_TRUE(sshd.started());
    Session session;
    const auto [status, text] =
        failure_of([&] { session = Session(key_factory(sshd.port(), sshd.user(), "client")); });
    ASSERT_EQ(status, NO_ERR) << text;
    EXPECT_EQ(session.serverSessionId(), 4u);
    qmx_set_send_stall_timeout(1);
    ses_scb_t *scb = session.data()->scb;
    // Far more than the server's channel window and the socket buffers hold.
    const std::string chunk(64 * 1024, 'x');
    size_t queued = 0;
    {
        api_lock_t lock = api_lock();
        for (int i = 0; i < 128; ++i) {
            ses_put_str(scb, tesk_test::X(chunk.c_str()));
        }
        ses_msg_finish_outmsg(scb);
        queued = dlq_count(&scb->outQ);
    }
    ASSERT_GT(queued, 900u);
    LogCapture capture(LOG_DEBUG_ERROR);
    status_t res = NO_ERR;
    auto longest = Clock::duration::zero();
    const auto start = Clock::now();
    while (res == NO_ERR && !dlq_isEmpty(&scb->outQ) && Clock::now() - start < std::chrono::seconds(20)) {
        const auto before = Clock::now();
        res = Session::sshWrite(scb);
        longest = std::max(longest, Clock::now() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(res, ERR_OPERATION_FAILED);
    EXPECT_LT(longest, std::chrono::milliseconds(500));
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    const size_t left = dlq_count(&scb->outQ);
    EXPECT_LT(left, queued);  // the window's worth went out
    EXPECT_GT(left, 0u);      // the rest stayed queued, not dropped one pass at a time
    EXPECT_TRUE(session.data()->mscb->channel_closed);
    EXPECT_TRUE(capture.contains("SSH channel write stalled on session")) << capture.text();
    qmx_set_send_stall_timeout(QMX_DEF_SEND_STALL_TIMEOUT);
}

// tests/peers/stall_relay.py in front of a port: while its stall file exists, the device
// behind it seems to hear nothing (an SSH channel close included) and says nothing.
class StallRelay : public tesk_test::PeerProcess {
public:
    StallRelay(const TempDir &dir, uint16_t target, const std::vector<std::string> &more = {})
        : PeerProcess(arguments(dir, target, more)), stall_file_(dir.file("stall")) {}
    void stall() const { tesk_test::write_file(stall_file_, ""); }
    void resume() const { ::unlink(stall_file_.c_str()); }
    // The next line the relay prints ("stalled", "relaying", "closed by client" ...).
    std::string next_line() const { return tesk_test::first_line(out(), std::chrono::seconds(10)); }

private:
    static std::vector<std::string> arguments(const TempDir &dir, uint16_t target,
                                              const std::vector<std::string> &more) {
        const std::string script = (tesk_test::source_root() / "tests" / "peers" / "stall_relay.py").string();
        std::vector<std::string> args{"python3", script, std::to_string(target), dir.file("stall")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string stall_file_;
};

// Runs I/O passes on a thread of its own while it lives, as the engine's I/O thread does.
class PassThread {
public:
    PassThread()
        : thread_([this] {
              while (!stop_) {
                  yangapi_io_pass(FALSE);
              }
          }) {}
    ~PassThread() {
        stop_ = true;
        thread_.join();
    }
    PassThread(const PassThread &) = delete;
    PassThread &operator=(const PassThread &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A device that answers a waiting request with a broken message (a chunk header that is no
// number, a chunk of size zero, a reply that is not well-formed XML) or goes away: the line
// learns of it at once as a closed Session, long before the record's time-out of 30 s, and the
// Session is no longer valid.
TEST_F(SshSessionTest, ABrokenReplyEndsTheWaitingLineAsAClosedSession) {
    const std::string script = (tesk_test::source_root() / "tests" / "peers" / "broken_reply.py").string();
    const std::string mode_file = dir_.file("broken-mode");
    SshdPeer sshd(dir_, {"python3", script, mode_file}, {dir_.file("client.pub")});
    ASSERT_TRUE(sshd.started());
    for (const char *mode : {"bad-chunk", "zero-chunk", "bad-xml", "close"}) {
        SCOPED_TRACE(mode);
        tesk_test::write_file(mode_file, mode);
        ::unlink((mode_file + ".request").c_str());
        Session session;
        const auto [status, text] =
            failure_of([&] { session = Session(key_factory(sshd.port(), sshd.user(), "client")); });
        ASSERT_EQ(status, NO_ERR) << text;
        {
            const api_lock_t lock = api_lock();
            static_cast<session_cb_t *>(session.data()->mscb->engine_scb)->session_vars.timeout = 30;
        }
        const PassThread passes;
        const auto start = Clock::now();
        const auto [line_status, line_text] =
            failure_of([&] { session.rawCommand(xstring("get-config source=running")); });
        EXPECT_EQ(line_status, WARN_SESSION_CLOSED_BY_REMOTE_PEER) << line_text;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
        EXPECT_FALSE(session.isValid());
        EXPECT_NE(tesk_test::read_file(mode_file + ".request").find("get-config"), std::string::npos);
    }
}

// A Session whose device ignores the SSH channel close goes at once: the close waits for the
// device on a thread of its own, with no API lock held, so another Session's round trips go on
// meanwhile; the socket is closed when that wait is over.
TEST_F(SshSessionTest, APeerThatIgnoresTheChannelCloseStallsNeitherItsOwnEndNorAnotherSession) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    const StallRelay relay(dir_, sshd->port());
    ASSERT_NE(relay.port(), 0);
    Session other;
    Session stalled;
    ASSERT_EQ(failure_of([&] { other = Session(key_factory(sshd->port(), sshd->user(), "client")); }).first,
              NO_ERR);
    const auto [status, text] =
        failure_of([&] { stalled = Session(key_factory(relay.port(), sshd->user(), "client")); });
    ASSERT_EQ(status, NO_ERR) << text;
    const PassThread passes;
    const auto round_trip = [&] { return api_test::timed_get_config(other); };
    round_trip();
    relay.stall();
    ASSERT_EQ(relay.next_line(), "stalled");
    std::atomic<bool> ended{false};
    Clock::duration end_took{};
    std::thread ender([&] {
        const auto start = Clock::now();
        stalled = Session();
        end_took = Clock::now() - start;
        ended = true;
    });
    // The device's silence lasts longer than the close waits for it.
    auto longest = Clock::duration::zero();
    const auto until = Clock::now() + std::chrono::milliseconds(2500);
    while (Clock::now() < until || !ended) {
        longest = std::max(longest, round_trip());
    }
    ender.join();
    EXPECT_LT(end_took, std::chrono::milliseconds(500));
    EXPECT_LT(longest, std::chrono::milliseconds(500));
    relay.resume();
    EXPECT_EQ(relay.next_line(), "relaying");
    EXPECT_EQ(relay.next_line(), "closed by client");
}

// A device that opens the channel and then hears and says nothing: the connect time-out ends
// the Session's set-up, and the close that follows adds no wait of its own.
TEST_F(SshSessionTest, AConnectTimeOutAgainstASilentPeerEndsOnTime) {
    tesk_test::write_file(dir_.file("mute.sh"), "exec sleep 30\n");
    SshdPeer sshd(dir_, {"/bin/sh", dir_.file("mute.sh")}, {dir_.file("client.pub")});
    ASSERT_TRUE(sshd.started());
    // Stalls once the set-up has gone quiet, the channel open and no hello coming.
    const StallRelay relay(dir_, sshd.port(), {"--when-quiet", "400"});
    ASSERT_NE(relay.port(), 0);
    GenericSessionFactory f = key_factory(relay.port(), sshd.user(), "client");
    f.mConnectTimeout = std::chrono::seconds(3);
    const auto start = Clock::now();
    const auto [status, text] = failure_of([&] { Session s(f); });
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED) << text;
    EXPECT_EQ(relay.next_line(), "stalled");
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3600));
}

TEST_F(SshSessionTest, AChangedHostKeyIsRefusedBeforeAnyCredentialIsOffered) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    ASSERT_EQ(failure_of([&] { Session s(key_factory(sshd->port(), sshd->user(), "client")); }).first,
              NO_ERR);
    const std::string recorded = known_hosts();
    ASSERT_TRUE(sshd->restart_with_new_host_key());
    const std::string fpr = sshd->host_key_fingerprint();
    ASSERT_FALSE(fpr.empty());

    LogCapture capture(LOG_DEBUG_DEBUG4);
    GenericSessionFactory f = key_factory(sshd->port(), sshd->user(), "locked");
    f.password(xstring("pass phrase 1"));
    const auto [status, text] = failure_of([&] { Session s(f); });
    EXPECT_EQ(status, ERR_SESSION_FAILED);
    EXPECT_NE(text.find("host key of 127.0.0.1 port " + std::to_string(sshd->port())), std::string::npos)
        << text;
    EXPECT_NE(text.find(fpr), std::string::npos) << text;
    EXPECT_NE(capture.text().find(fpr), std::string::npos) << capture.text();
    EXPECT_EQ(sshd->log().find("userauth-request"), std::string::npos) << sshd->log();
    EXPECT_EQ(known_hosts(), recorded);
    EXPECT_FALSE(capture.contains("pass phrase 1"));
}

TEST_F(SshSessionTest, WrongKeysFailTheLoginWithAuthenticationFailed) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    struct Case {
        const char *name;
        const char *key;
        const char *password;
        bool choice;  // a missing key file is passed over
        status_t status;
        const char *logged;
        std::vector<std::string> details;  // what the exception's text says was refused
    };
    const std::string stranger = "public key '" + dir_.file("stranger.pub") + "' refused (";
    const std::string absent = "public key '" + dir_.file("absent.pub") + "' not found or not a file";
    const Case cases[] = {
        {"key not authorized",
         "stranger",
         nullptr,
         false,
         ERR_AUTHENTICATION_FAILED,
         "SSH2 publickey authentication failed",
         {stranger + "libssh2 username/public key invalid) ('authentication failed')"}},
        {"wrong pass phrase",
         "locked",
         "not the phrase",
         false,
         ERR_AUTHENTICATION_FAILED,
         "Password authentication not enabled on SSH server",
         {"public key '" + dir_.file("locked.pub") + "' refused (",
          "; password authentication not enabled on the server ('authentication failed')"}},
        {"missing key file",
         "absent",
         nullptr,
         false,
         ERR_AUTHENTICATION_FAILED,
         "Error: public key '",
         {absent}},
        {"missing key file passed over",
         "absent",
         nullptr,
         true,
         ERR_AUTHENTICATION_FAILED,
         "api-session: public key '",
         {absent}},
        // The default key files, which this test's HOME lacks, are passed over unless told not to.
        {"default key files missing",
         "$HOME",
         nullptr,
         false,
         ERR_AUTHENTICATION_FAILED,
         "api-session: public key '$HOME/.ssh/id_rsa.pub'",
         {"public key '$HOME/.ssh/id_rsa.pub' not found or not a file"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool defaults = std::string(c.key) == "$HOME";
        GenericSessionFactory f = key_factory(sshd->port(), sshd->user(), c.key);
        if (defaults) {
            f.keyFiles(tesk::filesystem::path("$HOME/.ssh/id_rsa.pub"),
                       tesk::filesystem::path("$HOME/.ssh/id_rsa"));
        } else {
            f.publicKeyChoice(c.choice);
        }
        if (c.password != nullptr) {
            f.password(xstring(c.password));
        }
        LogCapture capture(LOG_DEBUG_DEBUG4);
        const auto [status, text] = failure_of([&] { Session s(f); });
        EXPECT_EQ(status, c.status) << text;
        EXPECT_TRUE(capture.contains(c.logged)) << capture.text();
        EXPECT_TRUE(capture.contains("authentication failed! (authentication failed)")) << capture.text();
        for (const std::string &detail : c.details) {
            EXPECT_NE(text.find(detail), std::string::npos) << text;
        }
        if (c.password != nullptr) {
            EXPECT_FALSE(capture.contains(c.password)) << "a pass phrase reached the log";
            EXPECT_EQ(text.find(c.password), std::string::npos) << "a pass phrase reached the exception";
        }
    }
}

TEST_F(SshSessionTest, PasswordLoginsAgainstThePeersEndpointNeverLogThePassword) {
    struct Case {
        const char *given;
        status_t status;
    };
    const Case cases[] = {{"s3cret-Word", NO_ERR}, {"wrong-Word", ERR_AUTHENTICATION_FAILED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        PeerSshEndpoint peer(dir_, "s3cret-Word");
        ASSERT_NE(peer.port(), 0);
        GenericSessionFactory f = factory(peer.port(), "tester");
        f.password(xstring(c.given));
        LogCapture capture(LOG_DEBUG_DEBUG4);
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, c.status) << text << capture.text();
        if (status == NO_ERR) {
            EXPECT_FALSE(hello_capabilities(session).empty());
            EXPECT_TRUE(capture.contains("password login succeeded")) << capture.text();
        } else {
            EXPECT_TRUE(
                capture.contains("SSH2 password authentication failed: libssh2 username/password invalid"))
                << capture.text();
        }
        EXPECT_FALSE(capture.contains(c.given)) << "a password reached the log";
        EXPECT_FALSE(capture.contains("s3cret")) << "a password reached the log";
    }
}

// Connect, login, channel and hello follow each other without a fixed wait: a hello that the
// set-up's last reads left in libssh2's buffers is read by the first pass, the record's new
// state is stepped in the pass that read the hello, and a read that finds nothing returns at
// once rather than trying again under the API lock. The opens stay far below the I/O
// thread's longest pause, with the constructor running the passes and with the I/O thread.
TEST_F(SshSessionTest, OpensFollowTheWireWithoutWaitingOutAPause) {
    constexpr int kOpens = 6;
    PeerSshEndpoint peer(dir_, "s3cret-Word", {"--sessions", std::to_string(2 * kOpens)});
    ASSERT_NE(peer.port(), 0);
    GenericSessionFactory f = factory(peer.port(), "tester");
    f.password(xstring("s3cret-Word"));
    for (const bool io_thread : {false, true}) {
        SCOPED_TRACE(io_thread ? "with the I/O thread" : "passes run by the constructor");
        engine_.reset();
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, io_thread);
        ASSERT_TRUE(engine_->ok());
        ASSERT_EQ(tesk::YangAPI::ioThreadRunning(), io_thread);
        {
            // The wire alone: no module autoload follows the hello.
            api_lock_t lock = api_lock();
            get_quarn_vars()->session_defaults.autoload = FALSE;
        }
        std::vector<long long> took;
        for (int i = 0; i < kOpens; ++i) {
            const auto start = Clock::now();
            Session session(f);
            took.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            EXPECT_FALSE(hello_capabilities(session).empty()) << i;
        }
        // The median, so that a busy machine's odd slow open does not count: a read retried for
        // its 50 ms under the lock, or a wait for the next pause, puts every open above it.
        std::sort(took.begin(), took.end());
        EXPECT_LT(took[kOpens / 2], 50) << "opens took " << ::testing::PrintToString(took) << " ms";
    }
}

// The variable callback the engine's connect hands over; never called here.
qmx_var_t *engine_var(xpath_pcb_t *, const xmlChar *, status_t *res) {
    *res = ERR_NOT_FOUND;
    return nullptr;
}

// The engine's connect bridge: the Session it starts stays in the registry (owned) with its
// blocks handed out and the engine's variable callback stored, until the engine deletes it;
// a failure is the status of the constructor's StatusFailure and hands nothing out.
TEST_F(SshSessionTest, TheEnginesConnectBridgeLeavesAnOwnedSessionUntilItIsDeleted) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    const std::string user = sshd->user();
    const std::string pub = dir_.file("client.pub");
    const std::string priv = dir_.file("client");
    const auto start = [&](const char *name, const std::string &key, uint16_t port, uint32_t *sid,
                           ses_scb_t **scb) {
        const std::string pubkey = key + ".pub";
        return mgr_ses_start_session(name ? tesk_test::X(name) : nullptr, nullptr,
                                     tesk_test::X(pubkey.c_str()), tesk_test::X(key.c_str()), FALSE, nullptr,
                                     nullptr, nullptr, tesk_test::X("127.0.0.1"), port, SES_TRANSPORT_SSH, 0,
                                     nullptr, sid, engine_var, nullptr, NETCONF_BITS, nullptr, FALSE, FALSE,
                                     0, scb);
    };
    uint32_t sid = 0;
    ses_scb_t *scb = nullptr;
    ASSERT_EQ(start(user.c_str(), priv, sshd->port(), &sid, &scb), NO_ERR);
    ASSERT_NE(sid, 0u);
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(scb->sid, sid);
    EXPECT_EQ(mgr_ses_get_scb(sid), scb);
    std::weak_ptr<Session::rawdata_t> weak;
    {
        const Session found = Session::lookup(sid);
        ASSERT_TRUE(found.data());
        weak = found.data();
        EXPECT_EQ(found.scb(), scb);
        EXPECT_EQ(found.data()->mscb->getvar_fn, &engine_var);
        // The blocks outlived the bridge's own handle, with the hello exchange done on them.
        EXPECT_TRUE(found.isValid());
        EXPECT_NE(found.serverSessionId(), 0u);
    }
    EXPECT_FALSE(weak.expired());  // only the registry holds it now
    EXPECT_EQ(mgr_ses_delete_session(sid), NO_ERR);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mgr_ses_get_scb(sid), nullptr);

    struct Case {
        const char *what;
        const char *user;
        std::string key;
        uint16_t port;
        status_t res;
    };
    const Case cases[] = {
        {"nobody listens", user.c_str(), priv, tesk_test::free_local_port(), ERR_CONNECT_FAILED},
        {"a key the server does not know", user.c_str(), dir_.file("stranger"), sshd->port(),
         ERR_AUTHENTICATION_FAILED},
        {"no user name", nullptr, priv, sshd->port(), ERR_INT_UNSPECIFIED_GENERAL_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = mgr_ses_count();
        uint32_t failed_sid = 77;
        ses_scb_t *failed_scb = scb;
        EXPECT_EQ(start(c.user, c.key, c.port, &failed_sid, &failed_scb), c.res);
        EXPECT_EQ(failed_sid, 77u);
        EXPECT_EQ(failed_scb, scb);
        EXPECT_EQ(mgr_ses_count(), before);
    }
}

// A server that takes the TCP connect, sends its SSH banner late and then nothing more: the
// handshake has only what is left of the one connect deadline, not a full time-out for each
// wait, and running out of it is a time-out (368).
TEST_F(SshSessionTest, OneConnectDeadlineBoundsTheWholeSetUp) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    std::atomic<bool> done{false};
    std::thread slow([&] {
        const int fd = server.accept_one(5000);
        if (fd < 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const char banner[] = "SSH-2.0-OpenSSH_9.2\r\n";
        (void)!::write(fd, banner, sizeof banner - 1);
        for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    GenericSessionFactory f = key_factory(server.port(), "nobody", "client");
    f.mConnectTimeout = std::chrono::seconds(1);
    const auto start = Clock::now();
    const auto [status, text] = failure_of([&] { Session s(f); });
    const auto elapsed = Clock::now() - start;
    done = true;
    slow.join();
    EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED) << text;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1400));
}

TEST_F(SshSessionTest, ADeadPortGivesConnectFailed) {
    const uint16_t port = tesk_test::free_local_port();
    ASSERT_NE(port, 0);
    const auto [status, text] = failure_of([&] { Session s(key_factory(port, "nobody", "client")); });
    EXPECT_EQ(status, ERR_CONNECT_FAILED) << text;
}

TEST_F(SshSessionTest, ConstructorChecksComeBeforeAnyConnection) {
    struct Case {
        const char *name;
        int32_t callhome_fd;
        uint32_t transport;
        uint16_t protocols;
        bool only_public_key;
        status_t status;
    };
    const Case cases[] = {
        {"call home descriptor -1", -1, SES_TRANSPORT_SSH, NETCONF_BITS, false, ERR_INVALID_VALUE},
        {"call home descriptor -3", -3, SES_TRANSPORT_SSH, NETCONF_BITS, false, ERR_INVALID_VALUE},
        {"only one key file", -2, SES_TRANSPORT_SSH, NETCONF_BITS, true, ERR_INVALID_VALUE},
        {"CoAP transport", -2, SES_TRANSPORT_COAP, NETCONF_BITS, false, ERR_OPERATION_NOT_SUPPORTED},
        {"no protocol bits nor parameters", -2, SES_TRANSPORT_SSH, 0, false, ERR_OPERATION_FAILED},
    };
    // Nothing listens on the port: a check that let the constructor go on would fail with 315.
    const uint16_t port = tesk_test::free_local_port();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenericSessionFactory f = factory(port, "nobody");
        f.callhomeFd(c.callhome_fd).transport(c.transport).protocols(c.protocols);
        if (c.only_public_key) {
            f.keyFiles(dir_.file("client.pub"), tesk::filesystem::path());
        }
        EXPECT_EQ(failure_of([&] { Session s(f); }).first, c.status);
    }
}

TEST_F(SshSessionTest, TheInternalSessionTakesSlotZeroOnce) {
    const GenericSessionFactory internal;
    Session first;
    ASSERT_EQ(failure_of([&] { first = Session(internal); }).first, NO_ERR);
    EXPECT_EQ(first.id(), 0u);
    ASSERT_NE(first.data(), nullptr);
    EXPECT_TRUE(first.data()->internal);
    ASSERT_NE(first.data()->scb, nullptr);
    EXPECT_EQ(first.data()->scb->type, SES_TYP_INTERNAL);
    EXPECT_EQ(first.data()->mscb, nullptr);
    EXPECT_EQ(failure_of([&] { Session second(internal); }).first, ERR_INT_WRONG_INIT_SEQUENCE);
    first = Session();
    EXPECT_EQ(failure_of([&] { Session again(internal); }).first, NO_ERR);
}

TEST_F(SshSessionTest, ACallHomeDescriptorFromZeroUpIsAdopted) {
    auto sshd = start_sshd();
    ASSERT_TRUE(sshd->started());
    ASSERT_EQ(failure_of([&] { Session s(key_factory(sshd->port(), sshd->user(), "client")); }).first,
              NO_ERR);
    // Descriptor 0 is a socket like any other: stdin is put aside while the session holds it.
    for (const bool at_zero : {false, true}) {
        SCOPED_TRACE(at_zero ? "descriptor 0" : "descriptor above 0");
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(sshd->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        const int saved_stdin = at_zero ? ::dup(0) : -1;
        int fd = sock;
        if (at_zero) {
            ASSERT_EQ(::dup2(sock, 0), 0);
            ::close(sock);
            fd = 0;
        }
        {
            GenericSessionFactory f = key_factory(0, sshd->user(), "client");
            f.callhomeFd(fd);
            Session session;
            const auto [status, text] = failure_of([&] { session = Session(f); });
            EXPECT_EQ(status, NO_ERR) << text;
            if (status == NO_ERR) {
                EXPECT_EQ(session.data()->scb->fd, fd);
                EXPECT_FALSE(hello_capabilities(session).empty());
            }
        }
        if (at_zero) {
            ::dup2(saved_stdin, 0);
            ::close(saved_stdin);
        }
    }
}

TEST_F(SshSessionTest, PortZeroShows830AndLetsTheConnectorChooseThePort) {
    // Only meaningful where nothing listens on 830 or 22 of this machine.
    for (const uint16_t port : {830, 22}) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool open = ::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        ::close(sock);
        if (open) {
            GTEST_SKIP() << "port " << port << " of this machine is in use";
        }
    }
    LogCapture capture(LOG_DEBUG_DEBUG4);
    const auto [status, text] = failure_of([&] { Session s(key_factory(0, "nobody", "client")); });
    EXPECT_EQ(status, ERR_CONNECT_FAILED) << text;
    EXPECT_TRUE(capture.contains("Starting NETCONF session for nobody on 127.0.0.1 over SSH on port 830"))
        << capture.text();
    EXPECT_TRUE(capture.contains("Attempt to connect on port 830 failed, trying port 22")) << capture.text();
}

}  // namespace
