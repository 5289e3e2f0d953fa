#pragma once
// The saved-profile files of the engine: the module whose containers give their content
// ("ravav-evu"), the expansion of a file name, and the reading and writing of one container
// value in the .conf text form. Writes go to a private sibling file that replaces the target
// only once it is complete, so a failed save never leaves a truncated or half-written file, and
// the written file is readable by its owner only (it holds passwords).

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "val.h"

// The engine's module of saved profiles, loaded along the module search path on first use;
// null when it cannot be had.
qmx_module_t *get_quarn_mod(void);
// The top-level object of that name in it, or null.
obj_template_t *quarn_top_object(const char *name);

// The file to use: the given name expanded, or without one the default (expanded, its missing
// folders made private). A new counted text in *path; the expansion's status, or 274 when it
// gives none.
status_t profile_file_path(const xmlChar *given, const char *default_file, xmlChar **path);

// Writes the value in the save form of the .conf text (passwords as stored) to a new 0600
// sibling of path, then renames it over path. 103 when a write, flush or close fails and 100
// when the sibling cannot be made; path is untouched then.
status_t profile_file_write(const xmlChar *path, val_value_t *top);

// Reads the file's item for obj into a new value (*top, freed by the caller with
// val_free_value) under the description descr. A file that cannot be opened is 100 with
// mustexist, else 0 with *opened false.
status_t profile_file_read(const xmlChar *path, obj_template_t *obj, const char *descr, boolean mustexist,
                           val_value_t **top, boolean *opened);
