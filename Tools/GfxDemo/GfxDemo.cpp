// Draws a spinning, textured, vertex-coloured cube with the fixed-function
// stages, and a blended panel in screen space over it, through the graphics
// layer's Direct3D 9 interfaces. With a display it runs in a window until it
// is closed; headless (or with --frames N) it draws N frames, reads the last
// one back and prints a checksum of its pixels.
//
//   gfxdemo [--frames N] [--width W] [--height H]
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The offsets must match the elements array in main: position at 0, colour at 12, texture
// coordinates at 16, 24 bytes in all.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

// Matches screenElements: four floats, colour at 16, texture coordinates at 20, 28 bytes in all.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

D3DMATRIX Identity()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Vectors are rows multiplied from the left, so the product applies a first and then b. The result
// has to start at zero because the loop adds to it.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The rows are the images of the axes: at a quarter turn, (1, 0, 0) becomes (0, 0, -1).
D3DMATRIX RotationY(float angle)
{
    D3DMATRIX m = Identity();
    m._11 = std::cos(angle);
    m._13 = -std::sin(angle);
    m._31 = std::sin(angle);
    m._33 = std::cos(angle);
    return m;
}

// At a quarter turn, (0, 1, 0) becomes (0, 0, 1).
D3DMATRIX RotationX(float angle)
{
    D3DMATRIX m = Identity();
    m._22 = std::cos(angle);
    m._23 = std::sin(angle);
    m._32 = -std::sin(angle);
    m._33 = std::cos(angle);
    return m;
}

// Left-handed perspective, depth 0..1 (as Direct3D expects).
D3DMATRIX Perspective(float fovY, float aspect, float nearZ, float farZ)
{
    D3DMATRIX m{};
    const float y = 1.0f / std::tan(fovY / 2.0f);
    m._11 = y / aspect;
    m._22 = y;
    // Together with _43 this maps depth after the division by w, which _34 sets to the view-space
    // z. With near 0.5 and far 50, z = 0.5 gives 0.505 - 0.505 = 0, and z = 50 gives (50.505 -
    // 0.505) / 50 = 1.
    m._33 = farZ / (farZ - nearZ);
    m._34 = 1.0f;
    m._43 = -nearZ * farZ / (farZ - nearZ);
    return m;
}

// Needs room for 24 vertices and 36 indices. Corners are not shared between faces, since each face
// has its own colour and texture coordinates.
void BuildCube(Vertex* v, WORD* indices)
{
    const float p[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    // Seen from outside, every face runs clockwise. Direct3D 9 culls counter-clockwise triangles
    // by default and the demo keeps that setting, so a reversed face would vanish.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {3, 7, 6, 2}, {0, 1, 5, 4}};
    const D3DCOLOR colors[6] = {0xFFFF8080u, 0xFF80FF80u, 0xFF8080FFu, 0xFFFFFF80u, 0xFF80FFFFu, 0xFFFF80FFu};
    const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int f = 0; f < 6; ++f) {
        for (int c = 0; c < 4; ++c) {
            const float* q = p[faces[f][c]];
            v[f * 4 + c] = {q[0], q[1], q[2], colors[f], uv[c][0], uv[c][1]};
        }
        const WORD base = static_cast<WORD>(f * 4);
        // Splits the face along its first diagonal. Face 1 has base 4 and gives 4, 5, 6 and 4, 6,
        // 7.
        const WORD quad[6] = {base, static_cast<WORD>(base + 1), static_cast<WORD>(base + 2),
                              base, static_cast<WORD>(base + 2), static_cast<WORD>(base + 3)};
        std::memcpy(indices + f * 6, quad, sizeof(quad));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A negative frame count means no limit.
    int frames = -1, width = 640, height = 480;
    // Options are read in pairs. An unknown option is skipped with its value, and a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--width"))
            width = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--height"))
            height = std::atoi(argv[i + 1]);
    }
    // SDL reads this variable when its video part starts, so it must be set before the graphics
    // layer is created. A driver the user has already chosen is left alone.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        std::fprintf(stderr, "gfxdemo: no OpenGL 4.5 device\n");
        return 1;
    }
    // Asks SDL for the driver in use, so an offscreen driver chosen by the user counts as headless
    // too. SDL has no current driver until video has started, hence the place after
    // Direct3DCreate9.
    const bool headless = std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0;
    // Nobody can close an offscreen window, so the loop needs a limit to end.
    if (headless && frames < 0)
        frames = 60;
    SDL_Window* window = Vask::Gfx::CreateDeviceWindow("gfxdemo", width, height, headless);
    // The back buffer size stays 0, which for a windowed device means the size of the window.
    // CreateDevice writes the real size back into pp, and the aspect ratio, the panel and the
    // read-back below use it from there.
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = headless ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
    IDirect3DDevice9* dev = nullptr;
    if (!window || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) {
        std::fprintf(stderr, "gfxdemo: the device could not be created\n");
        return 1;
    }
    D3DADAPTER_IDENTIFIER9 id{};
    d3d->GetAdapterIdentifier(0, 0, &id);
    std::printf("gfxdemo: %s, %s, %ux%u\n", id.Description, id.Driver, pp.BackBufferWidth, pp.BackBufferHeight);

    // Geometry, a declaration and a checker texture with a mip chain.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    // POSITIONT marks positions that are already in pixels, so the matrices do not apply to them.
    const D3DVERTEXELEMENT9 screenElements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                                {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                                {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr, *screenDeclaration = nullptr;
    dev->CreateVertexDeclaration(elements, &declaration);
    dev->CreateVertexDeclaration(screenElements, &screenDeclaration);
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    dev->CreateVertexBuffer(24 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vertices, nullptr);
    dev->CreateIndexBuffer(36 * sizeof(WORD), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr);
    void *vertexData = nullptr, *indexData = nullptr;
    // A size of 0 locks the whole buffer. The pointers hold only until Unlock, so the cube is
    // built straight into both buffers in between.
    vertices->Lock(0, 0, &vertexData, 0);
    indices->Lock(0, 0, &indexData, 0);
    BuildCube(static_cast<Vertex*>(vertexData), static_cast<WORD*>(indexData));
    vertices->Unlock();
    indices->Unlock();
    IDirect3DTexture9* texture = nullptr;
    // A level count of 0 asks for the full chain, 64 down to 1, which makes 7 levels.
    dev->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT locked{};
        texture->LockRect(level, &locked, nullptr, 0);
        // Shifting by the level brings a texel back to its place in level 0, so the squares line
        // up across levels: x = 8 in level 0 and x = 4 in level 1 both start the second square.
        // Rows are stepped by Pitch, which may exceed the width in bytes.
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                    (((x << level) / 8 + (y << level) / 8) & 1) ? 0xFFFFFFFFu : 0xFF404040u;
        texture->UnlockRect(level);
    }

    const float aspect = static_cast<float>(pp.BackBufferWidth) / static_cast<float>(pp.BackBufferHeight);
    const D3DMATRIX projection = Perspective(0.9f, aspect, 0.5f, 50.0f);
    D3DMATRIX view = Identity();
    // Translation sits in the fourth row. It moves the cube's centre 5 units in front of the
    // camera; its corners are about 1.73 from the centre, well inside the near and far planes.
    view._43 = 5.0f;
    const Uint64 start = SDL_GetPerformanceCounter();
    int drawn = 0;
    bool running = true;
    while (running && (frames < 0 || drawn < frames)) {
        SDL_Event event;
        // Leaving only clears the flag, so the current frame is still drawn and presented before
        // the loop ends.
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                running = false;
        // The angle follows the frame count, not the clock, so a given frame shows the same pose
        // at any speed and its checksum can be compared between runs.
        const float t = static_cast<float>(drawn) * 0.03f;
        dev->BeginScene();
        // The same colour serves as the fog colour, so the cube fades into the background, and as
        // the reference for the centre pixel test at the end.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203050u, 1.0f, 0);
        // The cube: texture modulated by the vertex colour, trilinear filtering, linear fog.
        const D3DMATRIX world = Multiply(RotationX(t * 0.7f), RotationY(t));
        dev->SetTransform(D3DTS_WORLD, &world);
        dev->SetTransform(D3DTS_VIEW, &view);
        dev->SetTransform(D3DTS_PROJECTION, &projection);
        // Lighting is on by default in Direct3D 9. The vertices have no normals, so it is turned
        // off and their own colours are used.
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
        dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        // Render states take a DWORD, so the float's bits are copied: 4.0 is passed as 0x40800000,
        // where a cast would pass 4. At distance 5 the cube keeps (8 - 5) / 4 = 75% of its colour.
        const float fogStart = 4.0f, fogEnd = 8.0f;
        DWORD bits;
        std::memcpy(&bits, &fogStart, 4);
        dev->SetRenderState(D3DRS_FOGSTART, bits);
        std::memcpy(&bits, &fogEnd, 4);
        dev->SetRenderState(D3DRS_FOGEND, bits);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF203050u);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        dev->SetTexture(0, texture);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetVertexDeclaration(declaration);
        // Has to be set again each frame, because DrawPrimitiveUP leaves stream 0 empty.
        dev->SetStreamSource(0, vertices, 0, sizeof(Vertex));
        dev->SetIndices(indices);
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
        // A translucent panel in screen space.
        dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // The panel lies over the cube whatever the depth buffer holds.
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        dev->SetTexture(0, nullptr);
        const float w = static_cast<float>(pp.BackBufferWidth);
        // Corners in strip order: top left, top right, bottom left, bottom right. At a width of
        // 640 the panel spans x = 16 to 256, and an alpha of 0xA0 covers about 63% of what lies
        // behind it.
        const ScreenVertex panel[4] = {{16, 16, 0, 1, 0xA0000000u, 0, 0},
                                       {w * 0.4f, 16, 0, 1, 0xA0000000u, 1, 0},
                                       {16, 64, 0, 1, 0xA0FFC000u, 0, 1},
                                       {w * 0.4f, 64, 0, 1, 0xA0FFC000u, 1, 1}};
        dev->SetVertexDeclaration(screenDeclaration);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, panel, sizeof(ScreenVertex));
        // The cube's part of the loop does not set these two states, so they are put back here;
        // otherwise the next cube would be blended and drawn without a depth test.
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        dev->EndScene();
        // A lost device can be reset only once it reports DEVICENOTRESET; until then the loop goes
        // on and tries again after the next Present. The buffers and the texture are in the
        // managed pool and survive a reset.
        if (dev->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST &&
            dev->TestCooperativeLevel() == D3DERR_DEVICENOTRESET)
            dev->Reset(&pp);
        ++drawn;
    }
    const double seconds =
        static_cast<double>(SDL_GetPerformanceCounter() - start) / static_cast<double>(SDL_GetPerformanceFrequency());
    std::printf("gfxdemo: %d frames in %.2f s (%.1f frames/s)\n", drawn, seconds, drawn / (seconds > 0 ? seconds : 1));

    // Read the last frame back and sum its pixels.
    IDirect3DSurface9* front = nullptr;
    int status = 0;
    // GetFrontBufferData needs a system memory surface in this format. If either call fails, no
    // checksum is printed and the status stays 0.
    if (SUCCEEDED(dev->CreateOffscreenPlainSurface(pp.BackBufferWidth, pp.BackBufferHeight, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &front, nullptr)) &&
        SUCCEEDED(dev->GetFrontBufferData(0, front))) {
        D3DLOCKED_RECT locked{};
        front->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        const auto* bytes = static_cast<const uint8_t*>(locked.pBits);
        // Pitch is in bytes, so the row is found on the byte pointer before the cast to pixels.
        auto row = [&](UINT y) { return reinterpret_cast<const uint32_t*>(bytes + y * locked.Pitch); };
        // Needs 64 bits: 640 by 480 pixels of up to 32 bits each can add up to about 2 to the
        // power of 50.
        uint64_t sum = 0;
        for (UINT y = 0; y < pp.BackBufferHeight; ++y)
            for (UINT x = 0; x < pp.BackBufferWidth; ++x)
                sum += row(y)[x];
        // The cube at the centre is neither the clear colour nor black.
        const uint32_t centre = row(pp.BackBufferHeight / 2)[pp.BackBufferWidth / 2];
        front->UnlockRect();
        std::printf("gfxdemo: checksum %016llx, centre pixel %08x\n", static_cast<unsigned long long>(sum), centre);
        // With no frame drawn there is no cube to look for, so "--frames 0" does not fail here.
        if (drawn > 0 && (centre == 0xFF203050u || centre == 0xFF000000u))
            status = 2;
    }
    // Null when the surface could not be created.
    if (front)
        front->Release();
    texture->Release();
    indices->Release();
    vertices->Release();
    screenDeclaration->Release();
    declaration->Release();
    // Comes after the release of everything made from the device, so that the count it returns
    // shows references left behind. The window goes later, as the device presents into it.
    const ULONG left = dev->Release();
    SDL_DestroyWindow(window);
    d3d->Release();
    if (left != 0) {
        std::fprintf(stderr, "gfxdemo: %lu references to the device remain\n", static_cast<unsigned long>(left));
        // A leftover reference takes precedence over the result of the pixel test.
        return 3;
    }
    return status;
}
