/*
 * Answers questions about loaded modules by reading their records and walking the module, session
 * and deviation queues. Texts handed back are borrowed: they point into a module record, at a
 * string literal or at the caller's own argument, so they must not be freed. Name tests go through
 * view(), while the walk over top-level objects rests on first_data_from(). That walk starts with
 * qmx_get_first_data_object_all() and then passes each object it got to
 * qmx_get_next_data_object_all() until NULL comes back.
 */
#include "qmx_modcheck.h"

#include <charconv>
#include <string_view>

#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_search.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

// A NULL text becomes an empty view, so a comparison with a literal name simply does not match
// instead of reading through the pointer.
std::string_view view(const xmlChar *s) {
    return s ? std::string_view(to_char(s)) : std::string_view();
}

// Reads "major.minor.patch" from the start of the text; false when it is not there.
bool read_semver(std::string_view text, uint32_t (&parts)[3]) {
    // Five characters is the shortest possible version, as in "1.0.0".
    if (text.size() < 5 || text.size() > 128) {
        return false;
    }
    const char *pos = text.data();
    const char *end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos == end || *pos != '.') {
                return false;
            }
            ++pos;
        }
        // Parsing into an unsigned number refuses a sign or a leading blank, and a number beyond
        // 32 bits comes back as an error, so "1.-2.3" and "1.4294967296.0" both fail. Leading
        // zeros are accepted.
        auto [next, ec] = std::from_chars(pos, end, parts[i]);
        if (ec != std::errc() || next == pos) {
            return false;
        }
        pos = next;
    }
    // Text left after the third number is not looked at: "2.1.0-rc1" gives 2, 1 and 0.
    return true;
}

boolean is_wrapper(const xmlChar *modname, const xmlChar *objname) {
    return view(modname) == "notifications" && view(objname) == "notification";
}

// The first data object over the modules from mod on, stepping with next.
template <typename Next>
obj_template_t *first_data_from(qmx_module_t *mod, Next next, boolean config_only) {
    // Modules without a matching object are passed over, and a NULL mod gives NULL at once, so a
    // caller can hand in the result of a next-module call unchecked.
    for (; mod; mod = next(mod)) {
        obj_template_t *obj =
            config_only ? qmx_get_first_data_object_pick(mod, true) : qmx_get_first_data_object(mod);
        if (obj) {
            return obj;
        }
    }
    return nullptr;
}

boolean blocks_nolock_get(obj_template_t *obj) {
    // A choice, a case or an object outside the datastores does not block. For the rest, being
    // configuration is enough, and other data blocks only when obj_ok_for_nolock() refuses it.
    if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE || !obj_is_data_db(obj)) {
        return false;
    }
    return obj_get_config_flag(obj) || !obj_ok_for_nolock(obj);
}

}  // namespace

// ===================================================================== accessors

const xmlChar *qmx_get_mod_prefix(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->prefix;
}

const xmlChar *qmx_get_mod_xmlprefix(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->xmlprefix ? mod->xmlprefix : mod->prefix;
}

const xmlChar *qmx_get_mod_source(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->source;
}

const xmlChar *qmx_get_mod_revision(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->version;
}

const xmlChar *qmx_get_mod_ocversion(const qmx_module_t *mod) {
    return mod ? mod->ocversion : nullptr;
}

const xmlChar *qmx_get_mod_ietfversion(const qmx_module_t *mod) {
    return mod ? mod->ietfversion : nullptr;
}

// *ret is written only once both texts have parsed, so on an error the caller's value stays as it
// was. Numbers decide, not characters: for "1.10.0" and "1.9.3" the majors tie, 10 beats 9, and
// the result is 1 without a look at the patch.
status_t qmx_compare_semver(const xmlChar *version1, const xmlChar *version2, int32_t *ret) {
    QMX_RET_QUIET_IF_MISSING(!version1 || !version2 || !ret, ERR_MISSING_PARAMETER);
    uint32_t v1[3] = {};
    uint32_t v2[3] = {};
    if (!read_semver(view(version1), v1) || !read_semver(view(version2), v2)) {
        return ERR_INVALID_VALUE;
    }
    *ret = 0;
    for (int i = 0; i < 3 && *ret == 0; ++i) {
        *ret = v1[i] < v2[i] ? -1 : (v1[i] > v2[i] ? 1 : 0);
    }
    return NO_ERR;
}

// ===================================================================== checks and marks

boolean qmx_need_modchecks(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, false);
    return view(modname) != "ietf-restconf" && view(modname) != "ietf-yang-patch";
}

boolean qmx_skip_child_node_warn(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, false);
    return view(modname) == "ietf-snmp";
}

void qmx_clr_enable_chk(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    // Only objects queued directly in this module record are visited; no include is followed from
    // here.
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        obj_clr_enable_chk(obj);
    }
}

void qmx_set_yangmap_type(qmx_module_t *mod, boolean source) {
    QMX_VOID_IF_MISSING(!mod);
    // The bit is added to the flags, so a module marked once with each source value answers true
    // for both.
    mod->flags |= source ? QMX_FL_YANGMAP_TRUE : QMX_FL_YANGMAP_FALSE;
}

boolean qmx_is_yangmap_type(const qmx_module_t *mod, boolean source) {
    QMX_RET_IF_MISSING(!mod, false);
    return (mod->flags & (source ? QMX_FL_YANGMAP_TRUE : QMX_FL_YANGMAP_FALSE)) != 0;
}

boolean qmx_mod_has_includes(const qmx_module_t *mod) {
    // A submodule answers false whatever its own queue holds, and a NULL module answers false
    // without a report.
    return mod && mod->ismod && !dlq_isEmpty(&mod->allincQ);
}

uint32_t qmx_module_count(void) {
    uint32_t count = 0;
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        ++count;
    }
    return count;
}

boolean qmx_obj_is_data_or_rpcio(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj_is_data_node(obj) || obj_is_rpcio(obj);
}

// ===================================================================== deviation modules

qmx_module_t *qmx_first_deviation_module(void) {
    if (!qmx_settings_get_initialized()) {
        return nullptr;
    }
    return dlq_firstRec<qmx_module_t>(qmx_get_deviation_modQ());
}

qmx_module_t *qmx_next_deviation_module(const qmx_module_t *mod) {
    if (!mod || !qmx_settings_get_initialized()) {
        return nullptr;
    }
    return dlq_nextRec(mod);
}

qmx_module_t *qmx_find_deviation_module(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    for (auto *mod = dlq_firstRec<qmx_module_t>(qmx_get_deviation_modQ()); mod; mod = dlq_nextRec(mod)) {
        // The revision plays no part: when several entries share the name, the first in queue
        // order is returned.
        if (xml_strcmp(mod->name, modname) == 0) {
            return mod;
        }
    }
    return nullptr;
}

// ===================================================================== data objects over all modules

obj_template_t *qmx_get_first_data_object_all(boolean config_only) {
    // Session modules come first. The shared module queue is used only when the session queue is
    // absent or empty, or when none of its modules yields an object.
    if (dlq_hdr_t *sesQ = qmx_get_session_modQ(); sesQ && !dlq_isEmpty(sesQ)) {
        if (obj_template_t *obj =
                first_data_from(qmx_get_first_session_module(), qmx_get_next_session_module, config_only)) {
            return obj;
        }
    }
    return first_data_from(qmx_get_first_module(), qmx_get_next_module, config_only);
}

obj_template_t *qmx_get_next_data_object_all(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    qmx_module_t *mod = obj_get_mod(obj);
    if (!mod) {
        return nullptr;
    }
    // The rest of obj's own module is finished before later modules are tried, so objects come out
    // grouped by module.
    if (obj_template_t *next = qmx_get_next_data_object_same(mod, obj)) {
        return next;
    }
    return first_data_from(qmx_get_next_module(mod), qmx_get_next_module, obj_get_config_flag_deep(obj));
}

boolean qmx_check_any_object_nolock_get(const xmlChar *objname) {
    QMX_RET_IF_MISSING(!objname, false);
    // The name comes without a module, so the search goes over the whole queue: one blocking
    // object is enough for false, and a name found nowhere gives true.
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        // A submodule's definitions belong to its main module, so the lookup uses the main
        // module's name; the submodule's own name serves only when no parent is found.
        qmx_module_t *main = mod->ismod ? mod : qmx_get_parent_mod(mod);
        obj_template_t *obj = obj_find_template_top(mod, main ? main->name : mod->name, objname);
        if (obj && blocks_nolock_get(obj)) {
            return false;
        }
    }
    return true;
}

status_t qmx_check_yang_identity(qmx_module_t *mod, const xmlChar *identity) {
    QMX_RET_QUIET_IF_MISSING(!mod || !identity, ERR_MISSING_PARAMETER);
    std::string_view text = view(identity);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return NO_ERR;
    }
    // The import lookup is given no length, so the prefix is copied out as a string of its own: in
    // "ex:red" the colon is at 2 and the copy is "ex".
    xmlChar *prefix = xml_strndup(identity, static_cast<uint32_t>(colon));
    if (!prefix) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A module once found is remembered in the import and not looked up again. An unknown prefix
    // or a failed module lookup still ends in NO_ERR, so the status does not tell whether the
    // import was resolved.
    qmx_import_t *import = qmx_find_pre_import_que(&mod->importQ, prefix);
    if (import && !import->mod) {
        import->mod = qmx_find_module(import->module, import->revision);
    }
    qmx_mem_free(prefix);
    return NO_ERR;
}

// ===================================================================== notification wrappers

const xmlChar *qmx_get_restconf_notif_modname(const xmlChar *modname, const xmlChar *objname) {
    // Only the pair "notifications" and "notification" is renamed; for other names the caller's
    // modname pointer comes back, NULL included.
    return is_wrapper(modname, objname) ? to_xml("ietf-restconf") : modname;
}

const xmlChar *qmx_get_netconf_notif_modname(const xmlChar *modname, const xmlChar *objname) {
    return is_wrapper(modname, objname) ? to_xml("ietf-notification") : modname;
}

const xmlChar *qmx_get_notif_json_modname(const xmlChar *modname, const xmlChar *objname) {
    // This is the reverse mapping, for both protocol names. NULL means that no renaming applies,
    // unlike the two functions above, which fall back to modname.
    if (view(objname) == "notification" &&
        (view(modname) == "ietf-restconf" || view(modname) == "ietf-notification")) {
        return to_xml("notifications");
    }
    return nullptr;
}

qmx_module_t *yang_text_mod(qmx_module_t *mod, const qmx_error_t *tkerr) {
    return (tkerr && tkerr->mod) ? tkerr->mod : mod;
}

bool yang_is_own_prefix(const qmx_module_t *textmod, const xmlChar *prefix) {
    // With no text module, or one without a prefix, a given prefix counts as foreign, while an
    // absent prefix counts as own in either case.
    return !prefix || (textmod && textmod->prefix && xml_strcmp(prefix, textmod->prefix) == 0);
}
