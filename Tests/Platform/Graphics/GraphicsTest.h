#pragma once
// Shared set-up of the graphics tests: one Direct3D object, one hidden window
// and one small device for the whole program (headless through SDL's
// offscreen driver), reset to its default state before every test.
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/TestRef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace GfxTest {

using VaskTest::Ref;

constexpr UINT WIDTH = 32;
constexpr UINT HEIGHT = 32;

constexpr D3DCOLOR RED = 0xFFFF0000u;
constexpr D3DCOLOR GREEN = 0xFF00FF00u;
constexpr D3DCOLOR BLUE = 0xFF0000FFu;
constexpr D3DCOLOR BLACK = 0xFF000000u;
constexpr D3DCOLOR WHITE = 0xFFFFFFFFu;

// The bits of a float, as float-valued states take them.
inline DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Colour channels within `tolerance` steps of each other (one by default).
inline ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance = 1)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

// Lines the layer logged since the last ClearLog (printed as well when
// VASK_TEST_VERBOSE is set).
const std::vector<std::string>& LogLines();
void ClearLog();
bool Logged(const char* fragment);

IDirect3D9* D3D();
SDL_Window* Window();
IDirect3DDevice9* Device();
D3DPRESENT_PARAMETERS DefaultParameters();

// Vertex with a screen position (POSITIONT), a colour and a texture coordinate.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
// Vertex with a position in space, a colour and a texture coordinate.
struct SpaceVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

IDirect3DVertexDeclaration9* ScreenDeclaration();  // held by the fixture
IDirect3DVertexDeclaration9* SpaceDeclaration();

// Draws a screen-space rectangle [x0, x1) x [y0, y1) as two triangles.
void DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f);

// Reads a render-target surface (the back buffer by default) as A8R8G8B8 pixels.
std::vector<uint32_t> ReadTarget(IDirect3DSurface9* surface = nullptr);
uint32_t PixelAt(const std::vector<uint32_t>& pixels, UINT x, UINT y, UINT width = WIDTH);

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    IDirect3DDevice9* dev = nullptr;
};

}  // namespace GfxTest
