#pragma once
// Setting simple values from text: the typed setter every text input goes through (XML and
// JSON content, parameters, defaults), its wrappers and constructors, the plain string setter
// with escapes, private names and variable expressions, defaults and typed leafref copies.

#include <cstdint>

#include "procdefs.h"
#include "qmx_errinfo.h"
#include "status.h"
#include "typ.h"
#include "val.h"

// Resets the node and stores the text as a value of the type; a null text is the empty one.
status_t val_set_simval_str(val_value_t *val, typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                            uint32_t valnamelen, const xmlChar *valstr);
status_t val_set_simval(val_value_t *val, typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                        const xmlChar *valstr);
status_t val_set_string(val_value_t *val, const xmlChar *valname, const xmlChar *valstr);
val_value_t *val_make_simval(typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                             const xmlChar *valstr, status_t *res);
val_value_t *val_make_string(xmlns_id_t nsid, const xmlChar *valname, const xmlChar *valstr);
val_value_t *val_make_empty(xmlns_id_t nsid, const xmlChar *valname, status_t *res);
// With unescape, \" \\ \n \t become their characters and a lone double quote is refused.
status_t val_set_string3(val_value_t *val, const xmlChar *valname, typ_def_t *typdef, const xmlChar *valstr,
                         uint32_t valstrlen, boolean unescape);
status_t val_set_string_len(val_value_t *val, const xmlChar *valname, typ_def_t *typdef,
                            const xmlChar *valstr, uint32_t valstrlen);
val_value_t *val_make_binary(xmlns_id_t nsid, const xmlChar *valname, const xmlChar *valstr,
                             uint32_t valstrlen);

// ---- names and variable expressions
status_t new_extra(val_value_t *val);
const xmlChar *val_get_dname(const val_value_t *val);
status_t val_set_dname(val_value_t *val, const xmlChar *name);
status_t val_set_dname2(val_value_t *val, const xmlChar *name, uint32_t namelen);
void val_set_name(val_value_t *val, const xmlChar *name, uint32_t namelen);
void val_set_qname(val_value_t *val, xmlns_id_t nsid, const xmlChar *name, uint32_t namelen);
status_t val_set_dname_tree(val_value_t *val);
const xmlChar *val_get_varexpr(const val_value_t *val);
status_t val_set_varexpr(val_value_t *val, const xmlChar *varexpr);
void val_clear_varexpr(val_value_t *val);
void val_set_wildcard_string(val_value_t *val);

// ---- defaults and leafref copies
status_t val_reset_to_default(val_value_t *val);
status_t val_set_empty_leaf(val_value_t *val);
val_value_t *val_convert_leafref(const val_value_t *val);
val_value_t *val_get_leafref_value(val_value_t *val);
void val_clear_leafref_value(val_value_t *val);

// ---- metadata, insert keys, virtual nodes
status_t val_parse_meta(ses_scb_t *scb, typ_def_t *typdef, xml_attr_t *attr, val_value_t *retval);
// A new metadata value of the library's generic string object, parsed from the attribute by
// val_parse_meta; nothing is left allocated on failure (3 when out of memory).
status_t val_new_meta(ses_scb_t *scb, typ_def_t *typdef, xml_attr_t *attr, val_value_t **retval);
status_t val_parse_json_meta(ses_scb_t *scb, typ_def_t *typdef, const xmlChar *modname,
                             const xmlChar *attrname, const xmlChar *valstr, val_value_t **retval);
status_t val_reset_leaf_list_defaults(val_value_t *val);
val_value_t *val_make_from_insertxpcb(val_value_t *sourceval, status_t *res);
void val_init_virtual(val_value_t *val, val_getcb_fn_t cbfn, obj_template_t *obj);

// ---- builders for parsed children and object-typed leaves
val_value_t *val_new_child_val(xmlns_id_t nsid, const xmlChar *name, boolean copyname, val_value_t *parent,
                               op_editop_t editop, obj_template_t *obj);
val_value_t *val_make_simval_obj(obj_template_t *obj, const xmlChar *valstr, status_t *res);
status_t val_set_simval_obj(val_value_t *val, obj_template_t *obj, const xmlChar *valstr);
// Adds under parent the leaf of parent's child object NAME holding text: 225 when the schema
// has no such child, the builder's or the add's status otherwise; nothing is left on failure.
status_t val_add_child_leaf(val_value_t *parent, const char *name, const xmlChar *text);
