// Binding a named type reference to its typedef: local scopes, an import's module, a
// typedef that names itself, and references that find nothing.

#include "obj_named.h"

#include <gtest/gtest.h>

#include "lookup_test_builders.h"
#include "obj_test_builders.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "typ.h"
#include "yang.h"

using lookup_build::CurrentModules;
using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

// A named type reference "prefix:name" written in module `home`.
struct NamedRef {
    // Owned by this struct and released in its destructor; the tests only lend it to the resolver.
    typ_def_t *def = typ_new_typdef();
    NamedRef(qmx_module_t *home, const char *name, const char *prefix = nullptr) {
        // Puts the definition into its named form first; the name, prefix and position are filled
        // in afterwards.
        typ_init_named(def);
        def->typenamestr = obj_build::dup(name);
        def->prefix = obj_build::dup(prefix);
        def->tkerr.mod = home;
        def->tkerr.linenum = 12;
        if (prefix) {
            def->flags |= TYP_FL_IMPORT_PREFIX;
        }
    }
    ~NamedRef() { typ_free_typdef(def); }
    // Copying is ruled out because two copies would free the same definition.
    NamedRef(const NamedRef &) = delete;
    NamedRef &operator=(const NamedRef &) = delete;
};

// Gives each test a module m with one typedef, local, plus an empty parser control block and a
// token chain. The chain's curerr member is where a failed lookup leaves its position.
class NamedType : public ::testing::Test {
protected:
    void SetUp() override {
        mod = s.module("m", "m");
        local = Schema::typedef_in(&mod->typeQ, "local");
        local->tkerr.linenum = 40;
    }
    Schema s;
    qmx_module_t *mod = nullptr;
    typ_template_t *local = nullptr;
    yang_pcb_t pcb{};
    schema_build::YangChain chain{"leaf x;"};
};

TEST_F(NamedType, ModuleTypedefIsBoundAndMarkedUsed) {
    NamedRef ref(mod, "local");
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, ref.def, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(ref.def->def.named.typ, local);
    // Binding copies the typedef's line, so the 40 set in SetUp appears here, not the 12 of the
    // reference.
    EXPECT_EQ(ref.def->linenum, 40u);
    EXPECT_TRUE(local->used);
    // Bound once: a second call leaves it as it is.
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, X("local"), ref.def, nullptr, nullptr), NO_ERR);
}

TEST_F(NamedType, GroupingAndObjectScopes) {
    grp_template_t *outer = Schema::grouping("outer", &mod->groupingQ, mod);
    typ_template_t *in_outer = Schema::typedef_in(&outer->typedefQ, "in-outer");
    obj_template_t *holder = s.make(OBJ_KIND_CONTAINER, "holder");
    // Links the container to the outer grouping, which is the only way from it to the typedef.
    EXPECT_EQ(obj_set_grp(holder, outer), NO_ERR);
    grp_template_t *inner = Schema::grouping("inner", &outer->groupingQ, mod);
    inner->parent = holder;  // nested in an object of the outer grouping
    NamedRef ref(mod, "in-outer");
    // The search starts at inner, which has no such typedef, climbs to its parent holder, and from
    // there reaches outer and its typedef.
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, ref.def, nullptr, inner), NO_ERR);
    EXPECT_EQ(ref.def->def.named.typ, in_outer);

    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "con");
    typ_template_t *in_con = Schema::typedef_in(con->def.container->typedefQ, "in-con");
    obj_template_t *leaf = s.leaf("leaf", con);
    NamedRef ref2(mod, "in-con");
    // This time the start is an object: the leaf has no typedefs of its own, so its parent
    // container is searched.
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, ref2.def, leaf, nullptr), NO_ERR);
    EXPECT_EQ(ref2.def->def.named.typ, in_con);
}

TEST_F(NamedType, SelfReferenceAndUnknownNames) {
    LogCapture log(LOG_DEBUG_ERROR);
    NamedRef self(mod, "t");
    // The fourth argument is the name of the typedef being resolved. As it equals the type's name,
    // the call reports a loop instead of an unknown type.
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, X("t"), self.def, nullptr, nullptr),
              ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log.contains("\nError: typedef 't' cannot use type 't'"));
    // The chain points at the position inside the reference itself, so the reference must outlive
    // any use of curerr.
    EXPECT_EQ(chain.tkc->curerr, &self.def->tkerr);
    NamedRef missing(mod, "missing");
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, missing.def, nullptr, nullptr),
              ERR_UNKNOWN_DATA_TYPE);
    EXPECT_TRUE(log.contains("\nError: type 'missing' not found"));
    EXPECT_EQ(chain.tkc->curerr, &missing.def->tkerr);
}

TEST_F(NamedType, ImportPrefixLooksInTheImportedModule) {
    qmx_module_t *types = s.module("types", "t");
    typ_template_t *port = Schema::typedef_in(&types->typeQ, "port");
    CurrentModules mods;
    // Makes the module available to the lookup; the import record below names it only by text.
    mods.add(types);
    qmx_import_t *import = qmx_new_import();
    import->module = obj_build::dup("types");
    import->prefix = obj_build::dup("t");
    // The prefix is tied to a module by this record in the importing module, so it must be queued
    // before the lookup.
    dlq_enque(&import->qhdr, &mod->importQ);

    NamedRef ref(mod, "port", "t");
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, ref.def, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(ref.def->def.named.typ, port);
    // Following the prefix marks the import as used, much as a local hit marks the typedef.
    EXPECT_TRUE(import->used);

    // Here the prefix is good and the name is not; the next case has it the other way round. Both
    // end in the same status.
    NamedRef absent(mod, "nothing", "t");
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, absent.def, nullptr, nullptr),
              ERR_UNKNOWN_DATA_TYPE);
    NamedRef unknown_prefix(mod, "port", "x");
    EXPECT_EQ(obj_resolve_named_type(&pcb, chain.tkc, mod, nullptr, unknown_prefix.def, nullptr, nullptr),
              ERR_UNKNOWN_DATA_TYPE);
    // Without a parser control block the import is not followed.
    NamedRef no_pcb(mod, "port", "t");
    // Prefix and name are the ones that resolved above, so the missing control block alone causes
    // this failure.
    EXPECT_EQ(obj_resolve_named_type(nullptr, chain.tkc, mod, nullptr, no_pcb.def, nullptr, nullptr),
              ERR_UNKNOWN_DATA_TYPE);
}

}  // namespace
