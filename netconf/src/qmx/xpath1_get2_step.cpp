#include "xpath1_get2_step.h"

#include <unordered_set>
#include <vector>

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_axis.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_search.h"
#include "val.h"
#include "val_child.h"
#include "val_query.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_get2.h"
#include "xpath1_res.h"

namespace {

// What one child step collects into.
struct child_step_t {
    xpath_pcb_t *pcb;
    xmlns_id_t nsid;
    const xmlChar *name;
    boolean textmode;
    boolean configonly;
    dlq_hdr_t *childQ;
    boolean nomem;                           // a walker callback could not allocate
    std::unordered_set<const void *> terms;  // returned values already among the step's nodes
};

boolean is_get2(const xpath_resnode_t *node) {
    return node->kind == XP_RN_GET2;
}

xpath1_get2cb_t *record_of(const xpath_resnode_t *node) {
    return static_cast<xpath1_get2cb_t *>(node->node);
}

boolean same_object(const val_value_t *val, const obj_template_t *obj) {
    return val->obj == obj ||
           (val_get_nsid(val) == obj_get_nsid(obj) && xml_strcmp(val->name, obj_get_name(obj)) == 0);
}

// One form-3 node per value of the terminal child the record holds: its returned keys for a
// key of a list, else its returned values. With dedupe a value this step queued already is
// skipped.
status_t add_record_terminals(child_step_t &c, const xpath_resnode_t *node, obj_template_t *parent,
                              obj_template_t *child, boolean dedupe) {
    xpath1_get2cb_t *rec = record_of(node);
    dlq_hdr_t *que = (obj_is_list(parent) && obj_is_key(child)) ? &rec->keyQ : &rec->valueQ;
    for (auto *val = dlq_firstRec<val_value_t>(que); val; val = dlq_nextRec(val)) {
        if (!same_object(val, child) || (dedupe && !c.terms.insert(val).second)) {
            continue;
        }
        xpath_resnode_t *term = xpath1_alloc_get2_resnode(c.pcb, node->dblslash, val, rec, XP_GET2_FORM_TERM);
        if (!term) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&term->qhdr, c.childQ);
    }
    return NO_ERR;
}

// The nodes of a new record: a leaf-list stands for each value it returned, a leaf, anyxml
// or anydata for its value (none: nothing), anything else for the record still to be read.
status_t add_record_nodes(child_step_t &c, const xpath_resnode_t *origin, xpath1_get2cb_t *rec) {
    obj_template_t *obj = rec->obj;
    if (obj_is_leaf_list(obj)) {
        for (auto *val = dlq_firstRec<val_value_t>(&rec->valueQ); val; val = dlq_nextRec(val)) {
            if (!same_object(val, obj)) {
                continue;
            }
            xpath_resnode_t *one =
                xpath1_alloc_get2_resnode(c.pcb, origin->dblslash, val, rec, XP_GET2_FORM_LEAFLIST);
            if (!one) {
                return ERR_INT_MALLOC_FAILED;
            }
            dlq_enque(&one->qhdr, c.childQ);
        }
        return NO_ERR;
    }
    const boolean terminal = obj_is_terminal(obj);
    if (terminal && !rec->value) {
        return NO_ERR;
    }
    xpath_resnode_t *node =
        xpath1_alloc_get2_resnode(c.pcb, origin->dblslash, terminal ? rec->value : nullptr, rec,
                                  terminal ? XP_GET2_FORM_LEAFLIST : XP_GET2_FORM_GETCB);
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&node->qhdr, c.childQ);
    return NO_ERR;
}

// A child served by a GET2 callback. Below a GET2 node a terminal child is among what its
// record returned; any other child gets a record of its own, fetched at once when terminal
// (or when the block asks for it), else when a later step reaches it.
status_t get2_add_child(child_step_t &c, val_value_t *val, obj_template_t *parent, xpath_resnode_t *node,
                        obj_template_t *child) {
    const boolean terminal = obj_is_terminal(child);
    if (!val && terminal) {
        if (!is_get2(node) || node->form != XP_GET2_FORM_GETCB) {
            return ERR_OPERATION_FAILED;
        }
        // A child under choices with callbacks of their own is not in the record's answer: the
        // active cases are settled first, and a child of an inactive case has no instance.
        uint32_t choice_count = 0;
        obj_template_t *choice_obj = nullptr;
        getcb_need_get2_ex(parent, child, &choice_count, &choice_obj);
        if (choice_count) {
            boolean skip = false;
            const status_t res =
                xpath1_get2_pre_get_choice(c.pcb, record_of(node), child, choice_count, choice_obj, &skip);
            if (res != NO_ERR || skip) {
                return res;
            }
        }
        return add_record_terminals(c, node, parent, child, true);
    }
    if (terminal && !val) {
        return ERR_OPERATION_FAILED;
    }
    xpath1_get2cb_t *rec = xpath1_get2_new_cb(child, val, val ? nullptr : record_of(node));
    xpath_eval_t *ev = rec ? xpath_make_eval(c.pcb) : nullptr;
    if (!ev) {
        xpath1_get2_free_cb(rec);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&rec->qhdr, &ev->get2_records);
    if (terminal || (c.pcb->flags & XP_FL_GET2_NOW)) {
        const status_t res = check_get2_value(c.pcb, rec, child, node, nullptr, c.childQ);
        if (res != NO_ERR) {
            return res;
        }
    }
    return add_record_nodes(c, node, rec);
}

// The instances of the child below a value: its header stands for all of them; children
// linked without one (a solo child, a subtree parsed from text) are nodes of their own.
status_t add_value_children(child_step_t &c, val_value_t *val, const xpath_resnode_t *node,
                            obj_template_t *child) {
    val_value_t *cv = val_find_child_obj(val, child);
    if (cv && cv->hdr) {
        xpath_resnode_t *rn = xpath1_alloc_hdr_resnode(c.pcb, false, cv->hdr);
        if (!rn) {
            return ERR_INT_MALLOC_FAILED;
        }
        rn->in_aio = node->in_aio;
        dlq_enque(&rn->qhdr, c.childQ);
        return NO_ERR;
    }
    for (; cv; cv = val_child_next(cv)) {
        if (cv->obj != child) {
            continue;
        }
        xpath_resnode_t *rn = xpath1_alloc_val_resnode(c.pcb, false, cv);
        if (!rn) {
            return ERR_INT_MALLOC_FAILED;
        }
        rn->in_aio = node->in_aio;
        dlq_enque(&rn->qhdr, c.childQ);
    }
    return NO_ERR;
}

// One candidate child object of a node.
status_t get2_child_obj(child_step_t &c, val_value_t *val, xpath_resnode_t *node, obj_template_t *parent,
                        obj_template_t *child) {
    if ((c.configonly && !obj_get_config_flag(child)) || xpath1_skip_when_self(c.pcb, child)) {
        return NO_ERR;
    }
    if (get2_needed(c.pcb, parent, child)) {
        if (c.pcb->backptr_kind == 3) {
            log_debug4("\nxpath_get2: found GET2 node '%s' during NACM setup", to_char(obj_get_name(child)));
            c.pcb->flags |= XP_FL_GET2_IN_NACM;
            return INFO_GET2_IN_NACM_SETUP;
        }
        return get2_add_child(c, val, parent, node, child);
    }
    if (val) {
        return add_value_children(c, val, node, child);
    }
    return obj_is_terminal(child) ? add_record_terminals(c, node, parent, child, false) : NO_ERR;
}

// What the value walk finds below a value whose object declares no children (anyxml,
// anydata): such content is never served by a GET2 callback.
boolean add_generic_child(val_child_hdr_t *hdr, val_value_t *val, void *cookie1, void *cookie2) {
    auto &c = *static_cast<child_step_t *>(cookie1);
    const auto *node = static_cast<const xpath_resnode_t *>(cookie2);
    xpath_resnode_t *rn =
        hdr ? xpath1_alloc_hdr_resnode(c.pcb, false, hdr) : xpath1_alloc_val_resnode(c.pcb, false, val);
    if (!rn) {
        c.nomem = true;
        return false;
    }
    rn->in_aio = node->in_aio;
    dlq_enque(&rn->qhdr, c.childQ);
    return true;
}

boolean collect_candidate(obj_template_t *obj, void *cookie1, void * /*cookie2*/, boolean /*flag*/) {
    static_cast<std::vector<obj_template_t *> *>(cookie1)->push_back(obj);
    return true;
}

// The children of an rpc or action value are those of its input (in an input document), of its
// output (in a reply), or of both when the document is not known; 274 when one is missing.
status_t rpc_sections(child_step_t &c, obj_template_t *parent, std::vector<obj_template_t *> *starts) {
    starts->clear();
    const xpath_document_t kind = xpath_eval_of(c.pcb)->doc_kind;
    for (const char *section : {"input", "output"}) {
        const boolean input = section[0] == 'i';
        if ((input && kind != XP_DOC_NONE && kind != XP_DOC_RPC) ||
            (!input && kind != XP_DOC_NONE && kind != XP_DOC_RPC_REPLY)) {
            continue;
        }
        obj_template_t *io = obj_find_child(parent, nullptr, to_xml(section));
        if (!io) {
            return ERR_OPERATION_FAILED;
        }
        starts->push_back(io);
    }
    return NO_ERR;
}

// The children of one node (val: one value of a value or header node; NULL for a GET2 node).
status_t get2_children(child_step_t &c, val_value_t *val, xpath_resnode_t *node) {
    obj_template_t *parent = nullptr;
    if (val) {
        parent = val->obj;
    } else if (is_get2(node) && record_of(node)) {
        parent = record_of(node)->obj;
    }
    if (!parent) {
        return ERR_OPERATION_FAILED;
    }
    if (val && !val_btype_is_complex(val->btyp)) {
        return NO_ERR;
    }
    if (val && (obj_is_anyxml(parent) || obj_is_anydata(parent))) {
        val_child_find_all_children(add_generic_child, &c, node, val, c.nsid, c.name, c.configonly,
                                    c.textmode);
        return c.nomem ? ERR_INT_MALLOC_FAILED : NO_ERR;
    }
    std::vector<obj_template_t *> candidates;
    obj_template_t *named = nullptr;
    const boolean rpc = obj_is_rpc(parent) || obj_is_action(parent);
    if (c.nsid && c.name && !obj_is_root(parent) && !rpc) {
        named = obj_find_child_fast(parent, c.nsid, c.name);
        if (!named || (c.textmode && !obj_is_leafy(named))) {
            return NO_ERR;
        }
        candidates.push_back(named);
    }
    if (!val) {
        // The record is read before its children are looked for.
        obj_template_t *asked = named ? named : nullptr;
        const status_t res = check_get2_value(c.pcb, record_of(node), asked, node, nullptr, c.childQ);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (!named) {
        std::vector<obj_template_t *> starts{parent};
        if (rpc) {
            const status_t res = rpc_sections(c, parent, &starts);
            if (res != NO_ERR) {
                return res;
            }
        }
        const xmlChar *modname = c.nsid ? xmlns_get_module(c.nsid) : nullptr;
        for (obj_template_t *start : starts) {
            obj_find_all_children(c.pcb->prefix_mod, collect_candidate, &candidates, nullptr, start, modname,
                                  c.name, c.configonly, c.textmode, !obj_is_root(start));
        }
    }
    for (obj_template_t *child : candidates) {
        const status_t res = get2_child_obj(c, val, node, parent, child);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t node_children(child_step_t &c, xpath_result_t *result, xpath_resnode_t *node) {
    if (is_get2(node) && node->value) {
        // A node of one returned value: only a value with children has any.
        return val_btype_is_complex(node->value->btyp) ? get2_children(c, node->value, node) : NO_ERR;
    }
    if (is_get2(node)) {
        boolean done = false;
        xpath_resnode_t *next = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ);
        const status_t res = xpath1_get2_fetch_node(c.pcb, node, next, &result->r.nodeQ, &done);
        return (res != NO_ERR || done) ? res : get2_children(c, nullptr, node);
    }
    if (node->kind != XP_RN_VAL && node->kind != XP_RN_HDR) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    for (val_value_t *val = xpath_first_resnode_valptr(node); val;
         val = xpath_next_resnode_valptr(node, val)) {
        const status_t res = get2_children(c, val, node);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

boolean get2_needed(xpath_pcb_t *pcb, obj_template_t *parent, obj_template_t *child) {
    QMX_RET_IF_MISSING(!pcb || !parent || !child, false);
    xml_msg_hdr_t *msg = xpath_ext_of(pcb)->msg;
    if (msg && !getcb_get2_allowed(msg, child)) {
        return false;
    }
    if (!getcb_need_get2(parent, child)) {
        return false;
    }
    return !obj_get_config_flag(child) || pcb->backptr_kind != 3;
}

status_t xpath1_get2_set_nodeset_child(xpath_pcb_t *pcb, xpath_result_t *result, xmlns_id_t nsid,
                                       const xmlChar *name, boolean textmode, uint32_t axis) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    if (xpath1_parse_mode(pcb)) {
        return NO_ERR;
    }
    const boolean nothing =
        (pcb->flags & XP_FL_SKIP_EVAL) || result->restype != XP_RT_NODESET || dlq_isEmpty(&result->r.nodeQ);
    if (!xpath1_eval_mode(pcb)) {
        return nothing ? NO_ERR : ERR_OPERATION_FAILED;
    }
    if (nothing) {
        return NO_ERR;
    }
    if (axis != 4) {
        return ERR_OPERATION_FAILED;
    }
    dlq_hdr_t childQ;
    dlq_createSQue(&childQ);
    child_step_t c{pcb, nsid, name, textmode, (pcb->flags & XP_FL_CONFIG_ONLY) != 0, &childQ, false, {}};
    status_t res = NO_ERR;
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        if (res == NO_ERR) {
            res = node_children(c, result, node);
        }
        xpath1_release_resnode(pcb, node);
    }
    dlq_block_enque(&childQ, &result->r.nodeQ);
    return res;
}
