// Command lines end to end: Sessions opened over SSH to the NETCONF test peer, the engine's I/O
// thread running the passes. A get-config line comes back as the server's data, as text and as
// a value tree; a lock taken by a line is seen by ncclient on the same server until the unlock
// line; a request the server answers too late fails with the time-out once the record's
// time-out has passed, and the next line works; a reply of megabytes comes back whole, over SSH
// and over TLS; a request whose server goes away fails as a closed Session; after a subscription
// line the server's notifications reach the Session's callbacks.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_io.h"
#include "qmxmod.h"
#include "session_cb.h"
#include "support/facade.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "val.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;
using tesk_test::X;
using Clock = std::chrono::steady_clock;
using tesk_test::ncclient_python;

#ifdef TESK_NETCONF_PEER
constexpr const char *PEER = TESK_NETCONF_PEER;
#else
constexpr const char *PEER = "";
#endif

const char *PASSWORD = "cmd-Peer-9";
constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>a &amp; b</name><port>830</port></top>";

// ncclient over SSH: connects, tries to lock running, prints "locked" or the error tag, and
// unlocks again when it got the lock.
const char *NCCLIENT_LOCK = R"(import sys
from ncclient import manager
from ncclient.operations import RPCError
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    try:
        m.lock("running")
        print("locked")
        m.unlock("running")
    except RPCError as e:
        print(e.tag)
)";

// The test peer's SSH endpoint for "tester", serving a few sessions.
struct Peer : tesk_test::PeerSshEndpoint {
    Peer(const TempDir &dir, const std::vector<std::string> &more)
        : PeerSshEndpoint(dir, PASSWORD, with_sessions(more)) {}
    static std::vector<std::string> with_sessions(std::vector<std::string> more) {
        more.insert(more.begin(), {"--sessions", "4"});
        return more;
    }
};

class CommandPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (*PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
    }
    void TearDown() override { engine_.reset(); }

    Session open(const Peer &peer) {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer.port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        if (session.isValid()) {
            // The engine's own requests after the hello (module autoload) took the first ids.
            EXPECT_TRUE(api_test::wait_settled(session));
            api_lock_t lock = api_lock();
            first_id_ = mgr_scb_next_id(session.data()->mscb);
        }
        return session;
    }
    // The message id of the n-th line after the open, counted from 1.
    std::string line_id(uint32_t n) const { return std::to_string(first_id_ + n - 1); }
    uint32_t first_id_ = 1;

    static void set_timeout(const Session &session, uint32_t seconds) {
        api_lock_t lock = api_lock();
        static_cast<session_cb_t *>(session.data()->mscb->engine_scb)->session_vars.timeout = seconds;
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
};

// The data of the running datastore: in the reply's text as the engine printed it, and in the
// value tree the caller gets; the same reply recorded as an object.
TEST_F(CommandPeerTest, GetConfigReturnsTheServersDataAsTextAndValueTree) {
    Peer peer(dir_, {});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());

    Session::reply_t *reply = nullptr;
    const auto [status, text] =
        failure_of([&] { reply = session.rawCommandAndReply(xstring("get-config source=running")); });
    ASSERT_EQ(status, NO_ERR) << text;
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->error);
    EXPECT_EQ(reply->id.str(), line_id(1));
    EXPECT_EQ(reply->token, tesk::Token(session.data()->name, line_id(1)));
    const std::string printed = reply->text.str();
    EXPECT_NE(printed.find("a & b"), std::string::npos) << printed;
    EXPECT_NE(printed.find("830"), std::string::npos) << printed;
    EXPECT_NE(printed.front(), '\n');
    EXPECT_NE(printed.back(), '\n');
    ASSERT_NE(reply->value, nullptr);
    const val_value_t *data = val_find_child_name(reply->value, X("data"));
    ASSERT_NE(data, nullptr) << printed;
    const val_value_t *top = val_find_child_name(data, X("top"));
    ASSERT_NE(top, nullptr) << printed;
    const val_value_t *name = val_find_child_name(top, X("name"));
    ASSERT_NE(name, nullptr) << printed;
    EXPECT_EQ(tesk::valueText(name).value(), "a & b");
    Session::freeReply(reply);

    // A plain line's reply carries the text only.
    const Session::reply_t plain = session.rawCommand(xstring("get-config source=running"));
    EXPECT_EQ(plain.id.str(), line_id(2));
    EXPECT_EQ(plain.text.str(), printed);
    EXPECT_EQ(plain.value, nullptr);

    const tesk::RecordedSessionObject recorded =
        session._rawCommandReturningObject(xstring("get-config source=running"));
    ASSERT_TRUE(recorded.isValid());
    bool found = false;
    for (const auto &child : recorded.children()) {
        found = found || child.name().str() == "data";
    }
    EXPECT_TRUE(found) << "the recorded reply holds the data";
}

// A lock taken by a line holds against another client of the same server until the unlock
// line; taking it twice is an error reply.
TEST_F(CommandPeerTest, ALockLineHoldsAgainstNcclientUntilTheUnlockLine) {
    const std::optional<std::string> python = ncclient_python();
    if (!python) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    Peer peer(dir_, {});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());
    const std::string script = dir_.file("lock.py");
    tesk_test::write_file(script, NCCLIENT_LOCK);
    auto ncclient_lock = [&] {
        const auto run = tesk_test::run_program_output(
            {*python, script, std::to_string(peer.port()), PASSWORD}, std::chrono::seconds(60));
        return run && run->status == 0 ? run->out : std::string("<ncclient failed>");
    };

    const Session::reply_t locked = session.rawCommand(xstring("lock target=running"));
    EXPECT_FALSE(locked.error) << locked.text.str();
    EXPECT_NE(ncclient_lock().find("lock-denied"), std::string::npos);

    const Session::reply_t again = session.rawCommand(xstring("lock target=running"));
    EXPECT_TRUE(again.error);
    EXPECT_NE(again.text.str().find("lock-denied"), std::string::npos) << again.text.str();

    // A recorded error reply fails the recording line.
    const auto [status, text] =
        failure_of([&] { session._rawCommandReturningObject(xstring("lock target=running")); });
    EXPECT_EQ(status, ERR_OPERATION_FAILED);
    EXPECT_EQ(text, "_rawCommandReturningObject failed ('operation failed')");

    const Session::reply_t unlocked = session.rawCommand(xstring("unlock target=running"));
    EXPECT_FALSE(unlocked.error) << unlocked.text.str();
    EXPECT_EQ(ncclient_lock(), "locked\n");
}

// The server answers after 4 seconds; with a record time-out of 2 seconds (a request times out
// once the clock's second has moved on that often, so after 1 to 2 seconds) the request is
// dropped and the line fails with the time-out, without waiting for the answer. The late
// answer finds no request; the next line, with time to wait, gets its own reply.
TEST_F(CommandPeerTest, AnUnansweredRequestTimesOutAndTheNextLineWorks) {
    Peer peer(dir_, {"--delay", "4000"});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());
    set_timeout(session, 2);
    const auto start = Clock::now();
    const auto [status, text] = failure_of([&] { session.rawCommand(xstring("get-config source=running")); });
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED);
    EXPECT_EQ(text, "request to server timed out ('timeout occurred')");
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500)) << "the line did not wait for the late answer";

    set_timeout(session, 20);
    Session::reply_t reply;
    EXPECT_EQ(failure_of([&] { reply = session.rawCommand(xstring("get-config source=running")); }).first,
              NO_ERR);
    EXPECT_EQ(reply.id.str(), line_id(2));
    EXPECT_FALSE(reply.error);
    EXPECT_NE(reply.text.str().find("a & b"), std::string::npos) << reply.text.str();
    EXPECT_TRUE(session.isValid());
}

// Replies far larger than what one pass reads from a session, over SSH and over TLS: each
// library pulls the rest off the socket into its own buffer, where the socket no longer shows
// it, and still the whole reply arrives, every item of the store in order, well before the
// record's time-out. One test per transport, so that the two may run side by side.
class LargeReplyTest : public CommandPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeReplyTest, AGetConfigReplyOfUpTo50MbArrivesWhole) {
    const bool tls = GetParam();
    TempDir pki;
    const std::optional<tesk_test::TestCa> ca =
        tls ? std::optional<tesk_test::TestCa>(std::in_place, pki.str()) : std::nullopt;
    ASSERT_TRUE(!tls || ca->ok());
    for (const size_t bytes : {size_t{1} << 10, size_t{1} << 20, size_t{50} << 20}) {
        // Few, long items: the reply's size is what is tried, not the count of values.
        const std::string filler(std::min<size_t>(bytes / 2, 16000), 'v');
        const size_t items = bytes / (filler.size() + 48) + 1;
        std::string config = "<top xmlns=\"urn:example:top\">";
        config.reserve(bytes + 1024);
        for (size_t i = 0; i < items; ++i) {
            config +=
                "<item><name>item-" + std::to_string(i) + "-end</name><value>" + filler + "</value></item>";
        }
        config += "</top>";
        ASSERT_GE(config.size(), bytes);
        tesk_test::write_file(dir_.file("config.xml"), config);
        SCOPED_TRACE(bytes);
        std::unique_ptr<tesk_test::PeerProcess> peer;
        if (tls) {
            peer = std::make_unique<tesk_test::PeerProcess>(std::vector<std::string>{
                PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data", dir_.file("config.xml"),
                "--tls", "--cert", ca->server().cert, "--key", ca->server().key, "--ca", ca->ca().cert,
                "--ctn", tesk_test::ctn_fingerprint(ca->client().cert), "--sessions", "1", "--lifetime",
                "120"});
        } else {
            peer = std::make_unique<Peer>(dir_, std::vector<std::string>{});
        }
        ASSERT_NE(peer->port(), 0);
        Session session;
        if (tls) {
            tesk::GenericSessionFactory f(NETCONF_BITS, xstring("localhost"), peer->port(), xstring("tls"));
            f.username(xstring("tester"))
                .sslCertificateFile(ca->client().cert)
                .sslKeyFile(ca->client().key)
                .sslTrustStoreFile(ca->ca().cert);
            const auto [status, text] = failure_of([&] { session = Session(f); });
            ASSERT_EQ(status, NO_ERR) << text;
        } else {
            session = open(static_cast<const Peer &>(*peer));
        }
        ASSERT_TRUE(session.isValid());
        set_timeout(session, 20);
        const auto start = Clock::now();
        Session::reply_t reply;
        const auto [status, text] =
            failure_of([&] { reply = session.rawCommand(xstring("get-config source=running")); });
        ASSERT_EQ(status, NO_ERR) << text << " after " << (Clock::now() - start).count() << " ns";
        EXPECT_FALSE(reply.error);
        const std::string printed = reply.text.str();
        size_t found = 0;
        for (size_t at = 0; found < items; ++found) {
            at = printed.find("item-" + std::to_string(found) + "-end", at);
            if (at == std::string::npos) {
                break;
            }
        }
        EXPECT_EQ(found, items) << "the reply stops after item " << found;
        EXPECT_TRUE(session.isValid());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, LargeReplyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Tls" : "Ssh";
                         });

// A reply of 20 MB in small items arrives on one Session while another Session, on a device
// of its own, runs get-config round trips all along, each with its own reply: each pass reads
// a slice of the large reply and gives the API lock back, and the finished reply's parse,
// print and free give way to the other threads and sessions every few milliseconds, so the
// round trips go on by the dozen while it is read and parsed, their median stays that of a
// quiet process, none of them waits for the whole parse (which takes seconds here), and the
// large reply still comes whole, every item in its order.
TEST_F(CommandPeerTest, ASecondSessionKeepsItsRoundTripsWhileALargeReplyArrives) {
    constexpr size_t kBytes = size_t{20} << 20;
    constexpr size_t kFewestTurns = 20;
    constexpr auto kSlowestMedian = std::chrono::milliseconds(50);
    constexpr auto kSlowestTurn = std::chrono::milliseconds(400);
    const std::string filler(200, 'v');
    std::string config = "<top xmlns=\"urn:example:top\">";
    config.reserve(kBytes + 1024);
    size_t items = 0;
    for (; config.size() < kBytes; ++items) {
        config +=
            "<item><name>item-" + std::to_string(items) + "-end</name><value>" + filler + "</value></item>";
    }
    config += "</top>";
    TempDir bigDir;
    tesk_test::write_file(bigDir.file("config.xml"), config);
    config = std::string();
    Peer big(bigDir, {});
    Peer small(dir_, {});
    ASSERT_NE(big.port(), 0);
    ASSERT_NE(small.port(), 0);
    const Session large = open(big);
    const Session quick = open(small);
    ASSERT_TRUE(large.isValid());
    ASSERT_TRUE(quick.isValid());
    set_timeout(large, 120);

    std::atomic<bool> done{false};
    Session::reply_t bigReply;
    std::pair<status_t, std::string> bigStatus;
    const auto start = Clock::now();
    std::thread reader([&] {
        bigStatus = failure_of([&] { bigReply = large.rawCommand(xstring("get-config source=running")); });
        done = true;
    });
    std::vector<Clock::duration> turns;
    while (!done.load()) {
        const auto t = Clock::now();
        const Session::reply_t reply = quick.rawCommand(xstring("get-config source=running"));
        turns.push_back(Clock::now() - t);
        if (reply.error || reply.id.str() != line_id(static_cast<uint32_t>(turns.size())) ||
            reply.text.str().find("a & b") == std::string::npos) {
            ADD_FAILURE() << "round trip " << turns.size() << ": " << reply.text.str();
            break;
        }
    }
    reader.join();
    const auto elapsed = Clock::now() - start;
    ASSERT_EQ(bigStatus.first, NO_ERR) << bigStatus.second;
    const std::string_view text(bigReply.text.empty() ? "" : &*bigReply.text.begin(), bigReply.text.length());
    size_t found = 0;
    for (size_t at = 0; found < items; ++found) {
        at = text.find("item-" + std::to_string(found) + "-end", at);
        if (at == std::string_view::npos) {
            break;
        }
    }
    EXPECT_EQ(found, items) << "the large reply stops or is out of order after item " << found;
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    ASSERT_GE(turns.size(), kFewestTurns) << "the large reply took " << ms(elapsed) << " ms";
    std::sort(turns.begin(), turns.end());
    const Clock::duration longest = turns.back();
    EXPECT_LT(turns[turns.size() / 2], kSlowestMedian)
        << turns.size() << " round trips, the longest " << ms(longest) << " ms, while the large reply took "
        << ms(elapsed) << " ms";
    EXPECT_LT(longest, kSlowestTurn) << "a round trip waited " << ms(longest)
                                     << " ms while the large reply took " << ms(elapsed) << " ms";
    std::printf("%zu round trips in %lld ms beside a %zu-byte reply, the longest %lld ms\n", turns.size(),
                ms(elapsed), kBytes, ms(longest));
}

// A command returns once its reply is in: 200 get-config round trips in a row take far less
// than one scheduler tick of 10 ms each would, and every reply is the line's own. The socket
// under the session sends its small writes at once (no Nagle delay behind each request).
TEST_F(CommandPeerTest, SequentialRoundTripsReturnWithTheirReplies) {
    Peer peer(dir_, {});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());
    EXPECT_TRUE(api_test::sends_without_nagle(session));

    constexpr int kRounds = 200;
    std::vector<std::chrono::microseconds> rounds;
    rounds.reserve(kRounds);
    for (int i = 1; i <= kRounds; ++i) {
        const auto start = Clock::now();
        const Session::reply_t reply = session.rawCommand(xstring("get-config source=running"));
        rounds.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        ASSERT_EQ(reply.id.str(), line_id(static_cast<uint32_t>(i)));
        ASSERT_FALSE(reply.error) << reply.text.str();
        ASSERT_NE(reply.text.str().find("a & b"), std::string::npos) << reply.text.str();
    }
    // A command that waited out a fixed tick would take at least the tick (10 ms) every round;
    // the median stays clear of that however loaded the machine is for a few rounds.
    std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
    const auto median = rounds[kRounds / 2];
    EXPECT_LT(median, std::chrono::milliseconds(5)) << kRounds << " round trips";
    std::printf("%d round trips, median %lld us\n", kRounds, static_cast<long long>(median.count()));
}

// The server goes away while a request waits for its late answer: the line fails as a closed
// Session soon after, long before the record's time-out, and the Session is no longer valid.
TEST_F(CommandPeerTest, ARequestWhoseServerGoesAwayFailsAsAClosedSession) {
    Peer peer(dir_, {"--delay", "15000"});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());
    set_timeout(session, 30);
    std::thread server_goes([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.stop();
    });
    const auto start = Clock::now();
    const auto [status, text] = failure_of([&] { session.rawCommand(xstring("get-config source=running")); });
    const auto elapsed = Clock::now() - start;
    server_goes.join();
    EXPECT_EQ(status, WARN_SESSION_CLOSED_BY_REMOTE_PEER) << text;
    EXPECT_LT(elapsed, std::chrono::seconds(8)) << "neither the late answer nor the time-out was waited for";
    EXPECT_FALSE(session.isValid());
}

// A subscription line: the server's notifications reach the Session's value and text callbacks
// on the I/O thread, in the order sent.
TEST_F(CommandPeerTest, NotificationsAfterASubscriptionLineReachTheCallbacks) {
    Peer peer(dir_, {"--notify", "3"});
    ASSERT_NE(peer.port(), 0);
    const Session session = open(peer);
    ASSERT_TRUE(session.isValid());
    std::mutex mutex;
    std::vector<std::string> texts;
    int values = 0;
    session.addNotificationCallback(tesk::notification_val_fn_t([&](val_value_t *value) {
        std::lock_guard<std::mutex> hold(mutex);
        values += value != nullptr;
        return true;
    }));
    session.addNotificationTextCallback(tesk::notification_text_fn_t([&](const xstring &text) {
        std::lock_guard<std::mutex> hold(mutex);
        texts.push_back(text.str());
        return true;
    }));
    const Session::reply_t reply = session.rawCommand(xstring("create-subscription"));
    EXPECT_FALSE(reply.error) << reply.text.str();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (texts.size() >= 3 || Clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(values, 3);
    for (const std::string &text : texts) {
        EXPECT_NE(text.find("netconf-session-start"), std::string::npos) << text;
    }
}

}  // namespace
