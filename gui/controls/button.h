#pragma once
// Image buttons: a background fitted into the control with a hover fade, a
// pressed look, an optional checked state (with a hold-to-release mode), a
// symbol image, an icon and up to 16 text segments in one row, all styled
// by a shared look record. The toggle button turns the checked state into
// its value and can keep a list of toggle buttons in step as a radio group.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/threads/interval_timer.h"
#include "gui/controls/rollover_value_control.h"
#include "gui/core/alignment.h"
#include "gui/core/bitmap_resource_list.h"

namespace gui {

class PopupMenu;
class Text;

class Button : public RolloverValueControl
{
public:
    enum BackgroundStyle : std::int32_t {
        backgroundStretched = 0, // stretched with end caps
        backgroundCentred = 1,   // centred at natural size
        backgroundHalves = 2,    // two stretched halves
    };
    enum ButtonStyle : std::int32_t {
        buttonNormal = 0,
        // Stays pressed while held wherever the pointer goes; the content never shifts.
        buttonHeld = 1,
    };
    enum OverlayStyle : std::int32_t {
        overlayNatural = 0, // the symbol at natural size
        overlayFitted = 1,  // other values: fitted like the background
    };

    // The look shared by several buttons; the user interface owns it. Its
    // settings notify nobody: buttons copy them when they are made and read
    // the images while they paint.
    class Style : public Component
    {
    public:
        explicit Style(UserInterface& userInterface);
        ~Style() override;

        // Indices into the window's shared image list (-1 none) for images 0
        // to 4, then sizeToImage.
        void setImages(int normal, int hover, int pressed, int symbol, int checkedSymbol);
        // Width and height from image 0, or image 1 when 0 is empty.
        void sizeToImage();

        Property<BackgroundStyle> backgroundStyle{nullptr, backgroundStretched};
        Property<float> backgroundCap{nullptr, 0.0f};
        Property<float> height{nullptr, 0.0f};
        Property<float> width{nullptr, 0.0f};
        Property<int> restAlpha{nullptr, 255};
        Property<Alignment> symbolAlignment{nullptr, alignLeft};
        Property<float> symbolOffset{nullptr, 0.0f};
        Property<int> symbolAlpha{nullptr, 255};
        Property<int> symbolCheckedAlpha{nullptr, -1};
        Property<OverlayStyle> overlayStyle{nullptr, overlayNatural};
        Property<Alignment> contentAlignment{nullptr, alignCentre};
        Property<Color> textColour{nullptr, Color{0, 0, 0, 255}};
        Property<int> contentAlpha{nullptr, 255};
        Property<float> contentInset{nullptr, 0.0f};
        Property<int> contentCheckedAlpha{nullptr, -1};
        Property<float> contentOffsetY{nullptr, 0.0f};
        Property<float> inset{nullptr, 0.0f};
        Property<BasicRect<float>> edgeInsets{nullptr, BasicRect<float>{}};
        // 0 normal, 1 hover, 2 pressed, 3 symbol unchecked, 4 symbol checked.
        std::array<ImageRef, 5> images;
    };

    // Without a style the button makes a default one, which the user interface owns.
    explicit Button(UserInterface& userInterface, Style* style = nullptr);

    void propertyChanged(AbstractProperty* property) override;
    ~Button() override;
    void notify(int kind) override;
    BasicRect<float> drawRect() override;
    void paintState(Canvas& canvas, int which) override;
    int hitAlpha(BasicPoint<float> point) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    void paint(Canvas& canvas) override;

    // Paints with another style (the button's own settings stay).
    virtual void setStyle(Style* newStyle);
    // Fits a bitmap into the control as the background style says.
    virtual void paintImage(Canvas& canvas, Bitmap& bitmap, int opacity);
    virtual void paintTextSegments(Canvas& canvas, Point origin);
    virtual void styleChanged();

    // The icon from the shared image list (-1 none); clears the checked icon.
    void setIconIndex(int index);
    // Images by file name; an empty name is none.
    void setIconFiles(const std::string& name, const std::string& checkedName);
    void setOverlayFiles(const std::string& name, const std::string& checkedName);

    // Text segment i (created on demand by segmentCount), or null.
    Text* segment(int index) const;
    Style* currentStyle() const { return style; }

    // Where the icon and the first text segment go, for the current state.
    struct ContentLayout
    {
        Point iconOrigin;
        Point textOrigin;
    };
    ContentLayout layoutContent();

    Property<BackgroundStyle> backgroundStyle{this, backgroundStretched};
    Property<float> backgroundCap{this, 0.0f};
    Property<ButtonStyle> buttonStyle{nullptr, buttonNormal};
    Property<bool> checked{this, false};
    Property<bool> rectangularHit{nullptr, true};
    Property<bool> toggles{nullptr, false};
    Property<PopupMenu*> popupMenu{nullptr, nullptr};
    LimitedProperty<int> segmentCount{this, 1, 1, 16};
    Property<Alignment> symbolAlignment{this, alignLeft};
    Property<float> symbolOffset{this, 0.0f};
    Property<int> symbolAlpha{nullptr, 255};
    Property<int> symbolCheckedAlpha{nullptr, -1};
    // How far the background fades to the hover image (0 never, 255 fully).
    Property<int> hoverImageAlpha{nullptr, 255};
    Property<OverlayStyle> overlayStyle{this, overlayNatural};
    Property<Alignment> contentAlignment{this, alignCentre};
    Property<float> textMargin{this, 6.0f};
    Property<int> contentAlpha{nullptr, 255};
    Property<float> contentInset{this, 0.0f};
    Property<int> contentCheckedAlpha{nullptr, -1};
    Property<float> segmentSpacing{this, 0.0f};
    Property<float> contentOffsetY{this, 0.0f};
    Property<bool> holdToggle{nullptr, false};
    Property<float> inset{nullptr, 0.0f};
    Property<BasicRect<float>> edgeInsets{nullptr, BasicRect<float>{}};
    Point imageOffset;
    ImageRef icon;
    ImageRef checkedIcon;
    bool tracking = false;
    bool holdActive = false;
    std::array<ImageRef, 2> overlayImages;
    std::int32_t imageRow = 0;
    // 0 normal, 1 hover, 2 pressed.
    std::int32_t state = 0;
    Style* style;
    std::vector<Text*> segments;
    std::unique_ptr<IntervalTimer> pressTimer;
    bool fixedImagePosition = false;

    // A hold toggle pressed for longer than this switches off at release.
    static constexpr std::int32_t holdMs = 500;

protected:
    void setState(std::int32_t newState);
    void toNormal();
    void toHover();
    // The press look at once, without the fade.
    void toPressed();
    // 1 while pressed with the normal button style: the content's press shift.
    float pressShift() const { return state == 2 && buttonStyle.get() == buttonNormal ? 1.0f : 0.0f; }
    bool anySegmentText() const;
    Bitmap& shownIcon();
    void paintContent(Canvas& canvas);

private:
    static Style* styleFor(UserInterface& userInterface, Style* given);
    void createSegments();
};

class ToggleButton : public Button
{
public:
    explicit ToggleButton(UserInterface& userInterface, Style* style = nullptr);
    ~ToggleButton() override;
    void valuePropertyChanged(AbstractProperty* property) override;

    // Each member i is checked while value - minimum is i and takes this
    // button's visibility, help text and alpha.
    void synchroniseRadioList();

    Property<int> onValue{this, 1};
    std::vector<ToggleButton*> radioList; // not owned
    std::int32_t lastListAlpha = 255;
};

} // namespace gui
