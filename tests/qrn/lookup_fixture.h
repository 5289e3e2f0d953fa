/*
 * Builds YANG text for two modules, writes it to a temporary folder and starts an engine that can
 * load it. SetUp keeps the lock, the default server and its current session, then loads both
 * modules and records the session settings that tests may change. Tests pick what a lookup sees
 * through the helpers for the module list, the I/O state and the match mode. TearDown empties the
 * lists and restores the settings while the engine still exists, then drops the lock and destroys
 * the facade.
 */
#pragma once
// A started engine (facade, program mode 1, no I/O thread) whose module path also holds two
// small modules of the test's folder, xa and xb, that share some names: the lookups of command
// lines and schema names are tried on them. The default session's record can be given a
// module list and a manager I/O state; both are put back when the test ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api-yangapi.h"
#include "dlq.h"
#include "mgr_io.h"
#include "qmx.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "quarn_ses_util.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"

namespace lookup_fixture {

using tesk_test::X;

// 300 bytes: longer than the finders' stack buffer.
inline std::string long_name() {
    return "l" + std::string(299, 'o');
}

// The names are chosen to collide. BOX here and box in xb differ by case alone, and boxer extends
// both; name and Named do the same inside alpha. The rpc get-config shares its name with the
// standard NETCONF operation. Renaming a node can remove the ambiguity a test relies on.
inline std::string module_xa() {
    return "module xa {\n"
           "  yang-version 1.1;\n"
           "  namespace \"urn:t:xa\";\n"
           "  prefix xa;\n"
           "  revision 2024-01-01;\n"
           "  feature f1;\n"
           "  typedef port-t { type uint16; }\n"
           "  grouping g { leaf z { type string; } }\n"
           "  container shared { leaf a { type string; } }\n"
           "  container BOX { leaf a { type string; } }\n"
           "  container boxer { leaf a { type string; } }\n"
           "  container st { config false; leaf up { type boolean; } }\n"
           "  container alpha {\n"
           "    leaf name { type string; }\n"
           "    leaf Named { type string; }\n"
           "  }\n"
           "  container " +
           long_name() +
           " { leaf a { type string; } }\n"
           "  notification ev { leaf a { type string; } }\n"
           "  rpc reset-counters { input { leaf port { type uint16; } } }\n"
           "  rpc get-config { input { leaf x { type string; } } }\n"
           "  rpc help;\n"
           "  rpc xa-ping;\n"
           "  rpc xa-pong { input { leaf count { type uint8; default 3; } leaf tag { type string; } } }\n"
           "  rpc xa-need { input { leaf must { type string; mandatory true; } } }\n"
           "}\n";
}

// Overlaps xa on purpose: shared is a container in both, ev is a leaf here but a notification
// there, and reset-counters takes slot instead of port. The prefix reset- fits one rpc of xa and
// two of this module.
inline std::string module_xb() {
    return "module xb {\n"
           "  yang-version 1.1;\n"
           "  namespace \"urn:t:xb\";\n"
           "  prefix xb;\n"
           "  container shared { leaf b { type string; } }\n"
           "  container box { leaf b { type string; } }\n"
           "  leaf ev { type string; }\n"
           "  rpc reset-counters { input { leaf slot { type uint8; } } }\n"
           "  rpc reset-all;\n"
           "}\n";
}

class EngineLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files must be on disk before the loads at the end of SetUp look for them.
        tesk_test::write_file(dir_.file("xa.yang"), module_xa());
        tesk_test::write_file(dir_.file("xb.yang"), module_xb());
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        // The shipped modules come first in the colon-separated path, the test's folder second.
        const std::string modpath =
            (tesk_test::source_root() / "netconf" / "modules").string() + ":" + dir_.str();
        modpath_ = std::make_unique<tesk_test::EnvGuard>("DARAREZ_MODPATH", modpath.c_str());
        // Static storage keeps the argument array valid after SetUp returns.
        static char prog[] = "prog";
        static char *argv[] = {prog, nullptr};
        api_ = std::make_unique<tesk::YangAPI>(1, argv, 1);
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_NE(session_, nullptr);
        ASSERT_EQ(qmxmod_load_module(X("xa"), nullptr, nullptr, &xa_), NO_ERR);
        ASSERT_EQ(qmxmod_load_module(X("xb"), nullptr, nullptr, &xb_), NO_ERR);
        saved_state_ = session_cb_get_state(session_);
        saved_match_ = session_->session_vars.match_names;
        saved_autocomp_ = session_->session_vars.autocomp;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the session may still
        // be null here.
        if (session_) {
            clear_list(get_session_modptrQ(session_));
            clear_list(get_mgrload_modQ());
            session_cb_set_state(session_, saved_state_);
            session_->session_vars.match_names = saved_match_;
            session_->session_vars.autocomp = saved_autocomp_;
        }
        // The lock is replaced by an empty one before the facade goes away.
        lock_ = api_lock_t();
        api_.reset();
    }

    static void clear_list(dlq_hdr_t *list) {
        // Each entry is unlinked before it is freed; an empty list ends the loop at once.
        while (auto *modptr = dlq_dequeRec<modptr_t>(list)) {
            free_modptr(modptr);
        }
    }
    // The session's module list becomes these modules, in this order.
    void set_session_modules(const std::vector<qmx_module_t *> &mods) {
        // Old entries go first, so a second call replaces the list, and an empty vector leaves it
        // empty.
        clear_list(get_session_modptrQ(session_));
        for (qmx_module_t *mod : mods) {
            modptr_t *modptr = new_modptr(mod, nullptr, nullptr);
            // A failure here leaves this helper, not the calling test, with the list partly
            // filled.
            ASSERT_NE(modptr, nullptr);
            dlq_enque(&modptr->qhdr, get_session_modptrQ(session_));
        }
    }
    void set_state(mgr_io_state_t state) { session_cb_set_state(session_, state); }
    void set_match(uint32_t mode) { session_->session_vars.match_names = mode; }

    // Members are destroyed in reverse order, so the folder outlives the environment guards and
    // the facade.
    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    session_cb_t *session_ = nullptr;
    qmx_module_t *xa_ = nullptr;
    qmx_module_t *xb_ = nullptr;
    mgr_io_state_t saved_state_ = MGR_IO_ST_INIT;
    uint32_t saved_match_ = 0;
    boolean saved_autocomp_ = FALSE;
};

}  // namespace lookup_fixture
