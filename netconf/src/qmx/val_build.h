#pragma once
// Builders of value nodes from schema objects and from other values: binary, identity,
// enumeration, number and bits leaves; values whose content lives in a file or a buffer; the
// root of a configuration tree; the conversion of a schema-less (generic) tree into a typed
// one; copies of the path from the top down to a node; a path of values built from ancestor
// key values; and the merge of values returned by on-demand retrieval.
//
// The leaf builders return the new value or NULL with the status in *res, and leave nothing
// allocated when they fail. The string builders val_make_simval_obj and val_set_simval_obj
// and the child builder val_new_child_val are in val_set.h.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx_num.h"
#include "status.h"
#include "typ.h"
#include "val.h"

// ---- leaf builders
val_value_t *val_make_binary_obj(obj_template_t *obj, const xmlChar *binstr, uint32_t binstrlen,
                                 status_t *res);
val_value_t *val_make_binary_base64_obj(obj_template_t *obj, const xmlChar *b64str, status_t *res);
// The identityref leaf of idref's namespace, name (copied) and identity record.
val_value_t *val_make_idref_obj(obj_template_t *obj, const val_idref_t *idref, status_t *res);
// typdef is required for a union leaf and defaults to the object's for an identityref leaf.
val_value_t *val_make_identity_obj(obj_template_t *obj, typ_def_t *typdef, qmx_identity_t *identity,
                                   status_t *res);
val_value_t *val_make_enum_obj(obj_template_t *obj, int32_t enumval, status_t *res);
val_value_t *val_make_number_obj(obj_template_t *obj, typ_def_t *typdef, qmx_btype_t btyp,
                                 const qmx_num_t *num, status_t *res);
// Bit i of byte k set: the bit at position 8k+i is in the value.
val_value_t *val_make_from_bitstring(obj_template_t *obj, typ_def_t *typdef, const uint8_t *bitstr,
                                     uint32_t bitstrlen, status_t *res);

// ---- other builders
// A generic "any" value of that name holding a copy of the text.
val_value_t *val_make_internal_value(const xmlChar *name, const xmlChar *intbuff);
// The value keeps fname (not copied); the binary form writes the file byte for byte.
val_value_t *val_make_external_value(obj_template_t *obj, xmlChar *fname);
val_value_t *val_make_external_binary_value(obj_template_t *obj, xmlChar *fname);
// "config" in the NETCONF base namespace: of the running datastore's root object when there
// is one, else of the generic root.
val_value_t *val_new_config_root(void);
boolean val_is_any_simple(const val_value_t *val);

// ---- conversions and copies
// Fills the typed target from the generic source; *errnode names the offending source node.
status_t val_convert_generic(val_value_t *srcval, val_value_t *destval, val_value_t **errnode);
// The same; with mpcontext, mount-point children get their mount-point ids.
status_t val_convert_generic_ex(val_value_t *srcval, val_value_t *destval, val_value_t **errnode,
                                void *mpcontext);
// Simple children of the source, by name, become typed leaves of the target.
status_t val_convert_children(const val_value_t *srcval, val_value_t *destval);
void val_set_children_load(val_value_t *val);
status_t val_move_nonconfig_children(val_value_t *destval, val_value_t *srcval);
// keyQ holds qmx_lmem_t string members, one per key in key order.
val_value_t *val_find_list_entry_by_keys(val_value_t *parent, val_value_t *entry, const dlq_hdr_t *keyQ,
                                         status_t *res);
status_t val_make_path_copy(val_value_t *val, boolean keys_only, val_value_t **topval, val_value_t **retval);
// keyQ holds the key values (val_value_t) of the lists on the path, outermost first.
status_t val_make_path_from_keys(obj_template_t *obj, dlq_hdr_t *keyQ, val_value_t **topval,
                                 val_value_t **retval);
// Back-pointers (qmx_backptr_t) to the key leaves of the entry and of its ancestor entries.
status_t val_get_ancestor_key_ptrs(val_value_t *val, dlq_hdr_t *que);
status_t val_clone_ancestor_keys(val_value_t *val, dlq_hdr_t *que);
// Moves each value of retQ to targetQ unless it duplicates one already there (freed then).
void val_merge_return_vals(dlq_hdr_t *retQ, dlq_hdr_t *targetQ);
