// The engine's record of a session: a fresh record, its context's current record, the
// configure-mode path and the kept reply, its profile and its place in the context's session
// list, and the state step's list.

#include "session_cb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_cfg.h"
#include "mgr.h"
#include "qmx/obj_test_builders.h"
#include "qrn_module.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "session_cfg.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "val.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A registered context with its saving switched off, removed at the end.
struct Context {
    // token is declared before cb and so is set first, which the lookup needs. The name is fixed,
    // so one Context has to end before the next is made.
    Context() : token(new_server_cb(X("session-cb-test"), FALSE)), cb(find_server_cb(token, FALSE)) {
        cb->autodevices = FALSE;
        cb->autousers = FALSE;
    }
    ~Context() { remove_server_cb(token); }
    tesk::Token token;
    server_cb_t *cb;
};

TEST(SessionCb, FreshRecordAndCurrentRecord) {
    Context context;
    ASSERT_NE(context.cb, nullptr);
    session_cb_t *record = new_session_cb(context.cb, nullptr);
    ASSERT_NE(record, nullptr);
    // The record points to its context from the start, but the context does not yet point back: it
    // is not on the session list and not current.
    EXPECT_EQ(record->server_cb, context.cb);
    EXPECT_EQ(record->state, MGR_IO_ST_INIT);
    EXPECT_EQ(record->mgr_sid, 0u);
    EXPECT_EQ(record->session_vars.timeout, QRN_DEF_SESSION_TIMEOUT);
    EXPECT_EQ(QRN_DEF_SESSION_TIMEOUT, 30u);
    EXPECT_FALSE(record->ready || record->config_mode || record->keep_reply);
    EXPECT_TRUE(dlq_isEmpty(&record->modptrQ));
    EXPECT_EQ(session_cb_modQ(record), nullptr) << "no manager session, no modules of its own";
    EXPECT_EQ(get_current_session(context.cb), nullptr) << "making a record does not make it current";

    set_current_session(context.cb, record);
    EXPECT_EQ(get_current_session(context.cb), record);
    // This record was never made current. Freeing it must compare it with the current one and
    // leave that alone.
    session_cb_t *other = new_session_cb(context.cb, nullptr);
    free_session_cb(other);
    EXPECT_EQ(get_current_session(context.cb), record) << "freeing another record leaves the current one";
    // This time the record is the current one, so freeing it also has to clear the context's
    // pointer.
    free_session_cb(record);
    EXPECT_EQ(get_current_session(context.cb), nullptr) << "the context never points at a freed record";
    EXPECT_EQ(get_current_session(nullptr), nullptr);
    free_session_cb(nullptr);
}

TEST(SessionCb, ConfigPathAndKeptReply) {
    // A record may exist without a context; the path and the kept reply live in the record alone.
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(session_cb_set_config_path(record, X("interfaces interface eth0")), NO_ERR);
    EXPECT_EQ(S(record->config_path), "interfaces interface eth0");
    // An empty path is stored as an empty string, while null takes the path away. Code that reads
    // config_path has to tell the two apart.
    ASSERT_EQ(session_cb_set_config_path(record, X("")), NO_ERR);
    EXPECT_EQ(S(record->config_path), "");
    ASSERT_EQ(session_cb_set_config_path(record, nullptr), NO_ERR);
    EXPECT_EQ(record->config_path, nullptr);

    record->kept_reply = val_new_value();
    // Dropping does two things: it frees the old reply and switches keep_reply on, so the record
    // is ready to keep the next one. A fresh record has the flag off.
    session_cb_drop_kept_reply(record);
    EXPECT_EQ(record->kept_reply, nullptr);
    EXPECT_TRUE(record->keep_reply);
    val_value_t *kept = val_new_value();
    record->kept_reply = kept;
    // Taking hands the reply over to the caller and switches keep_reply off. A second take gives
    // null, and the value is freed below by the test and not by the record.
    EXPECT_EQ(session_cb_take_kept_reply(record), kept);
    EXPECT_FALSE(record->keep_reply);
    EXPECT_EQ(record->kept_reply, nullptr);
    EXPECT_EQ(session_cb_take_kept_reply(record), nullptr);
    val_free_value(kept);
    record->kept_reply = val_new_value();  // freed with the record
    free_session_cb(record);
}

TEST(SessionCb, FindModuleWithoutModules) {
    // Has to exist before the call so that it can count it. The lookup with three null arguments
    // gives null and one internal error, not a crash.
    obj_build::InternalErrors errs;
    EXPECT_EQ(qrn_find_module(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errs.count(), 1u);
}

}  // namespace

namespace {

// A record of the context with a profile of that name, owned by the record.
session_cb_t *named_record(server_cb_t *server, const char *name) {
    status_t res = NO_ERR;
    session_cb_t *record = new_session_cb(server, nullptr);
    // Only the name is given. Without a user name and a target the profile has neither a user nor
    // a device part.
    record->session_cfg = make_session_cfg(X(name), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                           nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    // The profile is on no saved-sessions list, so the record must own it; otherwise nothing would
    // free it.
    record->profile_owned = TRUE;
    return record;
}

// Puts a space after each name, the last one included. Each record on the list needs a profile, so
// it cannot be used once default_record has added one without.
std::string list_names(server_cb_t *server) {
    std::string names;
    for (auto *r = dlq_firstRec<session_cb_t>(&server->session_cbQ); r; r = dlq_nextRec(r)) {
        names += S(r->session_cfg->name) + " ";
    }
    return names;
}

}  // namespace

// Records stand in their context's list by profile name; a second record of a name already
// there, or the same record again, is not placed; a freed record leaves the list (and its own
// profile goes with it), and so does every record when the context goes.
TEST(SessionCb, PlaceInTheContextsSessionList) {
    // Held by pointer so that the context can end before the records it lists.
    auto context = std::make_unique<Context>();
    std::vector<session_cb_t *> records;
    for (const char *name : {"m", "c", "x", "c", "a"}) {
        records.push_back(named_record(context->cb, name));
        // A refused duplicate also returns NO_ERR, so the status does not tell whether the record
        // was placed; dlq_onQueue does. Index 1 is the first "c" and index 3 the second.
        EXPECT_EQ(session_cb_place(context->cb, records.back()), NO_ERR);
    }
    // Placing the same record again changes nothing. Linking it twice would damage the list.
    EXPECT_EQ(session_cb_place(context->cb, records[0]), NO_ERR);
    EXPECT_EQ(list_names(context->cb), "a c m x ");
    EXPECT_FALSE(dlq_onQueue(&records[3]->qhdr)) << "the second 'c' stays out";
    // The first "c" leaves the list, and the second does not move up into its place: a record left
    // out has to be placed again by a new call.
    free_session_cb(records[1]);
    EXPECT_EQ(list_names(context->cb), "a m x ");
    // Without a profile there is no name to sort by, so placing it fails outright, unlike a
    // duplicate.
    session_cb_t *unnamed = new_session_cb(context->cb, nullptr);
    EXPECT_EQ(session_cb_place(context->cb, unnamed), ERR_OPERATION_FAILED);
    // Records off the list name the context: they go before it.
    free_session_cb(records[3]);
    free_session_cb(unnamed);
    context.reset();
    // These three were on the list when the context went. The context does not own them, so it
    // only unlinks them and clears their server_cb, and the test still has to free them.
    for (session_cb_t *record : {records[0], records[2], records[4]}) {
        EXPECT_FALSE(dlq_onQueue(&record->qhdr));
        EXPECT_EQ(record->server_cb, nullptr);
        EXPECT_NE(record->session_cfg, nullptr) << "an owned profile stays with its record";
        free_session_cb(record);
    }
}

// A session profile carries the user and device profiles of the values given (the password
// kept for the device, none without one); without user name or target the part is left out.
TEST(SessionCfg, ProfileFromConnectValues) {
    status_t res = NO_ERR;
    session_cfg_t *cfg = make_session_cfg(X("s1"), X("192.0.2.7"), X("admin"), X("pw"), X("k.pub"), X("k"),
                                          TRUE, nullptr, nullptr, nullptr, 2022, 3, X("note"), &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(S(cfg->name), "s1");
    // The timeout variable's default.
    EXPECT_EQ(cfg->timeout, 30u);
    ASSERT_NE(cfg->user, nullptr);
    // userid is the name of the profile, "s1", while user is the login name, "admin"; the two are
    // easily mixed up.
    EXPECT_EQ(S(cfg->user->userid), "s1");
    EXPECT_EQ(S(cfg->user->user), "admin");
    EXPECT_EQ(S(cfg->user->password), "pw");
    EXPECT_FALSE(cfg->user->no_password);
    EXPECT_EQ(S(cfg->user->public_key), "k.pub");
    EXPECT_TRUE(cfg->user->ssl_fallback_ok);
    ASSERT_NE(cfg->device, nullptr);
    EXPECT_EQ(S(cfg->device->server), "192.0.2.7");
    EXPECT_EQ(cfg->device->ncport, 2022);
    EXPECT_EQ(cfg->device->protocols, 3);
    // The note ends up in entry_point, and comment stays null.
    EXPECT_EQ(S(cfg->device->entry_point), "note");
    EXPECT_EQ(cfg->device->comment, nullptr);
    // Both parts were made along with the profile, so it owns them and one free_session_cfg
    // releases all three.
    EXPECT_TRUE(cfg->user_owned);
    EXPECT_TRUE(cfg->device_owned);
    free_session_cfg(cfg);

    cfg = make_session_cfg(X("s2"), nullptr, X("admin"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                           nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    // A missing password is recorded by the flag as well as by the null pointer. The null target
    // leaves out the device, while the user part is still made.
    EXPECT_TRUE(cfg->user->no_password);
    EXPECT_EQ(cfg->user->password, nullptr);
    EXPECT_EQ(cfg->device, nullptr);
    free_session_cfg(cfg);

    // A record without a name is the default one.
    cfg = make_session_cfg(nullptr, X("h"), X("u"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                           nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(S(cfg->name), "default");
    // The replacement name is used for the parts too: the device is also called "default", not
    // after its host "h".
    EXPECT_EQ(S(cfg->device->name), "default");
    free_session_cfg(cfg);
}

namespace {

// A saved session of the context's list.
session_cfg_t *saved(server_cb_t *server, const char *name) {
    status_t res = NO_ERR;
    session_cfg_t *cfg = make_session_cfg(X(name), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                          nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    // From here on the context's list holds the profile. The pointer returned is only borrowed and
    // is no longer valid once the saved session is deleted.
    EXPECT_EQ(add_session_cfg(server, cfg), NO_ERR);
    return cfg;
}

// The engine's default record, first in the context's list.
session_cb_t *default_record(server_cb_t *server) {
    session_cb_t *record = new_session_cb(server, nullptr);
    record->default_session = TRUE;
    // Lets the context free the record, so tests that use this helper do not free it themselves.
    record->context_owned = TRUE;
    // Linked directly at the end, because session_cb_place refuses a record without a profile. It
    // therefore comes first only if the list is still empty.
    dlq_enque(&record->qhdr, &server->session_cbQ);
    return record;
}

}  // namespace

TEST(SessionCb, FreshRecordDefaults) {
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->command_mode, CMD_MODE_NORMAL);
    EXPECT_EQ(record->state, MGR_IO_ST_INIT);
    EXPECT_EQ(record->locks_timeout, 120u);
    EXPECT_EQ(record->locks_retry_interval, 1u);
    EXPECT_FALSE(record->locks_active || record->locks_cleanup || record->default_session);
    const char *names[] = {"running", "candidate", "startup"};
    // The index is the config id as well: 0 is running, 1 candidate and 2 startup. Code that picks
    // a lock by its id relies on this order.
    for (uint32_t i = 0; i < QRN_LOCK_COUNT; ++i) {
        EXPECT_EQ(record->lock_cb[i].config_id, i);
        EXPECT_EQ(std::string(record->lock_cb[i].config_name), names[i]);
        EXPECT_EQ(record->lock_cb[i].lock_state, 1u);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record->start_time)).size(), 20u)
        << "a creation time";
    // A record without a profile is named "default", and so is a null record, so callers always
    // get a printable name.
    EXPECT_EQ(S(get_session_name(record)), "default");
    EXPECT_EQ(S(get_session_name(nullptr)), "default");
    EXPECT_FALSE(session_cfg_is_callhome(record));
    EXPECT_FALSE(session_cfg_is_callhome(nullptr));
    free_session_cb(record);
    EXPECT_EQ(CMD_MODE_GETWALK, 18u);
    EXPECT_EQ(CMD_MODE_USERGET, 21u);
}

// Connected means connect or conn-idle up to close-wait; hello-wait is not.
TEST(SessionCb, ConnectedStates) {
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    // Walks the states by number, from the first to the last, so a state added in between is
    // tested as well. The range in the expected value relies on the enumeration keeping conn-idle
    // to close-wait together.
    for (uint32_t state = MGR_IO_ST_NONE; state <= MGR_IO_ST_SHUT; ++state) {
        record->state = static_cast<mgr_io_state_t>(state);
        const bool want =
            state == MGR_IO_ST_CONNECT || (state >= MGR_IO_ST_CONN_IDLE && state <= MGR_IO_ST_CONN_CLOSEWAIT);
        // session_cb_connected returns a boolean of the project's own type; the comparison turns
        // it into a bool that can be matched with the expected one.
        EXPECT_EQ(session_cb_connected(record) != FALSE, want) << state;
    }
    free_session_cb(record);
}

// "default" finds the record with the default flag and a record whose profile is named
// "default", whichever comes first in the list.
TEST(SessionCb, FindDefaultFirstInListOrder) {
    // Both orders are tried because either record answers to "default". Whichever was linked first
    // must be found.
    for (const bool flagged_first : {true, false}) {
        Context context;
        session_cb_t *named = nullptr;
        session_cb_t *flagged = nullptr;
        if (flagged_first) {
            flagged = default_record(context.cb);
            named = add_session_cb(context.cb, saved(context.cb, "default"));
        } else {
            named = add_session_cb(context.cb, saved(context.cb, "default"));
            flagged = default_record(context.cb);
        }
        EXPECT_EQ(find_session_cb(context.cb, X("default")), flagged_first ? flagged : named);
        // Names are compared with their case, and this holds for the special name too.
        EXPECT_EQ(find_session_cb(context.cb, X("Default")), nullptr);
        EXPECT_EQ(find_session_cb(context.cb, nullptr), nullptr);
        // FALSE spares the record with the default flag only. The one whose profile is merely
        // named "default" is freed, so named must not be used after this.
        free_session_cbs(context.cb, FALSE);
        EXPECT_EQ(dlq_firstRec<session_cb_t>(&context.cb->session_cbQ), flagged) << "the default stays";
    }
}

// The open-session limit counts connected records only; the check comes before the name's.
TEST(SessionCb, LimitOfConnectedSessions) {
    struct Case {
        const char *what;
        uint32_t connected;
        uint32_t hello_wait;
        status_t res;
        bool limit_logged;
    };
    // Both cases put 1000 records on the list. In the second one of them is in hello-wait, so only
    // 999 count and the limit is not reached.
    const Case cases[] = {
        {"1000 connected", 1000, 0, ERR_RESOURCE_DENIED, true},
        {"999 connected and one in hello-wait", 999, 1, ERR_INVALID_VALUE, false},
    };
    for (const Case &c : cases) {
        Context context;
        for (uint32_t i = 0; i < c.connected + c.hello_wait; ++i) {
            session_cb_t *record = new_session_cb(context.cb, nullptr);
            // The context frees these records when it is removed, so the test need not keep up to
            // 1000 pointers.
            record->context_owned = TRUE;
            record->state = i < c.connected ? MGR_IO_ST_CONN_IDLE : MGR_IO_ST_CONN_START;
            // The records have no profile and so cannot be placed by name; they are linked
            // directly.
            dlq_enque(&record->qhdr, &context.cb->session_cbQ);
        }
        EXPECT_EQ(count_connected_sessions(context.cb), c.connected);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // "one-more" is not a saved session. At the limit the call must stop before it notices,
        // and below the limit it must get as far as the name. The status and the message show
        // which check ended it.
        EXPECT_EQ(start_named_session(context.cb, X("one-more")), c.res) << c.what;
        EXPECT_EQ(log.contains("\nError: Maximum number of open sessions reached"), c.limit_logged) << c.what;
        EXPECT_EQ(log.contains("\nError: saved session 'one-more' not found\n"), !c.limit_logged) << c.what;
    }
}

// Starting: an unknown name, "default" with and without its record, a saved session already
// connected, and a saved session without a record, which gets one in name order. The connect
// itself is the connect command's: until it is there, the record is reset and its status kept.
TEST(SessionCb, StartNamedSession) {
    Context context;
    saved(context.cb, "b-saved");
    session_cfg_t *busy = saved(context.cb, "busy");
    // The state is set by hand, as no real connection is made. Conn-idle is enough for the record
    // to count as connected.
    add_session_cb(context.cb, busy)->state = MGR_IO_ST_CONN_IDLE;
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(start_named_session(context.cb, X("nobody")), ERR_INVALID_VALUE);
        // "default" is not looked up among the saved sessions, so a missing record gives
        // ERR_OPERATION_FAILED and not the ERR_INVALID_VALUE of an unknown name.
        EXPECT_EQ(start_named_session(context.cb, X("default")), ERR_OPERATION_FAILED) << "no default record";
        EXPECT_EQ(start_named_session(context.cb, X("busy")), ERR_RESOURCE_DENIED);
        EXPECT_TRUE(log.contains("\nError: saved session 'busy' already connected\n"));
    }
    session_cb_t *def = default_record(context.cb);
    // The same call now gets past the lookup and fails only at the connect, which is why the
    // status differs from the one above.
    EXPECT_EQ(start_named_session(context.cb, X("default")), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(def->state, MGR_IO_ST_IDLE) << "reset after the failed connect";
    EXPECT_EQ(def->session_cfg, nullptr);
    EXPECT_EQ(start_named_session(context.cb, X("b-saved")), ERR_OPERATION_NOT_SUPPORTED);
    // The record made for the start stays on the list although the connect failed, and a later
    // start can use it again.
    session_cb_t *made = find_session_cb(context.cb, X("b-saved"));
    ASSERT_NE(made, nullptr) << "a record made for the saved session";
    // "b-saved" and "busy" share the first letter; then '-' sorts before 'u', so the new record
    // goes in front of the older one.
    EXPECT_EQ(dlq_nextRec(made), find_session_cb(context.cb, X("busy"))) << "in name order";
    // The profile belongs to the saved-sessions list. If the record owned it too, it would be
    // freed twice.
    EXPECT_FALSE(made->profile_owned);
}

TEST(SessionCb, StopNamedSessionRefusals) {
    Context context;
    saved(context.cb, "idle");
    saved(context.cb, "no-record");
    add_session_cb(context.cb, find_session_cfg(context.cb, X("idle")));
    // The state says connected, but the record has no manager session: a new record starts with
    // mgr_sid 0 and nothing here changes it.
    session_cb_t *gone = add_session_cb(context.cb, saved(context.cb, "no-manager"));
    gone->state = MGR_IO_ST_CONN_IDLE;
    session_cb_t *current = default_record(context.cb);
    set_current_session(context.cb, current);
    struct Case {
        const char *name;
        status_t res;
        const char *message;
    };
    // Each name fails one step later than the one before: no saved session, no record, a record
    // that is not connected, and a connected record whose manager session is missing.
    const Case cases[] = {
        {"nobody", ERR_INVALID_VALUE, "\nError: saved session 'nobody' not found\n"},
        {"no-record", ERR_INVALID_VALUE, "\nError: session 'no-record' not found\n"},
        {"idle", ERR_OPERATION_FAILED, "\nError: session 'idle' not connected\n"},
        {"no-manager", ERR_OPERATION_FAILED, nullptr},
    };
    for (const Case &c : cases) {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(stop_named_session(context.cb, X(c.name), 2), c.res) << c.name;
        // A null message means that only the status is checked for that case.
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
        // A refused stop must not change which session is current, whichever step refused it.
        EXPECT_EQ(get_cur_session(context.cb), current) << c.name;
    }
    EXPECT_TRUE(gone->stop_requested);
    EXPECT_FALSE(gone->delete_after_close) << "nothing set once the manager session is missing";
}

// Deleting a saved session: unknown (225 when reported, 0 quietly), connected (257, nothing
// deleted) and idle (profile and record freed, the saved-sessions file marked changed).
TEST(SessionCb, DeleteSavedSession) {
    Context context;
    session_cfg_t *active = saved(context.cb, "active");
    // Waiting for a reply counts as connected too, so this session is protected from deletion.
    add_session_cb(context.cb, active)->state = MGR_IO_ST_CONN_RPYWAIT;
    session_cb_t *def = default_record(context.cb);
    struct Case {
        const char *name;
        boolean report;
        status_t res;
        const char *message;
    };
    // For an unknown name the report flag changes the status as well as the message. For an active
    // session it only drops the message: the refusal is returned either way.
    const Case cases[] = {
        {"nobody", TRUE, ERR_NOT_FOUND, "\nError: saved session 'nobody' not found"},
        {"nobody", FALSE, NO_ERR, nullptr},
        {"active", TRUE, ERR_RESOURCE_IN_USE, "\nError: cannot delete session 'active' because it is active"},
        {"active", FALSE, ERR_RESOURCE_IN_USE, nullptr},
    };
    for (const Case &c : cases) {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(delete_session_cfg(context.cb, X(c.name), c.report), c.res) << c.name << c.report;
        EXPECT_EQ(log.contains("Error:"), c.message != nullptr) << log.text();
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
    EXPECT_EQ(delete_session_cfg_quiet(context.cb, X("nobody")), NO_ERR);
    EXPECT_EQ(find_session_cfg(context.cb, X("active")), active) << "nothing deleted";
    EXPECT_NE(find_session_cb(context.cb, X("active")), nullptr);
    // Neither the refused deletions nor the adding by saved() marks the list as changed, so the
    // mark seen at the end comes from the real deletion.
    EXPECT_FALSE(context.cb->sessions_changed);

    // Starts after the other records exist, so that only what is allocated for "idle" and freed by
    // its deletion falls within its scope.
    tesk_test::AllocBalance balance;
    session_cfg_t *idle = saved(context.cb, "idle");
    session_cb_t *record = add_session_cb(context.cb, idle);
    // The record to be deleted is made current, so the deletion also has to find a new current
    // session.
    set_current_session(context.cb, record);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(delete_session_cfg(context.cb, X("idle"), TRUE), NO_ERR);
    EXPECT_TRUE(log.contains("\nDeleting saved session 'idle' "));
    EXPECT_EQ(find_session_cfg(context.cb, X("idle")), nullptr);
    EXPECT_EQ(find_session_cb(context.cb, X("idle")), nullptr);
    // "active" is connected but has no manager session, so it is passed over and the default
    // record is chosen. The pointers idle and record are stale by now.
    EXPECT_EQ(get_cur_session(context.cb), def) << "the default record is current again";
    EXPECT_TRUE(context.cb->sessions_changed);
}

// The context frees the records it owns and unlinks those a Session holds; the default one
// stays unless all are asked for. A new current session is the first connected record with a
// manager session, else the default record.
TEST(SessionCb, FreeRecordsAndNewDefaultSession) {
    Context context;
    session_cb_t *def = default_record(context.cb);
    // add_session_cb makes a record that the context owns, while named_record below makes one that
    // belongs to the test. The two must be treated differently when the list is freed.
    session_cb_t *owned = add_session_cb(context.cb, saved(context.cb, "owned"));
    session_cb_t *held = named_record(context.cb, "held");
    ASSERT_EQ(session_cb_place(context.cb, held), NO_ERR);
    held->state = MGR_IO_ST_CONN_IDLE;  // connected, but without a manager session
    {
        // Making a record current sets the log level to its own, so the capture comes after.
        set_current_session(context.cb, owned);
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
        // "held" counts as connected but has no manager session, so the search passes over it and
        // ends at the default record.
        set_new_default_session(context.cb);
        EXPECT_EQ(get_cur_session(context.cb), def);
        EXPECT_TRUE(log.contains("\nSetting new default session to  default")) << log.text();
    }
    EXPECT_TRUE(any_session_connected(context.cb));
    // Makes the record that will only be unlinked the current one. The context must let go of it
    // as well, or it would keep pointing to a record outside its list.
    set_current_session(context.cb, held);
    free_session_cbs(context.cb, FALSE);
    EXPECT_EQ(dlq_firstRec<session_cb_t>(&context.cb->session_cbQ), def);
    EXPECT_EQ(dlq_nextRec(def), nullptr) << "owned freed, held unlinked";
    EXPECT_NE(find_session_cfg(context.cb, X("owned")), nullptr) << "a freed record leaves the saved list";
    EXPECT_EQ(get_cur_session(context.cb), nullptr);
    EXPECT_FALSE(dlq_onQueue(&held->qhdr));
    EXPECT_EQ(held->server_cb, nullptr);
    EXPECT_NE(held->session_cfg, nullptr) << "its own profile stays";
    // The record itself is still in the connected state. It no longer counts because only records
    // on the context's list are looked at.
    EXPECT_FALSE(any_session_connected(context.cb));
    // TRUE takes the default record too, so def must not be used after this.
    free_session_cbs(context.cb, TRUE);
    EXPECT_TRUE(dlq_isEmpty(&context.cb->session_cbQ));
    EXPECT_EQ(session_cb_server_cb(held, FALSE), nullptr);
    EXPECT_EQ(find_server_cb_for_scb(nullptr, FALSE), nullptr);
    // The context only unlinked this record, so the test frees it, and its own profile goes with
    // it.
    free_session_cb(held);
}

TEST(SessionCb, SaveOperationByTarget) {
    struct Case {
        uint32_t target;
        mgr_start_t start;
        const char *default_target;
        uint32_t op;
    };
    // The result is a sum: 1 if the candidate is the target and 2 if there is a separate startup,
    // so candidate with startup gives 3. Where both targets exist, the record's default target
    // decides. Local and remote files, no target and the unknown value 9 give 0, even with a
    // startup.
    const Case cases[] = {
        {MGR_TARGET_CANDIDATE, MGR_START_STARTUP, "candidate", 3},
        {MGR_TARGET_CANDIDATE, MGR_START_NOSTARTUP, "candidate", 1},
        {MGR_TARGET_CAND_RUNNING, MGR_START_STARTUP, "candidate", 3},
        {MGR_TARGET_CAND_RUNNING, MGR_START_STARTUP, "running", 2},
        {MGR_TARGET_CAND_RUNNING, MGR_START_NOSTARTUP, "running", 0},
        {MGR_TARGET_RUNNING, MGR_START_STARTUP, nullptr, 2},
        {MGR_TARGET_RUNNING, MGR_START_NOSTARTUP, nullptr, 0},
        {QRN_TARGET_LOCAL_FILE, MGR_START_STARTUP, nullptr, 0},
        {QRN_TARGET_REMOTE_FILE, MGR_START_NOSTARTUP, nullptr, 0},
        {MGR_TARGET_NONE, MGR_START_STARTUP, "candidate", 0},
        {9, MGR_START_STARTUP, "candidate", 0},
    };
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    for (const Case &c : cases) {
        // Emptied for each case; the target and the startup type are the only fields of the
        // manager session set here.
        mgr_scb_t mscb{};
        mscb.targtyp = static_cast<mgr_target_t>(c.target);
        mscb.starttyp = c.start;
        // Points to a string literal, so the record only borrows it; free_session_cb below must
        // not free it.
        record->default_target = c.default_target;
        EXPECT_EQ(session_save_operation(&mscb, record), c.op) << c.target << " " << c.start;
    }
    free_session_cb(record);
}
