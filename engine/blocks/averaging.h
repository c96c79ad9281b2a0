#pragma once
// Measurement blocks around the gain computers: a moving average, an exact
// sliding peak hold and an envelope normaliser.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"

#include <cstdint>
#include <vector>

// Moving average over a window in ms, optionally of powers of the input or of
// the linear gains of a reduction given in dB.
class AveragingFilter : public wave::Filter, public PropertyOwner
{
public:
    enum Conversion : std::int32_t
    {
        averageValues = 0,
        averageGainOfDb = 1, // input is a reduction in dB; the mean is taken as linear gain
    };

    AveragingFilter(wave::Environment* environment, float longestWindowMs);
    ~AveragingFilter() override;

    void produce(wave::Block* block, int count, int mode) override;
    // Final: produce calls it directly.
    void process(wave::Block* input, wave::Block* output, int count, int mode) override final;
    // Sizes the ring for the current rate and empties it.
    void reset() override;
    void propertyChanged(AbstractProperty* property) override;

    Property<Conversion> conversion{nullptr, averageValues};
    Property<bool> enabled{this, true}; // off: input passes; switching on restarts
    LimitedProperty<float> exponent{nullptr, 1.0f, 0.1f, 10.0f};
    Property<bool> signedPower{nullptr, true};
    Property<float> fillValue{nullptr, 0.0f}; // ring value of positions never written

    float longestWindow() const { return longestMs; }
    int ringSize() const { return int(ring.size()); }
    int span() const { return currentSpan; }

    // Reads `first` (this filter's input, read by nothing else) in series
    // (null ends it). While both windows are one sample, both pass their
    // input and would keep identical rings: this one then keeps none of its
    // own and takes first's state the moment either leaves that path.
    void followInSeries(AveragingFilter* first);
    // Whether the filter's state is first's at the moment (for tests).
    bool sharesStateOfFirst() const { return mirrored; }
    // Whether every ring position holds the last value written: more of
    // that value leaves the state as it is.
    bool ringHoldsOneValue() const { return !ring.empty() && heldRun >= std::int64_t(ring.size()); }

    // For an owner that pulls a series pair's second past its first while
    // both pass their input through (called on the second). After a pull:
    // whether both passed in this frame with the state mirrored.
    bool seriesPassedNow() const;
    // After such a pull: whether both windows hold at one sample till the
    // settings version moves; names readEnd to both windows' parameters.
    bool windowsHoldAfter(int count, const std::uint64_t* readEnd);
    // While the windows hold: the pair's run of this frame without either
    // window's pull, first's node left out of the pull (it is stamped).
    // False, with nothing done, where the pair would not pass.
    bool passSeriesOn(wave::Block* block, int count, int mode);
    // Gives up readEnd where windowsHoldAfter named it.
    void releaseWindowReaders(const std::uint64_t* readEnd)
    {
        windowTime.releaseHeldReader(readEnd);
        if (seriesFirst != nullptr)
            seriesFirst->windowTime.releaseHeldReader(readEnd);
    }

private:
    void passInput(wave::Block* input, wave::Block* output, const float* x, float* y, int inputStride, int size,
                   int count);
    void passSeriesInput(AveragingFilter* f, wave::Block* input, wave::Block* block, int count, int mode);
    bool passVarying(const float* x, int count);
    float transform(float v) const;
    float inverse(double m) const;
    // Ring value `age` samples before the next write (0 = newest).
    double valueAt(int age) const;
    void noteWritten(bool held, double value, int count);
    bool restOnHeldInput(const float* x, float* y, int n, int count);
    void setSpan(int n);
    // Whether process runs the window-of-one path (input passed) with this window block.
    bool passesThrough(const wave::Block* window) const;
    // Series pair: decides, before first runs, whether this filter keeps first's state.
    void prepareSeries(int count);
    bool sameStateAs(const AveragingFilter& other) const;
    void takeStateOf(const AveragingFilter& other);
    void handOverState();

    // Every value written is a float (the input or its float transform).
    std::vector<float> ring;
    std::int32_t writePosition = 0;
    std::int64_t written = 0; // values written since the last restart
    float longestMs;
    double sum = 0.0; // the newest currentSpan - 1 values
    // Newest written values of one value (bits of heldValue), up to the ring size.
    std::int64_t heldRun = 0;
    double heldValue = 0.0;
    int currentSpan = 1;
    bool powered = false;
    bool converted = false;
    // Series pair: first (on the second) and second (on the first).
    AveragingFilter* seriesFirst = nullptr;
    AveragingFilter* seriesSecond = nullptr;
    bool mirrored = false;          // this (second) filter's state is first's
    std::uint32_t mirrorFrame = ~0u; // frame in which this filter passes through, announced before first runs
    std::uint32_t passedFrame = ~0u; // last frame in which the input was passed through
    std::uint32_t seenFrame = ~0u;
    std::int64_t lockstep = 0;      // samples both passed through with their own states

public:
    // After the state, so that what every block reads shares the first lines.
    FloatParameterBus windowTime; // ms
};

// Exact maximum of |x| over the current sample and the hold time before it.
// Amortised constant time: every sample enters and leaves the candidate ring
// at most once. In an oversampled environment the window is counted in steps
// of one base-rate sample (it may reach up to one such step further back), so
// that the ring is bounded by the hold at the base rate and does not grow
// with the factor.
class PeakHold : public wave::Filter
{
public:
    PeakHold(wave::Environment* environment, float longestHoldMs);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // Sizes the candidate ring for the current rate and forgets all candidates.
    void reset() override;

    float longestHold() const { return longestMs; }
    int candidateCapacity() const { return int(candidates.size()); }
    // The ring brought up to date first; the largest count is seen where it is.
    int candidateCount()
    {
        settleRing();
        return count_;
    }
    int largestCandidateCount()
    {
        settleRing();
        return largestCount;
    }
    // This hold's oversampled runs of steps of four in one pass (for tests).
    long fourStepRunCount() const { return fourStepRuns; }
    // Runs of one window process started without processGeneral's checks (for tests).
    long directWindowRunCount() const { return directWindowRuns; }

    // Whether the ring waits for the runs of one window to bring it up to date (for tests).
    bool ringWaiting() const { return ringStale; }

    // A hold whose output this hold reads, possibly through stages that hand
    // blocks on (null: none). Without hold, a block that hold handed on in
    // this frame was checked for plain magnitudes there and is not scanned
    // again; oversampled, step peaks it worked out from the same step state
    // are their own step peaks and are handed on.
    void readsHandOnsOf(const PeakHold* upstream) { checkedBy = upstream; }
    // Holds since the settings version last moved: the hold time's block
    // was the held one, unread (for tests).
    bool holdTimeHeld() const { return heldHold.allHeld(*env); }
    // Where the last run's reads of the hold time got to.
    std::uint64_t readEnd() const { return holdReadEnd; }

    // Pairs with the hold of the other channel of a linked pair (both sides;
    // null dissolves): where the second to run in a frame reads the first's
    // samples and constant hold from the state the first ran from, it copies
    // the first's output and takes its state.
    void link(PeakHold* other);
    // Blocks copied from the partner (tests check that it happens).
    int copiedBlockCount() const { return copiedBlocks; }
    // Set by owners whose readers take any block: where the partner's output
    // would be copied, its block is handed on instead.
    bool handsOnPartnerBlock = false;

private:
    struct Candidate
    {
        std::int64_t index; // of the step
        float value;
    };
    int longestHoldSamples() const;
    // All but the usual case without hold at the base rate; mayBePlain false:
    // the input is known not to be handed on as magnitudes.
    [[gnu::noinline]] void processGeneral(wave::Block* input, wave::Block* output, const wave::Block* hold, int count,
                                          bool mayBePlain);
    // Holds of at least chunkedHoldFrom samples at the base rate run in
    // chunks of up to chunkLength samples.
    static constexpr int chunkedHoldFrom = 32;
    static constexpr int chunkLength = 256;
    void runChunked(const float* x, int inputStride, float* y, int count, int hold);
    // runChunked for holds below chunkLength: runs of exactly one window,
    // carried from call to call.
    void runWindows(const float* x, int inputStride, float* y, int count, int hold);
    // Brings the ring runWindows left waiting up to date (nothing if none).
    void settleRing();
    // Oversampled: runChunked over whole steps (count a multiple of step,
    // starting at a step's start) for holds of at least chunkedHoldFrom steps.
    void runChunkedSteps(const float* x, int inputStride, float* y, int count, int hold);
    // The general loop over samples [begin, end).
    void runPerSample(const float* x, int inputStride, const float* h, int holdStride, float* y, int begin, int end,
                      int constantHold, double rate, int longest);
    // One sample of the no-hold oversampled path: the peak of its step so far.
    inline float stepWithoutHold(float x);
    void runWholeSteps(const float* x, float* y, int count);
    // runWholeSteps' state changes on an input that is its own output.
    void followWholeSteps(const float* x, int count);
    // process's runs, from the hold pulled (hold) on; heldMs: the hold
    // time's value while it holds (its block is then constant at it), else null.
    inline void run(wave::Block* input, wave::Block* output, const wave::Block* hold, int count,
                    const float* heldMs = nullptr);
    // process with a partner: copies the partner's run where it is this
    // run's, else runs and notes the run for the partner.
    void runLinked(wave::Block* input, wave::Block* output, const wave::Block* hold, int count);
    bool takeFromPartner(const wave::Block* input, wave::Block* output, const wave::Block* hold, int count);
    // Whether the next run of either would give the other's output and
    // state (the ring's live part may sit elsewhere; the largest counts are
    // each hold's own).
    bool sameStateAs(const PeakHold& other) const;
    void takeStateOf(const PeakHold& other);
    bool windowsLive() const { return ringStale || windowAt == sampleIndex; }
    void markEqualToPartner();

    std::vector<Candidate> candidates; // values strictly descending from the front
    int head = 0;
    int count_ = 0;
    int mask = 0;
    int largestCount = 0;
    std::int64_t sampleIndex = 0;
    std::int64_t stepIndex = 0;
    int step = 1;       // samples per step: the oversampling factor
    int stepFill = 0;   // samples of the current step seen
    float stepPeak = 0; // their maximum
    float longestMs;
    // The input handed on unchanged in frame handedOnFrame (null: none).
    const wave::Block* handedOn = nullptr;
    std::uint32_t handedOnFrame = 0;
    // Oversampled without hold: the block of step peaks of frame
    // stepPeaksFrame (null: none), from stepPeaksFill samples of a step
    // whose peak was stepPeaksFrom.
    const wave::Block* stepPeaksOut = nullptr;
    std::uint32_t stepPeaksFrame = 0;
    int stepPeaksFill = 0;
    float stepPeaksFrom = 0.0f;
    const PeakHold* checkedBy = nullptr;
    // The hold time goes unread while it holds; holdReadEnd is where the
    // reads got to.
    HeldSettings<1> heldHold;
    std::uint64_t holdReadEnd = 0;
    // runWindows' runs: the run in progress (buffer windowCurrent), the run
    // before (the other) and its later maxima (the third), valid while
    // sampleIndex is windowAt and the hold windowHold.
    static constexpr int windowStride = chunkLength + 8;
    std::vector<float> windowBuffers;
    std::int64_t windowAt = -1;
    int windowHold = -1;
    int windowPhase = 0;
    int windowCurrent = 0;
    float windowPeak = 0.0f;
    bool windowBeforeOwn = false; // the run before is in its buffer (not only the ring's)
    bool ringStale = false;       // the ring waits for settleRing
    // While the hold time comes as a constant block of windowEntryMs at
    // windowEntryRate, process runs runWindows with this hold (-1: none).
    int windowEntry = -1;
    float windowEntryMs = 0.0f;
    float windowEntryRate = 0.0f;
    long directWindowRuns = 0;
    long fourStepRuns = 0;        // runs of steps of four in one pass
    // Linked pair: every run, copy and reset counts one state change; the
    // two states were last equal at (equalMine, equalTheirs), partner's
    // counts, with equalWith the partner then.
    PeakHold* partner = nullptr;
    const PeakHold* equalWith = nullptr;
    std::uint64_t changes = 0;
    std::uint64_t equalMine = 0;
    std::uint64_t equalTheirs = 0;
    // The last linked run: what it read, from which state, and whether its
    // output is in its own block.
    const float* runInput = nullptr;
    std::uint64_t runFrom = 0;
    std::uint32_t runFrame = 0;
    std::uint32_t runHoldBits = 0;
    int runCount = 0;
    int runLargest = 0; // the largest count the run saw
    bool runOwnBlock = false;
    long runFourStepRunsBefore = 0;
    int copiedBlocks = 0;

public:
    // After the state, so that what every block reads shares the first lines.
    FloatParameterBus holdTime; // ms, 0 .. longest hold
};

// Envelope follower that divides a signal (or unity) by its own envelope.
// Run directly by its owner, not pulled.
class NormalizerStub : public wave::Component
{
public:
    enum OutputType : std::int32_t
    {
        normalizedSignal = 0, // x / envelope
        inverseEnvelope = 1,  // 1 / envelope
    };

    struct Envelope
    {
        explicit Envelope(wave::Environment* environment);
        FloatParameterBus attackTime;  // s, 0 .. 1
        FloatParameterBus releaseTime; // s, 0 .. 10
        double state = 0.0;
    };

    explicit NormalizerStub(wave::Environment* environment);

    // y may equal x. With silenceTest, silence in and a settled envelope give a
    // constant output without running the envelope.
    void process(const float* x, float* y, int count, bool silenceTest);

    wave::Environment* environment;
    Property<bool> outputDb{nullptr, true};
    Property<OutputType> outputType{nullptr, normalizedSignal};
    Envelope main;
    Envelope secondary;
    bool silent = false;
    std::int32_t transitionSamples = 0;
};
