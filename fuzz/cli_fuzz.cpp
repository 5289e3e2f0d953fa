// Fuzz target: command lines into values of a parameter set (string, number, empty, password,
// leaf-list and any parameters, one of them the default parameter, a container reached by
// path). Whatever the bytes, a parse gives a value of the set (or, in value-only mode without
// arguments, none), every child it holds belongs to the set, and freeing it gives back every
// counted allocation.
//
// Input: the first byte picks the flags (bit 0 script mode, 1 partial names, 2 value-only,
// 3 inline XML kept as text, 4 quiet, 5 program arguments); the rest, up to a NUL, is the
// command line. Program arguments are the lines of the text, one argument each.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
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
    obj_template_t *generic[3] = {};  // any, struct, string
};

schema_t schema;

void build_schema() {
    schema.mod = tesk_fuzz::new_module("fuzz-parms");
    const tesk_fuzz::ModuleObjects objs{schema.mod};
    schema.set = objs.make(OBJ_KIND_CONTAINER, "parms", nullptr);
    objs.leaf("log-level", schema.set, QMX_BT_STRING);
    objs.leaf("log-append", schema.set, QMX_BT_EMPTY);
    obj_template_t *descr = objs.leaf("descr", schema.set, QMX_BT_STRING);
    objs.leaf("count", schema.set, QMX_BT_UINT32);
    objs.leaf("password", schema.set, QMX_BT_STRING)->flags |= OBJ_FL_PASSWORD;
    obj_template_t *names = objs.make(OBJ_KIND_LEAF_LIST, "names", schema.set);
    typ_init_simple(names->def.leaflist->typdef, QMX_BT_STRING);
    // An any parameter ahead of the container keeps the set fit for a plain command line.
    objs.make(OBJ_KIND_ANYXML, "config", schema.set);
    obj_template_t *opts = objs.make(OBJ_KIND_CONTAINER, "opts", schema.set);
    objs.leaf("depth", opts, QMX_BT_UINT8);
    objs.leaf("fast", opts, QMX_BT_EMPTY);
    schema.set->def.container->defaultparm = descr;
    tesk_fuzz::number_children(schema.set);
    tesk_fuzz::make_generics(objs, schema.generic, std::size(schema.generic));
}

void free_schema() {
    obj_free_template(schema.set);
    for (obj_template_t *obj : schema.generic) {
        obj_free_template(obj);
    }
    qmx_free_module(schema.mod);
}

// The children of a parsed value: parameters of the set, or values kept as text.
void check_children(const val_value_t *val) {
    for (const val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        FUZZ_CHECK(child->obj != nullptr, "every child has an object");
        FUZZ_CHECK(child->obj->parent == schema.set || child->obj == schema.generic[0],
                   "every child is a parameter of the set or inline data kept as text");
        FUZZ_CHECK(child->parent == val, "every child knows its parent");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tesk_fuzz::start_schema_target(build_schema, free_schema);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    cli_parse_parms_t parms;
    parms.obj = schema.set;
    parms.script = (flags & 0x1) != 0;
    parms.autocomp = (flags & 0x2) != 0;
    parms.valonly = (flags & 0x4) != 0;
    parms.inline_xml_internal = (flags & 0x8) != 0;
    parms.quiet = (flags & 0x10) != 0;
    parms.mode = (flags & 0x20) ? CLI_MODE_PROGRAM : CLI_MODE_COMMAND;
    std::vector<std::string> args = {"cmd"};
    if (parms.mode == CLI_MODE_PROGRAM) {
        for (std::string &line : tesk_fuzz::lines_of(data + 1, size - 1, 64)) {
            args.push_back(std::move(line));
        }
    } else {
        args.push_back(tesk_fuzz::text_of(data + 1, size - 1));
    }
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int64_t before = tesk_fuzz::counted_in_use();
    status_t res = NO_ERR;
    val_value_t *val = cli_parse_inline2(nullptr, static_cast<int>(args.size()), argv.data(), &parms, &res);
    FUZZ_CHECK(val != nullptr, "a parse with arguments gives a value, also with an error");
    FUZZ_CHECK(val->obj == schema.set, "the value is of the parameter set");
    check_children(val);
    val_free_value(val);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
