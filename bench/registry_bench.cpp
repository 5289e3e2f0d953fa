// Module registry and namespace registry: lookups by name in a registry of 3,000 modules
// and one of 4,000 namespaces, each next to std::map<std::string, ...> answering the same
// probes, and the cost of registering n modules as n grows (with and without a prefix
// that every module shares), whose complexity fit shows whether loading is quadratic.
//
// The names look like real module names: a handful of long common stems (ietf-,
// openconfig-, vendor trees) followed by a number and a topic, so that comparisons have
// to read past a shared beginning as they do with real module sets.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr int kModules = 3000;
constexpr int kNamespaces = 4000;

std::vector<std::string> make_names(int count, const char *tag) {
    static constexpr std::array<const char *, 6> stems{"ietf-",       "openconfig-", "cisco-ios-xr-",
                                                       "junos-conf-", "nokia-sros-", "huawei-"};
    static constexpr std::array<const char *, 5> topics{"-interfaces", "-routing", "-system", "-qos", "-acl"};
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; i++) {
        names.push_back(std::string(stems[i % stems.size()]) + tag + std::to_string(i) +
                        topics[(i / stems.size()) % topics.size()]);
    }
    return names;
}

// Probe order differs from insertion order, so lookups do not replay the insertion path.
std::vector<std::string> shuffled(std::vector<std::string> names) {
    std::mt19937 rng(7);
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

const std::vector<std::string> &module_names() {
    static const std::vector<std::string> names = make_names(kModules, "m");
    return names;
}

const std::vector<std::string> &namespace_modules() {
    static const std::vector<std::string> names = make_names(kNamespaces, "n");
    return names;
}

std::string uri_of(const std::string &modname) {
    return "urn:example:params:xml:ns:yang:" + modname;
}

std::string prefix_of(int i) {
    std::string prefix = "p";
    prefix += std::to_string(i);
    return prefix;
}

const xmlChar *X(const std::string &s) {
    return to_xml(s.c_str());
}

void start_library() {
    log_set_log_level(LOG_DEBUG_NONE);
    def_reg_init();
    xmlns_init();
    xmlns_register_fixed();
    qmx_reset_cur_modQ();
}

void stop_library() {
    qmx_registry_cleanup();
    xmlns_cleanup();
    def_reg_cleanup();
}

qmx_module_t *new_module(const std::string &name, const char *revision, const std::string &prefix,
                         const std::string &uri) {
    qmx_module_t *mod = qmx_new_module();
    mod->ismod = true;
    mod->name = xml_strdup(X(name));
    mod->version = revision ? xml_strdup(to_xml(revision)) : nullptr;
    mod->prefix = xml_strdup(X(prefix));
    mod->ns = xml_strdup(X(uri));
    return mod;
}

// Loads every module the way the loader does: namespace first, then the registry. Every
// third module also comes in an older revision, so runs of revisions are in the queue.
void load_modules(const std::vector<std::string> &names, bool shared_prefix) {
    for (size_t i = 0; i < names.size(); i++) {
        std::string prefix = shared_prefix ? "ex" : prefix_of(static_cast<int>(i));
        qmx_module_t *mod = new_module(names[i], "2024-01-01", prefix, uri_of(names[i]));
        qmx_add_namespace_to_registry(mod, false);
        qmx_add_to_registry(mod);
        if (i % 3 == 0) {
            qmx_module_t *old = new_module(names[i], "2020-01-01", prefix, uri_of(names[i]));
            qmx_add_namespace_to_registry(old, false);
            qmx_add_to_registry(old);
        }
    }
}

// ---------------------------------------------------------------- module lookup by name

void BM_ModuleRegistryFind(benchmark::State &state) {
    start_library();
    load_modules(module_names(), false);
    const std::vector<std::string> probes = shuffled(module_names());
    for (auto _ : state) {
        for (const std::string &name : probes) {
            benchmark::DoNotOptimize(qmx_find_module(X(name), nullptr));
        }
    }
    stop_library();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

// The peer: the same names to the same records, found by the same probe strings.
void BM_StdMapFindModule(benchmark::State &state) {
    start_library();
    load_modules(module_names(), false);
    std::map<std::string, qmx_module_t *, std::less<>> peer;
    for (const std::string &name : module_names()) {
        peer.emplace(name, qmx_find_module(X(name), nullptr));
    }
    const std::vector<std::string> probes = shuffled(module_names());
    for (auto _ : state) {
        for (const std::string &name : probes) {
            benchmark::DoNotOptimize(peer.find(std::string_view(name.c_str())));
        }
    }
    stop_library();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

// ---------------------------------------------------------------- namespace lookups

void register_namespaces() {
    const std::vector<std::string> &mods = namespace_modules();
    for (size_t i = 0; i < mods.size(); i++) {
        xmlns_id_t id = 0;
        xmlns_register_ns(X(uri_of(mods[i])), X(prefix_of(static_cast<int>(i))), X(mods[i]), nullptr, &id);
    }
}

// What each lookup is asked with: the module name, the prefix or the URI.
enum class ns_key { module, prefix, uri };

std::vector<std::string> namespace_probes(ns_key key) {
    std::vector<std::string> probes;
    const std::vector<std::string> &mods = namespace_modules();
    for (size_t i = 0; i < mods.size(); i++) {
        probes.push_back(key == ns_key::module   ? mods[i]
                         : key == ns_key::prefix ? prefix_of(static_cast<int>(i))
                                                 : uri_of(mods[i]));
    }
    return shuffled(probes);
}

xmlns_id_t find_ns(ns_key key, const std::string &probe) {
    switch (key) {
        case ns_key::module:
            return xmlns_find_ns_by_module(X(probe));
        case ns_key::prefix:
            return xmlns_find_ns_by_prefix(X(probe));
        case ns_key::uri:
            break;
    }
    return xmlns_find_ns_by_name(X(probe));
}

void BM_NamespaceRegistryFind(benchmark::State &state, ns_key key) {
    start_library();
    register_namespaces();
    const std::vector<std::string> probes = namespace_probes(key);
    for (auto _ : state) {
        for (const std::string &probe : probes) {
            benchmark::DoNotOptimize(find_ns(key, probe));
        }
    }
    stop_library();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

void BM_StdMapFindNamespace(benchmark::State &state, ns_key key) {
    start_library();
    register_namespaces();
    const std::vector<std::string> probes = namespace_probes(key);
    std::map<std::string, xmlns_id_t, std::less<>> peer;
    for (const std::string &probe : probes) {
        peer.emplace(probe, find_ns(key, probe));
    }
    for (auto _ : state) {
        for (const std::string &probe : probes) {
            benchmark::DoNotOptimize(peer.find(std::string_view(probe.c_str())));
        }
    }
    stop_library();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

// ---------------------------------------------------------------- registering n modules

// Namespace and registry insertion of n modules (with their older revisions); building
// the records and tearing the registry down are not timed.
void BM_RegisterModules(benchmark::State &state, bool shared_prefix) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = shuffled(make_names(n, "r"));
    for (auto _ : state) {
        state.PauseTiming();
        start_library();
        std::vector<qmx_module_t *> mods;
        for (size_t i = 0; i < names.size(); i++) {
            std::string prefix = shared_prefix ? "ex" : prefix_of(static_cast<int>(i));
            mods.push_back(new_module(names[i], "2024-01-01", prefix, uri_of(names[i])));
            if (i % 3 == 0) {
                mods.push_back(new_module(names[i], "2020-01-01", prefix, uri_of(names[i])));
            }
        }
        state.ResumeTiming();
        for (qmx_module_t *mod : mods) {
            qmx_add_namespace_to_registry(mod, false);
            qmx_add_to_registry(mod);
        }
        state.PauseTiming();
        stop_library();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("Modules3000/Find/Registry", BM_ModuleRegistryFind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Modules3000/Find/StdMap", BM_StdMapFindModule)
        ->Unit(benchmark::kMicrosecond);
    // Each namespace lookup next to its peer, so the two lines stand together.
    for (auto [key, label] :
         {std::pair{ns_key::module, "Module"}, {ns_key::prefix, "Prefix"}, {ns_key::uri, "Uri"}}) {
        std::string name = std::string("Namespaces4000/FindBy") + label;
        benchmark::RegisterBenchmark((name + "/Registry").c_str(), BM_NamespaceRegistryFind, key)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/StdMap").c_str(), BM_StdMapFindNamespace, key)
            ->Unit(benchmark::kMicrosecond);
    }
    for (auto [shared, label] : {std::pair{false, "Register/OwnPrefixes"}, {true, "Register/SharedPrefix"}}) {
        auto *bench = benchmark::RegisterBenchmark(label, BM_RegisterModules, shared);
        for (int n = kModules / 8; n <= kModules; n *= 2) {
            bench->Arg(n);
        }
        bench->Complexity()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
