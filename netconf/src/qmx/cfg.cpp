#include "cfg.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "qmx_mem.h"
#include "val.h"
#include "xml_util.h"

namespace {

std::array<cfg_template_t *, CFG_NUM_STATIC> datastores{};

}  // namespace

void cfg_init(void) {
    datastores.fill(nullptr);
}

void cfg_cleanup(void) {
    for (cfg_template_t *&cfg : datastores) {
        cfg_free_template(cfg);
        cfg = nullptr;
    }
}

cfg_template_t *cfg_new_template(const xmlChar *name, uint32_t cfg_id) {
    auto *cfg = static_cast<cfg_template_t *>(qmx_mem_zalloc(sizeof(cfg_template_t)));
    if (!cfg) {
        return nullptr;
    }
    dlq_createSQue(&cfg->plockQ);
    cfg->cfg_id = cfg_id;
    cfg->name = name ? xml_strdup(name) : nullptr;
    if (name && !cfg->name) {
        qmx_mem_free(cfg);
        return nullptr;
    }
    return cfg;
}

void cfg_free_template(cfg_template_t *cfg) {
    QMX_VOID_QUIET_IF_MISSING(!cfg);
    while (auto *plock = dlq_dequeRec<plock_cb_t>(&cfg->plockQ)) {
        qmx_mem_free(plock);
    }
    val_free_value(cfg->root);
    qmx_mem_free(cfg->name);
    qmx_mem_free(cfg);
}

status_t cfg_install(cfg_template_t *cfg) {
    QMX_RET_QUIET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    if (cfg->cfg_id >= CFG_NUM_STATIC || datastores[cfg->cfg_id]) {
        return ERR_INVALID_VALUE;
    }
    datastores[cfg->cfg_id] = cfg;
    return NO_ERR;
}

cfg_template_t *cfg_get_datastore(uint32_t cfg_id) {
    return cfg_id < CFG_NUM_STATIC ? datastores[cfg_id] : nullptr;
}

val_value_t *cfg_get_root(uint32_t cfg_id) {
    const cfg_template_t *cfg = cfg_get_datastore(cfg_id);
    return cfg ? cfg->root : nullptr;
}

uint64_t cfg_get_last_txid(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, 0);
    return cfg->last_txid;
}

status_t cfg_txid_to_string(uint64_t txid, xmlChar *buffer, uint32_t buflen) {
    QMX_RET_IF_MISSING(!buffer || buflen == 0, ERR_MISSING_PARAMETER);
    const int len = std::snprintf(to_char(buffer), buflen, "%" PRIu64, txid);
    if (len < 0 || static_cast<uint32_t>(len) >= buflen) {
        buffer[0] = 0;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return NO_ERR;
}

status_t cfg_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    return cfg_txid_to_string(cfg->last_txid, buffer, buflen);
}

plock_cb_t *cfg_first_partial_lock(cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, nullptr);
    return dlq_firstRec<plock_cb_t>(&cfg->plockQ);
}

plock_cb_t *cfg_next_partial_lock(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    return dlq_nextRec(plock);
}

uint32_t plock_get_id(const plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, 0);
    return plock->plock_id;
}

uint32_t plock_get_sid(const plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, 0);
    return plock->sid;
}

xpath_result_t *plock_get_final_result(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    return plock->final_result;
}
