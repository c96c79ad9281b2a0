// Loads the built "Quellix 3.aaxplugin" by its path and drives it only through
// the AAX stand-in's interfaces, as a host does.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "formats/aax/aax_test_host.h"
#include "support/exported_symbols.h"

#ifndef QX_AAX_LIBRARY
#error "QX_AAX_LIBRARY names the built AAX library"
#endif

namespace {

using testsupport::AaxRecordedComponent;
using testsupport::AaxRecordedEffect;
using testsupport::AaxTestCollection;
using testsupport::fourChars;

using RegisterEntry = AAX_Result (*)(AAX_ICollection*);

// Finds the registration entry of the built library once for the whole test program. The
// function-local static runs the lambda on the first call and keeps its answer, a null one
// included, so a failed load is not tried again. The handle is never closed, which keeps the code
// behind the returned pointer mapped.
RegisterEntry loadEntry()
{
    static const RegisterEntry entry = [] {
        // RTLD_NOW resolves undefined symbols during the load, so a library with a missing
        // function fails here and not at its first call. RTLD_LOCAL keeps the library's symbols
        // out of the lookup of libraries loaded later.
        void* handle = ::dlopen(QX_AAX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return RegisterEntry(nullptr);
        // dlsym returns null for an absent name, so callers see the same null pointer for a
        // missing library and a missing entry.
        return reinterpret_cast<RegisterEntry>(::dlsym(handle, "ACFRegisterPlugin"));
    }();
    return entry;
}

// Stem formats as the host encodes them, from the format indices of the layouts.
std::uint32_t stem(std::int32_t index, std::int32_t channels)
{
    // The format index fills the upper 16 bits and the channel count the lower 16: stem(5, 5) is
    // 0x00050005 and stem(1, 2) is 0x00010002. Both casts come before the shift and the OR, so the
    // arithmetic stays unsigned.
    return (std::uint32_t(index) << 16) | std::uint32_t(channels);
}

// Ties a layout number to the two halves of its stem format. The format index is not always equal
// to the layout number: layout 3 has index 4, and layout 4 has index 3.
struct LayoutStem
{
    std::int32_t layout;
    std::int32_t formatIndex;
    std::int32_t channels;
};

// The layouts that have a stem format, 2 to 28.
const LayoutStem surroundStems[] = {{2, 2, 3}, {3, 4, 4}, {4, 3, 4}, {5, 5, 5}, {6, 6, 6}, {7, 7, 6}, {8, 8, 7},
    {9, 9, 7}, {10, 11, 7}, {11, 10, 8}, {12, 12, 8}, {17, 22, 8}, {18, 24, 10}, {19, 20, 9}, {20, 13, 10},
    {21, 25, 11}, {22, 26, 12}, {23, 35, 13}, {24, 36, 14}, {25, 27, 13}, {26, 28, 14}, {27, 29, 15},
    {28, 30, 16}};

// One character per layout number, used as the first character of a plug-in ID. The 29 characters
// cover 0 to 28 and leave out Q, with which the stereo and mono IDs start, so layout 25 gives P,
// 26 gives R and 28 gives T.
const char layoutChars[] = "0123456789ABCDEFGHIJKLMNOPRST";

// What one registered component must declare: its input and output stem formats, whether it is the
// AudioSuite or the Native variant, and its four-character ID.
struct ExpectedComponent
{
    std::uint32_t in;
    std::uint32_t out;
    bool audioSuite;
    std::string pluginId;
};

// Builds the expected list in registration order: stereo, mono, then the surround table from top
// to bottom, with the Native variant before the AudioSuite one for each format. The tests compare
// by position, so reordering this list changes what they demand.
std::vector<ExpectedComponent> expectedComponents()
{
    const std::uint32_t mono = stem(0, 1), stereo = stem(1, 2);
    std::vector<ExpectedComponent> list = {
        {stereo, stereo, false, "QX3p"},
        {stereo, stereo, true, "QX35"},
        {mono, mono, false, "QX32"},
        {mono, mono, true, "QX36"},
    };
    for (const LayoutStem& s : surroundStems) {
        const std::uint32_t st = stem(s.formatIndex, s.channels);
        const char c = layoutChars[s.layout];
        // Layout 5 yields "5X3p" for Native and "5X35" for AudioSuite; layout 17 yields "HX3p" and
        // "HX35".
        list.push_back({st, st, false, std::string(1, c) + "X3p"});
        list.push_back({st, st, true, std::string(1, c) + "X35"});
    }
    return list;
}

// Runs the library's registration against the given host, whose limits and forced results must be
// set beforehand. If the entry could not be loaded, the result is AAX_ERROR_NULL_OBJECT instead of
// a call through a null pointer.
AAX_Result registerWith(AaxTestCollection& host)
{
    RegisterEntry entry = loadEntry();
    return entry != nullptr ? entry(&host) : AAX_ERROR_NULL_OBJECT;
}

TEST(AaxLibrary, ExportsOnlyTheRegistrationEntry)
{
    // This has to be a fatal check, because the last line of the test calls the returned pointer
    // directly.
    ASSERT_NE(loadEntry(), nullptr) << ::dlerror();
    // Comparing whole sets makes an additional exported symbol fail the test just as a missing
    // entry does.
    EXPECT_EQ(testsupport::exportedSymbols(QX_AAX_LIBRARY), std::set<std::string>{"ACFRegisterPlugin"});
    EXPECT_NE(std::string(QX_AAX_LIBRARY).find("/Quellix 3.aaxplugin"), std::string::npos);
    EXPECT_EQ(loadEntry()(nullptr), AAX_ERROR_NULL_OBJECT);
}

TEST(AaxLibrary, RegistersOneEffectWithFiftyComponentsInOrder)
{
    AaxTestCollection host;
    ASSERT_EQ(registerWith(host), AAX_SUCCESS);
    ASSERT_EQ(host.effects.size(), 1u);
    EXPECT_EQ(host.effects[0].first, "com.kelvarine.Quellix.3.AAX");
    const AaxRecordedEffect& effect = *host.effects[0].second;

    const std::vector<ExpectedComponent> expected = expectedComponents();
    // Checks the expectation itself first: 4 stereo and mono components plus 2 for each of the 23
    // surround formats make 50.
    ASSERT_EQ(expected.size(), 50u);
    ASSERT_EQ(effect.components.size(), expected.size());
    std::set<std::string> ids;
    // Both lists are walked with the same index, so a component registered in the wrong position
    // fails even if its contents are right.
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("component " + std::to_string(k));
        const AaxRecordedComponent& c = *effect.components[k];
        ASSERT_NE(c.processProperties, nullptr);
        const auto& p = *c.processProperties;
        // A property that was never set reads as the marker value of get(), which matches none of
        // the expected stems, so no separate presence check is needed.
        EXPECT_EQ(std::uint32_t(p.get(AAX_eProperty_InputStemFormat)), expected[k].in);
        EXPECT_EQ(std::uint32_t(p.get(AAX_eProperty_OutputStemFormat)), expected[k].out);
        // The variant decides which ID property is set. The opposite property must be absent, not
        // merely zero, hence has() further down.
        const AAX_EProperty idProperty =
            expected[k].audioSuite ? AAX_eProperty_PlugInID_AudioSuite : AAX_eProperty_PlugInID_Native;
        const AAX_EProperty otherId =
            expected[k].audioSuite ? AAX_eProperty_PlugInID_Native : AAX_eProperty_PlugInID_AudioSuite;
        EXPECT_EQ(fourChars(std::uint32_t(p.get(idProperty))), expected[k].pluginId);
        EXPECT_FALSE(p.has(otherId));
        ids.insert(expected[k].pluginId);
        EXPECT_NE(c.process, nullptr);
        EXPECT_FALSE(c.hasInstanceInit);
        EXPECT_FALSE(c.hasBackground);
    }
    // The set drops duplicates, so two layouts sharing a character would leave fewer than 50
    // entries.
    EXPECT_EQ(ids.size(), expected.size()) << "plug-in IDs are distinct";
    // Layouts 13 to 16 have no stem format; no mono-to-stereo component.
    for (const AaxRecordedComponent* c : effect.components)
        EXPECT_NE(std::uint32_t(c->processProperties->get(AAX_eProperty_InputStemFormat)), 0xFF9C0000u);
}

TEST(AaxLibrary, ComponentsDeclareTheContextFieldsInOrder)
{
    AaxTestCollection host;
    ASSERT_EQ(registerWith(host), AAX_SUCCESS);
    // Takes the first component registered, the Native stereo one; at() throws if nothing was
    // recorded.
    const AaxRecordedComponent& c = *host.allComponents.at(0);
    const std::uint32_t meters[] = {AAX_MakeTypeID('m', 't', 'G', 'C'), AAX_MakeTypeID('m', 't', 'I', 'N'),
        AAX_MakeTypeID('m', 't', 'O', 'U')};
    struct Expected
    {
        AAX_EFieldKind kind;
        AAX_CFieldIndex index;
        std::int64_t a, b;
    };
    // Rows stand in order of declaration, which differs from the field index: the side chain has
    // index 5 but comes last. The columns a and b depend on the kind. A MIDI node has its type and
    // channel mask there, a data port its packet size and port type, and private data its size and
    // options. Port 0 takes 4 bytes and port 1 takes 8, the sizes the adapter posts.
    const Expected fields[] = {
        {AAX_eFieldKind_AudioIn, 2, 0, 0},
        {AAX_eFieldKind_AudioOut, 3, 0, 0},
        {AAX_eFieldKind_BufferLength, 4, 0, 0},
        {AAX_eFieldKind_SampleRate, 6, 0, 0},
        {AAX_eFieldKind_MIDINode, 7, 0, 0xFFFF},
        {AAX_eFieldKind_MIDINode, 8, 3, 0xFFFF},
        {AAX_eFieldKind_DataInPort, 0, 4, 1},
        {AAX_eFieldKind_DataInPort, 1, 8, 1},
        {AAX_eFieldKind_Meters, 10, 0, 0},
        {AAX_eFieldKind_PrivateData, 9, 4, 0},
        {AAX_eFieldKind_SideChainIn, 5, 0, 0},
    };
    // The sizes must agree before the loop, which indexes both lists.
    ASSERT_EQ(c.fields.size(), std::size(fields));
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        SCOPED_TRACE("field " + std::to_string(k));
        EXPECT_EQ(c.fields[k].kind, fields[k].kind);
        EXPECT_EQ(c.fields[k].index, fields[k].index);
        EXPECT_EQ(c.fields[k].a, fields[k].a);
        EXPECT_EQ(c.fields[k].b, fields[k].b);
    }
    EXPECT_EQ(c.fields[4].name, "Kelvarine Quellix 3");
    EXPECT_EQ(c.fields[5].name, "Kelvarine Quellix 3");
    // The meter IDs must stand in this order within the field, the same order in which the effect
    // describes its meters.
    EXPECT_EQ(c.fields[8].meters, std::vector<std::uint32_t>(std::begin(meters), std::end(meters)));
}

TEST(AaxLibrary, EffectNamesCategoryPropertiesAndMeters)
{
    AaxTestCollection host;
    ASSERT_EQ(registerWith(host), AAX_SUCCESS);
    const AaxRecordedEffect& effect = *host.effects.at(0).second;
    // Order counts here as well: the names run from the longest to the shortest.
    EXPECT_EQ(effect.names, (std::vector<std::string>{"Kelvarine Quellix 3", "Quellix 3", "Quellix3", "Quellix"}));
    EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{0x2});
    ASSERT_EQ(effect.resources.size(), 1u);
    EXPECT_EQ(effect.resources[0].first, AAX_eResourceType_PageTable);
    EXPECT_EQ(effect.resources[0].second, "DigiPageTable.xml");
    ASSERT_EQ(effect.procedures.size(), 2u);
    EXPECT_EQ(effect.procedures[0].first, AAX_eProcPtrID_Create_EffectParameters);
    EXPECT_EQ(effect.procedures[1].first, AAX_eProcPtrID_Create_EffectGUI);

    ASSERT_NE(effect.properties, nullptr);
    const auto& p = *effect.properties;
    EXPECT_EQ(fourChars(std::uint32_t(p.get(AAX_eProperty_ManufacturerID))), "KlVn");
    EXPECT_EQ(fourChars(std::uint32_t(p.get(AAX_eProperty_ProductID))), "QX3p");
    EXPECT_EQ(p.get(AAX_eProperty_Reserved60), 1);
    EXPECT_EQ(p.get(AAX_eProperty_Reserved301), 1);
    EXPECT_EQ(p.get(AAX_eProperty_Reserved58), std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(p.has(AAX_eProperty_HostProcessor));
    // The five properties checked above are the whole set, so one added to the effect later fails
    // here until it is listed.
    EXPECT_EQ(p.values.size(), 5u);

    struct Meter
    {
        const char* id;
        const char* name;
        std::int32_t type;
    };
    const Meter meters[] = {{"mtGC", "Gain Reduction", 2}, {"mtIN", "Input Level", 0}, {"mtOU", "Output Level", 1}};
    ASSERT_EQ(effect.meters.size(), std::size(meters));
    for (std::size_t k = 0; k < std::size(meters); ++k) {
        SCOPED_TRACE(meters[k].id);
        // The recorded ID is turned back into text, which makes a mismatch readable in the test
        // output.
        EXPECT_EQ(fourChars(effect.meters[k].id), meters[k].id);
        EXPECT_EQ(effect.meters[k].name, meters[k].name);
        ASSERT_NE(effect.meters[k].properties, nullptr);
        EXPECT_EQ(effect.meters[k].properties->get(AAX_eProperty_Meter_Type), meters[k].type);
        EXPECT_EQ(effect.meters[k].properties->get(AAX_eProperty_Meter_Reserved201), 0);
        EXPECT_EQ(effect.meters[k].properties->get(AAX_eProperty_Meter_Reserved202), 1);
    }

    EXPECT_EQ(host.manufacturer, "Kelvarine");
    EXPECT_EQ(host.packageNames, (std::vector<std::string>{"Kelvarine Quellix 3", "Quellix 3"}));
    EXPECT_EQ(host.packageVersion, 3u);
}

// Checks that the recorded factory pointers are non-null; it does not call them.
TEST(AaxLibrary, FactoryProceduresAreCallable)
{
    AaxTestCollection host;
    ASSERT_EQ(registerWith(host), AAX_SUCCESS);
    for (const auto& [id, procedure] : host.effects.at(0).second->procedures)
        ASSERT_NE(procedure, nullptr) << id;
}

TEST(AaxLibrary, NoDescriptorStopsRegistration)
{
    AaxTestCollection host;
    // With nothing left to give, the first NewDescriptor call returns null. The manufacturer name
    // must then stay empty too, so registration has to end before it names the package.
    host.descriptorsLeft = 0;
    EXPECT_EQ(registerWith(host), AAX_ERROR_NULL_OBJECT);
    EXPECT_TRUE(host.allComponents.empty());
    EXPECT_TRUE(host.effects.empty());
    EXPECT_TRUE(host.manufacturer.empty());
}

TEST(AaxLibrary, NoPropertyMapStopsRegistration)
{
    struct Case
    {
        int mapsLeft;
        std::size_t componentsAdded;
    };
    // The effect's own map and its three meter maps come first; a missing
    // effect map is not fatal, the component's map is.
    const Case cases[] = {{0, 0}, {4, 0}, {5, 1}, {7, 3}};
    // Four maps go to the effect and its meters, and each component takes one more. With 5 maps
    // the first component is added and the second fails; with 7 three are added and the fourth
    // fails.
    for (const Case& c : cases) {
        SCOPED_TRACE("maps " + std::to_string(c.mapsLeft));
        AaxTestCollection host;
        host.propertyMapsLeft = c.mapsLeft;
        EXPECT_EQ(registerWith(host), AAX_ERROR_NULL_OBJECT);
        EXPECT_EQ(host.allComponents.size(), c.componentsAdded);
        EXPECT_TRUE(host.effects.empty());
    }
}

TEST(AaxLibrary, NoComponentDescriptorStopsRegistration)
{
    AaxTestCollection host;
    // The third request for a component descriptor returns null, after two components have been
    // added. The effect itself must not be added with a partial list.
    host.componentDescriptorsLeft = 2;
    EXPECT_EQ(registerWith(host), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(host.allComponents.size(), 2u);
    EXPECT_TRUE(host.effects.empty());
}

// Each block forces a different number from one host call, so the returned value shows that this
// call's result came through unchanged.
TEST(AaxLibrary, HostFailuresEndRegistrationWithTheirResult)
{
    {
        AaxTestCollection host;
        host.addComponentResult = -20999;
        EXPECT_EQ(registerWith(host), -20999);
        EXPECT_TRUE(host.effects.empty());
    }
    {
        AaxTestCollection host;
        // The failure comes while the component is still being described, so it must never reach
        // AddComponent.
        host.processProcResult = -20998;
        EXPECT_EQ(registerWith(host), -20998);
        EXPECT_TRUE(host.allComponents.empty());
    }
    {
        AaxTestCollection host;
        // By now the components are in place, but the package names must not follow a refused
        // effect.
        host.addEffectResult = -20997;
        EXPECT_EQ(registerWith(host), -20997);
        EXPECT_TRUE(host.manufacturer.empty());
    }
}

TEST(AaxLibrary, RefusedStemDropsOnlyThatComponent)
{
    // The host refuses the 5.0 output stem and the mono input stem.
    const std::uint32_t refusedOut = stem(5, 5);
    AaxTestCollection host;
    // The filter is consulted for each property the library adds. The output refusal hits both 5.0
    // variants and the input refusal both mono ones, while registration as a whole still succeeds.
    host.acceptProperty = [&](AAX_EProperty p, AAX_CPropertyValue v) {
        if (p == AAX_eProperty_OutputStemFormat && std::uint32_t(v) == refusedOut)
            return false;
        if (p == AAX_eProperty_InputStemFormat && std::uint32_t(v) == stem(0, 1))
            return false;
        return true;
    };
    ASSERT_EQ(registerWith(host), AAX_SUCCESS);
    ASSERT_EQ(host.effects.size(), 1u);
    std::vector<ExpectedComponent> expected;
    for (const ExpectedComponent& e : expectedComponents())
        if (e.out != refusedOut && e.in != stem(0, 1))
            expected.push_back(e);
    ASSERT_EQ(host.allComponents.size(), expected.size());
    // Four of the 50 components drop out, two for 5.0 and two for mono, and the others keep their
    // relative order.
    EXPECT_EQ(expected.size(), 46u);
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(std::uint32_t(host.allComponents[k]->processProperties->get(AAX_eProperty_OutputStemFormat)),
            expected[k].out);
}

} // namespace
