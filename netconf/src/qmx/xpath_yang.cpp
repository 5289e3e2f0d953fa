#include "xpath_yang.h"

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_loadhook.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "tk.h"
#include "val_child.h"
#include "val_set.h"
#include "xml_util.h"

#include <string>

status_t xpath_yang_prefix_import(const xmlChar *prefix, qmx_module_t *mod, const xmlChar **modname,
                                  const xmlChar **revision) {
    QMX_RET_IF_MISSING(!modname || !revision, ERR_MISSING_PARAMETER);
    *modname = nullptr;
    *revision = nullptr;
    if (!prefix || !*prefix) {
        if (!mod) {
            return ERR_DATA_MISSING;
        }
        *modname = mod->name;
        *revision = mod->version;
        return NO_ERR;
    }
    if (mod) {
        if (mod->prefix && xml_strcmp(mod->prefix, prefix) == 0) {
            *modname = mod->name;
            *revision = mod->version;
            return NO_ERR;
        }
        const qmx_import_t *imp = qmx_find_pre_import_que(&mod->importQ, prefix);
        if (!imp) {
            return ERR_INVALID_NAME;
        }
        *modname = imp->module;
        *revision = imp->revision;
        return NO_ERR;
    }
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    qmx_module_t *found = nsid ? xmlns_get_modptr(nsid) : nullptr;
    if (!found && nsid && xmlns_get_module(nsid)) {
        *modname = xmlns_get_module(nsid);
        return NO_ERR;
    }
    found = found ? found : qmx_find_module_by_prefix(prefix);
    if (!found) {
        return ERR_MODULE_NOT_FOUND;
    }
    *modname = found->name;
    *revision = found->version;
    return NO_ERR;
}

namespace {

bool carries_namespace(const tk_token_t *tk) {
    return tk->nsid &&
           (tk->typ == TK_TT_MSTRING || tk->typ == TK_TT_QVARBIND || tk->typ == TK_TT_NCNAME_STAR);
}

bool same_prefix(const xmlChar *a, const xmlChar *b) {
    return (!a && !b) || (a && b && xml_strcmp(a, b) == 0);
}

}  // namespace

status_t xpath_yang_get_namespaces(xpath_pcb_t *pcb, xpath_yang_ns_t *nsarray, uint32_t max_nsids,
                                   uint32_t *num_nsids) {
    QMX_RET_IF_MISSING(!pcb || !nsarray || !num_nsids, ERR_MISSING_PARAMETER);
    *num_nsids = 0;
    if (!pcb->tokens) {
        return ERR_OPERATION_FAILED;
    }
    if (max_nsids == 0) {
        return ERR_INVALID_VALUE;
    }
    if (pcb->parse_status != NO_ERR) {
        return pcb->parse_status;
    }
    uint32_t count = 0;
    status_t res = NO_ERR;
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk && res == NO_ERR;
         tk = dlq_nextRec(tk)) {
        if (!carries_namespace(tk)) {
            continue;
        }
        bool known = false;
        for (uint32_t i = 0; i < count && !known; ++i) {
            known = nsarray[i].nsid == tk->nsid && same_prefix(nsarray[i].prefix, tk->prefix);
        }
        if (known) {
            continue;
        }
        if (count == max_nsids) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            break;
        }
        nsarray[count++] = {tk->prefix, tk->nsid};
    }
    *num_nsids = count;
    return res;
}

namespace {

qmx_module_t *token_module(const tk_token_t *tk, bool *unknown) {
    *unknown = false;
    if (tk->typ != TK_TT_MSTRING || !tk->prefix) {
        return nullptr;
    }
    const std::string prefix(to_char(tk->prefix), tk_prefixlen(tk));
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(to_xml(prefix.c_str()));
    qmx_module_t *mod = nsid ? xmlns_get_modptr(nsid) : nullptr;
    const xmlChar *modname = nsid && !mod ? xmlns_get_module(nsid) : nullptr;
    mod = mod ? mod : (modname ? qmx_find_module(modname, nullptr) : nullptr);
    *unknown = !mod;
    return mod;
}

obj_template_t *skeleton_object(obj_template_t *parent, const tk_token_t *tk) {
    bool unknown = false;
    qmx_module_t *mod = token_module(tk, &unknown);
    if (unknown) {
        return nullptr;
    }
    if (!parent) {
        return mod ? obj_find_template_top(mod, mod->name, tk->val) : qmx_find_any_object(tk->val);
    }
    return obj_find_child(parent, mod ? mod->name : nullptr, tk->val);
}

// Builds values for one step and its predicates; the new value is added below `parent`.
struct SkeletonBuilder {
    xpath_pcb_t *pcb;
    tk_token_t *tk;
    val_value_t *top = nullptr;

    void advance() { tk = tk ? dlq_nextRec(tk) : nullptr; }

    val_value_t *new_value(obj_template_t *obj, val_value_t *parent, status_t *res) {
        val_value_t *val = val_new_value();
        if (!val) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        val_init_from_template(val, obj);
        if (!parent) {
            top = val;
            return val;
        }
        // a value the parent refused would belong to no tree: free it here
        *res = val_child_add(val, parent);
        if (*res != NO_ERR) {
            val_free_value(val);
            return nullptr;
        }
        return val;
    }

    // One instance has one value per key: a name or '.' given again, even with the same value,
    // is refused (*dot tells whether '.' came already).
    status_t predicate(val_value_t *val, bool *dot) {
        advance();  // '['
        val_value_t *target = val;
        if (tk && tk->typ == TK_TT_PERIOD) {
            if (*dot) {
                return ERR_EXTRA_PARAMETER;
            }
            *dot = true;
            advance();
        } else if (tk && (tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_MSTRING)) {
            obj_template_t *keyobj = skeleton_object(val->obj, tk);
            if (!keyobj) {
                return ERR_DEFINITION_NOT_FOUND;
            }
            if (val_find_child(val, obj_get_mod_name(keyobj), obj_get_name(keyobj))) {
                return ERR_EXTRA_PARAMETER;
            }
            status_t res = NO_ERR;
            target = new_value(keyobj, val, &res);
            if (!target) {
                return res;
            }
            if (obj_is_list(val->obj) && (keyobj->flags & OBJ_FL_KEY)) {
                res = val_add_test_valindex(val, target);
                if (res != NO_ERR) {
                    return res;
                }
            }
            advance();
        } else {
            return ERR_INVALID_VALUE;
        }
        if (!tk || tk->typ != TK_TT_EQUAL) {
            return ERR_INVALID_VALUE;
        }
        advance();
        const bool text =
            tk && (tk_type_is_string(tk->typ) || tk->typ == TK_TT_QSTRING || tk->typ == TK_TT_SQSTRING);
        const bool number = tk && pcb->lenient_keys && tk_type_is_num(tk->typ);
        if (!text && !number) {
            return ERR_INVALID_VALUE;
        }
        obj_template_t *tobj = target->obj;
        const status_t res =
            val_set_simval(target, obj_get_typdef(tobj), obj_get_nsid(tobj), obj_get_name(tobj), tk->val);
        if (res != NO_ERR) {
            return res;
        }
        advance();
        if (!tk || tk->typ != TK_TT_RBRACK) {
            return ERR_INVALID_VALUE;
        }
        advance();
        return NO_ERR;
    }

    status_t step(obj_template_t *parentobj, val_value_t *parent, val_value_t **made) {
        if (!tk || (tk->typ != TK_TT_TSTRING && tk->typ != TK_TT_MSTRING)) {
            return tk ? ERR_INVALID_VALUE : ERR_EOF_REACHED;
        }
        obj_template_t *obj = skeleton_object(parentobj, tk);
        if (!obj) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        status_t res = NO_ERR;
        val_value_t *val = new_value(obj, parent, &res);
        if (!val) {
            return res;
        }
        advance();
        if (!tk && !obj_has_children(obj)) {
            val->btyp = QMX_BT_EMPTY;
            val->v.boo = true;
        } else if (val->btyp == QMX_BT_UNION) {
            val->btyp = QMX_BT_STRING;
        }
        bool dot = false;
        while (res == NO_ERR && tk && tk->typ == TK_TT_LBRACK) {
            res = predicate(val, &dot);
        }
        *made = val;
        return res;
    }
};

}  // namespace

val_value_t *xpath_yang_make_val_instance(xpath_pcb_t *pcb, status_t *res, val_value_t **deepest) {
    QMX_RET_IF_MISSING(!pcb || !res || !deepest, nullptr);
    *deepest = nullptr;
    if (!pcb->doc_root_obj) {
        // never walked over the schema: start from the document root, quietly
        pcb->doc_root_obj = qmx_get_gen_root();
        pcb->log_errors = false;
        pcb->target_obj = nullptr;
    }
    *res = pcb->parse_status;
    if (*res != NO_ERR || !pcb->tokens) {
        *res = *res != NO_ERR ? *res : ERR_OPERATION_FAILED;
        return nullptr;
    }
    SkeletonBuilder b{pcb, dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ)};
    obj_template_t *parentobj = nullptr;
    if (b.tk && b.tk->typ == TK_TT_FSLASH) {
        b.advance();
        if (!b.tk) {
            *res = (pcb->flags & XP_FL_SCHEMA_INSTANCE) ? NO_ERR : ERR_EOF_REACHED;
            return nullptr;
        }
    } else if (!pcb->context_obj) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    } else {
        parentobj = pcb->context_obj;
    }
    val_value_t *cur = nullptr;
    *res = NO_ERR;
    while (*res == NO_ERR) {
        val_value_t *made = nullptr;
        *res = b.step(cur ? cur->obj : parentobj, cur, &made);
        cur = made ? made : cur;
        if (*res != NO_ERR || !b.tk) {
            break;
        }
        if (b.tk->typ != TK_TT_FSLASH) {
            *res = ERR_INVALID_VALUE;
            break;
        }
        b.advance();
        *res = b.tk ? NO_ERR : ERR_EOF_REACHED;
    }
    if (*res != NO_ERR) {
        val_free_value(b.top);
        return nullptr;
    }
    log_debug2("\nval_inst for expr '%s'\n", to_char(pcb->expr));
    *deepest = cur;
    return b.top;
}

val_value_t *xpath_yang_make_instanceid_str(const xmlChar *target, status_t *res, val_value_t **deepest) {
    QMX_RET_IF_MISSING(!target || !res || !deepest, nullptr);
    *deepest = nullptr;
    xpath_pcb_t *pcb = xpath_new_pcb(target, nullptr);
    if (!pcb) {
        log_error("\nError: malloc failed");
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = xpath_yang_parse_path_full(nullptr, nullptr, XP_SRC_INSTANCEID, pcb, false, false, nullptr);
    val_value_t *top = nullptr;
    if (*res != NO_ERR) {
        log_error("\nError: parse XPath target '%s' failed", to_char(target));
    } else {
        top = xpath_yang_make_val_instance(pcb, res, deepest);
    }
    xpath_free_pcb(pcb);
    return top;
}

status_t xpath_yang_load_prefix_module(xpath_pcb_t *pcb, const xmlChar *prefix, qmx_module_t **retmod) {
    QMX_RET_IF_MISSING(!pcb || !retmod, ERR_MISSING_PARAMETER);
    *retmod = nullptr;
    yang_pcb_t *ypcb = xpath_get_load_import(pcb);
    if (!prefix || !ypcb) {
        return INFO_OPERATION_SKIPPED;
    }
    if (!pcb->error_pos.mod) {
        return ERR_OPERATION_FAILED;
    }
    const xmlChar *modname = nullptr;
    const xmlChar *revision = nullptr;
    status_t res = xpath_yang_prefix_import(prefix, pcb->error_pos.mod, &modname, &revision);
    if (res != NO_ERR) {
        return res;
    }
    log_debug2("\nxpath_yang: Start loading module %s from prefix %s", to_char(modname), to_char(prefix));
    res = qmx_loader_load_import(modname, revision, ypcb, pcb->error_pos.mod, retmod);
    log_debug2("\nxpath_yang: Done loading module %s from prefix %s (%s)", to_char(modname), to_char(prefix),
               status_text(res));
    return res;
}
