#pragma once
// Registry of the handlers for top-level message elements. The client registers none yet;
// start-up and clean-up keep its state in step.

#include "procdefs.h"

void top_init(void);
void top_cleanup(void);
boolean top_is_initialized(void);
