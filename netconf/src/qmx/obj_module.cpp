/*
 * Answers which module, prefix and namespace an object belongs to. An object can carry two
 * modules: the one set on the object itself and the one in its token record, where the statement
 * was read. Some getters prefer the first and fall back to the second, while the XML prefix and
 * version getters read only the second. The rest maps namespace ids to modules, reads the caller
 * slots and reports extensions that were ignored.
 */
#include "obj_module.h"

#include "log.h"
#include "obj_access.h"
#include "obj_util.h"
#include "qmx_diag.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

// The object's own module wins over the source module; the result is null when neither is set, so
// callers test it.
const qmx_module_t *stored_mod(const obj_template_t *obj) {
    return obj->mod ? obj->mod : obj->tkerr.mod;
}

// The name of the module a (sub)module stands for.
const xmlChar *main_name(const qmx_module_t *mod) {
    // For a submodule the belongs name is tried before the parent pointer, so the answer does not
    // depend on a parent being linked. With neither present, the submodule's own name is all that
    // is left.
    if (mod->ismod) {
        return mod->name;
    }
    if (mod->belongs) {
        return mod->belongs;
    }
    return mod->parent ? mod->parent->name : mod->name;
}

}  // namespace

qmx_module_t *obj_get_mod(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    auto *mod = const_cast<qmx_module_t *>(stored_mod(obj));
    QMX_RET_IF_MISSING(!mod, nullptr);
    // A submodule without a parent link is returned as it is.
    if (!mod->ismod && mod->parent) {
        return qmx_get_parent_mod(mod);
    }
    return mod;
}

qmx_module_t *obj_get_mod_for_dump(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // Unlike obj_get_mod, a submodule is not replaced by its main module here.
    return const_cast<qmx_module_t *>(stored_mod(obj));
}

boolean obj_in_submodule(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    const qmx_module_t *mod = stored_mod(obj);
    return mod && !mod->ismod;
}

const xmlChar *obj_get_mod_name(const obj_template_t *obj) {
    // A missing object or module yields the text "none", not null, so the result can go straight
    // into messages and compares.
    QMX_RET_IF_MISSING(!obj, to_xml("none"));
    const qmx_module_t *mod = stored_mod(obj);
    QMX_RET_IF_MISSING(!mod, to_xml("none"));
    return main_name(mod);
}

const xmlChar *obj_get_mod_prefix(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    const xmlChar *modname = obj_get_mod_name(obj);
    // For ietf-netconf the namespace registry is not asked and the source module's prefix is used.
    // The same fallback serves a module name with no registered namespace.
    if (xml_strcmp(modname, to_xml("ietf-netconf")) != 0) {
        if (xmlns_id_t nsid = xmlns_find_ns_by_module(modname)) {
            return xmlns_get_ns_prefix(nsid);
        }
    }
    return obj->tkerr.mod ? obj->tkerr.mod->prefix : nullptr;
}

const xmlChar *obj_get_mod_xmlprefix(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj->tkerr.mod, nullptr);
    const qmx_module_t *mod = obj->tkerr.mod;
    return mod->xmlprefix ? mod->xmlprefix : mod->prefix;
}

const xmlChar *obj_get_mod_version(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj->tkerr.mod, nullptr);
    return obj->tkerr.mod->version;
}

xmlns_id_t obj_get_nsid(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    // Id 0 means not set on the object, and the source module's id stands in.
    if (obj->nsid) {
        return obj->nsid;
    }
    return obj->tkerr.mod ? obj->tkerr.mod->nsid : 0;
}

qmx_module_t *obj_get_nsid_mod(xmlns_id_t nsid, const dlq_hdr_t *modQ) {
    QMX_RET_QUIET_IF_MISSING(!nsid, nullptr);
    // The NETCONF base namespace is the library's own module, never a session's copy.
    if (modQ && nsid != xmlns_nc_id()) {
        // A miss in the session's modules is not final; the registry is still asked below.
        if (qmx_module_t *mod = qmx_find_module_que_nsid(modQ, nsid)) {
            return mod;
        }
    }
    return xmlns_get_modptr(nsid);
}

qmx_module_t *obj_get_xmlnode_mod(const xml_node_t *xmlnode, const dlq_hdr_t *modQ) {
    QMX_RET_IF_MISSING(!xmlnode, nullptr);
    return obj_get_nsid_mod(xmlnode->nsid, modQ);
}

void *obj_get_user_ptr(const obj_template_t *obj) {
    return (obj && obj_extra(obj)) ? obj_extra(obj)->user_ptr : nullptr;
}

uint32_t obj_get_user_value(const obj_template_t *obj) {
    return (obj && obj_extra(obj)) ? obj_extra(obj)->user_value : 0;
}

void obj_warn_ext_ignored(obj_template_t *obj, const xmlChar *prefix, const xmlChar *extname) {
    QMX_VOID_IF_MISSING(!obj || !prefix || !extname);
    constexpr status_t res = WARN_EXTERNAL_YANG_STATEMENT_IGNORED;
    if (!qmx_warning_enabled(res)) {
        return;
    }
    const char *text = status_text(res);
    const char *kind = to_char(obj_get_typestr(obj));
    const char *name = to_char(obj_get_name(obj));
    // An elevated warning is logged as an error with the same wording; either way the call after
    // it reports the same status code.
    if (qmx_warning_elevated(res)) {
        log_error("\nError: %s (%s:%s) for %s '%s'", text, to_char(prefix), to_char(extname), kind, name);
    } else {
        log_warn("\nWarning: %s (%s:%s) for %s '%s'", text, to_char(prefix), to_char(extname), kind, name);
    }
    qmx_print_errormsg(nullptr, obj->tkerr.mod, res);
}
