// The engine's local checks against the NETCONF test peer over SSH, through Sessions with the
// engine's I/O thread running: an rpc whose input breaks a `must` is sent after a warning, or
// refused before anything is sent; a data reply to <commit> is refused under
// check-replies-error; while one Session's line sleeps, another Session's get-config completes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qmxmod_load.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"
#include "val.h"
#include "val_print.h"
#include "var.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

// The peer is started with this password and open() logs in with it, so both ends must take it
// from here.
const char *PASSWORD = "eval-Peer-3";
// Written to config.xml before the peer starts; the sleep test looks for "eval-data" in the
// get-config reply to know the configuration really came back.
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>eval-data</name></top>";
// The must compares high with its sibling low: low=5 high=1 asks whether 1 >= 5 and fails, low=1
// high=5 passes. Engine and peer both load the module.
const char *RANGE_MODULE = R"(module range-ops {
  yang-version 1.1;
  namespace "urn:example:range-ops";
  prefix ro;
  rpc set-range {
    input {
      leaf low { type int32; }
      leaf high {
        type int32;
        must ". >= ../low";
      }
    }
  }
}
)";

// Brings up the engine, then the peer, then one logged-in Session, and takes them down in the
// opposite order. The helpers work on session_; code that touches engine records directly holds
// the API lock while it does.
class EvalPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest still calls TearDown after a skip, which then meets only empty sessions and null
        // pointers.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        const std::string module = dir_.file("range-ops.yang");
        tesk_test::write_file(module, RANGE_MODULE);
        tesk_test::write_file(dir_.file("commit-data.xml"), "<done xmlns=\"urn:example:extra\">yes</done>");
        tesk_test::write_file(dir_.file("discard-error.xml"),
                              "<rpc-error><error-type>application</error-type><error-tag>in-use</error-tag>"
                              "<error-severity>error</error-severity><error-message>busy now</error-message>"
                              "</rpc-error>");
        {
            // The block lets the lock go before the peer is started and the session opened.
            auto lock = api_lock();
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(module.c_str()), nullptr, nullptr, &mod), NO_ERR);
        }
        // The two answers drive the reply test: <commit>, which should only get <ok> or an error,
        // is given data, and <discard-changes> is given an rpc-error.
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD,
            std::vector<std::string>{"--sessions", "4", "--features", "all", "--module", module, "--answer",
                                     "commit=" + dir_.file("commit-data.xml"), "--answer",
                                     "discard-changes=" + dir_.file("discard-error.xml")});
        ASSERT_NE(peer_->port(), 0);
        session_ = open();
        ASSERT_TRUE(session_.data());
    }
    void TearDown() override {
        // Sessions go first because they use both the connection to the peer and the engine's
        // records.
        second_ = Session();
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // A failed login is recorded as a test failure and an empty Session comes back, so callers
    // check data() before they use it.
    Session open() {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        Session s;
        const auto [status, text] = failure_of([&] { s = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        return s;
    }
    // The pointer leads into the engine's own record of session_. Use it only while session_ is
    // open, and hold the API lock when reading or writing its fields.
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    // The tests use this as a counter: one request sent moves it on by one, a refused request
    // leaves it alone.
    uint32_t next_id() const {
        auto lock = api_lock();
        return mgr_scb_next_id(session_.data()->mscb);
    }
    // Runs one command line on session_ and keeps only the status; the error text is dropped.
    status_t line(const char *text) {
        return failure_of([&] { session_.rawCommand(xstring(text)); }).first;
    }
    std::string variable(const char *name) {
        auto lock = api_lock();
        val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X(name));
        if (!val) {
            return "<none>";
        }
        xmlChar *text = val_make_sprintf_string(val);
        std::string out = text ? tesk_test::S(text) : "<complex>";
        qmx_mem_free(text);
        return out;
    }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
    Session second_;
};

TEST_F(EvalPeer, CheckOutputWarnsOrRefusesAMustBreakingRequest) {
    {
        auto lock = api_lock();
        // With the check on but its error setting off, a broken must is only reported and the
        // request still goes out.
        record()->session_vars.check_output = TRUE;
        record()->session_vars.check_output_error = FALSE;
    }
    uint32_t before = next_id();
    {
        LogCapture log(LOG_DEBUG_WARN);
        (void)line("set-range low=5 high=1");
        EXPECT_TRUE(
            log.contains("\nWarning: <rpc> validation failed: must-stmt false for range-ops:high expr "
                         "'. >= ../low'"))
            << log.text();
    }
    EXPECT_EQ(next_id(), before + 1) << "sent after the warning";
    {
        auto lock = api_lock();
        // Only this flag changes; check_output is still TRUE from above, so the same line now ends
        // in an error.
        record()->session_vars.check_output_error = TRUE;
    }
    before = next_id();
    EXPECT_EQ(line("set-range low=5 high=1"), ERR_MUST_STMT_TEST_FAILED);
    EXPECT_EQ(next_id(), before) << "refused before sending";
    // A request that keeps its must goes out.
    (void)line("set-range low=1 high=5");
    // before needs no fresh reading: the refused request used up no id, so this one takes the very
    // next.
    EXPECT_EQ(next_id(), before + 1);
}

TEST_F(EvalPeer, CheckRepliesErrorRefusesDataWhereTheRpcHasNone) {
    {
        auto lock = api_lock();
        record()->session_vars.check_replies = TRUE;
        record()->session_vars.check_replies_error = FALSE;
    }
    {
        LogCapture log(LOG_DEBUG_WARN);
        // The assignment stores the reply in r, which shows later whether the data was kept or
        // replaced by an error.
        EXPECT_EQ(line("$r = commit"), NO_ERR);
        EXPECT_TRUE(
            log.contains("\nWarning: <rpc-reply> validation: got data, expected <ok> or <rpc-error> for '"))
            << log.text();
    }
    // Under a mere warning r must not hold the error's text; the strict run below expects exactly
    // that text.
    EXPECT_NE(variable("r"), status_text(ERR_INVALID_VALUE));
    {
        auto lock = api_lock();
        record()->session_vars.check_replies_error = TRUE;
    }
    LogCapture log(LOG_DEBUG_ERROR);
    (void)line("$r = commit");
    EXPECT_TRUE(log.contains("\nError: <rpc-reply> validation: got data, expected <ok> or <rpc-error> for '"))
        << log.text();
    // A refused reply leaves the status text in the variable in place of the data.
    EXPECT_EQ(variable("r"), status_text(ERR_INVALID_VALUE));
    // An error reply passes the check and is remembered as one.
    Session::reply_t reply;
    // An rpc-error from the peer is a normal reply here: rawCommand returns and sets reply.error
    // instead of failing.
    ASSERT_EQ(failure_of([&] { reply = session_.rawCommand(xstring("discard-changes")); }).first, NO_ERR);
    EXPECT_TRUE(reply.error);
    EXPECT_NE(reply.text.str().find("busy now"), std::string::npos) << reply.text.str();
    EXPECT_NE(reply.text.str().find("in-use"), std::string::npos) << reply.text.str();
    auto lock = api_lock();
    EXPECT_TRUE(record()->rpc_error_reply);
}

// One Session's line sleeps with the API lock let go: the other's request goes out and its
// reply comes back meanwhile.
TEST_F(EvalPeer, ASecondSessionsGetConfigCompletesDuringSleep) {
    second_ = open();
    ASSERT_TRUE(second_.data());
    using clock = std::chrono::steady_clock;
    // Written by the other thread and read only after join(), so neither this nor reply needs a
    // lock.
    clock::time_point answered{};
    std::string reply;
    std::thread other([&] {
        // Gives the main thread time to enter its sleep line first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Session::reply_t r;
        // failure_of also keeps an exception from leaving the thread function, which would end the
        // whole program. On failure reply stays empty and the search below fails.
        if (failure_of([&] { r = second_.rawCommand(xstring("get-config source=running")); }).first ==
            NO_ERR) {
            reply = r.text.str();
        }
        answered = clock::now();
    });
    const auto begin = clock::now();
    EXPECT_EQ(line("sleep seconds=2"), NO_ERR);
    const auto end = clock::now();
    other.join();
    EXPECT_GE(end - begin, std::chrono::seconds(2));
    EXPECT_NE(reply.find("eval-data"), std::string::npos) << reply;
    // The request starts about 0.3 s in and the sleep ends at about 2 s, so the answer must be
    // there by about 1.7 s. A request held up by the sleep would finish after end.
    EXPECT_LT(answered, end - std::chrono::milliseconds(300));
}

}  // namespace
