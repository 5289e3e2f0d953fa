#pragma once
// Device profiles: one network device the engine can connect to (address, port, protocols,
// transport, RESTCONF entry point, comment). The profiles of a server context live in its
// device list, unique by name, and in the saved-devices file between runs
// (device_cfg_file.h).

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "ses.h"
#include "status.h"

struct server_cb_t;

// The session layer's transport numbers that profiles use.
inline constexpr uint32_t QRN_TRANSPORT_NONE = SES_TRANSPORT_NONE;
inline constexpr uint32_t QRN_TRANSPORT_SSH = SES_TRANSPORT_SSH;
inline constexpr uint32_t QRN_TRANSPORT_RESTCONF_TLS = SES_TRANSPORT_RESTCONF_TLS;
inline constexpr uint32_t QRN_TRANSPORT_TCP = SES_TRANSPORT_TCP;
inline constexpr uint32_t QRN_TRANSPORT_VOZ_OVU = SES_TRANSPORT_VOZ_OVU;
inline constexpr uint32_t QRN_TRANSPORT_HTTP = SES_TRANSPORT_HTTP;
inline constexpr uint32_t QRN_TRANSPORT_COAP = SES_TRANSPORT_COAP;
inline constexpr uint32_t QRN_TRANSPORT_NETCONF_TLS = SES_TRANSPORT_TLS;

struct device_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;        // unique in the list
    xmlChar *devicetype;  // read from a file when present; never written back
    xmlChar *server;      // host name or address
    uint16_t ncport;      // 0: not set
    uint16_t protocols;   // bit n-1 for protocol n (QMX_FL_PROTO_*)
    uint32_t transport;   // QRN_TRANSPORT_*; 0: not set
    xmlChar *entry_point;
    xmlChar *comment;
};

// A zeroed profile, or null when memory is short.
device_cfg_t *malloc_device_cfg(void);
// A new profile with copies of the texts (entry point and comment may be null). Transport 0
// becomes 15 on port 6513 with exactly one NETCONF protocol bit, 7 on port 2023. A missing
// name or server, or a failed copy: null with 3.
device_cfg_t *make_device_cfg(const xmlChar *name, const xmlChar *server, uint16_t port, uint16_t protocols,
                              const xmlChar *entry_point, uint32_t transport, const xmlChar *comment,
                              status_t *res);
// Frees the texts and the record; null is ignored. The profile must not be in a list.
void free_device_cfg(device_cfg_t *device);

// The profile of that name in the context's list, or null.
device_cfg_t *find_device_cfg(server_cb_t *server_cb, const xmlChar *name);
// Appends the profile: 224 when its name is taken (the profile stays with the caller), 274
// for a missing argument, 3 when out of memory.
status_t add_device_cfg(server_cb_t *server_cb, device_cfg_t *device);
device_cfg_t *first_device_cfg(server_cb_t *server_cb);
device_cfg_t *next_device_cfg(device_cfg_t *device);

// The name a transport is saved as ("ssh", "tls", "tcp", "voz-ovu", "coap"); null for 0 and
// for numbers profiles do not hold.
const char *device_cfg_transport_name(uint32_t transport);
// The transport a saved name reads back as (both TLS numbers read back as 5); 258 for any
// other text.
status_t device_cfg_transport_value(const xmlChar *name, uint32_t *transport);
