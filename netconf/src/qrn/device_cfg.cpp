/*
 * Builds, copies, finds, swaps and frees device profiles, and translates their protocol bits and
 * transport numbers to and from the words of the saved files. A listed profile sits in two places
 * at once: deviceQ, which keeps the order, and device_index, which finds it by name. Adding,
 * deleting and swapping must therefore change both, and an index entry has to go before the name
 * it points to is freed. A profile belongs to its maker until add_device_cfg or device_cfg_swap
 * succeeds; from then on the list owns it. Saved sessions may point at listed profiles, so
 * deletion checks them first and a swap redirects them.
 */
#include "device_cfg.h"

#include <array>
#include <cstring>
#include <string_view>

#include "log.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cfg.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

constexpr uint16_t NETCONF_TLS_PORT = 6513;
constexpr uint16_t VOZ_OVU_PORT = 2023;

// Either bit is enough to select the NETCONF column of transport_names, so a profile with
// netconf1.1 and restconf together counts as NETCONF.
constexpr uint16_t NETCONF_BITS = QMX_FL_PROTO_NETCONF10 | QMX_FL_PROTO_NETCONF11;

// The one table of both saved files. "tls" alone is what the setup wizard writes for either
// TLS transport, so the protocols of the entry decide it, as the session API decides its own
// "tls"; the other two TLS names keep the pairs "tls" cannot say.
struct transport_name_t {
    const char *name;
    uint32_t transport;        // read back as, with a NETCONF protocol in the entry
    uint32_t transport_plain;  // and without one
};
// Order matters when writing: saved_transport_name takes the first row that matches, so "tls" must
// stay ahead of the two longer TLS names to be used wherever it can express the transport. Reading
// goes by the text, which is unique per row.
constexpr std::array<transport_name_t, 7> transport_names{{
    {"ssh", QRN_TRANSPORT_SSH, QRN_TRANSPORT_SSH},
    {"tcp", QRN_TRANSPORT_TCP, QRN_TRANSPORT_TCP},
    {"voz-ovu", QRN_TRANSPORT_VOZ_OVU, QRN_TRANSPORT_VOZ_OVU},
    {"coap", QRN_TRANSPORT_COAP, QRN_TRANSPORT_COAP},
    {"tls", QRN_TRANSPORT_NETCONF_TLS, QRN_TRANSPORT_RESTCONF_TLS},
    {"netconf-tls", QRN_TRANSPORT_NETCONF_TLS, QRN_TRANSPORT_NETCONF_TLS},
    {"restconf-tls", QRN_TRANSPORT_RESTCONF_TLS, QRN_TRANSPORT_RESTCONF_TLS},
}};

uint32_t default_transport(uint16_t port, uint16_t protocols) {
    // Equality rather than a bit test: one NETCONF bit alone gives the TLS transport on port 6513,
    // while both bits together, or one with restconf added, fall through to QRN_TRANSPORT_NONE.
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
    auto *device = static_cast<device_cfg_t *>(qmx_mem_zalloc(sizeof(device_cfg_t)));
    if (device) {
        // free_device_cfg hands this queue to var_clean_varQ even for a half-built profile, so it
        // is set up before any text is copied.
        dlq_createSQue(&device->vars);
    }
    return device;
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
    // When the entry point cannot be copied the comment is not tried; it is then still null from
    // the zeroed allocation, so free_device_cfg can release the partial profile.
    const bool copied =
        copy_optional(entry_point, &device->entry_point) && copy_optional(comment, &device->comment);
    if (!device->name || !device->server || !copied) {
        free_device_cfg(device);
        return nullptr;
    }
    *res = NO_ERR;
    return device;
}

device_cfg_t *make_device_cfg_no_comment(const xmlChar *name, const xmlChar *server, uint16_t port,
                                         uint16_t protocols, const xmlChar *entry_point, uint32_t transport,
                                         status_t *res) {
    return make_device_cfg(name, server, port, protocols, entry_point, transport, nullptr, res);
}

device_cfg_t *new_device_cfg_clone(const device_cfg_t *device, const xmlChar *name, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!device) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    if (!name) {
        name = device->name ? device->name : to_xml("default");
    }
    // The port and protocols the copy is made with give back the same transport: a given one
    // is never replaced by the default.
    device_cfg_t *copy = make_device_cfg(name, device->server, device->ncport, device->protocols,
                                         device->entry_point, device->transport, device->comment, res);
    if (copy) {
        // Matters when the source has transport 0: with port 2023, make_device_cfg would have
        // filled in voz-ovu, and the copy has to stay "not set" like its source.
        copy->transport = device->transport;
    }
    return copy;
}

void free_device_cfg(device_cfg_t *device) {
    QMX_VOID_QUIET_IF_MISSING(!device);
    var_clean_varQ(&device->vars);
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
    // The index goes first because it is the step that can fail, on a taken name or short memory.
    // Until it succeeds the queue is untouched, so the caller can simply free the profile.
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

boolean device_cfg_in_use(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !name, FALSE);
    for (session_cfg_t *session = first_session_cfg(server_cb); session;
         session = next_session_cfg(session)) {
        // A session's own device may carry the name of a saved one; only a shared one is a use.
        if (session->device && !session->device_owned && xml_strcmp(session->device->name, name) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

status_t delete_device_cfg(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_MISSING_PARAMETER);
    if (device_cfg_in_use(server_cb, name)) {
        log_error("\nError: cannot delete device '%s' because it is in use.", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    device_cfg_t *device = find_device_cfg(server_cb, name);
    if (device) {
        // The entry is removed while device->name still exists, since the index refers to that
        // text.
        profile_index_remove(&server_cb->device_index, device->name);
        dlq_remove(&device->qhdr);
        // The name argument may be the profile's own text, as when clear_devices calls, so it must
        // not be read after this point.
        free_device_cfg(device);
    }
    return NO_ERR;
}

status_t device_cfg_swap(server_cb_t *server_cb, device_cfg_t *old, device_cfg_t *device) {
    QMX_RET_IF_MISSING(!server_cb || !old || !device, ERR_MISSING_PARAMETER);
    // The index borrows the name of the profile it points to, so the entry goes with old.
    profile_index_remove(&server_cb->device_index, old->name);
    // Both profiles carry the same name, so the new one can be indexed only once the old entry is
    // gone. If that fails, the old entry is put back before the list or a session has been
    // changed.
    if (const status_t res = profile_index_add(&server_cb->device_index, device->name, device);
        res != NO_ERR) {
        (void)profile_index_add(&server_cb->device_index, old->name, old);
        return res;
    }
    // Linking the new profile beside the old one before unlinking the old keeps its position in
    // the list, and so the order in which devices are shown.
    dlq_insertAhead(&device->qhdr, &old->qhdr);
    dlq_remove(&old->qhdr);
    for (session_cfg_t *session = first_session_cfg(server_cb); session;
         session = next_session_cfg(session)) {
        // Compared by pointer, not by name: a session with its own device of the same name keeps
        // that device. This has to finish before old is freed, or a session would point at
        // released memory.
        if (session->device == old) {
            session->device = device;
        }
    }
    free_device_cfg(old);
    return NO_ERR;
}

const char *saved_protocols_text(uint16_t protocols) {
    return to_char(qmx_get_protocols_string(protocols));
}

uint16_t saved_protocol_bits(const xmlChar *text) {
    static constexpr struct {
        std::string_view word;
        uint16_t bit;
    } words[] = {
        {"netconf1.0", QMX_FL_PROTO_NETCONF10},
        {"netconf1.1", QMX_FL_PROTO_NETCONF11},
        {"yang-api", QMX_FL_PROTO_YANGAPI},
        {"restconf", QMX_FL_PROTO_RESTCONF},
    };
    uint16_t bits = 0;
    std::string_view rest(text ? to_char(text) : "");
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) {
            break;
        }
        // With " netconf1.1 restconf" the first pass drops the blank, takes "netconf1.1" and
        // leaves " restconf"; the second takes the rest, as no blank follows. After the skip a
        // word has at least one character, so each pass shortens the text and the loop ends.
        rest.remove_prefix(start);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\n"));
        rest.remove_prefix(word.size());
        for (const auto &known : words) {
            bits |= word == known.word ? known.bit : 0;
        }
    }
    return bits;
}

const char *saved_transport_name(uint32_t transport, uint16_t protocols) {
    const bool netconf = (protocols & NETCONF_BITS) != 0;
    for (const auto &entry : transport_names) {
        // For transport 5 with a NETCONF protocol the "tls" row offers 15 and is passed over, and
        // "restconf-tls" matches. Without one, "tls" itself offers 5 and is returned.
        if ((netconf ? entry.transport : entry.transport_plain) == transport) {
            return entry.name;
        }
    }
    return nullptr;
}

status_t saved_transport_value(const xmlChar *name, uint16_t protocols, uint32_t *transport) {
    QMX_RET_IF_MISSING(!name || !transport, ERR_MISSING_PARAMETER);
    const bool netconf = (protocols & NETCONF_BITS) != 0;
    for (const auto &entry : transport_names) {
        if (std::strcmp(to_char(name), entry.name) == 0) {
            *transport = netconf ? entry.transport : entry.transport_plain;
            return NO_ERR;
        }
    }
    // On an unknown name *transport keeps the value the caller gave it.
    return ERR_INVALID_VALUE;
}
