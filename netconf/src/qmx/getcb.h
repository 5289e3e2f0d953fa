#pragma once
// On-demand (GET2) retrieval records: the control block that describes one callback call
// (what is asked and what came back) and its key-value, lookup, select and get-bulk entry
// records, their life and the few queries the value writers and XPath over retrieved data
// ask of them. The retrieval itself (the walk, the queues, the message conversions) belongs
// to the server surface and is reached from below only through srv_hooks.h. The client
// registers no callback; the writers and the XPath engine still create, query and free
// blocks through this interface.

#include <cstdint>

#include "dlq.h"
#include "getcb_switch.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_nmda.h"
#include "status.h"
#include "val.h"

struct obj_template_t;
struct ses_scb_t;
struct sm_mpid_t;
struct xml_msg_hdr_t;
struct xpath_pcb_t;

// ---- modes

// How the walk uses a block (getcb_get2_t.api_mode).
inline constexpr uint32_t GETCB_GET2_API_MODE_NONE = 0;
inline constexpr uint32_t GETCB_GET2_API_MODE_NORMAL = 1;
inline constexpr uint32_t GETCB_GET2_API_MODE_1SHOT = 2;
inline constexpr uint32_t GETCB_GET2_API_MODE_CHOICE = 3;
inline constexpr uint32_t GETCB_GET2_API_MODE_AIO = 5;
inline constexpr uint32_t GETCB_GET2_API_MODE_1SHOT_AIO = 6;

// What the callback is asked for (getcb_get2_t.cbmode).
inline constexpr uint32_t GETCB_NONE = 0;
inline constexpr uint32_t GETCB_GET_VALUE = 1;
inline constexpr uint32_t GETCB_GETNEXT_VALUE = 2;

// Walker modes: the event a walker function is called for.
inline constexpr uint32_t GETCB_WALK_NONE = 0;
inline constexpr uint32_t GETCB_WALK_START = 1;
inline constexpr uint32_t GETCB_WALK_TERM = 2;
inline constexpr uint32_t GETCB_WALK_END = 3;
inline constexpr uint32_t GETCB_WALK_1SHOT = 4;
inline constexpr uint32_t GETCB_WALK_CHOICE = 5;

// Walker status: what a walker function answers. 2 and 3 end the node just started without
// its children (and without its END call); 4 stops the whole walk.
inline constexpr uint32_t GETCB_WALKER_CONTINUE = 1;
inline constexpr uint32_t GETCB_WALKER_FETCH_FAILED = 2;
inline constexpr uint32_t GETCB_WALKER_SKIP_CHILDREN = 3;
inline constexpr uint32_t GETCB_WALKER_STOP = 4;

// Encoding of an All-in-One buffer (getcb_get2_t.aio_encoding).
inline constexpr uint32_t GETCB_AIO_ENC_NONE = 0;
inline constexpr uint32_t GETCB_AIO_ENC_XML = 1;
inline constexpr uint32_t GETCB_AIO_ENC_JSON = 2;

// ---- records

// One key value of a lookup: a text, or a value node it points at (not owned).
struct getcb_keyval_t {
    dlq_hdr_t qhdr;
    xmlChar *keyval;  // owned, may be NULL
    void *keynode;    // val_value_t, not owned
    obj_template_t *obj;
    uint32_t flags;
};

// The list entries wanted of one list object.
struct getcb_get2_lookup_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    dlq_hdr_t keyvalQ;  // getcb_keyval_t, owned
    uint8_t complete;   // not a list, or at least as many key values as keys
};

// One selected child of a retrieval; the texts belong to whoever made the selection.
struct getcb_get2_select_t {
    dlq_hdr_t qhdr;
    const xmlChar *modname;  // may be NULL
    const xmlChar *objname;
};

// One entry of a multi-entry answer.
struct getcb_get2_getbulk_t {
    dlq_hdr_t qhdr;
    dlq_hdr_t return_keyQ;  // val_value_t, owned
    dlq_hdr_t return_valQ;  // val_value_t, owned
};

// One retrieval call: what is asked and what came back. Allocated zero-filled; every queue
// and text it holds is owned unless noted.
struct getcb_get2_t {
    dlq_hdr_t qhdr;  // a block can sit in another block's return-block queue
    xmlChar *txid_str;
    obj_template_t *obj;
    dlq_hdr_t keyvalQ;     // val_value_t: keys that identify the instance
    dlq_hdr_t matchvalQ;   // val_value_t: content matches
    dlq_hdr_t selectQ;     // getcb_get2_select_t
    uint32_t cbmode;       // GETCB_NONE, GETCB_GET_VALUE, GETCB_GETNEXT_VALUE
    uint32_t max_entries;  // 0 for a leaf-list
    uint32_t prepared;     // set to 1 whenever the block is prepared for a call
    uint8_t oper_data;     // config=false data wanted
    uint8_t config_data;   // config=true data wanted
    uint8_t keys_only;     // only the key leafs are wanted
    uint8_t select_only;   // the select queue limits the children wanted
    uint8_t with_defaults;
    uint32_t api_mode;  // GETCB_GET2_API_MODE_*
    uint8_t with_origin;
    // The first return key moved into the key queue for a GETNEXT call (not owned here:
    // it sits in keyvalQ until getcb_restore_return_keys moves the chain back).
    val_value_t *saved_return_key;
    uint8_t fetched;  // the last getcb_fetch_get2_value succeeded

    // Walk state shared by the walk and the writers.
    uint8_t last_entry;
    uint8_t keyless_list;
    uint8_t first_llentry;
    uint8_t last_llentry;
    uint8_t aio_terminal;
    uint8_t aio_first_member;
    uint8_t aio_next_member;
    uint8_t aio_last_member;
    uint8_t aio_lookup_match;
    uint8_t json_list;
    uint8_t json_list_next;
    uint8_t cbor_list_end;
    uint8_t started_elem;  // a writer wrote a start tag for this block

    uint8_t more_data;             // the callback has more entries after this one
    dlq_hdr_t getbulkQ;            // getcb_get2_getbulk_t
    xmlChar *active_case_modname;  // may be NULL
    xmlChar *active_case;
    dlq_hdr_t return_keyQ;  // val_value_t
    dlq_hdr_t return_valQ;  // val_value_t
    // A callback may fill this one value instead of return_valQ; used when its base type is
    // not none (getcb_return_val_used).
    val_value_t return_val;
    dlq_hdr_t return_get2cbQ;     // getcb_get2_t child blocks
    uint8_t match_test_done;      // the callback already applied the content matches
    uint8_t list_closed;          // the JSON end of the list was already written
    val_value_t *parent_val;      // not owned
    getcb_get2_t *parent_get2cb;  // not owned
    dlq_hdr_t return_aioQ;        // val_value_t parsed from aio_buff
    qmx_nmda_origin_t origin;
    uint32_t aio_encoding;  // GETCB_AIO_ENC_*
    xmlChar *aio_buff;
    sm_mpid_t *mpid;
    uint8_t mpid_malloced;  // the block owns mpid
    // Caller words, copied from the parent block into blocks made for choices and one-shot calls.
    uint64_t user_data1;
    uint32_t user_data2;
    uint8_t pre_process;
    ses_scb_t *scb;      // of the walk that made the block; not owned
    xml_msg_hdr_t *msg;  // of the walk that made the block; not owned
};

// Called by the walk for each node; answers a walker status.
using getcb_walker_fn_t = uint32_t (*)(uint32_t mode, getcb_get2_t *get2cb, obj_template_t *obj,
                                       val_value_t *val, void *walkdata);
// A writer's node test (same form as the value writers' test).
using getcb_testfn_t = boolean (*)(xml_msg_hdr_t *msg, qmx_withdefaults_t withdef, val_value_t *val);

// The walker data of every writer starts with these fields: the walk reads the indent and
// the node test (All-in-One values are written with them) and sets the three JSON flags.
struct getcb_walk_head_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    int32_t indent;
    getcb_testfn_t testfn;
    boolean json_list_end;     // END closes a list array after its last entry was written
    boolean aio_first_member;  // the next All-in-One member is the first of its object
    boolean aio_next_member;   // an All-in-One member came before: "," first
};

// ---- lifecycle

getcb_get2_t *getcb_new_get2cb(void);
// Zeroes the block and readies its eight queues and the embedded value.
void getcb_init_get2cb(getcb_get2_t *get2cb);
// Frees what the block owns; with reinit the block is ready for the next call.
void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit);
// Cleans and frees the block; NULL is ignored.
void getcb_free_get2cb(getcb_get2_t *get2cb);
// The child block is freed with the parent.
void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child);
void getcb_free_return_get2cbs(getcb_get2_t *get2cb);

// ---- queues (NULL arguments do nothing or give NULL; the rest are in getcb_queue.h)

// The embedded return value holds something.
boolean getcb_return_val_used(const getcb_get2_t *get2cb);

// The first value of the queue whose object is obj; generic and mounted objects compare
// namespace id and name instead.
val_value_t *getcb_find_valQ_obj(dlq_hdr_t *valQ, const obj_template_t *obj);
// In the return keys.
val_value_t *getcb_find_get2_keyval(getcb_get2_t *get2cb, const obj_template_t *obj);

void getcb_free_getbulk_entry(getcb_get2_getbulk_t *entry);

// ---- key value, lookup and select records

getcb_keyval_t *getcb_new_keyval(const xmlChar *keyval);
getcb_keyval_t *getcb_new_keyval3(const xmlChar *keyval, obj_template_t *obj, uint32_t flags);
getcb_keyval_t *getcb_new_keyval2(val_value_t *keynode, obj_template_t *obj, uint32_t flags);
void getcb_free_keyval(getcb_keyval_t *keyval);
void getcb_clean_keyvalQ(dlq_hdr_t *que);

// Takes every record of keyvalQ into the new lookup; NULL arguments are an internal error.
getcb_get2_lookup_t *getcb_new_get2_lookup(obj_template_t *obj, dlq_hdr_t *keyvalQ);
void getcb_free_get2_lookup(getcb_get2_lookup_t *lookup);
// Frees every lookup of the queue; the queue itself stays.
void getcb_clean_get2_lookupQ(dlq_hdr_t *que);
getcb_get2_lookup_t *getcb_find_get2_lookup(const obj_template_t *obj, dlq_hdr_t *lookupQ);
// Every key of the list is matched by a key value of the lookup.
boolean getcb_match_keys_lookup(obj_template_t *obj, val_value_t *entry, getcb_get2_lookup_t *lookup);

getcb_get2_select_t *getcb_new_get2_select(const xmlChar *modname, const xmlChar *objname);
void getcb_free_get2_select(getcb_get2_select_t *sel);
status_t getcb_add_get2_select(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *objname);
// With a module name only records with that module name count, without one only records
// without one.
boolean getcb_find_get2_select(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *objname);

// ---- queries (over objects, messages and a block's return keys, so that writers and XPath
// over retrieved data can ask them without the retrieval walk)

boolean getcb_need_get2_ex(obj_template_t *topobj, obj_template_t *obj, uint32_t *choice_count,
                           obj_template_t **choice_obj);
boolean getcb_need_get2(obj_template_t *topobj, obj_template_t *obj);
// config=false objects always; config=true ones only when the message asks for operational.
boolean getcb_get2_allowed(const xml_msg_hdr_t *msg, const obj_template_t *obj);
void getcb_log_walker(const char *caller, uint32_t mode, const xmlChar *objname, const xmlChar *valstr);
