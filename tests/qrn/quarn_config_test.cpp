// Configure mode's commands on the engine's own record, without a server: the enable mode of
// the shell's program mode in front of it, and the refusals of the config command.

#include <gtest/gtest.h>

#include <string>

#include "obj_search.h"
#include "qmx.h"
#include "qrn/engine_fixture.h"
#include "quarn_config.h"
#include "quarn_vars.h"
#include "support/engine_log.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;

using qmx_text::X;

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

class ConfigCommands : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        if (HasFatalFailure()) {
            return;
        }
        quarn_vars_t *vars = get_quarn_vars();
        saved_mode_ = vars->program_mode;
        saved_enable_ = vars->with_enable_mode;
        qmx_module_t *mod = qmx_find_module(X("ravav-evu"), nullptr);
        ASSERT_NE(mod, nullptr);
        for (const char *name : {"config", "enable"}) {
            obj_template_t *rpc = obj_find_template_top(mod, X("ravav-evu"), X(name));
            ASSERT_NE(rpc, nullptr) << name;
            (std::string(name) == "config" ? config_ : enable_) = rpc;
        }
    }
    void TearDown() override {
        if (quarn_vars_t *vars = api_ ? get_quarn_vars() : nullptr) {
            vars->program_mode = saved_mode_;
            vars->with_enable_mode = saved_enable_;
        }
        stop_engine();
    }
    status_t config(const char *params) {
        const std::string line = std::string("config ") + params;
        return do_config(server_, session_, config_, X(line.c_str()), 6);
    }
    status_t enable() { return do_enable(server_, session_, enable_, X("enable"), 6); }

    uint32_t saved_mode_ = 0;
    boolean saved_enable_ = FALSE;
    obj_template_t *config_ = nullptr;
    obj_template_t *enable_ = nullptr;
};

// The config command's refusals, each leaving configure mode as it was.
TEST_F(ConfigCommands, ConfigRefusals) {
    const struct {
        const char *params;
        bool already;
        status_t status;
        const char *message;
    } cases[] = {
        {"", false, ERR_MISSING_PARAMETER, "Error: 'terminal' parameter invalid"},
        {"term extra", false, ERR_MISSING_PARAMETER, "Error: 'terminal' parameter invalid"},
        {"term", true, ERR_RESOURCE_IN_USE, "Error: configure mode already active"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        session_->config_mode = c.already ? TRUE : FALSE;
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(config(c.params), c.status);
        EXPECT_EQ(count_of(log.text(), c.message), 1u) << log.text();
        EXPECT_EQ(session_->config_mode, c.already ? TRUE : FALSE);
    }
    session_->config_mode = FALSE;
    EXPECT_EQ(config("term"), NO_ERR);
    EXPECT_TRUE(session_->config_mode);
    exit_config_mode(server_, session_);
    EXPECT_FALSE(session_->config_mode);
}

// Program mode 2 with with-enable-mode: config term outside enable mode is refused with 274;
// "enable", then the line "config", then "exit" at the top returns to enable mode, and "exit"
// there leaves it. Without with-enable-mode, enable only warns.
TEST_F(ConfigCommands, EnableModeComesBeforeConfigureMode) {
    quarn_vars_t *vars = get_quarn_vars();
    vars->program_mode = 2;
    vars->with_enable_mode = TRUE;
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(config("term"), ERR_OPERATION_FAILED);
        EXPECT_EQ(count_of(log.text(), "Error: must use the 'enable' command to access config mode"), 1u)
            << log.text();
        EXPECT_FALSE(session_->config_mode);
    }
    ASSERT_EQ(enable(), NO_ERR);
    EXPECT_TRUE(session_->enable_mode);
    EXPECT_EQ(process_config_line(server_, session_, X("nosuch")), ERR_UNKNOWN_OBJECT);
    EXPECT_TRUE(session_->enable_mode);
    ASSERT_EQ(process_config_line(server_, session_, X("config")), NO_ERR);
    EXPECT_TRUE(session_->config_mode);
    EXPECT_FALSE(session_->enable_mode);
    ASSERT_EQ(process_config_line(server_, session_, X("exit")), NO_ERR);
    EXPECT_FALSE(session_->config_mode);
    EXPECT_TRUE(session_->enable_mode) << "back to enable mode";
    ASSERT_EQ(process_config_line(server_, session_, X("exit")), NO_ERR);
    EXPECT_FALSE(session_->enable_mode);

    vars->with_enable_mode = FALSE;
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(enable(), NO_ERR);
    EXPECT_FALSE(session_->enable_mode);
    EXPECT_EQ(count_of(log.text(), "Warning: with-enable-mode is not true. enable is not supported."), 1u)
        << log.text();
}

// enable with a new password in the shell's enable mode: too short a password is refused,
// one long enough asks for it again (the step after that prompt is not built); no-password
// without a password in force changes nothing. No typed password reaches the log.
TEST_F(ConfigCommands, EnableWithANewPassword) {
    quarn_vars_t *vars = get_quarn_vars();
    vars->program_mode = 2;
    vars->with_enable_mode = TRUE;
    const struct {
        const char *line;
        status_t status;
        const char *logged;
    } cases[] = {
        {"enable password=Seven77", ERR_MISSING_PARAMETER, "Error: Password must be at least 8 characters"},
        {"enable password=Eight888", ERR_OPERATION_NOT_SUPPORTED, "Re-enter password: "},
        {"enable no-password", NO_ERR, nullptr},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        // The prompt goes to the terminal when the engine is interactive, else to the log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(do_enable(server_, session_, enable_, X(c.line), 6), c.status) << c.line;
        const std::string said = testing::internal::GetCapturedStdout() + log.text();
        if (c.logged) {
            EXPECT_EQ(count_of(said, c.logged), 1u) << c.line << said;
        }
        EXPECT_EQ(said.find("Eight888"), std::string::npos) << said;
        EXPECT_EQ(log.text().find("Seven77"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Eight888"), std::string::npos) << log.text();
        EXPECT_FALSE(server_->enable_password_set) << c.line;
    }
}

// config and enable take their parameters through the command parser, in batch mode as out of
// it: the parameter forms a user types enter the mode or reach the password check, and a line
// the parser refuses leaves both modes as they were.
TEST_F(ConfigCommands, ConfigAndEnableLinesGoThroughTheParserInBatchMode) {
    quarn_vars_t *vars = get_quarn_vars();
    const boolean saved_batch = vars->batch_mode;
    for (const boolean batch : {TRUE, FALSE}) {
        SCOPED_TRACE(batch ? "batch" : "not batch");
        vars->batch_mode = batch;
        vars->program_mode = 1;
        for (const char *form : {"term", "-term", "--term"}) {
            SCOPED_TRACE(form);
            EXPECT_EQ(config(form), NO_ERR);
            EXPECT_TRUE(session_->config_mode);
            exit_config_mode(server_, session_);
        }
        EXPECT_NE(config("term nosuch=1"), NO_ERR);
        EXPECT_FALSE(session_->config_mode);
        vars->program_mode = 2;
        vars->with_enable_mode = TRUE;
        const struct {
            const char *line;
            status_t status;
            bool enabled;
        } cases[] = {
            {"enable", NO_ERR, true},
            {"enable password Seven77", ERR_MISSING_PARAMETER, false},
            {"enable --password=Seven77", ERR_MISSING_PARAMETER, false},
            {"enable no-password", NO_ERR, false},
            {"enable nosuch=1", ERR_UNKNOWN_PARAMETER, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.line);
            session_->enable_mode = FALSE;
            LogCapture log(LOG_DEBUG_INFO);
            EXPECT_EQ(do_enable(server_, session_, enable_, X(c.line), 6), c.status) << log.text();
            EXPECT_EQ(session_->enable_mode, c.enabled ? TRUE : FALSE);
            EXPECT_EQ(log.text().find("Seven77"), std::string::npos) << log.text();
        }
        session_->enable_mode = FALSE;
    }
    vars->batch_mode = saved_batch;
}

}  // namespace
