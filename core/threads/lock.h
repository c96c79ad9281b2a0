#pragma once

#include <memory>
#include <mutex>

// The lock interface. It has the BasicLockable shape, so std::lock_guard and
// std::unique_lock work on any ILock as well.
class ILock {
public:
    virtual ~ILock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// A lock that its owner thread may enter again while holding it.
class CriticalSection : public ILock {
public:
    static std::unique_ptr<CriticalSection> create();

    void lock() override { enter(); }
    void unlock() override { leave(); }
    virtual void enter() = 0;
    virtual void leave() = 0;
};

// Recursive critical section; on this platform a recursive mutex.
class WindowsCriticalSection final : public CriticalSection {
public:
    WindowsCriticalSection() = default;
    WindowsCriticalSection(const WindowsCriticalSection&) = delete;
    WindowsCriticalSection& operator=(const WindowsCriticalSection&) = delete;

    void enter() override { mutex_.lock(); }
    void leave() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Base of objects that are themselves a lock: owns one critical section.
class LockedObject : public ILock {
public:
    LockedObject() : section_(CriticalSection::create()) {}
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;

    void lock() override { section_->enter(); }
    void unlock() override { section_->leave(); }

private:
    std::unique_ptr<CriticalSection> section_;
};

// Unlocks on scope exit. The owner locks first, then creates the guard; a
// null lock is allowed and does nothing.
class LockGuard {
public:
    explicit LockGuard(ILock* lock) : lock_(lock) {}
    ~LockGuard() {
        if (lock_)
            lock_->unlock();
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    ILock* lock_;
};
