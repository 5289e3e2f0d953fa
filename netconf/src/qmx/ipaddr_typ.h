#pragma once
// Canonical forms of address, prefix and lower-case string types of the IETF type modules,
// for a host program that wants them; the library never registers them itself.

#include "status.h"

struct typ_def_t;
struct val_value_t;

// The address in standard IPv6 text; a zone ("%" and what follows) stays as written.
status_t ipv6_address_canonical_fn(typ_def_t *typdef, val_value_t *val, void *cookie);
// The address before the first "/" canonicalised, the rest kept.
status_t ipv6_with_prefix_canonical_fn(typ_def_t *typdef, val_value_t *val, void *cookie);
status_t lowercase_canonical_fn(typ_def_t *typdef, val_value_t *val, void *cookie);

// Registers the canonical callbacks on the typedefs of ietf-inet-types and ietf-yang-types
// (both loaded first, else 236); stops at the first failure.
status_t ipaddr_typ_init(void);
