/*
 * Loads and stores single settings in the registry behind the common serializer interface. Each
 * call builds a guard, opens or creates the key through it, handles one value, and lets the
 * guard's destructor close the key on whichever path returns. Only binary, integer and string
 * values are handled here. Booleans and doubles come from the base class, so they end up as DWORD
 * and string values.
 */
#include "core/io/registry_serializer.h"

using platform::RegistryType;
using platform::RegistryValue;

std::string getRegistryKeyPath(std::string_view productName, std::int32_t majorVersion)
{
    std::string path(makerRegistryKey);
    path += '\\';
    path += productName;
    path += '\\';
    path += std::to_string(majorVersion);
    path += ".0";
    return path;
}

RegistryReader::RegistryReader(std::string subKey, RegistryRoot root) : key(std::move(subKey)), rootKey(root) {}

bool RegistryReader::openKey(RegistryKeyGuard& guard) const
{
    // The result is kept in the guard because its destructor closes only a key that was really
    // opened. A root other than CurrentUser is refused without touching the registry.
    guard.open = rootKey == RegistryRoot::CurrentUser && guard.key.open(key);
    return guard.open;
}

void RegistryReader::serializeBinary(std::string_view name, std::vector<std::uint8_t>& bytes)
{
    // Cleared first, so a missing key, a missing value or another type leaves the caller with no
    // stale bytes.
    bytes.clear();
    RegistryKeyGuard guard;
    RegistryValue stored;
    if (openKey(guard) && guard.key.queryValue(name, stored) && stored.type == RegistryType::Binary)
        bytes.assign(stored.data.begin(), stored.data.end());
}

std::int32_t RegistryReader::serializeInt(std::string_view name, std::int32_t, std::int32_t defaultValue)
{
    RegistryKeyGuard guard;
    RegistryValue stored;
    if (!openKey(guard) || !guard.key.queryValue(name, stored) || stored.type != RegistryType::Dword ||
        stored.data.size() != 4)
        return defaultValue;
    // Assembles the value from little-endian bytes: 2C 01 00 00 gives 0x012C, which is 300. The
    // cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the higher
    // bits.
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(stored.data[i])) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

std::string RegistryReader::serializeString(std::string_view name, const std::string&,
                                            const std::string& defaultValue)
{
    RegistryKeyGuard guard;
    RegistryValue stored;
    if (!openKey(guard) || !guard.key.queryValue(name, stored) || stored.type != RegistryType::String)
        return defaultValue;
    // With no NUL present, find() returns npos and substr() keeps the whole text.
    return stored.data.substr(0, stored.data.find('\0'));
}

RegistryWriter::RegistryWriter(std::string subKey, RegistryRoot root) : key(std::move(subKey)), rootKey(root) {}

bool RegistryWriter::createKey(RegistryKeyGuard& guard) const
{
    guard.open = rootKey == RegistryRoot::CurrentUser && guard.key.create(key);
    return guard.open;
}

void RegistryWriter::serializeBinary(std::string_view name, std::vector<std::uint8_t>& bytes)
{
    RegistryKeyGuard guard;
    if (createKey(guard))
        guard.key.setBinary(name, bytes);
}

std::int32_t RegistryWriter::serializeInt(std::string_view name, std::int32_t value, std::int32_t)
{
    RegistryKeyGuard guard;
    // A negative number is stored as its two's complement bits, so -1 becomes 0xFFFFFFFF and the
    // reader's cast restores it.
    if (createKey(guard))
        guard.key.setDword(name, static_cast<std::uint32_t>(value));
    return value;
}

std::string RegistryWriter::serializeString(std::string_view name, const std::string& value, const std::string&)
{
    RegistryKeyGuard guard;
    // Cut at the first NUL, as the reader does, though the caller gets the full value back.
    if (createKey(guard))
        guard.key.setString(name, std::string_view(value).substr(0, value.find('\0')));
    return value;
}
