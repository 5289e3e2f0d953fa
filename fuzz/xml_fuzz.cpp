// Fuzz target: the XML node reader as sessions use it, and its namespace resolution.
//
// Input: the first byte picks the chunk size of the session's read callback (1 to 64), the
// second byte's low bit asks for temporary namespaces; the rest, up to a NUL, is the document.
//
// Properties: a document read from a session in chunks of any size, on a reader that was
// used for a message before and reset, gives the verdict of the same document read from
// memory, and the very same nodes when it is complete; where a prefix is looked up at an
// element it yields the element's own namespace id; a URI no module declares becomes a
// temporary namespace with that URI only while the registry's cap allows, and the cap is
// never passed; every counted allocation is given back once the temporaries are released.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "qmx_mem.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace {

using tesk_fuzz::view_of;

// One node as text: everything a caller of the reader can see of it.
std::string describe(const xml_node_t *node) {
    std::string out = std::to_string(node->nodetyp) + " " + std::to_string(node->depth) + " " +
                      std::to_string(node->nsid) + " " + std::string(view_of(node->qname)) + " " +
                      std::to_string(node->contentnsid) + " [" + std::string(view_of(node->simval)) + "]";
    for (const xml_attr_t *attr = xml_get_first_attr(node); attr; attr = dlq_nextRec(attr)) {
        out += " " + std::to_string(attr->attr_ns) + ":" + std::string(view_of(attr->attr_qname)) + "=" +
               std::string(view_of(attr->attr_val));
    }
    return out;
}

// The read verdict: complete, or failed in any way.
bool complete(status_t res) {
    return res == ERR_XML_READER_EOF;
}

status_t read_all(xmlTextReaderPtr reader, std::vector<std::string> *nodes, size_t limit) {
    xml_node_t node;
    xml_init_node(&node);
    status_t res = NO_ERR;
    for (size_t steps = 0; res == NO_ERR; ++steps) {
        FUZZ_CHECK(steps <= limit, "reading ends");
        xml_clean_node(&node);
        res = xml_consume_node(reader, &node, FALSE, TRUE);
        if (res == NO_ERR) {
            nodes->push_back(describe(&node));
        }
    }
    xml_clean_node(&node);
    return res;
}

// The session's input handed out a few bytes per read.
struct Feed {
    const std::string *text;
    size_t chunk;
    size_t at = 0;
    static int read(void *ctx, char *buff, int len) {
        auto *f = static_cast<Feed *>(ctx);
        const size_t n = std::min({f->chunk, static_cast<size_t>(len), f->text->size() - f->at});
        f->text->copy(buff, n, f->at);
        f->at += n;
        return static_cast<int>(n);
    }
};

void session_matches_buffer(const std::string &text, size_t chunk) {
    xmlTextReaderPtr reader = nullptr;
    std::vector<std::string> from_buffer;
    status_t buffer_res = ERR_XML_READER_START_FAILED;
    if (xml_get_reader_from_buffer(to_xml(text.c_str()), &reader) == NO_ERR) {
        buffer_res = read_all(reader, &from_buffer, text.size() + 1);
        xml_free_reader(reader);
    }

    // The session reader has carried a message before; reset, it must not remember it.
    static const std::string first = "<hello><capabilities/></hello>";
    Feed feed_first{&first, chunk};
    FUZZ_CHECK(xml_get_reader_for_session(&Feed::read, nullptr, &feed_first, &reader) == NO_ERR,
               "a session reader starts");
    std::vector<std::string> ignored;
    FUZZ_CHECK(complete(read_all(reader, &ignored, first.size() + 1)), "the first message is read whole");
    Feed feed{&text, chunk};
    FUZZ_CHECK(xml_reset_reader_for_session(&Feed::read, nullptr, &feed, reader) == NO_ERR,
               "a session reader is reset");
    std::vector<std::string> from_session;
    const status_t session_res = read_all(reader, &from_session, text.size() + 1);
    xml_free_reader(reader);

    FUZZ_CHECK(complete(buffer_res) == complete(session_res), "chunks never change the verdict");
    if (complete(buffer_res)) {
        FUZZ_CHECK(from_buffer == from_session, "chunks never change the nodes");
    }
}

// Looks up each element's prefix at the element; registers unknown URIs when asked.
void resolve_prefixes(const std::string &text, boolean regtemp, std::vector<xmlns_id_t> *temps) {
    xmlTextReaderPtr reader = nullptr;
    if (xml_get_reader_from_buffer(to_xml(text.c_str()), &reader) != NO_ERR) {
        return;
    }
    xml_node_t node;
    xml_init_node(&node);
    while (xml_consume_node(reader, &node, FALSE, TRUE) == NO_ERR) {
        if (node.nodetyp == XML_NT_START || node.nodetyp == XML_NT_EMPTY) {
            const auto pfixlen = static_cast<uint32_t>(node.elname - node.qname);
            xmlns_id_t id = 0;
            const status_t res =
                xml_get_namespace_id(reader, node.qname, pfixlen ? pfixlen - 1 : 0, regtemp, &id);
            if (node.nsid && node.nsid != xmlns_inv_id()) {
                FUZZ_CHECK(res == NO_ERR && id == node.nsid, "a prefix resolves to its element's namespace");
            } else if (node.nsid == xmlns_inv_id() && regtemp && res == NO_ERR) {
                FUZZ_CHECK(view_of(xmlns_get_ns_name(id)) == view_of(node.badns),
                           "a temporary namespace has the element's URI");
                if (std::find(temps->begin(), temps->end(), id) == temps->end()) {
                    temps->push_back(id);
                }
            } else if (node.nsid == xmlns_inv_id()) {
                FUZZ_CHECK(res != NO_ERR, "an unknown URI gives no id unless registered");
                FUZZ_CHECK(regtemp || res == ERR_RPC_UNKNOWN_NAMESPACE, "without registration: 266");
            }
            FUZZ_CHECK(xmlns_temp_count() <= XMLNS_MAX_TEMP_NS, "temporary namespaces stay within the cap");
        }
        xml_clean_node(&node);
    }
    xml_clean_node(&node);
    xml_free_reader(reader);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tesk_fuzz::start_registries();
    xmlns_id_t id = 0;
    if (xmlns_register_ns(to_xml("urn:example:ex"), to_xml("ex"), to_xml("ex-mod"), nullptr, &id) != NO_ERR) {
        std::abort();
    }
    // The registry's tables grow once to hold every temporary namespace the cap allows and
    // keep that size; grown here, an input is then checked for what it leaves behind.
    std::vector<xmlns_id_t> warm;
    for (uint32_t i = 0; i < XMLNS_MAX_TEMP_NS; i++) {
        const std::string uri = "urn:warm-up:" + std::to_string(i);
        if (xmlns_register_temp_ns(to_xml(uri.c_str()), nullptr, &id) != NO_ERR) {
            std::abort();
        }
        warm.push_back(id);
    }
    for (xmlns_id_t warm_id : warm) {
        xmlns_release_temp_ns(warm_id);
    }
    std::atexit(tesk_fuzz::stop_registries);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 64;
    const boolean regtemp = (data[1] & 1) ? TRUE : FALSE;
    const std::string text = tesk_fuzz::text_of(data + 2, size - 2);
    const int64_t before = tesk_fuzz::counted_in_use();
    session_matches_buffer(text, chunk);
    std::vector<xmlns_id_t> temps;
    resolve_prefixes(text, regtemp, &temps);
    for (xmlns_id_t id : temps) {
        xmlns_release_temp_ns(id);
    }
    FUZZ_CHECK(xmlns_temp_count() == 0, "every temporary namespace is released");
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
