// AudioSuite rendering through the fake host's random-access audio: the
// latency pre-roll at the start of the source, later windows read ahead by
// the latency, read errors, analysis into the one scratch buffer, the AAX
// channel order and the side chain, and windows larger than prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "core/channel_layout.h"
#include "formats/aax/aax_offline_processor.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax/aax_procedures.h"
#include "formats/aax/aax_stem_formats.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "plugin/processor_fixtures.h"
#include "support/mxcsr_guard.h"

namespace {

using testsupport::AaxFakeAudioReader;
using testsupport::AaxFakeInstance;
using testsupport::AaxFakeTransport;

// Records what each process call is handed.
class RecordingProcessor final : public testsupport::TestProcessor
{
public:
    // The vectors of pointers serve identity checks against host and scratch buffers. The sample
    // values are copied during the call, so they still show what went in after a later window has
    // overwritten the same buffer.
    struct Call
    {
        int frames;
        int inputCount;
        int outputCount;
        std::vector<const float*> inputs;
        std::vector<float*> outputs;
        std::vector<float> firstInputs; // the first sample of every input
    };

    using TestProcessor::TestProcessor;

    void process(const float* const* inputs, int inputCount, float* const* outputs, int outputCount, int frames,
        std::int32_t* flags) override
    {
        Call call{frames, inputCount, outputCount, {}, {}, {}};
        for (int k = 0; k < inputCount; ++k) {
            call.inputs.push_back(inputs[k]);
            // A null input is recorded as NaN. It equals no number, so an expectation on that
            // channel fails instead of reading through a null pointer.
            call.firstInputs.push_back(inputs[k] != nullptr ? inputs[k][0] : NAN);
        }
        for (int k = 0; k < outputCount; ++k)
            call.outputs.push_back(outputs[k]);
        processCalls.push_back(call);
        // The base class still does the audio, so tests can check the rendered output as well as
        // the recorded calls.
        TestProcessor::process(inputs, inputCount, outputs, outputCount, frames, flags);
    }
    void reset() override
    {
        ++resetCount;
        TestProcessor::reset();
    }

    std::vector<Call> processCalls;
    int resetCount = 0;
};

// Host buffers of one window per channel.
struct Buffers
{
    // All samples start at zero. The pointer lists are filled once here and stay valid because the
    // inner vectors are not resized afterwards.
    Buffers(int inputs, int outputs, int frames)
        : in(std::size_t(inputs), std::vector<float>(std::size_t(frames))),
          out(std::size_t(outputs), std::vector<float>(std::size_t(frames)))
    {
        for (auto& c : in)
            inPointers.push_back(c.data());
        for (auto& c : out)
            outPointers.push_back(c.data());
    }
    // The samples are declared ahead of the pointers that refer to them. A copied Buffers would
    // hold pointers into the original's samples, so it is built in place for each test.
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

class AaxOfflineTest : public ::testing::Test
{
protected:
    // With the default null transport the instance has no tempo source. The transport fixture
    // below hands in its own through this constructor.
    explicit AaxOfflineTest(AAX_ITransport* transport = nullptr)
        : instance(AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo, 48000.0f, transport)
    {
    }
    void SetUp() override
    {
        ASSERT_EQ(instance.initResult, AAX_SUCCESS);
        // The recording processor goes into the adapter before the host processor is created and
        // initialised, so the very first prepare call already reaches it.
        install(chl::layoutStereo);
        host.reset(static_cast<AAX_IHostProcessor*>(aaxCreateHostProcessor()));
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(host->Initialize(instance.effect, &reader), AAX_SUCCESS);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion in SetUp has failed, so the host
        // processor may not exist here.
        if (host != nullptr)
            host->Uninitialize();
    }

    AaxPluginAdapter& adapter() { return *dynamic_cast<AaxPluginAdapter*>(instance.effect); }
    // The adapter takes ownership, so the raw pointer is taken before the move. A second call in
    // the same test repoints `processor` to the new object, and a reference kept from an earlier
    // call should not be used after it.
    RecordingProcessor& install(std::int32_t layout, std::int32_t flags = 0)
    {
        auto made = std::make_unique<RecordingProcessor>(GenericPluginInfo::effect, flags, layout);
        processor = made.get();
        adapter().installProcessor(std::move(made));
        return *processor;
    }
    AaxOfflineProcessor& offline() { return *dynamic_cast<AaxOfflineProcessor*>(host.get()); }

    testsupport::MxcsrGuard mxcsr;
    AaxFakeInstance instance;
    AaxFakeAudioReader reader;
    // Declared after the instance and the reader, both of which it was initialised with, so it is
    // destroyed before them.
    std::unique_ptr<AAX_IHostProcessor> host;
    // Not owned: the adapter holds the processor, and this is the most recently installed one.
    RecordingProcessor* processor = nullptr;
};

TEST_F(AaxOfflineTest, TheFirstWindowPreRollsTheLatencyAndLaterWindowsReadAhead)
{
    adapter().plugin()->setLatency(64);
    ASSERT_EQ(adapter().plugin()->latency(), 64);
    ASSERT_EQ(host->PreRender(2, 2, 256), AAX_SUCCESS);
    EXPECT_EQ(processor->resetCount, 1);
    Buffers b(2, 2, 256);
    // With at most 24 frames per read, the 64 frames of latency take three reads: 24, 24 and the
    // remaining 16.
    reader.maxFramesPerRead = 24; // the host gives less than asked
    std::int32_t w = 256;
    host->SetLocation(0);
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), AAX_SUCCESS);

    // Pre-roll: source 0..63 in the pieces the host gives, each processed.
    ASSERT_EQ(reader.reads.size(), 4u);
    const std::int64_t expectedAt[] = {0, 24, 48};
    // Each read asks for all that is still missing: 64, then 64 - 24 = 40, then 40 - 24 = 16.
    const std::int32_t expectedAsked[] = {64, 40, 16};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(reader.reads[std::size_t(k)].location, expectedAt[k]) << k;
        EXPECT_EQ(reader.reads[std::size_t(k)].asked, expectedAsked[k]) << k;
    }
    // The window itself from location 64.
    EXPECT_EQ(reader.reads[3].location, 64);
    // The window is asked for once. Only 24 frames come back, and the total of four reads shows
    // that the missing 232 are not requested again.
    EXPECT_EQ(reader.reads[3].asked, 256);
    ASSERT_EQ(processor->processCalls.size(), 4u);
    // The pre-roll calls have the sizes of the reads and add up to 24 + 24 + 16 = 64. The last
    // call covers the whole window of 256 although only 24 frames of it were read.
    const int expectedFrames[] = {24, 24, 16, 256};
    const std::int64_t firstSample[] = {0, 24, 48, 64};
    for (int k = 0; k < 4; ++k) {
        const auto& call = processor->processCalls[std::size_t(k)];
        EXPECT_EQ(call.frames, expectedFrames[k]) << k;
        EXPECT_FLOAT_EQ(call.firstInputs[0], AaxFakeAudioReader::valueAt(0, firstSample[k])) << k;
        EXPECT_FLOAT_EQ(call.firstInputs[1], AaxFakeAudioReader::valueAt(1, firstSample[k])) << k;
    }
    // What the host gave short of the window is silence.
    EXPECT_FLOAT_EQ(b.in[0][23], AaxFakeAudioReader::valueAt(0, 64 + 23));
    // The reads land in the host's own input buffers, which is why they can be checked there.
    // Frames 0 to 23 were delivered, so 24 is the first silent one.
    EXPECT_EQ(b.in[0][24], 0.0f);
    EXPECT_EQ(b.in[1][255], 0.0f);

    // A later window: from its location plus the latency, no pre-roll.
    reader.maxFramesPerRead = 0;
    // A limit of zero means no limit, so the single read below fills the window up to its last
    // frame. Both records are cleared to count this window alone.
    reader.reads.clear();
    processor->processCalls.clear();
    host->SetLocation(256);
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), AAX_SUCCESS);
    ASSERT_EQ(reader.reads.size(), 1u);
    EXPECT_EQ(reader.reads[0].location, 256 + 64);
    EXPECT_EQ(reader.reads[0].asked, 256);
    ASSERT_EQ(processor->processCalls.size(), 1u);
    EXPECT_FLOAT_EQ(processor->processCalls[0].firstInputs[0], AaxFakeAudioReader::valueAt(0, 320));
    EXPECT_FLOAT_EQ(b.in[1][255], AaxFakeAudioReader::valueAt(1, 320 + 255));
}

TEST_F(AaxOfflineTest, WithoutLatencyTheHostsInputIsRenderedAsGiven)
{
    ASSERT_EQ(adapter().plugin()->latency(), 0);
    ASSERT_EQ(host->PreRender(2, 2, 100), AAX_SUCCESS);
    Buffers b(2, 2, 100);
    std::fill(b.in[0].begin(), b.in[0].end(), 0.5f);
    std::fill(b.in[1].begin(), b.in[1].end(), -0.25f);
    std::int32_t w = 100;
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), AAX_SUCCESS);
    // With no latency to make up for, the host's input is already aligned, and the reader is not
    // touched at all.
    EXPECT_TRUE(reader.reads.empty());
    ASSERT_EQ(processor->processCalls.size(), 1u);
    EXPECT_EQ(processor->processCalls[0].firstInputs, (std::vector<float>{0.5f, -0.25f}));
    // The test processor halves its input.
    EXPECT_FLOAT_EQ(b.out[0][99], 0.25f);
    EXPECT_FLOAT_EQ(b.out[1][50], -0.125f);

    // Nothing to do: no window, no inputs, no outputs.
    processor->processCalls.clear();
    // Each of the four calls lacks one thing: frames, inputs, outputs, or the frame count itself,
    // where a null pointer counts as no window. All must report success, and the single check at
    // the end shows that none reached the processor.
    std::int32_t none = 0;
    EXPECT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &none), AAX_SUCCESS);
    EXPECT_EQ(host->RenderAudio(b.inPointers.data(), 0, b.outPointers.data(), 2, &w), AAX_SUCCESS);
    EXPECT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 0, &w), AAX_SUCCESS);
    EXPECT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, nullptr), AAX_SUCCESS);
    EXPECT_TRUE(processor->processCalls.empty());
}

TEST_F(AaxOfflineTest, AReadErrorIsAnsweredAtOnce)
{
    adapter().plugin()->setLatency(64);
    Buffers b(2, 2, 128);
    std::int32_t w = 128;
    // `failAt` is the zero-based index of the read that fails. `reads` includes the failing one,
    // while `processed` counts only the blocks handled before it.
    struct Case
    {
        std::int64_t location;
        std::int32_t maxFrames;
        int failAt;
        std::size_t reads;
        std::size_t processed;
    };
    // In the second case reads 0 and 1 succeed and are processed, then the third fails: three
    // reads, two calls. In the third case the unlimited pre-roll is one read of 64 frames, so read
    // 1 is the window.
    const Case cases[] = {
        {0, 24, 0, 1, 0}, // first pre-roll read
        {0, 24, 2, 3, 2}, // a later pre-roll read
        {0, 0, 1, 2, 1},  // the window after the pre-roll
        {128, 0, 0, 1, 0} // the window of a later location
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host->PreRender(2, 2, 128), AAX_SUCCESS);
        reader.reads.clear();
        reader.maxFramesPerRead = c.maxFrames;
        reader.failAtRead = c.failAt;
        processor->processCalls.clear();
        host->SetLocation(c.location);
        // The reader's own error code must come back unchanged, not be replaced by a general one.
        EXPECT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), reader.failure);
        EXPECT_EQ(reader.reads.size(), c.reads) << c.failAt;
        EXPECT_EQ(processor->processCalls.size(), c.processed) << c.failAt;
    }
}

TEST_F(AaxOfflineTest, APreRollPastTheEndOfTheSourceEnds)
{
    adapter().plugin()->setLatency(64);
    // The source is shorter than the latency, so most of the pre-roll lies past its end. The
    // pre-roll must still come to 64 processed frames and not wait for frames that never arrive.
    reader.length = 10;
    Buffers b(2, 2, 32);
    std::int32_t w = 32;
    ASSERT_EQ(host->PreRender(2, 2, 32), AAX_SUCCESS);
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), AAX_SUCCESS);
    int preRolled = 0;
    // The last call is the window itself and is left out of the sum. Writing the bound as k + 1 <
    // size() keeps an empty list from wrapping the unsigned size.
    for (std::size_t k = 0; k + 1 < processor->processCalls.size(); ++k)
        preRolled += processor->processCalls[k].frames;
    EXPECT_EQ(preRolled, 64);
    EXPECT_EQ(b.in[0][0], 0.0f) << "silence after the source";
}

TEST_F(AaxOfflineTest, AnalysisWritesEveryChannelIntoTheOneScratchBuffer)
{
    ASSERT_EQ(host->PreAnalyze(2, 128), AAX_SUCCESS);
    // The scratch buffer is as long as one window, not one window per channel.
    ASSERT_EQ(offline().scratch().size(), 128u);
    Buffers b(2, 0, 128);
    std::int32_t w = 128;
    ASSERT_EQ(host->AnalyzeAudio(b.inPointers.data(), 2, &w), AAX_SUCCESS);
    ASSERT_EQ(processor->processCalls.size(), 1u);
    const auto& call = processor->processCalls[0];
    ASSERT_EQ(call.outputs.size(), 2u);
    // Both outputs point to the same memory, so the channels overwrite each other there. Analysis
    // has no host outputs to fill.
    for (float* output : call.outputs)
        EXPECT_EQ(output, offline().scratch().data());
}

TEST_F(AaxOfflineTest, AWindowLargerThanPreparedIsAnalysedWhole)
{
    const int block = processor->maxBlockSize();
    ASSERT_GT(block, 0);
    // Longer than one block, so even a window of the prepared length needs more than one slice.
    // The window used is twice that, 2 * block + 88 frames, which takes at least three.
    const int prepared = block + 44;
    ASSERT_EQ(host->PreAnalyze(2, prepared), AAX_SUCCESS);
    const int window = 2 * prepared;
    Buffers b(2, 0, window);
    // The ramp makes every sample tell its own position, starting at 1 so that none looks like
    // silence. Both channels carry the same values, so the content of the shared scratch buffer
    // does not depend on which channel was written last.
    for (int i = 0; i < window; ++i)
        b.in[0][std::size_t(i)] = b.in[1][std::size_t(i)] = float(i + 1);
    std::int32_t w = window;
    ASSERT_EQ(host->AnalyzeAudio(b.inPointers.data(), 2, &w), AAX_SUCCESS);
    EXPECT_GE(offline().scratch().size(), std::size_t(window));
    int total = 0;
    for (const auto& call : processor->processCalls) {
        EXPECT_LE(call.frames, block);
        // A slice starting at frame `total` must begin with the value total + 1. A gap or an
        // overlap between slices would show here.
        EXPECT_FLOAT_EQ(call.firstInputs[0], float(total + 1)) << "slices follow each other";
        total += call.frames;
    }
    EXPECT_EQ(total, window);
    // The last slice reached the end of the scratch buffer.
    EXPECT_FLOAT_EQ(offline().scratch()[std::size_t(window - 1)], float(window) * 0.5f);
}

TEST_F(AaxOfflineTest, ChannelsFollowTheAaxOrderAndFeedTheSideChain)
{
    // The instance keeps its stereo stems. The channel count under test comes from the installed
    // processor and from the counts passed to each render call.
    install(chl::layout51, GenericPluginInfo::featureSideChain).setSideChainEnabled(true);
    const std::int32_t* order = aaxChannelOrder(chl::layout51);
    ASSERT_NE(order, nullptr);
    const int channels = processor->layoutChannelCount();
    ASSERT_EQ(channels, 6);
    ASSERT_EQ(host->PreRender(6, 6, 64), AAX_SUCCESS);

    struct Case
    {
        int inputs;
        int outputs;
    };
    // The first case has a host buffer for every channel. The second has fewer inputs and outputs
    // than the processor has channels.
    for (const Case c : {Case{6, 6}, Case{1, 2}}) {
        Buffers b(c.inputs, c.outputs, 64);
        for (int k = 0; k < c.inputs; ++k)
            std::fill(b.in[std::size_t(k)].begin(), b.in[std::size_t(k)].end(), float(k + 1));
        processor->processCalls.clear();
        std::int32_t w = 64;
        ASSERT_EQ(host->RenderAudio(b.inPointers.data(), c.inputs, b.outPointers.data(), c.outputs, &w),
            AAX_SUCCESS);
        ASSERT_EQ(processor->processCalls.size(), 1u);
        const auto& call = processor->processCalls[0];
        ASSERT_EQ(call.inputCount, 2 * channels) << "main channels, then the side chain";
        for (int i = 0; i < channels; ++i) {
            const int at = order[i];
            // order[i] is the host buffer for processor channel i. With a single input the limit
            // is 0, so every channel reads that one buffer, whatever its place in the order.
            const int in = std::min(at, c.inputs - 1);
            EXPECT_EQ(call.inputs[std::size_t(i)], b.inPointers[std::size_t(in)]) << i;
            EXPECT_EQ(call.inputs[std::size_t(channels + i)], b.inPointers[std::size_t(in)]) << i;
            // With two host outputs, only the channels at places 0 and 1 write to the host. The
            // other four need memory of their own, or they would overwrite one of those two.
            if (at < c.outputs)
                EXPECT_EQ(call.outputs[std::size_t(i)], b.outPointers[std::size_t(at)]) << i;
            else
                EXPECT_EQ(std::count(b.outPointers.begin(), b.outPointers.end(), call.outputs[std::size_t(i)]), 0)
                    << "no other channel's buffer " << i;
        }
    }

    // Without an active side chain only the main channels go in.
    processor->setSideChainEnabled(false);
    Buffers b(6, 6, 64);
    processor->processCalls.clear();
    std::int32_t w = 64;
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 6, b.outPointers.data(), 6, &w), AAX_SUCCESS);
    ASSERT_EQ(processor->processCalls.size(), 1u);
    EXPECT_EQ(processor->processCalls[0].inputCount, channels);
}

TEST_F(AaxOfflineTest, AMonoSourceFeedsEveryChannelAndAnOutputWithoutAHostBufferIsDropped)
{
    // The test processor halves its input.
    struct Case
    {
        int inputs;
        int outputs;
        std::vector<float> expected; // per host output
    };
    const Case cases[] = {
        {2, 1, {0.25f}},       // the right channel must not overwrite the left output
        {1, 2, {0.25f, 0.25f}}, // the mono input feeds both channels
        {1, 1, {0.25f}},
    };
    for (const Case& c : cases) {
        // Longer than one processor block, so slices move through the scratch buffers.
        const int frames = 2 * processor->maxBlockSize() + 3;
        ASSERT_EQ(host->PreRender(c.inputs, c.outputs, frames), AAX_SUCCESS);
        Buffers b(c.inputs, c.outputs, frames);
        // The right input differs in sign and size. If the right channel landed in the single host
        // output, it would read -0.5 instead of 0.25.
        const float source[] = {0.5f, -1.0f};
        for (int k = 0; k < c.inputs; ++k)
            std::fill(b.in[std::size_t(k)].begin(), b.in[std::size_t(k)].end(), source[k]);
        std::int32_t w = frames;
        ASSERT_EQ(host->RenderAudio(b.inPointers.data(), c.inputs, b.outPointers.data(), c.outputs, &w),
            AAX_SUCCESS);
        // The first frame, one from the second block and the very last are checked, so a scratch
        // pointer that fails to move with the slices is noticed. Halving 0.5 is exact in floating
        // point, hence the exact comparison.
        for (int k = 0; k < c.outputs; ++k)
            for (int i : {0, frames / 2, frames - 1})
                EXPECT_EQ(b.out[std::size_t(k)][std::size_t(i)], c.expected[std::size_t(k)])
                    << c.inputs << " in, " << c.outputs << " out, output " << k << " at " << i;
    }
}

TEST_F(AaxOfflineTest, WithoutAHostTransportTheTempoIs120)
{
    ASSERT_EQ(host->PreRender(2, 2, 64), AAX_SUCCESS);
    EXPECT_EQ(offline().tempo(), 120.0);
    Buffers b(2, 2, 64);
    std::int32_t w = 64;
    ASSERT_EQ(host->RenderAudio(b.inPointers.data(), 2, b.outPointers.data(), 2, &w), AAX_SUCCESS);
    // The tempo is held by the offline processor after PreRender and must also arrive at the
    // processor with the audio.
    EXPECT_FLOAT_EQ(processor->tempo(), 120.0f);
}

class AaxOfflineTransportTest : public AaxOfflineTest
{
protected:
    AaxOfflineTransportTest() : AaxOfflineTest(&transport) {}
    // Static because its address is passed to the base constructor, which runs before any ordinary
    // member of this class is constructed.
    static AaxFakeTransport transport;
};

AaxFakeTransport AaxOfflineTransportTest::transport;

TEST_F(AaxOfflineTransportTest, TheTempoComesFromTheHostsTransport)
{
    // Each pair is the transport's tempo and the one expected. Zero, negative and NaN tempos fall
    // back to 120. NaN compares false with every number, so a check for tempo <= 0 alone would let
    // it through.
    const double tempos[][2] = {{93.0, 93.0}, {140.5, 140.5}, {0.0, 120.0}, {-5.0, 120.0}, {NAN, 120.0}};
    for (const auto& t : tempos) {
        transport.bpm = t[0];
        // The tempo is read again at each PreAnalyze, so a change of the transport shows up
        // without a new host processor.
        ASSERT_EQ(host->PreAnalyze(2, 64), AAX_SUCCESS);
        EXPECT_EQ(offline().tempo(), t[1]) << t[0];
        Buffers b(2, 0, 64);
        std::int32_t w = 64;
        ASSERT_EQ(host->AnalyzeAudio(b.inPointers.data(), 2, &w), AAX_SUCCESS);
        EXPECT_FLOAT_EQ(processor->tempo(), float(t[1])) << t[0];
    }
    // The transport is shared by all tests of this fixture, so the tempo is put back.
    transport.bpm = 120.0;
}

} // namespace
