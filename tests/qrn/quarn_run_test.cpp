// The command-line runner and dispatch on a started engine whose default session is not
// connected: what an unknown word, a session command, a vendor rpc and the engine's own
// commands answer with their messages, what the echo shows of a password, the prompt, and a
// line while a reply is awaited.

#include "qrn_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "mgr.h"
#include "mgr_io.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmxmod_load.h"
#include "quarn_dispatch.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"
#include "xml_util.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

const char *VENDOR_MODULE = R"(module vendor-ops {
  yang-version 1.1;
  namespace "urn:example:vendor-ops";
  prefix vo;
  rpc reboot-box { input { leaf delay { type uint32; } } }
}
)";

class Runner : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(session_cb_get_state(session_), MGR_IO_ST_IDLE);
        const std::string file = dir_.file("vendor-ops.yang");
        tesk_test::write_file(file, VENDOR_MODULE);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    }
    void TearDown() override { stop_engine(); }
    status_t run(const char *text, uint32_t flag = 0) {
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), flag);
    }
    std::string local(const char *name) {
        val_value_t *val = var_get_local(server_->runstack_context, X(name));
        return val && val->v.str ? S(val->v.str) : "<none>";
    }
};

// Lines on a session that is not connected: the status and the error text each gives.
TEST_F(Runner, AnIdleSessionRunsLocalCommandsOnly) {
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"no-such-word", ERR_DEFINITION_NOT_FOUND, "\nError: Unrecognized command\n"},
        {"sget /top", ERR_INVALID_VALUE, "\nError: The sget command is not allowed in this mode\n"},
        {"config term", ERR_INVALID_VALUE, "\nError: The config command is not allowed in this mode\n"},
        {"reboot-box delay=3", ERR_OPERATION_FAILED,
         "\nError: Not connected to server.\nLocal commands only in this mode.\n"},
        {"get-config source=running", ERR_OPERATION_FAILED,
         "\nError: Not connected to server.\nLocal commands only in this mode.\n"},
        {"vo:reboot-box", ERR_OPERATION_FAILED, "Local commands only in this mode."},
        // A top command runs its handler: show's data form needs a connected session, and no
        // built-in report takes the line yet.
        {"show vars", ERR_OPERATION_FAILED, "\nError: no handler found for show command"},
        // No history to recall from.
        {"!3", ERR_OPERATION_NOT_SUPPORTED, ""},
        {"!", ERR_OPERATION_NOT_SUPPORTED, ""},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run(c.line), c.status) << c.line << ": " << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.line << ": " << log.text();
    }
    EXPECT_EQ(session_cb_get_state(session_), MGR_IO_ST_IDLE);
}

TEST_F(Runner, CommandNeedsSessionForSessionCommandsOnly) {
    qmx_module_t *evu = qmx_find_module(X("ravav-evu"), nullptr);
    ASSERT_NE(evu, nullptr);
    const struct {
        const char *name;
        status_t status;
    } cases[] = {{"sget", INFO_OPERATION_SKIPPED},
                 {"merge", INFO_OPERATION_SKIPPED},
                 {"show", NO_ERR},
                 {"connect", NO_ERR}};
    for (const auto &c : cases) {
        obj_template_t *rpc = obj_find_template_top(evu, X("ravav-evu"), X(c.name));
        ASSERT_NE(rpc, nullptr) << c.name;
        EXPECT_EQ(command_needs_session(server_, session_, rpc), c.status) << c.name;
        EXPECT_EQ(command_needs_session(server_, nullptr, rpc), c.status) << c.name;
    }
    LogCapture quiet(LOG_DEBUG_NONE);
    EXPECT_EQ(command_needs_session(server_, session_, nullptr), ERR_MISSING_PARAMETER);
}

// Assignments through the runner: a constant says OK and runs nothing; a right side that names
// no command is the text; a setting's refusal and a system variable's end the line.
TEST_F(Runner, AssignmentLinesEndAsTheIssueAsks) {
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("$x = 5"), NO_ERR);
        EXPECT_NE(log.text().find("\nOK\n"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Unrecognized"), std::string::npos) << log.text();
    }
    EXPECT_EQ(local("x"), "5");
    EXPECT_EQ(run("$y = foo bar   "), NO_ERR);
    EXPECT_EQ(local("y"), "foo bar");
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(run("$$indent = 10"), ERR_INVALID_VALUE);
    EXPECT_EQ(run("$$indent ="), ERR_OPERATION_FAILED);
    EXPECT_NE(log.text().find("\nError: cannot remove system variables\n"), std::string::npos);
    EXPECT_EQ(run("$$HOME = x"), ERR_VARIABLE_IS_READ_ONLY);
    const size_t readonly = log.text().find("\nError: system variables are read-only\n");
    ASSERT_NE(readonly, std::string::npos) << log.text();
    EXPECT_NE(log.text().find(
                  "\nravav-evu: Variable assignment failed ($$HOME = x) (variable is read-only)\n", readonly),
              std::string::npos)
        << log.text();
    // A refused command on the right assigns its status text.
    EXPECT_EQ(run("$z = sget /top"), ERR_INVALID_VALUE);
    EXPECT_EQ(local("z"), "invalid value");
    EXPECT_EQ(server_->result_name, nullptr);
}

// The echo names the prompt and the line, a password-typed parameter as "****" in every form
// it may be written; the line itself is left as it was.
// A failed assignment logs its line, with a password on the right side masked.
TEST_F(Runner, AFailedAssignmentLogsNoPassword) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(run("$$HOME = connect server=127.0.0.1 user=u password=s3cret"), ERR_VARIABLE_IS_READ_ONLY);
    EXPECT_NE(log.text().find(
                  "Variable assignment failed ($$HOME = connect server=127.0.0.1 user=u password=****)"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

TEST_F(Runner, TheEchoMasksPasswords) {
    // Echoed only when the engine is not interactive (or logs to a file).
    get_quarn_vars()->batch_mode = TRUE;
    const struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"connect server=127.0.0.1 user=u password=s3cret", "connect server=127.0.0.1 user=u password=****"},
        {"connect --password=\"s3 cret\" user=u", "connect --password=**** user=u"},
        {"connect password s3cret user=u", "connect password **** user=u"},
        {"show vars", "show vars"},
        {"nosuch password=s3cret", "nosuch password=s3cret"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        echo_command_line(server_, session_, X(c.line));
        EXPECT_NE(log.text().find(std::string("> ") + c.shown + "\n"), std::string::npos) << log.text();
        if (std::string(c.line).rfind("connect", 0) == 0) {
            EXPECT_EQ(log.text().find("s3"), std::string::npos) << log.text();
        }
    }
    // Through the runner: the connect handler is not there yet, but nothing logged shows it.
    LogCapture log(LOG_DEBUG_DEBUG4);
    std::string line = "connect server=127.0.0.1 user=u password=s3cret";
    EXPECT_NE(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0), NO_ERR);
    EXPECT_EQ(line, "connect server=127.0.0.1 user=u password=s3cret");
    EXPECT_NE(log.text().find("password=****"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    // Below info, or a log- line below debug, is not echoed.
    LogCapture quiet(LOG_DEBUG_WARN);
    echo_command_line(server_, session_, X("show vars"));
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(Runner, ThePromptFollowsTheSession) {
    xmlChar buf[QRN_PROMPT_BUFFER_SIZE];
    build_prompt(server_, session_, buf, sizeof buf);
    EXPECT_EQ(S(buf), "> ");
    session_->config_mode = TRUE;
    build_prompt(server_, session_, buf, sizeof buf);
    EXPECT_EQ(S(buf), "> (c)");
    session_->config_mode = FALSE;
    xmlChar tiny[3];
    build_prompt(server_, session_, tiny, sizeof tiny);
    EXPECT_EQ(S(tiny), "> ");
    session_cb_set_state(session_, MGR_IO_ST_CONN_IDLE);
    build_prompt(server_, session_, buf, sizeof buf);
    EXPECT_EQ(S(buf).back(), ' ');
    EXPECT_EQ(S(buf).substr(S(buf).size() - 2), "> ");
    session_cb_set_state(session_, MGR_IO_ST_IDLE);
}

// While a reply is awaited nothing runs, not even an unknown word; the line answers 0.
TEST_F(Runner, ALineWhileAReplyIsAwaitedRunsNothing) {
    session_cb_set_state(session_, MGR_IO_ST_CONN_RPYWAIT);
    LogCapture log(LOG_DEBUG_INFO);
    for (const char *line : {"no-such-word", "get-config source=running", "show vars"}) {
        EXPECT_EQ(run(line), NO_ERR) << line;
    }
    EXPECT_EQ(log.text(), "");
    session_cb_set_state(session_, MGR_IO_ST_IDLE);
}

// The loop step of a non-interactive engine reads nothing and returns at once, also with its
// prompt flag set; a parked line runs.
TEST_F(Runner, TheLoopStepNeverWaits) {
    get_quarn_vars()->batch_mode = TRUE;
    server_->zazov_mode = TRUE;  // no shutdown for want of a line
    session_->prompt_refresh = TRUE;
    const auto start = std::chrono::steady_clock::now();
    quarn_command_loop_step();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(session_->prompt_refresh);
    session_->prompt_refresh = TRUE;
    session_->parked_line = xml_strdup(X("$parked = 7"));
    quarn_command_loop_step();
    EXPECT_EQ(session_->parked_line, nullptr);
    EXPECT_EQ(local("parked"), "7");
    EXPECT_FALSE(mgr_shutdown_requested());
}

}  // namespace
