#pragma once
// The product's fixed VST 3 class identities. Hosts store them in projects:
// never change them.
namespace vstid {
inline constexpr const char* processorClass = "{6F3A2C91-4B7D-4E0A-9C35-8D21F7A4B6E2}";
inline constexpr const char* controllerClass = "{A2D45E17-93C8-4F61-B0E4-5C7A19D8F302}";
inline constexpr const char* compatibilityClass = "{3E8B7F04-D1A6-4C29-8F53-0B94E6C1A7D5}";
} // namespace vstid
