/*
 * Writes the contents of a capability list as indented text, either to an open stream or, when the
 * stream is NULL, to the log at the level the caller gives. Three entry points split the list: one
 * reads the standard mask, one walks the module records, and one walks the remaining records of
 * the same queue. They share one output helper and leave the list unchanged. Each entry starts
 * with its own newline and none ends with one, so the caller has to finish the last line.
 */
#include "cap_dump.h"

#include <cstdarg>
#include <string>

#include "log_host.h"
#include "qmx.h"
#include "qmx_modcheck.h"

namespace {

// The standard ids in the alphabetical order of their suffixes, as people look them up.
constexpr cap_stdid_t DUMP_ORDER[] = {CAP_STDID_V1,
                                      CAP_STDID_V11,
                                      CAP_STDID_CANDIDATE,
                                      CAP_STDID_CONF_COMMIT,
                                      CAP_STDID_CONF_COMMIT11,
                                      CAP_STDID_DEFAULTS,
                                      CAP_STDID_DEPTH,
                                      CAP_STDID_FIELDS,
                                      CAP_STDID_FILTER,
                                      CAP_STDID_INTERLEAVE,
                                      CAP_STDID_NOTIFICATION,
                                      CAP_STDID_PARTIAL_LOCK,
                                      CAP_STDID_REPLAY,
                                      CAP_STDID_ROLLBACK_ERR,
                                      CAP_STDID_STARTUP,
                                      CAP_STDID_URL,
                                      CAP_STDID_VALIDATE,
                                      CAP_STDID_VALIDATE11,
                                      CAP_STDID_WITH_DEFAULTS,
                                      CAP_STDID_WRITE_RUNNING,
                                      CAP_STDID_XPATH,
                                      CAP_STDID_YANG_LIBRARY,
                                      CAP_STDID_YANG_LIBRARY_1_1,
                                      CAP_STDID_YANG_PATCH};

void out(log_debug_t level, FILE *fp, const char *fmt, ...) QMX_PRINTF(3, 4);

// Formats once into a string, then picks the destination. The finished text goes out through fputs
// or as a "%s" argument, so a percent sign inside a URI or module name is not read as a format
// again. The level matters only when fp is NULL.
void out(log_debug_t level, FILE *fp, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = log_host_format(fmt, args);
    va_end(args);
    if (fp) {
        std::fputs(text.c_str(), fp);
    } else {
        log_at_level(level, "%s", text.c_str());
    }
}

// An empty list returns before the title, so no heading appears without entries. A list member
// without a string still gets its own, blank, line.
void dump_names(const char *title, const qmx_list_t *list, log_debug_t level, FILE *fp) {
    if (qmx_list_empty(list)) {
        return;
    }
    out(level, fp, "\n      %s: ", title);
    for (qmx_lmem_t *lmem = qmx_first_lmem(list); lmem; lmem = qmx_next_lmem(lmem)) {
        const xmlChar *name = qmx_lmem_get_string(lmem);
        out(level, fp, "\n         %s ", name ? to_char(name) : "");
    }
}

void dump_modcap_name(const cap_rec_t *cap, log_debug_t level, FILE *fp) {
    if (cap->cap_mod && cap->cap_revision) {
        out(level, fp, "\n   %s@%s", to_char(cap->cap_mod), to_char(cap->cap_revision));
    } else if (const xmlChar *name = cap->cap_mod       ? cap->cap_mod
                                     : cap->cap_baseuri ? cap->cap_baseuri
                                                        : cap->cap_uri) {
        out(level, fp, "\n   %s", to_char(name));
    } else if (cap->cap_revision) {
        out(level, fp, "\n   ??@%s", to_char(cap->cap_revision));
    } else {
        out(level, fp, "\n   ??");
    }
}

void dump_modcap(const cap_rec_t *cap, log_debug_t level, FILE *fp) {
    dump_modcap_name(cap, level, fp);
    // The version notes come from the loaded module, not the record, so a record without a module
    // name, or whose module is not found, prints without them.
    if (const qmx_module_t *mod = cap->cap_mod ? qmx_find_module(cap->cap_mod, cap->cap_revision) : nullptr) {
        if (const xmlChar *oc = qmx_get_mod_ocversion(mod)) {
            out(level, fp, " (OC=%s)", to_char(oc));
        }
        if (const xmlChar *ietf = qmx_get_mod_ietfversion(mod)) {
            out(level, fp, " (IETF=%s)", to_char(ietf));
        }
    }
    // Marks a record whose implemented flag is 0.
    if (!cap->cap_implemented) {
        out(level, fp, " (I)");
    }
    dump_names("Features", &cap->cap_feature_list, level, fp);
    dump_names("Deviations", &cap->cap_deviation_list, level, fp);
}

}  // namespace

void cap_dump_stdcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp) {
    QMX_VOID_IF_MISSING(!caplist);
    // Output follows the table above, not the numeric ids: id 13 (CAP_STDID_V11) comes second,
    // ahead of id 2 (CAP_STDID_CANDIDATE). A set bit implies an id inside the standard table, so
    // the suffix is not NULL here.
    for (cap_stdid_t capstd : DUMP_ORDER) {
        if (cap_std_set(caplist, capstd)) {
            out(level, fp, "\n   %s", to_char(cap_std_suffix(capstd)));
        }
    }
}

void cap_dump_modcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp) {
    QMX_VOID_IF_MISSING(!caplist);
    const cap_rec_t *cap = cap_first_modcap(caplist);
    if (!cap) {
        out(LOG_DEBUG_INFO, fp, "\n   None");
        return;
    }
    for (; cap; cap = cap_next_modcap(cap)) {
        dump_modcap(cap, level, fp);
    }
}

void cap_dump_entcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp) {
    QMX_VOID_IF_MISSING(!caplist);
    bool any = false;
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ); cap; cap = dlq_nextRec(cap)) {
        // Selects by exclusion, so a config-id record is listed here along with the enterprise
        // ones.
        if (cap->cap_subject != CAP_SUBJTYP_DM) {
            out(level, fp, "\n   %s", cap->cap_uri ? to_char(cap->cap_uri) : "");
            any = true;
        }
    }
    // A flag is needed because the queue can be non-empty and still hold nothing but module
    // records.
    if (!any) {
        out(level, fp, "\n   None");
    }
}
