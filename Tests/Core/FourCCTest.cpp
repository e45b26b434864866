#include "Core/FourCC.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(FourCC, MakeFourCCPacksFirstFourCharacters)
{
    struct Case {
        const char* text;
        uint32_t code;
    };
    const Case cases[] = {
        {"ABCD", 0x41424344u},   // first character in the top byte
        {"ab", 0x61622020u},     // padded with blanks
        {"a-b", 0x61206220u},    // non letters become blanks
        {"ABCDE", 0x41424344u},  // cut after four
        {"", 0x20202020u},
        {"\x80z09", 0x207A3039u},  // bytes from 0x80 up become blanks
        {"A\0CD", 0x41202020u},    // the text ends at its zero byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vask::MakeFourCC(c.text), c.code) << c.text;
}

TEST(FourCC, FourCCToStringRoundTrips)
{
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(Vask::FourCCToString(0x4C45564C, out), out);
    EXPECT_STREQ(out, "LEVL");
    EXPECT_STREQ(Vask::FourCCToString(Vask::MakeFourCC("SKEL"), out), "SKEL");
}

TEST(FourCC, StrCopyCutsAndAlwaysTerminates)
{
    char buffer[5];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(Vask::StrCopy(buffer, "abcdefgh", 5), buffer);
    EXPECT_STREQ(buffer, "abcd");

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_STREQ(Vask::StrCopy(buffer, "ab", 5), "ab");
    EXPECT_EQ(buffer[4], 0);

    EXPECT_STREQ(Vask::StrCopy(buffer, "abc", 1), "");
}

TEST(FourCCDeathTest, FatalPathsEndWithMinusOne)
{
    // The text is shown as it is, never used as a format.
    EXPECT_EXIT(Vask::FatalErrorText("broken %s %n data"), testing::ExitedWithCode(255), "broken %s %n data");
    // No display in the child: the box goes to standard error.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            Vask::FatalMessageBox("no device", "Stolmark");
        },
        testing::ExitedWithCode(255), "Stolmark no device");
}

}  // namespace
