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
#include "qmxmod_result.h"
#include "status.h"
#include "yang.h"

status_t qmxmod_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                            qmx_module_t **retmod);
// Into the session's module queue; tried modules in skipQ are answered from it (except for
// "riro-vazaduv").
status_t qmxmod_autoload_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                dlq_hdr_t *sessionQ, dlq_hdr_t *skipQ, qmx_module_t **retmod);
// Reads only the module header; NULL when not found.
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
// True when a load without revision would take the best-match revision.
boolean qmxmod_use_bestmatch(const xmlChar *revision);

// The revision comes from the best-match index when none is given; a revision not found is
// looked for again without one.
status_t load_module_bestmatch(yang_pcb_t *pcb, uint32_t ptyp, const xmlChar *modname,
                               const xmlChar *revision, qmx_module_t **retmod);
