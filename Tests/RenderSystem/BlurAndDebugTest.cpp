// The blur post-process and the debug shapes, drawn and read back.
#include "RenderTestSupport.h"

#include "Core/BoundingBox.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/BlurPostProcess.h"
#include "RenderSystem/DebugDraw.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

using namespace Vask;

namespace RenderTest {
namespace {

// Draws blur passes from a small source into a target of the same size, so one target pixel
// corresponds to one source texel and the taps can be checked one by one.
class BlurTest : public RenderServerTest {
protected:
    static constexpr int SIZE = 16;

    void SetUp() override
    {
        RenderServerTest::SetUp();
        // The shader sources of the game's data.
        VFS_AddUserFolder(VASK_SOURCE_DIR "/Data");
        // The aliases have to be set before a test creates the blur, whose shaders are looked up
        // through them; one test points "ps" elsewhere to make that fail.
        root->SetPathAlias("ps", VASK_SOURCE_DIR "/Data/Shaders/PS/");
        root->SetPathAlias("vs", VASK_SOURCE_DIR "/Data/Shaders/VS/");
        OpenWindowed();
        ASSERT_TRUE(server->CreatePools());  // the screen quad comes with the pools
        // With depth test and culling off, neither the depth buffer nor the winding of the screen
        // quad can hide a pass.
        server->SetZEnable(false);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    // A SIZE x SIZE source, black with one white texel.
    Texture* DotSource(int x, int y)
    {
        // The picture is made on the device, saved as a DDS file and loaded again through the
        // server, because the blur takes the server's Texture. The caller has to release the
        // result.
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(dev->CreateTexture(SIZE, SIZE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        for (int row = 0; row < SIZE; ++row) {
            // Rows are located by the pitch, which may be larger than SIZE * 4 bytes.
            auto* pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch);
            for (int column = 0; column < SIZE; ++column)
                pixels[column] = (row == y && column == x) ? 0xFFFFFFFFu : 0xFF000000u;
        }
        texture->UnlockRect(0);
        const std::string path = scratch->File("dot.dds");
        EXPECT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, texture, nullptr), D3D_OK);
        texture->Release();
        return server->LoadTexture("test:dot.dds<mips=none>");
    }

    // A render target cannot normally be locked, so it is copied to a system memory surface of the
    // same size and format. The rows are then packed without padding: pixel (x, y) is at y * SIZE
    // + x.
    std::vector<uint32_t> ReadTarget(RenderTarget* target)
    {
        std::vector<uint32_t> pixels(SIZE * SIZE);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(dev->GetRenderTargetData(target->GetColourSurface(), copy), D3D_OK);
        D3DLOCKED_RECT locked{};
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        for (int row = 0; row < SIZE; ++row)
            std::memcpy(&pixels[row * SIZE], static_cast<const uint8_t*>(locked.pBits) + row * locked.Pitch, SIZE * 4);
        copy->UnlockRect();
        copy->Release();
        return pixels;
    }

    // The green channel of a pixel (the source is grey, so any channel serves).
    static int Level(const std::vector<uint32_t>& pixels, int x, int y) { return (pixels[y * SIZE + x] >> 8) & 0xFF; }
};

TEST_F(BlurTest, OffsetsOfAPassFollowTheDirection)
{
    float offsets[16];
    // Direction 1 moves the taps along x only, by -1, -2, +1 and +2 texels from the half-texel
    // point h; y stays at h. Each tap takes four floats, the last two of them 0.
    BlurPostProcess::PassOffsets(1.0f, 0, 1, 256.0f, 256.0f, offsets);
    const float h = 0.5f / 256.0f, d = 1.0f / 256.0f;
    const float xs[4] = {h - d, h - 2 * d, h + d, h + 2 * d};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(offsets[i * 4], xs[i]) << i;
        EXPECT_FLOAT_EQ(offsets[i * 4 + 1], h) << i;
        EXPECT_EQ(offsets[i * 4 + 2], 0.0f);
        EXPECT_EQ(offsets[i * 4 + 3], 0.0f);
    }
    // Direction 0 is diagonal, and each axis uses its own size: tap 0 lies at (0.5 - 2) / 64 and
    // (0.5 - 2) / 32, while tap 3 has +2 in x and -2 in y.
    BlurPostProcess::PassOffsets(2.0f, 0, 0, 64.0f, 32.0f, offsets);
    EXPECT_FLOAT_EQ(offsets[0], 0.5f / 64 - 2.0f / 64);
    EXPECT_FLOAT_EQ(offsets[1], 0.5f / 32 - 2.0f / 32);
    EXPECT_FLOAT_EQ(offsets[13], 0.5f / 32 - 2.0f / 32);
    EXPECT_FLOAT_EQ(offsets[12], 0.5f / 64 + 2.0f / 64);
}

TEST_F(BlurTest, PassesSpreadATexelOverItsTapsAndRegisterOnce)
{
    server->CreateBlurPostProcess();
    auto* blur = static_cast<BlurPostProcess*>(server->FindPostProcess(POST_PROCESS_BLUR));
    ASSERT_NE(blur, nullptr) << "the blur shaders did not build";
    EXPECT_EQ(blur->GetType(), RESOURCE_POST_PROCESS);
    EXPECT_EQ(blur->m_fRadius, 0.5f);
    Texture* source = DotSource(8, 8);
    ASSERT_NE(source, nullptr);
    auto* target = new RenderTarget();
    ASSERT_TRUE(target->Create(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, MakeCode("BLR1")));

    struct Case {
        int32_t direction;
        std::vector<std::pair<int, int>> lit;  // each a quarter of the white texel
    };
    // A pixel lights up when one of its taps hits the white texel at (8, 8). Pixel (7, 8) does so
    // in direction 1 through its tap at +1. The centre stays black, because no tap has offset 0.
    const Case cases[] = {
        {1, {{6, 8}, {7, 8}, {9, 8}, {10, 8}}},
        {2, {{8, 6}, {8, 7}, {8, 9}, {8, 10}}},
        {0, {{7, 7}, {9, 7}, {7, 9}, {9, 9}}},
    };
    Gfx::DeviceCallCounts* calls = Calls();
    server->BeginScene();
    blur->Begin();
    bool firstPass = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        server->SetRenderTarget(target, true);
        // Clear works on the bound target, so it has to follow SetRenderTarget; otherwise the
        // light of the previous pass would remain.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        blur->SetParams(1.0f, 0);
        blur->m_iDirection = c.direction;
        *calls = {};
        blur->DrawPass(source, SIZE, SIZE);
        // The source is bound to the four samplers on the first pass only.
        EXPECT_EQ(calls->setTexture, firstPass ? 4u : 0u);
        EXPECT_EQ(calls->draws, 1u);
        firstPass = false;
        server->SetRenderTarget(nullptr, false);
        const std::vector<uint32_t> pixels = ReadTarget(target);
        int litCount = 0;
        for (int y = 0; y < SIZE; ++y) {
            for (int x = 0; x < SIZE; ++x) {
                const int level = Level(pixels, x, y);
                const bool expected =
                    std::find(c.lit.begin(), c.lit.end(), std::make_pair(x, y)) != c.lit.end();
                if (expected) {
                    // A quarter of 255 is 63.75; the tolerance of 1 allows for rounding on the
                    // device.
                    EXPECT_NEAR(level, 64, 1) << x << "," << y;
                    ++litCount;
                } else {
                    EXPECT_EQ(level, 0) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(litCount, 4);
    }
    blur->End();
    DWORD address = 0;
    // End must leave the last of the four samplers at wrap addressing.
    dev->GetSamplerState(3, D3DSAMP_ADDRESSU, &address);
    EXPECT_EQ(address, static_cast<DWORD>(D3DTADDRESS_WRAP));
    // All three passes together set each shader only once.
    EXPECT_EQ(server->GetFrameStats()->vertexShaders, 1);
    EXPECT_EQ(server->GetFrameStats()->pixelShaders, 1);

    // Apply does a whole pass: the same diagonal taps without the half texel.
    server->SetRenderTarget(target, true);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    blur->Apply(source, SIZE, SIZE);
    server->SetRenderTarget(nullptr, false);
    server->EndScene();
    const std::vector<uint32_t> applied = ReadTarget(target);
    // Without the half texel the taps may fall between texels, so the light is looked for in two
    // neighbouring pixels and no exact level is expected.
    EXPECT_GT(Level(applied, 7, 7) + Level(applied, 8, 8), 0);

    // Registering another post-process under the id releases the old one once.
    ++blur->m_iRefCount;  // a user holds it
    server->RegisterPostProcess(POST_PROCESS_BLUR, nullptr);
    EXPECT_EQ(server->FindPostProcess(POST_PROCESS_BLUR), nullptr);
    // The count is 0 although the test still holds the object: zero stands for one remaining
    // holder, and the Release below gives that one up.
    EXPECT_EQ(blur->m_iRefCount, 0);
    static_cast<RefObject*>(blur)->Release();
    target->Release();
    source->Release();
}

TEST_F(BlurTest, BlurWithoutItsShadersIsNotRegistered)
{
    // The scratch folder holds no pixel shader source, so only that half of the blur fails to
    // build.
    root->SetPathAlias("ps", (scratch->Path() + "/").c_str());
    server->CreateBlurPostProcess();
    EXPECT_EQ(server->FindPostProcess(POST_PROCESS_BLUR), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: File <"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Can't find/compile pixel shader <ps:PostProcessBlur.psh>"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to initialize blur post process interface"));
    EXPECT_EQ(server->GetRefCount(), 0);  // the shader it made let the server go
}

// ---------------------------------------------------------------------------

class DebugDrawTest : public FlatDrawingTest {
protected:
    // Measures in bytes how far a draw call moves the dynamic pool. The difference is right only
    // while the ring does not start over in between. A plain function pointer is taken, so the
    // lambdas cannot capture anything.
    int32_t RingAfter(void (*draw)())
    {
        const int32_t before = server->GetDynamicVertexPool()->GetRingPosition();
        draw();
        return server->GetDynamicVertexPool()->GetRingPosition() - before;
    }

    // Compares exactly, without a tolerance: the shapes have to set the identity again, not undo
    // their matrix by calculation.
    bool WorldIsIdentity()
    {
        D3DMATRIX world{};
        dev->GetTransform(D3DTS_WORLD, &world);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (world.m[r][c] != (r == c ? 1.0f : 0.0f))
                    return false;
        return true;
    }
};

constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t YELLOW = 0xFFFFFF00;

TEST_F(DebugDrawTest, ShapesUseTheirFixedVertexCountsAndDraw)
{
    server->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const int32_t stride = static_cast<int32_t>(sizeof(ImmediateVertex));
    // A vertex takes 24 bytes, so the sphere uses 480 * 24 = 11520 bytes, a cylinder 160 * 24 =
    // 3840 and a ray 48.
    EXPECT_EQ(RingAfter([] { DebugDrawSphere(Vec3{0, 0, 0}, WHITE, 0.5f); }), 480 * stride);
    EXPECT_EQ(RingAfter([] { DebugDrawCylinderY(Vec3{0, 0, 0}, YELLOW, 1.0f, 0.25f); }), 160 * stride);
    EXPECT_EQ(RingAfter([] { DebugDrawCylinderX(Vec3{0, 0, 0}, YELLOW, 0.5f, 0.1f); }), 160 * stride);
    EXPECT_EQ(RingAfter([] { DebugDrawCylinderZ(Vec3{0, 0, 0}, YELLOW, 0.5f, 0.1f); }), 160 * stride);
    EXPECT_EQ(RingAfter([] { DebugDrawRay(Vec3{-1, -0.75f, 0.5f}, Vec3{1, 0, 0}, WHITE, 2.0f); }), 2 * stride);
    server->EndScene();
    // Positions map to pixels as (x + 1) * 32 and (1 - y) * 32: x = -0.25 gives column 24, and y =
    // -0.75 gives row 56.
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    // The sphere's equator and the meridian that faces the viewer.
    EXPECT_TRUE(NearPixel(pixels, 20, 32, WHITE));
    EXPECT_TRUE(NearPixel(pixels, 44, 32, WHITE));
    // The upright cylinder's sides at x = +-0.25, from y -0.5 to 0.5.
    EXPECT_TRUE(NearPixel(pixels, 24, 22, YELLOW));
    EXPECT_TRUE(NearPixel(pixels, 40, 42, YELLOW));
    // The ray at y = -0.75 across the whole width.
    EXPECT_TRUE(NearPixel(pixels, 3, 56, WHITE));
    EXPECT_TRUE(NearPixel(pixels, 60, 56, WHITE));
    // Two points away from every shape must keep the clear colour.
    EXPECT_EQ(pixels[2 * WIDTH + 2], 0xFF000000u);
    EXPECT_EQ(pixels[60 * WIDTH + 30], 0xFF000000u);
}

TEST_F(DebugDrawTest, TransformedShapesLeaveTheWorldAtIdentity)
{
    Matrix world;
    world.SetTranslationXYZ(0.5f, 0.5f, 0.0f);
    server->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The centre (0.5, 0.5) maps to pixel (48, 16); a radius of 0.25 is 8 pixels, which puts the
    // top at row 8.
    DebugDrawTransformedSphere(world, WHITE, 0.25f);
    EXPECT_TRUE(WorldIsIdentity());
    DebugDrawTransformedCylinderZ(world, WHITE, 0.25f, 0.25f);
    EXPECT_TRUE(WorldIsIdentity());
    world.SetTranslationXYZ(-0.5f, -0.5f, 0.0f);
    // The vector gives full edge lengths: a centre at -0.5 and a size of 0.5 put the left and
    // bottom edges at -0.75.
    DebugDrawTransformedBox(world, Vec3{0.5f, 0.5f, 0.5f}, YELLOW);
    EXPECT_TRUE(WorldIsIdentity());

    // While another primitive is open the box draws nothing, but the world
    // matrix is still set and reset.
    ASSERT_NE(server->BeginPrimitive(D3DPT_LINELIST, 2), nullptr);
    // An unchanged ring position shows that the refused box took no vertices from the pool.
    const int32_t ring = server->GetDynamicVertexPool()->GetRingPosition();
    DebugDrawTransformedBox(world, Vec3{1, 1, 1}, WHITE);
    EXPECT_EQ(server->GetDynamicVertexPool()->GetRingPosition(), ring);
    EXPECT_TRUE(WorldIsIdentity());
    *Calls() = {};
    EXPECT_EQ(server->EndPrimitive(-1), D3D_OK);  // no vertices: nothing drawn
    EXPECT_EQ(Calls()->draws, 0u);
    server->EndScene();

    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(NearPixel(pixels, 48, 8, WHITE));     // the sphere's top at (0.5, 0.75)
    EXPECT_TRUE(NearPixel(pixels, 8, 40, YELLOW));    // the box's left edge at x = -0.75
    EXPECT_TRUE(NearPixel(pixels, 16, 56, YELLOW));   // its bottom edge at y = -0.75
    EXPECT_EQ(pixels[32 * WIDTH + 32], 0xFF000000u);
}

TEST_F(DebugDrawTest, ImmediatePrimitivesCountTheirVertices)
{
    server->BeginScene();
    // The 8 is a capacity, not a count: EndPrimitive(-1) draws as many vertices as were really
    // added.
    ImmediateVertex* vertices = server->BeginPrimitive(D3DPT_LINELIST, 8);
    ASSERT_NE(vertices, nullptr);
    for (int i = 0; i < 7; ++i)
        server->AddVertex(-1.0f + 0.25f * i, 0.0f, 0.5f, WHITE, 0, 0);
    *Calls() = {};
    // The odd seventh vertex has no partner and is left out; 7 / 2 gives 3 lines, sent in a single
    // draw call.
    EXPECT_EQ(server->EndPrimitive(-1), D3D_OK);  // 7 vertices: 3 lines
    EXPECT_EQ(Calls()->draws, 1u);
    // Vertices beyond the capacity are dropped.
    ASSERT_NE(server->BeginPrimitive(D3DPT_POINTLIST, 2), nullptr);
    for (int i = 0; i < 5; ++i)
        server->AddVertex(0, 0, 0.5f, WHITE, 0, 0);
    EXPECT_EQ(server->EndPrimitive(-1), D3D_OK);
    // A capacity larger than the dynamic pool is refused with a warning.
    capture->log.lines.clear();
    // 100000 vertices of 24 bytes make the 2400000 bytes named in the warning.
    EXPECT_EQ(server->BeginPrimitive(D3DPT_LINELIST, 100000), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Dynamic vertex request of 2400000 bytes does not fit"));
    // A refused request must not leave a primitive open, or the next BeginPrimitive would be
    // blocked.
    EXPECT_FALSE(server->IsPrimitiveOpen());
    server->EndScene();
}

TEST_F(DebugDrawTest, AnUnknownPrimitiveTypeStopsTheProgram)
{
    // This style starts the test program anew for the child process instead of only forking, which
    // matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process only, so the server of this process is not affected. The
    // value 7 lies just above the D3D9 primitive types, which run from 1 to 6. The child must exit
    // with code 255 and print the given text to its error output.
    EXPECT_EXIT(
        {
            ResetSecondaryLogSink();
            server->BeginPrimitive(static_cast<D3DPRIMITIVETYPE>(7), 3);
            server->AddVertex(0, 0, 0, WHITE, 0, 0);
            server->EndPrimitive(-1);
        },
        testing::ExitedWithCode(255), "0 && \"Not implemented\"");
}

}  // namespace
}  // namespace RenderTest
