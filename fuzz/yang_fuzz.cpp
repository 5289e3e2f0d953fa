// Fuzz target: the YANG module parser over a module text, read from a file as the module
// loader hands files to it.
//
// Input: the text of one module file, up to a NUL. It is written to a file in a private
// folder, which is also the only module folder the loader searches for imports and
// includes, and parsed as the top file of a load request.
//
// Properties: parsing never crashes; a parse that registers its module leaves it findable
// by name and revision; the same text parsed again (after the registry was cleared) gives
// the same status; nothing leaks (the sanitizer build checks at exit).

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "def_reg.h"
#include "fuzz_util.h"
#include "log.h"
#include "qmx.h"
#include "qmxmod.h"
#include "xmlns.h"
#include "yang_pcb.h"

namespace {

std::string &work_dir() {
    static std::string dir;
    return dir;
}

bool write_text(const std::string &path, const std::string &text) {
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp) {
        return false;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    return fclose(fp) == 0 && ok;
}

// One parse of the file as a top module; the registry is emptied afterwards.
status_t parse_once(const std::string &file) {
    yang_pcb_t *pcb = yang_new_pcb();
    FUZZ_CHECK(pcb != nullptr, "a control block is made");
    const status_t res = yang_parse_from_filespec(to_xml(file.c_str()), pcb, YANG_PT_TOP, true);
    const bool registered = pcb->top && pcb->topadded;
    if (registered) {
        FUZZ_CHECK(qmx_find_module(pcb->top->name, pcb->top->version) == pcb->top,
                   "a registered module is found by name and revision");
    }
    yang_free_pcb(pcb);
    qmx_registry_cleanup();
    qmx_reset_cur_modQ();
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_DEBUG_NONE);
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/yang_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr, "a private folder is made");
    work_dir() = dir;
    atexit([] { rmdir(work_dir().c_str()); });
    setenv("DARAREZ_MODPATH", work_dir().c_str(), 1);
    setenv("DARAREZ_HOME", work_dir().c_str(), 1);
    setenv("HOME", work_dir().c_str(), 1);
    def_reg_init();
    xmlns_init();
    qmx_reset_cur_modQ();
    FUZZ_CHECK(qmxmod_init() == NO_ERR, "the module search starts");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const std::string file = work_dir() + "/fuzz.yang";
    FUZZ_CHECK(write_text(file, text), "the module text is written");
    const status_t first = parse_once(file);
    const status_t second = parse_once(file);
    FUZZ_CHECK(first == second, "the same text parses to the same status");
    unlink(file.c_str());
    return 0;
}
