#pragma once
// The scene node: the base of everything placed in a world (plain nodes of
// level objects, model nodes of actors, items, vehicles and brushes, the
// nodes that sounds and effects follow).
//
// A node holds its placement (position, per-axis scale, rotation), the local
// matrix built from them and a world matrix that is either the local matrix
// or, while the node hangs on a parent, the local matrix times the parent's
// matrix. Nodes do not recompute themselves when they change: the owner sets
// NODE_CHANGED and calls InvalidateTransform, which queues the topmost
// unqueued ancestor in the world's dirty list; the world's update pass
// recomputes the queued subtrees once per frame, parents before children.
//
// Calling order for a placement change, as every owner does it: set
// position, rotation and/or scale; BuildLocalMatrix or BuildLocalMatrixParts;
// set NODE_CHANGED; InvalidateTransform (moved), or World::UpdateNode (node,
// 2) for an immediate update.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Node;
class RecordArchive;
class StreamReader;
class StreamWriter;
class World;
struct CollisionShape;

// Flag bits of Node::m_dwFlags.
constexpr uint32_t NODE_CHANGED = 0x1;         // placement changed; must be recomputed
constexpr uint32_t NODE_DIRTY_QUEUED = 0x2;    // in the dirty list, or on a marked path below a queued node
constexpr uint32_t NODE_HIDDEN = 0x4;          // skipped by rendering and by the attached-model update
constexpr uint32_t NODE_MOVED = 0x8;           // the world must find the node's place again
constexpr uint32_t NODE_USER_FLAG = 0x10;      // kept for the node's owner
constexpr uint32_t NODE_HAS_CHILDREN = 0x20;   // only inside a save record
constexpr uint32_t NODE_PARENT_PENDING = 0x40;  // between Load and PostLoad

constexpr int32_t NODE_KIND_PLAIN = 0;
constexpr int32_t NODE_KIND_MODEL = 1;

constexpr uint32_t NODE_DEFAULT_CLASS_ID = 0xFA7B810C;
constexpr int8_t NODE_SAVE_VERSION = 100;

// Parts of BuildLocalMatrixParts.
constexpr int32_t NODE_MATRIX_ROTATION = 0x1;
constexpr int32_t NODE_MATRIX_SCALE = 0x2;  // with NODE_MATRIX_ROTATION only
constexpr int32_t NODE_MATRIX_TRANSLATION = 0x4;

// The listener lists of a node.
constexpr int32_t NODE_LISTENERS_MOVE = 0;
constexpr int32_t NODE_LISTENERS_DESTROY = 1;

// The link of a node in a list of nodes (its parent's children, its world's
// dirty list), with the node that owns it.
struct NodeLink {
    NodeLink* m_pNext = nullptr;
    NodeLink* m_pPrev = nullptr;
    Node* m_pOwner = nullptr;
};

using NodeLinkList = IntrusiveList<NodeLink>;

// Told about a node: in the move list after the node's matrices were
// recomputed, in the destroy list when the node is destroyed. A listener is
// in at most one list at a time; it may take itself out while it is called.
class NodeListener {
public:
    virtual ~NodeListener() = default;
    virtual void OnNode(Node* node) = 0;

    NodeListener* m_pNext = nullptr;
    NodeListener* m_pPrev = nullptr;
    void* m_pOwner = nullptr;  // the listener's owner, for its own use
};

// Attachment kinds.
constexpr int32_t ATTACHMENT_ACTOR_PHYSICS = 1;
constexpr int32_t ATTACHMENT_PHYSICS_OBJECT = 2;
constexpr int32_t ATTACHMENT_RAGDOLL = 3;
constexpr int32_t ATTACHMENT_VEHICLE_PHYSICS = 4;
constexpr int32_t ATTACHMENT_SKELETON_COLLIDER = 6;

// An object hung on a node: actor physics, physics object, ragdoll, vehicle
// physics or an actor's skeleton collider.
class NodeAttachment {
public:
    // The attachment's record over a plain stream, through Serialize.
    bool Save(StreamWriter* stream);
    bool Load(StreamReader* stream);
    // The attachment's record, listed once for the save and the load; a
    // plain attachment has none.
    virtual void Serialize(RecordArchive& /*archive*/) {}
    // The node's world transform changed.
    virtual void SetTransform(const Matrix& m);
    // The node was moved to a new position.
    virtual void SetPosition(const Vec3& position);
    virtual ~NodeAttachment() = default;

    int32_t m_iKind = 0;
    Node* m_pNode = nullptr;
};

constexpr int32_t NODE_ATTACHMENT_SLOTS = 3;

class Node {
public:
    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual uint32_t GetClassId() const;
    // The world's update pass calls it with 3; a plain node does nothing.
    virtual void Update(int32_t flags);
    // The index of a named attach point; -1 (none) for a plain node.
    virtual int32_t FindAttachPoint(const char* name);
    // The frame a child hangs on; a plain node gives its local matrix.
    virtual void GetAttachMatrix(int32_t index, Matrix* out);
    // The world-space box; a plain node keeps what its owner put there.
    virtual BoundingBox* GetBounds(const Matrix* placement);
    // Back to the unlinked state, for reuse. Does not unlink the node from a
    // parent or a world: the owner detaches and unregisters first.
    virtual void Reset();
    // The node's record over a plain stream, through Serialize.
    bool Save(StreamWriter* stream);
    bool Load(StreamReader* stream);
    // The node's record, listed once for the save and the load: its place,
    // its matrices and box, its flags and its parent's serial id. A reader
    // refuses another version or a number that is not finite, then takes
    // the world matrix, its own serial id and the parent to link in PostLoad.
    virtual void Serialize(RecordArchive& archive);
    // Re-links to the parent once every object of the save is loaded.
    virtual void PostLoad();
    // Detaches from the parent and the children, then tells the destroy
    // listeners. The node must have been unregistered from its world.
    virtual ~Node();

    // Local matrix from rotation, scale (column scaling) and position.
    void BuildLocalMatrix()
    {
        BuildLocalMatrixParts(NODE_MATRIX_ROTATION | NODE_MATRIX_SCALE | NODE_MATRIX_TRANSLATION);
    }
    void BuildLocalMatrixParts(int32_t parts);

    // Hangs child on this node, on the attach point (-1: the whole node). A
    // child that hangs elsewhere is detached first; a child that is this
    // node or one of its ancestors is refused with a warning.
    void AttachChild(Node* child, int32_t attachPoint);
    // While the node has a parent: the attached world matrix from the local
    // matrix and the parent's matrix (or its attach point's frame).
    void ComputeAttachedWorldMatrix();
    // Unlinks from the parent; the node falls back to its local matrix.
    void Detach();

    void SetHidden(bool hidden) { SetFlag(NODE_HIDDEN, hidden); }
    void SetUserFlag(bool on) { SetFlag(NODE_USER_FLAG, on); }
    bool IsHidden() const { return (m_dwFlags & NODE_HIDDEN) != 0; }

    void SetAttachment(int32_t slot, NodeAttachment* attachment, bool registerIt);
    NodeAttachment* GetAttachment(int32_t slot) const;

    // Queues the node for the world's update pass (nothing when it is
    // queued already or in no world). The owner sets NODE_CHANGED itself.
    void InvalidateTransform(bool moved);
    // Points the shape at the world matrix moved by the shape offset,
    // computing that at most once per stamp.
    void UpdateShapeTransform(int32_t stamp);
    void SetCollisionMask(uint32_t mask);

    void AddListener(int32_t list, NodeListener* listener);
    void RemoveListener(int32_t list, NodeListener* listener);

    const Matrix& GetWorldMatrix() const { return *m_pWorldMatrix; }
    Vec3 GetWorldPosition() const { return Vec3{m_pWorldMatrix->m[12], m_pWorldMatrix->m[13], m_pWorldMatrix->m[14]}; }
    Node* GetParent() const { return m_pParent; }
    Node* GetFirstChild() const { return m_Children.Head() ? m_Children.Head()->m_pOwner : nullptr; }
    Node* GetNextSibling() const { return m_ChildLink.m_pNext ? m_ChildLink.m_pNext->m_pOwner : nullptr; }
    bool HasChildren() const { return !m_Children.IsEmpty(); }
    World* GetWorld() const { return m_pWorld; }
    uint32_t GetSerialId() const { return m_dwSerialId; }

    // Calls the move listeners with this node.
    void NotifyMoved();

    int32_t m_iKind = NODE_KIND_PLAIN;
    Vec3 m_vPosition;
    Vec3 m_vScale;
    Quaternion m_qRotation;
    Node* m_pParent = nullptr;
    NodeLink m_ChildLink;          // in the parent's children list
    int32_t m_iAttachPoint = -1;   // the parent's attach point; -1 the whole parent
    NodeLinkList m_Children;       // child links, in attach order
    NodeLink m_DirtyLink;          // in the world's dirty list
    Matrix m_LocalMatrix;
    BoundingBox m_Bounds;
    Matrix m_AttachedWorldMatrix;  // the world matrix while the node has a parent
    Matrix* m_pWorldMatrix;        // m_LocalMatrix, or m_AttachedWorldMatrix with a parent
    World* m_pWorld = nullptr;     // set by World::RegisterNode
    void* m_pWorldData = nullptr;  // the world's record of the node
    int32_t m_aiReserved[2] = {0, 0};
    NodeAttachment* m_apAttachments[NODE_ATTACHMENT_SLOTS] = {nullptr, nullptr, nullptr};
    uint32_t m_dwFlags = 0;
    CollisionShape* m_pShape = nullptr;
    const Vec3* m_pShapeOffset = nullptr;  // offset of the shape in node axes
    Matrix m_ShapeMatrix;
    int32_t m_iShapeStamp = -1;
    uint32_t m_dwCategoryMask = 0;
    IntrusiveList<NodeListener> m_MoveListeners;
    IntrusiveList<NodeListener> m_DestroyListeners;

protected:
    void SetFlag(uint32_t flag, bool on)
    {
        if (on)
            m_dwFlags |= flag;
        else
            m_dwFlags &= ~flag;
    }

    // The node's identity in saves (its children name it as their parent),
    // and the saved parent's between Load and PostLoad.
    uint32_t m_dwSerialId;
    uint32_t m_dwLoadParentId = 0;
};

}  // namespace Vask
