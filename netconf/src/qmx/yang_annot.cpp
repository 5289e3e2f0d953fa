#include "yang_annot.h"

#include "log.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"

namespace {
boolean registered = false;
}

status_t yang_annot_init(void) {
    if (!qmx_get_with_yang_metadata()) {
        log_debug2("\nyang_annot: ietf-yang-metadata module disabled");
        return NO_ERR;
    }
    registered = true;
    qmx_module_t *mod = nullptr;
    status_t res = qmxmod_load_module(to_xml("ietf-yang-metadata"), nullptr, nullptr, &mod);
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}

void yang_annot_cleanup(void) {
    registered = false;
}

boolean yang_annot_is_registered(void) {
    return registered;
}
