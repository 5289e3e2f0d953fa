// A YIN module read into its token chain against the tokenizer on the same module written
// as YANG: 5,000 containers, each with a leaf, its type, a description and an extension
// usage (about 1 MB of YIN). Both read the module from a file and build the whole chain.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "def_reg.h"
#include "log.h"
#include "tk.h"
#include "tk_diag.h"
#include "xmlns.h"
#include "yinyang.h"

namespace {

// Two benchmarks time a full read of one generated module, one from its YIN form through the
// converter and one from its YANG form through the tokenizer. Both call setup first, since the
// library's registries must stand before parsing, and then share the pair of temporary files that
// is generated once per process. Each iteration starts again from the file and frees its chain, so
// no iteration builds on an earlier one.
constexpr int kContainers = 5'000;

struct Files {
    std::string yin;
    std::string yang;
    // Size of the YIN text alone, kept for the throughput figure of the YIN benchmark.
    size_t yin_bytes = 0;
};

std::string write_temp(const std::string &text, const char *suffix) {
    std::string path = (std::filesystem::temp_directory_path() / "yinyang-bench-XXXXXX").string() + suffix;
    // mkstemps replaces the six X's in place and must be told how many characters follow them: 4
    // for ".yin", 5 for ".yang".
    const int fd = mkstemps(path.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) {
        std::abort();
    }
    close(fd);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const Files &files() {
    static const Files f = [] {
        std::string yin =
            "<?xml version=\"1.0\"?>\n<module name=\"bench\" xmlns=\"urn:ietf:params:xml:ns:yang:yin:1\" "
            "xmlns:b=\"urn:bench\">\n<namespace uri=\"urn:bench\"/>\n<prefix value=\"b\"/>\n";
        std::string yang = "module bench {\n  namespace \"urn:bench\";\n  prefix b;\n";
        for (int i = 0; i < kContainers; ++i) {
            const std::string n = std::to_string(i);
            // Both texts must stay equivalent, or the two times no longer compare. For i = 7 each
            // gets container c7 with leaf value7, and the b:text element here matches the argument
            // in "b:note kept;" below.
            yin += "  <container name=\"c" + n +
                   "\">\n    <b:note>\n      <b:text>kept</b:text>\n    </b:note>\n" +
                   "    <leaf name=\"value" + n + "\">\n      <type name=\"uint32\"/>\n" +
                   "      <description>\n        <text>The value of entry " + n +
                   ", counted from the start.</text>\n      </description>\n    </leaf>\n  </container>\n";
            yang += "  container c" + n + " {\n    b:note kept;\n    leaf value" + n +
                    " {\n      type uint32;\n      description\n        \"The value of entry " + n +
                    ", counted from the start.\";\n    }\n  }\n";
        }
        yin += "</module>\n";
        yang += "}\n";
        return Files{write_temp(yin, ".yin"), write_temp(yang, ".yang"), yin.size()};
    }();
    return f;
}

void setup() {
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the registries are set up on the first call only.
    static bool done = false;
    if (!done) {
        done = true;
        log_set_log_level(LOG_DEBUG_NONE);
        def_reg_init();
        xmlns_init();
        if (xmlns_register_fixed() != NO_ERR) {
            std::abort();
        }
        std::atexit([] {
            std::remove(files().yin.c_str());
            std::remove(files().yang.c_str());
        });
    }
}

void BM_YinToChain(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        status_t res = NO_ERR;
        tk_chain_t *tkc = yinyang_convert_token_chain(to_xml(files().yin.c_str()), &res);
        if (!tkc) {
            state.SkipWithError("conversion failed");
            break;
        }
        tk_free_chain(tkc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(files().yin_bytes));
}

void BM_TokenizeYang(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        FILE *fp = std::fopen(files().yang.c_str(), "r");
        tk_chain_t *tkc = tk_new_chain();
        tk_setup_chain_yang(tkc, fp, files().yang.c_str());
        if (tk_tokenize_input(tkc, nullptr) != NO_ERR) {
            state.SkipWithError("tokenizing failed");
        }
        // Reached after a failed tokenizing too, so chain and file are released either way.
        tk_free_chain(tkc);
        std::fclose(fp);
    }
}

}  // namespace

BENCHMARK(BM_YinToChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeYang)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
