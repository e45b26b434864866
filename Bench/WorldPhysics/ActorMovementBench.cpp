// The actor movement: one move-and-fall of an actor's ellipsoid through a
// full buffer of 512 triangles (loaded and converted as each query does),
// and a frame of 32 actors walking on a rolling level of 20,000 triangles
// (100 brushes of 200), each gathering its triangles, sliding, falling and
// sweeping against the others.
#include "Core/Random.h"
#include "WorldPhysics/EllipsoidCollider.h"
#include "WorldPhysics/TestLevel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace PhysicsTest;

// The rolling ground: gentle enough to walk everywhere.
float GroundHeight(float x, float z)
{
    // The slope never exceeds 1.5 * 0.07 = 0.105 along z or 1.5 * 0.05 = 0.075 along x, about 6
    // degrees at the steepest.
    return 1.5f * std::sin(x * 0.05f) * std::cos(z * 0.07f);
}

Vec3 GroundPoint(float x, float z)
{
    return Vec3{x, GroundHeight(x, z), z};
}

void BM_MoveAndFall512(benchmark::State& state)
{
    // A 16 x 16 patch of 2-unit quads with a little random relief, centred
    // on the actor.
    SeedRandom(7);
    // 16 quads along a side need 17 corners; neighbouring quads read the same entries, so the
    // patch has no gaps.
    float heights[17][17];
    for (auto& row : heights)
        for (float& h : row)
            h = 0.4f * static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
    std::vector<CollisionTriangle> source;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 16; ++k) {
            // Corner indices 0 to 16 become -16 to 16 in x and z.
            auto at = [&](int a, int b) {
                return Vec3{2.0f * static_cast<float>(a) - 16.0f, heights[a][b], 2.0f * static_cast<float>(b) - 16.0f};
            };
            const Vec3 p00 = at(i, k), p01 = at(i, k + 1), p11 = at(i + 1, k + 1), p10 = at(i + 1, k);
            // Both triangles share the diagonal p00 to p11 and keep the same winding, with (b - a)
            // x (c - a) pointing up. 16 * 16 * 2 gives the 512 triangles.
            source.push_back(CollisionTriangle{{p00, p01, p11}, {}, 0.0f, nullptr});
            source.push_back(CollisionTriangle{{p00, p11, p10}, {}, 0.0f, nullptr});
        }
    EllipsoidCollider collider;
    collider.SetRadii(Vec3{3.0f, 9.0f, 3.0f});
    collider.m_fStepHeight = 4.0f;
    collider.m_fWallLimit = 0.8f;
    collider.m_fGroundLimit = 0.2f;
    collider.m_bPushBack = true;
    // With a vertical radius of 9 the ellipsoid's lowest point starts at 0.5, just above the
    // highest possible relief of 0.4; the fall of 0.4 takes it down among the triangles.
    const Vec3 position{0.0f, 9.5f, 0.0f};
    const Vec3 gravity{0.0f, -0.4f, 0.0f};
    int64_t moved = 0;
    for (auto _ : state) {
        // The conversion below works on the collider's own buffer, so each iteration loads the
        // unconverted triangles again. The copy checks no bounds: source must not outgrow
        // m_aTriangles.
        std::memcpy(collider.m_aTriangles, source.data(), source.size() * sizeof(CollisionTriangle));
        collider.m_nTriangles = static_cast<int32_t>(source.size());
        collider.ToEllipsoidSpace();
        // Set afresh inside the loop, so every iteration asks for the same move.
        Vec3 move{0.5f, 0.0f, 0.3f};
        moved += collider.MoveAndFall(position, move, gravity) ? 1 : 0;
        benchmark::DoNotOptimize(move);
    }
    state.counters["triangles"] = static_cast<double>(source.size());
    state.counters["moved"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveAndFall512)->Unit(benchmark::kMicrosecond);

// The constructor builds the ground, places the actors and runs the warm-up; after that each Frame
// call advances the same level by one step.
struct WalkingScene {
    static constexpr int ACTORS = 32;
    static constexpr int BLOCKS = 10;      // brushes along each side
    static constexpr int BLOCK_QUADS = 10;  // quads along each side of a brush
    static constexpr float QUAD = 4.0f;

    WalkingScene()
    {
        // Half the ground's side: 0.5 * 10 * 10 * 4 = 200, so it spans -200 to 200.
        const float half = 0.5f * BLOCKS * BLOCK_QUADS * QUAD;
        for (int bx = 0; bx < BLOCKS; ++bx)
            for (int bz = 0; bz < BLOCKS; ++bz) {
                auto mesh = std::make_unique<TestMesh>();
                for (int i = 0; i < BLOCK_QUADS; ++i)
                    for (int k = 0; k < BLOCK_QUADS; ++k) {
                        // Quads are numbered across the whole ground, so adjoining brushes take
                        // their edge heights at the same points and meet without a step. The last
                        // one, bx = 9 and i = 9, starts at 99 * 4 - 200 = 196.
                        const float x0 = static_cast<float>(bx * BLOCK_QUADS + i) * QUAD - half;
                        const float z0 = static_cast<float>(bz * BLOCK_QUADS + k) * QUAD - half;
                        const float x1 = x0 + QUAD, z1 = z0 + QUAD;
                        mesh->Quad(GroundPoint(x0, z0), GroundPoint(x0, z1), GroundPoint(x1, z1), GroundPoint(x1, z0));
                    }
                // Counted before the mesh is moved into the level, which leaves the pointer null.
                triangles += static_cast<int>(mesh->indices.size() / 3);
                level.AddBrush(std::move(mesh));
            }
        // The actors on a ring, each walking its own circle.
        for (int i = 0; i < ACTORS; ++i) {
            // At radius 120 the ring lies well inside the ground, with neighbours about 23.5 units
            // apart.
            const float a = 6.2831853f * static_cast<float>(i) / ACTORS;
            const float x = 120.0f * std::cos(a), z = 120.0f * std::sin(a);
            TestLevel::Actor actor = level.AddActor(Vec3{x, GroundHeight(x, z) + 1.0f, z});
            actor.physics->m_iCollisionMask = 0x3;
            actors.push_back(actor);
        }
        // One simulated second before any timing, so the actors' drop from their starting height
        // is not measured.
        for (int i = 0; i < 60; ++i)
            Frame();
    }
    void Frame()
    {
        ++frame;
        for (size_t i = 0; i < actors.size(); ++i) {
            // The heading turns 0.02 radians a frame, a full circle in about 314 frames; adding i
            // gives each actor a different heading.
            const float a = 0.02f * static_cast<float>(frame) + static_cast<float>(i);
            actors[i].physics->m_vMoveRequest = Vec3{0.5f * std::cos(a), 0.0f, 0.5f * std::sin(a)};
        }
        level.ActorFrame(1.0f / 60.0f);
    }

    TestLevel level;
    std::vector<TestLevel::Actor> actors;
    // Frame already runs in the constructor, so the counters need these initial values.
    int triangles = 0;
    int frame = 0;
};

void BM_ThirtyTwoActorsOn20000Triangles(benchmark::State& state)
{
    WalkingScene scene;
    for (auto _ : state)
        scene.Frame();
    state.counters["triangles"] = scene.triangles;
    // Read once after the timed loop: a count of 32 shows that the actors were all still standing
    // on the ground at the end.
    int grounded = 0;
    for (const TestLevel::Actor& actor : scene.actors)
        grounded += (actor.physics->m_dwFlags & ACTOR_ON_GROUND) ? 1 : 0;
    state.counters["on_ground"] = grounded;
    state.SetItemsProcessed(state.iterations() * WalkingScene::ACTORS);
}
BENCHMARK(BM_ThirtyTwoActorsOn20000Triangles)->Unit(benchmark::kMicrosecond);

}  // namespace
