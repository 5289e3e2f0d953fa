// The manager's session map, its start-up and clean-up, and the process signals: a handler
// only sets its flag, the next pass acts on it, and the host's handlers are left alone unless
// it asked for the manager's.

#include "mgr_ses.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "mgr/api_session_fixture.h"
#include "mgr/mgr_core_fixture.h"
#include "mgr_startup.h"

namespace {

using mgr_test::PairSession;
using tesk_test::LogCapture;
using tesk_test::X;

class MgrSes : public mgr_test::ManagerTest {};

qmx_var_t *no_var(xpath_pcb_t *, const xmlChar *, status_t *res) {
    *res = ERR_NOT_FOUND;
    return nullptr;
}

TEST_F(MgrSes, MapFindsSessionsById) {
    // 1000 is the engine's default session, which the facade holds.
    const uint32_t top = MGR_SES_MAX_ID - 1;
    const uint32_t before = mgr_ses_count();
    PairSession low(0, true, false);
    PairSession high(top, true, false);
    EXPECT_EQ(mgr_ses_count(), before + 2);
    EXPECT_EQ(mgr_ses_get_scb(0)->sid, 0u);
    EXPECT_EQ(mgr_ses_get_scb(top)->sid, top);
    EXPECT_EQ(mgr_ses_get_scb(5), nullptr);
    EXPECT_EQ(mgr_ses_get_scb(MGR_SES_MAX_ID + 1), nullptr);
    EXPECT_EQ(mgr_ses_get_mscb(low.scb()), low.mscb());
    {
        obj_build::InternalErrors errs;
        EXPECT_EQ(mgr_ses_get_mscb(nullptr), nullptr);
        EXPECT_EQ(mgr_ses_add_session(nullptr), ERR_MISSING_PARAMETER);
        EXPECT_EQ(errs.count(), 2u);
    }

    ses_scb_t *dup = ses_new_scb();
    dup->sid = 0;
    EXPECT_EQ(mgr_ses_add_session(dup), ERR_DUPLICATE_ENTRY);
    dup->sid = MGR_SES_MAX_ID + 1;
    EXPECT_EQ(mgr_ses_add_session(dup), ERR_INVALID_VALUE);
    ses_free_scb(dup);

    EXPECT_EQ(mgr_ses_set_var_cbfn(0, no_var), NO_ERR);
    EXPECT_EQ(low.mscb()->getvar_fn, no_var);
    EXPECT_EQ(mgr_ses_set_var_cbfn(7, no_var), ERR_NOT_FOUND);
    EXPECT_EQ(mgr_ses_set_trace_id(top, TRUE), NO_ERR);
    EXPECT_TRUE(high.scb()->trace_id);
    EXPECT_EQ(mgr_ses_set_trace_id(7, TRUE), ERR_NOT_FOUND);

    const int fd = high.fd();
    EXPECT_EQ(mgr_ses_delete_session(top), NO_ERR);
    EXPECT_EQ(mgr_ses_get_scb(top), nullptr);
    EXPECT_EQ(def_reg_find_scb(static_cast<uint32_t>(fd)), nullptr);
    EXPECT_EQ(mgr_ses_delete_session(top), NO_ERR);
    EXPECT_EQ(mgr_ses_count(), before + 1);
}

// Clean-up deletes the sessions still open; a second start-up does nothing.
// The map is the session API's registry, reached through the table it installs: taken out, the
// bridges answer as if no session existed, for a session the map still holds as well, and
// refuse what would make one; put back, the same session is found again.
TEST_F(MgrSes, WithoutTheSessionApiNoSessionExists) {
    PairSession pair(30, true, false);
    ASSERT_NE(pair.scb(), nullptr);
    const uint32_t with = mgr_ses_count();
    {
        const api_session_test::WithoutSessionApi nobody;
        EXPECT_EQ(mgr_ses_get_api(), nullptr);
        EXPECT_EQ(mgr_ses_get_scb(30), nullptr);
        EXPECT_EQ(mgr_ses_get_first_scb(), nullptr);
        EXPECT_EQ(mgr_ses_count(), 0u);
        EXPECT_EQ(mgr_ses_set_var_cbfn(30, no_var), ERR_NOT_FOUND);
        EXPECT_EQ(mgr_ses_set_trace_id(30, TRUE), ERR_NOT_FOUND);
        EXPECT_EQ(mgr_ses_delete_session(30), NO_ERR);
        EXPECT_FALSE(mgr_ses_process_first_ready());
        ses_scb_t *scb = ses_new_scb();
        ASSERT_NE(scb, nullptr);
        scb->sid = 31;
        EXPECT_EQ(mgr_ses_add_session(scb), ERR_INT_WRONG_INIT_SEQUENCE);
        int32_t family = 0;
        EXPECT_EQ(mgr_ses_resolve_address("127.0.0.1", &family), ERR_INT_WRONG_INIT_SEQUENCE);
        EXPECT_EQ(family, 0);
        uint32_t sid = 0;
        ses_scb_t *started = nullptr;
        EXPECT_EQ(mgr_ses_start_session(X("user"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                                        nullptr, X("127.0.0.1"), 830, 0, 0, nullptr, &sid, nullptr, nullptr,
                                        0, nullptr, FALSE, FALSE, -1, &started),
                  ERR_INT_WRONG_INIT_SEQUENCE);
        EXPECT_EQ(started, nullptr);
        char buf[8];
        boolean retry = TRUE;
        EXPECT_EQ(mgr_ses_ssh_read(scb, buf, sizeof buf, &retry), 0);
        EXPECT_EQ(mgr_ses_tls_read(scb, buf, sizeof buf, &retry), 0);
        EXPECT_EQ(mgr_ses_ssh_write(scb), ERR_OPERATION_FAILED);
        EXPECT_EQ(mgr_ses_tls_write(scb), ERR_OPERATION_FAILED);
        ses_free_scb(scb);
    }
    ASSERT_NE(mgr_ses_get_api(), nullptr);
    EXPECT_EQ(mgr_ses_get_scb(30), pair.scb());
    EXPECT_EQ(mgr_ses_count(), with);
    int32_t family = 0;
    EXPECT_EQ(mgr_ses_resolve_address("127.0.0.1", &family), NO_ERR);
    EXPECT_EQ(family, AF_INET);
}

TEST_F(MgrSes, StartupOnceAndCleanup) {
    LogCapture log(LOG_DEBUG_INFO);
    const uint32_t engine_owned = mgr_ses_count();  // the default session's blocks are the engine's
    auto open = std::make_unique<PairSession>(30, true, false);
    EXPECT_EQ(manager_startup(), NO_ERR);
    EXPECT_TRUE(log.contains("\nManager Init Redo skipped...")) << log.text();
    EXPECT_EQ(mgr_ses_count(), engine_owned + 1);
    EXPECT_NE(top_find_handler(X(MGR_HELLO_OWNER), X("hello"), MGR_TOP_MODE), nullptr);
    manager_shutdown();
    EXPECT_FALSE(manager_is_initialized());
    EXPECT_EQ(mgr_ses_count(), engine_owned);
    EXPECT_EQ(top_find_handler(X(MGR_HELLO_OWNER), X("hello"), MGR_TOP_MODE), nullptr);
    open.reset();
    ASSERT_EQ(manager_startup(), NO_ERR);
    EXPECT_NE(top_find_handler(X(MGR_HELLO_OWNER), X("hello"), MGR_TOP_MODE), nullptr);
}

void (*disposition(int signo))(int) {
    struct sigaction now {};
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
}

// Without the host's request the manager installs no handler; broken pipe is ignored while it
// runs; clean-up puts everything back.
TEST_F(MgrSes, HostHandlersUntouchedUnlessAsked) {
    manager_shutdown();
    const int host_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGALRM, SIGUSR2};
    const auto pipe_before = disposition(SIGPIPE);
    std::vector<void (*)(int)> before;
    for (int signo : host_signals) {
        before.push_back(disposition(signo));
    }
    ASSERT_EQ(manager_startup(), NO_ERR);
    EXPECT_EQ(disposition(SIGPIPE), SIG_IGN);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(disposition(host_signals[i]), before[i]) << host_signals[i];
    }
    manager_shutdown();
    EXPECT_EQ(disposition(SIGPIPE), pipe_before);
    ASSERT_EQ(manager_startup(), NO_ERR);
}

std::vector<int> interrupts;
void on_interrupt(int signo) {
    interrupts.push_back(signo);
}

// With the handlers asked for, a signal only sets its flag: the callback, the shutdown and the
// log rotation happen in the next pass. Clean-up restores the host's handlers.
TEST_F(MgrSes, SignalOnlySetsItsFlag) {
    manager_shutdown();
    const auto int_before = disposition(SIGINT);
    mgr_signal_set_handlers_wanted(TRUE);
    ASSERT_EQ(manager_startup(), NO_ERR);
    mgr_signal_set_handlers_wanted(FALSE);
    EXPECT_NE(disposition(SIGINT), int_before);
    interrupts.clear();
    mgr_signal_set_int_cbfn(on_interrupt);
    mgr_io_result_t result{};

    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(mgr_signal_pending(SIGINT));
    EXPECT_TRUE(interrupts.empty());
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(interrupts, std::vector<int>{SIGINT});
    EXPECT_FALSE(mgr_signal_pending(SIGINT));
    EXPECT_FALSE(result.stop);

    tesk_test::TempDir dir;
    ASSERT_EQ(log_open((dir.path() / "mgr.log").c_str(), FALSE, FALSE), NO_ERR);
    ASSERT_EQ(raise(SIGUSR2), 0);
    ASSERT_EQ(raise(SIGALRM), 0);
    EXPECT_FALSE(log_rotate_pending());
    mgr_io_pass(FALSE, &result);
    EXPECT_TRUE(log_rotate_pending());
    EXPECT_FALSE(result.stop);
    log_close();

    for (int signo : {SIGTERM, SIGHUP}) {
        ASSERT_EQ(raise(signo), 0);
        EXPECT_TRUE(mgr_signal_pending(signo));
        EXPECT_FALSE(mgr_shutdown_requested());
        mgr_io_pass(FALSE, &result);
        EXPECT_TRUE(result.stop);
        EXPECT_TRUE(mgr_shutdown_requested());
        manager_shutdown();
        mgr_signal_set_handlers_wanted(TRUE);
        ASSERT_EQ(manager_startup(), NO_ERR);
        mgr_signal_set_handlers_wanted(FALSE);
    }

    // without a callback an interrupt asks for shutdown
    ASSERT_EQ(raise(SIGINT), 0);
    mgr_io_pass(FALSE, &result);
    EXPECT_TRUE(result.stop);
    manager_shutdown();
    EXPECT_EQ(disposition(SIGINT), int_before);
    ASSERT_EQ(manager_startup(), NO_ERR);
}

}  // namespace
