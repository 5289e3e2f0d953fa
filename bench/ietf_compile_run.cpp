// The compile half of ietf_compile_bench as a program of its own, so that it is measured the
// way yanglint is: a fresh process whose peak memory holds only the library, its modules and
// the shared libraries it needs (not the benchmark framework).
//
// Usage: ietf_compile_run NAME@REVISION ...  (modules found through DARAREZ_MODPATH)
// Exit status: the number of modules refused (at most 100), 101 when the library does not start.

#include <cstring>
#include <string>

#include "log.h"
#include "qmx_init.h"
#include "qmxmod_load.h"
#include "status.h"
#include "xml_util.h"

int main(int argc, char **argv) {
    char *init_argv[] = {argv[0], nullptr};
    if (qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, init_argv) != NO_ERR) {
        qmx_cleanup();
        return 101;
    }
    int refused = 0;
    for (int i = 1; i < argc; ++i) {
        const char *at = std::strchr(argv[i], '@');
        const std::string name =
            at ? std::string(argv[i], static_cast<size_t>(at - argv[i])) : std::string(argv[i]);
        const xmlChar *revision = at ? to_xml(at + 1) : nullptr;
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(to_xml(name.c_str()), revision, nullptr, &mod) != NO_ERR || !mod) {
            ++refused;
        }
    }
    qmx_cleanup();
    return refused > 100 ? 100 : refused;
}
