// Cost of the bottom layer on its hot paths: one counted allocation and free, one queue
// append and removal, and a log call that its level gate turns away. All three run on every
// record the library builds, so the threaded-flag test and the failure-injection check that
// they carry must stay in the noise. The counted allocation runs with its small blocks from
// the size-class pools (on) and from malloc (off), the way the library runs in release and
// in sanitizer builds.

#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "qmx_mem.h"

namespace {

// Small blocks on (1) or off (0) for one benchmark, as its second argument says.
class SmallBlocks {
public:
    explicit SmallBlocks(const benchmark::State &state)
        : saved_(qmx_mem_set_small_blocks(state.range(1) != 0)) {}
    ~SmallBlocks() { qmx_mem_set_small_blocks(saved_); }
    SmallBlocks(const SmallBlocks &) = delete;
    SmallBlocks &operator=(const SmallBlocks &) = delete;

private:
    bool saved_;
};

void BM_CountedAllocFree(benchmark::State &state) {
    const SmallBlocks mode(state);
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = qmx_mem_alloc(size);
        benchmark::DoNotOptimize(p);
        qmx_mem_free(p);
    }
}
BENCHMARK(BM_CountedAllocFree)->ArgsProduct({{16, 256, 1024}, {1, 0}});

// A schema's worth of blocks built and then freed, in the sizes a loaded schema holds most.
void BM_CountedBlocksBuildAndFree(benchmark::State &state) {
    const SmallBlocks mode(state);
    static constexpr size_t SIZES[] = {24, 8, 16, 24, 48, 112, 24, 32, 64, 16, 104, 232, 56, 24, 8, 360};
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(count);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            blocks[i] = qmx_mem_alloc(SIZES[i % std::size(SIZES)]);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (void *p : blocks) {
            qmx_mem_free(p);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_CountedBlocksBuildAndFree)->ArgsProduct({{100000}, {1, 0}});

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
