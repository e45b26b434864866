#pragma once
// The volume fog's values and lookup textures: the depth range the fog's
// passes spread over the colour channels, the encoding that lets additive
// blending sum depths with more than 8 bits, the mode that trades depth
// steps for levels, and the two gradients the depth passes read.
#include "Core/Math.h"
#include "Platform/Graphics/D3D9.h"

#include <cstdint>

namespace Vask {

constexpr int32_t VOLUME_FOG_MODES = 8;

class VolumeFog {
public:
    VolumeFog() = default;
    ~VolumeFog() { Release(); }
    VolumeFog(const VolumeFog&) = delete;
    VolumeFog& operator=(const VolumeFog&) = delete;

    // Mode, dither, depth range and scale, density 1 and the mode's values;
    // false for a mode outside 0-7 or a range of no length. The world's
    // set-up then loads the shaders and makes the textures.
    bool Configure(float depthScale, float nearDistance, float farDistance, int32_t mode, bool dither);
    // The larger value becomes far, the smaller near; a range of no length
    // is refused (false, logged) and the old one kept.
    bool SetDepthRange(float a, float b);
    void SetDepthScale(float scale);
    // SetDepthScale when the scale moved by 0.001 or more, then the encode
    // constants to pixel register 4 of the device (when given); whether it
    // changed.
    bool UpdateDepthScale(float scale, IDirect3DDevice9* device);
    void SetDensity(float density);
    // The two lookup textures of the mode on the device (earlier ones let
    // go); false when either cannot be made or filled.
    bool CreateTextures(IDirect3DDevice9* device);
    void Release();

    const float* GetDepthRange() const { return m_afDepthRange; }
    const float* GetEncode() const { return m_afEncode; }
    const float* GetDensityVector() const { return m_afDensity; }
    float GetStep() const { return m_fStep; }
    float GetLevels() const { return m_fLevels; }
    float GetNear() const { return m_fNear; }
    float GetFar() const { return m_fFar; }
    IDirect3DTexture9* GetGradient() const { return m_pGradient; }
    IDirect3DTexture9* GetDitheredGradient() const { return m_pDithered; }

private:
    bool FillGradient(IDirect3DDevice9* device, int32_t a, int32_t hi);
    bool FillDithered(IDirect3DDevice9* device, int32_t a, int32_t hi);

    float m_afDepthRange[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float m_fDepthScale = 1.0f;
    float m_fScaleFactor = 1.0f;
    float m_fNear = 0.0f;
    float m_fFar = 1.0f;
    float m_fStep = 1.0f;
    float m_fDensity = 1.0f;
    float m_fLevels = 256.0f;
    float m_fLevelsSq = 65536.0f;
    float m_afEncode[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_afDensity[4] = {1.0f, 256.0f, 65536.0f, 0.0f};
    int32_t m_iMode = 0;
    bool m_bDither = true;
    IDirect3DTexture9* m_pGradient = nullptr;
    IDirect3DTexture9* m_pDithered = nullptr;
};

}  // namespace Vask
