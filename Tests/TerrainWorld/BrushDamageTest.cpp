// Brush damage and explosions: a breakable brush breaks on the hit that
// reaches its explode force, into its first part and new dynamic brushes with
// bodies for the other parts, or goes; parts are pushed, removed or inert; an
// explosion damages each breakable brush once and pushes the physics brushes
// up to the first one that explosions may not move; the pushes are capped.
#include "BrushWorld.h"

#include "Core/EventListener.h"
#include "Physics/ExplosionObjectDef.h"
#include "TestLogCapture.h"
#include "VaskvsText.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace Vask;
using BrushWorldTest::BrushWorld;

constexpr int32_t SKIP = 0x534B4950;
constexpr int32_t PUSH = 0x50555348;

struct RecordingListener : EventListener {
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override { events.push_back({key, a, b}); }
    struct Event {
        uint32_t key;
        intptr_t a, b;
    };
    std::vector<Event> events;
};

class BrushDamageTest : public BrushWorld {
protected:
    void SetUp() override
    {
        BrushWorld::SetUp();
        ExplosionObjectDef::AcquireCache();
        crate = BoxModel("crate.smf", Vec3{4, 4, 4}, Vec3{0, 0, 0});
        piece = BoxModel("piece.smf", Vec3{2, 2, 2}, Vec3{0, 0, 0});
    }
    void TearDown() override
    {
        BrushWorld::TearDown();
        ExplosionObjectDef::ReleaseCache();
    }

    // A definition of count parts on the piece model, each released with
    // physics and a destroy force of 100.
    ExplosionObjectDef* Definition(int32_t count, int32_t explodeForce = 16)
    {
        definitions.push_back(std::make_unique<ExplosionObjectDef>());
        ExplosionObjectDef* def = definitions.back().get();
        def->m_iExplodeForce = explodeForce;
        def->m_dwUniqueId = 42;
        def->m_nParts = count;
        def->m_pParts = count > 0 ? std::make_unique<ExplosionPart[]>(static_cast<size_t>(count)) : nullptr;
        for (int32_t i = 0; i < count; ++i) {
            ExplosionPart& part = def->m_pParts[i];
            part.model = piece.c_str();
            part.destroyForce = 100;
            part.position = Vec3{static_cast<float>(3 * i), 0, 0};
            part.box.m_Sides = Vec3{2, 2, 2};
            part.removeForce = 50;
        }
        return def;
    }

    // Brush i stands on the floor at x with the crate model and the
    // definition.
    Brush& Breakable(int32_t i, float x, ExplosionObjectDef* def)
    {
        Brush& brush = world.m_aBrushes[i];
        Ready(brush, crate, Vec3{x, 2, 0});
        brush.m_pExplosion = def;
        return brush;
    }

    int32_t BodyCount()
    {
        int32_t n = 0;
        for (WorldBodyLink* link = world.m_physics.m_lWorldBodies.Head(); link; link = link->m_pNext)
            ++n;
        return n;
    }

    std::string crate;
    std::string piece;
    std::vector<std::unique_ptr<ExplosionObjectDef>> definitions;
};

TEST_F(BrushDamageTest, BreakBrushBreaksOnTheHitThatReachesTheExplodeForce)
{
    // The definition comes from the file beside the model.
    const std::string model = BoxModel("barrel.smf", Vec3{4, 4, 4}, Vec3{0, 0, 0});
    const std::string definition = model.substr(0, model.size() - 4) + ".vaskvs";
    std::ofstream(definition + ".txt") << "root { ExplosionObject { ExplodeForce = 16; UniqueId = 9;\n"
                                          "  Part { Model = \"" << piece << "\"; PhysicsEnabled = false; }\n"
                                          "} }\n";
    std::string error;
    ASSERT_TRUE(Tools::CompileValueTreeFile((definition + ".txt").c_str(), definition.c_str(), error)) << error;
    Build(2);
    Brush& brush = world.m_aBrushes[1];
    Ready(brush, model, Vec3{0, 2, 0});
    for (int hit = 1; hit < 16; ++hit)
        ASSERT_EQ(world.BreakBrush(&brush, nullptr), 0) << hit;
    EXPECT_EQ(brush.m_iExplosionPart, -1);
    EXPECT_EQ(world.BreakBrush(&brush, nullptr), 9);
    EXPECT_EQ(brush.m_iExplosionPart, 0);
    EXPECT_STREQ(brush.GetLoadedModel()->GetName(), piece.c_str());
    EXPECT_EQ(brush.m_wFlags2 & 0x4080, 0x4080);

    EXPECT_EQ(world.BreakBrush(nullptr, nullptr), 0);
    Brush& plain = world.m_aBrushes[0];  // the floor's model has no definition
    EXPECT_EQ(world.BreakBrush(&plain, nullptr), 0);
}

TEST_F(BrushDamageTest, BreakingMakesTheOtherPartsDynamicBrushesWithBodies)
{
    Build(2);
    ExplosionObjectDef* def = Definition(4);
    def->m_pParts[2].destroyForce = 10;  // not made by a hit of 20
    def->m_pParts[3].model = "nowhere.smf";
    def->m_pParts[1].flags |= EXPLOSION_PART_CAN_BE_FORCED;
    def->m_pParts[1].forceStrength = 5.0f;
    Brush& brush = Breakable(1, 0, def);
    brush.SetTransform(Vec3{0, 2, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});

    VaskTest::LogCapture log;
    const Vec3 away{1, 0, 0};
    EXPECT_EQ(world.DamageBrush(&brush, 20, &away), 42);
    EXPECT_TRUE(log.Contains("WARNING: Failed to initialize model <nowhere.smf>"));
    EXPECT_EQ(brush.m_iExplosionPart, 0);
    ASSERT_NE(brush.m_pPhysics, nullptr);
    EXPECT_EQ(brush.m_pPhysics->m_pShape, &def->m_pParts[0].box);

    // Part 1 alone became a brush: placed 3 along x inside the crate's old
    // place, with a body in the world pushed along the hit.
    ASSERT_EQ(world.m_aDynamicBrushes.Count(), 1);
    Brush* flying = world.m_aDynamicBrushes[0].get();
    EXPECT_EQ(flying->m_iExplosionPart, 1);
    EXPECT_EQ(flying->m_pExplosion, def);
    EXPECT_NEAR(flying->m_World.m[12], 3.0f, 1e-5f);
    EXPECT_NEAR(flying->m_World.m[13], 2.0f, 1e-5f);
    EXPECT_TRUE(flying->m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    ASSERT_NE(flying->m_pPhysics, nullptr);
    EXPECT_TRUE(flying->m_pPhysics->m_Body.IsRegistered());
    EXPECT_NEAR(flying->m_pPhysics->m_Body.GetForce().x, 5.0f, 1e-5f);
    EXPECT_EQ(BodyCount(), 2);

    // Under the step the pieces fall to the floor.
    Run(3.0f);
    EXPECT_NEAR(flying->m_WorldBox.min.y, 0.0f, 0.3f);
}

TEST_F(BrushDamageTest, DamageAboveEveryPartRemovesTheBrush)
{
    Build(2);
    ExplosionObjectDef* def = Definition(3);
    Brush& brush = Breakable(1, 0, def);
    EXPECT_EQ(world.DamageBrush(&brush, 500, nullptr), SKIP);
    EXPECT_EQ(world.m_aDynamicBrushes.Count(), 0);
    EXPECT_EQ(brush.GetLoadedModel(), nullptr);
    EXPECT_TRUE(brush.m_wFlags2 & BRUSH2_UNPLACED);
    EXPECT_EQ(world.DamageBrush(&brush, 500, nullptr), 0);
}

TEST_F(BrushDamageTest, PartsArePushedRemovedOrInert)
{
    struct Case {
        const char* what;
        int32_t removeForce;
        float pushForce;
        int32_t minPush;
        int32_t glass;
        int32_t damage;
        int32_t result;
        bool removed;
        bool pushed;
    };
    const Case cases[] = {
        {"below the remove force", 50, 0, 0, -1, 10, 0, false, false},
        {"reaches the remove force", 50, 0, 0, -1, 60, 0, true, false},
        {"glass goes to pieces", 50, 0, 0, 2, 10, SKIP, false, false},
        {"pushed above the least push", 0, 300, 5, -1, 10, PUSH, false, true},
        {"not pushed at the least push", 0, 300, 10, -1, 10, 0, false, false},
        {"inert", 0, 0, 0, -1, 1000, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(1);
        ExplosionObjectDef* def = Definition(2);
        def->m_iGlass = c.glass;
        def->m_iExtra = 7;
        for (int32_t i : {0, 1}) {
            def->m_pParts[i].removeForce = c.removeForce;
            def->m_pParts[i].pushForce = c.pushForce;
            def->m_pParts[i].minPushForce = c.minPush;
        }
        RecordingListener listener;
        world.SetEventListener(&listener);
        // A crate made of the two parts, as an explosion of a node leaves it.
        Node node;
        node.m_vPosition = Vec3{0, 20, 0};
        node.BuildLocalMatrix();
        ASSERT_EQ(world.SpawnExplosionParts(&node, def, nullptr), 42);
        ASSERT_EQ(world.m_aDynamicBrushes.Count(), 2);
        Brush* part = world.m_aDynamicBrushes[1].get();
        if (c.removeForce == 0 && c.pushForce < 0.001f) {
            EXPECT_EQ(part->m_pExplosion, nullptr);  // it takes no damage
            EXPECT_EQ(world.DamageBrush(part, c.damage, nullptr), 0);
            world.Clear();
            world.SetEventListener(nullptr);
            continue;
        }
        ASSERT_EQ(part->m_pExplosion, def);
        if (part->m_pPhysics) {
            // The spawn's own body goes: the push makes one again.
            world.RemovePhysicsObject(part->m_pPhysics);
            part->ReleasePhysics();
        }
        const Vec3 up{0, 1, 0};
        EXPECT_EQ(world.DamageBrush(part, c.damage, &up), c.result);
        EXPECT_EQ(world.m_aDynamicBrushes.Count(), c.removed ? 1 : 2);
        if (c.pushed) {
            ASSERT_NE(part->m_pPhysics, nullptr);
            EXPECT_NEAR(part->m_pPhysics->m_Body.GetForce().y, c.pushForce, 1e-3f);
        }
        if (c.glass != -1) {
            EXPECT_EQ(world.m_nAlwaysEffects, 1);  // the broken glass plays
            ASSERT_FALSE(listener.events.empty());
            EXPECT_EQ(listener.events.back().key, 0x45585453u);  // 'EXTS'
            EXPECT_EQ(listener.events.back().a, 7);
        }
        world.Clear();
        world.SetEventListener(nullptr);
    }
}

TEST_F(BrushDamageTest, APartWhoseDefinitionIsGoneIsSkipped)
{
    Build(2);
    Brush& brush = Breakable(1, 0, Definition(1));
    brush.m_iExplosionPart = 3;  // a part the definition does not have
    EXPECT_EQ(world.DamageBrush(&brush, 100, nullptr), 0);
    EXPECT_EQ(world.DamagePart(&brush, 100, nullptr), 0);
    const Vec3 centre{0, 2, 0};
    world.Explode(&centre, 10.0f, 100);
    brush.m_pExplosion = nullptr;
    EXPECT_EQ(world.DamagePart(&brush, 100, nullptr), 0);
}

// The world's listener hears of broken glass and runs a gathering of its
// own, as the level's sounds may: the world's shared result buffer then holds
// other brushes (the stones below the floor).
struct GatheringListener : EventListener {
    void OnEvent(uint32_t key, intptr_t, intptr_t) override
    {
        if (key != 0x45585453u)  // 'EXTS'
            return;
        const BoundingBox below{{-50, -12, -5}, {50, -8, 5}};
        const Vec3 at{0, -10, 0};
        world->GatherBreakableBrushesInBox(&below, &at);
        ++heard;
    }
    TerrainWorld* world = nullptr;
    int heard = 0;
};

TEST_F(BrushDamageTest, AnExplosionDamagesEveryBreakableBrushOnce)
{
    // Five glass crates, each breaking into three pieces, above a row of
    // stones below the floor.
    Build(12);
    for (int32_t i = 6; i < 12; ++i)
        Ready(world.m_aBrushes[i], piece, Vec3{static_cast<float>(10 * i - 85), -10, 0});
    std::vector<Brush*> crates;
    for (int32_t i = 1; i <= 5; ++i) {
        ExplosionObjectDef* def = Definition(3, 100);
        def->m_iGlass = 1;
        def->m_dwFlags = EXPLOSION_DEF_INLINE;
        def->m_iExtra = 5;
        crates.push_back(&Breakable(i, static_cast<float>(10 * i - 30), def));
    }
    GatheringListener listener;
    listener.world = &world;
    world.SetEventListener(&listener);
    const Vec3 centre{0, 2, 0};
    world.Explode(&centre, 40.0f, 60);
    for (Brush* b : crates)
        EXPECT_EQ(b->m_iDamage, 60);  // each hit once, none broken yet
    world.Explode(&centre, 40.0f, 60);
    for (Brush* b : crates) {
        EXPECT_EQ(b->m_iDamage, 120);
        EXPECT_EQ(b->m_iExplosionPart, 0);
    }
    EXPECT_EQ(listener.heard, 5);
    EXPECT_EQ(world.m_aDynamicBrushes.Count(), 10);
    world.SetEventListener(nullptr);
}

TEST_F(BrushDamageTest, ExplosionPushesStopAtTheFirstBrushThatMayNotMove)
{
    Build(4);
    for (int32_t i = 1; i <= 3; ++i) {
        Brush& b = world.m_aBrushes[i];
        Ready(b, crate, Vec3{static_cast<float>(6 * i - 12), 2, 0});
        MakeDynamic(b, BRUSH_SHAPE_BOX);
    }
    const BoundingBox box{{-30, -30, -30}, {30, 30, 30}};
    Brush* order[8];
    ASSERT_EQ(world.GatherPhysicsBrushesInBox(&box, order, 8), 3);

    // The first in gathering order is static to explosions: none moves.
    PhysicsTemplate staticTemplate = PHYSICS_TEMPLATE_BULLET_DYNAMICS;
    order[0]->m_StaticRef.physicsTemplate = &staticTemplate;
    const Vec3 centre{0, 2, 0};
    world.Explode(&centre, 30.0f, 10);
    EXPECT_EQ(BodyCount(), 0);

    // A static one in the middle stops the walk there.
    order[0]->m_StaticRef.physicsTemplate = &templateWord;
    order[1]->m_StaticRef.physicsTemplate = &staticTemplate;
    world.Explode(&centre, 30.0f, 10);
    EXPECT_NE(order[0]->m_pPhysics, nullptr);
    EXPECT_EQ(order[1]->m_pPhysics, nullptr);
    EXPECT_EQ(order[2]->m_pPhysics, nullptr);

    // The speed a push gives is capped at 4000 whatever the damage: the
    // force is mass x 4000 along the unit direction plus a quarter of it
    // upwards.
    PhysicsBody& body = order[0]->m_pPhysics->m_Body;
    body.SetForce(Vec3{0, 0, 0});
    world.Explode(&centre, 30.0f, 1000000000);
    const float mass = body.GetMass().mass;
    const Vec3 f = body.GetForce();
    const Vec3 sideways{f.x, 0.0f, f.z};
    const float along = std::sqrt(sideways.LengthSquared() + (f.y - 1000.0f * mass) * (f.y - 1000.0f * mass));
    EXPECT_NEAR(along, 4000.0f * mass, 4000.0f * mass * 1e-3f);
}

TEST_F(BrushDamageTest, APushNeverExceedsItsCapAndNeedsBulletDynamics)
{
    Build(2);
    Brush& b = world.m_aBrushes[1];
    Ready(b, crate, Vec3{0, 2, 0});
    MakeDynamic(b, BRUSH_SHAPE_BOX, PHYSICS_TEMPLATE_EXPLOSION_DYNAMICS);
    const Vec3 at{0, 2, 0};
    const Vec3 along{1, 0, 0};
    world.PushBrush(&b, &at, &along, 1e12f);
    EXPECT_EQ(b.m_pPhysics, nullptr);  // bullets may not move it

    templateWord = PHYSICS_TEMPLATE_BULLET_DYNAMICS;
    world.PushBrush(&b, &at, &along, 1e12f);
    ASSERT_NE(b.m_pPhysics, nullptr);
    const float mass = b.m_pPhysics->m_Body.GetMass().mass;
    EXPECT_NEAR(b.m_pPhysics->m_Body.GetForce().x, 25000.0f * mass, 25000.0f * mass * 1e-5f);
    b.m_pPhysics->m_Body.SetForce(Vec3{0, 0, 0});
    world.PushBrush(&b, &at, &along, 2.0f);
    EXPECT_NEAR(b.m_pPhysics->m_Body.GetForce().x, 2.0f, 1e-4f);
}

}  // namespace
