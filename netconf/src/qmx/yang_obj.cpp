/*
 * Turns data definition statements into object templates and puts them on the queue of their
 * parent, grouping or module. A keyword table picks the reader for a statement, and the skeleton
 * functions are the steps readers share: create the object, read its name, open its block, take
 * common sub-statements, then add or free it. Adding looks for a clash of names first, and a
 * thread-local stack of name sets spares that search when the name is new. The last functions
 * limit the depth and total number of copied objects, with the running total kept in the parser
 * control block.
 */
#include "yang_obj.h"

#include <string_view>

#include "log.h"
#include "obj_access.h"
#include "obj_flags.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_diag.h"
#include "qmx_modutil.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "xpath.h"
#include "xpath1.h"
#include "yang.h"
#include "yang_feature.h"
#include "yang_grp.h"
#include "yang_obj_choice.h"
#include "yang_obj_node.h"
#include "yang_obj_rpc.h"
#include "yang_obj_uses.h"
#include "yang_pcb.h"
#include "yang_typ.h"

namespace {

// The fields of a kind record that the shared sub-statements fill; null where the kind has none.
struct kind_slots_t {
    xmlChar **name = nullptr;
    xmlChar **descr = nullptr;
    xmlChar **ref = nullptr;
    qmx_status_t *status = nullptr;
    dlq_hdr_t *mustQ = nullptr;
    bool leaf_musts = false;  // a leaf's or leaf-list's must queue, made with its first must
    bool leaf_ref = false;    // a leaf's reference, in the side record made with it
    dlq_hdr_t *typedefQ = nullptr;
    dlq_hdr_t *groupingQ = nullptr;
};

// For records that have all four text fields. The slots point into the record itself, so they are
// good only as long as the object lives.
template <typename Rec>
kind_slots_t texts_of(Rec *r) {
    kind_slots_t s;
    s.name = &r->name;
    s.descr = &r->descr;
    s.ref = &r->ref;
    s.status = &r->status;
    return s;
}

// Finds the fields for the object's kind, so that the shared sub-statements need no code per kind.
// A slot left null makes yang_obj_common_substmt decline that sub-statement.
kind_slots_t kind_slots(obj_template_t *obj) {
    kind_slots_t s;
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
        // anyxml and anydata keep their data in the same record as a leaf.
        case OBJ_KIND_LEAF:
            s.name = &obj->def.leaf->name;
            s.descr = &obj->def.leaf->descr;
            s.status = &obj->def.leaf->status;
            s.leaf_musts = true;
            s.leaf_ref = true;
            break;
        case OBJ_KIND_LEAF_LIST:
            s.name = &obj->def.leaflist->name;
            s.descr = &obj->def.leaflist->descr;
            s.status = &obj->def.leaflist->status;
            s.leaf_musts = true;
            s.leaf_ref = true;
            break;
        case OBJ_KIND_CONTAINER:
            s = texts_of(obj->def.container);
            s.mustQ = &obj->def.container->mustQ;
            // The must queue is part of the record and its address is taken, while the typedef and
            // grouping queues are pointers held by it. If such a pointer is null, the
            // sub-statement is declined.
            s.typedefQ = obj->def.container->typedefQ;
            s.groupingQ = obj->def.container->groupingQ;
            break;
        case OBJ_KIND_LIST:
            s = texts_of(obj->def.list);
            s.mustQ = &obj->def.list->mustQ;
            s.typedefQ = obj->def.list->typedefQ;
            s.groupingQ = obj->def.list->groupingQ;
            break;
        case OBJ_KIND_CHOICE:
            s = texts_of(obj->def.choic);
            break;
        case OBJ_KIND_CASE:
            s = texts_of(obj->def.cas);
            break;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            s = texts_of(obj->def.rpc);
            s.typedefQ = obj->def.rpc->typedefQ;
            s.groupingQ = obj->def.rpc->groupingQ;
            break;
        case OBJ_KIND_RPCIO:
            // This record gives no description, reference or status slot, so those statements are
            // declined under input and output.
            s.name = &obj->def.rpcio->name;
            s.mustQ = &obj->def.rpcio->mustQ;
            s.typedefQ = obj->def.rpcio->typedefQ;
            s.groupingQ = obj->def.rpcio->groupingQ;
            break;
        case OBJ_KIND_USES:
            // Neither uses nor augment gets a name slot; calling yang_obj_read_name on one returns
            // ERR_INT_INVALID_VALUE.
            s.descr = &obj->def.uses->descr;
            s.ref = &obj->def.uses->ref;
            s.status = &obj->def.uses->status;
            break;
        case OBJ_KIND_AUGMENT:
            s.descr = &obj->def.augment->descr;
            s.ref = &obj->def.augment->ref;
            s.status = &obj->def.augment->status;
            break;
        case OBJ_KIND_NOTIF:
            s = texts_of(obj->def.notif);
            s.mustQ = &obj->def.notif->mustQ;
            s.typedefQ = obj->def.notif->typedefQ;
            s.groupingQ = obj->def.notif->groupingQ;
            break;
        default:
            break;
    }
    return s;
}

// config and mandatory: the set bit always, the value bit for true.
status_t consume_flag(const yang_obj_place_t &pl, obj_template_t *obj, boolean *dupflag, uint32_t setbit,
                      uint32_t valbit) {
    // Taken before the read, since the reader is handed the flag and may set it.
    const boolean had = *dupflag;
    boolean val = false;
    status_t res = yang_read_obj_appinfo(
        obj, [&](dlq_hdr_t *usages) { return yang_consume_boolean(pl.tkc, pl.mod, &val, dupflag, usages); });
    // The first good value wins: a repeat or a failed read leaves the object's flags as they were.
    if (!had && res == NO_ERR) {
        obj->flags |= setbit;
        // The value bit has to be cleared for false, not just left alone. A top-level object
        // starts with OBJ_FL_CONFIG set, so "config false" must remove it while OBJ_FL_CONFSET
        // stays.
        obj->flags = val ? (obj->flags | valbit) : (obj->flags & ~valbit);
    }
    return res;
}

status_t consume_status(const yang_obj_place_t &pl, obj_template_t *obj, qmx_status_t *status,
                        boolean *dupflag) {
    // The reader works on an int32_t, so the enum goes through a local. It starts with the present
    // status, which therefore survives if the reader writes nothing.
    int32_t val = static_cast<int32_t>(*status);
    status_t res = yang_read_obj_appinfo(
        obj, [&](dlq_hdr_t *usages) { return yang_consume_status(pl.tkc, pl.mod, &val, dupflag, usages); });
    *status = static_cast<qmx_status_t>(val);
    return res;
}

// ---------------------------------------------------------------- keyword dispatch

constexpr const char *DATADEF_EXPSTR =
    "anyxml, container, leaf, leaf-list, list, choice, uses,or augment keyword";

using datadef_reader_t = status_t (*)(const yang_obj_place_t &pl);

// The wrappers from here on fit readers with other parameters to the one signature the table
// needs. The last argument of the anyxml and rpc readers picks between two statements that share a
// reader.
status_t read_anyxml(const yang_obj_place_t &pl) {
    return consume_anyxml(pl, false);
}
status_t read_anydata(const yang_obj_place_t &pl) {
    return consume_anyxml(pl, true);
}
status_t read_uses(const yang_obj_place_t &pl) {
    return consume_uses(pl.pcb, pl.tkc, pl.mod, pl.que, pl.parent, pl.grp);
}
status_t read_action(const yang_obj_place_t &pl) {
    return consume_rpc(pl.pcb, pl.tkc, pl.mod, pl.que, pl.parent, pl.grp, true);
}
status_t read_notification(const yang_obj_place_t &pl) {
    return consume_notification(pl.pcb, pl.tkc, pl.mod, pl.que, pl.parent, pl.grp);
}

struct datadef_entry_t {
    std::string_view keyword;
    datadef_reader_t read;
    // Set for keywords that YANG 1.1 added; a version 1 module is treated as if they did not
    // exist.
    bool v11_only;
};

constexpr datadef_entry_t datadef_table[] = {
    {"anyxml", read_anyxml, false},  {"container", consume_container, false},
    {"leaf", consume_leaf, false},   {"leaf-list", consume_leaflist, false},
    {"list", consume_list, false},   {"choice", consume_choice, false},
    {"uses", read_uses, false},      {"action", read_action, true},
    {"anydata", read_anydata, true}, {"notification", read_notification, true},
};

// Null covers three cases: a token that is no plain string, an unknown keyword, and a 1.1 keyword
// in a version 1 module. The caller reports them all as unexpected.
datadef_reader_t datadef_reader(const qmx_module_t *mod, const tk_token_t *tk) {
    if (tk->typ != TK_TT_TSTRING) {
        return nullptr;
    }
    const std::string_view kw(to_char(tk->val));
    for (const auto &e : datadef_table) {
        // The whole keyword is compared, so "leaf-list" is not taken for "leaf" and the order of
        // the table does not matter.
        if (e.keyword == kw) {
            return (e.v11_only && yang_obj_is_v1(mod)) ? nullptr : e.read;
        }
    }
    return nullptr;
}

status_t consume_datadef(const yang_obj_place_t &pl) {
    tk_token_t *tk = tk_cur_token(pl.tkc);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (datadef_reader_t read = datadef_reader(pl.mod, tk)) {
        return read(pl);
    }
    // A string token could have been a keyword, so its value is wrong; with other tokens it is the
    // type.
    const status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    log_error("\nError: '%s' token not allowed here",
              tk->val ? to_char(tk->val) : tk_get_token_name(tk->typ));
    yang_report_unexpected(pl.tkc, pl.mod, res, DATADEF_EXPSTR);
    // Moves past the refused statement so that the caller can go on with the next one, unless the
    // skip fails fatally.
    status_t skipres = yang_skip_statement(pl.tkc, pl.mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

// ---------------------------------------------------------------- adding

thread_local yang_obj_names_scope_t *innermost_scope = nullptr;

// Walks from the innermost scope outwards. Null means that no names are being collected for this
// queue and it has to be searched.
yang_obj_names_scope_t *scope_of(const dlq_hdr_t *que) {
    for (yang_obj_names_scope_t *sc = innermost_scope; sc; sc = sc->outer) {
        if (sc->que == que) {
            return sc;
        }
    }
    return nullptr;
}

// The names a search of the queue finds through a choice: its own, its cases' and theirs.
void note_choice_names(yang_obj_names_scope_t *sc, const obj_template_t *choic) {
    // A choice and its cases do not appear in instance data, so the nodes inside them share one
    // name space with the siblings of the choice.
    for (auto *cas = dlq_firstRec<obj_template_t>(choic->def.choic->caseQ); cas; cas = dlq_nextRec(cas)) {
        if (const xmlChar *name = obj_get_name(cas)) {
            sc->names.insert(to_char(name));
        }
        for (auto *child = dlq_firstRec<obj_template_t>(cas->def.cas->datadefQ); child;
             child = dlq_nextRec(child)) {
            // Goes through the general function so that a choice nested in the case is opened up
            // as well, still under the same queue.
            yang_obj_note_added(sc->que, child);
        }
    }
}

// The object an addition would clash with.
obj_template_t *find_clash(qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj) {
    const xmlChar *modname = qmx_get_modname(mod);
    const xmlChar *name = obj_get_name(obj);
    // An unnamed object cannot clash. When a scope is open for the queue and has not seen the
    // name, the search is skipped, which saves a walk over the siblings for each object added.
    if (!name || !yang_obj_name_may_clash(que, name)) {
        return nullptr;
    }
    // The module's top queue goes through the lookup that takes the module; other queues are
    // searched on their own.
    obj_template_t *found = que == &mod->datadefQ ? obj_find_template_top(mod, modname, name)
                                                  : obj_find_template_test(que, modname, name);
    // A top-level database object gets one more search across the module if the first found
    // nothing.
    if (!found && obj_is_top(obj) && obj_is_data_db(obj)) {
        found = obj_find_template_all(mod, modname, name);
    }
    // Finding the object itself is not a clash.
    return found != obj ? found : nullptr;
}

// Takes over obj: it ends up on the queue or, if its name is taken, is freed. The caller must not
// use it after a duplicate was reported.
status_t add_object(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj) {
    if (obj_template_t *found = find_clash(mod, que, obj)) {
        const char *name = to_char(obj_get_name(obj));
        // A found object without a module is treated as local, which also keeps the other message
        // from following a null pointer.
        if (found->tkerr.mod == mod || !found->tkerr.mod) {
            log_error("\nError: object '%s' already defined at line %u", name, found->tkerr.linenum);
        } else {
            log_error("\nError: object '%s' already defined in [sub]module '%s' at line %u", name,
                      to_char(found->tkerr.mod->name), found->tkerr.linenum);
        }
        // An object that came from a uses is reported at the uses statement, because that is the
        // line that brings the two names together.
        qmx_error_t *pos = obj_usesobj(obj) ? &obj_usesobj(obj)->tkerr : &obj->tkerr;
        yang_obj_print_error(tkc, mod, pos, ERR_DUPLICATE_ENTRY);
        obj_free_template(obj);
        return ERR_DUPLICATE_ENTRY;
    }
    status_t res = yang_obj_enque(tkc, mod, que, obj, &obj->tkerr);
    // Noted whatever the status is: yang_obj_enque links the object before its only failure can
    // happen, so the object is a sibling either way.
    yang_obj_note_added(que, obj);
    return res;
}

}  // namespace

// ---------------------------------------------------------------- sibling names

yang_obj_names_scope_t::yang_obj_names_scope_t(const dlq_hdr_t *q) : que(q), outer(innermost_scope) {
    // Scopes form a stack through outer, so they have to end in the reverse order of their
    // creation, as local variables do.
    innermost_scope = this;
}

yang_obj_names_scope_t::~yang_obj_names_scope_t() {
    innermost_scope = outer;
}

// False is a firm answer and true means that a search is needed. This holds only if each object
// put on the queue during the scope is noted; one that was missed would let a duplicate through.
bool yang_obj_name_may_clash(const dlq_hdr_t *que, const xmlChar *name) {
    const yang_obj_names_scope_t *sc = scope_of(que);
    return !sc || !name || sc->names.contains(to_char(name));
}

// Adds the names that obj makes visible in the queue, and does nothing if no scope is open for it.
// A choice c with a case a holding a leaf x adds all three: c, a and x.
void yang_obj_note_added(const dlq_hdr_t *que, const obj_template_t *obj) {
    yang_obj_names_scope_t *sc = que ? scope_of(que) : nullptr;
    if (!sc) {
        return;
    }
    if (const xmlChar *name = obj_has_name(obj) ? obj_get_name(obj) : nullptr) {
        sc->names.insert(to_char(name));
    }
    if (obj->kind == OBJ_KIND_CHOICE) {
        note_choice_names(sc, obj);
    } else if (obj->kind == OBJ_KIND_CASE) {
        // The children of a case are visible next to the case itself, so they are noted under the
        // same queue.
        for (auto *child = dlq_firstRec<obj_template_t>(obj->def.cas->datadefQ); child;
             child = dlq_nextRec(child)) {
            yang_obj_note_added(que, child);
        }
    }
}

// Fills the open scope of the module's top queue with the names already defined around it. It has
// to be called after that scope is created, because without one yang_obj_note_added drops the
// names.
void yang_obj_note_module_top(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    const auto note_all = [mod](qmx_module_t *from) {
        if (!from) {
            return;
        }
        for (auto *obj = dlq_firstRec<obj_template_t>(&from->datadefQ); obj; obj = dlq_nextRec(obj)) {
            // The names go under mod's own queue, whichever module they come from, since that is
            // the queue new objects are checked against.
            yang_obj_note_added(&mod->datadefQ, obj);
        }
    };
    note_all(mod);
    // A submodule may turn up both here and on allincQ; noting its names twice changes no answer.
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        note_all(qmx_get_include_submod(mod, inc));
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        note_all(node->submod);
    }
    // Submodules share the name space of the module they belong to, so its top-level names count
    // too.
    if (!mod->ismod) {
        note_all(qmx_get_parent_mod(mod));
    }
}

// ---------------------------------------------------------------- skeleton

bool yang_obj_is_v1(const qmx_module_t *mod) {
    // A null module is treated as not being version 1.
    return mod && mod->langver == 1;
}

// A null token or one without a value is simply no match, so this can be called at the end of the
// chain.
bool yang_obj_is_kw(const tk_token_t *tk, const char *kw) {
    return tk && tk->typ == TK_TT_TSTRING && tk->val && std::string_view(to_char(tk->val)) == kw;
}

// Creates the object at the current token, which should still be the statement's keyword so that
// errors point there. At the end of the chain the position is 0, 0.
obj_template_t *yang_obj_new_object(const yang_obj_place_t &pl, obj_kind_t kind) {
    obj_template_t *obj = obj_new_template(kind);
    if (!obj) {
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return nullptr;
    }
    const tk_token_t *tk = tk_cur_token(pl.tkc);
    qmx_set_error(&obj->tkerr, pl.mod, tk ? tk->linenum : 0, tk ? tk->linepos : 0);
    obj->parent = pl.parent;
    if (obj_set_grp(obj, pl.grp) != NO_ERR) {
        obj_free_template(obj);
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return nullptr;
    }
    obj->nsid = pl.mod->nsid;
    // Top-level objects start as configuration, with the setting marked as made; a config
    // statement can still change the value. A case on that queue gets none of these flags.
    if (pl.que == &pl.mod->datadefQ && kind != OBJ_KIND_CASE) {
        obj->flags |= OBJ_FL_TOP | OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    }
    return obj;
}

status_t yang_obj_read_name(const yang_obj_place_t &pl, obj_template_t *obj) {
    xmlChar **name = kind_slots(obj).name;
    // Kinds without a name have no place to put the argument.
    if (!name) {
        return ERR_INT_INVALID_VALUE;
    }
    status_t res = yang_consume_id_string(pl.tkc, pl.mod, name);
    yang_obj_keep_block_start(pl.tkc, res);
    return res;
}

// Backing up one token lets the next advance land on the '{' or ';' again. With another status or
// token the chain is left as it is.
void yang_obj_keep_block_start(tk_chain_t *tkc, status_t res) {
    // A missing argument leaves the chain on the '{' or ';': the statement is still read.
    const tk_token_t *tk = tk_cur_token(tkc);
    if (res == ERR_WRONG_TOKEN_TYPE && tk && (tk->typ == TK_TT_LBRACE || tk->typ == TK_TT_SEMICOL)) {
        tk_backup(tkc);
    }
}

bool yang_obj_name_ok(const obj_template_t *obj) {
    const xmlChar *name = obj_get_name(obj);
    return name && qmx_valid_name2(name);
}

// True means that obj has been freed and the caller must return at once. A lesser error is only
// remembered in *last, where a later one replaces it, and a success does not clear it.
bool yang_obj_fatal(obj_template_t *obj, status_t res, status_t *last) {
    if (yang_fatal_status(res)) {
        obj_free_template(obj);
        *last = res;
        return true;
    }
    if (res != NO_ERR) {
        *last = res;
    }
    return false;
}

// The last step for an object, which takes it over on each path. It is freed when the caller found
// it unfit or its name is invalid, and otherwise goes through the clash check.
status_t yang_obj_finish(const yang_obj_place_t &pl, obj_template_t *obj, bool addable, status_t last) {
    if (!addable || !yang_obj_name_ok(obj)) {
        obj_free_template(obj);
        return last;
    }
    status_t res = add_object(pl.tkc, pl.mod, pl.que, obj);
    // An error from adding outranks one remembered from the sub-statements.
    return res != NO_ERR ? res : last;
}

// For a sub-statement the reader does not know. The token must not be null.
status_t yang_obj_refuse(const yang_obj_place_t &pl, const tk_token_t *tk, const char *expstr) {
    // A token that is no string starts no statement, so there is nothing to skip and the chain
    // stays where it is.
    if (tk->typ != TK_TT_TSTRING) {
        yang_report_unexpected(pl.tkc, pl.mod, ERR_WRONG_TOKEN_TYPE, expstr);
        return ERR_WRONG_TOKEN_TYPE;
    }
    yang_report_unexpected(pl.tkc, pl.mod, ERR_WRONG_TOKEN_VALUE, expstr);
    status_t skipres = yang_skip_statement(pl.tkc, pl.mod);
    return yang_fatal_status(skipres) ? skipres : ERR_WRONG_TOKEN_VALUE;
}

namespace {

// A leaf or leaf-list keeps its reference in its side record, made only for a reference that
// is kept.
status_t consume_reference(const yang_obj_place_t &pl, obj_template_t *obj, const kind_slots_t &s,
                           boolean *dupflag) {
    xmlChar **slot = s.ref;
    // The side record is asked for only when descriptions are saved; otherwise the slot of a leaf
    // stays null. A null answer means that the record could not be allocated.
    if (s.leaf_ref && qmx_get_save_descriptions() && !(slot = obj_get_reference_addr(obj))) {
        return ERR_INT_MALLOC_FAILED;
    }
    return yang_read_obj_appinfo(
        obj, [&](dlq_hdr_t *usages) { return yang_consume_descr(pl.tkc, pl.mod, slot, dupflag, usages); });
}

}  // namespace

// Tries the current token against the sub-statements named in mask. True means that it was handled
// and *res has the outcome. False means that nothing was read and *res is untouched, so the caller
// can try its own keywords.
bool yang_obj_common_substmt(const yang_obj_place_t &pl, obj_template_t *obj, yang_obj_seen_t &seen,
                             uint32_t mask, status_t *res) {
    const tk_token_t *tk = tk_cur_token(pl.tkc);
    const kind_slots_t s = kind_slots(obj);
    // Both the caller's mask and the token have to agree. Description and reference share the
    // YANG_OBJ_DESCR bit, but each has its own flag for repeats.
    auto is = [&](uint32_t bit, const char *kw) { return (mask & bit) && yang_obj_is_kw(tk, kw); };
    if (is(YANG_OBJ_WHEN, "when")) {
        *res = yang_consume_when(pl.tkc, pl.mod, obj, &seen.when);
    } else if (is(YANG_OBJ_IFFEATURE, "if-feature")) {
        *res = yang_feature_consume_obj_iffeature(pl.tkc, pl.mod, obj);
    } else if (is(YANG_OBJ_MUST, "must") && (s.mustQ || s.leaf_musts)) {
        // The must queue of a leaf is made on demand, so most leaves do not carry one; a null
        // result is a failed allocation.
        dlq_hdr_t *mustQ = s.leaf_musts ? obj_make_mustQ(obj) : s.mustQ;
        *res = !mustQ ? ERR_INT_MALLOC_FAILED : yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_must(pl.pcb, pl.tkc, pl.mod, mustQ, usages, true);
        });
    } else if (is(YANG_OBJ_CONFIG, "config")) {
        *res = consume_flag(pl, obj, &seen.config, OBJ_FL_CONFSET, OBJ_FL_CONFIG);
    } else if (is(YANG_OBJ_MANDATORY, "mandatory")) {
        *res = consume_flag(pl, obj, &seen.mandatory, OBJ_FL_MANDSET, OBJ_FL_MANDATORY);
    } else if (is(YANG_OBJ_STATUS, "status") && s.status) {
        *res = consume_status(pl, obj, s.status, &seen.status);
    } else if (is(YANG_OBJ_DESCR, "description") && s.descr) {
        *res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_descr(pl.tkc, pl.mod, s.descr, &seen.descr, usages);
        });
    } else if (is(YANG_OBJ_DESCR, "reference") && (s.ref || s.leaf_ref)) {
        *res = consume_reference(pl, obj, s, &seen.ref);
    } else if (is(YANG_OBJ_TYPEDEF, "typedef") && s.typedefQ) {
        *res = yang_typ_consume_typedef(pl.pcb, pl.tkc, pl.mod, s.typedefQ);
    } else if (is(YANG_OBJ_GROUPING, "grouping") && s.groupingQ) {
        *res = yang_grp_consume_grouping(pl.pcb, pl.tkc, pl.mod, s.groupingQ, obj);
    } else {
        // Also reached for a known keyword when the object's kind has no slot for it.
        return false;
    }
    return true;
}

// *done tells the caller to read no sub-statements, either because the statement ended with ';' or
// because opening the block failed. The returned status tells the two apart.
status_t consume_semi_lbrace(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean *done) {
    QMX_RET_IF_MISSING(!tkc || !obj || !done, ERR_MISSING_PARAMETER);
    boolean block = false;
    status_t res = yang_consume_block_open(tkc, mod, &block);
    *done = res != NO_ERR || !block;
    if (res == NO_ERR && !block) {
        // Set for a ';' ending; a statement that opened a block does not get the flag here, even
        // if the block turns out to hold nothing.
        obj->flags |= OBJ_FL_EMPTY;
    }
    return res;
}

// ---------------------------------------------------------------- entry points

status_t yang_obj_consume_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                  obj_template_t *parent) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !que, ERR_MISSING_PARAMETER);
    // Outside a grouping: the null in the last place leaves the new objects without one.
    return consume_datadef({pcb, tkc, mod, que, parent, nullptr});
}

status_t yang_obj_consume_datadef_grp(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                      obj_template_t *parent, grp_template_t *grp) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !que || !grp, ERR_MISSING_PARAMETER);
    return consume_datadef({pcb, tkc, mod, que, parent, grp});
}

status_t yang_obj_consume_rpc(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod, ERR_MISSING_PARAMETER);
    // The false asks the shared reader for an rpc rather than an action. It goes on the module's
    // top queue and has no parent.
    return consume_rpc(pcb, tkc, mod, &mod->datadefQ, nullptr, nullptr, false);
}

status_t yang_obj_consume_notification(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod, ERR_MISSING_PARAMETER);
    return consume_notification(pcb, tkc, mod, &mod->datadefQ, nullptr, nullptr);
}

status_t yang_obj_consume_yangdata_container(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                             dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !que, ERR_INVALID_VALUE);
    // The earlier state is put back rather than cleared, so a container read while the flag was
    // already set leaves it set. It is restored after a failed read as well.
    const boolean was = yang_is_in_yangdata(pcb);
    yang_set_in_yangdata(pcb, true);
    status_t res = consume_container({pcb, tkc, mod, que, nullptr, nullptr});
    yang_set_in_yangdata(pcb, was);
    return res;
}

// For objects that were built elsewhere, such as copies. Once the parameters pass, obj belongs to
// this call, which frees it if the name is already taken.
status_t yang_obj_add_object(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !que || !obj, ERR_MISSING_PARAMETER);
    return add_object(tkc, mod, que, obj);
}

status_t yang_obj_enque(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, obj_template_t *obj,
                        qmx_error_t *errpos) {
    obj_set_qmx_flags(obj);
    dlq_enque(&obj->qhdr, que);
    // The ordered list of statements is kept only for top-level objects, and only when the module
    // asks for it.
    if (que != &mod->datadefQ || !mod->stmtmode) {
        return NO_ERR;
    }
    yang_stmt_t *stmt = yang_new_obj_stmt(obj);
    // obj is already on its queue at this point, so a caller that gets this error must not free
    // it.
    if (!stmt) {
        log_error("\nError: malloc failure for obj_stmt");
        if (errpos) {
            return yang_obj_print_error(tkc, mod, errpos, ERR_INT_MALLOC_FAILED);
        }
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&stmt->qhdr, &mod->stmtQ);
    return NO_ERR;
}

status_t yang_obj_print_error(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    return yang_report_at(tkc, mod, tkerr, res);
}

namespace {

// The levels of the tree at obj, counted no further than limit + 1: the recursion never goes
// deeper than the bound, whatever the tree.
uint32_t tree_height(obj_template_t *obj, uint32_t limit) {
    // Takes the tallest child and adds one for obj. With limit 2 and a chain of four levels, the
    // third level is called with limit 0 and gives 1, the second gives 2 and the top gives 3,
    // which is limit + 1 and means too deep.
    uint32_t below = 0;
    dlq_hdr_t *childQ = limit > 0 ? obj_get_datadefQ(obj) : nullptr;
    // Once one child reaches the limit the answer is already too deep, and the other siblings need
    // no visit.
    for (auto *child = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr; child && below < limit;
         child = dlq_nextRec(child)) {
        const uint32_t h = tree_height(child, limit - 1);
        below = h > below ? h : below;
    }
    return below + 1;
}

// The named nodes of the tree at obj, counted no further than limit + 1.
uint32_t tree_size(obj_template_t *obj, uint32_t limit) {
    // obj counts as one. With limit 3 and five leaves below it, size goes 1, 2, 3, 4 and the loop
    // stops, so the result is limit + 1 and not 6.
    uint32_t size = 1;
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    for (auto *child = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr; child && size <= limit;
         child = dlq_nextRec(child)) {
        if (obj_has_name(child)) {
            // The loop condition keeps size at or below limit here, so the subtraction cannot
            // wrap. The child adds at most one more than what is left, which bounds the sum. An
            // unnamed child is left out together with what is below it.
            size += tree_size(child, limit - size);
        }
    }
    return size;
}

}  // namespace

// Counts obj and its ancestors below the root; null gives 0. It stops at YANG_MAX_NESTING + 1,
// enough to tell that the limit is passed however long the parent chain is.
uint32_t yang_obj_level(const obj_template_t *obj) {
    uint32_t level = 0;
    for (const obj_template_t *cur = obj; cur && !obj_is_root(cur) && level <= YANG_MAX_NESTING;
         cur = cur->parent) {
        level++;
    }
    return level;
}

// Checks before a copy is made whether tree would still fit under parent, with extra levels in
// between. Were the limit 10 and 8 levels used above, a tree of height 2 would pass and one of
// height 3 would be refused.
status_t yang_obj_check_nesting(tk_chain_t *tkc, qmx_module_t *mod, const obj_template_t *parent,
                                obj_template_t *tree, uint32_t extra, qmx_error_t *pos) {
    QMX_RET_IF_MISSING(!tkc || !mod || !tree, ERR_MISSING_PARAMETER);
    const uint32_t above = yang_obj_level(parent) + extra;
    // The first test has to come first: the values are unsigned, and the difference would wrap if
    // above were larger than the limit.
    if (above < YANG_MAX_NESTING && tree_height(tree, YANG_MAX_NESTING - above) <= YANG_MAX_NESTING - above) {
        return NO_ERR;
    }
    log_error("\nError: copy of '%s' nested deeper than %u levels", to_char(obj_get_name(tree)),
              YANG_MAX_NESTING);
    return yang_report_at(tkc, mod, pos, ERR_TOO_BIG);
}

// Charges a copy of tree against the total for the whole parse, before the copy is made. Were the
// limit 100 with 90 used, a tree of 10 would pass and bring the total to 100, and the next would
// be refused, as its root alone counts as one.
status_t yang_obj_count_copy(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *tree,
                             const char *what, const xmlChar *arg, qmx_error_t *pos) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !tree || !what, ERR_MISSING_PARAMETER);
    // The limit was passed earlier and reported then, so further copies are refused without a new
    // message. The test also keeps the subtraction below from wrapping.
    if (pcb->expand_copies > YANG_MAX_EXPANDED_NODES) {
        return ERR_TOO_BIG;
    }
    const uint32_t left = YANG_MAX_EXPANDED_NODES - pcb->expand_copies;
    const uint32_t size = tree_size(tree, left);
    if (size <= left) {
        pcb->expand_copies += size;
        return NO_ERR;
    }
    // Marks the total as passed, which brings later calls to the quiet return at the top, even for
    // a tree small enough to have fitted.
    pcb->expand_copies = YANG_MAX_EXPANDED_NODES + 1;
    // For a submodule the message names its parent module when there is one.
    const qmx_module_t *owner = (!mod->ismod && mod->parent) ? mod->parent : mod;
    log_error("\nError: %s '%s' makes module '%s' copy more than %u schema nodes", what,
              arg ? to_char(arg) : "", owner->name ? to_char(owner->name) : "", YANG_MAX_EXPANDED_NODES);
    return yang_report_at(tkc, mod, pos, ERR_TOO_BIG);
}
