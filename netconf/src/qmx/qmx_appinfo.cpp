/*
 * Manages records of extension usages: allocating, cloning, freeing, searching and replacing them
 * in queues. Each non-clone record owns its strings and a nested queue of further usages, so
 * freeing one walks down the whole tree below it. A clone borrows all of that from its source, and
 * the isclone flag set at creation decides later what the free routine releases. The public
 * searches share one matching loop and differ in constness and starting record.
 */
#include "qmx_appinfo.h"

#include "ext.h"
#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// A missing prefix on either side counts as a match: a search for "a:x" accepts "a:x" and a bare
// "x" but not "b:x", while a search with a null prefix accepts all three. A record without a name
// never matches.
bool appinfo_matches(const qmx_appinfo_t *ai, const xmlChar *prefix, const xmlChar *name) {
    if (!ai->name || xml_strcmp(ai->name, name) != 0) {
        return false;
    }
    return !prefix || !ai->prefix || xml_strcmp(ai->prefix, prefix) == 0;
}

// The starting record is itself tested, so the find-next functions pass the successor of their
// record. A null start, as from an empty queue or the last record, gives null.
const qmx_appinfo_t *find_from(const qmx_appinfo_t *ai, const xmlChar *prefix, const xmlChar *name) {
    for (; ai; ai = dlq_nextRec(ai)) {
        if (appinfo_matches(ai, prefix, name)) {
            return ai;
        }
    }
    return nullptr;
}

qmx_appinfo_t *unconst(const qmx_appinfo_t *ai) {
    return const_cast<qmx_appinfo_t *>(ai);
}

}  // namespace

// ===================================================================== records

qmx_appinfo_t *qmx_new_appinfo(boolean isclone) {
    auto *ai = static_cast<qmx_appinfo_t *>(qmx_mem_zalloc(sizeof(qmx_appinfo_t)));
    if (!ai) {
        return nullptr;
    }
    ai->isclone = isclone;
    // A clone gets no queue of its own, because qmx_clone_appinfo points it at the source's queue.
    if (!isclone) {
        ai->appinfoQ = dlq_createQue();
        if (!ai->appinfoQ) {
            qmx_mem_free(ai);
            return nullptr;
        }
    }
    return ai;
}

void qmx_free_appinfo(qmx_appinfo_t *appinfo) {
    QMX_VOID_QUIET_IF_MISSING(!appinfo);
    // For a clone only the record itself is released, since the strings and nested queue still
    // belong to the source.
    if (!appinfo->isclone) {
        qmx_mem_free(appinfo->prefix);
        qmx_mem_free(appinfo->name);
        qmx_mem_free(appinfo->value);
        if (appinfo->appinfoQ) {
            // Recurses through qmx_free_appinfo, so usages nested at any depth go before the queue
            // header that holds them.
            qmx_clean_appinfoQ(appinfo->appinfoQ);
            dlq_destroyQue(appinfo->appinfoQ);
        }
    }
    qmx_mem_free(appinfo);
}

void qmx_clean_appinfoQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *ai = dlq_dequeRec<qmx_appinfo_t>(que)) {
        qmx_free_appinfo(ai);
    }
}

qmx_appinfo_t *qmx_clone_appinfo(qmx_appinfo_t *appinfo) {
    QMX_RET_IF_MISSING(!appinfo, nullptr);
    qmx_appinfo_t *clone = qmx_new_appinfo(true);
    if (!clone) {
        return nullptr;
    }
    clone->prefix = appinfo->prefix;
    clone->name = appinfo->name;
    clone->value = appinfo->value;
    clone->ext = appinfo->ext;
    clone->appinfoQ = appinfo->appinfoQ;
    clone->tkerr = appinfo->tkerr;
    return clone;
}

// ===================================================================== searches

qmx_appinfo_t *qmx_find_appinfo(dlq_hdr_t *que, const xmlChar *prefix, const xmlChar *name) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    return unconst(find_from(dlq_firstRec<qmx_appinfo_t>(que), prefix, name));
}

const qmx_appinfo_t *qmx_find_const_appinfo(const dlq_hdr_t *que, const xmlChar *prefix,
                                            const xmlChar *name) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    return find_from(dlq_firstRec<qmx_appinfo_t>(que), prefix, name);
}

qmx_appinfo_t *qmx_find_next_appinfo(qmx_appinfo_t *appinfo, const xmlChar *prefix, const xmlChar *name) {
    QMX_RET_IF_MISSING(!appinfo || !name, nullptr);
    return unconst(find_from(dlq_nextRec(appinfo), prefix, name));
}

const qmx_appinfo_t *qmx_find_next_appinfo2(const qmx_appinfo_t *appinfo, const xmlChar *prefix,
                                            const xmlChar *name) {
    QMX_RET_IF_MISSING(!appinfo || !name, nullptr);
    return find_from(dlq_nextRec(appinfo), prefix, name);
}

const xmlChar *qmx_get_appinfo_value(const qmx_appinfo_t *appinfo) {
    QMX_RET_IF_MISSING(!appinfo, nullptr);
    return appinfo->value;
}

status_t qmx_replace_appinfo(dlq_hdr_t *que, qmx_appinfo_t *appinfo) {
    QMX_RET_IF_MISSING(!que || !appinfo || !appinfo->name, ERR_MISSING_PARAMETER);
    qmx_appinfo_t *old = qmx_find_appinfo(que, appinfo->prefix, appinfo->name);
    if (old) {
        // The new record takes the old one's position, keeping the queue order, and the old one
        // must be out of the queue before it is freed.
        dlq_swap(&appinfo->qhdr, &old->qhdr);
        qmx_free_appinfo(old);
    } else {
        dlq_enque(&appinfo->qhdr, que);
    }
    return NO_ERR;
}
