/*
 * Forwards the owner calls of a parameter group to the real owner and treats an array of such
 * groups as one span of global indices. Registration passes through a set on its way up, which
 * leaves the parameter in the set's own list and returns the real owner's index. The array
 * functions rely on that: they derive the span from the first and last parameter and find a set by
 * division. A set also works without an owner, but then setParameter() does nothing and
 * registration returns -1.
 */
#include "plugin/parameters/plugin_parameter_set.h"

#include "core/events/managed_object.h"
#include "plugin/parameters/plugin_parameter.h"

PluginParameterSet::PluginParameterSet(GenericParameterOwner* owner, const std::string& name)
    : setName(name), setOwner(owner)
{
    if (owner)
        group = owner->internString(name);
}

PluginParameterSet::~PluginParameterSet() = default;

void PluginParameterSet::beginEdit()
{
    if (setOwner)
        setOwner->beginEdit();
}

void PluginParameterSet::addResponder(ManagedObject* responder)
{
    if (setOwner)
        setOwner->addResponder(responder);
    else
        delete responder; // nobody to own it
}

void PluginParameterSet::endEdit()
{
    if (setOwner)
        setOwner->endEdit();
}

AbstractPluginParameter* PluginParameterSet::parameter(int i) const
{
    if (i < 0 || i >= parameterCount())
        return nullptr;
    return parameters[static_cast<std::size_t>(i)];
}

void PluginParameterSet::setParameter(int index, float value, int flags)
{
    // The index is passed on as the owner's global one, not as a position in this set, which is
    // what parameter() takes.
    if (setOwner)
        setOwner->setParameter(index, value, flags);
}

int PluginParameterSet::registerParameter(AbstractPluginParameter* parameter)
{
    parameters.push_back(parameter);
    return setOwner ? setOwner->registerParameter(parameter) : -1;
}

void PluginParameterSet::addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias)
{
    if (setOwner)
        setOwner->addParameterAlias(parameter, alias);
}

int PluginParameterSet::internString(const std::string& text)
{
    return setOwner ? setOwner->internString(text) : 0;
}

void PluginParameterSet::init() {}

AbstractParameterSetArray::~AbstractParameterSetArray() = default;

void AbstractParameterSetArray::addParametersTo(ParameterCollection& collection) const
{
    for (int s = 0; s < setCount(); ++s)
        for (int p = 0; p < set(s)->parameterCount(); ++p)
            collection.addParameter(set(s)->parameter(p));
}

bool AbstractParameterSetArray::containsIndex(int index) const
{
    const int first = firstIndex();
    const int last = lastIndex();
    if (first < 0 || last < first)
        return false;
    // -1 passes only when the array spans at least one parameter; an empty array has already
    // returned false.
    if (index == -1)
        return true;
    return first <= index && index <= last;
}

int AbstractParameterSetArray::setIndexOf(int index) const
{
    const int first = firstIndex();
    if (first < 0 || index < first)
        return -1;
    // Relies on sets of equal size with consecutive indices. With first index 32 and 7 parameters
    // per set, index 45 gives 13 / 7 = 1, the second set. The divisor is not zero, because
    // firstIndex() returns -1 for an empty first set.
    const int perSet = set(0)->parameterCount();
    const int s = (index - first) / perSet;
    return s < setCount() ? s : -1;
}

void AbstractParameterSetArray::resetAll()
{
    for (int s = 0; s < setCount(); ++s)
        for (int p = 0; p < set(s)->parameterCount(); ++p)
        {
            AbstractPluginParameter* parameter = set(s)->parameter(p);
            parameter->setValue(parameter->defaultValue(), 0);
        }
}

int AbstractParameterSetArray::firstIndex() const
{
    if (setCount() == 0 || set(0)->parameterCount() == 0)
        return -1;
    return set(0)->parameter(0)->index();
}

int AbstractParameterSetArray::lastIndex() const
{
    if (setCount() == 0)
        return firstIndex();
    const PluginParameterSet* last = set(setCount() - 1);
    if (last->parameterCount() == 0)
        return firstIndex();
    return last->parameter(last->parameterCount() - 1)->index();
}

void AbstractParameterSetArray::initAll()
{
    // init() is virtual, so it has to run after the sets are fully constructed; called from the
    // base constructor it would reach the empty version above.
    for (int s = 0; s < setCount(); ++s)
        set(s)->init();
}
