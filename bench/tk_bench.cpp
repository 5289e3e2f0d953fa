// Tokenizer throughput and memory over a folder of YANG modules (the IETF set by default).
//
// The folder is TESK_YANG_DIR when set, else ../shared/yang/ietf beside the source tree.
// Beside the tokenizer runs a floor: the same texts read from memory streams with fread
// and their line feeds counted with memchr, the least any reader of these files does. The
// run ends with two ratios: tokenizer time over floor time (median of paired passes),
// and the bytes all chains hold when every module is kept tokenized at once over the bytes
// of the modules.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "peer_run.h"
#include "tk.h"
#include "tk_diag.h"

namespace {

namespace fs = std::filesystem;
using tesk_bench::median_of;

struct Module {
    std::string name;
    std::string text;
};

std::vector<Module> &modules() {
    static std::vector<Module> mods;
    return mods;
}

// The module folder, or an empty path (after saying why) when there is none.
fs::path module_dir() {
    if (const char *env = std::getenv("TESK_YANG_DIR")) {
        if (fs::is_directory(env)) {
            return env;
        }
        std::fprintf(stderr, "tk_bench: TESK_YANG_DIR=%s is not a folder\n", env);
        return {};
    }
    const fs::path dir = fs::path(TESK_SOURCE_DIR) / ".." / "shared" / "yang" / "ietf";
    if (fs::is_directory(dir)) {
        return dir;
    }
    std::fprintf(stderr,
                 "tk_bench: no YANG modules: %s does not exist and TESK_YANG_DIR is not set; "
                 "set TESK_YANG_DIR to a folder of .yang files\n",
                 dir.string().c_str());
    return {};
}

bool load_modules() {
    const fs::path dir = module_dir();
    if (dir.empty()) {
        return false;
    }
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".yang") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        modules().push_back({entry.path().filename().string(), ss.str()});
    }
    if (modules().empty()) {
        std::fprintf(stderr, "tk_bench: no .yang files in %s\n", dir.string().c_str());
        return false;
    }
    return true;
}

size_t input_bytes() {
    size_t bytes = 0;
    for (const auto &m : modules()) {
        bytes += m.text.size();
    }
    return bytes;
}

// Tokenizes one module as the parser does: line by line from a file.
tk_chain_t *tokenize(Module &m, status_t *res) {
    FILE *fp = fmemopen(m.text.data(), m.text.size(), "r");
    if (!fp) {
        *res = ERR_SYS_CANNOT_OPEN_FILE;
        return nullptr;
    }
    tk_chain_t *tkc = tk_new_chain();
    tk_setup_chain_yang(tkc, fp, m.name.c_str());
    *res = tk_tokenize_input(tkc, nullptr);
    fclose(fp);
    return tkc;
}

// One tokenizer pass over every module; returns the modules that failed.
uint32_t tokenize_all() {
    uint32_t failures = 0;
    for (auto &m : modules()) {
        status_t res = NO_ERR;
        tk_chain_t *tkc = tokenize(m, &res);
        failures += res != NO_ERR;
        benchmark::DoNotOptimize(tkc);
        tk_free_chain(tkc);
    }
    return failures;
}

// The floor: the same bytes through the same kind of stream, with only the line feeds found.
uint64_t read_all() {
    static char buf[16 * 1024];
    uint64_t lines = 0;
    for (auto &m : modules()) {
        FILE *fp = fmemopen(m.text.data(), m.text.size(), "r");
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
            for (const char *p = buf, *end = buf + n;
                 (p = static_cast<const char *>(memchr(p, '\n', end - p))); p++) {
                lines++;
            }
        }
        fclose(fp);
    }
    return lines;
}

void BM_TokenizeYangModules(benchmark::State &state) {
    uint32_t failures = 0;
    for (auto _ : state) {
        failures = tokenize_all();
    }
    uint64_t tokens = 0;
    for (auto &m : modules()) {
        status_t res = NO_ERR;
        tk_chain_t *tkc = tokenize(m, &res);
        tokens += tkc ? tk_token_count(tkc) : 0;
        tk_free_chain(tkc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input_bytes()));
    state.counters["modules"] = static_cast<double>(modules().size());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["failures"] = failures;
}

void BM_ReadAndCountLines(benchmark::State &state) {
    uint64_t lines = 0;
    for (auto _ : state) {
        lines = read_all();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input_bytes()));
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_TokenizeYangModules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndCountLines)->Unit(benchmark::kMillisecond);

// The speed ratio from passes in pairs (floor, then tokenizer): the median of each pair's own
// ratio, with the median times of each side. Both passes of a pair see the same machine, so a
// busy spell of a shared machine moves both; the median of the pairs lets a few disturbed
// pairs pass without choosing the luckiest pass of each side on its own.
double speed_ratio() {
    using clock = std::chrono::steady_clock;
    constexpr int PAIRS = 41;
    std::vector<double> tok;
    std::vector<double> floor;
    std::vector<double> ratio;
    for (int round = 0; round < PAIRS; round++) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(read_all());
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(tokenize_all());
        const auto t2 = clock::now();
        floor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        tok.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        ratio.push_back(tok.back() / floor.back());
    }
    std::printf(
        "speed, medians of %d paired passes: tokenizer %.2f ms, floor (fread and line count) %.2f ms\n",
        PAIRS, median_of(tok), median_of(floor));
    return median_of(ratio);
}

// Bytes in use, from the C library's own count (heap and mapped blocks): everything the
// chains hold, blocks, values and allocator overhead alike.
size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Every module tokenized and kept at once, as a parser that loads them all does.
double memory_ratio() {
    std::vector<tk_chain_t *> chains;
    const size_t before = heap_in_use();
    for (auto &m : modules()) {
        status_t res = NO_ERR;
        chains.push_back(tokenize(m, &res));
    }
    const size_t held = heap_in_use() - before;
    size_t in_blocks = 0;
    size_t used = 0;
    for (const tk_chain_t *tkc : chains) {
        in_blocks += tkc->blocks.held;
        used += tkc->blocks.used;
    }
    for (tk_chain_t *tkc : chains) {
        tk_free_chain(tkc);
    }
    const double ratio = static_cast<double>(held) / static_cast<double>(input_bytes());
    std::printf("memory: %zu chains hold %zu bytes for %zu input bytes (blocks %zu, %zu of them used)\n",
                chains.size(), held, input_bytes(), in_blocks, used);
    return ratio;
}

}  // namespace

int main(int argc, char **argv) {
    log_set_log_level(LOG_DEBUG_ERROR);
    if (!load_modules()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("speed ratio tokenizer over floor %.2f (target at most 6)\n", speed_ratio());
    std::printf("memory ratio chain bytes over module bytes %.2f (target at most 6)\n", memory_ratio());
    return 0;
}
