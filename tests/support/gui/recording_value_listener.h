#pragma once
// A value-control listener that records every call in order and answers
// maxLinkedChange with a settable number of steps.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/value_control.h"

namespace gui::test {

class RecordingValueListener : public ValueControlListener
{
public:
    struct Call
    {
        enum Kind { MaxLinkedChange, BeginLinkedEdit, EditPhase, EndLinkedEdit };
        Kind kind;
        ValueControl* control;
        std::int32_t phase;
        std::int32_t delta;
    };

    std::int32_t maxLinkedChange(ValueControl* control, std::int32_t delta) override
    {
        calls.push_back({Call::MaxLinkedChange, control, 1, delta});
        return linkedChange;
    }
    void beginLinkedEdit() override { calls.push_back({Call::BeginLinkedEdit, nullptr, 0, 0}); }
    void editPhase(ValueControl* control, std::int32_t phase, std::int32_t delta) override
    {
        calls.push_back({Call::EditPhase, control, phase, delta});
    }
    void endLinkedEdit() override { calls.push_back({Call::EndLinkedEdit, nullptr, 0, 0}); }

    // The phases reported for one control (all controls with none), in order.
    std::vector<std::int32_t> phases(const ValueControl* control = nullptr) const
    {
        std::vector<std::int32_t> out;
        for (const Call& c : calls)
            if (c.kind == Call::EditPhase && (control == nullptr || c.control == control))
                out.push_back(c.phase);
        return out;
    }
    // The deltas of the change phases reported for one control.
    std::vector<std::int32_t> changes(const ValueControl* control) const
    {
        std::vector<std::int32_t> out;
        for (const Call& c : calls)
            if (c.kind == Call::EditPhase && c.phase == 1 && c.control == control)
                out.push_back(c.delta);
        return out;
    }
    // The batch calls and edit phases as short words ("begin", "edit 1", "end").
    std::vector<std::string> outline() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls) {
            switch (c.kind) {
            case Call::BeginLinkedEdit: out.push_back("begin"); break;
            case Call::EndLinkedEdit: out.push_back("end"); break;
            case Call::EditPhase: out.push_back("edit " + std::to_string(c.phase)); break;
            case Call::MaxLinkedChange: break;
            }
        }
        return out;
    }
    void clear() { calls.clear(); }

    std::vector<Call> calls;
    std::int32_t linkedChange = 0;
};

} // namespace gui::test
