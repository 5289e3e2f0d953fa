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
    dlq_hdr_t vars;  // qmx_var_t, owned: created empty, nothing here fills it
    xmlChar *comment;
};

// A zeroed profile with its empty variable queue, or null when memory is short.
device_cfg_t *malloc_device_cfg(void);
// A new profile with copies of the texts (entry point and comment may be null). Transport 0
// becomes 15 on port 6513 with exactly one NETCONF protocol bit, 7 on port 2023. A missing
// name or server, or a failed copy: null with 3.
device_cfg_t *make_device_cfg(const xmlChar *name, const xmlChar *server, uint16_t port, uint16_t protocols,
                              const xmlChar *entry_point, uint32_t transport, const xmlChar *comment,
                              status_t *res);
// make_device_cfg without a comment, as the session API and the saved sessions make them.
device_cfg_t *make_device_cfg_no_comment(const xmlChar *name, const xmlChar *server, uint16_t port,
                                         uint16_t protocols, const xmlChar *entry_point, uint32_t transport,
                                         status_t *res);
// A copy of device under name (null: the device's own name, or "default" when it has none):
// server, port, protocols, entry point, transport and comment; the device type is not copied.
// Null with the status (3) on failure.
device_cfg_t *new_device_cfg_clone(const device_cfg_t *device, const xmlChar *name, status_t *res);
// Frees the texts, the variables and the record; null is ignored. The profile must not be in a
// list.
void free_device_cfg(device_cfg_t *device);

// The profile of that name in the context's list, or null.
device_cfg_t *find_device_cfg(server_cb_t *server_cb, const xmlChar *name);
// Appends the profile: 224 when its name is taken (the profile stays with the caller), 274
// for a missing argument, 3 when out of memory.
status_t add_device_cfg(server_cb_t *server_cb, device_cfg_t *device);
device_cfg_t *first_device_cfg(server_cb_t *server_cb);
device_cfg_t *next_device_cfg(device_cfg_t *device);
// Whether a saved session of the context points to a device profile of that name.
boolean device_cfg_in_use(server_cb_t *server_cb, const xmlChar *name);
// Unlinks and frees the profile of that name (none: nothing to do, 0). A profile a saved
// session points to stays: "\nError: cannot delete device '%s' because it is in use." and 274.
status_t delete_device_cfg(server_cb_t *server_cb, const xmlChar *name);
// Puts device in the place of the profile old in the context's list, under old's name index
// entry, and frees old; the saved sessions that pointed to old point to device. device must
// have old's name and be in no list.
// 3 and nothing changed when memory runs out.
status_t device_cfg_swap(server_cb_t *server_cb, device_cfg_t *old, device_cfg_t *device);

// The protocol and transport texts of the saved files (devices and sessions alike). Every
// transport a profile holds is written under a name that reads back as the same number with
// the same protocols, and the protocol text names every set bit.
//
// The protocol names of the bits ("netconf1.0 netconf1.1 yang-api restconf", those set);
// a static text, empty for none.
const char *saved_protocols_text(uint16_t protocols);
// The bits of the protocol names in a blank-separated list; other names are ignored.
uint16_t saved_protocol_bits(const xmlChar *text);
// The name transport is saved as with those protocols: "ssh" 1, "tcp" 6, "voz-ovu" 7, "coap"
// 12; "tls" for 15 with a NETCONF protocol and for 5 without one, "netconf-tls" for 15 without
// a NETCONF protocol, "restconf-tls" for 5 with one. Null for 0 and numbers profiles do not
// hold.
const char *saved_transport_name(uint32_t transport, uint16_t protocols);
// The transport a saved name reads back as with the entry's protocols (read the whole entry
// first): "tls" gives 15 with a NETCONF protocol, else 5; "netconf-tls" 15; "restconf-tls" 5.
// 258 for any other text.
status_t saved_transport_value(const xmlChar *name, uint16_t protocols, uint32_t *transport);
