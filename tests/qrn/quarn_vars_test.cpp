// Configuration variables on a started engine: each assignment goes through its setting's checks
// before the variable's text changes, lands in the global record, the session's copy or the
// context as its row says, and the `$$` line of the runner takes the same path.

#include "quarn_vars.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "qrn_run.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

// Drives setting changes through two entrances, handle_config_assign with a variable's value and
// quarn_run_line with a typed `$$` line, then looks for the effect where the engine keeps it: the
// variable's text in the run stack, the global record behind the getters, the session's copy, the
// server context or the connect parameter set. Text and setting are compared separately, since a
// refused assignment must change neither. The engine is started per test with HOSTNAME unset, and
// the tests rely on session_ being the default session. Within a test the steps build on each
// other, so their order matters.
class ConfigVars : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        // Has to come before the engine starts, so that the engine meets the environment without
        // HOSTNAME; a later test expects the variable to exist with empty text.
        hostname_ = std::make_unique<tesk_test::EnvGuard>("HOSTNAME", nullptr);
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
        // Several expectations need this: an assignment on the default session is expected to show
        // in the global record as well as in the session's copy.
        ASSERT_TRUE(session_->default_session);
    }
    void TearDown() override { stop_engine(); }
    // The search is made for globals, and the result is kept only if its type is VAR_TYP_CONFIG. A
    // plain global or a system variable of that name yields null, so a test cannot mistake one for
    // a setting.
    qmx_var_t *config_var(const char *name) {
        qmx_var_t *var = find_var_by_kind(server_->runstack_context, X(name),
                                          static_cast<uint32_t>(S(X(name)).size()), VAR_TYP_GLOBAL);
        return var && var->vartype == VAR_TYP_CONFIG ? var : nullptr;
    }
    // Gives a marker instead of following a null pointer, which lets a missing variable show up as
    // a readable mismatch.
    std::string text_of(const char *name) {
        qmx_var_t *var = config_var(name);
        return var && var->val ? S(var->val->v.str) : "<none>";
    }
    // Destroyed with the fixture object, which is after TearDown, so the environment stays as set
    // until the engine has stopped.
    std::unique_ptr<tesk_test::EnvGuard> hostname_;
};

TEST_F(ConfigVars, EachRowChecksItsTextBeforeStoringIt) {
    // A reference, not a copy: the checks in the table run after each assignment and must see the
    // values of that moment.
    const quarn_vars_t &g = *get_quarn_vars();
    struct Case {
        const char *name;
        const char *text;
        uint32_t program_mode;  // the context's
        status_t status;        // NO_ERR, or the failure (0xFFFF: any parse failure)
        const char *message;
        // Empty on the rows that expect a refusal; there the unchanged text and the message are
        // checked instead.
        std::function<bool()> applied;
    };
    // Marks a row whose exact status is left open, though it may be neither NO_ERR nor
    // ERR_INVALID_VALUE. It serves show-table-max-colsize: "11" converts and then fails the range
    // test with ERR_INVALID_VALUE, while "256" does not fit a uint8 and already fails in the
    // conversion.
    constexpr status_t ANY_FAILURE = static_cast<status_t>(0xFFFF);
    // The rows run in order on one engine, so an accepted text is what a later refusal must
    // preserve: "-1" is stored for message-indent, then "-2" is refused and the text has to read
    // "-1" still.
    const Case cases[] = {
        {"indent", "10", 1, ERR_INVALID_VALUE, "\nError: value must be a uint32 (0..9)\n", nullptr},
        {"indent", "9", 1, NO_ERR, "",
         [&] { return get_indent() == 9 && session_->session_vars.indent == 9; }},
        {"message-indent", "-1", 1, NO_ERR, "", [&] { return session_->session_vars.message_indent == -1; }},
        {"message-indent", "-2", 1, ERR_INVALID_VALUE, "\nError: value must be a int8 (-1..9)\n", nullptr},
        {"help-width", "0", 1, NO_ERR, "", [&] { return server_->help_width == 0; }},
        {"help-width", "79", 1, ERR_INVALID_VALUE, "\nError: value must be a uint16 (80..65535)\n", nullptr},
        {"confirm-data-retries", "0", 1, ERR_INVALID_VALUE, "\nError: value must be a uint8 (1..10)\n",
         nullptr},
        {"confirm-data-retries", "10", 1, NO_ERR, "", [&] { return server_->confirm_data_retries == 10; }},
        {"term-length", "512", 1, ERR_INVALID_VALUE, "\nError: must be valid uint16 value (0 - 511)\n",
         nullptr},
        {"term-length", "511", 1, NO_ERR, "",
         [&] { return server_->term_length == 511 && session_->more_cb.page_length == 511; }},
        {"show-table-max-colsize", "11", 1, ERR_INVALID_VALUE, "\nError: value must be a uint8 (12..256)\n",
         nullptr},
        {"show-table-max-colsize", "256", 1, ANY_FAILURE, "\nError: must be valid uint8 value\n", nullptr},
        {"show-table-max-colsize", "255", 1, NO_ERR, "",
         [&] { return server_->show_table_max_colsize == 255; }},
        {"with-defaults", "report-all-tagged", 1, NO_ERR, "",
         [&] { return g.session_defaults.with_defaults == 2 && session_->session_vars.with_defaults == 2; }},
        {"default-operation", "none", 1, NO_ERR, "",
         [&] { return session_->session_vars.default_operation == 1; }},
        {"test-option", "none", 1, NO_ERR, "", [&] { return session_->session_vars.test_option == 0; }},
        {"display-mode", "cbor", 1, NO_ERR, "", [&] { return session_->session_vars.display_mode == 8; }},
        {"display-mode", "html", 1, ERR_INVALID_VALUE,
         "\nError: value must be 'plain', 'prefix', 'module', 'xml', 'xml-nons', or 'json'\n", nullptr},
        {"fixorder", "0", 1, NO_ERR, "", [&] { return !session_->session_vars.fixorder; }},
        {"fixorder", "yes", 1, ERR_INVALID_VALUE, "\nError: value must be 'true' or 'false'\n", nullptr},
        {"break-key-mode", "command", 1, NO_ERR, "", [&] { return server_->break_key_mode == 2; }},
        {"autodevices", "true", 2, ERR_OPERATION_FAILED, "\nError: not supported in server mode\n", nullptr},
        {"autodevices", "false", 1, NO_ERR, "", [&] { return !g.autodevices && !server_->autodevices; }},
        {"allow-shell", "true", 2, ERR_ACCESS_DENIED, "\nError: This is a read-only variable\n", nullptr},
        {"python-command", "/bin/true", 2, ERR_ACCESS_DENIED, "\nError: This is a read-only variable\n",
         nullptr},
        {"time-rpcs-stats-file", "a b", 1, ERR_INVALID_VALUE, "\nError: invalid filespec value 'a b'\n",
         nullptr},
        {"default-module", "9bad", 1, ERR_INVALID_VALUE, "\nError: must be a valid module name\n", nullptr},
        {"default-module", "ietf-interfaces", 1, NO_ERR, "",
         [&] { return S(get_default_module()) == "ietf-interfaces"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        ASSERT_NE(config_var(c.name), nullptr);
        // Copied into a string of its own before the call, since the variable's value may be
        // changed by it.
        const std::string before = text_of(c.name);
        // Some settings are refused only in mode 2, such as autodevices and allow-shell, so the
        // mode is set just for the call.
        server_->program_mode = c.program_mode;
        // Info level, because the line that confirms a stored value is looked for as well as the
        // errors.
        LogCapture log(LOG_DEBUG_INFO);
        const status_t res =
            handle_config_assign(server_, session_, config_var(c.name)->val, nullptr, X(c.text));
        // Restored at once, ahead of the assertions, so that a fatal one cannot leave the context
        // in the row's mode.
        server_->program_mode = 1;
        if (c.status == ANY_FAILURE) {
            EXPECT_NE(res, NO_ERR);
            EXPECT_NE(res, ERR_INVALID_VALUE);
        } else {
            EXPECT_EQ(res, c.status);
        }
        if (res == NO_ERR) {
            EXPECT_EQ(text_of(c.name), c.text);
            EXPECT_NE(log.text().find("\nSystem variable set\n"), std::string::npos);
            // An accepted row must bring its check with it; calling an empty std::function would
            // throw instead of reporting a failure.
            ASSERT_TRUE(c.applied);
            EXPECT_TRUE(c.applied());
        } else {
            EXPECT_EQ(text_of(c.name), before) << "text kept";
            // The message is searched for only on refusal, so the empty strings in the accepted
            // rows are not used.
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
    }
    // The refused python-command row must not have reached the setting behind the getter either.
    EXPECT_STREQ(get_python_command(), "/usr/bin/python3");
}

// A session other than the default one keeps its own copy while use-session-vars is on; the
// settings without a session copy are written to the global record from any session.
TEST_F(ConfigVars, NonDefaultSessionKeepsItsCopyAndGlobalOnlySettingsStillApply) {
    session_cb_t *other = new_session_cb(server_, nullptr);
    ASSERT_NE(other, nullptr);
    // This and the next assertion fix the two conditions for a separate copy: the session is not
    // the default one, and use-session-vars is on.
    ASSERT_FALSE(other->default_session);
    ASSERT_TRUE(get_use_session_vars());
    const quarn_vars_t &g = *get_quarn_vars();
    LogCapture log(LOG_DEBUG_NONE);
    ASSERT_EQ(handle_config_assign(server_, other, config_var("display-mode")->val, nullptr, X("json")),
              NO_ERR);
    // The value lands in this session alone: its display mode becomes 6, while the global default
    // and the default session both stay at 1.
    EXPECT_EQ(other->session_vars.display_mode, 6u);
    EXPECT_EQ(g.session_defaults.display_mode, 1u);
    EXPECT_EQ(session_->session_vars.display_mode, 1u);
    // The variable's text is not kept per session, so it reads "json" even though the global
    // setting did not move.
    EXPECT_EQ(text_of("display-mode"), "json");
    ASSERT_FALSE(get_config_autosave());
    // config-autosave has no copy in the session, so the same call from the same session changes
    // the global value this time.
    ASSERT_EQ(handle_config_assign(server_, other, config_var("config-autosave")->val, nullptr, X("true")),
              NO_ERR);
    EXPECT_TRUE(get_config_autosave());
    free_session_cb(other);
}

// The runner's `$$name =` line: a setting through its checks, a system variable refused, a new
// name a plain global; insecure-ok on is announced.
TEST_F(ConfigVars, GlobalAssignmentLinesReachTheSettings) {
    struct Case {
        const char *line;
        status_t status;
    };
    // Warning level is needed for the insecure-ok announcement at the end; this one capture covers
    // the whole test.
    LogCapture log(LOG_DEBUG_WARN);
    for (const Case &c : {Case{"$$indent = 10", ERR_INVALID_VALUE}, Case{"$$indent = 4", NO_ERR},
                          Case{"$$HOME = /tmp", ERR_VARIABLE_IS_READ_ONLY}, Case{"$$mine = 4", NO_ERR}}) {
        // The runner takes a non-const buffer, so each line is copied into a string whose memory
        // it may write to.
        std::string line = c.line;
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 1), c.status)
            << c.line;
    }
    // Only the second indent line was accepted; the setting and the variable's text must both show
    // 4, not the refused 10.
    EXPECT_EQ(get_indent(), 4);
    EXPECT_EQ(text_of("indent"), "4");
    // The 4 is the length of the name, not the value assigned to it.
    qmx_var_t *mine = var_find_global(server_->runstack_context, X("mine"), 4, 0);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->vartype, VAR_TYP_GLOBAL);
    // The refused `$$HOME` line must have left the test directory in place rather than /tmp.
    EXPECT_EQ(S(var_find_global(server_->runstack_context, X("HOME"), 4, 0)->val->v.str), dir_.str());
    // A system variable whose environment variable is unset reads as empty, not as missing.
    qmx_var_t *host = var_find_global(server_->runstack_context, X("HOSTNAME"), 8, 0);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(S(host->val->v.str), "");
    // Off beforehand, so that both the setting and the warning below can be put down to the line
    // that follows.
    ASSERT_FALSE(get_insecure_ok());
    std::string line = "$$insecure-ok = true";
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 1), NO_ERR);
    EXPECT_TRUE(get_insecure_ok());
    EXPECT_NE(log.text().find("Warning: insecure-ok is on"), std::string::npos) << log.text();
}

// The connect settings typed as `$$` lines land in the connect parameter set in the type of
// its node, made when the set has none; a text the type refuses changes nothing.
TEST_F(ConfigVars, ConnectVariablesSetTheConnectParameters) {
    // The same set is read before and after the lines run, so the assignments have to change it in
    // place and not replace it.
    val_value_t *set = get_connect_valset();
    ASSERT_NE(set, nullptr);
    const auto parm = [set](const char *name) -> std::string {
        const val_value_t *val = val_find_child(set, nullptr, X(name));
        if (!val) {
            return "<absent>";
        }
        // The value's fields depend on its base type, so the type is tested before one is read: an
        // enum gives its name, a boolean its truth value, the rest their string.
        return val->btyp == QMX_BT_ENUM      ? S(val->v.enu.name)
               : val->btyp == QMX_BT_BOOLEAN ? (val->v.boo ? "true" : "false")
                                             : S(val->v.str);
    };
    // Must be absent at first, as the json line is meant to show a parameter being created. The
    // second user line, by contrast, shows an existing one being replaced.
    ASSERT_EQ(parm("encoding"), "<absent>");
    const struct {
        const char *line;
        status_t status;
        const char *name;
        const char *held;  // the parameter afterwards
        const char *message;
    } cases[] = {
        {"$$user = bob", NO_ERR, "user", "bob", ""},
        {"$$user = carol", NO_ERR, "user", "carol", ""},
        {"$$server = 192.0.2.7", NO_ERR, "server", "192.0.2.7", ""},
        {"$$encoding = json", NO_ERR, "encoding", "json", ""},
        {"$$encoding = yaml", ERR_VALUE_NOT_IN_SET, "encoding", "json",
         "\nError: setting connect val 'encoding' failed (value not in set)\n"},
        {"$$ssl-fallback-ok = true", NO_ERR, "ssl-fallback-ok", "true", ""},
    };
    // The yaml line depends on the json line before it: the enum refuses the text, and the
    // parameter must still hold "json" from that earlier row.
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        std::string line = c.line;
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 1), c.status)
            << c.line;
        EXPECT_EQ(parm(c.name), c.held) << c.line;
        // On accepted rows the message is empty and a search for it succeeds at once, so this
        // check bites only on the refused one.
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.line << ": " << log.text();
    }
    LogCapture log(LOG_DEBUG_ERROR);
    // A name with no definition behind it is refused, and no parameter may be added for it.
    EXPECT_EQ(set_connect_parameter(X("no-such-parameter"), X("1")), ERR_DEFINITION_NOT_FOUND);
    EXPECT_NE(
        log.text().find("\nError: setting connect val 'no-such-parameter' failed (definition not found)\n"),
        std::string::npos)
        << log.text();
    EXPECT_EQ(parm("no-such-parameter"), "<absent>");
}

// With use-session-vars on, a global made while a session is current is that session's: not
// seen from the default session, seen again when the session is current again, and gone with
// its profile without leaving the run stack pointing at it. The log level follows the session.
TEST_F(ConfigVars, NewGlobalsBelongToTheCurrentSession) {
    status_t res = NO_ERR;
    session_cfg_t *cfg = make_session_cfg(X("s1"), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                          nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    session_cb_t *other = new_session_cb(server_, cfg);
    ASSERT_NE(other, nullptr);
    // Hands the profile to the session record, so that freeing the session also frees cfg. The
    // test does not free it itself.
    other->profile_owned = TRUE;
    // Set before the session is made current, since that switch is what carries the level over to
    // the log.
    other->session_vars.log_level = LOG_DEBUG_WARN;
    const log_debug_t global_level = get_quarn_vars()->session_defaults.log_level;
    // If the two levels were equal, the switches below would prove nothing.
    ASSERT_NE(global_level, LOG_DEBUG_WARN);
    auto run = [&](session_cb_t *record, const char *text) {
        std::string line = text;
        return quarn_run_line(server_, record, reinterpret_cast<xmlChar *>(line.data()), 1);
    };
    // Looks the name up through the run stack, so the answer depends on which session is current
    // at that moment.
    auto seen = [&]() { return var_find_global(server_->runstack_context, X("mine"), 4, 0) != nullptr; };

    set_current_session(server_, other);
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_WARN);
    ASSERT_EQ(run(other, "$$mine = 4"), NO_ERR);
    EXPECT_TRUE(seen());
    // The new variable is held in the profile's own queue, which ties its life to the profile.
    EXPECT_EQ(dlq_count(&cfg->varQ), 1u);
    // Going back to the default session restores the global log level and hides the variable
    // without deleting it, as the next switch shows.
    set_current_session(server_, session_);
    EXPECT_EQ(log_get_debug_level(), global_level);
    EXPECT_FALSE(seen());
    set_current_session(server_, other);
    EXPECT_TRUE(seen());
    // Freed while it is still the current session, the case in which the run stack refers to the
    // profile's queue. Neither other nor cfg may be used from here on.
    free_session_cb(other);
    // The run stack must have let go of the session's queue; otherwise the lookup on the next line
    // would walk freed memory.
    EXPECT_EQ(runstack_get_que(server_->runstack_context, RUNSTACK_QUE_SESSION), nullptr);
    EXPECT_FALSE(seen());
    // Gives the engine a live current session again before TearDown stops it.
    set_current_session(server_, session_);
}

}  // namespace
