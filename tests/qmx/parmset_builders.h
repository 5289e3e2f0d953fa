#pragma once
// Parameter sets for the command-line, .conf and settings tests: containers of leaves and
// leaf-lists built in memory, the way the engine's own parameter schema looks once loaded.

#include <gtest/gtest.h>

#include <string>

#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_settings.h"
#include "typ_base.h"

namespace parmset {

// The library's settings at their start-up values while in scope.
class Settings {
public:
    Settings() {
        static char prog[] = "parmset-test";
        char *argv[] = {prog, nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        qmx_settings_set_initialized(true);
    }
    ~Settings() {
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
    }
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;
};

// The library's built-in types and its generic "string", "struct" and "any" objects, which the
// library start makes from its own module, stood in for while in scope.
class GenericObjects {
public:
    GenericObjects() {
        EXPECT_EQ(typ_load_basetypes(), NO_ERR);
        string_ = schema_.leaf("string");
        struct_ = schema_.make(OBJ_KIND_CONTAINER, "struct");
        any_ = schema_.make(OBJ_KIND_ANYXML, "any");
        for (obj_template_t *obj : {string_, struct_, any_}) {
            obj->flags_two |= OBJ_FL2_GENERIC;
        }
        qmx_set_cached_obj(QMX_CACHED_GEN_STRING, string_);
        qmx_set_cached_obj(QMX_CACHED_GEN_STRUCT, struct_);
        qmx_set_cached_obj(QMX_CACHED_GEN_ANY, any_);
    }
    ~GenericObjects() {
        typ_unload_basetypes();
        qmx_set_cached_obj(QMX_CACHED_GEN_STRING, nullptr);
        qmx_set_cached_obj(QMX_CACHED_GEN_STRUCT, nullptr);
        qmx_set_cached_obj(QMX_CACHED_GEN_ANY, nullptr);
    }
    GenericObjects(const GenericObjects &) = delete;
    GenericObjects &operator=(const GenericObjects &) = delete;

private:
    obj_build::Schema schema_;
    obj_template_t *string_ = nullptr;
    obj_template_t *struct_ = nullptr;
    obj_template_t *any_ = nullptr;
};

// A container "alpha" fit for one command line: string, number, empty, password and leaf-list
// parameters. The source container (a choice of cases) and the servers container (a list
// below) are only made on request, since a set holding them no longer fits one command line.
struct Alpha {
    GenericObjects generics;
    obj_build::Schema schema;
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;
    obj_template_t *log_level = nullptr;
    obj_template_t *log_append = nullptr;
    obj_template_t *descr = nullptr;
    obj_template_t *count = nullptr;
    obj_template_t *flag = nullptr;
    obj_template_t *no_log = nullptr;
    obj_template_t *password = nullptr;
    obj_template_t *names = nullptr;
    obj_template_t *config = nullptr;  // anyxml
    obj_template_t *source = nullptr;  // container: choice of running / candidate / url
    obj_template_t *servers = nullptr;
    obj_template_t *server = nullptr;
    obj_template_t *server_name = nullptr;
    obj_template_t *server_mtu = nullptr;

    explicit Alpha(bool with_servers = false, bool with_source = false, const char *setname = "alpha") {
        mod = schema.module("alpha-mod", "a");
        set = schema.make(OBJ_KIND_CONTAINER, setname, nullptr, mod);
        log_level = schema.leaf("log-level", set);
        log_append = schema.leaf("log-append", set, QMX_BT_EMPTY);
        descr = schema.leaf("descr", set);
        count = schema.leaf("count", set, QMX_BT_UINT32);
        flag = schema.leaf("flag", set, QMX_BT_EMPTY);
        no_log = schema.leaf("no-log", set, QMX_BT_EMPTY);
        password = schema.leaf("password", set);
        password->flags |= OBJ_FL_PASSWORD;
        names = schema.leaflist("names", set);
        if (with_source) {
            source = schema.make(OBJ_KIND_CONTAINER, "source", set);
            obj_template_t *choice = schema.make(OBJ_KIND_CHOICE, "src", source);
            for (const char *name : {"running", "candidate"}) {
                obj_template_t *cas = schema.make(OBJ_KIND_CASE, name, choice);
                schema.leaf(name, cas, QMX_BT_EMPTY);
            }
            obj_template_t *urlcase = schema.make(OBJ_KIND_CASE, "url", choice);
            schema.leaf("url", urlcase);
            val_build::number_children(source);
        }
        if (with_servers) {
            servers = schema.make(OBJ_KIND_CONTAINER, "servers", set);
            server = schema.make(OBJ_KIND_LIST, "server", servers);
            server_name = schema.leaf("name", server);
            server_mtu = schema.leaf("mtu", server, QMX_BT_UINT32);
            obj_build::Schema::key(server, server_name);
            val_build::number_children(server);
            val_build::number_children(servers);
        }
        config = schema.make(OBJ_KIND_ANYXML, "config", set);
        val_build::number_children(set);
    }

    void default_parm(obj_template_t *obj) { set->def.container->defaultparm = obj; }
};

// The text of a string-like child of a value, "<absent>" without one.
inline std::string child_text(const val_value_t *parent, const char *name) {
    const val_value_t *child = val_find_child(parent, nullptr, tesk_test::X(name));
    if (!child) {
        return "<absent>";
    }
    if (!typ_is_string(child->btyp)) {
        return "<not a string>";
    }
    return child->v.str ? tesk_test::S(child->v.str) : "";
}

}  // namespace parmset
