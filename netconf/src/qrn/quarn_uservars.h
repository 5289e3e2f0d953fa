#pragma once
// The user-variables file: the global user variables of the default context outlive the engine
// as an XML document whose root is the container "vars" of the engine's module, one "var" entry
// per variable (its name, an optional vartype that may only say "global", and its value as
// any-data). Start-up loads it, shut-down saves it, the uservars command does either on
// request. The entry reader also takes the variables stored with a saved session.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct val_value_t;

// Stores every "var" entry of vars (a loaded "vars" value) as a global variable of varQ, in
// order, replacing one of the same name; each entry's "value" node is taken out of vars and
// kept as the variable's value. A child other than "var" is skipped. An entry without name or
// value stops the reading with 233, a vartype other than "global" with 273; the entries before
// stay. filename only names the source in the messages.
status_t read_uservar_entries(dlq_hdr_t *varQ, val_value_t *vars, const xmlChar *filename);

// Reads the file (null: the "uservars-file" setting) into the global variables of the
// context's run stack. A missing file is 100 with not_default set (the file was named
// explicitly), else 0. The file's time is recorded when it is the tracked default.
status_t load_uservars(server_cb_t *server_cb, const xmlChar *file, boolean not_default);

// Writes the global variables to the file (null: the setting) through a 0600 sibling renamed
// over it; with none the file holds an empty "vars". 2002 and nothing written when the tracked
// default file was changed by another program since the engine last read or wrote it; after a
// write its new time is recorded, so the engine's own save never looks like such a change.
status_t save_uservars(server_cb_t *server_cb, const xmlChar *file);
