/*
 * Turns one row of a mode table, a depth range and a scale into shader constants, and paints two
 * lookup textures sized by the same row. Configure stores the row's values in members, which the
 * density, scale and texture methods read. CreateTextures therefore belongs after Configure, and
 * again after a change of mode or dither flag.
 */
#include "TerrainWorld/VolumeFog.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Shader.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

struct FogMode {
    float scaleFactor;
    float step;
    float levels;
};

// From mode to mode scaleFactor doubles while step and levels halve. The texture code relies on
// levels being 256 times step: in mode 3, 0.125 * 255 truncates to 31, which is levels - 1.
constexpr FogMode MODES[VOLUME_FOG_MODES] = {
    {0.625f, 1.0f, 256.0f},    {1.25f, 0.5f, 128.0f},   {2.5f, 0.25f, 64.0f},        {5.0f, 0.125f, 32.0f},
    {10.0f, 0.0625f, 16.0f},   {20.0f, 0.03125f, 8.0f}, {40.0f, 0.015625f, 4.0f},    {80.0f, 0.0078125f, 2.0f},
};
constexpr int32_t DITHERED_ROWS = 64;

template <typename T>
void ReleaseInterface(T*& p)
{
    // Nulling the caller's pointer makes a second release do nothing.
    if (p) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

bool VolumeFog::Configure(float depthScale, float nearDistance, float farDistance, int32_t mode, bool dither)
{
    if (mode < 0 || mode >= VOLUME_FOG_MODES)
        return false;
    m_iMode = mode;
    m_bDither = dither;
    if (!SetDepthRange(nearDistance, farDistance))
        return false;
    // Set before the two calls below, which multiply by them; SetDepthScale also reads the dither
    // flag.
    m_fScaleFactor = MODES[mode].scaleFactor;
    m_fStep = MODES[mode].step;
    m_fLevels = MODES[mode].levels;
    m_fLevelsSq = m_fLevels * m_fLevels;
    SetDensity(1.0f);
    SetDepthScale(depthScale);
    return true;
}

bool VolumeFog::SetDepthRange(float a, float b)
{
    const float farDistance = std::max(a, b);
    const float nearDistance = std::min(a, b);
    // Depths are spread over far - near: a range of no length has none.
    if (!(farDistance - nearDistance > 1e-6f)) {
        LogMessage("WARNING: Volume fog depth range %g to %g refused", a, b);
        return false;
    }
    m_fNear = nearDistance;
    m_fFar = farDistance;
    // Multiply-and-add form of (depth - near) / (far - near): a range of 10 to 110 gives 0.01 and
    // -0.1, so depth 60 maps to 0.5.
    const float inverse = 1.0f / (farDistance - nearDistance);
    m_afDepthRange[0] = inverse;
    m_afDepthRange[1] = -nearDistance * inverse;
    m_afDepthRange[2] = 0.0f;
    m_afDepthRange[3] = 1.0f;
    return true;
}

void VolumeFog::SetDepthScale(float scale)
{
    m_fDepthScale = scale;
    const float f = m_fScaleFactor * scale;
    const float g = m_fLevels;
    // Without dither the encode values are halved. Mode 3 at scale 1 then gives 2.5, 0.078125,
    // about 0.00244 and -0.078125.
    const float half = m_bDither ? 1.0f : 0.5f;
    m_afEncode[0] = f * half;
    m_afEncode[1] = f / g * half;
    m_afEncode[2] = f / (g * g) * half;
    m_afEncode[3] = -f / g * half;
}

bool VolumeFog::UpdateDepthScale(float scale, IDirect3DDevice9* device)
{
    // Compared with the last scale applied, so small drifts add up until they reach 0.001 and are
    // then taken over.
    if (std::fabs(scale - m_fDepthScale) < 0.001f)
        return false;
    SetDepthScale(scale);
    if (device)
        device->SetPixelShaderConstantF(4, m_afEncode, 1);
    return true;
}

void VolumeFog::SetDensity(float density)
{
    m_fDensity = density;
    m_afDensity[0] = density;
    m_afDensity[1] = density * m_fLevels;
    m_afDensity[2] = density * m_fLevelsSq;
    m_afDensity[3] = 0.0f;
}

VolumeFog::VolumeFog() = default;

VolumeFog::~VolumeFog()
{
    Release();
}

void VolumeFog::ReleaseTextures()
{
    ReleaseInterface(m_pGradient);
    ReleaseInterface(m_pDithered);
}

void VolumeFog::Release()
{
    ReleaseTextures();
    ReleaseShaders();
    m_opOccluderTarget.Reset();
    m_opFrontTarget.Reset();
    m_opBackTarget.Reset();
}

bool VolumeFog::CreateTextures(IDirect3DDevice9* device)
{
    // The fills overwrite both pointers, so earlier textures have to be let go first.
    ReleaseTextures();
    if (!device)
        return false;
    const int32_t a = static_cast<int32_t>(1.0f / m_fStep);
    const int32_t hi = static_cast<int32_t>(m_fStep * 255.0f);
    const bool gradient = FillGradient(device, a, hi);
    if (!gradient)
        LogMessage("WARNING: Failed to create gradient2D texture");
    const bool dithered = FillDithered(device, a, hi);
    if (!dithered)
        LogMessage("WARNING: Failed to create gradient dithered texture");
    return gradient && dithered;
}

bool VolumeFog::FillGradient(IDirect3DDevice9* device, int32_t a, int32_t hi)
{
    const int32_t size = 256 / a;
    if (FAILED(device->CreateTexture(static_cast<UINT>(size), static_cast<UINT>(size), 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &m_pGradient, nullptr)))
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(m_pGradient->LockRect(0, &locked, nullptr, 0)))
        return false;
    // A padded pitch fails the fill: the loop is skipped, but the texture is still unlocked before
    // false is returned.
    const bool fits = locked.Pitch == size * 4;
    for (int32_t i = 0; fits && i < size; ++i) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + i * locked.Pitch);
        for (int32_t j = 0; j < size; ++j) {
            // In the table's modes size equals hi + 1, so red is simply the column and green the
            // row.
            const uint32_t red = size > 1 ? static_cast<uint32_t>(j * hi / (size - 1)) : 0;
            const uint32_t green = size > 1 ? static_cast<uint32_t>(i * hi / (size - 1)) : 0;
            row[j] = (red << 16) | (green << 8);
        }
    }
    m_pGradient->UnlockRect(0);
    return fits;
}

bool VolumeFog::FillDithered(IDirect3DDevice9* device, int32_t a, int32_t hi)
{
    const int32_t width = std::min(2048 / a, 1024);
    if (FAILED(device->CreateTexture(static_cast<UINT>(width), DITHERED_ROWS, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     &m_pDithered, nullptr)))
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(m_pDithered->LockRect(0, &locked, nullptr, 0)))
        return false;
    const bool fits = locked.Pitch == width * 4;
    for (int32_t i = 0; fits && i < DITHERED_ROWS; ++i) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + i * locked.Pitch);
        for (int32_t j = 0; j < width; ++j) {
            const float m = static_cast<float>(j) / static_cast<float>(width) * static_cast<float>(hi + 1);
            int32_t v = static_cast<int32_t>(m);
            // Row 0 keeps the plain steps; the others shift values near a step's edge at random. p
            // = 0.2 steps down when r is below 0.3, p = 0.8 steps up when r is at most about 0.3.
            if (i > 0) {
                const float p = std::fmod(m, 1.0f);
                const float r = static_cast<float>(Random()) / 32767.0f;
                if (p < 0.5f) {
                    if (r < 0.5f - p)
                        --v;
                } else if (!(r > p - 0.5f)) {
                    ++v;
                }
            }
            // Only the first and last steps can leave the range 0 to hi. One above hi becomes 0
            // with 1 carried into green; one below 0 becomes hi with 1 in alpha, or plain 0
            // without dither.
            if (v < 0)
                row[j] = m_bDither ? (0x01000000u | static_cast<uint32_t>(hi)) : 0u;
            else if (v > hi)
                row[j] = 0x00000100u;
            else
                row[j] = static_cast<uint32_t>(v);
        }
    }
    m_pDithered->UnlockRect(0);
    return fits;
}

}  // namespace Vask
