/*
 * Keeps one process-wide queue of message handlers and finds an entry by walking it and comparing
 * owner, element, mode and handler kind. The queue is set up on first need, and top_ready tells
 * whether it may be touched. Registration checks its arguments, looks for a duplicate and appends
 * an entry; lookup and removal use the same search, so they agree on what matches. Nothing here
 * takes a lock, so calls from several threads must be ordered by the caller.
 */
#include "top.h"

#include "qmx_mem.h"
#include "qmx_str.h"
#include "xml_util.h"

namespace {

// A handful of registrations at most (the manager's three): a queue in registration order.
dlq_hdr_t top_entryQ;
// False before the first set-up and again after top_cleanup; the queue header must not be walked
// then.
boolean top_ready = false;

void ensure_registry(void) {
    if (!top_ready) {
        dlq_createSQue(&top_entryQ);
        top_ready = true;
    }
}

// The handler kind is part of the key: an XML-node handler and a value handler may stand under the
// same owner, element and mode as two entries, and a search for one kind passes over the other.
top_entry_t *find_entry(const xmlChar *owner, const xmlChar *elem, int32_t mode, bool want_val) {
    if (!top_ready || !owner || !elem) {
        return nullptr;
    }
    for (auto *e = dlq_firstRec<top_entry_t>(&top_entryQ); e; e = dlq_nextRec(e)) {
        const bool has_kind = want_val ? e->handler_val != nullptr : e->handler != nullptr;
        if (has_kind && e->mode == mode && !xml_strcmp(e->owner, owner) && !xml_strcmp(e->elem, elem)) {
            return e;
        }
    }
    return nullptr;
}

void unregister(const xmlChar *owner, const xmlChar *elem, int32_t mode, bool want_val) {
    top_entry_t *e = find_entry(owner, elem, mode, want_val);
    if (e) {
        // The queue links live inside the entry, so it must leave the queue before its memory is
        // freed.
        dlq_remove(&e->qhdr);
        free_top_entry(e);
    }
}

}  // namespace

void top_init(void) {
    ensure_registry();
}

void top_cleanup(void) {
    if (!top_ready) {
        return;
    }
    while (auto *e = dlq_dequeRec<top_entry_t>(&top_entryQ)) {
        free_top_entry(e);
    }
    // From here on lookups find nothing, and the next registration sets the queue up again.
    top_ready = false;
}

boolean top_is_initialized(void) {
    return top_ready;
}

status_t register_node(const xmlChar *owner, const xmlChar *elem, top_handler_t handler,
                       top_handler_val_t handler_val, int32_t mode) {
    QMX_RET_IF_MISSING(!owner || !elem || (!handler && !handler_val), ERR_INVALID_VALUE);
    if (handler && handler_val) {
        return ERR_OPERATION_FAILED;
    }
    if (!qmx_valid_name2(owner) || !qmx_valid_name2(elem)) {
        return ERR_INVALID_NAME;
    }
    ensure_registry();
    if (find_entry(owner, elem, mode, handler_val != nullptr)) {
        return ERR_DUPLICATE_ENTRY;
    }
    auto *e = static_cast<top_entry_t *>(qmx_mem_zalloc(sizeof(top_entry_t)));
    if (!e) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The entry owns these two strings; free_top_entry releases them together with it.
    e->owner = xml_strdup(owner);
    e->elem = xml_strdup(elem);
    if (!e->owner || !e->elem) {
        free_top_entry(e);
        return ERR_INT_MALLOC_FAILED;
    }
    e->handler = handler;
    e->handler_val = handler_val;
    e->mode = mode;
    dlq_enque(&e->qhdr, &top_entryQ);
    return NO_ERR;
}

status_t top_register_node(const xmlChar *owner, const xmlChar *elem, top_handler_t handler, int32_t mode) {
    QMX_RET_IF_MISSING(!owner || !elem || !handler, ERR_INVALID_VALUE);
    return register_node(owner, elem, handler, nullptr, mode);
}

status_t top_register_node_val(const xmlChar *owner, const xmlChar *elem, top_handler_val_t handler,
                               int32_t mode) {
    QMX_RET_IF_MISSING(!owner || !elem || !handler, ERR_INVALID_VALUE);
    return register_node(owner, elem, nullptr, handler, mode);
}

void top_unregister_node(const xmlChar *owner, const xmlChar *elem, int32_t mode) {
    unregister(owner, elem, mode, false);
}

void top_unregister_node_val(const xmlChar *owner, const xmlChar *elem, int32_t mode) {
    unregister(owner, elem, mode, true);
}

top_handler_t top_find_handler(const xmlChar *owner, const xmlChar *elem, int32_t mode) {
    top_entry_t *e = find_entry(owner, elem, mode, false);
    return e ? e->handler : nullptr;
}

top_handler_val_t top_find_handler_val(const xmlChar *owner, const xmlChar *elem, int32_t mode) {
    top_entry_t *e = find_entry(owner, elem, mode, true);
    return e ? e->handler_val : nullptr;
}

void free_top_entry(top_entry_t *entry) {
    QMX_VOID_QUIET_IF_MISSING(!entry);
    qmx_mem_free(entry->owner);
    qmx_mem_free(entry->elem);
    qmx_mem_free(entry);
}
