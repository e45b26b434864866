// Melee on the demo level, with the real level, terrain world and physics,
// the game's sound bank and the demo agent's animations: the agent's blows
// at the hall's guard land at the animation's notifications when he is
// within reach and miss when he is not; they knock out, hurt or lean him by
// the move, sound by what the agent strikes with, and the AI and the level
// map hear of each. A prone agent gets up first, the move waiting in his
// action queue.
#include "Core/Random.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"
#include "LevelFolderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr float MELEE_FRAME = 1.0f / 30.0f;
constexpr uint32_t MELEE_TEMPLATES = 0x4D4C4545;  // 'MLEE'
constexpr float FACING_SOUTH = 0.0f;         // the node looks along -z
constexpr float FACING_NORTH = 3.14159265f;  // along +z

// What the AI hears of the blows.
class BlowAI : public AIManagerBase {
public:
    struct Blow {
        bool landed;
        BaseEntity* target;
    };
    struct Noise {
        Vec3 at;
        float radius;
        int32_t kind;
    };
    explicit BlowAI(std::vector<Blow>& blows, std::vector<Noise>& noises) : m_Blows(blows), m_Noises(noises) {}
    void OnCloseCombatBlow(BaseEntity*, bool landed, BaseEntity* struck) override
    {
        m_Blows.push_back({landed, struck});
    }
    void AddSound(const Vec3& position, float radius, int32_t kind) override
    {
        m_Noises.push_back({position, radius, kind});
    }

private:
    std::vector<Blow>& m_Blows;
    std::vector<Noise>& m_Noises;
};

class BlowAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new BlowAI(blows, noises); }
    std::vector<BlowAI::Blow> blows;
    std::vector<BlowAI::Noise> noises;
};

class MarkerHud : public HudLink {
public:
    void AddMapMarker(const Vec3&, uint32_t colour, float radius, float) override
    {
        markers.push_back({colour, radius});
    }
    struct Marker {
        uint32_t colour;
        float radius;
    };
    std::vector<Marker> markers;
};

class Melee : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The bank before the templates: they find their sounds in it.
        ASSERT_NO_FATAL_FAILURE(StartSoundBank());
        LoadCombatTemplates(MELEE_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        g_AIManagerLink.Install(&ai);
        g_HudLink.Install(&hud);
        SeedRandom(17);
    }
    void TearDown() override
    {
        level.reset();
        g_AIManagerLink.Install(nullptr);
        g_HudLink.Install(nullptr);
        UnloadCombatTemplates(MELEE_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, MELEE_FRAME); }

    // The demo level with the agent as its player, carrying the guards'
    // pack (a rifle, a pistol, a knife) with the slot's weapon in hands
    // (-1: none), placed at the point facing the way given.
    void LoadDemo(int32_t slot, const Vec3& at, float yaw)
    {
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        level->CreatePlayer(nullptr, level->FindEquipmentPack("Guard"));
        agent = static_cast<BaseCombatActor*>(level->GetPlayer());
        guard = Actor("Guard2");
        ASSERT_TRUE(agent && guard);
        agent->SetPosition(at, &yaw);
        if (slot >= 0) {
            ASSERT_TRUE(agent->SelectWeapon(slot, 0));
        }
        Run(1.5f);
        ASSERT_EQ(agent->GetCurrentWeaponSlot(), slot);
        ai.blows.clear();
        ai.noises.clear();
        hud.markers.clear();
    }

    int32_t MeleeHits() const
    {
        return level->GetStatistics().meleeHitsInForm + level->GetStatistics().meleeHitsOutOfForm;
    }

    BlowAILink ai;
    MarkerHud hud;
    BaseCombatActor* agent = nullptr;
    BaseCombatActor* guard = nullptr;
};

// The guard (Guard2) stands at (-50, 0, -20) facing south.
TEST_F(Melee, TheAgentsBlowsAtTheHallGuardLandInReachAndMissOutOfIt)
{
    // The melee sounds of the agent's template, found in the bank.
    enum Sound { NONE, SWING, HAND, PISTOL, WEAPON, IMPACT };
    auto soundOf = [](const ActorSounds& sounds, Sound which) {
        switch (which) {
        case SWING:
            return sounds.fight[0];
        case HAND:
            return sounds.hitHand;
        case PISTOL:
            return sounds.hitPistol;
        case WEAPON:
            return sounds.hitWeapon;
        case IMPACT:
            return sounds.fightHit[0];
        default:
            return -1;
        }
    };
    // The blows of a fight move reach 8 (squared 64) about a point 8 ahead
    // at the head's height: the guard's head is within it from 12 away, not
    // from 18.
    static const Vec3 headHigh{64.0f, 16.0f, 8.0f};

    struct Case {
        const char* name;
        int32_t slot;      // weapon in hands, -1 none
        float z;           // the agent's place south (or north) of the guard
        float yaw;
        bool prone;        // he lies when he starts the move
        uint8_t kind;      // 0 a single blow, 1 a fight move
        uint32_t type;     // the hit type
        float damage;
        const Vec3* reach;
        uint8_t divisor;   // the chance of a fight move's later blows
        // Expected.
        int32_t blowsHeard;
        int32_t blowsLanded;
        bool knockedOut;
        int32_t health;
        float lean;        // the way the guard leans: -1 back, 1 forward, 0 not
        Sound sound;       // the last melee sound
    };
    const Case cases[] = {
        {"a fist's knock-out", -1, -32.0f, FACING_NORTH, false, 0, HIT_KNOCK_OUT, 0.0f, nullptr, 1, 1, 1, true, 255,
         0.0f, HAND},
        {"a pistol-whip hurts", WEAPON_SLOT_PISTOL, -32.0f, FACING_NORTH, false, 0, HIT_FIST, 0.25f, nullptr, 1, 1, 1,
         false, 191, 0.0f, PISTOL},
        // Bounded before it becomes an integer: a knock-out with health 1.
        {"a rifle butt's blow of no bounds", WEAPON_SLOT_SHOULDER, -32.0f, FACING_NORTH, false, 0, HIT_FIST, 1e30f,
         nullptr, 1, 1, 1, true, 1, 0.0f, WEAPON},
        {"out of reach", -1, -2.0f, FACING_SOUTH, false, 0, HIT_KNOCK_OUT, 0.0f, nullptr, 1, 1, 0, false, 255, 0.0f,
         SWING},
        {"prone, he gets up first", -1, -32.0f, FACING_NORTH, true, 0, HIT_KNOCK_OUT, 0.0f, nullptr, 1, 1, 1, true,
         255, 0.0f, HAND},
        {"two blows from the front", -1, -32.0f, FACING_NORTH, false, 1, HIT_FIST, 0.1f, &headHigh, 1, 2, 2, false,
         205, -1.0f, IMPACT},
        // A divisor of 0 is taken as 1: every blow lands.
        {"two blows from behind", -1, -8.0f, FACING_SOUTH, false, 1, HIT_FIST, 0.1f, &headHigh, 0, 2, 2, false, 205,
         1.0f, IMPACT},
        // The second blow of the seeded draw is left out: nothing of it.
        {"a second blow left to chance", -1, -32.0f, FACING_NORTH, false, 1, HIT_FIST, 0.1f, &headHigh, 200, 1, 1,
         false, 230, -1.0f, IMPACT},
        {"a fight move reaching short", -1, -2.0f, FACING_SOUTH, false, 1, HIT_FIST, 0.1f, &headHigh, 1, 2, 0, false,
         255, 0.0f, SWING},
        // The other fight moves of the demo's state machine: a second
        // swing of two blows, and two thrusts of one.
        {"the second swing", -1, -32.0f, FACING_NORTH, false, 2, HIT_FIST, 0.1f, &headHigh, 1, 2, 2, false, 205, -1.0f,
         IMPACT},
        {"a thrust", -1, -32.0f, FACING_NORTH, false, 3, HIT_FIST, 0.1f, &headHigh, 1, 1, 1, false, 230, -1.0f, IMPACT},
        {"the other thrust, from behind", -1, -8.0f, FACING_SOUTH, false, 4, HIT_FIST, 0.1f, &headHigh, 1, 1, 1, false,
         230, 1.0f, IMPACT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadDemo(c.slot, Vec3{-50.0f, 0.5f, c.z}, c.yaw);
        ASSERT_FALSE(HasFatalFailure());
        const ActorSounds& sounds = agent->GetActorTemplate()->m_Sounds;
        for (Sound which : {SWING, HAND, PISTOL, WEAPON, IMPACT})
            ASSERT_GE(soundOf(sounds, which), 0) << "the template finds its melee sounds in the bank: " << which;
        const Vec3 push{0.0f, 0.0f, c.yaw == FACING_NORTH ? 1.0f : -1.0f};
        FightMove move;
        move.tag = TAG_HEAD;
        move.type = c.type;
        move.damage = c.damage;
        move.impulse = 2000.0f;
        move.direction = &push;
        move.kind = c.kind;
        // The swings strike twice, the single blow and the thrusts once.
        move.hitCount = c.kind == 1 || c.kind == 2 ? 2 : 1;
        move.reach = c.reach;
        move.chanceDivisor = c.divisor;

        if (c.prone) {
            agent->SetStandType(POSTURE_PRONE);
            Run(1.5f);
            ASSERT_EQ(agent->GetPosture(), POSTURE_PRONE);
            // The move waits while he gets up to crouch.
            EXPECT_FALSE(agent->Fight(guard, &move));
            ASSERT_EQ(agent->GetQueuedActionCount(), 1);
            const QueuedAction& waiting = agent->GetQueuedAction(0);
            EXPECT_EQ(waiting.kind, ACTION_FIGHT);
            EXPECT_EQ(reinterpret_cast<BaseActor*>(waiting.a), guard);
            EXPECT_EQ(reinterpret_cast<const FightMove*>(waiting.b), &move);
            EXPECT_EQ(agent->GetActionFlags() & 0x180u, 0x180u);
            EXPECT_EQ(agent->GetStateFlags() & (ACTOR_BODY_LOCKED | ACTOR_IN_ACTION),
                      ACTOR_BODY_LOCKED | ACTOR_IN_ACTION);
            EXPECT_FALSE(agent->Fight(guard, &move)) << "refused while his body is locked";
        } else {
            ASSERT_TRUE(agent->Fight(guard, &move));
            // Each move plays its own event.
            const ActorTemplate& t = *agent->GetActorTemplate();
            const uint8_t event =
                t.GetAnimationId(c.kind == 0 ? ANIM_EVENT_HIT1
                                             : static_cast<ActorAnimationKey>(ANIM_EVENT_FIGHT + c.kind - 1));
            EXPECT_TRUE(agent->GetAnimator().IsEventPlaying(event));
            if (c.kind > 1) {
                EXPECT_NE(event, t.GetAnimationId(ANIM_EVENT_FIGHT));
            }
            EXPECT_EQ(agent->Fighting().GetTarget(), guard) << "the blow waits for the notification";
            EXPECT_TRUE(agent->GetStateFlags() & ACTOR_BUSY);
            EXPECT_EQ(agent->Fighting().GetLastSound(), soundOf(sounds, SWING)) << "the swing";
            EXPECT_FALSE(agent->Fight(guard, &move)) << "one move at a time";
        }
        // A blow leans the guard's torso away from it by 20 degrees; the
        // lean fades within a fifth of a second.
        float peakLean = 0.0f;
        for (float t = 0.0f; t < 2.5f; t += MELEE_FRAME) {
            Run(MELEE_FRAME);
            if (std::fabs(guard->GetHitLean()) > std::fabs(peakLean))
                peakLean = guard->GetHitLean();
            if (guard->GetHitLean() != 0.0f) {
                EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_HIT_LEAN);
            }
        }
        if (c.lean == 0.0f) {
            EXPECT_EQ(peakLean, 0.0f);
        } else {
            EXPECT_GT(peakLean * c.lean, 0.0f) << "away from the blow";
            EXPECT_LE(std::fabs(peakLean), 0.34906584f + 1e-4f);
            EXPECT_GT(std::fabs(peakLean), 0.2f);
        }
        EXPECT_EQ(guard->GetHitLean(), 0.0f);
        EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_HIT_LEAN);
        if (c.prone) {
            EXPECT_EQ(agent->GetPosture(), POSTURE_CROUCH);
            EXPECT_EQ(agent->GetQueuedActionCount(), 0);
        }
        EXPECT_EQ(agent->Fighting().GetTarget(), nullptr);
        EXPECT_FALSE(agent->GetStateFlags() & (ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED));

        EXPECT_EQ((guard->GetStateFlags() & ACTOR_KNOCKED_OUT) != 0, c.knockedOut);
        EXPECT_FALSE(guard->GetStateFlags() & ACTOR_KILLED);
        EXPECT_EQ(guard->GetHealth(), c.health);
        EXPECT_EQ(guard->GetRagdoll() != nullptr, c.knockedOut);
        EXPECT_EQ(agent->Fighting().GetLastSound(), soundOf(sounds, c.sound));
        EXPECT_EQ(MeleeHits(), c.blowsLanded) << "the player's blows that landed are counted";

        // The AI hears every blow struck, landed or not, and each is a noise on
        // the map: loud where it landed, faint where it missed. A body
        // knocked down may be heard landing after them (a noise of its own
        // kind), never while it falls.
        const int32_t blows = c.blowsHeard;
        ASSERT_EQ(static_cast<int32_t>(ai.blows.size()), blows);
        ASSERT_GE(static_cast<int32_t>(ai.noises.size()), blows);
        ASSERT_LE(static_cast<int32_t>(ai.noises.size()), blows + (c.knockedOut ? 1 : 0));
        ASSERT_EQ(hud.markers.size(), ai.noises.size());
        for (size_t i = static_cast<size_t>(blows); i < ai.noises.size(); ++i) {
            EXPECT_EQ(ai.noises[i].kind, SOUND_TYPE_BODY_FALL) << "the body's fall";
            EXPECT_EQ(ai.noises[i].radius, 40.0f) << "the body's fall";
        }
        for (int32_t i = 0; i < blows; ++i) {
            const bool landed = i < c.blowsLanded;
            EXPECT_EQ(ai.blows[i].landed, landed) << i;
            EXPECT_EQ(ai.blows[i].target, guard) << i;
            EXPECT_EQ(ai.noises[i].radius, landed ? 150.0f : 30.0f) << i;
            EXPECT_EQ(ai.noises[i].kind, SOUND_TYPE_HIT) << i;
            EXPECT_EQ(hud.markers[i].colour, landed ? 0x800000u : 0x787878u) << i;
            EXPECT_EQ(hud.markers[i].radius, ai.noises[i].radius) << i;
        }
        level.reset();
    }
}

// At the end of a move's event the actor's hands are free again; only a
// fight move leaves his input locked, the fight going on with the next move.
TEST_F(Melee, AFightMoveEndsWithTheInputStillLocked)
{
    struct Case {
        const char* name;
        uint8_t kind;
        bool inputLocked;
    };
    const Case cases[] = {
        {"a single blow", 0, false},
        {"a fight move", 1, true},
        {"the second swing", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadDemo(-1, Vec3{-50.0f, 0.5f, -32.0f}, FACING_NORTH);
        ASSERT_FALSE(HasFatalFailure());
        FightMove move;
        move.kind = c.kind;
        move.type = HIT_FIST;
        move.damage = 0.1f;
        move.hitCount = c.kind == 0 ? 1 : 2;
        ASSERT_TRUE(agent->Fight(guard, &move));
        agent->SetStateFlags(ACTOR_INPUT_LOCKED | ACTOR_REPORT_EVENT_END, true);
        Run(2.5f);
        EXPECT_FALSE(agent->GetAnimator().GetEventLock() != -1) << "the event is over";
        EXPECT_FALSE(agent->GetStateFlags() & (ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_REPORT_EVENT_END));
        EXPECT_EQ((agent->GetStateFlags() & ACTOR_INPUT_LOCKED) != 0, c.inputLocked);
        level.reset();
    }
}

// A hall with a brawler whose template names no blow or fight notification
// (his moves play the demo agent's animations), and a guard of the demo.
constexpr const char* BRAWL_HALL = "area 512 512 -64 256\r\n"
                                   "room Hall -200 0 -200 200 200 200\r\n"
                                   "brush Models\\Props\\Ground.smf 0 0 0\r\n";
constexpr const char* BRAWLER = R"(root { templateClass = "Actor";
    Actor "Brawler" {
        Class = "Combat";
        Render { model = "Models\\agent.smf"; }
        Tags { Torso = "spine01"; Head = "head"; }
        Animation { StateMachine = "Models\\agent.statemachine.vaskvs";
                    Events { Hit1_Notify = "Nowhere"; FightNotify = "Nowhere"; } }
        Properties { Type = "Soldier"; Nation = "British"; }
        Physics { Collision { default { offset = 0.0, 9.0, 0.0; radius = 4.0, 9.0, 4.0; } } gravity = 1.0; }
        Sounds { Fight_0 = "fight_swing"; HitHand = "hit_hand"; }
    } })";

// Without the blow's notification the blow lands as the move starts, when
// the target is within reach; moves the template cannot play are refused.
TEST_F(Melee, WithoutItsNotificationTheBlowLandsAtOnceAndUnplayableMovesAreRefused)
{
    const std::string brawler = data.Put("Brawler.vaskvs", BRAWLER);
    ASSERT_TRUE(LoadTemplateFile(MELEE_TEMPLATES, brawler.c_str()));
    struct Case {
        const char* name;
        float apart;    // the guard this far south
        uint8_t kind;
        bool locked;    // the brawler's body is locked
        // Expected.
        bool played;
        bool landed;
    };
    const Case cases[] = {
        {"a blow in reach", 12.0f, 0, false, true, true},
        {"a blow out of reach", 20.0f, 0, false, true, false},
        {"a fight move without its notification", 12.0f, 1, false, false, false},
        {"a kind of no move", 12.0f, 5, false, false, false},
        {"a locked body", 12.0f, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char placement[160];
        std::snprintf(placement, sizeof(placement),
                      "entity Actor Brawler Brawler BRWL 0 0 0\r\n"
                      "entity Actor GermanSoldier Guard GURD 0 0 %.1f\r\n",
                      -c.apart);
        LoadLevelText("brawl", std::string(BRAWL_HALL) + placement);
        ASSERT_FALSE(HasFatalFailure());
        BaseCombatActor* brawler = Actor("Brawler");
        BaseCombatActor* guard = Actor("Guard");
        ASSERT_TRUE(brawler && guard);
        Run(0.5f);
        ai.blows.clear();
        ai.noises.clear();
        hud.markers.clear();
        if (c.locked)
            brawler->SetStateFlags(ACTOR_BODY_LOCKED, true);

        FightMove move;
        move.kind = c.kind;
        move.type = HIT_KNOCK_OUT;
        EXPECT_EQ(brawler->Fight(guard, &move), c.played);
        EXPECT_EQ(brawler->Fighting().GetTarget(), nullptr) << "nothing waits";
        EXPECT_FALSE(brawler->GetStateFlags() & ACTOR_BUSY);
        EXPECT_EQ((guard->GetStateFlags() & ACTOR_KNOCKED_OUT) != 0, c.landed);
        EXPECT_EQ(brawler->Fighting().GetLastSound(),
                  c.played ? brawler->GetActorTemplate()->m_Sounds.fight[0] : -1)
            << "the swing; a blow at once has no blow sound";
        // Only a blow that lands is heard.
        ASSERT_EQ(ai.blows.size(), c.landed ? 1u : 0u);
        ASSERT_EQ(ai.noises.size(), c.landed ? 1u : 0u);
        ASSERT_EQ(hud.markers.size(), c.landed ? 1u : 0u);
        if (c.landed) {
            EXPECT_EQ(ai.blows[0].landed, 1);
            EXPECT_EQ(ai.noises[0].radius, 150.0f);
            EXPECT_EQ(hud.markers[0].colour, 0x800000u);
        }
        EXPECT_EQ(MeleeHits(), 0) << "the brawler is not the player";
        level.reset();
    }
}

}  // namespace
