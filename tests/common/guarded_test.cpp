#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorlana {
namespace {

constexpr LockRank kOuter{1, "outer"};
constexpr LockRank kInner{2, "inner"};

#ifdef NDEBUG
#define SKIP_WITHOUT_CHECKS() GTEST_SKIP() << "release builds keep no lock record"
#else
#define SKIP_WITHOUT_CHECKS() (void)0
#endif

TEST(Guarded, RanksTakenInOrderAndRetakenAfterReleaseAreAccepted) {
    Guarded<int> outer(kOuter, 1);
    Guarded<int> inner(kInner, 2);
    Guarded<int> unranked(3);
    {
        auto a = outer.lock();
        auto b = inner.lock();
        auto c = unranked.lock();  // unranked locks are not part of the order
        outer.assert_held();
        inner.assert_held();
        *b += *a + *c;
    }
    {
        // The inner lock alone, then the outer one once the inner one is released.
        auto b = inner.lock();
        b.unlock();
        auto a = outer.lock();
        EXPECT_EQ(inner.get(), 6);  // get() takes the inner lock under the outer one
    }
    {
        // Released in the order taken, not only last-in first-out.
        auto a = outer.lock();
        auto b = inner.lock();
        a.unlock();
        b.unlock();
        auto again = outer.lock();
    }
    outer.set(4);
    EXPECT_EQ(outer.get(), 4);
}

TEST(GuardedDeathTest, ALockTakenOutOfOrderStopsTheProgram) {
    SKIP_WITHOUT_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded<int> outer(kOuter, 0);
    Guarded<int> inner(kInner, 0);
    EXPECT_DEATH(
        {
            auto b = inner.lock();
            auto a = outer.lock();
        },
        "lock order: outer \\(1\\) taken while inner \\(2\\) is held");
    // The same lock twice on one thread would hang on the mutex; it stops instead.
    EXPECT_DEATH(
        {
            auto a = outer.lock();
            (void)outer.get();
        },
        "lock order: outer \\(1\\) taken while outer \\(1\\) is held");
    // A lock moved into another handle is still held by the thread.
    EXPECT_DEATH(
        {
            auto b = inner.lock();
            auto moved = std::move(b);
            auto a = outer.lock();
        },
        "outer \\(1\\) taken while inner \\(2\\) is held");
}

TEST(GuardedDeathTest, AssertHeldStopsWhereTheLockIsNotHeldByThisThread) {
    SKIP_WITHOUT_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded<int> outer(kOuter, 0);
    EXPECT_DEATH(outer.assert_held(), "lock order: outer \\(1\\) is not held here");
    EXPECT_DEATH(
        {
            auto a = outer.lock();
            a.unlock();
            outer.assert_held();
        },
        "outer \\(1\\) is not held here");
    // Held by another thread is not held here.
    EXPECT_DEATH(
        {
            auto a = outer.lock();
            std::thread([&] { outer.assert_held(); }).join();
        },
        "outer \\(1\\) is not held here");
}

}  // namespace
}  // namespace vorlana
