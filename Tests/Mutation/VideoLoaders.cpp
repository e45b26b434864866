// Videos: small AVI files of the video writer (a picture stream, and one
// with a sound stream beside it), opened by the render server's video
// player, played to their end (or for a short while, whatever length their
// headers claim), uploaded frame by frame, sought and played again. Each
// plays in real time: few mutants.
#include "MutationRun.h"

#include "VideoWriter.h"

#include "Platform/Os/Timer.h"
#include "RenderSystem/VideoPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

std::vector<Bytes> VideoSeeds()
{
    std::vector<Bytes> seeds;
    Tools::VideoDescription pictures;
    pictures.width = 16;
    pictures.height = 8;
    pictures.fps = 50;
    pictures.duration = 0.1f;
    pictures.bars = true;
    Tools::VideoDescription sound = pictures;
    sound.bars = false;
    sound.squareSize = 4;
    sound.toneHz = 440.0f;
    sound.toneAmplitude = 0.5f;
    for (const Tools::VideoDescription& description : {pictures, sound}) {
        std::string error;
        if (Tools::WriteVideo(description, FilePath("seed.avi"), error))
            seeds.push_back(ReadFile(FilePath("seed.avi")));
        else
            ADD_FAILURE() << error;
    }
    return seeds;
}

// Plays until the video ends or for at most the given time.
void PlayFor(IVideoPlayer& player, uint32_t milliseconds)
{
    if (!player.Play())
        return;
    const uint32_t start = Os::GetMilliseconds();
    while (!player.IsFinished() && Os::GetMilliseconds() - start < milliseconds) {
        player.UpdateTexture();
        Os::Sleep(5);
    }
    player.Stop();
}

bool LoadVideo(const Bytes& file)
{
    Server();
    WriteFile("mutant.avi", file);
    std::unique_ptr<IVideoPlayer> player(CreateVideoPlayer());
    if (!player || !player->Open(FilePath("mutant.avi").c_str(), false))
        return false;
    player->GetWidth();
    player->GetDuration();
    PlayFor(*player, 300);
    player->Seek(0.04f);
    PlayFor(*player, 100);
    player->Close();
    return true;
}

const Registration video{{"Video", VideoSeeds, LoadVideo, 60}};

}  // namespace

}  // namespace MutationRun
