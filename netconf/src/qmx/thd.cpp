#include "thd.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "qmx_mem.h"

// Releases the datastore locks a thread holds. It belongs to the configuration layer, which
// sits above this library, so the reference is weak: a program without datastores links
// without it (and then no thread can hold a datastore lock). A program with datastores has
// the layer's object linked in through cfg_init, which library start-up calls, and that
// resolves this reference too.
status_t cfg_rwlock_release_all_locks(thd_tcb_t *tcb) __attribute__((weak));

namespace {

constexpr const char *LOCK_TAG = "[LOCK]";

pthread_mutex_t logger_mutex;
pthread_mutex_t inreadyQ_mutex;
pthread_mutex_t sync_mutex;
pthread_rwlock_t module_db_lock;
pthread_attr_t main_attr;

bool logger_ready = false;
bool inreadyQ_ready = false;
bool sync_ready = false;
bool module_db_ready = false;
bool main_attr_ready = false;
bool thd_initialized = false;

// Zero-filled until thd_init: every walk below reads a NULL link as an empty queue.
dlq_hdr_t tcbQ = {};
int32_t thread_counter = 0;
pthread_t main_thread;
bool main_recorded = false;
bool main_known = false;
// Threads still running at clean-up; nothing in this program raises it.
int32_t running_threads = 0;

// Set while this thread reports a lock failure, so that a log dispatch that needs the same
// failing lock does not report again (and again).
thread_local bool reporting_lock_error = false;

struct errtext {
    char buf[128];
    const char *text;
    explicit errtext(int err) : buf{}, text(strerror_r(err, buf, sizeof(buf))) {}
};

template <typename... Args>
void report_lock_error(const char *fmt, Args... args) {
    if (reporting_lock_error) {
        return;
    }
    reporting_lock_error = true;
    log_error(fmt, args...);
    reporting_lock_error = false;
}

int lock_mutex(pthread_mutex_t *m, bool ready) {
    return ready ? pthread_mutex_lock(m) : EINVAL;
}

int unlock_mutex(pthread_mutex_t *m, bool ready) {
    return ready ? pthread_mutex_unlock(m) : EINVAL;
}

// The thread queue is guarded by the global lock once the thread library has made it.
class tcbq_guard {
public:
    explicit tcbq_guard(const char *func) : func_(func) {
        if (qmx_lock_ready()) {
            locked_ = thd_lock_cs() == 0;
            if (!locked_) {
                status_internal_report(__FILE__, func_, __LINE__);
            }
        }
    }
    ~tcbq_guard() {
        if (locked_ && thd_unlock_cs() != 0) {
            status_internal_report(__FILE__, func_, __LINE__);
        }
    }
    tcbq_guard(const tcbq_guard &) = delete;
    tcbq_guard &operator=(const tcbq_guard &) = delete;

private:
    const char *func_;
    bool locked_ = false;
};

// Walks the thread queue (caller holds the guard) and returns the first block that matches.
// A node of unknown kind ends the walk with a warning.
template <typename Pred>
thd_tcb_t *walk_tcbQ(Pred pred) {
    if (!tcbQ.next) {
        return nullptr;
    }
    for (dlq_hdr_t *node = tcbQ.next; node;) {
        if (node->kind == DLQ_DATA) {
            auto *tcb = dlq_rec<thd_tcb_t>(node);
            dlq_hdr_t *next = node->next;  // pred may free the block
            if (pred(tcb)) {
                return tcb;
            }
            node = next;
        } else if (node->kind == DLQ_SHDR || node->kind == DLQ_DHDR) {
            return nullptr;
        } else {
            log_warn("\nWarning: que is unknown type node (%p)", static_cast<void *>(node));
            return nullptr;
        }
    }
    return nullptr;
}

bool is_active(const thd_tcb_t *tcb) {
    return tcb->state == THD_TCB_STATE_ACTIVE;
}

void destroy_locks(void) {
    if (sync_ready) {
        pthread_mutex_destroy(&sync_mutex);
        sync_ready = false;
    }
    qmx_lock_destroy();
    if (logger_ready) {
        pthread_mutex_destroy(&logger_mutex);
        logger_ready = false;
    }
    if (inreadyQ_ready) {
        pthread_mutex_destroy(&inreadyQ_mutex);
        inreadyQ_ready = false;
    }
    if (module_db_ready) {
        pthread_rwlock_destroy(&module_db_lock);
        module_db_ready = false;
    }
}

// kind: PTHREAD_MUTEX_RECURSIVE or PTHREAD_MUTEX_ERRORCHECK. Non-recursive locks check their
// owner so that releasing a lock this thread does not hold fails instead of freeing another
// thread's lock.
int make_mutex(pthread_mutex_t *m, int kind, bool shared) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        return rc;
    }
    rc = pthread_mutexattr_settype(&attr, kind);
    if (rc == 0 && shared) {
        rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    }
    if (rc == 0) {
        rc = pthread_mutex_init(m, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return rc;
}

status_t init_failed(void) {
    destroy_locks();
    thd_initialized = false;
    return ERR_INT_INTERNAL_MUTEX_ERROR;
}

}  // namespace

// ---------------------------------------------------------------- locks

namespace {

// rc as it is; a failure is reported first with fmt, which takes the lock tag, args and the
// error text.
template <typename... Args>
int checked(int rc, const char *fmt, Args... args) {
    if (rc != 0) {
        report_lock_error(fmt, LOCK_TAG, args..., errtext(rc).text);
    }
    return rc;
}

}  // namespace

int thd_lock_cs(void) {
    return checked(qmx_lock_cs(), "\n%s: CS mutex lock ERROR (%s)");
}

int thd_unlock_cs(void) {
    return checked(qmx_unlock_cs(), "\n%s: CS mutex unlock ERROR (%s)");
}

int thd_lock_logger(void) {
    return checked(lock_mutex(&logger_mutex, logger_ready), "\n%s: CS mutex lock ERROR (%s)");
}

int thd_unlock_logger(void) {
    return checked(unlock_mutex(&logger_mutex, logger_ready), "\n%s: CS mutex unlock ERROR (%s)");
}

// A failure is reported but not returned: callers go on as if they held the queue.
int thd_lock_inreadyQ(uint32_t sid) {
    checked(lock_mutex(&inreadyQ_mutex, inreadyQ_ready), "\n%s Session %d inreadyQ mutex lock ERROR (%s)",
            static_cast<int>(sid));
    return 0;
}

int thd_unlock_inreadyQ(uint32_t sid) {
    return checked(unlock_mutex(&inreadyQ_mutex, inreadyQ_ready),
                   "\n%s Session %d inreadyQ mutex unlock ERROR (%s)", static_cast<int>(sid));
}

int thd_session_sync_lock(void) {
    log_pthread_debug3("\n%s: Session sync locking", LOCK_TAG);
    if (!sync_ready) {
        // Spinning on a lock that does not exist would never end.
        return checked(EINVAL, "\n%s: Session sync mutex lock ERROR (%s)");
    }
    while (pthread_mutex_trylock(&sync_mutex) != 0) {
        sched_yield();
    }
    log_pthread_debug3("\n%s: Session sync locked", LOCK_TAG);
    return 0;
}

int thd_session_sync_unlock(void) {
    log_pthread_debug3("\n%s: Session sync unlocking", LOCK_TAG);
    const int rc =
        checked(unlock_mutex(&sync_mutex, sync_ready), "\n%s: Session sync mutex unlock ERROR (%s)");
    if (rc == 0) {
        log_pthread_debug3("\n%s: Session sync mutex unlocked", LOCK_TAG);
    }
    return rc;
}

namespace {

// Takes the module-DB lock for the block's thread unless the block already holds it.
status_t take_module_db(thd_tcb_t *tcb, bool write) {
    if (!tcb) {
        return ERR_MISSING_PARAMETER;
    }
    const int sid = static_cast<int>(tcb->sid);
    log_pthread_debug2(
        write ? "\n%s: WR lock REQ module DB, sess %d" : "\n%s: READ lock REQ module DB, sess %d", LOCK_TAG,
        sid);
    if (tcb->module_db_locked) {
        if (write && !tcb->module_db_write) {
            // A read hold cannot be upgraded without deadlocking; reporting success here would
            // let this thread change the registry while others read it.
            log_error("\n%s:%s: Error '%s', session %d", LOCK_TAG, "thd_module_db_wrlock",
                      "read lock held, cannot upgrade", sid);
            return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
        }
        // A write hold covers reading as well.
        log_pthread_debug2("\n%s: Already locked; skipped", LOCK_TAG);
        return NO_ERR;
    }
    int rc = !module_db_ready ? EINVAL
             : write          ? pthread_rwlock_wrlock(&module_db_lock)
                              : pthread_rwlock_rdlock(&module_db_lock);
    if (rc != 0) {
        // The read form has no colon between the tag and the operation's name.
        log_error(write ? "\n%s:%s: Error '%s', session %d" : "\n%s%s: Error '%s', session %d", LOCK_TAG,
                  write ? "thd_module_db_wrlock" : "thd_module_db_rdlock", errtext(rc).text, sid);
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    tcb->module_db_locked = true;
    tcb->module_db_write = write;
    log_pthread_debug2(write ? "\n%s: WR LOCKED module DB, sess %d" : "\n%s: RD LOCKED module DB, sess %d",
                       LOCK_TAG, sid);
    return NO_ERR;
}

}  // namespace

status_t thd_module_db_rdlock(thd_tcb_t *tcb) {
    return take_module_db(tcb, false);
}

status_t thd_module_db_wrlock(thd_tcb_t *tcb) {
    return take_module_db(tcb, true);
}

status_t thd_module_db_unlock(thd_tcb_t *tcb) {
    QMX_RET_QUIET_IF_MISSING(!tcb, ERR_MISSING_PARAMETER);
    if (!tcb->module_db_locked) {
        return NO_ERR;
    }
    log_pthread_debug2("\n%s: Unlock REQ for module DB, sess %d", LOCK_TAG, static_cast<int>(tcb->sid));
    int rc = module_db_ready ? pthread_rwlock_unlock(&module_db_lock) : EINVAL;
    if (rc != 0) {
        log_error("\n%s:%s: Error '%s'", LOCK_TAG, "thd_module_db_unlock", errtext(rc).text);
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    tcb->module_db_locked = false;
    tcb->module_db_write = false;
    log_pthread_debug2("\n%s: UNLOCKED module DB, sess %d", LOCK_TAG, static_cast<int>(tcb->sid));
    return NO_ERR;
}

// ---------------------------------------------------------------- thread control blocks

thd_tcb_t *thd_new_tcb(uint32_t thread_type) {
    auto *tcb = static_cast<thd_tcb_t *>(qmx_mem_zalloc(sizeof(thd_tcb_t)));
    if (!tcb) {
        return nullptr;
    }
    tcb->state = THD_TCB_STATE_ACTIVE;
    tcb->type = thread_type;
    tcb->name = "New TCB";
    tcb->socket = THD_NO_SOCKET;

    tcbq_guard guard(__func__);
    tcb->thread_number = ++thread_counter;
    if (!tcbQ.next) {
        dlq_createSQue(&tcbQ);
    }
    dlq_enque(&tcb->qhdr, &tcbQ);
    return tcb;
}

thd_tcb_t *thd_find_tcb_by_handle(pthread_t thread) {
    tcbq_guard guard(__func__);
    return walk_tcbQ([&](thd_tcb_t *tcb) { return is_active(tcb) && pthread_equal(tcb->handle, thread); });
}

thd_tcb_t *thd_find_tcb_by_sid(uint32_t sid, boolean own_only) {
    thd_tcb_t *mine = thd_get_my_tcb();
    if (mine && mine->sid == sid) {
        return mine;
    }
    if (own_only) {
        return nullptr;
    }
    tcbq_guard guard(__func__);
    return walk_tcbQ([&](thd_tcb_t *tcb) { return is_active(tcb) && tcb->sid == sid; });
}

thd_tcb_t *thd_find_tcb_by_capability(uint32_t mask) {
    tcbq_guard guard(__func__);
    return walk_tcbQ([&](thd_tcb_t *tcb) { return is_active(tcb) && (tcb->capabilities & mask) != 0; });
}

thd_tcb_t *thd_find_tcb_by_type(uint32_t thread_type) {
    tcbq_guard guard(__func__);
    return walk_tcbQ([&](thd_tcb_t *tcb) { return is_active(tcb) && tcb->type == thread_type; });
}

uint32_t thd_count_ses_threads(void) {
    uint32_t count = 0;
    tcbq_guard guard(__func__);
    walk_tcbQ([&](thd_tcb_t *tcb) {
        if (is_active(tcb) && tcb->type == THD_TYPE_SESSION) {
            ++count;
        }
        return false;
    });
    return count;
}

uint32_t thd_find_sess_id_by_handle(pthread_t thread) {
    thd_tcb_t *tcb = thd_find_tcb_by_handle(thread);
    return tcb ? tcb->sid : 0;
}

uint32_t thd_get_sid(void) {
    return thd_find_sess_id_by_handle(pthread_self());
}

int32_t thd_get_thread_number(void) {
    thd_tcb_t *tcb = thd_get_my_tcb();
    return tcb ? tcb->thread_number : 0;
}

thd_tcb_t *thd_get_my_tcb(void) {
    return thd_find_tcb_by_handle(pthread_self());
}

void thd_get_ids(int32_t *thread_number, int32_t *sid) {
    int32_t num = -1;
    int32_t id = -1;
    if (thd_tcb_t *tcb = thd_get_my_tcb()) {
        num = tcb->thread_number;
        id = static_cast<int32_t>(tcb->sid);
    } else if (main_known && main_recorded && pthread_equal(main_thread, pthread_self())) {
        num = 0;
        id = 0;
    }
    if (thread_number) {
        *thread_number = num;
    }
    if (sid) {
        *sid = id;
    }
}

thd_tcb_t *thd_first_tcb(void) {
    if (!tcbQ.next) {
        return nullptr;
    }
    return dlq_firstRec<thd_tcb_t>(&tcbQ);
}

thd_tcb_t *thd_next_tcb(thd_tcb_t *tcb) {
    if (!tcb || !tcb->qhdr.next) {
        return nullptr;
    }
    return dlq_nextRec(tcb);
}

void thd_clear_locks(thd_tcb_t *tcb) {
    QMX_VOID_IF_MISSING(!tcb);
    log_pthread_debug2("\n%s: %s [%d.%d]: session %d", "thd_clear_locks", tcb->name, tcb->thread_number,
                       static_cast<int>(tcb->sid), static_cast<int>(tcb->sid));

    // Mutexes and the module-DB lock can only be given up by the thread that holds them; done
    // on behalf of another block it would release the caller's own locks instead.
    const bool own = pthread_equal(tcb->handle, pthread_self());
    if (own) {
        if (sync_ready) {
            pthread_mutex_unlock(&sync_mutex);
        }
        qmx_unlock_cs_all();
        if (logger_ready) {
            while (pthread_mutex_unlock(&logger_mutex) == 0) {
            }
        }
        if (inreadyQ_ready) {
            pthread_mutex_unlock(&inreadyQ_mutex);
        }
    }

    if (cfg_rwlock_release_all_locks) {
        cfg_rwlock_release_all_locks(tcb);
    }

    if (tcb->module_db_locked) {
        if (own) {
            thd_module_db_unlock(tcb);
        } else {
            log_warn("\n%s: module DB lock of [%d.%d] left to its thread", "thd_clear_locks",
                     tcb->thread_number, static_cast<int>(tcb->sid));
        }
    }
    log_pthread_debug2("\n%s [%d.%d] Unlocking complete", tcb->name, tcb->thread_number,
                       static_cast<int>(tcb->sid));
}

void thd_mark_tcb_deleted(thd_tcb_t *tcb) {
    QMX_VOID_IF_MISSING(!tcb);
    if (tcb->state == THD_TCB_STATE_DELETED) {
        return;
    }
    if (tcb->state == THD_TCB_STATE_NONE || tcb->state == THD_TCB_STATE_ACTIVE) {
        if (tcb->socket >= 0) {
            close(tcb->socket);
            tcb->socket = THD_NO_SOCKET;
        }
        tcb->state = THD_TCB_STATE_INACTIVE;
        tcb->name = "INACTIVE";
        thd_clear_locks(tcb);
        log_pthread_debug2("\nMark tcb inactive [%d.%d]", tcb->thread_number, static_cast<int>(tcb->sid));
    }
    log_pthread_debug2("\nMark tcb deleted '%s' [%d.%d]'", tcb->name, tcb->thread_number,
                       static_cast<int>(tcb->sid));
    tcb->state = THD_TCB_STATE_DELETED;
    tcb->name = "DELETED";
    {
        tcbq_guard guard(__func__);
        if (dlq_onQueue(&tcb->qhdr)) {
            dlq_remove(&tcb->qhdr);
        }
    }
    qmx_mem_free(tcb);
}

void thd_record_main_thread(void) {
    main_thread = pthread_self();
    main_recorded = true;
}

void thd_mark_main_thread_known(void) {
    main_known = true;
}

void thd_request_stop(thd_tcb_t *tcb) {
    QMX_VOID_IF_MISSING(!tcb);
    std::atomic_ref<uint8_t>(tcb->stop_requested).store(1, std::memory_order_release);
}

boolean thd_stop_requested(const thd_tcb_t *tcb) {
    QMX_RET_QUIET_IF_MISSING(!tcb, false);
    return std::atomic_ref<uint8_t>(const_cast<thd_tcb_t *>(tcb)->stop_requested)
               .load(std::memory_order_acquire) != 0;
}

// ---------------------------------------------------------------- life cycle

namespace {

// Each creator makes one lock, reports its own failure and gives false when it failed.
bool create_sync_lock(void) {
    const int rc = make_mutex(&sync_mutex, PTHREAD_MUTEX_ERRORCHECK, true);
    if (rc != 0) {
        log_error("\n%s: Session sync mutex init ERROR (%s)", LOCK_TAG, errtext(rc).text);
        std::fprintf(stderr, "\nSession sync init failure (%s)", errtext(rc).text);
    }
    sync_ready = rc == 0;
    return sync_ready;
}

bool create_cs_lock(void) {
    const int rc = qmx_lock_init();
    if (rc != 0) {
        std::fprintf(stderr, "\nCS mutex init+attr error (%s)", errtext(rc).text);
        std::fprintf(stderr, "\nCS mutex init failure (%s)", errtext(rc).text);
        return false;
    }
    if (!tcbQ.next) {
        dlq_createSQue(&tcbQ);
    }
    return true;
}

bool create_logger_lock(void) {
    const int rc = make_mutex(&logger_mutex, PTHREAD_MUTEX_RECURSIVE, false);
    if (rc != 0) {
        std::fprintf(stderr, "\nCS mutex init+attr error (%s)", errtext(rc).text);
        std::fprintf(stderr, "\nLogger CS mutex init failure (%s)", errtext(rc).text);
    }
    logger_ready = rc == 0;
    return logger_ready;
}

bool create_inreadyQ_lock(void) {
    const int rc = make_mutex(&inreadyQ_mutex, PTHREAD_MUTEX_ERRORCHECK, false);
    if (rc != 0) {
        log_error("\n%s: inreadyQ mutex init ERROR (%s)", LOCK_TAG, errtext(rc).text);
        std::fprintf(stderr, "\ninreadyQ mutex init failure (%s)", errtext(rc).text);
    }
    inreadyQ_ready = rc == 0;
    return inreadyQ_ready;
}

bool create_module_db_lock(void) {
    const int rc = pthread_rwlock_init(&module_db_lock, nullptr);
    if (rc != 0) {
        log_error("\n%s: Module DB RWLOCK init ERROR %s", "thd_init_module_db_rwlock", errtext(rc).text);
        std::fprintf(stderr, "\nmodule DB rwlock init failure (%s)", errtext(rc).text);
    }
    module_db_ready = rc == 0;
    return module_db_ready;
}

}  // namespace

status_t thd_init(void) {
    if (thd_initialized) {
        return NO_ERR;
    }
    thd_initialized = true;
    thd_record_main_thread();
    if (!create_sync_lock() || !create_cs_lock() || !create_logger_lock() || !create_inreadyQ_lock() ||
        !create_module_db_lock()) {
        return init_failed();
    }
    return NO_ERR;
}

void thd_set_main_pthread_attr(void) {
    if (main_attr_ready) {
        pthread_attr_destroy(&main_attr);
        main_attr_ready = false;
    }
    int rc = pthread_attr_init(&main_attr);
    if (rc != 0) {
        log_warn("\n%s: pthread_attr init failure (%s)", "thd_set_main_pthread_attr", errtext(rc).text);
        return;
    }
    main_attr_ready = true;
    // Thread priorities are not set on this platform.
    log_info("\n%s: _POSIX_DEFINED_PRIORITY_SCHEDULING not supported", "thd_set_main_pthread_attr");
}

void thd_shutdown(void) {
    tcbq_guard guard(__func__);
    walk_tcbQ([](thd_tcb_t *tcb) {
        if (tcb->state != THD_TCB_STATE_DELETED && tcb->socket >= 0) {
            log_pthread_debug2("\nSignal shutdown to thread '%s' [%d.%d]", tcb->name, tcb->thread_number,
                               static_cast<int>(tcb->sid));
            // Cooperative stop: raise the flag and wake the thread if it waits on its socket.
            thd_request_stop(tcb);
            shutdown(tcb->socket, SHUT_RDWR);
        }
        return false;
    });
}

namespace {

// Phase 2: the locks and the main thread's attributes go, the counters start again.
void cleanup_state(void) {
    destroy_locks();
    if (main_attr_ready) {
        const int rc = pthread_attr_destroy(&main_attr);
        if (rc != 0) {
            std::fprintf(stderr, "\npthread attr destroy: %s", errtext(rc).text);
        }
        main_attr_ready = false;
    }
    thread_counter = 0;
    main_known = false;
    thd_initialized = false;
}

// Phase 1, last step: frees every block still queued (each should be marked deleted by now).
void free_tcbQ(void) {
    tcbq_guard guard("thd_cleanup");
    if (!tcbQ.next) {
        return;
    }
    while (thd_tcb_t *tcb = dlq_dequeRec<thd_tcb_t>(&tcbQ)) {
        if (tcb->state != THD_TCB_STATE_DELETED) {
            log_warn("\n%s: Unexpected TCB state '%s' [%d.%d] state %d", "thd_cleanup", tcb->name,
                     tcb->thread_number, static_cast<int>(tcb->sid), tcb->state);
        }
        log_pthread_debug2("\nFree TCB '%s' [%d.%d] state %d", tcb->name, tcb->thread_number,
                           static_cast<int>(tcb->sid), tcb->state);
        qmx_mem_free(tcb);
    }
}

}  // namespace

void thd_cleanup(boolean phase1) {
    log_pthread_debug("\n\nThread cleanup phase %d ...", phase1 ? 1 : 2);
    if (!phase1) {
        cleanup_state();
        return;
    }
    log_pthread_debug("\nThread count = %d", running_threads);
    if (running_threads != 0) {
        log_error("\nServer cleanup: %d threads running", running_threads);
    }
    {
        tcbq_guard guard(__func__);
        walk_tcbQ([](thd_tcb_t *tcb) {
            if (tcb->state != THD_TCB_STATE_DELETED) {
                log_pthread_debug("\nCleanup/cancel '%s' [%d.%d] ('%p')", tcb->name, tcb->thread_number,
                                  static_cast<int>(tcb->sid), reinterpret_cast<void *>(tcb->handle));
                thd_mark_tcb_deleted(tcb);
            }
            return false;
        });
    }
    if (running_threads != 0) {
        log_error("\n%s: Extant threads post cancellation (%d)", "thd_cleanup", running_threads);
    }
    free_tcbQ();
}

boolean thd_yield_test(uint32_t max_rounds, uint32_t delay_us, uint32_t sid, thd_yield_test_fn_t test) {
    log_pthread_debug2("\nYield/test entry, for session %d, max cnt=%d, delay=%d uSec, max delay=%d uSec",
                       static_cast<int>(sid), static_cast<int>(max_rounds), static_cast<int>(delay_us),
                       static_cast<int>(max_rounds * delay_us));
    bool found = false;
    uint32_t rounds = 0;
    if (test) {
        while (rounds < max_rounds) {
            if (test(sid)) {
                found = true;
                break;
            }
            sched_yield();
            ++rounds;
            if (test(sid)) {
                found = true;
                break;
            }
            if (delay_us != 0) {
                usleep(delay_us);
            }
        }
    } else {
        QMX_INTERNAL_ERROR();
    }
    log_pthread_debug2(
        "\nYield/test:  Exit for session %d, loop cnt=%d, cdx %sdetected (total delay = %d uSec)",
        static_cast<int>(sid), static_cast<int>(rounds), found ? "" : "NOT ",
        static_cast<int>(rounds * delay_us));
    return found;
}

boolean thd_is_initialized(void) {
    return thd_initialized;
}
