#pragma once
// The observable description of a text to draw. A platform subclass measures it
// and renders it into a bitmap that the canvas draws.
namespace gui {

class Bitmap;

class Text
{
public:
    virtual ~Text() = default;
    // The rendered text, owned by the text and valid until it next changes.
    virtual Bitmap& render() = 0;
    virtual float height() = 0;
    // Added to the vertical drawing position.
    virtual float baselineOffset() { return 0; }
    virtual float width() = 0;
};

} // namespace gui
