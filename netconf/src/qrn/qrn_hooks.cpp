#include "qrn_hooks.h"

#include <atomic>

namespace {

// Read by the I/O thread while the session API's first entry may install it.
std::atomic<const qrn_session_api_t *> session_api{nullptr};

}  // namespace

void qrn_set_session_api(const qrn_session_api_t *api) {
    session_api.store(api, std::memory_order_release);
}

const qrn_session_api_t *qrn_get_session_api(void) {
    return session_api.load(std::memory_order_acquire);
}
