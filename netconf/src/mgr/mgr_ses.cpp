/*
 * Passes session calls to a table of functions installed with mgr_ses_set_api; while none is
 * installed, they answer with a fixed fallback. The output-ready functions take queue entries by
 * session id and resolve them through the same table, so an entry whose session has gone yields no
 * block. The signal half keeps one flag per handled signal: the handler sets it, and
 * mgr_signal_process later clears it and acts outside signal context. mgr_signal_init and
 * mgr_signal_cleanup form a pair, the second putting back the dispositions the first saved.
 */
#include "mgr_ses.h"

#include <atomic>
#include <csignal>
#include <string>

#include "log.h"
#include "ses.h"
#include "ses_msg.h"
#include "ses_msg_util.h"

namespace {

boolean ses_init_done;

// Read by the I/O thread while the session API's first entry may install it.
std::atomic<const mgr_ses_api_t *> ses_api{nullptr};

// The acquire load pairs with the release store in mgr_ses_set_api, so a thread that sees the
// table also sees its filled-in entries. Callers load once into a local, so the null check and the
// call use the same table even if it is replaced in between.
const mgr_ses_api_t *api(void) {
    return ses_api.load(std::memory_order_acquire);
}

}  // namespace

void mgr_ses_set_api(const mgr_ses_api_t *table) {
    ses_api.store(table, std::memory_order_release);
}

const mgr_ses_api_t *mgr_ses_get_api(void) {
    return api();
}

status_t mgr_ses_add_session(ses_scb_t *scb) {
    const mgr_ses_api_t *table = api();
    return table ? table->add_session(scb) : ERR_INT_WRONG_INIT_SEQUENCE;
}

ses_scb_t *mgr_ses_get_scb(uint32_t sid) {
    const mgr_ses_api_t *table = api();
    return table ? table->get_scb(sid) : nullptr;
}

mgr_scb_t *mgr_ses_get_mscb(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    return static_cast<mgr_scb_t *>(scb->mgrcb);
}

status_t mgr_ses_delete_session(uint32_t sid) {
    const mgr_ses_api_t *table = api();
    return table ? table->delete_session(sid) : NO_ERR;
}

// The entry is off the queue even when its session is gone, so NULL alone does not prove the queue
// empty.
ses_scb_t *mgr_ses_first_outready_scb(void) {
    const ses_ready_t *entry = ses_msg_take_outready();
    return entry ? mgr_ses_get_scb(entry->sid) : nullptr;
}

uint32_t mgr_ses_fill_outready_set(pollfd *fds, uint32_t max_fds, int32_t *highest) {
    QMX_RET_IF_MISSING(fds == nullptr || highest == nullptr, 0);
    const uint32_t limit = max_fds < MGR_SES_MAX_OUTREADY ? max_fds : MGR_SES_MAX_OUTREADY;
    uint32_t count = 0;
    for (const ses_ready_t *entry = ses_msg_take_outready(); entry; entry = ses_msg_take_outready()) {
        const ses_scb_t *scb = mgr_ses_get_scb(entry->sid);
        // A full array does not end the loop: the queue is still drained, and the surplus entries
        // are dropped, not put back.
        if (!scb || scb->state > SES_ST_IN_MSG || scb->fd < 0 || count == limit) {
            continue;
        }
        bool seen = false;
        // Compares sockets, not session ids: queued sockets 5, 9, 5 give two entries, and a
        // *highest of 3 on entry ends as 9. The caller must set *highest beforehand, since it is
        // only ever raised.
        for (uint32_t i = 0; i < count && !seen; ++i) {
            seen = fds[i].fd == scb->fd;
        }
        if (!seen) {
            fds[count++] = pollfd{scb->fd, POLLOUT, 0};
            *highest = scb->fd > *highest ? scb->fd : *highest;
        }
    }
    return count;
}

ses_scb_t *mgr_ses_get_first_scb(void) {
    const mgr_ses_api_t *table = api();
    return table ? table->first_scb() : nullptr;
}

// The step goes by the sid read from the block, so a caller that deletes sessions while iterating
// must fetch the next block before deleting the current one.
ses_scb_t *mgr_ses_get_next_scb(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    const mgr_ses_api_t *table = api();
    return table ? table->next_scb(scb->sid) : nullptr;
}

status_t mgr_ses_set_var_cbfn(uint32_t sid, mgr_var_cbfn_t cbfn) {
    const mgr_ses_api_t *table = api();
    return table ? table->set_var_cbfn(sid, cbfn) : ERR_NOT_FOUND;
}

status_t mgr_ses_set_trace_id(uint32_t sid, boolean on) {
    ses_scb_t *scb = mgr_ses_get_scb(sid);
    if (scb == nullptr) {
        return ERR_NOT_FOUND;
    }
    scb->trace_id = on;
    return NO_ERR;
}

uint32_t mgr_ses_count(void) {
    const mgr_ses_api_t *table = api();
    return table ? table->count() : 0;
}

void mgr_ses_init(void) {
    ses_init_done = TRUE;
}

// The table must still be installed here: without one the flag is cleared but free_all does not
// run, and a second call returns at once.
void mgr_ses_cleanup(void) {
    if (!ses_init_done) {
        return;
    }
    if (const mgr_ses_api_t *table = api()) {
        table->free_all();
    }
    ses_init_done = FALSE;
}

status_t mgr_ses_start_session(const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile,
                               const xmlChar *privkeyfile, boolean fallback_ok, const xmlChar *ssl_certfile,
                               const xmlChar *ssl_keyfile, const xmlChar *ssl_trustfile,
                               const xmlChar *target, uint16_t port, uint32_t transport, uint32_t encoding,
                               qmxmod_temp_progcb_t *tempdir, uint32_t *retsid, mgr_var_cbfn_t getvar_fn,
                               val_value_t *connect_parms, uint16_t protocols, session_cb_t *session_cb,
                               boolean direct, boolean pubkey_choice, int32_t callhome_fd,
                               ses_scb_t **retscb) {
    // Checked before the table is used, because its start function stores the new id and block
    // through these two pointers.
    QMX_RET_IF_MISSING(retsid == nullptr || retscb == nullptr, ERR_MISSING_PARAMETER);
    const mgr_ses_api_t *table = api();
    if (table == nullptr) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    return table->start_session(username, password, pubkeyfile, privkeyfile, fallback_ok, ssl_certfile,
                                ssl_keyfile, ssl_trustfile, target, port, transport, encoding, tempdir,
                                retsid, getvar_fn, connect_parms, protocols, session_cb, direct,
                                pubkey_choice, callhome_fd, retscb);
}

status_t mgr_ses_resolve_address(const char *address, int32_t *family) {
    const mgr_ses_api_t *table = api();
    return table ? table->resolve_address(address, family) : ERR_INT_WRONG_INIT_SEQUENCE;
}

ssize_t mgr_ses_ssh_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    const mgr_ses_api_t *table = api();
    return table ? table->ssh_read(scb, buf, len, retry) : 0;
}

status_t mgr_ses_ssh_write(ses_scb_t *scb) {
    const mgr_ses_api_t *table = api();
    return table ? table->ssh_write(scb) : ERR_OPERATION_FAILED;
}

ssize_t mgr_ses_tls_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    const mgr_ses_api_t *table = api();
    return table ? table->tls_read(scb, buf, len, retry) : 0;
}

status_t mgr_ses_tls_write(ses_scb_t *scb) {
    const mgr_ses_api_t *table = api();
    return table ? table->tls_write(scb) : ERR_OPERATION_FAILED;
}

// ---- signals

namespace {

// The signals whose handler the host may want, in the order they are installed.
constexpr int handled_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGALRM, SIGUSR2};
constexpr size_t handled_count = sizeof(handled_signals) / sizeof(handled_signals[0]);

// Shares its index with handled_signals and sig_previous. A flag holds no count, so several
// arrivals before the next mgr_signal_process are acted on once.
volatile sig_atomic_t sig_pending[handled_count];
struct sigaction sig_previous[handled_count];
struct sigaction pipe_previous;
boolean sig_wanted;
boolean sig_installed;  // the handlers are in place
boolean pipe_installed;
mgr_int_cbfn_t int_cbfn;

// Returns handled_count for a signal not in the list, which callers must test before indexing;
// SIGTERM gives 2, SIGPIPE gives 5.
size_t signal_slot(int signo) {
    for (size_t i = 0; i < handled_count; ++i) {
        if (handled_signals[i] == signo) {
            return i;
        }
    }
    return handled_count;
}

// Async-signal-safe: one store into the signal's flag.
void note_signal(int signo) {
    size_t slot = signal_slot(signo);
    if (slot < handled_count) {
        sig_pending[slot] = 1;
    }
}

void restore_handlers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The old disposition goes back before the flag is cleared; in the other order a signal
        // arriving in between would leave a stale flag.
        sigaction(handled_signals[i], &sig_previous[i], nullptr);
        sig_pending[i] = 0;
    }
}

status_t install_handlers(void) {
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < handled_count; ++i) {
        // Cleared before the handler is in place, so a signal that arrives right after
        // installation keeps its flag.
        sig_pending[i] = 0;
        if (sigaction(handled_signals[i], &act, &sig_previous[i]) != 0) {
            // Undoes only the slots already replaced: a failure at SIGTERM, index 2, restores
            // SIGINT and SIGHUP, whose saved dispositions are the only ones filled in.
            restore_handlers(i);
            return ERR_READ_FAILED;
        }
    }
    return NO_ERR;
}

}  // namespace

void mgr_signal_set_handlers_wanted(boolean wanted) {
    sig_wanted = wanted;
}

// pipe_installed stands for the whole set-up. A repeated call clears the interrupt callback but
// changes no disposition, so a new value of sig_wanted counts only after mgr_signal_cleanup.
status_t mgr_signal_init(void) {
    int_cbfn = nullptr;
    if (pipe_installed) {
        return NO_ERR;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &pipe_previous) != 0) {
        return ERR_READ_FAILED;
    }
    pipe_installed = TRUE;
    if (sig_wanted) {
        status_t res = install_handlers();
        if (res != NO_ERR) {
            // install_handlers has already undone its own part, so only SIGPIPE is left to
            // restore; clearing the flag lets a later call try again.
            sigaction(SIGPIPE, &pipe_previous, nullptr);
            pipe_installed = FALSE;
            return res;
        }
        sig_installed = TRUE;
    }
    return NO_ERR;
}

void mgr_signal_cleanup(void) {
    if (sig_installed) {
        restore_handlers(handled_count);
        sig_installed = FALSE;
    }
    if (pipe_installed) {
        sigaction(SIGPIPE, &pipe_previous, nullptr);
        pipe_installed = FALSE;
    }
    int_cbfn = nullptr;
}

void mgr_signal_set_int_cbfn(mgr_int_cbfn_t cbfn) {
    int_cbfn = cbfn;
}

boolean mgr_signal_pending(int signo) {
    size_t slot = signal_slot(signo);
    return slot < handled_count && sig_pending[slot] != 0;
}

void mgr_signal_process(void) {
    // Works in slot order, not arrival order, so a pending SIGHUP is handled before a pending
    // SIGUSR2.
    for (size_t i = 0; i < handled_count; ++i) {
        if (sig_pending[i] == 0) {
            continue;
        }
        // Cleared before acting, so the same signal arriving during the callback is kept for the
        // next call.
        sig_pending[i] = 0;
        int signo = handled_signals[i];
        // An installed callback replaces the shutdown request for SIGINT. SIGALRM matches no
        // branch, so only its flag is cleared.
        if (signo == SIGINT && int_cbfn != nullptr) {
            int_cbfn(signo);
        } else if (signo == SIGINT || signo == SIGHUP || signo == SIGTERM) {
            mgr_request_shutdown();
        } else if (signo == SIGUSR2) {
            log_trigger_rotate();
        }
    }
}

// ---- ready input

boolean mgr_ses_process_first_ready(void) {
    const mgr_ses_api_t *table = api();
    return table ? table->process_first_ready() : FALSE;
}
