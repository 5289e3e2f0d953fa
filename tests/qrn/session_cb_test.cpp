// The engine's record of a session: a fresh record, its context's current record, the
// configure-mode path and the kept reply, its profile and its place in the context's session
// list, and the state step's list.

#include "session_cb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_cfg.h"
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
    EXPECT_EQ(record->server_cb, context.cb);
    EXPECT_EQ(record->state, MGR_IO_ST_INIT);
    EXPECT_EQ(record->mgr_sid, 0u);
    EXPECT_EQ(record->timeout, QRN_DEF_SESSION_TIMEOUT);
    EXPECT_EQ(QRN_DEF_SESSION_TIMEOUT, 30u);
    EXPECT_FALSE(record->ready || record->config_mode || record->keep_reply);
    EXPECT_TRUE(dlq_isEmpty(&record->modQ));
    EXPECT_EQ(get_current_session(context.cb), nullptr) << "making a record does not make it current";

    set_current_session(context.cb, record);
    EXPECT_EQ(get_current_session(context.cb), record);
    session_cb_t *other = new_session_cb(context.cb, nullptr);
    free_session_cb(other);
    EXPECT_EQ(get_current_session(context.cb), record) << "freeing another record leaves the current one";
    free_session_cb(record);
    EXPECT_EQ(get_current_session(context.cb), nullptr) << "the context never points at a freed record";
    EXPECT_EQ(get_current_session(nullptr), nullptr);
    free_session_cb(nullptr);
}

TEST(SessionCb, ConfigPathAndKeptReply) {
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(session_cb_set_config_path(record, X("interfaces interface eth0")), NO_ERR);
    EXPECT_EQ(S(record->config_path), "interfaces interface eth0");
    ASSERT_EQ(session_cb_set_config_path(record, X("")), NO_ERR);
    EXPECT_EQ(S(record->config_path), "");
    ASSERT_EQ(session_cb_set_config_path(record, nullptr), NO_ERR);
    EXPECT_EQ(record->config_path, nullptr);

    record->kept_reply = val_new_value();
    session_cb_drop_kept_reply(record);
    EXPECT_EQ(record->kept_reply, nullptr);
    EXPECT_TRUE(record->keep_reply);
    val_value_t *kept = val_new_value();
    record->kept_reply = kept;
    EXPECT_EQ(session_cb_take_kept_reply(record), kept);
    EXPECT_FALSE(record->keep_reply);
    EXPECT_EQ(record->kept_reply, nullptr);
    EXPECT_EQ(session_cb_take_kept_reply(record), nullptr);
    val_free_value(kept);
    record->kept_reply = val_new_value();  // freed with the record
    free_session_cb(record);
}

TEST(SessionCb, FindModuleWithoutModules) {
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
    record->session_cfg = make_session_cfg(X(name), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                           nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    record->profile_owned = TRUE;
    return record;
}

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
    auto context = std::make_unique<Context>();
    std::vector<session_cb_t *> records;
    for (const char *name : {"m", "c", "x", "c", "a"}) {
        records.push_back(named_record(context->cb, name));
        EXPECT_EQ(session_cb_place(context->cb, records.back()), NO_ERR);
    }
    EXPECT_EQ(session_cb_place(context->cb, records[0]), NO_ERR);
    EXPECT_EQ(list_names(context->cb), "a c m x ");
    EXPECT_FALSE(dlq_onQueue(&records[3]->qhdr)) << "the second 'c' stays out";
    free_session_cb(records[1]);
    EXPECT_EQ(list_names(context->cb), "a m x ");
    session_cb_t *unnamed = new_session_cb(context->cb, nullptr);
    EXPECT_EQ(session_cb_place(context->cb, unnamed), ERR_OPERATION_FAILED);
    // Records off the list name the context: they go before it.
    free_session_cb(records[3]);
    free_session_cb(unnamed);
    context.reset();
    for (session_cb_t *record : {records[0], records[2], records[4]}) {
        EXPECT_FALSE(dlq_onQueue(&record->qhdr));
        EXPECT_EQ(record->server_cb, nullptr);
        EXPECT_NE(record->session_cfg, nullptr) << "an owned profile stays with its record";
        free_session_cb(record);
    }
}

// The state step's list holds each watched record once, in watch order, until it is freed or
// unwatched.
TEST(SessionCb, WatchedRecords) {
    session_cb_t *a = new_session_cb(nullptr, nullptr);
    session_cb_t *b = new_session_cb(nullptr, nullptr);
    session_cb_t *c = new_session_cb(nullptr, nullptr);
    ASSERT_EQ(session_cb_first_watched(), nullptr);
    for (session_cb_t *r : {a, b, a, c}) {
        session_cb_watch(r);
    }
    const auto watched = [] {
        std::vector<session_cb_t *> all;
        for (session_cb_t *r = session_cb_first_watched(); r; r = session_cb_next_watched(r)) {
            all.push_back(r);
        }
        return all;
    };
    EXPECT_EQ(watched(), (std::vector<session_cb_t *>{a, b, c}));
    free_session_cb(b);
    session_cb_unwatch(a);
    session_cb_unwatch(a);
    EXPECT_EQ(watched(), (std::vector<session_cb_t *>{c}));
    free_session_cb(a);
    free_session_cb(c);
    EXPECT_EQ(session_cb_first_watched(), nullptr);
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
    EXPECT_EQ(cfg->timeout, 0u);
    ASSERT_NE(cfg->user, nullptr);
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
    EXPECT_EQ(S(cfg->device->comment), "note");
    free_session_cfg(cfg);

    cfg = make_session_cfg(X("s2"), nullptr, X("admin"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                           nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(cfg->user->no_password);
    EXPECT_EQ(cfg->user->password, nullptr);
    EXPECT_EQ(cfg->device, nullptr);
    free_session_cfg(cfg);

    EXPECT_EQ(make_session_cfg(nullptr, X("h"), X("u"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                               nullptr, 0, 0, nullptr, &res),
              nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
}
