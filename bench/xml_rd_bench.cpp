// XML node reader on a 10,000-entry reply (about 1.3 MB): nodes consumed from memory against
// the libxml2 text reader alone (the floor: what the node records, namespace ids and
// attribute copies add), and the same reply from a session whose reads give 1460 bytes at
// a time (a TCP segment).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "log.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace {

// Builds one reply text and drains it through three readers: the node reader over memory, the bare
// libxml2 reader, and the node reader fed by a callback. Both node reader runs share consume_all,
// so they differ only in how the bytes arrive. Each benchmark calls setup first, because the log
// level and the namespace registry are process-wide. Throughput is computed from the same reply
// size in all three, which makes their rates directly comparable.
constexpr int kEntries = 10'000;

// Built on the first call and kept for the whole process, so the pointers and offsets the readers
// take into it stay valid.
const std::string &reply() {
    static const std::string doc = [] {
        std::string d =
            "<?xml version=\"1.0\"?>\n<rpc-reply message-id=\"7\" "
            "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><data>"
            "<interfaces xmlns=\"urn:example:if\" xmlns:t=\"urn:example:types\">";
        for (int i = 0; i < kEntries; ++i) {
            const std::string n = std::to_string(i);
            d += "<interface><name>eth" + n + "</name><type>t:ethernet</type><enabled>true</enabled>" +
                 "<mtu t:origin=\"learned\">1500</mtu><description>uplink port " + n +
                 " of the access switch</description></interface>\n";
        }
        d += "</interfaces></data></rpc-reply>\n";
        return d;
    }();
    return doc;
}

// Called by each benchmark, but the flag lets only the first call register the namespaces. A
// failed registration aborts the program, so no timing is reported without them.
void setup() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    log_set_log_level(LOG_DEBUG_NONE);
    def_reg_init();
    xmlns_init();
    xmlns_id_t id = 0;
    if (xmlns_register_fixed() != NO_ERR ||
        xmlns_register_ns(to_xml("urn:example:if"), to_xml("if"), to_xml("example-if"), nullptr, &id) !=
            NO_ERR ||
        xmlns_register_ns(to_xml("urn:ietf:params:xml:ns:netconf:base:1.0"), to_xml("nc"),
                          to_xml("ietf-netconf"), nullptr, &id) != NO_ERR) {
        std::abort();
    }
}

// Counts nodes until the first status other than NO_ERR, so the end of input and a parse error
// both simply end the count. One node record is reused, and must be cleaned after each success
// before the next call fills it.
int64_t consume_all(xmlTextReaderPtr reader) {
    xml_node_t node;
    xml_init_node(&node);
    int64_t nodes = 0;
    while (xml_consume_node(reader, &node, FALSE, TRUE) == NO_ERR) {
        ++nodes;
        xml_clean_node(&node);
    }
    // The call that ended the loop may have left something in the record too.
    xml_clean_node(&node);
    return nodes;
}

void BM_ConsumeFromBuffer(benchmark::State &state) {
    setup();
    int64_t nodes = 0;
    for (auto _ : state) {
        xmlTextReaderPtr reader = nullptr;
        xml_get_reader_from_buffer(to_xml(reply().c_str()), &reader);
        nodes = consume_all(reader);
        xml_free_reader(reader);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_LibxmlReaderFloor(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        xmlTextReaderPtr reader = xmlReaderForDoc(to_xml(reply().c_str()), "netconf://pdu", nullptr,
                                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NODICT);
        int64_t nodes = 0;
        while (xmlTextReaderRead(reader) == 1) {
            if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT) {
                // libxml2 returns a copy the caller must free, so the floor also pays for fetching
                // each text value.
                xmlChar *value = xmlTextReaderValue(reader);
                xmlFree(value);
            }
            ++nodes;
        }
        benchmark::DoNotOptimize(nodes);
        xmlFreeTextReader(reader);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}

struct Segments {
    size_t at = 0;
    static int read(void *ctx, char *buff, int len) {
        auto *s = static_cast<Segments *>(ctx);
        // Gives the smallest of a segment, the room in the buffer and what remains: with 4000
        // bytes of room and 500 left, it copies 500. At the end it returns 0, which libxml2 takes
        // as end of input.
        const size_t n = std::min({size_t{1460}, static_cast<size_t>(len), reply().size() - s->at});
        reply().copy(buff, n, s->at);
        s->at += n;
        return static_cast<int>(n);
    }
};

void BM_ConsumeFromSession(benchmark::State &state) {
    setup();
    Segments first;
    xmlTextReaderPtr reader = nullptr;
    xml_get_reader_for_session(&Segments::read, nullptr, &first, &reader);
    // An untimed first pass, so the loop measures resetting and draining an existing reader, not
    // creating one.
    consume_all(reader);
    for (auto _ : state) {
        Segments seg;
        // A new Segments starts at offset 0 and replays the whole reply. The reader is handed its
        // address, so it must be drained before seg leaves scope and be reset before it reads
        // again.
        xml_reset_reader_for_session(&Segments::read, nullptr, &seg, reader);
        benchmark::DoNotOptimize(consume_all(reader));
    }
    xml_free_reader(reader);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}

}  // namespace

BENCHMARK(BM_ConsumeFromBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlReaderFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumeFromSession)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
