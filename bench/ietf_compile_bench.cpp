// Compiling the IETF collection: the newest revision of every module name in the collection
// that yanglint accepts on its own, loaded one after the other into one registry of one started
// library, beside one yanglint run on the same files.
//
// Both programs see the same set and nothing else: the newest revision of each name is linked
// into a private folder that is the only search folder of both, so an import without revision
// finds that revision alone, never an older file of the collection. The files are chosen first
// (one yanglint run per candidate, not timed) and the list is printed. Then yanglint and
// ietf_compile_run, our compile as a program of its own, take turns in fresh processes: the
// medians of the paired runs' wall time, CPU time and peak memory side by side, and the median
// of each pair's ratio. BM_CompileInProcess does the same compile inside this process, for
// profiling; its peak is that of the whole run, so run the benchmark alone.
//
// Target: ours at most the peer's wall and CPU time and at most its peak memory (ratios <= 1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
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
using tesk_bench::PairedResult;
using tesk_bench::run_once;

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

// A private folder holding a link to the newest revision of each module name, removed at the
// end: the one search folder of both programs.
struct NewestFolder {
    NewestFolder() {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ietf_newest_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            return;
        }
        path = tmpl;
        files = newest_revisions();
        for (const auto &mf : files) {
            std::error_code ec;
            fs::create_symlink(fs::path(collection_dir()) / mf.file, fs::path(path) / mf.file, ec);
        }
    }
    ~NewestFolder() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
    std::string path;
    std::vector<ModuleFile> files;
};

NewestFolder &newest_folder() {
    static NewestFolder folder;
    return folder;
}

// The yanglint command over a folder: that folder as the only search path (not the current one).
std::vector<std::string> yanglint_args(const std::string &dir) {
    return {"yanglint", "-D", "-p", dir};
}

// The newest files yanglint accepts one by one (submodules, files whose imports name an older
// revision and the like drop out here), printed once with the ones that dropped out.
const std::vector<ModuleFile> &accepted_by_yanglint() {
    static const std::vector<ModuleFile> accepted = [] {
        const NewestFolder &folder = newest_folder();
        std::vector<ModuleFile> out;
        std::string dropped;
        for (const auto &mf : folder.files) {
            std::vector<std::string> args = yanglint_args(folder.path);
            args.push_back(folder.path + "/" + mf.file);
            if (run_once(args).status == 0) {
                out.push_back(mf);
            } else {
                dropped += " " + mf.file;
            }
        }
        std::printf("newest revisions compiled (%zu of %zu names):", out.size(), folder.files.size());
        for (const auto &mf : out) {
            std::printf(" %s@%s", mf.name.c_str(), mf.revision.c_str());
        }
        std::printf("\nnewest revisions yanglint refuses alone, left out (%zu):%s\n",
                    folder.files.size() - out.size(), dropped.c_str());
        std::fflush(stdout);
        return out;
    }();
    return accepted;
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

// The newest-revision folder first; the library's own modules after it.
void use_collection_path() {
    const std::string modpath = newest_folder().path + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    ::setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
}

// Both compilers as programs of their own, in pairs (yanglint, ours); the medians.
void BM_CompileIetfCollection(benchmark::State &state) {
    const std::vector<ModuleFile> &files = accepted_by_yanglint();
    if (files.empty()) {
        state.SkipWithError("yanglint accepts none of the files (is it installed?)");
        return;
    }
    const std::string &dir = newest_folder().path;
    std::vector<std::string> yl_args = yanglint_args(dir);
    std::vector<std::string> our_args{TESK_COMPILE_RUN};
    for (const auto &mf : files) {
        yl_args.push_back(dir + "/" + mf.file);
    }
    for (auto &arg : module_args(files)) {
        our_args.push_back(std::move(arg));
    }
    use_collection_path();
    constexpr int ROUNDS = 5;
    PairedResult r;
    for (auto _ : state) {
        // a failing run ends the series with its status (ours: the number of modules refused)
        r = tesk_bench::run_paired(yl_args, our_args, ROUNDS);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["pairs"] = r.pairs;
    state.counters["ours_status"] = r.ours.status;
    state.counters["ours_wall_s"] = r.ours.seconds;
    state.counters["ours_cpu_s"] = r.ours.cpu;
    state.counters["ours_peak_MB"] = r.ours.peak_mb;
    state.counters["yanglint_status"] = r.peer.status;
    state.counters["yanglint_wall_s"] = r.peer.seconds;
    state.counters["yanglint_cpu_s"] = r.peer.cpu;
    state.counters["yanglint_peak_MB"] = r.peer.peak_mb;
    const double peak_ratio = r.peer.peak_mb > 0 ? r.ours.peak_mb / r.peer.peak_mb : -1;
    std::printf(
        "peer yanglint, %d pairs, medians: wall %.3f s vs ours %.3f s, CPU %.3f s vs ours %.3f s, "
        "peak %.1f MB vs ours %.1f MB\n",
        r.pairs, r.peer.seconds, r.ours.seconds, r.peer.cpu, r.ours.cpu, r.peer.peak_mb, r.ours.peak_mb);
    std::printf("ours over yanglint: wall %.2f, CPU %.2f, peak %.2f (target at most 1 each)\n", r.wall_ratio,
                r.cpu_ratio, peak_ratio);
}
BENCHMARK(BM_CompileIetfCollection)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same compile inside this process, with where its memory goes: the program before the
// library starts, after it starts, and at the end. For profiling (perf, heaptrack).
void BM_CompileInProcess(benchmark::State &state) {
    const std::vector<ModuleFile> &files = accepted_by_yanglint();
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
