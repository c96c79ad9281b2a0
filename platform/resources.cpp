/*
 * Looks resources up in layers: a hidden name counts as missing whatever else holds it, an
 * override comes next under its exact spelling, and the built-in table last. Only the table search
 * drops the extension and ignores case. The hidden set and the override map are plain statics
 * without a lock, so both must be filled before other threads look names up.
 */
#include "platform/resources.h"

#include "platform/paths.h"

#include <sstream>

namespace {

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalNoCase(std::string_view a, const char* b)
{
    std::size_t i = 0;
    // Testing b for its terminator at each step keeps the loop from reading past the end of a
    // shorter b.
    for (; i < a.size(); ++i)
        if (b[i] == '\0' || upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    // With a used up, b must end here too: "METER" does not equal "METERS".
    return b[i] == '\0';
}

} // namespace

ResourceOverrideMap& resourceOverrides()
{
    static ResourceOverrideMap map;
    return map;
}

const EmbeddedResource* findResource(std::string_view name)
{
    const std::string key = removeExtension(name);
    if (key.empty())
        return nullptr;
    for (const EmbeddedResource* r = embeddedResources; r->name; ++r)
        if (equalNoCase(key, r->name))
            return r;
    return nullptr;
}

std::set<std::string>& hiddenResources()
{
    static std::set<std::string> names;
    return names;
}

namespace {

bool hidden(std::string_view name)
{
    const std::set<std::string>& names = hiddenResources();
    return !names.empty() && names.count(std::string(name)) != 0;
}

} // namespace

bool resourceExists(std::string_view name)
{
    if (hidden(name))
        return false;
    const ResourceOverrideMap& overrides = resourceOverrides();
    return overrides.find(std::string(name)) != overrides.end() || findResource(name) != nullptr;
}

bool imageResourceExists(std::string_view name)
{
    return resourceExists(name) || resourceExists(makeHiResName(name));
}

std::unique_ptr<std::istream> openResourceStream(std::string_view name)
{
    const ResourceOverrideMap& overrides = resourceOverrides();
    const auto it = overrides.find(std::string(name));
    std::string bytes;
    if (hidden(name)) {
        throw EResource("Resource not found");
    } else if (it != overrides.end()) {
        bytes = it->second;
    } else if (const EmbeddedResource* r = findResource(name)) {
        bytes.assign(reinterpret_cast<const char*>(r->begin), r->size());
    } else {
        throw EResource("Resource not found");
    }
    // The stream owns its bytes, so later changes to the override map do not reach it.
    auto stream = std::make_unique<std::istringstream>(std::move(bytes), std::ios::in | std::ios::binary);
    // Numbers read from the stream parse the same whatever global locale the program sets.
    stream->imbue(std::locale::classic());
    return stream;
}
