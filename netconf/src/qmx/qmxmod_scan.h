#pragma once
// Walks over module folders: every module (or SID) file of a subtree, of a path list or of
// the whole module search path, handed to a callback; the two callbacks that fill a result
// queue and the best-match index.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

// Answer of a file-matching callback that found its file: ends the walk.
inline constexpr status_t QMXMOD_FILE_FOUND = static_cast<status_t>(2003);

// What a subtree walk hands to its callback.
enum qmxmod_walk_mode_t : uint32_t {
    QMXMOD_WALK_MODULES = 0,  // .yang and .yin files
    QMXMOD_WALK_SID = 1,      // .sid files
};

// Folders on the way down a walk, so that a link back up is not entered again.
using qmxmod_folder_chain_t = std::vector<std::pair<dev_t, ino_t>>;

// Opens a folder of a walk: NULL when it cannot be opened or is already on the chain. An
// opened folder is pushed on the chain until qmxmod_close_walk_dir.
DIR *qmxmod_open_walk_dir(const char *path, qmxmod_folder_chain_t &chain);
void qmxmod_close_walk_dir(DIR *dp, qmxmod_folder_chain_t &chain);
// Folder (*isdir) or regular file, from the listing when it tells, else from the file at
// path; false for anything else.
boolean qmxmod_entry_kind(const struct dirent *ep, const char *path, boolean *isdir);

// Calls fn for each entry of the open folder whose name does not start with '.', in listing
// order, while fn answers true.
template <typename Fn>
void qmxmod_each_visible_entry(DIR *dp, Fn &&fn) {
    while (const struct dirent *ep = readdir(dp)) {
        if (ep->d_name[0] != '.' && !fn(ep)) {
            return;
        }
    }
}

// One file of a walk; a non-zero answer ends the walk with it.
typedef status_t (*qmxmod_callback_fn_t)(const char *filespec, void *cookie);

// Walks the folder in buffer (bufflen bytes, reused for every path below it), entering
// subfolders at once, skipping hidden ones, "CVS" and folders already on the way down.
status_t process_subtree_dir(char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn, void *cookie,
                             qmxmod_walk_mode_t mode);
// Module files below the expanded start folder; 0 for a folder that cannot be opened.
status_t qmxmod_process_subtree(const char *startspec, qmxmod_callback_fn_t cbfn, void *cookie);
status_t search_module_pathlist(const char *pathlist, qmxmod_callback_fn_t cbfn, void *cookie);
// The "modules" folder of the root.
status_t search_modules_dir(const char *root, char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn,
                            void *cookie);

// Every module along the search path (or only along pathlist) into a result queue, or, in
// best-match mode, into the index given as target. A scan ended by a failure answers it.
status_t find_all_modules(void *target, boolean bestmatch, const char *pathlist);
status_t qmxmod_find_all_modules(dlq_hdr_t *resultQ);
status_t qmxmod_find_all_modules_qrn_cache(dlq_hdr_t *resultQ);
status_t qmxmod_scan_subtree(const char *startspec, qmxmod_callback_fn_t cbfn, void *cookie);
status_t qmxmod_scan_loadpath(qmxmod_callback_fn_t cbfn, void *cookie);
status_t qmxmod_scan_pathlist(qmxmod_callback_fn_t cbfn, const char *pathlist, void *cookie);

// Reads the module header of the file and appends its result to the queue (cookie).
status_t search_subtree_callback(const char *filespec, void *cookie);
// Reads the module header of the file into the best-match index (cookie: qmxmod_index_target_t).
status_t bestmatch_subtree_callback(const char *filespec, void *cookie);
