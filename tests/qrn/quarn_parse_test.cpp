// Command lines turned into a command and its parameter set, on a started engine with two small
// modules that share command names: the six sources in their order, prefix:name, partial names,
// the ambiguity lists and the quiet lookup; the parameter set of an empty text, of a command
// without input, of bad parameters and of an @file, filling and instance checks by mode, the
// masked debug dump; and the same name resolution on a session connected over SSH to the
// NETCONF test peer.

#include "quarn_parse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/engine_home.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmxmod_load.h"
#include "qrn/lookup_fixture.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb_free.h"
#include "session_cfg.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"
#include "val.h"

namespace {

using lookup_fixture::EngineLookup;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Gives module name and object name joined by a colon, such as "xa:xa-ping", or "-" for null, so
// that a table row can state a hit or a miss as one string. The first part is the module's name,
// not the prefix typed in the line.
std::string id(const obj_template_t *obj) {
    return obj ? S(obj_get_mod_name(obj)) + ":" + S(obj_get_name(obj)) : "-";
}

// A status the routines never give: shows that one was left alone.
constexpr status_t UNTOUCHED = static_cast<status_t>(0xBEEF);

// Two helpers over the engine, server and session of the base fixture. resolve() runs the name
// lookup alone; valset() looks a command up and then parses its parameters. The tests steer both
// by changing fields of server_, session_ and the engine variables between calls, so a field left
// changed alters the result of the next call.
class CommandParse : public EngineLookup {
protected:
    // One lookup's outputs together with what it logged. kind goes in as the kind asked for and
    // comes out as the lookup left it.
    struct Resolved {
        obj_template_t *obj;
        status_t res;
        uint32_t name_len;
        uint32_t kind;
        std::string log;
    };
    // Runs one lookup with its outputs preset to values it would not give: UNTOUCHED for the
    // status and 0xFFFF for the name length. A test can thus tell an output that was written from
    // one that was left alone. The capture lives only for this call, so the log holds nothing of
    // earlier lookups.
    Resolved resolve(const char *line, uint32_t kind = QRN_DEF_OBJECT) {
        LogCapture log(LOG_DEBUG_INFO);
        Resolved r{nullptr, UNTOUCHED, 0xFFFF, kind, {}};
        const std::string before(line);
        r.obj = resolve_command_name(server_, session_, &r.kind, X(line), &r.name_len, &r.res);
        EXPECT_EQ(before, line) << "the line is left as it was";
        r.log = log.text();
        return r;
    }
    // Looks the command up, then parses params for it. The lookup's status goes into a local, so
    // res shows only what get_valset wrote. A null result means either that the command was not
    // found, which also fails the test and leaves res and logged alone, or that get_valset gave no
    // set. A returned set belongs to the caller, who frees it with val_free_value, also when res
    // is an error.
    val_value_t *valset(const char *rpcname, const char *params, status_t *res, std::string *logged = nullptr,
                        log_debug_t level = LOG_DEBUG_INFO) {
        uint32_t kind = QRN_DEF_OBJECT;
        uint32_t len = 0;
        status_t found = NO_ERR;
        obj_template_t *rpc = resolve_command_name(server_, session_, &kind, X(rpcname), &len, &found);
        EXPECT_NE(rpc, nullptr) << rpcname;
        if (!rpc) {
            return nullptr;
        }
        // The capture starts after the lookup, so logged holds the messages of the parameter parse
        // alone.
        LogCapture log(level);
        val_value_t *set = get_valset(server_, session_, rpc, X(params), res);
        if (logged) {
            *logged = log.text();
        }
        return set;
    }
};

TEST_F(CommandParse, NamesResolveThroughTheSourcesInTheirOrder) {
    struct Case {
        const char *line;
        const char *found;
        status_t res;
        uint32_t name_len;
        const char *message;  // "" none expected; the whole log must then be free of errors
    };
    // name_len counts from the start of the line up to the end of the name, with leading white
    // space and prefix included: "  get-config" gives 2 + 10 = 12 and "\txb:reset-counters" gives
    // 1 + 3 + 14 = 18. It is set on a miss too, as in "nope:reset-counters" with 4 + 1 + 14 = 19.
    const Case cases[] = {
        // The operations module comes before xa's get-config.
        {"get-config source=running", "riro-vazaduv:get-config", NO_ERR, 10, ""},
        {"  get-config", "riro-vazaduv:get-config", NO_ERR, 12, ""},
        // The engine's own module before xa's help.
        {"help", "ravav-evu:help", NO_ERR, 4, ""},
        {"xa-ping", "xa:xa-ping", NO_ERR, 7, ""},
        {"reset-counters port=1", "-", ERR_AMBIGUOUS_COMMAND, 14,
         "\nError: Ambiguous command name: 'reset-counters'"},
        {"xa:reset-counters port=1", "xa:reset-counters", NO_ERR, 17, ""},
        {"\txb:reset-counters", "xb:reset-counters", NO_ERR, 18, ""},
        {"xb:xa-ping", "-", ERR_DEFINITION_NOT_FOUND, 10, ""},
        {"nope:reset-counters", "-", ERR_DEFINITION_NOT_FOUND, 19,
         "\nError: no module found for prefix 'nope'"},
        {"no-such-command x", "-", ERR_DEFINITION_NOT_FOUND, 15, ""},
        // Partial names need autocomp.
        {"xa-pi", "-", ERR_DEFINITION_NOT_FOUND, 5, ""},
        // Top-level data nodes are definitions too: xa and xb both have shared.
        {"shared", "-", ERR_AMBIGUOUS_COMMAND, 6, "\nError: Ambiguous command name: 'shared'"},
    };
    // With autocomp on, "xa-pi" would resolve to xa-ping, so the row expecting a miss depends on
    // this setting.
    session_->session_vars.autocomp = FALSE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Resolved r = resolve(c.line);
        EXPECT_EQ(id(r.obj), c.found);
        EXPECT_EQ(r.res, c.res);
        EXPECT_EQ(r.name_len, c.name_len);
        // A name that is not found gives its status without any error text; of the misses here,
        // only the ambiguous names and the unknown prefix log one.
        if (*c.message) {
            EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
        }
    }
    // Looks the name up again to read the list of candidates: a module with a revision is shown as
    // name@revision, one without by its name alone.
    const Resolved amb = resolve("reset-counters");
    EXPECT_NE(amb.log.find("'xa:reset-counters' from module 'xa@2024-01-01'"), std::string::npos) << amb.log;
    EXPECT_NE(amb.log.find("'xb:reset-counters' from module 'xb'"), std::string::npos) << amb.log;
}

// The engine's command module is the first source in a context that registered the built-in
// commands (which keeps the module) and in one without them (which looks it up by name): xa's
// help never wins, and the other sources follow as before.
TEST_F(CommandParse, TheCommandModuleComesFirstWithOrWithoutTheBuiltInCommands) {
    // The FALSE for the second argument gives a context whose command_mod stays null, which the
    // check below confirms. The token is kept because both the search for the context and its
    // removal take it.
    const tesk::Token plain_token = new_server_cb(X("parse-plain"), FALSE);
    server_cb_t *plain = find_server_cb(plain_token, FALSE);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->command_mod, nullptr);
    EXPECT_EQ(server_->command_mod, qmx_find_module(X("ravav-evu"), nullptr));
    session_->session_vars.autocomp = FALSE;
    const struct {
        const char *line;
        const char *found;
    } cases[] = {
        {"help", "ravav-evu:help"},
        {"alias sg=sget", "ravav-evu:alias"},
        {"get-config source=running", "riro-vazaduv:get-config"},
        {"xa-ping", "xa:xa-ping"},
    };
    // Both contexts are run with the same session, so a different answer could come only from the
    // context.
    for (server_cb_t *context : {server_, plain}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(S(context->name)) + ": " + c.line);
            LogCapture log(LOG_DEBUG_INFO);
            uint32_t kind = QRN_DEF_OBJECT;
            uint32_t len = 0;
            status_t res = UNTOUCHED;
            EXPECT_EQ(id(resolve_command_name(context, session_, &kind, X(c.line), &len, &res)), c.found);
            EXPECT_EQ(res, NO_ERR);
            EXPECT_FALSE(log.contains("Error")) << log.text();
        }
    }
    remove_server_cb(plain_token);
}

// The name length is written as 0 here while the status is not written at all, so a caller has to
// preset the status or test the returned object. Leading blanks count in the length only when a
// name follows: "   " gives 0, not 3.
TEST_F(CommandParse, AnEmptyLineOrALeadingColonLeavesTheStatusAlone) {
    for (const char *line : {"", "   ", ":reset-counters", "  :x"}) {
        SCOPED_TRACE(std::string("'") + line + "'");
        const Resolved r = resolve(line);
        EXPECT_EQ(r.obj, nullptr);
        EXPECT_EQ(r.res, UNTOUCHED);
        EXPECT_EQ(r.name_len, 0u);
    }
}

TEST_F(CommandParse, PartialNamesWithAutocomp) {
    session_->session_vars.autocomp = TRUE;
    struct Case {
        const char *line;
        const char *found;
        status_t res;
        const char *message;
    };
    // A partial name resolves when exactly one name begins with it: "xa-pi" fits xa-ping alone,
    // while "xa-p" fits xa-pong as well. A prefix narrows the search to one module, so
    // "xb:reset-a" finds reset-all there. The ambiguity message shows the name without its prefix,
    // which is why "xa:xa-p" is reported as 'xa-p'.
    const Case cases[] = {
        {"xa-pi", "xa:xa-ping", NO_ERR, ""},
        {"xa-po tag=a", "xa:xa-pong", NO_ERR, ""},
        {"xa-p", "-", ERR_AMBIGUOUS_COMMAND, "\nError: Ambiguous partial command name: 'xa-p'"},
        // reset-counters in two modules and reset-all.
        {"reset-c", "-", ERR_AMBIGUOUS_COMMAND, "\nError: Ambiguous partial command name: 'reset-c'"},
        {"xa:xa-pi", "xa:xa-ping", NO_ERR, ""},
        {"xa:xa-p", "-", ERR_AMBIGUOUS_COMMAND, "\nError: Ambiguous partial command name: 'xa-p'"},
        {"xb:reset-a", "xb:reset-all", NO_ERR, ""},
        {"xb:zz", "-", ERR_DEFINITION_NOT_FOUND, ""},
        {"zzz-nothing", "-", ERR_DEFINITION_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Resolved r = resolve(c.line);
        EXPECT_EQ(id(r.obj), c.found);
        EXPECT_EQ(r.res, c.res);
        if (*c.message) {
            EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
        }
    }
    // The candidate list has to name both matches, so that the user can see which longer name to
    // type.
    const Resolved both = resolve("xa-p");
    EXPECT_NE(both.log.find("'xa:xa-ping'"), std::string::npos) << both.log;
    EXPECT_NE(both.log.find("'xa:xa-pong'"), std::string::npos) << both.log;
}

TEST_F(CommandParse, TheConnectedSessionsModulesComeBeforeTheRegistry) {
    session_->session_vars.autocomp = FALSE;
    // The state decides whether the session's module list is asked at all; the last step of this
    // test fills the list in the idle state and shows it ignored.
    set_state(MGR_IO_ST_CONN_IDLE);
    // One session module defines it: no ambiguity from the other loaded module.
    set_session_modules({xb_});
    // Both modules are loaded, so the registry alone would answer that the name is ambiguous. A
    // clear hit shows that the session's list was searched first and that a hit there ends the
    // search.
    EXPECT_EQ(id(resolve("reset-counters").obj), "xb:reset-counters");
    set_session_modules({xa_});
    EXPECT_EQ(id(resolve("reset-counters").obj), "xa:reset-counters");
    // Both: 355 with both listed.
    set_session_modules({xa_, xb_});
    // Two hits within the session's list are an error of their own; the first module in the list
    // does not win.
    const Resolved r = resolve("reset-counters");
    EXPECT_EQ(r.obj, nullptr);
    EXPECT_EQ(r.res, ERR_AMBIGUOUS_COMMAND);
    EXPECT_NE(r.log.find("\nError: Ambiguous command name: 'reset-counters'"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("'xa:reset-counters'"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("'xb:reset-counters'"), std::string::npos) << r.log;
    // The engine's module and the operations module still come first.
    EXPECT_EQ(id(resolve("get-config source=running").obj), "riro-vazaduv:get-config");
    // Idle, the list is not asked: the registry has two.
    set_state(MGR_IO_ST_IDLE);
    // With xa alone in the list, a lookup that used it would find xa:reset-counters. The ambiguity
    // below therefore comes from the registry.
    set_session_modules({xa_});
    EXPECT_EQ(resolve("reset-counters").res, ERR_AMBIGUOUS_COMMAND);
}

TEST_F(CommandParse, TheDefaultModuleAndTheQuietLookup) {
    session_->session_vars.autocomp = FALSE;
    // The field is pointed at a string literal for a single lookup, so the old pointer is kept and
    // put back straight after it; nothing later sees the literal.
    xmlChar *saved = session_->session_vars.default_module;
    session_->session_vars.default_module = const_cast<xmlChar *>(X("xb"));
    EXPECT_EQ(id(resolve("reset-counters").obj), "xb:reset-counters");
    session_->session_vars.default_module = saved;
    // Quiet mode drops the messages but keeps the result: the status still says whether the name
    // was ambiguous or unknown, so callers must go by the status and not by the log.
    server_->cli_quiet_lookup = TRUE;
    for (const char *line : {"reset-counters", "nope:x"}) {
        SCOPED_TRACE(line);
        const Resolved r = resolve(line);
        EXPECT_EQ(r.obj, nullptr);
        EXPECT_NE(r.res, NO_ERR);
        EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
    }
    EXPECT_EQ(resolve("reset-counters").res, ERR_AMBIGUOUS_COMMAND);
    server_->cli_quiet_lookup = FALSE;
}

// kind is both input and output. QRN_DEF_ANY accepts a typedef, a grouping or an object and is
// replaced by the kind found; a specific kind finds only its own sort. On a miss kind keeps its
// value, so "none" leaves QRN_DEF_ANY in place.
TEST_F(CommandParse, DefinitionsOfOneModuleByKind) {
    struct Case {
        const char *name;
        uint32_t kind;
        bool found;
        uint32_t kind_after;
    };
    const Case cases[] = {
        {"port-t", QRN_DEF_ANY, true, QRN_DEF_TYPEDEF},
        {"g", QRN_DEF_ANY, true, QRN_DEF_GROUPING},
        {"shared", QRN_DEF_ANY, true, QRN_DEF_OBJECT},
        {"port-t", QRN_DEF_TYPEDEF, true, QRN_DEF_TYPEDEF},
        {"port-t", QRN_DEF_OBJECT, false, QRN_DEF_OBJECT},
        {"shared", QRN_DEF_GROUPING, false, QRN_DEF_GROUPING},
        {"none", QRN_DEF_ANY, false, QRN_DEF_ANY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
        uint32_t kind = c.kind;
        // The result is an untyped pointer, and kind tells the caller which type it points to. The
        // module is given by name here and by pointer in the second call, and both ways must give
        // the same definition.
        void *def = find_def_in_module(server_, session_, nullptr, X("xa"), X(c.name), &kind);
        EXPECT_EQ(def != nullptr, c.found);
        EXPECT_EQ(kind, c.kind_after);
        // The first call may have replaced QRN_DEF_ANY by the kind found. Without this reset the
        // second call would search for that kind only and no longer test the open search.
        kind = c.kind;
        EXPECT_EQ(find_def_in_module(server_, session_, xa_, nullptr, X(c.name), &kind), def);
    }
    // Through the line: kind 0 answers the kind found.
    const Resolved r = resolve("xa:g", QRN_DEF_ANY);
    // The pointer is typed as an object but refers to a grouping here, as kind says. It is
    // compared with null only; passing it to id() would read it as the wrong type.
    EXPECT_NE(r.obj, nullptr);
    EXPECT_EQ(r.kind, QRN_DEF_GROUPING);
}

TEST_F(CommandParse, ParameterSetsOfEmptyBadAndMissingParameters) {
    // In batch mode nothing is asked for interactively, so the results below come from the parse
    // and the defaults alone.
    get_quarn_vars()->batch_mode = TRUE;
    status_t res = UNTOUCHED;
    std::string logged;
    // No input: 2001, quietly without parameters.
    EXPECT_EQ(valset("xa-ping", "  ", &res, &logged), nullptr);
    // A null set with this status means that the command takes no input. A caller that took null
    // alone for a failure would refuse a valid xa-ping.
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    EXPECT_EQ(logged.find("Error"), std::string::npos) << logged;
    // ... and with the parse status's message when given some.
    EXPECT_EQ(valset("xa-ping", "x=1", &res, &logged), nullptr);
    // The parse failure shows in the log only; the returned status stays the same as without
    // parameters.
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    EXPECT_NE(logged.find("\nError in the parameters for 'xa-ping' command (definition not found)"),
              std::string::npos)
        << logged;
    // An empty text on optional input: the defaults alone.
    val_value_t *set = valset("xa-pong", "", &res);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(res, NO_ERR);
    // Only count is added, with its default of 3; the optional tag has no value and is left out of
    // the set.
    EXPECT_EQ(val_get_child_count(set), 1u);
    val_value_t *count = val_find_child(set, X("xa"), X("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->v.num.u, 3u);
    val_free_value(set);
    // Given parameters: what was given.
    set = valset("xa-pong", "tag=hi", &res);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(res, NO_ERR);
    val_value_t *tag = val_find_child(set, X("xa"), X("tag"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(S(tag->v.str), "hi");
    val_free_value(set);
    // An unknown parameter: the status with its message, unless the parse is lenient.
    for (boolean lenient : {FALSE, TRUE}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        server_->lenient_parse = lenient;
        set = valset("xa-pong", "bogus=1", &res, &logged);
        EXPECT_EQ(res, ERR_UNKNOWN_PARAMETER);
        // The comparison is with !lenient: the strict pass must log the message and the lenient
        // pass must not. The status is ERR_UNKNOWN_PARAMETER in both, so leniency silences the
        // text and does not turn the error into success.
        EXPECT_EQ(logged.find("\nError in the parameters for 'xa-pong' command (unknown parameter)") !=
                      std::string::npos,
                  !lenient)
            << logged;
        val_free_value(set);
    }
    server_->lenient_parse = FALSE;
    // The completion state names the command whose parameters were read.
    EXPECT_EQ(id(server_->line_state.completion.cmdobj), "xa:xa-pong");
    EXPECT_EQ(server_->line_state.completion.kind, 2u);
}

TEST_F(CommandParse, AMissingMandatoryParameterIsCheckedOrAskedForByMode) {
    struct Case {
        const char *label;
        boolean batch;
        uint32_t script_level;
        boolean script_input;
        bool checked;  // the instance check reports it
        status_t res;  // when not checked
    };
    // Parameters are asked for outside batch mode when no script runs, or when a running script
    // has script_input set; otherwise the set goes to the instance check. With no line to read,
    // asking ends in ERR_READ_FAILED, which tells the two paths apart. The second row asks
    // although script_input is FALSE, since that setting counts only at a script level above 0.
    const Case cases[] = {
        {"batch", TRUE, 0, FALSE, true, NO_ERR},
        {"interactive: filling has no line", FALSE, 0, FALSE, false, ERR_READ_FAILED},
        {"script without script-input", FALSE, 1, FALSE, true, NO_ERR},
        {"script with script-input", FALSE, 1, TRUE, false, ERR_READ_FAILED},
    };
    const boolean saved_batch = get_quarn_vars()->batch_mode;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        get_quarn_vars()->batch_mode = c.batch;
        // The level alone makes the engine take the call as coming from a script; no script is
        // started.
        server_->runstack_context->level = c.script_level;
        session_->session_vars.script_input = c.script_input;
        status_t res = UNTOUCHED;
        val_value_t *set = valset("xa-need", "", &res);
        // Reset before the assertion below, because a failed ASSERT leaves the test at once and
        // would skip a later reset.
        server_->runstack_context->level = 0;
        ASSERT_NE(set, nullptr);
        if (c.checked) {
            // The exact code is left open here. It only has to be an error that was really written
            // and that does not come from the attempt to read a line.
            EXPECT_NE(res, NO_ERR);
            EXPECT_NE(res, ERR_READ_FAILED);
            EXPECT_NE(res, UNTOUCHED);
        } else {
            EXPECT_EQ(res, c.res);
        }
        val_free_value(set);
    }
    get_quarn_vars()->batch_mode = saved_batch;
}

// The duplicate rows show that a repeat is found whether the two entries are adjacent or apart: in
// "count=1 tag=a count=2" the second count is reported, with its own value 2.
TEST_F(CommandParse, GivenParametersAreCheckedByTheirInputsKind) {
    struct Case {
        const char *rpc;
        const char *params;
        status_t res;
        const char *message;  // "" none: the log must then be free of errors
    };
    // xa-pong holds optional leaves alone, xa-need a mandatory one.
    const Case cases[] = {
        {"xa-pong", "tag=a count=5", NO_ERR, ""},
        {"xa-pong", "tag=a tag=b", ERR_DUPLICATE_ENTRY, "\nError: duplicate entry (tag = b)"},
        {"xa-pong", "count=1 tag=a count=2", ERR_DUPLICATE_ENTRY, "\nError: duplicate entry (count = 2)"},
        {"xa-need", "must=x", NO_ERR, ""},
        {"xa-need", "", ERR_MISSING_PARAMETER, "\nError: Mandatory object 'must' is missing"},
        {"xa-need", "must=x must=y", ERR_DUPLICATE_ENTRY, "\nError: duplicate entry (must = y)"},
    };
    const boolean saved_batch = get_quarn_vars()->batch_mode;
    // Without batch mode the row with empty parameters would try to read the missing value and end
    // in ERR_READ_FAILED instead of ERR_MISSING_PARAMETER.
    get_quarn_vars()->batch_mode = TRUE;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rpc) + " " + c.params);
        status_t res = UNTOUCHED;
        std::string logged;
        val_value_t *set = valset(c.rpc, c.params, &res, &logged);
        // A set comes back for the failing rows too, so the caller has to free it whatever the
        // status.
        EXPECT_NE(set, nullptr);
        EXPECT_EQ(res, c.res);
        if (*c.message) {
            EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        } else {
            EXPECT_EQ(logged.find("Error"), std::string::npos) << logged;
        }
        val_free_value(set);
    }
    get_quarn_vars()->batch_mode = saved_batch;
}

TEST_F(CommandParse, AnAtFileGivesTheWholeInputWithoutFillingOrChecks) {
    const std::string file = dir_.file("need.xml");
    tesk_test::write_file(file, "<input xmlns=\"urn:t:xa\"><other-than-must/></input>");
    tesk_test::write_file(dir_.file("pong.xml"), "<input xmlns=\"urn:t:xa\"><tag>from-file</tag></input>");
    const boolean saved_batch = get_quarn_vars()->batch_mode;
    // Each mode rules out one step. In batch mode an instance check would report the missing
    // parameter, and in interactive mode filling would end in ERR_READ_FAILED. NO_ERR in both
    // passes shows that a set read from a file skips both.
    for (boolean batch : {TRUE, FALSE}) {
        SCOPED_TRACE(batch ? "batch" : "interactive");
        get_quarn_vars()->batch_mode = batch;
        status_t res = UNTOUCHED;
        val_value_t *set = valset("xa-pong", ("@" + dir_.file("pong.xml")).c_str(), &res);
        EXPECT_EQ(res, NO_ERR);
        ASSERT_NE(set, nullptr);
        val_value_t *tag = val_find_child(set, X("xa"), X("tag"));
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(S(tag->v.str), "from-file");
        // No default added, no fill asked for.
        EXPECT_EQ(val_find_child(set, X("xa"), X("count")), nullptr);
        val_free_value(set);
        // The mandatory parameter is missing from the file: neither asked for nor checked.
        tesk_test::write_file(file, "<input xmlns=\"urn:t:xa\"></input>");
        set = valset("xa-need", ("@" + file).c_str(), &res);
        EXPECT_EQ(res, NO_ERR);
        val_free_value(set);
    }
    get_quarn_vars()->batch_mode = saved_batch;
    // A file that is not there.
    status_t res = UNTOUCHED;
    std::string logged;
    EXPECT_EQ(valset("xa-pong", ("@" + dir_.file("absent.xml")).c_str(), &res, &logged), nullptr);
    // Which error a missing file gives is not fixed here, only that there is no set and that the
    // status was written.
    EXPECT_NE(res, NO_ERR);
    EXPECT_NE(res, UNTOUCHED);
}

TEST_F(CommandParse, TheDebugDumpOfAParameterSetMasksPasswords) {
    status_t res = UNTOUCHED;
    std::string logged;
    // The dump belongs to detailed debugging, so the capture is raised from the helper's default
    // level to LOG_DEBUG_DEBUG4.
    val_value_t *set =
        valset("connect", "server=127.0.0.1 user=u password=s3cret", &res, &logged, LOG_DEBUG_DEBUG4);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(logged.find("\nget_valset complete:\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("****"), std::string::npos) << logged;
    // The mask must replace the value in the output only. Masking the set itself would send the
    // asterisks as the password, which is why the stored value is checked afterwards.
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    // The set itself keeps the password for the request.
    val_value_t *password = val_find_child(set, nullptr, X("password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(S(password->v.str), "s3cret");
    val_free_value(set);
}

TEST_F(CommandParse, TheRawRpcCommandIsFlagged) {
    uint32_t kind = QRN_DEF_OBJECT;
    uint32_t len = 0;
    status_t res = NO_ERR;
    obj_template_t *rawrpc = resolve_command_name(server_, session_, &kind, X("rawrpc"), &len, &res);
    ASSERT_NE(rawrpc, nullptr);
    obj_template_t *pong = resolve_command_name(server_, session_, &kind, X("xa-pong"), &len, &res);
    ASSERT_NE(pong, nullptr);
    for (auto [rpc, raw_expected] : {std::pair{rawrpc, true}, std::pair{pong, false}}) {
        boolean from_file = TRUE;
        // Both flags start out opposite to the expected answer, so the test passes only if
        // parse_rpc_cli writes them. from_file has to become false because the text is empty and
        // names no @file.
        boolean raw = !raw_expected;
        val_value_t *set = parse_rpc_cli(server_, rpc, X(""), &res, &from_file, &raw);
        EXPECT_EQ(raw, raw_expected) << id(rpc);
        EXPECT_FALSE(from_file);
        val_free_value(set);
    }
}

TEST_F(CommandParse, NoInteractiveLineIsRead) {
    // climore and interrupted are set beforehand so that the checks below show the call clearing
    // both, even though it fails to deliver a line.
    server_->climore = TRUE;
    boolean interrupted = TRUE;
    status_t res = NO_ERR;
    EXPECT_EQ(get_cmd_line(server_, session_, &res, &interrupted), nullptr);
    EXPECT_EQ(res, ERR_READ_FAILED);
    EXPECT_FALSE(interrupted);
    EXPECT_FALSE(server_->climore);
    EXPECT_EQ(get_cur_session(server_), session_);
}

TEST_F(CommandParse, TheLineSourceKeepsAConnectedSavedSessionCurrent) {
    status_t res = NO_ERR;
    session_cfg_t *cfg = make_session_cfg(X("lab"), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                          nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(add_session_cfg(server_, cfg), NO_ERR);
    // The configuration is handed to the server before a session is built on it; the test itself
    // frees neither of them.
    session_cb_t *lab = add_session_cb(server_, cfg);
    ASSERT_NE(lab, nullptr);
    boolean interrupted = FALSE;
    // Idle: a new default is chosen.
    set_current_session(server_, lab);
    EXPECT_EQ(get_cmd_line(server_, lab, &res, &interrupted), nullptr);
    EXPECT_EQ(get_cur_session(server_), session_);
    // Connected: it stays.
    session_cb_set_state(lab, MGR_IO_ST_CONN_IDLE);
    // The idle call above moved the current session back to session_, so lab has to be made
    // current again before the connected case.
    set_current_session(server_, lab);
    EXPECT_EQ(get_cmd_line(server_, lab, &res, &interrupted), nullptr);
    EXPECT_EQ(res, ERR_READ_FAILED);
    EXPECT_EQ(get_cur_session(server_), lab);
    // The connected state was only set on the record, with no transport behind it. It is taken
    // back, and the default session made current, so that the teardown finds the session idle.
    session_cb_set_state(lab, MGR_IO_ST_IDLE);
    set_current_session(server_, session_);
}

TEST_F(CommandParse, WithoutASessionNothingIsResolved) {
    LogCapture log(LOG_DEBUG_INFO);
    uint32_t kind = QRN_DEF_OBJECT;
    // Starts at a value other than 0 to show that the length is cleared even when the call stops
    // for want of a session, while the status keeps its old value.
    uint32_t len = 7;
    status_t res = UNTOUCHED;
    EXPECT_EQ(resolve_command_name(server_, nullptr, &kind, X("get-config"), &len, &res), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(res, UNTOUCHED);
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
}

// ---- on a session connected to the NETCONF test peer

const char *PEER_PASSWORD = "parse-Peer-7";

// Starts an engine of its own in a temporary directory and loads the same two modules as the other
// fixture, but leaves the session to be opened over a real connection by the test.
class ConnectedParse : public ::testing::Test {
protected:
    void SetUp() override {
        // The path of the peer is empty when it was not built. Skipping here keeps the test body
        // from running, but TearDown still runs, with engine_ null.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        tesk_test::write_file(dir_.file("xa.yang"), lookup_fixture::module_xa());
        tesk_test::write_file(dir_.file("xb.yang"), lookup_fixture::module_xb());
        // The engine is already up at this point, so the modules are loaded under the API lock,
        // which is held to the end of SetUp.
        auto lock = api_lock();
        ASSERT_EQ(qmxmod_load_module(X(dir_.file("xa.yang").c_str()), nullptr, nullptr, &xa_), NO_ERR);
        ASSERT_EQ(qmxmod_load_module(X(dir_.file("xb.yang").c_str()), nullptr, nullptr, &xb_), NO_ERR);
    }
    // Ends the engine before the members are destroyed, while the temporary directory it was
    // started on still exists.
    void TearDown() override { engine_.reset(); }

    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    qmx_module_t *xa_ = nullptr;
    qmx_module_t *xb_ = nullptr;
};

TEST_F(ConnectedParse, TheSessionsModulesDecideAndTheOperationsModuleComesFirst) {
    // Declared before the session so that it is destroyed after it; the session can then close
    // against a peer that is still there.
    tesk_test::PeerSshEndpoint peer(dir_, PEER_PASSWORD);
    ASSERT_NE(peer.port(), 0);
    tesk::NetconfSessionFactory f(tesk::xstring("tester"), tesk::xstring("127.0.0.1"), peer.port(),
                                  tesk::xstring("ssh"));
    f.password(tesk::xstring(PEER_PASSWORD));
    tesk::Session session(f);
    ASSERT_TRUE(session.isValid());
    {
        // The lock covers the direct work on the engine's records. The enclosing block ends before
        // the raw command below, so that call does not run with this lock held.
        auto lock = api_lock();
        auto *record = static_cast<session_cb_t *>(session.data()->mscb->engine_scb);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(session_cb_connected(record));
        server_cb_t *server = get_default_server_cb();
        // Adds both modules to the session's own list, as if the server had offered them. That
        // makes reset-counters ambiguous within the list, while reset-all has a single hit in xb.
        for (qmx_module_t *mod : {xa_, xb_}) {
            dlq_enque(&new_modptr(mod, nullptr, nullptr)->qhdr, get_session_modptrQ(record));
        }
        struct Case {
            const char *line;
            const char *found;
            status_t res;
        };
        const Case cases[] = {
            {"get-config source=running", "riro-vazaduv:get-config", NO_ERR},
            {"reset-counters", "-", ERR_AMBIGUOUS_COMMAND},
            {"xa:reset-counters port=2", "xa:reset-counters", NO_ERR},
            {"xb:reset-counters slot=1", "xb:reset-counters", NO_ERR},
            {"reset-all", "xb:reset-all", NO_ERR},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line);
            LogCapture log(LOG_DEBUG_INFO);
            uint32_t kind = QRN_DEF_OBJECT;
            uint32_t len = 0;
            status_t res = UNTOUCHED;
            EXPECT_EQ(id(resolve_command_name(server, record, &kind, X(c.line), &len, &res)), c.found);
            EXPECT_EQ(res, c.res);
            if (c.res == ERR_AMBIGUOUS_COMMAND) {
                EXPECT_NE(log.text().find("\nError: Ambiguous command name: 'reset-counters'"),
                          std::string::npos);
                EXPECT_NE(log.text().find("'xa:reset-counters'"), std::string::npos) << log.text();
                EXPECT_NE(log.text().find("'xb:reset-counters'"), std::string::npos) << log.text();
            }
        }
        // Empties the session's whole list and frees each node, not just the two added above. The
        // checks on the list have to be finished by then.
        while (auto *modptr = dlq_dequeRec<modptr_t>(get_session_modptrQ(record))) {
            free_modptr(modptr);
        }
    }
    // The session still works: the line reaches the server and its reply comes back.
    tesk::Session::reply_t *reply = session.rawCommandAndReply(tesk::xstring("get-config source=running"));
    ASSERT_NE(reply, nullptr);
    // The lookups above only resolved names and sent nothing. This reply shows that filling and
    // emptying the list did not disturb the connection; it belongs to the caller and is freed with
    // freeReply.
    EXPECT_FALSE(reply->error);
    tesk::Session::freeReply(reply);
}

}  // namespace
