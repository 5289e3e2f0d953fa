// The registry of event callbacks on a started engine: registrations stay sorted by module and
// event name with the newest of one event first, a walk finds only that event's, a removal
// takes the first registration of that callback only, and a second start-up of the module
// keeps what is registered. A notification of a session without engine record is dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "mgr_not.h"
#include "quarn_notif.h"
#include "ses.h"
#include "support/test_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::X;

void cb_a(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {}
void cb_b(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {}
void cb_c(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {}

class NotifRegistry : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        for (const auto &r : registered_) {
            remove_event_cb(X(r.module), X(r.event), r.fn);
        }
        stop_engine();
    }
    void add(const char *module, const char *event, quarn_event_cbfn_t fn) {
        ASSERT_EQ(new_event_cb(X(module), X(event), fn), NO_ERR);
        registered_.push_back({module, event, fn});
    }
    static std::vector<quarn_event_cbfn_t> walk(const char *module, const char *event) {
        std::vector<quarn_event_cbfn_t> found;
        for (event_cb_t *cb = find_event_cb(X(module), X(event), nullptr); cb;
             cb = find_event_cb(X(module), X(event), cb)) {
            found.push_back(cb->cbfn);
        }
        return found;
    }

    struct registration_t {
        const char *module;
        const char *event;
        quarn_event_cbfn_t fn;
    };
    std::vector<registration_t> registered_;
};

TEST_F(NotifRegistry, EachEventFindsItsOwnCallbacksNewestFirst) {
    add("m-b", "up", cb_a);
    add("m-a", "up", cb_a);
    add("m-b", "down", cb_b);
    add("m-b", "up", cb_b);
    add("m-b", "up", cb_c);
    add("m-b", "upper", cb_a);
    using fns = std::vector<quarn_event_cbfn_t>;
    const struct {
        const char *module;
        const char *event;
        fns expected;
    } cases[] = {
        {"m-b", "up", {cb_c, cb_b, cb_a}}, {"m-a", "up", {cb_a}}, {"m-b", "down", {cb_b}},
        {"m-b", "upper", {cb_a}},          {"m-b", "u", {}},      {"m-c", "up", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(walk(c.module, c.event), c.expected) << c.module << ":" << c.event;
    }

    // A removal takes the first registration of the callback, which is its newest.
    add("m-b", "up", cb_a);
    remove_event_cb(X("m-b"), X("up"), cb_a);
    EXPECT_EQ(walk("m-b", "up"), (fns{cb_c, cb_b, cb_a}));
    remove_event_cb(X("m-b"), X("up"), cb_b);
    remove_event_cb(X("m-b"), X("up"), cb_b);
    EXPECT_EQ(walk("m-b", "up"), (fns{cb_c, cb_a}));
    EXPECT_EQ(walk("m-b", "down"), (fns{cb_b})) << "another event's registration of the callback stays";

    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(quarn_notif_init(), ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_EQ(log.text(), "\nError: quarn_notif module already initialized\n");
    EXPECT_EQ(walk("m-b", "up"), (fns{cb_c, cb_a}));
    EXPECT_EQ(walk("ietf-netconf-notifications", "netconf-capability-change"),
              (fns{capability_change_handler}));
}

TEST_F(NotifRegistry, ANotificationWithoutEngineRecordIsDropped) {
    add("ietf-netconf-notifications", "netconf-session-start", cb_a);
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    mgr_not_msg_t msg{};
    boolean consumed = TRUE;
    LogCapture log(LOG_DEBUG_INFO);
    quarn_notif_handler(scb, &msg, &consumed);
    EXPECT_FALSE(consumed);
    EXPECT_EQ(log.text(), "\nError: session no longer valid; dropping notification");
    EXPECT_EQ(get_current_session(server_), session_);
    ses_free_scb(scb);
}

}  // namespace
