#pragma once
// On-demand (GET2) retrieval: the control block that describes one callback call (what is
// asked and what came back), its key-value, lookup, select and get-bulk records, the queries
// over them, the conversions to and from the get-request and get-response messages, and the
// entry points of the retrieval walk. The client registers no callback; the writers and the
// XPath engine still create, query and free blocks through this interface.

#include <cstdint>

#include "dlq.h"
#include "getbulk.h"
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

// ---- lifecycle

getcb_get2_t *getcb_new_get2cb(void);
// Zeroes the block and readies its eight queues and the embedded value.
void getcb_init_get2cb(getcb_get2_t *get2cb);
// Frees what the block owns; with reinit the block is ready for the next call.
void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit);
// Cleans and frees the block; NULL is ignored.
void getcb_free_get2cb(getcb_get2_t *get2cb);
// A new block for obj whose return keys are copies of keyQ; NULL when out of memory or a
// copy fails (a block with some keys missing would ask for the wrong entry).
getcb_get2_t *getcb_new_get2cb_keys(obj_template_t *obj, dlq_hdr_t *keyQ);
// The child block is freed with the parent.
void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child);
void getcb_free_return_get2cbs(getcb_get2_t *get2cb);

// ---- queues (NULL arguments do nothing or give NULL)

void getcb_add_key_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_match_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_return_key(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_return_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_aio_val(getcb_get2_t *get2cb, val_value_t *val);
// Parses the block's All-in-One text into its All-in-One values (one per list entry): 0 with
// nothing done for an object without All-in-One encoding or a block without text; 1009 (with
// a warning naming the object) when the text does not parse. add_npcons adds the missing NP
// containers to each value.
status_t getcb_process_get_aio_buffer(getcb_get2_t *get2cb, obj_template_t *obj, boolean add_npcons);
// Frees the return values and the embedded value's contents.
void getcb_clean_return_vals(getcb_get2_t *get2cb);
void getcb_clean_aio_vals(getcb_get2_t *get2cb);
// The embedded return value holds something.
boolean getcb_return_val_used(const getcb_get2_t *get2cb);

// The first value of the queue whose object is obj; generic and mounted objects compare
// namespace id and name instead.
val_value_t *getcb_find_valQ_obj(dlq_hdr_t *valQ, const obj_template_t *obj);
val_value_t *getcb_find_key_val(getcb_get2_t *get2cb, const obj_template_t *obj);
val_value_t *getcb_find_match_val(getcb_get2_t *get2cb, const obj_template_t *obj);
// In the return keys.
val_value_t *getcb_find_get2_keyval(getcb_get2_t *get2cb, const obj_template_t *obj);
val_value_t *getcb_find_return_val(getcb_get2_t *get2cb, const obj_template_t *obj);
// nsid 0 matches any namespace.
val_value_t *getcb_find_return_key_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name);
val_value_t *getcb_find_return_val_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name);
val_value_t *getcb_find_return_val_value(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name,
                                         const xmlChar *valstr);
val_value_t *getcb_find_key_modname(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name);
// The n-th key value (from 1), if it has that module name and name.
val_value_t *getcb_find_key_nth(getcb_get2_t *get2cb, uint32_t n, const xmlChar *modname,
                                const xmlChar *name);
// A key value of that module name and name whose object stands at level (below the mount
// point for mounted objects in threaded mode); a non-matching value that is not a key leaf
// ends the search.
val_value_t *getcb_find_key_level(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name,
                                  uint32_t level);
// The next value after val with the same object (both with objects), else the same name and
// namespace id.
val_value_t *getcb_find_next_instance(val_value_t *val);

// Appends copies of every value of srcQ to destQ: 233 for a NULL argument, 3 when a copy fails.
status_t getcb_clone_valQ(dlq_hdr_t *srcQ, dlq_hdr_t *destQ);
// Moves the return keys to the end of the key queue for a GETNEXT call, replacing the key
// values from the first return key's object on; fixed-value marks carry over.
void getcb_transfer_return_keys(getcb_get2_t *get2cb);
// Moves the chain getcb_transfer_return_keys moved back to the return keys.
void getcb_restore_return_keys(getcb_get2_t *get2cb);
// Owned copies: 233 without a case name, 3 when out of memory.
status_t getcb_set_active_case(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *casename);
// Moves the current return keys and values into a new get-bulk entry: 233, 3.
status_t getcb_add_getbulk_entry(getcb_get2_t *get2cb);
void getcb_free_getbulk_entry(getcb_get2_getbulk_t *entry);

// An owned copy of the All-in-One text and the encoding of the block's object: 258 for a
// NULL block or an object marked neither XML nor JSON, 3 when out of memory.
status_t getcb_set_return_aio_buff(getcb_get2_t *get2cb, const xmlChar *buff);
void getcb_clean_return_aio_buff(getcb_get2_t *get2cb);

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

// ---- queries

boolean getcb_need_get2_ex(obj_template_t *topobj, obj_template_t *obj, uint32_t *choice_count,
                           obj_template_t **choice_obj);
boolean getcb_need_get2(obj_template_t *topobj, obj_template_t *obj);
// config=false objects always; config=true ones only when the message asks for operational.
boolean getcb_get2_allowed(const xml_msg_hdr_t *msg, const obj_template_t *obj);
boolean getcb_obj_requested(getcb_get2_t *get2cb, obj_template_t *obj);
obj_template_t *getcb_first_requested_child(getcb_get2_t *get2cb, obj_template_t *obj);
obj_template_t *getcb_next_requested_child(getcb_get2_t *get2cb, obj_template_t *obj);
boolean getcb_is_get_exact(const getcb_get2_t *get2cb);
status_t getcb_fetch_get2_value(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_testfn_t testfn,
                                getcb_get2_t *get2cb);
// A new entry or container value of the block's object holding copies of the return keys
// and values: 273 for other objects.
val_value_t *getcb_get2cb_to_val(getcb_get2_t *get2cb, status_t *res);
// 0 when the entry passes the list test, 2001 when it does not.
status_t getcb_eval_list_test(xpath_pcb_t *pcb, getcb_get2_t *get2cb);
void getcb_dump_get2cb(getcb_get2_t *get2cb);
void getcb_log_walker(const char *caller, uint32_t mode, const xmlChar *objname, const xmlChar *valstr);

// ---- message conversions (the schema objects of the messages come from the caller); with
// copyflag clear values are moved out of the source

getcb_get2_t *getcb_request_val_to_get2cb(val_value_t *reqval, boolean copyflag, status_t *res);
val_value_t *getcb_get2cb_to_request_val(getcb_get2_t *get2cb, obj_template_t *reqobj, boolean copyflag,
                                         xml_msg_hdr_t *msg, status_t *res);
getcb_get2_t *getcb_response_val_to_get2cb(val_value_t *rpyval, boolean copyflag, status_t *res);
val_value_t *getcb_get2cb_to_response_val(getcb_get2_t *get2cb, obj_template_t *rpyobj, boolean copyflag,
                                          status_t *res);
// The "flags" text of a request: the names of the set flags, each followed by one space
// except "pre-process"; "with-origin" when the message asks for origins. NULL when out of
// memory; the caller frees it.
xmlChar *getcb_get2cb_flags_text(const getcb_get2_t *get2cb, const xml_msg_hdr_t *msg);
status_t getcb_replace_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest, boolean clean);
status_t getcb_transfer_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest);

// ---- the retrieval walk (getcb_walk*.cpp)

status_t getcb_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                      getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                      getcb_walker_fn_t walker, void *walkdata);
status_t getcb_process_get2_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                         getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                         getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                         uint32_t api_mode);
// The walk's choice pre-get for a caller outside it (XPath over retrieved data): settles the
// active case of every choice from choice_obj (the outermost, as getcb_need_get2_ex names it)
// down to obj. *skip: obj lies in an inactive case or no choice instance exists. *out: the
// block of the choice whose case holds obj, its return values those of that case (freed by
// the caller; NULL with *skip).
status_t getcb_pre_get_choice(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                              obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                              obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out);

// ---- All-in-One subtrees (getcb_walk*.cpp)

boolean getcb_aio_node_in_depth(xml_msg_hdr_t *msg, obj_template_t *obj);
boolean getcb_aio_entry_matches_keys(obj_template_t *obj, val_value_t *entry, getcb_get2_t *get2cb);
boolean getcb_val_matches_keyQ(obj_template_t *obj, val_value_t *val, dlq_hdr_t *keyQ);
boolean getcb_no_aio_top(obj_template_t *obj);
