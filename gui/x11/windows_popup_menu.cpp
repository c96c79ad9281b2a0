#include "gui/x11/windows_popup_menu.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "gui/render/pixel_snap.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"
#include "gui/x11/popup_menu_tracker.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_text.h"
#include "platform/x11/x11_monitors.h"

namespace gui {

namespace {

// Logical metrics of a menu level.
constexpr float border = 1;
constexpr float padding = 3;
constexpr float leftGutter = 24;
constexpr float rightGutter = 24;
constexpr float minimumRowHeight = 20;
constexpr float separatorHeight = 8;
constexpr float minimumWidth = 100;

constexpr Color backgroundColour{250, 250, 250, 255};
constexpr Color borderColour{128, 128, 128, 255};
constexpr Color separatorColour{205, 205, 205, 255};
constexpr Color textColour{0, 0, 0, 255};
constexpr Color disabledColour{150, 150, 150, 255};
constexpr Color highlightColour{0, 110, 200, 255};
constexpr Color disabledHighlightColour{225, 225, 225, 255};
constexpr Color highlightTextColour{255, 255, 255, 255};

} // namespace

struct WindowsPopupMenu::LevelWindow : platform::X11EventHandler
{
    struct Row
    {
        float top = 0;
        float bottom = 0;
        std::unique_ptr<WindowsText> label;
    };

    Session* session = nullptr;
    int level = 0;
    int menu = 0;
    std::vector<Row> rows;
    float width = 0;
    float height = 0;
    std::unique_ptr<WindowsBitmap> image;
    std::unique_ptr<platform::X11Window> window;
    platform::X11Rect screen;
    int paintedSelection = -2;

    void handleXEvent(const platform::X11Event& event) override;
    int rowAt(float y) const
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (y >= rows[i].top && y < rows[i].bottom)
                return int(i);
        return -1;
    }
};

struct WindowsPopupMenu::Session
{
    WindowsPopupMenu& owner;
    UserInterface& ui;
    PopupMenuAnchor& anchorWindow;
    std::shared_ptr<platform::X11Display> display;
    // The menu's texts and images live on a backing of their own at the
    // interface's scale, so that closing never reaches back into the editor.
    DeviceBacking backing;
    PopupTree tree;
    std::unique_ptr<PopupMenuTracker> tracker;
    std::vector<std::unique_ptr<LevelWindow>> levels;
    platform::X11Rect monitor;
    platform::X11Rect anchor; // the rectangle the menu opened below, on the screen
    bool grabbedPointer = false;
    bool grabbedKeyboard = false;

    Session(WindowsPopupMenu& o, UserInterface& u, PopupMenuAnchor& a, std::shared_ptr<platform::X11Display> d)
        : owner(o), ui(u), anchorWindow(a), display(std::move(d))
    {
        backing.setDeviceScale(u.deviceBacking.scale());
    }

    float scale() const
    {
        const float s = backing.scale();
        return s > 0 ? s : 1.0f;
    }

    std::unique_ptr<LevelWindow> layOut(int level, int menu)
    {
        auto l = std::make_unique<LevelWindow>();
        l->session = this;
        l->level = level;
        l->menu = menu;
        float y = border + padding;
        float labelWidth = 0;
        for (const PopupEntry& e : tree.menus[std::size_t(menu)]) {
            LevelWindow::Row row;
            row.top = y;
            if (e.separator()) {
                y += separatorHeight;
            } else {
                row.label = std::make_unique<WindowsText>(backing);
                row.label->text = e.item->text.get();
                labelWidth = std::max(labelWidth, row.label->width());
                y += std::max(minimumRowHeight, std::ceil(row.label->height()) + 6);
            }
            row.bottom = y;
            l->rows.push_back(std::move(row));
        }
        l->width = std::max(minimumWidth, std::ceil(border + leftGutter + labelWidth + rightGutter + border));
        l->height = y + padding + border;
        l->image = std::make_unique<WindowsBitmap>(&backing);
        l->image->setSize(l->width, l->height);
        return l;
    }

    // Keeps a window of the size inside the monitor; returns its origin.
    void fitOnMonitor(platform::X11Rect& r) const
    {
        r.x = std::min(r.x, monitor.x + monitor.width - r.width);
        r.x = std::max(r.x, monitor.x);
        r.y = std::min(r.y, monitor.y + monitor.height - r.height);
        r.y = std::max(r.y, monitor.y);
    }

    bool openLevel(int level, int menu)
    {
        auto l = layOut(level, menu);
        const float s = scale();
        platform::X11Rect r{0, 0, l->image->pixelWidth(), l->image->pixelHeight()};
        if (level == 0) {
            r.x = anchor.x;
            r.y = anchor.y + anchor.height;
            // No room below: the menu opens above the rectangle.
            if (r.y + r.height > monitor.y + monitor.height && anchor.y - r.height >= monitor.y)
                r.y = anchor.y - r.height;
        } else {
            const LevelWindow& parent = *levels[std::size_t(level - 1)];
            const int row = tracker->levels()[std::size_t(level - 1)].selected;
            const int overlap = snapToPixel(padding, s);
            r.x = parent.screen.x + parent.screen.width - overlap;
            r.y = parent.screen.y + snapToPixel(parent.rows[std::size_t(row)].top, s) - snapToPixel(border + padding, s);
            // No room on the right: the sub-menu opens to the left.
            if (r.x + r.width > monitor.x + monitor.width)
                r.x = parent.screen.x - r.width + overlap;
        }
        fitOnMonitor(r);
        l->screen = r;
        const platform::X11Id transientFor = anchorWindow.topLevel(*display);
        l->window = platform::X11Window::createPopup(display, r, transientFor, l.get());
        if (!l->window)
            return false;
        paint(*l);
        levels.push_back(std::move(l));
        return true;
    }

    void paint(LevelWindow& l)
    {
        const int selected = tracker->levels().size() > std::size_t(l.level)
                                 ? tracker->levels()[std::size_t(l.level)].selected
                                 : -1;
        l.paintedSelection = selected;
        Bitmap& b = *l.image;
        const float w = l.width, h = l.height;
        b.fillRect(Rect(0, 0, w, h), borderColour);
        b.fillRect(Rect(border, border, w - border, h - border), backgroundColour);
        const auto& entries = tree.menus[std::size_t(l.menu)];
        for (std::size_t i = 0; i < l.rows.size(); ++i) {
            const LevelWindow::Row& row = l.rows[i];
            const PopupEntry& e = entries[i];
            if (e.separator()) {
                const float y = std::floor((row.top + row.bottom) / 2);
                b.fillRect(Rect(border + leftGutter - 4, y, w - border - 4, y + 1), separatorColour);
                continue;
            }
            const bool highlighted = int(i) == selected;
            const bool enabled = e.item->enabled.get();
            Color ink = enabled ? textColour : disabledColour;
            if (highlighted) {
                b.fillRect(Rect(border + 2, row.top, w - border - 2, row.bottom),
                           enabled ? highlightColour : disabledHighlightColour);
                if (enabled)
                    ink = highlightTextColour;
            }
            WindowsText& label = *row.label;
            label.colour = ink;
            const float textY = std::floor(row.top + (row.bottom - row.top - label.height()) / 2);
            b.canvas().drawText(label, Point(border + leftGutter, textY), 255);
            const float mid = (row.top + row.bottom) / 2;
            if (e.item->checked.get()) {
                const float x = border + 8;
                b.drawLine(Rect(0, 0, w, h), Point(x, mid), Point(x + 3, mid + 3), ink, 1.5f);
                b.drawLine(Rect(0, 0, w, h), Point(x + 3, mid + 3), Point(x + 9, mid - 4), ink, 1.5f);
            }
            if (e.submenu >= 0) {
                const float x = w - border - 12;
                b.fillTriangle(Point(x, mid - 4), Point(x, mid + 4), Point(x + 4, mid), ink);
            }
        }
        if (l.window)
            l.image->blit(*l.window, 0, 0);
    }

    void closeLevelsFrom(std::size_t level)
    {
        while (levels.size() > level)
            levels.pop_back();
    }

    // Makes the windows follow the tracker's levels and highlights.
    void sync()
    {
        const auto& open = tracker->levels();
        std::size_t keep = 0;
        while (keep < levels.size() && keep < open.size() && levels[keep]->menu == open[keep].menu)
            ++keep;
        closeLevelsFrom(keep);
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i]->paintedSelection != open[i].selected)
                paint(*levels[i]);
        for (std::size_t i = levels.size(); i < open.size(); ++i)
            if (!openLevel(int(i), open[i].menu))
                break;
        display->flush();
    }

    // The level and row under a point of the screen; level -1 outside all.
    std::pair<int, int> hit(int x, int y) const
    {
        for (int i = int(levels.size()) - 1; i >= 0; --i) {
            const LevelWindow& l = *levels[std::size_t(i)];
            if (l.screen.contains(x, y)) {
                const float s = scale();
                return {i, l.rowAt(float(y - l.screen.y) / s)};
            }
        }
        return {-1, -1};
    }

    void key(const platform::X11Event& e)
    {
        XKeyEvent copy = e.xkey;
        const KeySym sym = XLookupKeysym(&copy, 0);
        switch (sym) {
        case XK_Up:
        case XK_KP_Up:
            tracker->key(PopupMenuTracker::up);
            break;
        case XK_Down:
        case XK_KP_Down:
            tracker->key(PopupMenuTracker::down);
            break;
        case XK_Left:
        case XK_KP_Left:
            tracker->key(PopupMenuTracker::left);
            break;
        case XK_Right:
        case XK_KP_Right:
            tracker->key(PopupMenuTracker::right);
            break;
        case XK_Return:
        case XK_KP_Enter:
        case XK_space:
            tracker->key(PopupMenuTracker::enter);
            break;
        case XK_Escape:
            tracker->key(PopupMenuTracker::escape);
            break;
        default:
            break;
        }
    }

    void levelEvent(LevelWindow& l, const platform::X11Event& e)
    {
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0 && l.window)
                l.image->blit(*l.window, 0, 0);
            break;
        case MotionNotify: {
            auto [level, row] = hit(l.screen.x + e.xmotion.x, l.screen.y + e.xmotion.y);
            if (level >= 0)
                tracker->hover(level, row);
            break;
        }
        case ButtonPress: {
            if (e.xbutton.button > 3)
                break; // wheel
            auto [level, row] = hit(l.screen.x + e.xbutton.x, l.screen.y + e.xbutton.y);
            if (level < 0)
                tracker->cancel();
            else
                tracker->hover(level, row);
            break;
        }
        case ButtonRelease: {
            if (e.xbutton.button > 3)
                break;
            auto [level, row] = hit(l.screen.x + e.xbutton.x, l.screen.y + e.xbutton.y);
            if (level >= 0)
                tracker->release(level, row);
            break;
        }
        case KeyPress:
            key(e);
            break;
        default:
            break;
        }
    }

    bool isLevelWindow(platform::X11Id id) const
    {
        for (const auto& l : levels)
            if (l->window && l->window->id() == id)
                return true;
        return false;
    }

    // Input of the editor's other windows belongs to the menu while it is open.
    bool filter(const platform::X11Event& e)
    {
        if (isLevelWindow(e.xany.window))
            return false;
        switch (e.type) {
        case ButtonPress:
            if (e.xbutton.button <= 3)
                tracker->cancel();
            return true;
        case KeyPress:
            key(e);
            return true;
        case ButtonRelease:
        case MotionNotify:
        case EnterNotify:
        case LeaveNotify:
        case KeyRelease:
            return true;
        default:
            return false;
        }
    }
};

void WindowsPopupMenu::LevelWindow::handleXEvent(const platform::X11Event& event)
{
    session->levelEvent(*this, event);
}

namespace {

// The editor's own window, pumped through its root control.
class EditorAnchor : public PopupMenuAnchor
{
public:
    explicit EditorAnchor(WindowsInterface& u) : ui(u) {}
    void update() override
    {
        if (WindowsControl* c = ui.windowControl())
            c->updateWindow();
    }
    std::shared_ptr<platform::X11Display> display() override
    {
        WindowsControl* c = ui.windowControl();
        if (!c || !c->window() || !c->display())
            return nullptr;
        return c->window()->sharedDisplay();
    }
    bool origin(platform::X11Display&, int& x, int& y) override
    {
        // A window the server cannot place opens the menu at the screen's corner.
        platform::X11Rect r;
        if (WindowsControl* c = ui.windowControl(); c && c->window())
            c->window()->screenRect(r);
        x = r.x;
        y = r.y;
        return true;
    }
    platform::X11Id topLevel(platform::X11Display&) override
    {
        WindowsControl* c = ui.windowControl();
        return c && c->window() ? c->window()->topLevel() : 0;
    }
    RootControl* rootControl() override { return ui.windowControl(); }
    void pump(platform::X11Display&) override
    {
        if (WindowsControl* c = ui.windowControl())
            c->pump();
    }
    int nextTimerDue() override
    {
        WindowsControl* c = ui.windowControl();
        return c ? c->nextTimerDue() : -1;
    }

private:
    WindowsInterface& ui;
};

} // namespace

WindowsPopupMenu::WindowsPopupMenu(WindowsInterface& userInterface)
    : ui(&userInterface), anchor(std::make_unique<EditorAnchor>(userInterface))
{
}

WindowsPopupMenu::WindowsPopupMenu(UserInterface& userInterface, std::unique_ptr<PopupMenuAnchor> a)
    : ui(&userInterface), anchor(std::move(a))
{
}

WindowsPopupMenu::~WindowsPopupMenu()
{
    *living = false;
}

int WindowsPopupMenu::openLevels() const
{
    return session ? int(session->levels.size()) : 0;
}

platform::X11Id WindowsPopupMenu::levelWindow(int level) const
{
    if (!session || level < 0 || level >= int(session->levels.size()))
        return 0;
    const auto& l = session->levels[std::size_t(level)];
    return l->window ? l->window->id() : 0;
}

bool WindowsPopupMenu::levelRect(int level, platform::X11Rect& onScreen) const
{
    if (!session || level < 0 || level >= int(session->levels.size()))
        return false;
    onScreen = session->levels[std::size_t(level)]->screen;
    return true;
}

bool WindowsPopupMenu::rowRect(int level, int row, platform::X11Rect& inWindow) const
{
    if (!session || level < 0 || level >= int(session->levels.size()))
        return false;
    const LevelWindow& l = *session->levels[std::size_t(level)];
    if (row < 0 || row >= int(l.rows.size()))
        return false;
    const float s = session->scale();
    const int top = snapToPixel(l.rows[std::size_t(row)].top, s);
    inWindow = {snapToPixel(border, s), top, l.screen.width - 2 * snapToPixel(border, s),
                snapToPixel(l.rows[std::size_t(row)].bottom, s) - top};
    return true;
}

const PopupMenuTracker* WindowsPopupMenu::tracker() const
{
    return session ? session->tracker.get() : nullptr;
}

int WindowsPopupMenu::popup(const BasicRect<float>& rect)
{
    if (session != nullptr || !anchor || std::this_thread::get_id() != ui->uiThreadId)
        return 0;
    // Owner code runs below (handlers, pumping); past it only what is ours.
    const std::shared_ptr<bool> menuAlive = living;
    openingEvent.notify(this);
    if (!*menuAlive)
        return 0;
    anchor->update();
    if (!*menuAlive)
        return 0;
    ui->popupMenuState = 1;

    PopupTree tree = buildPopupTree(*this);
    itemList = tree.flat;
    std::shared_ptr<platform::X11Display> display = anchor->display();
    RootControl* root = anchor->rootControl();
    int originX = 0, originY = 0;
    if (!display || display->broken() || !root || tree.menus.front().empty() ||
        !anchor->origin(*display, originX, originY)) {
        itemList.clear();
        return 0;
    }

    Session s(*this, *ui, *anchor, std::move(display));
    s.tree = std::move(tree);
    s.tracker = std::make_unique<PopupMenuTracker>(s.tree);
    const float scale = s.scale();
    const int left = originX + snapToPixel(rect.left, scale);
    const int top = originY + snapToPixel(rect.top, scale);
    const int bottom = originY + snapToPixel(rect.bottom, scale);
    s.anchor = {left, top, 0, bottom - top};
    auto monitors = platform::x11Monitors(*s.display);
    const int m = platform::nearestMonitor(monitors, {left, bottom, 1, 1});
    s.monitor = m >= 0 ? monitors[std::size_t(m)].rect : platform::X11Rect{0, 0, 1024, 768};

    // The modal rule: the GUI lock is let go for the loop and taken back.
    RootControl::AliveToken* token = root->token();
    ++token->references;
    const int depth = root->releaseLock();
    session = &s;
    int result = 0;
    if (s.openLevel(0, 0)) {
        LevelWindow& first = *s.levels.front();
        s.grabbedPointer = first.window->grabPointer();
        s.grabbedKeyboard = first.window->grabKeyboard();
        auto previousFilter = std::move(s.display->eventFilter);
        s.display->eventFilter = [&s](const platform::X11Event& e) { return s.filter(e); };
        while (!s.tracker->finished()) {
            anchor->pump(*s.display);
            if (!*menuAlive || !token->alive || s.display->broken() || !anchor->alive()) {
                s.tracker->cancel();
                break;
            }
            s.sync();
            if (loopHook)
                loopHook(*this);
            if (!*menuAlive) {
                s.tracker->cancel();
                break;
            }
            if (s.tracker->finished())
                break;
            s.sync();
            const int due = anchor->nextTimerDue();
            s.display->waitForEvent(due < 0 ? 10 : std::clamp(due, 0, 10));
        }
        s.display->eventFilter = std::move(previousFilter);
        if (s.grabbedKeyboard && s.levels.front()->window)
            s.levels.front()->window->ungrabKeyboard();
        if (s.grabbedPointer && s.levels.front()->window)
            s.levels.front()->window->ungrabPointer();
        result = s.tracker->result();
    }
    s.closeLevelsFrom(0);
    s.display->flush();
    if (*menuAlive)
        session = nullptr;
    if (token->alive)
        root->reacquireLock(depth);
    const bool alive = *menuAlive && token->alive && anchor->alive();
    if (--token->references == 0)
        delete token;
    if (!*menuAlive)
        return 0;

    std::vector<MenuItem*> chosen;
    chosen.swap(itemList);
    if (!alive || result < 1 || result > int(chosen.size()))
        return 0;
    chosen[std::size_t(result - 1)]->select();
    return result;
}

} // namespace gui
