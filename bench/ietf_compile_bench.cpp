// Compiling the IETF collection: the newest revision of every module in the collection that
// yanglint accepts on its own, loaded one after the other into one registry of one started
// library, beside one yanglint run on the same files with the same search path.
//
// The files are chosen first (one yanglint run per candidate, not timed), then yanglint
// compiles them all in one run while this process is still small (a forked child's peak
// memory starts from its parent's), then this process starts the library and loads them.
// Wall time and peak memory of both are reported side by side; this process's peak is that
// of the whole run, so run the benchmark alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "peer_run.h"
#include "qmx_init.h"
#include "qmxmod_load.h"
#include "status.h"
#include "xml_util.h"

namespace {

using tesk_bench::current_rss_mb;
using tesk_bench::run_once;
using tesk_bench::RunResult;

namespace fs = std::filesystem;

std::string collection_dir() {
    return std::string(TESK_SOURCE_DIR) + "/tests/fixtures/yang/ietf-all";
}

// One module file: name, revision, file name.
struct ModuleFile {
    std::string name;
    std::string revision;
    std::string file;
};

// The newest revision of each module, in name order.
std::vector<ModuleFile> newest_revisions() {
    std::map<std::string, ModuleFile> newest;
    for (const auto &entry : fs::directory_iterator(collection_dir())) {
        const std::string file = entry.path().filename().string();
        const std::string stem = entry.path().stem().string();
        const size_t at = stem.find('@');
        if (entry.path().extension() != ".yang" || at == std::string::npos) {
            continue;
        }
        ModuleFile mf{stem.substr(0, at), stem.substr(at + 1), file};
        auto it = newest.find(mf.name);
        if (it == newest.end() || it->second.revision < mf.revision) {
            newest[mf.name] = std::move(mf);
        }
    }
    std::vector<ModuleFile> out;
    out.reserve(newest.size());
    for (auto &[name, mf] : newest) {
        out.push_back(std::move(mf));
    }
    return out;
}

// The files yanglint accepts one by one (submodules, files with missing imports and the
// like drop out here).
std::vector<ModuleFile> accepted_by_yanglint(const std::vector<ModuleFile> &files) {
    std::vector<ModuleFile> out;
    for (const auto &mf : files) {
        if (run_once({"yanglint", "-p", collection_dir(), collection_dir() + "/" + mf.file}).status == 0) {
            out.push_back(mf);
        }
    }
    return out;
}

void BM_CompileIetfCollection(benchmark::State &state) {
    const std::vector<ModuleFile> files = accepted_by_yanglint(newest_revisions());
    if (files.empty()) {
        state.SkipWithError("yanglint accepts none of the files (is it installed?)");
        return;
    }
    std::vector<std::string> args{"yanglint", "-p", collection_dir()};
    for (const auto &mf : files) {
        args.push_back(collection_dir() + "/" + mf.file);
    }
    const RunResult yl = run_once(args);

    const std::string modpath = collection_dir() + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    ::setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
    char prog[] = "ietf_compile_bench";
    char *argv[] = {prog, nullptr};
    size_t refused = 0;
    // what this process holds before the library starts: the program, its libraries and the
    // benchmark framework, which yanglint's figure has no counterpart of
    state.counters["ours_base_MB"] = current_rss_mb();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        status_t res = qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv);
        if (res != NO_ERR) {
            state.SkipWithError("library start failed");
            qmx_cleanup();
            return;
        }
        const auto loading = std::chrono::steady_clock::now();
        state.counters["ours_started_MB"] = current_rss_mb();
        refused = 0;
        for (const auto &mf : files) {
            qmx_module_t *mod = nullptr;
            res = qmxmod_load_module(to_xml(mf.name.c_str()), to_xml(mf.revision.c_str()), nullptr, &mod);
            if (res != NO_ERR || !mod) {
                ++refused;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        state.counters["ours_s"] = std::chrono::duration<double>(end - start).count();
        state.counters["ours_load_s"] = std::chrono::duration<double>(end - loading).count();
        struct rusage self {};
        getrusage(RUSAGE_SELF, &self);
        state.counters["ours_peak_MB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
        qmx_cleanup();
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ours_refused"] = static_cast<double>(refused);
    state.counters["yanglint_s"] = yl.seconds;
    state.counters["yanglint_peak_MB"] = yl.peak_mb;
    state.counters["yanglint_status"] = yl.status;
}
BENCHMARK(BM_CompileIetfCollection)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
