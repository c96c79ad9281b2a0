/*
 * Measures the loudness of a group of channels and keeps the results as atomic floats that a
 * display can read. Each channel is guarded, K-weighted and averaged over two windows; two mixers
 * sum the weighted channels, and produce passes the sums to the sources and, for the everything
 * kind, to the histograms. Gated sums and percentiles from those histograms fill the integrated
 * source. The audio and display sides meet in the stored values, a word of request bits and a
 * new-data flag.
 */
#include "dsp/meters/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/channel_layout.h"
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/kernels/vector_kernels.h"

namespace {

constexpr float silence = ILevelSource::silence;
// Just below pi, so half of it stays below pi/2 and the tangent in prewarp stays finite and
// positive at very low sample rates.
constexpr double maxDigitalFrequency = 3.1315928;
// A tree node o with half-width m covers the bins o - m to o + m - 1; for the root, o = m = 4096,
// that is all 8192 bins.
constexpr int rootNode = LoudnessMeter::Histogram::binCount / 2;

// Turns a corner in radians per second into the tangent of half the digital frequency, as the
// bilinear transform needs. For the shelf at 48 kHz, 10568.13 / 48000 = 0.2202, half of that is
// 0.1101 and the tangent is about 0.1105.
double prewarp(double analogRadians, double sampleRate)
{
    return std::tan(std::min(analogRadians / sampleRate, maxDigitalFrequency) * 0.5);
}

// Exact powers of ten for the rounding places; pow gave the same values at a
// call's cost on every block.
constexpr double roundingScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

double powerToLufs(double p)
{
    return 10.0 * std::log10(p) - 0.691;
}

} // namespace

// ---------------------------------------------------------------------------
// K filter

LoudnessMeter::KFilter::KFilter(wave::Environment* environment) : BiquadFilter(environment, 2, 16, 0)
{
    design();
}

void LoudnessMeter::KFilter::design(double sampleRate, double* coefficients)
{
    AnalogFilterPrototype prototype;
    // Pre-filter: a +4 dB high shelf at 1681.97 Hz.
    prototype.design(AnalogFilterPrototype::Butterworth, AnalogFilterPrototype::HighShelfCorner, 2.0f,
                     0.70710677f, 1.5848932f);
    prototype.section(0).bilinear(prewarp(10568.129007039153, sampleRate), BiquadStructure::DirectForm,
                                  coefficients);
    // RLB weighting: a high-pass at 38.135 Hz, its gain lifted to unity.
    prototype.design(AnalogFilterPrototype::Butterworth, AnalogFilterPrototype::HighPass, 2.0f, 0.50033f, 1.0f);
    prototype.section(0).bilinear(prewarp(239.60926114317562, sampleRate), BiquadStructure::DirectForm,
                                  coefficients + 5);
    // Indices 5 to 7 are b0, b1 and b2 of the second section; scaling these alone raises the gain
    // and leaves the poles, set by a1 and a2, in place.
    for (int i = 5; i < 8; ++i)
        coefficients[i] *= 1.0045;
}

void LoudnessMeter::KFilter::design()
{
    design(double(environment()->sampleRate()), set);
}

void LoudnessMeter::KFilter::reset()
{
    // Designing first means a changed sample rate is taken up before the filter starts again.
    design();
    BiquadFilter::reset();
}

namespace {

// In long digital silence the sections' state decays into the smallest
// doubles, where flushing to zero can keep it circling instead of reaching
// zero. Such a state only ever gives outputs that round to zero in float, and
// the meter only uses the squares of the outputs, so it is taken to zero; the
// silent blocks that follow then repeat one sample (see BiquadState).
void settleInSilence(BiquadState& state, int count)
{
    double* s = state.sectionState(0);
    bool tiny = false;
    for (int i = 0; i < 8; ++i) {
        // The negated comparison makes a NaN count as not tiny, so such a state is left alone.
        if (!(std::fabs(s[i]) < 1e-280))
            return;
        tiny = tiny || s[i] != 0.0;
    }
    // A state that is already exactly zero needs no work, which spares scanning the input on
    // ordinary silent blocks.
    if (!tiny)
        return;
    const float* in = state.input();
    for (int i = 0; i < count; ++i)
        if (in[i] != 0.0f)
            return;
    std::fill(s, s + 8, 0.0);
}

} // namespace

void LoudnessMeter::KFilter::computeCoefficients(int count, BiquadState& state)
{
    settleInSilence(state, count);
    // The partner is judged by its own state and input, so one channel of a pair can settle while
    // the other still sounds.
    if (state.linkMode() == 1 && state.partner() != nullptr)
        settleInSilence(*state.partner(), count);
    state.setActiveSections(2);
    state.pushRun(count, set, 1.0f);
}

// ---------------------------------------------------------------------------
// Input guard

LoudnessMeter::InputGuard::InputGuard(wave::Environment* environment, wave::Producer* const* input)
    : wave::Producer(environment), heldInput(input)
{
}

void LoudnessMeter::InputGuard::produce(wave::Block* block, int count, int)
{
    wave::Producer* in = heldInput != nullptr ? *heldInput : nullptr;
    wave::Block* x = in != nullptr ? in->pull(count) : env->zeroBlock();
    // In a constant block the first sample stands for all of them, so one check and one output
    // value are enough.
    const int n = x->isConstant() ? 1 : count;
    const float* v = x->data();
    int i = 0;
    while (i < n && std::fabs(v[i]) <= limit) // false for NaN
        ++i;
    // The usual case: every sample is within the limit and the input block itself is handed on
    // without a copy.
    if (i == n) {
        setOutput(x);
        return;
    }
    float* out = block->data();
    for (int k = 0; k < n; ++k) {
        const float a = v[k];
        // Finiteness is tested before clamping, so an infinity becomes 0 and not the limit, while
        // 2e6 becomes 1e6.
        out[k] = std::isfinite(a) ? std::clamp(a, -limit, limit) : 0.0f;
    }
    if (x->isConstant())
        block->fillConstant(out[0], count);
    else
        block->setConstant(false);
}

// ---------------------------------------------------------------------------
// Channel filter

LoudnessMeter::ChannelFilter::ChannelFilter(wave::Environment* environment)
    : wave::Filter(environment, wave::noOwnBlock),
      guard(environment, &inputProducer),
      weighting(environment),
      momentary(environment, 400.0f),
      shortTerm(environment, 3000.0f)
{
    // The guard sits ahead of the weighting because a NaN would otherwise lodge in the filter's
    // recursive state. It holds the address of inputProducer, so it follows later changes of the
    // input.
    weighting.setInput(&guard);
    momentary.windowTime.setValue(400.0f, 0.0f);
    momentary.setInput(&weighting);
    shortTerm.windowTime.setValue(3000.0f, 0.0f);
    shortTerm.setInput(&weighting);
}

void LoudnessMeter::ChannelFilter::produce(wave::Block*, int count, int)
{
    setOutput(momentary.pull(count));
}

void LoudnessMeter::ChannelFilter::process(wave::Block* input, wave::Block*, int, int)
{
    setOutput(input);
}

void LoudnessMeter::ChannelFilter::link(ChannelFilter* other)
{
    if (other != nullptr && other != this) {
        weighting.setPartner(&other->weighting);
        other->weighting.setPartner(&weighting);
        weighting.link(1);
        return;
    }
    // The partner is read before the pointer to it is cleared. Its own pointer is dropped only if
    // it still refers back here, so a pairing it has since made with another filter survives.
    BiquadFilter* partner = weighting.partner();
    weighting.resyncEnabled();
    if (partner != nullptr && partner->partner() == &weighting)
        partner->setPartner(nullptr);
    weighting.setPartner(nullptr);
}

void LoudnessMeter::ChannelFilter::restart()
{
    weighting.reset();
    momentary.reset();
    shortTerm.reset();
}

// ---------------------------------------------------------------------------
// Histogram

LoudnessMeter::Histogram::Histogram(int blocksPerWindow) : entries(binCount), blocks(blocksPerWindow)
{
    cleared = binCount; // new storage is zero
}

// The bins keep their old contents; cleared = 0 makes gatedSum ignore them until clearUpTo has
// passed over them all. A hop of at least 1 keeps the loop in add advancing and the divisor in
// clearUpTo above zero.
void LoudnessMeter::Histogram::restart(int hopSamples)
{
    hopLength = std::max(hopSamples, 1);
    pos = 0;
    cleared = 0;
    ++changes;
}

// Clearing keeps pace with the first window so that every bin is zero before
// the first entry: one bin per sample where the window is at least as long as
// the bins, proportionally faster where it is shorter (low sample rates).
void LoudnessMeter::Histogram::clearUpTo(std::int64_t samplePosition)
{
    const std::int64_t w = window();
    // Rounded up, so the target reaches binCount no later than the end of the window. At 8 kHz the
    // momentary window is 4 * 800 = 3200 samples: position 800 gives 2048 bins, position 3200
    // gives all 8192.
    std::int64_t target = w >= binCount ? samplePosition : (samplePosition * binCount + w - 1) / w;
    target = std::min<std::int64_t>(target, binCount);
    if (target <= cleared)
        return;
    std::fill(entries.data() + cleared, entries.data() + target, Entry{0, 0, 0.0});
    cleared = int(target);
    ++changes;
}

// Up to the first entry pos counts the samples since the restart; after it, pos is the window
// length plus the samples since the latest entry. It thus stays at or below window + hop and
// cannot overflow in a long measurement. With a hop of 4800, a window of 19200 and blocks of 512,
// the block starting at 18944 makes its entry at i = 256 and leaves pos = 19456, so the next entry
// is due 4544 samples into the following audio.
void LoudnessMeter::Histogram::add(const float* values, bool constant, int count)
{
    if (count <= 0)
        return;
    const int w = window();
    if (pos < w)
        clearUpTo(std::int64_t(pos) + count);
    // Entries fall on the samples W + j * hop since the restart.
    std::int64_t i = pos <= w ? w - pos : std::int64_t(w) + hopLength - pos;
    std::int64_t last = -1;
    for (; i < count; i += hopLength) {
        enter(values[constant ? 0 : i]);
        last = i;
    }
    if (last >= 0)
        pos = w + int(count - last);
    else
        pos += count;
}

// Adds the value to the 13 nodes on the path from the root to its bin, then to the bin's own
// count. Nodes and bins share one array: rangeCount and rangeSum belong to the node at an index,
// count to the bin at that index. A power of 0.01 is -20.691 LUFS, so it goes to floor(49.309 *
// 100) = bin 4930.
void LoudnessMeter::Histogram::enter(float value)
{
    const double v = value;
    if (!(v > 1e-10) || !std::isfinite(v))
        return; // silence (and broken input) is below the absolute gate
    const double b = std::floor((powerToLufs(v) + 70.0) * 100.0);
    if (b < 0.0)
        return;
    // The comparison is made in double, so a huge value cannot overflow the conversion to int;
    // levels beyond the top gather in the last bin.
    const int bin = b < double(binCount - 1) ? int(b) : binCount - 1;
    ++changes;
    Entry* e = entries.data();
    int o = rootNode;
    int m = rootNode;
    while (m > 0) {
        e[o].rangeCount += 1;
        e[o].rangeSum += v;
        // The upper half of a node starts at o itself, so a bin equal to o goes up.
        if (bin >= o) {
            m /= 2;
            o += m;
        } else {
            if (m <= 1)
                break;
            m /= 2;
            o -= m;
        }
    }
    e[bin].count += 1;
}

// Single bins hold no power sum, so the power is rebuilt from the bin's lower edge; -69.309 is -70
// + 0.691. Bin 4930 counts as 10^(-2.0009), about 0.00998 per entry.
void LoudnessMeter::Histogram::addBin(int bin, double& sum, std::int64_t& count) const
{
    const Entry& e = entries.data()[bin];
    if (e.count == 0)
        return;
    const double level = 0.01 * bin;
    count += e.count;
    if (level - 70.0 > -110.0)
        sum += double(e.count) * std::pow(10.0, (level - 69.309) * 0.1);
}

// The root yields the mean power of all entries, from which the gate bin g follows; one walk down
// the tree then adds up the bins from g upwards. For an ungated level of -20.691 and a gate of
// -10, g = floor(39.309 * 100) = 3930.
void LoudnessMeter::Histogram::gatedSum(double relativeGate, double& sum, std::int64_t& count) const
{
    sum = 0.0;
    count = 0;
    if (!isCleared())
        return;
    const Entry* e = entries.data();
    const Entry& root = e[rootNode];
    const double mean = root.rangeSum / double(std::max(root.rangeCount, 1));
    const double ungated = mean > 1e-10 ? powerToLufs(mean) : -180.0;
    const double gate = std::floor((ungated + relativeGate + 70.0) * 100.0);
    // With -1 every bin passes the gate, with binCount none does; clamping before the cast keeps
    // it in range.
    const int g = int(std::clamp(gate, -1.0, double(binCount)));
    int o = rootNode;
    int m = rootNode;
    while (m > 0) {
        if (o > g) {
            if (m <= 1) {
                addBin(o, sum, count);
                o -= 1;
                break;
            }
            // With o above the gate, the bins o to o + m - 1 all pass. They are exactly the range
            // of node o + m / 2, so its sums are taken whole and the walk goes on below o.
            const Entry& upper = e[o + m / 2];
            count += upper.rangeCount;
            sum += upper.rangeSum;
            m /= 2;
            o -= m;
        } else {
            m /= 2;
            o += m;
        }
    }
    // The walk ends on one bin not yet counted, which belongs to the sum if it is at or above the
    // gate.
    if (o >= g)
        addBin(o, sum, count);
}

// Walks down from the root: if the upper half holds more than k entries the answer lies there,
// otherwise that half is skipped and its count taken off k. The result is the lower edge of the
// bin, and -70 if k is not below the number of entries. The bins must be cleared first.
double LoudnessMeter::Histogram::percentile(std::int64_t k) const
{
    const Entry* e = entries.data();
    int o = rootNode;
    int m = rootNode;
    while (m > 0) {
        const int h = m / 2;
        const std::int64_t upper = m <= 1 ? e[o].count : e[o + h].rangeCount;
        if (k >= upper) {
            k -= upper;
            if (m <= 1)
                return 0.01 * (o - 1) - 70.0;
            o -= h;
        } else {
            o += h;
        }
        m = h;
    }
    return 0.01 * o - 70.0;
}

// ---------------------------------------------------------------------------
// Sources

LoudnessMeter::LoudnessSource::LoudnessSource(LoudnessMeter* meter, int kind) : meter(meter), sourceKind(kind)
{
    restartValues();
}

void LoudnessMeter::LoudnessSource::restartValues()
{
    for (int i = 0; i < 5; ++i)
        store(i, i == loudnessRange ? 0.0f : silence);
}

void LoudnessMeter::LoudnessSource::update(const wave::Block* block, int count)
{
    const float* v = block->data();
    const bool constant = block->isConstant();
    store(currentLevel, meter->toLufs(v[constant ? 0 : count - 1]));
    // The counter saturates instead of overflowing when no new maximum comes for a very long time.
    const std::int32_t limit = std::numeric_limits<std::int32_t>::max() - count;
    total = total < limit ? total + count : std::numeric_limits<std::int32_t>::max();
    // After two seconds without a higher value the held peak is dropped, and the block's own
    // maximum can take its place just below.
    if (double(total) > double(std::int32_t(2.0f * meter->env->sampleRate())))
        store(heldPeak, silence);
    const float peak = constant ? std::fabs(v[0]) : vectorMaxAbs(v, count, 0.0f);
    const float m = meter->toLufs(std::max(0.0f, peak));
    if (m > storedValue(heldPeak)) {
        store(heldPeak, m);
        total = 0;
    }
    store(maximumLevel, std::max(storedValue(maximumLevel), m));
}

float LoudnessMeter::LoudnessSource::level(Info info)
{
    if (info < currentLevel || info > loudnessRangeLow)
        return silence;
    std::int32_t expected = 1;
    // The first read after a new block, through whichever source, takes the flag and restarts the
    // timer that all three share.
    if (meter->newData.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        meter->timer->restart();
    const std::int32_t t = meter->timer->elapsedMs();
    // The integrated source and the maximum do not decay, and a disabled meter keeps showing its
    // last values.
    if (sourceKind <= momentaryAndShortTerm && info != maximumLevel
        && meter->enabledForDisplay.load(std::memory_order_relaxed) && t > 100) {
        // Without new data the window empties linearly, and held values expire.
        if (info == currentLevel) {
            const float w = sourceKind == momentaryAndShortTerm ? 3000.0f : 400.0f;
            if (float(t) >= w)
                return silence;
            const float stored = storedValue(currentLevel);
            // The decay is linear in power: a momentary value of -20.7 read after 200 of 400 ms
            // has half its power left and shows about -23.7.
            double p = stored > silence ? std::pow(10.0, (double(stored) + 0.691) * 0.1) : 0.0;
            p *= 1.0 - double(t) / double(w);
            return p > 1e-10 ? float(powerToLufs(p)) : silence;
        }
        if (t > 2000)
            return silence;
    }
    return storedValue(info);
}

void LoudnessMeter::LoudnessSource::resetPeak()
{
    store(heldPeak, silence);
    store(maximumLevel, silence);
    // The audio side may store an older peak over the values just written, so it is asked to clear
    // them again. The kind serves as the source index here, which holds because each source is
    // built with a kind equal to its place in the array.
    meter->requests.fetch_or(requestPeakResetBit << sourceKind, std::memory_order_acq_rel);
}

void LoudnessMeter::LoudnessSource::resetClip()
{
    if (sourceKind == everything)
        meter->requestRestart();
}

// ---------------------------------------------------------------------------
// Meter

LoudnessMeter::LoudnessMeter(wave::Environment* environment, int kind)
    : wave::Source(environment, wave::noOwnBlock),
      momentaryBins(kind == everything ? std::make_unique<Histogram>(4) : nullptr),
      meterKind(kind),
      momentary(environment, maxChannels),
      shortTermBins(kind == everything ? std::make_unique<Histogram>(30) : nullptr),
      shortTerm(environment, maxChannels),
      sources{{this, momentaryOnly}, {this, momentaryAndShortTerm}, {this, everything}},
      timer(IntervalTimer::create())
{
    momentary.extendGainRange();
    shortTerm.extendGainRange();
    registerForReset();
    setAlwaysRun(wave::runAfterFront);
    restartMeasurement();
}

LoudnessMeter::~LoudnessMeter() = default;

float LoudnessMeter::channelWeight(std::int32_t speaker)
{
    if (speaker & chl::speakerLfe)
        return 0.0f;
    const int azimuth = std::abs(speaker & chl::speakerAzimuthMask);
    return azimuth >= 60 && azimuth <= 120 ? 1.41f : 1.0f;
}

// The momentary mixer reads the filter's output, the short-term mixer the filter's inner 3 s
// window. The pointer is kept without ownership and used by reset, so the filter must stay alive
// until it is replaced or disconnected here.
void LoudnessMeter::setChannelInput(int channel, std::int32_t speaker, ChannelFilter* filter)
{
    if (channel < 0 || channel >= maxChannels)
        return;
    channels[channel] = filter;
    const float weight = channelWeight(speaker);
    momentary.input(channel)->setSource(filter);
    momentary.input(channel)->gain.setValue(weight, -1.0f);
    shortTerm.input(channel)->setSource(filter != nullptr ? &filter->shortTermWindow() : nullptr);
    shortTerm.input(channel)->gain.setValue(weight, -1.0f);
}

float LoudnessMeter::roundLevel(double level) const
{
    const int places = decimals.get();
    if (places < 0)
        return float(level);
    // Places above 9 use the last table entry. With one place, -23.456 becomes -23.5.
    const double scale = roundingScales[std::min(places, 9)];
    return float(std::round(level * scale) / scale); // halves away from zero
}

float LoudnessMeter::toLufs(double p) const
{
    // The negated comparison sends NaN to silence along with zero and negative powers.
    if (!(p > 1e-10) || !std::isfinite(p))
        return silence;
    return roundLevel(powerToLufs(p));
}

void LoudnessMeter::reset()
{
    // Bins gathered at another rate were entered at another hop.
    if (env->sampleRate() != measuredRate) {
        // This calls reset again, but measuredRate is up to date by then, so the second call goes
        // on to the channels.
        restartMeasurement();
        return;
    }
    for (ChannelFilter* channel : channels)
        if (channel != nullptr)
            channel->restart();
}

void LoudnessMeter::restartMeasurement()
{
    measuredRate = env->sampleRate();
    const int hop = int(measuredRate * 0.1f);
    if (momentaryBins)
        momentaryBins->restart(hop);
    if (shortTermBins)
        shortTermBins->restart(hop);
    skipSilence = true;
    // Forces the next updateStatistics to compute even if the revisions happen to match.
    statisticsStale = true;
    for (LoudnessSource& s : sources) {
        s.restartValues();
        s.total = 0;
    }
    reset();
}

void LoudnessMeter::requestRestart()
{
    // Shown at once; the measurement itself restarts on the audio side.
    for (LoudnessSource& s : sources)
        s.restartValues();
    requests.fetch_or(requestRestartBit, std::memory_order_acq_rel);
}

void LoudnessMeter::carryOutRequests()
{
    if (requests.load(std::memory_order_relaxed) == 0)
        return;
    // Taking all bits in one exchange loses no request; one posted afterwards waits for the next
    // block.
    const std::uint32_t r = requests.exchange(0, std::memory_order_acq_rel);
    if (r & requestRestartBit)
        restartMeasurement();
    for (int i = 0; i < 3; ++i) {
        if (r & (requestPeakResetBit << i)) {
            sources[i].store(ILevelSource::heldPeak, silence);
            sources[i].store(ILevelSource::maximumLevel, silence);
        }
    }
}

// The integrated loudness and the range only move when an entry is made (once
// per hop), while the bins are being cleared, and when the rounding changes.
void LoudnessMeter::updateStatistics()
{
    const int places = decimals.get();
    // Assumes both histograms exist; produce calls this for the everything kind only.
    if (!statisticsStale && momentaryBins->revision() == momentaryRevision
        && shortTermBins->revision() == shortTermRevision && places == statisticsDecimals)
        return;
    statisticsStale = false;
    momentaryRevision = momentaryBins->revision();
    shortTermRevision = shortTermBins->revision();
    statisticsDecimals = places;

    double sum = 0.0;
    std::int64_t n = 0;
    shortTermBins->gatedSum(-20.0, sum, n);
    float low = silence;
    float high = silence;
    // The n gated entries are the n largest, and both indices stay below n, so neither percentile
    // falls below the gate. With n = 100, the 91st largest is the low end and the 6th largest the
    // high end. Without entries both stay at silence and the range is 0.
    if (n > 0) {
        low = roundLevel(shortTermBins->percentile(n * 9 / 10));
        high = roundLevel(shortTermBins->percentile(n / 20));
    }
    momentaryBins->gatedSum(-10.0, sum, n);
    LoudnessSource& integrated = sources[integratedSource];
    // With no entries the sum is 0 and the divisor 1, which toLufs reports as silence.
    integrated.store(ILevelSource::currentLevel, toLufs(sum / double(std::max<std::int64_t>(n, 1))));
    integrated.store(ILevelSource::loudnessRange, roundLevel(double(high) - double(low)));
    integrated.store(ILevelSource::loudnessRangeLow, low);
}

void LoudnessMeter::propertyChanged(AbstractProperty* property)
{
    if (property == &onlyWhileDisplayActive)
        setDisplayOnly(onlyWhileDisplayActive.get());
}

void LoudnessMeter::produce(wave::Block*, int count, int)
{
    setOutput(env->zeroBlock());
    // Runs ahead of the early returns, so requests also take effect while the meter is disabled or
    // no display is active.
    carryOutRequests();
    if (count <= 0)
        return;

    if (onlyWhileDisplayActive.get() && !env->isDisplayActive()) {
        // Nothing runs the filters meanwhile, so one restart covers the pause.
        if (!resetWhileInactive && !skipSilence)
            reset();
        resetWhileInactive = true;
        return;
    }
    resetWhileInactive = false;
    enabledForDisplay.store(enabled.get(), std::memory_order_relaxed);
    if (!enabled.get())
        return;

    const wave::Block* p = momentary.pull(count);
    const wave::Block* q = meterKind >= momentaryAndShortTerm ? shortTerm.pull(count) : nullptr;

    if (meterKind == everything) {
        int d = 0;
        if (skipSilence) {
            // The first sample whose momentary power exceeds 1e-12 starts the measurement; d is
            // its offset in the block.
            d = p->isConstant() ? (std::fabs(p->data()[0]) > 1e-12f ? 0 : count)
                                : findFirstAbove(p->data(), count, 1e-12f);
            if (d >= count)
                return; // leading silence after a restart is not measured
        }
        // Both histograms skip the same d samples, so their windows and hops stay aligned. A
        // constant block is read at index 0 whatever d is.
        momentaryBins->add(p->data() + (p->isConstant() ? 0 : d), p->isConstant(), count - d);
        shortTermBins->add(q->data() + (q->isConstant() ? 0 : d), q->isConstant(), count - d);

        updateStatistics();
    }

    sources[momentarySource].update(p, count);
    if (q != nullptr)
        sources[shortTermSource].update(q, count);

    // Raised after the values are stored; if the display has not yet taken the previous flag, it
    // simply stays at 1.
    std::int32_t expected = 0;
    newData.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    skipSilence = false;
}
