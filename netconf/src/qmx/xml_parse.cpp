/*
 * Turns XML documents into value trees and offers the reader steps used while walking them. Both
 * entry points open a reader, from memory or from a file, and pass it with its open status to one
 * common routine. That routine wraps the reader in a temporary internal session, reads the root
 * node, lets the shared schema walk build the value and appends the result to the caller's queue
 * only if the whole parse succeeded. The node functions work on the reader of whichever session
 * they are given and move it forward, so the order in which they are called matters.
 */
#include "xml_parse.h"

#include <cstdint>
#include <filesystem>

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "ses.h"
#include "tk.h"
#include "val_child.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xml_walk.h"

// ------------------------------------------------------------------ node reading

status_t get_xml_node(ses_scb_t *scb, xml_msg_hdr_t *, xml_node_t *node, boolean nserr) {
    QMX_RET_IF_MISSING(!scb || !node, ERR_MISSING_PARAMETER);
    // The node may still hold data from an earlier read, so it is emptied before it is refilled.
    // The read status passes through xml_walk_attach_xpaths, whose result is what the caller sees.
    xml_clean_node(node);
    return xml_walk_attach_xpaths(scb, node, xml_consume_node(scb->reader, node, nserr, TRUE));
}

// Reads nodes until one matches the end of startnode. Reaching the end of input returns that error
// with found still FALSE.
status_t skip_to_endnode(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_node_t *startnode, boolean *found) {
    QMX_RET_IF_MISSING(!scb || !startnode || !found, ERR_MISSING_PARAMETER);
    *found = FALSE;
    xml_node_t node;
    xml_init_node(&node);
    status_t res = NO_ERR;
    for (;;) {
        res = get_xml_node(scb, msg, &node, TRUE);
        if (res == ERR_XML_READER_EOF || res == ERR_EOF_REACHED) {
            break;
        }
        // Content that is being skipped need not belong to a known namespace, so this error does
        // not end the search.
        if (res == ERR_UNKNOWN_NAMESPACE) {
            continue;
        }
        // The match is tested before the general error check, so arriving at the wanted end node
        // counts as success even if reading it reported another error.
        if (xml_endnode_match(startnode, &node) == NO_ERR) {
            *found = TRUE;
            res = NO_ERR;
            break;
        }
        if (res != NO_ERR) {
            break;
        }
    }
    xml_clean_node(&node);
    return res;
}

// Skips by depth alone, without building nodes. For a start node at depth 2 its children are at 3
// or deeper, and the loop stops at the next node of depth 2 or less, which is normally its end
// tag. If the reader runs out first, the function returns without reporting it.
void skip_subtree(ses_scb_t *scb, const xml_node_t *startnode) {
    QMX_VOID_IF_MISSING(!scb || !startnode);
    xmlTextReaderPtr reader = scb->reader;
    switch (startnode->nodetyp) {
        case XML_NT_EMPTY:
        case XML_NT_END:
        case XML_NT_STRING:
            return;
        case XML_NT_START:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return;
    }
    // If the reader already stands on the end tag, another read would step out of the element and
    // consume part of what follows.
    if (xml_reader_at_end_of(reader, startnode)) {
        return;
    }
    while (xml_reader_read(reader)) {
        const int32_t depth = xml_reader_depth(reader);
        if (depth == -1) {
            QMX_INTERNAL_ERROR();
            return;
        }
        if (depth <= startnode->depth) {
            return;
        }
    }
}

status_t xml_parse_btype_nc(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj,
                            const xml_node_t *startnode, qmx_data_class_t parentdc, val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !startnode || !retval, ERR_MISSING_PARAMETER);
    return xml_walk_element(scb, msg, XML_WALK_DOCUMENT, obj, nullptr, startnode, parentdc, retval);
}

// ------------------------------------------------------------------ documents

namespace {

const char *name_or_none(const xmlChar *name) {
    // Guards the log call, where a NULL passed for %s would be undefined behaviour.
    return name ? to_char(name) : "none";
}

// Reads the root node and walks it into a new value, with no message header and with state as the
// parent data class. After a failed walk *retval may hold a partly built value, which the caller
// has to free.
status_t parse_document(ses_scb_t *scb, obj_template_t *docobj, val_value_t **retval) {
    xml_node_t node;
    xml_init_node(&node);
    status_t res = xml_consume_node(scb->reader, &node, TRUE, TRUE);
    if (res != NO_ERR) {
        log_debug4("\nxml_consume_node: return (%s)", status_text(res));
    } else {
        log_debug4("\nxml_consume_node:");
        xml_dump_node(&node, LOG_DEBUG_DEBUG4);
        *retval = val_new_value();
        res = *retval ? xml_parse_btype_nc(scb, nullptr, docobj, &node, QMX_DC_STATE, *retval)
                      : ERR_INT_MALLOC_FAILED;
    }
    xml_clean_node(&node);
    return res;
}

}  // namespace

namespace {

// One document of docsize bytes from an opened reader (null when it could not be opened: res
// says why), which is freed here. A large document is read ahead by a thread of its own.
status_t parse_with_reader(const char *who, xmlTextReaderPtr reader, status_t res, size_t docsize,
                           obj_template_t *obj, dlq_hdr_t *retQ) {
    log_debug3("\n%s: %s:%s btyp:%s", who, name_or_none(obj_get_mod_prefix(obj)),
               name_or_none(obj_get_name(obj)), tk_get_btype_sym(obj_get_basetype(obj)));
    const bool is_list = obj_is_list(obj);
    // A document has a single root, so several list entries can only appear under their parent.
    // The parent is therefore parsed, and the entries are taken out of it afterwards.
    obj_template_t *docobj = is_list ? obj_get_parent(obj) : obj;
    ses_scb_t *scb = docobj ? ses_new_internal_scb() : nullptr;
    // Covers a list without a parent, a failed session allocation and a reader that did not open.
    // The return below ranks them in that order, so an open error shows only if the other two did
    // not occur.
    if (!scb || res != NO_ERR) {
        xml_free_reader(reader);
        ses_free_scb(scb);
        return !docobj ? ERR_OPERATION_FAILED : (!scb ? ERR_INT_MALLOC_FAILED : res);
    }
    scb->reader = reader;
    val_value_t *val = nullptr;
    res = xml_reader_read_ahead(reader, docsize);
    if (res == NO_ERR) {
        res = parse_document(scb, docobj, &val);
    }
    if (res == NO_ERR && is_list) {
        // Takes the first child anew each time, since removing an entry unlinks it and its links
        // then belong to retQ. The order is kept, and the emptied parent is freed afterwards.
        for (val_value_t *entry = val_get_first_child(val); entry; entry = val_get_first_child(val)) {
            val_child_remove(entry);
            dlq_enque(&entry->qhdr, retQ);
        }
        val_free_value(val);
    } else if (res == NO_ERR) {
        dlq_enque(&val->qhdr, retQ);
    } else {
        // After a failure the partial tree is dropped, so retQ holds only what it had before the
        // call.
        val_free_value(val);
    }
    xml_free_reader(scb->reader);
    // The reader is already freed, so the session must not keep a pointer to it when it is torn
    // down.
    scb->reader = nullptr;
    ses_free_scb(scb);
    return res;
}

}  // namespace

status_t xml_parse_buffer(const xmlChar *buff, obj_template_t *obj, dlq_hdr_t *retQ) {
    QMX_RET_IF_MISSING(!buff || !obj || !retQ, ERR_MISSING_PARAMETER);
    xmlTextReaderPtr reader = nullptr;
    // A failure to open is not handled here: the status travels with the reader, and
    // parse_with_reader does the cleanup and returns it.
    const status_t res = xml_get_reader_from_buffer(buff, &reader);
    return parse_with_reader("xml_parse_buffer", reader, res, xml_strlen(buff), obj, retQ);
}

status_t xml_parse_file(const char *filespec, obj_template_t *obj, dlq_hdr_t *retQ) {
    QMX_RET_IF_MISSING(!filespec || !obj || !retQ, ERR_MISSING_PARAMETER);
    xmlTextReaderPtr reader = nullptr;
    const status_t res = xml_get_reader_for_file(filespec, &reader);
    std::error_code ec;
    // The size only guides the read-ahead. The error_code form does not throw, and a size that
    // cannot be determined is passed as 0 without failing the parse.
    const auto size = std::filesystem::file_size(filespec, ec);
    return parse_with_reader("xml_parse_file", reader, res, ec ? 0 : static_cast<size_t>(size), obj, retQ);
}
