#pragma once
// The lights, projector lights, occluders, lightmap records and shared
// lightmap textures a level geometry file puts into the world.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "MeshSystem/Occluder.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/Camera.h"
#include "World/QuadTree.h"

#include <cstdint>

namespace Vask {

class Brush;
class Texture;
class VisArea;

// Quad-tree entries of lights and occluders.
constexpr int32_t ENTRY_KIND_LIGHT = 3;
constexpr int32_t ENTRY_KIND_OCCLUDER = 6;
constexpr int32_t ENTRY_KIND_LIGHT_ON_SHADOWED = 9;  // flags hold both LIGHT_ON and LIGHT_CASTS
constexpr uint32_t ENTRY_MASK_LIGHT = 8;
constexpr uint32_t ENTRY_MASK_OCCLUDER = 32;

// Bits of Light::m_dwFlags.
constexpr uint32_t LIGHT_ON = 0x1;
constexpr uint32_t LIGHT_CASTS = 0x8;
constexpr uint32_t LIGHT_DOUBLE_FALLOFF = 0x40;
constexpr uint32_t LIGHT_BOX_OFFSETS = 0x400;
constexpr uint32_t LIGHT_HAS_VISIBLE_DISTANCE = 0x20000000;
constexpr uint32_t LIGHT_FULL_M = 0x80000000;

constexpr int32_t LIGHT_KIND_POINT = 1;

// A dynamic light. Registered lights sit in the quad tree at size level 1
// and in the world's light array; the records come from the world's pool.
struct Light {
    Light()
    {
        m_Entry.m_pOwner = this;
        m_Entry.m_pBounds = &m_Box;
    }
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;

    int32_t m_iKind = 0;
    float m_afColourA[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_afColourB[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // times the intensity
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    float m_fInvRange = 0.0f;
    float m_fFalloff = 0.0f;
    uint32_t m_adwZero[2] = {0, 0};
    uint32_t m_dwId = 0;        // lightmap records name lights by it
    uint32_t m_dwSearchId = 0;  // World::FindLight finds a light by it
    uint32_t m_dwFlags = 0;
    QuadTreeObject m_Entry;
    BoundingBox m_Box{};
    float m_fRange = 0.0f;
    float m_fValueM = 0.0f;
    float m_fVisibleDistance = 0.0f;  // squared; 0 for none
    float m_fSecondDistance = 0.0f;   // squared
    // What the frame render found the light lighting: brushes and nodes.
    GrowArray<Brush*> m_aLitBrushes{32};
    GrowArray<void*> m_aLitNodes{32};
    Light* m_pSelf = this;
    VisArea* m_pArea = nullptr;
    uint32_t m_dwValueU = 0;
};

// What World::SetLightParams and World::GetLightParams exchange.
constexpr uint32_t LIGHT_PARAM_COLOUR = 0x1;
constexpr uint32_t LIGHT_PARAM_SECOND_COLOUR = 0x2;
constexpr uint32_t LIGHT_PARAM_ON = 0x10;

struct LightParams {
    uint32_t m_dwFlags = 0;  // LIGHT_PARAM_*
    float m_afColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_afSecondColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    bool m_bOn = false;
};

// A projector light of the level: a texture thrown through its camera's
// frustum. The world places it through its embedded placement.
struct ProjectorLight : ProjectorPlacement {
    static constexpr int32_t NAME_LENGTH = 23;
    static constexpr uint32_t WORLD_OWNED = 0x40000000;

    ProjectorLight() { m_pFrustum = &m_Camera; }
    ~ProjectorLight();

    char m_szName[NAME_LENGTH + 1] = {};
    Camera m_Camera;
    Vec3 m_vColour{1.0f, 1.0f, 1.0f};
    float m_afValues[2] = {0.0f, 0.0f};
    Texture* m_pTexture = nullptr;  // one reference held
    float m_fVisibleDistance = 0.0f;  // squared
    float m_fSecondDistance = 0.0f;   // squared
    bool m_bFrameMark = false;
};

// An occluder of the level: a convex shape that hides what lies behind it.
// Portals may bind to its state word.
struct LevelOccluder {
    LevelOccluder()
    {
        m_Entry.m_iKind = ENTRY_KIND_OCCLUDER;
        m_Entry.m_dwTypeMask = ENTRY_MASK_OCCLUDER;
        m_Entry.m_pOwner = this;
        m_Entry.m_pBounds = &m_Box;
    }
    LevelOccluder(const LevelOccluder&) = delete;
    LevelOccluder& operator=(const LevelOccluder&) = delete;

    Occluder m_Shape;
    Vec3 m_vPoint{0.0f, 0.0f, 0.0f};
    BoundingBox m_Box{};
    QuadTreeObject m_Entry;
    uint32_t m_dwId = 0;
    uint16_t m_wStateWord = 0;
};

// The lightmap and directmap textures of one level file, shared by every
// world that loaded the same file.
class LightmapTextureSet {
public:
    LightmapTextureSet(int32_t lightmaps, int32_t directmaps);
    LightmapTextureSet(const LightmapTextureSet&) = delete;
    LightmapTextureSet& operator=(const LightmapTextureSet&) = delete;

    void AddRef() { ++m_iRefCount; }
    // The last release destroys the set and its textures.
    void Release();

    int32_t m_iRefCount = 1;
    int32_t m_nLightmaps = 0;
    Texture** m_apLightmaps = nullptr;
    int32_t m_nDirectmaps = 0;
    Texture** m_apDirectmaps = nullptr;

private:
    ~LightmapTextureSet();
};

constexpr uint32_t LIGHTMAP_NO_DIRECTMAP = 0xFF80FFFF;
constexpr int32_t LIGHTMAP_LIGHT_REFERENCES = 4;

// The baked lighting of brushes: textures and the light they were baked for.
struct LightmapRecord {
    Texture* m_pLightmap = nullptr;   // of the shared set
    Texture* m_pDirectmap = nullptr;  // of the shared set
    int32_t m_iKind = 0;
    float m_afVectorA[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_afVectorB[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    float m_fInvRange = 0.0f;
    float m_fFalloff = 0.0f;
    float m_afZero[2] = {0.0f, 0.0f};
    uint32_t m_dwDirectmap = LIGHTMAP_NO_DIRECTMAP;
    uint8_t m_byHasLightRefs = 0;
    // Light identifiers while the file loads; the lights afterwards.
    uint32_t m_adwLightIds[LIGHTMAP_LIGHT_REFERENCES] = {};
    Light* m_apLights[LIGHTMAP_LIGHT_REFERENCES] = {};
};

}  // namespace Vask
