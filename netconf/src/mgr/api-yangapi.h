#pragma once
// What the engine facade reads and writes of three enumerated engine settings: the
// "match-names" setting, the "prompt-type" setting and the log levels (also the level of
// echoed notifications). The names of their values (matchNamesName, promptTypeName,
// logLevelName) and the maps built from them are in api-status.h; these are the lookups of
// a name back to its value.

#include <cstdint>

#include "api-status.h"
#include "api-string.h"

namespace tesk {

// The value of that name; an unknown name, a null one included, throws
// std::invalid_argument "invalid string".
uint32_t matchNamesValue(const xstring &name);
uint32_t promptTypeValue(const xstring &name);
uint32_t logLevelValue(const xstring &name);

}  // namespace tesk
