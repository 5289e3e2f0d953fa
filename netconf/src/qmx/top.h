#pragma once
// Registry of the handlers for incoming top-level message elements ("hello", "rpc-reply",
// "notification"): an owner module and element name, per mode, map to one handler that
// takes the message either as its XML start node or already parsed into a value. The
// manager registers its handlers when it starts and looks one up per message.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct ses_scb_t;
struct val_value_t;
struct xml_node_t;

// Handles one message read as XML; true when the message was consumed.
using top_handler_t = boolean (*)(ses_scb_t *scb, xml_node_t *top, void *context);
// Handles one message already parsed into a value; true when the message was consumed.
using top_handler_val_t = boolean (*)(ses_scb_t *scb, val_value_t *msg, void *context);

// One registration: exactly one of the two handlers is set.
struct top_entry_t {
    dlq_hdr_t qhdr;
    xmlChar *owner;
    xmlChar *elem;
    top_handler_t handler;
    top_handler_val_t handler_val;
    int32_t mode;
};

// Creates the empty registry unless it exists (library start-up).
void top_init(void);
// Frees every entry still registered and marks the registry as not existing.
void top_cleanup(void);
boolean top_is_initialized(void);

// Registers an XML-node handler; creates the registry when needed. 258 when an argument is
// missing, 228 when the owner or element is not a valid identifier, 224 when the keys
// already have an XML-node handler, 3 when out of memory.
status_t top_register_node(const xmlChar *owner, const xmlChar *elem, top_handler_t handler, int32_t mode);
// The same for a value handler.
status_t top_register_node_val(const xmlChar *owner, const xmlChar *elem, top_handler_val_t handler,
                               int32_t mode);
// The general form behind both: 274 when both handlers are given.
status_t register_node(const xmlChar *owner, const xmlChar *elem, top_handler_t handler,
                       top_handler_val_t handler_val, int32_t mode);

// Remove and free the entry with a handler of that kind for the keys; nothing when there is none.
void top_unregister_node(const xmlChar *owner, const xmlChar *elem, int32_t mode);
void top_unregister_node_val(const xmlChar *owner, const xmlChar *elem, int32_t mode);

// The handler of that kind registered for the keys, or none.
top_handler_t top_find_handler(const xmlChar *owner, const xmlChar *elem, int32_t mode);
top_handler_val_t top_find_handler_val(const xmlChar *owner, const xmlChar *elem, int32_t mode);

void free_top_entry(top_entry_t *entry);
