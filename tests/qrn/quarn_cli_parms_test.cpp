// Start-up parameters through a real start-up: the command line parsed by the core's parser, a
// .conf file under it, the container's defaults, and each parameter landing in the configuration
// record, the default context or the connect parameter set, where the `$$` variables and later
// commands read them.

#include "quarn_cli_parms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "api-yangapi.h"
#include "qmx_settings.h"
#include "quarn.h"
#include "quarn_callhome.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"

namespace {

using tesk_test::S;
using tesk_test::X;

class StartupParms : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    }
    void TearDown() override { stop(); }

    // Starts the engine with these arguments after the program name; the failure's text, or "".
    // At write level help reaches standard output and the log stays quiet unless a test asks.
    std::string start(std::vector<std::string> args, int mode = 1, log_debug_t level = LOG_DEBUG_WRITE) {
        args.insert(args.begin(), "prog");
        argv_ = std::make_unique<tesk_test::Argv>(std::move(args));
        try {
            api_ = std::make_unique<tesk::YangAPI>(argv_->argc(), argv_->argv(), mode, &quit_, level);
        } catch (const std::exception &e) {
            return e.what();
        }
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        return server_ ? "" : "no default context";
    }
    void stop() {
        lock_ = api_lock_t();
        api_.reset();
        server_ = nullptr;
    }
    std::string config_var(const char *name) {
        qmx_var_t *var = find_var_by_kind(server_->runstack_context, X(name),
                                          static_cast<uint32_t>(S(X(name)).size()), VAR_TYP_GLOBAL);
        return var && var->vartype == VAR_TYP_CONFIG && var->val ? S(var->val->v.str) : "<none>";
    }
    // The connect parameter's text: an enumeration's name or a string.
    static std::string connect_parm(const char *name) {
        const val_value_t *parm =
            get_connect_valset() ? val_find_child(get_connect_valset(), nullptr, X(name)) : nullptr;
        if (!parm) {
            return "<absent>";
        }
        return parm->btyp == QMX_BT_ENUM ? S(parm->v.enu.name) : S(parm->v.str);
    }
    std::string file(const std::string &name, const std::string &text) {
        const std::string path = dir_.str() + "/" + name;
        tesk_test::write_file(path, text);
        return path;
    }

    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    std::unique_ptr<tesk_test::Argv> argv_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    bool quit_ = false;
};

// Each argument form the core's parser takes lands in its setting; its errors stop start-up.
TEST_F(StartupParms, ArgumentFormsReachTheirSettings) {
    struct Case {
        std::vector<std::string> args;
        const char *failure;  // "" for a start-up that succeeds
        const char *var;      // the `$$` variable read back
        const char *text;
    };
    const Case cases[] = {
        {{"--indent=4"}, "", "indent", "4"},
        {{"--indent", "5"}, "", "indent", "5"},
        {{"-indent=6"}, "", "indent", "6"},
        {{"--display-mode=json"}, "", "display-mode", "json"},
        {{"--display-mode=html"}, "", "display-mode", "plain"},
        {{"--echo-rep=false"}, "", "echo-replies", "false"},  // a unique prefix
        {{"--autohistory=false", "--no-aliases"}, "", "autohistory", "false"},
        // A boolean needs its value; only a leaf of type empty stands alone.
        {{"--optional"}, "quarn_init returned error ('empty value')", nullptr, nullptr},
        {{"--default-module=ietf-interfaces"}, "", "default-module", "ietf-interfaces"},
        {{"--term-length=100"}, "", "term-length", "100"},
        {{"--bad-data=warn"}, "", "bad-data", "warn"},
        {{"--config-edit-mode=manual"}, "", "config-edit-mode", "manual"},
        {{"--match-names=one-nocase"}, "", "match-names", "one-nocase"},
        {{"--indent=10"}, "quarn_init returned error ('value not in range')", nullptr, nullptr},
        {{"--indent"}, "quarn_init returned error ('empty value')", nullptr, nullptr},
        {{"--no-such=1"}, "quarn_init returned error ('unknown parameter')", nullptr, nullptr},
        {{"--auto=true"}, "quarn_init returned error ('ambiguous command')", nullptr, nullptr},
        {{"--help=1"}, "quarn_init returned error ('invalid value')", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        const std::string failure = start(c.args);
        EXPECT_EQ(failure, c.failure);
        if (failure.empty() && c.var) {
            EXPECT_EQ(config_var(c.var), c.text);
        }
        stop();
    }
}

// Parameters without a variable of their own: flags, leaf-lists and the context's switches.
TEST_F(StartupParms, FlagsAndListsReachTheContextAndRecord) {
    ASSERT_EQ(start({"--no-aliases", "--kqshell-exec-ok", "--with-yanglib-cache=false", "--callhome-user=ann",
                     "--callhome-user=bob", "--callhome-port=4400", "--show-table-force=width",
                     "--break-key-mode=command", "--run-command=sget /x", "--restrict-edit-mode",
                     "--batch-mode=true", "--binary-input-mode=base64"}),
              "");
    EXPECT_TRUE(server_->no_aliases);
    EXPECT_TRUE(server_->kqshell_exec_ok);
    EXPECT_FALSE(server_->with_yanglib_cache);
    EXPECT_EQ(server_->break_key_mode, QRN_BREAK_KEY_COMMAND);
    EXPECT_EQ(server_->show_table_force, QRN_FORCE_TABLE_WIDTH);
    EXPECT_EQ(server_->callhome_port, 4400u);
    const quarn_vars_t &v = *get_quarn_vars();
    EXPECT_EQ(v.callhome_port, 4400u);
    EXPECT_EQ(S(v.run_command), "sget /x");
    EXPECT_TRUE(v.restrict_edit_mode);
    EXPECT_TRUE(v.batch_mode);
    EXPECT_TRUE(v.binary_input_mode);
    ASSERT_EQ(callhome_user_count(), 2u);
    EXPECT_STREQ(callhome_user(0), "ann");
    EXPECT_STREQ(callhome_user(1), "bob");
    // The first session takes the settings the parameters gave.
    ASSERT_NE(server_->cur_session, nullptr);
    EXPECT_EQ(server_->cur_session->session_vars.display_mode, v.session_defaults.display_mode);
}

// A --config file fills what the command line left out; the command line wins; a file that
// cannot be opened stops start-up.
TEST_F(StartupParms, ConfigFileValuesBecomeVariablesUnderTheCommandLine) {
    const std::string conf = file("engine.conf",
                                  "ravav-evu {\n  indent 7\n  timeout 41\n  display-mode xml\n"
                                  "  user fileuser\n  autohistory false\n}\n");
    struct Case {
        std::vector<std::string> args;
        const char *indent;
        const char *timeout;
        const char *display;
    };
    const Case cases[] = {
        {{"--config=" + conf}, "7", "41", "xml"},
        {{"--config", conf, "--timeout=50"}, "7", "50", "xml"},
        {{"--display-mode=json", "--config=" + conf, "--indent=3"}, "3", "41", "json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(start(c.args), "");
        EXPECT_EQ(config_var("indent"), c.indent);
        EXPECT_EQ(config_var("timeout"), c.timeout);
        EXPECT_EQ(config_var("display-mode"), c.display);
        EXPECT_EQ(config_var("autohistory"), "false");
        EXPECT_EQ(connect_parm("user"), "fileuser");
        EXPECT_EQ(S(get_quarn_vars()->config_file), conf);
        stop();
    }
    EXPECT_EQ(start({"--config=" + dir_.str() + "/missing.conf"}),
              "quarn_init returned error ('cannot open file')");
    stop();
    // A parameter the container does not have is refused in the file as on the command line.
    const std::string bad = file("bad.conf", "ravav-evu {\n  no-such 1\n}\n");
    EXPECT_EQ(start({"--config=" + bad}), "quarn_init returned error ('unknown parameter')");
}

TEST_F(StartupParms, NoConfigLogsThatItSkipsTheDefaultFile) {
    const std::string line = "\nSkipping default config file because --no-config specified";
    for (bool given : {true, false}) {
        SCOPED_TRACE(given);
        std::string text;
        {
            tesk_test::LogCapture log(LOG_DEBUG_INFO);
            ASSERT_EQ(start(given ? std::vector<std::string>{"--no-config"}
                                  : std::vector<std::string>{"--indent=2"},
                            1, LOG_DEBUG_INFO),
                      "");
            stop();
            text = log.text();
        }
        EXPECT_EQ(text.find(line) != std::string::npos, given) << text;
    }
}

// Inside the desktop program the file parameters are ignored; the command-line client takes them.
TEST_F(StartupParms, DesktopProgramIgnoresFileParameters) {
    // The named aliases file does not exist, and start-up stops on an aliases file it cannot read:
    // it is not read here.
    const std::vector<std::string> args = {
        "--aliases-file=/tmp/a.al",      "--history-file=/tmp/h.hist",        "--uservars-file=/tmp/u.xml",
        "--test-suite-file=/tmp/t.conf", "--time-rpcs-stats-file=/tmp/s.txt", "--autoaliases=false"};
    struct Case {
        int mode;
        bool taken;
    };
    for (const Case c : {Case{4, false}, Case{1, true}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(start(args, c.mode), "");
        const quarn_vars_t &v = *get_quarn_vars();
        const auto expect_path = [&](const char *actual, const char *given, const char *default_name) {
            if (c.taken) {
                EXPECT_STREQ(actual, given);
            } else {
                ASSERT_NE(actual, nullptr);
                EXPECT_NE(
                    std::string(actual).find("/.config/TeskWorks/vure-zuzed/" + std::string(default_name)),
                    std::string::npos)
                    << actual;
            }
        };
        expect_path(v.aliases_file, "/tmp/a.al", ".quarn_pro_aliases");
        expect_path(to_char(server_->history_file), "/tmp/h.hist", ".quarn_pro_history");
        expect_path(v.uservars_file, "/tmp/u.xml", "quarn_pro_uservars.xml");
        expect_path(v.test_suite_file, "/tmp/t.conf", "quarn_pro_tests.conf");
        expect_path(v.time_rpcs_stats_file, "/tmp/s.txt", "quarn_pro_rpc_stats.txt");
        EXPECT_EQ(config_var("aliases-file"), c.taken ? "/tmp/a.al" : S(X(v.aliases_file)));
        stop();
    }
}

// The transport left at its default becomes tls for a RESTCONF connect; one given stays.
TEST_F(StartupParms, DefaultTransportFollowsRestconf) {
    struct Case {
        std::vector<std::string> args;
        const char *transport;
    };
    const Case cases[] = {
        {{}, "ssh"},
        {{"--protocols=netconf1.1"}, "ssh"},
        {{"--protocols=restconf"}, "tls"},
        {{"--protocols=restconf", "--transport=tcp"}, "tcp"},
        {{"--transport=ssh", "--protocols=restconf"}, "ssh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.front());
        ASSERT_EQ(start(c.args), "");
        EXPECT_EQ(connect_parm("transport"), c.transport);
        stop();
    }
}

TEST_F(StartupParms, BriefBeatsFull) {
    struct Case {
        std::vector<std::string> args;
        uint32_t help_mode;
    };
    const Case cases[] = {
        {{}, 2}, {{"--brief"}, 1}, {{"--full"}, 3}, {{"--full", "--brief"}, 1}, {{"--brief", "--full"}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        ASSERT_EQ(start(c.args), "");
        EXPECT_EQ(get_quarn_vars()->help_mode, c.help_mode);
        EXPECT_FALSE(get_quarn_vars()->help_requested);
        stop();
    }
}

// Help prints the version line and the start-up parameters, then start-up stops with its quit flag.
TEST_F(StartupParms, HelpPrintsTheParametersAndQuits) {
    tesk::YangAPI::enableStdout();
    testing::internal::CaptureStdout();
    const std::string failure = start({"--help", "--brief"});
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(quit_);
    EXPECT_FALSE(quarn_startup_finished());
    EXPECT_EQ(out.rfind("\nravav-evu version ", 0), 0u) << out;
    EXPECT_NE(out.find("\n\n  Usage:\n\n    ravav-evu [parameters]"), std::string::npos) << out;
}

// The saving switches and autotest are the command-line client's only.
TEST_F(StartupParms, SavingSwitchesOnlyInProgramModeOne) {
    const std::vector<std::string> on = {"--autodevices=true",       "--autoschemaservers=true",
                                         "--autosessions=true",      "--autousers=true",
                                         "--autoeventhandlers=true", "--autotest=true"};
    const std::vector<std::string> off = {"--autodevices=false",       "--autoschemaservers=false",
                                          "--autosessions=false",      "--autousers=false",
                                          "--autoeventhandlers=false", "--autotest=false"};
    struct Case {
        int mode;
        const std::vector<std::string> *args;
        bool expected;
    };
    for (const Case &c : {Case{1, &off, false}, Case{2, &on, false}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(start(*c.args, c.mode), "");
        const quarn_vars_t &v = *get_quarn_vars();
        for (boolean flag :
             {v.autodevices, v.autoschemaservers, v.autosessions, v.autousers, v.autoeventhandlers,
              v.autotest, server_->autodevices, server_->autoschemaservers, server_->autosessions,
              server_->autousers, server_->autoeventhandlers}) {
            EXPECT_EQ(flag != FALSE, c.expected);
        }
        stop();
    }
}

// Echo-notifs not given follows autonotif; given, it keeps its own value.
TEST_F(StartupParms, EchoNotifsFollowsAutonotifWhenNotGiven) {
    struct Case {
        int mode;
        std::vector<std::string> args;
        bool echo;
    };
    const Case cases[] = {
        {2, {}, false},
        {2, {"--autonotif=true"}, true},
        {2, {"--autonotif=true", "--echo-notifs=false"}, false},
        {2, {"--echo-notifs=true"}, true},
        {1, {"--echo-notifs=false"}, false},
        {1, {"--autonotif=false"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.args.size()));
        ASSERT_EQ(start(c.args, c.mode), "");
        EXPECT_EQ(get_quarn_vars()->session_defaults.echo_notifs != FALSE, c.echo);
        EXPECT_EQ(config_var("echo-notifs"), c.echo ? "true" : "false");
        stop();
    }
}

// Names the settings do not know stop start-up with 258; handle-bad-reply says which.
TEST_F(StartupParms, UnknownEnumerationNamesFailWithInvalidValue) {
    struct Case {
        const char *arg;
        const char *message;
    };
    const Case cases[] = {
        {"--break-key-mode=never", nullptr},
        {"--match-names=fuzzy", nullptr},
        {"--match-names-exec-mode=fuzzy", nullptr},
        {"--handle-bad-reply=ignore", "\nError: invalid handle-bad-reply value (ignore)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string text;
        std::string failure;
        {
            tesk_test::LogCapture log(LOG_DEBUG_ERROR);
            failure = start({c.arg}, 1, LOG_DEBUG_ERROR);
            text = log.text();
        }
        EXPECT_EQ(failure, "quarn_init returned error ('invalid value')");
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        stop();
    }
    ASSERT_EQ(start({"--handle-bad-reply=prune"}), "");
    EXPECT_EQ(qmx_get_handle_badreply(), QMX_BAD_REPLY_PRUNE);
}

// Parameters this build does not serve warn and do not stop start-up.
TEST_F(StartupParms, UnservedParametersOnlyWarn) {
    std::string text;
    {
        tesk_test::LogCapture log(LOG_DEBUG_WARN);
        ASSERT_EQ(
            start({"--yangmap=m.map", "--collector-port=9000", "--zmqapi-gateway-id=g"}, 1, LOG_DEBUG_WARN),
            "");
        stop();
        text = log.text();
    }
    for (const char *line :
         {"\nWarning: --yangmap parameter ignored; image not built WITH_YANGMAP=1",
          "\nWarning: UDP-Notif Collector disabled; rebuild WITH_YANG_PUSH=1 and WITH_YANG_PUSH2=1",
          "\nWarning: ZMQAPI not enabled so 'zmqapi-gateway-id' parameter ignored"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("zmqapi-responder-endpoint"), std::string::npos);
}

// A secret is shown masked in either argument form; others stay as they are.
TEST(StartupParmsLog, SecretsAreMaskedInShownArguments) {
    tesk_test::Argv args({"prog", "--password=pw9", "--enable-password", "pw8", "--user", "ann"});
    const char *shown[] = {"prog", "--password=****", "--enable-password", "****", "--user", "ann"};
    for (int i = 0; i < args.argc(); ++i) {
        EXPECT_EQ(quarn_cli_shown_arg(args.argc(), args.argv(), i), shown[i]) << i;
    }
}

}  // namespace
