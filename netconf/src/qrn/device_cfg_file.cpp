#include "device_cfg_file.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "device_cfg.h"
#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_value.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

constexpr const char *WHAT = "device";

struct protocol_word_t {
    std::string_view word;
    uint16_t bit;
};
constexpr protocol_word_t protocol_words[] = {
    {"netconf1.0", QMX_FL_PROTO_NETCONF10},
    {"netconf1.1", QMX_FL_PROTO_NETCONF11},
    {"yang-api", QMX_FL_PROTO_YANGAPI},
    {"restconf", QMX_FL_PROTO_RESTCONF},
};

// The bits of the four protocol names in a blank-separated list; other names are ignored.
uint16_t protocol_bits(const xmlChar *text) {
    uint16_t bits = 0;
    std::string_view rest(to_char(text));
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\n"));
        rest.remove_prefix(word.size());
        for (const auto &known : protocol_words) {
            bits |= word == known.word ? known.bit : 0;
        }
    }
    return bits;
}

val_value_t *device_entry(obj_template_t *listobj, const device_cfg_t *device, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, WHAT, device->name, res);
    if (!entry) {
        return nullptr;
    }
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(device->ncport));
    const xmlChar *protocols = device->protocols ? qmx_get_protocols_string(device->protocols) : nullptr;
    *res = profile_add_leaf(entry, WHAT, "server", device->server);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ncport", device->ncport ? to_xml(port) : nullptr);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "entry-point", device->entry_point);
    *res = *res ? *res
                : profile_add_leaf(entry, WHAT, "protocols", protocols && *protocols ? protocols : nullptr);
    *res = *res ? *res
                : profile_add_leaf(entry, WHAT, "transport",
                                   to_xml(device_cfg_transport_name(device->transport)));
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "comment", device->comment);
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// The saved-devices value of the context's profiles; null with the first entry's failure.
val_value_t *devices_value(server_cb_t *server_cb, obj_template_t *topobj, status_t *res) {
    obj_template_t *listobj = obj_find_child(topobj, obj_get_mod_name(topobj), to_xml(WHAT));
    if (!listobj) {
        log_error("\nError: saved device missing '%s' element", WHAT);
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *top = val_new_value();
    if (!top) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(top, topobj);
    *res = NO_ERR;
    for (device_cfg_t *device = first_device_cfg(server_cb); device && *res == NO_ERR;
         device = next_device_cfg(device)) {
        if (val_value_t *entry = device_entry(listobj, device, res)) {
            *res = val_child_add(entry, top);
            if (*res != NO_ERR) {
                val_free_value(entry);
            }
        }
    }
    if (*res != NO_ERR) {
        val_free_value(top);
        return nullptr;
    }
    return top;
}

// One optional text leaf copied into *field.
status_t read_text(const val_value_t *entry, const char *name, xmlChar **field) {
    status_t res = NO_ERR;
    *field = profile_leaf_text(entry, name, &res);
    return res;
}

status_t read_numbers(const val_value_t *entry, device_cfg_t *device) {
    if (const val_value_t *port = profile_leaf(entry, "ncport")) {
        device->ncport = static_cast<uint16_t>(port->v.num.u);
    }
    status_t res = NO_ERR;
    if (xmlChar *protocols = profile_leaf_text(entry, "protocols", &res)) {
        device->protocols = protocol_bits(protocols);
        qmx_mem_free(protocols);
    }
    if (res != NO_ERR) {
        return res;
    }
    if (xmlChar *transport = profile_leaf_text(entry, "transport", &res)) {
        res = device_cfg_transport_value(transport, &device->transport);
        qmx_mem_free(transport);
    }
    return res;
}

// One profile from one entry; null with the status when a required leaf is missing or a leaf
// cannot be read.
device_cfg_t *read_device(const val_value_t *entry, status_t *res) {
    device_cfg_t *device = malloc_device_cfg();
    if (!device) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = read_text(entry, "name", &device->name);
    if (*res == NO_ERR && !device->name) {
        log_error("\nError: saved device missing 'name' element");
        *res = ERR_MISSING_PARAMETER;
    }
    *res = *res ? *res : read_text(entry, "devicetype", &device->devicetype);
    *res = *res ? *res : read_text(entry, "server", &device->server);
    if (*res == NO_ERR && !device->server) {
        log_error("\nError: saved device missing 'server' element");
        *res = ERR_MISSING_PARAMETER;
    }
    *res = *res ? *res : read_text(entry, "entry-point", &device->entry_point);
    *res = *res ? *res : read_text(entry, "comment", &device->comment);
    *res = *res ? *res : read_numbers(entry, device);
    if (*res != NO_ERR) {
        free_device_cfg(device);
        return nullptr;
    }
    return device;
}

void keep_device(server_cb_t *server_cb, device_cfg_t *device) {
    const bool taken =
        xml_strcmp(device->name, to_xml("default")) == 0 || add_device_cfg(server_cb, device) != NO_ERR;
    if (taken) {
        log_error("\nError: skipping saved device '%s'; name already used", to_char(device->name));
        free_device_cfg(device);
        return;
    }
    log_debug("\nAdding saved device '%s'", to_char(device->name));
}

}  // namespace

status_t save_devices(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    xmlChar *file = nullptr;
    status_t res = profile_file_path(path, QRN_DEVICES_FILE, &file);
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *topobj = quarn_top_object("saved-devices");
    val_value_t *top = nullptr;
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no devices saved");
        res = ERR_OPERATION_FAILED;
    } else if ((top = devices_value(server_cb, topobj, &res)) != nullptr) {
        res = profile_file_write(file, top);
        if (res != NO_ERR) {
            log_error("\nError: devices file '%s' could not be written (%s)", to_char(file),
                      status_text(res));
        }
        val_free_value(top);
    }
    qmx_mem_free(file);
    return res;
}

status_t load_devices(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    obj_template_t *topobj = quarn_top_object("saved-devices");
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no saved devices loaded");
        return ERR_OPERATION_FAILED;
    }
    xmlChar *file = nullptr;
    status_t res = profile_file_path(path, QRN_DEVICES_FILE, &file);
    if (res != NO_ERR) {
        return res;
    }
    val_value_t *top = nullptr;
    boolean opened = FALSE;
    server_cb->devices_read = FALSE;
    res = profile_file_read(file, topobj, "saved devices", mustexist, &top, &opened);
    qmx_mem_free(file);
    server_cb->devices_read = opened;
    if (res != NO_ERR || !top) {
        return res;
    }
    for (const val_value_t *entry = val_get_first_child(top); entry && res == NO_ERR;
         entry = val_get_next_child(entry)) {
        if (device_cfg_t *device = read_device(entry, &res)) {
            keep_device(server_cb, device);
        }
    }
    val_free_value(top);
    if (res == NO_ERR) {
        server_cb->devices_changed = FALSE;
    }
    return res;
}
