#pragma once
// The session API's failures that carry a core-library status, so that a procedural bridge
// can turn one back into its status_t and the GUI can show its text; the converters of an
// engine setting's text into a typed value; and the name-to-value maps of three of the
// engine's enumerated settings with the lookups of a name back to its value.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "api-string.h"
#include "status.h"

namespace tesk {

// A failure standing for one status code. Its text is fixed when it is built: the status
// text alone, or the message followed by the status text in " ('" and "')". A code without a
// text reads "--".
class StatusFailure : public std::runtime_error {
public:
    explicit StatusFailure(status_t status);
    StatusFailure(const std::string &message, status_t status);
    ~StatusFailure() override;

    status_t status() const noexcept { return status_; }

private:
    status_t status_;
};

// A failed change of the configure-mode context; a handler of StatusFailure catches it too.
class ContextChangeFailure : public StatusFailure {
public:
    ContextChangeFailure(const std::string &message, status_t status);
    ~ContextChangeFailure() override;
};

// An engine setting's text as a value. Only the forms below exist. Each throws
// std::invalid_argument "val() can't interpret the provided string" for a text it does not
// take whole.
//   bool: exactly "true" or "1", "false" or "0" (a null text throws the same way).
//   integers: optional leading white space, a sign and decimal digits in the type's range,
//   nothing after them; a minus sign never reads into an unsigned type. A null text throws
//   std::runtime_error "requested std::string of null xstring".
template <typename T>
T val(const xstring &text);
template <>
bool val<bool>(const xstring &text);
template <>
int val<int>(const xstring &text);
template <>
unsigned int val<unsigned int>(const xstring &text);
template <>
unsigned short val<unsigned short>(const xstring &text);

// Names of an enumeration to their values, in xstring order.
using NameMap = std::map<xstring, uint32_t>;

// Asks nameOf for 0, 1, 2 ... until it gives a null xstring and maps each name to its value;
// a repeated name keeps the later value.
NameMap makeNameMap(const std::function<xstring(uint32_t)> &nameOf);

// The engine's names of its match-names setting (0 "exact" ... 5 "first-nocase"), its
// prompt-type setting (0 "brief", 1 "normal", 2 "full") and its log levels (0 "off" ... 7
// "debug4"); a null xstring past the last name.
xstring matchNamesName(uint32_t value);
xstring promptTypeName(uint32_t value);
xstring logLevelName(uint32_t value);

// The maps of those three, built during static initialisation.
extern const NameMap matchNamesMap;
extern const NameMap promptTypeMap;
extern const NameMap logLevelMap;

// The value of that name; an unknown name, a null one included, throws
// std::invalid_argument "invalid string".
uint32_t matchNamesValue(const xstring &name);
uint32_t promptTypeValue(const xstring &name);
uint32_t logLevelValue(const xstring &name);

}  // namespace tesk
