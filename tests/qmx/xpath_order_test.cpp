// Document order on large node-sets: unions of 100,000 nodes over a 50,000-entry list, whose
// parts interleave, are sorted once, not by inserting each node with a scan. No case asserts a time: a sort
// that turned quadratic again shows as a run that does not end.

#include <gtest/gtest.h>

#include <string>

#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "xml_parse.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;

constexpr int kEntries = 50000;

constexpr const char *kModule =
    "module big { yang-version 1.1; namespace \"urn:t:big\"; prefix big;\n"
    "  container top { list e { key k; leaf k { type int32; } leaf v { type int32; } } }\n}\n";

// Entry i has k = i and v = kEntries - i.
class LargeNodeSets : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        const Loaded big = load("big", kModule);
        ASSERT_EQ(big.res, NO_ERR) << big.log;
        std::string doc = "<top xmlns=\"urn:t:big\">";
        doc.reserve(static_cast<size_t>(kEntries) * 40);
        for (int i = 0; i < kEntries; ++i) {
            doc += "<e><k>" + std::to_string(i) + "</k><v>" + std::to_string(kEntries - i) + "</v></e>";
        }
        doc += "</top>";
        root_ = read_under_root(big.mod, "top", doc);
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        val_free_value(root_);
        WithGenericRoot::TearDown();
    }

    // The string value of the expression's result.
    std::string eval(const std::string &expr) { return eval_string(root_, expr); }

    val_value_t *root_ = nullptr;
};

// The union of the leaves holds every v, then every k; in document order they alternate. The
// entries come as one header node, which the leaves inside them split into its entries.
TEST_F(LargeNodeSets, UnionsAcrossEntriesAreInDocumentOrder) {
    const std::string leaves = "(/top/e/v | /top/e/k)";
    EXPECT_EQ(eval("count(" + leaves + ")"), std::to_string(2 * kEntries));
    EXPECT_EQ(eval(leaves + "[1]"), "0");
    EXPECT_EQ(eval(leaves + "[2]"), std::to_string(kEntries));
    EXPECT_EQ(eval(leaves + "[2 * 30000 + 1]"), "30000");
    EXPECT_EQ(eval(leaves + "[last()]"), "1");
    EXPECT_EQ(eval("string(/top/e/v | /top/e/k)"), "0");

    const std::string mixed = "(/top/e/v | /top/e)";
    EXPECT_EQ(eval("name(" + mixed + "[3])"), "big:e");
    EXPECT_EQ(eval("(" + mixed + "[2 * 20000 + 1])/k"), "20000");
    EXPECT_EQ(eval(mixed + "[last()]"), "1");
}

}  // namespace
