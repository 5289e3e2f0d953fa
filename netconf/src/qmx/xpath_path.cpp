#include "xpath_path.h"

#include "log.h"
#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "xml_util.h"

#include <cstring>

namespace {

uint32_t span_until(const xmlChar *str, const char *stops) {
    uint32_t n = 0;
    while (str[n] && !std::strchr(stops, str[n])) {
        ++n;
    }
    return n;
}

void clear_ids(xmlChar **prefix, xmlChar **name) {
    qmx_mem_free(*prefix);
    qmx_mem_free(*name);
    *prefix = nullptr;
    *name = nullptr;
}

// Shared reader; `why` is set to what went wrong so each caller can decide what to log.
status_t read_nodeid(const xmlChar *str, xmlChar **prefix, xmlChar **name, uint32_t *len) {
    *prefix = nullptr;
    *name = nullptr;
    *len = 0;
    const uint32_t first = span_until(str, "/:");
    if (!qmx_valid_name(str, first)) {
        return ERR_INVALID_NAME;
    }
    if (str[first] != ':') {
        *name = xml_strndup(str, first);
        *len = first;
        return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    const xmlChar *rest = str + first + 1;
    const uint32_t second = span_until(rest, "/");
    if (!qmx_valid_name(rest, second)) {
        return ERR_INVALID_NAME;
    }
    *prefix = xml_strndup(str, first);
    *name = xml_strndup(rest, second);
    if (!*prefix || !*name) {
        clear_ids(prefix, name);
        return ERR_INT_MALLOC_FAILED;
    }
    *len = first + 1 + second;
    return NO_ERR;
}

void report(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    if (tkc && tkerr) {
        tkc->curerr = tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
}

}  // namespace

status_t next_nodeid(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, const xmlChar *str,
                     xmlChar **prefix, xmlChar **name, uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    const status_t res = read_nodeid(str, prefix, name, len);
    if (res == ERR_INVALID_NAME) {
        log_error("\nError: invalid name string (%s)", to_char(str));
    } else if (res == ERR_INT_MALLOC_FAILED) {
        log_error("\nError: malloc failed");
    }
    if (res != NO_ERR) {
        report(tkc, mod, obj ? &obj->tkerr : nullptr, res);
    }
    return res;
}

status_t next_nodeid_noerr(const xmlChar *str, xmlChar **prefix, xmlChar **name, uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    return read_nodeid(str, prefix, name, len);
}

status_t next_val_nodeid(const xmlChar *str, boolean logerrors, xmlChar **prefix, xmlChar **name,
                         uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    const status_t res = read_nodeid(str, prefix, name, len);
    if (res == ERR_INVALID_NAME && logerrors) {
        log_error("\nError: invalid name string (%s)", to_char(str));
    }
    return res;
}

namespace {

// The state of one schema-node identifier walk.
struct NodeidWalk {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    qmx_module_t *force_mod;
    obj_template_t *obj;
    const xmlChar *target;
    qmx_error_t *tkerr;
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;

    ~NodeidWalk() { clear_ids(&prefix, &name); }

    status_t fail(status_t res) {
        report(tkc, mod, tkerr, res);
        return res;
    }

    bool own_prefix() const { return !prefix || (mod->prefix && xml_strcmp(prefix, mod->prefix) == 0); }

    // The import named by the prefix, looked up in the module that defines the context object.
    qmx_import_t *find_import() {
        qmx_module_t *home = obj ? obj_get_mod(obj) : mod;
        qmx_import_t *imp = qmx_find_pre_import_que(&(home ? home : mod)->importQ, prefix);
        if (!imp && home != mod) {
            imp = qmx_find_pre_import_que(&mod->importQ, prefix);
        }
        if (imp && !imp->mod) {
            imp->mod = qmx_find_module(imp->module, imp->revision);
        }
        return imp;
    }

    bool skip_for_force(const xmlChar *modname) {
        if (!force_mod || !modname || xml_strcmp(modname, force_mod->name) == 0) {
            return false;
        }
        log_debug3("\nxpath: skip find_schema_node(%s), not in force_mod '%s'", to_char(target),
                   to_char(force_mod->name));
        return true;
    }

    status_t first(dlq_hdr_t *datadefQ, bool absolute, obj_template_t **found, dlq_hdr_t **foundQ);
    status_t next(obj_template_t *cur, obj_template_t **found, dlq_hdr_t **foundQ);
};

status_t NodeidWalk::first(dlq_hdr_t *datadefQ, bool absolute, obj_template_t **found, dlq_hdr_t **foundQ) {
    qmx_import_t *imp = nullptr;
    if (!own_prefix()) {
        imp = find_import();
        if (!imp) {
            log_error("\nError: prefix '%s' not found in module imports in Xpath target %s", to_char(prefix),
                      to_char(target));
            return fail(ERR_INVALID_NAME);
        }
        if (imp->mod) {
            *found = obj_find_template_top(imp->mod, imp->mod->name, name);
            *foundQ = &imp->mod->datadefQ;
        }
    } else if (absolute) {
        *found = obj_find_template_top(mod, mod->name, name);
        *foundQ = &mod->datadefQ;
    } else {
        *found = obj_find_template(datadefQ, mod->name, name);
        *foundQ = datadefQ;
    }
    if (*found && obj_is_augclone(*found) && obj_get_mod(*found) != mod) {
        const xmlChar *oname = obj_get_name(*found);
        log_error("\nError: augment is external: node '%s' from module %s, line %u in Xpath target %s",
                  oname ? to_char(oname) : "none", to_char(obj_get_mod_name(*found)), (*found)->tkerr.linenum,
                  to_char(target));
        return fail(ERR_INVALID_VALUE);
    }
    if (*found) {
        return NO_ERR;
    }
    if (imp && skip_for_force(imp->module)) {
        return INFO_OPERATION_SKIPPED;
    }
    const xmlChar *modname = (imp && imp->mod) ? imp->mod->name : mod->name;
    log_error("\nError: object '%s' not found in module %s in Xpath target %s", to_char(name),
              to_char(modname), to_char(target));
    return fail(qmx_valid_name2(name) ? ERR_DEFINITION_NOT_FOUND : ERR_INVALID_NAME);
}

status_t NodeidWalk::next(obj_template_t *cur, obj_template_t **found, dlq_hdr_t **foundQ) {
    const xmlChar *modname = mod->name;
    qmx_import_t *imp = nullptr;
    if (!own_prefix()) {
        imp = find_import();
        if (!imp) {
            log_error("\nError: prefix '%s' not found in module imports in Xpath target '%s'",
                      to_char(prefix), to_char(target));
            return fail(ERR_INVALID_NAME);
        }
        modname = imp->module;
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(cur);
    if (!childQ) {
        log_error("\nError: '%s' in Xpath target '%s' invalid: %s on line %u is a %s", to_char(name),
                  to_char(target), to_char(obj_get_name(cur)), cur->tkerr.linenum,
                  to_char(obj_get_typestr(cur)));
        return fail(ERR_DEFINITION_SEGMENT_NOT_FOUND);
    }
    if (!qmx_valid_name2(name)) {
        log_error("\nError: object name '%s' not a valid identifier in Xpath target '%s'", to_char(name),
                  to_char(target));
        return fail(ERR_INVALID_NAME);
    }
    *found = obj_find_template(childQ, modname, name);
    *foundQ = childQ;
    if (*found) {
        return NO_ERR;
    }
    if (imp && skip_for_force(modname)) {
        return INFO_OPERATION_SKIPPED;
    }
    log_error("\nError: object '%s' not found in path '%s'", to_char(name), to_char(target));
    return fail(ERR_DEFINITION_SEGMENT_NOT_FOUND);
}

}  // namespace

status_t find_schema_node(yang_pcb_t * /*pcb*/, tk_chain_t *tkc, qmx_module_t *mod, qmx_module_t *force_mod,
                          obj_template_t *obj, dlq_hdr_t *datadefQ, const xmlChar *target,
                          obj_template_t **targobj, dlq_hdr_t **targQ, qmx_error_t *tkerr) {
    QMX_RET_IF_MISSING(!mod || !target || !targobj, ERR_MISSING_PARAMETER);
    *targobj = nullptr;
    if (targQ) {
        *targQ = nullptr;
    }
    NodeidWalk walk{tkc, mod, force_mod, obj, target, tkerr ? tkerr : (obj ? &obj->tkerr : nullptr)};
    const bool absolute = *target == '/';
    const xmlChar *str = target + (absolute ? 1 : 0);
    uint32_t len = 0;
    status_t res = next_nodeid(tkc, mod, obj, str, &walk.prefix, &walk.name, &len);
    obj_template_t *cur = nullptr;
    dlq_hdr_t *curQ = nullptr;
    if (res == NO_ERR) {
        res = walk.first(datadefQ, absolute, &cur, &curQ);
    }
    str += len;
    while (res == NO_ERR && *str == '/' && str[1]) {
        clear_ids(&walk.prefix, &walk.name);
        res = next_nodeid(tkc, mod, obj, ++str, &walk.prefix, &walk.name, &len);
        if (res == NO_ERR) {
            res = walk.next(cur, &cur, &curQ);
        }
        str += len;
    }
    if (res == NO_ERR) {
        *targobj = cur;
        if (targQ) {
            *targQ = curQ;
        }
    }
    return res;
}

namespace {

// Every object counts as enabled while a target is resolved, so if-feature cannot hide one.
struct ForceEnabled {
    ForceEnabled() { obj_set_force_enabled(); }
    ~ForceEnabled() { obj_clear_force_enabled(); }
    ForceEnabled(const ForceEnabled &) = delete;
    ForceEnabled &operator=(const ForceEnabled &) = delete;
};

bool below_top(const obj_template_t *obj) {
    return obj && obj->parent && !obj_is_root(obj->parent);
}

status_t refuse_absolute(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, const xmlChar *target) {
    log_error("\nError: Absolute Xpath expression not allowed here (%s)", to_char(target));
    report(tkc, mod, tkerr, ERR_INVALID_VALUE);
    return ERR_INVALID_VALUE;
}

}  // namespace

status_t xpath_find_schema_target_err(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                      dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                      dlq_hdr_t **targQ, qmx_error_t *tkerr) {
    QMX_RET_IF_MISSING(!datadefQ || !target || !mod || !targobj, ERR_MISSING_PARAMETER);
    if (*target == '/' && below_top(obj)) {
        return refuse_absolute(tkc, mod, tkerr ? tkerr : &obj->tkerr, target);
    }
    ForceEnabled force;
    return find_schema_node(nullptr, tkc, mod, nullptr, obj, datadefQ, target, targobj, targQ, tkerr);
}

status_t xpath_find_schema_target(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                  dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                  dlq_hdr_t **targQ) {
    return xpath_find_schema_target_err(tkc, mod, obj, datadefQ, target, targobj, targQ, nullptr);
}

status_t xpath_find_schema_target_dev(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      qmx_module_t *force_mod, obj_template_t *obj, dlq_hdr_t *datadefQ,
                                      const xmlChar *target, obj_template_t **targobj, dlq_hdr_t **targQ) {
    QMX_RET_IF_MISSING(!datadefQ || !target || !mod || !targobj, ERR_MISSING_PARAMETER);
    if (*target == '/' && below_top(obj)) {
        return refuse_absolute(tkc, mod, &obj->tkerr, target);
    }
    ForceEnabled force;
    return find_schema_node(pcb, tkc, mod, force_mod, obj, datadefQ, target, targobj, targQ, nullptr);
}
