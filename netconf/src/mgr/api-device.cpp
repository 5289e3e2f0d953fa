/*
 * Describes servers to connect to and moves them between memory and the engine's saved-devices
 * file. A factory constructor checks the fields, and a Device copies them and reduces the protocol
 * bits to a single kind, which decides ordering and the bits it reports. For saving, each Device
 * becomes an engine profile entry inside a temporary server context, which the engine then writes
 * out; loading walks the entries of such a context and builds a Device from each. Both directions
 * hold the API lock while they use the engine, and transportCode and transportName translate
 * between transport names and saved codes.
 */
#include "api-device.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "api-module.h"
#include "api-status.h"
#include "device_cfg.h"
#include "device_cfg_file.h"
#include "mgr_io.h"
#include "server_cb.h"

namespace tesk {

namespace {

// Runs at construction only; the factory's fields are public, so a later assignment is not
// checked. An empty name passes although an empty address does not: the resulting Device counts as
// valid, yet profileEntry returns null for it and saveDevices leaves it out.
void checkFields(const DeviceFactory &factory) {
    if (factory.name.isNull()) {
        throw StatusFailure("device's name cannot be null", ERR_EMPTY_VALUE);
    }
    if (factory.address.isNull() || factory.address.empty()) {
        throw StatusFailure("device's address cannot be empty or null", ERR_EMPTY_VALUE);
    }
}

// The session name of a profile's transport code.
xstring transportName(uint32_t code) {
    switch (code) {
        case QRN_TRANSPORT_SSH:
            return xstring("ssh");
        // Both TLS codes share one name because the protocol bits tell them apart again: "tls"
        // maps back to the NETCONF code with bits 0x0003 and to the RESTCONF code with 0x0020.
        case QRN_TRANSPORT_RESTCONF_TLS:
        case QRN_TRANSPORT_NETCONF_TLS:
            return xstring("tls");
        case QRN_TRANSPORT_TCP:
            return xstring("tcp");
        case QRN_TRANSPORT_VOZ_OVU:
            return xstring("voz-ovu");
        default:
            return xstring(nullptr);
    }
}

// The code a transport name is saved with, as the session factories read the name. A name
// without a saved form ("http", unknown names) and a null one give 0: the engine then
// chooses from the port.
uint32_t transportCode(const xstring &name, uint16_t protocols) {
    if (name.isNull()) {
        return QRN_TRANSPORT_NONE;
    }
    const std::string text = name.str();
    // "auto" is not kept as such: it is saved with the SSH code, which transportName turns into
    // "ssh".
    if (text == "ssh" || text == "auto") {
        return QRN_TRANSPORT_SSH;
    }
    if (text == "tls") {
        return (protocols & kProtoNetconf) ? QRN_TRANSPORT_NETCONF_TLS : QRN_TRANSPORT_RESTCONF_TLS;
    }
    if (text == "netconf-tls") {
        return QRN_TRANSPORT_NETCONF_TLS;
    }
    if (text == "tcp") {
        return QRN_TRANSPORT_TCP;
    }
    if (text == "voz-ovu") {
        return QRN_TRANSPORT_VOZ_OVU;
    }
    return QRN_TRANSPORT_NONE;
}

// The pair's second member is a reference, so no string is copied and the pair must not outlive
// the field it points to.
std::ostream &operator<<(std::ostream &os, const std::pair<const char *, const xstring &> &line) {
    return os << "    " << line.first << ": " << line.second << "\n";
}

}  // namespace

int32_t deviceKindOf(uint16_t protocols) {
    // The first match wins, so mixed bits still give one kind: 0x0024 carries the YANG-API and the
    // RESTCONF bit and yields kDeviceRestconf. One of the two NETCONF bits is enough, so 0x0001
    // yields kDeviceNetconf.
    if (protocols & kProtoNetconf) {
        return kDeviceNetconf;
    }
    if (protocols & kProtoRestconf) {
        return kDeviceRestconf;
    }
    if (protocols & kProtoYangapi) {
        return kDeviceYangapi;
    }
    return kDeviceNone;
}

DeviceFactory::DeviceFactory(const xstring &name, const xstring &address, uint16_t port,
                             const xstring &transport)
    : DeviceFactory(name, address, port, 0, transport) {}

DeviceFactory::DeviceFactory(const xstring &name, const xstring &address, uint16_t port, uint16_t protocols,
                             const xstring &transport)
    : name(name), address(address), port(port), protocols(protocols), transport(transport) {
    // The public constructor and the derived factories all delegate to this one, so they share the
    // same checks.
    checkFields(*this);
}

std::string DeviceFactory::dump() const {
    std::ostringstream os;
    os << "DeviceFactory:\n";
    os << std::pair<const char *, const xstring &>("Name", name);
    os << std::pair<const char *, const xstring &>("Address", address);
    os << "    Port: " << port << "\n";
    os << "    Protocols: 0x" << std::hex << std::setw(4) << std::setfill('0') << protocols << std::dec
       << "\n";
    os << std::pair<const char *, const xstring &>("Transport", transport);
    return os.str();
}

DeviceFactoryNetconf::DeviceFactoryNetconf(const xstring &name, const xstring &address, uint16_t port,
                                           const xstring &transport)
    : DeviceFactory(name, address, port, kProtoNetconf, transport) {}

DeviceFactoryRestconf::DeviceFactoryRestconf(const xstring &name, const xstring &address, uint16_t port)
    : DeviceFactory(name, address, port, kProtoRestconf, xstring("tls")) {}

DeviceFactoryYangapi::DeviceFactoryYangapi(const xstring &name, const xstring &address, uint16_t port)
    : DeviceFactory(name, address, port, kProtoYangapi, xstring("http")) {}

Device::Device() = default;

Device::Device(const DeviceFactory &factory)
    : name_(factory.name),
      address_(factory.address),
      port_(factory.port),
      protocols_(factory.protocols),
      transport_(factory.transport),
      kind_(deviceKindOf(factory.protocols)) {}

// Does not go through checkFields: an entry without a name gives an invalid Device, and a named
// entry without a server gives a valid Device whose address is null.
Device::Device(const device_cfg_t &cfg)
    : name_(cfg.name ? xstring(to_char(cfg.name)) : xstring(nullptr)),
      address_(cfg.server ? xstring(to_char(cfg.server)) : xstring(nullptr)),
      port_(cfg.ncport),
      protocols_(cfg.protocols),
      transport_(transportName(cfg.transport)),
      kind_(deviceKindOf(cfg.protocols)) {}

void Device::checkValid() const {
    if (!isValid()) {
        throw StatusFailure("tried to use invalid Device", ERR_EMPTY_VALUE);
    }
}

xstring Device::name() const {
    checkValid();
    return name_;
}

xstring Device::address() const {
    checkValid();
    return address_;
}

uint16_t Device::port() const {
    checkValid();
    return port_;
}

xstring Device::transport() const {
    checkValid();
    return transport_;
}

uint16_t Device::protocols() const {
    checkValid();
    switch (kind_) {
        case kDeviceNetconf:
            return kProtoNetconf;
        case kDeviceRestconf:
            return kProtoRestconf;
        case kDeviceYangapi:
            return kProtoYangapi;
        default:
            return 0;
    }
}

Device &Device::address(const xstring &address) {
    checkValid();
    setAddressPort(address, port_);
    return *this;
}

Device &Device::port(uint16_t port) {
    checkValid();
    // The stored address is checked again even though only the port changes, so a Device built
    // from an entry without a server throws here.
    setAddressPort(address_, port);
    return *this;
}

void Device::setAddressPort(const xstring &address, uint16_t port) {
    if (address.isNull() || address.empty()) {
        throw StatusFailure("device's address cannot be empty or null", ERR_EMPTY_VALUE);
    }
    address_ = address;
    port_ = port;
    hashCached_ = false;
}

int Device::compare(const Device &other) const {
    if (!isValid() || !other.isValid()) {
        // The flags are subtracted as integers: invalid against valid gives 0 - 1 = -1, the
        // reverse gives 1, and two invalid devices give 0 and so count as equal.
        return static_cast<int>(isValid()) - static_cast<int>(other.isValid());
    }
    if (kind_ != other.kind_) {
        return kind_ < other.kind_ ? -1 : 1;
    }
    if (const int c = address_.compare(other.address_); c != 0) {
        return c;
    }
    if (port_ != other.port_) {
        return port_ < other.port_ ? -1 : 1;
    }
    return name_.compare(other.name_);
}

std::size_t Device::hash() const {
    if (!isValid()) {
        return 0;
    }
    // Of the four inputs only address_ and port_ have setters, and both setters go through
    // setAddressPort, which clears the flag. A new setter for name_ or protocols_ would have to
    // clear it too.
    if (!hashCached_) {
        hash_ = name_.hash() + address_.hash() + port_ + protocols_;
        hashCached_ = true;
    }
    return hash_;
}

device_cfg_t *Device::profileEntry() const {
    if (!isValid() || address_.isNull() || name_.empty() || address_.empty()) {
        return nullptr;
    }
    status_t res = NO_ERR;
    // The engine gets the stored protocol bits, not the reduced ones that protocols() reports.
    device_cfg_t *cfg = make_device_cfg(to_xml(name_.c_str()), to_xml(address_.c_str()), port_, protocols_,
                                        nullptr, transportCode(transport_, protocols_), nullptr, &res);
    if (!cfg) {
        throw StatusFailure("failed to create internal Device object", res);
    }
    return cfg;
}

void Device::saveDevices(const filesystem::path &file, const std::map<xstring, Device> &devices) {
    // Returns before the engine is touched, so passing an empty map does not clear an existing
    // file.
    if (devices.empty()) {
        return;
    }
    // Declared before the context so that it is destroyed after it: the context reference is
    // dropped while the lock is still held, also when an exception leaves the function.
    auto lock = api_lock();
    const std::shared_ptr<server_cb_t> server_cb = tempServerCb();
    for (const auto &[name, device] : devices) {
        if (!device.isValid()) {
            continue;
        }
        // The entry carries the device's own name_, not the map key. It is freed here only when
        // the engine refuses it; after a successful add it must not be freed. If profileEntry
        // throws, the file is not written, because saving comes after the loop.
        device_cfg_t *cfg = device.profileEntry();
        if (cfg && add_device_cfg(server_cb.get(), cfg) != NO_ERR) {
            free_device_cfg(cfg);
        }
    }
    // 2002: the engine's default file was changed by another program and is left to it.
    if (const status_t res = save_devices(server_cb.get(), to_xml(file.c_str()));
        res != NO_ERR && res != INFO_OPERATION_CANCELED) {
        throw StatusFailure("internal save_devices failed", res);
    }
}

void Device::saveDevice(const filesystem::path &file, const Device &device) {
    // saveDevices skips invalid devices silently, so without this check the caller would get no
    // error.
    device.checkValid();
    saveDevices(file, {{device.name_, device}});
}

std::map<xstring, Device> Device::loadDevices(const filesystem::path &file) {
    auto lock = api_lock();
    const std::shared_ptr<server_cb_t> server_cb = tempServerCb();
    if (const status_t res = load_devices(server_cb.get(), to_xml(file.c_str()), TRUE); res != NO_ERR) {
        throw StatusFailure("internal load_devices failed", res);
    }
    std::map<xstring, Device> devices;
    for (const device_cfg_t *cfg = first_device_cfg(server_cb.get()); cfg;
         cfg = next_device_cfg(const_cast<device_cfg_t *>(cfg))) {
        // emplace does not overwrite, so if two entries have the same name the first one is kept.
        devices.emplace(xstring(to_char(cfg->name)), Device(*cfg));
    }
    return devices;
}

}  // namespace tesk
