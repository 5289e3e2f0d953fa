/*
 * Builds and releases the nested records of a module set: a set owns a queue of modules, a module
 * a queue of submodules, and each record its strings. The constructors start from zeroed memory,
 * so a half-filled record can go to the matching free function when a copy fails. They link
 * nothing into a queue, which is left to the caller. The free functions in turn do not unlink the
 * record they get, so it must be out of its queue first.
 */
#include "quarn_modset_rec.h"

#include "qmx_mem.h"
#include "server_cb.h"
#include "xml_util.h"

namespace {

// NULL means either no text or a failed copy, so callers compare the result with the source
// pointer.
xmlChar *dup_or_null(const xmlChar *text) {
    return text ? xml_strdup(text) : nullptr;
}

}  // namespace

module_set_cb_t *new_module_set_cb(const xmlChar *address, const xmlChar *module_set_id,
                                   const xmlChar *root_module, const xmlChar *root_label) {
    auto *modset = static_cast<module_set_cb_t *>(qmx_mem_zalloc(sizeof(module_set_cb_t)));
    if (!modset) {
        return nullptr;
    }
    // Comes before the string copies because the failure path below calls free_module_set_cb,
    // which drains this queue.
    dlq_createSQue(&modset->moduleQ);
    modset->address = dup_or_null(address);
    modset->module_set_id =
        xml_strdup(module_set_id ? module_set_id : reinterpret_cast<const xmlChar *>("no"));
    modset->root_module = dup_or_null(root_module);
    modset->root_label = dup_or_null(root_label);
    // An optional string counts as failed only when the caller gave one: a NULL root_label passes,
    // a given one whose copy is NULL discards the whole set.
    if ((address && !modset->address) || !modset->module_set_id || (root_module && !modset->root_module) ||
        (root_label && !modset->root_label)) {
        free_module_set_cb(modset);
        return nullptr;
    }
    return modset;
}

void free_module_set_cb(module_set_cb_t *modset) {
    if (!modset) {
        return;
    }
    while (auto *mod = dlq_dequeRec<module_state_cb_t>(&modset->moduleQ)) {
        free_module_state(mod);
    }
    qmx_mem_free(modset->address);
    qmx_mem_free(modset->module_set_id);
    qmx_mem_free(modset->root_module);
    qmx_mem_free(modset->root_label);
    qmx_mem_free(modset);
}

module_state_cb_t *new_module_state_cb(void) {
    auto *mod = static_cast<module_state_cb_t *>(qmx_mem_zalloc(sizeof(module_state_cb_t)));
    if (mod) {
        // The list and the queue must be set up before free_module_state may see the record. The
        // strings stay NULL for the caller to fill in, and implement must be cleared for a module
        // that is not implemented.
        qmx_init_list(&mod->features, QMX_BT_STRING);
        dlq_createSQue(&mod->submoduleQ);
        mod->implement = TRUE;
    }
    return mod;
}

void free_module_state(module_state_cb_t *modstate) {
    if (!modstate) {
        return;
    }
    while (auto *sub = dlq_dequeRec<sub_module_state_cb_t>(&modstate->submoduleQ)) {
        free_sub_module_state(sub);
    }
    qmx_clean_list(&modstate->features);
    qmx_mem_free(modstate->name);
    qmx_mem_free(modstate->revision);
    qmx_mem_free(modstate->namespace_);
    qmx_mem_free(modstate->capability);
    qmx_mem_free(modstate);
}

sub_module_state_cb_t *new_sub_module_state_cb(const xmlChar *name, const xmlChar *revision) {
    auto *sub = static_cast<sub_module_state_cb_t *>(qmx_mem_zalloc(sizeof(sub_module_state_cb_t)));
    if (!sub) {
        return nullptr;
    }
    sub->name = dup_or_null(name);
    sub->revision = dup_or_null(revision);
    // The name is required, so a NULL name ends like a failed allocation and the caller cannot
    // tell the two apart.
    if (!sub->name || (revision && !sub->revision)) {
        free_sub_module_state(sub);
        return nullptr;
    }
    return sub;
}

void free_sub_module_state(sub_module_state_cb_t *submod) {
    if (submod) {
        qmx_mem_free(submod->name);
        qmx_mem_free(submod->revision);
        qmx_mem_free(submod);
    }
}

void free_module_sets(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, );
    // The queue ends up empty but still usable; pointers to its sets kept elsewhere are invalid
    // afterwards.
    while (auto *modset = dlq_dequeRec<module_set_cb_t>(&server_cb->module_setQ)) {
        free_module_set_cb(modset);
    }
}
