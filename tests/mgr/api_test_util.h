#pragma once
// What the session API tests share: the failure a call throws, texts shown as gtest prints
// them, and a timed round trip.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "api-session.h"
#include "api-status.h"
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

}  // namespace api_test
