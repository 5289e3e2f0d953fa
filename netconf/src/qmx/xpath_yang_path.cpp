#include "xpath_yang_path.h"

#include "log.h"
#include "log_host.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "tk_diag.h"
#include "typ.h"
#include "typ_enum.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath_yang.h"

#include <cstdarg>
#include <string>

namespace {

const char *name_or_none(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "none";
}

std::string token_prefix(const tk_token_t *tk) {
    return tk->prefix ? std::string(to_char(tk->prefix), tk_prefixlen(tk)) : std::string();
}

// The position of key among the keys of list, counted from 0; false when it is none of them.
bool key_position(obj_template_t *list, const obj_template_t *key, uint32_t *pos) {
    uint32_t n = 0;
    for (obj_key_t *k = obj_first_key(list); k; k = obj_next_key(k), ++n) {
        if (k->keyobj == key) {
            *pos = n;
            return true;
        }
    }
    return false;
}

// Keys given in the predicates of one step.
struct KeyTrack {
    uint32_t keycount = 0;
    bool tracked = false;  // one mark per key position
    uint64_t marks = 0;
    uint32_t given = 0;
    uint32_t preds = 0;
    bool self_seen = false;  // a leaf-list's own value
};

// The path grammar over the block's token chain. With a context object the schema is walked
// as the path is read: target_obj, and alt_obj and key_obj of the evaluation record, move by
// its cur_slot (a walk runs with the record; see WalkRecord).
struct Walker {
    xpath_pcb_t *pcb;
    tk_token_t *tk;
    bool walk;
    bool instanceid;  // instance-identifier syntax, schema-instance included
    bool schema_instance;
    bool leafref;

    Walker(xpath_pcb_t *p, bool walking)
        : pcb(p),
          tk(dlq_firstRec<tk_token_t>(&p->tokens->tkQ)),
          walk(walking),
          instanceid((p->flags & (XP_FL_INSTANCEID | XP_FL_SCHEMA_INSTANCE)) != 0 || p->source == XP_SRC_XML),
          schema_instance((p->flags & XP_FL_SCHEMA_INSTANCE) != 0),
          leafref(p->source == XP_SRC_LEAFREF) {}

    tk_type_t typ() const { return tk ? tk->typ : TK_TT_NONE; }
    void advance() { tk = tk ? dlq_nextRec(tk) : nullptr; }

    qmx_module_t *report_mod() const { return pcb->context_mod ? pcb->context_mod : pcb->error_pos.mod; }

    // The token the next report points at: the current one, or the last at the end.
    void mark_position() {
        pcb->tokens->cur = tk ? tk : dlq_lastRec<tk_token_t>(&pcb->tokens->tkQ);
        if (!pcb->tokens->cur) {
            tk_reset_chain(pcb->tokens);
        }
    }

    status_t fail(status_t res, const char *fmt, ...) QMX_PRINTF(3, 4) {
        if (!pcb->log_errors) {
            return res;
        }
        va_list args;
        va_start(args, fmt);
        const std::string text = log_host_format(fmt, args);
        va_end(args);
        log_error("%s", text.c_str());
        mark_position();
        qmx_print_errormsg(pcb->tokens, report_mod(), res);
        return res;
    }

    // An unexpected token, or the end of the path where more was needed (244).
    status_t fail_expected(status_t res, const char *what) {
        if (!tk) {
            res = ERR_EOF_REACHED;
        }
        if (pcb->log_errors) {
            pcb->tokens->cur = tk;  // null stands past the last token
            qmx_mod_exp_err(pcb->tokens, report_mod(), res, what);
        }
        return res;
    }

    // Warnings follow the library's settings and never stop the walk.
    void warn(status_t code, const std::string &text) {
        if (!pcb->log_errors || !qmx_warning_enabled(code)) {
            return;
        }
        if (qmx_warning_elevated(code)) {
            log_error("\nError: %s", text.c_str());
        } else {
            log_warn("\nWarning: %s", text.c_str());
        }
        mark_position();
        qmx_print_errormsg(pcb->tokens, report_mod(), code);
    }

    status_t expect(tk_type_t want, const char *what) {
        if (typ() != want) {
            return fail_expected(ERR_WRONG_TOKEN_TYPE, what);
        }
        advance();
        return NO_ERR;
    }

    obj_template_t **slot() {
        switch (pcb->eval->cur_slot) {
            case XP_CUR_TARGET:
                return &pcb->target_obj;
            case XP_CUR_ALT:
                return &pcb->eval->alt_obj;
            case XP_CUR_KEY:
                return &pcb->eval->key_obj;
            default:
                return nullptr;
        }
    }

    // ---- prefixes

    status_t prefixed_name(tk_token_t *name) {
        const std::string prefix = token_prefix(name);
        if (xmlTextReaderPtr reader = xpath_ext_of(pcb)->reader; pcb->source == XP_SRC_XML && reader) {
            xmlns_id_t nsid = 0;
            status_t res = xml_get_namespace_id(reader, name->prefix, tk_prefixlen(name), false, &nsid);
            if (res != NO_ERR) {
                return fail(res, "\nError: unknown XML prefix '%s'", prefix.c_str());
            }
            name->nsid = nsid;
            return NO_ERR;
        }
        qmx_module_t *mod = pcb->error_pos.mod;
        if (!mod) {
            const xmlns_id_t nsid = xmlns_find_ns_by_prefix(to_xml(prefix.c_str()));
            if (!nsid) {
                return fail(ERR_UNDEFINED_PREFIX, "\nError: module for prefix '%s' not found",
                            prefix.c_str());
            }
            name->nsid = nsid;
            return NO_ERR;
        }
        if (mod->prefix && xml_strcmp(mod->prefix, to_xml(prefix.c_str())) == 0) {
            return NO_ERR;
        }
        qmx_import_t *imp = qmx_find_pre_import_que(&mod->importQ, to_xml(prefix.c_str()));
        if (!imp) {
            return fail(ERR_UNDEFINED_PREFIX, "\nError: module for prefix '%s' not found", prefix.c_str());
        }
        qmx_module_t *imported = imp->mod ? imp->mod : qmx_find_module(imp->module, imp->revision);
        name->nsid = imported ? qmx_get_mod_nsid(imported) : 0;
        return NO_ERR;
    }

    // ---- the module a node identifier names

    status_t module_of_nsid(xmlns_id_t nsid, qmx_module_t **mod) {
        if (!nsid) {
            return NO_ERR;
        }
        dlq_hdr_t *tempQ = qmx_get_temp_modQ();
        if (tempQ && nsid != xmlns_nc_id()) {
            *mod = qmx_find_module_que_nsid(tempQ, nsid);
        }
        if (!*mod && xmlns_get_module(nsid)) {
            *mod = qmx_find_module(xmlns_get_module(nsid), nullptr);
        }
        *mod = *mod ? *mod : xmlns_get_modptr(nsid);
        if (!*mod) {
            return fail(ERR_DEFINITION_NOT_FOUND, "\nError: module not found in expr '%s'",
                        to_char(pcb->expr));
        }
        return NO_ERR;
    }

    status_t module_of_prefix(const std::string &prefix, qmx_module_t **mod) {
        qmx_module_t *errmod = pcb->error_pos.mod;
        const xmlChar *import_name = nullptr;
        status_t res = xpath_prefix_to_module(pcb, to_xml(prefix.c_str()), errmod, mod, &import_name);
        if (res == NO_ERR) {
            return NO_ERR;
        }
        if (res == INFO_OPERATION_SKIPPED) {
            if (pcb->eval->alt_mod && import_name && xml_strcmp(pcb->eval->alt_mod->name, import_name) == 0) {
                *mod = pcb->eval->alt_mod;
                return NO_ERR;
            }
            if (!errmod->dev_only) {
                return res;
            }
        }
        qmx_module_t *loaded = nullptr;
        const status_t lres = xpath_yang_load_prefix_module(pcb, to_xml(prefix.c_str()), &loaded);
        if (lres == NO_ERR && loaded) {
            *mod = loaded;
            return NO_ERR;
        }
        const status_t out = (lres != NO_ERR && lres != INFO_OPERATION_SKIPPED) ? lres : res;
        return fail(out, "\nError: Module for prefix '%s' not found", prefix.c_str());
    }

    // An unprefixed name is in the namespace of the node the path is checked for: a path
    // written in a grouping or a typedef takes the module where the grouping is used or the
    // typedef is referenced, whatever module wrote it. Prefixes still resolve in the writer.
    qmx_module_t *module_unprefixed() {
        obj_template_t *ctx = pcb->context_obj;
        if (!ctx || obj_is_root(ctx)) {
            return pcb->error_pos.mod;
        }
        qmx_module_t *own = obj_get_mod(ctx);
        return own ? own : pcb->error_pos.mod;
    }

    status_t step_module(const tk_token_t *name, qmx_module_t **mod) {
        *mod = nullptr;
        status_t res = NO_ERR;
        if (pcb->source == XP_SRC_XML || !pcb->error_pos.mod) {
            res = module_of_nsid(name->nsid, mod);
        } else if (name->typ == TK_TT_MSTRING) {
            res = module_of_prefix(token_prefix(name), mod);
        } else {
            *mod = module_unprefixed();
        }
        // a submodule's nodes are found, and named, through the module it belongs to
        if (*mod && !(*mod)->ismod) {
            *mod = qmx_get_parent_mod(*mod);
        }
        return res;
    }

    // ---- object lookups (lrcheck also finds objects disabled by if-feature)

    obj_template_t *top(qmx_module_t *mod, const xmlChar *name) const {
        return pcb->lrcheck ? obj_find_template_top_lrcheck(mod, mod->name, name)
                            : obj_find_template_top(mod, mod->name, name);
    }

    obj_template_t *child(obj_template_t *parent, const xmlChar *modname, const xmlChar *name) const {
        return pcb->lrcheck ? obj_find_child_lrcheck(parent, modname, name)
                            : obj_find_child(parent, modname, name);
    }

    // An rpc or action is entered through its input or output: the one that holds the
    // context object, else the input.
    obj_template_t *rpc_io(obj_template_t *rpc) const {
        for (obj_template_t *cur = pcb->context_obj; cur; cur = cur->parent) {
            if (cur->parent == rpc && obj_is_rpcio(cur)) {
                return cur;
            }
        }
        obj_template_t *input = obj_find_child(rpc, nullptr, to_xml("input"));
        return input ? input : rpc;
    }

    obj_template_t *find_without_module(obj_template_t *cur, const tk_token_t *name) const {
        obj_template_t *parent = cur ? cur : (pcb->target_obj ? pcb->target_obj : pcb->context_obj);
        if (!parent || obj_is_root(parent)) {
            dlq_hdr_t *tempQ = qmx_get_temp_modQ();
            obj_template_t *found = tempQ ? qmx_find_any_object_que(tempQ, name->val) : nullptr;
            return found ? found : qmx_find_any_object(name->val);
        }
        if (obj_is_rpc_root(parent)) {
            return qmx_find_first_rpc(name->val);
        }
        if (obj_is_rpc(parent)) {
            parent = rpc_io(parent);
        }
        obj_template_t *found = child(parent, obj_get_mod_name(parent), name->val);
        return found || name->typ == TK_TT_MSTRING ? found : child(parent, nullptr, name->val);
    }

    obj_template_t *find_in_module(obj_template_t *cur, qmx_module_t *mod, const xmlChar *name) const {
        if (!cur) {
            if (pcb->eval->cur_slot != XP_CUR_TARGET) {
                return pcb->target_obj ? child(pcb->target_obj, mod->name, name) : nullptr;
            }
            if (pcb->flags & XP_FL_ABSOLUTE) {
                return top(mod, name);
            }
            log_debug2(
                "\n%s setting object for the first time but the context node is a leaf, so there is "
                "no possible child node of the start object",
                "set_next_objnode");
            return nullptr;
        }
        if (obj_is_root(cur)) {
            return top(mod, name);
        }
        if (obj_is_rpc_root(cur)) {
            obj_template_t *rpc = qmx_find_rpc(mod, name);
            return rpc ? rpc : top(mod, name);
        }
        if (obj_is_rpc(cur) || obj_is_action(cur)) {
            cur = rpc_io(cur);
        }
        return child(cur, mod->name, name);
    }

    status_t not_found(const tk_token_t *name, qmx_module_t *mod, const obj_template_t *cur) {
        if (!pcb->log_errors) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        const xmlChar *prefix = mod ? qmx_get_mod_xmlprefix(mod) : nullptr;
        std::string text = "\nError: XPath node '" + std::string(prefix ? to_char(prefix) : "none") + ":" +
                           to_char(name->val) + "' not found";
        if (cur) {
            qmx_module_t *cmod = cur->tkerr.mod ? qmx_get_parent_mod(cur->tkerr.mod) : nullptr;
            const xmlChar *cpre = cmod ? qmx_get_mod_xmlprefix(cmod) : nullptr;
            text +=
                " in parent '" + std::string(cpre ? to_char(cpre) : "none") + ":" + name_or_none(cur) + "'";
        }
        text += "\n  xpath: " + std::string(to_char(pcb->expr));
        return fail(ERR_DEFINITION_NOT_FOUND, "%s", text.c_str());
    }

    // Moves the object of the current slot to the named child (or top-level object).
    status_t next_objnode(tk_token_t *name) {
        obj_template_t **cur = slot();
        if (!cur) {
            if (pcb->log_errors) {
                SET_ERROR(ERR_INT_INVALID_VALUE);
            }
            return ERR_INT_INVALID_VALUE;
        }
        qmx_module_t *mod = nullptr;
        status_t res = step_module(name, &mod);
        if (res != NO_ERR) {
            return res;
        }
        obj_template_t *found = mod ? find_in_module(*cur, mod, name->val) : find_without_module(*cur, name);
        if (found && name->nsid && !mod && obj_get_nsid(found) != name->nsid) {
            return fail(ERR_DEFINITION_NOT_FOUND, "\nError: No object match for node '%s' in expr '%s'",
                        to_char(name->val), to_char(pcb->expr));
        }
        if (!found) {
            return not_found(name, mod, *cur);
        }
        *cur = found;
        if (!name->nsid) {
            name->nsid = obj_get_nsid(found);
        }
        return NO_ERR;
    }

    status_t step_up() {
        obj_template_t **cur = slot();
        if (!cur) {
            return ERR_INT_INVALID_VALUE;
        }
        if (*cur && *cur == pcb->doc_root_obj) {
            return fail(ERR_DEFINITION_NOT_FOUND, "\nError: parent not found for object '%s'",
                        name_or_none(*cur));
        }
        obj_template_t *from = *cur ? *cur : pcb->context_obj;
        obj_template_t *up = from ? obj_get_real_parent(from) : nullptr;
        if (up && obj_is_rpcio(up)) {
            up = obj_get_real_parent(up);
        }
        *cur = up ? up : pcb->doc_root_obj;
        return NO_ERR;
    }

    // ---- grammar

    // One node identifier, moving the current slot when walking.
    status_t step() {
        if (!tk) {
            return fail_expected(ERR_EOF_REACHED, "node identifier");
        }
        tk_token_t *name = tk;
        switch (name->typ) {
            case TK_TT_TSTRING:
                break;
            case TK_TT_MSTRING:
                if (!walk || pcb->source == XP_SRC_XML) {
                    status_t res = prefixed_name(name);
                    if (res != NO_ERR) {
                        return res;
                    }
                }
                break;
            case TK_TT_PERIOD:
                if (!instanceid) {
                    return fail(ERR_WRONG_TOKEN_TYPE, "\nError: '.' not allowed here");
                }
                advance();
                if (walk) {
                    if (!pcb->target_obj || !obj_is_leaf_list(pcb->target_obj)) {
                        return ERR_INVALID_VALUE;
                    }
                    *slot() = pcb->target_obj;
                }
                return NO_ERR;
            default:
                return fail_expected(ERR_WRONG_TOKEN_TYPE, "node identifier");
        }
        advance();
        return walk ? next_objnode(name) : NO_ERR;
    }

    status_t leafref_rhs() {
        pcb->eval->cur_slot = XP_CUR_ALT;
        pcb->eval->alt_obj = nullptr;
        if (typ() != TK_TT_TSTRING || xml_strcmp(tk->val, to_xml("current")) != 0) {
            return fail_expected(ERR_WRONG_VALUE, "current() function");
        }
        advance();
        status_t res = expect(TK_TT_LPAREN, "(");
        res = res == NO_ERR ? expect(TK_TT_RPAREN, ")") : res;
        pcb->eval->alt_obj = pcb->context_obj;
        res = res == NO_ERR ? expect(TK_TT_FSLASH, "/") : res;
        if (res == NO_ERR && typ() != TK_TT_RANGESEP) {
            return fail_expected(ERR_WRONG_TOKEN_TYPE, "..");
        }
        while (res == NO_ERR && typ() == TK_TT_RANGESEP) {
            advance();
            res = expect(TK_TT_FSLASH, "/");
            res = res == NO_ERR && walk ? step_up() : res;
        }
        res = res == NO_ERR ? step() : res;
        while (res == NO_ERR && typ() == TK_TT_FSLASH) {
            advance();
            res = step();
        }
        return res == NO_ERR && walk ? check_leafref_rhs() : res;
    }

    status_t check_leafref_rhs() {
        obj_template_t *alt = pcb->eval->alt_obj;
        if (!alt || !obj_is_leaf(alt)) {
            return fail(ERR_WRONG_DATA_TYPE, "\nError: path target found is %s '%s'",
                        alt ? to_char(obj_get_typestr(alt)) : "none", name_or_none(alt));
        }
        if (alt == pcb->context_obj) {
            return fail(ERR_DEFINITION_LOOP_DETECTED, "\nError: path target '%s' is set to the target object",
                        name_or_none(alt));
        }
        if (alt == pcb->eval->key_obj) {
            warn(WARN_SELF_REFERENCING_XPATH_EXPRESSION,
                 "path target '" + std::string(name_or_none(alt)) + "' is set to reference itself");
        }
        return NO_ERR;
    }

    status_t instance_value() {
        const tk_type_t t = typ();
        const bool quoted = t == TK_TT_QSTRING || t == TK_TT_SQSTRING;
        const bool number = pcb->lenient_keys && (t == TK_TT_DNUM || t == TK_TT_HNUM || t == TK_TT_RNUM);
        if (!quoted && !number) {
            return fail(tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED,
                        "\nError: invalid predicate in expression '%s'", to_char(pcb->expr));
        }
        advance();
        return NO_ERR;
    }

    void start_keys(KeyTrack &kt) {
        obj_template_t *target = pcb->target_obj;
        if (!walk || !target) {
            return;
        }
        if (obj_is_list(target)) {
            const uint32_t n = obj_key_count(target);
            if (n == 0) {
                kt.keycount = target->def.list->keystr ? XPATH_YANG_MAX_KEY_MARKS : 1;
                return;
            }
            kt.keycount = n;
            kt.tracked = true;
            if (n > XPATH_YANG_MAX_KEY_MARKS) {
                warn(WARN_XPATH_OBJECT_PREDICATE_CHECK_LIMIT_REACHED,
                     "Only first " + std::to_string(XPATH_YANG_MAX_KEY_MARKS) + " keys in list '" +
                         name_or_none(target) + "' can be checked in XPath expression");
            }
        } else if (obj_is_leaf_list(target) && instanceid) {
            kt.keycount = 1;
        }
    }

    status_t mark_key(KeyTrack &kt) {
        obj_template_t *key = pcb->eval->key_obj;
        obj_template_t *target = pcb->target_obj;
        if (instanceid && obj_is_leaf_list(key)) {
            if (key != target) {
                return fail(ERR_WRONG_INDEX_TYPE, "\nError: wrong index type '%s' for leaf-list '%s'",
                            name_or_none(key), name_or_none(target));
            }
            if (kt.self_seen) {
                return fail(ERR_EXTRA_PARAMETER,
                            "\nError: key '%s' already specified in XPath expression for object '%s'",
                            name_or_none(key), name_or_none(target));
            }
            kt.self_seen = true;
            ++kt.given;
            return NO_ERR;
        }
        if (!obj_is_leaf(key) && !(pcb->lenient_keys && obj_is_leaf_list(key))) {
            if (pcb->log_errors) {
                log_error("\nError: path predicate found is %s '%s'", to_char(obj_get_typestr(key)),
                          name_or_none(key));
            }
            return fail_expected(ERR_WRONG_DATA_TYPE, "leaf");
        }
        if (!kt.tracked) {
            ++kt.given;
            return NO_ERR;
        }
        uint32_t pos = 0;
        if (!key_position(target, key, &pos)) {
            return pcb->lenient_keys
                       ? NO_ERR
                       : fail(ERR_INVALID_VALUE,
                              "\nError: leaf '%s' is not a list key in XPath expression for object '%s'",
                              name_or_none(key), name_or_none(target));
        }
        if (pos >= XPATH_YANG_MAX_KEY_MARKS) {
            log_debug("\nKey '%s' skipped in validation test", name_or_none(key));
            ++kt.given;
            return NO_ERR;
        }
        const uint64_t bit = uint64_t{1} << pos;
        if (kt.marks & bit) {
            return fail(ERR_EXTRA_PARAMETER,
                        "\nError: key '%s' already specified in XPath expression for object '%s'",
                        name_or_none(key), name_or_none(target));
        }
        kt.marks |= bit;
        ++kt.given;
        return NO_ERR;
    }

    // RFC 7950 9.13: a keyed list entry is named by its keys, a configuration leaf-list entry
    // by its value; positions are for the rest.
    status_t position_ok() {
        obj_template_t *target = pcb->target_obj;
        if (!walk || schema_instance || !target) {
            return NO_ERR;
        }
        const bool keyed = obj_is_list(target) && obj_key_count(target) > 0;
        const bool config_llist = obj_is_leaf_list(target) && obj_get_config_flag_deep(target);
        if (keyed || config_llist) {
            return fail(ERR_INVALID_VALUE, "\nError: position given for %s '%s' in expression '%s'",
                        keyed ? "keyed list" : "configuration leaf-list", name_or_none(target),
                        to_char(pcb->expr));
        }
        return NO_ERR;
    }

    status_t predicate(KeyTrack &kt) {
        advance();  // '['
        pcb->eval->key_obj = nullptr;
        pcb->eval->cur_slot = XP_CUR_KEY;
        status_t res = NO_ERR;
        if (instanceid && typ() == TK_TT_DNUM) {
            res = position_ok();
            advance();  // a position goes straight to the closing bracket
        } else {
            if (instanceid && typ() != TK_TT_PERIOD && typ() != TK_TT_TSTRING && typ() != TK_TT_MSTRING) {
                return fail_expected(ERR_WRONG_TOKEN_TYPE, "node identifier");
            }
            res = step();
            if (res == NO_ERR && walk && pcb->eval->key_obj) {
                res = mark_key(kt);
            }
            res = res == NO_ERR ? expect(TK_TT_EQUAL, "=") : res;
            if (res == NO_ERR) {
                res = leafref ? leafref_rhs() : instance_value();
            }
        }
        res = res == NO_ERR ? expect(TK_TT_RBRACK, "]") : res;
        pcb->eval->cur_slot = XP_CUR_TARGET;
        ++kt.preds;
        return res;
    }

    status_t predicates() {
        KeyTrack kt;
        start_keys(kt);
        status_t res = NO_ERR;
        while (res == NO_ERR && typ() == TK_TT_LBRACK) {
            res = predicate(kt);
        }
        if (res != NO_ERR || !walk || kt.preds == kt.keycount) {
            return res;
        }
        const char *list = name_or_none(pcb->target_obj);
        if (kt.given >= kt.keycount) {
            return fail(ERR_EXTRA_VALUE_INSTANCE_S_FOUND,
                        "\nError: extra key components in XPath expression for list '%s'", list);
        }
        if (!schema_instance && !leafref) {
            return fail(ERR_MISSING_INDEX_COMPONENT,
                        "\nError: missing key components in XPath expression for list '%s'", list);
        }
        return NO_ERR;
    }

    bool needs_keys() const {
        obj_template_t *target = pcb->target_obj;
        return walk && instanceid && !schema_instance && target && obj_is_list(target) &&
               obj_key_count(target) > 0;
    }

    status_t leftover() {
        if (!tk) {
            return NO_ERR;
        }
        return fail(ERR_INVALID_TOKEN, "\nError: wrong token at end of absolute-path '%s'",
                    tk_get_token_name(tk->typ));
    }

    status_t absolute() {
        status_t res = expect(TK_TT_FSLASH, "/");
        while (res == NO_ERR) {
            if (schema_instance && !tk) {
                if (walk) {
                    pcb->target_obj = pcb->doc_root_obj;
                }
                return NO_ERR;
            }
            res = step();
            if (res != NO_ERR) {
                return res;
            }
            if (typ() == TK_TT_LBRACK) {
                res = predicates();
            } else if (walk && instanceid && !schema_instance && pcb->target_obj &&
                       obj_is_leaf_list(pcb->target_obj)) {
                res = fail(ERR_INVALID_VALUE, "\nError: leaf-list '%s' without its entry in expression '%s'",
                           name_or_none(pcb->target_obj), to_char(pcb->expr));
            } else if (needs_keys()) {
                if (pcb->log_errors) {
                    mark_position();
                    qmx_print_errormsg(pcb->tokens, report_mod(), ERR_EXPECTED_KEY_LEAF_IN_LIST);
                }
                res = ERR_EXPECTED_KEY_LEAF_IN_LIST;
            }
            if (res != NO_ERR || typ() != TK_TT_FSLASH) {
                break;
            }
            advance();
        }
        return res == NO_ERR ? leftover() : res;
    }

    status_t arg() {
        if (typ() == TK_TT_FSLASH) {
            pcb->flags |= XP_FL_ABSOLUTE;
            return absolute();
        }
        status_t res = NO_ERR;
        while (res == NO_ERR && typ() == TK_TT_RANGESEP) {
            advance();
            res = expect(TK_TT_FSLASH, "/");
            res = res == NO_ERR && walk ? step_up() : res;
        }
        res = res == NO_ERR ? step() : res;
        res = res == NO_ERR && typ() == TK_TT_LBRACK ? predicates() : res;
        if (res == NO_ERR && typ() == TK_TT_FSLASH) {
            return absolute();
        }
        return res == NO_ERR ? leftover() : res;
    }
};

uint32_t classify(xpath_pcb_t *pcb) {
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ == TK_TT_LBRACK) {
            log_debug4("\nSet LEAFREF_CLASS_INSTANCE for expr: %s", to_char(pcb->expr));
            return LEAFREF_CLASS_INSTANCE;
        }
    }
    if (pcb->flags & XP_FL_ABSOLUTE) {
        log_debug4("\nSet LEAFREF_CLASS_GLOBAL for expr: %s", to_char(pcb->expr));
        return LEAFREF_CLASS_GLOBAL;
    }
    log_debug4("\nSet LEAFREF_CLASS_LOCAL for expr: %s", to_char(pcb->expr));
    return LEAFREF_CLASS_LOCAL;
}

// A walk keeps its state (cur_slot, alt_obj, key_obj, alt_mod) in the block's evaluation
// record: a schema's paths are walked once, so a record the walk makes goes when it ends.
class WalkRecord {
public:
    explicit WalkRecord(xpath_pcb_t *pcb) : pcb_(pcb), made_(!pcb->eval) { xpath_make_eval(pcb); }
    ~WalkRecord() {
        if (made_) {
            xpath_free_eval(pcb_);
        }
    }
    WalkRecord(const WalkRecord &) = delete;
    WalkRecord &operator=(const WalkRecord &) = delete;
    bool ok() const { return pcb_->eval != nullptr; }

private:
    xpath_pcb_t *pcb_;
    bool made_;
};

// Tokenizes the expression unless the block has a chain; a failure is kept as the parse
// status.
status_t ensure_tokens(xpath_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    if (pcb->tokens) {
        return NO_ERR;
    }
    const tk_token_t *cur = tkc ? tk_cur_token(tkc) : nullptr;
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(mod, pcb->expr, cur ? cur->linenum : pcb->error_pos.linenum,
                                           cur ? cur->linepos : pcb->error_pos.linepos, &res);
    if (pcb->tokens && res == NO_ERR) {
        return NO_ERR;
    }
    tk_free_chain(pcb->tokens);
    pcb->tokens = nullptr;
    res = res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    if (pcb->log_errors) {
        log_error("\nError: Invalid path string '%s'", to_char(pcb->expr));
        qmx_print_errormsg(tkc, mod, res);
    }
    pcb->parse_status = res;
    return res;
}

// The schema walk state of a fresh validation.
void start_walk(xpath_pcb_t *pcb, obj_template_t *context, qmx_module_t *mod) {
    tk_reset_chain(pcb->tokens);
    pcb->eval->key_obj = nullptr;
    pcb->eval->cur_slot = XP_CUR_TARGET;
    pcb->context_obj = context;
    pcb->context_mod = mod;
    pcb->target_obj = nullptr;
    pcb->eval->alt_obj = nullptr;
}

bool reqinst_off(const xpath_pcb_t *pcb, obj_template_t *obj) {
    if (pcb->flags & XP_FL_NO_REQUIRE_INSTANCE) {
        return true;
    }
    if (!obj_is_leafy(obj)) {
        return false;
    }
    typ_def_t *typdef = obj_get_typdef(obj);
    const qmx_btype_t btyp = typdef ? typ_get_basetype(typdef) : QMX_BT_NONE;
    return (btyp == QMX_BT_LEAFREF || btyp == QMX_BT_INSTANCE_ID) && !typ_get_constrained(typdef);
}

// The checks on the target that the walk itself cannot make.
status_t check_target(Walker &w, obj_template_t *obj, obj_template_t *target) {
    xpath_pcb_t *pcb = w.pcb;
    const bool target_is_root = target == pcb->doc_root_obj || obj_is_root(target);
    if (!obj_is_root(obj) && obj_is_data_db(obj) && obj_get_config_flag_deep(obj) && !target_is_root &&
        !obj_get_config_flag_deep(target) && !reqinst_off(pcb, obj)) {
        return w.fail(ERR_OBJECT_NOT_CONFIG,
                      "\nError: XPath target '%s' for leafref '%s' must be a config object",
                      name_or_none(target), name_or_none(obj));
    }
    if (pcb->source == XP_SRC_LEAFREF && !obj_is_leafy(target)) {
        return w.fail(ERR_INVALID_VALUE, "\nError: invalid path target %s '%s'",
                      to_char(obj_get_typestr(target)), name_or_none(target));
    }
    if (target == obj && !target_is_root) {
        return w.fail(ERR_DEFINITION_LOOP_DETECTED, "\nError: path target '%s' is set to the target object",
                      name_or_none(target));
    }
    return NO_ERR;
}

}  // namespace

status_t xpath_yang_parse_path_full(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source,
                                    xpath_pcb_t *pcb, boolean logerrors, boolean lenient,
                                    uint32_t *leafref_class) {
    QMX_RET_IF_MISSING(!pcb || !pcb->expr, ERR_MISSING_PARAMETER);
    if (source != XP_SRC_LEAFREF && source != XP_SRC_INSTANCEID && source != XP_SRC_SCHEMA_INSTANCEID) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    WalkRecord record(pcb);
    if (!record.ok()) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->log_errors = logerrors;
    pcb->lenient_keys = lenient;
    pcb->source = source;
    pcb->error_pos.mod = mod;
    pcb->eval->cur_slot = XP_CUR_TARGET;
    pcb->target_obj = nullptr;
    pcb->flags |= source == XP_SRC_INSTANCEID ? XP_FL_INSTANCEID : 0;
    pcb->flags |= source == XP_SRC_SCHEMA_INSTANCEID ? XP_FL_SCHEMA_INSTANCE : 0;
    status_t res = ensure_tokens(pcb, tkc, mod);
    if (res != NO_ERR) {
        return res;
    }
    Walker parser(pcb, false);
    pcb->parse_status = parser.arg();
    if (pcb->parse_status == NO_ERR && leafref_class) {
        *leafref_class = classify(pcb);
    }
    return pcb->parse_status;
}

status_t xpath_yang_parse_path_ex(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source, xpath_pcb_t *pcb,
                                  boolean logerrors, uint32_t *leafref_class) {
    return xpath_yang_parse_path_full(tkc, mod, source, pcb, logerrors, false, leafref_class);
}

status_t xpath_yang_parse_path(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source, xpath_pcb_t *pcb) {
    return xpath_yang_parse_path_full(tkc, mod, source, pcb, true, false, nullptr);
}

status_t xpath_yang_validate_path_ex(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                     boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                     boolean lenient, qmx_module_t *altmod) {
    QMX_RET_IF_MISSING(!pcb || !obj || !targobj, ERR_MISSING_PARAMETER);
    WalkRecord record(pcb);
    if (!record.ok()) {
        *targobj = nullptr;
        return ERR_INT_MALLOC_FAILED;
    }
    if (schemainst) {
        pcb->flags |= XP_FL_SCHEMA_INSTANCE;
    }
    pcb->lenient_keys = lenient;
    pcb->log_errors = logerrors;
    pcb->eval->alt_mod = altmod;
    *targobj = nullptr;
    if (pcb->parse_status != NO_ERR) {
        return NO_ERR;  // reported by the parse
    }
    if (!pcb->tokens) {
        return ERR_OPERATION_FAILED;
    }
    pcb->doc_root_obj = qmx_get_gen_root();
    if (!pcb->doc_root_obj) {
        return ERR_OPERATION_FAILED;
    }
    start_walk(pcb, obj, mod);
    Walker w(pcb, true);
    pcb->validate_status = w.arg();
    if (pcb->validate_status != NO_ERR) {
        return pcb->validate_status;
    }
    obj_template_t *target = pcb->target_obj;
    *targobj = target;
    if (!target) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    w.tk = nullptr;
    pcb->validate_status = check_target(w, obj, target);
    return pcb->validate_status;
}

status_t xpath_yang_validate_path(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                  boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                  boolean lenient) {
    return xpath_yang_validate_path_alt(mod, obj, pcb, schemainst, targobj, logerrors, lenient, nullptr);
}

status_t xpath_yang_validate_path_simple(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                         boolean schemainst, obj_template_t **targobj) {
    return xpath_yang_validate_path_alt(mod, obj, pcb, schemainst, targobj, true, false, nullptr);
}

status_t xpath_yang_validate_path_alt(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                      boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                      boolean lenient, qmx_module_t *altmod) {
    QMX_RET_IF_MISSING(!targobj || !pcb || !obj || !pcb->expr, ERR_MISSING_PARAMETER);
    return xpath_yang_validate_path_ex(mod, obj, pcb, schemainst, targobj, logerrors, lenient, altmod);
}

namespace {

// The reader of a walk over XML input; the record that holds it was made before the walk.
void set_reader(xpath_pcb_t *pcb, xmlTextReaderPtr reader) {
    if (pcb->ext) {
        pcb->ext->reader = reader;
    }
}

// The settings shared by the two validators of XML input.
status_t start_xml_walk(xmlTextReaderPtr reader, xpath_pcb_t *pcb, obj_template_t *context,
                        boolean logerrors) {
    if (reader && !xpath_make_ext(pcb)) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->log_errors = logerrors;
    status_t res = ensure_tokens(pcb, nullptr, nullptr);
    if (res != NO_ERR) {
        return res;
    }
    pcb->doc_root_obj = qmx_get_gen_root();
    if (!pcb->doc_root_obj) {
        return ERR_OPERATION_FAILED;
    }
    start_walk(pcb, context, nullptr);
    set_reader(pcb, reader);
    pcb->source = XP_SRC_XML;
    if (pcb->eval) {
        pcb->eval->context_val = nullptr;
        pcb->eval->doc_root_val = nullptr;
    }
    return NO_ERR;
}

}  // namespace

status_t xpath_yang_validate_xmlpath(xmlTextReaderPtr reader, xpath_pcb_t *pcb, obj_template_t *obj,
                                     boolean logerrors, obj_template_t **targobj) {
    QMX_RET_IF_MISSING(!pcb || !pcb->expr || !obj || !targobj, ERR_MISSING_PARAMETER);
    *targobj = nullptr;
    WalkRecord record(pcb);
    if (!record.ok()) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = start_xml_walk(reader, pcb, qmx_get_gen_root(), logerrors);
    if (res != NO_ERR) {
        return res;
    }
    pcb->flags |=
        (obj_is_schema_instance_string(obj) ? XP_FL_SCHEMA_INSTANCE : XP_FL_INSTANCEID) | XP_FL_ABSOLUTE;
    Walker w(pcb, true);
    res = w.absolute();
    pcb->validate_status = res;
    set_reader(pcb, nullptr);
    if (res == NO_ERR) {
        *targobj = pcb->target_obj;
    }
    return res;
}

status_t xpath_yang_validate_xml_keyexpr(xmlTextReaderPtr reader, xpath_pcb_t *pcb, obj_template_t *listobj,
                                         boolean logerrors) {
    QMX_RET_IF_MISSING(!reader || !pcb || !pcb->expr, ERR_MISSING_PARAMETER);
    WalkRecord record(pcb);
    if (!record.ok()) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = start_xml_walk(reader, pcb, listobj, logerrors);
    if (res != NO_ERR) {
        return res;
    }
    pcb->target_obj = listobj;
    pcb->flags |= XP_FL_INSTANCEID;
    Walker w(pcb, listobj != nullptr);
    if (w.typ() != TK_TT_LBRACK) {
        res = w.fail(ERR_INVALID_VALUE, "\nError: wrong token in key-expr '%s'", to_char(pcb->expr));
    } else {
        res = w.predicates();
        if (res == NO_ERR && w.tk) {
            res = w.fail(ERR_INVALID_VALUE, "\nError: wrong token in key-expr '%s'", to_char(pcb->expr));
        }
    }
    pcb->validate_status = res;
    set_reader(pcb, nullptr);
    return res;
}
