#pragma once
// Resources built into the library: every file below resources/ becomes one
// resource named by its file name without extension (LevelMeter.png is found as
// LEVELMETER). Names compare without regard to ASCII case. A process-wide
// override map, consulted first under the exact name, can replace any of them.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

class EResource : public std::runtime_error
{
public:
    explicit EResource(const std::string& message) : std::runtime_error(message) {}
};

struct EmbeddedResource
{
    const char* name; // upper case, without extension
    const unsigned char* begin;
    const unsigned char* end;

    std::size_t size() const
    {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                        reinterpret_cast<std::uintptr_t>(begin));
    }
};

// The table the build generates from resources/, ended by an entry with a null name.
extern const EmbeddedResource embeddedResources[];

using ResourceOverrideMap = std::map<std::string, std::string>;

// Process-wide; filled only before resources are read (tests use it).
ResourceOverrideMap& resourceOverrides();

// Process-wide exact names that count as missing, built-in or not (tests use it).
std::set<std::string>& hiddenResources();

// Looks the name without its extension up among the built-in resources.
const EmbeddedResource* findResource(std::string_view name);

bool resourceExists(std::string_view name);

// resourceExists of the name or of its "_2x" name.
bool imageResourceExists(std::string_view name);

// A seekable binary stream over a copy of the resource's bytes.
// Throws EResource "Resource not found" when the name is neither overridden nor built in.
std::unique_ptr<std::istream> openResourceStream(std::string_view name);
