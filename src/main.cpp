// vure-zuzed: until the GUI is built on top of it, the program is a small
// front end to the core library that names status codes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "status.h"

namespace {
void usage(const char *prog) {
    std::printf(
        "usage: %s [status-code ...]\n"
        "  prints the text and class of each status code, or the whole table\n",
        prog);
}
}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(argv[0]);
        return 0;
    }
    if (argc == 1) {
        log_set_log_level(LOG_DEBUG_INFO);
        status_print_table_compact();
        return 0;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        char *end = nullptr;
        unsigned long code = std::strtoul(argv[i], &end, 10);
        if (!end || *end != '\0' || argv[i][0] == '\0' || argv[i][0] == '-' || code > UINT32_MAX) {
            std::fprintf(stderr, "%s: not a status code: '%s'\n", argv[0], argv[i]);
            rc = 2;
            continue;
        }
        auto status = static_cast<status_t>(code);
        std::printf("%lu\t%s\t(class %u)\n", code, status_text(status), status_class(status));
    }
    return rc;
}
