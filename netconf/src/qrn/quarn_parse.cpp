/*
 * Turns a typed command line into the rpc it names and the value tree of its parameters. Name
 * resolution tries a fixed order of sources and stops at the first that answers: command module
 * and registry, operations module, default module, session modules, loaded modules, and last the
 * beginnings of names. The rpc and the text after its name then go to get_valset, which parses the
 * text or loads an @file, prompts where the context allows it, and checks instances. Outcomes
 * travel in a status argument beside the returned pointer, and error text is held back by flags on
 * the server context.
 */
#include "quarn_parse.h"

#include <string>

#include "cli.h"
#include "dlq.h"
#include "log.h"
#include "mgr_load.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmxmod_find.h"
#include "qrn_module.h"
#include "quarn_cmd.h"
#include "quarn_disabled.h"
#include "quarn_fill.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "val_build.h"
#include "val_child.h"
#include "val_default.h"
#include "val_dump.h"
#include "val_inst.h"
#include "val_query.h"
#include "var.h"
#include "xml_util.h"

namespace {

// Command-line whitespace: 7-bit only, so no byte of a multi-byte character ends a word.
bool is_space(xmlChar ch) {
    return ch < 0x80 && xml_isspace(ch);
}

// Text of whitespace alone yields a pointer to its terminating zero, not NULL, so callers test the
// character it points at to learn whether anything is left.
const xmlChar *skip_space(const xmlChar *text) {
    while (*text && is_space(*text)) {
        ++text;
    }
    return text;
}

// The session's own setting wins; the global one counts only when there is no session.
bool autocomp_on(const session_cb_t *session_cb) {
    return session_cb ? session_cb->session_vars.autocomp : get_autocomp();
}

// A session that has not chosen a default module falls back to the global one. The result can
// still be NULL, so the caller tests it before comparing names.
const xmlChar *default_module_of(const session_cb_t *session_cb) {
    const xmlChar *name = session_cb ? session_cb->session_vars.default_module : nullptr;
    return name ? name : get_default_module();
}

// Error text of the lookup, held back while completion resolves a name.
class Reporter {
public:
    // The flag is read once, at construction. Without a server context the reporter is not quiet,
    // so errors are shown.
    explicit Reporter(const server_cb_t *server_cb) : quiet_(server_cb && server_cb->cli_quiet_lookup) {}
    bool quiet() const { return quiet_; }
    // The candidates of one module, after the heading.
    void candidates(qmx_module_t *mod, const std::string &name, bool partial) const {
        if (!quiet_ && mod) {
            qmx_match_rpc_error(mod, nullptr, to_xml(name.c_str()), partial, FALSE);
        }
    }
    // The candidates of every loaded module, after the heading.
    void all_candidates(const std::string &name, bool partial) const {
        if (!quiet_) {
            qmx_match_rpc_error(nullptr, nullptr, to_xml(name.c_str()), partial, FALSE);
        }
    }
    void heading(const std::string &name, bool partial) const {
        if (quiet_) {
            return;
        }
        if (partial) {
            log_error("\nError: Ambiguous partial command name: '%s'", name.c_str());
        } else {
            log_error("\nError: Ambiguous command name: '%s'", name.c_str());
        }
    }

private:
    bool quiet_;
};

// The state of one name resolution. asked stays as the caller gave it for every source tried,
// while found_kind records what the latest hit was and stays 0 until there is one.
struct Lookup {
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    uint32_t asked;  // the kind asked for
    uint32_t found_kind = 0;

    void *in_module(qmx_module_t *mod, const char *modname, const std::string &name) {
        // A copy, because find_def_in_module overwrites the kind on a hit when any kind is asked.
        // With asked itself passed, a typedef found in one module would limit the search of the
        // next module to typedefs, and an object of the same name there would not be counted as
        // ambiguous.
        uint32_t kind = asked;
        void *def =
            find_def_in_module(server_cb, session_cb, mod, to_xml(modname), to_xml(name.c_str()), &kind);
        // A miss leaves found_kind alone, so walking on through further modules does not lose the
        // kind of an earlier hit.
        if (def) {
            found_kind = kind;
        }
        return def;
    }
};

// The registry, the disabled commands and the partial matches can only yield rpcs, which are
// objects. They are consulted only when an object would be an acceptable answer, so a request for
// a typedef or grouping skips them.
bool objects_asked(uint32_t kind) {
    return kind == QRN_DEF_ANY || kind == QRN_DEF_OBJECT;
}

// The first source: the context's command module, the one its built-in commands were found in.
// A context without built-in commands looks the module up by name, as any other.
qmx_module_t *command_module(const Lookup &lookup) {
    if (lookup.server_cb && lookup.server_cb->command_mod) {
        return lookup.server_cb->command_mod;
    }
    const xmlChar *modname = to_xml(QRN_COMMAND_MODULE);
    return lookup.session_cb ? qrn_find_module(lookup.server_cb, lookup.session_cb, modname)
                             : qmx_find_module(modname, nullptr);
}

// The command module's own lookup walks the module's objects and compares every name. For a
// name the registry holds, its rpc answers that lookup without the walk when it lies in that
// module and is enabled: a module's top-level names are unique, so the walk could only end at
// that rpc.
obj_template_t *registered_in_command_module(const Lookup &lookup, quarn_command_t *command) {
    if (!command || !command->rpc || !obj_is_enabled(command->rpc)) {
        return nullptr;
    }
    qmx_module_t *mod = command_module(lookup);
    // Modules are compared by pointer, so an rpc that belongs to another module record does not
    // count, even if the module names agree. The caller then does the ordinary lookup.
    return mod && obj_get_mod(command->rpc) == mod ? command->rpc : nullptr;
}

// A command of the command module that the context disabled, typed in full: that command, so
// that dispatch says it is not available, rather than its name reading as the beginning of
// longer ones ("alias" of "aliases").
obj_template_t *disabled_command(server_cb_t *server_cb, const std::string &name) {
    // Every server rpc's name misses the registry and comes here: the short disabled list is
    // asked first, the module's rpcs only for a name on it.
    qmx_module_t *mod = server_cb->command_mod ? server_cb->command_mod
                                               : qmx_find_module(to_xml(QRN_COMMAND_MODULE), nullptr);
    if (!mod || !is_a_disabled_command(server_cb, qmx_get_mod_xmlprefix(mod), to_xml(name.c_str()))) {
        return nullptr;
    }
    return qmx_find_rpc(mod, to_xml(name.c_str()));
}

// prefix:name: the module of the prefix only.
obj_template_t *resolve_prefixed(Lookup &lookup, const std::string &prefix, const std::string &name,
                                 status_t *res) {
    const Reporter report(lookup.server_cb);
    // The prefix decides the module alone: a name missing from that module is not looked for
    // elsewhere, unlike a name typed without a prefix.
    qmx_module_t *mod = find_module_by_prefix(lookup.session_cb, to_xml(prefix.c_str()));
    if (!mod) {
        if (!report.quiet()) {
            log_error("\nError: no module found for prefix '%s'", prefix.c_str());
        }
        *res = ERR_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    const char *modname = to_char(qmx_get_modname(mod));
    // The module is passed by name, not by pointer, so find_def_in_module looks it up again and,
    // with a session, goes through qrn_find_module. The partial match below finds its module the
    // same way.
    if (void *def = lookup.in_module(nullptr, modname, name)) {
        *res = NO_ERR;
        return static_cast<obj_template_t *>(def);
    }
    // Only after the exact name failed. The test for an empty name matters for input such as
    // "nc:", because an empty text is the beginning of every name.
    if (autocomp_on(lookup.session_cb) && objects_asked(lookup.asked) && !name.empty()) {
        qmx_module_t *seen = qrn_find_module(lookup.server_cb, lookup.session_cb, to_xml(modname));
        uint32_t count = 0;
        obj_template_t *rpc = seen ? qmx_match_rpc(seen, to_xml(name.c_str()), &count) : nullptr;
        // More than one rpc with this beginning is refused, with the candidates listed, rather
        // than the first one being taken. Exactly one match is accepted as if it had been typed in
        // full.
        if (count > 1) {
            report.heading(name, true);
            report.candidates(seen, name, true);
            *res = ERR_AMBIGUOUS_COMMAND;
            return nullptr;
        }
        if (rpc) {
            lookup.found_kind = QRN_DEF_OBJECT;
            *res = NO_ERR;
            return rpc;
        }
    }
    *res = ERR_DEFINITION_NOT_FOUND;
    return nullptr;
}

// The connected session's modules, then every loaded module: one definition, or 355 when
// several modules have the name.
obj_template_t *resolve_in_lists(Lookup &lookup, const std::string &name, status_t *res, bool *done) {
    // *done separates the two reasons for a NULL result. True means the name was ambiguous and
    // *res is set, so the search must end; false means no module has the name, *res is untouched
    // and the caller may go on to partial names.
    const Reporter report(lookup.server_cb);
    *done = true;
    if (session_cb_connected(lookup.session_cb)) {
        void *first = nullptr;
        uint32_t first_kind = 0;
        uint32_t count = 0;
        dlq_hdr_t *list = get_session_modptrQ(lookup.session_cb);
        // The walk goes on after the first hit because the count is needed: two session modules
        // with the same name make count 2, and the command is refused instead of going to
        // whichever module is listed first.
        for (auto *modptr = dlq_firstRec<modptr_t>(list); modptr; modptr = dlq_nextRec(modptr)) {
            if (void *def = lookup.in_module(modptr->mod, nullptr, name)) {
                if (!first) {
                    first = def;
                    first_kind = lookup.found_kind;
                }
                ++count;
            }
        }
        if (count > 1) {
            report.heading(name, false);
            for (auto *modptr = dlq_firstRec<modptr_t>(list); modptr; modptr = dlq_nextRec(modptr)) {
                report.candidates(modptr->mod, name, false);
            }
            report.candidates(command_module(lookup), name, false);
            *res = ERR_AMBIGUOUS_COMMAND;
            return nullptr;
        }
        if (first) {
            lookup.found_kind = first_kind;
            *res = NO_ERR;
            return static_cast<obj_template_t *>(first);
        }
    }
    // Reached when no session is connected or when none of its modules has the name. A single hit
    // in the session's modules has already returned above, so a same-named definition in some
    // other loaded module does not make it ambiguous.
    void *first = nullptr;
    uint32_t first_kind = 0;
    uint32_t count = 0;
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        if (void *def = lookup.in_module(mod, nullptr, name)) {
            if (!first) {
                first = def;
                first_kind = lookup.found_kind;
            }
            ++count;
        }
    }
    if (count > 1) {
        report.heading(name, false);
        report.all_candidates(name, false);
        *res = ERR_AMBIGUOUS_COMMAND;
        return nullptr;
    }
    if (first) {
        lookup.found_kind = first_kind;
        *res = NO_ERR;
        return static_cast<obj_template_t *>(first);
    }
    *done = false;
    return nullptr;
}

// A beginning of an rpc name: the operations module, the connected session's modules, every
// module; a match found before the last is checked against every module.
obj_template_t *resolve_partial(Lookup &lookup, const std::string &name, status_t *res) {
    const Reporter report(lookup.server_cb);
    const xmlChar *text = to_xml(name.c_str());
    uint32_t count = 0;
    obj_template_t *rpc = nullptr;
    if (qmx_module_t *ops =
            qrn_find_module(lookup.server_cb, lookup.session_cb, to_xml(QRN_OPERATIONS_MODULE))) {
        // The count is not judged here. A match from this module is only a candidate, and the
        // search over every module below decides whether it stands.
        rpc = qmx_match_rpc(ops, text, &count);
    }
    if (!rpc && session_cb_connected(lookup.session_cb)) {
        count = 0;
        dlq_hdr_t *list = get_session_modptrQ(lookup.session_cb);
        for (auto *modptr = dlq_firstRec<modptr_t>(list); modptr; modptr = dlq_nextRec(modptr)) {
            // Each module is counted on its own and added up, so one match in each of two modules
            // gives 1 + 1 = 2 and is ambiguous, although neither module is ambiguous by itself.
            uint32_t here = 0;
            obj_template_t *match = qmx_match_rpc(modptr->mod, text, &here);
            if (match && !rpc) {
                rpc = match;
            }
            count += here;
        }
        if (count > 1) {
            report.heading(name, true);
            for (auto *modptr = dlq_firstRec<modptr_t>(list); modptr; modptr = dlq_nextRec(modptr)) {
                report.candidates(modptr->mod, name, true);
            }
            *res = ERR_AMBIGUOUS_COMMAND;
            return nullptr;
        }
    }
    uint32_t all_count = 0;
    obj_template_t *all = qmx_match_any_rpc(nullptr, text, &all_count);
    if (rpc) {
        // The candidate stands only if the search over every module found nothing else: a count
        // above 1, or a single match that is a different rpc, refuses it. For example, a beginning
        // that fits one operations rpc and one rpc of another loaded module gives all_count 2 and
        // an error.
        if (all_count > 1 || (all && all != rpc)) {
            report.heading(name, true);
            report.all_candidates(name, true);
            *res = ERR_AMBIGUOUS_COMMAND;
            return nullptr;
        }
    } else if (all_count > 1) {
        report.heading(name, true);
        report.all_candidates(name, true);
        *res = ERR_AMBIGUOUS_COMMAND;
        return nullptr;
    } else {
        // No earlier source had a match, so the single match of the full search is taken. It is
        // NULL when nothing begins with the name, which ends as not found below.
        rpc = all;
    }
    if (rpc) {
        lookup.found_kind = QRN_DEF_OBJECT;
        *res = NO_ERR;
        return rpc;
    }
    *res = ERR_DEFINITION_NOT_FOUND;
    return nullptr;
}

// Both the rpc name and the module must match, so an rpc called rawrpc in any other module gets
// ordinary treatment. A missing name on either side also counts as not raw.
bool is_raw_rpc(obj_template_t *rpc) {
    const xmlChar *modname = obj_get_mod_name(rpc);
    const xmlChar *name = obj_get_name(rpc);
    return modname && name && xml_strcmp(name, to_xml("rawrpc")) == 0 &&
           xml_strcmp(modname, to_xml(QRN_COMMAND_MODULE)) == 0;
}

// An operation's children are its input and output alone: its input is found among them by
// kind, without the name search's module and name comparisons.
obj_template_t *input_of(obj_template_t *rpc) {
    if (rpc->kind != OBJ_KIND_RPC && rpc->kind != OBJ_KIND_ACTION) {
        // For other kinds of node the children are not known to be input and output alone, so the
        // general search by module and name is used.
        return obj_find_child(rpc, obj_get_mod_name(rpc), to_xml("input"));
    }
    for (obj_template_t *child = obj_first_child(rpc); child; child = obj_next_child(child)) {
        if (obj_is_rpcio_input(child)) {
            return child;
        }
    }
    return nullptr;
}

// The file of @file, expanded and found along the data-file path; NULL with *res, or with
// 2001 when the text is to be parsed as parameters after all.
xmlChar *find_param_file(const xmlChar *filespec, status_t *res) {
    xmlChar *expanded = qmx_get_source(filespec, res);
    if (!expanded || *res != NO_ERR) {
        qmx_mem_free(expanded);
        // A NULL expansion with a good status is turned into a memory error, so the caller never
        // sees NULL together with NO_ERR.
        if (*res == NO_ERR) {
            *res = ERR_INT_MALLOC_FAILED;
        }
        return nullptr;
    }
    xmlChar *found = qmxmod_find_data_file(expanded, TRUE, FALSE, res);
    qmx_mem_free(expanded);
    // A path that comes with an error status is dropped. A non-NULL result therefore means
    // success, and the caller needs to look at the status only when it gets NULL.
    if (found && *res != NO_ERR) {
        qmx_mem_free(found);
        return nullptr;
    }
    if (!found && *res == NO_ERR) {
        *res = ERR_DEFINITION_NOT_FOUND;
    }
    // The path is allocated, and ownership passes to the caller, which hands it on to
    // load_param_file.
    return found;
}

// Takes ownership of file on every path: it is freed after a load, kept by the external value, or
// freed when that value cannot be made. The caller must not use or free it afterwards.
val_value_t *load_param_file(session_cb_t *cur, obj_template_t *rpc, obj_template_t *input, xmlChar *file,
                             boolean raw, status_t *res) {
    const boolean rawxml = cur && cur->session_vars.use_rawxml;
    if (!raw) {
        val_value_t *loaded = mgr_load_with_mode(file, input, rawxml, res);
        // Without use_rawxml the result of the load is final, even when it is NULL. With it, a
        // failed load falls through to the external value below, and the load's error status is
        // replaced by NO_ERR once that value exists.
        if (!rawxml || loaded) {
            qmx_mem_free(file);
            return loaded;
        }
    }
    // Sent as the file holds it.
    val_value_t *external = val_make_external_value(rpc, file);
    if (!external) {
        qmx_mem_free(file);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return external;
}

// The instance check of a parameter set fails only on a mandatory node, a choice, a list or
// leaf-list, or a single node given twice. Most command inputs hold optional single nodes
// alone; for those the check, whose schema tables cost more than a short line's parse, runs
// only when a parameter repeats, and then reports as it always does.
bool optional_singles_only(obj_template_t *first) {
    // Only the top level of the input is examined, and one child of another sort is enough to
    // require the full check. An input with three optional leafs passes; with one of them
    // mandatory it does not. An empty list passes as well.
    for (obj_template_t *child = first; child; child = obj_next_child(child)) {
        if (obj_is_choice(child) || obj_is_case(child) || obj_is_list(child) || obj_is_leaf_list(child) ||
            obj_get_iqualval(child) != QMX_IQUAL_OPT) {
            return false;
        }
    }
    return true;
}

// Counted as the check counts the instances of an object, from its first one.
bool has_repeated_parm(val_value_t *valset) {
    for (val_value_t *child = val_child_first(valset); child; child = val_child_next(child)) {
        const uint32_t count = val_child_is_linked(child) ? val_child_slot_count(child)
                                                          : val_instance_count_fast2(valset, child);
        // A repeat shows at its first instance: with a leaf given twice, the first one already
        // counts 2 and the walk ends there.
        if (count > 1) {
            return true;
        }
    }
    return false;
}

// first: the first child of obj, which the caller has looked up already.
status_t check_instances(val_value_t *valset, obj_template_t *obj, obj_template_t *first) {
    // Both conditions are needed. Optional single nodes can fail only by repetition, and any other
    // kind of node can fail without one, for instance by a mandatory node being absent. A missing
    // obj always takes the full check.
    if (obj && optional_singles_only(first) && !has_repeated_parm(valset)) {
        return NO_ERR;
    }
    return val_instance_check(valset, valset, obj);
}

// Accepts NULL, so get_valset can call it on its way out without testing the value. The level is
// tested first to spare the cost of the dump.
void dump_valset(val_value_t *valset) {
    if (valset && log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug4("\nget_valset complete:\n");
        // The dump prints password-typed parameters as "****".
        val_dump_value(valset, 0, LOG_DEBUG_DEBUG4);
    }
}

}  // namespace

// A given mod wins and module_name is then not used; one of the two is required. The result is a
// void pointer because its real type depends on *kind, which must be read together with it. NULL
// covers a missing argument, an unknown module and a missing name alike.
void *find_def_in_module(server_cb_t *server_cb, session_cb_t *session_cb, qmx_module_t *mod,
                         const xmlChar *module_name, const xmlChar *name, uint32_t *kind) {
    QMX_RET_IF_MISSING(!name || !kind || (!mod && !module_name), nullptr);
    if (!mod) {
        mod = session_cb ? qrn_find_module(server_cb, session_cb, module_name)
                         : qmx_find_module(module_name, nullptr);
        if (!mod) {
            return nullptr;
        }
    }
    switch (*kind) {
        case QRN_DEF_OBJECT:
            return qmx_find_object(mod, name);
        case QRN_DEF_GROUPING:
            return qmx_find_grouping(mod, name, TRUE);
        case QRN_DEF_TYPEDEF:
            return qmx_find_type(mod, name, TRUE);
        case QRN_DEF_ANY:
            // With any kind asked, the order decides between equal names: a module with both an
            // object and a typedef of the name answers with the object. *kind is narrowed only on
            // a hit, so after a miss it still says any.
            if (void *def = qmx_find_object(mod, name)) {
                *kind = QRN_DEF_OBJECT;
                return def;
            }
            if (void *def = qmx_find_grouping(mod, name, TRUE)) {
                *kind = QRN_DEF_GROUPING;
                return def;
            }
            if (void *def = qmx_find_type(mod, name, TRUE)) {
                *kind = QRN_DEF_TYPEDEF;
                return def;
            }
            return nullptr;
        // An unknown kind is treated like a name that was not found.
        default:
            return nullptr;
    }
}

// For callers that need only the rpc; the registry entry behind it is looked up all the same and
// dropped.
obj_template_t *resolve_command_name(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                     const xmlChar *line, uint32_t *name_len, status_t *res) {
    quarn_command_t *command = nullptr;
    return resolve_command_name_ex(server_cb, session_cb, kind, line, name_len, res, &command);
}

obj_template_t *resolve_command_name_ex(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                        const xmlChar *line, uint32_t *name_len, status_t *res,
                                        quarn_command_t **registered) {
    // *registered is cleared before any other argument is tested, so once this pointer is valid
    // the caller can read it after every return.
    QMX_RET_IF_MISSING(!registered, nullptr);
    *registered = nullptr;
    QMX_RET_IF_MISSING(!kind || !line || !name_len || !res, nullptr);
    *name_len = 0;
    QMX_RET_IF_MISSING(!get_session_modptrQ(session_cb), nullptr);
    const xmlChar *start = skip_space(line);
    // A blank line, or one that starts with a colon, names nothing: the result is NULL with
    // *name_len 0 and *res left as the caller set it.
    if (!*start || *start == ':') {
        return nullptr;
    }
    const xmlChar *end = start;
    while (*end && !is_space(*end) && *end != ':') {
        ++end;
    }
    Lookup lookup{server_cb, session_cb, *kind};
    obj_template_t *found = nullptr;
    if (*end == ':') {
        const std::string prefix(to_char(start), static_cast<size_t>(end - start));
        const xmlChar *namestart = end + 1;
        // Only the first colon separates. The name runs to the next whitespace, so "a:b:c" is
        // prefix "a" and name "b:c". The length is measured from line, leading whitespace
        // included, so line + *name_len is where the parameters begin: for "  x:get y" it is 7.
        const xmlChar *nameend = namestart;
        while (*nameend && !is_space(*nameend)) {
            ++nameend;
        }
        *name_len = static_cast<uint32_t>(nameend - line);
        const std::string name(to_char(namestart), static_cast<size_t>(nameend - namestart));
        found = resolve_prefixed(lookup, prefix, name, res);
    } else {
        *name_len = static_cast<uint32_t>(end - line);
        const std::string name(to_char(start), static_cast<size_t>(end - start));
        // The registry is asked once, before the command module's lookup when it can stand in
        // for it, and after it otherwise.
        const bool registry = objects_asked(*kind) && server_cb;
        // Asked this early only when the command tree already exists. Without a tree the command
        // module's own lookup goes first, and the registry is asked after it, further down.
        quarn_command_t *command =
            registry && server_cb->cmdtree ? find_quarn_command(server_cb, to_xml(name.c_str())) : nullptr;
        found = registered_in_command_module(lookup, command);
        if (found) {
            lookup.found_kind = QRN_DEF_OBJECT;
            *registered = command;
        } else {
            qmx_module_t *mod = command_module(lookup);
            found = mod ? static_cast<obj_template_t *>(lookup.in_module(mod, nullptr, name)) : nullptr;
        }
        // The command module had no such name, or its lookup was skipped by the kind asked. A
        // registry entry may still hold an rpc from elsewhere.
        if (!found && registry) {
            if (!server_cb->cmdtree) {
                command = find_quarn_command(server_cb, to_xml(name.c_str()));
            }
            // The disabled commands are asked only when the registry has no entry at all; an entry
            // without an rpc counts as not found. *registered is set only when the returned rpc
            // came from that entry, so a disabled command comes back without one.
            found = command ? command->rpc : disabled_command(server_cb, name);
            *registered = found && command ? command : nullptr;
            lookup.found_kind = found ? QRN_DEF_OBJECT : lookup.found_kind;
        }
        if (!found) {
            found = static_cast<obj_template_t *>(lookup.in_module(nullptr, QRN_OPERATIONS_MODULE, name));
        }
        const xmlChar *defmod = default_module_of(session_cb);
        // The command and operations modules have just been searched, so a default module that is
        // one of them is not searched again.
        if (!found && defmod && xml_strcmp(defmod, to_xml(QRN_COMMAND_MODULE)) != 0 &&
            xml_strcmp(defmod, to_xml(QRN_OPERATIONS_MODULE)) != 0) {
            found = static_cast<obj_template_t *>(lookup.in_module(nullptr, to_char(defmod), name));
        }
        if (found) {
            *res = NO_ERR;
        } else {
            bool done = false;
            found = resolve_in_lists(lookup, name, res, &done);
            // Partial names come last, after every exact lookup, so a complete name always wins
            // over a longer one that begins with it. They are tried only with completion on; an
            // ambiguous exact name has already set its error and ends here.
            if (!done) {
                if (autocomp_on(session_cb) && objects_asked(*kind)) {
                    found = resolve_partial(lookup, name, res);
                } else {
                    *res = ERR_DEFINITION_NOT_FOUND;
                }
            }
        }
    }
    // The caller's kind changes only when any kind was asked and something was found, so after a
    // failure the same variable can be used for another try.
    if (found && *kind == QRN_DEF_ANY) {
        *kind = lookup.found_kind;
    }
    return found;
}

namespace {

// parse_rpc_cli with the rpc's input already looked up; has_parms: the input has a child.
val_value_t *parse_input_cli(server_cb_t *server_cb, obj_template_t *rpc, obj_template_t *input,
                             bool has_parms, const xmlChar *params, status_t *res, boolean *from_file,
                             boolean *raw) {
    *from_file = FALSE;
    *raw = is_raw_rpc(rpc);
    *res = NO_ERR;
    // The schema gives every rpc an input node; one without parameters counts as none.
    if (!has_parms) {
        *res = ERR_DEFINITION_NOT_FOUND;
        *from_file = TRUE;
        return nullptr;
    }
    const xmlChar *text = skip_space(params);
    if (*text == '@') {
        std::string filespec(to_char(text + 1));
        // Trailing whitespace would become part of the file name: "@parms.txt  " has to look for
        // "parms.txt". Whitespace inside the name is kept.
        while (!filespec.empty() && is_space(static_cast<xmlChar>(filespec.back()))) {
            filespec.pop_back();
        }
        status_t found = NO_ERR;
        xmlChar *file = find_param_file(to_xml(filespec.c_str()), &found);
        // The skipped status means the text is not a file reference after all. It then goes to the
        // ordinary parser below in full, with its @. Any other status settles the matter here, and
        // *from_file tells the caller not to prompt or check.
        if (found != INFO_OPERATION_SKIPPED) {
            *from_file = TRUE;
            if (!file) {
                *res = found;
                return nullptr;
            }
            return load_param_file(get_cur_session(server_cb), rpc, input, file, *raw, res);
        }
        qmx_mem_free(file);
    }
    // Local copies give the parser writable arguments without touching the rpc's name or the
    // caller's line. They must live until the parse returns, because argv points into them.
    std::string name(to_char(obj_get_name(rpc)));
    std::string args(to_char(params));
    // The whole parameter text is a single argument after the command name, hence the count of 2;
    // the parser does the splitting into parameters.
    char *argv[] = {name.data(), args.data(), nullptr};
    cli_parse_parms_t parms;
    parms.obj = input;
    parms.valonly = TRUE;
    parms.script = TRUE;
    parms.autocomp = autocomp_on(get_cur_session(server_cb));
    parms.inline_xml_internal = *raw;
    // Lenient parsing silences the parser itself; get_valset keeps back its own message for the
    // same flag on an unknown parameter or an empty value.
    parms.quiet = server_cb->lenient_parse;
    parms.mode = CLI_MODE_COMMAND;
    parms.xml_cb = mgr_load_xml_buffer;
    // Variables are replaced in the parsed tree only when data templates are in use; otherwise no
    // callback is given.
    parms.post_cb = get_use_data_templates() ? var_replace_subtree : nullptr;
    return cli_parse_inline2(server_cb->runstack_context, 2, argv, &parms, res);
}

}  // namespace

// Entry for callers that hold only the rpc: it finds the input and shares the parser with
// get_valset. params is the text after the command name, not the whole line. An rpc without
// parameters gives NULL with ERR_DEFINITION_NOT_FOUND.
val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc, const xmlChar *params, status_t *res,
                           boolean *from_file, boolean *raw) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !params || !res || !from_file || !raw, nullptr);
    obj_template_t *input = input_of(rpc);
    return parse_input_cli(server_cb, rpc, input, input && obj_first_child(input), params, res, from_file,
                           raw);
}

// The returned tree belongs to the caller and can come back together with an error status, so both
// must be looked at: a failed parse, prompt or check does not free what was built so far.
val_value_t *get_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *params, status_t *res) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !params || !res, nullptr);
    *res = NO_ERR;
    obj_template_t *input = input_of(rpc);
    completion_state_t &completion = server_cb->line_state.completion;
    // Set before parsing and prompting, so that completion during them refers to this command. The
    // current parameter is cleared because one left from an earlier command would belong to
    // another input.
    completion.cmdobj = rpc;
    completion.cmdinput = input;
    completion.cmdcurparm = nullptr;
    completion.kind = 2;
    obj_template_t *first = input ? obj_first_child(input) : nullptr;
    const bool has_parms = first != nullptr;
    val_value_t *valset = nullptr;
    boolean from_file = FALSE;
    boolean raw = FALSE;
    // With no parameter text there is nothing to parse. An rpc without parameters is then
    // complete, and INFO_OPERATION_SKIPPED with NULL tells the caller that no value set is needed;
    // one with parameters goes on to the defaults below.
    if (!*skip_space(params)) {
        if (!has_parms) {
            *res = INFO_OPERATION_SKIPPED;
            return nullptr;
        }
    } else {
        valset = parse_input_cli(server_cb, rpc, input, has_parms, params, res, &from_file, &raw);
        const char *rpcname = to_char(obj_get_name(rpc));
        if (*res == INFO_OPERATION_SKIPPED) {
            log_error("\nError: no parameters defined for '%s' command", rpcname);
        } else if (*res == ERR_UNKNOWN_PARAMETER || *res == ERR_EMPTY_VALUE) {
            // In lenient mode an unknown parameter or an empty value is not logged, but the status
            // still reaches the caller. Other errors are logged in either mode.
            if (!server_cb->lenient_parse) {
                log_error("\nError in the parameters for '%s' command (%s)", rpcname, status_text(*res));
            }
        } else if (*res != NO_ERR) {
            log_error("\nError in the parameters for '%s' command (%s)", rpcname, status_text(*res));
        }
        // Text was typed for an rpc that takes none. The message has been logged above, and the
        // status is then replaced, so the caller sees the same skipped result as for the bare
        // command.
        if (!has_parms) {
            *res = INFO_OPERATION_SKIPPED;
            val_free_value(valset);
            return nullptr;
        }
    }
    // Reached with a good status and no tree, as when a command with parameters is typed alone. An
    // empty set is built from the input and given its defaults, so that the prompting and the
    // check below have a tree to work on.
    if (*res == NO_ERR && !valset) {
        valset = val_new_value();
        if (!valset) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        val_init_from_template(valset, input);
        *res = val_add_defaults_ex(valset, TRUE, server_cb->runstack_context, 0, 0);
    }
    // A raw rpc leaves before prompting and the instance check, whatever its status. The flag is
    // set only while parsing, so a bare command without text does not take this exit.
    if (raw) {
        dump_valset(valset);
        return valset;
    }
    const bool script = runstack_level(server_cb->runstack_context) > 0;
    // Inside a script there is no prompting unless the session allows script input. The script
    // path goes straight to the check at the end.
    if (!script || (session_cb && session_cb->session_vars.script_input)) {
        if (*res != NO_ERR) {
            dump_valset(valset);
            return valset;
        }
        // Missing parameters are asked for only when someone can answer: not in batch mode, with
        // prompting on, and not for values from a file. Otherwise the set falls through to the
        // check below as it is.
        if (!get_quarn_vars()->batch_mode && server_cb->interactive_prompt && !from_file) {
            boolean interrupted = FALSE;
            *res = fill_valset(server_cb, session_cb, rpc, valset, nullptr, FALSE, FALSE, &interrupted);
            // An interruption overrides whatever status the prompting returned, so a half-filled
            // set is not reported as good. The check runs only after the prompting ended normally.
            if (interrupted) {
                *res = ERR_OPERATION_FAILED;
            } else if (*res == NO_ERR) {
                *res = check_instances(valset, input, first);
            }
            dump_valset(valset);
            return valset;
        }
    }
    // Values from a file are not checked here. The child already looked up is reused only when the
    // tree was built on this same input; a tree on another node needs that node's own first child,
    // or the check would be decided by the wrong schema.
    if (*res == NO_ERR && !from_file && valset) {
        *res =
            check_instances(valset, valset->obj, valset->obj == input ? first : obj_first_child(valset->obj));
    }
    dump_valset(valset);
    return valset;
}

xmlChar *get_cmd_line(server_cb_t *server_cb, session_cb_t *, status_t *res, boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !res || !interrupted, nullptr);
    log_flush();
    *interrupted = FALSE;
    *res = ERR_READ_FAILED;
    session_cb_t *cur = get_cur_session(server_cb);
    if (cur && cur->session_cfg && cur->session_cfg->name) {
        // The lookup may choose another current record; the name is read from a copy.
        xmlChar *name = xml_strdup(cur->session_cfg->name);
        if (name) {
            session_cb_t *found = find_session_cb(server_cb, name);
            // A record that is found but no longer connected is not kept as current; a new default
            // session is chosen instead, as when the name is not found.
            if (found && session_cb_connected(found)) {
                set_current_session(server_cb, found);
            } else {
                set_new_default_session(server_cb);
            }
            qmx_mem_free(name);
        }
    }
    server_cb->climore = FALSE;
    return nullptr;
}
