#pragma once
// One saved-profile file as a whole: the top container built from a context's profile list
// and written, or read and each of its entries handed back to be kept. The device and user
// files differ only in their names and in how one entry maps to one profile.

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct server_cb_t;

// The names that tell one profile file from another.
struct profile_list_t {
    const char *top_name;   // top-level container of module ravav-evu, "saved-devices"
    const char *list_name;  // its list of entries, "device"
    const char *what;       // one profile in messages, "device"
    const char *plural;     // several profiles in messages, "devices"
    uint32_t kind;          // the saved-file kind whose default file is used when none is given
};

// Adds one entry made from listobj to top for each profile of the context; the first
// failure's status, the entries before it left in top.
using profile_fill_fn = status_t (*)(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top);
// Makes one profile from one entry of the file and keeps it in the context; a status other
// than 0 stops the load.
using profile_keep_fn = status_t (*)(server_cb_t *server_cb, const val_value_t *entry);

// Writes the profiles fill adds to path (null: the list's default file). Nothing is written
// when an entry cannot be built; the old file stays when the write fails (103) or the new file
// cannot be made (100). 274 when the module or the expansion of path fails. The default file
// is left alone with 2002 when another program modified it since the engine last read or wrote
// it; after a write its time is recorded.
status_t profile_list_save(server_cb_t *server_cb, const xmlChar *path, const profile_list_t *list,
                           profile_fill_fn fill);
// Reads the file at path (null: the list's default file) and hands each entry to keep, in file
// order, until one fails. *read is set to whether the file could be opened. A file that cannot
// be opened is an error with mustexist, else success with nothing read. When every entry was
// kept, the default file's time is recorded.
status_t profile_list_load(server_cb_t *server_cb, const xmlChar *path, const profile_list_t *list,
                           boolean mustexist, boolean *read, profile_keep_fn keep);

// The normal listing of a context's profiles of one saved-file kind (6 devices, 7 users, 10
// event handlers), which a load ends with at debug level after "\n load_<plural>."; the command
// layer installs it, since the listings sit above this layer. Null: the load lists nothing.
using profile_lister_fn = void (*)(server_cb_t *server_cb);
void set_profile_lister(uint32_t kind, profile_lister_fn lister);
