#pragma once
// Pull-model signal graph.
//
// Every DSP block is a Producer: asked for the current block it renders `count`
// samples into its own block, pulling its inputs first, and it does so at most
// once per processing frame however many consumers read it. A producer may hand
// on a block of another producer (or the environment's zero block) instead of
// copying it. An Environment holds what all producers of one sample rate share;
// SubEnvironments run at an integer multiple of their parent's rate.
//
// A processing frame, as the owner drives it:
//     root.advanceFrame();
//     ... give inputs their read pointers ...
//     BasicBlock<float>* out = outputProducer->pull(count);
//     root.processBlock(count, 0);
// Producers must not form cycles; feedback goes through the always-run front
// group (a producer that runs a second time after the graph has been read).
// advanceFrame may call produce(block, 0, modeAlwaysRun) on a counting
// producer to hand over its unread count (Producer::setCountingVisits).
//
// Writing a block: derive from Source (no input, override produce) or Filter
// (one input, override process), or MultiFilter for N channels. The writer sets
// or clears the constant flag of what it writes, and its loops may touch the
// count rounded up to a multiple of four:
//     void process(Block* in, Block* out, int count, int) override
//     {
//         if (unity) { setOutput(in); return; }               // hand on, no copy
//         if (in->isConstant()) { out->fillConstant(in->data()[0] * gain, count); return; }
//         for (int i = 0; i < ((count + 3) & ~3); ++i) out->data()[i] = in->data()[i] * gain;
//         out->setConstant(false);
//     }
// Further inputs are pulled inside produce/process with other->pull(count).
// Stateful blocks call registerForReset() once and clear their state in reset().
//
// One thread at a time uses a tree. Nothing in a pull, processBlock, a reset,
// setEnabled or setAlwaysRun allocates.

#include "core/maths/aligned_buffer.h"
#include "core/events/events.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace wave {

class Environment;
class SubEnvironment;
class Producer;

// |a - b| <= floatTolerance counts as equal in float tests of the DSP blocks.
constexpr float floatTolerance = 1.1920929e-7f; // 2^-23

// Flags of a sample block.
enum BlockFlags : int32_t {
    blockConstant = 1, // every sample equals sample 0; readers may use sample 0 alone
};

// Flags of a producer's or multi-producer's constructor.
enum ProducerFlags : int32_t {
    noOwnBlock = 1, // the producer always hands on blocks of others
};

// Flags of Environment::processBlock and SubEnvironment::process.
enum ProcessFlags : int32_t {
    skipGraph = 1, // the always-run pass is skipped for this frame
    restGraph = 2, // with skipGraph: the graph rests on silence; time goes on for ramps and counting producers
};

// Mode argument of produce.
enum ProduceMode : int32_t {
    modePull = 0,      // a consumer pulled
    modeAlwaysRun = 1, // the always-run pass runs a producer nobody pulled this frame
    modeFront = 2,     // the always-run pass runs a front-group producer (every frame)
};

// Position kinds of the always-run list.
enum RunPosition : int32_t {
    runFront = 0,      // front group; the newest front producer runs first
    runAfterFront = 1, // right after the front group, before earlier kind-1 and kind-2 entries
    runLast = 2,       // appended at the end
};

// Kinds of Environment::resetProducers.
// Longest run of unread samples a counting producer may gather before the
// environment hands them over (see Producer::setCountingVisits).
constexpr int32_t countingVisitLimit = 8192;

enum ResetKind : int32_t {
    resetEnabled = 0,      // enabled producers of the reset list, children too
    resetAll = 1,          // every producer of the reset list, children too
    resetRamps = 2,        // only moves the ramp-reset position (running ramps end), children too
    resetEnabledLocal = 3, // enabled producers of this environment only
};

// Root of every block.
class Component
{
public:
    virtual ~Component() = default;

    // Blocks built on the heap start on a cache line: the fields a pull reads
    // first (the producer's stamp and output) then share one line.
    static void* operator new(std::size_t size) { return ::operator new(size, std::align_val_t{cacheLine}); }
    static void operator delete(void* p) noexcept { ::operator delete(p, std::align_val_t{cacheLine}); }

    static constexpr std::size_t cacheLine = 64;
};

// Marker of blocks that have inputs.
class Consumer
{
};

class DynamicMaxBlockSizeListener
{
public:
    virtual ~DynamicMaxBlockSizeListener() = default;
    virtual void maxBlockSizeChanged() = 0;
};

// Sample block passed between producers. Built on an environment it takes the
// environment's maximum block size and follows its changes; built with a plain
// size it belongs to no environment and is never resized by one.
template <typename T>
class BasicBlock : public AlignedBuffer<T>, public DynamicMaxBlockSizeListener
{
public:
    explicit BasicBlock(Environment* environment);
    explicit BasicBlock(int size);
    ~BasicBlock() override;

    BasicBlock(const BasicBlock&) = delete;
    BasicBlock& operator=(const BasicBlock&) = delete;

    void maxBlockSizeChanged() override;

    Environment* environment() const { return env; }

    bool isConstant() const { return (flags & blockConstant) != 0; }
    void setConstant(bool constant)
    {
        flags = constant ? (flags | blockConstant) : (flags & ~blockConstant);
    }

    // Writes value into count samples (rounded up to a multiple of four, within
    // the block) and sets the constant flag. Inline: nearly every block calls it.
    void fillConstant(T value, int count)
    {
        const int rounded = (count + 3) & ~3;
        const int n = rounded < static_cast<int>(this->size()) ? rounded : static_cast<int>(this->size());
        T* d = this->data();
        for (int i = 0; i < n; ++i)
            d[i] = value;
        setConstant(true);
    }

    int32_t flags = 0;

private:
    Environment* env = nullptr;
};

using Block = BasicBlock<float>;

// A block holding one value in every sample; the constant flag is set.
class ConstValueBlock : public BasicBlock<float>
{
public:
    ConstValueBlock(Environment* environment, float value);
    ConstValueBlock(int size, float value);

    void maxBlockSizeChanged() override;

    float value() const { return constant; }
    void setValue(float value);

private:
    float constant;
};

// Processing context of one sample rate.
class Environment
{
public:
    Environment(int maxBlockSize, bool fixed);
    virtual ~Environment();

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Largest count one pull of this environment may ask for.
    virtual int maxBlockSize() const;
    virtual void registerBlock(DynamicMaxBlockSizeListener* block);
    virtual void unregisterBlock(DynamicMaxBlockSizeListener* block);

    // Frame counter + 1 here and in every descendant.
    void advanceFrame();
    // End-of-block step: the always-run pass (unless flags has skipGraph), the
    // sample position, then every child.
    void processBlock(int count, int flags);
    bool isIdle() const;
    void resetProducers(int kind);

    void registerProducer();
    void addAlwaysRun(Producer* producer, int kind);

    // Marks the whole tree as being torn down: destructors then leave the
    // lists alone. The tree must afterwards be destroyed and never processed.
    void requestReset();
    // Sets the display-active flag here and in every descendant.
    void setStartupFlag(bool flag);
    void setSampleRate(float rate);

    float sampleRate() const { return rate; }
    uint32_t frame() const { return frameCounter; }
    uint64_t samplePosition() const { return position; }
    uint64_t rampResetPosition() const { return rampResetPos; }
    uint64_t producerResetPosition() const { return producerResetPos; }
    // Whether the frames from `from` up to now all rested (processBlock with
    // skipGraph | restGraph): a reader that was current when the rest began counts as
    // having read them, as it would have had the graph run on.
    bool restedSince(uint64_t from) const { return restEnd == position && from >= restStart && from <= position; }
    bool isFixed() const { return fixed != 0; }
    bool isTearingDown() const { return tearingDown; }
    bool isDisplayActive() const { return displayActive; }

    // Moves on whenever a held setting may change: a value or range set, a
    // bus reconnected, ramps reset. A reader that found all its settings held
    // at one version may use their values without reading them again until
    // the version moves on (see FloatParameterBus::holdsAfter).
    uint64_t settingsVersion() const { return settingsVer; }
    void settingsChanged() { ++settingsVer; }

    // Moves on whenever the wiring held by this environment's nodes may
    // change: an input set, a node enabled or disabled, a mixer's sources or
    // operation. A reader that found the wiring it expects among nodes of
    // this environment (with their buses' connections, which move the
    // settings version) need not look again while neither version moves on
    // (see WiringCheck).
    uint32_t wiringVersion() const { return wiringVer; }
    void wiringChanged()
    {
        if (++wiringVer == 0)
            wiringVer = 1;
    }

    // The sub-block length the owner passes to one processing call.
    int blockSize() const { return blockSz; }
    void setBlockSize(int size) { blockSz = size; }

    // Constant block of zeros, the initial output of every producer.
    ConstValueBlock* zeroBlock() { return &zero; }
    // Work buffers (0 or 1) a producer may use inside one produce call.
    BasicBlock<float>* scratchBlock(int index) { return &scratch[index & 1]; }

    const std::vector<SubEnvironment*>& children() const { return childList; }
    const std::vector<Producer*>& alwaysRunList() const { return alwaysRun; }
    const std::vector<Producer*>& resetList() const { return resetListVec; }
    int producerCount() const { return producers; }
    int frontCount() const { return front; }

    // Fired with this environment as sender after the sample rate changed.
    NotifyEvent sampleRateChanged;

protected:
    // Lowers this environment's block size so that every child's count fits.
    void fitBlockSizeToChildren();

private:
    friend class Producer;
    friend class SubEnvironment;

    void removeAlwaysRun(Producer* producer, int kind);
    void removeFromResetList(Producer* producer);
    // The always-run list without the counting producers: what the pass visits
    // (and, without the display-only producers, what it visits while no display reads).
    void rebuildVisits();
    // Folds the unread count of a few counting producers, so that each one's
    // frame stamp stays inside the window of passStarts.
    void sweepCounting();

    // Frames whose pass start stays known; a counting producer is folded
    // well within that many frames (see sweepCounting).
    static constexpr uint32_t countingWindow = 64;

    int blockSz;
    std::vector<Producer*> alwaysRun;
    bool tearingDown = false;
    bool displayActive = false;
    int maxSize;
    int fixed;
    int producers = 0;
    int front = 0;
    uint64_t rampResetPos = 0;
    std::vector<Producer*> resetListVec;
    uint64_t producerResetPos = 0;
    uint64_t position = 0;
    // The latest run of rested frames: [restStart, restEnd).
    uint64_t restStart = 0;
    uint64_t restEnd = 0;
    float rate = 44100.0f;
    std::vector<SubEnvironment*> childList;
    Environment* parentEnv = nullptr;
    BasicBlock<float> scratch[2];
    uint32_t frameCounter = 0;
    uint32_t wiringVer = 1;   // in the padding before settingsVer; 0 stands for "not checked"
    uint64_t settingsVer = 1; // 0 stands for "not held" in the readers
    ConstValueBlock zero;
    // Samples of the always-run passes run so far (rested frames too), and
    // that count at the start of each of the last frames.
    uint64_t passSamples = 0;
    uint64_t passStarts[countingWindow] = {};
    std::vector<Producer*> counting;
    std::vector<Producer*> visits;
    // visits without the display-only producers: the pass while no display reads.
    std::vector<Producer*> quietVisits;
    // The display turned inactive: the next pass still visits every producer.
    bool displayPassPending = false;
    std::size_t sweepCursor = 0;
};

// Child context at factor x the parent's rate. The parent must outlive it.
class SubEnvironment : public Environment
{
public:
    explicit SubEnvironment(Environment* parent);
    ~SubEnvironment() override;

    int maxBlockSize() const override;
    void registerBlock(DynamicMaxBlockSizeListener* block) override;
    void unregisterBlock(DynamicMaxBlockSizeListener* block) override;

    // The parent's end-of-block step for this child: processBlock(count x factor).
    virtual void process(int count, int flags);

    int factor() const { return fac; }
    // Sets a new rate factor: adapts block sizes, sets the rate to factor x the
    // parent's rate and resets the parent's enabled stateful producers. Call
    // while processing is stopped.
    void setFactor(int factor);

    Environment* parent() const { return parentEnv; }

private:
    void resizeListeners();

    std::vector<DynamicMaxBlockSizeListener*> listeners;
    int fac = 1;
};

// A reader's note that the wiring it expects was found: it holds until the
// environment's wiring or settings version moves on.
class WiringCheck
{
public:
    bool holds(const Environment& env) const
    {
        return wiring == env.wiringVersion() && settings == env.settingsVersion();
    }
    // Notes the versions when found is true, forgets them else.
    bool note(const Environment& env, bool found)
    {
        wiring = found ? env.wiringVersion() : 0;
        settings = env.settingsVersion();
        return found;
    }

private:
    uint32_t wiring = 0;
    uint64_t settings = 0;
};

// Node with one output.
class Producer : public Component
{
public:
    explicit Producer(Environment* environment, int flags = 0);
    ~Producer() override;

    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // Sample 0 of the output block (0 when there is none).
    virtual float currentValue() const;
    // Whether the producer's tail has died away; asked for producers of the reset list.
    virtual bool isIdle() const { return true; }
    virtual void setEnabled(bool enabled);
    // Renders count samples into block (the own block) or hands on another
    // block through setOutput. Sets or clears the constant flag of what it writes.
    virtual void produce(BasicBlock<float>* block, int count, int mode) = 0;
    virtual void reset() {}
    // For a frame in which nobody reads the output (an always-run visit that
    // would only hand it on): brings the producer's inputs to this frame as a
    // pull would. A producer that skips its own rendering here stays unstamped,
    // so a later pull still renders it. Default: a pull.
    virtual void pullUnread(int count) { pull(count); }
    // After a pull that gave `block` (constant): whether every later block
    // is that value until this environment's settings version moves on, so
    // that a reader may stop pulling. Only for producers whose pull a reader
    // may skip: others read the output where they need it. Default: no.
    // Readers ask only producers that may hold (mayHoldOutput).
    virtual bool holdsOutput(const BasicBlock<float>* block) const
    {
        (void)block;
        return false;
    }

    // The pull rule: produces once per frame, then returns the output block.
    // Calls produce directly: one indirect call per node and frame.
    BasicBlock<float>* pull(int count)
    {
        const uint32_t frameNow = env->frameCounter;
        if (frameStamp != frameNow) {
            outputBlock = ownBlock;
            produce(ownBlock, count, modePull);
            frameStamp = frameNow;
        }
        return outputBlock;
    }

    void setAlwaysRun(int kind);
    // While on, the always-run pass visits the producer only while the
    // environment's display is active, and once more in the first frame after
    // it turned inactive. For producers whose visits without a display only
    // keep display data.
    void setDisplayOnly(bool on);
    bool isDisplayOnly() const { return displayOnly; }
    void registerForReset();
    void resetIfEnabled();

    Environment* environment() const { return env; }
    // The block readers use this frame: the own block or a block of another producer.
    BasicBlock<float>* output() const { return outputBlock; }
    BasicBlock<float>* block() const { return ownBlock; }
    bool isEnabled() const { return enabled; }
    bool isAlwaysRun() const { return alwaysRun; }
    int positionKind() const { return runKind; }
    bool isInResetList() const { return inResetList; }
    bool mayHoldOutput() const { return holdingOutput; }
    uint32_t lastFrame() const { return frameStamp; }

protected:
    // Hands on another block as this frame's output.
    void setOutput(BasicBlock<float>* block) { outputBlock = block; }
    // Marks the output current for this frame.
    void stamp() { frameStamp = env->frameCounter; }
    // Whether the output is current for this frame (for inline pull paths).
    bool isCurrent() const { return frameStamp == env->frameCounter; }
    // While on (for a producer that is not in the front group), the
    // always-run pass leaves the producer out (it stays in the list): countedSamples() gives the
    // samples of the passes of frames it was not produced in, found from the
    // pass positions without a visit. Once they reach countingVisitLimit the
    // environment calls produce(block, 0, modeAlwaysRun) at a frame start so
    // the producer can take them. For producers whose unread blocks only
    // count samples. produce must take or read the count (countedSamples(),
    // takeCountedSamples()) before it renders: the fold treats the frames
    // before a produced one as accounted for.
    void setCountingVisits(bool on);
    int32_t countedSamples() const
    {
        foldCounted();
        return counted;
    }
    int32_t takeCountedSamples()
    {
        foldCounted();
        const int32_t n = counted;
        counted = 0;
        return n;
    }

    Environment* env;

private:
    friend class Environment;
    friend class MultiProducer;

    // Joins or leaves the always-run list and, while counting, the counting list.
    void joinRunLists();
    void leaveRunLists();
    void joinCounting();
    void leaveCounting();
    // Adds the pass samples since the last fold that were not produced.
    void foldCounted() const;

    // Packed into 56 bytes: a subclass's first field (a filter's input)
    // then shares the first cache line with what a pull reads.
    BasicBlock<float>* ownBlock = nullptr;
    BasicBlock<float>* outputBlock;
    uint32_t frameStamp = 0;
    mutable int32_t counted = 0;
    mutable uint64_t countMark = 0; // pass samples accounted for (counted or produced)
    int8_t runKind = runFront;
    bool enabled = true;
    bool alwaysRun = false;
    bool inResetList = false;
    bool countingOn = false;
    bool inCountingList = false;
    bool displayOnly = false;
    bool holdingOutput = false; // in the last padding byte
};

// Producer without input.
class Source : public Producer
{
public:
    using Producer::Producer;
};

// Producer with one input.
class FilterBase : public Producer, public Consumer
{
public:
    using Producer::Producer;

    Producer* input() const { return inputProducer; }
    // Sets the input; a null input resets the filter.
    void setInput(Producer* input);

protected:
    // Pulls the input; an unconnected input reads as the zero block.
    BasicBlock<float>* pullInput(int count)
    {
        return inputProducer ? inputProducer->pull(count) : env->zeroBlock();
    }

    Producer* inputProducer = nullptr;
};

// Filter: produce pulls the input, then process(input block, own block).
class Filter : public FilterBase
{
public:
    using FilterBase::FilterBase;

    void produce(BasicBlock<float>* block, int count, int mode) override;
    virtual void process(BasicBlock<float>* input, BasicBlock<float>* block, int count, int mode) = 0;
};

// Graph input fed from a host buffer. The owner sets the read pointer and the
// remaining count before each block.
class Input : public Producer
{
public:
    explicit Input(Environment* environment);

    void setReadPointer(const float* data, int remaining);
    const float* readPointer() const { return readPtr; }
    int remaining() const { return remainingCount; }

    void produce(BasicBlock<float>* block, int count, int mode) override;

private:
    const float* readPtr = nullptr;
    int remainingCount = 0;
};

// Hands on its input's block.
class Forwarder : public Filter
{
public:
    explicit Forwarder(Environment* environment);

    // Hands the input's block on without the second call through process.
    void produce(BasicBlock<float>* block, int count, int mode) override;
    void process(BasicBlock<float>* input, BasicBlock<float>* block, int count, int mode) override;
};

// Hands on the block of the producer behind a held input pointer (typically a
// filter's own input pointer, so that an inner sub-graph can read it).
class InputForwarder : public Producer
{
public:
    InputForwarder(Environment* environment, Producer* const* input);

    void produce(BasicBlock<float>* block, int count, int mode) override;

private:
    Producer* const* heldInput;
};

// A pointer array whose length is set once: up to four entries live in the
// owner's object, so that a produce reads no further allocation for them.
template <typename T>
class SlotArray
{
public:
    SlotArray() = default;
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    void assign(std::size_t n, T value)
    {
        spare.reset(n > inlineSize ? new T[n] : nullptr);
        entries = spare ? spare.get() : local;
        length = n;
        for (T& entry : local)
            entry = value;
        for (std::size_t i = 0; i < n; ++i)
            entries[i] = value;
    }
    std::size_t size() const { return length; }
    T* data() { return entries; }
    const T* data() const { return entries; }
    T& operator[](std::size_t i) { return entries[i]; }
    const T& operator[](std::size_t i) const { return entries[i]; }

private:
    static constexpr std::size_t inlineSize = 4;
    T* entries = local;
    std::size_t length = 0;
    T local[inlineSize] = {};
    std::unique_ptr<T[]> spare;
};

// Node with N outputs rendered together.
class MultiProducer : public Component
{
public:
    class Output;

    MultiProducer(Environment* environment, int count, int flags = 0);
    ~MultiProducer() override;

    MultiProducer(const MultiProducer&) = delete;
    MultiProducer& operator=(const MultiProducer&) = delete;

    // Sample 0 of output index's current block (0 when none).
    virtual float outputValue(int index) const;
    // Renders every output. current[i] starts as own block i (null without own
    // blocks); an implementation may replace entries to hand on other blocks.
    virtual void produceAll(BasicBlock<float>** current, int count, int mode) = 0;
    virtual void reset() {}
    // Producer::holdsOutput for output index. Default: no.
    virtual bool outputHolds(int index, const BasicBlock<float>* block) const
    {
        (void)index;
        (void)block;
        return false;
    }

    Environment* environment() const { return env; }
    int outputCount() const { return count; }
    Output* output(int index) const { return outputs[index]; }
    BasicBlock<float>* block(int index) const { return ownBlocks[index]; }
    BasicBlock<float>* currentBlock(int index) const { return currentBlocks[index]; }

protected:
    // Builds the own blocks (unless flags has noOwnBlock) and the outputs.
    void setOutputCount(int flags);
    // For an owner whose outputHolds may say yes for output index.
    void setOutputMayHold(int index);

    Environment* env;

private:
    void clearOutputs();

    int count;
    SlotArray<BasicBlock<float>*> currentBlocks;
    SlotArray<BasicBlock<float>*> ownBlocks;
    SlotArray<Output*> outputs;
};

// One output of a MultiProducer seen as a producer. Pulling any output renders
// them all; the others are then current for the frame.
class MultiProducer::Output : public Producer
{
public:
    Output(MultiProducer* owner, int index);

    float currentValue() const override;
    void produce(BasicBlock<float>* block, int count, int mode) override;
    void reset() override;
    bool holdsOutput(const BasicBlock<float>* block) const override { return ownerPtr->outputHolds(idx, block); }

    MultiProducer* owner() const { return ownerPtr; }
    int index() const { return idx; }

private:
    MultiProducer* ownerPtr;
    int idx;
};

inline void MultiProducer::setOutputMayHold(int index)
{
    Producer* out = outputs[static_cast<std::size_t>(index)];
    out->holdingOutput = true;
}

// N inputs, N outputs.
class MultiFilter : public MultiProducer, public Consumer
{
public:
    class Channel;

    MultiFilter(Environment* environment, int count, int flags = 0);

    void setInput(int index, Producer* input);
    Producer* input(int index) const { return inputs[index]; }

    void produceAll(BasicBlock<float>** current, int count, int mode) override;
    virtual void process(BasicBlock<float>* const* inputBlocks, BasicBlock<float>** current,
                         int count, int mode) = 0;

private:
    SlotArray<BasicBlock<float>*> inputBlocks;
    SlotArray<Producer*> inputs;
};

// Passes its N input blocks on as its outputs.
class MultiForwarder : public MultiFilter
{
public:
    MultiForwarder(Environment* environment, int count);

    void process(BasicBlock<float>* const* inputBlocks, BasicBlock<float>** current, int count,
                 int mode) override;
};

// Joins channel `index` of a MultiFilter into a single-channel chain: its input
// feeds the multi-filter's input `index` and its output is the multi-filter's
// output `index`. Without an owner it passes its input through.
class MultiFilter::Channel : public Filter
{
public:
    Channel(Environment* environment, int index);

    // Attaches the channel to owner (null detaches): connects owner's input
    // `index` to this channel's input and clears the slot in a previous owner.
    void setOwner(MultiFilter* owner);
    MultiFilter* owner() const { return ownerPtr; }
    int index() const { return idx; }
    InputForwarder* inputForwarder() { return &forwarder; }

    // Pulls the input, then the owner's output, in one call.
    void produce(BasicBlock<float>* block, int count, int mode) override;
    void process(BasicBlock<float>* input, BasicBlock<float>* block, int count, int mode) override;

private:
    MultiFilter* ownerPtr = nullptr;
    // The owner's output `idx` (null without an owner): a produce pulls it
    // without going through the owner's slots.
    Producer* ownerOutput = nullptr;
    int idx;
    InputForwarder forwarder;
};

} // namespace wave
