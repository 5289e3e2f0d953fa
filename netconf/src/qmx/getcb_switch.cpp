/*
 * Keeps one process-wide settings record and hands its fields out through plain getters and
 * setters. Nothing is checked on the way in: a fallback can be enabled while its callback is still
 * null, so whoever reads the pair has to test the pointer. The initialised mark lives outside the
 * record, and the accessors work whether or not it is set.
 */
#include "getcb_switch.h"

namespace {

// The framework is set up before any session and its settings change only at start-up or in
// tests, so plain variables suffice.
struct getcb_settings {
    boolean fallback1;
    getcb_fn2_t fallback1_cbfn;
    boolean fallback2;
    getcb_fn2_t fallback2_cbfn;
    boolean edit2_1;
    boolean edit2_2;
    boolean switch3;
    boolean switch4;
};

getcb_settings settings{};
bool initialized = false;

}  // namespace

void getcb_init(void) {
    if (initialized) {
        return;
    }
    // Settings made before the first initialisation are wiped here, while a second call returns
    // above and leaves them as they are.
    settings = {};
    initialized = true;
}

void getcb_cleanup(void) {
    settings = {};
    // Dropping the mark lets a later getcb_init run in full again.
    initialized = false;
}

boolean getcb_is_initialized(void) {
    return initialized;
}

boolean getcb_fallback1_enabled(void) {
    return settings.fallback1;
}

void getcb_set_fallback1_enabled(boolean enabled) {
    settings.fallback1 = enabled;
}

getcb_fn2_t getcb_fallback1_cbfn(void) {
    return settings.fallback1_cbfn;
}

void getcb_set_fallback1_cbfn(getcb_fn2_t cbfn) {
    settings.fallback1_cbfn = cbfn;
}

boolean getcb_fallback2_enabled(void) {
    return settings.fallback2;
}

void getcb_set_fallback2_enabled(boolean enabled) {
    settings.fallback2 = enabled;
}

getcb_fn2_t getcb_fallback2_cbfn(void) {
    return settings.fallback2_cbfn;
}

void getcb_set_fallback2_cbfn(getcb_fn2_t cbfn) {
    settings.fallback2_cbfn = cbfn;
}

boolean getcb_edit2_switch1(void) {
    return settings.edit2_1;
}

void getcb_set_edit2_switch1(boolean on) {
    settings.edit2_1 = on;
}

boolean getcb_edit2_switch2(void) {
    return settings.edit2_2;
}

void getcb_set_edit2_switch2(boolean on) {
    settings.edit2_2 = on;
}

boolean getcb_switch3(void) {
    return settings.switch3;
}

void getcb_set_switch3(boolean on) {
    settings.switch3 = on;
}

boolean getcb_switch4(void) {
    return settings.switch4;
}

void getcb_set_switch4(boolean on) {
    settings.switch4 = on;
}

void getcb_clear_switches(void) {
    settings = {};
}
