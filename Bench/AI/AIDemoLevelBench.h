#pragma once
// The demo level with its AI for the AI benchmarks, started as the game
// starts it on the data the build lays out: the file system rooted in the
// build's data, the actor templates, the AI's start-up and the level with
// the villager as its player. Released within a benchmark's run: other
// benchmarks of the program release every model, which a level kept until
// the program's exit would still point at.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"

#include <filesystem>
#include <memory>
#include <string>

namespace AIBench {

struct DemoLevel {
    DemoLevel()
    {
        std::error_code ec;
        const std::filesystem::path before = std::filesystem::current_path(ec);
        std::filesystem::current_path(VASK_TEST_BIN_DIR, ec);
        started = Vask::VFS_Init();
        std::filesystem::current_path(before, ec);
        root = std::make_unique<Vask::RootServer>();
        root->SetPathAlias("scripts", "Scripts\\");
        Vask::RestoreObjectClassRegistry();
        Vask::Collision::Init();
        Vask::InstallTerrainWorldCreator();
        server = std::make_unique<Vask::WorldServer>();
        if (!Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"))
            return;
        Vask::MarkPlayerTemplates();
    }
    // Loads the level once the caller has installed its brain maker.
    bool Load()
    {
        Vask::GetGameAILink()->StartupAI();
        level = std::make_unique<Vask::Level>();
        if (!level->Load("Demo", true))
            return false;
        manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (std::string(level->GetObject(i)->GetName()) == "Farmer")
                player = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
        if (!manager || !player)
            return false;
        level->SetPlayer(player);
        manager->InitPlayer();
        return true;
    }
    ~DemoLevel()
    {
        level.reset();
        Vask::GetGameAILink()->ShutdownAI();
        Vask::ObjectTemplateManager::UnloadAllManagers();
        Vask::Model::ReleaseAll();
        server.reset();
        Vask::g_WorldCreatorSource.Install(nullptr);
        root.reset();
        if (started)
            Vask::VFS_Shutdown();
    }

    bool started = false;
    std::unique_ptr<Vask::RootServer> root;
    std::unique_ptr<Vask::WorldServer> server;
    std::unique_ptr<Vask::Level> level;
    Vask::AIManager* manager = nullptr;
    Vask::BaseActor* player = nullptr;
};

}  // namespace AIBench
