#pragma once
// A test that writes level files from the level writer's text into a data
// folder of its own and runs the real level on them, with the real terrain
// world through the world server.
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "GameTestSupport.h"
#include "MeshSystem/Model.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"
#include "SwdLevelText.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace GameTest {

class LevelFolderTest : public ::testing::Test {
protected:
    // The object classes, the world's creator and server, and "g_levelsdir"
    // pointing at the data folder's levels.
    void SetUp() override
    {
        Vask::RestoreObjectClassRegistry();
        Vask::Collision::Init();
        Vask::InstallTerrainWorldCreator();
        server = std::make_unique<Vask::WorldServer>();
        levels = Vask::FindConVar("g_levelsdir");
        ASSERT_NE(levels, nullptr);
        levels->SetString((data.Path("Levels") + "/").c_str());
    }
    // Called last by a test's own tear-down, after the level is gone.
    void TearDown() override
    {
        level.reset();
        sound.reset();
        if (audio)
            Vask::UseLoopbackAudio(0);
        Vask::Model::ReleaseAll();
        server.reset();
        Vask::g_WorldCreatorSource.Install(nullptr);
        levels->SetString("Levels\\");
    }

    // The sound manager on the loopback device with the game's bank (the
    // templates find their sounds in it: start it before they load).
    void StartSoundBank()
    {
        ASSERT_TRUE(Vask::UseLoopbackAudio(22050));
        audio = true;
        sound = std::make_unique<Vask::SoundManager>();
        ASSERT_TRUE(sound->Initialize(nullptr, 0, 255));
        ASSERT_EQ(sound->LoadBank("Sounds\\basesoundsfx.vaskvs"), 0);
    }

    // Writes "Levels/<name>/<name>.swd" from the level text.
    void WriteLevel(const std::string& name, const std::string& text)
    {
        std::istringstream in(text);
        Vask::Tools::SwdLevel written;
        std::string error;
        ASSERT_TRUE(Vask::Tools::ParseLevelText(in, written, error)) << error;
        std::filesystem::create_directories(data.Path("Levels/" + name));
        ASSERT_TRUE(Vask::Tools::SaveSwd(written, data.Path("Levels/" + name + "/" + name + ".swd").c_str(), error))
            << error;
    }

    // Writes "Levels/<name>/<name>.swd" from the text and loads the level.
    void LoadLevelText(const std::string& name, const std::string& text)
    {
        WriteLevel(name, text);
        ASSERT_FALSE(HasFatalFailure());
        level = std::make_unique<Vask::Level>();
        ASSERT_TRUE(level->Load(name.c_str(), true));
    }

    // The item families and the built data's weapon, item and actor
    // templates under the file key; their unloading, after the level.
    void LoadCombatTemplates(uint32_t fileKey)
    {
        Vask::RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers", "Actors"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(Vask::LoadTemplateFile(fileKey, path.c_str())) << path;
        }
    }
    void UnloadCombatTemplates(uint32_t fileKey)
    {
        level.reset();
        Vask::g_ActorCombatLink.Install(nullptr);
        Vask::ObjectTemplateManager::UnloadFileInAll(fileKey);
        Vask::UnregisterItemTemplateFamilies();
    }

    // Updates the level in steps of the given length for the seconds.
    void Run(float seconds, float step)
    {
        for (float t = 0.0f; t < seconds; t += step) {
            now += step;
            level->Update(now, step);
        }
    }

    Vask::BaseCombatActor* Actor(const char* name) const { return FindCombatActor(*level, name); }

    DataFolder data;
    std::unique_ptr<Vask::WorldServer> server;
    Vask::ConVar* levels = nullptr;
    std::unique_ptr<Vask::Level> level;
    std::unique_ptr<Vask::SoundManager> sound;
    bool audio = false;
    float now = 0.0f;
};

}  // namespace GameTest
