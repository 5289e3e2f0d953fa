// Module records and the module registry, the records of a module header, module
// namespaces, saved deviations, back-pointers and the callback tables.

#include "qmx.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "def_reg.h"
#include "ext.h"
#include "grp.h"
#include "grp_index.h"
#include "hb_tree.h"
#include "log.h"
#include "obj_augcopy.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_objdefs.h"
#include "qmx_objptr.h"
#include "qmx_settings.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// First record of the queue whose text field equals the value; records without the
// text are skipped.
template <typename T, typename Text>
T *find_by_text(const dlq_hdr_t *que, Text T::*field, const xmlChar *value) {
    // most records differ from the text in their first letter, which is looked at here
    for (auto *rec = dlq_firstRec<T>(que); rec; rec = dlq_nextRec(rec)) {
        // The first-letter test reads value[0], so a null value is let past it before that read.
        // For an empty value the letter compared is the terminating zero, which only an empty text
        // shares.
        const xmlChar *text = rec->*field;
        if (text && (!value || text[0] == value[0]) && xml_strcmp(text, value) == 0) {
            return rec;
        }
    }
    return nullptr;
}

// A zero-filled record from the counting allocator; null when memory runs out.
template <typename T>
T *new_rec() {
    // Zero filling leaves pointers null and flags false, but a queue header inside the record
    // still has to be created by the caller before records are put on it.
    return static_cast<T *>(qmx_mem_zalloc(sizeof(T)));
}

// Dequeues every record of a queue (a missing queue is ignored) and frees each with its
// own routine.
template <dlq_record T>
void clean_queue(dlq_hdr_t *que, void (*free_fn)(T *)) {
    if (!que) {
        return;
    }
    // Each record leaves the queue before it is freed, so the loop never follows a link that lies
    // in freed memory.
    while (T *rec = dlq_dequeRec<T>(que)) {
        free_fn(rec);
    }
}

const char *str_or_empty(const xmlChar *s) {
    return s ? to_char(s) : "";
}

// The pointer is taken by reference and set to null, so freeing the same field a second time does
// nothing.
void free_str(xmlChar *&s) {
    if (s) {
        qmx_mem_free(s);
        s = nullptr;
    }
}

template <typename... Strs>
void free_strs(Strs &...strs) {
    (free_str(strs), ...);
}

// Revision dates compare as text; a missing date equals anything.
int compare_revision_dates(const xmlChar *r1, const xmlChar *r2) {
    // For insert_into_run this means that an undated record ties with the head of its run and is
    // placed ahead of it as the new default revision.
    if (!r1 || !r2) {
        return 0;
    }
    // Dates written year first sort as text in time order: "2019-12-31" comes before "2020-01-01".
    return xml_strcmp(r1, r2);
}

// ---- registry state

dlq_hdr_t main_modQ;
// Modules that qmx_free_module parks while freeing is deferred. They stay allocated until
// qmx_registry_cleanup empties the queue.
dlq_hdr_t dead_modQ;
// Modules handed over through qmx_save_deviation_module; the registry frees them at clean-up.
dlq_hdr_t deviation_modQ;
// The three queue headers above are created once, on the first call of ready_queues.
bool queues_ready = false;
// Set by qmx_set_defer_module_free and taken back only by qmx_registry_cleanup.
bool defer_free = false;

// The queue that general lookups search. It is null until a caller sets or resets it, and lookups
// then find nothing in it. This pointer and the two below borrow their queues: clean-up sets them
// to null without freeing what they point to.
dlq_hdr_t *cur_modQ = nullptr;
dlq_hdr_t *session_modQ = nullptr;
dlq_hdr_t *temp_modQ = nullptr;

// ---- numbered replacement prefixes
//
// A module whose prefix is taken gets the first free one of prefix1 ... prefix9999.
// Loading many modules with one prefix would try the same taken numbers again for each
// of them, so for each prefix the first number not known to be taken is remembered. That
// memory holds only while no prefix has become free since (xmlns_prefix_generation).
struct prefix_numbers_t {
    // From the prefix as the module text gives it to the next number to try. An entry of 10000
    // means that all numbers were found taken.
    std::unordered_map<std::string, uint32_t> first_untried;
    uint32_t generation = 0;
};
prefix_numbers_t prefix_numbers;

// Returns a reference into the map, so that assign_xmlprefix moves the remembered number forward
// simply by counting with it. A changed generation means a prefix may have become free, so all
// remembered numbers are dropped and counting starts at 1 again.
uint32_t &first_untried_number(const xmlChar *prefix) {
    if (prefix_numbers.generation != xmlns_prefix_generation()) {
        prefix_numbers.first_untried.clear();
        prefix_numbers.generation = xmlns_prefix_generation();
    }
    // An entry already there keeps its number; the 1 is used only for a prefix met for the first
    // time.
    return prefix_numbers.first_untried.try_emplace(to_char(prefix), 1).first->second;
}

void forget_prefix_numbers() {
    // Swapping with an empty map also gives back the bucket array, which clear() would keep.
    std::unordered_map<std::string, uint32_t>().swap(prefix_numbers.first_untried);
}

// ---- name index of the main module queue
//
// The main queue keeps the order that lookups and iteration rely on. Beside it a
// height-balanced tree maps each module name to the first record of that name in the
// queue (the head of its run of revisions), so finding a name, or the place for a new
// one, is a tree descent instead of a walk over every record. A key is the head record's
// own name and moves with the head. The other queues (session queues, schema-mount roots,
// callers' own) are short and are walked.
struct name_index_t {
    // Built when the first module is filed. Null together with a false failed flag therefore
    // stands for a main queue without modules.
    hb_tree *tree = nullptr;
    bool failed = false;  // out of memory once: the main queue is walked until clean-up
};
name_index_t main_index;

int32_t compare_names(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Records without a name equal nothing, not even each other, so such a record never joins a run.
bool names_equal(const qmx_module_t *a, const qmx_module_t *b) {
    return a->name && b->name && xml_strcmp(a->name, b->name) == 0;
}

// Tells whether the tree may answer for this queue. After a failed allocation it may not, and the
// callers walk the queue instead.
bool indexed(const dlq_hdr_t *que) {
    return que == &main_modQ && !main_index.failed;
}

void drop_index() {
    if (main_index.tree) {
        hb_tree_free(main_index.tree);
        main_index.tree = nullptr;
    }
}

// Null can mean an unknown name or that there is no tree, so a caller that has to tell these apart
// looks at the failed flag first.
qmx_module_t *index_head(const xmlChar *name) {
    return main_index.tree ? static_cast<qmx_module_t *>(hb_tree_search(main_index.tree, name)) : nullptr;
}

// Files the record as the head of its name's run.
void index_set_head(qmx_module_t *head) {
    if (main_index.failed) {
        return;
    }
    if (!main_index.tree) {
        main_index.tree = hb_tree_new(compare_names, nullptr);
    }
    // A name already filed gets its key replaced along with the record. The key is borrowed from
    // the head, so keeping the old one would leave the tree pointing into a module that may be
    // freed next.
    if (tree_node_base *node = main_index.tree ? tree_search_node(main_index.tree, head->name) : nullptr) {
        node->key = head->name;
        node->datum = head;
        return;
    }
    void **slot = main_index.tree ? hb_tree_insert(main_index.tree, head->name, nullptr) : nullptr;
    if (!slot) {
        // A tree that lacks one name would report a queued module as absent. The whole index is
        // therefore given up and lookups go back to walking the queue.
        main_index.failed = true;
        drop_index();
        return;
    }
    *slot = head;
}

// The first record of the queue whose name does not sort before the name: the head of
// that name's run, or the head of the next name's run.
qmx_module_t *first_not_before(const dlq_hdr_t *que, const xmlChar *name) {
    if (indexed(que)) {
        return main_index.tree ? static_cast<qmx_module_t *>(tree_search_ge(main_index.tree, name)) : nullptr;
    }
    // Works because the queue is sorted by name: with modules a and c queued, asking for b gives
    // c, the record a new b has to go in front of.
    for (auto *mod = dlq_firstRec<qmx_module_t>(que); mod; mod = dlq_nextRec(mod)) {
        if (xml_strcmp(mod->name, name) >= 0) {
            return mod;
        }
    }
    return nullptr;
}

// Looks for this very record, not for one of the same name. With the index only the run of the
// name is walked; a nameless record or a failed index needs the full walk.
bool in_main_queue(const qmx_module_t *mod) {
    if (!main_index.failed && mod->name) {
        for (auto *m = index_head(mod->name); m && names_equal(m, mod); m = dlq_nextRec(m)) {
            if (m == mod) {
                return true;
            }
        }
        return false;
    }
    for (auto *m = dlq_firstRec<qmx_module_t>(&main_modQ); m; m = dlq_nextRec(m)) {
        if (m == mod) {
            return true;
        }
    }
    return false;
}

// Takes the record out of its queue. When it was the default revision, the newest
// revision left behind it takes the mark, so that the name stays findable; the index
// follows a head that goes.
void unlink_module(qmx_module_t *mod) {
    // Both neighbours are read before the record is taken out, since its links are of no use
    // afterwards.
    qmx_module_t *prev = dlq_prevRec(mod);
    qmx_module_t *next = dlq_nextRec(mod);
    const bool run_head = !prev || !names_equal(prev, mod);
    const bool run_goes_on = next && names_equal(next, mod);
    // A run is kept newest first, so the next record is the newest one left. Removing 2022 from a
    // run of 2022, 2021 and 2020 marks 2021 as the default.
    if (run_head && run_goes_on && mod->defaultrev) {
        next->defaultrev = true;
    }
    // Comparing the record, and not just the name, keeps the index unchanged when a module of the
    // same name leaves another queue or when an older revision leaves this one.
    if (mod->name && index_head(mod->name) == mod) {
        if (run_goes_on) {
            index_set_head(next);
        } else {
            // The tree entry goes while mod->name still exists, because that text is the entry's
            // key.
            hb_tree_remove(main_index.tree, mod->name);
        }
    }
    dlq_remove(&mod->qhdr);
}

// One table of callbacks an embedding application registers, with the lines that
// registration and clearing log.
template <typename Fn, int N>
struct callback_table {
    // A null slot is free. Clearing a callback leaves a gap and does not move the others, so a
    // slot number stays valid for the log lines.
    Fn slots[N];
    const char *already_msg;   // debug
    const char *added_msg;     // debug2
    const char *cleared_msg;   // debug2, or none
    const char *notfound_msg;  // debug
};

callback_table<qmx_load_cbfn_t, QMX_MAX_LOAD_CB> load_cbs{{},
                                                          "\nqmx: Mod load callback already loaded (slot %d)",
                                                          "\nqmx: Adding Mod load callback to slot %d",
                                                          "\nqmx: Clear Mod load callback (slot %d)",
                                                          "\nqmx: Clear Mod load callback not found"};
callback_table<qmx_unload_cbfn_t, QMX_MAX_LOAD_CB> unload_cbs{
    {},
    "\nqmx: Mod unload callback already loaded (slot %d)",
    "\nqmx: Adding Mod unload callback to slot %d",
    nullptr,
    "\nqmx: Clear Mod unload callback not found"};
callback_table<qmx_yang_obj_cbfn_t, QMX_MAX_YANG_OBJ_CB> yang_obj_cbs{
    {},
    "\nqmx: YANG object callback already loaded (slot %d)",
    "\nqmx: Adding YANG object callback to slot %d",
    "\nqmx: Clear YANG object callback (slot %d)",
    "\nqmx: Clear YANG object callback not found"};

// A function already registered keeps its slot; otherwise the lowest empty slot takes it.
template <typename Fn, int N>
status_t set_callback(callback_table<Fn, N> &table, Fn fn) {
    // The whole table is searched for the function before an empty slot is taken. With slot 0
    // cleared and the function in slot 1, a single pass would register it twice.
    for (int i = 0; i < N; i++) {
        if (table.slots[i] == fn) {
            log_debug(table.already_msg, i);
            return NO_ERR;
        }
    }
    for (int i = 0; i < N; i++) {
        if (!table.slots[i]) {
            log_debug2(table.added_msg, i);
            table.slots[i] = fn;
            return NO_ERR;
        }
    }
    // The function is not registered and no slot is free.
    return ERR_OPERATION_FAILED;
}

template <typename Fn, int N>
void clear_callback(callback_table<Fn, N> &table, Fn fn) {
    for (int i = 0; i < N; i++) {
        if (table.slots[i] == fn) {
            // The unload table has no text for this case, so clearing an unload callback logs
            // nothing.
            if (table.cleared_msg) {
                log_debug2(table.cleared_msg, i);
            }
            table.slots[i] = nullptr;
            return;
        }
    }
    log_debug("%s", table.notfound_msg);
}

template <typename Fn, int N>
void reset_callbacks(callback_table<Fn, N> &table) {
    for (auto &slot : table.slots) {
        slot = nullptr;
    }
}

// Everything that hands out or fills one of the registry's own queues calls this first; later
// calls cost one test.
void ready_queues() {
    if (!queues_ready) {
        dlq_createSQue(&main_modQ);
        dlq_createSQue(&dead_modQ);
        dlq_createSQue(&deviation_modQ);
        queues_ready = true;
    }
}

// Follows the parent links from a submodule up to the record that has no parent. A main module
// without a parent is its own top, so callers need not tell the two apart.
qmx_module_t *top_of_chain(qmx_module_t *mod) {
    while (mod->parent) {
        mod = mod->parent;
    }
    return mod;
}

const qmx_module_t *top_of_chain(const qmx_module_t *mod) {
    while (mod->parent) {
        mod = mod->parent;
    }
    return mod;
}

// First node of an include-tracking queue with that name whose revision matches, or that
// has none, or any node of that name when no revision is asked for.
yang_node_t *find_inc_node(const dlq_hdr_t *que, const xmlChar *name, const xmlChar *revision) {
    for (auto *node = dlq_firstRec<yang_node_t>(que); node; node = dlq_nextRec(node)) {
        if (node->name && xml_strcmp(node->name, name) == 0) {
            // A node that records no revision satisfies whatever revision is asked for: only two
            // different dates rule each other out.
            if (!revision || !node->revision || xml_strcmp(node->revision, revision) == 0) {
                return node;
            }
        }
    }
    return nullptr;
}

void free_inc_node(yang_node_t *node) {
    // The node owns its submodule. It goes through qmx_free_module, so it is parked like a main
    // module while freeing is deferred.
    if (node->submod) {
        qmx_free_module(node->submod);
    }
    free_strs(node->failed, node->failedrev);
    qmx_mem_free(node);
}

void free_import_ptr(yang_import_ptr_t *imp) {
    free_strs(imp->modname, imp->modprefix, imp->revision, imp->descr, imp->ref);
    qmx_mem_free(imp);
}

// Registers the definitions of the module and of each of its submodules, which share the
// module's namespace id; set_defs is the plain or the schema-mount form.
status_t register_defs(qmx_module_t *mod, status_t (*set_defs)(qmx_module_t *, uint16_t)) {
    // The first failure ends the registration and what was registered before it is not taken back
    // here.
    if (status_t res = set_defs(mod, mod->nsid); res != NO_ERR) {
        return res;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (qmx_module_t *sub = node->submod) {
            // The submodule must have the namespace id and the schema-mount fields before its own
            // definitions are registered, since set_defs is given that id and the record.
            sub->nsid = mod->nsid;
            sub->sm_mod = mod->sm_mod;
            sub->sm_rootcb = mod->sm_rootcb;
            if (status_t res = set_defs(sub, sub->nsid); res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

}  // namespace

// ===================================================================== module records

qmx_module_t *qmx_new_module(void) {
    auto *mod = new_rec<qmx_module_t>();
    if (!mod) {
        return nullptr;
    }
    // Defaults for a module whose text does not say otherwise: YANG version 1, and the default
    // revision until qmx_add_to_modQ compares it with others of its name.
    mod->langver = 1;
    mod->defaultrev = true;
    mod->supported = !qmx_threads_enabled();
    // Each queue is created here because free_module empties them without asking whether the
    // module was ever parsed.
    for (dlq_hdr_t *que :
         {&mod->revhistQ, &mod->importQ, &mod->includeQ, &mod->annotationQ, &mod->typeQ, &mod->groupingQ,
          &mod->datadefQ, &mod->extensionQ, &mod->deviationQ, &mod->featureQ, &mod->identityQ, &mod->appinfoQ,
          &mod->typnameQ, &mod->saveimpQ, &mod->stmtQ, &mod->allincQ, &mod->incnodeQ, &mod->augmodQ}) {
        dlq_createSQue(que);
    }
    qmx_init_list(&mod->devmodlist, QMX_BT_STRING);
    return mod;
}

// Either frees the module or, while freeing is deferred, moves it to the dead queue, where
// pointers to it stay valid until the registry is cleaned up.
void qmx_free_module(qmx_module_t *mod) {
    QMX_VOID_QUIET_IF_MISSING(!mod);
    // Parked or freed, the module has left the registry's name index.
    qmx_forget_toplevel_names(mod);
    if (qmx_get_defer_module_free()) {
        ready_queues();
        // One link field serves every module queue, so the record has to leave the queue it is on
        // before it can join the dead queue. Going through unlink_module also hands on the default
        // mark and updates the index.
        if (dlq_onQueue(&mod->qhdr)) {
            unlink_module(mod);
        }
        dlq_enque(&mod->qhdr, &dead_modQ);
        return;
    }
    free_module(mod);
}

namespace {

// In the registry's fixed order: typedefs before the groupings and objects that name them,
// the objects that borrow from groupings after them, features last. The parser's statement
// records are emptied by the parser before the module goes.
void free_schema_records(qmx_module_t *mod) {
    typ_clean_typeQ(&mod->annotationQ);
    typ_clean_typeQ(&mod->typeQ);
    // The grouping index goes before the groupings themselves, so it never outlives the records it
    // was built over.
    grp_index_free(mod->grpindex);
    mod->grpindex = nullptr;
    grp_clean_groupingQ(&mod->groupingQ);
    qmx_clean_mod_datadefs(mod);
    ext_clean_extensionQ(&mod->extensionQ);
    qmx_clean_mod_deviations(mod);
    qmx_clean_appinfoQ(&mod->appinfoQ);
}

}  // namespace

// Frees at once, whatever the deferral flag says; the flag is looked at in qmx_free_module.
// Submodules held by the include queues still pass through that function.
void free_module(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    // A record freed while still queued must not stay behind in its queue or the index.
    if (dlq_onQueue(&mod->qhdr)) {
        unlink_module(mod);
    }
    clean_queue(&mod->revhistQ, qmx_free_revhist);
    clean_queue(&mod->importQ, qmx_free_import);
    clean_queue(&mod->includeQ, qmx_free_include);
    clean_queue(&mod->allincQ, free_inc_node);
    clean_queue(&mod->incnodeQ, free_inc_node);
    qmx_clean_mbackptrQ(&mod->augmodQ);
    free_schema_records(mod);
    qmx_clean_typnameQ(&mod->typnameQ);
    clean_queue(&mod->saveimpQ, free_import_ptr);
    qmx_clean_featureQ(&mod->featureQ);
    clean_queue(&mod->identityQ, qmx_free_identity);

    free_strs(mod->name, mod->version, mod->ocversion, mod->ietfversion, mod->organization, mod->contact_info,
              mod->descr, mod->ref);
    // Only a main module frees the namespace text. A submodule drops its pointer, so the text is
    // not freed twice.
    if (mod->ismod) {
        free_str(mod->ns);
    }
    mod->ns = nullptr;
    free_strs(mod->prefix, mod->xmlprefix, mod->source);
    mod->sourcefn = nullptr;
    free_strs(mod->text1, mod->text2, mod->belongs);
    qmx_clean_list(&mod->devmodlist);
    qmx_mem_free(mod);
}

void qmx_set_module_supported(qmx_module_t *mod, boolean supported) {
    QMX_VOID_IF_MISSING(!mod);
    mod->supported = supported;
    // Only a main module passes the flag on; calling this for a submodule changes that submodule
    // alone.
    if (mod->ismod) {
        for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
            if (node->submod) {
                node->submod->supported = supported;
            }
        }
    }
}

void qmx_set_main_mod_supported(qmx_module_t *mod) {
    if (mod) {
        // Marks the top module only. Unlike qmx_set_module_supported it leaves the submodules as
        // they are, and a null module is quietly ignored.
        top_of_chain(mod)->supported = true;
    }
}

void qmx_set_mod_hidden(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    mod->flags |= QMX_FL_HIDDEN;
}

boolean qmx_mod_is_hidden(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, false);
    return (mod->flags & QMX_FL_HIDDEN) != 0;
}

void qmx_set_mod_unloadable(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    // A submodule comes and goes with its main module, so the request is ignored for it.
    if (mod->ismod) {
        mod->unloadable = true;
    }
}

boolean qmx_mod_unloadable(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, false);
    return mod->ismod && mod->unloadable;
}

boolean qmx_mod_parse_done(const qmx_module_t *mod) {
    // A null module answers false without being reported as an internal error, unlike the
    // neighbouring tests.
    return mod && (mod->flags & QMX_FL_PARSE_DONE) != 0;
}

int32_t qmx_get_yang_version(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, 0);
    return mod->langver;
}

// ===================================================================== module queues

void qmx_set_cur_modQ(dlq_hdr_t *que) {
    // Null is ignored, so this call cannot unset the current queue; qmx_reset_cur_modQ puts it
    // back to the main queue.
    if (que) {
        cur_modQ = que;
    }
}

dlq_hdr_t *qmx_get_cur_modQ(void) {
    return cur_modQ;
}

dlq_hdr_t *qmx_reset_cur_modQ(void) {
    ready_queues();
    cur_modQ = &main_modQ;
    return cur_modQ;
}

void qmx_set_session_modQ(dlq_hdr_t *que) {
    // Null is accepted and has the same effect as qmx_clear_session_modQ. The caller keeps
    // ownership of the queue.
    session_modQ = que;
}

dlq_hdr_t *qmx_get_session_modQ(void) {
    return session_modQ;
}

void qmx_clear_session_modQ(void) {
    session_modQ = nullptr;
}

void qmx_set_temp_modQ(dlq_hdr_t *que) {
    temp_modQ = que;
}

dlq_hdr_t *qmx_get_temp_modQ(void) {
    return temp_modQ;
}

void qmx_clear_temp_modQ(void) {
    temp_modQ = nullptr;
}

dlq_hdr_t *qmx_get_main_modQ(void) {
    ready_queues();
    return &main_modQ;
}

dlq_hdr_t *qmx_get_dead_modQ(void) {
    ready_queues();
    return &dead_modQ;
}

// Empties the registry and returns its state to that of a fresh start. Module pointers held
// elsewhere are invalid afterwards, including those parked by deferred freeing, and the callbacks
// have to be registered again.
void qmx_registry_cleanup(void) {
    ready_queues();
    // Must come before the queues are emptied: submodules are freed through qmx_free_module, which
    // would otherwise park them on the dead queue instead of freeing them.
    defer_free = false;
    // The tree borrows its keys from the module records, so it goes before they do.
    drop_index();
    main_index.failed = false;
    qmx_clear_toplevel_names();
    for (dlq_hdr_t *que : {&main_modQ, &dead_modQ, &deviation_modQ}) {
        clean_queue(que, free_module);
    }
    forget_prefix_numbers();
    // The current queue may be the main queue just emptied. After this, lookups find nothing until
    // a queue is set again.
    cur_modQ = nullptr;
    session_modQ = nullptr;
    temp_modQ = nullptr;
    reset_callbacks(load_cbs);
    reset_callbacks(unload_cbs);
    reset_callbacks(yang_obj_cbs);
}

namespace {

// Places the record in the run of records of its name that starts at head: newest
// revision first, the first record of the run carrying the default-revision mark.
void insert_into_run(qmx_module_t *mod, qmx_module_t *head) {
    // Compared with the head first, because the head is the newest of the run. Only an older
    // record needs a place further down.
    int ret = compare_revision_dates(mod->version, head->version);
    if (ret < 0) {
        // Older than the default: place it among the older records of this name.
        mod->defaultrev = false;
        // Starting from the head covers a run of one record, where the loop does not execute and
        // the new one goes straight after the head.
        qmx_module_t *last = head;
        for (auto *m = dlq_nextRec(head); m && names_equal(m, mod); m = dlq_nextRec(m)) {
            // The first strictly older record marks the place. With 2023, 2021 and 2020 queued,
            // 2022 goes ahead of 2021; a second 2021 goes behind the first one.
            if (compare_revision_dates(m->version, mod->version) < 0) {
                dlq_insertAhead(&mod->qhdr, &m->qhdr);
                return;
            }
            last = m;
        }
        dlq_insertAfter(&mod->qhdr, &last->qhdr);
        return;
    }
    // An undated record also compares equal to a dated one. That is no duplicate, so both must
    // have a date or both must lack one.
    if (ret == 0 && ((mod->version && head->version) || (!mod->version && !head->version))) {
        log_debug("\nInfo: Adding duplicate revision '%s' of %s module (%s)", str_or_empty(mod->version),
                  str_or_empty(mod->name), str_or_empty(mod->source));
    }
    // Same date or newer: the new record becomes the head and takes the mark from the old one, so
    // one record of the run carries it.
    head->defaultrev = false;
    mod->defaultrev = true;
    dlq_insertAhead(&mod->qhdr, &head->qhdr);
}

}  // namespace

// Keeps the queue sorted by name and, within a name, by revision with the newest first. The index,
// the lookups and the default-revision walk all depend on this order, so modules should enter a
// sorted queue through here.
void qmx_add_to_modQ(qmx_module_t *mod, dlq_hdr_t *modQ) {
    QMX_VOID_IF_MISSING(!mod || !modQ || !mod->name);
    qmx_module_t *cur = first_not_before(modQ, mod->name);
    // first_not_before may return the head of the next name, so the name has to be compared again.
    if (cur && xml_strcmp(mod->name, cur->name) == 0) {
        insert_into_run(mod, cur);
    } else {
        mod->defaultrev = true;
        if (cur) {
            dlq_insertAhead(&mod->qhdr, &cur->qhdr);
        } else {
            dlq_enque(&mod->qhdr, modQ);
        }
    }
    // Only a record that became the head of its run changes the index; an older revision leaves
    // the filed head in place.
    if (mod->defaultrev && indexed(modQ)) {
        index_set_head(mod);
    }
}

// Makes a parsed main module known to the library: definitions first, then the main queue, then
// the load callbacks. An error before the queue step leaves the module outside the queue, still in
// the caller's hands.
status_t qmx_add_to_registry(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    // Submodules are not queued on their own; register_defs reaches them through their main
    // module.
    if (!mod->ismod) {
        return NO_ERR;
    }
    QMX_RET_IF_MISSING(!mod->name, ERR_MISSING_PARAMETER);  // a queue is sorted by name
    if (mod->status != NO_ERR) {
        status_t res = mod->status;
        // Statuses below 124, 244 and a missing parameter keep the module out. With another error
        // status it is still added, after a warning.
        if (res < 124 || res == 244 || res == ERR_MISSING_PARAMETER) {
            log_error("\nError: cannot add module '%s' to registry with fatal errors",
                      str_or_empty(mod->name));
            qmx_print_errormsg_ex(nullptr, mod, res, nullptr, 0, false);
            return ERR_OPERATION_FAILED;
        }
        log_warn("\nWarning: Adding module '%s' to registry with errors", str_or_empty(mod->name));
    }

    if (status_t res = register_defs(mod, set_mod_defs); res != NO_ERR) {
        return res;
    }
    ready_queues();
    qmx_add_to_modQ(mod, &main_modQ);
    mod->added = true;

    if (xml_strcmp(mod->name, to_xml("riro-vazaduv")) == 0 ||
        xml_strcmp(mod->name, to_xml("tesk-qmx")) == 0) {
        xmlns_set_modptrs(mod->name, mod);
    }
    // The callbacks come last, so a callback that looks the module up in the main queue already
    // finds it there, marked as added.
    invoke_load_callbacks(mod);
    return NO_ERR;
}

// Only queues the module: no definitions are registered and no load callbacks run. Without a queue
// argument the current queue is used, and having neither is an internal error.
status_t qmx_add_to_cur_modQ(qmx_module_t *mod, dlq_hdr_t *modQ) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    if (!mod->ismod) {
        return NO_ERR;
    }
    dlq_hdr_t *que = modQ ? modQ : cur_modQ;
    QMX_RET_IF_MISSING(!que || !mod->name, ERR_MISSING_PARAMETER);
    qmx_add_to_modQ(mod, que);
    mod->added = true;
    return NO_ERR;
}

namespace {

status_t setup_sm_common(qmx_module_t *mod) {
    // Both fields are set before register_defs runs, because it copies them from the module to
    // each submodule.
    mod->sm_mod = true;
    mod->sm_rootcb = qmx_get_sm_rootcb();
    return register_defs(mod, set_mod_defs_rootcb);
}

}  // namespace

// Registers the definitions under the root in force without putting the module on a queue;
// qmx_add_to_rootcb_modQ does both.
status_t qmx_setup_sm_module(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    if (!mod->ismod) {
        return NO_ERR;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug("\nqmx: Setting up quarn SM module '%s'", str_or_empty(mod->name));
    }
    return setup_sm_common(mod);
}

status_t qmx_add_to_rootcb_modQ(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    if (!mod->ismod) {
        return NO_ERR;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug("\nqmx: Adding module '%s' to rootcb modQ", str_or_empty(mod->name));
    }
    QMX_RET_IF_MISSING(!cur_modQ || !mod->name, ERR_MISSING_PARAMETER);
    // Here the module is queued before its definitions are registered, the reverse of
    // qmx_add_to_registry, so a failed registration returns an error with the module already on
    // the queue.
    qmx_add_to_modQ(mod, cur_modQ);
    mod->added = true;
    return setup_sm_common(mod);
}

namespace {

void remove_module_common(qmx_module_t *mod) {
    // Namespace records drop their pointers to the module first, and this happens even when the
    // module turns out not to be in the main queue.
    xmlns_clear_modptrs(mod);
    ready_queues();
    // Only a module on the main queue is freed. One that sits on a session or mount queue remains
    // with its owner.
    if (!in_main_queue(mod)) {
        log_debug2("\nRemove module '%s' from modQ failed, not found", str_or_empty(mod->name));
        return;
    }
    log_debug2("\nRemoving and freeing module '%s'", str_or_empty(mod->name));
    // No tree may keep a node of a freed module, nor an augment a target inside one.
    obj_remove_augment_copies(mod);
    obj_forget_augment_targets(mod, &main_modQ);
    unlink_module(mod);
    qmx_free_module(mod);
}

}  // namespace

// Takes a main module out of use and frees it. The caller's pointer is invalid afterwards unless
// freeing is deferred.
void qmx_remove_module(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (!mod->ismod) {
        return;
    }
    // The unload callbacks run first, while the module, its definitions and its namespace are
    // still complete.
    for (auto cb : unload_cbs.slots) {
        if (cb) {
            cb(mod);
        }
    }
    if (mod->ns) {
        def_reg_del_ns(mod->ns);
    }
    if (mod->nsid) {
        // The namespace record is kept as a temporary one rather than deleted. When a module with
        // the same URI is loaded later, bind_namespace finds that record and gives the module the
        // same id.
        xmlns_make_temp_ns(mod->nsid);
    }
    // Object pointers are kept only while this setting is on, so only then are there entries that
    // refer to the module's objects.
    if (qmx_get_use_objptrs()) {
        remove_mod_objptrs(mod);
    }
    remove_module_common(mod);
}

// Leaves out the unload callbacks, the definition registry, the namespace conversion and the
// object pointers; only the steps shared with qmx_remove_module are done.
void qmx_remove_module_quiet(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (!mod->ismod) {
        return;
    }
    remove_module_common(mod);
}

void qmx_dump_modQ(const dlq_hdr_t *modQ) {
    // The level is tested before the walk, so a long queue costs nothing when debug output is off.
    if (!modQ || log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        log_debug("\n%smodule %s revision %s", mod->ismod ? "" : "sub", str_or_empty(mod->name),
                  str_or_empty(mod->version));
    }
}

// ===================================================================== lookups

qmx_module_t *qmx_find_module_que(const dlq_hdr_t *modQ, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modQ || !modname, nullptr);
    // Only the run of records with that name can match, newest revision first.
    for (auto *mod = first_not_before(modQ, modname); mod && xml_strcmp(mod->name, modname) == 0;
         mod = dlq_nextRec(mod)) {
        // Both dates are known, so they must be equal. With 2022 and 2020 queued, asking for 2021
        // passes over 2022 and stops at 2020 with null.
        if (revision && mod->version) {
            int rc = xml_strcmp(revision, mod->version);
            if (rc == 0) {
                return mod;
            }
            if (rc > 0) {
                return nullptr;  // asked for a newer revision than any left
            }
        } else if (mod->defaultrev) {
            return mod;
        }
    }
    return nullptr;
}

namespace {

// The session module queue (when set) is searched before the current module queue.
template <typename Find>
qmx_module_t *find_in_session_then_current(Find find) {
    // A hit in the session queue hides a module of the same name in the current queue, so a
    // session can work with its own version.
    if (session_modQ) {
        if (auto *mod = find(session_modQ)) {
            return mod;
        }
    }
    // When both pointers name the same queue it has just been searched in vain, so a second pass
    // is skipped.
    if (cur_modQ && cur_modQ != session_modQ) {
        return find(cur_modQ);
    }
    return nullptr;
}

}  // namespace

qmx_module_t *qmx_find_module(const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    return find_in_session_then_current(
        [&](dlq_hdr_t *que) { return qmx_find_module_que(que, modname, revision); });
}

// Also finds submodules, which the plain lookup does not. Since a submodule can belong to a module
// of another name, the sorted order is no help and the queue is walked from its start.
qmx_module_t *find_module_que_ex(dlq_hdr_t *modQ, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modQ || !modname, nullptr);
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        if (xml_strcmp(mod->name, modname) != 0) {
            for (auto *sub = qmx_first_submodule(mod); sub; sub = qmx_next_submodule(mod, sub)) {
                // A submodule without a version matches whatever revision is asked for, and a null
                // revision matches any submodule of that name.
                if (xml_strcmp(sub->name, modname) == 0 &&
                    (!sub->version || !revision || xml_strcmp(sub->version, revision) == 0)) {
                    return sub;
                }
            }
        } else if (((!revision || !mod->version) && mod->defaultrev) ||
                   (revision && mod->version && xml_strcmp(revision, mod->version) == 0)) {
            return mod;
        }
    }
    return nullptr;
}

qmx_module_t *qmx_find_module_ex(const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    return find_in_session_then_current(
        [&](dlq_hdr_t *que) { return find_module_que_ex(que, modname, revision); });
}

qmx_module_t *qmx_find_module_que_by_prefix(const dlq_hdr_t *modQ, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!modQ || !prefix, nullptr);
    // Prefixes are not unique among modules. The first match in queue order wins, which in a
    // sorted queue is the module whose name sorts first.
    return find_by_text(modQ, &qmx_module_t::prefix, prefix);
}

qmx_module_t *qmx_find_module_by_prefix(const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!prefix, nullptr);
    return find_in_session_then_current(
        [&](dlq_hdr_t *que) { return qmx_find_module_que_by_prefix(que, prefix); });
}

qmx_module_t *qmx_find_module_que_nsid(const dlq_hdr_t *modQ, uint16_t nsid) {
    // Id 0 stands for a module without a namespace, so it is refused instead of matching the first
    // such module.
    QMX_RET_IF_MISSING(!modQ || nsid == 0, nullptr);
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        if (mod->nsid == nsid) {
            return mod;
        }
    }
    return nullptr;
}

boolean qmx_any_mod_errors(void) {
    if (!cur_modQ) {
        return false;
    }
    // Looks at the current queue only and at main records only; errors noted on a submodule's own
    // record are not seen here.
    for (auto *mod = dlq_firstRec<qmx_module_t>(cur_modQ); mod; mod = dlq_nextRec(mod)) {
        if (mod->status != NO_ERR) {
            return true;
        }
    }
    return false;
}

boolean qmx_any_dependency_errors(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, false);
    for (auto *imp = dlq_firstRec<yang_import_ptr_t>(&mod->saveimpQ); imp; imp = dlq_nextRec(imp)) {
        // Imports without a module name and those of ietf-netconf are not counted as dependencies.
        if (!imp->modname || xml_strcmp(imp->modname, to_xml("ietf-netconf")) == 0) {
            continue;
        }
        const qmx_module_t *dep = qmx_find_module(imp->modname, imp->revision);
        // A dependency that cannot be found counts as an error, just like one that was loaded with
        // errors.
        if (!dep || dep->errors != 0) {
            return true;
        }
    }
    return false;
}

namespace {

// The record itself or the nearest one in the step's direction that carries the
// default-revision mark.
qmx_module_t *nearest_default(qmx_module_t *mod, qmx_module_t *(*step)(const qmx_module_t *)) {
    // Each name has one marked record, so stepping this way passes each module once: for a 2022, a
    // 2020 and b 2021 the walk gives a 2022, then b 2021.
    while (mod && !mod->defaultrev) {
        mod = step(mod);
    }
    return mod;
}

}  // namespace

qmx_module_t *qmx_get_first_module(void) {
    return cur_modQ ? nearest_default(dlq_firstRec<qmx_module_t>(cur_modQ), dlq_nextRec<qmx_module_t>)
                    : nullptr;
}

qmx_module_t *qmx_get_next_module(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return nearest_default(dlq_nextRec(mod), dlq_nextRec<qmx_module_t>);
}

qmx_module_t *qmx_get_prev_module(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return nearest_default(dlq_prevRec(mod), dlq_prevRec<qmx_module_t>);
}

qmx_module_t *qmx_get_next_module_all(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // Older revisions are included, as the default mark is not looked at.
    return dlq_nextRec(mod);
}

qmx_module_t *qmx_get_first_session_module(void) {
    return session_modQ ? dlq_firstRec<qmx_module_t>(session_modQ) : nullptr;
}

qmx_module_t *qmx_get_next_session_module(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return dlq_nextRec(mod);
}

const xmlChar *qmx_get_modname(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // For a submodule this is the name of the module it belongs to, not its own name.
    return mod->ismod ? mod->name : mod->belongs;
}

uint16_t qmx_get_mod_nsid(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, 0);
    // Read from the top module, so a submodule whose own id has not been filled in yet still gives
    // the right one.
    return top_of_chain(mod)->nsid;
}

const xmlChar *qmx_get_modversion(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->version;
}

const xmlChar *qmx_get_modsource(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return mod->source;
}

const xmlChar *qmx_get_modnamespace(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    if (mod->ismod) {
        return mod->ns;
    }
    const qmx_module_t *top = top_of_chain(mod);
    // A chain that ends in a submodule has no main module to ask, so there is no namespace to
    // give.
    return top->ismod ? top->ns : nullptr;
}

qmx_module_t *qmx_get_mainmod(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    if (mod->ismod) {
        return mod;
    }
    // A submodule's main module is looked up by name in the session and current queues, so the
    // result can be null while that module is still being parsed. qmx_get_parent_mod follows the
    // parent links and does not depend on the queues.
    return mod->belongs ? qmx_find_module(mod->belongs, nullptr) : nullptr;
}

qmx_module_t *qmx_get_parent_mod(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return top_of_chain(mod);
}

dlq_hdr_t *qmx_get_allincQ(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // Included submodules are tracked on the top module, so a submodule shares the list of its
    // main module.
    return &top_of_chain(mod)->allincQ;
}

const dlq_hdr_t *qmx_get_const_allincQ(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return &top_of_chain(mod)->allincQ;
}

// Starts the walk over submodules that qmx_next_submodule continues. Nodes without a submodule
// record are skipped in both.
qmx_module_t *qmx_first_submodule(const qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    if (!mod->ismod) {
        return nullptr;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            return node->submod;
        }
    }
    return nullptr;
}

qmx_module_t *qmx_next_submodule(const qmx_module_t *mod, const qmx_module_t *submod) {
    QMX_RET_IF_MISSING(!mod || !submod, nullptr);
    auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ);
    // The walk keeps no state: each step finds the current submodule again from the start. One
    // that is no longer listed ends the walk with null, so do not remove the current submodule
    // before stepping on.
    while (node && node->submod != submod) {
        node = dlq_nextRec(node);
    }
    if (!node) {
        return nullptr;
    }
    for (node = dlq_nextRec(node); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            return node->submod;
        }
    }
    return nullptr;
}

qmx_module_t *qmx_find_submodule(const qmx_module_t *mod, const xmlChar *submodname) {
    QMX_RET_IF_MISSING(!mod || !submodname, nullptr);
    if (!mod->ismod) {
        return nullptr;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod && xml_strcmp(node->submod->name, submodname) == 0) {
            return node->submod;
        }
    }
    return nullptr;
}

// ===================================================================== callbacks

status_t qmx_set_load_callback(qmx_load_cbfn_t cbfn) {
    QMX_RET_IF_MISSING(!cbfn, ERR_MISSING_PARAMETER);
    return set_callback(load_cbs, cbfn);
}

void qmx_clear_load_callback(qmx_load_cbfn_t cbfn) {
    QMX_VOID_IF_MISSING(!cbfn);
    clear_callback(load_cbs, cbfn);
}

status_t qmx_set_unload_callback(qmx_unload_cbfn_t cbfn) {
    QMX_RET_IF_MISSING(!cbfn, ERR_MISSING_PARAMETER);
    return set_callback(unload_cbs, cbfn);
}

void qmx_clear_unload_callback(qmx_unload_cbfn_t cbfn) {
    QMX_VOID_IF_MISSING(!cbfn);
    clear_callback(unload_cbs, cbfn);
}

void invoke_load_callbacks(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    for (int i = 0; i < QMX_MAX_LOAD_CB; i++) {
        // Each slot is read when its turn comes, so a callback cleared by an earlier one in the
        // same pass is not called.
        if (load_cbs.slots[i]) {
            log_debug4("\nInvoking load module callback %d", i);
            load_cbs.slots[i](mod);
        }
    }
}

// Only marks the main modules of the current queue; no callback is called from here.
void qmx_set_load_callback_pending(void) {
    if (!cur_modQ) {
        return;
    }
    for (auto *mod = dlq_firstRec<qmx_module_t>(cur_modQ); mod; mod = dlq_nextRec(mod)) {
        if (mod->ismod) {
            mod->load_cb_pending = true;
        }
    }
}

// ===================================================================== imports

qmx_import_t *qmx_new_import(void) {
    auto *imp = new_rec<qmx_import_t>();
    if (imp) {
        // The queue must exist even when the import has no extension data, because qmx_free_import
        // empties it in any case.
        dlq_createSQue(&imp->appinfoQ);
    }
    return imp;
}

void qmx_free_import(qmx_import_t *import) {
    QMX_VOID_QUIET_IF_MISSING(!import);
    free_strs(import->module, import->prefix, import->revision, import->descr, import->ref);
    qmx_clean_appinfoQ(&import->appinfoQ);
    qmx_mem_free(import);
}

namespace {

// First import whose field (module name or prefix) equals the value; a marking lookup
// records that the import is used.
qmx_import_t *find_import_by(const dlq_hdr_t *importQ, xmlChar *qmx_import_t::*field, const xmlChar *value,
                             bool mark_used) {
    qmx_import_t *imp = find_by_text(importQ, field, value);
    // The used flag is only ever raised here. The _test lookups pass false, so asking whether an
    // import exists does not make it look used.
    if (imp && mark_used) {
        imp->used = true;
    }
    return imp;
}

}  // namespace

qmx_import_t *qmx_find_import_que(dlq_hdr_t *importQ, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!importQ || !modname, nullptr);
    return find_import_by(importQ, &qmx_import_t::module, modname, true);
}

qmx_import_t *qmx_find_import(qmx_module_t *mod, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!mod || !modname, nullptr);
    return find_import_by(&mod->importQ, &qmx_import_t::module, modname, true);
}

qmx_import_t *qmx_find_import_test(const qmx_module_t *mod, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!mod || !modname, nullptr);
    return find_import_by(&mod->importQ, &qmx_import_t::module, modname, false);
}

qmx_import_t *qmx_find_pre_import_que(dlq_hdr_t *importQ, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!importQ || !prefix, nullptr);
    return find_import_by(importQ, &qmx_import_t::prefix, prefix, true);
}

qmx_import_t *qmx_find_pre_import(qmx_module_t *mod, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!mod || !prefix, nullptr);
    return find_import_by(&mod->importQ, &qmx_import_t::prefix, prefix, true);
}

qmx_import_t *qmx_find_pre_import_test(const qmx_module_t *mod, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!mod || !prefix, nullptr);
    return find_import_by(&mod->importQ, &qmx_import_t::prefix, prefix, false);
}

boolean qmx_import_match_mod(const qmx_import_t *import, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!import || !modname, false);
    if (!import->module || xml_strcmp(import->module, modname) != 0) {
        return false;
    }
    // An import without a revision accepts whichever one the module has. With a revision the dates
    // must be equal, and an undated module does not match.
    if (!import->revision) {
        return true;
    }
    return revision && xml_strcmp(import->revision, revision) == 0;
}

qmx_module_t *qmx_resolve_import(qmx_import_t *import) {
    QMX_RET_IF_MISSING(!import, nullptr);
    // An import that already failed is not looked up again and stays unresolved.
    if (import->res != NO_ERR) {
        return nullptr;
    }
    // A module found is remembered in the import, so later calls return it without a lookup. A
    // failed lookup is not remembered and is tried again next time.
    if (!import->mod && import->module) {
        import->mod = qmx_find_module(import->module, import->revision);
    }
    return import->mod;
}

// ===================================================================== includes, revisions

qmx_include_t *qmx_new_include(void) {
    auto *inc = new_rec<qmx_include_t>();
    if (inc) {
        // An include counts as active from the start; zero filling alone would have made it
        // inactive.
        inc->active = true;
        dlq_createSQue(&inc->appinfoQ);
    }
    return inc;
}

void qmx_free_include(qmx_include_t *inc) {
    QMX_VOID_QUIET_IF_MISSING(!inc);
    free_strs(inc->submodule, inc->revision, inc->descr, inc->ref);
    qmx_clean_appinfoQ(&inc->appinfoQ);
    qmx_mem_free(inc);
}

qmx_include_t *qmx_find_include(const qmx_module_t *mod, const xmlChar *submodname) {
    QMX_RET_IF_MISSING(!mod || !submodname, nullptr);
    return find_by_text(&mod->includeQ, &qmx_include_t::submodule, submodname);
}

qmx_revhist_t *qmx_new_revhist(void) {
    return new_rec<qmx_revhist_t>();
}

void qmx_free_revhist(qmx_revhist_t *revhist) {
    QMX_VOID_QUIET_IF_MISSING(!revhist);
    free_strs(revhist->version, revhist->descr, revhist->ref);
    qmx_mem_free(revhist);
}

qmx_revhist_t *qmx_find_revhist(const qmx_module_t *mod, const xmlChar *revdate) {
    QMX_RET_IF_MISSING(!mod || !revdate, nullptr);
    return find_by_text(&mod->revhistQ, &qmx_revhist_t::version, revdate);
}

// ===================================================================== identities

qmx_identity_t *qmx_new_identity(void) {
    auto *id = new_rec<qmx_identity_t>();
    if (!id) {
        return nullptr;
    }
    dlq_createSQue(&id->baseQ);
    // The embedded link points back to its own identity, so once it is queued under a base,
    // reading its node gives the derived identity without a separate allocation.
    id->idlink.node = id;
    return id;
}

namespace {

// What an identity without an extra record or derived identities reads: a zero-filled header
// holds no nodes.
const dlq_hdr_t EMPTY_QUEUE{};

// A derived identity stands in a base's derivedQ either through its embedded idlink or
// through an allocated back-pointer (for its second and later bases).
qmx_identity_t *derived_of(qmx_backptr_t *ptr) {
    return static_cast<qmx_identity_t *>(ptr->node);
}

// Decides how a link is disposed of: the embedded one is part of the identity and must not be
// freed, an allocated one must be.
bool is_idlink(qmx_backptr_t *ptr) {
    qmx_identity_t *derived = derived_of(ptr);
    return derived && &derived->idlink == ptr;
}

// Forget every pointer from the derived identity's base statements to the base.
void clear_base_refs(qmx_identity_t *derived, const qmx_identity_t *base) {
    // A base statement whose pointer is cleared is skipped when the derived identity is freed
    // later, so it does not reach for a base that is gone.
    for (auto *b = dlq_firstRec<qmx_identity_base_t>(&derived->baseQ); b; b = dlq_nextRec(b)) {
        if (b->identity == base) {
            b->identity = nullptr;
        }
    }
}

}  // namespace

const dlq_hdr_t *qmx_get_identity_appinfoQ(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, &EMPTY_QUEUE);
    return qmx_stmt_extra_appinfoQ(identity->extra);
}

const dlq_hdr_t *qmx_get_identity_iffeatureQ(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, &EMPTY_QUEUE);
    return qmx_stmt_extra_iffeatureQ(identity->extra);
}

const dlq_hdr_t *qmx_get_identity_derivedQ(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, &EMPTY_QUEUE);
    // Callers get a queue they can walk even when nothing is derived. It is const and shared by
    // all such identities, so nothing may be put on it.
    return identity->derivedQ ? identity->derivedQ : &EMPTY_QUEUE;
}

status_t qmx_add_derived_identity(qmx_identity_t *base, qmx_identity_t *derived) {
    QMX_RET_IF_MISSING(!base || !derived, ERR_MISSING_PARAMETER);
    const dlq_hdr_t *que = qmx_get_identity_derivedQ(base);
    // Looks for the identity by address first, so listing it twice under one base has no effect.
    // The search takes longer the more identities the base has.
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
        if (ptr->node == derived) {
            return NO_ERR;
        }
    }
    return qmx_list_derived_identity(base, derived);
}

// Adds without looking for an existing entry, which saves the search for callers that know the
// identity is not listed yet. Others use qmx_add_derived_identity.
status_t qmx_list_derived_identity(qmx_identity_t *base, qmx_identity_t *derived) {
    QMX_RET_IF_MISSING(!base || !derived, ERR_MISSING_PARAMETER);
    // The embedded link can be on one queue only. For an identity with bases A and B, the link
    // serves A and a back-pointer is allocated for B.
    qmx_backptr_t *ptr = derived->linked ? qmx_new_backptr(derived) : &derived->idlink;
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The queue is created with the first derived identity, so identities that nothing derives
    // from do not carry one.
    if (!base->derivedQ) {
        base->derivedQ = dlq_createQue();
        if (!base->derivedQ) {
            // Only an allocated back-pointer is given back on failure; the embedded link belongs
            // to the identity.
            if (ptr != &derived->idlink) {
                qmx_free_backptr(ptr);
            }
            return ERR_INT_MALLOC_FAILED;
        }
    }
    dlq_enque(&ptr->qhdr, base->derivedQ);
    // The link is marked as used only once it is queued, so a failure above leaves it available
    // for the next base.
    if (ptr == &derived->idlink) {
        derived->linked = true;
    }
    return NO_ERR;
}

namespace {

// Takes the identity out of the derivedQ of every base still known, so that no base keeps
// a pointer into freed memory.
void unlink_from_bases(qmx_identity_t *identity) {
    for (auto *b = dlq_firstRec<qmx_identity_base_t>(&identity->baseQ); b; b = dlq_nextRec(b)) {
        if (!b->identity) {
            continue;
        }
        auto *ptr = dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(b->identity));
        while (ptr) {
            // The next entry is read before this one is removed and possibly freed.
            auto *nextptr = dlq_nextRec(ptr);
            if (ptr->node == identity) {
                dlq_remove(&ptr->qhdr);
                if (ptr != &identity->idlink) {
                    qmx_free_backptr(ptr);
                }
            }
            ptr = nextptr;
        }
    }
    // The loop above misses a base whose pointer in the base statement was cleared or never set.
    // The embedded link may still be queued there, so it is taken out here.
    if (dlq_onQueue(&identity->idlink.qhdr)) {
        dlq_remove(&identity->idlink.qhdr);
    }
    identity->idlink.node = nullptr;
    identity->linked = false;
}

// Identities derived from this one lose their link to it.
void release_derived(qmx_identity_t *identity) {
    if (!identity->derivedQ) {
        return;
    }
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(identity->derivedQ)) {
        qmx_identity_t *derived = derived_of(ptr);
        // This test reads the link, so it has to come before the link is freed.
        if (is_idlink(ptr)) {
            // The embedded link is free again and can serve another base of that identity.
            derived->linked = false;
        } else {
            qmx_free_backptr(ptr);
        }
        if (derived) {
            // Without this the derived identity would later look through the derivedQ of an
            // identity that no longer exists.
            clear_base_refs(derived, identity);
        }
    }
    dlq_destroyQue(identity->derivedQ);
    identity->derivedQ = nullptr;
}

}  // namespace

void qmx_free_identity(qmx_identity_t *identity) {
    QMX_VOID_QUIET_IF_MISSING(!identity);
    // Links are cut in both directions before anything is freed: upwards through the base
    // statements, which is why baseQ is emptied only later, and downwards through derivedQ.
    // Identities can therefore be freed in any order.
    unlink_from_bases(identity);
    release_derived(identity);
    free_strs(identity->name, identity->descr, identity->ref);
    clean_queue(&identity->baseQ, qmx_free_identity_base);
    qmx_free_stmt_extra(&identity->extra);
    qmx_mem_free(identity);
}

qmx_identity_base_t *qmx_new_identity_base(void) {
    return new_rec<qmx_identity_base_t>();
}

void qmx_free_identity_base(qmx_identity_base_t *base) {
    QMX_VOID_QUIET_IF_MISSING(!base);
    free_strs(base->prefix, base->name);
    qmx_mem_free(base);
}

qmx_identity_base_t *qmx_first_identity_base(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, nullptr);
    return dlq_firstRec<qmx_identity_base_t>(&identity->baseQ);
}

qmx_identity_base_t *qmx_next_identity_base(const qmx_identity_base_t *base) {
    QMX_RET_IF_MISSING(!base, nullptr);
    return dlq_nextRec(base);
}

uint32_t qmx_identity_base_count(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, 0);
    return dlq_count(&identity->baseQ);
}

qmx_identity_t *qmx_find_identity_que(const dlq_hdr_t *identityQ, const xmlChar *name) {
    QMX_RET_IF_MISSING(!identityQ || !name, nullptr);
    return find_by_text(identityQ, &qmx_identity_t::name, name);
}

// The module's own identities come first and hide one of the same name in a submodule or in the
// main module.
qmx_identity_t *qmx_find_identity(qmx_module_t *mod, const xmlChar *name, boolean allinc) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    if (auto *id = qmx_find_identity_que(&mod->identityQ, name)) {
        return id;
    }
    // The own queue has been searched by now, so the second function covers only the submodules
    // and the main module.
    return qmx_find_identity_included(mod, name, allinc);
}

// For callers that have already dealt with the module's own identities. Submodules are searched
// before the main module.
qmx_identity_t *qmx_find_identity_included(qmx_module_t *mod, const xmlChar *name, boolean allinc) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    if (!allinc && mod->langver != 1) {
        allinc = true;  // YANG 1.1: every submodule of the module is visible
    }
    qmx_module_t *top = top_of_chain(mod);
    if (allinc) {
        for (auto *node = dlq_firstRec<yang_node_t>(&top->allincQ); node; node = dlq_nextRec(node)) {
            if (node->submod && node->submod != mod) {  // the own queue was searched, or is indexed
                if (auto *id = qmx_find_identity_que(&node->submod->identityQ, name)) {
                    return id;
                }
            }
        }
    } else {
        // In YANG version 1 a module sees only what it includes itself, so its own include
        // statements are followed instead of the full list.
        for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
            // The submodule is resolved on first use and kept in the include record. An include
            // whose submodule is not loaded is passed over without an error.
            if (!inc->submod) {
                yang_node_t *node = find_inc_node(&top->allincQ, inc->submodule, inc->revision);
                if (!node || !node->submod) {
                    continue;
                }
                inc->submod = node->submod;
            }
            if (auto *id = qmx_find_identity_que(&inc->submod->identityQ, name)) {
                return id;
            }
        }
    }
    // A submodule also sees the identities of its main module. For a main module this queue was
    // the caller's first step, so nothing is left to search.
    if (mod != top) {
        return qmx_find_identity_que(&top->identityQ, name);
    }
    return nullptr;
}

uint16_t qmx_get_identity_nsid(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, 0);
    return identity->nsid;
}

boolean qmx_get_identity_conditional(const qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, false);
    // An identity is conditional when it has at least one if-feature statement; whether the
    // feature is enabled is not looked at.
    return !dlq_isEmpty(qmx_get_identity_iffeatureQ(identity));
}

void qmx_for_all_identities(qmx_module_t *mod, qmx_identity_cbfn_t cbfn, void *cookie) {
    QMX_VOID_IF_MISSING(!mod || !cbfn);
    // The next record is read after the callback returns, so the callback must not free or unlink
    // the identity it is given. A false result ends the whole walk, submodules included.
    for (auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        if (!cbfn(id, cookie)) {
            return;
        }
    }
    qmx_module_t *top = top_of_chain(mod);
    for (auto *node = dlq_firstRec<yang_node_t>(&top->allincQ); node; node = dlq_nextRec(node)) {
        if (!node->submod || node->submod == mod) {
            continue;  // a submodule's own identities were passed above
        }
        for (auto *id = dlq_firstRec<qmx_identity_t>(&node->submod->identityQ); id; id = dlq_nextRec(id)) {
            if (!cbfn(id, cookie)) {
                return;
            }
        }
    }
}

void qmx_find_all_identities(qmx_identity_t *identity, qmx_identity_cbfn_t cbfn, void *cookie) {
    QMX_VOID_IF_MISSING(!identity || !cbfn);
    // Depth-first, each identity before those derived from it. Derivation chains come from
    // module text, possibly a device's, so their depth is not ours to bound: the walk keeps
    // its own stack (one cursor into each derivedQ on the way down) instead of recursing.
    // An identity reached through two of its bases is passed once. Both containers draw
    // from one arena, so the walk does not allocate per identity.
    std::array<std::byte, 2048> initial;
    // Starts with the 2048 bytes on the stack and turns to the heap only when they are used up.
    // Nothing is given back before the function returns, so memory grows with the number of
    // identities seen.
    std::pmr::monotonic_buffer_resource arena(initial.data(), initial.size());
    std::pmr::unordered_set<const qmx_identity_t *> seen(&arena);
    std::pmr::vector<qmx_backptr_t *> cursors(&arena);
    // The starting identity counts as seen, so it is not passed to the callback and a derivation
    // loop that leads back to it comes to an end.
    seen.insert(identity);
    cursors.push_back(dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(identity)));
    while (!cursors.empty()) {
        qmx_backptr_t *ptr = cursors.back();
        // A null cursor means that this derivedQ is finished; the walk goes back to the level
        // above.
        if (!ptr) {
            cursors.pop_back();
            continue;
        }
        // The cursor moves on before the callback and before the push below, which may move the
        // vector's storage. With B and C derived from A, and D from both, the callback gets B, D,
        // C, and D is skipped under C.
        cursors.back() = dlq_nextRec(ptr);
        qmx_identity_t *derived = derived_of(ptr);
        if (!derived || !seen.insert(derived).second) {
            continue;
        }
        if (!cbfn(derived, cookie)) {
            return;
        }
        // The children of this identity are visited next, before its remaining siblings, which
        // keeps the order depth-first.
        cursors.push_back(dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(derived)));
    }
}

// ===================================================================== type names

qmx_typname_t *qmx_new_typname(void) {
    return new_rec<qmx_typname_t>();
}

void qmx_free_typname(qmx_typname_t *typnam) {
    QMX_VOID_QUIET_IF_MISSING(!typnam);
    free_str(typnam->text);
    qmx_mem_free(typnam);
}

const xmlChar *qmx_find_typname(const typ_template_t *typdef, const dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!typdef || !que, nullptr);
    for (auto *tn = dlq_firstRec<qmx_typname_t>(que); tn; tn = dlq_nextRec(tn)) {
        // Compared by address: a different typedef record of the same name does not match.
        if (tn->typ == typdef) {
            return tn->typname;
        }
    }
    return nullptr;
}

const typ_template_t *qmx_find_typname_type(const dlq_hdr_t *que, const xmlChar *typname) {
    QMX_RET_IF_MISSING(!que || !typname, nullptr);
    const qmx_typname_t *tn = find_by_text(que, &qmx_typname_t::typname, typname);
    return tn ? tn->typ : nullptr;
}

void qmx_clean_typnameQ(dlq_hdr_t *que) {
    clean_queue(que, qmx_free_typname);
}

// ===================================================================== namespaces

namespace {

status_t register_failed(qmx_module_t *mod, const char *word, status_t res) {
    // Called with the result of each registration step, successful or not: NO_ERR passes through
    // silently, and an error is logged once and returned unchanged.
    if (res != NO_ERR) {
        log_error("\nqmx reg: Module '%s' %s namespace '%s' failed (%s)", str_or_empty(mod->name), word,
                  str_or_empty(mod->ns), status_text(res));
    }
    return res;
}

const xmlChar *reg_prefix(const qmx_module_t *mod) {
    // A numbered replacement, when the module was given one, takes the place of its own prefix in
    // the namespace registry.
    return mod->xmlprefix ? mod->xmlprefix : mod->prefix;
}

// The URI is registered for good already: the module takes the namespace over, unless
// the namespace belongs to another module.
status_t take_over_namespace(qmx_module_t *mod, xmlns_t *nsrec, boolean tempmod, boolean isnc) {
    if (!tempmod) {
        xmlns_id_t id = nsrec->ns_id;
        // These namespaces stay with the library. The module keeps the id it was given by
        // preliminary_nsid and the record is not changed.
        if (isnc || id == xmlns_xs_id() || id == xmlns_xsi_id() || id == xmlns_xml_id()) {
            return NO_ERR;
        }
        // A namespace the library only claimed for itself belongs to the first module that
        // declares it; the library goes on using it under the same id.
        if (xmlns_reserved_free(id)) {
            if (status_t res = xmlns_adopt_reserved_ns(id, mod->name, mod); res != NO_ERR) {
                return register_failed(mod, "adopting", res);
            }
        }
        // The same module name is accepted, so a module can be loaded again or in another
        // revision. A different name is refused, except where the holder is tesk-qmx.
        if (nsrec->ns_module && xml_strcmp(nsrec->ns_module, mod->name) != 0 &&
            xml_strcmp(nsrec->ns_module, to_xml("tesk-qmx")) != 0) {
            log_error(
                "\nError: Module '%s' registering duplicate namespace '%s'\n    registered by module '%s'",
                str_or_empty(mod->name), str_or_empty(mod->ns), to_char(nsrec->ns_module));
            return ERR_DUPLICATE_NAMESPACE;
        }
        if (qmx_sm_cxt_active()) {
            // Inside a mount point the first module keeps the namespace; later ones share it.
            if (nsrec->ns_mod != mod) {
                nsrec->ns_shared = true;
            }
            nsrec->ns_unloaded = false;
            return NO_ERR;
        }
    }
    // The record now points to the most recent module of this URI, and the unloaded mark is lifted
    // because the namespace is in use again.
    mod->nsid = nsrec->ns_id;
    nsrec->ns_mod = mod;
    nsrec->ns_unloaded = false;
    return NO_ERR;
}

// Binds the module to its URI once its prefix is settled (no conflict left).
status_t bind_namespace(qmx_module_t *mod, boolean tempmod, boolean isnc) {
    // Three cases follow: a permanent record is taken over, a temporary one is converted under its
    // existing id, and an unknown URI is registered as new.
    xmlns_t *nsrec = def_reg_find_ns(mod->ns);
    if (nsrec && !nsrec->ns_temp) {
        return take_over_namespace(mod, nsrec, tempmod, isnc);
    }
    if (nsrec) {
        mod->nsid = nsrec->ns_id;
        if (isnc) {
            return NO_ERR;
        }
        status_t res =
            xmlns_convert_temp_ns(nsrec->ns_id, reg_prefix(mod), mod->name, tempmod ? nullptr : mod);
        return register_failed(mod, "converting temporary", res);
    }
    if (isnc) {
        return NO_ERR;
    }
    xmlns_id_t id = 0;
    // The new id is received in a local variable and copied on success only, so a failed
    // registration leaves mod->nsid as it was.
    status_t res = xmlns_register_ns(mod->ns, reg_prefix(mod), mod->name, tempmod ? nullptr : mod, &id);
    if (res == NO_ERR) {
        mod->nsid = id;
    }
    return register_failed(mod, "registering", res);
}

// The id of the NETCONF namespace while another module, the library's stand-in for the
// NETCONF base module, holds it; else 0. The well-known id is not cached when the stand-in took
// over a URI met in input first, so the record is asked.
xmlns_id_t standin_nc_id(const qmx_module_t *mod) {
    const xmlns_t *nsrec = def_reg_find_ns(to_xml(XMLNS_NC_URN));
    const bool other =
        nsrec && !nsrec->ns_temp && nsrec->ns_module && xml_strcmp(nsrec->ns_module, mod->name) != 0;
    return other ? nsrec->ns_id : 0;
}

// The id the module's namespace has before anything is registered. While the stand-in holds
// the NETCONF namespace, the NETCONF base module shares it and never changes the registry;
// without it the base module registers the namespace like any other.
xmlns_id_t preliminary_nsid(const qmx_module_t *mod, boolean *isnc) {
    if (xml_strcmp(mod->name, to_xml("xsd")) == 0) {
        return xmlns_xs_id();
    }
    if (xml_strcmp(mod->name, to_xml("ietf-netconf")) == 0) {
        if (const xmlns_id_t id = standin_nc_id(mod)) {
            *isnc = true;
            return id;
        }
    }
    return xmlns_find_ns_by_module(mod->name);
}

// The name of another module whose namespace in use has the module's prefix, else null.
const xmlChar *prefix_owner(const qmx_module_t *mod) {
    // A module without a prefix cannot conflict, and id 0 means that no namespace has the prefix.
    xmlns_id_t pid = mod->prefix ? xmlns_find_ns_by_prefix(mod->prefix) : 0;
    if (pid && xmlns_reserved_free(pid) && xml_strcmp(xmlns_get_ns_name(pid), mod->ns) == 0) {
        return nullptr;  // the module is about to take that namespace over
    }
    const xmlChar *othermod = pid ? xmlns_get_module(pid) : nullptr;
    // A namespace of the same module name is no conflict, so reloading a module or adding another
    // revision keeps its prefix.
    return (othermod && xml_strcmp(othermod, mod->name) != 0) ? othermod : nullptr;
}

void report_duplicate_prefix(qmx_module_t *mod, const xmlChar *othermod) {
    // The report depends on the settings and says nothing about success: even when it is raised to
    // an error, the caller goes on to assign a replacement prefix.
    if (!qmx_threads_enabled() || !qmx_warning_enabled(WARN_DUPLICATE_PREFIX)) {
        return;
    }
    if (qmx_warning_elevated(WARN_DUPLICATE_PREFIX)) {
        log_error("\nError: prefix '%s' already in use by module '%s'", to_char(mod->prefix),
                  to_char(othermod));
    } else {
        log_warn("\nWarning: prefix '%s' already in use by module '%s'", to_char(mod->prefix),
                 to_char(othermod));
    }
    qmx_print_errormsg_ex(nullptr, mod, WARN_DUPLICATE_PREFIX, nullptr, 0, false);
}

// Gives the module the first of prefix1 ... prefix9999 that no namespace in use has, as
// the prefix of its XML output.
status_t assign_xmlprefix(qmx_module_t *mod) {
    // The extra 24 bytes hold the digits of the number, at most 10 for 32 bits, and the
    // terminating zero.
    size_t buflen = xml_strlen(mod->prefix) + 24;
    auto *buf = static_cast<char *>(qmx_mem_alloc(buflen));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    // This is a reference into the remembered numbers, so the loop's progress is kept for the next
    // module with this prefix. If if1 and if2 are taken, if3 is assigned and the next search
    // begins at 3.
    uint32_t &number = first_untried_number(mod->prefix);
    for (; number <= 9999; number++) {
        snprintf(buf, buflen, "%s%u", to_char(mod->prefix), number);
        if (xmlns_find_ns_by_prefix(to_xml(buf)) == 0) {
            break;
        }
    }
    // The count stays at 10000, so further modules with this prefix fail without trying every
    // number again, until some prefix becomes free.
    if (number > 9999) {
        log_error("\nError: could not assign module prefix");
        qmx_print_errormsg_ex(nullptr, mod, ERR_OPERATION_FAILED, nullptr, 0, false);
        qmx_mem_free(buf);
        return ERR_OPERATION_FAILED;
    }
    if (qmx_threads_enabled() && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        log_debug("\nRemapped duplicate prefix '%s' to '%s' for module '%s'", to_char(mod->prefix), buf,
                  to_char(mod->name));
    }
    free_str(mod->xmlprefix);
    // The module now owns the buffer and frees it with its other texts.
    mod->xmlprefix = to_xml(buf);
    return NO_ERR;
}

}  // namespace

// Settles the prefix first and binds the URI afterwards, because the registry record stores the
// prefix that the module's XML output will use.
status_t qmx_add_namespace_to_registry(qmx_module_t *mod, boolean tempmod) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    if (!mod->ismod) {
        // A submodule has no namespace of its own and takes the id of its top module, which must
        // therefore have been registered before.
        mod->nsid = top_of_chain(mod)->nsid;
        return NO_ERR;
    }
    if (!mod->ns || !mod->name) {
        return ERR_OPERATION_FAILED;
    }

    boolean isnc = false;
    mod->nsid = preliminary_nsid(mod, &isnc);
    // Temporary modules and the NETCONF base module that shares its namespace are not checked for
    // a prefix conflict.
    const xmlChar *othermod = (!tempmod && !isnc) ? prefix_owner(mod) : nullptr;
    if (!othermod) {
        return bind_namespace(mod, tempmod, isnc);
    }
    // The prefix is taken by another module: keep the own prefix for the module text and
    // give its XML output a numbered replacement.
    report_duplicate_prefix(mod, othermod);
    status_t res = assign_xmlprefix(mod);
    // Both flags are false here: a conflict is only looked for when the module is neither
    // temporary nor sharing the NETCONF namespace.
    return res != NO_ERR ? res : bind_namespace(mod, false, false);
}

// ===================================================================== saved deviations

qmx_save_deviations_t *qmx_new_save_deviations(qmx_module_t *devmod, boolean mode) {
    QMX_RET_IF_MISSING(!devmod, nullptr);
    auto *savedev = new_rec<qmx_save_deviations_t>();
    if (savedev) {
        // The deviation module is borrowed; freeing this record leaves it alone.
        savedev->devmod = devmod;
        savedev->mode = mode;
        dlq_createSQue(&savedev->lentQ);
    }
    return savedev;
}

void qmx_free_save_deviations(qmx_save_deviations_t *savedev) {
    if (savedev) {
        clean_queue(&savedev->lentQ, qmx_free_lent_deviation);
        qmx_mem_free(savedev);
    }
}

// Returns true only when the entry is on the queue. If memory runs out, what was allocated is
// freed and the saved record is unchanged.
boolean qmx_lend_deviation(qmx_save_deviations_t *savedev, const xmlChar *targmod, const qmx_error_t *pos) {
    QMX_RET_IF_MISSING(!savedev || !targmod || !pos, false);
    auto *lent = new_rec<qmx_lent_deviation_t>();
    if (!lent) {
        return false;
    }
    // The name is copied, and of the position only line and column are kept, so the entry does not
    // depend on the caller's data.
    lent->targmod = xml_strdup(targmod);
    if (!lent->targmod) {
        qmx_mem_free(lent);
        return false;
    }
    lent->linenum = pos->linenum;
    lent->linepos = pos->linepos;
    dlq_enque(&lent->qhdr, &savedev->lentQ);
    return true;
}

void qmx_free_lent_deviation(qmx_lent_deviation_t *lent) {
    if (lent) {
        qmx_mem_free(lent->targmod);
        qmx_mem_free(lent);
    }
}

void qmx_clean_save_deviationsQ(dlq_hdr_t *savedevQ) {
    clean_queue(savedevQ, qmx_free_save_deviations);
}

namespace {

// The record itself or the first one after it whose deviation module has the name.
qmx_save_deviations_t *savedev_named(qmx_save_deviations_t *savedev, const xmlChar *modname) {
    // Also used to continue a search: passing the record after a match gives the next one of the
    // same name, as the revision count below does.
    while (savedev && !(savedev->devmod && xml_strcmp(savedev->devmod->name, modname) == 0)) {
        savedev = dlq_nextRec(savedev);
    }
    return savedev;
}

}  // namespace

qmx_save_deviations_t *qmx_find_save_deviations(const xmlChar *devmodule, const dlq_hdr_t *savedevQ) {
    QMX_RET_IF_MISSING(!devmodule || !savedevQ, nullptr);
    return savedev_named(dlq_firstRec<qmx_save_deviations_t>(savedevQ), devmodule);
}

void qmx_save_deviation_module(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    ready_queues();
    mod->supported = true;
    // The module joins this queue through the same link field as any other module queue, so it
    // must not be on another queue when it is passed in.
    dlq_enque(&mod->qhdr, &deviation_modQ);
}

dlq_hdr_t *qmx_get_deviation_modQ(void) {
    ready_queues();
    return &deviation_modQ;
}

boolean qmx_ok_skip_deviation_module(const xmlChar *modname, const dlq_hdr_t *savedevQ) {
    QMX_RET_IF_MISSING(!modname, false);
    // The modes tested here need the module itself, so it is not skipped even when its deviations
    // were saved.
    if (qmx_threads_enabled() || qmx_get_cache_attr_objects() || !savedevQ) {
        return false;
    }
    return qmx_find_save_deviations(modname, savedevQ) != nullptr;
}

uint32_t qmx_dev_revision_count_que(dlq_hdr_t *resultQ, const dlq_hdr_t *savedevQ, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!resultQ || !savedevQ || !modname, 0);
    uint32_t count = 0;
    for (auto *savedev = savedev_named(dlq_firstRec<qmx_save_deviations_t>(savedevQ), modname); savedev;
         savedev = savedev_named(dlq_nextRec(savedev), modname)) {
        // The back-pointer refers to the version text inside the deviation module and does not own
        // it. The result queue is therefore emptied with qmx_clean_backptrQ, and before those
        // modules are freed.
        if (qmx_backptr_t *ptr = qmx_new_backptr(savedev->devmod->version)) {
            dlq_enque(&ptr->qhdr, resultQ);
        }
        count++;
    }
    return count;
}

// ===================================================================== back-pointers

qmx_backptr_t *qmx_new_backptr(void *node) {
    // The node is stored as given and not owned by the back-pointer. A queue whose nodes were
    // allocated for it is emptied with qmx_clean_mbackptrQ instead.
    auto *ptr = new_rec<qmx_backptr_t>();
    if (ptr) {
        ptr->node = node;
    }
    return ptr;
}

void qmx_free_backptr(qmx_backptr_t *ptr) {
    if (ptr) {
        qmx_mem_free(ptr);
    }
}

void qmx_clean_backptrQ(dlq_hdr_t *backptrQ) {
    clean_queue(backptrQ, qmx_free_backptr);
}

void qmx_free_mbackptr(qmx_backptr_t *ptr) {
    QMX_VOID_QUIET_IF_MISSING(!ptr);
    // Unlike qmx_free_backptr this frees the node as well, so the node must come from the
    // library's allocator, like the name copies that set_mod_augment queues.
    if (ptr->node) {
        qmx_mem_free(ptr->node);
    }
    qmx_mem_free(ptr);
}

void qmx_clean_mbackptrQ(dlq_hdr_t *backptrQ) {
    clean_queue(backptrQ, qmx_free_mbackptr);
}

qmx_backptr_t *qmx_first_backptr(const dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!que, nullptr);
    return dlq_firstRec<qmx_backptr_t>(que);
}

const qmx_backptr_t *qmx_first_const_backptr(const dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!que, nullptr);
    return dlq_firstRec<qmx_backptr_t>(que);
}

qmx_backptr_t *qmx_last_backptr(const dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!que, nullptr);
    return dlq_lastRec<qmx_backptr_t>(que);
}

qmx_backptr_t *qmx_next_backptr(const qmx_backptr_t *curptr) {
    QMX_RET_IF_MISSING(!curptr, nullptr);
    return dlq_nextRec(curptr);
}

const qmx_backptr_t *qmx_next_const_backptr(const qmx_backptr_t *curptr) {
    QMX_RET_IF_MISSING(!curptr, nullptr);
    return dlq_nextRec(curptr);
}

qmx_backptr_t *qmx_prev_backptr(const qmx_backptr_t *curptr) {
    QMX_RET_IF_MISSING(!curptr, nullptr);
    return dlq_prevRec(curptr);
}

void *qmx_get_backptr_node(qmx_backptr_t *ptr) {
    QMX_RET_IF_MISSING(!ptr, nullptr);
    return ptr->node;
}

const void *qmx_get_const_backptr_node(const qmx_backptr_t *ptr) {
    QMX_RET_IF_MISSING(!ptr, nullptr);
    return ptr->node;
}

void qmx_remove_backptr(qmx_backptr_t *ptr) {
    QMX_VOID_IF_MISSING(!ptr);
    // Only unlinks the back-pointer; the caller still has to free it. One that is on no queue is
    // left as it is.
    if (dlq_onQueue(&ptr->qhdr)) {
        dlq_remove(&ptr->qhdr);
    }
}

qmx_backptr_t *qmx_find_backptr(const dlq_hdr_t *que, const void *node) {
    QMX_RET_IF_MISSING(!que || !node, nullptr);
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
        // Compared by address, so a copy of the same text or record is not found.
        if (ptr->node == node) {
            return ptr;
        }
    }
    return nullptr;
}

// ===================================================================== object pointers, object callbacks

qmx_backptr_t *qmx_first_objptr(void) {
    // With the setting off there is nothing to walk, so null ends a caller's loop before it
    // starts.
    if (!qmx_get_use_objptrs()) {
        return nullptr;
    }
    return dlq_firstRec<qmx_backptr_t>(qmx_get_objptrQ());
}

qmx_backptr_t *qmx_next_objptr(const qmx_backptr_t *ptr) {
    QMX_RET_IF_MISSING(!ptr, nullptr);
    // Asked again at each step, so a walk ends early if the setting is turned off in between.
    if (!qmx_get_use_objptrs()) {
        return nullptr;
    }
    return dlq_nextRec(ptr);
}

status_t qmx_set_yang_obj_callback(qmx_yang_obj_cbfn_t cbfn) {
    QMX_RET_IF_MISSING(!cbfn, ERR_MISSING_PARAMETER);
    return set_callback(yang_obj_cbs, cbfn);
}

void qmx_clear_yang_obj_callback(qmx_yang_obj_cbfn_t cbfn) {
    QMX_VOID_IF_MISSING(!cbfn);
    clear_callback(yang_obj_cbs, cbfn);
}

void qmx_invoke_yang_obj_callbacks(qmx_module_t *mod, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!mod || !obj);
    for (int i = 0; i < QMX_MAX_YANG_OBJ_CB; i++) {
        // Runs in slot order, which is the order of registration unless a cleared slot was filled
        // again.
        if (yang_obj_cbs.slots[i]) {
            log_debug2("\nqmx: Invoking YANG object callback (slot %d)", i);
            yang_obj_cbs.slots[i](mod, obj);
        }
    }
}

// ===================================================================== augmenting modules

status_t set_mod_augment(qmx_module_t *augmented, qmx_module_t *augmenting) {
    QMX_RET_IF_MISSING(!augmented || !augmenting, ERR_MISSING_PARAMETER);
    // Both sides are reduced to their top modules, so an augment written in a submodule is
    // recorded under its main module's name.
    qmx_module_t *augmod = top_of_chain(augmented);
    qmx_module_t *mod = top_of_chain(augmenting);
    if (!mod->name) {
        return ERR_MISSING_PARAMETER;
    }

    // The names are kept in ascending order: with a and c queued, b goes ahead of c. Null means
    // that no greater name was found and the new one goes to the end.
    qmx_backptr_t *before = nullptr;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&augmod->augmodQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (!ptr->node) {
            return ERR_OPERATION_FAILED;
        }
        int ret = xml_strcmp(mod->name, static_cast<const xmlChar *>(ptr->node));
        // Each augmenting module is listed once, however many augments it has.
        if (ret == 0) {
            return NO_ERR;
        }
        if (ret < 0) {
            before = ptr;
            break;
        }
    }
    // The name is copied because the augmenting module may be freed before the augmented one. The
    // copy belongs to the back-pointer and is freed by qmx_clean_mbackptrQ.
    xmlChar *name = xml_strdup(mod->name);
    if (!name) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_backptr_t *rec = qmx_new_backptr(name);
    if (!rec) {
        qmx_mem_free(name);
        return ERR_INT_MALLOC_FAILED;
    }
    if (before) {
        dlq_insertAhead(&rec->qhdr, &before->qhdr);
    } else {
        dlq_enque(&rec->qhdr, &augmod->augmodQ);
    }
    return NO_ERR;
}

status_t qmx_walk_augmod(qmx_module_t *mod, void *context, qmx_augmod_cbfn_t cbfn, void *cookie) {
    QMX_RET_IF_MISSING(!mod || !context || !cbfn, ERR_MISSING_PARAMETER);
    // Augmenting modules are recorded on the top module, so a submodule has nothing to walk, and
    // that is no error.
    if (!mod->ismod) {
        return NO_ERR;
    }
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&mod->augmodQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (!ptr->node) {
            return ERR_OPERATION_FAILED;
        }
        // A false result from the callback stops the walk and is reported as ERR_OPERATION_FAILED,
        // so a caller cannot tell an early stop from an error by the status.
        if (!cbfn(mod, context, static_cast<const xmlChar *>(ptr->node), cookie)) {
            return ERR_OPERATION_FAILED;
        }
    }
    return NO_ERR;
}

// ===================================================================== deferred freeing

void qmx_set_defer_module_free(void) {
    // There is no call to switch this off again; qmx_registry_cleanup does it just before it frees
    // the parked modules.
    defer_free = true;
}

boolean qmx_get_defer_module_free(void) {
    return defer_free;
}

yang_node_t *yang_find_node(const dlq_hdr_t *que, const xmlChar *name, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    for (auto *node = dlq_firstRec<yang_node_t>(que); node; node = dlq_nextRec(node)) {
        if (!node->name || xml_strcmp(node->name, name) != 0) {
            continue;
        }
        // Only two known and different dates exclude a node. Asking for 2021 accepts a node
        // without a revision but not one of 2020, and the first acceptable node in queue order is
        // returned.
        if (revision && node->revision && xml_strcmp(node->revision, revision) != 0) {
            continue;
        }
        return node;
    }
    return nullptr;
}
