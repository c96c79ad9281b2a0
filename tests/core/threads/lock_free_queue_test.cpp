#include "core/threads/lock_free_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct ParamRecord {
    int32_t index;
    float value;
};
static_assert(sizeof(ParamRecord) == 8);

TEST(LockFreeQueue, SmallPoolAtItsLimitHoldsThirtyRecords) {
    // Node 0 heads the free list and one node is the dummy.
    LockFreeQueue<ParamRecord> q(32, 32);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(q.push({i, float(i)})) << i;
    EXPECT_FALSE(q.push({30, 30.f}));
    EXPECT_EQ(q.nodeCount(), 32);

    // A pop frees one node for the next push.
    ParamRecord r{};
    ASSERT_TRUE(q.pop(r));
    EXPECT_EQ(r.index, 0);
    EXPECT_TRUE(q.push({31, 31.f}));
    EXPECT_FALSE(q.push({32, 32.f}));
}

TEST(LockFreeQueue, GrowsByDoublingOnce) {
    LockFreeQueue<ParamRecord> q(1024, 0);
    EXPECT_EQ(q.nodeCount(), 1024);
    std::vector<int32_t> counts;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(q.push({i, 0.5f * float(i)}));
        if (counts.empty() || counts.back() != q.nodeCount())
            counts.push_back(q.nodeCount());
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{1024, 2048}));
    for (int i = 0; i < 1500; ++i) {
        ParamRecord r{};
        ASSERT_TRUE(q.pop(r));
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.value, 0.5f * float(i));
    }
    EXPECT_EQ(q.nodeCount(), 2048);
}

TEST(LockFreeQueue, LimitOutsideRangeMeansMaximum) {
    struct Case {
        int32_t limit;
        int32_t expected;
    };
    for (Case c : {Case{0, 65536}, Case{70000, 65536}, Case{-3, 65536}, Case{65536, 65536}, Case{65535, 65535},
                   Case{32, 32}}) {
        LockFreeQueue<int32_t> q(32, c.limit);
        EXPECT_EQ(q.nodeLimit(), c.expected) << c.limit;
    }
}

TEST(LockFreeQueue, FillsTheWholeIndexRange) {
    LockFreeQueue<int32_t> q(1024, 0);
    int pushed = 0;
    while (q.push(pushed))
        ++pushed;
    EXPECT_EQ(pushed, 65536 - 2);
    EXPECT_EQ(q.nodeCount(), 65536);
    int32_t v = -1;
    for (int i = 0; i < pushed; ++i) {
        ASSERT_TRUE(q.pop(v));
        ASSERT_EQ(v, i);
    }
    EXPECT_FALSE(q.pop(v));
}

TEST(LockFreeQueue, EmptyPopLeavesQueueUsable) {
    LockFreeQueue<ParamRecord> q(32, 0);
    ParamRecord r{7, 7.f};
    EXPECT_FALSE(q.pop(r));
    EXPECT_EQ(r.index, 7);  // untouched
    EXPECT_TRUE(q.push({1, 2.f}));
    EXPECT_TRUE(q.pop(r));
    EXPECT_EQ(r.index, 1);
    EXPECT_FALSE(q.pop(r));
    // Many push/pop cycles recycle the same few nodes without growing.
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(q.push({i, 0.f}));
        ASSERT_TRUE(q.pop(r));
        ASSERT_EQ(r.index, i);
    }
    EXPECT_EQ(q.nodeCount(), 32);
}

TEST(LockFreeQueue, EmptyAgreesWithPop) {
    // Runs that leave the dummy node in the first segment, at its edge, and
    // beyond it after the pool grew; then many recycled nodes.
    for (const int run : {1, 2, 30, 31, 32, 33, 100, 1500}) {
        LockFreeQueue<ParamRecord> q(32, 0);
        ParamRecord r{};
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(q.empty()) << run;
            for (int i = 0; i < run; ++i) {
                ASSERT_TRUE(q.push({i, 0.f}));
                ASSERT_FALSE(q.empty()) << run << " " << i;
            }
            for (int i = 0; i < run; ++i) {
                ASSERT_FALSE(q.empty()) << run << " " << i;
                ASSERT_TRUE(q.pop(r));
                ASSERT_EQ(r.index, i);
            }
            EXPECT_TRUE(q.empty()) << run;
            EXPECT_FALSE(q.pop(r)) << run;
        }
    }
}

TEST(LockFreeQueueStress, ConsumerLookingFirstMissesNothing) {
    LockFreeQueue<ParamRecord> q(32, 0);
    constexpr int count = 20000;
    std::thread producer([&q] {
        for (int i = 0; i < count; ++i)
            while (!q.push({i, 0.f})) {
            }
    });
    int next = 0;
    bool inOrder = true;
    ParamRecord r{};
    while (next < count && inOrder) {
        if (q.empty())
            continue;
        // The only consumer: what it saw waiting is still there.
        inOrder = q.pop(r) && r.index == next;
        ++next;
    }
    producer.join();
    EXPECT_TRUE(inOrder) << next;
    EXPECT_TRUE(q.empty());
}

TEST(LockFreeQueue, LargerRecordsKeepTheirBytes) {
    struct Big {
        uint8_t bytes[13];
    };
    LockFreeQueue<Big> q(32, 0);
    for (int i = 0; i < 40; ++i) {
        Big b{};
        for (int k = 0; k < 13; ++k)
            b.bytes[k] = uint8_t(i * 13 + k);
        ASSERT_TRUE(q.push(b));
    }
    for (int i = 0; i < 40; ++i) {
        Big b{};
        ASSERT_TRUE(q.pop(b));
        for (int k = 0; k < 13; ++k)
            ASSERT_EQ(b.bytes[k], uint8_t(i * 13 + k));
    }
}

// Several producers push tagged sequence numbers while one consumer pops:
// every record arrives exactly once and each producer's records stay in order.
// The pool starts small so that growth races with pushes and pops.
TEST(LockFreeQueueStress, ManyProducersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 60000;
    LockFreeQueue<ParamRecord> q(32, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPerProducer; ++i)
                while (!q.push({p, float(i)}))
                    std::this_thread::yield();
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    bool inOrder = true;
    go.store(true);
    while (received < kProducers * kPerProducer) {
        ParamRecord r{};
        if (!q.pop(r)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GE(r.index, 0);
        ASSERT_LT(r.index, kProducers);
        if (int(r.value) != next[size_t(r.index)])
            inOrder = false;
        next[size_t(r.index)] = int(r.value) + 1;
        ++received;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(inOrder);
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[size_t(p)], kPerProducer);
    ParamRecord r{};
    EXPECT_FALSE(q.pop(r));
}

// Producers and two consumers at once, with a full-ish pool: the multiset of
// popped values equals the pushed one.
TEST(LockFreeQueueStress, ProducersAndConsumersTogether) {
    constexpr int kProducers = 3;
    constexpr int kConsumers = 2;
    constexpr int kPerProducer = 40000;
    LockFreeQueue<int32_t> q(32, 256);
    std::atomic<int> consumed{0};
    std::vector<std::vector<int32_t>> seen(kConsumers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                while (!q.push(p * kPerProducer + i))
                    std::this_thread::yield();
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            int32_t v;
            while (consumed.load() < kProducers * kPerProducer) {
                if (q.pop(v)) {
                    seen[size_t(c)].push_back(v);
                    consumed.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<int32_t> all;
    for (auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kProducers * kPerProducer));
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], int32_t(i));
    EXPECT_LE(q.nodeCount(), 256);
}

}  // namespace
