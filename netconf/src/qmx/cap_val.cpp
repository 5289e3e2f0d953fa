#include "cap_val.h"

#include <cstring>
#include <string>

#include "log.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "srv_hooks.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

// Builds capability URIs as text and hangs each on a parent value as a string leaf. The adding
// functions hand their text to add_capval, directly or through add_owned_capval, which also frees
// it; cap_add_ids_val does so only when it finds no leaf to rewrite. Removal and rewriting find
// their leaf by its text, compared whole in cap_remove_modval and by prefix in
// cap_find_capval_prefix. No state is kept between calls.
constexpr const char *CAPABILITY = "capability";
constexpr uint32_t ID_TEXT_MAX = 48;

const char *cap_prefix(boolean restconf) {
    return restconf ? CAP_RESTCONF_URN : CAP_URN;
}

// A capability leaf holding a copy of the URI, appended to the parent.
status_t add_capval(val_value_t *parent, const std::string &uri) {
    val_value_t *capval = xml_val_new_cstring(to_xml(CAPABILITY), xmlns_nc_id(), to_xml(uri.c_str()));
    if (!capval) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = val_child_add_last(capval, parent);
    if (res != NO_ERR) {
        // The parent takes the leaf only on success, so a refused leaf is still owned here.
        val_free_value(capval);
    }
    return res;
}

// The same for a counted URI, which is freed; NULL means out of memory.
status_t add_owned_capval(val_value_t *parent, xmlChar *uri) {
    // Callers pass the result of the URI builder straight in, so its NULL is turned into a status
    // here.
    if (!uri) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = add_capval(parent, to_char(uri));
    qmx_mem_free(uri);
    return res;
}

// The also-supported names of the flags, in the order the basic mode gives them.
std::string also_supported(qmx_withdefaults_t basic, uint32_t flags) {
    // Each row leaves out its own basic mode, so a flag for that mode is ignored. Basic mode trim
    // with flags 15 gives "explicit,report-all,report-all-tagged"; report-all with flags 4 gives
    // an empty list.
    static constexpr uint32_t REPORT_ALL_ORDER[] = {CAP_WITHDEF_TRIM, CAP_WITHDEF_EXPLICIT};
    static constexpr uint32_t TRIM_ORDER[] = {CAP_WITHDEF_EXPLICIT, CAP_WITHDEF_REPORT_ALL};
    static constexpr uint32_t EXPLICIT_ORDER[] = {CAP_WITHDEF_TRIM, CAP_WITHDEF_REPORT_ALL};
    const uint32_t *order = basic == QMX_WITHDEF_REPORT_ALL ? REPORT_ALL_ORDER
                            : basic == QMX_WITHDEF_TRIM     ? TRIM_ORDER
                                                            : EXPLICIT_ORDER;
    std::string list;
    const auto add = [&list](const char *name) { list.append(list.empty() ? "" : ",").append(name); };
    for (uint32_t i = 0; i < 2; ++i) {
        if (flags & order[i]) {
            add(order[i] == CAP_WITHDEF_TRIM       ? "trim"
                : order[i] == CAP_WITHDEF_EXPLICIT ? "explicit"
                                                   : "report-all");
        }
    }
    if (flags & CAP_WITHDEF_REPORT_ALL_TAGGED) {
        add("report-all-tagged");
    }
    return list;
}

// The id text of cap_add_ids_val and the URI base it follows.
status_t ids_uri(boolean yanglib, uint32_t yanglib_type, std::string *base, std::string *uri) {
    char idtext[ID_TEXT_MAX];
    status_t res = NO_ERR;
    if (yanglib) {
        // An unknown type leaves base empty, as does a missing running datastore below, and the
        // caller then leaves its children alone.
        if (yanglib_type != CAP_YANGLIB_1_0 && yanglib_type != CAP_YANGLIB_1_1) {
            return ERR_INVALID_VALUE;
        }
        const bool v11 = yanglib_type == CAP_YANGLIB_1_1;
        *base = std::string(CAP_URN) + (v11 ? "yang-library:1.1" : "yang-library:1.0");
        // The base is set before the id is fetched, so that when the id fails the caller can still
        // find the outdated child and remove it.
        res = qmx_modset_id2str(qmx_get_modset_id(), idtext, sizeof(idtext));
        *uri = *base + (v11 ? "?revision=2019-01-04&content-id=" : "?revision=2016-06-21&module-set-id=");
    } else {
        const cfg_template_t *running = srv_get_running();
        if (!running) {
            return ERR_OPERATION_FAILED;
        }
        *base = CAP_CONFIG_ID_URN;
        res = srv_get_txid_string(running, to_xml(idtext), sizeof(idtext));
        *uri = *base + "?id=";
    }
    if (res == NO_ERR) {
        uri->append(idtext);
    }
    return res;
}

}  // namespace

status_t cap_add_stdval(val_value_t *parent, cap_stdid_t capstd, boolean restconf) {
    QMX_RET_IF_MISSING(!parent, ERR_MISSING_PARAMETER);
    // Tested before the suffix look-up, so that an id past the table never reaches cap_std_suffix.
    if (capstd >= CAP_STDID_LAST_MARKER) {
        return ERR_MISSING_PARAMETER;
    }
    // These two have complete URIs of their own, so the restconf flag does not alter them.
    if (capstd == CAP_STDID_V1 || capstd == CAP_STDID_V11) {
        return add_capval(parent, capstd == CAP_STDID_V1 ? CAP_BASE_URN : CAP_BASE_URN11);
    }
    return add_capval(parent, std::string(cap_prefix(restconf)) + to_char(cap_std_suffix(capstd)));
}

status_t cap_add_urlval(val_value_t *parent, const xmlChar *schemes, boolean restconf) {
    QMX_RET_IF_MISSING(!parent || !schemes, ERR_MISSING_PARAMETER);
    return add_capval(parent, std::string(cap_prefix(restconf)) + "url:1.0?scheme=" + to_char(schemes));
}

status_t cap_add_withdefval(val_value_t *parent, const xmlChar *basic_mode, uint32_t also_flags,
                            boolean restconf) {
    QMX_RET_IF_MISSING(!parent || !basic_mode, ERR_MISSING_PARAMETER);
    // The enum serves to check the mode and to choose the order; the URI gets the caller's text.
    const qmx_withdefaults_t basic = qmx_get_withdefaults_enum(basic_mode);
    if (basic == QMX_WITHDEF_NONE || basic == QMX_WITHDEF_REPORT_ALL_TAGGED) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    std::string uri =
        std::string(cap_prefix(restconf)) + "with-defaults:1.0?basic-mode=" + to_char(basic_mode);
    // Basic mode trim with flags 5 ends in
    // "with-defaults:1.0?basic-mode=trim&also-supported=explicit,report-all"; when no flag adds a
    // name, the second parameter is left out.
    const std::string also = also_supported(basic, also_flags);
    if (!also.empty()) {
        uri.append("&also-supported=").append(also);
    }
    return add_capval(parent, uri);
}

status_t cap_add_restdefval(val_value_t *parent, const xmlChar *basic_mode) {
    QMX_RET_IF_MISSING(!parent || !basic_mode, ERR_MISSING_PARAMETER);
    return add_capval(parent,
                      std::string(CAP_RESTCONF_URN) + "defaults:1.0?basic-mode=" + to_char(basic_mode));
}

status_t cap_add_entval(val_value_t *parent, const xmlChar *uri) {
    QMX_RET_IF_MISSING(!parent || !uri, ERR_MISSING_PARAMETER);
    return add_capval(parent, to_char(uri));
}

status_t cap_add_modval(val_value_t *parent, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!parent || !mod, ERR_MISSING_PARAMETER);
    if (!mod->name || !mod->ns || !mod->ismod) {
        return ERR_MISSING_PARAMETER;
    }
    return add_owned_capval(parent, cap_make_moduri(mod));
}

status_t cap_remove_modval(val_value_t *parent, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!parent || !mod, ERR_MISSING_PARAMETER);
    // The URI is built anew and must equal the leaf's text in full, so a module whose URI has
    // changed since it was added is not found.
    xmlChar *uri = cap_make_moduri(mod);
    if (!uri) {
        return ERR_INT_MALLOC_FAILED;
    }
    const char *name = mod->name ? to_char(mod->name) : "";
    const char *rev = mod->version ? to_char(mod->version) : "empty";
    val_value_t *child = val_get_first_child(parent);
    // The type is tested ahead of v.str, which is read for string values only.
    while (child && !(child->btyp == QMX_BT_STRING && child->v.str && xml_strcmp(child->v.str, uri) == 0)) {
        child = val_get_next_child(child);
    }
    // The log lines below use the name and revision, so the URI can go before the result is known.
    qmx_mem_free(uri);
    if (!child) {
        log_debug2("\ncap: cannot remove <capability> for module '%s' revision '%s', not found", name, rev);
        return NO_ERR;
    }
    log_debug2("\ncap: removing <capability> for module '%s' revision '%s'", name, rev);
    val_remove_child(child);
    val_free_value(child);
    return NO_ERR;
}

status_t cap_add_netconf_modval(val_value_t *parent, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!parent || !mod, ERR_MISSING_PARAMETER);
    return add_owned_capval(
        parent, cap_make_moduri_as(to_xml(XMLNS_NC_URN), to_xml("ietf-netconf"), to_xml("2011-06-01"), mod));
}

status_t cap_add_devmodval(val_value_t *parent, const qmx_save_deviations_t *savedev) {
    QMX_RET_IF_MISSING(!parent || !savedev || !savedev->devmod, ERR_MISSING_PARAMETER);
    const qmx_module_t *devmod = savedev->devmod;
    if (!devmod->ns || !devmod->name) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The NULL module is what keeps features and deviations out of the URI.
    return add_owned_capval(parent, cap_make_moduri_as(devmod->ns, devmod->name, devmod->version, nullptr));
}

status_t cap_add_ids_val(val_value_t *parent, boolean yanglib, uint32_t yanglib_type) {
    QMX_RET_IF_MISSING(!parent, ERR_MISSING_PARAMETER);
    std::string base;
    std::string uri;
    status_t res = ids_uri(yanglib, yanglib_type, &base, &uri);
    // An empty base means ids_uri stopped before it knew which URI to build, so no child is looked
    // for.
    val_value_t *old = base.empty() ? nullptr : cap_find_capval_prefix(parent, to_xml(base.c_str()));
    if (res == NO_ERR && old) {
        res = val_str_set(old, to_xml(uri.c_str()), static_cast<uint32_t>(uri.size()));
        if (res == NO_ERR) {
            return NO_ERR;
        }
    }
    // Reached after a failed id or a failed rewrite; a leaf that could not be brought up to date
    // is taken out, and the status goes back.
    if (res != NO_ERR) {
        if (old) {
            val_remove_child(old);
            val_free_value(old);
        }
        return res;
    }
    return add_capval(parent, uri);
}

val_value_t *cap_find_capval_prefix(const val_value_t *parent, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!parent || !prefix, nullptr);
    const uint32_t len = xml_strlen(prefix);
    for (val_value_t *child = val_get_first_child(parent); child; child = val_get_next_child(child)) {
        // Only the first len characters count, so a leaf is found whatever id follows its base.
        if (child->btyp == QMX_BT_STRING && child->v.str && xml_strncmp(child->v.str, prefix, len) == 0) {
            return child;
        }
    }
    return nullptr;
}
