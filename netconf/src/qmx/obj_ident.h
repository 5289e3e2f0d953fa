#pragma once
// Object identifiers: an object written as a path string, for log lines (plain), rpc-error
// paths, XPath and data-path expressions (prefixed), unique components (relative to their
// list), generated code (qualified by module name), augment hooks and module-qualified
// schema-node identifiers. Every generator measures first and then writes into one new
// buffer of exactly the right size, which the caller frees with qmx_mem_free; on failure
// the out string is NULL and nothing stays allocated.
//
// Walks towards the top stop below an object with the root flag: the root's name is never
// part of an identifier.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

// /top/ch/c1/a: every named node, no qualifiers.
status_t obj_gen_object_id(obj_template_t *obj, xmlChar **buff);
// /ex:top/ch/c1/a: the XML prefix at the top and wherever the namespace changes.
status_t obj_gen_object_id_prefix(obj_template_t *obj, xmlChar **buff);
// As the prefixed form, starting below the nearest schema mount point above the object.
status_t obj_gen_object_id_datapath(obj_template_t *obj, xmlChar **buff);
// /ex:top/ex:a: every node prefixed; choices and cases left out.
status_t obj_gen_object_id_xpath(obj_template_t *obj, xmlChar **buff);
// "/" P ":rpc" and the XPath form without choices, cases, inputs and outputs, where P is
// the prefix of the NETCONF base namespace.
status_t obj_gen_object_id_error(obj_template_t *obj, xmlChar **buff);
// The XPath form relative to the list stopobj, without a leading "/".
status_t obj_gen_object_id_unique(obj_template_t *obj, obj_template_t *stopobj, xmlChar **buff);
// The plain form; a node of another module than mod is written module-name "_" name.
status_t obj_gen_object_id_code(qmx_module_t *mod, obj_template_t *obj, xmlChar **buff);
// "__" and "." name for every named node from the top (choices and cases included), ".A__".
status_t obj_gen_aughook_id(obj_template_t *obj, xmlChar **buff);
// /example-mod:top/a: module names at the top and wherever the namespace changes; an
// object inside an augment that is not expanded is placed below the augment's target.
// The first argument is not used.
status_t obj_gen_object_id_oid(const qmx_module_t *unused, obj_template_t *obj, xmlChar **buff);
status_t obj_gen_object_id_sid(obj_template_t *obj, xmlChar **buff);

// Write into the caller's buffer of bufflen bytes (NUL included); 106 when it does not fit.
// The plain form:
status_t obj_copy_object_id(obj_template_t *obj, xmlChar *buff, uint32_t bufflen, uint32_t *reallen);
// Module names at the top and at namespace changes; choices and cases left out.
status_t obj_copy_object_id_mod(obj_template_t *obj, xmlChar *buff, uint32_t bufflen, uint32_t *reallen);
