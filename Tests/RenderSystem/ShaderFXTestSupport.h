#pragma once
// Helpers of the effect tests: scripts from lines, a log capture, scratch
// files and streams through the file system.
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/ShaderFXIO.h"
#include "TestLogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace ShaderFXTest {

// A text script over lines kept by the object.
struct Lines {
    Lines(std::initializer_list<const char*> list) : texts(list.begin(), list.end())
    {
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
        script.SetLines(pointers.data(), static_cast<uint32_t>(pointers.size()));
    }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    Vask::TextScript script;
};

// A scratch folder that is the file system's loose-file root while the
// object lives (for tests without a root server).
//
// A death test runs its statement in a child that runs the test again from
// its start; with shareWithChildren the child uses the parent's folder (its
// path is handed down in the environment) and leaves nothing behind when it
// dies.
class TempFolder {
public:
    explicit TempFolder(bool shareWithChildren = false)
    {
        static const char* const VARIABLE = "VASK_SHADERFX_TEST_FOLDER";
        const char* inherited = shareWithChildren ? std::getenv(VARIABLE) : nullptr;
        if (inherited) {
            m_Path = inherited;
        } else {
            char pattern[] = "/tmp/vask-shaderfx-XXXXXX";
            if (!mkdtemp(pattern))
                return;
            m_Path = pattern;
            m_bOwner = true;
            if (shareWithChildren) {
                setenv(VARIABLE, m_Path.c_str(), 1);
                m_bShared = true;
            }
        }
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(m_Path, ec);
        m_bStarted = Vask::VFS_Init();
        std::filesystem::current_path(previous, ec);
    }
    ~TempFolder()
    {
        if (m_bStarted)
            Vask::VFS_Shutdown();
        if (m_bShared)
            unsetenv("VASK_SHADERFX_TEST_FOLDER");
        std::error_code ec;
        if (m_bOwner)
            std::filesystem::remove_all(m_Path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const char* name) const { return m_Path + "/" + name; }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    bool m_bStarted = false;
    bool m_bOwner = false;
    bool m_bShared = false;
};

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Writes a text script with CR LF line ends (the text uses "\n").
inline void WriteScript(const std::string& path, const std::string& text)
{
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    WriteFile(path, std::vector<uint8_t>(crlf.begin(), crlf.end()));
}

// A file opened through the file system.
class Stream {
public:
    explicit Stream(const std::string& path) : m_pStream(Vask::VFS_OpenFile(path.c_str(), Vask::VFS_MODE_READ)) {}
    ~Stream()
    {
        if (m_pStream)
            Vask::VFS_CloseFile(m_pStream);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Vask::IFileStream* get() const { return m_pStream; }

private:
    Vask::IFileStream* m_pStream;
};

}  // namespace ShaderFXTest
