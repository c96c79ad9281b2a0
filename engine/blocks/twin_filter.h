#pragma once
// A stateless block of one channel of a linked stereo pair often gets, in a
// frame, the very samples its twin in the other channel got, with the same
// settings: it then hands on the twin's block instead of making it again.
#include "dsp/graph/wave.h"
#include "dsp/routing/mixer.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/pairing.h"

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
    return sameSamples(a->data(), b->data(), a->isConstant() ? 1 : (count > 0 ? count : 0));
}

// Settings that decide a stateless filter's block from its input.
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
        pairBothWays(this, other, &TwinFilter::twinFilter);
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

// A mixer on the fast path (no held quotient) with the same pairing: its twin's
// block is handed on when both read held gains of the same bits and sources
// with the same samples.
class TwinMixer : public Mixer
{
public:
    using Mixer::Mixer;

    ~TwinMixer() override { setTwin(nullptr); }

    void setTwin(TwinMixer* other)
    {
        pairBothWays(this, other, &TwinMixer::twinMixer);
    }
    TwinMixer* twin() const { return twinMixer; }
    long twinTakes() const { return takes; }

    void produce(wave::BasicBlock<float>* block, int count, int mode) override
    {
        if (twinMixer != nullptr && takeTwin(count))
            return;
        Mixer::produce(block, count, mode);
    }

private:
    static constexpr int most = 4;

    bool takeTwin(int count)
    {
        TwinMixer* t = twinMixer;
        const int n = inputCount.get();
        if (t->lastFrame() != env->frame() || t->environment() != env || n > most || t->inputCount.get() != n ||
            !isFastPath() || !t->isFastPath() || operation.get() != t->operation.get() ||
            operation.get() == HeldRatio)
            return false;
        // Reading the twin's gains again notes the read its produce noted.
        float gains[most], twinGains[most];
        if (!t->readHeldGains(count, twinGains, n) || !readHeldGains(count, gains, n))
            return false;
        for (int k = 0; k < n; ++k) {
            wave::Producer* ours = input(k)->source();
            wave::Producer* theirs = t->input(k)->source();
            if (!sameBits(gains[k], twinGains[k]) || (ours == nullptr) != (theirs == nullptr))
                return false;
            // Silent inputs go unread, as produce leaves them.
            if (ours == nullptr || gains[k] == 0.0f)
                continue;
            if (theirs->lastFrame() != env->frame() || !sameSamples(ours->pull(count), theirs->output(), count))
                return false;
        }
        setOutput(t->output());
        ++takes;
        return true;
    }

    TwinMixer* twinMixer = nullptr;
    long takes = 0;
};
