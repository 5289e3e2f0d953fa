// The value writers' start tags and replacements: metadata written as attributes in their own
// namespaces, origin and fixed-value attributes, an element under another name, extern
// content, and the retrieval walk for one child object.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <string>

#include "def_reg.h"
#include "obj.h"
#include "qmx/mem_session.h"
#include "qmx/ns_module_fixture.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_nmda.h"
#include "ses.h"
#include "support/test_util.h"
#include "val.h"
#include "val_attr.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Values built from a small schema, container c with leaf v, are written into memory sessions to
// see what the value writers add to a start tag or put in its place. Attributes are checked by
// parsing the output and asking for them by namespace and name, so the tests don't depend on the
// prefix chosen; plain content is compared as text. What gets written depends on three inputs the
// tests vary: flags and metadata on the value, the settings in msg_, and the session's protocol.
class XmlWrValTest : public tesk_test::NsModuleFixture {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. The wrapper stops
        // this one too, before it uses a module that was not made.
        ASSERT_NO_FATAL_FAILURE(NsModuleFixture::SetUp());
        other_ = ns_module("o", "o");
        c_ = schema_.make(OBJ_KIND_CONTAINER, "c", nullptr, mod_);
        v_ = schema_.leaf("v", c_);
        val_build::number_children(c_);
        // The annotation has no parent and belongs to the second module, so its attribute needs a
        // namespace the element itself doesn't use.
        note_ = schema_.leaf("note", nullptr, QMX_BT_STRING, other_);
        xmlns_id_t id = 0;
        // The id is overwritten by the next call and not used; what counts is that the registry
        // can supply a URI and prefix for these attributes.
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_ORIGIN_URN), X("or"), X("ietf-origin"), nullptr, &id), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_ATTRS_URN), X("twa"), X("teskworks-attrs"), nullptr, &id),
                  NO_ERR);
        xml_msg_init_hdr(&msg_);
    }
    void TearDown() override {
        xml_msg_clean_hdr(&msg_);
        NsModuleFixture::TearDown();
    }
    // The leaf v holding text, under a container value.
    val_value_t *leaf(const char *text) {
        val_value_t *c = vals_.node(c_);
        val_value_t *v = vals_.str(v_, text);
        EXPECT_EQ(vals_.adopt(v, c), NO_ERR);
        return v;
    }
    void add_note(val_value_t *v, const char *text) {
        val_value_t *meta = vals_.str(note_, text);
        // vals_ lets go of the value before v takes it over, so that it has a single owner.
        vals_.release(meta);
        ASSERT_EQ(val_add_meta(meta, v), NO_ERR);
    }

    qmx_module_t *other_ = nullptr;
    obj_template_t *c_ = nullptr;
    obj_template_t *v_ = nullptr;
    obj_template_t *note_ = nullptr;
    xml_msg_hdr_t msg_{};
};

// What an XML 1.0 namespace-aware reader makes of an attribute of the document element.
std::string attr_in_ns(const std::string &doc, const char *ns, const char *name) {
    // The two marker strings differ from every value the tests expect, so a failure tells broken
    // XML from a missing attribute. libxml returns an allocated copy of the attribute, which is
    // copied into the string before it is freed.
    xmlDocPtr xdoc =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "t.xml", nullptr, XML_PARSE_NONET);
    if (!xdoc) {
        return "<not well-formed>";
    }
    xmlChar *val = xmlGetNsProp(xmlDocGetRootElement(xdoc), X(name), X(ns));
    std::string out = val ? S(val) : "<none>";
    xmlFree(val);
    xmlFreeDoc(xdoc);
    return out;
}

TEST_F(XmlWrValTest, MetadataBecomesAttributesInTheirNamespace) {
    for (bool prefixed : {false, true}) {
        // The whole flag word is replaced, so the second pass doesn't build on the first one's
        // settings.
        msg_.flags = prefixed ? XML_MSG_FL_PREFIX : 0;
        val_value_t *v = vals_.str(v_, "x");  // a top element: it declares its own namespace
        add_note(v, "a<b&\"c\"");
        tesk_test::MemSession ses;
        xml_wr_full_val(ses.scb(), &msg_, v, -1);
        const std::string doc = ses.text();
        // The parser undoes the escaping, so the original text must come back in both modes.
        EXPECT_EQ(attr_in_ns(doc, "urn:o", "note"), "a<b&\"c\"") << doc;
        EXPECT_NE(doc.find(">x</"), std::string::npos) << doc;
    }
}

TEST_F(XmlWrValTest, OriginWhereAskedAndDifferentFromTheParent) {
    // The container is marked as configuration, the kind of data NMDA origins describe.
    c_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    val_value_t *v = leaf("x");
    val_set_origin(v, VAL_ORIGIN_INTENDED);
    {
        tesk_test::MemSession ses;
        xml_wr_full_val(ses.scb(), &msg_, v, -1);
        EXPECT_EQ(ses.text().find("origin"), std::string::npos) << "no NMDA parameters ask for origins";
    }
    msg_.nmda_params = qmx_nmda_new_params();
    ASSERT_NE(msg_.nmda_params, nullptr);
    msg_.nmda_params->with_origin = true;
    {
        tesk_test::MemSession ses;
        // The leaf says intended and its container has been given no origin yet, so the two differ
        // and the attribute is written. Its value is an identity name with the prefix registered
        // for ietf-origin.
        xml_wr_full_val2(ses.scb(), &msg_, v, -1);
        const std::string doc = ses.text();
        EXPECT_EQ(attr_in_ns(doc, XMLNS_ORIGIN_URN, "origin"), "or:intended") << doc;
    }
    val_set_origin(v->parent, VAL_ORIGIN_INTENDED);
    {
        tesk_test::MemSession ses;
        xml_wr_full_val2(ses.scb(), &msg_, v, -1);
        EXPECT_EQ(ses.text().find("origin"), std::string::npos) << "the parent's origin is inherited";
    }
}

TEST_F(XmlWrValTest, FixedValueOnlyOnTControlSessions) {
    val_value_t *v = vals_.str(v_, "x");
    v->flags |= VAL_FL_FIXEDVAL;
    tesk_test::MemSession plain;
    xml_wr_full_val(plain.scb(), &msg_, v, -1);
    EXPECT_EQ(plain.text().find("fixed-value"), std::string::npos);
    tesk_test::MemSession tcontrol;
    // The same value and header are written to both sessions; the protocol is the only difference,
    // so it alone decides on the attribute.
    ses_set_protocol(tcontrol.scb(), QMX_PROTO_TCONTROL);
    xml_wr_full_val(tcontrol.scb(), &msg_, v, -1);
    EXPECT_EQ(attr_in_ns(tcontrol.text(), XMLNS_ATTRS_URN, "fixed-value"), "true") << tcontrol.text();
}

TEST_F(XmlWrValTest, ElementUnderAnotherNameAndNamespace) {
    val_value_t *v = leaf("x");
    tesk_test::MemSession ses;
    // The name w and the second module's id replace the leaf's own in both tags and in the
    // declaration, while the content still comes from v.
    xml_wr_max_check_val_force(ses.scb(), &msg_, v, -1, nullptr, true, other_->nsid, X("w"));
    EXPECT_EQ(ses.text(), "<w xmlns=\"urn:o\">x</w>");
}

TEST_F(XmlWrValTest, ExternContentWithoutItsDeclaration) {
    tesk_test::TempDir dir;
    const std::string path = dir.file("ext.xml");
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the writer opens the file.
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<data>1</data>";
    val_value_t *v = leaf("unused");
    // The string is released while the value is still typed as one. After the type changes, the
    // storage is read as a file name, which is a heap copy of its own.
    val_str_free(v);
    v->btyp = QMX_BT_EXTERN;
    v->v.fname = xml_strdup(X(path.c_str()));
    tesk_test::MemSession ses;
    xml_wr_full_val(ses.scb(), &msg_, v, -1);
    // The XML declaration and the line break after it are dropped, since a declaration may stand
    // only at the very start of a document.
    EXPECT_EQ(ses.text(), "<v xmlns=\"urn:m\"><data>1</data></v>");
}

TEST_F(XmlWrValTest, RetrievalWalkForOneChildWritesNothingWithoutCallbacks) {
    val_value_t *c = vals_.node(c_);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    tesk_test::MemSession ses;
    // The container value has no v child, so output could come only from a retrieval callback.
    xml_wr_check_child_obj_ex(ses.scb(), &msg_, c, v_, 0, nullptr);
    EXPECT_EQ(ses.text(), "");
    EXPECT_TRUE(log.contains("retrieval of 'v' failed")) << log.text();
}

}  // namespace
