// The manager's own reports: the SSH library's version, to the log or to standard output.

#include "mgr.h"

#include <gtest/gtest.h>

#include <libssh2.h>

#include <string>

#include "log.h"
#include "support/test_util.h"

namespace {

// The version named is the library's at run time, and it goes to exactly one place.
TEST(MgrReports, Libssh2VersionGoesWhereAsked) {
    const char *runtime = libssh2_version(0);
    ASSERT_NE(runtime, nullptr);
    const std::string line = std::string("libssh2 version ") + runtime;
    for (const boolean to_log : {TRUE, FALSE}) {
        SCOPED_TRACE(to_log ? "to the log" : "to standard output");
        tesk_test::LogCapture log(LOG_DEBUG_WRITE);
        testing::internal::CaptureStdout();
        mgr_print_libssh2_version(to_log);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.text(), to_log ? line : "");
        EXPECT_EQ(out, to_log ? "" : line);
    }
}

}  // namespace
