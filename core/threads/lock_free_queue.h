#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/threads/lock.h"

// Link words: bits 0-15 a node index (0 = none), bits 16-31 a tag that every
// update advances, so a compare-and-swap fails when the node was recycled in
// between (ABA).
namespace lockfree {
constexpr uint32_t indexOf(uint32_t word) { return word & 0xFFFFu; }
constexpr uint32_t tagOf(uint32_t word) { return word >> 16; }
constexpr uint32_t makeWord(uint32_t tag, uint32_t index) { return (tag << 16) | (index & 0xFFFFu); }
// The word that replaces `word` when it is updated to point at `index`.
constexpr uint32_t advance(uint32_t word, uint32_t index) { return makeWord((tagOf(word) + 1) & 0xFFFFu, index); }
}  // namespace lockfree

// Pool of queue nodes addressed by 16-bit indices. Node 0 is never handed
// out: its link word is the head of the lock-free free list. The pool grows
// by doubling under a lock up to its limit; storage lives in fixed segments
// that never move, so other threads may read nodes while it grows.
template <typename Record>
class LockFreeNodePool {
    static_assert(std::is_trivially_copyable_v<Record>, "records are copied as raw words");
    static_assert(std::is_default_constructible_v<Record>);

public:
    static constexpr int32_t kMaxNodes = 65536;

    struct Node {
        static constexpr size_t kWords = (sizeof(Record) + 3) / 4;
        std::atomic<uint32_t> link{0};
        // Payload words are atomics: a consumer may read a node that a producer
        // is refilling after a lost race; that read is discarded when its
        // compare-and-swap fails, but it must not be a data race.
        std::array<std::atomic<uint32_t>, kWords> payload{};

        void store(const Record& record) {
            uint32_t words[kWords] = {};
            std::memcpy(words, &record, sizeof(Record));
            for (size_t k = 0; k < kWords; ++k)
                payload[k].store(words[k], std::memory_order_relaxed);
        }
        Record load() const {
            uint32_t words[kWords];
            for (size_t k = 0; k < kWords; ++k)
                words[k] = payload[k].load(std::memory_order_relaxed);
            Record record;
            std::memcpy(&record, words, sizeof(Record));
            return record;
        }
    };

    // limit: clamped to 2..65536; initialNodes: clamped to 2..limit.
    LockFreeNodePool(int32_t initialNodes, int32_t limit)
        : limit_(std::clamp(limit, 2, kMaxNodes)), growthLock_(std::make_unique<WindowsCriticalSection>()) {
        grow(std::clamp(initialNodes, 2, limit_));
    }
    LockFreeNodePool(const LockFreeNodePool&) = delete;
    LockFreeNodePool& operator=(const LockFreeNodePool&) = delete;

    // A free node with its index bits cleared, growing the pool when the free
    // list is empty; 0 when the pool is full.
    uint32_t allocate() {
        if (uint32_t i = popFree())
            return i;
        return grow(0);
    }

    // Extends the pool to `count` nodes (or doubles it when 0) and returns one
    // new node for the caller (0 on the first growth, or when full).
    uint32_t grow(int32_t count) {
        if (size_.load() >= limit_)
            return 0;  // full: no lock taken
        std::lock_guard<ILock> guard(*growthLock_);
        int32_t s = size_.load();  // re-read: another thread may have grown it
        if (s > 0)
            if (uint32_t i = popFree())
                return i;
        if (s >= limit_)
            return 0;
        int32_t n = count > s ? std::min(count, limit_) : std::min(2 * s, limit_);
        ensureSegments(n);
        node(uint32_t(s)).link.store(0);
        size_.store(n);
        for (int32_t i = s + 1; i < n; ++i)
            release(uint32_t(i));
        return uint32_t(s);
    }

    void release(uint32_t i) {
        std::atomic<uint32_t>& head = node(0).link;
        std::atomic<uint32_t>& link = node(i).link;
        // The node keeps its own tag sequence while it sits on the free list,
        // so a stale compare-and-swap on its link can never match again.
        uint32_t own = (lockfree::tagOf(link.load()) + 1) & 0xFFFFu;
        uint32_t h = head.load();
        for (;;) {
            link.store(lockfree::makeWord(own, lockfree::indexOf(h)));
            if (head.compare_exchange_weak(h, lockfree::advance(h, i)))
                return;
        }
    }

    Node& node(uint32_t i) const {
        if (i < kFirstSegment)
            return segments_[0].load(std::memory_order_acquire)[i];
        int width = std::bit_width(i);
        return segments_[width - 5].load(std::memory_order_acquire)[i - (1u << (width - 1))];
    }

    int32_t nodeCount() const { return size_.load(); }
    int32_t limit() const { return limit_; }

private:
    // Segment 0 holds nodes 0-31, segment k >= 1 holds [32 << (k-1), 32 << k).
    static constexpr uint32_t kFirstSegment = 32;
    static constexpr int kSegments = 12;
    static constexpr uint32_t segmentSize(int k) { return k == 0 ? kFirstSegment : kFirstSegment << (k - 1); }
    static constexpr uint32_t segmentStart(int k) { return k == 0 ? 0 : kFirstSegment << (k - 1); }

    uint32_t popFree() {
        std::atomic<uint32_t>& head = node(0).link;
        uint32_t h = head.load();
        for (;;) {
            uint32_t i = lockfree::indexOf(h);
            if (i == 0)
                return 0;
            uint32_t next = lockfree::indexOf(node(i).link.load());
            if (head.compare_exchange_weak(h, lockfree::advance(h, next))) {
                std::atomic<uint32_t>& link = node(i).link;
                link.store(lockfree::makeWord(lockfree::tagOf(link.load()), 0));
                return i;
            }
        }
    }

    // Called under the growth lock.
    void ensureSegments(int32_t n) {
        for (int k = 0; k < kSegments && segmentStart(k) < uint32_t(n); ++k) {
            if (!owned_[k]) {
                owned_[k] = std::make_unique<Node[]>(segmentSize(k));
                segments_[k].store(owned_[k].get(), std::memory_order_release);
            }
        }
    }

    std::atomic<int32_t> size_{0};
    const int32_t limit_;
    std::array<std::atomic<Node*>, kSegments> segments_{};
    std::array<std::unique_ptr<Node[]>, kSegments> owned_;
    std::unique_ptr<CriticalSection> growthLock_;
};

// Multi-producer, multi-consumer FIFO of small fixed records (the Michael and
// Scott queue on compare-and-swap). push and pop never block each other; only
// growing the node pool takes a lock, and after the pool has reached its
// working size nothing allocates.
template <typename Record>
class LockFreeQueue {
public:
    using Pool = LockFreeNodePool<Record>;

    // A limit of 0 or outside 1..65535 means 65536.
    explicit LockFreeQueue(int32_t initialNodes = 1024, int32_t limit = Pool::kMaxNodes)
        : pool_(initialNodes, limit > 0 && limit < Pool::kMaxNodes ? limit : Pool::kMaxNodes) {
        uint32_t dummy = pool_.allocate();
        head_.store(lockfree::makeWord(0, dummy));
        tail_.store(lockfree::makeWord(0, dummy));
    }
    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    // False when no node can be had (pool at its limit and none free); the
    // record is then dropped.
    bool push(const Record& record) {
        uint32_t i = pool_.allocate();
        if (i == 0)
            return false;
        pool_.node(i).store(record);
        for (;;) {
            uint32_t t = tail_.load();
            uint32_t l = pool_.node(lockfree::indexOf(t)).link.load();
            if (t != tail_.load())
                continue;
            if (lockfree::indexOf(l) != 0) {
                // The tail lags behind: help it along.
                tail_.compare_exchange_strong(t, lockfree::advance(t, lockfree::indexOf(l)));
                continue;
            }
            if (pool_.node(lockfree::indexOf(t)).link.compare_exchange_strong(l, lockfree::advance(l, i))) {
                tail_.compare_exchange_strong(t, lockfree::advance(t, i));
                return true;
            }
        }
    }

    // True when a pop now would find nothing: read inline, so the usual empty
    // queue of a process call costs no call. A record pushed meanwhile waits
    // for the next look, as it would for a pop.
    bool empty() const {
        const uint32_t h = head_.load();
        return lockfree::indexOf(h) == lockfree::indexOf(tail_.load())
            && lockfree::indexOf(pool_.node(lockfree::indexOf(h)).link.load()) == 0;
    }

    // False when the queue is empty.
    bool pop(Record& out) {
        for (;;) {
            uint32_t h = head_.load();
            uint32_t t = tail_.load();
            uint32_t l = pool_.node(lockfree::indexOf(h)).link.load();
            if (h != head_.load())
                continue;
            uint32_t next = lockfree::indexOf(l);
            if (lockfree::indexOf(h) == lockfree::indexOf(t)) {
                if (next == 0)
                    return false;
                tail_.compare_exchange_strong(t, lockfree::advance(t, next));
                continue;
            }
            if (next == 0)
                continue;
            // Read before the head moves: afterwards the node may be reused.
            Record record = pool_.node(next).load();
            if (head_.compare_exchange_strong(h, lockfree::advance(h, next))) {
                pool_.release(lockfree::indexOf(h));
                out = record;
                return true;
            }
        }
    }

    int32_t nodeCount() const { return pool_.nodeCount(); }
    int32_t nodeLimit() const { return pool_.limit(); }

private:
    alignas(64) std::atomic<uint32_t> head_{0};
    Pool pool_;
    alignas(64) std::atomic<uint32_t> tail_{0};
};
