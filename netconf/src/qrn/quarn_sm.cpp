/*
 * Finds out which of the session's mount points the server reports and gathers a YANG library for
 * each of them. The control blocks in the session's sm_rootQ carry the work: the /schema-mounts
 * reply turns matching blocks to PENDING, and each later start takes one PENDING block, marks it
 * STARTED and makes it cur_rootcb. The command builder and the library saver both work on
 * cur_rootcb, so a start must come before either. When no PENDING block is left, sm_state becomes
 * DONE and further starts are skipped.
 */
#include "quarn_sm.h"

#include <cstring>
#include <string>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_ident.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmxmod_scan.h"
#include "qrn_run.h"
#include "quarn_autoload.h"
#include "quarn_caps.h"
#include "quarn_modset.h"
#include "ses.h"
#include "session_cb.h"
#include "sm.h"
#include "val.h"
#include "val_dump.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

using qmx_text::C;
using qmx_text::X;

constexpr const char *SM_MOD = "ietf-yang-schema-mount";
constexpr const char *YANGLIB_MOD = "ietf-yang-library";
constexpr const char *SM_YANGLIB_MOD = "teskworks-sm-yanglib";
constexpr const char *XGET = "xget ";

// Two null texts do not count as equal, so a block without a label is not matched by an entry that
// lacks one either.
bool same_text(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

const val_value_t *sm_child(const val_value_t *parent, const char *name) {
    return parent ? val_find_child(parent, X(SM_MOD), X(name)) : nullptr;
}

// The first ietf-yang-library "modules-state" at or below the node, depth first.
val_value_t *find_modules_state(val_value_t *node) {
    if (!node) {
        return nullptr;
    }
    // Below a mount point the reply parser keeps what the client's schema lacks as generic
    // data, without its namespace: the name alone then tells.
    const xmlChar *modname = val_get_mod_name(node);
    if (same_text(node->name, X("modules-state")) &&
        (!modname || same_text(modname, X(YANGLIB_MOD)) || val_obj_is_generic(node->obj))) {
        return node;
    }
    // A node of a simple type ends this branch, before the child walk below is tried on it.
    if (!val_btype_is_complex(node->btyp)) {
        return nullptr;
    }
    for (val_value_t *child = val_get_first_child(node); child; child = val_get_next_child(child)) {
        if (val_value_t *found = find_modules_state(child)) {
            return found;
        }
    }
    return nullptr;
}

// One mount-point entry applied to every matching mount point; the count of them.
uint32_t apply_entry(session_cb_t *session_cb, const xmlChar *module, const xmlChar *label,
                     const val_value_t *config) {
    uint32_t count = 0;
    // The walk does not stop at the first match: the same module and label may stand at several
    // places in the schema, and each block gets the entry.
    for (auto *root = dlq_firstRec<sm_rootcb_t>(&session_cb->sm_rootQ); root; root = dlq_nextRec(root)) {
        if (!same_text(root->modname, module) || !same_text(root->label, label)) {
            continue;
        }
        // Set before the path is built, so a block that ends up FAILED below still shows in
        // show_sm_mount_points, though it is not counted.
        root->active = TRUE;
        session_cb->sm_mp_reported = TRUE;
        // The path is built once and kept for later entries. A block without mpobj keeps a null
        // path, and make_sm_get_schema_cmd can then offer only the get-sm-yanglib form.
        if (!root->objpath && root->mpobj) {
            xmlChar *path = nullptr;
            if (const status_t res = obj_gen_object_id_xpath(root->mpobj, &path); res != NO_ERR) {
                log_error("\nError: Setup Schema Mount Root failed (%s)", status_text(res));
                qmx_mem_free(path);
                // FAILED keeps the block out of autoload, since start_sm_yanglib picks PENDING
                // blocks only.
                root->state = QRN_ROOT_FAILED;
                continue;
            }
            root->objpath = path;
        }
        const xmlChar *shown = root->objpath ? root->objpath
                               : root->mpobj ? obj_get_name(root->mpobj)
                                             : X("none");
        log_debug3("\nSetting '%s' rootcb %s:%s to PENDING state", C(shown), C(root->modname),
                   C(root->label));
        log_debug3("\n  Path: %s\n", C(root->objpath));
        root->state = QRN_ROOT_PENDING;
        // The leaf can lower the block's flag but not raise it: with root->config 1 and a leaf of
        // false it becomes 0, with root->config 0 and a leaf of true it stays 0. Without the leaf
        // the flag stays as the schema gave it.
        if (config && !val_btype_is_complex(config->btyp)) {
            const boolean value = config->v.boo;
            if (!root->config && value) {
                log_debug("\nIgnoring config leaf=true on state object");
            } else {
                root->config = value;
            }
        }
        ++count;
    }
    return count;
}

}  // namespace

status_t handle_sm_info_request(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INVALID_VALUE);
    log_debug4("\nSM: handle info request");
    // The blocks move to the session before the module check, so the session has them even when
    // the request is then skipped.
    sm_move_rootcbQ(&session_cb->sm_rootQ);
    if (!qmx_find_module(X(SM_MOD), nullptr)) {
        return INFO_OPERATION_SKIPPED;
    }
    const status_t res = autoload_send_get(server_cb, session_cb, X(SM_MOD), X("schema-mounts"));
    // The mode is set only after the request went out. It later routes the reply to the
    // schema-mount step; set after a failed send, it would leave the session in a mode that no
    // reply ends.
    if (res == NO_ERR) {
        session_cb->command_mode = CMD_MODE_SCHEMA_MOUNT;
        session_cb->yanglib_continue = TRUE;
    }
    return res;
}

// Goes through the whole mount-point list. A reply without data, container or entries is no error:
// the blocks simply stay unmarked, and the next start_sm_yanglib finds nothing pending and ends
// the chain.
status_t apply_one_mp_entry(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                            val_value_t *reply, boolean error) {
    (void)server_cb;
    (void)scb;
    QMX_RET_IF_MISSING(!session_cb, ERR_INVALID_VALUE);
    if (error) {
        log_debug("\nCannot use YANG Schema Mount");
        return NO_ERR;
    }
    log_debug4("\nSM: handle info reply");
    const val_value_t *data = reply ? val_find_child_name(reply, X("data")) : nullptr;
    if (!data) {
        log_debug("\nNo <data> container found");
        return NO_ERR;
    }
    const val_value_t *mounts = sm_child(data, "schema-mounts");
    if (!mounts) {
        log_debug("\nNo <schema-mounts> container found");
        return NO_ERR;
    }
    const val_value_t *entry = sm_child(mounts, "mount-point");
    if (!entry) {
        log_debug("\nNo Schema Mount entries found in server response");
        return NO_ERR;
    }
    log_debug2("\nProcessing Schema Mount entries found in server response");
    for (; entry; entry = val_next_child_same(entry)) {
        log_debug4("\nSM: apply 1 MP");
        const val_value_t *modval = sm_child(entry, "module");
        const val_value_t *labelval = sm_child(entry, "label");
        status_t res = NO_ERR;
        if (!modval) {
            log_debug("\nMissing module leaf in mount-point");
            res = ERR_MISSING_PARAMETER;
        } else if (!labelval) {
            log_debug("\nMissing label leaf in mount-point");
            // An empty string is refused like a null one: the leaf is there but names nothing that
            // could be matched.
            res = ERR_MISSING_PARAMETER;
        } else if (!modval->v.str || !*modval->v.str || !labelval->v.str || !*labelval->v.str) {
            res = ERR_INVALID_VALUE;
        }
        if (res != NO_ERR) {
            log_error("\nError: Schema Mount setup failed (%s)", status_text(res));
            if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
                log_debug("\n<mount-point> entry:");
                val_dump_value(const_cast<val_value_t *>(entry), 0, LOG_DEBUG_DEBUG);
            }
            // A bad entry costs only itself; the entries after it are still applied and the result
            // stays NO_ERR.
            continue;
        }
        log_debug2("\nChecking mount-point entry module=%s, label=%s", C(modval->v.str), C(labelval->v.str));
        log_debug2_append(" %u saved rootcbs", dlq_count(&session_cb->sm_rootQ));
        const uint32_t count =
            apply_entry(session_cb, modval->v.str, labelval->v.str, sm_child(entry, "config"));
        log_debug2("\nApplied mount-point entry to %u rootcbs", count);
        // An entry that fits none of the client's blocks leaves sm_state alone, so APPLIED means
        // that at least one block is ready for autoload.
        if (count != 0) {
            session_cb->sm_state = QRN_SM_STATE_APPLIED;
        }
    }
    return NO_ERR;
}

// Each call handles one block, and the caller repeats it as long as it gets NO_ERR. With blocks A
// and B pending, the first call starts A, the second B, and the third finds none, sets DONE and
// returns the skip.
status_t start_sm_yanglib(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (!server_cb || !session_cb) {
        return ERR_INVALID_VALUE;
    }
    if (session_cb->sm_state >= QRN_SM_STATE_DONE) {
        return INFO_OPERATION_SKIPPED;
    }
    log_debug4("\nSM: handle yanglib request");
    sm_rootcb_t *root = dlq_firstRec<sm_rootcb_t>(&session_cb->sm_rootQ);
    while (root && root->state != QRN_ROOT_PENDING) {
        root = dlq_nextRec(root);
    }
    if (!root) {
        session_cb->sm_state = QRN_SM_STATE_DONE;
        session_cb->cur_rootcb = nullptr;
        return INFO_OPERATION_SKIPPED;
    }
    log_debug2("\nStarting AUTOLOAD check for rootcb");
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        sm_dump_rootcb(root);
    }
    session_cb->cur_rootcb = root;
    session_cb->sm_state = QRN_SM_STATE_RUNNING;
    // Marked before the manager session is looked up, so a block whose start fails there is not
    // picked again by the next call.
    root->state = QRN_ROOT_STARTED;
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    (void)check_autoload_use_searchresultq(server_cb, session_cb, scb, nullptr);
    return NO_ERR;
}

// Prefers the server's own operation when the client knows its module, and falls back to an XPath
// retrieval below the mount point. The flag is written only in the first case, so the caller must
// have set it to false beforehand.
xmlChar *make_sm_get_schema_cmd(session_cb_t *session_cb, boolean *sm_flag) {
    sm_rootcb_t *root = session_cb ? static_cast<sm_rootcb_t *>(session_cb->cur_rootcb) : nullptr;
    if (!root || !sm_flag) {
        return nullptr;
    }
    std::string line;
    if (qmx_find_module(X(SM_YANGLIB_MOD), nullptr)) {
        *sm_flag = TRUE;
        line = std::string("get-sm-yanglib module=") + C(root->modname) + " label=" + C(root->label);
    } else if (root->objpath) {
        // With an objpath of "/a:b" the line becomes "xget /a:b/modules-state".
        line = std::string(XGET) + C(root->objpath) + "/modules-state";
    } else {
        return nullptr;
    }
    log_debug2("\nquarn_sm: return yanglib cmd: %s", line.c_str());
    return xml_strdup(X(line.c_str()));
}

status_t autoload_send_sm_yanglib(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    QMX_RET_IF_MISSING(!session_cb || !line, ERR_INT_NULL_PTR);
    const std::string text(C(line));
    // The search is tied to position 0, so it is a plain prefix test. From "xget
    // /a:b/modules-state" the five characters of the prefix are cut and "/a:b/modules-state" goes
    // out as the XPath.
    if (text.rfind(XGET, 0) == 0) {
        return autoload_send_get_xpath(server_cb, session_cb, X(text.c_str() + strlen(XGET)));
    }
    // The mount point's own operation is a server rpc: the line runs as typed.
    xmlChar *copy = xml_strdup(line);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = quarn_run_line(server_cb, session_cb, copy, 0);
    qmx_mem_free(copy);
    return res;
}

status_t sm_save_modcap(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                        val_value_t *value) {
    auto *root = static_cast<sm_rootcb_t *>(session_cb->cur_rootcb);
    QMX_RET_IF_MISSING(!root, ERR_INT_NULL_PTR);
    val_value_t *modstate = nullptr;
    // The place of modules-state depends on how it was asked for. The operation's answer holds it
    // directly below the value (RESTCONF) or below <data> (NETCONF). An XPath retrieval over
    // RESTCONF returns the container itself, while over NETCONF it lies below the mount point's
    // ancestors and must be searched for.
    if (session_cb->sm_flag) {
        val_value_t *top = ses_get_protocol(scb) == QMX_PROTO_RESTCONF ? value
                           : value                                     ? val_find_child_name(value, X("data"))
                                                                       : nullptr;
        modstate = top ? val_find_child(top, X(YANGLIB_MOD), X("modules-state")) : nullptr;
    } else if (ses_get_protocol(scb) == QMX_PROTO_RESTCONF) {
        modstate = value;
    } else {
        modstate = find_modules_state(value ? val_find_child_name(value, X("data")) : nullptr);
    }
    // No library is not a failure: the flag is cleared and the autoload chain goes on with its
    // schema check.
    if (!modstate) {
        log_debug("\nThe modules-state reply has an empty <data> element.");
        session_cb->yanglib_continue = FALSE;
        return check_autoload_get_schemas(server_cb, session_cb);
    }
    log_debug("\nGot: autoload_modules_state_reply");
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nautoload: start save SM module reply");
        val_dump_value(modstate, 0, LOG_DEBUG_DEBUG2);
    }
    if (!root->caplist) {
        root->caplist = cap_new_caplist();
        if (!root->caplist) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    status_t failed = NO_ERR;
    // A module that fails does not stop the loop, so the others still reach the list; the last
    // failure is what the function returns.
    for (const val_value_t *entry = val_find_child(modstate, X(YANGLIB_MOD), X("module")); entry;
         entry = val_next_child_same(entry)) {
        status_t res = NO_ERR;
        xmlChar *uri = make_module_cap(entry, &res);
        if (uri) {
            res = cap_add_module_string(root->caplist, uri, TRUE);
            // A skipped add counts as a failure here, which holds back save_module_state_reply
            // below.
            if (res == INFO_OPERATION_SKIPPED) {
                res = ERR_OPERATION_FAILED;
            }
        }
        qmx_mem_free(uri);
        if (res != NO_ERR) {
            failed = res;
        }
    }
    status_t res = failed;
    // The module state is saved only when each entry became a capability. The capability check and
    // the temporary directory follow in both cases.
    if (failed == NO_ERR) {
        res = save_module_state_reply(server_cb, session_cb, scb, modstate, FALSE);
    }
    check_module_capabilities(server_cb, session_cb, scb);
    (void)setup_tempdir(server_cb, session_cb, scb);
    return res;
}

void show_sm_mount_points(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, );
    // The flag is set by apply_entry at the first match; until then the queue may hold blocks from
    // the client's schema that the server never named.
    if (!session_cb->sm_mp_reported) {
        log_info("\n\nNo Schema Mount Points reported\n");
        return;
    }
    for (auto *root = dlq_firstRec<sm_rootcb_t>(&session_cb->sm_rootQ); root; root = dlq_nextRec(root)) {
        if (!root->active) {
            continue;
        }
        sm_show_rootcb(root);
        if (root->caplist) {
            log_info_append("\n\n   YANG Library:");
            for (cap_rec_t *cap = cap_first_modcap(root->caplist); cap; cap = cap_next_modcap(cap)) {
                log_info_append("\n      %s", C(cap->cap_uri));
            }
        }
        log_info_append("\n");
    }
}
