/*
 * Reads feature and if-feature statements and later ties each if-feature to the features it names.
 * Parsing stores just names, texts and positions; binding is a separate pass, since a prefix may
 * lead to an imported module. A version 1 statement holds one prefixed name and gets one feature
 * pointer, while a 1.1 statement holds an expression that is tokenized and walked to fill a queue
 * of references. The loop check follows those pointers, so it has to run after binding.
 */
#include "yang_feature.h"

#include <string>
#include <unordered_set>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"

namespace {

// What the resolve pass hands each feature reference it meets.
struct ResolveCtx {
    yang_pcb_t *pcb;
    qmx_module_t *mod;
};

// Binds a reference met for the first time to its feature, through the imports when its
// prefix is not the module's own.
status_t resolve_reference(const ResolveCtx &c, qmx_iffeature_t *iff, qmx_iff_ref_t *ref) {
    // A prefix has meaning only in the module where the statement was written, so the module
    // stored with the record goes before the one being resolved, which is just the fallback.
    qmx_module_t *mod = iff->tkerr.mod ? iff->tkerr.mod : c.mod;
    if (!mod) {
        log_error("\nError: module param is NULL for if-feature '%s'", to_char(iff->name));
        return ERR_DEFINITION_NOT_FOUND;
    }
    // With a module prefix "ex", the references "f" and "ex:f" are looked up locally and "other:f"
    // goes through the imports. A module without a prefix sends every prefixed name to the
    // imports.
    if (ref->prefix && (!mod->prefix || xml_strcmp(ref->prefix, mod->prefix) != 0)) {
        return yang_find_imported_feature(c.pcb, iff->tkc, mod, ref->prefix, ref->name, &iff->tkerr,
                                          &ref->feature);
    }
    ref->feature = qmx_find_feature(mod, ref->name);
    if (!ref->feature) {
        log_error("\nError: feature '%s' not found", to_char(ref->name));
        return ERR_DEFINITION_NOT_FOUND;
    }
    return NO_ERR;
}

// Callback for the walk over a 1.1 expression. A feature named twice, as in "a and (b or a)", gets
// one record and is resolved once, so refQ ends with a and b.
status_t add_reference(void *ctx, qmx_iffeature_t *iff, const tk_token_t *tk) {
    if (qmx_match_iff_ref(&iff->refQ, tk->prefix, tk_prefixlen(tk), tk->val)) {
        return NO_ERR;
    }
    qmx_iff_ref_t *ref = qmx_new_iff_ref(tk->prefix, tk_prefixlen(tk), tk->val);
    if (!ref) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Queued before it is resolved, so the record belongs to iff whatever the lookup gives; a
    // failed lookup leaves its feature pointer unset, which for_each_referenced tests for.
    dlq_enque(&ref->qhdr, &iff->refQ);
    return resolve_reference(*static_cast<const ResolveCtx *>(ctx), iff, ref);
}

}  // namespace

// ---------------------------------------------------------------- if-feature statements

namespace {

// A duplicate if-feature statement is warned about and dropped.
void warn_duplicate_iff(tk_chain_t *tkc, qmx_module_t *mod, const qmx_iffeature_t *old, const char *text) {
    yang_report_warning(tkc, mod, nullptr, WARN_DUPLICATE_IF_FEATURE_STATEMENT,
                        "if-feature '%s' already specified on line %u", text, old->tkerr.linenum);
}

// Takes over prefix and name in every outcome: the new record owns them, or they are freed here
// when no record can be made. Callers must not free them afterwards.
status_t add_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ, xmlChar *prefix,
                       xmlChar *name) {
    qmx_iffeature_t *iff = qmx_new_iffeature();
    if (!iff) {
        qmx_mem_free(prefix);
        qmx_mem_free(name);
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    iff->prefix = prefix;
    iff->name = name;
    tk_token_t *tk = tk_cur_token(tkc);
    // Besides the position this stores the module, which resolve_reference later uses to interpret
    // prefixes.
    qmx_set_error(&iff->tkerr, mod, tk ? tk->linenum : 0, tk ? tk->linepos : 0);
    dlq_enque(&iff->qhdr, iffeatureQ);
    return NO_ERR;
}

status_t consume_yang10_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ,
                                  dlq_hdr_t *appinfoQ) {
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    status_t res = yang_consume_pid_string(tkc, mod, &prefix, &name);
    if (res != NO_ERR) {
        // The end of the statement is still read so that the parser can go on behind it; its
        // result is dropped in favour of the name error.
        yang_consume_semiapp(tkc, mod, appinfoQ);
        return res;
    }
    if (qmx_iffeature_t *old = qmx_find_iffeature(iffeatureQ, prefix, name, mod->prefix)) {
        std::string text = prefix ? std::string(to_char(prefix)) + ":" + to_char(name) : to_char(name);
        warn_duplicate_iff(tkc, mod, old, text.c_str());
        // The earlier record stays and just the new strings are released. The duplicate is a
        // warning, so the function goes on to finish the statement and can still return success.
        qmx_mem_free(prefix);
        qmx_mem_free(name);
    } else if ((res = add_iffeature(tkc, mod, iffeatureQ, prefix, name)) != NO_ERR) {
        yang_consume_semiapp(tkc, mod, appinfoQ);
        return res;
    }
    return yang_consume_semiapp(tkc, mod, appinfoQ);
}

// Compares the expressions as plain text, so "a or b" and "b or a" count as different, as do two
// texts that differ just in spacing.
qmx_iffeature_t *find_same_text(dlq_hdr_t *iffeatureQ, const xmlChar *text) {
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        if (iff->name && xml_strcmp(iff->name, text) == 0) {
            return iff;
        }
    }
    return nullptr;
}

// The whole expression is stored unparsed in the name field with no prefix; a syntax error inside
// it shows up only when resolve_iff_expr tokenizes it.
status_t consume_yang11_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ,
                                  dlq_hdr_t *appinfoQ) {
    xmlChar *text = nullptr;
    status_t res = yang_consume_string(tkc, mod, &text);
    if (res != NO_ERR) {
        yang_consume_semiapp(tkc, mod, appinfoQ);
        return res;
    }
    if (qmx_iffeature_t *old = find_same_text(iffeatureQ, text)) {
        warn_duplicate_iff(tkc, mod, old, to_char(text));
        qmx_mem_free(text);
    } else if ((res = add_iffeature(tkc, mod, iffeatureQ, nullptr, text)) != NO_ERR) {
        yang_consume_semiapp(tkc, mod, appinfoQ);
        return res;
    }
    return yang_consume_semiapp(tkc, mod, appinfoQ);
}

}  // namespace

status_t yang_feature_consume_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ,
                                        dlq_hdr_t *appinfoQ) {
    if (!tkc || !mod || !iffeatureQ || !appinfoQ) {
        return ERR_MISSING_PARAMETER;
    }
    // The same keyword takes a single prefixed name in version 1 and an expression in version 2,
    // the value used for YANG 1.1, so the module's version picks the reader.
    switch (qmx_get_yang_version(mod)) {
        case 1:
            return consume_yang10_iffeature(tkc, mod, iffeatureQ, appinfoQ);
        case 2:
            return consume_yang11_iffeature(tkc, mod, iffeatureQ, appinfoQ);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

status_t yang_feature_consume_obj_iffeature(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod || !obj, ERR_MISSING_PARAMETER);
    dlq_hdr_t *iffeatureQ = obj_make_iffeatureQ(obj);
    if (!iffeatureQ) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Reached only once obj_make_iffeatureQ has delivered a queue, which this use of obj->substmt
    // relies on.
    return yang_feature_consume_iffeature(tkc, mod, iffeatureQ, &obj->substmt->stmt.appinfoQ);
}

// ---------------------------------------------------------------- feature statements

namespace {

// The dups array has one slot for each sub-statement allowed once: 0 for status, 1 for
// description, 2 for reference. An if-feature may repeat and has no slot.
status_t consume_feature_substmt(tk_chain_t *tkc, qmx_module_t *mod, qmx_feature_t *feature, boolean *dups) {
    const tk_token_t *tk = tk_cur_token(tkc);
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &mod->appinfoQ);
    }
    status_t res = ERR_WRONG_TOKEN_TYPE;
    if (tk->typ == TK_TT_TSTRING) {
        const xmlChar *kw = tk->val;
        if (xml_strcmp(kw, to_xml("if-feature")) == 0) {
            return yang_feature_consume_iffeature(tkc, mod, &feature->iffeatureQ, &feature->appinfoQ);
        }
        if (xml_strcmp(kw, to_xml("status")) == 0) {
            return yang_consume_status(tkc, mod, &feature->status, &dups[0], &feature->appinfoQ);
        }
        if (xml_strcmp(kw, to_xml("description")) == 0) {
            return yang_consume_descr(tkc, mod, &feature->descr, &dups[1], &feature->appinfoQ);
        }
        if (xml_strcmp(kw, to_xml("reference")) == 0) {
            return yang_consume_descr(tkc, mod, &feature->ref, &dups[2], &feature->appinfoQ);
        }
        res = ERR_WRONG_TOKEN_VALUE;
    }
    yang_report_unexpected(tkc, mod, res, "feature sub-statement");
    // Steps over the unknown sub-statement with its block, so that a brace inside it is not taken
    // for the end of the feature.
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

// The end of the statement: ';' or the block of sub-statements.
status_t consume_feature_body(tk_chain_t *tkc, qmx_module_t *mod, qmx_feature_t *feature) {
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres;
    }
    // Declared outside the loop, because the flags have to last across all sub-statements of this
    // one feature.
    boolean dups[3] = {false, false, false};
    status_t retres = NO_ERR;
    for (;;) {
        const tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            qmx_mod_exp_err(tkc, mod, ERR_EOF_REACHED, "feature sub-statement");
            return ERR_EOF_REACHED;
        }
        if (tk->typ == TK_TT_RBRACE) {
            return retres;
        }
        status_t res = consume_feature_substmt(tkc, mod, feature, dups);
        // These results end the statement in the middle of its block; any other error is
        // remembered and reading goes on to the closing brace.
        if (yang_fatal_status(res) || res == ERR_MISSING_PARAMETER) {
            return res;
        }
        retres = res != NO_ERR ? res : retres;
    }
}

}  // namespace

status_t yang_feature_consume_feature_stmt(tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod, ERR_MISSING_PARAMETER);
    qmx_feature_t *feature = qmx_new_feature();
    if (!feature) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&feature->tkerr, mod, kw ? kw->linenum : 0, kw ? kw->linepos : 0);
    status_t nameres = yang_consume_id_string(tkc, mod, &feature->name);
    // The body is read even after a bad name, so that the chain moves past the statement before
    // the error is returned.
    status_t res = consume_feature_body(tkc, mod, feature);
    if (nameres != NO_ERR || yang_fatal_status(res) || res == ERR_MISSING_PARAMETER) {
        qmx_free_feature(feature);
        // A fatal body error outranks the name error, because the caller must learn that parsing
        // cannot go on; otherwise the name error is the one returned.
        return nameres != NO_ERR && !yang_fatal_status(res) ? nameres : res;
    }
    if (const qmx_feature_t *old = qmx_find_feature_all(mod, feature->name)) {
        log_error("\nError: feature '%s' already defined in '%s' at line %u", to_char(feature->name),
                  old->tkerr.mod && old->tkerr.mod->name ? to_char(old->tkerr.mod->name) : "",
                  old->tkerr.linenum);
        // Replaces a body error, if there was one. The feature is not freed here, so the error
        // position kept in it stays valid.
        res = ERR_DUPLICATE_ENTRY;
        tkc->curerr = &feature->tkerr;
        qmx_print_errormsg(tkc, mod, res);
    }
    // A feature with an error, even a duplicate, is still queued and carries its status with it.
    // The loop check reads and writes this same field.
    feature->res = res;
    dlq_enque(&feature->qhdr, &mod->featureQ);
    return res;
}

// ---------------------------------------------------------------- resolving

namespace {}  // namespace

// Prepares one 1.1 expression for use: tokenizes the text, then walks the tokens with
// add_reference to collect and bind each feature named.
status_t resolve_iff_expr(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_iffeature_t *iff) {
    if (!iff || !mod) {
        return ERR_MISSING_PARAMETER;
    }
    // The token chain doubles as the mark that this record has been handled. It stays set after a
    // failure too, so a second call returns NO_ERR and the error is reported just once.
    if (iff->tkc) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    // kept small: a loaded schema keeps the chain for later evaluation
    iff->tkc = tk_tokenize_feature_string(mod, iff->name ? iff->name : to_xml(""), &res);
    if (!iff->tkc) {
        log_error("\nError: malloc failed for if-feature '%s'", to_char(iff->name));
        return ERR_INT_MALLOC_FAILED;
    }
    if (res != NO_ERR) {
        log_error("\nError: Invalid tokens found for if-feature '%s'", to_char(iff->name));
        yang_report_at(tkc, mod, &iff->tkerr, res);
        return res;
    }
    iff->eval_mode = false;
    // The context lives on the stack and is lent to the callback for the length of the walk;
    // nothing may keep a pointer to it.
    ResolveCtx ctx{pcb, mod};
    status_t walked = NO_ERR;
    iff_walk_expr(iff, add_reference, &ctx, &walked);
    if (walked != NO_ERR) {
        log_error("\nError: Invalid syntax found for if-feature '%s'", to_char(iff->name));
        yang_report_at(tkc, mod, &iff->tkerr, walked);
        return walked;
    }
    // Gives a 1.1 record a single feature pointer like a 1.0 record has. The full set stays in
    // refQ, which code that must see every operand has to use.
    if (!iff->feature) {
        iff->feature = qmx_first_iff_feature(iff);
    }
    return NO_ERR;
}

// The name is that of the feature or object owning the queue and serves the message alone; null
// prints as empty text.
status_t resolve_iffeatureQ(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *name,
                            const dlq_hdr_t *iffeatureQ) {
    if (!mod || !iffeatureQ) {
        return ERR_MISSING_PARAMETER;
    }
    status_t retres = NO_ERR;
    const bool v1 = qmx_get_yang_version(mod) == 1;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        status_t res = NO_ERR;
        if (!v1) {
            // A missing prefix or the module's own one means a local lookup; only a foreign prefix
            // goes through the imports.
            res = resolve_iff_expr(pcb, tkc, mod, iff);
        } else if (iff->prefix && (!mod->prefix || xml_strcmp(iff->prefix, mod->prefix) != 0)) {
            res =
                yang_find_imported_feature(pcb, tkc, mod, iff->prefix, iff->name, &iff->tkerr, &iff->feature);
        } else {
            iff->feature = qmx_find_feature(mod, iff->name);
            if (!iff->feature) {
                log_error("\nError: Feature '%s' not found for if-feature statement in object '%s'",
                          to_char(iff->name), name ? to_char(name) : "");
                res = ERR_DEFINITION_NOT_FOUND;
                yang_report_at(tkc, mod, &iff->tkerr, res);
            }
        }
        // Every record is tried even after an error, so one pass reports all unresolved features;
        // the last error is the one returned.
        retres = res != NO_ERR ? res : retres;
    }
    return retres;
}

// Binds the if-features of a feature statement but does not look for loops.
// yang_feature_check_iff_loop follows the pointers set here, and needs them for the other features
// on the path as well.
status_t yang_feature_resolve_feature_iffs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                           qmx_feature_t *feature) {
    if (!tkc || !mod || !feature) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_set_feature_parms(feature);
    return resolve_iffeatureQ(pcb, tkc, mod, feature->name, &feature->iffeatureQ);
}

status_t yang_feature_resolve_object_iffs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                          obj_template_t *obj) {
    if (!tkc || !mod || !obj) {
        return ERR_MISSING_PARAMETER;
    }
    // The queue is not tested here; resolve_iffeatureQ answers a null one with
    // ERR_MISSING_PARAMETER.
    return resolve_iffeatureQ(pcb, tkc, mod, obj_get_name(obj), obj_iffeatureQ(obj));
}

// Checks one if-feature of a list's component against the list itself. If the leaf needs feature x
// and the list does too, they exist together and the result is NO_ERR; if the list lacks x, it
// could exist without the leaf, and that is reported. The caller passes each if-feature of the
// component in turn.
status_t yang_feature_check_list_iffs(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *list,
                                      obj_template_t *component, qmx_iffeature_t *iff, boolean as_error) {
    if (!mod || !list || !component || !iff) {
        return ERR_MISSING_PARAMETER;
    }
    // A list without substmt data has no conditions, so it counts as lacking the feature.
    if (list->substmt &&
        qmx_find_iffeature(&list->substmt->stmt.iffeatureQ, iff->prefix, iff->name, mod->prefix)) {
        return NO_ERR;
    }
    const char *name = iff->name ? to_char(iff->name) : "";
    const char *kind = to_char(obj_get_typestr(component));
    const char *cname = to_char(obj_get_name(component));
    const char *lname = to_char(obj_get_name(list));
    // The caller chooses the severity: as an error the mismatch gives a failing status, as a
    // warning it is reported and the result stays NO_ERR.
    if (as_error) {
        log_error("\nError: if-feature '%s' present for %s '%s', but not in list '%s'", name, kind, cname,
                  lname);
        yang_report_at(tkc, mod, &iff->tkerr, ERR_INVALID_CONDITIONAL_OBJECT);
        return ERR_INVALID_CONDITIONAL_OBJECT;
    }
    yang_report_warning(tkc, mod, &iff->tkerr, WARN_UNIQUE_STMT_COMPONENT_CONDITIONS_DO_NOT_MATCH_PARENT_LIST,
                        "if-feature '%s' present for %s '%s', but not in list '%s'", name, kind, cname,
                        lname);
    return NO_ERR;
}

status_t yang_feature_parse_iff_exprs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      dlq_hdr_t *iffeatureQ) {
    if (!mod || !iffeatureQ) {
        return ERR_MISSING_PARAMETER;
    }
    // Version 1 records hold a bare name with a separate prefix, not an expression, so there is
    // nothing to tokenize.
    if (qmx_get_yang_version(mod) == 1) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    status_t retres = NO_ERR;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        status_t res = resolve_iff_expr(pcb, tkc, mod, iff);
        retres = res != NO_ERR ? res : retres;
    }
    return retres;
}

namespace {

// Every feature a record refers to: the one of a 1.0 statement, each resolved reference of
// a 1.1 expression (a loop through the second operand counts as much as the first).
template <typename Visit>
void for_each_referenced(qmx_iffeature_t *iff, Visit visit) {
    // Only add_reference fills refQ, so an empty queue means a 1.0 record or an expression that
    // gave no references; then the single pointer is used if it is set.
    if (dlq_isEmpty(&iff->refQ)) {
        if (iff->feature) {
            visit(iff->feature);
        }
        return;
    }
    for (auto *ref = dlq_firstRec<qmx_iff_ref_t>(&iff->refQ); ref; ref = dlq_nextRec(ref)) {
        if (ref->feature) {
            visit(ref->feature);
        }
    }
}

// Depth-first from feature, each feature visited once per check, so that a loop not
// through the target cannot make the walk endless.
status_t check_loop_from(tk_chain_t *tkc, qmx_module_t *mod, qmx_feature_t *feature, qmx_feature_t *target,
                         std::unordered_set<qmx_feature_t *> &seen) {
    status_t retres = NO_ERR;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(&feature->iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        for_each_referenced(iff, [&](qmx_feature_t *p) {
            // Tested before the seen set, because the target may be in that set from the start. If
            // A needs B and B needs A, a check from A for target A visits B, meets A again and
            // marks A as looping.
            if (p == target) {
                target->res = ERR_DEFINITION_LOOP_DETECTED;
                log_error("\nError: if-feature loop detected for '%s' in feature '%s'", to_char(target->name),
                          to_char(feature->name));
                yang_report_at(tkc, mod, &target->tkerr, ERR_DEFINITION_LOOP_DETECTED);
                retres = ERR_DEFINITION_LOOP_DETECTED;
                // Leaves just the visitor, not the function: the remaining references are still
                // followed, and each further feature that leads back to the target gets its own
                // message.
                return;
            }
            // A feature already marked as part of a loop is not entered again, and insert fails
            // for one met earlier in this check, so each feature is descended into at most once.
            if (p->res == ERR_DEFINITION_LOOP_DETECTED || !seen.insert(p).second) {
                return;
            }
            // Goes one level deeper with the same target and the same set; the set bounds the
            // depth by the number of distinct features reached.
            status_t res = check_loop_from(tkc, mod, p, target, seen);
            retres = res != NO_ERR ? res : retres;
        });
    }
    return retres;
}

}  // namespace

status_t yang_feature_check_iff_loop(tk_chain_t *tkc, qmx_module_t *mod, qmx_feature_t *feature,
                                     qmx_feature_t *target) {
    if (!mod || !feature || !target) {
        return ERR_MISSING_PARAMETER;
    }
    // Starts with the first feature in the set, so a loop leading back to it ends there when the
    // target is a different feature.
    std::unordered_set<qmx_feature_t *> seen{feature};
    return check_loop_from(tkc, mod, feature, target, seen);
}
