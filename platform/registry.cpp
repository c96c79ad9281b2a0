/*
 * Keeps a tree of registry-like keys and typed values in a single file under the application data
 * folder. The tree is a flat map from full key path to values, ordered without regard to ASCII
 * case. A change goes through modifyStore(), which locks, loads the whole file, applies the change
 * in memory and replaces the file in one step. Readers take no lock, because that replacement lets
 * them see either the old file or the new one. A key from open() answers from a snapshot, while
 * one from create() reads the file again at each query.
 */
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// Store file layout, little-endian: "KLRG", version, key count, then per key
// its path, value count and per value name, type and data. Texts and data are
// a uint32 byte count followed by the bytes.
constexpr char storeSignature[4] = {'K', 'L', 'R', 'G'};
// parse() accepts this number alone, so a file with another version is handled as corrupt.
constexpr std::uint32_t storeVersion = 1;

using Store = std::map<std::string, RegistryValues, RegistryNameLess>;

// Leaves bytes outside A to Z alone, so the order of names does not depend on the locale and UTF-8
// sequences stay whole.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string storeFolder()
{
    return joinPath(getAppDataFolder(), "Kelvarine");
}

// The lock has its own file because saving replaces the store file: a lock on the store would stay
// with the replaced file and not stop a writer that opens the new one.
std::string lockPath()
{
    return joinPath(storeFolder(), "Registry.lock");
}

// Writes the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putText(std::string& out, std::string_view text)
{
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads the fields in sequence. pos never passes the end, so bytes.size() - pos cannot wrap, and
// comparing a length with that difference avoids the overflow that pos + n could have.
class Parser
{
public:
    explicit Parser(std::string_view bytes) : bytes(bytes) {}

    bool u32(std::uint32_t& v)
    {
        if (bytes.size() - pos < 4)
            return false;
        v = 0;
        // The step through unsigned char stops a byte of 0x80 or more from being sign-extended
        // over the higher bits.
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
        pos += 4;
        return true;
    }

    bool text(std::string& out)
    {
        std::uint32_t n = 0;
        if (!u32(n) || bytes.size() - pos < n)
            return false;
        out.assign(bytes.substr(pos, n));
        pos += n;
        return true;
    }

    bool atEnd() const { return pos == bytes.size(); }

private:
    std::string_view bytes;
    std::size_t pos = 0;
};

// Entries follow the map's order, so equal stores with equal spelling give equal bytes.
std::string serialise(const Store& store)
{
    std::string out(storeSignature, 4);
    putU32(out, storeVersion);
    putU32(out, static_cast<std::uint32_t>(store.size()));
    for (const auto& [path, values] : store) {
        putText(out, path);
        putU32(out, static_cast<std::uint32_t>(values.size()));
        for (const auto& [name, value] : values) {
            putText(out, name);
            putU32(out, static_cast<std::uint32_t>(value.type));
            putText(out, value.data);
        }
    }
    return out;
}

// Counts are checked against what is left of the file, never trusted.
bool parse(std::string_view bytes, Store& store)
{
    // On failure the store keeps the entries read before the bad spot, and modifyStore() goes on
    // from those.
    store.clear();
    // 12 bytes are the signature, the version and the key count, the least a store can have.
    if (bytes.size() < 12 || bytes.substr(0, 4) != std::string_view(storeSignature, 4))
        return false;
    Parser in(bytes.substr(4));
    std::uint32_t version = 0, keyCount = 0;
    if (!in.u32(version) || version != storeVersion || !in.u32(keyCount))
        return false;
    for (std::uint32_t k = 0; k < keyCount; ++k) {
        std::string path;
        std::uint32_t valueCount = 0;
        if (!in.text(path) || !in.u32(valueCount))
            return false;
        // Paths that differ only in case or in extra backslashes meet in one entry; where they
        // share a value name, the later value wins.
        RegistryValues& values = store[normaliseRegistryPath(path)];
        for (std::uint32_t v = 0; v < valueCount; ++v) {
            std::string name;
            std::uint32_t type = 0;
            RegistryValue value;
            if (!in.text(name) || !in.u32(type) || !in.text(value.data))
                return false;
            // The number is kept without a check, so a type unknown to this code survives a load
            // and save.
            value.type = static_cast<RegistryType>(type);
            values[name] = std::move(value);
        }
    }
    // Bytes left over after the last key also make the file corrupt.
    return in.atEnd();
}

// Missing counts as an empty store that may be created, while Unreadable must stop a writer, which
// would otherwise replace data it could not see.
enum class LoadResult { Loaded, Missing, Corrupt, Unreadable };

LoadResult loadStore(Store& store)
{
    store.clear();
    const std::string path = registryStorePath();
    std::string bytes;
    // errno is looked at only after access() has failed, since a successful call need not reset
    // it.
    if (!readFileBytes(path, bytes))
        return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    return parse(bytes, store) ? LoadResult::Loaded : LoadResult::Corrupt;
}

// Excludes every other writer, in this process or any other, while it lives.
// flock locks belong to the open file description, so threads that open the
// lock file themselves exclude each other as well.
class WriterLock
{
public:
    WriterLock()
    {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it
        // the lock.
        fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        int result;
        // Waits as long as another writer holds the lock; a signal interrupts the wait without
        // ending it.
        while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~WriterLock()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

// Runs change on the current store under the writer lock and saves the result
// when change reports a difference. A store that cannot be parsed is kept
// beside the new one as Registry.dat.bad; one that cannot be read at all is
// left alone and the change fails.
template <class Change>
bool modifyStore(Change&& change)
{
    // The folder comes first because the lock file is created inside it.
    if (!createDirectories(storeFolder()))
        return false;
    // Taken before loading, so no other writer can save between this read and the write below. The
    // change must not call modifyStore() itself: the second lock would wait for the first forever.
    WriterLock lock;
    if (!lock.held())
        return false;
    Store store;
    const LoadResult loaded = loadStore(store);
    if (loaded == LoadResult::Unreadable)
        return false;
    if (loaded == LoadResult::Corrupt) {
        const std::string path = registryStorePath();
        renameFile(path, path + ".bad");
    }
    bool changed = false;
    if (!change(store, changed))
        return false;
    // After a corrupt load the store is saved even without a change, because the old file was to
    // be moved aside.
    if (!changed && loaded != LoadResult::Corrupt)
        return true;
    return writeFileAtomically(registryStorePath(), serialise(store));
}

// Adds the key and each of its parents that is missing.
bool addKeyPath(Store& store, const std::string& path)
{
    bool added = false;
    // Runs one step past the last character so that the full path counts as a prefix too: "A\B"
    // adds "A", then "A\B". An empty path adds nothing.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            const std::string prefix = path.substr(0, i);
            if (!prefix.empty() && store.find(prefix) == store.end()) {
                store.emplace(prefix, RegistryValues());
                added = true;
            }
        }
    }
    return added;
}

// A key counts as its own sub key here, so deleting a key removes it along with those below.
bool isSubKeyOf(std::string_view candidate, std::string_view parent)
{
    if (parent.empty())
        return true;
    if (candidate.size() < parent.size())
        return false;
    // Neither text sorting before the other means they are equal apart from case.
    if (RegistryNameLess()(candidate.substr(0, parent.size()), parent) ||
        RegistryNameLess()(parent, candidate.substr(0, parent.size())))
        return false;
    // The backslash test keeps "Software" from passing as a sub key of "Soft".
    return candidate.size() == parent.size() || candidate[parent.size()] == '\\';
}

} // namespace

// Compares bytes as unsigned, so those of 0x80 and above sort after ASCII; when one name begins
// the other, the shorter comes first.
bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Drops empty parts, so "\A\\B\" becomes "A\B". Only the backslash separates; the spelling of each
// part is kept.
std::string normaliseRegistryPath(std::string_view subKey)
{
    std::string path;
    std::size_t start = 0;
    while (start <= subKey.size()) {
        std::size_t end = subKey.find('\\', start);
        if (end == std::string_view::npos)
            end = subKey.size();
        if (end > start) {
            if (!path.empty())
                path += '\\';
            path.append(subKey.substr(start, end - start));
        }
        start = end + 1;
    }
    return path;
}

std::string registryStorePath()
{
    return joinPath(storeFolder(), "Registry.dat");
}

// The key is closed first, so a failed open leaves it closed. Later changes to the store do not
// show in the snapshot, and the key cannot write. The root opens even when there is no store file
// yet.
bool RegistryKey::open(std::string_view subKey)
{
    close();
    const std::string path = normaliseRegistryPath(subKey);
    Store store;
    const LoadResult loaded = loadStore(store);
    if (loaded == LoadResult::Unreadable)
        return false;
    if (!path.empty()) {
        auto found = store.find(path);
        if (found == store.end())
            return false;
        // Takes the stored spelling, which may differ in case from the one asked for.
        keyPath = found->first;
        snapshot = std::move(found->second);
    }
    opened = true;
    return true;
}

bool RegistryKey::create(std::string_view subKey)
{
    close();
    const std::string path = normaliseRegistryPath(subKey);
    std::string stored = path;
    const bool ok = modifyStore([&](Store& store, bool& changed) {
        changed = addKeyPath(store, path);
        // The root has no entry of its own to look up. For other paths addKeyPath() has just
        // ensured that find() succeeds.
        if (!path.empty())
            stored = store.find(path)->first;
        return true;
    });
    if (!ok)
        return false;
    keyPath = stored;
    opened = writable = true;
    return true;
}

void RegistryKey::close()
{
    keyPath.clear();
    snapshot.clear();
    opened = writable = false;
}

// Returns a copy, empty when the key is closed, has since been deleted or its store did not load.
RegistryValues RegistryKey::values() const
{
    if (!opened)
        return {};
    if (!writable)
        return snapshot;
    Store store;
    if (loadStore(store) != LoadResult::Loaded)
        return {};
    auto found = store.find(keyPath);
    return found == store.end() ? RegistryValues() : found->second;
}

// Leaves value untouched when it returns false.
bool RegistryKey::queryValue(std::string_view name, RegistryValue& value) const
{
    if (!opened)
        return false;
    if (!writable) {
        auto found = snapshot.find(name);
        if (found == snapshot.end())
            return false;
        value = found->second;
        return true;
    }
    const RegistryValues current = values();
    auto found = current.find(name);
    if (found == current.end())
        return false;
    value = found->second;
    return true;
}

bool RegistryKey::setValue(std::string_view name, RegistryType type, std::string_view data)
{
    if (!opened || !writable)
        return false;
    return modifyStore([&](Store& store, bool& changed) {
        // Brings the key back if it was deleted after create().
        changed = addKeyPath(store, keyPath);
        RegistryValues& values = store[keyPath];
        auto found = values.find(name);
        if (found == values.end()) {
            values.emplace(std::string(name), RegistryValue{type, std::string(data)});
            changed = true;
        } else if (found->second.type != type || found->second.data != data) {
            // Replaces only the content, so the name keeps the spelling it was first stored with.
            // Equal type and data leave changed as it was, which can spare the save.
            found->second = RegistryValue{type, std::string(data)};
            changed = true;
        }
        return true;
    });
}

bool RegistryKey::setDword(std::string_view name, std::uint32_t value)
{
    std::string data;
    putU32(data, value);
    return setValue(name, RegistryType::Dword, data);
}

bool RegistryKey::setString(std::string_view name, std::string_view text)
{
    return setValue(name, RegistryType::String, text);
}

bool RegistryKey::setBinary(std::string_view name, const std::vector<std::uint8_t>& bytes)
{
    return setValue(name, RegistryType::Binary,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool RegistryKey::deleteValue(std::string_view name)
{
    if (!opened || !writable)
        return false;
    return modifyStore([&](Store& store, bool& changed) {
        auto key = store.find(keyPath);
        // Success even if the key or value is absent; changed then stays false and an intact file
        // is not rewritten.
        if (key != store.end())
            changed = key->second.erase(std::string(name)) > 0;
        return true;
    });
}

bool registryKeyExists(std::string_view subKey)
{
    RegistryKey key;
    return key.open(subKey);
}

bool deleteRegistryKey(std::string_view subKey)
{
    const std::string path = normaliseRegistryPath(subKey);
    if (path.empty())
        return false; // the root stays
    // Returns before modifyStore(), which would create the folder and lock file just to remove
    // nothing.
    if (!registryKeyExists(path))
        return true;
    return modifyStore([&](Store& store, bool& changed) {
        // Goes through the whole map because a key's sub keys need not follow it directly: "A B"
        // sorts between "A" and "A\C", as a space comes before the backslash.
        for (auto it = store.begin(); it != store.end();) {
            if (isSubKeyOf(it->first, path)) {
                it = store.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        return true;
    });
}

} // namespace platform
