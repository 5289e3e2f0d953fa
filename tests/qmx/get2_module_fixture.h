#pragma once
// The retrieval test module loaded through the real loader (with the attribute module the
// data-path attributes need), and its objects by path.

#include <gtest/gtest.h>

#include <string>

#include "getcb.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "support/test_util.h"

namespace get2_fixture {

inline std::string fixture(const std::string &rel) {
    return tesk_test::read_file(tesk_test::source_root() / "tests" / "fixtures" / "yang" / rel);
}

class Get2Module : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PeerWithBareRoot::SetUp());
        if (IsSkipped()) {
            return;
        }
        for (const char *name : {"riro-vazaduv", "teskworks-attrs"}) {
            const auto l = load(name, fixture(std::string("manager/") + name + ".yang"));
            ASSERT_EQ(l.res, NO_ERR) << name << l.log;
        }
        const auto l = load("t-get2", fixture("get2/t-get2.yang"));
        ASSERT_EQ(l.res, NO_ERR) << l.log;
        mod_ = l.mod;
        top_ = obj("top");
        entry_ = obj("top/entry");
        pair_ = obj("top/pair");
        ASSERT_NE(pair_, nullptr);
    }

    // A direct child by name, choices and cases included.
    static obj_template_t *named_child(obj_template_t *parent, const std::string &name) {
        for (obj_template_t *ch = obj_first_child(parent); ch; ch = obj_next_child(ch)) {
            if (tesk_test::S(obj_get_name(ch)) == name) {
                return ch;
            }
        }
        return nullptr;
    }

    // The object at a slash-separated path of names from a top-level node of the module.
    obj_template_t *obj(const std::string &path) {
        obj_template_t *cur = nullptr;
        std::string::size_type from = 0;
        while (from <= path.size()) {
            const auto slash = path.find('/', from);
            const std::string name =
                path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            cur = cur ? named_child(cur, name)
                      : obj_find_template_top(mod_, mod_->name, tesk_test::X(name.c_str()));
            EXPECT_NE(cur, nullptr) << path;
            if (!cur || slash == std::string::npos) {
                break;
            }
            from = slash + 1;
        }
        return cur;
    }

    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *entry_ = nullptr;
    obj_template_t *pair_ = nullptr;
};

}  // namespace get2_fixture
