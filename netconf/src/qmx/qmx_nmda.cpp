/*
 * Maps NMDA datastores and origins between numbers, names and identityref values, and manages the
 * parameter record with its queue of origin filters. Two constant tables indexed by the enum
 * number hold the facts: lookups by number check the range first, lookups by name scan the entries
 * after "none". For an identityref the defining module is checked before the name is looked up.
 * Unknown input falls back to the none value, to false, or to the running record's id, depending
 * on what was asked.
 */
#include "qmx_nmda.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "qmx_loadhook.h"
#include "qmx_mem.h"
#include "val.h"
#include "xmlns.h"

namespace {

// Ids of the datastore records (cfg.h) that hold each NMDA datastore's data.
constexpr uint32_t CFG_ID_RUNNING = 0;
constexpr uint32_t CFG_ID_CANDIDATE = 1;
constexpr uint32_t CFG_ID_STARTUP = 2;
constexpr uint32_t CFG_ID_OPERATIONAL = 3;
constexpr uint32_t CFG_ID_FACTORY = 4;

struct ds_row_t {
    const char *name;
    const char *full_name;
    bool writable;
    bool conventional;
    uint32_t cfg_id;
};

// Rows must stand in the order of qmx_nmda_ds_t, because ds_row() uses the number as the index.
// Row 0 also supplies the fallback text for a number out of range. Intended shares record id 0
// with running, so both lead to the same datastore record.
constexpr std::array<ds_row_t, QMX_NMDA_DS_LAST + 1> DS_TABLE = {{
    {"none", "none", false, false, CFG_ID_RUNNING},
    {"candidate", "ds:candidate", true, true, CFG_ID_CANDIDATE},
    {"running", "ds:running", true, true, CFG_ID_RUNNING},
    {"startup", "ds:startup", true, true, CFG_ID_STARTUP},
    {"intended", "ds:intended", false, true, CFG_ID_RUNNING},
    {"operational", "ds:operational", false, false, CFG_ID_OPERATIONAL},
    {"factory-default", "fd:factory-default", false, true, CFG_ID_FACTORY},
}};

// Position is the qmx_nmda_origin_t number here too. A list shorter than the array would leave
// NULL entries, which the name search would pass to strcmp.
constexpr std::array<const char *, QMX_NMDA_ORIG_LAST + 1> ORIGIN_NAMES = {
    "none", "intended", "dynamic", "system", "learned", "default", "unknown"};

// The table row of a datastore; NULL with an internal-error report for an unknown number.
const ds_row_t *ds_row(qmx_nmda_ds_t ds) {
    QMX_RET_IF_MISSING(ds > QMX_NMDA_DS_LAST, nullptr);
    return &DS_TABLE[ds];
}

// The identity name of an identityref value whose identity is defined in one of the modules;
// NULL for any other value.
const xmlChar *idref_name_in(const val_value_t *val, std::initializer_list<const char *> modules) {
    if (val->btyp != QMX_BT_IDREF || !val->v.idref.name) {
        return nullptr;
    }
    // The name alone is not enough: an identity called "running" from some other module must not
    // be taken for the datastore.
    const xmlChar *modname = xmlns_get_module(val->v.idref.nsid);
    if (!modname) {
        return nullptr;
    }
    for (const char *mod : modules) {
        if (std::strcmp(to_char(modname), mod) == 0) {
            return val->v.idref.name;
        }
    }
    return nullptr;
}

}  // namespace

qmx_nmda_params_t *qmx_nmda_new_params(void) {
    auto *params = static_cast<qmx_nmda_params_t *>(qmx_mem_zalloc(sizeof(qmx_nmda_params_t)));
    if (params) {
        // The queue header lies inside the record and is set up here, before filters can be added
        // or qmx_nmda_free_params() empties it.
        dlq_createSQue(&params->origin_filterQ);
    }
    return params;
}

void qmx_nmda_free_params(qmx_nmda_params_t *params) {
    QMX_VOID_QUIET_IF_MISSING(!params);
    // The filters go first, because the queue header that leads to them is part of the record
    // freed next.
    qmx_nmda_clean_origin_filterQ(&params->origin_filterQ);
    qmx_mem_free(params);
}

qmx_nmda_origin_filter_t *qmx_nmda_new_origin_filter(qmx_nmda_origin_t origin) {
    auto *filter = static_cast<qmx_nmda_origin_filter_t *>(qmx_mem_zalloc(sizeof(qmx_nmda_origin_filter_t)));
    if (filter) {
        filter->origin = origin;
    }
    return filter;
}

void qmx_nmda_free_origin_filter(qmx_nmda_origin_filter_t *filter) {
    qmx_mem_free(filter);
}

void qmx_nmda_clean_origin_filterQ(dlq_hdr_t *filterQ) {
    QMX_VOID_QUIET_IF_MISSING(!filterQ);
    // Each filter is unlinked before it is freed, so the queue holds no link to freed memory and
    // ends empty.
    while (auto *filter = dlq_dequeRec<qmx_nmda_origin_filter_t>(filterQ)) {
        qmx_nmda_free_origin_filter(filter);
    }
}

qmx_nmda_ds_t qmx_nmda_get_ds_enum(const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!name, QMX_NMDA_DS_NONE);
    // Row 0 is skipped, so "none" gets the same answer as an unknown name. Only short names match:
    // "running" is found, "ds:running" is not.
    for (uint32_t i = QMX_NMDA_DS_CANDIDATE; i < DS_TABLE.size(); ++i) {
        if (std::strcmp(to_char(name), DS_TABLE[i].name) == 0) {
            return static_cast<qmx_nmda_ds_t>(i);
        }
    }
    return QMX_NMDA_DS_NONE;
}

const xmlChar *qmx_nmda_get_ds_str(qmx_nmda_ds_t ds) {
    const ds_row_t *row = ds_row(ds);
    return to_xml(row ? row->name : DS_TABLE[0].name);
}

const xmlChar *qmx_nmda_get_full_ds_str(qmx_nmda_ds_t ds) {
    const ds_row_t *row = ds_row(ds);
    return to_xml(row ? row->full_name : DS_TABLE[0].full_name);
}

uint32_t qmx_nmda_get_cfg_id(qmx_nmda_ds_t ds) {
    const ds_row_t *row = ds_row(ds);
    // A number out of range gives the same 0 as running, so the id alone does not reveal a bad
    // argument.
    return row ? row->cfg_id : CFG_ID_RUNNING;
}

boolean qmx_nmda_ds_writable(qmx_nmda_ds_t ds) {
    const ds_row_t *row = ds_row(ds);
    return row && row->writable;
}

boolean qmx_nmda_ds_conventional(qmx_nmda_ds_t ds) {
    const ds_row_t *row = ds_row(ds);
    return row && row->conventional;
}

qmx_nmda_origin_t qmx_nmda_get_origin_enum(const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!name, QMX_NMDA_ORIG_NONE);
    for (uint32_t i = QMX_NMDA_ORIG_INTENDED; i < ORIGIN_NAMES.size(); ++i) {
        if (std::strcmp(to_char(name), ORIGIN_NAMES[i]) == 0) {
            return static_cast<qmx_nmda_origin_t>(i);
        }
    }
    return QMX_NMDA_ORIG_NONE;
}

const xmlChar *qmx_nmda_get_origin_str(qmx_nmda_origin_t origin) {
    QMX_RET_IF_MISSING(origin > QMX_NMDA_ORIG_LAST, to_xml(ORIGIN_NAMES[0]));
    return to_xml(ORIGIN_NAMES[origin]);
}

qmx_nmda_ds_t qmx_nmda_get_dsref_parm(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, QMX_NMDA_DS_NONE);
    // Two modules are accepted because factory-default has a defining module of its own. An
    // identity without a table row, such as "conventional", passes the module check but still
    // gives QMX_NMDA_DS_NONE.
    const xmlChar *name = idref_name_in(val, {"ietf-datastores", "ietf-factory-default"});
    return name ? qmx_nmda_get_ds_enum(name) : QMX_NMDA_DS_NONE;
}

qmx_nmda_origin_t qmx_nmda_get_originref_parm(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, QMX_NMDA_ORIG_NONE);
    const xmlChar *name = idref_name_in(val, {"ietf-origin"});
    return name ? qmx_nmda_get_origin_enum(name) : QMX_NMDA_ORIG_NONE;
}

// The second module is requested only when the first has loaded, and the first failure is the
// status returned. The module pointers stay local, so the caller learns only the status.
status_t qmx_nmda_load_modules(dlq_hdr_t *savedevQ) {
    qmx_module_t *mod = nullptr;
    status_t res = qmx_loader_load_module(to_xml("ietf-datastores"), nullptr, savedevQ, &mod);
    if (res == NO_ERR) {
        mod = nullptr;
        res = qmx_loader_load_module(to_xml("ietf-origin"), nullptr, savedevQ, &mod);
    }
    return res;
}
