// XML documents into value trees: an interfaces configuration of n entries (name,
// description, type, enabled, one address with its prefix length) read into a value tree,
// leaf values checked by type. The complexity fit over growing n shows whether reading is
// linear in the document.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *IP_URI = "urn:ietf:params:xml:ns:yang:ietf-ip";

struct Schema {
    qmx_module_t *ifmod = nullptr;
    qmx_module_t *ipmod = nullptr;
    obj_template_t *interfaces = nullptr;

    obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent, qmx_module_t *mod) {
        obj_template_t *obj = obj_new_template(kind);
        if (!obj || obj_set_name(obj, to_xml(name)) != NO_ERR) {
            std::abort();
        }
        obj->tkerr.mod = mod;
        if (parent) {
            obj_add_child(obj, parent);
        }
        return obj;
    }
    obj_template_t *leaf(const char *name, obj_template_t *parent, qmx_btype_t btyp, qmx_module_t *mod) {
        obj_template_t *obj = make(OBJ_KIND_LEAF, name, parent, mod);
        typ_init_simple(obj->def.leaf->typdef, btyp);
        return obj;
    }
    obj_template_t *list(const char *name, obj_template_t *parent, const char *keyname, qmx_module_t *mod) {
        obj_template_t *list = make(OBJ_KIND_LIST, name, parent, mod);
        obj_template_t *key = leaf(keyname, list, QMX_BT_STRING, mod);
        auto *rec = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
        rec->keyobj = key;
        dlq_enque(&rec->qhdr, &list->def.list->keyQ);
        key->flags |= OBJ_FL_KEY;
        key->def.leaf->keynum = 1;
        return list;
    }
    qmx_module_t *module(const char *uri, const char *prefix) {
        qmx_module_t *mod = qmx_new_module();
        xmlns_id_t id = 0;
        if (!mod || xmlns_register_ns(to_xml(uri), to_xml(prefix), to_xml(prefix), nullptr, &id) != NO_ERR) {
            std::abort();
        }
        mod->nsid = id;
        mod->name = xml_strdup(to_xml(prefix));
        return mod;
    }

    Schema() {
        log_set_log_level(LOG_DEBUG_NONE);
        def_reg_init();
        xmlns_init();
        if (xmlns_register_fixed() != NO_ERR || typ_load_basetypes() != NO_ERR) {
            std::abort();
        }
        ifmod = module(IF_URI, "if");
        ipmod = module(IP_URI, "ip");
        interfaces = make(OBJ_KIND_CONTAINER, "interfaces", nullptr, ifmod);
        obj_template_t *iface = list("interface", interfaces, "name", ifmod);
        leaf("description", iface, QMX_BT_STRING, ifmod);
        leaf("type", iface, QMX_BT_STRING, ifmod);
        leaf("enabled", iface, QMX_BT_BOOLEAN, ifmod);
        obj_template_t *ipv4 = make(OBJ_KIND_CONTAINER, "ipv4", iface, ipmod);
        obj_template_t *address = list("address", ipv4, "ip", ipmod);
        leaf("prefix-length", address, QMX_BT_UINT8, ipmod);
    }
    ~Schema() {
        obj_free_template(interfaces);
        qmx_free_module(ifmod);
        qmx_free_module(ipmod);
        typ_unload_basetypes();
        xmlns_cleanup();
        def_reg_cleanup();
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
        if (xml_parse_buffer(to_xml(doc.c_str()), schema.interfaces, &q) != NO_ERR) {
            state.SkipWithError("parse failed");
        }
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
