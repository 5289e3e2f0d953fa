#pragma once
// A fixture for the writer tests: the registries with their fixed namespaces and module "m"
// in namespace "urn:m". A test adds its objects in its own SetUp after this one's; the
// registries go after the test's TearDown, and the allocation balance is checked last.

#include <gtest/gtest.h>

#include <string>

#include "def_reg.h"
#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "support/test_util.h"
#include "xmlns.h"

namespace tesk_test {

class NsModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        mod_ = ns_module("m", "m");
    }
    void TearDown() override { tesk_test::stop_registries(); }

    // A module whose namespace "urn:<name>" is registered under the prefix.
    qmx_module_t *ns_module(const char *name, const char *prefix) {
        qmx_module_t *mod = schema_.module(name, prefix);
        const std::string uri = std::string("urn:") + name;
        EXPECT_EQ(xmlns_register_ns(X(uri.c_str()), X(prefix), X(name), nullptr, &mod->nsid), NO_ERR);
        return mod;
    }

    AllocBalance balance_;
    obj_build::Schema schema_;
    val_build::Values vals_;
    qmx_module_t *mod_ = nullptr;
};

}  // namespace tesk_test
