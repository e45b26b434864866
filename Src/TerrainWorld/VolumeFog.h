#pragma once
// The volume fog's values and lookup textures: the depth range the fog's
// passes spread over the colour channels, the encoding that lets additive
// blending sum depths with more than 8 bits, the mode that trades depth
// steps for levels, and the two gradients the depth passes read.
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/D3D9.h"

#include <cstdint>

namespace Vask {

class PixelShader;
class RenderServer;
class RenderTarget;
class Texture;
class VertexShader;

constexpr int32_t VOLUME_FOG_MODES = 8;

// The registers the fog's shaders read.
constexpr int32_t FOG_VS_MATRIX = 2;  // the world x view x projection, transposed, 4 registers
constexpr int32_t FOG_VS_DENSITY = 31;
constexpr int32_t FOG_VS_DITHER = 33;
constexpr int32_t FOG_VS_DEPTH_RANGE = 34;
constexpr int32_t FOG_VS_HALF_TEXEL = 50;
constexpr int32_t FOG_VS_SKINNED_DEPTH_RANGE = 10;
constexpr int32_t FOG_VS_SKINNED_DENSITY = 11;
constexpr int32_t FOG_VS_SKINNED_DITHER = 12;
constexpr int32_t FOG_PS_ENCODE = 4;

class VolumeFog {
public:
    VolumeFog();
    ~VolumeFog();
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

    // Configure, the shaders (once) and the lookup textures; false for a
    // refused configuration or a shader that cannot be had.
    bool Setup(float depthScale, float nearDistance, float farDistance, int32_t mode, bool dither);
    bool LoadShaders();
    // The three targets of the passes: the occluder target keeps a depth
    // surface of the device's format, the face targets none. A target
    // given is shared instead of made. False when one cannot be had.
    bool CreateTargets(int32_t width, int32_t height, RenderTarget* occluder = nullptr,
                       RenderTarget* front = nullptr, RenderTarget* back = nullptr);

    // The passes of a view, in order: the solid objects' depths, the
    // skinned ones among them, the summed depths of the volumes' front
    // faces, of their back faces, the states back; the composite of the
    // main view then turns back minus front into fog over the scene.
    void BeginOccluderPass(RenderServer* server, bool dither);
    void BeginSkinnedOccluders(RenderServer* server, bool dither);
    void EndSkinnedOccluders(RenderServer* server, bool dither);
    void BeginFrontFaces(RenderServer* server);
    void BeginBackFaces(RenderServer* server);
    void End(RenderServer* server, int32_t filterMode, bool unbindTarget);
    void Composite(RenderServer* server, Texture* fogColour);
    // The object's world x view x projection into the vertex registers of
    // the bound shader.
    void SetObjectMatrix(IDirect3DDevice9* device, const Matrix& world, const Matrix& viewProjection) const;
    int32_t GetBoneRegister() const { return m_iBoneRegister; }

    const float* GetDepthRange() const { return m_afDepthRange; }
    const float* GetEncode() const { return m_afEncode; }
    const float* GetDensityVector() const { return m_afDensity; }
    float GetStep() const { return m_fStep; }
    float GetLevels() const { return m_fLevels; }
    float GetNear() const { return m_fNear; }
    float GetFar() const { return m_fFar; }
    IDirect3DTexture9* GetGradient() const { return m_pGradient; }
    IDirect3DTexture9* GetDitheredGradient() const { return m_pDithered; }
    RenderTarget* GetOccluderTarget() const { return m_opOccluderTarget.Get(); }
    RenderTarget* GetFrontTarget() const { return m_opFrontTarget.Get(); }
    RenderTarget* GetBackTarget() const { return m_opBackTarget.Get(); }
    uint32_t GetClearFlags() const { return m_dwClearFlags; }

private:
    void SetDitherAndRanges(IDirect3DDevice9* device, bool dither, int32_t densityRegister, int32_t ditherRegister,
                            int32_t rangeRegister) const;
    void ReleaseShaders();

    void ReleaseTextures();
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
    float m_afHalfTexel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t m_dwClearFlags = D3DCLEAR_ZBUFFER;
    // The occluder pass's shaders, the skinned one, the face passes' and
    // the composite's.
    VertexShader* m_pOccluderVS = nullptr;
    PixelShader* m_pEncodePS = nullptr;
    VertexShader* m_pSkinnedVS = nullptr;
    VertexShader* m_pFaceVS = nullptr;
    PixelShader* m_pComparePS = nullptr;
    PixelShader* m_pSubtractPS = nullptr;
    VertexShader* m_pCompositeVS = nullptr;
    bool m_bShadersLoaded = false;
    SharedRef<RenderTarget> m_opOccluderTarget;
    SharedRef<RenderTarget> m_opFrontTarget;
    SharedRef<RenderTarget> m_opBackTarget;
    int32_t m_iMatrixRegister = FOG_VS_MATRIX;
    int32_t m_iBoneRegister = -1;
};

}  // namespace Vask
