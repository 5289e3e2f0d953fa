#pragma once
// The server surface of the library (datastores, partial locks, GET2 retrieval, get-bulk,
// library-mode rpcs, RESTCONF request blocks) sits above the documents and sessions that
// point at its records. Those lower files reach it only through this table, which start-up
// installs. Without a table a caller gets what a client without a server surface has: no
// datastore, no GET2 data, nothing of the server's to free.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"

struct cfg_template_t;
struct getbulk_cb_t;
struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;
struct yangapi_rcb_t;

struct srv_hooks_t {
    // clean-up of server records that a session or a message header owns
    void (*free_cfg_template)(cfg_template_t *cfg);
    void (*free_yangapi_rcb)(yangapi_rcb_t *rcb);
    void (*free_getbulk)(getbulk_cb_t *getbulk);
    // datastores
    cfg_template_t *(*get_running)(void);
    status_t (*get_txid_string)(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen);
    val_value_t *(*get_running_root)(void);
    // rpcs a server in library mode accepts
    boolean (*library_mode_ok)(const xmlChar *modname, const xmlChar *rpcname);
    // the retrieval walk, for the value writers and XPath over retrieved data
    status_t (*process_get2_child_obj)(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                       getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                       getcb_walker_fn_t walker, void *walkdata);
    status_t (*process_get2_child_obj_ex)(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                          getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                          getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                          uint32_t api_mode);
    status_t (*pre_get_choice)(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                               obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                               obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out);
    status_t (*json_get2_child_obj)(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                    obj_template_t *child_obj, int32_t indent, getcb_testfn_t testfn,
                                    boolean *wrote);
};

// The table stays borrowed until replaced; NULL takes the server surface away.
void srv_set_hooks(const srv_hooks_t *hooks);
const srv_hooks_t *srv_get_hooks(void);

// Each call goes to the installed table; without one it answers as stated.

// Nothing to free.
void srv_free_cfg_template(cfg_template_t *cfg);
void srv_free_yangapi_rcb(yangapi_rcb_t *rcb);
void srv_free_getbulk(getbulk_cb_t *getbulk);
// The running datastore; NULL: no datastore.
cfg_template_t *srv_get_running(void);
// 274 (operation failed): no datastore to name.
status_t srv_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen);
// The root of the running datastore; NULL: no datastore.
val_value_t *srv_get_running_root(void);
// FALSE: no rpc is served in library mode.
boolean srv_library_mode_ok(const xmlChar *modname, const xmlChar *rpcname);
// 0 with no walker call: no GET2 data.
status_t srv_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                    getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                    getcb_walker_fn_t walker, void *walkdata);
status_t srv_process_get2_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                       getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                       getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                       uint32_t api_mode);
// 0 with *skip set and *out NULL: no choice instance.
status_t srv_pre_get_choice(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                            obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                            obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out);
// 0 with *wrote untouched: no GET2 data.
status_t srv_json_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                 obj_template_t *child_obj, int32_t indent, getcb_testfn_t testfn,
                                 boolean *wrote);
