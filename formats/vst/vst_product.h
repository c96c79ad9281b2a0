#pragma once
// The product's identity as both VST formats report it, read once from the
// compiled-in version resource.
#include <cstdint>
#include <string>

struct VstProduct
{
    std::string vendor;       // "Kelvarine"
    std::string productName;  // "Quellix"
    std::string name;         // with the major-version suffix: "Quellix 3"
    std::string fullName;     // maker, blank, name: "Kelvarine Quellix 3"
    std::string code;         // four characters
    std::int32_t type = 0;
    std::int32_t featureFlags = 0;
    std::int32_t major = 1;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
};

const VstProduct& vstProduct();

inline constexpr const char* vstMakerUrl = "https://www.kelvarine.com";
inline constexpr const char* vstMakerEmail = "support@kelvarine.com";
