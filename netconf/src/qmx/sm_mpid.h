#pragma once
// Mount-point ids: the id of one mounted instance, made of its mount point's value and
// copies of the key leaves of every list entry from the outermost one down to the mount
// point, with the value form of the id used in protocol messages (a container holding the
// leaves mp-module, mp-label and objpath and a container keys with the ancestor keys).

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

struct val_value_t;
struct sm_rootcb_t;

struct sm_mpid_t {
    dlq_hdr_t qhdr;
    dlq_hdr_t anckeyQ;     // owned val_value_t copies, outermost entry first, keys in key order
    val_value_t *valroot;  // the mount point's value (not owned)
    qmx_backptr_t inst;    // link into its root control block's instance queue
    boolean inst_linked;
    xmlChar *modname;  // owned, may be NULL
    xmlChar *label;    // owned, may be NULL
    xmlChar *objpath;  // owned, may be NULL
};

sm_mpid_t *sm_new_mpid(void);
void sm_free_mpid(sm_mpid_t *mpid);
// Attaches a new id to a mount point's value (threaded mode); 0 at once in client mode.
// cookie is only checked for presence.
status_t sm_setup_mpid(void *cookie, val_value_t *val, obj_template_t *obj);
// Copy of the id for the copy of its mount point's value; not linked; NULL on failure.
sm_mpid_t *sm_clone_mpid(const sm_mpid_t *mpid, val_value_t *newvalroot);
// An id from its value form; without copy the texts and keys are taken out of val.
sm_mpid_t *sm_make_mpid_from_val(val_value_t *val, boolean copy, status_t *res);
// The value form of an id, made from the container template; without copy the ancestor keys
// move out of the id into the value.
val_value_t *sm_make_mpid_val(sm_mpid_t *mpid, obj_template_t *obj, boolean copy, status_t *res);
val_value_t *sm_find_mp_val(val_value_t *val, boolean flag);
status_t sm_get_mp_valroot(val_value_t *val, val_value_t **valroot);
sm_mpid_t *sm_find_mpid(val_value_t *val, boolean flag);
// Copies of the ancestor keys, in order, go before the first value of valQ.
status_t sm_copy_anckeys(const sm_mpid_t *mpid, dlq_hdr_t *valQ);
val_value_t *sm_first_anckey(const sm_mpid_t *mpid);
val_value_t *sm_next_anckey(const val_value_t *keyval);
sm_rootcb_t *sm_get_mpid_rootcb(const sm_mpid_t *mpid);
