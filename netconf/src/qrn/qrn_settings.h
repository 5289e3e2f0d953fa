#pragma once
// The engine's own settings that the layers below read, least form: "insecure-ok", whether the
// engine's connect lets its TLS sessions accept a server certificate that fails verification.
// Off unless set; a Session opened through the session API decides it for its own device.

#include "procdefs.h"

boolean get_insecure_ok(void);
void set_insecure_ok(boolean on);
