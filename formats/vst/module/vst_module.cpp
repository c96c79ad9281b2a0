// The VST library's exports: the VST 3 factory with its three classes and the
// module entry and exit of Linux hosts, and the VST 2 entry (also under its
// old name "main"). Nothing else is exported.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "formats/vst/variant_flags.h"
#include "formats/vst/vst2_plugin_adapter.h"
#include "formats/vst/vst3_plugin_controller.h"
#include "formats/vst/vst3_plugin_processor.h"
#include "formats/vst/vst3_support.h"
#include "formats/vst/vst_identities.h"
#include "formats/vst/module/vst_module.h"
#include "formats/vst/vst_product.h"
#include "platform/module.h"
#include "plugin/generic_plugin.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Guards entryCount; the entry, the exit and the reader all take it, since a host may call them
// from different threads.
std::mutex moduleMutex;
std::int32_t entryCount = 0;

// Cuts text that is too long to size - 1 bytes and still terminates it, so a long product name
// cannot overrun a fixed field of the info records.
void copyText(char* target, std::size_t size, const std::string& text)
{
    std::snprintf(target, size, "%s", text.c_str());
}

// The size is in 16-bit units, not bytes. Callers pass the field's length, because sizeof would
// give twice as much.
void copyWide(char16* target, std::size_t units, const std::string& text)
{
    vst3::toHostText(text, target, int(units));
}

// Only type 1 looks at the feature bits: features 0x9 has bit 0x8 set and gives
// "Instrument|Synth|Fx", while 0x7 gives "Instrument|Synth". A type outside 1 to 8 falls back to
// plain "Fx".
const char* subcategoriesFor(std::int32_t type, std::int32_t features)
{
    switch (type) {
    case 1:
        return (features & 0x8) != 0 ? "Instrument|Synth|Fx" : "Instrument|Synth";
    case 2:
        return "Fx|Filter";
    case 3:
        return "Fx|Delay";
    case 4:
        return "Fx|Dynamics";
    case 5:
        return "Fx|EQ";
    case 6:
        return "Fx|Distortion";
    case 7:
        return "Fx|Analyzer";
    case 8:
        return "Fx|Reverb";
    default:
        return "Fx";
    }
}

std::string hexOf(const TUID id)
{
    std::string out;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        // The cast keeps a byte from 0x80 up from being sign-extended where char is signed: 0x9A
        // would print as FFFFFF9A and be cut to "FF" by the three-byte buffer.
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned char>(id[i]));
        out += digits;
    }
    return out;
}

// --- Compatibility class ----------------------------------------------------------------------------

class PluginCompatibility final : public IPluginCompatibility
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginCompatibility_iid)) {
            *obj = static_cast<IPluginCompatibility*>(this);
            // The caller receives its own reference with the pointer and must release it. On an
            // unknown interface the pointer is cleared instead, so no stale value is left behind.
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return references.add(); }
    uint32 release() override { return references.release([this] { delete this; }); }
    tresult getCompatibilityJSON(IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        return vst3::writeStreamTo(compatibilityJson(), stream);
    }

private:
    // Private, so that the object can end only through release, and never on the stack or by an
    // outside delete.
    ~PluginCompatibility() = default;
    vst3::RefCount references;
};

// --- Factory ----------------------------------------------------------------------------------------------

struct ClassEntry
{
    const char* identity;
    const char* category;
    FUnknown* (*create)();
};

FUnknown* createProcessor()
{
    // The class is handed out through one chosen interface base, whose FUnknown part
    // createInstance then queries and releases.
    return static_cast<IAudioProcessor*>(new Vst3PluginProcessor);
}

FUnknown* createController()
{
    return static_cast<IEditController*>(new Vst3PluginController);
}

FUnknown* createCompatibility()
{
    return new PluginCompatibility;
}

// The position in this table is the class index the host passes to the getClassInfo methods. The
// count 3 is repeated in countClasses and in their range checks, so adding a class means changing
// all of them. The category is the text by which a host tells the audio part from the edit
// controller.
const ClassEntry classes[3] = {
    {vstid::processorClass, "Audio Module Class", createProcessor},
    {vstid::controllerClass, "Component Controller Class", createController},
    {vstid::compatibilityClass, "Plugin Compatibility Class", createCompatibility},
};

class PluginFactory final : public IPluginFactory3
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginFactory_iid) || sameId(iid, IPluginFactory2_iid)
            || sameId(iid, IPluginFactory3_iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return references.add(); }
    uint32 release() override { return references.release([this] { delete this; }); }

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        *info = PFactoryInfo{};
        copyText(info->vendor, sizeof(info->vendor), vstProduct().vendor);
        copyText(info->url, sizeof(info->url), vstMakerUrl);
        copyText(info->email, sizeof(info->email), vstMakerEmail);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 countClasses() override { return 3; }
    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        if (info == nullptr || index < 0 || index >= 3)
            return kInvalidArgument;
        *info = PClassInfo{};
        vst3::parseClassId(classes[index].identity, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, sizeof(info->category), classes[index].category);
        // The three classes share the product's name; only the class id and the category differ
        // between them.
        copyText(info->name, sizeof(info->name), vstProduct().name);
        return kResultOk;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || index < 0 || index >= 3)
            return kInvalidArgument;
        *info = PClassInfo2{};
        const VstProduct& p = vstProduct();
        vst3::parseClassId(classes[index].identity, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, sizeof(info->category), classes[index].category);
        copyText(info->name, sizeof(info->name), p.name);
        info->classFlags = 1;
        copyText(info->subCategories, sizeof(info->subCategories), subcategoriesFor(p.type, p.featureFlags));
        copyText(info->version, sizeof(info->version), versionText());
        // This SDK version text appears again in getClassInfoUnicode; keep both alike, since a
        // host may read either record.
        copyText(info->sdkVersion, sizeof(info->sdkVersion), "VST 3.7.9");
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || index < 0 || index >= 3)
            return kInvalidArgument;
        *info = PClassInfoW{};
        const VstProduct& p = vstProduct();
        vst3::parseClassId(classes[index].identity, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, sizeof(info->category), classes[index].category);
        // In this record the name and the two versions are 16-bit text of 64 units, while category
        // and subcategories stay 8-bit, hence the mix of copyWide and copyText.
        copyWide(info->name, 64, p.name);
        info->classFlags = 1;
        copyText(info->subCategories, sizeof(info->subCategories), subcategoriesFor(p.type, p.featureFlags));
        copyWide(info->version, 64, versionText());
        copyWide(info->sdkVersion, 64, "VST 3.7.9");
        return kResultOk;
    }
    // Finds the class by id, creates it and asks it for the wanted interface. The result pointer
    // is cleared before the other checks, so it is null on each failure found here.
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr)
            return kInvalidArgument;
        for (const ClassEntry& entry : classes) {
            TUID id;
            vst3::parseClassId(entry.identity, id);
            // The cid is 16 raw bytes and not a terminated string, despite its type; a string
            // comparison would stop at the first zero byte.
            if (std::memcmp(id, cid, 16) != 0)
                continue;
            FUnknown* object = entry.create();
            if (object == nullptr)
                return kOutOfMemory;
            const tresult result = object->queryInterface(iid, obj);
            // Drops the reference held since creation. After a successful query the host's own
            // reference keeps the object alive; after a failed one nothing does, so the object is
            // not leaked.
            object->release();
            return result == kResultOk ? kResultOk : kNoInterface;
        }
        return kNoInterface;
    }
    tresult setHostContext(FUnknown*) override { return kNotImplemented; }

private:
    ~PluginFactory() = default;
    static std::string versionText()
    {
        const VstProduct& p = vstProduct();
        char text[64];
        std::snprintf(text, sizeof(text), "%d.%d.%d.0", p.major, p.minor, p.patch);
        return text;
    }
    vst3::RefCount references;
};

} // namespace

// The digits are 6 for the prefix, 8 for the id and 18 for the name, 32 together. Id 0x41424344
// with the name "gain" gives 565354, 41424344, then 6761696E and five 00 pairs.
std::string makeVst2CompatibleUid(std::uint32_t uniqueId, const std::string& name)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%06X%08X", 0x565354u, uniqueId);
    std::string out = text;
    // Works on bytes, not characters: a longer name is cut after nine bytes, and a shorter one is
    // padded with 00 to keep the length fixed.
    for (std::size_t i = 0; i < 9; ++i) {
        std::snprintf(text, sizeof(text), "%02X", i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        out += text;
    }
    return out;
}

std::string compatibilityJson()
{
    const VstProduct& p = vstProduct();
    std::string name = p.fullName;
    // The old ids hold the name's bytes, so case matters: "G" would give 47 where "g" gives 67.
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    TUID processor;
    vst3::parseClassId(vstid::processorClass, processor);
    // The new id is the processor's, not the controller's. Names enter the text only as hex
    // digits, so nothing here needs JSON escaping.
    std::string json = "[  {    \"New\": \"" + hexOf(processor) + "\",    \"Old\": [";
    // Variants 0 to 3 each contribute an old id, so a project saved with one of them can be
    // matched to the same new class. The last gets no comma, which JSON would reject.
    for (std::int32_t variant = 0; variant < 4; ++variant) {
        const auto id = std::uint32_t(GenericPlugin::makeVariantId(p.code, variant));
        json += "      \"" + makeVst2CompatibleUid(id, name) + "\"";
        if (variant < 3)
            json += ",";
    }
    json += "    ]  }]";
    return json;
}

// --- Exports ---------------------------------------------------------------------------------------------

extern "C" {

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    // Each call makes a separate factory, whose reference passes to the caller. Factories share no
    // state, so releasing one leaves the others usable.
    return new PluginFactory;
}

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    // Entries are only counted; no setup hangs on the first one. Two entries therefore need two
    // exits to bring the count back to 0.
    std::lock_guard<std::mutex> guard(moduleMutex);
    ++entryCount;
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    // An exit without an entry is refused and changes nothing.
    if (entryCount <= 0)
        return false;
    --entryCount;
    return true;
}

__attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    // The version is asked with a null effect because none exists yet. An answer of 0 means the
    // caller is not a usable VST 2 host, and no adapter is made.
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    std::string stripped;
    VariantFlags flags = 0;
    // The variant comes from this library's own path, not the host program's, so renamed copies of
    // the file act as different variants. Only the flags are used here; the stripped name is
    // dropped.
    parseModuleVariant(getModulePath(ownModuleHandle()), stripped, flags);
    // No pointer to the adapter is kept here. The host knows it by the returned record alone and
    // ends it with effClose.
    auto* adapter = new Vst2PluginAdapter(host, flags);
    return adapter->getAeffect();
}

// The entry's old name, which older Linux hosts look for.
__attribute__((visibility("default"))) AEffect* vstLegacyMain(audioMasterCallback host) __asm__("main");
// C++ reserves the name main for the program's own entry, so the function has another name in the
// source and gets the symbol through the asm label above.
AEffect* vstLegacyMain(audioMasterCallback host)
{
    return VSTPluginMain(host);
}

} // extern "C"

std::int32_t vstModuleEntryCount()
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    return entryCount;
}
