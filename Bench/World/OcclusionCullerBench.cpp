// The occlusion culler's frame: 48 occluders of a level (walls and blocks,
// each placed by a rigid transform, half of them turned) added, built and
// baked, then 10,000 boxes tested against the volumes; also the box tests
// alone, with the transformed volumes baked and not.
#include "Core/Random.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/Occluder.h"
#include "World/Camera.h"
#include "World/OcclusionCuller.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int OCCLUDER_COUNT = 48;
constexpr int OCCLUDED_BOX_COUNT = 10000;

float OcclusionRandomRange(float lo, float hi)
{
    return lo + (hi - lo) * (static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX));
}

struct Scene {
    Scene()
    {
        SeedRandom(11);
        camera.m_vPosition = Vec3{0.0f, 2.0f, 0.0f};
        camera.m_fNear = 0.5f;
        camera.m_fFar = 1000.0f;
        camera.m_bProjectionDirty = 1;
        camera.m_bViewDirty = 1;
        occluders.resize(OCCLUDER_COUNT);
        boxes.resize(OCCLUDER_COUNT);
        transforms.resize(OCCLUDER_COUNT);
        for (int i = 0; i < OCCLUDER_COUNT; ++i) {
            // Walls and blocks in front of the camera, in their own space
            // about the origin.
            const Vec3 half{OcclusionRandomRange(1.0f, 12.0f), OcclusionRandomRange(1.0f, 6.0f), OcclusionRandomRange(0.3f, 4.0f)};
            std::vector<uint8_t> bytes;
            std::string error;
            occluders[i] = std::make_unique<Occluder>();
            if (!Tools::WriteOccluderRecord(Tools::MakeBoxSolid(Vec3{-half.x, -half.y, -half.z}, half), bytes,
                                            error) ||
                !occluders[i]->ReadMemory(bytes.data(), static_cast<uint32_t>(bytes.size())))
                std::fprintf(stderr, "culler bench: %s\n", error.c_str());
            Matrix& m = transforms[i];
            m.SetRotationY(i % 2 ? OcclusionRandomRange(-1.0f, 1.0f) : 0.0f);
            m.m[12] = OcclusionRandomRange(-60.0f, 60.0f);
            m.m[13] = half.y;
            m.m[14] = OcclusionRandomRange(15.0f, 150.0f);
            const float r = half.Length();
            boxes[i] = BoundingBox{{m.m[12] - r, m.m[13] - r, m.m[14] - r}, {m.m[12] + r, m.m[13] + r, m.m[14] + r}};
        }
        for (int i = 0; i < OCCLUDED_BOX_COUNT; ++i) {
            const Vec3 c{OcclusionRandomRange(-100.0f, 100.0f), OcclusionRandomRange(0.0f, 5.0f), OcclusionRandomRange(5.0f, 300.0f)};
            const float r = OcclusionRandomRange(0.2f, 2.0f);
            tests.push_back(BoundingBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}});
        }
    }

    // Builds the frame's volumes: every occluder placed by its rigid
    // transform (the odd ones turned).
    void BuildFrame(OcclusionCuller& culler, bool bake)
    {
        culler.BeginFrame(&camera);
        for (int i = 0; i < OCCLUDER_COUNT; ++i)
            culler.AddOccluder(occluders[i].get(), &transforms[i], &boxes[i], nullptr, i);
        culler.Build();
        if (bake)
            culler.BakeTransforms();
    }

    Camera camera;
    std::vector<std::unique_ptr<Occluder>> occluders;
    std::vector<BoundingBox> boxes;
    std::vector<Matrix> transforms;
    std::vector<BoundingBox> tests;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

int64_t TestBoxes(const OcclusionCuller& culler, const std::vector<BoundingBox>& boxes)
{
    int64_t hidden = 0;
    for (const BoundingBox& box : boxes)
        hidden += culler.IsBoxOccluded(box) ? 1 : 0;
    return hidden;
}

void BM_CullerFrame(benchmark::State& state)
{
    Scene& scene = TheScene();
    OcclusionCuller culler;
    int64_t hidden = 0;
    for (auto _ : state) {
        scene.BuildFrame(culler, true);
        hidden += TestBoxes(culler, scene.tests);
    }
    benchmark::DoNotOptimize(hidden);
    state.counters["volumes"] = static_cast<double>(culler.CountActiveVolumes());
    state.counters["hidden"] = static_cast<double>(hidden) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * OCCLUDED_BOX_COUNT);
}
BENCHMARK(BM_CullerFrame);

// The box tests alone; the argument says whether the transforms are baked.
void BM_CullerBoxTests(benchmark::State& state)
{
    Scene& scene = TheScene();
    OcclusionCuller culler;
    scene.BuildFrame(culler, state.range(0) != 0);
    int64_t hidden = 0;
    for (auto _ : state)
        hidden += TestBoxes(culler, scene.tests);
    benchmark::DoNotOptimize(hidden);
    state.SetItemsProcessed(state.iterations() * OCCLUDED_BOX_COUNT);
}
BENCHMARK(BM_CullerBoxTests)->Arg(0)->Arg(1);

}  // namespace
