#pragma once
// Data-definition statements of a YANG module: leaf, leaf-list, container, list, choice,
// case, anyxml, anydata, rpc, action, input, output and notification become object
// templates in the queue they are written in. The keyword dispatch hands uses to its own
// reader; what is built here is resolved later by the module's resolve phase.
//
// Every reader starts with the statement keyword current and leaves the chain on the
// statement's last token (';' or '}'). A status from 1 to 123 or 244 is fatal: the object
// under construction is freed and the status returned at once. Other statuses are
// reported where they arise, remembered, and the last one is the result.

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "obj_queue.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "status.h"
#include "tk.h"
#include "yang.h"
#include "yang_appinfo.h"

// ---- entry points

// One data-definition statement outside a grouping: que receives the object, parent is
// the enclosing object (none at module level).
status_t yang_obj_consume_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                  obj_template_t *parent);
// The same for a statement written directly inside grouping grp (required).
status_t yang_obj_consume_datadef_grp(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                      obj_template_t *parent, grp_template_t *grp);
// A module-level rpc or notification, into the module's top-level queue.
status_t yang_obj_consume_rpc(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
status_t yang_obj_consume_notification(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
// One container of a yang-data or structure definition (no parent, no grouping), read with
// the control block's yang-data flag set.
status_t yang_obj_consume_yangdata_container(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                             dlq_hdr_t *que);
// Duplicate check and insertion of a finished object; the object is freed on a clash (224).
status_t yang_obj_add_object(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj);
// Sets the object's flags and appends it to que; an object at the top of a module read in
// statement mode is also recorded in the module's statement order. A failure there is
// reported at errpos (the current token when NULL).
status_t yang_obj_enque(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj,
                        qmx_error_t *errpos);
// The later of two statuses: res when it is an error, else kept.
inline status_t yang_obj_later(status_t kept, status_t res) {
    return res != NO_ERR ? res : kept;
}
// Reports res at the position (made the chain's error position) and returns it.
status_t yang_obj_print_error(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res);

// The ';' (sets the object's empty-body flag and *done) or '{' after a statement argument;
// shared with the uses reader.
status_t consume_semi_lbrace(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean *done);

// ---- nesting of expanded trees

// Copies put in place by uses and augment can make a tree deeper than any statement nesting
// of the files. These keep every tree within YANG_MAX_NESTING levels, so that the recursive
// walks over it (resolution, final checks, copies, freeing) stay within a thread's stack.

// The levels from obj up to the top of its tree (a module's or grouping's top node is at
// level 1), counted no further than YANG_MAX_NESTING + 1.
uint32_t yang_obj_level(const obj_template_t *obj);
// 259 ("too big") after the error report at pos when a copy of tree put below parent (none:
// at the top), with extra levels between them, would reach deeper than YANG_MAX_NESTING.
status_t yang_obj_check_nesting(tk_chain_t *tkc, qmx_module_t *mod, const obj_template_t *parent,
                                obj_template_t *tree, uint32_t extra, qmx_error_t *pos);
// Counts a copy of tree (its named nodes, as the copy holds them) against the module's budget
// of YANG_MAX_EXPANDED_NODES. 259 ("too big") when the copy would go past it, after an error
// report at pos naming the module and what (the uses or augment, with its argument); from then
// on every copy of the load is refused without a report. The count never walks further than
// the budget left.
status_t yang_obj_count_copy(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *tree,
                             const char *what, const xmlChar *arg, qmx_error_t *pos);

// ---- sibling names of the child queues being read

// While in scope, the duplicate checks of objects added to que by these readers look at a
// table of the names already added instead of searching the queue, so that reading n
// siblings stays linear; only a name already there leads to the full search. Scopes nest
// with the statements being read.
class yang_obj_names_scope_t {
public:
    explicit yang_obj_names_scope_t(const dlq_hdr_t *que);
    ~yang_obj_names_scope_t();
    yang_obj_names_scope_t(const yang_obj_names_scope_t &) = delete;
    yang_obj_names_scope_t &operator=(const yang_obj_names_scope_t &) = delete;

    const dlq_hdr_t *que;
    std::unordered_set<std::string_view> names;
    yang_obj_names_scope_t *outer;
};

// Whether an object named name may already be found in que (true when que has no table).
bool yang_obj_name_may_clash(const dlq_hdr_t *que, const xmlChar *name);
// Records an object just put into que: its name and, for a choice, the names its cases hold.
void yang_obj_note_added(const dlq_hdr_t *que, const obj_template_t *obj);
// Records in the table of mod's top-level queue every name its duplicate check searches: the
// queue's own and the top levels of the submodules it includes and of its main module.
// Called once a scope for &mod->datadefQ is open, before the body is read.
void yang_obj_note_module_top(qmx_module_t *mod);

// ---- the statement skeleton the readers of this family share

// Where one statement's object goes.
struct yang_obj_place_t {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    dlq_hdr_t *que;
    obj_template_t *parent;
    grp_template_t *grp;  // only for a statement directly inside a grouping
};

// Clauses allowed once per statement: set when the first one was read.
struct yang_obj_seen_t {
    boolean when = false, units = false, defval = false, config = false, mandatory = false;
    boolean presence = false, key = false, minel = false, maxel = false, ordered = false;
    boolean status = false, descr = false, ref = false;
};

// Sub-statements shared by several kinds, as bits of the mask a reader accepts.
inline constexpr uint32_t YANG_OBJ_WHEN = 0x1;
inline constexpr uint32_t YANG_OBJ_IFFEATURE = 0x2;
inline constexpr uint32_t YANG_OBJ_MUST = 0x4;
inline constexpr uint32_t YANG_OBJ_CONFIG = 0x8;
inline constexpr uint32_t YANG_OBJ_MANDATORY = 0x10;
inline constexpr uint32_t YANG_OBJ_STATUS = 0x20;
inline constexpr uint32_t YANG_OBJ_DESCR = 0x40;  // description and reference
inline constexpr uint32_t YANG_OBJ_TYPEDEF = 0x80;
inline constexpr uint32_t YANG_OBJ_GROUPING = 0x100;

// A YANG 1.0 module: the 1.1 statements are refused.
bool yang_obj_is_v1(const qmx_module_t *mod);
// Whether the current token is the keyword.
bool yang_obj_is_kw(const tk_token_t *tk, const char *kw);
// A new object of the kind at the current token, with parent, grouping, namespace and the
// top-level flags set; null after reporting 3.
obj_template_t *yang_obj_new_object(const yang_obj_place_t &pl, obj_kind_t kind);
// The identifier argument into the kind record's name.
status_t yang_obj_read_name(const yang_obj_place_t &pl, obj_template_t *obj);
// After an identifier that was not there: backs up onto the '{' or ';' that stood in its
// place, so that the statement's body is still read.
void yang_obj_keep_block_start(tk_chain_t *tkc, status_t res);
// One shared sub-statement of the mask; false when the keyword is none of them.
bool yang_obj_common_substmt(const yang_obj_place_t &pl, obj_template_t *obj, yang_obj_seen_t &seen,
                             uint32_t mask, status_t *res);
// "Got ..., Expected: ..." for a keyword (246) or another token (245) the statement does not
// take; a refused keyword's statement is skipped. Returns the status, or a fatal skip status.
status_t yang_obj_refuse(const yang_obj_place_t &pl, const tk_token_t *tk, const char *expstr);
// The block of a statement whose '{' was read, up to its '}': extension usages go to the
// object, keywords to sub (which refuses what it does not take), other tokens are refused.
template <typename Sub>
status_t yang_obj_substmts(const yang_obj_place_t &pl, obj_template_t *obj, Sub sub) {
    return yang_consume_substmts(pl.tkc, pl.mod, nullptr, [&](tk_token_t *tk) -> status_t {
        if (tk->typ == TK_TT_MSTRING) {
            return yang_read_obj_appinfo(
                obj, [&](dlq_hdr_t *usages) { return qmx_consume_appinfo(pl.tkc, pl.mod, usages); });
        }
        if (tk->typ != TK_TT_TSTRING) {
            return yang_obj_refuse(pl, tk, "keyword");
        }
        return sub(tk);
    });
}
// The object's name is a valid identifier.
bool yang_obj_name_ok(const obj_template_t *obj);
// Frees the object and hands back a fatal status, or remembers another one in *last;
// true when the statement must end.
bool yang_obj_fatal(obj_template_t *obj, status_t res, status_t *last);
// The end of a statement: the object goes through the duplicate check and into the queue
// when its name is valid and addable holds, else it is freed. Returns the add status when
// that failed, else last.
status_t yang_obj_finish(const yang_obj_place_t &pl, obj_template_t *obj, bool addable, status_t last);

// A named node's statement: the object of the kind, its identifier, the '{' (required, or
// ';' or '{'), the block with sub(obj, tk) for each keyword, then finish(obj, last) (usually
// yang_obj_finish) once the block was read without a fatal status.
template <typename Sub, typename Finish>
status_t yang_obj_read_node(const yang_obj_place_t &pl, obj_kind_t kind, bool brace_required, Sub sub,
                            Finish finish) {
    obj_template_t *obj = yang_obj_new_object(pl, kind);
    if (!obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t last = NO_ERR;
    if (yang_obj_fatal(obj, yang_obj_read_name(pl, obj), &last)) {
        return last;
    }
    boolean done = false;
    status_t res = brace_required ? qmx_consume_token(pl.tkc, pl.mod, TK_TT_LBRACE)
                                  : consume_semi_lbrace(pl.tkc, pl.mod, obj, &done);
    if (yang_obj_fatal(obj, res, &last)) {
        return last;
    }
    if (!done) {
        const yang_obj_names_scope_t children(obj->kind == OBJ_KIND_CHOICE ? nullptr : obj_get_datadefQ(obj));
        res = yang_obj_substmts(pl, obj, [&](tk_token_t *tk) { return sub(obj, tk); });
        if (yang_obj_fatal(obj, res, &last)) {
            return last;
        }
    }
    return finish(obj, last);
}

// One token of a block read by keyword: a keyword goes to keyword, an extension usage to the
// object; another token is reported against expstr and yields bad.
template <typename Kw>
status_t yang_obj_keyword_substmt(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, tk_token_t *tk,
                                  const char *expstr, status_t bad, Kw keyword) {
    switch (tk->typ) {
        case TK_TT_TSTRING:
            return keyword(tk);
        case TK_TT_MSTRING:
            return yang_read_obj_appinfo(
                obj, [&](dlq_hdr_t *usages) { return qmx_consume_appinfo(tkc, mod, usages); });
        default:
            qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, expstr);
            return bad;
    }
}

// What follows an augment's or uses' argument: ';', or a block read by keyword, where any
// other token (and the end of the tokens) is reported against expstr. res, the status of the
// argument, is kept unless a later status replaces it.
template <typename Kw>
status_t yang_obj_keyword_body(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, status_t res,
                               const char *expstr, Kw keyword) {
    boolean done = false;
    res = yang_obj_later(res, consume_semi_lbrace(tkc, mod, obj, &done));
    if (yang_fatal_status(res) || done) {
        return res;
    }
    auto sub = [&](tk_token_t *tk) {
        return yang_obj_keyword_substmt(tkc, mod, obj, tk, expstr, ERR_WRONG_TOKEN_TYPE, keyword);
    };
    return yang_obj_later(res, yang_consume_substmts(tkc, mod, expstr, sub));
}
