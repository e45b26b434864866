// The demo level drawn by the world's frame render: the level's
// geometry (Levels\Demo\demo.swd, built from Data/Levels/Demo), its ground and
// sky load into a terrain world, and five cameras look at it:
//
//   door    from the hall through the open door into the kitchen, and on
//           through the kitchen window into the yard;
//   shut    from the hall at the study's door, shut for this look;
//   open    the same with the door open (the hall's pillar, an occluder,
//           still hides the crate right behind it);
//   yard    from the open ground west of the house at its front door;
//   hills   over the grass field on the hills in the south-west corner,
//           the eye and the target set above the ground's heights.
//
// For each look the world's frame render draws the view: the passes walk
// the rooms from the camera's room (or look in through the house's outer
// portals from the yard), cull what lies outside the portals, behind the
// camera or behind an occluder; the visible brushes go to the render manager
// lit by the lamps of their rooms and the sun; the terrain around the house
// and the sky box follow. The rooms have no walls to draw: the checks read
// the frame back and look at the pixel under each prop the passes left
// visible (the crates' planks are brown, redder than bluer), and at the sky
// and the ground of the yard's look.
//
// With a display it shows the looks in turn in a window (a look every two
// seconds) until it is closed; headless (or with --frames N) it draws each
// look N times, reads its last frame back, prints what the passes and the
// frame show, checks them and exits non-zero on a fault. --shot file.bmp
// saves the last look's frame.
//
//   leveldemo [--frames N] [--shot file.bmp]
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "Landscape/LandscapeCreators.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LevelGrass.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/VisArea.h"
#include "World/Camera.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr float FRAME_STEP = 1.0f / 60.0f;
constexpr const char* LEVEL = "Levels\\Demo\\demo.swd";
constexpr int32_t PROP_COUNT = 11;
constexpr int32_t NO_PORTAL = -1;
constexpr int32_t HALL_STUDY_DOOR = 1;  // the level's second portal

// The level's props, in the order the level text places them.
const char* const PROP_NAMES[PROP_COUNT] = {"hall crate",
                                            "hall crate behind",
                                            "kitchen crate",
                                            "kitchen corner crate",
                                            "crate behind the pillar",
                                            "study crate",
                                            "store crate",
                                            "store door",
                                            "yard crate",
                                            "front yard crate",
                                            "crate behind the shed"};

enum class Seen { DRAWN, CULLED };

struct Look {
    const char* name;
    const char* what;
    Vec3 eye;
    Vec3 target;
    int32_t shutPortal;
    Seen props[PROP_COUNT];
    // The eye's and the target's heights are above the ground under them.
    bool onTheGround = false;
};

constexpr Seen D = Seen::DRAWN;
constexpr Seen C = Seen::CULLED;

// What each look must draw and cull, prop by prop.
const Look LOOKS[] = {
    {"door",
     "from the hall through the open door into the kitchen",
     {-65.0f, 16.0f, 0.0f},
     {0.0f, 12.0f, 0.0f},
     NO_PORTAL,
     {D, C, D, C, C, C, C, C, D, C, C}},
    {"shut",
     "from the hall at the study's door, shut",
     {-40.0f, 16.0f, 0.0f},
     {-40.0f, 10.0f, 40.0f},
     HALL_STUDY_DOOR,
     {C, C, C, C, C, C, C, C, C, C, C}},
    {"open",
     "from the hall at the study's door, open again",
     {-40.0f, 16.0f, 0.0f},
     {-40.0f, 10.0f, 40.0f},
     NO_PORTAL,
     {C, C, C, C, C, D, C, C, C, C, C}},
    {"yard",
     "from the yard at the front door",
     {-200.0f, 17.0f, 0.0f},
     {-80.0f, 12.0f, 0.0f},
     NO_PORTAL,
     {C, C, D, C, C, C, C, C, D, D, C}},
    {"hills",
     "over the grass field on the hills in the south-west",
     {-500.0f, 14.0f, -400.0f},
     {-500.0f, 2.0f, -520.0f},
     NO_PORTAL,
     {C, C, C, C, C, C, C, C, C, C, C},
     true},
};

void Aim(TerrainWorld& world, Camera& camera, const Look& look)
{
    Vec3 eye = look.eye;
    Vec3 target = look.target;
    auto* ground = dynamic_cast<LandscapeTerrain*>(world.m_opTerrain);
    if (look.onTheGround && ground) {
        eye.y += ground->GetHeightMap().GetHeight(eye.x, eye.z);
        target.y += ground->GetHeightMap().GetHeight(target.x, target.z);
    }
    camera.m_vPosition = eye;
    camera.m_fNear = 3.0f;
    camera.m_fFar = 3000.0f;
    camera.m_fAspect = static_cast<float>(HEIGHT) / static_cast<float>(WIDTH);
    camera.m_fFov = 0.9f;
    camera.m_iAxisMode = 0;
    camera.m_bProjectionDirty = 1;
    camera.SetTarget(target);
    camera.Update();
}

bool Shown(TerrainWorld& world, const Brush* brush)
{
    for (Brush* b : world.m_vis.visible.brushes)
        if (b == brush)
            return !(brush->m_dwFlags & BRUSH_CULLED);
    return false;
}

// Rooms the passes reached: the camera's room, the rooms whose members the
// walk took this frame, and the rooms seen from outside.
int32_t RoomsReached(TerrainWorld& world)
{
    const VisibilityFrame& f = world.m_vis;
    int32_t reached = 0;
    for (int32_t i = 0; i < world.m_nVisAreas; ++i) {
        VisArea& room = world.m_aVisAreas[i];
        bool seen = &room == f.cameraRoom;
        for (int32_t j = 0; j < f.visible.rooms.Count() && !seen; ++j)
            seen = f.visible.rooms[j] == &room;
        Brush* const* members = room.GetMemberBrushes();
        for (int32_t j = 0; j < room.GetMemberBrushCount() && !seen; ++j)
            seen = members[j]->m_VisMarks.objectKey == f.objectKey;
        reached += seen;
    }
    return reached;
}

int Red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
int Green(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
int Blue(uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

// The crates' planks and the door's boards are brown, lit or in shade:
// redder than green and than blue by a margin, which neither the sky, the
// haze nor the grass is.
bool IsWood(uint32_t pixel)
{
    return Red(pixel) > Green(pixel) && Red(pixel) > Blue(pixel) + 12;
}

// Checks one look's passes and frame against what it must show: prints the
// counts and each prop's fate, and names every prop that is wrong.
bool CheckLook(TerrainWorld& world, const Look& look, const Camera& camera, const std::vector<uint32_t>& pixels)
{
    int32_t culled = 0;
    for (int32_t i = 0; i < world.m_nBrushes; ++i)
        culled += !Shown(world, &world.m_aBrushes[i]);
    std::printf("leveldemo: look \"%s\" (%s): %d rooms reached, %d brushes visible, %d culled, %d drawn, "
                "%d terrain leaves\n",
                look.name, look.what, RoomsReached(world), world.m_nBrushes - culled, culled,
                world.m_frame.submittedBrushes, world.m_opTerrain ? world.m_opTerrain->GetVisibleLeafCount() : 0);

    bool good = pixels.size() == static_cast<size_t>(WIDTH) * HEIGHT;
    if (!good)
        std::fprintf(stderr, "leveldemo: the frame could not be read back\n");
    for (int32_t i = 0; i < PROP_COUNT && !pixels.empty(); ++i) {
        const Brush& brush = world.m_aBrushes[i];
        const bool shown = Shown(world, &brush);
        int x = 0;
        int y = 0;
        const bool inFrame = Tools::ProjectToFrame(camera.m_View, camera.m_Projection, brush.m_vCentre, WIDTH,
                                                   HEIGHT, x, y);
        const uint32_t pixel = inFrame ? pixels[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)] : 0;
        std::printf("  %-22s %-7s", PROP_NAMES[i], shown ? "drawn" : "culled");
        if (inFrame)
            std::printf(" pixel at (%3d, %3d) %06X\n", x, y, pixel & 0xFFFFFF);
        else
            std::printf(" out of frame\n");
        const Seen want = look.props[i];
        if (shown != (want == Seen::DRAWN)) {
            std::fprintf(stderr, "leveldemo: look \"%s\": the %s should be %s\n", look.name, PROP_NAMES[i],
                         want == Seen::DRAWN ? "drawn" : "culled");
            good = false;
        }
        // A drawn prop covers its centre (nothing else stands in front of
        // these).
        if (inFrame && shown && !IsWood(pixel)) {
            std::fprintf(stderr, "leveldemo: look \"%s\": the frame does not show the %s\n", look.name,
                         PROP_NAMES[i]);
            good = false;
        }
    }
    // A look over the grass field lists its tufts.
    if (look.onTheGround) {
        auto* objects = dynamic_cast<LevelLandscape*>(world.m_opLandscape.get());
        const int32_t tufts = objects && objects->grass ? objects->grass->GetField().GetVisibleCount() : 0;
        std::printf("  grass field: %d tufts listed\n", tufts);
        if (tufts == 0) {
            std::fprintf(stderr, "leveldemo: look \"%s\": no grass tufts\n", look.name);
            good = false;
        }
    }
    // Looks from outside see the sky at the top and the ground at the
    // bottom.
    if (!world.m_vis.cameraRoom && !pixels.empty()) {
        const uint32_t top = pixels[WIDTH / 2];
        const uint32_t bottom = pixels[static_cast<size_t>(HEIGHT - 1) * WIDTH + WIDTH / 2];
        std::printf("  sky %06X, ground %06X\n", top & 0xFFFFFF, bottom & 0xFFFFFF);
        if (!(Blue(top) > Red(top))) {
            std::fprintf(stderr, "leveldemo: look \"%s\": no sky at the top of the frame\n", look.name);
            good = false;
        }
        if (Blue(bottom) >= Red(bottom) || Blue(bottom) >= Green(bottom)) {
            std::fprintf(stderr, "leveldemo: look \"%s\": no ground at the bottom of the frame\n", look.name);
            good = false;
        }
    }
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    int frames = options.frames;
    Tools::EnterDemoFolder("leveldemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("textures", "Textures\\");
    root->SetPathAlias("scripts", "Scripts\\");
    Tools::UseDemoShaders(root);

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("leveldemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    if (screen.headless && frames < 0)
        frames = 1;
    // The ground's and the props' materials name their surfaces, as in the
    // game.
    InitSurfaces();
    if (LoadSurfaceFile("Scripts\\Surfaces.vaskvs") < 0)
        std::fprintf(stderr, "leveldemo: cannot load Scripts\\Surfaces.vaskvs\n");
    Collision::Init();
    InstallLandscapeCreators();

    int status = 0;
    auto world = std::make_unique<TerrainWorld>();
    world->Init();
    if (!world->LoadLevelFile(LEVEL, nullptr)) {
        std::fprintf(stderr, "leveldemo: cannot load %s (run it in the build's bin folder)\n", LEVEL);
        status = 1;
    } else if (world->m_nBrushes < PROP_COUNT || world->m_nPortals <= HALL_STUDY_DOOR) {
        // The props come first; the store's fog and the yard's pond follow.
        std::fprintf(stderr, "leveldemo: the level holds %d brushes, fewer than the %d props of the demo\n",
                     world->m_nBrushes, PROP_COUNT);
        status = 1;
    } else {
        std::printf("leveldemo: %s: %d rooms, %d portals, %d brushes\n", LEVEL, world->m_nVisAreas,
                    world->m_nPortals, world->m_nBrushes);
        Camera camera;
        std::vector<uint32_t> pixels;
        bool quit = false;
        const int perLook = frames >= 0 ? frames : 120;
        for (int look = 0; !quit; look = (look + 1) % static_cast<int>(std::size(LOOKS))) {
            const Look& current = LOOKS[look];
            Portal* shut = current.shutPortal != NO_PORTAL ? &world->m_aPortals[current.shutPortal] : nullptr;
            if (shut)
                shut->m_dwFlags &= ~PORTAL_OPEN;
            Aim(*world, camera, current);
            const bool last = look + 1 == static_cast<int>(std::size(LOOKS));
            for (int frame = 0; frame < perLook && !quit; ++frame) {
                SDL_Event event;
                while (SDL_PollEvent(&event))
                    if (event.type == SDL_QUIT)
                        quit = true;
                render->BeginScene();
                world->Render(static_cast<float>(frame) * FRAME_STEP, FRAME_STEP, &camera, 0);
                render->EndScene();
                const bool lastFrame = frames >= 0 && frame == frames - 1;
                if (lastFrame)
                    pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
                Tools::PresentFrame(render, last && lastFrame ? options.shot : nullptr, "leveldemo");
            }
            if (frames >= 0) {
                if (!CheckLook(*world, current, camera, pixels))
                    status = 1;
                quit = quit || last;
            }
            if (shut)
                shut->m_dwFlags |= PORTAL_OPEN;
        }
    }
    world->Clear();
    world.reset();
    SetLandscapeCreators(nullptr, nullptr);
    if (frames >= 0)
        std::printf("leveldemo: %s\n", status == 0 ? "every look shows what it should" : "FAILED");
    Model::ReleaseAll();
    ShutdownSurfaces();
    Tools::CloseDemoDevice(screen);
    delete root;
    return status;
}

