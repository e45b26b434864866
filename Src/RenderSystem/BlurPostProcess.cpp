/*
 * Blurs a texture by drawing the screen quad with four texture offsets in vertex shader constants
 * 0 to 3 and the same source bound to every source stage. There are two ways to draw: Begin, one
 * or more DrawPass calls, then End; or Apply, which does its own setup and restore. Init must have
 * succeeded first, and SetParams affects the draws that follow it. Both ways switch the samplers
 * to clamp and leave them on wrap.
 */
#include "RenderSystem/BlurPostProcess.h"

#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"

#include <cmath>

namespace Vask {

BlurPostProcess::~BlurPostProcess()
{
    if (m_pPixelShader)
        m_pPixelShader->Release();
    if (m_pVertexShader)
        m_pVertexShader->Release();
}

bool BlurPostProcess::Init()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    m_pPixelShader = server->CreatePixelShader("ps:PostProcessBlur.psh", nullptr);
    m_pVertexShader = server->CreateVertexShader("vs:PostProcessOffsets.vsh", nullptr);
    // When only one shader could be made, this returns false and the other stays held until the
    // destructor releases it.
    return m_pPixelShader && m_pVertexShader;
}

void BlurPostProcess::SetParams(float radius, int32_t radial)
{
    m_fRadius = radius;
    m_iRadial = radial;
}

void BlurPostProcess::SetAddressing(uint32_t mode)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!device)
        return;
    for (DWORD sampler = 0; sampler < SOURCE_STAGES; ++sampler) {
        device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, mode);
        device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, mode);
    }
}

void BlurPostProcess::Begin()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    server->SetVertexShader(m_pVertexShader);
    server->SetPixelShader(m_pPixelShader);
    // With clamping, taps beyond the border repeat the edge texels; wrapping would bleed in colour
    // from the opposite side.
    SetAddressing(D3DTADDRESS_CLAMP);
}

void BlurPostProcess::End() { SetAddressing(D3DTADDRESS_WRAP); }

void BlurPostProcess::BindSource(Texture* source)
{
    RenderServer* server = GetRenderServer();
    for (uint32_t stage = 0; stage < SOURCE_STAGES; ++stage)
        server->SetTexture(stage, source);
}

void BlurPostProcess::PassOffsets(float radius, int32_t radial, int32_t direction, float width, float height,
                                  float out[16])
{
    // Half a texel, because Direct3D 9 puts pixel centres at whole coordinates but texel centres
    // at halves. Width and height are divisors and must not be zero.
    const float hx = 0.5f / width, hy = 0.5f / height;
    const float dx = radius / width, dy = radius / height;
    float x[4], y[4];
    if (direction == 1) {
        // Taps lie one and two radii to either side. With width 100 and radius 2, hx is 0.005 and
        // dx 0.02, giving -0.015, -0.035, 0.025 and 0.045. Directions 1 and 2 ignore radial.
        const float xs[4] = {hx - dx, hx - 2.0f * dx, hx + dx, hx + 2.0f * dx};
        for (int i = 0; i < 4; ++i) {
            x[i] = xs[i];
            y[i] = hy;
        }
    } else if (direction == 2) {
        const float ys[4] = {hy - dy, hy - 2.0f * dy, hy + dy, hy + 2.0f * dy};
        for (int i = 0; i < 4; ++i) {
            x[i] = hx;
            y[i] = ys[i];
        }
    } else if (radial == 0) {
        // Neither axis chosen: the taps are the four corners of a box around the pixel.
        const float xs[4] = {hx - dx, hx - dx, hx + dx, hx + dx};
        const float ys[4] = {hy - dy, hy + dy, hy + dy, hy - dy};
        for (int i = 0; i < 4; ++i) {
            x[i] = xs[i];
            y[i] = ys[i];
        }
    } else {
        // Radial: the centre and three taps at a third of a turn apart.
        x[0] = hx;
        y[0] = hy;
        for (int i = 1; i < 4; ++i) {
            const float a = static_cast<float>(i - 1) * 2.0f * MATH_PI / 3.0f;
            x[i] = hx + std::sin(a) * dx;
            // Minus, because v grows downwards: the first tap, at angle 0, is straight up at (hx,
            // hy - dy), and the second, at 120 degrees, is at about (hx + 0.866 dx, hy + 0.5 dy).
            y[i] = hy - std::cos(a) * dy;
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[i * 4 + 0] = x[i];
        out[i * 4 + 1] = y[i];
        out[i * 4 + 2] = 0.0f;
        out[i * 4 + 3] = 0.0f;
    }
}

void BlurPostProcess::DrawPass(Texture* source, float width, float height)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetScreenQuad())
        return;
    BindSource(source);
    float offsets[16];
    PassOffsets(m_fRadius, m_iRadial, m_iDirection, width, height, offsets);
    // The 16 floats fill four registers, one tap in the x and y of each. They are uploaded for
    // every pass, since size and direction can change between passes.
    server->GetDevice()->SetVertexShaderConstantF(0, offsets, 4);
    server->GetScreenQuad()->Draw();
}

void BlurPostProcess::Apply(Texture* source, float width, float height)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetScreenQuad())
        return;
    BindSource(source);
    server->SetVertexShader(m_pVertexShader);
    server->SetPixelShader(m_pPixelShader);
    SetAddressing(D3DTADDRESS_CLAMP);
    const float dx = m_fRadius / width, dy = m_fRadius / height;
    // Zeroed first, because the radial branch starts at tap 1 and leaves tap 0 at the centre.
    float offsets[16] = {};
    if (m_iRadial == 0) {
        const float xs[4] = {-dx, -dx, dx, dx};
        const float ys[4] = {-dy, dy, dy, -dy};
        for (int i = 0; i < 4; ++i) {
            offsets[i * 4] = xs[i];
            offsets[i * 4 + 1] = ys[i];
        }
    } else {
        for (int i = 1; i < 4; ++i) {
            const float a = static_cast<float>(i - 1) * 2.0f * MATH_PI / 3.0f;
            offsets[i * 4] = std::sin(a) / width;
            offsets[i * 4 + 1] = -std::cos(a) / height;
        }
    }
    server->GetDevice()->SetVertexShaderConstantF(0, offsets, 4);
    server->GetScreenQuad()->Draw();
    SetAddressing(D3DTADDRESS_WRAP);
}

}  // namespace Vask
