/*
 * Turns names typed on a command line into schema objects and modules as one session sees them. A
 * plain name is tried in module after module by walk_session_modules, while a prefix is first
 * mapped through the namespace registry to a module; outside completion both end in the core
 * library's finders, with a match mode taken from the session. The session's show_data_completion
 * flag changes what counts as a hit, so the same text can resolve differently while it is set. The
 * module and feature lookups run over lists of modptr_t records, and the last part marks local
 * names shared between modules and keeps object lists sorted.
 */
#include "qrn_module.h"

#include <cstring>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_list.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "quarn_cmd.h"
#include "quarn_ses_util.h"
#include "server_cb.h"
#include "session_cb.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// Names of up to this many bytes are looked up from the stack.
constexpr uint32_t NAME_BUFFER_SIZE = 256;

// A NUL-terminated copy of the first len bytes of a text, on the stack when it fits.
class NameCopy {
public:
    NameCopy(const xmlChar *text, uint32_t len) {
        // One byte is kept for the NUL: 255 bytes still fit the stack buffer, 256 go to the heap.
        if (len < NAME_BUFFER_SIZE) {
            name_ = stack_;
        } else {
            // The length is widened before the 1 is added, so the largest uint32_t cannot wrap to
            // an allocation of 0 bytes.
            heap_ = static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(len) + 1));
            if (!heap_) {
                log_error("\nError: malloc for name string failed");
                // name_ stays null here, so get() answers null and each user of the class has to
                // test it before the lookup.
                return;
            }
            name_ = heap_;
        }
        // Copies len bytes without stopping at a NUL, so that many must be readable in text.
        for (uint32_t i = 0; i < len; ++i) {
            name_[i] = text[i];
        }
        name_[len] = 0;
    }
    ~NameCopy() { qmx_mem_free(heap_); }
    // name_ may point into the object's own stack_, and heap_ is freed by the destructor; a
    // member-wise copy would point into the other object or free the block twice.
    NameCopy(const NameCopy &) = delete;
    NameCopy &operator=(const NameCopy &) = delete;
    const xmlChar *get() const { return name_; }

private:
    xmlChar stack_[NAME_BUFFER_SIZE];
    xmlChar *heap_ = nullptr;
    xmlChar *name_ = nullptr;
};

// The first colon decides, so "a:b:c" splits into "a" and "b:c".
const xmlChar *colon_of(const xmlChar *name) {
    return name ? reinterpret_cast<const xmlChar *>(std::strchr(reinterpret_cast<const char *>(name), ':'))
                : nullptr;
}

// Names compared where either side may be missing: a missing one sorts first.
int compare_names(const xmlChar *a, const xmlChar *b) {
    static const xmlChar empty[] = "";
    return xml_strcmp(a ? a : empty, b ? b : empty);
}

qmx_name_match_t session_match_names(const session_cb_t *session_cb) {
    const uint32_t mode = session_cb->session_vars.match_names;
    // An unset or out-of-range setting falls back to exact matching, so the cast yields a mode
    // from the known range.
    return mode == QMX_MATCH_NONE || mode > QMX_MATCH_FIRST_NOCASE ? QMX_MATCH_EXACT
                                                                   : static_cast<qmx_name_match_t>(mode);
}

// Logs what a finder reports beyond found and not found.
void log_finder_status(status_t res, const char *what) {
    if (res != NO_ERR && res != ERR_DEFINITION_NOT_FOUND) {
        log_debug("\nCould not retrieve %s name (%s)", what, status_text(res));
    }
}

obj_template_t *find_top_in_mode(session_cb_t *session_cb, qmx_module_t *mod, const xmlChar *name,
                                 qmx_name_match_t mode) {
    status_t res = NO_ERR;
    // The status serves the debug log alone; callers judge by the returned pointer.
    obj_template_t *obj =
        obj_find_template_top_ex(mod, nullptr, name, mode, session_cb->session_vars.alt_names, TRUE, &res);
    log_finder_status(res, "top object");
    return obj;
}

// A dup-local data object whose module prefix begins with the typed text: the show command
// lets a prefix alone pick the object it completes.
bool show_prefix_candidate(session_cb_t *session_cb, obj_template_t *obj, const xmlChar *text,
                           const xmlChar *prefix) {
    // The comparison runs over the length of the typed text: "if" accepts the prefixes "if" and
    // "ifx", while "ifxy" does not accept "ifx". Empty text accepts every prefix, which leaves the
    // choice to the tests on the object.
    return prefix && xml_strncmp(prefix, text, xml_strlen(text)) == 0 && obj_is_dup_local(obj) &&
           obj_is_data_db(obj) && obj_is_enabled(obj) &&
           obj_matches_data_mode(session_cb->show_data_datastore, obj);
}

// The walk of the session's module list (and after it the mgrload modules), or of the core
// library's session module queue, handing each module that passes the filter to fn until it
// answers an object.
template <typename Fn>
obj_template_t *walk_session_modules(session_cb_t *session_cb, const xmlChar *only_modname, Fn fn) {
    auto wanted = [&](qmx_module_t *mod) {
        // Modules are filtered by name and not by pointer, so a name taken from one loaded
        // revision still selects the revision that the session's own list holds.
        return !only_modname || compare_names(qmx_get_modname(mod), only_modname) == 0;
    };
    if (session_has_modules(session_cb)) {
        // The order matters because the first hit ends the walk: a module the session announced
        // wins over one loaded by mgrload.
        for (dlq_hdr_t *list : {get_session_modptrQ(session_cb), get_mgrload_modQ()}) {
            for (auto *modptr = dlq_firstRec<modptr_t>(list); modptr; modptr = dlq_nextRec(modptr)) {
                if (wanted(modptr->mod)) {
                    if (obj_template_t *obj = fn(modptr->mod)) {
                        return obj;
                    }
                }
            }
        }
        // A session with its own list never falls through to the core library's queue, so objects
        // of modules outside the two lists are not found.
        return nullptr;
    }
    for (qmx_module_t *mod = qmx_get_first_session_module(); mod; mod = qmx_get_next_session_module(mod)) {
        if (wanted(mod)) {
            if (obj_template_t *obj = fn(mod)) {
                return obj;
            }
        }
    }
    return nullptr;
}

// Objects whose shared local name makes both need their prefix.
bool comparable(obj_template_t *obj, obj_template_t *other) {
    // The arguments are not interchangeable: other alone is screened for being abstract or hidden.
    if (obj_is_abstract(other) || obj_is_hidden(other) || obj_is_hidden_from_cli(other)) {
        return false;
    }
    // As soon as one side is an RPC the other must be one too, so an RPC and a data node of the
    // same name do not clash. Notifications follow the same pattern below.
    if (obj_is_rpc(obj) || obj_is_rpc(other)) {
        return obj_is_rpc(obj) && obj_is_rpc(other);
    }
    if (obj_is_notif(obj) || obj_is_notif(other)) {
        return obj_is_notif(obj) && obj_is_notif(other);
    }
    return obj_is_data_db(obj) && obj_is_data_db(other);
}

bool is_top_command(server_cb_t *server_cb, const xmlChar *name) {
    // Without a server block there are no commands to ask about, and the name counts as no
    // command.
    quarn_command_t *command = server_cb ? find_quarn_command(server_cb, name) : nullptr;
    return command && command->top_cmd;
}

}  // namespace

// ---- names

boolean name_has_prefix(const xmlChar *name) {
    return name && colon_of(name) != nullptr;
}

xmlChar *find_prefix_from_namestr(const xmlChar *name) {
    const xmlChar *colon = colon_of(name);
    // The pointer distance is the prefix length: for "if:mtu" the colon is at offset 2, so two
    // bytes are copied.
    return colon ? xml_strndup(name, static_cast<uint32_t>(colon - name)) : nullptr;
}

const xmlChar *find_name_after_prefix(const xmlChar *name) {
    const xmlChar *colon = colon_of(name);
    // Points into the caller's text, so it lives no longer than name. A text that ends in the
    // colon gives an empty string, not null.
    return colon ? colon + 1 : nullptr;
}

qmx_module_t *find_module_by_prefix(session_cb_t *, const xmlChar *prefix) {
    // Null is accepted quietly, so callers can pass on the result of find_prefix_from_namestr
    // without testing it.
    if (!prefix) {
        return nullptr;
    }
    // Goes from prefix to namespace id to module name to module. The session plays no part, so the
    // module found need not be one that the session uses.
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    const xmlChar *modname = nsid ? xmlns_get_module(nsid) : nullptr;
    if (!modname) {
        return nullptr;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nmodname '%s'", reinterpret_cast<const char *>(modname));
    }
    return qmx_find_module(modname, nullptr);
}

// ---- objects

obj_template_t *find_top_obj(session_cb_t *session_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!session_cb || !name, nullptr);
    // In exact mode the second pass would repeat the first, so it is skipped.
    const bool loose = session_match_names(session_cb) != QMX_MATCH_EXACT;
    if (name_has_prefix(name)) {
        obj_template_t *obj = find_top_obj_by_prefix(session_cb, name, TRUE);
        return obj || !loose ? obj : find_top_obj_by_prefix(session_cb, name, FALSE);
    }
    obj_template_t *obj = do_find_top_obj(session_cb, name, TRUE);
    return obj || !loose ? obj : do_find_top_obj(session_cb, name, FALSE);
}

obj_template_t *do_find_top_obj(session_cb_t *session_cb, const xmlChar *name, boolean exact) {
    QMX_RET_IF_MISSING(!session_cb || !name, nullptr);
    return walk_session_modules(session_cb, nullptr, [&](qmx_module_t *mod) {
        return find_top_obj_in_module(session_cb, mod, name, exact);
    });
}

obj_template_t *find_top_obj_by_prefix(session_cb_t *session_cb, const xmlChar *name, boolean exact) {
    if (!session_cb || !name) {
        return nullptr;
    }
    xmlChar *prefix = find_prefix_from_namestr(name);
    // The module is searched directly, without asking whether the session lists it;
    // find_top_obj_str differs by walking the session's modules for the name. A name without a
    // colon gives a null prefix, hence no module and a null result.
    qmx_module_t *mod = find_module_by_prefix(session_cb, prefix);
    qmx_mem_free(prefix);
    const xmlChar *local = find_name_after_prefix(name);
    return mod && local ? find_top_obj_in_module(session_cb, mod, local, exact) : nullptr;
}

obj_template_t *find_top_obj_in_module(session_cb_t *session_cb, qmx_module_t *mod, const xmlChar *name,
                                       boolean exact) {
    QMX_RET_IF_MISSING(!session_cb || !mod || !name, nullptr);
    if (!session_cb->show_data_completion) {
        return find_top_in_mode(session_cb, mod, name,
                                exact ? QMX_MATCH_EXACT : session_match_names(session_cb));
    }
    // From here on the show-data rules apply; they leave out unsupported modules, which the
    // ordinary lookup above does not test for.
    if (!mod->supported) {
        return nullptr;
    }
    if (exact) {
        return find_top_in_mode(session_cb, mod, name, QMX_MATCH_EXACT);
    }
    // Two passes over the same objects: every object is first tried by match_show_data_obj, and
    // the prefix alone counts only after that. In a single loop an early prefix candidate would
    // hide a later name match.
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (match_show_data_obj(obj, name, session_cb)) {
            return obj;
        }
    }
    const xmlChar *prefix = qmx_get_mod_prefix(mod);
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (show_prefix_candidate(session_cb, obj, name, prefix)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *find_top_obj_str(session_cb_t *session_cb, const xmlChar *text, uint32_t len) {
    QMX_RET_IF_MISSING(!session_cb || !text, nullptr);
    const xmlChar *name = text;
    uint32_t namelen = len;
    xmlChar *prefix = nullptr;
    const xmlChar *prefix_modname = nullptr;
    // Stops at len or at an earlier NUL. For "if:mtu" with len 6 the colon is at i = 2, so name
    // starts at "mtu" and namelen becomes 6 - 2 - 1 = 3.
    for (uint32_t i = 0; i < len && text[i]; ++i) {
        if (text[i] == ':') {
            prefix = xml_strndup(text, i);
            qmx_module_t *mod = prefix ? find_module_by_prefix(session_cb, prefix) : nullptr;
            // Covers an unknown prefix and a failed copy alike; neither falls back to searching
            // the whole text as a plain name.
            if (!mod) {
                qmx_mem_free(prefix);
                return nullptr;
            }
            // The module found lends only its name as a filter. The walk then uses the session's
            // own record of that module, and finds nothing when the session does not have it.
            prefix_modname = qmx_get_modname(mod);
            name = text + i + 1;
            namelen = len - i - 1;
            break;
        }
    }
    obj_template_t *obj = walk_session_modules(session_cb, prefix_modname, [&](qmx_module_t *mod) {
        return check_find_top_obj_str(session_cb, mod, name, namelen);
    });
    qmx_mem_free(prefix);
    return obj;
}

obj_template_t *check_find_top_obj_str(session_cb_t *session_cb, qmx_module_t *mod, const xmlChar *text,
                                       uint32_t len) {
    QMX_RET_IF_MISSING(!session_cb || !mod || !text, nullptr);
    // Same rule as in find_top_obj_in_module: completion passes over unsupported modules.
    if (session_cb->show_data_completion && !mod->supported) {
        return nullptr;
    }
    NameCopy copy(text, len);
    if (!copy.get()) {
        return nullptr;
    }
    return find_top_in_mode(
        session_cb, mod, copy.get(),
        session_cb->show_data_completion ? QMX_MATCH_FIRST_NOCASE : session_match_names(session_cb));
}

obj_template_t *find_child_obj(session_cb_t *session_cb, obj_template_t *parent, const xmlChar *name,
                               status_t *res) {
    QMX_RET_IF_MISSING(!session_cb || !parent || !name, nullptr);
    status_t found = NO_ERR;
    obj_template_t *obj = nullptr;
    const qmx_name_match_t mode = session_match_names(session_cb);
    const boolean alt = session_cb->session_vars.alt_names;
    if (name_has_prefix(name)) {
        xmlChar *prefix = find_prefix_from_namestr(name);
        const xmlChar *local = find_name_after_prefix(name);
        qmx_module_t *mod = prefix ? find_module_by_prefix(session_cb, prefix) : nullptr;
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
            log_debug2("\nprefix is (%s)", prefix ? reinterpret_cast<const char *>(prefix) : "");
            log_debug2("\nobjstr after prefix (%s)", local ? reinterpret_cast<const char *>(local) : "");
            log_debug2("\nmodule for prefix (%s)",
                       mod ? reinterpret_cast<const char *>(qmx_get_modname(mod)) : "");
        }
        // Freed only after the debug lines above, which still print it.
        qmx_mem_free(prefix);
        // *res is not written on this exit and keeps what the caller put there. Unlike a child
        // that is simply missing, an unknown prefix is reported as an error.
        if (!mod || !local) {
            log_error("\nError: could not find a module for (%s)", reinterpret_cast<const char *>(name));
            return nullptr;
        }
        obj = obj_find_child_ex(parent, qmx_get_modname(mod), local, mode, alt, TRUE, &found);
    } else {
        obj = obj_find_child_ex(parent, nullptr, name, mode, alt, TRUE, &found);
        // Tried only after the finder failed, so a name match beats a prefix match. A hit here
        // leaves found as the finder set it; the returned pointer, not *res, tells whether there
        // is a child.
        if (!obj && session_cb->show_data_completion) {
            for (obj_template_t *child = obj_first_child(parent); child; child = obj_next_child(child)) {
                if (show_prefix_candidate(session_cb, child, name, obj_get_mod_prefix(child))) {
                    obj = child;
                    break;
                }
            }
        }
    }
    if (res) {
        *res = found;
    }
    return obj;
}

obj_template_t *find_child_obj_str(session_cb_t *session_cb, obj_template_t *parent, const xmlChar *text,
                                   uint32_t len) {
    QMX_RET_IF_MISSING(!session_cb || !parent || !text, nullptr);
    NameCopy copy(text, len);
    if (!copy.get()) {
        return nullptr;
    }
    status_t res = NO_ERR;
    // The word is not split at a colon, unlike in find_child_obj: it goes to the finder whole and
    // with no module given.
    obj_template_t *obj = obj_find_child_ex(parent, nullptr, copy.get(), session_match_names(session_cb),
                                            session_cb->session_vars.alt_names, TRUE, &res);
    log_finder_status(res, "child");
    return obj;
}

// ---- modules and features

qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname || !session_cb, nullptr);
    // A miss in the session's list is not final; the search goes on through the queues below. With
    // no revision given, the first record of that name is taken.
    if (session_has_modules(session_cb)) {
        if (modptr_t *modptr = find_modptr(get_session_modptrQ(session_cb), modname, nullptr)) {
            return modptr->mod;
        }
    }
    // Modules parsed for the session, then those the session API loaded for its context:
    // their handles stay valid while the session or context lives.
    if (dlq_hdr_t *modQ = session_cb_modQ(session_cb)) {
        if (qmx_module_t *mod = qmx_find_module_que(modQ, modname, nullptr)) {
            return mod;
        }
    }
    // A server block passed by the caller takes precedence over the session's own. Both may be
    // null, and then this step is skipped.
    server_cb_t *context = server_cb ? server_cb : session_cb->server_cb;
    if (context) {
        if (qmx_module_t *mod = qmx_find_module_que(&context->modQ, modname, nullptr)) {
            return mod;
        }
    }
    return qmx_find_module(modname, nullptr);
}

modptr_t *new_modptr(qmx_module_t *mod, qmx_list_t *feature_list, qmx_list_t *deviation_list) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // Zeroed memory leaves the queue header clear, so the record starts out linked to no list.
    auto *modptr = static_cast<modptr_t *>(qmx_mem_zalloc(sizeof(modptr_t)));
    if (!modptr) {
        return nullptr;
    }
    modptr->mod = mod;
    modptr->feature_list = feature_list;
    modptr->deviation_list = deviation_list;
    return modptr;
}

void free_modptr(modptr_t *modptr) {
    // Does not unlink the record: one that is still queued must be taken off its list first, or
    // the list keeps a dangling link.
    qmx_mem_free(modptr);
}

dlq_hdr_t *get_mgrload_modQ(void) {
    // Made on first use and never destroyed, so that a late shut-down still finds it.
    static dlq_hdr_t *queue = [] {
        static dlq_hdr_t head;
        dlq_createSQue(&head);
        return &head;
    }();
    return queue;
}

void clean_mgrload_modQ(void) {
    // Each record leaves the queue before it is freed, so the loop never follows a link in freed
    // memory and the queue ends up empty but usable.
    while (auto *modptr = dlq_dequeRec<modptr_t>(get_mgrload_modQ())) {
        free_modptr(modptr);
    }
}

modptr_t *find_modptr(dlq_hdr_t *modptrQ, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modptrQ || !modname, nullptr);
    for (auto *modptr = dlq_firstRec<modptr_t>(modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        if (compare_names(qmx_get_modname(modptr->mod), modname) != 0) {
            continue;
        }
        const xmlChar *version = qmx_get_modversion(modptr->mod);
        // Without a revision the first record of the name wins. With one, a module that has no
        // version never matches.
        if (!revision || (version && xml_strcmp(version, revision) == 0)) {
            return modptr;
        }
    }
    return nullptr;
}

boolean module_supported_by_session(session_cb_t *session_cb, const xmlChar *modname,
                                    const xmlChar *revision) {
    // Asks the session's own list alone; modules loaded by mgrload do not count as supported by
    // the session.
    dlq_hdr_t *list = get_session_modptrQ(session_cb);
    return list && modname && find_modptr(list, modname, revision) != nullptr;
}

boolean feature_supported_by_session(session_cb_t *session_cb, const xmlChar *modname,
                                     const xmlChar *revision, const xmlChar *feature) {
    QMX_RET_IF_MISSING(!session_cb || !modname || !feature, FALSE);
    modptr_t *modptr = find_modptr(get_session_modptrQ(session_cb), modname, revision);
    // A module missing from the list and a module without a feature list both answer false, so
    // false does not tell which of the two applies.
    return modptr && modptr->feature_list && qmx_string_in_list(feature, modptr->feature_list);
}

boolean session_has_modules(session_cb_t *session_cb) {
    if (!session_cb) {
        return FALSE;
    }
    const mgr_io_state_t state = session_cb_get_state(session_cb);
    // The state is tested before the list, so records present in these two states do not count and
    // lookups use the core library's queue.
    if (state == MGR_IO_ST_INIT || state == MGR_IO_ST_IDLE) {
        return FALSE;
    }
    if (state == MGR_IO_ST_NONE || state > MGR_IO_ST_SHUT) {
        SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    // A session that is shutting down still passes the state tests, and so keeps its own list
    // until that is emptied.
    return !dlq_isEmpty(&session_cb->modptrQ);
}

// ---- marks and sorted lists

boolean check_dup_local_name(session_cb_t *session_cb, obj_template_t *obj) {
    if (!obj) {
        return FALSE;
    }
    // Tested before the checked flag, because the mark may have been set from the other side, when
    // an object of another module was checked.
    if (obj_is_dup_local(obj)) {
        return TRUE;
    }
    // An object already checked and still unmarked had no counterpart then. The answer is not
    // worked out again for it, even if modules are loaded later; a new object's own check can
    // still mark it.
    if (!obj_is_top(obj) || (obj->flags_two & OBJ_FL2_DUP_LOCAL_CHECKED)) {
        return FALSE;
    }
    const xmlChar *modname = obj_get_mod_name(obj);
    const xmlChar *name = obj_get_name(obj);
    bool counted = false;
    auto compare = [&](qmx_module_t *mod, bool other_always) {
        // Skips the object's own module by name, so another revision of the same module does not
        // count as a clash.
        if (compare_names(qmx_get_modname(mod), modname) == 0) {
            return;
        }
        obj_template_t *other = qmx_find_object(mod, name);
        if (!other || !comparable(obj, other)) {
            return;
        }
        counted = true;
        obj_set_dup_local(obj);
        // obj is always marked, but a counterpart found in the registry walk stays unmarked when
        // the name is also a top command. In the session walk both sides are marked regardless.
        if (other_always || !is_top_command(session_cb ? session_cb->server_cb : nullptr, name)) {
            obj_set_dup_local(other);
        }
    };
    if (qmx_module_t *first = qmx_get_first_session_module()) {
        for (qmx_module_t *mod = first; mod; mod = qmx_get_next_session_module(mod)) {
            compare(mod, true);
        }
        // A clash among the session's modules settles it and spares the walk of the whole
        // registry. Without one the flag is not set yet, since the registry may still hold a
        // counterpart.
        if (counted) {
            obj->flags_two |= OBJ_FL2_DUP_LOCAL_CHECKED;
            return TRUE;
        }
    }
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        compare(mod, false);
    }
    obj->flags_two |= OBJ_FL2_DUP_LOCAL_CHECKED;
    return counted;
}

status_t add_sorted_obj_backptr(dlq_hdr_t *list, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!list || !obj, ERR_OPERATION_FAILED);
    // Made before the list is examined, so each later exit that does not link the record has to
    // free it.
    qmx_backptr_t *backptr = qmx_new_backptr(obj);
    if (!backptr) {
        return ERR_OPERATION_FAILED;
    }
    // The first add stamps the kind. The cast of entry->node below relies on it, as a list of
    // another kind would hold other structures.
    if (list->spare32 == 0) {
        list->spare32 = QRN_BACKPTR_KIND_OBJECTS;
    } else if (list->spare32 != QRN_BACKPTR_KIND_OBJECTS) {
        qmx_free_backptr(backptr);
        return ERR_WRONG_DATA_TYPE;
    }
    const xmlChar *name = obj_get_name(obj);
    const xmlChar *modname = obj_get_mod_name(obj);
    for (auto *entry = dlq_firstRec<qmx_backptr_t>(list); entry; entry = dlq_nextRec(entry)) {
        auto *other = static_cast<obj_template_t *>(entry->node);
        // Finds the first entry that sorts after the new one: adding "b" to "a", "c" passes "a"
        // and inserts ahead of "c". Equal names are ordered by module name.
        const int byname = compare_names(obj_get_name(other), name);
        if (byname < 0) {
            continue;
        }
        if (byname == 0) {
            const int bymod = compare_names(obj_get_mod_name(other), modname);
            if (bymod < 0) {
                continue;
            }
            // The same object and module name is already listed; the spare record is dropped and
            // the call still succeeds, so NO_ERR does not prove that the list grew.
            if (bymod == 0) {
                qmx_free_backptr(backptr);
                return NO_ERR;
            }
        }
        dlq_insertAhead(&backptr->qhdr, &entry->qhdr);
        return NO_ERR;
    }
    // Reached when no entry sorts after the new one, which includes an empty list.
    dlq_enque(&backptr->qhdr, list);
    return NO_ERR;
}
