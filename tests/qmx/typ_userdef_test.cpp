/*
 * Registers validate, canonical and compare callbacks on typedefs and checks which of them run, on
 * which definition and with which cookie. The recording callbacks append to one vector that the
 * fixture empties before each of its tests, so a test reads back the order of calls. The fixture
 * sets the module path, loads two IETF modules and keeps the values it makes until teardown, while
 * the callbacks are reached from a value through its definition. One test works without the
 * fixture and builds typedefs and objects by hand, to ask whether a canonical callback applies to
 * an object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipaddr_typ.h"
#include "obj_struct.h"
#include "obj_test_builders.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_fixture.h"
#include "qmxmod_load.h"
#include "typ.h"
#include "typ_test_builders.h"
#include "typ_userdef.h"
#include "val.h"
#include "yang_pcb.h"

namespace {

using tesk_test::X;

// Records which callback ran on which definition with which cookie.
struct Call {
    std::string kind;
    typ_def_t *typdef;
    void *cookie;
};
// The callbacks are plain functions without access to the fixture object, so their record has to
// live at file scope.
std::vector<Call> calls;

status_t validate_cb(typ_def_t *typdef, val_value_t *, void *cookie) {
    calls.push_back({"validate", typdef, cookie});
    return NO_ERR;
}
// Records the call and then really lowercases the text, so a test can check both that it ran and
// what it changed.
status_t canonical_cb(typ_def_t *typdef, val_value_t *val, void *cookie) {
    calls.push_back({"canonical", typdef, cookie});
    return lowercase_canonical_fn(typdef, val, cookie);
}
// Leaves the value alone and records nothing; the returned status is the one trace of it.
status_t failing_canonical_cb(typ_def_t *, val_value_t *, void *) {
    return ERR_INVALID_VALUE;
}
// Answers -1 whatever the values hold. That differs from the 0 left by a skipped comparison and
// from the 7 that the test stores beforehand, so each outcome can be told apart.
status_t compare_cb(typ_def_t *, val_value_t *, val_value_t *, void *, int *result) {
    *result = -1;
    return NO_ERR;
}

class UserdefTest : public qmxmod_test::ModFiles {
protected:
    void SetUp() override {
        ModFiles::SetUp();
        yang_set_parse_entry(nullptr);
        // Without the variable, the modules are looked up below the working directory.
        const char *src = getenv("TESK_SOURCE_DIR");
        set_env("DARAREZ_MODPATH", std::string(src ? src : ".") + "/netconf/modules");
        start();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use inet_
        // and yang_ without checking them for null.
        ASSERT_EQ(qmxmod_load_module(X("ietf-inet-types"), nullptr, nullptr, &inet_), NO_ERR);
        ASSERT_EQ(qmxmod_load_module(X("ietf-yang-types"), nullptr, nullptr, &yang_), NO_ERR);
        calls.clear();
    }
    void TearDown() override {
        // Values go before the base teardown, because each still points at a typedef that belongs
        // to a loaded module.
        for (val_value_t *val : vals_) {
            val_free_value(val);
        }
        ModFiles::TearDown();
    }
    // Returns the definition embedded in the template and not a copy, so flags and callbacks set
    // by a later registration show through the same pointer. An unknown name is reported as a
    // failure and gives null; a fatal assertion can't be used here because the method returns a
    // value.
    typ_def_t *typdef_of(qmx_module_t *mod, const char *name) {
        typ_template_t *typ = qmx_find_type(mod, X(name), TRUE);
        EXPECT_NE(typ, nullptr) << name;
        return typ ? &typ->typdef : nullptr;
    }
    // The name is a literal the value must not own, while the text is a heap copy that a canonical
    // callback may rewrite. The base type is set apart from the definition, so the two may
    // disagree on purpose, as in the int32 case further down. vals_ takes ownership, and callers
    // must not free the result.
    val_value_t *string_val(typ_def_t *typdef, const char *text, qmx_btype_t btyp = QMX_BT_STRING) {
        val_value_t *val = val_new_value();
        val->name = X("v");
        val->btyp = btyp;
        val->typdef = typdef;
        val->v.str = xml_strdup(X(text));
        vals_.push_back(val);
        return val;
    }

    qmx_module_t *inet_ = nullptr;
    qmx_module_t *yang_ = nullptr;
    std::vector<val_value_t *> vals_;
};

TEST_F(UserdefTest, RegistrationFailures) {
    // Each call gets one step further than the one before: no module name, a module that isn't
    // loaded, then a loaded module that lacks the typedef.
    EXPECT_EQ(new_userdef(nullptr, X("t"), validate_cb, nullptr, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_userdef(X("not-loaded"), X("t"), validate_cb, nullptr, nullptr, nullptr),
              ERR_MODULE_NOT_FOUND);
    EXPECT_EQ(new_userdef(X("ietf-inet-types"), X("no-such"), validate_cb, nullptr, nullptr, nullptr),
              ERR_DEFINITION_NOT_FOUND);
}

TEST_F(UserdefTest, SecondRegistrationKeepsEarlierCallbacksAndTakesTheNewCookie) {
    int first = 0;
    int second = 0;
    ASSERT_EQ(new_userdef(X("ietf-inet-types"), X("domain-name"), validate_cb, nullptr, nullptr, &first),
              NO_ERR);
    // A null callback means "leave as it is" and doesn't clear the validate callback set before.
    // The cookie has no such rule: it is replaced for the whole set, so the earlier validate
    // callback now gets &second too.
    ASSERT_EQ(new_userdef(X("ietf-inet-types"), X("domain-name"), nullptr, canonical_cb, nullptr, &second),
              NO_ERR);
    typ_def_t *typdef = typdef_of(inet_, "domain-name");
    ASSERT_NE(typ_get_userdef(typdef), nullptr);
    EXPECT_EQ(typ_get_userdef(typdef)->validate_fn, validate_cb);
    EXPECT_EQ(typ_get_userdef(typdef)->canonical_fn, canonical_cb);
    EXPECT_EQ(typ_get_userdef(typdef)->cookie, &second);

    val_value_t *val = string_val(typdef, "Example.COM");
    EXPECT_EQ(typ_userdef_validate(val), NO_ERR);
    EXPECT_EQ(typ_userdef_canonical(val), NO_ERR);
    EXPECT_STREQ(to_char(val->v.str), "example.com");
    EXPECT_TRUE(val->flags & VAL_FL_CANONICAL_CB);
    EXPECT_EQ(typ_userdef_canonical(val), NO_ERR);  // marked: not called again
    // Three successful calls leave two records, since the second canonical call found the mark on
    // the value and returned NO_ERR without running the callback.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "validate");
    EXPECT_EQ(calls[1].cookie, &second);
}

// The callbacks live with the typedef's template and are made on first registration; a
// refused one leaves the typedef without callbacks, and dropping them frees them.
TEST_F(UserdefTest, CallbacksAreMadeOnFirstRegistrationAndDroppedWithTheTypedef) {
    typ_def_t *typdef = typdef_of(inet_, "host");
    // Both views of the typedef are needed: the template holds the callback block, and its
    // embedded definition carries the flag that says there is one.
    typ_template_t *typ = qmx_find_type(inet_, X("host"), TRUE);
    ASSERT_TRUE(typdef && typ);
    EXPECT_EQ(typ_get_userdef(typdef), nullptr);
    EXPECT_EQ(typ_get_userdef_typdef(typdef), nullptr);

    // Refuses the next allocation, so registration fails before it has set either the pointer or
    // the flag. The checks that follow make sure no half of the pair is left behind.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(new_userdef(X("ietf-inet-types"), X("host"), validate_cb, nullptr, nullptr, nullptr),
              ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(typ->userdef, nullptr);
    EXPECT_FALSE(typdef->flags & TYP_FL_USERDEF);
    EXPECT_EQ(typ_get_userdef(typdef), nullptr);

    ASSERT_EQ(new_userdef(X("ietf-inet-types"), X("host"), validate_cb, nullptr, nullptr, nullptr), NO_ERR);
    ASSERT_NE(typ_get_userdef(typdef), nullptr);
    EXPECT_EQ(typ_get_userdef(typdef), typ->userdef);
    EXPECT_EQ(typ_get_userdef_typdef(typdef), typdef);
    // a leaf definition naming the typedef reaches them, but holds none itself
    typ_def_t *leaf = typ_new_typdef();
    ASSERT_NE(leaf, nullptr);
    typ_init_named(leaf);
    typ_set_named_template(leaf, typ);
    // typ_get_userdef answers for the given definition alone, while typ_get_userdef_typdef follows
    // the named template and returns the definition that has the callbacks.
    EXPECT_EQ(typ_get_userdef(leaf), nullptr);
    EXPECT_EQ(typ_get_userdef_typdef(leaf), typdef);
    typ_free_typdef(leaf);

    // Takes the definition although the block hangs on the template, and must clear the template's
    // pointer as well, or the second call would free it twice.
    free_userdef(typdef);
    EXPECT_EQ(typ->userdef, nullptr);
    EXPECT_EQ(typ_get_userdef(typdef), nullptr);
    free_userdef(typdef);  // nothing left to free
    // registered again, the callbacks go with the module (ASan checks they are freed)
    ASSERT_EQ(new_userdef(X("ietf-inet-types"), X("host"), validate_cb, nullptr, nullptr, nullptr), NO_ERR);
}

TEST_F(UserdefTest, DerivedTypedefAndLeafrefReachTheCallbacks) {
    ASSERT_EQ(
        new_userdef(X("ietf-inet-types"), X("domain-name"), validate_cb, canonical_cb, nullptr, nullptr),
        NO_ERR);
    typ_def_t *target = typdef_of(inet_, "domain-name");
    // Belongs to no module, so the test has to free it itself.
    typ_template_t *derived =
        typ_test::named_typedef("my-domain", qmx_find_type(inet_, X("domain-name"), TRUE));
    val_value_t *val = string_val(&derived->typdef, "A.B");
    EXPECT_EQ(typ_userdef_canonical(val), NO_ERR);
    EXPECT_STREQ(to_char(val->v.str), "a.b");
    // The record names domain-name's definition and not the derived one, so a callback can't learn
    // from its first argument which typedef the value was declared with.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].typdef, target) << "the callback gets the definition that holds it";

    obj_build::Schema schema;
    obj_template_t *ref = schema.leaf("ref", nullptr, QMX_BT_LEAFREF);
    // A leafref has no callbacks of its own; the lookup goes on through xrefdef, which is set by
    // hand here because no module text was parsed for this leaf.
    typ_own_simple(obj_get_typdef(ref))->xrefdef = target;
    val_value_t *refval = string_val(obj_get_typdef(ref), "C.D", QMX_BT_LEAFREF);
    refval->obj = ref;
    EXPECT_EQ(typ_userdef_canonical(refval), NO_ERR);
    EXPECT_STREQ(to_char(refval->v.str), "c.d");
    // This entry point starts from the object instead of the value's definition. The record is
    // read with back() because two canonical calls come before it.
    EXPECT_EQ(typ_userdef_validate_obj(ref, refval), NO_ERR);
    EXPECT_EQ(calls.back().kind, "validate");
    typ_free_template(derived);
}

TEST_F(UserdefTest, FailedCanonicalLeavesTheValueUnmarked) {
    ASSERT_EQ(new_userdef(X("ietf-yang-types"), X("uuid"), nullptr, failing_canonical_cb, nullptr, nullptr),
              NO_ERR);
    val_value_t *val = string_val(typdef_of(yang_, "uuid"), "X");
    EXPECT_EQ(typ_userdef_canonical(val), ERR_INVALID_VALUE);
    // The mark is set after success and not before the call, so a failed value isn't taken for a
    // canonical one later.
    EXPECT_FALSE(val->flags & VAL_FL_CANONICAL_CB);
}

TEST_F(UserdefTest, CompareNeedsOneDefinitionWithACallback) {
    typ_def_t *uuid = typdef_of(yang_, "uuid");
    ASSERT_EQ(new_userdef(X("ietf-yang-types"), X("uuid"), nullptr, nullptr, compare_cb, nullptr), NO_ERR);
    // Neither path writes 7, so -1 proves that the callback ran, and 0 further down proves that a
    // skipped comparison resets the result.
    int result = 7;
    EXPECT_EQ(typ_userdef_compare(string_val(uuid, "a"), string_val(uuid, "b"), &result), NO_ERR);
    EXPECT_EQ(result, -1);
    result = 7;
    // One side has the callback, but the two values have different definitions, so there is no
    // common one to ask.
    EXPECT_EQ(
        typ_userdef_compare(string_val(uuid, "a"), string_val(typdef_of(yang_, "hex-string"), "b"), &result),
        INFO_OPERATION_SKIPPED);
    EXPECT_EQ(result, 0);
    // Here the definitions match but hold no compare callback, which is skipped in the same way.
    typ_def_t *plain = typdef_of(yang_, "mac-address");
    EXPECT_EQ(typ_userdef_compare(string_val(plain, "a"), string_val(plain, "b"), &result),
              INFO_OPERATION_SKIPPED);
}

TEST_F(UserdefTest, IetfCanonicalForms) {
    ASSERT_EQ(ipaddr_typ_init(), NO_ERR);
    struct Case {
        qmx_module_t *mod;
        const char *typ;
        const char *text;
        status_t res;
        const char *canonical;
    };
    // A refused text must come back unchanged, so in those rows the input and the expected text
    // are equal. "2001:DB8::" is a valid address but is refused as a prefix for want of a length,
    // and a zone such as "%eth0" is kept.
    const Case cases[] = {
        {inet_, "ipv6-address", "2001:DB8:0:0:0:0:0:1", NO_ERR, "2001:db8::1"},
        {inet_, "ipv6-address", "FE80::1%eth0", NO_ERR, "fe80::1%eth0"},
        {inet_, "ipv6-address", "10.0.0.1", ERR_INVALID_VALUE, "10.0.0.1"},
        {inet_, "ipv6-address", "", NO_ERR, ""},
        {inet_, "ipv6-address-no-zone", "0:0::0:1", NO_ERR, "::1"},
        {inet_, "ipv6-prefix", "2001:DB8::/32", NO_ERR, "2001:db8::/32"},
        {inet_, "ipv6-prefix", "2001:DB8::", ERR_INVALID_VALUE, "2001:DB8::"},
        {inet_, "ipv6-prefix", "10.0.0.0/8", ERR_INVALID_VALUE, "10.0.0.0/8"},
        {yang_, "phys-address", "AB-CD-EF", NO_ERR, "ab-cd-ef"},
        {yang_, "mac-address", "AA:BB:CC:DD:EE:FF", NO_ERR, "aa:bb:cc:dd:ee:ff"},
        {inet_, "domain-name", "Example.ORG", NO_ERR, "example.org"},
    };
    for (const auto &c : cases) {
        // A fresh value for each row, since a mark left by an earlier success would suppress the
        // callback.
        val_value_t *val = string_val(typdef_of(c.mod, c.typ), c.text);
        EXPECT_EQ(typ_userdef_canonical(val), c.res) << c.typ << " " << c.text;
        EXPECT_STREQ(to_char(val->v.str), c.canonical) << c.typ << " " << c.text;
    }
    // The value is a string but its definition is int32. Both functions are called directly, past
    // the lookup, to show that they check the definition themselves.
    typ_def_t *num = typ_test::simple_def(QMX_BT_INT32);
    val_value_t *val = string_val(num, "1");
    EXPECT_EQ(ipv6_address_canonical_fn(num, val, nullptr), ERR_OPERATION_FAILED);
    EXPECT_EQ(lowercase_canonical_fn(num, val, nullptr), ERR_OPERATION_FAILED);
    val->btyp = QMX_BT_STRING;
    typ_free_typdef(num);
    // The definition is gone by now while the value waits for TearDown, so the pointer must not be
    // left dangling.
    val->typdef = nullptr;
}

// Whether an object's values get a canonical form from a callback: through its typedef
// chain, a leafref's target, for leafs and leaf-lists only.
TEST(UserdefObject, ObjectsTellWhetherACanonicalCallbackApplies) {
    tesk_test::AllocBalance balance;
    typ_template_t *canon = typ_test::simple_typedef("canon", QMX_BT_STRING);
    typ_template_t *derived = typ_test::named_typedef("derived", canon);
    typ_template_t *checked = typ_test::simple_typedef("checked", QMX_BT_STRING);
    // With no module loaded there is nothing for new_userdef to find, so the callback is stored
    // straight into the typedef's own block.
    typ_own_userdef(canon)->canonical_fn = canonical_cb;
    typ_own_userdef(checked)->validate_fn = validate_cb;
    {
        // The inner scope destroys the schema before the typedefs that its objects point to are
        // freed.
        obj_build::Schema schema;
        auto named = [&](obj_kind_t kind, const char *name, typ_template_t *typ) {
            obj_template_t *obj = schema.make(kind, name);
            typ_init_named(obj_get_typdef(obj));
            typ_set_named_template(obj_get_typdef(obj), typ);
            return obj;
        };
        obj_template_t *ref = schema.leaf("ref", nullptr, QMX_BT_LEAFREF);
        // Two hops are needed here: from the leafref to derived, and from there to canon, which
        // holds the callback.
        typ_own_simple(obj_get_typdef(ref))->xrefdef = &derived->typdef;
        obj_template_t *ref_to_checked = schema.leaf("ref-checked", nullptr, QMX_BT_LEAFREF);
        typ_own_simple(obj_get_typdef(ref_to_checked))->xrefdef = &checked->typdef;
        // Having a callback block isn't enough: "checked" has one with a validate function alone
        // and still gives false. An unbound leafref, a container and a null object give false
        // instead of failing.
        struct Case {
            obj_template_t *obj;
            bool want;
        } cases[] = {
            {named(OBJ_KIND_LEAF, "direct", canon), true},
            {named(OBJ_KIND_LEAF, "through-derived", derived), true},
            {named(OBJ_KIND_LEAF_LIST, "list", derived), true},
            {named(OBJ_KIND_LEAF, "validate-only", checked), false},
            {schema.leaf("plain"), false},
            {ref, true},
            {ref_to_checked, false},
            {schema.leaf("unbound-ref", nullptr, QMX_BT_LEAFREF), false},
            {schema.make(OBJ_KIND_CONTAINER, "box"), false},
            {nullptr, false},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(obj_has_canonical_fn(c.obj), c.want)
                << (c.obj ? tesk_test::S(obj_get_name(c.obj)) : "NULL");
        }
    }
    // Freed before canon, because derived refers to it as its parent.
    typ_free_template(derived);
    typ_free_template(canon);
    typ_free_template(checked);
}

TEST_F(UserdefTest, InitNeedsBothModules) {
    // Empties what SetUp loaded, so inet_ and yang_ must not be used after this line.
    qmx_registry_cleanup();
    EXPECT_EQ(ipaddr_typ_init(), ERR_MODULE_NOT_FOUND);
}

}  // namespace
