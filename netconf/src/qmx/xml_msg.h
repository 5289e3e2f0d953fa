#pragma once
// Message header of every XML or JSON message the library writes or reads: the namespace
// prefix map with prefix generation, the xmlns builders, the message id, the with-defaults
// mode and the depth limits that steer the writers.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"
#include "xmlns.h"

struct obj_template_t;
struct val_value_t;
struct tk_chain_t;
struct xpath_pcb_t;
struct qmx_filptr_t;
struct qmx_nmda_params_t;
struct getbulk_cb_t;
struct getcb_get2_t;
struct xml_msg_hdr_t;

inline constexpr uint32_t XML_MSG_FL_PREFIX = 0x1;
inline constexpr uint32_t XML_MSG_FL_ETAG = 0x2;
inline constexpr uint32_t XML_MSG_FL_ETAG_FLAG = 0x4;
inline constexpr uint32_t XML_MSG_FL_TSTAMP = 0x8;
inline constexpr uint32_t XML_MSG_FL_TSTAMP_FLAG = 0x10;
inline constexpr uint32_t XML_MSG_FL_OWNER = 0x100;
inline constexpr uint32_t XML_MSG_FL_MERGE_OPER = 0x200;
inline constexpr uint32_t XML_MSG_FL_METADATA = 0x2000;
// A YANG annotation gave the type of an attribute read.
inline constexpr uint32_t XML_MSG_FL_ANNOTATION = 0x4000;
inline constexpr uint32_t XML_MSG_FL_LAST_MODIFIED = 0x8000;
inline constexpr uint32_t XML_MSG_FL_WITH_ETAG = 0x10000;
inline constexpr uint32_t XML_MSG_FL_GET2_DEFAULTS = 0x20000;

// Size of a prefix buffer that the generator allocates itself.
inline constexpr uint32_t XML_MSG_PREFIX_BUFF = 48;

using xml_msg_authfn_t = boolean (*)(xml_msg_hdr_t *msg, const xmlChar *user, const val_value_t *val);
using xml_msg_errfn_t = void (*)(void *cookie, status_t res, const void *where);

// One back-pointer record; the second queue's records name a data node.
struct xml_msg_backptr_t {
    dlq_hdr_t qhdr;
    xmlChar *node;  // owned, may be NULL
};

struct xml_msg_hdr_t {
    uint32_t flags;
    qmx_withdefaults_t withdef;
    dlq_hdr_t prefixQ;   // xmlns_pmap_t, by namespace id
    dlq_hdr_t errQ;      // rpc_err_rec_t
    dlq_hdr_t filptrQ;   // qmx_filptr_t
    dlq_hdr_t valQ;      // val_value_t owned by the message
    dlq_hdr_t *lookupQ;  // not owned
    dlq_hdr_t *matchQ;   // not owned
    dlq_hdr_t *selectQ;  // not owned
    void *reserved_ptr;
    uint32_t msgid;
    uint32_t cfgid;
    boolean cfgid_set;
    xml_msg_authfn_t acmfn;
    uint32_t max_depth;
    uint32_t start_depth;
    uint32_t cur_depth;
    int64_t tstamp;
    uint32_t etag;
    qmx_display_mode_t encoding_a;
    qmx_display_mode_t encoding_b;
    tk_chain_t *tkc;  // owned
    xml_msg_errfn_t val_errfn;
    xml_msg_errfn_t val_errinfo_fn;
    xml_msg_errfn_t obj_errfn;
    xml_msg_errfn_t xml_errfn[3];
    uint64_t proto_counter;
    getbulk_cb_t *getbulk;  // owned
    obj_template_t *aio_target;
    getcb_get2_t *cur_get2cb;  // not owned
    dlq_hdr_t backptrQ;        // xml_msg_backptr_t
    boolean aio;
    qmx_nmda_params_t *nmda_params;  // owned
    obj_template_t *depth_base;
    xpath_pcb_t *xpcb;    // owned
    dlq_hdr_t backptrQ2;  // xml_msg_backptr_t
    boolean prune_invalid;
    boolean top_allowed;
    boolean json_leaf_space;
    // Passwords are written as their real text, not "****": set for requests and for
    // files that are read back, left off for display. Read through the whole subtree.
    boolean show_passwords;
    // The retrieval walk: the pre-process flag each request gets, the flag that lets several
    // instances of the target object into XML output, and the flag that adds the missing NP
    // containers to parsed All-in-One values.
    boolean get2_pre_process;
    boolean get2_multi_instance;
    boolean get2_add_npcons;
};

// Module start-up and shut-down: the message-id counter restarts.
void xml_msg_init(void);
void xml_msg_cleanup(void);
// The id the next header gets (0 counts as 1); restores a saved counter across a library restart.
void xml_msg_set_next_msgid(uint32_t id);

void xml_msg_init_hdr(xml_msg_hdr_t *msg);
void xml_msg_clean_hdr(xml_msg_hdr_t *msg);

// *buff NULL: a 48-byte buffer is allocated and handed to the caller.
status_t xml_msg_gen_new_prefix(xml_msg_hdr_t *msg, xmlns_id_t nsid, xmlChar **buff, uint32_t buffsize);
const xmlChar *xml_msg_get_prefix(xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                                  const val_value_t *val, boolean *xneeded);
const xmlChar *xml_msg_get_prefix_xpath(xml_msg_hdr_t *msg, xmlns_id_t nsid);
const xmlChar *xml_msg_get_prefix_start_tag(xml_msg_hdr_t *msg, xmlns_id_t nsid);
// True when an entry of the map carries this prefix.
boolean xml_msg_prefix_taken(const xml_msg_hdr_t *msg, const xmlChar *pfix);
status_t xml_msg_build_prefix_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, boolean addncid, boolean addncxid);
status_t xml_msg_add_ncid_to_prefix_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, xmlns_id_t nsid);
status_t add_attr_to_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, xmlns_id_t nsid);
status_t xml_msg_check_xmlns_attr(xml_msg_hdr_t *msg, xmlns_id_t nsid, const xmlChar *badns,
                                  dlq_hdr_t *attrs);
status_t xml_msg_gen_xmlns_attrs(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, boolean addqmx);
status_t xml_msg_gen_meta_xmlns(xml_msg_hdr_t *msg, dlq_hdr_t *attrs);
status_t xml_msg_remove_default_xmlns(dlq_hdr_t *attrs);

void xml_msg_set_cfgid(xml_msg_hdr_t *msg, uint32_t cfgid);
uint32_t xml_msg_get_cfgid(const xml_msg_hdr_t *msg, boolean *isset);
uint32_t xml_msg_get_msgid(const xml_msg_hdr_t *msg);
qmx_withdefaults_t xml_msg_get_withdef(const xml_msg_hdr_t *msg);
void xml_msg_set_withdef(xml_msg_hdr_t *msg, qmx_withdefaults_t withdef);
uint32_t xml_msg_get_max_depth(const xml_msg_hdr_t *msg);
void xml_msg_set_max_depth(xml_msg_hdr_t *msg, uint32_t depth);
uint32_t xml_msg_get_start_depth(const xml_msg_hdr_t *msg);
void xml_msg_set_start_depth(xml_msg_hdr_t *msg, uint32_t depth);
uint32_t xml_msg_get_cur_depth(const xml_msg_hdr_t *msg);
void xml_msg_set_cur_depth(xml_msg_hdr_t *msg, uint32_t depth);
uint32_t xml_msg_inc_cur_depth(xml_msg_hdr_t *msg);
uint32_t xml_msg_dec_cur_depth(xml_msg_hdr_t *msg);
boolean xml_msg_test_max_depth(xml_msg_hdr_t *msg, obj_template_t *obj);
qmx_display_mode_t xml_msg_get_encoding(const xml_msg_hdr_t *msg, boolean which);
void xml_msg_set_encoding(xml_msg_hdr_t *msg, boolean which, qmx_display_mode_t enc);
void xml_msg_set_etag(xml_msg_hdr_t *msg, uint32_t etag, boolean flag);
uint32_t xml_msg_get_etag(const xml_msg_hdr_t *msg, boolean *flag);
void xml_msg_set_tstamp(xml_msg_hdr_t *msg, int64_t tstamp, boolean flag);
int64_t xml_msg_get_tstamp(const xml_msg_hdr_t *msg, boolean *flag);
dlq_hdr_t *xml_msg_get_lookupQ(xml_msg_hdr_t *msg);
dlq_hdr_t *xml_msg_get_matchQ(xml_msg_hdr_t *msg);
dlq_hdr_t *xml_msg_get_selectQ(xml_msg_hdr_t *msg);
void xml_msg_save_filptr(xml_msg_hdr_t *msg, qmx_filptr_t *filptr);
status_t xml_msg_set_with_origin(xml_msg_hdr_t *msg);
boolean xml_msg_need_get2_defaults(const xml_msg_hdr_t *msg);
int32_t xml_msg_same_backptr_nodes(const xml_msg_hdr_t *msg, int32_t other);
