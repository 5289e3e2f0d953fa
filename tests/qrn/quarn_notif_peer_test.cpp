// Notifications from the NETCONF test peer over SSH, with the engine's I/O thread running: the
// peer sends the messages of its --notify-file options after <create-subscription>. The
// callbacks of one event run newest first with the eventTime text, with the session current
// meanwhile and the current session back afterwards; a valid Session gets the value and the
// text, a closed one nothing; a capability change loads the module it names from the module
// path only for a checked name and a revision; term-msg prints its text through the dispatch.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "dlq.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_not.h"
#include "qmx.h"
#include "qrn_io.h"
#include "quarn_notif.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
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

const char *PASSWORD = "notif-Peer-3";
const char *NOTIFICATIONS = "ietf-netconf-notifications";
const char *NC_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0";
const char *NCN_NS = "urn:ietf:params:xml:ns:yang:ietf-netconf-notifications";
const char *TERM_NS = "urn:teskworks:params:xml:ns:yang:zuvoriduz-ezad-udu";

// The event goes in as raw XML, so the caller passes finished markup. The time text is not checked
// here; the tests compare it character for character with what the event callbacks receive.
std::string message(const std::string &time, const std::string &event) {
    return std::string("<notification xmlns=\"") + NC_NS + "\"><eventTime>" + time + "</eventTime>" + event +
           "</notification>";
}

// The session-id is the same in each event, so tests tell two events apart by element name and
// user: "ann" or "bob" is later looked for in the delivered text.
std::string session_event(const char *name, const char *user) {
    return std::string("<") + name + " xmlns=\"" + NCN_NS + "\"><username>" + user +
           "</username><session-id>7</session-id></" + name + ">";
}

// The uri is inserted without escaping, so callers write "&" as "&amp;" and a tab as "&#9;"; XML
// parsing turns them back before the capability is examined.
std::string capability_change(const std::string &uri) {
    return std::string("<netconf-capability-change xmlns=\"") + NCN_NS +
           "\"><changed-by><server/></changed-by><added-capability>" + uri +
           "</added-capability></netconf-capability-change>";
}

// A null data leaves the <data> element out altogether, which is not the same as sending an empty
// one; the missing-data case depends on that.
std::string term_msg(const char *data) {
    return std::string("<term-msg xmlns=\"") + TERM_NS + "\">" +
           (data ? std::string("<data>") + data + "</data>" : std::string()) + "</term-msg>";
}

// Polls until the condition holds and returns false once the limit has passed. The condition is
// tested before the clock, so it runs at least once, and the wait can overrun the limit by about
// one sleep plus one check. Callers must not hold a lock that the condition takes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    const Clock::time_point end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        // The condition has released its locks by now, so the I/O thread can take them and make
        // progress between two checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the event callbacks saw; they run on the I/O thread.
struct call_t {
    std::string who;
    // Event and time are copied into strings, so an entry does not depend on the engine's buffers
    // after the callback returns.
    std::string event;
    std::string time;
    bool current;  // the record was the context's current session while the callback ran
};
// Guards calls, which the I/O thread appends to while the test thread polls it.
std::mutex calls_mutex;
std::vector<call_t> calls;
// Marks the Session of the record closed on its first run, before the Session's turn.
bool close_on_end = false;

// To be called from inside an event callback, with non-null event and time, because both are
// turned into strings directly.
void record(const char *who, session_cb_t *session_cb, const xmlChar *event, const xmlChar *time) {
    const std::lock_guard<std::mutex> guard(calls_mutex);
    // The current session is compared at this moment, not later in the test, because it is put
    // back once the callbacks are over.
    calls.push_back({who, reinterpret_cast<const char *>(event), reinterpret_cast<const char *>(time),
                     get_current_session(get_default_server_cb()) == session_cb});
}
void first_cb(session_cb_t *s, const xmlChar *, const xmlChar *event, const xmlChar *time, val_value_t *) {
    record("first", s, event, time);
}
void second_cb(session_cb_t *s, const xmlChar *, const xmlChar *event, const xmlChar *time, val_value_t *) {
    record("second", s, event, time);
}
// Records the call before closing the Session, so the entry exists even when that Session then
// receives nothing.
void end_cb(session_cb_t *s, const xmlChar *, const xmlChar *event, const xmlChar *time, val_value_t *) {
    record("end", s, event, time);
    if (close_on_end) {
        // Goes from the engine's record to the facade's Session by manager session id, since the
        // callback is handed only the record.
        Session::lookup(s->mgr_sid)._markClosed();
    }
}

// Returns a copy made under the lock, so the caller can index and compare it while callbacks go on
// adding entries.
std::vector<call_t> calls_seen() {
    const std::lock_guard<std::mutex> guard(calls_mutex);
    return calls;
}

// The engine's passes, for a facade without its I/O thread.
class PassThread {
public:
    PassThread()
        : thread_([this] {
              // The flag is read between passes, so a stop request takes effect only after the
              // pass in progress has returned.
              while (!stop_) {
                  yangapi_io_pass(FALSE);
              }
          }) {}
    // The join must come before the members go: destroying a std::thread that is still joinable
    // ends the program, and the loop reads stop_ until it exits.
    ~PassThread() {
        stop_ = true;
        thread_.join();
    }
    // The running lambda holds this, so a copy could not take over the thread.
    PassThread(const PassThread &) = delete;
    PassThread &operator=(const PassThread &) = delete;

private:
    // Declared ahead of thread_ on purpose: members are initialized in declaration order, and the
    // thread may read stop_ as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class NotifPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before an engine exists, which is why TearDown tests engine_
        // before removing callbacks.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        // The capability test writes further modules into this directory after the engine has
        // started and expects them to be found.
        modules_ = dir_.file("modules");
        ASSERT_EQ(::mkdir(modules_.c_str(), 0700), 0);
        for (const char *file :
             {"ietf-netconf-notifications@2012-02-06.yang", "ietf-netconf@2011-06-01.yang"}) {
            tesk_test::write_file(
                modules_ + "/" + file,
                tesk_test::read_file(
                    (tesk_test::source_root() / "tests" / "fixtures" / "yang" / "ietf-all" / file).string()));
        }
        // io_thread() is virtual and SetUp runs after construction, so the derived fixture's
        // answer is the one used, here and in the check below.
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, io_thread());
        ASSERT_TRUE(engine_->ok());
        if (!io_thread()) {
            passes_ = std::make_unique<PassThread>();
        }
        // These globals outlive a single test in the same process, so entries and the close flag
        // of an earlier test are cleared here.
        const std::lock_guard<std::mutex> guard(calls_mutex);
        calls.clear();
        close_on_end = false;
    }
    // The order matters. Sessions are dropped while passes still run and their peers still exist,
    // then the pass thread is joined, then the peers end. Event callbacks are removed while the
    // engine is still there, and the engine goes last.
    void TearDown() override {
        sessions_.clear();
        passes_.reset();
        peers_.clear();
        if (engine_) {
            // The lock is confined to this block, so it is released before the engine is
            // destroyed.
            auto lock = tesk::YangAPI::api_lock();
            for (const auto &[event, fn] : registered_) {
                remove_event_cb(X(NOTIFICATIONS), X(event.c_str()), fn);
            }
        }
        engine_.reset();
    }
    // The desktop program's facade, with its I/O thread; else the plain command-line program's,
    // made with arguments, whose passes the test runs.
    virtual bool io_thread() const { return true; }
    // Registration order is significant, as the newest callback runs first. A failed ASSERT
    // returns only from this method, so the pair is remembered just for registrations that
    // succeeded, and TearDown removes exactly those.
    void add_cb(const char *event, quarn_event_cbfn_t fn) {
        auto lock = tesk::YangAPI::api_lock();
        ASSERT_EQ(new_event_cb(X(NOTIFICATIONS), X(event), fn), NO_ERR);
        registered_.emplace_back(event, fn);
    }
    // A peer that sends these messages after <create-subscription>, and a Session to it.
    Session open(const std::vector<std::string> &messages) {
        // Held by pointer so that the directory object stays the same one when ownership moves
        // into peer_dirs_.
        auto dir = std::make_unique<TempDir>();
        tesk_test::write_file(dir->file("config.xml"), "<top xmlns=\"urn:example:top\"/>");
        std::vector<std::string> options{
            "--module",
            (tesk_test::source_root() / "netconf" / "modules" / "zuvoriduz-ezad-udu.yang").string()};
        // Each message gets its own file, and the options keep the vector's order: two messages
        // give "--notify-file" with n0.xml, then "--notify-file" with n1.xml.
        for (size_t i = 0; i < messages.size(); ++i) {
            const std::string file = dir->file("n" + std::to_string(i) + ".xml");
            tesk_test::write_file(file, messages[i]);
            options.insert(options.end(), {"--notify-file", file});
        }
        // The endpoint is built from *dir, so this has to come before dir is moved away on the
        // next line.
        peers_.push_back(std::make_unique<tesk_test::PeerSshEndpoint>(*dir, PASSWORD, options));
        peer_dirs_.push_back(std::move(dir));
        // The checks here are EXPECT because gtest's fatal ASSERT macros need a function returning
        // void, and this one returns a Session.
        EXPECT_NE(peers_.back()->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peers_.back()->port(),
                                xstring("ssh"));
        f.password(xstring(PASSWORD));
        Session session;
        // The Session is declared outside the lambda and assigned within it, so that a failed
        // connection is reported as a status and text.
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        EXPECT_TRUE(api_test::wait_settled(session));
        // The fixture's copy keeps a handle until TearDown, which drops it before the peer it is
        // connected to.
        sessions_.push_back(session);
        return session;
    }
    // Runs one command line and returns only its status; any error text is discarded.
    status_t run(Session &session, const std::string &line) {
        return failure_of([&] { session.rawCommand(xstring(line)); }).first;
    }
    // Takes the API lock for each call, so it can serve as a polled condition. A null revision is
    // passed on as null, to ask for the module without naming a revision.
    static bool loaded(const char *module, const char *revision) {
        auto lock = tesk::YangAPI::api_lock();
        return qmx_find_module(X(module), revision ? X(revision) : nullptr) != nullptr;
    }

    // Members are destroyed in reverse order, so this directory outlasts the engine made from it,
    // and peer_dirs_ outlasts the peers that were given its file paths.
    TempDir dir_;
    std::string modules_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<PassThread> passes_;
    std::vector<std::unique_ptr<TempDir>> peer_dirs_;
    std::vector<std::unique_ptr<tesk_test::PeerSshEndpoint>> peers_;
    std::vector<Session> sessions_;
    std::vector<std::pair<std::string, quarn_event_cbfn_t>> registered_;
};

TEST_F(NotifPeer, CallbacksOfTheEventRunNewestFirstAndTheValidSessionGetsValueAndText) {
    add_cb("netconf-session-start", first_cb);
    add_cb("netconf-session-start", second_cb);
    add_cb("netconf-session-end", end_cb);
    Session session = open({message("2026-12-18T10:00:00Z", session_event("netconf-session-start", "ann")),
                            message("2026-12-18T10:05:00Z", session_event("netconf-session-end", "bob"))});
    // Catches a failed ASSERT inside add_cb, which by itself would not stop the test body.
    ASSERT_FALSE(HasFatalFailure());
    // Guards values and texts, which the callbacks fill while the test thread polls their sizes.
    std::mutex mutex;
    std::vector<std::string> values;
    std::vector<std::string> texts;
    session.addNotificationCallback(tesk::notification_val_fn_t([&](val_value_t *v) {
        const std::lock_guard<std::mutex> guard(mutex);
        values.push_back(Session::notificationName(v).str());
        return true;
    }));
    session.addNotificationTextCallback(tesk::notification_text_fn_t([&](const xstring &text) {
        const std::lock_guard<std::mutex> guard(mutex);
        texts.push_back(text.str());
        return true;
    }));
    // The current session before any notification arrives; the last check compares against it to
    // show that the handler put it back.
    session_cb_t *before = nullptr;
    {
        auto lock = tesk::YangAPI::api_lock();
        before = get_current_session(get_default_server_cb());
    }
    // The peer sends its messages after this command, so all callbacks must be in place first or
    // the early messages would be missed.
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return values.size() == 2 && texts.size() == 2;
    })) << values.size()
        << " values, " << texts.size() << " texts";

    const std::vector<call_t> seen = calls_seen();
    // Two callbacks for the start event and one for the end event make three. The ASSERT also
    // keeps the loop below within the expected array.
    ASSERT_EQ(seen.size(), 3u);
    const struct {
        const char *who;
        const char *event;
        const char *time;
    } expected[] = {{"second", "netconf-session-start", "2026-12-18T10:00:00Z"},
                    {"first", "netconf-session-start", "2026-12-18T10:00:00Z"},
                    {"end", "netconf-session-end", "2026-12-18T10:05:00Z"}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].who, expected[i].who) << i;
        EXPECT_EQ(seen[i].event, expected[i].event) << i;
        EXPECT_EQ(seen[i].time, expected[i].time) << i;
        EXPECT_TRUE(seen[i].current) << "the notification's session is current while its callbacks run";
    }
    const std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(values, (std::vector<std::string>{"netconf-session-start", "netconf-session-end"}));
    EXPECT_NE(texts[0].find("ann"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("bob"), std::string::npos) << texts[1];
    auto lock = tesk::YangAPI::api_lock();
    EXPECT_EQ(get_current_session(get_default_server_cb()), before);
}

TEST_F(NotifPeer, AClosedSessionGetsNothingWhileTheCallbacksStillRun) {
    add_cb("netconf-session-end", end_cb);
    close_on_end = true;
    // No event callback is registered for the start event, so it reaches the Session normally and
    // adds nothing to calls; only the end event is counted.
    Session session = open({message("2026-12-18T11:00:00Z", session_event("netconf-session-start", "ann")),
                            message("2026-12-18T11:01:00Z", session_event("netconf-session-end", "bob"))});
    ASSERT_FALSE(HasFatalFailure());
    std::mutex mutex;
    std::vector<std::string> got;
    session.addNotificationCallback(tesk::notification_val_fn_t([&](val_value_t *v) {
        const std::lock_guard<std::mutex> guard(mutex);
        got.push_back("value " + Session::notificationName(v).str());
        return true;
    }));
    session.addNotificationTextCallback(tesk::notification_text_fn_t([&](const xstring &) {
        const std::lock_guard<std::mutex> guard(mutex);
        got.push_back("text");
        return true;
    }));
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    // The single recorded call shows that the second notification has reached the handler.
    ASSERT_TRUE(eventually([] { return calls_seen().size() == 1; }));
    EXPECT_EQ(calls_seen()[0].time, "2026-12-18T11:01:00Z");
    // The callback ran inside the handler, under the API lock: once the lock is free the
    // handler is done with that notification.
    { auto lock = tesk::YangAPI::api_lock(); }
    const std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(got, (std::vector<std::string>{"value netconf-session-start", "text"}))
        << "the Session closed by the end event's callback does not get it";
}

TEST_F(NotifPeer, ACapabilityChangeLoadsTheNamedRevisionOfACheckedName) {
    for (const char *file : {"tm2@2024-03-01", "tm2@2025-01-01", "tm3@2024-03-01", "tm4@2024-03-01"}) {
        // Splits the file name at fixed positions: "tm2@2024-03-01" gives "tm2" and, past the "@",
        // "2024-03-01". This works only for three-character names.
        const std::string name = std::string(file).substr(0, 3);
        const std::string revision = std::string(file).substr(4);
        tesk_test::write_file(modules_ + "/" + file + ".yang",
                              "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:example:" +
                                  name + "\";\n  prefix " + name + ";\n  revision " + revision +
                                  ";\n  leaf " + name + "-leaf { type string; }\n}\n");
    }
    // The change that must load comes last. Messages are handled in the order sent, so once tm2 is
    // present the two that must load nothing have already been dealt with, and their absence can
    // be checked without a further wait.
    Session session =
        open({message("2026-12-18T12:00:00Z", capability_change("urn:example:tm3?module=tm3")),
              message("2026-12-18T12:00:01Z",
                      capability_change("urn:example:tm4?module=../tm4&#9;&amp;revision=2024-03-01")),
              message("2026-12-18T12:00:02Z",
                      capability_change("urn:example:tm2?module=tm2&amp;revision=2024-03-01"))});
    ASSERT_FALSE(HasFatalFailure());
    // Capture starts before the subscription so that the refusal of tm4 is in the text.
    tesk_test::EngineLogCapture log;
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    ASSERT_TRUE(eventually([] { return loaded("tm2", "2024-03-01"); })) << log.text();
    EXPECT_FALSE(loaded("tm2", "2025-01-01")) << "the revision named, not the newest";
    EXPECT_FALSE(loaded("tm3", nullptr)) << "no revision: nothing loaded";
    EXPECT_FALSE(loaded("tm4", nullptr)) << "a path for a name: nothing loaded";
    // A raw string, so \x09 is four literal characters: the tab sent as "&#9;" must be logged in
    // escaped form, while "&amp;" appears as a plain "&".
    EXPECT_NE(log.text().find(R"('urn:example:tm4?module=../tm4\x09&revision=2024-03-01')"),
              std::string::npos)
        << "the refused name, escaped: " << log.text();
}

TEST_F(NotifPeer, TermMsgPrintsItsTextThroughTheDispatch) {
    struct Case {
        const char *data;
        bool with;
        log_debug_t level;  // the text is printed at write level, the missing data at info
        // Null means that the message text must not appear in the log.
        const char *printed;
    };
    const Case cases[] = {
        {"maint 22:00", true, LOG_DEBUG_WRITE, "\nmaint 22:00\n"},
        {nullptr, true, LOG_DEBUG_INFO, "\n<term-msg> event missing <data> element"},
        {"maint 23:00", false, LOG_DEBUG_INFO, nullptr},
    };
    for (const Case &c : cases) {
        // The null case needs a substitute label, as the trace cannot print a null string.
        SCOPED_TRACE(c.data ? c.data : "no data");
        Session session = open({message("2026-12-18T13:00:00Z", term_msg(c.data))});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(run(session, std::string("$$with-term-msg = ") + (c.with ? "true" : "false")), NO_ERR);
        std::mutex mutex;
        bool delivered = false;
        session.addNotificationCallback(tesk::notification_val_fn_t([&](val_value_t *) {
            const std::lock_guard<std::mutex> guard(mutex);
            delivered = true;
            return true;
        }));
        // Made anew for each case and after the connection is up, so output from earlier cases
        // cannot satisfy or spoil the search.
        tesk_test::EngineLogCapture log(c.level);
        ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
        // The event callbacks run before the Session gets the notification.
        ASSERT_TRUE(eventually([&] {
            const std::lock_guard<std::mutex> guard(mutex);
            return delivered;
        })) << log.text();
        if (c.printed) {
            EXPECT_NE(log.text().find(c.printed), std::string::npos) << log.text();
        } else {
            // Looks for a fragment rather than the whole line, so the text would be noticed in any
            // layout.
            EXPECT_EQ(log.text().find("maint"), std::string::npos) << log.text();
        }
    }
}

// The plain command-line program (program mode 1, no host) echoes a notification when the
// session's echo-notifs is on and keeps every one in the session's queue.
class NotifProgramPeer : public NotifPeer {
protected:
    // Makes SetUp build the engine without its I/O thread and start a PassThread instead.
    bool io_thread() const override { return false; }
};

TEST_F(NotifProgramPeer, EachNotificationIsKeptAndEchoedWhenAsked) {
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo);
        Session session =
            open({message("2026-12-18T14:00:00Z", session_event("netconf-session-start", "dee"))});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(run(session, std::string("$$echo-notifs = ") + (echo ? "true" : "false")), NO_ERR);
        // The engine's own record, which the pass thread also works on, so its queue is read only
        // under the API lock. The name hides the record() function in this scope.
        auto *record = static_cast<session_cb_t *>(session.data()->mscb->engine_scb);
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
        auto kept = [&] {
            auto lock = tesk::YangAPI::api_lock();
            return dlq_count(&record->notificationQ);
        };
        // Each turn of the loop opens a new session with its own queue, so one message is the full
        // count in both turns.
        ASSERT_TRUE(eventually([&] { return kept() == 1; })) << kept();
        {
            auto lock = tesk::YangAPI::api_lock();
            // The message stays in the queue and is not owned here; the pointer is used only while
            // the lock is held.
            const auto *msg = dlq_firstRec<mgr_not_msg_t>(&record->notificationQ);
            ASSERT_TRUE(msg && msg->event && msg->event->name);
            EXPECT_STREQ(reinterpret_cast<const char *>(msg->event->name), "netconf-session-start");
        }
        // For a session with id 3 this is two newlines and "Incoming notification for session 3
        // [". What follows the bracket is left open.
        const std::string head =
            "\n\nIncoming notification for session " + std::to_string(session.id()) + " [";
        if (echo) {
            const size_t at = log.text().find(head);
            ASSERT_NE(at, std::string::npos) << log.text();
            // The search starts at the heading, so the user name must come from the echoed
            // notification and not from earlier output.
            EXPECT_NE(log.text().find("dee", at), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("Incoming notification"), std::string::npos) << log.text();
        }
    }
}

}  // namespace
