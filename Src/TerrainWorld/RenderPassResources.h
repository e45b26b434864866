#pragma once
// How the world's render passes come by their device resources: render
// targets and shaders made through the render server (none without one), a
// shader reference given back, the vertex and index ranges a pass keeps, and
// the engine-wide shader parameters whose storage a pass publishes.
#include "Platform/Graphics/D3D9.h"

#include <cstddef>
#include <cstdint>

namespace Vask {

class IndexBuffer;
class PixelShader;
class RenderServer;
class RenderTarget;
class VertexBuffer;
class VertexShader;
struct IndexRequest;
struct VertexRequest;

// A new render target, or null (with the target released) when it cannot
// be made.
RenderTarget* CreateTarget(int32_t width, int32_t height, D3DFORMAT colour, D3DFORMAT depth, uint32_t flags,
                           uint32_t id);
PixelShader* LoadPixelShader(const char* name);
VertexShader* LoadVertexShader(const char* name);

template <typename Shader>
void ReleaseShader(Shader*& shader)
{
    if (shader)
        shader->Release();
    shader = nullptr;
}

// The range the request asks of the render server, made when the pass has
// none yet; the warning logged when it is refused (or there is no server).
void MakeDrawRange(VertexBuffer*& range, RenderServer* server, const VertexRequest& request, const char* warning);
void MakeDrawRange(IndexBuffer*& range, RenderServer* server, const IndexRequest& request, const char* warning);
// A range of MakeDrawRange given back to the render server; the pass has
// none after it.
template <typename Range>
void ReleaseDrawRange(Range*& range)
{
    if (range)
        range->Release();
    range = nullptr;
}

// Publishes a vector of four floats as the storage of an engine-wide
// parameter; -1 (and the warning) when the parameter is missing.
int32_t PublishVector4(const char* name, float* storage, const char* warning);
// The parameter of that name stops reading the storage, if it still does.
void UnpublishVector4(const char* name, const float* storage);

// While it lives, every draw of the device is clipped to nothing (the
// scissor test on, over an empty rectangle): what a load draws ahead, for
// the driver to build the programs of its states, leaves no pixel. The
// scissor's test and rectangle come back as they were.
class DrawsClippedToNothing {
public:
    explicit DrawsClippedToNothing(IDirect3DDevice9* device);
    ~DrawsClippedToNothing();
    DrawsClippedToNothing(const DrawsClippedToNothing&) = delete;
    DrawsClippedToNothing& operator=(const DrawsClippedToNothing&) = delete;
    // A target bound puts the scissor rectangle over all of it: the draws
    // that follow are clipped to nothing again.
    void AfterTargetBound() const;

private:
    IDirect3DDevice9* m_pDevice;
    DWORD m_dwScissorOn = FALSE;
    RECT m_Scissor{};
};

// While it lives, draws may change the device's viewport and scissor
// rectangle (a target bound sets both over all of it): they come back as
// they were when it ends, through the render server, which keeps its own
// record of the viewport. Whatever target it ends on is the caller's.
class ViewportAndScissorKept {
public:
    explicit ViewportAndScissorKept(RenderServer* server);
    ~ViewportAndScissorKept();
    ViewportAndScissorKept(const ViewportAndScissorKept&) = delete;
    ViewportAndScissorKept& operator=(const ViewportAndScissorKept&) = delete;

private:
    RenderServer* m_pServer;
    D3DVIEWPORT9 m_Viewport{};
    RECT m_Scissor{};
};

// While it lives, draws may change the given render states: they come back
// as they were when it ends (at most MAX_STATES of them).
class RenderStatesKept {
public:
    static constexpr size_t MAX_STATES = 16;
    template <size_t N>
    RenderStatesKept(IDirect3DDevice9* device, const D3DRENDERSTATETYPE (&states)[N])
        : RenderStatesKept(device, states, N)
    {
        static_assert(N <= MAX_STATES, "more states than are kept");
    }
    ~RenderStatesKept();
    RenderStatesKept(const RenderStatesKept&) = delete;
    RenderStatesKept& operator=(const RenderStatesKept&) = delete;

private:
    RenderStatesKept(IDirect3DDevice9* device, const D3DRENDERSTATETYPE* states, size_t count);
    IDirect3DDevice9* m_pDevice;
    const D3DRENDERSTATETYPE* m_pStates;
    size_t m_nStates;
    DWORD m_aValues[MAX_STATES] = {};
};

// While it lives, draws may change the texture filters (minify, magnify and
// mip) of the first `stages` sampler stages: they come back as they were
// when it ends.
class SamplerFiltersKept {
public:
    static constexpr uint32_t MAX_STAGES = 8;
    SamplerFiltersKept(IDirect3DDevice9* device, uint32_t stages);
    ~SamplerFiltersKept();
    SamplerFiltersKept(const SamplerFiltersKept&) = delete;
    SamplerFiltersKept& operator=(const SamplerFiltersKept&) = delete;

private:
    static constexpr D3DSAMPLERSTATETYPE FILTERS[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER};
    IDirect3DDevice9* m_pDevice;
    uint32_t m_nStages;
    DWORD m_aFilters[MAX_STAGES][3] = {};
};

}  // namespace Vask
