// The game layer's readers of a level and of a saved game, on the demo
// level as the game loads it (the real Level on the real terrain world with
// the demo's templates and the AI started), from the data the main build
// lays out (VASK_MAIN_BIN_DIR). The demo's level file is read through the
// Level (its entities, items, tag and anchor points, triggers, sounds,
// mission, waypoints); a saved game of the demo (the level with its
// objects, the actors, the AI's records, then the HUD's chunk and the
// difficulty, as the game writes its saves) is read as the game reads a
// save. What loads plays a second of frames. While these run, the file
// system's loose files are a folder of links to the built data, in which
// the level file is the mutant's.
#include "MutationRun.h"

#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "Base/Log.h"
#include "Client/App.h"
#include "Collision/Collision.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <filesystem>
#include <memory>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;
namespace fs = std::filesystem;

constexpr float GAME_FRAME = 1.0f / 25.0f;
const char* const DEMO_LEVEL_FILE = "Levels/Demo/Demo.swd";

// The folder of links to the built data, made once: a link for each entry
// of the build's program folder, but a folder of links for the demo
// level's folder, whose level file is a copy of its own.
std::string DemoGameFolder()
{
    static const std::string folder = [] {
        const fs::path bin = VASK_MAIN_BIN_DIR;
        const fs::path game = FilePath("game");
        std::error_code ec;
        fs::create_directories(game / "Levels" / "Demo", ec);
        for (const auto& entry : fs::directory_iterator(bin, ec))
            if (entry.path().filename() != "Levels")
                fs::create_directory_symlink(entry.path(), game / entry.path().filename(), ec);
        for (const auto& entry : fs::directory_iterator(bin / "Levels", ec))
            if (entry.path().filename() != "Demo")
                fs::create_symlink(entry.path(), game / "Levels" / entry.path().filename(), ec);
        for (const auto& entry : fs::directory_iterator(bin / "Levels" / "Demo", ec))
            if (entry.path().filename() != "Demo.swd")
                fs::create_symlink(entry.path(), game / "Levels" / "Demo" / entry.path().filename(), ec);
        return game.string();
    }();
    return folder;
}

const Bytes& DemoLevelFile()
{
    static const Bytes level = ReadFile(std::string(VASK_MAIN_BIN_DIR) + "/" + DEMO_LEVEL_FILE);
    return level;
}

void PutDemoLevelFile(const Bytes& file)
{
    WriteFile(std::string("game/") + DEMO_LEVEL_FILE, file);
}

// The file system's loose files in the folder: the working folder while it
// starts, as the game starts it; the run's own folder stays reachable by
// absolute names.
void RootFileSystemIn(const std::string& folder)
{
    VFS_Shutdown();
    std::error_code ec;
    const fs::path previous = fs::current_path(ec);
    fs::current_path(folder, ec);
    VFS_Init();
    fs::current_path(previous, ec);
    VFS_AddUserFolder(fs::path(FilePath(".")).parent_path().c_str());
}

// The demo game's servers and templates, set up for the entries of this
// file and taken down when each ends.
struct DemoGame {
    std::unique_ptr<WorldServer> worlds;
};
DemoGame* g_pDemoGame = nullptr;

void EnterDemoGame()
{
    if (g_pDemoGame)
        return;
    g_pDemoGame = new DemoGame();
    ASSERT_FALSE(DemoLevelFile().empty()) << "the demo level is not built in " << VASK_MAIN_BIN_DIR;
    Server();
    PutDemoLevelFile(DemoLevelFile());
    RootFileSystemIn(DemoGameFolder());
    RestoreObjectClassRegistry();
    Collision::Init();
    InstallTerrainWorldCreator();
    g_pDemoGame->worlds = std::make_unique<WorldServer>();
    RegisterTemplateFamilies();
    for (const char* file : {"Magazines", "Weapons", "Equipment", "Containers", "Props", "Vehicles", "Actors"}) {
        const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
        EXPECT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, path.c_str())) << path;
    }
    MarkPlayerTemplates();
    GetRootServer()->SetPathAlias("scripts", "Scripts\\");
    GetGameAILink()->StartupAI();
}

void LeaveDemoGame()
{
    if (!g_pDemoGame)
        return;
    GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, "");
    GetGameAILink()->ShutdownAI();
    ObjectTemplateManager::UnloadAllManagers();
    delete g_pDemoGame;
    g_pDemoGame = nullptr;
    g_WorldCreatorSource.Install(nullptr);
    PutDemoLevelFile(DemoLevelFile());
    RootFileSystemIn(fs::path(FilePath(".")).parent_path().string());
}

// A second of the level's frames, from its clock's start.
void PlayASecond(Level& level)
{
    float now = 0.0f;
    for (int frame = 0; frame < 25; ++frame) {
        now += GAME_FRAME;
        level.Update(now, GAME_FRAME);
    }
}

// The level loaded once, with the leak check looking away from the driver:
// the load draws each of the level's programs once, clipped to nothing, and
// the driver keeps what it builds for them to the end; the mutants' loads
// find them built.
void BuildTheDriversPrograms()
{
    __lsan::ScopedDisabler driverAllocations;
    auto level = std::make_unique<Level>();
    level->Load("Demo", true);
}

// --- the level file, read through the Level --------------------------------------------

std::vector<Bytes> LevelFileSeeds()
{
    EnterDemoGame();
    BuildTheDriversPrograms();
    return {DemoLevelFile()};
}

bool LoadGameLevelFile(const Bytes& file)
{
    EnterDemoGame();
    PutDemoLevelFile(file);
    auto level = std::make_unique<Level>();
    const bool loaded = level->Load("Demo", true);
    if (loaded) {
        level->CreatePlayer(nullptr, nullptr);
        PlayASecond(*level);
    }
    return loaded;
}

const Registration gameLevelFile{{"GameLevelFile", LevelFileSeeds, LoadGameLevelFile, 100, nullptr, nullptr, LeaveDemoGame}};

// --- the saved game ---------------------------------------------------------------------------

// A save as the game writes it: the level's state, then the HUD's chunk
// with the difficulty.
Bytes SaveOf(Level& level)
{
    MemoryStreamWriter writer;
    if (!level.SaveState(&writer))
        return {};
    writer.BeginChunk(SAVE_HUD_CHUNK);
    GameUI::SaveHudState(writer);
    writer.WriteUInt32(1);
    writer.EndChunk();
    return writer.GetData();
}

// The demo with its agent after a second of play, with a map marker and a
// message on the HUD.
std::vector<Bytes> SavedGameSeeds()
{
    EnterDemoGame();
    BuildTheDriversPrograms();
    auto level = std::make_unique<Level>();
    if (!level->Load("Demo", true))
        return {};
    level->CreatePlayer(nullptr, nullptr);
    if (AIManagerBase* ai = level->GetAIManager())
        ai->InitPlayer();
    PlayASecond(*level);
    GameUI::GetHud().AddMapMarker(Vec3{10.0f, 0.0f, -20.0f}, 0x800000, 150.0f, 2);
    GameUI::GetHud().AddSmallMessage("the yard", 0xFFFFFFFFu, 5.0f);
    const Bytes save = SaveOf(*level);
    ClearPointerRegistries();
    return {save};
}

// Read as the game reads a save: the level's state, the HUD's chunk and the
// difficulty; a level that loads plays on.
bool LoadSavedGame(const Bytes& file)
{
    EnterDemoGame();
    WriteFile("mutant.demossv", file);
    FileStreamReader reader;
    if (!reader.Open(FilePath("mutant.demossv").c_str()))
        return false;
    auto level = std::make_unique<Level>();
    bool loaded = level->LoadState(&reader) && reader.BeginChunk() && reader.ChunkTag() == SAVE_HUD_CHUNK;
    if (loaded) {
        level->AfterLoad();
        GameUI::LoadHudState(reader);
        bool ok = false;
        reader.ReadUInt32(&ok);
        reader.EndChunk();
        level->RestartTimers(0.0f);
    }
    ClearPointerRegistries();
    ClearSaveIds();
    reader.Close();
    if (loaded)
        PlayASecond(*level);
    return loaded;
}

const Registration savedGame{{"SavedGame", SavedGameSeeds, LoadSavedGame, 150, nullptr, nullptr, LeaveDemoGame}};

}  // namespace

}  // namespace MutationRun
