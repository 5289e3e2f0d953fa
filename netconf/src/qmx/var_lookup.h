#pragma once
// The callback value resolution uses to look up an engine variable by name. The engine
// installs it; the library clears it at start-up.

#include <cstdint>

#include "procdefs.h"

struct val_value_t;

using var_lookup_cbfn_t = val_value_t *(*)(void *cookie, const xmlChar *name, uint32_t namelen);

void var_set_lookup_callback(var_lookup_cbfn_t cbfn, void *cookie);
void var_clear_lookup_callback(void);
var_lookup_cbfn_t var_get_lookup_callback(void);
void *var_get_lookup_cookie(void);
