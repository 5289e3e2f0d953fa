#pragma once
// The saved-devices file: the `saved-devices` container of module ravav-evu in the .conf text
// form, one `device` entry per profile in list order.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// Writes the context's device profiles to path (null: the default file). Nothing is written
// when an entry cannot be built; the old file stays when the write fails (103) or the new
// file cannot be made (100). 274 when the module or the expansion of path fails. The default
// file is tracked: 2002 and nothing written when another program modified it since the engine
// last read or wrote it.
status_t save_devices(server_cb_t *server_cb, const xmlChar *path);
// Adds the profiles of the file at path (null: the default file) to the context's list. An
// entry named "default" or like one in the list is skipped with an error line; the first
// entry that cannot be read stops the load with its status, keeping those before it. A file
// that cannot be opened is an error with mustexist, else success with nothing read.
status_t load_devices(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);
