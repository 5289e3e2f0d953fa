#include "mgr_io.h"

namespace {

std::recursive_mutex &api_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

api_lock_t api_lock(void) {
    return api_lock_t(api_mutex());
}
