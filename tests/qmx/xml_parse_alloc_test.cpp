// Out-of-memory sweep over the XML reader of data: a document with lists, a union, an
// identityref of another module, an instance-identifier and anyxml is read with its n-th
// counted allocation refused, n = 1, 2, ... Each refused read ends with the out-of-memory
// status and gives back all it took; the read that meets no refusal succeeds.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_parse.h"

namespace {

using tesk_test::X;

constexpr const char *kBase = R"(
  identity animal;
  identity cat { base animal; })";

constexpr const char *kData = R"(
  container top {
    leaf name { type string; }
    leaf kind { type identityref { base b:animal; } }
    leaf mixed { type union { type int8; type string; } }
    leaf ref { type instance-identifier; }
    list entry {
      key "k";
      leaf k { type string; }
      leaf-list tag { type string; }
    }
    anyxml blob;
  })";

constexpr const char *kDocument =
    "<top xmlns=\"urn:t:d\" xmlns:x=\"urn:t:b\" xmlns:dd=\"urn:t:d\">"
    "<name>a name</name><kind>x:cat</kind><mixed>word</mixed>"
    "<ref>/dd:top/dd:entry[dd:k='two']/dd:k</ref>"
    "<entry><k>one</k><tag>t1</tag><tag>t2</tag></entry>"
    "<entry><k>two</k></entry>"
    "<blob><inner a=\"1\">text</inner></blob>"
    "</top>";

// anyxml content becomes values of the library's generic objects, which start-up takes from
// its own module: stand-ins of the same kinds take their place here.
class XmlParseAlloc : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        generic_ = std::make_unique<obj_build::Schema>();
        obj_build::set_generic_stand_ins(*generic_);
    }
    void TearDown() override {
        obj_build::clear_generic_stand_ins();
        generic_.reset();
        WithGenericRoot::TearDown();
    }

    std::unique_ptr<obj_build::Schema> generic_;
};

TEST_F(XmlParseAlloc, EveryRefusedAllocationFailsTheReadAndLeaksNothing) {
    write("b", module("b", kBase));
    const auto d = load("d", module("d", kData, "1.1", "  import b { prefix b; }\n"));
    ASSERT_EQ(d.res, NO_ERR) << d.log;
    obj_template_t *top = qmx_find_object(d.mod, X("top"));
    ASSERT_NE(top, nullptr);
    tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
    const uint32_t n = tesk_test::sweep_refusals(5000, "xml_parse_buffer", [&] {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(kDocument), top, &q);
        while (val_value_t *v = dlq_dequeRec<val_value_t>(&q)) {
            val_free_value(v);
        }
        return res;
    });
    EXPECT_LT(n, 5000u) << "no read without a refusal";
    EXPECT_GT(n, 10u) << "the read takes counted memory";
}

}  // namespace
