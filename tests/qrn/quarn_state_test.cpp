// The connected-life routines on a started engine without a network: the GUI's object lists
// (sorted, duplicates marked, rebuilt without repeats), the reply step by command mode, the
// sweep of unconnected records, and auto-reconnect counting its attempts against its maximum on
// the timers' clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "mgr.h"
#include "mgr_startup.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "quarn_caps.h"
#include "quarn_show_extern.h"
#include "quarn_state.h"
#include "quarn_vars.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "val.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Two modules share the names "box" and "ping"; the first has "alpha" too.
const char *MODULE_A = R"(module xg-a {
  namespace "urn:test:xg-a"; prefix a;
  container box { leaf x { type string; } }
  container alpha { leaf y { type string; } }
  container stats { config false; leaf n { type uint32; } }
  notification ping { leaf at { type string; } }
})";
const char *MODULE_B = R"(module xg-b {
  namespace "urn:test:xg-b"; prefix b;
  container box { leaf z { type string; } }
  notification ping { leaf when { type string; } }
  notification pong;
})";

time_t fake_now = 100000;
time_t fake_clock() {
    return fake_now;
}

class StateRoutines : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
        qrn_timer_set_clock(fake_clock);
    }
    void TearDown() override {
        qrn_timer_set_clock(nullptr);
        stop_engine();
    }
    qmx_module_t *load(const char *name, const char *text) {
        const std::string file = dir_.file(std::string(name) + ".yang");
        tesk_test::write_file(file, text);
        qmx_module_t *mod = nullptr;
        EXPECT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
        return mod;
    }
    static std::vector<std::string> names(dlq_hdr_t *list) {
        std::vector<std::string> all;
        for (auto *entry = dlq_firstRec<qmx_backptr_t>(list); entry; entry = dlq_nextRec(entry)) {
            auto *obj = static_cast<obj_template_t *>(entry->node);
            all.push_back(S(obj_get_mod_name(obj)) + ":" + S(obj_get_name(obj)));
        }
        return all;
    }
};

// Sorted by name, then module; a shared name marks both objects; a second build repeats nothing.
TEST_F(StateRoutines, TheGuiListsAreSortedAndRebuiltWithoutRepeats) {
    qmx_module_t *a = load("xg-a", MODULE_A);
    qmx_module_t *b = load("xg-b", MODULE_B);
    ASSERT_TRUE(a && b);
    dlq_enque(&new_modptr(b, nullptr, nullptr)->qhdr, &session_->modptrQ);
    dlq_enque(&new_modptr(a, nullptr, nullptr)->qhdr, &session_->modptrQ);
    const std::vector<std::string> config{"xg-a:alpha", "xg-a:box", "xg-b:box"};
    const std::vector<std::string> notif{"xg-b:ping", "xg-b:pong"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        setup_gui_client_data(session_);
        EXPECT_EQ(names(&session_->config_objectQ), config);
        EXPECT_EQ(names(&session_->notif_objectQ), notif) << "the second ping is dropped";
    }
    for (qmx_module_t *mod : {a, b}) {
        for (const char *name : {"box", "ping"}) {
            obj_template_t *obj = qmx_find_object(mod, X(name));
            ASSERT_NE(obj, nullptr) << name;
            EXPECT_TRUE(obj_is_dup_local(obj)) << S(qmx_get_modname(mod)) << ":" << name;
        }
    }
    EXPECT_FALSE(obj_is_dup_local(qmx_find_object(a, X("alpha"))));
    // The same object twice in a config list is a duplicate entry.
    EXPECT_EQ(add_gui_objptr(&session_->config_objectQ, qmx_find_object(a, X("alpha")), FALSE),
              ERR_DUPLICATE_ENTRY);
    while (auto *modptr = dlq_dequeRec<modptr_t>(&session_->modptrQ)) {
        free_modptr(modptr);
    }
    setup_gui_client_data(session_);
    EXPECT_TRUE(dlq_isEmpty(&session_->config_objectQ));
    EXPECT_TRUE(dlq_isEmpty(&session_->notif_objectQ));
}

// A reply ends the wait once nothing else is outstanding; command mode 1 keeps the value when
// asked, the engine's chains return to mode 1, a mode without a reply step is 4.
TEST_F(StateRoutines, TheReplyStepFollowsTheCommandMode) {
    struct Case {
        const char *name;
        uint32_t mode;
        bool keep;
        status_t status;
        uint32_t mode_after;
        bool kept;
    };
    const Case cases[] = {
        {"user command, kept", CMD_MODE_NORMAL, true, NO_ERR, CMD_MODE_NORMAL, true},
        {"user command", CMD_MODE_NORMAL, false, NO_ERR, CMD_MODE_NORMAL, false},
        {"autoload get-schemas", CMD_MODE_AUTOLOAD_GET_SCHEMAS, false, NO_ERR, CMD_MODE_NORMAL, false},
        {"autoconfig", CMD_MODE_AUTOCONFIG, false, NO_ERR, CMD_MODE_NORMAL, false},
        {"mode 20", 20, false, ERR_INT_INVALID_VALUE, 20, false},
        {"mode 5", CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER, false, ERR_INT_INVALID_VALUE,
         CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER, false},
        {"mode 0", CMD_MODE_NONE, false, ERR_INT_INVALID_VALUE, CMD_MODE_NONE, false},
    };
    mgr_scb_t *mscb = mgr_new_scb();
    ASSERT_NE(mscb, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_->state = MGR_IO_ST_CONN_RPYWAIT;
        session_->command_mode = c.mode;
        session_->keep_reply = c.keep ? TRUE : FALSE;
        val_value_t *reply = val_new_value();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(handle_auto_request_reply(server_, session_, nullptr, mscb, &reply, FALSE, 0), c.status);
        EXPECT_EQ(session_->state, MGR_IO_ST_CONN_IDLE) << "nothing else outstanding";
        EXPECT_EQ(session_->command_mode, c.mode_after);
        EXPECT_EQ(session_->kept_reply != nullptr, c.kept);
        EXPECT_EQ(reply == nullptr, c.kept) << "a kept reply is taken";
        val_free_value(reply);
        val_free_value(session_cb_take_reply(session_));
    }
    mgr_free_scb(mscb);
    session_->state = MGR_IO_ST_IDLE;
    session_->command_mode = CMD_MODE_NORMAL;
}

// On the engine's own (API-driven) context the sweep marks the unconnected records it owns
// conn-shut; the default record, records whose connect runs and connected ones stay.
TEST_F(StateRoutines, TheSweepMarksOnlyUnconnectedRecordsOfTheContext) {
    struct Case {
        const char *name;
        mgr_io_state_t state;
        uint32_t sid;
        mgr_io_state_t after;
    };
    const Case cases[] = {
        {"idle", MGR_IO_ST_IDLE, 0, MGR_IO_ST_CONN_SHUT},
        {"connect running", MGR_IO_ST_CONNECT, 0, MGR_IO_ST_CONNECT},
        {"hello wait", MGR_IO_ST_CONN_START, 0, MGR_IO_ST_CONN_START},
        {"connected", MGR_IO_ST_CONN_IDLE, 77, MGR_IO_ST_CONN_IDLE},
    };
    ASSERT_TRUE(server_->zazov_mode);
    std::vector<session_cb_t *> records;
    int n = 0;
    for (const Case &c : cases) {
        status_t res = NO_ERR;
        const std::string name = "swept" + std::to_string(n++);
        session_cfg_t *cfg = make_session_cfg(X(name.c_str()), X("192.0.2.7"), X("u"), nullptr, nullptr,
                                              nullptr, FALSE, nullptr, nullptr, nullptr, 0, 2, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(add_session_cfg(server_, cfg), NO_ERR);
        session_cb_t *record = add_session_cb(server_, cfg);
        ASSERT_NE(record, nullptr);
        record->state = c.state;
        record->mgr_sid = c.sid;
        records.push_back(record);
    }
    const mgr_io_state_t default_before = session_->state;
    sweep_closed_sessions(1);
    EXPECT_EQ(records[0]->state, MGR_IO_ST_IDLE) << "any argument but 0 does nothing";
    sweep_closed_sessions(0);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(records[i]->state, cases[i].after);
        records[i]->mgr_sid = 0;
        records[i]->state = MGR_IO_ST_IDLE;
    }
    EXPECT_EQ(session_->state, default_before);
    // A delete refuses a record whose connect runs, and takes an idle one.
    records[1]->state = MGR_IO_ST_CONNECT;
    EXPECT_EQ(delete_session_cfg(server_, X("swept1"), FALSE), ERR_RESOURCE_IN_USE);
    records[1]->state = MGR_IO_ST_IDLE;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(delete_session_cfg(server_, X(("swept" + std::to_string(i)).c_str()), FALSE), NO_ERR);
    }
}

// A lost default session with auto-reconnect: the first attempt at the first check, the next
// ones an interval apart, each announced with the maximum; after the last failure the warning,
// and the timer is gone.
TEST_F(StateRoutines, AutoReconnectCountsItsAttemptsToTheMaximum) {
    quarn_session_vars_t &defaults = get_quarn_vars()->session_defaults;
    const uint32_t max_before = defaults.auto_reconnect_max;
    const uint32_t interval_before = defaults.auto_reconnect_interval;
    defaults.auto_reconnect_max = 3;
    defaults.auto_reconnect_interval = 10;
    tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
    session_->reconnect_wanted = TRUE;
    cleanup_closed_session(server_, session_);
    ASSERT_TRUE(session_->reconnect_scheduled);
    const uint32_t timer = session_->reconnect_timer_id;
    ASSERT_TRUE(qrn_timer_exists(timer));
    const struct {
        time_t advance;
        uint32_t fired;
    } steps[] = {{0, 1}, {5, 0}, {5, 1}, {9, 0}, {1, 1}, {10, 0}};
    for (const auto &step : steps) {
        fake_now += step.advance;
        EXPECT_EQ(check_reconnect_timers(server_), step.fired) << "at +" << step.advance;
    }
    const std::string text = log.text();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string line =
            "\nStarting reconnect attempt " + std::to_string(attempt) + " of 3 for session 'default'\n";
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("attempt 4"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWarning: max reconnect attempts reached for session 'default'\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(qrn_timer_exists(timer));
    EXPECT_FALSE(session_->reconnect_scheduled);
    EXPECT_EQ(session_->state, MGR_IO_ST_IDLE);
    defaults.auto_reconnect_max = max_before;
    defaults.auto_reconnect_interval = interval_before;
}

}  // namespace
