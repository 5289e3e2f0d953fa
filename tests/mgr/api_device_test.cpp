// Devices of the session API: the builders and their checks, the kind, comparison and hash,
// and the saved-devices file through a temporary engine context that never writes the
// engine's own files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api-device.h"
#include "api-factory.h"
#include "api-status.h"
#include "device_cfg.h"
#include "mgr/api_test_util.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using profile_fixture::ProfileFiles;
using tesk::Device;
using tesk::DeviceFactory;
using tesk::xstring;

// Kind and protocol bits come from the builder that was called, not from the transport string. The
// plain DeviceFactory form accepts a transport too, yet leaves the kind at none and the bits at 0.
TEST(DeviceFactory, FormsGiveKindProtocolsAndTransport) {
    struct Case {
        DeviceFactory factory;
        int32_t kind;
        uint16_t protocols;
        const char *transport;
    };
    // The RESTCONF and YANG-API builders take no transport argument, so the tls and http expected
    // in those rows are values the builders fill in themselves.
    const std::vector<Case> cases{
        {tesk::DeviceFactoryRestconf("r", "10.1.1.1", 0), tesk::kDeviceRestconf, 0x0020, "tls"},
        {tesk::DeviceFactoryNetconf("n", "h", 830, "ssh"), tesk::kDeviceNetconf, 0x0003, "ssh"},
        {tesk::DeviceFactoryYangapi("y", "h", 80), tesk::kDeviceYangapi, 0x0004, "http"},
        {DeviceFactory("z", "h", 1, "tcp"), tesk::kDeviceNone, 0, "tcp"},
    };
    for (const Case &c : cases) {
        const Device device(c.factory);
        EXPECT_EQ(device.kind(), c.kind) << c.factory.dump();
        EXPECT_EQ(device.protocols(), c.protocols);
        EXPECT_EQ(device.transport(), xstring(c.transport));
    }
    // The whole text is compared, so the order of the fields, the indent, the four-digit hex of
    // the bits and the final newline are all fixed here. Port 0 is printed as it was given.
    EXPECT_EQ(tesk::DeviceFactoryRestconf("r", "10.1.1.1", 0).dump(),
              "DeviceFactory:\n    Name: r\n    Address: 10.1.1.1\n    Port: 0\n    Protocols: 0x0020\n"
              "    Transport: tls\n");
    // A null transport is accepted by the builder and must be printed as a placeholder instead of
    // being read as a string.
    EXPECT_EQ(DeviceFactory("z", "h", 1, nullptr).dump().find("    Transport: (null)\n") != std::string::npos,
              true);
}

// failure_of gives the status first and the message second, and the message ends with the text of
// the status in parentheses. An empty address and a null address fail with the same status.
TEST(DeviceFactory, NameAndAddressAreChecked) {
    const auto empty = failure_of([] { tesk::DeviceFactoryRestconf("r", "", 0); });
    EXPECT_EQ(empty.first, ERR_EMPTY_VALUE);
    EXPECT_EQ(empty.second, "device's address cannot be empty or null ('empty value')");
    EXPECT_EQ(failure_of([] { DeviceFactory("d", nullptr, 0, "ssh"); }).first, ERR_EMPTY_VALUE);
    EXPECT_EQ(failure_of([] { tesk::DeviceFactoryNetconf(nullptr, "h", 0, "ssh"); }).second,
              "device's name cannot be null ('empty value')");
}

// On a default-constructed device, kind and hash still answer, with none and 0, while address and
// protocols throw. Code that may hold such a device has to ask isValid before it reads those
// fields.
TEST(Device, InvalidDeviceAndSetters) {
    const Device none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.kind(), tesk::kDeviceNone);
    EXPECT_EQ(none.hash(), 0u);
    EXPECT_EQ(failure_of([&] { (void)none.address(); }).second,
              "tried to use invalid Device ('empty value')");
    EXPECT_EQ(failure_of([&] { (void)none.protocols(); }).first, ERR_EMPTY_VALUE);

    Device device(tesk::DeviceFactoryNetconf("n", "h1", 830, "ssh"));
    // Reading the hash here, before the setters run, fills the cache. Without this read the last
    // check could pass even if a setter left an old value behind.
    const std::size_t before = device.hash();
    // The setter refuses an empty address just as the builder does, and the refused call changes
    // nothing: the address is still h1 below.
    EXPECT_EQ(failure_of([&] { device.address(""); }).first, ERR_EMPTY_VALUE);
    device.port(831);
    EXPECT_EQ(device.address(), xstring("h1")) << "the port setter keeps the address";
    EXPECT_EQ(device.port(), 831);
    // The port goes from 830 to 831 and the hash must rise by exactly 1, so the port enters the
    // hash as a plain addend.
    EXPECT_EQ(device.hash(), before + 1) << "the cached hash is cleared by a setter";
}

// In each step the fields that rank lower point the other way, so a comparison made in the wrong
// order fails. The RESTCONF device, for example, has a smaller name, address and port than ssh and
// must still sort after it.
TEST(Device, OrderIgnoresTransportAndProtocolBits) {
    const Device ssh(tesk::DeviceFactoryNetconf("n", "h", 830, "ssh"));
    const Device tls(tesk::DeviceFactoryNetconf("n", "h", 830, "tls"));
    EXPECT_EQ(ssh, tls);
    EXPECT_LT(Device(), ssh) << "not valid sorts first";
    EXPECT_EQ(Device(), Device());
    const Device restconf(tesk::DeviceFactoryRestconf("a", "a", 1));
    EXPECT_LT(ssh, restconf) << "kind decides before the address";
    // Address i is greater than h, while the name a and port 1 are both smaller than n and 830, so
    // the address has to decide.
    const Device later(tesk::DeviceFactoryNetconf("a", "i", 1, "ssh"));
    EXPECT_LT(ssh, later) << "then the address";
    const Device port(tesk::DeviceFactoryNetconf("a", "h", 831, "ssh"));
    EXPECT_LT(ssh, port) << "then the port";
    EXPECT_GT(ssh, Device(tesk::DeviceFactoryNetconf("m", "h", 830, "ssh"))) << "then the name";
}

TEST_F(ProfileFiles, DevicesSavedAndLoadedConnectAsSaved) {
    const std::string file = home("devices.conf");
    // The key is the device's own name, and the lookups by name after the load depend on that.
    std::map<xstring, Device> devices;
    for (const Device &d : {Device(tesk::DeviceFactoryNetconf("lab-tcp", "10.0.0.9", 2022, "tcp")),
                            Device(tesk::DeviceFactoryNetconf("lab-tls", "t.example", 6513, "tls")),
                            Device(tesk::DeviceFactoryRestconf("rest", "r.example", 0)),
                            Device(tesk::DeviceFactoryNetconf("box", "b.example", 0, "voz-ovu")),
                            Device(tesk::DeviceFactoryNetconf("ssh", "s.example", 0, "ssh"))}) {
        devices.emplace(d.name(), d);
    }
    Device::saveDevices(file, devices);
    // Mode 0600 lets the owner alone read and write the saved file.
    EXPECT_EQ(mode_of(file), 0600);
    const std::map<xstring, Device> loaded = Device::loadDevices(file);
    // Device equality ignores the transport, so this comparison would not notice one that was lost
    // or changed in the file. The loop below checks the transports for that reason.
    EXPECT_EQ(loaded, devices);
    // Each entry pairs the transport string with the code a session factory derives from it. The
    // string tls appears twice with different codes: 15 for the NETCONF device and 5 for the
    // RESTCONF one.
    const std::map<std::string, std::pair<const char *, uint32_t>> expected{
        {"lab-tcp", {"tcp", 6}}, {"lab-tls", {"tls", 15}}, {"rest", {"tls", 5}},
        {"box", {"voz-ovu", 7}}, {"ssh", {"ssh", 1}},
    };
    for (const auto &[name, want] : expected) {
        const Device &device = loaded.at(xstring(name));
        EXPECT_EQ(device.transport(), xstring(want.first)) << name;
        EXPECT_EQ(tesk::DeviceSessionFactory(device).mTransport, want.second) << name;
    }
    EXPECT_EQ(loaded.at(xstring("lab-tcp")).port(), 2022);

    tesk::Device::saveDevices(home("never.conf"), {});
    EXPECT_FALSE(exists(home("never.conf"))) << "an empty map writes nothing";
    // Unlike an empty map, which is skipped silently, a single invalid device is reported as an
    // error.
    EXPECT_EQ(failure_of([&] { Device::saveDevice(file, Device()); }).first, ERR_EMPTY_VALUE);
    EXPECT_EQ(failure_of([&] { Device::loadDevices(home("missing.conf")); }).second,
              "internal load_devices failed ('cannot open file')");
}

// The temporary context a load runs in must not write its profiles over the user's own
// devices file when it goes.
TEST_F(ProfileFiles, LoadingDevicesLeavesTheDefaultDevicesFile) {
    const std::string file = home("other.conf");
    Device::saveDevice(file, Device(tesk::DeviceFactoryNetconf("other", "o.example", 830, "ssh")));
    // The folder of the default file may not exist yet in the test's home, and it has to be there
    // before the file is written.
    std::filesystem::create_directories(std::filesystem::path(default_devices()).parent_path());
    // The device here has another name than the one being loaded, so any overwrite would change
    // the text compared at the end.
    const std::string mine = "saved-devices {\n  device mine {\n    server m.example\n  }\n}\n";
    tesk_test::write_file(default_devices(), mine);

    const auto loaded = Device::loadDevices(file);
    EXPECT_EQ(loaded.size(), 1u);
    // Saving a loaded device again covers the save path as well as the load path before the user's
    // file is compared.
    Device::saveDevice(home("again.conf"), loaded.begin()->second);
    EXPECT_EQ(tesk_test::read_file(default_devices()), mine);
    EXPECT_FALSE(exists(default_users()));
}

// The caller owns the entry that profileEntry returns and releases it with free_device_cfg. An
// invalid device gives a null pointer, so there is nothing to free.
TEST_F(ProfileFiles, ProfileEntryPassesTheTransportCode) {
    struct Case {
        const char *transport;
        uint16_t port;
        uint32_t code;
    };
    // The codes differ in places from those of the session factories: http gives 0 here and 8
    // there. A null transport on port 2023 gives 7, the same code as voz-ovu.
    for (const Case &c : std::vector<Case>{{"ssh", 830, 1},
                                           {"tls", 6513, 15},
                                           {"netconf-tls", 1, 15},
                                           {"tcp", 1, 6},
                                           {"voz-ovu", 1, 7},
                                           {"http", 1, 0},
                                           {"auto", 1, 1},
                                           {nullptr, 2023, 7}}) {
        const Device device(tesk::DeviceFactoryNetconf("n", "h", c.port, c.transport));
        device_cfg_t *cfg = device.profileEntry();
        // ASSERT leaves the test at once, which keeps the next lines from reading through a null
        // pointer.
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->transport, c.code) << (c.transport ? c.transport : "null");
        free_device_cfg(cfg);
    }
    EXPECT_EQ(Device().profileEntry(), nullptr);
}

}  // namespace
