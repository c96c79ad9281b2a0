#pragma once
// A repeated group of parameters (one side-chain equaliser band) and arrays
// of such groups. A set stands between its parameters and the real owner:
// it keeps its own list while the owner hands out the global indices, so
// parameters of a set still register in construction order.
#include <memory>
#include <string>
#include <vector>

#include "plugin/parameters/generic_parameter_owner.h"

class ParameterCollection;

class PluginParameterSet : public GenericParameterOwner
{
public:
    PluginParameterSet(GenericParameterOwner* owner, const std::string& name);
    ~PluginParameterSet() override;

    PluginParameterSet(const PluginParameterSet&) = delete;
    PluginParameterSet& operator=(const PluginParameterSet&) = delete;

    void beginEdit() override;
    void addResponder(ManagedObject* responder) override;
    void endEdit() override;
    int parameterCount() const override { return static_cast<int>(parameters.size()); }
    AbstractPluginParameter* parameter(int i) const override;
    int groupId() const override { return group; }
    std::string name() const override { return setName; }
    void setParameter(int index, float value, int flags) override;
    // Appends to the set's list; the index comes from the real owner.
    int registerParameter(AbstractPluginParameter* parameter) override;
    void addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias) override;
    int internString(const std::string& text) override;
    // Applies ranges, units, names and help texts; called through initAll.
    virtual void init();

    GenericParameterOwner* owner() const { return setOwner; }

private:
    int group = 0;
    std::string setName;
    GenericParameterOwner* setOwner = nullptr;
    std::vector<AbstractPluginParameter*> parameters;
};

class AbstractParameterSetArray
{
public:
    virtual ~AbstractParameterSetArray();

    // Every parameter of every set, in order.
    virtual void addParametersTo(ParameterCollection& collection) const;
    // True for -1 and for the global indices the sets span.
    virtual bool containsIndex(int index) const;
    // The set that holds a global index, or -1.
    virtual int setIndexOf(int index) const;
    virtual int setCount() const = 0;
    virtual PluginParameterSet* set(int i) const = 0;
    // Every parameter back to its default.
    virtual void resetAll();
    // Global index of the first set's first parameter, or -1.
    virtual int firstIndex() const;

    int lastIndex() const;
    void initAll();
};

template <class S>
class ParameterSetArray : public AbstractParameterSetArray
{
public:
    int setCount() const override { return static_cast<int>(sets.size()); }
    PluginParameterSet* set(int i) const override
    {
        return i >= 0 && i < setCount() ? sets[static_cast<std::size_t>(i)].get() : nullptr;
    }
    S* bandSet(int i) const { return static_cast<S*>(set(i)); }

protected:
    void addSet(std::unique_ptr<S> s) { sets.push_back(std::move(s)); }

private:
    std::vector<std::unique_ptr<S>> sets;
};
