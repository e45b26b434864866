#pragma once
// A scratch folder for the sound benchmarks, made the virtual file system's
// loose-file root, with generated sound files.
#include "Platform/Vfs/Vfs.h"
#include "SoundWriter.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace VaskBench {

class SoundFolder {
public:
    SoundFolder()
    {
        char pattern[] = "/tmp/vask-bench-XXXXXX";
        if (mkdtemp(pattern))
            m_Folder = pattern;
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(m_Folder, ec);
        Vask::VFS_Init();
        std::filesystem::current_path(previous, ec);
    }
    ~SoundFolder()
    {
        Vask::VFS_Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }

    // A tone of the given length written in the format its name ends with.
    void PutTone(const std::string& name, float seconds, uint32_t rate, uint16_t channels)
    {
        Vask::Tools::SoundDescription d;
        d.format = name.size() > 4 && name.compare(name.size() - 4, 4, ".ogg") == 0 ? "ogg" : "wav";
        d.rate = rate;
        d.channels = channels;
        d.duration = seconds;
        d.components.push_back({"sine", 330.0f, 0.4f, 0.0f});
        d.components.push_back({"noise", 0.05f, 7.0f, 0.0f});
        std::string bytes;
        std::string error;
        Vask::Tools::RenderSoundFile(d, bytes, error);
        std::ofstream(m_Folder + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string m_Folder;
};

}  // namespace VaskBench
