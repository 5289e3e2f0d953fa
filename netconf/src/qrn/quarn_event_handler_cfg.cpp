/*
 * Keeps event-handler profiles in intrusive queues and converts them to and from the value trees
 * used by commands and the saved file. A profile owns private copies of its texts, so a session's
 * attached clone lives on when the context's profile is deleted. Loading passes each file entry
 * through the parser and then into the context's queue; saving walks that queue and builds one
 * entry per profile. Whether a file was opened is remembered per context address in a separate set
 * with its own mutex. The queues take no lock here, so callers must serialise access to them.
 */
#include "quarn_event_handler_cfg.h"

#include <mutex>
#include <unordered_set>

#include "log.h"
#include "profile_list.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "server_cb.h"
#include "session_cfg.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// Goes to the entry and leaf helpers and also into the list description below, so the two sides
// keep using the same name.
constexpr const char *WHAT = "event_handler";

// Whether a context's file was opened; the flag is kept here since the context has none.
std::unordered_set<const server_cb_t *> &read_contexts() {
    static std::unordered_set<const server_cb_t *> contexts;
    return contexts;
}

// Guards only the set of contexts, not the profiles or their queues.
std::mutex &read_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A null source counts as success and leaves the target untouched. That gives a null field only
// because the profile was allocated zeroed. False therefore always means that a copy failed.
bool copy_text(const xmlChar *from, xmlChar **to) {
    if (!from) {
        return true;
    }
    *to = xml_strdup(from);
    return *to != nullptr;
}

// The text still belongs to the value tree, so callers copy it before the tree goes away. A child
// whose own status is an error is treated like an absent one.
const xmlChar *param_text(const val_value_t *value, const char *name) {
    const val_value_t *child = val_find_child(value, nullptr, to_xml(name));
    return child && child->res == NO_ERR ? child->v.str : nullptr;
}

// The first failure sticks: once the status is nonzero, the remaining leaves are skipped and the
// half-built entry is freed. The caller gets either a complete entry or null with the status set.
val_value_t *handler_entry(obj_template_t *listobj, const event_handler_cfg_t *handler, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, WHAT, handler->name, res);
    if (!entry) {
        return nullptr;
    }
    *res = profile_add_leaf(entry, WHAT, "module-name", handler->module_name);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "event-name", handler->event_name);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "script", handler->script);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "shell-script", handler->shell_script);
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// The loop condition tests the status too, so the first entry that cannot be built or added ends
// the walk and its status is returned.
status_t add_handlers(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top) {
    status_t res = NO_ERR;
    for (auto *handler = dlq_firstRec<event_handler_cfg_t>(&server_cb->event_handlerQ);
         handler && res == NO_ERR; handler = dlq_nextRec(handler)) {
        if (val_value_t *entry = handler_entry(listobj, handler, &res)) {
            res = profile_add_entry(top, entry);
        }
    }
    return res;
}

// Called for an entry of the file being loaded. A parse failure is returned to the loader, while a
// name clash only drops the entry and reports success. If the list already holds "a" and the file
// brings "a" again, the profile in the list stays and the new one is freed.
status_t keep_handler(server_cb_t *server_cb, const val_value_t *entry) {
    status_t res = NO_ERR;
    event_handler_cfg_t *handler = parse_event_handler_cfg(entry, "name", &res);
    if (!handler) {
        log_error("\nError: Create a event_handler config failed (%s)", status_text(res));
        return res;
    }
    if (xml_strcmp(handler->name, to_xml("default")) == 0 ||
        find_event_handler_cfg(server_cb, handler->name)) {
        log_error("\nError: skipping saved event_handler '%s'; name already used", to_char(handler->name));
        free_event_handler_cfg(handler);
        return NO_ERR;
    }
    // From here the context's queue owns the profile, and it must be unlinked before it is freed.
    dlq_enque(&handler->qhdr, &server_cb->event_handlerQ);
    log_debug("\nAdding saved event_handler '%s'", to_char(handler->name));
    return NO_ERR;
}

// Save and load share this one description, so a change to an element name affects both, and files
// written with the former name no longer match it.
constexpr profile_list_t EVENT_HANDLERS = {"saved-event-handlers", "eventid", WHAT, "event_handlers",
                                           QUARN_FILE_EVENT_HANDLERS};

}  // namespace

// Zeroed memory matters: the copy steps skip null texts, and the free function relies on unset
// fields being null.
event_handler_cfg_t *malloc_event_handler_cfg(void) {
    return static_cast<event_handler_cfg_t *>(qmx_mem_zalloc(sizeof(event_handler_cfg_t)));
}

// Does not unlink: a profile still in a queue must be taken out first, or the queue would keep a
// pointer to freed memory. Null is accepted, which lets the failure paths pass on a failed
// allocation.
void free_event_handler_cfg(event_handler_cfg_t *handler) {
    QMX_VOID_QUIET_IF_MISSING(!handler);
    for (xmlChar *text :
         {handler->name, handler->module_name, handler->event_name, handler->script, handler->shell_script}) {
        qmx_mem_free(text);
    }
    qmx_mem_free(handler);
}

void free_event_handler_queue(dlq_hdr_t *queue) {
    QMX_VOID_QUIET_IF_MISSING(!queue);
    // Each profile is taken off the queue before it is freed, so the queue header ends up empty
    // and usable.
    while (auto *handler = dlq_dequeRec<event_handler_cfg_t>(queue)) {
        free_event_handler_cfg(handler);
    }
}

void free_event_handler_list(server_cb_t *server_cb) {
    QMX_VOID_QUIET_IF_MISSING(!server_cb);
    free_event_handler_queue(&server_cb->event_handlerQ);
    const std::lock_guard<std::mutex> guard(read_mutex());
    // The set is keyed by address. Without this, a later context allocated at the same address
    // would look as if its file had already been read.
    read_contexts().erase(server_cb);
}

event_handler_cfg_t *make_event_handler_cfg(const xmlChar *name, const xmlChar *module_name,
                                            const xmlChar *event_name, const xmlChar *script,
                                            const xmlChar *shell_script, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    // Both script kinds pass this check, but at least one must be given. An empty text is not null
    // and so counts as present.
    if (!name || !module_name || !event_name || (!script && !shell_script)) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    event_handler_cfg_t *handler = malloc_event_handler_cfg();
    // The && chain stops at the first failed copy. The fields after it are still null from the
    // zeroed allocation, so the partial profile can be freed as a whole.
    const bool copied = handler && copy_text(name, &handler->name) &&
                        copy_text(module_name, &handler->module_name) &&
                        copy_text(event_name, &handler->event_name) && copy_text(script, &handler->script) &&
                        copy_text(shell_script, &handler->shell_script);
    if (!copied) {
        free_event_handler_cfg(handler);
        log_error("\nError: Create a event_handler profile failed (%s)", status_text(ERR_INT_MALLOC_FAILED));
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return handler;
}

// Only the texts are copied, not the queue link, so the clone belongs to no queue until the caller
// adds it.
event_handler_cfg_t *new_event_handler_cfg_clone(const event_handler_cfg_t *handler, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!handler) {
        log_error("\nError: Missing current event_handler info");
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    event_handler_cfg_t *copy = malloc_event_handler_cfg();
    const bool copied = copy && copy_text(handler->name, &copy->name) &&
                        copy_text(handler->module_name, &copy->module_name) &&
                        copy_text(handler->event_name, &copy->event_name) &&
                        copy_text(handler->script, &copy->script) &&
                        copy_text(handler->shell_script, &copy->shell_script);
    if (!copied) {
        free_event_handler_cfg(copy);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return copy;
}

event_handler_cfg_t *parse_event_handler_cfg(const val_value_t *value, const char *key, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!value || !key) {
        *res = ERR_INT_NULL_PTR;
        return nullptr;
    }
    // The key differs by source: a command carries the name under "create", a file entry under
    // "name". The error message repeats the key that was looked for.
    const xmlChar *name = param_text(value, key);
    const xmlChar *module_name = param_text(value, "module-name");
    if (!name || !module_name) {
        log_error("\nError: saved event_handler missing '%s' element", name ? "module-name" : key);
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    // The mere presence of a script child is enough for the refusal, whatever its value or status.
    if (val_find_child(value, nullptr, to_xml("script"))) {
        log_warn("\nWarning:The choice of shell-script is supported for script-type for now.");
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    event_handler_cfg_t *handler = malloc_event_handler_cfg();
    // Unlike the name and module, the event name and shell script may be absent here; their fields
    // then stay null and parsing still succeeds.
    const bool copied = handler && copy_text(name, &handler->name) &&
                        copy_text(module_name, &handler->module_name) &&
                        copy_text(param_text(value, "event-name"), &handler->event_name) &&
                        copy_text(param_text(value, "shell-script"), &handler->shell_script);
    if (!copied) {
        free_event_handler_cfg(handler);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return handler;
}

// A linear search with an exact, case-sensitive comparison. The result still belongs to the queue
// and is valid only until the profile is deleted.
event_handler_cfg_t *find_event_handler_cfg(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !name, nullptr);
    for (auto *handler = dlq_firstRec<event_handler_cfg_t>(&server_cb->event_handlerQ); handler;
         handler = dlq_nextRec(handler)) {
        if (xml_strcmp(handler->name, name) == 0) {
            return handler;
        }
    }
    return nullptr;
}

event_handler_cfg_t *find_session_event_handler(session_cfg_t *session_cfg, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!session_cfg || !name, nullptr);
    for (auto *handler = dlq_firstRec<event_handler_cfg_t>(&session_cfg->event_handlerQ); handler;
         handler = dlq_nextRec(handler)) {
        if (xml_strcmp(handler->name, name) == 0) {
            return handler;
        }
    }
    return nullptr;
}

status_t delete_event_handler_cfg(server_cb_t *server_cb, const xmlChar *name) {
    // An unknown name is not an error, so deleting twice gives the same status as deleting once.
    if (event_handler_cfg_t *handler = find_event_handler_cfg(server_cb, name)) {
        dlq_remove(&handler->qhdr);
        free_event_handler_cfg(handler);
    }
    return NO_ERR;
}

status_t attach_session_event_handler(server_cb_t *server_cb, session_cfg_t *session_cfg,
                                      const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !session_cfg || !name, ERR_INT_NULL_PTR);
    // The context is checked before the session, so a name deleted from the context gives
    // ERR_NOT_FOUND even if the session still holds its copy.
    const event_handler_cfg_t *handler = find_event_handler_cfg(server_cb, name);
    if (!handler) {
        return ERR_NOT_FOUND;
    }
    if (find_session_event_handler(session_cfg, name)) {
        return ERR_ENTRY_EXISTS;
    }
    status_t res = NO_ERR;
    event_handler_cfg_t *copy = new_event_handler_cfg_clone(handler, &res);
    if (copy) {
        dlq_enque(&copy->qhdr, &session_cfg->event_handlerQ);
    }
    return res;
}

status_t save_event_handlers(server_cb_t *server_cb, const xmlChar *path) {
    return profile_list_save(server_cb, path, &EVENT_HANDLERS, add_handlers);
}

status_t load_event_handlers(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    boolean read = FALSE;
    const status_t res = profile_list_load(server_cb, path, &EVENT_HANDLERS, mustexist, &read, keep_handler);
    // Recorded whatever the load's status, so a file that was opened but failed later still counts
    // as read.
    if (read) {
        const std::lock_guard<std::mutex> guard(read_mutex());
        read_contexts().insert(server_cb);
    }
    // Profiles that just came from the file are not unsaved edits, so the flag is cleared. After a
    // failed load it keeps its former value.
    if (res == NO_ERR && server_cb) {
        server_cb->event_handlers_changed = FALSE;
    }
    return res;
}

boolean event_handlers_read(const server_cb_t *server_cb) {
    const std::lock_guard<std::mutex> guard(read_mutex());
    return read_contexts().count(server_cb) ? TRUE : FALSE;
}
