#pragma once
// Configuration datastores: one record per datastore id in a process-wide array, the access
// rules of the NETCONF lock, unlock, partial-lock, read and write operations, the fills that
// copy one datastore's tree into another, and the read/write locks threads take on a record.
//
// A client creates no datastore: the array stays empty and the lookups answer from it (no
// root, the built-in names, no transaction id). A session may own one detached record.
//
// Lock order: a thread that needs several datastores takes them through its request block,
// which walks the ids in ascending order; that walk is the one order between datastores.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "tstamp.h"

struct plock_cb_t;
struct thd_tcb_t;
struct val_value_t;

using qmx_cfg_t = uint32_t;
inline constexpr qmx_cfg_t QMX_CFGID_RUNNING = 0;
inline constexpr qmx_cfg_t QMX_CFGID_CANDIDATE = 1;
inline constexpr qmx_cfg_t QMX_CFGID_STARTUP = 2;
inline constexpr qmx_cfg_t QMX_CFGID_OPERATIONAL = 3;
inline constexpr qmx_cfg_t QMX_CFGID_FACTORY = 4;

inline constexpr uint32_t CFG_NUM_STATIC = 5;
inline constexpr uint32_t CFG_RUNNING_ID = QMX_CFGID_RUNNING;

enum cfg_state_t : uint32_t {
    CFG_ST_NONE = 0,
    CFG_ST_INIT = 1,  // created, not loaded
    CFG_ST_READY = 2,
    CFG_ST_PLOCK = 3,  // one or more partial locks
    CFG_ST_FLOCK = 4,  // a session holds the global lock
    CFG_ST_CLEANUP = 5,
};

inline constexpr uint32_t CFG_FL_TARGET = 0x1;
inline constexpr uint32_t CFG_FL_DIRTY = 0x2;

// One datastore. Made zero-filled and constructed in place; the holder ids and lock bytes are
// atomics because other threads test them without holding the record's lock.
struct cfg_template_t {
    qmx_cfg_t cfg_id;
    cfg_state_t cfg_state;
    uint64_t last_txid;  // copied from the source by every fill
    uint64_t cur_txid;   // second transaction word; every fill sets it to 0
    xmlChar *name;       // owned
    xmlChar *src_url;    // owned; running's source
    time_t lock_start;   // seconds; 0 when no global lock
    xmlChar lock_time[TSTAMP_MIN_SIZE];
    xmlChar last_ch_time[TSTAMP_MIN_SIZE];
    uint32_t flags;       // CFG_FL_*
    uint32_t locked_by;   // global lock holder, 0 for none
    uint8_t lock_flag;    // given with the lock; an unlock must repeat it
    uint32_t lock_src;    // stored and cleared, not interpreted here
    dlq_hdr_t load_errQ;  // rpc_err_rec_t, owned
    dlq_hdr_t plockQ;     // plock_cb_t, owned
    uint8_t rwlock_ready;
    pthread_rwlock_t rwlock;
    std::atomic<uint32_t> wrlock_holder;
    std::atomic<uint32_t> rdlock_holder;  // last reader
    std::atomic<uint8_t> wrlocked;
    std::atomic<uint8_t> rdlocked;
    std::atomic<uint8_t> polled_wrlock;  // write lock taken by polling
    val_value_t *root;                   // owned; a value of "config" of riro-vazaduv
    uint8_t fake_candidate;              // detached: passes every check
    uint8_t block_init_writes;           // in state 1, refuse writes
};

// Fill hook: called by every fill just before the target's root is replaced.
typedef void (*cfg_fill_hook_t)(void);

// ---- array and records

void cfg_init(void);
// 258 when cfg_id > 4, 224 when the id has a record, 3 when riro-vazaduv's "config" is not
// loaded (after the internal-error line), memory runs out or the lock cannot be made.
status_t new_template(qmx_cfg_t cfg_id);
// A record outside the array in state 1; NULL when out of memory.
cfg_template_t *cfg_new_template(const xmlChar *name, qmx_cfg_t cfg_id);
void free_template(cfg_template_t *cfg);
void cfg_free_template(cfg_template_t *cfg);  // NULL ignored
void cfg_free_roots(void);
void cfg_cleanup(void);

cfg_template_t *cfg_get_datastore(qmx_cfg_t cfg_id);
val_value_t *cfg_get_root(qmx_cfg_t cfg_id);
cfg_template_t *cfg_get_config(const xmlChar *name);
// The record's name, else the built-in name; NULL after the internal-error line for id > 4.
const xmlChar *cfg_get_config_name(qmx_cfg_t cfg_id);
void cfg_set_state(qmx_cfg_t cfg_id, cfg_state_t state);
cfg_state_t cfg_get_state(qmx_cfg_t cfg_id);
void cfg_set_target(qmx_cfg_t cfg_id);
// An empty "config" root when the record has none: 225 no record, 274 no root object, 3.
status_t cfg_init_root(qmx_cfg_t cfg_id);
// Frees the old root and takes the given one.
void cfg_apply_load_root(cfg_template_t *cfg, val_value_t *root);
const xmlChar *cfg_get_running_source(void);
void cfg_set_fill_hook(cfg_fill_hook_t hook);
cfg_fill_hook_t cfg_get_fill_hook(void);
// Sets running's init-write block; NULL when there is no running record.
cfg_template_t *cfg_block_running_init_writes(boolean flag);
// A detached record with the given root, or a copy of running's configuration; NULL without
// running, without a root to use, or out of memory.
cfg_template_t *cfg_new_fake_candidate2(const xmlChar *name, qmx_cfg_t cfg_id, val_value_t *root);
cfg_template_t *cfg_new_fake_candidate(const xmlChar *name, qmx_cfg_t cfg_id);

// ---- changed marks, time and transaction

void cfg_set_dirty_flag(cfg_template_t *cfg);
void cfg_clear_dirty_flag(cfg_template_t *cfg);
void cfg_clear_running_dirty_flag(void);
void cfg_clear_candidate_dirty_flag(void);
boolean cfg_get_dirty_flag(const cfg_template_t *cfg);
// timeval NULL: now.
void cfg_update_last_ch_time(cfg_template_t *cfg, const time_t *timeval);
// Also the root's entity tag, from the id's low 32 bits.
void cfg_set_last_txid(cfg_template_t *cfg, uint64_t txid);
void cfg_update_stamps(const cfg_template_t *source, cfg_template_t *target);
const xmlChar *cfg_get_last_ch_time(const cfg_template_t *cfg);
uint64_t cfg_get_last_txid(const cfg_template_t *cfg);
// Decimal text: 233 for a missing argument or zero length, 106 when text and NUL do not fit.
status_t cfg_txid_to_string(uint64_t txid, xmlChar *buffer, uint32_t buflen);
status_t cfg_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen);

// ---- access checks and global locks

status_t cfg_ok_to_lock(const cfg_template_t *cfg);
status_t cfg_ok_to_unlock2(const cfg_template_t *cfg, uint32_t sid, uint8_t lock_flag);
status_t cfg_ok_to_unlock(const cfg_template_t *cfg, uint32_t sid);
status_t cfg_ok_to_read(const cfg_template_t *cfg);
status_t cfg_ok_to_write(const cfg_template_t *cfg, uint32_t sid);
status_t cfg_ok_to_partial_lock(const cfg_template_t *cfg);

status_t cfg_lock2(cfg_template_t *cfg, uint32_t sid, uint32_t lock_src, uint8_t lock_flag);
status_t cfg_lock(cfg_template_t *cfg, uint32_t sid, uint32_t lock_src);
status_t do_unlock(cfg_template_t *cfg, uint32_t sid, boolean skip_reload, uint8_t lock_flag);
status_t cfg_unlock(cfg_template_t *cfg, uint32_t sid);
status_t cfg_unlock2(cfg_template_t *cfg, uint32_t sid, uint8_t lock_flag);
status_t cfg_unlock_ex(cfg_template_t *cfg, uint32_t sid, boolean skip_reload);
// Ending a lock on a changed candidate refills it from running.
status_t cfg_reload_candidate_if_dirty(cfg_template_t *cfg, uint32_t sid);
boolean cfg_is_global_locked(const cfg_template_t *cfg);
boolean cfg_is_partial_locked(const cfg_template_t *cfg);
// 0 with holder and lock time in state 4, else 2001 with 0 and NULL; 233 missing argument.
status_t cfg_get_global_lock_info(const cfg_template_t *cfg, uint32_t *sid, const xmlChar **locktime);
time_t cfg_get_lock_start(qmx_cfg_t cfg_id);
status_t cfg_lock_hold_timeout(qmx_cfg_t cfg_id, uint32_t sid, boolean skip_reload);
// A session's end: its partial locks, then its global locks.
void cfg_release_locks(uint32_t sid);
void cfg_release_partial_locks(uint32_t sid);
// The global locks the session holds, each a forced unlock (candidate reloaded when changed).
void cfg_release_global_locks(uint32_t sid);
// Appends the name of every datastore whose global lock the session holds to val's list.
void cfg_get_lock_list(uint32_t sid, val_value_t *val);

// ---- partial locks on running

status_t cfg_add_partial_lock(cfg_template_t *cfg, plock_cb_t *plock);
plock_cb_t *cfg_find_partial_lock(cfg_template_t *cfg, uint32_t lockid);
plock_cb_t *cfg_first_partial_lock(cfg_template_t *cfg);
plock_cb_t *cfg_next_partial_lock(plock_cb_t *plock);
void cfg_delete_partial_lock(cfg_template_t *cfg, uint32_t lockid);

// ---- fills (on behalf of a session; with the session's own thread block the records are
// locked in id order). A failed copy leaves the target's root, marks and id as they were.

status_t cfg_fill_candidate_from_running(uint32_t sid);
status_t cfg_fill_candidate_from_startup(uint32_t sid);
status_t cfg_fill_candidate_from_inline(uint32_t sid, const val_value_t *newroot);
status_t cfg_fill_operational_from_running(uint32_t sid);

// ---- thread read/write locks (tcb: the calling thread's block). Holds nest by level; a read
// hold is never upgraded (14).

status_t cfg_rwlock_rdlock(thd_tcb_t *tcb, cfg_template_t *cfg);
status_t cfg_rwlock_wrlock(thd_tcb_t *tcb, cfg_template_t *cfg);
status_t cfg_rwlock_unlock(thd_tcb_t *tcb, cfg_template_t *cfg);
status_t cfg_rwlock_clear_requests(thd_tcb_t *tcb);
status_t cfg_rwlock_request(thd_tcb_t *tcb, cfg_template_t *cfg, boolean write);
status_t cfg_rwlock_request_read(thd_tcb_t *tcb, cfg_template_t *cfg);
status_t cfg_rwlock_request_write(thd_tcb_t *tcb, cfg_template_t *cfg);
status_t cfg_rwlock_request_pair(thd_tcb_t *tcb, cfg_template_t *cfg1, boolean write1, cfg_template_t *cfg2,
                                 boolean write2);
// Takes every requested lock in ascending id order; a refused one releases what this walk
// took and answers its status.
status_t cfg_rwlock_acquire_locks(thd_tcb_t *tcb);
// Every hold of the block, ids 4 down to 0, to level 0.
status_t cfg_rwlock_release_all_locks(thd_tcb_t *tcb);
boolean cfg_running_write_locked(void);
boolean cfg_candidate_write_locked(void);
boolean cfg_operational_write_locked(void);

// Creation and destruction of a record's read/write lock (the record layer calls them).
status_t cfg_rwlock_init_record(cfg_template_t *cfg);
void cfg_rwlock_destroy_record(cfg_template_t *cfg);
