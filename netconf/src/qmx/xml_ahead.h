#pragma once
// Read-ahead for large documents: a thread of its own runs the libxml2 reader and hands the
// nodes it reads (as xml_node_t, names and namespaces resolved) over in blocks, so that the
// markup of a large document is parsed while the nodes read before are turned into values.
// Once started, only the read-ahead's thread touches the reader until xml_ahead_stop; the
// reader's users go on calling the xml_rd functions, which take their nodes from here.
//
// A node taken from the read-ahead is what xml_consume_inner_node gives for it with the
// open start of its parent (a document's top node: xml_consume_node); namespace declarations
// are kept as attributes on the top node only, as a document's parse reads them. The
// namespaces in scope where the node taken last stands are kept with it, so that prefixes in
// attribute values and QName texts still resolve after the reader itself moved on.

#include <cstdint>

#include <libxml/xmlreader.h>

#include "status.h"
#include "xml_rd.h"

struct xml_ahead_t;

// Starts the thread (null and *res set when it could not: the reader is then read directly).
xml_ahead_t *xml_ahead_start(xmlTextReaderPtr reader, status_t *res);
// Stops and joins the thread and frees the nodes read and not taken; the reader stays open.
void xml_ahead_stop(xml_ahead_t *ahead);
// The next node into a clean node; after the document ended or failed, that status again.
status_t xml_ahead_next(xml_ahead_t *ahead, xml_node_t *node, boolean nserr);
// Drops the next node; false when there was none (the end, or a failed read).
boolean xml_ahead_skip(xml_ahead_t *ahead);
// The URI bound to the prefix of prefixlen bytes (the default namespace when prefixlen is 0)
// where the node taken last stands; null when it is not bound or nothing was taken yet.
const xmlChar *xml_ahead_lookup_uri(const xml_ahead_t *ahead, const xmlChar *prefix, uint32_t prefixlen);
// The type and depth of the node taken last (XML_NT_NONE and -1 before the first).
xml_nodetyp_t xml_ahead_cur_type(const xml_ahead_t *ahead);
int32_t xml_ahead_cur_depth(const xml_ahead_t *ahead);
