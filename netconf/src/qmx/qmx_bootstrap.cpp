/*
 * Processes the start-up parameters that set up logging, directories and a few global options. One
 * table describes each parameter's form, duplicate message and handler, and it drives both passes:
 * the first declares raw parameter records for the command line parser to fill, the second checks
 * each record and calls its handler. Handlers run in table order and pass results forward through
 * a shared context, so those that open the log rely on flags stored by earlier rows. The first
 * error ends the work, and the raw records are released on success and failure alike.
 */
#include "qmx_bootstrap.h"

#include <array>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "qmx_file.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"

namespace {

// A value parameter takes one argument, an empty one takes none, and a list holds several names
// that its handler tests one by one.
enum class form_t { value, empty, list };

// State for one bootstrap run. The first four fields are filled before parsing; append, no_log and
// fhs are set by handlers and read later by apply_log.
struct boot_ctx_t {
    dlq_hdr_t parmQ;
    boolean threaded;
    log_debug_t default_level;
    boolean log_headers;
    boolean append = false;
    boolean no_log = false;
    boolean fhs = false;
};

using apply_fn_t = status_t (*)(boot_ctx_t &ctx, cli_rawparm_t *parm);

// One row of the parameter table. A row marked threaded_only is neither declared nor applied in a
// run that is not threaded, so its handler is not called there even with NULL.
struct boot_parm_t {
    const char *name;
    form_t form;
    boolean threaded_only;
    const char *dup_msg;
    apply_fn_t apply;                   // called with parm NULL when the parameter was not given
    boolean value_optional = false;     // a missing value is no error
    const char *surplus_msg = nullptr;  // an empty parameter's own text for a value given
};

const char *const FHS_LOGFILE = "/var/log/halden-pro/server.log";

// Gives an empty view for both an absent parameter and an absent value, so handlers can compare
// the text without testing either pointer.
std::string_view value_of(const cli_rawparm_t *parm) {
    return parm && parm->value ? parm->value : "";
}

status_t bad_value(const char *name, const char *value) {
    log_error("\nError: invalid value '%s' entered for '%s' parameter", value, name);
    return ERR_INVALID_VALUE;
}

// "true" or "false"; anything else is reported against the parameter.
status_t read_bool(const cli_rawparm_t *parm, boolean *val) {
    std::string_view v = value_of(parm);
    if (v == "true" || v == "false") {
        *val = v == "true";
        return NO_ERR;
    }
    return bad_value(parm->name, parm->value);
}

// An absent parameter still has an effect here: it sets the caller's default level. LOG_DEBUG_NONE
// from the lookup is treated as a bad value, so this path cannot be used to turn logging off;
// apply_log does that for no-log.
status_t set_level(cli_rawparm_t *parm, log_debug_t dflt, void (*setter)(log_debug_t)) {
    if (!parm) {
        setter(dflt);
        return NO_ERR;
    }
    log_debug_t level = log_get_debug_level_enum(parm->value);
    if (level == LOG_DEBUG_NONE) {
        log_error("\nError: '%s' not valid %s", parm->value, parm->name);
        return ERR_INVALID_VALUE;
    }
    setter(level);
    return NO_ERR;
}

status_t apply_home(boot_ctx_t &, cli_rawparm_t *parm) {
    return parm ? qmxmod_set_home(parm->value) : NO_ERR;
}

// Absent and "false" mean the same and leave the directories untouched. Only "true" records the
// choice in the context, which later makes apply_log open the fixed log file when no name was
// given.
status_t apply_fhs(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    if (!parm || value_of(parm) == "false") {
        return NO_ERR;
    }
    if (value_of(parm) != "true") {
        log_error("\nError: invalid value entered for 'fileloc-fhs' parameter");
        return ERR_INVALID_VALUE;
    }
    ctx.fhs = true;
    return qmxmod_setup_fhs_dirs();
}

// Only remembers the flag. The level is changed later in apply_log, after the log-level row has
// run, so that row cannot undo it.
status_t apply_no_log(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    ctx.no_log = parm != nullptr;
    return NO_ERR;
}

status_t apply_log_level(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    return set_level(parm, ctx.default_level, log_set_log_level);
}
status_t apply_syslog_level(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    return set_level(parm, ctx.default_level, log_set_syslog_level);
}
status_t apply_pthread_level(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    return set_level(parm, ctx.default_level, log_set_pthread_level);
}

status_t apply_append(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    ctx.append = parm != nullptr;
    return NO_ERR;
}

// Turns the given name into a full file name and opens it with the append and header choices from
// the context. When no name results, the status set by the lookup is returned.
status_t open_named_log(boot_ctx_t &ctx, const char *name) {
    status_t res = NO_ERR;
    xmlChar *fname = qmx_get_source_ex(to_xml(name), TRUE, &res);
    if (!fname) {
        return res;
    }
    res = log_open(to_char(fname), ctx.append, ctx.log_headers);
    if (res != NO_ERR) {
        log_error("\nError: open logfile '%s' failed (%s)", to_char(fname), status_text(res));
    }
    // The expanded name belongs to this function and is freed whether or not the open succeeded.
    qmx_mem_free(fname);
    return res;
}

// An explicit file name wins over both other choices: with "log" and "no-log" given together, the
// file is opened and no-log has no effect. Without a name, no-log comes next, then the fixed file,
// and otherwise no file is opened.
status_t apply_log(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    if (parm) {
        return open_named_log(ctx, parm->value);
    }
    if (ctx.no_log) {
        log_set_log_level(LOG_DEBUG_NONE);
        return NO_ERR;
    }
    return ctx.fhs ? log_open(FHS_LOGFILE, ctx.append, ctx.log_headers) : NO_ERR;
}

status_t apply_backtrace(boot_ctx_t &, cli_rawparm_t *parm) {
    // The value is optional for this parameter, so giving it bare passes the form check and leaves
    // the frame count as it was.
    if (!parm || !parm->value) {
        return NO_ERR;
    }
    qmx_num_t num{};
    status_t res = qmx_decode_num(to_xml(parm->value), QMX_BT_UINT32, &num);
    if (res != NO_ERR) {
        log_error("\nError: Invalid frame count");
        return res;
    }
    log_set_backtrace(num.u);
    return NO_ERR;
}

status_t apply_backtrace_detail(boot_ctx_t &, cli_rawparm_t *parm) {
    if (parm) {
        log_set_backtrace_detail();
    }
    return NO_ERR;
}

// Builds one bit mask from the listed level names. A list of "error" and "debug" gives the two
// bits for those levels joined by OR; names outside the table add nothing, so a list with no known
// name sets the mask to 0.
status_t apply_backtrace_level(boot_ctx_t &, cli_rawparm_t *parm) {
    if (!parm) {
        return NO_ERR;
    }
    static const std::array names{"write", "error", "warn",   "dev0",   "dev1",
                                  "info",  "debug", "debug2", "debug3", "debug4"};
    uint32_t mask = 0;
    for (const char *name : names) {
        if (qmx_string_in_list(to_xml(name), parm->list)) {
            mask |= log_cvt_debug_level2bit(log_get_debug_level_enum(name));
        }
    }
    log_set_backtrace_level_mask(mask);
    return NO_ERR;
}

status_t apply_backtrace_stream(boot_ctx_t &, cli_rawparm_t *parm) {
    if (!parm) {
        return NO_ERR;
    }
    static const std::array<std::pair<const char *, void (*)(void)>, 5> streams{{
        {"logfile", log_set_backtrace_stream_logfile},
        {"stderr", log_set_backtrace_stream_stderr},
        {"stdout", log_set_backtrace_stream_stdout},
        {"syslog", log_set_backtrace_stream_syslog},
        {"vendor", log_set_backtrace_stream_vendor},
    }};
    // Walks the fixed table, not the user's list, so setters run in table order and a name listed
    // twice calls its setter once. Names that are not in the table are passed over without an
    // error.
    for (const auto &[name, setter] : streams) {
        if (qmx_string_in_list(to_xml(name), parm->list)) {
            setter();
        }
    }
    return NO_ERR;
}

// The two header choices are independent, so a list naming both turns on both.
status_t apply_header(boot_ctx_t &, cli_rawparm_t *parm) {
    if (parm && qmx_string_in_list(to_xml("custom"), parm->list)) {
        log_set_custom_header();
    }
    if (parm && qmx_string_in_list(to_xml("localtime"), parm->list)) {
        log_set_localtime_header();
    }
    return NO_ERR;
}

status_t apply_highres(boot_ctx_t &, cli_rawparm_t *parm) {
    boolean on = false;
    status_t res = parm ? read_bool(parm, &on) : NO_ERR;
    // The setter gets false as well as true, unlike the boolean handlers that act only on true. An
    // absent parameter leaves the setting alone.
    if (parm && res == NO_ERR) {
        log_set_highres_datetime(on);
    }
    return res;
}

// Handler for empty parameters whose presence alone calls a setter without arguments. The setter
// is a template argument, so each instance is a plain function that fits the table's handler type.
template <void (*Setter)(void)>
status_t apply_flag(boot_ctx_t &, cli_rawparm_t *parm) {
    if (parm) {
        Setter();
    }
    return NO_ERR;
}

status_t apply_modpath(boot_ctx_t &, cli_rawparm_t *parm) {
    if (parm) {
        qmxmod_set_modpath(parm->value);
    }
    return NO_ERR;
}

status_t apply_return_status(boot_ctx_t &, cli_rawparm_t *parm) {
    boolean on = false;
    status_t res = parm ? read_bool(parm, &on) : NO_ERR;
    // Only "true" changes anything; "false" is accepted as valid but leaves the setting alone.
    if (on) {
        qmx_set_return_status();
    }
    return res;
}

status_t apply_runpath(boot_ctx_t &, cli_rawparm_t *parm) {
    if (parm) {
        qmxmod_set_runpath(parm->value);
    }
    return NO_ERR;
}

// The value must pass the name check before it is stored. An absent parameter keeps whatever
// identifier is already in place.
status_t apply_subsys_id(boot_ctx_t &, cli_rawparm_t *parm) {
    if (!parm) {
        return NO_ERR;
    }
    const auto *id = to_xml(parm->value);
    if (!qmx_valid_name(id, static_cast<uint32_t>(std::strlen(parm->value)))) {
        log_error("\nError: Invalid value for 'subsys-id' parameter '%s'", parm->value);
        return ERR_INVALID_VALUE;
    }
    status_t res = qmx_set_subsys_id(id);
    if (res != NO_ERR) {
        log_error("\nError: Set 'subsys-id' failed (%s)", status_text(res));
    }
    return res;
}

status_t apply_yang_metadata(boot_ctx_t &, cli_rawparm_t *parm) {
    // Any other value leaves the setting as it is.
    if (value_of(parm) == "true" || value_of(parm) == "false") {
        qmx_set_with_yang_metadata(value_of(parm) == "true");
    }
    return NO_ERR;
}

status_t apply_tesk_home(boot_ctx_t &, cli_rawparm_t *parm) {
    return parm ? qmxmod_set_tesk_home(parm->value) : NO_ERR;
}

status_t apply_audit_localtime(boot_ctx_t &, cli_rawparm_t *parm) {
    boolean on = false;
    status_t res = parm ? read_bool(parm, &on) : NO_ERR;
    if (on) {
        log_set_audit_localtime();
    }
    return res;
}

// Vendor and syslog output share one level.
status_t apply_vendor_level(boot_ctx_t &ctx, cli_rawparm_t *parm) {
    return apply_syslog_level(ctx, parm);
}

// Short names that keep each table row readable.
constexpr form_t V = form_t::value;
constexpr form_t E = form_t::empty;
constexpr form_t L = form_t::list;

// Row order is the order in which handlers run. The rows for fileloc-fhs, no-log and log-append
// must stay above "log", whose handler reads their flags, and log-level must also stay above it so
// that no-log has the last word on the level. A new row needs no other code than its handler.
const boot_parm_t boot_parms[] = {
    {"home", V, false, "\nError: Only one home parameter allowed", apply_home},
    {"fileloc-fhs", V, true, "\nError: Only one fileloc-fhs parameter allowed", apply_fhs},
    {"no-log", E, false, "\nError: Only one no-log parameter allowed", apply_no_log, false,
     "\nError: invalid value entered for 'no-log' parameter"},
    {"log-level", V, false, "\nError: Only one log-level parameter allowed", apply_log_level},
    {"log-syslog-level", V, false, "\nError: Only one log-syslog-level parameter allowed",
     apply_syslog_level},
    {"log-vendor-level", V, true, "\nError: Only one log-vendor-level parameter allowed", apply_vendor_level},
    {"log-pthread-level", V, false, "\nError: Only one log-pthread-level parameter allowed",
     apply_pthread_level},
    {"log-append", E, false, nullptr, apply_append},
    {"log", V, false, "\nError: Only one 'log' filename allowed", apply_log},
    {"log-backtrace", V, false, "\nError: Only one log-backtrace parameter allowed", apply_backtrace, true},
    {"log-backtrace-detail", E, false, nullptr, apply_backtrace_detail},
    {"log-backtrace-level", L, false, "\nError: Only one log-backtrace-level param allowed",
     apply_backtrace_level},
    {"log-backtrace-stream", L, false, "\nError: Only one log-backtrace-stream param allowed",
     apply_backtrace_stream},
    {"log-header", L, false, "\nError: Only one log-header param allowed", apply_header},
    {"log-highres-datetime", V, false, "\nError: Only one 'log-highres-datetime' parameter allowed",
     apply_highres},
    {"log-mirroring", E, false, nullptr, apply_flag<log_set_mirroring>},
    {"log-console", E, false, nullptr, apply_flag<log_set_mirroring>},
    {"log-stderr", E, false, nullptr, apply_flag<log_set_stderr>},
    {"log-suppress-ctrl", E, false, nullptr, apply_flag<log_set_suppress_ctrl>},
    {"log-syslog", E, false, nullptr, apply_flag<log_clear_syslog>},
    {"log-vendor", E, true, nullptr, apply_flag<log_set_vendor>},
    {"modpath", V, false, "\nError: Only one 'modpath' parameter allowed", apply_modpath},
    {"return-status", V, false, "\nError: Only one 'return-status' parameter allowed", apply_return_status},
    {"runpath", V, false, "\nError: Only one 'runpath' parameter allowed", apply_runpath},
    {"subsys-id", V, false, "\nError: Only one 'subsys-id' parameter allowed", apply_subsys_id},
    {"with-yang-metadata", V, false, "\nError: Only one 'with-yang-metadata' parameter allowed",
     apply_yang_metadata, true},
    {"dararez-home", V, false, "\nError: Only one 'dararez-home' parameter allowed", apply_tesk_home},
    {"audit-log-localtime", V, false, "\nError: Only one 'audit-log-localtime' parameter allowed",
     apply_audit_localtime},
};

// Queues one raw record per usable row so the parser knows which names to expect and whether each
// takes a value or a list. If an allocation fails, the records already queued stay there for
// bootstrap_cli to release.
status_t declare_parms(boot_ctx_t &ctx) {
    for (const auto &def : boot_parms) {
        if (def.threaded_only && !ctx.threaded) {
            continue;
        }
        cli_rawparm_t *parm = def.form == form_t::empty ? cli_new_empty_rawparm(def.name)
                                                        : cli_new_rawparm(def.name, def.form == form_t::list);
        if (!parm) {
            log_error("\nError: malloc failed during %s", "bootstrap_cli");
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&parm->qhdr, &ctx.parmQ);
    }
    return NO_ERR;
}

// The checks every parameter shares: given once, a value exactly when it takes one.
status_t check_form(const boot_parm_t &def, const cli_rawparm_t *parm) {
    if (parm->count > 1) {
        // Rows without their own duplicate message fall back to this general one; log-append given
        // twice is such a case.
        log_error("%s", def.dup_msg ? def.dup_msg : "\nError: duplicate parameter");
        return ERR_DUPLICATE_ENTRY;
    }
    if (def.form == form_t::empty && parm->value) {
        if (def.surplus_msg) {
            log_error("%s", def.surplus_msg);
        } else {
            log_error("\nError: %s is empty parameter", def.name);
        }
        return ERR_INVALID_VALUE;
    }
    // Rows marked value_optional pass with no value, so their handlers must cope with a null one.
    // The other value and list handlers can use the value without testing it.
    if (def.form != form_t::empty && !parm->value && !def.value_optional) {
        log_error("\nError: no value entered for '%s' parameter", def.name);
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

// Must run after parsing has filled the queue. It stops at the first failure, and settings made by
// earlier rows stay in effect.
status_t apply_parms(boot_ctx_t &ctx) {
    for (const auto &def : boot_parms) {
        if (def.threaded_only && !ctx.threaded) {
            continue;
        }
        cli_rawparm_t *parm = cli_find_rawparm(def.name, &ctx.parmQ);
        // Every declared parameter has a record, whether or not the user gave it. A count of 0
        // means not given, which handlers see as NULL so they can apply a default.
        if (parm && parm->count == 0) {
            parm = nullptr;
        }
        // The form check is skipped for a parameter that was not given, but its handler still
        // runs.
        status_t res = parm ? check_form(def, parm) : NO_ERR;
        if (res == NO_ERR) {
            res = def.apply(ctx, parm);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t bootstrap_cli(int argc, char *argv[], boolean threaded, log_debug_t default_level,
                       boolean log_headers) {
    boot_ctx_t ctx{};
    // The queue must be initialised before any record is added, and it is also valid for the
    // clean-up below when nothing was added.
    dlq_createSQue(&ctx.parmQ);
    ctx.threaded = threaded;
    ctx.default_level = default_level;
    ctx.log_headers = log_headers;
    status_t res = declare_parms(ctx);
    if (res == NO_ERR) {
        res = cli_parse_raw(argc, argv, &ctx.parmQ);
        if (res != NO_ERR) {
            log_error("\nError: bootstrap CLI failed (%s)", status_text(res));
        }
    }
    if (res == NO_ERR) {
        res = apply_parms(ctx);
    }
    // Reached on every path, including a failed declaration or parse. The records live only until
    // here, so no handler may keep a pointer to one.
    cli_clean_rawparmQ(&ctx.parmQ);
    return res;
}
