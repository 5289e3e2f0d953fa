// Command lines and .conf files into parameter values: a command line of n parameters (leaf-list
// entries given by name and as bare words for the default parameter, plus a few leaves) and a
// .conf file of n list entries and leaf-list lines, read into a value of the set. The
// complexity fits over growing n show whether both readers are linear in their input.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "conf.h"
#include "dlq.h"
#include "fuzz_schema.h"
#include "obj.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"

namespace {

// The parameter set both benchmarks read into, built by hand from object templates instead of a
// parsed module. It owns the templates and the module, and keeps the library running for as long
// as it lives.
struct Schema {
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;
    obj_template_t *gen_string = nullptr;

    Schema() {
        tesk_fuzz::start_library();
        mod = tesk_fuzz::new_module("bench-parms");
        const tesk_fuzz::ModuleObjects objs{mod};
        set = objs.make(OBJ_KIND_CONTAINER, "alpha", nullptr);
        objs.leaf("log-level", set, QMX_BT_STRING);
        objs.leaf("count", set, QMX_BT_UINT32);
        // As the default parameter, this leaf-list takes the words that come without a name, so
        // "word0" and "--names=n1" both become entries of it.
        obj_template_t *names = objs.make(OBJ_KIND_LEAF_LIST, "names", set);
        typ_init_simple(names->def.leaflist->typdef, QMX_BT_STRING);
        set->def.container->defaultparm = names;
        obj_template_t *servers = objs.make(OBJ_KIND_CONTAINER, "servers", set);
        obj_template_t *server = objs.keyed_list("server", servers, "name");
        objs.leaf("mtu", server, QMX_BT_UINT16);
        // Each parent is numbered after all its children are in place, so a new child belongs
        // above these calls.
        tesk_fuzz::number_children(set);
        tesk_fuzz::number_children(servers);
        tesk_fuzz::number_children(server);
        // Made without a parent, so it is no part of the set and the destructor frees it
        // separately.
        gen_string =
            tesk_fuzz::make_generic(objs.leaf("string", nullptr, QMX_BT_STRING), QMX_CACHED_GEN_STRING);
    }
    // Undoes the constructor: the templates go before the module they were made in, and the
    // library stops last.
    ~Schema() {
        obj_free_template(set);
        obj_free_template(gen_string);
        qmx_free_module(mod);
        tesk_fuzz::stop_library();
    }
};

// Built on the first call and shared by every size of both benchmarks, so the library starts once
// and its start-up stays outside the timed loops.
Schema &schema() {
    static Schema s;
    return s;
}

// For n = 4 the line is "--log-level=debug --count 7 word0 --names=n1 word2 --names=n3": even
// numbers give bare words, odd ones named entries.
std::string make_line(int64_t n) {
    std::string line = "--log-level=debug --count 7";
    for (int64_t i = 0; i < n; ++i) {
        line += (i % 2) ? " --names=n" : " word";
        line += std::to_string(i);
    }
    return line;
}

void BM_ParseCommandLine(benchmark::State &state) {
    Schema &s = schema();
    std::string line = make_line(state.range(0));
    char prog[] = "cmd";
    // The whole line is a single argument, so splitting it into parameters is part of the parser's
    // timed work.
    char *argv[] = {prog, line.data(), nullptr};
    cli_parse_parms_t parms;
    parms.obj = s.set;
    parms.mode = CLI_MODE_COMMAND;
    parms.valonly = TRUE;
    parms.script = TRUE;  // the set holds a container
    for (auto _ : state) {
        status_t res = NO_ERR;
        val_value_t *val = cli_parse_inline2(nullptr, 2, argv, &parms, &res);
        if (res != NO_ERR) {
            state.SkipWithError("parse failed");
        }
        val_free_value(val);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
    state.SetComplexityN(state.range(0));
}
// Runs n = 100, 1000, 10000 and 100000; the fit is made over these.
BENCHMARK(BM_ParseCommandLine)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Puts a foreign block before alpha, which the reader has to get past to reach the set's own. Then
// come n server entries and n names lines, so n = 100 gives 200 entries in all.
std::string make_conf(int64_t n) {
    std::string text = "other {\n  x { y }\n}\nalpha {\n  log-level 'debug'\n  count 7\n  servers {\n";
    for (int64_t i = 0; i < n; ++i) {
        text += "    server \"s" + std::to_string(i) + "\" {\n      mtu 1500\n    }\n";
    }
    text += "  }\n";
    for (int64_t i = 0; i < n; ++i) {
        text += "  names n" + std::to_string(i) + "\n";
    }
    return text + "}\n";
}

void BM_ReadConf(benchmark::State &state) {
    Schema &s = schema();
    std::string text = make_conf(state.range(0));
    for (auto _ : state) {
        // Reading uses up the stream, so each pass opens a new one over the same text. It lies in
        // memory, which keeps the disk out of the time.
        FILE *fp = fmemopen(text.data(), text.size(), "r");
        // A fresh value per pass, so entries don't pile up from one pass to the next. Making and
        // freeing it is timed with the reading.
        val_value_t *val = val_new_value();
        val_init_from_template(val, s.set);
        if (conf_parse_val_from_file(fp, "bench.conf", val, FALSE) != NO_ERR) {
            state.SkipWithError("read failed");
        }
        std::fclose(fp);
        val_free_value(val);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadConf)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
