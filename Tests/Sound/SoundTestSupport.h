#pragma once
// Sound files in a scratch folder of the virtual file system, and a sound
// manager on an OpenAL loopback device whose time moves only when a test
// renders it.
#include "Core/DataTestSupport.h"
#include "Platform/Audio/DirectSound.h"
#include "SoundWriter.h"
#include "Sound/SoundManager.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace VaskTest {

constexpr int LOOPBACK_RATE = 44100;

// A tone as float samples (channels interleaved, the same in each).
inline std::vector<float> ToneSamples(float seconds, uint32_t rate, uint16_t channels, float hz = 440.0f,
                                      float amplitude = 0.5f)
{
    const size_t frames = static_cast<size_t>(seconds * static_cast<float>(rate));
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            samples[i * channels + c] =
                amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(i) / rate));
    return samples;
}

inline std::string ToneWave(float seconds, uint32_t rate = 22050, uint16_t channels = 1, uint16_t bits = 16)
{
    return Vask::Tools::MakeWaveFile(Vask::Tools::ToPcm(ToneSamples(seconds, rate, channels), bits), rate, channels,
                                     bits);
}

class SoundFiles : public ::testing::Test {
protected:
    // Writes a file below the scratch folder; returns its data name.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = m_Folder.Path(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return name;
    }

    std::string PathOf(const std::string& name) const { return m_Folder.Path(name); }

    // Compiles the text form of a value tree into a ".vaskvs" file.
    std::string PutValueTree(const std::string& name, const std::string& text)
    {
        Put(name + ".txt", text);
        std::string error;
        EXPECT_TRUE(Vask::Tools::CompileValueTreeFile(PathOf(name + ".txt").c_str(), PathOf(name).c_str(), error))
            << error;
        return name;
    }

    VfsFolder m_Folder;
};

// A sound manager on a loopback device: Advance renders the mix for dt
// seconds, then runs the manager's frame.
class LoopbackManager : public SoundFiles {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vask::UseLoopbackAudio(LOOPBACK_RATE));
        m_Manager = std::make_unique<Vask::SoundManager>();
        ASSERT_TRUE(m_Manager->Initialize(nullptr, 0, 255));
    }

    void TearDown() override
    {
        m_Manager.reset();
        Vask::UseLoopbackAudio(0);
    }

    void Render(float seconds)
    {
        const int frames = static_cast<int>(std::lround(seconds * LOOPBACK_RATE));
        m_Mix.resize(static_cast<size_t>(frames) * 2);
        if (frames > 0)
            m_Manager->GetServer()->GetDevice()->RenderLoopback(m_Mix.data(), frames);
    }

    void Advance(float dt)
    {
        Render(dt);
        m_Manager->Update(dt);
    }

    void SetListener(const Vask::Vec3& position, intptr_t region = -1)
    {
        Vask::ListenerRecord* record = m_Manager->GetListenerRecord();
        record->params.position = position;
        record->region = region;
        record->changed = true;
    }

    std::unique_ptr<Vask::SoundManager> m_Manager;
    std::vector<float> m_Mix;
};

}  // namespace VaskTest
