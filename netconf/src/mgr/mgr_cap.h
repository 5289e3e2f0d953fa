#pragma once
// The manager's own capability list, one per process: the list (base:1.0) and the
// <capabilities> value that carries it. Built at manager start-up, freed at clean-up.

#include "cap.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;

// Builds a new list and value and, on success, replaces and frees the previous ones; on
// failure the previous ones stay and the status is returned (3 when memory runs out).
status_t mgr_caps_init(void);
void mgr_caps_cleanup(void);
cap_list_t *mgr_caps_get_caplist(void);
val_value_t *mgr_caps_get_capsval(void);
