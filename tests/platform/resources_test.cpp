/*
 * Checks how a resource is found by name, in the built-in table and in the override map, and how
 * it is read as a stream. Hidden names are ruled out first, then an override under the exact name
 * applies, then the built-in table, which ignores case and extension. Overrides and hidden names
 * are shared by the whole process, so the fixture empties both after each test.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves the process-wide override map as it found it.
class Resources : public ::testing::Test
{
protected:
    // gtest calls this after a failed ASSERT too, so a broken test does not pass its entries on to
    // the next.
    void TearDown() override
    {
        resourceOverrides().clear();
        hiddenResources().clear();
    }
};

TEST_F(Resources, BuiltInResourcesAreFoundWithoutCaseOrExtension)
{
    for (const char* name : {"ResourceCheck.txt", "RESOURCECHECK", "resourcecheck.png", "a.b/ResourceCheck.x"}) {
        SCOPED_TRACE(name);
        // The name here is "a.b/ResourceCheck": the folder is not stripped, so nothing matches.
        if (std::string(name).find('/') != std::string::npos) {
            EXPECT_EQ(findResource(name), nullptr); // the name is everything before the last dot
            continue;
        }
        ASSERT_NE(findResource(name), nullptr);
        EXPECT_TRUE(resourceExists(name));
        auto stream = openResourceStream(name);
        EXPECT_EQ(readAll(*stream), "Quellix resource check\n");
    }
    // One letter less or more must miss, so neither name may match as a prefix of the other.
    EXPECT_EQ(findResource("ResourceChec"), nullptr);
    EXPECT_EQ(findResource("ResourceCheckX"), nullptr);
    EXPECT_EQ(findResource(""), nullptr);
}

TEST_F(Resources, AHiddenNameCountsAsMissingEvenWithAnOverride)
{
    resourceOverrides()["OnlyHere.bin"] = std::string(1, 'x');
    hiddenResources().insert("ResourceCheck.txt");
    hiddenResources().insert("OnlyHere.bin");
    EXPECT_FALSE(resourceExists("ResourceCheck.txt"));
    EXPECT_FALSE(resourceExists("OnlyHere.bin"));
    EXPECT_THROW(openResourceStream("ResourceCheck.txt"), EResource);
    // Only the exact name is hidden.
    EXPECT_TRUE(resourceExists("resourcecheck.txt"));
    hiddenResources().clear();
    EXPECT_TRUE(resourceExists("ResourceCheck.txt"));
}

TEST_F(Resources, StreamIsSeekable)
{
    auto stream = openResourceStream("ResourceCheck.txt");
    // Skips "Quellix ", which is 8 characters.
    stream->seekg(8);
    EXPECT_EQ(readAll(*stream), "resource check\n");
    stream->clear();
    stream->seekg(0);
    EXPECT_EQ(stream->get(), 'Q');
}

TEST_F(Resources, OverrideMapComesFirstUnderTheExactName)
{
    // The explicit length keeps the NUL in the middle, which the stream must hand on: 4 + 1 + 4
    // bytes.
    resourceOverrides()["ResourceCheck.txt"] = std::string("over\0ride", 9);
    resourceOverrides()["OnlyHere.bin"] = std::string(1, 'x');

    EXPECT_EQ(readAll(*openResourceStream("ResourceCheck.txt")), std::string("over\0ride", 9));
    // Another spelling misses the override and falls through to the built-in resource.
    EXPECT_EQ(readAll(*openResourceStream("resourcecheck.txt")), "Quellix resource check\n");

    EXPECT_TRUE(resourceExists("OnlyHere.bin"));
    EXPECT_FALSE(resourceExists("onlyhere.bin"));
    // findResource looks only at the built-in table; overrides show up in resourceExists and
    // openResourceStream.
    EXPECT_EQ(findResource("OnlyHere.bin"), nullptr);
    EXPECT_EQ(readAll(*openResourceStream("OnlyHere.bin")), "x");
}

TEST_F(Resources, MissingResourceThrows)
{
    EXPECT_FALSE(resourceExists("Missing.png"));
    try {
        openResourceStream("Missing.png");
        FAIL() << "no exception";
    } catch (const EResource& e) {
        EXPECT_STREQ(e.what(), "Resource not found");
    }
    EXPECT_THROW(openResourceStream(""), std::runtime_error);
}

// An image counts as present under its plain name or its "_2x" name. "Knob.png" exists here
// through "Knob_2x.png" alone, although resourceExists still denies the plain name.
TEST_F(Resources, ImagesAreFoundUnderTheirHiResName)
{
    EXPECT_FALSE(imageResourceExists("Knob.png"));
    resourceOverrides()["Knob_2x.png"] = "hi";
    EXPECT_TRUE(imageResourceExists("Knob.png"));
    EXPECT_FALSE(resourceExists("Knob.png"));
    EXPECT_TRUE(imageResourceExists("ResourceCheck.txt"));
}

} // namespace
