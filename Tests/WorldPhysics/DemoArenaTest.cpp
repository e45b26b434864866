// The demo arena (Data/Levels/PhysicsArena.col.txt, built into a collision
// mesh record) as the level: actors walk up its stairs onto the platform,
// fall off its edge and are stopped by its wall and by a block too high to
// climb; ragdolls dropped onto the platform, the floor and the block's edge
// come to rest on them in one piece. Each run prints a line of what it did.
#include "PhysicsLevel.h"

#include "Physics/RagdollTestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using namespace PhysicsTest;
using RagdollTest::Figure;

constexpr float FRAME = 1.0f / 60.0f;

// The arena's solids above the floor (as the data file builds them).
struct Solid {
    float x0, z0, x1, z1, height;
};
constexpr Solid SOLIDS[] = {
    {-20.0f, -30.0f, -10.0f, -10.0f, 3.0f}, {-10.0f, -30.0f, 0.0f, -10.0f, 6.0f}, {0.0f, -30.0f, 10.0f, -10.0f, 9.0f},
    {10.0f, -30.0f, 30.0f, -10.0f, 12.0f},  {-10.0f, 10.0f, 10.0f, 30.0f, 6.0f},
};

// Whether a point lies below the floor or inside a solid, deeper than the
// margin.
bool InsideTheLevel(const Vec3& p, float margin)
{
    if (p.y < -margin)
        return true;
    for (const Solid& s : SOLIDS)
        if (p.x > s.x0 + margin && p.x < s.x1 - margin && p.z > s.z0 + margin && p.z < s.z1 - margin &&
            p.y < s.height - margin)
            return true;
    return false;
}

class DemoArenaTest : public PhysicsLevel {
protected:
    void SetUp() override
    {
        std::ifstream file(VASK_TEST_BIN_DIR "/Levels/PhysicsArena.col", std::ios::binary);
        ASSERT_TRUE(file) << "the demo arena is built with the data";
        const std::vector<uint8_t> record{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        auto mesh = std::make_unique<TestMesh>();
        ASSERT_TRUE(mesh->Load(record));
        AddBrush(std::move(mesh));
    }
};

TEST_F(DemoArenaTest, ActorsWalkClimbFallAndCollide)
{
    // One actor in each lane walks along +x at 30 units a second.
    const Actor climber = AddActor(Vec3{-40.0f, 1.0f, -20.0f});
    const Actor blocked = AddActor(Vec3{-40.0f, 1.0f, 20.0f});
    float highest = 0.0f;
    // The longest fall: from where a descent began to where it ended.
    float fallStart = 0.0f, longestFall = 0.0f;
    bool falling = false;
    for (int frame = 0; frame < 60 * 8; ++frame) {
        for (const Actor& a : {climber, blocked})
            a.physics->m_vMoveRequest = Vec3{0.5f, 0.0f, 0.0f};
        const float before = climber.node->m_vPosition.y;
        ActorFrame(FRAME);
        const Vec3& at = climber.node->m_vPosition;
        highest = std::max(highest, at.y);
        if (at.y < before - 0.01f) {
            if (!falling)
                fallStart = before;
            falling = true;
            longestFall = std::max(longestFall, fallStart - at.y);
        } else {
            falling = false;
        }
        // Never inside a solid (its feet at most touch one).
        ASSERT_FALSE(InsideTheLevel(at, 0.01f)) << frame;
    }
    const Vec3& end = climber.node->m_vPosition;
    std::printf("climber: up to %.2f, fell %.2f, stopped at x %.2f y %.2f\n", highest, longestFall, end.x, end.y);
    // Up the three stairs onto the platform (12 high), off its edge down to
    // the floor, and along it to the wall at x = 60 (radius 3).
    EXPECT_NEAR(highest, 12.0f, 0.05f);
    EXPECT_NEAR(longestFall, 12.0f, 0.05f);
    EXPECT_NEAR(end.y, 0.0f, 0.05f);
    EXPECT_NEAR(end.x, 57.0f, 0.05f);
    EXPECT_NEAR(end.z, -20.0f, 0.01f);
    EXPECT_TRUE(climber.physics->m_dwFlags & ACTOR_ON_GROUND);

    // The block 6 high is no step: the other actor stays on the floor
    // before it (x = -10), where the ellipsoid (radii 3, 9, 3, centre 9 up)
    // touches the block's top edge 3 below its centre.
    const Vec3& stopped = blocked.node->m_vPosition;
    std::printf("blocked: stopped at x %.2f y %.2f\n", stopped.x, stopped.y);
    EXPECT_NEAR(stopped.x, -10.0f - 3.0f * std::sqrt(1.0f - 1.0f / 9.0f), 0.01f);
    EXPECT_NEAR(stopped.y, 0.0f, 0.05f);
}

TEST_F(DemoArenaTest, RagdollsDropAndSettle)
{
    // The figure's feet hang 1 below its node.
    struct Drop {
        const char* where;
        Vec3 at;
        float ground;  // the height of what its torso comes to rest on
    } const drops[] = {
        {"platform", {20.0f, 18.0f, -20.0f}, 12.0f},
        {"floor", {40.0f, 6.0f, 0.0f}, 0.0f},
        // Astride the block's edge, one leg down on the floor, the torso
        // leaning on the edge.
        {"block's edge", {0.0f, 12.0f, 10.0f}, 6.0f},
    };
    std::vector<std::unique_ptr<Figure>> figures;
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<std::unique_ptr<Ragdoll>> ragdolls;
    for (const Drop& drop : drops) {
        figures.push_back(std::make_unique<Figure>());
        auto node = std::make_unique<Node>();
        auto ragdoll = std::make_unique<Ragdoll>();
        node->m_iKind = NODE_KIND_MODEL;
        node->m_vPosition = drop.at;
        node->BuildLocalMatrix();
        RegisterNode(node.get());
        ASSERT_TRUE(ragdoll->Setup(node.get(), figures.back().get(), &figures.back()->info));
        ragdoll->m_iWorldMask = 0x2000;
        node->SetAttachment(0, ragdoll.get(), true);
        owned.push_back(std::move(node));
        ragdolls.push_back(std::move(ragdoll));
    }
    int frames[3] = {};
    bool awake = true;
    for (int frame = 0; frame < 60 * 30 && awake; ++frame) {
        Frame(FRAME);
        awake = false;
        for (size_t i = 0; i < ragdolls.size(); ++i)
            if (ragdolls[i]->m_bActive) {
                frames[i] = frame + 1;
                awake = true;
            }
    }
    for (size_t i = 0; i < ragdolls.size(); ++i) {
        SCOPED_TRACE(drops[i].where);
        const Ragdoll& r = *ragdolls[i];
        const Vec3 torso = r.GetBody(RAGDOLL_TORSO).GetPosition();
        std::printf("ragdoll on the %s: at rest after %.2f s, torso at (%.2f %.2f %.2f)\n", drops[i].where,
                    static_cast<float>(frames[i]) * FRAME, torso.x, torso.y, torso.z);
        EXPECT_FALSE(r.m_bActive);
        // Lying still by itself, long before its rest time runs out.
        EXPECT_LT(frames[i], 60 * 20);
        // Down on what it landed on, and through nothing: no body's centre
        // lies inside a solid (the thinnest part is 0.5 thick).
        EXPECT_LT(torso.y, drops[i].ground + 7.0f);
        for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
            EXPECT_FALSE(InsideTheLevel(r.GetBody(b).GetPosition(), 0.4f)) << b;
    }
    for (auto& node : owned)
        UnregisterNode(node.get());
}

}  // namespace
