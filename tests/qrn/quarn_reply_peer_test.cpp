// Replies of the NETCONF test peer over SSH as the engine handles them: lines typed on the
// engine's own session after `connect` (its replies printed into the log) and on Sessions of the
// default context marked as the desktop program's (their replies delivered to the Session):
// error replies and their tag, timing, assignments, a refused commit, a cancelled script, the
// current session, and the reply callbacks.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api-device.h"
#include "api-factory.h"
#include "api-session.h"
#include "api-user.h"
#include "api-yangapi.h"
#include "log.h"
#include "log_host.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_access.h"
#include "quarn_register_rsp.h"
#include "quarn_reply.h"
#include "rpc_err.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"
#include "xml_val.h"

namespace {

using api_test::failure_of;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::ncclient_python;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "reply-Peer-3";
const char *CONFIG = "<top xmlns=\"urn:example:top\"><name>reply-data</name></top>";

// Holds the lock of running until it is stopped; its first line says it holds it.
const char *NCCLIENT_LOCK = R"(import sys, time
from ncclient import manager
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    m.lock("running")
    print(1, flush=True)
    time.sleep(50)
)";

// What the reply callbacks saw: per reply its type and the tag the handler hands on.
struct Seen {
    uint32_t type;
    uint32_t tag;
};
std::vector<Seen> seen;

status_t watch(server_cb_t *, session_cb_t *session_cb, const xmlChar *, const xmlChar *, uint32_t type,
               const xmlChar *, val_value_t *, val_value_t *reply, void *) {
    const uint32_t protocol = QMX_PROTO_NETCONF11;
    seen.push_back({type, session_cb ? quarn_reply_error_tag(protocol, type == 5, reply) : 0u});
    return NO_ERR;
}

// Each text the log's host routine was given, for a look at how a reply reached it.
std::vector<std::string> host_pieces;
void collect_piece(void *, int, int, const char *fmt, va_list args) {
    host_pieces.push_back(log_host_format(fmt, args));
}

class ReplyPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        default_ = Session::defaultSession();
        seen.clear();
        auto lock = api_lock();
        ASSERT_EQ(qrn_rsp_register_callback(5, X("watch"), watch, nullptr), NO_ERR);
    }
    void TearDown() override {
        if (engine_) {
            auto lock = api_lock();
            qrn_rsp_unregister_callback(watch);
        }
        holder_.reset();
        gui_ = Session();
        default_ = Session();
        peer_.reset();
        engine_.reset();
    }
    void start_peer(std::vector<std::string> more) {
        more.insert(more.end(), {"--sessions", "8", "--features", "all", "--record", records_});
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD, more);
        ASSERT_NE(peer_->port(), 0);
    }
    // The engine's own session connected to the peer; its replies print into the log.
    void connect_default() {
        const std::string line = "connect server=127.0.0.1 user=tester password=" + std::string(PASSWORD) +
                                 " ncport=" + std::to_string(peer_->port());
        ASSERT_EQ(run(line).first, NO_ERR);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            {
                auto lock = api_lock();
                const session_cb_t *rec = find_session_cb(get_default_server_cb(), X("default"));
                if (rec && rec->connect_reported && session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the connect did not finish";
    }
    // A Session of the default context marked as the desktop program's, as the GUI opens one.
    void open_gui_session() {
        {
            auto lock = api_lock();
            ASSERT_NE(tesk::YangAPI::instance().defaultServerCb(), nullptr);
        }
        const tesk::Device device(
            tesk::DeviceFactoryNetconf(xstring("dev"), xstring("127.0.0.1"), peer_->port(), xstring("ssh")));
        const tesk::User user(tesk::UserFactory(xstring("u"), xstring("tester")).password(xstring(PASSWORD)));
        tesk::DeviceSessionFactory f(user, device, true);
        const auto [status, text] = failure_of([&] { gui_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        // The engine's own requests after the hello are answered before the test's lines.
        ASSERT_TRUE(api_test::wait_settled(gui_));
    }
    // ncclient holding the lock of running.
    bool hold_lock() {
        if (!python_) {
            return false;
        }
        const std::string script = dir_.file("lock.py");
        tesk_test::write_file(script, NCCLIENT_LOCK);
        holder_ = std::make_unique<tesk_test::PeerProcess>(
            std::vector<std::string>{*python_, script, std::to_string(peer_->port()), PASSWORD});
        return holder_->port() == 1;
    }
    // The line's status and what it printed.
    std::pair<status_t, std::string> run(const std::string &line, log_debug_t level = LOG_DEBUG_INFO) {
        LogCapture log(level);
        const status_t res = failure_of([&] { default_.rawCommand(xstring(line)); }).first;
        return {res, log.text()};
    }
    // The names of the requests the peer got, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (int n = 1; ::access((records_ + "/" + std::to_string(n) + ".xml").c_str(), F_OK) == 0; ++n) {
            const std::string text = tesk_test::read_file(records_ + "/" + std::to_string(n) + ".xml");
            for (const char *name : {"get-config", "commit", "discard-changes"}) {
                if (text.find(std::string("<") + name + " ") != std::string::npos ||
                    text.find(std::string("<") + name + ">") != std::string::npos ||
                    text.find(std::string("<") + name + "/>") != std::string::npos) {
                    out.push_back(name);
                    break;
                }
            }
        }
        return out;
    }
    // The schema node of the value a script variable holds; empty when it is not set.
    std::string variable(const char *name) {
        auto lock = api_lock();
        const val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X(name));
        return val && val->obj ? reinterpret_cast<const char *>(obj_get_name(val->obj)) : "";
    }
    // The last reply the callbacks saw; a Session's command may return before the handler
    // that delivered its reply ends, which holds the API lock until then.
    Seen last_seen() {
        auto lock = api_lock();
        return seen.empty() ? Seen{0, 0} : seen.back();
    }
    session_cb_t *current() {
        auto lock = api_lock();
        return get_cur_session(get_default_server_cb());
    }

    TempDir dir_;
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    std::unique_ptr<tesk_test::PeerProcess> holder_;
    Session default_;
    Session gui_;
    std::optional<std::string> python_ = ncclient_python();
};

// A lock another client holds: the error reply printed with its header and dump, the callbacks
// told it is an error, and lock-denied handed on; without echo-replies nothing is printed, and
// the reply is still an error.
TEST_F(ReplyPeer, ALockHeldElsewhereIsAnErrorReplyWithItsTag) {
    start_peer({});
    connect_default();
    if (!hold_lock()) {
        GTEST_SKIP() << "python3-ncclient cannot hold the lock";
    }
    auto [res, text] = run("lock target=running");
    const std::regex header("\nRPC Error Reply [0-9]+ for session [0-9]+ \\[default\\]:\n");
    EXPECT_TRUE(std::regex_search(text, header)) << text;
    EXPECT_NE(text.find("lock-denied"), std::string::npos) << text;
    EXPECT_EQ(last_seen().type, 5u);
    EXPECT_EQ(last_seen().tag, 12u);

    ASSERT_EQ(run("$$echo-replies = false").first, NO_ERR);
    {
        auto lock = api_lock();
        seen.clear();
    }
    std::tie(res, text) = run("lock target=running");
    EXPECT_FALSE(std::regex_search(text, header)) << text;
    EXPECT_EQ(text.find("lock-denied"), std::string::npos) << text;
    EXPECT_EQ(last_seen().type, 5u);
}

// The tag handed on with an error reply: the error-tag of its first rpc-error, 0 when none can
// be read (with the reason logged), operation-failed for what is no NETCONF error reply.
TEST_F(ReplyPeer, TheHandedOnTagIsTheFirstRpcErrorsTag) {
    const struct {
        const char *what;
        uint32_t protocol;
        boolean errors;
        bool reply;
        std::vector<const char *> rpc_errors;  // each its error-tag text; null: no error-tag
        uint32_t tag;
        const char *logged;  // null: nothing
    } cases[] = {
        {"lock-denied", QMX_PROTO_NETCONF11, TRUE, true, {"lock-denied"}, RPC_ERR_LOCK_DENIED, nullptr},
        {"first of two", QMX_PROTO_NETCONF10, TRUE, true, {"in-use", "lock-denied"}, RPC_ERR_IN_USE, nullptr},
        {"unknown text", QMX_PROTO_NETCONF11, TRUE, true, {"no-such-tag"}, RPC_ERR_NONE, nullptr},
        {"no error-tag",
         QMX_PROTO_NETCONF11,
         TRUE,
         true,
         {nullptr},
         RPC_ERR_NONE,
         "\nError: <rpc-error> did not contain an <error-tag>\n"},
        {"no rpc-error",
         QMX_PROTO_NETCONF11,
         TRUE,
         true,
         {},
         RPC_ERR_NONE,
         "\nError: No <rpc-error> elements found\n"},
        {"RESTCONF", QMX_PROTO_RESTCONF, TRUE, true, {"lock-denied"}, RPC_ERR_OPERATION_FAILED, nullptr},
        {"no errors", QMX_PROTO_NETCONF11, FALSE, true, {"lock-denied"}, RPC_ERR_OPERATION_FAILED, nullptr},
        {"no value", QMX_PROTO_NETCONF11, TRUE, false, {}, RPC_ERR_OPERATION_FAILED, nullptr},
    };
    auto lock = api_lock();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        val_value_t *reply = c.reply ? xml_val_new_struct(X("rpc-reply"), 0) : nullptr;
        for (const char *tag : c.rpc_errors) {
            val_value_t *err = xml_val_new_struct(X("rpc-error"), 0);
            val_add_child(xml_val_new_cstring(X("error-type"), 0, X("application")), err);
            if (tag) {
                val_add_child(xml_val_new_cstring(X("error-tag"), 0, X(tag)), err);
            }
            val_add_child(err, reply);
        }
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(quarn_reply_error_tag(c.protocol, c.errors, reply), c.tag);
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        val_free_value(reply);
    }
}

// On the desktop program's context the Session gets the reply's text, ok replies too, and the
// error flag for an rpc-error, a recording Session too; what the Session took is not printed into
// the log again.
TEST_F(ReplyPeer, TheGuisSessionGetsTheTextAndTheErrorFlag) {
    start_peer({});
    open_gui_session();
    if (HasFatalFailure()) {
        return;
    }
    LogCapture log(LOG_DEBUG_INFO);
    Session::reply_t reply;
    ASSERT_EQ(failure_of([&] { reply = gui_.rawCommand(xstring("get-config source=running")); }).first,
              NO_ERR);
    EXPECT_FALSE(reply.error);
    EXPECT_NE(reply.text.str().find("reply-data"), std::string::npos) << reply.text.str();
    EXPECT_EQ(log.text().find("reply-data"), std::string::npos) << log.text();
    EXPECT_EQ(last_seen().type, 4u);
    // An ok reply reaches the Session too, which would otherwise wait for it in vain.
    for (const char *line : {"lock target=running", "unlock target=running"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(failure_of([&] { reply = gui_.rawCommand(xstring(line)); }).first, NO_ERR);
        EXPECT_FALSE(reply.error);
        EXPECT_EQ(last_seen().type, 3u);
    }
    EXPECT_EQ(log.text().find("RPC OK Reply"), std::string::npos) << log.text();
    if (!hold_lock()) {
        GTEST_SKIP() << "python3-ncclient cannot hold the lock";
    }
    ASSERT_EQ(failure_of([&] { reply = gui_.rawCommand(xstring("lock target=running")); }).first, NO_ERR);
    EXPECT_TRUE(reply.error);
    EXPECT_NE(reply.text.str().find("lock-denied"), std::string::npos) << reply.text.str();
    EXPECT_EQ(log.text().find("RPC Error Reply"), std::string::npos) << log.text();
    EXPECT_EQ(last_seen().type, 5u);
    const auto [status, why] =
        failure_of([&] { (void)gui_._rawCommandReturningObject(xstring("lock target=running")); });
    EXPECT_EQ(status, ERR_OPERATION_FAILED) << why;
    EXPECT_EQ(last_seen().type, 5u);
}

// A reply on a Session that is not the context's current session leaves the current one as it
// was.
TEST_F(ReplyPeer, AReplyOnAnotherSessionLeavesTheCurrentOne) {
    start_peer({});
    connect_default();
    open_gui_session();
    if (HasFatalFailure()) {
        return;
    }
    session_cb_t *before = current();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before, static_cast<session_cb_t *>(gui_.data()->mscb->engine_scb));
    Session::reply_t reply;
    ASSERT_EQ(failure_of([&] { reply = gui_.rawCommand(xstring("get-config source=running")); }).first,
              NO_ERR);
    EXPECT_NE(reply.text.str().find("reply-data"), std::string::npos) << reply.text.str();
    EXPECT_EQ(current(), before);
}

// A data reply dumped as text reaches the log's host routine in large pieces, not one message
// for every blank of an indent (each a write and flush of the console stream).
TEST_F(ReplyPeer, ATextDumpReachesTheHostInLargePieces) {
    start_peer({});
    connect_default();
    ASSERT_EQ(run("$$display-mode = plain").first, NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    {
        auto lock = api_lock();
        host_pieces.clear();
        log_set_host_output(collect_piece, collect_piece);
    }
    const auto [status, text] =
        failure_of([&] { default_.rawCommand(xstring("get-config source=running")); });
    EXPECT_EQ(status, NO_ERR) << text;
    auto lock = api_lock();
    log_set_host_output(nullptr, nullptr);
    std::string all;
    size_t blanks = 0;
    for (const std::string &piece : host_pieces) {
        all += piece;
        blanks += piece == " " ? 1 : 0;
    }
    EXPECT_NE(all.find("name reply-data"), std::string::npos) << all;
    EXPECT_EQ(blanks, 0u) << all;
}

// In a document display mode the engine's own session prints its reply's data through the log,
// as in the plain modes: the log's readers see the document, at the reply's level.
TEST_F(ReplyPeer, ADocumentDumpGoesThroughTheLog) {
    start_peer({});
    connect_default();
    for (const char *mode : {"json", "xml"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(run(std::string("$$display-mode = ") + mode).first, NO_ERR);
        const auto [status, text] = run("get-config source=running");
        EXPECT_EQ(status, NO_ERR) << text;
        EXPECT_NE(text.find("reply-data"), std::string::npos) << text;
        EXPECT_NE(
            text.find(std::string(mode) == "json" ? "\"name\":\"reply-data\"" : "<name>reply-data</name>"),
            std::string::npos)
            << text;
        // Below the reply's level, nothing of it.
        const auto quiet = run("get-config source=running", LOG_DEBUG_ERROR);
        EXPECT_EQ(quiet.second.find("reply-data"), std::string::npos) << quiet.second;
    }
}

// A slow peer: the roundtrip printed with six digits; after start-rpc-timing each reply adds
// one line to the statistics file and prints nothing.
TEST_F(ReplyPeer, TimedRepliesPrintTheRoundtripOrWriteTheStatisticsFile) {
    start_peer({"--delay", "300"});
    connect_default();
    ASSERT_EQ(run("$$time-rpcs = true").first, NO_ERR);
    auto [res, text] = run("get-config source=running");
    EXPECT_EQ(res, NO_ERR);
    EXPECT_TRUE(std::regex_search(text, std::regex("\nRoundtrip time: 0\\.3[0-9]{5} seconds\n"))) << text;
    const std::string stats = dir_.file("stats.txt");
    ASSERT_EQ(run("start-rpc-timing statfile=" + stats).first, NO_ERR);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        std::tie(res, text) = run("get-config source=running");
        EXPECT_EQ(res, NO_ERR);
        EXPECT_EQ(text.find("Roundtrip"), std::string::npos) << text;
        EXPECT_EQ(text.find("reply-data"), std::string::npos) << text;
        const std::string lines = tesk_test::read_file(stats);
        EXPECT_TRUE(std::regex_match(lines, std::regex("(0\\.3[0-9]{5}\n){" + std::to_string(n) + "}")))
            << lines;
    }
}

// An assignment takes the reply's data, or its only child; a reply of two other children
// assigns nothing.
TEST_F(ReplyPeer, AnAssignmentTakesTheDataOrTheOnlyChild) {
    const std::string answer = dir_.file("two.xml");
    tesk_test::write_file(answer, "<a xmlns=\"urn:example:two\">1</a><b xmlns=\"urn:example:two\">2</b>");
    start_peer({"--answer", "get=" + answer});
    connect_default();
    const struct {
        const char *line;
        const char *var;
        const char *node;
    } cases[] = {
        {"$r = get-config source=running", "r", "data"},
        {"$k = lock target=running", "k", "ok"},
        {"$t = get", "t", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line).first, NO_ERR);
        EXPECT_EQ(variable(c.var), c.node);
    }
}

// A refused commit where a discard is due (configure mode or auto-discard-changes) is announced,
// the engine sends no discard-changes itself, and a running script stops at the error.
TEST_F(ReplyPeer, ARefusedCommitIsAnnouncedAndStopsAScript) {
    const std::string refused = dir_.file("refused.xml");
    tesk_test::write_file(
        refused,
        "<rpc-error><error-type>application</error-type><error-message>not now</error-message>"
        "</rpc-error>");
    start_peer({"--answer", "commit=" + refused});
    connect_default();
    const std::string notice = "\nquarn_reply: <commit> failed. <discard-changes> will be sent.\n";
    auto [res, text] = run("commit");
    EXPECT_EQ(text.find(notice), std::string::npos) << text;
    ASSERT_EQ(run("$$auto-discard-changes = true").first, NO_ERR);
    std::tie(res, text) = run("commit");
    EXPECT_NE(text.find(notice), std::string::npos) << text;
    const std::string script = dir_.file("script.txt");
    tesk_test::write_file(script, "commit\nget-config source=running\n");
    std::tie(res, text) = run("run script=" + script);
    EXPECT_NE(text.find("not now"), std::string::npos) << text;
    const std::vector<std::string> expected{"commit", "commit", "commit"};
    EXPECT_EQ(requests(), expected);
}

}  // namespace
