#include "core/threads/lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, OwnerMayEnterAgainAndOthersWait) {
    auto cs = CriticalSection::create();
    int counter = 0;
    cs->lock();
    cs->enter();  // recursive
    std::thread other([&] {
        for (int i = 0; i < 1000; ++i) {
            std::lock_guard<ILock> g(*cs);
            ++counter;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        cs->enter();
        ++counter;
        cs->leave();
    }
    cs->leave();
    cs->unlock();
    other.join();
    EXPECT_EQ(counter, 2000);
}

class Guarded : public LockedObject {
public:
    int value = 0;
};

TEST(LockedObject, IsItsOwnLockAndGuardUnlocks) {
    Guarded g;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) {
            g.lock();
            LockGuard guard(&g);
            ++g.value;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        g.lock();
        LockGuard guard(&g);
        ++g.value;
    }
    t.join();
    EXPECT_EQ(g.value, 2000);
    // The guard released every lock: another thread can take it now.
    std::thread([&] {
        g.lock();
        g.unlock();
    }).join();
    LockGuard none(nullptr);
}

}  // namespace
