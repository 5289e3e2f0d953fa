// Tokenizer throughput over a folder of YANG modules (the IETF set by default).
// TESK_YANG_DIR overrides the folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "tk.h"

namespace {

namespace fs = std::filesystem;

struct Module {
    std::string name;
    std::string text;
};

std::vector<Module> load_modules() {
    const char *env = std::getenv("TESK_YANG_DIR");
    fs::path dir = env ? fs::path(env) : fs::path(TESK_SOURCE_DIR) / ".." / "shared" / "yang" / "ietf";
    std::vector<Module> mods;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".yang") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        mods.push_back({entry.path().filename().string(), ss.str()});
    }
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", dir.string().c_str(), ec.message().c_str());
    }
    return mods;
}

// Tokenizes one module as the parser does: line by line from a file.
status_t tokenize(Module &m, uint32_t *count) {
    FILE *fp = fmemopen(m.text.data(), m.text.size(), "r");
    if (!fp) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    tk_chain_t *tkc = tk_new_chain();
    tk_setup_chain_yang(tkc, fp, m.name.c_str());
    status_t res = tk_tokenize_input(tkc, nullptr);
    *count = tk_token_count(tkc);
    tk_free_chain(tkc);
    fclose(fp);
    return res;
}

void BM_TokenizeYangModules(benchmark::State &state) {
    log_set_log_level(LOG_DEBUG_ERROR);
    std::vector<Module> mods = load_modules();
    if (mods.empty()) {
        state.SkipWithError("no YANG modules found");
        return;
    }
    int64_t bytes = 0;
    for (const auto &m : mods) {
        bytes += static_cast<int64_t>(m.text.size());
    }
    uint64_t tokens = 0;
    uint32_t failures = 0;
    for (auto _ : state) {
        tokens = 0;
        failures = 0;
        for (auto &m : mods) {
            uint32_t count = 0;
            if (tokenize(m, &count) != NO_ERR) {
                failures++;
            }
            tokens += count;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["modules"] = static_cast<double>(mods.size());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["failures"] = failures;
}

BENCHMARK(BM_TokenizeYangModules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
