#pragma once
// Thread control blocks and the library's locks. The library runs single-threaded unless
// it was started in threaded mode; only then are these locks taken (see qmx_lock_threaded).
// In single-threaded use nothing here is initialised and the thread queue stays zero-filled,
// which every finder reads as an empty queue.

#include <pthread.h>

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_lock.h"  // the threaded flag and the global lock live at the bottom
#include "status.h"

// Thread control block states.
inline constexpr int32_t THD_TCB_STATE_NONE = 0;
inline constexpr int32_t THD_TCB_STATE_ACTIVE = 1;
inline constexpr int32_t THD_TCB_STATE_INACTIVE = 2;
inline constexpr int32_t THD_TCB_STATE_DELETED = 3;

// Thread type of a thread that serves one session.
inline constexpr uint32_t THD_TYPE_SESSION = 4;

// Configuration datastores whose read/write locks a thread may hold, one per datastore id.
inline constexpr int THD_CFG_MAX = 5;

struct cfg_template_t;

// One datastore hold of a thread: the record, whether it is a write hold, and how deep the
// thread's holds of it nest (0: not held).
struct thd_cfg_hold_t {
    cfg_template_t *cfg;
    uint8_t write;
    uint32_t level;
};

// The locks a thread asks for in one go, by datastore id; the configuration layer takes them
// in ascending id order. result holds the status of a refused request (lock errors, 14).
struct thd_cfg_request_t {
    uint8_t request[THD_CFG_MAX];
    uint8_t want_write[THD_CFG_MAX];
    uint8_t taken[THD_CFG_MAX];
    uint8_t result[THD_CFG_MAX];
};

// No socket recorded in a block (descriptors are invalid only when negative).
inline constexpr int THD_NO_SOCKET = -1;

// One library-managed thread. Zero-filled at creation; the session layer owns the fields
// after the module-DB flag.
struct thd_tcb_t {
    dlq_hdr_t qhdr;         // links the block into the thread queue
    int32_t state;          // THD_TCB_STATE_*
    pthread_t handle;       // the thread; set by whoever starts it
    uint32_t type;          // THD_TYPE_SESSION marks a session thread
    uint32_t capabilities;  // searched by mask
    const char *name;       // "New TCB", "INACTIVE", "DELETED" (constant text)
    uint32_t sid;           // session served, 0 for none
    int32_t thread_number;  // from a process-wide counter starting at 1
    int socket;             // socket or file descriptor, THD_NO_SOCKET for none

    // Datastore holds and the request block, indexed by datastore id; only this thread
    // writes them, through the configuration layer, which also releases what they show.
    thd_cfg_hold_t cfg_hold[THD_CFG_MAX];
    thd_cfg_request_t cfg_req;

    boolean module_db_locked;  // this thread holds the module-DB lock
    boolean module_db_write;   // ... and holds it for writing

    // Cooperative stop: set by thd_shutdown / thd_request_stop, polled by the thread,
    // which then returns so that its creator can join it. Signals are not used because a
    // termination signal aimed at one thread ends the whole process. Read and written
    // atomically through thd_request_stop / thd_stop_requested only.
    uint8_t stop_requested;
};

// Test function of thd_yield_test: true when the awaited condition holds for the session.
typedef boolean (*thd_yield_test_fn_t)(uint32_t sid);

// ---- Locks. Each returns 0 or the thread library's error number; failures are logged. ----

// The library's global lock (recursive, kept in qmx_lock): queue operations, allocation
// counters, log dispatch, the thread queue. These report a failure in the log.
int thd_lock_cs(void);
int thd_unlock_cs(void);
// Reserved for the log writers (recursive).
int thd_lock_logger(void);
int thd_unlock_logger(void);
// The manager's queue of sessions with input ready; the session id is for the message only.
int thd_lock_inreadyQ(uint32_t sid);
int thd_unlock_inreadyQ(uint32_t sid);
// Server session synchronisation (process-shared).
int thd_session_sync_lock(void);
int thd_session_sync_unlock(void);

// Module registry read/write lock, recorded per thread so that a second request by the same
// thread is skipped instead of deadlocking. 233 without a block, 14 on a lock failure.
status_t thd_module_db_rdlock(thd_tcb_t *tcb);
status_t thd_module_db_wrlock(thd_tcb_t *tcb);
status_t thd_module_db_unlock(thd_tcb_t *tcb);

// ---- Thread control blocks ----

// New active block appended to the thread queue (one counted allocation); NULL when out of memory.
thd_tcb_t *thd_new_tcb(uint32_t thread_type);
thd_tcb_t *thd_find_tcb_by_handle(pthread_t thread);
// own_only: only the calling thread's block may answer.
thd_tcb_t *thd_find_tcb_by_sid(uint32_t sid, boolean own_only);
thd_tcb_t *thd_find_tcb_by_capability(uint32_t mask);
thd_tcb_t *thd_find_tcb_by_type(uint32_t thread_type);
uint32_t thd_count_ses_threads(void);
uint32_t thd_find_sess_id_by_handle(pthread_t thread);

// The calling thread's session id (0 for none), thread number (0 for none) and block.
uint32_t thd_get_sid(void);
int32_t thd_get_thread_number(void);
thd_tcb_t *thd_get_my_tcb(void);
// Calling thread's ids for log prefixes: its block's values, (0, 0) for the known main thread
// without a block, (-1, -1) otherwise.
void thd_get_ids(int32_t *thread_number, int32_t *sid);

thd_tcb_t *thd_first_tcb(void);
thd_tcb_t *thd_next_tcb(thd_tcb_t *tcb);

// Closes the socket, gives up every lock, unlinks and frees the block (unless already deleted).
void thd_mark_tcb_deleted(thd_tcb_t *tcb);
// Gives up every lock the block's thread may hold (run when the thread ends).
void thd_clear_locks(thd_tcb_t *tcb);

void thd_record_main_thread(void);
void thd_mark_main_thread_known(void);

// Cooperative stop of one thread; the thread polls thd_stop_requested and returns.
void thd_request_stop(thd_tcb_t *tcb);
boolean thd_stop_requested(const thd_tcb_t *tcb);

// ---- Life cycle ----

// Creates every lock; 0 or 15 (internal mutex error). Nothing when already initialised.
status_t thd_init(void);
void thd_set_main_pthread_attr(void);
// Asks every live thread that has a socket to stop.
void thd_shutdown(void);
// phase1: delete and free every block; otherwise destroy the locks and reset the state.
void thd_cleanup(boolean phase1);
// Polls test(sid) for up to max_rounds rounds, yielding and sleeping delay_us between tries.
boolean thd_yield_test(uint32_t max_rounds, uint32_t delay_us, uint32_t sid, thd_yield_test_fn_t test);

// True between a successful thd_init and thd_cleanup phase 2.
boolean thd_is_initialized(void);
