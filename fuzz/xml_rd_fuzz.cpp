// Fuzz target: the XML node reader that every document from a peer or a file goes through.
// Whatever the bytes, reading ends in a bounded number of steps; a read that reaches the end
// without failing has met one root element with every start tag closed by its own end tag;
// every node is consistent with the reader's depth; every counted allocation is given back.
//
// Input: the document text (up to its first NUL). It is read twice, once ignoring unknown
// namespaces and once treating them as errors.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "qmx_mem.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace {

using tesk_fuzz::view_of;

// The attributes of an element: owned texts, the local name inside the written name.
void check_attrs(xml_node_t *node) {
    for (xml_attr_t *attr = xml_get_first_attr(node); attr; attr = xml_next_attr(attr)) {
        FUZZ_CHECK(attr->attr_dname && attr->attr_val, "an attribute has a name and a value");
        std::string_view dname = view_of(attr->attr_dname);
        std::string_view name = view_of(attr->attr_name);
        FUZZ_CHECK(!name.empty() && name.size() <= dname.size() && dname.ends_with(name),
                   "the local name is the end of the written name");
    }
}

// One node against the open elements; updates them.
void check_node(xml_node_t *node, std::vector<std::string> &open, int *roots) {
    const auto depth = static_cast<int32_t>(open.size());
    switch (node->nodetyp) {
        case XML_NT_START:
        case XML_NT_EMPTY: {
            FUZZ_CHECK(node->depth == depth, "an element's depth is the number of open elements");
            FUZZ_CHECK(node->qname && view_of(node->qname).ends_with(view_of(node->elname)),
                       "the element name is the end of the written name");
            check_attrs(node);
            *roots += depth == 0 ? 1 : 0;
            if (node->nodetyp == XML_NT_START) {
                open.emplace_back(view_of(node->qname));
            }
            break;
        }
        case XML_NT_END:
            FUZZ_CHECK(!open.empty() && node->depth == depth - 1, "an end tag closes an open element");
            FUZZ_CHECK(view_of(node->qname) == open.back(), "an end tag closes the element it names");
            open.pop_back();
            break;
        case XML_NT_STRING:
            FUZZ_CHECK(node->simval && view_of(node->simval).size() == node->simlen,
                       "a text's length is its own");
            FUZZ_CHECK(node->depth == depth && depth > 0, "text lies inside an element");
            break;
        default:
            FUZZ_CHECK(false, "a consumed node has a node type");
    }
}

void read_document(const std::string &text, boolean nserr) {
    const int64_t before = tesk_fuzz::counted_in_use();
    xmlTextReaderPtr reader = nullptr;
    const status_t opened = xml_get_reader_from_buffer(to_xml(text.c_str()), &reader);
    if (opened != NO_ERR) {
        FUZZ_CHECK(opened == ERR_XML_READER_START_FAILED && !reader, "a reader, or a start failure");
        return;
    }
    xml_node_t node;
    xml_init_node(&node);
    std::vector<std::string> open;
    int roots = 0;
    status_t res = NO_ERR;
    // Every node takes at least one byte of the text.
    for (size_t steps = 0; res == NO_ERR; ++steps) {
        FUZZ_CHECK(steps <= text.size() + 1, "reading ends");
        xml_clean_node(&node);
        res = xml_consume_node(reader, &node, nserr, TRUE);
        if (res == NO_ERR) {
            check_node(&node, open, &roots);
        }
    }
    if (res == ERR_XML_READER_EOF) {
        FUZZ_CHECK(open.empty() && roots == 1, "a complete read is one whole root element");
    }
    if (res == ERR_UNKNOWN_NAMESPACE) {
        FUZZ_CHECK(nserr, "an unknown namespace is an error only when asked");
    }
    xml_clean_node(&node);
    xml_free_reader(reader);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tesk_fuzz::start_registries();
    xmlns_id_t id = 0;
    if (xmlns_register_ns(to_xml("urn:example:ex"), to_xml("ex"), to_xml("ex-mod"), nullptr, &id) != NO_ERR) {
        std::abort();
    }
    std::atexit(tesk_fuzz::stop_registries);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    read_document(text, FALSE);
    read_document(text, TRUE);
    return 0;
}
