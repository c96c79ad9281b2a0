/*
 * Converts, scales and links blocks of audio or detector samples, for stereo pairs and for
 * surround layouts. The process and produceAll methods find their own output blocks in current and
 * either fill them or swap the pointer for an input or shared block, so handing a signal on costs
 * no copy. Constant inputs are folded to a single value where possible; otherwise the loops cover
 * the padded count and clear the constant flag afterwards. MidSideStereoProcessor reads amount and
 * mode from the MidSideStereoLinker it was built with, so detection and gain routing follow one
 * setting. The shared loops are included twice, as plain and as AVX2 code, and chosen at run time.
 */
#include "dsp/routing/stereo_processing.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include <algorithm>
#include <cmath>

namespace {

// Loops run over groups of four; blocks are padded for it.
inline int padded(int count)
{
    // Rounds up to a multiple of four: 5 gives 8, 8 stays 8 and 0 stays 0. Loops using the result
    // write up to three samples past count, so block storage must have room for them.
    return (count + 3) & ~3;
}

inline bool near(float a, float b)
{
    // The tolerance is absolute, not relative to the operands, and a NaN on either side compares
    // as not near.
    return std::fabs(a - b) <= wave::floatTolerance;
}

// Read view of a block: a constant block yields its first sample everywhere.
// The value is taken up front so that writing the same block in place is safe.
struct Samples
{
    explicit Samples(const wave::Block* block)
        : data(block->data()), constant(block->isConstant()), value(block->data()[0])
    {
    }
    // A held setting's value, read without touching its block.
    explicit Samples(float held) : data(nullptr), constant(true), value(held) {}
    // Tests the flag on each access, so the hot loops go through withReaders instead and settle
    // the choice once, outside the loop.
    float operator[](int i) const { return constant ? value : data[i]; }

    // Null for a held value, so it may be used directly only after constant has been found false.
    const float* data;
    bool constant;
    float value;
};

// Readers the sample loops are instantiated with, so that a loop over blocks
// that are not constant compiles to plain (vectorisable) array code.
struct ConstantReader
{
    float value;
    float operator[](int) const { return value; }
};

struct BlockReader
{
    const float* data;
    float operator[](int i) const { return data[i]; }
};

namespace plain {
#include "dsp/routing/stereo_processing_loops.inc"
} // namespace plain

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
#include "dsp/routing/stereo_processing_loops.inc"
} // namespace wide
#pragma GCC pop_options

// The eight-wide loops pay for their set-up from a few groups on.
inline bool wideFor(int n)
{
    // Expects the padded count: 29 samples become 32 and qualify, 28 do not. The CPU check must
    // pass before anything in namespace wide is called.
    return n >= 32 && vectorAvx2Available();
}

inline bool isUnity(const Samples& s)
{
    // A varying block whose samples all happen to be 1 does not count as unity, since the samples
    // are not scanned.
    return s.constant && near(s.value, 1.0f);
}

// out = in x gain. A constant unity gain leaves the channel where it is;
// otherwise the result goes to own and the channel moves there.
void applyGain(wave::Block*& channel, const Samples& g, wave::Block* own, int count)
{
    if (isUnity(g))
        return;
    // In MultiVolumeFilter the channel may already be own after the mid/side stage. Taking the
    // constant value here keeps it valid while own is overwritten below.
    const Samples x(channel);
    if (g.constant && x.constant) {
        own->fillConstant(x.value * g.value, count);
    } else {
        float* out = own->data();
        const int n = padded(count);
        plain::withReaders(x, g, [&](auto in, auto gain) {
            for (int i = 0; i < n; ++i)
                out[i] = in[i] * gain[i];
        });
        // Reached when either factor varies, so even a constant channel becomes a varying one
        // under a moving gain.
        own->setConstant(false);
    }
    channel = own;
}

// The two link results of one sample of MidSideStereoLinker.
inline void linkSample(float l, float r, float f, int operation, bool onMid, float& out0, float& out1)
{
    // The factor f is twice the link amount: 0 is unlinked, 1 fully linked, 2 fully mid or side.
    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f;
    if (operation == StereoLinkerBase::linkSigned) {
        if (f < 1.0f) {
            out0 = l + (mid - l) * f;
            out1 = r + (mid - r) * f;
        } else if (onMid) {
            out0 = out1 = mid;
        } else {
            // The second half fades from mid to side with opposite signs in the two outputs. With
            // l = 0.8 and r = 0.2, mid is 0.5 and side 0.3; f = 1.5 gives 0.4 and 0.1, f = 2 gives
            // 0.3 and -0.3.
            const float t = f - 1.0f;
            out0 = mid + (side - mid) * t;
            out1 = mid - (side + mid) * t;
        }
        return;
    }
    // With f capped at 1 the last branch below yields exactly m, so this operation never moves on
    // to mid or side.
    if (operation == StereoLinkerBase::linkLevels && f > 1.0f)
        f = 1.0f;
    const float al = std::fabs(l);
    const float ar = std::fabs(r);
    const float m = std::max(al, ar);
    // Up to full link the quieter channel rises to the louder one. For l = 0.8, r = -0.2 and f =
    // 0.5 the maximum is 0.8, so out0 stays 0.8 and out1 becomes 0.2 + 0.6 * 0.5 = 0.5.
    if (f < 1.0f) {
        out0 = al + (m - al) * f;
        out1 = ar + (m - ar) * f;
    } else {
        // Past full link both outputs fade from the maximum to the rectified mid or side. The same
        // l and r with f = 1.5 on mid give 0.8 + (0.3 - 0.8) * 0.5 = 0.55.
        const float v = std::fabs(onMid ? mid : side);
        out0 = out1 = m + (v - m) * (f - 1.0f);
    }
}


} // namespace

// ---------------------------------------------------------------------------

MidSideConverter::MidSideConverter(wave::Environment* environment) : wave::MultiFilter(environment, 2)
{
}

void MidSideConverter::process(wave::Block* const* inputBlocks, wave::Block** current, int count, int)
{
    // Read once, so the whole block uses one conversion even if the property changes meanwhile.
    const Conversion c = conversion;
    if (c != conversionToMidSide && c != conversionToLeftRight) {
        current[0] = inputBlocks[0];
        current[1] = inputBlocks[1];
        return;
    }
    const Samples a(inputBlocks[0]);
    const Samples b(inputBlocks[1]);
    wave::Block* o0 = current[0];
    wave::Block* o1 = current[1];
    if (a.constant && b.constant) {
        if (c == conversionToMidSide) {
            // The two directions undo each other: 1 and 0.5 become mid 0.75 and side -0.25, and
            // the way back gives 0.75 + 0.25 = 1 and 0.75 - 0.25 = 0.5.
            o0->fillConstant((a.value + b.value) * 0.5f, count);
            o1->fillConstant((b.value - a.value) * 0.5f, count);
        } else {
            o0->fillConstant(a.value - b.value, count);
            o1->fillConstant(a.value + b.value, count);
        }
        return;
    }
    float* p0 = o0->data();
    float* p1 = o1->data();
    const int n = padded(count);
    // Eight wide where it can, the same operations per sample.
    const int done = !a.constant && !b.constant && n >= 16 && vectorAvx2Available()
        ? vectorMidSideConvertAvx2(a.data, b.data, c == conversionToMidSide, p0, p1, n)
        : 0;
    plain::withReaders(a, b, [&](auto ra, auto rb) {
        if (c == conversionToMidSide) {
            // Starts after the samples the AVX2 kernel has handled, or at 0 if it was not used.
            // Both inputs are read before either output is written, so an output may share its
            // block with an input.
            for (int i = done; i < n; ++i) {
                const float x = ra[i];
                const float y = rb[i];
                p0[i] = (x + y) * 0.5f;
                p1[i] = (y - x) * 0.5f;
            }
        } else {
            for (int i = done; i < n; ++i) {
                const float x = ra[i];
                const float y = rb[i];
                p0[i] = x - y;
                p1[i] = x + y;
            }
        }
    });
    o0->setConstant(false);
    o1->setConstant(false);
}

// ---------------------------------------------------------------------------

MultiVolumeFilter::MultiVolumeFilter(wave::Environment* environment)
    : wave::MultiFilter(environment, 2),
      midGain(environment, 1.0f),
      sideGain(environment, 1.0f),
      leftGain(environment, 1.0f),
      rightGain(environment, 1.0f)
{
}

// An index outside 0 to 2, negative ones included, ends at the right gain.
FloatParameterBus& MultiVolumeFilter::gain(int index)
{
    switch (index) {
    case 0: return midGain;
    case 1: return sideGain;
    case 2: return leftGain;
    default: return rightGain;
    }
}

void MultiVolumeFilter::process(wave::Block* const* inputBlocks, wave::Block** current, int count, int)
{
    const std::uint64_t version = env->settingsVersion();
    // Set before the unity shortcut, so the end position moves on even in calls that pull no
    // gains. A negative count is taken as 0, as it would wrap to a huge unsigned number.
    gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    wave::Block* channel[2] = {inputBlocks[0], inputBlocks[1]};
    if (unityVersion == version) {
        // All four gains hold unity: as below, without reading them.
        current[0] = channel[0];
        current[1] = channel[1];
        return;
    }
    // The order fixes the indices used by heldGains.value and gain below: mid, side, left, right.
    FloatParameterBus* const buses[4] = {&midGain, &sideGain, &leftGain, &rightGain};
    // A gain read through another producer (a signal) is pulled still.
    wave::Block* gb[4];
    heldGains.pull(*env, buses, gb, count, &gainReadEnd);
    // While all four hold, their values stand for their constant blocks.
    const bool held = heldGains.allHeld(*env);
    auto gain = [&](int i) { return held ? Samples(heldGains.value(i)) : Samples(gb[i]); };
    const Samples gm = gain(0);
    const Samples gs = gain(1);
    const Samples gl = gain(2);
    const Samples gr = gain(3);
    const bool midSideUnity = isUnity(gm) && isUnity(gs);
    const bool leftRightUnity = isUnity(gl) && isUnity(gr);

    if (midSideUnity && leftRightUnity) {
        // The shortcut is armed only when the gains are held. Unity that merely arrived in blocks
        // from another producer may end without a new settings version, so it counts for this call
        // alone.
        unityVersion = held ? version : 0;
        current[0] = channel[0];
        current[1] = channel[1];
        return;
    }
    unityVersion = 0;
    // Keeps the filter's own blocks at hand, because channel may point at the inputs or at these
    // while the stages run.
    wave::Block* own[2] = {current[0], current[1]};
    // One copy serves both order tests below. Reading the property twice could apply the
    // left/right gains twice or not at all if it changed in between.
    const ProcessingOrder order = processingOrder;

    // The order is audible. With L = 1, R = 0, side gain 0, left gain 2 and the others at 1,
    // mid/side first gives 1 and 0.5, while left/right first gives 1 and 1.
    if (order == leftRightFirst) {
        applyGain(channel[0], gl, own[0], count);
        applyGain(channel[1], gr, own[1], count);
    }
    if (!midSideUnity) {
        const Samples a(channel[0]);
        const Samples b(channel[1]);
        const Samples& m = gm;
        const Samples& s = gs;
        if (a.constant && b.constant && m.constant && s.constant) {
            // Encodes, scales and decodes in one step; the result is constant only if both
            // channels and both gains are.
            const float mid = (a.value + b.value) * 0.5f * m.value;
            const float side = (b.value - a.value) * 0.5f * s.value;
            own[0]->fillConstant(mid - side, count);
            own[1]->fillConstant(mid + side, count);
        } else {
            float* p0 = own[0]->data();
            float* p1 = own[1]->data();
            const int n = padded(count);
            // Eight wide where it can, the same operations per sample.
            const int done = !a.constant && !b.constant && n >= 16 && vectorAvx2Available()
                ? vectorMidSideGainsAvx2(a.data, b.data, m.constant ? &m.value : m.data, m.constant,
                                         s.constant ? &s.value : s.data, s.constant, p0, p1, n)
                : 0;
            plain::withReaders(a, b, [&](auto ra, auto rb) {
                // The nested call picks the gain readers as well, so each mix of constant and
                // varying inputs gets a loop without tests inside. Since x and y are read first,
                // working in place on the own blocks is fine.
                plain::withReaders(m, s, [&](auto rm, auto rs) {
                    for (int i = done; i < n; ++i) {
                        const float x = ra[i];
                        const float y = rb[i];
                        const float mid = (x + y) * 0.5f * rm[i];
                        const float side = (y - x) * 0.5f * rs[i];
                        p0[i] = mid - side;
                        p1[i] = mid + side;
                    }
                });
            });
            own[0]->setConstant(false);
            own[1]->setConstant(false);
        }
        // Left/right gains that follow must act on the recombined signal, not on the inputs.
        channel[0] = own[0];
        channel[1] = own[1];
    }
    if (order != leftRightFirst) {
        applyGain(channel[0], gl, own[0], count);
        applyGain(channel[1], gr, own[1], count);
    }
    // These can still be input blocks, for a channel that no stage had to change.
    current[0] = channel[0];
    current[1] = channel[1];
}

// ---------------------------------------------------------------------------

StereoLinkerBase::StereoLinkerBase(wave::Environment* environment, int channels)
    : wave::MultiFilter(environment, channels)
{
}

MidSideStereoLinker::MidSideStereoLinker(wave::Environment* environment)
    : StereoLinkerBase(environment, 2), linkAmount(environment, 0.0f)
{
}

// Decides the detection side only. In mode linkModeMidToSide this is true while
// MidSideStereoProcessor::processesMid is false, so detection and gain change sit on different
// signals.
bool MidSideStereoLinker::triggersOnMid() const
{
    const StereoLinkMode m = stereoLinkMode;
    return m == linkModeMid || m == linkModeMidToSide;
}

void MidSideStereoLinker::process(wave::Block* const* inputBlocks, wave::Block** current, int count, int)
{
    const wave::Block* amountBlock = linkAmount.pull(count);
    const int operation = linkOperation.get();
    const bool onMid = triggersOnMid();
    const Samples l(inputBlocks[0]);
    const Samples r(inputBlocks[1]);
    const Samples amount(amountBlock);
    wave::Block* o0 = current[0];
    wave::Block* o1 = current[1];
    float* p0 = o0->data();
    float* p1 = o1->data();
    const int n = padded(count);

    // A moving amount is evaluated per sample, without the pass-through and shared-output
    // shortcuts that need one amount for the whole block.
    if (!amount.constant) {
        plain::withReaders(l, r, [&](auto rl, auto rr) {
            for (int i = 0; i < n; ++i)
                linkSample(rl[i], rr[i], 2.0f * amount.data[i], operation, onMid, p0[i], p1[i]);
        });
        o0->setConstant(false);
        o1->setConstant(false);
        return;
    }

    const float a = amount.value;
    if (l.constant && r.constant) {
        float v0 = 0.0f;
        float v1 = 0.0f;
        linkSample(l.value, r.value, 2.0f * a, operation, onMid, v0, v1);
        o0->fillConstant(v0, count);
        o1->fillConstant(v1, count);
        return;
    }

    // Level operations are excluded because their outputs must be rectified even when unlinked.
    if (near(a, 0.0f) && operation == linkSigned) {
        current[0] = inputBlocks[0];
        current[1] = inputBlocks[1];
        return;
    }
    const bool oneSignal = wideFor(n) ? wide::link(l, r, a, operation, onMid, p0, p1, n)
                                      : plain::link(l, r, a, operation, onMid, p0, p1, n);
    o0->setConstant(false);
    // A true result from link means that both channels carry the same signal. The second output
    // then points to the first block, and o1 is left out.
    if (oneSignal) {
        current[1] = o0;
        return;
    }
    o1->setConstant(false);
}

// ---------------------------------------------------------------------------

MidSideStereoProcessor::MidSideStereoProcessor(MidSideStereoLinker* linker)
    : wave::MultiProducer(linker->environment(), 4),
      midGain(linker->environment(), 1.0f),
      sideGain(linker->environment(), 1.0f),
      unity(linker->environment(), 1.0f),
      stereoLinker(linker)
{
    midGain.setSmoothedValueRange(0.0f, 1e9f);
    sideGain.setSmoothedValueRange(0.0f, 1e9f);
    // Only the per-channel gains are announced as able to hold, matching the indices outputHolds
    // accepts.
    setOutputMayHold(outputLeftGain);
    setOutputMayHold(outputRightGain);
}

void MidSideStereoProcessor::setInput(int channel, wave::Producer* producer)
{
    // Other channel numbers are ignored. The producer is kept as a plain pointer and never deleted
    // here, so it must stay alive while it is set.
    if (channel == 0)
        leftGainInput = producer;
    else if (channel == 1)
        rightGainInput = producer;
}

wave::Producer* MidSideStereoProcessor::input(int channel) const
{
    return channel == 0 ? leftGainInput : channel == 1 ? rightGainInput : nullptr;
}

// Side-to-mid counts as mid here but as side in the linker's triggersOnMid, which is what
// separates the two crossed modes.
bool MidSideStereoProcessor::processesMid() const
{
    const MidSideStereoLinker::StereoLinkMode m = stereoLinker->stereoLinkMode;
    return m == MidSideStereoLinker::linkModeMid || m == MidSideStereoLinker::linkModeSideToMid;
}

bool MidSideStereoProcessor::outputHolds(int index, const wave::Block* block) const
{
    // Compares the block's address, not its samples: a gain input that happens to be at 1 does not
    // qualify.
    if ((index != outputLeftGain && index != outputRightGain) || block != unity.parameter.block())
        return false;
    FloatParameterBus& amount = stereoLinker->linkAmount;
    const FloatParameter& a = amount.parameter();
    // An amount fed by another producer, or still ramping, could fall below the threshold without
    // a settings change and bring back the gain inputs, so neither counts as holding.
    return amount.producer() == &amount.ownSource() && a.environment() == env && !a.isRamping()
        && a.target() >= linkThreshold && !unity.parameter.isRamping();
}

void MidSideStereoProcessor::produceAll(wave::Block** current, int count, int)
{
    wave::Block* unityBlock = unity.pull(count);
    // An unconnected input shares the unity block, so the code below needs no null checks.
    wave::Block* aBlock = leftGainInput ? leftGainInput->pull(count) : unityBlock;
    wave::Block* bBlock = rightGainInput ? rightGainInput->pull(count) : unityBlock;
    wave::Block* g1Block = midGain.pull(count);
    wave::Block* g2Block = sideGain.pull(count);
    const Samples amount(stereoLinker->linkAmount.pull(count));
    const bool mid = processesMid();
    constexpr float threshold = linkThreshold;

    const Samples A(aBlock);
    const Samples B(bBlock);
    const Samples G1(g1Block);
    const Samples G2(g2Block);
    const int n = padded(count);

    if (amount.constant) {
        const float a = amount.value;
        // Hands on all four blocks untouched, constant flags included.
        if (a < threshold) {
            current[0] = aBlock;
            current[1] = bBlock;
            current[2] = g1Block;
            current[3] = g2Block;
            return;
        }
        current[0] = unityBlock;
        current[1] = unityBlock;
        // Zero up to an amount of 0.5, then rising to 1: 0.75 gives 0.5. The clamp covers amounts
        // between the threshold and 0.5, where the term is slightly negative.
        const float m = std::max(2.0f * a - 1.0f, 0.0f);
        float* p2 = current[2]->data();
        float* p3 = current[3]->data();
        if (wideFor(n))
            wide::linkedGains(A, G1, G2, mid, m, p2, p3, n);
        else
            plain::linkedGains(A, G1, G2, mid, m, p2, p3, n);
        current[2]->setConstant(false);
        current[3]->setConstant(false);
        return;
    }

    float* p0 = current[0]->data();
    float* p1 = current[1]->data();
    float* p2 = current[2]->data();
    float* p3 = current[3]->data();
    int below = 0;
    for (int i = 0; i < n; ++i) {
        const float a = amount[i];
        if (a < threshold) {
            p0[i] = A[i];
            p1[i] = B[i];
            p2[i] = G1[i];
            p3[i] = G2[i];
            // Padding samples are written but not counted, so that below can be compared with
            // count.
            if (i < count)
                ++below;
        } else {
            const float x = A[i];
            const float m = std::max(2.0f * a - 1.0f, 0.0f);
            // Fades the left gain towards unity; the right gain plays no part once linked. With x
            // = 0.5 an amount of 0.5 gives 0.5 on both mid and side, 0.75 gives 0.75 on the
            // unprocessed one, and 1 leaves that one at 1.
            const float linked = x + (1.0f - x) * m;
            p0[i] = 1.0f;
            p1[i] = 1.0f;
            p2[i] = (mid ? x : linked) * G1[i];
            p3[i] = (mid ? linked : x) * G2[i];
        }
    }
    // Flags follow which branch the counted samples took. If all were below, mid and side gains
    // are plain copies and keep their sources' flags.
    if (below == count) {
        current[0]->setConstant(false);
        current[1]->setConstant(false);
        current[2]->setConstant(G1.constant);
        current[3]->setConstant(G2.constant);
    } else if (below == 0) {
        // Every counted sample was written as 1, so the per-channel gains can be marked constant
        // without refilling.
        current[0]->setConstant(true);
        current[1]->setConstant(true);
        current[2]->setConstant(false);
        current[3]->setConstant(false);
    } else {
        for (int k = 0; k < 4; ++k)
            current[k]->setConstant(false);
    }
}

// ---------------------------------------------------------------------------

namespace {

int validLayout(int layout)
{
    // An unknown layout number becomes layoutNone instead of reaching the layout tables.
    return layout >= 0 && layout < chl::layoutCount ? layout : chl::layoutNone;
}

} // namespace

// The number is validated twice because the base is initialised before layoutIndex exists. The
// flags are computed here so that joinsGlobal is right before any property changes.
SurroundStereoLinker::SurroundStereoLinker(wave::Environment* environment, int layout)
    : StereoLinkerBase(environment, chl::getLayoutChannels(validLayout(layout))),
      layoutIndex(validLayout(layout)),
      scratch(environment)
{
    propertiesChanged();
}

// Called for the four link switches, which name this object as owner. The amount has no owner and
// is simply read on each process call.
void SurroundStereoLinker::propertyChanged(AbstractProperty*)
{
    propertiesChanged();
}

bool SurroundStereoLinker::joinsGlobal(int channel) const
{
    // Channels outside the table read as not joining.
    return channel >= 0 && channel < chl::maxLayoutChannels && joinsGlobalFlags[static_cast<std::size_t>(channel)] != 0;
}

void SurroundStereoLinker::propertiesChanged()
{
    joinsGlobalFlags.fill(0);
    const int n = outputCount();
    for (int i = 0; i < n && i < chl::maxLayoutChannels; ++i) {
        const std::int32_t d = chl::speakerDescriptor(layoutIndex, i);
        const int azimuth = d & chl::speakerAzimuthMask;
        const bool front = azimuth < 60;
        const bool lfe = (d & chl::speakerLfe) != 0;
        const bool top = (d & chl::speakerTop) != 0;
        bool joins;
        // The centre line is tested first, so it also decides for LFE and top speakers on it. A
        // rear centre needs both the centre and the surround switch.
        if (d & chl::speakerCentreLine)
            joins = (front || lfe || top) ? linkCentre.get() : (linkCentre.get() && linkSurrounds.get());
        else if (!front && !lfe && !top)
            joins = linkSurrounds;
        else if (top)
            joins = linkTops;
        else if (lfe)
            joins = linkLfe;
        else
            joins = true;
        joinsGlobalFlags[static_cast<std::size_t>(i)] = joins ? 1 : 0;
    }
}

void SurroundStereoLinker::process(wave::Block* const* inputBlocks, wave::Block** current, int count, int)
{
    const int channels = outputCount();
    if (channels == 0)
        return;
    const float a = amount;
    const int operation = linkOperation.get();
    const bool levels = operation != linkSigned;
    // Written as a negated comparison so that a NaN amount also counts as unlinked. Mono has
    // nothing to link with.
    const bool unlinked = !(a > wave::floatTolerance) || layoutIndex == chl::layoutMono;
    const int n = padded(count);

    if (unlinked && !levels) {
        for (int i = 0; i < channels; ++i)
            current[i] = inputBlocks[i];
        return;
    }

    // Every channel's own level, rectified for the level operations.
    for (int i = 0; i < channels; ++i) {
        // Later steps modify the output blocks in place, so every channel is copied first and the
        // inputs stay unchanged.
        const Samples x(inputBlocks[i]);
        wave::Block* out = current[i];
        if (x.constant) {
            out->fillConstant(levels ? std::fabs(x.value) : x.value, count);
            continue;
        }
        float* p = out->data();
        if (levels) {
            for (int k = 0; k < n; ++k)
                p[k] = std::fabs(x.data[k]);
        } else {
            std::copy(x.data, x.data + n, p);
        }
        out->setConstant(false);
    }
    // For level operations the rectified copies are already the unlinked result.
    if (unlinked)
        return;

    const bool beyondPairs = a > 0.5f;
    float* global = scratch.data();
    // The maximum must be taken before the pair loop, which overwrites these levels. It starts
    // from channel 0 without checking that channel's flag.
    if (beyondPairs && levels) {
        std::copy(current[0]->data(), current[0]->data() + n, global);
        for (int c = 1; c < channels; ++c) {
            if (!joinsGlobal(c))
                continue;
            const float* p = current[c]->data();
            for (int k = 0; k < n; ++k)
                global[k] = std::max(global[k], p[k]);
        }
    }

    // w covers the lower half of the amount and h the upper: 0.25 gives w = 0.5 and h = 0, 0.75
    // gives w = 1 and h = 0.5. The signed operation has no global stage, so its h is 0.
    const float w = std::min(2.0f * a, 1.0f);
    const float h = levels ? std::clamp(2.0f * a - 1.0f, 0.0f, 1.0f) : 0.0f;
    int centres = 0;
    int lfes = 0;
    int tops = 0;
    chl::getLayoutChannels(layoutIndex, centres, lfes, tops);
    // Relies on pairs coming first, then centres, then LFE. Six channels with one centre and one
    // LFE give pairs 0/1 and 2/3, centre 4 and LFE 5. Tops are not subtracted and so are treated
    // as pairs.
    const int paired = channels - centres - lfes;
    const int pairCount = paired / 2;

    for (int k = 0; k < pairCount; ++k) {
        const int ia = 2 * k;
        const int ib = ia + 1;
        int ic = -1;
        // A linked centre joins a pair: the first one goes with the first pair, the last of
        // several with the last pair. With four paired channels and two centres, those are
        // channels 4 and 5.
        if (levels && linkCentre.get()) {
            if (k == 0 && centres > 0)
                ic = paired;
            else if (k == pairCount - 1 && centres > 1)
                ic = paired + centres - 1;
        }
        float* pa = current[ia]->data();
        float* pb = current[ib]->data();
        float* pc = ic >= 0 ? current[ic]->data() : nullptr;
        // Up to 50 % the blend still needs the channel's own level, so the pair value goes to
        // scratch. Above it the pair is fully linked and pa can be overwritten, which leaves the
        // global maximum in scratch intact.
        float* target = beyondPairs ? pa : global;
        if (!levels) {
            for (int i = 0; i < n; ++i)
                target[i] = (pa[i] + pb[i]) * 0.5f;
        } else {
            for (int i = 0; i < n; ++i)
                target[i] = std::max(pa[i], pb[i]);
            if (pc) {
                for (int i = 0; i < n; ++i)
                    target[i] = std::max(target[i], pc[i]);
            }
        }
        current[ia]->setConstant(false);
        if (!beyondPairs) {
            // Each member moves by w towards the pair value: levels 0.8 and 0.4 with w = 0.5 end
            // at 0.8 and 0.6.
            for (int i = 0; i < n; ++i) {
                pa[i] += (target[i] - pa[i]) * w;
                pb[i] += (target[i] - pb[i]) * w;
            }
            current[ib]->setConstant(false);
            if (pc) {
                for (int i = 0; i < n; ++i)
                    pc[i] += (target[i] - pc[i]) * w;
                current[ic]->setConstant(false);
            }
            continue;
        }
        // The first channel's flag decides for the whole group. A pair value of 0.4 with a global
        // maximum of 0.8 and h = 0.5 becomes 0.6.
        if (levels && joinsGlobal(ia)) {
            for (int i = 0; i < n; ++i)
                pa[i] += (global[i] - pa[i]) * h;
        }
        // The group now shares one block instead of copies, so changing one of these outputs later
        // would change the others too.
        current[ib] = current[ia];
        if (ic >= 0)
            current[ic] = current[ia];
    }

    // The LFE belongs to no pair and keeps its own level up to 50 %. Only the last channel is
    // moved, even if the layout has more than one.
    if (levels && beyondPairs && lfes > 0 && linkLfe.get()) {
        wave::Block* lfe = current[channels - 1];
        float* p = lfe->data();
        for (int i = 0; i < n; ++i)
            p[i] += (global[i] - p[i]) * h;
        lfe->setConstant(false);
    }
}
