#pragma once
// Base of every widget: its rectangle, its place in the control tree, its
// appearance flags and events, invalidation, automatic layout of children,
// opaque-area bookkeeping and painting of a control tree.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/events/updated_object.h"
#include "gui/core/color.h"
#include "gui/core/component.h"
#include "gui/core/geometry.h"
#include "gui/core/property_accessor.h"

namespace gui {

class Canvas;
class PopupMenu;
class RootControl;

// One touch event: phase 0 began, 1 moved, 2 ended, 3 cancelled.
struct TouchRecord
{
    std::int32_t phase = 0;
    std::int32_t ignore = 0;
    std::int32_t count = 1;
    std::int32_t kind = 1;
    double value = 0.0;

    // The mouse modifiers a touch stands for.
    int modifiers() const;
};

// Modifier flags of pointer and key events.
enum Modifiers : std::int32_t {
    modShift = 0x1,
    modAlt = 0x2,
    modCtrl = 0x4,
    modLeftButton = 0x8,
    modRightButton = 0x10,
    modMiddleButton = 0x20,
    modDoubleClick = 0x40,
    modSecondaryCtrl = 0x80,
    modWindowsKey = 0x100,
    modSyntheticMove = 0x200,
    modKeyboardMask = 0x187,
};

class Control : public Component, public UpdatedObject
{
public:
    // Kinds of childChanged.
    enum ChildChange : std::int32_t {
        childAdded = 0,
        childRemoved = 1,
        parentChanged = 2,
        visibilityChanged = 3,
        boundsChanged = 4,
        alphaChanged = 5,
        opaqueRectChanged = 6,
    };

    explicit Control(UserInterface& userInterface);

    // The virtual operations every widget may override, in slot order.
    void propertyChanged(AbstractProperty* property) override;
    ~Control() override;
    void handlePosted(int argument, int channel) override;
    void unlink(Component* component) override;
    virtual void cancelPress();
    virtual void click();
    virtual void notify(int kind);
    virtual BasicRect<float> drawRect();
    virtual void fireAction();
    virtual void cancelTracking();
    virtual void paintState(Canvas& canvas, int state);
    virtual void rightClick();
    virtual void doubleClick(int button, BasicPoint<float> point, int modifiers);
    virtual int hitAlpha(BasicPoint<float> point);
    virtual bool keyDown(int kind, int character, int modifiers);
    virtual void mouseDown(int button, BasicPoint<float> point, int modifiers);
    virtual void mouseEnter();
    virtual bool gesture(int kind, int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                         BasicPoint<float> pixels, float zoomAmount);
    virtual void mouseExit();
    virtual bool zoom(int phase, BasicPoint<float> point, int modifiers, float amount);
    virtual void mouseMove(BasicPoint<float> point, int modifiers);
    virtual void mouseUp(int button, BasicPoint<float> point, int modifiers);
    virtual bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                       BasicPoint<float> pixels);
    virtual bool wheelStep(BasicPoint<float> point, int modifiers, float amount, int axis);
    virtual bool wheelScroll(BasicPoint<float> point, int modifiers, float pixels, int axis);
    virtual void refreshForScale();
    virtual void childChanged(Control* child, int kind);
    virtual void paint(Canvas& canvas);
    virtual void resized();
    virtual void setFocusChild(Control* child);
    virtual void touch(const TouchRecord& record, BasicPoint<float> point);
    virtual void longPress(BasicPoint<float> point);
    virtual void invalidate(const BasicRect<float>& rect);

    // Geometry; each writes bounds only when an edge moves by more than 0.001.
    void setBounds(float x, float y, float width, float height);
    void setBoundsRect(const BasicRect<float>& rect) { bounds = rect; }
    void setPosition(float x, float y);
    void moveTo(BasicPoint<float> point) { setPosition(point.x, point.y); }
    void setLeft(float x);
    void setTop(float y);
    void setSize(float width, float height);
    float width() const { return bounds.get().width(); }
    float height() const { return bounds.get().height(); }

    void setChildIndex(Control* child, int index);
    void deleteChildren();
    void invalidateRect(const BasicRect<float>& rect);
    bool isShowing() const;
    void updateOpaqueArea();
    void layoutChildren(float oldWidth, float oldHeight);
    void paintTree(Canvas& canvas);
    // Input dispatch through the tree; points in this control's coordinates.
    Control* childAt(BasicPoint<float> point, Control* excluded = nullptr);
    void dispatchMouseDown(int button, BasicPoint<float> point, int modifiers);
    void dispatchMouseMove(BasicPoint<float> point, int modifiers);
    void dispatchMouseUp(int button, BasicPoint<float> point, int modifiers);
    bool dispatchGesture(int kind, int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                         BasicPoint<float> pixels, float zoomAmount);
    void dispatchTouch(const TouchRecord& record, BasicPoint<float> point);
    bool dispatchKey(int kind, int character, int modifiers);
    // Passes a press that started on source to target.
    void handOverMouse(Control* source, Control* target, BasicPoint<float> point, BasicPoint<float> current,
                       int modifiers);
    // The hit test of one point against this control's own area and alpha.
    bool hitBy(BasicPoint<float> local);

    // Hover: the child under the mouse, this control itself, or null.
    void setMouseOver(Control* control);
    void clearMouseOver() { setMouseOver(nullptr); }

    // The root of the tree this control is in, or null.
    RootControl* root() const;
    // Adds the positions of this control and its ancestors below the root.
    BasicPoint<float> toWindow(BasicPoint<float> local) const;
    BasicPoint<float> fromWindow(BasicPoint<float> window) const;
    // Shows the menu below drawRect (in window coordinates); the menu's result.
    int showPopupMenu(PopupMenu& menu);

    Control* parentControl() const { return parent.get(); }
    const std::vector<Control*>& childList() const { return children; }

    // Properties, accessors and events.
    Property<int> anchors{nullptr, 3};
    Property<bool> draggable{nullptr, false};
    Property<Color> backgroundColor{this, Color{}};
    Property<BasicRect<float>> bounds{this, BasicRect<float>{}};
    PropertyAccessor<BasicPoint<float>> centre;
    Property<bool> enabled{this, true};
    Property<bool> doubleClickEnabled{nullptr, true};
    Property<bool> delayedAction{nullptr, false};
    PropertyAccessor<float> heightAccessor;
    Property<std::string> helpText{this, std::string()};
    Property<bool> opaque{this, false};
    PropertyAccessor<float> x;
    PropertyAccessor<BasicPoint<float>> position;
    Property<int> alpha{this, 255};
    Property<int> hitThreshold{nullptr, 240};
    Property<Control*> parent{this, nullptr};
    PropertyAccessor<BasicPoint<float>> size;
    PropertyAccessor<float> y;
    Property<int> touchFlags{nullptr, 0};
    Property<bool> visible{this, true};
    PropertyAccessor<float> widthAccessor;

    NotifyEvent clickEvent;
    NotifyEvent doubleClickEvent;
    NotifyEvent notifyEvent;
    NotifyEvent mouseDownEvent;
    NotifyEvent mouseEnterEvent;
    NotifyEvent mouseExitEvent;
    NotifyEvent mouseMoveEvent;
    NotifyEvent mouseUpEvent;
    NotifyEvent actionEvent;
    NotifyEvent resizeEvent;
    NotifyEvent rightClickEvent;

    std::int32_t dragState = 0;
    BasicRect<float> frame;
    BasicRect<float> localRect;
    std::vector<Control*> children;
    Control* focusChild = nullptr;
    std::int32_t insertIndex = -1;
    bool layingOut = false;
    bool deletingChildren = false;
    std::int32_t pressState = 0;
    Control* hoverChild = nullptr;
    std::int32_t lastButton = 0;
    BasicPoint<float> lastPoint;
    std::int32_t lastModifiers = 0;
    BasicPoint<float> pressOrigin;
    std::vector<Control*> observers;
    BasicRect<float> childrenOpaqueRect;
    BasicRect<float> opaqueRect;
    Control* parentCache = nullptr;
    std::int32_t clickArmed = 0;
    BasicRect<float> pendingDirtyRect;

protected:
    // The UpdatedObject step of a control: passes the collected dirty area up.
    void update() override;
    void flushInvalidation() { update(); }
    // Marks the whole control dirty, also while it is invisible.
    void invalidateWhole();
    // Passes what is collected up now, or later when a batch is open.
    void requestFlush();
    // Tells the parent and every observer.
    void announce(int kind);

    // Captures the mouse for this control (pressState) through the root.
    void captureMouse(int state);
    // Hands a touch drag to the nearest ancestor without touch flag 2.
    void handTouchToAncestor(const TouchRecord& record, BasicPoint<float> point);
    // Releases a capture held by this control, unless the interface is going away.
    void releaseMouse();

private:
    void writeBounds(const BasicRect<float>& rect) { bounds = rect; }
    void handleBoundsChange();
    void parentPropertyChanged();
};

// A control that owns its children: they are deleted with it.
class Dialog : public Control
{
public:
    using Control::Control;
    ~Dialog() override;
};

} // namespace gui
