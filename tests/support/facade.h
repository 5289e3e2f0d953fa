#pragma once
// The engine facade of a test: with the I/O thread it is constructed as the desktop program
// does (no arguments, library mode); without, as a host that runs the passes itself (one
// argument, program mode 1). HOME must point at the test's folder first. One at a time, kept
// here so that a fixture can stop and start it again.

#include <exception>
#include <memory>

#include <cstdio>
#include "api-yangapi.h"

namespace tesk_test {

inline std::unique_ptr<tesk::YangAPI> &held_facade() {
    static std::unique_ptr<tesk::YangAPI> facade;
    return facade;
}

// False (with the failure logged) when construction threw.
inline bool facade_start(bool io_thread) {
    static char prog[] = "prog";
    static char *argv[] = {prog, nullptr};
    try {
        held_facade() = io_thread ? std::make_unique<tesk::YangAPI>(0, nullptr, 4)
                                  : std::make_unique<tesk::YangAPI>(1, argv, 1);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "facade: %s\n", e.what());
        return false;
    }
    return true;
}

inline void facade_stop() {
    held_facade().reset();
}

}  // namespace tesk_test
