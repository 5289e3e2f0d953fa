// Command lines against the NETCONF test peer over SSH, through Sessions with the engine's I/O
// thread running: a get-config line sends one request; a command's result lands in a variable
// or in a new owner-only XML file (a second time the file is kept and the assignment refused);
// refused lines send nothing, which ncclient confirms by taking the lock the refused line
// named; a line while a reply is awaited runs nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qrn_run.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/facade.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::ncclient_python;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "run-Peer-7";
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>run-data</name><port>830</port></top>";

// ncclient locks running and unlocks it again: "locked", or the error tag.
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

class RunPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD,
                                                             std::vector<std::string>{"--sessions", "4"});
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        // The requests the engine sends after the hello are not the lines'.
        ASSERT_TRUE(api_test::wait_settled(session_));
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    uint32_t next_id() const {
        auto lock = api_lock();
        return mgr_scb_next_id(session_.data()->mscb);
    }
    std::string ncclient_lock() {
        const std::string script = dir_.file("lock.py");
        tesk_test::write_file(script, NCCLIENT_LOCK);
        const auto run = tesk_test::run_program_output(
            {*python_, script, std::to_string(peer_->port()), PASSWORD}, std::chrono::seconds(60));
        return run && run->status == 0 ? run->out : std::string("<ncclient failed>");
    }
    std::string variable(const char *name) {
        auto lock = api_lock();
        val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X(name));
        if (!val) {
            return "<none>";
        }
        return val->name ? tesk_test::S(val->name) : "<unnamed>";
    }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
    std::optional<std::string> python_ = ncclient_python();
};

TEST_F(RunPeer, AGetConfigLineSendsOneRequest) {
    const uint32_t before = next_id();
    Session::reply_t reply;
    ASSERT_EQ(failure_of([&] { reply = session_.rawCommand(xstring("get-config source=running")); }).first,
              NO_ERR);
    EXPECT_EQ(next_id(), before + 1);
    EXPECT_FALSE(reply.error);
    EXPECT_NE(reply.text.str().find("run-data"), std::string::npos) << reply.text.str();
}

// The reply's data goes to the variable; a file gets an XML document, 0600, and a second
// assignment to the same file leaves it as it was.
TEST_F(RunPeer, ACommandsResultLandsInAVariableOrANewFile) {
    Session::reply_t *reply = nullptr;
    ASSERT_EQ(failure_of([&] {
                  reply = session_.rawCommandAndReply(xstring("$r = get-config source=running"));
              }).first,
              NO_ERR);
    Session::freeReply(reply);
    EXPECT_EQ(variable("r"), "r");
    {
        auto lock = api_lock();
        val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X("r"));
        ASSERT_NE(val, nullptr);
        EXPECT_NE(val_find_child(val, nullptr, X("top")), nullptr) << "the reply's data";
        EXPECT_EQ(get_default_server_cb()->result_name, nullptr);
    }
    // rawCommand keeps no reply, yet the assignment still takes the whole data.
    ASSERT_EQ(failure_of([&] { session_.rawCommand(xstring("$r2 = get-config source=running")); }).first,
              NO_ERR);
    {
        auto lock = api_lock();
        val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X("r2"));
        ASSERT_NE(val, nullptr);
        EXPECT_NE(val_find_child(val, nullptr, X("top")), nullptr) << "the reply's data";
    }
    const std::string out = dir_.file("out.xml");
    const std::string line = "@" + out + " = get-config source=running";
    ASSERT_EQ(failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); }).first, NO_ERR);
    Session::freeReply(reply);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = tesk_test::read_file(out);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
    EXPECT_NE(text.find("run-data"), std::string::npos) << text;
    tesk_test::write_file(out, "kept");
    ::chmod(out.c_str(), 0600);
    LogCapture log(LOG_DEBUG_ERROR);
    ASSERT_EQ(failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); }).first, NO_ERR);
    Session::freeReply(reply);
    EXPECT_NE(log.text().find("\nError: assignment file '" + out + "' already exists\n"), std::string::npos)
        << log.text();
    EXPECT_EQ(tesk_test::read_file(out), "kept");
}

// Refused lines go nowhere: the message-id stays, and the lock a refused line named is
// ncclient's to take.
TEST_F(RunPeer, RefusedLinesSendNothing) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const uint32_t before = next_id();
    const struct {
        const char *line;
        status_t status;
    } cases[] = {{"lock target=running nosuch=1", ERR_UNKNOWN_PARAMETER},
                 {"no-such-word", ERR_DEFINITION_NOT_FOUND},
                 {"sget /top", ERR_DEFINITION_NOT_FOUND}};
    LogCapture quiet(LOG_DEBUG_NONE);
    for (const auto &c : cases) {
        EXPECT_EQ(failure_of([&] { session_.rawCommand(xstring(c.line)); }).first, c.status) << c.line;
    }
    EXPECT_EQ(next_id(), before);
    EXPECT_EQ(ncclient_lock(), "locked\n");
    // A line while the record waits for a reply runs nothing and answers 0.
    auto lock = api_lock();
    session_cb_t *rec = record();
    session_cb_set_state(rec, MGR_IO_ST_CONN_RPYWAIT);
    std::string text = "lock target=running";
    EXPECT_EQ(quarn_run_line(get_default_server_cb(), rec, reinterpret_cast<xmlChar *>(text.data()), 0),
              NO_ERR);
    EXPECT_EQ(mgr_scb_next_id(session_.data()->mscb), before);
    session_cb_set_state(rec, MGR_IO_ST_CONN_IDLE);
}

// A server rpc the host disabled is refused on a connected session before anything is built
// or sent; an assignment of it stores the refusal's text instead of data.
TEST_F(RunPeer, ADisabledServerRpcIsRefusedAndItsAssignmentKeepsTheStatus) {
    ASSERT_TRUE(tesk_test::held_facade()->disableCommand("get-config"));
    const uint32_t before = next_id();
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(failure_of([&] { session_.rawCommand(xstring("get-config source=running")); }).first,
                  ERR_INVALID_VALUE);
        EXPECT_NE(log.text().find("\nError: The get-config command is not available\n"), std::string::npos)
            << log.text();
    }
    LogCapture quiet(LOG_DEBUG_NONE);
    EXPECT_EQ(failure_of([&] { session_.rawCommand(xstring("$v = get-config source=running")); }).first,
              ERR_INVALID_VALUE);
    EXPECT_EQ(next_id(), before) << "nothing sent";
    auto lock = api_lock();
    val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X("v"));
    ASSERT_NE(val, nullptr);
    ASSERT_NE(val->v.str, nullptr);
    EXPECT_EQ(tesk_test::S(val->v.str), status_text(ERR_INVALID_VALUE));
}

}  // namespace
