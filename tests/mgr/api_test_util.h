#pragma once
// What the session API tests share: the failure a call throws, texts shown as gtest prints
// them, a timed round trip and the socket's Nagle setting.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "api-session.h"
#include "api-status.h"
#include "mgr_io.h"
#include "ses.h"
#include "session_cb.h"
#include "status.h"

namespace api_test {

// The status and text of the StatusFailure that f throws; status 0 when it throws none.
template <typename F>
std::pair<status_t, std::string> failure_of(F &&f) {
    try {
        f();
    } catch (const tesk::StatusFailure &e) {
        return {e.status(), e.what()};
    }
    return {NO_ERR, ""};
}

// An xstring as a test message shows it: a null one as (null), any other quoted.
inline std::string shown(const tesk::xstring &text) {
    return text.isNull() ? "(null)" : "'" + text.str() + "'";
}

// How long one get-config round trip on session takes; a failure or an error reply fails the test.
inline std::chrono::steady_clock::duration timed_get_config(const tesk::Session &session) {
    const auto start = std::chrono::steady_clock::now();
    tesk::Session::reply_t *reply = nullptr;
    const auto [res, why] =
        failure_of([&] { reply = session.rawCommandAndReply(tesk::xstring("get-config source=running")); });
    EXPECT_EQ(res, NO_ERR) << why;
    EXPECT_TRUE(reply != nullptr && !reply->error);
    tesk::Session::freeReply(reply);
    return std::chrono::steady_clock::now() - start;
}

// Whether the session's connect is over: the engine's own requests after the hello (module
// autoload, the schema-mount steps) done, its record in command mode 1 and conn-idle with the
// post-connect report made. A Session's open returns at the hello; waits at most `limit`.
inline bool wait_settled(const tesk::Session &session,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            auto lock = api_lock();
            const auto *record = static_cast<const session_cb_t *>(session.data()->mscb->engine_scb);
            if (record && record->command_mode == CMD_MODE_NORMAL &&
                session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE && record->post_connect_done) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether the session's socket sends its small writes at once, without Nagle's delay.
inline bool sends_without_nagle(const tesk::Session &session) {
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    return getsockopt(session.data()->scb->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) == 0 && nodelay == 1;
}

}  // namespace api_test
