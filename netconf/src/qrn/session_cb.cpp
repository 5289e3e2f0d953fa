/*
 * Keeps the records of the client sessions in a server context: creating them, queueing them by
 * name, connecting, stopping, resetting and freeing them. A record's state is written through
 * session_cb_set_state, which also wakes waiting threads and calls the session API, while mgr_sid
 * links the record to the manager session that does the I/O. Connecting, closing, subscriptions,
 * edits and autotest are reached through function pointers that other layers install at run time.
 * Two flags decide who frees what: context_owned for the record and profile_owned for its profile.
 */
#include "session_cb.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "cap.h"
#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_not.h"
#include "mgr_ses.h"
#include "qmx.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmxmod_result.h"
#include "qrn_hooks.h"
#include "qrn_module.h"
#include "quarn_group.h"
#include "quarn_more.h"
#include "quarn_pipe.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cfg.h"
#include "sm.h"
#include "val.h"
#include "xml_util.h"

namespace {

// Empties the queue, so calling it again is harmless: both clean_session_cb_vars and
// free_session_cb do.
void free_sm_roots(session_cb_t *session_cb) {
    while (auto *root = dlq_dequeRec<sm_rootcb_t>(&session_cb->sm_rootQ)) {
        // The mount point's YANG library, which autoload made for it.
        cap_free_caplist(root->caplist);
        // The pointer is cleared before the root is handed on, so sm_free_rootcb cannot reach the
        // list just freed.
        root->caplist = nullptr;
        sm_free_rootcb(root);
    }
}

// What autoload filled for the last connection: its module list points into the manager
// session's module queue, which goes with that session.
void clear_autoload_records(session_cb_t *session_cb) {
    while (auto *modptr = dlq_dequeRec<modptr_t>(&session_cb->modptrQ)) {
        free_modptr(modptr);
    }
    while (auto *failed = dlq_dequeRec<failedptr_t>(&session_cb->failed_modQ)) {
        free_failedptr(failed);
    }
    qmxmod_clean_search_resultQ(&session_cb->searchresultQ);
    qmx_free_list(session_cb->autoload_features);
    session_cb->autoload_features = nullptr;
    // The working pointers and flags are cleared along with the queues, so the next autoload does
    // not resume from records that are gone. free_session_cb gets here twice, once through the
    // reset, and the second pass finds the queues empty.
    session_cb->cur_searchresult = nullptr;
    session_cb->autoload_module_set = nullptr;
    session_cb->cur_rootcb = nullptr;
    session_cb->yanglib_continue = FALSE;
    session_cb->get_schemas_pending = FALSE;
    session_cb->first_request_pending = FALSE;
}

// The subscription records go through the layer that keeps them; before it is installed only
// the records themselves are there to free.
void drop_subscriptions(session_cb_t *session_cb) {
    if (const session_subscribe_hooks_t *hooks = session_subscribe_hooks()) {
        // With hooks installed the queue is left entirely to free_all; the plain loop below is
        // skipped.
        hooks->free_all(session_cb);
        return;
    }
    while (auto *subscription = dlq_dequeRec<subscribe_cb_t>(&session_cb->subscriptionQ)) {
        free_subscribe_cb(subscription);
    }
}

// Back to idle and unconnected; notify tells the session API's waits (not while freeing).
void reset_record(session_cb_t *session_cb, bool notify) {
    // The subscriptions and the notifications kept for the event log go with the connection.
    clear_autoload_records(session_cb);
    drop_subscriptions(session_cb);
    mgr_not_clean_msgQ(&session_cb->notificationQ);
    session_cb->locks_active = FALSE;
    session_cb->locks_waiting = FALSE;
    session_cb->command_mode = CMD_MODE_NORMAL;
    session_cb->locks_cleanup = FALSE;
    if (notify) {
        // The state is published before mgr_sid is cleared below, so a state_changed callback that
        // runs now still sees the old session number.
        session_cb_set_state(session_cb, MGR_IO_ST_IDLE);
    } else {
        // A plain store: it wakes no waiter and calls no callback.
        session_cb->state = MGR_IO_ST_IDLE;
    }
    // With a zero mgr_sid, session_cb_scb, session_cb_mscb and session_cb_modQ return null instead
    // of looking up the old manager session.
    session_cb->mgr_sid = 0;
    session_cb->closed = FALSE;
    session_cb->drop_state = 0;
    session_cb->schemas_list_done = FALSE;
    // Only this end of the schema-server link is cleared. A caller that is about to free the
    // record has to unhook the other end first, as free_session_cb does, because afterwards the
    // peer can no longer be found from here.
    session_cb->schema_client = nullptr;
    session_cb->schema_server = nullptr;
    session_cb->schema_server_done = FALSE;
}

// The pointer is a static inside the function, so it is ready even if a setter runs during static
// initialization of another source file. The other accessors here work the same way.
session_connect_fn_t &connect_fn() {
    static session_connect_fn_t fn = nullptr;
    return fn;
}

// Until a connect function is installed every attempt ends in ERR_OPERATION_NOT_SUPPORTED. A null
// cfg is passed through and stands for a connection without a saved profile.
status_t connect_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg) {
    const session_connect_fn_t fn = connect_fn();
    return fn ? fn(server_cb, session_cb, cfg) : ERR_OPERATION_NOT_SUPPORTED;
}

// A null name is not the default name; callers that accept null have to deal with it themselves.
bool is_default_name(const xmlChar *name) {
    return name && xml_strcmp(name, to_xml("default")) == 0;
}

// Null until set_session_closer is called; stop_named_session then reports the operation as not
// supported.
session_closer_fn_t &session_closer() {
    static session_closer_fn_t closer = nullptr;
    return closer;
}

}  // namespace

namespace {
const session_config_hooks_t *&config_hooks() {
    static const session_config_hooks_t *hooks = nullptr;
    return hooks;
}
}  // namespace

// The pointer is kept, not a copy of the table, so the table must stay alive as long as it is
// installed. Passing null takes the hooks out again, and users such as free_session_cb test for
// that.
void set_session_config_hooks(const session_config_hooks_t *hooks) {
    config_hooks() = hooks;
}

const session_config_hooks_t *session_config_hooks(void) {
    return config_hooks();
}

namespace {
const session_autotest_hooks_t *&autotest_hooks() {
    static const session_autotest_hooks_t *hooks = nullptr;
    return hooks;
}
const session_subscribe_hooks_t *&subscribe_hooks() {
    static const session_subscribe_hooks_t *hooks = nullptr;
    return hooks;
}
}  // namespace

void set_session_autotest_hooks(const session_autotest_hooks_t *hooks) {
    autotest_hooks() = hooks;
}

const session_autotest_hooks_t *session_autotest_hooks(void) {
    return autotest_hooks();
}

// Once this is set, drop_subscriptions leaves the whole subscription queue to the installed
// free_all.
void set_session_subscribe_hooks(const session_subscribe_hooks_t *hooks) {
    subscribe_hooks() = hooks;
}

const session_subscribe_hooks_t *session_subscribe_hooks(void) {
    return subscribe_hooks();
}

void set_session_connect_fn(session_connect_fn_t fn) {
    connect_fn() = fn;
}

// A script line that sent a request waits on these writes; the session API has its own.
namespace {

// One counter for the whole process, not one per session. The number itself carries no meaning; a
// waiter only checks whether it differs from the value it read earlier.
struct state_writes_t {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;
};

state_writes_t &state_writes() {
    static state_writes_t writes;
    return writes;
}

}  // namespace

// Read this before sending the request, then pass the value to session_cb_wait_state_write. A
// state write that lands between the two calls has already changed the count, so it is not missed.
uint64_t session_cb_state_writes(void) {
    state_writes_t &writes = state_writes();
    const std::lock_guard<std::mutex> hold(writes.mutex);
    return writes.count;
}

// With seen 7, a write that came before the call has made the count 8 and the wait returns at
// once; otherwise it sleeps until a write or until limit_ms is over. Nothing tells the two endings
// apart, and a write for another session ends the wait too, so the caller must look at its own
// session's state again.
void session_cb_wait_state_write(uint64_t seen, uint32_t limit_ms) {
    state_writes_t &writes = state_writes();
    std::unique_lock<std::mutex> hold(writes.mutex);
    writes.changed.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return writes.count != seen; });
}

// Looks the manager session up by number on every call instead of keeping a pointer, since the
// manager session can go while the record stays. Zero means no session.
ses_scb_t *session_cb_scb(const session_cb_t *session_cb) {
    return session_cb && session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
}

mgr_scb_t *session_cb_mscb(const session_cb_t *session_cb) {
    ses_scb_t *scb = session_cb_scb(session_cb);
    return scb ? mgr_ses_get_mscb(scb) : nullptr;
}

void session_cb_set_state(session_cb_t *session_cb, mgr_io_state_t state) {
    // Release order lets a thread that loads the state with acquire also see what was written to
    // the record before. The store comes ahead of the count, so a waiter woken by the count finds
    // the new state.
    std::atomic_ref<mgr_io_state_t>(session_cb->state).store(state, std::memory_order_release);
    {
        // The inner block drops the mutex before the callback below. A callback that reads the
        // count or sets another state would otherwise lock the same mutex twice and hang.
        state_writes_t &writes = state_writes();
        const std::lock_guard<std::mutex> hold(writes.mutex);
        ++writes.count;
        // All waiters are woken, because threads waiting for different sessions share this one
        // condition.
        writes.changed.notify_all();
    }
    if (const qrn_session_api_t *api = qrn_get_session_api();
        api != nullptr && api->state_changed != nullptr) {
        api->state_changed(session_cb);
    }
}

// Returns a record that is on no queue, with context_owned and profile_owned FALSE from the zeroed
// memory: the caller holds the record, and the profile is borrowed. Null means the allocation
// failed.
session_cb_t *new_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    auto *session_cb = static_cast<session_cb_t *>(qmx_mem_zalloc(sizeof(session_cb_t)));
    if (!session_cb) {
        return nullptr;
    }
    // Zeroed memory is not yet a valid queue header. A queue added to the record has to be listed
    // here as well, before anything drains or walks it.
    for (dlq_hdr_t *queue :
         {&session_cb->deviationQ, &session_cb->modptrQ, &session_cb->notificationQ,
          &session_cb->searchresultQ, &session_cb->failed_modQ, &session_cb->modules_stateQ,
          &session_cb->config_editQ, &session_cb->config_sentQ, &session_cb->config_objectQ,
          &session_cb->notif_objectQ, &session_cb->sm_rootQ, &session_cb->subscriptionQ}) {
        dlq_createSQue(queue);
    }
    quarn_pipe_init(&session_cb->pipe_cb);
    quarn_more_init(&session_cb->more_cb);
    session_cb->server_cb = server_cb;
    session_cb->session_cfg = session_cfg;
    session_cb->locks_timeout = QRN_LOCK_TIMEOUT;
    session_cb->locks_retry_interval = QRN_LOCK_RETRY_INTERVAL;
    // The position in this table is the config_id: 0 is running, 1 candidate and 2 startup.
    // Reordering the names changes which datastore each lock entry stands for.
    static constexpr const char *LOCK_NAMES[QRN_LOCK_COUNT] = {"running", "candidate", "startup"};
    for (uint32_t i = 0; i < QRN_LOCK_COUNT; ++i) {
        session_cb->lock_cb[i].config_id = i;
        session_cb->lock_cb[i].config_name = LOCK_NAMES[i];
        session_cb->lock_cb[i].lock_state = QRN_LOCK_STATE_NONE;
    }
    // Stored directly, since nobody can be waiting on a record that has not been handed out. A
    // record that has been reset is in MGR_IO_ST_IDLE instead.
    session_cb->state = MGR_IO_ST_INIT;
    session_cb->command_mode = CMD_MODE_NORMAL;
    reset_session_vars(session_cb);
    tstamp_datetime(session_cb->start_time);
    log_debug4("\nCreated session_cb '%p'", static_cast<void *>(session_cb));
    return session_cb;
}

// The record is first unhooked from whatever points at it (current session, schema-server peer,
// queue), then reset, and only then are its parts released. The unhooking has to come first
// because the reset clears the link pointers it relies on.
void free_session_cb(session_cb_t *session_cb) {
    QMX_VOID_QUIET_IF_MISSING(!session_cb);
    log_debug4("\nFreeing session_cb '%p'", static_cast<void *>(session_cb));
    if (session_cb->server_cb && session_cb->server_cb->cur_session == session_cb) {
        session_cb->server_cb->cur_session = nullptr;
    }
    // A schema-server link is kept on both ends; the other end must not keep this record.
    if (session_cb->schema_server && session_cb->schema_server->schema_client == session_cb) {
        session_cb->schema_server->schema_client = nullptr;
    }
    if (session_cb->schema_client && session_cb->schema_client->schema_server == session_cb) {
        session_cb->schema_client->schema_server = nullptr;
    }
    // Some callers have taken the record off the queue already, and a record from new_session_cb
    // may never have been on one.
    if (dlq_onQueue(&session_cb->qhdr)) {
        dlq_remove(&session_cb->qhdr);
    }
    if (session_cb->rpc_stats_fp) {
        fclose(session_cb->rpc_stats_fp);
    }
    qmx_clean_save_deviationsQ(&session_cb->deviationQ);
    // The reset goes through session_cb_set_state, so waiters are woken and the state_changed
    // callback runs with this record. It must therefore come while the profile, the buffers and
    // the variables still exist.
    reset_session_cb(session_cb);
    // A borrowed profile is left alone, as it belongs to the context's saved list and is freed
    // from there.
    if (session_cb->profile_owned) {
        if (!session_cb->session_cfg) {
            log_debug("\nSession_cfg is NULL but new flag set");
        }
        free_session_cfg(session_cb->session_cfg);
    }
    // The module list's records only: the modules belong to their registries.
    clear_autoload_records(session_cb);
    // The reset does not touch the mount-point roots, so they are drained here.
    free_sm_roots(session_cb);
    quarn_pipe_clean_session(&session_cb->pipe_cb);
    quarn_more_clean(&session_cb->more_cb);
    if (session_cb->capture_active) {
        quarn_capture_abandon(session_cb);
    }
    // The hooks are given the whole record, so they run before the config values and strings below
    // are freed.
    if (const session_config_hooks_t *hooks = session_config_hooks()) {
        hooks->free_edits(session_cb);
    }
    if (const session_autotest_hooks_t *hooks = session_autotest_hooks(); hooks && session_cb->autotest_cb) {
        hooks->release(session_cb);
    }
    // config_cur is missing on purpose from this list: it is merely cleared elsewhere and never
    // freed as a value of its own.
    for (val_value_t *value : {session_cb->kept_reply, session_cb->config_tree, session_cb->config_root,
                               session_cb->config_deleted, session_cb->getwalk_value}) {
        val_free_value(value);
    }
    for (xmlChar *text : {session_cb->config_path, session_cb->entry_point, session_cb->timing_file,
                          session_cb->rpc_stats_file, session_cb->parked_line, session_cb->notif_cap_text1,
                          session_cb->notif_cap_text2, session_cb->config_id_text, session_cb->content_id,
                          session_cb->modset_text1, session_cb->modset_text2, session_cb->userget_text}) {
        qmx_mem_free(text);
    }
    quarn_vars_clean_session(&session_cb->session_vars);
    qmx_mem_free(session_cb);
}

// The copy is made before the old path is freed. A failed allocation thus leaves the old path in
// place, and a caller may even pass the current config_path itself. A null path clears it.
status_t session_cb_set_config_path(session_cb_t *session_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    xmlChar *copy = nullptr;
    if (path) {
        copy = xml_strdup(path);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    qmx_mem_free(session_cb->config_path);
    session_cb->config_path = copy;
    return NO_ERR;
}

session_cb_t *get_current_session(const server_cb_t *server_cb) {
    return get_cur_session(server_cb);
}

void set_current_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The session's own modules are found through qrn_find_module; the module registry is not
    // pointed at a manager block's queue, which goes with the block while the record stays.
    server_cb->cur_session = session_cb;
    // Without per-session variables, switching the session moves the pointer and nothing else.
    if (!get_use_session_vars()) {
        return;
    }
    if (!session_cb) {
        // With no current session the run stack loses its session variables; the log level stays
        // as it was.
        runstack_set_sessionQ(server_cb->runstack_context, nullptr);
        return;
    }
    log_debug_t level = get_quarn_vars()->session_defaults.log_level;
    dlq_hdr_t *varQ = nullptr;
    // The default session uses the global log level and has no session variable queue. Any other
    // session brings its own level and the queue of its profile, or no queue when it has no
    // profile.
    if (!session_cb->default_session) {
        level = session_cb->session_vars.log_level;
        varQ = session_cb->session_cfg ? &session_cb->session_cfg->varQ : nullptr;
    }
    // The run stack gets the address of the profile's own queue, or null to detach the previous
    // session's.
    runstack_set_sessionQ(server_cb->runstack_context, varQ);
    if (level != log_get_debug_level()) {
        log_set_log_level(level);
    }
}

// Asks for the next reply to be kept. A reply left over from an earlier request is freed first, so
// session_cb_take_reply cannot return it by mistake.
void session_cb_keep_reply(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    val_free_value(session_cb->kept_reply);
    session_cb->kept_reply = nullptr;
    session_cb->keep_reply = TRUE;
}

// Ownership of the value moves to the caller, who must free it; the field is cleared so that
// free_session_cb does not free it again. The result is null when no reply was kept, and keeping
// is switched off either way.
val_value_t *session_cb_take_reply(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, nullptr);
    val_value_t *value = session_cb->kept_reply;
    session_cb->kept_reply = nullptr;
    session_cb->keep_reply = FALSE;
    return value;
}

// Puts an existing record into the name-ordered queue without changing who owns it. With alpha and
// delta queued, beta passes alpha and goes in ahead of delta. NO_ERR is also returned when a
// record with that name is already there, and then this one stays unqueued.
status_t session_cb_place(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !session_cb->session_cfg, ERR_OPERATION_FAILED);
    const xmlChar *name = session_cb->session_cfg->name;
    for (auto *other = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); other;
         other = dlq_nextRec(other)) {
        if (other == session_cb) {
            return NO_ERR;
        }
        // A record without a profile has no name to compare. Counting it as smaller keeps it ahead
        // of the named ones.
        const int cmp = other->session_cfg ? xml_strcmp(other->session_cfg->name, name) : -1;
        if (cmp == 0) {
            return NO_ERR;
        }
        if (cmp > 0) {
            dlq_insertAhead(&session_cb->qhdr, &other->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&session_cb->qhdr, &server_cb->session_cbQ);
    return NO_ERR;
}

// Creates the record as well, and marks it as the context's, so delete_session_cb and
// free_session_cbs will free it. Names are not checked for duplicates here; start_named_session
// looks for an existing record first.
session_cb_t *add_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    QMX_RET_IF_MISSING(!server_cb || !session_cfg, nullptr);
    session_cb_t *session_cb = new_session_cb(server_cb, session_cfg);
    if (!session_cb) {
        return nullptr;
    }
    session_cb->context_owned = TRUE;
    for (auto *other = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); other;
         other = dlq_nextRec(other)) {
        // The comparison is strict, so a record with an equal name would go behind the one already
        // queued.
        if (other->session_cfg && xml_strcmp(other->session_cfg->name, session_cfg->name) > 0) {
            dlq_insertAhead(&session_cb->qhdr, &other->qhdr);
            return session_cb;
        }
    }
    dlq_enque(&session_cb->qhdr, &server_cb->session_cbQ);
    return session_cb;
}

// The default session and one still being started are silently left in place. For the rest
// ownership decides: a context-owned record is freed, so the caller's pointer is dead afterwards,
// while a record held elsewhere is just taken off the queue.
void delete_session_cb(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    if (session_cb->default_session || session_cb_starting(session_cb)) {
        return;
    }
    if (server_cb->cur_session == session_cb) {
        server_cb->cur_session = nullptr;
        // The current session falls back to the default record, or to null when the queue has
        // none.
        server_cb->cur_session = find_session_cb(server_cb, to_xml("default"));
    }
    if (dlq_onQueue(&session_cb->qhdr)) {
        dlq_remove(&session_cb->qhdr);
    }
    if (session_cb->context_owned) {
        free_session_cb(session_cb);
    } else if (!session_cb->profile_owned) {
        session_cb->session_cfg = nullptr;  // the saved list's, and the holder keeps the record
    }
}

// With all FALSE the default session survives. Freeing a context passes TRUE, and does so before
// the saved profiles go, because the records still point at them.
void free_session_cbs(server_cb_t *server_cb, boolean all) {
    QMX_VOID_IF_MISSING(!server_cb);
    for (auto *session_cb = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); session_cb;) {
        // The successor is read first, since the record may be freed or unlinked before the loop
        // moves on.
        session_cb_t *next = dlq_nextRec(session_cb);
        if (all || !session_cb->default_session) {
            if (server_cb->cur_session == session_cb) {
                server_cb->cur_session = nullptr;
            }
            dlq_remove(&session_cb->qhdr);
            if (session_cb->context_owned) {
                free_session_cb(session_cb);
            } else {
                // A Session holds it: it outlives the context, without the context's profile.
                session_cb->server_cb = nullptr;
                if (!session_cb->profile_owned) {
                    session_cb->session_cfg = nullptr;
                }
            }
        }
        session_cb = next;
    }
}

// A record with a profile is matched by the profile's name. One without a profile answers only to
// "default", and only if it is marked as the default session.
session_cb_t *find_session_cb(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, nullptr);
    const bool want_default = is_default_name(name);
    for (auto *session_cb = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); session_cb;
         session_cb = dlq_nextRec(session_cb)) {
        if (session_cb->session_cfg ? xml_strcmp(session_cb->session_cfg->name, name) == 0
                                    : want_default && session_cb->default_session) {
            return session_cb;
        }
    }
    return nullptr;
}

// The result is never null, so it can go straight into a log message. Without a usable profile
// name it is "default".
const xmlChar *get_session_name(const session_cb_t *session_cb) {
    if (session_cb && session_cb->session_cfg && session_cb->session_cfg->name) {
        return session_cb->session_cfg->name;
    }
    return to_xml("default");
}

// MGR_IO_ST_CONNECT counts as connected here and also as starting in session_cb_starting, whereas
// MGR_IO_ST_CONN_START counts only as starting. Code that must leave alone every session in use
// has to ask both, as delete_session_cfg does.
boolean session_cb_connected(const session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    switch (session_cb_get_state(session_cb)) {
        case MGR_IO_ST_CONNECT:
        case MGR_IO_ST_CONN_IDLE:
        case MGR_IO_ST_CONN_RPYWAIT:
        case MGR_IO_ST_CONN_CANCELWAIT:
        case MGR_IO_ST_CONN_CLOSEWAIT:
            return TRUE;
        default:
            return FALSE;
    }
}

boolean session_cb_starting(const session_cb_t *session_cb) {
    const mgr_io_state_t state = session_cb ? session_cb_get_state(session_cb) : MGR_IO_ST_NONE;
    return state == MGR_IO_ST_CONNECT || state == MGR_IO_ST_CONN_START ? TRUE : FALSE;
}

uint32_t count_connected_sessions(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, 0);
    uint32_t count = 0;
    for (auto *session_cb = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); session_cb;
         session_cb = dlq_nextRec(session_cb)) {
        count += session_cb_connected(session_cb) ? 1 : 0;
    }
    return count;
}

boolean any_session_connected(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, FALSE);
    for (auto *session_cb = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); session_cb;
         session_cb = dlq_nextRec(session_cb)) {
        if (session_cb_connected(session_cb)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The wake-up call takes no session argument; the record serves only to decide whether to make it.
void session_cb_write_ready(session_cb_t *session_cb) {
    if (session_cb && session_cb_connected(session_cb)) {
        mgr_io_write_ready();
    }
}

// Takes the first connected session in queue order, which for named sessions means name order. If
// there is none, the default record is used, and the current session becomes null when that is not
// found either.
void set_new_default_session(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    log_debug2("\nSetting new default session to ");
    session_cb_t *chosen = nullptr;
    for (auto *session_cb = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); session_cb;
         session_cb = dlq_nextRec(session_cb)) {
        // The manager is asked as well as the state, because the record can still hold a session
        // number for which the manager has no control block.
        if (session_cb->mgr_sid != 0 && mgr_ses_get_scb(session_cb->mgr_sid) &&
            session_cb_connected(session_cb)) {
            chosen = session_cb;
            break;
        }
    }
    if (!chosen) {
        chosen = find_session_cb(server_cb, to_xml("default"));
        log_debug2_append(" default");
    } else {
        log_debug3_append(" %s", to_char(get_session_name(chosen)));
    }
    server_cb->cur_session = chosen;
}

void reset_session_vars(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    // A session takes the current global settings; when the copy cannot be made the record
    // keeps the built-in ones without a default module.
    if (quarn_vars_set_session(&session_cb->session_vars, &get_quarn_vars()->session_defaults) != NO_ERR) {
        quarn_session_vars_init(get_program_mode(), &session_cb->session_vars);
    }
}

// Clears the progress flags, the configuration mode and the mount-point roots. State, mgr_sid,
// subscriptions and autoload records are not touched; those belong to reset_session_cb.
void clean_session_cb_vars(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    session_cb->steps_begun = FALSE;
    session_cb->notif_caps_done = FALSE;
    session_cb->caps_reported = FALSE;
    session_cb->sm_info_done = FALSE;
    session_cb->sm_yanglib_done = FALSE;
    session_cb->post_connect_done = FALSE;
    session_cb->sm_state = 0;
    session_cb->sm_count = 0;
    session_cb->subscription_active = FALSE;
    session_cb->config_mode = FALSE;
    session_cb->config_pending = FALSE;
    session_cb->config_no = FALSE;
    val_free_value(session_cb->config_tree);
    // Each freed pointer is cleared at once, since free_session_cb frees these same fields later.
    session_cb->config_tree = nullptr;
    val_free_value(session_cb->config_root);
    session_cb->config_root = nullptr;
    session_cb->config_cur = nullptr;
    qmx_mem_free(session_cb->config_path);
    session_cb->config_path = nullptr;
    // The one flag here that starts as TRUE.
    session_cb->autoconfig_requested = TRUE;
    session_cb->autoconfig_stale = FALSE;
    session_cb->autoconfig_error = FALSE;
    session_cb->autoconfig_quiet = FALSE;
    session_cb->print_next_data = FALSE;
    free_sm_roots(session_cb);
}

void reset_session_cb(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    reset_record(session_cb, true);
}

// For a candidate target the result combines two facts: a separate startup datastore gives 2
// instead of 0, and a default target of candidate adds 1. So startup with a candidate default
// gives 3, the same default without startup gives 1, and startup alone gives 2. Without a manager
// block, or for another target type, it is 0.
uint32_t session_save_operation(const mgr_scb_t *mscb, const session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!mscb, 0);
    const bool startup = mscb->starttyp == MGR_START_STARTUP;
    const bool to_candidate = session_cb && session_cb->default_target &&
                              xml_strcmp(to_xml(session_cb->default_target), to_xml("candidate")) == 0;
    // Switching on a plain number lets the QRN_TARGET values stand beside the manager's own target
    // types.
    switch (static_cast<uint32_t>(mscb->targtyp)) {
        case MGR_TARGET_CANDIDATE:
        case MGR_TARGET_CAND_RUNNING:
            if (to_candidate) {
                return startup ? 3 : 1;
            }
            return startup ? 2 : 0;
        case MGR_TARGET_RUNNING:
            return startup ? 2 : 0;
        case QRN_TARGET_LOCAL_FILE:
        case QRN_TARGET_REMOTE_FILE:
            // For file targets neither startup nor the default target matters, just whether the
            // peer announced the URL capability.
            return cap_std_set(&mscb->caplist, CAP_STDID_URL) ? 2 : 0;
        default:
            return 0;
    }
}

boolean session_cfg_is_callhome(const session_cb_t *session_cb) {
    return session_cb && session_cb->session_cfg ? session_cb->session_cfg->callhome : FALSE;
}

// Finds or creates the record for the name, picks the profile to connect with and starts the
// connection. A saved session must exist unless the name is "default".
status_t start_named_session(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    // Sessions are counted with session_cb_connected, so one in MGR_IO_ST_CONN_START does not yet
    // use up a place.
    if (count_connected_sessions(server_cb) >= QRN_MAX_SESSIONS) {
        log_error("\nError: Maximum number of open sessions reached");
        return ERR_RESOURCE_DENIED;
    }
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    session_cb_t *session_cb = find_session_cb(server_cb, name);
    const bool is_default = is_default_name(name);
    if (!cfg && !is_default) {
        log_error("\nError: saved session '%s' not found\n", to_char(name));
        return ERR_INVALID_VALUE;
    }
    if (session_cb && !session_cb->session_cfg) {
        cfg = nullptr;  // the default record connects without a saved profile
    } else if (session_cb && session_cb->profile_owned && !session_cb_connected(session_cb)) {
        // The record's own copy (what its connect line gave over the saved session) reconnects.
        cfg = session_cb->default_session ? nullptr : session_cb->session_cfg;
    } else if (!session_cb) {
        // Only the name "default" can get here without a profile, as other names were refused
        // above; a record cannot be created from nothing.
        if (!cfg) {
            return ERR_OPERATION_FAILED;
        }
        session_cb = add_session_cb(server_cb, cfg);
        if (!session_cb) {
            log_error("\nError: new session could not be allocated\n");
            return ERR_RESOURCE_DENIED;
        }
    } else if (session_cb_connected(session_cb)) {
        log_error("\nError: saved session '%s' already connected\n", to_char(name));
        return ERR_RESOURCE_DENIED;
    }
    if (const status_t res = connect_session_cfg(server_cb, session_cb, cfg); res != NO_ERR) {
        // The record goes back to idle but stays queued, so a later start finds it again instead
        // of adding another.
        reset_session_cb(session_cb);
        return res;
    }
    if (server_cb->test_run.state == QRN_TEST_STATE_SETUP && cfg) {
        cfg->test_setup_started = TRUE;
    }
    return NO_ERR;
}

// The name must belong to a saved session or be "default", and its record must be connected. The
// target is made current before the close; the earlier current session is put back when there is
// no manager session or when the session ends at once.
status_t stop_named_session(server_cb_t *server_cb, const xmlChar *name, uint32_t stop_type) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    if (!is_default_name(name) && !find_session_cfg(server_cb, name)) {
        log_error("\nError: saved session '%s' not found\n", to_char(name));
        return ERR_INVALID_VALUE;
    }
    session_cb_t *session_cb = find_session_cb(server_cb, name);
    if (!session_cb) {
        log_error("\nError: session '%s' not found\n", to_char(name));
        return ERR_INVALID_VALUE;
    }
    if (!session_cb_connected(session_cb)) {
        log_error("\nError: session '%s' not connected\n", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    // The group check refuses only close-session and get-locks, so "stop-session" passes.
    session_cb_t *previous = server_cb->cur_session;
    server_cb->cur_session = session_cb;
    session_cb->stop_requested = TRUE;
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (!scb) {
        server_cb->cur_session = previous;
        return ERR_OPERATION_FAILED;
    }
    // Type 2 and type 3 each leave a mark on the record; any other value is a plain stop.
    if (stop_type == 2) {
        session_cb->delete_after_close = TRUE;
    } else if (stop_type == 3) {
        session_cb->stop_type3 = TRUE;
    }
    if (end_session_at_once(session_cb)) {
        server_cb->cur_session = previous;
        return NO_ERR;
    }
    // A NETCONF session is closed by <close-session>, which the command dispatch sends; the
    // stopped session stays current for its reply.
    const session_closer_fn_t closer = session_closer();
    return closer ? closer(server_cb, session_cb) : ERR_OPERATION_NOT_SUPPORTED;
}

// RESTCONF and YANG-API have no close-session exchange to wait for, so the manager session is
// simply deleted. False means nothing was done, either because there is no manager session or
// because the protocol needs a proper close.
bool end_session_at_once(session_cb_t *session_cb) {
    const ses_scb_t *scb = session_cb && session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (!scb || (scb->protocol != QMX_PROTO_RESTCONF && scb->protocol != QMX_PROTO_YANGAPI)) {
        return false;
    }
    // The scb must not be used after this call. The state is written afterwards, so a woken waiter
    // finds the session already deleted.
    mgr_ses_delete_session(session_cb->mgr_sid);
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_SHUT);
    return true;
}

void set_session_closer(session_closer_fn_t closer) {
    session_closer() = closer;
}

// All the refusals come before the first change, so an error leaves the profile and the record as
// they were. With report FALSE a missing profile counts as success, but a group restriction or an
// active session still returns its error, just without a message.
status_t delete_session_cfg(server_cb_t *server_cb, const xmlChar *name, boolean report) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (!cfg) {
        if (!report) {
            return NO_ERR;
        }
        log_error("\nError: saved session '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    if (check_session_cfg_delete(server_cb, name) != NO_ERR) {
        if (report) {
            log_error("\nError: cannot delete session '%s' because it is restricted by its group",
                      to_char(name));
        }
        return ERR_OPERATION_FAILED;
    }
    session_cb_t *session_cb = find_session_cb(server_cb, name);
    if (session_cb && (session_cb_connected(session_cb) || session_cb_starting(session_cb))) {
        if (report) {
            log_error("\nError: cannot delete session '%s' because it is active", to_char(name));
        }
        return ERR_RESOURCE_IN_USE;
    }
    if (session_cb) {
        if (session_cb->session_cfg == cfg) {
            // Without this, free_session_cb would free the profile through the record and the call
            // below would free it a second time.
            session_cb->profile_owned = FALSE;  // the saved list's; freed below
        }
        delete_session_cb(server_cb, session_cb);
    }
    if (report) {
        log_info("\nDeleting saved session '%s' ", to_char(name));
    }
    free_session_cfg(cfg);
    // This flag gets the file rewritten when the context is freed with autosessions on, even if
    // the last saved session was the one deleted.
    server_cb->sessions_changed = TRUE;
    return NO_ERR;
}

status_t delete_session_cfg_quiet(server_cb_t *server_cb, const xmlChar *name) {
    return delete_session_cfg(server_cb, name, FALSE);
}

// Connects the given record without a saved profile, hence the null.
status_t quarn_connect(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    log_debug("\nquarn_connect: start local session");
    return connect_session_cfg(server_cb, session_cb, nullptr);
}

// Walks from the protocol session to its manager block and on to engine_scb, which holds the
// session record. A gap anywhere along the way becomes a null record, and fallback then decides
// the result.
server_cb_t *find_server_cb_for_scb(ses_scb_t *scb, boolean fallback) {
    mgr_scb_t *mscb = scb ? mgr_ses_get_mscb(scb) : nullptr;
    const auto *session_cb = mscb ? static_cast<const session_cb_t *>(mscb->engine_scb) : nullptr;
    return session_cb_server_cb(session_cb, fallback);
}

// A record that outlived its context has a null server_cb, set by free_session_cbs, and is treated
// here like no record at all.
server_cb_t *session_cb_server_cb(const session_cb_t *session_cb, boolean fallback) {
    if (session_cb && session_cb->server_cb) {
        return session_cb->server_cb;
    }
    return fallback ? get_default_server_cb() : nullptr;
}

// The queue lies inside the manager block, so the pointer is good only as long as that session
// exists; fetch it again instead of storing it. Null means there is no manager session.
dlq_hdr_t *session_cb_modQ(const session_cb_t *session_cb) {
    ses_scb_t *scb = session_cb && session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    return mscb ? &mscb->temp_modQ : nullptr;
}
