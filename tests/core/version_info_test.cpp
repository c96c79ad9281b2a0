#include "core/version_info.h"

#include "core/io/registry_serializer.h"
#include "core/version_config.h"
#include "support/scoped_app_data.h"

#include <gtest/gtest.h>

namespace {

VersionNumber make(int beta, int major, int minor, bool press, int patch)
{
    VersionNumber v;
    v.beta = beta;
    v.major = major;
    v.minor = minor;
    v.pressPreview = press;
    v.patch = patch;
    return v;
}

} // namespace

TEST(VersionNumber, Parse)
{
    const struct { const char* text; VersionNumber expected; } good[] = {
        {"3.02", make(0, 3, 0, false, 2)},
        {"2.3.1", make(0, 2, 3, false, 0)}, // the second dot sits where the patch digit would
        {"3.1 beta 4", make(4, 3, 1, false, 0)},
        {"3.12 beta 17", make(17, 3, 1, false, 2)},
        {"3", make(0, 3, 0, false, 0)},
        {"3.", make(0, 3, 0, false, 0)},
        {"3.1", make(0, 3, 1, false, 0)},
        {"10.05 press", make(0, 10, 0, true, 5)},
        {"3.00 beta x", make(0, 3, 0, false, 0)},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        VersionNumber v;
        EXPECT_TRUE(v.parse(c.text));
        EXPECT_EQ(v, c.expected);
    }

    for (const char* text : {"0.9", "3.x", "", "v3.0", "-1.00", ".5"}) {
        SCOPED_TRACE(text);
        VersionNumber v = make(2, 7, 7, true, 7);
        EXPECT_FALSE(v.parse(text));
        EXPECT_EQ(v, make(2, 7, 7, true, 7)); // untouched
    }
}

TEST(VersionNumber, ToString)
{
    EXPECT_EQ(make(0, 3, 0, false, 2).toString(), "3.02");
    EXPECT_EQ(make(2, 3, 1, false, 0).toString(), "3.10 beta 2");
    EXPECT_EQ(make(0, 3, 0, true, 0).toString(), "3.00 (press preview)");
    EXPECT_EQ(make(1, 3, 2, true, 5).toString(), "3.25 beta 1 (press preview)");
    EXPECT_EQ(VersionNumber().toString(), "1.00");
}

TEST(VersionResource, CompiledInTexts)
{
    EXPECT_EQ(readVersionResource(CompanyNameItem, ""), "Kelvarine");
    EXPECT_EQ(readVersionResource(ProductVersionItem, ""), QX_PRODUCT_VERSION);
    EXPECT_FALSE(readVersionResource(LegalCopyrightItem, "").empty());
    EXPECT_EQ(readVersionResource(7, ""), "");
    EXPECT_EQ(readVersionResource(-1, ""), "");
    EXPECT_EQ(readVersionResource(CompanyNameItem, "/no/such/module.so"), "");
}

TEST(VersionInfo, TextsOfThisModule)
{
    testsupport::ScopedAppDataFolder appData;
    VersionInfo info("Quellix");
    VersionNumber expected;
    ASSERT_TRUE(expected.parse(QX_PRODUCT_VERSION));
    EXPECT_EQ(info.version(), expected);
    EXPECT_EQ(info.productName(), "Quellix");
    EXPECT_EQ(info.fullName(), "Kelvarine Quellix");
    EXPECT_EQ(info.copyright(), QX_LEGAL_COPYRIGHT);
    EXPECT_EQ(info.majorSuffixThreshold(), 1);
    EXPECT_EQ(info.version().major, 3);
    EXPECT_EQ(info.getMajorVersionSuffix(), " 3");
    const std::string folder = info.getDefaultPresetFolder();
    EXPECT_NE(folder.find("/Kelvarine/Presets/Quellix 3/"), std::string::npos) << folder;
    EXPECT_EQ(folder.back(), '/');
}

TEST(VersionInfo, UnreadableResourceGivesDefaults)
{
    testsupport::ScopedAppDataFolder appData;
    VersionInfo info("Quellix", "/no/such/module.so");
    EXPECT_EQ(info.version(), VersionNumber());
    EXPECT_EQ(info.version().major, 1);
    EXPECT_EQ(info.copyright(), "");
    EXPECT_EQ(info.getMajorVersionSuffix(), ""); // not above the threshold
}

TEST(VersionInfo, FirstStartOnlyOncePerVersion)
{
    testsupport::ScopedAppDataFolder appData;
    EXPECT_TRUE(VersionInfo("Quellix").firstStartOfVersion());
    EXPECT_FALSE(VersionInfo("Quellix").firstStartOfVersion());
    EXPECT_TRUE(VersionInfo("Other").firstStartOfVersion());

    // An older version recorded: this one starts for the first time.
    RegistryWriter(getRegistryKeyPath("Quellix", 3)).serializeString("LastStartedVersion", "3.00 beta 1", "");
    EXPECT_TRUE(VersionInfo("Quellix").firstStartOfVersion());
    EXPECT_FALSE(VersionInfo("Quellix").firstStartOfVersion());
}
