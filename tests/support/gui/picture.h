#pragma once
// Saves test pictures as PNG below the test home (pictures/<name>.png) so a
// person can look at what the raster drew.
#include <cstdlib>
#include <string>

#include "gui/render/png_writer.h"
#include "platform/paths.h"

namespace testsupport {

inline std::string picturePath(const std::string& name)
{
    const char* home = std::getenv("QX_TEST_HOME");
    const std::string folder = joinPath(home != nullptr && *home != '\0' ? home : "/tmp", "pictures");
    createDirectories(folder);
    return joinPath(folder, name + ".png");
}

inline bool savePicture(const gui::IBitmap& image, const std::string& name)
{
    return gui::writePngFile(image, picturePath(name));
}

} // namespace testsupport
