#include "core/threads/async_event_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "support/alloc_hook.h"

namespace {

struct Received {
    std::thread::id thread;
    AsyncEventQueue* queue;
    int32_t id;
    intptr_t parameter;
};

// Records what a queue delivers, read from the sender as handlers do.
void record(AsyncEventQueue& q, std::vector<Received>& log) {
    q.event.addHandler([&log](void* sender) {
        auto* s = static_cast<AsyncEventQueue*>(sender);
        log.push_back({std::this_thread::get_id(), s, s->lastId(), s->lastParameter()});
    });
}

TEST(AsyncEventQueue, DeliversOnlyWhenTheCreatingThreadPumps) {
    auto q = AsyncEventQueue::create();
    std::vector<Received> log;
    record(*q, log);
    EXPECT_TRUE(q->post(2, 77));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].queue, q.get());
    EXPECT_EQ(log[0].id, 2);
    EXPECT_EQ(log[0].parameter, 77);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 0);
}

TEST(AsyncEventQueue, WorkerPostsArriveOnCreatingThreadInOrder) {
    auto q = AsyncEventQueue::create();
    std::vector<Received> log;
    record(*q, log);
    constexpr int kCount = 5000;
    int dummy = 0;
    const intptr_t pointer = reinterpret_cast<intptr_t>(&dummy);
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            while (!q->post(i, pointer + i))
                std::this_thread::yield();
    });
    // Pump while the worker posts, as an event loop would.
    while (log.size() < size_t(kCount)) {
        AsyncEventQueue::pumpThread();
        std::this_thread::yield();
    }
    worker.join();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(log[size_t(i)].id, i);
        ASSERT_EQ(log[size_t(i)].parameter, pointer + i);
        ASSERT_EQ(log[size_t(i)].thread, std::this_thread::get_id());
    }
}

TEST(AsyncEventQueue, SeveralWorkersKeepEachOnesOrder) {
    auto q = AsyncEventQueue::create();
    std::vector<Received> log;
    record(*q, log);
    constexpr int kWorkers = 4, kEach = 2000;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                while (!q->post(w, i))
                    std::this_thread::yield();
        });
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(AsyncEventQueue::pumpThread(), kWorkers * kEach);
    std::vector<intptr_t> next(kWorkers, 0);
    for (const Received& r : log) {
        ASSERT_EQ(r.parameter, next[size_t(r.id)]);
        ++next[size_t(r.id)];
    }
}

TEST(AsyncEventQueue, TwoQueuesOnOneThreadShareThePostingOrder) {
    int32_t before = AsyncEventQueue::liveCount();
    auto a = AsyncEventQueue::create();
    auto b = AsyncEventQueue::create();
    EXPECT_EQ(AsyncEventQueue::liveCount(), before + 2);
    std::vector<Received> log;
    record(*a, log);
    record(*b, log);
    a->post(1, 10);
    b->post(2, 20);
    a->post(3, 30);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].queue, a.get());
    EXPECT_EQ(log[1].queue, b.get());
    EXPECT_EQ(log[2].queue, a.get());
    EXPECT_EQ(log[2].id, 3);
    a.reset();
    EXPECT_EQ(AsyncEventQueue::liveCount(), before + 1);
    b.reset();
    EXPECT_EQ(AsyncEventQueue::liveCount(), before);
}

TEST(AsyncEventQueue, NothingIsDeliveredAfterDestruction) {
    std::vector<Received> log;
    auto survivor = AsyncEventQueue::create();
    record(*survivor, log);
    {
        auto doomed = AsyncEventQueue::create();
        doomed->event.addHandler([](void*) { ADD_FAILURE() << "delivered after destruction"; });
        std::thread worker([&] {
            for (int i = 0; i < 100; ++i)
                doomed->post(i, i);
        });
        worker.join();
        survivor->post(99, 99);
    }
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, 99);
}

TEST(AsyncEventQueue, QueuesOfAnotherThreadAreNotPumpedHere) {
    std::atomic<int> delivered{0};
    std::unique_ptr<AsyncEventQueue> q;
    std::thread owner([&] {
        q = AsyncEventQueue::create();
        q->event.addHandler([&](void*) { delivered.fetch_add(1); });
    });
    owner.join();
    q->post(1, 1);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 0);
    EXPECT_EQ(delivered.load(), 0);
    q.reset();
}

TEST(AsyncEventQueue, MessagesPostedByHandlersWaitForTheNextPump) {
    auto q = AsyncEventQueue::create();
    std::vector<int32_t> ids;
    q->event.addHandler([&](void* sender) {
        auto* s = static_cast<AsyncEventQueue*>(sender);
        ids.push_back(s->lastId());
        if (s->lastId() < 3)
            s->post(s->lastId() + 1, 0);  // would loop forever if delivered at once
    });
    q->post(0, 0);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 0);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(AsyncEventQueue, WakeHandleSignalsWaitingMessages) {
    auto q = AsyncEventQueue::create();
    int fd = AsyncEventQueue::threadWakeHandle();
    ASSERT_GE(fd, 0);
    AsyncEventQueue::pumpThread();
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    std::thread([&] { q->post(5, 6); }).join();
    EXPECT_TRUE(readable());
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 1);
    EXPECT_FALSE(readable());
}

TEST(AsyncEventQueue, PostingAllocatesNothing) {
    auto q = AsyncEventQueue::create();
    size_t allocations = 1;
    std::thread worker([&] {
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            q->post(i, i);
        allocations = counter.count();
    });
    worker.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(AsyncEventQueue::pumpThread(), 100);
}

}  // namespace
