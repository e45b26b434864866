#pragma once
// The terrain world's records of what it places: one per registered node and
// area trigger, one per shadow of a node or brush, one per registered effect.
// They come from the world's block pools and go back there; the chains of
// the rooms and the lists of the physics registry link them.
#include "Core/BoundingBox.h"
#include "TerrainWorld/VisArea.h"
#include "World/Node.h"
#include "World/QuadTree.h"

#include <cstdint>

namespace Vask {

class SceneObject;

// Quad-tree entries the placement makes: kind, type mask, size level; the
// query (category) mask comes with each entry.
constexpr int32_t ENTRY_KIND_TRIGGER = 0;
constexpr int32_t ENTRY_KIND_NODE = 1;
constexpr int32_t ENTRY_KIND_EFFECT = 4;
constexpr int32_t ENTRY_KIND_SHADOW = 5;
constexpr int32_t ENTRY_KIND_SPRITE = 8;

constexpr uint32_t ENTRY_MASK_MODEL_NODE = 2;
constexpr uint32_t ENTRY_MASK_NODE_SHADOW = 4;
constexpr uint32_t ENTRY_MASK_EFFECT = 16;
constexpr uint32_t ENTRY_MASK_BRUSH_SHADOW = 132;
constexpr uint32_t ENTRY_MASK_TRIGGER = 256;
constexpr uint32_t ENTRY_MASK_SPRITE = 512;
constexpr uint32_t ENTRY_MASK_PLAIN_NODE = 4096;

constexpr uint32_t QUERY_MASK_TRIGGERS = 0x40000000;

// Size levels of the world's quad tree.
constexpr int32_t TREE_LEVEL_OBJECTS = 0;  // model nodes and brushes
constexpr int32_t TREE_LEVEL_LIGHTS = 1;
constexpr int32_t TREE_LEVEL_SHADOWS = 2;  // shadows, effects, sprites
constexpr int32_t TREE_LEVEL_AREAS = 3;
constexpr int32_t TREE_LEVEL_PLAIN = 4;  // plain nodes and area triggers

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

// The shadow settings of a model node: mode above 0 casts a shadow; id goes
// into the shadow record; length stretches the node's box along the sun.
struct NodeShadowSettings {
    int32_t mode = 0;
    int32_t id = -1;
    float length = 50.0f;
    const char* name = "";  // the model's name, for messages
};

// Reads a model node's shadow settings; false when the node has none. The
// model nodes install their reader.
using NodeShadowReader = bool (*)(const Node* node, NodeShadowSettings* out);
void SetNodeShadowReader(NodeShadowReader reader);

}  // namespace Vask
