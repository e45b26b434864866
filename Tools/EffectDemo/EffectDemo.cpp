// The effects in play: the effect system loads the demo effects of
// Scripts\Effects, and a small stage drives them as a level's world does
// each frame (update, cull, animate, queue, draw through the particle
// renderer): smoke following a node that circles, sparks and a muzzle flash
// fired again and again, a pane of glass that breaks with its splinters,
// rain with rings on a flat ground, and snow. With a display it runs in a
// window until it is closed; headless (or with --frames N) it draws N
// frames, reads the last one back and checks what it shows.
//
//   effectdemo [--frames N] [--shot file.bmp]
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "EffectSystem/EffectStd.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleRenderer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "World/Camera.h"
#include "EffectSystem/GlassBreakEffect.h"
#include "World/Node.h"
#include "EffectSystem/RainEffect.h"
#include "EffectSystem/SnowEffect.h"
#include "World/TerrainWorldServices.h"
#include "../Common/DemoDevice.h"
#include "../Common/EmptyWorldQuery.h"
#include "../Common/StderrLog.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint32_t BACKGROUND = 0xFF101820;
constexpr Vec3 FLASH_AT{10.0f, 20.0f, -40.0f};

// The stage's ground: the plane y = 0, which rays from above hit.
class GroundQuery : public VaskDemo::EmptyWorldQuery {
public:
    bool RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t, WorldRayHit* hit) override
    {
        float t;
        if (!Hits(*origin, *direction, length, t))
            return false;
        hit->position = Vec3{origin->x + direction->x * t, 0.0f, origin->z + direction->z * t};
        if (hit->normal)
            *hit->normal = Vec3{0.0f, 1.0f, 0.0f};
        return true;
    }
    bool TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t, bool, SurfaceMaterial**, Vec3*,
                  bool (*)(SurfaceMaterial*)) override
    {
        float t;
        return Hits(*origin, *direction, length, t);
    }
    // A sphere moves freely above the ground and cannot sink into it.
    bool SweepSphere(float radius, const Vec3*, const Vec3* end, Vec3* out, int32_t, NodeFilter*) override
    {
        *out = *end;
        return end->y >= radius;
    }

private:
    static bool Hits(const Vec3& origin, const Vec3& direction, float length, float& t)
    {
        if (direction.y >= 0.0f || origin.y < 0.0f)
            return false;
        t = origin.y / -direction.y;
        return t <= length;
    }
};

// What a level's world does with its effects each frame, and the services
// the world's own effects ask of it; no rooms give cover.
class Stage : public TerrainWorldServices {
public:
    ~Stage() override
    {
        for (SceneObject* effect : m_Effects)
            effect->Release();
        for (WeatherEffect* weather : m_Weather)
            delete weather;
    }
    WorldQuery* GetWorldQuery() override { return &m_Query; }
    bool IsBoxCovered(const BoundingBox*) override { return false; }
    void RemoveWeather(WeatherEffect* weather) override
    {
        for (size_t i = 0; i < m_Weather.size(); ++i)
            if (m_Weather[i] == weather)
                m_Weather.erase(m_Weather.begin() + static_cast<ptrdiff_t>(i));
        delete weather;
    }

    void AddEffect(SceneObject* effect)
    {
        if (effect && effect->GetEffect())
            m_Effects.push_back(effect);
    }
    void AddWeather(WeatherEffect* weather) { m_Weather.push_back(weather); }

    // The effect pass: update, drop what finished, animate and queue what the
    // camera sees; the weather steps around the camera.
    void Update(float time, float dt, Camera& camera, ParticleRenderer& renderer)
    {
        renderer.Reset();
        camera.Update();
        for (size_t i = 0; i < m_Effects.size();) {
            SceneObject* effect = m_Effects[i];
            effect->Update(time);
            if (effect->m_dwFlags & SCENE_FINISHED) {
                effect->NotifyListeners();
                effect->Release();
                m_Effects.erase(m_Effects.begin() + static_cast<ptrdiff_t>(i));
                continue;
            }
            ++i;
            if ((effect->m_dwFlags & SCENE_BOUNDED) && !camera.IsBoxVisible(effect->m_WorldBox, nullptr))
                continue;
            if (effect->m_dwFlags & SCENE_DISTANCE_CULLED) {
                const Vec3 d = effect->GetPosition();
                const Vec3 c = camera.m_vPosition;
                const float squared = (d.x - c.x) * (d.x - c.x) + (d.y - c.y) * (d.y - c.y) + (d.z - c.z) * (d.z - c.z);
                if (squared > effect->m_fCullDistanceSq)
                    continue;
            }
            effect->Animate();
            effect->Render(&renderer);
        }
        const Vec3 centre = camera.m_vPosition;
        for (WeatherEffect* weather : m_Weather) {
            weather->Step(&centre, dt, &camera);
            weather->Render(&renderer);
        }
    }

    size_t EffectCount() const { return m_Effects.size(); }

private:
    GroundQuery m_Query;
    std::vector<SceneObject*> m_Effects;
    std::vector<WeatherEffect*> m_Weather;
};

// The pixels of a rectangle of the frame that differ from the background.
int Drawn(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += (pixels[static_cast<size_t>(y) * WIDTH + x] & 0xFFFFFF) != (BACKGROUND & 0xFFFFFF);
    return n;
}

// Bright, warm pixels (fire) within a square around a point of the frame.
int Fire(const std::vector<uint32_t>& pixels, int cx, int cy, int half)
{
    int n = 0;
    for (int y = std::max(0, cy - half); y < std::min(HEIGHT, cy + half); ++y) {
        for (int x = std::max(0, cx - half); x < std::min(WIDTH, cx + half); ++x) {
            const uint32_t c = pixels[static_cast<size_t>(y) * WIDTH + x];
            n += ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 120 && (c & 0xFF) < ((c >> 16) & 0xFF);
        }
    }
    return n;
}

Matrix At(float x, float y, float z)
{
    Matrix m;
    m.SetTranslationXYZ(x, y, z);
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    int frames = options.frames;
    const char* shot = options.shot;
    Tools::EnterDemoFolder("effectdemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("textures", "Textures\\");

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("effectdemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    if (screen.headless && frames < 0)
        frames = 90;

    // A fixed seed: every headless run draws the same frames.
    EffectSystem* effects = new EffectSystem(20240u);
    const int32_t loaded = effects->LoadEffectFolder("Scripts\\Effects");
    ParticleRenderer* renderer = new ParticleRenderer();
    renderer->SetCapacity(PARTICLE_QUEUE_CAPACITY);
    if (loaded < 4 || !renderer->CreateBuffer()) {
        std::fprintf(stderr, "effectdemo: %d effects loaded (4 expected) or no particle buffer\n", loaded);
        return 1;
    }

    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 40.0f, -140.0f};
    camera.m_fNear = 5.0f;
    camera.m_fFar = 5000.0f;
    camera.m_fAspect = static_cast<float>(HEIGHT) / static_cast<float>(WIDTH);
    camera.m_fFov = 1.0f;
    camera.m_bProjectionDirty = 1;
    camera.m_iAxisMode = 0;
    camera.SetTarget(Vec3{0.0f, 30.0f, 0.0f});

    Stage* stage = new Stage();
    Node* smokeNode = new Node();
    stage->AddEffect(effects->SpawnEffect(MakeFourCC("SMOK"), nullptr, smokeNode));
    RainEffect* rain = new RainEffect(stage, nullptr);
    rain->Init();
    rain->GetDrops().m_fRate = 1500.0f;
    rain->GetRings().m_iDropLimit = 4;
    stage->AddWeather(rain);
    SnowEffect* snow = new SnowEffect(stage, nullptr);
    snow->Init();
    snow->GetSnow().m_fRate = 300.0f;
    snow->GetSmoke().m_byAlpha = 24;
    for (int i = 0; i < 59; ++i)
        snow->Step(&camera.m_vPosition, 0.05f, nullptr);
    stage->AddWeather(snow);
    Texture* glassTexture = render->LoadTexture("textures:Effects\\glass.dds");
    const GlassVertex pane[4] = {{{-15.0f, 0.0f, 0.0f}, 0, 1}, {{15.0f, 0.0f, 0.0f}, 1, 1},
                                 {{15.0f, 30.0f, 0.0f}, 1, 0}, {{-15.0f, 30.0f, 0.0f}, 0, 0}};
    const uint16_t paneIndices[6] = {0, 1, 2, 0, 2, 3};
    bool paneBroken = false;

    std::vector<uint32_t> pixels;
    bool quit = false;
    const float dt = 1.0f / 30.0f;
    float time = 1.0f;
    int frame = 0;
    for (; !quit && (frames < 0 || frame < frames); ++frame, time += dt) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT)
                quit = true;
        // The smoke's node circles; the sparks and the flash fire again.
        const float angle = time * 0.8f;
        smokeNode->m_vPosition = Vec3{-50.0f + 15.0f * std::cos(angle), 5.0f, 50.0f + 15.0f * std::sin(angle)};
        smokeNode->BuildLocalMatrix();
        smokeNode->NotifyMoved();
        if (frame % 20 == 0) {
            const Matrix sparks = At(40.0f, 10.0f, 20.0f);
            stage->AddEffect(effects->SpawnEffect(MakeFourCC("SPRK"), &sparks, nullptr));
        }
        if (frame % 8 == 0) {
            const Matrix flash = At(FLASH_AT.x, FLASH_AT.y, FLASH_AT.z);
            stage->AddEffect(effects->SpawnEffect(MakeFourCC("MUZZ"), &flash, nullptr));
        }
        if (!paneBroken && frame == 30) {
            const Matrix placement = At(0.0f, 15.0f, 40.0f);
            auto* glass = new GlassBreakEffect();
            glass->Init(GlassPane{pane, 4, paneIndices, 2}, placement, glassTexture, stage, 3, 0xD0C8E0FF);
            stage->AddEffect(glass);
            stage->AddEffect(effects->SpawnEffect(MakeFourCC("GLSB"), &placement, nullptr));
            paneBroken = true;
        }

        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        stage->Update(time, dt, camera, *renderer);
        render->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&camera.m_Projection));
        render->SetZEnable(true);
        renderer->Render(&camera);
        render->EndScene();
        const bool last = frames >= 0 && frame == frames - 1;
        if (last)
            pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        Tools::PresentFrame(render, last ? shot : nullptr, "effectdemo");
    }

    int status = 0;
    if (frames >= 0) {
        if (pixels.empty()) {
            std::fprintf(stderr, "effectdemo: the frame could not be read back\n");
            status = 1;
        } else {
            // Smoke on the left, sparks on the right, the glass in the middle,
            // rain and snow all over.
            const int left = Drawn(pixels, 0, 0, WIDTH / 3, HEIGHT);
            const int middle = Drawn(pixels, WIDTH / 3, 0, 2 * WIDTH / 3, HEIGHT);
            const int right = Drawn(pixels, 2 * WIDTH / 3, 0, WIDTH, HEIGHT);
            std::printf("effectdemo: %d effects loaded, %zu playing; drops %d, rings %d, splashes %d, snow %d, "
                        "smoke %d; last frame %d quads in %d draws; drawn pixels left %d, middle %d, right %d\n",
                        loaded, stage->EffectCount(), rain->GetDrops().GetLiveCount(),
                        rain->GetRings().GetLiveCount(), rain->GetSplashes().GetLiveCount(),
                        snow->GetSnow().GetLiveCount(), snow->GetSmoke().GetLiveCount(), renderer->GetLastQuadCount(),
                        renderer->GetLastDrawCount(), left, middle, right);
            // The flash fires every eighth frame and is gone after three.
            int fx = 0;
            int fy = 0;
            Tools::ProjectToFrame(camera.m_View, camera.m_Projection, FLASH_AT, WIDTH, HEIGHT, fx, fy);
            const int fire = Fire(pixels, fx, fy, 12);
            const bool flashShown = (frames - 1) % 8 > 2 || fire > 10;
            std::printf("effectdemo: the muzzle flash at %d,%d shows %d fire pixels\n", fx, fy, fire);
            const int area = WIDTH / 3 * HEIGHT;
            if (left < area / 20 || middle < area / 20 || right < area / 20 || rain->GetRings().GetLiveCount() == 0 ||
                !flashShown) {
                std::fprintf(stderr, "effectdemo: the frame does not show the effects\n");
                status = 1;
            }
        }
    }

    delete stage;
    delete smokeNode;
    if (glassTexture)
        glassTexture->Release();
    delete renderer;
    effects->Shutdown();
    delete effects;
    Tools::CloseDemoDevice(screen);
    delete root;
    return status;
}
