#pragma once
// The demo level as the game loads it, for the tests that watch its AI: the
// real Level on the real terrain world with the actors' templates, the AI
// started through the application's link and the level's real AI manager.
// A fixture chooses the brains through BrainMaker (null: the game's own).
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/brain/NPCBrain.h"
#include "Collision/Collision.h"
#include "Core/MemoryStreamReader.h"
#include "Core/Random.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "Game/fixtures/Door.h"
#include "Game/GameTestSupport.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "MeshSystem/Model.h"
#include "Physics/ActorPhysics.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AITest {

class DemoLevelFixture : public ::testing::Test {
protected:
    virtual Vask::AIBrainMaker* BrainMaker() { return nullptr; }
    // Template files a fixture needs beyond the actors', loaded before the
    // level.
    virtual void LoadMoreTemplates() {}
    // The magazines' and weapons' templates (the magazines first: a weapon
    // takes its rounds' kind from its magazine), so that packs give guns.
    static void LoadWeaponTemplates()
    {
        Vask::RegisterTemplateFamilies();
        ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Magazines.vaskvs"));
        ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    }
    // A level loaded from a saved game, after its load and with its timers
    // restarted at `now`; none when the load fails.
    template <class Data>
    static std::unique_ptr<Vask::Level> LoadSavedLevel(const Data& saved, float now)
    {
        auto loaded = std::make_unique<Vask::Level>();
        Vask::MemoryStreamReader reader(saved);
        if (!loaded->LoadState(&reader))
            return nullptr;
        loaded->AfterLoad();
        loaded->RestartTimers(now);
        return loaded;
    }
    // The AI manager of a level loaded from a save, its timers rebased and
    // its next tick an ordinary one; null when the level has none.
    static Vask::AIManager* RestartLoadedAI(Vask::Level& loaded)
    {
        auto* ai = dynamic_cast<Vask::AIManager*>(loaded.GetAIManager());
        if (ai) {
            ai->RebaseLoadedTimers();
            ai->SetFlags(Vask::AI_FLAG_JUST_LOADED, false);
        }
        return ai;
    }

    // The game goes on from a save: the saved level loaded at `now`, its AI
    // restarted, in the place of the running one.
    void GoOnFromTheSave(const std::vector<uint8_t>& saved)
    {
        auto loaded = LoadSavedLevel(saved, now);
        ASSERT_NE(loaded, nullptr) << log->Text();
        Vask::AIManager* again = RestartLoadedAI(*loaded);
        ASSERT_NE(again, nullptr);
        level = std::move(loaded);
        manager = again;
    }

    // Each case starts the random generator afresh, so that what it draws
    // does not hang on the cases run before it in the same program.
    void SetUp() override
    {
        Vask::SeedRandom(1);
        Vask::RestoreObjectClassRegistry();
        Vask::Collision::Init();
        Vask::InstallTerrainWorldCreator();
        server = std::make_unique<Vask::WorldServer>();
        ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        Vask::MarkPlayerTemplates();
        LoadMoreTemplates();
        if (Vask::AIBrainMaker* maker = BrainMaker())
            Vask::g_AIBrainMaker.Install(maker);
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        Vask::GetGameAILink()->StartupAI();
        level = std::make_unique<Vask::Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        level.reset();
        Vask::GetGameAILink()->SetCheatFlag(Vask::AI_DEBUG_DISABLE_AI, "");
        Vask::GetGameAILink()->ShutdownAI();
        if (BrainMaker())
            Vask::g_AIBrainMaker.Install(nullptr);
        Vask::ObjectTemplateManager::UnloadAllManagers();
        Vask::Model::ReleaseAll();
        server.reset();
        Vask::g_WorldCreatorSource.Install(nullptr);
        Vask::g_fAITime = 0.0f;
    }

    Vask::BaseEntity* Object(const char* name) const
    {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (std::string(level->GetObject(i)->GetName()) == name)
                return level->GetObject(i);
        return nullptr;
    }
    // The brain of the NPC of that name, or null.
    Vask::NPCBrain* Brain(const char* name) const
    {
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i)
            if (std::string(manager->GetBrain(i)->GetName()) == name)
                return dynamic_cast<Vask::NPCBrain*>(manager->GetBrain(i));
        return nullptr;
    }
    // The floors of the yard and the house are the terrain's, which a level
    // gets only with a render server: an NPC that is to walk stands on the
    // floor's height without gravity.
    static void StandWithoutGravity(Vask::NPCBrain* brain)
    {
        auto* actor = static_cast<Vask::BaseActor*>(brain->GetGameEntity());
        actor->GetActorPhysics().m_dwFlags &= ~Vask::ACTOR_GRAVITY;
        Vask::Vec3 at = actor->GetModelNode().m_vPosition;
        at.y = 0.0f;
        actor->SetPosition(at, nullptr);
    }
    // The farmer, a villager, made the level's player and known to the AI
    // as such, out of gravity's way; null without him.
    Vask::BaseActor* FarmerAsPlayer()
    {
        auto* farmer = dynamic_cast<Vask::BaseActor*>(Object("Farmer"));
        if (!farmer)
            return nullptr;
        farmer->GetActorPhysics().m_dwFlags &= ~Vask::ACTOR_GRAVITY;
        level->SetPlayer(farmer);
        manager->InitPlayer();
        return farmer;
    }
    // Gives the brain an idle job of nothing but smoking (no patrol point,
    // idle animation, talk or anchor), one smoke every 2 s: his first
    // choice may come before his relaxed fire policy is in place, when a
    // smoke does not start, and he soon tries again. False when the job
    // does not start.
    static bool RunSmokersJob(Vask::NPCBrain* brain)
    {
        Vask::CustomParams job;
        for (const char* key : {"Can Patrol Point", "Can idle animation", "Can Speak", "Can use anchors"})
            Vask::AddIntParam(job, key, 0);
        Vask::AddFloatParam(job, "Smoke interval", 2.0f);
        brain->GetTasks().RemoveAll(true);
        return brain->RunIdleTask(&job);
    }
    // The smokers' cigarette on the actor's model: hung at the right
    // hand's "hand" point, hidden or in sight.
    enum class Cigarette { None, Hidden, InHand };
    static Cigarette CigaretteOf(Vask::BaseActor* actor)
    {
        Vask::ModelNode& model = actor->GetModelNode();
        const int32_t hand = model.FindAttachPoint("hand");
        for (const Vask::ModelNode* child = model.GetFirstAttached(); child; child = child->GetNextAttached()) {
            const Vask::Model* loaded = child->m_Model.GetLoadedModel();
            std::string name = loaded ? loaded->GetName() : "";
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name.find("cigarette") != std::string::npos)
                return child->GetAttachIndex() == hand && hand >= 0 && !child->IsHidden() ? Cigarette::InHand
                                                                                         : Cigarette::Hidden;
        }
        return Cigarette::None;
    }
    // The study's door to the hall, which the level locks, unlocked: no
    // way of the AI leads through a locked door.
    void UnlockTheStudyDoor()
    {
        for (int32_t i = 0; i < level->Doors().GetDoorCount(); ++i)
            if (level->Doors().GetDoor(i)->IsLocked())
                level->Doors().GetDoor(i)->Unlock(false);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            now += 1.0f / 30.0f;
            level->Update(now, 1.0f / 30.0f);
        }
    }
    // Frames until the test holds, at most the seconds.
    template <class Test>
    bool FramesUntil(Test test, float seconds)
    {
        for (float t = 0.0f; t < seconds && !test(); t += 1.0f / 30.0f)
            Frames(1);
        return test();
    }

    // The level loaded afresh, for the next case of a table; its clock
    // starts again before the set-up's first frames.
    void StartAgain()
    {
        TearDown();
        now = 0.0f;
        SetUp();
    }

    GameTest::DataFolder data;
    std::unique_ptr<Vask::WorldServer> server;
    std::unique_ptr<VaskTest::LogCapture> log;
    std::unique_ptr<Vask::Level> level;
    Vask::AIManager* manager = nullptr;
    float now = 0.0f;
};

}  // namespace AITest
