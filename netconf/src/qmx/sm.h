#pragma once
// Schema mount: one root control block per mount point (an object carrying the mount-point
// extension), holding the modules mounted there; switching the library's current module
// context into and out of a mount; walking and searching the top-level objects of mounted
// modules; the YANG-library set-up hooks and the debug dumps.
//
// The parser makes a block for each mount point it resolves and leaves it in the library's
// pending queue (qmx_get_sm_rootcbQ); the client engine takes the pending blocks over with
// sm_move_rootcbQ and fills their module queues. The mount-point ids that identify one
// mounted instance are made and freed with the value tree.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "status.h"

struct val_value_t;
struct cap_list_t;

// The YANG-library data of a mount point (for example a yang-library and a modules-state
// container). A value is freed with the record only when its flag says it is owned.
struct sm_yanglib_rec_t {
    val_value_t *yanglib;
    boolean yanglib_owned;
    val_value_t *modstate;
    boolean modstate_owned;
};

struct sm_rootcb_t {
    dlq_hdr_t qhdr;
    xmlChar *label;    // owned: argument of the mount-point extension
    xmlChar *modname;  // owned: module of the mount-point object
    xmlChar *objpath;  // owned, may be NULL
    boolean config;
    boolean found;   // first state flag
    boolean active;  // named by a server's schema-mount data
    // The client's progress on the mount point: 0 none, 1 reported and waiting for its
    // autoload, 2 autoload started, 4 failed (its path could not be made).
    uint32_t state;
    obj_template_t *mpobj;
    sm_yanglib_rec_t yanglib;
    dlq_hdr_t instanceQ;  // qmx_backptr_t: linked mount-point ids (threaded mode only)
    dlq_hdr_t modQ;       // qmx_module_t: the modules mounted here
    dlq_hdr_t savedevQ;   // qmx_save_deviations_t
    xmlChar *loadpath;    // owned, may be NULL
    cap_list_t *caplist;  // owned, may be NULL
};

// Called to fill a block's YANG-library data (server side).
using sm_yanglib_cbfn_t = status_t (*)(sm_rootcb_t *rootcb);
// FALSE stops sm_traverse_rootcbs at that block.
using sm_rootcb_test_fn_t = boolean (*)(sm_rootcb_t *rootcb, void *cookie);

// ---- library start-up and clean-up
void sm_init(void);
void sm_cleanup(void);

// ---- root control blocks
// Appended to the pending queue; NULL when an argument is missing or memory runs out.
sm_rootcb_t *new_rootcb(obj_template_t *obj, const xmlChar *label);
void sm_free_rootcb(sm_rootcb_t *rootcb);
// Moves every pending block, in order, to the tail of que; with NULL frees them.
void sm_move_rootcbQ(dlq_hdr_t *que);
sm_rootcb_t *sm_find_rootcb(const xmlChar *label, const xmlChar *modname);
// The first block of que (NULL: the pending queue) for which testfn answers FALSE.
sm_rootcb_t *sm_traverse_rootcbs(dlq_hdr_t *que, sm_rootcb_test_fn_t testfn, void *cookie);
// Enters the block's module context; NULL returns to the main module queue.
void sm_set_cur_rootcb(sm_rootcb_t *rootcb);

// ---- mounted modules
// The finders below look only (nothing is loaded) and answer modules borrowed from a mount
// point's own queues; NULL when not found or when an argument is missing (no internal error
// is reported).
// qmx_find_module_que and qmx_find_module_que_by_prefix over the block's module queue.
qmx_module_t *sm_find_module(sm_rootcb_t *rootcb, const xmlChar *modname, const xmlChar *revision);
qmx_module_t *sm_find_module_by_prefix(sm_rootcb_t *rootcb, const xmlChar *prefix);
// The deviation module of that name saved for the block's mount point.
qmx_module_t *sm_find_devmod(sm_rootcb_t *rootcb, const xmlChar *modname);
// The first active block of the pending queue that has the module: qmx_find_module_que over
// its queue (find_module_que_ex with with_submods, so submodules match too), then, with
// also_dev, its saved deviation modules.
qmx_module_t *sm_find_module_allroots_ex(const xmlChar *modname, const xmlChar *revision, boolean also_dev,
                                         boolean with_submods);
// sm_find_module_allroots_ex without submodules.
qmx_module_t *sm_find_module_allroots(const xmlChar *modname, const xmlChar *revision, boolean also_dev);
// Default revisions only.
qmx_module_t *sm_first_module(sm_rootcb_t *rootcb);
qmx_module_t *sm_last_module(sm_rootcb_t *rootcb);
uint32_t sm_mod_revision_count(dlq_hdr_t *resultQ, sm_rootcb_t *rootcb, const xmlChar *modname);
uint32_t sm_mod_revision_count_allroots(dlq_hdr_t *resultQ, const xmlChar *modname);
// Threaded mode only; NULL otherwise.
const xmlChar *sm_get_mod_label(const qmx_module_t *mod);

// ---- top-level objects of the mounted modules (augok: augment objects qualify)
obj_template_t *sm_first_object(sm_rootcb_t *rootcb, boolean augok);
obj_template_t *sm_last_object(sm_rootcb_t *rootcb, boolean augok);
obj_template_t *sm_next_object(obj_template_t *obj, boolean augok);
obj_template_t *sm_prev_object(obj_template_t *obj, boolean augok);
obj_template_t *sm_find_top_object(sm_rootcb_t *rootcb, const xmlChar *objname);
// obj_find_template_top_ex over the modules of the mount point's block.
obj_template_t *sm_find_object_ex(obj_template_t *mpobj, const xmlChar *modname, const xmlChar *objname,
                                  qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                  status_t *retres);

// ---- YANG-library data
void sm_set_yanglib_cb(sm_yanglib_cbfn_t cbfn);
// Client mode: 0 at once.
status_t sm_setup_yanglib(sm_rootcb_t *rootcb);
void sm_init_yanglib_rec(sm_yanglib_rec_t *rec);

// ---- dumps
void sm_dump_rootcb(sm_rootcb_t *rootcb);
void sm_show_rootcb(sm_rootcb_t *rootcb);
void sm_debug_dump_rootcb(sm_rootcb_t *rootcb);
void sm_dump_all_rootcbs(void);

// The mount-point object of the current root control block; NULL outside a mount.
obj_template_t *qmx_get_sm_mountpoint_obj(void);
