#pragma once
// The terrain world's records of what it places: one per registered node and
// area trigger, one per shadow of a node or brush, one per registered effect.
// They come from the world's block pools and go back there; the chains of
// the rooms and the lists of the physics registry link them.
#include "Core/BoundingBox.h"
#include "Core/ServiceSlot.h"
#include "Core/String.h"
#include "EffectSystem/Particle.h"
#include "TerrainWorld/ProjectedShadows.h"
#include "TerrainWorld/VisArea.h"
#include "World/Node.h"
#include "World/QuadTree.h"

#include <cstdint>

namespace Vask {

class Camera;
class SceneObject;
class Texture;

// Quad-tree entries the placement makes: kind, type mask, size level; the
// query (category) mask comes with each entry.
constexpr int32_t ENTRY_KIND_TRIGGER = 0;
constexpr int32_t ENTRY_KIND_NODE = 1;
constexpr int32_t ENTRY_KIND_EFFECT = 4;
constexpr int32_t ENTRY_KIND_SHADOW = 5;
constexpr int32_t ENTRY_KIND_SPRITE = 8;
constexpr int32_t ENTRY_KIND_PROJECTOR = 10;

constexpr uint32_t ENTRY_MASK_MODEL_NODE = 2;
constexpr uint32_t ENTRY_MASK_NODE_SHADOW = 4;
constexpr uint32_t ENTRY_MASK_EFFECT = 16;
constexpr uint32_t ENTRY_MASK_BRUSH_SHADOW = 132;
constexpr uint32_t ENTRY_MASK_TRIGGER = 256;
constexpr uint32_t ENTRY_MASK_SPRITE = 512;
constexpr uint32_t ENTRY_MASK_PROJECTOR = 1024;
constexpr uint32_t ENTRY_MASK_PLAIN_NODE = 4096;

// Size levels of the world's quad tree.
constexpr int32_t TREE_LEVEL_OBJECTS = 0;  // model nodes and brushes
constexpr int32_t TREE_LEVEL_LIGHTS = 1;
constexpr int32_t TREE_LEVEL_SHADOWS = 2;  // shadows, effects, sprites
constexpr int32_t TREE_LEVEL_AREAS = 3;
constexpr int32_t TREE_LEVEL_PLAIN = 4;  // plain nodes and area triggers

struct Light;

// The lights an object is lit by, gathered again when it is marked dirty:
// up to eight, the sun first when sunFirst is set (its entry is null).
struct ObjectLights {
    static constexpr int32_t MAX = 8;
    Light* lights[MAX] = {};
    int32_t count = 0;
    bool sunFirst = false;
};

// The frame render's per-node record of a model node.
struct VisibilitySlot {
    uint32_t m_dwFrame = 0;
    int32_t m_iValue = 0;
    void* m_pData = nullptr;
};

struct ShadowData {
    AreaLink m_AreaLink;  // in the room's shadow chain; object = this record
    QuadTreeObject m_Entry;
    BoundingBox m_Box{};
    uint8_t m_byDrawn = 0;
    uint8_t m_byChanged = 1;
    uint16_t m_wCounter = 0;
    int32_t m_iShadowParam = -1;  // the node's second shadow value; -1 for brushes
    float m_fLength = 0.0f;
    float m_fAreaFactor = 1.0f;
    void* m_pCachedVolumes = nullptr;  // the frame render's shadow volumes of the record
    ProjectedShadowState m_Projected;  // the frame render's projected shadow of the owner
};

// Flags of NodeData::m_dwFlags.
constexpr uint32_t NODE_DATA_PLACED = 0x80;     // placement refreshed since the frame render looked
constexpr uint32_t NODE_DATA_NEW_AREA = 0x100;  // the physics step asks for the node's room again

// The world's record of a registered node (or area trigger).
struct NodeData {
    ShadowData* m_pShadow = nullptr;
    uint32_t m_dwFlags = 0;
    float m_fRenderValue = 1.0f;
    QuadTreeObject m_Entry;
    NodeLink m_ListLink;  // in a list of the physics registry; owner = the node
    VisArea* m_pArea = nullptr;
    AreaLink m_AreaLink;  // in the room's node chain; object = this record
    VisibilitySlot* m_pVisSlot = nullptr;
    uint32_t m_dwVisKey = 0;    // the frame counter when a room list took it
    uint32_t m_dwVisFrame = 0;  // the frame whose per-frame flags it holds
    // The frame render's: the lights, the last drawn frame, the tint's
    // sampling timer.
    ObjectLights m_Lights;
    uint32_t m_dwDrawnFrame = 0;
    float m_fTintTimer = 0.0f;
};

// The link of an effect in the world's effect chains; owner = the effect.
struct EffectLink {
    EffectLink* m_pNext = nullptr;
    EffectLink* m_pPrev = nullptr;
    SceneObject* m_pOwner = nullptr;
};

using EffectChain = IntrusiveChain<EffectLink>;

struct EffectRecord {
    AreaLink m_AreaLink;  // in the room's effect chain; object = this record
    QuadTreeObject m_Entry;
    EffectLink m_Link;          // updated, placed or always-updated effects
    EffectLink m_UnplacedLink;  // unplaced effects
    uint32_t m_dwEffectFlags = 0;  // the effect's flags when it was registered
    int32_t m_iMode = 0;
    VisArea* m_pArea = nullptr;
};

// The world's part of a projector light: the room that holds it (or its
// quad-tree entry at size level 2 when no room does) and the further rooms
// its frustum sees through portals, three rooms at most in all. The projector
// embeds it and keeps position, box, frustum and flags current before the
// world places it (TerrainWorld::PlaceProjector).
struct ProjectorPlacement {
    static constexpr uint32_t NOT_PORTAL_SPANNING = 0x8;  // stays in its own room only
    static constexpr int32_t MAX_ROOMS = 3;

    ProjectorPlacement()
    {
        m_Entry.m_iKind = ENTRY_KIND_PROJECTOR;
        m_Entry.m_dwTypeMask = ENTRY_MASK_PROJECTOR;
        m_Entry.m_pOwner = this;
        m_Entry.m_pBounds = &m_Box;
        m_Entry.m_iLevel = TREE_LEVEL_SHADOWS;
        m_OwnLink.m_pObject = this;
        for (AreaLink& link : m_aSeenLinks)
            link.m_pObject = this;
    }
    ProjectorPlacement(const ProjectorPlacement&) = delete;
    ProjectorPlacement& operator=(const ProjectorPlacement&) = delete;

    VisArea* GetArea() const { return m_OwnLink.m_pArea; }

    ProjectorPlacement* m_pNext = nullptr;  // the world's projector list
    ProjectorPlacement* m_pPrev = nullptr;
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    BoundingBox m_Box{};
    Camera* m_pFrustum = nullptr;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwStamp = 0;  // the world's projector stamp when the frame render last looked
    QuadTreeObject m_Entry;
    AreaLink m_OwnLink;                    // in its own room's projector chain
    AreaLink m_aSeenLinks[MAX_ROOMS];      // in the chains of rooms seen through portals
    int32_t m_nSeen = 0;
    uint32_t m_dwVisKey = 0;    // the object key when a room list took it
    uint32_t m_dwVisFrame = 0;  // the frame whose per-frame flags it holds
};

// A sprite of the world (World::AddSprite): a quad of a named sprite
// material at a point, kept in the room that holds the point or in the quad
// tree.
constexpr uint32_t SPRITE_HIDDEN = 0x40000;
// A sprite is a flare: the flare pass tests whether its light is seen.
// Range only: no ray, a distance limit alone; without limit: seen at any
// distance. Seen: the latest ray found the way to the camera free. Passed:
// the running flare pass looked at it.
constexpr uint32_t FLARE_RANGE_ONLY = 0x1;
constexpr uint32_t FLARE_NO_LIMIT = 0x2;
constexpr uint32_t FLARE_SEEN = 0x10000;
constexpr uint32_t FLARE_PASSED = 0x20000;
// The flags a sprite's first value (World::AddSprite's a) gives the flare.
constexpr uint32_t FLARE_CREATION_FLAGS = FLARE_RANGE_ONLY | FLARE_NO_LIMIT;

// A sprite material the world loaded by name; the world's sprites share it.
struct NamedSpriteMaterial {
    NamedSpriteMaterial* m_pNext = nullptr;
    NamedSpriteMaterial* m_pPrev = nullptr;
    String m_sName;
    SpriteMaterial m_Material;
};

struct SpriteRecord {
    AreaLink m_AreaLink;  // in the room's sprite chain; object = this record
    QuadTreeObject m_Entry;
    NamedSpriteMaterial* m_pMaterial = nullptr;
    int32_t m_iA = 0;
    int32_t m_iB = 0;
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    uint8_t m_abColour[4] = {0, 0, 0, 0};  // the packed ARGB word's bytes: B, G, R, A
    float m_fSize = 0.0f;
    BoundingBox m_Box{};
    uint32_t m_dwFlags = 0;
    // The flare pass's: when its ray last looked, the node the ray passes
    // through (its owner), the frame of the visible list that took it.
    float m_fTestTime = -1.0e30f;
    Node* m_pOwner = nullptr;
    uint32_t m_dwVisKey = 0;
};

// An environment sample of the level: a cube texture rendered at a point
// (console command "RenderEnvSamples") and handed to the brushes near it.
// The level reader fills the records; the texture loads on first use.
struct EnvSample {
    static constexpr uint8_t CUBE_FLAG = 0x1;   // passed to the cube render
    static constexpr uint8_t NO_RENDER = 0x2;   // never rendered by the command

    Texture* m_pTexture = nullptr;
    int32_t m_iKey = -1;
    uint8_t m_byFlags = 0;
    uint8_t m_byCubeByte = 0;  // passed to the cube render
    uint8_t m_byFormat = 0;    // 0 X8R8G8B8, 2 DXT5, other DXT1
    uint8_t m_bySize = 0;      // edge 0: 32, 2: 128, 3: 256, 4: 512, other: 64
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    String m_sName;  // options after '<' belong to the name
};

// The shadow settings of a model node: mode above 0 casts a shadow; id goes
// into the shadow record; length stretches the node's box along the sun.
struct NodeShadowSettings {
    int32_t mode = 0;
    int32_t id = -1;
    float length = 50.0f;
    const char* name = "";  // the model's name, for messages
};

// Reads a model node's shadow settings. The model nodes' owner installs its
// reader in g_NodeShadowReader; the do-nothing one finds none.
class NodeShadowReader {
public:
    virtual ~NodeShadowReader() = default;
    // False when the node has none.
    virtual bool Read(const Node* /*node*/, NodeShadowSettings* /*out*/) { return false; }
};

inline constinit ServiceSlot<NodeShadowReader> g_NodeShadowReader;

}  // namespace Vask
