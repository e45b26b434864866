// The player's disguise on the demo level as the game runs it: the real
// player actor in a German officer's uniform, the demo's weapons with their
// nation codes and the real guards' brains judged by the level's camouflage
// analyzer.
#include "AI/level/AIGameLink.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AITimer.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/ZoneManager.h"
#include "AI/disguise/RiskLevelAnalyzer.h"
#include "ByteFixture.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "DemoLevelFixture.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/ActorPhysics.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/vehicles/Vehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace Vask;

class DemoLevelDisguiseTest : public AITest::DemoLevelFixture {};

TEST_F(DemoLevelDisguiseTest, AGermanUniformHidesThePlayerUntilHeCarriesABritishRifle)
{
    RegisterTemplateFamilies();
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    // The villager by the shed plays the player, so that the AI has one.
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(10);
    auto* player = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    auto* analyzer = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    ASSERT_NE(analyzer, nullptr);
    ASSERT_NE(manager->GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER), nullptr);

    // The officer's uniform, as putting on clothes leaves the actor: its
    // kind German officer. The AI takes the new form after its delay.
    player->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
    Frames(60);
    ASSERT_TRUE(manager->GetAIPlayer()->IsCamouflaged());
    EXPECT_EQ(manager->GetAIPlayer()->GetFormLevel(), ACTOR_TYPE_OFFICER);
    EXPECT_EQ(analyzer->GetPlayerFacts().formCode, static_cast<uint32_t>(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER));
    // The demo's guards are German soldiers: the German nation is the
    // level's.
    EXPECT_NE(analyzer->GetNationMask() & (1u << 2), 0u);
    const uint32_t weaponBit = 1u << DM_MOVE_WITH_OPPOSITE_WEAPON;

    // A German rifle on his shoulder gives nothing away; a British one does.
    const struct {
        const char* weapon;
        bool givesAway;
    } cases[] = {{"Rifle", false}, {"BritishRifle", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weapon);
        auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem(c.weapon, "Weapon", nullptr));
        ASSERT_NE(rifle, nullptr);
        if (BaseCombatWeapon* old = player->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER))
            old->Destroy();
        ASSERT_TRUE(player->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
        Frames(2);
        const DisguiseWeapon& shoulder = analyzer->GetPlayerFacts().shoulder;
        EXPECT_TRUE(shoulder.present);
        EXPECT_EQ(shoulder.weaponClass, WEAPON_RIFLE);
        EXPECT_EQ((analyzer->GetApplicableMethods() & weaponBit) != 0, c.givesAway);
        uint32_t messages = 0;
        EXPECT_EQ(analyzer->GetMessageMethods(&messages) && (messages & weaponBit), c.givesAway);
    }
}

// The agent as the game makes him: himself in his own British soldier's
// clothes, disguised in the officer's uniform or in civilian clothes; what
// the analyzer reads of his backpack and actions, and of a dead guard.
TEST_F(DemoLevelDisguiseTest, TheAgentIsHimselfInHisOwnClothesAndTheAnalyzerReadsHisKitAndTheDead)
{
    RegisterTemplateFamilies();
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Containers.vaskvs"));
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    // The headless level has no floor under the yard: he stands where he is
    // put, in the yard west of the gate, within the hall guard's reach.
    agent->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    agent->SetPosition(Vec3{-150.0f, 0.0f, 18.0f}, nullptr);
    manager->InitPlayer();
    Frames(10);
    AIPlayer* model = manager->GetAIPlayer();
    auto* analyzer = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    ASSERT_NE(analyzer, nullptr);
    ASSERT_EQ(agent->GetActorKind(), ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
    EXPECT_EQ(model->OwnSide(), static_cast<uint32_t>(ACTOR_NATION_BRITISH) >> 16);

    // Clothes and whether they disguise him, each taken after the AI's delay.
    const struct {
        const char* clothes;
        int32_t kind;
        bool disguised;
    } cases[] = {{"his own", ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER, false},
                 {"a German officer's", ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER, true},
                 {"a British civilian's", ACTOR_NATION_BRITISH | ACTOR_TYPE_CIVILIAN, true},
                 {"a German soldier's", ACTOR_NATION_GERMAN | ACTOR_TYPE_SOLDIER, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clothes);
        agent->SetActorKind(c.kind);
        Frames(40);
        EXPECT_EQ(model->IsCamouflaged(), c.disguised);
    }

    // In the German uniform: a backpack of the German army gives nothing
    // away, one of another side does; a medikit in use does.
    const uint32_t backpackBit = 1u << DM_BACK_PACK;
    const uint32_t medikitBit = 1u << DM_USE_MEDKIT;
    EXPECT_EQ(analyzer->PlayerConditions() & (backpackBit | medikitBit), 0u);
    auto* pack = dynamic_cast<BaseItemContainer*>(level->CreateItem("Backpack", "Container", nullptr));
    ASSERT_NE(pack, nullptr);
    if (!agent->GetBackPack()) {
        ASSERT_TRUE(agent->PutBackPack(pack));
    }
    Frames(2);
    const DisguisePlayer& facts = analyzer->GetPlayerFacts();
    EXPECT_TRUE(facts.hasBackpack);
    auto* packTemplate = const_cast<ContainerTemplate*>(agent->GetBackPack()->GetItemTemplate());
    ASSERT_NE(packTemplate, nullptr);
    EXPECT_EQ(facts.backpackCode, static_cast<uint32_t>(ACTOR_NATION_GERMAN));
    EXPECT_EQ(analyzer->PlayerConditions() & backpackBit, 0u);
    packTemplate->m_iCode = ACTOR_NATION_BRITISH;
    Frames(2);
    EXPECT_NE(analyzer->PlayerConditions() & backpackBit, 0u);
    packTemplate->m_iCode = ACTOR_NATION_GERMAN;
    agent->SetActionFlag(ACTION_FLAG_MEDIKIT, true);
    Frames(2);
    EXPECT_EQ(facts.stateFlags, ACTION_FLAG_MEDIKIT);
    EXPECT_NE(analyzer->PlayerConditions() & medikitBit, 0u);
    agent->SetActionFlag(ACTION_FLAG_MEDIKIT, false);
    agent->SetActionFlag(ACTION_FLAG_CLOTHES_STARTED, true);
    Frames(2);
    EXPECT_EQ(facts.stateFlags, ACTION_FLAG_CLOTHES_STARTED);
    EXPECT_NE(analyzer->PlayerConditions() & (1u << DM_CHANGING_COMBAT_SUIT), 0u);
    agent->SetActionFlag(ACTION_FLAG_CLOTHES_STARTED, false);

    // A guard whose judgement says the disguised agent is to be stopped
    // steps up to him when he stands within 70 (the near flag); farther
    // off, or with nothing to stop him for, he does not.
    NPCBrain* stopper = Brain("Guard1");
    ASSERT_NE(stopper, nullptr);
    const float facing = 0.0f;
    const struct {
        float away;
        bool stop;
        bool near;
    } nearCases[] = {{40.0f, true, true}, {90.0f, true, false}, {40.0f, false, false}};
    for (const auto& c : nearCases) {
        SCOPED_TRACE(c.away);
        static_cast<BaseActor*>(stopper->GetGameEntity())
            ->SetPosition(manager->GetPlayerModel()->GetPosition() + Vec3{c.away, 0.0f, 0.0f}, &facing);
        StandWithoutGravity(stopper);
        Frames(6);
        ASSERT_FALSE(stopper->KnowsPlayer());
        ActorCamouflage* state = stopper->GetCamouflage();
        bool listed = false;
        for (int32_t i = 0; i < analyzer->GetPotentialCount(); ++i)
            listed = listed || analyzer->GetPotential(i) == state;
        ASSERT_TRUE(listed);
        // The judgement as the analyzer leaves it, then the guard's next
        // check of it.
        state->needStopPlayer = c.stop ? 1 : 0;
        g_fAITime += 0.2f;
        stopper->Decamouflage().Check();
        g_fAITime -= 0.2f;
        EXPECT_EQ((stopper->GetBrainFlags() & BRAIN_NEAR_PLAYER) != 0, c.near);
    }

    // What the hall's guard judges. Hit by a shot from where the agent
    // stands, he takes that place for a sniper's: the agent is on it.
    NPCBrain* judgeBrain = Brain("Guard2");
    ASSERT_NE(judgeBrain, nullptr);
    const auto judgeNow = [&](int32_t method) {
        DisguiseJudge judge;
        judge.brain = judgeBrain;
        judge.state = judgeBrain->GetCamouflage();
        judgeBrain->GetDisguiseFacts(judge.facts);
        judge.distance = 10.0f;
        analyzer->ApplyRule(method, judge);
        return judge.state->results[method].total;
    };
    EXPECT_EQ(judgeNow(DM_SNIPER_POSITION), 0.0f);
    judgeBrain->Reactions().OnHit(Vec3{1.0f, 0.0f, 0.0f}, 0);
    DisguiseObserver hit;
    judgeBrain->GetDisguiseFacts(hit);
    ASSERT_EQ(hit.dangerPointCount, 1);
    EXPECT_LT(Distance(hit.dangerPoints[0].position, manager->GetPlayerModel()->GetPosition()), 0.5f);
    EXPECT_FLOAT_EQ(judgeNow(DM_SNIPER_POSITION), 1.0f);

    // A prisoner the agent leads: the officer, watched by the level, 30
    // away. Only while the officer follows the agent does the guard count
    // it.
    NPCBrain* officer = Brain("Officer");
    ASSERT_NE(officer, nullptr);
    const float north = 0.0f;
    static_cast<BaseActor*>(officer->GetGameEntity())
        ->SetPosition(manager->GetPlayerModel()->GetPosition() + Vec3{30.0f, 0.0f, 0.0f}, &north);
    manager->GetSenseMachine()->SetWatchActor(officer->GetGameEntity());
    manager->SetFlags(AI_FLAG_DECAMOUFLAGE_WATCH_ACTOR, true);
    EXPECT_NE(analyzer->PlayerConditions() & (1u << DM_PRISONER), 0u);
    EXPECT_EQ(judgeNow(DM_PRISONER), 0.0f);
    auto* follow = dynamic_cast<TaskFollowActor*>(officer->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
    ASSERT_NE(follow, nullptr);
    ASSERT_TRUE(follow->Setup(manager->GetPlayerCharacter(), 0.0f, 0.0f, 0.0f));
    ASSERT_NE(officer->GetTasks().PushTask(TASK_FOLLOW_ACTOR, follow), -1);
    officer->GetTasks().UpdateSchedule();
    ASSERT_EQ(officer->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);
    EXPECT_FLOAT_EQ(judgeNow(DM_PRISONER), 1.0f);

    // A dead guard's body tells when he died, by its own clock.
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    manager->ScheduleKill(guard, 1.0f, nullptr, nullptr, 0.0f, 0);
    Frames(3);
    ASSERT_GE(guard->GetBodySeconds(), 0.0f);
    const float died = g_fAITime - guard->GetBodySeconds();
    Frames(30);
    DisguiseObserver dead;
    guard->GetDisguiseFacts(dead);
    EXPECT_NEAR(dead.deathStamp, died, 0.05f);
    EXPECT_GT(dead.deathStamp, 0.0f);
}

// Who may take up following the player: a subordinate soldier of the demo
// while the player wears the soldiers' form, which orders subordinates, and
// no one else already follows him. Each case changes one thing and puts it
// back.
TEST_F(DemoLevelDisguiseTest, ASubordinateSoldierMayFollowThePlayerInTheSoldiersForm)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(2);
    NPCBrain* guard = Brain("Guard1");
    NPCBrain* hall = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(guard && hall && officer);
    const auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    ASSERT_NE(zones, nullptr);
    const int32_t soldierForm = zones->FindForm("Soldier");
    const int32_t officerForm = zones->FindForm("Officer");
    ASSERT_NE(soldierForm, -1);
    ASSERT_NE(officerForm, -1);
    AIPlayer* player = manager->GetAIPlayer();
    player->SetForm(soldierForm);
    for (NPCBrain* brain : {guard, hall, officer})
        brain->SetModeFlags(brain->GetModeFlags() | MODE_SUBORDINATE);
    ASSERT_NE(guard->GetCurrentTaskType(), -1);
    ASSERT_TRUE(manager->CanFollowPlayer(guard));

    // A follow-actor task on top of the brain, following the target.
    const auto follow = [&](NPCBrain* brain, NPCCharacter* target) {
        auto* task = dynamic_cast<TaskFollowActor*>(brain->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
        EXPECT_NE(task, nullptr);
        if (!task)
            return static_cast<TaskFollowActor*>(nullptr);
        EXPECT_TRUE(task->Setup(target, 0.0f, 0.0f, 0.0f));
        EXPECT_NE(brain->GetTasks().PushTask(TASK_FOLLOW_ACTOR, task), -1);
        brain->GetTasks().UpdateSchedule();
        EXPECT_EQ(brain->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);
        return task;
    };
    NPCCharacter* playerCharacter = manager->GetPlayerCharacter();
    ASSERT_NE(playerCharacter, nullptr);
    const struct {
        const char* name;
        std::function<void()> change, undo;
        bool may;
    } cases[] = {
        {"the level's switch off", [&] { manager->SetFlags(AI_FLAG_SUBORDINATE, false); },
         [&] { manager->SetFlags(AI_FLAG_SUBORDINATE, true); }, false},
        {"not a subordinate", [&] { guard->SetModeFlags(guard->GetModeFlags() & ~MODE_SUBORDINATE); },
         [&] { guard->SetModeFlags(guard->GetModeFlags() | MODE_SUBORDINATE); }, false},
        {"the player as an officer", [&] { player->SetForm(officerForm); }, [&] { player->SetForm(soldierForm); },
         false},
        {"sleeping", [&] { guard->SetSleeping(true); }, [&] { guard->SetSleeping(false); }, false},
        {"another follows the player", [&] { follow(hall, playerCharacter); }, [&] { hall->GetTasks().RemoveAll(true); },
         false},
        {"another follows the player, paused",
         [&] {
             if (TaskFollowActor* task = follow(hall, playerCharacter))
                 task->EnablePause(true);
         },
         [&] { hall->GetTasks().RemoveAll(true); }, true},
        {"already following the player", [&] { follow(guard, playerCharacter); },
         [&] { guard->GetTasks().RemoveAll(true); }, true},
        {"following someone else", [&] { follow(guard, static_cast<NPCCharacter*>(hall->GetCharacter())); },
         [&] { guard->GetTasks().RemoveAll(true); }, false},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(manager->CanFollowPlayer(guard), c.may) << c.name;
        c.undo();
    }
    // An officer never follows; a brain without tasks neither (the
    // guard's went with the last case).
    EXPECT_FALSE(manager->CanFollowPlayer(officer));
    ASSERT_EQ(guard->GetCurrentTaskType(), -1);
    EXPECT_FALSE(manager->CanFollowPlayer(guard));
    EXPECT_FALSE(manager->CanFollowPlayer(nullptr));
}

// The yard guard armed, as the game starts him, and the agent in the
// officer's uniform: the guard's decision weighs the agent's state, so a
// guard who sees the disguised agent close before him keeps his round; the
// knife drawn before his eyes gives the agent away, and the guard fights.
class DemoLevelUnmaskTest : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, path.c_str())) << path;
        }
    }
    void TearDown() override
    {
        GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
        AITest::DemoLevelFixture::TearDown();
        UnregisterItemTemplateFamilies();
    }
};

TEST_F(DemoLevelUnmaskTest, AGuardWhoSeesTheDisguisedAgentKeepsHisRoundUntilTheKnifeGivesHimAway)
{
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    agent->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    // In the yard west of the gate, in line with the crate under the lamp.
    agent->SetPosition(Vec3{-150.0f, 0.0f, 0.0f}, nullptr);
    manager->InitPlayer();
    // Hidden from the AI's eyes while he changes: the yard guard's round
    // looks over his start, and he would know the agent in his own clothes.
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "1");
    Frames(10);
    AIPlayer* model = manager->GetAIPlayer();
    const auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    ASSERT_TRUE(model && zones);
    // The officer's clothes, long enough ago that changing them tells
    // nothing any more.
    agent->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
    Frames(40);
    model->SetForm(zones->FindForm("Officer"));
    Frames(100);
    ASSERT_TRUE(model->IsCamouflaged());
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");

    // The yard guard 15 before the agent, facing him.
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(guard->TestState(TEST_ARMED));
    const float towardTheAgent = 1.5707963f;
    static_cast<BaseActor*>(guard->GetGameEntity())
        ->SetPosition(model->GetPosition() + Vec3{15.0f, 0.0f, 0.0f}, &towardTheAgent);
    StandWithoutGravity(guard);
    const auto task = [&] {
        const int32_t type = guard->GetCurrentTaskType();
        return std::string(type < 0 ? "-" : guard->GetTasks().GetTaskName(type));
    };

    // The weight by which the AI manager keeps its nearest brains awake:
    // the top task's coefficient, less by what he knows of the enemy, and
    // less again (0.95) while he can see through the disguise.
    const auto weight = [&](float seeThrough) {
        const TaskTypeRecord* record = TaskRecordOf(guard->GetCurrentTaskType());
        const float mark = static_cast<float>(std::max(0, guard->GetEnemyInformation().GetMark()));
        return (record ? record->disableCoeff : 1.0f) * seeThrough * (1.0f - 0.15f * std::min(1.0f, mark / 7.0f));
    };

    // He sees the officer and knows where he stands, but not who he is.
    Frames(30);
    EXPECT_NE(guard->GetKnowledgeFlags() & EI_SEE, 0u);
    EXPECT_FALSE(guard->KnowsPlayer());
    EXPECT_EQ(task(), "TASK_PATROL");
    EXPECT_FLOAT_EQ(guard->GetDisableWeight(), weight(1.0f));

    // The knife in hands, within its reach of him: seen through at once.
    auto* knife = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Knife", "Weapon", nullptr));
    ASSERT_NE(knife, nullptr);
    if (BaseCombatWeapon* old = agent->TakeWeaponFromSlot(WEAPON_SLOT_KNIFE))
        old->Destroy();
    ASSERT_TRUE(agent->PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife));
    agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0);
    Frames(30);
    EXPECT_TRUE(guard->KnowsPlayer());
    EXPECT_EQ(task(), "TASK_SMART_FIGHT");
    EXPECT_FLOAT_EQ(guard->GetDisableWeight(), weight(0.95f));
}


// The demo's runabout, closed (or, with openKind, of a kind without a
// roof), and the agent in the officer's uniform beside it, disguised; the
// level's first guard.
class DemoLevelRunaboutTest : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Vehicles.vaskvs"));
        if (openKind) {
            auto* kind = static_cast<VehicleTemplate*>(
                GetVehicleTemplateManager().FindTemplate(FAMILY_VEHICLE, "runabout"));
            ASSERT_NE(kind, nullptr);
            kind->m_bClosed = false;
        }
    }
    void StartAsOfficer()
    {
        runabout = nullptr;
        guard = nullptr;
        level->CreatePlayer(nullptr, nullptr);
        agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
        ASSERT_NE(agent, nullptr);
        agent->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        manager->InitPlayer();
        agent->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
        Frames(60);
        ASSERT_TRUE(manager->GetAIPlayer()->IsCamouflaged());
        analyzer = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
        ASSERT_NE(analyzer, nullptr);
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            BaseEntity* object = level->GetObject(i);
            if (!runabout)
                runabout = dynamic_cast<Vehicle*>(object);
            if (auto* actor = dynamic_cast<BaseCombatActor*>(object); actor && actor != agent && !guard)
                guard = actor;
        }
        ASSERT_TRUE(runabout && guard);
    }
    bool openKind = false;
    BaseCombatActor* agent = nullptr;
    CamouflageAnalyzer* analyzer = nullptr;
    Vehicle* runabout = nullptr;
    BaseCombatActor* guard = nullptr;
};

// With a guard's body hidden in the closed runabout, the agent driving it
// gives nothing away by the body; in an open one he does. The AI goes by
// the vehicle's own flag, which it takes from its kind when it is placed:
// a kind changed afterwards does not open a runabout already standing.
TEST_F(DemoLevelRunaboutTest, ABodyInTheClosedRunaboutIsNotSeenAndInTheOpenOneItIs)
{
    const uint32_t bodyDrive = 1u << DM_BODY_DRIVE;
    const struct {
        const char* what;
        bool openKind;
        bool kindOpenedAfter;
        bool closed;
    } cases[] = {
        {"closed", false, false, true},
        {"its kind made open after it was placed", false, true, true},
        {"of an open kind", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.openKind != openKind) {
            openKind = c.openKind;
            StartAgain();
        }
        if (!level->GetPlayer()) {
            StartAsOfficer();
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(runabout->IsClosed(), c.closed);
            EXPECT_FALSE(runabout->HideBody(guard)) << "only a body";
            guard->ReceiveHit(TAG_HEAD, HIT_KILL_ORDER, 1.0f, 6000.0f, nullptr, nullptr, HIT_BY_PLAYER);
            ASSERT_TRUE(guard->GetStateFlags() & ACTOR_DOWN);
            ASSERT_TRUE(runabout->HideBody(guard));
            EXPECT_FALSE(runabout->HideBody(guard)) << "once";
            EXPECT_EQ(runabout->GetHiddenBodyCount(), 1);
            EXPECT_EQ(guard->GetNode()->GetWorld(), nullptr) << "out of sight";
            ASSERT_TRUE(runabout->Enter(agent));
            Frames(120);
            ASSERT_EQ(runabout->GetDriver(), agent);
        }
        if (c.kindOpenedAfter)
            static_cast<VehicleTemplate*>(runabout->GetTemplate())->m_bClosed = false;
        Frames(2);
        const DisguisePlayer& facts = analyzer->GetPlayerFacts();
        EXPECT_TRUE(facts.inVehicle);
        EXPECT_EQ(facts.vehicleClosed, c.closed);
        ASSERT_EQ(facts.passengerCount, 1);
        EXPECT_EQ(facts.passengers[0], guard);
        EXPECT_EQ((analyzer->PlayerConditions() & bodyDrive) != 0, !c.closed);
    }
}


// The game saved with the agent at the runabout's wheel and a guard's body
// hidden in it loads with both where they were, and the AI reads them
// again. A save from before vehicles hid bodies (no passengers' record
// after the runabout's own, whose flags have no closed bit) loads with the
// agent at the wheel and the runabout closed as its kind is; one whose
// record counts more passengers than a vehicle holds is refused.
TEST_F(DemoLevelRunaboutTest, ASaveKeepsTheBodyInTheRunaboutAndOlderSavesLoad)
{
    StartAsOfficer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string guardName = guard->GetName();
    const std::string runaboutName = runabout->GetName();
    const auto save = [this] {
        MemoryStreamWriter writer;
        EXPECT_TRUE(level->SaveState(&writer)) << log->Text();
        return writer.GetData();
    };
    const auto find = [](const std::vector<uint8_t>& data, const VaskTest::Bytes& pattern) {
        std::vector<size_t> found;
        for (auto at = data.begin();
             (at = std::search(at, data.end(), pattern.data.begin(), pattern.data.end())) != data.end(); ++at)
            found.push_back(static_cast<size_t>(at - data.begin()));
        return found;
    };

    // The older save: the agent at the wheel, the runabout's empty record
    // of passengers gone and its flags word (the odometer, the engine's
    // flag and the driver's id follow it) without the closed bit.
    ASSERT_TRUE(runabout->Enter(agent));
    Frames(120);
    ASSERT_EQ(runabout->GetDriver(), agent);
    const std::vector<uint8_t> empty = save();
    ASSERT_EQ(find(empty, VaskTest::Bytes().U32(SAVE_CHUNK_VEHICLE_PASSENGERS).U32(4).U32(0)).size(), 1u);
    std::vector<uint8_t> older = AITest::WithoutClosingRecords(empty, SAVE_CHUNK_VEHICLE_PASSENGERS);
    ASSERT_EQ(older.size(), empty.size() - 12);
    const std::vector<size_t> flags =
        find(older, VaskTest::Bytes().U32(VEHICLE_CLOSED).F32(runabout->GetOdometer()).U8(1).U32(SaveIdOf(agent)));
    ASSERT_EQ(flags.size(), 1u);
    older[flags[0]] = 0;

    // This game's save: the guard's body hidden in the runabout too; and
    // the same with a record of nine passengers.
    guard->ReceiveHit(TAG_HEAD, HIT_KILL_ORDER, 1.0f, 6000.0f, nullptr, nullptr, HIT_BY_PLAYER);
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_DOWN);
    ASSERT_TRUE(runabout->HideBody(guard));
    Frames(2);
    const std::vector<uint8_t> saved = save();
    const std::vector<size_t> record =
        find(saved, VaskTest::Bytes().U32(SAVE_CHUNK_VEHICLE_PASSENGERS).U32(8).U32(1).U32(SaveIdOf(guard)));
    ASSERT_EQ(record.size(), 1u);
    std::vector<uint8_t> damaged = saved;
    damaged[record[0] + 8] = VEHICLE_PASSENGERS + 1;

    const struct {
        const char* what;
        const std::vector<uint8_t>& data;
        bool hidden;
    } cases[] = {
        {"this game's save", saved, true},
        {"a save from before", older, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.reset();
        log = std::make_unique<VaskTest::LogCapture>();
        GoOnFromTheSave(c.data);
        ASSERT_FALSE(HasFatalFailure());
        auto* car = dynamic_cast<Vehicle*>(Object(runaboutName.c_str()));
        auto* body = dynamic_cast<BaseCombatActor*>(Object(guardName.c_str()));
        ASSERT_TRUE(car && body);
        EXPECT_EQ(car->GetDriver(), level->GetPlayer());
        EXPECT_TRUE(car->IsClosed());
        EXPECT_EQ(car->GetHiddenBodyCount(), c.hidden ? 1 : 0);
        EXPECT_EQ(car->GetPassenger(0), c.hidden ? body : nullptr);
        EXPECT_EQ(body->GetNode()->GetWorld() == nullptr, c.hidden);
        EXPECT_EQ((body->GetStateFlags() & ACTOR_DOWN) != 0, c.hidden);
        EXPECT_FALSE(log->Contains("lost a passenger")) << log->Text();
        Frames(2);
        auto* facts = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
        ASSERT_NE(facts, nullptr);
        EXPECT_TRUE(facts->GetPlayerFacts().inVehicle);
        EXPECT_TRUE(facts->GetPlayerFacts().vehicleClosed);
        EXPECT_EQ(facts->GetPlayerFacts().passengerCount, c.hidden ? 1 : 0);
    }
    log.reset();
    log = std::make_unique<VaskTest::LogCapture>();
    EXPECT_EQ(LoadSavedLevel(damaged, now), nullptr);
    EXPECT_TRUE(log->Contains("WARNING: Vehicle <" + runaboutName + "> has a damaged list of passengers"))
        << log->Text();
}

}  // namespace
