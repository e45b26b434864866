/*
 * Keeps a tree of placed objects and the links between parents, children, listeners and
 * attachments. The pointer m_pWorldMatrix is what the rest turns on: attaching aims it at
 * m_AttachedWorldMatrix, and detaching or losing the parent aims it back at m_LocalMatrix.
 * ComputeAttachedWorldMatrix reads the parent's current matrix, so parents have to be brought up
 * to date before their children. Loading takes two steps: Serialize keeps the saved id of the
 * parent, and PostLoad turns it into a link. Links and attachments are plain pointers, and nothing
 * here deletes what they point to.
 */
#include "World/Node.h"

#include "Collision/Collision.h"
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "World/NodeScript.h"
#include "World/World.h"

namespace Vask {

// The "INode" script module joins the program's modules here, so that every
// program with scene nodes offers them to its scripts.
NodeScriptModule g_NodeScriptModule;

bool NodeAttachment::Save(StreamWriter* stream)
{
    return SerializeOver(*this, stream);
}

bool NodeAttachment::Load(StreamReader* stream)
{
    return SerializeOver(*this, stream);
}

void NodeAttachment::SetTransform(const Matrix& /*m*/) {}

void NodeAttachment::SetPosition(const Vec3& /*position*/) {}

Node::Node()
    : m_vPosition{0.0f, 0.0f, 0.0f},
      m_vScale{1.0f, 1.0f, 1.0f},
      m_qRotation{0.0f, 0.0f, 0.0f, 1.0f},
      m_Bounds{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      m_pWorldMatrix(&m_LocalMatrix),
      m_dwSerialId(NewSerialId())
{
    m_LocalMatrix.SetIdentity();
    m_AttachedWorldMatrix.SetIdentity();
    m_ShapeMatrix.SetIdentity();
}

Node::~Node()
{
    if (m_pParent)
        Detach();
    // The children outlive the node and fall back to their local matrices unchanged: one at local
    // x 1 under a parent at x 10 goes from world x 11 to x 1.
    while (NodeLink* link = m_Children.Head()) {
        Node* child = link->m_pOwner;
        m_Children.Remove(link);
        child->m_pWorldMatrix = &child->m_LocalMatrix;
        child->m_pParent = nullptr;
    }
    // Each listener leaves the list before it is called, so it may drop
    // itself (or be dropped) in its call.
    while (NodeListener* listener = m_DestroyListeners.Head()) {
        m_DestroyListeners.Remove(listener);
        listener->OnNode(this);
    }
}

uint32_t Node::GetClassId() const
{
    return NODE_DEFAULT_CLASS_ID;
}

void Node::Update(int32_t /*flags*/) {}

int32_t Node::FindAttachPoint(const char* /*name*/)
{
    return -1;
}

void Node::GetAttachMatrix(int32_t /*index*/, Matrix* out)
{
    *out = m_LocalMatrix;
}

BoundingBox* Node::GetBounds(const Matrix* /*placement*/)
{
    return &m_Bounds;
}

// Placement, matrices, box, serial id and listener lists stay as they are. Children must have left
// before this, because emptying the list does not touch their m_pParent.
void Node::Reset()
{
    m_dwFlags = 0;
    m_pWorld = nullptr;
    m_pWorldData = nullptr;
    m_iKind = NODE_KIND_PLAIN;
    m_pParent = nullptr;
    m_aiReserved[0] = m_aiReserved[1] = 0;
    for (NodeAttachment*& attachment : m_apAttachments)
        attachment = nullptr;
    m_pShape = nullptr;
    m_pShapeOffset = nullptr;
    m_dwCategoryMask = 0;
    m_iShapeStamp = -1;
    m_iAttachPoint = -1;
    m_ChildLink.m_pNext = m_ChildLink.m_pPrev = nullptr;
    m_Children.Init();
    m_DirtyLink.m_pNext = m_DirtyLink.m_pPrev = nullptr;
    m_pWorldMatrix = &m_LocalMatrix;
    m_dwLoadParentId = 0;
}

void Node::BuildLocalMatrixParts(int32_t parts)
{
    if (parts & NODE_MATRIX_ROTATION) {
        m_qRotation.ToMatrix(m_LocalMatrix);
        // Scale is multiplied into the rotation just written, so it needs that part too: on an old
        // matrix a scale of 2 applied twice would give 4.
        if (parts & NODE_MATRIX_SCALE) {
            for (int r = 0; r < 3; ++r) {
                // Rows hold the node's axes, so scaling by column stretches along the parent's
                // axes, after the rotation.
                m_LocalMatrix.m[4 * r + 0] *= m_vScale.x;
                m_LocalMatrix.m[4 * r + 1] *= m_vScale.y;
                m_LocalMatrix.m[4 * r + 2] *= m_vScale.z;
            }
        }
    }
    if (parts & NODE_MATRIX_TRANSLATION) {
        m_LocalMatrix.m[12] = m_vPosition.x;
        m_LocalMatrix.m[13] = m_vPosition.y;
        m_LocalMatrix.m[14] = m_vPosition.z;
    }
}

void Node::AttachChild(Node* child, int32_t attachPoint)
{
    // Walks from this node up to the root. Letting an ancestor in as a child would close a loop,
    // and this walk would then never end.
    for (const Node* p = this; p; p = p->m_pParent) {
        if (p == child) {
            LogMessage("WARNING: Node::AttachChild() -> node <0x%X> can't hang on itself or below itself",
                       child->m_dwSerialId);
            return;
        }
    }
    // A node is never in two children lists.
    if (child->m_pParent)
        child->Detach();

    // The parent and attach point must be set before the world matrix is computed, which reads
    // both.
    child->m_pParent = this;
    child->m_ChildLink.m_pOwner = child;
    child->m_iAttachPoint = attachPoint;
    child->m_pWorldMatrix = &child->m_AttachedWorldMatrix;
    if (attachPoint == -1) {
        // The local matrix is now read as relative to the parent: a child at x 1 under a parent at
        // x 10 lands at x 11.
        child->ComputeAttachedWorldMatrix();
    } else {
        // The child keeps its placement and follows the attach point.
        Matrix frame;
        GetAttachMatrix(attachPoint, &frame);
        Matrix inverse;
        frame.GetInverseAffine(inverse);
        Matrix local;
        // The child has no parent here, so its local matrix is its world placement. With the child
        // at x 12 and the frame at x 10, the new local x is 2, and 2 + 10 gives 12 again.
        // Position, rotation and scale keep their old values, so a later BuildLocalMatrix replaces
        // this relative matrix with one made from them.
        Matrix::MultiplyAffine(local, child->m_LocalMatrix, inverse);
        child->m_LocalMatrix = local;
        Matrix::MultiplyAffine(child->m_AttachedWorldMatrix, local, frame);
    }
    m_Children.PushBack(&child->m_ChildLink);
}

// Needs a parent: m_pParent is used without a test.
void Node::ComputeAttachedWorldMatrix()
{
    if (m_iAttachPoint == -1) {
        Matrix::MultiplyAffine(m_AttachedWorldMatrix, m_LocalMatrix, *m_pParent->m_pWorldMatrix);
    } else {
        Matrix frame;
        m_pParent->GetAttachMatrix(m_iAttachPoint, &frame);
        Matrix::MultiplyAffine(m_AttachedWorldMatrix, m_LocalMatrix, frame);
    }
}

// The local matrix is not converted, so a node that should stay in place needs its world placement
// written there by the caller. Nothing is queued either.
void Node::Detach()
{
    if (!m_pParent)
        return;
    m_pParent->m_Children.Remove(&m_ChildLink);
    m_pWorldMatrix = &m_LocalMatrix;
    m_pParent = nullptr;
}

void Node::SetAttachment(int32_t slot, NodeAttachment* attachment, bool registerIt)
{
    // Only slot 1 looks at registerIt; slot 0 registers whenever the node is in a world, and slot
    // 2 never does. A replaced attachment keeps its m_pNode.
    switch (slot) {
    case 0:
        // The old controller is taken out of the world before the new one goes in.
        if (m_apAttachments[0] && m_pWorld)
            m_pWorld->RegisterPhysicsController(0, this, nullptr);
        if (attachment) {
            attachment->m_pNode = this;
            if (m_pWorld)
                m_pWorld->RegisterPhysicsController(0, this, attachment);
        }
        m_apAttachments[0] = attachment;
        break;
    case 1:
        m_apAttachments[1] = attachment;
        if (attachment)
            attachment->m_pNode = this;
        if (registerIt && m_pWorld)
            m_pWorld->RegisterPhysicsController(1, this, attachment);
        break;
    case 2:
        m_apAttachments[2] = attachment;
        if (attachment)
            attachment->m_pNode = this;
        break;
    default:
        break;
    }
}

NodeAttachment* Node::GetAttachment(int32_t slot) const
{
    return (slot >= 0 && slot < NODE_ATTACHMENT_SLOTS) ? m_apAttachments[slot] : nullptr;
}

void Node::InvalidateTransform(bool moved)
{
    // For a node already queued the call ends here, and its moved argument is not passed on.
    if ((m_dwFlags & NODE_DIRTY_QUEUED) || !m_pWorld)
        return;
    m_pWorld->QueueDirtyNode(this, moved);
}

void Node::UpdateShapeTransform(int32_t stamp)
{
    if (!m_pShape)
        return;
    if (m_pShapeOffset) {
        // The stamp starts at -1 and goes back to it in Reset, so callers must pass another value
        // for the first computation to happen.
        if (stamp != m_iShapeStamp) {
            const float* w = m_pWorldMatrix->m;
            const Vec3& o = *m_pShapeOffset;
            m_ShapeMatrix = *m_pWorldMatrix;
            // Turns the offset from node axes into world axes: an offset of (0, 0, 2) with a third
            // row of (1, 0, 0) adds (2, 0, 0).
            m_ShapeMatrix.m[12] += o.x * w[0] + o.y * w[4] + o.z * w[8];
            m_ShapeMatrix.m[13] += o.x * w[1] + o.y * w[5] + o.z * w[9];
            m_ShapeMatrix.m[14] += o.x * w[2] + o.y * w[6] + o.z * w[10];
            m_iShapeStamp = stamp;
        }
        m_pShape->m_World = &m_ShapeMatrix;
    } else {
        // The shape reads the node's own matrix and follows its changes, but after an attach or
        // detach it needs another call, since m_pWorldMatrix then points elsewhere.
        m_pShape->m_World = m_pWorldMatrix;
    }
    // An inverse made for the earlier placement would no longer match.
    m_pShape->m_InverseWorld = nullptr;
}

void Node::SetCollisionMask(uint32_t mask)
{
    m_dwCategoryMask = mask;
    if (m_pWorld)
        m_pWorld->UpdateNode(this, WORLD_NODE_MASK_CHANGED);
}

namespace {

IntrusiveList<NodeListener>* ListenerList(Node* node, int32_t list)
{
    if (list == NODE_LISTENERS_MOVE)
        return &node->m_MoveListeners;
    if (list == NODE_LISTENERS_DESTROY)
        return &node->m_DestroyListeners;
    // An unknown list number makes adding and removing do nothing.
    return nullptr;
}

}  // namespace

void Node::AddListener(int32_t list, NodeListener* listener)
{
    if (IntrusiveList<NodeListener>* listeners = ListenerList(this, list))
        listeners->PushBack(listener);
}

void Node::RemoveListener(int32_t list, NodeListener* listener)
{
    IntrusiveList<NodeListener>* listeners = ListenerList(this, list);
    // A listener that is not in the list (taken out already) is left alone.
    if (listeners && (listener->m_pPrev || listeners->Head() == listener))
        listeners->Remove(listener);
}

void Node::NotifyMoved()
{
    for (NodeListener* listener = m_MoveListeners.Head(); listener;) {
        // The next link is read before the call, since a listener that removes itself loses its
        // own. It must not remove the one after it, which the loop already holds.
        NodeListener* next = listener->m_pNext;
        listener->OnNode(this);
        listener = next;
    }
}

// ---------------------------------------------------------------------------
// Save record

bool Node::Save(StreamWriter* stream)
{
    return SerializeOver(*this, stream);
}

bool Node::Load(StreamReader* stream)
{
    return SerializeOver(*this, stream);
}

void Node::Serialize(RecordArchive& archive)
{
    const int8_t version = archive.Computed(NODE_SAVE_VERSION);
    if (!archive.Check(version == NODE_SAVE_VERSION))
        return;
    // Every number of the node's place goes on to the world, the physics
    // and the AI: a damaged one refuses the record.
    archive.Value(m_vPosition);
    archive.Value(m_vScale);
    archive.Values(&m_qRotation.x, 4);
    archive.Values(m_LocalMatrix.m, 16);
    archive.Values(m_AttachedWorldMatrix.m, 16);
    archive.Value(m_Bounds.min);
    archive.Value(m_Bounds.max);
    // A pointer means nothing in a later run, so the record says which of the two matrices it
    // pointed at.
    const int8_t worldIsLocal = archive.Computed<int8_t>(m_pWorldMatrix == &m_LocalMatrix ? 1 : 0);
    // A node with children stores its own serial id, for the children to
    // find it again; the mark lives only in the record.
    if (archive.IsWriting() && !m_Children.IsEmpty())
        m_dwFlags |= NODE_HAS_CHILDREN;
    archive.Value(m_dwFlags);
    archive.Value(m_dwCategoryMask);
    const bool hasChildren = (m_dwFlags & NODE_HAS_CHILDREN) != 0;
    // The id is in the record only when the flag read just before says so, so the flags must come
    // first.
    const uint32_t ownId = hasChildren ? archive.Computed(m_dwSerialId) : 0;
    m_dwFlags &= ~NODE_HAS_CHILDREN;
    const uint32_t parentId = archive.Computed(m_pParent ? m_pParent->m_dwSerialId : 0u);
    archive.Value(m_iAttachPoint);
    if (!archive.IsReading() || !archive.Ok())
        return;

    m_pWorldMatrix = worldIsLocal == 1 ? &m_LocalMatrix : &m_AttachedWorldMatrix;
    // Registered under the id from the record, the one its children saved as their parent's.
    if (hasChildren)
        RegisterLoadedPointer(this, ownId);
    // A loaded node is in no dirty list; with the bit left set, InvalidateTransform would return
    // early and never queue it.
    m_dwFlags &= ~NODE_DIRTY_QUEUED;
    m_dwLoadParentId = parentId;
    if (parentId != 0)
        m_dwFlags |= NODE_PARENT_PENDING;
}

void Node::PostLoad()
{
    if (m_dwLoadParentId != 0) {
        Node* parent = static_cast<Node*>(FindLoadedPointer(m_dwLoadParentId));
        if (!parent)
            LogMessage("WARNING: Failed to find load parent node pointer (0x%X)", m_dwLoadParentId);
        // Cleared whether or not the parent was found, so a second call does not link again.
        m_dwLoadParentId = 0;
        if (parent) {
            // An attach-point attach rewrites the local matrix: the loaded
            // one holds already, and the world matrix follows from it.
            const Matrix local = m_LocalMatrix;
            parent->AttachChild(this, m_iAttachPoint);
            // False when AttachChild refused the link, as it does for a node hung on itself or
            // below itself.
            if (m_pParent == parent) {
                m_LocalMatrix = local;
                ComputeAttachedWorldMatrix();
            }
            m_dwFlags |= NODE_CHANGED;
        }
    }
    // A node left without a parent stands where its local matrix puts it.
    if (!m_pParent)
        m_pWorldMatrix = &m_LocalMatrix;
    m_dwFlags &= ~NODE_PARENT_PENDING;
}

}  // namespace Vask
