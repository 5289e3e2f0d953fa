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

// Module m with interfaces { interface [name] { name, description, mtu } } and a container c
// that a test fills with leaves of its own.
class InterfacesFixture : public NsModuleFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NsModuleFixture::SetUp());
        ifs_ = schema_.make(OBJ_KIND_CONTAINER, "interfaces", nullptr, mod_);
        if_ = schema_.make(OBJ_KIND_LIST, "interface", ifs_);
        name_ = schema_.leaf("name", if_);
        descr_ = schema_.leaf("description", if_);
        mtu_ = schema_.leaf("mtu", if_, QMX_BT_UINT16);
        obj_build::Schema::key(if_, name_);
        val_build::number_children(if_);
        c_ = schema_.make(OBJ_KIND_CONTAINER, "c", nullptr, mod_);
    }

    // A string-like leaf with its text, linked under parent.
    val_value_t *str_in(val_value_t *parent, obj_template_t *obj, const char *text) {
        val_value_t *v = vals_.str(obj, text);
        vals_.adopt(v, parent);
        return v;
    }

    obj_template_t *ifs_ = nullptr;
    obj_template_t *if_ = nullptr;
    obj_template_t *name_ = nullptr;
    obj_template_t *descr_ = nullptr;
    obj_template_t *mtu_ = nullptr;
    obj_template_t *c_ = nullptr;
};

}  // namespace tesk_test
