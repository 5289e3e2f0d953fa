#pragma once
// The one walk from XML elements to value trees, shared by the readers of documents
// (xml_parse) and of what devices send (the manager's parser). Where the two readers must
// differ, a policy record says how; the walk itself, element by element against the schema,
// is the same for both.

#include "obj.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_rd.h"

// What a reader of documents and a reader of device messages do differently.
struct xml_walk_policy_t {
    // Device data: attributes the walk does not read itself become metadata (typed string when
    // the object has no annotation of the name), "key", "value" and "owner" stay text, and the
    // session's raw-attribute and keep-prefix-declarations switches apply. Off: attributes are
    // edit variables, and one the schema does not know is refused (262).
    bool attrs_as_metadata;
    // An element the schema does not know becomes any-data (the base protocol's "data" under a
    // reply a root), and one in an unknown namespace is marked, not refused. Off: 230 or 229.
    bool unknown_as_any;
    // A child that failed goes to the bad-reply setting when the session has a manager block.
    bool bad_reply;
    // Edit requests: delete operations excuse empty content, key leaves enter their entry's
    // index as they are read, data classes are set, actions and mount points are entered, a
    // failed complex child may stay with its status. Off: list keys are checked once the entry
    // is complete.
    bool edit_rules;
    // The wildcard text and variable expressions stand for leaf and any-data content.
    bool templates;
    // The top element is a message (rpc-reply, notification): a second object answers for
    // children its own object lacks, and there is no datapath, root or identityref handling.
    bool message;
};

// The manager's reading of device data, of replies and notifications, and of documents.
extern const xml_walk_policy_t XML_WALK_DEVICE;
extern const xml_walk_policy_t XML_WALK_DEVICE_MESSAGE;
extern const xml_walk_policy_t XML_WALK_DOCUMENT;

// A follower of one device message's walk: told of each element before it is read and of
// each child once it joined its parent or was given up (freed right after). A printer that
// needs only text can write each finished subtree and free it, so that the whole tree of a
// large reply never exists at once. Set per thread; a walk follows it only for its session's
// message whose top element begin accepts.
struct xml_walk_sink_t {
    ses_scb_t *scb;
    void *cookie;
    bool (*begin)(void *cookie, val_value_t *top, const xml_node_t *startnode);
    void (*enter)(void *cookie, val_value_t *child);
    void (*added)(void *cookie, val_value_t *parent, val_value_t *child);
    void (*dropped)(void *cookie, val_value_t *parent, val_value_t *child);
    // Asked before a finished list entry joins parent (none: always): a follower that freed
    // earlier entries refuses one whose keys such an entry had, as the tree would have.
    status_t (*admit)(void *cookie, const val_value_t *parent, const val_value_t *entry) = nullptr;
};

// The calling thread's follower (null: none); the one it replaces is returned.
const xml_walk_sink_t *xml_walk_set_sink(const xml_walk_sink_t *sink);

// One element, whose start node was just read, into val as a value of obj. obj2 (may be null)
// answers, for a message, for children obj does not define; parentdc is the data class the
// value inherits. The status is also stored in the value.
status_t xml_walk_element(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_walk_policy_t &policy,
                          obj_template_t *obj, obj_template_t *obj2, const xml_node_t *startnode,
                          qmx_data_class_t parentdc, val_value_t *val);

// A node just read (res: the read's status): the XPath of its "select" and "key" attributes is
// parsed while the reader still stands on it, so that their prefixes resolve in the
// document's own declarations. The status of the read, else of the last attribute that failed.
status_t xml_walk_attach_xpaths(ses_scb_t *scb, xml_node_t *node, status_t res);
