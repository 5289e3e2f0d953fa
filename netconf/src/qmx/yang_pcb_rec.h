#pragma once
// The record one module load carries through its nested parses: the modes the loader
// chooses and what the parser finds. Kept apart from the compiler's statement readers so
// that the schema core's handlers, which are handed the block, can read its modes.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "tk.h"

struct sm_rootcb_t;

// One module load request, handed to every nested parse it starts. The loader entries in
// qmxmod_load.h make the block and choose its modes; the parser reads the modes and records
// in the block what happened to the module it read.
//
// Who frees the module records: `top` belongs to the block (yang_free_pcb frees it) when it
// is a submodule, or a main module that never entered the registry and whose parse was
// search-only, keep-going or ended with an error; a registered module or one found already
// registered (topfound) stays with the registry. `retmod` goes to the caller of the nested
// parse, which frees it when `retmod_free` is set.
struct yang_pcb_t {
    qmx_module_t *top;        // the file parsed at the top of this block
    qmx_module_t *retmod;     // handed back by the last nested parse
    qmx_module_t *parentmod;  // holds the import or include that started the nested parse
    // Borrowed: the revision asked for, or none. A file whose newest revision differs is
    // answered with ERR_WRONG_VERSION (314), except in search-only mode.
    const xmlChar *revision;
    // ---- modes, set by the loader before the parse
    // A module is expected: a submodule file asked for at the top answers
    // INFO_OPERATION_SKIPPED (2001), which the loader turns into ERR_EXPECTING_MODULE; a nested
    // parse without a top module in the block is refused.
    boolean module_only;
    // From the save-descriptions setting (yang_new_pcb): the module keeps the order of its
    // statements (stmtmode) and its deviation statements once they are applied.
    boolean savedescr;
    // Compare mode: a registered module of the same name is never reused, no namespace is
    // registered, and the finished module joins the current module queue instead of the
    // registry, so two versions of one module can be read side by side.
    boolean diffmode;
    // Deviation or annotation module: usages are not acted on while read, top-level extension
    // callbacks are not run, no import is loaded on demand (only modules already loaded are
    // looked at), a submodule at the top is an error, and the module's deviations are
    // resolved and saved in savedevQ, to be applied when their targets load.
    boolean deviationmode;
    // The module is marked hidden and the parser does not mark it supported; its saved
    // deviations are hidden too.
    boolean hidden;
    // Search only: the header and the revisions are read, any revision is accepted, imports
    // and includes are listed but not loaded, nothing is registered; the record stays as top
    // and the block frees it.
    boolean searchmode;
    // Load on behalf of a session (qmxmod_autoload_module): the name comes from a server, so
    // it never names a file, a registered module is not reused at the top, and the finished
    // module joins the session's queue (sessionQ) or the schema-mount context instead of the
    // registry; with nowhere to keep it, it is freed.
    boolean automode;
    // Keep going after errors: a broken import or include does not stop the parse, failures
    // are not remembered in failedQ, a registered module is not reused, a submodule read at
    // the top is kept, and the top file's token chain stays in `tkc`; the top record stays
    // with the block (freetop) unless it entered the registry.
    boolean keepmode;
    // ---- what the parse found (set by the parser and the search)
    boolean topfound;  // top is a module found already registered: never freed by the block
    boolean topadded;  // top entered the registry
    // Keep the token chain of the top file in `tkc` (not in document mode); a registered
    // module is not reused while the block has no chain yet.
    boolean savetkc;
    // Document mode: the token chains of the top file and its includes keep the texts of
    // documentation (tk_setup_chain_docmode).
    boolean docmode;
    // Trace files: every file read is added to the library's trace list (qmx_add_ydtrace);
    // ydtrace_seen says a file of this load was in the list already, so a node that one of
    // its augments adds to another module a second time is skipped, not reported.
    boolean ydtrace;
    boolean ydtrace_seen;
    // Mark the top module supported when its header is read (unless hidden); cleared once
    // done, so nested parses do not mark theirs.
    boolean setsupported;
    boolean noimportload;  // look definitions up only in modules already loaded
    // Use the tried list: a module named in skipQ answers with the status recorded there
    // instead of being parsed again.
    boolean check_skipQ;
    // Set while the data definitions inside groupings are resolved: error-message usages
    // wait for the expansion, and refines into groupings of this module not yet complete
    // wait too.
    boolean grpresolve;
    // Set while yang-data or structure definitions are read: their lists need no key.
    boolean in_yangdata;
    boolean retmod_free;  // the caller of the nested parse frees retmod
    boolean usefound;     // keep-going parse met its module registered from the same file
    // Set in keep-going mode when top did not enter the registry: yang_discard_top_module
    // frees it before a retry.
    boolean freetop;
    dlq_hdr_t allimpQ;    // yang_import_ptr_t, owned
    dlq_hdr_t *skipQ;     // yang_node_t, borrowed: the tried list of check_skipQ
    dlq_hdr_t *savedevQ;  // borrowed: where deviations are saved and found
    dlq_hdr_t *sessionQ;  // borrowed: the private module queue of automode
    tk_chain_t *tkc;      // owned: saved chain of the top file
    dlq_hdr_t impchainQ;  // yang_node_t, owned, innermost import last
    dlq_hdr_t failedQ;    // yang_node_t, owned: modules that failed to load in this block
    sm_rootcb_t *rootcb;  // borrowed: the schema-mount root the load runs under, or none
    // Levels of the uses under way, one expanding the grouping of the one before (each
    // counted from the top of its own tree), and whether one of them went past
    // YANG_MAX_NESTING: no expansion is then tried until the outermost one ends.
    uint32_t expand_levels;
    boolean expand_refused;
    // Schema nodes copied by uses and augment expansion for the module being compiled, its
    // submodules included (an import's load counts its own); past YANG_MAX_EXPANDED_NODES
    // once a copy was refused for going over.
    uint32_t expand_copies;
};
