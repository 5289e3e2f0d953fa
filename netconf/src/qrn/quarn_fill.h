#pragma once
// Interactive filling of a command's parameter set: the missing parameters asked for one by
// one on the engine's input line. This engine has no terminal, so there is no line to read.

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Asks for the missing parameters of valset, the set of command rpc: for every configurable
// object in write mode, for list keys alone in keys-only mode; reference's values are offered
// as the current ones. Without an input line it answers 240 ("read failed") and leaves the set
// as it was; *interrupted (when given) is cleared.
status_t fill_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                     boolean *interrupted);
