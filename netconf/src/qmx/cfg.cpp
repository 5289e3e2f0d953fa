#include "cfg.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "log.h"
#include "obj_search.h"
#include "plock_cb.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "rpc_err.h"
#include "val.h"
#include "val_copy.h"
#include "xml_util.h"

namespace {

// Owns the datastore records: makes them, hands them out by id or name, and keeps their root
// trees, changed marks, times and transaction ids. The records sit in one process-wide array,
// filled by new_template and emptied by cfg_cleanup; cfg_new_template and the fake candidates make
// records outside it, which their caller frees. All are released through free_template, which also
// takes partly built ones. Look-ups by id answer NULL or a default for an empty slot, while the
// state and target setters report an internal error.
constexpr const char *CFG_NAMES[CFG_NUM_STATIC] = {"running", "candidate", "startup", "operational",
                                                   "factory-default"};

// Each slot is written once per id (new_template) and read without a lock.
struct cfg_array_t {
    std::array<cfg_template_t *, CFG_NUM_STATIC> cfg{};
    bool initialized = false;
    cfg_fill_hook_t fill_hook = nullptr;
};
cfg_array_t A;

// The object every datastore root is a value of; NULL when its module is not loaded.
obj_template_t *config_root_object(void) {
    qmx_module_t *mod = qmx_find_module(to_xml("riro-vazaduv"), nullptr);
    return mod ? obj_find_template_top(mod, mod->name, to_xml("config")) : nullptr;
}

val_value_t *new_config_root(obj_template_t *obj) {
    val_value_t *root = val_new_value();
    if (root) {
        val_init_from_template(root, obj);
    }
    return root;
}

// Zero-filled and constructed in place, so that its atomics are objects.
cfg_template_t *alloc_template(void) {
    void *mem = qmx_mem_zalloc(sizeof(cfg_template_t));
    if (!mem) {
        return nullptr;
    }
    // The memory comes from qmx_mem_zalloc, so the record ends with an explicit destructor call
    // and qmx_mem_free, as in free_template, and not with delete.
    auto *cfg = new (mem) cfg_template_t{};
    dlq_createSQue(&cfg->load_errQ);
    dlq_createSQue(&cfg->plockQ);
    cfg->cfg_state = CFG_ST_INIT;
    return cfg;
}

cfg_template_t *record_of(qmx_cfg_t cfg_id, const char *func) {
    cfg_template_t *cfg = cfg_id < CFG_NUM_STATIC ? A.cfg[cfg_id] : nullptr;
    if (!cfg) {
        status_internal_report(__FILE__, func, __LINE__);
    }
    return cfg;
}

}  // namespace

// ------------------------------------------------------------------ array and records

void cfg_init(void) {
    // A repeated call must not clear the slots, or records already made would be lost.
    if (A.initialized) {
        return;
    }
    A.cfg.fill(nullptr);
    A.fill_hook = nullptr;
    A.initialized = true;
}

status_t new_template(qmx_cfg_t cfg_id) {
    if (cfg_id >= CFG_NUM_STATIC) {
        return ERR_INVALID_VALUE;
    }
    cfg_init();
    if (A.cfg[cfg_id]) {
        return ERR_DUPLICATE_ENTRY;
    }
    // Required for every id although only startup gets its root here, so no record is made before
    // the module is loaded.
    obj_template_t *rootobj = config_root_object();
    QMX_RET_IF_MISSING(!rootobj, ERR_INT_MALLOC_FAILED);

    cfg_template_t *cfg = cfg_new_template(to_xml(CFG_NAMES[cfg_id]), cfg_id);
    if (!cfg) {
        return ERR_INT_MALLOC_FAILED;
    }
    cfg_update_last_ch_time(cfg, nullptr);
    if (cfg_rwlock_init_record(cfg) != NO_ERR) {
        free_template(cfg);
        return ERR_INT_MALLOC_FAILED;
    }
    if (cfg_id == QMX_CFGID_STARTUP) {
        cfg->root = new_config_root(rootobj);
        if (!cfg->root) {
            free_template(cfg);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    // Stored as the last step: the failure paths above free the record while the slot is still
    // NULL, so the id can be tried again.
    A.cfg[cfg_id] = cfg;
    return NO_ERR;
}

// The record has no root and no read/write lock yet and is not entered in the array. A NULL name
// is allowed and stays NULL.
cfg_template_t *cfg_new_template(const xmlChar *name, qmx_cfg_t cfg_id) {
    cfg_template_t *cfg = alloc_template();
    if (!cfg) {
        return nullptr;
    }
    cfg->cfg_id = cfg_id;
    cfg->name = name ? xml_strdup(name) : nullptr;
    if (name && !cfg->name) {
        free_template(cfg);
        return nullptr;
    }
    return cfg;
}

// The array is not touched: a caller that frees a record held there must clear its slot, as
// cfg_cleanup does.
void free_template(cfg_template_t *cfg) {
    QMX_VOID_QUIET_IF_MISSING(!cfg);
    // Also reached for records that cfg_rwlock_init_record never saw, such as a fake candidate, so
    // the destroy call has to accept those.
    cfg_rwlock_destroy_record(cfg);
    while (auto *plock = dlq_dequeRec<plock_cb_t>(&cfg->plockQ)) {
        plock_cb_free(plock);
    }
    rpc_err_free_recordQ(&cfg->load_errQ);
    val_free_value(cfg->root);
    qmx_mem_free(cfg->name);
    qmx_mem_free(cfg->src_url);
    cfg->~cfg_template_t();
    qmx_mem_free(cfg);
}

void cfg_free_template(cfg_template_t *cfg) {
    free_template(cfg);
}

void cfg_free_roots(void) {
    if (!A.initialized) {
        return;
    }
    for (cfg_template_t *cfg : A.cfg) {
        if (cfg) {
            val_free_value(cfg->root);
            // The record lives on, and free_template would free the same tree again if the pointer
            // stayed.
            cfg->root = nullptr;
        }
    }
}

void cfg_cleanup(void) {
    if (!A.initialized) {
        return;
    }
    // The reference lets the loop clear the slot itself; empty slots pass through free_template,
    // which ignores NULL.
    for (cfg_template_t *&cfg : A.cfg) {
        free_template(cfg);
        cfg = nullptr;
    }
    A.fill_hook = nullptr;
    A.initialized = false;
}

cfg_template_t *cfg_get_datastore(qmx_cfg_t cfg_id) {
    return cfg_id < CFG_NUM_STATIC ? A.cfg[cfg_id] : nullptr;
}

val_value_t *cfg_get_root(qmx_cfg_t cfg_id) {
    const cfg_template_t *cfg = cfg_get_datastore(cfg_id);
    return cfg ? cfg->root : nullptr;
}

cfg_template_t *cfg_get_config(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    for (cfg_template_t *cfg : A.cfg) {
        if (cfg && cfg->name && !xml_strcmp(cfg->name, name)) {
            return cfg;
        }
    }
    return nullptr;
}

const xmlChar *cfg_get_config_name(qmx_cfg_t cfg_id) {
    QMX_RET_IF_MISSING(cfg_id >= CFG_NUM_STATIC, nullptr);
    const cfg_template_t *cfg = A.cfg[cfg_id];
    return cfg && cfg->name ? cfg->name : to_xml(CFG_NAMES[cfg_id]);
}

void cfg_set_state(qmx_cfg_t cfg_id, cfg_state_t state) {
    if (cfg_template_t *cfg = record_of(cfg_id, __func__)) {
        cfg->cfg_state = state;
    }
}

cfg_state_t cfg_get_state(qmx_cfg_t cfg_id) {
    const cfg_template_t *cfg = cfg_get_datastore(cfg_id);
    return cfg ? cfg->cfg_state : CFG_ST_NONE;
}

void cfg_set_target(qmx_cfg_t cfg_id) {
    if (cfg_template_t *cfg = record_of(cfg_id, __func__)) {
        cfg->flags |= CFG_FL_TARGET;
    }
}

status_t cfg_init_root(qmx_cfg_t cfg_id) {
    QMX_RET_IF_MISSING(cfg_id >= CFG_NUM_STATIC, ERR_INVALID_VALUE);
    cfg_template_t *cfg = A.cfg[cfg_id];
    if (!cfg) {
        return ERR_NOT_FOUND;
    }
    if (cfg->root) {
        return NO_ERR;
    }
    obj_template_t *rootobj = config_root_object();
    if (!rootobj) {
        return ERR_OPERATION_FAILED;
    }
    cfg->root = new_config_root(rootobj);
    return cfg->root ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

void cfg_apply_load_root(cfg_template_t *cfg, val_value_t *root) {
    QMX_VOID_IF_MISSING(!cfg);
    // Passing the root already in place must not free it, as the same pointer is stored again
    // below.
    if (cfg->root != root) {
        val_free_value(cfg->root);
    }
    cfg->root = root;
}

const xmlChar *cfg_get_running_source(void) {
    const cfg_template_t *running = A.cfg[QMX_CFGID_RUNNING];
    return running ? running->src_url : nullptr;
}

// The first cfg_init and cfg_cleanup both clear the hook, so it has to be set after the array is
// set up.
void cfg_set_fill_hook(cfg_fill_hook_t hook) {
    A.fill_hook = hook;
}

cfg_fill_hook_t cfg_get_fill_hook(void) {
    return A.fill_hook;
}

cfg_template_t *cfg_block_running_init_writes(boolean flag) {
    cfg_template_t *running = A.cfg[QMX_CFGID_RUNNING];
    if (running) {
        running->block_init_writes = flag ? 1 : 0;
    }
    return running;
}

// On failure a given root still belongs to the caller, since the steps that can fail come before
// it is taken; on success the record owns it. Running must exist in either case, because its
// transaction id is copied.
cfg_template_t *cfg_new_fake_candidate2(const xmlChar *name, qmx_cfg_t cfg_id, val_value_t *root) {
    const cfg_template_t *running = A.cfg[QMX_CFGID_RUNNING];
    if (!running || (!root && !running->root)) {
        return nullptr;
    }
    cfg_template_t *cfg = cfg_new_template(name, cfg_id);
    if (!cfg) {
        return nullptr;
    }
    cfg->fake_candidate = 1;
    // Done before the root is attached, so that neither a given tree nor the copy gets a new
    // modification time.
    cfg_update_last_ch_time(cfg, nullptr);
    if (root) {
        cfg->root = root;
    } else {
        status_t res = NO_ERR;
        cfg->root = val_clone_config_data(running->root, &res);
        if (!cfg->root) {
            free_template(cfg);
            return nullptr;
        }
    }
    cfg->last_txid = running->last_txid;
    cfg->cur_txid = 0;
    return cfg;
}

cfg_template_t *cfg_new_fake_candidate(const xmlChar *name, qmx_cfg_t cfg_id) {
    return cfg_new_fake_candidate2(name, cfg_id, nullptr);
}

// ------------------------------------------------------------------ changed marks

void cfg_set_dirty_flag(cfg_template_t *cfg) {
    QMX_VOID_IF_MISSING(!cfg);
    // Setting and clearing are read-change-write steps on a shared word; under the one guard
    // neither can undo the other.
    qmx_cs_guard guard;
    cfg->flags |= CFG_FL_DIRTY;
}

void cfg_clear_dirty_flag(cfg_template_t *cfg) {
    QMX_VOID_QUIET_IF_MISSING(!cfg);
    qmx_cs_guard guard;
    cfg->flags &= ~CFG_FL_DIRTY;
}

void cfg_clear_running_dirty_flag(void) {
    cfg_clear_dirty_flag(A.cfg[QMX_CFGID_RUNNING]);
}

void cfg_clear_candidate_dirty_flag(void) {
    cfg_clear_dirty_flag(A.cfg[QMX_CFGID_CANDIDATE]);
}

boolean cfg_get_dirty_flag(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, false);
    qmx_cs_guard guard;
    return (cfg->flags & CFG_FL_DIRTY) != 0;
}

// ------------------------------------------------------------------ time and transaction

void cfg_update_last_ch_time(cfg_template_t *cfg, const time_t *timeval) {
    QMX_VOID_IF_MISSING(!cfg);
    const time_t when = timeval ? *timeval : time(nullptr);
    if (cfg->root) {
        val_set_last_modified(cfg->root, when);
    }
    tstamp_time2datetime(when, cfg->last_ch_time);
}

void cfg_set_last_txid(cfg_template_t *cfg, uint64_t txid) {
    QMX_VOID_IF_MISSING(!cfg);
    cfg->last_txid = txid;
    // A datastore root carries a 32-bit entity tag: the id's low half.
    if (cfg->root) {
        // The mask keeps the low 32 bits: a tag of 0x100000005 is stored as 5.
        val_set_etag(cfg->root, qmx_txid2etag(txid) & UINT32_MAX);
    }
}

void cfg_update_stamps(const cfg_template_t *source, cfg_template_t *target) {
    QMX_VOID_IF_MISSING(!source || !target);
    // Just the time text and last_txid are copied; the target root's own time and entity tag stay
    // as they are.
    std::snprintf(to_char(target->last_ch_time), sizeof(target->last_ch_time), "%s",
                  to_char(source->last_ch_time));
    target->last_txid = source->last_txid;
}

const xmlChar *cfg_get_last_ch_time(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, nullptr);
    return cfg->last_ch_time;
}

uint64_t cfg_get_last_txid(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, 0);
    return cfg->last_txid;
}

status_t cfg_txid_to_string(uint64_t txid, xmlChar *buffer, uint32_t buflen) {
    QMX_RET_IF_MISSING(!buffer || buflen == 0, ERR_MISSING_PARAMETER);
    const int len = std::snprintf(to_char(buffer), buflen, "%" PRIu64, txid);
    // snprintf returns the length the whole text needs without its NUL. For id 12345 and buflen 5
    // it returns 5, which is refused because the NUL has no room; buflen 6 is enough.
    if (len < 0 || static_cast<uint32_t>(len) >= buflen) {
        // A cut-off number would read as a different id, so the buffer is left empty.
        buffer[0] = 0;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return NO_ERR;
}

status_t cfg_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    return cfg_txid_to_string(cfg->last_txid, buffer, buflen);
}
