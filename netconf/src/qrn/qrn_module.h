#pragma once
// Schema things a command line names, as the current session sees them: top-level objects
// written plain or as prefix:name, children inside a path, modules and their features. A
// connected session whose modules autoload filled is searched through its own module list, in
// its order, then the modules the mgrload command loaded; any other session through the core
// library's session module queue. Also the module-pointer record those lists are made of, the
// mark of local names that several modules share, and the name-sorted object lists of
// completion and listings. Under the session API's lock; the lookups read module queues that
// a module load switches.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct qmx_list_t;
struct qmx_module_t;
struct server_cb_t;
struct session_cb_t;

// One module a session may use, as a link in a module list. Everything it points at is
// borrowed: the module stays in its registry, the lists with the capability record or manager
// block they came from, so freeing the record frees the record alone.
struct modptr_t {
    dlq_hdr_t qhdr;
    qmx_module_t *mod;
    qmx_list_t *feature_list;    // the features the server announced; may be NULL
    qmx_list_t *deviation_list;  // the deviation modules the server announced; may be NULL
};

// A zeroed record holding the three pointers; NULL when memory runs out or without module
// (an internal error).
modptr_t *new_modptr(qmx_module_t *mod, qmx_list_t *feature_list, qmx_list_t *deviation_list);
// NULL is ignored.
void free_modptr(modptr_t *modptr);

// The modules that the mgrload command loaded on the engine's side, as modptr_t records. The
// queue always exists and may be empty.
dlq_hdr_t *get_mgrload_modQ(void);
// Empties it (records only) at shut-down: they point at modules the library frees.
void clean_mgrload_modQ(void);

// ---- names
// The text holds a ':'; NULL gives false.
boolean name_has_prefix(const xmlChar *name);
// A new copy of the text before the first ':' (the caller frees it); NULL without ':', for a
// NULL text or when memory runs out.
xmlChar *find_prefix_from_namestr(const xmlChar *name);
// The text just behind the first ':'; NULL without one.
const xmlChar *find_name_after_prefix(const xmlChar *name);
// The newest loaded revision of the module whose namespace carries the prefix; NULL when no
// registered namespace has it.
qmx_module_t *find_module_by_prefix(session_cb_t *session_cb, const xmlChar *prefix);

// ---- top-level objects and children (data nodes). exact: by the exact name only; otherwise
// the session's match-names mode decides. Lookups report nothing about a missing name.
// Plain or prefixed; an exact hit anywhere wins over a looser one earlier in the list.
obj_template_t *find_top_obj(session_cb_t *session_cb, const xmlChar *name);
// Every module of the session, first hit in list order.
obj_template_t *do_find_top_obj(session_cb_t *session_cb, const xmlChar *name, boolean exact);
// The one module of the prefix of prefix:name.
obj_template_t *find_top_obj_by_prefix(session_cb_t *session_cb, const xmlChar *name, boolean exact);
obj_template_t *find_top_obj_in_module(session_cb_t *session_cb, qmx_module_t *mod, const xmlChar *name,
                                       boolean exact);
// The name is the first len bytes of text (a word under the cursor).
obj_template_t *find_top_obj_str(session_cb_t *session_cb, const xmlChar *text, uint32_t len);
obj_template_t *check_find_top_obj_str(session_cb_t *session_cb, qmx_module_t *mod, const xmlChar *text,
                                       uint32_t len);
// A child by a plain or prefixed name; *res (when given) is the last finder's status.
obj_template_t *find_child_obj(session_cb_t *session_cb, obj_template_t *parent, const xmlChar *name,
                               status_t *res);
obj_template_t *find_child_obj_str(session_cb_t *session_cb, obj_template_t *parent, const xmlChar *text,
                                   uint32_t len);

// ---- modules and features
// The module the session uses under a name: the newest revision in the session's module list
// while it has one (session_has_modules), else the session's and then its context's loaded
// modules (server_cb NULL: the session's context), else the core registry's newest revision.
// A NULL name or session is an internal error (NULL).
qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname);
// The first record of the module of that name and, when one is given, that revision.
modptr_t *find_modptr(dlq_hdr_t *modptrQ, const xmlChar *modname, const xmlChar *revision);
boolean module_supported_by_session(session_cb_t *session_cb, const xmlChar *modname,
                                    const xmlChar *revision);
// The session's record of the module lists the feature; a missing argument is an internal
// error (false).
boolean feature_supported_by_session(session_cb_t *session_cb, const xmlChar *modname,
                                     const xmlChar *revision, const xmlChar *feature);
// Connected (or on its way) and its module list is not empty; false for init and idle.
boolean session_has_modules(session_cb_t *session_cb);

// ---- marks and sorted lists
// The top-level object's local name is also that of a comparable top-level object of another
// module (so it needs its prefix); both are marked, and the answer is kept on the object.
boolean check_dup_local_name(session_cb_t *session_cb, obj_template_t *obj);
// Adds the object to a list of qmx_backptr_t kept sorted by object name, then module name,
// without duplicates. The list header's spare32 is its kind: 0 empty, 4 objects. 274 when no
// record can be made, 231 for a list of another kind.
inline constexpr uint32_t QRN_BACKPTR_KIND_OBJECTS = 4;
status_t add_sorted_obj_backptr(dlq_hdr_t *list, obj_template_t *obj);
