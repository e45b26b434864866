// What the demo level's guards tell the AI of being seen, with the level's
// world drawn on a real device: the real Level on the real terrain world,
// the level's AI manager and the guards' actors from the level's packs.
// A guard counts as drawn when the last render of the main view drew his
// model; the AI's map, the body's move direction, the fire part's aim and
// the head part's curves follow it.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/FireControl.h"
#include "AI/body/HeadControl.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/framework/LogicNames.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/HeadlessLevelDevice.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Landscape/LandscapeCreators.h"
#include "RenderSystem/RenderServer.h"
#include "StubBrain.h"
#include "TerrainWorld/LandscapeServices.h"
#include "World/Camera.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace Vask;
using GameTest::BoneInWorld;

constexpr int DRAWN_VIEW_W = 160;
constexpr int DRAWN_VIEW_H = 120;
constexpr float DRAWN_EYE_HEIGHT = 18.0f;
// The least red of the house's plaster in a drawn picture, lit by the sun
// outside or by a room's ambient light and lamp inside.
constexpr int HOUSE_PLASTER_LEAST = 40;

// The landscape's creators out again, after a fixture that made the
// level's whole landscape (InstallLandscapeCreators).
void RemoveDrawnLandscapeCreators()
{
    SetLandscapeCreators(nullptr, nullptr);
    SetVegetationCreator(nullptr);
    SetLandscapeObjectCreator(nullptr);
}

// The demo level loaded with a render device open, so that its world draws.
// Its landscape is not made: the yard has no ground (the house's rooms keep
// their floors); the falls' fixture below adds it.
class DrawnDemoLevel : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override { ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates()); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(device.Open(data.root, "drawn guards", DRAWN_VIEW_W, DRAWN_VIEW_H));
        DemoLevelFixture::SetUp();
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
        device.Close();
    }
    // The actors' combat link in, and the villager the player, 200 west of
    // the house out of everyone's way.
    void MakeTheFarmerThePlayer()
    {
        g_ActorCombatLink.Install(GetCombatActorLink());
        farmer = Actor("Farmer");
        ASSERT_NE(farmer, nullptr);
        level->SetPlayer(farmer);
        manager->InitPlayer();
        Place(farmer, -200.0f, -30.0f, 0.0f);
    }

    // The level's world drawn once as the main view, from the eye toward
    // the point.
    void DrawFrom(const Vec3& eye, const Vec3& toward)
    {
        Camera camera;
        camera.m_vPosition = eye;
        camera.m_fNear = 1.0f;
        camera.m_fFar = 100000.0f;
        camera.m_fAspect = static_cast<float>(DRAWN_VIEW_H) / DRAWN_VIEW_W;
        camera.m_fFov = 1.2f;
        camera.m_bProjectionDirty = 1;
        Vec3 forward = toward - eye;
        forward.Normalize();
        Vec3 side = forward.Cross(Vec3{0.0f, 1.0f, 0.0f});
        side.Normalize();
        camera.SetViewAxes(forward, side.Cross(forward));
        IDirect3DDevice9* dev = device.render->GetDevice();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device.render->BeginScene();
        level->GetWorld()->Render(&camera);
        device.render->EndScene();
        device.render->Present(nullptr);
    }
    static Vec3 Eye(float x, float z) { return Vec3{x, DRAWN_EYE_HEIGHT, z}; }
    BaseCombatActor* Actor(const char* name) const { return dynamic_cast<BaseCombatActor*>(Object(name)); }
    void Place(BaseCombatActor* actor, float x, float z, float yaw)
    {
        actor->SetPosition(Vec3{x, actor->GetModelNode().m_vPosition.y, z}, &yaw);
    }

    GameTest::HeadlessLevelDevice device;
    BaseCombatActor* farmer = nullptr;
};

// ---- the level's own brains -------------------------------------------------------

using DemoLevelDrawnGuards = DrawnDemoLevel;

// The yard guard west of the house, the hall guard behind the hall's west
// wall (away from its door) and the officer in the study. Seen from the
// yard: the guard the camera looks at is drawn; one behind the wall, or
// behind the camera, is not; seen from inside the hall the hall guard is.
// The guard's character, his brain (the script's "AI.IsAnimating") and the
// AI's map ("not seen this frame") agree.
TEST_F(DemoLevelDrawnGuards, AGuardInTheViewIsDrawnOneBehindAWallOrTheCameraIsNot)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    BaseCombatActor* yard = Actor("Guard1");
    BaseCombatActor* hall = Actor("Guard2");
    BaseCombatActor* study = Actor("Officer");
    ASSERT_NE(yard, nullptr);
    ASSERT_NE(hall, nullptr);
    ASSERT_NE(study, nullptr);
    Frames(2);

    struct Case {
        const char* name;
        Vec3 eye;
        Vec3 toward;
        bool yardDrawn;
        bool hallDrawn;
    };
    const Case cases[] = {
        {"from the yard toward the yard guard", Eye(-160.0f, -30.0f), Eye(-100.0f, -30.0f), true, false},
        {"from the yard, turned away", Eye(-160.0f, -30.0f), Eye(-260.0f, -30.0f), false, false},
        {"from the hall toward the hall guard", Eye(-10.0f, -30.0f), Eye(-40.0f, -30.0f), false, true},
        {"from the hall, turned away", Eye(-10.0f, -30.0f), Eye(40.0f, -30.0f), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(yard, -100.0f, -30.0f, 0.5f * MATH_PI);
        Place(hall, -40.0f, -30.0f, 0.0f);
        Place(study, -40.0f, 80.0f, MATH_PI);
        Frames(1);
        DrawFrom(c.eye, c.toward);
        Frames(1);
        const struct {
            BaseCombatActor* actor;
            bool drawn;
        } guards[] = {{yard, c.yardDrawn}, {hall, c.hallDrawn}, {study, false}};
        for (const auto& g : guards) {
            SCOPED_TRACE(g.actor->GetName());
            EXPECT_EQ(CombatActorCharacter(g.actor).WasDrawnThisFrame(), g.drawn);
            NPCBrain* brain = Brain(g.actor->GetName());
            ASSERT_NE(brain, nullptr);
            EXPECT_EQ(brain->WasDrawnThisFrame(), g.drawn);
            AIMapCharacter map[8];
            const Vec3 at = g.actor->GetModelNode().GetWorldPosition();
            const int32_t count = manager->GetMapCharacters(at, 1.0f, 10.0f, map, 8);
            ASSERT_EQ(count, 1);
            EXPECT_EQ((map[0].flags & AI_MAP_UNSEEN) == 0, g.drawn);
        }
    }
}

// The house as a player sees it, drawn small from fixed places: from the
// yard facing its west wall, in the hall facing its south wall, in the
// study facing its wall with the store. The middle of each picture is the
// house's plaster (light, warm or white under a lamp, where the sky is pale
// blue and nothing drawn black), and from inside a room no pixel is the
// sky's. The guards and the officer stand aside.
TEST_F(DemoLevelDrawnGuards, TheHousesWallsAreDrawnFromTheYardAndInsideItsRooms)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Place(Actor("Guard1"), -100.0f, 140.0f, 0.0f);
    Place(Actor("Guard2"), -70.0f, 30.0f, 0.0f);
    Place(Actor("Officer"), -70.0f, 95.0f, 0.0f);
    Frames(2);
    struct Case {
        const char* name;
        Vec3 eye;
        Vec3 toward;
        bool inside;
    };
    const Case cases[] = {
        {"the yard facing the house", Eye(-160.0f, -20.0f), Eye(-80.0f, -20.0f), false},
        {"the hall", Eye(-40.0f, 30.0f), Eye(-40.0f, -40.0f), true},
        {"the study", Eye(-70.0f, 70.0f), Vec3{0.0f, 24.0f, 70.0f}, true},
    };
    const auto red = [](uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); };
    const auto green = [](uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); };
    const auto blue = [](uint32_t c) { return static_cast<int>(c & 0xFF); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn twice: after the second frame is shown, the back buffer
        // holds the first.
        DrawFrom(c.eye, c.toward);
        DrawFrom(c.eye, c.toward);
        const std::vector<uint32_t> pixels = device.ReadBackBuffer();
        // The middle block: plaster.
        int plaster = 0;
        int block = 0;
        for (int y = DRAWN_VIEW_H / 2 - 8; y < DRAWN_VIEW_H / 2 + 8; ++y)
            for (int x = DRAWN_VIEW_W / 2 - 8; x < DRAWN_VIEW_W / 2 + 8; ++x, ++block) {
                const uint32_t p = pixels[static_cast<size_t>(y) * DRAWN_VIEW_W + x];
                plaster += red(p) >= HOUSE_PLASTER_LEAST && red(p) >= blue(p) && green(p) + 8 >= blue(p);
            }
        EXPECT_GT(plaster, block * 9 / 10) << "of " << block << " pixels";
        if (!c.inside)
            continue;
        int sky = 0;
        for (uint32_t p : pixels)
            sky += blue(p) > red(p) + 20 && blue(p) > 90;
        EXPECT_EQ(sky, 0) << "sky pixels inside the house";
    }
}

// ---- a guard's body driven by the test ---------------------------------------------

// Brains that think nothing: the test drives the yard guard's body itself.
class DrawnStillBrain : public AITest::StubBrain {
public:
    explicit DrawnStillBrain(BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }

private:
    BaseEntity* m_pActor;
};

class DrawnStillBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override { return new DrawnStillBrain(actor); }
};

// The demo level whose NPCs think nothing (the tests drive them), the
// villager the player.
class StillDemoLevel : public DrawnDemoLevel {
protected:
    AIBrainMaker* BrainMaker() override { return &brains; }
    void SetUp() override
    {
        DrawnDemoLevel::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(MakeTheFarmerThePlayer());
    }

    DrawnStillBrains brains;
};

// The yard guard facing west at (-100, -30), the villager as the player 100
// ahead of him; the camera stands 60 east of the guard behind his back,
// looking at him or away.
class DemoLevelDrawnBody : public StillDemoLevel {
protected:
    void SetUp() override
    {
        StillDemoLevel::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        guard = Actor("Guard1");
        ASSERT_NE(guard, nullptr);
        Place(guard, -100.0f, -30.0f, 0.5f * MATH_PI);
        Frames(3);
        character = std::make_unique<CombatActorCharacter>(guard);
        ASSERT_TRUE(npc.Init(manager, character.get()));
        npc.Stand();
    }
    void TearDown() override
    {
        npc.ReleaseTargets();
        StillDemoLevel::TearDown();
    }
    // A level frame, the world drawn looking at the guard or away, then the
    // body's frame as a brain runs it.
    void BodyFrame(bool seen)
    {
        Frames(1);
        Draw(seen);
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
    }
    // The guard, seen, raises his rifle to fire at will.
    void RaiseTheRifle(BaseCombatWeapon** weapon)
    {
        SeedRandom(3);
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_AGGRESIVE);
        for (int frame = 0; frame < 150 && !guard->IsReadyToFire(); ++frame)
            BodyFrame(true);
        ASSERT_TRUE(guard->IsReadyToFire());
        *weapon = guard->GetWeaponInHands();
        ASSERT_NE(*weapon, nullptr);
    }
    void Draw(bool seen)
    {
        const Vec3 at = guard->GetModelNode().m_vPosition;
        const Vec3 eye{at.x + 60.0f, at.y + DRAWN_EYE_HEIGHT, at.z};
        DrawFrom(eye, seen ? Vec3{at.x, eye.y, at.z} : Vec3{at.x + 200.0f, eye.y, at.z});
    }

    BaseCombatActor* guard = nullptr;
    std::unique_ptr<CombatActorCharacter> character;
    BaseNPC npc;
};

// The guard walks forward (west) or backward (east) with his legs facing
// west. His character answers the way he moves, and none while he stands;
// the body's move direction takes it while he is drawn, and keeps the legs'
// heading while he is not.
TEST_F(DemoLevelDrawnBody, AWalkingGuardAnswersTheWayHeMoves)
{
    Frames(2);
    EXPECT_EQ(character->GetVelocityDirection().Length(), 0.0f) << "standing";
    struct Case {
        const char* name;
        int32_t move;
        bool seen;
        float velocityX;  // of the character's answer
        float bodyMoveX;  // of the body's move direction
    };
    const Case cases[] = {
        {"forward, drawn", MOVE_FORWARD, true, -1.0f, -1.0f},
        {"backward, drawn", MOVE_BACKWARD, true, 1.0f, 1.0f},
        {"backward, not drawn", MOVE_BACKWARD, false, 1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int frame = 0; frame < 20; ++frame) {
            guard->SetRequestedMoveMode(c.move);
            Frames(1);
        }
        const Vec3 before = guard->GetModelNode().m_vPosition;
        guard->SetRequestedMoveMode(c.move);
        Frames(1);
        Draw(c.seen);
        const Vec3 moved = guard->GetModelNode().m_vPosition - before;
        ASSERT_GT(std::hypot(moved.x, moved.z), 0.05f) << "he walks";
        const Vec3 velocity = character->GetVelocityDirection();
        EXPECT_NEAR(velocity.x, c.velocityX, 0.05f);
        EXPECT_NEAR(velocity.y, 0.0f, 1e-6f);
        EXPECT_NEAR(velocity.Length(), 1.0f, 1e-4f);
        EXPECT_GT(velocity.x * moved.x, 0.0f) << "the way he went";
        npc.UpdateSnapshot(true, true);
        EXPECT_NEAR(npc.GetController().body.GetMoveDirection().x, c.bodyMoveX, 0.05f);
        Place(guard, -100.0f, -30.0f, 0.5f * MATH_PI);
    }
}

// Under the aggressive fire policy the guard raises his rifle at the
// villager. Drawn, his shots leave from the height of the weapon's node in
// his hands, along the weapon's axis and ahead of him; not drawn, from 18
// above his feet, as the body estimates.
TEST_F(DemoLevelDrawnBody, ADrawnGuardAimsFromHisWeaponAnUnseenOneFromHisBody)
{
    BaseCombatWeapon* weapon = nullptr;
    ASSERT_NO_FATAL_FAILURE(RaiseTheRifle(&weapon));
    ASSERT_NE(weapon->GetWeaponClass(), WEAPON_MACHINE_GUN) << "the gun's origin rises above its node";
    const FireControl& fire = npc.GetController().fire;
    for (const bool seen : {true, false, true}) {
        SCOPED_TRACE(seen ? "drawn" : "not drawn");
        BodyFrame(seen);
        ASSERT_TRUE(fire.IsAimValid());
        const Vec3 at = guard->GetModelNode().m_vPosition;
        const Matrix& frame = weapon->GetModelNode().GetWorldMatrix();
        const Vec3 origin = fire.GetFireOrigin();
        if (seen) {
            EXPECT_FLOAT_EQ(origin.y, frame.GetTranslation().y);
            EXPECT_GT(std::fabs(frame.GetTranslation().y - (at.y + 18.0f)), 0.01f) << "not the body's estimate";
            Vec3 along = frame.GetRow(2);
            along.Normalize();
            // Down the barrel, which the hold pose points ahead of him; the
            // muzzle lies ahead of his chest too.
            EXPECT_NEAR((fire.GetAimDirection() + along).Length(), 0.0f, 1e-4f);
            const Vec3 facing = npc.GetController().body.GetBodyDirection();
            EXPECT_GT(fire.GetAimDirection().x * facing.x + fire.GetAimDirection().z * facing.z, 0.9f);
            const Vec3 muzzle = frame.TransformPoint(weapon->GetItemTemplate()->m_vMuzzleOffset);
            EXPECT_GT((muzzle.x - at.x) * facing.x + (muzzle.z - at.z) * facing.z, 5.0f);
        } else {
            EXPECT_FLOAT_EQ(origin.x, at.x);
            EXPECT_FLOAT_EQ(origin.y, at.y + 18.0f);
            EXPECT_FLOAT_EQ(origin.z, at.z);
        }
    }
}

// The world is left-handed (x east, y up, z north): an actor faces his
// node's -z, so facing x up is his left, his node's +x. With his rifle up
// the guard holds it in his right hand, on his node's -x side and to the
// world's right of his facing (up x facing). The lunge's muzzle offset
// points 5 to the side its animation state names: side 1 ("LungeLeft") to
// his left, side 2 ("LungeRight") to his right.
TEST_F(DemoLevelDrawnBody, TheGuardHoldsHisRifleOnHisRightAndLeansToTheSideHisLungeNames)
{
    BaseCombatWeapon* weapon = nullptr;
    ASSERT_NO_FATAL_FAILURE(RaiseTheRifle(&weapon));
    const Vec3 up{0.0f, 1.0f, 0.0f};
    // His node's frame: its x axis and its z axis in the world.
    const auto axes = [this](Vec3* x, Vec3* z) {
        const Matrix& node = guard->GetModelNode().GetWorldMatrix();
        *x = node.GetRow(0);
        *z = node.GetRow(2);
        x->Normalize();
        z->Normalize();
    };
    Vec3 nodeX;
    Vec3 nodeZ;
    axes(&nodeX, &nodeZ);
    const Vec3 facing = npc.GetController().body.GetBodyDirection();
    EXPECT_GT(facing.Dot(nodeZ * -1.0f), 0.99f) << "he faces his node's -z";
    EXPECT_LT(facing.x, -0.99f) << "west, at the villager";
    const Vec3 at = guard->GetModelNode().GetWorldPosition();
    const Vec3 right = up.Cross(facing);
    const struct {
        const char* name;
        Vec3 point;
        float sign;  // of the node's x: -1 his right, 1 his left
    } parts[] = {
        {"his right hand", BoneInWorld(guard, "r_hand"), -1.0f},
        {"his left hand", BoneInWorld(guard, "l_hand"), 1.0f},
        {"the rifle", weapon->GetModelNode().GetWorldPosition(), -1.0f},
        {"his right thigh", BoneInWorld(guard, "r_thigh"), -1.0f},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        const Vec3 off = part.point - at;
        EXPECT_GT(off.Dot(nodeX) * part.sign, 0.5f);
        EXPECT_GT(off.Dot(right) * -part.sign, 0.5f);
    }

    const ActorTemplate& t = *guard->GetActorTemplate();
    const struct {
        int32_t side;
        uint8_t state;
        float nodeXSign;  // of the muzzle offset
    } sides[] = {{1, t.m_byLungeLeftState, 1.0f}, {2, t.m_byLungeRightState, -1.0f}};
    for (const auto& s : sides) {
        SCOPED_TRACE(s.side);
        ASSERT_NE(s.state, ACTOR_INDEX_NONE);
        npc.SetLunge(s.side);
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_LUNGE);
        for (int frame = 0; frame < 20; ++frame)
            BodyFrame(true);
        EXPECT_EQ(guard->GetAnimator().GetStateIndex(), s.state);
        Vec3 offset;
        ASSERT_TRUE(npc.GetLungeOffset(&offset));
        axes(&nodeX, &nodeZ);
        EXPECT_NEAR(offset.Dot(nodeX), 5.0f * s.nodeXSign, 0.1f);
        EXPECT_NEAR(offset.Dot(right), -5.0f * s.nodeXSign, 0.1f);
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        for (int frame = 0; frame < 20; ++frame)
            BodyFrame(true);
        EXPECT_FALSE(npc.GetLungeOffset(nullptr));
    }
}

// On a patrol walk with his rifle on his back, the guard's head takes the
// animation's own heading while he is drawn; not drawn, the patrol's head
// curve at the time since his walk began (the demo's animation has no head
// layer to time it).
TEST_F(DemoLevelDrawnBody, ADrawnPatrolKeepsTheAnimatedHeadAnUnseenOneTakesTheCurve)
{
    ASSERT_NE(guard->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    const HeadCurveTable& patrol = GetPatrolHeadCurve();
    ASSERT_FALSE(patrol.IsEmpty());
    guard->Movement().SetPatrolWalk(true);
    for (int frame = 0; frame < 30; ++frame) {
        guard->SetRequestedMoveMode(MOVE_FORWARD);
        Frames(1);
    }
    ASSERT_NE(character->GetStateFlags() & NPC_CHAR_PATROL_WALK, 0u);
    ASSERT_FALSE(character->HasAnimationLayer(2));
    const AITimer& walked = npc.GetController().head.GetState().curves.started;
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen ? "drawn" : "not drawn");
        // A frame where the curve and the animation's heading differ.
        for (int frame = 0; frame < 90; ++frame) {
            guard->SetRequestedMoveMode(MOVE_FORWARD);
            Frames(1);
            if (std::fabs(patrol.Lookup(walked.Elapsed()) - guard->GetHeadYaw()) > 1e-3f)
                break;
        }
        Draw(seen);
        HeadControl& head = npc.GetController().head;
        const float yaw = head.CurveYaw(*character);
        EXPECT_EQ(head.GetState().curves.mode, HEAD_CURVE_PATROL | HEAD_CURVE_LONG_WEAPON);
        if (seen) {
            EXPECT_FLOAT_EQ(yaw, guard->GetHeadYaw());
        } else {
            EXPECT_FLOAT_EQ(yaw, patrol.Lookup(walked.Elapsed()));
            EXPECT_GT(std::fabs(yaw - guard->GetHeadYaw()), 1e-3f) << "the curve, not the animation's heading";
        }
    }
    EXPECT_GT(walked.Elapsed(), 0.0f) << "the curve runs";
}

}  // namespace

namespace {

// ---- doors stop walkers --------------------------------------------------------

// The officer walked by the test through the house's doorways, on the real
// floors: the leaves stand on the hall's side of their walls, in both rooms.
class DemoLevelDrawnDoors : public StillDemoLevel {
protected:
    void SetUp() override
    {
        StillDemoLevel::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        officer = Actor("Officer");
        ASSERT_NE(officer, nullptr);
        Frames(3);
    }
    // He stands at (x, floor, z) facing the way of the yaw and walks ahead
    // for the seconds; the lowest his feet came meanwhile.
    float Walk(float x, float z, float yaw, float seconds)
    {
        officer->SetPosition(Vec3{x, 0.02f, z}, &yaw);
        Frames(5);
        float lowest = officer->GetModelNode().m_vPosition.y;
        for (float t = 0.0f; t < seconds; t += 1.0f / 30.0f) {
            officer->SetRequestedMoveMode(MOVE_FORWARD);
            Frames(1);
            lowest = std::min(lowest, officer->GetModelNode().m_vPosition.y);
        }
        officer->SetRequestedMoveMode(MOVE_IDLE);
        Frames(3);
        return std::min(lowest, officer->GetModelNode().m_vPosition.y);
    }
    // A walk at something solid: he starts at (x, z) facing the way of the
    // yaw; the coordinate across it (x: 0, z: 2) and the side he stays on:
    // beyond the bound (+1) or short of it (-1).
    struct WalkAt {
        const char* name;
        float x, z, yaw;
        int axis;
        float bound;
        float side;
    };
    // He walks at it for three seconds: he comes up to it, stays on his
    // side of it and on the floor.
    void ExpectStoppedBefore(const WalkAt& c)
    {
        SCOPED_TRACE(c.name);
        const float lowest = Walk(c.x, c.z, c.yaw, 3.0f);
        const Vec3 at = officer->GetModelNode().m_vPosition;
        const float start = c.axis == 0 ? c.x : c.z;
        const float across = c.axis == 0 ? at.x : at.z;
        EXPECT_GT(std::fabs(across - start), 4.0f) << "he walked up to it";
        EXPECT_GT((across - c.bound) * c.side, 0.0f) << "he stays on his side: " << across;
        EXPECT_NEAR(lowest, 0.0f, 0.1f) << "on the floor";
    }

    BaseCombatActor* officer = nullptr;
};

// A shut leaf is as solid as a wall from either of its rooms: the officer
// walking at the study's locked door, or at the kitchen's shut one, stops
// before it on the floor of the room he came from (the leaves stand on the
// hall's side; from the study and the kitchen he walked through them and
// fell through the world). Through the open study door he walks into the
// hall on its floor, and standing where the doorway meets the hall he
// stands on it.
TEST_F(DemoLevelDrawnDoors, AShutLeafStopsAWalkerFromEitherRoomAndAnOpenDoorwayHasAFloor)
{
    Door* study = level->Doors().FindDoorById(MakeFourCC("DSTU"));
    Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_TRUE(study && kitchen);
    ASSERT_TRUE(study->IsLocked());
    ASSERT_EQ(kitchen->GetState(), DOOR_CLOSED);

    const WalkAt cases[] = {
        {"study to hall, at the door's middle", -38.0f, 52.0f, 0.0f, 2, 40.0f, 1.0f},
        {"study to hall, near the hinge", -46.0f, 52.0f, 0.0f, 2, 40.0f, 1.0f},
        {"study to hall, near the latch", -33.0f, 52.0f, 0.0f, 2, 40.0f, 1.0f},
        {"hall to study", -38.0f, 28.0f, MATH_PI, 2, 39.0f, -1.0f},
        {"kitchen to hall", 12.0f, 0.0f, 0.5f * MATH_PI, 0, 0.0f, 1.0f},
        {"hall to kitchen", -12.0f, 0.0f, -0.5f * MATH_PI, 0, -1.0f, -1.0f},
    };
    for (const WalkAt& c : cases)
        ExpectStoppedBefore(c);

    // Opened, the study door lets him through into the hall, on the floor
    // all the way.
    study->Unlock(false);
    ASSERT_TRUE(Door::Open(study, nullptr));
    Frames(90);
    ASSERT_EQ(study->GetState(), DOOR_OPEN);
    {
        SCOPED_TRACE("through the open study door");
        const float lowest = Walk(-38.0f, 52.0f, 0.0f, 3.0f);
        EXPECT_LT(officer->GetModelNode().m_vPosition.z, 30.0f);
        EXPECT_NEAR(lowest, 0.0f, 0.1f);
    }
    {
        SCOPED_TRACE("standing in the doorway on the hall's side");
        officer->SetPosition(Vec3{-37.35f, 0.02f, 39.8f}, nullptr);
        Frames(30);
        EXPECT_NEAR(officer->GetModelNode().m_vPosition.y, 0.0f, 0.1f);
    }
}

}  // namespace

namespace {

// ---- falls -------------------------------------------------------------------------

// The officer falls where the test puts him, with the still brains, on
// the level's whole landscape: the yard's floor is its terrain.
class DemoLevelDrawnFalls : public DemoLevelDrawnDoors {
protected:
    void SetUp() override
    {
        InstallLandscapeCreators();
        DemoLevelDrawnDoors::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(log->Contains("WARNING: Failed to initialize terrain"));
    }
    void TearDown() override
    {
        DemoLevelDrawnDoors::TearDown();
        RemoveDrawnLandscapeCreators();
    }
    // The lowest his feet come in the seconds.
    float LowestOver(float seconds)
    {
        float lowest = officer->GetModelNode().m_vPosition.y;
        for (float t = 0.0f; t < seconds; t += 1.0f / 30.0f) {
            Frames(1);
            lowest = std::min(lowest, officer->GetModelNode().m_vPosition.y);
        }
        return lowest;
    }
};

// An NPC far below the hall, as a fall through the world leaves him, is put
// back on a waypoint of the house and stays on its floor; put back at the
// fall's full speed with his room not yet known, he dropped through it again.
TEST_F(DemoLevelDrawnFalls, AnNPCBelowTheWorldIsPutBackOnTheFloorAndStaysOnIt)
{
    const float yaw = 0.0f;
    officer->SetPosition(Vec3{-20.0f, -20000.0f, 32.0f}, &yaw);
    ActorPhysics& physics = officer->GetActorPhysics();
    physics.m_fFallFactor = physics.m_fFallFactorLimit;
    physics.m_dwFlags &= ~ACTOR_ON_GROUND;
    Frames(2);
    const Vec3 back = officer->GetModelNode().m_vPosition;
    ASSERT_GT(back.y, -5.0f) << "put back";
    EXPECT_LT(std::fabs(back.x + 20.0f) + std::fabs(back.z - 32.0f), 60.0f) << "in the house";
    EXPECT_NEAR(LowestOver(3.0f), 0.0f, 0.1f) << "on the floor";
    EXPECT_NEAR(officer->GetModelNode().m_vPosition.y, 0.0f, 0.1f);
}

// An actor dropped onto the yard's ground (the pad at y 0) lands on it,
// whether he falls from a little above it or from high up at the fall's
// full speed, from the yard (in no room) or put there straight from a
// room of the house (the study, whose floor does not reach the yard).
TEST_F(DemoLevelDrawnFalls, AnActorDroppedFastOntoTheYardLandsOnTheGround)
{
    const float yaw = 0.0f;
    ActorPhysics& physics = officer->GetActorPhysics();
    const Vec3 yard{-100.0f, 0.02f, 32.0f};
    const Vec3 study{-40.0f, 0.02f, 70.0f};
    struct Case {
        const char* name;
        Vec3 from;
        float above;
        bool fullSpeed;
    };
    const Case cases[] = {
        {"from a little above", yard, 1.0f, false},
        {"from high up at full speed", yard, 40.0f, true},
        {"from just above at full speed", yard, 2.0f, true},
        {"put there from the study", study, 1.0f, false},
        {"put there from the study at full speed", study, 2.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        officer->SetPosition(c.from, &yaw);
        Frames(10);
        ASSERT_NEAR(officer->GetModelNode().m_vPosition.y, 0.0f, 0.1f) << "standing where he starts";
        officer->SetPosition(Vec3{-100.0f, c.above, 32.0f}, &yaw);
        physics.m_dwFlags &= ~ACTOR_ON_GROUND;
        physics.m_fFallFactor = c.fullSpeed ? physics.m_fFallFactorLimit : physics.m_fLandingFallFactor;
        EXPECT_EQ(level->GetWorld()->GetNodeVisArea(&officer->GetModelNode()), WorldHandle<VisArea>(WORLD_HANDLE_NONE))
            << "in no room";
        EXPECT_NEAR(LowestOver(2.0f), 0.0f, 0.1f);
        EXPECT_NEAR(officer->GetModelNode().m_vPosition.y, 0.0f, 0.1f);
    }
}

// The house's walls stop whoever walks at them, from the yard and from its
// rooms: the officer walking at a wall for three seconds stops short of
// it on the side he came from. Through the front door he walks from the
// yard into the hall.
TEST_F(DemoLevelDrawnFalls, TheHousesWallsStopAWalkerFromTheYardAndFromItsRooms)
{
    // The bound: the wall's face on his side.
    const WalkAt cases[] = {
        {"from the yard at the hall's west wall", -100.0f, -25.0f, 1.5f * MATH_PI, 0, -82.0f, -1.0f},
        {"from the yard at the hall's south wall", -40.0f, -60.0f, MATH_PI, 2, -42.0f, -1.0f},
        {"from the hall at its south wall", -60.0f, -20.0f, 0.0f, 2, -39.0f, 1.0f},
        {"from the hall at its west wall", -60.0f, 15.0f, 0.5f * MATH_PI, 0, -79.0f, 1.0f},
        {"from the study at its wall with the store", -20.0f, 70.0f, 1.5f * MATH_PI, 0, -1.0f, -1.0f},
        {"from the kitchen at its east wall under the window", 40.0f, -10.0f, 1.5f * MATH_PI, 0, 59.0f, -1.0f},
    };
    for (const WalkAt& c : cases)
        ExpectStoppedBefore(c);
    SCOPED_TRACE("through the front door");
    Walk(-100.0f, 0.0f, 1.5f * MATH_PI, 4.0f);
    EXPECT_GT(officer->GetModelNode().m_vPosition.x, -75.0f) << "into the hall";
}

}  // namespace

namespace {

// ---- the guards at their work ------------------------------------------------------

// Where the agent waits out of everyone's way: south-west of the yard,
// beyond its fence.
const Vec3 AGENT_AWAY{-200.0f, 0.5f, -150.0f};

// The demo level as the game plays it: drawn, on its whole landscape, with
// the level's script host and its tables, the guards' own brains at the
// jobs of the level's jobs file, and the agent as the player, hidden from
// the AI (as the level's scenes hide him) and out of everyone's way.
class DemoLevelDrawnGuardsAtWork : public AITest::DemoLevelScriptFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(device.Open(data.root, "guards at work", DRAWN_VIEW_W, DRAWN_VIEW_H));
        InstallLandscapeCreators();
        DemoLevelScriptFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        agent = MakeTheAgent();
        ASSERT_NE(agent, nullptr);
        manager->InitPlayer();
        Run("AI.SetPlayerInvisible(true)");
        agent->SetPosition(AGENT_AWAY, nullptr);
        Frames(3);
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelScriptFixture::TearDown();
        UnregisterItemTemplateFamilies();
        RemoveDrawnLandscapeCreators();
        device.Close();
    }

    GameTest::HeadlessLevelDevice device;
    BaseCombatActor* agent = nullptr;
};

// The yard guard is knifed from behind on his round, 20 north of the
// yard's bench, and lies there unseen for a while; then the hall
// guard, sent out for his rest on the bench, comes upon the body. He looks
// it over, and a comrade found knifed is his reason to raise the alarm:
// before he sits down he goes to the hall's alarm post and the level raises
// his group's alarm. Once the alarm has run its time and the level stands
// the group down, he lets it go and raises it no more; he sits out his rest
// on the bench and goes back to his post.
TEST_F(DemoLevelDrawnGuardsAtWork, AGuardWhoFindsHisKnifedComradeRaisesTheAlarmOnce)
{
    NPCBrain* yard = Brain("Guard1");
    NPCBrain* hall = Brain("Guard2");
    ASSERT_TRUE(yard && hall);
    BaseEntity* comrade = yard->GetGameEntity();
    AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
    ASSERT_NE(bench, nullptr);
    const Vec3 benchAt = bench->GetPosition();
    ASSERT_TRUE(FramesUntil([&] { return std::fabs(yard->GetPosition().z - (benchAt.z + 20.0f)) < 3.0f; }, 60.0f))
        << "on his round north along the yard's west side";
    Run("A = ActorAction.Find('Player') G = ActorAction.Find('Guard1') Actor.RaiseWeapon(A, Actor.WEAPON_SLOT_KNIFE)");
    Frames(25);
    Run("ActorAction.Behind(A, G, 8) ActorAction.CloseKill(A, G)");
    ASSERT_TRUE(FramesUntil([&] { return yard->IsDisabled(); }, 3.0f)) << "knifed";
    EXPECT_LT(Distance(yard->GetPosition(), benchAt), 25.0f);
    agent->SetPosition(AGENT_AWAY, nullptr);
    // Long enough for the body to tell nothing more of the knife that
    // killed him (a body stays a danger for 12 s at most here).
    Frames(30 * 15);
    ASSERT_EQ(hall->GetCurrentTaskType(), TASK_IDLE) << "the hall guard noticed nothing";
    ASSERT_EQ(hall->GetMemory()->Count(TYPE_INFO_BODY), 0);
    EXPECT_FALSE(yard->IsBodyDangerous(hall, 6, nullptr));
    EXPECT_FALSE(manager->IsLocalAlert(hall->GetAlertGroup()));

    Run("Level.StartBenchRest()");
    uint32_t seen = 0;
    auto note = [&] {
        const int32_t type = hall->GetCurrentTaskType();
        if (type >= 0 && type < 32)
            seen |= 1u << type;
    };
    ASSERT_TRUE(FramesUntil([&] { note(); return (seen & (1u << TASK_INVESTIGATE_BODY)) != 0; }, 30.0f))
        << "he comes upon the body: " << hall->GetTasks().GetTaskName(hall->GetCurrentTaskType());
    EXPECT_TRUE(FramesUntil([&] { note(); return manager->IsLocalAlert(hall->GetAlertGroup()); }, 60.0f))
        << hall->GetTasks().GetTaskName(hall->GetCurrentTaskType());
    EXPECT_TRUE(hall->BodyWatch().IsBodyVisited(comrade)) << "he looked it over";
    EXPECT_TRUE(seen & (1u << TASK_CALL_ALERT)) << "at the alarm post";
    EXPECT_EQ(log->Count("demo: alert group 0 raises the alarm"), 1);
    EXPECT_FALSE(log->Contains("rest: the bench's time is over")) << "the alarm comes before the rest";

    // The alarm's time runs out and the level stands the group down; the
    // rest goes on, he is back at his post, and the alarm stays down.
    EXPECT_TRUE(FramesUntil([&] { return log->Contains("demo: alert group 0 stands down"); }, 60.0f));
    EXPECT_TRUE(FramesUntil([&] { return log->Contains("rest: back at the post"); }, 90.0f));
    EXPECT_TRUE(log->Contains("rest: the bench's time is over"));
    seen = 0;
    for (int second = 0; second < 60; ++second) {
        Frames(30);
        note();
    }
    EXPECT_FALSE(seen & (1u << TASK_CALL_ALERT)) << "no second call";
    EXPECT_EQ(log->Count("raises the alarm"), 1) << log->Text();
    EXPECT_FALSE(manager->IsLocalAlert(hall->GetAlertGroup()));
    EXPECT_EQ(hall->GetMemory()->Count(TYPE_ALERT), 0);
}

// The yard guard walks his round of the yard (the level's looped path
// YardRound) again and again. At the look-out on its east side he stops
// for the 8 s the level gives it and looks about; then he goes on: south,
// along the yard's whole south side at his round's pace (never running it
// as a way back to the round), up its west side, and round again to the
// look-out.
TEST_F(DemoLevelDrawnGuardsAtWork, TheYardGuardGoesOnWithHisRoundAfterTheLookOut)
{
    NPCBrain* yard = Brain("Guard1");
    ASSERT_NE(yard, nullptr);
    AIAnchorPoint* lookout = level->Markers().FindAnchorPointById(MakeFourCC("LKO1"));
    ASSERT_NE(lookout, nullptr);
    int32_t uses = 0;
    float inUse = 0.0f;
    float longestUse = 0.0f;
    float southWest = 1000.0f;  // the farthest west he came on the south side after a use
    bool westAgain = false;     // back on the west side after a use
    uint32_t southStates = 0;
    int32_t last = -1;
    for (int frame = 0; frame < 30 * 330; ++frame) {
        Frames(1);
        auto* patrol = dynamic_cast<TaskPatrol*>(yard->GetTopTask());
        ASSERT_NE(patrol, nullptr) << "on his round at " << now;
        const int32_t state = patrol->GetState();
        const Vec3 at = yard->GetPosition();
        if (state == TaskPatrol::STATE_USE_ANCHOR) {
            if (last != state) {
                ++uses;
                inUse = 0.0f;
            }
            inUse += 1.0f / 30.0f;
            longestUse = std::max(longestUse, inUse);
            EXPECT_LT(Distance(at, lookout->GetPosition()), 12.0f);
        }
        if (uses > 0 && at.z < -60.0f && at.x > -90.0f && at.x < 60.0f) {
            southWest = std::min(southWest, at.x);
            southStates |= 1u << state;
        }
        if (uses > 0 && southWest < -80.0f && at.x < -95.0f && at.z > 0.0f)
            westAgain = true;
        last = state;
    }
    EXPECT_GE(uses, 2) << "the look-out on every round";
    EXPECT_GT(longestUse, 8.0f);
    EXPECT_LT(longestUse, 14.0f) << "the look-out's 8 s and his steps to it";
    EXPECT_LT(southWest, -80.0f) << "along the south side";
    EXPECT_EQ(southStates & ~((1u << TaskPatrol::STATE_PATROL_PATH) | (1u << TaskPatrol::STATE_WAIT)), 0u)
        << "walked on his round";
    EXPECT_TRUE(westAgain);
}

// The level holds the guards' fire (a peaceful fight): the yard guard, on
// his round, sees the agent with his knife drawn 40 ahead and holds his
// fire. Then the agent knifes the farmer, a villager, from behind before
// the guard's eyes: the guard no longer holds his fire.
TEST_F(DemoLevelDrawnGuardsAtWork, AGuardInAPeacefulFightNoLongerHoldsHisFireOnceTheAgentKillsAVillager)
{
    constexpr uint32_t HOLD_FIRE = 0x400;
    NPCBrain* yard = Brain("Guard1");
    ASSERT_NE(yard, nullptr);
    auto* guardActor = dynamic_cast<BaseCombatActor*>(yard->GetGameEntity());
    auto* farmer = dynamic_cast<BaseActor*>(Object("Farmer"));
    ASSERT_TRUE(guardActor && farmer);
    Run("AI.Enable('pacific_fight')");
    Run("A = ActorAction.Find('Player') F = ActorAction.Find('Farmer') Actor.RaiseWeapon(A, Actor.WEAPON_SLOT_KNIFE)");
    // The farmer 40 ahead of the guard, the agent just beyond him.
    Vec3 ahead = yard->BaseNPC::GetFacing();
    ahead.y = 0.0f;
    ahead = Normalized(ahead);
    const Vec3 villager = yard->GetPosition() + ahead * 40.0f;
    farmer->SetPosition(villager, nullptr);
    agent->SetPosition(villager + ahead * 8.0f, nullptr);
    Run("AI.SetPlayerInvisible(false)");
    ASSERT_TRUE(FramesUntil([&] { return (yard->GetEnemyInformation().GetFlags() & EI_SEE) != 0; }, 10.0f))
        << "he sees the agent";
    bool fired = false;
    for (int i = 0; i < 30 * 3; ++i) {
        Frames(1);
        fired = fired || guardActor->IsFiring();
    }
    EXPECT_TRUE(yard->GetModeFlags() & HOLD_FIRE);
    EXPECT_FALSE(fired) << "the fire held";

    Run("ActorAction.Behind(A, F, 8) ActorAction.CloseKill(A, F)");
    EXPECT_TRUE(FramesUntil([&] { return (farmer->GetStateFlags() & ACTOR_DOWN) != 0; }, 5.0f)) << "knifed";
    EXPECT_TRUE(FramesUntil([&] { return !(yard->GetModeFlags() & HOLD_FIRE); }, 3.0f)) << "his fire free";
    EXPECT_TRUE(yard->GetModeFlags() & 0x1000) << "the level's peaceful fight goes on for the others";
}

// A guard whose idle job keeps him in his room strolls only in it: the
// hall guard (his job says "Don't leave room") in the hall for ten
// minutes, and, drawn out into the yard, he goes back into the hall and
// keeps to it; the officer (so does his) in the study when, alarmed (as a
// fight leaves him, the agent dead), he changes his place though his job
// has him take no strolls at ease.
TEST_F(DemoLevelDrawnGuardsAtWork, AnIdleGuardKeepsToHisRoom)
{
    const struct Case {
        const char* name;
        const char* guard;
        bool drawnOut;  // put into the yard first
        bool alarmed;   // his attention raised to alarm by the level's script
        float seconds;
    } cases[] = {
        {"the hall guard at his post", "Guard2", false, false, 600.0f},
        {"the hall guard drawn out into the yard", "Guard2", true, false, 300.0f},
        {"the officer alarmed", "Officer", false, true, 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        NPCBrain* guard = Brain(c.guard);
        ASSERT_NE(guard, nullptr);
        auto* actor = static_cast<BaseCombatActor*>(guard->GetGameEntity());
        const int32_t room = guard->GetRoomId();
        ASSERT_NE(room, -1);
        if (c.drawnOut) {
            actor->SetPosition(Vec3{-115.0f, 0.0f, -20.0f}, nullptr);
            Frames(3);
            ASSERT_EQ(guard->GetRoomId(), -1);
            ASSERT_TRUE(FramesUntil([&] { return guard->GetRoomId() == room; }, 60.0f)) << "back into his room";
        }
        if (c.alarmed) {
            Run("AI.SetAttention(AI.AI_TARGET_UID, 'OFCR', 2)");
            Frames(1);
            ASSERT_EQ(guard->GetAttention(), ATTENTION_ALARM);
        }
        const Vec3 from = guard->GetPosition();
        float farthest = 0.0f;
        int32_t outside = 0;
        for (float t = 0.0f; t < c.seconds; t += 1.0f / 30.0f) {
            Frames(1);
            farthest = std::max(farthest, Distance(guard->GetPosition(), from));
            outside += guard->GetRoomId() != room;
        }
        EXPECT_GT(farthest, 5.0f) << "he strolls";
        EXPECT_EQ(outside, 0) << "frames out of his room";
    }
}

}  // namespace
