/*
 * Reads refine statements, ties each to the node it changes and folds together those that change
 * the same node. consume_refine builds the object and appends it to the datadefQ of its uses.
 * resolve_refines later looks up each target, stores it in targobj and checks that the target's
 * kind takes the given sub-statements and defaults. merge_refines groups by targobj, so it has
 * work to do once resolving has run. The keyword positions saved while reading serve all three
 * stages: they show which statements were given and where to report an error.
 */
#include "yang_obj_refine.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "grp.h"
#include "log.h"
#include "obj_access.h"
#include "obj_flags.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_scope.h"
#include "obj_walk.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_stmt_extra.h"
#include "typ_base.h"
#include "val_simval.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath_path.h"
#include "yang.h"
#include "yang_feature.h"
#include "yang_obj.h"
#include "yang_obj_res.h"
#include "yang_obj_uses.h"

namespace {

constexpr const char *kRefineExp = "refine target";

void set_pos(qmx_error_t *pos, qmx_module_t *mod, const tk_token_t *tk) {
    qmx_set_error(pos, mod, tk->linenum, tk->linepos);
}

// A position doubles as the mark that its statement was given, which a value alone could not tell:
// "min-elements 0" is a real setting. This relies on mod staying null until mark stores a
// position.
bool present(const qmx_error_t &pos) {
    return pos.mod != nullptr;
}

// ---------------------------------------------------------------- reading

struct RefineReader {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *obj;
    obj_refine_t *ref;
    boolean descr_dup = false;
    boolean ref_dup = false;
    boolean presence_dup = false;
    boolean config_dup = false;
    boolean mandatory_dup = false;
    boolean min_dup = false;
    boolean max_dup = false;

    // The keyword position of a statement allowed once; a repeated one keeps the first's.
    void mark(qmx_error_t *pos, boolean dup, const tk_token_t *tk) {
        // Callers run this before the read that is handed the address of the same dup flag. Called
        // afterwards, it could find the flag already raised by the first statement and store no
        // position for it.
        if (!dup) {
            set_pos(pos, mod, tk);
        }
    }

    // Two flags hold three states: setbit says the statement was given and valbit holds its value.
    // "config false" sets OBJ_FL_CONFSET and clears OBJ_FL_CONFIG. The dup flag is copied before
    // the read, which may raise it, so that a repeated statement leaves the first value in place.
    status_t boolean_flag(boolean *dup, uint32_t setbit, uint32_t valbit) {
        boolean value = false;
        const boolean seen = *dup;
        status_t res = yang_read_obj_appinfo(
            obj, [&](dlq_hdr_t *usages) { return yang_consume_boolean(tkc, mod, &value, dup, usages); });
        if (res == NO_ERR && !seen) {
            obj->flags |= setbit;
            obj->flags = value ? (obj->flags | valbit) : (obj->flags & ~valbit);
        }
        return res;
    }

    // A refine may hold several defaults, as a leaf-list target can take them, so there is no dup
    // flag and each record carries its own position. Whether the target accepts one or many is
    // settled in check_substmts, when the target is known.
    status_t default_stmt(const tk_token_t *tk) {
        obj_defval_tk_t *dv = obj_new_defval_tk();
        if (!dv) {
            qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
            return ERR_INT_MALLOC_FAILED;
        }
        set_pos(&dv->tkerr, mod, tk);
        status_t res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_strclause(tkc, mod, &dv->defval, nullptr, usages);
        });
        // The record is still owned here and is freed unless it is queued. A read without error
        // that gave no text adds no default and returns NO_ERR.
        if (res != NO_ERR || !dv->defval) {
            obj_free_defval_tk(dv);
            return res;
        }
        dlq_enque(&dv->qhdr, &ref->defvalQ);
        return NO_ERR;
    }

    // In YANG 1.0 the statement is reported but NO_ERR is returned, like any other refused
    // keyword, so the rest of the refine is still read. A version that is neither 1.0 nor 1.1 is
    // an internal error.
    status_t iffeature(void) {
        if (mod->langver == QMX_YANG_VERSION10) {
            log_error("\nError: if-feature not allowed in YANG 1.0 refine-stmt");
            qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_VALUE, kRefineExp);
            return NO_ERR;
        }
        if (mod->langver != QMX_YANG_VERSION11) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        return yang_feature_consume_obj_iffeature(tkc, mod, obj);
    }

    status_t keyword(const tk_token_t *tk) {
        const std::string_view kw(to_char(tk->val));
        if (kw == "description") {
            mark(&ref->descr_tkerr, descr_dup, tk);
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_descr(tkc, mod, &ref->descr, &descr_dup, usages);
            });
        }
        if (kw == "reference") {
            mark(&ref->ref_tkerr, ref_dup, tk);
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_descr(tkc, mod, &ref->ref, &ref_dup, usages);
            });
        }
        if (kw == "presence") {
            mark(&ref->presence_tkerr, presence_dup, tk);
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(tkc, mod, &ref->presence, &presence_dup, usages);
            });
        }
        if (kw == "default") {
            return default_stmt(tk);
        }
        if (kw == "config") {
            mark(&ref->config_tkerr, config_dup, tk);
            return boolean_flag(&config_dup, OBJ_FL_CONFSET, OBJ_FL_CONFIG);
        }
        if (kw == "mandatory") {
            mark(&ref->mandatory_tkerr, mandatory_dup, tk);
            return boolean_flag(&mandatory_dup, OBJ_FL_MANDSET, OBJ_FL_MANDATORY);
        }
        if (kw == "min-elements") {
            mark(&ref->minelems_tkerr, min_dup, tk);
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_uint32(tkc, mod, &ref->minelems, &min_dup, usages);
            });
        }
        if (kw == "max-elements") {
            mark(&ref->maxelems_tkerr, max_dup, tk);
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_max_elements(tkc, mod, &ref->maxelems, &max_dup, usages);
            });
        }
        // Must statements add up on mustQ, so neither a dup flag nor a keyword position is kept in
        // the refine; each queued record has its own error_pos.
        if (kw == "must") {
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_must(pcb, tkc, mod, &ref->mustQ, usages, true);
            });
        }
        if (kw == "if-feature") {
            return iffeature();
        }
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_VALUE, kRefineExp);
        return NO_ERR;
    }

    // A refused token is reported but not held against the refine.
    status_t sub(tk_token_t *tk) {
        return yang_obj_keyword_substmt(tkc, mod, obj, tk, kRefineExp, NO_ERR,
                                        [this](const tk_token_t *t) { return keyword(t); });
    }
};

// ---------------------------------------------------------------- target checks

enum RefineBit : uint32_t {
    RB_PRESENCE = 0x1,
    RB_DEFAULT = 0x2,
    RB_MULTI_DEFAULT = 0x4,
    RB_CONFIG = 0x8,
    RB_MANDATORY = 0x10,
    RB_MINMAX = 0x20,
    RB_MUST = 0x40,
    // The union of the seven bits above, and also the sign for "this kind is not checked". A new
    // bit has to be included here, and no checked kind may be given the full set, or checked_kind
    // would pass it over.
    RB_ALL = 0x7f,
};

// What a refine may change on a target of each kind. Any node may take another config, and
// the anyxml and anydata nodes may take must statements as the other data nodes do.
uint32_t refinable(obj_kind_t kind) {
    switch (kind) {
        case OBJ_KIND_CONTAINER:
            return RB_PRESENCE | RB_CONFIG | RB_MUST;
        case OBJ_KIND_LEAF:
            return RB_DEFAULT | RB_CONFIG | RB_MANDATORY | RB_MUST;
        case OBJ_KIND_LEAF_LIST:
            return RB_DEFAULT | RB_MULTI_DEFAULT | RB_CONFIG | RB_MINMAX | RB_MUST;
        case OBJ_KIND_LIST:
            return RB_CONFIG | RB_MINMAX | RB_MUST;
        case OBJ_KIND_CHOICE:
            return RB_DEFAULT | RB_CONFIG | RB_MANDATORY;
        case OBJ_KIND_CASE:
            return RB_CONFIG;
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            return RB_CONFIG | RB_MANDATORY | RB_MUST;
        default:
            return RB_ALL;
    }
}

bool checked_kind(obj_kind_t kind) {
    return refinable(kind) != RB_ALL;
}

// Collects refusals rather than stopping at the first, so one pass reports each sub-statement that
// does not fit the target. Every refusal sets the same status, so it does not matter which comes
// last.
struct TargetCheck {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *target;
    uint32_t allowed;
    status_t res = NO_ERR;

    void refuse(const char *what, qmx_error_t *pos) {
        log_error("\nError: %s refinement on %s '%s'", what, to_char(obj_get_typestr(target)),
                  to_char(obj_get_name(target)));
        yang_obj_report_at(tkc, mod, pos, ERR_SPECIFIED_REFINEMENT_NOT_ALLOWED);
        res = ERR_SPECIFIED_REFINEMENT_NOT_ALLOWED;
    }

    void check(bool given, uint32_t bit, const char *what, qmx_error_t *pos) {
        if (given && !(allowed & bit)) {
            refuse(what, pos);
        }
    }
};

status_t check_substmts(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *robj, obj_template_t *target) {
    if (!checked_kind(target->kind)) {
        return NO_ERR;
    }
    obj_refine_t *ref = robj->def.refine;
    TargetCheck tc{tkc, mod, target, refinable(target->kind)};
    auto *firstdef = dlq_firstRec<obj_defval_tk_t>(&ref->defvalQ);
    // Either the text or the position is enough to count as given, so a presence whose text could
    // not be read is still refused on a wrong target.
    tc.check(ref->presence || present(ref->presence_tkerr), RB_PRESENCE, "'presence'", &ref->presence_tkerr);
    // At most one default error is reported. On a container the first default is at fault; on a
    // leaf, which has RB_DEFAULT but not RB_MULTI_DEFAULT, one default passes and the report goes
    // to the second.
    if (firstdef && !(tc.allowed & RB_DEFAULT)) {
        tc.refuse("'default'", &firstdef->tkerr);
    } else if (firstdef && dlq_nextRec(firstdef) && !(tc.allowed & RB_MULTI_DEFAULT)) {
        tc.refuse("multiple 'default'", &dlq_nextRec(firstdef)->tkerr);
    }
    tc.check(present(ref->config_tkerr), RB_CONFIG, "'config'", &ref->config_tkerr);
    tc.check(present(ref->mandatory_tkerr), RB_MANDATORY, "'mandatory'", &ref->mandatory_tkerr);
    tc.check(present(ref->minelems_tkerr), RB_MINMAX, "'min-elements'", &ref->minelems_tkerr);
    tc.check(present(ref->maxelems_tkerr), RB_MINMAX, "'max-elements'", &ref->maxelems_tkerr);
    if (!(tc.allowed & RB_MUST)) {
        // The cast requires the queue header to be the first member of xpath_pcb_t. Choice and
        // case are the checked kinds that get here, and each must is reported at its own place.
        for (dlq_hdr_t *node = dlq_headNode(&ref->mustQ); node; node = dlq_nextNode(node)) {
            tc.refuse("'must'", &reinterpret_cast<xpath_pcb_t *>(node)->error_pos);
        }
    }
    return tc.res;
}

// The one default of a leaf, or each default of a leaf-list, against the target's type.
status_t check_typed_defaults(tk_chain_t *tkc, qmx_module_t *mod, obj_refine_t *ref, obj_template_t *target) {
    const bool leaf = target->kind == OBJ_KIND_LEAF;
    typ_def_t *typdef = obj_get_typdef(target);
    status_t retres = NO_ERR;
    // Without a typdef nothing is checked. A bad default does not stop the loop, so a leaf-list
    // has each of its bad values reported, while the first error is the one returned.
    for (auto *dv = dlq_firstRec<obj_defval_tk_t>(&ref->defvalQ); dv && typdef; dv = dlq_nextRec(dv)) {
        // read with the prefixes of the refine's own text, which may be another submodule's
        status_t res = val_simval_ok_max(typdef, dv->defval, nullptr, yang_text_mod(mod, &dv->tkerr));
        if (res != NO_ERR) {
            log_error("\nError: %s refinement '%s' has invalid default value (%s)",
                      leaf ? "Leaf" : "Leaf-list", to_char(obj_get_name(target)), to_char(dv->defval));
            yang_obj_report_at(tkc, mod, &dv->tkerr, res);
            retres = retres != NO_ERR ? retres : res;
        }
        // Further defaults on a leaf were already refused by check_substmts, so their values are
        // not examined.
        if (leaf) {
            break;
        }
    }
    return retres;
}

// A refined choice default names a case; the case may not hold mandatory nodes.
status_t check_choice_default(tk_chain_t *tkc, qmx_module_t *mod, obj_refine_t *ref, obj_template_t *target) {
    // The queue must not be empty here, as dv is used without a test; check_defaults returns early
    // when it is.
    auto *dv = dlq_firstRec<obj_defval_tk_t>(&ref->defvalQ);
    obj_case_t *cas = obj_find_case(target->def.choic, obj_get_mod_name(target), dv->defval);
    if (!cas) {
        log_error("\nError: Refined choice default '%s' is not a valid case name", to_char(dv->defval));
        yang_obj_report_at(tkc, mod, &dv->tkerr, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    // Each named mandatory node directly in the case is reported at its own position, not at the
    // default statement, so one bad default can give several messages.
    for (auto *child = dlq_firstRec<obj_template_t>(cas->datadefQ); child; child = dlq_nextRec(child)) {
        if (obj_has_name(child) && obj_is_mandatory(child)) {
            res = ERR_DEFAULT_CASE_CONTAINS_MANDATORY_OBJECT_S;
            yang_obj_report_at(tkc, mod, &child->tkerr, res);
        }
    }
    return res;
}

// Runs after check_substmts, whatever that found. The kinds that take no default need no second
// report here and give NO_ERR.
status_t check_defaults(tk_chain_t *tkc, qmx_module_t *mod, obj_refine_t *ref, obj_template_t *target) {
    if (dlq_isEmpty(&ref->defvalQ)) {
        return NO_ERR;
    }
    switch (target->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
            return check_typed_defaults(tkc, mod, ref, target);
        case OBJ_KIND_CHOICE:
            return check_choice_default(tkc, mod, ref, target);
        default:
            return NO_ERR;
    }
}

status_t resolve_one(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                     obj_template_t *usesobj, dlq_hdr_t *searchQ, obj_template_t *robj) {
    obj_refine_t *ref = robj->def.refine;
    status_t res = NO_ERR;
    // A version 1.0 refine holds no if-features to resolve, because the reader turned them away.
    if (mod->langver != QMX_YANG_VERSION10) {
        res = yang_feature_resolve_object_iffs(pcb, tkc, mod, robj);
    }
    if (!ref->target) {
        log_debug("\nyang_obj: cannot resolve invalid refine-stmt");
        return res;
    }
    // Copies already in place carry the expanding module; the grouping's own nodes its module.
    qmx_module_t *findmod = searchQ ? mod : grp->tkerr.mod;
    dlq_hdr_t *findQ = searchQ ? searchQ : &grp->datadefQ;
    obj_template_t *target = nullptr;
    // Falls back to the current module when the grouping's position names none. Any failure to
    // find the target, whatever its status, is reported as a missing refine target, though an
    // earlier if-feature error keeps precedence in the return value.
    status_t findres =
        xpath_find_schema_target(tkc, findmod ? findmod : mod, usesobj, findQ, ref->target, &target, nullptr);
    if (findres != NO_ERR || !target) {
        log_error("\nError: refinement node '%s' not found in grouping '%s'", to_char(ref->target),
                  to_char(grp->name));
        yang_obj_report_at(tkc, mod, &robj->tkerr, ERR_MISSING_REFINE_TARGET);
        return res != NO_ERR ? res : ERR_MISSING_REFINE_TARGET;
    }
    // Stored before the checks and kept even if they fail, so merge_refines still groups this
    // refine with others on the same target.
    ref->targobj = target;
    status_t chkres = check_substmts(tkc, mod, robj, target);
    status_t defres = check_defaults(tkc, mod, ref, target);
    // The first error wins, in the order if-feature, sub-statements, defaults. Both checks have
    // already run, so their messages are out regardless of which status is returned.
    for (status_t r : {chkres, defres}) {
        res = res != NO_ERR ? res : r;
    }
    return res;
}

// ---------------------------------------------------------------- merging

struct Merger {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_template_t *first;
    obj_template_t *later;
    status_t res = NO_ERR;

    obj_refine_t *dst() const { return first->def.refine; }
    obj_refine_t *src() const { return later->def.refine; }

    // On a clash nothing is moved: the first refine keeps its value, and the later one's goes away
    // when merge_refines frees that object. Merging carries on with the next sub-statement.
    void clash(const char *stmt, const qmx_error_t &firstpos, qmx_error_t *laterpos) {
        log_error("\nError: %s-stmt set in refine on line %u", stmt, firstpos.linenum);
        yang_obj_report_at(tkc, mod, laterpos, ERR_DUPLICATE_REFINE_SUB_CLAUSE);
        res = ERR_DUPLICATE_REFINE_SUB_CLAUSE;
    }

    // A text sub-statement with its keyword position: moved over unless both have it.
    void text(const char *stmt, xmlChar **dsttext, qmx_error_t *dstpos, xmlChar **srctext,
              qmx_error_t *srcpos) {
        if (!present(*srcpos) && !*srctext) {
            return;
        }
        // Otherwise the text changes owner and the source pointer is cleared, because the later
        // refine is freed right after the merge and must not still hold it.
        if (present(*dstpos) || *dsttext) {
            clash(stmt, *dstpos, srcpos);
            return;
        }
        *dsttext = *srctext;
        *srctext = nullptr;
        *dstpos = *srcpos;
    }

    void flag(const char *stmt, qmx_error_t *dstpos, qmx_error_t *srcpos, uint32_t setbit, uint32_t valbit) {
        if (!present(*srcpos)) {
            return;
        }
        if (present(*dstpos)) {
            clash(stmt, *dstpos, srcpos);
            return;
        }
        *dstpos = *srcpos;
        // Both bits are replaced together, so a later "config false" arrives as setbit on and
        // valbit off instead of looking like a config that was never given.
        first->flags = (first->flags & ~(setbit | valbit)) | (later->flags & (setbit | valbit));
    }

    void count(const char *stmt, uint32_t *dstval, qmx_error_t *dstpos, uint32_t srcval,
               qmx_error_t *srcpos) {
        // Decided by position and not by value, since 0 is a valid min-elements.
        if (!present(*srcpos)) {
            return;
        }
        if (present(*dstpos)) {
            clash(stmt, *dstpos, srcpos);
            return;
        }
        *dstval = srcval;
        *dstpos = *srcpos;
    }

    // The defaults of one refine move as a block or not at all. Two refines that each give a
    // default clash even on a leaf-list, where a single refine could have given both; the clash is
    // reported once, at the later one's first default.
    void defaults(void) {
        auto *srcdef = dlq_firstRec<obj_defval_tk_t>(&src()->defvalQ);
        if (!srcdef) {
            return;
        }
        auto *dstdef = dlq_firstRec<obj_defval_tk_t>(&dst()->defvalQ);
        if (!dstdef) {
            dlq_block_enque(&src()->defvalQ, &dst()->defvalQ);
            return;
        }
        log_error("\nError: default-stmt set in refine on line %u", dstdef->tkerr.linenum);
        yang_obj_report_at(tkc, mod, &srcdef->tkerr, ERR_DUPLICATE_REFINE_SUB_CLAUSE);
        res = ERR_DUPLICATE_REFINE_SUB_CLAUSE;
    }

    // kinds is the set from refinable, so a sub-statement the target does not take is left behind
    // in the later refine; check_substmts has reported it already. Description and reference fit
    // every kind and are merged without a test, and must statements are appended with no possible
    // clash.
    void run(uint32_t kinds) {
        text("description", &dst()->descr, &dst()->descr_tkerr, &src()->descr, &src()->descr_tkerr);
        text("reference", &dst()->ref, &dst()->ref_tkerr, &src()->ref, &src()->ref_tkerr);
        if (kinds & RB_PRESENCE) {
            text("presence", &dst()->presence, &dst()->presence_tkerr, &src()->presence,
                 &src()->presence_tkerr);
        }
        if (kinds & RB_DEFAULT) {
            defaults();
        }
        if (kinds & RB_CONFIG) {
            flag("config", &dst()->config_tkerr, &src()->config_tkerr, OBJ_FL_CONFSET, OBJ_FL_CONFIG);
        }
        if (kinds & RB_MANDATORY) {
            flag("mandatory", &dst()->mandatory_tkerr, &src()->mandatory_tkerr, OBJ_FL_MANDSET,
                 OBJ_FL_MANDATORY);
        }
        if (kinds & RB_MINMAX) {
            count("min-elements", &dst()->minelems, &dst()->minelems_tkerr, src()->minelems,
                  &src()->minelems_tkerr);
            count("max-elements", &dst()->maxelems, &dst()->maxelems_tkerr, src()->maxelems,
                  &src()->maxelems_tkerr);
        }
        if (kinds & RB_MUST) {
            dlq_block_enque(&src()->mustQ, &dst()->mustQ);
        }
        substmts();
    }

    // The later refine's usages and if-features follow the first's; a first without any takes
    // the later's record whole.
    void substmts(void) {
        if (!later->substmt) {
            return;
        }
        if (!first->substmt) {
            // The swap leaves the later object with a null pointer, so freeing it afterwards
            // cannot take the record along.
            std::swap(first->substmt, later->substmt);
            return;
        }
        qmx_move_stmt_extra(&later->substmt->stmt, &first->substmt->stmt);
    }
};

// Compares addresses, which serves to bring equal targets side by side; the order between
// different targets has no meaning.
bool before(const obj_template_t *a, const obj_template_t *b) {
    return a->def.refine->targobj < b->def.refine->targobj;
}

}  // namespace

// The object is created without a queue and is appended to the uses only at the end, so until then
// this function must free it. Errors that are not fatal let reading go on, and block tells whether
// there is a body to read.
status_t consume_refine(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *usesobj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !usesobj || !usesobj->def.uses, ERR_MISSING_PARAMETER);
    obj_template_t *obj = yang_obj_new_object({pcb, tkc, mod, nullptr, usesobj, nullptr}, OBJ_KIND_REFINE);
    if (!obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    RefineReader rd{pcb, tkc, mod, obj, obj->def.refine};
    status_t res = yang_consume_string(tkc, mod, &rd.ref->target);
    boolean block = false;
    if (!yang_fatal_status(res)) {
        res = yang_obj_later(res, yang_consume_block_start(tkc, mod, &block));
    }
    if (!yang_fatal_status(res) && block) {
        res = yang_obj_later(
            res, yang_consume_substmts(tkc, mod, kRefineExp, [&rd](tk_token_t *tk) { return rd.sub(tk); }));
    }
    // With a target, a refine is kept even after a non-fatal error, so that resolving can still
    // check it and report more. Without one there is nothing to resolve, so the object is freed
    // and the status returned.
    if (yang_fatal_status(res) || !rd.ref->target) {
        obj_free_template(obj);
        return res;
    }
    obj_set_qmx_flags(obj);
    dlq_enque(&obj->qhdr, usesobj->def.uses->datadefQ);
    return res;
}

// A null searchQ looks targets up among the grouping's own nodes; otherwise the search runs in the
// given queue. The first error is returned, but the remaining refines are still resolved unless
// the error is fatal.
status_t resolve_refines(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_uses_t *uses,
                         obj_template_t *usesobj, dlq_hdr_t *searchQ) {
    QMX_RET_IF_MISSING(!mod || !uses || !usesobj, ERR_MISSING_PARAMETER);
    if (!uses->grp) {
        log_debug("\nyang_obj: group not found, cannot resolve refine");
        return NO_ERR;
    }
    status_t retres = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(uses->datadefQ); obj; obj = dlq_nextRec(obj)) {
        // Refines share this queue with other kinds of object, which are passed over.
        if (obj->kind != OBJ_KIND_REFINE) {
            continue;
        }
        status_t res = resolve_one(pcb, tkc, mod, uses->grp, usesobj, searchQ, obj);
        if (yang_fatal_status(res)) {
            return res;
        }
        retres = retres != NO_ERR ? retres : res;
    }
    // Set even when some refines failed, as it records that the pass was completed. A fatal error
    // or an unknown grouping returns earlier and leaves it unset.
    usesobj->flags_three |= YANG_USES_FL3_REFINES_RESOLVED;
    return retres;
}

// Refines without a resolved target stay in the queue untouched. For refines on targets A, B, A in
// that order, the second A is folded into the first and freed, leaving one for A and one for B.
status_t merge_refines(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!datadefQ, ERR_MISSING_PARAMETER);
    std::vector<obj_template_t *> refines;
    refines.reserve(dlq_count(datadefQ));
    // The pointers are gathered first, so that objects can be unlinked and freed below without
    // disturbing a walk over the queue.
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_REFINE && obj->def.refine && obj->def.refine->targobj) {
            refines.push_back(obj);
        }
    }
    // Refines of one target become neighbours in queue order; each run folds into its first.
    std::stable_sort(refines.begin(), refines.end(), before);
    status_t retres = NO_ERR;
    for (size_t i = 0; i < refines.size();) {
        obj_template_t *first = refines[i];
        obj_template_t *target = first->def.refine->targobj;
        // For a kind that is not checked this is 0, and its later refines are then removed and
        // freed without being merged into the first.
        const uint32_t kinds = checked_kind(target->kind) ? refinable(target->kind) : 0;
        size_t j = i + 1;
        for (; j < refines.size() && refines[j]->def.refine->targobj == target; j++) {
            obj_template_t *later = refines[j];
            dlq_remove(&later->qhdr);
            if (kinds) {
                // Each merge changes what the next one is compared with: if the second refine
                // brought in a description, a third with a description clashes with it, and the
                // message names the second's line.
                Merger m{tkc, mod, first, later};
                m.run(kinds);
                // The status of the latest clash is the one returned; a clean merge after it does
                // not reset it.
                retres = m.res != NO_ERR ? m.res : retres;
            }
            // By now the object must be out of the queue and rid of everything that moved to the
            // first.
            obj_free_template(later);
        }
        i = j;
    }
    return retres;
}
