#pragma once
// The device profiles as the sessions see them: whether a connected session uses a profile,
// replacing a profile under the sessions that point to it, the listings, and the "device-cfg"
// and "devices-cfg" commands. A refused action gives its status: not found 225, used by a saved
// session 274, used by a connected session 257, no connected session to save from 274.

#include "device_cfg.h"
#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// True when a connected session of the context was opened with a device profile of that name;
// false at once when none is connected.
boolean device_cfg_active(server_cb_t *server_cb, const xmlChar *name);
// Puts device (named name, in no list) in the place of the profile of that name, re-pointing
// the saved sessions that used the old one, which is freed; without such a profile device is
// appended. While a connected session uses the name: "\nError: cannot delete device '%s'
// because it is in use", 257, and device stays with the caller (also on any other failure).
status_t replace_device_cfg(server_cb_t *server_cb, const xmlChar *name, device_cfg_t *device);

// One profile at the info level: brief, normal or full (port, protocols, entry point).
void show_device_cfg(server_cb_t *server_cb, const device_cfg_t *device, help_mode_t mode);
// Every profile, after the file they came from ("memory" when none was read).
void show_devices(server_cb_t *server_cb, help_mode_t mode);

// The command handlers; line + len is where their parameters begin.
status_t do_device_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len);
status_t do_devices_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
