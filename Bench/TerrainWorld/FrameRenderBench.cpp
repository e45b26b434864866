// The world's frame render of the demo level (its house, props, ground and
// sky from the built data) for the four looks of leveldemo, round and round,
// against the visibility passes alone for the same looks: what the scene
// submission, the terrain and sky passes and the queues' drawing add. The
// device is the render benchmarks' small one; the frame render's CPU time
// includes handing the draws to the driver (and, on the software
// rasteriser, much of the drawing). The counter "allocations" is what the
// program allocated per frame after a first round, the driver included: a
// frame, with or without the terrain's draw, and the visibility passes must
// allocate nothing.
#include "BenchMain.h"
#include "RenderSystem/BenchDevice.h"

#include "Collision/Collision.h"
#include "Core/MemoryTracker.h"
#include "Landscape/LandscapeCreators.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/ModelNode.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using namespace Vask;

constexpr int32_t HALL_STUDY_DOOR = 1;
constexpr float DT = 1.0f / 60.0f;

struct Look {
    Vec3 eye;
    Vec3 target;
    bool shut;
};

// leveldemo's looks: through the kitchen door, at the study's door shut and
// open, and from the yard.
const Look LOOKS[] = {
    {{-65.0f, 16.0f, 0.0f}, {0.0f, 12.0f, 0.0f}, false},
    {{-40.0f, 16.0f, 0.0f}, {-40.0f, 10.0f, 40.0f}, true},
    {{-40.0f, 16.0f, 0.0f}, {-40.0f, 10.0f, 40.0f}, false},
    {{-200.0f, 17.0f, 0.0f}, {-80.0f, 12.0f, 0.0f}, false},
};
constexpr int32_t LOOK_COUNT = 4;

struct FrameDemoLevel {
    RenderBench::Device device;
    std::unique_ptr<TerrainWorld> world;
    Camera cameras[LOOK_COUNT];

    bool Open()
    {
        // The built data folder is the file system's root, as for the game.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        const bool opened = device.Open() && device.server->CreatePools();
        std::filesystem::current_path(before);
        if (!opened)
            return false;
        device.root->SetPathAlias("shaders", "Shaders\\");
        device.root->SetPathAlias("vs", "Shaders\\VS\\");
        device.root->SetPathAlias("ps", "Shaders\\PS\\");
        device.root->SetPathAlias("vshaders", "Shaders\\VS\\");
        device.root->SetPathAlias("pshaders", "Shaders\\PS\\");
        device.root->SetPathAlias("textures", "Textures\\");
        Collision::Init();
        InstallLandscapeCreators();
        // The blur of the post effects, as the game's start-up makes it.
        device.server->CreateBlurPostProcess();
        world = std::make_unique<TerrainWorld>();
        world->Init();
        if (!world->LoadLevelFile("Levels\\Demo\\demo.swd", nullptr) || world->m_nPortals <= HALL_STUDY_DOOR)
            return false;
        for (int32_t i = 0; i < LOOK_COUNT; ++i) {
            Camera& camera = cameras[i];
            camera.m_vPosition = LOOKS[i].eye;
            camera.m_fAspect = 1.0f;
            camera.m_fFov = 0.9f;
            camera.m_iAxisMode = 0;
            camera.m_bProjectionDirty = 1;
            camera.SetTarget(LOOKS[i].target);
            camera.Update();
        }
        return true;
    }

    void Close()
    {
        if (world)
            world->Clear();
        world.reset();
        SetLandscapeCreators(nullptr, nullptr);
        Model::ReleaseAll();
        device.Close();
    }

    // One look: the study's door as the look wants it, then the draw.
    template <typename Draw>
    void RunLook(int32_t look, Draw draw)
    {
        Portal& door = world->m_aPortals[HALL_STUDY_DOOR];
        if (LOOKS[look].shut)
            door.m_dwFlags &= ~PORTAL_OPEN;
        draw(&cameras[look]);
        if (LOOKS[look].shut)
            door.m_dwFlags |= PORTAL_OPEN;
    }
};

// What the timed frames allocated since before, per frame; a frame that
// allocates is an error.
void CountFrameAllocations(benchmark::State& state, uint64_t before)
{
    const uint64_t allocations = GetMemoryStats().accumulatedCount - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0)
        state.SkipWithError("a frame allocated");
}

template <typename Draw>
void RunLooks(benchmark::State& state, Draw draw)
{
    FrameDemoLevel level;
    if (!level.Open()) {
        state.SkipWithError("the demo level did not load with a device");
        level.Close();
        return;
    }
    // Three first rounds grow what grows (a look's mirrored view follows the
    // water surfaces that the look before it saw) and let the driver compile
    // its programs: the software rasteriser compiles one for the mirrored
    // view's sky as late as the third round, with the device's states the
    // same as in the second.
    for (int32_t look = 0; look < 3 * LOOK_COUNT; ++look)
        level.RunLook(look % LOOK_COUNT, [&](Camera* camera) { draw(level, camera); });
    const uint64_t before = GetMemoryStats().accumulatedCount;
    int32_t look = 0;
    for (auto _ : state) {
        level.RunLook(look, [&](Camera* camera) { draw(level, camera); });
        look = (look + 1) % LOOK_COUNT;
    }
    CountFrameAllocations(state, before);
    state.counters["brushes"] = static_cast<double>(level.world->m_vis.visible.brushes.Count());
    level.Close();
}

void DrawFrame(FrameDemoLevel& level, Camera* camera)
{
    RenderServer* server = level.device.server;
    server->BeginScene();
    level.world->Render(0.0f, DT, camera, 0);
    server->EndScene();
}

void BM_DemoFrameRender(benchmark::State& state)
{
    RunLooks(state, DrawFrame);
}
BENCHMARK(BM_DemoFrameRender)->Unit(benchmark::kMicrosecond);

// The world's own share: every pass but the terrain's draw, which the
// landscape owns (its dynamic buffers are refilled every frame).
void BM_DemoFrameRenderWithoutTerrain(benchmark::State& state)
{
    r_terrain.SetBool(false);
    RunLooks(state, DrawFrame);
    r_terrain.SetBool(true);
}
BENCHMARK(BM_DemoFrameRenderWithoutTerrain)->Unit(benchmark::kMicrosecond);

// Without the projected sun shadows of the casters in view: their share of
// the frame.
void BM_DemoFrameRenderWithoutProjectedShadows(benchmark::State& state)
{
    r_shadows.SetInt(0);
    RunLooks(state, DrawFrame);
    r_shadows.SetInt(1);
}
BENCHMARK(BM_DemoFrameRenderWithoutProjectedShadows)->Unit(benchmark::kMicrosecond);

// Every screen post effect of the main view on: glow, depth of field, the
// colour filter and motion blur (the table filter draws as the colour
// filter does).
void BM_DemoFrameRenderWithPostEffects(benchmark::State& state)
{
    r_glow.SetBool(true);
    r_motionblur.SetFloat(15.0f);
    RunLooks(state, [](FrameDemoLevel& level, Camera* camera) {
        if (!level.world->m_post.m_settings.cutSceneOn) {
            const int32_t on = 1;
            const float dof[4] = {1.0f, 60.0f, 200.0f, 1.0f};
            const float tint[5] = {1.0f, 0.8f, 0.6f, 0.5f, 2000.0f};
            level.world->SetPostEffect(9, dof);
            level.world->SetPostEffect(3, &on);
            level.world->SetPostEffect(4, tint);
        }
        DrawFrame(level, camera);
    });
    r_glow.SetBool(false);
    r_motionblur.SetFloat(0.0f);
}
BENCHMARK(BM_DemoFrameRenderWithPostEffects)->Unit(benchmark::kMicrosecond);

// The yard slide over the crate east of the shed, seen from above the
// yard, shadowed by the crate's volumes (0x20) or through its shadow map
// (0x40).
void BM_DemoYardSlideFrame(benchmark::State& state)
{
    FrameDemoLevel level;
    if (!level.Open() || level.world->m_nProjectorLights < 1) {
        state.SkipWithError("the demo level did not load with its projector");
        level.Close();
        return;
    }
    ProjectorLight& slide = level.world->m_aProjectorLights[0];
    slide.m_dwFlags = (slide.m_dwFlags & ~0x60u) | static_cast<uint32_t>(state.range(0));
    Camera camera;
    camera.m_vPosition = Vec3{140.0f, 50.0f, -110.0f};
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 0.9f;
    camera.m_iAxisMode = 0;
    camera.m_bProjectionDirty = 1;
    camera.SetTarget(Vec3{140.0f, 0.0f, -45.0f});
    camera.Update();
    for (int32_t i = 0; i < 2; ++i)
        DrawFrame(level, &camera);
    const uint64_t before = GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        DrawFrame(level, &camera);
    CountFrameAllocations(state, before);
    state.counters["map"] = level.world->m_projectorLights.GetShadowMapTarget() ? 1.0 : 0.0;
    level.Close();
}
BENCHMARK(BM_DemoYardSlideFrame)->Arg(0x20)->Arg(0x40)->Unit(benchmark::kMicrosecond);

// The agent (a skinned model node) standing in the store room's fog with a
// blood decal on his chest, seen from the kitchen through the window: the
// skinned decal pass and the fog's skinned occluders in every frame.
void BM_DemoSkinnedAgentInTheFog(benchmark::State& state)
{
    FrameDemoLevel level;
    // The agent goes before the level releases the models.
    auto agent = std::make_unique<ModelNode>();
    Texture* blood = nullptr;
    const bool opened = level.Open() && agent->SetModel("Models\\agent.smf", 0) &&
                        (blood = level.device.server->LoadTexture("Models\\Textures\\blood.dds")) != nullptr;
    if (!opened) {
        state.SkipWithError("the demo level or the agent did not load");
        agent.reset();
        level.Close();
        return;
    }
    agent->m_vPosition = Vec3{30.0f, 0.0f, 84.0f};
    agent->BuildLocalMatrix();
    agent->m_dwFlags |= NODE_CHANGED;
    level.world->RegisterNode(agent.get());
    agent->Update(3);
    DecalDesc desc;
    desc.position = Vec3{30.0f, 11.0f, 84.0f};
    desc.direction = Vec3{0.0f, 0.0f, 1.0f};
    desc.width = desc.height = 8.0f;
    desc.texture = blood;
    const bool decal = level.world->ProjectDecal(&desc, agent.get()) > 0;
    Camera camera;
    camera.m_vPosition = Vec3{30.0f, 15.0f, 25.0f};
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 0.9f;
    camera.m_iAxisMode = 0;
    camera.m_bProjectionDirty = 1;
    camera.SetTarget(Vec3{30.0f, 12.0f, 84.0f});
    camera.Update();
    for (int32_t i = 0; i < 2; ++i)
        DrawFrame(level, &camera);
    const uint64_t before = GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        DrawFrame(level, &camera);
    CountFrameAllocations(state, before);
    state.counters["skinnedDecals"] = static_cast<double>(level.world->m_frame.skinnedDecals.Count());
    state.counters["fog"] = level.world->m_frame.fogVolumesDrawn ? 1.0 : 0.0;
    if (!decal)
        state.SkipWithError("no decal on the agent");
    level.world->Clear();
    level.world->UnregisterNode(agent.get());
    agent.reset();
    blood->Release();
    level.Close();
}
BENCHMARK(BM_DemoSkinnedAgentInTheFog)->Unit(benchmark::kMicrosecond);

// The yard lamp over its crate and mat with a guard (the skinned agent,
// casting volumes as actors do) standing on the mat, seen from the west:
// the crate's and the guard's stencil volumes and the lamp's lit pass, or
// the lamp drawn without shadows.
void RunYardLamp(benchmark::State& state, bool volumes)
{
    FrameDemoLevel level;
    auto guard = std::make_unique<ModelNode>();
    if (!level.Open() || !guard->SetModel("Models\\agent.smf", 0)) {
        state.SkipWithError("the demo level or the agent did not load");
        guard.reset();
        level.Close();
        return;
    }
    guard->m_Model.RefreshSkins();
    guard->m_Model.SetSkin(0, 1);
    guard->m_vPosition = Vec3{-127.0f, 0.0f, -4.0f};
    guard->BuildLocalMatrix();
    guard->m_dwFlags |= NODE_CHANGED;
    guard->SetStateFlag40(true);
    guard->Update(3);
    level.world->RegisterNode(guard.get());
    Camera camera;
    camera.m_vPosition = Vec3{-150.0f, 25.0f, -4.0f};
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 0.9f;
    camera.m_iAxisMode = 0;
    camera.m_bProjectionDirty = 1;
    camera.SetTarget(Vec3{-122.0f, 0.0f, -2.0f});
    camera.Update();
    r_shadowvolumes.SetBool(volumes);
    for (int32_t i = 0; i < 3; ++i)
        DrawFrame(level, &camera);
    const uint64_t before = GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        DrawFrame(level, &camera);
    CountFrameAllocations(state, before);
    state.counters["volumeNodes"] = static_cast<double>(level.world->m_frame.shadowVolumeNodes);
    r_shadowvolumes.SetBool(true);
    level.world->Clear();
    level.world->UnregisterNode(guard.get());
    guard.reset();
    level.Close();
}

void BM_DemoYardLampFrame(benchmark::State& state)
{
    RunYardLamp(state, true);
}
BENCHMARK(BM_DemoYardLampFrame)->Unit(benchmark::kMicrosecond);

void BM_DemoYardLampFrameWithoutShadows(benchmark::State& state)
{
    RunYardLamp(state, false);
}
BENCHMARK(BM_DemoYardLampFrameWithoutShadows)->Unit(benchmark::kMicrosecond);

void BM_DemoVisibilityPasses(benchmark::State& state)
{
    RunLooks(state, [](FrameDemoLevel& level, Camera* camera) {
        camera->m_bViewDirty = 1;
        level.world->RunVisibilityPasses(camera);
    });
}
BENCHMARK(BM_DemoVisibilityPasses)->Unit(benchmark::kMicrosecond);

const VaskBench::Comparison s_FrameAgainstVisibility("Demo level: frame render against its visibility passes",
                                                     "BM_DemoFrameRender", "BM_DemoVisibilityPasses");
const VaskBench::Comparison s_YardLampVolumes("Demo yard lamp: the frame with its shadow volumes against without",
                                               "BM_DemoYardLampFrame", "BM_DemoYardLampFrameWithoutShadows");
const VaskBench::Comparison s_WorldAgainstVisibility(
    "Demo level: frame render without the terrain's draw against its visibility passes",
    "BM_DemoFrameRenderWithoutTerrain", "BM_DemoVisibilityPasses");

}  // namespace
