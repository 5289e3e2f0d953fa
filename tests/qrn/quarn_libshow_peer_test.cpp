// A show library's USERGET against the NETCONF test peer over SSH, the library's calls made in
// process: a show line its raw callback takes asks the engine for data, a second ask while the
// first is pending is refused, and the reply comes back to the callback with the whole line.
// When the peer goes away, the library's time-out handler of that session runs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "quarn_libshow.h"
#include "quarn_show_extern.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"
#include "val.h"
#include "val_print.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;

// Given both to the peer and to the session factory; if the two differed, the login in SetUp would
// fail.
const char *PASSWORD = "libshow-Peer-3";

// The peer gets this module as an option and the engine loads it with mgrload, so both sides know
// the path "/ugt:box".
const std::string MODULE = R"(module ugt {
  namespace "urn:example:userget";
  prefix ugt;
  container box {
    config false;
    leaf hostname { type string; }
    leaf uptime { type uint32; }
  }
}
)";

// The namespace must be the one of MODULE, and "edge-1" is the value the first test expects back.
const std::string STATE =
    R"(<box xmlns="urn:example:userget"><hostname>edge-1</hostname><uptime>42</uptime></box>)";

// What the library's hooks saw; its functions run on the I/O thread for replies and closes.
struct Library {
    // Guards the texts, the hostname and the close data, which the I/O thread may write while a
    // test waits. The two ask results are set without it, during the call that passes the show
    // line, and are read after that call has returned.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::string hostname;
    // Both asks start with a status that no check expects, so a callback that was never called
    // cannot pass.
    status_t first_ask = ERR_INT_INVALID_VALUE;
    status_t second_ask = ERR_INT_INVALID_VALUE;
    std::string closed_session;
    int closes = 0;

    template <typename Pred>
    bool wait_for(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate runs with the mutex held, so it may read the fields but must not lock
        // again. After 15 seconds the result is the predicate's last value.
        return changed.wait_for(lock, std::chrono::seconds(15), pred);
    }
};

// Searches depth first, the node itself included, and returns the first match. A null value gives
// null, which raw_show relies on when it is called without a reply.
const val_value_t *find_leaf(const val_value_t *val, const char *name) {
    if (!val) {
        return nullptr;
    }
    if (val->name && S(val->name) == name) {
        return val;
    }
    for (const val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        if (const val_value_t *found = find_leaf(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Runs twice for one USERGET: first with the show line and no reply, then with the reply. Asking
// only in the first case keeps a reply from starting another request.
status_t raw_show(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text, val_value_t *reply,
                  void *cookie) {
    auto *lib = static_cast<Library *>(cookie);
    if (!reply) {
        // The line: fetch the box, and (too early) once more.
        lib->first_ask = send_userget(server_cb, session_cb, X("/ugt:box"), 0);
        lib->second_ask = send_userget(server_cb, session_cb, X("/ugt:box"), 0);
    }
    // Taken after the asks, so the mutex is not held while the engine is called.
    std::lock_guard<std::mutex> lock(lib->mutex);
    lib->texts.push_back(S(text));
    if (const val_value_t *leaf = find_leaf(reply, "hostname")) {
        // The text is made for the caller, who frees it once it has been copied into hostname.
        xmlChar *value = val_make_sprintf_string(leaf);
        lib->hostname = value ? S(value) : "<no text>";
        qmx_mem_free(value);
    }
    lib->changed.notify_all();
    return NO_ERR;
}

status_t session_closed(const xmlChar *, const xmlChar *session, void *cookie) {
    auto *lib = static_cast<Library *>(cookie);
    std::lock_guard<std::mutex> lock(lib->mutex);
    lib->closed_session = S(session);
    ++lib->closes;
    lib->changed.notify_all();
    return NO_ERR;
}

class LibshowPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also skips the test body, but TearDown still runs and has to cope with an
        // engine and a peer that were never made.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(module_, MODULE);
        tesk_test::write_file(dir_.file("config.xml"), "");
        tesk_test::write_file(dir_.file("state.xml"), STATE);
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD, std::vector<std::string>{"--module", module_, "--state", dir_.file("state.xml")});
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        Session::reply_t *reply = nullptr;
        const auto [load, why] =
            failure_of([&] { reply = session_.rawCommandAndReply(xstring("mgrload module=" + module_)); });
        // Freed before the assertion, which would leave the function on a failure.
        Session::freeReply(reply);
        ASSERT_EQ(load, NO_ERR) << why;
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    // The difference between two readings tells how many messages were numbered in between, and so
    // how many requests went out.
    uint32_t next_id() const { return mgr_scb_next_id(session_.data()->mscb); }

    TempDir dir_;
    // Initialized from dir_, so dir_ has to be declared before it.
    std::string module_ = dir_.file("ugt.yang");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
};

TEST_F(LibshowPeer, AUsergetBringsItsReplyToTheRawCallbackOnce) {
    Library lib;
    tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
    uint32_t before = 0;
    {
        auto lock = api_lock();
        server_cb_t *server_cb = get_default_server_cb();
        ASSERT_NE(server_cb, nullptr);
        ASSERT_EQ(set_show_raw_callback(raw_show, &lib), NO_ERR);
        before = next_id();
        EXPECT_EQ(qrn_check_extern_show_raw(server_cb, record(), X("  box report")), NO_ERR);
    }
    EXPECT_EQ(lib.first_ask, NO_ERR);
    EXPECT_EQ(lib.second_ask, ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(log.contains("\nError: USERGET already in progress\n")) << log.text();
    ASSERT_TRUE(lib.wait_for([&] { return lib.texts.size() == 2; })) << log.text();
    {
        auto lock = api_lock();
        // The lock order, api_lock and then the library's mutex, is the same as when raw_show runs
        // inside the call above; the reverse order could deadlock.
        std::lock_guard<std::mutex> seen(lib.mutex);
        // The line without its blanks, then the reply with the whole line.
        EXPECT_EQ(lib.texts, (std::vector<std::string>{"box report", "  box report"}));
        EXPECT_EQ(lib.hostname, "edge-1");
        EXPECT_EQ(record()->userget_text, nullptr);
        EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
        // One <get> went out; the refused ask sent nothing.
        EXPECT_EQ(next_id() - before, 1u);
    }
    // The session is free for the next one.
    {
        auto lock = api_lock();
        // Asked directly, without a show line, so it adds one text and not two: the count goes
        // from 2 to 3.
        EXPECT_EQ(send_userget(get_default_server_cb(), record(), X("/ugt:box/ugt:uptime"), 0), NO_ERR);
    }
    ASSERT_TRUE(lib.wait_for([&] { return lib.texts.size() == 3; })) << log.text();
    // Unregisters the callback before lib goes out of scope, since the engine holds a pointer to
    // it as the cookie.
    qrn_show_extern_set_raw_fn(nullptr, nullptr);
}

TEST_F(LibshowPeer, ALostSessionRunsItsTimeOutHandler) {
    Library lib;
    std::string name;
    {
        auto lock = api_lock();
        // Copied while the session is up, because the record may be gone by the time the name is
        // compared.
        name = S(get_session_name(record()));
        ASSERT_EQ(new_timeout_fn_cb(1, 0, X(name.c_str()), session_closed, &lib), NO_ERR);
        EXPECT_TRUE(qrn_check_connected(get_default_server_cb()->name, X(name.c_str())));
    }
    // Ends the peer without closing the session first, and without api_lock, so that the engine
    // can notice the loss and run the handler.
    peer_.reset();
    ASSERT_TRUE(lib.wait_for([&] { return lib.closes > 0; }));
    std::lock_guard<std::mutex> seen(lib.mutex);
    EXPECT_EQ(lib.closes, 1);
    EXPECT_EQ(lib.closed_session, name);
}

}  // namespace
