#pragma once
// Small values without schema objects of their own, for the messages the protocol layers and
// the client engine assemble: each hangs on one of the library's generic objects with the
// built-in type of its base type. The plain constructors keep the caller's name pointer, the
// "2" variants copy it; "cstring" and "cattr" copy the content, the others take it over.

#include <cstdint>

#include "procdefs.h"
#include "qmx_num.h"
#include "qmx_types.h"
#include "status.h"
#include "val.h"
#include "xmlns.h"

val_value_t *xml_val_new_struct(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_struct2(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_root(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_string(const xmlChar *name, xmlns_id_t nsid, xmlChar *strval);
val_value_t *xml_val_new_cstring(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval);
val_value_t *xml_val_new_cstring2(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval);
val_value_t *xml_val_new_leaflist_string(const xmlChar *name, xmlns_id_t nsid, xmlChar *strval);
val_value_t *xml_val_new_empty(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_empty2(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_flag(const xmlChar *name, xmlns_id_t nsid, boolean flag);
val_value_t *xml_val_new_number(const xmlChar *name, xmlns_id_t nsid, const qmx_num_t *num, qmx_btype_t btyp);

// The readers' nodes of content that has no schema (any-data, anyxml) repeat a few names a
// million times over: these give such a node a name from a process-wide pool that keeps each
// spelling once and for the life of the process, so that the node holds no copy of its own.
// Once the pool is full a node gets its own copy, as the "2" variants give it.
val_value_t *xml_val_new_struct_pooled(const xmlChar *name, xmlns_id_t nsid);
val_value_t *xml_val_new_cstring_pooled(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval);
val_value_t *xml_val_new_empty_pooled(const xmlChar *name, xmlns_id_t nsid);
// The pool's copy of a name; NULL when the pool is full (or name is NULL). Equal names give
// the same pointer.
const xmlChar *xml_val_pooled_name(const xmlChar *name);

// Metadata of parent: the string is taken over (add_attr) or copied (add_cattr).
status_t xml_val_add_attr(const xmlChar *name, xmlns_id_t nsid, xmlChar *attrval, val_value_t *parent);
status_t xml_val_add_cattr(const xmlChar *name, xmlns_id_t nsid, const xmlChar *cattrval,
                           val_value_t *parent);

// prefix:name for a namespace id ("--" for an unknown one).
xmlChar *xml_val_make_qname(xmlns_id_t nsid, const xmlChar *name);
uint32_t xml_val_qname_len(xmlns_id_t nsid, const xmlChar *name);
// The length written, or 0 (nothing written) when the buffer cannot hold the text and its NUL.
uint32_t xml_val_sprintf_qname(xmlChar *buff, uint32_t bufflen, xmlns_id_t nsid, const xmlChar *name);
