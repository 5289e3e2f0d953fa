#pragma once
// What the session API tests share: the failure a call throws, and texts shown as gtest
// prints them.

#include <string>
#include <utility>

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

}  // namespace api_test
