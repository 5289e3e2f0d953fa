#pragma once

// Manager start-up and clean-up, and the clean-up of a manager block: they run every part of
// the manager, so they sit at its top (mgr_startup.cpp).

#include "mgr.h"
#include "procdefs.h"
#include "status.h"

// Runs once: the manager capability list, the <rpc-reply> handler, the notification handlers,
// the hello handler, the session bridges, the I/O state and the signal handling, in this order;
// the first failing step's status is returned and the later ones are not run (236 when module
// notifications is not loaded). A second call only logs and answers 0.
status_t manager_startup(void);
// Undoes manager_startup; nothing unless it ran.
void manager_shutdown(void);
boolean manager_is_initialized(void);

// Releases what the block owns and clears each pointer; NULL is ignored. A request queue must
// have been emptied by the request layer that filled it.
void mgr_clean_scb(mgr_scb_t *mscb);

// mgr_clean_scb, then frees the block; NULL is ignored.
void mgr_free_scb(mgr_scb_t *mscb);
