#pragma once
// Switches of the retrieval callback framework that the object layer reads: whether a
// library-wide fallback get2 callback serves objects without their own, and the two edit2
// switches that put every object not excluded by its flags into edit2 mode. All are off
// until set; the framework's clean-up turns them off again.

#include "procdefs.h"

boolean getcb_fallback1_enabled(void);
void getcb_set_fallback1_enabled(boolean enabled);
boolean getcb_fallback2_enabled(void);
void getcb_set_fallback2_enabled(boolean enabled);
boolean getcb_edit2_switch1(void);
void getcb_set_edit2_switch1(boolean on);
boolean getcb_edit2_switch2(void);
void getcb_set_edit2_switch2(boolean on);
// Turns all four off.
void getcb_clear_switches(void);
