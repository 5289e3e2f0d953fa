/*
 * Holds one process-wide callback and its cookie, stored and cleared together so that a reader
 * never pairs one with an older other.
 */
#include "var_lookup.h"

namespace {
var_lookup_cbfn_t lookup_cbfn = nullptr;
void *lookup_cookie = nullptr;
}  // namespace

void var_set_lookup_callback(var_lookup_cbfn_t cbfn, void *cookie) {
    lookup_cbfn = cbfn;
    lookup_cookie = cookie;
}

void var_clear_lookup_callback(void) {
    var_set_lookup_callback(nullptr, nullptr);
}

var_lookup_cbfn_t var_get_lookup_callback(void) {
    return lookup_cbfn;
}

void *var_get_lookup_cookie(void) {
    return lookup_cookie;
}
