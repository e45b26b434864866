// Every pair function of the collision kernel on random shapes near one
// another (about half of them touching), and the kernel's dispatch.

#include "BenchRandom.h"
#include "Collision/BoxBox.h"
#include "Collision/CapsulePairs.h"
#include "Collision/Collision.h"
#include "Collision/Compound.h"
#include "Collision/PrimitivePairs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace Vask;

// Must stay a power of two: the loops below use & (PAIR_CASES - 1) as the remainder.
constexpr int PAIR_CASES = 1024;

using CollisionBench::BenchRandom;

// A random rotation (rows) and translation.
Matrix RandomPlacement(BenchRandom& rnd, float spread)
{
    float q[4];
    float l;
    // Draws again until the four numbers lie inside the unit ball, because scaling points of the
    // whole cube to length 1 would favour its corners. The lower bound of 0.1 avoids dividing by a
    // length near zero.
    do {
        for (float& c : q) {
            c = rnd.Range(-1.0f, 1.0f);
        }
        l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    } while (l < 0.1f || l > 1.0f);
    Quaternion quat{q[0] / l, q[1] / l, q[2] / l, q[3] / l};
    Matrix m;
    quat.ToMatrix(m);
    m.m[12] = rnd.Range(-spread, spread);
    m.m[13] = rnd.Range(-spread, spread);
    m.m[14] = rnd.Range(-spread, spread);
    return m;
}

// A ray from a random origin aimed at a random point near the centre: the
// direction goes into the third column.
Matrix AimedRay(BenchRandom& rnd)
{
    const Vec3 origin{rnd.Range(-3.0f, 3.0f), rnd.Range(-3.0f, 3.0f), rnd.Range(-3.0f, 3.0f)};
    Vec3 d{rnd.Range(-0.8f, 0.8f) - origin.x, rnd.Range(-0.8f, 0.8f) - origin.y, rnd.Range(-0.8f, 0.8f) - origin.z};
    d.Normalize();
    Vec3 side;
    // The helper axis must not be nearly parallel to d, or the product would be close to zero and
    // could not be normalised. When |d.x| is 0.9 or more, |d.y| is at most about 0.44, so the y
    // axis will do.
    d.Cross(side, std::fabs(d.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
    side.Normalize();
    Vec3 up;
    // d and side are perpendicular unit vectors, so up already has length 1.
    d.Cross(up, side);
    const Vec3 columns[3] = {side, up, d};
    Matrix m;
    m.SetIdentity();
    // Writes the axes as columns: axis c goes to elements c, 4 + c and 8 + c, which puts the
    // direction, c = 2, in elements 2, 6 and 10.
    for (int c = 0; c < 3; ++c) {
        m.m[c] = columns[c].x;
        m.m[4 + c] = columns[c].y;
        m.m[8 + c] = columns[c].z;
    }
    m.m[12] = origin.x;
    m.m[13] = origin.y;
    m.m[14] = origin.z;
    return m;
}

// Random shapes of every class, each with its own placement.
struct Scene {
    // The shapes point into this vector and into compoundChildren, so neither may grow past its
    // reserved size, and a copied Scene would still point into the old one.
    std::vector<Matrix> placements;
    std::vector<CollisionSphere> spheres;
    std::vector<CollisionBox> boxes;
    std::vector<CollisionRay> rays;
    std::vector<CollisionPlane> planes;
    std::vector<CollisionCapsule> capsules;
    std::vector<CollisionCompound> compounds;
    std::vector<CollisionSphere> compoundChildren;

    Scene()
    {
        // Done here so that every benchmark that gets its shapes from GetScene, the dispatch
        // included, runs after it.
        Collision::Init();
        BenchRandom rnd{12345};
        // Five placements are used per case, for sphere, box, ray, capsule and compound, which
        // makes 5120 of the 6144 reserved. Planes take none. A further shape class per case would
        // just fit; a second would move the vector and leave the pointers dangling.
        placements.reserve(6 * PAIR_CASES);
        auto place = [&](float spread) {
            placements.push_back(RandomPlacement(rnd, spread));
            return &placements.back();
        };
        // Exactly two children for each compound, 2048 in all, with no room to spare.
        compoundChildren.reserve(2 * PAIR_CASES);
        for (int i = 0; i < PAIR_CASES; ++i) {
            spheres.emplace_back(rnd.Range(0.2f, 1.0f));
            spheres.back().m_World = place(1.0f);
            boxes.emplace_back(Vec3{rnd.Range(0.3f, 2.0f), rnd.Range(0.3f, 2.0f), rnd.Range(0.3f, 2.0f)});
            boxes.back().m_World = place(1.0f);
            rays.emplace_back(rnd.Range(1.0f, 6.0f));
            placements.push_back(AimedRay(rnd));
            rays.back().m_World = &placements.back();
            // nz is at least 0.2, so the length is never zero and every normal leans towards
            // positive z.
            const float nx = rnd.Range(-1.0f, 1.0f);
            const float ny = rnd.Range(-1.0f, 1.0f);
            const float nz = rnd.Range(0.2f, 1.0f);
            const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            planes.emplace_back(Vec3{nx / nl, ny / nl, nz / nl}, rnd.Range(-1.0f, 1.0f));
            // The last argument runs through 0, 1 and 2, so the three values share the cases
            // almost evenly.
            capsules.emplace_back(rnd.Range(0.2f, 0.6f), rnd.Range(1.0f, 3.0f), static_cast<int32_t>(i % 3));
            capsules.back().m_World = place(1.0f);
        }
        compounds.resize(PAIR_CASES);
        for (int i = 0; i < PAIR_CASES; ++i) {
            CollisionCompound& compound = compounds[i];
            compound.m_World = place(1.0f);
            compound.m_ChildCount = 2;
            for (int k = 0; k < 2; ++k) {
                compoundChildren.emplace_back(rnd.Range(0.3f, 0.8f));
                compound.m_Child[k] = &compoundChildren.back();
                // The children sit 1.2 apart along x. With radii from 0.3 to 0.8 some pairs
                // overlap and others leave a gap.
                compound.m_ChildOffset[k] = Vec3{k == 0 ? -0.6f : 0.6f, 0.0f, 0.0f};
            }
        }
    }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

// The contact buffer holds eight, so maxContacts must not be more than 8.
template <typename A, typename B>
void RunCollide(benchmark::State& state, std::vector<A>& a, std::vector<B>& b, CollideFunction function,
                int32_t maxContacts)
{
    CollisionContact contacts[8];
    int i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const int j = i & (PAIR_CASES - 1);
        // 7 is odd, so k takes every index once in 1024 calls. Where both lists are the same, a
        // shape never meets itself: k - j is 6i + 3, which is odd and so no multiple of 1024. For
        // i = 200 the pair is 200 and 1403 & 1023 = 379.
        const int k = (i * 7 + 3) & (PAIR_CASES - 1);
        found += function(&a[j], &b[k], maxContacts, contacts);
        benchmark::DoNotOptimize(contacts);
        ++i;
    }
    // The average number of contacts per call, which shows how much of the work went into touching
    // pairs.
    state.counters["contacts/call"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

// Walks the same pairs as RunCollide, so a test and its contact function can be compared on equal
// input.
template <typename A, typename B>
void RunTest(benchmark::State& state, std::vector<A>& a, std::vector<B>& b, TestFunction function)
{
    int i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        const int j = i & (PAIR_CASES - 1);
        const int k = (i * 7 + 3) & (PAIR_CASES - 1);
        hits += function(&a[j], &b[k]);
        ++i;
    }
    state.counters["true/call"] =
        benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}

// name is both the function measured and, after BM_, the benchmark's name. The closing BENCHMARK
// takes its semicolon from the line that uses the macro.
#define COLLIDE_BENCH(name, listA, listB, maxContacts)                                \
    void BM_##name(benchmark::State& state)                                           \
    {                                                                                 \
        Scene& s = GetScene();                                                        \
        RunCollide(state, s.listA, s.listB, name, maxContacts);                       \
    }                                                                                 \
    BENCHMARK(BM_##name)

#define TEST_BENCH(name, listA, listB)                                                \
    void BM_##name(benchmark::State& state)                                           \
    {                                                                                 \
        Scene& s = GetScene();                                                        \
        RunTest(state, s.listA, s.listB, name);                                       \
    }                                                                                 \
    BENCHMARK(BM_##name)

// One function type serves every pair of lists, so the compiler does not check that the lists suit
// the function; they must be given in the order its name says.
COLLIDE_BENCH(CollideBoxBox, boxes, boxes, 8);
COLLIDE_BENCH(CollideSphereSphere, spheres, spheres, 1);
COLLIDE_BENCH(CollideSphereBox, spheres, boxes, 1);
COLLIDE_BENCH(CollideSpherePlane, spheres, planes, 1);
COLLIDE_BENCH(CollideBoxPlane, boxes, planes, 3);
COLLIDE_BENCH(CollideRaySphere, rays, spheres, 1);
COLLIDE_BENCH(CollideRayBox, rays, boxes, 1);
COLLIDE_BENCH(CollideRayPlane, rays, planes, 1);
COLLIDE_BENCH(CollideRayCapsule, rays, capsules, 1);
COLLIDE_BENCH(CollideCapsuleSphere, capsules, spheres, 1);
COLLIDE_BENCH(CollideCapsuleBox, capsules, boxes, 1);
COLLIDE_BENCH(CollideCapsuleCapsule, capsules, capsules, 2);
COLLIDE_BENCH(CollideCapsulePlane, capsules, planes, 2);
COLLIDE_BENCH(CollideCompoundShape, compounds, spheres, 4);
COLLIDE_BENCH(CollideCompoundCompound, compounds, compounds, 8);

TEST_BENCH(TestBoxBox, boxes, boxes);
TEST_BENCH(TestSphereSphere, spheres, spheres);
TEST_BENCH(TestSphereBox, spheres, boxes);
TEST_BENCH(TestSpherePlane, spheres, planes);
TEST_BENCH(TestBoxPlane, boxes, planes);
TEST_BENCH(TestRaySphere, rays, spheres);
TEST_BENCH(TestRayBox, rays, boxes);
TEST_BENCH(TestRayPlane, rays, planes);
TEST_BENCH(TestCompoundCompound, compounds, compounds);

// The kernel's dispatch on a mix of classes.
void BM_CollisionCollideDispatch(benchmark::State& state)
{
    Scene& s = GetScene();
    std::vector<CollisionShape*> shapes;
    for (int i = 0; i < PAIR_CASES; ++i) {
        // Classes alternate by index, so neighbouring calls dispatch to different pairs: i = 0
        // gives a sphere and shape 3, a plane; i = 1 gives a box and shape 10, a sphere. Compounds
        // are not in the mix.
        switch (i % 5) {
        case 0: shapes.push_back(&s.spheres[i]); break;
        case 1: shapes.push_back(&s.boxes[i]); break;
        case 2: shapes.push_back(&s.rays[i]); break;
        case 3: shapes.push_back(&s.planes[i]); break;
        default: shapes.push_back(&s.capsules[i]); break;
        }
    }
    CollisionContact contacts[8];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Collision::Collide(shapes[i & (PAIR_CASES - 1)], shapes[(i * 7 + 3) & (PAIR_CASES - 1)], 8, contacts));
        ++i;
    }
}
BENCHMARK(BM_CollisionCollideDispatch);

}  // namespace
