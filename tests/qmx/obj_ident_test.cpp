// Object identifiers: each generator's form on one example schema (example-mod with an
// augment from aug-mod), relative and mount-point forms, the copy forms and their buffer
// limit, and the failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_expand_builders.h"
#include "obj_ident.h"
#include "obj_mount.h"
#include "obj_scope.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"
#include "xmlns.h"

using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using obj_expand::below;
using tesk_test::AllocBalance;
using tesk_test::X;

namespace {

// example-mod (prefix ex): container top { choice ch { case c1 { leaf a } } }, list l (key k)
// { container in { leaf a2 } }, rpc reset { input { leaf delay } }; aug-mod (prefix ag) adds
// leaf x to l/in.
class Ident : public ::testing::Test {
protected:
    // The order matters: the fixed namespaces come first, then the two modules are registered so
    // their nsid fields are filled, and only then are nodes made under them. An ASSERT failure
    // here keeps the test body from running on a half-built schema.
    void SetUp() override {
        xmlns_init();
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        ex_ = s_.module("example-mod", "ex");
        ag_ = s_.module("aug-mod", "ag");
        ASSERT_EQ(xmlns_register_ns(X("urn:example"), X("ex"), X("example-mod"), ex_, &ex_->nsid), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X("urn:aug"), X("ag"), X("aug-mod"), ag_, &ag_->nsid), NO_ERR);
        top_ = s_.make(OBJ_KIND_CONTAINER, "top", nullptr, ex_);
        // Builds from the inside out: ch under top, c1 under ch, a under c1. The choice and case
        // are there because some forms write them and others skip them.
        a_ = s_.leaf("a", s_.make(OBJ_KIND_CASE, "c1", s_.make(OBJ_KIND_CHOICE, "ch", top_)));
        l_ = s_.make(OBJ_KIND_LIST, "l", nullptr, ex_);
        Schema::key(l_, s_.leaf("k", l_));
        in_ = s_.make(OBJ_KIND_CONTAINER, "in", l_);
        a2_ = s_.leaf("a2", in_);
        aug_ = obj_expand::augment(ag_, in_, "/ex:l/ex:in");
        // Keeps the leaf inside the augment statement apart from x_, the copy that expansion
        // places under l/in; both must yield the same sid path.
        x_src_ = below(aug_, OBJ_KIND_LEAF, "x");
        x_ = obj_expand::expand_augment(ag_, aug_).at(0);
        obj_template_t *reset = s_.make(OBJ_KIND_RPC, "reset", nullptr, ex_);
        delay_ = s_.leaf("delay", s_.rpcio(reset, "input"));
    }
    // Runs before the fixture's members are destroyed, so the namespace registry, which was handed
    // ex_ and ag_, is cleared while s_ still exists.
    void TearDown() override { xmlns_cleanup(); }

    using Gen = status_t (*)(obj_template_t *, xmlChar **);
    // Folds status and text into one string so that successes and failures compare the same way,
    // for example "/orphan" or "status 4". A failing generator must leave text null, and a
    // successful one hands over a buffer that is freed here after copying.
    static std::string gen(Gen fn, obj_template_t *obj) {
        xmlChar *text = nullptr;
        status_t res = fn(obj, &text);
        if (res != NO_ERR) {
            EXPECT_EQ(text, nullptr);
            return "status " + std::to_string(res);
        }
        std::string out = str(text);
        qmx_mem_free(text);
        return out;
    }
    // Takes ownership of text: the contents are copied before the buffer is freed, so the caller
    // must not use the pointer again.
    static std::string own(xmlChar *text) {
        std::string out = str(text);
        qmx_mem_free(text);
        return out;
    }

    Schema s_;
    qmx_module_t *ex_ = nullptr, *ag_ = nullptr;
    obj_template_t *top_ = nullptr, *a_ = nullptr, *l_ = nullptr, *in_ = nullptr, *a2_ = nullptr;
    obj_template_t *aug_ = nullptr, *x_src_ = nullptr, *x_ = nullptr, *delay_ = nullptr;
};

}  // namespace

TEST_F(Ident, EachGeneratorsFormOfTheExamples) {
    // Looked up from the registry, so the expected error path follows whatever prefix is
    // registered there.
    const std::string nc = str(xmlns_get_ns_prefix(xmlns_nc_id()));
    struct Case {
        const char *what;
        Gen fn;
        obj_template_t *obj;
        std::string expected;
    };
    // The prefix and sid forms qualify the first node and then only where the module changes, so x
    // gives /ex:l/in/ag:x. The xpath form qualifies every node. Both xpath and sid drop ch and c1,
    // which the plain, prefix and aughook forms keep.
    const Case cases[] = {
        {"plain", obj_gen_object_id, a_, "/top/ch/c1/a"},
        {"plain rpc", obj_gen_object_id, delay_, "/reset/input/delay"},
        {"prefix", obj_gen_object_id_prefix, a_, "/ex:top/ch/c1/a"},
        {"prefix augment", obj_gen_object_id_prefix, x_, "/ex:l/in/ag:x"},
        {"xpath", obj_gen_object_id_xpath, a_, "/ex:top/ex:a"},
        {"xpath rpc", obj_gen_object_id_xpath, delay_, "/ex:reset/ex:input/ex:delay"},
        {"error", obj_gen_object_id_error, delay_, "/" + nc + ":rpc/ex:reset/ex:delay"},
        {"aughook", obj_gen_aughook_id, a_, "__.top.ch.c1.a.A__"},
        {"sid", obj_gen_object_id_sid, a_, "/example-mod:top/a"},
        {"sid augment", obj_gen_object_id_sid, x_, "/example-mod:l/in/aug-mod:x"},
        {"sid inside the augment statement", obj_gen_object_id_sid, x_src_, "/example-mod:l/in/aug-mod:x"},
        {"datapath without a mount point", obj_gen_object_id_datapath, x_, "/ex:l/in/ag:x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gen(c.fn, c.obj), c.expected) << c.what;
    }
    EXPECT_EQ(nc.empty(), false);

    xmlChar *text = nullptr;
    // The path is relative to l_, which is itself left out, so there is no leading slash.
    ASSERT_EQ(obj_gen_object_id_unique(a2_, l_, &text), NO_ERR);
    EXPECT_EQ(own(text), "ex:in/ex:a2");
    // One node below the stop object: no separator before it, and the measured buffer fits.
    ASSERT_EQ(obj_gen_object_id_unique(in_, l_, &text), NO_ERR);
    EXPECT_EQ(own(text), "ex:in");
    // The first argument is the module whose point of view is taken: nodes from other modules get
    // a module name and underscore. Seen from ag_, each node of a's path is foreign; seen from ex_
    // none is, and in x's path only x is.
    ASSERT_EQ(obj_gen_object_id_code(ag_, a_, &text), NO_ERR);
    EXPECT_EQ(own(text), "/example-mod_top/example-mod_ch/example-mod_c1/example-mod_a");
    ASSERT_EQ(obj_gen_object_id_code(ex_, a_, &text), NO_ERR);
    EXPECT_EQ(own(text), "/top/ch/c1/a");
    ASSERT_EQ(obj_gen_object_id_code(ex_, x_, &text), NO_ERR);
    EXPECT_EQ(own(text), "/l/in/aug-mod_x");
    ASSERT_EQ(obj_gen_object_id_oid(nullptr, x_, &text), NO_ERR);
    EXPECT_EQ(own(text), "/example-mod:l/in/aug-mod:x");
}

TEST_F(Ident, QualifiersFollowTheNodeWrittenBeforeNotAnUnwrittenParent) {
    // aug-mod adds leaf w to choice ch: w stands in a case of its own, made from aug-mod's text.
    obj_template_t *ch = obj_get_parent(obj_get_parent(a_));
    obj_template_t *aug = obj_expand::augment(ag_, ch, "/ex:top/ex:ch");
    below(aug, OBJ_KIND_LEAF, "w");
    // Expansion returns the case made around w, so one more step down reaches the leaf itself.
    obj_template_t *w = obj_first_child(obj_expand::expand_augment(ag_, aug).at(0));
    ASSERT_NE(w, nullptr);
    // The node written before w is top, from example-mod, because the choice and case are skipped.
    // Comparing w with its real parent, a case from aug-mod, would wrongly drop the qualifier.
    EXPECT_EQ(gen(obj_gen_object_id_sid, w), "/example-mod:top/aug-mod:w");
    EXPECT_EQ(gen(obj_gen_object_id_xpath, w), "/ex:top/ag:w");
    EXPECT_EQ(gen(obj_gen_object_id_prefix, w), "/ex:top/ch/ag:w/w") << "the case is written here";
    std::vector<xmlChar> buf(64, 0);
    uint32_t len = 0;
    ASSERT_EQ(obj_copy_object_id_mod(w, buf.data(), static_cast<uint32_t>(buf.size()), &len), NO_ERR);
    EXPECT_EQ(str(buf.data()), "/example-mod:top/aug-mod:w");
}

TEST_F(Ident, TheRootIsNeverPartOfAnIdentifier) {
    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "config", nullptr, ex_);
    // With this flag config is left out, so box becomes the first node written and carries the
    // qualifier.
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *leaf = s_.leaf("v", s_.make(OBJ_KIND_CONTAINER, "box", root));
    EXPECT_EQ(gen(obj_gen_object_id, leaf), "/box/v");
    EXPECT_EQ(gen(obj_gen_object_id_xpath, leaf), "/ex:box/ex:v");
    EXPECT_EQ(gen(obj_gen_object_id_sid, leaf), "/example-mod:box/v");
    EXPECT_EQ(gen(obj_gen_aughook_id, leaf), "__.box.v.A__");
}

TEST_F(Ident, DataPathStartsBelowTheNearestMountPoint) {
    char *argv[] = {const_cast<char *>("obj-ident-test"), nullptr};
    qmx_settings_init(false, false, false, 1, argv);
    qmx_set_sm_enabled(true);
    top_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    obj_template_t *mp = s_.make(OBJ_KIND_CONTAINER, "mp", top_);
    Schema::usage(obj_make_appinfoQ(mp), "yangmnt", "mount-point", "here");
    ASSERT_EQ(obj_setup_mountpoint(mp), NO_ERR);
    ASSERT_TRUE(obj_is_mountpoint(mp));
    obj_template_t *child = s_.make(OBJ_KIND_CONTAINER, "child", mp);
    child->nsid = ag_->nsid;  // a mounted module's object
    child->mod = ag_;
    obj_template_t *leaf = s_.leaf("g", child);
    // The leaf must change module along with its parent; both then match and g is written without
    // a prefix.
    leaf->nsid = ag_->nsid;
    leaf->mod = ag_;
    // Everything down to and including mp is dropped, and child, now first, takes the prefix. The
    // prefix form below ignores the mount point and keeps /ex:top/mp.
    EXPECT_EQ(gen(obj_gen_object_id_datapath, leaf), "/ag:child/g");
    EXPECT_EQ(gen(obj_gen_object_id_datapath, mp), "/ex:top/mp")
        << "a mount point's own path is the full one";
    EXPECT_EQ(gen(obj_gen_object_id_prefix, leaf), "/ex:top/mp/ag:child/g");
    sm_move_rootcbQ(nullptr);
    // TearDown cleans up only the namespace registry, so the settings started in this test are
    // ended here.
    qmx_settings_cleanup();
}

TEST_F(Ident, CopyFormsStopAtTheBufferEnd) {
    const std::string plain = "/top/ch/c1/a";
    // The path has 12 characters, so 13 bytes is the exact fit. Filling with 'z' means the
    // terminating zero must come from the copy itself.
    std::vector<xmlChar> buf(plain.size() + 1, 'z');
    uint32_t len = 0;
    ASSERT_EQ(obj_copy_object_id(a_, buf.data(), static_cast<uint32_t>(buf.size()), &len), NO_ERR);
    EXPECT_EQ(str(buf.data()), plain);
    EXPECT_EQ(len, plain.size());
    // Twelve bytes hold the characters but not the terminator, so the call fails and resets len to
    // 0.
    EXPECT_EQ(obj_copy_object_id(a_, buf.data(), static_cast<uint32_t>(buf.size() - 1), &len),
              ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(obj_copy_object_id(a_, buf.data(), 0, &len), ERR_SYS_BUFFER_OVERFLOW_ERROR);

    const std::string withmod = "/example-mod:l/in/aug-mod:x";
    std::vector<xmlChar> big(64, 0);
    ASSERT_EQ(obj_copy_object_id_mod(x_, big.data(), static_cast<uint32_t>(big.size()), &len), NO_ERR);
    EXPECT_EQ(str(big.data()), withmod);
    EXPECT_EQ(len, withmod.size());
    // The limit is the size passed, not the real allocation: big has 64 bytes, but the 27 given
    // here leave no room for the terminator.
    EXPECT_EQ(obj_copy_object_id_mod(x_, big.data(), static_cast<uint32_t>(withmod.size()), &len),
              ERR_SYS_BUFFER_OVERFLOW_ERROR);
    ASSERT_EQ(obj_copy_object_id_mod(a_, big.data(), static_cast<uint32_t>(big.size()), &len), NO_ERR);
    EXPECT_EQ(str(big.data()), "/example-mod:top/a") << "choices and cases left out";
}

TEST_F(Ident, Failures) {
    InternalErrors errors;
    // A non-null marker that is never read or freed; it makes the null object the only missing
    // argument in the next call.
    xmlChar *text = reinterpret_cast<xmlChar *>(1);
    EXPECT_EQ(obj_gen_object_id(nullptr, &text), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_gen_object_id(a_, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_gen_object_id_unique(a2_, nullptr, &text), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_gen_object_id_code(nullptr, a_, &text), ERR_MISSING_PARAMETER);
    uint32_t len = 0;
    // Ten bytes would also be too few for this path, so the result shows that the null buffer is
    // reported ahead of the size.
    EXPECT_EQ(obj_copy_object_id(a_, nullptr, 10, &len), ERR_MISSING_PARAMETER);

    // A module without a prefix anywhere cannot be written in the prefixed forms.
    qmx_module_t *bare = s_.module("bare", nullptr);
    obj_template_t *orphan = s_.make(OBJ_KIND_CONTAINER, "orphan", nullptr, bare);
    // Taken after the parameter failures above, so a higher count later can only come from the
    // calls that follow.
    const size_t before = errors.count();
    EXPECT_EQ(gen(obj_gen_object_id_xpath, orphan), "status 4");
    EXPECT_TRUE(errors.names("get_object_string")) << errors.text();
    EXPECT_GT(errors.count(), before);
    EXPECT_EQ(gen(obj_gen_object_id, orphan), "/orphan") << "the plain form needs no prefix";

    obj_template_t *nomod = s_.make(OBJ_KIND_CONTAINER, "nomod");
    EXPECT_EQ(gen(obj_gen_object_id_sid, nomod), "status 274");

    AllocBalance balance;
    // Arms the next allocation to fail, so no other qmx allocation may come between this line and
    // the generator call.
    qmx_mem_fail_nth(1);
    // Clears the marker value left from the start of the test, which the final null check must not
    // see.
    text = nullptr;
    EXPECT_EQ(obj_gen_object_id_error(delay_, &text), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(text, nullptr);
}
