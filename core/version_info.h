#pragma once
// The product's identity: its name, the full name with the maker's name, the
// version number and the copyright text. Version number and copyright come from
// the module's version resource, which on this platform is compiled in from the
// project version (core/version_config.h.in).
#include <cstdint>
#include <string>
#include <string_view>

struct VersionNumber
{
    std::int32_t beta = 0; // 0 for a release
    std::int32_t major = 1;
    std::int32_t minor = 0; // one digit
    bool pressPreview = false;
    std::int32_t patch = 0; // one digit

    // "3.02", "3.10 beta 2", "3.00 (press preview)": no dot between minor and patch.
    std::string toString() const;
    // "3.02", "3.1 beta 4", "3"; fills the record only on success: major > 0
    // and, when anything follows the first dot, a digit right after it.
    bool parse(std::string_view text);

    bool operator==(const VersionNumber&) const = default;
};

enum VersionResourceItem : std::int32_t
{
    CompanyNameItem = 0,
    FileDescriptionItem = 1,
    FileVersionItem = 2,
    LegalCopyrightItem = 3,
    ProductNameItem = 4,
    ProductVersionItem = 5,
    CommentsItem = 6,
};

// One text of a module's version resource; an empty path means this module.
// Only this module carries a resource here: any other file, and any item out of
// range, gives the empty text.
std::string readVersionResource(std::int32_t item, std::string_view filePath);

class VersionInfo
{
public:
    // Reads this module's resource. firstStartOfVersion is true when the
    // product key's "LastStartedVersion" names another version (or none); the
    // key then gets this version, so later starts see false.
    explicit VersionInfo(std::string productName);
    // The same from the resource of another module file (tests).
    VersionInfo(std::string productName, std::string_view modulePath);
    virtual ~VersionInfo() = default;
    VersionInfo(const VersionInfo&) = delete;
    VersionInfo& operator=(const VersionInfo&) = delete;

    const std::string& copyright() const { return copyrightText; }
    std::int32_t majorSuffixThreshold() const { return suffixThreshold; }
    const std::string& fullName() const { return fullNameText; }
    const std::string& productName() const { return name; }
    const VersionNumber& version() const { return number; }
    bool firstStartOfVersion() const { return firstStart; }

    // " 3" for major version 3: a blank and the major version when it is
    // above the threshold, else empty.
    std::string getMajorVersionSuffix() const;
    // <documents>/Kelvarine/Presets/<product><suffix>/
    std::string getDefaultPresetFolder() const;

private:
    bool checkFirstStart() const;

    std::string copyrightText;
    std::int32_t suffixThreshold = 1;
    std::string fullNameText;
    std::string name;
    VersionNumber number;
    bool firstStart = true;
};
