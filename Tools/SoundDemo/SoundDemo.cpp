// vasksounddemo: plays the demo sound banks and music through the sound
// manager, headless, and writes what the mixer made to a WAVE file.
//
//   vasksounddemo <data folder> <output.wav>   (the data folder is build/bin)
//
// The listener walks from a machine room (region 1, x < 0) out into the
// open (region -1) past footsteps, a door, shots and dripping water, while
// the menu theme streams; every half second the loudness of both channels
// is printed.
#include "../Common/StderrLog.h"
#include "Platform/Vfs/Vfs.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundSystem.h"
#include "World/WorldTestSupport.h"
#include "SoundWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace Vask;

constexpr int RATE = 44100;
constexpr float FRAME = 1.0f / 50.0f;
constexpr float SECONDS = 8.0f;

// The machine room is the area with handle 1 (x < 0); outside it is open air.
class DemoWorld : public WorldTest::TestWorld {
public:
    VisArea* GetVisAreaAtPoint(const Vec3* point) override { return WorldHandle<VisArea>(point->x < 0.0f ? 1 : -1); }
};

}  // namespace

int main(int argc, char** argv)
{
    Tools::StderrLog log;
    if (argc != 3) {
        std::fputs("usage: vasksounddemo <data folder> <output.wav>\n", stderr);
        return 2;
    }
    std::error_code ec;
    const auto previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(argv[1], ec);
    if (ec || !VFS_Init()) {
        std::fprintf(stderr, "vasksounddemo: cannot use the data folder %s\n", argv[1]);
        return 1;
    }
    std::filesystem::current_path(previous, ec);
    if (!UseLoopbackAudio(RATE)) {
        std::fputs("vasksounddemo: OpenAL has no loopback device\n", stderr);
        return 1;
    }
    SoundManager* manager = CreateSoundSystem(nullptr, SoundSettings());
    if (!manager->GetServer() || manager->FindBank(BASE_SOUND_BANK) != 0 ||
        manager->LoadBank("Sounds\\levelsfx.vaskvs") != 1) {
        std::fputs("vasksounddemo: the sound device or the banks did not start\n", stderr);
        DestroySoundSystem();
        return 1;
    }
    DemoWorld world;
    manager->SetWorld(&world);
    SoundStream* music = manager->GetServer()->CreateStream("Sounds\\Music\\theme.ogg", 0);
    if (music) {
        music->SetVolume(0.5f, true);
        music->Play(true, 0.0f);
    }

    const Vec3 room{-200.0f, 0.0f, 50.0f};
    const Vec3 drips{250.0f, 0.0f, -40.0f};
    manager->PlaySound(manager->FindSound("machine_hum", 7, 1), &room);
    manager->PlaySound(manager->FindSound("cave_drips", 7, 1), &drips);
    manager->PlaySound(manager->FindSound("wind", 7, 1), nullptr);
    const int32_t step = manager->FindSound("footstep", 7, 0);
    const int32_t shot = manager->FindSound("pistol_shot", 7, 0);
    const int32_t door = manager->FindSound("door_open", 7, 0);

    std::vector<float> mix;
    std::vector<float> frame(static_cast<size_t>(RATE * FRAME) * 2);
    DirectSound8* device = manager->GetServer()->GetDevice();
    ListenerRecord* listener = manager->GetListenerRecord();
    std::printf("  time  listener x  region  left rms  right rms\n");
    double sumL = 0.0, sumR = 0.0;
    int frames = 0;
    for (float t = 0.0f; t < SECONDS; t += FRAME) {
        const float x = -300.0f + 600.0f * t / SECONDS;
        listener->params.position = Vec3{x, 0.0f, 0.0f};
        listener->region = x < 0.0f ? 1 : -1;
        listener->changed = true;
        const int tick = static_cast<int>(t / FRAME + 0.5f);
        if (tick % 25 == 0) {
            const Vec3 at{x + 15.0f, 0.0f, 10.0f};
            manager->PlaySound(step, &at);
        }
        if (tick == 150) {
            const Vec3 at{0.0f, 0.0f, 30.0f};
            manager->PlaySound(door, &at);
        }
        if (tick == 250 || tick == 265) {
            const Vec3 at{100.0f, 0.0f, 200.0f};
            manager->PlaySound(shot, &at);
        }
        manager->Update(FRAME);
        device->RenderLoopback(frame.data(), static_cast<int>(frame.size() / 2));
        // The stream thread refills the music as a sound card would let it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mix.insert(mix.end(), frame.begin(), frame.end());
        for (size_t i = 0; i + 1 < frame.size(); i += 2) {
            sumL += static_cast<double>(frame[i]) * frame[i];
            sumR += static_cast<double>(frame[i + 1]) * frame[i + 1];
        }
        frames += static_cast<int>(frame.size() / 2);
        if (tick % 25 == 24) {
            std::printf("%6.2f  %10.1f  %6d  %8.4f  %9.4f\n", t + FRAME, x, static_cast<int>(listener->region), std::sqrt(sumL / frames),
                        std::sqrt(sumR / frames));
            sumL = sumR = 0.0;
            frames = 0;
        }
    }
    DestroySoundSystem();
    UseLoopbackAudio(0);
    VFS_Shutdown();

    const std::string wave = Tools::MakeWaveFile(Tools::ToPcm(mix, 16), RATE, 2, 16);
    std::ofstream(argv[2], std::ios::binary).write(wave.data(), static_cast<std::streamsize>(wave.size()));
    std::printf("wrote %s: %.1f s of 44.1 kHz stereo\n", argv[2], static_cast<double>(mix.size() / 2) / RATE);
    return 0;
}
