/*
 * Collects build and destroy steps, sorts them once, runs the builds when loader is constructed
 * and the destroys in reverse when it is destroyed. Registration has to finish before that, since
 * a built registry refuses new steps.
 */
#include "core/maths/static_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool StaticTableRegistry::add(const StaticTableStep& step)
{
    if (built || count >= capacity)
        return false;
    steps[count++] = step;
    return true;
}

void StaticTableRegistry::buildAll()
{
    if (built)
        return;
    // Registration order can differ with link order, so equal slots are settled by name.
    std::stable_sort(steps, steps + count, [](const StaticTableStep& a, const StaticTableStep& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return std::strcmp(a.name, b.name) < 0;
    });
    // Set before the steps run, so a build function can neither start a second build nor add to
    // the array being walked.
    built = true;
    for (int i = 0; i < count; ++i)
        if (steps[i].build)
            steps[i].build();
}

void StaticTableRegistry::destroyAll()
{
    if (!built)
        return;
    for (int i = count - 1; i >= 0; --i)
        if (steps[i].destroy)
            steps[i].destroy();
    // The steps stay registered, so buildAll can run them again.
    built = false;
}

int StaticTableRegistry::find(const char* name) const
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(steps[i].name, name) == 0)
            return i;
    return -1;
}

namespace {

// Constant-initialised, so registrars of any translation unit may use it.
constinit StaticTableRegistry registry;

struct Loader
{
    Loader() { registry.buildAll(); }
    ~Loader() { registry.destroyAll(); }
};

Loader loader __attribute__((init_priority(202)));

} // namespace

StaticTableRegistry& staticTables()
{
    return registry;
}

staticdetail::Registrar::Registrar(StaticTableOrder order, const char* name, void (*build)(), void (*destroy)())
{
    if (!registry.add({order, name, build, destroy}))
        std::fprintf(stderr, "static table %s not registered: registry full or already built\n", name);
}
