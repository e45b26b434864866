#pragma once
// Helpers shared by the value-tree tests.
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace VScriptTest {

// Catches the main log for the life of the scope; message boxes are silenced.
struct LogCapture : VaskTest::LogCapture {
    LogCapture() : VaskTest::LogCapture(Boxes::Silence) {}
};

// A fresh folder that is the virtual file system's loose-file root while the
// object lives; files written there with the C library are found by Load.
class VfsFolder {
public:
    VfsFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vscript-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_Root = std::filesystem::canonical(pattern).string();
        std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(m_Root);
        EXPECT_TRUE(Vask::VFS_Init());
        std::filesystem::current_path(previous);
    }
    ~VfsFolder()
    {
        Vask::VFS_Shutdown();
        std::filesystem::remove_all(m_Root);
    }
    VfsFolder(const VfsFolder&) = delete;
    VfsFolder& operator=(const VfsFolder&) = delete;

    // The absolute name of a file in the folder.
    std::string Path(const std::string& name) const { return m_Root + "/" + name; }
    const std::string& Root() const { return m_Root; }

private:
    std::string m_Root;
};

// A file name in the test's temporary folder, unique to this process.
inline std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "vscript_" + std::to_string(getpid()) + "_" + name;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(file);
    return bytes;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// The bytes the builder's Save writes.
inline std::vector<uint8_t> SaveToBytes(const Vask::VScriptBuilderNode& root)
{
    std::string path = TempPath("save.vaskvs");
    EXPECT_TRUE(root.Save(path.c_str()));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Reads a whole file image (magic included) into doc, as Load does after
// opening the file.
inline bool ReadBytes(Vask::VScript& doc, const std::vector<uint8_t>& bytes, const char* name = "test.vaskvs")
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "VKVS", 4) != 0)
        return false;
    Vask::VScriptMemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    stream.Seek(4, 0);
    return doc.Read(&stream, name);
}

// Loads the tree into doc through its saved bytes.
inline void Load(Vask::VScript& doc, const Vask::VScriptBuilderNode& root)
{
    ASSERT_TRUE(ReadBytes(doc, SaveToBytes(root)));
}

inline void PutU32(std::vector<uint8_t>& bytes, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(n >> (8 * i)));
}

inline void PutString(std::vector<uint8_t>& bytes, const std::string& text)
{
    PutU32(bytes, uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

inline uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

inline void SetU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = uint8_t(n >> (8 * i));
}

// The same names, value texts, attribute order, child order, types, texts
// and words.
inline void ExpectSameTree(const Vask::VScriptBuilderNode& expected, const Vask::VScriptNode& actual,
                           const std::string& where = "root")
{
    SCOPED_TRACE(where);
    EXPECT_STREQ(actual.name.c_str(), expected.GetName().c_str());
    EXPECT_STREQ(actual.value.c_str(), expected.GetValue().c_str());
    ASSERT_EQ(actual.attributeCount, expected.GetAttributeCount());
    ASSERT_EQ(actual.childCount, expected.GetChildCount());
    for (int a = 0; a < actual.attributeCount; ++a) {
        const Vask::VScriptBuilderAttribute* e = expected.GetAttribute(a);
        const Vask::VScriptAttribute& x = actual.attributes[a];
        EXPECT_STREQ(x.name.c_str(), e->GetName().c_str());
        ASSERT_EQ(x.valueCount, e->GetValueCount());
        if (x.valueCount == 0) {
            EXPECT_EQ(x.values, nullptr);
        }
        for (int v = 0; v < x.valueCount; ++v) {
            Vask::VScriptValue ev = e->GetValue(v);
            EXPECT_EQ(x.values[v].type, ev.type) << "value " << v << " of " << x.name.c_str();
            EXPECT_STREQ(x.values[v].text.c_str(), ev.text.c_str());
            EXPECT_EQ(x.values[v].word, ev.HasWord() ? ev.word : 0u);
        }
    }
    for (int c = 0; c < actual.childCount; ++c)
        ExpectSameTree(*expected.GetChild(c), actual.children[c], where + "/" + actual.children[c].name.c_str());
}

}  // namespace VScriptTest
