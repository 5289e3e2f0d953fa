// Cost of the bottom layer on its hot paths: one counted allocation and free, one queue
// append and removal, and a log call that its level gate turns away. All three run on every
// record the library builds, so the threaded-flag test and the failure-injection check that
// they carry must stay in the noise.

#include <benchmark/benchmark.h>

#include "dlq.h"
#include "log.h"
#include "qmx_mem.h"

namespace {

void BM_CountedAllocFree(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = qmx_mem_alloc(size);
        benchmark::DoNotOptimize(p);
        qmx_mem_free(p);
    }
}
BENCHMARK(BM_CountedAllocFree)->Arg(16)->Arg(256);

struct rec_t {
    dlq_hdr_t qhdr;
    int value;
};

void BM_QueueEnqueDeque(benchmark::State &state) {
    dlq_hdr_t que;
    dlq_createSQue(&que);
    rec_t recs[64] = {};
    for (auto _ : state) {
        for (auto &r : recs) {
            dlq_enque(&r.qhdr, &que);
        }
        while (dlq_hdr_t *node = dlq_deque(&que)) {
            benchmark::DoNotOptimize(node);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_QueueEnqueDeque);

void BM_GatedOutLogCall(benchmark::State &state) {
    log_set_log_level(LOG_DEBUG_ERROR);
    for (auto _ : state) {
        log_debug2("\nnot written %d", 1);
    }
}
BENCHMARK(BM_GatedOutLogCall);

}  // namespace

BENCHMARK_MAIN();
