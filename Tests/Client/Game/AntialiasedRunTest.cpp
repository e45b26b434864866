// The recorded playthrough's start as a new player meets it, with the four
// samples a pixel that the settings file asks for unless the player changes
// it: from the first start through the new game to the agent in the yard.
// The level's load draws ahead, unseen, what its frames draw at the sample
// count in use, and the frame's copies of its multisampled picture go
// through images the device made with it: no frame in play allocates on
// the game's thread (a program built by the driver, a target made at its
// first use would), each frame resolves
// its samples no more often than it copies or presents them, and the
// graphics layer refuses no draw. The script's compared grabs (the main
// menu, the yard) look like the pictures the run without antialiasing
// keeps.
#include "Core/MemoryTracker.h"
#include "Game/level/Level.h"
#include "Platform/Graphics/Graphics.h"
#include "Playthrough.h"
#include "RenderSystem/RenderServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughPlayer;
using PlayedGameTest::PlaythroughStep;

const std::string SOURCE = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough";

// A frame's copies of the picture that read it resolved: the glow's source,
// the water's scene copy, the screen filters' and motion blur's copies, the
// depth of field's, and Present's own.
constexpr uint32_t MOST_RESOLVES_A_FRAME = 8;

// The script's steps up to the yard's compared grab.
std::vector<PlaythroughStep> UpToTheYard()
{
    std::vector<PlaythroughStep> steps = PlayedGameTest::ReadPlaythrough(SOURCE + "/demo.play");
    const auto yard = std::find_if(steps.begin(), steps.end(), [](const PlaythroughStep& step) {
        return step.verb == "grab" && !step.words.empty() && step.words[0] == "yard";
    });
    if (yard != steps.end())
        steps.erase(yard + 1, steps.end());
    return steps;
}

TEST(AntialiasedRun, TheYardAtFourSamplesDrawsWithWhatTheLoadMadeAndLooksAsWithout)
{
    const std::vector<PlaythroughStep> steps = UpToTheYard();
    ASSERT_FALSE(steps.empty());
    ASSERT_EQ(steps.back().rest, "yard compare");
    PlayedGame game(PlayedGameTest::SCREEN_W, PlayedGameTest::SCREEN_H, 4);
    game.UseFixedClock();
    game.Start();
    ASSERT_EQ(game.app->GetAntialiasing(), 4) << "the device takes four samples a pixel";
    IDirect3DDevice9* device = game.app->GetRenderServer()->GetDevice();

    int64_t framesInPlay = 0;
    std::vector<int64_t> allocating;
    uint32_t mostResolves = 0;
    bool inPlay = false;
    uint64_t allocations = 0;
    uint32_t resolves = 0;
    const auto playing = [&game] {
        auto* level = dynamic_cast<Vask::Level*>(game.app->GetLevel());
        return level && level->GetName() == std::string("demo") && !level->IsCutSceneMode();
    };
    game.beforeFrame = [&] {
        inPlay = playing();
        allocations = Vask::GetThreadAllocationCount();
        resolves = Vask::Gfx::GetDeviceCallCounts(device)->resolves;
    };
    game.afterFrame = [&] {
        if (!inPlay || !playing())
            return;
        ++framesInPlay;
        if (Vask::GetThreadAllocationCount() != allocations)
            allocating.push_back(game.FrameCount());
        mostResolves = std::max(mostResolves, Vask::Gfx::GetDeviceCallCounts(device)->resolves - resolves);
    };
    PlaythroughPlayer player(game);
    player.pictureFolder = SOURCE;
    EXPECT_TRUE(player.Play(steps));
    game.beforeFrame = nullptr;
    game.afterFrame = nullptr;

    EXPECT_GT(framesInPlay, 100);
    std::string frames;
    for (const int64_t frame : allocating)
        frames += " " + std::to_string(frame);
    EXPECT_TRUE(allocating.empty()) << allocating.size() << " frames in play allocate:" << frames;
    EXPECT_GT(mostResolves, 0u) << "Present resolves the picture";
    EXPECT_LE(mostResolves, MOST_RESOLVES_A_FRAME);
    // Every target is drawn with a depth surface of its own sample count.
    const std::string log = game.LogText();
    EXPECT_EQ(log.find("WARNING: Graphics"), std::string::npos) << log.substr(log.find("WARNING: Graphics"), 200);
}

}  // namespace
