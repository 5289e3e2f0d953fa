#pragma once
// The manager's reads of a session's XML reader beside the core's get_xml_node: the next node
// with unknown namespaces accepted (device content the manager keeps as any-data), the
// current node read again, and skipping the rest of an element the manager does not want.

#include "procdefs.h"
#include "ses.h"
#include "status.h"
#include "xml_rd.h"

// The next node of the session's reader; an element in an unknown namespace is no error.
status_t get_xml_node_any(ses_scb_t *scb, xml_node_t *node);
// The node the session's reader stands on, read again; an unknown namespace is an error (229).
status_t get_xml_node_ws(ses_scb_t *scb, xml_node_t *node);

// Reads past the rest of startnode's element: 0 once past it (at once for an empty element, an
// end node or a string node), 233 for a missing argument, 121 when the reader cannot say its
// depth, 221 when the document ends first, 4 for a node of another type.
status_t mgr_xml_skip_subtree(xmlTextReaderPtr reader, const xml_node_t *startnode);
