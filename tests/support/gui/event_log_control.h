#pragma once
// A control that logs its input operations as short strings.
#include <string>
#include <vector>

#include "gui/core/control.h"

namespace gui::test {

class EventLogControl : public Control
{
public:
    EventLogControl(UserInterface& ui, std::vector<std::string>* log, std::string name)
        : Control(ui), log(log), name(std::move(name))
    {
    }

    void click() override { add("click"); Control::click(); }
    void rightClick() override { add("rightClick"); Control::rightClick(); }
    void doubleClick(int b, BasicPoint<float> p, int m) override { add("doubleClick"); Control::doubleClick(b, p, m); }
    void fireAction() override { add("action"); Control::fireAction(); }
    void mouseEnter() override { add("enter"); Control::mouseEnter(); }
    void mouseExit() override { add("exit"); Control::mouseExit(); }
    void mouseDown(int b, BasicPoint<float> p, int m) override
    {
        add("down " + std::to_string(b));
        Control::mouseDown(b, p, m);
    }
    void mouseUp(int b, BasicPoint<float> p, int m) override
    {
        add("up " + std::to_string(b));
        Control::mouseUp(b, p, m);
    }
    bool wheel(int phase, BasicPoint<float> p, int m, BasicPoint<float> rate, BasicPoint<float> pixels) override
    {
        add("wheel " + std::to_string(phase) + " " + std::to_string(rate.y));
        return handlesWheel;
    }
    bool zoom(int phase, BasicPoint<float>, int, float) override
    {
        add("zoom " + std::to_string(phase));
        return handlesZoom;
    }
    bool keyDown(int kind, int character, int) override
    {
        add("key " + std::to_string(kind) + " " + std::to_string(character));
        return handlesKeys;
    }

    void add(const std::string& what)
    {
        if (log != nullptr)
            log->push_back(name + " " + what);
    }

    std::vector<std::string>* log;
    std::string name;
    bool handlesWheel = true;
    bool handlesZoom = false;
    bool handlesKeys = false;
};

} // namespace gui::test
