#pragma once
// Base of every object that lives in one editor window. The window's user
// interface owns it; linked components hear of each other's destruction.
#include <vector>

#include "core/events/property.h"

namespace gui {

class UserInterface;

class Component : public PropertyOwner
{
public:
    explicit Component(UserInterface& userInterface);
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    void propertyChanged(AbstractProperty*) override {}
    ~Component() override;
    // Target of a call posted with UserInterface::postNotification.
    virtual void handlePosted(int argument, int channel);
    // Told that a linked component is being destroyed.
    virtual void unlink(Component* component);

    // Links both ways; either side's destruction is reported to the other.
    void link(Component* other);
    bool isLinkedWith(const Component* other) const;

    UserInterface& userInterface() const { return *ui; }

protected:
    // Leaves every linked component, the last linked first, and tells each.
    void unlinkAll();

private:
    std::vector<Component*> linked;
    UserInterface* ui;
};

} // namespace gui
