#pragma once
// The in-place text field on X11. X has no edit control, so the field is a
// child window of our own over the editor's snapped rectangle, drawn with
// the platform fonts: text, caret and selection, a single line that scrolls
// sideways or (word wrap) several lines. Keys, clicks and the clipboard go
// through TextFieldModel; commits, tabbing and closing through the
// TextEditor protocol. Every event runs under the GUI lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/core/color.h"
#include "gui/core/text_editor.h"
#include "gui/x11/text_field_model.h"
#include "platform/fonts/font_library.h"
#include "platform/x11/x11_window.h"

namespace gui {

class WindowsInterface;

class WindowsTextEditor : public TextEditor, private platform::X11EventHandler
{
public:
    explicit WindowsTextEditor(WindowsInterface& userInterface);
    ~WindowsTextEditor() override;

    void openField() override;
    void closeField() override;
    void setText(const std::string& text) override;
    void selectAll() override;
    void reposition() override;
    void readText() override;

    // While open: the field's window, its editing state and its colours.
    platform::X11Id fieldWindow() const;
    const TextFieldModel* model() const { return field.get(); }
    Color backgroundColour() const { return background; }
    // The field's rectangle in the editor window's pixels.
    platform::X11Rect fieldRect() const;

private:
    void handleXEvent(const platform::X11Event& event) override;
    void editProc(const platform::X11Event& event);
    void keyPress(const platform::X11Event& event);
    void pointer(const platform::X11Event& event);
    // The text changed by the user: report it, repaint.
    void edited();
    void sampleBackground();
    void layOut();
    void paint();
    int lineOrigin(std::size_t line) const;
    std::size_t offsetAtPoint(int x, int y) const;
    void openInputContext();
    void closeInputContext();

    WindowsInterface* ui;
    std::unique_ptr<platform::X11Window> window;
    std::unique_ptr<TextFieldModel> field;
    platform::FontRequest font;
    int ascent = 0;
    int lineHeight = 1;
    int textTop = 0;
    Color background{255, 255, 255, 255};
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> coverage;
    void* inputMethod = nullptr;  // XIM
    void* inputContext = nullptr; // XIC
    bool focused = false;
    bool dragging = false;
    // Cleared by the destructor: an event handler that closed or deleted the
    // editor must not touch it afterwards.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace gui
