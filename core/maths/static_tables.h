#pragma once
// Tables and singletons built once when the library loads and destroyed in
// reverse order when it unloads.
//
// Every step has a fixed place in StaticTableOrder, so the build order is
// decided here and not by link order. To add a table, give it a slot below
// (most are already reserved) and register it with one line next to its
// definition:
//
//     QX_STATIC_TABLE(StaticTableOrder::glideSineTable, buildGlideSine, freeGlideSine);
//
// Either function may be null. Steps run before any ordinary static object
// is constructed, and are torn down after every ordinary static object is
// destroyed, so constructors of other globals may already use the tables.
#include <cstdint>

enum class StaticTableOrder : std::int32_t
{
    // Core library
    resourceOverrides = 100,
    fastExp2Mantissas = 110,
    channelLayouts = 120,          // constant data today; slot kept for order
    processLocks = 130,            // instance-registration and processor-initialisation locks
    instancePanelImages = 140,     // shared image-list map of the instance panels and its lock
    instanceListName = 150,
    // Plug-in core
    parameterUnits = 200,
    // GUI toolkit
    valueControlModifiers = 300,
    imageReaders = 310,
    softwareRendererTables = 320,
    // DSP
    filterDesignConstants = 400,
    glideSineTable = 410,
    exponentialTable = 420,
    // Engine and product
    compressorStyles = 500,
    obsoletePresetFiles = 510,
    // Editor
    editorOptionLists = 600,
    editorGradients = 610,
    // Free slots for tests and for steps with no natural place above.
    last = 1000,
};

struct StaticTableStep
{
    StaticTableOrder order = StaticTableOrder::last;
    const char* name = "";
    void (*build)() = nullptr;
    void (*destroy)() = nullptr;
};

class StaticTableRegistry
{
public:
    static constexpr int capacity = 128;

    constexpr StaticTableRegistry() = default;

    // Adds a step; false when the registry is full or already built.
    bool add(const StaticTableStep& step);

    // Builds every step in order (ties by name). Runs once; later calls do nothing.
    void buildAll();
    // Destroys every built step in reverse build order. Runs once per build.
    void destroyAll();

    bool isBuilt() const { return built; }
    int size() const { return count; }
    // Steps in build order once built, else in registration order.
    const StaticTableStep& step(int index) const { return steps[index]; }
    // Index of a step by name, or -1.
    int find(const char* name) const;

private:
    StaticTableStep steps[capacity] {};
    int count = 0;
    bool built = false;
};

// The library's registry.
StaticTableRegistry& staticTables();

namespace staticdetail {
struct Registrar
{
    Registrar(StaticTableOrder order, const char* name, void (*build)(), void (*destroy)());
};
} // namespace staticdetail

#define QX_STATIC_TABLE_CAT2(a, b) a##b
#define QX_STATIC_TABLE_CAT(a, b) QX_STATIC_TABLE_CAT2(a, b)
// Registration runs at priority 201; the registry builds at 202, before every
// ordinary static constructor of the image.
#define QX_STATIC_TABLE(order, name, build, destroy)                                          \
    [[maybe_unused]] static ::staticdetail::Registrar QX_STATIC_TABLE_CAT(qxStaticTable_, __LINE__) \
        __attribute__((init_priority(201))) (order, #name, build, destroy)
