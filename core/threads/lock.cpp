#include "core/threads/lock.h"

std::unique_ptr<CriticalSection> CriticalSection::create() {
    return std::make_unique<WindowsCriticalSection>();
}
