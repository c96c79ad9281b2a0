#pragma once
// Memoryless saturation curves. WaveShaper holds the general scalar formula of
// all fourteen curves (optionally with a power exponent p, a factor b for the
// negative half and a per-sample knee level); the template classes run the
// common combinations four samples at a time through a kernel. Use
// WaveShaper::create to get the right class for a combination.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

class WaveShaper
{
public:
    enum TransferFunction : std::int32_t {
        ArcTan = 0,           // (2/pi) atan(x pi/2)
        Sigmoid = 1,          // 2 / (1 + e^-x) - 1
        DivAbs = 2,           // x / (|x| + 1)
        SquareRoot = 3,       // x / sqrt(x^2 + 1)
        TanHyperbolic = 4,    // tanh x
        Linear = 5,           // no curve
        Sine = 6,             // sin(min(x, 1) pi/2)
        PolynomeOrder2 = 7,   // 2x - x^2 up to 1
        PolynomeOrder3 = 8,   // x (1.5 - 0.5 x^2) up to 1
        PolynomeOrder4 = 9,   // x 4/3 - x^4 / 3 up to 1
        PolynomeOrder5 = 10,  // x (1.25 - 0.25 x^4) up to 1
        Tube = 11,            // asymmetric tube curve
        Triode = 12,          // asymmetric triode curve
        Rectify = 13,         // full-wave rectified 2x - x^2
    };
    static constexpr int transferFunctionCount = 14;

    // A knee signal derived from the band-limited input (dsp/saturator.h).
    class LinearLevelOscillator;

    // b multiplies negative inputs before the curve (the result is divided by
    // it again); the curve is applied to |x|^p and its result taken to 1/p.
    // Non-finite, zero or negative values of p, and non-finite or zero b, count as 1.
    WaveShaper(float exponent, float negativeFactor, int type);
    virtual ~WaveShaper() = default;

    WaveShaper(const WaveShaper&) = delete;
    WaveShaper& operator=(const WaveShaper&) = delete;

    // The general formula for one sample with knee level d.
    virtual float shape(float x, float knee) const;
    // Shapes count samples; knee may be null (knee 0). input may equal output.
    virtual void process(const float* input, const float* knee, float* output, int count) const;

    // A new shaper for the combination, owned by the caller. A combination is
    // scaled when p or b differs from 1 by more than 2^-23. Types outside
    // 0 .. 13 are clamped.
    static std::unique_ptr<WaveShaper> create(int type, float exponent, float negativeFactor, bool kneeVariant);

    float negativeFactor() const { return b; }
    float exponent() const { return p; }
    int type() const { return curveType; }
    // Whether process reads the knee block.
    virtual bool usesKnee() const { return true; }

protected:
    float b;
    float p;
    std::int32_t curveType;
};

// The curve's slope at 0 as the shapers use it, and its reciprocal (type
// clamped into 0 .. 13); also read by the compressor engine.
float waveShaperSlope(int type);
float waveShaperInverseSlope(int type);

// --- Kernels ----------------------------------------------------------------
// Four samples per step; they read and write exactly count samples and may
// work in place.

using ClipKernel = void (*)(const float* in, float* out, int count);
using ClipKernelB = void (*)(const float* in, float* out, int count, float b);
using ClipKernelPB = void (*)(const float* in, float* out, int count, float p, float b);
using ClipKernelLL = void (*)(const float* in, const float* knee, float* out, int count);
using ClipKernelLLPB = void (*)(const float* in, const float* knee, float* out, int count, float p, float b);

void vectorClipArcTanFast(const float* in, float* out, int count);
void vectorClipDivAbsFast(const float* in, float* out, int count);
void vectorClipSineFast(const float* in, float* out, int count);
void vectorClipPolynomeOrder2Fast(const float* in, float* out, int count);
void vectorClipPolynomeOrder3Fast(const float* in, float* out, int count);
void vectorClipTubeFast(const float* in, float* out, int count);
void vectorClipTriodeFast(const float* in, float* out, int count);
void vectorClipRectifyFast(const float* in, float* out, int count);

void vectorClipArcTanBFast(const float* in, float* out, int count, float b);
void vectorClipDivAbsBFast(const float* in, float* out, int count, float b);

void vectorClipArcTanPBFast(const float* in, float* out, int count, float p, float b);
void vectorClipDivAbsPBFast(const float* in, float* out, int count, float p, float b);
void vectorClipPolynomeOrder3PBFast(const float* in, float* out, int count, float p, float b);
void vectorClipTubePBFast(const float* in, float* out, int count, float p, float b);
void vectorClipTriodePBFast(const float* in, float* out, int count, float p, float b);

// A null knee reads as knee 0.
void vectorClipTanHyperbolicLLFast(const float* in, const float* knee, float* out, int count);
void vectorClipTanHyperbolicLLPBFast(const float* in, const float* knee, float* out, int count, float p, float b);

// --- Specialised shapers ----------------------------------------------------

// Kernel without parameters; the knee is ignored.
template <ClipKernel Kernel>
class WaveShaperVec : public WaveShaper
{
public:
    explicit WaveShaperVec(int type) : WaveShaper(1.0f, 1.0f, type) {}
    void process(const float* input, const float*, float* output, int count) const override
    {
        Kernel(input, output, count);
    }
    bool usesKnee() const override { return false; }
};

// Kernel with the negative factor.
template <ClipKernelB Kernel>
class WaveShaperVecB : public WaveShaper
{
public:
    WaveShaperVecB(int type, float negativeFactor) : WaveShaper(1.0f, negativeFactor, type) {}
    void process(const float* input, const float*, float* output, int count) const override
    {
        Kernel(input, output, count, b);
    }
    bool usesKnee() const override { return false; }
};

// Kernel with exponent and negative factor.
template <ClipKernelPB Kernel>
class WaveShaperVecPB : public WaveShaper
{
public:
    WaveShaperVecPB(int type, float exponent, float negativeFactor) : WaveShaper(exponent, negativeFactor, type) {}
    void process(const float* input, const float*, float* output, int count) const override
    {
        Kernel(input, output, count, p, b);
    }
    bool usesKnee() const override { return false; }
};

// Kernel with a per-sample knee.
template <ClipKernelLL Kernel>
class WaveShaperVecLL : public WaveShaper
{
public:
    explicit WaveShaperVecLL(int type) : WaveShaper(1.0f, 1.0f, type) {}
    void process(const float* input, const float* knee, float* output, int count) const override
    {
        Kernel(input, knee, output, count);
    }
};

// Kernel with knee, exponent and negative factor.
template <ClipKernelLLPB Kernel>
class WaveShaperVecLLPB : public WaveShaper
{
public:
    WaveShaperVecLLPB(int type, float exponent, float negativeFactor) : WaveShaper(exponent, negativeFactor, type) {}
    void process(const float* input, const float* knee, float* output, int count) const override
    {
        Kernel(input, knee, output, count, p, b);
    }
};

// A library curve per sample; the knee is ignored.
using ScalarCurve = float (*)(float);
float tanhCurve(float x);

template <ScalarCurve Curve>
class WaveShaperScalar : public WaveShaper
{
public:
    explicit WaveShaperScalar(int type) : WaveShaper(1.0f, 1.0f, type) {}
    float shape(float x, float) const override { return Curve(x); }
    void process(const float* input, const float*, float* output, int count) const override
    {
        for (int i = 0; i < count; ++i)
            output[i] = Curve(input[i]);
    }
    bool usesKnee() const override { return false; }
};

// Room for one shaper of any class, so that a block can swap its curve without
// touching the heap (none of the classes adds members to WaveShaper).
class WaveShaperSlot
{
public:
    WaveShaperSlot() = default;
    ~WaveShaperSlot() { clear(); }
    WaveShaperSlot(const WaveShaperSlot&) = delete;
    WaveShaperSlot& operator=(const WaveShaperSlot&) = delete;

    // Replaces the held shaper by the one WaveShaper::create would make.
    WaveShaper* make(int type, float exponent, float negativeFactor, bool kneeVariant);
    void clear();

    WaveShaper* get() const { return shaper; }
    WaveShaper* operator->() const { return shaper; }
    explicit operator bool() const { return shaper != nullptr; }

    static constexpr std::size_t storageSize = sizeof(WaveShaper);

private:
    alignas(WaveShaper) unsigned char storage[storageSize];
    WaveShaper* shaper = nullptr;
};
