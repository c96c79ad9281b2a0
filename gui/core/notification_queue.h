#pragma once
// A cross-thread channel of {code, value} payloads: the lock-free
// multi-producer queue with a pool of 1024 nodes growing up to 65536.
#include <cstdint>

#include "core/threads/lock_free_queue.h"

namespace gui {

struct NotificationPayload
{
    std::int32_t code = 0;
    std::int32_t value = 0;
};

class NotificationQueue : public LockFreeQueue<NotificationPayload>
{
public:
    NotificationQueue() : LockFreeQueue<NotificationPayload>(1024, 65536) {}
};

} // namespace gui
