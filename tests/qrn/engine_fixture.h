#pragma once
// A started engine for one test: HOME in the test's own folder, the shipped modules on the
// search path, the facade in program mode 1 without its I/O thread (the test runs the passes
// it needs), the API lock held, the default context and its current record at hand.

#include <gtest/gtest.h>

#include <memory>

#include "api-yangapi.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"

namespace tesk_test {

class EngineTest : public ::testing::Test {
protected:
    // Fatal failures end the caller's SetUp through HasFatalFailure.
    void start_engine() {
        home_ = std::make_unique<EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<EnvGuard>("DARAREZ_MODPATH",
                                              (source_root() / "netconf" / "modules").string().c_str());
        static char prog[] = "prog";
        static char *argv[] = {prog, nullptr};
        api_ = std::make_unique<tesk::YangAPI>(1, argv, 1);
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_NE(session_, nullptr);
    }
    void stop_engine() {
        lock_ = api_lock_t();
        api_.reset();
    }

    TempDir dir_;
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> modpath_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    session_cb_t *session_ = nullptr;
};

}  // namespace tesk_test
