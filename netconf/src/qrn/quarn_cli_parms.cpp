#include "quarn_cli_parms.h"

#include "server_cb.h"

#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_flag_access.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_value.h"
#include "server_cb.h"
#include "val_clone.h"
#include "xml_util.h"

namespace {

constexpr const char *CONTAINER = "ravav-evu";

obj_template_t *container(void) {
    return quarn_top_object(CONTAINER);
}

obj_template_t *parm_obj(obj_template_t *top, const std::string &name) {
    return top ? obj_find_child(top, nullptr, to_xml(name.c_str())) : nullptr;
}

// A flag takes no value of its own on the command line.
bool is_flag(const obj_template_t *obj) {
    const qmx_btype_t type = obj_get_basetype(obj);
    return type == QMX_BT_EMPTY || type == QMX_BT_BOOLEAN;
}

// "--name=value", "-name value": the name, and the value when the argument carries one.
bool split_arg(const char *arg, std::string *name, std::string *value, bool *has_value) {
    if (arg[0] != '-') {
        return false;
    }
    const char *start = arg + (arg[1] == '-' ? 2 : 1);
    const char *eq = std::strchr(start, '=');
    *has_value = eq != nullptr;
    name->assign(start, eq ? static_cast<size_t>(eq - start) : std::strlen(start));
    value->assign(eq ? eq + 1 : "");
    return !name->empty();
}

bool present(const val_value_t *valset, const char *name) {
    return val_find_child(valset, nullptr, to_xml(name)) != nullptr;
}

bool flag_on(const val_value_t *valset, const char *name) {
    const val_value_t *parm = val_find_child(valset, nullptr, to_xml(name));
    if (!parm) {
        return false;
    }
    return obj_get_basetype(parm->obj) != QMX_BT_BOOLEAN || parm->v.boo;
}

status_t parse_args(int argc, char *argv[], obj_template_t *top, val_value_t *valset) {
    for (int i = 1; i < argc; ++i) {
        std::string name;
        std::string value;
        bool has_value = false;
        if (!split_arg(argv[i], &name, &value, &has_value)) {
            log_error("\nError: Unknown parameter '%s'", argv[i]);
            return ERR_NOT_FOUND;
        }
        obj_template_t *obj = parm_obj(top, name);
        if (!obj) {
            log_error("\nError: Unknown parameter '%s'", name.c_str());
            return ERR_NOT_FOUND;
        }
        if (!has_value && !is_flag(obj)) {
            if (i + 1 >= argc) {
                log_error("\nError: parameter '%s' has no value", name.c_str());
                return ERR_MISSING_PARAMETER;
            }
            value = argv[++i];
        } else if (!has_value && obj_get_basetype(obj) == QMX_BT_BOOLEAN) {
            value = "true";
        }
        if (status_t res = profile_add_leaf(valset, "parameter", name.c_str(), to_xml(value.c_str()));
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// The parameters of the file that the command line did not give.
status_t merge_config(obj_template_t *top, val_value_t *valset) {
    const val_value_t *config = val_find_child(valset, nullptr, to_xml("config"));
    if (!config || !config->v.str || present(valset, "no-config")) {
        return NO_ERR;
    }
    val_value_t *file = nullptr;
    boolean opened = FALSE;
    status_t res = profile_file_read(config->v.str, top, "config", TRUE, &file, &opened);
    if (res != NO_ERR) {
        val_free_value(file);
        return res;
    }
    for (val_value_t *parm = val_get_first_child(file); parm && res == NO_ERR;
         parm = val_get_next_child(parm)) {
        if (present(valset, to_char(parm->name))) {
            continue;
        }
        val_value_t *copy = val_clone(parm);
        if (!copy) {
            res = ERR_INT_MALLOC_FAILED;
        } else {
            val_add_child(copy, valset);
        }
    }
    val_free_value(file);
    return res;
}

status_t add_defaults(obj_template_t *top, val_value_t *valset) {
    for (obj_template_t *obj = obj_first_child(top); obj; obj = obj_next_child(obj)) {
        const xmlChar *def = obj_get_default(obj);
        const char *name = to_char(obj_get_name(obj));
        if (!def || present(valset, name)) {
            continue;
        }
        if (status_t res = profile_add_leaf(valset, "parameter", name, def); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t quarn_vars_process_cli_input(int argc, char *argv[], val_value_t **valset,
                                      quarn_cli_flags_t *flags) {
    *valset = nullptr;
    *flags = quarn_cli_flags_t{};
    obj_template_t *top = container();
    if (!top) {
        log_error("\nError: no '%s' parameter container", CONTAINER);
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, top);
    *valset = val;
    status_t res = parse_args(argc, argv, top, val);
    if (res == NO_ERR) {
        res = merge_config(top, val);
    }
    if (res == NO_ERR) {
        res = add_defaults(top, val);
    }
    if (res != NO_ERR) {
        return res;
    }
    flags->help = flag_on(val, "help") ? TRUE : FALSE;
    flags->version = flag_on(val, "version") ? TRUE : FALSE;
    flags->brief = flag_on(val, "brief") ? TRUE : FALSE;
    flags->full = flag_on(val, "full") ? TRUE : FALSE;
    flags->kqshell_exec_ok = flag_on(val, "kqshell-exec-ok") ? TRUE : FALSE;
    const val_value_t *cache = val_find_child(val, nullptr, to_xml("with-yanglib-cache"));
    flags->with_yanglib_cache = !cache || cache->v.boo ? TRUE : FALSE;
    const val_value_t *key = val_find_child(val, nullptr, to_xml("break-key-mode"));
    flags->break_key_mode = key && key->v.enu.name && xml_strcmp(key->v.enu.name, to_xml("command")) == 0
                                ? QRN_BREAK_KEY_COMMAND
                                : QRN_BREAK_KEY_PROGRAM;
    return NO_ERR;
}

void quarn_cli_log_parms(const val_value_t *valset, log_debug_t level) {
    if (!valset || log_get_debug_level() < level) {
        return;
    }
    log_debug("\nFinal start-up parameters:");
    for (const val_value_t *parm = val_get_first_child(valset); parm; parm = val_get_next_child(parm)) {
        const char *name = to_char(parm->name);
        const bool text = obj_get_basetype(parm->obj) == QMX_BT_STRING && parm->v.str;
        const char *shown = quarn_cli_is_password(name) ? "****" : text ? to_char(parm->v.str) : "";
        log_debug("\n  %s %s", name, shown);
    }
}

boolean quarn_cli_is_password(const std::string &name) {
    const obj_template_t *obj = parm_obj(container(), name);
    // A name that says so is taken for one too: a secret is never logged.
    return (obj && obj_is_password(obj)) || name.find("password") != std::string::npos ? TRUE : FALSE;
}

std::string quarn_cli_shown_arg(int argc, char *argv[], int i) {
    std::string name;
    std::string value;
    bool has_value = false;
    if (split_arg(argv[i], &name, &value, &has_value)) {
        if (!quarn_cli_is_password(name) || !has_value) {
            return argv[i];
        }
        return std::string(argv[i], static_cast<size_t>(std::strchr(argv[i], '=') - argv[i]) + 1) + "****";
    }
    // The value after "--password" is the secret itself.
    if (i > 1 && i < argc && split_arg(argv[i - 1], &name, &value, &has_value) && !has_value &&
        quarn_cli_is_password(name)) {
        return "****";
    }
    return argv[i];
}
