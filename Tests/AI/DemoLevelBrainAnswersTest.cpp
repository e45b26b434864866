// What the demo level's guards answer of themselves to the AI as their
// brains think: whether a guard is armed and whether he has lost sight of
// the player (the voices choose by it), his eye's threat (the level's
// recent-event bit), whether he sees a bullet pass, what a bench asks of
// his body, where a claimed place puts him, and the body he investigates.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/Anchor.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "AI/framework/SoundSystem.h"
#include "Core/FourCC.h"
#include "DemoLevelFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace Vask;

// Situation bits of a voice, named as the keys of the samples.
constexpr uint32_t VOICE_SEE_PLAYER = 1u << 10;                // "SeePlayer"
constexpr uint32_t VOICE_MISSED_PLAYER = 1u << 11;             // "MissedPlayer"
constexpr uint32_t VOICE_TACTICAL_HAS_PLAYER_INFO = 1u << 17;  // "TacticalHasPlayerInfo"
constexpr uint32_t VOICE_HAS_WEAPON = 1u << 18;                // "HasWeapon"

// The level's recent-event bits: the player in a guard's field of vision,
// his place known to a guard who knows him, a threat of a guard's eye on
// him.
constexpr int32_t INFO_PLAYER_IN_VIEW = 1 << 1;
constexpr int32_t INFO_PLAYER_PLACE_KNOWN = 1 << 2;
constexpr int32_t INFO_PLAYER_THREAT = 1 << 4;

// The guards with the rifles their packs give them (the weapons' templates
// are loaded before the level), the villager playing a British soldier
// without disguise, so that the guards know him for an enemy.
class DemoLevelBrainAnswers : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
    }
    void SetUp() override
    {
        DemoLevelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        player = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
        ASSERT_NE(player, nullptr);
        level->SetPlayer(player);
        manager->InitPlayer();
        player->SetActorKind(ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
        const uint8_t open = 0;
        manager->GetAIPlayer()->SetCamouflageState(&open);
        player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        voices = manager->GetSoundSystem();
        ASSERT_NE(voices, nullptr);
        Frames(3);
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    uint32_t Situation(const char* speaker, const char* receiver = nullptr) const
    {
        return voices->ComputeSituation(Brain(speaker), receiver ? Brain(receiver) : nullptr);
    }
    // The hall guard turned toward the point.
    void FaceHallGuardTo(const Vec3& point)
    {
        NPCBrain* guard = Brain("Guard2");
        StandWithoutGravity(guard);
        const Vec3 post = guard->GetPosition();
        const float yaw = std::atan2(-(point.x - post.x), -(point.z - post.z));
        static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition(post, &yaw);
    }

    BaseCombatActor* player = nullptr;
    SoundSystem* voices = nullptr;
};

// The guards carry their rifles, the officer no gun: the voices take a
// sample for the armed by the guards. A rifle put on the officer's shoulder
// arms him for the voices as well.
TEST_F(DemoLevelBrainAnswers, TheVoicesKnowWhoCarriesAGun)
{
    const struct Case {
        const char* what;
        const char* speaker;
        bool armed;
    } cases[] = {
        {"the yard guard with his rifle", "Guard1", true},
        {"the hall guard with his rifle", "Guard2", true},
        {"the officer without a gun", "Officer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Brain(c.speaker)->HasWeapon(), c.armed);
        EXPECT_EQ((Situation(c.speaker) & VOICE_HAS_WEAPON) != 0, c.armed);
    }
    auto* officer = dynamic_cast<BaseCombatActor*>(Object("Officer"));
    ASSERT_NE(officer, nullptr);
    auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Rifle", "Weapon", nullptr));
    ASSERT_NE(rifle, nullptr);
    ASSERT_TRUE(officer->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
    EXPECT_TRUE(Brain("Officer")->HasWeapon());
    EXPECT_NE(Situation("Officer") & VOICE_HAS_WEAPON, 0u);
}

// The player steps into the lit hall in front of its guard: the guard sees
// him, and the level notes the player in the guard's view, his place known
// and the guard's eye on him. The player walks off out of the house: after
// the guard's missed-reaction time the guard has lost sight of him, and
// half a second later the level no longer has the player in view. His
// voice says so, and the yard guard speaking to him knows that the hall
// guard has word of the player.
TEST_F(DemoLevelBrainAnswers, AGuardWhoLosesSightOfThePlayerSaysSoAndTheOthersKnowHeHasWord)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    const Vec3 inHall{-20.0f, 0.0f, 0.0f};
    EXPECT_EQ(Situation("Guard2") & (VOICE_SEE_PLAYER | VOICE_MISSED_PLAYER), 0u);
    EXPECT_EQ(Situation("Guard1", "Guard2") & VOICE_TACTICAL_HAS_PLAYER_INFO, 0u);
    EXPECT_EQ(manager->GetGlobalInfo() & (INFO_PLAYER_IN_VIEW | INFO_PLAYER_PLACE_KNOWN), 0);

    player->SetPosition(inHall, nullptr);
    FaceHallGuardTo(inHall);
    int32_t info = 0;
    uint32_t perceived = 0;
    for (int frame = 0; frame < 300 && !hall->SeesPlayer(); ++frame) {
        Frames(1);
        info |= manager->GetGlobalInfo();
        perceived |= hall->GetPerceptionFlags();
    }
    ASSERT_TRUE(hall->SeesPlayer());
    ASSERT_TRUE(hall->KnowsPlayer());
    Frames(1);
    info |= manager->GetGlobalInfo();
    EXPECT_TRUE(perceived & EI_IN_VIEW);
    EXPECT_NE(info & INFO_PLAYER_THREAT, 0);
    EXPECT_NE(manager->GetGlobalInfo() & INFO_PLAYER_IN_VIEW, 0);
    EXPECT_NE(manager->GetGlobalInfo() & INFO_PLAYER_PLACE_KNOWN, 0);
    EXPECT_GT(hall->GetFirstThreat(), 0.0f);
    EXPECT_NE(Situation("Guard2") & VOICE_SEE_PLAYER, 0u);
    EXPECT_EQ(Situation("Guard2") & VOICE_MISSED_PLAYER, 0u);

    // Far out in the fields behind the house.
    player->SetPosition(Vec3{300.0f, 0.0f, 300.0f}, nullptr);
    for (int frame = 0; frame < 300 && !hall->MissedPlayer(); ++frame)
        Frames(1);
    ASSERT_TRUE(hall->MissedPlayer());
    EXPECT_FALSE(hall->SeesPlayer());
    EXPECT_FALSE(hall->GetPerceptionFlags() & EI_IN_VIEW);
    Frames(20);
    EXPECT_EQ(manager->GetGlobalInfo() & INFO_PLAYER_IN_VIEW, 0);
    EXPECT_NE(Situation("Guard2") & VOICE_MISSED_PLAYER, 0u);
    EXPECT_EQ(Situation("Guard2") & VOICE_SEE_PLAYER, 0u);
    EXPECT_NE(Situation("Guard1", "Guard2") & VOICE_TACTICAL_HAS_PLAYER_INFO, 0u);
}

// The house's walls stop the hall guard's eyes: turned to the player out
// in the yard behind the hall's south or west wall he does not see him for
// five seconds; turned to him through the open front door he does.
TEST_F(DemoLevelBrainAnswers, TheHallGuardSeesThroughTheFrontDoorButNotThroughTheWalls)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    const struct Case {
        const char* where;
        Vec3 at;
        bool seen;
    } cases[] = {
        {"behind the hall's south wall", {-50.0f, 0.0f, -55.0f}, false},
        {"behind the hall's west wall", {-95.0f, 0.0f, -25.0f}, false},
        {"through the front door", {-95.0f, 0.0f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        player->SetPosition(c.at, nullptr);
        FaceHallGuardTo(c.at);
        for (int frame = 0; frame < 150 && !hall->SeesPlayer(); ++frame)
            Frames(1);
        EXPECT_EQ(hall->SeesPlayer(), c.seen);
    }
}

// A round flies past the hall guard's head 20 to his side (the game's
// bullet event): he notes the bullet when it passes in front of him, where
// he sees it, not when it passes behind his back.
TEST_F(DemoLevelBrainAnswers, AGuardNotesABulletPassingWhereHeSeesIt)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    const struct Case {
        const char* where;
        float ahead;  // along the guard's facing
        bool noted;
    } cases[] = {
        {"behind his back", -20.0f, false},
        {"in front of him", 20.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The shot comes from the player on the far side of the bullet.
        const Vec3 post = hall->GetPosition();
        player->SetPosition(post + Vec3{5.0f * c.ahead, 0.0f, 0.0f}, nullptr);
        FaceHallGuardTo(post + Vec3{1.0f, 0.0f, 0.0f});
        Frames(2);
        hall->GetMemory()->Clear();
        const Vec3 bullet = post + Vec3{c.ahead, 18.0f, 0.0f};
        EXPECT_EQ(hall->CanSeePoint(bullet, 30.0f), c.noted);
        manager->OnBulletImpact(bullet);
        Frames(2);
        EXPECT_EQ(hall->GetMemory()->Count(TYPE_INFO_BULLET_EFFECT) > 0, c.noted);
    }
}

// The hall guard crouches at the yard's bench, the wait anchor that plays
// the idle animation: its setup stands him up plainly and queues his idle
// animation.
TEST_F(DemoLevelBrainAnswers, TheBenchStandsTheGuardUpAndStartsHisIdleAnimation)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
    ASSERT_NE(bench, nullptr);
    ASSERT_NE(bench->GetAnchor(), nullptr);
    StandWithoutGravity(hall);
    const Vec3 facing = bench->GetFacing();
    const float yaw = std::atan2(-facing.x, -facing.z);
    static_cast<BaseActor*>(hall->GetGameEntity())->SetPosition(bench->GetPosition(), &yaw);
    Frames(1);
    hall->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_CROUCH);
    hall->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
    const auto idleEvents = [&] {
        int n = 0;
        for (int32_t i = 0; i < hall->GetEventCount(); ++i)
            n += hall->GetEvent(i) == EVENT_IDLE_ANIMATION ? 1 : 0;
        return n;
    };
    ASSERT_EQ(idleEvents(), 0);

    ASSERT_TRUE(bench->GetAnchor()->Setup(bench, hall));
    EXPECT_EQ(hall->GetRequestedKind(), ACTION_KIND_STAND);
    EXPECT_EQ(hall->GetRequested(POLICY_KIND_STAND), STAND_POLICY_NORMAL);
    EXPECT_EQ(hall->GetRequested(POLICY_KIND_BODY), BODY_POLICY_SIMPLE_STANDING);
    EXPECT_EQ(idleEvents(), 1);
}

// The manager claims a place 20 east of the hall guard for him (as a task
// that teleports him does): for the AI he stands there at once, while the
// manager slides his body over. Once the body is there the claim ends and
// the AI follows the body again.
TEST_F(DemoLevelBrainAnswers, AClaimedPlaceIsTheGuardsPlaceForTheAIAtOnce)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    StandWithoutGravity(hall);
    Frames(1);
    auto* body = static_cast<BaseActor*>(hall->GetGameEntity());
    const Vec3 from = body->GetModelNode().m_vPosition;
    const Vec3 to = from + Vec3{20.0f, 0.0f, 0.0f};
    manager->ClaimDestination(hall, to);
    EXPECT_LT(Distance(hall->GetPosition(), to), 0.01f);
    EXPECT_LT(Distance(body->GetModelNode().m_vPosition, from), 0.01f);
    Frames(1);
    EXPECT_LT(Distance(hall->GetPosition(), to), 0.01f);
    EXPECT_GT(Distance(body->GetModelNode().m_vPosition, from), 0.5f);
    for (int frame = 0; frame < 90 && Distance(body->GetModelNode().m_vPosition, to) > 0.1f; ++frame)
        Frames(1);
    Frames(2);
    EXPECT_LT(Distance(hall->GetPosition(), body->GetModelNode().m_vPosition), 0.01f);
}

// The officer and the yard guard fall. The hall guard investigates the
// officer's body; the yard guard's body, which he sees meanwhile, counts
// as visited by him at once, the officer's not until he has looked at it.
TEST_F(DemoLevelBrainAnswers, ABodySeenWhileInvestigatingAnotherCountsAsVisited)
{
    NPCBrain* hall = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    NPCBrain* yard = Brain("Guard1");
    ASSERT_TRUE(hall && officer && yard);
    BaseEntity* officerBody = officer->GetGameEntity();
    BaseEntity* yardBody = yard->GetGameEntity();
    for (NPCBrain* dead : {officer, yard}) {
        static_cast<BaseActor*>(dead->GetGameEntity())->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        manager->ScheduleKill(dead, 1000.0f, nullptr, nullptr, 0.0f, 0);
    }
    Frames(10);
    ASSERT_TRUE(static_cast<BaseActor*>(officerBody)->GetStateFlags() & ACTOR_DOWN);
    hall->GetMemory()->Clear();
    AIMemoryRecord seen(TYPE_INFO_BODY);
    seen.object = officerBody;
    seen.position = officer->GetPosition();
    seen.lifetime = 600.0f;
    hall->GetMemory()->StoreOrUpdate(seen);
    hall->GetTasks().RemoveAll(true);
    ASSERT_NE(hall->GetTasks().RunTask(TASK_INVESTIGATE_BODY), -1);
    hall->GetTasks().UpdateSchedule();
    auto* look = dynamic_cast<TaskInvestigateBody*>(hall->GetTopTask());
    ASSERT_NE(look, nullptr);
    ASSERT_EQ(look->GetBody(), officerBody);
    EXPECT_EQ(hall->GetInvestigatedBody(), officerBody);

    hall->BodyWatch().OnSeeBody(yardBody);
    EXPECT_TRUE(hall->BodyWatch().IsBodyVisited(yardBody));
    EXPECT_FALSE(hall->BodyWatch().IsBodyVisited(officerBody));
}

// The hall guard sees the player in the hall during a peaceful fight: he
// holds his fire until he has cause to fight, a hit or a grenade he
// remembers, the player carrying a body or firing. The peaceful mode itself
// stays; a guard who does not see the player keeps holding his fire.
TEST_F(DemoLevelBrainAnswers, APeacefulFightEndsForAGuardWhoSeesCauseToFight)
{
    NPCBrain* hall = Brain("Guard2");
    NPCBrain* yard = Brain("Guard1");
    ASSERT_TRUE(hall && yard);
    constexpr uint32_t HOLD_FIRE = 0x400 | 0x800;
    constexpr uint32_t PEACEFUL = 0x1000;
    const auto remember = [&](int32_t type) {
        AIMemoryRecord record(type);
        record.position = hall->GetPosition();
        record.lifetime = 60.0f;
        hall->GetMemory()->StoreOrUpdate(record);
    };
    // Out of his sight a remembered hit changes nothing.
    ASSERT_FALSE(hall->SeesPlayer());
    hall->SetPeacefulFight(true);
    remember(TYPE_INFO_RECIEVE_DEMAGE);
    Frames(1);
    EXPECT_EQ(hall->GetModeFlags() & (HOLD_FIRE | PEACEFUL), HOLD_FIRE | PEACEFUL);
    hall->GetMemory()->Clear();

    const Vec3 inHall{-20.0f, 0.0f, 0.0f};
    player->SetPosition(inHall, nullptr);
    FaceHallGuardTo(inHall);
    for (int frame = 0; frame < 300 && !hall->SeesPlayer(); ++frame)
        Frames(1);
    ASSERT_TRUE(hall->SeesPlayer());

    auto* pistol = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Pistol", "Weapon", nullptr));
    ASSERT_NE(pistol, nullptr);
    const struct Case {
        const char* what;
        std::function<void()> cause;
        std::function<void()> undo;
        bool ends;
    } cases[] = {
        {"no cause", [] {}, [] {}, false},
        {"a hit he remembers", [&] { remember(TYPE_INFO_RECIEVE_DEMAGE); }, [] {}, true},
        {"a grenade he remembers", [&] { remember(TYPE_INFO_GRENADE); }, [] {}, true},
        {"the player carrying a body",
         [&] {
             ASSERT_TRUE(player->PickupBody(static_cast<BaseActor*>(yard->GetGameEntity())));
             ASSERT_EQ(player->GetCarriedActor(), yard->GetGameEntity());
         },
         [&] { player->DropActor(true); }, true},
        {"the player firing",
         [&] {
             ASSERT_TRUE(player->PutWeaponIntoSlot(WEAPON_SLOT_PISTOL, pistol));
             player->SelectWeapon(WEAPON_SLOT_PISTOL, 0);
             bool fired = false;
             for (int frame = 0; frame < 30 * 4 && !fired; ++frame) {
                 player->SetWeaponRaised(true);
                 fired = player->StartFiring() == 255;
                 if (!fired)
                     Frames(1);
             }
             ASSERT_TRUE(fired);
         },
         [&] { player->FinishFiring(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hall->GetMemory()->Clear();
        hall->SetPeacefulFight(true);
        c.cause();
        ASSERT_FALSE(HasFatalFailure());
        hall->SetPeacefulFight(true);
        Frames(1);
        ASSERT_TRUE(hall->SeesPlayer());
        EXPECT_EQ(hall->GetModeFlags() & (HOLD_FIRE | PEACEFUL), c.ends ? PEACEFUL : HOLD_FIRE | PEACEFUL);
        c.undo();
        Frames(1);
    }

}

// The player carries the yard guard: a hit the yard guard takes meanwhile
// marks his danger as taken while carried, the hall guard's does not.
TEST_F(DemoLevelBrainAnswers, AHitTakenOnThePlayersShoulderIsMarkedSo)
{
    NPCBrain* hall = Brain("Guard2");
    NPCBrain* yard = Brain("Guard1");
    ASSERT_TRUE(hall && yard);
    ASSERT_TRUE(player->PickupBody(static_cast<BaseActor*>(yard->GetGameEntity())));
    const struct {
        const char* who;
        NPCBrain* brain;
        int32_t flag;
    } hits[] = {{"the carried guard", yard, 1}, {"the hall guard", hall, 0}};
    for (const auto& h : hits) {
        SCOPED_TRACE(h.who);
        h.brain->Reactions().OnHit(Vec3{1.0f, 0.0f, 0.0f}, 0);
        EXPECT_EQ(h.brain->Bodies().danger.flag, h.flag);
    }
}

// The officer and the yard guard fall; the player shoulders the yard
// guard. Seen by the hall guard, the body on the player's shoulder counts
// as visited at once, the officer's, lying where he fell, does not.
TEST_F(DemoLevelBrainAnswers, ABodyThePlayerCarriesCountsAsVisitedWhenSeen)
{
    NPCBrain* hall = Brain("Guard2");
    NPCBrain* yard = Brain("Guard1");
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(hall && yard && officer);
    auto* yardBody = static_cast<BaseActor*>(yard->GetGameEntity());
    for (NPCBrain* dead : {officer, yard}) {
        static_cast<BaseActor*>(dead->GetGameEntity())->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        manager->ScheduleKill(dead, 1000.0f, nullptr, nullptr, 0.0f, 0);
    }
    Frames(10);
    ASSERT_TRUE(yardBody->GetStateFlags() & ACTOR_DOWN);
    ASSERT_TRUE(player->PickupBody(yardBody));
    hall->GetMemory()->Clear();
    hall->BodyWatch().OnSeeBody(officer->GetGameEntity());
    hall->BodyWatch().OnSeeBody(yardBody);
    EXPECT_FALSE(hall->BodyWatch().IsBodyVisited(officer->GetGameEntity())) << "lying where he fell";
    EXPECT_TRUE(hall->BodyWatch().IsBodyVisited(yardBody)) << "on the player's shoulder";
}

}  // namespace
