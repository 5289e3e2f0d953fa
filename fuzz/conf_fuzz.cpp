// Fuzz target: .conf files into values of a parameter set (string, number, empty, password and
// leaf-list parameters, a container holding a keyed list, and an any parameter whose content
// is generic). Whatever the bytes, the read gives back every counted allocation once the value
// is freed, and every child it adds belongs to the set.
//
// Input: the file's text (up to its first NUL). References to environment variables read the
// real environment; only their names come from the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conf.h"
#include "def_reg.h"
#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

struct schema_t {
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;
    obj_template_t *gen_string = nullptr;
    obj_template_t *gen_struct = nullptr;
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
    if (!schema.mod) {
        std::abort();
    }
    schema.mod->name = xml_strdup(to_xml("fuzz-conf"));
    schema.set = make(OBJ_KIND_CONTAINER, "alpha", nullptr);
    leaf("log-level", schema.set, QMX_BT_STRING);
    leaf("no-log", schema.set, QMX_BT_EMPTY);
    leaf("count", schema.set, QMX_BT_UINT32);
    leaf("password", schema.set, QMX_BT_STRING)->flags |= OBJ_FL_PASSWORD;
    obj_template_t *names = make(OBJ_KIND_LEAF_LIST, "names", schema.set);
    typ_init_simple(names->def.leaflist->typdef, QMX_BT_STRING);
    obj_template_t *servers = make(OBJ_KIND_CONTAINER, "servers", schema.set);
    obj_template_t *server = keyed_list("server", servers, "name");
    leaf("mtu", server, QMX_BT_UINT16);
    make(OBJ_KIND_ANYXML, "config", schema.set);
    tesk_fuzz::number_children(schema.set);
    tesk_fuzz::number_children(servers);
    tesk_fuzz::number_children(server);
    schema.gen_string = leaf("string", nullptr, QMX_BT_STRING);
    schema.gen_struct = make(OBJ_KIND_CONTAINER, "struct", nullptr);
    schema.gen_string->flags_two |= OBJ_FL2_GENERIC;
    schema.gen_struct->flags_two |= OBJ_FL2_GENERIC;
    qmx_set_cached_obj(QMX_CACHED_GEN_STRING, schema.gen_string);
    qmx_set_cached_obj(QMX_CACHED_GEN_STRUCT, schema.gen_struct);
}

void cleanup() {
    for (obj_template_t *obj : {schema.set, schema.gen_string, schema.gen_struct}) {
        obj_free_template(obj);
    }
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
    std::string text = tesk_fuzz::text_of(data, size);
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    if (!fp) {
        return 0;  // an empty text cannot be opened as a memory file
    }
    const int64_t before = tesk_fuzz::counted_in_use();
    val_value_t *val = val_new_value();
    FUZZ_CHECK(val != nullptr, "a value can be made");
    val_init_from_template(val, schema.set);
    conf_parse_val_from_file(fp, "fuzz.conf", val, (size & 1) != 0);
    std::fclose(fp);
    for (const val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        FUZZ_CHECK(child->obj && child->obj->parent == schema.set, "every parameter belongs to the set");
        FUZZ_CHECK(child->parent == val, "every parameter knows its parent");
    }
    val_free_value(val);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
