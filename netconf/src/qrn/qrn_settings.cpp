#include "qrn_settings.h"

#include <atomic>

namespace {

// Read by connects on any thread.
std::atomic<bool> insecure_ok{false};

}  // namespace

boolean get_insecure_ok(void) {
    return insecure_ok.load() ? TRUE : FALSE;
}

void set_insecure_ok(boolean on) {
    insecure_ok.store(on != FALSE);
}
