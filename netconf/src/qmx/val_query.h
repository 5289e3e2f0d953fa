#pragma once
// Queries and small accessors of value nodes: effective namespace and module, type names,
// flag queries, the key chain of a list entry, content and size tests, scoped names and
// instance counts. A missing node is an internal error with the neutral result.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "typ.h"
#include "val.h"
#include "xmlns.h"

// ---- identity
xmlns_id_t val_get_nsid(const val_value_t *val);
const xmlChar *val_get_mod_name(const val_value_t *val);
const xmlChar *val_get_mod_prefix(const val_value_t *val);
xmlns_id_t val_get_parent_nsid(const val_value_t *val);
void val_change_nsid(val_value_t *val, xmlns_id_t nsid);
void val_change_nsid2(val_value_t *val, xmlns_id_t nsid);
void val_change_nsid3(val_value_t *val, xmlns_id_t nsid);
typ_def_t *val_get_typdef(const val_value_t *val);
const xmlChar *val_get_yang_typename(const val_value_t *val);
qmx_iqual_t val_get_iqualval(const val_value_t *val);
uint32_t val_get_nest_level(const val_value_t *val);
val_value_t *val_get_first_leaf(val_value_t *val);

// ---- flags
boolean val_set_by_default(const val_value_t *val);
void val_set_by_default_flag(val_value_t *val);
void val_set_withdef_default(val_value_t *val);
boolean val_has_withdef_default(const val_value_t *val);
void val_clear_defvalset_flag(val_value_t *val);
boolean val_is_metaval(const val_value_t *val);
boolean val_create_allowed(const val_value_t *val);
boolean val_delete_allowed(const val_value_t *val);
void val_set_extern(val_value_t *val, xmlChar *fname);
void val_set_intern(val_value_t *val, xmlChar *intbuff);

// ---- key chain
val_index_t *val_get_first_index(const val_value_t *val);
val_index_t *val_get_next_index(const val_index_t *valindex);
boolean val_has_index(const val_value_t *val);
uint32_t val_index_count(const val_value_t *val);
val_index_t *val_get_first_key(val_value_t *val);
val_index_t *val_get_last_key(val_value_t *val);
val_index_t *val_get_next_key(val_index_t *curkey);
val_index_t *val_get_prev_key(val_index_t *curkey);
void val_remove_key(val_value_t *keyval);

// ---- content and size
boolean val_has_content(const val_value_t *val);
boolean val_has_content_ex(const val_value_t *val);
boolean val_is_value_set(val_value_t *val);
boolean val_all_np_containers(const val_value_t *val);
boolean val_fit_oneline(const val_value_t *val, uint32_t linesize, boolean isxml);

// ---- names and instances
status_t val_resolve_scoped_name(val_value_t *val, const xmlChar *name, val_value_t **chval);
uint32_t val_instance_count(const val_value_t *val, const xmlChar *modname, const xmlChar *objname);
uint32_t val_instance_count_fast(const val_value_t *val, xmlns_id_t nsid, const xmlChar *objname,
                                 val_value_t **firstval);
uint32_t val_instance_count_fast2(const val_value_t *val, const val_value_t *startval);
void val_set_extra_instance_errors(val_value_t *val, const xmlChar *modname, const xmlChar *objname,
                                   uint32_t maxelems);

// The target type of a leafref value (its own type's path target); null for any other value.
typ_def_t *val_get_leafref_typdef(val_value_t *val);
