// What the AI makes of the player in a uniform taken from a body, on the
// demo level with its real AI manager: the agent kills the officer quietly
// and takes his clothes, and from then on wears the officer's form, which
// the yard guard, a soldier, sees through slowly in the house.
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/LogicNames.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "AllocationWatch.h"
#include "DemoLevelScriptFixture.h"
#include "Game/level/ActorControl.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Core/MemoryStreamWriter.h"
#include "World/ModelNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace {

using namespace Vask;

class DemoLevelWearForm : public AITest::DemoLevelScriptFixture {
protected:
    void SetUp() override
    {
        AITest::DemoLevelScriptFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        agent = MakeTheAgent();
        ASSERT_NE(agent, nullptr);
        officer = dynamic_cast<BaseCombatActor*>(Object("Officer"));
        ASSERT_NE(officer, nullptr);
        // The headless level has no floor: nobody falls.
        for (BaseCombatActor* actor : {agent, officer})
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        Frames(3);
        // The level was loaded before the items' templates: what it missed
        // then is no matter here.
        log->lines.clear();
    }
    void TearDown() override
    {
        AITest::DemoLevelScriptFixture::TearDown();
        UnregisterItemTemplateFamilies();
    }
    // A new knife in the agent's knife slot, drawn and brought up: a
    // quiet kill waits for the raise to end.
    void DrawANewKnife()
    {
        auto* knife = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Knife", "Weapon", nullptr));
        ASSERT_NE(knife, nullptr);
        if (BaseCombatWeapon* old = agent->TakeWeaponFromSlot(WEAPON_SLOT_KNIFE))
            old->Destroy();
        ASSERT_TRUE(agent->PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife));
        agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0);
        ASSERT_TRUE(FramesUntil(
            [&] { return agent->GetWeaponInHands() == knife && agent->GetAnimator().GetEventLock() == -1; }, 2.0f));
    }

    // The agent stands in the study behind the officer, draws a new knife
    // and kills him quietly; the kill is over when the agent holds no body
    // and is no longer busy (nor in the action, with `inAction`).
    void KillTheOfficerQuietlyInTheStudy(bool inAction = false)
    {
        const Vec3 study{-50.0f, 0.0f, 50.0f};
        for (int frame = 0; frame < 10; ++frame) {
            agent->SetPosition(study, nullptr);
            Frames(1);
        }
        ASSERT_NO_FATAL_FAILURE(DrawANewKnife());
        ASSERT_TRUE(agent->CloseKill(officer));
        const uint32_t busy = inAction ? ACTOR_BUSY | ACTOR_IN_ACTION : ACTOR_BUSY;
        ASSERT_TRUE(FramesUntil([&] { return !agent->GetCarriedActor() && !(agent->GetStateFlags() & busy); }, 5.0f));
    }

    BaseCombatActor* agent = nullptr;
    BaseCombatActor* officer = nullptr;
};

// Every NPC with a form is known by his wear form, clothing items by ids of
// their own; the agent in his own clothes has none. Killed from behind and undressed in two halves, the
// officer's clothes give the agent the officer's wear form, and after the
// AI's delay the form "Officer": in the house the yard guard, a soldier,
// would see through him slowly, where before he had no rule for him; the
// hall guard, who had seen through that uniform before, knows him in it.
TEST_F(DemoLevelWearForm, TheOfficersClothesGiveTheAgentTheOfficersFormAndTheYardGuardsReactionIndoors)
{
    AIPlayer* model = manager->GetAIPlayer();
    ASSERT_NE(model, nullptr);
    auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    auto* forms = manager->GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER);
    ASSERT_TRUE(zones && forms);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->GetForm(), zones->FindForm("Soldier"));
    // Clothing items of another form take wear-form ids of their own: no
    // actor's entry is overwritten by them.
    for (int i = 0; i < 4; ++i) {
        auto* uniform = dynamic_cast<Equipment*>(level->CreateItem("GuardUniform", "Equipment", nullptr));
        ASSERT_NE(uniform, nullptr);
        EXPECT_GT(uniform->GetWearFormId(), static_cast<uint16_t>(agent->GetSerial()));
        EXPECT_EQ(forms->FindFormIndex(uniform->GetWearFormId()), zones->FindForm("Guard"));
    }
    EXPECT_EQ(forms->FindFormIndex(static_cast<uint16_t>(officer->GetSerial())), zones->FindForm("Officer"));
    EXPECT_EQ(forms->FindFormIndex(static_cast<uint16_t>(static_cast<BaseActor*>(guard->GetGameEntity())->GetSerial())),
              zones->FindForm("Soldier"));
    // A guard whose current form is cleared is registered by his body's.
    const int32_t guardId = static_cast<uint16_t>(static_cast<BaseActor*>(guard->GetGameEntity())->GetSerial());
    forms->SetForm(guardId, zones->FindForm("Officer"));
    guard->SetForm(-1);
    EXPECT_TRUE(forms->RegisterActor(guard));
    EXPECT_EQ(forms->FindFormIndex(guardId), zones->FindForm("Soldier"));
    guard->SetForm(zones->FindForm("Soldier"));
    EXPECT_EQ(Eval("AI.GetPlayerForm()"), "nil");
    // In the hall in his own clothes.
    const Vec3 hall{-20.0f, 0.0f, 10.0f};
    const Vec3 study{-50.0f, 0.0f, 50.0f};
    const auto stand = [&](const Vec3& at) {
        for (int frame = 0; frame < 10; ++frame) {
            agent->SetPosition(at, nullptr);
            Frames(1);
        }
    };
    stand(hall);
    EXPECT_EQ(Eval("AI.GetPrimaryPlayerZone()"), "House");
    EXPECT_EQ(guard->Guard().GetZoneReaction(), REACTION_DEFAULT);
    stand(study);

    // The knife in hands, behind the officer: the quiet kill.
    ASSERT_NO_FATAL_FAILURE(DrawANewKnife());
    ASSERT_TRUE(agent->CloseKill(officer));
    EXPECT_EQ(officer->GetHealth(), 0);
    ASSERT_TRUE(FramesUntil([&] { return !agent->GetCarriedActor() && !(agent->GetStateFlags() & ACTOR_BUSY); }, 5.0f));

    // The hall guard has seen through the officer's uniform before.
    NPCBrain* hallGuard = Brain("Guard2");
    ASSERT_NE(hallGuard, nullptr);
    hallGuard->GetEnemyInformation().AddKnownForm(static_cast<uint16_t>(officer->GetSerial()) + 1u);
    EXPECT_FALSE(hallGuard->GetEnemyInformation().IsFormKnownNow());

    // His clothes: the first call puts the knife away and starts the
    // change, the second, once its first half is over, makes it.
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    ASSERT_TRUE(FramesUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }, 3.0f));
    ASSERT_TRUE(FramesUntil([&] { return agent->Clothes().TakeClothes(officer); }, 3.0f));
    EXPECT_TRUE(officer->Clothes().IsSkinNude());
    EXPECT_EQ(agent->GetSerial(), officer->GetSerial());
    EXPECT_FALSE(log->Contains("has no <nude> skin")) << log->Text();
    EXPECT_FALSE(log->Contains("Unknown item template <Equipment")) << log->Text();

    // The AI takes the new form after its delay.
    Frames(40);
    EXPECT_EQ(Eval("AI.GetPlayerForm()"), "Officer");
    EXPECT_EQ(model->GetFormIndex(), zones->FindForm("Officer"));
    // Disguised as he is, the hall guard knows him in the uniform.
    EXPECT_TRUE(model->IsCamouflaged());
    EXPECT_TRUE(hallGuard->GetEnemyInformation().IsFormKnownNow());
    EXPECT_TRUE(hallGuard->KnowsPlayer());
    stand(hall);
    EXPECT_EQ(guard->Guard().GetZoneReaction(), REACTION_DECAMOUFLAGE);

    // The level's script, as the mission starts, puts the agent in the
    // yard's zone for good: out there the guard lets an officer pass; in
    // the hall the house's sharper rule holds over the yard's.
    Run("Level.OnLoaded(1)");
    const Vec3 yard{-150.0f, 0.0f, 0.0f};
    const struct Case {
        const char* place;
        Vec3 at;
        const char* zone;
        int32_t reaction;
    } cases[] = {
        {"the yard", yard, "Yard", REACTION_IGNORE},
        {"the hall", hall, "House", REACTION_DECAMOUFLAGE},
        {"the yard again", yard, "Yard", REACTION_IGNORE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        stand(c.at);
        const ZoneInfo* rules =
            zones->GetZone(zones->GetPrimaryZone(model->GetZoneVisitor(), guard->GetForm(), model->GetFormIndex()));
        ASSERT_NE(rules, nullptr);
        EXPECT_STREQ(rules->name.c_str(), c.zone);
        EXPECT_EQ(guard->Guard().GetZoneReaction(), c.reaction);
    }
}


// The officer killed quietly lies where he fell, out of physics. The hall
// guard, standing in the study by its west wall with the body ahead of him
// and the agent unseen, sees the body lying there and acts on it: a body
// so fresh and near is a danger, and he first takes cover from it (his
// protective manoeuvre, some seconds long); then he goes to look at it or
// calls the alarm. The study's door is unlocked: his way back to the hall
// leads by the body, not out by the back door.
TEST_F(DemoLevelWearForm, TheHallGuardSeesTheOfficerLyingFromAQuietKillAndActsOnIt)
{
    Run("AI.SetPlayerInvisible(true)");
    UnlockTheStudyDoor();
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    Vec3 head;
    ASSERT_TRUE(officer->GetHeadPosition(head));
    ASSERT_LT(head.y, officer->GetModelNode().GetWorldPosition().y + 3.0f) << "he lies";
    ASSERT_EQ(officer->GetRagdollObject(), nullptr);

    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    auto* guardActor = static_cast<BaseActor*>(guard->GetGameEntity());
    guardActor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const Vec3 body = officer->GetModelNode().GetWorldPosition();
    const Vec3 post{-72.0f, 0.0f, 52.0f};
    const float yaw = std::atan2(-(body.x - post.x), -(body.z - post.z));
    guardActor->SetPosition(post, &yaw);
    ASSERT_TRUE(FramesUntil([&] { return guard->GetMemory()->Contains(TYPE_INFO_BODY, officer, false); }, 10.0f))
        << "he sees the body";
    const auto acts = [&] {
        const int32_t task = guard->GetCurrentTaskType();
        return task == TASK_INVESTIGATE_BODY || task == TASK_CALL_ALERT;
    };
    EXPECT_TRUE(FramesUntil(acts, 15.0f)) << guard->GetTasks().GetTaskName(guard->GetCurrentTaskType());
}

bool CastsVolumes(const ModelNode& node)
{
    return (node.m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES) && node.m_Model.GetLoadedModel();
}

// Every casting model node of the level's objects, and what it carries,
// holds its volumes' instances; counts the casters and what they carry.
void ExpectCastersReady(Level& level, int32_t* casters, int32_t* carried)
{
    *casters = 0;
    *carried = 0;
    for (int32_t i = 0; i < level.GetObjectCount(); ++i) {
        Node* node = level.GetObject(i)->GetNode();
        if (!node || node->m_iKind != NODE_KIND_MODEL || !CastsVolumes(*static_cast<ModelNode*>(node)))
            continue;
        auto* model = static_cast<ModelNode*>(node);
        SCOPED_TRACE(level.GetObject(i)->GetName());
        EXPECT_NE(model->GetShadowVolumes(), nullptr);
        EXPECT_EQ(model->GetShadowVolumeCount(), model->m_Model.GetNodeCount());
        ++*casters;
        for (ModelNode* child = model->GetFirstAttached(); child; child = child->GetNextAttached()) {
            if (!child->m_Model.GetLoadedModel())
                continue;
            EXPECT_NE(child->GetShadowVolumes(), nullptr) << child->m_Model.GetLoadedModel()->GetName();
            ++*carried;
        }
    }
}

// A change of clothes allocates nothing in the frame that makes it: the
// agent's model instance, skeletons and animator take the officer's uniform
// in the room his own clothes had, the officer's take the "nude" model in
// the room of his uniform, and the agent's clothes left lying are made in
// the room the level kept for them as it loaded. A frame in play that
// changes clothes makes no hitch.
TEST_F(DemoLevelWearForm, AChangeOfClothesAllocatesNothing)
{
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    const int32_t uniform = agent->GetActorTemplate()->FindSkinIndex(officer->GetActorTemplate()->GetName());
    ASSERT_GE(uniform, 0);
    const int32_t items = level->Items().GetItemCount();
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    ASSERT_TRUE(FramesUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }, 3.0f));
    // The second call, once the first half is over, makes the change.
    bool changed = false;
    size_t allocations = 0;
    ASSERT_TRUE(FramesUntil(
        [&] {
            if (!changed) {
                AllocationWatch::Watch watch;
                changed = agent->Clothes().TakeClothes(officer);
                allocations = watch.Allocations();
            }
            return changed;
        },
        3.0f));
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(agent->GetSkinIndex(), uniform);
    EXPECT_TRUE(officer->Clothes().IsSkinNude());
    ASSERT_EQ(level->Items().GetItemCount(), items + 1) << "the agent's own clothes, left lying";
    EXPECT_NE(dynamic_cast<Equipment*>(level->Items().GetItem(items)), nullptr);
    // Both go on in their new models.
    Frames(3);
    EXPECT_GT(agent->GetAnimator().GetBlenderCount(), 0);
    EXPECT_GT(officer->GetAnimator().GetBlenderCount(), 0);
}

// The model nodes of the level that cast the shadow lights' volumes, and
// what they carry, have their volumes' instances from the level's load:
// the frame that first draws a guard's shadow, or his rifle's, makes none.
// The uniform the agent puts on has its instances as he puts it on.
TEST_F(DemoLevelWearForm, CastersHaveTheirShadowVolumesFromTheLoadAndTheUniformAsItIsPutOn)
{
    int32_t casters = 0;
    int32_t carried = 0;
    ExpectCastersReady(*level, &casters, &carried);
    EXPECT_GE(casters, 4) << "the agent and the level's guards, officer and villagers";
    EXPECT_GT(carried, 0) << "the guards' weapons";

    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    ASSERT_TRUE(FramesUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }, 3.0f));
    ASSERT_TRUE(FramesUntil([&] { return agent->Clothes().TakeClothes(officer); }, 3.0f));
    ModelNode& worn = agent->GetModelNode();
    ASSERT_TRUE(CastsVolumes(worn));
    EXPECT_NE(worn.GetShadowVolumes(), nullptr);
    EXPECT_EQ(worn.GetShadowVolumeCount(), worn.m_Model.GetNodeCount());
}

// A game saved in the uniform and loaded has its casters' volumes, the
// uniform's and what the guards carry, before its first frame: the frame
// that first draws their shadows makes none.
TEST_F(DemoLevelWearForm, ALoadedGamesCastersHaveTheirShadowVolumesBeforeItsFirstFrame)
{
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    ASSERT_TRUE(FramesUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }, 3.0f));
    ASSERT_TRUE(FramesUntil([&] { return agent->Clothes().TakeClothes(officer); }, 3.0f));

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    int32_t casters = 0;
    int32_t carried = 0;
    ExpectCastersReady(*loaded, &casters, &carried);
    EXPECT_GE(casters, 4) << "the agent and the level's guards, officer and villagers";
    EXPECT_GT(carried, 0) << "the guards' weapons";
}

// The body of a kind without a ragdoll, the officer here with his kind's
// ragdoll taken away, killed quietly and undressed, lies as the kill left
// him. A game saved then and loaded goes on as the saved one does: the
// body lies where it lay, and is not let fall again frame by frame (its
// kind makes no ragdoll: the fall would only drop its body lock and leave
// it falling for good).
TEST_F(DemoLevelWearForm, TheUndressedOfficersBodyLiesOnAfterALoadAsItLayBefore)
{
    struct NoRagdoll {
        ActorTemplate* kind;
        bool had;
        explicit NoRagdoll(ActorTemplate* k) : kind(k), had(k->m_bHasRagdoll) { kind->m_bHasRagdoll = false; }
        ~NoRagdoll() { kind->m_bHasRagdoll = had; }
    } noRagdoll(officer->GetActorTemplate());
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    ASSERT_TRUE(FramesUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }, 3.0f));
    ASSERT_TRUE(FramesUntil([&] { return agent->Clothes().TakeClothes(officer); }, 3.0f));
    Frames(30);
    ASSERT_TRUE(officer->GetStateFlags() & ACTOR_DOWN);
    ASSERT_EQ(officer->GetRagdoll(), nullptr);

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    BaseCombatActor* body = nullptr;
    for (int32_t i = 0; i < loaded->GetObjectCount(); ++i)
        if (std::string(loaded->GetObject(i)->GetName()) == "Officer")
            body = dynamic_cast<BaseCombatActor*>(loaded->GetObject(i));
    ASSERT_NE(body, nullptr);
    // No floor here either.
    body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    if (auto* player = dynamic_cast<BaseActor*>(loaded->GetPlayer()))
        player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    // The state a frame reads of the body: its flags but the held ones of
    // the agent's work, its place and its head.
    const auto state = [](BaseCombatActor* actor) {
        Vec3 head{};
        actor->GetHeadPosition(head);
        return std::make_tuple(actor->GetStateFlags() & (ACTOR_BODY_LOCKED | ACTOR_FALLING | ACTOR_DOWN | ACTOR_KILLED),
                               actor->GetRagdoll() != nullptr, actor->GetModelNode().m_vPosition, head);
    };
    float later = now;
    for (int frame = 0; frame < 30; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto [wasFlags, wasRagdoll, wasAt, wasHead] = state(officer);
        const auto [isFlags, isRagdoll, isAt, isHead] = state(body);
        EXPECT_EQ(isFlags, wasFlags);
        EXPECT_EQ(isRagdoll, wasRagdoll);
        // Where it was loaded.
        if (frame == 0) {
            EXPECT_LT(Distance(isAt, wasAt), 0.01f);
            EXPECT_LT(Distance(isHead, wasHead), 0.5f);
        }
        if (HasFailure())
            break;
        later += 1.0f / 30.0f;
        level->Update(later, 1.0f / 30.0f);
        loaded->Update(later, 1.0f / 30.0f);
    }
    loaded.reset();
}

// The quiet kill leaves the agent in keep-idle mode until he next puts a
// body down (he then stays as he is rather than standing up). A game saved
// after the kill, as the recorded run saves it, loads with the agent still
// in that mode and the rest of his flags as they were.
TEST_F(DemoLevelWearForm, TheAgentKeepsHisKeepIdleModeThroughASave)
{
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy(true));
    Frames(10);
    ASSERT_TRUE(agent->GetStateFlags() & ACTOR_KEEP_IDLE_MODE);

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* again = dynamic_cast<BaseCombatActor*>(loaded->GetPlayer());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->GetStateFlags() & ACTOR_KEEP_IDLE_MODE);
    EXPECT_EQ(again->GetStateFlags(), agent->GetStateFlags());
    EXPECT_EQ(again->GetStateFlags2(), agent->GetStateFlags2());
    loaded.reset();
}

// A game saved while the agent's new knife comes up behind the officer:
// the quiet kill waits for the raise's end in the game loaded as in the
// game saved, and starts on the same frame.
TEST_F(DemoLevelWearForm, TheQuietKillWaitsForTheKnifesRaiseAfterALoadAsInTheGame)
{
    const Vec3 study{-50.0f, 0.0f, 50.0f};
    for (int frame = 0; frame < 10; ++frame) {
        agent->SetPosition(study, nullptr);
        Frames(1);
    }
    auto* knife = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Knife", "Weapon", nullptr));
    ASSERT_NE(knife, nullptr);
    if (BaseCombatWeapon* old = agent->TakeWeaponFromSlot(WEAPON_SLOT_KNIFE))
        old->Destroy();
    ASSERT_TRUE(agent->PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife));
    ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0));
    Frames(3);
    ASSERT_NE(agent->GetAnimator().GetEventLock(), -1) << "the knife comes up";
    ASSERT_FALSE(agent->CloseKill(officer)) << "not before the raise's end";

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* back = dynamic_cast<BaseCombatActor*>(loaded->GetPlayer());
    BaseCombatActor* victim = nullptr;
    for (int32_t i = 0; i < loaded->GetObjectCount(); ++i)
        if (std::string(loaded->GetObject(i)->GetName()) == "Officer")
            victim = dynamic_cast<BaseCombatActor*>(loaded->GetObject(i));
    ASSERT_TRUE(back && victim);
    for (BaseCombatActor* actor : {back, victim})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;

    // Both games try the kill each frame until it starts.
    float later = now;
    bool killed = false;
    for (int frame = 0; frame < 30 && !killed; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        later += 1.0f / 30.0f;
        level->Update(later, 1.0f / 30.0f);
        loaded->Update(later, 1.0f / 30.0f);
        killed = agent->CloseKill(officer);
        EXPECT_EQ(back->CloseKill(victim), killed);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(killed);
    EXPECT_EQ(victim->GetHealth(), 0);
    loaded.reset();
}

// A game saved during the agent's change into the officer's clothes and
// loaded: the loaded agent ends the change as the saved one does, wearing
// the officer's uniform, and the body lies undressed. Saved while the first
// half's event runs, begun by the player's key (the player control keeps
// its stage and makes the second call), and after the event, when the
// second call (the AI's or a script's) is due. Saved while the key has the
// knife put away first, the control has its stage back and the put-away
// goes on: the change starts when it ends, as in the game saved; saved
// while the first call (the AI's or a script's) has the knife put away
// first, the change waits for the put-away's end as in the game saved.
enum ClothesSaveMoment {
    SAVED_FREEING_HANDS,
    SAVED_IN_FIRST_HALF,
    SAVED_IN_SECOND_HALF,
    SAVED_FREEING_HANDS_FOR_THE_CALL
};

class DemoLevelClothesSave : public DemoLevelWearForm, public testing::WithParamInterface<ClothesSaveMoment> {};

TEST_P(DemoLevelClothesSave, TheChangeOfClothesEndsAfterTheLoadAsInTheGame)
{
    const bool secondHalf = GetParam() == SAVED_IN_SECOND_HALF;
    // The change made by calls, not by the player's key.
    const bool byCalls = secondHalf || GetParam() == SAVED_FREEING_HANDS_FOR_THE_CALL;
    ASSERT_NO_FATAL_FAILURE(KillTheOfficerQuietlyInTheStudy());
    ActorControl* control = level->GetActorControl();
    ASSERT_NE(control, nullptr);
    if (!byCalls) {
        // Crouched by the body, the player's key: the knife put away, then
        // the change.
        agent->SetPosition(officer->GetModelNode().GetWorldPosition() + Vec3{3.0f, 0.0f, 0.0f}, nullptr);
        agent->SetStandType(POSTURE_CROUCH);
        ASSERT_TRUE(FramesUntil([&] { return agent->GetPosture() == POSTURE_CROUCH; }, 1.0f));
        control->OnAction(ACTOR_ACTION_ACTS, true);
        Frames(1);
        control->OnAction(ACTOR_ACTION_ACTS, false);
        if (GetParam() == SAVED_FREEING_HANDS) {
            ASSERT_EQ(control->GetClothesStage(), 1) << "the knife being put away";
        } else {
            ASSERT_TRUE(FramesUntil(
                [&] {
                    return control->GetClothesStage() == 2 &&
                           (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) &&
                           agent->GetAnimator().GetEventLock() != -1;
                },
                4.0f));
            Frames(3);
            ASSERT_NE(agent->GetAnimator().GetEventLock(), -1) << "the first half runs";
        }
    } else if (!secondHalf) {
        // The first call puts the knife away; the change waits for it.
        ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
        Frames(3);
        ASSERT_NE(agent->GetAnimator().GetEventLock(), -1) << "the knife being put away";
        ASSERT_FALSE(agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED);
    } else {
        // The first call (the AI's or a script's) puts the knife away and
        // starts the change; saved once its event is over.
        ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
        ASSERT_TRUE(FramesUntil(
            [&] {
                return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) &&
                       agent->GetAnimator().GetEventLock() == -1;
            },
            4.0f));
    }
    ASSERT_FALSE(officer->Clothes().IsSkinNude());

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* back = dynamic_cast<BaseCombatActor*>(loaded->GetPlayer());
    BaseCombatActor* body = nullptr;
    for (int32_t i = 0; i < loaded->GetObjectCount(); ++i)
        if (std::string(loaded->GetObject(i)->GetName()) == "Officer")
            body = dynamic_cast<BaseCombatActor*>(loaded->GetObject(i));
    ASSERT_TRUE(back && body);
    for (BaseCombatActor* actor : {back, body})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    EXPECT_EQ(back->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED,
              agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED);
    ASSERT_NE(loaded->GetActorControl(), nullptr);
    EXPECT_EQ(loaded->GetActorControl()->GetClothesStage(), control->GetClothesStage());
    EXPECT_EQ(loaded->GetActorControl()->GetClothesSource(), byCalls ? nullptr : body);
    // The knife's put-away, or the first half's event, holds its lock as in
    // the game saved.
    EXPECT_EQ(back->GetAnimator().GetEventLock(), agent->GetAnimator().GetEventLock());

    // Both games go on, frame for frame: the change starts (once the knife
    // is away), its first half ends and the clothes change on the same
    // frames.
    const auto changed = [](BaseCombatActor* actor, BaseCombatActor* from) {
        return from->Clothes().IsSkinNude() && actor->GetSerial() == from->GetSerial();
    };
    const auto state = [&](BaseCombatActor* actor, BaseCombatActor* from, ActorControl* its) {
        return std::make_tuple(its->GetClothesStage(), (actor->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0,
                               actor->GetAnimator().GetEventLock(), changed(actor, from),
                               actor->GetStateFlags() & (ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED));
    };
    float later = now;
    for (int frame = 0; frame < 150 && !changed(agent, officer); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // The second call comes each frame once the change has started.
        for (const auto& [actor, from] : {std::pair{agent, officer}, std::pair{back, body}})
            if (byCalls && (actor->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED))
                actor->Clothes().TakeClothes(from);
        EXPECT_EQ(state(back, body, loaded->GetActorControl()), state(agent, officer, control));
        if (HasFailure())
            break;
        later += 1.0f / 30.0f;
        level->Update(later, 1.0f / 30.0f);
        loaded->Update(later, 1.0f / 30.0f);
    }
    EXPECT_TRUE(changed(agent, officer));
    EXPECT_TRUE(changed(back, body)) << log->Text();
    EXPECT_FALSE(back->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED);
    EXPECT_FALSE(back->GetStateFlags() & (ACTOR_BUSY | ACTOR_INPUT_LOCKED));
    EXPECT_EQ(loaded->GetActorControl()->GetClothesStage(), 0);
    loaded.reset();
}

std::string ClothesSaveMomentName(const testing::TestParamInfo<ClothesSaveMoment>& info)
{
    const char* const names[] = {"FreeingHands", "FirstHalf", "SecondHalf", "FreeingHandsForTheCall"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Moments, DemoLevelClothesSave,
                         testing::Values(SAVED_FREEING_HANDS, SAVED_IN_FIRST_HALF, SAVED_IN_SECOND_HALF,
                                         SAVED_FREEING_HANDS_FOR_THE_CALL),
                         ClothesSaveMomentName);

}  // namespace
