// Subtree walks over module folders and the whole-path module scan.

#include "qmxmod_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_index.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "xml_util.h"
#include "yang_pcb.h"

namespace {

bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

// Only the text after the last dot counts, so "a.b.yang" is a module file. The comparison is
// case-sensitive: "a.YANG" is passed over.
bool wanted_file(std::string_view name, qmxmod_walk_mode_t mode) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string_view ext = name.substr(dot + 1);
    return mode == QMXMOD_WALK_SID ? ext == "sid" : (ext == "yang" || ext == "yin");
}

// Declared ahead because walk_entry and walk_dir call each other, one level of recursion for each
// folder level.
status_t walk_dir(char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn, void *cookie,
                  qmxmod_walk_mode_t mode, qmxmod_folder_chain_t &chain);

// One entry of a folder whose path (ending in '/') fills buffer up to len.
status_t walk_entry(const struct dirent *ep, char *buffer, size_t len, uint32_t bufflen,
                    qmxmod_callback_fn_t cbfn, void *cookie, qmxmod_walk_mode_t mode,
                    qmxmod_folder_chain_t &chain) {
    const char *name = ep->d_name;
    const size_t namelen = strlen(name);
    // The name and its terminating NUL must fit behind the folder path. With 2048 bytes and len
    // 2040, a name of 7 characters still fits and one of 8 is skipped, without ending the walk.
    if (len + namelen >= bufflen) {
        return NO_ERR;
    }
    memcpy(buffer + len, name, namelen + 1);
    boolean isdir = false;
    status_t res = NO_ERR;
    if (qmxmod_entry_kind(ep, buffer, &isdir)) {
        if (isdir && strcmp(name, "CVS") != 0) {
            res = walk_dir(buffer, bufflen, cbfn, cookie, mode, chain);
        } else if (!isdir && wanted_file(name, mode)) {
            res = cbfn(buffer, cookie);
        }
    }
    // The buffer is shared by all levels and a subfolder walk has written past len. Cutting it
    // back restores the folder path for the next entry and for the caller.
    buffer[len] = '\0';
    return res;
}

// Walks one folder depth first, extending the path in buffer in place. The first status other than
// NO_ERR, from a callback or a deeper folder, stops the listing at each level and travels up
// unchanged.
status_t walk_dir(char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn, void *cookie,
                  qmxmod_walk_mode_t mode, qmxmod_folder_chain_t &chain) {
    size_t len = strlen(buffer);
    // Must come before the separator test below, which reads buffer[len - 1].
    if (len == 0) {
        return NO_ERR;
    }
    // Keeps room for the added '/', the NUL and a short name. With 2048 bytes a folder path of
    // 2039 characters is accepted and one of 2040 ends the walk with an error, unlike an overlong
    // entry, which is only skipped.
    if (len + 8 >= bufflen) {
        log_error("\nError: pathspec too long '%s'\n", buffer);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (!is_sep(buffer[len - 1])) {
        buffer[len++] = '/';
        buffer[len] = '\0';
    }
    // A folder that cannot be opened, or that is already being walked further up, counts as empty,
    // so its siblings are still visited.
    DIR *dp = qmxmod_open_walk_dir(buffer, chain);
    if (!dp) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        res = walk_entry(ep, buffer, len, bufflen, cbfn, cookie, mode, chain);
        return res == NO_ERR;
    });
    // Runs after a failed entry too, so the chain and the open folders stay in step at every
    // level.
    qmxmod_close_walk_dir(dp, chain);
    return res;
}

// A 2048-byte walk buffer holding a copy of the start folder.
status_t walk_from(const char *start, qmxmod_callback_fn_t cbfn, void *cookie, qmxmod_walk_mode_t mode) {
    const size_t len = strlen(start);
    if (len >= QMXMOD_MAX_PATHLEN) {
        log_error("\nError: startspec too long '%s'\n", start);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The walk writes longer paths into its buffer, so it gets a copy and start itself is left
    // unchanged.
    memcpy(buf, start, len + 1);
    status_t res = process_subtree_dir(buf, QMXMOD_MAX_PATHLEN, cbfn, cookie, mode);
    qmx_mem_free(buf);
    return res;
}

}  // namespace

DIR *qmxmod_open_walk_dir(const char *path, qmxmod_folder_chain_t &chain) {
    DIR *dp = opendir(path);
    if (!dp) {
        return nullptr;
    }
    struct stat sb;
    // Device and inode identify the folder whatever path led to it, which is how a link back to a
    // parent is noticed and endless recursion avoided. Only folders still open are on the chain,
    // so a folder reached through two sibling links is walked twice.
    if (fstat(dirfd(dp), &sb) != 0 ||
        std::find(chain.begin(), chain.end(), std::pair{sb.st_dev, sb.st_ino}) != chain.end()) {
        closedir(dp);
        return nullptr;
    }
    chain.emplace_back(sb.st_dev, sb.st_ino);
    return dp;
}

void qmxmod_close_walk_dir(DIR *dp, qmxmod_folder_chain_t &chain) {
    // Removes the newest pair without looking at dp, so folders must be closed in the reverse
    // order of opening.
    chain.pop_back();
    closedir(dp);
}

boolean qmxmod_entry_kind(const struct dirent *ep, const char *path, boolean *isdir) {
    if (ep->d_type == DT_DIR || ep->d_type == DT_REG) {
        *isdir = ep->d_type == DT_DIR;
        return true;
    }
    // Reached for symbolic links and for file systems that do not report a type. stat follows
    // links, so a link to a folder counts as a folder, and a dangling link answers false.
    struct stat sb;
    if (stat(path, &sb) != 0) {
        return false;
    }
    *isdir = S_ISDIR(sb.st_mode);
    return *isdir || S_ISREG(sb.st_mode);
}

status_t process_subtree_dir(char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn, void *cookie,
                             qmxmod_walk_mode_t mode) {
    QMX_RET_IF_MISSING(!buffer || !cbfn, ERR_MISSING_PARAMETER);
    // Each walk starts with an empty chain, so loop detection does not carry over from one start
    // folder to the next.
    qmxmod_folder_chain_t chain;
    return walk_dir(buffer, bufflen, cbfn, cookie, mode, chain);
}

status_t qmxmod_process_subtree(const char *startspec, qmxmod_callback_fn_t cbfn, void *cookie) {
    QMX_RET_IF_MISSING(!startspec || !cbfn, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    xmlChar *expanded = qmx_get_source(to_xml(startspec), &res);
    if (!expanded) {
        return res;
    }
    // A missing folder is not a failure: a path list may name folders that do not exist, and the
    // scan goes on with the next one.
    if (!qmxmod_test_dirspec(to_char(expanded))) {
        log_debug("\nqmxmod: could not open directory '%s'\n", to_char(expanded));
        qmx_mem_free(expanded);
        return NO_ERR;
    }
    res = walk_from(to_char(expanded), cbfn, cookie, QMXMOD_WALK_MODULES);
    qmx_mem_free(expanded);
    return res;
}

// Walks the entries in list order and stops at the first failure. Results that the callback stored
// before that stay with the cookie.
status_t search_module_pathlist(const char *pathlist, qmxmod_callback_fn_t cbfn, void *cookie) {
    QMX_RET_IF_MISSING(!pathlist, ERR_MISSING_PARAMETER);
    QMX_RET_QUIET_IF_MISSING(!cbfn, ERR_MISSING_PARAMETER);
    char entry[QMXMOD_MAX_PATHLEN];
    status_t res = NO_ERR;
    const char *cursor = pathlist;
    while (qmxmod_next_path_entry(&cursor, entry, sizeof(entry), &res)) {
        if (strlen(entry) > QMXMOD_MAX_PATHLEN - 2) {
            log_error("\nError: startspec too long '%s'\n", entry);
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        res = qmxmod_process_subtree(entry, cbfn, cookie);
        if (res != NO_ERR) {
            return res;
        }
    }
    // A failed walk has already returned inside the loop, so a status left here comes from
    // splitting the list.
    if (res != NO_ERR) {
        log_error("\nError: startspec too long '%s'\n", cursor);
    }
    return res;
}

status_t search_modules_dir(const char *root, char *buffer, uint32_t bufflen, qmxmod_callback_fn_t cbfn,
                            void *cookie) {
    uint32_t len = 0;
    status_t res = make_pathspec(buffer, bufflen, root, "modules", &len);
    if (res != NO_ERR) {
        return res;
    }
    // The limit of two less than the buffer size leaves room for the '/' that walk_dir adds and
    // the NUL.
    if (len > QMXMOD_MAX_PATHLEN - 2) {
        log_error("\nError: startspec too long '%s'\n", buffer);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return qmxmod_process_subtree(buffer, cbfn, cookie);
}

namespace {

// The module search path in its scan order; the first failure ends the scan.
status_t scan_search_path(char *buf, qmxmod_callback_fn_t cbfn, void *target, boolean bestmatch) {
    const char *loadpath = qmxmod_get_loadpath();
    const char *modpath = qmxmod_get_modpath();
    status_t res = NO_ERR;
    for (const char *list : {loadpath, modpath}) {
        // The status test keeps the second list from being scanned, and from overwriting res,
        // after the first one failed.
        if (list && res == NO_ERR) {
            res = search_module_pathlist(list, cbfn, target);
        }
    }
    // In best-match mode a configured load path or module path replaces the default folders below.
    // A full search goes on to them as well, so one module can be reported from several places.
    if (res != NO_ERR || (bestmatch && (loadpath || modpath))) {
        return res;
    }
    for (const char *root : {qmxmod_get_home(), qmxmod_get_tesk_home(), qmxmod_get_tesk_install()}) {
        if (root) {
            res = search_modules_dir(root, buf, QMXMOD_MAX_PATHLEN, cbfn, target);
            if (res != NO_ERR) {
                return res;
            }
        }
    }
    if (const char *pwd = qmxmod_get_pwd()) {
        res = search_modules_dir(pwd, buf, QMXMOD_MAX_PATHLEN, cbfn, target);
    }
    if (const char *cache = qmxmod_get_quarn_cache_dir()) {
        status_t cacheres = search_modules_dir(cache, buf, QMXMOD_MAX_PATHLEN, cbfn, target);
        // The cache folder is scanned whatever the previous scan answered, and the earlier failure
        // takes precedence over the one from the cache.
        res = res != NO_ERR ? res : cacheres;
    }
    return res;
}

}  // namespace

status_t find_all_modules(void *target, boolean bestmatch, const char *pathlist) {
    // The mode also fixes the type behind target: qmxmod_index_target_t for best match, a
    // dlq_hdr_t queue otherwise. The callbacks cast it unchecked, so the two must agree.
    qmxmod_callback_fn_t cbfn = bestmatch ? bestmatch_subtree_callback : search_subtree_callback;
    if (pathlist) {
        return search_module_pathlist(pathlist, cbfn, target);
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = scan_search_path(buf, cbfn, target, bestmatch);
    qmx_mem_free(buf);
    return res;
}

// Results are appended to whatever resultQ holds, and after a failure those found so far remain
// there. The caller frees them, for instance with qmxmod_clean_search_resultQ.
status_t qmxmod_find_all_modules(dlq_hdr_t *resultQ) {
    QMX_RET_QUIET_IF_MISSING(!resultQ, ERR_MISSING_PARAMETER);
    return find_all_modules(resultQ, false, nullptr);
}

status_t qmxmod_find_all_modules_qrn_cache(dlq_hdr_t *resultQ) {
    QMX_RET_QUIET_IF_MISSING(!resultQ, ERR_INT_NULL_PTR);
    const char *work = qmxmod_get_teskdir();
    if (!work) {
        return NO_ERR;
    }
    // len leaves out the NUL, hence the extra byte below: for "/w" it is 2 + 13 = 15 and 16 bytes
    // are allocated.
    const size_t len = strlen(work) + strlen("/.quarn_cache");
    auto *path = static_cast<char *>(qmx_mem_alloc(len + 1));
    if (!path) {
        return ERR_INT_MALLOC_FAILED;
    }
    strcpy(path, work);
    strcat(path, "/.quarn_cache");
    // An overlong path or a failed scan is not passed on: once the path is allocated the answer is
    // NO_ERR, and the caller sees only what reached the queue.
    if (len > QMXMOD_MAX_PATHLEN - 2) {
        log_error("\nError: startspec too long '%s'\n", path);
    } else {
        (void)qmxmod_process_subtree(path, search_subtree_callback, resultQ);
    }
    qmx_mem_free(path);
    return NO_ERR;
}

status_t qmxmod_scan_subtree(const char *startspec, qmxmod_callback_fn_t cbfn, void *cookie) {
    QMX_RET_QUIET_IF_MISSING(!startspec || !cbfn, ERR_MISSING_PARAMETER);
    // Tests the text as given. Expansion can lengthen it, so walk_from checks the expanded path
    // again.
    if (strlen(startspec) > QMXMOD_MAX_PATHLEN - 2) {
        log_error("\nError: startspec too long '%s'\n", startspec);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return qmxmod_process_subtree(startspec, cbfn, cookie);
}

status_t qmxmod_scan_loadpath(qmxmod_callback_fn_t cbfn, void *cookie) {
    const char *loadpath = qmxmod_get_loadpath();
    if (!loadpath) {
        return NO_ERR;
    }
    log_debug4("\nqmxmod: Scanning load path '%s'", loadpath);
    return search_module_pathlist(loadpath, cbfn, cookie);
}

status_t qmxmod_scan_pathlist(qmxmod_callback_fn_t cbfn, const char *pathlist, void *cookie) {
    QMX_RET_QUIET_IF_MISSING(!pathlist, NO_ERR);
    log_debug4("\nqmxmod: Scanning load path '%s'", pathlist);
    return search_module_pathlist(pathlist, cbfn, cookie);
}

// ---------------------------------------------------------------- scan callbacks

namespace {

// Reads the header of the module file in search-only mode; the block holds what was read.
status_t read_module_header(const char *filespec, yang_pcb_t **pcb, qmx_module_t **mod) {
    *mod = nullptr;
    *pcb = yang_new_pcb();
    // A null block is the sign by which both callbacks tell lack of memory from an unreadable
    // file. Otherwise the caller must free the block, even when the load fails.
    if (!*pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    (*pcb)->searchmode = true;
    return load_module_bestmatch(*pcb, YANG_PT_TOP, to_xml(filespec), nullptr, mod);
}

}  // namespace

status_t search_subtree_callback(const char *filespec, void *cookie) {
    QMX_RET_IF_MISSING(!cookie, ERR_INT_INVALID_VALUE);
    yang_pcb_t *pcb = nullptr;
    qmx_module_t *mod = nullptr;
    status_t res = read_module_header(filespec, &pcb, &mod);
    if (res == NO_ERR && mod) {
        qmxmod_search_result_t *sr = new_found_search_result(mod);
        if (sr) {
            dlq_enque(&sr->qhdr, static_cast<dlq_hdr_t *>(cookie));
        } else {
            res = ERR_INT_MALLOC_FAILED;
        }
    } else {
        log_debug2("\nFind module '%s' failed (%s)", filespec, status_text(res));
        // A file that cannot be read as a module is skipped so that it does not end the whole
        // scan; only a block that could not be made does.
        res = pcb ? NO_ERR : res;
    }
    // Freed last, because the module belongs to the block and the search result had to copy its
    // texts first.
    yang_free_pcb(pcb);
    return res;
}

namespace {

// Makes a smaller record than qmxmod_new_search_result_ex: namespace and belongsto stay null, and
// the source is copied only on request. A null copy counts as a failure only where there was a
// text to copy.
qmxmod_search_result_t *index_result(const qmx_module_t *mod, boolean keep_source) {
    qmxmod_search_result_t *sr = qmxmod_new_search_result();
    if (!sr) {
        return nullptr;
    }
    sr->module = xml_strdup(mod->name);
    sr->revision = mod->version ? xml_strdup(mod->version) : nullptr;
    sr->source = keep_source && mod->source ? xml_strdup(mod->source) : nullptr;
    if (!sr->module || (mod->version && !sr->revision) || (keep_source && mod->source && !sr->source)) {
        qmxmod_free_search_result(sr);
        return nullptr;
    }
    if (mod->ismod) {
        sr->flags |= QMXMOD_SR_FL_ISMOD;
    }
    return sr;
}

}  // namespace

status_t bestmatch_subtree_callback(const char *filespec, void *cookie) {
    QMX_RET_IF_MISSING(!cookie, ERR_INT_INVALID_VALUE);
    auto *target = static_cast<qmxmod_index_target_t *>(cookie);
    yang_pcb_t *pcb = nullptr;
    qmx_module_t *mod = nullptr;
    status_t res = read_module_header(filespec, &pcb, &mod);
    if (res != NO_ERR || !mod) {
        log_debug4("\nFind module '%s' failed (%s)", filespec, status_text(res));
        const bool read = pcb != nullptr;  // only a block that could not be made ends the walk
        yang_free_pcb(pcb);
        return read ? NO_ERR : res;
    }
    qmxmod_search_result_t *sr = mod->name ? index_result(mod, target->keep_source) : nullptr;
    // The result holds its own copies by now, so the block can go before the index is updated; mod
    // must not be used after this.
    yang_free_pcb(pcb);
    if (!sr) {
        return ERR_INT_MALLOC_FAILED;
    }
    return bestmatch_add_result(target->index, sr);
}
