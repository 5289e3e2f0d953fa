#pragma once
// The records of a server's module set: one per YANG library a context has seen for an address
// (and, for a mount point, its module and label), with a record per module and per submodule.
// Kept in the context's module-set queue; the context frees them with itself.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_list.h"
#include "status.h"

struct server_cb_t;

struct sub_module_state_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *name;      // owned
    xmlChar *revision;  // owned, may be NULL
    boolean missing;    // neither on the module path nor in the module cache: autoload fetches it
};

struct module_state_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *name;        // owned
    xmlChar *revision;    // owned, may be NULL
    xmlChar *namespace_;  // owned, may be NULL
    xmlChar *capability;  // owned: the module capability URI built from the entry
    boolean implement;
    qmx_list_t features;   // strings
    dlq_hdr_t submoduleQ;  // sub_module_state_cb_t
};

struct module_set_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *address;        // owned
    xmlChar *module_set_id;  // owned; "no" until known
    xmlChar *root_module;    // owned: a mount point's module, else NULL
    xmlChar *root_label;     // owned: a mount point's label, else NULL
    boolean complete;
    dlq_hdr_t moduleQ;  // module_state_cb_t
};

// ---- records (NULL is ignored by the frees)
module_set_cb_t *new_module_set_cb(const xmlChar *address, const xmlChar *module_set_id,
                                   const xmlChar *root_module, const xmlChar *root_label);
void free_module_set_cb(module_set_cb_t *modset);
module_state_cb_t *new_module_state_cb(void);
void free_module_state(module_state_cb_t *modstate);
sub_module_state_cb_t *new_sub_module_state_cb(const xmlChar *name, const xmlChar *revision);
void free_sub_module_state(sub_module_state_cb_t *submod);

// Discards every record of the context's queue.
void free_module_sets(server_cb_t *server_cb);
