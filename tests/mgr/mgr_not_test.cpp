// Notifications: parsed against the notifications module's object, event time, event and a
// nested notification with its parent's path picked out, delivered to the one callback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgr/mgr_core_fixture.h"
#include "mgr_rpc_fixture.h"
#include "mgr_startup.h"
#include "qmxmod_load.h"
#include "ses_msg.h"
#include "ses_msg_util.h"

namespace {

using mgr_rpc_fixture::MgrRpc;
using mgr_rpc_fixture::RpcSession;
using tesk_test::S;
using tesk_test::X;

// The notifications sit at two depths: two at the top level, and link-down inside a keyed list, so
// its parent path has to carry a key value, as in /exn:device/port=eth0.
const char *EXN_MODULE = R"(module exn {
  yang-version 1.1;
  namespace "urn:exn";
  prefix exn;
  notification netconf-session-start {
    leaf username { type string; }
    leaf session-id { type uint32; }
  }
  notification alarm { leaf severity { type string; } }
  container device {
    list port {
      key name;
      leaf name { type string; }
      notification link-down { leaf reason { type string; } }
    }
  }
}
)";

const std::string NOTIF_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0";
const std::string TIME = "<eventTime>2026-12-17T06:00:00Z</eventTime>";
const std::string START =
    "<netconf-session-start xmlns=\"urn:exn\"><username>ana</username><session-id>7</session-id>"
    "</netconf-session-start>";

// The content goes in verbatim, so a case decides what the first child is and may leave out
// eventTime or put something else in its place.
std::string notification(const std::string &content) {
    return "<notification xmlns=\"" + NOTIF_NS + "\">" + content + "</notification>";
}

// What record copied out of one message. The fields are strings of their own, because the message
// may be freed before the test looks at them.
struct Seen {
    std::string event_time;  // its text, "" without
    std::string event;       // name, "" without
    std::string nested;
    std::string path;
};
// Global because the callback is a plain function without a context argument; tests sharing it
// must clear it between deliveries they count.
std::vector<Seen> seen;
bool keep_messages = false;

// Copies the parts before anything is freed, and turns each absent part into an empty string, so a
// case can expect "" for it. Without keep_messages, consumed is left as the caller set it.
void record(ses_scb_t *, mgr_not_msg_t *msg, boolean *consumed) {
    Seen s;
    if (msg->eventTime != nullptr) {
        s.event_time = S(msg->eventTime->v.str);
    }
    s.event = msg->event ? S(msg->event->name) : "";
    s.nested = msg->nested ? S(msg->nested->name) : "";
    s.path = msg->notif_path ? S(msg->notif_path) : "";
    seen.push_back(s);
    // Setting consumed tells the caller that the callback took the message over, so it has to be
    // freed here; doing one without the other would leak it or free it twice.
    if (keep_messages) {
        *consumed = TRUE;
        mgr_not_free_msg(msg);
    }
}

class MgrNot : public MgrRpc {
protected:
    void SetUp() override {
        MgrRpc::SetUp();
        // The file must be in the temporary folder before the load below, which finds the module
        // by name.
        tesk_test::write_file(tmp_.file("exn.yang"), EXN_MODULE);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("exn"), nullptr, nullptr, &mod), NO_ERR);
        // These globals outlive a test, so both are reset before record is installed.
        seen.clear();
        keep_messages = false;
        mgr_not_set_callback(record);
    }
};

TEST_F(MgrNot, NotificationsAreDeliveredWithTheirParts) {
    struct Case {
        const char *name;
        std::string content;
        bool delivered;
        // Not compared when delivered is false.
        Seen want;
        std::string want_log;  // a part of the log; "" for an empty log
    };
    const std::vector<Case> cases = {
        {"session start", TIME + START, true, {"2026-12-17T06:00:00Z", "netconf-session-start", "", ""}, ""},
        {"another first child",
         "<alarm xmlns=\"urn:exn\"><severity>major</severity></alarm>" + START,
         true,
         {"", "netconf-session-start", "", ""},
         "\nError: expected 'eventTime' in notification, got 'alarm'"},
        {"only the event time", TIME, true, {"2026-12-17T06:00:00Z", "", "", ""}, ""},
        {"nested notification",
         TIME +
             "<device xmlns=\"urn:exn\"><port><name>eth0</name><link-down><reason>cable</reason></link-down>"
             "</port></device>",
         true,
         {"2026-12-17T06:00:00Z", "device", "link-down", "/exn:device/port=eth0"},
         ""},
        {"unknown element of a known namespace",
         TIME + "<bogus xmlns=\"urn:exn\"><x>1</x></bogus>",
         true,
         {"2026-12-17T06:00:00Z", "bogus", "", ""},
         ""},
        {"bad event time",
         "<eventTime>yesterday</eventTime>" + START,
         false,
         {},
         "\nmgr_not: got invalid notification on session 11 ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with the message left to the caller and then taken over by the callback;
        // what is delivered and logged must be the same both ways.
        for (bool keep : {false, true}) {
            RpcSession ses;
            seen.clear();
            keep_messages = keep;
            // Starts after the session is made, so only what receiving logs counts towards the
            // empty-log cases.
            tesk_test::LogCapture log(LOG_DEBUG_INFO);
            // TRUE is expected for the bad event time too: that notification is dropped with a log
            // line, not reported through the result.
            EXPECT_TRUE(ses.receive(notification(c.content)));
            // Stops the test on a wrong count, since seen[0] is read next.
            ASSERT_EQ(seen.size(), c.delivered ? 1u : 0u);
            if (c.delivered) {
                EXPECT_EQ(seen[0].event_time, c.want.event_time);
                EXPECT_EQ(seen[0].event, c.want.event);
                EXPECT_EQ(seen[0].nested, c.want.nested);
                EXPECT_EQ(seen[0].path, c.want.path);
            }
            // Every text contains "", so an expected empty log needs an exact comparison.
            if (c.want_log.empty()) {
                EXPECT_EQ(log.text(), "");
            } else {
                EXPECT_TRUE(log.contains(c.want_log)) << log.text();
            }
        }
    }
}

TEST_F(MgrNot, WithoutCallbackEveryNotificationIsParsedAndFreed) {
    // Replaces the callback that SetUp installed; receiving must still report TRUE while record is
    // not called.
    mgr_not_set_callback(nullptr);
    RpcSession ses;
    EXPECT_TRUE(ses.receive(notification(TIME + START)));
    EXPECT_TRUE(seen.empty());
}

TEST_F(MgrNot, AParsedNotificationValueIsDeliveredToo) {
    RpcSession ses;
    // The value handler takes a notification another reader made (JSON).
    val_value_t *val = val_new_value();
    val_init_from_template(val, mgr_not_get_obj());
    status_t res = NO_ERR;
    // The value is built from the schema objects alone, with eventTime as its single child, so no
    // XML reader takes part.
    obj_template_t *time_obj = obj_find_child(mgr_not_get_obj(), X("notifications"), X("eventTime"));
    val_add_child(val_make_simval_obj(time_obj, X("2026-12-17T06:00:00Z"), &res), val);
    ASSERT_EQ(res, NO_ERR);
    top_handler_val_t handler = top_find_handler_val(X("notifications"), X("notification"), 2);
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler(ses.scb(), val, nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event_time, "2026-12-17T06:00:00Z");
    // There is no child after eventTime, hence no event name.
    EXPECT_EQ(seen[0].event, "");
    EXPECT_FALSE(val_dispatch_notif(nullptr, nullptr, nullptr));
}

TEST_F(MgrNot, InitialisingTwiceIsAnInitSequenceError) {
    // The fixture has already initialised the module, so this call is the second one. It must be
    // refused without losing the object, which the next line checks.
    EXPECT_EQ(mgr_not_init(), ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_NE(mgr_not_get_obj(), nullptr);
    mgr_not_cleanup();
    EXPECT_EQ(mgr_not_get_obj(), nullptr);
    // Initialising works again after a clean-up, and leaves the module initialised as the test
    // found it.
    EXPECT_EQ(mgr_not_init(), NO_ERR);
}

}  // namespace

namespace {

// A JSON message on the session's queue, handed to the JSON dispatch with the notification
// object, as the session API's ready dispatch does.
boolean receive_json(RpcSession &ses, const std::string &text) {
    EXPECT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(text.c_str()), text.size()), NO_ERR);
    // The queue is expected to be empty beforehand, so its first record is the message just added.
    auto *msg = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
    const boolean result = mgr_top_dispatch_json_msg(ses.scb(), msg, mgr_not_get_obj());
    // The dispatch leaves the message on the queue. It must be unlinked before it is freed, or the
    // queue would keep pointing at freed memory.
    dlq_remove(&msg->qhdr);
    ses_msg_free_msg(ses.scb(), msg);
    return result;
}

TEST_F(MgrNot, AJsonNotificationGoesThroughItsValueHandler) {
    RpcSession ses;
    const std::string ok =
        "{\"notifications:notification\":{\"eventTime\":\"2026-12-17T06:00:00Z\","
        "\"exn:netconf-session-start\":{\"username\":\"ana\",\"session-id\":7}}}";
    EXPECT_TRUE(receive_json(ses, ok));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event_time, "2026-12-17T06:00:00Z");
    EXPECT_EQ(seen[0].event, "netconf-session-start");

    // Emptied so that the check after the broken text cannot see the first delivery.
    seen.clear();
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The text ends where the value should begin, so parsing fails; the dispatch still returns
    // TRUE, and the failure shows in the log alone.
    EXPECT_TRUE(receive_json(ses, "{\"notifications:notification\":"));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(log.contains("\nJSON Parse for session 11 failed (")) << log.text();
    EXPECT_FALSE(mgr_top_dispatch_json_msg(nullptr, nullptr, nullptr));
}

}  // namespace

namespace {

// The manager over the base protocol's module only; the test starts it.
class MgrNotStartup : public mgr_test::ManagerTest {
protected:
    // Leaves the notifications module out, which makes the first start-up in the test fail
    // partway.
    std::vector<const char *> modules() const override { return {MGR_HELLO_OWNER}; }
    bool start() const override { return false; }
    static bool handled(const char *owner, const char *name) {
        return top_find_handler(X(owner), X(name), MGR_TOP_MODE) != nullptr;
    }
};

// Start-up registers the notification handlers between the reply and hello handlers, and
// stops there without the notifications module; clean-up removes what was registered.
TEST_F(MgrNotStartup, StartupRegistersTheNotificationHandlersOnce) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(manager_startup(), ERR_MODULE_NOT_FOUND);
    EXPECT_TRUE(handled(MGR_HELLO_OWNER, "rpc-reply"));
    EXPECT_FALSE(handled(MGR_NOT_MODULE, "notification"));
    EXPECT_FALSE(handled(MGR_HELLO_OWNER, "hello")) << "the steps after the failed one do not run";
    EXPECT_EQ(mgr_not_get_obj(), nullptr);
    // Shutting down after a failed start-up must also remove the reply handler that was already
    // registered.
    manager_shutdown();
    EXPECT_FALSE(handled(MGR_HELLO_OWNER, "rpc-reply"));

    // With this module loaded, the same start-up can now run to its end.
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X(MGR_NOT_MODULE), nullptr, nullptr, &mod), NO_ERR);
    // The second round shows that a shutdown resets the started state: otherwise its first
    // start-up would be skipped as well and log the line twice, failing the exact comparison.
    for (int round = 0; round < 2; ++round) {
        log.clear();
        ASSERT_EQ(manager_startup(), NO_ERR);
        EXPECT_EQ(manager_startup(), NO_ERR) << "a second start-up does nothing";
        EXPECT_EQ(log.text(), "\nManager Init Redo skipped...");
        EXPECT_TRUE(handled(MGR_NOT_MODULE, "notification"));
        EXPECT_NE(top_find_handler_val(X(MGR_NOT_MODULE), X("notification"), MGR_TOP_MODE), nullptr);
        EXPECT_TRUE(handled(MGR_HELLO_OWNER, "hello"));
        // Compares pointers: the manager holds the loaded module's own object, not a copy.
        EXPECT_EQ(mgr_not_get_obj(), qmx_find_object(mod, X("notification")));
        manager_shutdown();
        EXPECT_FALSE(handled(MGR_NOT_MODULE, "notification"));
        EXPECT_EQ(top_find_handler_val(X(MGR_NOT_MODULE), X("notification"), MGR_TOP_MODE), nullptr);
        EXPECT_EQ(mgr_not_get_obj(), nullptr);
    }
}

}  // namespace
