#pragma once
// Accessors of object templates: names and keywords, texts, status, types, defaults and
// cardinality. Callers never read a kind record directly: these hide which kind keeps a
// value where.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_types.h"
#include "status.h"

struct typ_def_t;

// ---- names and kinds
// "uses", "refine" or "augment" for the kinds without a name; "none" for a missing object.
const xmlChar *obj_get_name(const obj_template_t *obj);
status_t obj_set_name(obj_template_t *obj, const xmlChar *objname);
boolean obj_has_name(const obj_template_t *obj);
boolean obj_has_text_content(const obj_template_t *obj);
const xmlChar *obj_get_typestr(const obj_template_t *obj);
const xmlChar *obj_get_type_name(const obj_template_t *obj);

// ---- texts
const xmlChar *obj_get_description(const obj_template_t *obj);
const xmlChar *obj_get_reference(const obj_template_t *obj);
// Address of the text field, through which a caller replaces the text; NULL for input and output.
xmlChar **obj_get_description_addr(obj_template_t *obj);
xmlChar **obj_get_reference_addr(obj_template_t *obj);
const xmlChar *obj_get_alt_description(const obj_template_t *obj);
const xmlChar *obj_get_info_description(const obj_template_t *obj);
const xmlChar *obj_get_help_description(const obj_template_t *obj);
const xmlChar *obj_get_presence_string(const obj_template_t *obj);
xmlChar **obj_get_presence_string_field(obj_template_t *obj);
const xmlChar *obj_get_units(const obj_template_t *obj);

// ---- status
qmx_status_t obj_get_status(const obj_template_t *obj);

// ---- defaults (leaf-list defaults are walked through their back-pointer records)
const xmlChar *obj_get_default(const obj_template_t *obj);
const xmlChar *obj_get_first_default(const obj_template_t *obj, qmx_backptr_t **curdef);
const xmlChar *obj_get_next_default(const obj_template_t *obj, qmx_backptr_t *curdef,
                                    qmx_backptr_t **nextdef);

// ---- types and numbers
typ_def_t *obj_get_typdef(obj_template_t *obj);
const typ_def_t *obj_get_ctypdef(const obj_template_t *obj);
typ_def_t *obj_get_base_typdef(obj_template_t *obj);
qmx_btype_t obj_get_basetype(const obj_template_t *obj);
uint8_t obj_get_fraction_digits(const obj_template_t *obj);
boolean obj_get_min_elements(const obj_template_t *obj, uint32_t *minelems);
boolean obj_get_max_elements(const obj_template_t *obj, uint32_t *maxelems);
