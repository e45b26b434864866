// What the demo level's guards make of things they see and are told, on
// the real level with its real AI manager: a knife thrown at a guard or
// past him, a thing that strikes him, a knife, a grenade and smoke in
// sight, an alarm passed between the two guards (and held back over a body
// that does not count), the player's hostile acts in a
// peaceful fight, a voice's sample types, a guard in the runabout, a
// thing that leaves the level while a guard still has it in mind, and what
// a guard keeps of his perceptions while he does not think.
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/body/BaseNPC.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/body/NPCPolicy.h"
#include "AI/framework/SoundSystem.h"
#include "AI/brain/Task.h"
#include "DemoLevelFixture.h"
#include "Game/actors/BaseActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/vehicles/Vehicle.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t VOICE_GRENADE_SEEN = 0;
constexpr uint32_t THROWN = 10243;

class DemoLevelPerception : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Vehicles.vaskvs"));
    }
    void SetUp() override
    {
        AITest::DemoLevelFixture::SetUp();
        farmer = FarmerAsPlayer();
        ASSERT_NE(farmer, nullptr);
        guard = Brain(guardName);
        ASSERT_NE(guard, nullptr);
        body = static_cast<BaseActor*>(guard->GetGameEntity());
        body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    // The guard stands at the point with the player unseen beside him, so
    // that he thinks; the frames settle him.
    void GuardAt(const Vec3& at)
    {
        manager->GetAIPlayer()->SetInvisible(true);
        for (int i = 0; i < 10; ++i) {
            body->SetPosition(at, nullptr);
            farmer->SetPosition(at + Vec3{-8.0f, 0.0f, 0.0f}, nullptr);
            Frames(1);
        }
    }
    // A weapon of the level's (its template) at the point, moving at the
    // velocity, which the AI knows of as a thrown thing of the kind (as the
    // throw tells it).
    BaseCombatWeapon* Thrown(const char* name, int32_t kind, const Vec3& at, const Vec3& velocity, bool byPlayer)
    {
        CreationParams place;
        place.position = at;
        auto* thing = dynamic_cast<BaseCombatWeapon*>(level->CreateItem(name, "Weapon", &place));
        if (!thing)
            return nullptr;
        thing->PlaceInWorld(at, &velocity, nullptr, 0);
        thing->GetNode()->m_dwCategoryMask = THROWN;
        thing->m_bThrownByPlayer = byPlayer;
        manager->OnObjectKnown(thing, kind);
        return thing;
    }
    BaseCombatWeapon* Knife(const Vec3& at, const Vec3& velocity, bool byPlayer)
    {
        return Thrown("Knife", AI_OBJECT_KNIFE, at, velocity, byPlayer);
    }
    // The frames with the guard held where he stands (and the player, when
    // given, where he is).
    void HeldFrames(int n, const Vec3& at, const Vec3* player = nullptr)
    {
        for (int i = 0; i < n; ++i) {
            body->SetPosition(at, nullptr);
            if (player)
                farmer->SetPosition(*player, nullptr);
            Frames(1);
        }
    }
    Vec3 Facing() const
    {
        Vec3 f = guard->BaseNPC::GetFacing();
        f.y = 0.0f;
        return Normalized(f);
    }

    // The yard's guard, on his round (suspicious by his task), unless a
    // case chooses the hall's, relaxed at his idle job.
    const char* guardName = "Guard1";
    BaseActor* farmer = nullptr;
    NPCBrain* guard = nullptr;
    BaseActor* body = nullptr;
};

// A knife thrown at the guard from 60 in front of him: he is alarmed by a
// combat action and remembers a dynamic alert. One thrown past him, never
// nearer than 60, raises nothing. One that comes down by the player near
// the guard tells him where the player is.
TEST_F(DemoLevelPerception, AKnifeThrownAtAGuardAlarmsHimOneThrownPastHimDoesNot)
{
    const struct Case {
        const char* name;
        float ahead;
        float aside;
        float towards;  // of the speed, the share toward the guard
        bool alarm;
    } cases[] = {
        {"at him from 60", 60.0f, 0.0f, 1.0f, true},
        {"past him at 55", 55.0f, -30.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        ASSERT_NE(guard->GetAttention(), ATTENTION_ALARM);
        const Vec3 f = Facing();
        const Vec3 side{-f.z, 0.0f, f.x};
        const Vec3 from = at + f * c.ahead + side * c.aside + Vec3{0.0f, 12.0f, 0.0f};
        const Vec3 velocity = (c.towards > 0.0f ? -f : side) * 150.0f;
        ASSERT_NE(Knife(from, velocity, true), nullptr);
        for (int i = 0; i < 20; ++i) {
            body->SetPosition(at, nullptr);
            Frames(1);
        }
        EXPECT_GT(guard->GetMemory()->Count(TYPE_INFO_KNIFE), 0) << "seen";
        EXPECT_EQ(guard->GetAttention() == ATTENTION_ALARM, c.alarm);
        if (c.alarm) {
            EXPECT_EQ(guard->Attention().GetSource(), SOURCE_COMBAT_ACTION);
            EXPECT_GT(guard->GetMemory()->Count(TYPE_DYNAMIC_ALERT), 0);
        }
    }
}

// A knife seen lying 30 from the guard and 10 from the player, who is
// hidden from the AI: the guard learns where the player is.
TEST_F(DemoLevelPerception, AKnifeThatComesDownByThePlayerGivesHisPlaceAway)
{
    const Vec3 at{-120.0f, 0.0f, 0.0f};
    GuardAt(at);
    const Vec3 f = Facing();
    // The player, unseen, 40 ahead of the guard; the knife lies 10 from him.
    farmer->SetPosition(at + f * 40.0f, nullptr);
    ASSERT_NE(Knife(at + f * 30.0f + Vec3{0.0f, 1.0f, 0.0f}, Vec3{0.0f, 0.0f, 0.0f}, true), nullptr);
    for (int i = 0; i < 10; ++i) {
        body->SetPosition(at, nullptr);
        farmer->SetPosition(at + f * 40.0f, nullptr);
        Frames(1);
    }
    EXPECT_GT(guard->GetMemory()->Count(TYPE_INFO_KNIFE), 0) << "the knife seen";
    EXPECT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_KNOW_POSITION);
}

// A thing lying ahead of the guard is looked for within the reach of his
// eye's second range; a knife only within half of it, a grenade as far as
// anything else.
TEST_F(DemoLevelPerception, AKnifeIsSeenWithinHalfTheEyesReachAGrenadeFarther)
{
    const struct Case {
        const char* name;
        const char* weapon;
        int32_t kind;
        int32_t memory;
        float share;  // of the eye's second range
        bool seen;
    } cases[] = {
        {"a knife at 0.35 of the reach", "Knife", AI_OBJECT_KNIFE, TYPE_INFO_KNIFE, 0.35f, true},
        {"a knife at 0.7 of the reach", "Knife", AI_OBJECT_KNIFE, TYPE_INFO_KNIFE, 0.7f, false},
        {"a grenade at 0.7 of the reach", "F1", AI_OBJECT_GRENADE, TYPE_INFO_GRENADE, 0.7f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        const float reach = guard->GetEye()->GetVision().secondDistance;
        ASSERT_GT(reach, 40.0f);
        BaseCombatWeapon* thing =
            Thrown(c.weapon, c.kind, at + Facing() * (c.share * reach) + Vec3{0.0f, 2.0f, 0.0f}, Vec3{}, true);
        ASSERT_NE(thing, nullptr);
        thing->GetPhysics().m_Body.SetGravityOff(true);
        HeldFrames(15, at);
        EXPECT_EQ(guard->GetMemory()->Count(c.memory) > 0, c.seen) << "reach " << reach;
    }
}

// A grenade seen lying 100 from the guard: what counts is how far from him
// it was thrown. Thrown from 300 it gives no grenade voice and no dynamic
// alert; thrown from 200 it does; lying by the player, 40 from the guard,
// it gives the player's place away (not with the player 100 from it).
TEST_F(DemoLevelPerception, AGrenadeIsReckonedFromWhereItWasThrown)
{
    const struct Case {
        const char* name;
        float lies;           // ahead of the guard
        float thrownFrom;     // ahead of the guard; 0: no throw place known
        float playerFromIt;   // the player ahead of the grenade
        bool danger;          // the grenade voice and a dynamic alert
        bool playerKnown;
    } cases[] = {
        {"thrown from 300", 100.0f, 300.0f, 200.0f, false, false},
        {"thrown from 200", 100.0f, 200.0f, 200.0f, true, false},
        {"by the player, 40 from the guard", 40.0f, 0.0f, 10.0f, true, true},
        {"40 from the guard, the player 100 from it", 40.0f, 0.0f, 100.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        const Vec3 f = Facing();
        const Vec3 player = at + f * (c.lies + c.playerFromIt);
        BaseCombatWeapon* grenade =
            Thrown("F1", AI_OBJECT_GRENADE, at + f * c.lies + Vec3{0.0f, 2.0f, 0.0f}, Vec3{}, true);
        ASSERT_NE(grenade, nullptr);
        grenade->GetPhysics().m_Body.SetGravityOff(true);
        if (c.thrownFrom > 0.0f) {
            grenade->m_bHasThrowPosition = true;
            grenade->m_vThrowPosition = at + f * c.thrownFrom + Vec3{0.0f, 12.0f, 0.0f};
        }
        bool voice = false;
        for (int i = 0; i < 15; ++i) {
            HeldFrames(1, at, &player);
            voice = voice || guard->Voice().GetLastAsked() == VOICE_GRENADE_SEEN;
        }
        ASSERT_GT(guard->GetMemory()->Count(TYPE_INFO_GRENADE), 0) << "seen";
        EXPECT_EQ(voice, c.danger);
        EXPECT_EQ(guard->GetMemory()->Count(TYPE_DYNAMIC_ALERT) > 0, c.danger);
        EXPECT_EQ((guard->GetEnemyInformation().GetFlags() & EI_KNOW_POSITION) != 0, c.playerKnown);
    }
}

// A smoke grenade that still flies is nothing yet to the guard who sees
// it; once it lies still he remembers the smoke.
TEST_F(DemoLevelPerception, ASmokeGrenadeStillInFlightIsNothingYet)
{
    for (const bool flying : {true, false}) {
        SCOPED_TRACE(flying ? "flying" : "lying");
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        const Vec3 f = Facing();
        const Vec3 side{-f.z, 0.0f, f.x};
        BaseCombatWeapon* smoke =
            Thrown("F1", AI_OBJECT_SMOKE_GRENADE, at + f * 40.0f + Vec3{0.0f, 2.0f, 0.0f},
                   flying ? side * 3.0f : Vec3{}, true);
        ASSERT_NE(smoke, nullptr);
        smoke->GetPhysics().m_Body.SetGravityOff(true);
        HeldFrames(10, at);
        EXPECT_EQ(guard->GetMemory()->Count(TYPE_INFO_SMOKE) > 0, !flying);
    }
}

// A thing that strikes the relaxed hall guard (the event the level sends
// for a thrown thing that hits him): 3 from his head he defends himself and
// says so; 5 away he only remembers it.
TEST_F(DemoLevelPerception, AThingThatStrikesAGuardNearHisHeadMakesHimDefend)
{
    guardName = "Guard2";
    const struct Case {
        const char* name;
        float fromHead;
        bool defends;
    } cases[] = {
        {"3 from his head", 3.0f, true},
        {"5 from his head", 5.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        ASSERT_EQ(guard->GetAttention(), ATTENTION_RELAX);
        ASSERT_FALSE(guard->GetTasks().IsEmpty());
        const Vec3 head = guard->GetEyePosition();
        BaseCombatWeapon* stone = Knife(head + Facing() * c.fromHead, Vec3{0.0f, 0.0f, 0.0f}, true);
        ASSERT_NE(stone, nullptr);
        stone->GetPhysics().m_Body.SetGravityOff(true);
        manager->HandleEvent(AI_EVENT_STRUCK_BY_ITEM, reinterpret_cast<intptr_t>(body),
                             reinterpret_cast<intptr_t>(stone));
        Frames(1);
        EXPECT_GT(guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE), 0);
        EXPECT_EQ(guard->GetTasks().GetTop().type == TASK_HIT_DEFEND, c.defends);
        EXPECT_EQ(guard->Voice().GetLastAsked() == 43, c.defends);
    }
}

// Guard1 alarmed, Guard2 relaxed beside him: the alarm passes with Guard1's
// voice 7 while the news of it has come far enough (100 a second in the
// open, at once within 150 in a room); an alarm 10 s old (0.875 with
// "Attention/ReduceTime" 40) reaches 400 away only as suspicion.
TEST_F(DemoLevelPerception, AnAlarmPassesToTheNeighbourWithVoiceSevenAndNotBeyondItsReach)
{
    ASSERT_FLOAT_EQ(NPCAttention::GetReduceTime(), 40.0f);
    NPCBrain* other = Brain("Guard2");
    ASSERT_NE(other, nullptr);
    auto* otherBody = static_cast<BaseActor*>(other->GetGameEntity());
    otherBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const struct Case {
        const char* name;
        Vec3 a;
        Vec3 b;
        float age;
        int32_t passed;  // the attention Guard2 ends with
        bool voice;
    } cases[] = {
        {"80 apart in the yard", {-120.0f, 0.0f, 0.0f}, {-120.0f, 0.0f, 80.0f}, 0.0f, ATTENTION_ALARM, true},
        {"110 apart in the yard", {-120.0f, 0.0f, 0.0f}, {-120.0f, 0.0f, 110.0f}, 0.0f, ATTENTION_RELAX, false},
        {"105 apart in the hall", {-77.0f, 0.0f, -37.0f}, {-3.0f, 0.0f, 37.0f}, 0.0f, ATTENTION_ALARM, true},
        {"400 apart, 10 s on", {-120.0f, 0.0f, -200.0f}, {-120.0f, 0.0f, 200.0f}, 10.0f, ATTENTION_GUARDER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        other = Brain("Guard2");
        otherBody = static_cast<BaseActor*>(other->GetGameEntity());
        otherBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        GuardAt(c.a);
        otherBody->SetPosition(c.b, nullptr);
        Frames(1);
        guard->Disable(true);
        other->Disable(true);
        guard->SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
        other->SetAttention(ATTENTION_RELAX, SOURCE_DIRTY);
        g_fAITime += c.age;
        const int32_t voiceBefore = guard->Voice().GetLastAsked();
        NPCAttention::Share(*guard, *other, false);
        EXPECT_EQ(other->GetAttention(), c.passed);
        if (c.passed != ATTENTION_RELAX) {
            EXPECT_EQ(other->Attention().GetSource(), SOURCE_TACTICAL_NETWORK);
        }
        EXPECT_EQ(guard->Voice().GetLastAsked() == 7 && voiceBefore != 7, c.voice);
    }
}

// Guard1 alarmed in the hall, Guard2 relaxed in the hall too as the
// bodies last saw them, but just through the door into the study since:
// the news reaches him at 50 a second, where in the same room within 150
// it would at once. Seen 20 from Guard1 he takes the alarm, 60 from him
// not yet.
TEST_F(DemoLevelPerception, AnAlarmReachesANeighbourJustThroughADoorAtFiftyASecond)
{
    const Vec3 study{-40.0f, 0.0f, 55.0f};
    const struct Case {
        const char* name;
        Vec3 guardAt;
        Vec3 otherSeen;
        int32_t passed;
    } cases[] = {
        {"seen 20 from him", {-40.0f, 0.0f, 10.0f}, {-40.0f, 0.0f, 30.0f}, ATTENTION_ALARM},
        {"seen 60 from him", {-40.0f, 0.0f, -30.0f}, {-40.0f, 0.0f, 30.0f}, ATTENTION_RELAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        NPCBrain* other = Brain("Guard2");
        ASSERT_NE(other, nullptr);
        auto* otherBody = static_cast<BaseActor*>(other->GetGameEntity());
        otherBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        for (int i = 0; i < 10; ++i) {
            otherBody->SetPosition(c.otherSeen, nullptr);
            HeldFrames(1, c.guardAt);
        }
        ASSERT_EQ(other->GetRecordedVisArea(), guard->GetRecordedVisArea());
        ASSERT_NE(guard->GetRoomId(), -1) << "indoors";
        guard->Disable(true);
        other->Disable(true);
        // Through the door since the bodies' last look.
        otherBody->SetPosition(study, nullptr);
        ASSERT_EQ(other->GetRecordedVisArea(), guard->GetRecordedVisArea());
        ASSERT_NE(other->GetRoomId(), guard->GetRoomId()) << "in the study";
        guard->SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
        other->SetAttention(ATTENTION_RELAX, SOURCE_DIRTY);
        NPCAttention::Share(*guard, *other, false);
        EXPECT_EQ(other->GetAttention(), c.passed);
    }
}

// Guard1, alarmed by a body he saw (the officer's, lying between the two
// guards), and Guard2 relaxed 40 from him in the yard. An accident's body
// passes no alarm while the level keeps such bodies out of the exchange;
// one he is looking over passes none with the news of it to a neighbour
// who has not visited it yet (he learns of it from the bodies), but does
// once the neighbour has.
TEST_F(DemoLevelPerception, AnAlarmOverABodyPassesOnlyWhereTheBodyCounts)
{
    const struct Case {
        const char* name;
        bool accident;
        bool keptOut;       // "synchronize_accident_body_attention" off
        bool investigating; // Guard1 looks the body over
        bool otherVisited;  // Guard2 has visited the body
        bool passed;
    } cases[] = {
        {"an accident's body, shared", true, false, false, false, true},
        {"an accident's body, kept out", true, true, false, false, false},
        {"looked over, new to the other", false, false, true, false, false},
        {"looked over, visited by the other", false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        NPCBrain* other = Brain("Guard2");
        NPCBrain* officer = Brain("Officer");
        ASSERT_TRUE(other && officer);
        auto* otherBody = static_cast<BaseActor*>(other->GetGameEntity());
        otherBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        auto* dead = static_cast<BaseActor*>(officer->GetGameEntity());
        dead->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        const Vec3 lies = at + Vec3{0.0f, 0.0f, 20.0f};
        GuardAt(at);
        otherBody->SetPosition(at + Vec3{0.0f, 0.0f, 40.0f}, nullptr);
        dead->SetPosition(lies, nullptr);
        manager->ScheduleKill(officer, 1000.0f, nullptr, nullptr, 0.0f, 0);
        for (int i = 0; i < 10; ++i) {
            dead->SetPosition(lies, nullptr);
            otherBody->SetPosition(at + Vec3{0.0f, 0.0f, 40.0f}, nullptr);
            HeldFrames(1, at);
        }
        ASSERT_TRUE(dead->GetStateFlags() & ACTOR_DOWN);
        officer->SetBrainFlag(F_ACCIDENT_BODY, c.accident);
        manager->SetFlags(AI_FLAG_NO_ACCIDENT_BODY_SYNC, c.keptOut);
        AIMemoryRecord seen(TYPE_INFO_BODY);
        seen.object = dead;
        seen.position = lies;
        seen.lifetime = 600.0f;
        guard->GetMemory()->StoreOrUpdate(seen);
        if (c.investigating) {
            ASSERT_NE(guard->GetTasks().RunTask(TASK_INVESTIGATE_BODY), -1);
            guard->GetTasks().UpdateSchedule();
            ASSERT_EQ(guard->GetInvestigatedBody(), dead);
        }
        if (c.otherVisited)
            other->BodyWatch().MarkBodyVisited(dead, 1);
        guard->SetAttention(ATTENTION_ALARM, SOURCE_DEAD_BODY);
        other->SetAttention(ATTENTION_RELAX, SOURCE_DIRTY);
        ASSERT_EQ(guard->Attention().GetSource(), SOURCE_DEAD_BODY);
        NPCAttention::Share(*guard, *other, c.investigating);
        EXPECT_EQ(other->GetAttention() == ATTENTION_ALARM, c.passed);
    }
}

// Guard1 holds his fire in a peaceful fight while he sees the player. The
// player's blow at the officer, a body he downed, a knife he threw, each
// is a hostile act before the guard's eyes: the guard fires again. The
// hall guard's blow at the officer is none of the player's doing. The
// blows are real ones, each a two-blow fist move at the officer beside
// the striker: the first lands before the guard looks again, and the
// striker is free once his move is over (the hall guard's is cut short
// when his idle animation ends under it).
TEST_F(DemoLevelPerception, APlayersHostileActBeforeAGuardEndsHisPeacefulFight)
{
    constexpr uint32_t HOLD_FIRE = 0x400;
    const struct Case {
        const char* act;
        bool hostile;
    } cases[] = {{"a blow", true},
                 {"a body he downed", true},
                 {"a knife he threw", true},
                 {"the hall guard's blow", false},
                 {"nothing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        manager->GetAIPlayer()->SetInvisible(false);
        const Vec3 f = Facing();
        auto* officer = dynamic_cast<BaseActor*>(Object("Officer"));
        ASSERT_NE(officer, nullptr);
        const std::string what = c.act;
        NPCBrain* hall = Brain("Guard2");
        ASSERT_NE(hall, nullptr);
        BaseActor* striker = what == "a blow"                  ? farmer
                             : what == "the hall guard's blow" ? static_cast<BaseActor*>(hall->GetGameEntity())
                                                               : nullptr;
        // The striker 15 ahead of the guard, the officer 8 to his side.
        const Vec3 strikerAt = at + f * 15.0f;
        const Vec3 officerAt = strikerAt + Vec3{f.z, 0.0f, -f.x} * 8.0f;
        const auto held = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                body->SetPosition(at, nullptr);
                farmer->SetPosition(strikerAt, nullptr);
                if (striker)
                    striker->SetPosition(strikerAt, nullptr);
                Frames(1);
            }
        };
        if (striker) {
            striker->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
            officer->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
            officer->SetPosition(officerAt, nullptr);
        }
        held(30);
        ASSERT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_SEE);
        guard->SetPeacefulFight(true);
        held(2);
        ASSERT_TRUE(guard->GetModeFlags() & HOLD_FIRE);
        if (striker) {
            FightMove fists;
            fists.type = HIT_FIST;
            fists.damage = 0.05f;
            fists.kind = 1;
            fists.hitCount = 2;
            fists.flags = striker == farmer ? HIT_BY_PLAYER : 0;
            ASSERT_TRUE(striker->Fighting().IsTargetInReach(officer));
            const uint8_t health = officer->GetHealth();
            ASSERT_TRUE(striker->Fight(officer, &fists));
            ASSERT_TRUE(FramesUntil([&] { return officer->GetHealth() < health; }, 1.0f)) << "the blow landed";
        } else if (what == "a body he downed") {
            officer->SetStateFlags2(ACTOR2_DOWNED_BY_PLAYER, true);
            manager->OnObjectKnown(officer, AI_OBJECT_BODY);
        } else if (what == "a knife he threw") {
            ASSERT_NE(Knife(at + f * 15.0f + Vec3{0.0f, -300.0f, 0.0f}, Vec3{0.0f, 0.0f, 0.0f}, true), nullptr);
        }
        held(3);
        EXPECT_EQ((guard->GetModeFlags() & HOLD_FIRE) == 0, c.hostile);
        if (striker) {
            held(60);
            EXPECT_EQ(striker->Fighting().GetTarget(), nullptr) << "his move over";
            EXPECT_FALSE(striker->GetStateFlags() & ACTOR_BUSY);
        }
    }
}

// A hit reaches the guard's brain with the body part it met: hit in the
// thigh he records a low hit (flags 0x3, which makes him defend himself
// more readily), in the chest an ordinary one (0x1).
TEST_F(DemoLevelPerception, AHitsBodyPartReachesTheGuardsBrain)
{
    const struct Case {
        const char* name;
        uint32_t part;
        uint32_t record;
    } cases[] = {{"in the thigh", TAG_LEFT_THIGH, 0x3u}, {"in the chest", TAG_TORSO, 0x1u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        ASSERT_EQ(guard->GetMemory()->Count(TYPE_INFO_RECIEVE_DEMAGE), 0);
        const Vec3 west{-1.0f, 0.0f, 0.0f};
        body->ReceiveHit(c.part, HIT_PLAIN, 0.02f, 0.0f, &west, nullptr, HIT_BY_PLAYER);
        HeldFrames(1, at);
        ASSERT_FALSE(guard->IsDisabled());
        const AIMemoryRecord* damage = guard->GetMemory()->GetLast(TYPE_INFO_RECIEVE_DEMAGE);
        ASSERT_NE(damage, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(damage->data), c.record);
    }
}

// A grenade lands 30 ahead of the guard: he remembers it and a dynamic
// alert. When it leaves the level the alert goes with it at once, not
// after its 5 s.
TEST_F(DemoLevelPerception, AGrenadeThatLeavesTakesItsDynamicAlertWithIt)
{
    const Vec3 at{-120.0f, 0.0f, 0.0f};
    GuardAt(at);
    BaseCombatWeapon* grenade =
        Thrown("F1", AI_OBJECT_GRENADE, at + Facing() * 30.0f + Vec3{0.0f, 2.0f, 0.0f}, Vec3{}, true);
    ASSERT_NE(grenade, nullptr);
    HeldFrames(3, at);
    ASSERT_GT(guard->GetMemory()->Count(TYPE_DYNAMIC_ALERT), 0);
    ASSERT_TRUE(guard->GetMemory()->Contains(TYPE_INFO_GRENADE, grenade, false));
    // Armed, it is reported with its kind as it goes.
    grenade->Arm(true);
    level->DestroyItem(grenade);
    EXPECT_EQ(guard->GetMemory()->Count(TYPE_DYNAMIC_ALERT), 0);
}

// An ordinary voice's number is the mask of its sample types: a sample of
// type 1 (as the guards' "IdleTalk" has) the mask 1 (type 0) refuses and
// the mask 2 allows; without a number every type may be said.
TEST_F(DemoLevelPerception, AVoicesNumberIsTheMaskOfItsSampleTypes)
{
    SoundSystem* sounds = manager->GetSoundSystem();
    ASSERT_NE(sounds, nullptr);
    ASSERT_NE(guard->Voice().GetTemplate(), nullptr);
    const int32_t talk = sounds->FindVoice("IdleTalk");
    ASSERT_GE(talk, 0);
    const struct Case {
        const char* text;
        uint32_t mask;
        bool allowed;
    } cases[] = {
        {"@IdleTalk:1", 1u, false},
        {"@IdleTalk:2", 2u, true},
        {"@IdleTalk", VOICE_ALL_SAMPLE_TYPES, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        guard->Voice().Stop();
        guard->Voice().Handle(c.text);
        EXPECT_EQ(sounds->GetSampleTypeMask(), c.mask);
        VoiceSample sample;
        sample.type = 1;
        EXPECT_EQ(sounds->IsSampleAllowed(guard->Voice().GetTemplate(), talk, sample, 0, 0.0f), c.allowed);
    }
}

// Guard1 in the runabout's seat is in a special act of his own: his body
// holds back the weapon and pick-up events until he is out again.
TEST_F(DemoLevelPerception, AGuardInTheRunaboutTakesNoWeaponEvents)
{
    ASSERT_EQ(level->GetVehicleCount(), 1);
    Vehicle* car = level->GetVehicle(0);
    NPCCharacter* character = guard->GetCharacter();
    ASSERT_NE(character, nullptr);
    EXPECT_EQ(character->GetSpecialAction(), -1);
    EXPECT_TRUE(guard->CanExecuteEvent(EVENT_RAISE_WEAPON));
    ASSERT_TRUE(car->Enter(body));
    for (int i = 0; i < 90 && !body->IsInVehicle(); ++i)
        Frames(1);
    ASSERT_TRUE(body->IsInVehicle());
    EXPECT_EQ(character->GetSpecialAction(), NPC_SPECIAL_VEHICLE);
    for (int32_t code : {EVENT_RAISE_WEAPON, EVENT_READY_TO_FIRE, EVENT_THROW_GRENADE, EVENT_PICKUP_ITEM}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(guard->CanExecuteEvent(code));
    }
    ASSERT_TRUE(car->Leave());
    Frames(1);
    EXPECT_EQ(character->GetSpecialAction(), -1);
    EXPECT_TRUE(guard->CanExecuteEvent(EVENT_RAISE_WEAPON));
}

// A thing strikes the guard and the level destroys it before his next
// tick (the level's AI skips a frame, at whose end the level frees it):
// the guard's queued event of it goes with it, and his tick reads nothing
// freed (the sanitized run of this case sees any read of it). Kept, the
// same event is read when the AI runs again.
TEST_F(DemoLevelPerception, AThingThatLeavesTheLevelLeavesNoQueuedEventBehind)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "kept");
        StartAgain();
        const Vec3 at{-120.0f, 0.0f, 0.0f};
        GuardAt(at);
        BaseCombatWeapon* stone = Knife(guard->GetEyePosition() + Facing() * 10.0f, Vec3{0.0f, 0.0f, 0.0f}, false);
        ASSERT_NE(stone, nullptr);
        const int32_t before = guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE);
        manager->HandleEvent(AI_EVENT_STRUCK_BY_ITEM, reinterpret_cast<intptr_t>(body),
                             reinterpret_cast<intptr_t>(stone));
        // A frame without the level's AI (a level without its player runs
        // none), at whose end the level frees what it destroyed.
        level->SetPlayer(nullptr);
        if (destroyed)
            level->DestroyItem(stone);
        Frames(1);
        level->SetPlayer(farmer);
        for (int i = 0; i < 5; ++i) {
            body->SetPosition(at, nullptr);
            Frames(1);
        }
        EXPECT_EQ(guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE) > before, !destroyed);
    }
}

// A guard who does not think for a while (the AI is off, and he sleeps)
// still sees the player at every sight pass and is told of what happens
// round him: he keeps the newest of it, never more than the queue's room,
// and the player once however many passes saw him. His first tick once
// the AI is back reads the queue and empties it.
TEST_F(DemoLevelPerception, AGuardWhoDoesNotThinkKeepsOnlyTheNewestOfWhatHePerceives)
{
    const Vec3 at{-120.0f, 0.0f, 0.0f};
    GuardAt(at);
    manager->GetAIPlayer()->SetInvisible(false);
    const Vec3 ahead = at + Facing() * 20.0f;
    GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, "1");
    constexpr int FRAMES = 300;
    for (int i = 0; i < FRAMES; ++i) {
        body->SetPosition(at, nullptr);
        farmer->SetPosition(ahead, nullptr);
        PerceptionEvent bullet;
        bullet.kind = SENSE_BULLET;
        bullet.position = at + Vec3{static_cast<float>(i), 0.0f, 30.0f};
        guard->AddPerception(bullet);
        Frames(1);
    }
    EXPECT_TRUE(guard->IsAsleep());
    EXPECT_EQ(manager->GetActiveCount(), 0);
    const GrowArray<PerceptionEvent>& queued = guard->GetQueuedPerceptions();
    ASSERT_EQ(queued.Count(), PERCEPTION_QUEUE_MOST);
    int sightings = 0;
    std::vector<int> bullets;
    for (const PerceptionEvent& e : queued) {
        sightings += e.kind == SENSE_SEE_PLAYER ? 1 : 0;
        if (e.kind == SENSE_BULLET)
            bullets.push_back(static_cast<int>(e.position.x - at.x));
    }
    EXPECT_EQ(sightings, 1);
    std::vector<int> newest;
    for (int i = FRAMES - (PERCEPTION_QUEUE_MOST - sightings); i < FRAMES; ++i)
        newest.push_back(i);
    EXPECT_EQ(bullets, newest);

    GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, "");
    for (int i = 0; i < 2; ++i) {
        body->SetPosition(at, nullptr);
        farmer->SetPosition(ahead, nullptr);
        Frames(1);
    }
    EXPECT_TRUE(manager->IsActive(guard));
    EXPECT_LE(queued.Count(), 1) << "read at his tick; at most the next pass's sighting since";
}

}  // namespace
