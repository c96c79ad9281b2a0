/*
 * Runs the real plugin against a recording adapter and checks which call one parameter edit sends
 * to it.
 */
#include "support/gui/recording_plugin_adapter.h"

#include <gtest/gtest.h>

#include "support/scoped_app_data.h"

namespace gui::test {
namespace {

TEST(RecordingPluginAdapter, RecordsTheEditsOfTheRealPlugin)
{
    testsupport::ScopedAppDataFolder appData;
    RecordingPluginAdapter host;
    EXPECT_EQ(host.plugin().adapter(), &host);
    // Empties the record, so calls made during setup do not count.
    host.take();
    AbstractPluginParameter* p = host.plugin().parameter(0);
    // Picks the end of the range that differs from the current value, so the edit is a real
    // change.
    const float other = p->value() == p->maxValue() ? p->minValue() : p->maxValue();
    host.plugin().beginEdit();
    p->setValue(other, 0);
    host.plugin().endEdit();
    EXPECT_EQ(host.take(), (std::vector<testsupport::AdapterCall>{{"parameterChanged", -1, 0.0f}}));
}

} // namespace
} // namespace gui::test
