#include "yang_ident.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_stmt_extra.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_feature.h"

namespace {

// ---------------------------------------------------------------- reading

struct IdentDups {
    boolean base = false;
    boolean status = false;
    boolean descr = false;
    boolean ref = false;
};

// What the body reads besides the record's own members. Most identities have no extension
// usage or if-feature, so the queues are read here and move into an extra record only when
// something was added.
struct IdentBody : qmx_stmt_extra_reader_t {
    IdentDups dups;
};

status_t consume_base(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    qmx_identity_base_t *base = qmx_new_identity_base();
    if (!base) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // Several bases are a YANG 1.1 feature; YANG 1.0 allows one.
    boolean *dup = qmx_get_yang_version(mod) == 1 ? &body.dups.base : nullptr;
    const bool repeated = dup && *dup;
    status_t res = yang_consume_pid(tkc, mod, &base->prefix, &base->name, dup, &body.extra.appinfoQ);
    if (repeated || (!base->name && res != NO_ERR)) {
        qmx_free_identity_base(base);
        return res;
    }
    dlq_enque(&base->qhdr, &id->baseQ);
    id->isroot = false;
    return res;
}

status_t consume_id_iffeature(tk_chain_t *tkc, qmx_module_t *mod, qmx_stmt_extra_t *extra) {
    if (qmx_get_yang_version(mod) != 1) {
        return yang_feature_consume_iffeature(tkc, mod, &extra->iffeatureQ, &extra->appinfoQ);
    }
    log_error("\nError: if-feature not allowed in YANG 1.0 identity-stmt");
    qmx_print_errormsg(tkc, mod, ERR_WRONG_TOKEN_VALUE);
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : ERR_WRONG_TOKEN_VALUE;
}

status_t consume_substmt(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    const tk_token_t *tk = tk_cur_token(tkc);
    dlq_hdr_t *appinfoQ = &body.extra.appinfoQ;
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &mod->appinfoQ);
    }
    if (yang_is_keyword(tk, "base")) {
        return consume_base(tkc, mod, id, body);
    }
    if (yang_is_keyword(tk, "status")) {
        return yang_consume_status(tkc, mod, &id->status, &body.dups.status, appinfoQ);
    }
    if (yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &id->descr, &body.dups.descr, appinfoQ);
    }
    if (yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &id->ref, &body.dups.ref, appinfoQ);
    }
    if (yang_is_keyword(tk, "if-feature")) {
        return consume_id_iffeature(tkc, mod, &body.extra);
    }
    status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    yang_report_unexpected(tkc, mod, res, "identity sub-statement");
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

// Hands what the body read to the identity's extra record, made only when there is something.
status_t keep_extra(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id, IdentBody &body) {
    if (!body.keep(&id->extra)) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

status_t consume_body(tk_chain_t *tkc, qmx_module_t *mod, qmx_identity_t *id) {
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres;
    }
    IdentBody body;
    status_t res = yang_consume_substmts(tkc, mod, "identity sub-statement", [&](const tk_token_t *) {
        return consume_substmt(tkc, mod, id, body);
    });
    if (yang_fatal_status(res)) {
        return res;
    }
    status_t keepres = keep_extra(tkc, mod, id, body);
    return keepres != NO_ERR ? keepres : res;
}

}  // namespace

status_t consume_identity(tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod, ERR_MISSING_PARAMETER);
    qmx_identity_t *id = qmx_new_identity();
    if (!id) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&id->tkerr, mod, kw ? kw->linenum : 0, kw ? kw->linepos : 0);
    id->isroot = true;
    status_t res = yang_consume_id_string(tkc, mod, &id->name);
    if (res == NO_ERR) {
        res = consume_body(tkc, mod, id);
    }
    if (!id->name || yang_fatal_status(res)) {
        qmx_free_identity(id);
        return res;
    }
    // A second identity of the name in this file is found when the module is resolved, by
    // an index of the whole queue; here only the other files of the module are searched.
    if (const qmx_identity_t *old = qmx_find_identity_included(mod, id->name, true)) {
        log_error("\nError: identity '%s' already defined in %s at line %u", to_char(id->name),
                  old->tkerr.mod && old->tkerr.mod->name ? to_char(old->tkerr.mod->name) : to_char(mod->name),
                  old->tkerr.linenum);
        res = ERR_DUPLICATE_ENTRY;
        yang_report_at(tkc, mod, &id->tkerr, res);
    }
    // an identity of a submodule is one of the module the submodule belongs to
    const xmlChar *modname = qmx_get_modname(mod);
    id->modname = modname ? modname : mod->name;
    id->nsid = qmx_get_mod_nsid(mod);
    id->res = res;
    dlq_enque(&id->qhdr, &mod->identityQ);
    return res;
}

// ---------------------------------------------------------------- resolving

namespace {

// A module's identities come from its text, possibly a device's: every walk below keeps its own
// stack and meets each identity once, and lookups go through hash tables, so that a long chain,
// a wide module or a stack of diamonds costs time in proportion to its size. The tables of one
// resolve draw from one arena: no allocation per identity.

// The module's own identities by name, the first of each name as qmx_find_identity finds it.
using IdentNames = std::pmr::unordered_map<std::string_view, qmx_identity_t *>;

std::string_view text_of(const xmlChar *text) {
    return std::string_view(to_char(text));
}

// The second of two identities of one name in one file reports 224. The first may stand in
// another file of the module only when their queues were put together; that pair was reported
// when the second was read.
status_t index_name(tk_chain_t *tkc, qmx_module_t *mod, IdentNames &names, qmx_identity_t *id) {
    auto [it, added] = names.try_emplace(text_of(id->name), id);
    const qmx_identity_t *old = it->second;
    if (added || old->tkerr.mod != id->tkerr.mod) {
        return NO_ERR;
    }
    log_error("\nError: identity '%s' already defined in %s at line %u", to_char(id->name),
              old->tkerr.mod && old->tkerr.mod->name ? to_char(old->tkerr.mod->name) : to_char(mod->name),
              old->tkerr.linenum);
    id->res = ERR_DUPLICATE_ENTRY;
    yang_report_at(tkc, mod, &id->tkerr, ERR_DUPLICATE_ENTRY);
    return ERR_DUPLICATE_ENTRY;
}

// The index holds the identities of the module being resolved; text written in one of its
// submodules searches that submodule's own queue as well.
qmx_identity_t *find_local(qmx_module_t *mod, qmx_module_t *textmod, const IdentNames &names,
                           const xmlChar *name) {
    auto it = names.find(text_of(name));
    if (it != names.end()) {
        return it->second;
    }
    return textmod == mod ? qmx_find_identity_included(mod, name, true)
                          : qmx_find_identity(textmod, name, true);
}

status_t bind_base(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const IdentNames &names,
                   qmx_identity_t *id, qmx_identity_base_t *base) {
    if (!base->name) {
        log_error("\nError: Invalid base name for identity statement '%s'",
                  id->name ? to_char(id->name) : "none");
        yang_report_at(tkc, mod, &id->tkerr, ERR_INVALID_NAME);
        return ERR_INVALID_NAME;
    }
    // A YANG 1.1 module resolves the identities of its submodules, whose text has its own prefixes.
    qmx_module_t *textmod = yang_text_mod(mod, &id->tkerr);
    if (!yang_is_own_prefix(textmod, base->prefix)) {
        return yang_find_imported_identity(pcb, tkc, mod, base->prefix, base->name, &id->tkerr,
                                           &base->identity);
    }
    if (id->name && xml_strcmp(base->name, id->name) == 0) {
        log_error("\nError: 'base %s' inside identity '%s'", to_char(base->name), to_char(id->name));
        yang_report_at(tkc, mod, &id->tkerr, ERR_DEFINITION_LOOP_DETECTED);
        return ERR_DEFINITION_LOOP_DETECTED;
    }
    base->identity = find_local(mod, textmod, names, base->name);
    if (!base->identity) {
        const bool p = base->prefix != nullptr;
        log_error("\nError: Base '%s%s%s' not found for identity statement '%s'",
                  p ? to_char(base->prefix) : "", p ? ":" : "", to_char(base->name),
                  id->name ? to_char(id->name) : "none");
        yang_report_at(tkc, mod, &id->tkerr, ERR_DEFINITION_NOT_FOUND);
        return ERR_DEFINITION_NOT_FOUND;
    }
    return NO_ERR;
}

status_t bind_bases(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const IdentNames &names,
                    qmx_identity_t *id) {
    for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
        status_t res = bind_base(pcb, tkc, mod, names, id, base);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// ---- base loops

// An identity stands in a base loop when following bases from it leads back to it: the first
// base in YANG 1.0, every base in YANG 1.1. One depth-first pass (Tarjan's strongly connected
// components) finds them all: an identity is in a loop when its component holds another
// identity too, or when it names itself.
struct LoopNode {
    qmx_identity_t *id;
    qmx_identity_base_t *next;  // the next base to follow, while the node is on the walk
    uint32_t index;             // order of discovery, from 1
    uint32_t low;               // the lowest index reachable from here still on the component stack
    uint32_t component;         // index of the component's first-found identity
    bool on_stack;
    bool in_loop;
    // the base of another identity of the loop that names this one, for the loop report
    const qmx_identity_t *named_by;
    const qmx_identity_base_t *naming_base;
};

class LoopFinder {
public:
    LoopFinder(std::pmr::memory_resource *arena, bool v1, size_t expected)
        : v1_(v1), nodes_(arena), numbers_(arena), walk_(arena), stack_(arena) {
        nodes_.reserve(expected);
        numbers_.reserve(expected);
    }

    // Finds the loops among every identity reachable from the module's own ones.
    void run(qmx_module_t *mod) {
        for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
            if (!numbers_.contains(id)) {
                walk_from(id);
            }
        }
        name_loop_members();
    }

    // The loop node of an identity of the module; every one was reached by run.
    const LoopNode &node(const qmx_identity_t *id) const { return nodes_[numbers_.at(id)]; }

private:
    // The base to follow after `from` (or the first one with none); nothing past the first base
    // in YANG 1.0, and unbound bases are not followed.
    qmx_identity_base_t *next_base(const qmx_identity_t *id, qmx_identity_base_t *from) const {
        qmx_identity_base_t *b = from ? dlq_nextRec(from) : dlq_firstRec<qmx_identity_base_t>(&id->baseQ);
        if (v1_ && from) {
            return nullptr;
        }
        while (b && !b->identity) {
            if (v1_) {
                return nullptr;
            }
            b = dlq_nextRec(b);
        }
        return b;
    }

    uint32_t enter(qmx_identity_t *id) {
        const auto number = static_cast<uint32_t>(nodes_.size());
        const uint32_t index = number + 1;
        nodes_.push_back(
            LoopNode{id, next_base(id, nullptr), index, index, 0, true, false, nullptr, nullptr});
        numbers_.emplace(id, number);
        walk_.push_back(number);
        stack_.push_back(number);
        return number;
    }

    void walk_from(qmx_identity_t *start) {
        enter(start);
        while (!walk_.empty()) {
            const uint32_t cur = walk_.back();
            qmx_identity_base_t *base = nodes_[cur].next;
            if (!base) {
                leave(cur);
                continue;
            }
            nodes_[cur].next = next_base(nodes_[cur].id, base);
            follow(cur, base);
        }
    }

    void follow(uint32_t cur, const qmx_identity_base_t *base) {
        auto found = numbers_.find(base->identity);
        if (found == numbers_.end()) {
            enter(base->identity);
            return;
        }
        const LoopNode &next = nodes_[found->second];
        if (found->second == cur) {
            nodes_[cur].in_loop = true;  // names itself
        } else if (next.on_stack) {
            nodes_[cur].low = std::min(nodes_[cur].low, next.index);
        }
    }

    // All bases of cur followed: a component is complete when cur is its first-found identity.
    void leave(uint32_t cur) {
        walk_.pop_back();
        LoopNode &n = nodes_[cur];
        if (!walk_.empty()) {
            LoopNode &parent = nodes_[walk_.back()];
            parent.low = std::min(parent.low, n.low);
        }
        if (n.low != n.index) {
            return;
        }
        const bool loop = stack_.back() != cur;
        uint32_t member = 0;
        do {
            member = stack_.back();
            stack_.pop_back();
            nodes_[member].on_stack = false;
            nodes_[member].component = n.index;
            nodes_[member].in_loop = nodes_[member].in_loop || loop;
        } while (member != cur);
    }

    // For each identity in a loop, the first base of another member found to name it.
    void name_loop_members() {
        for (const LoopNode &from : nodes_) {
            for (auto *b = next_base(from.id, nullptr); b; b = next_base(from.id, b)) {
                LoopNode &to = nodes_[numbers_.at(b->identity)];
                if (to.in_loop && !to.named_by && to.component == from.component) {
                    to.named_by = from.id;
                    to.naming_base = b;
                }
            }
        }
    }

    bool v1_;
    std::pmr::vector<LoopNode> nodes_;
    std::pmr::unordered_map<const qmx_identity_t *, uint32_t> numbers_;
    std::pmr::vector<uint32_t> walk_;   // the path of the depth-first pass
    std::pmr::vector<uint32_t> stack_;  // identities whose component is not complete yet
};

void report_loop(tk_chain_t *tkc, qmx_module_t *mod, bool v1, qmx_identity_t *id, const LoopNode &n) {
    if (v1) {
        log_error("\nError: identity base loop detected for '%s' in identity '%s'", to_char(id->name),
                  n.named_by ? to_char(n.named_by->name) : to_char(id->name));
    } else {
        log_error("\nError: identity base loop detected for '%s' in identity base '%s'", to_char(id->name),
                  n.naming_base ? to_char(n.naming_base->name) : to_char(id->name));
    }
    id->res = ERR_DEFINITION_LOOP_DETECTED;
    yang_report_at(tkc, mod, &id->tkerr, ERR_DEFINITION_LOOP_DETECTED);
}

// Lists the identity under every base it names, as the registry's lookups expect; a base
// named twice lists it once. Each identity is listed by one resolve only, so the bases' lists
// need no search; its own bases are told apart by a set that every identity shares, emptied
// between them.
status_t list_under_bases(qmx_identity_t *id, std::pmr::unordered_set<const qmx_identity_t *> &named) {
    named.clear();
    for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
        if (base->identity && named.insert(base->identity).second) {
            status_t res = qmx_list_derived_identity(base->identity, id);
            if (res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

// The bases of identities in a loop are left unbound: nothing may follow them, and freeing
// the module's identities in any order must not walk into one already freed.
void drop_loop_bases(qmx_module_t *mod) {
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (id->res != ERR_DEFINITION_LOOP_DETECTED) {
            continue;
        }
        for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
            base->identity = nullptr;
        }
    }
}

// After a resolve that stopped early, a bound base may not list the identity yet; such a
// base could be freed first and leave the identity pointing into freed memory, so it is
// unbound. Only on that failure path: the lookups are linear.
void unbind_unlisted_bases(qmx_module_t *mod) {
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        for (auto *base = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); base; base = dlq_nextRec(base)) {
            if (base->identity && !qmx_find_backptr(qmx_get_identity_derivedQ(base->identity), id)) {
                base->identity = nullptr;
            }
        }
    }
}

status_t bind_all(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, IdentNames &names, status_t *retres) {
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (id->name) {
            *retres = index_name(tkc, mod, names, id) != NO_ERR ? ERR_DUPLICATE_ENTRY : *retres;
        }
    }
    const bool v1 = qmx_get_yang_version(mod) == 1;
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        status_t res = bind_bases(pcb, tkc, mod, names, id);
        if (yang_fatal_status(res)) {
            return res;
        }
        *retres = res != NO_ERR ? res : *retres;
        if (!v1 && id->extra) {
            res = yang_feature_parse_iff_exprs(pcb, tkc, mod, &id->extra->iffeatureQ);
            if (yang_fatal_status(res)) {
                return res;
            }
            *retres = res != NO_ERR ? res : *retres;
        }
    }
    return NO_ERR;
}

status_t resolve_identities(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    const bool v1 = qmx_get_yang_version(mod) == 1;
    const size_t count = dlq_count(&mod->identityQ);
    std::array<std::byte, 2048> initial;
    std::pmr::monotonic_buffer_resource arena(initial.data(), initial.size());
    IdentNames names(&arena);
    names.reserve(count);
    status_t retres = NO_ERR;
    status_t res = bind_all(pcb, tkc, mod, names, &retres);
    if (res != NO_ERR) {
        return res;
    }
    LoopFinder loops(&arena, v1, count);
    loops.run(mod);
    std::pmr::unordered_set<const qmx_identity_t *> named(&arena);
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (id->res == ERR_DEFINITION_LOOP_DETECTED) {
            continue;
        }
        if (const LoopNode &n = loops.node(id); n.in_loop) {
            report_loop(tkc, mod, v1, id, n);
            retres = ERR_DEFINITION_LOOP_DETECTED;
            continue;
        }
        res = list_under_bases(id, named);
        if (res != NO_ERR) {
            return res;
        }
    }
    drop_loop_bases(mod);
    return retres;
}

}  // namespace

status_t yang_ident_resolve_identities(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    status_t res = resolve_identities(pcb, tkc, mod);
    if (yang_fatal_status(res)) {
        unbind_unlisted_bases(mod);
    }
    return res;
}
