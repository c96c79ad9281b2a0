/*
 * Holds the text, caret and selection of an edit field as byte offsets into UTF-8, and lays the
 * text out in lines. Edits go through replaceSelection and caret moves through moveTo; both drop
 * the remembered column and bring the caret back into view. layout must run first, as it supplies
 * the measuring function that later edits reuse, and fills the line table and x positions that
 * vertical moves, hit testing and scrolling read. Offsets stay on character boundaries, which
 * relies on the content being normalised before it is stored.
 */
#include "gui/x11/text_field_model.h"

#include <algorithm>

namespace gui {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts (1 for a stray byte).
std::size_t sequenceLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Well-formed sequence of n bytes at offset (no overlongs or surrogates).
bool validSequence(std::string_view s, std::size_t offset, std::size_t n)
{
    if (offset + n > s.size())
        return false;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[offset + i]); };
    if (n == 1)
        return b(0) < 0x80;
    for (std::size_t i = 1; i < n; ++i)
        if (!isContinuation(b(i)))
            return false;
    // C0 and C1 could only encode values below 0x80, which one byte already covers.
    if (n == 2)
        return b(0) >= 0xC2;
    if (n == 3) {
        // E0 followed by less than A0 is overlong; ED followed by A0 or more is a surrogate.
        if (b(0) == 0xE0 && b(1) < 0xA0)
            return false;
        if (b(0) == 0xED && b(1) >= 0xA0)
            return false;
        return true;
    }
    if (b(0) == 0xF0 && b(1) < 0x90)
        return false;
    // F4 90 and up would lie beyond U+10FFFF.
    return b(0) <= 0xF4 && !(b(0) == 0xF4 && b(1) >= 0x90);
}

// The text as the field holds it: valid UTF-8, line feeds only, no control
// characters but line feed and tab.
std::string normalise(std::string_view in, bool multiLine)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\r' || c == '\n') {
            // A single-line field keeps just the part before the first line break: "ab\ncd"
            // becomes "ab".
            if (!multiLine)
                break;
            out += '\n';
            i += (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const std::size_t n = sequenceLength(c);
        if (!validSequence(in, i, n)) {
            // Skipping one byte rather than n lets a valid character right after a broken lead
            // byte survive.
            ++i;
            continue;
        }
        if (n == 1 && ((c < 0x20 && c != '\t') || c == 0x7F)) {
            ++i;
            continue;
        }
        out.append(in.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

std::size_t TextFieldModel::nextCharacter(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return text.size();
    ++offset;
    while (offset < text.size() && isContinuation(static_cast<unsigned char>(text[offset])))
        ++offset;
    return offset;
}

std::size_t TextFieldModel::previousCharacter(std::string_view text, std::size_t offset)
{
    if (offset == 0)
        return 0;
    offset = std::min(offset, text.size());
    --offset;
    while (offset > 0 && isContinuation(static_cast<unsigned char>(text[offset])))
        --offset;
    return offset;
}

// Gives 0 past the end and U+FFFD for a malformed sequence.
char32_t TextFieldModel::decode(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[offset]);
    const std::size_t n = sequenceLength(c);
    if (n == 1 || !validSequence(text, offset, n))
        return c < 0x80 ? char32_t(c) : char32_t(0xFFFD);
    // The shift leaves the lead byte's payload bits: for E2 82 AC, n is 3, the mask is 0F, and the
    // value grows from 2 to 82 to 20AC (hex).
    char32_t v = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i)
        v = (v << 6) | (static_cast<unsigned char>(text[offset + i]) & 0x3F);
    return v;
}

std::size_t TextFieldModel::snap(std::size_t offset) const
{
    offset = std::min(offset, content.size());
    while (offset > 0 && offset < content.size() && isContinuation(static_cast<unsigned char>(content[offset])))
        --offset;
    return offset;
}

std::size_t TextFieldModel::selectionStart() const { return std::min(caretOffset, anchorOffset); }
std::size_t TextFieldModel::selectionEnd() const { return std::max(caretOffset, anchorOffset); }

std::string TextFieldModel::selectedText() const
{
    return content.substr(selectionStart(), selectionEnd() - selectionStart());
}

void TextFieldModel::setText(std::string_view text)
{
    content = normalise(text, multi);
    caretOffset = anchorOffset = content.size();
    goalX = -1;
    // Before the first layout there is no measuring function, so just the text and offsets change.
    if (advanceOf)
        layout(advanceOf, fieldWidth, fieldHeight, lineStep);
}

void TextFieldModel::selectAll()
{
    anchorOffset = 0;
    caretOffset = content.size();
    goalX = -1;
    keepCaretVisible();
}

void TextFieldModel::moveTo(std::size_t offset, bool extend)
{
    caretOffset = snap(offset);
    if (!extend)
        anchorOffset = caretOffset;
    goalX = -1;
    keepCaretVisible();
}

// Takes text that is already normalised; insert sees to that. Empty text deletes the selection.
void TextFieldModel::replaceSelection(std::string_view text)
{
    const std::size_t start = selectionStart();
    content.replace(start, selectionEnd() - start, text);
    caretOffset = anchorOffset = start + text.size();
    goalX = -1;
    if (advanceOf)
        layout(advanceOf, fieldWidth, fieldHeight, lineStep);
}

void TextFieldModel::insert(std::string_view text)
{
    std::string clean = normalise(text, multi);
    // Input that normalises to nothing still deletes a selection, but without one there is nothing
    // to do.
    if (clean.empty() && !hasSelection())
        return;
    replaceSelection(clean);
}

bool TextFieldModel::backspace()
{
    if (!hasSelection()) {
        if (caretOffset == 0)
            return false;
        // Selects the character before the caret, so that the replacement below deletes it whole,
        // however many bytes it has.
        anchorOffset = caretOffset;
        caretOffset = previousCharacter(content, caretOffset);
    }
    replaceSelection({});
    return true;
}

bool TextFieldModel::deleteForward()
{
    if (!hasSelection()) {
        if (caretOffset >= content.size())
            return false;
        anchorOffset = caretOffset;
        caretOffset = nextCharacter(content, caretOffset);
    }
    replaceSelection({});
    return true;
}

std::string TextFieldModel::cut()
{
    std::string taken = selectedText();
    if (!taken.empty())
        replaceSelection({});
    return taken;
}

void TextFieldModel::left(bool extend)
{
    // Without extending, a selection collapses to its near edge instead of moving the caret one
    // character further.
    if (hasSelection() && !extend)
        moveTo(selectionStart(), false);
    else
        moveTo(previousCharacter(content, caretOffset), extend);
}

void TextFieldModel::right(bool extend)
{
    if (hasSelection() && !extend)
        moveTo(selectionEnd(), false);
    else
        moveTo(nextCharacter(content, caretOffset), extend);
}

void TextFieldModel::home(bool extend)
{
    moveTo(multi ? laidOut[lineOf(caretOffset)].start : 0, extend);
}

void TextFieldModel::end(bool extend)
{
    moveTo(multi ? laidOut[lineOf(caretOffset)].end : content.size(), extend);
}

void TextFieldModel::up(bool extend)
{
    if (!multi)
        return;
    const std::size_t line = lineOf(caretOffset);
    // The goal is the x position a run of vertical moves aims for. From x 80 through a line only
    // 30 wide, the caret stops at 30 but returns to 80 on the next long line.
    const int goal = goalX >= 0 ? goalX : xOf(caretOffset);
    moveTo(line == 0 ? 0 : offsetAt(line - 1, goal), extend);
    // moveTo has just cleared the goal, so it is stored again afterwards.
    goalX = goal;
}

void TextFieldModel::down(bool extend)
{
    if (!multi)
        return;
    const std::size_t line = lineOf(caretOffset);
    const int goal = goalX >= 0 ? goalX : xOf(caretOffset);
    // On the last line, down goes to the end of the text, as up on the first goes to its start.
    moveTo(line + 1 >= laidOut.size() ? content.size() : offsetAt(line + 1, goal), extend);
    goalX = goal;
}

// Splits the text at line feeds, then wraps each paragraph greedily if the field is multi-line and
// has a width. With 10 pixel characters and width 50, "ab cdefg" overflows at "e" and goes back to
// the space, giving "ab " and "cdefg". Even empty text yields one line.
void TextFieldModel::layout(const Advance& advance, int width, int height, int lineHeight)
{
    advanceOf = advance;
    fieldWidth = width;
    fieldHeight = height;
    // At least 1, because keepCaretVisible divides by it.
    lineStep = std::max(1, lineHeight);
    laidOut.clear();
    // One entry per byte and one for the end; the entries of continuation bytes stay 0.
    xPositions.assign(content.size() + 1, 0);
    const auto adv = [&](std::size_t i) { return advance ? advance(decode(content, i)) : 0; };
    std::size_t start = 0;
    for (;;) {
        std::size_t paragraphEnd = content.find('\n', start);
        if (paragraphEnd == std::string::npos)
            paragraphEnd = content.size();
        // Wrapped lines of this paragraph.
        std::size_t lineStart = start;
        while (true) {
            int x = 0;
            std::size_t i = lineStart, lastBreak = lineStart, breakAt = paragraphEnd;
            while (i < paragraphEnd) {
                const int a = adv(i);
                // The first character of a line is accepted even if wider than the field;
                // otherwise the line would be empty and the loop would never advance.
                if (multi && width > 0 && x + a > width && i > lineStart) {
                    // Breaks after the last space, or before the overflowing character if the line
                    // has none.
                    breakAt = lastBreak > lineStart ? lastBreak : i;
                    break;
                }
                x += a;
                i = nextCharacter(content, i);
                if (content[i - 1] == ' ')
                    lastBreak = i;
            }
            // Positions of this line's characters.
            int px = 0;
            std::size_t j = lineStart;
            while (j < breakAt) {
                xPositions[j] = px;
                px += adv(j);
                j = nextCharacter(content, j);
            }
            // At a wrap the next line overwrites this with 0, so the line's true width is kept in
            // Line.
            xPositions[breakAt] = px;
            laidOut.push_back(Line{lineStart, breakAt, px});
            if (breakAt >= paragraphEnd)
                break;
            lineStart = breakAt;
        }
        // A text ending in a line feed goes round once more with start at the end, which adds the
        // empty last line: "a\n" gives 0 to 1 and 2 to 2.
        if (paragraphEnd >= content.size())
            break;
        start = paragraphEnd + 1;
    }
    keepCaretVisible();
}

// An offset at a wrap belongs to the later line, since the last line starting at or before it
// wins.
std::size_t TextFieldModel::lineOf(std::size_t offset) const
{
    std::size_t line = 0;
    for (std::size_t i = 0; i < laidOut.size(); ++i)
        if (laidOut[i].start <= offset)
            line = i;
    return line;
}

int TextFieldModel::xOf(std::size_t offset) const
{
    return offset < xPositions.size() ? xPositions[offset] : 0;
}

int TextFieldModel::lineWidth(std::size_t line) const
{
    return line < laidOut.size() ? laidOut[line].width : 0;
}

std::size_t TextFieldModel::offsetAt(std::size_t line, int x) const
{
    if (line >= laidOut.size())
        return content.size();
    const Line& l = laidOut[line];
    for (std::size_t i = l.start; i < l.end;) {
        const std::size_t next = nextCharacter(content, i);
        // The position stored at a wrap is the next line's 0, so the last character's right edge
        // comes from the line width.
        const int right = next < l.end ? xOf(next) : l.width;
        // The caret goes to the nearer side: for a character from 10 to 20, x 14 gives its start
        // and 15 moves on.
        if (x < (xOf(i) + right + 1) / 2)
            return i;
        i = next;
    }
    // Past the end of a wrapped line the caret stays before the break.
    if (line + 1 < laidOut.size() && laidOut[line + 1].start == l.end && l.end > l.start)
        return previousCharacter(content, l.end);
    return l.end;
}

void TextFieldModel::keepCaretVisible()
{
    if (xPositions.size() != content.size() + 1)
        return; // not laid out for this text yet
    if (multi) {
        scrollPixels = 0;
        const std::size_t visible = std::size_t(std::max(1, fieldHeight / lineStep));
        const std::size_t line = lineOf(caretOffset);
        if (line < topLine)
            topLine = line;
        if (line >= topLine + visible)
            topLine = line + 1 - visible;
        const std::size_t maxTop = laidOut.size() > visible ? laidOut.size() - visible : 0;
        // After text was removed, this pulls the view back so that no empty space shows below
        // while lines are hidden above.
        topLine = std::min(topLine, maxTop);
        return;
    }
    topLine = 0;
    // One pixel on the right for the caret itself.
    const int room = std::max(1, fieldWidth - 1);
    const int cx = xOf(caretOffset);
    // Scrolls just far enough: with a field 100 wide, room is 99 and a caret at 150 gives 51.
    if (cx - scrollPixels > room)
        scrollPixels = cx - room;
    if (cx < scrollPixels)
        scrollPixels = cx;
    // Limits the scroll to what overflows, so a text that has become short enough returns to 0.
    scrollPixels = std::clamp(scrollPixels, 0, std::max(0, lineWidth(0) - room));
}

} // namespace gui
