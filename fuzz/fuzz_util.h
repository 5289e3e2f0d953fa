#pragma once
// Helpers of the fuzz targets: the input as text, property checks that stop the run with a
// readable reason, and the counted-allocation balance of one call.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "procdefs.h"
#include "qmx_mem.h"
#include "xmlns.h"

// A broken property is a finding like a crash: report it and abort so that the fuzzer keeps the input.
#define FUZZ_CHECK(cond, what)                                                                          \
    do {                                                                                                \
        if (!(cond)) {                                                                                  \
            std::fprintf(stderr, "fuzz: property failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, \
                         #cond);                                                                        \
            std::abort();                                                                               \
        }                                                                                               \
    } while (0)

namespace tesk_fuzz {

// The input up to its first NUL, as the NUL-terminated text a reader of outside text gets.
inline std::string text_of(const uint8_t *data, size_t size) {
    // The bytes are the input's own; only their type changes.
    std::string_view all(reinterpret_cast<const char *>(data), size);
    return std::string(all.substr(0, all.find('\0')));
}

// The input cut at each newline into at most max_parts texts (the last one keeps the rest).
inline std::vector<std::string> lines_of(const uint8_t *data, size_t size, size_t max_parts) {
    std::string text = text_of(data, size);
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < max_parts) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

inline const xmlChar *xml_of(const std::string &s) {
    return to_xml(s.c_str());
}

// A library result as text; empty for none.
inline std::string_view view_of(const xmlChar *s) {
    return s ? std::string_view(to_char(s)) : std::string_view();
}

// Quiet logging and the registries with the fixed namespaces, which every reader of outside
// text stands on.
inline void start_registries() {
    log_set_log_level(LOG_DEBUG_NONE);
    def_reg_init();
    xmlns_init();
    if (xmlns_register_fixed() != NO_ERR) {
        std::abort();
    }
}

inline void stop_registries() {
    xmlns_cleanup();
    def_reg_cleanup();
}

// Counted allocations made minus counted frees, so a call can be checked to give back what it took.
inline int64_t counted_in_use() {
    return static_cast<int64_t>(qmx_mem_get_malloc_count()) - static_cast<int64_t>(qmx_mem_get_free_count());
}

}  // namespace tesk_fuzz
