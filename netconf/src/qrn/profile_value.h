#pragma once
// Leaves of a saved-profile entry: made from text with their schema object and added to the
// entry, and read back as text or numbers, for the device and user files alike.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

// Adds the child leaf named name, made from text, to entry; nothing for a null text. A child
// object missing from the module logs "\nError: saved <what> missing '<name>' element" and
// gives 233; a text the leaf's type refuses gives that status.
status_t profile_add_leaf(val_value_t *entry, const char *what, const char *name, const xmlChar *text);
// Adds entry to top, or frees it when that fails; the status.
status_t profile_add_entry(val_value_t *top, val_value_t *entry);
// A new list entry of listobj with its key leaf "name" set and its key index built; null with
// the status in *res.
val_value_t *profile_new_entry(obj_template_t *listobj, const char *what, const xmlChar *name, status_t *res);

// The child leaf named name, or null.
const val_value_t *profile_leaf(const val_value_t *entry, const char *name);
// A counted copy of the leaf's text (its printed form for a non-string type); null with 0
// when the leaf is absent, null with 3 when out of memory.
xmlChar *profile_leaf_text(const val_value_t *entry, const char *name, status_t *res);
// The same copy stored in *field (null when absent); the status.
status_t profile_read_text(const val_value_t *entry, const char *name, xmlChar **field);

// The parameters of the profile commands, from the command's parameter set.
//
// The parameter named name when it is present and parsed without error, else null.
const val_value_t *profile_param(const val_value_t *valset, const char *name);
// Its string value; null when absent, invalid or not a string.
const xmlChar *profile_param_str(const val_value_t *valset, const char *name);
// The listing mode the set asks for: brief, full, else normal.
uint32_t profile_param_help_mode(const val_value_t *valset);
