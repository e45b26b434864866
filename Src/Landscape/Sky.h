#pragma once
// The sky hemisphere of a sky script: a dome of rings with a colour gradient
// from the zenith to the horizon, texture layers drawn over it, and sun- or
// moon-like bodies drawn as billboards. The world keeps one and releases it;
// no level setting fills it.
//
// The sky script (a value-tree node): "classID" (any value but "SKYBOX"
// builds a dome), "NumSegments" (8 to 64), "Radius" (above 0),
// "StartHeight", "TextureTiling", "StartColor", "EndColor", "Scale",
// "Position" (colours: three or four floats), then "layer" children
// ("texture", "beforeBody", "blending": "BLEND_ADD" or "BLEND_ALPHA") and
// "body" children ("Position", "Radius", "texture", "Color"). Missing
// required keys and values out of range are fatal.
#include "Core/Math.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class RenderServer;
class RenderableBuffer;
class Texture;

struct SkyColor {
    float r, g, b, a;
};

struct SkyVertex {
    Vec3 position;
    uint32_t colour;
    float u, v;
};

struct SkyLayer {
    Texture* texture = nullptr;
    int32_t blending = 0;  // 0 none, 1 additive, 2 alpha
    float offset[2] = {0.0f, 0.0f};
    float scale[2] = {1.0f, 1.0f};
    int32_t beforeBodies = 0;
    int32_t operation = 4;  // modulate
    int32_t argument1 = 2;  // texture
    int32_t argument2 = 1;  // current
};

struct SkyBody {
    Texture* texture = nullptr;
    uint32_t colour = 0xFFFFFFFF;
    float radius = 100.0f;
    Vec3 position{0.0f, 0.0f, 0.0f};
    SkyVertex corners[4] = {};
};

// "BLEND_ADD" 1, "BLEND_ALPHA" 2, anything else 0 (no case).
int32_t SkyBlendingOfName(const char* name);

class Sky final : public SkyObject {
public:
    Sky() = default;
    ~Sky() override { Release(); }
    Sky(const Sky&) = delete;
    Sky& operator=(const Sky&) = delete;

    bool Load(const VScriptNode* script) override;
    // The hemisphere; the number of indices written.
    int32_t BuildDome(int32_t segments, float radius, float startHeight, float textureTiling,
                      const SkyColor& startColour, const SkyColor& endColour, const Matrix& matrix, int32_t bufferKind);
    void AllocLayers(int32_t count);
    void AllocBodies(int32_t count);
    bool SetLayerTexture(int32_t index, const char* name);
    bool SetBodyTexture(int32_t index, const char* name);
    void CreateBuffer(RenderServer* server);
    // The world's draw through the sky object is the base's (nothing: no
    // level makes a scripted sky); this one draws around the camera.
    using SkyObject::Draw;
    void Draw(RenderServer* server, Camera* camera);
    void Release() override;

    void SetFog(bool on, float start, float end)
    {
        m_bFog = on;
        m_fFogStart = start;
        m_fFogEnd = end;
    }
    void SetFarDistance(float distance) { m_fFarDistance = distance; }

    int32_t GetVertexCount() const { return m_nVertices; }
    int32_t GetTriangleCount() const { return m_nTriangles; }
    const SkyVertex* GetVertices() const { return m_pVertices.get(); }
    const uint16_t* GetIndices() const { return m_pIndices.get(); }
    int32_t GetLayerCount() const { return m_nLayers; }
    const SkyLayer* GetLayer(int32_t i) const { return i >= 0 && i < m_nLayers ? &m_pLayers[i] : nullptr; }
    int32_t GetBodyCount() const { return m_nBodies; }
    const SkyBody* GetBody(int32_t i) const { return i >= 0 && i < m_nBodies ? &m_pBodies[i] : nullptr; }

private:
    void DrawLayers(RenderServer* server, bool beforeBodies);
    void DrawBodies(RenderServer* server, Camera* camera);

    int32_t m_nVertices = 0;
    int32_t m_nTriangles = 0;
    std::unique_ptr<SkyVertex[]> m_pVertices;
    std::unique_ptr<uint16_t[]> m_pIndices;
    RenderableBuffer* m_pDomeBuffer = nullptr;
    int32_t m_iBufferKind = 0;
    std::unique_ptr<SkyBody[]> m_pBodies;
    int32_t m_nBodies = 0;
    std::unique_ptr<SkyLayer[]> m_pLayers;
    int32_t m_nLayers = 0;
    bool m_bFog = false;
    float m_fFogStart = 0.0f;
    float m_fFogEnd = 0.0f;
    float m_fFarDistance = 0.0f;
};

}  // namespace Vask
