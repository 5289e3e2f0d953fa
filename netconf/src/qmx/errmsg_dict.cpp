/*
 * Stores numbered error messages in a queue of named groups, with a tree per group ordered by
 * message number. Adding a message finds or creates its group and then inserts the record, which
 * serves as both tree key and datum; a lookup takes the same path from name to number. The
 * functions share one static dictionary, which adding initialises on demand, so it can be filled
 * again after being freed.
 */
#include "errmsg_dict.h"

#include <cstring>

#include "dlq.h"
#include "hb_tree.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

struct errmsg_dict_entry_t {
    dlq_hdr_t qhdr;
    hb_tree *tree;  // qmx_errmsg_t, keyed by the record's number
    char name[ERRMSG_DICT_NAME_MAX + 1];
};

struct dict_state_t {
    boolean initialized = false;
    dlq_hdr_t entryQ = {};
};

dict_state_t dict;

// Compares instead of subtracting, because an unsigned difference turned into int32_t can have the
// wrong sign: 4000000000 minus 1 would come out negative and sort the larger number first.
int32_t compare_errmsg_number(const void *a, const void *b) {
    uint32_t n1 = static_cast<const qmx_errmsg_t *>(a)->errnum;
    uint32_t n2 = static_cast<const qmx_errmsg_t *>(b)->errnum;
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

// The key is the same record as the datum, so freeing both would free it twice.
void delete_errmsg(void * /*key*/, void *datum) {
    qmx_free_errmsg(static_cast<qmx_errmsg_t *>(datum));
}

void free_entry(errmsg_dict_entry_t *entry) {
    if (entry->tree) {
        hb_tree_free(entry->tree);
    }
    qmx_mem_free(entry);
}

errmsg_dict_entry_t *find_entry(const xmlChar *name) {
    if (!dict.initialized) {
        return nullptr;
    }
    for (auto *entry = dlq_firstRec<errmsg_dict_entry_t>(&dict.entryQ); entry; entry = dlq_nextRec(entry)) {
        if (std::strcmp(entry->name, to_char(name)) == 0) {
            return entry;
        }
    }
    return nullptr;
}

errmsg_dict_entry_t *new_entry(const xmlChar *name, status_t *res) {
    size_t len = std::strlen(to_char(name));
    auto *entry = static_cast<errmsg_dict_entry_t *>(qmx_mem_zalloc(sizeof(errmsg_dict_entry_t)));
    if (len > ERRMSG_DICT_NAME_MAX || !entry) {
        qmx_mem_free(entry);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The extra byte takes in the terminating NUL: a 7-character name fills the 8-byte field, and
    // one of 8 is refused before the copy.
    std::memcpy(entry->name, to_char(name), len + 1);
    entry->tree = hb_tree_new(compare_errmsg_number, delete_errmsg);
    if (!entry->tree) {
        free_entry(entry);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return entry;
}

}  // namespace

void errmsg_dict_init(void) {
    if (dict.initialized) {
        return;
    }
    dlq_createSQue(&dict.entryQ);
    dict.initialized = true;
}

void free_errmsg_dict(void) {
    if (!dict.initialized) {
        return;
    }
    while (auto *entry = dlq_dequeRec<errmsg_dict_entry_t>(&dict.entryQ)) {
        free_entry(entry);
    }
    dict.initialized = false;
}

status_t new_errmsg_dict(const xmlChar *name, qmx_errmsg_t *errmsg) {
    QMX_RET_QUIET_IF_MISSING(!name || !errmsg, ERR_MISSING_PARAMETER);
    errmsg_dict_init();
    errmsg_dict_entry_t *entry = find_entry(name);
    if (!entry) {
        status_t res = NO_ERR;
        entry = new_entry(name, &res);
        if (!entry) {
            return res;
        }
        dlq_enque(&entry->qhdr, &dict.entryQ);
    }
    bool inserted = false;
    void **slot = hb_tree_insert(entry->tree, errmsg, &inserted);
    if (!slot) {
        return ERR_OPERATION_FAILED;
    }
    if (!inserted) {
        return ERR_DUPLICATE_ENTRY;
    }
    *slot = errmsg;
    return NO_ERR;
}

qmx_errmsg_t *find_errmsg_dict(const xmlChar *name, uint32_t errnum) {
    QMX_RET_QUIET_IF_MISSING(!name, nullptr);
    errmsg_dict_entry_t *entry = find_entry(name);
    if (!entry) {
        return nullptr;
    }
    // A stack record with just the number set is enough as a probe, since the comparison reads
    // nothing but errnum.
    qmx_errmsg_t key = {errnum, nullptr};
    return static_cast<qmx_errmsg_t *>(hb_tree_search(entry->tree, &key));
}
