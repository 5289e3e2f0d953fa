#pragma once
// The saved-users file: the `saved-users` container of module ravav-evu in the .conf text
// form, one `userid` entry per profile that is not internal, in list order. It holds the
// passwords as given (they are sent to the devices), so it is readable by its owner only.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// Writes the context's user profiles, internal ones left out, to path (null: the default
// file), as save_devices does.
status_t save_users(server_cb_t *server_cb, const xmlChar *path);
// Adds the profiles of the file to the context's list, as load_devices does. A profile without
// an ssl-fallback-ok leaf does not fall back.
status_t load_users(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);
