/*
 * Applies parsed parameters to settings held elsewhere: each val_set function looks for its
 * parameters among the children of a container or list value and hands what it finds to a setter
 * of the logging, warning, path, feature, protocol or session code. Lookups go through find_parm,
 * which works in the parent's own namespace, and an absent parameter mostly leaves its setting as
 * it was. Nothing is kept here between calls, so the order of calls matters only through the
 * settings themselves. For example, val_set_ses_protocols_parm reads the enabled protocols that
 * val_set_protocols_parm writes, so the global choice has to be made first.
 */
#include "qmx_parmset.h"

#include <string>
#include <string_view>

#include "errmsg_dict.h"
#include "log.h"
#include "obj_access.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_errinfo.h"
#include "qmx_feature.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "ses.h"
#include "val_dump.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

// ---- finding parameters

bool usable(const val_value_t *parm) {
    // Accepts null so that the lookup loops can test a missing and a failed instance alike.
    return parm && parm->res == NO_ERR;
}

// The first instance of a parameter; instances with a validation error are passed over.
val_value_t *find_parm(val_value_t *parent, const char *name) {
    // The parent's namespace id is used for the child, so a same-named child from another module's
    // namespace does not match.
    val_value_t *parm = val_find_child_nsid(parent, val_get_nsid(parent), to_xml(name));
    while (parm && !usable(parm)) {
        parm = val_next_child_same(parm);
    }
    return parm;
}

// Continues a walk begun with find_parm under the same rule, so a repeated parameter with
// instances good, failed, good is seen as two entries.
val_value_t *next_parm(val_value_t *cur) {
    val_value_t *parm = val_next_child_same(cur);
    while (parm && !usable(parm)) {
        parm = val_next_child_same(parm);
    }
    return parm;
}

// Tests presence only. A value filled in from a schema default counts, and the value itself is not
// looked at, so a boolean set to false would still be given.
bool given(val_value_t *parent, const char *name) {
    return find_parm(parent, name) != nullptr;
}

// Given by the user (or a file), not filled in from the schema's default.
val_value_t *find_explicit(val_value_t *parent, const char *name) {
    // Only the first usable instance is judged; if that one came from the default, the result is
    // null.
    val_value_t *parm = find_parm(parent, name);
    return (parm && !(parm->flags & VAL_FL_DEFSET)) ? parm : nullptr;
}

// Never returns null, so callers can dereference or print the result directly. The text belongs to
// the value node and lasts no longer than it does. The parameter must be of a string type, because
// the string member of the value is read without a type check.
const char *text_of(const val_value_t *parm) {
    return (parm && parm->v.str) ? to_char(parm->v.str) : "";
}

// Bits members keep their name in a different member of the value than other list entries do, so
// the list's base type picks which one to read. The comparison is exact and case-sensitive, and
// members without text are skipped.
bool list_has(const qmx_list_t *list, std::string_view name) {
    for (qmx_lmem_t *lmem = qmx_first_lmem(list); lmem; lmem = qmx_next_lmem(lmem)) {
        const xmlChar *member = list->btyp == QMX_BT_BITS ? lmem->val.bit.name : lmem->val.str;
        if (member && name == to_char(member)) {
            return true;
        }
    }
    return false;
}

// A list parameter names the member: a bits or slist value, or one of a leaf-list's entries.
bool names(val_value_t *parm, std::string_view name) {
    if (parm->btyp == QMX_BT_BITS || parm->btyp == QMX_BT_SLIST) {
        return list_has(&parm->v.list, name);
    }
    // For a leaf-list the walk only goes forward, so the caller has to pass the first instance, as
    // find_parm returns it. Passing a later one would miss the names before it.
    for (val_value_t *cur = parm; cur; cur = next_parm(cur)) {
        if (cur->v.str && name == to_char(cur->v.str)) {
            return true;
        }
    }
    return false;
}

// Shared entry check of the setters: only a container or a list is accepted, as the parameters are
// looked up as its children. A null parent and one of another type get different errors.
status_t check_parent(const val_value_t *parentval) {
    if (!parentval) {
        return ERR_MISSING_PARAMETER;
    }
    if (parentval->btyp != QMX_BT_CONTAINER && parentval->btyp != QMX_BT_LIST) {
        return ERR_WRONG_DATA_TYPE;
    }
    return NO_ERR;
}

// ---- logging

// A level parameter given explicitly: set it, then read it back through getter. A name that
// is no level is refused before it is set, so that the error is still logged and the level in
// force stays.
status_t set_level(val_value_t *parent, const char *name, void (*setter)(log_debug_t),
                   log_debug_t (*getter)(void)) {
    val_value_t *parm = find_explicit(parent, name);
    if (!parm) {
        return NO_ERR;
    }
    // LOG_DEBUG_NONE doubles as the answer for a name that is no level, which is why it is tested
    // before the setter runs.
    const log_debug_t level = log_get_debug_level_enum(text_of(parm));
    if (level != LOG_DEBUG_NONE) {
        setter(level);
    }
    // The getter is called only when the name was a level; it catches a level that was passed to
    // the setter but did not take effect.
    if (level == LOG_DEBUG_NONE || getter() == LOG_DEBUG_NONE) {
        log_error("\nError: invalid %s value (%s)", name, text_of(parm));
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

status_t open_logfile(const char *filespec, boolean append) {
    status_t res = NO_ERR;
    // The expanded path is owned here and released below on success and failure alike. When no
    // path comes back, the error message falls back to the name as the user gave it.
    xmlChar *path = qmx_get_source(to_xml(filespec), &res);
    if (path) {
        res = log_open(to_char(path), append, TRUE);
    }
    if (res != NO_ERR) {
        log_error("\nError: open logfile '%s' failed (%s)", path ? to_char(path) : filespec,
                  status_text(res));
    }
    qmx_mem_free(path);
    return res;
}

// Picks one destination by priority: a non-empty log name, then log-stderr, then the caller's
// default file. A log that is already open is kept and not reopened under the new name. The no-log
// flag holds back only the default file; a log name given as a parameter is still opened. An empty
// log name counts as none and falls through to the next choice.
status_t set_logfile(val_value_t *parent, const char *default_logfile, bool nolog) {
    const boolean append = given(parent, "log-append");
    val_value_t *logparm = find_parm(parent, "log");
    if (logparm && *text_of(logparm)) {
        return log_is_open() ? NO_ERR : open_logfile(text_of(logparm), append);
    }
    if (given(parent, "log-stderr")) {
        log_set_stderr();
        return NO_ERR;
    }
    if (!nolog && default_logfile && !log_is_open()) {
        return open_logfile(default_logfile, append);
    }
    return NO_ERR;
}

// Pairs a member name with the argument-free call that switches it on, so that stream choices can
// be handled by a table.
struct named_setter_t {
    const char *name;
    void (*setter)(void);
};

void set_backtrace_parms(val_value_t *parent) {
    if (val_value_t *parm = find_parm(parent, "log-backtrace")) {
        log_set_backtrace(parm->v.num.u);
    }
    if (given(parent, "log-backtrace-detail")) {
        log_set_backtrace_detail();
    }
    if (val_value_t *parm = find_parm(parent, "log-backtrace-level")) {
        // The mask is built from zero and replaces the old one as a whole, so levels that are not
        // named are dropped. With error and info given, it is the OR of just those two bits.
        // Without the parameter the mask in force is left alone.
        uint32_t mask = 0;
        for (const char *level :
             {"write", "error", "warn", "dev0", "dev1", "info", "debug", "debug2", "debug3", "debug4"}) {
            if (names(parm, level)) {
                mask |= log_cvt_debug_level2bit(log_get_debug_level_enum(level));
            }
        }
        log_set_backtrace_level_mask(mask);
    }
    static constexpr named_setter_t streams[] = {
        {"logfile", log_set_backtrace_stream_logfile}, {"stderr", log_set_backtrace_stream_stderr},
        {"stdout", log_set_backtrace_stream_stdout},   {"syslog", log_set_backtrace_stream_syslog},
        {"vendor", log_set_backtrace_stream_vendor},
    };
    // Streams are switched on one by one, and several may be named together. There is no call here
    // for a stream that is not named, so its state stays as it was.
    if (val_value_t *parm = find_parm(parent, "log-backtrace-stream")) {
        for (const auto &stream : streams) {
            if (names(parm, stream.name)) {
                stream.setter();
            }
        }
    }
}

// These options do not depend on the outcome of opening the log file and cannot fail. log-stderr
// is looked at again because set_logfile returns before reaching it when a log name was given.
void set_late_log_parms(val_value_t *parent) {
    if (given(parent, "log-stderr")) {
        log_set_stderr();
    }
    set_backtrace_parms(parent);
    if (val_value_t *parm = find_parm(parent, "log-header")) {
        if (names(parm, "custom")) {
            log_set_custom_header();
        }
        if (names(parm, "localtime")) {
            log_set_localtime_header();
        }
    }
    if (given(parent, "log-suppress-ctrl")) {
        log_set_suppress_ctrl();
    }
    if (val_value_t *parm = find_parm(parent, "log-highres-datetime")) {
        // This setter receives the boolean either way, so false turns the option off, while the
        // audit setting below can only be turned on.
        log_set_highres_datetime(parm->v.boo);
    }
    if (val_value_t *parm = find_parm(parent, "audit-log-localtime"); parm && parm->v.boo) {
        log_set_audit_localtime();
    }
}

// Levels first: a bad one stops everything else.
status_t set_log_levels(val_value_t *parent, bool nolog) {
    if (nolog) {
        log_set_log_level(LOG_DEBUG_NONE);
    } else if (status_t res = set_level(parent, "log-level", log_set_log_level, log_get_log_level);
               res != NO_ERR) {
        return res;
    }
    if (given(parent, "log-syslog") || find_explicit(parent, "log-syslog-level")) {
        log_clear_syslog();
    }
    if (given(parent, "log-vendor")) {
        log_set_vendor();
    }
    // The level is read back as stored: with syslog output cleared the effective level reads
    // none although the value given was valid.
    status_t res = set_level(parent, "log-syslog-level", log_set_syslog_level, log_get_syslog_level_value);
    // The pthread level is tried only after a good syslog level, so the first bad level is the one
    // reported.
    if (res == NO_ERR) {
        res = set_level(parent, "log-pthread-level", log_set_pthread_level, log_get_pthread_level);
    }
    return res;
}

// ---- features and protocols

template <typename Setter>
status_t walk_features(val_value_t *parent, const char *name, Setter setter) {
    // A failing setter does not end the walk: the entries after it are still handed over, and the
    // first failure is returned at the end. If entry 1 works and entries 2 and 3 fail, the result
    // is the status of entry 2.
    status_t first_failure = NO_ERR;
    val_value_t *parm = val_find_child_nsid(parent, val_get_nsid(parent), to_xml(name));
    for (; parm && usable(parm); parm = val_next_child_same(parm)) {
        status_t res = setter(parm->v.str);
        if (res != NO_ERR && first_failure == NO_ERR) {
            first_failure = res;
        }
    }
    return first_failure;
}

struct protocol_name_t {
    const char *name;
    qmx_protocol_t id;
};

// Both protocol functions match the parameter against this table, so a name absent from it is
// ignored by them. The names must equal the parameter's member names exactly.
constexpr protocol_name_t kProtocols[] = {
    {"netconf1.0", QMX_PROTO_NETCONF10},
    {"netconf1.1", QMX_PROTO_NETCONF11},
    {"yang-api", QMX_PROTO_YANGAPI},
    {"restconf", QMX_PROTO_RESTCONF},
};

// ---- custom error messages

// NUMBER:NAME:TEXT, with NUMBER of 1 to 5 and NAME of 1 to 7 characters and TEXT not empty.
status_t split_errmsg(std::string_view text, std::string *num, std::string *name, size_t *textpos) {
    // Only the first two colons separate fields, so the text may hold colons of its own. For
    // 42:abc:Bad: value the colons are at 2 and 6, the number is 42, the name has 6 - 2 - 1 = 3
    // characters, and the text starts at 7.
    const size_t c1 = text.find(':');
    if (c1 == std::string_view::npos || c1 == 0 || c1 > 5) {
        return ERR_INVALID_VALUE;
    }
    const size_t c2 = text.find(':', c1 + 1);
    // Refuses a missing second colon, an empty or overlong name and an empty text, in that order.
    // The length tests subtract c1 from c2, which cannot wrap because the search began after c1.
    if (c2 == std::string_view::npos || c2 == c1 + 1 || c2 - c1 - 1 > ERRMSG_DICT_NAME_MAX ||
        c2 + 1 == text.size()) {
        return ERR_INVALID_VALUE;
    }
    *num = text.substr(0, c1);
    *name = text.substr(c1 + 1, c2 - c1 - 1);
    *textpos = c2 + 1;
    return NO_ERR;
}

status_t add_errmsg(const xmlChar *text) {
    std::string num;
    std::string name;
    size_t textpos = 0;
    // A null text is treated as empty and refused by the split, so the pointer arithmetic on text
    // further down never starts from null.
    status_t res = split_errmsg(text ? to_char(text) : "", &num, &name, &textpos);
    if (res != NO_ERR) {
        return res;
    }
    qmx_num_t errnum{};
    // The split checks only the length of the number field, which lets letters or 99999 through;
    // decoding it as a 16-bit unsigned number is the real check.
    res = qmx_decode_num(to_xml(num.c_str()), QMX_BT_UINT16, &errnum);
    if (res != NO_ERR) {
        return res;
    }
    qmx_errmsg_t *errmsg = qmx_new_errmsg(errnum.u, text + textpos);
    if (!errmsg) {
        return ERR_INT_MALLOC_FAILED;
    }
    // On success the record stays with the dictionary and must not be freed here; on any failure,
    // duplicates included, it is still owned here and is released below.
    res = new_errmsg_dict(to_xml(name.c_str()), errmsg);
    if (res == NO_ERR) {
        return NO_ERR;
    }
    qmx_free_errmsg(errmsg);
    // A duplicate costs only a warning and counts as success, so val_set_errmsg_parms goes on with
    // the entries after it.
    if (res == ERR_DUPLICATE_ENTRY) {
        log_warn("\nWarning: skipping duplicate errmsg entry");
        return NO_ERR;
    }
    return res;
}

}  // namespace

status_t val_set_logging_parms_ex(val_value_t *parentval, const char *default_logfile) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    // Read once and used twice: it forces the log level to none and keeps the default log file
    // from being opened.
    const bool nolog = given(parentval, "no-log");
    res = set_log_levels(parentval, nolog);
    if (res != NO_ERR) {
        return res;
    }
    if (given(parentval, "log-mirroring") || given(parentval, "log-console")) {
        log_set_mirroring();
    }
    // The status is held back rather than returned at once, so that the remaining options still
    // take effect when the log file cannot be opened. A bad level, by contrast, returns before any
    // of this runs.
    const status_t fileres = set_logfile(parentval, default_logfile, nolog);
    set_late_log_parms(parentval);
    return fileres;
}

status_t val_set_logging_parms(val_value_t *parentval) {
    // Without a default file name, a log file is opened only when the log parameter names one.
    return val_set_logging_parms_ex(parentval, nullptr);
}

status_t val_set_logging_parms_def(val_value_t *parentval, const char *default_logfile) {
    return val_set_logging_parms_ex(parentval, default_logfile);
}

status_t val_set_warning_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    if (val_value_t *parm = find_parm(parentval, "warn-error")) {
        qmx_set_warn_error(parm->v.boo);
    }
    if (val_value_t *parm = find_parm(parentval, "warn-idlen")) {
        qmx_set_warn_idlen(parm->v.num.u);
    }
    if (val_value_t *parm = find_parm(parentval, "warn-linelen")) {
        qmx_set_warn_linelen(parm->v.num.u);
    }
    // Both lists are handled alike and differ only in the call and the message. Because warn-off
    // is walked completely before warn-up, a code present in both gets the elevate call last.
    struct {
        const char *name;
        status_t (*apply)(status_t);
        const char *failure;
    } const lists[] = {
        {"warn-off", qmx_turn_off_warning, "\nError: disable warning failed (%s)"},
        {"warn-up", qmx_turn_up_warning, "\nError: elevate warning failed (%s)"},
    };
    for (const auto &list : lists) {
        for (val_value_t *parm = find_parm(parentval, list.name); parm; parm = next_parm(parm)) {
            const uint32_t code = parm->v.num.u;
            // The range is tested before the number is cast to a status code, so error codes
            // cannot be disabled or elevated this way: 999 and 2000 are refused, 1000 and 1999 are
            // passed on.
            status_t one =
                (code < 1000 || code > 1999) ? ERR_INVALID_VALUE : list.apply(static_cast<status_t>(code));
            if (one != NO_ERR) {
                log_error(list.failure, status_text(one));
                // A bad code is logged and the walk goes on, so the good ones still apply. The
                // value returned is that of the last failure, not the first.
                res = one;
            }
        }
    }
    if (val_value_t *parm = find_parm(parentval, "warn-off-yang")) {
        qmx_set_warn_off_yang(parm->v.boo);
    }
    return res;
}

// The path setters return nothing, so a path is not checked here and the only errors are those of
// the parent check. A parameter that is present without text passes an empty string.
status_t val_set_path_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    struct {
        const char *name;
        void (*setter)(const char *);
    } const paths[] = {
        {"modpath", qmxmod_set_modpath},
        {"datapath", qmxmod_set_datapath},
        {"runpath", qmxmod_set_runpath},
        {"loadpath", qmxmod_set_loadpath},
    };
    for (const auto &path : paths) {
        if (val_value_t *parm = find_parm(parentval, path.name)) {
            path.setter(text_of(parm));
        }
    }
    return NO_ERR;
}

status_t val_set_subdirs_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res == NO_ERR) {
        if (val_value_t *parm = find_parm(parentval, "subdirs")) {
            qmxmod_set_subdirs(parm->v.boo);
        }
    }
    return res;
}

status_t val_set_feature_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    if (val_value_t *parm = find_parm(parentval, "feature-code-default")) {
        const std::string_view code = text_of(parm);
        // An unknown word returns before any feature setting has been touched. The code passed on
        // is 1 for static and 2 for dynamic, the same pair the per-feature entries below use.
        if (code != "static" && code != "dynamic") {
            return ERR_INVALID_VALUE;
        }
        qmx_set_feature_code_default(code == "static" ? 1 : 2);
    }
    if (val_value_t *parm = find_parm(parentval, "feature-enable-default")) {
        qmx_set_feature_enable_default(parm->v.boo);
    }
    // The initialiser list runs its calls from left to right, and all four finish before any
    // result is looked at. A failure among the static entries therefore does not keep the disable
    // entries from being applied. For a feature that is both enabled and disabled, the disable
    // call comes last.
    const status_t results[] = {
        walk_features(parentval, "feature-static",
                      [](const xmlChar *feat) { return qmx_set_feature_code_entry(feat, 1); }),
        walk_features(parentval, "feature-dynamic",
                      [](const xmlChar *feat) { return qmx_set_feature_code_entry(feat, 2); }),
        walk_features(parentval, "feature-enable",
                      [](const xmlChar *feat) { return qmx_set_feature_enable_entry(feat, TRUE); }),
        walk_features(parentval, "feature-disable",
                      [](const xmlChar *feat) { return qmx_set_feature_enable_entry(feat, FALSE); }),
    };
    // Reports the first failure in list order, static before dynamic before enable before disable.
    for (status_t one : results) {
        if (one != NO_ERR) {
            return one;
        }
    }
    return NO_ERR;
}

status_t val_set_protocols_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    val_value_t *parm = find_parm(parentval, "protocols");
    // Without the parameter every protocol in the table is enabled. With it, the parameter is the
    // complete choice: naming just netconf1.1 enables that one and disables the other three.
    bool any = false;
    for (const auto &proto : kProtocols) {
        const bool on = !parm || names(parm, proto.name);
        if (on) {
            qmx_set_protocol_enabled(proto.id);
        } else {
            qmx_set_protocol_disabled(proto.id);
        }
        any = any || on;
    }
    // When the parameter names no known protocol, all of them have already been disabled by the
    // time the error is returned, so the caller must not treat the old choice as still in force.
    return any ? NO_ERR : ERR_MISSING_PARAMETER;
}

status_t val_set_ses_protocols_parm(ses_scb_t *scb, val_value_t *parentval) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    val_value_t *parm = find_parm(parentval, "protocols");
    if (!parm) {
        // The default for a session covers the two NETCONF versions only, and of those just the
        // ones enabled globally. The result is NO_ERR even when neither is enabled.
        for (qmx_protocol_t proto : {QMX_PROTO_NETCONF10, QMX_PROTO_NETCONF11}) {
            if (qmx_protocol_enabled(proto)) {
                ses_set_protocols_requested(scb, proto);
            }
        }
        return NO_ERR;
    }
    // Requests are only ever added to the session here; none are withdrawn. If nothing matches,
    // the session is unchanged and the error tells the caller so.
    bool any = false;
    for (const auto &proto : kProtocols) {
        if (names(parm, proto.name)) {
            ses_set_protocols_requested(scb, proto.id);
            any = true;
        }
    }
    return any ? NO_ERR : ERR_MISSING_PARAMETER;
}

status_t val_set_message_indent_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res == NO_ERR) {
        if (val_value_t *parm = find_parm(parentval, "message-indent")) {
            // Read as a signed number, unlike the other numeric parameters here.
            qmx_set_message_indent(parm->v.num.i);
        }
    }
    return res;
}

status_t val_set_home_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res != NO_ERR) {
        return res;
    }
    if (val_value_t *parm = find_parm(parentval, "home")) {
        res = qmxmod_set_home(text_of(parm));
        // A failure to set the first home ends the call, so the second one is not tried.
        if (res != NO_ERR) {
            return res;
        }
    }
    if (val_value_t *parm = find_parm(parentval, "dararez-home")) {
        res = qmxmod_set_tesk_home(text_of(parm));
    }
    return res;
}

status_t val_set_ocpattern_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res == NO_ERR) {
        if (val_value_t *parm = find_parm(parentval, "with-ocpattern")) {
            qmx_set_with_ocpattern(parm->v.boo);
        }
    }
    return res;
}

status_t val_set_errmsg_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    // Stops at the first entry that fails, and messages added before it stay registered. With a
    // bad parent the walk starts from null, so the parent's error is returned unchanged.
    for (val_value_t *parm = res == NO_ERR ? find_parm(parentval, "errmsg") : nullptr; parm && res == NO_ERR;
         parm = next_parm(parm)) {
        res = add_errmsg(parm->v.str);
    }
    return res;
}

status_t val_set_binary_display_maxlen_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res == NO_ERR) {
        if (val_value_t *parm = find_parm(parentval, "binary-display-maxlen")) {
            qmx_set_binary_display_maxlen(parm->v.num.u);
        }
    }
    return res;
}

status_t val_set_tcp_connect_timeout_parm(val_value_t *parentval) {
    // A null parent gives ERR_OPERATION_FAILED here, where the functions using check_parent give
    // ERR_MISSING_PARAMETER.
    QMX_RET_QUIET_IF_MISSING(!parentval, ERR_OPERATION_FAILED);
    if (val_value_t *parm = find_parm(parentval, "tcp-connect-timeout")) {
        const auto timeout = static_cast<uint16_t>(parm->v.num.u);
        qmx_set_tcp_connect_timeout(timeout);
        log_debug4("\nqmx: Set TCP connect timeout to '%u'", static_cast<unsigned>(timeout));
    }
    return NO_ERR;
}

status_t val_set_json_metadata_parm(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    if (res == NO_ERR) {
        if (val_value_t *parm = find_parm(parentval, "with-json-metadata")) {
            qmx_set_with_json_metadata(parm->v.boo);
            log_debug4("\n%s JSON Metadata usage", parm->v.boo ? "Enabling" : "Disabling");
        }
    }
    return res;
}

status_t val_check_deprecated_parms(val_value_t *parentval) {
    status_t res = check_parent(parentval);
    // With the warning switched off the walk is skipped and a good parent gives NO_ERR; a bad
    // parent is still reported.
    if (res != NO_ERR || !qmx_warning_enabled(WARN_USING_DEPRECATED_DEFINITION)) {
        return res;
    }
    const bool elevated = qmx_warning_elevated(WARN_USING_DEPRECATED_DEFINITION);
    const log_debug_t level = elevated ? LOG_DEBUG_ERROR : LOG_DEBUG_WARN;
    bool found = false;
    for (val_value_t *child = val_get_first_child(parentval); child; child = val_get_next_child(child)) {
        // Children without a schema object have no status to test, and values filled in from
        // defaults were not chosen by the user, so neither is reported. Only direct children are
        // examined.
        if (!child->obj || obj_get_status(child->obj) != QMX_STATUS_DEPRECATED ||
            (child->flags & VAL_FL_DEFSET)) {
            continue;
        }
        found = true;
        const char *name = child->name ? to_char(child->name) : "";
        if (elevated) {
            log_error("\nError: using deprecated parameter '%s'", name);
        } else {
            log_warn("\nWarning (%d): using deprecated parameter '%s'", WARN_USING_DEPRECATED_DEFINITION,
                     name);
        }
        // Dumped at the same level as the message above it, so that the value appears wherever its
        // message does.
        val_dump_value(child, 0, level);
        log_at_level(level, "\n");
    }
    // The warning becomes the return value only when it is elevated and at least one parameter
    // matched; otherwise the log lines are the whole effect.
    return (elevated && found) ? WARN_USING_DEPRECATED_DEFINITION : NO_ERR;
}

void val_dump_final_parms(const char *progname, val_value_t *parentval) {
    // The level is checked first so that neither dump is started when debug output is off.
    if (!parentval || log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    const char *prog = progname ? progname : "";
    log_debug("\n\n%s final CLI + .conf parameters:\n", prog);
    dump_value(parentval, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, FALSE, TRUE, FALSE, FALSE, TRUE,
               LOG_DEBUG_DEBUG, nullptr, FALSE);
    log_debug("\n%s explicit parameters:\n", prog);
    // The same dump as above except for one flag, TRUE there and FALSE here, which is what
    // separates the final list from the explicit one.
    dump_value(parentval, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, FALSE, TRUE, FALSE, FALSE, FALSE,
               LOG_DEBUG_DEBUG, nullptr, FALSE);
}
