#pragma once
// Stereo and surround blocks: left/right <-> mid/side conversion, gain pairs
// in both domains, and the linkers that give several channels' detector
// signals a common gain reduction.
//
// Sign conventions: the audio path (MidSideConverter, MultiVolumeFilter) uses
// M = (L + R) / 2 and S = (R - L) / 2, so L = M - S and R = M + S. The
// detector linker uses side = (L - R) / 2; its side signal only feeds level
// detection, where the sign does not matter except for the signed operation.
#include <array>
#include <cstdint>

#include "core/channel_layout.h"
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"

// Converts a pair of channels between left/right and mid/side.
class MidSideConverter : public wave::MultiFilter
{
public:
    enum Conversion : std::int32_t
    {
        conversionNone = 0,        // both inputs handed on
        conversionToMidSide = 1,   // out0 = (in0 + in1) / 2, out1 = (in1 - in0) / 2
        conversionToLeftRight = 2, // out0 = in0 - in1, out1 = in0 + in1
    };

    explicit MidSideConverter(wave::Environment* environment);

    void process(wave::Block* const* inputBlocks, wave::Block** current, int count, int mode) override;

    Property<Conversion> conversion{nullptr, conversionNone};
};

// Two-channel gain stage with a mid/side pair and a left/right pair of gains.
class MultiVolumeFilter : public wave::MultiFilter
{
public:
    enum ProcessingOrder : std::int32_t
    {
        midSideFirst = 0,   // mid/side gains, then left/right gains
        leftRightFirst = 1, // left/right gains, then mid/side gains
    };

    explicit MultiVolumeFilter(wave::Environment* environment);

    void process(wave::Block* const* inputBlocks, wave::Block** current, int count, int mode) override;

    // Gain bus by number: 0 mid, 1 side, 2 left, 3 right.
    FloatParameterBus& gain(int index);

    FloatParameterBus midGain;
    FloatParameterBus sideGain;
    FloatParameterBus leftGain;
    FloatParameterBus rightGain;
    Property<ProcessingOrder> processingOrder{nullptr, midSideFirst};

private:
    // All four gains held unity at settings version unityVersion (0: not):
    // the inputs are then handed on without reading them.
    std::uint64_t unityVersion = 0;
    std::uint64_t gainReadEnd = 0;
    // Mid, side, left and right gains, unread while they hold.
    HeldSettings<4> heldGains;
};

// Common base of the two detector linkers.
class StereoLinkerBase : public wave::MultiFilter
{
public:
    enum LinkOperation : std::int32_t
    {
        linkSigned = 0,         // averages the signed signals
        linkLevelsExtended = 1, // maximum of rectified levels; beyond full link moves on to mid or side
        linkLevels = 2,         // as 1 but stops at full link
    };

    StereoLinkerBase(wave::Environment* environment, int channels);

    Property<LinkOperation> linkOperation{nullptr, linkLevelsExtended};
};

// Links the detector signals of a stereo pair. The link amount runs from 0
// (unlinked) over 0.5 (fully linked) to 1 (fully mid or side).
class MidSideStereoLinker : public StereoLinkerBase
{
public:
    // Values of the "Stereo Link Mode" parameter.
    enum StereoLinkMode : std::int32_t
    {
        linkModeMid = 0,
        linkModeSide = 1,
        linkModeMidToSide = 2,
        linkModeSideToMid = 3,
    };

    explicit MidSideStereoLinker(wave::Environment* environment);

    void process(wave::Block* const* inputBlocks, wave::Block** current, int count, int mode) override;

    // Whether the linker triggers on the mid signal (else on the side signal).
    bool triggersOnMid() const;

    FloatParameterBus linkAmount;
    Property<StereoLinkMode> stereoLinkMode{nullptr, linkModeMid};
};

// Turns the gain signals of a linked stereo pair into per-channel gains and
// mid/side gains. Outputs: 0 left gain, 1 right gain, 2 mid gain, 3 side gain.
// Below 50 % link (amount under 0.499) the pair's own gains pass through;
// above it the per-channel gains become unity and the compression moves into
// the mid or side gain, reaching full mid/side processing at 100 %.
class MidSideStereoProcessor : public wave::MultiProducer
{
public:
    enum OutputIndex : int
    {
        outputLeftGain = 0,
        outputRightGain = 1,
        outputMidGain = 2,
        outputSideGain = 3,
    };

    // Follows the linker's mode and amount; the linker is not owned and must outlive it.
    explicit MidSideStereoProcessor(MidSideStereoLinker* linker);

    // Gain signal of the left (0) or right (1) channel; null reads as unity gain.
    void setInput(int channel, wave::Producer* producer);
    wave::Producer* input(int channel) const;

    // Whether the processor works on the mid signal (else on the side signal).
    bool processesMid() const;

    void produceAll(wave::Block** current, int count, int mode) override;
    // Outputs 0 and 1 hold the unity block while the link amount holds at or
    // above full link: its own parameter, not ramping, moves only with the
    // settings version.
    bool outputHolds(int index, const wave::Block* block) const override;

    FloatParameterBus midGain;
    FloatParameterBus sideGain;
    FloatParameterSource unity;

    MidSideStereoLinker* linker() const { return stereoLinker; }

    // Link amounts from this one up move the compression into mid or side.
    static constexpr float linkThreshold = 0.499f;

private:
    wave::Producer* leftGainInput = nullptr;
    wave::Producer* rightGainInput = nullptr;
    MidSideStereoLinker* stereoLinker;
};

// Links the detector signals of every channel of a surround layout: the
// front and further pairs link within themselves up to 50 %, and beyond it
// move towards the maximum of all channels that join the global link.
class SurroundStereoLinker : public StereoLinkerBase, public PropertyOwner
{
public:
    SurroundStereoLinker(wave::Environment* environment, int layout);

    void process(wave::Block* const* inputBlocks, wave::Block** current, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    // Recomputes which channels join the global link.
    void propertiesChanged();

    int layout() const { return layoutIndex; }
    bool joinsGlobal(int channel) const;

    LimitedProperty<float> amount{nullptr, 1.0f, 0.0f, 1.0f};
    Property<bool> linkCentre{this, false};
    Property<bool> linkLfe{this, false};
    Property<bool> linkSurrounds{this, true};
    Property<bool> linkTops{this, true};

private:
    int layoutIndex;
    wave::Block scratch;
    std::array<std::uint8_t, chl::maxLayoutChannels> joinsGlobalFlags{};
};
