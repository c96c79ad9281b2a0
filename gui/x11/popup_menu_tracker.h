#pragma once
// What the user does inside an open popup menu, without windows: the open
// levels (top menu and cascaded sub-menus), the highlighted row of each,
// keys and pointer hits. The window layer turns X events into these calls
// and draws the levels.
#include <vector>

#include "gui/core/popup_menu.h"

namespace gui {

class PopupMenuTracker
{
public:
    enum Key { up, down, left, right, enter, escape };

    struct Level
    {
        int menu = 0;      // index into the tree's menus
        int selected = -1; // highlighted row, -1 none
    };

    explicit PopupMenuTracker(const PopupTree& tree);

    // Keys act on the deepest level: the arrows move over selectable rows
    // (separators and disabled items are skipped, wrapping round) and open
    // or close sub-menus; Enter chooses or opens; Escape closes a sub-menu,
    // or at the top cancels.
    void key(Key key);
    // The pointer is over a row of a level (row -1: over the level, on no
    // row): it is highlighted, deeper levels close, a sub-menu opens.
    void hover(int level, int row);
    // A button went up over a row: a selectable item without sub-menu is chosen.
    void release(int level, int row);
    // A press outside every level.
    void cancel();

    bool finished() const { return done; }
    // The chosen id, 0 while open or when cancelled.
    int result() const { return chosen; }
    const std::vector<Level>& levels() const { return open; }
    const PopupEntry& entry(int level, int row) const;
    int rowCount(int level) const;

private:
    void move(int step);
    void openSubmenu(int selectFirst);
    void choose(int level, int row);
    int firstSelectable(int menu, int from, int step) const;

    const PopupTree& tree;
    std::vector<Level> open;
    bool done = false;
    int chosen = 0;
};

} // namespace gui
