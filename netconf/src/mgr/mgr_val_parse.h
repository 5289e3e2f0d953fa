#pragma once
// Incoming XML into value trees, the manager's way: server hellos, replies, notifications,
// HTTP bodies and the XML files the client engine loads, one element at a time from the
// session's XML reader. Apart from the core's reader of documents (xml_parse), which refuses
// what the schema does not know, this one lives with what devices send: unknown elements
// become any-data, attributes become metadata, and on sessions with a manager block the
// bad-reply setting keeps invalid nodes as strings ("adapt"), drops them with a warning
// ("prune") or reports them ("error"). Sessions without a manager block (the dummy sessions
// of file loading) always report.
//
// Every parser stores its status in the value it filled, so that a caller can still use a
// partial tree; the status that ended parsing is returned. Values are the caller's.

#include "obj.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "xml_rd.h"

// One element into retval against obj. Without startnode the element is read here (a read
// error is returned; 274 for a node without name); retval then takes the element's name and
// namespace, and when obj is a root object and the element is a top-level object of its
// namespace's module, that object is used instead. 233 without scb, obj or retval.
status_t mgr_val_parse(ses_scb_t *scb, obj_template_t *obj, const xml_node_t *startnode, val_value_t *retval);

// An rpc-reply element: children the rpc-reply object does not define are looked up in the
// "output" of rpc (may be null). 233 when another argument is missing.
status_t mgr_val_parse_reply(ses_scb_t *scb, obj_template_t *obj, obj_template_t *rpc,
                             const xml_node_t *startnode, val_value_t *retval);

// A notification element against the notification object. 233 when an argument is missing.
status_t mgr_val_parse_notification(ses_scb_t *scb, obj_template_t *notobj, const xml_node_t *startnode,
                                    val_value_t *retval);
