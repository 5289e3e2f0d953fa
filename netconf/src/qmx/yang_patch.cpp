#include "yang_patch.h"

#include "procdefs.h"
#include "qmxmod_load.h"

namespace {
qmx_module_t *patch_mod = nullptr;
}

status_t ietf_yang_patch_load(void) {
    patch_mod = nullptr;
    status_t res = qmxmod_load_module(to_xml("ietf-yang-patch"), nullptr, nullptr, &patch_mod);
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}

status_t yang_patch_init(void) {
    return ietf_yang_patch_load();
}

void yang_patch_cleanup(void) {
    // The module record belongs to the registry.
    patch_mod = nullptr;
}

qmx_module_t *yang_patch_get_module(void) {
    return patch_mod;
}
