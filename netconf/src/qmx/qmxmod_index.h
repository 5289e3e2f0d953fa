#pragma once
// The best-match index: for each module name the revisions found along the module search
// path, so that a load without revision takes the newest one without listing folders. A
// second index over one explicit path list can stand beside it.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmxmod_result.h"
#include "status.h"

struct hb_tree;

// One name of the index: its results, the one without revision first, then by revision.
struct bestmatch_cb_t {
    xmlChar *modname;
    dlq_hdr_t resultQ;  // qmxmod_search_result_t
};

// Where the index scan puts what it finds.
struct qmxmod_index_target_t {
    hb_tree *index;
    boolean keep_source;  // results keep their file spec
};

// Made empty by module search start-up, freed by its clean-up.
status_t qmxmod_index_init(void);
void qmxmod_index_cleanup(void);

// Scans the module search path into the index once and marks it ready.
status_t qmxmod_setup_bestmatch(void);
boolean qmxmod_bestmatch_ready(void);
// The newest result of the name, or NULL while the index is not ready.
qmxmod_search_result_t *find_bestmatch(const xmlChar *modname);

bestmatch_cb_t *new_bestmatch_cb(const xmlChar *modname);
void free_bestmatch_cb(bestmatch_cb_t *bestmatch);
int32_t compare_bestmatch_keys(const void *key1, const void *key2);
// Files the result under its name; a result equal in name and revision to one already
// there is freed (the first one found stays).
status_t bestmatch_add_result(hb_tree *index, qmxmod_search_result_t *sr);

// A best result of the second index; false ends the walk.
typedef boolean (*qmxmod_bestmatch_walk_fn_t)(const qmxmod_search_result_t *sr, void *cookie);
status_t qmxmod_setup_altpath_bestmatch(const char *pathlist);
status_t qmxmod_walk_altpath_bestmatch(qmxmod_bestmatch_walk_fn_t cbfn, void *cookie);
void qmxmod_clear_altpath_bestmatch(void);

// Builds the best-match module index when best match is on (the index build's status);
// 0 otherwise.
status_t qmx_setup_bestmatch(void);
