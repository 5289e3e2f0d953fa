#pragma once
// The engine facade of a benchmark, made as a host makes it.

#include <cstdio>
#include <exception>
#include <memory>

#include "api-yangapi.h"
#include "qmxmod_load.h"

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

// Loads a module (a name on the module path, or a file) into the started engine, under the API
// lock; false when it did not load.
inline bool load_engine_module(const char *name_or_file) {
    auto lock = tesk::YangAPI::api_lock();
    qmx_module_t *mod = nullptr;
    return qmxmod_load_module(reinterpret_cast<const xmlChar *>(name_or_file), nullptr, nullptr, &mod) ==
           NO_ERR;
}

}  // namespace tesk_bench
