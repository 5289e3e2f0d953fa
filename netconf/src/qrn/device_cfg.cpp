#include "device_cfg.h"

#include <array>
#include <cstring>

#include "qmx_enums.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "xml_util.h"

namespace {

constexpr uint16_t NETCONF_TLS_PORT = 6513;
constexpr uint16_t VOZ_OVU_PORT = 2023;

struct transport_name_t {
    uint32_t transport;
    const char *name;
};

// Written as the first entry that names the number; read back by name as its number.
constexpr std::array<transport_name_t, 5> transport_names{{
    {QRN_TRANSPORT_SSH, "ssh"},
    {QRN_TRANSPORT_RESTCONF_TLS, "tls"},
    {QRN_TRANSPORT_TCP, "tcp"},
    {QRN_TRANSPORT_VOZ_OVU, "voz-ovu"},
    {QRN_TRANSPORT_COAP, "coap"},
}};

uint32_t default_transport(uint16_t port, uint16_t protocols) {
    if (port == NETCONF_TLS_PORT &&
        (protocols == QMX_FL_PROTO_NETCONF10 || protocols == QMX_FL_PROTO_NETCONF11)) {
        return QRN_TRANSPORT_NETCONF_TLS;
    }
    if (port == VOZ_OVU_PORT) {
        return QRN_TRANSPORT_VOZ_OVU;
    }
    return QRN_TRANSPORT_NONE;
}

// A copy of an optional text: true when there is nothing to copy or the copy was made.
bool copy_optional(const xmlChar *from, xmlChar **to) {
    *to = from ? xml_strdup(from) : nullptr;
    return !from || *to;
}

}  // namespace

device_cfg_t *malloc_device_cfg(void) {
    return static_cast<device_cfg_t *>(qmx_mem_zalloc(sizeof(device_cfg_t)));
}

device_cfg_t *make_device_cfg(const xmlChar *name, const xmlChar *server, uint16_t port, uint16_t protocols,
                              const xmlChar *entry_point, uint32_t transport, const xmlChar *comment,
                              status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = ERR_INT_MALLOC_FAILED;
    if (!name || !server) {
        return nullptr;
    }
    device_cfg_t *device = malloc_device_cfg();
    if (!device) {
        return nullptr;
    }
    device->ncport = port;
    device->protocols = protocols;
    device->transport = transport ? transport : default_transport(port, protocols);
    device->name = xml_strdup(name);
    device->server = xml_strdup(server);
    const bool copied =
        copy_optional(entry_point, &device->entry_point) && copy_optional(comment, &device->comment);
    if (!device->name || !device->server || !copied) {
        free_device_cfg(device);
        return nullptr;
    }
    *res = NO_ERR;
    return device;
}

void free_device_cfg(device_cfg_t *device) {
    QMX_VOID_QUIET_IF_MISSING(!device);
    qmx_mem_free(device->name);
    qmx_mem_free(device->devicetype);
    qmx_mem_free(device->server);
    qmx_mem_free(device->entry_point);
    qmx_mem_free(device->comment);
    qmx_mem_free(device);
}

device_cfg_t *find_device_cfg(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !name, nullptr);
    return static_cast<device_cfg_t *>(profile_index_find(&server_cb->device_index, name));
}

status_t add_device_cfg(server_cb_t *server_cb, device_cfg_t *device) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !device || !device->name, ERR_OPERATION_FAILED);
    const status_t res = profile_index_add(&server_cb->device_index, device->name, device);
    if (res == NO_ERR) {
        dlq_enque(&device->qhdr, &server_cb->deviceQ);
    }
    return res;
}

device_cfg_t *first_device_cfg(server_cb_t *server_cb) {
    QMX_RET_QUIET_IF_MISSING(!server_cb, nullptr);
    return dlq_firstRec<device_cfg_t>(&server_cb->deviceQ);
}

device_cfg_t *next_device_cfg(device_cfg_t *device) {
    QMX_RET_QUIET_IF_MISSING(!device, nullptr);
    return dlq_nextRec(device);
}

const char *device_cfg_transport_name(uint32_t transport) {
    if (transport == QRN_TRANSPORT_NETCONF_TLS) {
        transport = QRN_TRANSPORT_RESTCONF_TLS;
    }
    for (const auto &entry : transport_names) {
        if (entry.transport == transport) {
            return entry.name;
        }
    }
    return nullptr;
}

status_t device_cfg_transport_value(const xmlChar *name, uint32_t *transport) {
    QMX_RET_IF_MISSING(!name || !transport, ERR_MISSING_PARAMETER);
    for (const auto &entry : transport_names) {
        if (std::strcmp(to_char(name), entry.name) == 0) {
            *transport = entry.transport;
            return NO_ERR;
        }
    }
    return ERR_INVALID_VALUE;
}
