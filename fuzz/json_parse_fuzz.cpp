// Fuzz target: JSON documents into value trees, over an interfaces configuration schema (a
// list of interfaces with a name key, a description, an enabled flag, an MTU, a list of
// addresses, a leaf-list of tags and an anydata member). Whatever the bytes, every counted
// allocation is given back; a parse that succeeds gives values of the document object, and
// each of them written as JSON by the library's writer parses again into one value.
//
// Input: the document text (up to its first NUL).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "json_parse.h"
#include "json_wr.h"
#include "obj.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"

namespace {

constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";

struct schema_t {
    qmx_module_t *mod = nullptr;
    obj_template_t *interfaces = nullptr;
    obj_template_t *generic[4] = {};
};

schema_t schema;

void build_schema() {
    schema.mod = tesk_fuzz::new_module_in_ns("ietf-interfaces", IF_URI, "if");
    const tesk_fuzz::ModuleObjects objs{schema.mod};
    schema.interfaces = objs.make(OBJ_KIND_CONTAINER, "interfaces", nullptr);
    obj_template_t *iface = objs.keyed_list("interface", schema.interfaces, "name");
    objs.leaf("description", iface, QMX_BT_STRING);
    objs.leaf("enabled", iface, QMX_BT_BOOLEAN);
    objs.leaf("mtu", iface, QMX_BT_UINT16);
    objs.leaf("speed", iface, QMX_BT_UINT64);
    objs.leaf("loopback", iface, QMX_BT_EMPTY);
    obj_template_t *tag = objs.make(OBJ_KIND_LEAF_LIST, "tag", iface);
    typ_init_simple(tag->def.leaflist->typdef, QMX_BT_STRING);
    obj_template_t *address = objs.keyed_list("address", iface, "ip");
    objs.leaf("prefix-length", address, QMX_BT_UINT8);
    objs.make(OBJ_KIND_ANYDATA, "extra", schema.interfaces);
    tesk_fuzz::make_generics(objs, schema.generic, std::size(schema.generic));
}

void free_schema() {
    obj_free_template(schema.interfaces);
    for (obj_template_t *obj : schema.generic) {
        obj_free_template(obj);
    }
    qmx_free_module(schema.mod);
}

// The value written by the library's JSON writer.
std::string written(val_value_t *val) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    FUZZ_CHECK(fp != nullptr, "a memory stream opens");
    FUZZ_CHECK(json_wr_check_open_file(fp, val, 0, 2, nullptr) == NO_ERR, "a parsed value is written");
    std::fclose(fp);
    std::string out(buf, len);
    std::free(buf);
    return out;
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
    const status_t res = json_parse_buffer_notop(tesk_fuzz::xml_of(text), schema.interfaces, &q);
    if (res == NO_ERR) {
        FUZZ_CHECK(!dlq_isEmpty(&q), "a parsed document gives a value");
        for (auto *val = dlq_firstRec<val_value_t>(&q); val; val = dlq_nextRec(val)) {
            FUZZ_CHECK(val->obj == schema.interfaces, "the value is of the document object");
            const std::string again = written(val);
            dlq_hdr_t q2;
            dlq_createSQue(&q2);
            FUZZ_CHECK(json_parse_buffer_notop(tesk_fuzz::xml_of(again), schema.interfaces, &q2) == NO_ERR,
                       "what the writer makes parses again");
            FUZZ_CHECK(dlq_count(&q2) == 1, "into one value");
            val_clean_valQ(&q2);
        }
    }
    val_clean_valQ(&q);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
