// The engine's session and command helpers on a started engine: what the shell mode may run,
// NMDA datastore names, reply unwrapping, prefixed names, entity tags, the connected-session
// walk, the log level around test steps, and the module re-load that a capability-change
// notification asks for, which takes only an identifier and a date and passes on the command's
// status.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "cap.h"
#include "engine_fixture.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "qrn_run.h"
#include "quarn_cmd.h"
#include "quarn_engine_cmds.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Lets unique_ptr hand a value to val_free_value, so a tree built in a test is released even when
// an ASSERT returns early.
struct ValFree {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using val_ptr = std::unique_ptr<val_value_t, ValFree>;

// Builds a named node on the generic struct template, so a test can nest any names without a
// schema. The caller owns the result until it is released into a parent.
val_ptr container(const char *name) {
    val_ptr val(val_new_value());
    val_init_from_template(val.get(), qmx_get_gen_struct());
    val_set_name(val.get(), X(name), static_cast<uint32_t>(S(X(name)).size()));
    return val;
}

// A string leaf of that name and namespace, schema-less as a reply's unknown content is.
val_value_t *string_leaf(xmlns_id_t nsid, const char *name, const char *text) {
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(qmx_get_gen_string(), X(text), &res);
    val_set_name(leaf, X(name), static_cast<uint32_t>(S(X(name)).size()));
    // The namespace is set by hand, because lookups that take a namespace, such as
    // parse_capability_module, tell equal names apart by it. A test that looks up with a null
    // module passes 0.
    leaf->nsid = nsid;
    return leaf;
}

val_value_t *add_container(val_value_t *parent, const char *name) {
    // The smart pointer lets go before the child is linked, so the parent's val_free_value is the
    // one release. The returned pointer is borrowed and lives no longer than the parent.
    val_value_t *child = container(name).release();
    val_add_child(child, parent);
    return child;
}

// Starts a fresh engine around each test. The base supplies server_ and session_, the default
// context and its session, while records a test adds are collected in extra_ and freed on the way
// down.
class EngineSession : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        tesk::Session::_ensureBridges();
        start_engine();
        // An ASSERT inside start_engine only leaves that function, so the failure is checked again
        // here. A fatal failure in SetUp makes gtest skip the test body, which would otherwise use
        // null contexts.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        // The records were made against server_, so they are freed before stop_engine takes the
        // engine down.
        for (session_cb_t *record : extra_) {
            free_session_cb(record);
        }
        // CallMgrloadRunsOnlyWhatItChecked swaps the runner for a recorder and then for null. The
        // setter takes no server, so the choice would carry over into later tests if it were not
        // put back here.
        set_quarn_line_runner(quarn_run_line);
        stop_engine();
    }
    // A record listed in the default context, freed by the fixture.
    session_cb_t *listed_record(uint32_t sid, mgr_io_state_t state) {
        session_cb_t *record = new_session_cb(server_, nullptr);
        record->mgr_sid = sid;
        record->state = state;
        // Creating a record does not list it; the queueing does. Adding at the tail makes the walk
        // order the order of creation, which the connected-session test relies on.
        dlq_enque(&record->qhdr, &server_->session_cbQ);
        extra_.push_back(record);
        return record;
    }
    // Holds listed and unlisted records alike. A test that frees its own record must keep it out
    // of this vector, or TearDown would free it a second time.
    std::vector<session_cb_t *> extra_;
};

// Each row is checked with the notification switch off and on. Some commands are judged by name
// alone: partial-lock is refused even for example-vendor. For create-subscription the module
// counts too: example-vendor's is allowed in both passes, while the three known modules need the
// switch.
TEST_F(EngineSession, ShellModeRuleByModuleAndNotifSwitch) {
    struct Case {
        const char *module;  // nullptr: the engine's own
        const char *rpc;
        bool without_notif;
        bool with_notif;
    };
    // Unknown names are treated differently by owner: reboot of example-vendor passes, but
    // no-such-command of the engine's own module is refused because no such command can be found
    // there. A null module behaves as the engine's own.
    const Case cases[] = {
        {"ietf-netconf", "create-subscription", false, true},
        {"notifications", "create-subscription", false, true},
        {"riro-vazaduv", "create-subscription", false, true},
        {"ietf-netconf", "get-config", true, true},
        {"riro-vazaduv", "kill-session", true, true},
        {"ietf-netconf", "close-session", false, false},
        {"ietf-netconf", "partial-lock", false, false},
        {"example-vendor", "partial-lock", false, false},
        {"example-vendor", "partial-unlock", false, false},
        {"example-vendor", "cancel-subscription", false, true},
        {"example-vendor", "create-subscription", true, true},
        {"example-vendor", "reboot", true, true},
        {"ravav-evu", "cd", false, false},  // kqshell-exec-ok is off at start-up
        {"ravav-evu", "show", true, true},
        {nullptr, "connect", false, false},
        {"ravav-evu", "no-such-command", false, false},
    };
    for (const bool notif : {false, true}) {
        server_->with_notif_commands = notif ? TRUE : FALSE;
        for (const Case &c : cases) {
            // The C boolean is compared with FALSE first, so that the two sides of EXPECT_EQ are
            // both C++ bools and any nonzero value counts as true.
            EXPECT_EQ(is_kq_shell_command(c.module ? X(c.module) : nullptr, X(c.rpc)) != FALSE,
                      notif ? c.with_notif : c.without_notif)
                << (c.module ? c.module : "(none)") << ":" << c.rpc << " notif=" << notif;
        }
    }
}

// A datastore name has to match under the session's mode and also be supported by the session. So
// cand gives NONE until candidate_is_target is set, while op and r need no support flag.
TEST_F(EngineSession, NmdaDatastoreIdsFollowMatchModeAndSupport) {
    struct Case {
        uint32_t match_mode;
        const char *text;
        bool candidate;
        bool startup;
        uint32_t id;
    };
    // Two rows differ in one thing at a time where possible: OP fails under QRN_MATCH_ONE and
    // succeeds under QRN_MATCH_ONE_NOCASE, and op fails under QRN_MATCH_EXACT because it is only a
    // beginning. The last row turns both support flags on, so its NONE can come only from the
    // name.
    const Case cases[] = {
        {QRN_MATCH_ONE, "op", false, false, QRN_NMDA_OPERATIONAL},
        {QRN_MATCH_ONE, "cand", false, false, QRN_NMDA_NONE},
        {QRN_MATCH_ONE, "cand", true, false, QRN_NMDA_CANDIDATE},
        {QRN_MATCH_ONE, "st", false, false, QRN_NMDA_NONE},
        {QRN_MATCH_ONE, "st", false, true, QRN_NMDA_STARTUP},
        {QRN_MATCH_ONE, "r", false, false, QRN_NMDA_RUNNING},
        {QRN_MATCH_ONE, "in", false, false, QRN_NMDA_NONE},  // no NMDA module in the session
        {QRN_MATCH_ONE, "OP", false, false, QRN_NMDA_NONE},
        {QRN_MATCH_ONE_NOCASE, "OP", false, false, QRN_NMDA_OPERATIONAL},
        {QRN_MATCH_EXACT, "op", false, false, QRN_NMDA_NONE},
        {QRN_MATCH_EXACT, "running", false, false, QRN_NMDA_RUNNING},
        {QRN_MATCH_EXACT_NOCASE, "Candidate", true, false, QRN_NMDA_CANDIDATE},
        {QRN_MATCH_ONE, "x", true, true, QRN_NMDA_NONE},
    };
    for (const Case &c : cases) {
        // All three settings are written for every row, so no row inherits the mode or the support
        // flags of the one before.
        session_->session_vars.match_names = c.match_mode;
        session_->candidate_is_target = c.candidate ? TRUE : FALSE;
        session_->startup_supported = c.startup ? TRUE : FALSE;
        EXPECT_EQ(get_nmda_datastore_id(server_, session_, X(c.text)), c.id)
            << c.text << " mode " << c.match_mode;
    }
}

// The modes are passed as plain numbers. By the rows, 1 wants the whole name, 2 the whole name in
// any case, 3 a beginning, 4 a beginning in any case; 5 accepts a beginning as well, and 6 accepts
// one in another case.
TEST_F(EngineSession, NameMatchModes) {
    struct Case {
        const char *name;
        const char *text;
        uint32_t mode;
        bool match;
    };
    // For running, run matches in mode 3 as its first three letters, but runner does not, since
    // its fifth letter is e and not i. Empty text matches as a beginning of length zero, and the
    // number 7 matches nothing.
    const Case cases[] = {
        {"running", "running", 1, true}, {"running", "Running", 1, false}, {"running", "Running", 2, true},
        {"running", "run", 2, false},    {"running", "run", 3, true},      {"running", "Run", 3, false},
        {"running", "Run", 4, true},     {"running", "run", 5, true},      {"running", "RUN", 6, true},
        {"running", "runner", 3, false}, {"running", "run", 7, false},     {"running", "", 3, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(test_name_match(X(c.name), X(c.text), c.mode) != FALSE, c.match)
            << c.name << " / " << c.text << " mode " << c.mode;
    }
    // The capture begins after the table, so the INTERNAL text can come only from the mode 0 call
    // and not from the row with mode 7.
    LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(test_name_match(X("a"), X("a"), 0));
    EXPECT_TRUE(log.contains("INTERNAL")) << "mode 0 is an internal error";
}

// The results are compared by address: the function returns a node inside the tree it was given,
// not a copy. The reply goes on owning it, so the result must not be freed or used after the reply
// is gone.
TEST_F(EngineSession, UnwrapReplyData) {
    // rpc-reply/data/x gives x.
    val_ptr reply = container("rpc-reply");
    val_value_t *data = add_container(reply.get(), "data");
    val_value_t *x = add_container(data, "x");
    EXPECT_EQ(unwrap_reply_data(reply.get()), x);

    // Two grandchildren: the data node itself.
    add_container(data, "y");
    EXPECT_EQ(unwrap_reply_data(reply.get()), data);

    // One child not named data: that child.
    val_ptr ok_reply = container("rpc-reply");
    val_value_t *ok = add_container(ok_reply.get(), "ok");
    EXPECT_EQ(unwrap_reply_data(ok_reply.get()), ok);

    // Two children, another name, none: unchanged.
    add_container(ok_reply.get(), "other");
    EXPECT_EQ(unwrap_reply_data(ok_reply.get()), ok_reply.get());
    // This name parts from rpc-reply only at its ninth character, so a check of a shorter
    // beginning would wrongly unwrap it.
    val_ptr other = container("rpc-replies");
    add_container(other.get(), "data");
    EXPECT_EQ(unwrap_reply_data(other.get()), other.get());
    val_ptr empty = container("rpc-reply");
    EXPECT_EQ(unwrap_reply_data(empty.get()), empty.get());
    // A null reply is accepted and comes back as null.
    EXPECT_EQ(unwrap_reply_data(nullptr), nullptr);
}

TEST_F(EngineSession, PrefixedNameNeedsRoomForBothPartsAndTheirSeparators) {
    qmx_module_t *mod = get_quarn_mod();
    ASSERT_NE(mod, nullptr);
    obj_template_t *connect = obj_find_template_top(mod, mod->name, X("connect"));
    ASSERT_NE(connect, nullptr);
    // The full name is prefix, colon and the seven letters of connect, so the length is that of
    // the prefix plus 8. The terminating zero is not part of it.
    const std::string expected = S(mod->prefix) + ":connect";
    const uint32_t length = get_prefixed_name_length(connect);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(get_prefixed_name_length(nullptr), 0u);
    // The smallest size that works is length + 1, the name and its terminating zero. The larger
    // size checks that spare room does no harm.
    for (const uint32_t size : {length + 1, length + 8}) {
        // The filler is not zero, so the text reads back correctly only if the function writes its
        // own terminator.
        std::vector<xmlChar> buffer(size, 'Z');
        ASSERT_EQ(make_obj_prefixed_name(connect, buffer.data(), size), NO_ERR) << size;
        EXPECT_EQ(S(buffer.data()), expected);
    }
    // A size of exactly length fails because the terminator has no room. Sizes 1 and 0 check that
    // the test for room holds at the very bottom and does not wrap round.
    for (const uint32_t size : {length, uint32_t{1}, uint32_t{0}}) {
        // The buffer is really length + 1 long whatever size is passed. A write beyond the stated
        // size would therefore stay in valid memory and show up in the check below.
        std::vector<xmlChar> buffer(length + 1, 'Z');
        EXPECT_EQ(make_obj_prefixed_name(connect, buffer.data(), size), ERR_SYS_BUFFER_OVERFLOW_ERROR)
            << size;
        EXPECT_EQ(buffer[0], 'Z') << "nothing written";
    }
}

TEST_F(EngineSession, EtagKeepsOneCopyAndAReplyWithoutTagChangesNothing) {
    mgr_rpc_rpy_t reply{};
    std::string abc = "\"abc\"";
    std::string def = "\"def\"";
    // The reply only borrows the string's buffer, which is not heap memory of the engine's kind.
    // get_etag therefore has to copy the text, and nothing may free it through the reply.
    reply.etag = reinterpret_cast<xmlChar *>(abc.data());
    ASSERT_EQ(get_etag(server_, session_, &reply), NO_ERR);
    xmlChar *stored = server_->etag;
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, reply.etag) << "a copy";
    EXPECT_EQ(S(stored), "\"abc\"");
    {
        // The capture sits in its own scope so that each call is judged at one log level: info
        // here, debug2 further down.
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(get_etag(server_, session_, &reply), NO_ERR);
        EXPECT_FALSE(log.contains("etag:")) << "logged only at debug2";
    }
    EXPECT_EQ(server_->etag, stored) << "the same tag keeps the stored copy";
    {
        LogCapture log(LOG_DEBUG_DEBUG2);
        reply.etag = reinterpret_cast<xmlChar *>(def.data());
        ASSERT_EQ(get_etag(server_, session_, &reply), NO_ERR);
        // The match includes the leading line break and the space before the closing one, so a
        // change in the log format fails here as well as a wrong tag.
        EXPECT_TRUE(log.contains("\netag: \"def\" \n"));
    }
    EXPECT_EQ(S(server_->etag), "\"def\"");
    // A reply without a tag must not wipe what is known, so the last tag stays in place.
    reply.etag = nullptr;
    ASSERT_EQ(get_etag(server_, session_, &reply), NO_ERR);
    EXPECT_EQ(S(server_->etag), "\"def\"");

    // The quotes are part of the stored tag, so the config id is given them too; the match is
    // expected between two texts that both carry them.
    session_->config_id_text = xml_strdup(X("\"def\""));
    EXPECT_TRUE(config_id_matches_etag(server_, session_));
    qmx_mem_free(server_->etag);
    // The pointer is cleared along with the free, so the server record is not left pointing at
    // released memory when the engine stops. A session id without a stored tag then counts as no
    // match.
    server_->etag = nullptr;
    EXPECT_FALSE(config_id_matches_etag(server_, session_));
}

TEST_F(EngineSession, ConfigIdFromTheCapability) {
    struct Case {
        const char *uri;
        status_t status;
        const char *config_id;
    };
    // The rows depend on their order: the last one expects the id that the second left in the
    // session. The first takes the text after id=, giving 42, and the second has no such parameter
    // and gives what follows its first character, so x12345 becomes 12345.
    const Case cases[] = {
        {"urn:x:config-id?id=42", NO_ERR, "42"},
        {"x12345", NO_ERR, "12345"},
        {nullptr, ERR_DEFINITION_NOT_FOUND, "12345"},  // none: the old id stays
    };
    for (const Case &c : cases) {
        cap_list_t caps;
        cap_init_caplist(&caps);
        if (c.uri) {
            // Once queued, the record belongs to the list and goes with cap_clean_caplist, so the
            // test never frees it itself.
            cap_rec_t *cap = new_cap();
            cap->cap_subject = CAP_SUBJTYP_CONFIG_ID;
            cap->cap_uri = xml_strdup(X(c.uri));
            dlq_enque(&cap->qhdr, &caps.capQ);
        }
        EXPECT_EQ(get_cap_config_id(server_, session_, &caps), c.status) << (c.uri ? c.uri : "none");
        EXPECT_EQ(S(session_->config_id_text), c.config_id);
        // The second row's list is cleaned here while its id is still read in the third row, so
        // the session has to hold its own copy of the text and not point into the capability.
        cap_clean_caplist(&caps);
    }
}

// Names must match whole and in lower case: lin, lines and Line all give 0, the answer for no
// mode.
TEST_F(EngineSession, ConfigEditModeNames) {
    struct Case {
        const char *name;
        uint32_t mode;
    };
    const Case cases[] = {{"line", 1}, {"level", 2}, {"manual", 3}, {"Line", 0},
                          {"lin", 0},  {"lines", 0}, {"", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(config_edit_mode_enum(X(c.name)), c.mode) << c.name;
        // Only a real mode is turned back into its name, which checks the round trip, for instance
        // level to 2 and back to level.
        if (c.mode) {
            EXPECT_EQ(std::string(config_edit_mode_name(c.mode)), c.name);
        }
    }
    EXPECT_EQ(config_edit_mode_enum(nullptr), 0u);
    LogCapture log(LOG_DEBUG_WRITE);
    // 4 is the first number after manual. The result is an empty string, not null, so callers can
    // print it without a check.
    EXPECT_EQ(std::string(config_edit_mode_name(4)), "");
    EXPECT_TRUE(log.contains("INTERNAL"));
}

// The walk accepts a record only if it has a nonzero manager session id and a state of CONN_IDLE
// or CONN_RPYWAIT. Each skipped record here fails in a different way: no id, an idle state, or a
// session still starting.
TEST_F(EngineSession, ConnectedSessionWalkSkipsRecordsWithoutManagerSession) {
    // The default record is first in the list and has no manager session.
    session_cb_t *no_sid = listed_record(0, MGR_IO_ST_CONN_IDLE);
    session_cb_t *idle = listed_record(12, MGR_IO_ST_IDLE);
    session_cb_t *first = listed_record(13, MGR_IO_ST_CONN_IDLE);
    session_cb_t *hello = listed_record(14, MGR_IO_ST_CONN_START);
    session_cb_t *second = listed_record(15, MGR_IO_ST_CONN_RPYWAIT);
    (void)no_sid;
    (void)idle;
    (void)hello;
    EXPECT_EQ(first_connected_session(server_), first);
    // The record with id 14 lies between the two and is passed over, because CONN_START does not
    // count as connected yet.
    EXPECT_EQ(next_connected_session(first), second);
    EXPECT_EQ(next_connected_session(second), nullptr);
    // States are changed in place and the walk is asked again, as it reads the records at each
    // call and keeps no position of its own.
    second->state = MGR_IO_ST_IDLE;
    EXPECT_EQ(next_connected_session(first), nullptr);
    // With the id gone from the first record and the second one idle, no record meets both
    // conditions, so the walk ends with null.
    first->mgr_sid = 0;
    EXPECT_EQ(first_connected_session(server_), nullptr);

    EXPECT_FALSE(session_is_connected(nullptr, first));
    // The id was set to 0 above, yet this still answers true: session_is_connected goes by the
    // state alone, unlike the walk, which also wants an id.
    EXPECT_TRUE(session_is_connected(server_, first));
    EXPECT_FALSE(session_is_connected(server_, idle));
    // A null session stands for the default session, so the answer must equal that of session_. A
    // null server, as above, gives false whatever the record says.
    EXPECT_EQ(session_is_connected(server_, nullptr), session_cb_connected(session_));
}

// The capabilities live in the manager session, not in the session record. The record reaches them
// through its mgr_sid, so the test registers a manager session as 61 and gives the record the same
// number.
TEST_F(EngineSession, ServerCapabilitiesOfTheManagerSession) {
    ses_scb_t *scb = ses_new_scb();
    scb->sid = 61;
    auto *mscb = mgr_new_scb();
    // The manager part hangs on the session block and must be in place before the block is
    // registered, so a lookup by id finds a complete session.
    scb->mgrcb = mscb;
    ASSERT_EQ(mgr_ses_add_session(scb), NO_ERR);
    session_cb_t *record = listed_record(61, MGR_IO_ST_CONN_IDLE);

    EXPECT_FALSE(session_has_with_defaults(record));
    EXPECT_FALSE(session_has_notif_interleave(record));
    EXPECT_EQ(get_session_content_id(record), nullptr);
    ASSERT_EQ(cap_set_std(&mscb->caplist, CAP_STDID_WITH_DEFAULTS), NO_ERR);
    // Notification alone is deliberately set first: the interleave answer needs both capabilities,
    // so it has to stay false until the next one is added.
    ASSERT_EQ(cap_set_std(&mscb->caplist, CAP_STDID_NOTIFICATION), NO_ERR);
    EXPECT_TRUE(session_has_with_defaults(record));
    EXPECT_FALSE(session_has_notif_interleave(record)) << "interleave as well";
    ASSERT_EQ(cap_set_std(&mscb->caplist, CAP_STDID_INTERLEAVE), NO_ERR);
    EXPECT_TRUE(session_has_notif_interleave(record));
    mscb->caplist.cap_yanglib_id = xml_strdup(X("set-7"));
    EXPECT_EQ(S(get_session_content_id(record)), "set-7");

    // The capability is still in the list at this point; only the state changes, so the false
    // answer comes from the connection check.
    record->state = MGR_IO_ST_IDLE;
    EXPECT_FALSE(session_has_with_defaults(record)) << "only while connected";
    // No manager session was registered under 62, so there is no content id to return and the
    // result is null, not the set-7 of session 61.
    record->mgr_sid = 62;
    EXPECT_EQ(get_session_content_id(record), nullptr);
    // After registration the session is ended by its id and not freed directly. NO_ERR confirms
    // that it was still registered as 61.
    EXPECT_EQ(mgr_ses_delete_session(61), NO_ERR);
}

// The level in force is the global one for the default session and the record's own for a named
// one. During a running test an info level is turned down to none, and check_autotest_loginfo
// reports that case; enable_log_trace then brings the level back.
TEST_F(EngineSession, TestStepLogLevels) {
    quarn_vars_t *vars = get_quarn_vars();
    // These variables are reached without a server, so both the global default and the active
    // level are saved and put back at the end for the tests that follow.
    const log_debug_t saved_global = vars->session_defaults.log_level;
    const log_debug_t saved = log_get_log_level();
    session_cb_t *named = new_session_cb(server_, nullptr);
    // This record is never queued on the server, since it only has to be made current; it is added
    // here just for the release in TearDown.
    extra_.push_back(named);
    struct Case {
        bool default_session;
        bool running;
        log_debug_t global;
        log_debug_t own;
        log_debug_t after;
        bool autotest_loginfo;
    };
    // Global and own levels differ in every row, so taking the wrong one shows. The fourth row,
    // for example, has debug globally and info of its own: info decides, so the running test ends
    // at none. In the last row the global info is ignored and warn stays.
    const Case cases[] = {
        {true, false, LOG_DEBUG_DEBUG, LOG_DEBUG_ERROR, LOG_DEBUG_DEBUG, false},
        {false, false, LOG_DEBUG_DEBUG, LOG_DEBUG_WARN, LOG_DEBUG_WARN, false},
        {false, false, LOG_DEBUG_DEBUG, LOG_DEBUG_INFO, LOG_DEBUG_INFO, false},
        {false, true, LOG_DEBUG_DEBUG, LOG_DEBUG_INFO, LOG_DEBUG_NONE, true},
        {true, true, LOG_DEBUG_INFO, LOG_DEBUG_WARN, LOG_DEBUG_NONE, true},
        {false, true, LOG_DEBUG_INFO, LOG_DEBUG_WARN, LOG_DEBUG_WARN, false},
    };
    for (const Case &c : cases) {
        set_current_session(server_, c.default_session ? session_ : named);
        server_->test_run.running = c.running ? TRUE : FALSE;
        vars->session_defaults.log_level = c.global;
        named->session_vars.log_level = c.own;
        // The level starts at something other than the expected one, so a disable_ut_trace that
        // did nothing would fail. A row that expects warn, for instance, starts from error.
        log_set_log_level(LOG_DEBUG_ERROR == c.after ? LOG_DEBUG_WARN : LOG_DEBUG_ERROR);
        disable_ut_trace();
        // The pointer difference is the index of the row, which is all the table has to identify
        // it in a failure message.
        EXPECT_EQ(log_get_log_level(), c.after) << &c - cases;
        EXPECT_EQ(check_autotest_loginfo() != FALSE, c.autotest_loginfo) << &c - cases;
        enable_log_trace();
        EXPECT_EQ(log_get_log_level(), c.default_session ? c.global : c.own) << &c - cases;
    }
    server_->test_run.running = FALSE;
    // The default session has to be current again before the test ends, because TearDown frees the
    // named record before the engine stops and the server would be left with a dangling current
    // session.
    set_current_session(server_, session_);
    vars->session_defaults.log_level = saved_global;
    log_set_log_level(saved);
}

TEST_F(EngineSession, ServerCommandsForCompletion) {
    qmx_module_t *riro = qmx_find_module(X("riro-vazaduv"), nullptr);
    ASSERT_NE(riro, nullptr);
    obj_template_t *get_config = obj_find_template_top(riro, riro->name, X("get-config"));
    qmx_module_t *own = get_quarn_mod();
    obj_template_t *sget = obj_find_template_top(own, own->name, X("sget"));
    obj_template_t *connect = obj_find_template_top(own, own->name, X("connect"));
    // The input node is a child of an RPC and not a command itself, which makes it the case of an
    // object of the wrong kind for completion.
    obj_template_t *input = obj_find_child(connect, own->name, X("input"));
    ASSERT_NE(get_config, nullptr);
    ASSERT_NE(sget, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(check_server_cmd_for_tab(session_, get_config), NO_ERR);
    EXPECT_EQ(check_server_cmd_for_tab(session_, sget), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(check_server_cmd_for_tab(session_, input), ERR_OPERATION_NOT_SUPPORTED);
    // The same get-config was accepted just above, so the refusal here is due to the configuration
    // mode alone.
    session_->config_mode = TRUE;
    EXPECT_EQ(check_server_cmd_for_tab(session_, get_config), ERR_OPERATION_NOT_SUPPORTED);
    session_->config_mode = FALSE;

    EXPECT_TRUE(is_top_command(X("connect")));
    // sget exists in the engine's module, as the lookup above proved, so it is refused as not
    // being a top command and not as unknown.
    EXPECT_FALSE(is_top_command(X("sget")));
    EXPECT_FALSE(is_top_command(X("no-such-command")));
    for (const char *name : {"clear", "help", "quit", "show"}) {
        EXPECT_TRUE(is_clear_help_quit_show(X(name))) << name;
    }
    // The four words are matched whole and in lower case: Show differs in case, shows is too long,
    // exit is another command, and the empty string must not pass as a beginning of any.
    for (const char *name : {"Show", "shows", "exit", ""}) {
        EXPECT_FALSE(is_clear_help_quit_show(X(name))) << name;
    }
    EXPECT_TRUE(is_enable_password_cmd(X("enable-password")));
    EXPECT_FALSE(is_enable_password_cmd(X("enable")));
    EXPECT_TRUE(is_quarn_module_nsid(xmlns_find_ns_by_module(X("ravav-evu"))));
    EXPECT_FALSE(is_quarn_module_nsid(xmlns_find_ns_by_module(X("riro-vazaduv"))));
    EXPECT_FALSE(is_quarn_module_nsid(0));
    EXPECT_TRUE(is_show_command(X("ravav-evu"), X("show")));
    // Another module may have a command of the same name, so the module has to agree as well.
    EXPECT_FALSE(is_show_command(X("riro-vazaduv"), X("show")));
}

TEST_F(EngineSession, NoPasswordLeafAndValueSetStrings) {
    qmx_module_t *own = get_quarn_mod();
    obj_template_t *connect = obj_find_template_top(own, own->name, X("connect"));
    val_ptr input(val_new_value());
    // The value is built on the schema of connect's input, since add_no_password_leaf looks for
    // the leaf's definition among the children of the value's own schema node.
    val_init_from_template(input.get(), obj_find_child(connect, own->name, X("input")));
    ASSERT_EQ(add_no_password_leaf(input.get()), NO_ERR);
    EXPECT_NE(val_find_child(input.get(), X("ravav-evu"), X("no-password")), nullptr);

    // The failures come in two kinds. A value that was never given a template has no schema node
    // to search, while the two after it have one without a no-password child; callers can tell
    // these apart by the status.
    val_ptr bare(val_new_value());
    EXPECT_EQ(add_no_password_leaf(bare.get()), ERR_OPERATION_FAILED) << "no schema node";
    val_ptr generic = container("generic");
    EXPECT_EQ(add_no_password_leaf(generic.get()), ERR_DEFINITION_NOT_FOUND);
    val_ptr sget(val_new_value());
    val_init_from_template(sget.get(), obj_find_template_top(own, own->name, X("sget")));
    EXPECT_EQ(add_no_password_leaf(sget.get()), ERR_DEFINITION_NOT_FOUND);

    val_ptr set = container("set");
    val_add_child(string_leaf(0, "user", "alice"), set.get());
    // The caller owns the returned string and frees it with qmx_mem_free. It is a text of its own,
    // not a pointer into the set.
    xmlChar *user = get_valset_string(set.get(), nullptr, X("user"));
    EXPECT_EQ(S(user), "alice");
    qmx_mem_free(user);
    EXPECT_EQ(get_valset_string(set.get(), nullptr, X("server")), nullptr);

    val_ptr target = container("target");
    // A null target is accepted as nothing to do and reported as success, so callers need no check
    // of their own.
    EXPECT_EQ(clone_and_add_child(set.get(), nullptr), NO_ERR);
    // The source is cloned and stays with its unique_ptr, while the clone belongs to the target.
    // Linking the source itself would have both trees free it.
    ASSERT_EQ(clone_and_add_child(set.get(), target.get()), NO_ERR);
    val_value_t *copy = val_find_child(target.get(), nullptr, X("set"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, set.get());
    EXPECT_NE(val_find_child(copy, nullptr, X("user")), nullptr) << "a deep copy";
}

// The record is not put in extra_, because the test frees it itself to see what goes with it.
TEST_F(EngineSession, ModuleListsAndFailedModules) {
    qmx_module_t *riro = qmx_find_module(X("riro-vazaduv"), nullptr);
    qmx_module_t *own = get_quarn_mod();
    session_cb_t *record = new_session_cb(server_, nullptr);
    dlq_enque(&new_modptr(riro, nullptr, nullptr)->qhdr, &record->modptrQ);
    dlq_enque(&new_modptr(own, nullptr, nullptr)->qhdr, &record->modptrQ);
    EXPECT_EQ(get_session_modptrQ(record), &record->modptrQ);
    EXPECT_EQ(get_session_modptrQ(nullptr), nullptr);
    // A null revision accepts whichever revision is listed. A given revision must be equal, and
    // only the record's own list is searched, so notifications gives null here.
    EXPECT_EQ(get_session_module(record, X("ravav-evu"), nullptr), own);
    EXPECT_EQ(get_session_module(record, X("riro-vazaduv"), riro->version), riro);
    EXPECT_EQ(get_session_module(record, X("riro-vazaduv"), X("1999-01-01")), nullptr);
    EXPECT_EQ(get_session_module(record, X("notifications"), nullptr), nullptr);

    dlq_enque(&new_failedptr(X("m1"), X("2020-01-01"))->qhdr, &record->failed_modQ);
    dlq_enque(&new_failedptr(X("m2"), nullptr)->qhdr, &record->failed_modQ);
    struct Case {
        const char *name;
        const char *revision;
        bool failed;
    };
    // A null revision on either side acts as a wildcard. The failed m1 of 2020-01-01 covers a
    // request for m1 without a date but not one for 2021-01-01, while m2 failed without a date and
    // so covers every date asked for.
    const Case cases[] = {
        {"m1", "2020-01-01", true}, {"m1", nullptr, true}, {"m1", "2021-01-01", false},
        {"m2", "2021-01-01", true}, {"m2", nullptr, true}, {"m3", nullptr, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_failed_module(X(c.name), c.revision ? X(c.revision) : nullptr, server_, record) != FALSE,
                  c.failed)
            << c.name << "@" << (c.revision ? c.revision : "-");
    }
    // The records go with the session; the modules stay in the registry.
    free_session_cb(record);
    EXPECT_EQ(qmx_find_module(X("riro-vazaduv"), nullptr), riro);
    EXPECT_EQ(S(riro->name), "riro-vazaduv");
}

TEST_F(EngineSession, DataModesAndSmallHelpers) {
    qmx_module_t *mon = qmx_find_module(X("ietf-netconf-monitoring"), nullptr);
    ASSERT_NE(mon, nullptr);
    obj_template_t *state = obj_find_template_top(mon, mon->name, X("netconf-state"));
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(obj_matches_data_mode(QRN_DATA_MODE_STATE, state));
    EXPECT_TRUE(obj_matches_data_mode(QRN_DATA_MODE_ALL, state));
    // The same object is refused under mode 1, which shows that the mode is really tested and that
    // the two results above do not come from a blanket yes.
    EXPECT_FALSE(obj_matches_data_mode(1, state));
    EXPECT_FALSE(obj_hidden_from_cli(state));
    EXPECT_FALSE(obj_hidden_from_cli(nullptr));

    session_->show_data_mode = QRN_DATA_MODE_STATE;
    // With no name given, only the data mode decides. A name narrows the choice further and may be
    // shortened: netconf-s is enough for netconf-state.
    EXPECT_TRUE(match_show_data_obj(state, nullptr, session_));
    EXPECT_TRUE(match_show_data_obj(state, X("netconf-s"), session_));
    EXPECT_FALSE(match_show_data_obj(state, X("other"), session_));
    // The mode is checked even when no name is given, so the object accepted above is now left
    // out.
    session_->show_data_mode = 1;
    EXPECT_FALSE(match_show_data_obj(state, nullptr, session_));

    struct Case {
        const char *in;
        char ch;
        const char *out;
    };
    // The rows cover a character in the middle and at the end of the text, a text that consists
    // only of it, a text without it, and an empty one.
    const Case cases[] = {{"a\"b\"c", '"', "abc"}, {"\"\"", '"', ""}, {"abc", 'x', "abc"}, {"", 'a', ""}};
    for (const Case &c : cases) {
        std::string text = c.in;
        // The text is shortened in place, which is why each row is first copied into a string that
        // may be written to.
        remove_char(reinterpret_cast<xmlChar *>(text.data()), static_cast<xmlChar>(c.ch));
        // The string is read up to its first zero, because its size still counts the removed
        // characters: the row of two quotes keeps size 2 but now reads as empty.
        EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
    }
    remove_char(nullptr, 'a');
    EXPECT_EQ(check_server_cb(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(check_server_cb(server_), NO_ERR);
    session_->session_vars.display_mode = QMX_DISPLAY_MODE_JSON;
    EXPECT_EQ(get_session_display_mode(session_), QMX_DISPLAY_MODE_JSON);
    server_->show_data = TRUE;
    // With show_data on, the answer follows the connection of the session, so it is compared with
    // that instead of a fixed value. With it off, the answer is false for any session.
    EXPECT_EQ(need_check_show_data(server_, session_) != FALSE, session_cb_connected(session_) != FALSE);
    server_->show_data = FALSE;
    EXPECT_FALSE(need_check_show_data(server_, session_));
}

TEST_F(EngineSession, SubscriptionRecordsByOneOrTwoNames) {
    // A datastore subscription has no stream: its selection never matches as a filter.
    dlq_enque(&new_subscribe_cb(nullptr, X("running"), X("filter"), nullptr, nullptr)->qhdr,
              &session_->subscriptionQ);
    // This record has the stream name only, and the one queued after it has the same stream with a
    // filter, so a lookup has to look at both names to choose the right one.
    subscribe_cb_t *one = new_subscribe_cb(X("stream"), nullptr, nullptr, nullptr, nullptr);
    dlq_enque(&one->qhdr, &session_->subscriptionQ);
    subscribe_cb_t *both = new_subscribe_cb(X("stream"), nullptr, X("filter"), X("xml"), X("text"));
    dlq_enque(&both->qhdr, &session_->subscriptionQ);
    // A null second name finds the record without a filter. A name that is given must match, so
    // other finds nothing, although a record for the stream exists.
    EXPECT_EQ(find_subscribe_cb(session_, X("stream"), nullptr), one);
    EXPECT_EQ(find_subscribe_cb(session_, X("stream"), X("filter")), both);
    EXPECT_EQ(find_subscribe_cb(session_, X("stream"), X("other")), nullptr);
    EXPECT_EQ(find_subscribe_cb(session_, X("other"), nullptr), nullptr);
    EXPECT_EQ(find_subscribe_cb(session_, X("running"), X("filter")), nullptr);
}

// ---- the capability-change notification and the module re-load

val_ptr capability_change(xmlns_id_t nsid, const char *added) {
    // The notification holds one added-capability leaf, or none when the text is null, so that the
    // parser can be tried on an empty notification too.
    val_ptr notification = container("netconf-capability-change");
    if (added) {
        val_add_child(string_leaf(nsid, "added-capability", added), notification.get());
    }
    return notification;
}

// A well-formed capability has a question mark, then module=, then revision=, in that order. If
// one of these is not found the status is ERR_DEFINITION_NOT_FOUND; if they are there but a value
// is not an identifier or a date, it is ERR_INVALID_VALUE.
TEST_F(EngineSession, CapabilityModuleTakesAnIdentifierAndADate) {
    const xmlns_id_t nsid = xmlns_find_ns_by_module(X("ravav-evu"));
    struct Case {
        const char *added;
        status_t status;
        const char *module;
        const char *revision;
    };
    // In the first row the module ends at the first ampersand, giving m with length 1, and the
    // revision at the next, giving ten characters. An empty revision is accepted, an empty module
    // is not, and 2020-1-1 is refused for its shape. A space or semicolon in the module is refused
    // too, as it would otherwise end up in a command line.
    const Case cases[] = {
        {"urn:x?module=m&revision=2020-01-01&features=a", NO_ERR, "m", "2020-01-01"},
        {"urn:x?module=ietf-x&revision=2020-01-01", NO_ERR, "ietf-x", "2020-01-01"},
        {"urn:x?module=m&revision=", NO_ERR, "m", ""},
        {"urn:x?module=m deviation=x&revision=2020-01-01", ERR_INVALID_VALUE, "", ""},
        {"urn:x?module=m;rm&revision=2020-01-01", ERR_INVALID_VALUE, "", ""},
        {"urn:x?module=&revision=2020-01-01", ERR_INVALID_VALUE, "", ""},
        {"urn:x?module=m&revision=2020-1-1&x=y", ERR_INVALID_VALUE, "", ""},
        {"urn:x?module=m&revision=../../etc", ERR_INVALID_VALUE, "", ""},
        {"urn:x?module=1m&revision=2020-01-01", ERR_INVALID_VALUE, "", ""},
        {"urn:x?revision=2020-01-01&module=m", ERR_DEFINITION_NOT_FOUND, "", ""},
        {"urn:x?module=m", ERR_DEFINITION_NOT_FOUND, "", ""},
        {"urn:x&module=m&revision=2020-01-01", ERR_DEFINITION_NOT_FOUND, "", ""},
        {nullptr, ERR_DEFINITION_NOT_FOUND, "", ""},
    };
    for (const Case &c : cases) {
        val_ptr notification = capability_change(nsid, c.added);
        // The outputs start with recognisable leftovers, so a parser that returned an error
        // without touching them would be noticed by the checks below.
        const xmlChar *module = X("stale");
        const xmlChar *revision = X("stale");
        uint32_t module_len = 99;
        uint32_t revision_len = 99;
        EXPECT_EQ(
            parse_capability_module(nsid, notification.get(), &module, &module_len, &revision, &revision_len),
            c.status)
            << (c.added ? c.added : "none");
        // The outputs are a pointer and a length, and the test frees nothing, so they are to be
        // read by length and only while the notification lives. The null check keeps the string
        // from being built on nothing after a failed expectation.
        if (c.status == NO_ERR && module != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(module), module_len), c.module);
            // An empty revision may come back as a null pointer or as length 0, and both are taken
            // as the empty text.
            EXPECT_EQ(revision ? std::string(reinterpret_cast<const char *>(revision), revision_len) : "",
                      c.revision);
        } else if (c.status == ERR_INVALID_VALUE) {
            EXPECT_EQ(module, nullptr) << "the outputs are cleared";
            EXPECT_EQ(module_len, 0u);
        }
    }
    // Another namespace's added-capability is not the one asked for.
    val_ptr other =
        capability_change(xmlns_find_ns_by_module(X("riro-vazaduv")), "urn:x?module=m&revision=2020-01-01");
    const xmlChar *module = nullptr;
    const xmlChar *revision = nullptr;
    uint32_t module_len = 0;
    uint32_t revision_len = 0;
    EXPECT_EQ(parse_capability_module(nsid, other.get(), &module, &module_len, &revision, &revision_len),
              ERR_DEFINITION_NOT_FOUND);
}

// The recorded lines live in a function static, because the runner's parameters leave no place for
// test data. The test has to clear it before every call that it wants to count.
std::vector<std::string> &run_lines() {
    static std::vector<std::string> lines;
    return lines;
}
// Returned by reference, so the test can set the status that the next recorded call will give.
status_t &runner_status() {
    static status_t status = NO_ERR;
    return status;
}
status_t recording_runner(server_cb_t *, session_cb_t *, xmlChar *line, uint32_t) {
    // The text is copied at once, since the line belongs to the caller and need not outlive the
    // call.
    run_lines().emplace_back(reinterpret_cast<const char *>(line));
    return runner_status();
}

// call_mgrload checks its arguments, builds one command line, gives it to the runner, and after a
// success looks for the module. The recorder stands in for the runner, so each row can tell a
// refusal before the run, where no line is recorded, from a failure of the command or of the
// lookup after it.
TEST_F(EngineSession, CallMgrloadRunsOnlyWhatItChecked) {
    set_quarn_line_runner(recording_runner);
    // This name fills the whole line by itself, so with the 15 characters of the command in front
    // it cannot fit. It is a valid identifier, so the overflow status comes from the length alone.
    const std::string long_module(QRN_MGRLOAD_LINE_MAX, 'm');
    // Taking away the 15 characters and one more for the terminating zero leaves the longest name
    // that still fits. With a limit of 100, say, it would be 84 letters, for a line of 99.
    const std::string fitting_module(QRN_MGRLOAD_LINE_MAX - 1 - std::string("mgrload module=").size(), 'm');
    struct Case {
        const char *module;
        const char *revision;
        const char *extra;
        status_t runner;
        status_t status;
        const char *line;  // nullptr: nothing run
    };
    // The extra text may hold only deviation parameters, each with an identifier and one space
    // between them: a revision, a semicolon or a double space is refused. Refused rows carry
    // NO_ERR for the runner, so their error cannot have come from it.
    const Case cases[] = {
        // The runner succeeds but the module is not loaded.
        {"m", "2020-01-01", nullptr, NO_ERR, ERR_VARIABLE_NOT_FOUND, "mgrload module=m revision=2020-01-01"},
        // A failing command's status is passed on.
        {"m", nullptr, nullptr, ERR_MODULE_NOT_FOUND, ERR_MODULE_NOT_FOUND, "mgrload module=m"},
        {"m", nullptr, "deviation=d1 deviation=d2", ERR_OPERATION_FAILED, ERR_OPERATION_FAILED,
         "mgrload module=m deviation=d1 deviation=d2"},
        // Loaded already: found by name and revision.
        {"riro-vazaduv", nullptr, nullptr, NO_ERR, NO_ERR, "mgrload module=riro-vazaduv"},
        {"m deviation=x", nullptr, nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m;run-shell", nullptr, nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"", nullptr, nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"1m", nullptr, nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m", "2020-01-01 module=x", nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m", "20200101", nullptr, NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m", nullptr, "revision=2020-01-01", NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m", nullptr, "deviation=d1;x", NO_ERR, ERR_INVALID_VALUE, nullptr},
        {"m", nullptr, "deviation=d1  deviation=d2", NO_ERR, ERR_INVALID_VALUE, nullptr},
        {long_module.c_str(), nullptr, nullptr, NO_ERR, ERR_SYS_BUFFER_OVERFLOW_ERROR, nullptr},
        {fitting_module.c_str(), nullptr, nullptr, ERR_MODULE_NOT_FOUND, ERR_MODULE_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        run_lines().clear();
        // The recorder returns this status only if it is reached, so for refused rows it has no
        // effect.
        runner_status() = c.runner;
        // The name is cut to 40 characters for the message only, as two rows have names about as
        // long as the line limit.
        const std::string what = std::string(c.module).substr(0, 40) + " " + (c.revision ? c.revision : "-") +
                                 " " + (c.extra ? c.extra : "-");
        EXPECT_EQ(
            call_mgrload(X(c.module), c.revision ? X(c.revision) : nullptr, c.extra ? X(c.extra) : nullptr),
            c.status)
            << what;
        // The expected line has three forms: null means that nothing ran, a text must match
        // exactly, and an empty text asks only for the length, since the long line is not spelled
        // out in the table.
        if (!c.line) {
            EXPECT_TRUE(run_lines().empty()) << what;
        } else if (*c.line) {
            // The count is asserted before the first line is read, because indexing an empty
            // vector would be undefined.
            ASSERT_EQ(run_lines().size(), 1u) << what;
            EXPECT_EQ(run_lines()[0], c.line) << what;
        } else {
            ASSERT_EQ(run_lines().size(), 1u) << what;
            EXPECT_EQ(run_lines()[0].size(), QRN_MGRLOAD_LINE_MAX - 1) << "the longest line runs uncut";
        }
    }
    run_lines().clear();
    // The recorder still holds ERR_MODULE_NOT_FOUND from the last row, so the different status
    // here comes from call_mgrload itself. The final check for an empty list confirms that nothing
    // was run.
    EXPECT_EQ(call_mgrload(nullptr, nullptr, nullptr), ERR_VARIABLE_NOT_FOUND);
    // Without a runner there is nothing to carry out even a valid request, and call_mgrload
    // reports a failure instead of calling through null.
    set_quarn_line_runner(nullptr);
    EXPECT_EQ(call_mgrload(X("m"), nullptr, nullptr), ERR_OPERATION_FAILED);
    EXPECT_TRUE(run_lines().empty());
}

// Through the start-up's runner and the handler it installed: the module is loaded into the
// engine and listed once among the manager-loaded modules.
TEST_F(EngineSession, MgrloadLoadsTheModuleThroughTheRunner) {
    // The handler behind the command is checked first, so the rest of the test is known to go
    // through do_mgrload_command.
    ASSERT_EQ(find_quarn_command(server_, X("mgrload"))->command_fn, do_mgrload_command);
    EXPECT_EQ(qmx_find_module(X("ietf-origin"), nullptr), nullptr) << "not loaded at start-up";
    EXPECT_TRUE(dlq_isEmpty(get_mgrload_modQ()));

    ASSERT_EQ(call_mgrload(X("ietf-origin"), X("2018-02-14"), nullptr), NO_ERR);
    qmx_module_t *origin = qmx_find_module(X("ietf-origin"), X("2018-02-14"));
    ASSERT_NE(origin, nullptr);
    ASSERT_EQ(dlq_count(get_mgrload_modQ()), 1u);
    // The list entry refers to the same module object that the registry returns, not to a second
    // copy.
    EXPECT_EQ(dlq_firstRec<modptr_t>(get_mgrload_modQ())->mod, origin);

    std::string line = "mgrload module=ietf-origin";
    // This goes straight to the runner and leaves out the revision. The module is already loaded,
    // so the command succeeds again but must not add a second entry.
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0), NO_ERR);
    EXPECT_EQ(dlq_count(get_mgrload_modQ()), 1u) << "listed once";

    // The loader's failure comes back as it is, and nothing is listed.
    LogCapture log(LOG_DEBUG_WRITE);
    const status_t missing = call_mgrload(X("no-such-module"), nullptr, nullptr);
    EXPECT_NE(missing, NO_ERR);
    // That status is what call_mgrload gives when the command succeeds and the module still cannot
    // be found. Getting another one means that the command's failure was passed on.
    EXPECT_NE(missing, ERR_VARIABLE_NOT_FOUND) << "the command's own status";
    EXPECT_EQ(dlq_count(get_mgrload_modQ()), 1u);
    // The engine already holds ietf-origin of 2018-02-14, so a request for another revision is a
    // version conflict and not an unknown module.
    EXPECT_EQ(call_mgrload(X("ietf-origin"), X("1999-01-01"), nullptr), ERR_WRONG_VERSION);

    std::string bad = "mgrload revision=2018-02-14";
    EXPECT_NE(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(bad.data()), 0), NO_ERR)
        << "the module is mandatory";
}

// Shut-down empties the manager-loaded list: its records pointed at modules freed with the
// library, and the next start finds none.
TEST(EngineRestart, ManagerLoadedListEndsWithTheEngine) {
    // The test makes its own engine through YangAPI, without the fixture, as it has to look at the
    // list after the engine has ended. The environment is set before the engine starts, and these
    // guards outlive it because locals are destroyed in reverse order.
    tesk_test::TempDir dir;
    tesk_test::EnvGuard home("HOME", dir.str().c_str());
    tesk_test::EnvGuard modpath("DARAREZ_MODPATH",
                                (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    // The argument vector takes writable strings, so the name is an array and not a literal, and
    // being static it outlives the engine that receives it.
    static char prog[] = "prog";
    static char *argv[] = {prog, nullptr};
    {
        // The inner scope ends the engine before the last check. The lock is declared after the
        // API object, so it is released first and the engine is not taken down while the test
        // holds it.
        tesk::YangAPI api(1, argv, 1);
        api_lock_t lock = tesk::YangAPI::api_lock();
        ASSERT_EQ(call_mgrload(X("ietf-origin"), nullptr, nullptr), NO_ERR);
        EXPECT_EQ(dlq_count(get_mgrload_modQ()), 1u);
    }
    // The queue is asked for again after the end of the engine, so the list head itself must stay
    // usable even though its entries and their modules are gone.
    EXPECT_TRUE(dlq_isEmpty(get_mgrload_modQ()));
}

// get-data's data node of the session's NMDA module becomes a data root, once per session.
TEST(EngineRestart, NmdaDataNodeIsMarkedADataRootOnce) {
    // Marking is tried twice on one record: first while the module is only in the registry, then
    // after it has been listed for the session. Only the second call may mark the node.
    tesk_test::TempDir dir;
    tesk_test::EnvGuard home("HOME", dir.str().c_str());
    tesk_test::EnvGuard modpath("DARAREZ_MODPATH",
                                (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    static char prog[] = "prog";
    static char *argv[] = {prog, nullptr};
    tesk::YangAPI api(1, argv, 1);
    api_lock_t lock = tesk::YangAPI::api_lock();
    // The module's name and get-data's output are all the marking looks at.
    const std::string file = dir.file("ietf-netconf-nmda.yang");
    tesk_test::write_file(file, R"(module ietf-netconf-nmda {
  yang-version 1.1;
  namespace "urn:example:nmda-shape";
  prefix ncds;
  rpc get-data { output { anydata data; } }
}
)");
    qmx_module_t *nmda = nullptr;
    // The module is loaded by its file path, so the small shape written above is used whatever the
    // module path holds.
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &nmda), NO_ERR);
    ASSERT_NE(nmda, nullptr);
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *record = new_session_cb(server_cb, nullptr);
    ASSERT_NE(record, nullptr);
    obj_template_t *rpc = obj_find_template_top(nmda, nmda->name, X("get-data"));
    ASSERT_NE(rpc, nullptr);
    // The node sits two levels below the RPC, get-data, output, data, and each step is looked up
    // by module and name.
    obj_template_t *data =
        obj_find_child(obj_find_child(rpc, nmda->name, X("output")), nmda->name, X("data"));
    ASSERT_NE(data, nullptr);
    // A call that finds no module must leave the flag unset as well. If it were set here, the
    // later call would take the work as done and the node would never be marked.
    mark_nmda_data_root(server_cb, record);
    EXPECT_FALSE(obj_is_root(data)) << "not the session's module yet";
    EXPECT_FALSE(record->nmda_root_marked);
    // Listing the module on the record is the only change between the two calls, so it alone
    // accounts for the different result.
    dlq_enque(&new_modptr(nmda, nullptr, nullptr)->qhdr, &record->modptrQ);
    mark_nmda_data_root(server_cb, record);
    EXPECT_TRUE(obj_is_root(data));
    EXPECT_TRUE(record->nmda_root_marked);
    // The record is freed by hand while the engine still runs, since no fixture collects it here.
    // Its list entry goes with it.
    free_session_cb(record);
}

}  // namespace
