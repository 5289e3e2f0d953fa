/*
 * Gives callers other ways to move or use a session's XML reader than a strict read of the next
 * node. The skip goes by depth: for an element at depth 2 it reads past everything at 3 and deeper
 * and stops at the first node at 2 or less.
 */
#include "mgr_xml.h"

#include "xml_parse.h"

status_t get_xml_node_any(ses_scb_t *scb, xml_node_t *node) {
    return get_xml_node(scb, nullptr, node, FALSE);
}

status_t get_xml_node_ws(ses_scb_t *scb, xml_node_t *node) {
    QMX_RET_IF_MISSING(!scb || !node, ERR_MISSING_PARAMETER);
    xml_clean_node(node);
    return xml_consume_node(scb->reader, node, TRUE, FALSE);
}

status_t mgr_xml_skip_subtree(xmlTextReaderPtr reader, const xml_node_t *startnode) {
    QMX_RET_IF_MISSING(!reader || !startnode, ERR_MISSING_PARAMETER);
    switch (startnode->nodetyp) {
        case XML_NT_START:
            break;
        case XML_NT_STRING:
            // The text's element ends with the next node.
            xml_reader_read(reader);
            return NO_ERR;
        case XML_NT_EMPTY:
        case XML_NT_END:
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    // Already on the end node; another read would take the node that follows the element.
    if (xml_reader_at_end_of(reader, startnode)) {
        return NO_ERR;
    }
    while (xml_reader_read(reader)) {
        const int32_t depth = xml_reader_depth(reader);
        if (depth == -1) {
            return ERR_SYS_XML_READER_INTERNAL;
        }
        // The element's own end, or anything at its level or above once it ended unseen.
        if (depth <= startnode->depth) {
            return NO_ERR;
        }
    }
    return ERR_XML_READER_EOF;
}
