/*
 * Builds a value tree from an XML element by calling xml_walk_element, where each entry point
 * picks the walk mode and the objects to match against. mgr_val_parse may be called before the
 * element is read: read_start then fetches the node and may exchange the object, and the walk
 * continues with both. The reply and notification parsers need the start node and use the
 * device-message mode.
 */
#include "mgr_val_parse.h"

#include <libxml/xmlstring.h>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "val_set.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xml_walk.h"
#include "xmlns.h"

namespace {

// The element read here: its name and namespace go to the value, and a root object gives
// way to the top-level object of the element's own module.
status_t read_start(ses_scb_t *scb, obj_template_t **obj, xml_node_t *node, val_value_t *val) {
    status_t res = get_xml_node(scb, nullptr, node, TRUE);
    if (res != NO_ERR) {
        return res;
    }
    if (!node->elname) {
        return ERR_OPERATION_FAILED;
    }
    res = val_set_dname(val, node->elname);
    if (res != NO_ERR) {
        return res;
    }
    // Points at the value's own name and not at node->elname, because mgr_val_parse cleans the
    // node before it returns.
    val->name = val_get_dname(val);
    val->nsid = node->nsid ? node->nsid : obj_get_nsid(*obj);
    val->obj = *obj;
    // Only a root object can be exchanged, and only when the name or namespace differs. Without a
    // module for the namespace, or a top-level object of that name in it, obj stays as given.
    const bool differs = xmlStrcmp(obj_get_name(*obj), node->elname) != 0 || obj_get_nsid(*obj) != node->nsid;
    qmx_module_t *mod = differs && obj_is_root(*obj) ? xmlns_get_modptr(node->nsid) : nullptr;
    obj_template_t *top = mod ? obj_find_template_top(mod, mod->name, node->elname) : nullptr;
    if (top) {
        log_debug4("\nReplacing qmx:root object '%s' with object '%s:%s'",
                   obj_get_name(*obj) ? to_char(obj_get_name(*obj)) : "none", to_char(mod->name),
                   to_char(node->elname));
        *obj = top;
        // The value and the caller's obj change together, so that the walk matches the children
        // against the new object.
        val->obj = top;
    }
    return NO_ERR;
}

}  // namespace

status_t mgr_val_parse(ses_scb_t *scb, obj_template_t *obj, const xml_node_t *startnode,
                       val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !retval, ERR_MISSING_PARAMETER);
    if (startnode) {
        return xml_walk_element(scb, nullptr, XML_WALK_DEVICE, obj, nullptr, startnode, QMX_DC_NONE, retval);
    }
    xml_node_t node;
    xml_init_node(&node);
    status_t res = read_start(scb, &obj, &node, retval);
    // A failed read skips the walk but still reaches the cleanup, since the node may be partly
    // filled.
    if (res == NO_ERR) {
        res = xml_walk_element(scb, nullptr, XML_WALK_DEVICE, obj, nullptr, &node, QMX_DC_NONE, retval);
    }
    xml_clean_node(&node);
    return res;
}

status_t mgr_val_parse_reply(ses_scb_t *scb, obj_template_t *obj, obj_template_t *rpc,
                             const xml_node_t *startnode, val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !startnode || !retval, ERR_MISSING_PARAMETER);
    // Without rpc there is no second place to look up children, and the walk has obj alone.
    obj_template_t *output = rpc ? obj_find_child(rpc, nullptr, to_xml("output")) : nullptr;
    return xml_walk_element(scb, nullptr, XML_WALK_DEVICE_MESSAGE, obj, output, startnode, QMX_DC_NONE,
                            retval);
}

status_t mgr_val_parse_notification(ses_scb_t *scb, obj_template_t *notobj, const xml_node_t *startnode,
                                    val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !notobj || !startnode || !retval, ERR_MISSING_PARAMETER);
    return xml_walk_element(scb, nullptr, XML_WALK_DEVICE_MESSAGE, notobj, nullptr, startnode, QMX_DC_NONE,
                            retval);
}
