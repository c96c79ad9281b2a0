/*
 * Parses a version text into a number record and derives a product's names, registry key and
 * preset folder from it. Constructing a VersionInfo works in a set order: the resource texts are
 * read, the product version is parsed into number, and only then is the registry asked about the
 * last start, because the key depends on the major version. The suffix and folder methods later
 * read the same number.
 */
#include "core/version_info.h"

#include "core/io/registry_serializer.h"
#include "core/version_config.h"
#include "platform/folders.h"
#include "platform/module.h"

namespace {

// The registry value that remembers the last version started by the user.
constexpr std::string_view lastStartedValue = "LastStartedVersion";

// parse passes -1 for a required part, so that its range check also catches text that is not a
// number.
int32_t scanOrDefault(std::string_view text, int32_t fallback)
{
    int32_t value = 0;
    return scanInt(text, value) ? value : fallback;
}

} // namespace

std::string VersionNumber::toString() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor) + std::to_string(patch);
    if (beta > 0)
        text += " beta " + std::to_string(beta);
    if (pressPreview)
        text += " (press preview)";
    return text;
}

bool VersionNumber::parse(std::string_view text)
{
    // A dot at the very end counts as no dot: "3." is major 3. After any other
    // dot the next character must be the minor digit ("3.x" does not parse).
    const std::size_t dot = text.find('.');
    int32_t newMajor, newMinor, newPatch;
    if (dot == std::string_view::npos || dot + 1 == text.size()) {
        newMajor = scanOrDefault(text, -1);
        newMinor = 0;
        newPatch = 0;
    } else {
        newMajor = scanOrDefault(text.substr(0, dot), -1);
        newMinor = scanOrDefault(text.substr(dot + 1, 1), -1);
        // dot + 2 is at most text.size(), where substr gives an empty view instead of throwing.
        newPatch = scanOrDefault(text.substr(dot + 2, 1), 0);
    }
    int32_t newBeta = 0;
    const std::size_t betaAt = text.find("beta ");
    // Skips the five characters of "beta " and looks at two at most, so the beta number read here
    // ends at 99.
    if (betaAt != std::string_view::npos)
        newBeta = scanOrDefault(text.substr(betaAt + 5, 2), 0);
    if (newMajor <= 0 || newMinor < 0)
        return false;
    major = newMajor;
    minor = newMinor;
    patch = newPatch;
    beta = newBeta;
    pressPreview = text.find("press") != std::string_view::npos;
    return true;
}

std::string readVersionResource(std::int32_t item, std::string_view filePath)
{
    if (!filePath.empty() && filePath != getModulePath(ownModuleHandle()))
        return std::string();
    switch (item) {
    case CompanyNameItem: return QX_COMPANY_NAME;
    case FileDescriptionItem: return QX_FILE_DESCRIPTION;
    case FileVersionItem: return QX_FILE_VERSION;
    case LegalCopyrightItem: return QX_LEGAL_COPYRIGHT;
    case ProductNameItem: return QX_PRODUCT_NAME;
    case ProductVersionItem: return QX_PRODUCT_VERSION;
    case CommentsItem: return QX_COMMENTS;
    default: return std::string();
    }
}

VersionInfo::VersionInfo(std::string productName) : VersionInfo(std::move(productName), std::string_view()) {}

// Members are initialised in declaration order, so fullNameText still reads productName before
// name moves from it; keep fullNameText declared ahead of name.
VersionInfo::VersionInfo(std::string productName, std::string_view modulePath)
    : copyrightText(readVersionResource(LegalCopyrightItem, modulePath)),
      fullNameText("Kelvarine " + productName),
      name(std::move(productName))
{
    // A text that does not parse leaves number at its defaults, which print as 1.00.
    number.parse(readVersionResource(ProductVersionItem, modulePath));
    firstStart = checkFirstStart();
}

bool VersionInfo::checkFirstStart() const
{
    const std::string key = getRegistryKeyPath(name, number.major);
    const std::string current = number.toString();
    if (RegistryReader(key).serializeString(lastStartedValue, current, std::string()) == current)
        return false;
    RegistryWriter(key).serializeString(lastStartedValue, current, current);
    return true;
}

std::string VersionInfo::getMajorVersionSuffix() const
{
    if (number.major <= suffixThreshold)
        return std::string();
    return ' ' + std::to_string(number.major);
}

std::string VersionInfo::getDefaultPresetFolder() const
{
    // Without the leading :: the name would find this member, which takes no argument.
    return ::getDefaultPresetFolder(name + getMajorVersionSuffix());
}
