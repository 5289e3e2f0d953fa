// Leafref paths of types read from YANG text, bound to objects of the module in the final
// type pass and by the object pass: the target's type decides which texts the leafref takes.

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_struct.h"
#include "qmx/lookup_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_typ_fixture.h"
#include "qmx_diag.h"
#include "qmx_settings.h"
#include "typ_enum.h"
#include "val_child.h"
#include "val_simval.h"
#include "xmlns.h"
#include "xpath_yang_path.h"
#include "yang_typ.h"
#include "yang_typ_res.h"

namespace {

using schema_build::Modules;
using schema_build::YangChain;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using yang_typ_fixture::TypeModule;

// Module "m" (prefix m, namespace urn:m) with objects built in memory:
//   c { x (uint8), y (type r1), s (config false) { st (uint8) } }, l* [k] { k (string) }
class LeafrefBinding : public ::testing::Test {
protected:
    // The order matters: the root is put in the cache and urn:m gets its namespace id before any
    // object is built, and parents are made before their children. Leaf y is left out because its
    // type r1 is a typedef that only one of the tests reads.
    LeafrefBinding() {
        root_ = obj_new_template(OBJ_KIND_CONTAINER);
        root_->flags |= OBJ_FL_ROOT;
        root_->tkerr.mod = mods_.module("own", "own");  // the library's module holds the root
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root_);
        xmlns_init();
        xmlns_id_t id = 0;
        EXPECT_EQ(xmlns_register_ns(X("urn:m"), X("m"), X("m"), m_.mod, &id), NO_ERR);
        // The id handed out by the registration has to be stored in the module by hand; nothing
        // else here does it.
        m_.mod->nsid = id;
        current_.add(m_.mod);
        c_ = object(OBJ_KIND_CONTAINER, "c", nullptr);
        x_ = leaf("x", c_, "type uint8;");
        list_ = object(OBJ_KIND_LIST, "l", nullptr);
        k_ = leaf("k", list_, "type string;");
        // Reading the leaf's type does not make it a key. The list has to be told, and the
        // instance-identifier and key leafref tests rely on that.
        obj_build::Schema::key(list_, k_);
        s_ = object(OBJ_KIND_CONTAINER, "s", c_);
        // Marks the config property as explicitly set without setting it to true, which makes s,
        // and st below it, state data.
        s_->flags |= OBJ_FL_CONFSET;
        st_ = leaf("st", s_, "type uint8;");
    }
    // The cache entry is cleared before the root is freed, so it never holds a dangling pointer.
    // The members are destroyed after this body has run.
    ~LeafrefBinding() override {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        obj_free_template(root_);
        xmlns_cleanup();
    }

    // With a parent the object joins its children; without one it becomes a top-level object in
    // the module's datadefQ. Either way the tree owns it afterwards, and tests must not free it.
    obj_template_t *object(obj_kind_t kind, const char *name, obj_template_t *parent) {
        obj_template_t *obj = obj_new_template(kind);
        EXPECT_EQ(obj_set_name(obj, X(name)), NO_ERR);
        obj->tkerr.mod = m_.mod;
        if (parent) {
            obj_add_child(obj, parent);
        } else {
            dlq_enque(&obj->qhdr, &m_.mod->datadefQ);
        }
        return obj;
    }

    // A leaf whose type statement is read from text and resolved like a leaf's type.
    obj_template_t *leaf(const char *name, obj_template_t *parent, const char *type) {
        // The leaf is linked into the tree before its type is resolved, because the resolver is
        // given the object along with the type.
        obj_template_t *obj = object(OBJ_KIND_LEAF, name, parent);
        YangChain ch(type, m_.mod);
        // The chain starts before its first token, and the type reader expects to stand on the
        // "type" keyword.
        ch.on_first();
        typ_def_t *typdef = obj->def.leaf->typdef;
        EXPECT_EQ(yang_typ_consume_type(nullptr, ch.tkc, m_.mod, typdef), NO_ERR) << type;
        // This is the first pass only, so a leafref path is parsed but not yet bound. Tests that
        // need the target call the object pass or the final type pass themselves.
        EXPECT_EQ(yang_typ_resolve_type(nullptr, m_.errchain, m_.mod, typdef, nullptr, obj), NO_ERR) << type;
        return obj;
    }

    // No value tree is involved, so a leafref is judged by its target's type and not by whether
    // such an instance exists. UnionInstances covers the latter.
    status_t check(typ_def_t *typdef, const char *text) {
        return val_simval_ok_max3(typdef, X(text), nullptr, m_.mod, false, false, false);
    }

    // Declared first and therefore destroyed last, after the modules and objects below it have
    // released their memory.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    TypeModule m_{mods_, "m"};
    lookup_build::CurrentModules current_;
    obj_template_t *root_ = nullptr, *c_ = nullptr, *x_ = nullptr, *list_ = nullptr, *k_ = nullptr;
    obj_template_t *s_ = nullptr, *st_ = nullptr;
};

TEST_F(LeafrefBinding, TypedefPathsTakeTheTargetsType) {
    // Together with the objects these form a chain: r2 points to y, whose type is r1, which points
    // to x of type uint8. The typedef rel has a relative path, which has no starting node outside
    // an object.
    ASSERT_EQ(m_.read(R"(
        typedef r1 { type leafref { path "/c/x"; } }
        typedef r2 { type leafref { path "/m:c/m:y"; } }
        typedef rel { type leafref { path "../x"; } }
    )"),
              NO_ERR);
    obj_template_t *y = nullptr;
    {
        // y's type names r1, bound in the first pass of the typedefs
        ASSERT_EQ(yang_typ_resolve_typedefs(nullptr, m_.errchain, m_.mod, &m_.mod->typeQ, nullptr), NO_ERR);
        y = leaf("y", c_, "type r1;");
    }
    LogCapture log(LOG_DEBUG_DEBUG);
    ASSERT_EQ(yang_typ_resolve_typedefs_final(m_.errchain, m_.mod, &m_.mod->typeQ), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("skipping relative path evaluation for typedef 'rel'")) << log.text();
    // The skipped path is not an error: the pass succeeds and the typedef merely stays without a
    // target type.
    EXPECT_EQ(typ_get_xref_typdef(m_.def("rel")), nullptr);
    // Takes x's own verdict as the reference: 256 is one past the uint8 maximum of 255. The
    // leafrefs below must give the very same status, not just some failure.
    const status_t range = check(x_->def.leaf->typdef, "256");
    ASSERT_EQ(range, ERR_VALUE_NOT_IN_RANGE);
    struct Case {
        const char *typ;
        const char *text;
        status_t res;
    } cases[] = {
        {"r1", "256", ERR_VALUE_NOT_IN_RANGE}, {"r1", "255", NO_ERR}, {"r1", "abc", ERR_INVALID_NUMBER},
        {"r2", "256", ERR_VALUE_NOT_IN_RANGE}, {"r2", "7", NO_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typ) + " '" + c.text + "'");
        EXPECT_EQ(check(m_.def(c.typ), c.text), c.res);
    }
    // No object pass was run on y; it takes its limits through the typedef r1 alone.
    EXPECT_EQ(check(y->def.leaf->typdef, "256"), ERR_VALUE_NOT_IN_RANGE);
}

TEST_F(LeafrefBinding, TypedefPathToNothingFailsTheFinalPass) {
    ASSERT_EQ(m_.read("typedef bad { type leafref { path \"/c/nope\"; } }"), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    // The path is well formed, so reading succeeds, and the missing node is noticed when the path
    // is bound to objects. The messages name it "m:nope" although the text has no prefix, as
    // unprefixed names belong to the module itself.
    EXPECT_EQ(m_.resolve(), ERR_DEFINITION_NOT_FOUND);
    EXPECT_TRUE(log.contains("XPath node 'm:nope' not found in parent 'm:c'")) << log.text();
    EXPECT_TRUE(log.contains("Error: path failed (definition not found):\n '/c/nope'")) << log.text();
    // The status is also kept in the typedef's own template, not just returned.
    EXPECT_EQ(m_.typ("bad")->res, ERR_DEFINITION_NOT_FOUND);
}

TEST_F(LeafrefBinding, PathSyntaxErrorIsReportedWhereItIsRead) {
    LogCapture log(LOG_DEBUG_ERROR);
    // A predicate in a leafref path may compare a key only with a path starting at current(), so
    // the literal 'a' is a syntax error. It is found while reading, before any object is looked
    // up.
    EXPECT_EQ(m_.read("typedef bad {\n  type leafref {\n    path \"/c/x[k = 'a']\"; } }"), ERR_WRONG_VALUE);
    EXPECT_TRUE(log.contains("error(232)")) << log.text();
    EXPECT_EQ(m_.mod->errors, 1u);
    // Resolution does not report it a second time.
    LogCapture again(LOG_DEBUG_ERROR);
    // The returned status is ignored on purpose; the check concerns only the repeated message.
    m_.resolve();
    EXPECT_FALSE(again.contains("error(232)")) << again.text();
}

TEST_F(LeafrefBinding, LeafWithABadPathIsNotReportedAgainByTheObjectPass) {
    // Built with object() and not leaf(), because leaf() expects its type to be read without
    // error.
    obj_template_t *z = object(OBJ_KIND_LEAF, "z", c_);
    {
        LogCapture first(LOG_DEBUG_ERROR);
        YangChain ch("type leafref { path \"../x[\"; }", m_.mod);
        ch.on_first();
        EXPECT_NE(yang_typ_consume_type(nullptr, ch.tkc, m_.mod, z->def.leaf->typdef), NO_ERR);
        EXPECT_FALSE(first.text().empty());
    }
    LogCapture again(LOG_DEBUG_ERROR);
    // The pass still fails, so callers do not take the leaf as bound, but it stays silent because
    // the reader has already reported the bad path. The inner scope has ended the first capture by
    // now.
    EXPECT_NE(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, z), NO_ERR);
    EXPECT_TRUE(again.text().empty()) << again.text();
}

TEST_F(LeafrefBinding, LeafrefClassComesFromTheParse) {
    // Nothing is resolved in this test, so the class must be set while the path is read. An
    // absolute path is global, one starting with ".." is local, and a predicate using current()
    // makes even an absolute path depend on the instance.
    ASSERT_EQ(m_.read(R"(
        typedef g { type leafref { path "/c/x"; } }
        typedef lo { type leafref { path "../x"; } }
        typedef in { type leafref { path "/l[k = current()/../x]/k"; } }
    )"),
              NO_ERR);
    EXPECT_EQ(typ_get_leafref_class(m_.def("g")), LEAFREF_CLASS_GLOBAL);
    EXPECT_EQ(typ_get_leafref_class(m_.def("lo")), LEAFREF_CLASS_LOCAL);
    EXPECT_EQ(typ_get_leafref_class(m_.def("in")), LEAFREF_CLASS_INSTANCE);
}

TEST_F(LeafrefBinding, ObjectPathsAreBoundFromTheLeaf) {
    // From z the path climbs to c and comes down to x, so 300 is refused by the uint8 limit of
    // 255.
    obj_template_t *z = leaf("z", c_, "type leafref { path \"../x\"; }");
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, z), NO_ERR);
    EXPECT_EQ(obj_get_leafref_targobj(z), x_);
    EXPECT_EQ(check(z->def.leaf->typdef, "300"), ERR_VALUE_NOT_IN_RANGE);

    // A union member is bound the same way.
    obj_template_t *u = leaf("u", c_, "type union { type leafref { path \"/c/x\"; } type boolean; }");
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, u), NO_ERR);
    // The leafref was written first, so it is the first node of the union. Its target is stored on
    // the member's own definition, not on the union.
    typ_def_t *member = typ_get_unionnode_ptr(typ_first_unionnode(u->def.leaf->typdef));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(typ_get_basetype(typ_get_xref_typdef(member)), QMX_BT_UINT8);

    // Types without paths have nothing to bind; an object without a type is refused.
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, x_), NO_ERR);
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, c_), ERR_OPERATION_FAILED);
}

TEST_F(LeafrefBinding, GlobalLeafrefToTheOnlyKeyOfATopListIsTagged) {
    // The path is absolute, which on its own would give the global class. Binding refines this to
    // the key class, because k is the sole key of the top-level list l.
    obj_template_t *gk = leaf("gk", c_, "type leafref { path \"/l/k\"; }");
    ASSERT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, gk), NO_ERR);
    EXPECT_EQ(obj_get_leafref_targobj(gk), k_);
    EXPECT_EQ(obj_get_leafref_class(gk), TYP_LEAFREF_CLASS_KEY);
    obj_template_t *lk = leaf("lk", c_, "type leafref { path \"../x\"; }");
    ASSERT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, lk), NO_ERR);
    EXPECT_EQ(obj_get_leafref_class(lk), LEAFREF_CLASS_LOCAL);
}

TEST_F(LeafrefBinding, ConfigLeafToStateAndMissingTargets) {
    // A config leaf may not depend on state data, and st is state through its parent s. With
    // require-instance false, as on the next leaf, no instance has to exist and the same path is
    // accepted.
    obj_template_t *toState = leaf("ts", c_, "type leafref { path \"../s/st\"; }");
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, toState), ERR_OBJECT_NOT_CONFIG);
    EXPECT_TRUE(log.contains("XPath target 'st' for leafref 'ts' must be a config object")) << log.text();
    obj_template_t *loose = leaf("lo", c_, "type leafref { path \"../s/st\"; require-instance false; }");
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, loose), NO_ERR);

    // The final type pass of a leaf only warns about a target it cannot find (1034); the
    // object pass refuses it.
    obj_template_t *missing = leaf("mi", c_, "type leafref { path \"../nope\"; }");
    LogCapture warn(LOG_DEBUG_WARN);
    EXPECT_EQ(yang_typ_resolve_type_final(m_.errchain, m_.mod, missing->def.leaf->typdef, nullptr, nullptr,
                                          missing),
              NO_ERR);
    EXPECT_TRUE(warn.contains("Warning: path failed (definition not found):\n '../nope'")) << warn.text();
    // Must stay ahead of the object pass, which logs a real error into the same capture.
    EXPECT_FALSE(warn.contains("error(")) << warn.text();
    EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, missing),
              ERR_DEFINITION_NOT_FOUND);
    EXPECT_TRUE(warn.contains("XPath node 'm:nope' not found in parent 'm:c'")) << warn.text();
}

TEST_F(LeafrefBinding, InstanceIdentifierTextsMustNameSchemaNodes) {
    ASSERT_EQ(m_.read(R"(
        typedef iid { type instance-identifier; }
        typedef loose { type instance-identifier { require-instance false; } }
    )"),
              NO_ERR);
    ASSERT_EQ(m_.resolve(), NO_ERR);
    // Both typedefs must give the same status for each text: require-instance false waives the
    // existence of the data, not the correctness of the path. "/m:l" fails for naming a list
    // without its key, and giving the key twice is refused too.
    struct Case {
        const char *text;
        status_t res;
    } cases[] = {
        {"/m:c/m:x", NO_ERR},
        {"/c/x", NO_ERR},
        {"/m:l[m:k='a']", NO_ERR},
        {"/m:l", ERR_EXPECTED_KEY_LEAF_IN_LIST},
        {"/m:l[m:k='a'][m:k='b']", ERR_EXTRA_PARAMETER},
        {"/m:c/m:nope", ERR_DEFINITION_NOT_FOUND},
        {"/z:c", ERR_UNDEFINED_PREFIX},
        {"m:c", ERR_DEFINITION_NOT_FOUND},  // no document node to start from
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check(m_.def("iid"), c.text), c.res);
        EXPECT_EQ(check(m_.def("loose"), c.text), c.res);
    }
}

TEST_F(LeafrefBinding, SchemaInstanceAndXPathStrings) {
    ASSERT_EQ(m_.read(R"(
        typedef schema-instance-identifier { type string; }
        typedef sid { type schema-instance-identifier; }
    )"),
              NO_ERR);
    // In the YANG text both base typedefs are plain strings, so their names, and here the module's
    // name, are all that can trigger the extra checks. The cases go through sid and xp, which
    // shows that a derived type inherits them.
    TypeModule yt(mods_, "ietf-yang-types");
    ASSERT_EQ(yt.read("typedef xpath1.0 { type string; } typedef xp { type xpath1.0; }"), NO_ERR);
    ASSERT_EQ(m_.resolve(), NO_ERR);
    ASSERT_EQ(yt.resolve(), NO_ERR);
    struct Case {
        typ_def_t *typdef;
        const char *text;
        status_t res;
    } cases[] = {
        {m_.def("sid"), "/m:l", NO_ERR},  // keys may be left out
        {m_.def("sid"), "/", NO_ERR},
        {m_.def("sid"), "/m:c/m:nope", ERR_DEFINITION_NOT_FOUND},
        {yt.def("xp"), "string-length('abc') > 1 + 2", NO_ERR},
        {yt.def("xp"), "concat('a',", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check(c.typdef, c.text), c.res);
    }
}

// Unions whose members need an instance are checked against a value tree:
// root { c { u }, l [k=a], l [k=b] }.
class UnionInstances : public LeafrefBinding {
protected:
    // Adds the instances that the schema-only fixture lacks. The two entries of l are the values a
    // leafref to "/l/k" can find: "a" and "b".
    UnionInstances() {
        for (obj_template_t *obj : {c_, list_}) {
            val_build::number_children(obj);
        }
        rootval_ = vals_.node(root_);
        cval_ = vals_.node(c_);
        EXPECT_EQ(vals_.adopt(cval_, rootval_), NO_ERR);
        for (const char *key : {"a", "b"}) {
            EXPECT_EQ(vals_.adopt(vals_.entry(list_, k_, key), rootval_), NO_ERR);
        }
    }

    // The type and text are what the check left in the value. They are meaningful for an accepted
    // text, and the tests compare them only then.
    struct Verdict {
        status_t res;
        qmx_btype_t btyp;
        std::string text;
    };

    // The verdict for text in a fresh value of a leaf u of the type, below c.
    Verdict verdict(const char *type, const char *text) {
        // A fresh name for each call (u1, u2 and so on), because the leaves stay below c until the
        // fixture is torn down.
        obj_template_t *u = leaf(("u" + std::to_string(++count_)).c_str(), c_, type);
        EXPECT_EQ(yang_typ_resolve_object_leafref(nullptr, m_.errchain, m_.mod, u), NO_ERR);
        val_value_t *val = vals_.node(u);
        // The value is hung below c before the check, as a leafref member is evaluated from the
        // value's place in the tree.
        EXPECT_EQ(vals_.adopt(val, cval_), NO_ERR);
        const status_t res = val_union_ok_full(u->def.leaf->typdef, X(text), val, rootval_, val, nullptr);
        // The value's storage depends on the member that took the text, so the string is read for
        // leafref and string results and the number otherwise; an int8 2 comes back as "2".
        const bool stringy = val->btyp == QMX_BT_LEAFREF || val->btyp == QMX_BT_STRING;
        return {res, val->btyp, stringy ? S(val->v.str) : std::to_string(val->v.num.i)};
    }

    val_build::Values vals_;
    val_value_t *rootval_ = nullptr, *cval_ = nullptr;
    int count_ = 0;
};

TEST_F(UnionInstances, LeafrefMembersNeedAnExistingValue) {
    const char *strict = "type union { type leafref { path \"/l/k\"; } type int8 { range 1..2; } }";
    const char *loose =
        "type union { type leafref { path \"/l/k\"; require-instance false; } type int8 { range 1..2; } }";
    // Members are tried in order. "b" is a key in the tree, so the leafref takes it. "2" is no key
    // and falls through to int8. "zz" fits neither, unless require-instance false lets the leafref
    // take it unseen.
    struct Case {
        const char *type;
        const char *text;
        status_t res;
        qmx_btype_t btyp;
        const char *value;
    } cases[] = {
        {strict, "b", NO_ERR, QMX_BT_LEAFREF, "b"},
        {strict, "2", NO_ERR, QMX_BT_INT8, "2"},
        {strict, "zz", ERR_INVALID_VALUE, QMX_BT_NONE, nullptr},
        {loose, "zz", NO_ERR, QMX_BT_LEAFREF, "zz"},
    };
    for (const Case &c : cases) {
        // Compares pointers, which works because the cases hold the very pointers strict and
        // loose.
        SCOPED_TRACE(std::string(c.text) + (c.type == strict ? " strict" : " loose"));
        const Verdict v = verdict(c.type, c.text);
        EXPECT_EQ(v.res, c.res);
        if (c.res == NO_ERR) {
            EXPECT_EQ(v.btyp, c.btyp);
            EXPECT_EQ(v.text, c.value);
        }
    }
}

TEST_F(UnionInstances, InstanceIdentifierMemberHasNoPathToEvaluate) {
    const char *type = "type union { type instance-identifier; type string { length 1..2; } }";
    // "/l" has two characters and just fits the string member. "/m:c/m:x" has eight, so it can
    // only be taken by the instance-identifier member, which does not accept it here even though
    // the path names a schema node.
    EXPECT_EQ(verdict(type, "/l").res, NO_ERR);  // taken by the string member
    EXPECT_EQ(verdict(type, "/m:c/m:x").res, ERR_INVALID_VALUE);
    val_value_t *val = vals_.node(x_);
    EXPECT_EQ(val_union_ok_full(nullptr, X("a"), val, rootval_, val, nullptr), ERR_MISSING_PARAMETER);
}

}  // namespace
