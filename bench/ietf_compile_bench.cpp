// Compiling the IETF collection: the newest revision of every module in the collection that
// yanglint accepts on its own, loaded one after the other into one registry of one started
// library, beside one yanglint run on the same files with the same search path.
//
// The files are chosen first (one yanglint run per candidate, not timed). Then yanglint and
// ietf_compile_run, our compile as a program of its own, each compile them all in fresh
// processes: wall time and peak memory of both side by side. BM_CompileInProcess does the
// same compile inside this process, for profiling; its peak is that of the whole run, so run
// the benchmark alone.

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
using tesk_bench::keep_best;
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

// The modules as the compile program takes them: NAME@REVISION.
std::vector<std::string> module_args(const std::vector<ModuleFile> &files) {
    std::vector<std::string> args;
    args.reserve(files.size());
    for (const auto &mf : files) {
        args.push_back(mf.name + "@" + mf.revision);
    }
    return args;
}

void use_collection_path() {
    const std::string modpath = collection_dir() + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    ::setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
}

// Both compilers as programs of their own, their runs taking turns (yanglint, ours) so that a
// busy spell of a shared machine falls on both alike; the shortest run of each and its
// highest peak.
void BM_CompileIetfCollection(benchmark::State &state) {
    const std::vector<ModuleFile> files = accepted_by_yanglint(newest_revisions());
    if (files.empty()) {
        state.SkipWithError("yanglint accepts none of the files (is it installed?)");
        return;
    }
    std::vector<std::string> yl_args{"yanglint", "-p", collection_dir()};
    std::vector<std::string> our_args{TESK_COMPILE_RUN};
    for (const auto &mf : files) {
        yl_args.push_back(collection_dir() + "/" + mf.file);
    }
    for (auto &arg : module_args(files)) {
        our_args.push_back(std::move(arg));
    }
    use_collection_path();
    constexpr int ROUNDS = 3;
    RunResult yl;
    RunResult ours;
    for (auto _ : state) {
        // a failing run ends the series with its status (ours: the number of modules refused)
        for (int round = 0;
             round < ROUNDS && keep_best(yl, run_once(yl_args)) && keep_best(ours, run_once(our_args));
             ++round) {
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ours_status"] = ours.status;
    state.counters["ours_s"] = ours.seconds;
    state.counters["ours_peak_MB"] = ours.peak_mb;
    state.counters["yanglint_status"] = yl.status;
    state.counters["yanglint_s"] = yl.seconds;
    state.counters["yanglint_peak_MB"] = yl.peak_mb;
    state.counters["yanglint_over_ours"] = ours.seconds > 0 ? yl.seconds / ours.seconds : 0;
}
BENCHMARK(BM_CompileIetfCollection)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same compile inside this process, with where its memory goes: the program before the
// library starts, after it starts, and at the end. For profiling (perf, heaptrack).
void BM_CompileInProcess(benchmark::State &state) {
    const std::vector<ModuleFile> files = accepted_by_yanglint(newest_revisions());
    use_collection_path();
    char prog[] = "ietf_compile_bench";
    char *argv[] = {prog, nullptr};
    size_t refused = 0;
    state.counters["ours_base_MB"] = current_rss_mb();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv) != NO_ERR) {
            state.SkipWithError("library start failed");
            qmx_cleanup();
            return;
        }
        state.counters["ours_started_MB"] = current_rss_mb();
        refused = 0;
        for (const auto &mf : files) {
            qmx_module_t *mod = nullptr;
            const status_t res =
                qmxmod_load_module(to_xml(mf.name.c_str()), to_xml(mf.revision.c_str()), nullptr, &mod);
            if (res != NO_ERR || !mod) {
                ++refused;
            }
        }
        state.counters["ours_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        struct rusage self {};
        getrusage(RUSAGE_SELF, &self);
        state.counters["ours_peak_MB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
        qmx_cleanup();
    }
    state.counters["ours_refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_CompileInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
