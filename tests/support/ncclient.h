#pragma once
// The python3 that runs python3-ncclient beside a test, as a peer that reads what the client
// under test left on a device.

#include <chrono>
#include <optional>
#include <string>

#include "support/run_program.h"

namespace tesk_test {

// A python that imports ncclient: the one on the path, else the system's; none when neither.
inline std::optional<std::string> ncclient_python() {
    for (const char *python : {"python3", "/usr/bin/python3"}) {
        const auto result = run_program_output({python, "-c", "import ncclient"}, std::chrono::seconds(20));
        if (result && result->status == 0) {
            return python;
        }
    }
    return std::nullopt;
}

}  // namespace tesk_test
