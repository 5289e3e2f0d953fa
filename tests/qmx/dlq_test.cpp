/*
 * Exercises the doubly linked ring queues of dlq.h: embedded and heap headers, single and block
 * moves, reversal, walks, the debug dump and use by several threads. Most tests run on a fixture
 * that fills numbered records into embedded queues; after a change, expect_order compares the ring
 * walked in both directions, its count and its emptiness with a list of ids. The queues link
 * records that the fixture or the test owns, so taking a node off frees nothing. The threaded test
 * needs thread support and the settings in place before its threads start, and takes them down
 * after both shared queues are drained.
 */
#include "dlq.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "thd.h"

namespace {

struct Rec {
    dlq_hdr_t qhdr;  // first member: a node pointer is the record pointer
    // In DlqTest this equals the record's index in recs_, so a list of ids also names the nodes.
    int id;
};

// Follows the next links from the head until dlq_nextNode gives null, which happens at the header
// and also at a node not marked as data.
std::vector<int> ids_forward(const dlq_hdr_t *que) {
    std::vector<int> out;
    for (const dlq_hdr_t *n = dlq_headNode(que); n; n = dlq_nextNode(n)) {
        out.push_back(reinterpret_cast<const Rec *>(n)->id);
    }
    return out;
}

// Starts at the tail but puts each id at the front of the list, so an intact ring gives the same
// result as ids_forward: for 1, 2, 3 the list grows as {3}, {2, 3}, {1, 2, 3}.
std::vector<int> ids_backward(const dlq_hdr_t *que) {
    std::vector<int> out;
    for (const dlq_hdr_t *n = dlq_tailNode(que); n; n = dlq_prevNode(n)) {
        out.insert(out.begin(), reinterpret_cast<const Rec *>(n)->id);
    }
    return out;
}

// Both directions of the ring must agree with the expected order.
void expect_order(const dlq_hdr_t *que, const std::vector<int> &want) {
    // Walking both ways catches a change that updated the next links but left a prev link stale,
    // or the reverse.
    EXPECT_EQ(ids_forward(que), want);
    EXPECT_EQ(ids_backward(que), want);
    EXPECT_EQ(dlq_count(que), want.size());
    EXPECT_EQ(dlq_isEmpty(que), want.empty());
}

// Holds for a node that has been linked before. One that was never queued keeps kind 0 and would
// fail the first check.
void expect_unlinked(const Rec &r) {
    EXPECT_EQ(r.qhdr.kind, DLQ_DELETED);
    EXPECT_EQ(r.qhdr.prev, nullptr);
    EXPECT_EQ(r.qhdr.next, nullptr);
    EXPECT_FALSE(dlq_onQueue(&r.qhdr));
}

// Gives each test eight unlinked records and two empty embedded queues: q_ is the one under test,
// src_ the source of block moves. The queues do not own the records, so a test may end with nodes
// still linked.
class DlqTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 8; ++i) {
            recs_[i] =
                Rec{{.kind = 0, .tag = 0, .spare8 = 0, .spare32 = 0, .prev = nullptr, .next = nullptr}, i};
        }
        dlq_createSQue(&q_);
        dlq_createSQue(&src_);
    }
    // Appends records with the given ids.
    void fill(dlq_hdr_t *que, std::initializer_list<int> ids) {
        // The id is the index into recs_, so it must be 0 to 7. A record has one pair of links and
        // can be on one queue at a time.
        for (int id : ids) {
            dlq_enque(&recs_[id].qhdr, que);
        }
    }
    Rec recs_[8];
    dlq_hdr_t q_;
    dlq_hdr_t src_;
};

TEST_F(DlqTest, HeapHeaderIsCountedAndOnlyItIsFreed) {
    // The counters are compared as differences because they cover the whole process, not just this
    // queue.
    uint32_t allocs = qmx_mem_get_malloc_count();
    uint32_t frees = qmx_mem_get_free_count();
    dlq_hdr_t *que = dlq_createQue();
    ASSERT_NE(que, nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count(), allocs + 1);
    EXPECT_EQ(que->kind, DLQ_DHDR);
    EXPECT_EQ(que->next, que);
    EXPECT_EQ(que->prev, que);

    // An embedded header and a missing one are ignored.
    dlq_destroyQue(nullptr);
    dlq_destroyQue(&q_);
    EXPECT_EQ(qmx_mem_get_free_count(), frees);
    EXPECT_EQ(q_.kind, DLQ_SHDR);

    // Linked nodes are neither freed nor unlinked with the header.
    fill(que, {1});
    dlq_destroyQue(que);
    EXPECT_EQ(qmx_mem_get_free_count(), frees + 1);
    EXPECT_EQ(recs_[1].qhdr.kind, DLQ_DATA);
}

TEST_F(DlqTest, EmptyQueue) {
    EXPECT_EQ(q_.kind, DLQ_SHDR);
    EXPECT_TRUE(dlq_isEmpty(&q_));
    EXPECT_EQ(dlq_headNode(&q_), nullptr);
    EXPECT_EQ(dlq_tailNode(&q_), nullptr);
    EXPECT_EQ(dlq_count(&q_), 0u);
    EXPECT_EQ(dlq_count(nullptr), 0u);
    EXPECT_EQ(dlq_deque(&q_), nullptr);
    // A deque that finds nothing must leave the header's kind and its links to itself alone, or
    // the queue could not be used again.
    EXPECT_EQ(q_.kind, DLQ_SHDR);
    EXPECT_EQ(q_.next, &q_);
    EXPECT_EQ(q_.prev, &q_);
    dlq_reverse(&q_);
    dlq_reverse(nullptr);
    expect_order(&q_, {});
}

TEST_F(DlqTest, ZeroFilledHeaderReadsAsEmpty) {
    dlq_hdr_t zero{.kind = 0, .tag = 0, .spare8 = 0, .spare32 = 0, .prev = nullptr, .next = nullptr};
    EXPECT_TRUE(dlq_isEmpty(&zero));
    EXPECT_EQ(dlq_headNode(&zero), nullptr);
    EXPECT_EQ(dlq_count(&zero), 0u);
    EXPECT_EQ(dlq_deque(&zero), nullptr);
    dlq_block_enque(&zero, &q_);
    expect_order(&q_, {});
}

TEST_F(DlqTest, EnqueDequeAndOnQueue) {
    EXPECT_FALSE(dlq_onQueue(&recs_[1].qhdr));  // never queued: kind 0
    fill(&q_, {1, 2, 3});
    expect_order(&q_, {1, 2, 3});
    EXPECT_TRUE(dlq_onQueue(&recs_[2].qhdr));

    // Nodes are added at the tail and taken from the head, so the oldest one, record 1, comes out
    // first.
    dlq_hdr_t *first = dlq_deque(&q_);
    EXPECT_EQ(first, &recs_[1].qhdr);
    expect_unlinked(recs_[1]);
    expect_order(&q_, {2, 3});

    dlq_remove(&recs_[3].qhdr);
    expect_unlinked(recs_[3]);
    expect_order(&q_, {2});

    // Removing the last node must close the ring on its header again.
    dlq_remove(&recs_[2].qhdr);
    expect_order(&q_, {});
    EXPECT_EQ(q_.next, &q_);

    // A second remove finds no links to follow and changes nothing.
    dlq_remove(&recs_[2].qhdr);
    expect_unlinked(recs_[2]);

    // Linked again after removal.
    dlq_enque(&recs_[3].qhdr, &q_);
    EXPECT_TRUE(dlq_onQueue(&recs_[3].qhdr));
    expect_order(&q_, {3});
}

TEST_F(DlqTest, InsertAheadAfterAndSwap) {
    fill(&q_, {2});
    // Both insert calls take the new node first and the linked one second. Record 2 is the anchor
    // in all three, so 4 goes in behind it before 3 does, and the ring reads 1, 2, 3, 4.
    dlq_insertAhead(&recs_[1].qhdr, &recs_[2].qhdr);  // new head
    dlq_insertAfter(&recs_[4].qhdr, &recs_[2].qhdr);  // new tail
    dlq_insertAfter(&recs_[3].qhdr, &recs_[2].qhdr);  // middle
    expect_order(&q_, {1, 2, 3, 4});
    EXPECT_TRUE(dlq_onQueue(&recs_[3].qhdr));

    // The first argument takes the place of the second, which leaves the ring. Head and tail are
    // tried because one neighbour of each is the header.
    dlq_swap(&recs_[7].qhdr, &recs_[1].qhdr);
    expect_order(&q_, {7, 2, 3, 4});
    expect_unlinked(recs_[1]);
    dlq_swap(&recs_[6].qhdr, &recs_[4].qhdr);
    expect_order(&q_, {7, 2, 3, 6});
    expect_unlinked(recs_[4]);
}

TEST_F(DlqTest, BlockEnque) {
    // Missing or empty source: destination untouched.
    fill(&q_, {1});
    dlq_block_enque(nullptr, &q_);
    dlq_block_enque(&src_, &q_);
    expect_order(&q_, {1});
    dlq_remove(&recs_[1].qhdr);

    // Into an empty destination.
    fill(&src_, {2, 3, 4});
    dlq_block_enque(&src_, &q_);
    expect_order(&q_, {2, 3, 4});
    expect_order(&src_, {});
    // If src_ kept its old links, it would still reach nodes that now belong to q_.
    EXPECT_EQ(src_.next, &src_);
    EXPECT_EQ(src_.prev, &src_);

    // Into a destination that holds nodes.
    fill(&src_, {5, 6});
    dlq_block_enque(&src_, &q_);
    expect_order(&q_, {2, 3, 4, 5, 6});
    expect_order(&src_, {});

    // The emptied source is usable again.
    fill(&src_, {7});
    expect_order(&src_, {7});
}

TEST_F(DlqTest, BlockInserts) {
    fill(&q_, {1, 4});
    dlq_block_insertAhead(&src_, &recs_[1].qhdr);  // empty source
    dlq_block_insertAfter(nullptr, &recs_[1].qhdr);
    expect_order(&q_, {1, 4});

    fill(&src_, {2, 3});
    dlq_block_insertAfter(&src_, &recs_[1].qhdr);
    expect_order(&q_, {1, 2, 3, 4});
    expect_order(&src_, {});

    fill(&src_, {0});
    dlq_block_insertAhead(&src_, &recs_[1].qhdr);  // ahead of the head
    expect_order(&q_, {0, 1, 2, 3, 4});

    fill(&src_, {5, 6});
    dlq_block_insertAfter(&src_, &recs_[4].qhdr);  // after the tail
    expect_order(&q_, {0, 1, 2, 3, 4, 5, 6});
    expect_order(&src_, {});
}

TEST_F(DlqTest, Reverse) {
    fill(&q_, {1});
    dlq_reverse(&q_);
    expect_order(&q_, {1});
    EXPECT_TRUE(dlq_onQueue(&recs_[1].qhdr));

    fill(&q_, {2, 3});
    // Record 1 is still queued from the step above, so the ring is 1, 2, 3 before this call.
    dlq_reverse(&q_);
    expect_order(&q_, {3, 2, 1});
    EXPECT_EQ(q_.kind, DLQ_SHDR);
    for (int id : {1, 2, 3}) {
        EXPECT_TRUE(dlq_onQueue(&recs_[id].qhdr));
    }
}

TEST_F(DlqTest, WalksEndAtTheFirstNodeThatIsNotData) {
    fill(&q_, {1, 2, 3});
    // A node that is linked but not marked as data ends every walk, even before the header.
    recs_[2].qhdr.kind = DLQ_UNUSED;
    // The walk counts record 1 and stops at record 2, although three nodes are linked.
    EXPECT_EQ(dlq_count(&q_), 1u);
    EXPECT_EQ(dlq_nextNode(&recs_[1].qhdr), nullptr);
    EXPECT_EQ(dlq_prevNode(&recs_[3].qhdr), nullptr);
    recs_[2].qhdr.kind = DLQ_DATA;
    EXPECT_EQ(dlq_count(&q_), 3u);
}

// The debug dump goes through the log; the capture reads it back.
class DlqDumpTest : public DlqTest {
protected:
    // Builds the expected text at run time because addresses differ between runs. The label
    // carries its own padding, so a change in spacing fails the comparison.
    static std::string line(const char *label, const void *node, const void *prev, const void *next) {
        char buf[256];
        std::snprintf(buf, sizeof(buf), "\ndlq: %s(%p) p (%p) n (%p)", label, node, prev, next);
        return buf;
    }
};

TEST_F(DlqDumpTest, LabelsWithTheirPadding) {
    fill(&q_, {1, 2});
    dlq_remove(&recs_[2].qhdr);
    dlq_hdr_t *heap = dlq_createQue();
    ASSERT_NE(heap, nullptr);
    Rec unused{{.kind = DLQ_UNUSED, .tag = 0, .spare8 = 0, .spare32 = 0, .prev = nullptr, .next = nullptr},
               0};
    Rec invalid{{.kind = 4242, .tag = 0, .spare8 = 0, .spare32 = 0, .prev = nullptr, .next = nullptr}, 0};

    std::string got;
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
        dlq_printHdr(nullptr);
        dlq_printHdr(heap);
        dlq_printHdr(&q_);
        dlq_printHdr(&recs_[1].qhdr);
        dlq_printHdr(&recs_[2].qhdr);
        dlq_printHdr(&unused.qhdr);
        dlq_printHdr(&invalid.qhdr);
        got = log.text();
    }
    dlq_destroyQue(heap);

    // q_ holds just record 1, so both links of the header name the record and both links of the
    // record name the header. A Rec and its qhdr share one address, which lets &recs_[1] stand for
    // the node.
    std::string want = std::string("\ndlq: NULL hdr") + line("dhdr node", heap, heap, heap) +
                       line("shdr node", &q_, &recs_[1], &recs_[1]) + line("data node", &recs_[1], &q_, &q_) +
                       line("deleted       ", &recs_[2], nullptr, nullptr) +
                       line("unused        ", &unused, nullptr, nullptr) +
                       line("invalid       ", &invalid, nullptr, nullptr);
    EXPECT_EQ(got, want);
}

TEST_F(DlqDumpTest, NothingBelowDebugLevel) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    fill(&q_, {1});
    dlq_printHdr(&recs_[1].qhdr);
    dlq_printHdr(nullptr);
    EXPECT_EQ(log.text(), "");
}

// Unlinking a node that is on no queue has no links to follow: reported, nothing changes.
TEST_F(DlqTest, UnlinkingAnUnlinkedNodeIsReported) {
    fill(&q_, {1});
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    dlq_remove(&recs_[2].qhdr);  // never queued
    EXPECT_TRUE(log.contains("function 'dlq_remove'")) << log.text();
    log.clear();
    // Record 4, the one to be replaced, is on no queue, so record 3 must not become linked either.
    dlq_swap(&recs_[3].qhdr, &recs_[4].qhdr);
    EXPECT_TRUE(log.contains("function 'dlq_swap'")) << log.text();
    EXPECT_FALSE(dlq_onQueue(&recs_[3].qhdr));
    expect_order(&q_, {1});
}

// In threaded mode every change runs under the global lock: threads that move nodes between
// shared queues at the same time lose none and leave both rings intact.
TEST(DlqThreaded, ConcurrentChangesKeepTheRings) {
    ASSERT_EQ(thd_init(), NO_ERR);
    char *argv[] = {const_cast<char *>("dlq-test"), nullptr};
    qmx_settings_init(true, false, false, 1, argv);
    qmx_settings_set_initialized(true);
    // Without threaded mode the changes below would not be locked, so the test stops here if it is
    // off.
    ASSERT_TRUE(qmx_threads_enabled());

    constexpr int kThreads = 6;
    constexpr int kNodes = 300;
    // Sized once, since the queues point into this storage and growing the vector would move the
    // records.
    std::vector<Rec> recs(kThreads * kNodes);
    dlq_hdr_t shared;
    dlq_hdr_t other;
    dlq_createSQue(&shared);
    dlq_createSQue(&other);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            dlq_hdr_t mine;
            dlq_createSQue(&mine);
            for (int k = 0; k < kNodes; ++k) {
                // Each thread fills its own slice, for t = 2 the records 600 to 899, so no two
                // threads enqueue the same new record.
                Rec &r = recs[t * kNodes + k];
                r.id = t * kNodes + k;
                dlq_enque(&r.qhdr, &shared);
                // Runs for k = 0, 3, up to 297, so at most 100 times a thread. The node that comes
                // back may be from another thread's slice.
                if (k % 3 == 0) {
                    if (dlq_hdr_t *n = dlq_deque(&shared)) {
                        dlq_enque(n, &mine);
                    }
                }
            }
            // mine ends with the thread, so its nodes must move to a queue that outlives it.
            dlq_block_enque(&mine, &other);
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    // However the threads interleave, the two queues together must hold 6 * 300 = 1800 nodes.
    EXPECT_EQ(dlq_count(&shared) + dlq_count(&other), static_cast<uint32_t>(kThreads * kNodes));
    EXPECT_EQ(ids_forward(&shared).size(), dlq_count(&shared));
    EXPECT_EQ(ids_backward(&other).size(), dlq_count(&other));
    while (dlq_deque(&shared)) {
    }
    while (dlq_deque(&other)) {
    }

    // Settings and thread state are shared by the whole process, so they are put back for the
    // tests that follow.
    qmx_settings_cleanup();
    qmx_settings_set_initialized(false);
    thd_cleanup(true);
    thd_cleanup(false);
}

}  // namespace
