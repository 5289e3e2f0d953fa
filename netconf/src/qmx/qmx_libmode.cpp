/*
 * Decides whether an rpc is allowed in library mode by scanning a constant table of module and rpc
 * name pairs.
 */
#include "qmx_libmode.h"

#include <string_view>

#include "status.h"

namespace {

struct libmode_entry {
    std::string_view modname;
    std::string_view rpcname;
};

// Small and fixed: a scan is cheaper than any index.
constexpr libmode_entry libmode_rpcs[] = {
    {"riro-vazaduv", "get"},     {"riro-vazaduv", "get-config"}, {"ietf-netconf-monitoring", "get-schema"},
    {"vivi-rozudi", "shutdown"}, {"vivi-rozudi", "restart"},     {"ietf-netconf-nmda", "get-data"},
};

}  // namespace

boolean qmx_library_mode_ok(const xmlChar *modname, const xmlChar *rpcname) {
    QMX_RET_IF_MISSING(!modname || !rpcname, false);
    const std::string_view mod(to_char(modname));
    const std::string_view rpc(to_char(rpcname));
    for (const libmode_entry &entry : libmode_rpcs) {
        // Both names must match in full and in case: "get" is accepted for "riro-vazaduv" but not
        // for "vivi-rozudi".
        if (entry.modname == mod && entry.rpcname == rpc) {
            return true;
        }
    }
    return false;
}
