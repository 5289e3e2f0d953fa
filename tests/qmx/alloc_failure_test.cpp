// Out-of-memory sweep over the readers of outside input: for n = 1, 2, ... the n-th counted
// allocation of one read is refused (alone, or together with every later one) until the read
// no longer needs it. Each refused read must end with the out-of-memory status, free all it
// took (the counts balance) and not crash; the read that gets all it asks for must succeed.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "b64.h"
#include "def_reg.h"
#include "log.h"
#include "qmx_file.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xmlns.h"

namespace {

using tesk_test::X;

// Stops a sweep that never reaches a read without refusals.
constexpr uint32_t kMaxAllocations = 5000;

const char kYangText[] =
    "module m {\n"
    "  yang-version 1.1;\n"
    "  namespace \"urn:example:m\";\n"
    "  prefix m;\n"
    "  leaf a { type string; default \"one \" + 'two'; }\n"
    "  container c { leaf-list n { type int32; } }\n"
    "}\n";

const char kConfText[] =
    "m {\n"
    "  log-level debug\n"
    "  modpath \"/a/b:/c\"\n"
    "  # a comment\n"
    "  indent 3\n"
    "}\n";

const char kJsonText[] = "{\"m:c\": {\"n\": [1, -2, 3.5e2], \"a\": \"t\\u00e9xt\", \"b\": [true, null]}}";

// Tokenizes text from a file stream with the given set-up; the chain is freed here.
status_t tokenize_file(const char *text, void (*setup)(tk_chain_t *, FILE *, const char *)) {
    std::string copy(text);
    FILE *fp = fmemopen(copy.data(), copy.size(), "r");
    if (!fp) {
        ADD_FAILURE() << "fmemopen failed";
        return ERR_INT_INVALID_VALUE;
    }
    tk_chain_t *tkc = tk_new_chain();
    status_t res = ERR_INT_MALLOC_FAILED;
    if (tkc) {
        setup(tkc, fp, "input");
        res = tk_tokenize_input(tkc, nullptr);
        tk_free_chain(tkc);
    }
    fclose(fp);
    return res;
}

status_t tokenize_json_buffer(const char *text) {
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        return ERR_INT_MALLOC_FAILED;
    }
    tk_setup_chain_json_buffer(tkc, X(text));
    const status_t res = tk_tokenize_input(tkc, nullptr);
    tk_free_chain(tkc);
    return res;
}

status_t decode_numbers() {
    static const struct {
        const char *text;
        qmx_btype_t btyp;
    } numbers[] = {
        {"-17", QMX_BT_INT32},    {"0x1f", QMX_BT_UINT64},  {"3.25", QMX_BT_DECIMAL64},
        {"1e-3", QMX_BT_FLOAT64}, {"-INF", QMX_BT_FLOAT64}, {"18446744073709551615", QMX_BT_UINT64},
    };
    for (const auto &n : numbers) {
        qmx_num_t num;
        qmx_init_num(&num);
        const status_t res = qmx_decode_num(X(n.text), n.btyp, &num);
        qmx_clean_num(n.btyp, &num);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t set_list(qmx_btype_t btyp, const char *text) {
    qmx_list_t list;
    qmx_init_list(&list, btyp);
    const status_t res = qmx_set_list(btyp, X(text), &list);
    qmx_clean_list(&list);
    return res;
}

status_t decode_base64() {
    static const char text[] = "dGVzay16YXpvdiBiYXNlNjQgdGV4dA==";
    uint8_t out[64];
    uint32_t len = 0;
    return b64_decode(reinterpret_cast<const uint8_t *>(text), sizeof(text) - 1, out, sizeof(out), &len);
}

status_t file_to_buffer(const std::string &path) {
    char *buf = nullptr;
    const status_t res = qmx_file_to_buffer(path.c_str(), &buf);
    if (res == NO_ERR && !buf) {
        ADD_FAILURE() << "success without a buffer";
    }
    qmx_mem_free(buf);
    return res;
}

status_t expand(const char *spec, bool make_abs) {
    status_t res = NO_ERR;
    xmlChar *out = qmx_get_source_ex(X(spec), make_abs, &res);
    if ((out != nullptr) != (res == NO_ERR)) {
        ADD_FAILURE() << spec << ": result and status disagree";
    }
    qmx_mem_free(out);
    return res;
}

// Registers namespaces into a fresh registry and empties it again.
status_t register_namespaces() {
    def_reg_init();
    xmlns_init();
    status_t res = xmlns_register_fixed();
    xmlns_id_t id = 0;
    if (res == NO_ERR) {
        res = xmlns_register_ns(X("urn:example:m"), X("m"), X("m"), nullptr, &id);
    }
    if (res == NO_ERR) {
        res = xmlns_register_temp_ns(X("urn:example:unknown"), X("u"), &id);
    }
    xmlns_cleanup();
    def_reg_cleanup();
    return res;
}

struct Reader {
    const char *name;
    bool allocates;  // a complete read takes counted memory (else the sweep shows it takes none)
    std::function<status_t()> read;
};

// How the sweep refuses: the n-th allocation alone, or the n-th and every one after it.
enum class Refusal { Nth, NthAndAfter };

class AllocFailureSweep : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override {
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);  // the failing reads report themselves
        file_ = dir_.file("input.yang");
        tesk_test::write_file(file_, kYangText);
    }
    void TearDown() override {
        qmx_mem_fail_off();
        log_set_log_level(saved_level_);
    }

    // Sweeps one reader; returns how many allocations its complete read made.
    uint32_t sweep(const Reader &r) {
        SCOPED_TRACE(r.name);
        const bool failed_before = testing::Test::HasFailure();
        for (uint32_t n = 1; n <= kMaxAllocations; ++n) {
            SCOPED_TRACE("refused allocation " + std::to_string(n));
            const uint32_t mallocs = qmx_mem_get_malloc_count();
            const uint32_t frees = qmx_mem_get_free_count();
            if (GetParam() == Refusal::Nth) {
                qmx_mem_fail_nth(n);
            } else {
                qmx_mem_fail_after(n - 1);
            }
            const status_t res = r.read();
            const uint32_t refused = qmx_mem_get_injected_count();
            const uint32_t seen = qmx_mem_get_seen_count();
            qmx_mem_fail_off();
            EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees) << "leak";
            if (refused == 0) {
                EXPECT_EQ(res, NO_ERR) << status_text(res);
                return seen;
            }
            EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << status_text(res);
            if (!failed_before && testing::Test::HasFailure()) {
                return n;  // one report per reader is enough to find the spot
            }
        }
        ADD_FAILURE() << "no complete read within " << kMaxAllocations << " allocations";
        return kMaxAllocations;
    }

    tesk_test::TempDir dir_;
    std::string file_;
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
};

TEST_P(AllocFailureSweep, ReadersOfOutsideInput) {
    tesk_test::EnvGuard home("HOME", dir_.str().c_str());
    tesk_test::EnvGuard var("QMX_SWEEP_DIR", "/opt/models");
    const Reader readers[] = {
        {"tokenizer, YANG file", true, [] { return tokenize_file(kYangText, tk_setup_chain_yang); }},
        {"tokenizer, .conf file", true, [] { return tokenize_file(kConfText, tk_setup_chain_conf); }},
        {"tokenizer, JSON file", true, [] { return tokenize_file(kJsonText, tk_setup_chain_json_file); }},
        {"tokenizer, JSON buffer", true, [] { return tokenize_json_buffer(kJsonText); }},
        {"numbers", false, decode_numbers},
        {"list of numbers", true, [] { return set_list(QMX_BT_INT32, "1 -2 0x3 40"); }},
        {"list of names", true, [] { return set_list(QMX_BT_BITS, "b1 b2  b3"); }},
        {"base64", false, decode_base64},
        {"file to buffer", true, [this] { return file_to_buffer(file_); }},
        {"path, variable", true, [] { return expand("$QMX_SWEEP_DIR/a.yang", true); }},
        {"path, home", true, [] { return expand("~/mods/a.yang", true); }},
        {"path, relative", true, [] { return expand("sub/a.yang", true); }},
        {"path, current folder", true, [] { return expand("./a.yang", false); }},
        {"namespace registration", true, register_namespaces},
    };
    for (const auto &r : readers) {
        EXPECT_EQ(sweep(r) > 0, r.allocates) << r.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, AllocFailureSweep, ::testing::Values(Refusal::Nth, Refusal::NthAndAfter),
                         [](const testing::TestParamInfo<Refusal> &info) {
                             return info.param == Refusal::Nth ? std::string("NthOnly")
                                                               : std::string("NthAndAfter");
                         });

}  // namespace
