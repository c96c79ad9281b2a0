#pragma once
// The image variant of the select button: its items are the cells of an
// image strip, optionally with texts, offered in a menu of cells that opens
// under the button. Buttons chained as companions share one menu in which
// each section sets the value of its own button.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/drag_tracker.h"
#include "gui/controls/select_button.h"

namespace gui {

class Text;

class ImageSelectButton : public SelectButtonBase
{
public:
    enum ItemDrawState : std::int32_t {
        itemNormal = 0, // from the normal strip
        itemHover = 1,  // from the hover strip
    };

    // The cells of the button's chain in rows or a column; it takes the mouse
    // capture while open so that a press anywhere reaches it.
    class ImageMenu : public Control
    {
    public:
        ImageMenu(UserInterface& userInterface, ImageSelectButton* owner);
        ~ImageMenu() override;

        // Argument closeToken: closes the menu once another control holds the capture.
        void handlePosted(int argument, int channel) override;
        void cancelTracking() override;
        void unlink(Component* component) override;
        void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
        void mouseMove(BasicPoint<float> point, int modifiers) override;
        void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
        void paint(Canvas& canvas) override;

        // The index across the chain of the cell under the point, or -1.
        std::int32_t itemAt(BasicPoint<float> point);
        // Puts the menu below, above or beside its button.
        void place();
        void fadeIn();
        void fadeOut();
        // The menu row height: the owner's itemSpacing, or its itemHeight.
        float rowHeight() const;

        ImageSelectButton* owner;
        Animator* fadeAnimator = nullptr;
        // 1: repaint at each step of the fade.
        std::int32_t fadeFlags = 0;
        std::int32_t hiddenAlpha = 0;
        std::int32_t shownAlpha = 255;
        bool open = false;
        std::int32_t closeToken = 0;
        std::int32_t sectionGap = 2;
        std::int32_t hoveredIndex = -1;
    };

    explicit ImageSelectButton(UserInterface& userInterface, Style* style = nullptr);
    ~ImageSelectButton() override;

    using SelectButtonBase::unlink;
    void unlink(Component* component) override;
    void paintState(Canvas& canvas, int which) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void refreshForScale() override;
    void valuePropertyChanged(AbstractProperty* property) override;
    void styleChanged() override;
    void addItem(const std::string& text, const std::string& menuText = std::string(),
                 const std::string& groupText = std::string()) override;

    // Strips of itemCount cells; the multiple-value images only when named
    // on the first call. Empty names load nothing.
    void setImageFiles(const std::string& normal, const std::string& hover, std::int32_t count,
                       const std::string& multipleNormal = std::string(),
                       const std::string& multipleHover = std::string());
    // Cells from strips the caller keeps alive (no multiple-value images);
    // the button's own strips are released.
    void setItemStrips(Bitmap* normal, Bitmap* hover, std::int32_t count);
    void loadBackgroundImage(const std::string& name);
    void setItemCount(std::int32_t n);
    void releaseImages();
    // Widens contentWidth for the text; the empty text measures every item again.
    void measureItemTexts(const std::string& text);
    void setCompanion(ImageSelectButton* button);
    // A negative index stands for the multiple-value display.
    void drawItem(Canvas& canvas, std::int32_t index, const Rect& rect, ItemDrawState drawState, int alpha,
                  Alignment alignment);

    ImageMenu* menu() const { return itemMenu; }
    Bitmap* normalStrip() const { return strips[0]; }
    Bitmap* backgroundImage() const { return background; }

    Property<BasicRect<float>> contentInsets{nullptr, BasicRect<float>{}};
    Property<Color> separatorColour{nullptr, Color{0, 0, 0, 0}};
    Property<ItemDrawState> highlightState{nullptr, itemHover};
    Property<int> itemAlpha{nullptr, 255};
    Property<ItemDrawState> baseState{nullptr, itemNormal};
    Property<float> itemSpacing{nullptr, 0.0f};
    Property<BasicPoint<float>> popupOffset{nullptr, BasicPoint<float>{}};
    Property<Orientation> orientation{nullptr, orientationHorizontal};
    Property<int> extraWidth{nullptr, 0};

    // One help text per item, owned by the caller, or none.
    const char* const* helpTexts = nullptr;
    std::vector<std::int32_t> itemVisible;
    std::int32_t itemWidth = 0;
    std::int32_t itemHeight = 0;
    std::int32_t itemCount = 0;
    float contentWidth = 0;
    // 1 while pressed or while the menu is open: the content moves 1 px.
    std::uint8_t pressShift = 0;
    bool showTexts = false;
    ImageSelectButton* companion = nullptr;
    DragTracker tracker;

private:
    void updateShowTexts();
    bool hasStrip() const;

    // Normal, hover, multiple-value and its hover image.
    Bitmap* strips[4] = {nullptr, nullptr, nullptr, nullptr};
    bool ownsStrips = true;
    Bitmap* background = nullptr;
    bool ownsBackground = true;
    std::unique_ptr<Text> ownText;
    ImageMenu* itemMenu = nullptr;
    bool refreshing = false;
};

} // namespace gui
