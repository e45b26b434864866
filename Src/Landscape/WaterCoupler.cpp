// The water coupler: a moving water area's shift of the simulated heights.
#include "Landscape/WaterSimulation.h"

#include "Base/Log.h"

namespace Vask {

namespace {

// The four nested squares of the mesh, outermost first. Entry s here goes with entry s of the
// colours, so both tables need the same length and order.
constexpr float COUPLER_SCALES[4] = {1.0f, 0.98f, 0.7f, 0.3f};
constexpr uint32_t COUPLER_COLOURS[4] = {0x00FFFFFFu, 0x00A0A0A0u, 0x000A0A0Au, 0x00020202u};
// Neighbouring entries share a side, which lets BuildMesh join corner k to corner (k + 1) % 4.
constexpr float COUPLER_CORNERS[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
constexpr uint32_t COUPLER_SHIFT_REGISTER = 35;

}  // namespace

// Fails before any member is changed when there is no server or device. Both simulations are kept
// as given and may be null: Update and Draw check them before use.
bool WaterCoupler::Init(WaterSimulation* stepped, WaterSimulation* drawnInto, float width, float height)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetDevice())
        return false;
    m_opServer = SharedRef<RenderServer>::Share(server);
    m_fOffsetU = m_fOffsetV = 0.0f;
    m_fOriginX = m_fOriginZ = m_fOriginHeight = 0.0f;
    m_fPreviousX = m_fPreviousZ = m_fNewX = m_fNewZ = 0.0f;
    m_fWaterHeight = 0.0f;
    for (float& c : m_afConstant)
        c = 0.0f;
    m_pStepped = stepped;
    m_pDrawnInto = drawnInto;
    m_fWidth = width;
    m_fHeight = height;
    BuildMesh();
    m_opShader = SharedRef<VertexShader>::Adopt(server->CreateVertexShader("vshaders:WaterCoupler.vsh", nullptr));
    VASK_ASSERT(m_opShader && "the water coupler's vertex shader");
    return true;
}

// Fills 16 vertices, four scales for each corner, and 72 indices: four sides of three bands with
// two triangles each. The bands end at scale 0.3, so the square inside it stays undrawn.
void WaterCoupler::BuildMesh()
{
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t s = 0; s < 4; ++s) {
            const float x = COUPLER_CORNERS[k][0] * COUPLER_SCALES[s];
            const float y = COUPLER_CORNERS[k][1] * COUPLER_SCALES[s];
            // V runs against y, as texture rows count downwards: x = -0.98 gives u = 0.01 and y =
            // 0.98 gives v = 0.01.
            m_aVertices[4 * k + s] = ImmediateVertex{x, y, 0.0f, COUPLER_COLOURS[s], (x + 1.0f) * 0.5f, (1.0f - y) * 0.5f};
        }
    int32_t n = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t a = 4 * k;
        const int32_t b = 4 * ((k + 1) % 4);
        for (int32_t s = 0; s < 3; ++s) {
            const uint16_t ring[6] = {static_cast<uint16_t>(a + s),     static_cast<uint16_t>(b + s),
                                      static_cast<uint16_t>(a + s + 1), static_cast<uint16_t>(a + s + 1),
                                      static_cast<uint16_t>(b + s),     static_cast<uint16_t>(b + s + 1)};
            for (uint16_t index : ring)
                m_aIndices[n++] = index;
        }
    }
}

void WaterCoupler::SetArea(float originX, float originZ, float originHeight)
{
    m_fOriginX = originX;
    m_fOriginZ = originZ;
    m_fOriginHeight = originHeight;
}

void WaterCoupler::SetCentre(float x, float z)
{
    m_fNewX = x;
    m_fNewZ = z;
}

// Turns the last SetCentre into this step's movement, then steps the simulation. Calling it again
// without a new centre leaves both offsets at 0.
void WaterCoupler::Update()
{
    const float width = m_fWidth != 0.0f ? m_fWidth : 1.0f;
    const float height = m_fHeight != 0.0f ? m_fHeight : 1.0f;
    // Movement as a fraction of the area, taken before the previous centre is overwritten: from 10
    // to 15 with a width of 100 gives 0.05.
    m_fOffsetU = (m_fNewX - m_fPreviousX) / width;
    m_fOffsetV = (m_fNewZ - m_fPreviousZ) / height;
    m_fPreviousX = m_fNewX;
    m_fPreviousZ = m_fNewZ;
    const float simulationWidth = m_pStepped && m_pStepped->GetWidth() > 0 ? static_cast<float>(m_pStepped->GetWidth()) : 1.0f;
    const float simulationHeight =
        m_pStepped && m_pStepped->GetHeight() > 0 ? static_cast<float>(m_pStepped->GetHeight()) : 1.0f;
    // The area's low edge relative to the origin, in area widths and negated, less half a texel.
    // Centre 60, origin 0, width 100 and 256 texels give -0.1 - 0.00195.
    m_afConstant[0] = -((m_fNewX - width * 0.5f - m_fOriginX) / width) - 0.5f / simulationWidth;
    m_afConstant[1] = -((m_fNewZ - height * 0.5f - m_fOriginZ) / height) - 0.5f / simulationHeight;
    m_afConstant[2] = -(m_fWaterHeight - m_fOriginHeight);
    m_afConstant[3] = 0.0f;
    if (m_pStepped)
        m_pStepped->Step();
}

void WaterCoupler::Draw(Texture* previousHeights)
{
    RenderServer* server = m_opServer.Get();
    RenderTarget* target = m_pDrawnInto ? m_pDrawnInto->GetTarget(m_pDrawnInto->GetCurrentSlot()) : nullptr;
    if (!server || !target || !previousHeights)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const float shift[4] = {m_afConstant[0] + m_fOffsetU, m_afConstant[1] + m_fOffsetV, m_afConstant[2],
                            m_afConstant[3]};
    RenderTarget* saved = server->GetRenderTarget();
    server->SetRenderTarget(target, true);
    device->SetVertexShaderConstantF(COUPLER_SHIFT_REGISTER, shift, 1);
    // Point filtering reads single height texels; linear filtering would mix neighbouring heights.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // Colour comes from the height texture alone and alpha from the diffuse colour alone; that
    // alpha weighs the new heights against those already in the target.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The mesh is laid out counter-clockwise in clip space, which the D3DCULL_CCW mode set again
    // below would drop if the shader keeps that winding.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    server->SetZEnable(false);
    if (server->BeginPrimitive(D3DPT_TRIANGLELIST, MESH_INDICES)) {
        for (uint16_t index : m_aIndices) {
            const ImmediateVertex& v = m_aVertices[index];
            server->AddVertex(v.x, v.y, v.z, v.colour, v.u, v.v);
        }
        server->SetVertexShader(m_opShader.Get());
        server->SetTexture(0, previousHeights);
        server->EndPrimitive(-1);
    }
    // Unbinds the heights before the target changes back, since Direct3D 9 does not allow a
    // texture to be sampled while it is being rendered to.
    server->SetTexture(0, nullptr);
    server->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    server->SetZEnable(true);
    server->SetRenderTarget(saved, false);
}

}  // namespace Vask
