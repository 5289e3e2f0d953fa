// Node identifiers and schema-node identifier targets, over schema objects built in memory.

#include <gtest/gtest.h>

#include <string>

#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_queue.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

struct NodeidCase {
    const char *text;
    status_t res;
    const char *prefix;  // nullptr: none expected
    const char *name;
    uint32_t len;
};

TEST(NextNodeid, PrefixNameAndLength) {
    tesk_test::AllocBalance balance;
    const NodeidCase cases[] = {
        {"abc", NO_ERR, nullptr, "abc", 3},
        {"a:b", NO_ERR, "a", "b", 3},
        {"a:b/c", NO_ERR, "a", "b", 3},
        {"top/x", NO_ERR, nullptr, "top", 3},
        {"a:", ERR_INVALID_NAME, nullptr, nullptr, 0},
        {"a:b:c", ERR_INVALID_NAME, nullptr, nullptr, 0},
        {":b", ERR_INVALID_NAME, nullptr, nullptr, 0},
        {"", ERR_INVALID_NAME, nullptr, nullptr, 0},
        {"1a", ERR_INVALID_NAME, nullptr, nullptr, 0},
        {"/a", ERR_INVALID_NAME, nullptr, nullptr, 0},
    };
    for (const NodeidCase &c : cases) {
        SCOPED_TRACE(c.text);
        for (int form = 0; form < 3; ++form) {
            xmlChar *prefix = nullptr;
            xmlChar *name = nullptr;
            uint32_t len = 99;
            LogCapture log(LOG_DEBUG_ERROR);
            status_t res = NO_ERR;
            if (form == 0) {
                res = next_nodeid(nullptr, nullptr, nullptr, X(c.text), &prefix, &name, &len);
            } else if (form == 1) {
                res = next_nodeid_noerr(X(c.text), &prefix, &name, &len);
            } else {
                res = next_val_nodeid(X(c.text), false, &prefix, &name, &len);
            }
            EXPECT_EQ(res, c.res);
            EXPECT_EQ(prefix == nullptr, c.prefix == nullptr);
            EXPECT_EQ(S(prefix), c.prefix ? c.prefix : "<null>");
            EXPECT_EQ(S(name), c.name ? c.name : "<null>");
            EXPECT_EQ(len, c.len);
            // Only the logging form speaks about a bad name.
            EXPECT_EQ(log.contains("invalid name string"), form == 0 && c.res != NO_ERR);
            qmx_mem_free(prefix);
            qmx_mem_free(name);
        }
    }
}

TEST(NextNodeid, ValFormLogsOnlyWhenAsked) {
    tesk_test::AllocBalance balance;
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    uint32_t len = 0;
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(next_val_nodeid(X("a:b:c"), true, &prefix, &name, &len), ERR_INVALID_NAME);
    EXPECT_TRUE(log.contains("invalid name string (a:b:c)"));
}

// Module "ex" (prefix ex) imports "oth" (prefix o, loaded) and "dev" (prefix d, not loaded):
//   ex:  top { name (leaf), item (list) { k } }
//   oth: box { inner }
class SchemaTarget : public ::testing::Test {
protected:
    SchemaTarget() {
        ex_ = schema_.module("ex", "ex");
        oth_ = schema_.module("oth", "o");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, ex_);
        name_ = schema_.leaf("name", top_);
        item_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        k_ = schema_.leaf("k", item_);
        box_ = schema_.make(OBJ_KIND_CONTAINER, "box", nullptr, oth_);
        inner_ = schema_.leaf("inner", box_);
        add_import(ex_, "oth", "o", oth_);
        add_import(ex_, "dev", "d", nullptr);
    }

    static void add_import(qmx_module_t *mod, const char *name, const char *prefix, qmx_module_t *target) {
        qmx_import_t *imp = qmx_new_import();
        imp->module = xml_strdup(X(name));
        imp->prefix = xml_strdup(X(prefix));
        imp->mod = target;
        dlq_enque(&imp->qhdr, &mod->importQ);
    }

    status_t find(const char *path, obj_template_t *cxt = nullptr, dlq_hdr_t *que = nullptr) {
        found_ = nullptr;
        foundQ_ = nullptr;
        return xpath_find_schema_target(nullptr, ex_, cxt, que ? que : &ex_->datadefQ, X(path), &found_,
                                        &foundQ_);
    }

    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    qmx_module_t *ex_ = nullptr, *oth_ = nullptr;
    obj_template_t *top_ = nullptr, *name_ = nullptr, *item_ = nullptr, *k_ = nullptr;
    obj_template_t *box_ = nullptr, *inner_ = nullptr;
    obj_template_t *found_ = nullptr;
    dlq_hdr_t *foundQ_ = nullptr;
};

TEST_F(SchemaTarget, ResolvesOwnAndImportedSegments) {
    LogCapture log(LOG_DEBUG_ERROR);
    struct Case {
        const char *path;
        obj_template_t *want;
    };
    const Case cases[] = {
        {"/top", top_},      {"/ex:top/ex:name", name_}, {"/top/item/k", k_},
        {"top/item", item_}, {"/o:box/o:inner", inner_}, {"/top/item/", item_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(find(c.path), NO_ERR);
        EXPECT_EQ(found_, c.want);
    }
    EXPECT_EQ(find("/top/item"), NO_ERR);
    EXPECT_EQ(foundQ_, obj_get_datadefQ(top_));
    EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST_F(SchemaTarget, FailuresCarryTheirStatusAndMessage) {
    struct Case {
        const char *path;
        status_t res;
        const char *message;
    };
    const Case cases[] = {
        {"/top/name/x", ERR_DEFINITION_SEGMENT_NOT_FOUND,
         "'x' in Xpath target '/top/name/x' invalid: name on line"},
        {"/top/nope", ERR_DEFINITION_SEGMENT_NOT_FOUND, "object 'nope' not found in path '/top/nope'"},
        {"/nope", ERR_DEFINITION_NOT_FOUND, "object 'nope' not found in module ex in Xpath target /nope"},
        {"/z:top", ERR_INVALID_NAME, "prefix 'z' not found in module imports in Xpath target /z:top"},
        {"/top/z:name", ERR_INVALID_NAME,
         "prefix 'z' not found in module imports in Xpath target '/top/z:name'"},
        {"/o:nope", ERR_DEFINITION_NOT_FOUND, "object 'nope' not found in module oth"},
        {"/top/a:b:c", ERR_INVALID_NAME, "invalid name string (a:b:c)"},
        {"/a:", ERR_INVALID_NAME, "invalid name string (a:)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(find(c.path), c.res);
        EXPECT_EQ(found_, nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST_F(SchemaTarget, LeafSegmentNamesTheLeafType) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(find("/top/name/x"), ERR_DEFINITION_SEGMENT_NOT_FOUND);
    EXPECT_TRUE(log.contains(std::string("is a ") + S(obj_get_typestr(name_)))) << log.text();
}

TEST_F(SchemaTarget, AbsolutePathBelowTheTopIsRefused) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(find("/top/name", item_, obj_get_datadefQ(item_)), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("Absolute Xpath expression not allowed here (/top/name)"));
    // A relative path from the same place is fine, and a top-level context may use an absolute one.
    EXPECT_EQ(find("k", item_, obj_get_datadefQ(item_)), NO_ERR);
    EXPECT_EQ(found_, k_);
    EXPECT_EQ(find("/top/name", top_), NO_ERR);
    EXPECT_EQ(found_, name_);
}

TEST_F(SchemaTarget, ForceEnabledOnlyDuringTheLookup) {
    EXPECT_FALSE(obj_get_force_enabled());
    EXPECT_EQ(find("/top"), NO_ERR);
    EXPECT_FALSE(obj_get_force_enabled());
    EXPECT_EQ(find("/nope"), ERR_DEFINITION_NOT_FOUND);
    EXPECT_FALSE(obj_get_force_enabled());
}

TEST_F(SchemaTarget, DeviationSegmentsOfOtherModulesAreSkipped) {
    struct Case {
        const char *path;
        status_t res;
    };
    const Case cases[] = {
        {"/top/d:gone", INFO_OPERATION_SKIPPED},          // a segment of another module
        {"/d:gone", INFO_OPERATION_SKIPPED},              // a top of a module not loaded
        {"/top/gone", ERR_DEFINITION_SEGMENT_NOT_FOUND},  // the force module's own segment
        {"/o:box/o:gone", INFO_OPERATION_SKIPPED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(LOG_DEBUG_DEBUG3);
        obj_template_t *obj = nullptr;
        dlq_hdr_t *que = nullptr;
        EXPECT_EQ(xpath_find_schema_target_dev(nullptr, nullptr, ex_, ex_, nullptr, &ex_->datadefQ, X(c.path),
                                               &obj, &que),
                  c.res);
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(log.contains("not in force_mod 'ex'"), c.res == INFO_OPERATION_SKIPPED) << log.text();
    }
    // Without a force module the same segment is an error.
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(find("/top/d:gone"), ERR_DEFINITION_SEGMENT_NOT_FOUND);
}

TEST_F(SchemaTarget, MissingArgumentsAre233) {
    LogCapture log(LOG_DEBUG_ERROR);
    obj_template_t *obj = nullptr;
    EXPECT_EQ(xpath_find_schema_target(nullptr, ex_, nullptr, nullptr, X("/top"), &obj, nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(xpath_find_schema_target(nullptr, nullptr, nullptr, &ex_->datadefQ, X("/top"), &obj, nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(xpath_find_schema_target(nullptr, ex_, nullptr, &ex_->datadefQ, nullptr, &obj, nullptr),
              ERR_MISSING_PARAMETER);
}

}  // namespace
