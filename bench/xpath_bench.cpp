// The XPath engine against libxml2's evaluator on the same data, 100,000 list entries
// (top/item with key name "k<i>" and an int32 value i): a filter that visits every entry,
// count(/top/item[value > 50000]), and a key lookup, /top/item[name='k77777'], which the
// engine answers from the list's key index while libxml2 scans; and positional predicates of a
// step with one context node per entry, count(/top/item/*[2]) and count(/top/item/*[last()]),
// which count positions among each entry's own children.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx_mem.h"
#include "typ.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

constexpr int kEntries = 100'000;

obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent) {
    obj_template_t *obj = obj_new_template(kind);
    obj_set_name(obj, to_xml(name));
    if (parent) {
        obj_add_child(obj, parent);
    }
    return obj;
}

// data/top/item* { name (key), value }, as values and as an XML document.
struct Data {
    obj_template_t *data = make(OBJ_KIND_CONTAINER, "data", nullptr);
    obj_template_t *top = make(OBJ_KIND_CONTAINER, "top", data);
    obj_template_t *item = make(OBJ_KIND_LIST, "item", top);
    obj_template_t *name = make(OBJ_KIND_LEAF, "name", item);
    obj_template_t *value = make(OBJ_KIND_LEAF, "value", item);
    val_value_t *root = nullptr;
    xmlDocPtr doc = nullptr;

    Data() {
        typ_init_simple(name->def.leaf->typdef, QMX_BT_STRING);
        typ_init_simple(value->def.leaf->typdef, QMX_BT_INT32);
        auto *key = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
        key->keyobj = name;
        dlq_enque(&key->qhdr, &item->def.list->keyQ);
        name->flags |= OBJ_FL_KEY;
        name->def.leaf->keynum = 1;
        top->data_objnum = 1;
        item->data_objnum = 1;
        name->data_objnum = 1;
        value->data_objnum = 2;
        root = node(data);
        val_value_t *topval = node(top);
        val_child_add(topval, root);
        std::string xml = "<top>";
        for (int i = 0; i < kEntries; ++i) {
            std::string key_text = "k";
            key_text += std::to_string(i);
            val_value_t *entry = node(item);
            val_value_t *k = node(name);
            clean_value(k, false);
            k->v.str = xml_strdup(to_xml(key_text.c_str()));
            val_child_add(k, entry);
            val_add_test_valindex(entry, k);
            val_value_t *v = node(value);
            v->v.num.i = i;
            val_child_add(v, entry);
            val_child_add(entry, topval);
            xml += "<item><name>" + key_text + "</name><value>" + std::to_string(i) + "</value></item>";
        }
        xml += "</top>";
        doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
    }

    static val_value_t *node(obj_template_t *obj) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        return val;
    }
};

Data &data() {
    static Data d;
    return d;
}

void engine(benchmark::State &state, const char *expr, const char *expect) {
    Data &d = data();
    xpath_pcb_t *pcb = xpath_new_pcb(to_xml(expr), nullptr);
    for (auto _ : state) {
        status_t res = NO_ERR;
        xpath_result_t *result = xpath1_eval_expr(pcb, d.root, d.root, false, false, &res);
        xmlChar *str = nullptr;
        xpath_cvt_string(pcb, result, &str);
        if (res != NO_ERR || xml_strcmp(str, to_xml(expect)) != 0) {
            state.SkipWithError("wrong answer");
        }
        qmx_mem_free(str);
        xpath1_release_result(pcb, result);
    }
    xpath_free_pcb(pcb);
}

void peer(benchmark::State &state, const char *expr, const char *expect) {
    Data &d = data();
    xmlXPathContextPtr ctx = xmlXPathNewContext(d.doc);
    for (auto _ : state) {
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(to_xml(expr), ctx);
        xmlChar *str = xmlXPathCastToString(obj);
        if (xml_strcmp(str, to_xml(expect)) != 0) {
            state.SkipWithError("wrong answer");
        }
        xmlFree(str);
        xmlXPathFreeObject(obj);
    }
    xmlXPathFreeContext(ctx);
}

// Each expression twice, the engine's answer beside libxml2's, with the answer both must give.
#define XPATH_PAIR(label, expr, expect, unit)                              \
    BENCHMARK_CAPTURE(engine, label, expr, expect)->Unit(benchmark::unit); \
    BENCHMARK_CAPTURE(peer, label, expr, expect)->Unit(benchmark::unit)

XPATH_PAIR(count_greater, "count(/top/item[value > 50000])", "49999", kMillisecond);
XPATH_PAIR(key_lookup, "/top/item[name='k77777']", "k7777777777", kMicrosecond);
XPATH_PAIR(per_entry_position, "count(/top/item/*[2])", "100000", kMillisecond);
XPATH_PAIR(per_entry_last, "count(/top/item/*[last()])", "100000", kMillisecond);

}  // namespace

BENCHMARK_MAIN();
