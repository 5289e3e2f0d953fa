/*
 * Carries out the user commands on saved devices: deleting, saving, creating or showing one, and
 * handling the list as a whole. do_device_cfg parses the command line into a value set, runs the
 * one action its parameters select and then frees the set, so the actions may borrow names from it
 * but the profiles need their own copies. do_devices_cfg hands the list-wide work to the shared
 * profile command code, which calls back through DEVICES_CMD. Two separate tests guard a profile:
 * device_cfg_in_use asks whether a saved session shares it, device_cfg_active whether a connected
 * session runs on a device of that name.
 */
#include "device_cfg_cmd.h"

#include <string_view>

#include "device_cfg_file.h"
#include "log.h"
#include "profile_cmd.h"
#include "profile_value.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "xml_util.h"

namespace {

// The transport words of "device-cfg create", which are not the file's: the command was
// always read this way, so a typed "tcp" keeps meaning the voz-ovu link.
uint32_t create_transport(const xmlChar *word) {
    const std::string_view text = word ? to_char(word) : "";
    if (text == "voz-ovu" || text == "tcp") {
        return QRN_TRANSPORT_VOZ_OVU;
    }
    if (text == "tls") {
        return QRN_TRANSPORT_RESTCONF_TLS;
    }
    // Any other word, or none, leaves the transport not set. Note that "with-netconf-tls" is the
    // word here, while the saved files use "netconf-tls".
    return text == "with-netconf-tls" ? QRN_TRANSPORT_NETCONF_TLS : QRN_TRANSPORT_NONE;
}

status_t delete_action(server_cb_t *server_cb, const xmlChar *name) {
    if (dlq_isEmpty(&server_cb->deviceQ)) {
        log_info("\nNo saved devices found");
        return ERR_NOT_FOUND;
    }
    // Tested here because delete_device_cfg reports success for a name that does not exist, and
    // the user would be told of a deletion that never took place.
    if (!find_device_cfg(server_cb, name)) {
        log_error("\nError: saved device '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    if (device_cfg_in_use(server_cb, name)) {
        log_error("\nError: cannot delete device '%s' because device profile in use.", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    const status_t res = delete_device_cfg(server_cb, name);
    // The name comes from the value set, not from the freed profile, so it can still be printed.
    // The change is recorded only when the deletion went through.
    if (res == NO_ERR) {
        log_info("\nDeleting saved device '%s' ", to_char(name));
        server_cb->devices_changed = TRUE;
        (void)set_def_quarn_file_changed(QUARN_FILE_DEVICES, TRUE);
    }
    return res;
}

status_t save_action(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *given) {
    // Without a session, or with one that is not connected, there is no current device to save and
    // the action stops here.
    session_cfg_t *current =
        session_cb && session_cb_connected(session_cb) ? session_cb->session_cfg : nullptr;
    if (!current) {
        log_error("\nError: cannot save current device because current session has not been active");
        return ERR_OPERATION_FAILED;
    }
    const device_cfg_t *device = current->device;
    // An empty name counts as none given: the current device's own name is used next, and
    // "default" when it has none.
    const xmlChar *name =
        given && *given ? given : (device && device->name ? device->name : to_xml("default"));
    if (device_cfg_active(server_cb, name)) {
        log_debug("\nDevice '%s' is active.", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    // Saving under an existing name deletes that profile further down, so one that a saved session
    // points to is turned away before anything is changed.
    if (device_cfg_in_use(server_cb, name)) {
        log_debug("\nDevice '%s' is in use.", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    if (find_device_cfg(server_cb, name)) {
        log_info("\nReplacing saved device '%s' with current device info", to_char(name));
    } else {
        log_info("\nSaving current device as '%s'", to_char(name));
    }
    server_cb->devices_changed = TRUE;
    (void)set_def_quarn_file_changed(QUARN_FILE_DEVICES, TRUE);
    status_t res = NO_ERR;
    // The copy is made before the old profile is deleted, so running out of memory here leaves the
    // saved one in place. Without a current device copy stays null and the failure branch below
    // returns.
    device_cfg_t *copy = device ? new_device_cfg_clone(device, name, &res) : nullptr;
    if (!device) {
        res = ERR_OPERATION_FAILED;
        log_error("\nError: Missing current device info");
    }
    if (!copy) {
        log_error("\nError: save device '%s' failed (%s)", to_char(name), status_text(res));
        return res;
    }
    if (find_device_cfg(server_cb, name) && (res = delete_device_cfg(server_cb, name)) != NO_ERR) {
        log_info("\nFailed to replace the saved device '%s'", to_char(name));
        free_device_cfg(copy);
        return res;
    }
    // The list takes ownership only on success; otherwise the copy is still held here and must be
    // freed.
    if ((res = add_device_cfg(server_cb, copy)) != NO_ERR) {
        free_device_cfg(copy);
    }
    return res;
}

status_t create_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    const xmlChar *server = profile_param_str(valset, "server");
    if (!name || !server) {
        return NO_ERR;
    }
    log_debug("\nThe server '%s' ", to_char(server));
    if (find_device_cfg(server_cb, name)) {
        log_error("\nThis device-id already exists '%s' ", to_char(name));
        return ERR_ENTRY_EXISTS;
    }
    status_t res = NO_ERR;
    uint16_t protocols = 0;
    if (profile_param(valset, "protocols")) {
        xmlChar *text = profile_leaf_text(valset, "protocols", &res);
        // The text is an allocated string that this function frees; saved_protocol_bits accepts
        // null and gives 0 for it.
        protocols = saved_protocol_bits(text);
        qmx_mem_free(text);
    }
    uint32_t transport = QRN_TRANSPORT_NONE;
    if (profile_param(valset, "transport")) {
        xmlChar *text = profile_leaf_text(valset, "transport", &res);
        transport = create_transport(text);
        qmx_mem_free(text);
    }
    if (res != NO_ERR) {
        return res;
    }
    // Made as typed: no port, so no transport by default from it.
    device_cfg_t *device =
        make_device_cfg(name, server, 0, protocols ? protocols : QMX_FL_PROTO_NETCONF11,
                        profile_param_str(valset, "entry-point"), transport, nullptr, &res);
    if (!device) {
        return res;
    }
    if ((res = add_device_cfg(server_cb, device)) != NO_ERR) {
        free_device_cfg(device);
        return res;
    }
    log_info("\nA new device is created: device-id=%s", to_char(name));
    log_info_append(" name=%s", to_char(name));
    log_info_append(" server=%s", to_char(server));
    return NO_ERR;
}

status_t show_action(server_cb_t *server_cb, const val_value_t *valset) {
    const val_value_t *show = profile_param(valset, "show");
    if (!show) {
        log_error("\nNo default saved device found");
        return NO_ERR;
    }
    const device_cfg_t *device = find_device_cfg(server_cb, show->v.str);
    if (!device) {
        log_error("\nError: saved device '%s' not found", to_char(show->v.str));
        return ERR_NOT_FOUND;
    }
    show_device_cfg(server_cb, device, static_cast<help_mode_t>(profile_param_help_mode(valset)));
    return NO_ERR;
}

uint32_t count_devices(server_cb_t *server_cb) {
    return dlq_count(&server_cb->deviceQ);
}

// What a saved session uses stays, so that no session is left pointing at a freed profile.
void clear_devices(server_cb_t *server_cb) {
    device_cfg_t *device = first_device_cfg(server_cb);
    while (device) {
        // The successor is fetched first because deleting the profile frees the links it would be
        // read from.
        device_cfg_t *next = next_device_cfg(device);
        // Asking beforehand gives an informational line for a kept profile instead of the error
        // delete_device_cfg would log, and the loop goes on to the rest.
        if (device_cfg_in_use(server_cb, device->name)) {
            log_info("\nCannot delete device '%s' because it is in use.", to_char(device->name));
        } else {
            (void)delete_device_cfg(server_cb, device->name);
        }
        device = next;
    }
}

void show_all(server_cb_t *server_cb, uint32_t mode) {
    show_devices(server_cb, static_cast<help_mode_t>(mode));
}

// Filled by position, so the entries must follow the field order of profile_cmd_t. The last one is
// a pointer to member, which lets this constant table serve whichever context is passed in.
constexpr profile_cmd_t DEVICES_CMD = {
    "device",     "devices",    QUARN_FILE_DEVICES, count_devices,    clear_devices,
    load_devices, save_devices, show_all,           get_devices_file, &server_cb_t::devices_file,
};

}  // namespace

boolean device_cfg_active(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !name, FALSE);
    if (!any_session_connected(server_cb)) {
        return FALSE;
    }
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        const session_cfg_t *cfg = record->session_cfg;
        // Matched by name, so a session running on its own private copy of a device counts too,
        // unlike in device_cfg_in_use, which looks only at shared profiles.
        if (cfg && cfg->device && session_cb_connected(record) && xml_strcmp(cfg->device->name, name) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Puts device in the list, in the place of a profile with that name or at the end. A saved session
// pointing to the old profile is no obstacle, since the swap redirects it; a connected one is. The
// caller keeps device on any error, and device must itself carry the given name.
status_t replace_device_cfg(server_cb_t *server_cb, const xmlChar *name, device_cfg_t *device) {
    QMX_RET_IF_MISSING(!server_cb || !name || !device, ERR_MISSING_PARAMETER);
    if (device_cfg_active(server_cb, name)) {
        log_error("\nError: cannot delete device '%s' because it is in use", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    device_cfg_t *old = find_device_cfg(server_cb, name);
    return old ? device_cfg_swap(server_cb, old, device) : add_device_cfg(server_cb, device);
}

void show_device_cfg(server_cb_t *server_cb, const device_cfg_t *device, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb || !device);
    const boolean active = device_cfg_active(server_cb, device->name);
    // Brief mode prints one line, with a star for a device in active use: "Device 'lab': @host1
    // *". Other modes print server and connection state, and only full mode adds port, protocols
    // and a set entry point.
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nDevice '%s': @%s %s", to_char(device->name), to_char(device->server), active ? "*" : "");
        return;
    }
    log_info("\nDevice '%s':\n   server: %s\n   connected: %s\n", to_char(device->name),
             to_char(device->server), active ? "true" : "false");
    if (mode == HELP_MODE_FULL) {
        log_info_append("   port: %u\n   protocols: %s\n", static_cast<unsigned>(device->ncport),
                        saved_protocols_text(device->protocols));
        if (device->entry_point) {
            log_info_append("   entry-point: '%s'\n", to_char(device->entry_point));
        }
    }
}

void show_devices(server_cb_t *server_cb, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb);
    if (dlq_isEmpty(&server_cb->deviceQ)) {
        log_info("\nNo saved devices found in memory");
        return;
    }
    log_info("\nSaved devices source: '%s'",
             profile_list_source(server_cb, &DEVICES_CMD, server_cb->devices_read));
    // The cast is needed because next_device_cfg takes a non-const pointer; the profile is only
    // read here.
    for (const device_cfg_t *device = first_device_cfg(server_cb); device;
         device = next_device_cfg(const_cast<device_cfg_t *>(device))) {
        show_device_cfg(server_cb, device, mode);
    }
}

status_t do_device_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    log_debug("\n do_device_cfg.");
    status_t res = NO_ERR;
    // The parameters start len characters into line, after the command word.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    const val_value_t *create = profile_param(valset, "create");
    // The order decides when several parameters are present: delete wins over save, save over
    // create, and showing is what remains.
    if (const xmlChar *name = profile_param_str(valset, "delete")) {
        res = delete_action(server_cb, name);
    } else if (const val_value_t *save = profile_param(valset, "save")) {
        res = save_action(server_cb, session_cb, save->v.str);
    } else if (create || profile_leaf(valset, "create")) {
        res = create_action(server_cb, valset, create ? create->v.str : nullptr);
    } else {
        res = show_action(server_cb, valset);
    }
    log_info_append("\n");
    // Freed only after the action has returned, because the names passed to it point into this
    // set.
    val_free_value(valset);
    return res;
}

status_t do_devices_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    return run_profile_list_command(server_cb, session_cb, rpc, line, len, &DEVICES_CMD);
}
