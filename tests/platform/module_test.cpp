/*
 * Checks the lookup of module paths, the pinning of the own module and the conversion between
 * UTF-8 and UTF-16. The module tests run against the test program itself and the C library, which
 * is already loaded.
 */
#include "platform/module.h"
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Module, PathsOfProgramAndLibraries)
{
    const std::string program = getModulePath(nullptr);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program[0], '/');
    EXPECT_NE(program.find(program_invocation_short_name), std::string::npos) << program;

    // Linked into the test program, the own module is the program.
    ASSERT_NE(ownModuleHandle(), nullptr);
    EXPECT_EQ(getModulePath(ownModuleHandle()), program);

    // RTLD_NOLOAD gives a handle only if the library is already loaded, yet the handle counts as a
    // reference and needs its dlclose.
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    const std::string libcPath = getModulePath(libc);
    EXPECT_EQ(libcPath[0], '/');
    EXPECT_NE(libcPath.find("libc"), std::string::npos) << libcPath;
    dlclose(libc);
}

TEST(Module, PinsOwnModule)
{
    ModuleHandle pin = nullptr;
    EXPECT_TRUE(pinOwnModule(&pin));
    EXPECT_NE(pin, nullptr);
    releaseModule(pin);
    EXPECT_TRUE(pinOwnModule());
}

TEST(TextConversion, RoundTripsUtf8AndUtf16)
{
    // The literal is split before "e" because that letter would otherwise be read as part of the
    // hex escape.
    const std::string texts[] = {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xB9 keys"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
    }
    EXPECT_EQ(utf8ToWide("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(utf8ToWide("\xF0\x9F\x8E\xB9"), std::u16string(u"\xD83C\xDFB9"));
}

TEST(TextConversion, StopsAtNulAndRejectsMalformedText)
{
    EXPECT_EQ(utf8ToWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(wideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    // In order: cut off, wrong second byte, overlong form, surrogate, above U+10FFFF, impossible
    // byte, stray continuation byte.
    for (const char* bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "ok\x80"})
        EXPECT_EQ(utf8ToWide(bad), u"") << bad;
    EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xD800))), "");
    EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xDC00))), "");
}

} // namespace
