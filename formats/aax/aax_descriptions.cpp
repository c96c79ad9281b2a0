#include "formats/aax/aax_descriptions.h"

#include <atomic>
#include <limits>

#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "formats/aax/aax_identity.h"
#include "formats/aax/aax_procedures.h"
#include "formats/aax/aax_stem_formats.h"
#include "gui/controls/value_control.h"
#include "platform/module.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/parameters/quellix_parameters.h"

namespace {

constexpr std::int32_t lastLayout = 28;
std::atomic<ModuleHandle> libraryModule{nullptr};
constexpr const char* pageTableResource = "DigiPageTable.xml";

struct MeterEntry
{
    AAX_CTypeID id;
    const char* name;
    AAX_EMeterType type;
};

const MeterEntry meterTable[] = {
    {AAX_MakeTypeID('m', 't', 'G', 'C'), "Gain Reduction", AAX_eMeterType_GainReduction},
    {AAX_MakeTypeID('m', 't', 'I', 'N'), "Input Level", AAX_eMeterType_Input},
    {AAX_MakeTypeID('m', 't', 'O', 'U'), "Output Level", AAX_eMeterType_Output},
};

bool offeredMeter(std::int32_t kind)
{
    return kind >= 0 && kind < std::int32_t(std::size(meterTable));
}

AAX_CTypeID codeOf(const char* text)
{
    return AAX_MakeTypeID(text[0], text[1], text[2], text[3]);
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    if (what.empty())
        return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The host owns the objects it creates; the factories hand them out typed.
void* createEffectParameters()
{
    return aaxCreateEffectParameters();
}

void* createEffectGUI()
{
    return aaxCreateEffectGUI();
}

void* createHostProcessor()
{
    return aaxCreateHostProcessor();
}

} // namespace

std::string AaxVersion::majorSuffix() const
{
    if (major <= 1)
        return std::string();
    // The space put in front: GCC 12 flags a joined temporary as a possible overlap.
    std::string suffix = std::to_string(major);
    suffix.insert(suffix.begin(), ' ');
    return suffix;
}

std::uint32_t aaxCategoryForType(std::int32_t pluginType)
{
    switch (pluginType) {
    case 1:
        return AAX_ePlugInCategory_Instrument;
    case 2:
        return AAX_ePlugInCategory_Filter;
    case 3:
        return AAX_ePlugInCategory_Delay;
    case 4:
        return AAX_ePlugInCategory_Dynamics;
    case 5:
        return AAX_ePlugInCategory_EQ;
    case 6:
        return AAX_ePlugInCategory_Distortion;
    case 8:
        return AAX_ePlugInCategory_Reverb;
    default:
        return AAX_ePlugInCategory_None;
    }
}

void getAaxEffectNames(const AaxVersion& version, std::vector<std::string>& names, const std::string& suffix)
{
    const std::string& p = version.productName;
    const std::string s = version.majorSuffix();
    const std::string m = replaceAll(s, " ", "");
    names.clear();
    names.push_back(version.fullName + s + suffix);
    names.push_back(p + s + suffix);
    if (p + m != names.back())
        names.push_back(p + m);
    std::string p1 = replaceAll(p, aaxFamilyPrefix, aaxFamilyShortForm);
    if (p1 + m != names.back()) {
        names.push_back(p1 + m);
        p1 = replaceAll(p, aaxFamilyPrefix, "");
        names.push_back(p1 + m);
    }
    if (p1 != names.back())
        names.push_back(p1);
}

std::string makeEffectId(const AaxDescription& description, std::uint32_t variant)
{
    std::string id = aaxEffectIdPrefix + description.version.productName + "."
        + std::to_string(description.version.major) + ".AAX";
    if ((variant & aaxVariantAudioSuite) != 0)
        id += ".AS";
    if ((variant & aaxVariantMono) != 0)
        id += ".Mono";
    else if ((variant & aaxVariantMonoToStereo) != 0)
        id += ".MonoToStereo";
    return id;
}

std::uint32_t makePluginIdCode(const std::string& code, std::uint32_t variant, std::int32_t out, std::int32_t in)
{
    auto codeChar = [&](std::size_t i) { return i < code.size() ? code[i] : '\0'; };
    auto layoutChar = [](std::int32_t layout) {
        return layout >= 0 && layout <= lastLayout ? aaxLayoutCharacters[layout] : '\0';
    };
    const char c0 = out >= 2 && out <= lastLayout ? layoutChar(out) : codeChar(0);
    char c1 = codeChar(1);
    if (in >= 0) {
        c1 = layoutChar(in);
        variant = aaxVariantMonoToStereo;
    }
    const char c2 = codeChar(2);
    char c3 = codeChar(3);
    if ((variant & aaxVariantAudioSuite) != 0)
        c3 = (variant & aaxVariantMono) != 0 ? '6' : '5';
    else if ((variant & aaxVariantMonoToStereo) != 0)
        c3 = '1';
    else if ((variant & aaxVariantMono) != 0)
        c3 = (variant & 2) != 0 ? '3' : '2';
    else if ((variant & 2) != 0)
        c3 = '4';
    return AAX_MakeTypeID(c0, c1, c2, c3);
}

AAX_Result describeEffect(AAX_IEffectDescriptor* descriptor, const AaxDescription& description, std::uint32_t variant)
{
    if (descriptor == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const GenericPluginInfo& info = *description.info;
    const bool audioSuiteMono = (variant & aaxVariantAudioSuite) != 0 && (variant & aaxVariantMono) != 0;
    std::vector<std::string> names;
    getAaxEffectNames(description.version, names, audioSuiteMono ? " (mono)" : "");
    for (const std::string& name : names)
        descriptor->AddName(name.c_str());
    descriptor->AddCategory(aaxCategoryForType(info.type));
    if (info.has(aaxFeaturePageTable))
        descriptor->AddResourceInfo(AAX_eResourceType_PageTable, pageTableResource);
    descriptor->AddProcPtr(createEffectParameters, AAX_eProcPtrID_Create_EffectParameters);
    descriptor->AddProcPtr(createEffectGUI, AAX_eProcPtrID_Create_EffectGUI);
    if (info.has(aaxFeatureHostProcessor))
        descriptor->AddProcPtr(createHostProcessor, AAX_eProcPtrID_Create_HostProcessor);

    AAX_IPropertyMap* properties = descriptor->NewPropertyMap();
    if (properties == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    properties->AddProperty(AAX_eProperty_ManufacturerID, AAX_CPropertyValue(codeOf(aaxManufacturerCode)));
    const std::uint32_t productVariant = info.has(aaxFeatureVariantIds) ? variant : 0;
    properties->AddProperty(AAX_eProperty_ProductID, AAX_CPropertyValue(makePluginIdCode(info.code, productVariant, -1, -1)));
    properties->AddProperty(AAX_eProperty_Reserved60, 1);
    properties->AddProperty(AAX_eProperty_Reserved301, 1);
    properties->AddProperty(AAX_eProperty_Reserved58, std::numeric_limits<std::int32_t>::max());
    if (info.has(aaxFeatureHostProcessor))
        properties->AddProperty(AAX_eProperty_HostProcessor, 1);
    descriptor->SetProperties(properties);

    for (std::int32_t kind : description.meters) {
        if (!offeredMeter(kind))
            continue;
        AAX_IPropertyMap* meterProperties = descriptor->NewPropertyMap();
        if (meterProperties == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        const MeterEntry& meter = meterTable[kind];
        meterProperties->AddProperty(AAX_eProperty_Meter_Type, meter.type);
        meterProperties->AddProperty(AAX_eProperty_Meter_Reserved201, 0);
        meterProperties->AddProperty(AAX_eProperty_Meter_Reserved202, 1);
        descriptor->AddMeterDescription(meter.id, meter.name, meterProperties);
    }
    return AAX_SUCCESS;
}

AAX_Result describeComponent(AAX_ICollection* collection, AAX_IEffectDescriptor* descriptor,
    const AaxDescription& description, std::uint32_t variant, std::int32_t out, std::int32_t in)
{
    if (descriptor == nullptr) {
        // An effect of its own for the variant; the layouts are not passed on.
        if (collection == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        AAX_IEffectDescriptor* own = collection->NewDescriptor();
        if (own == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        describeEffect(own, description, variant);
        const AAX_Result result = describeComponent(collection, own, description, variant, -1, -1);
        if (result != AAX_SUCCESS)
            return result;
        return collection->AddEffect(makeEffectId(description, variant).c_str(), own);
    }
    // Layouts without a stem format register nothing, as output or as input.
    if (out >= 0 && aaxStemFormat(out) == AAX_eStemFormat_None)
        return AAX_SUCCESS;
    if (in >= 0 && aaxStemFormat(in) == AAX_eStemFormat_None)
        return AAX_SUCCESS;

    const GenericPluginInfo& info = *description.info;
    AAX_IComponentDescriptor* component = descriptor->NewComponentDescriptor();
    if (component == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const std::string nodeName = description.version.fullName + description.version.majorSuffix();
    component->AddAudioIn(2);
    component->AddAudioOut(3);
    component->AddAudioBufferLength(4);
    component->AddSampleRate(6);
    component->AddMIDINode(7, AAX_eMIDINodeType_LocalInput, nodeName.c_str(), AAX_MIDI_ALL_CHANNELS);
    component->AddMIDINode(8, AAX_eMIDINodeType_Transport, nodeName.c_str(), AAX_MIDI_ALL_CHANNELS);
    component->AddDataInPort(0, 4, AAX_eDataInPortType_Packet);
    component->AddDataInPort(1, 8, AAX_eDataInPortType_Packet);
    std::vector<AAX_CTypeID> meterIds;
    for (std::int32_t kind : description.meters)
        if (offeredMeter(kind))
            meterIds.push_back(meterTable[kind].id);
    if (!meterIds.empty())
        component->AddMeters(10, meterIds.data(), std::uint32_t(meterIds.size()));
    component->AddPrivateData(9, 4, AAX_ePrivateDataOptions_DefaultOptions);

    AAX_IPropertyMap* properties = component->NewPropertyMap();
    if (properties == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    std::uint32_t inputStem = AAX_eStemFormat_Stereo;
    if (in >= 0)
        inputStem = aaxStemFormat(in);
    else if ((variant & (aaxVariantMono | aaxVariantMonoToStereo)) != 0)
        inputStem = AAX_eStemFormat_Mono;
    else if (out >= 0)
        inputStem = aaxStemFormat(out);
    std::uint32_t outputStem = AAX_eStemFormat_Stereo;
    if ((variant & aaxVariantMono) != 0)
        outputStem = AAX_eStemFormat_Mono;
    else if (out >= 0)
        outputStem = aaxStemFormat(out);
    // A host that refuses a stem drops this component; registration goes on.
    if (!properties->AddProperty(AAX_eProperty_InputStemFormat, AAX_CPropertyValue(inputStem))
        || !properties->AddProperty(AAX_eProperty_OutputStemFormat, AAX_CPropertyValue(outputStem)))
        return AAX_SUCCESS;
    if (info.has(aaxFeatureSideChain))
        component->AddSideChainIn(5);
    if ((variant & aaxVariantAudioSuite) != 0)
        properties->AddProperty(AAX_eProperty_PlugInID_AudioSuite,
            AAX_CPropertyValue(makePluginIdCode(info.code, variant, out, -1)));
    else
        properties->AddProperty(AAX_eProperty_PlugInID_Native,
            AAX_CPropertyValue(makePluginIdCode(info.code, variant, out, in)));
    const AAX_Result result = component->AddProcessProc_Native(aaxAlgorithmProcess, properties, nullptr, nullptr);
    if (result != AAX_SUCCESS)
        return result;
    return descriptor->AddComponent(component);
}

void remapModifiersForHost()
{
    using gui::ValueControl;
    using gui::ModifierBehaviour;
    ValueControl::setModifierBehaviour(ModifierBehaviour::ResetToDefault, gui::modAlt);
    ValueControl::setModifierBehaviour(ModifierBehaviour::Fine, gui::modCtrl);
    ValueControl::setModifierBehaviour(ModifierBehaviour::EditLinked, gui::modShift);
    ValueControl::setModifierBehaviour(ModifierBehaviour::Fine | ModifierBehaviour::EditLinked,
        gui::modShift | gui::modCtrl);
    ValueControl::setModifierBehaviour(ModifierBehaviour::ResetToDefault | ModifierBehaviour::EditLinked,
        gui::modShift | gui::modAlt);
}

AAX_Result describeEffects(AAX_ICollection* collection, const AaxDescription& description,
    const std::string& registryKey)
{
    if (collection == nullptr || description.info == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const GenericPluginInfo& info = *description.info;
    RegistryReader settings(registryKey);

    AAX_IEffectDescriptor* shared = nullptr;
    const bool perVariant = info.has(aaxFeatureVariantIds)
        && !settings.serializeBool("CorrectDigiProductIds", false, false);
    if (!perVariant) {
        shared = collection->NewDescriptor();
        if (shared == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        describeEffect(shared, description, aaxVariantNative);
    }

    AAX_Result result = AAX_SUCCESS;
    auto component = [&](std::uint32_t variant, std::int32_t out, std::int32_t in) {
        if (result == AAX_SUCCESS)
            result = describeComponent(collection, shared, description, variant, out, in);
    };
    const bool audioSuite = info.type != GenericPluginInfo::soundSource;
    component(aaxVariantNative, -1, -1);
    if (audioSuite)
        component(aaxVariantAudioSuite, -1, -1);
    if (info.has(aaxFeatureMono)) {
        component(aaxVariantMono, -1, -1);
        if (audioSuite)
            component(aaxVariantAudioSuite | aaxVariantMono, -1, -1);
    }
    if ((info.featureFlags & (aaxFeatureMono | aaxFeatureStemPairs)) != aaxFeatureMono)
        component(aaxVariantMonoToStereo, -1, -1);
    if (info.has(aaxFeatureSurround)) {
        for (std::int32_t i = 2; i <= lastLayout; ++i) {
            component(aaxVariantNative, i, -1);
            if (info.has(aaxFeatureStemPairs))
                for (std::int32_t j = 0; j <= lastLayout; ++j)
                    if (isStemFormatCompatible(j, i))
                        component(aaxVariantNative, i, j);
            component(aaxVariantAudioSuite, i, -1);
        }
    }
    if (result != AAX_SUCCESS)
        return result;

    if (shared != nullptr) {
        result = collection->AddEffect(makeEffectId(description, aaxVariantNative).c_str(), shared);
        if (result != AAX_SUCCESS)
            return result;
    }
    const std::string suffix = description.version.majorSuffix();
    collection->SetManufacturerName(aaxManufacturerName);
    collection->AddPackageName((description.version.fullName + suffix).c_str());
    collection->AddPackageName((description.version.productName + suffix).c_str());
    collection->SetPackageVersion(std::uint32_t(description.version.major));

    if (settings.serializeBool("UseProToolsShortcuts", true, true))
        remapModifiersForHost();
    return AAX_SUCCESS;
}

AaxProductDescription::AaxProductDescription() : info(std::make_unique<GenericPluginInfo>())
{
    QuellixInit init(*info);
    // The version comes straight from the compiled-in resource: a VersionInfo
    // here would mark the version as started in the registry and so take the
    // first-start work away from the first instance.
    VersionNumber number;
    number.parse(readVersionResource(ProductVersionItem, std::string_view()));
    description.info = info.get();
    description.version.productName = info->productName;
    description.version.fullName = std::string(aaxManufacturerName) + " " + info->productName;
    description.version.major = number.major;
    description.meters.assign(std::begin(aaxMeterKinds), std::end(aaxMeterKinds));
}

AaxProductDescription::~AaxProductDescription() = default;

ModuleHandle aaxModuleHandle()
{
    return libraryModule.load();
}

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    // No module entry on this platform: the handle is found before any
    // resource is read.
    libraryModule.store(ownModuleHandle());
    AaxProductDescription product;
    const AaxDescription& description = product.description;
    return describeEffects(collection, description,
        getRegistryKeyPath(description.version.productName, description.version.major));
}
