#pragma once
// A synthetic PNG image placed in the resource override map for one scope,
// under the name image loading looks for ("Name.png" for the normal image,
// "Name_2x.png" for the double-resolution one). The map is restored at scope end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/color.h"

namespace gui::test {

class ScopedImageResource
{
public:
    enum class Pattern { solid, checker, columns };

    // fileName: as the product names it ("BottomBar.png"); width and height
    // in pixels of the file; twoX: the "_2x" variant.
    ScopedImageResource(const std::string& fileName, int width, int height, Pattern pattern = Pattern::solid,
                        bool twoX = false, Color colour = Color{40, 90, 160, 255});
    ~ScopedImageResource();
    ScopedImageResource(const ScopedImageResource&) = delete;
    ScopedImageResource& operator=(const ScopedImageResource&) = delete;

    const std::string& key() const { return resourceKey; }
    // The colour of a file pixel as the pattern draws it.
    static Color patternColour(Pattern pattern, Color colour, int x, int y);

private:
    std::string resourceKey;
    std::optional<std::string> previous;
};

// Hides a resource name ("Name.png" and, unless told otherwise, "Name_2x.png")
// for one scope, so image loading treats it as missing.
class ScopedMissingResource
{
public:
    explicit ScopedMissingResource(const std::string& fileName, bool bothScales = true);
    ~ScopedMissingResource();
    ScopedMissingResource(const ScopedMissingResource&) = delete;
    ScopedMissingResource& operator=(const ScopedMissingResource&) = delete;

private:
    std::vector<std::string> added;
};

} // namespace gui::test
