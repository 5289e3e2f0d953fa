// Fuzz target: XML documents into value trees, over an interfaces configuration schema (a
// list of interfaces with a name key, a description, a type, an enabled flag and a list of
// addresses). Whatever the bytes, a parse either succeeds with exactly one value of the
// document object or fails with nothing queued, and every counted allocation is given back.
// Read again with the read-ahead thread that large documents get, it gives the same verdict
// and an equal tree.
//
// Input: the document text (up to its first NUL).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "obj.h"
#include "qmx.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_cmp.h"
#include "xml_parse.h"
#include "xml_rd.h"

namespace {

constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";

struct schema_t {
    qmx_module_t *mod = nullptr;
    obj_template_t *interfaces = nullptr;
};

schema_t schema;

void build_schema() {
    schema.mod = tesk_fuzz::new_module_in_ns("ietf-interfaces", IF_URI, "if");
    const tesk_fuzz::ModuleObjects objs{schema.mod};
    schema.interfaces = objs.make(OBJ_KIND_CONTAINER, "interfaces", nullptr);
    obj_template_t *iface = objs.keyed_list("interface", schema.interfaces, "name");
    objs.leaf("description", iface, QMX_BT_STRING);
    objs.leaf("type", iface, QMX_BT_STRING);
    objs.leaf("enabled", iface, QMX_BT_BOOLEAN);
    objs.leaf("mtu", iface, QMX_BT_UINT16);
    obj_template_t *address = objs.keyed_list("address", iface, "ip");
    objs.leaf("prefix-length", address, QMX_BT_UINT8);
}

void free_schema() {
    obj_free_template(schema.interfaces);
    qmx_free_module(schema.mod);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tesk_fuzz::start_schema_target(build_schema, free_schema);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    dlq_hdr_t q;
    dlq_createSQue(&q);
    xml_set_read_ahead_min(0);
    const status_t res = xml_parse_buffer(tesk_fuzz::xml_of(text), schema.interfaces, &q);
    dlq_hdr_t aheadq;
    dlq_createSQue(&aheadq);
    xml_set_read_ahead_min(1);
    const status_t ahead_res = xml_parse_buffer(tesk_fuzz::xml_of(text), schema.interfaces, &aheadq);
    FUZZ_CHECK(ahead_res == res, "read ahead, the document gets the same verdict");
    if (res == NO_ERR && ahead_res == NO_ERR) {
        FUZZ_CHECK(val_compare(dlq_firstRec<val_value_t>(&q), dlq_firstRec<val_value_t>(&aheadq)) == 0,
                   "read ahead, the document gives an equal tree");
    }
    val_clean_valQ(&aheadq);
    if (res == NO_ERR) {
        FUZZ_CHECK(dlq_count(&q) == 1, "a parsed document gives one value");
        auto *val = dlq_firstRec<val_value_t>(&q);
        FUZZ_CHECK(val->obj == schema.interfaces, "the value is of the document object");
    } else {
        FUZZ_CHECK(dlq_isEmpty(&q), "a failed parse queues nothing");
    }
    val_clean_valQ(&q);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
