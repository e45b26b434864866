#pragma once
// The lights, projector lights, occluders, lightmap records and shared
// lightmap textures a level geometry file puts into the world.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "MeshSystem/Occluder.h"
#include "TerrainWorld/VisArea.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/Camera.h"
#include "World/QuadTree.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Brush;
class IVideoPlayer;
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
constexpr uint32_t LIGHT_LIGHTS_LIGHTMAPPED = 0x100;  // lights lightmapped brushes too
constexpr uint32_t LIGHT_OWN_ROOM_ONLY = 0x200;       // a shadow light kept to its own room
constexpr uint32_t LIGHT_BOX_OFFSETS = 0x400;
constexpr uint32_t LIGHT_HIDDEN_OUTSIDE = 0x2000;     // not drawn while interiors are hidden
constexpr uint32_t LIGHT_ROOMS_OUT_OF_DATE = 0x10000000;
constexpr uint32_t LIGHT_HAS_VISIBLE_DISTANCE = 0x20000000;
constexpr uint32_t LIGHT_FRAME_MARK = 0x40000000;     // cleared by each frame's shadow-light pass
constexpr uint32_t LIGHT_FULL_M = 0x80000000;         // a shadow light's volumes always closed (z-fail)

// The category masks of a shadow light's room links: outdoors, in a room.
constexpr uint32_t LIGHT_CATEGORY_OUTDOORS = 0x8;
constexpr uint32_t LIGHT_CATEGORY_ROOM = 0x400;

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
    // What the frame render found the light lighting: brushes (a shadow
    // light's receivers) and nodes.
    GrowArray<Brush*> m_aLitBrushes{32};
    GrowArray<void*> m_aLitNodes{32};
    Light* m_pSelf = this;
    VisArea* m_pArea = nullptr;
    uint32_t m_dwValueU = 0;
    // A shadow light's rooms and casters (ShadowLightPass::RefreshShadowLight):
    // its link in its own room's light chain, its links in the other rooms
    // its box reaches, and the brushes that cast its shadow volumes.
    AreaLink m_OwnAreaLink;
    GrowArray<AreaLink*> m_aAreaLinks{4};
    GrowArray<Brush*> m_aStaticCasters{16};
    uint32_t m_dwCategoryMask = LIGHT_CATEGORY_OUTDOORS;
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

// A projector light of the level: a texture, or the frames of a video,
// thrown through its camera's frustum like a slide or film projector. The
// world places it through its embedded placement; the level file fills the
// world's array of them and the world makes further ones at run time.
struct ProjectorLight : ProjectorPlacement {
    static constexpr int32_t NAME_LENGTH = 23;
    // Bits of m_dwFlags (see also ProjectorPlacement).
    static constexpr uint32_t DISABLED = 0x1;
    static constexpr uint32_t FIXED_DIRECTION = 0x100;  // a moved projector keeps its direction
    static constexpr uint32_t VIDEO_LOOPS = 0x10000000;
    static constexpr uint32_t WORLD_OWNED = 0x40000000;

    ProjectorLight();
    ~ProjectorLight();

    // Keeps at most NAME_LENGTH characters; null empties the name.
    void SetName(const char* name);
    // Drops the held texture and loads the named one; a null name leaves
    // none and is true, otherwise true when a texture was loaded.
    bool SetTexture(const char* name);
    // Takes a reference to texture (may be null) in place of the held one.
    void SetTextureObject(Texture* texture);
    void SetEnabled(bool on);
    bool IsEnabled() const { return !(m_dwFlags & DISABLED); }
    // The visibility pass's per-frame mark.
    void ClearFrameMark() { m_bFrameMark = false; }

    // Destroys the bound video, then opens path into a new player (null:
    // none). False, with a warning naming both, when the file does not open.
    bool BindVideo(const char* path, bool toScreen);
    // Plays the bound video from its start when it had finished; false
    // without an open video.
    bool PlayVideo(bool loop);
    IVideoPlayer* GetVideo() const { return m_pVideo.get(); }
    // The texture to throw this frame: the video's newest frame (a looping
    // video that ended starts again) or the static texture.
    Texture* GetTexture();
    Texture* GetStaticTexture() const { return m_pTexture; }

    // Frustum corners and world box from the camera, and the placement's
    // position; the cached texture matrix is dropped.
    void ComputeBounds();
    // World space to the projected image (u, v in 0..1, depth in 0..1):
    // view x projection x the clip-to-texture bias, computed once per
    // frame mark.
    const Matrix& GetTextureMatrix(int32_t frameMark);
    // The clip-space corners through the inverse of view x projection:
    // near (-1, 1), (1, 1), (-1, -1), (1, -1), then the same on the far
    // plane.
    void ComputeFrustumCorners(Vec3* corners);

    char m_szName[NAME_LENGTH + 1] = {};
    Camera m_Camera;
    float m_afColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_afValues[2] = {0.0f, 0.0f};  // shadow-map parameter, shadow-volume margin
    Texture* m_pTexture = nullptr;  // one reference held
    std::unique_ptr<IVideoPlayer> m_pVideo;
    float m_fVisibleDistance = 0.0f;  // squared
    float m_fSecondDistance = 0.0f;   // squared
    bool m_bFrameMark = false;
    Vec3 m_avCorners[8] = {};
    int32_t m_iTextureFrame = -1;  // the frame mark m_TextureMatrix was made for
    Matrix m_TextureMatrix = MATRIX_IDENTITY;
    // What the light falls on, kept by the frame render.
    GrowArray<Brush*> m_aBrushReceivers{16};
    GrowArray<void*> m_aTerrainLeaves{4};
};

// What World::SetProjectorParams and World::GetProjectorParams exchange:
// m_dwFlags selects the fields that are set.
constexpr uint32_t PROJECTOR_PARAM_POSITION = 0x1;
constexpr uint32_t PROJECTOR_PARAM_DIRECTION = 0x2;
constexpr uint32_t PROJECTOR_PARAM_VALUE_A = 0x4;
constexpr uint32_t PROJECTOR_PARAM_ANGLE = 0x8;
constexpr uint32_t PROJECTOR_PARAM_AXIS_MODE = 0x10;
constexpr uint32_t PROJECTOR_PARAM_VALUE_B = 0x20;
constexpr uint32_t PROJECTOR_PARAM_RANGE = 0x40;
constexpr uint32_t PROJECTOR_PARAM_ON = 0x80;
constexpr uint32_t PROJECTOR_PARAM_TEXTURE = 0x100;
constexpr uint32_t PROJECTOR_PARAM_COLOUR = 0x200;
constexpr uint32_t PROJECTOR_PARAM_FIXED_DIRECTION = 0x400;
constexpr uint32_t PROJECTOR_PARAM_OWN_ROOM_ONLY = 0x800;
constexpr uint32_t PROJECTOR_PARAM_VIDEO = 0x1000;

// The video commands of PROJECTOR_PARAM_VIDEO.
enum ProjectorVideoCommand : int32_t {
    PROJECTOR_VIDEO_LOAD = 0,  // binds m_pszVideo
    PROJECTOR_VIDEO_STOP = 1,
    PROJECTOR_VIDEO_PAUSE = 2,
    PROJECTOR_VIDEO_PLAY = 3,    // loops with m_bVideoLoop
    PROJECTOR_VIDEO_RESTART = 4, // rewinds, then plays as PROJECTOR_VIDEO_PLAY
    PROJECTOR_VIDEO_SEEK = 5,    // to m_fVideoTime seconds
};

struct ProjectorParams {
    uint32_t m_dwFlags = 0;  // PROJECTOR_PARAM_*
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    Vec3 m_vDirection{0.0f, 0.0f, 1.0f};
    float m_afValues[2] = {0.0f, 0.0f};
    float m_fAngle = 0.0f;  // the cone's field of view in degrees
    int32_t m_iAxisMode = 0;  // the camera's; its angles restart at zero
    float m_fRange = 0.0f;  // far distance and distance to the target
    bool m_bOn = false;
    Texture* m_pTexture = nullptr;  // the projector takes its own reference; Get gives it without one
    float m_afColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool m_bFixedDirection = false;
    bool m_bOwnRoomOnly = false;
    int32_t m_iVideoCommand = PROJECTOR_VIDEO_LOAD;
    const char* m_pszVideo = nullptr;
    bool m_bVideoLoop = false;
    float m_fVideoTime = 0.0f;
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

    // Held through SharedRef; the last release destroys the set and its
    // textures.
    void Release();

    int32_t m_iRefCount = 1;
    int32_t m_nLightmaps = 0;
    std::unique_ptr<Texture*[]> m_apLightmaps;
    int32_t m_nDirectmaps = 0;
    std::unique_ptr<Texture*[]> m_apDirectmaps;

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
