// One wide module, compiled by our compiler and by yanglint as programs of their own: a module
// of n siblings at its top, written to a private folder, then compiled by both in runs that
// take turns (yanglint, ours), so that a busy spell of a shared machine falls on both alike.
// Reported per size: the medians of the wall and CPU times of the paired runs divided by the
// number of statements in the module body (microseconds per statement), ours beside
// yanglint's, and each side's exit status. A compile that grows linearly keeps the time per
// statement flat across the sizes.
//
// Shapes: n containers with a leaf each; n groupings of one leaf and n containers, each using
// its own grouping; the same groupings and containers as siblings inside one container, and
// inside one grouping that a container uses; and n uses, each inside a grouping of its own
// used by a container, of one grouping that holds n nested groupings (the search of where a
// uses stands and of what its grouping holds must not grow with the other); and n uses side
// by side in one container, each of its own grouping (the duplicate-name check of each copy
// must not look at its siblings afresh for every uses).

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Three statements per sibling: container, leaf, type.
std::string containers(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "container c" + num(i) + " { leaf l { type string; } }\n";
    }
    return out;
}

// Five statements per sibling: grouping, leaf, type, container, uses.
std::string groupings(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "grouping g" + num(i) + " { leaf l" + num(i) + " { type string; } }\n";
    }
    for (int i = 0; i < n; i++) {
        out += "container c" + num(i) + " { uses g" + num(i) + "; }\n";
    }
    return out;
}

// Five statements per sibling, plus the container holding them.
std::string in_container(int n) {
    std::string out = "container top {\n";
    for (int i = 0; i < n; i++) {
        out += "  grouping g" + num(i) + " { leaf l" + num(i) + " { type string; } }\n";
    }
    for (int i = 0; i < n; i++) {
        out += "  container c" + num(i) + " { uses g" + num(i) + "; }\n";
    }
    return out + "}\n";
}

// Five statements per sibling, plus the outer grouping, the container and its uses.
std::string in_grouping(int n) {
    std::string out = "grouping outer {\n";
    for (int i = 0; i < n; i++) {
        out += "  grouping g" + num(i) + " { leaf l" + num(i) + " { type string; } }\n";
    }
    for (int i = 0; i < n; i++) {
        out += "  container c" + num(i) + " { uses g" + num(i) + "; }\n";
    }
    return out + "}\ncontainer top { uses outer; }\n";
}

// Eight statements per sibling: a nested grouping with its leaf and type; a grouping holding a
// container with a uses of the wide one; and a container using that grouping.
std::string uses_of_wide(int n) {
    std::string out = "grouping wide {\n  leaf x { type string; }\n";
    for (int i = 0; i < n; i++) {
        out += "  grouping g" + num(i) + " { leaf l { type string; } }\n";
    }
    out += "}\n";
    for (int i = 0; i < n; i++) {
        out += "grouping u" + num(i) + " { container c" + num(i) + " { uses wide; } }\n";
        out += "container k" + num(i) + " { uses u" + num(i) + "; }\n";
    }
    return out;
}

// Four statements per sibling: grouping, leaf, type, and its uses in the one container.
std::string sibling_uses(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "grouping g" + num(i) + " { leaf l" + num(i) + " { type string; } }\n";
    }
    out += "container top {\n";
    for (int i = 0; i < n; i++) {
        out += "  uses g" + num(i) + ";\n";
    }
    return out + "}\n";
}

std::string module_text(const std::string &body) {
    return "module w {\n  yang-version 1.1;\n  namespace \"urn:w\";\n  prefix w;\n" + body + "}\n";
}

struct Shape {
    const char *name;
    int statements_per_sibling;
    std::function<std::string(int)> body;
};

const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all{
        {"containers", 3, containers},
        {"groupings", 5, groupings},
        {"groupings_in_container", 5, in_container},
        {"groupings_in_grouping", 5, in_grouping},
        {"uses_of_wide_grouping", 8, uses_of_wide},
        {"sibling_uses", 4, sibling_uses},
    };
    return all;
}

void BM_WideShape(benchmark::State &state, const Shape &shape) {
    const int siblings = static_cast<int>(state.range(0));
    const tesk_bench::TempFolder dir("yang_wide");
    if (dir.path.empty()) {
        state.SkipWithError("no private folder");
        return;
    }
    const std::string file = dir.path + "/w.yang";
    std::ofstream(file) << module_text(shape.body(siblings));
    ::setenv("DARAREZ_MODPATH", (dir.path + ":" + TESK_SOURCE_DIR + "/netconf/modules").c_str(), 1);
    const std::vector<std::string> yl_args{"yanglint", "-p", dir.path, file};
    const std::vector<std::string> our_args{TESK_COMPILE_RUN, "w"};
    tesk_bench::PairedResult r;
    for (auto _ : state) {
        r = tesk_bench::run_paired(yl_args, our_args, ROUNDS);
    }
    const double per_stmt_us = 1e6 / (static_cast<double>(siblings) * shape.statements_per_sibling);
    state.counters["ours_wall_us_per_stmt"] = r.ours.seconds * per_stmt_us;
    state.counters["ours_cpu_us_per_stmt"] = r.ours.cpu * per_stmt_us;
    state.counters["yanglint_wall_us_per_stmt"] = r.peer.seconds * per_stmt_us;
    state.counters["yanglint_cpu_us_per_stmt"] = r.peer.cpu * per_stmt_us;
    state.counters["ours_over_yanglint_wall"] = r.wall_ratio;
    state.counters["ours_over_yanglint_cpu"] = r.cpu_ratio;
    state.counters["ours_status"] = r.ours.status;
    state.counters["yanglint_status"] = r.peer.status;
    state.SetLabel(
        "peer yanglint; targets: time per statement flat within 1.5x across N, ratio at most 0.2 at 8,000");
}

const int registered = [] {
    for (const Shape &shape : shapes()) {
        auto *bm = benchmark::RegisterBenchmark((std::string("BM_Wide/") + shape.name).c_str(),
                                                [&shape](benchmark::State &st) { BM_WideShape(st, shape); });
        for (const int n : {1000, 2000, 4000, 8000, 16000}) {
            bm->Arg(n);
        }
        bm->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
