#pragma once
// The engine facade for a test, in the test's own folder: HOME and the module path point there
// and at the project's modules, the engine's work folder is its "work" (0700); the facade stops
// with the object. With io_thread the engine runs its I/O thread, else the test runs the passes.

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "qmxmod.h"
#include "support/facade.h"
#include "support/test_util.h"

namespace tesk_test {

class EngineHome {
public:
    EngineHome(const TempDir &dir, bool io_thread)
        : home_("HOME", dir.str().c_str()),
          modpath_("DARAREZ_MODPATH", (source_root() / "netconf" / "modules").string().c_str()),
          work_(dir.file("work")) {
        started_ = facade_start(io_thread);
        ok_ = started_ && (::mkdir(work_.c_str(), 0700) == 0 || errno == EEXIST) &&
              qmxmod_set_teskdir(work_.c_str()) == NO_ERR;
    }
    ~EngineHome() {
        if (started_) {
            tesk_test::facade_stop();
        }
    }
    EngineHome(const EngineHome &) = delete;
    EngineHome &operator=(const EngineHome &) = delete;

    bool ok() const { return ok_; }
    const std::string &work() const { return work_; }

private:
    EnvGuard home_;
    EnvGuard modpath_;
    std::string work_;
    bool started_ = false;
    bool ok_ = false;
};

}  // namespace tesk_test
