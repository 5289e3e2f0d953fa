#pragma once
// Settings of the retrieval callback framework: the two library-wide fallback get2 callbacks
// (with the switches that put them in force for objects without their own), the two edit2
// switches that the object layer reads (either on puts every object not excluded by its
// flags into edit2 mode), and two switches that are only stored. All are zero until
// getcb_init and zero again after getcb_cleanup.

#include "procdefs.h"
#include "status.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct getcb_get2_t;

// A GET2 callback: reads the request fields of the block and fills the response fields.
// 0: data returned; 1009 and 2001: no data; anything else is an error.
using getcb_fn2_t = status_t (*)(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *get2cb);

// Once at start-up: every setting zero.
void getcb_init(void);
// Every setting zero; the module counts as not initialised.
void getcb_cleanup(void);
boolean getcb_is_initialized(void);

boolean getcb_fallback1_enabled(void);
void getcb_set_fallback1_enabled(boolean enabled);
getcb_fn2_t getcb_fallback1_cbfn(void);
void getcb_set_fallback1_cbfn(getcb_fn2_t cbfn);
boolean getcb_fallback2_enabled(void);
void getcb_set_fallback2_enabled(boolean enabled);
getcb_fn2_t getcb_fallback2_cbfn(void);
void getcb_set_fallback2_cbfn(getcb_fn2_t cbfn);
boolean getcb_edit2_switch1(void);
void getcb_set_edit2_switch1(boolean on);
boolean getcb_edit2_switch2(void);
void getcb_set_edit2_switch2(boolean on);
boolean getcb_switch3(void);
void getcb_set_switch3(boolean on);
boolean getcb_switch4(void);
void getcb_set_switch4(boolean on);
// Turns every setting off (callbacks included) without touching the initialised mark.
void getcb_clear_switches(void);
