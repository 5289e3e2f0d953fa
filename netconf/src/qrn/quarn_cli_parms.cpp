/*
 * Turns the command line and the configuration file into one parameter set, then spreads its
 * values over the places that use them: the record, its session defaults, the server control
 * block, the connect set and a few library-wide settings. The set is filled in a fixed order,
 * arguments, file, defaults, and is validated before a value is copied out. An apply_t carries the
 * set and its targets through the copying steps, which stop at the first error. Some targets keep
 * pointers into the set instead of copies, so the set has to outlive them. The functions at the
 * end mask passwords wherever parameters or arguments are shown.
 */
#include "quarn_cli_parms.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "cli.h"
#include "conf.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_flag_access.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx_enums.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_parmset.h"
#include "qmx_settings.h"
#include "quarn_callhome.h"
#include "quarn_eval.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "typ_base.h"
#include "val_clone.h"
#include "val_default.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

constexpr const char *CONTAINER = "ravav-evu";

obj_template_t *container(void) {
    return quarn_top_object(CONTAINER);
}

// A null container gives nullptr, so callers need not check whether the container was found.
obj_template_t *parm_obj(obj_template_t *top, const std::string &name) {
    return top ? obj_find_child(top, nullptr, to_xml(name.c_str())) : nullptr;
}

// "--name=value", "-name value": the name, and the value when the argument carries one.
bool split_arg(const char *arg, std::string *name, std::string *value, bool *has_value) {
    // An argument without a leading dash is a bare value, such as the one following "-name".
    if (arg[0] != '-') {
        return false;
    }
    // One or two dashes are skipped, so "-timeout=30" and "--timeout=30" both give the name
    // "timeout" and the value "30".
    const char *start = arg + (arg[1] == '-' ? 2 : 1);
    const char *eq = std::strchr(start, '=');
    *has_value = eq != nullptr;
    name->assign(start, eq ? static_cast<size_t>(eq - start) : std::strlen(start));
    // "--name=" and "--name" both leave the value empty; only has_value tells them apart.
    value->assign(eq ? eq + 1 : "");
    // A lone "-" or "--" has no name and is reported as no parameter.
    return !name->empty();
}

// One enumeration of the record: names in the order of their numbers from `first`.
struct enum_names_t {
    // The position is the number, so inserting or reordering a name renumbers the ones after it.
    std::initializer_list<const char *> names;
    uint32_t first;
};

// Lies far above the numbers the tables yield; set_enum also takes it as the fallback that means
// "refuse unknown names".
constexpr uint32_t NO_MATCH = UINT32_MAX;

// Counts up from `first` while walking the names: "check" in BAD_DATA is the third name, so 1 + 2
// = 3. The comparison is exact and case-sensitive.
uint32_t enum_number(const enum_names_t &e, std::string_view text) {
    uint32_t number = e.first;
    for (const char *name : e.names) {
        if (text == name) {
            return number;
        }
        ++number;
    }
    return NO_MATCH;
}

const enum_names_t BAD_DATA{{"ignore", "warn", "check", "error"}, 1};
const enum_names_t DISPLAY_MODE{{"plain", "prefix", "module", "xml", "xml-nons", "json", "cli", "cbor"}, 1};
const enum_names_t MATCH_NAMES{{"exact", "exact-nocase", "one", "one-nocase", "first", "first-nocase"}, 1};
const enum_names_t CONFIG_EDIT_MODE{{"line", "level", "manual"}, 1};
// Starts at 0, unlike its neighbours, so "none" is 0 and "json" is 2.
const enum_names_t ENCODING{{"none", "xml", "json", "cbor"}, 0};
const enum_names_t SHOW_TABLE_FORCE{{"off", "skipped", "width"}, 1};
const enum_names_t BREAK_KEY_MODE{{"program", "command"}, QRN_BREAK_KEY_PROGRAM};
const enum_names_t HANDLE_BAD_REPLY{{"adapt", "prune", "error"}, QMX_BAD_REPLY_ADAPT};

// The set being applied: lookups by name, the record, the context and the connect set.
struct apply_t {
    val_value_t *set;
    server_cb_t *server_cb;
    quarn_vars_t &vars;
    quarn_session_vars_t &session;
    // May be null; to_connect and protocols_name then do nothing.
    val_value_t *connect;
    // Keeps the default configuration file and several file path parameters from being applied.
    bool bench;

    // A parameter counts as given when its value parsed.
    val_value_t *given(const char *name) const {
        // Instances of the same name are walked in turn, so one that failed to parse does not hide
        // a good one after it.
        val_value_t *parm = val_find_child(set, nullptr, to_xml(name));
        while (parm && parm->res != NO_ERR) {
            parm = val_next_child_same(parm);
        }
        return parm;
    }
    // Defaults are in the set by the time the rows are copied, so given() finds those too. This
    // one tells a value somebody supplied from one filled in by default.
    val_value_t *explicit_parm(const char *name) const {
        val_value_t *parm = given(name);
        return parm && !(parm->flags & VAL_FL_DEFSET) ? parm : nullptr;
    }
    // A flag of type empty is on by being there.
    static boolean on(const val_value_t *parm) {
        return obj_get_basetype(parm->obj) == QMX_BT_BOOLEAN ? (parm->v.boo ? TRUE : FALSE) : TRUE;
    }
    // Views the set's own memory, so it must not be used after the parameter is changed or freed.
    // Types other than enumeration and string give an empty view.
    static std::string_view text(const val_value_t *parm) {
        const xmlChar *str = nullptr;
        if (parm->btyp == QMX_BT_ENUM) {
            str = parm->v.enu.name;
        } else if (typ_is_string(parm->btyp)) {
            str = parm->v.str;
        }
        return str ? to_char(str) : "";
    }
    // The pointer still belongs to the set: whoever stores it must not free it, and it dies with
    // the parameter. Values that are not strings give nullptr.
    static const char *borrowed(const val_value_t *parm) {
        return typ_is_string(parm->btyp) && parm->v.str ? to_char(parm->v.str) : nullptr;
    }

    // An absent parameter leaves the field as it was, so the value already in the record stays in
    // force.
    void set_bool(const char *name, boolean *field) const {
        if (const val_value_t *parm = given(name)) {
            *field = on(parm);
        }
    }
    template <typename T>
    void set_number(const char *name, T *field) const {
        if (const val_value_t *parm = given(name)) {
            // The signed types are read from num.i and the others from num.u, so the parameter
            // must be of a numeric type.
            const qmx_btype_t b = parm->btyp;
            if (b == QMX_BT_INT8 || b == QMX_BT_INT16 || b == QMX_BT_INT32 || b == QMX_BT_INT64) {
                *field = static_cast<T>(parm->v.num.i);
            } else {
                *field = static_cast<T>(parm->v.num.u);
            }
        }
    }
    // The record's own copy of the parameter's text; none when the parameter is absent.
    status_t set_copy(const char *name, xmlChar **field, bool absent_clears) const {
        // With absent_clears a missing parameter frees the field and leaves it null; without it
        // the old string is kept.
        const val_value_t *parm = given(name);
        if (!parm && !absent_clears) {
            return NO_ERR;
        }
        xmlChar *copy = nullptr;
        if (parm) {
            const std::string value(text(parm));
            // The copy is made before the old string is released, so a failed allocation leaves
            // the field intact.
            copy = xml_strdup(to_xml(value.c_str()));
            if (!copy) {
                return ERR_INT_MALLOC_FAILED;
            }
        }
        qmx_mem_free(*field);
        *field = copy;
        return NO_ERR;
    }

    // Puts a clone into the connect set, which therefore owns its value apart from the start-up
    // set. A missing parameter or connect set is not an error.
    status_t to_connect(const char *name) const {
        const val_value_t *parm = given(name);
        if (!parm || !connect) {
            return NO_ERR;
        }
        val_value_t *copy = val_clone(parm);
        if (!copy) {
            log_error("\nravav-evu: val_clone failed");
            return ERR_INT_MALLOC_FAILED;
        }
        // A value already held for this parameter is replaced in place, so a second call does not
        // add a duplicate. The old one is freed only once the swap has taken it out of the set.
        if (val_value_t *held = val_first_child_match(connect, copy)) {
            val_swap_child(copy, held);
            val_free_value(held);
        } else {
            val_add_child(copy, connect);
        }
        return NO_ERR;
    }
    // Stops at the first failure; the names before it stay in the connect set.
    status_t to_connect(std::initializer_list<const char *> names) const {
        for (const char *name : names) {
            if (status_t res = to_connect(name); res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
};

// Looks for one bit name in the connect set's "protocols". The answer is false until that
// parameter has been copied there, so to_connect has to run for it first.
bool protocols_name(const val_value_t *connect, std::string_view wanted) {
    const val_value_t *parm = connect ? val_find_child(connect, nullptr, to_xml("protocols")) : nullptr;
    if (!parm || parm->btyp != QMX_BT_BITS) {
        return false;
    }
    for (const qmx_lmem_t *lmem = qmx_first_lmem(&parm->v.list); lmem; lmem = qmx_next_lmem(lmem)) {
        if (lmem->val.bit.name && wanted == to_char(lmem->val.bit.name)) {
            return true;
        }
    }
    return false;
}

// Arguments first, then the file: a parameter the command line gave keeps its value.
status_t read_config_file(apply_t &a) {
    // A named file is tested first, so it is read even in a bench run or together with
    // "no-config".
    if (a.given("config")) {
        if (status_t res = a.set_copy("config", &a.vars.config_file, false); res != NO_ERR) {
            return res;
        }
        return conf_parse_val_from_filespec(a.vars.config_file, a.set, TRUE, TRUE);
    }
    if (a.given("no-config")) {
        log_info("\nSkipping default config file because --no-config specified");
        return NO_ERR;
    }
    // A bench run does not pick up the default file, which keeps its parameters down to those
    // given to it.
    if (a.bench) {
        return NO_ERR;
    }
    return conf_parse_val_from_filespec(to_xml(QRN_DEFAULT_CONFIG_FILE), a.set, TRUE, FALSE);
}

status_t apply_library_settings(apply_t &a) {
    status_t res = val_set_home_parms(a.set);
    // Home and logging settings come before the other readers, which run only if both succeed.
    if (res == NO_ERR) {
        res = val_set_logging_parms(a.set);
    }
    if (res != NO_ERR) {
        return res;
    }
    // Read back from the log module after the logging parameters were applied; taken earlier it
    // would be the old level.
    a.session.log_level = log_get_log_level();
    using reader_t = status_t (*)(val_value_t *);
    // Called in list order on the same set; the first failure ends the loop and skips the readers
    // after it.
    for (reader_t reader : {val_set_json_metadata_parm, val_set_path_parms, val_set_warning_parms,
                            val_set_subdirs_parm, val_set_protocols_parm, val_set_message_indent_parm,
                            val_set_ocpattern_parm, val_set_feature_parms}) {
        if (res = reader(a.set); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// A record enumeration: `fallback` for a name it does not know, or 258 with NO_MATCH.
status_t set_enum(const apply_t &a, const char *name, const enum_names_t &e, uint32_t fallback,
                  uint32_t *field) {
    const val_value_t *parm = a.given(name);
    if (!parm) {
        return NO_ERR;
    }
    // For "display-mode" the text "json" is the sixth name and counting starts at 1, so the field
    // becomes 6.
    uint32_t number = enum_number(e, apply_t::text(parm));
    if (number == NO_MATCH) {
        if (fallback == NO_MATCH) {
            return ERR_INVALID_VALUE;
        }
        // Callers that pass the field's current value as the fallback keep it when the name is
        // unknown.
        number = fallback;
    }
    *field = number;
    return NO_ERR;
}

void warn_collector(const apply_t &a) {
    // Only supplied values count here; a default alone must not raise the warning on each start.
    if (a.explicit_parm("collector-address") || a.explicit_parm("collector-enabled") ||
        a.explicit_parm("collector-port")) {
        log_warn("\nWarning: UDP-Notif Collector disabled; rebuild WITH_YANG_PUSH=1 and WITH_YANG_PUSH2=1");
    }
}

status_t copy_callhome(apply_t &a) {
    if (const val_value_t *parm = a.given("callhome-address")) {
        const std::string value(apply_t::text(parm));
        // The server control block and the record each own a copy. Both are made before either old
        // address is freed, so a failed allocation leaves the two fields unchanged and still equal
        // in origin.
        xmlChar *server_copy = xml_strdup(to_xml(value.c_str()));
        xmlChar *record_copy = xml_strdup(to_xml(value.c_str()));
        if (!server_copy || !record_copy) {
            qmx_mem_free(server_copy);
            qmx_mem_free(record_copy);
            return ERR_INT_MALLOC_FAILED;
        }
        qmx_mem_free(a.server_cb->callhome_address);
        a.server_cb->callhome_address = server_copy;
        qmx_mem_free(a.vars.callhome_address);
        a.vars.callhome_address = record_copy;
    }
    // Each setting goes to the record and to the server control block, so a new Call Home row
    // needs both lines.
    a.set_bool("callhome-enabled", &a.vars.callhome_enabled);
    a.set_bool("callhome-enabled", &a.server_cb->callhome_enabled);
    a.set_number("callhome-port", &a.vars.callhome_port);
    a.set_number("callhome-port", &a.server_cb->callhome_port);
    a.set_number("callhome-tls-port", &a.vars.callhome_tls_port);
    a.set_number("callhome-tls-port", &a.server_cb->callhome_tls_port);
    // The parameter may occur several times and each good instance adds a user. The status is
    // tested again because the walk can reach instances that failed to parse. Users added before a
    // failure stay.
    for (val_value_t *user = a.given("callhome-user"); user; user = val_next_child_same(user)) {
        if (user->res == NO_ERR && user->v.str) {
            if (const status_t res = new_callhome_user(a.server_cb, user->v.str); res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

status_t copy_history_file(const apply_t &a) {
    // The path is replaced only if the server control block already has one and the new one
    // differs. Otherwise, and in a bench run, nothing changes.
    const val_value_t *parm = a.bench ? nullptr : a.given("history-file");
    const char *path = parm ? apply_t::borrowed(parm) : nullptr;
    if (!path || !a.server_cb->history_file || std::strcmp(to_char(a.server_cb->history_file), path) == 0) {
        return NO_ERR;
    }
    xmlChar *copy = xml_strdup(to_xml(path));
    if (!copy) {
        log_error("\nError: cannot copy string '%s'", path);
        // A failed copy is logged but does not stop the start-up; the old path stays in use.
        return NO_ERR;
    }
    qmx_mem_free(a.server_cb->history_file);
    a.server_cb->history_file = copy;
    return NO_ERR;
}

status_t copy_command_path(const apply_t &a, const char *name, xmlChar **field) {
    // An absent parameter keeps the command already in the field.
    if (const status_t res = a.set_copy(name, field, false); res != NO_ERR) {
        log_error("\nError: malloc failed\n");
        return res;
    }
    return NO_ERR;
}

// The default transport of a RESTCONF connect is TLS; one given explicitly stays.
status_t copy_transport(apply_t &a) {
    val_value_t *parm = a.given("transport");
    // Depends on "protocols" having reached the connect set, which copy_parms_first does before
    // this runs.
    if (parm && (parm->flags & VAL_FL_DEFSET) && protocols_name(a.connect, "restconf")) {
        // The value is changed in the start-up set itself, so the clone made below carries "tls"
        // as well.
        if (const status_t res = val_set_simval_obj(parm, parm->obj, to_xml("tls")); res != NO_ERR) {
            return res;
        }
    }
    return a.to_connect("transport");
}

status_t copy_handle_bad_reply(const apply_t &a) {
    const val_value_t *parm = a.given("handle-bad-reply");
    if (!parm) {
        return NO_ERR;
    }
    const std::string value(apply_t::text(parm));
    // The table counts up from QMX_BAD_REPLY_ADAPT, so the cast below is right only while the
    // library's enumeration has the same modes in the same order.
    const uint32_t mode = enum_number(HANDLE_BAD_REPLY, value);
    if (mode == NO_MATCH) {
        log_error("\nError: invalid handle-bad-reply value (%s)", value.c_str());
        return ERR_INVALID_VALUE;
    }
    qmx_set_handle_badreply(static_cast<qmx_handle_badreply_t>(mode));
    return NO_ERR;
}

void warn_zmqapi(const apply_t &a) {
    for (const char *name : {"zmqapi-gateway-id", "zmqapi-responder-endpoint", "zmqapi-publisher-endpoint"}) {
        if (a.explicit_parm(name)) {
            log_warn("\nWarning: ZMQAPI not enabled so '%s' parameter ignored", name);
        }
    }
}

// The first rows of the table: through the Call Home settings.
status_t copy_parms_first(apply_t &a) {
    // Short names for the three targets: the record, its session defaults and the server control
    // block.
    quarn_vars_t &v = a.vars;
    quarn_session_vars_t &s = a.session;
    server_cb_t *sc = a.server_cb;
    status_t res = a.to_connect("server");
    if (res != NO_ERR) {
        return res;
    }
    // Can only switch the setting on; a false value leaves it alone.
    if (const val_value_t *parm = a.given("return-status"); parm && apply_t::on(parm)) {
        qmx_set_return_status();
    }
    // Must come before copy_transport, which reads "protocols" from the connect set to choose the
    // default transport.
    if ((res = a.to_connect({"protocols", "encoding"})) != NO_ERR) {
        return res;
    }
    a.set_bool("autoaliases", &v.autoaliases);
    if (const val_value_t *parm = a.bench ? nullptr : a.given("aliases-file")) {
        // Points into the set, with no copy made; the same holds for prompt_name further down.
        v.aliases_file = apply_t::borrowed(parm);
    }
    // NO_MATCH as the fallback makes an unknown name an error that ends the start-up processing.
    if ((res = set_enum(a, "break-key-mode", BREAK_KEY_MODE, NO_MATCH, &sc->break_key_mode)) != NO_ERR) {
        return res;
    }
    // The prompt is taken in program mode 2 only; other modes keep the one they have.
    if (v.program_mode == 2 && (res = a.set_copy("prompt", &v.prompt, false)) != NO_ERR) {
        return res;
    }
    if (const val_value_t *parm = a.given("prompt-name")) {
        sc->prompt_name = parm->v.str;
    }
    a.set_bool("autocomp", &s.autocomp);
    a.set_bool("ask-password", &s.ask_password);
    a.set_bool("autoconfig", &s.autoconfig);
    a.set_bool("autoconfig-conf-mode", &s.autoconfig_conf_mode);
    a.set_bool("leaflist-multi-line", &s.leaflist_multi_line);
    a.set_bool("autohistory", &v.autohistory);
    a.set_bool("autoload", &s.autoload);
    a.set_bool("autoload-get", &s.autoload_get);
    a.set_bool("autoload-cache", &v.autoload_cache);
    a.set_bool("autoload-save-cache", &v.autoload_save_cache);
    a.set_bool("auto-keepalive", &v.auto_keepalive);
    a.set_bool("auto-discard-changes", &v.auto_discard_changes);
    a.set_bool("auto-reconnect", &v.auto_reconnect);
    a.set_bool("config-autosave", &v.config_autosave);
    a.set_bool("autonotif", &s.autonotif);
    // These saving switches apply in program mode 1 alone. Each row is written twice, to the
    // record and to the server control block, so that the two agree.
    if (v.program_mode == 1) {
        const struct {
            const char *name;
            boolean *record;
            boolean *server;
        } saving[] = {{"autodevices", &v.autodevices, &sc->autodevices},
                      {"autoschemaservers", &v.autoschemaservers, &sc->autoschemaservers},
                      {"autosessions", &v.autosessions, &sc->autosessions},
                      {"autousers", &v.autousers, &sc->autousers},
                      {"autoeventhandlers", &v.autoeventhandlers, &sc->autoeventhandlers}};
        for (const auto &row : saving) {
            a.set_bool(row.name, row.record);
            a.set_bool(row.name, row.server);
        }
        a.set_bool("autotest", &v.autotest);
    }
    a.set_bool("autonvsave", &v.autonvsave);
    a.set_bool("autouservars", &v.autouservars);
    // The current value serves as the fallback, so an unknown name changes nothing and is not an
    // error.
    if ((res = set_enum(a, "bad-data", BAD_DATA, s.bad_data, &s.bad_data)) != NO_ERR) {
        return res;
    }
    // Only ever raised here: a false parameter does not clear a batch mode that is already on.
    if (const val_value_t *parm = a.given("batch-mode"); parm && apply_t::on(parm)) {
        v.batch_mode = TRUE;
    }
    if (a.given("binary-display-maxlen") && (res = val_set_binary_display_maxlen_parm(a.set)) != NO_ERR) {
        return res;
    }
    if (const val_value_t *parm = a.given("binary-input-mode")) {
        const std::string_view mode = apply_t::text(parm);
        // Other texts leave the mode untouched; "base64" stores TRUE and "raw" stores FALSE.
        if (mode == "raw" || mode == "base64") {
            v.binary_input_mode = mode == "base64" ? TRUE : FALSE;
        }
    }
    a.set_bool("with-enable-mode", &v.with_enable_mode);
    a.set_bool("restrict-edit-mode", &v.restrict_edit_mode);
    return copy_callhome(a);
}

// The rest of the table, from the output checks on.
status_t copy_parms_rest(apply_t &a) {
    quarn_vars_t &v = a.vars;
    quarn_session_vars_t &s = a.session;
    server_cb_t *sc = a.server_cb;
    a.set_bool("check-output", &s.check_output);
    a.set_bool("check-output-error", &s.check_output_error);
    a.set_bool("check-replies", &s.check_replies);
    a.set_bool("check-replies-error", &s.check_replies_error);
    warn_collector(a);
    a.set_bool("config-commit-mode", &s.config_commit_mode);
    // One value, two fields: the record keeps the start-up setting while the session default holds
    // its own.
    a.set_bool("allow-shell", &v.allow_shell_at_start);
    a.set_bool("allow-shell", &s.allow_shell);
    // Without the parameter the default module is cleared, unlike the rows that keep their old
    // value.
    status_t res = a.set_copy("default-module", &s.default_module, true);
    if (res != NO_ERR) {
        return res;
    }
    (void)set_enum(a, "display-mode", DISPLAY_MODE, 1, &s.display_mode);
    // A default is ignored here, so the level changes only on request.
    if (const val_value_t *parm = a.explicit_parm("echo-notif-loglevel")) {
        const std::string level(apply_t::text(parm));
        s.echo_notif_loglevel = log_get_debug_level_enum(level.c_str());
    }
    // A supplied value wins. A default one is not read: it turns echoing on when autonotif is on,
    // and otherwise leaves the field alone. The autonotif value was set by copy_parms_first, so
    // the order of the two functions matters.
    if (const val_value_t *parm = a.given("echo-notifs")) {
        if (!(parm->flags & VAL_FL_DEFSET)) {
            s.echo_notifs = apply_t::on(parm);
        } else if (s.autonotif) {
            s.echo_notifs = TRUE;
        }
    }
    if (a.explicit_parm("echo-replies")) {
        a.set_bool("echo-replies", &s.echo_replies);
    }
    (void)set_enum(a, "encoding", ENCODING, s.encoding, &s.encoding);
    a.set_bool("script-input", &s.script_input);
    a.set_bool("time-rpcs", &s.time_rpcs);
    a.set_bool("time-rpcs-stats", &s.time_rpcs_stats);
    if (const val_value_t *parm = a.bench ? nullptr : a.given("time-rpcs-stats-file")) {
        v.time_rpcs_stats_file = apply_t::borrowed(parm);
    }
    a.set_bool("fixorder", &s.fixorder);
    v.help_requested = a.given("help") ? TRUE : FALSE;
    // 1 for "brief", 3 for "full", 2 for neither; with both given, "brief" wins.
    v.help_mode = a.given("brief") ? 1 : a.given("full") ? 3 : 2;
    a.set_number("confirm-data-retries", &sc->confirm_data_retries);
    a.set_number("help-width", &sc->help_width);
    if ((res = copy_history_file(a)) != NO_ERR) {
        return res;
    }
    a.set_number("indent", &s.indent);
    // This setting is process-wide, not a field of the record, and is left alone when the
    // parameter is absent.
    if (const val_value_t *parm = a.given("insecure-ok")) {
        set_insecure_ok(apply_t::on(parm));
    }
    a.set_number("message-indent", &s.message_indent);
    // Only one of "password" and "no-password" reaches the connect set, the former when both are
    // given. The chain stops at its first failure with that status in res.
    if ((res = a.to_connect(a.given("password") ? "password" : "no-password")) != NO_ERR ||
        (res = a.to_connect({"ncport", "entry-point", "private-key", "public-key"})) != NO_ERR ||
        (res = copy_command_path(a, "shell-command", &v.shell_command)) != NO_ERR ||
        (res = copy_command_path(a, "python-command", &v.python_command)) != NO_ERR ||
        (res = a.to_connect("ssl-fallback-ok")) != NO_ERR) {
        return res;
    }
    a.set_bool("ssl-fallback-ok", &s.ssl_fallback_ok);
    if ((res = a.to_connect({"ssl-certificate", "ssl-key", "ssl-trust-store"})) != NO_ERR) {
        return res;
    }
    a.set_number("term-length", &sc->term_length);
    // The script and command fields are cleared when their parameters are absent, so nothing from
    // an earlier run is repeated.
    if ((res = copy_transport(a)) != NO_ERR ||
        (res = a.set_copy("run-script", &v.run_script, true)) != NO_ERR ||
        (res = a.set_copy("run-command", &v.run_command, true)) != NO_ERR) {
        return res;
    }
    const struct {
        const char *name;
        uint32_t *field;
    } timers[] = {{"timeout", &s.timeout},
                  {"keepalive-interval", &s.keepalive_interval},
                  {"auto-reconnect-interval", &s.auto_reconnect_interval},
                  {"auto-reconnect-max", &s.auto_reconnect_max}};
    // Each timer is needed twice: as a number in the session defaults and as a parameter in the
    // connect set.
    for (const auto &row : timers) {
        a.set_number(row.name, row.field);
        if ((res = a.to_connect(row.name)) != NO_ERR) {
            return res;
        }
    }
    if ((res = a.to_connect("user")) != NO_ERR) {
        return res;
    }
    v.version_requested = a.given("version") ? TRUE : FALSE;
    if ((res = set_enum(a, "match-names", MATCH_NAMES, NO_MATCH, &s.match_names)) != NO_ERR ||
        (res = set_enum(a, "match-names-exec-mode", MATCH_NAMES, NO_MATCH, &s.match_names_exec_mode)) !=
            NO_ERR) {
        return res;
    }
    a.set_bool("alt-names", &s.alt_names);
    if (const val_value_t *parm = a.given("force-target")) {
        // Borrowed from the set, so it must not be freed through the session defaults.
        s.force_target = parm->v.str;
    }
    a.set_bool("ignore-missing-vars", &v.ignore_missing_vars);
    a.set_bool("use-data-templates", &v.use_data_templates);
    // The library gets the record's final values, so these two calls must follow the rows that set
    // them.
    qmx_set_ignore_missing_vars(v.ignore_missing_vars);
    qmx_set_use_data_templates(v.use_data_templates);
    a.set_bool("fill-optional", &sc->fill_optional);
    a.set_bool("optional", &s.optional);
    a.set_bool("optional", &sc->optional);
    a.set_bool("save-session-vars", &v.save_session_vars);
    a.set_bool("use-rawxml", &s.use_rawxml);
    a.set_bool("use-session-vars", &v.use_session_vars);
    a.set_bool("use-xmlheader", &s.use_xmlheader);
    a.set_bool("with-term-msg", &s.with_term_msg);
    a.set_bool("use-traceid", &s.use_traceid);
    a.set_bool("use-traceid", &sc->use_traceid);
    (void)set_enum(a, "config-edit-mode", CONFIG_EDIT_MODE, 0, &s.config_edit_mode);
    // Presence alone counts; the value is not looked at, and the flag is not cleared here.
    if (a.given("no-aliases")) {
        sc->no_aliases = TRUE;
    }
    a.set_bool("server-commands", &sc->server_commands);
    // These paths are borrowed from the set, and a bench run leaves them as they are.
    if (!a.bench) {
        if (const val_value_t *parm = a.given("uservars-file")) {
            v.uservars_file = apply_t::borrowed(parm);
        }
        if (const val_value_t *parm = a.given("test-suite-file")) {
            v.test_suite_file = apply_t::borrowed(parm);
        }
    }
    if (a.given("yangmap")) {
        log_warn("\nWarning: --yangmap parameter ignored; image not built WITH_YANGMAP=1");
    }
    a.set_bool("with-notif-commands", &sc->with_notif_commands);
    if ((res = copy_handle_bad_reply(a)) != NO_ERR) {
        return res;
    }
    if (a.given("tcp-connect-timeout") && (res = val_set_tcp_connect_timeout_parm(a.set)) != NO_ERR) {
        return res;
    }
    warn_zmqapi(a);
    a.set_bool("kqshell-exec-ok", &sc->kqshell_exec_ok);
    a.set_bool("show-headers", &sc->show_headers);
    a.set_bool("show-builtin", &sc->show_builtin);
    a.set_bool("show-data", &sc->show_data);
    a.set_bool("show-datastore", &sc->show_datastore);
    a.set_bool("show-table", &sc->show_table);
    a.set_number("show-table-max-colsize", &sc->show_table_max_colsize);
    (void)set_enum(a, "show-table-force", SHOW_TABLE_FORCE, 0, &sc->show_table_force);
    a.set_bool("with-yanglib-cache", &sc->with_yanglib_cache);
    return NO_ERR;
}

val_value_t *parse_args(server_cb_t *server_cb, obj_template_t *top, int argc, char *argv[], status_t *res) {
    *res = NO_ERR;
    // With just the program name there is nothing to parse, so an empty set of the container's
    // type is returned for the file and defaults to fill.
    if (argc < 2 || !argv) {
        val_value_t *val = val_new_value();
        if (!val) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        val_init_from_template(val, top);
        return val;
    }
    // Taken from the session defaults because the set that could carry "autocomp" does not exist
    // yet.
    const boolean autocomp = get_quarn_vars()->session_defaults.autocomp;
    val_value_t *val = cli_parse_inline(server_cb->runstack_context, argc, argv, top, TRUE, FALSE, autocomp,
                                        CLI_MODE_PROGRAM, res);
    if (*res != NO_ERR) {
        // A set from a failed parse is discarded, so the caller gets either a set or nullptr with
        // the error in res.
        val_free_value(val);
        return nullptr;
    }
    return val;
}

}  // namespace

// The caller receives the set through valset. It is null if parsing fails, but a later error still
// leaves it filled, so it has to be released in that case too.
status_t quarn_vars_process_cli_input(server_cb_t *server_cb, int argc, char *argv[], val_value_t **valset) {
    QMX_RET_IF_MISSING(!valset || !server_cb, ERR_INT_NULL_PTR);
    *valset = nullptr;
    obj_template_t *top = container();
    if (!top) {
        log_error("\nError: no '%s' parameter container", CONTAINER);
        return ERR_NOT_FOUND;
    }
    status_t res = NO_ERR;
    *valset = parse_args(server_cb, top, argc, argv, &res);
    if (!*valset) {
        return res;
    }
    quarn_vars_t &vars = *get_quarn_vars();
    apply_t a{*valset, server_cb, vars, vars.session_defaults, get_connect_valset(), vars.bench != FALSE};
    // The order matters. The file is read after the arguments, defaults then fill in what is
    // missing, and the complete set is validated before settings are applied. A failure in this
    // chain returns before the values are handed down.
    if ((res = read_config_file(a)) != NO_ERR || (res = val_add_defaults(a.set, FALSE)) != NO_ERR ||
        (res = validate_cli_parameters(server_cb, a.set, top)) != NO_ERR ||
        (res = apply_library_settings(a)) != NO_ERR || (res = copy_parms_first(a)) != NO_ERR) {
        return res;
    }
    res = copy_parms_rest(a);
    // Runs even when copy_parms_rest failed, so the rows copied up to that point are handed down
    // and the error is still returned.
    quarn_vars_hand_down();
    return res;
}

void quarn_cli_log_parms(const val_value_t *valset, log_debug_t level) {
    if (!valset || log_get_debug_level() < level) {
        return;
    }
    log_debug("\nFinal start-up parameters:");
    for (const val_value_t *parm = val_get_first_child(valset); parm; parm = val_get_next_child(parm)) {
        const char *name = to_char(parm->name);
        // Only string values are printed; a number, for instance, shows its name with nothing
        // after it. A password shows the mask whether or not it has a value.
        const bool text = typ_is_string(parm->btyp) && parm->v.str;
        const char *shown = quarn_cli_is_password(name) ? "****" : text ? to_char(parm->v.str) : "";
        log_debug("\n  %s %s", name, shown);
    }
}

boolean quarn_cli_is_password(const std::string &name) {
    // When the container or the parameter is unknown, obj is null and the name test alone decides.
    const obj_template_t *obj = parm_obj(container(), name);
    // A name that says so is taken for one too: a secret is never logged.
    return (obj && obj_is_password(obj)) || name.find("password") != std::string::npos ? TRUE : FALSE;
}

// The index must be that of an existing argument, since argv[i] is read before i is compared with
// argc.
std::string quarn_cli_shown_arg(int argc, char *argv[], int i) {
    std::string name;
    std::string value;
    bool has_value = false;
    if (split_arg(argv[i], &name, &value, &has_value)) {
        // Ordinary parameters are shown as typed, and so is a password switch without a value, as
        // it reveals nothing.
        if (!quarn_cli_is_password(name) || !has_value) {
            return argv[i];
        }
        // Keeps the text up to and including the equals sign: "--password=abc" becomes
        // "--password=****". The search cannot fail, because has_value is true only when the sign
        // was found.
        return std::string(argv[i], static_cast<size_t>(std::strchr(argv[i], '=') - argv[i]) + 1) + "****";
    }
    // The value after "--password" is the secret itself.
    if (i > 1 && i < argc && split_arg(argv[i - 1], &name, &value, &has_value) && !has_value &&
        quarn_cli_is_password(name)) {
        return "****";
    }
    return argv[i];
}
