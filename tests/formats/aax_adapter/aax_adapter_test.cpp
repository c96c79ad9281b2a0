// The AAX effect-parameters object on the host's main thread: the parameter
// table, values in both directions, value info, track notifications, curves,
// custom data, field reset, and an output stem without a layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/quellix_plugin.h"
#include "engine/quellix_processor.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "plugin/parameters/indexed_plugin_parameter.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/recording_parameter_owner.h"

namespace {

using testsupport::AaxFakeInstance;
using testsupport::AaxFakeString;

// The notification types the adapter asks the host for. In the tests below AXtn and AXsp carry a
// string object, AXtp and AXip a 32-bit integer.
constexpr AAX_CTypeID AXtn = AAX_MakeTypeID('A', 'X', 't', 'n');
constexpr AAX_CTypeID AXtp = AAX_MakeTypeID('A', 'X', 't', 'p');
constexpr AAX_CTypeID AXip = AAX_MakeTypeID('A', 'X', 'i', 'p');
constexpr AAX_CTypeID AXsp = AAX_MakeTypeID('A', 'X', 's', 'p');

// Gives the concrete adapter behind the host-side interface pointer, so that a test can compare
// what the host sees with the plug-in's own state.
AaxPluginAdapter& adapterOf(AaxFakeInstance& instance)
{
    auto* adapter = dynamic_cast<AaxPluginAdapter*>(instance.effect);
    // A fatal gtest assertion needs a function returning void, so this one only records the
    // failure.
    EXPECT_NE(adapter, nullptr);
    return *adapter;
}

double normalizedOf(AaxFakeInstance& instance, const std::string& id)
{
    // Starts outside the range 0 to 1, so a read that fails cannot pass for a real value.
    double value = -1.0;
    EXPECT_EQ(instance.effect->GetParameterNormalizedValue(id.c_str(), &value), AAX_SUCCESS) << id;
    return value;
}

// The first continuous parameter whose value sits inside its range, so that
// small moves both ways stay valid.
int continuousParameter(GenericPlugin& plugin)
{
    // Entries may be null and are passed over. If none qualifies the result is -1, which callers
    // must check before using it as an index.
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        AbstractPluginParameter* p = plugin.parameter(i);
        if (p != nullptr && p->kind() == AbstractPluginParameter::Continuous) {
            const float n = p->normalisedValue();
            // The margin of 0.1 leaves room for the largest relative move the tests make, about
            // 0.05 upwards, without reaching the end of the range.
            if (n > 0.1f && n < 0.9f)
                return i;
        }
    }
    return -1;
}

// Follows one initialisation to its three results: the plug-in and processor with matching layout
// and sample rate, the parameter table, and what the host controller received.
TEST(AaxPluginAdapter, InitialisationBuildsTheInstanceAndTellsTheHost)
{
    AaxFakeInstance instance;
    ASSERT_EQ(instance.initResult, AAX_SUCCESS);
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin* plugin = adapter.plugin();
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(adapter.processor(), nullptr);
    EXPECT_EQ(plugin->channelLayout(), 1);
    EXPECT_EQ(adapter.processor()->channelLayout(), 1);
    EXPECT_FLOAT_EQ(plugin->sampleRate(), 48000.0f);
    EXPECT_FLOAT_EQ(adapter.processor()->environment()->sampleRate(), 48000.0f);

    std::int32_t count = 0;
    ASSERT_EQ(instance.effect->GetNumberOfParameters(&count), AAX_SUCCESS);
    // The table has one entry more than the plug-in, because the master bypass takes index 0.
    ASSERT_EQ(count, plugin->parameterCount() + 1);
    const char* id = nullptr;
    ASSERT_EQ(instance.effect->GetParameterIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_STREQ(id, "MasterBypassID");
    // Plug-in parameter i sits at table index i + 1, while its ID is the plain decimal i.
    // Parameter 0 is therefore found at index 1 under the ID "0".
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        ASSERT_EQ(instance.effect->GetParameterIDFromIndex(i + 1, &id), AAX_SUCCESS);
        EXPECT_EQ(std::string(id), std::to_string(i));
    }
    // The count itself is the first index past the end. It must be refused, not answered with the
    // last ID.
    EXPECT_EQ(instance.effect->GetParameterIDFromIndex(count, &id), AAX_ERROR_INVALID_PARAMETER_ID);

    // Notifications asked once per type, from this object.
    ASSERT_EQ(instance.controller.notifications.size(), 4u);
    const AAX_CTypeID types[] = {AXtn, AXtp, AXip, AXsp};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(instance.controller.notifications[std::size_t(k)].first, types[k]);
        EXPECT_EQ(instance.controller.notifications[std::size_t(k)].second, instance.effect);
    }
    // Port 1 carries this object's address, port 0 the bypass as int32.
    ASSERT_EQ(instance.controller.ports[1].size(), 8u);
    // The bytes are copied into a pointer of the adapter's own type. The posted address must be
    // that of the AaxPluginAdapter object, since whoever reads the port gets raw bytes with no
    // type to convert from.
    AaxPluginAdapter* posted = nullptr;
    std::memcpy(&posted, instance.controller.ports[1].data(), 8);
    EXPECT_EQ(posted, &adapter);
    ASSERT_EQ(instance.controller.ports[0].size(), 4u);
    // Starts at -1, so the check for 0 shows that the port's bytes were really read.
    std::int32_t bypass = -1;
    std::memcpy(&bypass, instance.controller.ports[0].data(), 4);
    EXPECT_EQ(bypass, 0);
    // The host must have the same latency as the plug-in by the end of initialisation.
    EXPECT_EQ(instance.controller.latency, plugin->latency());
}

// Compares each table entry with the plug-in parameter it was built from. Indexed parameters
// become stepped integers counted from zero; the others become continuous floats.
TEST(AaxPluginAdapter, ParameterTableFollowsEachKind)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin& plugin = *adapter.plugin();
    const AAX_CParameterManager& table = adapter.ParameterManager();
    const AAX_IParameter* bypass = table.GetParameter(0);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->Name(), "Master Bypass");
    EXPECT_EQ(bypass->GetNumberOfSteps(), 2);
    EXPECT_EQ(bypass->GetType(), AAX_eParameterType_Discrete);
    EXPECT_TRUE(bypass->Automatable());

    char text[64];
    ASSERT_EQ(instance.effect->GetParameterValueString("MasterBypassID", text, sizeof(text), 0), AAX_SUCCESS);
    // The bypass is off at this point and its text is "bypass"; once it is switched on the text is
    // "on", as the bypass test below shows.
    EXPECT_STREQ(text, "bypass");

    int stepped = 0, continuous = 0;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        AbstractPluginParameter* p = plugin.parameter(i);
        const std::string id = std::to_string(i);
        ASSERT_EQ(instance.effect->GetParameterValueString(id.c_str(), text, sizeof(text), 0), AAX_SUCCESS);
        EXPECT_EQ(std::string(text), p->valueText(p->value())) << p->name();
        const AAX_IParameter* host = table.GetParameter(i + 1);
        ASSERT_NE(host, nullptr);
        // The host is given the short name, not the full one that appears in the failure messages.
        EXPECT_EQ(host->Name(), p->shortName());
        EXPECT_EQ(host->Automatable(), p->automatable());
        if (p->kind() == AbstractPluginParameter::Indexed) {
            ++stepped;
            std::int32_t v = -1;
            EXPECT_TRUE(host->GetValueAsInt32(&v));
            // The host value is the distance from the minimum: a parameter from 1 to 4 standing at
            // 2 is 1 for the host.
            EXPECT_EQ(v, std::int32_t(p->value() - p->minValue()));
            // Both ends count as steps, so a range from 1 to 4 has 4 + 1 - 1 = 4 steps.
            EXPECT_EQ(host->GetNumberOfSteps(), std::int32_t(p->maxValue() + 1 - p->minValue())) << p->name();
            EXPECT_EQ(host->GetType(), AAX_eParameterType_Discrete);
            const double span = double(p->maxValue() - p->minValue());
            // For the same parameter the normalised value is (2 - 1) / 3, about 0.333. A range
            // with a single value has a span of 0 and is expected at 0, which avoids dividing by
            // zero.
            const double expected = span > 0 ? double(p->value() - p->minValue()) / span : 0.0;
            EXPECT_NEAR(normalizedOf(instance, id), expected, 1e-9) << p->name();
        } else {
            ++continuous;
            float v = 0;
            EXPECT_TRUE(host->GetValueAsFloat(&v));
            EXPECT_EQ(host->GetNumberOfSteps(), 720);
            EXPECT_EQ(host->GetType(), AAX_eParameterType_Continuous);
            // The tolerance is wider than for stepped values, because the plug-in normalises in
            // float and the host stores a double.
            EXPECT_NEAR(normalizedOf(instance, id), double(p->normalisedValue()), 1e-6) << p->name();
        }
    }
    // Without these two counts the test would pass even if one of the branches had never run.
    EXPECT_GT(stepped, 0);
    EXPECT_GT(continuous, 0);
}

// Tests the shift by the minimum in isolation, on a parameter whose range starts at 1, so that a
// forgotten offset shows.
TEST(AaxPluginAdapter, SteppedParameterOffersItsRangeFromZero)
{
    testsupport::RecordingParameterOwner owner;
    IndexedPluginParameter<int> p(&owner, "Steps");
    p.setRange(1, 4, 2);

    ParamDisplayDelegate<std::int32_t> display(&p);
    std::string text;
    // Host value 2 stands for the parameter value 1 + 2 = 3, and reading the text back has to
    // subtract the minimum again.
    ASSERT_TRUE(display.ValueToString(2, &text));
    EXPECT_EQ(text, p.valueText(3.0f));
    std::int32_t back = -1;
    ASSERT_TRUE(display.StringToValue(text, &back));
    EXPECT_EQ(back, 2);
    // Text that is not a number must be refused, not turned into some default value.
    EXPECT_FALSE(display.StringToValue("not a number", &back));
    // Clone returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<AAX_IDisplayDelegate<std::int32_t>> copy(display.Clone());
    // The overload with a length goes through the short text. Host value 0 is the parameter value
    // 1, limited to one character.
    ASSERT_TRUE(copy->ValueToString(0, 1, &text));
    EXPECT_EQ(text, p.shortValueText(1.0f, 1));

    // What EffectInit builds for such a parameter.
    AAX_CParameter<std::int32_t> host("0", "Steps", std::int32_t(p.value() - p.minValue()),
        AAX_CStateTaperDelegate<std::int32_t>(0, std::int32_t(p.maxValue() - p.minValue())), display, true);
    EXPECT_EQ(host.Taper().GetMinimumValue(), 0);
    EXPECT_EQ(host.Taper().GetMaximumValue(), 3);
    // The parameter stands at 2, one step above its minimum of 1.
    EXPECT_EQ(host.GetValue(), 1);
}

// The taper and display delegates must forward to the plug-in parameter itself, so that host and
// plug-in cannot disagree on the curve. The results are therefore compared exactly, apart from the
// value parsed back from text.
TEST(AaxPluginAdapter, ContinuousTaperIsTheParameters)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    const int i = continuousParameter(plugin);
    ASSERT_GE(i, 0);
    AbstractPluginParameter* p = plugin.parameter(i);
    ParamTaperDelegate<float> taper(p);
    EXPECT_EQ(taper.GetMinimumValue(), p->minValue());
    EXPECT_EQ(taper.GetMaximumValue(), p->maxValue());
    struct Case
    {
        float in, out;
    };
    // Values outside the range go to the nearer end. NaN compares false with everything, so a
    // plain clamp could let it through; it is expected to become the minimum.
    for (Case c : {Case{p->minValue() - 1.0f, p->minValue()}, Case{p->maxValue() + 1.0f, p->maxValue()},
             Case{NAN, p->minValue()}, Case{p->value(), p->value()}})
        EXPECT_EQ(taper.ConstrainRealValue(c.in), c.out) << c.in;
    EXPECT_EQ(taper.NormalizedToReal(0.25), p->denormalise(0.25f));
    EXPECT_EQ(taper.RealToNormalized(p->value()), double(p->normalise(p->value())));
    // The copy must still convert through the same parameter.
    std::unique_ptr<AAX_ITaperDelegate<float>> copy(taper.Clone());
    EXPECT_EQ(copy->NormalizedToReal(0.5), p->denormalise(0.5f));

    ParamDisplayDelegate<float> display(p);
    std::string text;
    ASSERT_TRUE(display.ValueToString(p->value(), &text));
    EXPECT_EQ(text, p->valueText(p->value()));
    float parsed = 0.0f;
    ASSERT_TRUE(display.StringToValue(text, &parsed));
    // The text is rounded for display, so reading it back may differ by 1 % of the value plus
    // 0.01. The fixed part matters for values near 0.
    EXPECT_NEAR(parsed, p->value(), std::fabs(p->value()) * 0.01f + 0.01f);
}

// A host value close to the plug-in's own must not overwrite it, yet must still reach the
// processor queue and the host table. The test fixes the tolerance loosely: a move of 0.00002 lies
// within it and one of about 0.05 beyond it.
TEST(AaxPluginAdapter, HostValueWithinToleranceLeavesThePluginParameter)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin& plugin = *adapter.plugin();
    const int i = continuousParameter(plugin);
    ASSERT_GE(i, 0);
    AbstractPluginParameter* own = plugin.parameter(i);
    AbstractPluginParameter* copy = adapter.processor()->parameter(i);
    const std::string id = std::to_string(i);
    const float before = own->value();
    // Computed from the parameter's own value, so the distance is the same wherever the parameter
    // stands.
    const double nudged = double(own->normalise(before)) + 2.0e-5;
    std::int32_t changes = 0, after = 0;
    instance.effect->GetNumberOfChanges(&changes);

    ASSERT_EQ(instance.effect->UpdateParameterNormalizedValue(id.c_str(), nudged, AAX_eUpdateSource_Parameter),
        AAX_SUCCESS);
    EXPECT_EQ(own->value(), before);
    // The processor's copy takes it after its queue is drained: check the queue.
    ProcessorParameterRecord record;
    bool queued = false;
    // Popping drains the queue. Records of other parameters are discarded, and just those with
    // this index are compared.
    while (adapter.processor()->parameterQueue().pop(record))
        if (record.index == i) {
            queued = true;
            EXPECT_EQ(record.value, own->denormalise(float(nudged)));
        }
    EXPECT_TRUE(queued);
    (void)copy;
    // The host table keeps the nudged value itself, so asking for it returns what was set and not
    // the plug-in's older value.
    EXPECT_NEAR(normalizedOf(instance, id), nudged, 1e-12);
    instance.effect->GetNumberOfChanges(&after);
    // The change counter goes up by exactly one for an accepted value; the repeat below must leave
    // it alone.
    EXPECT_EQ(after, changes + 1);

    // The same value again is no change.
    instance.effect->UpdateParameterNormalizedValue(id.c_str(), nudged, AAX_eUpdateSource_Parameter);
    instance.effect->GetNumberOfChanges(&changes);
    EXPECT_EQ(changes, after);

    // Beyond the tolerance the plug-in parameter follows.
    const double moved = nudged + 0.05;
    instance.effect->UpdateParameterNormalizedValue(id.c_str(), moved, AAX_eUpdateSource_Parameter);
    EXPECT_EQ(own->value(), own->denormalise(float(moved)));

    // The first ID is no number; the second is one, but far beyond the table. Both must be refused
    // in the same way.
    EXPECT_EQ(instance.effect->UpdateParameterNormalizedValue("nothing", 0.5, AAX_eUpdateSource_Parameter),
        AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(instance.effect->UpdateParameterNormalizedValue("100000", 0.5, AAX_eUpdateSource_Parameter),
        AAX_ERROR_INVALID_PARAMETER_ID);
}

// The bypass belongs to no plug-in parameter. Setting it must post the new state on port 0, where
// the process side can pick it up.
TEST(AaxPluginAdapter, MasterBypassTravelsToPortZero)
{
    AaxFakeInstance instance;
    // Initialisation has already posted to this port, so the test counts from here.
    const int posts = instance.controller.postCount[0];
    ASSERT_EQ(instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter),
        AAX_SUCCESS);
    EXPECT_EQ(instance.controller.postCount[0], posts + 1);
    std::int32_t bypass = -1;
    std::memcpy(&bypass, instance.controller.ports[0].data(), 4);
    EXPECT_EQ(bypass, 1);
    char text[16];
    instance.effect->GetParameterValueString("MasterBypassID", text, sizeof(text), 0);
    EXPECT_STREQ(text, "on");
}

// An edit made on the plug-in side must reach the host as a touch, a new value and a release, in
// that order of calls. The host needs the touch and release to know when a gesture starts and
// ends.
TEST(AaxPluginAdapter, EditsTouchSetAndReleaseTheHostParameter)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin& plugin = *adapter.plugin();
    const int i = continuousParameter(plugin);
    ASSERT_GE(i, 0);
    AbstractPluginParameter* p = plugin.parameter(i);
    const std::string id = std::to_string(i);
    const float target = p->denormalise(0.3f);

    adapter.beginEdit(i);
    adapter.performEdit(i, target);
    adapter.endEdit(i);
    // Comparing with a list of one entry also excludes a second touch for the same edit.
    EXPECT_EQ(instance.controller.touched, std::vector<std::string>{id});
    EXPECT_EQ(instance.controller.released, std::vector<std::string>{id});
    ASSERT_FALSE(instance.controller.automation.empty());
    EXPECT_EQ(instance.controller.automation.back().first, id);
    // The plug-in value passes through the parameter's normalise in float, hence a small tolerance
    // instead of equality.
    EXPECT_NEAR(instance.controller.automation.back().second, double(p->normalise(target)), 1e-7);
    EXPECT_EQ(p->value(), target);
    EXPECT_NEAR(normalizedOf(instance, id), double(p->normalise(target)), 1e-7);

    // Reporting the value the host already has sends nothing.
    const std::size_t calls = instance.controller.automation.size();
    // Suppressing an unchanged value keeps a value that came from the host from being sent
    // straight back to it.
    adapter.automateParameter(i, target);
    EXPECT_EQ(instance.controller.automation.size(), calls);
    adapter.automateParameter(i, p->denormalise(0.6f));
    EXPECT_EQ(instance.controller.automation.size(), calls + 1);

    const int latency = instance.controller.latencyReports;
    adapter.latencyChanged();
    EXPECT_EQ(instance.controller.latencyReports, latency + 1);
    std::int32_t before = 0, after = 0;
    instance.effect->GetNumberOfChanges(&before);
    // A new preset name changes no parameter, so raising the change counter is how the host can
    // notice it.
    adapter.presetNameChanged(0);
    instance.effect->GetNumberOfChanges(&after);
    EXPECT_EQ(after, before + 1);
}

// Checks the table from a parameter's control surface role to the answers for selectors 0 and 1,
// after checking which IDs are refused.
TEST(AaxPluginAdapter, ValueInfoMapsEqualiserRoles)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    // The value -7 is none of the possible answers, so finding it unchanged afterwards proves that
    // a refused query writes nothing.
    std::int32_t out = -7;
    EXPECT_EQ(instance.effect->GetParameterValueInfo("MasterBypassID", 0, &out), AAX_ERROR_INVALID_PARAMETER_ID);
    // The strings cover an empty ID, a non-number, trailing text after a digit, a negative index,
    // an index past the table, and a number too large for 32 bits.
    for (const char* bad : {"", "x", "1x", "-1", "100000", "99999999999"})
        EXPECT_EQ(instance.effect->GetParameterValueInfo(bad, 0, &out), AAX_ERROR_INVALID_PARAMETER_ID) << bad;
    EXPECT_EQ(out, -7);

    // role -> answer per selector, -1 for none.
    const int bandType[10] = {-1, 2, 1, 4, 3, 0, 5, -1, -1, -1};
    const int polarity[10] = {-1, -1, -1, -1, -1, -1, -1, 0, 1, 2};
    int withRole = 0;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        const int role = plugin.parameter(i)->controlSurfaceKind();
        const std::string id = std::to_string(i);
        withRole += role != 0;
        for (int selector : {0, 1, 2}) {
            out = -7;
            const AAX_Result result = instance.effect->GetParameterValueInfo(id.c_str(), selector, &out);
            // The range is tested before the subscript, so a role outside 0 to 9 never reads past
            // the arrays. Selector 2 has no answer for any role.
            const int expected = role < 0 || role > 9 || selector == 2 ? -1 : (selector == 0 ? bandType : polarity)[role];
            if (expected < 0) {
                EXPECT_EQ(result, AAX_ERROR_UNIMPLEMENTED) << i << " " << selector;
            } else {
                EXPECT_EQ(result, AAX_SUCCESS) << i << " " << selector;
                EXPECT_EQ(out, expected) << i << " " << selector;
            }
        }
    }
    // If no parameter had a role, the loop would have checked nothing but refusals.
    EXPECT_GT(withRole, 0);
}

// Feeds the notifications one after another and checks that they add up: each changes its own part
// of the track context and keeps the rest.
TEST(AaxPluginAdapter, TrackNotificationsBuildTheTrackContext)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin& plugin = *adapter.plugin();

    std::int32_t insert = 3;
    EXPECT_EQ(instance.effect->NotificationReceived(AXip, &insert, 4), AAX_SUCCESS);
    // The insert position goes into the second place of the path. The track position is not known
    // yet, so the first place is filled with 0.
    std::vector<std::int32_t> expected{0, 3};
    EXPECT_EQ(plugin.hostTrack().path, expected);
    EXPECT_EQ(plugin.hostTrack().trackPosition, 0);

    std::int32_t track = 7;
    EXPECT_EQ(instance.effect->NotificationReceived(AXtp, &track, 4), AAX_SUCCESS);
    // The track position replaces the placeholder and leaves the insert position 3 where it was.
    expected = {7, 3};
    EXPECT_EQ(plugin.hostTrack().path, expected);
    EXPECT_EQ(plugin.hostTrack().trackPosition, 0);

    AaxFakeString name("Vocals");
    EXPECT_EQ(instance.effect->NotificationReceived(AXtn, &name, sizeof(AAX_IString)), AAX_SUCCESS);
    EXPECT_EQ(std::string(plugin.hostTrack().name()), "Vocals");
    AaxFakeString path("/sessions/song");
    EXPECT_EQ(instance.effect->NotificationReceived(AXsp, &path, sizeof(AAX_IString)), AAX_SUCCESS);
    EXPECT_EQ(std::string(plugin.hostTrack().documentId()), "/sessions/song");
    EXPECT_EQ(adapter.hostTrackContext().trackName, "Vocals");

    // Missing or short data changes nothing; other types are answered too.
    EXPECT_EQ(instance.effect->NotificationReceived(AXtp, nullptr, 4), AAX_SUCCESS);
    // The size is 2 where an integer needs 4, so the data must not be read even though the pointer
    // is valid.
    EXPECT_EQ(instance.effect->NotificationReceived(AXtp, &track, 2), AAX_SUCCESS);
    EXPECT_EQ(instance.effect->NotificationReceived(AXip, nullptr, 0), AAX_SUCCESS);
    EXPECT_EQ(instance.effect->NotificationReceived(AXtn, nullptr, 8), AAX_SUCCESS);
    EXPECT_EQ(instance.effect->NotificationReceived(AXsp, &path, 1), AAX_SUCCESS);
    // An unknown type is answered with success, like the known ones, and not reported as an error.
    EXPECT_EQ(instance.effect->NotificationReceived(AAX_MakeTypeID('z', 'z', 'z', 'z'), nullptr, 0), AAX_SUCCESS);
    // After all the incomplete notifications the path is still 7, 3.
    EXPECT_EQ(plugin.hostTrack().path, expected);
    EXPECT_EQ(std::string(plugin.hostTrack().name()), "Vocals");
    EXPECT_EQ(std::string(plugin.hostTrack().documentId()), "/sessions/song");
}

TEST(AaxPluginAdapter, TrackPositionAloneStartsTheList)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    std::int32_t track = 5;
    instance.effect->NotificationReceived(AXtp, &track, 4);
    EXPECT_EQ(plugin.hostTrack().path, std::vector<std::int32_t>{5});
    // With the track position alone the path has one entry and trackPosition stays at -1; in the
    // test above it was 0 once an insert position had arrived.
    EXPECT_EQ(plugin.hostTrack().trackPosition, -1);
}

TEST(AaxPluginAdapter, CurvesRangesAndCustomData)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    // transformSource belongs to the concrete plug-in class, so the general pointer has to be
    // converted first.
    auto* plugin = dynamic_cast<QuellixPlugin*>(adapter.plugin());
    ASSERT_NE(plugin, nullptr);

    // The output starts at 1234, so a point that GetCurveData fails to fill cannot match the
    // curve.
    std::vector<float> in, out(61, 1234.0f);
    // Fills 61 inputs from -60 to 0 in steps of 1, the same span the display range reports for
    // this curve.
    for (int k = 0; k <= 60; ++k)
        in.push_back(float(k - 60));
    ASSERT_EQ(instance.effect->GetCurveData(AAX_eCurveType_Dynamics, in.data(), 61, out.data()), AAX_SUCCESS);
    for (int k = 0; k <= 60; ++k)
        EXPECT_FLOAT_EQ(out[std::size_t(k)], plugin->transformSource().curve(in[std::size_t(k)])) << in[std::size_t(k)];
    EXPECT_EQ(instance.effect->GetCurveData(AAX_eCurveType_EQ, in.data(), 61, out.data()), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(instance.effect->GetCurveData(AAX_MakeTypeID('A', 'X', 'z', 'z'), in.data(), 61, out.data()),
        AAX_ERROR_UNIMPLEMENTED);

    float r[4];
    ASSERT_EQ(instance.effect->GetCurveDataDisplayRange(AAX_eCurveType_Dynamics, &r[0], &r[1], &r[2], &r[3]),
        AAX_SUCCESS);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{-60, 0, -60, 0}));
    // The EQ type has a display range although its curve data is refused above, so the two queries
    // have to be handled separately.
    ASSERT_EQ(instance.effect->GetCurveDataDisplayRange(AAX_eCurveType_EQ, &r[0], &r[1], &r[2], &r[3]), AAX_SUCCESS);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{10, 20000, -30, 30}));
    EXPECT_EQ(instance.effect->GetCurveDataDisplayRange(0, &r[0], &r[1], &r[2], &r[3]), AAX_ERROR_UNIMPLEMENTED);

    void* address = nullptr;
    std::uint32_t written = 0;
    // Block 0 is the address of the plug-in itself, which takes 8 bytes.
    ASSERT_EQ(instance.effect->GetCustomData(0, 8, &address, &written), AAX_SUCCESS);
    // The address is that of the GenericPlugin pointer, so a reader must convert it back to that
    // type and not to the concrete class.
    EXPECT_EQ(address, static_cast<void*>(adapter.plugin()));
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(instance.effect->GetCustomData(1, 8, &address, &written), AAX_ERROR_UNIMPLEMENTED);
    // A buffer of 4 bytes cannot hold the address, so the request must be refused instead of
    // writing past its end.
    EXPECT_EQ(instance.effect->GetCustomData(0, 4, &address, &written), AAX_ERROR_UNIMPLEMENTED);
}

TEST(AaxPluginAdapter, FieldResetMarksOnlyTheResetRequest)
{
    AaxFakeInstance instance;
    std::int32_t request = 0;
    // Field 9 is the 4-byte private data the components declare. Setting it to 1 tells the process
    // side that a reset is wanted.
    EXPECT_EQ(instance.effect->ResetFieldData(9, &request, 4), AAX_SUCCESS);
    EXPECT_EQ(request, 1);
    std::int32_t other = 55;
    // Another field of the same size must be left alone, yet the call still reports success.
    EXPECT_EQ(instance.effect->ResetFieldData(3, &other, 4), AAX_SUCCESS);
    EXPECT_EQ(other, 55);
    std::int64_t wide = 55;
    // The right field with the wrong size is left alone as well, so index and size both have to
    // match.
    EXPECT_EQ(instance.effect->ResetFieldData(9, &wide, 8), AAX_SUCCESS);
    EXPECT_EQ(wide, 55);
}

// An unsupported output stem makes initialisation fail and leaves neither a plug-in nor a
// processor. The adapter object still exists, so each later call from the host has to cope with
// their absence.
TEST(AaxPluginAdapter, OutputStemWithoutLayoutBuildsNothing)
{
    AaxFakeInstance instance(AAX_STEM_FORMAT(77, 3));
    EXPECT_NE(instance.initResult, AAX_SUCCESS);
    AaxPluginAdapter& adapter = adapterOf(instance);
    EXPECT_EQ(adapter.plugin(), nullptr);
    EXPECT_EQ(adapter.processor(), nullptr);
    std::int32_t count = -1, out = 0;
    instance.effect->GetNumberOfParameters(&count);
    // Not even the master bypass is listed, so the table is empty and not one entry long.
    EXPECT_EQ(count, 0);
    // Port 1 would carry the adapter's address to the process side; nothing must be posted there
    // for an instance that was not built.
    EXPECT_EQ(instance.controller.ports.count(1), 0u);
    // In a working instance "0" is the first plug-in parameter; here it has to be unknown.
    EXPECT_EQ(instance.effect->UpdateParameterNormalizedValue("0", 0.5, AAX_eUpdateSource_Parameter),
        AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_NE(instance.effect->GetParameterValueInfo("0", 0, &out), AAX_SUCCESS);
    float curve = 0;
    EXPECT_NE(instance.effect->GetCurveData(AAX_eCurveType_Dynamics, &curve, 1, &curve), AAX_SUCCESS);
    void* address = nullptr;
    // The pointer for the written size is null here, and the call must still return an error.
    EXPECT_NE(instance.effect->GetCustomData(0, 8, &address, nullptr), AAX_SUCCESS);
    std::int32_t track = 1;
    EXPECT_EQ(instance.effect->NotificationReceived(AXtp, &track, 4), AAX_SUCCESS);
    // These two calls return nothing to check; the test requires that they come back without a
    // plug-in to work on.
    adapter.automateParameter(0, 0.5f);
    adapter.idle();

    // The process procedure passes over the context without an instance.
    instance.setBuffers(2, 2, 64);
    // The output is filled with 0.5 beforehand, so the check afterwards shows that processing
    // neither cleared the buffer nor wrote to its first sample.
    instance.out[0].assign(64, 0.5f);
    instance.process();
    EXPECT_EQ(instance.out[0][0], 0.5f);
}

} // namespace
