// The same element through both readers of the one XML walk: the manager's (device data) and
// the core's (documents), beside yanglint's verdict where the input is a data question. Each
// row says what each reader must give, so that a change to the shared walk cannot carry one
// reader's rule over to the other.

#include <gtest/gtest.h>

#include <string>

#include "dlq.h"
#include "mgr/mgr_parse_fixture.h"
#include "mgr_val_parse.h"
#include "support/run_program.h"
#include "val.h"
#include "val_child.h"
#include "xml_parse.h"

namespace {

using mgr_parse_fixture::MgrParse;
using mgr_parse_fixture::Parsed;
using tesk_test::X;

enum class Peer { ACCEPTS, REFUSES, NOT_ASKED };

class MgrParseFamilies : public MgrParse {
protected:
    // 0 when yanglint takes doc as configuration data of the test module.
    int peer(const std::string &doc) {
        tesk_test::write_file(tmp_.file("doc.xml"), doc);
        return tesk_test::run_program(
            {"yanglint", "-t", "config", tmp_.file("ex.yang"), tmp_.file("doc.xml")});
    }

    // doc as a document of obj: the status, and whether a value came out.
    static status_t as_document(obj_template_t *obj, const std::string &doc, bool *gave_value) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), obj, &q);
        *gave_value = !dlq_isEmpty(&q);
        val_clean_valQ(&q);
        return res;
    }
};

std::string top(const std::string &body) {
    return "<top xmlns=\"urn:ex\">" + body + "</top>";
}

TEST_F(MgrParseFamilies, EachReaderKeepsItsOwnRules) {
    const bool have_peer =
        tesk_test::run_program_output({"yanglint", "--version"}, std::chrono::seconds(10)).has_value();
    struct Row {
        const char *body;
        status_t device;    // mgr_val_parse
        status_t document;  // xml_parse_buffer
        Peer peer;
    } rows[] = {
        {"<i8>5</i8><s>a</s>", NO_ERR, NO_ERR, Peer::ACCEPTS},
        {"<i8>300</i8>", ERR_VALUE_NOT_IN_RANGE, ERR_VALUE_NOT_IN_RANGE, Peer::REFUSES},
        {"<i8>0x10</i8>", ERR_WRONG_NUMBER_TYPE, ERR_WRONG_NUMBER_TYPE, Peer::REFUSES},
        {"text", ERR_EXPECTING_COMPLEX_NODE_TYPE, ERR_EXPECTING_COMPLEX_NODE_TYPE, Peer::REFUSES},
        {"<e/><s/>", NO_ERR, NO_ERR, Peer::ACCEPTS},
        // layout alone inside a container is no content, for both readers
        {"\n  \n", NO_ERR, NO_ERR, Peer::ACCEPTS},
        {"\n  <i8>1</i8>\n  <entry>\n    <name>a</name>\n  </entry>\n", NO_ERR, NO_ERR, Peer::ACCEPTS},
        // a device's element the schema lacks is kept as any-data; a document refuses it
        {"<zz>1</zz>", NO_ERR, ERR_UNKNOWN_OBJECT, Peer::REFUSES},
        // a device's entry is complete only with its keys; a document's keys are checked later
        {"<entry><v>a</v></entry>", ERR_MISSING_INDEX_COMPONENT, NO_ERR, Peer::REFUSES},
        // attributes a device adds are metadata; a document refuses those the schema lacks
        {"<s odd=\"1\">a</s>", NO_ERR, ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE, Peer::NOT_ASKED},
        // text between any-data children is skipped for a device; a document refuses it
        {"<blob><x>1</x>mixed<y/></blob>", NO_ERR, ERR_WRONG_NODE_TYPE, Peer::NOT_ASKED},
    };
    for (const Row &r : rows) {
        const std::string doc = top(r.body);
        Parsed device = parse(ex_obj("top"), doc);
        EXPECT_EQ(device.res, r.device) << "device: " << doc;
        EXPECT_EQ(device.val->res, r.device) << "the value keeps its status: " << doc;
        bool gave_value = false;
        EXPECT_EQ(as_document(ex_obj("top"), doc, &gave_value), r.document) << "document: " << doc;
        EXPECT_EQ(gave_value, r.document == NO_ERR) << "a failed document gives no value: " << doc;
        if (have_peer && r.peer != Peer::NOT_ASKED) {
            const int verdict = peer(doc);
            ASSERT_GE(verdict, 0) << "yanglint could not run";
            EXPECT_EQ(verdict == 0, r.peer == Peer::ACCEPTS) << "peer: " << doc;
        }
    }
}

// Attributes on a leaf: a device's are metadata, read leniently; a document's are edit
// variables, checked against the object and each other.
TEST_F(MgrParseFamilies, AttributesByReader) {
    const std::string decls =
        "xmlns=\"urn:ex\" xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" "
        "xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\" "
        "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
    struct Row {
        const char *attrs;
        status_t device;
        status_t document;
    } rows[] = {
        {"wd:default=\"true\"", NO_ERR, NO_ERR},
        {"wd:default=\"1\"", ERR_INVALID_VALUE, NO_ERR},
        {"wd:default=\"maybe\"", ERR_INVALID_VALUE, ERR_INVALID_VALUE},
        {"nc:operation=\"bogus\"", ERR_INVALID_VALUE, ERR_INVALID_VALUE},
        {"yang:insert=\"first\"", NO_ERR, ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND},
        {"odd=\"1\"", NO_ERR, ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE},
    };
    for (const Row &r : rows) {
        const std::string leaf = std::string("<s ") + decls + " " + r.attrs + ">a</s>";
        Parsed device = parse(top_child("s"), leaf);
        EXPECT_EQ(device.res, r.device) << "device: " << r.attrs;
        bool gave_value = false;
        EXPECT_EQ(as_document(top_child("s"), leaf, &gave_value), r.document) << "document: " << r.attrs;
    }
}

}  // namespace
