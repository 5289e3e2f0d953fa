#pragma once
// YANG features and if-feature statements: their records, lookups through a module and its
// submodules, the start-up settings that enable, disable or set the code mode of features,
// and the cached answer whether a feature is enabled.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

// Code-generation mode of a feature.
inline constexpr uint32_t QMX_FEATURE_CODE_STATIC = 1;
inline constexpr uint32_t QMX_FEATURE_CODE_DYNAMIC = 2;

// Bits of qmx_feature_t.flags.
inline constexpr uint8_t QMX_FEATURE_FL_CACHED = 0x1;      // the enabled answer is cached
inline constexpr uint8_t QMX_FEATURE_FL_ENABLED = 0x2;     // the cached answer
inline constexpr uint8_t QMX_FEATURE_FL_PARMS_SET = 0x4;   // start-up settings applied
inline constexpr uint8_t QMX_FEATURE_FL_EVALUATING = 0x8;  // answer being computed (if-feature loop guard)

// One `feature` statement.
struct qmx_feature_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    int32_t status;
    dlq_hdr_t iffeatureQ;  // qmx_iffeature_t
    dlq_hdr_t appinfoQ;    // qmx_appinfo_t
    status_t res;          // resolve result (definition loop detected for a loop)
    boolean enabled;       // enable value from the default and the settings
    uint32_t code;         // QMX_FEATURE_CODE_*
    qmx_error_t tkerr;     // the module pointer is the feature's module
    uint8_t flags;
};

// Mark in qhdr.tag of an if-feature or a reference: its prefix and name are the texts of the
// record it was copied from (qmx_clone_iffeature_shared), not its own.
inline constexpr uint8_t QMX_IFF_TAG_BORROWED = 0x1;

// One `if-feature` statement. A YANG 1.0 statement names one feature (prefix, name, feature);
// a YANG 1.1 statement holds an expression (name is its text, tkc its tokens, refQ every
// feature it names) whose value the evaluator caches here.
struct qmx_iffeature_t {
    dlq_hdr_t qhdr;
    xmlChar *prefix;
    xmlChar *name;
    qmx_feature_t *feature;  // not owned
    tk_chain_t *tkc;         // owned
    dlq_hdr_t refQ;          // qmx_iff_ref_t
    boolean evaluated;       // value is cached
    boolean value;
    boolean short_circuit;  // the operands still read cannot change the value
    boolean eval_mode;      // set when an evaluation starts
    qmx_error_t tkerr;
};

// One feature named inside an if-feature expression.
struct qmx_iff_ref_t {
    dlq_hdr_t qhdr;
    xmlChar *prefix;
    xmlChar *name;
    qmx_feature_t *feature;  // not owned
};

// One start-up setting for a feature.
struct qmx_feature_entry_t {
    dlq_hdr_t qhdr;
    xmlChar *modname;  // NULL: the feature of that name in every module
    xmlChar *feature;
    uint32_t code;
    boolean code_set;
    boolean enable;
    boolean enable_set;
};

// Feature walk callback; false stops the walk.
using qmx_feature_cbfn_t = boolean (*)(qmx_module_t *mod, qmx_feature_t *feature, void *cookie);

// ---- records
qmx_feature_t *qmx_new_feature(void);
void qmx_free_feature(qmx_feature_t *feature);
void qmx_clean_featureQ(dlq_hdr_t *que);
qmx_iffeature_t *qmx_new_iffeature(void);
void qmx_free_iffeature(qmx_iffeature_t *iff);
qmx_iffeature_t *qmx_clone_iffeature(const qmx_iffeature_t *srciff);
// The same copy reading the source's expression tokens through a view (tk_view_chain) and its
// texts (prefix, name, those of each reference) in place: for copies of schema objects, whose
// source lives with its grouping, augment or refine. References added to the copy later own
// their texts.
qmx_iffeature_t *qmx_clone_iffeature_shared(const qmx_iffeature_t *srciff);
void qmx_clean_iffeatureQ(dlq_hdr_t *que);
qmx_iff_ref_t *qmx_new_iff_ref(const xmlChar *prefix, uint32_t prefixlen, const xmlChar *name);
void qmx_free_iff_ref(qmx_iff_ref_t *ref);
// The reference with that name and, when a prefix is given, exactly that prefix.
qmx_iff_ref_t *qmx_find_iff_ref(dlq_hdr_t *refQ, const xmlChar *prefix, uint32_t prefixlen,
                                const xmlChar *name);
inline qmx_iff_ref_t *qmx_match_iff_ref(dlq_hdr_t *refQ, const xmlChar *prefix, uint32_t prefixlen,
                                        const xmlChar *name) {
    return qmx_find_iff_ref(refQ, prefix, prefixlen, name);
}
// The feature of the first reference that resolved to one.
qmx_feature_t *qmx_get_iffeature_ref_feature(const qmx_iffeature_t *iff);
inline qmx_feature_t *qmx_first_iff_feature(const qmx_iffeature_t *iff) {
    return qmx_get_iffeature_ref_feature(iff);
}

// ---- lookups
qmx_feature_t *qmx_find_feature_que(dlq_hdr_t *que, const xmlChar *name);
qmx_feature_t *qmx_find_feature(qmx_module_t *mod, const xmlChar *name);
qmx_feature_t *qmx_find_feature_all(qmx_module_t *mod, const xmlChar *name);
// A prefix equal to the module's own prefix counts as none.
qmx_iffeature_t *qmx_find_iffeature(dlq_hdr_t *que, const xmlChar *prefix, const xmlChar *name,
                                    const xmlChar *modprefix);
const xmlChar *qmx_get_feature_modname(const qmx_feature_t *feature);

// ---- enable test and walks
boolean qmx_feature_enabled(qmx_feature_t *feature);
boolean qmx_feature_enabled_str(const xmlChar *modname, const xmlChar *revision, const xmlChar *name);
void qmx_for_all_features(qmx_module_t *mod, qmx_feature_cbfn_t cbfn, void *cookie, boolean enabled_only);
uint32_t qmx_feature_count(qmx_module_t *mod, boolean enabled_only);
void qmx_set_features_for_mod(qmx_module_t *mod);

// ---- settings (library start-up and clean-up)
void qmx_feature_init(void);
void qmx_feature_cleanup(void);
void qmx_set_feature_enable_default(boolean flag);
void qmx_set_feature_code_default(uint32_t code);
// featstr is module-name:feature-name
status_t qmx_set_feature_code_entry(const xmlChar *featstr, uint32_t code);
// featstr is module-name:feature-name, or a feature name for that feature in every module
status_t qmx_set_feature_enable_entry(const xmlChar *featstr, boolean flag);
status_t qmx_set_feature_enable(const xmlChar *modname, const xmlChar *name, boolean flag);
void qmx_set_feature_parms(qmx_feature_t *feature);
