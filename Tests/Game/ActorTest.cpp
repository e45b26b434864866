// Actors in a real level: made by the 'AC' factory from the level file's
// entity records, standing, walking a queued path into a wall, changing
// posture with their collision shapes, lying prone along a slope, taking
// hits by the table of body parts and falling as ragdolls from the pose they
// had, and reached from a level script through the "Entity" table. The
// level is the real Level on the real terrain world; the actors use the
// demo's templates and the agent's model.
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/actors/LayHelper.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "GameTestSupport.h"
#include "LevelFolderTest.h"
#include "MeshSystem/AnimationConfig.h"
#include "MeshSystem/Model.h"
#include "Physics/Ragdoll.h"
#include "RenderSystem/Texture.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "SwdLevelText.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/Decals.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/World.h"
#include "World/WorldServer.h"
#include "World/Camera.h"
#include "Sound/SoundManager.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float ACTOR_STEP = 1.0f / 30.0f;
constexpr float TWENTY_DEGREES = 0.34906584f;

// A hall 400 x 400 whose floor is the ground model of the built data (its
// collision faces up at height 0), with a wall of crates (x 40 to 80, z 0
// to 40) standing in it.
constexpr const char* HALL = "area 512 512 -64 256\r\n"
                             "room Hall -200 0 -200 200 200 200\r\n"
                             "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                             "brush Models\\crate.smf 60 0 20 scale 4\r\n";

class ActorLevel : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        VaskTest::LogCapture log;
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        MarkPlayerTemplates();
        SeedRandom(7);
    }
    void TearDown() override
    {
        level.reset();
        delete host;
        ObjectTemplateManager::UnloadAllManagers();
        LevelFolderTest::TearDown();
    }

    // Writes the level from its text (and its script, when given) and loads
    // it into a new level.
    void Load(const std::string& text, const std::string& script = "")
    {
        WriteLevel("test", text);
        ASSERT_FALSE(HasFatalFailure());
        if (!script.empty()) {
            std::ofstream(data.Path("Levels/test/test.lua")) << script;
            host = new ScriptHost();
            RegisterScriptModules();
        }
        level = std::make_unique<Level>();
        if (host)
            level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("test", true));
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, ACTOR_STEP); }

    // A carrier and a soldier shot in the torso beside him, lying as a
    // ragdoll four seconds later.
    void LoadCarrierAndShotBody(BaseCombatActor*& carrier, BaseCombatActor*& body)
    {
        Load(std::string(HALL) + "entity Actor Player Carrier CARR -20 0 0 yaw 270\r\n"
                                 "entity Actor GermanSoldier Body BODY 0 0 0\r\n");
        carrier = Actor("Carrier");
        body = Actor("Body");
        ASSERT_TRUE(carrier && body);
        Run(0.5f);
        const Vec3 push{-1.0f, 0.0f, 0.0f};
        body->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 2000.0f, &push, nullptr, HIT_SNIPER);
        Run(4.0f);
    }

    static Vec3 Position(BaseActor* actor) { return actor->GetModelNode().m_vPosition; }

    ScriptHost* host = nullptr;
};

// ---------------------------------------------------------------------------
// Made from the level file

TEST_F(ActorLevel, EntityRecordsPlaceStandingActorsOnTheFloor)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier Hans HANS -20 0 0\r\n"
                             "entity Actor Player Fritz FRTZ 20 0 10 yaw 90 skin 0\r\n"
                             "entity Actor NoSuchKind Ghost GHST 0 0 0\r\n");
    BaseCombatActor* hans = Actor("Hans");
    BaseCombatActor* fritz = Actor("Fritz");
    ASSERT_NE(hans, nullptr);
    ASSERT_NE(fritz, nullptr);
    EXPECT_EQ(Actor("Ghost"), nullptr);
    EXPECT_EQ(hans->GetUniqueId(), 0x48414E53u);
    EXPECT_EQ(level->FindActorByUID(0x4652545Au), fritz);
    EXPECT_STREQ(hans->GetActorTemplate()->GetName(), "GermanSoldier");
    EXPECT_NEAR(fritz->GetYaw(), 1.5707963f, 1e-5f);
    EXPECT_EQ(fritz->GetSkinIndex(), 0);
    // Serials count the actors of the level in their order.
    EXPECT_EQ(fritz->GetSerial(), hans->GetSerial() + 1);
    EXPECT_EQ(hans->GetModelNode().m_apAttachments[0], &hans->GetActorPhysics());
    EXPECT_EQ(hans->GetPosture(), POSTURE_STAND);

    Run(1.0f);
    for (BaseCombatActor* actor : {hans, fritz}) {
        SCOPED_TRACE(actor->GetName());
        EXPECT_NEAR(Position(actor).y, 0.0f, 0.5f) << "it stands on the floor";
        EXPECT_TRUE(actor->GetActorPhysics().m_dwFlags & ACTOR_ON_GROUND);
        EXPECT_EQ(actor->GetHealth(), 255);
        EXPECT_EQ(actor->GetAnimator().GetStateIndex(), actor->GetActorTemplate()->m_iIdleState);
        EXPECT_TRUE(actor->CanMove());
    }
    EXPECT_NEAR(Position(fritz).x, 20.0f, 0.01f);
    EXPECT_NEAR(Position(fritz).z, 10.0f, 0.01f);
}

TEST_F(ActorLevel, AQueuedPathIsWalkedAndAWallStopsIt)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier Walker WALK 0 0 0\r\n");
    BaseCombatActor* walker = Actor("Walker");
    ASSERT_NE(walker, nullptr);
    Run(0.5f);
    walker->SetRequestedMoveMode(MOVE_FORWARD);
    walker->Movement().QueueWaypoint(Vec3{20.0f, 0.0f, 0.0f}, 0.0f, 1.0f);
    walker->Movement().QueueWaypoint(Vec3{20.0f, 0.0f, 20.0f}, 0.0f, 1.0f);
    // The last leg ends far beyond the wall at x 40.
    walker->Movement().QueueWaypoint(Vec3{150.0f, 0.0f, 20.0f}, 0.0f, 0.5f);
    EXPECT_EQ(walker->Movement().GetQueuedWaypoints(), 3);
    Run(1.0f);
    EXPECT_NEAR(Position(walker).x, 20.0f, 1.0f);
    EXPECT_NEAR(Position(walker).z, 0.0f, 1.5f);
    EXPECT_EQ(walker->GetAnimator().GetStateIndex(), walker->GetActorTemplate()->m_iWalkState);
    Run(1.0f);
    EXPECT_NEAR(Position(walker).z, 20.0f, 1.0f);
    Run(2.0f);
    walker->SetRequestedMoveMode(MOVE_IDLE);
    Run(0.5f);
    const Vec3 stopped = Position(walker);
    EXPECT_GT(stopped.x, 30.0f) << "it walked up to the wall";
    EXPECT_LT(stopped.x, 40.0f) << "and no further";
    EXPECT_NEAR(stopped.z, 20.0f, 1.0f);
    EXPECT_EQ(walker->Movement().GetQueuedWaypoints(), 0);
    EXPECT_FALSE(walker->GetStateFlags() & ACTOR_MOVING_TO) << "the path is done";
}

TEST_F(ActorLevel, AFrozenActorStandsAndTheAngleToAnotherFollowsItsFacing)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier Still STIL 0 0 0\r\n"
                             "entity Actor GermanSoldier Turned TURN -40 0 0 yaw 90\r\n");
    BaseCombatActor* still = Actor("Still");
    BaseCombatActor* turned = Actor("Turned");
    ASSERT_TRUE(still && turned);
    Run(0.3f);
    EXPECT_NEAR(std::fabs(still->Movement().AngleToActor(*turned)), 1.5707963f, 1e-3f);
    EXPECT_NEAR(turned->Movement().AngleToActor(*still), -still->Movement().AngleToActor(*turned), 1e-3f);
    EXPECT_NEAR(still->Movement().AngleToActor(*still), 0.0f, 1e-5f);

    // Frozen, a request to walk moves nothing; thawed, it walks.
    still->Movement().SetFrozen(true);
    still->SetRequestedMoveMode(MOVE_FORWARD);
    Run(0.5f);
    EXPECT_NEAR(Position(still).x, 0.0f, 1e-3f);
    EXPECT_NEAR(Position(still).z, 0.0f, 1e-3f);
    still->Movement().SetFrozen(false);
    Run(0.5f);
    EXPECT_GT(std::hypot(Position(still).x, Position(still).z), 2.0f);
    // Its yaw taken from the node leaves its facing as it is.
    const float angle = still->Movement().AngleToActor(*turned);
    still->Movement().SyncYawFromNode();
    Run(0.1f);
    EXPECT_NEAR(still->Movement().AngleToActor(*turned), angle, 1e-3f);
}

// The yaw read back from a turned node is the yaw the actor was placed
// with, whichever way it faces.
TEST_F(ActorLevel, TheYawTakenFromTheNodeIsTheYawItWasPlacedWith)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier North NRTH -40 0 0\r\n"
                             "entity Actor GermanSoldier East EAST 0 0 0 yaw 90\r\n"
                             "entity Actor GermanSoldier South SOTH 40 0 0 yaw 200\r\n");
    for (const char* name : {"North", "East", "South"}) {
        BaseCombatActor* actor = Actor(name);
        ASSERT_NE(actor, nullptr) << name;
        const float placed = actor->GetYaw();
        actor->Movement().SyncYawFromNode();
        EXPECT_NEAR(actor->GetYaw(), placed, 1e-4f) << name;
        EXPECT_NEAR(actor->Movement().NodeHeading(), placed, 1e-4f) << name;
    }
}

TEST_F(ActorLevel, PosturesChangeTheCollisionShape)
{
    Load(std::string(HALL) + "entity Actor Player Agent AGNT 0 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    Run(0.5f);
    const ActorTemplate& t = *agent->GetActorTemplate();
    struct Case {
        const char* name;
        int32_t posture;
        int32_t shape;
        int32_t group;
        bool crouched;
        bool helper;
    };
    const Case cases[] = {
        {"crouch", POSTURE_CROUCH, ACTOR_POSTURE_CROUCHED, t.m_byCrouchGroup, true, false},
        {"prone from crouch", POSTURE_PRONE, ACTOR_POSTURE_LAY, t.m_byLayGroup, false, true},
        {"stand up from prone", POSTURE_STAND, ACTOR_POSTURE_DEFAULT, t.m_byStandGroup, false, false},
        {"sneak", POSTURE_SNEAK, ACTOR_POSTURE_SNEAK, t.m_bySneakGroup, false, false},
        {"stand", POSTURE_STAND, ACTOR_POSTURE_DEFAULT, t.m_byStandGroup, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent->Movement().SetStandType(c.posture);
        EXPECT_EQ(agent->GetPosture(), c.posture);
        const CollisionShapeDesc& shape = t.m_aShapes[c.shape];
        const ActorPhysics& physics = agent->GetActorPhysics();
        EXPECT_FLOAT_EQ(physics.m_vRadii.y, shape.radius.y);
        EXPECT_FLOAT_EQ(physics.m_vRadii.z, shape.radius.z);
        EXPECT_FLOAT_EQ(physics.m_vOffset.y, shape.offset.y);
        EXPECT_EQ(agent->GetModelNode().m_pShape, &agent->GetCollisionShape());
        EXPECT_FLOAT_EQ(agent->GetCollisionShape().m_Length, shape.height);
        EXPECT_EQ((agent->GetStateFlags() & ACTOR_CROUCHED) != 0, c.crouched);
        if (c.group != ACTOR_INDEX_NONE) {
            EXPECT_EQ(agent->GetAnimator().GetStateGroupIndex(), c.group);
        }
        Run(1.5f);
        EXPECT_EQ(agent->GetLayHelper() != nullptr, c.helper);
        EXPECT_FALSE(agent->GetStateFlags() & ACTOR_INPUT_LOCKED) << "the change has ended";
        EXPECT_NEAR(Position(agent).y, 0.0f, 0.5f);
    }
    // Going prone needs the animator free of a locked event.
    ASSERT_TRUE(agent->GetAnimator().SendEvent(t.m_byJumpEvent, true, false, 0, true));
    agent->Movement().SetStandType(POSTURE_PRONE);
    EXPECT_EQ(agent->GetPosture(), POSTURE_STAND);
}

TEST_F(ActorLevel, AProneBodyLiesAlongTheSlopeAndLevelsOutWhenItGetsUp)
{
    // The ramp rises along +z at 20 degrees; at its middle it is 36.4 high.
    Load(std::string(HALL) + "brush Models\\Props\\Slope.smf -100 0.01 100\r\n"
                             "entity Actor Player Down DOWN -100 37 100\r\n"
                             "entity Actor Player Across ACRS -70 37 100 yaw 90\r\n");
    BaseCombatActor* down = Actor("Down");
    BaseCombatActor* across = Actor("Across");
    ASSERT_NE(down, nullptr);
    ASSERT_NE(across, nullptr);
    Run(0.5f);
    EXPECT_NEAR(Position(down).y, 36.4f, 1.5f) << "it stands on the ramp";
    down->Movement().SetStandType(POSTURE_PRONE);
    across->Movement().SetStandType(POSTURE_PRONE);
    Run(2.0f);
    // Facing down the ramp the body pitches; lying across it, it rolls.
    EXPECT_NEAR(std::fabs(down->Movement().GetLayPitch()), TWENTY_DEGREES, 0.05f);
    EXPECT_NEAR(down->Movement().GetLayRoll(), 0.0f, 0.05f);
    EXPECT_NEAR(std::fabs(across->Movement().GetLayRoll()), TWENTY_DEGREES, 0.05f);
    EXPECT_NEAR(across->Movement().GetLayPitch(), 0.0f, 0.05f);
    EXPECT_NEAR(Position(down).y, 36.4f, 2.0f) << "it lies on the ramp";

    // Getting up levels the body at pi/2 a second before the helper goes.
    down->Movement().SetStandType(POSTURE_STAND);
    EXPECT_TRUE(down->GetStateFlags2() & ACTOR2_GETTING_UP);
    Run(0.1f);
    EXPECT_NE(down->GetLayHelper(), nullptr);
    EXPECT_GT(std::fabs(down->Movement().GetLayPitch()), 0.1f);
    Run(0.4f);
    EXPECT_EQ(down->GetLayHelper(), nullptr);
    EXPECT_EQ(down->Movement().GetLayPitch(), 0.0f);
    // Going prone again while getting up keeps the helper.
    across->Movement().SetStandType(POSTURE_STAND);
    LayHelper* helper = across->GetLayHelper();
    Run(0.1f);
    across->Movement().SetStandType(POSTURE_PRONE);
    EXPECT_EQ(across->GetLayHelper(), helper);
    EXPECT_FALSE(across->GetStateFlags2() & ACTOR2_GETTING_UP);
}

TEST_F(ActorLevel, SeventeenProneActorsTakeTwoPoolBlocksAndGiveEveryRecordBack)
{
    std::string text = HALL;
    for (int i = 0; i < 17; ++i)
        text += "entity Actor Player P" + std::to_string(i) + " P" + std::to_string(i) + " " +
                std::to_string(-50 + 6 * i) + " 0 0\r\n";
    Load(text);
    Run(0.2f);
    const int32_t before = LayHelperPoolCapacity();
    for (int i = 0; i < 17; ++i)
        Actor(("P" + std::to_string(i)).c_str())->Movement().SetStandType(POSTURE_PRONE);
    EXPECT_EQ(ActiveLayHelperCount(), 17);
    EXPECT_EQ(LayHelperPoolCapacity(), std::max(before, 2 * LAY_HELPER_BLOCK));
    Run(1.2f);
    for (int i = 0; i < 17; ++i)
        Actor(("P" + std::to_string(i)).c_str())->Movement().SetStandType(POSTURE_STAND);
    Run(1.2f);
    EXPECT_EQ(ActiveLayHelperCount(), 0);
    EXPECT_EQ(LayHelperPoolFree(), LayHelperPoolCapacity());
}

// The actors' models go with the first level; the second level's actors
// load them again (maybe where the old ones lay) and animate on them, an
// actor of the template's model and one of a skin alike.
TEST_F(ActorLevel, ALevelWithActorsLoadsAgainAfterTheFirstIsGone)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Load(std::string(HALL) + "entity Actor GermanSoldier Hans HANS -20 0 0\r\n"
                                 "entity Actor Player Fritz FRTZ 20 0 10 skin 0\r\n");
        Run(0.5f);
        for (const char* name : {"Hans", "Fritz"}) {
            BaseCombatActor* actor = Actor(name);
            ASSERT_NE(actor, nullptr) << name;
            EXPECT_NEAR(Position(actor).y, 0.0f, 0.5f) << name;
            EXPECT_EQ(actor->GetAnimator().GetStateIndex(), actor->GetActorTemplate()->m_iIdleState) << name;
        }
        level.reset();
    }
}

// Each kind of the demo walks at its walk speed and runs, standing, at its
// walk times its run factor: faster than it walks.
TEST_F(ActorLevel, EachKindRunsFasterThanItWalks)
{
    struct Kind {
        const char* name;
        float walk, run;
    };
    const Kind kinds[] = {{"Player", 11.8f, 11.8f * 2.4f},
                          {"GermanSoldier", 11.8f, 11.8f * 2.0f},
                          {"GermanOfficer", 11.8f, 11.8f * 2.0f},
                          {"Villager", 9.0f, 9.0f * 2.0f}};
    std::string text = HALL;
    for (size_t i = 0; i < std::size(kinds); ++i)
        text += std::string("entity Actor ") + kinds[i].name + " " + kinds[i].name + " K00" +
                static_cast<char>('0' + i) + " " + std::to_string(-150 + 40 * static_cast<int>(i)) +
                " 0 -150 yaw 180\r\n";
    Load(text);
    Run(0.5f);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        BaseCombatActor* actor = Actor(k.name);
        ASSERT_NE(actor, nullptr);
        for (const bool run : {false, true}) {
            SCOPED_TRACE(run ? "running" : "walking");
            actor->Movement().SetRun(run);
            actor->SetRequestedMoveMode(MOVE_FORWARD);
            Run(1.0f);  // past the half second of its start
            const Vec3 from = Position(actor);
            Run(1.0f);
            const float speed = Distance(from, Position(actor));
            EXPECT_NEAR(speed, run ? k.run : k.walk, 0.05f);
            EXPECT_EQ(actor->GetAnimator().GetStateIndex(),
                      run ? actor->GetActorTemplate()->m_iRunState : actor->GetActorTemplate()->m_iWalkState);
            actor->SetRequestedMoveMode(MOVE_IDLE);
            Run(0.2f);
        }
    }
}

TEST_F(ActorLevel, TheDemoLevelPlacesItsPeople)
{
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    ASSERT_TRUE(level->Load("Demo", true));
    struct Person {
        const char* name;
        const char* kind;
        float x, z;
    };
    for (const Person& p : {Person{"Guard1", "GermanSoldier", -100.0f, -30.0f},
                            Person{"Guard2", "GermanSoldier", -50.0f, -20.0f},
                            Person{"Officer", "GermanOfficer", -40.0f, 60.0f},
                            Person{"Farmer", "Villager", 100.0f, 40.0f}}) {
        SCOPED_TRACE(p.name);
        BaseCombatActor* actor = Actor(p.name);
        ASSERT_NE(actor, nullptr);
        EXPECT_STREQ(actor->GetActorTemplate()->GetName(), p.kind);
        EXPECT_FLOAT_EQ(Position(actor).x, p.x);
        EXPECT_FLOAT_EQ(Position(actor).z, p.z);
        // Every one of them, killed, falls as a ragdoll as the agent does.
        EXPECT_TRUE(actor->GetActorTemplate()->m_bHasRagdoll);
    }
}

// ---------------------------------------------------------------------------
// Hits, death and ragdolls

TEST(ActorDamage, TheTableOfBodyPartsAndHitTypes)
{
    struct Case {
        const char* name;
        uint32_t tag;
        uint32_t type;
        float damage;
        int32_t flags;
        int32_t health;
        float multiplier;
        int32_t after;
    };
    const Case cases[] = {
        {"a bullet in the head", TAG_HEAD, HIT_BULLET, 0.0f, 0, 255, 0.00255f, 0},
        {"a bullet in the neck", TAG_NECK, HIT_BULLET, 0.0f, 0, 255, 0.8f, 0},
        {"a sniper's bullet in the body", TAG_TORSO, HIT_BULLET, 0.0f, HIT_SNIPER, 255, 0.1f, 0},
        {"a knife in the hand of a wounded actor", TAG_LEFT_HAND, HIT_THROWN_KNIFE, 0.0f, 0, 5, 1.0f, 3},
        {"the same knife at health 10", TAG_RIGHT_HAND, HIT_THROWN_KNIFE, 0.0f, 0, 10, 1.0f, 0},
        {"a knife in the body", TAG_TORSO, HIT_THROWN_KNIFE, 0.0f, 0, 255, 0.01f, 0},
        {"a knife in the calf never kills", TAG_LEFT_CALF, HIT_THROWN_KNIFE, 0.0f, 0, 20, 1.0f, 3},
        {"a knock-out does no damage", TAG_HEAD, HIT_KNOCK_OUT, 5.0f, 0, 255, 1.0f, 255},
        {"a fall of 90 units", TAG_HEAD, HIT_IMPACT, 1.0f, 0, 255, 1.0f, 0},
        {"a fall of 45 units", TAG_HEAD, HIT_IMPACT, 0.5f, 0, 255, 1.0f, 127},
        // The damage is bounded before it becomes an integer.
        {"an impact too large for an integer", TAG_HEAD, HIT_IMPACT, 1e30f, 0, 255, 1.0f, 0},
        {"an impact of no number", TAG_HEAD, HIT_IMPACT, std::nanf(""), 0, 255, 1.0f, 255},
        {"a multiplier too large for an integer", TAG_TORSO, HIT_BULLET, 0.0f, 0, 255, 1e30f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedRandom(3);
        const int32_t value = HitDamage(c.tag, c.type, c.damage, c.flags, c.health);
        EXPECT_EQ(HealthAfterHit(c.health, c.multiplier, static_cast<float>(value)), c.after);
    }
    // A bullet in a thigh: 40r + 60, with a sniper's rifle 64r + 128.
    for (int i = 0; i < 20; ++i) {
        const int32_t plain = HitDamage(TAG_LEFT_THIGH, HIT_BULLET, 0.0f, 0, 255);
        const int32_t sniper = HitDamage(TAG_LEFT_THIGH, HIT_BULLET, 0.0f, HIT_SNIPER, 255);
        EXPECT_GE(plain, 60);
        EXPECT_LE(plain, 100);
        EXPECT_GE(sniper, 128);
        EXPECT_LE(sniper, 192);
    }
}

// The blood a hit leaves on a downed actor's body, by the kind of hit (r
// the generator's next value).
TEST(ActorDamage, TheBloodOnTheBodyIsSizedByTheKindOfHit)
{
    struct Case {
        const char* name;
        uint32_t type;
        bool bareHead;
        float base;     // the size is base + scale x r
        float scale;
    };
    const Case cases[] = {
        {"plain damage", HIT_PLAIN, false, 3.0f, 1.0f},
        {"a blast", HIT_EXPLOSION, false, 3.0f, 1.0f},
        {"a bullet", HIT_BULLET, false, 1.5f, 2.0f},
        {"a bullet in a bare head", HIT_BULLET, true, 1.5f, 0.0f},
        {"a vehicle", HIT_VEHICLE, false, 1.5f, 2.0f},
        {"a kind above the fist's", HIT_FIST + 1, false, 1.5f, 2.0f},
        {"a thrown knife", HIT_THROWN_KNIFE, false, 2.0f, 1.0f},
        {"a thrown knife in a bare head", HIT_THROWN_KNIFE, true, 2.0f, 1.0f},
        {"a knock-out", HIT_KNOCK_OUT, false, 0.0f, 0.0f},
        {"a fall", HIT_IMPACT, false, 0.0f, 0.0f},
        {"a kill order", HIT_KILL_ORDER, false, 0.0f, 0.0f},
        {"a fist", HIT_FIST, false, 0.0f, 0.0f},
    };
    for (uint32_t seed : {1u, 9u, 77u})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SeedRandom(seed);
            const float r = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
            SeedRandom(seed);
            EXPECT_FLOAT_EQ(BodyWoundSize(c.type, c.bareHead), c.base + c.scale * r);
            // Only a size that varies draws from the generator.
            const int32_t next = Random();
            SeedRandom(seed);
            if (c.scale == 0.0f) {
                EXPECT_EQ(next, Random());
            }
        }
}

TEST_F(ActorLevel, HitsKnockOutOrKillAndTheLevelHearsOfEachDeathOnce)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier Target TRGT -20 0 0\r\n"
                             "entity Actor GermanSoldier Boxer BOXR 0 0 0\r\n"
                             "entity Actor GermanSoldier Sleeper SLEP 20 0 0\r\n",
         "t_deaths = 0\n"
         "t_hits = 0\n"
         "function Level.OnKilled(event, actor, kind) t_deaths = t_deaths + 1 end\n"
         "function Level.OnHitted(event, actor, kind) t_hits = t_hits + 1 end\n"
         "Level.SetActionHandler(Level.AH_ACTOR_KILLED, 'OnKilled')\n"
         "Level.SetActionHandler(Level.AH_ACTOR_HITTED, 'OnHitted')\n");
    auto counter = [&](const char* name) {
        host->DoString((std::string("function t_get() return ") + name + " end").c_str());
        ScriptCallValue out = ScriptCallValue::Integer(-1);
        EXPECT_TRUE(host->CallFunction("t_get", nullptr, 0, &out, 1));
        return out.value.i;
    };
    Run(0.3f);
    BaseCombatActor* target = Actor("Target");
    BaseCombatActor* boxer = Actor("Boxer");
    BaseCombatActor* sleeper = Actor("Sleeper");
    ASSERT_TRUE(target && boxer && sleeper);

    // A wound leaves the actor standing.
    target->ReceiveHit(TAG_LEFT_HAND, HIT_BULLET, 0.0f, 100.0f, nullptr, nullptr, 0);
    EXPECT_LT(target->GetHealth(), 255);
    EXPECT_GT(target->GetHealth(), 0);
    EXPECT_FALSE(target->GetStateFlags() & ACTOR_DOWN);
    // A head shot kills; a second one is no second death.
    const Vec3 back{0.0f, 0.0f, -1.0f};
    target->ReceiveHit(TAG_HEAD, HIT_BULLET, 0.0f, 100.0f, &back, nullptr, 0);
    target->ReceiveHit(TAG_HEAD, HIT_BULLET, 0.0f, 100.0f, &back, nullptr, 0);
    EXPECT_EQ(target->GetHealth(), 0);
    EXPECT_EQ(target->GetStateFlags() & (ACTOR_DOWN | ACTOR_KILLED | ACTOR_BODY_LOCKED),
              ACTOR_DOWN | ACTOR_KILLED | ACTOR_BODY_LOCKED);
    EXPECT_EQ(counter("t_deaths"), 1);

    // A knock-out at full health keeps the health.
    sleeper->ReceiveHit(TAG_HEAD, HIT_KNOCK_OUT, 0.0f, 100.0f, nullptr, nullptr, HIT_BY_PLAYER);
    EXPECT_EQ(sleeper->GetHealth(), 255);
    EXPECT_TRUE(sleeper->GetStateFlags() & ACTOR_KNOCKED_OUT);
    EXPECT_TRUE(sleeper->GetStateFlags2() & ACTOR2_DOWNED_BY_PLAYER);
    // Fists that take the last health knock out with 1 left.
    boxer->SetHealth(10);
    boxer->ReceiveHit(TAG_HEAD, HIT_FIST, 1.0f, 100.0f, nullptr, nullptr, 0);
    EXPECT_EQ(boxer->GetHealth(), 1);
    EXPECT_TRUE(boxer->GetStateFlags() & ACTOR_KNOCKED_OUT);
    EXPECT_FALSE(boxer->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(counter("t_hits"), 2);
    EXPECT_EQ(counter("t_deaths"), 1);
}

// A kind's blood with a texture of the test's own (no render server here
// loads the template's): the level lets go of it, and the kind gets its own
// blood back, before the texture is gone.
struct TestBlood {
    TestBlood(ActorTemplate* of, std::unique_ptr<Level>& owner) : kind(of), kept(of->m_Blood), level(owner)
    {
        texture.SetName("Blood.dds");
        kind->m_Blood = BloodDesc{};
        kind->m_Blood.decals[0] = &texture;
        kind->m_Blood.count = 1;
    }
    ~TestBlood()
    {
        level.reset();
        kind->m_Blood = kept;
    }
    Texture2D texture;
    ActorTemplate* kind;
    BloodDesc kept;
    std::unique_ptr<Level>& level;
};

// Blood decals on the hall's floor under hits: at most "g_maxblood" of an
// actor in a period of "g_bloodtime" seconds, each actor counting its own;
// once the period has passed the count starts again.
TEST_F(ActorLevel, BloodDecalsOfAnActorAreLimitedPerPeriod)
{
    // Two actors for each case and one for the period's end.
    struct Case {
        const char* first;
        const char* second;
        int32_t most;
        int32_t hits;
        int32_t made;
    };
    const Case cases[] = {
        {"FRS4", "SEC4", 4, 5, 4},  // the fifth within the period is not made
        {"FRS2", "SEC2", 2, 3, 2},
        {"FRS0", "SEC0", 0, 2, 0},
    };
    std::string text = HALL;
    float x = -90.0f;
    for (const Case& c : cases)
        for (const char* name : {c.first, c.second}) {
            text += std::string("entity Actor GermanSoldier ") + name + " " + name + " " + std::to_string(x) +
                    " 0 -80\r\n";
            x += 30.0f;
        }
    text += "entity Actor GermanSoldier LATE LATE -90 0 -150\r\n";
    Load(text);
    BaseCombatActor* late = Actor("LATE");
    ASSERT_NE(late, nullptr);
    auto* world = dynamic_cast<TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    struct RestoreLimits {
        ~RestoreLimits()
        {
            SetConVarInt("g_maxblood", 4);
            SetConVarFloat("g_bloodtime", 60.0f);
        }
    } limits;
    TestBlood blood(late->GetActorTemplate(), level);
    late->GetActorTemplate()->m_Blood.decalSize = 4.0f;
    Run(0.3f);

    // A hit 5 units over the floor with no direction bleeds onto the floor
    // under it.
    auto hit = [&](BaseCombatActor* actor) {
        const int32_t before = world->m_decals.m_aTimedDecals.Count();
        const Vec3 at = Position(actor) + Vec3{0.0f, 5.0f, 0.0f};
        actor->ReceiveHit(TAG_LEFT_HAND, HIT_BULLET, 0.0f, 10.0f, nullptr, &at, HIT_NO_BLOOD_EFFECT);
        return world->m_decals.m_aTimedDecals.Count() - before;
    };
    SetConVarFloat("g_bloodtime", 60.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        BaseCombatActor* first = Actor(c.first);
        BaseCombatActor* second = Actor(c.second);
        ASSERT_TRUE(first && second);
        SetConVarInt("g_maxblood", c.most);
        int32_t made = 0;
        for (int32_t i = 0; i < c.hits; ++i)
            made += hit(first);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(hit(second), c.most > 0 ? 1 : 0) << "the other actor counts his own";
    }
    // Past the period the actor bleeds again.
    SetConVarInt("g_maxblood", 1);
    SetConVarFloat("g_bloodtime", 0.5f);
    EXPECT_EQ(hit(late), 1);
    EXPECT_EQ(hit(late), 0);
    Run(0.3f);
    EXPECT_EQ(hit(late), 0) << "still within the period";
    Run(0.3f);
    EXPECT_EQ(hit(late), 1);
}

// The head cloth comes off a living actor killed by a bullet or a knife in
// the head, or by a heavy blow, while "g_headcloth" is on.
TEST_F(ActorLevel, AHeadShotTakesTheHeadClothOffWhenTheGameAllowsIt)
{
    struct Case {
        const char* name;
        bool allowed;
        uint32_t tag;
        uint32_t type;
        float damage;
        bool off;
    };
    const Case cases[] = {
        {"HSHT", true, TAG_HEAD, HIT_BULLET, 0.0f, true},
        {"KNIF", true, TAG_HEAD, HIT_THROWN_KNIFE, 0.0f, true},
        {"BLOW", true, TAG_TORSO, HIT_IMPACT, 10.0f, true},
        {"BODY", true, TAG_TORSO, HIT_BULLET, 0.0f, false},
        {"NECK", true, TAG_NECK, HIT_BULLET, 0.0f, false},
        {"KEPT", false, TAG_HEAD, HIT_BULLET, 0.0f, false},
    };
    std::string text = HALL;
    float x = -90.0f;
    for (const Case& c : cases) {
        text += std::string("entity Actor GermanSoldier ") + c.name + " " + c.name + " " + std::to_string(x) +
                " 0 -80\r\n";
        x += 30.0f;
    }
    Load(text);
    Run(0.3f);
    const Vec3 back{0.0f, 0.0f, -1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseCombatActor* actor = Actor(c.name);
        ASSERT_NE(actor, nullptr);
        SetConVarBool("g_headcloth", c.allowed);
        actor->ReceiveHit(c.tag, c.type, c.damage, 100.0f, &back, nullptr, 0);
        SetConVarBool("g_headcloth", true);
        EXPECT_TRUE(actor->GetStateFlags() & ACTOR_KILLED);
        EXPECT_EQ((actor->GetStateFlags2() & ACTOR2_HEAD_CLOTH_OFF) != 0, c.off);
        // A second shot at the dead actor leaves the cloth as it is.
        actor->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 100.0f, &back, nullptr, 0);
        EXPECT_EQ((actor->GetStateFlags2() & ACTOR2_HEAD_CLOTH_OFF) != 0, c.off);
    }
}

// What bullets and blasts ask of the real actors: who spares whom, who is
// dead, and whether a hit killed.
TEST_F(ActorLevel, WeaponsAskTheCombatActorsWhoIsAFriendAndWhomAHitKilled)
{
    Load(std::string(HALL) + "entity Actor GermanSoldier Soldier SOLD -20 0 0\r\n"
                             "entity Actor GermanOfficer Officer OFCR 0 0 0\r\n"
                             "entity Actor Villager Farmer FARM 20 0 0\r\n"
                             "entity Actor Player Agent AGNT 40 0 0\r\n");
    Run(0.3f);
    BaseCombatActor* soldier = Actor("Soldier");
    BaseCombatActor* officer = Actor("Officer");
    BaseCombatActor* farmer = Actor("Farmer");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_TRUE(soldier && officer && farmer && agent);
    ActorCombatLink& link = *GetCombatActorLink();

    struct Case {
        BaseEntity* shooter;
        BaseEntity* target;
        bool friendly;
    };
    const Case cases[] = {
        {soldier, officer, true},   // the same nation's soldiers
        {officer, soldier, true},
        {soldier, farmer, false},   // a civilian is nobody's side
        {farmer, soldier, false},   // a neutral shooter has no side
        {agent, soldier, false},    // another nation
        {soldier, agent, false},
        {soldier, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link.IsFriend(c.shooter, c.target), c.friendly)
            << (c.shooter ? c.shooter->GetName() : "") << " at " << (c.target ? c.target->GetName() : "");

    // A wound is no kill; a head shot kills once; the dead take no more.
    ActorHit wound;
    wound.bodyPart = TAG_LEFT_HAND;
    wound.kind = HIT_KIND_BULLET;
    wound.direction = Vec3{0.0f, 0.0f, -1.0f};
    EXPECT_FALSE(link.ReceiveHit(soldier, wound));
    EXPECT_FALSE(link.IsDead(soldier));
    EXPECT_LT(soldier->GetHealth(), 255);
    ActorHit headShot = wound;
    headShot.bodyPart = BODY_PART_HEAD;
    headShot.flags = HIT_FLAG_PLAYER;
    EXPECT_TRUE(link.ReceiveHit(soldier, headShot));
    EXPECT_TRUE(link.IsDead(soldier));
    EXPECT_TRUE(soldier->GetStateFlags2() & ACTOR2_DOWNED_BY_PLAYER);
    EXPECT_FALSE(link.ReceiveHit(soldier, headShot));
    // An object that is no actor is never hit nor dead.
    EXPECT_FALSE(link.IsDead(nullptr));
    EXPECT_FALSE(link.ReceiveHit(nullptr, headShot));
}

TEST_F(ActorLevel, AKilledActorFallsAsARagdollFromThePoseItHad)
{
    Load(std::string(HALL) + "entity Actor Player Standing STND -20 0 0\r\n"
                             "entity Actor Player Crouching CRCH 20 0 0\r\n");
    BaseCombatActor* standing = Actor("Standing");
    BaseCombatActor* crouching = Actor("Crouching");
    ASSERT_TRUE(standing && crouching);
    crouching->Movement().SetStandType(POSTURE_CROUCH);
    Run(1.5f);
    struct Case {
        BaseCombatActor* actor;
        float head;
    };
    std::vector<Case> cases;
    for (BaseCombatActor* actor : {standing, crouching}) {
        Vec3 head;
        ASSERT_TRUE(actor->GetHeadPosition(head));
        cases.push_back({actor, head.y});
    }
    EXPECT_LT(cases[1].head, cases[0].head - 2.0f) << "the crouching actor's head is lower";

    VaskTest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actor->GetName());
        const Vec3 push{1.0f, 0.0f, 0.0f};
        c.actor->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 2000.0f, &push, nullptr, HIT_SNIPER);
        Ragdoll* ragdoll = c.actor->GetRagdollObject();
        ASSERT_NE(ragdoll, nullptr);
        EXPECT_EQ(c.actor->GetModelNode().m_apAttachments[0], ragdoll) << "the ragdoll took over the physics";
        EXPECT_EQ(c.actor->GetModelNode().m_pShape, nullptr);
        EXPECT_TRUE(c.actor->GetStateFlags() & ACTOR_FALLING);
        // The ragdoll starts from the pose the actor had.
        EXPECT_NEAR(ragdoll->GetBody(RAGDOLL_HEAD).GetPosition().y, c.head, 2.5f);
    }
    // The skeleton shows the ragdoll's pose, not the last animated one
    // carried along on its torso: falling and once it lies still, the head
    // and the calves are where their bodies are.
    const auto expectPoseOfRagdoll = [](BaseCombatActor* actor) {
        const Ragdoll* ragdoll = actor->GetRagdollObject();
        Vec3 head;
        ASSERT_TRUE(actor->GetHeadPosition(head));
        EXPECT_LT(Distance(head, ragdoll->GetBody(RAGDOLL_HEAD).GetPosition()), 0.5f);
        const ModelInstance& instance = actor->GetModelNode().m_Model;
        const RagdollInfo& info = actor->GetActorTemplate()->m_Ragdoll;
        for (int32_t body : {RAGDOLL_CALF_LEFT, RAGDOLL_CALF_RIGHT}) {
            Matrix bone, world;
            instance.GetBoneMatrix(0, info.Part(body).bone, bone);
            Matrix::MultiplyAffine(world, bone, actor->GetModelNode().GetWorldMatrix());
            EXPECT_LT(Distance(world.GetTranslation(), ragdoll->GetBody(body).GetPosition()), 6.0f) << body;
        }
    };
    Run(0.3f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actor->GetName());
        ASSERT_TRUE(c.actor->GetRagdollObject()->m_bActive) << "still falling";
        expectPoseOfRagdoll(c.actor);
    }
    Run(3.7f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actor->GetName());
        const Vec3 torso = c.actor->GetRagdollObject()->GetBody(RAGDOLL_TORSO).GetPosition();
        EXPECT_GT(torso.y, 0.0f) << "it lies on the floor";
        EXPECT_LT(torso.y, 0.6f * c.head) << "it fell";
        EXPECT_FALSE(c.actor->GetRagdollObject()->m_bActive) << "it lies still";
        expectPoseOfRagdoll(c.actor);
        // A dead actor's update does nothing more.
        const Vec3 at = Position(c.actor);
        c.actor->SetRequestedMoveMode(MOVE_FORWARD);
        Run(0.2f);
        EXPECT_NEAR(Position(c.actor).x, at.x, 0.5f);
    }
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
}

// A body dropped from a height bleeds on the floor under its head where it
// lands, and its fall is heard only within 150 units of the camera; a body
// that only slumps where it stood leaves no blood.
TEST_F(ActorLevel, ARagdollLandingHardBleedsUnderItsHeadAndIsHeardNearTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(StartSoundBank());
    const int32_t surfaces = LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
    ASSERT_GE(surfaces, 0);
    struct Unload {
        int32_t table;
        ~Unload() { UnloadSurfaceTable(table); }
    } unload{surfaces};
    const SurfaceMaterial* ground = GetDefaultSurfaceMaterial();
    ASSERT_NE(ground, nullptr);
    ASSERT_GE(ground->bodyFallSound, 0) << "the default surface names a body-fall sound the bank has";
    const SoundEffectDesc* bodyFall = sound->GetEffectDesc(ground->bodyFallSound);
    ASSERT_NE(bodyFall, nullptr);

    Load(std::string(HALL) + "entity Actor GermanSoldier Near NEAR -60 0 -100\r\n"
                             "entity Actor GermanSoldier Far FARR 100 0 -100\r\n");
    BaseCombatActor* near = Actor("Near");
    BaseCombatActor* far = Actor("Far");
    ASSERT_TRUE(near && far);
    Camera* camera = level->GetControllerCamera();
    ASSERT_NE(camera, nullptr);
    camera->m_vPosition = Vec3{-60.0f, 20.0f, -40.0f};  // 60 from Near, more than 150 from Far

    TestBlood blood(near->GetActorTemplate(), level);
    BloodDesc& desc = near->GetActorTemplate()->m_Blood;
    // A wide decal: the head lies a few units over the floor when the torso
    // strikes it.
    desc.decalSize = 10.0f;
    Run(0.3f);

    auto* world = dynamic_cast<TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    // The fall sounds heard, each where it played.
    std::vector<Vec3> heard;
    auto listen = [&](float seconds) {
        for (float t = 0.0f; t < seconds; t += ACTOR_STEP) {
            Run(ACTOR_STEP);
            for (SoundEffect* e = sound->FirstPositionalEffect(); e; e = e->m_pNext)
                if (e->desc == bodyFall && std::none_of(heard.begin(), heard.end(), [&](const Vec3& p) {
                        return Distance(p, e->position) < 0.01f;
                    }))
                    heard.push_back(e->position);
        }
    };
    // Both are killed where they stand (a kill order leaves no blood of its
    // own) and slump to the floor.
    for (BaseCombatActor* actor : {near, far}) {
        actor->ReceiveHit(TAG_TORSO, HIT_KILL_ORDER, 1.0f, 0.0f, nullptr, nullptr, HIT_NO_SOUNDS);
        ASSERT_NE(actor->GetRagdollObject(), nullptr);
    }
    // The landing blood: decals of the test's texture on the floor, each
    // timed for "g_bloodtime" and bending round what it lies on.
    auto landed = [&]() {
        int32_t n = 0;
        world->ForEachBrush([&](Brush* brush) {
            for (DecalManager* m = brush->GetDecalManagers().GetFirst(); m; m = m->Next)
                for (Decal* d = m->texture == &blood.texture ? m->StartDecal : nullptr; d; d = d->next) {
                    const auto* decal = static_cast<const StaticDecal*>(d);
                    EXPECT_EQ(decal->flags, 0x80001u);
                    EXPECT_FLOAT_EQ(decal->lifetime, 60.0f);
                    ++n;
                }
        });
        return n;
    };
    listen(3.0f);
    EXPECT_EQ(landed(), 0) << "slumping where they stood, they land too softly to bleed";
    // Near's body and then Far's are lifted 40 units and dropped flat.
    auto drop = [&](BaseCombatActor* actor) {
        Ragdoll* ragdoll = actor->GetRagdollObject();
        for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
            ragdoll->GetBody(body).SetPosition(ragdoll->GetBody(body).GetPosition() + Vec3{0.0f, 40.0f, 0.0f});
        ragdoll->Wake();
        listen(2.0f);
    };
    drop(near);
    const int32_t underNear = landed();
    EXPECT_GE(underNear, 1);
    drop(far);
    EXPECT_GT(landed(), underNear) << "the blood does not ask where the camera is";

    // The fall is heard at Near only, at his torso as it landed.
    ASSERT_FALSE(heard.empty());
    for (const Vec3& p : heard) {
        EXPECT_LT(Distance(p, camera->m_vPosition), 150.0f);
        EXPECT_LT(std::hypot(p.x - -60.0f, p.z - -100.0f), 20.0f) << "at Near";
        // Heard where he lands, not while he falls past his own arms.
        EXPECT_LT(p.y, 6.0f) << "on the floor";
    }
}

// The ragdoll's joints sit where the skeleton's joints are: whatever pose
// an actor dies in, the bodies placed on its bones meet at every joint, so
// that no joint tears its bodies towards each other at the start, and every
// joint bends the way the body's does. Then the body falls flat and rests
// on the floor, never below it.
TEST_F(ActorLevel, ARagdollsJointsHoldItsBodiesTogetherInThePoseItStartsFrom)
{
    Load(std::string(HALL) + "entity Actor Player Agent AGNT -100 0 -100\r\n"
                             "entity Actor GermanSoldier Hans HANS -60 0 -100\r\n"
                             "entity Actor Player Crouching CRCH -20 0 -100\r\n"
                             "entity Actor GermanSoldier Fritz FRTZ 20 0 -100\r\n"
                             "entity Actor Player Walking WALK -100 0 100\r\n"
                             "entity Actor GermanSoldier Karl KARL -20 0 100\r\n");
    struct Case {
        const char* name;
        int32_t posture;
        int32_t move;
        Vec3 push;
    };
    const Case cases[] = {
        {"Agent", POSTURE_STAND, MOVE_IDLE, {1.0f, 0.0f, 0.0f}},
        {"Hans", POSTURE_STAND, MOVE_IDLE, {0.0f, 0.0f, -1.0f}},
        {"Crouching", POSTURE_CROUCH, MOVE_IDLE, {0.0f, 0.0f, 1.0f}},
        {"Fritz", POSTURE_CROUCH, MOVE_IDLE, {0.0f, 0.0f, -1.0f}},
        {"Walking", POSTURE_STAND, MOVE_FORWARD, {-1.0f, 0.0f, 0.0f}},
        {"Karl", POSTURE_CROUCH, MOVE_FORWARD, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        BaseCombatActor* actor = Actor(c.name);
        ASSERT_NE(actor, nullptr) << c.name;
        actor->Movement().SetStandType(c.posture);
        actor->SetRequestedMoveMode(c.move);
    }
    Run(1.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseCombatActor* actor = Actor(c.name);
        actor->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 2000.0f, &c.push, nullptr, HIT_SNIPER);
        Ragdoll* ragdoll = actor->GetRagdollObject();
        ASSERT_NE(ragdoll, nullptr);
        for (int32_t j = 0; j < Ragdoll::JOINT_COUNT; ++j) {
            const PhysicsJoint& joint = ragdoll->GetJoint(j);
            ASSERT_TRUE(joint.IsCreated()) << j;
            const bool hinge = joint.GetType() == PhysicsJoint::HINGE;
            const Vec3 first = hinge ? joint.GetHingeAnchor() : joint.GetUniversalAnchor();
            const Vec3 second = hinge ? joint.GetHingeAnchor2() : joint.GetUniversalAnchor2();
            // The torso is one body for the whole spine: a crouch's bent
            // back moves the hips off it by up to 0.7; an elbow or a knee
            // placed half a limb off misses by 1.4 and more.
            EXPECT_LT(Distance(first, second), 0.75f) << "joint " << j;
        }
        // The joints bend the body's way from there, within a degree of
        // their stops' side: knees back, elbows and hips forward.
        const struct {
            int32_t joint;
            float least, most;  // degrees
        } bends[] = {{Ragdoll::JOINT_KNEE_LEFT, -180.0f, 6.0f}, {Ragdoll::JOINT_KNEE_RIGHT, -180.0f, 6.0f},
                     {Ragdoll::JOINT_ELBOW_LEFT, 9.0f, 180.0f}, {Ragdoll::JOINT_ELBOW_RIGHT, 9.0f, 180.0f},
                     {Ragdoll::JOINT_HIP_LEFT, -26.0f, 180.0f},  {Ragdoll::JOINT_HIP_RIGHT, -26.0f, 180.0f}};
        for (const auto& b : bends) {
            const PhysicsJoint& joint = ragdoll->GetJoint(b.joint);
            const float angle = (joint.GetType() == PhysicsJoint::HINGE ? joint.GetHingeAngle()
                                                                        : joint.GetUniversalAngle1()) *
                                (180.0f / 3.14159265f);
            EXPECT_GE(angle, b.least) << "joint " << b.joint;
            EXPECT_LE(angle, b.most) << "joint " << b.joint;
        }
    }
    for (float t = 0.0f; t < 4.0f; t += 0.1f) {
        Run(0.1f);
        for (const Case& c : cases) {
            const Ragdoll* ragdoll = Actor(c.name)->GetRagdollObject();
            for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
                ASSERT_GT(ragdoll->GetBody(body).GetPosition().y, -0.5f)
                    << c.name << " body " << body << " at " << t << " s";
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ragdoll* ragdoll = Actor(c.name)->GetRagdollObject();
        EXPECT_FALSE(ragdoll->m_bActive) << "it lies still";
        EXPECT_LT(ragdoll->GetBody(RAGDOLL_TORSO).GetPosition().y, 3.0f) << "it lies flat";
        EXPECT_LT(ragdoll->GetBody(RAGDOLL_HEAD).GetPosition().y, 3.0f) << "it lies flat";
    }
}

// A lying body's ragdoll state read back: a record that fits takes the
// place of the ragdoll he has; one his kind can no longer take (his kind
// falls no more as a ragdoll) leaves him with none, and nothing of the
// record read is kept.
TEST_F(ActorLevel, ARagdollStateTheBodyCannotTakeLeavesNoRagdollBehind)
{
    BaseCombatActor* carrier = nullptr;
    BaseCombatActor* body = nullptr;
    LoadCarrierAndShotBody(carrier, body);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(body->GetRagdollObject(), nullptr);
    MemoryStreamWriter record;
    ASSERT_TRUE(body->GetRagdoll()->Save(&record));

    {
        MemoryStreamReader reader(record.GetData());
        EXPECT_TRUE(body->LoadRagdollState(&reader));
        EXPECT_NE(body->GetRagdollObject(), nullptr);
        EXPECT_EQ(body->GetRagdoll(), body->GetRagdollObject());
    }

    ActorTemplate& kind = *body->GetActorTemplate();
    kind.m_bHasRagdoll = false;
    MemoryStreamReader reader(record.GetData());
    const bool taken = body->LoadRagdollState(&reader);
    kind.m_bHasRagdoll = true;
    EXPECT_FALSE(taken);
    EXPECT_EQ(body->GetRagdoll(), nullptr);
    EXPECT_EQ(body->GetRagdollObject(), nullptr) << "the ragdoll read is not kept";
    Run(0.5f);
}

// A body lying as a ragdoll that is lifted holds its lying pose while the
// blend weight is above 1, then goes over into its carried pose on the
// carrier and lets its ragdoll go; laid down again, it goes over from its
// held animation into a new ragdoll within half a second.
TEST_F(ActorLevel, ALiftedRagdollBlendsIntoItsCarriedPoseAndALaidBodyBackIntoItsRagdoll)
{
    BaseCombatActor* carrier = nullptr;
    BaseCombatActor* body = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadCarrierAndShotBody(carrier, body));
    Ragdoll* ragdoll = body->GetRagdollObject();
    ASSERT_NE(ragdoll, nullptr);
    Vec3 lying;
    ASSERT_TRUE(body->GetHeadPosition(lying));
    ASSERT_LT(lying.y, 5.0f) << "it lies on the floor";

    const ActorProperties& kind = body->GetActorTemplate()->m_Properties;
    ASSERT_GT(kind.pickupBodyBlend, 1.0f);
    ASSERT_TRUE(carrier->PickupBody(body));
    // The walk to the body takes a fifth of a second.
    Run(0.25f);
    ASSERT_EQ(body->GetModelNode().GetParentModelNode(), &carrier->GetModelNode());
    EXPECT_EQ(body->GetModelNode().GetAttachIndex(), MODEL_ATTACH_NONE) << "placed by the blend";
    ASSERT_TRUE(body->GetStateFlags() & ACTOR_RAGDOLL_BLEND);
    EXPECT_FALSE(body->GetStateFlags() & ACTOR_RAGDOLL_BLEND_IN);
    EXPECT_FALSE(ragdoll->m_bActive) << "the ragdoll no longer moves";
    EXPECT_GT(body->GetTransitionWeight(), 1.0f);
    EXPECT_LT(body->GetTransitionWeight(), kind.pickupBodyBlend);
    Vec3 head;
    ASSERT_TRUE(body->GetHeadPosition(head));
    EXPECT_LT(Distance(head, lying), 0.5f) << "the lying pose is held";

    // The weight falls by "BlendBodySpeed" a second; below 1 the pose goes
    // over toward the carried one.
    float weight = body->GetTransitionWeight();
    float between = -1.0f;
    for (int frame = 0; frame < 200 && (body->GetStateFlags() & ACTOR_RAGDOLL_BLEND); ++frame) {
        Run(ACTOR_STEP);
        if (!(body->GetStateFlags() & ACTOR_RAGDOLL_BLEND))
            break;
        EXPECT_NEAR(weight - body->GetTransitionWeight(), ACTOR_STEP * kind.blendBodySpeed, 1e-3f);
        weight = body->GetTransitionWeight();
        if (between < 0.0f && weight < 0.5f) {
            ASSERT_TRUE(body->GetHeadPosition(head));
            between = head.y;
        }
    }
    EXPECT_FALSE(body->GetStateFlags() & (ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN));
    EXPECT_EQ(body->GetTransitionWeight(), 0.0f);
    // The carrier finished the pickup: the body rides on its whole node,
    // its ragdoll gone.
    EXPECT_EQ(body->GetRagdoll(), nullptr);
    EXPECT_EQ(body->GetModelNode().GetParentModelNode(), &carrier->GetModelNode());
    EXPECT_EQ(body->GetModelNode().GetAttachIndex(), MODEL_ATTACH_WHOLE_NODE);
    Vec3 carried;
    ASSERT_TRUE(body->GetHeadPosition(carried));
    EXPECT_GT(carried.y, lying.y + 5.0f) << "lifted off the floor";
    EXPECT_GT(between, lying.y + 0.5f);
    EXPECT_LT(between, carried.y - 0.5f) << "half-way, the pose was between the two";

    // Laid down: at the drop's notification the body gets a new ragdoll and
    // its paused animation blends into it at 2 a second.
    Run(1.5f);
    ASSERT_TRUE(carrier->DropActor(false));
    for (int frame = 0; frame < 120 && !body->GetRagdoll(); ++frame)
        Run(ACTOR_STEP);
    ASSERT_NE(body->GetRagdoll(), nullptr);
    EXPECT_EQ(carrier->GetCarriedActor(), nullptr);
    EXPECT_EQ(body->GetStateFlags() & (ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN),
              ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN);
    EXPECT_TRUE(body->IsAnimatorPaused());
    EXPECT_LT(body->GetTransitionWeight(), 0.1f);
    Run(0.2f);
    EXPECT_TRUE(body->GetStateFlags() & ACTOR_RAGDOLL_BLEND);
    EXPECT_NEAR(body->GetTransitionWeight(), 0.4f, 0.1f);
    EXPECT_TRUE(body->GetRagdoll()->m_bActive) << "the ragdoll moves while the pose goes over";
    Run(0.4f);
    EXPECT_FALSE(body->GetStateFlags() & (ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN));
    EXPECT_FALSE(body->IsAnimatorPaused());
    Run(3.0f);
    // The pose is the ragdoll's: the head where its head body lies.
    ASSERT_TRUE(body->GetHeadPosition(head));
    EXPECT_LT(head.y, 5.0f);
    EXPECT_LT(Distance(head, body->GetRagdollObject()->GetBody(RAGDOLL_HEAD).GetPosition()), 2.0f);
}

// A carrier killed while the body he lifts still blends into its carried
// pose lets it fall as a new ragdoll in the world, the blend given up.
TEST_F(ActorLevel, ABodyStillBlendingIntoItsCarriedPoseFallsWhenItsCarrierIsKilled)
{
    BaseCombatActor* carrier = nullptr;
    BaseCombatActor* body = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadCarrierAndShotBody(carrier, body));
    const Ragdoll* lying = body->GetRagdollObject();
    ASSERT_NE(lying, nullptr);
    ASSERT_TRUE(carrier->PickupBody(body));
    // Half-way between lying and carried.
    Run(1.3f);
    ASSERT_TRUE(body->GetStateFlags() & ACTOR_RAGDOLL_BLEND);
    ASSERT_LT(body->GetTransitionWeight(), 1.0f);

    VaskTest::LogCapture log;
    const Vec3 shot{0.0f, 0.0f, 1.0f};
    carrier->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 2000.0f, &shot, nullptr, HIT_SNIPER);
    ASSERT_TRUE(carrier->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(carrier->GetCarriedActor(), nullptr);
    EXPECT_FALSE(body->GetStateFlags() & (ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN));
    EXPECT_EQ(body->GetModelNode().GetParentModelNode(), nullptr);
    EXPECT_NE(body->GetModelNode().GetWorld(), nullptr);
    ASSERT_NE(body->GetRagdollObject(), nullptr);
    EXPECT_EQ(body->GetModelNode().m_apAttachments[0], body->GetRagdollObject());
    EXPECT_TRUE(body->GetRagdollObject()->m_bActive);
    EXPECT_TRUE(body->GetStateFlags() & ACTOR_FALLING);
    Run(1.0f);
    // Its skeleton shows the new ragdoll.
    Vec3 head;
    ASSERT_TRUE(body->GetHeadPosition(head));
    EXPECT_LT(Distance(head, body->GetRagdollObject()->GetBody(RAGDOLL_HEAD).GetPosition()), 0.5f);
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
}

// ---------------------------------------------------------------------------
// The "Entity" table

TEST_F(ActorLevel, TheEntityTableFromALevelScript)
{
    Load(std::string(HALL) + "entity Actor Player Inside INSD 0 0 0\r\n"
                             "entity Actor Player Outside OUTS 230 0 0\r\n",
         "function Level.t_node(e) return Entity.GetNode(e) end\n"
         "function Level.t_node2(e) return Entity.GetNode(e, 1) == Entity.GetNode(e) and 1 or 0 end\n"
         "function Level.t_nonode(e) return Entity.GetNode(e) == nil and 1 or 0 end\n"
         "function Level.t_uid(e) return Entity.GetUniqueID(e) end\n"
         "function Level.t_setuid(e, s) Entity.SetUniqueID(e, s) return Entity.GetUniqueIDAsString(e) end\n"
         "function Level.t_name(e, s) Entity.SetName(e, s) end\n"
         "function Level.t_skin(e, i) Entity.SetSkin(e, i) end\n"
         "function Level.t_room(e) local r = Entity.GetRoomId(e) if r == nil then return 'nil' end return 'room' end\n"
         "function Level.t_class(e) return Entity.GetClass(e) end\n"
         "function Level.t_hide(e, on) Entity.SetHidden(e, on) end\n"
         "function Level.t_mesh(e, m, on) Entity.EnableMesh(e, m, on) end\n");
    BaseCombatActor* inside = Actor("Inside");
    BaseCombatActor* outside = Actor("Outside");
    ASSERT_TRUE(inside && outside);
    host->SetTable("Level");
    auto call = [&](const char* function, std::vector<ScriptCallValue> args, ScriptCallValue* out) {
        return host->CallFunction(function, args.data(), static_cast<int32_t>(args.size()), out, out ? 1 : 0);
    };
    const ScriptCallValue e = ScriptCallValue::Pointer(inside);

    ScriptCallValue out = ScriptCallValue::Pointer(nullptr);
    ASSERT_TRUE(call("t_node", {e}, &out));
    EXPECT_EQ(out.value.p, inside->GetNode());
    {
        VaskTest::LogCapture log;
        out = ScriptCallValue::Integer(0);
        ASSERT_TRUE(call("t_node2", {e}, &out));
        EXPECT_EQ(out.value.i, 1) << "the call answers";
        EXPECT_TRUE(log.Contains("Script input error: Entity.GetNode: 2 arguments given, it takes 1")) << log.Text();
    }
    ASSERT_TRUE(call("t_uid", {e}, &out));
    EXPECT_EQ(out.value.i, 0x494E5344);

    struct IdCase {
        const char* text;
        const char* stored;
    };
    for (const IdCase& c : {IdCase{"A-B", "A B "}, IdCase{"XY", "XY  "}, IdCase{"GUARD", "GUAR"}}) {
        out = ScriptCallValue::String("");
        ASSERT_TRUE(call("t_setuid", {e, ScriptCallValue::String(c.text)}, &out));
        EXPECT_STREQ(out.value.s, c.stored) << c.text;
    }
    ASSERT_TRUE(call("t_name", {e, ScriptCallValue::String("a name of thirty characters...")}, nullptr));
    EXPECT_STREQ(inside->GetName(), "a name of thirty charac");

    const int32_t skins = inside->GetModelNode().m_Model.GetLoadedModel()->GetSkinCount();
    ASSERT_GE(skins, 1);
    for (const auto& [wanted, chosen] : {std::pair{-5, 0}, std::pair{99, skins - 1}}) {
        ASSERT_TRUE(call("t_skin", {e, ScriptCallValue::Integer(wanted)}, nullptr));
        EXPECT_EQ(inside->GetModelNode().m_Model.GetSkin(), chosen) << wanted;
    }

    out = ScriptCallValue::String("");
    ASSERT_TRUE(call("t_room", {e}, &out));
    EXPECT_STREQ(out.value.s, "room");
    ASSERT_TRUE(call("t_room", {ScriptCallValue::Pointer(outside)}, &out));
    EXPECT_STREQ(out.value.s, "nil");
    // A class id below 0x1000000 reads as an empty text.
    out = ScriptCallValue::String("x");
    ASSERT_TRUE(call("t_class", {e}, &out));
    EXPECT_STREQ(out.value.s, "");
    ASSERT_TRUE(call("t_hide", {e, ScriptCallValue::Integer(1)}, nullptr));
    EXPECT_TRUE(inside->GetNode()->IsHidden());

    // An address that is no live entity (one released, or any pointer)
    // reads as no object.
    int stray = 0;
    out = ScriptCallValue::Integer(0);
    ASSERT_TRUE(call("t_nonode", {ScriptCallValue::Pointer(&stray)}, &out));
    EXPECT_EQ(out.value.i, 1);
    void* gone = outside;
    level->RemoveObject(outside);
    outside->Release();
    {
        VaskTest::LogCapture log;
        ASSERT_TRUE(call("t_nonode", {ScriptCallValue::Pointer(gone)}, &out));
        EXPECT_EQ(out.value.i, 1);
        EXPECT_TRUE(log.Contains("names no live entity")) << log.Text();
    }
    out = ScriptCallValue::Integer(-1);
    ASSERT_TRUE(call("t_uid", {ScriptCallValue::Pointer(gone)}, &out));
    EXPECT_EQ(out.value.i, 0);
    host->SetTable(nullptr);
    level->UnregisterScriptAPI();
}

// ---------------------------------------------------------------------------
// Smaller parts

TEST(ActorAnimationLength, AFrameRateOfZeroGivesNoLength)
{
    AnimationRange animation;
    animation.startFrame = 10.0f;
    animation.endFrame = 40.0f;
    animation.fps = 30.0f;
    EXPECT_FLOAT_EQ(AnimationDuration(animation), 1.0f);
    animation.fps = 0.0f;
    EXPECT_EQ(AnimationDuration(animation), 0.0f);
    animation.flags = ANIMATION_LOOPING;
    animation.loopStart = 10.0f;
    animation.loopEnd = 20.0f;
    EXPECT_EQ(AnimationLoopDuration(animation), 0.0f);
    animation.fps = 10.0f;
    EXPECT_EQ(AnimationDuration(animation), 0.0f);
    EXPECT_FLOAT_EQ(AnimationLoopDuration(animation), 1.0f);
}

TEST_F(ActorLevel, AKindWithoutIdlesPlaysNone)
{
    ActorTemplate* kind = GetActorTemplateManager().Find("Villager");
    ASSERT_NE(kind, nullptr);
    kind->m_iIdleEventCount = 0;
    Load(std::string(HALL) + "entity Actor Villager Calm CALM 0 0 0\r\n");
    BaseCombatActor* calm = Actor("Calm");
    ASSERT_NE(calm, nullptr);
    EXPECT_EQ(calm->GetIdleIndex(), -1);
    Run(0.3f);
    EXPECT_FALSE(calm->PlayIdleAnimation(-1));
}

TEST(CombatActorQueue, EightActionsWaitAndTheRingWraps)
{
    BaseCombatActor actor;
    // Values as wide as a pointer come back whole.
    const intptr_t wide = static_cast<intptr_t>(0x123456789ABCll);
    for (int32_t i = 0; i < ACTION_QUEUE_SIZE; ++i)
        EXPECT_TRUE(actor.QueueAction(ACTION_NONE, wide + i, i));
    EXPECT_FALSE(actor.QueueAction(ACTION_NONE, 0, 0)) << "a ninth is refused";
    EXPECT_EQ(actor.GetQueuedAction(7).a, wide + 7);
    // The queue runs out; the next ones start after index 7 again at 0.
    actor.RunActionQueue(-1);
    EXPECT_EQ(actor.GetQueuedActionCount(), 0);
    actor.QueueAction(ACTION_INPUT_LOCK, 0, 0);
    actor.QueueAction(ACTION_UNLOCK_BODY, 0, 0);
    EXPECT_EQ(actor.GetQueuedAction(1).kind, ACTION_UNLOCK_BODY);
    actor.RunActionQueue(-1);
    EXPECT_FALSE(actor.GetStateFlags() & ACTOR_INPUT_LOCKED) << "the second action lifted the first's lock";
    EXPECT_EQ(CreateActorObject(MakeClassId(FAMILY_ACTOR, 2)), nullptr);
}

}  // namespace
