// Module search results.

#include "qmxmod_result.h"

#include <cstring>

#include "log.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Copy of an optional text: true when there was nothing to copy or the copy was made.
bool copy_opt(const xmlChar *src, xmlChar **dst) {
    *dst = src ? xml_strdup(src) : nullptr;
    // An absent text and a failed copy both leave *dst null, but only the failed copy answers
    // false, so callers can chain these calls and stop at the first real failure.
    return !src || *dst;
}

// Namespace characters before the first '?'.
uint32_t ns_len(const xmlChar *ns) {
    // No namespace counts as length 0, which qmxmod_find_search_result refuses to look for. For
    // example, "urn:a?module=b" gives 5, and a text without '?' counts in full.
    if (!ns) {
        return 0;
    }
    const char *q = strchr(to_char(ns), '?');
    return q ? static_cast<uint32_t>(q - to_char(ns)) : xml_strlen(ns);
}

const char *or_empty(const xmlChar *s) {
    return s ? to_char(s) : "";
}

}  // namespace

qmxmod_search_result_t *qmxmod_new_search_result(void) {
    return static_cast<qmxmod_search_result_t *>(qmx_mem_zalloc(sizeof(qmxmod_search_result_t)));
}

qmxmod_search_result_t *qmxmod_new_search_result_ex(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    qmxmod_search_result_t *sr = qmxmod_new_search_result();
    if (!sr) {
        return nullptr;
    }
    // The record starts zeroed, so when a copy fails and the chain stops, the texts not reached
    // are still null and the half-filled record can go to the ordinary free.
    if (!copy_opt(mod->name, &sr->module) || !copy_opt(mod->version, &sr->revision) ||
        !copy_opt(mod->ns, &sr->namespaceuri) || !copy_opt(mod->source, &sr->source) ||
        !copy_opt(mod->belongs, &sr->belongsto)) {
        qmxmod_free_search_result(sr);
        return nullptr;
    }
    sr->nslen = ns_len(sr->namespaceuri);
    if (mod->ismod) {
        sr->flags |= QMXMOD_SR_FL_ISMOD;
    }
    return sr;
}

qmxmod_search_result_t *new_found_search_result(const qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!mod, nullptr);
    // Logged before the record is made, so the message appears even when a copy then fails.
    log_debug2(
        "\nFound %smodule\n   name:      '%s'\n   revision:  '%s':\n   namespace: '%s'\n   source:    '%s'",
        mod->ismod ? "" : "sub", or_empty(mod->name), or_empty(mod->version), or_empty(mod->ns),
        or_empty(mod->source));
    qmxmod_search_result_t *sr = qmxmod_new_search_result_ex(mod);
    if (sr) {
        sr->res = NO_ERR;
    }
    return sr;
}

qmxmod_search_result_t *qmxmod_new_search_result_str(const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    qmxmod_search_result_t *sr = qmxmod_new_search_result();
    if (!sr) {
        return nullptr;
    }
    if (!copy_opt(modname, &sr->module) || !copy_opt(revision, &sr->revision)) {
        qmxmod_free_search_result(sr);
        return nullptr;
    }
    // nslen stays 0, so this record can be found by name but not by namespace.
    sr->res = ERR_MODULE_NOT_FOUND;
    return sr;
}

// Frees the five owned texts and the record, leaving the borrowed mod and cap alone. It does not
// unlink the record, so one still in a queue must be taken out first, as
// qmxmod_clean_search_resultQ does.
void qmxmod_free_search_result(qmxmod_search_result_t *searchresult) {
    QMX_VOID_QUIET_IF_MISSING(!searchresult);
    for (xmlChar *text : {searchresult->module, searchresult->belongsto, searchresult->revision,
                          searchresult->namespaceuri, searchresult->source}) {
        qmx_mem_free(text);
    }
    qmx_mem_free(searchresult);
}

void qmxmod_clean_search_resultQ(dlq_hdr_t *searchQ) {
    QMX_VOID_QUIET_IF_MISSING(!searchQ);
    while (auto *sr = dlq_dequeRec<qmxmod_search_result_t>(searchQ)) {
        qmxmod_free_search_result(sr);
    }
}

qmxmod_search_result_t *qmxmod_clone_search_result(const qmxmod_search_result_t *sr) {
    QMX_RET_IF_MISSING(!sr, nullptr);
    qmxmod_search_result_t *copy = qmxmod_new_search_result();
    if (!copy) {
        return nullptr;
    }
    if (!copy_opt(sr->module, &copy->module) || !copy_opt(sr->belongsto, &copy->belongsto) ||
        !copy_opt(sr->revision, &copy->revision) || !copy_opt(sr->namespaceuri, &copy->namespaceuri) ||
        !copy_opt(sr->source, &copy->source)) {
        qmxmod_free_search_result(copy);
        return nullptr;
    }
    // mod and cap are copied as pointers, so the clone depends on the same module and capability
    // record as the original. qhdr stays zeroed: the clone is in no queue.
    copy->mod = sr->mod;
    copy->res = sr->res;
    copy->nslen = sr->nslen;
    copy->cap = sr->cap;
    copy->flags = sr->flags;
    return copy;
}

qmxmod_search_result_t *qmxmod_find_search_result(const dlq_hdr_t *searchQ, const xmlChar *modname,
                                                  const xmlChar *revision, const xmlChar *nsuri) {
    QMX_RET_IF_MISSING(!searchQ || (!modname && !nsuri), nullptr);
    // A given name decides alone: when no record has it the answer is null, even if nsuri would
    // match. The first match in queue order wins, and a record without a revision does not satisfy
    // a requested one.
    if (modname) {
        for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(searchQ); sr; sr = dlq_nextRec(sr)) {
            if (sr->module && xml_strcmp(sr->module, modname) == 0 &&
                (!revision || (sr->revision && xml_strcmp(sr->revision, revision) == 0))) {
                return sr;
            }
        }
        return nullptr;
    }
    const uint32_t len = ns_len(nsuri);
    if (len == 0) {
        return nullptr;
    }
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(searchQ); sr; sr = dlq_nextRec(sr)) {
        // Comparing lengths first keeps "urn:a" from matching "urn:ab". As len is not 0, a record
        // with no namespace is also passed over before its null text is read.
        if (sr->nslen == len && xml_strncmp(sr->namespaceuri, nsuri, len) == 0) {
            return sr;
        }
    }
    return nullptr;
}
