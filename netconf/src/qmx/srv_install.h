#pragma once
// Installs the server surface's table for the lower files (srv_hooks.h); start-up calls it.

void srv_install(void);
