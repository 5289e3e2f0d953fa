/*
 * Turns the global variables of a run stack into a "vars" XML document and reads such a document
 * back. Both directions find the file through one path helper and build or read a value tree typed
 * by the engine module's "vars" object. A save checks the file for foreign changes, builds the
 * tree from copies, writes it and then records the new file time. A load parses the file into a
 * tree, moves each value out of it into the queue, and records the time only if that succeeded.
 * The load and save functions own the path text and the tree, and free both before they return.
 */
#include "quarn_uservars.h"

#include <sys/stat.h>

#include "log.h"
#include "mgr_load.h"
#include "obj.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "runstack.h"
#include "server_cb.h"
#include "val.h"
#include "val_child.h"
#include "val_clone.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "var.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

constexpr const char *QUARN_MOD = "ravav-evu";

using qmx_text::C;

// Null when there is no context or it has no run stack yet, so callers need only one test.
dlq_hdr_t *global_queue(server_cb_t *server_cb) {
    return server_cb && server_cb->runstack_context ? &server_cb->runstack_context->globalQ : nullptr;
}

obj_template_t *vars_object(void) {
    return quarn_top_object("vars");
}

// The file to use: the given one, else the setting; expanded (a relative name made absolute)
// into a new counted text.
xmlChar *uservars_path(const xmlChar *file, status_t *res) {
    *res = NO_ERR;
    const xmlChar *source = file;
    if (!source) {
        source = to_xml(get_def_quarn_file_path(QUARN_FILE_USERVARS, res));
    }
    xmlChar *full = source ? qmx_get_source_ex(source, TRUE, res) : nullptr;
    // A null path must not travel with NO_ERR, because the callers return this status as it stands
    // whenever they get no path.
    if (!full && *res == NO_ERR) {
        *res = ERR_OPERATION_FAILED;
    }
    return full;
}

// Every stat failure counts as absent, not only a name that does not exist.
bool file_exists(const xmlChar *path) {
    struct stat st {};
    return ::stat(C(path), &st) == 0;
}

// One "var" entry for a global variable: its name, key index, and a copy of its value named
// "value" in the entry's namespace, every node below in it as well (their own modules need
// not be loaded when the file is read back, nor known to whoever checks it).
status_t add_var_entry(val_value_t *top, obj_template_t *varobj, obj_template_t *nameobj,
                       const qmx_var_t *var) {
    // The entry belongs to this function until it is linked under top. A node already added to it
    // goes away with it, while one that could not be added is freed on its own.
    val_value_t *entry = val_new_value();
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(entry, varobj);
    status_t res = NO_ERR;
    val_value_t *name = val_make_simval_obj(nameobj, var->name, &res);
    if (!name) {
        val_free_value(entry);
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    if ((res = val_child_add(name, entry)) != NO_ERR) {
        val_free_value(name);
        val_free_value(entry);
        return res;
    }
    // The key index is built from the name child, so the name has to be in the entry by now.
    if ((res = val_gen_index_chain(varobj, entry)) != NO_ERR) {
        val_free_value(entry);
        return res;
    }
    // The variable keeps its own value, as the tree built here is freed after the write; the
    // rename and the namespace change below must not reach the live variable.
    val_value_t *value = val_clone(var->val);
    if (!value) {
        val_free_value(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    val_set_name(value, to_xml("value"), 5);
    val_change_nsid(value, obj_get_nsid(varobj));
    if ((res = val_child_add(value, entry)) != NO_ERR) {
        val_free_value(value);
        val_free_value(entry);
        return res;
    }
    // Linked last, so top never holds a half-built entry; on failure only the entry is freed here,
    // and build_vars frees top.
    if ((res = val_child_add(entry, top)) != NO_ERR) {
        val_free_value(entry);
    }
    return res;
}

// The "vars" value of the queue's global variables; null with the status.
val_value_t *build_vars(dlq_hdr_t *globalQ, status_t *res) {
    qmx_module_t *mod = get_quarn_mod();
    if (!mod) {
        log_error("\nError: cannot access YANG module '%s'\n", QUARN_MOD);
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    // The objects are looked up before anything is allocated, so these early returns have nothing
    // to free.
    obj_template_t *varsobj = vars_object();
    obj_template_t *varobj = varsobj ? obj_find_child(varsobj, to_xml(QUARN_MOD), to_xml("var")) : nullptr;
    if (!varobj) {
        log_error("\nError: cannot save uservars: no '%s' object in YANG module '%s'\n",
                  varsobj ? "var" : "vars", QUARN_MOD);
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    obj_template_t *nameobj = obj_find_child(varobj, to_xml(QUARN_MOD), to_xml("name"));
    if (!nameobj) {
        log_error("\nError: cannot save uservars: no var name object in YANG module '%s'\n", QUARN_MOD);
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    val_value_t *top = val_new_value();
    if (!top) {
        log_error("\nError: cannot save uservars: malloc failed\n");
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(top, varsobj);
    *res = NO_ERR;
    // The first failure ends the walk. If the second of three variables fails, the third is not
    // tried and the tree with the first is dropped, so no partial document reaches the file.
    for (const qmx_var_t *var = dlq_firstRec<qmx_var_t>(globalQ); var && *res == NO_ERR;
         var = dlq_nextRec(var)) {
        // A variable without a value is left out, since read_uservar_entries would refuse an entry
        // that has no "value" node.
        if (var->vartype == VAR_TYP_GLOBAL && var->val) {
            *res = add_var_entry(top, varobj, nameobj, var);
        }
    }
    if (*res != NO_ERR) {
        if (*res == ERR_INT_MALLOC_FAILED) {
            log_error("\nError: cannot save uservars: malloc failed\n");
        }
        val_free_value(top);
        return nullptr;
    }
    return top;
}

}  // namespace

status_t read_uservar_entries(dlq_hdr_t *varQ, val_value_t *vars, const xmlChar *filename) {
    QMX_RET_IF_MISSING(!varQ || !vars, ERR_INT_NULL_PTR);
    val_value_t *next = nullptr;
    for (val_value_t *entry = val_get_first_child(vars); entry; entry = next) {
        // The next sibling is fetched before the entry's children are changed, so the walk does
        // not depend on what happens below.
        next = val_get_next_child(entry);
        if (xml_strcmp(entry->name, to_xml("var")) != 0) {
            log_debug("\nload uservars: skipping unknown child node '%s' from file '%s'\n", C(entry->name),
                      C(filename));
            continue;
        }
        const val_value_t *name = val_find_child(entry, nullptr, to_xml("name"));
        if (!name || !name->v.str) {
            log_error("\nError: user variable missing 'name' element, from file '%s'\n", C(filename));
            return ERR_MISSING_PARAMETER;
        }
        const val_value_t *vartype = val_find_child(entry, nullptr, to_xml("vartype"));
        // An absent vartype is accepted; one that is present must read exactly "global".
        if (vartype && xml_strcmp(vartype->v.str ? vartype->v.str : to_xml(""), to_xml("global")) != 0) {
            log_error("\nError: wrong user variable type '%s' from file '%s'\n", C(vartype->v.str),
                      C(filename));
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        val_value_t *value = val_find_child(entry, nullptr, to_xml("value"));
        if (!value) {
            log_error("\nError: user variable '%s' missing 'value' element, from file '%s'\n", C(name->v.str),
                      C(filename));
            return ERR_MISSING_PARAMETER;
        }
        // The node has to leave the tree before the queue takes it, or freeing vars in
        // load_uservars would free the variable's value too.
        val_remove_child(value);
        // Undoes the renaming done on save: the value of the entry named "x" is called "value" in
        // the file and "x" again in the queue.
        val_set_name(value, name->v.str, xml_strlen(name->v.str));
        if (status_t res = var_set_que_global(varQ, name->v.str, value); res != NO_ERR) {
            log_error("\nError: could not create user variable '%s' (%s)", C(name->v.str), status_text(res));
            return res;
        }
        log_debug2("\nAdded user variable '%s' OK from file '%s'", C(name->v.str), C(filename));
    }
    return NO_ERR;
}

status_t load_uservars(server_cb_t *server_cb, const xmlChar *file, boolean not_default) {
    obj_template_t *varsobj = vars_object();
    dlq_hdr_t *globalQ = global_queue(server_cb);
    if (!varsobj || !globalQ) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    xmlChar *full = uservars_path(file, &res);
    if (!full) {
        return res;
    }
    if (!file_exists(full)) {
        // For the default file the status is still NO_ERR here, so a first start without one
        // succeeds; no file time is recorded on this way out.
        if (not_default) {
            log_error("\nError: User variables file '%s' not found", C(full));
            res = ERR_SYS_CANNOT_OPEN_FILE;
        } else {
            log_debug("\nUser variables file '%s' not found", C(full));
        }
        qmx_mem_free(full);
        return res;
    }
    val_value_t *vars = mgr_load_extern_file(full, varsobj, &res);
    if (vars) {
        res = read_uservar_entries(globalQ, vars, full);
        val_free_value(vars);
    }
    // After a failed read the time stays unrecorded, although the variables stored before the bad
    // entry remain in the queue.
    if (res == NO_ERR) {
        res = update_def_quarn_file_mtime(QUARN_FILE_USERVARS, full);
    }
    qmx_mem_free(full);
    return res;
}

status_t save_uservars(server_cb_t *server_cb, const xmlChar *file) {
    dlq_hdr_t *globalQ = global_queue(server_cb);
    if (!globalQ) {
        log_error("\nError: cannot save uservars: access global uservarQ\n");
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    xmlChar *full = uservars_path(file, &res);
    if (!full) {
        return res;
    }
    // Asked before the tree is built, so a refused save costs nothing and leaves the file
    // untouched.
    if ((res = check_for_saving_def_quarn_file(QUARN_FILE_USERVARS, full)) != NO_ERR) {
        qmx_mem_free(full);
        return res;
    }
    val_value_t *vars = build_vars(globalQ, &res);
    if (vars) {
        // The writer wants a list of attributes; an empty one adds none.
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        res = xml_wr_file(full, vars, &attrs, TRUE, TRUE, TRUE, FALSE, FALSE, 0, 2);
        val_free_value(vars);
    }
    // Reached with the status of the build or of the write, so the recorded time moves only when a
    // new file is really in place.
    if (res == NO_ERR) {
        res = update_def_quarn_file_mtime(QUARN_FILE_USERVARS, full);
    }
    qmx_mem_free(full);
    return res;
}
