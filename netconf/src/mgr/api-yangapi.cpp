/*
 * Turns the name of an engine setting's value back into its number; the three public functions
 * share one lookup and differ only in the map they hand it.
 */
#include "api-yangapi.h"

#include <stdexcept>

namespace tesk {

namespace {

uint32_t lookup(const NameMap &map, const xstring &name) {
    const auto it = map.find(name);
    if (it == map.end()) {
        throw std::invalid_argument("invalid string");
    }
    return it->second;
}

}  // namespace

uint32_t matchNamesValue(const xstring &name) {
    return lookup(matchNamesMap, name);
}

uint32_t promptTypeValue(const xstring &name) {
    return lookup(promptTypeMap, name);
}

uint32_t logLevelValue(const xstring &name) {
    return lookup(logLevelMap, name);
}

}  // namespace tesk
