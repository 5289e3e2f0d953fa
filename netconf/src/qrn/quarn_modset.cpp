/*
 * Learns which YANG modules a server has from its modules-state data and keeps the result in three
 * places: a queue of records in server_cb, the manager session's capability list and an optional
 * disk cache. check_autoload_use_searchresultq picks the source: a record in memory or a cached
 * file with the same content id, or else a request to the server. A reply or a cached file then
 * passes through save_sm_modcap to be stored, after which autoload goes on to choose the modules
 * to fetch. Session flags tie the steps together: first_request_pending means a reply is awaited,
 * and yanglib_continue that the follow-up steps are still due. A non-null cur_rootcb turns the
 * same path to a mount point, whose modules stay out of the capability list.
 */
#include "quarn_modset.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cap.h"
#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod_dirs.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qmxmod_scan.h"
#include "quarn_autoload.h"
#include "quarn_cache.h"
#include "quarn_caps.h"
#include "quarn_parse.h"
#include "quarn_sm.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "sm.h"
#include "val.h"
#include "val_dump.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

using qmx_text::C;
using qmx_text::X;

constexpr const char *YANGLIB_MOD = "ietf-yang-library";
constexpr const char *MODSTATE_FILE = "modstate.xml";
constexpr const char *LOCALHOST = "127.0.0.1";

xmlChar *dup_or_null(const xmlChar *text) {
    return text ? xml_strdup(text) : nullptr;
}

// A child of a YANG-library node, by name: below a mount point the reply parser may have kept the
// library as generic data, without its module.
const val_value_t *yl_child(const val_value_t *parent, const char *name) {
    return parent ? val_find_child(parent, nullptr, X(name)) : nullptr;
}
// Null stands both for an absent child and for one of a complex type, so v.str is read on simple
// types only. Callers treat null as "not given".
const xmlChar *yl_text(const val_value_t *parent, const char *name) {
    const val_value_t *child = yl_child(parent, name);
    return child && !val_btype_is_complex(child->btyp) ? child->v.str : nullptr;
}

// Null means the session works on the server's own library; otherwise the library of the mount
// point described by the result is meant.
sm_rootcb_t *current_root(const session_cb_t *session_cb) {
    return static_cast<sm_rootcb_t *>(session_cb->cur_rootcb);
}

// Null equals nothing, not even another null. A caller for which two absent values should count as
// equal has to test for that first, as match_module_set_cb does with the root.
bool same_text(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

// Appends "sep" then each value of the named children once, separated by ",".
void append_values(std::string &uri, const val_value_t *entry, const char *child, const char *key,
                   const char *term, status_t *res) {
    std::string values;
    for (const val_value_t *val = yl_child(entry, child); val; val = val_next_child_same(val)) {
        // Without a key the children are leaf-list values themselves; with one, each child is a
        // list entry and its key leaf gives the text.
        const xmlChar *text =
            key ? yl_text(val, key) : (val_btype_is_complex(val->btyp) ? nullptr : val->v.str);
        // The uri is only touched after the loop, so an unreadable child leaves it as it was and
        // the caller sees the failure in res alone.
        if (!text) {
            *res = ERR_MISSING_PARAMETER;
            return;
        }
        // With "ab,c" collected, the name "a" is searched as ",a," in ",ab,c,". That finds
        // nothing, so "a" is added and not mistaken for a part of "ab".
        const std::string one(C(text));
        // Each name once: a comma-bounded search of what is there.
        if (("," + values + ",").find("," + one + ",") != std::string::npos) {
            continue;
        }
        if (!values.empty()) {
            values += ",";
        }
        values += one;
    }
    // No values means no term at all: a module without features gets no "&features=" in its
    // capability.
    if (!values.empty()) {
        uri += "&";
        uri += term;
        uri += values;
    }
}

// The key of a session's YANG-library cache: the manager session's address and port.
status_t cache_key(session_cb_t *session_cb, const xmlChar **address, uint16_t *port) {
    // The address handed out is borrowed from the session block and not a copy: the caller must
    // not free it, nor use it after the manager session has ended.
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (!scb || !scb->peeraddr || scb->peerport == 0) {
        return ERR_OPERATION_FAILED;
    }
    *address = scb->peeraddr;
    *port = scb->peerport;
    return NO_ERR;
}

// Loads the YANG library module on first use. res is set on each path, so a null result always
// comes with a reason.
obj_template_t *modules_state_obj(status_t *res) {
    qmx_module_t *mod = qmx_find_module(X(YANGLIB_MOD), nullptr);
    if (!mod && qmxmod_load_module(X(YANGLIB_MOD), nullptr, nullptr, &mod) != NO_ERR) {
        mod = nullptr;
    }
    if (!mod) {
        *res = ERR_MODULE_NOT_FOUND;
        return nullptr;
    }
    obj_template_t *obj = obj_find_template_top(mod, X(YANGLIB_MOD), X("modules-state"));
    *res = obj ? NO_ERR : ERR_DEFINITION_NOT_FOUND;
    return obj;
}

struct modstate_writer_t {
    val_value_t *value;
};

// The writer callback given to qmx_file_replace; cookie is the modstate_writer_t that
// set_yanglib_cache keeps on its stack during the call.
status_t write_modstate(int fd, void *cookie) {
    auto *writer = static_cast<modstate_writer_t *>(cookie);
    // fclose also closes the descriptor under the stream. Working on a duplicate leaves fd open
    // for the caller, which still owns it.
    const int copy = dup(fd);
    FILE *fp = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!fp) {
        // When fdopen fails no stream has taken over the duplicate, so it has to be closed by hand
        // or it would leak.
        if (copy >= 0) {
            close(copy);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    status_t res =
        xml_wr_open_file_ex(fp, writer->value, nullptr, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, 0, 2, nullptr);
    // Output is buffered, so a full disk may show only at the flush or the close. Both are
    // checked, and the first error is the one reported.
    if (fflush(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

// Removes the record from its queue and frees it.
void discard_module_set(module_set_cb_t *modset) {
    if (modset) {
        dlq_remove(&modset->qhdr);
        free_module_set_cb(modset);
    }
}

// Empties the record but leaves it in its queue, ready to be filled again. complete stays FALSE
// until save_module_state_reply has added the last module.
void clean_module_set(module_set_cb_t *modset) {
    while (auto *mod = dlq_dequeRec<module_state_cb_t>(&modset->moduleQ)) {
        free_module_state(mod);
    }
    modset->complete = FALSE;
}

// Looks in the module cache first, then in the autoload's search results. In the search results a
// null or empty revision matches any revision, while a given one must be equal.
bool submodule_known(const xmlChar *name, const xmlChar *revision) {
    if (find_module_in_cache(name, revision)) {
        return true;
    }
    dlq_hdr_t *modlibQ = autoload_modlibQ();
    for (auto *sr = modlibQ ? dlq_firstRec<qmxmod_search_result_t>(modlibQ) : nullptr; sr;
         sr = dlq_nextRec(sr)) {
        if (same_text(sr->module, name) &&
            (!revision || !*revision || (sr->revision && xml_strcmp(sr->revision, revision) == 0))) {
            return true;
        }
    }
    return false;
}

// Whether the session speaks NETCONF messages (and so has <get> and <get-schema>).
bool uses_netconf_messages(ses_scb_t *scb) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    return qmx_proto_uses_netconf_messages(protocol);
}

}  // namespace

// ---------------------------------------------------------------- records

yanglib_cache_t *new_yanglib_cache(void) {
    return static_cast<yanglib_cache_t *>(qmx_mem_zalloc(sizeof(yanglib_cache_t)));
}

void free_yanglib_cache(yanglib_cache_t *cache) {
    if (cache) {
        val_free_value(cache->modstate);
        qmx_mem_free(cache);
    }
}

// ---------------------------------------------------------------- module sets

const xmlChar *get_session_server_address(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    // A configured session answers from its device alone: without a server there the result is
    // null, and the command line and the local default are not tried. The pointer is borrowed in
    // each case.
    if (session_cb && session_cb->session_cfg) {
        const device_cfg_t *device = session_cb->session_cfg->device;
        return device && device->server ? device->server : nullptr;
    }
    // Sessions without a configuration use the server parameter from the command line, and the
    // loopback address when that is not set either.
    if (val_value_t *parms = autoload_cli_valset()) {
        const val_value_t *server = val_find_child(parms, nullptr, X("server"));
        if (server && server->v.str) {
            return server->v.str;
        }
    }
    return X(LOCALHOST);
}

// Compares the address first. Inside a mount point the root's module name and label must match
// too, so that two mount points on one server keep separate records; without a current root the
// address alone decides.
boolean match_module_set_cb(session_cb_t *session_cb, const module_set_cb_t *modset, const xmlChar *address) {
    if (!session_cb || !modset || !same_text(modset->address, address)) {
        return FALSE;
    }
    const sm_rootcb_t *root = current_root(session_cb);
    if (!root) {
        return TRUE;
    }
    return same_text(modset->root_module, root->modname) && same_text(modset->root_label, root->label)
               ? TRUE
               : FALSE;
}

module_set_cb_t *find_module_set_cb(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, nullptr);
    // modset_text1 is set once the server's own library has been read or its id is otherwise
    // known. Until then the session has no claim on a record, even if one for its address is in
    // the queue.
    if (!session_cb->modset_text1) {
        log_debug("\nqrn_module_set: module-set-id not found");
        return nullptr;
    }
    const xmlChar *address = get_session_server_address(server_cb, session_cb);
    for (auto *modset = dlq_firstRec<module_set_cb_t>(&server_cb->module_setQ); modset;
         modset = dlq_nextRec(modset)) {
        // The first hit in queue order wins. In program mode 2 a record kept under the loopback
        // address also serves, whatever address the session has.
        if (match_module_set_cb(session_cb, modset, address) ||
            (server_cb->program_mode == 2 && same_text(modset->address, X(LOCALHOST)))) {
            return modset;
        }
    }
    return nullptr;
}

// Returns the first submodule that save_module_state_reply marked as missing. It belongs to the
// module set and is gone once that set is cleaned or discarded, so it must not be kept across
// another reply.
sub_module_state_cb_t *find_missing_modset_submodule(server_cb_t *server_cb, session_cb_t *session_cb) {
    module_set_cb_t *modset = find_module_set_cb(server_cb, session_cb);
    for (auto *mod = modset ? dlq_firstRec<module_state_cb_t>(&modset->moduleQ) : nullptr; mod;
         mod = dlq_nextRec(mod)) {
        for (auto *sub = dlq_firstRec<sub_module_state_cb_t>(&mod->submoduleQ); sub; sub = dlq_nextRec(sub)) {
            if (sub->missing) {
                return sub;
            }
        }
    }
    return nullptr;
}

// Goes by name only, so a different revision of the module still counts as present. FALSE can also
// mean that there is no record for this session yet.
boolean module_in_module_set(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname) {
    module_set_cb_t *modset = find_module_set_cb(server_cb, session_cb);
    for (auto *mod = modset ? dlq_firstRec<module_state_cb_t>(&modset->moduleQ) : nullptr; mod;
         mod = dlq_nextRec(mod)) {
        if (same_text(mod->name, modname)) {
            return TRUE;
        }
    }
    return FALSE;
}

void show_module_sets(server_cb_t *server_cb, uint32_t mode) {
    QMX_RET_IF_MISSING(!server_cb, );
    const uint32_t count = dlq_count(&server_cb->module_setQ);
    if (count == 0) {
        log_info("\nSaved modules-state info: NONE");
    } else {
        log_info("\nSaved modules-state info: %u %s:\n", count, count == 1 ? "device" : "devices");
    }
    for (auto *modset = dlq_firstRec<module_set_cb_t>(&server_cb->module_setQ); modset;
         modset = dlq_nextRec(modset)) {
        log_info_append(mode == 3 ? "\n\ndevice_address: %s, module_set_id: %s"
                                  : "\ndevice_address: %s, module_set_id: %s",
                        C(modset->address), C(modset->module_set_id));
        // Only mode 3 goes on to the modules and submodules; the other modes give one line for
        // each server.
        if (mode != 3) {
            continue;
        }
        for (auto *mod = dlq_firstRec<module_state_cb_t>(&modset->moduleQ); mod; mod = dlq_nextRec(mod)) {
            log_info_append("\n%s, %s, %s", C(mod->name), C(mod->revision), C(mod->namespace_));
            for (auto *sub = dlq_firstRec<sub_module_state_cb_t>(&mod->submoduleQ); sub;
                 sub = dlq_nextRec(sub)) {
                log_info_append("\nsub module:%s, revision:%s", C(sub->name), C(sub->revision));
            }
        }
    }
}

// Builds a module capability from one library entry. Namespace urn:a, name m, revision 2020-01-01
// and features x and y give "urn:a?module=m&revision=2020-01-01&features=x,y". The caller frees
// the string; a null result comes with the error in res.
xmlChar *make_module_cap(const val_value_t *entry, status_t *res) {
    const xmlChar *name = yl_text(entry, "name");
    const xmlChar *ns = yl_text(entry, "namespace");
    if (!name || !ns) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    *res = NO_ERR;
    std::string uri = std::string(C(ns)) + "?module=" + C(name);
    const xmlChar *revision = yl_text(entry, "revision");
    if (revision && *revision) {
        uri += "&revision=";
        uri += C(revision);
    }
    // Features are plain leaf-list values, hence the null key, while deviations are list entries
    // named by their "name" leaf.
    append_values(uri, entry, "feature", nullptr, "features=", res);
    if (*res == NO_ERR) {
        append_values(uri, entry, "deviation", "name", "deviations=", res);
    }
    if (*res != NO_ERR) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(X(uri.c_str()));
    if (!copy) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return copy;
}

// Works from either of two sources: a library entry just received, or, when entry is null, what an
// earlier call left in modstate. The first kind builds the capability and stores it there, which
// is what makes the second kind possible for a reused module set.
status_t update_caplist(ses_scb_t *scb, uint32_t protocol, const val_value_t *entry,
                        module_state_cb_t *modstate) {
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    if (!mscb || !modstate) {
        return ERR_OPERATION_FAILED;
    }
    // RESTCONF has no hello exchange that announces the datastores, so the edit target and the
    // startup behaviour are taken from the features of ietf-netconf. This must happen before the
    // null-entry return below, as a saved set needs it as well.
    if (protocol == QMX_PROTO_RESTCONF && same_text(modstate->name, X("ietf-netconf"))) {
        // Asks the received entry when there is one and the features saved with the module
        // otherwise, so both sources lead to the same target.
        auto has = [&](const char *feature) {
            if (entry) {
                for (const val_value_t *f = yl_child(entry, "feature"); f; f = val_next_child_same(f)) {
                    if (!val_btype_is_complex(f->btyp) && same_text(f->v.str, X(feature))) {
                        return true;
                    }
                }
                return false;
            }
            return qmx_string_in_list(X(feature), &modstate->features) != 0;
        };
        const bool candidate = has("candidate");
        const bool writable = has("writable-running");
        // Only candidate gives MGR_TARGET_CANDIDATE, only writable-running MGR_TARGET_RUNNING,
        // both together MGR_TARGET_CAND_RUNNING. With neither, the session has no target to edit,
        // which is logged but is no error.
        mscb->targtyp = candidate && writable ? MGR_TARGET_CAND_RUNNING
                        : writable            ? MGR_TARGET_RUNNING
                        : candidate           ? MGR_TARGET_CANDIDATE
                                              : MGR_TARGET_NONE;
        if (!candidate && !writable) {
            log_info("\nmgr_hello: no writable target found for session %u (a:%u)", scb->sid, mscb->agtsid);
        }
        mscb->starttyp = has("startup") ? MGR_START_STARTUP : MGR_START_NOSTARTUP;
    }
    // Without an entry there is nothing to build a URI from, so a module saved without a
    // capability cannot be added.
    if (!entry) {
        if (!modstate->capability) {
            return ERR_OPERATION_FAILED;
        }
        return cap_add_module_string(&mscb->caplist, modstate->capability, modstate->implement);
    }
    status_t res = NO_ERR;
    xmlChar *uri = make_module_cap(entry, &res);
    if (!uri) {
        return res;
    }
    res = cap_add_module_string(&mscb->caplist, uri, modstate->implement);
    // A skipped URI was not added as a module capability; it is then listed as an enterprise
    // capability so that it is not lost.
    if (res == INFO_OPERATION_SKIPPED) {
        res = cap_add_ent(&mscb->caplist, uri);
        if (res != NO_ERR) {
            log_error("\nError: Could not add enterprise URI (%s)", status_text(res));
        }
    }
    // modstate takes the new string over even when adding it failed, so uri is not freed here and
    // must not be freed by the caller.
    qmx_mem_free(modstate->capability);
    modstate->capability = uri;
    return res;
}

// Fills the capability list from a record in memory in place of a request. In a mount point there
// is nothing to do, since the list describes the server's own modules.
status_t apply_saved_module_set(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                module_set_cb_t *modset) {
    if (!server_cb || !session_cb || !scb || !modset) {
        return ERR_MISSING_PARAMETER;
    }
    if (current_root(session_cb)) {
        return NO_ERR;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (!mscb) {
        return ERR_OPERATION_FAILED;
    }
    status_t last = NO_ERR;
    for (auto *mod = dlq_firstRec<module_state_cb_t>(&modset->moduleQ); mod; mod = dlq_nextRec(mod)) {
        // A module the server has already announced keeps its entry and only learns whether it is
        // implemented; adding it again would list it twice.
        if (cap_rec_t *cap = cap_find_modcap(&mscb->caplist, mod->name)) {
            cap->cap_implemented = mod->implement;
            continue;
        }
        if (status_t res = update_caplist(scb, ses_get_protocol(scb), nullptr, mod); res != NO_ERR) {
            log_warn("\nWarning: Cannot add module '%s' to caplist", C(mod->name));
            // One bad module does not stop the others. The last failure is returned even if later
            // modules succeed, so on an error the list may be filled in part.
            last = res;
        }
    }
    return last;
}

// Turns a modules-state tree into the session's module set: find the set id, drop or empty older
// records, then add a module record for each entry. The tree stays the caller's. On an error after
// the record is chosen that record is discarded whole, so no half-filled set is left in the queue.
status_t save_module_state_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                 val_value_t *value, boolean from_cache) {
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    if (!server_cb || !session_cb || !value || !mscb) {
        return ERR_OPERATION_FAILED;
    }
    if ((log_get_debug_level() >= LOG_DEBUG_DEBUG3)) {
        val_dump_value(value, 0, LOG_DEBUG_DEBUG3);
    }
    sm_rootcb_t *root = current_root(session_cb);
    const uint32_t protocol = ses_get_protocol(scb);
    val_value_t *modstate = value;
    // A NETCONF <get> reply wraps the library in <data>. A cached file, a RESTCONF reply and a
    // mount point's value are already the modules-state node itself.
    if (!from_cache && !root && protocol != QMX_PROTO_RESTCONF) {
        const val_value_t *data = val_find_child_name(value, X("data"));
        modstate = data ? val_find_child(data, X(YANGLIB_MOD), X("modules-state")) : nullptr;
    }
    const xmlChar *setid = modstate ? yl_text(modstate, "module-set-id") : nullptr;
    if (!setid) {
        return ERR_NOT_FOUND;
    }
    // A mount point's id goes to modset_text2 and replaces the one before it, as the session may
    // visit several. The server's own id goes to modset_text1 and is set only once.
    if (root) {
        qmx_mem_free(session_cb->modset_text2);
        session_cb->modset_text2 = xml_strdup(setid);
    } else {
        // Data that came from the disk cache is not written back to it. The result is ignored
        // because the cache only saves a later request: this session can go on without it.
        if (!from_cache) {
            (void)set_yanglib_cache(server_cb, session_cb, setid, modstate);
        }
        if (!session_cb->modset_text1) {
            session_cb->modset_text1 = xml_strdup(setid);
        }
    }
    const xmlChar *store_id = root ? session_cb->modset_text2 : session_cb->modset_text1;
    // If the id could not be copied, a fixed word takes its place so that the comparisons below
    // have a text to work with.
    if (!store_id) {
        store_id = X("no");
    }
    const xmlChar *address = get_session_server_address(server_cb, session_cb);
    if (!address) {
        log_error("\nError: could not get server module set directory");
        log_error("\nError: setup_servercb_module_set failed (%s)\n", status_text(ERR_OPERATION_FAILED));
        return ERR_OPERATION_FAILED;
    }
    // With modset_text1 set above, this finds the record used so far. It goes first, because a new
    // reply replaces what was known; having none is fine.
    discard_module_set(find_module_set_cb(server_cb, session_cb));
    module_set_cb_t *kept = nullptr;
    bool root_discarded = false;
    module_set_cb_t *next = nullptr;
    for (auto *modset = dlq_firstRec<module_set_cb_t>(&server_cb->module_setQ); modset; modset = next) {
        // Taken before the record is looked at, since discarding it frees the link to the next
        // one.
        next = dlq_nextRec(modset);
        if (!match_module_set_cb(session_cb, modset, address)) {
            continue;
        }
        if (root && !root_discarded) {
            root_discarded = true;
            discard_module_set(modset);
            continue;
        }
        // A record under another id describes an older library and is dropped. The first one under
        // the same id is emptied and filled again, keeping its place in the queue.
        if (!same_text(modset->module_set_id, store_id)) {
            discard_module_set(modset);
        } else if (!kept) {
            kept = modset;
            clean_module_set(kept);
        }
    }
    if (!kept) {
        kept = new_module_set_cb(address, store_id, root ? root->modname : nullptr,
                                 root ? root->label : nullptr);
        if (!kept) {
            log_error("\nError: could not get server module set directory");
            log_error("\nError: setup_servercb_module_set failed (%s)\n", status_text(ERR_OPERATION_FAILED));
            return ERR_OPERATION_FAILED;
        }
        // Queued before it is filled: discard_module_set unlinks the record first, so each failure
        // below can call it on a new record just as on a reused one.
        dlq_enque(&kept->qhdr, &server_cb->module_setQ);
    }
    xmlChar *idcopy = xml_strdup(setid);
    if (!idcopy) {
        discard_module_set(kept);
        return ERR_INT_MALLOC_FAILED;
    }
    // The record may have been made under the session's earlier id or the fixed word. It must
    // carry the id of this reply, because check_autoload_use_searchresultq compares it with the
    // server's content id.
    qmx_mem_free(kept->module_set_id);
    kept->module_set_id = idcopy;

    for (const val_value_t *entry = yl_child(modstate, "module"); entry; entry = val_next_child_same(entry)) {
        const xmlChar *name = yl_text(entry, "name");
        // Nothing is allocated for an entry without a name, so the next check has only the set to
        // discard.
        module_state_cb_t *mod = name ? new_module_state_cb() : nullptr;
        if (!name) {
            discard_module_set(kept);
            return ERR_OPERATION_FAILED;
        }
        if (!mod) {
            discard_module_set(kept);
            return ERR_INT_MALLOC_FAILED;
        }
        mod->name = xml_strdup(name);
        mod->revision = dup_or_null(yl_text(entry, "revision"));
        mod->namespace_ = dup_or_null(yl_text(entry, "namespace"));
        const xmlChar *conformance = yl_text(entry, "conformance-type");
        // An entry without a conformance-type counts as implemented. With "import" the module is
        // there for its definitions only, and implement is FALSE.
        mod->implement = !conformance || same_text(conformance, X("implement")) ? TRUE : FALSE;
        status_t res = mod->name ? NO_ERR : ERR_INT_MALLOC_FAILED;
        for (const val_value_t *f = yl_child(entry, "feature"); f && res == NO_ERR;
             f = val_next_child_same(f)) {
            if (!val_btype_is_complex(f->btyp) && f->v.str) {
                res = qmx_add_strlist_member(f->v.str, xml_strlen(f->v.str), &mod->features);
            }
        }
        // Linked in before res is looked at, so a module that failed half way goes away together
        // with the set and needs no free of its own.
        dlq_enque(&mod->qhdr, &kept->moduleQ);
        if (res != NO_ERR) {
            discard_module_set(kept);
            return res;
        }
        // A mount point's modules are not the server's own, so they do not go into the session's
        // capability list.
        if (!root) {
            if (cap_rec_t *cap = cap_find_modcap(&mscb->caplist, mod->name)) {
                // An already announced module keeps the capability it came with. Otherwise one is
                // built from the entry, and here a failure ends the whole save, unlike in
                // apply_saved_module_set.
                cap->cap_implemented = mod->implement;
            } else if (res = update_caplist(scb, protocol, entry, mod); res != NO_ERR) {
                log_warn("\nWarning: Cannot add module '%s' to caplist", C(mod->name));
                discard_module_set(kept);
                return res;
            }
        }
        for (const val_value_t *subval = yl_child(entry, "submodule"); subval;
             subval = val_next_child_same(subval)) {
            const xmlChar *subname = yl_text(subval, "name");
            if (!subname) {
                discard_module_set(kept);
                return ERR_OPERATION_FAILED;
            }
            const xmlChar *subrev = yl_text(subval, "revision");
            sub_module_state_cb_t *sub =
                new_sub_module_state_cb(subname, subrev && *subrev ? subrev : nullptr);
            if (!sub) {
                discard_module_set(kept);
                return ERR_INT_MALLOC_FAILED;
            }
            // Only marked here. find_missing_modset_submodule hands the marked ones out later.
            if (!submodule_known(subname, subrev)) {
                sub->missing = TRUE;
                log_debug("\n missing sub module:%s, revision:%s", C(subname), C(subrev));
            }
            dlq_enque(&sub->qhdr, &mod->submoduleQ);
        }
    }
    // Reached only when each entry went in; a reader can take complete as "this is the server's
    // full list".
    kept->complete = TRUE;
    return NO_ERR;
}

// ---------------------------------------------------------------- the first step

status_t save_sm_modcap(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, val_value_t *value,
                        boolean error, boolean from_cache) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    // A reply nobody waits for, such as one after a time-out or a second one, is dropped without
    // an error. Cached data passes because no request was sent for it.
    if (!from_cache && !session_cb->first_request_pending) {
        return NO_ERR;
    }
    session_cb->first_request_pending = FALSE;
    if (error) {
        if (current_root(session_cb)) {
            // That mount point's autoload ends; the next one starts on a later idle pass.
            session_cb->yanglib_continue = FALSE;
            session_cb->cur_rootcb = nullptr;
            session_cb->command_mode = CMD_MODE_NORMAL;
            return ERR_OPERATION_FAILED;
        }
        session_cb->yanglib_continue = FALSE;
        if (!uses_netconf_messages(scb)) {
            // A RESTCONF server has no schema list to fall back to: its capabilities stay as
            // the hello left them.
            return ERR_OPERATION_FAILED;
        }
        // As a time-out does: the server's schema list is asked instead.
        log_debug("\nautoload: modules-state request failed, asking for the schema list");
        return check_autoload_get_schemas(server_cb, session_cb);
    }
    // A mount point's reply is taken apart elsewhere, as its library may sit deeper in the tree or
    // be a schema list.
    if (current_root(session_cb)) {
        return sm_save_modcap(server_cb, session_cb, scb, value);
    }
    const val_value_t *data = value ? val_find_child_name(value, X("data")) : nullptr;
    // Cached data and RESTCONF replies are the library node itself and need no wrapper. A NETCONF
    // reply must have modules-state under <data>: a server without the library may answer with
    // <data/>, which is well formed but useless here.
    const bool usable = value && (from_cache || ses_get_protocol(scb) == QMX_PROTO_RESTCONF ||
                                  (data && val_find_child(data, X(YANGLIB_MOD), X("modules-state"))));
    if (!usable) {
        log_debug("\nThe modules-state reply has an empty <data> element.");
        // Cleared before the fallback so that the steps after a library reply are not run for it.
        // The schema list request takes over, hence no error.
        session_cb->yanglib_continue = FALSE;
        (void)check_autoload_get_schemas(server_cb, session_cb);
        return NO_ERR;
    }
    log_debug("\nGot: autoload_modules_state_reply");
    const status_t res = save_module_state_reply(server_cb, session_cb, scb, value, from_cache);
    // Clearing the flag first makes the follow-up steps run once for each request. They run even
    // when saving failed, since the capabilities from the hello can still be worked with.
    if (session_cb->yanglib_continue) {
        session_cb->yanglib_continue = FALSE;
        check_module_capabilities(server_cb, session_cb, scb);
        // While the schema server is still being connected setup_tempdir is not called, here and
        // in the other places with this test.
        if (schema_server_check(server_cb, session_cb) != AUTOLOAD_SCHEMA_SERVER_CONNECTING) {
            (void)setup_tempdir(server_cb, session_cb, scb);
        }
    }
    return res;
}

status_t check_autoload_use_searchresultq(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          const xmlChar *content_id) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    sm_rootcb_t *root = current_root(session_cb);
    if (!root && !uses_netconf_messages(scb)) {
        // RESTCONF and YANG-API learnt the server's modules during discovery (the modules-state
        // GET, whose reply filled the capability list); there is no <get-schema> to ask with.
        check_module_capabilities(server_cb, session_cb, scb);
        session_cb->retrieval_supported = FALSE;
        return setup_tempdir(server_cb, session_cb, scb);
    }
    if (!root) {
        // An equal content id means the library has not changed since the record was made, so the
        // server need not be asked again. If the record cannot be applied, the disk cache and then
        // a request are tried.
        module_set_cb_t *modset = find_module_set_cb(server_cb, session_cb);
        if (modset && content_id && same_text(content_id, modset->module_set_id) &&
            session_cb->yanglib_continue) {
            session_cb->yanglib_continue = FALSE;
            const status_t res = apply_saved_module_set(server_cb, session_cb, scb, modset);
            if (res == NO_ERR) {
                check_module_capabilities(server_cb, session_cb, scb);
                if (schema_server_check(server_cb, session_cb) != AUTOLOAD_SCHEMA_SERVER_CONNECTING) {
                    (void)setup_tempdir(server_cb, session_cb, scb);
                }
                return NO_ERR;
            }
            log_error("\nError: process saved modset failed (%s)", status_text(res));
        }
    }
    // Only the server's own library is cached, and without a content id there is no way to tell
    // whether a file is still current.
    if (server_cb->with_yanglib_cache && content_id && !root) {
        yanglib_cache_t *entry = nullptr;
        const status_t res = get_yanglib_cache(server_cb, session_cb, content_id, &entry);
        if (res != NO_ERR) {
            log_debug("\nautoload: get_yanglib_cache failed (%s)", status_text(res));
        } else if (entry && entry->modstate) {
            // No request set this flag, yet save_sm_modcap runs the follow-up steps only when it
            // is on.
            session_cb->yanglib_continue = TRUE;
            const status_t saved = save_sm_modcap(server_cb, session_cb, scb, entry->modstate, FALSE, TRUE);
            free_yanglib_cache(entry);
            return saved;
        }
        // Reached when the cache is of no use: a failed lookup is only logged, and the library is
        // then requested.
        free_yanglib_cache(entry);
    }
    status_t res = NO_ERR;
    const auto *mscb = static_cast<const mgr_scb_t *>(scb->mgrcb);
    if (!root && (!session_cb->session_vars.autoload ||
                  (!content_id && (!mscb || !cap_find_modcap(&mscb->caplist, X(YANGLIB_MOD)))))) {
        // Without autoload nothing is asked for; a server that announces no YANG library has
        // none to ask for: its capabilities are all there is.
        log_debug("\nautoload: no YANG library request, using the capabilities");
        session_cb->yanglib_continue = FALSE;
        // Not a failure to the caller: any value but NO_ERR means that no request is under way and
        // leads to the step after the next test.
        res = ERR_DEFINITION_NOT_FOUND;
    } else if (root) {
        // make_sm_get_schema_cmd also reports which of two kinds of request it made. The kind is
        // kept in the session so that the reply can be read accordingly.
        boolean sm_flag = FALSE;
        xmlChar *line = make_sm_get_schema_cmd(session_cb, &sm_flag);
        res = line ? autoload_send_sm_yanglib(server_cb, session_cb, line) : ERR_INT_MALLOC_FAILED;
        session_cb->sm_flag = sm_flag;
        session_cb->sm_request_kind = sm_flag ? 1 : 2;
        qmx_mem_free(line);
    } else {
        res = autoload_send_get(server_cb, session_cb, X(YANGLIB_MOD), X("modules-state"));
        if (res == ERR_INT_MALLOC_FAILED) {
            log_error("\nError: cannot get modules-state");
        }
    }
    if (res == NO_ERR) {
        // Set only once a request has gone out. save_sm_modcap takes the reply later, and without
        // this flag it would ignore it.
        session_cb->first_request_pending = TRUE;
        session_cb->command_mode = CMD_MODE_AUTOLOAD_MODULES_STATE;
        session_cb->yanglib_continue = TRUE;
        return NO_ERR;
    }
    // No reply will come to carry the autoload further, so it goes on from here with the
    // capabilities at hand.
    if (schema_server_check(server_cb, session_cb) != AUTOLOAD_SCHEMA_SERVER_CONNECTING) {
        return setup_tempdir(server_cb, session_cb, scb);
    }
    return NO_ERR;
}

// ---------------------------------------------------------------- the disk cache

status_t get_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *content_id,
                           yanglib_cache_t **entry) {
    if (!server_cb || !session_cb || !content_id || !entry) {
        return ERR_MISSING_PARAMETER;
    }
    *entry = nullptr;
    // Caching switched off is no error: the result is NO_ERR with a null entry, so callers must
    // test both.
    if (!server_cb->with_yanglib_cache) {
        return NO_ERR;
    }
    const xmlChar *address = nullptr;
    uint16_t port = 0;
    if (status_t res = cache_key(session_cb, &address, &port); res != NO_ERR) {
        return res;
    }
    log_debug2("\nGet yanglib cache: Start check for addr '%s' port %u ID '%s'", C(address), port,
               C(content_id));
    xmlChar *stored = nullptr;
    if (status_t res = qmxmod_get_yanglib_id(address, port, &stored); res != NO_ERR) {
        log_debug("\nDid not get yanglib ID for addr '%s' port %u ID '%s' (%s)", C(address), port,
                  C(content_id), status_text(res));
        return ERR_NOT_FOUND;
    }
    // The stored id is compared before the file is opened. If the server now reports "7" and "6"
    // is stored, the file is out of date and ERR_WRONG_VERSION sends the caller to the server.
    const bool same = xml_strcmp(stored, content_id) == 0;
    qmx_mem_free(stored);
    if (!same) {
        log_debug("\nGot wrong yanglib ID for addr '%s' port %u ID '%s' (%s)", C(address), port,
                  C(content_id), status_text(ERR_WRONG_VERSION));
        return ERR_WRONG_VERSION;
    }
    status_t res = NO_ERR;
    // The parser needs the modules-state definition to turn the file into typed values, so the
    // library module must be loaded first.
    obj_template_t *obj = modules_state_obj(&res);
    if (!obj) {
        return res;
    }
    yanglib_cache_t *cache = new_yanglib_cache();
    if (!cache) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = read_yanglib_server_file(address, port, X(MODSTATE_FILE), obj, &cache->modstate);
    if (res != NO_ERR) {
        free_yanglib_cache(cache);
        return res;
    }
    log_debug2("\nGot modstate file for %s:%u", C(address), port);
    if ((log_get_debug_level() >= LOG_DEBUG_DEBUG3)) {
        val_dump_value(cache->modstate, 0, LOG_DEBUG_DEBUG3);
    }
    *entry = cache;
    return NO_ERR;
}

// Parses one cached file against obj. On success the caller owns the value; on failure it is null,
// even if a part had been parsed.
status_t read_yanglib_server_file(const xmlChar *address, uint16_t port, const xmlChar *filename,
                                  obj_template_t *obj, val_value_t **value) {
    QMX_RET_IF_MISSING(!address || !filename || !obj || !value, ERR_INT_NULL_PTR);
    *value = nullptr;
    xmlChar *path = nullptr;
    status_t res = qmxmod_get_yanglib_filespec(address, port, filename, &path);
    if (res == NO_ERR) {
        dlq_hdr_t retQ;
        dlq_createSQue(&retQ);
        res = xml_parse_file(C(path), obj, &retQ);
        *value = dlq_dequeRec<val_value_t>(&retQ);
        // The file should hold one value. Any others are freed here, as the queue lives on the
        // stack and would leave them without an owner.
        while (auto *extra = dlq_dequeRec<val_value_t>(&retQ)) {
            val_free_value(extra);
        }
        // A parse without errors may still yield nothing. That counts as a failure, so NO_ERR
        // guarantees a value.
        if (res == NO_ERR && !*value) {
            res = ERR_OPERATION_FAILED;
        }
        if (res != NO_ERR) {
            val_free_value(*value);
            *value = nullptr;
        }
    }
    if (res == NO_ERR) {
        log_debug3("\nRead yanglib file '%s' OK", C(path));
    } else {
        log_debug("\nCould not read yanglib file '%s' (%s)", C(path), status_text(res));
    }
    qmx_mem_free(path);
    return res;
}

status_t set_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *content_id,
                           val_value_t *modstate) {
    if (!server_cb || !session_cb || !content_id || !modstate) {
        return ERR_MISSING_PARAMETER;
    }
    if (!server_cb->with_yanglib_cache) {
        return NO_ERR;
    }
    const xmlChar *address = nullptr;
    uint16_t port = 0;
    if (status_t res = cache_key(session_cb, &address, &port); res != NO_ERR) {
        return res;
    }
    // Checked before anything is written, because the address decides where on disk the entry
    // goes.
    if (!qmxmod_valid_server_name(address)) {
        return ERR_INVALID_VALUE;
    }
    log_debug2("\nSet yanglib cache: Start check for addr '%s' port %u ID '%s'", C(address), port,
               C(content_id));
    xmlChar *stored = nullptr;
    status_t res = NO_ERR;
    if (qmxmod_get_yanglib_id(address, port, &stored) == NO_ERR) {
        // The id stands for the content: if it is the same, neither the id nor the file is written
        // again.
        const bool same = xml_strcmp(stored, content_id) == 0;
        if (same) {
            log_debug2("\nSkip replace yanglib: Got same ID for addr '%s' ID '%s'", C(address),
                       C(content_id));
            qmx_mem_free(stored);
            return NO_ERR;
        }
        log_debug2("\nReplace yanglib: Got new ID '%s' for addr '%s' old ID '%s'", C(content_id), C(address),
                   C(stored));
        qmx_mem_free(stored);
        // TRUE replaces the id kept for this address and port; the branch for a server not seen
        // before passes FALSE.
        res = qmxmod_set_yanglib_id(address, port, content_id, TRUE);
    } else {
        log_debug2("\nSetup new yanglib: ID '%s' for addr '%s'", C(content_id), C(address));
        res = qmxmod_set_yanglib_id(address, port, content_id, FALSE);
    }
    if (res != NO_ERR) {
        return res;
    }
    xmlChar *path = nullptr;
    res = qmxmod_get_yanglib_filespec(address, port, X(MODSTATE_FILE), &path);
    if (res == NO_ERR) {
        modstate_writer_t writer{modstate};
        // The file is readable and writable by its owner only. The writer may live on the stack,
        // as it is used just during this call.
        res = qmx_file_replace(C(path), 0600, write_modstate, &writer);
    }
    if (res != NO_ERR) {
        log_error("\nError: could not write yanglib modstate file '%s' (%s)", C(path), status_text(res));
    }
    qmx_mem_free(path);
    return res;
}

void show_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    (void)session_cb;
    if (server_cb && server_cb->with_yanglib_cache) {
        qmxmod_show_yanglib_cache(mode);
    } else {
        log_info("\nYANG Library caching is not enabled\n");
    }
}

// ---------------------------------------------------------------- commands

status_t do_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    log_debug3("\nStart do_yanglib_cache: %s\n", C(line));
    status_t res = NO_ERR;
    // The offset is held to the length of the line: "ab" with len 5 gives offset 2, the empty
    // string at its end, and not a read beyond it.
    const xmlChar *params = line ? line + std::min<size_t>(len, xml_strlen(line)) : X("");
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, params, &res);
    if (res != NO_ERR || !valset) {
        val_free_value(valset);
        // Parsing may end without an error and without a value set; that is reported as a missing
        // parameter so that the caller does not take it for success.
        return res == NO_ERR ? ERR_MISSING_PARAMETER : res;
    }
    const val_value_t *delval = val_find_child(valset, nullptr, X("delete"));
    // Clear comes first, so if both parameters are given the whole cache goes. A null name stands
    // for all servers; delete passes a single name, which must be valid before it is used.
    if (val_find_child(valset, nullptr, X("clear"))) {
        res = qmxmod_clear_yanglib_cache(nullptr);
    } else if (delval && delval->v.str) {
        res = qmxmod_valid_server_name(delval->v.str) ? qmxmod_clear_yanglib_cache(delval->v.str)
                                                      : ERR_INVALID_VALUE;
    } else {
        res = ERR_MISSING_PARAMETER;
    }
    val_free_value(valset);
    return res;
}

status_t refresh_library(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    (void)server_cb;
    (void)rpc;
    (void)line;
    (void)len;
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    // The old results are dropped before the search, or each module found again would be in the
    // queue twice.
    qmxmod_clean_search_resultQ(&session_cb->searchresultQ);
    const log_debug_t level = log_get_log_level();
    // The search is silenced unless the log level is at least debug3. Between lowering and
    // restoring the level there must be no return, or the engine would stay silent afterwards.
    const bool quiet = level < LOG_DEBUG_DEBUG3;
    if (quiet) {
        log_set_log_level(LOG_DEBUG_NONE);
    }
    const status_t res = qmxmod_find_all_modules(&session_cb->searchresultQ);
    if (quiet) {
        log_set_log_level(level);
    }
    log_debug2("\nUpdated the session_cb->searchresultQ");
    log_info("\n   OK\n");
    return res == NO_ERR ? NO_ERR : res;
}
