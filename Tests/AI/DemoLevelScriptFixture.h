#pragma once
// The AI's script tables on the demo level as the game runs them: a script
// host with the script modules bound, the level's own tables registered
// before it loads, the real AI manager registering "AI" as it starts, and
// the NPC brains the game makes.
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "DemoLevelFixture.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Core/Random.h"
#include "Physics/ActorPhysics.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace AITest {

using namespace Vask;

class DemoLevelScriptFixture : public DemoLevelFixture {
protected:
    void SetUp() override
    {
        RestoreObjectClassRegistry();
        Collision::Init();
        InstallTerrainWorldCreator();
        server = std::make_unique<WorldServer>();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        MarkPlayerTemplates();
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        SeedRandom(1);
        host = std::make_unique<ScriptHost>();
        RegisterScriptModules();
        GetGameAILink()->StartupAI();
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("Demo", true));
        manager = dynamic_cast<AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        Frames(3);
    }
    void TearDown() override
    {
        DemoLevelFixture::TearDown();
        UnregisterScriptModules();
        host.reset();
    }

    // The items' templates loaded, and the agent made the level's player.
    BaseCombatActor* MakeTheAgent()
    {
        RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            EXPECT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, path.c_str())) << path;
        }
        level->CreatePlayer(nullptr, nullptr);
        return dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    }

    // The value of a Lua expression as text ("nil" for nil).
    std::string Eval(const std::string& expression)
    {
        host->SetTable(nullptr);
        host->DoString(("EVAL_RESULT = \"<error>\" EVAL_RESULT = tostring((" + expression + "))").c_str());
        lua_State* L = host->GetState();
        lua_pushstring(L, "EVAL_RESULT");
        lua_gettable(L, LUA_GLOBALSINDEX);
        const char* text = lua_tostring(L, -1);
        std::string result = text ? text : "<none>";
        lua_settop(L, 0);
        return result;
    }
    void Run(const std::string& code)
    {
        host->SetTable(nullptr);
        host->DoString(code.c_str());
    }

    std::unique_ptr<ScriptHost> host;
};

}  // namespace AITest
