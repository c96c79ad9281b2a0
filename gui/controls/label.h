#pragma once
// The toolkit's text control: a fixed number of text lines inside a rectangle
// with insets, an optional background (image, fill and frame), sizing to the
// text, a placeholder per line that shows while the line is blank, a hover
// fade of the text opacity and in-place editing of a line through the
// window's text editor.
#include <cstdint>
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"

namespace gui {

class Canvas;
class Text;
class TextEditor;

class MultiLabel : public AnimatedControl
{
public:
    // lineCount lines (at least one), all created now; lineCount decides how
    // many of them are shown.
    MultiLabel(UserInterface& userInterface, int lineCount);

    void propertyChanged(AbstractProperty* property) override;
    ~MultiLabel() override;
    BasicRect<float> drawRect() override;
    void doubleClick(int button, BasicPoint<float> point, int modifiers) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void refreshForScale() override;
    void childChanged(Control* child, int kind) override;
    void paint(Canvas& canvas) override;
    void resized() override;

    // Top-left of a line in local coordinates.
    virtual BasicPoint<float> lineOrigin(int line);
    // Fires beginEditEvent.
    virtual void editBegan();
    virtual float preferredHeight();
    virtual float preferredWidth();
    // Fires commitEditEvent.
    virtual void commitEdit();
    // Fires endEditEvent.
    virtual void endEdit();
    // True keeps a left press on the label instead of handing it to a
    // draggable ancestor.
    virtual bool keepsMousePress();
    virtual bool canEditLine(int line);
    virtual void paintBackground(Canvas& canvas);

    Text& lineText(int line) { return *lines[static_cast<std::size_t>(line)].text; }
    // Null until a placeholder was set.
    Text* placeholderText(int line) { return lines[static_cast<std::size_t>(line)].placeholder; }
    // Shows text on the line while the line is blank.
    void setPlaceholder(int line, const std::string& text);
    // The colour of every line text (not of the placeholders).
    void setTextColour(Color colour);
    // Auto-size, width limits, repaint.
    void refreshLayout();
    void updateWrapWidth();
    void updateLineBlank(int line);
    // The shown line under a local point, or -1.
    int lineAt(BasicPoint<float> point);
    void beginEdit(int line);
    float textHeight();
    // (width, height) of what the line shows.
    BasicPoint<float> lineSize(int line);
    // The edit box in local coordinates.
    BasicRect<float> editRect();
    // The edit box in window coordinates, snapped to device pixels.
    BasicRect<float> editorRect();
    // Watches the bounds of every ancestor, so an open editor follows them.
    void registerWithAncestors();

    bool hasBackground() const;
    bool isLineBlank(int line) const { return lines[static_cast<std::size_t>(line)].blank != 0; }
    int editingLine() const { return editedLine; }
    int maximumLines() const { return static_cast<int>(lines.size()); }
    // The opacity the line texts are drawn with now.
    int currentTextAlpha() const { return hoverFade.value; }
    bool isHovered() const { return hoverFade.hovered; }
    TextEditor* textEditor() const { return editor; }

    Property<Alignment> alignment{this, alignLeft};
    Property<bool> autoSize{this, true};
    Property<bool> resizeWhileEditing{nullptr, false};
    Property<Color> backgroundColour{this, Color{255, 255, 255, 0}};
    Property<Color> frameColour{this, Color{0, 0, 0, 0}};
    Property<float> frameWidth{this, 1.0f};
    Property<float> bottomInset{this, 0.0f};
    Property<bool> editable{nullptr, false};
    Property<Layout> verticalLayout{this, layoutTop};
    Property<float> leftInset{this, 0.0f};
    Property<float> lineSpacing{this, 0.0f};
    Property<float> innerMargin{this, 3.0f};
    Property<float> minimumHeight{this, 0.0f};
    Property<float> minimumWidth{this, 0.0f};
    Property<float> maximumHeight{this, 0.0f};
    Property<float> maximumWidth{this, 0.0f};
    LimitedProperty<int> lineCount;
    LimitedProperty<int> placeholderAlpha{this, 128, 0, 255};
    Property<float> rightInset{this, 0.0f};
    Property<float> paintInset{nullptr, 0.0f};
    Property<float> textAlpha{this, 255.0f};
    Property<float> topInset{this, 0.0f};

    NotifyEvent beginEditEvent;
    NotifyEvent commitEditEvent;
    NotifyEvent editTextChangedEvent;
    NotifyEvent endEditEvent;

    ImageRef backgroundImage;

private:
    struct Line
    {
        Text* text = nullptr;
        Text* placeholder = nullptr;
        int blank = 0;
    };
    // The text-opacity animation: towards hover when the mouse is over the
    // label, back to rest when it leaves.
    struct HoverFade
    {
        Animator* animator = nullptr;
        int flags = 1;
        int rest = 255;
        int hover = 255;
        int value = 255;
        bool hovered = false;
    };

    Text* createText();
    // The text a line shows: its placeholder while blank, else its text.
    Text& shownText(int line);
    int shownLines() const;
    void applyAutoSize();
    void onLineTextChanged();
    void resetHoverFade();
    void fadeTextTo(int target);
    void placeEditor();
    void onEditorClosed();
    void onEditorCommitted();
    void onEditorTab();
    void onEditorTextChanged();

    std::vector<Line> lines;
    HoverFade hoverFade;
    int editedLine = -1;
    Text* measuringText = nullptr;
    TextEditor* editor = nullptr;
};

// A label of one line.
class Label : public MultiLabel
{
public:
    explicit Label(UserInterface& userInterface) : MultiLabel(userInterface, 1) {}
};

} // namespace gui
