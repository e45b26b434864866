/*
 * Checks the ZIP writer by the bytes it leaves on disk, without the file library that reads such
 * packs. The checksum is tested alone first, then one complete archive is compared byte for byte.
 * The later tests cover refused entries and the packing of whole folders. Each test that writes
 * files works in its own temporary folder and removes it at the end.
 */
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so the caller's comparison fails instead of an
// exception being thrown.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reports a failure with EXPECT, since ASSERT cannot be used in a function that returns a value,
// and then returns an empty path.
fs::path MakeTempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vaskzip-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return made ? fs::path(made) : fs::path();
}

TEST(ZipWriter, Crc32KnownValuesAndContinuation)
{
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {{"", 0u}, {"a", 0xE8B7BE43u}, {"hi", 0xD8932AACu}, {"123456789", 0xCBF43926u}};
    for (const Case& c : cases)
        EXPECT_EQ(Vask::ZipCrc32(c.text, std::strlen(c.text)), c.crc) << c.text;
    // The checksum can be built in pieces: with the result for "1234" as the start value, "56789"
    // must give the same as "123456789" in one call.
    const uint32_t head = Vask::ZipCrc32("1234", 4);
    EXPECT_EQ(Vask::ZipCrc32("56789", 5, head), 0xCBF43926u);
}

// The bytes of a one-entry archive, laid out by hand from the ZIP format.
TEST(ZipWriter, WritesStoredEntryByteForByte)
{
    const fs::path folder = MakeTempFolder();
    const fs::path zip = folder / "one.zip";
    Vask::ZipWriter writer;
    ASSERT_TRUE(writer.Open(zip.c_str()));
    ASSERT_TRUE(writer.AddFile("a.txt", "hi", 2));
    ASSERT_TRUE(writer.Close());

    // Numbers are stored low byte first, so the checksum 0xD8932AAC appears as AC 2A 93 D8. The
    // local part takes 30 + 5 + 2 = 37 bytes (0x25), which is the directory's offset; the
    // directory takes 46 + 5 = 51 (0x33). The time is 0 and the date 0x0021, the first day of
    // 1980, so the output does not depend on the clock.
    const std::vector<uint8_t> expected = {
        // local header
        0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
        0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
        'a', '.', 't', 'x', 't', 'h', 'i',
        // central directory
        0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
        0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        'a', '.', 't', 'x', 't',
        // end of central directory
        0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
        0x33, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(ReadBytes(zip), expected);
    fs::remove_all(folder);
}

// An entry needs an open archive and a name that is new, not empty and not absolute.
TEST(ZipWriter, RefusesBadEntries)
{
    const fs::path folder = MakeTempFolder();
    Vask::ZipWriter writer;
    EXPECT_FALSE(writer.AddFile("a", "x", 1));  // not open
    ASSERT_TRUE(writer.Open((folder / "bad.zip").c_str()));
    EXPECT_TRUE(writer.AddFile("a", "x", 1));
    // A second "a" is refused although its content differs: the name alone decides.
    EXPECT_FALSE(writer.AddFile("a", "y", 1));
    EXPECT_FALSE(writer.AddFile("", "y", 1));
    EXPECT_FALSE(writer.AddFile("/abs", "y", 1));
    EXPECT_FALSE(writer.GetError().empty());
    fs::remove_all(folder);
}

// Packing a folder: entry names relative to the root, sorted, only the folders
// asked for; a missing folder fails and leaves no archive behind.
TEST(ZipWriter, PackFolderNamesEntriesBelowTheRoot)
{
    const fs::path folder = MakeTempFolder();
    const fs::path root = folder / "Data";
    fs::create_directories(root / "Scripts" / "Templates");
    fs::create_directories(root / "Sounds");
    std::ofstream(root / "Scripts" / "Templates" / "b.vaskvs") << "bb";
    std::ofstream(root / "Scripts" / "Zeta.txt") << "z";
    std::ofstream(root / "Sounds" / "s.wav") << "s";

    const fs::path zip = folder / "scripts.vfs";
    std::string error;
    ASSERT_TRUE(Vask::PackFolder(root.string(), {"Scripts"}, zip.string(), &error)) << error;
    const std::vector<uint8_t> bytes = ReadBytes(zip);
    // Names stand in a ZIP as plain text, so they can be searched for directly. Each occurs twice,
    // in its local header and in the directory; find returns the first, so the comparison below
    // shows the order of the entries themselves.
    const std::string text(bytes.begin(), bytes.end());
    const size_t first = text.find("Scripts/Templates/b.vaskvs");
    const size_t second = text.find("Scripts/Zeta.txt");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);  // sorted: "Scripts/T..." before "Scripts/Z..."
    // Sounds exists below the root but was not in the list of folders to pack.
    EXPECT_EQ(text.find("Sounds"), std::string::npos);

    const fs::path broken = folder / "broken.vfs";
    EXPECT_FALSE(Vask::PackFolder(root.string(), {"Missing"}, broken.string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(broken));
    fs::remove_all(folder);
}

}  // namespace
