#pragma once

#include <cstdint>
#include <memory>

// A millisecond stopwatch on the platform's monotonic clock. The clock wraps
// at 2^32; differences are taken modulo 2^32, so a wrap between start and
// now still gives the small positive difference.
class IntervalTimer {
public:
    static std::unique_ptr<IntervalTimer> create();
    virtual ~IntervalTimer() = default;

    virtual int32_t elapsedMs() = 0;
    // Starts again from now and returns the new start time.
    virtual int32_t restart() = 0;
};

class WindowsIntervalTimer final : public IntervalTimer {
public:
    WindowsIntervalTimer();

    int32_t elapsedMs() override;
    int32_t restart() override;

    // (now - start) modulo 2^32, as a signed value.
    static int32_t difference(uint32_t now, uint32_t start) { return static_cast<int32_t>(now - start); }

private:
    uint32_t start_;
};
