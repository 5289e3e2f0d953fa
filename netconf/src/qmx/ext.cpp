/*
 * Manages extension definitions and the callbacks registered for them. Templates sit in the
 * extension queues of modules and submodules, and the lookups search those queues by name,
 * starting with the given module and then widening to others. A separate process-wide registry
 * keeps callbacks under module and extension name; ext_init must run before anything is
 * registered. A registration reaches a template when ext_find_cbfn copies the callback and cookie
 * into it.
 */
#include "ext.h"

#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "xml_util.h"

namespace {

// The callback registry: registrations in the order they were made.
struct CbfnRegistry {
    dlq_hdr_t entQ;
    bool initialised = false;
};

CbfnRegistry &registry() {
    static CbfnRegistry reg;
    return reg;
}

// Also called for a half-built entry when a name copy failed, so either name may be null. The
// cookie is not freed with the entry.
void free_cbfn_ent(ext_cbfn_ent_t *ent) {
    qmx_mem_free(ent->modname);
    qmx_mem_free(ent->extname);
    qmx_mem_free(ent);
}

const void *fn_ptr(ext_cbfn_t fn) {
    return reinterpret_cast<const void *>(fn);
}

// Returns the first match in queue order. With allinc set it walks the list from qmx_get_allincQ;
// otherwise it walks the module's own includes and skips those that resolve to no submodule.
ext_template_t *find_in_submodules(qmx_module_t *mod, const xmlChar *name, bool allinc) {
    if (allinc) {
        for (auto *node = dlq_firstRec<yang_node_t>(qmx_get_allincQ(mod)); node; node = dlq_nextRec(node)) {
            ext_template_t *ext =
                node->submod ? ext_find_extension_que(&node->submod->extensionQ, name) : nullptr;
            if (ext) {
                return ext;
            }
        }
        return nullptr;
    }
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        qmx_module_t *sub = qmx_get_include_submod(mod, inc);
        ext_template_t *ext = sub ? ext_find_extension_que(&sub->extensionQ, name) : nullptr;
        if (ext) {
            return ext;
        }
    }
    return nullptr;
}

// The module a submodule belongs to: its parent chain, else the registered module it names.
qmx_module_t *owner_module(qmx_module_t *sub) {
    if (sub->parent) {
        return qmx_get_parent_mod(sub);
    }
    return qmx_get_mainmod(sub);
}

}  // namespace

ext_template_t *ext_new_template(void) {
    auto *ext = static_cast<ext_template_t *>(qmx_mem_zalloc(sizeof(ext_template_t)));
    if (!ext) {
        return nullptr;
    }
    // The header must link to itself before use: dlq_enque writes through its prev link, which is
    // null after zero-filling.
    dlq_createSQue(&ext->appinfoQ);
    ext->status = 1;
    return ext;
}

// Does not unlink the template, so a queued one must be taken off first, as ext_clean_extensionQ
// does by dequeuing.
void ext_free_template(ext_template_t *ext) {
    QMX_VOID_QUIET_IF_MISSING(!ext);
    qmx_mem_free(ext->name);
    qmx_mem_free(ext->descr);
    qmx_mem_free(ext->ref);
    qmx_mem_free(ext->arg);
    qmx_clean_appinfoQ(&ext->appinfoQ);
    qmx_mem_free(ext);
}

void ext_clean_extensionQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *ext = dlq_dequeRec<ext_template_t>(que)) {
        ext_free_template(ext);
    }
}

ext_template_t *ext_find_extension_que(dlq_hdr_t *que, const xmlChar *name) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    for (auto *ext = dlq_firstRec<ext_template_t>(que); ext; ext = dlq_nextRec(ext)) {
        if (ext->name && xml_strcmp(ext->name, name) == 0) {
            return ext;
        }
    }
    return nullptr;
}

ext_template_t *ext_find_extension(qmx_module_t *mod, const xmlChar *name) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    ext_template_t *ext = ext_find_extension_que(&mod->extensionQ, name);
    if (!ext) {
        ext = find_in_submodules(mod, name, qmx_get_yang_version(mod) == 2);
    }
    // For a submodule the owner's own queue is tried last. Comparing owner with mod avoids walking
    // the same queue twice.
    if (!ext && !mod->ismod) {
        qmx_module_t *owner = owner_module(mod);
        if (owner && owner != mod) {
            ext = ext_find_extension_que(&owner->extensionQ, name);
        }
    }
    return ext;
}

// Unlike ext_find_extension, this searches the allinc list whatever the language version and does
// not go up from a submodule to its owner.
ext_template_t *ext_find_extension_all(qmx_module_t *mod, const xmlChar *name) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    ext_template_t *ext = ext_find_extension_que(&mod->extensionQ, name);
    return ext ? ext : find_in_submodules(mod, name, true);
}

void ext_init(void) {
    CbfnRegistry &reg = registry();
    if (!reg.initialised) {
        dlq_createSQue(&reg.entQ);
        reg.initialised = true;
    }
}

void ext_cleanup(void) {
    CbfnRegistry &reg = registry();
    if (!reg.initialised) {
        return;
    }
    while (auto *ent = dlq_dequeRec<ext_cbfn_ent_t>(&reg.entQ)) {
        free_cbfn_ent(ent);
    }
    reg.initialised = false;
}

status_t new_cbfn_ent(const xmlChar *modname, const xmlChar *extname, ext_cbfn_t cbfn, void *cookie) {
    QMX_RET_QUIET_IF_MISSING(!modname || !extname || !cbfn, ERR_MISSING_PARAMETER);
    CbfnRegistry &reg = registry();
    // Before the first ext_init the static queue header is all zero, and enqueuing would follow
    // its null links.
    if (!reg.initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    auto *ent = static_cast<ext_cbfn_ent_t *>(qmx_mem_zalloc(sizeof(ext_cbfn_ent_t)));
    if (!ent) {
        return ERR_INT_MALLOC_FAILED;
    }
    ent->modname = xml_strdup(modname);
    ent->extname = xml_strdup(extname);
    if (!ent->modname || !ent->extname) {
        free_cbfn_ent(ent);
        return ERR_INT_MALLOC_FAILED;
    }
    ent->cbfn = cbfn;
    ent->cookie = cookie;
    dlq_enque(&ent->qhdr, &reg.entQ);
    return NO_ERR;
}

void ext_find_cbfn(const xmlChar *modname, const xmlChar *extname, ext_template_t *ext) {
    QMX_VOID_IF_MISSING(!modname || !extname || !ext);
    CbfnRegistry &reg = registry();
    if (!reg.initialised) {
        return;
    }
    // The walk goes on after a match so that the latest registration wins: if A and then B are
    // registered under the same names, the template gets B.
    const ext_cbfn_ent_t *match = nullptr;
    for (auto *ent = dlq_firstRec<ext_cbfn_ent_t>(&reg.entQ); ent; ent = dlq_nextRec(ent)) {
        if (xml_strcmp(ent->modname, modname) != 0 || xml_strcmp(ent->extname, extname) != 0) {
            continue;
        }
        if (match) {
            log_debug3("\nReplacing previous ext_cbfn for %s:%s (o:%p) (n:%p)", to_char(modname),
                       to_char(extname), fn_ptr(match->cbfn), fn_ptr(ent->cbfn));
        } else {
            log_debug3("\nFound ext_cbfn for %s:%s (%p)", to_char(modname), to_char(extname),
                       fn_ptr(ent->cbfn));
        }
        match = ent;
    }
    // Without a match both fields are cleared, so a callback set earlier does not survive the
    // lookup.
    ext->cbfn = match ? match->cbfn : nullptr;
    ext->cookie = match ? match->cookie : nullptr;
}
