#pragma once
// XML files and texts into value trees, with the manager's parser (mgr_val_parse): the client
// engine's data files, external-file values and the XML text of its assignments. Each load
// runs through a dummy internal session of its own, which has no manager block, so invalid
// content is always reported, whatever the bad-reply setting says. The session's switches
// come from the load flags for the time of the load:
// - raw: attributes are kept as plain string metadata, without edit-operation handling, and
//   text in an unknown namespace inside any-data is refused;
// - keep_xmlns: namespace declarations of a prefix are kept as string metadata;
// - wildcard: the text "_***_" makes a wildcard value.
// Every function returns a new value owned by the caller, or NULL with *res set.

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

// The file must be named "*.xml" (273 otherwise, nothing is opened). Without obj the document
// is any-data named after its root element. A value that parsed with an error is freed.
val_value_t *mgr_load(const xmlChar *filespec, obj_template_t *obj, boolean raw, boolean keep_xmlns,
                      boolean wildcard, status_t *res);
// mgr_load with every flag off.
val_value_t *mgr_load_extern_file(const xmlChar *filespec, obj_template_t *obj, status_t *res);
// mgr_load with the flags given, the others off.
val_value_t *mgr_load_with_mode(const xmlChar *filespec, obj_template_t *obj, boolean raw, status_t *res);
val_value_t *mgr_load_with_modes(const xmlChar *filespec, obj_template_t *obj, boolean raw,
                                 boolean keep_xmlns, status_t *res);

// Replaces the external-file values in val's tree by the XML they name, loaded raw. An
// external-file value whose file's root element has its own name gives way to the loaded
// value (which is returned when it is val itself); another root element becomes the child of
// val, which turns into a container. Simple values and values without object are returned as
// they are. 258 for a file name that is missing, not "*.xml" or whose load failed.
val_value_t *mgr_load_expand_rawxml(val_value_t *val, status_t *res);

// XML text in memory, loaded raw against obj (required); the text is read where it is.
val_value_t *mgr_load_xml_buffer(const xmlChar *buff, obj_template_t *obj, status_t *res);
