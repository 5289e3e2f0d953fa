#include "runstack.h"

namespace {
boolean ready = false;
}

void runstack_init(void) {
    runstack_init_default_context();
}

void runstack_init_default_context(void) {
    ready = true;
}

void runstack_cleanup(void) {
    ready = false;
}

boolean runstack_is_initialized(void) {
    return ready;
}
