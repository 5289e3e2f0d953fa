#pragma once
// The small records hanging off an object template: annotation (metadata) definitions,
// default-value records of refines and deviates, pointers to if-features and when
// expressions inherited from enclosing uses and augment statements.

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

struct qmx_iffeature_t;

// ---- annotation definitions
// A new record with a new empty type definition.
obj_metadata_t *obj_new_metadata(void);
void obj_free_metadata(obj_metadata_t *meta);
// 223 when the object already has a definition of that name.
status_t obj_add_metadata(obj_metadata_t *meta, obj_template_t *obj);
obj_metadata_t *obj_find_metadata(const obj_template_t *obj, const xmlChar *name);
obj_metadata_t *obj_first_metadata(const obj_template_t *obj);
obj_metadata_t *obj_next_metadata(const obj_metadata_t *meta);

// ---- default values of refines and deviates
obj_defval_tk_t *obj_new_defval_tk(void);
void obj_free_defval_tk(obj_defval_tk_t *defval);

// ---- inherited if-features and whens
obj_iffeature_ptr_t *obj_new_iffeature_ptr(qmx_iffeature_t *iffeature);
void obj_free_iffeature_ptr(obj_iffeature_ptr_t *iffptr);
obj_iffeature_ptr_t *obj_first_iffeature_ptr(obj_template_t *obj);
obj_iffeature_ptr_t *obj_next_iffeature_ptr(obj_iffeature_ptr_t *iffptr);
qmx_backptr_t *obj_first_inherit_when_ptr(obj_template_t *obj);
qmx_backptr_t *obj_next_inherit_when_ptr(qmx_backptr_t *ptr);
boolean obj_has_iffeature(const obj_template_t *obj);
boolean obj_has_when_stmts(const obj_template_t *obj);
