#pragma once
// Applies one preset, binary or text, from a stream to a set of targets. The
// same loader serves whole-plug-in presets (CustomPresetLoader), component
// presets and the interface defaults file (CollectionPresetLoader).
//
// Binary preset (little-endian): four-character signature, int32 version,
// int32 N, N float32 values, optionally the "CuSV" custom-values block. A
// version above 65535 marks the stream as a text document instead:
//
//   [Preset]
//   Signature=QX3p
//   Version=2
//
//   [Parameters]
//   Threshold=-20
//
//   [Settings]
//   KEY=value
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/error_result.h"
#include "core/events/property.h"

class GenericPlugin;
class KeyValueTextReader;
class PresetParameterCollection;

// The header keys of the preset metadata and the custom-value keys they are
// stored under, indexed 0 (name) to 3 (tags).
extern const std::array<const char*, 4> presetMetadataHeaderKeys;
extern const std::array<const char*, 4> presetMetadataValueKeys;
// The error of a preset that cannot be read at all.
extern const char* const unreadablePresetText;

class PresetLoader : public ErrorReporter
{
public:
    enum Metadata : int { metadataName = 0, metadataAuthor = 1, metadataDescription = 2, metadataTags = 3 };

    PresetLoader(GenericPlugin* editTarget, std::string ownSignature);
    virtual ~PresetLoader();
    PresetLoader(const PresetLoader&) = delete;
    PresetLoader& operator=(const PresetLoader&) = delete;

    virtual void afterLoad(std::int32_t version) {}
    virtual std::int32_t targetCount() = 0;
    virtual std::string signature() const { return ownSignature; }
    virtual void beginLoad(std::int32_t version) {}
    virtual bool matchesSignature(const std::string& signature, std::int32_t version) { return signature == ownSignature; }
    virtual bool prepareVersion(std::int32_t version) { return true; }
    virtual void resetParameter(std::int32_t target) = 0;
    // The target index that took the value, or -1.
    virtual std::int32_t setByName(const std::string& name, float value) = 0;
    virtual void setByIndex(std::int32_t target, float value) = 0;

    // Applies one preset from the stream's current position. Requested
    // version -1 takes any version prepareVersion accepts; an empty expected
    // signature leaves the decision to matchesSignature. The error (code 0
    // for none) is stored into result and returned.
    ErrorResult loadPreset(ErrorResult& result, std::istream& stream, std::int32_t requestedVersion,
        const std::string& expectedSignature);
    // Parses the header section of a text document.
    ErrorResult readHeader(ErrorResult& result, KeyValueTextReader& reader, std::int32_t requestedVersion,
        const std::string& expectedSignature);
    // readHeader on a reader of its own; the stream is left at the section
    // header after the header section (unless the text was malformed).
    ErrorResult readHeaderFromStream(ErrorResult& result, std::istream& stream, std::int32_t requestedVersion,
        const std::string& expectedSignature);
    // The text path of loadPreset.
    ErrorResult loadPresetDocument(ErrorResult& result, std::istream& stream, std::int32_t requestedVersion,
        const std::string& expectedSignature);
    // "Unknown parameter: <name>" unless an error is already recorded.
    void reportUnknownParameter(const std::string& name);
    // Records the first error; the load counts as failed.
    void setError(std::int32_t newCode, const std::string& newText);
    void clearError();
    // True when the preset's values were applied: no error, or only unknown
    // parameter names were reported. A failed load (foreign, unsupported,
    // corrupt or truncated data) should be undone by the caller.
    bool valuesApplied() const { return !failedLoad; }

    // "Preset" when empty.
    Property<std::string> sectionName;

    const std::string& signatureRead() const { return readSignature; }
    bool headerRead() const { return textHeaderRead; }
    std::int32_t versionRead() const { return readVersion; }
    bool modifiedRead() const { return headerModified; }
    const std::string& metadata(int index) const { return metadataTexts[static_cast<std::size_t>(index)]; }
    GenericPlugin* editTarget() const { return editPlugin; }
    GenericPlugin* stateTarget() const { return statePlugin; }
    const std::string& ownSignatureText() const { return ownSignature; }

protected:
    void setStateTarget(GenericPlugin* plugin) { statePlugin = plugin; }
    void setOwnSignature(std::string text) { ownSignature = std::move(text); }

private:
    void recordError(std::int32_t newCode, const std::string& newText);
    bool signatureMatches(const std::string& found, std::int32_t version, const std::string& expected);
    bool checkVersion(std::int32_t version, std::int32_t requestedVersion);
    std::string headerSectionName() const;

    GenericPlugin* editPlugin;
    GenericPlugin* statePlugin = nullptr;
    std::string ownSignature;
    std::string readSignature;
    bool textHeaderRead = false;
    std::array<std::string, 4> metadataTexts;
    bool headerModified = false;
    std::int32_t readVersion = 0;
    bool failedLoad = false;
};

// Loads into one PresetParameterCollection: component presets and the
// interface defaults. Names are looked up under the collection's common
// prefix, so a band preset loads into any band.
class CollectionPresetLoader : public PresetLoader
{
public:
    explicit CollectionPresetLoader(PresetParameterCollection& collection);

    std::int32_t targetCount() override;
    void beginLoad(std::int32_t version) override;
    bool prepareVersion(std::int32_t) override { return true; }
    void resetParameter(std::int32_t target) override;
    std::int32_t setByName(const std::string& name, float value) override;
    void setByIndex(std::int32_t target, float value) override;

    const std::string& namePrefix() const { return prefix; }

private:
    PresetParameterCollection& collection;
    std::string prefix;
};
