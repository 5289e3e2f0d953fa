// The yang-data and structure extensions read from module text by the real compiler: what
// each definition adds to its module, the one-container rule, the handlers bound to the
// defining modules whatever the load order, and yanglint's verdict on the same modules.

#include "yang_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ext.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "qmx/yang_module_fixture.h"
#include "qmxmod.h"
#include "yang_struct.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::find_in;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

constexpr const char *RESTCONF = "  import ietf-restconf { prefix rc; }\n";
constexpr const char *STRUCTURE = "  import ietf-yang-structure-ext { prefix sx; }\n";

class YangData : public ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ext_init();
        ASSERT_EQ(yang_data_init(), NO_ERR);
    }
    void TearDown() override {
        forget();
        yang_data_cleanup();
        ext_cleanup();
        ModuleText::TearDown();
    }

    // Module "m" with the body and the import; the log is kept at warning level and above.
    Loaded load_m(const std::string &body, const char *linkage = RESTCONF) {
        return load("m", module("m", body, "1.1", linkage), LOG_DEBUG_WARN);
    }

    // yanglint's verdict on module "m", with the library's own modules beside it.
    int yanglint_m() {
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string modules = std::string(src ? src : ".") + "/netconf/modules";
        return tesk_test::run_program({"yanglint", "-p", p("mods"), "-p", modules, p("mods/m.yang")});
    }
};

TEST_F(YangData, InitRegistersOnceUntilCleanup) {
    EXPECT_EQ(yang_data_init(), ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_TRUE(yang_data_is_registered());
    yang_data_cleanup();
    EXPECT_FALSE(yang_data_is_registered());
    EXPECT_EQ(yang_data_init(), NO_ERR);
}

TEST_F(YangData, OneContainerBecomesAnAbstractTopLevelContainer) {
    Loaded r = load_m(
        "  rc:yang-data d {\n    container c { leaf x { type string; } }\n  }\n  leaf after { type int8; }");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *c = find_in(&r.mod->datadefQ, "c");
    ASSERT_NE(c, nullptr) << r.log;
    EXPECT_EQ(c->kind, OBJ_KIND_CONTAINER);
    EXPECT_TRUE(obj_is_abstract(c));
    EXPECT_NE(find_in(obj_get_datadefQ(c), "x"), nullptr);
    obj_template_t *after = find_in(&r.mod->datadefQ, "after");
    ASSERT_NE(after, nullptr) << "the body goes on after the yang-data statement";
    EXPECT_FALSE(obj_is_abstract(after));
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_m(), 0);
    }
}

TEST_F(YangData, ALeafBesideTheContainerStillCountsOne) {
    Loaded r = load_m("  rc:yang-data d {\n    leaf l { type string; }\n    container c;\n  }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *l = find_in(&r.mod->datadefQ, "l");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(obj_is_abstract(l));
    EXPECT_NE(find_in(&r.mod->datadefQ, "c"), nullptr);
    EXPECT_FALSE(r.logged("Warning")) << r.log;
    // Known difference: yanglint takes only containers inside yang-data; here any data
    // definition is read, and only the containers (and uses) are counted.
    if (has_yanglint()) {
        EXPECT_NE(yanglint_m(), 0);
    }
}

TEST_F(YangData, AnythingButOneContainerFails) {
    struct Case {
        const char *what;
        const char *body;
        const char *message;
        bool warns;
    } cases[] = {
        {"two containers", "  rc:yang-data d {\n    container a;\n    container b;\n  }",
         "\nError: yang-data m:d does not resolve to 1 container object (2)", false},
        {"only a list", "  rc:yang-data d {\n    list l { key k; leaf k { type string; } }\n  }",
         "\nError: yang-data m:d does not resolve to 1 container object (0)", true},
        {"nothing", "  rc:yang-data d { }",
         "\nError: yang-data m:d does not resolve to 1 container object (0)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        Loaded r = load_m(std::string(c.body) + "\n  leaf after { type int8; }");
        EXPECT_EQ(r.res, ERR_INVALID_VALUE) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        EXPECT_EQ(r.logged("\nWarning: yang-data m:d is list or leaf-list not XML safe"), c.warns) << r.log;
        EXPECT_FALSE(r.logged("Extra input")) << "the statement is read to its end: " << r.log;
        if (has_yanglint()) {
            EXPECT_NE(yanglint_m(), 0) << "the peer refuses it too";
        }
    }
}

// A choice whose cases each hold one container stands for one container; yanglint agrees on
// both verdicts.
TEST_F(YangData, ChoiceOfContainersCountsAsOne) {
    Loaded r = load_m(
        "  rc:yang-data d {\n    choice ch {\n      container a;\n"
        "      case b { container b; }\n    }\n  }");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *ch = find_in(&r.mod->datadefQ, "ch");
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(obj_is_abstract(ch));
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_m(), 0);
    }
    forget();
    Loaded leafy = load_m(
        "  rc:yang-data d {\n    choice ch {\n      container a;\n"
        "      leaf b { type string; }\n    }\n  }");
    EXPECT_EQ(leafy.res, ERR_INVALID_VALUE) << leafy.log;
    EXPECT_TRUE(leafy.logged("does not resolve to 1 container object (0)")) << leafy.log;
    if (has_yanglint()) {
        EXPECT_NE(yanglint_m(), 0);
    }
}

TEST_F(YangData, BadDefinitionInsideIsReportedAndTheModuleFails) {
    Loaded r = load_m("  rc:yang-data d {\n    \"text\";\n    container c;\n  }");
    EXPECT_NE(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(r.logged("Expected: data-def-stmt")) << r.log;
}

TEST_F(YangData, HandlerIsBoundToTheDefinitionWhateverTheLoadOrder) {
    // ietf-restconf loaded on its own first, then through an import.
    Loaded first = load_file("ietf-restconf");
    ASSERT_EQ(first.res, NO_ERR) << first.log;
    ext_template_t *ext = ext_find_extension_que(&first.mod->extensionQ, X("yang-data"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->cbfn, yang_data);
    ASSERT_EQ(load_m("  rc:yang-data d { container c; }").res, NO_ERR);

    forget();
    Loaded imported = load_m("  rc:yang-data d { container c; }");
    ASSERT_EQ(imported.res, NO_ERR) << imported.log;
    qmx_module_t *rc = qmx_find_module(X("ietf-restconf"), nullptr);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(ext_find_extension_que(&rc->extensionQ, X("yang-data"))->cbfn, yang_data);
    // ietf-restconf's own two yang-data definitions went through the handler.
    auto *first_top = dlq_firstRec<obj_template_t>(&rc->datadefQ);
    ASSERT_NE(first_top, nullptr);
    EXPECT_TRUE(obj_is_abstract(first_top));
}

TEST_F(YangData, StructureBecomesAnAbstractContainerOfItsName) {
    Loaded r = load_m("  sx:structure s {\n    leaf a { type string; }\n  }\n  leaf after { type int8; }",
                      STRUCTURE);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_NE(r.mod, nullptr);
    obj_template_t *s = find_in(&r.mod->datadefQ, "s");
    ASSERT_NE(s, nullptr) << r.log;
    EXPECT_EQ(s->kind, OBJ_KIND_CONTAINER);
    EXPECT_TRUE(obj_is_abstract(s));
    EXPECT_NE(find_in(obj_get_datadefQ(s), "a"), nullptr);
    EXPECT_NE(find_in(&r.mod->datadefQ, "after"), nullptr);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_m(), 0);
    }
}

// The augment forms read like augment statements: the augment object stands in the module
// with the path as its target.
TEST_F(YangData, AugmentFormsAreReadAsAugments) {
    struct Case {
        const char *what;
        const char *linkage;
        std::string body;
    } cases[] = {
        {"augment-structure", STRUCTURE,
         "  sx:structure s { leaf a { type string; } }\n"
         "  sx:augment-structure \"/m:s\" {\n    leaf b { type string; }\n  }"},
        {"augment-yang-data",
         "  import ietf-restconf { prefix rc; }\n  import yang-data-ext { prefix yd; }\n",
         "  rc:yang-data d { container s { leaf a { type string; } } }\n"
         "  yd:augment-yang-data \"/m:s\" {\n    leaf b { type string; }\n  }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        Loaded r = load_m(c.body + "\n  leaf after { type int8; }", c.linkage);
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        obj_template_t *aug = nullptr;
        for (auto *obj = dlq_firstRec<obj_template_t>(&r.mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
            if (obj->kind == OBJ_KIND_AUGMENT) {
                aug = obj;
            }
        }
        ASSERT_NE(aug, nullptr) << r.log;
        EXPECT_EQ(S(aug->def.augment->target), "/m:s");
        EXPECT_NE(find_in(&aug->def.augment->datadefQ, "b"), nullptr);
        EXPECT_NE(find_in(&r.mod->datadefQ, "after"), nullptr);
    }
}

// IETF modules that define their messages with these extensions, when the shared collection
// is there beside the project: each loads as yanglint accepts it, its definitions abstract
// top-level containers.
TEST_F(YangData, SharedIetfModulesWithYangDataAndStructures) {
    const std::filesystem::path shared = shared_ietf_dir();
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "no shared IETF modules at " << shared.string();
    }
    restart_on(shared);
    struct Case {
        const char *module;
        const char *top;  // an abstract top-level definition it makes
        bool peer_accepts = true;
    } cases[] = {
        {"ietf-voucher", "voucher"},
        // Known difference: yanglint cannot find the target of an augment inside a grouping
        // used within yang-data; the module is valid and loads here.
        {"ietf-voucher-request", "voucher", false},
        // A choice of containers counts as one container, as RFC 8040 and yanglint have it.
        {"ietf-sztp-conveyed-info", "information-type"},
        {"ietf-yang-instance-data", "instance-data-set"},
        {"ietf-sid-file", "sid-file"},
        {"ietf-yang-patch", "yang-patch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        forget();
        Loaded r = load_file(c.module, LOG_DEBUG_WARN);
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        obj_template_t *top = find_in(&r.mod->datadefQ, c.top);
        ASSERT_NE(top, nullptr) << r.log;
        EXPECT_TRUE(obj_is_abstract(top));
        if (has_yanglint()) {
            EXPECT_EQ(tesk_test::run_program({"yanglint", "-p", shared.string(), S(r.mod->source)}) == 0,
                      c.peer_accepts);
        }
    }
}

TEST_F(YangData, HandlersRefuseMissingArguments) {
    EXPECT_EQ(yang_data(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(structure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(augment_yang_data(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(augment_structure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              ERR_MISSING_PARAMETER);
}

}  // namespace
