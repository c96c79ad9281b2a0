/*
 * Registers each component with its user interface for its whole lifetime and keeps every link as
 * a pair of entries, one in each list, so whichever side dies first can take itself out of the
 * other.
 */
#include "gui/core/component.h"

#include <algorithm>

#include "gui/core/user_interface.h"

namespace gui {

Component::Component(UserInterface& userInterface) : ui(&userInterface)
{
    ui->registerComponent(this);
}

Component::~Component()
{
    unlinkAll();
    ui->componentDestroyed(this);
}

void Component::handlePosted(int, int) {}

void Component::unlink(Component*) {}

void Component::link(Component* other)
{
    if (other == nullptr || other == this)
        return;
    if (!isLinkedWith(other))
        linked.push_back(other);
    if (!other->isLinkedWith(this))
        other->linked.push_back(this);
}

bool Component::isLinkedWith(const Component* other) const
{
    return std::find(linked.begin(), linked.end(), other) != linked.end();
}

void Component::unlinkAll()
{
    while (!linked.empty()) {
        Component* other = linked.back();
        linked.pop_back();
        // The other side loses its entry before its handler runs, so the handler already sees the
        // two as unlinked.
        std::erase(other->linked, this);
        other->unlink(this);
    }
}

} // namespace gui
