// Fuzz target: XML documents into value trees, over an interfaces configuration schema (a
// list of interfaces with a name key, a description, a type, an enabled flag and a list of
// addresses). Whatever the bytes, a parse either succeeds with exactly one value of the
// document object or fails with nothing queued, and every counted allocation is given back.
//
// Input: the document text (up to its first NUL).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "fuzz_schema.h"
#include "fuzz_util.h"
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

struct schema_t {
    qmx_module_t *mod = nullptr;
    obj_template_t *interfaces = nullptr;
};

schema_t schema;

obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent) {
    return tesk_fuzz::make_obj(schema.mod, kind, name, parent);
}

obj_template_t *leaf(const char *name, obj_template_t *parent, qmx_btype_t btyp) {
    return tesk_fuzz::make_leaf(schema.mod, name, parent, btyp);
}

obj_template_t *keyed_list(const char *name, obj_template_t *parent, const char *keyname) {
    return tesk_fuzz::make_keyed_list(schema.mod, name, parent, keyname);
}

void build_schema() {
    schema.mod = qmx_new_module();
    xmlns_id_t id = 0;
    if (!schema.mod ||
        xmlns_register_ns(to_xml(IF_URI), to_xml("if"), to_xml("ietf-interfaces"), nullptr, &id)) {
        std::abort();
    }
    schema.mod->nsid = id;
    schema.mod->name = xml_strdup(to_xml("ietf-interfaces"));
    schema.interfaces = make(OBJ_KIND_CONTAINER, "interfaces", nullptr);
    obj_template_t *iface = keyed_list("interface", schema.interfaces, "name");
    leaf("description", iface, QMX_BT_STRING);
    leaf("type", iface, QMX_BT_STRING);
    leaf("enabled", iface, QMX_BT_BOOLEAN);
    leaf("mtu", iface, QMX_BT_UINT16);
    obj_template_t *address = keyed_list("address", iface, "ip");
    leaf("prefix-length", address, QMX_BT_UINT8);
}

void cleanup() {
    obj_free_template(schema.interfaces);
    qmx_free_module(schema.mod);
    typ_unload_basetypes();
    xmlns_cleanup();
    def_reg_cleanup();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_DEBUG_NONE);
    def_reg_init();
    xmlns_init();
    if (xmlns_register_fixed() != NO_ERR || typ_load_basetypes() != NO_ERR) {
        std::abort();
    }
    build_schema();
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    dlq_hdr_t q;
    dlq_createSQue(&q);
    const status_t res = xml_parse_buffer(tesk_fuzz::xml_of(text), schema.interfaces, &q);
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
