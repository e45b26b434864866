// What the settings program saves, the game uses from its next start: the
// settings written by the program's own code between two starts of the real
// game, and read back from the running game's window, render server, sound
// manager and console variables.
#include "Core/ConVar.h"
#include "PlayedGame.h"
#include "RenderSystem/RenderServer.h"
#include "Setup/SetupSettings.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PlayedGameTest::PlayedGame;

// The console variables the settings set, put back as they were when the
// test ends: other suites of the program start games without these keys.
class KeptConVars {
public:
    explicit KeptConVars(std::vector<std::string> names) : m_Names(std::move(names))
    {
        for (const std::string& name : m_Names)
            m_Values.push_back(Vask::GetConVarFloat(name.c_str(), 0.0f));
    }
    ~KeptConVars()
    {
        for (size_t i = 0; i < m_Names.size(); ++i)
            Vask::SetConVarFloat(m_Names[i].c_str(), m_Values[i]);
    }

private:
    std::vector<std::string> m_Names;
    std::vector<float> m_Values;
};

struct SeenSettings {
    int width = 0;
    int height = 0;
    uint32_t maxTextureSize = 0;
    int textureFilter = 0;
    int shadows = 0;
    int shadowMapSize = 0;
    int grassDetail = 0;
    float grassDistance = 0.0f;
    bool receiveShadows = false;
    bool soundServer = false;
    float masterVolume = 0.0f;
    float musicVolume = 0.0f;
};

// Starts the game, lets it run a few frames and reads what it uses.
SeenSettings StartAndSee(PlayedGame& game)
{
    game.UseFixedClock();
    game.Start();
    game.FramesFor(0.2f);
    SeenSettings seen;
    SDL_GetWindowSize(Vask::Os::GetSdlWindow(game.app->GetWindow()), &seen.width, &seen.height);
    Vask::RenderServer* render = game.app->GetRenderServer();
    EXPECT_EQ(render->GetWidth(), static_cast<uint32_t>(seen.width));
    EXPECT_EQ(render->GetHeight(), static_cast<uint32_t>(seen.height));
    render->GetTextureOption(Vask::TEXTURE_OPTION_MAX_SIZE, &seen.maxTextureSize);
    seen.textureFilter = Vask::GetConVarInt("r_tex_filter", -1);
    seen.shadows = Vask::GetConVarInt("r_shadows", -1);
    seen.shadowMapSize = Vask::GetConVarInt("r_shadowmapsize", -1);
    seen.grassDetail = Vask::GetConVarInt("r_grassdetail", -1);
    seen.grassDistance = Vask::GetConVarFloat("r_grassdist", -1.0f);
    seen.receiveShadows = game.app->GetReceiveShadows();
    if (Vask::SoundManager* sound = game.app->GetSoundManager()) {
        seen.masterVolume = sound->GetMasterVolume();
        if (Vask::SoundServer* server = sound->GetServer()) {
            seen.soundServer = true;
            seen.musicVolume = server->GetStreamVolume();
        }
    }
    game.Stop();
    return seen;
}

TEST(SettingsProgram, WhatItSavesTheGameUsesAtItsNextStart)
{
    const KeptConVars kept({"r_tex_filter", "r_shadows", "r_shadowmapsize", "r_shadowvolumes", "r_detshadow",
                            "r_grassdetail", "r_grass", "r_grassdist"});
    PlayedGame game;
    // The game's first start, on the fixture's 640 x 480 window.
    const SeenSettings first = StartAndSee(game);
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);

    // The settings program, as it runs: its defaults, the file over them,
    // the player's changes on its pages, the save after OK.
    Vask::Setup::SetupSettings settings;
    settings.SetDefaults();
    ASSERT_TRUE(settings.Load(game.SettingsFile().c_str()));
    EXPECT_EQ(settings.modeWidth, 640);
    settings.modeWidth = 800;
    settings.modeHeight = 600;
    settings.modeWindowed = true;
    settings.textureQuality = 0;
    settings.textureFilter = 2;
    settings.shadowQuality = 0;
    settings.recieveShadows = false;
    settings.grassDensity = 0;
    settings.grassViewDist = 1;
    settings.sndVolume = 40;
    settings.musicVolume = 30;
    ASSERT_TRUE(settings.Save(game.SettingsFile().c_str()));

    // The next start uses them all.
    const SeenSettings next = StartAndSee(game);
    EXPECT_EQ(next.width, 800);
    EXPECT_EQ(next.height, 600);
    EXPECT_EQ(next.maxTextureSize, 256u) << "the low texture quality loads textures of at most 256";
    EXPECT_NE(first.maxTextureSize, next.maxTextureSize);
    EXPECT_EQ(next.textureFilter, 2);
    EXPECT_EQ(next.shadows, 1) << "the lowest shadow quality: simple shadows";
    EXPECT_EQ(next.shadowMapSize, 1);
    EXPECT_FALSE(next.receiveShadows);
    EXPECT_EQ(next.grassDetail, 3) << "the sparsest grass";
    EXPECT_FLOAT_EQ(next.grassDistance, 300.0f);
    EXPECT_FLOAT_EQ(next.masterVolume, Vask::PercentToLoudness(0.4f)) << "the effects at 40 per cent";
    EXPECT_NE(first.masterVolume, next.masterVolume);
    if (next.soundServer)
        EXPECT_FLOAT_EQ(next.musicVolume, 0.3f);
    else
        ADD_FAILURE() << "no sound device, the music's volume is not seen";
}

}  // namespace
