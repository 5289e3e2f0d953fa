#pragma once
// What the session API tests share: the failure a call throws, texts shown as gtest prints
// them, a timed round trip and the socket's Nagle setting.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <utility>

#include "api-session.h"
#include "api-status.h"
#include "ses.h"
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

// Whether the session's socket sends its small writes at once, without Nagle's delay.
inline bool sends_without_nagle(const tesk::Session &session) {
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    return getsockopt(session.data()->scb->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) == 0 && nodelay == 1;
}

}  // namespace api_test
