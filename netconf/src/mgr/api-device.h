#pragma once
// Devices: a server the program can connect to (name, address, port, transport and protocol
// kind), built through DeviceFactory and its NETCONF, RESTCONF and YANG-API forms, compared,
// hashed, kept in maps by name, and saved to and loaded from the engine's saved-devices file
// through a temporary engine server context (api-module.h).

#include <cstdint>
#include <map>
#include <string>

#include "api-filesystem.h"
#include "api-string.h"

struct device_cfg_t;

namespace tesk {

// What a device speaks, derived from its protocol bits.
enum DeviceKind : int32_t {
    kDeviceNone = 0,
    kDeviceNetconf = 1,
    kDeviceRestconf = 2,
    kDeviceYangapi = 3,
};

// Protocol bits of the session layer (bit n-1 for protocol n).
inline constexpr uint16_t kProtoNetconf = 0x0003;
inline constexpr uint16_t kProtoYangapi = 0x0004;
inline constexpr uint16_t kProtoRestconf = 0x0020;

// The builder of a Device. Its constructors check the fields: a null name throws
// StatusFailure "device's name cannot be null" (235), a null or empty address "device's
// address cannot be empty or null" (235).
class DeviceFactory {
public:
    // Protocol bits 0.
    DeviceFactory(const xstring &name, const xstring &address, uint16_t port, const xstring &transport);

    // "DeviceFactory:" and one indented line per field.
    std::string dump() const;

    xstring name;
    xstring address;
    uint16_t port;  // 0: the transport's default
    uint16_t protocols;
    xstring transport;  // a name the session factories take

protected:
    DeviceFactory(const xstring &name, const xstring &address, uint16_t port, uint16_t protocols,
                  const xstring &transport);
};

// Protocol bits 0x0003.
class DeviceFactoryNetconf : public DeviceFactory {
public:
    DeviceFactoryNetconf(const xstring &name, const xstring &address, uint16_t port,
                         const xstring &transport);
};

// Transport "tls", protocol bits 0x0020.
class DeviceFactoryRestconf : public DeviceFactory {
public:
    DeviceFactoryRestconf(const xstring &name, const xstring &address, uint16_t port);
};

// Transport "http", protocol bits 0x0004.
class DeviceFactoryYangapi : public DeviceFactory {
public:
    DeviceFactoryYangapi(const xstring &name, const xstring &address, uint16_t port);
};

// A device. One without a name is not valid: its accessors and setters throw StatusFailure
// "tried to use invalid Device" (235).
class Device {
public:
    Device();
    explicit Device(const DeviceFactory &factory);
    // From an engine profile: the transport is the name of the profile's transport code
    // ("ssh", "tls", "tcp", "voz-ovu"; null for none and for codes without a session name),
    // so a loaded device can connect as it was saved.
    explicit Device(const device_cfg_t &cfg);

    bool isValid() const { return !name_.isNull(); }
    void checkValid() const;

    xstring name() const;
    xstring address() const;
    uint16_t port() const;
    xstring transport() const;
    // The bits of the kind (0x0003, 0x0020, 0x0004 or 0), not the stored bits.
    uint16_t protocols() const;
    int32_t kind() const { return kind_; }

    // A null or empty address throws "device's address cannot be empty or null" (235).
    Device &address(const xstring &address);
    Device &port(uint16_t port);

    // Not valid before valid; then kind, address, port, name.
    int compare(const Device &other) const;
    friend bool operator==(const Device &a, const Device &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const Device &a, const Device &b) { return a.compare(b) <=> 0; }
    // 0 when not valid.
    std::size_t hash() const;

    // A new engine profile of this device (the caller frees it with free_device_cfg); null for
    // a device that is not valid or has no name or address text. The engine refusing it throws
    // "failed to create internal Device object" with the engine's status.
    device_cfg_t *profileEntry() const;

    // The engine's saved-devices file. Saving an empty map does nothing; a failed write throws
    // "internal save_devices failed" and leaves the old file; a failed read throws "internal
    // load_devices failed". The engine's default file, when another program modified it since
    // the engine last read or wrote it, is left as it is without an error.
    static void saveDevices(const filesystem::path &file, const std::map<xstring, Device> &devices);
    static void saveDevice(const filesystem::path &file, const Device &device);
    static std::map<xstring, Device> loadDevices(const filesystem::path &file);

private:
    void setAddressPort(const xstring &address, uint16_t port);

    xstring name_{nullptr};
    xstring address_;
    uint16_t port_ = 0;
    uint16_t protocols_ = 0;
    xstring transport_{nullptr};
    int32_t kind_ = kDeviceNone;
    mutable bool hashCached_ = false;
    mutable std::size_t hash_ = 0;
};

// The kind that protocol bits give: any NETCONF bit 1, else RESTCONF 2, else YANG-API 3, else 0.
int32_t deviceKindOf(uint16_t protocols);

}  // namespace tesk
