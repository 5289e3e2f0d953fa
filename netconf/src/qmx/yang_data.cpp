#include "yang_data.h"

#include "qmxmod_load.h"

namespace {
boolean registered = false;

status_t load_optional(const char *modname) {
    qmx_module_t *mod = nullptr;
    status_t res = qmxmod_load_module(to_xml(modname), nullptr, nullptr, &mod);
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}
}  // namespace

status_t yang_data_init(void) {
    if (registered) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    registered = true;
    return NO_ERR;
}

void yang_data_cleanup(void) {
    registered = false;
}

boolean yang_data_is_registered(void) {
    return registered;
}

status_t yang_data_load_modules(void) {
    status_t res = load_optional("yang-data-ext");
    return res == NO_ERR ? load_optional("ietf-yang-structure-ext") : res;
}
