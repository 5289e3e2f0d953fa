// Node identifiers and schema-node identifier targets, over schema objects built in memory.

#include <gtest/gtest.h>

#include <libxml/xpath.h>

#include <string>

#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_retrieval.h"
#include "qmx/lookup_test_builders.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/xpath_tree.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath1_res.h"
#include "xpath_path.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// One text for the three parsing entry points, with the result they must agree on. A '/' ends the
// identifier without an error, so "a:b/c" yields prefix "a" and name "b", while a second colon, an
// empty prefix or name, or a leading digit fails the whole text.
struct NodeidCase {
    const char *text;
    status_t res;
    const char *prefix;  // nullptr: none expected
    const char *name;
    // Length of the identifier as it stands in the text, prefix and colon included: "a:b" gives 3
    // although the name alone is one character. A failed parse gives 0.
    uint32_t len;
};

// Runs the table through the forms one after the other. They must return the same status, strings
// and length, and differ in logging alone.
TEST(NextNodeid, PrefixNameAndLength) {
    // Declared first, so its destructor runs after those of the other objects in this scope.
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
            // No case expects 99, so a failure path that forgets to write the length does not pass
            // for one that sets it to 0.
            uint32_t len = 99;
            LogCapture log(LOG_DEBUG_ERROR);
            status_t res = NO_ERR;
            if (form == 0) {
                res = next_nodeid(nullptr, nullptr, nullptr, X(c.text), &prefix, &name, &len);
            } else if (form == 1) {
                res = next_nodeid_noerr(X(c.text), &prefix, &name, &len);
            } else {
                // The false argument keeps this form silent about a bad name; the next test passes
                // true for the same kind of input.
                res = next_val_nodeid(X(c.text), false, &prefix, &name, &len);
            }
            EXPECT_EQ(res, c.res);
            // S() turns a null pointer into the text "<null>", so the pointer is compared on its
            // own as well, to tell a null from a string with that text.
            EXPECT_EQ(prefix == nullptr, c.prefix == nullptr);
            EXPECT_EQ(S(prefix), c.prefix ? c.prefix : "<null>");
            EXPECT_EQ(S(name), c.name ? c.name : "<null>");
            EXPECT_EQ(len, c.len);
            // Only the logging form speaks about a bad name.
            EXPECT_EQ(log.contains("invalid name string"), form == 0 && c.res != NO_ERR);
            // The caller owns both strings after a success. After a failure both are null, as
            // checked above, and are passed on as null.
            qmx_mem_free(prefix);
            qmx_mem_free(name);
        }
    }
}

// Nothing is freed here because "a:b:c" fails, and the table above shows that a failure leaves
// both strings null.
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
    // A null parent together with a module makes a top-level object, while the children name only
    // their parent. "ex" is both the name and the prefix of its module, but "oth" has the prefix
    // "o", so a path with "o:" is resolved by prefix and not by module name.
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
        // With a null target the prefix is known but there is no module behind it. That keeps
        // "/d:gone" apart from "/z:top", whose prefix is in no import at all.
        add_import(ex_, "dev", "d", nullptr);
    }

    // Links a filled import record into the module's queue; it is not freed here. A null target
    // stands for an import that is not loaded.
    static void add_import(qmx_module_t *mod, const char *name, const char *prefix, qmx_module_t *target) {
        qmx_import_t *imp = qmx_new_import();
        imp->module = xml_strdup(X(name));
        imp->prefix = xml_strdup(X(prefix));
        imp->mod = target;
        dlq_enque(&imp->qhdr, &mod->importQ);
    }

    // Looks a path up on behalf of ex_. Without a queue the search starts at the top-level
    // definitions of ex_, so a relative path below a nested object needs both the context and that
    // object's child queue.
    status_t find(const char *path, obj_template_t *cxt = nullptr, dlq_hdr_t *que = nullptr) {
        // Both outputs are cleared before the call, so a failed lookup cannot pass with the result
        // of an earlier one.
        found_ = nullptr;
        foundQ_ = nullptr;
        return xpath_find_schema_target(nullptr, ex_, cxt, que ? que : &ex_->datadefQ, X(path), &found_,
                                        &foundQ_);
    }

    // Members are destroyed in reverse order, so this one, declared first, goes last, after
    // schema_ has released its objects.
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    qmx_module_t *ex_ = nullptr, *oth_ = nullptr;
    obj_template_t *top_ = nullptr, *name_ = nullptr, *item_ = nullptr, *k_ = nullptr;
    obj_template_t *box_ = nullptr, *inner_ = nullptr;
    obj_template_t *found_ = nullptr;
    // The queue that holds the found object, which is its parent's child queue when the object is
    // nested.
    dlq_hdr_t *foundQ_ = nullptr;
};

// Prefixes are optional within ex_, and the leading slash is too when no context is given.
TEST_F(SchemaTarget, ResolvesOwnAndImportedSegments) {
    LogCapture log(LOG_DEBUG_ERROR);
    struct Case {
        const char *path;
        obj_template_t *want;
    };
    // In "/o:box/o:inner" the first segment leaves the queue passed in, which is that of ex_, and
    // is looked up in the imported module. A slash at the end is accepted and names the segment
    // before it.
    const Case cases[] = {
        {"/top", top_},      {"/ex:top/ex:name", name_}, {"/top/item/k", k_},
        {"top/item", item_}, {"/o:box/o:inner", inner_}, {"/top/item/", item_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(find(c.path), NO_ERR);
        EXPECT_EQ(found_, c.want);
    }
    // The walk starts in the top-level queue of ex_, but the queue handed back must be that of
    // top_, where item is linked.
    EXPECT_EQ(find("/top/item"), NO_ERR);
    EXPECT_EQ(foundQ_, obj_get_datadefQ(top_));
    EXPECT_TRUE(log.text().empty()) << log.text();
}

// A statement of a submodule names nodes through the submodule's own imports, also when the
// caller works on behalf of the main module.
TEST_F(SchemaTarget, SubmoduleStatementsUseTheSubmodulesImports) {
    // The prefix "so" is imported by the submodule alone; ex_ knows the same module as "o". The
    // path can therefore resolve only if the submodule's imports are read.
    qmx_module_t *sub = schema_.submodule(ex_, "ex-sub");
    add_import(sub, "oth", "so", oth_);
    obj_template_t *aug = schema_.make(OBJ_KIND_AUGMENT, nullptr, nullptr);
    // The statement carries its module here. find() still passes ex_ as the working module, so
    // this field is what leads to the other imports.
    aug->tkerr.mod = sub;
    EXPECT_EQ(find("/so:box/so:inner", aug), NO_ERR);
    EXPECT_EQ(found_, inner_);
    // Without the submodule's statement only the main module's imports count.
    LogCapture log(LOG_DEBUG_ERROR);
    // With no context statement "so" is searched in the imports of ex_, which hold just "o" and
    // "d".
    EXPECT_EQ(find("/so:box"), ERR_INVALID_NAME);
}

// The status tells how far the walk came: a missing first segment is ERR_DEFINITION_NOT_FOUND, a
// missing later one ERR_DEFINITION_SEGMENT_NOT_FOUND. An unknown prefix or a malformed name is
// ERR_INVALID_NAME at either depth.
TEST_F(SchemaTarget, FailuresCarryTheirStatusAndMessage) {
    struct Case {
        const char *path;
        status_t res;
        const char *message;
    };
    // The messages also differ by depth: the first segment's message gives the path bare, as in
    // "target /z:top", and a later one's puts it in quotes, as in "target '/top/z:name'". The
    // texts are matched in part, so a line number after "on line" does not matter.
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

// A step below a leaf must say what kind of node stopped it. The expected word is taken from the
// object itself, so the test does not depend on its spelling.
TEST_F(SchemaTarget, LeafSegmentNamesTheLeafType) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(find("/top/name/x"), ERR_DEFINITION_SEGMENT_NOT_FOUND);
    EXPECT_TRUE(log.contains(std::string("is a ") + S(obj_get_typestr(name_)))) << log.text();
}

TEST_F(SchemaTarget, AbsolutePathBelowTheTopIsRefused) {
    LogCapture log(LOG_DEBUG_ERROR);
    // The path names a real leaf, so the refusal comes from the context alone: item_ lies below
    // top_, and a leading '/' is not accepted from there.
    EXPECT_EQ(find("/top/name", item_, obj_get_datadefQ(item_)), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("Absolute Xpath expression not allowed here (/top/name)"));
    // A relative path from the same place is fine, and a top-level context may use an absolute one.
    EXPECT_EQ(find("k", item_, obj_get_datadefQ(item_)), NO_ERR);
    EXPECT_EQ(found_, k_);
    // top_ is itself a top-level object, so as a context it does not rule out the leading '/'.
    EXPECT_EQ(find("/top/name", top_), NO_ERR);
    EXPECT_EQ(found_, name_);
}

// The flag is read without any argument, so it is state shared with whatever runs next. The
// failing lookup is checked too, because an early return that leaves the flag set would change how
// later lookups behave.
TEST_F(SchemaTarget, ForceEnabledOnlyDuringTheLookup) {
    EXPECT_FALSE(obj_get_force_enabled());
    EXPECT_EQ(find("/top"), NO_ERR);
    EXPECT_FALSE(obj_get_force_enabled());
    EXPECT_EQ(find("/nope"), ERR_DEFINITION_NOT_FOUND);
    EXPECT_FALSE(obj_get_force_enabled());
}

// The fourth argument names the force module, here ex_. A segment that is not found there is an
// error if it belongs to that module and is skipped if it belongs to another one.
TEST_F(SchemaTarget, DeviationSegmentsOfOtherModulesAreSkipped) {
    struct Case {
        const char *path;
        status_t res;
    };
    // In "/o:box/o:gone" the box exists and only its child is missing, yet the result is a skip,
    // because the missing segment belongs to oth and not to ex.
    const Case cases[] = {
        {"/top/d:gone", INFO_OPERATION_SKIPPED},          // a segment of another module
        {"/d:gone", INFO_OPERATION_SKIPPED},              // a top of a module not loaded
        {"/top/gone", ERR_DEFINITION_SEGMENT_NOT_FOUND},  // the force module's own segment
        {"/o:box/o:gone", INFO_OPERATION_SKIPPED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The capture is more detailed than in the neighbouring tests, since a skip is no error
        // and its message is checked as well.
        LogCapture log(LOG_DEBUG_DEBUG3);
        obj_template_t *obj = nullptr;
        dlq_hdr_t *que = nullptr;
        EXPECT_EQ(xpath_find_schema_target_dev(nullptr, nullptr, ex_, ex_, nullptr, &ex_->datadefQ, X(c.path),
                                               &obj, &que),
                  c.res);
        EXPECT_EQ(obj, nullptr);
        // The comparison works both ways: the message must be there for a skip and must be absent
        // when the force module's own segment is missing.
        EXPECT_EQ(log.contains("not in force_mod 'ex'"), c.res == INFO_OPERATION_SKIPPED) << log.text();
    }
    // Without a force module the same segment is an error.
    LogCapture log(LOG_DEBUG_ERROR);
    // The prefix "d" is a known import, so what fails is the segment below top_, not the prefix as
    // in "/top/z:name".
    EXPECT_EQ(find("/top/d:gone"), ERR_DEFINITION_SEGMENT_NOT_FOUND);
}

// The calls leave out the start queue, then the module, then the path.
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

// Two modules current and registered: "ex" (XML prefix "x") with top { name, item* { k } }
// and "oth" (XML prefix "y", namespace without a module record) with box { inner }.
class AbsoluteTarget : public SchemaTarget {
protected:
    // Sets up what the entry points without a module argument depend on: registered namespaces and
    // current modules. The XML prefixes "x" and "y" differ from the module names and from the YANG
    // prefixes, so a case shows which of them a form reads.
    AbsoluteTarget() {
        xmlns_init();
        xmlns_id_t id = 0;
        EXPECT_EQ(xmlns_register_ns(X("urn:ex"), X("x"), X("ex"), ex_, &id), NO_ERR);
        // The null module leaves a namespace that knows only the name "oth", so the lookup has to
        // go on through the current modules.
        EXPECT_EQ(xmlns_register_ns(X("urn:oth"), X("y"), X("oth"), nullptr, &id), NO_ERR);
        current_.add(ex_);
        current_.add(oth_);
    }
    // The destructor body runs before current_ and the base class's schema_ are destroyed, so the
    // namespace record that points to ex_ is gone before the module is.
    ~AbsoluteTarget() override { xmlns_cleanup(); }

    lookup_build::CurrentModules current_;
};

// The internal and the load form read XML prefixes, while the RESTCONF and SID file forms read
// module names. The same path can thus be right for one and an invalid name for another: "/ex:top"
// fails as XML and "/x:top" fails as RESTCONF.
TEST_F(AbsoluteTarget, TheFourPrefixForms) {
    using Entry = status_t (*)(const char *, obj_template_t **);
    // Lambdas without a capture convert to a plain function pointer, which lets one table mix
    // entry points with different signatures.
    const Entry xml = [](const char *p, obj_template_t **o) { return xpath_find_schema_target_int(X(p), o); };
    const Entry rc = [](const char *p, obj_template_t **o) {
        return xpath_find_schema_target_restconf(X(p), o);
    };
    const Entry sid = [](const char *p, obj_template_t **o) {
        return xpath_find_schema_target_sidfile(X(p), o);
    };
    const Entry load = [](const char *p, obj_template_t **o) {
        return xpath_find_schema_target_load(X(p), true, o);
    };
    struct Case {
        Entry entry;
        const char *path;
        status_t res;
        obj_template_t *want;
    };
    // "/box/inner" has no prefix at all and still reaches oth, so a bare first segment is not
    // limited to the first current module.
    const Case cases[] = {
        {xml, "/x:top/x:item/x:k", NO_ERR, k_},
        {xml, "/x:top/item", NO_ERR, item_},
        {xml, "top/name", NO_ERR, name_},
        {xml, "/box/inner", NO_ERR, inner_},
        {xml, "/y:box/y:inner", NO_ERR, inner_},  // no module record: found by the namespace's module name
        {xml, "/z:top", ERR_INVALID_NAME, nullptr},
        {xml, "/ex:top", ERR_INVALID_NAME, nullptr},  // a module name is no XML prefix
        {xml, "/x:nope", ERR_DEFINITION_NOT_FOUND, nullptr},
        {xml, "/x:top/x:nope", ERR_DEFINITION_SEGMENT_NOT_FOUND, nullptr},
        {xml, "/x:top/x:name/x:deeper", ERR_DEFINITION_SEGMENT_NOT_FOUND, nullptr},
        {xml, "/x:top/z:name", ERR_INVALID_NAME, nullptr},
        {xml, "/x:top/a:b:c", ERR_INVALID_NAME, nullptr},
        {rc, "/ex:top/ex:item", NO_ERR, item_},
        {rc, "/oth:box/inner", NO_ERR, inner_},
        {rc, "/x:top", ERR_INVALID_NAME, nullptr},
        {sid, "/ex:top/ex:item/ex:k", NO_ERR, k_},
        {sid, "/oth:box/oth:inner", NO_ERR, inner_},
        {load, "/x:top/x:name", NO_ERR, name_},
        {load, "/y:box", NO_ERR, box_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The pointer starts as neither null nor a real object and is never dereferenced. A
        // failing entry point must overwrite it with null to pass.
        obj_template_t *obj = reinterpret_cast<obj_template_t *>(1);
        EXPECT_EQ(c.entry(c.path, &obj), c.res);
        EXPECT_EQ(obj, c.want);
    }
}

TEST_F(AbsoluteTarget, RootAndForceEnabledAround) {
    obj_template_t *obj = nullptr;
    // A lone slash names no object of a module; it resolves to the generic root object.
    EXPECT_EQ(xpath_find_schema_target_int(X("/"), &obj), NO_ERR);
    EXPECT_EQ(obj, qmx_get_gen_root());
    EXPECT_FALSE(obj_get_force_enabled());
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(xpath_find_schema_target_int(nullptr, &obj), ERR_MISSING_PARAMETER);
}

// Values: data (root) { top { name "n", item { k "a" } } }
class ValPath : public SchemaTarget {
protected:
    // Builds a small value tree from the top down. The first argument of adopt() is the child and
    // the second its new parent. data_ is not the schema parent of top_; the two meet only through
    // their values.
    ValPath() {
        data_ = schema_.make(OBJ_KIND_CONTAINER, "data");
        // Absolute paths may start at the value of this object. top_val_, whose object lacks the
        // flag, is refused as a start for them.
        data_->flags |= OBJ_FL_ROOT;
        for (obj_template_t *obj : {data_, top_, item_}) {
            val_build::number_children(obj);
        }
        root_ = vals_.node(data_);
        top_val_ = vals_.node(top_);
        EXPECT_EQ(vals_.adopt(top_val_, root_), NO_ERR);
        name_val_ = vals_.str(name_, "n");
        EXPECT_EQ(vals_.adopt(name_val_, top_val_), NO_ERR);
        // entry() makes the list entry together with its key leaf, so "item/k" can be found
        // without adopting k separately.
        item_val_ = vals_.entry(item_, k_, "a");
        EXPECT_EQ(vals_.adopt(item_val_, top_val_), NO_ERR);
    }

    obj_template_t *data_ = nullptr;
    val_build::Values vals_;
    val_value_t *root_ = nullptr, *top_val_ = nullptr, *name_val_ = nullptr, *item_val_ = nullptr;
};

// The statuses are not those of the schema walk: an unknown prefix is ERR_MODULE_NOT_FOUND, and a
// missing child below top is ERR_DEFINITION_NOT_FOUND. Only a step below a leaf gives
// ERR_DEFINITION_SEGMENT_NOT_FOUND.
TEST_F(ValPath, WalksPrefixedSegments) {
    struct Case {
        const char *path;
        status_t res;
        val_value_t *want;
        const char *message;
    };
    // "/" returns the start value itself. "/o:box" has a known prefix and an existing schema
    // object but fails because the tree holds no value for it.
    const Case cases[] = {
        {"/", NO_ERR, root_, nullptr},
        {"/ex:top/ex:name", NO_ERR, name_val_, nullptr},
        {"/top/item", NO_ERR, item_val_, nullptr},
        {"/top/name/x", ERR_DEFINITION_SEGMENT_NOT_FOUND, nullptr, "invalid: name is a "},
        {"/top/nope", ERR_DEFINITION_NOT_FOUND, nullptr, "value node 'nope' not found for module ex"},
        {"/o:box", ERR_DEFINITION_NOT_FOUND, nullptr, "value node 'box' not found for module oth"},
        {"/z:top", ERR_MODULE_NOT_FOUND, nullptr, "module not found for prefix z in Xpath target /z:top"},
        {"/top/a:", ERR_INVALID_NAME, nullptr, "invalid name string (a:)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(LOG_DEBUG_ERROR);
        val_value_t *val = nullptr;
        EXPECT_EQ(find_val_node(root_, ex_, X(c.path), &val), c.res);
        EXPECT_EQ(val, c.want);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
}

TEST_F(ValPath, RelativeFromAValueAbsoluteOnlyFromTheRoot) {
    LogCapture log(LOG_DEBUG_ERROR);
    val_value_t *val = nullptr;
    EXPECT_EQ(find_val_node(top_val_, ex_, X("item/k"), &val), NO_ERR);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(S(val->name), "k");
    // val still points to the k found above, so the null checked next shows that a failure clears
    // the output instead of leaving the old node in it.
    EXPECT_EQ(find_val_node(top_val_, ex_, X("/top"), &val), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(val, nullptr);
    EXPECT_TRUE(log.contains("Absolute path given but startval is not root in Xpath target /top"));
}

// The path "k" is evaluated with the list entry as its start, and the parser block is handed back
// with the result in it. The caller must free that block.
TEST_F(ValPath, UniquePathIsEvaluatedAgainstTheEntry) {
    // Besides the fixture's own balance, this one spans just the evaluation and its release.
    tesk_test::AllocBalance balance;
    xpath_pcb_t *pcb = nullptr;
    ASSERT_EQ(find_obj_node_unique(item_val_, ex_, X("k"), root_, false, false, &pcb), NO_ERR);
    ASSERT_NE(pcb, nullptr);
    // The result is reached through the block and is not freed separately, so it must be used
    // before xpath_free_pcb().
    xpath_result_t *result = xpath_get_result(pcb);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->restype, XP_RT_NODESET);
    EXPECT_EQ(xpath1_res_get_instance_count(result), 1u);
    xmlChar *text = nullptr;
    // The string value of the node-set is the text of its one node, the key "a". The converted
    // text is a new string that the caller frees.
    EXPECT_EQ(xpath_cvt_string(pcb, result, &text), NO_ERR);
    EXPECT_EQ(S(text), "a");
    qmx_mem_free(text);
    xpath_free_pcb(pcb);
}

TEST_F(ValPath, UniquePathFailuresLogOnlyWhenAsked) {
    for (const boolean logerrors : {false, true}) {
        LogCapture log(LOG_DEBUG_ERROR);
        // An invalid, non-null start value shows that the failing call writes null. The two later
        // calls reuse the variable after that.
        xpath_pcb_t *pcb = reinterpret_cast<xpath_pcb_t *>(1);
        EXPECT_EQ(find_obj_node_unique(item_val_, ex_, X("nope"), root_, logerrors, false, &pcb),
                  ERR_DEFINITION_NOT_FOUND);
        EXPECT_EQ(pcb, nullptr);
        // Compared with the flag itself, so the message must appear when asked for and must be
        // missing otherwise, while the status is the same in both rounds.
        EXPECT_EQ(log.contains("value node 'nope' not found for module ex"), logerrors) << log.text();
        EXPECT_EQ(find_obj_node_unique(item_val_, ex_, X("k/x"), root_, logerrors, false, &pcb),
                  ERR_DEFINITION_SEGMENT_NOT_FOUND);
        EXPECT_EQ(find_obj_node_unique(item_val_, ex_, X("z:k"), root_, logerrors, false, &pcb),
                  ERR_MODULE_NOT_FOUND);
    }
}

// Module "mod": a config list mod-top (keys k1, k2) with a container child, a state list
// stats (key id) and a leaf-list tags; current for the lookups.
class UrlPath : public ::testing::Test {
protected:
    // The lookups get no module argument, so the module has to be among the current ones. The
    // order in which the keys are added matters, because URL values are matched to keys by
    // position: "eth0,5" sets k1 to "eth0" and k2 to "5".
    UrlPath() {
        mod_ = schema_.module("mod", "m");
        list_ = schema_.make(OBJ_KIND_LIST, "mod-top", nullptr, mod_);
        list_->flags |= OBJ_FL_CONFIG | OBJ_FL_CONFSET;
        k1_ = schema_.leaf("k1", list_);
        k2_ = schema_.leaf("k2", list_);
        obj_build::Schema::key(list_, k1_);
        obj_build::Schema::key(list_, k2_);
        schema_.make(OBJ_KIND_CONTAINER, "child", list_);
        obj_template_t *stats = schema_.make(OBJ_KIND_LIST, "stats", nullptr, mod_);
        // OBJ_FL_CONFSET without OBJ_FL_CONFIG makes this list state data. That is why
        // "/stats/child" takes "child" as a key value, while "/mod-top/child" on the configuration
        // list is refused when keys are expected.
        stats->flags |= OBJ_FL_CONFSET;
        obj_build::Schema::key(stats, schema_.leaf("id", stats));
        obj_template_t *tags = schema_.make(OBJ_KIND_LEAF_LIST, "tags", nullptr, mod_);
        // The leaf-list comes from make() and not from leaf(), so the type of its values is set
        // here.
        typ_init_simple(tags->def.leaflist->typdef, QMX_BT_STRING);
        current_.add(mod_);
    }

    struct Out {
        status_t res;
        std::string xpath;
    };

    // Converts one URL and checks on the way that a null path and an error status go together. The
    // last flag before the protocol stays false here; the test of prefixed output sets it in a
    // call of its own.
    Out convert(const char *url, qmx_protocol_t proto, bool dashskip = false, bool withkeys = true,
                bool allkeys = false) {
        Out out{NO_ERR, ""};
        xmlChar *xpath = xpath_convert_url_to_path(X(url), QMX_MATCH_EXACT, false, dashskip, withkeys,
                                                   allkeys, false, proto, &out.res);
        EXPECT_EQ(xpath == nullptr, out.res != NO_ERR);
        // The text is copied before the next line frees the original.
        out.xpath = xpath ? S(xpath) : "<null>";
        qmx_mem_free(xpath);
        return out;
    }

    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    lookup_build::CurrentModules current_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *list_ = nullptr, *k1_ = nullptr, *k2_ = nullptr;
};

// The two URL forms: RC puts key values after '=' with commas between them, as in "/mod-top=a,1",
// and YAPI gives them as path segments, as in "/mod-top/a/1".
constexpr qmx_protocol_t RC = QMX_PROTO_RESTCONF;
constexpr qmx_protocol_t YAPI = static_cast<qmx_protocol_t>(3);

TEST_F(UrlPath, BothFormsWithKeys) {
    struct Case {
        const char *url;
        qmx_protocol_t proto;
        // With dashskip a "-" leaves its key out of the path, except for the last key, where it is
        // taken as a value. withkeys says whether key values are expected at all; without it
        // "/mod-top/child" is simply two nodes. allkeys turns a list with fewer values than keys
        // into an error.
        bool dashskip, withkeys, allkeys;
        status_t res;
        const char *xpath;
    };
    // In the YAPI form a doubled slash inside a key value stands for one slash:
    // "/mod-top/a//b/1/child" gives k1 = "a/b", k2 = "1" and then the node child. Between nodes an
    // empty segment is refused. Without allkeys missing key values are tolerated, down to none,
    // but three values for two keys are an error in the table.
    const Case cases[] = {
        {"/mod-top=eth0,5/child", RC, false, true, false, NO_ERR, "/mod-top[k1=\"eth0\"][k2=\"5\"]/child"},
        {"/mod-top=-,5", RC, true, true, false, NO_ERR, "/mod-top[k2=\"5\"]"},
        {"/mod-top=-,5", RC, false, true, false, NO_ERR, "/mod-top[k1=\"-\"][k2=\"5\"]"},
        {"/mod-top=eth0,-", RC, true, true, false, NO_ERR, "/mod-top[k1=\"eth0\"][k2=\"-\"]"},
        {"/mod-top=a%2Fb,1", RC, false, true, false, NO_ERR, "/mod-top[k1=\"a/b\"][k2=\"1\"]"},
        {"/mod-top=a%2fb,1", RC, false, true, false, NO_ERR, "/mod-top[k1=\"a/b\"][k2=\"1\"]"},
        {"/mod-top/a//b/1/child", YAPI, false, true, false, NO_ERR, "/mod-top[k1=\"a/b\"][k2=\"1\"]/child"},
        {"/mod-top/-/1", YAPI, true, true, false, NO_ERR, "/mod-top[k2=\"1\"]"},
        {"/mod-top/x/-", YAPI, true, true, false, NO_ERR, "/mod-top[k1=\"x\"][k2=\"-\"]"},
        {"/mod-top", RC, false, true, true, ERR_EXPECTED_KEY_LEAF_IN_LIST, "<null>"},
        {"/mod-top=a", RC, false, true, true, ERR_EXPECTED_KEY_LEAF_IN_LIST, "<null>"},
        {"/mod-top/a", YAPI, false, true, true, ERR_EXPECTED_KEY_LEAF_IN_LIST, "<null>"},
        {"/mod-top", RC, false, true, false, NO_ERR, "/mod-top"},
        {"/mod-top=a", RC, false, true, false, NO_ERR, "/mod-top[k1=\"a\"]"},
        {"/mod-top/child", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top/child", RC, false, false, false, NO_ERR, "/mod-top/child"},
        // a state list takes its keys after any separator
        {"/stats/child", RC, false, true, false, NO_ERR, "/stats[id=\"child\"]"},
        {"/stats=7", RC, false, true, false, NO_ERR, "/stats[id=\"7\"]"},
        {"/tags=a%20b", RC, false, true, false, NO_ERR, "/tags[.=\"a b\"]"},
        {"/tags/x", YAPI, false, true, false, NO_ERR, "/tags[.=\"x\"]"},
        {"/", RC, false, true, false, NO_ERR, "/"},
        {"/", YAPI, false, false, false, NO_ERR, "/"},
        {"//x", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top//child", YAPI, false, false, false, ERR_INVALID_VALUE, "<null>"},
        {"/-", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"mod-top", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top=%", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top=a%2", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top=%00,1", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top=%zz,1", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-%", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
        {"/mod-top=a,b,c", RC, false, true, false, ERR_INVALID_VALUE, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log(LOG_DEBUG_ERROR);
        const Out out = convert(c.url, c.proto, c.dashskip, c.withkeys, c.allkeys);
        EXPECT_EQ(out.res, c.res);
        EXPECT_EQ(out.xpath, c.xpath);
    }
}

TEST_F(UrlPath, SuccessIsLoggedAtDebug2) {
    LogCapture log(LOG_DEBUG_DEBUG2);
    // The dash flags are left at their defaults, so the two values fill the keys in order.
    EXPECT_EQ(convert("/mod-top=a,b", RC).xpath, "/mod-top[k1=\"a\"][k2=\"b\"]");
    EXPECT_TRUE(log.contains("Converted urlstring (/mod-top=a,b) to XPath (/mod-top[k1=\"a\"][k2=\"b\"])"))
        << log.text();
}

// Each key value comes back out of any XPath 1.0 reader as exactly the decoded value: the
// quoting is checked against libxml2's evaluator, which knows no escapes.
TEST_F(UrlPath, KeyValuesAreXPathLiteralsForAnyReader) {
    // The same key value in three shapes: as the URL carries it, as it must be read back, and as
    // the literal written into the path.
    struct Case {
        const char *encoded;
        const char *value;
        const char *literal;
    };
    // Double quotes are the normal choice. A value with a double quote or a backslash goes into
    // single quotes. One with both kinds of quote is split at the apostrophe: a"b'c becomes concat
    // of 'a"b', the apostrophe in double quotes, and 'c'. The value with brackets and a bar stays
    // one literal, so none of it is read as part of the expression.
    const Case cases[] = {
        {"plain", "plain", "\"plain\""},
        {"a%22b", "a\"b", "'a\"b'"},
        {"a'b", "a'b", "\"a'b\""},
        {"a%22b'c", "a\"b'c", "concat('a\"b',\"'\",'c')"},
        {"a%5Cb", "a\\b", "'a\\b'"},
        {"a%22%5D%20%7C%20%2F%2Fx%5B%22", "a\"] | //x[\"", "'a\"] | //x[\"'"},
        {"a%20b~", "a b~", "\"a b~\""},
        {"%C2%A0", "\xC2\xA0", "\"\xC2\xA0\""},  // U+00A0, the first character after C1
        {"%C3%A9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string url = std::string("/stats=") + c.encoded;
        const Out out = convert(url.c_str(), RC);
        ASSERT_EQ(out.res, NO_ERR);
        const std::string prefix = "/stats[id=";
        // rfind() from position 0 can match only at the start, so this checks that the path begins
        // with the prefix.
        ASSERT_EQ(out.xpath.rfind(prefix, 0), 0u) << out.xpath;
        // Cuts the literal out of the predicate; the extra 1 drops the closing bracket. For
        // "plain" the path has 18 characters and the prefix 10, which leaves 7, the word with its
        // two quotes.
        const std::string literal = out.xpath.substr(prefix.size(), out.xpath.size() - prefix.size() - 1);
        EXPECT_EQ(literal, c.literal);
        // An empty document is enough, since the expression holds a literal and names no node.
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(X(("string(" + literal + ")").c_str()), ctx);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(S(obj->stringval), c.value);
        // Released in reverse order of creation, because the context refers to the document.
        xmlXPathFreeObject(obj);
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(doc);
        // This library's own tokenizer reads it back the same way.
        xpath_tree::Tree tree;
        // The tree is built anew for each case, as an entry is added to it below.
        const xpath_tree::Outcome own = tree.eval(("string(" + literal + ")").c_str());
        EXPECT_EQ(own.res, NO_ERR);
        EXPECT_EQ(own.text, c.value);
        // ... and the predicate selects exactly the entry holding that key.
        ASSERT_EQ(tree.vals_.adopt(tree.vals_.entry(tree.item_, tree.name_, c.value), tree.top), NO_ERR);
        // Exactly one match means that the new entry is found and that none of the entries already
        // in the tree is caught by the literal.
        EXPECT_EQ(tree.eval(("count(/top/item[name=" + literal + "])").c_str()).text, "1");
        // The tree starts with three items, and the adopted one makes four. This shows that the
        // count of 1 above comes from the predicate and not from a tree with a single entry.
        EXPECT_EQ(tree.eval("count(/top/item)").text, "4");
    }
}

// A key value travels as an XPath literal inside an XML message, which holds only XML
// characters in UTF-8: any other byte, given raw or percent-encoded, refuses the URL.
TEST_F(UrlPath, KeyValuesOutsideXmlCharactersAreRefused) {
    // The multi-byte cases sit at the edges of UTF-8: the overlong form spells 0x2F in two bytes,
    // ED A0 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, one past
    // the last code point.
    const char *values[] = {
        "a'\n\xDB\x04",  // a broken two-byte sequence (found by fuzzing)
        ":\x11\x01",     // control bytes
        "%DB%04",        // the same, percent-encoded
        "a%01",
        "%1F",
        "\x80",              // a continuation byte alone
        "\xC0\xAF",          // an overlong '/'
        "\xE2\x82",          // cut short at the end
        "\xED\xA0\x80",      // a surrogate
        "%EF%BF%BE",         // U+FFFE
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
    };
    for (const char *value : values) {
        SCOPED_TRACE(value);
        for (qmx_protocol_t proto : {RC, YAPI}) {
            // The same value is placed after the separator of each form, so both ways of reading a
            // key must refuse it.
            const std::string url = std::string(proto == RC ? "/stats=" : "/stats/") + value;
            const Out out = convert(url.c_str(), proto);
            EXPECT_EQ(out.res, ERR_INVALID_VALUE);
            EXPECT_EQ(out.xpath, "<null>");
        }
    }
    // The other key of the same list is checked too, and a leaf-list value.
    EXPECT_EQ(convert("/mod-top=a,b%01", RC).res, ERR_INVALID_VALUE);
    // "%7F%FF" is refused on either count: DEL is a control character, and the byte FF does not
    // occur in UTF-8.
    EXPECT_EQ(convert("/tags=%7F%FF", RC).res, ERR_INVALID_VALUE);
}

// Control characters are refused in keys although XML holds some of them: a reader of the
// message turns tab and line ends in an attribute into spaces, so the query would name
// another entry; DEL and C1 are refused with them.
TEST_F(UrlPath, ControlCharactersInKeysAreRefused) {
    // Raw and percent-encoded spellings are mixed on purpose, since the check has to apply to the
    // decoded value. "%C2%80" and "%C2%9F" are the first and the last character of the C1 range.
    const char *values[] = {
        "a\tb", "%09", "a%0Ab", "\n", "a%0D", "\r", "%7F", "a\x7F", "%C2%80", "\xC2\x85", "x%C2%9F",
    };
    for (const char *value : values) {
        SCOPED_TRACE(value);
        for (qmx_protocol_t proto : {RC, YAPI}) {
            const std::string url = std::string(proto == RC ? "/stats=" : "/stats/") + value;
            const Out out = convert(url.c_str(), proto);
            EXPECT_EQ(out.res, ERR_INVALID_VALUE);
            EXPECT_EQ(out.xpath, "<null>");
        }
        // Here the bad value is the second key, after a good first one.
        EXPECT_EQ(convert((std::string("/mod-top=ok,") + value).c_str(), RC).res, ERR_INVALID_VALUE);
        // Here it is the first key, followed by a good second one, so a check of the last value
        // alone would miss it.
        EXPECT_EQ(convert((std::string("/mod-top/") + value + "/1").c_str(), YAPI).res, ERR_INVALID_VALUE);
        EXPECT_EQ(convert((std::string("/tags=") + value).c_str(), RC).res, ERR_INVALID_VALUE);
    }
    // The neighbours of the control ranges are ordinary characters.
    EXPECT_EQ(convert("/tags=%20~%C2%A0", RC).xpath, "/tags[.=\" ~\xC2\xA0\"]");
    // A skipped key ("-") is no value and is not looked at.
    EXPECT_EQ(convert("/mod-top=-,1", RC, true).xpath, "/mod-top[k2=\"1\"]");
}

// A prefix is dropped when it equals the one in force from the segments before it. A segment
// without a prefix keeps the current one in force, so "/a:x/y/a:z" becomes "/a:x/y/z".
TEST(LoadPath, RepeatedPrefixesAreLeftOut) {
    tesk_test::AllocBalance balance;
    struct Case {
        const char *path;
        status_t res;
        const char *out;
    };
    // In "/a:x/b:y/b:z/a:w" the second b goes, but the last a stays, since b is in force by then.
    // If nothing changes the status is INFO_OPERATION_SKIPPED and there is no output, so the
    // caller has to keep its own path.
    const Case cases[] = {
        {"/a:x/a:y/b:z", NO_ERR, "/a:x/y/b:z"},
        {"/a:x/b:y", INFO_OPERATION_SKIPPED, "<null>"},
        {"/a:x/a:y/a:z", NO_ERR, "/a:x/y/z"},
        {"/a:x/b:y/b:z/a:w", NO_ERR, "/a:x/b:y/z/a:w"},
        {"/a:x/y/a:z", NO_ERR, "/a:x/y/z"},
        {"a:x/b:y", NO_ERR, "/a:x/b:y"},  // a relative path counts as changed
        {"/x/a:y", INFO_OPERATION_SKIPPED, "<null>"},
        {"/a:x", INFO_OPERATION_SKIPPED, "<null>"},
        {"", ERR_INVALID_VALUE, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        xmlChar *out = nullptr;
        EXPECT_EQ(xpath_make_load_path(X(c.path), &out), c.res);
        EXPECT_EQ(S(out), c.out);
        qmx_mem_free(out);
    }
    // A long path is built just the same.
    std::string longpath = "/a:x";
    std::string want = "/a:x";
    // Builds an input of 4 + 300 * 7 = 2104 characters, whose result has 4 + 300 * 5 = 1504,
    // because each added segment loses its two-character prefix.
    for (int i = 0; i < 300; ++i) {
        longpath += "/a:node";
        want += "/node";
    }
    xmlChar *out = nullptr;
    EXPECT_EQ(xpath_make_load_path(X(longpath.c_str()), &out), NO_ERR);
    EXPECT_EQ(S(out), want);
    qmx_mem_free(out);
}

// The target is the node the outer path ends at; predicates are passed over and do not change it.
TEST_F(AbsoluteTarget, SimplePathTarget) {
    // Two children of the same name make "/top/dup" ambiguous. They are added here and not in the
    // fixture, so the other tests keep a plain tree.
    schema_.leaf("dup", top_);
    schema_.leaf("dup", top_);
    schema_.make(OBJ_KIND_CHOICE, "ch", top_);
    struct Case {
        const char *expr;
        status_t res;
        obj_template_t *want;
        const char *message;
    };
    // In the fourth case the predicate holds a path with a predicate of its own, and the target is
    // still item, not the k inside the brackets. A bracket too many or too few is
    // ERR_INVALID_VALUE, a path outside the simple form is ERR_FILTER_UNSUPPORTED, and a name that
    // no object has is ERR_UNCHANGING_SELECTION.
    const Case cases[] = {
        {"/top/item/k", NO_ERR, k_, nullptr},
        {"/x:top/x:item", NO_ERR, item_, nullptr},
        {"/top/item[k = 'a'][k != 'b']/k", NO_ERR, k_, nullptr},
        {"/top/item[k = /top/item[k = 'x']/k]", NO_ERR, item_, nullptr},
        {"/top/", ERR_FILTER_UNSUPPORTED, nullptr, "Expected identifier token"},
        {"/", ERR_FILTER_UNSUPPORTED, nullptr, "Expected identifier token"},
        {"top", ERR_FILTER_UNSUPPORTED, nullptr, "Expected '/' token"},
        {"/top//item", ERR_FILTER_UNSUPPORTED, nullptr, nullptr},
        {"/top/dup", ERR_FILTER_UNSUPPORTED, nullptr, "Got duplicate local object 'dup'"},
        {"/top/ch", ERR_FILTER_UNSUPPORTED, nullptr, "Got choice 'ch' object"},
        {"/nope", ERR_UNCHANGING_SELECTION, nullptr, "No object 'nope' found"},
        {"/top/item]", ERR_INVALID_VALUE, nullptr, nullptr},
        {"/top/item[k = 'a'", ERR_INVALID_VALUE, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_DEBUG);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        status_t res = NO_ERR;
        // The function under test reads the token chain of the block, so the tokens have to be set
        // first. They are not freed here separately from the block.
        pcb->tokens = tk_tokenize_xpath_string(ex_, X(c.expr), 0, 0, &res);
        ASSERT_EQ(res, NO_ERR);
        obj_template_t *obj = nullptr;
        EXPECT_EQ(xpath_get_simple_path_target(pcb, &obj), c.res);
        EXPECT_EQ(obj, c.want);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
        xpath_free_pcb(pcb);
    }
    xpath_pcb_t *bare = xpath_new_pcb(X("/top"), nullptr);
    obj_template_t *obj = nullptr;
    // A block that has its expression text but no tokens is refused; the text is not tokenized on
    // demand.
    EXPECT_EQ(xpath_get_simple_path_target(bare, &obj), ERR_OPERATION_FAILED);
    xpath_free_pcb(bare);
}

// The answer is yes only if the expression has path starts and they lead to state data for which
// the lock-free get is not banned.
TEST_F(AbsoluteTarget, NolockGetLooksAtEachPathStart) {
    top_->flags |= OBJ_FL_CONFSET;  // state data
    box_->flags |= OBJ_FL_CONFSET;
    // The answer is kept in a variable because the block must be freed before returning.
    auto ok = [this](const char *expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        status_t res = NO_ERR;
        pcb->tokens = tk_tokenize_xpath_string(ex_, X(expr), 0, 0, &res);
        EXPECT_EQ(res, NO_ERR);
        const boolean answer = xpath_expr_ok_for_nolock_get(pcb);
        xpath_free_pcb(pcb);
        return answer;
    };
    struct Case {
        const char *expr;
        bool ok;
    };
    // The operands of '|' and '=' are looked at as path starts too. In "/top/name = 'a'" the first
    // operand would do, but the literal on the right begins no path, so the answer is no. An empty
    // expression has no path start and is refused as well.
    const Case state[] = {
        {"/top", true},
        {"top/name", true},
        {"/top | /box", true},
        {"/top/name = /box", true},
        {"/top/name = 'a'", false},
        {"/x:top", true},
        {"'a'", false},
        {"/top = 'a'", false},  // the right side of '=' starts a path too
        {"/top | 5", false},
        {"", false},
    };
    for (const Case &c : state) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(ok(c.expr) != 0, c.ok);
    }
    box_->flags |= OBJ_FL_CONFIG;  // configuration needs the lock
    EXPECT_TRUE(ok("/top"));
    // One configuration operand is enough to refuse the whole union, although "/top" alone is
    // still accepted.
    EXPECT_FALSE(ok("/top | /box"));
    // The ban works on the object itself: top_ is still state data, yet its path is now refused.
    obj_ban_nolock_get(top_);
    EXPECT_FALSE(ok("/top"));
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_FALSE(xpath_expr_ok_for_nolock_get(nullptr));
}

// With the prefix flag set the output qualifies nodes and key names alike, whether or not the URL
// named the module. A second colon or an unknown module name is refused.
TEST_F(UrlPath, PrefixFlagQualifiesNodesAndKeys) {
    struct Case {
        const char *url;
        status_t res;
        const char *xpath;
    };
    // This fixture registers no namespace for the module, so the expected prefix is asked from the
    // library instead of being written out.
    const std::string pfx = S(obj_get_mod_xmlprefix(list_));
    // This string must outlive the table, which keeps only pointers to its characters.
    const std::string both =
        "/" + pfx + ":mod-top[" + pfx + ":k1=\"a\"][" + pfx + ":k2=\"b\"]/" + pfx + ":child";
    const Case cases[] = {
        {"/mod:mod-top=a,b/mod:child", NO_ERR, both.c_str()},
        {"/mod-top=a,b/child", NO_ERR, both.c_str()},
        {"/mod:mod:mod-top=a,b", ERR_INVALID_VALUE, "<null>"},
        {"/nomod:mod-top=a,b", ERR_INVALID_VALUE, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log(LOG_DEBUG_ERROR);
        status_t res = NO_ERR;
        // Called directly because convert() has no parameter for the prefix flag, the true just
        // before the protocol.
        xmlChar *xpath =
            xpath_convert_url_to_path(X(c.url), QMX_MATCH_EXACT, false, false, true, false, true, RC, &res);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(S(xpath), c.xpath);
        qmx_mem_free(xpath);
    }
}

}  // namespace
