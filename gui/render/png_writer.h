#pragma once
// A small PNG encoder: 8-bit RGBA, straight alpha, no interlace. Used for
// fixtures, synthetic images and screenshots.
#include <string>

#include "gui/core/bitmap_interface.h"

namespace gui {

// The image's pixels un-premultiplied as a PNG file; empty for an image without pixels.
std::string encodePng(const IBitmap& image);
// Writes the encoding through a temporary file renamed over the path.
bool writePngFile(const IBitmap& image, const std::string& path);

} // namespace gui
