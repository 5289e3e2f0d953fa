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
#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "obj.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"

namespace {

struct schema_t {
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;
    obj_template_t *gen_string = nullptr;
    obj_template_t *gen_struct = nullptr;
};

schema_t schema;

void build_schema() {
    schema.mod = tesk_fuzz::new_module("fuzz-conf");
    const tesk_fuzz::ModuleObjects objs{schema.mod};
    schema.set = objs.make(OBJ_KIND_CONTAINER, "alpha", nullptr);
    objs.leaf("log-level", schema.set, QMX_BT_STRING);
    objs.leaf("no-log", schema.set, QMX_BT_EMPTY);
    objs.leaf("count", schema.set, QMX_BT_UINT32);
    objs.leaf("password", schema.set, QMX_BT_STRING)->flags |= OBJ_FL_PASSWORD;
    obj_template_t *names = objs.make(OBJ_KIND_LEAF_LIST, "names", schema.set);
    typ_init_simple(names->def.leaflist->typdef, QMX_BT_STRING);
    obj_template_t *servers = objs.make(OBJ_KIND_CONTAINER, "servers", schema.set);
    obj_template_t *server = objs.keyed_list("server", servers, "name");
    objs.leaf("mtu", server, QMX_BT_UINT16);
    objs.make(OBJ_KIND_ANYXML, "config", schema.set);
    tesk_fuzz::number_children(schema.set);
    tesk_fuzz::number_children(servers);
    tesk_fuzz::number_children(server);
    schema.gen_string =
        tesk_fuzz::make_generic(objs.leaf("string", nullptr, QMX_BT_STRING), QMX_CACHED_GEN_STRING);
    schema.gen_struct =
        tesk_fuzz::make_generic(objs.make(OBJ_KIND_CONTAINER, "struct", nullptr), QMX_CACHED_GEN_STRUCT);
}

void free_schema() {
    for (obj_template_t *obj : {schema.set, schema.gen_string, schema.gen_struct}) {
        obj_free_template(obj);
    }
    qmx_free_module(schema.mod);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tesk_fuzz::start_schema_target(build_schema, free_schema);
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
