#pragma once
// The parts of the module registry that reach into schema definitions: typedef and
// grouping searches over one queue, removal of obsolete objects, and freeing a module's
// data definitions and deviations.

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"

struct typ_template_t;
struct grp_template_t;

// First typedef of that name (templates without a name are passed over).
typ_template_t *qmx_find_type_que(dlq_hdr_t *que, const xmlChar *typname);
// First grouping of that name.
grp_template_t *qmx_find_grouping_que(dlq_hdr_t *que, const xmlChar *grpname);
// The same answer through index, the name index kept beside que, when there is one (it keeps
// the first grouping of a name, as the scan finds it); a scan of que when index is NULL.
grp_template_t *qmx_find_grouping_indexed(dlq_hdr_t *que, const grp_index_t *index, const xmlChar *grpname);

// Removes the obsolete objects of the module's top-level objects and, for a main module,
// of each submodule's.
void qmx_delete_mod_obsolete_objects(qmx_module_t *mod);
// The same for every default revision of the current module queue.
void qmx_delete_all_obsolete_objects(void);

// Frees the module's data-definition templates (every object below them goes with them).
void qmx_clean_mod_datadefs(qmx_module_t *mod);
// Frees the module's deviation records with their deviates.
void qmx_clean_mod_deviations(qmx_module_t *mod);
