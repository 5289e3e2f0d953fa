#include "xml_ahead.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "qmx_mem.h"

namespace {

// A few batches in flight bound the memory the thread may read ahead, while the two threads
// meet only once per batch (one chunk of input).
constexpr uint32_t BATCHES = 8;

}  // namespace

struct xml_ahead_t {
    xml_evsrc_t *src = nullptr;
    std::thread thread;
    std::mutex lock;
    std::condition_variable can_fill;
    std::condition_variable can_take;
    // batches by state; a batch is in exactly one of: free, ready, taken by the user
    xml_evbatch_t *free_batches[BATCHES] = {};
    uint32_t free_count = 0;
    xml_evbatch_t *ready[BATCHES] = {};  // a ring, oldest first
    uint32_t ready_head = 0;
    uint32_t ready_count = 0;
    xml_evbatch_t *all[BATCHES] = {};
    bool stop = false;
};

namespace {

xml_evbatch_t *wait_free_batch(xml_ahead_t *ah) {
    std::unique_lock<std::mutex> guard(ah->lock);
    ah->can_fill.wait(guard, [ah] { return ah->free_count > 0 || ah->stop; });
    return ah->stop ? nullptr : ah->free_batches[--ah->free_count];
}

void publish(xml_ahead_t *ah, xml_evbatch_t *batch) {
    std::lock_guard<std::mutex> guard(ah->lock);
    ah->ready[(ah->ready_head + ah->ready_count) % BATCHES] = batch;
    ++ah->ready_count;
    ah->can_take.notify_one();
}

void run(xml_ahead_t *ah) {
    // named for the thread lists of debuggers and profilers
    pthread_setname_np(pthread_self(), "xml-read-ahead");
    for (;;) {
        xml_evbatch_t *batch = wait_free_batch(ah);
        if (!batch) {
            return;
        }
        xml_evsrc_fill(ah->src, batch);
        publish(ah, batch);
        if (batch->end != NO_ERR) {
            return;
        }
    }
}

void destroy(xml_ahead_t *ah) {
    for (xml_evbatch_t *batch : ah->all) {
        xml_evbatch_free(batch);
    }
    ah->~xml_ahead_t();
    qmx_mem_free(ah);
}

}  // namespace

xml_ahead_t *xml_ahead_start(xml_evsrc_t *src, status_t *res) {
    QMX_RET_IF_MISSING(!src || !res, nullptr);
    void *mem = qmx_mem_alloc(sizeof(xml_ahead_t));
    auto *ah = mem ? new (mem) xml_ahead_t : nullptr;
    *res = ah ? NO_ERR : ERR_INT_MALLOC_FAILED;
    for (uint32_t i = 0; ah && i < BATCHES && *res == NO_ERR; ++i) {
        ah->all[i] = xml_evbatch_new();
        if (!ah->all[i]) {
            *res = ERR_INT_MALLOC_FAILED;
            break;
        }
        ah->free_batches[ah->free_count++] = ah->all[i];
    }
    if (*res == NO_ERR) {
        ah->src = src;
        try {
            ah->thread = std::thread(run, ah);
        } catch (...) {
            *res = ERR_INSUFFICIENT_RESOURCES;  // no thread to be had: the caller reads directly
        }
    }
    if (*res != NO_ERR && ah) {
        destroy(ah);
        return nullptr;
    }
    return ah;
}

void xml_ahead_stop(xml_ahead_t *ah) {
    QMX_VOID_QUIET_IF_MISSING(!ah);
    {
        std::lock_guard<std::mutex> guard(ah->lock);
        ah->stop = true;
        ah->can_fill.notify_one();
    }
    ah->thread.join();
    destroy(ah);
}

xml_evbatch_t *xml_ahead_next(xml_ahead_t *ah, xml_evbatch_t *done) {
    QMX_RET_IF_MISSING(!ah, nullptr);
    std::unique_lock<std::mutex> guard(ah->lock);
    if (done) {
        // The thread waits only when every batch is full; it is woken once half of them are
        // free again, to fill them in one go rather than one wake-up per batch.
        ah->free_batches[ah->free_count++] = done;
        if (ah->free_count == BATCHES / 2) {
            ah->can_fill.notify_one();
        }
    }
    ah->can_take.wait(guard, [ah] { return ah->ready_count > 0; });
    xml_evbatch_t *batch = ah->ready[ah->ready_head];
    ah->ready_head = (ah->ready_head + 1) % BATCHES;
    --ah->ready_count;
    return batch;
}
