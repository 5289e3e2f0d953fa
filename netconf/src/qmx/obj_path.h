#pragma once
// The three path strings of an object: RESTCONF (module-qualified at the top and where the
// namespace changes), plain (names only) and SID (as RESTCONF, choices and cases left out).
// Choices and cases are never part of the path of a node below them. The caller frees the
// new string with qmx_mem_free. 258 when the path would be empty (an object with the root
// flag); on failure the out string is NULL.

#include "obj.h"
#include "procdefs.h"
#include "status.h"

// With topOnly, only the top-level node is written.
status_t obj_make_restconf_pathstr(obj_template_t *obj, boolean topOnly, xmlChar **pathstr);
status_t obj_make_plain_pathstr(obj_template_t *obj, xmlChar **pathstr);
status_t obj_make_sid_pathstr(obj_template_t *obj, xmlChar **pathstr);
