#pragma once
// A drawing device that logs every call, for draw-log tests.
#include <string>
#include <vector>

#include "gui/core/canvas.h"

namespace gui::test {

struct DrawCall
{
    std::string op;
    BasicRect<float> rect;
    Color colour;
};

class RecordingCanvas : public ICanvas
{
public:
    void fillRect(const BasicRect<float>& area, Color colour) override { calls.push_back({"fillRect", area, colour}); }

    std::vector<DrawCall> calls;
};

} // namespace gui::test
