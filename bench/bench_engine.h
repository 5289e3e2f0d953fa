#pragma once
// The engine facade of a benchmark, made as a host makes it.

#include <cstdio>
#include <exception>
#include <memory>

#include "api-yangapi.h"

namespace tesk_bench {

// Null (with the reason printed) when it did not start. Without the I/O thread, program mode 1
// with the caller running the passes. With it and turns, program mode 4 with arguments, whose
// thread pauses up to a millisecond after every turn; without turns, the library form (no
// arguments), whose thread pauses only while nothing is to do.
inline std::unique_ptr<tesk::YangAPI> start_engine(bool io_thread, bool turns = false) {
    static char prog[] = "bench";
    static char *args[] = {prog, nullptr};
    try {
        if (io_thread && !turns) {
            return std::make_unique<tesk::YangAPI>(0, nullptr, 4);
        }
        return std::make_unique<tesk::YangAPI>(1, args, io_thread ? 4 : 1);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return nullptr;
    }
}

}  // namespace tesk_bench
