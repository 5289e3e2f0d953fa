#pragma once
// Builds modules, submodules, imports, extensions, features and groupings in memory through
// the library's own constructors, for the tests of the schema records that hang on modules.
// Every module made here is freed at the end of the test with the schema records it holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext.h"
#include "grp.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"

namespace schema_build {

inline xmlChar *dup(const char *s) {
    return s ? xml_strdup(tesk_test::X(s)) : nullptr;
}

// A token chain over a text read as YANG; the text must outlive nothing (tokens copy it).
struct YangChain {
    tk_chain_t *tkc = nullptr;
    status_t res = NO_ERR;
    explicit YangChain(const char *text, qmx_module_t *mod = nullptr) {
        tkc = tk_tokenize_metadata_string(mod, tesk_test::X(text), &res);
    }
    ~YangChain() { tk_free_chain(tkc); }
    YangChain(const YangChain &) = delete;
    YangChain &operator=(const YangChain &) = delete;
    // Puts the cursor on the first token, where the parser stands on a statement keyword.
    YangChain &on_first() {
        tk_advance(tkc);
        return *this;
    }
};

class Modules {
public:
    Modules() = default;
    Modules(const Modules &) = delete;
    Modules &operator=(const Modules &) = delete;
    ~Modules() {
        // Freeing a main module takes its submodules (through the include nodes) and every
        // schema record they hold.
        for (qmx_module_t *mod : mains_) {
            qmx_free_module(mod);
        }
    }

    qmx_module_t *module(const char *name, const char *prefix, int32_t langver = 1) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = dup(name);
        mod->prefix = dup(prefix);
        mod->ismod = true;
        mod->langver = langver;
        mains_.push_back(mod);
        return mod;
    }

    // A submodule of main, known in its all-includes queue; with `include` also named by an
    // include statement of includer (whose remembered pointer stays empty until looked up).
    qmx_module_t *submodule(qmx_module_t *main, const char *name, qmx_module_t *includer = nullptr) {
        qmx_module_t *sub = qmx_new_module();
        sub->name = dup(name);
        sub->prefix = dup(tesk_test::S(main->prefix).c_str());
        sub->belongs = dup(tesk_test::S(main->name).c_str());
        sub->ismod = false;
        sub->langver = main->langver;
        sub->parent = main;
        auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
        node->name = sub->name;
        node->mod = main;
        node->submod = sub;
        dlq_enque(&node->qhdr, &main->allincQ);
        if (includer) {
            qmx_include_t *inc = qmx_new_include();
            inc->submodule = dup(name);
            dlq_enque(&inc->qhdr, &includer->includeQ);
        }
        return sub;
    }

    static qmx_import_t *import(qmx_module_t *mod, qmx_module_t *target, const char *prefix) {
        qmx_import_t *imp = qmx_new_import();
        imp->module = dup(tesk_test::S(target->name).c_str());
        imp->prefix = dup(prefix);
        imp->mod = target;
        dlq_enque(&imp->qhdr, &mod->importQ);
        return imp;
    }

    static ext_template_t *extension(qmx_module_t *mod, const char *name, const char *arg = nullptr) {
        ext_template_t *ext = ext_new_template();
        ext->name = dup(name);
        ext->arg = dup(arg);
        ext->tkerr.mod = mod;
        dlq_enque(&ext->qhdr, &mod->extensionQ);
        return ext;
    }

    static qmx_feature_t *feature(qmx_module_t *mod, const char *name) {
        qmx_feature_t *f = qmx_new_feature();
        f->name = dup(name);
        f->tkerr.mod = mod;
        dlq_enque(&f->qhdr, &mod->featureQ);
        return f;
    }

    static grp_template_t *grouping(qmx_module_t *mod, const char *name) {
        grp_template_t *grp = grp_new_template();
        grp->name = dup(name);
        grp->tkerr.mod = mod;
        grp->istop = true;
        dlq_enque(&grp->qhdr, &mod->groupingQ);
        return grp;
    }

    // An extension usage (not a clone) appended to a queue.
    static qmx_appinfo_t *usage(dlq_hdr_t *que, const char *prefix, const char *name,
                                const char *value = nullptr, qmx_module_t *mod = nullptr) {
        qmx_appinfo_t *ai = qmx_new_appinfo(false);
        ai->prefix = dup(prefix);
        ai->name = dup(name);
        ai->value = dup(value);
        ai->tkerr.mod = mod;
        ai->tkerr.linenum = 7;
        ai->tkerr.linepos = 3;
        dlq_enque(&ai->qhdr, que);
        return ai;
    }

private:
    std::vector<qmx_module_t *> mains_;
};

}  // namespace schema_build
