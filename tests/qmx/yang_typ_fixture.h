#pragma once
// Type definitions read from YANG typedef statements into an in-memory module and resolved
// the way the module parser does, for the tests of type resolution and value validation.

#include <gtest/gtest.h>

#include <string>

#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "typ.h"
#include "yang_typ.h"
#include "yang_typ_res.h"

namespace yang_typ_fixture {

// Typedefs of one module: read each, then resolve them all as one queue.
class TypeModule {
public:
    TypeModule(schema_build::Modules &mods, const char *name, int32_t langver = 2) {
        mod = mods.module(name, name, langver);
        errchain = tk_new_chain();
    }
    ~TypeModule() { tk_free_chain(errchain); }
    TypeModule(const TypeModule &) = delete;
    TypeModule &operator=(const TypeModule &) = delete;

    // Reads typedef statements (any number, one after the other).
    status_t read(const char *text) {
        schema_build::YangChain ch(text, mod);
        EXPECT_EQ(ch.res, NO_ERR) << text;
        status_t last = NO_ERR;
        while (tk_advance(ch.tkc)) {
            status_t res = yang_typ_consume_typedef(nullptr, ch.tkc, mod, &mod->typeQ);
            if (res != NO_ERR) {
                last = res;
            }
        }
        return last;
    }
    status_t resolve() {
        status_t res = yang_typ_resolve_typedefs(nullptr, errchain, mod, &mod->typeQ, nullptr);
        status_t fin = yang_typ_resolve_typedefs_final(errchain, mod, &mod->typeQ);
        return res != NO_ERR ? res : fin;
    }
    typ_def_t *def(const char *name) {
        for (auto *typ = dlq_firstRec<typ_template_t>(&mod->typeQ); typ; typ = dlq_nextRec(typ)) {
            if (tesk_test::S(typ->name) == name) {
                return &typ->typdef;
            }
        }
        ADD_FAILURE() << "no typedef " << name;
        return nullptr;
    }
    typ_template_t *typ(const char *name) {
        typ_def_t *d = def(name);
        return d ? reinterpret_cast<typ_template_t *>(reinterpret_cast<char *>(d) -
                                                      offsetof(typ_template_t, typdef))
                 : nullptr;
    }

    qmx_module_t *mod = nullptr;
    tk_chain_t *errchain = nullptr;
};

}  // namespace yang_typ_fixture
