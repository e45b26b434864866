// The state cache: a call that changes nothing reaches the device not at all,
// and the frame statistics count only what reached it.
#include "RenderTestSupport.h"

#include "RenderSystem/IndexPool.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

using namespace Vask;

namespace RenderTest {
namespace {

using StateCacheTest = RenderServerTest;

// Sends state through the render server and compares the device call counters and frame statistics
// with the number of real changes. The first test zeroes the counters inside a scene and reads
// them after each group of calls, so later totals build on earlier ones. A second scene then
// checks the reset statistics and the forgotten cache. The filter test reads sampler states back
// from the device, and the name test needs no device.
TEST_F(StateCacheTest, RedundantSetsReachTheDeviceOnce)
{
    OpenWindowed();
    IDirect3DTexture9* d3dTexture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &d3dTexture, nullptr), D3D_OK);
    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->Attach(d3dTexture));
    // The wrapper must hold its own reference from here on, because the test gives up the one from
    // CreateTexture and still binds the texture below.
    d3dTexture->Release();
    ASSERT_TRUE(server->CreatePools());
    VertexFormat* format = server->FindVertexFormat(2);

    server->BeginScene();
    Gfx::DeviceCallCounts* calls = Calls();
    *calls = {};

    // The device starts with lighting and depth on; the cache read them.
    server->SetLighting(true);
    server->SetZEnable(true);
    EXPECT_EQ(calls->setRenderState, 0u);
    for (int i = 0; i < 3; ++i) {
        server->SetLighting(false);
        server->SetZWrite(false);
        server->SetZEnable(false);
    }
    // Nine calls, three real changes: lighting, depth write and depth test each go off in the
    // first pass, and the other two passes match the cache.
    EXPECT_EQ(calls->setRenderState, 3u);

    for (int i = 0; i < 3; ++i) {
        server->SetTexture(0, texture);
        server->SetTexture(1, texture);
    }
    EXPECT_EQ(calls->setTexture, 2u);
    server->SetTexture(1, nullptr);
    server->SetTexture(1, nullptr);
    EXPECT_EQ(calls->setTexture, 3u);
    // Three SetTexture calls reached the device, but unbinding with null isn't counted as a
    // texture, so the statistic stays at 2.
    EXPECT_EQ(server->GetFrameStats()->textures, 2);

    D3DVIEWPORT9 viewport = server->GetViewport();
    server->SetViewport(&viewport);
    EXPECT_EQ(calls->setViewport, 0u);
    viewport.Width = 32;
    server->SetViewport(&viewport);
    server->SetViewport(&viewport);
    EXPECT_EQ(calls->setViewport, 1u);
    D3DVIEWPORT9 device{};
    dev->GetViewport(&device);
    EXPECT_EQ(device.Width, 32u);

    for (int i = 0; i < 3; ++i) {
        server->SetVertexFormat(format);
        server->SetStreamSource(0, server->GetDynamicVertexPool()->GetBuffer(), 0, 24);
        server->SetIndices(server->GetDynamicIndexPool()->GetBuffer());
        server->SetVertexShader(nullptr);
        server->SetPixelShader(nullptr);
    }
    EXPECT_EQ(calls->setVertexDeclaration, 1u);
    EXPECT_EQ(calls->setStreamSource, 1u);
    EXPECT_EQ(calls->setIndices, 1u);
    EXPECT_EQ(calls->setVertexShader, 0u);
    EXPECT_EQ(calls->setPixelShader, 0u);
    server->SetStreamSource(0, server->GetDynamicVertexPool()->GetBuffer(), 0, 32);  // another stride
    EXPECT_EQ(calls->setStreamSource, 2u);
    const FrameStats& stats = *server->GetFrameStats();
    // The counter goes up for each stream change sent, not for each distinct buffer: the same
    // buffer with stride 24 and then 32 counts twice.
    EXPECT_EQ(stats.vertexBuffers, 2);
    EXPECT_EQ(stats.indexBuffers, 1);
    EXPECT_EQ(stats.vertexShaders, 0);

    // Transforms are always sent.
    server->SetTransform(D3DTS_WORLD, nullptr);
    server->SetTransform(D3DTS_WORLD, nullptr);
    EXPECT_EQ(calls->setTransform, 2u);
    server->EndScene();

    // A new frame starts the statistics again; a restore forgets the cache.
    server->BeginScene();
    EXPECT_EQ(server->GetFrameStats()->textures, 0);
    server->RestoreStates();
    *calls = {};
    server->SetTexture(0, texture);
    server->SetVertexFormat(format);
    // Stage 0 still held this texture when the first scene ended, so without the restore the call
    // would have been dropped and the count would be 0.
    EXPECT_EQ(calls->setTexture, 1u);
    EXPECT_EQ(calls->setVertexDeclaration, 1u);
    server->EndScene();

    // A texture that goes away leaves the cache, so a new object at the same
    // place is bound again.
    texture->Release();
    EXPECT_EQ(server->GetStageTexture(0), nullptr);
}

TEST_F(StateCacheTest, TextureFilterModesFollowTheCapabilities)
{
    OpenWindowed();
    struct Case {
        int32_t mode;
        DWORD mag, min, mip;
    };
    const Case cases[] = {
        {0, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
        {1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT},
        {2, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
    };
    for (const Case& c : cases) {
        // The last argument is a bit mask of stages: with all bits set, stages 0 and 7 both
        // change, while the value 2 further down has only bit 1, so stage 1 changes and stage 2
        // stays linear.
        server->SetTextureFilter(c.mode, 4, 0xFFFFFFFFu);
        for (DWORD stage : {0u, 7u}) {
            DWORD value = 0;
            dev->GetSamplerState(stage, D3DSAMP_MAGFILTER, &value);
            EXPECT_EQ(value, c.mag) << c.mode;
            dev->GetSamplerState(stage, D3DSAMP_MINFILTER, &value);
            EXPECT_EQ(value, c.min) << c.mode;
            dev->GetSamplerState(stage, D3DSAMP_MIPFILTER, &value);
            EXPECT_EQ(value, c.mip) << c.mode;
        }
    }
    // Only the stages asked for change.
    server->SetTextureFilter(0, 4, 2);
    DWORD value = 0;
    dev->GetSamplerState(1, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));
    dev->GetSamplerState(2, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_LINEAR));
    // Anisotropy is sent once while it stays the same.
    server->SetTextureFilter(3, 4, 0xFFFFFFFFu);
    *Calls() = {};
    server->SetTextureFilter(3, 4, 1);
    // Stage 0 already has these filters, yet mag, min and mip are sent again, which makes three; a
    // fourth call would mean the unchanged anisotropy of 4 was sent too.
    EXPECT_EQ(Calls()->setSamplerState, 3u);
}

TEST(StateNames, EnumeratorsByNameOthersByNumber)
{
    EXPECT_STREQ(RenderServer::GetRenderStateName(D3DRS_ZENABLE), "D3DRS_ZENABLE");
    EXPECT_STREQ(RenderServer::GetRenderStateName(D3DRS_BLENDOPALPHA), "D3DRS_BLENDOPALPHA");
    EXPECT_STREQ(RenderServer::GetSamplerStateName(D3DSAMP_ADDRESSU), "D3DSAMP_ADDRESSU");
    EXPECT_STREQ(RenderServer::GetSamplerStateName(D3DSAMP_DMAPOFFSET), "D3DSAMP_DMAPOFFSET");
    EXPECT_STREQ(RenderServer::GetTextureStageStateName(D3DTSS_CONSTANT), "D3DTSS_CONSTANT");
    // No enumerator has the value 5 or 99 here, so the number itself comes back as decimal text.
    EXPECT_STREQ(RenderServer::GetRenderStateName(5), "5");
    EXPECT_STREQ(RenderServer::GetTextureStageStateName(99), "99");
}

}  // namespace
}  // namespace RenderTest
