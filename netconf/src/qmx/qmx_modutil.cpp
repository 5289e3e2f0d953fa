/*
 * Keeps three kinds of state on module records: the pattern mode flag, the owned version texts and
 * the submodule pointer cached in an include. The mode is written to the record passed in but read
 * from the top of its parent chain. Replacing a version text frees the old one, so a pointer
 * fetched earlier must not be used after a setter has run.
 */
#include "qmx_modutil.h"

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

constexpr const char kOcPrefix[] = "openconfig-";
// The array's size counts the terminator, so 12 less 1 gives the 11 characters to compare.
constexpr uint32_t kOcPrefixLen = sizeof(kOcPrefix) - 1;

const char *sub_word(const qmx_module_t *mod) {
    return mod->ismod ? "" : "sub";
}

// Replaces an owned version text with a copy of the new one.
status_t set_version_text(qmx_module_t *mod, xmlChar *qmx_module_t::*field, const xmlChar *version,
                          const char *what) {
    if (!mod || !version) {
        return ERR_MISSING_PARAMETER;
    }
    // Copying before freeing keeps the old text when memory runs out, and lets version point at
    // the very text being replaced.
    xmlChar *copy = xml_strdup(version);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(mod->*field);
    mod->*field = copy;
    log_debug2("\nSet %s for %smodule '%s' to '%s'", what, sub_word(mod), to_char(mod->name), to_char(copy));
    return NO_ERR;
}

const qmx_module_t *main_of(const qmx_module_t *mod) {
    while (mod->parent) {
        mod = mod->parent;
    }
    return mod;
}

}  // namespace

boolean qmx_modname_is_ocpattern(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, false);
    if (!qmx_get_with_ocpattern()) {
        return false;
    }
    return xml_strlen(modname) > kOcPrefixLen && xml_strncmp(modname, to_xml(kOcPrefix), kOcPrefixLen) == 0;
}

void qmx_set_ocpattern_mode(qmx_module_t *mod, boolean flag) {
    QMX_VOID_IF_MISSING(!mod);
    // This is a plain store, so a call after qmx_force_ocpattern_mode() can switch the forced mode
    // off again; the order of the two matters.
    mod->ocpattern_mode = flag && qmx_get_with_ocpattern();
    if (mod->ocpattern_mode) {
        log_debug2("\nSetting ocpattern_mode [pattern-match] for '%s'", to_char(mod->name));
    }
}

void qmx_force_ocpattern_mode(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (!mod->ocpattern_mode) {
        log_debug2("\nSetting ocpattern_mode [oc-ext:regexp-posix] for '%s'", to_char(mod->name));
        mod->ocpattern_mode = true;
    }
}

boolean qmx_get_ocpattern_mode(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, false);
    return main_of(mod)->ocpattern_mode;
}

status_t qmx_set_mod_ocversion(qmx_module_t *mod, const xmlChar *version) {
    return set_version_text(mod, &qmx_module_t::ocversion, version, "openconfig-version");
}

status_t qmx_set_mod_ietfversion(qmx_module_t *mod, const xmlChar *version) {
    return set_version_text(mod, &qmx_module_t::ietfversion, version, "IETF Semver");
}

qmx_module_t *qmx_get_include_submod(qmx_module_t *mod, qmx_include_t *inc) {
    QMX_RET_IF_MISSING(!mod || !inc, nullptr);
    // A miss is not remembered: the next call searches again and can find a submodule loaded in
    // the meantime.
    if (!inc->submod && inc->submodule) {
        yang_node_t *node = yang_find_node(qmx_get_allincQ(mod), inc->submodule, inc->revision);
        if (node) {
            inc->submod = node->submod;
        }
    }
    return inc->submod;
}
