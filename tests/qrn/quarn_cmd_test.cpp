// The command registry over the engine's own command module: the built-in table with its
// permission flags, the registration failures, the custom commands of the start-up parameters,
// and the engine's modules as the library's loader compiles them.

#include "quarn_cmd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hb_tree.h"
#include "obj_module.h"
#include "qmx/yang_module_fixture.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "support/test_util.h"
#include "val_child.h"
#include "val_set.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// The built-in commands by permission pattern: top_cmd, mode1_ok, mode2_ok, mode3_ok, where K
// is the shell's switch "kqshell-exec-ok".
const std::map<std::string, std::vector<std::string>> BY_PATTERN = {
    {"1111", {"cache", "mgrload", "nvsave", "show", "unset", "yanglib-cache"}},
    {"1110", {"alias", "aliases", "clear", "help", "history", "quit", "recall", "terminal"}},
    {"1100", {"callhome-server",   "callhome-user",
              "connect",           "eventlog",
              "event-handler-cfg", "event-handlers-cfg",
              "refresh-library",   "group",
              "record-test",       "session",
              "session-cfg",       "sessions-cfg",
              "user-cfg",          "users-cfg",
              "device-cfg",        "devices-cfg",
              "schema-server-cfg", "schema-servers-cfg",
              "start-session",     "stop-session",
              "test-suite",        "uservars"}},
    {"11K1",
     {"elif", "else", "end", "eval", "if", "log-debug", "log-error", "log-info", "log-warn", "run",
      "start-rpc-timing", "stop-rpc-timing", "while"}},
    {"11K0", {"cd", "fill", "list", "pwd", "run-shell", "sleep", "start-timer", "stop-timer"}},
    {"0111",
     {"action", "create", "delete", "delete-all", "get-walk", "insert", "merge", "remove", "remove-all",
      "replace", "save", "sget", "sget-config", "sget-data", "update-config", "xget", "xget-config",
      "xget-data"}},
    {"01K1", {"get-locks", "release-locks"}},
    {"0110", {"config", "exit"}},
    {"0101", {"subscribe", "unsubscribe"}},
    {"0100", {"auto-test", "rawrpc"}},
    {"1010", {"enable"}},
    {"0010", {"enable-password"}},
};

// The rpcs of the command module that configure mode uses as keywords, not as commands.
const std::vector<std::string> CONFIG_KEYWORDS = {"do", "config-commit", "gotop", "no", "apply", "return"};

// K takes the value of the shell switch and '1' is true; anything else reads as false. The pattern
// 01K1 therefore stands for 0111 with the switch on and 0101 with it off.
bool flag_of(char c, bool kq) {
    return c == 'K' ? kq : c == '1';
}

// Writes the four permission fields in the order of the BY_PATTERN keys, so a registered command
// can be compared with an expanded pattern as plain text. A nonzero field of whatever value gives
// '1'.
std::string flags_of(const quarn_command_t *c) {
    std::string out;
    for (boolean b : {c->top_cmd, c->mode1_ok, c->mode2_ok, c->mode3_ok}) {
        out += b ? '1' : '0';
    }
    return out;
}

// A module of custom commands: two plain rpcs, one hidden, one named as a built-in command.
const char *CUSTOM_BODY = R"(
  rpc backup { input { leaf dest { type string; } } }
  rpc restore;
  rpc secret { qmx:hidden; }
  rpc sget;
  container not-an-rpc;
)";

// A handler with the signature registration asks for, used where the registration itself has to
// fail. Its NO_ERR result plays no part in those checks.
status_t run_nothing(server_cb_t *, session_cb_t *, obj_template_t *, const xmlChar *, uint32_t) {
    return NO_ERR;
}

// Gives each test a loaded command module and a context of its own with an empty command tree.
// Built-in commands are not registered here, so a test that needs them calls
// register_builtin_commands itself, after setting the switches that shape the table.
class CommandRegistry : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function; the macro makes
        // this one stop as well, before it loads a module on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(WithGenericRoot::SetUp());
        const yang_module_fixture::Loaded own = load_file("ravav-evu");
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        quarn_ = own.mod;
        // The context is created by token and then looked up for its pointer. Both are kept: the
        // tests work through the pointer, while TearDown needs the token to remove the context.
        token_ = new_server_cb(X("cmd-test"), FALSE);
        cb_ = find_server_cb(token_, FALSE);
        ASSERT_NE(cb_, nullptr);
        cb_->autodevices = FALSE;
        cb_->autousers = FALSE;
        // The yanglib-cache command is registered only with this switch on, so the count of 85
        // used in the tests depends on it.
        cb_->with_yanglib_cache = TRUE;
        // The context comes with its empty registry.
        ASSERT_NE(cb_->cmdtree, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and then there may be no context to
        // release. Otherwise the commands go first, then the context that holds their tree, and
        // the base fixture last. A test that has already freed its tree is fine here, because
        // free_command_tree accepts a context without one.
        if (cb_) {
            free_command_tree(cb_);
            remove_server_cb(token_);
        }
        WithGenericRoot::TearDown();
    }

    // Custom and built-in commands share one tree, so this counts both kinds together.
    uint64_t count() const { return hb_tree_count(cb_->cmdtree); }

    // The start-up parameter set with one "custom-command" per value.
    val_value_t *custom_parms(const std::vector<std::string> &values) const {
        // The library's generic objects stand in for the start-up container, which start-up's
        // module part defines; the values carry the command module's namespace.
        qmx_module_t *generic = qmx_find_module(X("tesk-qmx"), nullptr);
        EXPECT_NE(generic, nullptr);
        // The caller owns the returned set and frees it as a whole; the values added below go with
        // their parent.
        val_value_t *parms = val_new_value();
        val_init_from_template(parms, qmx_get_gen_root());
        for (const std::string &v : values) {
            // The name and namespace are those of the real parameter, while the object assigned
            // next is only a generic leaf-list that lets several values of one name sit side by
            // side.
            val_value_t *value = val_make_string(qmx_get_mod_nsid(quarn_), X("custom-command"), X(v.c_str()));
            value->obj = obj_find_template_top(generic, generic->name, X("leaflist"));
            EXPECT_EQ(val_child_add(value, parms), NO_ERR) << v;
        }
        // Confirms that repeated values stay separate children: two strings given must make two
        // instances, not one that replaced the other.
        EXPECT_EQ(val_get_child_count(parms), values.size());
        return parms;
    }

    // Writes the custom-command module "cc" and runs add_custom_command over the values; the
    // log lines from info level up.
    std::string add_custom(const std::vector<std::string> &values, uint32_t program_mode = 1) {
        // The module file has to exist before add_custom_command runs, since the values refer to
        // it by name. The import supplies the qmx prefix that the hidden statement in the body
        // uses.
        write("cc", module("cc", CUSTOM_BODY, "1.1", "  import tesk-qmx { prefix qmx; }\n"));
        // Built before the log capture starts, so the returned text covers only the work on the
        // custom commands.
        val_value_t *parms = custom_parms(values);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // The result is NO_ERR even for a value that is refused. A refusal shows only in the log
        // text and in the registry, which is why callers look at those.
        EXPECT_EQ(add_custom_command(cb_, parms, program_mode), NO_ERR)
            << "custom commands never stop start-up";
        // The parameter set is gone before the caller looks up the commands, so a registered
        // command must not depend on the strings of its value.
        val_free_value(parms);
        return log.text();
    }

    qmx_module_t *quarn_ = nullptr;
    tesk::Token token_;
    // Stays null until SetUp has found the context; TearDown relies on that.
    server_cb_t *cb_ = nullptr;
};

TEST_F(CommandRegistry, BuiltinTableByPatternFollowsTheShellSwitch) {
    for (bool kq : {false, true}) {
        SCOPED_TRACE(kq ? "kqshell-exec-ok" : "no kqshell-exec-ok");
        // Each round needs an empty registry, because registering the table a second time would
        // stop at its first row with a duplicate.
        free_command_tree(cb_);
        ASSERT_EQ(create_command_tree(cb_), NO_ERR);
        // Set before registration, since the flags for the K positions are read back from the
        // command records that registration makes.
        cb_->kqshell_exec_ok = kq ? TRUE : FALSE;
        ASSERT_EQ(register_builtin_commands(cb_), NO_ERR);
        EXPECT_EQ(count(), 85u);
        // Counts the names in BY_PATTERN. With 85 in the registry, 85 in the table and each name
        // found, a command added to only one side makes the test fail.
        size_t listed = 0;
        for (const auto &[pattern, names] : BY_PATTERN) {
            std::string want;
            for (char c : pattern) {
                want += flag_of(c, kq) ? '1' : '0';
            }
            for (const std::string &name : names) {
                listed++;
                const quarn_command_t *c = find_quarn_command(cb_, X(name.c_str()));
                ASSERT_NE(c, nullptr) << name;
                EXPECT_EQ(flags_of(c), want) << name;
                EXPECT_EQ(S(c->name), name);
                EXPECT_FALSE(c->custom) << name;
                ASSERT_NE(c->rpc, nullptr) << name;
                EXPECT_EQ(S(obj_get_name(c->rpc)), name);
                EXPECT_EQ(S(obj_get_mod_name(c->rpc)), "ravav-evu") << name;
                // Until each command gets its own handler it is refused and nothing is sent.
                EXPECT_EQ(c->command_fn(cb_, nullptr, c->rpc, X(name.c_str()), name.size()),
                          ERR_OPERATION_NOT_SUPPORTED)
                    << name;
            }
        }
        EXPECT_EQ(listed, 85u);
        EXPECT_TRUE(dlq_isEmpty(&cb_->cmd_modQ)) << "built-in commands name no custom module";
    }
    // Both halves matter: the rpc exists in the module and yet has no command. The second check
    // rules out that a keyword is missing from the registry merely because its definition is gone.
    for (const std::string &keyword : CONFIG_KEYWORDS) {
        EXPECT_EQ(find_quarn_command(cb_, X(keyword.c_str())), nullptr) << keyword;
        EXPECT_NE(obj_find_template_top(quarn_, quarn_->name, X(keyword.c_str())), nullptr) << keyword;
    }
    EXPECT_EQ(find_quarn_command(cb_, X("SGET")), nullptr) << "lookups are case-sensitive";
    EXPECT_EQ(find_quarn_command(cb_, X("get-config")), nullptr) << "a server rpc is not a local command";
}

TEST_F(CommandRegistry, YanglibCacheOnlyWithItsSwitch) {
    cb_->with_yanglib_cache = FALSE;
    ASSERT_EQ(register_builtin_commands(cb_), NO_ERR);
    // One row of the 85 hangs on this switch, so turning it off leaves 84 and the other commands
    // stay in place.
    EXPECT_EQ(count(), 84u);
    EXPECT_EQ(find_quarn_command(cb_, X("yanglib-cache")), nullptr);
    EXPECT_NE(find_quarn_command(cb_, X("xget-data")), nullptr);
}

TEST_F(CommandRegistry, RegistrationFailures) {
    ASSERT_EQ(register_builtin_commands(cb_), NO_ERR);
    const quarn_command_t *sget = find_quarn_command(cb_, X("sget"));
    ASSERT_NE(sget, nullptr);
    struct Case {
        const char *module;
        const char *name;
        status_t res;
        const char *logged;
    };
    const Case cases[] = {
        {"ravav-evu", "sget", ERR_DUPLICATE_ENTRY, "\nError: 'sget' command already registered\n"},
        {"ravav-evu", "no-such-command", ERR_DEFINITION_NOT_FOUND, nullptr},
        {"ravav-evu", "saved-devices", ERR_DEFINITION_NOT_FOUND, nullptr},  // a container, not an rpc
        {"no-such-module", "backup", ERR_DEFINITION_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // The handler is borrowed from a registered command, so it is a valid one and the failure
        // can only come from the module or the name in the case.
        EXPECT_EQ(new_quarn_command(cb_, X(c.module), X(c.name), sget->command_fn, TRUE, TRUE, TRUE, TRUE),
                  c.res)
            << c.module << ":" << c.name;
        // A null text means the log is not checked for that case, not that it has to be empty.
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }
    // Compares pointers, not names: the refused duplicate must leave the very same record in the
    // tree, and none of the failed calls may add to the count.
    EXPECT_EQ(find_quarn_command(cb_, X("sget")), sget) << "the registered command stays";
    EXPECT_EQ(count(), 85u);
    // A second table into the same registry stops at its first row.
    EXPECT_EQ(register_builtin_commands(cb_), ERR_DUPLICATE_ENTRY);
}

TEST_F(CommandRegistry, TreeLifeCycle) {
    EXPECT_EQ(create_command_tree(nullptr), ERR_MISSING_PARAMETER);
    // SetUp's context already has its tree, so a second create is refused until the first tree is
    // freed; the create at the end of this test then succeeds.
    EXPECT_EQ(create_command_tree(cb_), ERR_INT_WRONG_INIT_SEQUENCE) << "one tree per context";
    free_command_tree(cb_);
    EXPECT_EQ(cb_->cmdtree, nullptr);
    // Freeing twice or freeing null must simply do nothing. There is no result to check; returning
    // normally is the test.
    free_command_tree(cb_);
    free_command_tree(nullptr);
    free_quarn_command(nullptr);
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // Looking up a command without a tree counts as a wrong call order: it gives null and also
        // logs an internal error, unlike an ordinary miss.
        EXPECT_EQ(find_quarn_command(cb_, X("sget")), nullptr);
        EXPECT_NE(log.text().find("\nError: INTERNAL in file"), std::string::npos) << log.text();
    }
    ASSERT_EQ(create_command_tree(cb_), NO_ERR);
    EXPECT_EQ(count(), 0u);
}

// The registry's own command module: taken from the first built-in command registered, never
// from a custom command's module or a failed registration, and gone with the registry.
TEST_F(CommandRegistry, TheCommandModuleLivesWithTheRegistry) {
    // The steps share one registry and run in order, each starting from what the one before left
    // behind. The custom command from the second step is still registered when the built-in table
    // is added.
    struct Step {
        const char *what;
        std::function<void()> run;
        bool engine_module;  // command_mod is the engine's module afterwards, else null
    };
    const Step steps[] = {
        {"a fresh registry", [] {}, false},
        {"a custom command", [&] { add_custom({"cc:backup"}); }, false},
        {"a command the module lacks",
         [&] {
             tesk_test::LogCapture quiet(LOG_DEBUG_INFO);
             EXPECT_EQ(new_quarn_command(cb_, X("ravav-evu"), X("no-such-command"), run_nothing, TRUE, TRUE,
                                         TRUE, TRUE),
                       ERR_DEFINITION_NOT_FOUND);
         },
         false},
        {"the built-in table", [&] { ASSERT_EQ(register_builtin_commands(cb_), NO_ERR); }, true},
        {"the registry freed", [&] { free_command_tree(cb_); }, false},
        {"a new empty registry", [&] { ASSERT_EQ(create_command_tree(cb_), NO_ERR); }, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // An ASSERT that fails inside a step leaves only its lambda, so the check of command_mod
        // below still runs for that step.
        step.run();
        EXPECT_EQ(cb_->command_mod, step.engine_module ? quarn_ : nullptr);
    }
}

TEST_F(CommandRegistry, CustomCommandValues) {
    struct Case {
        const char *value;
        const char *name;  // the command registered, or null
        // In program mode 1 a value without a suffix or with /T gives a top command, and /S gives
        // 0. Other suffixes are refused, including the empty one after a bare slash.
        int top;           // its top_cmd when registered
        const char *logged;
    };
    const Case cases[] = {
        {"cc:backup", "backup", 1, nullptr},
        {"cc:backup/T", "backup", 1, nullptr},
        {"cc:backup/S", "backup", 0, nullptr},
        {"cc:backup/X", nullptr, 0, "\nError: add custom-command 'cc:backup/X' failed (invalid value)"},
        {"cc:backup/ST", nullptr, 0, "\nError: add custom-command 'cc:backup/ST' failed (invalid value)"},
        {"cc:backup/", nullptr, 0, "\nError: add custom-command 'cc:backup/' failed (invalid value)"},
        {"backup", nullptr, 0, "\nMissing module name in parameter"},
        {"cc:nothing", nullptr, 0, "\nError: RPC 'nothing' not found in module 'cc'"},
        {"cc:not-an-rpc", nullptr, 0, "\nError: RPC 'not-an-rpc' not found in module 'cc'"},
        {"absent-module:backup", nullptr, 0, "\nError: add custom-command 'absent-module:backup' failed ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Starts each case from nothing, so the counts are exact. Freeing the tree also has to
        // empty cmd_modQ, or the refused cases would still find the record left by the accepted
        // ones before them.
        free_command_tree(cb_);
        ASSERT_EQ(create_command_tree(cb_), NO_ERR);
        const std::string log = add_custom({c.value});
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        // A refused value leaves no trace, neither a command nor a module record. This holds for
        // cc:nothing too, where the module is found and only the rpc is missing.
        if (!c.name) {
            EXPECT_EQ(count(), 0u);
            EXPECT_TRUE(dlq_isEmpty(&cb_->cmd_modQ));
            continue;
        }
        EXPECT_EQ(count(), 1u);
        const quarn_command_t *cmd = find_quarn_command(cb_, X(c.name));
        ASSERT_NE(cmd, nullptr);
        // Only the first flag depends on the suffix; the three mode flags are on for each accepted
        // value, so cc:backup/S reads 0111.
        EXPECT_EQ(flags_of(cmd), std::string(c.top ? "1" : "0") + "111");
        EXPECT_TRUE(cmd->custom);
        EXPECT_EQ(S(obj_get_mod_name(cmd->rpc)), "cc");
        // The queue must hold exactly one back pointer, whose node is the module that supplied the
        // rpc.
        auto *ptr = dlq_firstRec<qmx_backptr_t>(&cb_->cmd_modQ);
        ASSERT_NE(ptr, nullptr);
        EXPECT_EQ(S(static_cast<qmx_module_t *>(ptr->node)->name), "cc");
        EXPECT_EQ(dlq_nextRec(ptr), nullptr);
    }
}

TEST_F(CommandRegistry, CustomCommandsInTheShellAreSessionCommands) {
    // Program mode 2 overrides the suffix: restore asks for a top command with /T and still does
    // not become one. The wildcard names both rpcs again, but a registered name is kept, so the
    // flags checked below come from the first two values.
    add_custom({"cc:backup", "cc:restore/T", "cc:*/S"}, 2);
    for (const char *name : {"backup", "restore"}) {
        const quarn_command_t *cmd = find_quarn_command(cb_, X(name));
        ASSERT_NE(cmd, nullptr) << name;
        EXPECT_FALSE(cmd->top_cmd) << name;
    }
}

TEST_F(CommandRegistry, EveryVisibleRpcAndOneModuleRecord) {
    ASSERT_EQ(register_builtin_commands(cb_), NO_ERR);
    const std::string log = add_custom({"cc:*"});
    // Of the four rpcs in cc only backup and restore are added: secret is hidden and sget is
    // already taken by a built-in command. The container is not an rpc and is passed over.
    EXPECT_EQ(count(), 85u + 2);
    for (const char *name : {"backup", "restore"}) {
        const quarn_command_t *cmd = find_quarn_command(cb_, X(name));
        ASSERT_NE(cmd, nullptr) << name;
        EXPECT_TRUE(cmd->custom && cmd->top_cmd) << name;
    }
    EXPECT_EQ(find_quarn_command(cb_, X("secret")), nullptr) << "a hidden rpc is left out";
    // The rpc named as a built-in command: refused, the built-in command kept.
    EXPECT_NE(log.find("\nError: 'sget' command already registered\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nError: register custom top command cc:sget failed (duplicate entry)"),
              std::string::npos)
        << log;
    // Under a wildcard a refused rpc is reported by itself, and the remaining rpcs are still
    // registered. The message for a failed value appears only when the value names a single rpc,
    // as in the next call.
    EXPECT_EQ(log.find("\nError: add custom-command"), std::string::npos)
        << "the value itself stands: " << log;
    // A new call has its own log capture, so this text holds nothing from the wildcard run above.
    const std::string again = add_custom({"cc:backup"});
    EXPECT_NE(again.find("\nError: add custom-command 'cc:backup' failed (duplicate entry)"),
              std::string::npos)
        << "a command given twice fails the second time: " << again;
    const quarn_command_t *sget = find_quarn_command(cb_, X("sget"));
    ASSERT_NE(sget, nullptr);
    EXPECT_FALSE(sget->custom);
    EXPECT_EQ(S(obj_get_mod_name(sget->rpc)), "ravav-evu");
    // Two calls have named cc by now, and the second did not add another record.
    EXPECT_EQ(dlq_count(&cb_->cmd_modQ), 1u) << "one record per module";
}

TEST_F(CommandRegistry, NamedRpcAsBuiltinIsRefused) {
    ASSERT_EQ(register_builtin_commands(cb_), NO_ERR);
    const std::string log = add_custom({"cc:sget"});
    // A single named rpc logs two lines: one from the registry about the taken name, then one
    // about the value that asked for it.
    EXPECT_NE(log.find("\nError: 'sget' command already registered\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nError: add custom-command 'cc:sget' failed (duplicate entry)"), std::string::npos)
        << log;
    EXPECT_FALSE(find_quarn_command(cb_, X("sget"))->custom);
    // A module gets its record only through a command that was registered; here cc supplied none.
    EXPECT_TRUE(dlq_isEmpty(&cb_->cmd_modQ));
}

// Every module the engine ships compiles with the library's own loader, without a warning.
TEST_F(CommandRegistry, EngineModulesCompile) {
    // Without the variable the modules are looked for under the current directory, so the test
    // then has to run from the source root.
    const char *src = std::getenv("TESK_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "netconf" / "modules";
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".yang") {
            const std::string stem = entry.path().stem().string();
            names.insert(stem.substr(0, stem.find('@')));
        }
    }
    // Guards the loop below, which would pass without checking anything if the directory held no
    // modules.
    for (const char *expected :
         {"ravav-evu", "vodevozez-ared", "teskworks-attrs", "ietf-netconf-monitoring"}) {
        EXPECT_TRUE(names.count(expected)) << expected;
    }
    for (const std::string &name : names) {
        // Captures from warning level up, so the empty log required below means that not even a
        // warning was given, which the result code alone would not show.
        const yang_module_fixture::Loaded loaded = load_file(name, LOG_DEBUG_WARN);
        EXPECT_EQ(loaded.res, NO_ERR) << name << loaded.log;
        EXPECT_NE(loaded.mod, nullptr) << name;
        EXPECT_EQ(loaded.log, "") << name;
    }
}

}  // namespace
