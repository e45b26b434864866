// The particle batch renderer on a real (headless) device: batching and
// flushes, the three quad builders, blend states and the system queue.
#include "EffectSystem/ParticleRenderer.h"

#include "EffectSystem/Particle.h"
#include "RenderSystem/RenderTestSupport.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Vask;

// A system whose particles the test places.
class TestSystem : public PooledParticleSystem {
public:
    // The two flags come back unchanged from IsBillboard and IsOriented, which is how a test picks
    // the quad builder. Ask for a capacity one above the number of particles to add: the test with
    // 7,000 particles passes 7,001.
    TestSystem(int32_t capacity, SpriteMaterial* material, bool billboard = true, bool oriented = false)
        : m_bBillboard(billboard), m_bOriented(oriented)
    {
        SetCapacity(capacity);
        m_pMaterial = material;
    }
    // Does nothing, so particles stay exactly where Add put them.
    void Update(const Matrix*, float, float) override {}
    void Restart() override { KillAll(); }
    // Empty because the tests own these objects, on the stack or in a unique_ptr; deleting here
    // would destroy them twice.
    void Release() override {}
    bool IsBillboard() const override { return m_bBillboard; }
    bool IsOriented() const override { return m_bOriented; }

    // direction: the second vector, across which oriented quads lie; they
    // are seen when the camera looks along it.
    void Add(const Vec3& at, float size, uint32_t rgba, const Vec3& direction = {0.0f, -0.6f, 0.8f})
    {
        // A failed ASSERT returns from Add alone, so with a full pool the failure is recorded but
        // the calling test runs on.
        Particle* p = Spawn();
        ASSERT_NE(p, nullptr);
        // With no Update to derive the drawn position from the simulated one, both are written
        // here.
        p->draw = p->position = at;
        p->spawn = direction;
        p->size = size;
        // Red sits in the top byte and alpha in the lowest: 0xFF2000FF gives red 255, green 32,
        // blue 0 and alpha 255.
        p->colour[0] = static_cast<uint8_t>(rgba >> 24);
        p->colour[1] = static_cast<uint8_t>(rgba >> 16);
        p->colour[2] = static_cast<uint8_t>(rgba >> 8);
        p->colour[3] = static_cast<uint8_t>(rgba);
        p->frameIndex = 0;
    }

private:
    bool m_bBillboard;
    bool m_bOriented;
};

class ParticleRendererTest : public RenderTest::FlatDrawingTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone; the macro stops this
        // one too, before dev and server are used.
        ASSERT_NO_FATAL_FAILURE(FlatDrawingTest::SetUp());
        // Culling as the world leaves it: the quads must face the camera.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        camera.m_fNear = 1.0f;
        camera.m_fFar = 1000.0f;
        camera.m_fAspect = 1.0f;
        // The fields above are written directly, so both dirty flags are raised by hand before
        // Update; the projection is handed to the server right after it.
        camera.m_bProjectionDirty = 1;
        camera.m_bViewDirty = 1;
        camera.Update();
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&camera.m_Projection));
        renderer = std::make_unique<ParticleRenderer>();
        renderer->SetCapacity(PARTICLE_QUEUE_CAPACITY);
        ASSERT_TRUE(renderer->CreateBuffer());
    }
    void TearDown() override
    {
        // The renderer's buffer was made after the base SetUp, so it goes before the base
        // TearDown.
        renderer.reset();
        FlatDrawingTest::TearDown();
    }

    // Renders the systems in the order given over opaque black and returns the back buffer. The
    // call counters are zeroed after the queuing, so Calls() leaves out the clear and the queue
    // work.
    std::vector<uint32_t> Draw(const std::vector<ParticleSystemInstance*>& systems)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(server->BeginScene(), D3D_OK);
        renderer->Reset();
        for (ParticleSystemInstance* system : systems)
            renderer->Add(system);
        *Calls() = {};
        renderer->Render(&camera);
        server->EndScene();
        return ReadBackBuffer();
    }

    // Compares each colour channel with a tolerance of 3 for rounding and ignores alpha: an
    // expected 128 accepts 125 to 131.
    static bool Near(uint32_t pixel, int r, int g, int b)
    {
        auto close = [](uint32_t c, int e) { return static_cast<int>(c) >= e - 3 && static_cast<int>(c) <= e + 3; };
        return close((pixel >> 16) & 0xFF, r) && close((pixel >> 8) & 0xFF, g) && close(pixel & 0xFF, b);
    }

    Camera camera;
    std::unique_ptr<ParticleRenderer> renderer;
    SpriteMaterial additive, alpha, opaque;
};

TEST_F(ParticleRendererTest, EachBuilderDrawsItsQuadFacingTheCamera)
{
    additive.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    struct Case {
        const char* name;
        bool billboard, oriented;
    };
    for (const Case& c : {Case{"screen", true, false}, Case{"direction", false, true}, Case{"camera", false, false}}) {
        TestSystem system(4, &additive, c.billboard, c.oriented);
        system.Add(Vec3{0, 0, 10}, 2.0f, 0xFF2000FF);
        const std::vector<uint32_t> pixels = Draw({&system});
        ASSERT_FALSE(pixels.empty());
        // Additive over black leaves the particle's own colour. A quad wound the wrong way would
        // be culled and leave the centre black.
        EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), 255, 32, 0)) << c.name << std::hex << " "
                                                                             << Pixel(pixels, 32, 32);
        // The corner has to stay black, or a quad that fills the whole target would pass as well.
        EXPECT_TRUE(Near(Pixel(pixels, 2, 2), 0, 0, 0)) << c.name;
        EXPECT_EQ(renderer->GetLastDrawCount(), 1) << c.name;
    }
}

TEST_F(ParticleRendererTest, SevenThousandParticlesFlushInThreeBatches)
{
    additive.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    TestSystem system(7001, &additive);
    // The x positions repeat every 100 particles, from -0.5 to 0.49, so 70 quads share each place.
    // A quad adds 1 to each channel; four places that overlap the centre already give 280, which
    // saturates at 255.
    for (int i = 0; i < 7000; ++i)
        system.Add(Vec3{static_cast<float>(i % 100) * 0.01f - 0.5f, 0, 10}, 0.6f, 0x010101FF);
    const std::vector<uint32_t> pixels = Draw({&system});
    EXPECT_EQ(renderer->GetLastQuadCount(), 7000);
    EXPECT_EQ(renderer->GetLastDrawCount(), 3);
    EXPECT_EQ(Calls()->draws, 3u);
    // Three batches need at least three locks; how they divide between discarding and not
    // overwriting is left open.
    EXPECT_GT(Calls()->discardLocks + Calls()->noOverwriteLocks, 2u);
    // 7,000 faint quads add up where they overlap.
    EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), 255, 255, 255)) << std::hex << Pixel(pixels, 32, 32);
}

TEST_F(ParticleRendererTest, StatesChangeOnlyBetweenSystemsOfDifferentMaterials)
{
    additive.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    alpha.m_iBlendMode = SPRITE_BLEND_ALPHA;
    TestSystem a(4, &additive), b(4, &additive), c(4, &alpha);
    for (TestSystem* s : {&a, &b, &c})
        s->Add(Vec3{0, 0, 10}, 1.0f, 0xFFFFFFFF);
    Draw({&a});
    // The baseline holds the state calls of a render with one system, so the later checks count
    // just what a second system adds.
    const uint32_t one = Calls()->setRenderState;
    Draw({&a, &b});
    EXPECT_EQ(Calls()->setRenderState, one);
    // Sharing a material saves the state calls but does not merge the systems: they still take a
    // draw each.
    EXPECT_EQ(renderer->GetLastDrawCount(), 2);
    Draw({&a, &c});
    EXPECT_EQ(Calls()->setRenderState, one + 2);  // source and destination blend
}

TEST_F(ParticleRendererTest, OpaqueSwitchesBlendingOffAndTheNextModeOnAgain)
{
    opaque.m_iBlendMode = SPRITE_BLEND_OPAQUE;
    alpha.m_iBlendMode = SPRITE_BLEND_ALPHA;
    TestSystem green(4, &opaque), red(4, &alpha);
    green.Add(Vec3{0, 0, 10}, 3.0f, 0x00FF0000);  // alpha 0: opaque anyway
    red.Add(Vec3{0, 0, 10}, 3.0f, 0xFF000080);
    const std::vector<uint32_t> pixels = Draw({&green, &red});
    // Alpha 128 of 255 weighs the red by about 0.502: 255 x 0.502 = 128 red, and 255 x 0.498 = 127
    // of the green below it remains.
    EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), 128, 127, 0)) << std::hex << Pixel(pixels, 32, 32);
    // Starts at the opposite of the expected value, so a query that writes nothing cannot pass.
    // The second query likewise starts from FALSE and expects TRUE.
    DWORD value = TRUE;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
    dev->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(TRUE));
}

TEST_F(ParticleRendererTest, QueueTakesSystemsWithParticlesUpToItsCapacity)
{
    std::vector<std::unique_ptr<TestSystem>> systems;
    // One system more than the queue holds, each with one particle, so the last Add has to be
    // refused.
    for (int i = 0; i < PARTICLE_QUEUE_CAPACITY + 1; ++i) {
        systems.push_back(std::make_unique<TestSystem>(2, &additive));
        systems.back()->Add(Vec3{0, 0, 10}, 1.0f, 0xFFFFFFFF);
    }
    TestSystem empty(2, &additive);
    renderer->Reset();
    // Added while the queue is still empty, so it can be turned away just for having no particles,
    // not for lack of room.
    renderer->Add(&empty);
    for (auto& system : systems)
        renderer->Add(system.get());
    EXPECT_EQ(renderer->GetQueueCount(), PARTICLE_QUEUE_CAPACITY);
    renderer->Reset();
    EXPECT_EQ(renderer->GetQueueCount(), 0);
}

}  // namespace
