// Hostile module shapes, compiled by our compiler and by yanglint as programs of their own: one
// module per shape and size, written to a private folder, then compiled by both in runs that
// take turns (yanglint, ours), so that a busy spell of a shared machine falls on both alike.
// Reported per level of the shape: the medians of the wall and CPU times of the paired runs,
// ours beside yanglint's, and each side's exit status (ours: the number of modules refused,
// so a shape past the nesting bound reads 1), and the median of each pair's ratio, ours over
// yanglint, for wall and CPU time. Target: ratio at most 1 (the label of each line says so).
//
// Shapes: nested containers, nested choices (a choice and its case per level), grouping
// chains (each grouping's container uses the next, or each grouping uses the next at its top
// beside a leaf of its own, a flat tree), nested non-presence containers with a
// default at the bottom and leaves without one on every level, identity chains (each
// identity derived from the one before) and identity diamonds (two identities per level, each
// derived from both of the level before).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "peer_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 5;

std::string num(int i) {
    return std::to_string(i);
}

std::string repeat(const std::string &part, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += part;
    }
    return out;
}

std::string containers(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "container c" + num(i) + " {\n";
    }
    return out + "leaf x { type string; }\n" + repeat("}\n", n);
}

std::string choices(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "choice ch" + num(i) + " { case k" + num(i) + " {\n";
    }
    return out + "leaf x { type string; }\n" + repeat("} }\n", n);
}

std::string grouping_chain(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "grouping g" + num(i) + " { container c" + num(i) + " { uses g" + num(i + 1) + "; } }\n";
    }
    return out + "grouping g" + num(n) + " { leaf x { type string; } }\ncontainer top { uses g0; }\n";
}

// The data tree stays flat: each grouping holds a leaf and uses the next at its top.
std::string grouping_chain_top(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out +=
            "grouping g" + num(i) + " { leaf l" + num(i) + " { type string; } uses g" + num(i + 1) + "; }\n";
    }
    return out + "grouping g" + num(n) + " { leaf x { type string; } }\ncontainer top { uses g0; }\n";
}

std::string np_defaults(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "container c" + num(i) + " {\n";
        for (int j = 0; j < 10; j++) {
            out += "  leaf l" + num(j) + " { type string; }\n";
        }
    }
    return out + "leaf d { type string; default v; }\n" + repeat("}\n", n);
}

std::string identity_chain(int n) {
    std::string out = "identity i0;\n";
    for (int i = 1; i < n; i++) {
        out += "identity i" + num(i) + " { base i" + num(i - 1) + "; }\n";
    }
    return out + "leaf v { type identityref { base i0; } default i" + num(n - 1) + "; }\n";
}

std::string identity_diamonds(int n) {
    std::string out = "identity a0;\nidentity b0;\n";
    for (int i = 1; i < n; i++) {
        const std::string bases = " { base a" + num(i - 1) + "; base b" + num(i - 1) + "; }\n";
        out += "identity a" + num(i) + bases + "identity b" + num(i) + bases;
    }
    return out + "leaf v { type identityref { base a0; } default b" + num(n - 1) + "; }\n";
}

std::string module_text(const std::string &body) {
    return "module h {\n  yang-version 1.1;\n  namespace \"urn:h\";\n  prefix h;\n" + body + "}\n";
}

struct Shape {
    const char *name;
    std::function<std::string(int)> body;
};

const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all{
        {"containers", containers},
        {"choices", choices},
        {"grouping_chain", grouping_chain},
        {"grouping_chain_top", grouping_chain_top},
        {"np_defaults", np_defaults},
        {"identity_chain", identity_chain},
        {"identity_diamonds", identity_diamonds},
    };
    return all;
}

void BM_HostileShape(benchmark::State &state, const Shape &shape) {
    const int levels = static_cast<int>(state.range(0));
    const tesk_bench::TempFolder dir("yang_hostile");
    if (dir.path.empty()) {
        state.SkipWithError("no private folder");
        return;
    }
    const std::string file = dir.path + "/h.yang";
    std::ofstream(file) << module_text(shape.body(levels));
    ::setenv("DARAREZ_MODPATH", (dir.path + ":" + TESK_SOURCE_DIR + "/netconf/modules").c_str(), 1);
    const std::vector<std::string> yl_args{"yanglint", "-p", dir.path, file};
    const std::vector<std::string> our_args{TESK_COMPILE_RUN, "h"};
    tesk_bench::PairedResult r;
    for (auto _ : state) {
        // past the nesting bound both compilers refuse: that refusal is what is timed there
        r = tesk_bench::run_paired(yl_args, our_args, ROUNDS, true);
    }
    const double per_level_ms = 1000.0 / levels;
    state.counters["ours_wall_ms_per_level"] = r.ours.seconds * per_level_ms;
    state.counters["ours_cpu_ms_per_level"] = r.ours.cpu * per_level_ms;
    state.counters["yanglint_wall_ms_per_level"] = r.peer.seconds * per_level_ms;
    state.counters["yanglint_cpu_ms_per_level"] = r.peer.cpu * per_level_ms;
    state.counters["ours_over_yanglint_wall"] = r.wall_ratio;
    state.counters["ours_over_yanglint_cpu"] = r.cpu_ratio;
    state.SetLabel("peer yanglint, target ratio at most 1");
    state.counters["ours_status"] = r.ours.status;
    state.counters["yanglint_status"] = r.peer.status;
}

// Sizes up to the nesting bound (499 levels with the module's own block) and past it, where
// both compilers refuse the nested shapes and the cost is that of reading and refusing.
const int registered = [] {
    for (const Shape &shape : shapes()) {
        auto *bm =
            benchmark::RegisterBenchmark((std::string("BM_Hostile/") + shape.name).c_str(),
                                         [&shape](benchmark::State &st) { BM_HostileShape(st, shape); });
        for (const int n : {50, 100, 200, 400, 1000, 4000}) {
            bm->Arg(n);
        }
        bm->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
