// Disabled and hidden commands on a started engine: the start-up parameters fill the context's
// lists before the built-in commands are registered, requests that cannot be recorded fail
// instead of leaving the command usable, and the session-side checks mark a connected
// session's server rpcs.

#include "quarn_disabled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api-yangapi.h"
#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn.h"
#include "quarn_cmd.h"
#include "quarn_disabled_ses.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

using Entry = std::pair<std::string, std::string>;  // (module prefix or "*", name)

// Flattens a command list into pairs, in list order, so that comparing with an expected vector
// checks order and length as well as content. A record without a module becomes "*": "nc:show"
// gives {"nc", "show"} and plain "show" gives {"*", "show"}.
std::vector<Entry> entries(const dlq_hdr_t *list) {
    std::vector<Entry> out;
    for (auto *rec = dlq_firstRec<quarn_disabled_cmd_t>(list); rec; rec = dlq_nextRec(rec)) {
        out.emplace_back(rec->module ? S(rec->module) : "*", S(rec->name));
    }
    return out;
}

// Turns an exception into its text so that it can be compared with EXPECT_EQ. If nothing is thrown
// the result is "no failure", which then shows up in the mismatch; an exception not derived from
// std::exception passes through.
template <typename F>
std::string failure_text(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

// Runs each test against an engine it starts itself. SetUp prepares the environment, start creates
// the engine, takes the API lock and caches the server and its current session, and the test body
// then works on those control blocks directly with the lock held. TearDown calls stop, so a test
// may also stop and start again on its own.
class Disabled : public ::testing::Test {
protected:
    // Both variables are set before a test body can call start, because the engine has to be
    // created with HOME in the temporary directory and the module path in the source tree.
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    }
    void TearDown() override { stop(); }
    // Starts the engine as a host without the I/O thread, with these start-up parameters.
    void start(std::vector<std::string> args = {}) {
        // The program name takes argv[0], so the parameters begin at index 1. It is inserted
        // before any pointer is taken, since growing the vector could move the strings.
        args.insert(args.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &arg : args) {
            // These pointers refer to characters owned by args, which must not be resized or
            // changed while argv is in use.
            argv.push_back(arg.data());
        }
        // The closing null is not counted in argc: with one parameter args.size() is 2 while argv
        // holds three pointers.
        argv.push_back(nullptr);
        api_ = std::make_unique<tesk::YangAPI>(static_cast<int>(args.size()), argv.data(), 1);
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        // A fatal assertion in a helper returns from the helper alone; the calling test body
        // carries on.
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_NE(session_, nullptr);
    }
    // Releases the lock before destroying the engine it belongs to. Calling it twice is harmless,
    // as happens when a test stops the engine and TearDown follows. server_ and session_ keep
    // their old values, so they must not be used until the next start.
    void stop() {
        lock_ = api_lock_t();
        api_.reset();
    }
    // Walks the module itself: the finders skip an rpc once it is marked disabled.
    static obj_template_t *rpc(const char *module, const char *name) {
        // An unknown module gives a null first object, so the loop is skipped and the failure
        // below reports it just like a missing rpc.
        qmx_module_t *mod = qmx_find_module(X(module), nullptr);
        for (auto *obj = mod ? dlq_firstRec<obj_template_t>(&mod->datadefQ) : nullptr; obj;
             obj = dlq_nextRec(obj)) {
            if (obj_is_rpc(obj) && S(obj_get_name(obj)) == name) {
                return obj;
            }
        }
        // Records the failure without ending the test, so a caller that needs the object has to
        // check for null itself.
        ADD_FAILURE() << "no rpc " << module << ":" << name;
        return nullptr;
    }
    // The session's module list as autoload leaves it; the records are the test's.
    void add_session_module(const char *module) {
        // The queue links live inside the record, so its address must not change while it is
        // queued. Holding each record through a unique_ptr keeps it in place when the vector
        // grows.
        auto &ptr = modptrs_.emplace_back(std::make_unique<modptr_t>());
        ptr->mod = qmx_find_module(X(module), nullptr);
        // Checked before queueing, so a record without a module does not reach the session's list.
        ASSERT_NE(ptr->mod, nullptr) << module;
        dlq_enque(&ptr->qhdr, &session_->modptrQ);
    }
    void clear_session_modules() {
        // Every record is unlinked before the vector frees them; the other order would leave the
        // session's queue pointing at freed memory.
        while (dlq_dequeRec<modptr_t>(&session_->modptrQ)) {
        }
        modptrs_.clear();
    }

    // Members are destroyed in reverse order of declaration, so the directory outlives the guard
    // that points HOME at it, and the lock goes before the engine.
    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    session_cb_t *session_ = nullptr;
    // Owns the records linked into session_->modptrQ; a test that adds some must call
    // clear_session_modules before the engine is stopped.
    std::vector<std::unique_ptr<modptr_t>> modptrs_;
};

// Starts a new engine for every row and compares three views of the result: the raw lists, the
// registered commands, and the hidden flag on the rpcs.
TEST_F(Disabled, StartupParametersFillTheListsBeforeRegistration) {
    struct Case {
        std::vector<std::string> args;
        std::vector<Entry> disabled;
        std::vector<Entry> hidden;
        // Names that must have no registered command after start-up; the other names tried below
        // must still have one.
        std::vector<const char *> unregistered;
        std::vector<const char *> hidden_rpcs;  // of the command module
    };
    const Case cases[] = {
        {{}, {}, {}, {}, {}},
        {{"--disable-command=show"}, {{"*", "show"}}, {}, {"show"}, {}},
        {{"--hide-command=sget"}, {}, {{"*", "sget"}}, {}, {"sget"}},
        // A prefix limits the entry to the module with that prefix: "nc" is not the command
        // module's, so its sget stays visible and show stays registered.
        {{"--disable-command=nc:show", "--hide-command=nc:sget"}, {{"nc", "show"}}, {{"nc", "sget"}}, {}, {}},
        {{"--disable-command=re:show", "--disable-command=xget", "--hide-command=re:sget",
          "--hide-command=xget"},
         {{"re", "show"}, {"*", "xget"}},
         {{"re", "sget"}, {"*", "xget"}},
         {"show", "xget"},
         {"sget", "xget"}},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &arg : c.args) {
            label += arg + " ";
        }
        SCOPED_TRACE(label);
        start(c.args);
        EXPECT_EQ(entries(&server_->disabled_cmdQ), c.disabled);
        EXPECT_EQ(entries(&server_->hidden_cmdQ), c.hidden);
        // sget-config appears in no row, so it shows that an entry for sget does not also catch a
        // longer name beginning with it.
        for (const char *name : {"show", "sget", "xget", "sget-config"}) {
            const bool gone = std::find(c.unregistered.begin(), c.unregistered.end(), std::string(name)) !=
                              c.unregistered.end();
            EXPECT_EQ(find_quarn_command(server_, X(name)) == nullptr, gone) << name;
            // Registration and lookup must agree. With "nc:show" listed, asking for show under
            // "re" finds no match, and the command is registered too.
            EXPECT_EQ(is_a_disabled_command(server_, X("re"), X(name)) != FALSE, gone) << name;
            const bool hidden = std::find(c.hidden_rpcs.begin(), c.hidden_rpcs.end(), std::string(name)) !=
                                c.hidden_rpcs.end();
            // The rpc object is expected even for a command that was not registered, since
            // disabling drops the command and not the module's definition.
            ASSERT_NE(rpc("ravav-evu", name), nullptr) << name;
            EXPECT_EQ(obj_is_hidden(rpc("ravav-evu", name)) != FALSE, hidden) << name;
        }
        // Ends this row's engine so that the next start does not inherit its lists.
        stop();
    }
}

// The values lack a name, lack a module, have a second colon, or contain a space. Each must make
// the constructor throw, not start with the request ignored.
TEST_F(Disabled, AMalformedStartupValueStopsStartUp) {
    for (const char *arg : {"--disable-command=nc:", "--hide-command=:sget", "--disable-command=a:b:c",
                            "--disable-command=get config"}) {
        SCOPED_TRACE(arg);
        // argv takes pointers to writable characters, so the literal is copied first.
        std::string text(arg);
        char prog[] = "prog";
        char *argv[] = {prog, text.data(), nullptr};
        EXPECT_EQ(failure_text([&] { tesk::YangAPI api(2, argv, 1); }),
                  "quarn_init returned error ('invalid value')");
        // No instance may remain after the failed constructor; the next round creates another one
        // in the same process.
        EXPECT_EQ(tesk::YangAPI::instanceOrNull(), nullptr);
    }
}

TEST_F(Disabled, OneTextIsRecordedOrRefusedWhole) {
    start();
    struct Case {
        const char *text;
        status_t status;
        Entry entry;
    };
    const Case cases[] = {
        {"get-config", NO_ERR, {"*", "get-config"}},
        {"nc:get-config", NO_ERR, {"nc", "get-config"}},
        {"my-mod.v2:do_it", NO_ERR, {"my-mod.v2", "do_it"}},
        {nullptr, ERR_INVALID_VALUE, {}},
        {"", ERR_INVALID_VALUE, {}},
        {":get", ERR_INVALID_VALUE, {}},
        {"nc:", ERR_INVALID_VALUE, {}},
        {"nc:get:config", ERR_INVALID_VALUE, {}},
        {"get config", ERR_INVALID_VALUE, {}},
        {"nc :get", ERR_INVALID_VALUE, {}},
        {"9get", ERR_INVALID_VALUE, {}},
    };
    // Each text is tried against both lists, since one function serves both and the flag selects
    // the list.
    for (const boolean disabled : {TRUE, FALSE}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text ? c.text : "<null>") + (disabled ? " disabled" : " hidden"));
            dlq_hdr_t *list = disabled ? &server_->disabled_cmdQ : &server_->hidden_cmdQ;
            // The list not asked for is checked too, so a record put in the wrong one is noticed.
            dlq_hdr_t *other = disabled ? &server_->hidden_cmdQ : &server_->disabled_cmdQ;
            EXPECT_EQ(one_cli_disabled_command(server_, c.text ? X(c.text) : nullptr, disabled), c.status);
            const std::vector<Entry> expected =
                c.status == NO_ERR ? std::vector<Entry>{c.entry} : std::vector<Entry>{};
            // Success leaves exactly one record and refusal leaves none; "nc:get:config" must not
            // leave an "nc" and "get" pair behind.
            EXPECT_EQ(entries(list), expected);
            EXPECT_TRUE(entries(other).empty());
            // Empties both lists, so the next case again expects at most one record.
            cli_disable_commands_cleanup(server_);
        }
    }
}

TEST_F(Disabled, LookupsMatchNameAndModuleExactly) {
    start({"--disable-command=nc:get-config", "--disable-command=show", "--hide-command=nc:lock"});
    struct Case {
        const char *module;
        const char *name;
        bool disabled;
        bool hidden;
    };
    // An entry without a module matches under any module, so show is disabled for "re" and "ex"
    // alike. In the other direction, a query without a module finds get-config although its entry
    // is limited to "nc". Names must match in full and in case.
    const Case cases[] = {
        {"nc", "get-config", true, false},    {"ex", "get-config", false, false},
        {nullptr, "get-config", true, false}, {"re", "show", true, false},
        {"ex", "show", true, false},          {"nc", "Get-Config", false, false},
        {"nc", "get", false, false},          {"nc", "get-config-x", false, false},
        {"nc", "lock", false, true},          {"ex", "lock", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module ? c.module : "<any>") + ":" + c.name);
        const xmlChar *module = c.module ? X(c.module) : nullptr;
        EXPECT_EQ(is_a_disabled_command(server_, module, X(c.name)) != FALSE, c.disabled);
        // The hidden lookup requires a module, unlike the disabled one; the call without it is
        // tested separately below.
        if (module) {
            EXPECT_EQ(is_a_hidden_command(server_, module, X(c.name)) != FALSE, c.hidden);
        }
    }
    // The facade's rpc form reads the rpc's own module prefix.
    EXPECT_TRUE(command_is_disabled(rpc("riro-vazaduv", "get-config")));
    EXPECT_FALSE(command_is_disabled(rpc("riro-vazaduv", "get")));
    EXPECT_FALSE(command_is_disabled(nullptr));
    {
        tesk_test::LogCapture log;
        // Without a module the answer is FALSE even though "nc:lock" is hidden, and a missing
        // server is likewise answered with FALSE.
        EXPECT_FALSE(is_a_hidden_command(server_, nullptr, X("lock")));
        EXPECT_FALSE(is_a_disabled_command(nullptr, X("nc"), X("get-config")));
        EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
    }
}

// The names are recorded as disabled without a module and looked up under "nc", first outside
// configure mode and then in it. The records stay the same throughout; the session's mode alone
// changes the answer.
TEST_F(Disabled, ConfigureModeKeepsItsOwnOperations) {
    start();
    for (const char *name : {"edit-config", "copy-config", "delete-config", "cancel-commit", "commit",
                             "discard-changes", "lock", "create"}) {
        ASSERT_EQ(one_cli_disabled_command(server_, X(name), TRUE), NO_ERR);
    }
    // commit goes into the hidden list as well, so the same name can be compared in both lists
    // while the mode changes.
    ASSERT_EQ(one_cli_disabled_command(server_, X("commit"), FALSE), NO_ERR);
    struct Case {
        const char *name;
        bool in_config_mode;  // still disabled while the current session is in configure mode
    };
    // The first six are released in configure mode. lock and create stay disabled there, which
    // shows that the exception covers particular names and not every recorded command.
    const Case cases[] = {{"edit-config", false},   {"copy-config", false}, {"delete-config", false},
                          {"cancel-commit", false}, {"commit", false},      {"discard-changes", false},
                          {"lock", true},           {"create", true}};
    for (const boolean config_mode : {FALSE, TRUE}) {
        session_->config_mode = config_mode;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (config_mode ? " in configure mode" : ""));
            EXPECT_EQ(is_a_disabled_command(server_, X("nc"), X(c.name)) != FALSE,
                      config_mode ? c.in_config_mode : true);
        }
        // The hidden list has no exception.
        EXPECT_TRUE(is_a_hidden_command(server_, X("nc"), X("commit")));
    }
    session_->config_mode = FALSE;
}

// The facade reports plain success or failure, so the test compares its answer with the list: two
// accepted requests leave two records, and the three refused ones add nothing.
TEST_F(Disabled, FacadeDisableCallRecordsOrFails) {
    start();
    EXPECT_TRUE(api_->disableCommand("xget"));
    EXPECT_TRUE(api_->disableCommand("nc:get-config"));
    EXPECT_FALSE(api_->disableCommand(nullptr));
    EXPECT_FALSE(api_->disableCommand(""));
    EXPECT_FALSE(api_->disableCommand("nc:"));
    EXPECT_EQ(entries(&server_->disabled_cmdQ), (std::vector<Entry>{{"*", "xget"}, {"nc", "get-config"}}));
    EXPECT_TRUE(is_a_disabled_command(server_, X("re"), X("xget")));
    EXPECT_TRUE(command_is_disabled(rpc("ravav-evu", "xget")));
    EXPECT_FALSE(command_is_disabled(rpc("ravav-evu", "xget-config")));
    // Out of memory the call fails; the command is not reported as disabled.
    qmx_mem_fail_nth(1);
    EXPECT_FALSE(api_->disableCommand("sget"));
    // Allocation must work normally again before the lookup and the shutdown that follow.
    qmx_mem_fail_off();
    EXPECT_FALSE(is_a_disabled_command(server_, X("re"), X("sget")));
    stop();
    // With the engine stopped there is no list to record in, so the plain call returns an error
    // status.
    EXPECT_EQ(disable_command_api(X("xget")), ERR_OPERATION_FAILED);
}

TEST_F(Disabled, OutOfMemoryFailsTheRequestAndRecordsNothing) {
    start({"--disable-command=nc:commit", "--disable-command=show", "--hide-command=sget"});
    // Holds the parameters given to start, so the start-up step can be run again on them below.
    val_value_t *valset = get_cli_valset();
    ASSERT_NE(valset, nullptr);
    // Start-up has already recorded these parameters; without this the first refused request would
    // not find both lists empty.
    cli_disable_commands_cleanup(server_);
    for (const boolean disabled : {TRUE, FALSE}) {
        // The lambda clears the lists whatever the status was, so every run begins empty. After a
        // refused run both lists are checked before that, which catches a record left half made.
        const uint32_t n = tesk_test::sweep_refusals(10, disabled ? "disable" : "hide", [&] {
            const status_t res = one_cli_disabled_command(server_, X("nc:commit"), disabled);
            if (res != NO_ERR) {
                EXPECT_TRUE(dlq_isEmpty(&server_->disabled_cmdQ) && dlq_isEmpty(&server_->hidden_cmdQ));
            }
            cli_disable_commands_cleanup(server_);
            return res;
        });
        EXPECT_GT(n, 1u);
    }
    // Start-up's step stops at the first refusal with its status.
    const uint32_t n = tesk_test::sweep_refusals(20, "start-up step", [&] {
        const status_t res = init_cli_disabled_commands(server_, valset);
        cli_disable_commands_cleanup(server_);
        return res;
    });
    EXPECT_GT(n, 5u);
    // With memory available the same values give the full lists, in the order the parameters were
    // written.
    ASSERT_EQ(init_cli_disabled_commands(server_, valset), NO_ERR);
    EXPECT_EQ(entries(&server_->disabled_cmdQ), (std::vector<Entry>{{"nc", "commit"}, {"*", "show"}}));
    EXPECT_EQ(entries(&server_->hidden_cmdQ), (std::vector<Entry>{{"*", "sget"}}));
}

// Besides recording an entry, these calls clear the enabled state of the rpc itself, so both the
// list and the objects are checked.
TEST_F(Disabled, AliasAndBuiltinDisablingMarksTheRpcs) {
    start();
    EXPECT_EQ(disable_aliases_commands(server_), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&server_->disabled_cmdQ));
    EXPECT_TRUE(obj_is_enabled(rpc("ravav-evu", "alias")));
    // This switch is what makes disable_aliases_commands act; the call above returned NO_ERR and
    // recorded nothing without it.
    server_->no_aliases = TRUE;
    EXPECT_EQ(disable_aliases_commands(server_), NO_ERR);
    EXPECT_EQ(disable_builtin_command(server_, X("enable-password")), NO_ERR);
    // The alias call accounts for the first two records and the single built-in for the third, all
    // limited to the module prefix "re".
    EXPECT_EQ(entries(&server_->disabled_cmdQ),
              (std::vector<Entry>{{"re", "aliases"}, {"re", "alias"}, {"re", "enable-password"}}));
    for (const char *name : {"aliases", "alias", "enable-password"}) {
        EXPECT_FALSE(obj_is_enabled(rpc("ravav-evu", name))) << name;
    }
    EXPECT_TRUE(obj_is_enabled(rpc("ravav-evu", "show")));
    cli_disable_commands_cleanup(server_);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(disable_aliases_commands(server_), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
}

// Covers the two switches, alone and together, then the way the recorded edit commands behave
// inside and outside configure mode.
TEST_F(Disabled, ShellStartupRestrictsEditingToConfigureMode) {
    start();
    quarn_vars_t *vars = get_quarn_vars();
    // The test writes through the pointer, so the switches' earlier values are kept here and put
    // back at the end.
    const quarn_vars_t saved = *vars;
    vars->with_enable_mode = TRUE;
    vars->restrict_edit_mode = TRUE;
    // Outside the shell the switches do nothing.
    EXPECT_EQ(disable_shell_commands(server_, session_), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&server_->disabled_cmdQ));
    // From here on the program mode lets the switches take effect.
    server_->program_mode = 2;
    struct Switches {
        boolean enable;
        boolean restrict_edit;
        size_t records;
    };
    // The switches add up independently: enable mode gives 1 record, restricted editing gives 15,
    // and both give 16.
    for (const Switches &sw : {Switches{FALSE, FALSE, 0}, Switches{TRUE, FALSE, 1}, Switches{FALSE, TRUE, 15},
                               Switches{TRUE, TRUE, 16}}) {
        SCOPED_TRACE(std::to_string(sw.enable) + std::to_string(sw.restrict_edit));
        vars->with_enable_mode = sw.enable;
        vars->restrict_edit_mode = sw.restrict_edit;
        EXPECT_EQ(disable_shell_commands(server_, session_), NO_ERR);
        EXPECT_EQ(entries(&server_->disabled_cmdQ).size(), sw.records);
        EXPECT_EQ(is_a_disabled_command(server_, X("re"), X("enable-password")) != FALSE, sw.enable != FALSE);
        EXPECT_EQ(is_a_disabled_command(server_, X("re"), X("create")) != FALSE, sw.restrict_edit != FALSE);
        EXPECT_EQ(is_a_disabled_command(server_, X("nc"), X("commit")) != FALSE, sw.restrict_edit != FALSE);
        cli_disable_commands_cleanup(server_);
    }
    // Restricted editing alone stays on for the remaining checks.
    vars->with_enable_mode = FALSE;
    vars->restrict_edit_mode = TRUE;
    ASSERT_EQ(disable_shell_commands(server_, session_), NO_ERR);
    // Edit rpcs are recorded, not marked: configure mode still sends them.
    EXPECT_TRUE(obj_is_enabled(rpc("riro-vazaduv", "edit-config")));
    EXPECT_TRUE(obj_is_enabled(rpc("ravav-evu", "merge")));
    // The record for commit is limited to its module, so the same name under "ex" is untouched.
    EXPECT_FALSE(is_a_disabled_command(server_, X("ex"), X("commit")));
    session_->config_mode = TRUE;
    EXPECT_FALSE(is_a_disabled_command(server_, X("nc"), X("edit-config")));
    // Configure mode releases edit-config but not merge, although the same switch recorded both.
    EXPECT_TRUE(is_a_disabled_command(server_, X("re"), X("merge")));
    session_->config_mode = FALSE;
    // Out of memory part way, start-up stops with the status.
    cli_disable_commands_cleanup(server_);
    // Fifteen records are due with this switch, so the refusal comes after the work has begun, not
    // at the first allocation.
    qmx_mem_fail_after(6);
    EXPECT_EQ(disable_shell_commands(server_, session_), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    server_->program_mode = 1;
    vars->with_enable_mode = saved.with_enable_mode;
    vars->restrict_edit_mode = saved.restrict_edit_mode;
}

// The entries are recorded at start-up, and the rpcs of the session's modules are marked by a
// separate check. That check reads the session's module list, so the modules have to be added
// before it runs.
TEST_F(Disabled, AfterConnectServerRpcsFollowTheLists) {
    start({"--disable-command=get-config", "--disable-command=ncm:lock", "--hide-command=ncm:get-schema",
           "--hide-command=nc:kill-session"});
    add_session_module("riro-vazaduv");
    add_session_module("ietf-netconf-monitoring");
    check_server_commands_forced_disabled(server_, session_);
    struct Case {
        const char *module;
        const char *name;
        bool enabled;
        bool hidden;
    };
    // Disabled and hidden are separate marks: kill-session is hidden yet still enabled. get-config
    // was given without a module and so matches here, while get has no entry and keeps both
    // defaults.
    const Case cases[] = {
        {"riro-vazaduv", "get-config", false, false},
        {"riro-vazaduv", "lock", true, false},  // the disabled lock is ncm's, which has none
        {"riro-vazaduv", "kill-session", true, true},
        {"riro-vazaduv", "get", true, false},
        {"ietf-netconf-monitoring", "get-schema", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + ":" + c.name);
        obj_template_t *obj = rpc(c.module, c.name);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj_is_enabled(obj) != FALSE, c.enabled);
        EXPECT_EQ(obj_is_hidden(obj) != FALSE, c.hidden);
    }
    // Done while the session still exists, because its queue refers to records owned by the
    // fixture.
    clear_session_modules();
    tesk_test::LogCapture log;
    check_server_commands_forced_disabled(server_, nullptr);
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
}

// With server_commands off, get-schema of the monitoring module is disabled while the rpcs of the
// base module keep working. The first call, with the switch still on, must change nothing.
TEST_F(Disabled, WithoutServerCommandsOnlyTheBaseModuleStaysUsable) {
    start();
    add_session_module("riro-vazaduv");
    add_session_module("ietf-netconf-monitoring");
    EXPECT_EQ(check_cli_server_commands_disabled(server_, session_), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&server_->disabled_cmdQ));
    EXPECT_TRUE(obj_is_enabled(rpc("ietf-netconf-monitoring", "get-schema")));
    server_->server_commands = FALSE;
    // Out of memory the rpc is unusable all the same and the status says so.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(check_cli_server_commands_disabled(server_, session_), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    // The mark on the rpc and the record in the list are separate results: here the first was made
    // although the second failed.
    EXPECT_FALSE(obj_is_enabled(rpc("ietf-netconf-monitoring", "get-schema")));
    EXPECT_TRUE(dlq_isEmpty(&server_->disabled_cmdQ));
    // Connecting again records nothing twice.
    for (int connect = 0; connect < 2; ++connect) {
        EXPECT_EQ(check_cli_server_commands_disabled(server_, session_), NO_ERR);
        // The same single record is expected after both passes, so the second must recognise the
        // entry from the first instead of adding another.
        EXPECT_EQ(entries(&server_->disabled_cmdQ), (std::vector<Entry>{{"ncm", "get-schema"}}));
    }
    for (const char *name : {"get-config", "edit-config", "lock", "close-session"}) {
        EXPECT_TRUE(obj_is_enabled(rpc("riro-vazaduv", name))) << name;
        EXPECT_FALSE(is_a_disabled_command(server_, X("nc"), X(name))) << name;
    }
    clear_session_modules();
    // Puts the switch back before the engine is stopped.
    server_->server_commands = TRUE;
}

TEST_F(Disabled, ConfigCommitIsOfferedOnlyForACandidateTarget) {
    start();
    struct Case {
        boolean commit_mode;
        uint32_t target_id;
        bool offered;
    };
    // All four combinations are tried; the command is offered when commit mode is on and the
    // target id is 1, and either condition alone is not enough.
    for (const Case &c :
         {Case{TRUE, 1, true}, Case{TRUE, 0, false}, Case{FALSE, 1, false}, Case{FALSE, 0, false}}) {
        session_->session_vars.config_commit_mode = c.commit_mode;
        session_->default_target_id = c.target_id;
        EXPECT_EQ(need_config_commit_cmd(session_) != FALSE, c.offered) << c.commit_mode << c.target_id;
    }
    tesk_test::LogCapture log;
    // A missing session is answered with FALSE and logged as an internal error.
    EXPECT_FALSE(need_config_commit_cmd(nullptr));
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
}

}  // namespace
