// Command lines on hand-made sessions: the line runs in the engine, the caller waits for the
// record to be idle and takes the reply entries a ResponseCapture queued (here a thread of the
// test delivers them, as the engine's reply handler does); the matching and merging rules, an
// unanswered request, variables through engine lines, configure mode over a small schema of
// a container and a keyed list, and the dispatch of ready input.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "dlq.h"
#include "mgr/api_session_fixture.h"
#include "mgr/api_test_util.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "qrn_run.h"
#include "quarn_config.h"
#include "quarn_notif.h"
#include "quarn_reply.h"
#include "server_cb.h"
#include "ses.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"
#include "xml_val.h"

namespace {

using api_session_test::connected_data;
using api_session_test::data_ptr;
using api_test::failure_of;
using api_test::shown;
using tesk::ContextChangeFailure;
using tesk::ResponseCapture;
using tesk::Session;
using tesk::StatusFailure;
using tesk::Token;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::X;
using namespace std::chrono_literals;

// A container with a keyed list (a string key that reads like a configure-mode keyword), a
// leaf, and state data beside them.
const char *CONFIG_MODULE = R"(module cmd-conf {
  yang-version 1.1;
  namespace "urn:example:cmd-conf";
  prefix cc;
  container top {
    leaf port { type uint16; }
    list server {
      key "name";
      leaf name { type string; }
      container limits { leaf max { type uint32; } }
    }
    container status {
      config false;
      leaf up { type boolean; }
    }
  }
}
)";

class CommandTest : public api_session_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        const std::string file = tmp_.file("cmd-conf.yang");
        tesk_test::write_file(file, CONFIG_MODULE);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    }
    void TearDown() override {
        for (int fd : peers_) {
            close(fd);
        }
        SessionTest::TearDown();
    }

    // A connected session of the default context with a response file; its socket's other
    // end takes what the engine sends and never answers.
    data_ptr command_data(uint32_t slot) {
        data_ptr data = connected_data(slot);
        data->serverToken = get_default_server_token();
        data->ownRecord->server_cb = get_default_server_cb();
        data->responseFile = std::tmpfile();
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peers_.push_back(ends[1]);
        data->scb->fd = ends[0];
        data->scb->type = SES_TYP_NORMAL;
        data->scb->transport = SES_TRANSPORT_TCP;
        EXPECT_EQ(ses_set_protocol(data->scb, QMX_PROTO_NETCONF10), NO_ERR);
        return data;
    }

    std::vector<int> peers_;
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

// The request the reply answers, as the engine sent it on the session.
mgr_rpc_req_t *request_of(const data_ptr &data, const char *id) {
    mgr_rpc_req_t *req = mgr_rpc_new_request(data->scb);
    if (req) {
        qmx_mem_free(req->msg_id);
        req->msg_id = xml_strdup(X(id));
        req->protocol = QMX_PROTO_NETCONF10;
    }
    return req;
}

mgr_io_state_t state_of(const data_ptr &data) {
    auto lock = api_lock();
    return session_cb_get_state(data->ownRecord);
}

void set_state(const data_ptr &data, mgr_io_state_t state) {
    auto lock = api_lock();
    session_cb_set_state(data->ownRecord, state);
}

// One reply as the engine delivers it: printed into the response file, then delivered.
struct delivery_t {
    const char *id;  // nullptr: none
    const char *text;
    bool error;
};

// Once the line's request is out (state 6), delivers the entries as the engine's handler does
// (API lock, then the capture) and makes the record idle.
std::thread deliver_when_sent(const Session &session, const data_ptr &data, std::vector<delivery_t> entries) {
    return std::thread([session, data, entries] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (state_of(data) != MGR_IO_ST_CONN_RPYWAIT && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);
        auto lock = api_lock();
        for (const delivery_t &e : entries) {
            ResponseCapture capture(session, ResponseCapture::kReply);
            std::fputs(e.text, capture.file());
            capture.deliver(e.error, e.id ? xstring(e.id) : xstring(nullptr));
        }
        session_cb_set_state(data->ownRecord, MGR_IO_ST_CONN_IDLE);
    });
}

// The waiter takes what answers its own request: an entry for an older request is dropped, a
// reply of newlines only is empty, leading and trailing newlines go, an entry without
// message-id is not queued.
TEST_F(CommandTest, TheWaiterTakesTheEntryOfItsOwnRequest) {
    const data_ptr data = command_data(21);
    const Session session = Session::lookup(21);
    struct Case {
        const char *what;
        std::vector<delivery_t> entries;  // "@" in an id: the line's message-id, else the one before
        const char *text;
        bool error;
    } cases[] = {
        {"error reply", {{"@", "boom", true}}, "boom", true},
        {"stale entry dropped",
         {{"older", "old", true}, {"@", "\n\nfresh\nline\n", false}},
         "fresh\nline",
         false},
        {"newlines only", {{"@", "\n\n\n", false}}, "", false},
        {"no message-id is not queued", {{nullptr, "lost", true}, {"@", "kept", false}}, "kept", false},
    };
    for (const Case &c : cases) {
        const uint32_t id = mgr_scb_next_id(data->mscb);
        std::vector<delivery_t> entries = c.entries;
        std::vector<std::string> ids;
        ids.reserve(entries.size());
        for (delivery_t &e : entries) {
            if (e.id) {
                ids.push_back(std::string(e.id) == "@" ? std::to_string(id) : std::to_string(id - 1));
                e.id = ids.back().c_str();
            }
        }
        std::thread engine = deliver_when_sent(session, data, entries);
        Session::reply_t reply;
        const auto [status, text] =
            failure_of([&] { reply = session.rawCommand(xstring("get-config source=running")); });
        engine.join();
        ASSERT_EQ(status, NO_ERR) << c.what << ": " << text;
        EXPECT_EQ(shown(reply.text), shown(xstring(c.text))) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
        EXPECT_EQ(shown(reply.id), shown(xstring(std::to_string(id)))) << c.what;
        // An entry with empty text leaves the result as it was, token included.
        EXPECT_EQ(reply.token, *c.text ? Token(data->name, std::to_string(id)) : Token()) << c.what;
        EXPECT_EQ(mgr_scb_next_id(data->mscb), id + 1) << c.what << ": one request per line";
        std::lock_guard<std::mutex> hold(data->responseMutex);
        EXPECT_TRUE(data->replyQueue.empty()) << c.what;
    }
}

// The merge of an entry into the result: an error wins over a normal reply and stays, text
// replaces only empty text of the same kind; a further request of the line since the snapshot
// moves the expected id on.
TEST_F(CommandTest, TheMergeRulesOfTheWaitPredicate) {
    const data_ptr data = command_data(20);
    const Session session = Session::lookup(20);
    using Entry = std::pair<const char *, bool>;
    const struct {
        const char *what;
        Entry before;
        Entry entry;
        Entry after;
    } cases[] = {
        {"error wins", {"data", false}, {"boom", true}, {"boom", true}},
        {"error stays", {"boom", true}, {"data", false}, {"boom", true}},
        {"empty text never replaces", {"data", false}, {"", false}, {"data", false}},
        {"empty error still wins", {"data", false}, {"", true}, {"", true}},
        {"text fills empty text", {"", false}, {"data", false}, {"data", false}},
        {"text fills an empty error", {"", true}, {"why", true}, {"why", true}},
    };
    mgr_scb_set_next_id(data->mscb, 8);
    for (const auto &c : cases) {
        Session::reply_t result{Token(), xstring("7"), xstring(c.before.first), c.before.second, nullptr};
        Token expected(data->name, "7");
        uint32_t messageId = 7;
        uint32_t snapshot = 8;
        std::lock_guard<std::mutex> hold(data->responseMutex);
        data->replyQueue.push_back({expected, xstring("7"), xstring(c.entry.first), c.entry.second, nullptr});
        EXPECT_TRUE(session._replyArrived(expected, result, messageId, snapshot)) << c.what;
        EXPECT_EQ(result.text.str(), c.after.first) << c.what;
        EXPECT_EQ(result.error, c.after.second) << c.what;
    }
    // Another request since the snapshot: not done, and the next entry expected is its own.
    Session::reply_t result{Token(), xstring("7"), xstring(""), false, nullptr};
    Token expected(data->name, "7");
    uint32_t messageId = 7;
    uint32_t snapshot = 8;
    mgr_scb_set_next_id(data->mscb, 9);
    std::lock_guard<std::mutex> hold(data->responseMutex);
    data->replyQueue.push_back({expected, xstring("7"), xstring("first"), false, nullptr});
    EXPECT_FALSE(session._replyArrived(expected, result, messageId, snapshot));
    EXPECT_EQ(messageId, 8u);
    EXPECT_EQ(snapshot, 9u);
    EXPECT_EQ(expected, Token(data->name, "8"));
    // A stale entry is dropped without touching the result.
    data->replyQueue.push_back({Token(data->name, "3"), xstring("3"), xstring("old"), true, nullptr});
    EXPECT_FALSE(session._replyArrived(expected, result, messageId, snapshot));
    EXPECT_EQ(result.text.str(), "first");
    EXPECT_TRUE(session._replyArrived(expected, result, messageId, snapshot)) << "empty queue";
}

// The request really went out: the peer's end holds the <rpc> with the parsed parameters.
TEST_F(CommandTest, AnOperationLineSendsItsRequestWithItsParameters) {
    const data_ptr data = command_data(22);
    const Session session = Session::lookup(22);
    std::thread engine = deliver_when_sent(session, data, {{"1", "ok", false}});
    const Session::reply_t reply = session.rawCommand(xstring("  lock target=running"));
    engine.join();
    EXPECT_EQ(shown(reply.text), "'ok'");
    {
        auto lock = api_lock();
        mgr_io_write_ready();
    }
    char buf[4096] = {};
    const ssize_t n = recv(peers_.back(), buf, sizeof buf - 1, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    const std::string sent(buf, static_cast<size_t>(n));
    EXPECT_NE(sent.find("message-id=\"1\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("<lock "), std::string::npos) << sent;
    EXPECT_NE(sent.find("<target>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<running/>"), std::string::npos) << sent;

    // Lines the engine refuses send nothing and fail with its status (run by the engine alone,
    // so that a line sent by mistake shows as a failure instead of a wait).
    const struct {
        const char *line;
        status_t status;
    } refused[] = {{"no-such-operation", ERR_DEFINITION_NOT_FOUND},
                   {"get-config nosuch=1", ERR_UNKNOWN_PARAMETER},
                   {"exit", ERR_OPERATION_FAILED},
                   {"$a b = 1", ERR_WRONG_TOKEN_TYPE},
                   {"$c", ERR_DATA_MISSING},
                   {"$ = 1", ERR_INVALID_NAME}};
    LogCapture quiet(LOG_DEBUG_NONE);
    for (const auto &r : refused) {
        auto lock = api_lock();
        std::string line = r.line;
        EXPECT_EQ(quarn_run_line(get_default_server_cb(), data->ownRecord,
                                 reinterpret_cast<xmlChar *>(line.data()), 0),
                  r.status)
            << r.line;
        EXPECT_EQ(session_cb_get_state(data->ownRecord), MGR_IO_ST_CONN_IDLE) << r.line;
        session_cb_set_state(data->ownRecord, MGR_IO_ST_CONN_IDLE);
    }
    EXPECT_EQ(failure_of([&] { session.rawCommand(xstring("no-such-operation")); }).second,
              "definition not found");
    EXPECT_EQ(mgr_scb_next_id(data->mscb), 2u);
}

// An unanswered request is never an empty success: the record comes back idle with nothing
// delivered (its request timed out), and the line fails with 368; the next line works.
TEST_F(CommandTest, AnUnansweredRequestFailsAsATimeOut) {
    const data_ptr data = command_data(23);
    const Session session = Session::lookup(23);
    std::thread engine = deliver_when_sent(session, data, {});
    const auto [status, text] = failure_of([&] { session.rawCommandAndReply(xstring("get")); });
    engine.join();
    EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED);
    EXPECT_EQ(text, "request to server timed out ('timeout occurred')");
    EXPECT_FALSE(data->ownRecord->keep_reply) << "no later reply is kept for nobody";
    // A reply that comes late, after its caller gave up, is not queued.
    {
        auto lock = api_lock();
        ResponseCapture capture(session, ResponseCapture::kReply);
        std::fputs("late", capture.file());
        EXPECT_EQ(shown(capture.deliver(false, xstring("1"))), "'late'");
    }
    EXPECT_TRUE(data->replyQueue.empty());
    Session::reply_t *reply = nullptr;
    EXPECT_EQ(failure_of([&] { reply = session.rawCommandAndReply(xstring("$$after = 1")); }).first, NO_ERR);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(shown(reply->id), "'2'");
    Session::freeReply(reply);
}

// A handle without data (never opened, or moved from) fails both line calls as a closed
// Session, leaving nothing behind.
TEST_F(CommandTest, LinesOnAnEmptySessionFailAsAClosedSession) {
    const data_ptr data = command_data(28);
    Session source = Session::lookup(28);
    const Session moved = std::move(source);
    const Session never;
    const Session *const empties[] = {&never, &source};  // the moved-from one on purpose
    for (const Session *empty : empties) {
        ASSERT_FALSE(empty->data());
        const auto [status, text] = failure_of([&] { empty->rawCommand(xstring("$x = 1")); });
        EXPECT_EQ(status, WARN_SESSION_CLOSED_BY_REMOTE_PEER) << text;
        Session::reply_t *reply = nullptr;
        const auto [andStatus, andText] =
            failure_of([&] { reply = empty->rawCommandAndReply(xstring("get-config source=running")); });
        EXPECT_EQ(andStatus, WARN_SESSION_CLOSED_BY_REMOTE_PEER) << andText;
        EXPECT_EQ(andText, text);
        EXPECT_EQ(reply, nullptr);
    }
    EXPECT_EQ(mgr_scb_next_id(moved.data()->mscb), 1u) << "nothing was sent on the Session moved from";
}

// One command at a time on a Session: while a line waits for its reply, another caller's line
// is refused at once as busy, sends nothing, and the waiting line still gets its own reply, the
// value of a line that keeps one included.
TEST_F(CommandTest, ASecondCallerIsRefusedWhileALineWaits) {
    const data_ptr data = command_data(29);
    const Session session = Session::lookup(29);
    for (const bool firstKeepsValue : {false, true}) {
        const uint32_t id = mgr_scb_next_id(data->mscb);
        const std::string ownId = std::to_string(id);
        std::atomic<bool> firstDone{false};
        Session::reply_t first;
        Session::reply_t *firstKept = nullptr;
        std::pair<status_t, std::string> firstFailure;
        std::thread caller([&] {
            firstFailure = failure_of([&] {
                if (firstKeepsValue) {
                    firstKept = session.rawCommandAndReply(xstring("get-config source=running"));
                } else {
                    first = session.rawCommand(xstring("get-config source=running"));
                }
            });
            firstDone = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (state_of(data) != MGR_IO_ST_CONN_RPYWAIT && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(state_of(data), MGR_IO_ST_CONN_RPYWAIT);
        // The other caller, on a thread of its own: without the refusal it would wait out the
        // first line and then wait for a reply nobody sends.
        std::atomic<bool> secondDone{false};
        std::pair<status_t, std::string> plain;
        std::pair<status_t, std::string> andReply;
        Session::reply_t *second = nullptr;
        std::thread other([&] {
            plain = failure_of([&] { session.rawCommand(xstring("get")); });
            andReply = failure_of([&] { second = session.rawCommandAndReply(xstring("get")); });
            secondDone = true;
        });
        const auto refusedBy = std::chrono::steady_clock::now() + 500ms;
        while (!secondDone && std::chrono::steady_clock::now() < refusedBy) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(secondDone) << "refused at once, not after a wait";
        EXPECT_FALSE(firstDone);
        EXPECT_EQ(mgr_scb_next_id(data->mscb), id + 1) << "the refused lines sent nothing";
        {
            auto lock = api_lock();
            EXPECT_EQ(static_cast<bool>(data->ownRecord->keep_reply), firstKeepsValue);
            if (firstKeepsValue) {
                // As the engine's reply handler keeps the reply's tree.
                data->ownRecord->kept_reply = val_make_string(0, X("data"), X("kept"));
            }
            ResponseCapture capture(session, ResponseCapture::kReply);
            std::fputs("mine", capture.file());
            capture.deliver(false, xstring(ownId));
            session_cb_set_state(data->ownRecord, MGR_IO_ST_CONN_IDLE);
        }
        // Lets a second caller that was not refused finish (its request is never answered), so
        // that the failure shows instead of a hang.
        const auto released = std::chrono::steady_clock::now() + 10s;
        while ((!firstDone || !secondDone) && std::chrono::steady_clock::now() < released) {
            std::this_thread::sleep_for(10ms);
            set_state(data, MGR_IO_ST_CONN_IDLE);
        }
        caller.join();
        other.join();
        EXPECT_EQ(plain.first, ERR_RESOURCE_IN_USE) << plain.second;
        EXPECT_EQ(andReply.first, ERR_RESOURCE_IN_USE) << andReply.second;
        EXPECT_EQ(second, nullptr);
        Session::freeReply(second);
        ASSERT_EQ(firstFailure.first, NO_ERR) << firstFailure.second;
        const Session::reply_t &got = firstKeepsValue ? *firstKept : first;
        EXPECT_EQ(shown(got.text), "'mine'");
        EXPECT_EQ(shown(got.id), shown(xstring(ownId)));
        if (firstKeepsValue) {
            EXPECT_NE(got.value, nullptr) << "the refused caller dropped the waiting line's value";
            Session::freeReply(firstKept);
        }
    }
    // Once the line is done the Session takes lines again.
    EXPECT_EQ(failure_of([&] { session.rawCommand(xstring("$x = 1")); }).first, NO_ERR);
}

// A request whose session the server drops while it waits is not a time-out: the engine marks
// the Session closed and the record idle at once, and the line fails as a closed Session within
// moments; with the session still up, the same unanswered request is the time-out.
TEST_F(CommandTest, ARequestWhoseSessionDiesFailsAsAClosedSession) {
    const struct {
        uint32_t slot;
        bool dropped;
        bool andReply;
        status_t status;
    } cases[] = {{30, true, false, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
                 {31, true, true, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
                 {32, false, false, ERR_TIMEOUT_OCCURRED},
                 {33, false, true, ERR_TIMEOUT_OCCURRED}};
    for (const auto &c : cases) {
        const data_ptr data = command_data(c.slot);
        const Session session = Session::lookup(c.slot);
        std::thread engine([&] {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (state_of(data) != MGR_IO_ST_CONN_RPYWAIT && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            if (c.dropped) {
                session._markClosed();  // as the engine's close handler does
                set_state(data, MGR_IO_ST_IDLE);
            } else {
                set_state(data, MGR_IO_ST_CONN_IDLE);
            }
        });
        Session::reply_t *reply = nullptr;
        const auto [status, text] = failure_of([&] {
            if (c.andReply) {
                reply = session.rawCommandAndReply(xstring("get-config source=running"));
            } else {
                session.rawCommand(xstring("get-config source=running"));
            }
        });
        engine.join();
        EXPECT_EQ(status, c.status) << "slot " << c.slot << ": " << text;
        EXPECT_EQ(reply, nullptr);
        Session::freeReply(reply);
        EXPECT_EQ(session.isValid(), !c.dropped);
    }
}

// A line the engine runs itself returns at once, with the planned message-id and nothing else.
TEST_F(CommandTest, AnEngineLocalLineReturnsAtOnceWithThePlannedId) {
    const data_ptr data = command_data(24);
    const Session session = Session::lookup(24);
    mgr_scb_set_next_id(data->mscb, 41);
    const auto start = std::chrono::steady_clock::now();
    const Session::reply_t reply = session.rawCommand(xstring("$local = 5"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "no wait slice was spent";
    EXPECT_EQ(shown(reply.id), "'41'");
    EXPECT_EQ(shown(reply.text), "''");
    EXPECT_FALSE(reply.error);
    EXPECT_TRUE(reply.token.isNull());
}

// The refusals before anything runs, and the states the idle wait accepts.
TEST_F(CommandTest, BlankLinesAndBusyOrStartingSessionsAreRefused) {
    const data_ptr data = command_data(25);
    const Session session = Session::lookup(25);
    for (const char *line : {"", "   ", " \t \n "}) {
        const auto [status, text] = failure_of([&] { session.rawCommand(xstring(line)); });
        EXPECT_EQ(status, ERR_AMBIGUOUS_COMMAND) << shown(xstring(line));
        EXPECT_EQ(text, "empty command ('ambiguous command')");
    }
    const struct {
        mgr_io_state_t state;
        const char *text;
    } states[] = {{MGR_IO_ST_CONNECT, "Invalid session state MGR_IO_ST_CONNECT ('operation failed')"},
                  {MGR_IO_ST_CONN_START, "Invalid session state MGR_IO_ST_CONN_START ('operation failed')"},
                  {MGR_IO_ST_CONN_SHUT, "Invalid session state MGR_IO_ST_CONN_SHUT ('operation failed')"}};
    for (const auto &s : states) {
        set_state(data, s.state);
        const auto [status, text] = failure_of([&] { session.rawCommand(xstring("$x = 1")); });
        EXPECT_EQ(status, ERR_OPERATION_FAILED);
        EXPECT_EQ(text, s.text);
    }
    // While a reply is awaited the line waits for the record to be idle, then runs.
    set_state(data, MGR_IO_ST_CONN_RPYWAIT);
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        set_state(data, MGR_IO_ST_CONN_IDLE);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { session.rawCommand(xstring("$x = 1")); }).first, NO_ERR);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    later.join();
}

// Replies are queued only while a command runs; a notification capture hands non-empty text to
// the text callbacks and queues nothing.
TEST_F(CommandTest, CapturesQueueOnlyForARunningCommand) {
    const data_ptr data = command_data(26);
    const Session session = Session::lookup(26);
    std::vector<std::string> texts;
    session.addNotificationTextCallback(tesk::notification_text_fn_t([&](const xstring &t) {
        texts.push_back(t.str());
        return true;
    }));
    for (int i = 0; i < 100; ++i) {
        ResponseCapture capture(session, ResponseCapture::kReply);
        std::fputs("unawaited", capture.file());
        capture.deliver(false, xstring(std::to_string(i)));
    }
    EXPECT_TRUE(data->replyQueue.empty());
    for (const char *text : {"\n<event>\n", "\n\n", ""}) {
        ResponseCapture capture(session, ResponseCapture::kNotification);
        std::fputs(text, capture.file());
        capture.deliver(false, xstring("7"));
    }
    EXPECT_EQ(texts, std::vector<std::string>{"<event>"});
    EXPECT_TRUE(data->replyQueue.empty());
    // An empty capture delivers nothing.
    ResponseCapture empty(Session(), ResponseCapture::kReply);
    EXPECT_TRUE(empty.deliver(true, xstring("1")).isNull());
}

// Variables go through engine lines: the value's quote and tab are escaped on the line and
// come back as they were set; names are checked first; a variable the engine does not know
// reads as null.
TEST_F(CommandTest, VariablesRoundTripThroughEngineLines) {
    const data_ptr data = command_data(27);
    const Session session = Session::lookup(27);
    EXPECT_EQ(quarn_quote("a\"b\tc"), "\"a\\\"b\\tc\"");
    EXPECT_EQ(failure_of([&] { session.setGlobalVariable(xstring("v"), xstring("a\"b\tc")); }).first, NO_ERR);
    EXPECT_EQ(shown(session.getGlobalVariable(xstring("v"))), shown(xstring("a\"b\tc")));
    // The line the setter builds, typed by hand (the interactive flag), sets the same value.
    session.rawCommand(xstring("$$w = \"a\\\"b\\tc\""), 1);
    EXPECT_EQ(shown(session.getGlobalVariable(xstring("w"))), shown(xstring("a\"b\tc")));
    session.setLocalVariable(xstring("v"), xstring("local\\one\nline"));
    EXPECT_EQ(shown(session.getLocalVariable(xstring("v"))), shown(xstring("local\\one\nline")));
    EXPECT_EQ(shown(session.getGlobalVariable(xstring("v"))), shown(xstring("a\"b\tc"))) << "kinds apart";
    session.rawCommand(xstring("$plain =   two words  "));
    EXPECT_EQ(shown(session.getLocalVariable(xstring("plain"))), "'two words'");

    const struct {
        const char *name;
        status_t status;
        const char *text;
    } names[] = {{"a b", ERR_VARIABLE_NOT_FOUND, "invalid variable name ('variable not found')"},
                 {"a/b", ERR_VARIABLE_NOT_FOUND, "invalid variable name ('variable not found')"},
                 {"", ERR_VARIABLE_NOT_FOUND, "empty variable name ('variable not found')"},
                 {"ok-name.1_x", NO_ERR, ""}};
    for (const auto &n : names) {
        const auto [status, text] =
            failure_of([&] { session.setGlobalVariable(xstring(n.name), xstring("1")); });
        EXPECT_EQ(status, n.status) << n.name;
        EXPECT_EQ(text, n.text) << n.name;
    }
    // A null value leaves nothing after " = ", which removes the variable; one that is not there
    // is not found. The empty text is a value like any other.
    session.setGlobalVariable(xstring("e"), xstring(""));
    {
        auto lock = api_lock();
        qmx_var_t *var = var_find_global(get_default_server_cb()->runstack_context, X("e"), 1, 0);
        ASSERT_NE(var, nullptr);
        ASSERT_NE(var->val->v.str, nullptr);
        EXPECT_EQ(tesk_test::S(var->val->v.str), "");
    }
    session.setGlobalVariable(xstring("e"), xstring(nullptr));
    EXPECT_TRUE(session.getGlobalVariable(xstring("e")).isNull());
    {
        LogCapture quiet(LOG_DEBUG_NONE);
        EXPECT_EQ(failure_of([&] { session.setGlobalVariable(xstring("e"), xstring(nullptr)); }).first,
                  ERR_VARIABLE_NOT_FOUND);
    }
    // A setting goes through its checks: refused, it keeps its text.
    const std::string indent = shown(session.getGlobalVariable(xstring("indent")));
    EXPECT_EQ(failure_of([&] { session.setGlobalVariable(xstring("indent"), xstring("10")); }).first,
              ERR_INVALID_VALUE);
    EXPECT_EQ(shown(session.getGlobalVariable(xstring("indent"))), indent);
    EXPECT_TRUE(session.getGlobalVariable(xstring("never-set")).isNull());
    EXPECT_TRUE(session.getLocalVariable(xstring("w")).isNull()) << "w is global";
    EXPECT_THROW(session._setVariable(xstring("k"), xstring("1"), 2), std::logic_error);
    EXPECT_EQ(failure_of([&] { session.getGlobalVariable(xstring(nullptr)); }).first, ERR_VARIABLE_NOT_FOUND);
    // A line run with its reply kept runs as the engine's current session and gives the
    // previous one back, also when it fails.
    session_cb_t *before = get_current_session(get_default_server_cb());
    ASSERT_NE(before, data->ownRecord);
    EXPECT_EQ(failure_of([&] { Session::freeReply(session.rawCommandAndReply(xstring("$$k = 1"))); }).first,
              NO_ERR);
    EXPECT_EQ(get_current_session(get_default_server_cb()), before);
    {
        LogCapture quiet(LOG_DEBUG_NONE);
        EXPECT_EQ(failure_of([&] { session.rawCommandAndReply(xstring("$$ = 1")); }).first, ERR_INVALID_NAME);
    }
    EXPECT_EQ(get_current_session(get_default_server_cb()), before);
    // Nothing was sent to the server for any of this.
    EXPECT_EQ(mgr_scb_next_id(data->mscb), 1u);
}

// Configure mode: the empty path enters the top only; a list entry is one node with its key,
// entered by one line even when the key reads like a keyword; leaving takes one "exit" per node
// and two more (the last of which finds configure mode gone and is refused once); a path that
// names no configuration node sends nothing.
TEST_F(CommandTest, ConfigureModeMovesByNodesOfTheSchema) {
    const data_ptr data = command_data(28);
    const Session session = Session::lookup(28);
    EXPECT_TRUE(session.configContext().isNull());
    session.setConfigContext(xstring(""));
    EXPECT_TRUE(session.inConfigMode());
    EXPECT_EQ(shown(session.configContext()), "''");

    session.setConfigContext(xstring("top server config-commit"));
    EXPECT_EQ(shown(session.configContext()), shown(xstring("top server \"config-commit\"")));
    EXPECT_EQ(Session::_splitPath(session.configContext()).size(), 3u) << "the plain split";

    // Deeper, with a key holding a blank, then back to one node.
    session.setConfigContext(xstring("top server \"a b\" limits"));
    EXPECT_EQ(shown(session.configContext()), shown(xstring("top server \"a b\" limits")));
    session.setConfigContext(xstring("top"));
    EXPECT_EQ(shown(session.configContext()), "'top'");
    {
        // From one node: three exits, the third refused outside configure mode.
        LogCapture log(LOG_DEBUG_ERROR);
        session.leaveConfigContext();
        EXPECT_EQ(count_of(log.text(), "configure mode is not active"), 1u) << log.text();
    }
    EXPECT_FALSE(session.inConfigMode());
    {
        // From a list entry and a container below it: two nodes, four exits.
        session.setConfigContext(xstring("top server x"));
        LogCapture log(LOG_DEBUG_ERROR);
        session.leaveConfigContext();
        EXPECT_EQ(count_of(log.text(), "configure mode is not active"), 1u) << log.text();
    }

    const char *bad[] = {"top nosuch", "top status", "top port", "top server", "nosuch", "top server \"open"};
    LogCapture quiet(LOG_DEBUG_NONE);
    for (const char *path : bad) {
        try {
            session.setConfigContext(xstring(path));
            ADD_FAILURE() << path << " was entered";
        } catch (const ContextChangeFailure &failure) {
            EXPECT_EQ(failure.status(), ERR_OPERATION_FAILED) << path;
            EXPECT_EQ(std::string(failure.what()), std::string("could not enter 'config term' mode path '") +
                                                       path + "' ('operation failed')");
        }
        EXPECT_FALSE(session.inConfigMode()) << path << ": nothing was sent";
    }
    EXPECT_EQ(mgr_scb_next_id(data->mscb), 1u);
}

// The wrappers: a line run at the top from two nodes deep runs outside configure mode and the
// path is entered again; a line that leaves configure mode in context fails after running.
TEST_F(CommandTest, TopLevelAndInContextWrappers) {
    const data_ptr data = command_data(29);
    const Session session = Session::lookup(29);
    session.setConfigContext(xstring("top server config-commit"));
    const xstring before = session.configContext();
    // "config term" succeeds only outside configure mode: inside it would name no node.
    Session::reply_t *reply = nullptr;
    EXPECT_EQ(failure_of([&] { reply = session.rawCommandAndReplyAtTop(xstring("config term")); }).first,
              NO_ERR);
    Session::freeReply(reply);
    EXPECT_EQ(shown(session.configContext()), shown(before));
    EXPECT_EQ(failure_of([&] { session.rawCommandAtTop(xstring("config term")); }).first, NO_ERR);
    EXPECT_EQ(shown(session.configContext()), shown(before));

    xstring path("top");
    EXPECT_EQ(failure_of([&] { session.rawCommandInContext(xstring("server \"b\" limits"), path); }).first,
              NO_ERR);
    EXPECT_EQ(shown(path), shown(xstring("top server \"b\" limits")));
    xstring out("");
    const auto [status, text] = failure_of([&] { session.rawCommandInContext(xstring("exit"), out); });
    EXPECT_EQ(status, ERR_INVALID_VALUE);
    EXPECT_EQ(text, "path cannot be null ('invalid value')");
    EXPECT_FALSE(session.inConfigMode());
    xstring bad("top nosuch");
    LogCapture quiet(LOG_DEBUG_NONE);
    const auto [badStatus, badText] = failure_of([&] { session.rawCommandInContext(xstring("exit"), bad); });
    EXPECT_EQ(badStatus, ERR_OPERATION_FAILED);
    EXPECT_EQ(badText, "could not enter 'config term' mode path 'top nosuch' ('operation failed')");
}

TEST(SessionPaths, SplitAndJoin) {
    const struct {
        const char *path;
        std::vector<std::string> parts;
    } cases[] = {{"", {}}, {"   ", {}}, {" a  b c ", {"a", "b", "c"}}, {"one", {"one"}}};
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (const xstring &part : Session::_splitPath(xstring(c.path))) {
            got.push_back(part.str());
        }
        EXPECT_EQ(got, c.parts) << c.path;
    }
    EXPECT_EQ(shown(Session::_joinPath({xstring("a"), xstring(""), xstring("c")})), "'a  c'");
    EXPECT_EQ(shown(Session::_joinPath({})), "''");
    EXPECT_EQ(failure_of([] {
                  Session::_joinPath({xstring("a"), xstring(nullptr)});
              }).second,
              "path components cannot be null ('invalid value')");
    EXPECT_EQ(failure_of([] { Session::_checkedPath(xstring(nullptr)); }).second,
              "path cannot be null ('invalid value')");
    xstring target("x");
    EXPECT_EQ(failure_of([&] { Session::_assignPath(target, xstring(nullptr)); }).first, ERR_INVALID_VALUE);
    EXPECT_EQ(shown(target), "'x'");
}

// The dispatch of ready input leaves the message of a session shutting down where it is, and
// hands any other to the top-level dispatch, which consumes it.
TEST_F(CommandTest, ReadyInputOfASessionShuttingDownStaysQueued) {
    mgr_test::PairSession pair(31, true, false);
    ASSERT_NE(pair.scb(), nullptr);
    mgr_io_set_ready_cbfn(nullptr);
    ASSERT_TRUE(
        tesk_test::send_all(pair.peer(), mgr_test::server_hello({mgr_test::BASE10}, "5") + mgr_test::EOM));
    ASSERT_TRUE(mgr_test::pass_until([&] {
        const ses_scb_t *scb = pair.scb();
        const auto *msg = scb ? dlq_firstRec<ses_msg_t>(&scb->msgQ) : nullptr;
        return msg != nullptr && msg->ready;
    }));
    pair.scb()->state = SES_ST_SHUTDOWN_REQ;
    EXPECT_TRUE(Session::_processFirstReady());
    EXPECT_FALSE(dlq_isEmpty(&pair.scb()->msgQ)) << "the message stays";
    EXPECT_FALSE(Session::_processFirstReady()) << "nothing ready any more";

    pair.scb()->state = SES_ST_HELLO_WAIT;
    ses_msg_make_inready(pair.scb());
    EXPECT_TRUE(mgr_ses_process_first_ready());
    EXPECT_TRUE(dlq_isEmpty(&pair.scb()->msgQ)) << "the hello was consumed";
    EXPECT_EQ(pair.mscb()->agtsid, 5u);
}

// The engine's notification handler: the session-and-value callbacks, then the value ones, then
// the printed text to the text callbacks; nothing when the server context skips the session API.
// The facade here is the plain command-line program's, which keeps each message in the
// session's queue: it is taken back after each run.
TEST_F(CommandTest, NotificationsReachTheSessionsCallbacksAndItsTextCapture) {
    const data_ptr data = command_data(32);
    const Session session = Session::lookup(32);
    std::vector<std::string> calls;
    session.addNotificationSidCallback(tesk::notification_sid_val_fn_t([&](uint32_t sid, val_value_t *v) {
        calls.push_back("sid " + std::to_string(sid) + (v ? " value" : " none"));
        return true;
    }));
    session.addNotificationCallback(tesk::notification_val_fn_t([&](val_value_t *v) {
        calls.push_back(v ? "value" : "none");
        return true;
    }));
    session.addNotificationTextCallback(tesk::notification_text_fn_t([&](const xstring &text) {
        calls.push_back("text " + text.str());
        return true;
    }));
    mgr_not_msg_t msg{};
    msg.notification = val_new_value();
    val_init_from_template(msg.notification, qmx_get_gen_struct());
    val_add_child(val_make_string(0, X("eventTime"), X("2026-12-17T10:00:00Z")), msg.notification);
    val_add_child(val_make_string(0, X("link-up"), X("eth0")), msg.notification);
    boolean consumed = FALSE;
    auto handle = [&] {
        auto lock = api_lock();
        quarn_notif_handler(data->scb, &msg, &consumed);
        EXPECT_TRUE(consumed);
        EXPECT_EQ(dlq_firstRec<mgr_not_msg_t>(&data->ownRecord->notificationQ), &msg);
        dlq_remove(&msg.qhdr);
    };
    handle();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "sid 32 value");
    EXPECT_EQ(calls[1], "value");
    EXPECT_EQ(calls[2].rfind("text ", 0), 0u);
    EXPECT_NE(calls[2].find("link-up"), std::string::npos) << calls[2];
    EXPECT_NE(calls[2].find("eth0"), std::string::npos) << calls[2];
    EXPECT_TRUE(data->replyQueue.empty());

    get_default_server_cb()->skip_session_notif = TRUE;
    handle();
    get_default_server_cb()->skip_session_notif = FALSE;
    EXPECT_EQ(calls.size(), 3u);

    // The engine names no Session: without the session API's table nobody above gets it.
    {
        const api_session_test::WithoutSessionApi nobody;
        handle();
    }
    EXPECT_EQ(calls.size(), 3u);
    val_free_value(msg.notification);
}

// The engine's reply handler: with the session API's table the Session whose command runs
// queues the reply under its message-id, an error reply marked; without it nothing reaches the
// Session, and in both cases the handler takes both records and makes the record idle once no
// request waits.
TEST_F(CommandTest, RepliesReachTheSessionOnlyThroughTheSessionApisTable) {
    struct Case {
        const char *name;
        bool installed;
        const char *child;  // a child of the reply
        bool error;
        size_t queued;
    };
    const Case cases[] = {
        {"installed, ok", true, "ok", false, 1},
        {"installed, error", true, "rpc-error", true, 1},
        {"not installed, ok", false, "ok", false, 0},
        {"not installed, error", false, "rpc-error", true, 0},
    };
    uint32_t slot = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const data_ptr data = command_data(slot++);
        {
            std::lock_guard<std::mutex> hold(data->responseMutex);
            data->commandRunning = true;
        }
        set_state(data, MGR_IO_ST_CONN_RPYWAIT);
        mgr_rpc_rpy_t *rpy = mgr_rpc_new_reply();
        ASSERT_NE(rpy, nullptr);
        rpy->msg_id = xml_strdup(X("7"));
        val_init_from_template(rpy->reply, qmx_get_gen_struct());
        val_add_child(val_make_string(0, X(c.child), X("fine")), rpy->reply);
        {
            std::unique_ptr<api_session_test::WithoutSessionApi> nobody;
            if (!c.installed) {
                nobody = std::make_unique<api_session_test::WithoutSessionApi>();
            }
            auto lock = api_lock();
            EXPECT_TRUE(quarn_reply(data->scb, request_of(data, "7"), rpy));
        }
        EXPECT_EQ(state_of(data), MGR_IO_ST_CONN_IDLE);
        std::lock_guard<std::mutex> hold(data->responseMutex);
        ASSERT_EQ(data->replyQueue.size(), c.queued);
        if (c.queued != 0) {
            const Session::reply_t &reply = data->replyQueue.front();
            EXPECT_EQ(reply.id.str(), "7");
            EXPECT_EQ(reply.error, c.error);
            EXPECT_NE(reply.text.str().find("fine"), std::string::npos) << reply.text.str();
        }
        data->commandRunning = false;
    }
}

// The reply's text is printed through a fast path for the printer's plain pieces: names and
// strings holding format directives come out byte for byte, the layout of nested nodes, lists
// and quoting as the log's print of the same value has them.
TEST_F(CommandTest, AReplysTextKeepsFormatDirectivesAndTheLogsLayout) {
    struct Case {
        const char *name;
        const char *child;
        const char *value;
        const char *line;  // the child's line as the text must hold it
    };
    const Case cases[] = {
        {"directives", "note", "50%s%n%d", "  note 50%s%n%d"},
        {"quoted with blanks", "note", "a %s b %%", "  note 'a %s b %%'"},
        {"directive in the name", "x%sy", "plain", "  x%sy plain"},
        {"empty", "note", "", "  note "},
    };
    uint32_t slot = 50;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const data_ptr data = command_data(slot++);
        {
            std::lock_guard<std::mutex> hold(data->responseMutex);
            data->commandRunning = true;
        }
        set_state(data, MGR_IO_ST_CONN_RPYWAIT);
        mgr_rpc_rpy_t *rpy = mgr_rpc_new_reply();
        ASSERT_NE(rpy, nullptr);
        rpy->msg_id = xml_strdup(X("9"));
        val_init_from_template(rpy->reply, qmx_get_gen_struct());
        val_add_child(val_make_string(0, X(c.child), X(c.value)), rpy->reply);
        val_value_t *inner = xml_val_new_struct(X("inner"), 0);
        ASSERT_NE(inner, nullptr);
        val_add_child(val_make_string(0, X("deep"), X("%s")), inner);
        val_add_child(inner, rpy->reply);
        std::string expected;
        {
            tesk_test::LogCapture log(LOG_DEBUG_INFO);
            dump_value(rpy->reply, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, false, false, false, false,
                       true, LOG_DEBUG_INFO, nullptr, false);
            expected = log.text();
        }
        expected.erase(0, expected.find_first_not_of('\n'));
        {
            auto lock = api_lock();
            EXPECT_TRUE(quarn_reply(data->scb, request_of(data, "9"), rpy));
        }
        std::lock_guard<std::mutex> hold(data->responseMutex);
        ASSERT_EQ(data->replyQueue.size(), 1u);
        const std::string text = data->replyQueue.front().text.str();
        EXPECT_EQ(text, expected);
        EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n    deep %s\n"), std::string::npos) << text;
        data->commandRunning = false;
    }
}

}  // namespace
