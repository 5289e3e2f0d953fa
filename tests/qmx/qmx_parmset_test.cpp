/*
 * Checks the functions that apply start-up parameters to the library's settings. A schema
 * container describing the parameters is built first, a value of it is filled as a command line
 * would fill it, and that value goes to one reader, whose status, log output and resulting global
 * setting are then compared. The settings live in the library rather than in the value, so the
 * tests depend on the fixture and on their own clean-up calls to keep one from leaking into the
 * next. Bad input is covered next to good: unknown names, malformed text, a null value and a value
 * of the wrong type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "errmsg_dict.h"
#include "log.h"
#include "obj_search.h"
#include "qmx/parmset_builders.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_parmset.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "ses.h"
#include "support/test_util.h"
#include "val_child.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::TempDir;
using tesk_test::X;

// The engine's start-up parameters that the readers look at, as one container.
struct StartupSet {
    // Declared ahead of the schema, so it is constructed before the schema and destroyed after it.
    parmset::GenericObjects generics;
    obj_build::Schema schema;
    // Points at the container made through the schema; this struct has no code to free it.
    obj_template_t *set = nullptr;

    StartupSet() {
        qmx_module_t *mod = schema.module("startup", "s");
        set = schema.make(OBJ_KIND_CONTAINER, "startup", nullptr, mod);
        // Switches of type empty carry no text, so tests add them with a name alone, as in
        // add("log-stderr").
        for (const char *flag : {"no-log", "log-syslog", "log-vendor", "log-mirroring", "log-console",
                                 "log-append", "log-stderr", "log-backtrace-detail", "log-suppress-ctrl"}) {
            schema.leaf(flag, set, QMX_BT_EMPTY);
        }
        for (const char *text : {"log-level", "log-syslog-level", "log-pthread-level", "log", "modpath",
                                 "datapath", "runpath", "loadpath", "home", "feature-code-default"}) {
            schema.leaf(text, set);
        }
        // Leaf-lists may occur more than once in one value, which is how a test names two
        // protocols or two backtrace levels.
        for (const char *list : {"log-backtrace-level", "log-backtrace-stream", "log-header", "protocols"}) {
            schema.leaflist(list, set);
        }
        for (const char *flag :
             {"log-highres-datetime", "warn-error", "with-json-metadata", "subdirs", "with-ocpattern"}) {
            schema.leaf(flag, set, QMX_BT_BOOLEAN);
        }
        schema.leaf("log-backtrace", set, QMX_BT_UINT32);
        schema.leaf("warn-idlen", set, QMX_BT_UINT32);
        schema.leaf("binary-display-maxlen", set, QMX_BT_UINT32);
        // The type is wider than the range the setting ends up with: 12 fits an int8 and is
        // accepted when the parameter is added, and the reader then lowers it to 9.
        schema.leaf("message-indent", set, QMX_BT_INT8);
        schema.leaf("tcp-connect-timeout", set, QMX_BT_UINT16);
        // These two lists hold warning numbers, so their type is set to uint32 by hand after the
        // object is made.
        for (const char *name : {"warn-off", "warn-up"}) {
            obj_template_t *obj = schema.make(OBJ_KIND_LEAF_LIST, name, set);
            typ_init_simple(obj->def.leaflist->typdef, QMX_BT_UINT32);
        }
        // Entries are plain text here; the number:module:message form is checked by the reader, so
        // malformed entries can be added and are refused only later.
        schema.leaflist("errmsg", set);
        schema.leaflist("feature-enable", set);
        // The one parameter with a deprecated status, used by the deprecation test; the others are
        // left as the schema helper makes them.
        schema.leaf("old-parm", set)->def.leaf->status = QMX_STATUS_DEPRECATED;
        // Runs last because it numbers the children present at that moment; a parameter added
        // below this line would be left out.
        val_build::number_children(set);
    }

    // Looks a parameter up by name in the container. A new test that uses another parameter needs
    // it added to the constructor first.
    obj_template_t *child(const char *name) { return obj_find_child(set, nullptr, X(name)); }
};

// A value of the set filled parameter by parameter.
struct Parms {
    // A reference, so the StartupSet must outlive this object; in the tests it is a fixture member
    // and does.
    StartupSet &set;
    val_build::Values values;
    val_value_t *val = nullptr;

    explicit Parms(StartupSet &s) : set(s) { val = values.node(s.set); }
    // Adds a parameter as if the user had given it. A failure is reported with the parameter's
    // name but does not stop the test, and returning the object lets calls be chained.
    Parms &add(const char *name, const char *text = nullptr) {
        EXPECT_EQ(cli_add_parm(nullptr, val, set.child(name), X(text), FALSE, nullptr), NO_ERR) << name;
        return *this;
    }
    // Adds the parameter marked as a default. Several readers treat such a value as not given: it
    // neither changes the log level nor counts as use of a deprecated parameter.
    Parms &add_default(const char *name, const char *text) {
        EXPECT_EQ(cli_add_parm_default(nullptr, val, set.child(name), X(text), FALSE, nullptr), NO_ERR)
            << name;
        return *this;
    }
};

class ParmSettings : public ::testing::Test {
protected:
    parmset::Settings settings;  // start-up values of every setting for each test
    // Stands before startup on purpose: members are destroyed in reverse order, so the schema is
    // gone before the balance object is, and its memory does not look outstanding.
    AllocBalance balance;
    StartupSet startup;
};

TEST_F(ParmSettings, ProtocolsLibraryWide) {
    {
        Parms p(startup);
        // Naming one protocol also switches the unnamed ones off, as the loop below confirms.
        p.add("protocols", "restconf");
        EXPECT_EQ(val_set_protocols_parm(p.val), NO_ERR);
        EXPECT_TRUE(qmx_protocol_enabled(QMX_PROTO_RESTCONF));
        for (qmx_protocol_t off : {QMX_PROTO_NETCONF10, QMX_PROTO_NETCONF11, QMX_PROTO_YANGAPI}) {
            EXPECT_FALSE(qmx_protocol_enabled(off)) << off;
        }
    }
    {
        // Only restconf is enabled at this point, so finding the four protocols on proves that an
        // absent list actively enables them instead of leaving the state alone.
        Parms p(startup);
        EXPECT_EQ(val_set_protocols_parm(p.val), NO_ERR);  // absent: all of them
        for (qmx_protocol_t on :
             {QMX_PROTO_NETCONF10, QMX_PROTO_NETCONF11, QMX_PROTO_YANGAPI, QMX_PROTO_RESTCONF}) {
            EXPECT_TRUE(qmx_protocol_enabled(on)) << on;
        }
    }
    {
        Parms p(startup);
        p.add("protocols", "");  // a list naming nothing
        EXPECT_EQ(val_set_protocols_parm(p.val), ERR_MISSING_PARAMETER);
        Parms q(startup);
        // An unknown name alone gives the same status as an empty list, because neither leaves a
        // usable protocol.
        q.add("protocols", "bogus");
        EXPECT_EQ(val_set_protocols_parm(q.val), ERR_MISSING_PARAMETER);
    }
}

TEST_F(ParmSettings, ProtocolsOfASession) {
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    Parms p(startup);
    p.add("protocols", "netconf1.1").add("protocols", "restconf");
    EXPECT_EQ(val_set_ses_protocols_parm(scb, p.val), NO_ERR);
    // One bit is set per requested protocol: bit 1 for netconf1.1 and bit 5 for restconf, 2 + 32 =
    // 34 in total.
    EXPECT_EQ(scb->protocols_requested, (1u << 1) | (1u << 5));
    // Cleared so that the mask checked next can come only from the second call, not from bits left
    // by the first.
    scb->protocols_requested = 0;
    // The library-wide switches are set to differ, so the fallback must give 2, the bit of NETCONF
    // 1.1 alone; had it ignored the switches, the 1.0 bit would show up too.
    qmx_set_protocol_disabled(QMX_PROTO_NETCONF10);
    qmx_set_protocol_enabled(QMX_PROTO_NETCONF11);
    Parms none(startup);
    EXPECT_EQ(val_set_ses_protocols_parm(scb, none.val), NO_ERR);
    EXPECT_EQ(scb->protocols_requested, 1u << 1) << "absent: the NETCONF versions the library enables";
    Parms empty(startup);
    // A list that is present but names no known protocol is an error; it does not fall back to the
    // library's switches as an absent list does.
    empty.add("protocols", "yang-apix");
    EXPECT_EQ(val_set_ses_protocols_parm(scb, empty.val), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_set_ses_protocols_parm(nullptr, p.val), ERR_MISSING_PARAMETER);
    {
        obj_build::InternalErrors errors;
        // This protocol cannot be requested for a session, and asking for it counts as one
        // internal error. The block keeps the error counter limited to this call.
        ses_set_protocols_requested(scb, QMX_PROTO_UDP_NOTIF);
        EXPECT_EQ(errors.count(), 1u);
    }
    ses_free_scb(scb);
}

TEST_F(ParmSettings, CustomErrorMessages) {
    errmsg_dict_init();
    Parms p(startup);
    // The same entry twice: the first is stored, the second is skipped with a warning, and the
    // reader still returns success.
    p.add("errmsg", "100:myapp:Something failed").add("errmsg", "100:myapp:Something failed");
    // Only the first two colons separate fields, so the message here is "a:b", with its own colon
    // kept.
    p.add("errmsg", "7:other:a:b");
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(val_set_errmsg_parms(p.val), NO_ERR);
    const qmx_errmsg_t *msg = find_errmsg_dict(X("myapp"), 100);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(tesk_test::S(msg->msg), "Something failed");
    EXPECT_TRUE(log.contains("\nWarning: skipping duplicate errmsg entry")) << log.text();
    ASSERT_NE(find_errmsg_dict(X("other"), 7), nullptr);
    EXPECT_EQ(tesk_test::S(find_errmsg_dict(X("other"), 7)->msg), "a:b");
    free_errmsg_dict();

    struct Case {
        const char *text;
        bool ok;
    };
    // Pairs at the limits: five digits pass and six fail, a seven-letter module name passes and an
    // eight-letter one fails. Then come an empty number, module and message, a missing second
    // colon and a number that is not numeric. 70000 has only five digits and is still refused, so
    // the value is bounded as well as the length.
    const Case cases[] = {
        {"12345:abcdefg:t", true}, {"123456:a:t", false}, {"1:abcdefgh:t", false}, {":a:t", false},
        {"1::t", false},           {"1:a:", false},       {"1:a", false},          {"abc:a:t", false},
        {"70000:a:t", false},
    };
    for (const auto &c : cases) {
        // A fresh dictionary for each case, freed at the end of the round, so that no entry is
        // seen as a duplicate of an earlier one and the allocations balance.
        errmsg_dict_init();
        Parms one(startup);
        one.add("errmsg", c.text);
        EXPECT_EQ(val_set_errmsg_parms(one.val) == NO_ERR, c.ok) << c.text;
        free_errmsg_dict();
    }
}

TEST_F(ParmSettings, WarningLists) {
    Parms p(startup);
    // The invalid 999 comes first so that the entries after it show whether the reader carries on.
    // It does: 1001 is turned off, 1002 is raised, the length becomes 40, and the status of the
    // failure is still returned at the end.
    p.add("warn-off", "999").add("warn-off", "1001").add("warn-up", "1002").add("warn-idlen", "40");
    p.add("warn-error", "true");
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(val_set_warning_parms(p.val), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: disable warning failed (invalid value)")) << log.text();
    EXPECT_FALSE(qmx_warning_enabled(static_cast<status_t>(1001))) << "the walk went on past 999";
    EXPECT_TRUE(qmx_warning_elevated(static_cast<status_t>(1002)));
    EXPECT_EQ(qmx_get_warn_idlen(), 40u);
    EXPECT_TRUE(qmx_get_warn_error());
    // The off and up lists are global to the library; emptying them frees their entries and keeps
    // them from affecting later tests.
    qmx_clean_warning_lists();
}

TEST_F(ParmSettings, LogLevels) {
    LogCapture log(LOG_DEBUG_INFO);
    {
        Parms p(startup);
        // Differs from the info level set by the capture, so a reader that applied defaults would
        // be noticed.
        p.add_default("log-level", "debug4");
        EXPECT_EQ(val_set_logging_parms(p.val), NO_ERR);
        EXPECT_EQ(log_get_log_level(), LOG_DEBUG_INFO) << "a default level changes nothing";
    }
    {
        Parms p(startup);
        p.add("log-level", "bogus");
        EXPECT_EQ(val_set_logging_parms(p.val), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nError: invalid log-level value (bogus)")) << log.text();
        EXPECT_EQ(log_get_log_level(), LOG_DEBUG_INFO) << "the level in force stays";
    }
    {
        // Accepted on its own: the level is read back as stored, not as the cleared
        // syslog output would report it.
        Parms p(startup);
        p.add("log-syslog-level", "debug");
        EXPECT_EQ(val_set_logging_parms(p.val), NO_ERR) << log.text();
        EXPECT_EQ(log_get_syslog_level_value(), LOG_DEBUG_DEBUG);
        Parms q(startup);
        q.add("log-syslog-level", "nonsense");
        EXPECT_EQ(val_set_logging_parms(q.val), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nError: invalid log-syslog-level value (nonsense)")) << log.text();
    }
    log_restore_callbacks();
}

TEST_F(ParmSettings, UnopenableLogFileLeavesTheRestApplied) {
    TempDir dir;
    const std::string regular = dir.file("plain");
    tesk_test::write_file(regular, "x");
    // A path below a regular file fails for any user, root included, which a directory without
    // write permission would not guarantee.
    const std::string logpath = regular + "/sub.log";  // below a regular file: cannot be made
    Parms p(startup);
    p.add("log", logpath.c_str()).add("log-highres-datetime", "true");
    // Two levels are combined into one mask, and the exact comparison below shows that they
    // replace the earlier mask rather than add to it.
    p.add("log-backtrace-level", "error").add("log-backtrace-level", "warn");
    LogCapture log(LOG_DEBUG_INFO);
    const uint32_t mask_before = log_get_backtrace_level_mask();
    status_t res = val_set_logging_parms(p.val);
    // The exact status is left open, as is the reason in the log message after the bracket; only
    // failure is required. The checks that follow show that the other logging parameters were
    // applied regardless.
    EXPECT_NE(res, NO_ERR);
    EXPECT_TRUE(log.contains("\nError: open logfile '" + logpath + "' failed (")) << log.text();
    EXPECT_FALSE(log_is_open());
    EXPECT_TRUE(log_get_highres_datetime());
    EXPECT_EQ(log_get_backtrace_level_mask(),
              log_cvt_debug_level2bit(LOG_DEBUG_ERROR) | log_cvt_debug_level2bit(LOG_DEBUG_WARN));
    // Both settings are library-wide, so they are put back by hand.
    log_set_highres_datetime(FALSE);
    log_set_backtrace_level_mask(mask_before);
}

TEST_F(ParmSettings, DefaultLogFileIsOpenedOnlyWithoutOthers) {
    TempDir dir;
    const std::string deflog = dir.file("default.log");
    {
        Parms p(startup);
        // Logging to stderr already gives the output a destination, so the default file must stay
        // closed.
        p.add("log-stderr");
        EXPECT_EQ(val_set_logging_parms_def(p.val, deflog.c_str()), NO_ERR);
        EXPECT_FALSE(log_is_open());
    }
    {
        Parms p(startup);
        p.add("no-log");
        EXPECT_EQ(val_set_logging_parms_def(p.val, deflog.c_str()), NO_ERR);
        EXPECT_FALSE(log_is_open());
        // Sets the level back to info after the no-log run, before the next case.
        log_set_log_level(LOG_DEBUG_INFO);
    }
    {
        Parms p(startup);
        // With no logging parameter at all, the default file is the one that gets opened.
        EXPECT_EQ(val_set_logging_parms_def(p.val, deflog.c_str()), NO_ERR);
        EXPECT_TRUE(log_is_open());
        log_close();
        log_cleanup(FALSE, FALSE);  // the log keeps its file name until then
    }
}

TEST_F(ParmSettings, DeprecatedParameters) {
    {
        Parms p(startup);
        p.add("old-parm", "x");
        // Each block opens its own capture, so the checks that "deprecated" is missing cannot trip
        // over text logged by an earlier block.
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(val_check_deprecated_parms(p.val), NO_ERR);
        EXPECT_TRUE(log.contains("\nWarning (1027): using deprecated parameter 'old-parm'")) << log.text();
    }
    {
        Parms p(startup);
        p.add_default("old-parm", "x");
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(val_check_deprecated_parms(p.val), NO_ERR);
        EXPECT_FALSE(log.contains("deprecated")) << "a default is no use of the parameter";
    }
    // A raised warning becomes an error: the message loses its number, and the reader returns the
    // warning's code instead of success.
    ASSERT_EQ(qmx_turn_up_warning(WARN_USING_DEPRECATED_DEFINITION), NO_ERR);
    {
        Parms p(startup);
        p.add("old-parm", "x");
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(val_check_deprecated_parms(p.val), WARN_USING_DEPRECATED_DEFINITION);
        EXPECT_TRUE(log.contains("\nError: using deprecated parameter 'old-parm'")) << log.text();
    }
    // Turning the warning off takes effect even though it was raised just before: nothing is
    // logged and the status is success.
    ASSERT_EQ(qmx_turn_off_warning(WARN_USING_DEPRECATED_DEFINITION), NO_ERR);
    {
        Parms p(startup);
        p.add("old-parm", "x");
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(val_check_deprecated_parms(p.val), NO_ERR);
        EXPECT_FALSE(log.contains("deprecated")) << log.text();
    }
    qmx_clean_warning_lists();
}

TEST_F(ParmSettings, NumbersAndSwitches) {
    Parms p(startup);
    p.add("message-indent", "12").add("binary-display-maxlen", "64").add("tcp-connect-timeout", "33");
    EXPECT_EQ(val_set_message_indent_parm(p.val), NO_ERR);
    EXPECT_EQ(qmx_get_message_indent(), 9) << "above 9 becomes 9";
    EXPECT_EQ(val_set_binary_display_maxlen_parm(p.val), NO_ERR);
    EXPECT_EQ(qmx_get_binary_display_maxlen(), 64u);
    // Opened only now, so that the captured text covers the timeout call alone.
    LogCapture log(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(val_set_tcp_connect_timeout_parm(p.val), NO_ERR);
    EXPECT_EQ(qmx_get_tcp_connect_timeout(), 33u);
    EXPECT_TRUE(log.contains("\nqmx: Set TCP connect timeout to '33'")) << log.text();
}

TEST_F(ParmSettings, PathsHomeAndSwitches) {
    TempDir home;
    // HOME is redirected before qmxmod_init runs, so a lookup of it there finds the temporary
    // directory and not the user's own.
    tesk_test::EnvGuard envhome("HOME", home.str().c_str());
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    Parms p(startup);
    // The paths are stored as text, colon included, and come back unchanged although the test
    // creates none of these directories. One value serves the readers below, each of which picks
    // out its own parameters.
    p.add("modpath", "/m1:/m2").add("datapath", "/d").add("runpath", "/r").add("loadpath", "/l");
    p.add("subdirs", "false").add("with-ocpattern", "true").add("home", home.str().c_str());
    p.add("with-json-metadata", "false");
    EXPECT_EQ(val_set_path_parms(p.val), NO_ERR);
    EXPECT_STREQ(qmxmod_get_modpath(), "/m1:/m2");
    EXPECT_STREQ(qmxmod_get_datapath(), "/d");
    EXPECT_STREQ(qmxmod_get_runpath(), "/r");
    EXPECT_STREQ(qmxmod_get_loadpath(), "/l");
    EXPECT_EQ(val_set_subdirs_parm(p.val), NO_ERR);
    EXPECT_FALSE(qmxmod_get_subdirs());
    EXPECT_EQ(val_set_ocpattern_parm(p.val), NO_ERR);
    EXPECT_TRUE(qmx_get_with_ocpattern());
    EXPECT_EQ(val_set_home_parms(p.val), NO_ERR);
    EXPECT_STREQ(qmxmod_get_home(), home.str().c_str());
    LogCapture log(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(val_set_json_metadata_parm(p.val), NO_ERR);
    EXPECT_TRUE(log.contains("\nDisabling JSON Metadata usage")) << log.text();
    qmxmod_cleanup();
}

TEST_F(ParmSettings, FeatureCodeDefault) {
    qmx_feature_init();
    Parms p(startup);
    p.add("feature-code-default", "sometimes");
    EXPECT_EQ(val_set_feature_parms(p.val), ERR_INVALID_VALUE);
    Parms q(startup);
    // The feature names a module that this test never loads, and the reader accepts it all the
    // same.
    q.add("feature-code-default", "static").add("feature-enable", "nomod:nofeat");
    EXPECT_EQ(val_set_feature_parms(q.val), NO_ERR);
    qmx_feature_cleanup();
}

TEST_F(ParmSettings, MissingAndWrongValues) {
    val_build::Values values;
    // A leaf where the readers expect the container, to bring out the wrong-type status.
    val_value_t *leaf = values.str(startup.child("log"), "x");
    using reader_t = status_t (*)(val_value_t *);
    // Holds the readers that take just the value and share the same error codes. A new reader of
    // this signature belongs here; those with further arguments do not fit the type.
    const reader_t readers[] = {val_set_logging_parms,
                                val_set_warning_parms,
                                val_set_path_parms,
                                val_set_subdirs_parm,
                                val_set_feature_parms,
                                val_set_protocols_parm,
                                val_set_message_indent_parm,
                                val_set_home_parms,
                                val_set_ocpattern_parm,
                                val_set_errmsg_parms,
                                val_set_binary_display_maxlen_parm,
                                val_set_json_metadata_parm,
                                val_check_deprecated_parms};
    for (reader_t reader : readers) {
        EXPECT_EQ(reader(nullptr), ERR_MISSING_PARAMETER);
        EXPECT_EQ(reader(leaf), ERR_WRONG_DATA_TYPE);
    }
    // Kept out of the table because it answers a null value with a different status.
    EXPECT_EQ(val_set_tcp_connect_timeout_parm(nullptr), ERR_OPERATION_FAILED);
}

TEST_F(ParmSettings, FinalDumpAtDebug) {
    Parms p(startup);
    // One explicit and one default parameter, so the two dumps must differ: "info" belongs only in
    // the first, "/m" in both.
    p.add("modpath", "/m").add_default("log-level", "info");
    {
        LogCapture log(LOG_DEBUG_INFO);
        val_dump_final_parms("prog", p.val);
        EXPECT_FALSE(log.contains("final CLI")) << log.text();
    }
    LogCapture log(LOG_DEBUG_DEBUG);
    val_dump_final_parms("prog", p.val);
    EXPECT_TRUE(log.contains("\n\nprog final CLI + .conf parameters:\n")) << log.text();
    EXPECT_TRUE(log.contains("\nprog explicit parameters:\n")) << log.text();
    const std::string text = log.text();
    // Marks where the second dump starts. Were the heading absent, the search for "info" from
    // there would pass for nothing, but the search for "/m" would fail and reveal it.
    const size_t split = text.find("explicit parameters");
    EXPECT_NE(text.find("info"), std::string::npos) << text;
    EXPECT_EQ(text.find("info", split), std::string::npos) << "defaults are left out of the second dump";
    EXPECT_NE(text.find("/m", split), std::string::npos) << text;
}

}  // namespace
