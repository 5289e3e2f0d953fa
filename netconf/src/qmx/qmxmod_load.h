#pragma once
// Loading modules by name or by file: the library's own modules, the client engine's,
// the modules of a session (autoload), deviation modules, and every import and include the
// parser meets. A module is reused from the registry or found along the module search path
// and handed to the YANG parser.
//
// Names that come from a server (autoload) or from an import or include must be YANG
// identifiers with revision dates: only the library's own callers may name a file instead.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_loadhook.h"
#include "qmxmod_result.h"
#include "status.h"
#include "yang.h"

// Makes the main module modname a registered module. A module already registered with that
// revision (or the default one, without a revision) is reused; otherwise the file is found
// along the module search path (the best-match revision of the search-path index when none
// is asked for, then any revision when that file is missing) and parsed, with its imports,
// includes and deviations (saved in savedevQ, or in the mount point's queue inside a
// schema-mount context). The library's own callers may give a file name instead of a module
// name. NO_ERR with *retmod (may be NULL) set to the module, borrowed from the registry and
// marked supported. Otherwise the status, logged at info: ERR_MODULE_NOT_FOUND,
// ERR_EXPECTING_MODULE for a submodule, ERR_WRONG_VERSION when only another revision than the
// one asked for exists, ERR_OPERATION_FAILED when the module parsed but counted errors (it
// may then be registered all the same, with a warning), or the parser's status.
status_t qmxmod_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                            qmx_module_t **retmod);
// Into the session's module queue; tried modules in skipQ are answered from it (except for
// "riro-vazaduv").
status_t qmxmod_autoload_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                dlq_hdr_t *sessionQ, dlq_hdr_t *skipQ, qmx_module_t **retmod);
// Not a registry lookup (that is qmx_find_module): finds the module's file along the search
// path and reads only its header and revisions, registering nothing. A new search result the
// caller frees with qmxmod_free_search_result; NULL when not found (logged at debug2) or out
// of memory. A registered module of that name and revision answers without reading a file.
qmxmod_search_result_t *qmxmod_find_module(const xmlChar *modname, const xmlChar *revision);
status_t qmxmod_load_deviation(const xmlChar *devname, dlq_hdr_t *savedevQ);
status_t qmxmod_load_hidden_deviation(const xmlChar *devname, dlq_hdr_t *savedevQ);
// The caller owns (and frees) the returned control block.
yang_pcb_t *qmxmod_load_module_ex(const xmlChar *modname, const xmlChar *revision, boolean module_only,
                                  boolean savetkc, boolean keepmode, boolean docmode, dlq_hdr_t *savedevQ,
                                  status_t *res);
yang_pcb_t *qmxmod_load_module_diff(const xmlChar *modname, const xmlChar *revision, boolean module_only,
                                    const char *altpath, dlq_hdr_t *savedevQ, status_t *res);
// The parser's load for an include (YANG_PT_INCLUDE) or import (YANG_PT_IMPORT).
status_t qmxmod_load_import_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                                   uint32_t ptyp, qmx_module_t *parent, qmx_module_t **retmod);
// The table through which the schema core loads a module on first use (qmx_loadhook.h):
// qmxmod_load_module, and qmxmod_load_import_module for an import. qmxmod_init installs it.
const qmx_loader_t *qmxmod_loader(void);

// True when a load without revision would take the best-match revision.
boolean qmxmod_use_bestmatch(const xmlChar *revision);

// The revision comes from the best-match index when none is given; a revision not found is
// looked for again without one.
status_t load_module_bestmatch(yang_pcb_t *pcb, uint32_t ptyp, const xmlChar *modname,
                               const xmlChar *revision, qmx_module_t **retmod);
