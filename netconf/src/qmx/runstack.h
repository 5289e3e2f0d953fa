#pragma once
// The engine's run stack of script frames. The library keeps only its default context
// alive between start-up and clean-up; the engine fills it.

#include "procdefs.h"

void runstack_init(void);
void runstack_init_default_context(void);
void runstack_cleanup(void);
boolean runstack_is_initialized(void);
