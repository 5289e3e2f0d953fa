#include "top.h"

namespace {
boolean top_ready = false;
}

void top_init(void) {
    top_ready = true;
}

void top_cleanup(void) {
    top_ready = false;
}

boolean top_is_initialized(void) {
    return top_ready;
}
