#pragma once
// The search for one module file: reuse of a registered module, the folders of the module
// search path in their order, the candidates of one folder and the hand-over to the parser.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "yang.h"

// How try_module reads its buffer.
enum qmxmod_cand_kind_t : uint32_t {
    QMXMOD_CAND_YANG = 1,       // folder + name[@revision].yang
    QMXMOD_CAND_YIN = 2,        // folder + name[@revision].yin
    QMXMOD_CAND_YANG_SPEC = 3,  // the buffer is the file spec, YANG
    QMXMOD_CAND_YIN_SPEC = 4,   // the buffer is the file spec, YIN
};

// One load of the module: reuse, substitution, then the search along the roots.
status_t load_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb, uint32_t ptyp,
                     qmx_module_t **retmod);

// Hands one candidate to the parser; *found tells whether the search ends here.
status_t try_module(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                    const xmlChar *modname, const xmlChar *revision, qmxmod_cand_kind_t kind, boolean usebuff,
                    boolean *found, yang_pcb_t *pcb, uint32_t ptyp);
status_t scan_module_in_dir(yang_pcb_t *pcb, uint32_t ptyp, char *buffer, const xmlChar *modname,
                            const xmlChar *revision, boolean *found);
status_t search_root_dir(const char *root, char *buffer, const xmlChar *modname, const xmlChar *revision,
                         yang_pcb_t *pcb, uint32_t ptyp, boolean usemodules, boolean *found);
status_t check_module_pathlist(const char *pathlist, char *buffer, const xmlChar *modname,
                               const xmlChar *revision, yang_pcb_t *pcb, uint32_t ptyp, boolean *found);

// Records a failed load in the block (not in search-only, private-queue or keep-going
// mode, not for 314, not twice).
status_t add_failed_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb, status_t res);
// The failed-module record of the name (and revision when both have one), or NULL.
yang_node_t *find_failed_module(const yang_pcb_t *pcb, const xmlChar *modname, const xmlChar *revision);
