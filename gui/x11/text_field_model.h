#pragma once
// The editing state of the X11 text field without any window: UTF-8 text, a
// caret and a selection anchor as byte offsets that never split a
// character, line layout and the scroll position that keeps the caret in
// view. The field turns keys, clicks and clipboard work into these calls.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

class TextFieldModel
{
public:
    // One laid-out line: the bytes [start, end) of the text; the break after
    // it (a line feed or a wrap) is not part of it.
    struct Line
    {
        std::size_t start = 0;
        std::size_t end = 0;
        int width = 0;
    };
    // Pixel advance of one code point.
    using Advance = std::function<int(char32_t)>;

    explicit TextFieldModel(bool multiLine = false) : multi(multiLine) {}

    bool multiLine() const { return multi; }
    const std::string& text() const { return content; }
    std::size_t caret() const { return caretOffset; }
    std::size_t anchor() const { return anchorOffset; }
    bool hasSelection() const { return caretOffset != anchorOffset; }
    std::size_t selectionStart() const;
    std::size_t selectionEnd() const;
    std::string selectedText() const;

    // Replaces the text (normalised as typed text is); the caret goes to the
    // end, nothing selected.
    void setText(std::string_view text);
    void selectAll();
    // Caret to an offset (snapped back to a character start); extend keeps
    // the anchor (Shift), else the selection collapses there.
    void moveTo(std::size_t offset, bool extend);
    // Typing and pasting: replaces the selection. A single-line field keeps
    // only the first line; control characters other than line feed and tab
    // are dropped; CR LF and lone CR become line feeds.
    void insert(std::string_view text);
    // Deletes the selection, else the character before (Backspace) or after
    // (Delete) the caret. False when nothing changed.
    bool backspace();
    bool deleteForward();
    // The selection's text, removed (Ctrl+X).
    std::string cut();
    // Left and Right: one character, or to the selection's edge when there is
    // one and Shift is not held.
    void left(bool extend);
    void right(bool extend);
    // Home and End: the start or end of the caret's line.
    void home(bool extend);
    void end(bool extend);
    // Up and Down in a multi-line field: the neighbouring line at the same
    // pixel position (needs layout first); a single-line field ignores them.
    void up(bool extend);
    void down(bool extend);

    // Lays the text out: line feeds always break; a multi-line field also
    // wraps at spaces (or inside a word longer than the width) to fit width
    // pixels. Keeps the caret visible afterwards.
    void layout(const Advance& advance, int width, int height, int lineHeight);
    const std::vector<Line>& lines() const { return laidOut; }
    // The line holding an offset (the end of a line belongs to it).
    std::size_t lineOf(std::size_t offset) const;
    // Pixel x of an offset inside its line, from the line's start.
    int xOf(std::size_t offset) const;
    int lineWidth(std::size_t line) const;
    // The offset nearest to a pixel x inside a line.
    std::size_t offsetAt(std::size_t line, int x) const;
    // The scroll position: pixels of the line hidden left of the field, and
    // the first visible line.
    int scrollX() const { return scrollPixels; }
    std::size_t firstLine() const { return topLine; }
    // Moves the scroll position so that the caret is inside the field.
    void keepCaretVisible();

    // Offsets of the code points of a text (each start, then its size).
    static std::size_t nextCharacter(std::string_view text, std::size_t offset);
    static std::size_t previousCharacter(std::string_view text, std::size_t offset);
    static char32_t decode(std::string_view text, std::size_t offset);

private:
    void replaceSelection(std::string_view text);
    std::size_t snap(std::size_t offset) const;

    bool multi;
    std::string content;
    std::size_t caretOffset = 0;
    std::size_t anchorOffset = 0;
    std::vector<Line> laidOut{Line{}};
    // Advance of every byte offset's character in the current layout: x
    // positions per offset, indexed by byte (only character starts are used).
    std::vector<int> xPositions{0};
    Advance advanceOf;
    int fieldWidth = 0;
    int fieldHeight = 0;
    int lineStep = 1;
    int scrollPixels = 0;
    std::size_t topLine = 0;
    // Remembered pixel x for Up and Down.
    int goalX = -1;
};

} // namespace gui
