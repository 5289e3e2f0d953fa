#include "getcb_switch.h"

namespace {

// The library runs single-threaded (the framework is set up before any session), so plain
// variables suffice.
struct getcb_switches {
    boolean fallback1;
    boolean fallback2;
    boolean edit2_1;
    boolean edit2_2;
};

getcb_switches switches{};

}  // namespace

boolean getcb_fallback1_enabled(void) {
    return switches.fallback1;
}

void getcb_set_fallback1_enabled(boolean enabled) {
    switches.fallback1 = enabled;
}

boolean getcb_fallback2_enabled(void) {
    return switches.fallback2;
}

void getcb_set_fallback2_enabled(boolean enabled) {
    switches.fallback2 = enabled;
}

boolean getcb_edit2_switch1(void) {
    return switches.edit2_1;
}

void getcb_set_edit2_switch1(boolean on) {
    switches.edit2_1 = on;
}

boolean getcb_edit2_switch2(void) {
    return switches.edit2_2;
}

void getcb_set_edit2_switch2(boolean on) {
    switches.edit2_2 = on;
}

void getcb_clear_switches(void) {
    switches = {};
}
