#include "core/maths/static_tables.h"

#include "core/maths/numeric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> journal;

#define STEP(tag)                                               \
    void build_##tag() { journal.push_back("build " #tag); }   \
    void destroy_##tag() { journal.push_back("destroy " #tag); }
STEP(a)
STEP(b)
STEP(c)
STEP(d)
#undef STEP

} // namespace

TEST(StaticTableRegistry, BuildsInOrderAndDestroysInReverse)
{
    journal.clear();
    StaticTableRegistry registry;
    // Registered out of order, as translation units would be.
    ASSERT_TRUE(registry.add({StaticTableOrder::editorGradients, "d", build_d, destroy_d}));
    ASSERT_TRUE(registry.add({StaticTableOrder::fastExp2Mantissas, "b", build_b, destroy_b}));
    ASSERT_TRUE(registry.add({StaticTableOrder::resourceOverrides, "a", build_a, destroy_a}));
    ASSERT_TRUE(registry.add({StaticTableOrder::fastExp2Mantissas, "a2", nullptr, destroy_c}));

    registry.buildAll();
    registry.buildAll(); // once only
    EXPECT_TRUE(registry.isBuilt());
    EXPECT_FALSE(registry.add({StaticTableOrder::last, "late", build_c, nullptr}));
    registry.destroyAll();
    registry.destroyAll();
    EXPECT_FALSE(registry.isBuilt());

    const std::vector<std::string> expected = {"build a", "build b", "build d",
                                               "destroy d", "destroy b", "destroy c", "destroy a"};
    EXPECT_EQ(journal, expected);
    // Ties are ordered by name.
    EXPECT_EQ(registry.find("a2"), 1);
    EXPECT_EQ(registry.find("b"), 2);
    EXPECT_EQ(registry.find("missing"), -1);
}

TEST(StaticTableRegistry, RefusesStepsBeyondCapacity)
{
    StaticTableRegistry registry;
    for (int i = 0; i < StaticTableRegistry::capacity; ++i)
        ASSERT_TRUE(registry.add({StaticTableOrder::last, "s", nullptr, nullptr}));
    EXPECT_FALSE(registry.add({StaticTableOrder::last, "s", nullptr, nullptr}));
    EXPECT_EQ(registry.size(), StaticTableRegistry::capacity);
}

TEST(StaticTableRegistry, LibraryTablesAreBuiltBeforeMain)
{
    EXPECT_TRUE(staticTables().isBuilt());
    EXPECT_GE(staticTables().find("fastExp2Mantissas"), 0);
    // 2^(1024/2048) = sqrt 2, whose mantissa field is 0x6A09E667F3BCD (rounded).
    EXPECT_NEAR(static_cast<double>(fastExp2Mantissas[1024]), 0x6A09E667F3BCDull, 1.0);
    EXPECT_EQ(fastExp2Mantissas[0], 0u);
}
