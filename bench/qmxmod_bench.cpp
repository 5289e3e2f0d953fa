// Module search: the best-match lookup in an index of n module names next to a linear scan
// of the same results, the choice of a module file in a folder by its plain name (one stat)
// and by the newest revision file (one folder listing) as the folder grows, and the build
// of the index over a folder of n module files.
//
// A stand-in parser answers from the file name alone, so the figures are those of the
// search and the index, not of reading YANG.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hb_tree.h"
#include "log.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_index.h"
#include "qmxmod_search.h"
#include "xml_util.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;

std::string module_name(int i) {
    return "vendor-tree-module-" + std::to_string(i * 7919 % 100003);
}

std::string revision(int i) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d", 2000 + i % 30, 1 + i % 12, 1 + i % 28);
    return buf;
}

// Answers from the file name: name[@revision].yang; the record is the block's to free.
status_t name_parser(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t, boolean) {
    std::string file = fs::path(to_char(filespec)).filename().string();
    file = file.substr(0, file.rfind('.'));
    const size_t at = file.find('@');
    qmx_module_t *mod = qmx_new_module();
    mod->name = xml_strdup(to_xml(file.substr(0, at).c_str()));
    if (at != std::string::npos) {
        mod->version = xml_strdup(to_xml(file.substr(at + 1).c_str()));
    }
    mod->ismod = true;
    pcb->top = mod;
    pcb->searchmode = true;  // never registered: the block frees it
    return NO_ERR;
}

// A private folder, removed at the end of the benchmark.
struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "qmxmod-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~Folder() { fs::remove_all(path); }
    void touch(const std::string &name) const { fclose(fopen((path / name).c_str(), "w")); }
};

void BM_BestmatchLookup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    hb_tree *index = hb_tree_new(compare_bestmatch_keys, [](void *key, void *) {
        free_bestmatch_cb(static_cast<bestmatch_cb_t *>(key));
    });
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        names.push_back(module_name(i));
        for (int r = 0; r < 3; r++) {
            qmxmod_search_result_t *sr = qmxmod_new_search_result();
            sr->module = xml_strdup(to_xml(names.back().c_str()));
            sr->revision = xml_strdup(to_xml(revision(i + r).c_str()));
            bestmatch_add_result(index, sr);
        }
    }
    bestmatch_cb_t key{};
    size_t i = 0;
    for (auto _ : state) {
        key.modname = to_xml(const_cast<char *>(names[i++ % names.size()].c_str()));
        benchmark::DoNotOptimize(hb_tree_search(index, &key));
    }
    hb_tree_free(index);
}
BENCHMARK(BM_BestmatchLookup)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_LinearLookup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        names.push_back(module_name(i));
    }
    size_t i = 0;
    for (auto _ : state) {
        const std::string &want = names[i++ % names.size()];
        benchmark::DoNotOptimize(std::find(names.begin(), names.end(), want));
    }
}
BENCHMARK(BM_LinearLookup)->Arg(1000)->Arg(10000)->Arg(100000);

// A folder of n other modules plus module "a": as a.yang (plain) or as n revision files.
void choose_file(benchmark::State &state, bool plain) {
    const int n = static_cast<int>(state.range(0));
    Folder dir;
    for (int i = 0; i < n; i++) {
        dir.touch(module_name(i) + ".yang");
        if (!plain) {
            dir.touch("a@" + revision(i) + ".yang");
        }
    }
    if (plain) {
        dir.touch("a.yang");
    }
    yang_parse_entry_t old = yang_set_parse_entry(name_parser);
    char buf[QMXMOD_MAX_PATHLEN];
    for (auto _ : state) {
        yang_pcb_t *pcb = yang_new_pcb();
        snprintf(buf, sizeof(buf), "%s", dir.path.c_str());
        boolean found = false;
        benchmark::DoNotOptimize(scan_module_in_dir(pcb, YANG_PT_TOP, buf, to_xml("a"), nullptr, &found));
        yang_free_pcb(pcb);
    }
    yang_set_parse_entry(old);
}

void BM_ChooseByPlainName(benchmark::State &state) {
    choose_file(state, true);
}
BENCHMARK(BM_ChooseByPlainName)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ChooseNewestRevision(benchmark::State &state) {
    choose_file(state, false);
}
BENCHMARK(BM_ChooseNewestRevision)->Arg(100)->Arg(1000)->Arg(10000);

void BM_IndexBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    Folder dir;
    for (int i = 0; i < n; i++) {
        dir.touch(module_name(i / 2) + "@" + revision(i) + ".yang");
    }
    setenv("DARAREZ_LOADPATH", dir.path.c_str(), 1);
    yang_parse_entry_t old = yang_set_parse_entry(name_parser);
    for (auto _ : state) {
        qmxmod_init();
        benchmark::DoNotOptimize(qmxmod_setup_bestmatch());
        qmxmod_cleanup();
    }
    yang_set_parse_entry(old);
    unsetenv("DARAREZ_LOADPATH");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
