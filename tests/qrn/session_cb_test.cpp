// The engine's record of a session: a fresh record, its context's current record, the
// configure-mode path and the kept reply.

#include "session_cb.h"

#include <gtest/gtest.h>

#include "qmx/obj_test_builders.h"
#include "qrn_module.h"
#include "server_cb.h"
#include "support/test_util.h"
#include "val.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A registered context with its saving switched off, removed at the end.
struct Context {
    Context() : token(new_server_cb(X("session-cb-test"))), cb(find_server_cb(token, FALSE)) {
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
