#pragma once
// Settings kept as named values of one key of the current user's registry
// (platform/registry.h). Each operation opens the key, handles its one value
// and closes it again; nothing is cached between calls. Failures are silent: a
// reader that cannot open its key returns the defaults, a writer that cannot
// store a value still returns the value it was given.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/io/setting_serializer.h"
#include "platform/registry.h"

// The registry root a key lies below; every key of the system is the current user's.
enum class RegistryRoot : std::int32_t { CurrentUser = 0 };

// The maker-wide key.
inline constexpr std::string_view makerRegistryKey = "Software\\Kelvarine";

// "Software\Kelvarine\<product>\<major>.0", for example Software\Kelvarine\Quellix\3.0.
std::string getRegistryKeyPath(std::string_view productName, std::int32_t majorVersion);

// An opened key, closed when the guard goes out of scope if it was opened.
struct RegistryKeyGuard
{
    platform::RegistryKey key;
    bool open = false;

    RegistryKeyGuard() = default;
    RegistryKeyGuard(const RegistryKeyGuard&) = delete;
    RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;
    ~RegistryKeyGuard()
    {
        if (open)
            key.close();
    }
};

class RegistryReader final : public SettingSerializer
{
public:
    explicit RegistryReader(std::string subKey, RegistryRoot root = RegistryRoot::CurrentUser);

    bool isWriting() const override { return false; }
    void serializeBinary(std::string_view name, std::vector<std::uint8_t>& bytes) override;
    // A DWORD value, else the default; the value argument is not used.
    std::int32_t serializeInt(std::string_view name, std::int32_t value, std::int32_t defaultValue) override;
    // A string value up to its first NUL, else the default.
    std::string serializeString(std::string_view name, const std::string& value,
                                const std::string& defaultValue) override;

    const std::string& subKey() const { return key; }
    RegistryRoot root() const { return rootKey; }

private:
    bool openKey(RegistryKeyGuard& guard) const;

    std::string key;
    RegistryRoot rootKey;
};

class RegistryWriter final : public SettingSerializer
{
public:
    explicit RegistryWriter(std::string subKey, RegistryRoot root = RegistryRoot::CurrentUser);

    bool isWriting() const override { return true; }
    void serializeBinary(std::string_view name, std::vector<std::uint8_t>& bytes) override;
    // Stored as a DWORD.
    std::int32_t serializeInt(std::string_view name, std::int32_t value, std::int32_t defaultValue) override;
    // Stored as a string value.
    std::string serializeString(std::string_view name, const std::string& value,
                                const std::string& defaultValue) override;

    const std::string& subKey() const { return key; }
    RegistryRoot root() const { return rootKey; }

private:
    bool createKey(RegistryKeyGuard& guard) const;

    std::string key;
    RegistryRoot rootKey;
};
