#pragma once
// The operations a server running in library mode accepts: a fixed set of rpcs of a few
// modules. The object layer marks such rpcs when it sets their extension flags.

#include "procdefs.h"

// TRUE when rpc rpcname of module modname is served in library mode; both are required.
boolean qmx_library_mode_ok(const xmlChar *modname, const xmlChar *rpcname);
