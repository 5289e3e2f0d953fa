/*
 * Takes and releases a NETCONF session's datastore locks one request at a time, moving on when a
 * reply arrives or the idle session gets a turn. do_get_locks fills the lock records and sends the
 * first request through get_locks_step; handle_lock_reply stores each answer and runs the step
 * again, while lock_session_idle drives retries and time-outs. Unlocking works the same way
 * through release_locks_step, started by do_release_locks or, after a failure, by
 * release_session_locks. The shared state lives in session_cb: the lock_cb records, the command
 * mode that tells locking from unlocking, the start time and the pending message-id.
 * install_save_lock_steps hands the handlers to the state step.
 */
#include "quarn_autolock.h"

#include <chrono>
#include <cstring>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_search.h"
#include "profile_value.h"
#include "qmx.h"
#include "qrn_module.h"
#include "quarn_parse.h"
#include "quarn_save.h"
#include "quarn_state.h"
#include "quarn_utils.h"
#include "rpc_err.h"
#include "runstack.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_print.h"
#include "xml_util.h"

namespace {

constexpr uint32_t LOCK_RUNNING = 0;
constexpr uint32_t LOCK_CANDIDATE = 1;
// Stored in lock_state while a request is out. It must differ from the QRN_LOCK_STATE values the
// steps test for, so that a pending lock is neither sent again, retried nor unlocked.
constexpr uint32_t LOCK_SENT = 2;
constexpr uint32_t UNLOCK_SENT = 6;

// Uses the steady clock, so setting the system time cannot stretch or cut a time-out. Only
// differences between two results mean anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t seconds_ms(uint32_t seconds) {
    // Widens before multiplying: 5000000 seconds give 5000000000 ms, which would overflow 32 bits.
    return static_cast<int64_t>(seconds) * 1000;
}

void forget_request(session_cb_t *session_cb) {
    session_cb->locks_msg_id[0] = '\0';
}

// The request just sent is the last one queued: its message-id picks its reply out.
void remember_request(session_cb_t *session_cb) {
    forget_request(session_cb);
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    const mgr_rpc_req_t *req = mscb ? dlq_lastRec<mgr_rpc_req_t>(&mscb->reqQ) : nullptr;
    // The id must fit together with its terminator. Otherwise the field stays cleared and
    // lock_reply_expected answers FALSE.
    if (req && req->msg_id && xml_strlen(req->msg_id) < sizeof session_cb->locks_msg_id) {
        std::memcpy(session_cb->locks_msg_id, req->msg_id, xml_strlen(req->msg_id) + 1);
    }
}

// Returns the session to normal command mode and forgets each record, including which datastores
// are in use. The time-out, retry interval and cleanup flag survive, so do_get_locks can start
// from the previous values.
void clear_lock_records(session_cb_t *session_cb) {
    session_cb->locks_cur_cfg = 0;
    session_cb->locks_active = FALSE;
    session_cb->locks_waiting = FALSE;
    session_cb->command_mode = CMD_MODE_NORMAL;
    forget_request(session_cb);
    for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
        lock.lock_state = QRN_LOCK_STATE_NONE;
        lock.lock_used = FALSE;
        lock.last_msg_ms = 0;
    }
}

// Records not in use are ignored, so a server without candidate and startup needs running alone.
// With no record in use the result is true.
bool all_used_locked(const session_cb_t *session_cb) {
    for (const quarn_lock_cb_t &lock : session_cb->lock_cb) {
        if (lock.lock_used && lock.lock_state != QRN_LOCK_STATE_LOCKED) {
            return false;
        }
    }
    return true;
}

// A running script of the current session stops: what it waits for is given up.
void cancel_current_script(server_cb_t *server_cb, session_cb_t *session_cb) {
    // The run stack hangs on the server block, not on the session, so a session that is not the
    // current one must leave the script alone.
    if (session_cb == get_cur_session(server_cb) && runstack_level(server_cb->runstack_context) > 0) {
        runstack_cancel(server_cb->runstack_context);
    }
}

// The error-tag of the reply's first rpc-error; 0 when it has none.
uint32_t reply_error_tag(const val_value_t *reply) {
    const val_value_t *error = reply && val_btype_is_complex(reply->btyp)
                                   ? val_find_child_name(reply, to_xml("rpc-error"))
                                   : nullptr;
    const val_value_t *tag = error ? val_find_child_name(error, to_xml("error-tag")) : nullptr;
    uint32_t found = 0;
    if (tag) {
        (void)val_with_printed_text(tag, FALSE, [&](const xmlChar *text, uint32_t) {
            found = static_cast<uint32_t>(rpc_err_get_errtag_enum(text));
        });
    }
    return found;
}

// What follows a get-locks step, from a reply or a turn of the idle session: all held ends the
// sequence; a step that found nothing more to do without all held, or that failed, ends it too
// and releases what it took.
status_t after_get_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, status_t res, boolean done,
                              bool from_reply) {
    if (done) {
        if (all_used_locked(session_cb)) {
            log_info("\nget-locks finished OK");
            session_cb->locks_waiting = FALSE;
            session_cb->command_mode = CMD_MODE_NORMAL;
            // Only a finish brought by a reply clears the script's cancel flag; one reached on an
            // idle turn leaves it as it is.
            if (from_reply && server_cb->runstack_context) {
                server_cb->runstack_context->cancel = FALSE;
                log_debug("\nget-locks finished OK - cancel CANCEL");
            }
        } else {
            log_error("\nError: get-locks failed, starting cleanup\n");
            release_session_locks(server_cb, session_cb);
        }
        return res;
    }
    // A time-out released the locks already.
    if (res != NO_ERR && res != ERR_TIMEOUT_OCCURRED) {
        // Only the wording depends on the cleanup flag here. release_session_locks is called
        // either way and decides itself whether unlocks are sent or the records are just cleared.
        log_error(session_cb->locks_cleanup ? "\nError: get-locks failed, starting cleanup\n"
                                            : "\nError: get-locks failed, no cleanup\n");
        release_session_locks(server_cb, session_cb);
    }
    return res;
}

}  // namespace

boolean lock_timeout_expired(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    // A time-out of 0 means no limit. With 10 seconds and a start at 5000 ms, 14999 is still in
    // time and 15000 has expired.
    if (session_cb->locks_timeout == 0 ||
        now_ms() - session_cb->locks_start_ms < seconds_ms(session_cb->locks_timeout)) {
        return FALSE;
    }
    log_debug("\nlock timeout");
    return TRUE;
}

void reset_session_locks(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    clear_lock_records(session_cb);
}

// Finds the operation's template in the NETCONF module, builds a request value from it and adds
// the datastore as the target parameter. The lock record changes only after a successful send, so
// a failure leaves its earlier state in place.
status_t send_lock_request(server_cb_t *server_cb, session_cb_t *session_cb, quarn_lock_cb_t *lock_cb,
                           boolean lock) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !lock_cb, ERR_INT_NULL_PTR);
    const char *name = lock ? "lock" : "unlock";
    log_debug("\nSending <%s> request", name);
    qmx_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc = mod ? obj_find_template_top(mod, mod->name, to_xml(name)) : nullptr;
    if (!rpc) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    obj_template_t *input = obj_find_child(rpc, mod->name, to_xml("input"));
    if (!input) {
        QMX_INTERNAL_ERROR();
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata) {
        val_init_from_template(reqdata, rpc);
    }
    status_t res =
        reqdata ? add_datastore_parm(reqdata, input, "target", lock_cb->config_name) : ERR_INT_MALLOC_FAILED;
    if (res != NO_ERR) {
        if (res == ERR_INT_MALLOC_FAILED) {
            log_error("\nError allocating a new RPC request");
        }
        // The request value is freed here because it has not yet been handed to send_rpc_request.
        val_free_value(reqdata);
        return res;
    }
    res = send_rpc_request(session_cb, rpc, reqdata);
    if (res == NO_ERR) {
        lock_cb->lock_state = lock ? LOCK_SENT : UNLOCK_SENT;
        lock_cb->last_msg_ms = now_ms();
        // handle_lock_reply uses this number as an index into lock_cb, so each record's config_id
        // has to equal its position in the array.
        session_cb->locks_cur_cfg = lock_cb->config_id;
        remember_request(session_cb);
    }
    return res;
}

// Sends at most one request per call. Locks not yet tried come first, then denied ones whose retry
// interval has passed. If neither exists, done tells whether a denied lock is still waiting for
// its turn.
status_t get_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !done, ERR_INT_NULL_PTR);
    *done = FALSE;
    if (first) {
        session_cb->locks_start_ms = now_ms();
    } else if (lock_timeout_expired(session_cb)) {
        log_error("\nError: get-locks timeout");
        // The release happens before the return, which is why after_get_locks_step does not
        // release again on ERR_TIMEOUT_OCCURRED.
        release_session_locks(server_cb, session_cb);
        return ERR_TIMEOUT_OCCURRED;
    }
    // Candidate and startup wait for running: a client that cannot hold running gets neither.
    const bool running_held = session_cb->lock_cb[LOCK_RUNNING].lock_state == QRN_LOCK_STATE_LOCKED;
    for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
        // With running denied and candidate untried, candidate is passed over here and the second
        // loop deals with running. Once running is held, the next call sends the lock for
        // candidate.
        if (!lock.lock_used || (lock.config_id != LOCK_RUNNING && !running_held)) {
            continue;
        }
        if (lock.lock_state == QRN_LOCK_STATE_NONE) {
            session_cb->command_mode = CMD_MODE_AUTOLOCK;
            session_cb->locks_waiting = FALSE;
            return send_lock_request(server_cb, session_cb, &lock, TRUE);
        }
        if (lock.lock_state == QRN_LOCK_STATE_FAILED) {
            log_error("\nError: fatal error getting lock on the %s config", lock.config_name);
            return ERR_OPERATION_FAILED;
        }
    }
    bool waiting = false;
    const int64_t now = now_ms();
    for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
        if (!lock.lock_used || lock.lock_state != QRN_LOCK_STATE_RETRY) {
            continue;
        }
        // The interval counts from the last send, not from the denial. With an interval of 2
        // seconds and a send at 4000 ms, the lock goes out again from 6000 ms on.
        if (now - lock.last_msg_ms >= seconds_ms(session_cb->locks_retry_interval)) {
            session_cb->command_mode = CMD_MODE_AUTOLOCK;
            // While a request is out the flag must be off, or lock_session_idle would run the step
            // again before the reply came.
            session_cb->locks_waiting = FALSE;
            return send_lock_request(server_cb, session_cb, &lock, TRUE);
        }
        waiting = true;
    }
    // This flag makes lock_session_idle call the step on later turns. No reply is due while a
    // denied lock waits, so nothing else would bring the retry about.
    session_cb->locks_waiting = waiting ? TRUE : FALSE;
    *done = waiting ? FALSE : TRUE;
    return NO_ERR;
}

status_t handle_get_locks(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done) {
    if (!server_cb || !session_cb || !done) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    return get_locks_step(server_cb, session_cb, first, done);
}

// Sends one unlock per call, for the first record still marked locked. A refused unlock is marked
// failed by handle_lock_reply and so is not tried again, which lets the sequence end. Other errors
// than the time-out leave the records for the caller to clear.
status_t release_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !done, ERR_INT_NULL_PTR);
    *done = FALSE;
    if (first) {
        session_cb->command_mode = CMD_MODE_AUTOUNLOCK;
        // Unlocking gets its own full time-out. Without the new start time, a release begun
        // because get-locks timed out would expire at its first reply.
        session_cb->locks_start_ms = now_ms();
    } else if (lock_timeout_expired(session_cb)) {
        log_error("\nError: release-locks timeout");
        clear_lock_records(session_cb);
        return ERR_TIMEOUT_OCCURRED;
    }
    for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
        if (lock.lock_used && lock.lock_state == QRN_LOCK_STATE_LOCKED) {
            return send_lock_request(server_cb, session_cb, &lock, FALSE);
        }
    }
    if (first) {
        log_info("\nNo locks to release");
    }
    // A user line's request may still be out: the session waits for it.
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (session_cb_get_state(session_cb) == MGR_IO_ST_CONN_RPYWAIT && mscb && dlq_isEmpty(&mscb->reqQ)) {
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_IDLE);
    }
    // Also puts the command mode back to normal, so the session leaves the unlock sequence here.
    clear_lock_records(session_cb);
    *done = TRUE;
    return NO_ERR;
}

// When unlocks are sent, the records must stay until the replies arrive, so the function returns
// early. In the other cases, such as no modules on the session, cleanup switched off, a failed
// send or nothing to unlock, the records are cleared at once.
void release_session_locks(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    if (!session_has_modules(session_cb)) {
        log_error("\nError: connection lost, canceling release-locks");
    } else if (session_cb->locks_cleanup) {
        boolean done = FALSE;
        const status_t res = release_locks_step(server_cb, session_cb, TRUE, &done);
        if (res != NO_ERR) {
            log_error("\nError: handle lock request failed (%s)", status_text(res));
        } else if (!done) {
            return;  // the unlocks are on their way
        }
    }
    clear_lock_records(session_cb);
}

// Checks that no locks are active and the session is idle, reads the parameters, marks the
// datastores to lock and sends the first request. NO_ERR means only that the sequence has started;
// its outcome shows up later in the reply handling.
status_t do_get_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (session_cb->locks_active) {
        log_error("\nError: locks are already active");
        return ERR_OPERATION_FAILED;
    }
    if (session_cb_get_state(session_cb) != MGR_IO_ST_CONN_IDLE) {
        log_error("\nError: no active session to lock");
        return ERR_OPERATION_FAILED;
    }
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (!mscb) {
        log_error("\nError: active session dropped, cannot lock");
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // A skipped operation is no failure here: the command goes on with the values it has.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    // Parameters left out keep the session's values. Those given are stored back below and so
    // become the defaults for the next get-locks, whereas cleanup starts as TRUE each time.
    uint32_t timeout = session_cb->locks_timeout;
    uint32_t retry = session_cb->locks_retry_interval;
    boolean cleanup = TRUE;
    if (const val_value_t *parm = profile_param(valset, "lock-timeout")) {
        timeout = parm->v.num.u;
    }
    if (const val_value_t *parm = profile_param(valset, "retry-interval")) {
        retry = parm->v.num.u;
    }
    if (const val_value_t *parm = profile_param(valset, "cleanup")) {
        cleanup = parm->v.boo ? TRUE : FALSE;
    }
    val_free_value(valset);
    // Must come before the assignments below, because it resets lock_used and locks_active.
    clear_lock_records(session_cb);
    session_cb->lock_cb[LOCK_RUNNING].lock_used = TRUE;
    session_cb->lock_cb[LOCK_CANDIDATE].lock_used = cap_std_set(&mscb->caplist, CAP_STDID_CANDIDATE);
    // The last record belongs to startup.
    session_cb->lock_cb[QRN_LOCK_COUNT - 1].lock_used = cap_std_set(&mscb->caplist, CAP_STDID_STARTUP);
    session_cb->locks_active = TRUE;
    session_cb->locks_timeout = timeout;
    session_cb->locks_retry_interval = retry;
    session_cb->locks_cleanup = cleanup;
    log_info("\nSending <lock> operations for get-locks...\n");
    boolean done = FALSE;
    res = get_locks_step(server_cb, session_cb, TRUE, &done);
    if (res != NO_ERR) {
        // Nothing went: the sequence never began.
        clear_lock_records(session_cb);
    }
    return res;
}

status_t do_release_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb->locks_active) {
        log_error("\nError: locks are not active");
        return ERR_OPERATION_FAILED;
    }
    if (!session_cb_mscb(session_cb)) {
        log_error("\nError: active session dropped, cannot lock");
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    // The parsed values are not used; parsing serves to reject a bad command line before anything
    // is sent.
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    // An explicit release overrides a get-locks that was given cleanup false.
    session_cb->locks_cleanup = TRUE;
    bool any_locked = false;
    for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
        lock.last_msg_ms = 0;
        any_locked = any_locked || (lock.lock_used && lock.lock_state == QRN_LOCK_STATE_LOCKED);
    }
    if (!any_locked) {
        return NO_ERR;
    }
    log_info("\nSending <unlock> operations for release-locks...\n");
    boolean done = FALSE;
    res = release_locks_step(server_cb, session_cb, TRUE, &done);
    if (res != NO_ERR) {
        // An unlock that cannot go leaves nothing to wait for.
        clear_lock_records(session_cb);
    }
    return res;
}

boolean lock_reply_expected(session_cb_t *session_cb, mgr_scb_t *mscb) {
    QMX_RET_IF_MISSING(!session_cb || !mscb, FALSE);
    // The lock request is taken off the queue before its reply is handed over: while it is still
    // queued, this reply answers another request.
    return session_cb->locks_msg_id[0] != '\0' && !mgr_rpc_find_request(mscb, session_cb->locks_msg_id);
}

// Stores the outcome in the record of the datastore last asked for, then runs the matching step,
// which sends the next request or ends the sequence. The command mode decides whether the reply
// counts as one to an unlock or to a lock.
status_t handle_lock_reply(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *reply,
                           boolean error, uint32_t error_tag) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    // Has to precede the steps below: they may send a new request and store its id, which a later
    // clearing would wipe out.
    forget_request(session_cb);
    // A number beyond the array falls back to record 0, keeping the access in bounds.
    const uint32_t index = session_cb->locks_cur_cfg < QRN_LOCK_COUNT ? session_cb->locks_cur_cfg : 0;
    quarn_lock_cb_t &lock = session_cb->lock_cb[index];
    boolean done = FALSE;
    if (session_cb->command_mode == CMD_MODE_AUTOUNLOCK) {
        lock.lock_state = error ? QRN_LOCK_STATE_FAILED : QRN_LOCK_STATE_RELEASED;
        const status_t res = release_locks_step(server_cb, session_cb, FALSE, &done);
        if (res != NO_ERR && res != ERR_TIMEOUT_OCCURRED) {
            // After a time-out the step has already cleared the records, so only other errors need
            // it here.
            log_error("\nError: handle lock request failed (%s)", status_text(res));
            clear_lock_records(session_cb);
        }
        return res;
    }
    if (!error) {
        lock.lock_state = QRN_LOCK_STATE_LOCKED;
    } else {
        const uint32_t tag = error_tag ? error_tag : reply_error_tag(reply);
        // A lock-denied error is retried for any datastore, resource-denied only for candidate.
        // Resource-denied on running therefore marks it failed, the next step returns
        // ERR_OPERATION_FAILED and the sequence is given up.
        const bool retry = tag == RPC_ERR_LOCK_DENIED ||
                           (tag == RPC_ERR_RESOURCE_DENIED && lock.config_id == LOCK_CANDIDATE);
        lock.lock_state = retry ? QRN_LOCK_STATE_RETRY : QRN_LOCK_STATE_FAILED;
    }
    const status_t res = handle_get_locks(server_cb, session_cb, FALSE, &done);
    return after_get_locks_step(server_cb, session_cb, res, done, true);
}

// An interrupt or an expired time-out ends the sequence; otherwise the turn matters only when a
// denied lock waits for its retry. With a request still out nothing happens, since its reply moves
// things on.
void lock_session_idle(server_cb_t *server_cb, session_cb_t *session_cb, boolean interrupt) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    const uint32_t mode = session_cb->command_mode;
    if (interrupt || lock_timeout_expired(session_cb)) {
        cancel_current_script(server_cb, session_cb);
        if (mode == CMD_MODE_AUTOUNLOCK) {
            // An unlock sequence cut short is not started over: the records are dropped and no
            // further unlock is sent.
            reset_session_locks(session_cb);
        } else {
            if (!interrupt && mode == CMD_MODE_AUTOLOCK) {
                log_error("\nError: get-locks timeout");
            }
            release_session_locks(server_cb, session_cb);
        }
        return;
    }
    if (mode == CMD_MODE_AUTOLOCK && session_cb->locks_waiting) {
        boolean done = FALSE;
        const status_t res = handle_get_locks(server_cb, session_cb, FALSE, &done);
        (void)after_get_locks_step(server_cb, session_cb, res, done, false);
    }
}

// Gives up the sequence whose reply will not come. If running is held and the lock on candidate
// was pending, only running is unlocked, because candidate never reached the locked state.
void lock_request_ended(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    forget_request(session_cb);
    cancel_current_script(server_cb, session_cb);
    if (session_cb->command_mode == CMD_MODE_AUTOUNLOCK) {
        reset_session_locks(session_cb);
        return;
    }
    session_cb->command_mode = CMD_MODE_AUTOLOCK;
    release_session_locks(server_cb, session_cb);
}

void install_save_lock_steps(void) {
    // Static storage keeps the table valid after the return, as only its address is passed on. The
    // entries are positional and must follow the member order of save_lock_steps_t.
    static constexpr save_lock_steps_t steps = {finish_save_after_commit, lock_reply_expected,
                                                handle_lock_reply,        lock_session_idle,
                                                lock_request_ended,       lock_timeout_expired};
    set_save_lock_steps(&steps);
}
