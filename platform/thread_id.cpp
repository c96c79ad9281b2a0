/*
 * Asks the kernel for the thread id by a raw system call.
 */
#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

std::int32_t currentThreadId()
{
    return static_cast<std::int32_t>(::syscall(SYS_gettid));
}
