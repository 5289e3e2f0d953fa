/*
 * Checks a registry that maps an owner, an element name and a mode number to a handler of one of
 * two kinds. The fixture brackets each test with top_init and top_cleanup, and the tests share no
 * state but the registry behind these free functions. Handlers go in through the two typed calls
 * or through register_node, and a lookup then shows which function pointer is stored. Allocation
 * counts taken before and after a test show whether cleanup gave back what was allocated.
 */
#include "top.h"

#include <gtest/gtest.h>

#include "procdefs.h"
#include "qmx_mem.h"

namespace {

// Serves as an identity: the tests compare its address with what a lookup returns and do not call
// it.
boolean xml_handler(ses_scb_t *, xml_node_t *, void *) {
    return true;
}
boolean other_xml_handler(ses_scb_t *, xml_node_t *, void *) {
    return false;
}
boolean val_handler(ses_scb_t *, val_value_t *, void *) {
    return true;
}

using qmx_text::X;

class TopRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before top_init, so blocks that the initialisation itself allocates must be
        // returned by top_cleanup as well.
        allocs_ = qmx_mem_get_malloc_count() - qmx_mem_get_free_count();
        top_init();
    }
    void TearDown() override {
        top_cleanup();
        EXPECT_EQ(qmx_mem_get_malloc_count() - qmx_mem_get_free_count(), allocs_)
            << "entries or names leaked";
    }
    uint32_t allocs_ = 0;
};

TEST_F(TopRegistry, OneRegistrationPerKindAndKeys) {
    EXPECT_EQ(top_register_node(X("riro-vazaduv"), X("hello"), xml_handler, 2), NO_ERR);
    // A second registration under the same keys is refused, not swapped in: the mode 2 lookup
    // below still gives the first handler.
    EXPECT_EQ(top_register_node(X("riro-vazaduv"), X("hello"), other_xml_handler, 2), ERR_DUPLICATE_ENTRY);
    // The other kind, and the same kind in another mode, are separate entries.
    EXPECT_EQ(top_register_node_val(X("riro-vazaduv"), X("hello"), val_handler, 2), NO_ERR);
    EXPECT_EQ(top_register_node(X("riro-vazaduv"), X("hello"), other_xml_handler, 1), NO_ERR);
    EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("hello"), 2), xml_handler);
    EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("hello"), 1), other_xml_handler);
    EXPECT_EQ(top_find_handler_val(X("riro-vazaduv"), X("hello"), 2), val_handler);
    // A lookup does not fall back to the other kind or another mode, although both of those hold
    // an entry for these names.
    EXPECT_EQ(top_find_handler_val(X("riro-vazaduv"), X("hello"), 1), nullptr);
}

TEST_F(TopRegistry, RefusedRegistrations) {
    // One handler must be given, not both and not none: both give ERR_OPERATION_FAILED, none gives
    // ERR_INVALID_VALUE. A name with a space or a leading digit is ERR_INVALID_NAME, while a null
    // owner counts as a bad value.
    struct Row {
        const char *owner;
        const char *elem;
        top_handler_t xml;
        top_handler_val_t val;
        status_t want;
    } rows[] = {
        {"riro-vazaduv", "bad name", xml_handler, nullptr, ERR_INVALID_NAME},
        {"9bad", "hello", xml_handler, nullptr, ERR_INVALID_NAME},
        {"riro-vazaduv", "hello", xml_handler, val_handler, ERR_OPERATION_FAILED},
        {"riro-vazaduv", "hello", nullptr, nullptr, ERR_INVALID_VALUE},
        {nullptr, "hello", xml_handler, nullptr, ERR_INVALID_VALUE},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(register_node(X(r.owner), X(r.elem), r.xml, r.val, 2), r.want) << r.elem;
        EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("hello"), 2), nullptr);
    }
    EXPECT_EQ(top_register_node(X("riro-vazaduv"), X("hello"), nullptr, 2), ERR_INVALID_VALUE);
    EXPECT_EQ(top_register_node_val(X("riro-vazaduv"), X("hello"), nullptr, 2), ERR_INVALID_VALUE);
}

TEST_F(TopRegistry, UnregisterRemovesOnlyItsKind) {
    ASSERT_EQ(top_register_node(X("notifications"), X("notification"), xml_handler, 2), NO_ERR);
    ASSERT_EQ(top_register_node_val(X("notifications"), X("notification"), val_handler, 2), NO_ERR);
    top_unregister_node(X("notifications"), X("notification"), 2);
    EXPECT_EQ(top_find_handler(X("notifications"), X("notification"), 2), nullptr);
    EXPECT_EQ(top_find_handler_val(X("notifications"), X("notification"), 2), val_handler);
    // Removing what is not there, or with a missing key, changes nothing.
    top_unregister_node(X("notifications"), X("notification"), 2);
    top_unregister_node_val(nullptr, X("notification"), 2);
    EXPECT_EQ(top_find_handler_val(X("notifications"), X("notification"), 2), val_handler);
    // It can be registered again once removed.
    EXPECT_EQ(top_register_node(X("notifications"), X("notification"), xml_handler, 2), NO_ERR);
}

TEST_F(TopRegistry, CleanupFreesWhatIsLeftAndRegisteringRecreates) {
    ASSERT_EQ(top_register_node(X("riro-vazaduv"), X("rpc-reply"), xml_handler, 2), NO_ERR);
    // TearDown cleans up a second time, which frees the registry that the later registration
    // creates without a call to top_init.
    top_cleanup();
    EXPECT_FALSE(top_is_initialized());
    EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("rpc-reply"), 2), nullptr);
    top_unregister_node(X("riro-vazaduv"), X("rpc-reply"), 2);  // no registry: nothing happens
    EXPECT_EQ(top_register_node(X("riro-vazaduv"), X("rpc-reply"), xml_handler, 2), NO_ERR);
    EXPECT_TRUE(top_is_initialized());
    EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("rpc-reply"), 2), xml_handler);
}

TEST_F(TopRegistry, AllocationFailureLeavesNothing) {
    // A registration makes at least three allocations, and round n refuses the nth of them. The
    // balance check in TearDown then shows whether a half-built entry was left behind.
    for (uint32_t n = 1; n <= 3; ++n) {
        qmx_mem_fail_nth(n);
        status_t res = top_register_node(X("riro-vazaduv"), X("hello"), xml_handler, 2);
        // Switches the injection off before the checks, so that it cannot hit a later allocation.
        qmx_mem_fail_nth(0);
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << n;
        EXPECT_EQ(top_find_handler(X("riro-vazaduv"), X("hello"), 2), nullptr);
    }
}

}  // namespace
