/*
 * Keeps what a library registers so that a test can read it back afterwards. The collection owns
 * the effects, components and property maps it hands out, and these hold a reference back to it
 * for its limits, forced results and property filter. Handing out an object and adding it are
 * separate steps: a descriptor that is created but never added stays owned, yet appears in none of
 * the lists the tests read. Limits, results and the filter must be set before registration runs,
 * and the records may be read only while the collection lives.
 */
#pragma once
// A fake AAX host for the tests: a collection that records everything a
// library registers, in order, through the stand-in's interfaces only. It can
// be told to give no descriptor, component descriptor or property map, to
// refuse properties and to fail its add calls.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/aax/aax_interfaces.h"

namespace testsupport {

// The records hold references to the collection, while the collection creates the records. Methods
// that need its members are therefore defined inline below the class.
class AaxTestCollection;

// A property map that keeps accepted values by property number; setting a property again replaces
// its value.
class AaxRecordedProperties final : public AAX_IPropertyMap
{
public:
    explicit AaxRecordedProperties(AaxTestCollection& host) : host(host) {}

    AAX_CBoolean AddProperty(AAX_EProperty property, AAX_CPropertyValue value) override;
    AAX_CBoolean GetProperty(AAX_EProperty property, AAX_CPropertyValue* value) const override
    {
        // A missing property returns 0 and leaves the caller's variable as it was.
        auto it = values.find(property);
        if (it == values.end())
            return 0;
        *value = it->second;
        return 1;
    }

    bool has(AAX_EProperty property) const { return values.count(property) != 0; }
    // Reads without a success flag. Using find instead of operator[] keeps the map unchanged, so
    // the tests can still count its entries.
    AAX_CPropertyValue get(AAX_EProperty property) const
    {
        auto it = values.find(property);
        // The marker stands for "not set" and lets a comparison tell a missing property from one
        // that was set to 0.
        return it == values.end() ? AAX_CPropertyValue(0x7EADBEEF) : it->second;
    }

    std::map<std::int32_t, AAX_CPropertyValue> values;

private:
    AaxTestCollection& host;
};

// One declared context field.
struct AaxRecordedField
{
    AAX_EFieldKind kind;
    AAX_CFieldIndex index;
    std::int64_t a = 0; // packet size, node type, data size
    std::int64_t b = 0; // port type, channel mask, options
    std::string name{};
    std::vector<AAX_CTypeID> meters{};
};

// Records one component: its context fields in the order of the calls, and its process procedure.
// The declaring methods all end in add(), so the position in the list is the position of the call.
class AaxRecordedComponent final : public AAX_IComponentDescriptor
{
public:
    explicit AaxRecordedComponent(AaxTestCollection& host) : host(host) {}

    AAX_Result AddAudioIn(AAX_CFieldIndex field) override { return add({AAX_eFieldKind_AudioIn, field}); }
    AAX_Result AddAudioOut(AAX_CFieldIndex field) override { return add({AAX_eFieldKind_AudioOut, field}); }
    AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) override
    {
        return add({AAX_eFieldKind_BufferLength, field});
    }
    AAX_Result AddSampleRate(AAX_CFieldIndex field) override { return add({AAX_eFieldKind_SampleRate, field}); }
    AAX_Result AddSideChainIn(AAX_CFieldIndex field) override { return add({AAX_eFieldKind_SideChainIn, field}); }
    AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
        AAX_CMidiChannelMask channels) override
    {
        // A null name is stored as the text "(null)", since a std::string must not be built from a
        // null pointer.
        return add({AAX_eFieldKind_MIDINode, field, type, channels, name != nullptr ? name : "(null)"});
    }
    AAX_Result AddDataInPort(AAX_CFieldIndex field, std::uint32_t packetSize, AAX_EDataInPortType type) override
    {
        return add({AAX_eFieldKind_DataInPort, field, packetSize, type});
    }
    AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, std::uint32_t count) override
    {
        AaxRecordedField f{AAX_eFieldKind_Meters, field};
        // Copies the IDs, so the caller's array need not outlive the call; it must hold at least
        // count entries.
        f.meters.assign(ids, ids + count);
        return add(f);
    }
    AAX_Result AddPrivateData(AAX_CFieldIndex field, std::int32_t size, AAX_EPrivateDataOptions options) override
    {
        return add({AAX_eFieldKind_PrivateData, field, size, options});
    }
    AAX_IPropertyMap* NewPropertyMap() override;
    AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties,
        AAX_CInstanceInitProc init, AAX_CBackgroundProc background) override;

    std::vector<AaxRecordedField> fields;
    AAX_CProcessProc process = nullptr;
    bool hasInstanceInit = false;
    bool hasBackground = false;
    // Not owned: the map lives in the collection's propertyObjects. Stays null until a process
    // procedure has been accepted.
    AaxRecordedProperties* processProperties = nullptr;

private:
    AAX_Result add(AaxRecordedField f)
    {
        fields.push_back(std::move(f));
        return AAX_SUCCESS;
    }
    AaxTestCollection& host;
};

// One meter description. Its map is null if the host had none left to give when the library asked.
struct AaxRecordedMeter
{
    AAX_CTypeID id;
    std::string name{};
    AaxRecordedProperties* properties;
};

// Records one effect. Calls without a forced result or limit simply append and report success;
// NewComponentDescriptor, AddComponent and NewPropertyMap turn to the collection first.
class AaxRecordedEffect final : public AAX_IEffectDescriptor
{
public:
    explicit AaxRecordedEffect(AaxTestCollection& host) : host(host) {}

    AAX_IComponentDescriptor* NewComponentDescriptor() override;
    AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
    AAX_Result AddName(const char* name) override
    {
        names.push_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result AddCategory(std::uint32_t category) override
    {
        categories.push_back(category);
        return AAX_SUCCESS;
    }
    AAX_Result AddResourceInfo(AAX_EResourceType type, const char* info) override
    {
        resources.emplace_back(type, info);
        return AAX_SUCCESS;
    }
    AAX_Result AddProcPtr(AAX_CProcPtr procedure, AAX_EProcPtrID id) override
    {
        // The pair holds the ID first, the reverse of the argument order, so the tests can look at
        // the ID through first.
        procedures.emplace_back(id, procedure);
        return AAX_SUCCESS;
    }
    AAX_IPropertyMap* NewPropertyMap() override;
    AAX_Result SetProperties(AAX_IPropertyMap* map) override
    {
        // The cast is unchecked, so the map must come from this host's NewPropertyMap; a null map
        // stays null.
        properties = static_cast<AaxRecordedProperties*>(map);
        return AAX_SUCCESS;
    }
    AAX_Result AddMeterDescription(AAX_CTypeID id, const char* name, AAX_IPropertyMap* map) override
    {
        meters.push_back({id, name, static_cast<AaxRecordedProperties*>(map)});
        return AAX_SUCCESS;
    }

    std::vector<std::string> names;
    std::vector<std::uint32_t> categories;
    std::vector<std::pair<AAX_EResourceType, std::string>> resources;
    std::vector<std::pair<AAX_EProcPtrID, AAX_CProcPtr>> procedures;
    AaxRecordedProperties* properties = nullptr;
    std::vector<AaxRecordedMeter> meters;
    // Holds components from a successful AddComponent; a descriptor that was merely requested is
    // not here.
    std::vector<AaxRecordedComponent*> components; // added, in order

private:
    AaxTestCollection& host;
};

class AaxTestCollection final : public AAX_ICollection
{
public:
    AAX_IEffectDescriptor* NewDescriptor() override
    {
        // The allowance is used up before anything is created, so a refused request leaves no
        // record behind.
        if (!take(descriptorsLeft))
            return nullptr;
        // The vector holds unique_ptr elements, so the raw pointer handed out stays valid when the
        // vector grows.
        effectObjects.push_back(std::make_unique<AaxRecordedEffect>(*this));
        return effectObjects.back().get();
    }
    AAX_Result AddEffect(const char* id, AAX_IEffectDescriptor* descriptor) override
    {
        // A forced failure returns before recording, which is why the tests find effects empty
        // after it.
        if (addEffectResult != AAX_SUCCESS)
            return addEffectResult;
        effects.emplace_back(id, static_cast<AaxRecordedEffect*>(descriptor));
        return AAX_SUCCESS;
    }
    AAX_Result SetManufacturerName(const char* name) override
    {
        manufacturer = name;
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) override
    {
        packageNames.push_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(std::uint32_t version) override
    {
        packageVersion = version;
        return AAX_SUCCESS;
    }

    // Every component added to any effect, in the order added.
    std::vector<AaxRecordedComponent*> allComponents;

    // What the host gives out: -1 without limit, else that many more.
    int descriptorsLeft = -1;
    int componentDescriptorsLeft = -1;
    // One allowance for the whole host: maps for effects, meters and components all draw on it in
    // the order requested.
    int propertyMapsLeft = -1;
    // Whether the host accepts a property; all by default.
    std::function<bool(AAX_EProperty, AAX_CPropertyValue)> acceptProperty;
    AAX_Result addComponentResult = AAX_SUCCESS;
    AAX_Result addEffectResult = AAX_SUCCESS;
    AAX_Result processProcResult = AAX_SUCCESS;

    // Effect IDs with their records, which effectObjects owns.
    std::vector<std::pair<std::string, AaxRecordedEffect*>> effects;
    std::string manufacturer;
    std::vector<std::string> packageNames;
    std::uint32_t packageVersion = 0;

    // Owned records.
    std::vector<std::unique_ptr<AaxRecordedEffect>> effectObjects;
    std::vector<std::unique_ptr<AaxRecordedComponent>> componentObjects;
    std::vector<std::unique_ptr<AaxRecordedProperties>> propertyObjects;

    // Uses up one unit of an allowance. A count of 2 gives true, true and then false from there
    // on; a negative count gives true without being changed, so -1 never runs out.
    static bool take(int& left)
    {
        if (left == 0)
            return false;
        if (left > 0)
            --left;
        return true;
    }

    // The one place where property maps are made, shared by effects and components so that both
    // respect the same limit.
    AaxRecordedProperties* newProperties()
    {
        if (!take(propertyMapsLeft))
            return nullptr;
        propertyObjects.push_back(std::make_unique<AaxRecordedProperties>(*this));
        return propertyObjects.back().get();
    }
};

inline AAX_CBoolean AaxRecordedProperties::AddProperty(AAX_EProperty property, AAX_CPropertyValue value)
{
    // The filter is tested for being set first, because calling an empty std::function throws. A
    // refusal returns 0 and leaves an earlier value in place.
    if (host.acceptProperty && !host.acceptProperty(property, value))
        return 0;
    values[property] = value;
    return 1;
}

inline AAX_IPropertyMap* AaxRecordedComponent::NewPropertyMap()
{
    return host.newProperties();
}

inline AAX_Result AaxRecordedComponent::AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties,
    AAX_CInstanceInitProc init, AAX_CBackgroundProc background)
{
    // On a forced failure the record keeps its defaults, so process and processProperties remain
    // null.
    if (host.processProcResult != AAX_SUCCESS)
        return host.processProcResult;
    process = proc;
    processProperties = static_cast<AaxRecordedProperties*>(properties);
    // Of the two optional procedures just their presence is kept, which is all the tests ask for.
    hasInstanceInit = init != nullptr;
    hasBackground = background != nullptr;
    return AAX_SUCCESS;
}

inline AAX_IComponentDescriptor* AaxRecordedEffect::NewComponentDescriptor()
{
    if (!AaxTestCollection::take(host.componentDescriptorsLeft))
        return nullptr;
    host.componentObjects.push_back(std::make_unique<AaxRecordedComponent>(host));
    return host.componentObjects.back().get();
}

inline AAX_Result AaxRecordedEffect::AddComponent(AAX_IComponentDescriptor* component)
{
    // A forced failure leaves both lists unchanged.
    if (host.addComponentResult != AAX_SUCCESS)
        return host.addComponentResult;
    auto* recorded = static_cast<AaxRecordedComponent*>(component);
    components.push_back(recorded);
    // The second list lets tests inspect components even when the effect holding them is never
    // added.
    host.allComponents.push_back(recorded);
    return AAX_SUCCESS;
}

inline AAX_IPropertyMap* AaxRecordedEffect::NewPropertyMap()
{
    return host.newProperties();
}

// A four-character code as text.
inline std::string fourChars(std::uint32_t code)
{
    std::string text;
    // Takes the bytes from the highest to the lowest: 0x6D744743 gives 6D, 74, 47, 43, which reads
    // "mtGC". The shift is signed, so the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    return text;
}

} // namespace testsupport
