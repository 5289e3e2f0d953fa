#pragma once
// Capability value nodes for an outgoing hello or capability list: each function makes a
// leaf "capability" in the NETCONF base namespace holding one capability URI and appends it
// to the given parent. Results: 233 for a missing argument, 3 when out of memory, else the
// status of the append.

#include <cstdint>

#include "cap.h"
#include "procdefs.h"
#include "status.h"

struct qmx_module_t;
struct qmx_save_deviations_t;
struct val_value_t;

// Flags of the with-defaults modes a server also supports.
inline constexpr uint32_t CAP_WITHDEF_EXPLICIT = 1;
inline constexpr uint32_t CAP_WITHDEF_TRIM = 2;
inline constexpr uint32_t CAP_WITHDEF_REPORT_ALL = 4;
inline constexpr uint32_t CAP_WITHDEF_REPORT_ALL_TAGGED = 8;

// The URI of a table row, the base URIs for ids 0 and 13; 233 for an id past the table.
status_t cap_add_stdval(val_value_t *parent, cap_stdid_t capstd, boolean restconf);
// url:1.0 with "?scheme=" and the schemes.
status_t cap_add_urlval(val_value_t *parent, const xmlChar *schemes, boolean restconf);
// with-defaults:1.0 with its basic mode and the also-supported modes of the flags (the basic
// mode left out); a basic mode that is unknown or report-all-tagged is an internal error (4).
status_t cap_add_withdefval(val_value_t *parent, const xmlChar *basic_mode, uint32_t also_flags,
                            boolean restconf);
// The RESTCONF defaults:1.0 capability with its basic mode.
status_t cap_add_restdefval(val_value_t *parent, const xmlChar *basic_mode);
// The URI as given.
status_t cap_add_entval(val_value_t *parent, const xmlChar *uri);
// The module's capability URI; 233 when the module lacks a name or namespace or is a submodule.
status_t cap_add_modval(val_value_t *parent, qmx_module_t *mod);
// Removes and frees the child holding the module's URI; 0 whether found or not.
status_t cap_remove_modval(val_value_t *parent, qmx_module_t *mod);
// ietf-netconf 2011-06-01 in the NETCONF base namespace with the module's features and
// deviations.
status_t cap_add_netconf_modval(val_value_t *parent, qmx_module_t *mod);
// The deviation module's URI, without features or deviations; 3 when it has no namespace.
status_t cap_add_devmodval(val_value_t *parent, const qmx_save_deviations_t *savedev);
// With yanglib set, yang-library:1.1 (CAP_YANGLIB_1_1) or 1.0 (CAP_YANGLIB_1_0) with the
// library's module-set id (258 for another type); without it the config-id URI with running's
// transaction id (274 without running datastore). A child with the same URI base is rewritten
// in place, else one is appended; when the id cannot be written an existing child is removed.
status_t cap_add_ids_val(val_value_t *parent, boolean yanglib, uint32_t yanglib_type);
// The first child whose text begins with the prefix.
val_value_t *cap_find_capval_prefix(const val_value_t *parent, const xmlChar *prefix);
