#pragma once
// JSON text in the YANG style into value trees checked against a schema object: RESTCONF
// replies and notifications, JSON buffers of the client engine and JSON files. The reader
// takes the text's tokens as it goes (json_lex.h), with a few tokens of look-ahead, finds
// each member's schema node by module and name, builds and checks the values, and reads "@"
// annotations when the library's with-json-metadata setting is on.
//
// The text is held to RFC 8259 and RFC 7951 (json_text.h for the characters): a document is
// one object whose member names the module of the top-level node; a member names its module
// wherever the namespace changes from its parent's; a list is an array of entries; a node
// that takes one instance is named once in its parent (224 otherwise). A fault of the text
// is logged at error level with its line and column (of the file, when one is read).
//
// The first failure stops reading and is returned; values built so far stay in the result
// queue or under their parent for the caller to free. A fault of the characters (json_text.h)
// anywhere in the text wins over a fault of its structure or values before it: its status is
// returned, only its error line is logged, and the text yields no value. Nesting deeper than
// JSON_PARSE_MAX_DEPTH levels is refused with 259: the text comes from devices and files.

#include <cstddef>
#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct obj_template_t;
struct val_value_t;
struct val_dump_leaf_t;

// The XML reader's own bound (libxml2's default nesting limit).
inline constexpr uint32_t JSON_PARSE_MAX_DEPTH = 256;

// Parses a NUL-terminated text for obj; each top value is appended to retQ. top_ok lets a
// member that is no child of its parent name any top-level object.
status_t json_parse_buffer(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ, boolean top_ok);
status_t json_parse_buffer_notop(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ);
status_t json_parse_buffer_top(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ);

// Parses the token chain in the header (rewound first). The chain must be set up on a JSON
// buffer (tk_setup_chain_json_buffer), cut or not yet: a chain not cut yet is read straight
// from its text, checked as its tokens are cut, and stays empty; the text of one already cut
// is held to json_text_check first. Any other
// chain gives 273 (operation not supported): the text it was cut from, which could hold what
// JSON does not allow, is gone.
status_t json_parse_text(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, dlq_hdr_t *retQ);

// "{" and a member name, copied into *copy (the caller frees it) and split at the first ":"
// into *modname (NULL when none) and *name, both pointing into the copy.
status_t json_parse_object_start(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj,
                                 const xmlChar **modname, const xmlChar **name, xmlChar **copy);

// A follower of one body's read, as xml_walk_sink_t follows an XML message: told of each value
// under the top before its content is read and once it is complete in its parent, or given up
// (freed right after). A printer that needs only text can write each finished subtree and free
// it, so that the whole tree of a large body never exists at once. Set per thread; only
// json_parse_text follows it, for its session, and only when the top value is a container or
// any-data whose begin accepts it. A read that takes "@" annotations is not followed: they
// name siblings read before them.
struct json_parse_sink_t {
    ses_scb_t *scb;
    void *cookie;
    bool (*begin)(void *cookie, val_value_t *top);
    void (*enter)(void *cookie, val_value_t *child);
    void (*added)(void *cookie, val_value_t *parent, val_value_t *child);
    void (*dropped)(void *cookie, val_value_t *parent, val_value_t *child);
    // Asked before a finished list entry joins parent (none: always): a follower that freed
    // earlier entries refuses one whose keys such an entry had, as the tree would have, with
    // the status the read then ends with.
    status_t (*admit)(void *cookie, const val_value_t *parent, const val_value_t *entry) = nullptr;
    // Offered a finished any-data object whose members are all simple values without a module
    // of their own, with leaves (the members' names and texts, in the order the tree keeps its
    // children: by name) in place of its children, before they are made (none: never): true
    // when the follower wrote it, and child then stays without children, as one whose text is
    // written and that the follower would free; false, and the children are made and told of
    // as they are for any other object. A large body is mostly such objects.
    bool (*added_leaves)(void *cookie, val_value_t *parent, val_value_t *child, const val_dump_leaf_t *leaves,
                         size_t count) = nullptr;
    // Offered the next element of an array such an object was written for, like, and whose
    // members are all simple values too, before its value is made (none: never): true when the
    // follower wrote it with like standing for it, and no value is made for it; false, and it
    // is read as any other.
    bool (*added_like)(void *cookie, val_value_t *parent, val_value_t *like, const val_dump_leaf_t *leaves,
                       size_t count) = nullptr;
};

// The calling thread's follower (null: none); the one it replaces is returned.
const json_parse_sink_t *json_parse_set_sink(const json_parse_sink_t *sink);

// Reads and parses a JSON file; obj NULL means the library's generic root object. The first
// top value goes to *retval (freed when retval is NULL).
status_t json_parse_filespec(const xmlChar *filespec, obj_template_t *obj, val_value_t **retval);

// One JSON value for obj, added under parent (when given) or appended to retQ.
status_t json_parse_value(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, val_value_t *parent,
                          dlq_hdr_t *retQ);
