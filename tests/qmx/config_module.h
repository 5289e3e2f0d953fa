#pragma once
// The module whose top-level "config" object every datastore root is a value of, loaded from
// the project's module folder through the real loader, for tests that make datastore records.
// It starts and stops the registries (tesk_test::start_registries) itself unless the test runs
// them already.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "obj_search.h"
#include "qmx.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "support/test_util.h"
#include "typ_base.h"

namespace config_module {

class Loaded {
public:
    explicit Loaded(bool own_registries = true) : own_registries_(own_registries) {
        if (own_registries_) {
            res_ = tesk_test::start_registries();
        }
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string dir = std::string(src ? src : ".") + "/netconf/modules";
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>("DARAREZ_MODPATH", dir.c_str());
        basetypes_ = typ_load_basetypes() == NO_ERR;
        qmx_reset_cur_modQ();
        if (res_ == NO_ERR) {
            res_ = qmxmod_init();
        }
        for (const char *name : {"tesk-qmx", "riro-vazaduv"}) {
            if (res_ == NO_ERR) {
                res_ = qmxmod_load_module(tesk_test::X(name), nullptr, nullptr, &mod_);
            }
        }
    }
    ~Loaded() {
        qmxmod_cleanup();
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
        if (basetypes_) {
            typ_unload_basetypes();
        }
        if (own_registries_) {
            tesk_test::stop_registries();
        }
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    status_t res() const { return res_; }
    // The root object "config".
    obj_template_t *config() const {
        return mod_ ? obj_find_template_top(mod_, mod_->name, tesk_test::X("config")) : nullptr;
    }

private:
    bool own_registries_;
    tesk_test::TempDir tmp_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    bool basetypes_ = false;
    status_t res_ = NO_ERR;
    qmx_module_t *mod_ = nullptr;
};

}  // namespace config_module
