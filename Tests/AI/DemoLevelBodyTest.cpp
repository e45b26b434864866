// The NPC body over the demo level's own guards: the real Level on the real
// terrain world, the level's AI manager, the guards' actors from the
// level's packs and the weapons' templates of the game's data. A yard
// guard's body is driven by its fire and head parts alone; the hall guard's
// real brain runs its tasks.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/tasks/ActionTask.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/body/FireControl.h"
#include "AI/body/HeadControl.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "Core/ConVar.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/ActorPhysics.h"
#include "StubBrain.h"
#include "TranscriptFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace Vask;

constexpr float BODY_FRAME = 1.0f / 30.0f;

// Brains that think nothing: the test drives the guard's body itself.
class StillBrain : public AITest::StubBrain {
public:
    explicit StillBrain(BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }

private:
    BaseEntity* m_pActor;
};

class StillBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override { return new StillBrain(actor); }
};

// The guard's actor as the body sees it, noting each time the manager pulls
// the trigger at the end of its frame, with the aim given last.
class WatchedCharacter final : public CombatActorCharacter {
public:
    using CombatActorCharacter::CombatActorCharacter;
    void StartFiring() override
    {
        ++pulls;
        CombatActorCharacter::StartFiring();
    }
    void SetAim(const Vec3& from, const Vec3& along) override
    {
        origin = from;
        direction = along;
        CombatActorCharacter::SetAim(from, along);
    }
    int32_t pulls = 0;
    Vec3 origin{};
    Vec3 direction{};
};

// The weapon a case gives the yard guard, with the values its template
// gets for bursts, pauses and tiredness.
struct GunCase {
    const char* name;
    const char* weapon;  // the level's weapon entity that takes the rifle's place; null: the rifle
    float pauseInterval;
    float pauseTime;
    float tirednessValue;
    bool holdsTrigger;  // the trigger stays pulled through a burst
    const char* transcript;
};

// The yard guard (Guard1) and the villager as the player, the level's
// brains thinking nothing; the weapons' templates are loaded before the
// level, so the guard's pack gives him his rifle.
class DemoLevelGuardBody : public AITest::DemoLevelFixture, public ::testing::WithParamInterface<GunCase> {
protected:
    AIBrainMaker* BrainMaker() override { return &brains; }
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
    }
    void SetUp() override
    {
        DemoLevelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        guard = dynamic_cast<BaseCombatActor*>(Object("Guard1"));
        farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
        ASSERT_NE(guard, nullptr);
        ASSERT_NE(farmer, nullptr);
        level->SetPlayer(farmer);
        manager->InitPlayer();
        // The yard's ground is the terrain's, which comes with a render
        // server only: both stand on its height without gravity.
        guard->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        farmer->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const float west = 0.5f * MATH_PI;
        guard->SetPosition({-100.0f, 0.0f, -30.0f}, &west);
        Frames(3);
        character = std::make_unique<WatchedCharacter>(guard);
        ASSERT_TRUE(npc.Init(manager, character.get()));
        npc.Stand();
    }
    void TearDown() override
    {
        npc.ReleaseTargets();
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    // A level frame, then the body's frame as a brain runs it.
    void BodyFrame()
    {
        Frames(1);
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
    }

    StillBrains brains;
    BaseCombatActor* guard = nullptr;
    BaseCombatActor* farmer = nullptr;
    std::unique_ptr<WatchedCharacter> character;
    BaseNPC npc;
};

const char* WeaponState(const BaseCombatActor* actor)
{
    if (!actor->GetWeaponInHands())
        return "holstered";
    return actor->IsReadyToFire() ? "raised" : "in-hands";
}

// The yard guard faces the villager 100 to the west. He puts his rifle away
// through his body (the yard's machine gun may take its place). Under the
// aggressive fire policy he draws and raises his weapon and fires at the
// villager, each trigger pull aimed with the seeded numbers: the machine
// gun ("FirePauseInterval" 2, "FirePauseTime" 1) in bursts of a second with
// pauses of 1.2 s, the bolt-action rifle a round a pull; from frame 240 he
// only holds it ready, tires and lowers it, and once rested raises it
// again, while the villager walks off southwards and the guard's head
// follows him. The transcript holds a line every half second and on every
// change, with each trigger pull's aim; it is compared with the one in the
// tree (VASK_UPDATE_PICTURES=1 writes it instead).
TEST_P(DemoLevelGuardBody, FiresAtTheTargetTiresAndLowersWithHisHeadOnIt)
{
    const GunCase& c = GetParam();
    npc.StartEvent(EVENT_HIDE_WEAPON);
    for (int frame = 0; frame < 90 && guard->GetWeaponInHands(); ++frame)
        BodyFrame();
    ASSERT_EQ(guard->GetWeaponInHands(), nullptr);
    BaseCombatWeapon* gun = guard->GetSlotWeapon(WEAPON_SLOT_SHOULDER);
    ASSERT_NE(gun, nullptr);
    ASSERT_EQ(gun->GetWeaponClass(), WEAPON_RIFLE);
    if (c.weapon) {
        guard->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER)->Destroy();
        gun = dynamic_cast<BaseCombatWeapon*>(Object(c.weapon));
        ASSERT_NE(gun, nullptr);
        gun->TakeOutOfWorld();
        ASSERT_TRUE(guard->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, gun));
    }
    auto* values = const_cast<WeaponTemplate*>(gun->GetItemTemplate());
    ASSERT_NE(values, nullptr);
    values->m_fFirePauseInterval = c.pauseInterval;
    values->m_fFirePauseTime = c.pauseTime;
    values->m_fTirednessValue = c.tirednessValue;
    SeedRandom(11);
    npc.SetFireAccuracy(0.5f);
    npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_AGGRESIVE);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);

    std::ostringstream transcript;
    char title[160];
    std::snprintf(title, sizeof(title),
                  "# Guard1 at (-100, -30) facing west with %s (pause interval %.1f, pause %.1f, tiredness %.1f),\n",
                  c.name, static_cast<double>(c.pauseInterval), static_cast<double>(c.pauseTime),
                  static_cast<double>(c.tirednessValue));
    transcript << title
               << "# the villager 100 ahead; aggressive fire, ready to fire from frame 240, when the villager "
                  "walks off southwards\n";
    const float north = 0.0f;
    std::string last;
    int32_t pulls = 0;
    int32_t hits = 0;
    int32_t spent = 0;
    int32_t ammo = gun->GetAmmo();
    int32_t bursts = 0;
    bool wasFiring = false;
    bool tired = false;
    bool lowered = false;
    bool raisedAgain = false;
    float headBefore = 0.0f;
    float headAfter = 0.0f;
    for (int frame = 1; frame <= 600; ++frame) {
        const float z = frame <= 240 ? -30.0f : -30.0f + 0.25f * static_cast<float>(frame - 240);
        farmer->SetPosition({-200.0f, 0.0f, z}, &north);
        if (frame == 240)
            npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_READY_TO_FIRE);
        BodyFrame();
        if (farmer->GetHealth() < 255) {
            ++hits;
            farmer->SetHealth(255);
        }
        spent += std::max(0, ammo - gun->GetAmmo());
        ammo = gun->GetAmmo();
        const FireState& fire = npc.GetController().fire.GetState();
        const HeadState& head = npc.GetController().head.GetState();
        const bool firing = guard->IsFiring() != 0;
        if (firing && !wasFiring)
            ++bursts;
        wasFiring = firing;
        tired = tired || fire.m_bTired;
        if (frame > 240 && fire.m_bTired && !guard->IsReadyToFire())
            lowered = true;
        if (lowered && !fire.m_bTired && guard->IsReadyToFire())
            raisedAgain = true;
        if (frame == 240)
            headBefore = head.yaw;
        if (frame == 600)
            headAfter = head.yaw;
        char state[96];
        std::snprintf(state, sizeof(state), "%s %s%s pausing %d events %d", WeaponState(guard),
                      firing ? "firing" : "idle", fire.m_bTired ? " (tired)" : "", fire.pausing ? 1 : 0,
                      npc.GetEventCount());
        const bool pulled = character->pulls != pulls;
        if (frame % 15 == 0 || state != last || pulled || frame == 600) {
            const int32_t count = npc.GetEventCount();
            const BaseCombatWeapon* inHands = guard->GetWeaponInHands();
            char line[320];
            std::snprintf(line, sizeof(line),
                          "frame %d: %s, tired %.2f, newest event 0x%X, rounds %d, hits %d; head yaw %.3f target %.3f "
                          "pitch %.3f; villager z %.1f\n",
                          frame, state, static_cast<double>(fire.m_fTiredness),
                          count > 0 ? static_cast<unsigned>(npc.GetEvent(count - 1)) : 0u,
                          inHands ? inHands->GetAmmo() : -1, hits, static_cast<double>(head.yaw),
                          static_cast<double>(head.targetYaw), static_cast<double>(head.pitch), static_cast<double>(z));
            transcript << line;
            if (pulled) {
                std::snprintf(line, sizeof(line), "  trigger from %.2f %.2f %.2f along %.4f %.4f %.4f\n",
                              static_cast<double>(character->origin.x), static_cast<double>(character->origin.y),
                              static_cast<double>(character->origin.z), static_cast<double>(character->direction.x),
                              static_cast<double>(character->direction.y),
                              static_cast<double>(character->direction.z));
                transcript << line;
                pulls = character->pulls;
            }
        }
        last = state;
    }
    EXPECT_EQ(bursts >= 3, c.holdsTrigger) << bursts;
    EXPECT_GE(character->pulls, 3);
    EXPECT_TRUE(tired);
    EXPECT_TRUE(lowered) << "tired, he lowers his weapon";
    EXPECT_TRUE(raisedAgain) << "rested, he raises it again";
    // The villager stood straight ahead and is now 42 degrees to the
    // guard's left: the head turned with him (a share of its 70 degrees).
    EXPECT_NEAR(headBefore, 0.0f, 0.02f);
    EXPECT_NEAR(headAfter, 0.6f, 0.05f);
    EXPECT_GE(spent, 3);
    // Seen from the side across 100, the villager's figure is narrow: the
    // seeded spread puts about half the rifle's rounds on him.
    EXPECT_GE(2 * hits, spent) << "half the rounds or more meet the villager";

    AITest::ExpectTranscript(c.transcript, transcript.str());
}

INSTANTIATE_TEST_SUITE_P(
    Weapons, DemoLevelGuardBody,
    ::testing::Values(GunCase{"the pack's rifle", nullptr, 1.0f, 0.8f, 1.0f, false, "DemoRiflemanFire.txt"},
                      GunCase{"the yard's machine gun", "YardMG", 2.0f, 1.0f, 1.0f, true, "DemoGunnerFire.txt"}),
    [](const ::testing::TestParamInfo<GunCase>& info) { return info.param.weapon ? "MachineGun" : "Rifle"; });

// The yard guard's head turned after the villager and back: with
// "ai_report_basenpc_head" on the head logs when it takes the head over and
// when it gives it back, off it logs neither.
class DemoLevelGuardHead : public DemoLevelGuardBody {};

TEST_F(DemoLevelGuardHead, TheHeadReportsItsFullControlOnlyWithItsSwitch)
{
    for (bool report : {true, false}) {
        SCOPED_TRACE(report);
        VaskTest::LogCapture log;
        SetConVarBool("ai_report_basenpc_head", report);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
        for (int frame = 0; frame < 30; ++frame)
            BodyFrame();
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        for (int frame = 0; frame < 150; ++frame)
            BodyFrame();
        SetConVarBool("ai_report_basenpc_head", false);
        EXPECT_FALSE(npc.GetController().head.GetState().blending) << "the head is back";
        EXPECT_EQ(log.Contains("HEAD; Full control true"), report) << log.Text();
        EXPECT_EQ(log.Contains("HEAD; Full control false"), report) << log.Text();
    }
}

// The demo level with the guards' own brains, and a parcel that one
// carries in his hands: its template plays the agents' "Pickup_Ground".
class DemoLevelBodyTasks : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
        const std::string parcel = data.Put("Parcel.vaskvs", R"(root { templateClass = "Equipment";
            Equipment "Parcel" { class = "CM"; model = "Models\\Items\\backpack.smf"; PickupAnim = "Ground";
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, parcel.c_str()));
    }
    void SetUp() override
    {
        DemoLevelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
        ASSERT_NE(farmer, nullptr);
        farmer->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        level->SetPlayer(farmer);
        manager->InitPlayer();
        Frames(3);
    }
    void TearDown() override
    {
        Vask::GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    // A parcel lying at the point.
    BaseItem* Parcel(const Vec3& at)
    {
        CreationParams where;
        where.position = at;
        where.flags = CREATE_PLACE_IN_WORLD;
        return level->CreateItem("Parcel", "Equipment", &where);
    }
    // The NPC takes the item up through its body. The agents' animations of
    // the demo carry no hands notification: the test gives the one that
    // takes it into the hand.
    void TakeUp(NPCBrain* npc, BaseItem* item)
    {
        auto* actor = static_cast<BaseCombatActor*>(npc->GetGameEntity());
        npc->StartPickUp(item);
        for (int frame = 0; frame < 150 && actor->GetHandsItem() != item; ++frame)
            Frames(1);
        ASSERT_EQ(actor->GetHandsItem(), item) << npc->GetName();
        EXPECT_EQ(actor->GetWeaponInHands(), nullptr) << "the weapon put away for it";
        actor->FinishHandsPickup();
    }
    BaseCombatActor* farmer = nullptr;
};

// The hall guard picks a parcel up through his body and is then sent to the
// officer's body in the hall. The investigation's run (the parcel is not
// one to run with) and its attentive fire policy both have the body put the
// parcel down, and it is dropped at once where he stands: a drop the body
// asks for itself does not wait for the player, who stands right in front
// of him. He draws his rifle, walks to the body, bends over it,
// and 4 s into the close look lays the parcel the officer held when he fell
// on the ground; then he looks around and goes back to his job.
TEST_F(DemoLevelBodyTasks, AGuardSentToABodyPutsDownWhatHeHoldsAndWhatTheBodyHeld)
{
    NPCBrain* guard = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(officer, nullptr);
    StandWithoutGravity(guard);
    auto* guardActor = static_cast<BaseCombatActor*>(guard->GetGameEntity());
    auto* body = static_cast<BaseCombatActor*>(officer->GetGameEntity());
    const float north = 0.0f;
    const Vec3 post = guard->GetPosition();
    const Vec3 place = post + Vec3{20.0f, 0.0f, 22.0f};
    body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    body->SetPosition(place, &north);
    BaseItem* parcel = Parcel(post + Vec3{0.0f, 1.0f, -3.0f});
    BaseItem* carried = Parcel(place + Vec3{0.0f, 1.0f, -3.0f});
    ASSERT_NE(parcel, nullptr);
    ASSERT_NE(carried, nullptr);
    ASSERT_NO_FATAL_FAILURE(TakeUp(guard, parcel));
    ASSERT_NO_FATAL_FAILURE(TakeUp(officer, carried));
    Frames(30);
    ASSERT_EQ(guardActor->GetHandsItem(), parcel) << "kept while his job runs";
    ASSERT_EQ(parcel->GetOwner(), guardActor);
    EXPECT_FALSE(parcel->IsInWorld());
    EXPECT_EQ(guard->GetEventCount(), 0) << "the pick-up is over";
    ASSERT_EQ(body->GetHandsItem(), carried);

    // The officer falls where he stands, 30 from the guard; the player
    // stands 8 ahead of the guard, hidden from the AI's eyes: seen, the
    // enemy before him would start the guard's fight.
    Vask::GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "1");
    const Vec3 ahead = guardActor->GetModelNode().m_vPosition + guard->GetController().body.GetBodyDirection() * 8.0f;
    farmer->SetPosition(ahead, &north);
    manager->ScheduleKill(officer, 1000.0f, nullptr, nullptr, 0.0f, 0);
    // The body lies where it fell.
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            body->SetPosition(place, &north);
            Frames(1);
        }
    };
    frames(10);
    ASSERT_TRUE(body->GetStateFlags() & ACTOR_DOWN);
    EXPECT_EQ(body->GetHandsItem(), carried) << "held as he fell";
    AIMemoryRecord seen(TYPE_INFO_BODY);
    seen.object = body;
    seen.position = place;
    seen.lifetime = 600.0f;
    guard->GetMemory()->StoreOrUpdate(seen);
    ASSERT_NE(guard->GetTasks().RunTask(TASK_INVESTIGATE_BODY), -1);
    guard->GetTasks().UpdateSchedule();
    auto* look = dynamic_cast<TaskInvestigateBody*>(guard->GetTopTask());
    ASSERT_NE(look, nullptr);
    ASSERT_EQ(look->GetBody(), body);
    // The brain tells the body it investigates (the senses do not report
    // it to him again).
    EXPECT_EQ(guard->GetInvestigatedBody(), body);
    const Vec3 from = guardActor->GetModelNode().m_vPosition;
    int dropAfter = 0;
    while (guardActor->GetHandsItem() == parcel && dropAfter < 30) {
        frames(1);
        ++dropAfter;
    }
    EXPECT_LE(dropAfter, 5) << "put down at once";
    EXPECT_EQ(guardActor->GetHandsItem(), nullptr);
    EXPECT_TRUE(parcel->IsInWorld());
    EXPECT_EQ(parcel->GetOwner(), nullptr);
    EXPECT_EQ(look->GetState(), TaskInvestigateBody::STATE_ARRIVE_BODY);
    EXPECT_LT(Distance(guardActor->GetModelNode().m_vPosition, from), 1.0f) << "where he stood";
    EXPECT_LT(Distance(parcel->GetModelNode().GetWorldPosition(), from), 10.0f);

    // The player goes off; the guard walks to the body and bends over it.
    const float east = 0.5f * MATH_PI;
    farmer->SetPosition({300.0f, 0.0f, 300.0f}, &east);
    bool drew = false;
    int bentAt = -1;
    int droppedAt = -1;
    for (int frame = 0; frame < 30 * 20 && guard->GetTopTask() == look; ++frame) {
        frames(1);
        drew = drew || guardActor->GetWeaponInHands() != nullptr;
        if (bentAt < 0 && look->HasLookedAtGround())
            bentAt = frame;
        if (droppedAt < 0 && body->GetHandsItem() == nullptr)
            droppedAt = frame;
    }
    EXPECT_TRUE(drew) << "his rifle drawn for the investigation";
    EXPECT_NE(guard->GetTopTask(), look) << "the investigation is over";
    EXPECT_EQ(guard->GetInvestigatedBody(), nullptr);
    EXPECT_TRUE(manager->IsBodyVisited(body));
    ASSERT_GE(bentAt, 0) << "he bent over the body";
    ASSERT_GE(droppedAt, 0) << "the body's parcel dropped";
    EXPECT_LT(Distance(guardActor->GetModelNode().m_vPosition, place), 10.0f);
    EXPECT_TRUE(carried->IsInWorld());
    EXPECT_EQ(carried->GetOwner(), nullptr);
    // The close look begins 2 s before the guard bends over the body; the
    // parcel is laid down once the look has lasted over 4 s.
    EXPECT_NEAR(static_cast<float>(droppedAt - bentAt) * BODY_FRAME, 2.0f, 0.2f);
}

// An action task that notes the frame each action ends on.
class TimedActionTask final : public ACTION_TASK {
public:
    explicit TimedActionTask(NPCBrain* brain) : ACTION_TASK(brain, -1, TASK_SCRIPT_DEFAULT) {}
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t) override
    {
        if (kind == ACTION_OVER)
            endedAt = static_cast<int>(g_fAITime * 30.0f + 0.5f);
        else
            scheduleOver = value;
    }
    int endedAt = -1;
    int scheduleOver = -1;
};

// Animation actions on the hall guard's real actor, through his brain's
// action task: the guard's look about plays its whole length when the
// action gives no time, and is cut off after the time given otherwise (the
// finished queue has the guard stand); an animation the agent lacks takes
// no time. Each action is timed from when it became current.
TEST_F(DemoLevelBodyTasks, AnimationActionsOnTheGuardEndWhenTheirTimeIsOver)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    auto* actor = static_cast<BaseCombatActor*>(guard->GetGameEntity());
    // His rifle put away first: armed, he would put it away before the look
    // and start it that much later.
    ASSERT_TRUE(actor->HolsterWeapon());
    Frames(30);
    ASSERT_EQ(actor->GetWeaponInHands(), nullptr);
    const int32_t look = actor->GetAnimator().FindAnimation("Relaxed_Idle_GuardLook");
    ASSERT_GE(look, 0);
    const float length = actor->GetAnimator().GetAnimationSeconds(look);
    ASSERT_GT(length, 1.0f);
    struct Case {
        const char* text;
        float seconds;  // the action's time
        bool plays;     // the actor plays the look
        bool whole;     // ... to its end
    };
    const Case cases[] = {
        {"id{1} a{Relaxed_Idle_GuardLook}", length, true, true},
        {"id{2} a{Relaxed_Idle_GuardLook} st{1.2}", 1.2f, true, false},
        {"id{3} a{Relaxed_Idle_NoSuchLook}", 0.0f, false, false},
    };
    const auto frameNow = []() { return static_cast<int>(g_fAITime * 30.0f + 0.5f); };
    const auto looking = [&]() { return actor->CustomAnim().IsPlaying() && actor->CustomAnim().GetAnimation() == look; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* task = new TimedActionTask(guard);
        ASSERT_NE(guard->GetTasks().PushTask(TASK_SCRIPT_DEFAULT, task), -1);
        guard->GetTasks().UpdateSchedule();
        ASSERT_EQ(guard->GetTopTask(), task);
        ASSERT_EQ(task->AddActionString(c.text), 0);
        Frames(1);
        ASSERT_TRUE(task->GetScheduleFlags() & F_HAS_ACTIVE_ACTION);
        const int startedAt = frameNow();
        EXPECT_NEAR(task->GetCurrentAction().time, c.seconds, 1e-4f);
        int lookedAt = -1;
        for (int frame = 0; frame < 30 * 10 && task->endedAt < 0; ++frame) {
            Frames(1);
            if (lookedAt < 0 && looking())
                lookedAt = frameNow();
        }
        ASSERT_GE(task->endedAt, 0) << "the action never ended";
        EXPECT_EQ(lookedAt >= 0, c.plays);
        // It ends at the first tick past its time.
        EXPECT_NEAR(static_cast<float>(task->endedAt - startedAt) / 30.0f, c.seconds, 2.0f / 30.0f);
        EXPECT_EQ(task->scheduleOver, 1) << "the queue ran out without a failure";
        if (c.plays) {
            int stoppedAt = -1;
            for (int frame = 0; frame < 30 * 3 && stoppedAt < 0; ++frame) {
                Frames(1);
                if (!looking())
                    stoppedAt = frameNow();
            }
            ASSERT_GE(stoppedAt, 0);
            EXPECT_LE(stoppedAt - task->endedAt, 2) << "over with the action";
            // The look's own end, from its first frame.
            const int ownEnd = lookedAt + static_cast<int>(length * 30.0f + 0.5f);
            if (c.whole)
                EXPECT_GE(stoppedAt, ownEnd - 3) << "played to its end";
            else
                EXPECT_LT(stoppedAt, ownEnd - 6) << "cut off";
        }
        guard->GetTasks().FinishTask(FINISH_DONE);
        guard->GetTasks().UpdateSchedule();
        Frames(30 * 3);
    }
}

// The yard guard walks his round with the rifle in his hands, unseen (no
// frame draws him): his head glances after the patrol curve of the game's
// data ("patrol_mg.head", read as the AI starts under the scripts' alias),
// 0.45 to either side of the way within its 7 s, on the time of his walk
// (the agents' animation has no head layer).
TEST_F(DemoLevelBodyTasks, TheYardGuardOnHisRoundGlancesAfterThePatrolCurve)
{
    EXPECT_FALSE(GetPatrolHeadCurve().IsEmpty());
    EXPECT_FALSE(GetGuardLookHeadCurve().IsEmpty());
    EXPECT_FALSE(log->Contains("Can't load file")) << log->Text();
    NPCBrain* guard = Brain("Guard1");
    ASSERT_EQ(guard->GetCurrentTaskType(), TASK_PATROL);
    StandWithoutGravity(guard);
    const HeadState& head = guard->GetController().head.GetState();
    float least = 0.0f;
    float most = 0.0f;
    for (int frame = 0; frame < 30 * 8; ++frame) {
        Frames(1);
        least = std::min(least, head.yaw);
        most = std::max(most, head.yaw);
    }
    EXPECT_EQ(head.curves.mode, HEAD_CURVE_PATROL | HEAD_CURVE_LONG_WEAPON);
    // 0.45 of the head's 70 degrees (1.2217) is 0.37 of its reach.
    EXPECT_GT(most, 0.3f);
    EXPECT_LT(least, -0.3f);
    EXPECT_LT(most, 0.4f);
    EXPECT_GT(least, -0.4f);
}

}  // namespace
