/*
 * Converts device profiles between the server context's list and the entries of the saved-devices
 * container. A save walks the list and turns each profile into one value entry; a load gets the
 * entries one at a time, builds a profile from each and adds it to the list. Paths, disk work and
 * the top value are left to profile_list_save and profile_list_load, which call back into
 * add_devices and keep_device. The leaf names written here must match the ones read, or a saved
 * setting is lost at the next load.
 */
#include "device_cfg_file.h"

#include <cstdio>

#include "device_cfg.h"
#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_list.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "server_cb.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

constexpr const char *WHAT = "device";

// Each leaf is added only while *res is still NO_ERR, so the first failure skips the rest and is
// the status the caller gets. A port of 0 and an empty protocols text are passed on as null. The
// caller owns the entry returned.
val_value_t *device_entry(obj_template_t *listobj, const device_cfg_t *device, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, WHAT, device->name, res);
    if (!entry) {
        return nullptr;
    }
    // The longest 16-bit port, such as 65535, takes five digits and a terminator, so it fits.
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(device->ncport));
    const char *protocols = saved_protocols_text(device->protocols);
    *res = profile_add_leaf(entry, WHAT, "server", device->server);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ncport", device->ncport ? to_xml(port) : nullptr);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "entry-point", device->entry_point);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "protocols", *protocols ? to_xml(protocols) : nullptr);
    *res = *res ? *res
                : profile_add_leaf(entry, WHAT, "transport",
                                   to_xml(saved_transport_name(device->transport, device->protocols)));
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "comment", device->comment);
    if (*res != NO_ERR) {
        // The entry belongs to no parent yet, so it has to be freed here along with the leaves
        // already added.
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

status_t add_devices(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top) {
    status_t res = NO_ERR;
    // The status is part of the loop condition, so one profile that cannot be turned into an entry
    // ends the walk, and the save then writes nothing.
    for (device_cfg_t *device = first_device_cfg(server_cb); device && res == NO_ERR;
         device = next_device_cfg(device)) {
        if (val_value_t *entry = device_entry(listobj, device, &res)) {
            res = profile_add_entry(top, entry);
        }
    }
    return res;
}

// A leaf that is absent leaves the field as malloc_device_cfg set it.
status_t read_numbers(const val_value_t *entry, device_cfg_t *device) {
    if (const val_value_t *port = profile_leaf(entry, "ncport")) {
        device->ncport = static_cast<uint16_t>(port->v.num.u);
    }
    status_t res = NO_ERR;
    if (xmlChar *protocols = profile_leaf_text(entry, "protocols", &res)) {
        device->protocols = saved_protocol_bits(protocols);
        qmx_mem_free(protocols);
    }
    if (res != NO_ERR) {
        return res;
    }
    // After the protocols, which decide what "tls" stands for.
    if (xmlChar *transport = profile_leaf_text(entry, "transport", &res)) {
        res = saved_transport_value(transport, device->protocols, &device->transport);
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
    *res = profile_read_text(entry, "name", &device->name);
    // The read can succeed and still leave the field null, so a required leaf needs this test of
    // its own; server gets the same one below.
    if (*res == NO_ERR && !device->name) {
        log_error("\nError: saved device missing 'name' element");
        *res = ERR_MISSING_PARAMETER;
    }
    *res = *res ? *res : profile_read_text(entry, "devicetype", &device->devicetype);
    *res = *res ? *res : profile_read_text(entry, "server", &device->server);
    if (*res == NO_ERR && !device->server) {
        log_error("\nError: saved device missing 'server' element");
        *res = ERR_MISSING_PARAMETER;
    }
    *res = *res ? *res : profile_read_text(entry, "entry-point", &device->entry_point);
    *res = *res ? *res : profile_read_text(entry, "comment", &device->comment);
    *res = *res ? *res : read_numbers(entry, device);
    if (*res != NO_ERR) {
        free_device_cfg(device);
        return nullptr;
    }
    return device;
}

// Gives NO_ERR for a skipped entry too, so that the load goes on with the next one; only an entry
// that cannot be read stops it.
status_t keep_device(server_cb_t *server_cb, const val_value_t *entry) {
    status_t res = NO_ERR;
    device_cfg_t *device = read_device(entry, &res);
    if (!device) {
        return res;
    }
    // The reserved name is tested first, so a profile called "default" never reaches the list.
    // When the add succeeds the list owns device; otherwise it is still ours to free, after the
    // message that prints its name.
    const bool taken =
        xml_strcmp(device->name, to_xml("default")) == 0 || add_device_cfg(server_cb, device) != NO_ERR;
    if (taken) {
        log_error("\nError: skipping saved device '%s'; name already used", to_char(device->name));
        free_device_cfg(device);
        return NO_ERR;
    }
    log_debug("\nAdding saved device '%s'", to_char(device->name));
    return NO_ERR;
}

// WHAT stands here twice: as the element name of the list and as the word used in messages.
constexpr profile_list_t DEVICES = {"saved-devices", WHAT, WHAT, "devices", QUARN_FILE_DEVICES};

}  // namespace

status_t save_devices(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    return profile_list_save(server_cb, path, &DEVICES, add_devices);
}

status_t load_devices(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    const status_t res =
        profile_list_load(server_cb, path, &DEVICES, mustexist, &server_cb->devices_read, keep_device);
    // After a failed load the list may hold only part of the file's entries, so the flag stays as
    // it was.
    if (res == NO_ERR) {
        server_cb->devices_changed = FALSE;
    }
    return res;
}
