#pragma once
// Module search results: one record per module file found, or per module asked for by
// name. The client engine keeps queues of them; the best-match index holds them too.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct qmx_module_t;

// Bits of qmxmod_search_result_t.flags.
inline constexpr uint8_t QMXMOD_SR_FL_CAPMATCH = 0x1;  // the client engine matched a capability
inline constexpr uint8_t QMXMOD_SR_FL_ISMOD = 0x2;     // a module, not a submodule

struct qmxmod_search_result_t {
    dlq_hdr_t qhdr;
    xmlChar *module;
    xmlChar *belongsto;
    xmlChar *revision;
    xmlChar *namespaceuri;
    xmlChar *source;
    qmx_module_t *mod;  // borrowed, for the client engine
    status_t res;
    uint32_t nslen;  // namespace characters before the first '?'
    void *cap;       // borrowed capability record
    uint8_t flags;
};

qmxmod_search_result_t *qmxmod_new_search_result(void);
// Filled from the module record; NULL when a copy fails.
qmxmod_search_result_t *qmxmod_new_search_result_ex(const qmx_module_t *mod);
// The result of a module that was found (status 0), logged at debug2.
qmxmod_search_result_t *new_found_search_result(const qmx_module_t *mod);
// A module asked for by name (status 236).
qmxmod_search_result_t *qmxmod_new_search_result_str(const xmlChar *modname, const xmlChar *revision);
void qmxmod_free_search_result(qmxmod_search_result_t *searchresult);
void qmxmod_clean_search_resultQ(dlq_hdr_t *searchQ);
qmxmod_search_result_t *qmxmod_clone_search_result(const qmxmod_search_result_t *sr);
// By module name (and revision when given), else by namespace up to its first '?'.
qmxmod_search_result_t *qmxmod_find_search_result(const dlq_hdr_t *searchQ, const xmlChar *modname,
                                                  const xmlChar *revision, const xmlChar *nsuri);
