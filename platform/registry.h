#pragma once
// The current user's registry: a store of keys, each holding named values of
// three types. Keys are paths of names separated by '\' ("Software\Kelvarine");
// key and value names compare without regard to ASCII case and keep the case
// they were first written with. Creating a key creates its missing parents.
//
// The store is one file, <app data>/Kelvarine/Registry.dat. Every change takes
// an exclusive lock on Registry.lock beside it, reads the store, changes it and
// replaces the file through a temporary (AtomicFileWriter), so threads, modules
// and processes that write at the same time never lose each other's values and
// never see a half-written store. Reading needs no lock and creates nothing.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryType : std::uint32_t { None = 0, String = 1, Binary = 3, Dword = 4 };

struct RegistryValue
{
    RegistryType type = RegistryType::None;
    // String: UTF-8 text; Dword: four bytes, little-endian; Binary: the bytes.
    std::string data;
};

// ASCII case-insensitive order of key and value names.
struct RegistryNameLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

using RegistryValues = std::map<std::string, RegistryValue, RegistryNameLess>;

// One opened key. A key opened for reading shows its values as they were when
// it was opened; a key opened for writing reads the store afresh on every query.
class RegistryKey
{
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&&) = default;
    RegistryKey& operator=(RegistryKey&&) = default;
    ~RegistryKey() = default;

    // Opens an existing key for reading; false when it does not exist or the
    // store cannot be read. Never creates the key, its parents or the store.
    bool open(std::string_view subKey);
    // Opens a key for reading and writing, creating it and every missing parent;
    // false when the store cannot be written.
    bool create(std::string_view subKey);
    void close();

    bool isOpen() const { return opened; }
    bool isWritable() const { return writable; }
    // The normalised path: names joined by single '\', no '\' at either end.
    const std::string& path() const { return keyPath; }

    // False when the value does not exist (or the key is not open).
    bool queryValue(std::string_view name, RegistryValue& value) const;
    // Stores the value, replacing one of any type under the name. Only for a
    // key opened with create(); a value equal to the stored one is not rewritten.
    bool setValue(std::string_view name, RegistryType type, std::string_view data);
    bool setDword(std::string_view name, std::uint32_t value);
    bool setString(std::string_view name, std::string_view text);
    bool setBinary(std::string_view name, const std::vector<std::uint8_t>& bytes);
    // True when the value is gone afterwards.
    bool deleteValue(std::string_view name);

    // The key's values (a fresh read for a writable key).
    RegistryValues values() const;

private:
    std::string keyPath;
    bool opened = false;
    bool writable = false;
    RegistryValues snapshot; // keys opened for reading
};

// The key path in its normalised form.
std::string normaliseRegistryPath(std::string_view subKey);

bool registryKeyExists(std::string_view subKey);

// Removes the key with all its values and sub-keys; true when it is gone
// afterwards. The root cannot be removed.
bool deleteRegistryKey(std::string_view subKey);

// Where the store lives (follows getAppDataFolder at each call).
std::string registryStorePath();

} // namespace platform
