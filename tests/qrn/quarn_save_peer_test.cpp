// save and nvsave as a user types them, against the NETCONF test peer over SSH: what goes to the
// server by the datastores its hello offers and the save switches, and what python3-ncclient then
// reads from startup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qrn/engine_fixture.h"
#include "qrn/save_lock_fixture.h"
#include "qrn_run.h"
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
