#pragma once
// Standard attributes and markers of value nodes: the edit operation, data path, fixed
// value and base type attributes (metadata values of the "riro-vazaduv" and
// "teskworks-attrs" attribute objects), the NMDA origin, anyxml tracking flags and the
// namespace of an identityref.

#include "op.h"
#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"
#include "val.h"
#include "xmlns.h"

// Appends an "operation" attribute holding the operation's name: 258 for an operation
// without one, 250 while the attribute object is not loaded.
status_t val_add_operation_attr(val_value_t *val, op_editop_t editop);
// Replaces the "datapath" attribute by the object's path in data-path syntax ("/" for a
// root object); 250 while the attribute object is not loaded.
status_t val_add_datapath_attr(val_value_t *val, obj_template_t *obj);
// Replaces the "fixed-value" attribute by one set to true.
status_t val_add_fixed_value_attr(val_value_t *val);
boolean val_is_fixed_value(const val_value_t *val);
// Appends a "btype" attribute holding the base type id (an existing one stays).
status_t val_add_btype_attr(val_value_t *val, qmx_btype_t btyp);

val_origin_t val_get_origin(const val_value_t *val);
void val_set_origin(val_value_t *val, val_origin_t origin);
// Base type any or anydata.
boolean val_type_is_any(const val_value_t *val);

// Records what the schema object an anyxml value stands for is: a key, configuration, or
// none found (tracked NULL).
void val_set_anyxml_tracking(val_value_t *val, obj_template_t *tracked);
void val_get_anyxml_tracking(const val_value_t *val, boolean *is_key, boolean *is_config, boolean *no_obj);

// The namespace of an identityref value (its own, else its identity's); 0 for other values.
xmlns_id_t val_get_idref_nsid(const val_value_t *val);
