// Prefix resolution and the namespace list of YANG path expressions.

#include <gtest/gtest.h>

#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath_yang.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// A block for expr whose prefixed tokens carry the ids the path parser would give them:
// a -> 10, b -> 11, c -> 12.
class Namespaces : public ::testing::Test {
protected:
    xpath_pcb_t *parsed(const char *expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        status_t res = NO_ERR;
        pcb->tokens = tk_tokenize_xpath_string(nullptr, X(expr), 0, 0, &res);
        EXPECT_EQ(res, NO_ERR);
        for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
            if (tk->prefix && tk->prefixlen == 1) {
                tk->nsid = static_cast<uint16_t>(10 + (tk->prefix[0] - 'a'));
            }
        }
        return pcb;
    }

    tesk_test::AllocBalance balance_;
};

std::string listed(const xpath_yang_ns_t *ns, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        out += (ns[i].prefix ? std::string(S(ns[i].prefix)) : "-") + "=" + std::to_string(ns[i].nsid) + " ";
    }
    return out;
}

TEST_F(Namespaces, DistinctPrefixAndIdPairs) {
    xpath_pcb_t *pcb = parsed("/a:x/b:y/a:z[$c:v = 1]/b:*/w");
    xpath_yang_ns_t ns[8] = {};
    uint32_t count = 99;
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 8, &count), NO_ERR);
    EXPECT_EQ(listed(ns, count), "a=10 b=11 c=12 ");
    xpath_free_pcb(pcb);
}

TEST_F(Namespaces, CapacityAndStatus) {
    xpath_pcb_t *pcb = parsed("/a:x/b:y");
    xpath_yang_ns_t ns[2] = {};
    uint32_t count = 99;
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 1, &count), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(listed(ns, count), "a=10 ");
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 0, &count), ERR_INVALID_VALUE);
    EXPECT_EQ(count, 0u);
    pcb->parse_status = ERR_INVALID_TOKEN;
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 2, &count), ERR_INVALID_TOKEN);
    xpath_free_pcb(pcb);
    xpath_pcb_t *bare = xpath_new_pcb(X("/a:x"), nullptr);
    EXPECT_EQ(xpath_yang_get_namespaces(bare, ns, 2, &count), ERR_OPERATION_FAILED);
    xpath_free_pcb(bare);
    // Tokens without a resolved id are not listed.
    xpath_pcb_t *plain = parsed("/x/y = 'a:b'");
    EXPECT_EQ(xpath_yang_get_namespaces(plain, ns, 2, &count), NO_ERR);
    EXPECT_EQ(count, 0u);
    xpath_free_pcb(plain);
}

class PrefixImport : public ::testing::Test {
protected:
    PrefixImport() {
        mod_ = schema_.module("ex", "ex");
        mod_->version = xml_strdup(X("2024-01-01"));
        qmx_import_t *imp = qmx_new_import();
        imp->module = xml_strdup(X("other"));
        imp->prefix = xml_strdup(X("o"));
        imp->revision = xml_strdup(X("2023-05-05"));
        dlq_enque(&imp->qhdr, &mod_->importQ);
    }
    obj_build::Schema schema_;
    qmx_module_t *mod_ = nullptr;
};

TEST_F(PrefixImport, OwnImportedAndMissing) {
    struct Case {
        const char *prefix;
        bool with_mod;
        status_t res;
        const char *name;
        const char *rev;
    };
    const Case cases[] = {
        {"ex", true, NO_ERR, "ex", "2024-01-01"},
        {"o", true, NO_ERR, "other", "2023-05-05"},
        {"zz", true, ERR_INVALID_NAME, nullptr, nullptr},
        {nullptr, true, NO_ERR, "ex", "2024-01-01"},
        {nullptr, false, ERR_DATA_MISSING, nullptr, nullptr},
        {"zz", false, ERR_MODULE_NOT_FOUND, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(none)");
        const xmlChar *name = nullptr;
        const xmlChar *rev = nullptr;
        EXPECT_EQ(xpath_yang_prefix_import(c.prefix ? X(c.prefix) : nullptr, c.with_mod ? mod_ : nullptr,
                                           &name, &rev),
                  c.res);
        EXPECT_EQ(S(name), c.name ? c.name : "<null>");
        EXPECT_EQ(S(rev), c.rev ? c.rev : "<null>");
    }
}

TEST_F(PrefixImport, WithoutAModuleTheNamespaceRegistryAnswers) {
    xmlns_init();
    xmlns_id_t id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("x"), X("ex"), mod_, &id), NO_ERR);
    ASSERT_EQ(xmlns_register_ns(X("urn:y"), X("y"), X("why"), nullptr, &id), NO_ERR);
    const xmlChar *name = nullptr;
    const xmlChar *rev = nullptr;
    EXPECT_EQ(xpath_yang_prefix_import(X("x"), nullptr, &name, &rev), NO_ERR);
    EXPECT_EQ(S(name), "ex");
    EXPECT_EQ(S(rev), "2024-01-01");
    EXPECT_EQ(xpath_yang_prefix_import(X("y"), nullptr, &name, &rev), NO_ERR);
    EXPECT_EQ(S(name), "why");
    xmlns_cleanup();
}

}  // namespace
