#pragma once
// Helpers of the lookup tests: modules made current for one test, and the include records
// that tie submodules made by an obj_build::Schema to their main module.

#include <gtest/gtest.h>

#include <vector>

#include "obj_test_builders.h"
#include "qmx.h"
#include "qmx_mem.h"

namespace lookup_build {

// Modules made current for one test: queued in order with the default-revision mark, taken
// out again (and the main queue made current) when the test ends. Declare it after the
// Schema that owns the modules, so that it lets them go first.
class CurrentModules {
public:
    CurrentModules() { dlq_createSQue(&que_); }
    ~CurrentModules() {
        while (dlq_deque(&que_)) {
        }
        qmx_reset_cur_modQ();
    }
    CurrentModules(const CurrentModules &) = delete;
    CurrentModules &operator=(const CurrentModules &) = delete;
    void add(qmx_module_t *mod, boolean defaultrev = true) {
        mod->defaultrev = defaultrev;
        dlq_enque(&mod->qhdr, &que_);
        qmx_set_cur_modQ(&que_);
    }
    dlq_hdr_t *queue() { return &que_; }

private:
    dlq_hdr_t que_;
};

// All-includes nodes and include statements of a main module for submodules that a Schema
// owns; the nodes are taken out before the Schema frees the modules. Declare it after the
// Schema.
class Includes {
public:
    Includes() = default;
    Includes(const Includes &) = delete;
    Includes &operator=(const Includes &) = delete;
    ~Includes() {
        for (yang_node_t *node : nodes_) {
            dlq_remove(&node->qhdr);
            qmx_mem_free(node);
        }
    }
    // Known to main's all-includes queue; with `includer`, also named by its include
    // statement (resolved on first use).
    void add(qmx_module_t *main, qmx_module_t *sub, qmx_module_t *includer = nullptr) {
        auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
        node->name = sub->name;
        node->mod = main;
        node->submod = sub;
        nodes_.push_back(node);
        dlq_enque(&node->qhdr, &main->allincQ);
        if (includer) {
            qmx_include_t *inc = qmx_new_include();
            inc->submodule = obj_build::dup(obj_build::str(sub->name).c_str());
            dlq_enque(&inc->qhdr, &includer->includeQ);
        }
    }

private:
    std::vector<yang_node_t *> nodes_;
};

}  // namespace lookup_build
