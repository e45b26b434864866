// Draw calls per frame with the state changes a renderer makes between them:
// textures, blending, transforms, shader constants.
#include "BenchDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using GfxBench::Bench;

// The layout is fixed by the declaration in Scene: position at 0, colour at 12, texture
// coordinates at 16, 24 bytes in all. Change both together.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

// An 8 x 8 grid. Draws pick their quad with i % QUADS, so more draws than quads go round the grid
// again.
constexpr int QUADS = 64;

struct Scene {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DTexture9* textures[2] = {};
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;

    Scene()
    {
        IDirect3DDevice9* dev = Bench().device;
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        dev->CreateVertexDeclaration(elements, &declaration);
        dev->CreateVertexBuffer(QUADS * 4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vertices, nullptr);
        dev->CreateIndexBuffer(QUADS * 6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr);
        void* data = nullptr;
        vertices->Lock(0, 0, &data, 0);
        auto* v = static_cast<Vertex*>(data);
        // Column q % 8 and row q / 8 place the quad: quad 10 is in column 2 and row 1, with its
        // top left corner at (-0.5, 0.75).
        for (int q = 0; q < QUADS; ++q) {
            // Tiny quads: the cost measured is the layer's, not the rasteriser's.
            const float x = -1.0f + (q % 8) * 0.25f, y = 1.0f - (q / 8) * 0.25f, s = 0.02f;
            v[q * 4 + 0] = {x, y, 0.5f, 0xFFFFFFFFu, 0, 0};
            v[q * 4 + 1] = {x + s, y, 0.5f, 0xFFFFFFFFu, 1, 0};
            v[q * 4 + 2] = {x, y - s, 0.5f, 0xFFFFFFFFu, 0, 1};
            v[q * 4 + 3] = {x + s, y - s, 0.5f, 0xFFFFFFFFu, 1, 1};
        }
        vertices->Unlock();
        indices->Lock(0, 0, &data, 0);
        auto* i = static_cast<WORD*>(data);
        // Each group of six holds the same indices 0 to 3, not offset by quad. The draws select a
        // quad through the base vertex, (i % QUADS) * 4, and start at index 0, so they depend on
        // these values staying relative.
        for (int q = 0; q < QUADS; ++q) {
            // Both triangles share the edge from 1 to 2 and wind the same way.
            const WORD quad[6] = {0, 1, 2, 2, 1, 3};
            for (int k = 0; k < 6; ++k)
                i[q * 6 + k] = static_cast<WORD>(quad[k]);
        }
        indices->Unlock();
        // Zero levels asks for the full mip chain, 8, 4, 2 and 1. Two textures are enough to make
        // each change of group a real texture change.
        for (IDirect3DTexture9*& texture : textures)
            dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        // The text is GLSL and does not declare d3d_c, so whatever compiles it has to supply that
        // name. Output location 2 has to match the pixel shader's input location.
        vs = CreateShader<IDirect3DVertexShader9>(D3DVS_VERSION(3, 0), R"(
layout(location = 0) in vec4 position;
layout(location = 8) in vec4 texcoord;
layout(location = 2) out vec4 uv;
void main()
{
    gl_Position = vec4(position.xy + d3d_c[0].xy, position.z, 1.0);
    uv = texcoord;
}
)");
        ps = CreateShader<IDirect3DPixelShader9>(D3DPS_VERSION(3, 0), R"(
layout(binding = 0) uniform sampler2D s0;
layout(location = 2) in vec4 uv;
void main()
{
    d3d_oC0 = texture(s0, uv.xy) * d3d_c[0];
}
)");
    }

    // Wraps GLSL text in the block the device takes as shader code: a ShaderCodeHeader, the text
    // straight after it, and zero padding up to a whole DWORD.
    template <typename T>
    static T* CreateShader(DWORD version, const char* text)
    {
        // The terminating zero counts as part of the text, both in the copy and in the header's
        // length.
        const size_t length = std::strlen(text) + 1;
        // Adding 3 before the division rounds up: 101 bytes need 26 DWORDs, or 104 bytes. The zero
        // fill covers the padding.
        std::vector<DWORD> code((sizeof(Vask::Gfx::ShaderCodeHeader) + length + 3) / 4, 0);
        // The header carries two sizes in bytes: that of the whole padded block, then that of the
        // text alone.
        Vask::Gfx::ShaderCodeHeader header{Vask::Gfx::SHADER_CODE_MAGIC,
                                           Vask::Gfx::SHADER_CODE_HEADER_VERSION,
                                           version,
                                           static_cast<DWORD>(code.size() * 4),
                                           static_cast<DWORD>(length),
                                           4,
                                           1,
                                           0};
        std::memcpy(code.data(), &header, sizeof(header));
        std::memcpy(reinterpret_cast<char*>(code.data()) + sizeof(header), text, length);
        T* shader = nullptr;
        // The branch is chosen at compile time because each create call accepts only its own
        // pointer type. Any T other than the vertex shader goes to CreatePixelShader.
        if constexpr (sizeof(T) && std::is_same_v<T, IDirect3DVertexShader9>)
            Bench().device->CreateVertexShader(code.data(), &shader);
        else
            Bench().device->CreatePixelShader(code.data(), &shader);
        return shader;
    }

    // Sets what the draws have in common. Shaders, textures and blending are left alone, so a
    // benchmark that sets shaders has to unset them again. Lighting is off because the vertices
    // carry a colour and no normal.
    void Bind(IDirect3DDevice9* dev) const
    {
        dev->SetVertexDeclaration(declaration);
        dev->SetStreamSource(0, vertices, 0, sizeof(Vertex));
        dev->SetIndices(indices);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
};

Scene& GetScene()
{
    // Built at the first call, which also opens the shared device through Bench(), and then used
    // by every benchmark in turn.
    static Scene scene;
    return scene;
}

void DrawCallsWithoutStateChanges(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    const Scene& scene = GetScene();
    // All state is set before the loop, so this is the baseline for the benchmarks that change
    // state between draws.
    scene.Bind(dev);
    dev->SetTexture(0, scene.textures[0]);
    const int draws = static_cast<int>(state.range(0));
    for (auto _ : state) {
        dev->BeginScene();
        for (int i = 0; i < draws; ++i)
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, (i % QUADS) * 4, 0, 4, 0, 2);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // Items are draws, so rates compare across frame sizes; each still includes its share of the
    // scene calls and of Present.
    state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(DrawCallsWithoutStateChanges)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Arguments: draws per frame, how many draws share one texture and blend
// state (every draw gets its own world matrix and texture operation), and
// whether freed memory is kept for reuse (1, as the programs that draw do) or
// the C library trims its heap as it does by default (0): the software
// rasteriser allocates and frees a large block for each change of pixel
// state, which trimming turns into page faults every time.
void DrawCallsWithFixedFunctionStateChanges(benchmark::State& state)
{
    // The setting holds for the whole process, so both cases set it explicitly instead of relying
    // on what ran before.
    if (state.range(2))
        Vask::Os::KeepFreedMemoryForReuse();
    else
        Vask::Os::UseDefaultMemoryTrimming();
    IDirect3DDevice9* dev = Bench().device;
    const Scene& scene = GetScene();
    scene.Bind(dev);
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    const int draws = static_cast<int>(state.range(0));
    const int run = static_cast<int>(state.range(1));
    for (auto _ : state) {
        dev->BeginScene();
        for (int i = 0; i < draws; ++i) {
            // Bit 0 of the group selects the texture and bit 1 the blending. With a run of 16,
            // draws 0 to 15 use texture 0 unblended, 16 to 31 texture 1 unblended, 32 to 47
            // texture 0 blended and 48 to 63 texture 1 blended; then the pattern repeats.
            const int group = i / run;
            dev->SetTexture(0, scene.textures[group & 1]);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, (group & 2) ? TRUE : FALSE);
            // The texture operation follows the draw, not the group, so it changes on every draw
            // whatever the run.
            dev->SetTextureStageState(0, D3DTSS_COLOROP, (i & 1) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
            // Neighbouring draws differ in i % 7, so no world matrix equals the one before it. The
            // x shift stays between 0 and 0.06.
            world._41 = static_cast<float>(i % 7) * 0.01f;
            dev->SetTransform(D3DTS_WORLD, &world);
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, (i % QUADS) * 4, 0, 4, 0, 2);
        }
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * draws);
    // Puts back the setting the program started with, so a run with default trimming does not
    // affect the benchmarks after it.
    Vask::Os::KeepFreedMemoryForReuse();
}
BENCHMARK(DrawCallsWithFixedFunctionStateChanges)
    ->ArgNames({"draws", "run", "kept"})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 1})
    ->Args({1000, 16, 0})
    ->Args({1000, 16, 1})
    ->Unit(benchmark::kMillisecond);

// Arguments: draws per frame, and how many draws share one texture.
void DrawCallsWithShaderConstants(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    const Scene& scene = GetScene();
    scene.Bind(dev);
    dev->SetVertexShader(scene.vs);
    dev->SetPixelShader(scene.ps);
    // Four registers of four floats. Only the first float changes, and the vertex shader adds it
    // to x.
    float constants[16] = {};
    const int draws = static_cast<int>(state.range(0));
    const int run = static_cast<int>(state.range(1));
    for (auto _ : state) {
        dev->BeginScene();
        for (int i = 0; i < draws; ++i) {
            dev->SetTexture(0, scene.textures[(i / run) & 1]);
            constants[0] = static_cast<float>(i % 5) * 0.01f;
            dev->SetVertexShaderConstantF(0, constants, 4);
            // Blue alternates between 0 and 1, so the pixel constants differ from the previous
            // draw's each time, as the vertex constants do through i % 5.
            const float tint[4] = {1.0f, 0.5f, static_cast<float>(i & 1), 1.0f};
            dev->SetPixelShaderConstantF(0, tint, 1);
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, (i % QUADS) * 4, 0, 4, 0, 2);
        }
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // Back to the fixed function: the other benchmarks set no shaders and would otherwise draw
    // with these.
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(DrawCallsWithShaderConstants)->Args({1000, 1})->Args({1000, 16})->Unit(benchmark::kMillisecond);

void UserPointerDraws(benchmark::State& state)
{
    IDirect3DDevice9* dev = Bench().device;
    // Binds the declaration and render states too, which these draws need although their vertices
    // come from memory. Direct3D 9 leaves stream 0 unset after DrawPrimitiveUP, so whatever draws
    // from buffers next has to call Bind again.
    GetScene().Bind(dev);
    // The corners are in strip order, top left, top right, bottom left, bottom right, so four
    // vertices make both triangles without indices.
    const Vertex quad[4] = {{0, 0, 0.5f, 0xFFFFFFFFu, 0, 0},
                            {0.02f, 0, 0.5f, 0xFFFFFFFFu, 1, 0},
                            {0, -0.02f, 0.5f, 0xFFFFFFFFu, 0, 1},
                            {0.02f, -0.02f, 0.5f, 0xFFFFFFFFu, 1, 1}};
    const int draws = static_cast<int>(state.range(0));
    for (auto _ : state) {
        dev->BeginScene();
        for (int i = 0; i < draws; ++i)
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(UserPointerDraws)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
