#pragma once
// Helpers shared by the tests of the data readers and writers.
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace VaskTest {

// A path for a scratch file of this test process.
inline std::string ScratchPath(const std::string& name)
{
    return "/tmp/vask-test-" + std::to_string(getpid()) + "-" + name;
}

// A fresh folder that is the virtual file system's loose-file root while the
// object lives; the test fixtures are reachable by their absolute names.
class VfsFolder {
public:
    VfsFolder()
    {
        char pattern[] = "/tmp/vask-data-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_Folder = pattern;
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(m_Folder, ec);
        m_bStarted = Vask::VFS_Init();
        std::filesystem::current_path(previous, ec);
        Vask::VFS_AddUserFolder(VASK_TEST_DATA_DIR);
    }
    ~VfsFolder()
    {
        if (m_bStarted)
            Vask::VFS_Shutdown();
        std::error_code ec;
        if (!m_Folder.empty())
            std::filesystem::remove_all(m_Folder, ec);
    }
    VfsFolder(const VfsFolder&) = delete;
    VfsFolder& operator=(const VfsFolder&) = delete;

    bool IsReady() const { return m_bStarted; }
    // The absolute name of a file in the folder.
    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }

private:
    std::string m_Folder;
    bool m_bStarted = false;
};

// Starts the virtual file system on the demo data the build lays out
// beside the program (the bin folder as its loose-file root).
inline bool StartBinVfs()
{
    std::error_code ec;
    const auto previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(VASK_TEST_BIN_DIR, ec);
    const bool started = Vask::VFS_Init();
    std::filesystem::current_path(previous, ec);
    return started;
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

inline std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<char>(c));
    std::fclose(file);
    return bytes;
}

// Little-endian bytes of a 32-bit value.
inline std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

}  // namespace VaskTest
