// What a connect chooses from a saved device: every transport a device may name, the port
// given or the transport's own, TLS never falling back for NETCONF.

#include <gtest/gtest.h>

#include "device_cfg.h"
#include "quarn_connect.h"
#include "session_cfg.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

using tesk_test::X;

// Each row builds a session configuration, overwrites the transport and port in its device record,
// lets quarn_connect_choose fill a choice from it, and compares that choice field by field before
// freeing the configuration.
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
    // Port 0 means no port was given, so the transport's own is expected: NETCONF over TLS turns 0
    // into QRN_PORT_NETCONF_TLS but leaves 7000 alone. The last row differs, as an unset transport
    // becomes SSH while the port stays 0. All three TLS rows ask for fallback, and RESTCONF alone
    // keeps it.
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
        // Written straight into the device record, so the chooser reads the row's values whatever
        // make_session_cfg stored there.
        cfg->device->transport = c.transport;
        cfg->device->ncport = c.port;
        // Zeroed for each row, so a field the chooser leaves unset cannot carry over the previous
        // row's answer.
        quarn_connect_choice_t choice{};
        quarn_connect_choose(cfg, nullptr, FALSE, &choice);
        EXPECT_EQ(choice.transport, c.chosen);
        EXPECT_EQ(choice.port, c.chosen_port);
        EXPECT_EQ(choice.tls != FALSE, c.tls);
        EXPECT_EQ(choice.fallback_ok != FALSE, c.fallback_kept);
        free_session_cfg(cfg);
    }
}

}  // namespace
