#include "yang_grp.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "grp_index.h"
#include "log.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"
#include "qmx_str.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_obj.h"
#include "yang_obj_final.h"
#include "yang_obj_res.h"
#include "yang_obj_uses.h"
#include "yang_typ.h"
#include "yang_typ_res.h"

namespace {

// Where the name index of que is kept: the module's beside its top-level queue, else the
// owner's when owner holds que. NULL: no index is kept and que is scanned.
grp_index_t **index_slot(qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *owner) {
    if (que == &mod->groupingQ) {
        return &mod->grpindex;
    }
    return owner && obj_get_groupingQ(owner) == que ? obj_get_grpindex(owner) : nullptr;
}

status_t consume_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                          grp_index_t **index, obj_template_t *obj);

struct grp_seen_t {
    boolean status = false, descr = false, ref = false;
};

// One entry of a grouping's block.
status_t grouping_substmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                          obj_template_t *obj, tk_token_t *tk, grp_seen_t &seen) {
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &grp->appinfoQ);
    }
    if (tk->typ != TK_TT_TSTRING) {
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, "keyword");
        return ERR_WRONG_TOKEN_TYPE;
    }
    if (yang_obj_is_kw(tk, "typedef")) {
        return yang_typ_consume_typedef(pcb, tkc, mod, &grp->typedefQ);
    }
    if (yang_obj_is_kw(tk, "grouping")) {
        const grp_template_t *before = dlq_lastRec<grp_template_t>(&grp->groupingQ);
        const status_t res = consume_grouping(pcb, tkc, mod, &grp->groupingQ, &grp->grpindex, obj);
        grp_template_t *added = dlq_lastRec<grp_template_t>(&grp->groupingQ);
        if (added && added != before) {
            added->parentgrp = grp;
        }
        return res;
    }
    if (yang_obj_is_kw(tk, "status")) {
        return yang_consume_status(tkc, mod, &grp->status, &seen.status, &grp->appinfoQ);
    }
    if (yang_obj_is_kw(tk, "description")) {
        return yang_consume_descr(tkc, mod, &grp->descr, &seen.descr, &grp->appinfoQ);
    }
    if (yang_obj_is_kw(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &grp->ref, &seen.ref, &grp->appinfoQ);
    }
    return yang_obj_consume_datadef_grp(pcb, tkc, mod, &grp->datadefQ, nullptr, grp);
}

// The ';' or block after the name.
status_t consume_grouping_body(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                               obj_template_t *obj) {
    boolean block = false;
    status_t res = yang_consume_block_open(tkc, mod, &block);
    if (res != NO_ERR || !block) {
        return res;
    }
    grp_seen_t seen;
    const yang_obj_names_scope_t children(&grp->datadefQ);
    return yang_consume_substmts(tkc, mod, nullptr, [&](tk_token_t *sub) {
        return grouping_substmt(pcb, tkc, mod, grp, obj, sub, seen);
    });
}

// A grouping of the same name in the target queue, or (checked next) at module level.
status_t grouping_clash(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_index_t *const *index,
                        grp_template_t *grp) {
    const grp_template_t *old = qmx_find_grouping_indexed(que, index ? *index : nullptr, grp->name);
    if (old) {
        log_error("\nError: grouping '%s' already defined at line %u", to_char(grp->name),
                  old->tkerr.linenum);
    } else if (grp->istop && (old = qmx_find_grouping(mod, grp->name, true)) != nullptr) {
        log_error("\nError: grouping '%s' already defined in '%s' at line %u", to_char(grp->name),
                  old->tkerr.mod ? to_char(old->tkerr.mod->name) : "--", old->tkerr.linenum);
    } else {
        return NO_ERR;
    }
    tkc->curerr = &grp->tkerr;
    qmx_print_errormsg(tkc, mod, ERR_DUPLICATE_ENTRY);
    return ERR_DUPLICATE_ENTRY;
}

status_t add_grouping(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_index_t **index,
                      grp_template_t *grp) {
    status_t res = grouping_clash(tkc, mod, que, index, grp);
    if (res != NO_ERR) {
        grp_free_template(grp);
        return res;
    }
    log_debug4("\nyang_grp: adding grouping (%s) to mod (%s)", to_char(grp->name), to_char(mod->name));
    dlq_enque(&grp->qhdr, que);
    // Once the index could not be kept (memory ran out) the queue's lookups scan it.
    if (index && (*index || dlq_firstRec<grp_template_t>(que) == grp)) {
        grp_index_add(index, grp);
    }
    if (grp->istop && mod->stmtmode) {
        yang_stmt_t *stmt = yang_new_grp_stmt(grp);
        if (!stmt) {
            log_error("\nError: malloc failure for grp_stmt");
            qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&stmt->qhdr, &mod->stmtQ);
    }
    return NO_ERR;
}

status_t consume_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                          grp_index_t **index, obj_template_t *obj) {
    grp_template_t *grp = grp_new_template();
    if (!grp) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    const tk_token_t *tk = tk_cur_token(tkc);
    qmx_set_error(&grp->tkerr, mod, tk ? tk->linenum : 0, tk ? tk->linepos : 0);
    grp->parent = obj;
    grp->istop = que == &mod->groupingQ;
    status_t last = yang_consume_id_string(tkc, mod, &grp->name);
    yang_obj_keep_block_start(tkc, last);
    if (!yang_fatal_status(last)) {
        status_t res = consume_grouping_body(pcb, tkc, mod, grp, obj);
        last = res != NO_ERR ? res : last;
    }
    if (yang_fatal_status(last)) {
        grp_free_template(grp);
        return last;
    }
    if (!grp->name || !qmx_valid_name2(grp->name)) {
        grp_free_template(grp);
        return last;
    }
    status_t res = add_grouping(tkc, mod, que, index, grp);
    return res != NO_ERR ? res : last;
}

}  // namespace

status_t yang_grp_consume_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                   obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !que, ERR_MISSING_PARAMETER);
    return consume_grouping(pcb, tkc, mod, que, index_slot(mod, que, obj), obj);
}

// ---------------------------------------------------------------- resolve phase

namespace {

// The groupings a queue is nested in, innermost first: groupings nested directly in
// groupings share their enclosing object, so the chain is carried down the walk.
struct grp_chain_t {
    grp_template_t *grp;
    const grp_chain_t *up;
};

// Keeps the last non-fatal status; false once a fatal one ends the work.
struct grp_ret_t {
    status_t last = NO_ERR;
    bool step(status_t res) {
        if (res != NO_ERR) {
            last = res;
        }
        return !yang_fatal_status(res);
    }
};

status_t report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *pos, status_t res) {
    tkc->curerr = pos;
    qmx_print_errormsg(tkc, mod, res);
    return res;
}

status_t resolve_one(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                     obj_template_t *obj, const grp_chain_t *outer);
status_t resolve_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                       grp_index_t **index, obj_template_t *obj, const grp_chain_t *outer);

// Every uses in the queue and the data nodes below it (not in local groupings).
template <typename Fn>
void each_data_uses(dlq_hdr_t *que, Fn fn) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_USES) {
            fn(obj);
        } else if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
            each_data_uses(childQ, fn);
        }
    }
}

// A grouping nested directly in another one sees its siblings, which the object scopes do
// not reach: a uses of this module naming one of them is bound here, before the uses step
// of object resolution looks for its grouping.
void bind_to_enclosing(qmx_module_t *mod, grp_template_t *grp, const grp_chain_t *outer) {
    each_data_uses(&grp->datadefQ, [&](obj_template_t *usesobj) {
        obj_uses_t *uses = usesobj->def.uses;
        if (uses->grp || !uses->name ||
            !yang_is_own_prefix(yang_text_mod(mod, &usesobj->tkerr), uses->prefix) ||
            obj_find_grouping(usesobj, uses->name)) {
            return;
        }
        for (const grp_chain_t *c = outer; c && !uses->grp; c = c->up) {
            uses->grp = qmx_find_grouping_indexed(&c->grp->groupingQ, c->grp->grpindex, uses->name);
        }
    });
}

// What lies inside one grouping: extension usages, typedefs, nested groupings, data definitions.
status_t resolve_one(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                     obj_template_t *obj, const grp_chain_t *outer) {
    grp_ret_t ret;
    if (!ret.step(qmx_resolve_appinfoQ_ex(pcb, tkc, mod, &grp->appinfoQ, QMX_APPINFO_MODE_GROUPING, grp)) ||
        !ret.step(yang_typ_resolve_typedefs_grp(pcb, tkc, mod, &grp->typedefQ, obj, grp))) {
        return ret.last;
    }
    const grp_chain_t here{grp, outer};
    if (!ret.step(resolve_queue(pcb, tkc, mod, &grp->groupingQ, &grp->grpindex, obj, &here))) {
        return ret.last;
    }
    bind_to_enclosing(mod, grp, outer);
    const boolean was = pcb->grpresolve;
    pcb->grpresolve = true;
    ret.step(yang_obj_resolve_datadefs(pcb, tkc, mod, &grp->datadefQ));
    pcb->grpresolve = was;
    return ret.last;
}

// A local grouping of the same name further out.
status_t shadow_check(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_template_t *grp,
                      obj_template_t *obj, const grp_chain_t *outer) {
    const grp_template_t *other = nullptr;
    for (const grp_chain_t *c = outer; c && !other; c = c->up) {
        if (xml_strcmp(c->grp->name, grp->name) == 0) {
            other = c->grp;
        } else if (&c->grp->groupingQ != que) {
            other = qmx_find_grouping_indexed(&c->grp->groupingQ, c->grp->grpindex, grp->name);
        }
    }
    if (!other && obj && obj->parent) {
        other = obj_find_grouping(obj->parent, grp->name);
    }
    status_t res = NO_ERR;
    if (other) {
        log_error("\nError: local grouping '%s' shadows definition on line %u", to_char(grp->name),
                  other->tkerr.linenum);
        res = report_at(tkc, mod, &grp->tkerr, ERR_DUPLICATE_ENTRY);
    }
    const grp_template_t *top = obj ? qmx_find_grouping(mod, grp->name, true) : nullptr;
    if (top) {
        log_error("\nError: local grouping '%s' shadows module definition in '%s' on line %u",
                  to_char(grp->name), top->tkerr.mod ? to_char(top->tkerr.mod->name) : "--",
                  top->tkerr.linenum);
        res = report_at(tkc, mod, &grp->tkerr, ERR_DUPLICATE_ENTRY);
    }
    return res;
}

// The grouping of this module a uses leads to: the one it is bound to, else the one its name
// finds from where it stands. Groupings of other modules cannot lead back here.
grp_template_t *uses_target(qmx_module_t *mod, obj_template_t *usesobj) {
    obj_uses_t *uses = usesobj->def.uses;
    if (uses->grp || !uses->name) {
        return uses->grp;
    }
    qmx_module_t *textmod = yang_text_mod(mod, &usesobj->tkerr);
    if (!yang_is_own_prefix(textmod, uses->prefix)) {
        return nullptr;
    }
    grp_template_t *grp = obj_find_grouping(usesobj, uses->name);
    return grp ? grp : qmx_find_grouping(textmod, uses->name, true);
}

// Each uses at the top of a grouping's data definitions, with the grouping it leads to.
template <typename Fn>
void each_top_uses(qmx_module_t *mod, grp_template_t *grp, Fn fn) {
    for (auto *obj = dlq_firstRec<obj_template_t>(&grp->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind != OBJ_KIND_USES) {
            continue;
        }
        if (grp_template_t *next = uses_target(mod, obj)) {
            fn(obj, next);
        }
    }
}

// The groupings that top-level uses lead to, from those of one queue: every grouping met is
// a node, numbered in the order met, with the uses that leave it as its edges (appended when
// the node is met, so a node's edges lie together). Nodes are found by address in an
// open-addressed table, so the graph is built in one pass over its edges.
class uses_graph_t {
public:
    static constexpr uint32_t UNSEEN = UINT32_MAX;
    struct node_t {
        grp_template_t *grp;
        uint32_t first_edge, end_edge;
        uint32_t index = UNSEEN, low = UNSEEN;  // the walk's order of visit, lowest reachable
        bool on_stack = false;
        obj_template_t *loop_uses = nullptr;  // a uses inside the node's loop leading to it
    };
    struct edge_t {
        obj_template_t *uses;
        grp_template_t *to;
    };

    uses_graph_t(qmx_module_t *mod, size_t expected) : mod_(mod), slots_(table_size(expected), 0) {}

    // The node of grp, made with its edges when new.
    uint32_t node_of(grp_template_t *grp) {
        for (size_t at = slot_of(grp);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == 0) {
                return add(grp, at);
            }
            if (nodes[slots_[at] - 1].grp == grp) {
                return slots_[at] - 1;
            }
        }
    }

    std::vector<node_t> nodes;
    std::vector<edge_t> edges;

private:
    static size_t table_size(size_t expected) {
        size_t size = 16;
        while (size < expected * 2) {
            size *= 2;
        }
        return size;
    }
    size_t slot_of(const grp_template_t *grp) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(grp) >> 4) * 0x9E3779B97F4A7C15ull) &
               (slots_.size() - 1);
    }
    uint32_t add(grp_template_t *grp, size_t at) {
        const auto id = static_cast<uint32_t>(nodes.size());
        nodes.push_back({grp, static_cast<uint32_t>(edges.size()), 0});
        each_top_uses(mod_, grp, [&](obj_template_t *uses, grp_template_t *next) {
            edges.push_back({uses, next});
        });
        nodes[id].end_edge = static_cast<uint32_t>(edges.size());
        slots_[at] = id + 1;
        if (nodes.size() * 2 > slots_.size()) {
            grow();
        }
        return id;
    }
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (uint32_t id = 0; id < nodes.size(); id++) {
            size_t at = slot_of(nodes[id].grp);
            while (slots_[at] != 0) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = id + 1;
        }
    }

    qmx_module_t *mod_;
    std::vector<uint32_t> slots_;  // node number + 1; 0 is free
};

// Marks the loops reachable from root: the strongly connected parts of the graph (Tarjan's
// walk, with a stack of its own instead of recursion, as uses chains can be long). Every node
// of a part with more than one node, or with a uses of itself, gets a uses that leads back to
// it from inside its part.
void mark_loops(uses_graph_t &g, uint32_t root, uint32_t &counter) {
    struct frame_t {
        uint32_t node, edge;
    };
    std::vector<frame_t> calls;
    std::vector<uint32_t> stack;
    const auto visit = [&](uint32_t v) {
        g.nodes[v].index = g.nodes[v].low = counter++;
        g.nodes[v].on_stack = true;
        stack.push_back(v);
        calls.push_back({v, g.nodes[v].first_edge});
    };
    visit(root);
    while (!calls.empty()) {
        const uint32_t v = calls.back().node;
        if (calls.back().edge < g.nodes[v].end_edge) {
            const uint32_t w = g.node_of(g.edges[calls.back().edge++].to);
            if (g.nodes[w].index == uses_graph_t::UNSEEN) {
                visit(w);
            } else if (g.nodes[w].on_stack) {
                g.nodes[v].low = std::min(g.nodes[v].low, g.nodes[w].index);
            }
            continue;
        }
        calls.pop_back();
        if (!calls.empty()) {
            const uint32_t u = calls.back().node;
            g.nodes[u].low = std::min(g.nodes[u].low, g.nodes[v].low);
        }
        if (g.nodes[v].low != g.nodes[v].index) {
            continue;
        }
        // v heads a part: its nodes are v and those above it on the stack; the part's own
        // uses between them are its loops.
        // (The nodes still on the stack below the part were visited before v.)
        const size_t from = stack.size() - 1 -
                            static_cast<size_t>(std::find(stack.rbegin(), stack.rend(), v) - stack.rbegin());
        for (size_t i = from; i < stack.size(); i++) {
            const uses_graph_t::node_t &n = g.nodes[stack[i]];
            for (uint32_t e = n.first_edge; e < n.end_edge; e++) {
                uses_graph_t::node_t &to = g.nodes[g.node_of(g.edges[e].to)];
                if (to.on_stack && to.index >= g.nodes[v].index && !to.loop_uses) {
                    to.loop_uses = g.edges[e].uses;
                }
            }
        }
        for (size_t i = from; i < stack.size(); i++) {
            g.nodes[stack[i]].on_stack = false;
        }
        stack.resize(from);
    }
}

// Every uses below the queue (through child queues and nested groupings).
template <typename Fn>
void each_uses_in(dlq_hdr_t *que, Fn fn) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_USES) {
            fn(obj);
        }
        if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
            each_uses_in(childQ, fn);
        }
        if (dlq_hdr_t *grpQ = obj_get_groupingQ(obj)) {
            for (auto *grp = dlq_firstRec<grp_template_t>(grpQ); grp; grp = dlq_nextRec(grp)) {
                each_uses_in(&grp->datadefQ, fn);
            }
        }
    }
}

template <typename Fn>
void each_uses_in_groupings(dlq_hdr_t *grpQ, Fn fn) {
    for (auto *grp = dlq_firstRec<grp_template_t>(grpQ); grp; grp = dlq_nextRec(grp)) {
        each_uses_in(&grp->datadefQ, fn);
        each_uses_in_groupings(&grp->groupingQ, fn);
    }
}

// A uses bound to a grouping about to be removed is unbound and reported, so that no
// expansion ever reads the freed grouping. The removed groupings are sorted by address, so
// many of them and many uses meet in n log n.
status_t unbind_removed(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                        std::vector<grp_template_t *> removed) {
    std::sort(removed.begin(), removed.end());
    status_t res = NO_ERR;
    each_uses_in_groupings(que, [&](obj_template_t *uses) {
        grp_template_t *grp = uses->def.uses->grp;
        if (grp && std::binary_search(removed.begin(), removed.end(), grp)) {
            log_error("\nError: uses of '%s' not expanded: the grouping loops in uses", to_char(grp->name));
            res = report_at(tkc, mod, &uses->tkerr, ERR_DEFINITION_LOOP_DETECTED);
            uses->def.uses->grp = nullptr;
        }
    });
    return res;
}

// Groupings whose uses lead back to themselves are reported, then removed together.
status_t loop_check(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_index_t **index) {
    std::vector<grp_template_t *> looping;
    status_t res = NO_ERR;
    uses_graph_t graph(mod, dlq_count(que));
    uint32_t counter = 0;
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        const uint32_t id = graph.node_of(grp);
        if (graph.nodes[id].index == uses_graph_t::UNSEEN) {
            mark_loops(graph, id, counter);
        }
    }
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        obj_template_t *uses = graph.nodes[graph.node_of(grp)].loop_uses;
        if (!uses) {
            continue;
        }
        log_error("\nError: grouping '%s' on line %u loops in uses, defined in module %s, line %u",
                  to_char(grp->name), grp->tkerr.linenum,
                  uses->tkerr.mod ? to_char(uses->tkerr.mod->name) : "--", uses->tkerr.linenum);
        res = report_at(tkc, mod, &grp->tkerr, ERR_DEFINITION_LOOP_DETECTED);
        looping.push_back(grp);
    }
    for (grp_template_t *grp : looping) {
        dlq_remove(&grp->qhdr);
    }
    if (!looping.empty() && index && *index) {
        grp_index_rebuild(index, que);
    }
    if (!looping.empty()) {
        status_t unbound = unbind_removed(tkc, mod, que, looping);
        res = unbound != NO_ERR ? unbound : res;
    }
    for (grp_template_t *grp : looping) {
        grp_free_template(grp);
    }
    return res;
}

status_t resolve_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                       grp_index_t **index, obj_template_t *obj, const grp_chain_t *outer) {
    grp_ret_t ret;
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        if (!ret.step(resolve_one(pcb, tkc, mod, grp, obj, outer))) {
            return ret.last;
        }
    }
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        ret.step(shadow_check(tkc, mod, que, grp, obj, outer));
    }
    ret.step(loop_check(tkc, mod, que, index));
    return ret.last;
}

// Each grouping stands in one queue, so the walk meets it once; a uses already expanded (from
// another grouping's expansion) is passed over by the uses walk.
status_t resolve_uses_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que) {
    grp_ret_t ret;
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        if (!ret.step(resolve_uses_queue(pcb, tkc, mod, &grp->groupingQ))) {
            return ret.last;
        }
        if (!ret.step(yang_obj_resolve_uses(pcb, tkc, mod, &grp->datadefQ))) {
            return ret.last;
        }
    }
    return ret.last;
}

// Whether grp is nested (at any depth) in the grouping queue of outer: the groupings grp is
// written in lead up to outer. Walked upwards, so a wide outer costs nothing.
bool nested_in(const grp_template_t *outer, const grp_template_t *grp) {
    for (const grp_template_t *up = grp->parentgrp; up; up = up->parentgrp) {
        if (up == outer) {
            return true;
        }
    }
    return false;
}

}  // namespace

status_t yang_grp_resolve_groupings(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ,
                                    obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !groupingQ, ERR_MISSING_PARAMETER);
    return resolve_queue(pcb, tkc, mod, groupingQ, index_slot(mod, groupingQ, obj), obj, nullptr);
}

status_t yang_grp_resolve_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !groupingQ, ERR_MISSING_PARAMETER);
    if (pcb->expand_copies > YANG_MAX_EXPANDED_NODES) {
        return ERR_TOO_BIG;  // the module's copies went past their budget
    }
    return resolve_uses_queue(pcb, tkc, mod, groupingQ);
}

status_t yang_grp_final_check(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !groupingQ, ERR_MISSING_PARAMETER);
    grp_ret_t ret;
    for (auto *grp = dlq_firstRec<grp_template_t>(groupingQ); grp; grp = dlq_nextRec(grp)) {
        if (!ret.step(yang_grp_final_check(pcb, tkc, mod, &grp->groupingQ))) {
            return ret.last;
        }
        status_t res = yang_obj_resolve_final(pcb, tkc, mod, &grp->datadefQ, true, false);
        if (yang_fatal_status(res)) {
            return res;
        }
        yang_check_obj_used(tkc, mod, &grp->typedefQ, &grp->groupingQ);
        if (res != NO_ERR) {
            return res;
        }
    }
    return ret.last;
}

status_t yang_grp_check_uses_contained(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *uses,
                                       grp_template_t *grp) {
    QMX_RET_IF_MISSING(!tkc || !mod || !uses || !grp, ERR_MISSING_PARAMETER);
    for (obj_template_t *obj = uses; obj;) {
        grp_template_t *own = obj_grp(obj);
        if (own && (own == grp || nested_in(grp, own))) {
            log_error("\nError: uses of '%s' is contained within that grouping, defined on line %u",
                      to_char(grp->name), grp->tkerr.linenum);
            return report_at(tkc, mod, &uses->tkerr, ERR_DEFINITION_LOOP_DETECTED);
        }
        // Past a node at the top of a grouping the walk goes on from the node holding it.
        obj = obj->parent ? obj->parent : (own ? own->parent : nullptr);
    }
    return NO_ERR;
}
