// Model nodes in a world: the demo models (Models\*.smf) on model nodes, a
// small world that keeps them in its quad tree and runs the update pass, and
// a camera whose view the quad tree culls; what it sees within the nodes'
// view distances goes to the render manager, tinted by the nodes' tints.
// The agent walks, carries a crate on its head (a node hung on a bone by
// its skeleton collider's attach id) and is hit by a ray from above; the
// door swings; a crate turns red; a crate beyond its view distance, one
// behind the camera and one far to the left are not drawn. With a display it
// runs in a window until it is closed; headless (or with --frames N) it
// draws N frames, reads the last one back and checks what it shows.
//
//   modeldemo [--frames N] [--shot file.bmp]
#include "Core/RootServer.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/NamedEffects.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"
#include "World/Camera.h"
#include "World/ModelNode.h"
#include "World/QuadTree.h"
#include "World/SkeletonCollider.h"
#include "World/World.h"
#include "World/WorldShaders.h"
#include "World/WorldTestSupport.h"
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint32_t BACKGROUND = 0xFF203040;
constexpr uint32_t TERRAIN_WORLD_KEY = 0x54455257;  // 'TERW'
constexpr int32_t MODEL_NODE_BUCKET = 1;
constexpr uint32_t MODEL_NODE_TYPE = 0x1;

// What a level's world does for its model nodes, as far as showing them
// goes: each registered node has an entry in the quad tree, which the
// update pass moves; the render culls the camera's view through the tree,
// applies the nodes' view distances and hands the instances to the render
// manager with their tints. The other slots of a world do nothing, as in
// the scene tests' world.
class DemoWorld : public WorldTest::TestWorld {
public:
    DemoWorld()
    {
        m_Tree.CreateTree(1280.0f, 1280.0f, -100.0f, 500.0f, 64);
        m_Visible.Reserve(64);
    }
    ~DemoWorld() override
    {
        if (const ShaderQuality* quality = m_Shaders.GetDefaultQuality())
            for (int32_t i = 0; i < quality->m_nShaders; ++i)
                RegisterNamedEffect(quality->m_pShaders[i].m_sMaterialName.c_str(), nullptr);
    }

    // The world's shader set: its models draw with the project's effects.
    bool Init() override
    {
        if (!m_Shaders.Load("shaders:TerrainShaders.vaskvs"))
            return false;
        const int32_t quality = m_Shaders.FindQuality("DX9 Level Cards");
        if (quality < 0)
            return false;
        m_Shaders.ApplyQuality(quality, TERRAIN_WORLD_KEY);
        return true;
    }

    void RegisterNode(Node* node) override
    {
        node->m_pWorld = this;
        if (node->m_iKind != NODE_KIND_MODEL)
            return;
        auto* entry = new QuadTreeObject();
        entry->m_iKind = MODEL_NODE_BUCKET;
        entry->m_dwTypeMask = MODEL_NODE_TYPE;
        entry->m_pOwner = node;
        entry->m_pBounds = &node->m_Bounds;
        node->m_pWorldData = entry;
        node->m_dwFlags |= NODE_CHANGED;
        UpdateNodeNow(node);
        if (!m_Tree.Insert(entry, 0))
            LogMessage("WARNING: Failed to place node <0x%X> in tree", node->GetSerialId());
    }

    void UnregisterNode(Node* node) override
    {
        ClearNodeDirty(node);
        if (auto* entry = static_cast<QuadTreeObject*>(node->m_pWorldData)) {
            m_Tree.Remove(entry);
            delete entry;
        }
        node->m_pWorldData = nullptr;
        node->m_pWorld = nullptr;
    }

    void Render(Camera* camera) override
    {
        camera->Update();
        m_Manager.Reset();
        m_Manager.SetTransforms(&camera->m_View, &camera->m_Projection, nullptr);
        for (float& a : m_Manager.ambient)
            a = 0.5f;
        m_Manager.ambientPacked = 0xFF7F7F7F;
        m_Visible.Clear();
        m_Tree.AdvanceStamp();
        collected = m_Tree.CollectVisible(*camera, m_Visible, MODEL_NODE_TYPE, 0, 0, 1);
        drawn = 0;
        beyondViewDistance = 0;
        for (int32_t i = 0; i < m_Visible.m_anCounts[MODEL_NODE_BUCKET]; ++i) {
            auto* node = static_cast<ModelNode*>(m_Visible.m_apObjects[MODEL_NODE_BUCKET][i]->m_pOwner);
            if (node->IsHidden())
                continue;
            const Vec3 d = node->GetWorldPosition() - camera->m_vPosition;
            node->m_fCameraDistanceSq = d.LengthSquared();
            if ((node->m_dwModelFlags & MODEL_NODE_VIEW_DISTANCE) &&
                node->m_fCameraDistanceSq > node->m_fViewDistanceSq) {
                ++beyondViewDistance;
                continue;
            }
            RenderParams params;
            params.colorModulation = node->m_dwTint;
            m_Manager.AddMeshPart(&node->m_Model, &params, nullptr, 0);
            ++drawn;
        }
        m_Manager.SortQueues(QUEUE_ALL, SORT_PASS);
        m_Manager.Render(QUEUE_ALL);
    }

    // The last render's counts.
    int32_t collected = 0;
    int32_t drawn = 0;
    int32_t beyondViewDistance = 0;

protected:
    void PlaceUpdatedNode(Node* node) override
    {
        World::PlaceUpdatedNode(node);
        if (auto* entry = static_cast<QuadTreeObject*>(node->m_pWorldData)) {
            if (entry->m_pTree)
                m_Tree.Update(entry);
            else
                m_Tree.Insert(entry, 0);
        }
    }

private:
    QuadTree m_Tree;
    KindBuckets m_Visible;
    WorldShaders m_Shaders;
    RenderManager m_Manager{true};
};

// A model node of a demo model, placed and registered.
std::unique_ptr<ModelNode> Place(DemoWorld& world, const char* model, const Vec3& position, float scale = 1.0f)
{
    auto node = std::make_unique<ModelNode>();
    if (!node->SetModel(model, MODEL_LOAD_STATIC)) {
        std::fprintf(stderr, "modeldemo: cannot load %s\n", model);
        return nullptr;
    }
    // The materials find the world's effects, then the skin its textures.
    node->m_Model.RefreshSkins();
    node->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
    node->m_vPosition = position;
    node->m_vScale = Vec3{scale, scale, scale};
    node->BuildLocalMatrix();
    world.RegisterNode(node.get());
    return node;
}

// The owner's part of a move: changed, and queued for the update pass.
void Moved(Node& node)
{
    node.m_dwFlags |= NODE_CHANGED;
    node.InvalidateTransform(false);
}

bool IsBackground(uint32_t pixel)
{
    return (pixel & 0xFFFFFF) == (BACKGROUND & 0xFFFFFF);
}

// The pixel where a world point shows, and whether the point is in frame.
bool PixelAt(const std::vector<uint32_t>& pixels, const Camera& camera, const Vec3& p, uint32_t& pixel)
{
    int x = 0;
    int y = 0;
    if (!Tools::ProjectToFrame(camera.m_View, camera.m_Projection, p, WIDTH, HEIGHT, x, y))
        return false;
    pixel = pixels[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    int frames = options.frames;
    const char* shot = options.shot;
    Tools::EnterDemoFolder("modeldemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("textures", "Textures\\");
    Tools::UseDemoShaders(root);

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("modeldemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    if (screen.headless && frames < 0)
        frames = 60;

    auto world = std::make_unique<DemoWorld>();
    if (!world->Init()) {
        std::fprintf(stderr, "modeldemo: the world's shader set could not be applied\n");
        return 1;
    }

    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 25.0f, -70.0f};
    camera.m_fNear = 3.0f;
    camera.m_fFar = 2000.0f;
    camera.m_fAspect = static_cast<float>(HEIGHT) / static_cast<float>(WIDTH);
    camera.m_fFov = 0.9f;
    camera.m_bProjectionDirty = 1;
    camera.m_iAxisMode = 0;
    camera.SetTarget(Vec3{0.0f, 10.0f, 0.0f});

    // The agent, its hit boxes as a skeleton collider and a crate on its
    // head; the door; two crates, one turning red; three crates not drawn.
    std::unique_ptr<ModelNode> agent = Place(*world, "Models\\agent.smf", Vec3{0.0f, 0.0f, 0.0f});
    std::unique_ptr<ModelNode> door = Place(*world, "Models\\door.smf", Vec3{26.0f, 0.0f, 10.0f});
    std::unique_ptr<ModelNode> wood = Place(*world, "Models\\crate.smf", Vec3{-26.0f, 0.0f, 5.0f});
    std::unique_ptr<ModelNode> red = Place(*world, "Models\\crate.smf", Vec3{-14.0f, 0.0f, -15.0f}, 0.6f);
    std::unique_ptr<ModelNode> far = Place(*world, "Models\\crate.smf", Vec3{0.0f, 0.0f, 400.0f}, 4.0f);
    std::unique_ptr<ModelNode> behind = Place(*world, "Models\\crate.smf", Vec3{0.0f, 0.0f, -300.0f});
    std::unique_ptr<ModelNode> left = Place(*world, "Models\\crate.smf", Vec3{-500.0f, 0.0f, 0.0f});
    std::unique_ptr<ModelNode> hat = Place(*world, "Models\\crate.smf", Vec3{0.0f, 0.0f, 0.0f});
    if (!agent || !door || !wood || !red || !far || !behind || !left || !hat)
        return 1;
    far->SetViewDistance(300.0f);
    red->m_dwTargetTint = 0xFFFF2020;

    SkeletonCollider collider;
    const uint32_t HEAD_PART = 0x48454144;  // the agent's hit boxes carry body-part codes: 'HEAD'
    if (!collider.Bind(&agent->m_Model, 0)) {
        std::fprintf(stderr, "modeldemo: the agent has no hit boxes\n");
        return 1;
    }
    agent->SetAttachment(2, &collider, false);
    agent->AttachChild(hat.get(), collider.GetAttachId(HEAD_PART));
    hat->m_vPosition = Vec3{0.0f, 2.2f, 0.0f};  // on top of the head box
    hat->m_vScale = Vec3{0.25f, 0.25f, 0.25f};
    hat->BuildLocalMatrix();
    Moved(*hat);

    std::vector<uint32_t> pixels;
    bool quit = false;
    const float dt = 1.0f / 30.0f;
    float time = 0.0f;
    int frame = 0;
    for (; !quit && (frames < 0 || frame < frames); ++frame, time += dt) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT)
                quit = true;
        // The agent walks (frames 0 to 24 of its keys at 25 a second), the
        // door swings, the crate's tint moves towards red.
        agent->m_Model.AnimateNodesAt(std::fmod(time * 25.0f, 24.0f));
        Moved(*agent);
        door->m_Model.AnimateNodesAt(12.5f - 12.5f * std::cos(time * 1.5f));
        Moved(*door);
        red->UpdateTint(0.05f);
        world->Update(time, dt, WORLD_UPDATE_NODES);

        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        world->Render(&camera);
        render->EndScene();
        const bool last = frames >= 0 && frame == frames - 1;
        if (last)
            pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        Tools::PresentFrame(render, last ? shot : nullptr, "modeldemo");
    }

    int status = 0;
    if (frames >= 0) {
        // A shot from above the agent's head meets its head box.
        const Vec3 above = agent->GetWorldPosition() + Vec3{0.0f, 50.0f, 0.0f};
        SkeletonColliderHit hit;
        const bool struck = collider.RayCastClosest(above, Vec3{0.0f, -1.0f, 0.0f}, 100.0f, &hit);
        std::printf("modeldemo: %d model nodes collected by the quad tree, %d drawn, %d beyond their view "
                    "distance; the shot from above hits part %d at height %.2f; the crate's tint is %08X\n",
                    world->collected, world->drawn, world->beyondViewDistance, struck ? hit.part : -1,
                    struck ? hit.position.y : 0.0f, red->m_dwTint);
        uint32_t woodPixel = 0;
        uint32_t redPixel = 0;
        uint32_t agentPixel = 0;
        uint32_t hatPixel = 0;
        uint32_t farPixel = 0;
        const Vec3 woodCentre = wood->GetWorldPosition() + Vec3{0.0f, 5.0f, 0.0f};
        const Vec3 redCentre = red->GetWorldPosition() + Vec3{0.0f, 3.0f, 0.0f};
        const Vec3 hatCentre = hat->GetWorldPosition() + Vec3{0.0f, 1.2f, 0.0f};
        const Vec3 farCentre = far->GetWorldPosition() + Vec3{0.0f, 20.0f, 0.0f};
        const bool inFrame = !pixels.empty() && PixelAt(pixels, camera, woodCentre, woodPixel) &&
                             PixelAt(pixels, camera, redCentre, redPixel) &&
                             PixelAt(pixels, camera, Vec3{0.0f, 12.0f, 0.0f}, agentPixel) &&
                             PixelAt(pixels, camera, hatCentre, hatPixel) &&
                             PixelAt(pixels, camera, farCentre, farPixel);
        const auto r = [](uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); };
        const auto g = [](uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); };
        const auto b = [](uint32_t c) { return static_cast<int>(c & 0xFF); };
        std::printf("modeldemo: pixels: wood %08X, red crate %08X, agent %08X, hat %08X, far crate %08X\n",
                    woodPixel, redPixel, agentPixel, hatPixel, farPixel);
        // Collected: the agent, its hat, the door, two crates and the far
        // crate (inside the view, beyond its distance); drawn: all but that.
        if (pixels.empty() || !inFrame) {
            std::fprintf(stderr, "modeldemo: the frame could not be read back or a point is out of frame\n");
            status = 1;
        } else if (world->collected != 6 || world->drawn != 5 || world->beyondViewDistance != 1) {
            std::fprintf(stderr, "modeldemo: the quad tree and the view distances culled the wrong nodes\n");
            status = 1;
        } else if (!struck || hit.part != static_cast<int32_t>(HEAD_PART) || red->m_dwTint != 0xFFFF2020 ||
                   std::fabs(hatCentre.y - 19.6f) > 1.0f) {
            std::fprintf(stderr, "modeldemo: the shot missed the head, the tint did not arrive or the hat is not on "
                                 "the head\n");
            status = 1;
        } else if (!(r(woodPixel) > g(woodPixel) && g(woodPixel) > b(woodPixel)) ||
                   !(r(redPixel) > 2 * g(redPixel) + 10) || IsBackground(agentPixel) || IsBackground(hatPixel) ||
                   !IsBackground(farPixel)) {
            std::fprintf(stderr, "modeldemo: the frame does not show the nodes as they should be\n");
            status = 1;
        }
    }

    agent->SetAttachment(2, nullptr, false);
    for (ModelNode* node : {hat.get(), agent.get(), door.get(), wood.get(), red.get(), far.get(), behind.get(),
                            left.get()})
        world->UnregisterNode(node);
    hat.reset();
    agent.reset();
    door.reset();
    wood.reset();
    red.reset();
    far.reset();
    behind.reset();
    left.reset();
    world.reset();
    Model::ReleaseAll();
    Tools::CloseDemoDevice(screen);
    delete root;
    return status;
}
