/*
 * Collects and compiles the YANG modules a server announced, so that the session works with the
 * server's own schema. setup_tempdir copies the files already found into the session's temporary
 * folder; missing modules are then requested with <get-schema>, one request at a time, each reply
 * handler storing the text and sending the next. The command mode set with a request tells
 * autoload_reply_step which handler gets the reply. searchresultQ is the shared work list and
 * cur_searchresult the entry in flight. The chain ends in autoload_compile_modules, also after a
 * time-out, which uses up the list.
 */
#include "quarn_autoload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_feature.h"
#include "qmx_file.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qmxmod_scan.h"
#include "qmxmod_temp.h"
#include "qrn_module.h"
#include "quarn_cache.h"
#include "quarn_modset.h"
#include "quarn_schema_server.h"
#include "quarn_ses_util.h"
#include "quarn_sm.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "sm.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "xml_util.h"
#include "xml_val.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// The module whose get operation is used for the requests built here. It is also compiled ahead of
// the listed modules for a session that is not working on a mount point.
constexpr const char *NC_MOD = "riro-vazaduv";
constexpr const char *MONITOR_MOD = "ietf-netconf-monitoring";

// A null and an empty revision mean the same thing: none given.
bool has_revision(const xmlChar *rev) {
    return rev != nullptr && *rev != 0;
}

// Two nulls are not equal here, so an entry without a name or revision never matches by accident.
bool same_text(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

// Null while the session collects modules for itself. When set, the work is for a mount point, and
// the modules go into that root's queue.
sm_rootcb_t *current_root(const session_cb_t *session_cb) {
    return static_cast<sm_rootcb_t *>(session_cb->cur_rootcb);
}

// A session id of 0 means not connected and gives null, as does a null session.
ses_scb_t *scb_of(const session_cb_t *session_cb) {
    return session_cb && session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
}

// The engine module's top-level node, loaded on first use.
qmx_module_t *module_named(const char *name) {
    qmx_module_t *mod = qmx_find_module(X(name), nullptr);
    // The load status is dropped. Callers see a null module and report ERR_DEFINITION_NOT_FOUND.
    if (!mod && qmxmod_load_module(X(name), nullptr, nullptr, &mod) != NO_ERR) {
        return nullptr;
    }
    return mod;
}

obj_template_t *get_rpc(void) {
    qmx_module_t *mod = module_named(NC_MOD);
    return mod ? obj_find_template_top(mod, X(NC_MOD), X("get")) : nullptr;
}

// A <get> request holding an empty filter; NULL when the schema lacks it.
val_value_t *new_get_request(obj_template_t *rpc, val_value_t **filter) {
    obj_template_t *input = obj_find_child(rpc, X(NC_MOD), X("input"));
    obj_template_t *filterobj = input ? obj_find_child(input, X(NC_MOD), X("filter")) : nullptr;
    if (!filterobj) {
        return nullptr;
    }
    val_value_t *content = val_new_value();
    *filter = val_new_value();
    // Both values are allocated before the test, so one branch can release whichever of them
    // exists. After a null return *filter must not be used.
    if (!content || !*filter) {
        val_free_value(content);
        val_free_value(*filter);
        return nullptr;
    }
    val_init_from_template(content, rpc);
    val_init_from_template(*filter, filterobj);
    // From here the request owns the filter, and freeing the request frees both.
    val_add_child(*filter, content);
    return content;
}

// Whether the entry still needs a <get-schema>.
bool needs_fetch(const qmxmod_search_result_t *sr) {
    // A stored source or any other status takes an entry out of the running. The handlers rely on
    // this: setting either one is what keeps an entry from being requested again.
    return !sr->source && (sr->res == ERR_MODULE_NOT_FOUND || sr->res == ERR_WRONG_VERSION);
}

// The search includes the starting entry, so callers that have finished with an entry pass the one
// behind it.
qmxmod_search_result_t *first_to_fetch(qmxmod_search_result_t *from) {
    for (auto *sr = from; sr; sr = dlq_nextRec(sr)) {
        if (needs_fetch(sr)) {
            return sr;
        }
    }
    return nullptr;
}

// The request may have gone out on a schema server's session, which send_get_schema_to_server
// makes the current one. The mode is set on both, so that the reply is recognised on the session
// where it arrives.
void set_modes(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    session_cb->command_mode = mode;
    if (session_cb_t *cur = server_cb ? get_current_session(server_cb) : nullptr) {
        cur->command_mode = mode;
    }
}

// Sends the <get-schema> of one entry whose name and revision may name a file; a refused
// entry is marked 258 and the next one is tried.
status_t send_for_entry(server_cb_t *server_cb, session_cb_t *session_cb, qmxmod_search_result_t **cur) {
    // On success *cur is the entry that was sent, which may lie behind the one passed in. With A
    // refused and B acceptable, A is marked ERR_INVALID_VALUE, B is sent and *cur is B. After a
    // failed send the status is that of the send, and no further entry is tried.
    for (qmxmod_search_result_t *sr = *cur; sr; sr = first_to_fetch(dlq_nextRec(sr))) {
        if (!qrn_server_module_ok(sr->module, sr->revision)) {
            sr->res = ERR_INVALID_VALUE;
            continue;
        }
        *cur = sr;
        return send_get_schema_to_server(server_cb, session_cb, sr->module, sr->revision);
    }
    *cur = nullptr;
    // Callers read this status as "nothing left to fetch", not as a failure of the request.
    return ERR_MODULE_NOT_FOUND;
}

// The cache list read again from the cache folder; a folder that cannot be read leaves the list
// as the copies made it.
bool refresh_cache_list(void) {
    const char *dir = qmxmod_get_quarn_cache_dir();
    dlq_hdr_t found;
    dlq_createSQue(&found);
    // The folder is read into a local queue first. The shared list is replaced only after a
    // complete read, so a failure half way leaves it untouched.
    if (!dir || qmxmod_process_subtree(dir, search_subtree_callback, &found) != NO_ERR) {
        qmxmod_clean_search_resultQ(&found);
        return false;
    }
    dlq_hdr_t *cacheQ = autoload_cache_modQ();
    if (!cacheQ) {
        qmxmod_clean_search_resultQ(&found);
        return false;
    }
    // This frees the old entries, so a pointer returned earlier by find_module_in_cache must not
    // be kept across a refresh.
    qmxmod_clean_search_resultQ(cacheQ);
    dlq_block_enque(&found, cacheQ);
    return true;
}

bool uses_netconf_messages(ses_scb_t *scb) {
    // Without a control block the protocol counts as QMX_PROTO_NONE.
    const ses_protocol_t protocol = scb ? ses_get_protocol(scb) : QMX_PROTO_NONE;
    return qmx_proto_uses_netconf_messages(protocol);
}

// The reply's <data> node: the module text of a <get-schema>.
val_value_t *reply_data(val_value_t *reply) {
    return reply ? val_find_child_name(reply, X("data")) : nullptr;
}

// Creates the temporary file of the module, writes the reply into it and copies it into the
// cache; the file's name goes to *source (when given).
status_t save_fetched(session_cb_t *client, const xmlChar *module, const xmlChar *revision,
                      val_value_t *data) {
    mgr_scb_t *mscb = session_cb_mscb(client);
    if (!mscb) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    qmxmod_temp_filcb_t *filcb = get_new_temp_filcb(mscb, module, revision, TRUE, &res);
    if (!filcb) {
        return res;
    }
    // The order matters: the cache copy is made from the temporary file, so the reply has to be
    // written there first. A failed cache copy fails the whole step.
    res = save_autoload_reply(client, module, revision, filcb->source, data);
    if (res == NO_ERR) {
        res = copy_module_to_cache(module, revision, filcb->source);
    }
    return res;
}

void log_get_schema_error(const xmlChar *module, const xmlChar *revision, val_value_t *reply) {
    log_error("\nError: <get-schema> for module '%s', revision '%s' failed", C(module), C(revision));
    if (reply && log_get_log_level() >= LOG_DEBUG_INFO) {
        val_dump_value(reply, 0, LOG_DEBUG_INFO);
    }
}

status_t copy_file_into(const char *source, const char *target) {
    const int src = open(source, O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        return status_from_errno();
    }
    // The target must be new. O_EXCL refuses a name that is already taken, a link included, and
    // the mode keeps the file readable by its owner alone.
    const int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The status is taken before close, which may change errno.
        const status_t res = status_from_errno();
        close(src);
        return res;
    }
    const status_t res = qmx_file_copy_fd(src, fd);
    close(src);
    // close stands first in the condition so that it runs even after a failed copy. Its own result
    // counts too, because a write error may be reported only when the file is closed.
    if (close(fd) != 0 || res != NO_ERR) {
        log_error("\nError: copy to temp file failed");
        // A partial module file must not stay behind under a name the compiler would pick up.
        unlink(target);
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return NO_ERR;
}

void add_failed(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision, status_t res) {
    (void)res;
    // A module that failed before is not listed twice.
    if (is_failed_module(module, revision, nullptr, session_cb)) {
        return;
    }
    failedptr_t *failed = new_failedptr(module, has_revision(revision) ? revision : nullptr);
    if (!failed) {
        log_error("\nMalloc failure adding modptr");
        return;
    }
    // By name ascending, then revision descending.
    failedptr_t *at = dlq_firstRec<failedptr_t>(&session_cb->failed_modQ);
    while (at) {
        const int cmp = xml_strcmp(at->name, module);
        // A missing revision is compared as an empty string, so it sorts behind the dated ones.
        // With foo@2020-01-01 in the list, foo@2021-06-01 goes ahead of it and foo without a
        // revision goes behind it.
        if (cmp > 0 || (cmp == 0 && xml_strcmp(at->revision ? at->revision : X(""),
                                               failed->revision ? failed->revision : X("")) < 0)) {
            break;
        }
        at = dlq_nextRec(at);
    }
    if (at) {
        dlq_insertAhead(&failed->qhdr, &at->qhdr);
    } else {
        dlq_enque(&failed->qhdr, &session_cb->failed_modQ);
    }
}

// The base NETCONF features the server announced, as the engine's base module's feature list.
void fill_base_features(const mgr_scb_t *mscb, qmx_list_t *features) {
    // A feature is on when either capability is set. The second column holds the later form where
    // there is one, as for validate; the other rows repeat the first, so the same test works for
    // each row.
    struct feature_row_t {
        const char *name;
        cap_stdid_t first;
        cap_stdid_t second;
    };
    static const feature_row_t ROWS[] = {
        {"writable-running", CAP_STDID_WRITE_RUNNING, CAP_STDID_WRITE_RUNNING},
        {"candidate", CAP_STDID_CANDIDATE, CAP_STDID_CANDIDATE},
        {"confirmed-commit", CAP_STDID_CONF_COMMIT, CAP_STDID_CONF_COMMIT11},
        {"rollback-on-error", CAP_STDID_ROLLBACK_ERR, CAP_STDID_ROLLBACK_ERR},
        {"validate", CAP_STDID_VALIDATE, CAP_STDID_VALIDATE11},
        {"startup", CAP_STDID_STARTUP, CAP_STDID_STARTUP},
        {"url", CAP_STDID_URL, CAP_STDID_URL},
        {"xpath", CAP_STDID_XPATH, CAP_STDID_XPATH},
    };
    for (const feature_row_t &row : ROWS) {
        if (!cap_std_set(&mscb->caplist, row.first) && !cap_std_set(&mscb->caplist, row.second)) {
            continue;
        }
        if (qmx_add_strlist_member(X(row.name), static_cast<uint32_t>(strlen(row.name)), features) !=
            NO_ERR) {
            break;
        }
    }
}

// Features of the session's modules: enabled exactly when the server announced them.
void reset_module_features(session_cb_t *session_cb) {
    for (auto *modptr = dlq_firstRec<modptr_t>(&session_cb->modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        // Modules for which no feature list was recorded keep their features as they are.
        if (!modptr->feature_list || !modptr->mod) {
            continue;
        }
        for (auto *feature = dlq_firstRec<qmx_feature_t>(&modptr->mod->featureQ); feature;
             feature = dlq_nextRec(feature)) {
            const boolean enabled = qmx_string_in_list(feature->name, modptr->feature_list);
            if (enabled != feature->enabled) {
                log_debug3("\nReset YANG feature '%s:%s' from %s to %s", C(modptr->mod->name),
                           C(feature->name), feature->enabled ? "enabled" : "disabled",
                           enabled ? "enabled" : "disabled");
            }
            feature->enabled = enabled;
            // The two bits are cleared even when the value did not change, so nothing noted under
            // an earlier setting is carried on.
            feature->flags &= static_cast<uint8_t>(~(QMX_FEATURE_FL_CACHED | QMX_FEATURE_FL_ENABLED));
        }
    }
}

// The base module's own feature list, kept while its modptr is: one per session. A NETCONF
// server names its base features in standard capabilities; a RESTCONF server in its YANG
// library's ietf-netconf entry (netconf_cap), and without one says nothing about them.
qmx_list_t *new_base_feature_list(const mgr_scb_t *mscb, bool netconf, const cap_rec_t *netconf_cap) {
    // The caller must pass a netconf_cap when netconf is false, because the list inside it is read
    // without a test. A null return means that memory ran out.
    qmx_list_t *features = qmx_new_list(QMX_BT_STRING);
    if (!features) {
        return nullptr;
    }
    if (netconf) {
        fill_base_features(mscb, features);
        return features;
    }
    for (const qmx_lmem_t *m = qmx_first_lmem(&netconf_cap->cap_feature_list); m; m = qmx_next_lmem(m)) {
        if (qmx_add_strlist_member(m->val.str, xml_strlen(m->val.str), features) != NO_ERR) {
            // A shortened list would make the missing features look unannounced, so it is given up
            // as a whole.
            qmx_free_list(features);
            return nullptr;
        }
    }
    return features;
}

}  // namespace

// ---------------------------------------------------------------- requests

status_t autoload_send_get(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname,
                           const xmlChar *topname) {
    QMX_RET_IF_MISSING(!session_cb || !modname || !topname, ERR_INT_NULL_PTR);
    obj_template_t *rpc = get_rpc();
    qmx_module_t *mod = module_named(C(modname));
    obj_template_t *topobj = mod ? obj_find_template_top(mod, modname, topname) : nullptr;
    if (!rpc || !topobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *filter = nullptr;
    val_value_t *content = new_get_request(rpc, &filter);
    // top stays null when the request could not be built, so the one test below covers both
    // failures.
    val_value_t *top = content ? val_new_value() : nullptr;
    if (!top) {
        val_free_value(content);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(top, topobj);
    // The result is a subtree filter with one empty node, as in <filter><netconf-state/></filter>,
    // which selects that whole container. Freeing the request would now free all three values.
    val_add_child(top, filter);
    return send_rpc_request_ex(server_cb, session_cb, rpc, content);
}

status_t autoload_send_get_xpath(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *select) {
    QMX_RET_IF_MISSING(!session_cb || !select, ERR_INT_NULL_PTR);
    obj_template_t *rpc = get_rpc();
    if (!rpc) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *filter = nullptr;
    val_value_t *content = new_get_request(rpc, &filter);
    if (!content) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A NETCONF XPath filter carries its expression in attributes instead of child nodes. Whether
    // the server supports the xpath capability is not checked here, so the caller has to know.
    if (xml_val_add_cattr(X("type"), 0, X("xpath"), filter) != NO_ERR ||
        xml_val_add_cattr(X("select"), 0, select, filter) != NO_ERR) {
        // The filter already hangs on the request, so this releases both.
        val_free_value(content);
        return ERR_INT_MALLOC_FAILED;
    }
    return send_rpc_request_ex(server_cb, session_cb, rpc, content);
}

status_t send_get_schema_to_server(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *module,
                                   const xmlChar *revision) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !module, ERR_INT_NULL_PTR);
    // The request goes to the schema server's session when one is attached. The work list and
    // cur_searchresult still belong to the session that wants the module.
    session_cb_t *target = session_cb->schema_server ? session_cb->schema_server : session_cb;
    qmx_module_t *mod = module_named(MONITOR_MOD);
    obj_template_t *rpc = mod ? obj_find_template_top(mod, X(MONITOR_MOD), X("get-schema")) : nullptr;
    obj_template_t *input = rpc ? obj_find_child(rpc, X(MONITOR_MOD), X("input")) : nullptr;
    if (!input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    obj_template_t *idobj = obj_find_child(input, X(MONITOR_MOD), X("identifier"));
    obj_template_t *verobj = obj_find_child(input, X(MONITOR_MOD), X("version"));
    obj_template_t *fmtobj = obj_find_child(input, X(MONITOR_MOD), X("format"));
    if (!idobj || !verobj || !fmtobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *content = val_new_value();
    status_t res = content ? NO_ERR : ERR_INT_MALLOC_FAILED;
    if (content) {
        val_init_from_template(content, rpc);
        const struct {
            obj_template_t *obj;
            // Without a revision the version leaf is sent empty rather than left out.
            const xmlChar *text;
        } leaves[] = {{idobj, module}, {verobj, revision ? revision : X("")}, {fmtobj, X("yang")}};
        for (const auto &leaf : leaves) {
            val_value_t *val = res == NO_ERR ? val_make_simval_obj(leaf.obj, leaf.text, &res) : nullptr;
            if (!val) {
                res = res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
                break;
            }
            // Each leaf is attached as soon as it is made, so when a later one fails, freeing the
            // request releases the earlier ones.
            val_add_child(val, content);
        }
    }
    if (res != NO_ERR) {
        log_error("\nError allocating a new RPC request");
        val_free_value(content);
        return res;
    }
    log_debug("\nsend_get_schema_to_server() for module '%s', revision '%s'", C(module), C(revision));
    if (target != session_cb) {
        // The schema server's session becomes the current one before the send. set_modes depends
        // on that to reach it afterwards.
        set_current_session(server_cb, target);
    }
    res = send_rpc_request_ex(server_cb, target, rpc, content);
    if (res == NO_ERR) {
        // This is the default mode for the reply. A caller that needs another handler must set its
        // own mode after this function returns, as send_next_get_schema does with
        // CMD_MODE_AUTOLOAD_MISSING.
        target->command_mode = CMD_MODE_AUTOLOAD;
    }
    return res;
}

status_t send_next_get_schema(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    // The search starts at the head of the list each time. It moves on because
    // handle_listed_get_schema_reply takes the finished entry out of the list before calling here.
    qmxmod_search_result_t *sr =
        first_to_fetch(dlq_firstRec<qmxmod_search_result_t>(&session_cb->searchresultQ));
    const status_t res = send_for_entry(server_cb, session_cb, &sr);
    if (res == NO_ERR) {
        // Recorded only after the send succeeded, so cur_searchresult names an entry that really
        // has a reply on its way.
        session_cb->cur_searchresult = sr;
        set_modes(server_cb, session_cb, CMD_MODE_AUTOLOAD_MISSING);
    }
    return res;
}

// ---------------------------------------------------------------- the schema server

status_t schema_server_check(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Any result other than 3 gives NO_ERR, so the caller goes on without waiting for a schema
    // server.
    return connect_schema_server_for_session(server_cb, session_cb) == 3 ? AUTOLOAD_SCHEMA_SERVER_CONNECTING
                                                                         : NO_ERR;
}

boolean schema_server_needed(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    // A session that can deliver its own schemas needs no other server, however many entries are
    // missing. Otherwise a single entry to fetch is enough to ask for one.
    if (session_cb->retrieval_supported) {
        log_debug3("\nsession_retrieval_supported is true. No schemaserver needed.");
        return FALSE;
    }
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(&session_cb->searchresultQ); sr;
         sr = dlq_nextRec(sr)) {
        if (needs_fetch(sr)) {
            log_debug3("\nsession_retrieval_supported is false. A schemaserver is needed.");
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------- steps

status_t setup_tempdir(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (!mscb) {
        return ERR_OPERATION_FAILED;
    }
    // All three conditions must hold. With autoload off but entries in the list, or with a mount
    // point set, the files at hand are still compiled further down.
    if (!session_cb->session_vars.autoload && !current_root(session_cb) &&
        dlq_isEmpty(&session_cb->searchresultQ)) {
        // Nothing to compile: the session keeps to the modules the engine has loaded.
        log_debug("\nAutoload: Skipping module capabilities, autoload disabled");
        session_cb->command_mode = CMD_MODE_NORMAL;
        return NO_ERR;
    }
    // The files are copied for the session's own modules only; for a mount point this block is
    // passed over and the work goes straight on to fetching.
    if (!current_root(session_cb)) {
        status_t failed = NO_ERR;
        bool have_qmx = false;
        bool have_types = false;
        bool have_nacm = false;
        bool have_nc = false;
        for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(&session_cb->searchresultQ); sr;
             sr = dlq_nextRec(sr)) {
            if (!sr->module || !sr->source || sr->res != NO_ERR) {
                continue;
            }
            // An entry that is not a main module loses its source but stays in the list. Its
            // status is still NO_ERR, so needs_fetch does not ask for it, and the compile step
            // drops it because it has no source.
            if (!(sr->flags & QMXMOD_SR_FL_ISMOD)) {
                qmx_mem_free(sr->source);
                sr->source = nullptr;
                continue;
            }
            if (status_t res = copy_module_to_tempdir(mscb, sr->module, sr->revision, sr->source);
                res != NO_ERR) {
                sr->res = res;
                // The loop goes on after a failed copy and keeps the last error. The entry's own
                // status makes the compile step skip it.
                failed = res;
            }
            // These flags record which base modules the server listed itself, so that the engine's
            // copy is added below only where the server named none.
            have_qmx |= same_text(sr->module, X("tesk-qmx"));
            have_types |= same_text(sr->module, X("ietf-yang-types"));
            have_nacm |=
                same_text(sr->module, X("tesk-nacm")) || same_text(sr->module, X("ietf-netconf-acm"));
            have_nc |= same_text(sr->module, X(NC_MOD));
        }
        if (failed != NO_ERR) {
            log_error("\nError: autoload setup temp files failed (%s)\n", status_text(failed));
        } else {
            // Sessions of the two other protocols get just the first two base modules. The access
            // control module and NC_MOD are added for the rest.
            const bool netconf =
                ses_get_protocol(scb) != QMX_PROTO_RESTCONF && ses_get_protocol(scb) != QMX_PROTO_YANGAPI;
            // ietf-netconf-acm is preferred when both are loaded. The result is null when the
            // engine has neither.
            const char *nacm = qmx_find_module(X("ietf-netconf-acm"), nullptr) ? "ietf-netconf-acm"
                               : qmx_find_module(X("tesk-nacm"), nullptr)      ? "tesk-nacm"
                                                                               : nullptr;
            if (netconf && !nacm) {
                log_debug("\nautoload: no NACM module found");
            }
            const struct {
                // The name is null when no access control module is loaded. wanted is then false,
                // so that row is skipped before its name is used.
                const char *name;
                bool wanted;
            } bases[] = {{"ietf-yang-types", !have_types},
                         {"tesk-qmx", !have_qmx},
                         {nacm, netconf && nacm && !have_nacm},
                         {NC_MOD, netconf && !have_nc}};
            for (const auto &base : bases) {
                if (!base.wanted) {
                    continue;
                }
                qmx_module_t *mod = qmx_find_module(X(base.name), nullptr);
                // The copy is made from the file the engine loaded the module from. A base module
                // that cannot be supplied is logged, and the others are still tried.
                if (!mod || !mod->source) {
                    log_error("\nError: could not autoload module '%s'", base.name);
                    continue;
                }
                if (status_t res = copy_module_to_tempdir(mscb, mod->name, mod->version, mod->source);
                    res != NO_ERR) {
                    log_error("\nError: autoload copy failed (%s)", status_text(res));
                }
            }
        }
    }
    // With autoload off no request is sent, and what is already in the list is compiled as it
    // stands.
    if (!session_cb->session_vars.autoload) {
        log_debug("\nAutoload: Skipping module capabilities, autoload disabled");
        return autoload_compile_modules(server_cb, session_cb);
    }
    // Without a server to ask, the missing entries are passed over and the work goes on with what
    // was found locally.
    if (schema_server_needed(server_cb, session_cb) && !session_cb->schema_server) {
        log_info("\nNo schema server is available for autoload.");
    } else {
        qmxmod_search_result_t *sr =
            first_to_fetch(dlq_firstRec<qmxmod_search_result_t>(&session_cb->searchresultQ));
        if (sr) {
            const status_t res = send_for_entry(server_cb, session_cb, &sr);
            if (res == NO_ERR) {
                session_cb->cur_searchresult = sr;
                set_modes(server_cb, session_cb, CMD_MODE_AUTOLOAD);
                return NO_ERR;
            }
            // ERR_MODULE_NOT_FOUND means that each remaining entry was refused for its name or
            // revision. That is no reason to stop, so the module set comes next. Any other failure
            // ends the fetching and compiles what is there.
            if (res != ERR_MODULE_NOT_FOUND) {
                log_error("\nError: autoload get modules failed (%s)\n", status_text(res));
                return autoload_compile_modules(server_cb, session_cb);
            }
        }
    }
    return autoload_continue(server_cb, session_cb, scb);
}

status_t check_autoload_get_schemas(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    log_debug("\n\ncheck_autoload_get_schemas: sget /netconf-state");
    const status_t res = autoload_send_get(server_cb, session_cb, X(MONITOR_MOD), X("netconf-state"));
    if (res == NO_ERR) {
        // The reply handler does nothing unless this flag is set. The time-out clears it, so a
        // reply that comes late does not start a second compile.
        session_cb->get_schemas_pending = TRUE;
        session_cb->command_mode = CMD_MODE_AUTOLOAD_GET_SCHEMAS;
        return NO_ERR;
    }
    return autoload_compile_modules(server_cb, session_cb);
}

status_t check_autoload_get_schemas_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          val_value_t *reply, boolean error) {
    (void)scb;
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (!session_cb->get_schemas_pending) {
        return NO_ERR;
    }
    session_cb->get_schemas_pending = FALSE;
    if (error) {
        (void)autoload_compile_modules(server_cb, session_cb);
        // The status reports the failed request, although the modules already at hand have been
        // compiled.
        return ERR_OPERATION_FAILED;
    }
    const val_value_t *data = reply_data(reply);
    const val_value_t *state = data ? val_find_child(data, X(MONITOR_MOD), X("netconf-state")) : nullptr;
    const val_value_t *schemas = state ? val_find_child(state, X(MONITOR_MOD), X("schemas")) : nullptr;
    if (!schemas) {
        log_debug("\nThe netconf-state reply is an empty <data> element.");
        (void)autoload_compile_modules(server_cb, session_cb);
        return ERR_DATA_MISSING;
    }
    bool added = false;
    for (const val_value_t *schema = val_find_child(schemas, X(MONITOR_MOD), X("schema")); schema;
         schema = val_next_child_same(schema)) {
        const val_value_t *id = val_find_child(schema, X(MONITOR_MOD), X("identifier"));
        const val_value_t *ver = val_find_child(schema, X(MONITOR_MOD), X("version"));
        const val_value_t *ns = val_find_child(schema, X(MONITOR_MOD), X("namespace"));
        // An entry without an identifier or a namespace cannot be used, and the rest of the list
        // is still read.
        if (!id || !ns || !id->v.str) {
            continue;
        }
        // An empty version becomes null, which the lookups below take as any revision.
        const xmlChar *version = ver && ver->v.str && *ver->v.str ? ver->v.str : nullptr;
        log_debug4("\nautoload: check get schemas reply (%s:%s)", C(id->v.str), C(version));
        bool known = find_module_in_cache(id->v.str, version) != nullptr;
        dlq_hdr_t *modlibQ = autoload_modlibQ();
        for (auto *sr = modlibQ ? dlq_firstRec<qmxmod_search_result_t>(modlibQ) : nullptr; sr && !known;
             sr = dlq_nextRec(sr)) {
            // Without a version the name alone decides, so any local revision makes the module
            // known and it is not fetched.
            known = same_text(sr->module, id->v.str) && (!version || same_text(sr->revision, version));
        }
        if (known || qmxmod_find_search_result(&session_cb->searchresultQ, id->v.str, version, nullptr)) {
            continue;
        }
        // The name and revision come from the server and later form part of a file name in
        // get_new_temp_filcb, so an unacceptable pair is not even listed.
        if (!qrn_server_module_ok(id->v.str, version)) {
            continue;
        }
        qmxmod_search_result_t *sr = qmxmod_new_search_result_str(id->v.str, version);
        if (!sr) {
            // Entries added before memory ran out are still fetched.
            break;
        }
        // Together with the missing source, this status is what needs_fetch looks for.
        sr->res = ERR_MODULE_NOT_FOUND;
        sr->flags &= static_cast<uint8_t>(~(QMXMOD_SR_FL_CAPMATCH | QMXMOD_SR_FL_ISMOD));
        log_debug4("\nautoload: add searchresult for (%s:%s)", C(id->v.str), C(version));
        dlq_enque(&sr->qhdr, &session_cb->searchresultQ);
        added = true;
    }
    if (added) {
        // Compiling waits for the replies when a request went out; handle_listed_get_schema_reply
        // then starts it. It is started at once only if nothing could be sent.
        if (send_next_get_schema(server_cb, session_cb) != NO_ERR) {
            (void)autoload_compile_modules(server_cb, session_cb);
        }
    } else {
        (void)autoload_compile_modules(server_cb, session_cb);
    }
    return NO_ERR;
}

status_t save_autoload_reply(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                             const xmlChar *file, val_value_t *data) {
    QMX_RET_IF_MISSING(!session_cb || !module || !file, ERR_INT_NULL_PTR);
    log_debug("\nGot autoload reply for '%s' r'%s'", C(module), C(revision));
    log_debug2("\n*** output <get-schema> result \n   module '%s'\n   revision '%s'\n   target '%s'",
               C(module), C(revision), C(file));
    const xmlChar *text = qrn_schema_text(data);
    if (!text) {
        return ERR_DATA_MISSING;
    }
    // The file must not exist yet. An existing one gives ERR_DATA_EXISTS and is left as it is.
    status_t res = qrn_write_new_file(C(file), text);
    if (res == ERR_DATA_EXISTS) {
        log_error("\nError: temporary file '%s' already exists", C(file));
        return res;
    }
    if (res != NO_ERR) {
        log_error("\nError: temporary file '%s' could not be opened (%s)", C(file), status_text(res));
        return res;
    }
    // While a module set is being fetched, the reply belongs to a record of that set, and
    // cur_searchresult must not be given its file.
    if (!session_cb->autoload_module_set) {
        auto *sr = static_cast<qmxmod_search_result_t *>(session_cb->cur_searchresult);
        if (sr) {
            xmlChar *copy = xml_strdup(file);
            if (!copy) {
                log_error("\nError: malloc failed for temporary file '%s'", C(file));
                return ERR_INT_MALLOC_FAILED;
            }
            // The old source is released only after the copy succeeded, so a memory failure leaves
            // the entry unchanged. The new source stops the entry from being requested again and
            // gives the compile step its file.
            qmx_mem_free(sr->source);
            sr->source = copy;
        }
    }
    return NO_ERR;
}

status_t handle_autoload_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          val_value_t *reply, boolean error) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    // The reply may arrive on a schema server's session. The list and the entry in flight are
    // those of the client it works for.
    session_cb_t *client = session_cb->schema_client ? session_cb->schema_client : session_cb;
    auto *sr = static_cast<qmxmod_search_result_t *>(client->cur_searchresult);
    if (sr) {
        if (error) {
            log_get_schema_error(sr->module, sr->revision, reply);
            // With this status the entry is neither requested again nor compiled, and the other
            // modules carry on.
            sr->res = ERR_OPERATION_FAILED;
        } else {
            val_value_t *data = reply_data(reply);
            const status_t res =
                data ? save_fetched(client, sr->module, sr->revision, data) : ERR_DATA_MISSING;
            if (res != NO_ERR) {
                log_error("\nError: save <get-schema> content  for module '%s' revision '%s' failed (%s)",
                          C(sr->module), C(sr->revision), status_text(res));
                sr->res = res;
            }
        }
    }
    // The search starts behind the entry just handled, so a module is not asked for twice. With A,
    // B and C listed and B already having a file, the reply for A leads to C.
    qmxmod_search_result_t *next = sr ? first_to_fetch(dlq_nextRec(sr)) : nullptr;
    status_t res = next ? send_for_entry(server_cb, client, &next) : ERR_MODULE_NOT_FOUND;
    if (res == NO_ERR) {
        client->cur_searchresult = next;
        session_cb->command_mode = CMD_MODE_AUTOLOAD;
        client->command_mode = CMD_MODE_AUTOLOAD;
        return NO_ERR;
    }
    if (res == ERR_MODULE_NOT_FOUND) {
        // Both sessions leave autoload mode before the next step, which may set a new mode of its
        // own.
        session_cb->command_mode = CMD_MODE_NORMAL;
        client->command_mode = CMD_MODE_NORMAL;
        client->cur_searchresult = nullptr;
        log_debug("\nquarn_autoload: modules are retrieved.");
        (void)refresh_cache_list();
        ses_scb_t *client_scb = scb_of(client);
        // Without a control block nothing more can be requested, so the module set is left out and
        // the compile step is called directly.
        return client_scb ? autoload_continue(server_cb, client, client_scb)
                          : autoload_compile_modules(server_cb, client);
    }
    // The next request could not be sent, so the modules received so far are compiled.
    return autoload_compile_modules(server_cb, client);
}

status_t handle_listed_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                        val_value_t *reply, boolean error) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    session_cb->command_mode = CMD_MODE_NORMAL;
    auto *sr = static_cast<qmxmod_search_result_t *>(session_cb->cur_searchresult);
    // Cleared before the entry is freed below, so the session does not keep a pointer to freed
    // memory.
    session_cb->cur_searchresult = nullptr;
    // Starts as a failure, so that an error reply or a missing entry ends the fetching and goes
    // straight to the compile step.
    status_t saved = ERR_OPERATION_FAILED;
    if (sr) {
        if (error) {
            log_get_schema_error(sr->module, sr->revision, reply);
        } else {
            val_value_t *data = reply_data(reply);
            saved = data ? save_fetched(session_cb, sr->module, sr->revision, data) : ERR_DATA_MISSING;
            if (saved != NO_ERR) {
                log_error("\nError: save <get-schema> content  for module '%s' revision '%s' failed (%s)",
                          C(sr->module), C(sr->revision), status_text(saved));
            }
        }
        // The entry leaves the list whether or not its text was saved. Otherwise
        // send_next_get_schema, which starts at the head, could pick the same module again.
        dlq_remove(&sr->qhdr);
        qmxmod_free_search_result(sr);
    }
    if (saved == NO_ERR) {
        const status_t res = send_next_get_schema(server_cb, session_cb);
        if (res == NO_ERR) {
            return NO_ERR;
        }
        if (res != ERR_MODULE_NOT_FOUND) {
            return res;
        }
        log_debug("\nquarn_autoload: All missing modules are retrieved.");
        (void)refresh_cache_list();
    }
    return autoload_compile_modules(server_cb, session_cb);
}

status_t handle_modset_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                        val_value_t *reply, boolean error) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    session_cb->command_mode = CMD_MODE_NORMAL;
    session_cb_t *client = session_cb->schema_client ? session_cb->schema_client : session_cb;
    auto *sub = static_cast<sub_module_state_cb_t *>(client->autoload_module_set);
    if (sub) {
        if (error) {
            log_get_schema_error(sub->name, sub->revision, reply);
        } else {
            val_value_t *data = reply_data(reply);
            const status_t res =
                data ? save_fetched(client, sub->name, sub->revision, data) : ERR_DATA_MISSING;
            if (res != NO_ERR) {
                log_error("\nError: save <get-schema> content  for module '%s' revision '%s' failed (%s)",
                          C(sub->name), C(sub->revision), status_text(res));
            }
        }
        // Cleared after a failure too. find_missing_modset_submodule would otherwise return the
        // same record again and the fetching would never end.
        sub->missing = FALSE;
    }
    // This must come after the save: save_autoload_reply uses the pointer to tell a module set's
    // reply from that of a listed entry.
    client->autoload_module_set = nullptr;
    while (sub_module_state_cb_t *next = find_missing_modset_submodule(server_cb, client)) {
        if (!qrn_server_module_ok(next->name, next->revision)) {
            // A refused record is marked as no longer missing, so that the loop gets past it.
            next->missing = FALSE;
            continue;
        }
        if (send_get_schema_to_server(server_cb, client, next->name, next->revision) != NO_ERR) {
            return autoload_compile_modules(server_cb, client);
        }
        // Set once the send has worked. The mode set after it replaces the CMD_MODE_AUTOLOAD left
        // by the send, so that the reply comes back to this handler.
        client->autoload_module_set = next;
        (client->schema_server ? client->schema_server : client)->command_mode = CMD_MODE_AUTOLOAD_MODULE_SET;
        return NO_ERR;
    }
    log_debug("\nquarn_autoload: All missing modules are retrieved.");
    (void)refresh_cache_list();
    return autoload_compile_modules(server_cb, client);
}

qmxmod_temp_filcb_t *get_new_temp_filcb(mgr_scb_t *mscb, const xmlChar *module, const xmlChar *revision,
                                        boolean yang, status_t *res) {
    if (!mscb || !mscb->tempfile || !module) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    // The pair becomes a file name in the session's folder, so it is checked here again, whichever
    // way the caller got it.
    if (!qrn_server_module_ok(module, revision)) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    // foo with revision 2020-01-01 becomes foo@2020-01-01.yang, and foo without a revision in YIN
    // form becomes foo.yin.
    std::string name(C(module));
    if (has_revision(revision)) {
        name += "@";
        name += C(revision);
    }
    name += yang ? ".yang" : ".yin";
    return qmxmod_new_session_tempfile(mscb->tempfile, X(name.c_str()), res);
}

status_t copy_module_to_tempdir(mgr_scb_t *mscb, const xmlChar *module, const xmlChar *revision,
                                const xmlChar *source) {
    QMX_RET_IF_MISSING(!mscb || !module || !source, ERR_INT_NULL_PTR);
    const size_t len = xml_strlen(source);
    // The length must exceed that of the extension, so a file called just .yang (length 5) is
    // refused. The form found here also gives the copy its extension.
    const bool yang = len > 5 && strcmp(C(source) + len - 5, ".yang") == 0;
    const bool yin = len > 4 && strcmp(C(source) + len - 4, ".yin") == 0;
    if (!yang && !yin) {
        return ERR_INT_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    qmxmod_temp_filcb_t *filcb = get_new_temp_filcb(mscb, module, revision, yang ? TRUE : FALSE, &res);
    if (!filcb) {
        return res;
    }
    res = copy_file_into(C(source), C(filcb->source));
    if (res != NO_ERR) {
        // Without its file the record has no use, so it is unlinked from the session's list and
        // freed.
        dlq_remove(&filcb->qhdr);
        qmxmod_free_session_tempfile(filcb);
    }
    return res;
}

status_t autoload_continue(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb) {
    (void)scb;
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    // Sends at most one request. The remaining records are taken up by
    // handle_modset_get_schema_reply, one with each reply.
    while (sub_module_state_cb_t *sub = find_missing_modset_submodule(server_cb, session_cb)) {
        if (!qrn_server_module_ok(sub->name, sub->revision)) {
            sub->missing = FALSE;
            continue;
        }
        if (send_get_schema_to_server(server_cb, session_cb, sub->name, sub->revision) != NO_ERR) {
            // A failed send ends the search, and the modules at hand are compiled without the
            // missing one.
            break;
        }
        session_cb->autoload_module_set = sub;
        set_modes(server_cb, session_cb, CMD_MODE_AUTOLOAD_MODULE_SET);
        return NO_ERR;
    }
    return autoload_compile_modules(server_cb, session_cb);
}

status_t autoload_load_module(dlq_hdr_t *modQ, dlq_hdr_t *devQ, dlq_hdr_t *failedQ, const xmlChar *module,
                              const xmlChar *revision, qmx_module_t **retmod) {
    (void)failedQ;
    QMX_RET_IF_MISSING(!modQ || !module || !retmod, ERR_INT_NULL_PTR);
    *retmod = nullptr;
    // The result is NO_ERR with *retmod still null, so callers have to test the module even after
    // a success.
    if (same_text(module, X("ietf-netconf"))) {
        log_debug2("\nSkipping autoload for module '%s'", C(module));
        return NO_ERR;
    }
    log_debug("\nStarting autoload for module '%s', revision '%s'", C(module), C(revision));
    const log_debug_t level = log_get_log_level();
    // Below debug level 2 just errors are logged while the module is parsed. The level belongs to
    // the whole program, so it is put back right after the call, before the failure message.
    if (level < LOG_DEBUG_DEBUG2) {
        log_set_log_level(LOG_DEBUG_ERROR);
    }
    dlq_hdr_t skipQ;
    dlq_createSQue(&skipQ);
    const status_t res = qmxmod_autoload_module(module, has_revision(revision) ? revision : nullptr, devQ,
                                                modQ, &skipQ, retmod);
    if (level < LOG_DEBUG_DEBUG2) {
        log_set_log_level(level);
    }
    if (res != NO_ERR) {
        log_error("\nError: Auto-load for module '%s' failed (%s)", C(module), status_text(res));
    }
    return res;
}

status_t add_modptr(session_cb_t *session_cb, qmxmod_search_result_t *searchresult, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!session_cb || !searchresult, ERR_INT_NULL_PTR);
    if (find_modptr(&session_cb->modptrQ, searchresult->module, searchresult->revision)) {
        return NO_ERR;
    }
    auto *cap = static_cast<cap_rec_t *>(searchresult->cap);
    // A module that was skipped, or one without a capability record, gets no entry in the
    // session's module list. That is not an error.
    if (!mod || !cap) {
        return NO_ERR;
    }
    // The entry uses the capability's own feature and deviation lists, so the capability has to
    // outlive it.
    modptr_t *modptr = new_modptr(mod, &cap->cap_feature_list, &cap->cap_deviation_list);
    if (!modptr) {
        log_error("\nError, failure adding modptr %s", C(mod->name));
        return ERR_INT_MALLOC_FAILED;
    }
    // Keeps the list by name, with the newest revision of a name first. With foo@2020-01-01
    // listed, foo@2018-01-01 goes behind it and foo@2022-01-01 ahead of it. If either one lacks a
    // version, the new entry goes ahead.
    for (auto *at = dlq_firstRec<modptr_t>(&session_cb->modptrQ); at; at = dlq_nextRec(at)) {
        const int cmp = xml_strcmp(at->mod->name, mod->name);
        if (cmp < 0) {
            continue;
        }
        if (cmp == 0 && at->mod->version && mod->version && xml_strcmp(mod->version, at->mod->version) < 0) {
            continue;  // an older revision goes behind the newer one
        }
        dlq_insertAhead(&modptr->qhdr, &at->qhdr);
        return NO_ERR;
    }
    dlq_enque(&modptr->qhdr, &session_cb->modptrQ);
    return NO_ERR;
}

status_t autoload_compile_modules(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (!mscb) {
        return ERR_OPERATION_FAILED;
    }
    log_debug4("\nautoload: server_cb: %p session_cb: %p name: '%s'", static_cast<void *>(server_cb),
               static_cast<void *>(session_cb), C(get_session_name(session_cb)));
    log_debug2("\nautoload: Start compile_modules (cnt:%u)", dlq_count(&session_cb->searchresultQ));
    sm_rootcb_t *root = current_root(session_cb);
    // Lets the parser find the session's own files, so that imports are resolved from what this
    // server supplied.
    if (mscb->tempfile && mscb->tempfile->source) {
        qmxmod_set_altpath(C(mscb->tempfile->source));
    }
    // The three queues are settings of the whole library. They are put back near the end, so the
    // code in between must not return early; failures are carried in res instead.
    dlq_hdr_t *saved_temp = qmx_get_temp_modQ();
    dlq_hdr_t *saved_session = qmx_get_session_modQ();
    dlq_hdr_t *saved_cur = qmx_get_cur_modQ();
    // A mount point's modules go into its own queue as a session's go into the session's: the
    // schema layer's mount-point context is not entered, because a module parsed inside it is
    // set up for the mount point but queued nowhere (nothing would free it).
    dlq_hdr_t *target = root ? &root->modQ : &mscb->temp_modQ;
    qmx_set_temp_modQ(target);
    qmx_set_session_modQ(target);
    qmx_set_cur_modQ(target);
    log_debug("\n\nStarting autoload_compile_modules().\n");
    // Collects the deviations for all the loads below, so it is cleaned up last.
    dlq_hdr_t deviationQ;
    dlq_createSQue(&deviationQ);

    status_t res = NO_ERR;
    if (!root) {
        qmx_module_t *ncmod = nullptr;
        res = autoload_load_module(target, &deviationQ, &session_cb->failed_modQ, X(NC_MOD), nullptr, &ncmod);
        // ncmod is tested as well as the status, and a session that already has the module keeps
        // its entry.
        if (res == NO_ERR && ncmod && !find_modptr(&session_cb->modptrQ, ncmod->name, nullptr)) {
            const bool netconf = uses_netconf_messages(scb_of(session_cb));
            const cap_rec_t *netconf_cap =
                netconf ? nullptr : cap_find_modcap(&mscb->caplist, X("ietf-netconf"));
            // The list stays null on purpose when a session without NETCONF messages has no
            // ietf-netconf capability. Only where a list was due does a null one count as a memory
            // failure, and then no module entry is made.
            qmx_list_t *features =
                netconf || netconf_cap ? new_base_feature_list(mscb, netconf, netconf_cap) : nullptr;
            modptr_t *modptr =
                features || !(netconf || netconf_cap) ? new_modptr(ncmod, features, nullptr) : nullptr;
            if (!modptr) {
                // The list has not been handed to the session yet, so it is freed here.
                qmx_free_list(features);
                log_error("\nMalloc failure");
                res = ERR_INT_MALLOC_FAILED;
            } else {
                // The record borrows the list; the session keeps it until its module list goes.
                qmx_free_list(session_cb->autoload_features);
                session_cb->autoload_features = features;
                dlq_enque(&modptr->qhdr, &session_cb->modptrQ);
            }
        }
    }
    if (res == NO_ERR) {
        // This pass over the list comes before any listed module is compiled, because a deviation
        // has to be known when the module it changes is loaded.
        for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(&session_cb->searchresultQ); sr;
             sr = dlq_nextRec(sr)) {
            auto *cap = static_cast<cap_rec_t *>(sr->cap);
            if (sr->res != NO_ERR || !cap) {
                continue;
            }
            for (qmx_lmem_t *dev = qmx_first_lmem(&cap->cap_deviation_list); dev; dev = qmx_next_lmem(dev)) {
                const xmlChar *devname = qmx_lmem_get_string(dev);
                if (!devname || !qrn_server_module_ok(devname, nullptr)) {
                    continue;
                }
                // A deviation module that is already in the target queue must not be read a second
                // time.
                if (qmx_find_module_que(target, devname, nullptr)) {
                    log_debug("\nautoload: skipping deviation module '%s' because already loaded",
                              C(devname));
                    continue;
                }
                log_debug3("\nautoload: start deviation load of '%s'", C(devname));
                // A deviation that fails to load is logged, and the modules are still compiled
                // without it.
                if (status_t devres = qmxmod_load_deviation(devname, &deviationQ); devres != NO_ERR) {
                    log_error("\nError: Deviation module %s not loaded (%s)!!", C(devname),
                              status_text(devres));
                }
            }
        }
        // Modules of a session may still be named by namespace entries and parsed replies when
        // the session goes: freeing them waits until the library's clean-up.
        qmx_set_defer_module_free();
        // Switched off for the loads and on again only after reset_module_features has set the
        // features the server announced.
        qmx_set_enable_check(FALSE);
        // Each entry is taken off the list first, so the loop owns it and has to free it on each
        // way out.
        while (auto *sr = dlq_dequeRec<qmxmod_search_result_t>(&session_cb->searchresultQ)) {
            log_debug3("\nautoload: start search check module '%s' revision '%s' res: (%s)", C(sr->module),
                       C(sr->revision), status_text(sr->res));
            // An entry first listed as not found keeps that status after its file was fetched. The
            // source tells the two cases apart: with one it is compiled, without one it is
            // dropped.
            const status_t srres = sr->res == ERR_MODULE_NOT_FOUND ? NO_ERR : sr->res;
            if (srres != NO_ERR || !sr->source || !sr->module) {
                qmxmod_free_search_result(sr);
                continue;
            }
            // The module may already be there because an earlier one in the list imported it. It
            // still gets its supported mark and its entry in the module list.
            qmx_module_t *mod = qmx_find_module_que(target, sr->module, sr->revision);
            status_t loadres = NO_ERR;
            if (mod) {
                log_debug("\nautoload: skipping module '%s' revision '%s' because already loaded",
                          C(sr->module), C(sr->revision));
            } else {
                loadres = autoload_load_module(target, &deviationQ, &session_cb->failed_modQ, sr->module,
                                               sr->revision, &mod);
            }
            if (loadres == NO_ERR) {
                if (mod) {
                    auto *cap = static_cast<cap_rec_t *>(sr->cap);
                    // With a capability record the module counts as supported only if the server
                    // implements it. One without a record is taken as supported.
                    qmx_set_module_supported(mod, cap ? (cap->cap_implemented ? TRUE : FALSE) : TRUE);
                }
                if (!root) {
                    (void)add_modptr(session_cb, sr, mod);
                }
                qmxmod_free_search_result(sr);
                continue;
            }
            log_debug("\nautoload: load module failed for %s (%s)", C(sr->module), status_text(loadres));
            add_failed(session_cb, sr->module, sr->revision, loadres);
            status_t stop = NO_ERR;
            // Decides whether one bad module stops the rest. A status below 124, such as 3 for
            // lack of memory, stops the loop. One from 124 up, such as 236 for a module not found,
            // removes the module's cached copy and goes on. ERR_MISSING_PARAMETER and
            // ERR_EOF_REACHED stop it although they may lie in the upper range.
            if (loadres == ERR_MISSING_PARAMETER) {
                stop = loadres;
            } else if (loadres >= 124 && loadres != ERR_EOF_REACHED) {
                const status_t delres = delete_a_module_from_cache(server_cb, sr->module, sr->revision);
                if (delres == ERR_MISSING_PARAMETER) {
                    stop = delres;
                } else if (delres != NO_ERR && (delres < 124 || delres == ERR_EOF_REACHED)) {
                    stop = delres;
                }
                if (delres == NO_ERR) {
                    // The list entry has to go along with the cached file, or later lookups would
                    // still report the module as known.
                    if (qmxmod_search_result_t *cached = find_module_in_cache(sr->module, sr->revision)) {
                        dlq_remove(&cached->qhdr);
                        qmxmod_free_search_result(cached);
                    }
                }
            } else {
                stop = loadres;
            }
            // Freed only now, because the cache steps above still use its name and revision.
            qmxmod_free_search_result(sr);
            if (stop != NO_ERR) {
                res = stop;
                break;
            }
        }
        // After an early stop this drops the entries not reached, so the next run does not start
        // with old ones.
        qmxmod_clean_search_resultQ(&session_cb->searchresultQ);
    }
    qmxmod_clear_altpath();
    qmx_set_cur_modQ(saved_cur);
    // A queue that was not set before is cleared instead of being set to null. The target queue
    // must not stay in force for other sessions.
    if (saved_temp) {
        qmx_set_temp_modQ(saved_temp);
    } else {
        qmx_clear_temp_modQ();
    }
    if (saved_session) {
        qmx_set_session_modQ(saved_session);
    } else {
        qmx_clear_session_modQ();
    }
    // Runs after a failed compile as well, so the modules that did load still follow the server's
    // feature list.
    reset_module_features(session_cb);
    qmx_set_enable_check(TRUE);
    // Whatever the result, autoload is over for this session and normal commands may go on.
    session_cb->command_mode = CMD_MODE_NORMAL;
    session_cb->cur_searchresult = nullptr;
    if ((log_get_debug_level() >= LOG_DEBUG_DEBUG3) && !dlq_isEmpty(&session_cb->failed_modQ)) {
        log_debug3("\n\nWARNING: autoload failed for:");
        for (auto *failed = dlq_firstRec<failedptr_t>(&session_cb->failed_modQ); failed;
             failed = dlq_nextRec(failed)) {
            if (failed->revision) {
                log_debug3_append("\nmodule %s@%s", C(failed->name), C(failed->revision));
            } else {
                log_debug3_append("\nmodule %s", C(failed->name));
            }
        }
    }
    qmx_clean_save_deviationsQ(&deviationQ);
    return res;
}

// ---------------------------------------------------------------- time-outs

status_t get_schemas_timeout(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    log_error("\nError: get_schemas timeout");
    // Cleared before compiling, so that check_autoload_get_schemas_reply drops the answer if it
    // still arrives.
    session_cb->get_schemas_pending = FALSE;
    session_cb->command_mode = CMD_MODE_NORMAL;
    return autoload_compile_modules(server_cb, session_cb);
}

status_t modules_state_timeout(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    log_error("\nError: get modules-state timeout");
    session_cb->first_request_pending = FALSE;
    session_cb->command_mode = CMD_MODE_NORMAL;
    // The missing answer does not end autoload: the module list is asked for in another way,
    // through /netconf-state.
    return check_autoload_get_schemas(server_cb, session_cb);
}

status_t autoload_compile_on_timeout(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    // The mode tells which request was left unanswered. In any other mode, CMD_MODE_AUTOLOAD
    // included, the modules received so far are compiled.
    switch (session_cb->command_mode) {
        case CMD_MODE_AUTOLOAD_GET_SCHEMAS:
        case CMD_MODE_AUTOLOAD_MISSING:
        case CMD_MODE_AUTOLOAD_MODULE_SET:
            return get_schemas_timeout(server_cb, session_cb);
        case CMD_MODE_AUTOLOAD_MODULES_STATE:
            return modules_state_timeout(server_cb, session_cb);
        default:
            return autoload_compile_modules(server_cb, session_cb);
    }
}

status_t autoload_reply_step(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, uint32_t mode,
                             val_value_t *reply, boolean error) {
    // The mode is passed in rather than read from the session, because the handlers change
    // command_mode while they work. A mode without a handler here gives ERR_INT_INVALID_VALUE and
    // leaves the reply untouched.
    switch (mode) {
        case CMD_MODE_AUTOLOAD_MODULES_STATE:
            return save_sm_modcap(server_cb, session_cb, scb, reply, error, FALSE);
        case CMD_MODE_AUTOLOAD_GET_SCHEMAS:
            return check_autoload_get_schemas_reply(server_cb, session_cb, scb, reply, error);
        case CMD_MODE_AUTOLOAD:
            return handle_autoload_get_schema_reply(server_cb, session_cb, scb, reply, error);
        case CMD_MODE_AUTOLOAD_MISSING:
            return handle_listed_get_schema_reply(server_cb, session_cb, scb, reply, error);
        case CMD_MODE_AUTOLOAD_MODULE_SET:
            return handle_modset_get_schema_reply(server_cb, session_cb, scb, reply, error);
        case CMD_MODE_SCHEMA_MOUNT:
            return apply_one_mp_entry(server_cb, session_cb, scb, reply, error);
        default:
            return ERR_INT_INVALID_VALUE;
    }
}
