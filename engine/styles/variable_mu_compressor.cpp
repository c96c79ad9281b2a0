#include "engine/styles/variable_mu_compressor.h"

#include "dsp/shapers/wave_shaper.h"
#include "engine/styles/style_helpers.h"

#include <algorithm>

using namespace styles;

namespace {

// Cell ratio / 10 against ratio / 10.
constexpr TablePoint cellRatioTable[] = {
    {0.1f, 0.1f},
    {1.0f, 4.0f},
    {10.0f, 8.0f},
};

ThirdGenerationStyle::Defaults variMuDefaults()
{
    ThirdGenerationStyle::Defaults d;
    d.attack = 0.0f;
    d.knee = 0.0f;
    d.characterProcessing = false;
    d.rangeMaximum = 60.0f;
    d.range = 60.0f;
    d.ratio = 10.0f;
    d.release = 0.0f;
    d.threshold = -18.0f;
    d.modulatorRate = 0.6098300218582153f;
    d.modulatorDepth = 0.1f;
    d.modulatorPolarity = Polarity::Unipolar;
    return d;
}

} // namespace

VariableMuCompressor::VariableMuCompressor(wave::Environment* environment)
    : ThirdGenerationStyle(environment, variMuDefaults())
    , attackSource(environment, 0.005f)
    , attackMixer(environment, 2)
    , modulatorScale(environment)
    , gainCell(environment)
{
    attackSource.parameter.setRange(0.0f, 1.0f);

    attackMixer.operation = Mixer::Add;
    setupMixerInput(attackMixer, 0, &attackSource, 1.0f, 1.0f, 2.0f);
    setupMixerInput(attackMixer, 1, &modulatorScale, 1.0f, 0.0f, 2.0f);

    modulatorScale.gain.setSmoothedValueRange(0.0f, 1.0f);
    modulatorScale.gain.setValue(0.001f, -1.0f);

    gainCell.threshold.setSmoothedValueRange(-60.0f, 1.0f);
    gainCell.ratio.setSmoothedValueRange(1.0f, 81.0f);
    gainCell.kneeWidth.setSmoothedValueRange(0.0f, 73.0f);
    gainCell.attackTime.setSmoothedValueRange(0.0f, 1.0f);
    gainCell.releaseTime.setSmoothedValueRange(0.0f, 3.0f);
    gainCell.maxGainReduction.setRange(0.0f, 61.0f);
    gainCell.threshold.setValue(-18.0f, -1.0f);
    gainCell.ratio.setValue(80.0f, -1.0f);
    gainCell.kneeWidth.setValue(0.0f, -1.0f);
    gainCell.maxGainReduction = 60.0f;
    gainCell.attackTime.setValue(0.005f, -1.0f);
    gainCell.releaseTime.setValue(0.3f, -1.0f);
    gainCell.inputGain = -6.0f;
    gainCell.signalGain = 0.0f;
    gainCell.triodeBlend = 1.0f;
    gainCell.transferFunction = WaveShaper::TanHyperbolic;
    gainCell.shaperDrive = 0.0f;
    gainCell.autoRelease = false;
    gainCell.autoReleaseTime = 1.0f;

    wire();
    propertyChanged(nullptr);
}

VariableMuCompressor::~VariableMuCompressor()
{
    link(nullptr);
}

void VariableMuCompressor::wire()
{
    gainCell.setInput(&inputForwarder);
    gainCell.threshold.connect(&thresholdMixer);
    gainCell.attackTime.connect(&attackMixer);
    modulatorScale.setInput(&thresholdModulator);
    outputForwarder.setInput(throughTap(&gainCell));
}

void VariableMuCompressor::pairBlocks(ThirdGenerationStyle& other)
{
    VariMuCompressor& cell = static_cast<VariableMuCompressor&>(other).gainCell;
    gainCell.partner = &cell;
    cell.partner = &gainCell;
}

void VariableMuCompressor::unpairBlocks(ThirdGenerationStyle& other)
{
    VariMuCompressor& cell = static_cast<VariableMuCompressor&>(other).gainCell;
    if (gainCell.partner == &cell)
        gainCell.partner = nullptr;
    if (cell.partner == &gainCell)
        cell.partner = nullptr;
}

void VariableMuCompressor::propertyChanged(AbstractProperty*)
{
    applyThresholdSettings();

    const float a = attack;
    const float shape = a * a * a * (1.0f - a) + a * a;
    const float attackTime = float(double(shape) * 0.248999997973442 + 0.00100000004749745);
    attackSource.setValue(std::clamp(attackTime, 0.001f, 0.25f), -1.0f);
    attackMixer.input(1)->gain.setValue(characterProcessing.get() ? 1.0f : 0.0f, -1.0f);

    const float q = scaled(ratio, 0.100000001490116);
    gainCell.ratio.setValue(10.0f * piecewiseLinear(cellRatioTable, q), -1.0f);
    gainCell.kneeWidth.setValue(knee, -1.0f);
    gainCell.maxGainReduction = range.get();

    const float r = release;
    gainCell.releaseTime.setValue(releaseLaw(r, 0.9700048765399298, 0.00499999988824129), -1.0f);
    gainCell.autoRelease = autoRelease.get();
    gainCell.autoReleaseTime = float(double(r * r) * 3.60000014305115 + 0.100000001490116);
}
