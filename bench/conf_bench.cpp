// The .conf reader over growing files: n entries of a keyed list inside a container of the
// parameter set ("nested"), n entries of a keyed list that is itself a parameter of the set
// ("top", each entry a parameter of its own), and the nested list again with its keys spread
// over the key space instead of ascending ("nested_scattered"). The file is read from disk the
// way a program reads its profile. The floor, in the same rounds, is the tokenizer alone on the
// same file: what the reader adds on top of it is the cost of building the values.
//
// Rounds take turns (floor, reader), so that a busy spell of a shared machine falls on both
// alike. Reported per size: the medians of the wall and CPU times per entry, in microseconds,
// for the reader and for the floor. A linear reader keeps its time per entry flat over n.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conf.h"
#include "fuzz_schema.h"
#include "log.h"
#include "obj.h"
#include "tk.h"
#include "tk_diag.h"
#include "val.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 5;

struct Schema {
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;

    Schema() {
        tesk_fuzz::start_library();
        log_set_log_level(LOG_DEBUG_NONE);
        mod = tesk_fuzz::new_module("bench-conf");
        const tesk_fuzz::ModuleObjects objs{mod};
        set = objs.make(OBJ_KIND_CONTAINER, "alpha", nullptr);
        objs.leaf("log-level", set, QMX_BT_STRING);
        obj_template_t *servers = objs.make(OBJ_KIND_CONTAINER, "servers", set);
        obj_template_t *server = objs.keyed_list("server", servers, "name");
        objs.leaf("mtu", server, QMX_BT_UINT16);
        obj_template_t *peer = objs.keyed_list("peer", set, "name");
        objs.leaf("mtu", peer, QMX_BT_UINT16);
        tesk_fuzz::number_children(set);
        tesk_fuzz::number_children(servers);
        tesk_fuzz::number_children(server);
        tesk_fuzz::number_children(peer);
    }
    ~Schema() {
        obj_free_template(set);
        qmx_free_module(mod);
        tesk_fuzz::stop_library();
    }
    Schema(const Schema &) = delete;
    Schema &operator=(const Schema &) = delete;
};

Schema &schema() {
    static Schema s;
    return s;
}

// Where the n entries stand and in which order their keys come.
struct Shape {
    const char *name;
    bool nested;     // inside the servers container, or each a parameter of the set
    bool scattered;  // keys in file order, or spread over the key space as an edited file has them
};

const Shape kShapes[] = {
    {"nested", true, false},
    {"top", false, false},
    {"nested_scattered", true, true},
};

std::string make_conf(const Shape &shape, int n) {
    std::string text = "alpha {\n  log-level debug\n";
    if (shape.nested) {
        text += "  servers {\n";
    }
    for (int i = 0; i < n; ++i) {
        // 7919 is prime and so coprime with every n used here: each key comes once.
        const int64_t key = shape.scattered ? (static_cast<int64_t>(i) * 7919) % n : i;
        text += (shape.nested ? "    server s" : "  peer p") + std::to_string(key) +
                " {\n      mtu 1500\n    }\n";
    }
    if (shape.nested) {
        text += "  }\n";
    }
    return text + "}\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename F>
Timing timed(F &&run) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
            cpu_seconds() - cpu0};
}

bool tokenize_only(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "r");
    tk_chain_t *tkc = fp ? tk_new_chain() : nullptr;
    bool ok = tkc != nullptr;
    if (tkc) {
        tk_setup_chain_conf(tkc, fp, path.c_str());
        ok = tk_tokenize_input(tkc, nullptr) == NO_ERR;
        tk_free_chain(tkc);
    }
    if (fp) {
        std::fclose(fp);
    }
    return ok;
}

bool read_conf(const std::string &path) {
    val_value_t *val = val_new_value();
    if (!val) {
        return false;
    }
    val_init_from_template(val, schema().set);
    const bool ok = conf_parse_val_from_filespec(to_xml(path.c_str()), val, FALSE, TRUE) == NO_ERR;
    val_free_value(val);
    return ok;
}

void BM_ConfRead(benchmark::State &state, const Shape &shape) {
    schema();
    const int n = static_cast<int>(state.range(0));
    const fs::path path = fs::temp_directory_path() / ("conf_bench_" + std::to_string(::getpid()) + ".conf");
    std::ofstream(path) << make_conf(shape, n);
    std::vector<double> floor_wall, floor_cpu, read_wall, read_cpu;
    bool ok = true;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            const Timing fl = timed([&] { ok = tokenize_only(path.string()) && ok; });
            const Timing rd = timed([&] { ok = read_conf(path.string()) && ok; });
            floor_wall.push_back(fl.wall);
            floor_cpu.push_back(fl.cpu);
            read_wall.push_back(rd.wall);
            read_cpu.push_back(rd.cpu);
        }
    }
    std::error_code ec;
    fs::remove(path, ec);
    if (!ok) {
        state.SkipWithError("read failed");
        return;
    }
    const double per_entry_us = 1e6 / n;
    state.counters["read_wall_us_per_entry"] = median(read_wall) * per_entry_us;
    state.counters["read_cpu_us_per_entry"] = median(read_cpu) * per_entry_us;
    state.counters["floor_wall_us_per_entry"] = median(floor_wall) * per_entry_us;
    state.counters["floor_cpu_us_per_entry"] = median(floor_cpu) * per_entry_us;
}

const int registered = [] {
    for (const Shape &shape : kShapes) {
        auto *bm = benchmark::RegisterBenchmark((std::string("BM_ConfRead/") + shape.name).c_str(),
                                                [&shape](benchmark::State &st) { BM_ConfRead(st, shape); });
        for (int n = 12'500; n <= 400'000; n *= 2) {
            bm->Arg(n);
        }
        bm->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
