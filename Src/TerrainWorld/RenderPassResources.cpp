// The render passes' device resources through the render server, and the
// engine-wide shader parameters they publish.
#include "TerrainWorld/RenderPassResources.h"

#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderParams.h"

#include <algorithm>
#include <iterator>

namespace Vask {

// The creation helpers answer null when there is no render server or a request is refused, so the
// caller has a pointer to test; the vertex and index ranges also log the refusal. Publishing a
// parameter lends the caller's floats to the global table by pointer, so that storage must outlive
// the entry or be withdrawn first. The four guard classes read device state in their constructors
// and write it back in their destructors, so overlapping guards must end in the reverse order of
// their creation.
RenderTarget* CreateTarget(int32_t width, int32_t height, D3DFORMAT colour, D3DFORMAT depth, uint32_t flags,
                           uint32_t id)
{
    if (!GetRenderServer())
        return nullptr;
    // The object exists before Create is tried, so a failure has to give it back through Release
    // before null is returned.
    RenderTarget* target = new RenderTarget;
    if (target->Create(width, height, colour, depth, flags, id))
        return target;
    target->Release();
    return nullptr;
}

PixelShader* LoadPixelShader(const char* name)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreatePixelShader(name, nullptr) : nullptr;
}

VertexShader* LoadVertexShader(const char* name)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreateVertexShader(name, nullptr) : nullptr;
}

// A range that already exists is kept even if the request now differs; for another size the caller
// must release it first. After a refusal the range stays null, so the next call asks, and may log,
// again.
void MakeDrawRange(VertexBuffer*& range, RenderServer* server, const VertexRequest& request, const char* warning)
{
    if (range)
        return;
    range = server ? server->AllocVertices(request) : nullptr;
    if (!range)
        LogMessage("%s", warning);
}

void MakeDrawRange(IndexBuffer*& range, RenderServer* server, const IndexRequest& request, const char* warning)
{
    if (range)
        return;
    range = server ? server->AllocIndices(request) : nullptr;
    if (!range)
        LogMessage("%s", warning);
}

int32_t PublishVector4(const char* name, float* storage, const char* warning)
{
    const int32_t index = GlobalShaderParams.FindVector4(name);
    if (index < 0) {
        if (warning)
            LogMessage("%s", warning);
        return -1;
    }
    // With null storage the call is a plain lookup: the index comes back and the parameter keeps
    // its present data pointer.
    if (storage)
        GlobalShaderParams.GetArray(index).data = storage;
    return index;
}

void UnpublishVector4(const char* name, const float* storage)
{
    const int32_t index = GlobalShaderParams.FindVector4(name);
    if (index >= 0) {
        float*& data = GlobalShaderParams.GetArray(index).data;
        // If another pass has put its own pointer in the entry since, that pointer stays.
        if (data == storage)
            data = nullptr;
    }
}

DrawsClippedToNothing::DrawsClippedToNothing(IDirect3DDevice9* device) : m_pDevice(device)
{
    m_pDevice->GetRenderState(D3DRS_SCISSORTESTENABLE, &m_dwScissorOn);
    m_pDevice->GetScissorRect(&m_Scissor);
    AfterTargetBound();
    m_pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
}

void DrawsClippedToNothing::AfterTargetBound() const
{
    const RECT nothing{0, 0, 0, 0};
    m_pDevice->SetScissorRect(&nothing);
}

DrawsClippedToNothing::~DrawsClippedToNothing()
{
    m_pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, m_dwScissorOn);
    m_pDevice->SetScissorRect(&m_Scissor);
}

ViewportAndScissorKept::ViewportAndScissorKept(RenderServer* server) : m_pServer(server)
{
    IDirect3DDevice9* device = m_pServer->GetDevice();
    device->GetViewport(&m_Viewport);
    device->GetScissorRect(&m_Scissor);
}

ViewportAndScissorKept::~ViewportAndScissorKept()
{
    m_pServer->SetViewport(&m_Viewport);
    m_pServer->GetDevice()->SetScissorRect(&m_Scissor);
}

// The pointer to the state list is kept, not a copy, so the array must outlive the guard. The
// public template constructor holds the count within m_aValues.
RenderStatesKept::RenderStatesKept(IDirect3DDevice9* device, const D3DRENDERSTATETYPE* states, size_t count)
    : m_pDevice(device), m_pStates(states), m_nStates(count)
{
    for (size_t i = 0; i < m_nStates; ++i)
        m_pDevice->GetRenderState(m_pStates[i], &m_aValues[i]);
}

RenderStatesKept::~RenderStatesKept()
{
    for (size_t i = 0; i < m_nStates; ++i)
        m_pDevice->SetRenderState(m_pStates[i], m_aValues[i]);
}

// A request for 12 stages keeps 0 to 7; changes made to stage 8 and above remain after the guard
// ends.
SamplerFiltersKept::SamplerFiltersKept(IDirect3DDevice9* device, uint32_t stages)
    : m_pDevice(device), m_nStages(std::min(stages, MAX_STAGES))
{
    for (uint32_t stage = 0; stage < m_nStages; ++stage)
        for (size_t i = 0; i < std::size(FILTERS); ++i)
            m_pDevice->GetSamplerState(stage, FILTERS[i], &m_aFilters[stage][i]);
}

SamplerFiltersKept::~SamplerFiltersKept()
{
    for (uint32_t stage = 0; stage < m_nStages; ++stage)
        for (size_t i = 0; i < std::size(FILTERS); ++i)
            m_pDevice->SetSamplerState(stage, FILTERS[i], m_aFilters[stage][i]);
}

}  // namespace Vask
