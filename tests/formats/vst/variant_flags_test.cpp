// The variant a library takes from its path, and the host name the VST 3
// objects read their quirks from.
#include <gtest/gtest.h>

#include "formats/vst/variant_flags.h"
#include "formats/vst3/vst3_test_host.h"

namespace {

TEST(VariantFlags, PathGivesFlags)
{
    const struct
    {
        const char* path;
        VariantFlags flags;
        const char* name;
    } cases[] = {
        {"/x/Plugin (Mono).so", 1, "/x/Plugin.so"},
        {"/x/Plugin (SC).so", 2, "/x/Plugin.so"},
        {"/x/Plugin (Mono SC).so", 3, "/x/Plugin.so"},
        {"/x/Plugin.so", 0, "/x/Plugin.so"},
        {"/x/Plugin (Mono)(SC).so", 2, "/x/Plugin (Mono).so"},
        {"/x/Plugin (mono).so", 0, "/x/Plugin.so"},
        {"/x/Plugin (Monophonic).so", 1, "/x/Plugin.so"},
        {"/x/Plugin (SCALE).so", 2, "/x/Plugin.so"},
        {"/x/Plugins (SC)/Plugin.so", 2, "/x/Plugins/Plugin.so"},
        {"/x/Program Files (x86)/Plugin.so", 0, "/x/Program Files/Plugin.so"},
        {"/x/a)b(c.so", 0, "/x/a)b(c.so"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        VariantFlags flags = 99;
        parseModuleVariant(c.path, name, flags);
        EXPECT_EQ(flags, c.flags) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(VariantFlags, HostNameIsCutAndNarrowed)
{
    using namespace testsupport::vst3host;
    EXPECT_EQ(getHostName(nullptr), "");

    auto* host = new HostApplication;
    host->name = std::u16string(200, u'x');
    EXPECT_EQ(getHostName(host), std::string(127, 'x'));

    host->name = u"Bitwig Studio \u00e9\u4e2d";
    EXPECT_EQ(getHostName(host), std::string("Bitwig Studio \xe9\x2d"));
    EXPECT_EQ(host->referenceCount(), 1u); // the query's reference is given back
    host->release();

    // A context without the host interface gives an empty name.
    auto* stream = new MemoryStream;
    EXPECT_EQ(getHostName(stream), "");
    stream->release();
}

} // namespace
