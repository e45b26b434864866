// The demo level's open ground and sky: the level file (Levels\Demo\demo.swd,
// built from Data/Levels/Demo) loads into a terrain world with the
// landscape's creators installed, so the world makes its terrain from
// Demo.sld and its sky box from the level's "Sky" block. Three cameras look
// at it:
//
//   hill    from the hill in the north-east over the pad of the house;
//   above   from high above the level's southern edge over the whole ground;
//   yard    from the yard west of the house to the hills in the south-west.
//
// Each frame draws the sky box around the camera, lets the terrain pick
// every visible leaf's level of detail and draws the ground with its
// shader driver. The level-of-detail unit is shortened to 400 units (the
// game's is 1200, wider than this small level) so that the far ground is
// drawn one and two levels coarser. The house itself is not drawn: its
// brushes belong to the world's frame render.
//
// With a display it shows the looks in turn in a window (a look every two
// seconds) until it is closed; headless (or with --frames N) it draws each
// look N times, reads its last frame back, prints the leaves per level and
// the colours at the top and the bottom of the frame, checks that the sky
// covers the background, the top is sky and the bottom is ground, and
// exits non-zero on a fault. --shot file.bmp saves the last look's frame.
//
//   landscapedemo [--frames N] [--shot file.bmp]
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "Landscape/LandscapeCreators.h"
#include "Landscape/LandscapeTerrain.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/Camera.h"

#include <SDL.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint32_t BACKGROUND = 0xFFFF00FF;
constexpr const char* LEVEL = "Levels\\Demo\\demo.swd";
constexpr float LOD_UNIT = 400.0f;

struct Look {
    const char* name;
    const char* what;
    Vec3 eye;
    Vec3 target;
};

const Look LOOKS[] = {
    {"hill", "from the hill in the north-east over the house", {380, 220, 380}, {-100, 0, -100}},
    {"above", "from high above the level's southern edge", {0, 600, -620}, {0, 0, 200}},
    {"yard", "from the yard to the hills in the south-west", {-150, 25, -60}, {-450, 0, -460}},
};

void Aim(Camera& camera, const Look& look)
{
    camera.m_vPosition = look.eye;
    camera.m_fNear = 3.0f;
    camera.m_fFar = 10000.0f;
    camera.m_fAspect = static_cast<float>(HEIGHT) / static_cast<float>(WIDTH);
    camera.m_fFov = 1.1f;
    camera.m_iAxisMode = 0;
    camera.m_bProjectionDirty = 1;
    camera.SetTarget(look.target);
    camera.Update();
}

void DrawLandscape(RenderServer* render, TerrainWorld& world, Camera& camera)
{
    // The sky box draws with the projection the frame has set.
    render->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera.m_Projection.m));
    world.m_opSkybox->Draw(camera.m_View, 255);
    world.m_opTerrain->SelectLevels(&camera);
    world.m_opTerrain->Draw(&camera, true);
}

int Red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
int Green(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
int Blue(uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

// Prints what the look drew and checks the frame: no background left, blue
// sky at the top, the ground (grass or earth: green well over blue, which
// the sky's haze is not) at the bottom.
bool CheckLook(TerrainWorld& world, const Look& look, const std::vector<uint32_t>& pixels)
{
    const int32_t visible = world.m_opTerrain->GetVisibleLeafCount();
    const TerrainVisibleLeaf* leaves = world.m_opTerrain->GetVisibleLeaves();
    int32_t perLevel[TERRAIN_MAX_LEVELS] = {};
    for (int32_t i = 0; i < visible; ++i) {
        const auto* node = static_cast<const QuadTreeMeshNode*>(leaves[i].leaf);
        for (int32_t level = 0; level < TERRAIN_MAX_LEVELS; ++level)
            perLevel[level] += node->levels[level] == leaves[i].record;
    }
    std::printf("landscapedemo: look \"%s\" (%s): %d leaves visible, %d / %d / %d at levels 0 / 1 / 2\n", look.name,
                look.what, visible, perLevel[0], perLevel[1], perLevel[2]);
    if (pixels.size() != static_cast<size_t>(WIDTH) * HEIGHT) {
        std::fprintf(stderr, "landscapedemo: the frame could not be read back\n");
        return false;
    }
    int32_t uncovered = 0;
    for (uint32_t pixel : pixels)
        uncovered += (pixel & 0xFFFFFF) == (BACKGROUND & 0xFFFFFF);
    const uint32_t top = pixels[WIDTH / 2];
    const uint32_t bottom = pixels[static_cast<size_t>(HEIGHT - 1) * WIDTH + WIDTH / 2];
    std::printf("  top %06X, bottom %06X, %d pixels of background\n", top & 0xFFFFFF, bottom & 0xFFFFFF, uncovered);
    bool good = true;
    if (uncovered != 0) {
        std::fprintf(stderr, "landscapedemo: look \"%s\": the sky leaves %d pixels uncovered\n", look.name, uncovered);
        good = false;
    }
    if (!(Blue(top) > Red(top))) {
        std::fprintf(stderr, "landscapedemo: look \"%s\": no sky at the top of the frame\n", look.name);
        good = false;
    }
    if (!(Green(bottom) > Blue(bottom) + 16)) {
        std::fprintf(stderr, "landscapedemo: look \"%s\": no ground at the bottom of the frame\n", look.name);
        good = false;
    }
    if (visible == 0) {
        std::fprintf(stderr, "landscapedemo: look \"%s\": no leaf in view\n", look.name);
        good = false;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    int frames = options.frames;
    Tools::EnterDemoFolder("landscapedemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("textures", "Textures\\");
    Tools::UseDemoShaders(root);

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("landscapedemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    if (screen.headless && frames < 0)
        frames = 1;

    Collision::Init();
    InstallLandscapeCreators();
    const float lodUnit = land_loddist.GetFloat();
    land_loddist.SetFloat(LOD_UNIT);
    int status = 0;
    auto world = std::make_unique<TerrainWorld>();
    world->Init();
    if (!world->LoadLevelFile(LEVEL, nullptr)) {
        std::fprintf(stderr, "landscapedemo: cannot load %s (run it in the build's bin folder)\n", LEVEL);
        status = 1;
    } else if (!world->m_opTerrain || !world->m_opSkybox) {
        std::fprintf(stderr, "landscapedemo: the level made no %s\n", world->m_opTerrain ? "sky box" : "terrain");
        status = 1;
    } else {
        Camera camera;
        std::vector<uint32_t> pixels;
        bool quit = false;
        const int perLook = frames >= 0 ? frames : 120;
        for (int look = 0; !quit; look = (look + 1) % static_cast<int>(std::size(LOOKS))) {
            const Look& current = LOOKS[look];
            Aim(camera, current);
            const bool last = look + 1 == static_cast<int>(std::size(LOOKS));
            for (int frame = 0; frame < perLook && !quit; ++frame) {
                SDL_Event event;
                while (SDL_PollEvent(&event))
                    if (event.type == SDL_QUIT)
                        quit = true;
                render->BeginScene();
                render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
                DrawLandscape(render, *world, camera);
                render->EndScene();
                const bool lastFrame = frames >= 0 && frame == frames - 1;
                if (lastFrame)
                    pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
                if (!Tools::PresentFrame(render, last && lastFrame ? options.shot : nullptr, "landscapedemo"))
                    status = 1;
            }
            if (frames >= 0) {
                if (!CheckLook(*world, current, pixels))
                    status = 1;
                quit = quit || last;
            }
        }
    }
    world->Clear();
    world.reset();
    land_loddist.SetFloat(lodUnit);
    SetLandscapeCreators(nullptr, nullptr);
    if (frames >= 0)
        std::printf("landscapedemo: %s\n", status == 0 ? "every look shows sky and ground" : "FAILED");
    Model::ReleaseAll();
    Tools::CloseDemoDevice(screen);
    delete root;
    return status;
}
