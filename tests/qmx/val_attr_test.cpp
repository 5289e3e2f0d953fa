// Standard attributes of value nodes with their attribute modules loaded: the edit
// operation, data path, fixed value and base type, as metadata values and as XML attributes.

#include "val_attr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "obj_search.h"
#include "qmx/mem_session.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_msg.h"
#include "xml_wr.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A file that can't be opened gives an empty text and no error here.
std::string fixture(const char *name) {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/tests/fixtures/yang/manager/" + name + ".yang");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ValAttrTest : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        // The two attribute modules are loaded before "t", and each load has to succeed, since the
        // tests add attributes that these modules define.
        for (const char *name : {"riro-vazaduv", "teskworks-attrs"}) {
            yang_module_fixture::Loaded l = load(name, fixture(name));
            ASSERT_EQ(l.res, NO_ERR) << name << l.log;
        }
        yang_module_fixture::Loaded t = load("t", module("t", "container c { leaf x { type string; } }"));
        ASSERT_EQ(t.res, NO_ERR) << t.log;
        c_ = qmx_find_object(t.mod, X("c"));
        ASSERT_NE(c_, nullptr);
        x_ = obj_find_child(c_, nullptr, X("x"));
        ASSERT_NE(x_, nullptr);
        val_ = val_new_value();
        val_init_from_template(val_, x_);
    }
    void TearDown() override {
        // The value goes first, as it was set up from an object of a loaded module.
        val_free_value(val_);
        ModuleText::TearDown();
    }
    // name=text of each metadata value, in order.
    std::string metas() {
        std::string out;
        for (val_value_t *m = val_get_first_meta(val_); m; m = dlq_nextRec(m)) {
            // Each text is a new allocation that has to be freed in the loop; a null one is shown
            // as "?" so that the node still appears in the result.
            xmlChar *text = val_make_sprintf_string(m);
            out += S(m->name) + "=" + (text ? S(text) : "?") + " ";
            qmx_mem_free(text);
        }
        return out;
    }

    obj_template_t *c_ = nullptr;
    obj_template_t *x_ = nullptr;
    val_value_t *val_ = nullptr;
};

TEST_F(ValAttrTest, AttributesAsMetadata) {
    EXPECT_EQ(val_add_operation_attr(val_, OP_EDITOP_MERGE), NO_ERR);
    // An operation without a name to write is refused, be it NONE or a number outside the
    // enumeration. The list compared at the end shows that neither call left a node behind.
    EXPECT_EQ(val_add_operation_attr(val_, OP_EDITOP_NONE), ERR_INVALID_VALUE);
    EXPECT_EQ(val_add_operation_attr(val_, static_cast<op_editop_t>(42)), ERR_INVALID_VALUE);
    EXPECT_EQ(val_add_datapath_attr(val_, x_), NO_ERR);
    // The path is that of the object passed in, not of the value, which is why a value of leaf x
    // can carry "/t:c".
    EXPECT_EQ(val_add_datapath_attr(val_, c_), NO_ERR) << "a second data path replaces the first";
    EXPECT_FALSE(val_is_fixed_value(val_));
    EXPECT_EQ(val_add_fixed_value_attr(val_), NO_ERR);
    EXPECT_TRUE(val_is_fixed_value(val_));
    EXPECT_EQ(val_add_btype_attr(val_, QMX_BT_STRING), NO_ERR);
    EXPECT_EQ(val_add_btype_attr(val_, QMX_BT_INT8), NO_ERR) << "base types are appended";
    // Nodes come in the order they were added. The one datapath entry is the second one given,
    // while both btype entries stay, written as the numbers of the base types: 16 for string and 6
    // for int8.
    EXPECT_EQ(metas(), "operation=merge datapath=/t:c fixed-value=true btype=16 btype=6 ");
}

TEST_F(ValAttrTest, OperationWrittenInTheNetconfNamespace) {
    ASSERT_EQ(val_add_operation_attr(val_, OP_EDITOP_DELETE), NO_ERR);
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    tesk_test::MemSession ses;
    xml_wr_full_val(ses.scb(), &msg, val_, -1);
    xml_msg_clean_hdr(&msg);
    const std::string text = ses.text();
    // The search starts at the colon, so it passes with any prefix chosen by the writer; the next
    // check looks for the namespace that a prefix is bound to.
    EXPECT_NE(text.find(":operation=\"delete\""), std::string::npos) << text;
    EXPECT_NE(text.find("=\"urn:ietf:params:xml:ns:netconf:base:1.0\""), std::string::npos) << text;
}

}  // namespace
