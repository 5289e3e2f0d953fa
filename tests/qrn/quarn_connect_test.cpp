// What a connect chooses from a saved device (every transport a device may name, the port
// given or the transport's own, TLS never falling back for NETCONF), and the engine's timers:
// due at once when new, then one interval after each firing, released safely from their own
// callback.

#include <gtest/gtest.h>

#include "device_cfg.h"
#include "qrn_timer.h"
#include "quarn_connect.h"
#include "session_cfg.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

using tesk_test::X;

TEST(ConnectChoice, ASavedDevicesTransportIsHonoured) {
    struct Case {
        const char *name;
        uint32_t transport;
        uint16_t port;
        boolean fallback;
        uint32_t chosen;
        uint16_t chosen_port;
        bool tls;
        bool fallback_kept;
    };
    const Case cases[] = {
        {"ssh, its port", QRN_TRANSPORT_SSH, 1830, FALSE, QRN_TRANSPORT_SSH, 1830, false, false},
        {"netconf-tls", QRN_TRANSPORT_NETCONF_TLS, 0, TRUE, QRN_TRANSPORT_NETCONF_TLS, QRN_PORT_NETCONF_TLS,
         true, false},
        {"netconf-tls, its port", QRN_TRANSPORT_NETCONF_TLS, 7000, TRUE, QRN_TRANSPORT_NETCONF_TLS, 7000,
         true, false},
        {"restconf-tls", QRN_TRANSPORT_RESTCONF_TLS, 0, TRUE, QRN_TRANSPORT_RESTCONF_TLS, QRN_PORT_HTTPS,
         true, true},
        {"tcp", QRN_TRANSPORT_TCP, 0, FALSE, QRN_TRANSPORT_TCP, QRN_PORT_NETCONF_TCP, false, false},
        {"voz-ovu", QRN_TRANSPORT_VOZ_OVU, 0, FALSE, QRN_TRANSPORT_VOZ_OVU, QRN_PORT_NETCONF_TCP, false,
         false},
        {"http", QRN_TRANSPORT_HTTP, 0, FALSE, QRN_TRANSPORT_HTTP, QRN_PORT_HTTP, false, false},
        {"coap", QRN_TRANSPORT_COAP, 0, FALSE, QRN_TRANSPORT_COAP, QRN_PORT_COAP, false, false},
        {"none set", QRN_TRANSPORT_NONE, 0, FALSE, QRN_TRANSPORT_SSH, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status_t res = NO_ERR;
        session_cfg_t *cfg =
            make_session_cfg(X("s"), X("192.0.2.1"), X("tester"), X("pw"), nullptr, nullptr, c.fallback,
                             nullptr, nullptr, nullptr, c.port, 2, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        ASSERT_NE(cfg->device, nullptr);
        cfg->device->transport = c.transport;
        cfg->device->ncport = c.port;
        quarn_connect_choice_t choice{};
        quarn_connect_choose(cfg, nullptr, FALSE, &choice);
        EXPECT_EQ(choice.transport, c.chosen);
        EXPECT_EQ(choice.port, c.chosen_port);
        EXPECT_EQ(choice.tls != FALSE, c.tls);
        EXPECT_EQ(choice.fallback_ok != FALSE, c.fallback_kept);
        free_session_cfg(cfg);
    }
}

time_t fake_now = 1000;
time_t fake_clock() {
    return fake_now;
}

struct Fired {
    int count = 0;
    uint32_t release = 0;  // a timer the callback releases
    std::string server;
    std::string session;
};

status_t on_timer(const xmlChar *server, const xmlChar *session, void *cookie) {
    auto *fired = static_cast<Fired *>(cookie);
    ++fired->count;
    fired->server = server ? reinterpret_cast<const char *>(server) : "<null>";
    fired->session = session ? reinterpret_cast<const char *>(session) : "<null>";
    if (fired->release != 0) {
        EXPECT_EQ(unregister_timer_fn_cb(fired->release), NO_ERR);
    }
    return fired->count == 2 ? ERR_OPERATION_FAILED : NO_ERR;
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override { qrn_timer_set_clock(fake_clock); }
    void TearDown() override {
        qrn_timer_cleanup();
        qrn_timer_set_clock(nullptr);
    }
};

TEST_F(Timers, DueAtOnceThenOneIntervalAfterEachFiring) {
    Fired fired;
    uint32_t id = 0;
    ASSERT_EQ(new_timer_fn_cb(on_timer, 10, X("srv"), X("default"), &fired, &id), NO_ERR);
    ASSERT_NE(id, 0u);
    const struct {
        time_t now;
        uint32_t fires;
        int count;
    } steps[] = {{1000, 1, 1}, {1005, 0, 1}, {1009, 0, 1}, {1010, 1, 2}, {1010, 0, 2}, {1020, 1, 3}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.now);
        fake_now = step.now;
        EXPECT_EQ(qrn_check_timer_reconnect(id), step.fires);
        EXPECT_EQ(fired.count, step.count);
    }
    EXPECT_EQ(fired.server, "srv");
    EXPECT_EQ(fired.session, "default");
    EXPECT_EQ(unregister_timer_fn_cb(id), NO_ERR);
    EXPECT_EQ(unregister_timer_fn_cb(id), ERR_NOT_FOUND);
    EXPECT_EQ(qrn_check_timer_reconnect(id), 0u);
    EXPECT_EQ(new_timer_fn_cb(nullptr, 1, nullptr, nullptr, nullptr, &id), ERR_MISSING_PARAMETER);
}

TEST_F(Timers, ATimerReleasedByItsOwnCallbackGoesAfterIt) {
    Fired fired;
    uint32_t id = 0;
    ASSERT_EQ(new_timer_fn_cb(on_timer, 1, nullptr, nullptr, &fired, &id), NO_ERR);
    fired.release = id;
    fake_now = 5000;
    EXPECT_EQ(qrn_check_timer_reconnect(id), 1u);
    EXPECT_EQ(fired.session, "<null>");
    EXPECT_FALSE(qrn_timer_exists(id));
    fake_now = 6000;
    EXPECT_EQ(qrn_check_timer_reconnect(id), 0u);
    EXPECT_EQ(fired.count, 1);
}

}  // namespace
