#pragma once
// A stateless block of one channel of a linked stereo pair often gets, in a
// frame, the very samples its twin in the other channel got, with the same
// settings: it then hands on the twin's block instead of making it again.
#include "dsp/graph/wave.h"
#include "engine/blocks/conversion_filters.h"

#include <cstdint>
#include <cstring>

// Whether two blocks of this frame hold the same samples: the same block, or
// both constant at the same bits, or both moving with the same bits over
// count (what lies beyond is never part of a result).
inline bool sameSamples(const wave::Block* a, const wave::Block* b, int count)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->isConstant() != b->isConstant())
        return false;
    const std::size_t n = a->isConstant() ? 1u : std::size_t(count > 0 ? count : 0);
    return std::memcmp(a->data(), b->data(), n * sizeof(float)) == 0;
}

// Whether two floats have the same bits.
inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Settings that decide a stateless filter's block from its input.
inline bool sameFilterSettings(const DBConverter& a, const DBConverter& b)
{
    return a.conversion.get() == b.conversion.get();
}

inline bool sameFilterSettings(const RootDecibelsFilter&, const RootDecibelsFilter&)
{
    return true;
}

inline bool sameFilterSettings(const CustomTransformFilter& a, const CustomTransformFilter& b)
{
    // The point curve reads its points too; the fixed curves read nothing else.
    return a.transform.get() == b.transform.get() && a.transform.get() != CustomTransformFilter::pointCurve;
}

// F: a stateless wave::Filter whose block follows from its input samples and
// the settings sameFilterSettings compares.
template <class F>
class TwinFilter : public F
{
public:
    using F::F;

    ~TwinFilter() override { setTwin(nullptr); }

    // Pairs with other, both ways; null dissolves the pairing. Both must
    // live in one environment.
    void setTwin(TwinFilter* other)
    {
        if (twinFilter != nullptr && twinFilter->twinFilter == this)
            twinFilter->twinFilter = nullptr;
        twinFilter = other;
        if (other != nullptr) {
            if (other->twinFilter != nullptr && other->twinFilter != this && other->twinFilter->twinFilter == other)
                other->twinFilter->twinFilter = nullptr;
            other->twinFilter = this;
        }
    }
    TwinFilter* twin() const { return twinFilter; }
    // Frames in which the twin's block was handed on (for tests).
    long twinTakes() const { return takes; }

    void process(wave::Block* input, wave::Block* output, int count, int mode) override
    {
        if (twinFilter != nullptr && takeTwin(input, count))
            return;
        F::process(input, output, count, mode);
    }

private:
    bool takeTwin(const wave::Block* input, int count)
    {
        const TwinFilter* t = twinFilter;
        const std::uint32_t now = this->env->frame();
        const wave::Producer* tin = t->input();
        if (t->lastFrame() != now || tin == nullptr || tin->lastFrame() != now || t->environment() != this->env ||
            !sameFilterSettings(static_cast<const F&>(*this), static_cast<const F&>(*t)) ||
            !sameSamples(tin->output(), input, count))
            return false;
        this->setOutput(t->output());
        ++takes;
        return true;
    }

    TwinFilter* twinFilter = nullptr;
    long takes = 0;
};
