#pragma once
// A hash of the names of the groupings of one queue, kept beside it (a module's top-level
// groupings, and those nested in a grouping or an object), so that finding a grouping by name
// costs the same among ten or twenty thousand of them as among ten. The index holds no grouping
// of its own: it points at those of the queue.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct grp_template_t;

struct grp_index_t {
    grp_template_t **slots;  // open addressing; NULL is free
    uint32_t size;           // a power of two
    uint32_t used;
};

// Adds grp under its name to *index, making the index on first call. A name already held
// keeps its grouping. On failure the index is freed and *index set to NULL: callers then scan
// the queue, so a missing index is never a wrong answer. NO_ERR or ERR_INT_MALLOC_FAILED.
status_t grp_index_add(grp_index_t **index, grp_template_t *grp);
// The grouping of that name, or NULL.
grp_template_t *grp_index_find(const grp_index_t *index, const xmlChar *name);
// Makes *index again from the groupings of que (after groupings left it); as grp_index_add on
// failure. Nothing is made for an empty queue. An index already there keeps its record (copies
// of an object share their original's) and is refilled in place: after groupings left, its
// table has room and nothing is allocated.
status_t grp_index_rebuild(grp_index_t **index, dlq_hdr_t *que);
// Frees the index; NULL is ignored.
void grp_index_free(grp_index_t *index);
