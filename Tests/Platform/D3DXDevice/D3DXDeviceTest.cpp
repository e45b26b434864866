// D3DX with a device: compiled and assembled shaders drawing through the
// device, textures made from image files, surface copies and saved files.
#include "Platform/Graphics/D3DX/D3DX9.h"
#include "Platform/Graphics/D3DX/Image.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/DeviceEnvironment.h"
#include "Platform/TestRef.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;
namespace F = Vask::D3DX::ImageFormat;

// Side of the square back buffer in pixels. BackBufferPixel makes its copy with the same size,
// which GetRenderTargetData requires.
constexpr UINT SIZE = 16;

using VaskTest::Ref;

// GoogleTest takes ownership of the environment, so nothing here deletes it. The registration runs
// during static initialisation, before the tests start, and the pointer is kept so that SetUp can
// reach the device.
auto* const g_environment = static_cast<VaskTest::DeviceEnvironment*>(::testing::AddGlobalTestEnvironment(
    new VaskTest::DeviceEnvironment("d3dx tests", VaskTest::WindowedParameters(SIZE, SIZE))));

// The tests share the environment's device, so state left bound by one is seen by the next. That
// is why they unbind shaders and textures and put the render target back. The pointer is borrowed
// and is not released here.
class D3DXDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev = g_environment->device;
        // A fatal failure in SetUp keeps the test body from running, so the tests can use dev
        // without checking it.
        ASSERT_NE(dev, nullptr);
    }
    IDirect3DDevice9* dev = nullptr;
};

// The back buffer's pixel as A8R8G8B8.
uint32_t BackBufferPixel(IDirect3DDevice9* dev, UINT x, UINT y)
{
    // The checks are EXPECT because ASSERT needs a function that returns void. The back buffer is
    // read through a copy in system memory, since GetRenderTargetData is the way to bring render
    // target contents to the CPU.
    Ref<IDirect3DSurface9> back;
    EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Ref<IDirect3DSurface9> copy;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(dev->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t pixel = 0;
    // Rows are Pitch bytes apart, which may be more than SIZE * 4, so the offset must use the
    // pitch and not the width.
    std::memcpy(&pixel, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
    copy->UnlockRect();
    return pixel;
}

// The layout is repeated by the vertex declaration in DrawQuad: position at byte 0, texture
// coordinates at byte 16, 24 bytes in total as the stride. Changing a field means changing both.
struct QuadVertex {
    float x, y, z, w;
    float u, v;
};

// Draws a quad over the whole target with the shaders bound.
void DrawQuad(IDirect3DDevice9* dev)
{
    static const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // Corners are given directly in clip space in strip order: top left, top right, bottom left,
    // bottom right. Two triangles then cover the target, with texture coordinate (0, 0) at the top
    // left.
    const QuadVertex quad[4] = {
        {-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0}, {-1, -1, 0.5f, 1, 0, 1}, {1, -1, 0.5f, 1, 1, 1}};
    dev->SetVertexDeclaration(declaration);
    // Without culling the winding of the strip does not matter, and without a depth test nothing
    // left in the depth buffer can hide the quad.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    // EXPECT and not ASSERT, so that a failed draw still reaches EndScene and does not leave the
    // scene open for the next test.
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex)), D3D_OK);
    dev->EndScene();
}

// Makes a vertex and a pixel shader from their compiled or assembled code.
void CreateShaders(IDirect3DDevice9* dev, ID3DXBuffer* vsCode, ID3DXBuffer* psCode, Ref<IDirect3DVertexShader9>& vs,
                   Ref<IDirect3DPixelShader9>& ps)
{
    // Compile and Assemble return null when they produce no code, so this stops before the pointer
    // is used. An ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(vsCode, nullptr);
    ASSERT_NE(psCode, nullptr);
    ASSERT_EQ(dev->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps), D3D_OK);
}

// Clears the target and draws the quad with these shaders, then unbinds them.
void DrawWithShaders(IDirect3DDevice9* dev, IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps)
{
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    // Clears to transparent black, so a draw that had no effect cannot pass for the expected
    // colours.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawQuad(dev);
    // Runs even if DrawQuad gave up early, because its fatal failures return only from DrawQuad.
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
}

// The caller receives a reference to the code buffer and one to the constant table and has to
// release both. The tests hold the code in a Ref and release the table by hand.
LPD3DXBUFFER Compile(const char* source, const char* entry, const char* profile, LPD3DXCONSTANTTABLE* table)
{
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    const HRESULT hr = D3DXCompileShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, entry,
                                         profile, 0, &code, &errors, table);
    // The error text must be printed before the buffer is released below. The code is returned
    // even after a failure, so the null check in CreateShaders ends the test.
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) {
        errors->Release();
    }
    return code;
}

// Like Compile but without entry point, profile or constant table: the source names its own
// version and addresses registers by number.
LPD3DXBUFFER Assemble(const char* source)
{
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0, &code,
                                          &errors);
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) {
        errors->Release();
    }
    return code;
}

// Asks the constant table where the compiler placed a variable, so the tests need not assume a
// register. The count goes in as the capacity of desc, one entry. The description starts zeroed,
// so a failed lookup is reported by name.
UINT RegisterOf(ID3DXConstantTable* table, const char* name)
{
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    EXPECT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, name), &desc, &count), D3D_OK) << name;
    return desc.RegisterIndex;
}

// Builds the input files of the loading tests in memory, so they need no image files on disk.
std::vector<uint8_t> Dds(const Image& image)
{
    std::vector<uint8_t> file;
    EXPECT_TRUE(SaveImageToMemory(image, IMAGE_FILE_DDS, file));
    return file;
}

// A texture of one level made from a file in memory as it is, unfiltered.
void TextureFromFile(IDirect3DDevice9* dev, const std::vector<uint8_t>& file, Ref<IDirect3DTexture9>& texture)
{
    // Default sizes and an unknown format mean taking them from the file. One level and no filter
    // keep the texels from being resampled.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3D_OK);
}

// Goes through float RGBA and EncodeSurface, so a single ARGB colour can fill any format the
// encoder supports.
Image FlatImage(uint32_t format, uint32_t width, uint32_t height, uint32_t argb)
{
    Image image;
    image.Allocate(format, IMAGE_TEXTURE, width, height, 1, 1, 1);
    FloatImage pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    // Spreads the packed colour into channels from 0 to 1. For 0xFF6699CC that gives 0x66 / 255 =
    // 0.4, then 0.6, 0.8 and alpha 1.
    for (size_t i = 0; i < pixels.rgba.size(); i += 4) {
        pixels.rgba[i + 0] = ((argb >> 16) & 0xFF) / 255.0f;
        pixels.rgba[i + 1] = ((argb >> 8) & 0xFF) / 255.0f;
        pixels.rgba[i + 2] = (argb & 0xFF) / 255.0f;
        pixels.rgba[i + 3] = (argb >> 24) / 255.0f;
    }
    ImageSurface& s = image.Surface(0, 0);
    EXPECT_TRUE(EncodeSurface(format, pixels, s.bits.data(), s.rowPitch, s.slicePitch, false));
    return image;
}

// Follows compiled HLSL from source to pixel: constants go to registers looked up in the tables,
// the texture to the stage the sampler names. Writing through *(&vsCode) stores the returned
// pointer straight into the Ref's slot, as an output parameter would.
TEST_F(D3DXDeviceTest, CompiledShadersDrawWithConstantsSetByRegister)
{
    LPD3DXCONSTANTTABLE vsTable = nullptr;
    LPD3DXCONSTANTTABLE psTable = nullptr;
    Ref<ID3DXBuffer> vsCode;
    Ref<ID3DXBuffer> psCode;
    *(&vsCode) = Compile(R"(
float4x4 Transform;
float4 Offset : register(c7);
struct O { float4 p : POSITION; float2 uv : TEXCOORD0; float4 c : COLOR0; };
O VS(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    O o;
    o.p = mul(p, Transform);
    o.uv = uv;
    o.c = Offset;
    return o;
}
)",
                         "VS", "vs_2_0", &vsTable);
    *(&psCode) = Compile(R"(
sampler2D Tex : register(s1);
float4 Tint;
float4 PS(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR
{
    return tex2D(Tex, uv) * Tint + c;
}
)",
                         "PS", "ps_2_0", &psTable);
    Ref<IDirect3DVertexShader9> vs;
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_NO_FATAL_FAILURE(CreateShaders(dev, vsCode, psCode, vs, ps));

    // An identity transform in column-major registers, an offset, a tint.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix takes four registers, and the count is in registers, not floats. Transform has no
    // register in the source, so its place has to come from the table.
    ASSERT_EQ(dev->SetVertexShaderConstantF(RegisterOf(vsTable, "Transform"), identity, 4), D3D_OK);
    const float offset[4] = {0.2f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(dev->SetVertexShaderConstantF(RegisterOf(vsTable, "Offset"), offset, 1), D3D_OK);
    const float tint[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetPixelShaderConstantF(RegisterOf(psTable, "Tint"), tint, 1), D3D_OK);
    // The source binds Tex to s1, and the texture below is set on stage 1 to match; on another
    // stage the shader would not sample it.
    EXPECT_EQ(psTable->GetSamplerIndex("Tex"), 1u);

    // A 4 x 4 texture of (0.4, 0.6, 0.8, 1) from a DDS file, on stage 1.
    const std::vector<uint8_t> file = Dds(FlatImage(F::A8R8G8B8, 4, 4, 0xFF6699CCu));
    Ref<IDirect3DTexture9> texture;
    ASSERT_NO_FATAL_FAILURE(TextureFromFile(dev, file, texture));
    dev->SetTexture(1, texture);
    DrawWithShaders(dev, vs, ps);
    dev->SetTexture(1, nullptr);

    // 0.4 x 1 + 0.2 = 0.6, 0.6 x 0.5 = 0.3, 0.8 x 0 = 0, alpha 1.
    const uint32_t pixel = BackBufferPixel(dev, SIZE / 2, SIZE / 2);
    // 0.6 x 255 is 153, and 0.3 x 255 is 76.5, which may round either way; hence the tolerance of
    // 1.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 153, 1);
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 77, 1);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0, 1);
    EXPECT_EQ(pixel >> 24, 255u);
    vsTable->Release();
    psTable->Release();
}

// Sets integer and boolean constants with their own device calls and makes a colour channel depend
// on each, so a value that does not arrive shows up in its channel.
TEST_F(D3DXDeviceTest, IntAndBoolConstantsSetByRegisterReachTheShaders)
{
    LPD3DXCONSTANTTABLE vsTable = nullptr;
    LPD3DXCONSTANTTABLE psTable = nullptr;
    Ref<ID3DXBuffer> vsCode;
    Ref<ID3DXBuffer> psCode;
    *(&vsCode) = Compile(R"(
int Level;
struct O { float4 p : POSITION; float4 c : COLOR0; };
O VS(float4 p : POSITION)
{
    O o;
    o.p = p;
    o.c = float4(Level * 0.25, 0, 0, 0);
    return o;
}
)",
                         "VS", "vs_3_0", &vsTable);
    *(&psCode) = Compile(R"(
int Count : register(i3);
bool Blue;
float4 PS(float4 c : COLOR0) : COLOR
{
    float4 r = c;
    for (int i = 0; i < Count; i++) {
        r.y += 0.125;
    }
    r.z = Blue ? 1.0 : 0.0;
    r.w = 1;
    return r;
}
)",
                         "PS", "ps_3_0", &psTable);
    Ref<IDirect3DVertexShader9> vs;
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_NO_FATAL_FAILURE(CreateShaders(dev, vsCode, psCode, vs, ps));
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    // Blue has no fixed register, and its register set decides which device call applies, so the
    // set is checked before SetPixelShaderConstantB is used.
    ASSERT_EQ(psTable->GetConstantDesc(psTable->GetConstantByName(nullptr, "Blue"), &desc, &count), D3D_OK);
    EXPECT_EQ(desc.RegisterSet, D3DXRS_BOOL);
    EXPECT_EQ(RegisterOf(psTable, "Count"), 3u);

    const int level[4] = {2, 0, 0, 0};
    ASSERT_EQ(dev->SetVertexShaderConstantI(RegisterOf(vsTable, "Level"), level, 1), D3D_OK);
    const int loops[4] = {4, 0, 0, 0};
    // The literal 3 is register(i3) from the source, confirmed by the check on Count above.
    ASSERT_EQ(dev->SetPixelShaderConstantI(3, loops, 1), D3D_OK);
    const BOOL blue = TRUE;
    ASSERT_EQ(dev->SetPixelShaderConstantB(RegisterOf(psTable, "Blue"), &blue, 1), D3D_OK);
    DrawWithShaders(dev, vs, ps);

    // 2 x 0.25, 4 x 0.125, blue on.
    const uint32_t pixel = BackBufferPixel(dev, SIZE / 2, SIZE / 2);
    // Red and green both come to 0.5, which is 127.5 of 255, so 127 and 128 are both accepted.
    // Blue is exactly 1 and needs no tolerance.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 128, 1);
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 128, 1);
    EXPECT_EQ(pixel & 0xFF, 255u);
    vsTable->Release();
    psTable->Release();
}

// Draws with version 1.1 assembly: the pixel is the texture on stage 0 times the colour that the
// vertex shader copies from c3 to oD0.
TEST_F(D3DXDeviceTest, AssembledShadersDraw)
{
    Ref<ID3DXBuffer> vsCode;
    Ref<ID3DXBuffer> psCode;
    *(&vsCode) = Assemble("vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\nmov oD0, c3\n");
    *(&psCode) = Assemble("ps.1.1\ntex t0\nmul r0, t0, v0\n");
    Ref<IDirect3DVertexShader9> vs;
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_NO_FATAL_FAILURE(CreateShaders(dev, vsCode, psCode, vs, ps));
    const float color[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    dev->SetVertexShaderConstantF(3, color, 1);
    const std::vector<uint8_t> file = Dds(FlatImage(F::X8R8G8B8, 4, 4, 0xFF8040FFu));
    Ref<IDirect3DTexture9> texture;
    ASSERT_NO_FATAL_FAILURE(TextureFromFile(dev, file, texture));
    dev->SetTexture(0, texture);
    DrawWithShaders(dev, vs, ps);
    dev->SetTexture(0, nullptr);
    const uint32_t pixel = BackBufferPixel(dev, 3, 5);
    // Red is 0x80 x 1, green 0x40 x 0.5 = 0x20 and blue 0xFF x 1. Texture and colour are uniform,
    // so any pixel would do; this one lies off the centre.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 0x80, 1);
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 0x20, 1);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0xFF, 1);
}

TEST_F(D3DXDeviceTest, PixelShaderProfileFollowsTheCapabilities)
{
    D3DCAPS9 caps{};
    ASSERT_EQ(dev->GetDeviceCaps(&caps), D3D_OK);
    // The profile is derived from the device's capabilities, so ps_3_0 can only be expected once
    // the device is known to report at least 3.0.
    ASSERT_GE(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_STREQ(D3DXGetPixelShaderProfile(dev), "ps_3_0");
    EXPECT_EQ(D3DXGetPixelShaderProfile(nullptr), nullptr);
}

// Appends instead of replacing, so a file that stb_image_write delivers in several pieces comes
// out whole.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TEST_F(D3DXDeviceTest, TexturesFromFilesInMemory)
{
    // A compressed file keeps its blocks and its levels.
    Image dxt;
    // The arguments after the size are depth, levels and faces: 8 x 8 with four levels runs 8, 4,
    // 2, 1.
    dxt.Allocate(F::DXT1, IMAGE_TEXTURE, 8, 8, 1, 4, 1);
    for (ImageSurface& s : dxt.surfaces) {
        for (size_t i = 0; i < s.bits.size(); ++i) {
            // Mixing in the width makes the levels differ: level 0 starts with byte 8, level 1
            // with 4, level 2 with 2. A level loaded into the wrong place would be noticed.
            s.bits[i] = static_cast<uint8_t>(i * 37 + s.width);
        }
    }
    const std::vector<uint8_t> dxtFile = Dds(dxt);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dxtFile.data(), static_cast<UINT>(dxtFile.size()), &info), D3D_OK);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.MipLevels, 4u);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    Ref<IDirect3DTexture9> texture;
    // A linear filter is passed although the blocks must come through unchanged: the file already
    // has the size, format and levels asked for.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, dxtFile.data(), static_cast<UINT>(dxtFile.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_FILTER_LINEAR, D3DX_DEFAULT, 0, &info, nullptr, &texture),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Level 1 is 4 x 4, a single DXT1 block of 8 bytes, so this compares the entire level.
    EXPECT_EQ(0, std::memcmp(locked.pBits, dxt.Surface(0, 1).bits.data(), 8));
    texture->UnlockRect(1);

    // A PNG of 6 x 4 made 3 x 2 in A4R4G4B4 with a full chain.
    std::vector<uint8_t> rgba(6 * 4 * 4, 0xFF);
    std::vector<uint8_t> png;
    // Opaque white survives scaling and conversion unchanged, so the texel check below needs no
    // tolerance. The last argument is the row stride, 6 x 4 = 24 bytes.
    stbi_write_png_to_func(Append, &png, 6, 4, 4, rgba.data(), 6 * 4);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), 3, 2, 0, 0,
                                                  D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                                  D3DX_DEFAULT, 0, &info, nullptr, &texture),
              D3D_OK);
    // The info describes the file and not the texture made from it: width 6 here, while the level
    // description below says 3.
    EXPECT_EQ(info.Width, 6u);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 3u);
    EXPECT_EQ(desc.Height, 2u);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    // A full chain from 3 x 2 is 3 x 2 and then 1 x 1, as halves are rounded down.
    EXPECT_EQ(texture->GetLevelCount(), 2u);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t first = 0;
    std::memcpy(&first, locked.pBits, 2);
    // White fills the four 4-bit channels of A4R4G4B4 with 15.
    EXPECT_EQ(first, 0xFFFFu);
    texture->UnlockRect(0);

    // A format the device cannot make falls back to one it can.
    const std::vector<uint8_t> abgr = Dds(FlatImage(F::A8B8G8R8, 4, 4, 0x80102030u));
    ASSERT_NO_FATAL_FAILURE(TextureFromFile(dev, abgr, texture));
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t argb = 0;
    std::memcpy(&argb, locked.pBits, 4);
    // The two formats store red and blue in opposite places, so equal ARGB values here mean that
    // the channels were really swapped and not copied byte for byte.
    EXPECT_EQ(argb, 0x80102030u);
    texture->UnlockRect(0);

    // Damaged data.
    const uint8_t junk[64] = {'D', 'D', 'S', ' ', 1, 2, 3};
    // The data opens with the DDS signature, so it is recognised as DDS, but 64 bytes are too
    // short for the 128 that signature and header take. The call must also leave the output null,
    // although the variable held a texture before.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, junk, sizeof(junk), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_DEFAULT,
                                                  0, nullptr, nullptr, &texture),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture.get(), nullptr);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(junk, sizeof(junk), &info), D3DXERR_INVALIDDATA);
}

// Loads cube and volume files whose texels carry their own coordinates, so one texel read back
// proves that face, level, slice and row were placed correctly.
TEST_F(D3DXDeviceTest, CubeAndVolumeTextures)
{
    Image cube;
    cube.Allocate(F::A8R8G8B8, IMAGE_CUBETEXTURE, 4, 4, 1, 3, 6);
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t l = 0; l < 3; ++l) {
            ImageSurface& s = cube.Surface(f, l);
            for (size_t i = 0; i < s.bits.size(); i += 4) {
                // Red holds the face, green the level and blue the texel index within the surface.
                const uint32_t c = 0xFF000000u | (f << 16) | (l << 8) | static_cast<uint32_t>(i / 4);
                std::memcpy(&s.bits[i], &c, 4);
            }
        }
    }
    const std::vector<uint8_t> cubeFile = Dds(cube);
    Ref<IDirect3DCubeTexture9> cubeTexture;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(dev, cubeFile.data(), static_cast<UINT>(cubeFile.size()),
                                                      D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                                      D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info,
                                                      nullptr, &cubeTexture),
              D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(cubeTexture->GetLevelCount(), 3u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(cubeTexture->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t pixel = 0;
    // Negative z is face 5. Level 1 is 2 x 2, so one row down and one texel right is index 3,
    // which gives 0xFF050103.
    std::memcpy(&pixel, static_cast<uint8_t*>(locked.pBits) + locked.Pitch + 4, 4);
    EXPECT_EQ(pixel, 0xFF050103u);
    cubeTexture->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 1);

    // A 2-D file is no cube map.
    const std::vector<uint8_t> flat = Dds(FlatImage(F::A8R8G8B8, 4, 4, 0xFFFFFFFFu));
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(dev, flat.data(), static_cast<UINT>(flat.size()), D3DX_DEFAULT,
                                                      0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                      D3DX_DEFAULT, 0, nullptr, nullptr, &cubeTexture),
              D3DXERR_INVALIDDATA);

    Image volume;
    volume.Allocate(F::A8R8G8B8, IMAGE_VOLUMETEXTURE, 2, 2, 4, 1, 1);
    // The single surface holds the four slices one after another, so the index runs on from slice
    // to slice, 0 to 15.
    for (size_t i = 0; i < volume.Surface(0, 0).bits.size(); i += 4) {
        const uint32_t c = 0xFF000000u | static_cast<uint32_t>(i / 4);
        std::memcpy(&volume.Surface(0, 0).bits[i], &c, 4);
    }
    const std::vector<uint8_t> volumeFile = Dds(volume);
    Ref<IDirect3DVolumeTexture9> volumeTexture;
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemoryEx(dev, volumeFile.data(), static_cast<UINT>(volumeFile.size()),
                                                        D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                        D3DX_DEFAULT, 0, &info, nullptr, &volumeTexture),
              D3D_OK);
    EXPECT_EQ(info.Depth, 4u);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volumeTexture->LockBox(0, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Slice 3, row 1, column 1 is index 3 x 4 + 2 + 1 = 15, the 0x0F expected. Slice and row
    // offsets use the pitches of the locked box, which may contain padding.
    std::memcpy(&pixel, static_cast<uint8_t*>(box.pBits) + 3 * box.SlicePitch + box.RowPitch + 4, 4);
    EXPECT_EQ(pixel, 0xFF00000Fu);
    volumeTexture->UnlockBox(0);
}

TEST_F(D3DXDeviceTest, SurfaceCopiesFromRenderTargets)
{
    Ref<IDirect3DSurface9> target;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    // The current target is kept and set again after the clears, because the other tests draw to
    // the back buffer and read it.
    Ref<IDirect3DSurface9> previous;
    ASSERT_EQ(dev->GetRenderTarget(0, &previous), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0), D3D_OK);
    const D3DRECT corner = {0, 0, 4, 4};
    ASSERT_EQ(dev->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFA0C0E0u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, previous), D3D_OK);

    // The render target cannot be locked; the copy reads it and halves it.
    Ref<IDirect3DSurface9> copy;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    // Halving 8 x 8 to 4 x 4 averages blocks of 2 x 2. The light corner is 4 x 4 and ends on a
    // block boundary, so no block mixes the colours and the results can be compared exactly.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, target, nullptr, nullptr, D3DX_FILTER_BOX, 0), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t topLeft = 0;
    uint32_t bottomRight = 0;
    std::memcpy(&topLeft, locked.pBits, 4);
    // Row 3 and byte 12, the fourth pixel, is the last one of the 4 x 4 copy.
    std::memcpy(&bottomRight, static_cast<uint8_t*>(locked.pBits) + 3 * locked.Pitch + 12, 4);
    copy->UnlockRect();
    EXPECT_EQ(topLeft, 0xFFA0C0E0u);
    EXPECT_EQ(bottomRight, 0xFF204060u);
}

// Gives an empty vector when the file cannot be opened; the image loader then rejects it and the
// test fails at that check.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(D3DXDeviceTest, SavingTexturesAndSurfaces)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskd3dx-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters, so it needs a modifiable buffer, and
    // the path must be taken from pattern afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;

    // A managed texture with two levels saved as DDS reads back the same.
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(dev->CreateTexture(4, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    for (UINT l = 0; l < 2; ++l) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(l, &locked, nullptr, 0), D3D_OK);
        const UINT w = l == 0 ? 4 : 2;
        const UINT h = l == 0 ? 2 : 1;
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                // Level in red, row in green and column in blue, so a texel read back from the
                // file tells where it came from.
                const uint32_t c = 0x80000000u | (l << 16) | (y << 8) | x;
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
            }
        }
        texture->UnlockRect(l);
    }
    // Backslashes in the path are folder separators.
    const std::string ddsPath = folder.string() + "\\saved.dds";
    ASSERT_EQ(D3DXSaveTextureToFileA(ddsPath.c_str(), D3DXIFF_DDS, texture, nullptr), D3D_OK);
    const std::vector<uint8_t> dds = ReadFile(folder / "saved.dds");
    Image image;
    ImageInfo info;
    ASSERT_TRUE(LoadImageFromMemory(dds.data(), dds.size(), image, &info));
    EXPECT_EQ(info.format, F::A8R8G8B8);
    ASSERT_EQ(image.levels, 2u);
    uint32_t pixel = 0;
    // Byte 4 of level 1 is column 1 of row 0, hence 0x80010001. The alpha of 0x80 shows that the
    // DDS keeps transparency.
    std::memcpy(&pixel, &image.Surface(0, 1).bits[4], 4);
    EXPECT_EQ(pixel, 0x80010001u);

    // The screenshot path: a rectangle of a surface as a 24-bit BMP.
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 8; ++y) {
        for (UINT x = 0; x < 8; ++x) {
            // Steps of 20 per column in red and per row in green; the largest value, 7 x 20 = 140,
            // still fits a byte.
            const uint32_t c = 0xFF000000u | (x * 20 << 16) | (y * 20 << 8);
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
        }
    }
    surface->UnlockRect();
    // Right and bottom are exclusive: 7 - 2 = 5 columns and 6 - 3 = 3 rows, the size expected from
    // the file.
    const RECT rect = {2, 3, 7, 6};
    const std::filesystem::path bmpPath = folder / "shot.bmp";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(bmpPath.c_str(), D3DXIFF_BMP, surface, nullptr, &rect), D3D_OK);
    const std::vector<uint8_t> bmp = ReadFile(bmpPath);
    ASSERT_TRUE(LoadImageFromMemory(bmp.data(), bmp.size(), image, &info));
    EXPECT_EQ(info.fileFormat, IMAGE_FILE_BMP);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.height, 3u);
    // The loaded image has 4 bytes per pixel and rows of 5 pixels. Its pixel (1, 1) is (3, 4) on
    // the surface once the rectangle's corner (2, 3) is added, so red is 60 and green 80. This
    // also catches a BMP whose rows come back upside down.
    std::memcpy(&pixel, &image.Surface(0, 0).bits[(1 * 5 + 1) * 4], 4);
    EXPECT_EQ(pixel, 0xFF000000u | (3 * 20 << 16) | (4 * 20 << 8));

    // Two saves that must be refused: a texture as PNG, and a DDS in a folder that does not exist.
    EXPECT_EQ(D3DXSaveTextureToFileA((folder / "x.png").c_str(), D3DXIFF_PNG, texture, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveTextureToFileA((folder / "missing" / "x.dds").c_str(), D3DXIFF_DDS, texture, nullptr),
              D3DERR_INVALIDCALL);
    std::filesystem::remove_all(folder);
}

}  // namespace
