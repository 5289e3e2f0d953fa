#pragma once
// Copies of value subtrees named after what they keep (whole tree, configuration data, new
// values of an edit, saved configuration, state data), and replacing a node's content by
// another node's or by a text. The deep copy they are built on, with the queue,
// edit-variable and merge copies, is in val_clone.h, which comes with this header so that
// every copy is found here.
//
// A failed copy leaves nothing allocated and never changes its source. Replacing moves
// string and file-name content out of the source.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "val.h"
#include "val_clone.h"

val_value_t *val_clone_config_data(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_newval(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_newval_keys_only(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_save(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_false(const val_value_t *val, status_t *res);

// The target takes the source's content; strings, file names and children move.
status_t val_replace(val_value_t *val, val_value_t *copy);
// The target takes a string content of len bytes of str.
status_t val_replace_str(const xmlChar *str, uint32_t stringlen, val_value_t *copy);
