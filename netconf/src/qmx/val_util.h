#pragma once
// Instance identifiers: one data node named as text in seven formats (dotted, XPath with
// either quote, configure-mode paths, YANG-API and RESTCONF paths), written root first from
// a value up through its parents; and the key index chains of list entries that the key
// parts are read from.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct val_value_t;
struct obj_template_t;
struct obj_key_t;
struct xml_msg_hdr_t;

enum qmx_idfmt_t : uint32_t {
    QMX_IDFMT_NONE = 0,
    QMX_IDFMT_DOT = 1,
    QMX_IDFMT_XPATH1 = 2,
    QMX_IDFMT_XPATH2 = 3,
    QMX_IDFMT_CLI_PATH = 4,
    QMX_IDFMT_CLI = 5,
    QMX_IDFMT_YANGAPI = 6,
    QMX_IDFMT_RESTCONF = 7,
};

// Allocates the identifier (the caller frees it). 1009 when nothing is written for a
// value that is not a root object; 4 when the text changed between measuring and writing.
status_t val_gen_instance_id_ex2(xml_msg_hdr_t *msg, const val_value_t *val, const val_value_t *stopval,
                                 qmx_idfmt_t format, boolean stop_at_root, xmlChar **buff);
status_t val_gen_instance_id_upto(xml_msg_hdr_t *msg, const val_value_t *val, const val_value_t *stopval,
                                  qmx_idfmt_t format, boolean stop_at_root, xmlChar **buff);
status_t val_gen_instance_id_ex(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format,
                                boolean stop_at_root, xmlChar **buff);
status_t val_gen_instance_id(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format, xmlChar **buff);
// The value's identifier, "/" and prefix:leafname of a leaf that need not exist.
status_t val_gen_split_instance_id(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format,
                                   xmlns_id_t leaf_nsid, const xmlChar *leafname, boolean stop_at_root,
                                   xmlChar **buff);

// buff NULL measures; otherwise at most buffsize bytes are written (NUL included).
// *len counts every character, the NUL excluded.
status_t get_instance_string(xml_msg_hdr_t *msg, qmx_idfmt_t format, const val_value_t *val,
                             const val_value_t *stopval, boolean stop_at_root, xmlChar *buff,
                             uint32_t buffsize, uint32_t *len);
// The key part of one list or leaf-list entry. With quote_all (the save form) every key is
// quoted and double-quoted keys escape backslash and double quote.
status_t val_get_index_string(xml_msg_hdr_t *msg, qmx_idfmt_t format, boolean quote_all,
                              const val_value_t *val, xmlChar *buff, uint32_t buffsize, uint32_t *len);

// Adds the key leaf to its parent's index chain, in key order.
status_t new_index(val_value_t *keyval);
status_t val_gen_index_comp(const obj_key_t *key, val_value_t *val);
status_t val_gen_index_chain(const obj_template_t *obj, val_value_t *val);
// Appends to keyQ copies of the key leafs of every list entry from val up to the root or the
// nearest mount point: the innermost entry first, each entry's keys in key order. 233 for a
// missing argument, 3 when a copy fails (what was appended stays).
status_t val_gen_keyclones(const val_value_t *val, dlq_hdr_t *keyQ);

// Removes and frees every descendant whose validation status is set (a key leaf first
// leaves its entry's index chain); the root's status is cleared.
void val_purge_errors_from_root(val_value_t *root);
// Builds the key index chain of every list entry at and below the value that has none.
status_t val_build_index_chains(val_value_t *val);
// The same for a container or list value; 258 otherwise.
status_t val_build_index_chains_top(val_value_t *val);

// The text a value's variable expression stands for, new and owned by the caller; a
// password variable gives its real text. 2001 when there is nothing to resolve (data
// templates off, no expression, the do-not-resolve flag, no lookup installed) or the
// variable is not simple; 274 for an empty expression; 360 for an unknown variable.
status_t val_resolve_varexpr(val_value_t *val, xmlChar **out);

struct xpath_pcb_t;

// Gives the nodes of a parsed tree the namespace ids of the schema objects their names
// find (under a root object among every module's top-level objects, else among the parent
// object's children); a node already in a namespace other than nsid keeps it.
void val_fixup_config_subtree(val_value_t *val, xmlns_id_t nsid);
// Marks the value and every descendant as configuration data.
void val_set_config_subtree(val_value_t *val);
void val_util_noop(val_value_t *val);

// The XPath control block kept with a value (owned by it).
xpath_pcb_t *val_get_xpathpcb(val_value_t *val);
const xpath_pcb_t *val_get_const_xpathpcb(const val_value_t *val);
// The value takes the block over, freeing an older one; 233 for a missing value.
status_t val_set_xpathpcb(val_value_t *val, xpath_pcb_t *pcb);
// Stores a copy of the block; 3 when the copy fails.
status_t val_set_xpathpcb_copy(val_value_t *val, const xpath_pcb_t *pcb);
