// One object's frame of skinning: the pose update of a 60-bone hierarchy
// and the skinned positions of 5,000 vertices with four influences each.

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/Random.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

constexpr int BONES = 60;
constexpr int VERTICES = 5000;

struct Rig {
    // The mesh adopts this reference in the constructor; the raw pointer is only a shortcut and
    // must not be deleted here.
    Skeleton* skeleton = new Skeleton();
    MeshGeometry mesh;
    SkeletonContext context;

    Rig()
    {
        // The fixed seed gives both benchmarks the same vertices, bones and weights.
        SeedRandom(3);
        skeleton->SetHierarchical(true);
        skeleton->AllocateBones(BONES);
        // The parents form a binary tree: bones 1 and 2 hang from bone 0, bone 59 from bone 29. A
        // parent's index is lower than its child's, and 60 bones make six levels.
        for (int b = 0; b < BONES; ++b)
            skeleton->SetBone(b, "bone", b == 0 ? -1 : (b - 1) / 2, Vec3{0.0f, 0.2f, 0.05f},
                              Quaternion{0.0f, 0.0f, 0.0998f, 0.995f});
        mesh.m_pSkeleton = SharedRef<Skeleton>::Adopt(skeleton);
        mesh.m_iVertexCount = VERTICES;
        // The memory starts uninitialised; the loop below writes every position.
        mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(VERTICES);
        mesh.m_pSkin = std::make_unique<SkinRecord[]>(VERTICES);
        mesh.m_NumBonesPerVertex = 4;
        for (int v = 0; v < VERTICES; ++v) {
            mesh.m_pPositions[v] = Vec3{static_cast<float>(Random() % 100) * 0.01f,
                                        static_cast<float>(Random() % 300) * 0.01f, 0.1f};
            float total = 0.0f;
            for (int j = 0; j < 4; ++j) {
                mesh.m_pSkin[v].bones[j] = static_cast<uint16_t>(Random() % BONES);
                // The least weight of 0.1 keeps the total above zero for the division below. Raw
                // weights 0.2, 0.6, 0.4 and 0.8 total 2.0 and become 0.1, 0.3, 0.2 and 0.4, which
                // add up to 1.
                mesh.m_pSkin[v].weights[j] = 0.1f + static_cast<float>(Random() % 100) * 0.01f;
                total += mesh.m_pSkin[v].weights[j];
            }
            for (float& w : mesh.m_pSkin[v].weights)
                w /= total;
        }
        context.SetSkeleton(skeleton);
        context.m_pMesh = &mesh;
    }
};

void PoseAndSkin(benchmark::State& state)
{
    Rig rig;
    std::vector<Vec3> out(VERTICES);
    float angle = 0.0f;
    for (auto _ : state) {
        // Every frame gets another angle, so that the pose changes from one frame to the next.
        angle += 0.01f;
        Bone* bones = rig.skeleton->GetBones();
        for (int b = 0; b < BONES; ++b) {
            bones[b].m_Position = bones[b].m_BindPosition;
            bones[b].m_Rotation = Quaternion{0.0f, std::sin(angle) * 0.1f, 0.0998f, 0.99f};
        }
        rig.context.UpdatePose();
        rig.context.SkinPositions(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * VERTICES);
}

void PoseOnly(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        rig.context.UpdatePose();
        benchmark::DoNotOptimize(rig.context.m_pBoneMatrices);
    }
    // Counted in bones, while PoseAndSkin counts vertices, so the two item rates do not compare
    // directly.
    state.SetItemsProcessed(state.iterations() * BONES);
}

}  // namespace

BENCHMARK(PoseAndSkin);
BENCHMARK(PoseOnly);
