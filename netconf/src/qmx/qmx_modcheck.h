#pragma once
// Module-level questions shared by the parser, the XPath engine, the readers and the
// client engine: a module's prefix, source and version texts, semantic-version order, the
// modules that need checks or skip warnings, YANG-map marks, deviation modules, the walk
// over the top-level data objects of every module, the lock-free retrieval check, identity
// prefixes and the module names of notification wrappers in JSON.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

// ---- accessors
const xmlChar *qmx_get_mod_prefix(const qmx_module_t *mod);
// The XML prefix when the registry had to remap the prefix, else the prefix.
const xmlChar *qmx_get_mod_xmlprefix(const qmx_module_t *mod);
const xmlChar *qmx_get_mod_source(const qmx_module_t *mod);
const xmlChar *qmx_get_mod_revision(const qmx_module_t *mod);
// NULL for a missing module, without a report.
const xmlChar *qmx_get_mod_ocversion(const qmx_module_t *mod);
const xmlChar *qmx_get_mod_ietfversion(const qmx_module_t *mod);

// Major, minor and patch compared as numbers (*ret -1, 0 or 1); any suffix after the patch
// number is ignored. 258 for a text that does not start with three dot-separated numbers
// or whose length is outside 5..128.
status_t qmx_compare_semver(const xmlChar *version1, const xmlChar *version2, int32_t *ret);

// ---- checks and marks
boolean qmx_need_modchecks(const xmlChar *modname);
boolean qmx_skip_child_node_warn(const xmlChar *modname);
void qmx_clr_enable_chk(qmx_module_t *mod);
// source: the YANG-map source mark, else the target mark; neither clears the other.
void qmx_set_yangmap_type(qmx_module_t *mod, boolean source);
boolean qmx_is_yangmap_type(const qmx_module_t *mod, boolean source);
boolean qmx_mod_has_includes(const qmx_module_t *mod);
// Default revisions of the current module queue.
uint32_t qmx_module_count(void);
boolean qmx_obj_is_data_or_rpcio(const obj_template_t *obj);

// ---- deviation modules (NULL before start-up)
qmx_module_t *qmx_first_deviation_module(void);
qmx_module_t *qmx_next_deviation_module(const qmx_module_t *mod);
// The deviation module of that name in the deviation-module queue, any revision; borrowed,
// NULL when none. A missing name is an internal error.
qmx_module_t *qmx_find_deviation_module(const xmlChar *modname);

// ---- data objects over all modules (the children of the document root)
obj_template_t *qmx_get_first_data_object_all(boolean config_only);
obj_template_t *qmx_get_next_data_object_all(obj_template_t *obj);

// FALSE when some module has a top-level datastore object of that name that is
// configuration or may not be read without the lock.
boolean qmx_check_any_object_nolock_get(const xmlChar *objname);

// Resolves the import that the prefix of a prefixed identity names (0 for a plain name).
status_t qmx_check_yang_identity(qmx_module_t *mod, const xmlChar *identity);

// ---- notification wrappers in JSON
const xmlChar *qmx_get_restconf_notif_modname(const xmlChar *modname, const xmlChar *objname);
const xmlChar *qmx_get_netconf_notif_modname(const xmlChar *modname, const xmlChar *objname);
const xmlChar *qmx_get_notif_json_modname(const xmlChar *modname, const xmlChar *objname);

// ---- whose prefixes a statement's text uses

// The module or submodule a statement was written in (its position), else mod. Its own
// prefix and its imports give the prefixes of the statement's text, and the identities,
// typedefs and groupings visible from it are those of its whole module, wherever the
// statement is resolved: a YANG 1.1 module resolves its submodules' statements, and a
// grouping's copies keep the positions of its text.
qmx_module_t *yang_text_mod(qmx_module_t *mod, const qmx_error_t *tkerr);
// The prefix is absent or the text module's own prefix.
bool yang_is_own_prefix(const qmx_module_t *textmod, const xmlChar *prefix);
