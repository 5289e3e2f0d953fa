/*
 * Prints names known from loaded modules, or hands over to the file listings, as text on the
 * command output. do_list parses the command line into a value set, packs what the listings need
 * into a list_call_t and runs the first row of LISTINGS whose name is among the parameters. The
 * command, object and identifier listings walk module queues, then the objects of a module, and
 * end in list_one_name or do_list_one_oid, which print a single entry. Entries start with a
 * newline instead of ending with one, so the listings add the closing newline themselves.
 */
#include "quarn_list.h"

#include <memory>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_ident.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_walk.h"
#include "profile_file.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_list.h"
#include "qrn_module.h"
#include "quarn_disabled.h"
#include "quarn_parse.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

using qmx_text::C;
using qmx_text::X;

struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

// Depth limit for the identifier listing: 3 in brief mode, 999 in full mode and 10 otherwise.
// do_list_oids works it out once and passes it down, so the same limit holds for top objects and
// for the recursion below them.
constexpr uint32_t max_oid_level(help_mode_t mode) {
    return mode == HELP_MODE_BRIEF ? 3 : mode == HELP_MODE_FULL ? 999 : 10;
}

// The arguments of a listing, gathered so that one function pointer type fits the whole LISTINGS
// table. It owns none of its pointers and lives on the stack of do_list for one call.
struct list_call_t {
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    qmx_module_t *module;  // the module parameter's, or null
    help_mode_t mode;
};

// ---- commands

bool listed_command(server_cb_t *server_cb, obj_template_t *obj) {
    return obj_is_rpc(obj) &&
           !is_a_disabled_command(server_cb, obj_get_mod_xmlprefix(obj), obj_get_name(obj));
}

// The rpcs of one module that pass the filter; how many were printed.
template <typename Keep>
uint32_t list_module_commands(qmx_module_t *mod, help_mode_t mode, Keep keep) {
    uint32_t count = 0;
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (keep(obj)) {
            (void)list_one_name(obj, mode);
            ++count;
        }
    }
    return count;
}

status_t do_list_commands(const list_call_t &c) {
    dlq_hdr_t *modptrQ = get_session_modptrQ(c.session_cb);
    // A missing queue is treated as an internal error, unlike a session that merely has no server
    // modules, which is handled further down.
    if (!modptrQ) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    auto server_rpc = [&](obj_template_t *obj) { return listed_command(c.server_cb, obj); };
    if (c.module) {
        if (list_module_commands(c.module, c.mode, server_rpc) == 0) {
            quarn_out("\nNo commands found in module '%s'", C(c.module->name));
        }
        quarn_out("\n");
        return NO_ERR;
    }
    const bool with_server = session_has_modules(c.session_cb);
    if (with_server) {
        quarn_out("\nServer Commands:");
        for (auto *ptr = dlq_firstRec<modptr_t>(modptrQ); ptr; ptr = dlq_nextRec(ptr)) {
            (void)list_module_commands(ptr->mod, c.mode, server_rpc);
        }
    }
    quarn_out("\n\nLocal Commands:");
    if (qmx_module_t *own = get_quarn_mod()) {
        // Without a server only what runs without a session is of use.
        (void)list_module_commands(own, c.mode, [&](obj_template_t *obj) {
            return server_rpc(obj) && (with_server || is_top_command(obj_get_name(obj)));
        });
    }
    quarn_out("\n");
    return NO_ERR;
}

// ---- objects

status_t list_object(obj_template_t *obj, help_mode_t mode, bool *any) {
    if (!is_listable_object(obj)) {
        return NO_ERR;
    }
    // A choice is a schema construct without an instance node of its own, so the nodes found
    // beneath it are printed in its place. A choice with the leafs tcp and udp gives the names tcp
    // and udp, not its own.
    if (!obj_is_choice(obj)) {
        *any = true;
        return list_one_name(obj, mode);
    }
    for (obj_template_t *child = obj_first_child_deep(obj); child; child = obj_next_child_deep(child)) {
        *any = true;
        if (const status_t res = list_one_name(child, mode); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t list_module_objects(qmx_module_t *mod, help_mode_t mode, bool *any) {
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (const status_t res = list_object(obj, mode, any); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t list_supported_objects(dlq_hdr_t *que, help_mode_t mode, bool *any) {
    for (auto *ptr = dlq_firstRec<modptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
        if (!ptr->mod->supported) {
            continue;
        }
        if (const status_t res = list_module_objects(ptr->mod, mode, any); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t do_list_objects(const list_call_t &c) {
    dlq_hdr_t *modptrQ = get_session_modptrQ(c.session_cb);
    if (!modptrQ) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    // An unsupported module gives an empty result with success. The queue walk in
    // list_supported_objects applies the same test to its modules.
    if (c.module && !c.module->supported) {
        return NO_ERR;
    }
    // Shared by both queue walks below: list_object sets it and nothing clears it, so the message
    // appears when neither walk came to an object to list.
    bool any = false;
    status_t res = NO_ERR;
    if (c.module) {
        res = list_module_objects(c.module, c.mode, &any);
    } else {
        if (session_has_modules(c.session_cb)) {
            res = list_supported_objects(modptrQ, c.mode, &any);
        }
        if (res == NO_ERR) {
            res = list_supported_objects(get_mgrload_modQ(), c.mode, &any);
        }
    }
    if (res != NO_ERR) {
        return res;
    }
    if (!any) {
        quarn_out("\nNo objects found to list");
    }
    quarn_out("\n");
    return NO_ERR;
}

// ---- object identifiers

status_t list_module_oids(qmx_module_t *mod, uint32_t max_level, help_mode_t mode) {
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        // These tests drop a top object together with its subtree. Not being listable is no reason
        // to drop it here, since do_list_one_oid leaves out that object's own line but still
        // descends into its children.
        if (!obj_is_enabled(obj) || obj_is_deleted(obj) || obj_get_level(obj) > max_level) {
            continue;
        }
        if (const status_t res = do_list_one_oid(obj, max_level, mode); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t do_list_oids(const list_call_t &c) {
    dlq_hdr_t *modptrQ = get_session_modptrQ(c.session_cb);
    if (!modptrQ) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    const uint32_t max_level = max_oid_level(c.mode);
    status_t res = NO_ERR;
    if (c.module) {
        res = list_module_oids(c.module, max_level, c.mode);
    } else if (session_has_modules(c.session_cb)) {
        // The test of res in the loop stops at the first module that fails; without it the next
        // module's status would overwrite the error.
        for (auto *ptr = dlq_firstRec<modptr_t>(modptrQ); ptr && res == NO_ERR; ptr = dlq_nextRec(ptr)) {
            res = list_module_oids(ptr->mod, max_level, c.mode);
        }
    } else {
        return NO_ERR;
    }
    quarn_out("\n");
    return res;
}

// The listings in the order that decides when several are given.
status_t list_files(const list_call_t &c) {
    return qmxmod_list_data_files(c.mode, interactive_mode());
}
status_t list_modules(const list_call_t &c) {
    return qmxmod_list_yang_files(c.mode, interactive_mode());
}
status_t list_scripts(const list_call_t &c) {
    return qmxmod_list_script_files(c.mode, interactive_mode());
}

// Rows are tried from the top, so their order is behaviour: when both oids and commands are given,
// commands runs and oids is ignored.
constexpr struct {
    const char *name;
    status_t (*listing)(const list_call_t &);
} LISTINGS[] = {
    {"commands", do_list_commands}, {"files", list_files},     {"objects", do_list_objects},
    {"oids", do_list_oids},         {"modules", list_modules}, {"scripts", list_scripts},
};

}  // namespace

boolean is_listable_object(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, FALSE);
    return obj_is_data(obj) && obj_has_name(obj) && obj_is_enabled(obj) && !obj_hidden_from_cli(obj) &&
                   !obj_is_deleted(obj) && !obj_is_abstract(obj)
               ? TRUE
               : FALSE;
}

// A name that is left out also returns NO_ERR, because callers such as list_module_objects stop at
// the first other status.
status_t list_one_name(obj_template_t *obj, help_mode_t mode) {
    QMX_RET_IF_MISSING(!obj, ERR_INT_NULL_PTR);
    const xmlChar *name = obj_get_name(obj);
    // The enable commands stay out of every listing.
    if (xml_strcmp(name, X("enable")) == 0 || xml_strcmp(name, X("enable-password")) == 0) {
        return NO_ERR;
    }
    if (mode == HELP_MODE_BRIEF) {
        quarn_out("\n   %s", C(name));
    } else if (mode == HELP_MODE_FULL) {
        quarn_out("\n   %s:%s", C(obj_get_mod_name(obj)), C(name));
    } else {
        quarn_out("\n   %s:%s", C(obj_get_mod_xmlprefix(obj)), C(name));
    }
    return NO_ERR;
}

// Prints a node before its descendants, by recursion. The level of obj itself is not tested here,
// so the caller has to do that, as list_module_oids does. With max_level 3, a child at level 3 is
// visited and one at level 4 is skipped with its subtree.
status_t do_list_one_oid(obj_template_t *obj, uint32_t max_level, help_mode_t mode) {
    QMX_RET_IF_MISSING(!obj, ERR_INT_NULL_PTR);
    if (is_listable_object(obj)) {
        xmlChar *id = nullptr;
        // The identifier text belongs to this function once generated, so it is freed on the
        // failure path as well as after printing.
        const status_t res = obj_gen_object_id(obj, &id);
        if (res != NO_ERR) {
            qmx_mem_free(id);
            log_error("\nError: list OID failed (%s)", status_text(res));
            return res;
        }
        if (mode == HELP_MODE_FULL) {
            quarn_out("\n   %s %s", C(obj_get_typestr(obj)), C(id));
        } else {
            quarn_out("\n   %s", C(id));
        }
        qmx_mem_free(id);
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_get_level(child) > max_level) {
            continue;
        }
        if (const status_t res = do_list_one_oid(child, max_level, mode); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t do_list(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // Parsing starts at line + len, so len must not exceed the length of the line. The set is
    // freed on whichever return is taken.
    value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR) {
        return res;
    }
    list_call_t call{server_cb, session_cb, nullptr, quarn_help_mode(valset.get())};
    if (const val_value_t *module = quarn_parm(valset.get(), "module")) {
        call.module = qrn_find_module(server_cb, session_cb, module->v.str);
        // An unknown module ends the command before a listing starts, so a null call.module tells
        // the listings that no module was asked for.
        if (!call.module) {
            log_error("\nError: no module found named '%s'", C(module->v.str));
            return ERR_NOT_FOUND;
        }
    }
    for (const auto &row : LISTINGS) {
        if (quarn_parm(valset.get(), row.name)) {
            return row.listing(call);
        }
    }
    // Reached when the input parsed but holds none of the names in LISTINGS, for example when
    // brief is given alone.
    log_error("\nError: %s", status_text(ERR_MISSING_PARAMETER));
    return ERR_MISSING_PARAMETER;
}
