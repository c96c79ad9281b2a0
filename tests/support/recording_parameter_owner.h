/*
 * Stands in for a parameter owner and logs what is asked of it in public members that a test can
 * read directly. Registration and lookup go through a real collection, while value changes are
 * only logged and never applied to a parameter.
 */
#pragma once
// A parameter owner for tests: keeps the registered parameters in a
// collection, records every setParameter call and interns strings.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/events/managed_object.h"
#include "plugin/parameters/generic_parameter_owner.h"
#include "plugin/parameters/plugin_parameter.h"

namespace testsupport {

class RecordingParameterOwner : public GenericParameterOwner
{
public:
    struct Change
    {
        int index;
        float value;
        int flags;
    };

    void beginEdit() override { ++editDepth; }
    // Takes ownership: the responder is deleted with this object, so it must be heap-allocated and
    // added only once.
    void addResponder(ManagedObject* responder) override { responders.emplace_back(responder); }
    void endEdit() override { --editDepth; }
    int parameterCount() const override { return collection.parameterCount(); }
    AbstractPluginParameter* parameter(int index) const override { return collection.parameter(index); }
    std::string name() const override { return "owner"; }
    void setParameter(int index, float value, int flags) override { changes.push_back({index, value, flags}); }
    int registerParameter(AbstractPluginParameter* p) override { return collection.addParameter(p); }
    void addParameterAlias(AbstractPluginParameter* p, const std::string& alias) override
    {
        // Stores the index the parameter has at this moment; a later change of index is not
        // followed.
        aliases.emplace_back(alias, p->index());
    }
    int internString(const std::string& text) override
    {
        // Equal texts share one index. The list starts with one entry, so the first new text gets
        // 1 and repeating it returns 1 again.
        for (std::size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == text)
                return static_cast<int>(i);
        strings.push_back(text);
        return static_cast<int>(strings.size()) - 1;
    }

    ParameterCollection collection;
    std::vector<Change> changes;
    std::vector<std::pair<std::string, int>> aliases;
    std::vector<std::string> strings{""};
    std::vector<std::unique_ptr<ManagedObject>> responders;
    // Back at 0 once every beginEdit has had its endEdit.
    int editDepth = 0;
};

} // namespace testsupport
