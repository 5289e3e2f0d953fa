// The registry of reply callbacks: every callback called in registration order with the
// session's names, a failing one reported without stopping the others, and one function
// registered twice removed one record per call, the earliest first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_register_rsp.h"
#include "support/test_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::X;

// The texts are copied into strings, so a record stays readable after the callback's pointers are
// gone.
struct Call {
    std::string who;  // the cookie's text
    std::string server;
    std::string session;
    uint32_t type;
    std::string msg_id;
};
// Shared by both callbacks and never emptied by them, so whoever counts calls clears it first.
std::vector<Call> calls;

// Builds strings straight from the cookie and the three names, so none of them may be null; each
// registration here passes a text as its cookie.
status_t note(server_cb_t *, session_cb_t *, const xmlChar *server, const xmlChar *session_name,
              uint32_t type, const xmlChar *msg_id, val_value_t *, val_value_t *, void *cookie) {
    calls.push_back({static_cast<const char *>(cookie), reinterpret_cast<const char *>(server),
                     reinterpret_cast<const char *>(session_name), type,
                     reinterpret_cast<const char *>(msg_id)});
    return NO_ERR;
}

// Records through note before failing, so a refused call still shows up in calls. Being a separate
// function, it can also be unregistered without touching note's records.
status_t refuse(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *server,
                const xmlChar *session_name, uint32_t type, const xmlChar *msg_id, val_value_t *request,
                val_value_t *reply, void *cookie) {
    (void)note(server_cb, session_cb, server, session_name, type, msg_id, request, reply, cookie);
    return ERR_OPERATION_FAILED;
}

// Shows what is registered by sending one reply through the registry and returning the cookies in
// call order. The call's result is dropped because an empty registry is a valid case here and
// gives an empty list.
std::vector<std::string> callers() {
    calls.clear();
    (void)qrn_rsp_call_callbacks(nullptr, nullptr, 5, X("12"), nullptr, nullptr);
    std::vector<std::string> who;
    for (const Call &c : calls) {
        who.push_back(c.who);
    }
    return who;
}

class RspRegistry : public ::testing::Test {
protected:
    // Each test starts from a fresh registry, as the cleanup in TearDown drops what the test
    // before registered.
    void SetUp() override { ASSERT_EQ(qrn_rsp_register_init(), NO_ERR); }
    void TearDown() override { qrn_rsp_register_cleanup(); }
};

TEST_F(RspRegistry, CallbacksRunInOrderAndAFailureStopsNone) {
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_FALSE(qrn_rsp_call_callbacks(nullptr, nullptr, 4, X("1"), nullptr, nullptr));
    char first[] = "first";
    char second[] = "second";
    char third[] = "third";
    ASSERT_EQ(qrn_rsp_register_callback(5, X("a"), note, first), NO_ERR);
    ASSERT_EQ(qrn_rsp_register_callback(5, nullptr, refuse, second), NO_ERR);
    // Registered with 0 rather than 5, yet it is expected to run and to see type 5, the value
    // given to the call.
    ASSERT_EQ(qrn_rsp_register_callback(0, X("c"), note, third), NO_ERR);
    calls.clear();
    EXPECT_TRUE(qrn_rsp_call_callbacks(nullptr, nullptr, 5, X("12"), nullptr, nullptr));
    // Stops the test on a wrong count, since the loop below indexes the three entries of order.
    ASSERT_EQ(calls.size(), 3u);
    const char *order[] = {"first", "second", "third"};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].who, order[i]);
        // Without an engine session there is no device and no session name.
        EXPECT_EQ(calls[i].server, "none");
        EXPECT_EQ(calls[i].session, "none");
        EXPECT_EQ(calls[i].type, 5u);
        EXPECT_EQ(calls[i].msg_id, "12");
    }
    EXPECT_NE(log.text().find("\nError: rsp handler function failed (operation failed)\n"), std::string::npos)
        << log.text();
}

TEST_F(RspRegistry, OneFunctionRegisteredTwiceGoesOneRecordPerCall) {
    char early[] = "early";
    char other[] = "other";
    char late[] = "late";
    ASSERT_EQ(qrn_rsp_register_callback(5, X("n"), note, early), NO_ERR);
    ASSERT_EQ(qrn_rsp_register_callback(5, X("r"), refuse, other), NO_ERR);
    ASSERT_EQ(qrn_rsp_register_callback(5, X("n"), note, late), NO_ERR);
    // Starting from early, other, late: the first removal of note takes early, the second takes
    // late, the third finds no match and changes nothing, and removing refuse empties the list.
    const struct {
        qrn_rsp_fn_t removed;
        std::vector<std::string> left;
    } steps[] = {
        {note, {"other", "late"}},
        {note, {"other"}},
        {note, {"other"}},
        {refuse, {}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        qrn_rsp_unregister_callback(steps[i].removed);
        EXPECT_EQ(callers(), steps[i].left);
    }
    // With the last record gone the result is false again, as it is before anything is registered.
    EXPECT_FALSE(qrn_rsp_call_callbacks(nullptr, nullptr, 5, X("12"), nullptr, nullptr));
}

}  // namespace
