#pragma once
// XML documents into value trees: the shared walk (xml_walk.h) over one XML reader, element
// by element against the schema, read as documents are. Unknown elements and namespaces fail
// the parse; after any failure the reader stands past the failed element so the caller can go
// on with the next. Beside it, the session reader's node steps that the walk uses.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_rd.h"

// Distinct namespace URIs unknown to the registry that anyxml content of one document may use;
// their elements and attributes keep the URI (val_foreign_ns). A document with more is
// refused with 269.
inline constexpr uint32_t XML_PARSE_MAX_FOREIGN_NS = 32;

// Parses a NUL-terminated document against obj; the value (for a list object each entry of
// the document's parent element) is appended to retQ.
status_t xml_parse_buffer(const xmlChar *buff, obj_template_t *obj, dlq_hdr_t *retQ);
// The same for a document in a file, read as a stream: the file is never held whole.
status_t xml_parse_file(const char *filespec, obj_template_t *obj, dlq_hdr_t *retQ);

// The next node of the session's reader; nserr: an unknown namespace is an error (229).
status_t get_xml_node(ses_scb_t *scb, xml_msg_hdr_t *msg, xml_node_t *node, boolean nserr);
// Reads up to the end node of startnode.
status_t skip_to_endnode(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_node_t *startnode, boolean *found);
// Moves the reader past the rest of startnode's subtree.
void skip_subtree(ses_scb_t *scb, const xml_node_t *startnode);

// One element, whose start node was just read, into one value of obj.
status_t xml_parse_btype_nc(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj,
                            const xml_node_t *startnode, qmx_data_class_t parentdc, val_value_t *retval);
