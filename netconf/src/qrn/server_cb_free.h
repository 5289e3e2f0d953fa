#pragma once

// Freeing a context: it owns the profiles and names the session records of its lists, so it
// sits above them (server_cb_free.cpp).

#include "api-token.h"
#include "server_cb.h"

// Frees the context registered under the Token (saving the lists whose switch is on) and
// takes it out of the registry; nothing happens for an unregistered Token.
void remove_server_cb(const tesk::Token &token);
// Saves the lists whose switch is on and frees the context and all it owns, its modules
// included; null is ignored.
// Does not touch the registry.
void free_server_cb(server_cb_t *server_cb);
