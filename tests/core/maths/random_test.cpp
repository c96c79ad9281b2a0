// The system's own generator: the classic 15-bit LCG, seedable and never
// reseeded on its own.
#include "core/maths/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(RandomGenerator, KnownSequenceFromSeedOne)
{
    // state = state * 214013 + 2531011, output bits 16..30.
    RandomGenerator g;
    const std::int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (std::int32_t e : expected)
        EXPECT_EQ(g.next(), e);
}

TEST(RandomGenerator, MatchesIndependentRecurrenceAndStaysInRange)
{
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        RandomGenerator g(seed);
        std::uint64_t s = seed;
        int seenHigh = 0;
        for (int i = 0; i < 100000; ++i) {
            s = (s * 214013u + 2531011u) % 4294967296u;
            const std::int32_t v = g.next();
            ASSERT_EQ(v, static_cast<std::int32_t>((s >> 16) & 0x7fff));
            ASSERT_GE(v, 0);
            ASSERT_LE(v, RandomGenerator::maximum);
            seenHigh += v > 30000;
        }
        EXPECT_GT(seenHigh, 0);
    }
}

TEST(RandomGenerator, SeedReproducesTheSequence)
{
    RandomGenerator a(777), b(1);
    std::vector<std::int32_t> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(a.next());
    b.seed(777);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(b.next(), first[i]);
}

TEST(SharedRandom, SeededSharedGeneratorFollowsTheSameRecurrence)
{
    seedSharedRandom(99);
    RandomGenerator reference(99);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sharedRandom(), reference.next());
}

TEST(SharedRandom, ConcurrentCallersNeverShareAValue)
{
    // Each call consumes exactly one step of the sequence, whatever the threads.
    seedSharedRandom(5);
    constexpr int perThread = 20000;
    std::vector<std::int32_t> results[4];
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r] {
            for (int i = 0; i < perThread; ++i)
                r.push_back(sharedRandom());
        });
    for (auto& t : threads)
        t.join();
    RandomGenerator after(5);
    for (int i = 0; i < 4 * perThread; ++i)
        after.next();
    // The shared state has advanced by exactly the number of calls.
    EXPECT_EQ(sharedRandom(), after.next());
}

} // namespace
