#pragma once
// Definitions made by YANG `extension` statements, their lookups through a module and its
// submodules, and the library-wide registry of callbacks that other parts of the library
// attach to the extensions of modules they know.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

struct yang_pcb_t;
struct ext_template_t;

// Called for a usage of an extension that has a registered callback. The cookie is the
// registered one or, for a call made while resolving without one, the usage record itself;
// mode and owner are those given to the resolve (0 and NULL while reading top-level usages).
using ext_cbfn_t = status_t (*)(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext,
                                void *cookie, const xmlChar *arg, uint32_t mode, void *owner);

// One `extension` statement.
struct ext_template_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    xmlChar *arg;    // name of its argument; NULL when it takes none
    uint16_t nsid;   // of the defining module, set when the module is registered
    int32_t status;  // YANG status, 1 current
    boolean arg_yin;
    dlq_hdr_t appinfoQ;  // qmx_appinfo_t
    qmx_error_t tkerr;
    ext_cbfn_t cbfn;  // bound from the registry when the extension was defined
    void *cookie;
};

// One registered callback.
struct ext_cbfn_ent_t {
    dlq_hdr_t qhdr;
    xmlChar *modname;
    xmlChar *extname;
    ext_cbfn_t cbfn;
    void *cookie;
};

// ---- templates
ext_template_t *ext_new_template(void);
void ext_free_template(ext_template_t *ext);
void ext_clean_extensionQ(dlq_hdr_t *que);

// ---- lookups
ext_template_t *ext_find_extension_que(dlq_hdr_t *que, const xmlChar *name);
// The module's own extensions, its submodules (the included ones for YANG 1.0, all of them
// for YANG 1.1), and for a submodule the module it belongs to.
ext_template_t *ext_find_extension(qmx_module_t *mod, const xmlChar *name);
// The module's own extensions, then every submodule of its all-includes queue.
ext_template_t *ext_find_extension_all(qmx_module_t *mod, const xmlChar *name);

// ---- callback registry (library start-up and clean-up)
void ext_init(void);
void ext_cleanup(void);
// Appends a registration; the same pair may be registered again, and the later one wins.
status_t new_cbfn_ent(const xmlChar *modname, const xmlChar *extname, ext_cbfn_t cbfn, void *cookie);
// Binds the last registration for modname:extname (or none) into the template. Extensions
// defined before a registration are not bound to it.
void ext_find_cbfn(const xmlChar *modname, const xmlChar *extname, ext_template_t *ext);
