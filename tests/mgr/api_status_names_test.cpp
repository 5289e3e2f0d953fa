// The engine settings' names read back as values, and the process-wide API mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "api-status.h"
#include "mgr_io.h"

namespace {

using tesk::xstring;

// Each name function is paired with its inverse and with the number of names it has, so every
// value from 0 to count - 1 makes the trip to text and back.
TEST(YangApiNames, EveryNameReadsBackAsItsValue) {
    struct Table {
        xstring (*name)(uint32_t);
        uint32_t (*value)(const xstring &);
        uint32_t count;
    };
    for (const Table &t : std::vector<Table>{{tesk::matchNamesName, tesk::matchNamesValue, 6},
                                             {tesk::promptTypeName, tesk::promptTypeValue, 3},
                                             {tesk::logLevelName, tesk::logLevelValue, 8}}) {
        for (uint32_t v = 0; v < t.count; v++) {
            EXPECT_EQ(t.value(t.name(v)), v) << t.name(v);
        }
        // The value just past the last name gives a null xstring, not an exception.
        EXPECT_TRUE(t.name(t.count).isNull());
        // Lookup is exact: upper case, a trailing space, an empty text and a null one all throw.
        for (const xstring &bad : {xstring("DEBUG"), xstring(""), xstring(nullptr), xstring("full ")}) {
            try {
                t.value(bad);
                ADD_FAILURE() << bad;
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), "invalid string");
            }
        }
    }
    EXPECT_EQ(tesk::logLevelValue("debug2"), 5u);
    EXPECT_EQ(tesk::matchNamesValue("first-nocase"), 5u);
}

TEST(ApiLock, RecursiveForItsHolderExclusiveForOthers) {
    std::atomic<bool> entered{false};
    // Declared outside the block because the future of std::async waits for its task when
    // destroyed; inside, it would wait while this thread still held the lock the task needs.
    std::future<void> other;
    {
        api_lock_t outer = api_lock();
        api_lock_t inner = api_lock();
        EXPECT_TRUE(inner.owns_lock()) << "the holder takes it again";
        other = std::async(std::launch::async, [&] {
            api_lock_t lock = api_lock();
            entered = true;
        });
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_FALSE(entered) << "another thread waits while it is held";
    }
    // Both locks are released by now, so the task can finish before entered is read.
    other.get();
    EXPECT_TRUE(entered);
}

}  // namespace
