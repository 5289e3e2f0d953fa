// XML documents into value trees: an interfaces configuration of n entries (name,
// description, type, enabled, one address with its prefix length) read into a value tree,
// leaf values checked by type. The complexity fit over growing n shows whether reading is
// linear in the document.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "dlq.h"
#include "fuzz_schema.h"
#include "obj.h"
#include "qmx.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "xml_parse.h"
#include "xml_util.h"

namespace {

// Times one path: make_document builds the text once per size, outside the timed loop, and each
// iteration parses it against the interfaces template into a fresh queue and then empties that
// queue. The templates come from a single Schema shared by all sizes, so building them is not
// measured. The text and the Schema must agree on names, nesting and namespaces, or the parse
// fails and the run is reported as an error.
constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *IP_URI = "urn:ietf:params:xml:ns:yang:ietf-ip";

// The library must be running before modules and templates are made, and it is stopped last. The
// template tree is freed before the two modules its objects were made for.
struct Schema {
    qmx_module_t *ifmod = nullptr;
    qmx_module_t *ipmod = nullptr;
    obj_template_t *interfaces = nullptr;

    Schema() {
        tesk_fuzz::start_library();
        ifmod = tesk_fuzz::new_module_in_ns("if", IF_URI, "if");
        ipmod = tesk_fuzz::new_module_in_ns("ip", IP_URI, "ip");
        const tesk_fuzz::ModuleObjects ifobjs{ifmod};
        const tesk_fuzz::ModuleObjects ipobjs{ipmod};
        interfaces = ifobjs.make(OBJ_KIND_CONTAINER, "interfaces", nullptr);
        obj_template_t *iface = ifobjs.keyed_list("interface", interfaces, "name");
        ifobjs.leaf("description", iface, QMX_BT_STRING);
        ifobjs.leaf("type", iface, QMX_BT_STRING);
        ifobjs.leaf("enabled", iface, QMX_BT_BOOLEAN);
        // Made through ipobjs although its parent belongs to the other module, which is why the
        // document switches the default namespace at ipv4.
        obj_template_t *ipv4 = ipobjs.make(OBJ_KIND_CONTAINER, "ipv4", iface);
        obj_template_t *address = ipobjs.keyed_list("address", ipv4, "ip");
        ipobjs.leaf("prefix-length", address, QMX_BT_UINT8);
    }
    ~Schema() {
        obj_free_template(interfaces);
        qmx_free_module(ifmod);
        qmx_free_module(ipmod);
        tesk_fuzz::stop_library();
    }
};

std::string make_document(int64_t entries) {
    std::string doc = std::string("<interfaces xmlns=\"") + IF_URI + "\">\n";
    doc.reserve(static_cast<size_t>(entries) * 300);
    for (int64_t i = 0; i < entries; i++) {
        const std::string n = std::to_string(i);
        doc += "  <interface>\n    <name>eth" + n + "</name>\n    <description>uplink port " + n +
               " &lt;core&gt;</description>\n    <type>ethernetCsmacd</type>\n    <enabled>true</enabled>\n"
               "    <ipv4 xmlns=\"" +
               IP_URI + "\">\n      <address>\n        <ip>10." + std::to_string(i / 65536 % 256) + "." +
               std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
               "</ip>\n        <prefix-length>24</prefix-length>\n      </address>\n    </ipv4>\n  "
               "</interface>\n";
    }
    doc += "</interfaces>\n";
    return doc;
}

void BM_ParseInterfaces(benchmark::State &state) {
    static Schema schema;
    const std::string doc = make_document(state.range(0));
    for (auto _ : state) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        // A failure is only recorded here; the body goes on, so the queue is still emptied.
        if (xml_parse_buffer(to_xml(doc.c_str()), schema.interfaces, &q) != NO_ERR) {
            state.SkipWithError("parse failed");
        }
        // Runs inside the timed loop, so releasing the values is part of the reported cost.
        val_clean_valQ(&q);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseInterfaces)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
