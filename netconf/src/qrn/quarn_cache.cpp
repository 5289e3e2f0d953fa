/*
 * Manages downloaded YANG modules as files in a cache folder together with a queue of records that
 * says which modules are there. Copying a module in adds both a file and a record, and the delete
 * and clear paths remove them again, so the two have to be changed together. The queues are not
 * defined here: they are reached through a table of functions given to set_autoload_lists, and
 * until then the accessors return null. The last functions take module text out of a reply and
 * write it to a new file.
 */
#include "quarn_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "qmxmod_dirs.h"
#include "qmxmod_result.h"
#include "quarn_modset.h"
#include "quarn_parse.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// Null and the empty string both mean that there is no revision; the rest of the code relies on
// this test to treat them alike.
bool has_revision(const xmlChar *rev) {
    return rev != nullptr && *rev != 0;
}

// Null equals "", but a missing revision does not match a present one, so it is no wildcard.
bool revisions_equal(const xmlChar *a, const xmlChar *b) {
    if (!has_revision(a) || !has_revision(b)) {
        return !has_revision(a) && !has_revision(b);
    }
    return xml_strcmp(a, b) == 0;
}

// cache folder + "/" + file name; empty when the names are refused or there is no folder.
std::string cache_path(const xmlChar *module, const xmlChar *revision, status_t *res) {
    const char *dir = qmxmod_get_quarn_cache_dir();
    xmlChar *name = qrn_module_file_name(module, revision, res);
    // A refused name has its status set by qrn_module_file_name. If the name is fine and only the
    // folder is missing, the status is set here, so an empty path comes with an error.
    if (!name || !dir) {
        if (name) {
            *res = ERR_OPERATION_FAILED;
        }
        qmx_mem_free(name);
        return {};
    }
    std::string path = std::string(dir) + "/" + C(name);
    qmx_mem_free(name);
    return path;
}

// Drops the record and leaves the file alone. copy_module_to_cache uses it to undo its own record
// when the final rename fails.
void remove_list_record(const xmlChar *module, const xmlChar *revision) {
    if (qmxmod_search_result_t *sr = find_module_in_cache(module, revision)) {
        // Unlinked before it is freed, so the queue never points at released memory.
        dlq_remove(&sr->qhdr);
        qmxmod_free_search_result(sr);
    }
}

// Deletes the file only. The record stays with the caller, which drops it whatever the status is.
status_t delete_record_file(server_cb_t *server_cb, qmxmod_search_result_t *sr) {
    const status_t res = delete_a_module_from_cache(server_cb, sr->module, sr->revision);
    if (res != NO_ERR) {
        log_error("\nError: module not deleted from cache '%s'\n", status_text(res));
    }
    return res;
}

}  // namespace

namespace {
// Returns a reference so that set_autoload_lists can assign through it. The pointer is null until
// then.
const autoload_lists_t *&installed_lists() {
    static const autoload_lists_t *lists = nullptr;
    return lists;
}
}  // namespace

// Only the pointer is kept, so the table must stay valid for as long as the accessors below are
// used.
void set_autoload_lists(const autoload_lists_t *lists) {
    installed_lists() = lists;
}

// A missing table and a missing entry in it both give null, here and in the accessors that follow,
// so callers must check the result.
dlq_hdr_t *autoload_modlibQ(void) {
    const autoload_lists_t *lists = installed_lists();
    return lists && lists->modlibQ ? lists->modlibQ() : nullptr;
}

dlq_hdr_t *autoload_cache_modQ(void) {
    const autoload_lists_t *lists = installed_lists();
    return lists && lists->cache_modQ ? lists->cache_modQ() : nullptr;
}

val_value_t *autoload_cli_valset(void) {
    const autoload_lists_t *lists = installed_lists();
    return lists && lists->cli_valset ? lists->cli_valset() : nullptr;
}

dlq_hdr_t *get_cache_tempQ(void) {
    const autoload_lists_t *lists = installed_lists();
    return lists && lists->cache_tempQ ? lists->cache_tempQ() : nullptr;
}

// The result points into data and must not be used after data is freed.
const xmlChar *qrn_schema_text(const val_value_t *data) {
    if (!data) {
        return nullptr;
    }
    // Text-only content arrives as a string; anything else is no module text.
    if (data->btyp == QMX_BT_STRING) {
        return data->v.str;
    }
    if (val_btype_is_complex(data->btyp)) {
        const val_value_t *child = val_get_first_child(data);
        // Accepts exactly one child, and it must be a string. Two or more children mean structured
        // content, which gives null.
        if (child && !val_get_next_child(child) && child->btyp == QMX_BT_STRING) {
            return child->v.str;
        }
    }
    return nullptr;
}

// The record returned is still linked in the queue; a caller that wants to free it must remove it
// first. Asking without a revision finds only a record that has none.
qmxmod_search_result_t *find_module_in_cache(const xmlChar *module, const xmlChar *revision) {
    dlq_hdr_t *que = autoload_cache_modQ();
    if (!que || !module) {
        return nullptr;
    }
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(que); sr; sr = dlq_nextRec(sr)) {
        if (sr->module && xml_strcmp(sr->module, module) == 0 && revisions_equal(sr->revision, revision)) {
            log_debug3("\n%s@%s.yang exists in cache directory.", C(module),
                       has_revision(revision) ? C(revision) : "");
            return sr;
        }
    }
    return nullptr;
}

// Does not look for duplicates, so the caller checks with find_module_in_cache first. An empty
// revision is stored as null.
status_t add_cache_search_result(const xmlChar *module, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!module, ERR_INT_NULL_PTR);
    qmxmod_search_result_t *sr = qmxmod_new_search_result();
    if (!sr) {
        return ERR_INT_MALLOC_FAILED;
    }
    sr->module = xml_strdup(module);
    sr->revision = has_revision(revision) ? xml_strdup(revision) : nullptr;
    // A null revision is an error only if there was one to copy.
    if (!sr->module || (has_revision(revision) && !sr->revision)) {
        qmxmod_free_search_result(sr);
        return ERR_INT_MALLOC_FAILED;
    }
    sr->res = NO_ERR;
    dlq_hdr_t *que = autoload_cache_modQ();
    if (!que) {
        qmxmod_free_search_result(sr);
        return ERR_OPERATION_FAILED;
    }
    // The queue owns the record from here on; until this point each failure has to free it.
    dlq_enque(&sr->qhdr, que);
    return NO_ERR;
}

// Copies through a temporary file: write, flush, add the record, rename. A cache that is switched
// off and a module already listed both return NO_ERR without copying. Each failure after the
// temporary exists removes it.
status_t copy_module_to_cache(const xmlChar *module, const xmlChar *revision, const xmlChar *source) {
    QMX_RET_IF_MISSING(!module || !source, ERR_INT_NULL_PTR);
    if (!get_autoload_cache()) {
        return NO_ERR;
    }
    if (has_revision(revision)) {
        log_debug2("\n copy_module_to_cache, %s@%s@%s", C(module), C(revision), C(source));
    } else {
        log_debug2("\n copy_module_to_cache, %s@@%s", C(module), C(source));
    }
    if (find_module_in_cache(module, revision)) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    const std::string target = cache_path(module, revision, &res);
    if (target.empty()) {
        return res;
    }
    const int src = open(C(source), O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    // The temporary's name never ends in ".yang", so a scan of the folder never lists it.
    std::string temp = target.substr(0, target.size() - 5) + ".temp.XXXXXX";
    // mkstemp writes the final name into the string, so the later rename and unlink use the real
    // one. For a target "dir/foo.yang" the pattern is "dir/foo.temp.XXXXXX", in the same folder,
    // so the rename does not have to cross file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        close(src);
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    res = qmx_file_copy_fd(src, fd);
    close(src);
    // The copy is flushed before it is renamed in, so a crash never leaves a cut module there.
    const bool synced = fsync(fd) == 0;
    // A separate statement from the flush, so the descriptor is closed even when fsync fails.
    const bool closed = close(fd) == 0;
    // An earlier copy error is kept; a flush or close failure counts only if the copy itself went
    // well.
    if (res == NO_ERR && !(synced && closed)) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (res != NO_ERR) {
        log_error("\nError: copy to temp file failed");
        unlink(temp.c_str());
        return res;
    }
    // Added before the rename because this step can still fail cheaply: nothing but the temporary
    // has to go. If the rename then fails, the record is taken out again.
    if (res = add_cache_search_result(module, revision); res != NO_ERR) {
        unlink(temp.c_str());
        return res;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        // Read first, since logging and unlink can change errno.
        res = status_from_errno();
        log_error("\nError: rename temp file '%s' failed", temp.c_str());
        unlink(temp.c_str());
        remove_list_record(module, revision);
        return res;
    }
    return NO_ERR;
}

// Removes the file and leaves the record to the caller. A file that is already gone counts as a
// failure too, with a warning and the status from errno.
status_t delete_a_module_from_cache(server_cb_t *server_cb, const xmlChar *module, const xmlChar *revision) {
    (void)server_cb;
    log_debug("\n delete_a_module_from_cache: Module: %s, rev: %s", module ? C(module) : "",
              has_revision(revision) ? C(revision) : "");
    status_t res = NO_ERR;
    const std::string path = cache_path(module, revision, &res);
    if (path.empty()) {
        return res;
    }
    if (unlink(path.c_str()) != 0) {
        res = status_from_errno();
        log_warn("\nWarning: remove cache file '%s' failed (%s)", path.c_str(), status_text(res));
    }
    return res;
}

void show_cache(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t format) {
    QMX_RET_IF_MISSING(format < 1 || format > 3, );
    bool first = true;
    const char *dir = qmxmod_get_quarn_cache_dir();
    dlq_hdr_t *que = autoload_cache_modQ();
    for (auto *sr = que ? dlq_firstRec<qmxmod_search_result_t>(que) : nullptr; sr; sr = dlq_nextRec(sr)) {
        // Modules that failed for the session are left out of the listing; without a session there
        // is nothing to check against and all named records are shown.
        if (!sr->module ||
            (session_cb && is_failed_module(sr->module, sr->revision, server_cb, session_cb))) {
            continue;
        }
        std::string line(C(sr->module));
        const bool rev = has_revision(sr->revision);
        if (format == 2 && rev) {
            line += "@";
            line += C(sr->revision);
        } else if (format == 3) {
            line += " ";
            line += dir ? dir : "";
            line += "/";
            line += C(sr->module);
            if (rev) {
                line += "@";
                line += C(sr->revision);
            }
            line += ".yang";
        }
        // The first line starts a log entry and the others are appended to it. The flag is needed
        // because skipped records make the first printed one differ from the first in the queue.
        if (first) {
            log_info("\n%s", line.c_str());
            first = false;
        } else {
            log_info_append("\n%s", line.c_str());
        }
    }
}

// Empties the cache on disk and in memory. The saved module sets are released before the records,
// and the temporary queue is cleaned even if the cache is empty.
void clear_cache(server_cb_t *server_cb, session_cb_t *session_cb) {
    dlq_hdr_t *que = autoload_cache_modQ();
    if (que && !dlq_isEmpty(que)) {
        if ((log_get_debug_level() >= LOG_DEBUG_DEBUG3)) {
            log_debug3("\n Before clear_cache, show cache:");
            show_cache(server_cb, session_cb, 3);
        }
        log_debug3("\nRemoving all saved module sets");
        if (server_cb) {
            free_module_sets(server_cb);
        }
        while (auto *sr = dlq_dequeRec<qmxmod_search_result_t>(que)) {
            // A module that failed for this session keeps its file, but its record is freed like
            // the others.
            if (!session_cb || !is_failed_module(sr->module, sr->revision, server_cb, session_cb)) {
                (void)delete_record_file(server_cb, sr);
            }
            qmxmod_free_search_result(sr);
        }
    }
    if (dlq_hdr_t *tempQ = get_cache_tempQ()) {
        qmxmod_clean_search_resultQ(tempQ);
    }
    if ((log_get_debug_level() >= LOG_DEBUG_DEBUG3)) {
        log_debug3("\n After clear_cache, show cache:");
        show_cache(server_cb, session_cb, 3);
    }
}

// Handles clear before delete. If both are given, the delete normally finds an empty queue and
// does nothing.
status_t do_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    log_debug3("\ndo_cache: %s", line ? C(line) : "");
    status_t res = NO_ERR;
    // The length is clamped so that the pointer cannot pass the end of the line. With a line of 5
    // characters and len 9 it stops at 5, and the parameters are empty.
    const xmlChar *params = line ? line + std::min<size_t>(len, xml_strlen(line)) : X("");
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, params, &res);
    // A status other than NO_ERR stops here even if a value set came back, which is why it is
    // freed on this path too.
    if (!valset || res != NO_ERR) {
        val_free_value(valset);
        return res == NO_ERR ? ERR_MISSING_PARAMETER : res;
    }
    if (val_find_child(valset, nullptr, X("clear"))) {
        clear_cache(server_cb, session_cb);
    }
    const val_value_t *delval = val_find_child(valset, nullptr, X("delete"));
    const val_value_t *revval = val_find_child(valset, nullptr, X("revision"));
    const xmlChar *module = delval ? delval->v.str : nullptr;
    const xmlChar *revision = revval ? revval->v.str : nullptr;
    if (module) {
        if (has_revision(revision)) {
            log_debug3("\n delete_cache, %s@%s", C(module), C(revision));
        } else {
            log_debug3("\n delete_cache, %s", C(module));
        }
        qmxmod_search_result_t *next = nullptr;
        dlq_hdr_t *que = autoload_cache_modQ();
        for (auto *sr = que ? dlq_firstRec<qmxmod_search_result_t>(que) : nullptr; sr; sr = next) {
            // Taken before the record can be unlinked and freed below.
            next = dlq_nextRec(sr);
            if (!sr->module || xml_strcmp(sr->module, module) != 0) {
                continue;
            }
            // The module is cached with a revision but the command names none. Nothing is deleted,
            // because the user has to say which one is meant.
            if (has_revision(sr->revision) && !has_revision(revision)) {
                log_warn("\nWarning: module '%s' revision is missing.", C(module));
                break;
            }
            // Another revision of the same module; the search goes on, since the wanted one may
            // come later.
            if (has_revision(sr->revision) && xml_strcmp(sr->revision, revision) != 0) {
                log_warn("\nWarning: module '%s' revision '%s' is wrong.", C(module), C(revision));
                continue;
            }
            // Reached with equal revisions, with none on either side, or with one asked for while
            // the record has none. The first two delete the file and the record and stop; the
            // third is passed over.
            if (has_revision(sr->revision) || !has_revision(revision)) {
                (void)delete_record_file(server_cb, sr);
                dlq_remove(&sr->qhdr);
                qmxmod_free_search_result(sr);
                break;
            }
        }
    }
    val_free_value(valset);
    return res;
}

// With the save option on, the records are released and the files stay for later use. Otherwise
// clear_cache deletes the files as well.
void release_module_cache(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (dlq_hdr_t *tempQ = get_cache_tempQ()) {
        qmxmod_clean_search_resultQ(tempQ);
    }
    if (get_autoload_save_cache()) {
        if (dlq_hdr_t *que = autoload_cache_modQ()) {
            qmxmod_clean_search_resultQ(que);
        }
        return;
    }
    clear_cache(server_cb, session_cb);
}

// Never overwrites: O_EXCL makes an existing file an error, with its own status so that callers
// can tell it from other failures. Null text creates an empty file. Only the owner can read or
// write the result.
status_t qrn_write_new_file(const char *path, const xmlChar *text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? ERR_DATA_EXISTS : status_from_errno();
    }
    // No fsync: the autoload chain writes one file per fetched module into the session's
    // temporary folder, which a crash loses anyway, and a disk flush per module kept the next
    // <get-schema> waiting on the disk. The cache's own copy is synced before it is renamed in.
    bool ok = qmx_file_write_all(fd, text ? C(text) : "", text ? xml_strlen(text) : 0) == NO_ERR;
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    // A partial file is removed; left in place it would also make the next attempt fail with
    // ERR_DATA_EXISTS.
    if (!ok) {
        unlink(path);
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return NO_ERR;
}

// Writes the schema text of a reply to the current working directory. With skip set the reply is
// logged and nothing is written.
status_t save_schema_to_target_dir(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                                   boolean skip, val_value_t *data) {
    (void)session_cb;
    log_debug("\nGot get schema reply for '%s' r'%s'", module ? C(module) : "",
              has_revision(revision) ? C(revision) : "");
    log_debug2("\n*** output <get-schema> result \n   module '%s'\n   revision '%s'", module ? C(module) : "",
               has_revision(revision) ? C(revision) : "none");
    if (skip) {
        return NO_ERR;
    }
    // Both names become part of the path built below, so they are checked before that.
    if (!module || !qrn_server_module_ok(module, revision)) {
        return ERR_INVALID_VALUE;
    }
    char cwd[8192];
    if (!getcwd(cwd, sizeof cwd)) {
        log_error("\nGet CWD failure\n");
        return ERR_OPERATION_FAILED;
    }
    const std::string path =
        std::string(cwd) + "/" + C(module) + "@" + (has_revision(revision) ? C(revision) : "none") + ".yang";
    // Points into data, so nothing has to be freed here.
    const xmlChar *text = data ? qrn_schema_text(data) : nullptr;
    if (!text) {
        return ERR_DATA_MISSING;
    }
    const status_t res = qrn_write_new_file(path.c_str(), text);
    // The existing file stays as it was, and the caller still receives ERR_DATA_EXISTS.
    if (res == ERR_DATA_EXISTS) {
        log_debug2("\nfile '%s' already exists", path.c_str());
    }
    return res;
}
