// The stand-in's GUI and host-processor bases: when they call their derived
// editor and what they hand through to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/aax/aax_effect.h"

namespace {

// Drives the two base classes from the host's side and checks what reaches the code beneath them.
// The recording editor logs its callbacks as containers are attached, swapped and removed, so one
// list shows both their number and their order. The counting reader fills buffers with sample
// positions, so the data read back shows which location was asked for. Both bases refuse a null on
// initialising, and the tests try that before the valid call.
class RecordingGUI final : public AAX_CEffectGUI
{
public:
    std::vector<std::string> calls;
    AAX_IViewContainer* containerSeen = nullptr;

protected:
    void CreateViewContents() override { calls.push_back("contents"); }
    void CreateViewContainer() override
    {
        calls.push_back("container");
        // Read inside the callback, so the test proves that the base stores the new container
        // before it asks the editor to build its view.
        containerSeen = GetViewContainer();
    }
    void DeleteViewContainer() override { calls.push_back("delete"); }
};

class NullContainer final : public AAX_IViewContainer
{
public:
    std::uintptr_t GetNativeWindow() const override { return 0x123; }
    AAX_Result SetViewSize(const AAX_Point&) override { return AAX_SUCCESS; }
    AAX_Result GetModifiers(std::uint32_t* m) const override
    {
        *m = 0;
        return AAX_SUCCESS;
    }
    AAX_Result HandleParameterMouseDown(AAX_CParamID, std::uint32_t) override { return 1; }
};

// Any non-null effect parameters will do: the bases only hand the pointer on.
AAX_IEffectParameters* someEffectParameters()
{
    // Only the address matters. The storage is a single byte and holds no object, so nothing in
    // these tests may call through the pointer.
    static char storage;
    return reinterpret_cast<AAX_IEffectParameters*>(&storage);
}

TEST(AaxBases, EditorViewFollowsItsContainer)
{
    RecordingGUI gui;
    EXPECT_EQ(gui.Initialize(nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_TRUE(gui.calls.empty());
    ASSERT_EQ(gui.Initialize(someEffectParameters()), AAX_SUCCESS);
    NullContainer a, b;
    EXPECT_EQ(gui.SetViewContainer(&a), AAX_SUCCESS);
    EXPECT_EQ(gui.containerSeen, &a);
    EXPECT_EQ(gui.SetViewContainer(&a), AAX_SUCCESS); // unchanged: nothing happens
    EXPECT_EQ(gui.SetViewContainer(&b), AAX_SUCCESS);
    EXPECT_EQ(gui.containerSeen, &b);
    EXPECT_EQ(gui.SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(gui.SetViewContainer(&a), AAX_SUCCESS);
    EXPECT_EQ(gui.Uninitialize(), AAX_SUCCESS);
    // After the contents, attaching a gives a container, b gives delete and container, null gives
    // delete, a gives container, and uninitialising gives the last delete. The repeated a adds no
    // entry.
    EXPECT_EQ(gui.calls, (std::vector<std::string>{"contents", "container", "delete", "container", "delete",
                             "container", "delete"}));
    AAX_Point size;
    EXPECT_EQ(gui.GetViewSize(&size), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(gui.Idle(), AAX_SUCCESS);
}

class CountingReader final : public AAX_IAudioReader
{
public:
    AAX_Result GetAudio(float* const buffers[], std::int32_t count, std::int64_t location,
        std::int32_t* frames) override
    {
        // Location 100 with four frames yields 100, 101, 102 and 103, the same in each channel.
        for (std::int32_t c = 0; c < count; ++c)
            for (std::int32_t k = 0; k < *frames; ++k)
                buffers[c][k] = float(location + k);
        return AAX_SUCCESS;
    }
};

class ReadingProcessor final : public AAX_CHostProcessor
{
public:
    using AAX_CHostProcessor::GetAudio;
    using AAX_CHostProcessor::GetLocation;
};

TEST(AaxBases, HostProcessorReadsThroughTheHostsReader)
{
    ReadingProcessor processor;
    std::vector<float> buffer(4, -1.0f);
    float* buffers[1] = {buffer.data()};
    std::int32_t frames = 4;
    EXPECT_EQ(processor.GetAudio(buffers, 1, 0, &frames), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(processor.Initialize(nullptr, nullptr), AAX_ERROR_NULL_OBJECT);

    CountingReader reader;
    ASSERT_EQ(processor.Initialize(someEffectParameters(), &reader), AAX_SUCCESS);
    EXPECT_EQ(processor.SetLocation(100), AAX_SUCCESS);
    EXPECT_EQ(processor.GetLocation(), 100);
    // The refused read above set the count to zero, so it must be refilled before the next
    // request.
    frames = 4;
    EXPECT_EQ(processor.GetAudio(buffers, 1, processor.GetLocation(), &frames), AAX_SUCCESS);
    EXPECT_EQ(buffer, (std::vector<float>{100, 101, 102, 103}));
    EXPECT_EQ(processor.GetAudio(buffers, 1, 0, nullptr), AAX_ERROR_INVALID_ARGUMENT);

    std::int32_t window = 4;
    EXPECT_EQ(processor.PreRender(1, 1, 4), AAX_SUCCESS);
    EXPECT_EQ(processor.PreAnalyze(1, 4), AAX_SUCCESS);
    // The preparation calls succeed by default, but rendering and analysis have no default
    // behaviour, so a derived processor must supply them.
    EXPECT_EQ(processor.RenderAudio(nullptr, 0, nullptr, 0, &window), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(processor.AnalyzeAudio(nullptr, 0, &window), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(processor.Uninitialize(), AAX_SUCCESS);
}

} // namespace
