#pragma once
// Ring-buffer delay lines: integer, linear fractional and allpass fractional
// reads over a power-of-two ring, and a graph filter around one.
#include <cstdint>

#include "dsp/graph/wave.h"

namespace wave {

// Read side shared by every delay line implementation.
class AbstractDelay
{
public:
    // out[i] = the sample written delay + count - i samples before the write position.
    virtual void read(int delay, float* out, int count) = 0;
    // Per-sample delays in samples, linear interpolation.
    virtual void readFractional(const float* delays, float* out, int count) = 0;
    // Per-sample delays, first-order allpass interpolation; state holds the previous output.
    virtual void readAllpass(const float* delays, float* out, float& state, int count) = 0;
    virtual ~AbstractDelay() = default;
};

class Delay : public Component, public AbstractDelay, public DynamicMaxBlockSizeListener
{
public:
    Delay(Environment* environment, int maxDelay);
    ~Delay() override;

    Delay(const Delay&) = delete;
    Delay& operator=(const Delay&) = delete;

    void write(const float* samples, int count);
    // Writes count copies of value.
    void writeConstant(float value, int count);
    void read(int delay, float* out, int count) override;
    void readFractional(const float* delays, float* out, int count) override;
    void readAllpass(const float* delays, float* out, float& state, int count) override;

    // Resizes the ring and restarts with silent history; nothing when unchanged.
    void setMaxDelay(int maxDelay);
    // Keeps the history; only the ring size follows the new block size.
    void maxBlockSizeChanged() override;

    // Empties the line: history reads as silence again.
    void clear();

    // The delay used by DelayFilter and by owners that keep their delay here;
    // clamped to [0, maximum delay]. Also updates the read offset.
    void setDelay(int delay);
    int delay() const { return delaySamples; }
    int maxDelay() const { return maximumDelay; }
    int ringSize() const { return mask + 1; }
    int filled() const { return filledCount; }
    int base() const { return basePosition; }
    void setBase(int base)
    {
        basePosition = base;
        readOffsetSamples = basePosition - delaySamples - 1;
    }
    int readOffset() const { return readOffsetSamples; }
    int writePosition() const { return writeIndex; }
    const float* ringData() const { return ring.data(); }
    Environment* environment() const { return env; }

private:
    friend class DelayFilterBase;

    // write's body; inline in the delay filter, which writes every block.
    inline void writeSamples(const float* samples, int count);
    static int ringSizeFor(int maxDelay, int maxBlockSize);
    void resizeRing(int newSize);
    // Held input (silence): once the whole ring holds one value, writing it
    // again only moves the write position and a read is that value.
    bool ringHolds(std::uint32_t bits) const { return heldRun >= mask + 1 && filledCount > mask && bits == heldBits; }
    inline void noteWrite(bool repeats, std::uint32_t bits, int count);
    float ringAtCapped(int index) const;

    Environment* env;
    AlignedBuffer<float> ring;
    int delaySamples = 0;
    int mask = 0;
    int maximumDelay = 0;
    int filledCount = 0;
    int basePosition = 0;
    int readOffsetSamples = 0;
    int writeIndex = 0;
    std::uint32_t heldBits = 0; // the value of the newest heldRun samples
    int heldRun = 0;            // newest samples written as one value, up to the ring size
};

// A delay placed in a graph. In feedback mode the input is written after the
// graph has been read (end-of-block pass), so the output may feed back into its
// own input; the filter must then be an always-run producer of the front group
// and its delay at least the block length.
class DelayFilterBase : public FilterBase
{
public:
    enum Mode { Normal = 0, Feedback = 1 };

    DelayFilterBase(Environment* environment, int maxDelay);

    Delay& delay() { return line; }
    const Delay& delay() const { return line; }
    int mode() const { return filterMode; }
    void setMode(int mode) { filterMode = mode; }

    void produce(BasicBlock<float>* block, int count, int mode) override;
    void reset() override {}

protected:
    // Reads count samples of the line into block.
    virtual void process(BasicBlock<float>* block, int count) = 0;

    // Set by subclasses whose process at delay 0 reads back the block just
    // written (a plain read): produce may then hand the input on.
    bool passesAtZero = false;

private:
    // Pulls the input and writes it to the line; returns the input block.
    inline const BasicBlock<float>* writeInput(int count);

    Delay line;
    int filterMode = Normal;
    std::uint64_t lastProcessedPosition = 0;
};

class DelayFilter : public DelayFilterBase
{
public:
    DelayFilter(Environment* environment, int maxDelay);

protected:
    void process(BasicBlock<float>* block, int count) override;
};

} // namespace wave

// The allpass read loop of a delay ring of mask + 1 samples, of which the first
// `filled` are valid history; `first` is the ring position (plus a multiple of
// the ring size) of the sample that delay 0 reads for out[0].
void vectorDelayReadAllpass(const float* ring, int mask, int filled, std::int64_t first, const float* delays,
                            float* out, float& state, int count);
