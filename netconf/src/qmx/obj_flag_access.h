#pragma once
// Reading and setting what the extension pass (obj_flags.h) records on an object: password
// and command-line marks, user-write restrictions, the maker's server hints (exclusive rpcs,
// replay, hrx priority with its inheritance), sort order, and the command-line table
// settings of an object.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"

// The password mark, or a crypt-hash type.
boolean obj_is_password(const obj_template_t *obj);
// A leaf or leaf-list whose type is crypt-hash of iana-crypt-hash.
boolean obj_is_crypt_hash(const obj_template_t *obj);
boolean obj_is_cli_equals_ok(const obj_template_t *obj);
boolean obj_is_cli_text_block(const obj_template_t *obj);
boolean obj_is_hrx_delete_children_first(const obj_template_t *obj);
// The object or an ancestor below the root has no-hrx-delete-children-first.
boolean obj_is_no_hrx_delete_children_first(const obj_template_t *obj);
boolean obj_is_block_user_create(const obj_template_t *obj);
boolean obj_is_block_user_update(const obj_template_t *obj);
boolean obj_is_block_user_delete(const obj_template_t *obj);
boolean obj_is_exclusive_rpc(const obj_template_t *obj);
void obj_force_exclusive_rpc(obj_template_t *obj);
boolean obj_is_hrx_force_replay(const obj_template_t *obj);
boolean obj_is_hrx_force_replace_replay(const obj_template_t *obj);
// Sets both replay marks.
void obj_set_hrx_force_replace_replay(obj_template_t *obj);

// The effective priority, 1 to 255: the object's own, else the nearest ancestor's below the
// root, else 255 (the default). The answer is cached on the object and on every ancestor
// without a priority of its own up to the one that supplied it.
uint8_t obj_get_hrx_priority(obj_template_t *obj);
// 0 is ignored.
void obj_set_hrx_priority(obj_template_t *obj, uint8_t priority);

// A leaf-list's or list's sort type; OBJ_SORT_NONE for other kinds.
obj_sort_type_t obj_get_sort_type(const obj_template_t *obj);
boolean obj_is_datapath(const obj_template_t *obj);
// Whether a value must be entered twice: never.
boolean obj_needs_confirm(const obj_template_t *obj);

// ---- command-line tables
// TRUE unless the object carries a cli-suppress-table extension (any prefix).
boolean obj_table_enabled(const obj_template_t *obj);
// TRUE when the object carries a cli-enforce-table extension (any prefix).
boolean obj_table_forced(const obj_template_t *obj);
// Replaces the object's column-header lines (any may be NULL, not all three).
status_t new_tabparms(obj_template_t *obj, const xmlChar *hdr1, const xmlChar *hdr2, const xmlChar *hdr3,
                      uint8_t count);
