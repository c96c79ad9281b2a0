/*
 * Keeps the books of a pull-driven signal graph: who has rendered this frame, who still needs a
 * visit and how many samples have passed. Each producer's stamp is compared with its environment's
 * frame counter; advanceFrame makes the stamps stale, pulls bring them up to date, and
 * processBlock then visits listed producers still behind, plus the front group. Counting producers
 * skip those visits and derive their unread samples from stored pass positions. Enabling,
 * re-listing or destroying a producer edits its environment's lists, so the environment must
 * outlive its producers and blocks. Multi-output nodes follow the same pull rule, one output
 * rendering for its siblings.
 */
#include "dsp/graph/wave.h"

#include <algorithm>
#include <cmath>

namespace wave {

namespace {

// Compares addresses only, so item may be an object already in its destructor. Drops every match,
// keeps the order of the rest and does nothing when the item is absent.
template <typename T>
void eraseAll(std::vector<T*>& list, const void* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Capacity growth that never reserves less than needed and stays amortised.
template <typename T>
void reserveAtLeast(std::vector<T>& list, std::size_t needed)
{
    // Doubling keeps one-by-one registration cheap: with capacity 4 and 5 needed, 8 are reserved,
    // and the next three producers cause no reallocation.
    if (list.capacity() < needed)
        list.reserve(std::max(needed, list.capacity() * 2));
}

} // namespace

// ---------------------------------------------------------------------------
// Blocks

template <typename T>
BasicBlock<T>::BasicBlock(Environment* environment) : env(environment)
{
    // Takes the current maximum, then registers so that a later factor change can resize the block
    // through maxBlockSizeChanged.
    this->resize(env->maxBlockSize());
    env->registerBlock(this);
}

template <typename T>
BasicBlock<T>::BasicBlock(int size)
{
    this->resize(size);
}

template <typename T>
BasicBlock<T>::~BasicBlock()
{
    // A block built from a plain size has a null env and was not registered anywhere.
    if (env)
        env->unregisterBlock(this);
}

template <typename T>
void BasicBlock<T>::maxBlockSizeChanged()
{
    if (env)
        this->resize(env->maxBlockSize());
}

// The member definitions live in this source file, so other sources can link only against the
// element types instantiated here.
template class BasicBlock<float>;
template class BasicBlock<double>;

ConstValueBlock::ConstValueBlock(Environment* environment, float value)
    : BasicBlock<float>(environment), constant(value)
{
    setValue(value);
}

ConstValueBlock::ConstValueBlock(int size, float value) : BasicBlock<float>(size), constant(value)
{
    setValue(value);
}

void ConstValueBlock::maxBlockSizeChanged()
{
    // Resize first, then refill over the new size: readers may rely on the constant flag, so each
    // sample has to hold the value again.
    BasicBlock<float>::maxBlockSizeChanged();
    setValue(constant);
}

void ConstValueBlock::setValue(float value)
{
    constant = value;
    // Fills the whole block rather than one frame's count, so the block can be handed on for a
    // pull of any permitted length.
    fillConstant(value, static_cast<int>(size()));
}

// ---------------------------------------------------------------------------
// Environment

Environment::Environment(int maxBlockSize, bool fixedSize)
    : blockSz(maxBlockSize),
      maxSize(maxBlockSize),
      fixed(fixedSize ? 1 : 0),
      scratch{BasicBlock<float>(maxBlockSize), BasicBlock<float>(maxBlockSize)},
      zero(maxBlockSize, 0.0f)
{
}

Environment::~Environment() = default;

int Environment::maxBlockSize() const
{
    return maxSize;
}

// A plain environment's maxSize is fixed at construction, so its blocks need no resize notice and
// are not recorded. SubEnvironment overrides both calls because its factor can change.
void Environment::registerBlock(DynamicMaxBlockSizeListener*) {}

void Environment::unregisterBlock(DynamicMaxBlockSizeListener*) {}

void Environment::advanceFrame()
{
    // Counter and new stamps both start at 0, so a pull before the first advance finds the
    // producer current and returns the zero block it was constructed with.
    ++frameCounter;
    // Must precede the sweep, whose folds read this table. The slots form a ring: frame 65
    // overwrites slot 1, which held frame 1.
    passStarts[frameCounter % countingWindow] = passSamples;
    if (!counting.empty())
        sweepCounting();
    for (SubEnvironment* child : childList)
        child->advanceFrame();
}

void Environment::processBlock(int count, int flags)
{
    if (!(flags & skipGraph)) {
        const uint32_t frameNow = frameCounter;
        // The list is read again only after a produce call, the one thing
        // that may change it. Counting producers are not in it: their unread
        // samples follow from passSamples (see Producer::foldCounted).
        const std::vector<Producer*>& pass = displayActive || displayPassPending ? visits : quietVisits;
        // The list was already chosen above, so clearing the flag here still leaves this one full
        // pass after the display went inactive.
        displayPassPending = false;
        Producer* const* list = pass.data();
        std::size_t size = pass.size();
        for (std::size_t i = 0; i < size; ++i) {
            Producer* p = list[i];
            const bool front = p->runKind == runFront;
            // A producer already pulled this frame has its work done. Front producers run
            // regardless, which gives feedback its second run after the graph was read.
            if (!front && p->frameStamp == frameNow)
                continue;
            // An earlier setOutput may have left another producer's block here, so the own block
            // is restored before each produce, as in pull.
            p->outputBlock = p->ownBlock;
            p->produce(p->ownBlock, count, front ? modeFront : modeAlwaysRun);
            list = pass.data();
            size = pass.size();
            p->frameStamp = frameNow;
        }
    } else if ((flags & restGraph) && restEnd != position) {
        // A new rest begins only if the position moved since the last one ended. With restEnd at
        // 512 and a normal block of 256, the next rest starts at 768; a rest following directly
        // extends the old run.
        restStart = position;
    }
    // Rested frames count too: a counting producer's walk keeps time over a
    // rest and lands where running on would have left it. Bypassed frames
    // (a skip without rest) stop the clock as they always did.
    const bool rests = (flags & skipGraph) && (flags & restGraph);
    if (!(flags & skipGraph) || rests)
        passSamples += static_cast<uint64_t>(count);
    // Unlike passSamples, the position also advances over bypassed frames.
    position += static_cast<uint64_t>(count);
    if (rests)
        restEnd = position;
    for (SubEnvironment* child : childList)
        child->process(count, flags);
}

// Depth-first over the children, then the own reset list, disabled producers included. Producers
// outside the reset list are not asked, and an empty tree counts as idle.
bool Environment::isIdle() const
{
    for (const SubEnvironment* child : childList)
        if (!child->isIdle())
            return false;
    for (const Producer* p : resetListVec)
        if (!p->isIdle())
            return false;
    return true;
}

void Environment::resetProducers(int kind)
{
    // Every kind ends running ramps, and the version bump makes readers that hold settings read
    // them again.
    rampResetPos = position;
    settingsChanged();
    if (kind != resetRamps) {
        producerResetPos = position;
        // resetAll reaches disabled producers too; the other kinds that get here skip them, since
        // setEnabled resets a registered producer when it comes back.
        for (Producer* p : resetListVec)
            if (kind == resetAll || p->enabled)
                p->reset();
    }
    if (kind != resetEnabledLocal)
        for (SubEnvironment* child : childList)
            child->resetProducers(kind);
}

// Reserves room for every producer in each list up front, so that later joins and rebuilds stay
// within capacity during processing. The count is not lowered on destruction.
void Environment::registerProducer()
{
    ++producers;
    reserveAtLeast(alwaysRun, static_cast<std::size_t>(producers));
    reserveAtLeast(resetListVec, static_cast<std::size_t>(producers));
    reserveAtLeast(counting, static_cast<std::size_t>(producers));
    reserveAtLeast(visits, static_cast<std::size_t>(producers));
    reserveAtLeast(quietVisits, static_cast<std::size_t>(producers));
}

// Must run after any change to list membership, counting state or the display-only flag. Both
// results keep the order of alwaysRun.
void Environment::rebuildVisits()
{
    visits.clear();
    quietVisits.clear();
    for (Producer* p : alwaysRun)
        if (!p->inCountingList) {
            visits.push_back(p);
            if (!p->displayOnly)
                quietVisits.push_back(p);
        }
}

void Environment::sweepCounting()
{
    // Enough producers per frame that each comes round within a quarter of
    // the window (list changes in between may delay one by a round).
    const std::size_t n = counting.size();
    // Rounds up n / 16: 20 counting producers give (20 + 15) / 16 = 2 per frame, so a full round
    // takes 10 frames.
    const std::size_t perFrame = (n + countingWindow / 4 - 1) / (countingWindow / 4);
    for (std::size_t k = 0; k < perFrame && !counting.empty(); ++k) {
        // Covers both the end of a round and a list that shrank since the last sweep, including
        // through a produce call below.
        if (sweepCursor >= counting.size())
            sweepCursor = 0;
        Producer* p = counting[sweepCursor++];
        p->foldCounted();
        // A producer nobody reads keeps its stamp; held just outside the
        // window it cannot meet the frame counter again when that wraps.
        if (p->frameStamp != frameCounter && frameCounter - p->frameStamp > countingWindow)
            p->frameStamp = frameCounter - countingWindow;
        // With blocks of 256 the limit is reached after 32 unread frames. The count of 0 asks for
        // no samples, and no stamp is set here, so a pull later in the frame can still render.
        if (p->counted >= countingVisitLimit)
            p->produce(p->ownBlock, 0, modeAlwaysRun);
    }
}

void Environment::addAlwaysRun(Producer* producer, int kind)
{
    if (kind == runFront) {
        // Inserting at the head makes the newest front producer run first: adding A, then B gives
        // B, A.
        alwaysRun.insert(alwaysRun.begin(), producer);
        ++front;
    } else if (kind == runAfterFront) {
        // Index front is the first place behind the front group. With F, A, L and front = 1,
        // adding B gives F, B, A, L.
        alwaysRun.insert(alwaysRun.begin() + std::min<std::size_t>(front, alwaysRun.size()), producer);
    } else {
        alwaysRun.push_back(producer);
    }
    rebuildVisits();
}

void Environment::removeAlwaysRun(Producer* producer, int kind)
{
    eraseAll(alwaysRun, producer);
    // The kind must be the one the producer was added with, or the front count no longer matches
    // the list. Callers therefore leave before changing runKind.
    if (kind == runFront && front > 0)
        --front;
    rebuildVisits();
}

void Environment::removeFromResetList(Producer* producer)
{
    eraseAll(resetListVec, producer);
}

void Environment::requestReset()
{
    // Producer and block destructors still read this flag, so the environment itself has to be
    // destroyed after them.
    tearingDown = true;
    for (SubEnvironment* child : childList)
        child->requestReset();
}

void Environment::setStartupFlag(bool flag)
{
    // Only the change from active to inactive arms the extra pass; repeating false does not arm it
    // again.
    if (displayActive && !flag)
        displayPassPending = true;
    displayActive = flag;
    for (SubEnvironment* child : childList)
        child->setStartupFlag(flag);
}

void Environment::setSampleRate(float newRate)
{
    const float old = rate;
    rate = newRate;
    // Children are updated before the early return, as their rates derive from this one. Each
    // child does its own resets and notification if its rate really moved.
    for (SubEnvironment* child : childList)
        child->setSampleRate(static_cast<float>(child->factor()) * rate);
    // Floats near 44100 lie about 0.004 apart, so at such rates this is in effect a test for
    // equality.
    if (std::fabs(newRate - old) <= floatTolerance)
        return;
    rampResetPos = position;
    settingsChanged();
    producerResetPos = position;
    for (Producer* p : resetListVec)
        p->reset();
    for (SubEnvironment* child : childList)
        child->resetProducers(resetAll);
    // Fired last, so handlers find the new rates in place and the producers already reset.
    sampleRateChanged.notify(this);
}

void Environment::fitBlockSizeToChildren()
{
    // Starts from the maximum instead of the current size, so the block size can grow back when a
    // child's factor drops. With a maximum of 512 and a child of block size 512 at factor 4, the
    // result is 128.
    int size = maxSize;
    for (const SubEnvironment* child : childList)
        size = std::min(size, child->blockSz / child->factor());
    blockSz = size;
    // A fixed chain of sub-environments: the grandparent must shrink as well.
    if (parentEnv && parentEnv->fixed)
        parentEnv->fitBlockSizeToChildren();
}

// ---------------------------------------------------------------------------
// SubEnvironment

SubEnvironment::SubEnvironment(Environment* parent)
    : Environment(parent->isFixed() ? parent->maxBlockSize() : 32 * parent->maxBlockSize(),
                  parent->isFixed())
{
    parentEnv = parent;
    parent->childList.push_back(this);
    // The factor is still 1 here, so a new child begins at its parent's rate.
    setSampleRate(static_cast<float>(fac) * parent->sampleRate());
}

SubEnvironment::~SubEnvironment()
{
    // Done even during tear-down, so the parent must still be alive.
    eraseAll(parentEnv->childList, this);
}

int SubEnvironment::maxBlockSize() const
{
    if (isFixed())
        return Environment::maxBlockSize();
    // Factors multiply down a chain: a root maximum of 64 under factors 2 and 4 gives 512.
    return parentEnv->maxBlockSize() * fac;
}

void SubEnvironment::registerBlock(DynamicMaxBlockSizeListener* block)
{
    if (!isFixed())
        listeners.push_back(block);
}

void SubEnvironment::unregisterBlock(DynamicMaxBlockSizeListener* block)
{
    // During tear-down the list is not used again, so the search through it is skipped.
    if (!isFixed() && !isTearingDown())
        eraseAll(listeners, block);
}

void SubEnvironment::process(int count, int flags)
{
    processBlock(count * fac, flags);
}

void SubEnvironment::resizeListeners()
{
    // Each block asks maxBlockSize again, which already includes the new factor, so fac must be
    // set before this runs.
    for (DynamicMaxBlockSizeListener* block : listeners)
        block->maxBlockSizeChanged();
    // Blocks of non-fixed descendants follow this factor too.
    for (SubEnvironment* child : children())
        child->resizeListeners();
}

void SubEnvironment::setFactor(int newFactor)
{
    // The zero and scratch blocks were sized for the largest count this
    // environment may see; a larger factor would overrun them.
    const int limit = isFixed() ? Environment::maxBlockSize() : 32;
    // The inner max keeps the upper bound from falling below 1, which std::clamp requires. Without
    // a fixed size, a factor of 0 becomes 1 and 50 becomes 32.
    fac = std::clamp(newFactor, 1, std::max(limit, 1));
    if (isFixed())
        parentEnv->fitBlockSizeToChildren();
    else
        resizeListeners();
    // Follows the block sizes, so that producers reset by a rate change, and the event's handlers,
    // see blocks of the new length.
    setSampleRate(static_cast<float>(fac) * parentEnv->sampleRate());
    Environment& p = *parentEnv;
    // The parent's rate is unchanged, so setSampleRate leaves the parent alone; its ramps and
    // enabled stateful producers are restarted here by hand.
    p.rampResetPos = p.position;
    p.settingsChanged();
    settingsChanged();
    p.producerResetPos = p.position;
    for (Producer* producer : p.resetListVec)
        if (producer->isEnabled())
            producer->reset();
}

// ---------------------------------------------------------------------------
// Producer

Producer::Producer(Environment* environment, int flags)
    : env(environment),
      ownBlock((flags & noOwnBlock) ? nullptr : new BasicBlock<float>(environment)),
      outputBlock(environment->zeroBlock())
{
    env->registerProducer();
}

Producer::~Producer()
{
    // A producer is in the always-run list exactly while it is enabled and alwaysRun is set, hence
    // the test below. No fold is needed, as the count dies with the producer.
    if (!env->tearingDown) {
        if (inResetList)
            env->removeFromResetList(this);
        if (inCountingList) {
            eraseAll(env->counting, this);
            inCountingList = false;
        }
        if (enabled && alwaysRun)
            env->removeAlwaysRun(this, runKind);
    }
    delete ownBlock;
}

void Producer::joinRunLists()
{
    // Comes first because addAlwaysRun rebuilds the visits, and the rebuild reads inCountingList.
    joinCounting();
    env->addAlwaysRun(this, runKind);
}

void Producer::leaveRunLists()
{
    leaveCounting();
    env->removeAlwaysRun(this, runKind);
}

void Producer::joinCounting()
{
    // Front producers run every frame and so have no unread frames to count.
    if (countingOn && runKind != runFront) {
        env->counting.push_back(this);
        inCountingList = true;
        // Passes that ran before joining are not this producer's to count.
        countMark = env->passSamples;
    }
}

void Producer::leaveCounting()
{
    if (inCountingList) {
        // Folding stops once the producer is off the list, so samples gathered so far must be
        // added first.
        foldCounted();
        eraseAll(env->counting, this);
        inCountingList = false;
    }
}

// Adds the pass samples of frames not produced in. Example with blocks of 64: last produced in
// frame 10, frame 11 started at 704, and passSamples is 832 at the start of frame 13. The gain is
// 832 - 704 = 128, the skipped frames 11 and 12. Moving the mark afterwards makes a repeated fold
// add nothing.
void Producer::foldCounted() const
{
    if (!inCountingList)
        return;
    const Environment& e = *env;
    if (frameStamp == e.frameCounter) {
        // Produced this frame: what the passes ran so far is accounted for.
        if (e.passSamples > countMark)
            countMark = e.passSamples;
        return;
    }
    // The frames after the one last produced in were not produced. The sweep
    // folds every producer well within the window, so an older stamp lies
    // before the mark anyway.
    uint64_t from = countMark;
    // The unsigned difference stays right when the frame counter wraps, and the slots stay
    // consecutive because 2^32 is a multiple of 64.
    if (e.frameCounter - frameStamp < Environment::countingWindow) {
        const uint64_t afterStamp = e.passStarts[(frameStamp + 1u) % Environment::countingWindow];
        if (afterStamp > from)
            from = afterStamp;
    }
    if (e.passSamples > from)
        counted += static_cast<int32_t>(e.passSamples - from);
    countMark = e.passSamples;
}

void Producer::setCountingVisits(bool on)
{
    if (on == countingOn)
        return;
    // The always-run list keeps its order; only the pass's visits change.
    const bool listed = enabled && alwaysRun && !env->tearingDown;
    // Leaves under the old setting and joins under the new one, since joinCounting reads
    // countingOn. An unlisted producer just stores the flag, which takes effect when it joins.
    if (listed)
        leaveCounting();
    countingOn = on;
    if (listed) {
        joinCounting();
        env->rebuildVisits();
    }
}

// Reads whatever was output last and does not pull, so the value may belong to an earlier frame.
float Producer::currentValue() const
{
    if (!outputBlock || outputBlock->size() <= 0)
        return 0.0f;
    return outputBlock->data()[0];
}

// Governs the always-run list and resets, not pulling: pull does not test the flag, so a disabled
// producer still renders for a consumer.
void Producer::setEnabled(bool b)
{
    if (b == enabled)
        return;
    env->wiringChanged();
    // Must happen while enabled and runKind still describe the current list entry.
    if (enabled && alwaysRun && !env->tearingDown)
        leaveRunLists();
    enabled = b;
    if (b) {
        if (alwaysRun)
            joinRunLists();
        // Clears state left from before the producer was disabled; disabling itself resets
        // nothing.
        if (inResetList)
            reset();
    }
}

void Producer::setAlwaysRun(int kind)
{
    // Leaves under the old kind. Repeating the call with the same kind moves the producer to where
    // a newly added one would go.
    if (enabled && alwaysRun && !env->tearingDown)
        leaveRunLists();
    runKind = static_cast<int8_t>(kind);
    alwaysRun = true;
    if (enabled)
        joinRunLists();
}

void Producer::setDisplayOnly(bool on)
{
    if (on == displayOnly)
        return;
    displayOnly = on;
    if (enabled && alwaysRun && !env->tearingDown)
        env->rebuildVisits();
}

void Producer::registerForReset()
{
    if (inResetList)
        return;
    env->resetListVec.push_back(this);
    inResetList = true;
}

void Producer::resetIfEnabled()
{
    if (enabled)
        reset();
}

// ---------------------------------------------------------------------------
// Filters

void FilterBase::setInput(Producer* input)
{
    inputProducer = input;
    env->wiringChanged();
    if (!input)
        reset();
}

void Filter::produce(BasicBlock<float>* block, int count, int mode)
{
    // pull stamps a producer only after produce returns, so an input leading back here would
    // recurse without end.
    BasicBlock<float>* in = pullInput(count);
    process(in, block, count, mode);
}

Input::Input(Environment* environment) : Producer(environment) {}

// The buffer is not copied or owned; it must stay readable until the frame's pulls are done.
void Input::setReadPointer(const float* data, int remaining)
{
    readPtr = data;
    remainingCount = remaining;
}

void Input::produce(BasicBlock<float>* block, int count, int)
{
    // Never read past what the owner handed over; the rest reads as silence.
    const int n = readPtr ? std::clamp(std::min(count, remainingCount), 0, count) : 0;
    float* d = block->data();
    std::copy(readPtr, readPtr + n, d);
    // Zeroes the shortfall and the padding that four-wide loops may read. With count 10 and 6
    // samples left, entries 6 to 11 are cleared, within the block's size.
    std::fill(d + n, d + std::min((count + 3) & ~3, static_cast<int>(block->size())), 0.0f);
    block->setConstant(false);
    // Moves on by what was consumed, so a further frame without a new pointer continues in the
    // buffer.
    if (readPtr)
        readPtr += n;
    remainingCount -= n;
}

Forwarder::Forwarder(Environment* environment) : Filter(environment, noOwnBlock) {}

void Forwarder::produce(BasicBlock<float>*, int count, int)
{
    // pull has just set the output to the own block, which is null here, so an output must be set
    // on each run.
    setOutput(pullInput(count));
    stamp();
}

void Forwarder::process(BasicBlock<float>* input, BasicBlock<float>*, int, int)
{
    setOutput(input);
    stamp();
}

InputForwarder::InputForwarder(Environment* environment, Producer* const* input)
    : Producer(environment, noOwnBlock), heldInput(input)
{
}

void InputForwarder::produce(BasicBlock<float>*, int count, int)
{
    // Looked up on every run, so a later change of the watched input takes effect by itself. The
    // watched pointer variable must outlive this object.
    Producer* in = heldInput ? *heldInput : nullptr;
    setOutput(in ? in->pull(count) : env->zeroBlock());
    stamp();
}

// ---------------------------------------------------------------------------
// Multi-producers

MultiProducer::MultiProducer(Environment* environment, int n, int flags)
    : env(environment), count(std::max(n, 0))
{
    // A negative count was raised to 0, which leaves a node without outputs.
    setOutputCount(flags);
}

MultiProducer::~MultiProducer()
{
    clearOutputs();
}

// Pointers obtained from output() or block() dangle afterwards. The arrays end with length 0, so a
// second call deletes nothing.
void MultiProducer::clearOutputs()
{
    for (std::size_t i = 0; i < ownBlocks.size(); ++i)
        delete ownBlocks[i];
    for (std::size_t i = 0; i < outputs.size(); ++i)
        delete outputs[i];
    ownBlocks.assign(0, nullptr);
    outputs.assign(0, nullptr);
    currentBlocks.assign(0, nullptr);
}

void MultiProducer::setOutputCount(int flags)
{
    clearOutputs();
    const std::size_t n = static_cast<std::size_t>(count);
    currentBlocks.assign(n, nullptr);
    ownBlocks.assign(n, nullptr);
    outputs.assign(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        ownBlocks[i] = (flags & noOwnBlock) ? nullptr : new BasicBlock<float>(env);
        // The owner may still be under construction here; Output's constructor uses just its env
        // and stores the pointer.
        outputs[i] = new Output(this, static_cast<int>(i));
    }
}

// The index is not checked and must be below the output count. Before the first render the entry
// is null and reads as 0.
float MultiProducer::outputValue(int index) const
{
    const BasicBlock<float>* b = currentBlocks[static_cast<std::size_t>(index)];
    if (!b || b->size() <= 0)
        return 0.0f;
    return b->data()[0];
}

MultiProducer::Output::Output(MultiProducer* owner, int index)
    : Producer(owner->env, noOwnBlock), ownerPtr(owner), idx(index)
{
}

float MultiProducer::Output::currentValue() const
{
    return ownerPtr->outputValue(idx);
}

void MultiProducer::Output::produce(BasicBlock<float>*, int count, int mode)
{
    MultiProducer& o = *ownerPtr;
    BasicBlock<float>** current = o.currentBlocks.data();
    BasicBlock<float>* const* own = o.ownBlocks.data();
    Output* const* outs = o.outputs.data();
    const int n = o.count;
    // Element by element: a handful of pointers, not worth a library call.
    for (int i = 0; i < n; ++i)
        current[i] = own[i];
    // May replace entries of current, which is why the outputs are assigned from it afterwards.
    o.produceAll(current, count, mode);
    const uint32_t frameNow = env->frame();
    for (int i = 0; i < n; ++i) {
        // Sets siblings as well as the output being pulled, so their pulls in this frame return at
        // once.
        outs[i]->outputBlock = current[i];
        outs[i]->frameStamp = frameNow;
    }
}

// Resets the whole owner, so the owner is reset once for each of its outputs found in the reset
// list.
void MultiProducer::Output::reset()
{
    ownerPtr->reset();
}

MultiFilter::MultiFilter(Environment* environment, int n, int flags)
    : MultiProducer(environment, n, flags)
{
    inputBlocks.assign(static_cast<std::size_t>(outputCount()), nullptr);
    inputs.assign(static_cast<std::size_t>(outputCount()), nullptr);
}

void MultiFilter::setInput(int index, Producer* input)
{
    // Null is allowed and reads as the zero block; unlike FilterBase::setInput, it triggers no
    // reset.
    inputs[static_cast<std::size_t>(index)] = input;
    env->wiringChanged();
}

void MultiFilter::produceAll(BasicBlock<float>** current, int n, int mode)
{
    // n is the sample count, not the channel count. All inputs are pulled before process starts.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputBlocks[i] = inputs[i] ? inputs[i]->pull(n) : env->zeroBlock();
    process(inputBlocks.data(), current, n, mode);
}

MultiForwarder::MultiForwarder(Environment* environment, int n)
    : MultiFilter(environment, n, noOwnBlock)
{
}

void MultiForwarder::process(BasicBlock<float>* const* inputBlocks, BasicBlock<float>** current,
                             int, int)
{
    for (int i = 0; i < outputCount(); ++i)
        current[i] = inputBlocks[i];
}

// The forwarder watches this channel's own inputProducer. The owner thus pulls the channel's
// input, not the channel, which avoids a cycle.
MultiFilter::Channel::Channel(Environment* environment, int index)
    : Filter(environment, noOwnBlock), idx(index), forwarder(environment, &inputProducer)
{
}

void MultiFilter::Channel::setOwner(MultiFilter* owner)
{
    // Clears the old slot only while it still holds this forwarder, so another channel that has
    // since taken the slot keeps its connection.
    if (ownerPtr && ownerPtr != owner && ownerPtr->input(idx) == &forwarder)
        ownerPtr->setInput(idx, nullptr);
    // An index the owner does not have leaves the channel passing through.
    ownerPtr = (owner && idx >= 0 && idx < owner->outputCount()) ? owner : nullptr;
    ownerOutput = ownerPtr ? ownerPtr->output(idx) : nullptr;
    if (ownerPtr)
        ownerPtr->setInput(idx, &forwarder);
}

void MultiFilter::Channel::produce(BasicBlock<float>*, int count, int)
{
    // The owner reads this block again through the forwarder, at no cost since the input is
    // already current. The first channel pulled renders the owner's other channels too, which
    // pulls their inputs.
    BasicBlock<float>* in = pullInput(count);
    setOutput(ownerOutput ? ownerOutput->pull(count) : in);
    stamp();
}

void MultiFilter::Channel::process(BasicBlock<float>* input, BasicBlock<float>*, int count, int)
{
    setOutput(ownerOutput ? ownerOutput->pull(count) : input);
    stamp();
}

} // namespace wave
