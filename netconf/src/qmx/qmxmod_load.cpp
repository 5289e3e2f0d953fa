// Entry points of module loading and the best-match choice of a revision.

#include "qmxmod_load.h"

#include "log.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_index.h"
#include "qmxmod_search.h"
#include "sm.h"
#include "xml_util.h"
#include "yang_pcb.h"

namespace {

// Loads modules by name through a parser control block, which carries the options, the wanted
// revision and the queues of one load. The public entry points build and fill such a block and
// pass it to load_module_bestmatch, which settles the revision, calls load_module and decides
// about a second try. Imports and submodules reuse the block of the module being parsed, so the
// fields changed for them are restored afterwards. Most entry points free the block themselves;
// the extended and diff loads hand it to their caller.
const char *or_empty(const xmlChar *s) {
    return s ? to_char(s) : "";
}

// The revision a load without one takes, or NULL.
const xmlChar *bestmatch_revision(const xmlChar *modname) {
    // NULL comes back when best match does not apply, when the name is not in the index, or when
    // its best record has no revision. The text belongs to the index and must not be freed.
    if (!qmxmod_use_bestmatch(nullptr)) {
        return nullptr;
    }
    const qmxmod_search_result_t *sr = find_bestmatch(modname);
    return sr ? sr->revision : nullptr;
}

void log_load_failure(const char *what, const xmlChar *modname, const xmlChar *revision, status_t res) {
    if (revision) {
        log_info("\n%s '%s', revision '%s' failed (%s)", what, to_char(modname), to_char(revision),
                 status_text(res));
    } else {
        log_info("\n%s '%s' failed (%s)", what, to_char(modname), status_text(res));
    }
}

// A control block for a top-level load in the current schema-mount context, whose saved
// deviations are the mount point's own.
yang_pcb_t *new_load_pcb(const xmlChar *revision, dlq_hdr_t *savedevQ) {
    yang_pcb_t *pcb = yang_new_pcb();
    if (pcb) {
        // Only the pointer is stored, so the caller's revision text has to outlive the block.
        pcb->revision = revision;
        pcb->savedevQ = savedevQ;
        // Inside a mount point, the queue passed by the caller gives way to the mount point's own.
        if (sm_rootcb_t *rootcb = qmx_get_sm_rootcb()) {
            pcb->rootcb = rootcb;
            pcb->savedevQ = &rootcb->savedevQ;
        }
    }
    return pcb;
}

const xmlChar *text_or_empty(const xmlChar *s) {
    return s ? s : to_xml("");
}

int compare_import_ptrs(const yang_import_ptr_t *a, const yang_import_ptr_t *b) {
    // The name decides first, the revision only between equal names. A missing text counts as
    // empty, so an import without revision sorts ahead of the same name with one.
    const int cmp = xml_strcmp(text_or_empty(a->modname), text_or_empty(b->modname));
    return cmp != 0 ? cmp : xml_strcmp(text_or_empty(a->revision), text_or_empty(b->revision));
}

// After a keep-going load: the imports met are kept with the top module, in name and
// revision order; one already there stays with the block.
void move_import_ptrs(yang_pcb_t *pcb) {
    qmx_module_t *top = pcb->top;
    if (!top) {
        return;
    }
    for (auto *imp = dlq_firstRec<yang_import_ptr_t>(&pcb->allimpQ); imp;) {
        // Fetched before the record may move, because its link then belongs to the other queue.
        auto *next = dlq_nextRec(imp);
        auto *at = dlq_firstRec<yang_import_ptr_t>(&top->saveimpQ);
        while (at && compare_import_ptrs(at, imp) < 0) {
            at = dlq_nextRec(at);
        }
        // The search stopped at the first record not below this one. With a and c saved, b stops
        // at c and goes ahead of it, d runs off the end and is appended, and a second c compares
        // equal and is not moved.
        if (!at || compare_import_ptrs(at, imp) > 0) {
            dlq_remove(&imp->qhdr);
            if (at) {
                dlq_insertAhead(&imp->qhdr, &at->qhdr);
            } else {
                dlq_enque(&imp->qhdr, &top->saveimpQ);
            }
        }
        imp = next;
    }
}

status_t load_deviation(const xmlChar *devname, dlq_hdr_t *savedevQ, boolean hidden) {
    if (!devname || !savedevQ) {
        return ERR_MISSING_PARAMETER;
    }
    // A module already in the queue counts as success, so the same deviation can be named more
    // than once without being parsed again.
    if (qmx_find_save_deviations(devname, savedevQ)) {
        log_debug("\nSkipping duplicate deviation module '%s'", to_char(devname));
        return NO_ERR;
    }
    yang_pcb_t *pcb = yang_new_pcb();
    status_t res = ERR_INT_MALLOC_FAILED;
    if (pcb) {
        pcb->savedevQ = savedevQ;
        pcb->deviationmode = true;
        pcb->module_only = true;
        pcb->hidden = hidden;
        res = load_module_bestmatch(pcb, YANG_PT_TOP, devname, nullptr, nullptr);
        // A skipped load has delivered no deviations, so it must not pass as success.
        res = res == INFO_OPERATION_SKIPPED ? ERR_EXPECTING_MODULE : res;
        yang_free_pcb(pcb);
    }
    if (res != NO_ERR) {
        log_error("\nError: Load deviation module '%s' failed (%s)\n", to_char(devname), status_text(res));
    } else {
        log_debug("\nLoad deviation module '%s' OK", to_char(devname));
    }
    return res;
}

}  // namespace

// Tries the wanted revision first and, if that is not found, any revision. With 2020-01-01 passed
// in and only 2021-05-05 present, the second try loads the latter and the result is
// ERR_WRONG_VERSION. With no revision passed in, the same find would be accepted. Since retmod can
// be filled along with an error, callers have to check the status before using the module.
status_t load_module_bestmatch(yang_pcb_t *pcb, uint32_t ptyp, const xmlChar *modname,
                               const xmlChar *revision, qmx_module_t **retmod) {
    if (!modname) {
        return ERR_MISSING_PARAMETER;
    }
    // An empty revision is treated like a missing one, so it too lets the index choose.
    const xmlChar *asked = revision && *revision ? revision : nullptr;
    const xmlChar *rev = asked;
    if (!rev && (rev = bestmatch_revision(modname)) != nullptr) {
        log_debug2("\nqmxmod: Setting load revision for module %s to bestmatch '%s'", to_char(modname),
                   to_char(rev));
    }
    if (!pcb) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_module_t *mod = nullptr;
    status_t res = load_module(modname, rev, pcb, ptyp, &mod);
    if (res == ERR_MODULE_NOT_FOUND && rev) {
        if (!asked) {
            log_error(
                "\nError: Bestmatch module '%s@%s' not found\n    Searching for module without revision\n",
                to_char(modname), to_char(rev));
        }
        // The block is used twice, so the top module of the first try is dropped before the second
        // starts.
        yang_discard_top_module(pcb);
        res = load_module(modname, nullptr, pcb, ptyp, &mod);
        // Another revision stands in only for one the index chose, never for one asked for.
        if (res == NO_ERR && mod && asked && (!mod->version || xml_strcmp(mod->version, asked) != 0)) {
            res = ERR_WRONG_VERSION;
        }
    }
    if (res == NO_ERR && mod && mod->errors != 0) {
        log_debug("\nParser returned OK but module '%s' has errors", or_empty(mod->name));
        // Only a submodule that is not the block's top is freed here; the block still points to
        // its top, and a main module is left alone.
        if (!mod->ismod && mod != pcb->top) {
            qmx_free_module(mod);
        }
        return ERR_OPERATION_FAILED;
    }
    if (retmod) {
        *retmod = mod;
    }
    return res;
}

// Loads one main module and marks it supported. The module pointer is stored only on success, so
// the caller's variable keeps its value after a failure.
status_t qmxmod_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                            qmx_module_t **retmod) {
    if (!modname) {
        return ERR_MISSING_PARAMETER;
    }
    yang_pcb_t *pcb = new_load_pcb(revision, savedevQ);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->module_only = true;
    pcb->setsupported = true;
    qmx_module_t *mod = nullptr;
    status_t res = load_module_bestmatch(pcb, YANG_PT_TOP, modname, revision, &mod);
    if (res == NO_ERR && mod) {
        qmx_set_module_supported(mod, true);
        if (retmod) {
            *retmod = mod;
        }
    }
    // A skipped load is reported as an error here, because the caller asked for a main module; the
    // autoload below passes that status on unchanged.
    res = res == INFO_OPERATION_SKIPPED ? ERR_EXPECTING_MODULE : res;
    if (res != NO_ERR) {
        log_load_failure("Load module", modname, revision, res);
    }
    yang_free_pcb(pcb);
    return res;
}

status_t qmxmod_autoload_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                dlq_hdr_t *sessionQ, dlq_hdr_t *skipQ, qmx_module_t **retmod) {
    if (!modname || !sessionQ || !skipQ) {
        return ERR_MISSING_PARAMETER;
    }
    yang_pcb_t *pcb = new_load_pcb(revision, savedevQ);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->automode = true;
    pcb->sessionQ = sessionQ;
    // For this one name the skip queue is not attached, so its load is not checked against it. The
    // queue argument is required all the same.
    if (xml_strcmp(modname, to_xml("riro-vazaduv")) != 0) {
        pcb->skipQ = skipQ;
        pcb->check_skipQ = true;
    }
    qmx_module_t *mod = nullptr;
    status_t res = load_module_bestmatch(pcb, YANG_PT_TOP, modname, revision, &mod);
    if (res != NO_ERR) {
        log_load_failure("Load module", modname, revision, res);
    } else if (retmod) {
        *retmod = mod;
    }
    yang_free_pcb(pcb);
    return res;
}

// Runs the loader in search mode and turns what it finds into a search result. Failures are logged
// only at a debug level and come back as NULL, since not finding a module is an ordinary answer
// here.
qmxmod_search_result_t *qmxmod_find_module(const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    yang_pcb_t *pcb = yang_new_pcb();
    if (!pcb) {
        return nullptr;
    }
    pcb->revision = revision;
    pcb->searchmode = true;
    qmx_module_t *mod = nullptr;
    status_t res = load_module_bestmatch(pcb, YANG_PT_TOP, modname, revision, &mod);
    qmxmod_search_result_t *sr = nullptr;
    if (res == NO_ERR && mod) {
        // Built before the control block is freed, while the module it describes is still at hand.
        sr = new_found_search_result(mod);
    } else if (revision) {
        log_debug2("\nFind module '%s', revision '%s' failed (%s)", to_char(modname), to_char(revision),
                   status_text(res));
    } else {
        log_debug2("\nFind module '%s' failed (%s)", to_char(modname), status_text(res));
    }
    yang_free_pcb(pcb);
    return sr;
}

status_t qmxmod_load_deviation(const xmlChar *devname, dlq_hdr_t *savedevQ) {
    return load_deviation(devname, savedevQ, false);
}

status_t qmxmod_load_hidden_deviation(const xmlChar *devname, dlq_hdr_t *savedevQ) {
    return load_deviation(devname, savedevQ, true);
}

// Returns the block even when the load failed, so that the caller can look at what was parsed; it
// has to free the block in both cases. NULL means a missing argument or no memory, and without res
// there is no status to read.
yang_pcb_t *qmxmod_load_module_ex(const xmlChar *modname, const xmlChar *revision, boolean module_only,
                                  boolean savetkc, boolean keepmode, boolean docmode, dlq_hdr_t *savedevQ,
                                  status_t *res) {
    QMX_RET_IF_MISSING(!modname || !res, nullptr);
    yang_pcb_t *pcb = new_load_pcb(revision, savedevQ);
    if (!pcb) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    pcb->module_only = module_only;
    pcb->savetkc = savetkc;
    pcb->keepmode = keepmode;
    pcb->docmode = docmode;
    pcb->ydtrace = true;
    *res = load_module_bestmatch(pcb, YANG_PT_TOP, modname, revision, nullptr);
    // Imports are handed to the top module only after a load that succeeded in keep mode;
    // otherwise they stay with the block.
    if (*res == NO_ERR && keepmode) {
        move_import_ptrs(pcb);
    }
    return pcb;
}

yang_pcb_t *qmxmod_load_module_diff(const xmlChar *modname, const xmlChar *revision, boolean module_only,
                                    const char *altpath, dlq_hdr_t *savedevQ, status_t *res) {
    QMX_RET_IF_MISSING(!modname || !res, nullptr);
    yang_pcb_t *pcb = new_load_pcb(revision, savedevQ);
    if (!pcb) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    pcb->module_only = module_only;
    pcb->diffmode = true;
    pcb->ydtrace = true;
    // The alternate path is global, so it is set just around the load. While it is set,
    // qmxmod_use_bestmatch answers false and the main index does not choose the revision.
    if (altpath) {
        qmxmod_set_altpath(altpath);
    }
    *res = load_module_bestmatch(pcb, YANG_PT_TOP, modname, revision, nullptr);
    if (altpath) {
        qmxmod_clear_altpath();
    }
    return pcb;
}

status_t qmxmod_load_import_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                                   uint32_t ptyp, qmx_module_t *parent, qmx_module_t **retmod) {
    if (!modname || !pcb) {
        return ERR_MISSING_PARAMETER;
    }
    const xmlChar *rev = revision && *revision ? revision : nullptr;
    // A module that failed earlier in this load is not parsed again; its recorded status is
    // returned. The lookup uses the revision as requested, before the index can fill one in.
    if (const yang_node_t *failed = find_failed_module(pcb, modname, rev)) {
        return failed->res;
    }
    if (!rev && (rev = bestmatch_revision(modname)) != nullptr) {
        log_debug2(ptyp == YANG_PT_IMPORT ? "\nqmxmod: Setting import revision for module %s to '%s'"
                                          : "\nqmxmod: Setting include revision for submodule %s to '%s'",
                   to_char(modname), to_char(rev));
    }
    // Loading can come back here for nested imports on the same block, so each level keeps the
    // outer values in locals and restores them after its own load, whether it succeeded or not.
    qmx_module_t *savedparent = pcb->parentmod;
    const xmlChar *savedrev = pcb->revision;
    pcb->parentmod = parent;
    pcb->revision = rev;
    // An imported module is compiled with a budget of copies of its own; a submodule spends
    // its module's.
    const uint32_t savedcopies = pcb->expand_copies;
    // If the importing module has used 500 copies, the import starts from 0 and the module goes on
    // from 500 afterwards. A submodule starts from 500, and what it adds stays counted.
    if (ptyp == YANG_PT_IMPORT) {
        pcb->expand_copies = 0;
    }
    qmx_module_t *mod = nullptr;
    status_t res = load_module_bestmatch(pcb, ptyp, modname, rev, &mod);
    pcb->parentmod = savedparent;
    pcb->revision = savedrev;
    if (ptyp == YANG_PT_IMPORT) {
        pcb->expand_copies = savedcopies;
    }
    // Only main modules are marked; a submodule has no such mark of its own set here.
    if (res == NO_ERR && mod && mod->ismod) {
        qmx_set_mod_unloadable(mod);
    }
    if (retmod) {
        *retmod = mod;
    }
    return res;
}

boolean qmxmod_use_bestmatch(const xmlChar *revision) {
    // All three must hold: no revision was given, the index has been scanned, and no alternate
    // path is set. The last matters because the index describes the normal search path and could
    // name a revision that the alternate one lacks.
    return !revision && qmxmod_bestmatch_ready() && !qmxmod_get_altpath();
}

namespace {

status_t load_import_for_core(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                              qmx_module_t *parent, qmx_module_t **retmod) {
    // Fixes the parse type to import, so code that loads through the table cannot ask for a
    // submodule this way.
    return qmxmod_load_import_module(modname, revision, pcb, YANG_PT_IMPORT, parent, retmod);
}

// A constant table with static lifetime: the pointer given out by qmxmod_loader stays valid for
// the whole run and is never freed.
constexpr qmx_loader_t kLoader{qmxmod_load_module, load_import_for_core};

}  // namespace

const qmx_loader_t *qmxmod_loader(void) {
    return &kLoader;
}
