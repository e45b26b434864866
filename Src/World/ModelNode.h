#pragma once
// The scene node that shows a model: a Node with a model instance, the
// model's box in node space, shadow settings, view and far distances, a tint
// colour, a flag word for the renderer, the physics and the world's queries,
// a list of model nodes that ride on its model's nodes, and one shadow-volume
// instance per mesh. Actors, items, vehicles and the level's dynamic objects
// own one each; the world registers it as a node of kind 1.
//
// Model nodes attached with Attach ride on a node of this model (or on the
// whole node with MODEL_ATTACH_WHOLE_NODE): each update sets their local
// matrix from it and poses their models. That list is apart from the Node
// children, which follow the node through GetAttachMatrix: a skeleton attach
// id (SkeletonCollider::GetAttachId) names a bone of a skeleton context,
// anything else the whole node.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "MeshSystem/ModelInstance.h"
#include "World/Node.h"

#include <cstdint>
#include <memory>

namespace Vask {

class ShadowVolumeInstance;

// Bits of ModelNode::m_dwModelFlags. The node stores most of them for their
// readers: the visibility pass and the renderer, the physics contacts and
// the world's ray and sweep queries.
constexpr uint32_t MODEL_NODE_STATE_01 = 0x1;         // receives the sun's shadow: marks the sun's shadow texture
constexpr uint32_t MODEL_NODE_MARKS_WITH_PARENT = 0x8;  // attached: marks the sun's shadow texture with its parent
constexpr uint32_t MODEL_NODE_VISIBLE = 0x2;           // set by default; read by the visibility pass
constexpr uint32_t MODEL_NODE_VIEW_DISTANCE = 0x10;    // m_fViewDistanceSq is valid: culled beyond it
constexpr uint32_t MODEL_NODE_FAR_DISTANCE = 0x20;     // m_fFarDistanceSq is valid: far beyond it
constexpr uint32_t MODEL_NODE_CASTS_VOLUMES = 0x40;    // casts the shadow lights' and projectors' volumes
constexpr uint32_t MODEL_NODE_VOLUMES_CLOSED = 0x80;   // its volumes always closed (z-fail)
constexpr uint32_t MODEL_NODE_NEAR_CAMERA = 0x100;     // within 150 units, kept with MODEL_NODE_NEAR_TRACKING;
                                                       // its attached children cast its volumes with it
constexpr uint32_t MODEL_NODE_NO_SELF_SHADOW = 0x200;  // its own surfaces take no shadow of its volumes
constexpr uint32_t MODEL_NODE_STATE_400 = 0x400;       // read by the physics contacts and world queries
constexpr uint32_t MODEL_NODE_RENDER_LINK = 0x800;     // the attach-point word holds a link for the renderer
constexpr uint32_t MODEL_NODE_NEAR_TRACKING = 0x1000;  // the visibility pass keeps MODEL_NODE_NEAR_CAMERA

constexpr uint32_t MODEL_NODE_DEFAULT_FLAGS = MODEL_NODE_VISIBLE;
constexpr uint32_t MODEL_NODE_DEFAULT_TINT = 0xFF808080;
// The squared distance below which the visibility pass sets
// MODEL_NODE_NEAR_CAMERA (150 units).
constexpr float MODEL_NODE_NEAR_DISTANCE_SQ = 22500.0f;
constexpr int8_t MODEL_NODE_SAVE_VERSION = 100;

// Attach indices other than a node of the parent's model.
constexpr int32_t MODEL_ATTACH_WHOLE_NODE = -2;  // rides on the parent's whole node
constexpr int32_t MODEL_ATTACH_NONE = -3;        // in the parent's list, moved by nobody

// A skeleton attach id: the skeleton context in the top byte, the bone in
// the next, the characters S and C in the low 16 bits.
constexpr uint32_t SKELETON_ATTACH_TAG = 0x5343;

constexpr int32_t MakeSkeletonAttachId(int32_t context, int32_t bone)
{
    return static_cast<int32_t>((static_cast<uint32_t>(context) & 0xFF) << 24 |
                                (static_cast<uint32_t>(bone) & 0xFF) << 16 | SKELETON_ATTACH_TAG);
}

constexpr bool IsSkeletonAttachId(int32_t id)
{
    return (static_cast<uint32_t>(id) & 0xFFFF) == SKELETON_ATTACH_TAG;
}

class ModelNode : public Node {
public:
    ModelNode();
    // Drops the shadow-volume instances and leaves the model-node lists
    // (its parent's and its own children's) before the Node goes.
    ~ModelNode() override;

    // Loads the model through the instance; on success the local box is the
    // model's box. False when it cannot be loaded (the box stays).
    bool SetModel(const char* name, uint32_t loadFlags);
    // The box, or with null the model's box when one is loaded.
    void SetBounds(const BoundingBox* box);

    // Flags bit 2: the attached world matrix from the parent; bit 1: the
    // world box. The rest runs only for a changed node: model matrices, the
    // attached model nodes, the move listeners. The world's pass gives 3.
    void Update(int32_t flags) override;
    // The model's node of that name, -1 without a model.
    int32_t FindAttachPoint(const char* name) override;
    // A skeleton attach id gives the bone's frame times the world matrix;
    // any other id the world matrix.
    void GetAttachMatrix(int32_t id, Matrix* out) override;
    // The local box carried by the placement (the local matrix when null).
    BoundingBox* GetBounds(const Matrix* placement) override;
    // Node::Reset, no model, no shadow volumes, every default back (the
    // model-node links are cleared, not unlinked).
    void Reset() override;
    // The node's record, then the model node's: version, shadow, distances,
    // tints and flags.
    void Serialize(RecordArchive& archive) override;

    // The model's node matrices from the world matrix, then the attached
    // model nodes. Actors call it after posing.
    void UpdateNodeMatrices();

    // Called on the parent: child rides on node index of this model (with a
    // model), on the whole node (MODEL_ATTACH_WHOLE_NODE) or on nothing
    // (MODEL_ATTACH_NONE). Other indices are refused; a child attached
    // elsewhere is detached first; a child that would ride on itself is
    // refused with a warning.
    void Attach(int32_t index, ModelNode* child);
    // Called on the child: leaves the parent model node's list.
    void Detach();
    // Every Node child is marked changed and queued as moved.
    void InvalidateChildren();

    // In a world, a change asks it to make or drop the node's shadow record.
    void SetShadowMode(uint32_t mode);
    // Distances below 0.0001 switch the test off.
    void SetViewDistance(float distance);
    void SetFarDistance(float distance);
    void SetStateFlag01(bool on) { SetModelFlag(MODEL_NODE_STATE_01, on); }
    // A node that comes to cast volumes makes its instances, and those of
    // what it carries, there and then (with a model): the frame that first
    // draws its shadow makes none.
    void SetStateFlag40(bool on);
    void SetNearCamera(bool on) { SetModelFlag(MODEL_NODE_NEAR_CAMERA, on); }
    void SetNearTracking(bool on) { SetModelFlag(MODEL_NODE_NEAR_TRACKING, on); }
    void SetMarksWithParent(bool on) { SetModelFlag(MODEL_NODE_MARKS_WITH_PARENT, on); }
    void SetStateFlag400(bool on) { SetModelFlag(MODEL_NODE_STATE_400, on); }
    // A value other than 0 goes into the attach-point word with
    // MODEL_NODE_RENDER_LINK; 0 puts -1 back and clears the flag.
    void SetRenderLink(int32_t value);

    // Moves each of the three colour bytes of the tint towards the target by
    // trunc(t * difference + sign(difference)), stopping at the target; the
    // alpha byte stays.
    void UpdateTint(float t);

    // Off drops the instances (true). On makes one per mesh of the model,
    // building a missing shadow volume; false without a model or when no
    // instance could be set up.
    bool EnableShadowVolumes(bool on);
    // Room for the instances of a model of that many nodes, made now: a node
    // kept for models to come (a pooled prop) takes its first one without
    // an allocation.
    void ReserveShadowVolumes(int32_t count);
    // Instances that follow the node mask are shown while their node is
    // enabled.
    void UpdateShadowVolumeFlags();
    // Rebuilds the shown instances for a light (world space); rangeOverride,
    // when given, replaces range.
    void UpdateShadowVolumes(const Vec3& light, float range, const float* rangeOverride);

    ModelNode* GetParentModelNode() const { return m_pParentModelNode; }
    ModelNode* GetFirstAttached() const { return m_Attached.Head(); }
    ModelNode* GetNextAttached() const { return m_pNextSibling; }
    int32_t GetAttachIndex() const { return m_iAttachIndex; }
    ShadowVolumeInstance* GetShadowVolumes() const
    {
        return m_iShadowVolumeCount > 0 ? m_pShadowVolumes.get() : nullptr;
    }
    int32_t GetShadowVolumeCount() const { return m_iShadowVolumeCount; }

    ModelInstance m_Model;
    BoundingBox m_LocalBounds;
    bool m_bUpdateModelMatrices = true;  // actors clear it: they drive their model themselves
    bool m_bSecondFlag = false;          // saved and loaded; not read by the node
    uint32_t m_dwShadowMode = 0;         // above 0 the world keeps a shadow record
    uint32_t m_dwShadowValue = 0;        // read by the world's shadow code
    int32_t m_iShadowId = -1;            // copied into the world's shadow record
    float m_fShadowLength = 50.0f;       // stretch of the box along the sun beyond its height
    float m_fCameraDistanceSq = -1.0f;   // written by the visibility pass
    float m_fRenderValue1 = 0.0f;        // read by the renderer
    float m_fRenderValue2 = 1.0f;
    float m_fViewDistanceSq = 0.0f;  // valid with MODEL_NODE_VIEW_DISTANCE
    float m_fFarDistanceSq = 0.0f;   // valid with MODEL_NODE_FAR_DISTANCE
    uint8_t m_byFar = 0;             // set by the visibility pass beyond the far distance
    uint32_t m_dwTint = MODEL_NODE_DEFAULT_TINT;
    uint32_t m_dwTargetTint = MODEL_NODE_DEFAULT_TINT;
    uint32_t m_dwModelFlags = MODEL_NODE_DEFAULT_FLAGS;

private:
    void SetModelFlag(uint32_t flag, bool on)
    {
        if (on)
            m_dwModelFlags |= flag;
        else
            m_dwModelFlags &= ~flag;
    }
    // The flag and the squared distance, or the flag off for a tiny one.
    void SetDistance(float distance, uint32_t flag, float& squared);
    // The box of the local box carried by the matrix into m_Bounds.
    void TransformBounds(const Matrix& m);
    // Every attached model node that rides on something takes its place.
    void PlaceAttached();
    void DropShadowVolumes();
    // The instances made now when the node casts volumes, or rides on one
    // that does, and has none yet; a model that cannot cast is left to the
    // shadow pass, which takes the node out of the casters.
    void PrepareShadowVolumes();
    // The fields of the table back to their defaults.
    void RestoreDefaults();

    ModelNode* m_pNextSibling = nullptr;  // links in the parent model node's list
    ModelNode* m_pPrevSibling = nullptr;
    // The model nodes that ride on this one, in attach order.
    IntrusiveList<ModelNode, &ModelNode::m_pNextSibling, &ModelNode::m_pPrevSibling> m_Attached;
    ModelNode* m_pParentModelNode = nullptr;
    int32_t m_iAttachIndex = -1;
    // One per node of the model. Dropped instances keep their block, which
    // the next model takes when it fits: a node used again (a prop taken up
    // in one animation after another) makes none.
    std::unique_ptr<ShadowVolumeInstance[]> m_pShadowVolumes;
    int32_t m_iShadowVolumeCount = 0;
    int32_t m_iShadowVolumeRoom = 0;
};

}  // namespace Vask
