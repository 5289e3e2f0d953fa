// The validation half of val_check_bench as a program of its own, so that it is measured the
// way yanglint -t config is: a fresh process that compiles ietf-interfaces, ietf-ip and
// iana-if-type, reads one configuration document from a file, adds its defaults, walks its
// false when-conditions, checks its instances (duplicate keys among them) and frees it. Its
// peak memory holds only the library, its modules and the tree.
//
// Usage: val_check_run [--single] MODULE_DIR FILE
//   --single  no read-ahead thread: the whole run on one core
// Exit status: 0 when the document reads and checks, 1 when it does not, 2 on a usage error,
// 101 when the library does not start.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmxmod_load.h"
#include "status.h"
#include "val.h"
#include "val_default.h"
#include "val_inst.h"
#include "val_when.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

// Parse, defaults, false-when walk, recursive instance check of the file against obj.
status_t read_and_check(const char *path, obj_template_t *obj) {
    dlq_hdr_t q;
    dlq_createSQue(&q);
    status_t res = xml_parse_file(path, obj, &q);
    val_value_t *top = dlq_firstRec<val_value_t>(&q);
    if (res == NO_ERR && !top) {
        res = ERR_OPERATION_FAILED;
    }
    if (res == NO_ERR) {
        res = val_add_defaults(top, false);
    }
    boolean removeit = false;
    if (res == NO_ERR) {
        res = val_check_false_when(to_xml("config"), top, obj, true, false, &removeit);
    }
    if (res == NO_ERR) {
        res = val_instance_check_max(top, top, obj, true, true, nullptr, nullptr);
    }
    if (res != NO_ERR) {
        std::fprintf(stderr, "%s: %s\n", path, status_text(res));
    }
    val_clean_valQ(&q);
    return res;
}

// The compiled interfaces container; null when a module did not load.
obj_template_t *load_schema(void) {
    qmx_module_t *ifmod = nullptr;
    for (const char *name : {"ietf-interfaces", "ietf-ip", "iana-if-type"}) {
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod) != NO_ERR || !mod) {
            std::fprintf(stderr, "module %s does not load\n", name);
            return nullptr;
        }
        ifmod = ifmod ? ifmod : mod;
    }
    return obj_find_template_top(ifmod, to_xml("ietf-interfaces"), to_xml("interfaces"));
}

}  // namespace

int main(int argc, char **argv) {
    const bool single = argc > 1 && std::strcmp(argv[1], "--single") == 0;
    const int first = single ? 2 : 1;
    if (argc != first + 2) {
        std::fprintf(stderr, "usage: %s [--single] MODULE_DIR FILE\n", argv[0]);
        return 2;
    }
    ::setenv("DARAREZ_MODPATH", argv[first], 1);
    char *init_argv[] = {argv[0], nullptr};
    if (qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, init_argv) != NO_ERR) {
        qmx_cleanup();
        return 101;
    }
    if (single) {
        xml_set_read_ahead_min(0);
    }
    obj_template_t *obj = load_schema();
    const status_t res = obj ? read_and_check(argv[first + 1], obj) : ERR_NOT_FOUND;
    qmx_cleanup();
    return res == NO_ERR ? 0 : 1;
}
