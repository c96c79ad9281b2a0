#pragma once
// The interface through which a parameter reaches whoever keeps the list it
// belongs to: the plug-in object, the processor, or a parameter set that
// forwards to one of them.
#include <string>
#include <vector>

class AbstractPluginParameter;
class ManagedObject;

class GenericParameterOwner
{
public:
    virtual ~GenericParameterOwner() = default;

    virtual void beginEdit() = 0;
    // Takes ownership of the responder.
    virtual void addResponder(ManagedObject* responder) = 0;
    virtual void endEdit() = 0;
    virtual int parameterCount() const = 0;
    virtual AbstractPluginParameter* parameter(int index) const = 0;
    virtual int groupId() const { return 0; }
    virtual std::string name() const = 0;
    // Called by a parameter after its stored value changed.
    virtual void setParameter(int index, float value, int flags) = 0;
    // Called by every parameter the moment it is built; returns its index.
    virtual int registerParameter(AbstractPluginParameter* parameter) = 0;
    virtual void addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias) = 0;
    virtual int internString(const std::string& text) = 0;
    // Parameter counts of the earlier versions, ascending (-1 or the end of
    // the list: the full count); empty for a set that never grew.
    virtual std::vector<int> generationList() const { return {}; }
};
