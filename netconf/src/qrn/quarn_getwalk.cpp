/*
 * Walks through a large result page by page with the get-bulk operation. getwalk_start runs the
 * first get-bulk as an ordinary command, during which the request is stored in the session's
 * getwalk_value. For each reply handle_getwalk_reply prints the page and looks for last-keys, the
 * position the next page continues from. While they are present and the user agrees,
 * send_next_page puts them into the stored request and sends a copy. Every other outcome ends in
 * getwalk_cleanup, which drops the stored request.
 */
#include "quarn_getwalk.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_search.h"
#include "qmx.h"
#include "qrn_module.h"
#include "quarn_dispatch.h"
#include "quarn_ses_util.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "val_dump.h"

namespace {

constexpr const char *BULK_MODULE = "derederid-uzaduro";
constexpr const char *BULK_RPC = "get-bulk";
// Used in both directions: a reply carries it when more data follows, and the next request repeats
// it to continue from there.
constexpr const char *LAST_KEYS = "last-keys";
// The answer typed at the page prompt, its newline included.
constexpr int ANSWER_MAX = 197;

// A NETCONF 1.0 hello names the module; a 1.1 server lists it in its YANG library, whose modules
// autoload gave the session.
bool server_offers_bulk(session_cb_t *session_cb) {
    // A session number of zero means there is no manager session, and then the bulk operation
    // counts as not offered.
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    const auto *mscb = scb ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    if (!mscb) {
        return false;
    }
    return cap_find_modcap(&mscb->caplist, to_xml(BULK_MODULE)) ||
           (session_has_modules(session_cb) &&
            find_modptr(&session_cb->modptrQ, to_xml(BULK_MODULE), nullptr));
}

// Compares the name of the schema object, so a node without an object does not match.
bool named_last_keys(const val_value_t *node) {
    return node->obj && std::strcmp(reinterpret_cast<const char *>(obj_get_name(node->obj)), LAST_KEYS) == 0;
}

// Looks at direct children only and returns the first match, still linked into its parent. Unlink
// it before freeing it.
val_value_t *find_last_keys(const val_value_t *parent) {
    for (val_value_t *child = val_get_first_child(parent); child; child = val_get_next_child(child)) {
        if (named_last_keys(child)) {
            return child;
        }
    }
    return nullptr;
}

void drop_last_keys(val_value_t *request) {
    if (val_value_t *keys = request ? find_last_keys(request) : nullptr) {
        val_remove_child(keys);
        val_free_value(keys);
    }
}

// Lets an exit path drop the walk's state and return its status in one statement. It passes no
// server block, so getwalk_cleanup must not come to depend on one.
status_t end_walk(session_cb_t *session_cb, status_t res) {
    getwalk_cleanup(nullptr, session_cb);
    return res;
}

void dump_at(session_cb_t *session_cb, val_value_t *value, log_debug_t level) {
    val_dump_value_max(value, 0, session_cb->session_vars.indent, VAL_DUMP_LOG,
                       static_cast<qmx_display_mode_t>(get_session_display_mode(session_cb)), FALSE, FALSE,
                       level);
}

// The page prompt of an interactive engine: false when the user typed q. A failed read goes on.
bool user_goes_on(server_cb_t *server_cb) {
    // A test run or batch mode has nobody to answer, so all pages are fetched without a pause.
    if (ut_test_running(server_cb) || get_quarn_vars()->batch_mode) {
        return true;
    }
    std::fputs("\n\nPress Enter to continue, q to quit get-walk: ", stdout);
    std::fflush(stdout);
    char answer[ANSWER_MAX + 1];
    if (!std::fgets(answer, sizeof answer, stdin)) {
        return true;
    }
    // fgets keeps the newline, so "q\n" has to become "q" for the comparison. Anything else,
    // including "quit" or an empty line, continues.
    answer[std::strcspn(answer, "\n")] = '\0';
    return std::strcmp(answer, "q") != 0;
}

// The next page's request: the walk's request with the keys the last page ended at, which the
// stored request keeps from now on to recognise a server that answers them again.
status_t send_next_page(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *keys) {
    val_value_t *stored = session_cb->getwalk_value;
    val_value_t *sent = find_last_keys(stored);
    // On the first page the stored request has no keys, so nothing is compared. If page one ends
    // at key 20, the request stores 20; a second page that ends at 20 again would repeat forever
    // and stops the walk, while 40 replaces it.
    if (sent && val_compare(sent, keys) == 0) {
        log_warn("\nWarning: get-walk stopped, server repeated last-keys\n");
        return end_walk(session_cb, INFO_OPERATION_SKIPPED);
    }
    // The keys are still part of the reply, so the stored request gets its own copy.
    val_value_t *keys_copy = val_clone(keys);
    if (!keys_copy) {
        return end_walk(session_cb, ERR_INT_MALLOC_FAILED);
    }
    // The old keys go before the new ones are added, so the request does not collect one set for
    // each page.
    drop_last_keys(stored);
    val_add_child(keys_copy, stored);
    // The copy is what gets sent. The stored request has to survive the send, as the following
    // page is built from it.
    val_value_t *request = val_clone(stored);
    if (!request) {
        return end_walk(session_cb, ERR_INT_MALLOC_FAILED);
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\ngetwalk reqdata:");
        dump_at(session_cb, request, LOG_DEBUG_DEBUG2);
    }
    qmx_module_t *mod = qrn_find_module(server_cb, session_cb, to_xml(BULK_MODULE));
    obj_template_t *rpc = mod ? obj_find_template_top(mod, mod->name, to_xml(BULK_RPC)) : nullptr;
    if (!rpc) {
        // The request has not been handed to the sender yet, so it is freed here.
        val_free_value(request);
        return end_walk(session_cb, ERR_INT_INVALID_VALUE);
    }
    const status_t res = send_rpc_request(session_cb, rpc, request);
    if (res != NO_ERR) {
        return end_walk(session_cb, res);
    }
    server_cb->interactive_prompt = TRUE;
    session_cb->command_mode = CMD_MODE_GETWALK;
    session_cb->getwalk_flag = FALSE;
    return NO_ERR;
}

}  // namespace

status_t getwalk_start(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *,
                       const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    if (!server_offers_bulk(session_cb)) {
        log_warn("\nWarning: get-bulk is not supported by the server.\n");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // Clears what an earlier walk left behind, so a getwalk_value found after the command below
    // comes from this run.
    getwalk_cleanup(server_cb, session_cb);
    // Rewrites the command line as a get-bulk command with the same parameters, so the normal
    // command path parses and sends the first page.
    std::string text(BULK_RPC);
    text += ' ';
    text += reinterpret_cast<const char *>(line + len);
    server_cb->interactive_prompt = FALSE;
    // Has to be set before the command runs, as it marks that get-bulk as the start of a walk.
    // Later pages are sent with it cleared.
    session_cb->getwalk_flag = TRUE;
    const status_t res = run_session_command(server_cb, session_cb, to_xml(text.data()), FALSE, TRUE);
    server_cb->interactive_prompt = TRUE;
    // Success without a stored request also ends the walk, because there would be nothing to build
    // a second page from.
    if (res != NO_ERR || !session_cb->getwalk_value) {
        getwalk_cleanup(server_cb, session_cb);
    } else {
        session_cb->command_mode = CMD_MODE_GETWALK;
        // Keys the user gave as a starting point went out with the first request. Removing them
        // from the stored one keeps them from being compared with the first reply.
        drop_last_keys(session_cb->getwalk_value);
    }
    log_debug("\nSending: <%s>", text.c_str());
    return res;
}

// Handles one page. The walk continues only through send_next_page; each other return goes through
// end_walk and leaves no stored request.
status_t handle_getwalk_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                              val_value_t *reply, boolean error) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    if (error) {
        log_warn("\nWarning: get_walk failed.\n");
        return end_walk(session_cb, INFO_OPERATION_SKIPPED);
    }
    if (reply) {
        dump_at(session_cb, reply, LOG_DEBUG_INFO);
    }
    // The result container is the reply's first child, and the keys are looked for directly below
    // it. A reply without it is reported as missing data.
    const val_value_t *page = reply ? val_get_first_child(reply) : nullptr;
    if (!page) {
        return end_walk(session_cb, ERR_DATA_MISSING);
    }
    const val_value_t *keys = find_last_keys(page);
    // A page without last-keys is the final one, which is the normal end of a walk.
    if (!keys) {
        log_info("\n\nget-walk has completed. \n");
        return end_walk(session_cb, NO_ERR);
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nget-bulk last-keys: \n");
        dump_at(session_cb, const_cast<val_value_t *>(keys), LOG_DEBUG_DEBUG2);
    }
    // Quitting is the user's choice and not a failure, so the status is NO_ERR.
    if (!user_goes_on(server_cb)) {
        return end_walk(session_cb, NO_ERR);
    }
    if (!session_cb->getwalk_value) {
        return end_walk(session_cb, ERR_INT_INVALID_VALUE);
    }
    return send_next_page(server_cb, session_cb, keys);
}

// May be called repeatedly, with or without a walk in progress, because the pointer is cleared
// after the free. The server block is unused and may be null.
void getwalk_cleanup(server_cb_t *, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    val_free_value(session_cb->getwalk_value);
    session_cb->getwalk_value = nullptr;
    session_cb->getwalk_flag = FALSE;
}
