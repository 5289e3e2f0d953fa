// save and nvsave as a user types them, against the NETCONF test peer over SSH: what goes to the
// server by the datastores its hello offers and the save switches, and what python3-ncclient then
// reads from startup.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qrn/engine_fixture.h"
#include "qrn/save_lock_fixture.h"
#include "qrn_run.h"
#include "quarn_autotest.h"
#include "support/engine_log.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::SaveLockPeer;

const char *NCCLIENT_STARTUP_NAME =
    R"(    top = m.get_config('startup').data_ele.find('{urn:example:save-top}top')
    print(top.findtext('{urn:example:save-top}name') if top is not None else '')
)";

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

// The datastore element inside a parameter of a recorded request ("" when missing).
std::string datastore_in(const std::string &request, const std::string &parm) {
    const size_t open = request.find("<" + parm);
    const size_t inner = open == std::string::npos ? open : request.find('<', request.find('>', open));
    if (inner == std::string::npos) {
        return "";
    }
    return request.substr(inner + 1, request.find_first_of(" />", inner + 1) - inner - 1);
}

using SavePeer = SaveLockPeer;

// An edit to the default target, then "save": the requests by the server's datastores and
// autonvsave, the note saying what happened, and startup as ncclient reads it.
TEST_F(SavePeer, SaveCommitsThenCopiesToStartupAsTheServerOffers) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const struct {
        const char *features;
        const char *autonvsave;
        std::vector<std::string> sent;  // after the edit
        const char *note;
        const char *startup;  // the name ncclient reads from startup; null: the server has none
    } cases[] = {
        {"all",
         "true",
         {"commit", "copy-config"},
         "\nFinal step saving configuration to non-volatile storage",
         "saved"},
        {"candidate,validate,startup",
         "true",
         {"commit", "copy-config"},
         "\nSaving configuration to non-volatile storage",
         "saved"},
        {"writable-running,validate,startup",
         "true",
         {"copy-config"},
         "\nSaving configuration to non-volatile storage",
         "saved"},
        {"all", "false", {"commit"}, "\nNo auto save operation when autonvsave is false.", "first"},
        {"writable", "true", {}, "\nNo distinct save operation needed for this server", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.features) + " autonvsave=" + c.autonvsave);
        start(c.features);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(run(std::string("$$autonvsave = ") + c.autonvsave), NO_ERR);
        {
            LogCapture log(LOG_DEBUG_INFO);
            ASSERT_EQ(run("merge target=/st:top/st:name value=saved"), NO_ERR) << log.text();
        }
        const size_t before = requests().size();
        {
            LogCapture log(LOG_DEBUG_DEBUG);
            bool error = true;
            EXPECT_EQ(run("save", &error), NO_ERR);
            EXPECT_EQ(count_of(log.text(), c.note), 1u) << log.text();
        }
        std::vector<tesk_test::PeerRequest> sent = requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(sent.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].op, c.sent[i]) << sent[i].text;
        }
        if (!c.sent.empty() && c.sent.back() == "copy-config") {
            EXPECT_EQ(datastore_in(sent.back().text, "target"), "startup") << sent.back().text;
            EXPECT_EQ(datastore_in(sent.back().text, "source"), "running") << sent.back().text;
        }
        {
            auto lock = api_lock();
            EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
        }
        if (c.startup) {
            EXPECT_EQ(ncclient(NCCLIENT_STARTUP_NAME), std::string(c.startup) + "\n");
        }
    }
}

// Configure mode saves after each applied edit on its own: the commit, then the copy to startup
// only when both config-autosave and autonvsave let it.
TEST_F(SavePeer, ConfigureModeSavesAfterAnAppliedEdit) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const struct {
        const char *autosave;
        std::vector<std::string> sent;
        const char *note;
        const char *startup;
    } cases[] = {
        {"true",
         {"edit-config", "commit", "copy-config"},
         "\nFinal step saving configuration to non-volatile storage",
         "cfg"},
        {"false",
         {"edit-config", "commit"},
         "\nNo auto save operation in config mode when config_autosave is false.",
         "first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("config-autosave=") + c.autosave);
        start("all");
        if (HasFatalFailure()) {
            return;
        }
        for (const std::string &line :
             {std::string("$$config-autosave = ") + c.autosave, std::string("$$autonvsave = true"),
              std::string("$$config-edit-mode = line"), std::string("config term")}) {
            ASSERT_EQ(run(line), NO_ERR) << line;
        }
        const size_t before = requests().size();
        {
            LogCapture log(LOG_DEBUG_DEBUG);
            EXPECT_EQ(run("top name cfg"), NO_ERR);
            EXPECT_EQ(count_of(log.text(), c.note), 1u) << log.text();
        }
        // Configure mode turns autoconfig on: its <get-config> of running, whenever the session's
        // first idle turn comes, is no part of the save.
        std::vector<std::string> sent;
        for (size_t i = before; i < requests().size(); ++i) {
            if (requests()[i].op != "get-config") {
                sent.push_back(requests()[i].op);
            }
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(ncclient(NCCLIENT_STARTUP_NAME), std::string(c.startup) + "\n");
    }
}

// nvsave copies running to startup alone; a server without a distinct startup refuses it.
TEST_F(SavePeer, NvsaveCopiesRunningToStartupOnly) {
    const struct {
        const char *features;
        status_t status;
        std::vector<std::string> sent;
        const char *message;
    } cases[] = {
        {"all", NO_ERR, {"copy-config"}, "\nSaving configuration to non-volatile storage"},
        {"writable", ERR_OPERATION_FAILED, {}, "\nError: server does not support distinct startup"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.features);
        start(c.features);
        if (HasFatalFailure()) {
            return;
        }
        const size_t before = requests().size();
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("nvsave"), c.status);
        EXPECT_EQ(count_of(log.text(), c.message), 1u) << log.text();
        std::vector<std::string> sent;
        for (size_t i = before; i < requests().size(); ++i) {
            sent.push_back(requests()[i].op);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

// A commit the server refuses leaves startup alone, with the warning.
TEST_F(SavePeer, ARefusedCommitCancelsTheCopy) {
    const std::string refusal = dir_.file("refusal.xml");
    tesk_test::write_file(
        refusal,
        "<rpc-error><error-type>application</error-type><error-tag>operation-failed</error-tag>"
        "<error-severity>error</error-severity><error-message>no</error-message></rpc-error>");
    start("all", {"--answer", "commit=" + refusal});
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(run("$$autonvsave = true"), NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    bool error = false;
    EXPECT_EQ(run("save", &error), NO_ERR);
    EXPECT_TRUE(error);
    EXPECT_EQ(count_of(log.text(), "\nWarning: Final <copy-config> canceled because <commit> failed"), 1u)
        << log.text();
    EXPECT_EQ(operations({"commit", "copy-config"}), std::vector<std::string>{"commit"});
    auto lock = api_lock();
    EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
}

// A commit refused after an applied configure-mode edit is announced as one whose discard is
// due; the engine sends no discard-changes itself, whoever drives the edit does.
TEST_F(SavePeer, ARefusedCommitInConfigureModeIsAnnouncedOnly) {
    const std::string refusal = dir_.file("refusal.xml");
    tesk_test::write_file(
        refusal,
        "<rpc-error><error-type>application</error-type><error-tag>operation-failed</error-tag>"
        "<error-severity>error</error-severity><error-message>no</error-message></rpc-error>");
    start("all", {"--answer", "commit=" + refusal});
    if (HasFatalFailure()) {
        return;
    }
    for (const char *line : {"$$config-autosave = true", "$$config-edit-mode = line", "config term"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    LogCapture log(LOG_DEBUG_INFO);
    (void)run("top name cfg");
    EXPECT_EQ(count_of(log.text(), "\nquarn_reply: <commit> failed. <discard-changes> will be sent.\n"), 1u)
        << log.text();
    EXPECT_EQ(operations({"edit-config", "commit", "discard-changes"}),
              (std::vector<std::string>{"edit-config", "commit"}));
}

// ---- auto-test: generated edits, each saved, one request of the chain at a time

const char *AUTOTEST_MODULE = R"(module autotest-box {
  namespace "urn:example:autotest-box";
  prefix at;
  container box {
    list item {
      key name;
      leaf name { type string; }
      leaf size { type uint16; }
      leaf level { type enumeration { enum low; enum high; } }
      leaf ratio { type decimal64 { fraction-digits 2; } }
      leaf on { type boolean; }
    }
    leaf label { type string; }
    leaf flags { type bits { bit a; bit b; } }
  }
}
)";

constexpr int AUTOTEST_DELAY_MS = 150;

class AutoTestPeer : public SaveLockPeer {
protected:
    void SetUp() override {
        SaveLockPeer::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        tesk_test::write_file(box_module_, AUTOTEST_MODULE);
        auto lock = api_lock();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(tesk_test::X(box_module_.c_str()), nullptr, nullptr, &mod), NO_ERR);
    }
    // Every reply leaves AUTOTEST_DELAY_MS after its request: a request sent before the reply
    // of the one before it shows as a smaller gap.
    void start_box(const std::string &features, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--module", box_module_, "--delay", std::to_string(AUTOTEST_DELAY_MS)});
        start(features, more);
    }
    // Another Session to the same peer, in the same context as the first.
    tesk::Session another() {
        tesk::NetconfSessionFactory f(tesk::xstring("tester"), tesk::xstring("127.0.0.1"), peer_->port(),
                                      tesk::xstring("ssh"));
        f.password(tesk::xstring(tesk_test::SAVE_LOCK_PASSWORD));
        return tesk::Session(f);
    }
    std::string name_of(const tesk::Session &session) {
        auto lock = api_lock();
        return to_char(get_session_name(static_cast<session_cb_t *>(session.data()->mscb->engine_scb)));
    }
    // Waits until the first Session's record is back in command mode 1; false at the deadline.
    bool wait_idle(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                auto lock = api_lock();
                if (record()->command_mode == CMD_MODE_NORMAL) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int32_t test_state() {
        auto lock = api_lock();
        return record()->autotest_cb ? record()->autotest_cb->state : -1;
    }
    std::vector<std::string> chain() const { return operations({"edit-config", "commit", "copy-config"}); }

    std::string box_module_ = dir_.file("autotest-box.yang");
};

std::vector<std::string> repeated(const std::vector<std::string> &ops, int times,
                                  const std::vector<std::string> &tail = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), ops.begin(), ops.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Three iterations by the server's datastores: each edit is saved as save would, the final save
// step ends the test, and no request leaves before the reply of the one before it (with candidate,
// running and startup the copy of each commit is waited for before the next edit).
TEST_F(AutoTestPeer, EachEditIsSavedBeforeTheNextOneGoes) {
    const struct {
        const char *features;
        const char *autonvsave;
        const char *line;
        std::vector<std::string> sent;
        const char *note;  // a line the log must hold once, or null
    } cases[] = {
        {"candidate,validate", "true", "auto-test target=/at:box/at:item iterations=3",
         repeated({"edit-config", "commit"}, 3), nullptr},
        {"all", "true", "auto-test target=/at:box/at:item iterations=3 count=5",
         repeated({"edit-config", "commit", "copy-config"}, 3, {"copy-config"}), nullptr},
        // No copy goes after the commit: its reply moves the test on.
        {"all", "false", "auto-test target=/at:box/at:item iterations=2",
         repeated({"edit-config", "commit"}, 2), nullptr},
        {"candidate,validate,startup", "true", "auto-test target=/at:box/at:label iterations=2 count=4",
         repeated({"edit-config", "commit"}, 2, {"copy-config"}),
         "\nChanging count from 4 to 1 for leaf autotest-box:label"},
        {"writable-running,validate,startup", "true", "auto-test target=/at:box/at:item iterations=3",
         repeated({"edit-config"}, 3, {"copy-config"}), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.features) + " autonvsave=" + c.autonvsave + ": " + c.line);
        start_box(c.features);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(run(std::string("$$autonvsave = ") + c.autonvsave), NO_ERR);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), NO_ERR) << log.text();
        ASSERT_TRUE(wait_idle()) << log.text();
        EXPECT_EQ(test_state(), AUTOTEST_IDLE);
        EXPECT_EQ(chain(), c.sent) << log.text();
        if (c.note) {
            EXPECT_EQ(count_of(log.text(), c.note), 1u) << log.text();
        }
        EXPECT_EQ(count_of(log.text(), "\nyangapi_autotest: sending edit 1 at "), 1u) << log.text();
        const std::vector<tesk_test::PeerRequest> sent = requests();
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_GE(sent[i].when - sent[i - 1].when, std::chrono::milliseconds(AUTOTEST_DELAY_MS * 3 / 4))
                << sent[i - 1].op << " then " << sent[i].op << " (request " << i + 1 << ")";
        }
        // One generated instance per edit, whatever the count.
        for (const tesk_test::PeerRequest &r : sent) {
            if (r.op == "edit-config") {
                EXPECT_EQ(count_of(r.text, "<box"), 1u) << r.text;
                EXPECT_LE(count_of(r.text, "<item"), 1u) << r.text;
            }
        }
    }
}

// What cannot start sends nothing and leaves the session as it was.
TEST_F(AutoTestPeer, ATestThatCannotStartSendsNothing) {
    const struct {
        const char *features;
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"candidate,validate", "auto-test target=/at:box/at:flags", ERR_OPERATION_FAILED,
         "\nError: auto-test failed (operation failed)\n"},
        {"none", "auto-test target=/at:box/at:item", ERR_OPERATION_NOT_SUPPORTED,
         "\nError: server does not support editing"},
        {"candidate,validate", "auto-test target=/at:box/at:item session-name=nosuch",
         ERR_DEFINITION_NOT_FOUND, "\nError: session 'nosuch' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.features) + ": " + c.line);
        start_box(c.features);
        if (HasFatalFailure()) {
            return;
        }
        const size_t before = requests().size();
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << log.text();
        EXPECT_EQ(count_of(log.text(), c.message), 1u) << log.text();
        EXPECT_EQ(requests().size(), before);
        auto lock = api_lock();
        EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
    }
}

// A second auto-test on a session whose test runs is refused; the first goes on to its end.
TEST_F(AutoTestPeer, ASecondTestOnTheSameSessionIsRefused) {
    start_box("candidate,validate");
    if (HasFatalFailure()) {
        return;
    }
    tesk::Session other;
    const auto [status, text] = api_test::failure_of([&] { other = another(); });
    ASSERT_EQ(status, NO_ERR) << text;
    const std::string line =
        "auto-test target=/at:box/at:item iterations=3 session-name=" + name_of(session_);
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(api_test::failure_of([&] { other.rawCommand(tesk::xstring(line)); }).first, NO_ERR);
    const auto second = api_test::failure_of([&] { other.rawCommand(tesk::xstring(line)); });
    EXPECT_EQ(second.first, ERR_OPERATION_FAILED) << second.second;
    EXPECT_EQ(count_of(log.text(), "\nError: auto-test already in progress"), 1u) << log.text();
    ASSERT_TRUE(wait_idle()) << log.text();
    EXPECT_EQ(chain(), repeated({"edit-config", "commit"}, 3));
}

// A refused request ends the test at once, before anything else goes (with candidate, running
// and startup the copy after each commit is the last request of its iteration); the session can
// start another test.
TEST_F(AutoTestPeer, ARefusedRequestEndsTheTest) {
    const std::string refusal = dir_.file("refusal.xml");
    tesk_test::write_file(
        refusal,
        "<rpc-error><error-type>application</error-type><error-tag>operation-failed</error-tag>"
        "<error-severity>error</error-severity><error-message>no</error-message></rpc-error>");
    const struct {
        const char *features;
        const char *refused;
        std::vector<std::string> sent;
    } cases[] = {
        {"candidate,validate", "edit-config", {"edit-config"}},
        {"all", "commit", {"edit-config", "commit"}},
        {"all", "copy-config", {"edit-config", "commit", "copy-config"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.features) + ", refused: " + c.refused);
        start_box(c.features, {"--answer", std::string(c.refused) + "=" + refusal});
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(run("$$autonvsave = true"), NO_ERR);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            LogCapture log(LOG_DEBUG_INFO);
            (void)run("auto-test target=/at:box/at:item iterations=3");
            ASSERT_TRUE(wait_idle()) << log.text();
            EXPECT_EQ(count_of(log.text(), "already in progress"), 0u) << log.text();
            EXPECT_EQ(test_state(), AUTOTEST_IDLE);
            EXPECT_EQ(chain(), repeated(c.sent, round)) << log.text();
        }
    }
}

class SaveUnconnected : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override { stop_engine(); }
};

// Nothing saved must not read as done.
TEST_F(SaveUnconnected, NvsaveWithoutAConnectionFails) {
    LogCapture log(LOG_DEBUG_INFO);
    std::string line = "nvsave";
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(count_of(log.text(), "\nNot connected, cannot save"), 1u) << log.text();
}

}  // namespace
