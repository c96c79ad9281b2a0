#pragma once
// The operating system's id of the calling thread, as other modules and
// processes see it.
#include <cstdint>

std::int32_t currentThreadId();
