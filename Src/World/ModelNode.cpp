/*
 * Places a model in the world together with the model nodes that ride on it, and keeps one shadow
 * volume instance for each node of the model. Update passes the world matrix to the model, which
 * works out its node matrices; PlaceAttached then copies these to the riders and goes on down
 * through their own riders. Shadow instances are indexed like the model's nodes and point into its
 * meshes, so they are dropped before another model is loaded. The casting flag of a node also
 * covers the nodes attached directly to it, which is why Attach and SetStateFlag40 both prepare
 * volumes.
 */
#include "World/ModelNode.h"

#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ShadowVolume.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vask {

namespace {

// Mesh flag 0x200 of the model file: the mesh casts no shadow volume.
constexpr uint32_t MESH_NO_SHADOW_VOLUME = MESH_FILE_FLAG;

// The scale that a shadow range in world units is divided by to give it in
// the units of a scaled mesh: the smallest axis scale, so that the volume
// reaches the range along every axis.
float MeshRangeScale(const Mesh& mesh)
{
    // Zero axes are skipped, as they would make the division meaningless, and mirrored axes count
    // by their size. A scale of (2, -0.5, 0) gives 0.5, so a range of 50 becomes 100; with no
    // usable axis the result is 1.
    float scale = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float s = std::fabs(mesh.m_Scale[i]);
        if (s > 0.0f && (scale == 0.0f || s < scale))
            scale = s;
    }
    return scale > 0.0f ? scale : 1.0f;
}

}  // namespace

ModelNode::ModelNode()
    : m_LocalBounds{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}
{
    m_iKind = NODE_KIND_MODEL;
}

ModelNode::~ModelNode()
{
    DropShadowVolumes();
    Detach();
    // Each Detach takes the child off this list, so the head moves on until the list is empty. The
    // riders are released from this node, not deleted.
    while (ModelNode* child = m_Attached.Head())
        child->Detach();
}

void ModelNode::RestoreDefaults()
{
    m_iKind = NODE_KIND_MODEL;
    m_bUpdateModelMatrices = true;
    m_bSecondFlag = false;
    m_dwShadowMode = 0;
    m_dwShadowValue = 0;
    m_iShadowId = -1;
    m_fShadowLength = 50.0f;
    m_fCameraDistanceSq = -1.0f;
    m_fRenderValue1 = 0.0f;
    m_fRenderValue2 = 1.0f;
    m_fViewDistanceSq = 0.0f;
    m_fFarDistanceSq = 0.0f;
    m_byFar = 0;
    m_dwTint = MODEL_NODE_DEFAULT_TINT;
    m_dwTargetTint = MODEL_NODE_DEFAULT_TINT;
    m_dwModelFlags = MODEL_NODE_DEFAULT_FLAGS;
    m_Attached.Init();
    m_pNextSibling = m_pPrevSibling = nullptr;
    m_pParentModelNode = nullptr;
    m_iAttachIndex = -1;
}

void ModelNode::Reset()
{
    Node::Reset();
    m_Model.Unload();
    DropShadowVolumes();
    RestoreDefaults();
}

// ---------------------------------------------------------------------------
// Model and box

bool ModelNode::SetModel(const char* name, uint32_t loadFlags)
{
    // The instances point at the volumes of the model that goes.
    DropShadowVolumes();
    // When the load fails the old box stays, but the shadow volumes are already gone.
    if (!m_Model.Load(name, loadFlags))
        return false;
    m_LocalBounds = m_Model.GetLoadedModel()->m_Box;
    PrepareShadowVolumes();
    return true;
}

// Null goes back to the model's own box, or leaves the box alone when no model is loaded. The
// world box follows only when TransformBounds runs next.
void ModelNode::SetBounds(const BoundingBox* box)
{
    if (box)
        m_LocalBounds = *box;
    else if (const Model* model = m_Model.GetLoadedModel())
        m_LocalBounds = model->m_Box;
}

void ModelNode::TransformBounds(const Matrix& m)
{
    const Vec3 corner = m.TransformPoint(m_LocalBounds.min);
    Vec3 low = corner;
    Vec3 high = corner;
    const Vec3 extent{m_LocalBounds.max.x - m_LocalBounds.min.x, m_LocalBounds.max.y - m_LocalBounds.min.y,
                      m_LocalBounds.max.z - m_LocalBounds.min.z};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float v = extent[i] * m.m[4 * i + j];
            if (v < 0.0f)
                low[j] += v;
            else
                high[j] += v;
        }
    }
    m_Bounds.min = low;
    m_Bounds.max = high;
}

// The result is the node's own m_Bounds, so asking with another placement overwrites the stored
// world box. Null uses the local matrix, not the world matrix.
BoundingBox* ModelNode::GetBounds(const Matrix* placement)
{
    TransformBounds(placement ? *placement : m_LocalMatrix);
    return &m_Bounds;
}

// ---------------------------------------------------------------------------
// Update

void ModelNode::Update(int32_t flags)
{
    // Bit 2 of flags takes the placement from the parent again and forces the update; bit 1 asks
    // for the world box as well.
    if (m_pParent && (flags & 2)) {
        ComputeAttachedWorldMatrix();
        m_dwFlags |= NODE_CHANGED;
    }
    if (!(m_dwFlags & NODE_CHANGED))
        return;
    // With the switch off, the model's matrices and the riders stay where they were until
    // UpdateNodeMatrices is called directly.
    if (m_bUpdateModelMatrices) {
        m_Model.UpdateNodeMatrices(*m_pWorldMatrix);
        PlaceAttached();
    }
    NotifyMoved();
    if (flags & 1)
        TransformBounds(*m_pWorldMatrix);
    m_dwFlags &= ~NODE_CHANGED;
}

void ModelNode::UpdateNodeMatrices()
{
    m_Model.UpdateNodeMatrices(*m_pWorldMatrix);
    PlaceAttached();
}

// Runs depth first, since UpdateNodeMatrices of a child places that child's riders in turn; it
// ends because Attach refuses loops. A hidden rider, or one on a disabled model node, keeps its
// last matrix, and so does what rides on it.
void ModelNode::PlaceAttached()
{
    for (ModelNode* child = m_Attached.Head(); child; child = child->m_pNextSibling) {
        const int32_t index = child->m_iAttachIndex;
        if (child->IsHidden() || index == MODEL_ATTACH_NONE)
            continue;
        if (index == MODEL_ATTACH_WHOLE_NODE) {
            child->m_LocalMatrix = *m_pWorldMatrix;
        } else if (index >= 0 && index < m_Model.GetNodeCount() && m_Model.IsNodeEnabled(index)) {
            // (A model loaded after the attach may have fewer nodes.)
            child->m_LocalMatrix = m_Model.GetWorldMatrices()[index];
        } else {
            continue;
        }
        child->UpdateNodeMatrices();
        child->NotifyMoved();
    }
}

// ---------------------------------------------------------------------------
// Attach points

int32_t ModelNode::FindAttachPoint(const char* name)
{
    const Model* model = m_Model.GetLoadedModel();
    return model ? model->FindNode(name) : -1;
}

void ModelNode::GetAttachMatrix(int32_t id, Matrix* out)
{
    if (IsSkeletonAttachId(id)) {
        // The top byte of the id is the context and the next byte the bone: 0x02 followed by 0x05
        // means bone 5 of context 2. The unsigned shift keeps a context above 127 from turning
        // negative.
        const int32_t context = static_cast<int32_t>(static_cast<uint32_t>(id) >> 24);
        const int32_t bone = (id >> 16) & 0xFF;
        // An id of a context or bone this model lacks (a collider bound
        // elsewhere, a model replaced) names the whole node.
        if (context < m_Model.GetContextCount() && bone < m_Model.GetContext(context).m_pSkeleton->GetBoneCount()) {
            Matrix frame;
            m_Model.GetBoneMatrix(context, bone, frame);
            // The bone's frame is relative to the model, so the node's world matrix is applied
            // after it.
            Matrix::MultiplyAffine(*out, frame, *m_pWorldMatrix);
            return;
        }
    }
    *out = *m_pWorldMatrix;
}

void ModelNode::Attach(int32_t index, ModelNode* child)
{
    if (!child)
        return;
    // A model node index counts only while a model is loaded; an index that is neither in range
    // nor one of the two special values is ignored without a message.
    const bool onNode = m_Model.GetLoadedModel() && index >= 0 && index < m_Model.GetNodeCount();
    if (!onNode && index != MODEL_ATTACH_WHOLE_NODE && index != MODEL_ATTACH_NONE)
        return;
    // Walks from this node up through its carriers. If A carries B, attaching A to B meets A on
    // the way up and is refused; a loop would make PlaceAttached recurse without end.
    for (const ModelNode* p = this; p; p = p->m_pParentModelNode) {
        if (p == child) {
            LogMessage("WARNING: ModelNode::Attach() -> model node <0x%X> can't ride on itself or below itself",
                       child->GetSerialId());
            return;
        }
    }
    // A node can be linked into one carrier's list at a time, so it leaves the old one first.
    if (child->m_pParentModelNode)
        child->Detach();
    child->m_pParentModelNode = this;
    child->m_iAttachIndex = index;
    m_Attached.PushBack(child);
    // The new carrier may cast volumes, which makes its direct riders cast them too.
    child->PrepareShadowVolumes();
}

// Shadow volumes prepared because of the carrier are kept, and so is the attach index.
void ModelNode::Detach()
{
    if (!m_pParentModelNode)
        return;
    m_pParentModelNode->m_Attached.Remove(this);
    m_pParentModelNode = nullptr;
}

void ModelNode::InvalidateChildren()
{
    // These are the children in the node tree, not the riders in m_Attached, which PlaceAttached
    // moves.
    for (NodeLink* link = m_Children.Head(); link; link = link->m_pNext) {
        Node* child = link->m_pOwner;
        child->m_dwFlags |= NODE_CHANGED;
        child->InvalidateTransform(true);
    }
}

// ---------------------------------------------------------------------------
// Settings

void ModelNode::SetShadowMode(uint32_t mode)
{
    if (mode == m_dwShadowMode)
        return;
    m_dwShadowMode = mode;
    // The world hears only of a real change; a node outside a world just stores the mode.
    if (m_pWorld)
        m_pWorld->UpdateNode(this, WORLD_NODE_SHADOW_CHANGED);
}

// A distance below 0.0001, negative ones included, switches the limit off and leaves the old
// square in place, so the flag must be tested before the value is used. A distance of 30 is stored
// as 900.
void ModelNode::SetDistance(float distance, uint32_t flag, float& squared)
{
    if (distance < 0.0001f) {
        m_dwModelFlags &= ~flag;
        return;
    }
    m_dwModelFlags |= flag;
    squared = distance * distance;
}

void ModelNode::SetViewDistance(float distance)
{
    SetDistance(distance, MODEL_NODE_VIEW_DISTANCE, m_fViewDistanceSq);
}

void ModelNode::SetFarDistance(float distance)
{
    SetDistance(distance, MODEL_NODE_FAR_DISTANCE, m_fFarDistanceSq);
}

void ModelNode::SetRenderLink(int32_t value)
{
    if (value != 0) {
        m_dwModelFlags |= MODEL_NODE_RENDER_LINK;
        m_iAttachPoint = value;
    } else {
        m_iAttachPoint = -1;
        m_dwModelFlags &= ~MODEL_NODE_RENDER_LINK;
    }
}

// Moves the three low bytes towards the target and leaves the top byte alone. The extra 1 in the
// direction of travel makes a byte arrive even for a tiny t: from 100 to 200 with t = 0.1 the move
// is 11, giving 111, and from 199 it is 1.1, cut to 1, giving 200.
void ModelNode::UpdateTint(float t)
{
    uint32_t tint = m_dwTint;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t current = static_cast<int32_t>((tint >> shift) & 0xFF);
        const int32_t target = static_cast<int32_t>((m_dwTargetTint >> shift) & 0xFF);
        const int32_t difference = target - current;
        if (difference == 0)
            continue;
        float move = t * static_cast<float>(difference) + (difference > 0 ? 1.0f : -1.0f);
        // Converting a NaN or a float beyond the int range is undefined, so both are dealt with
        // before the cast.
        move = std::isnan(move) ? 0.0f : std::clamp(move, -255.0f, 255.0f);
        // The byte stays between where it is and the target.
        const int32_t next = std::clamp(current + static_cast<int32_t>(move), std::min(current, target),
                                        std::max(current, target));
        tint = (tint & ~(0xFFu << shift)) | static_cast<uint32_t>(next) << shift;
    }
    m_dwTint = tint;
}

// ---------------------------------------------------------------------------
// Shadow volumes

void ModelNode::DropShadowVolumes()
{
    // Each instance back to its first state; the block stays.
    for (int32_t i = 0; i < m_iShadowVolumeCount; ++i) {
        // Destroying and rebuilding in place lets go of what the instance held without allocating
        // the block again.
        std::destroy_at(&m_pShadowVolumes[i]);
        std::construct_at(&m_pShadowVolumes[i]);
    }
    m_iShadowVolumeCount = 0;
}

void ModelNode::SetStateFlag40(bool on)
{
    // Switching off clears only the flag; instances already made are kept.
    SetModelFlag(MODEL_NODE_CASTS_VOLUMES, on);
    if (!on)
        return;
    PrepareShadowVolumes();
    // Direct riders are enough, as PrepareShadowVolumes looks no further up than the immediate
    // carrier.
    for (ModelNode* child = GetFirstAttached(); child; child = child->GetNextAttached())
        child->PrepareShadowVolumes();
}

void ModelNode::PrepareShadowVolumes()
{
    // Can be called repeatedly: existing instances are left alone, and without a model nothing
    // happens until SetModel calls it again.
    const bool casts = (m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES) ||
                       (m_pParentModelNode && (m_pParentModelNode->m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES));
    if (casts && m_iShadowVolumeCount == 0 && m_Model.GetLoadedModel())
        EnableShadowVolumes(true);
}

// The block only grows. The old instances are dropped first, so the count is 0 while the array is
// replaced.
void ModelNode::ReserveShadowVolumes(int32_t count)
{
    if (count <= m_iShadowVolumeRoom)
        return;
    DropShadowVolumes();
    m_pShadowVolumes = std::make_unique<ShadowVolumeInstance[]>(count);
    m_iShadowVolumeRoom = count;
}

// Rebuilds the instances from the loaded model. False means no model, or no mesh that gave a
// usable volume; switching off and a model without nodes both count as success.
bool ModelNode::EnableShadowVolumes(bool on)
{
    DropShadowVolumes();
    if (!on)
        return true;
    Model* model = m_Model.GetLoadedModel();
    if (!model)
        return false;
    const int32_t count = m_Model.GetNodeCount();
    if (count <= 0)
        return true;
    ReserveShadowVolumes(count);
    // Set before the loop so that DropShadowVolumes also resets the instances when none could be
    // made.
    m_iShadowVolumeCount = count;
    int32_t made = 0;
    for (int32_t i = 0; i < count; ++i) {
        ShadowVolumeInstance& instance = m_pShadowVolumes[i];
        // An instance that is not set up is never shown.
        instance.m_iFlags = 0;
        Mesh& mesh = *model->GetNode(0, i);
        // The slot stays in the array with its flags at 0, which keeps instance i matched to model
        // node i.
        if (mesh.m_iFaceCount <= 0 || (mesh.GetFlags() & MESH_NO_SHADOW_VOLUME))
            continue;
        if (!mesh.m_pShadowVolume) {
            LogMessage("WARNING: Shadow volume not defined for mesh <%s,%s>", mesh.m_Name.c_str(), model->GetName());
            mesh.CreateShadowVolume();
        }
        ShadowVolume* volume = mesh.m_pShadowVolume.get();
        if (!volume || volume->GetFaceCount() <= 0 || !volume->InitInstance(instance, false, false, false)) {
            instance.m_iFlags = 0;
            continue;
        }
        ++made;
        // A skinned volume needs the context that belongs to its mesh; if several name the same
        // mesh, the last one is used.
        if (mesh.m_pSkeleton && volume->IsSkinned()) {
            for (int32_t k = 0; k < m_Model.GetContextCount(); ++k)
                if (m_Model.GetContext(k).m_iMeshIndex == i)
                    instance.m_pContext = &m_Model.GetContext(k);
        }
    }
    if (made == 0) {
        DropShadowVolumes();
        return false;
    }
    UpdateShadowVolumeFlags();
    return true;
}

void ModelNode::UpdateShadowVolumeFlags()
{
    for (int32_t i = 0; i < m_iShadowVolumeCount; ++i) {
        ShadowVolumeInstance& instance = m_pShadowVolumes[i];
        // Instances that were not set up have flags of 0 and are passed over here, so enabling a
        // model node does not show them.
        if (!(instance.m_iFlags & SHADOW_INSTANCE_FOLLOW_MASK))
            continue;
        if (m_Model.IsNodeEnabled(i))
            instance.m_iFlags |= SHADOW_INSTANCE_SHOWN;
        else
            instance.m_iFlags &= ~SHADOW_INSTANCE_SHOWN;
    }
}

void ModelNode::UpdateShadowVolumes(const Vec3& light, float range, const float* rangeOverride)
{
    const Model* model = m_Model.GetLoadedModel();
    if (!model)
        return;
    const Matrix* world = m_Model.GetWorldMatrices();
    for (int32_t i = 0; i < m_iShadowVolumeCount; ++i) {
        ShadowVolumeInstance& instance = m_pShadowVolumes[i];
        if (!(instance.m_iFlags & SHADOW_INSTANCE_SHOWN) || !instance.m_pVolume)
            continue;
        Matrix inverse;
        // The volume is worked out in the mesh's own space, so the light is brought there through
        // the inverse of the node's world matrix.
        world[i].GetInverseAffine(inverse);
        float r = rangeOverride ? *rangeOverride : range;
        const Mesh& mesh = *model->GetNode(0, i);
        // A range of 50 on a mesh whose smallest axis scale is 0.5 becomes 100 mesh units, which
        // is 50 again along that axis in the world.
        if (mesh.GetFlags() & MESH_SCALED)
            r /= MeshRangeScale(mesh);
        instance.Update(inverse.TransformPoint(light), r);
    }
}

// ---------------------------------------------------------------------------
// Save record

void ModelNode::Serialize(RecordArchive& archive)
{
    // The base record comes first and the calls below fix the order and width of the fields, so
    // changing them changes the format and calls for a new MODEL_NODE_SAVE_VERSION.
    Node::Serialize(archive);
    const int8_t version = archive.Computed(MODEL_NODE_SAVE_VERSION);
    archive.Check(version == MODEL_NODE_SAVE_VERSION);
    // A record cut short fails: what was read so far stays in the node.
    archive.Value(m_bUpdateModelMatrices);
    archive.Value(m_bSecondFlag);
    archive.Value(m_dwShadowMode);
    archive.Value(m_dwShadowValue);
    // Kept as an unsigned word, so an id of -1 goes through as 0xFFFFFFFF.
    archive.ValueAs<uint32_t>(m_iShadowId);
    archive.Raw(m_fShadowLength);
    archive.Raw(m_fCameraDistanceSq);
    archive.Raw(m_fRenderValue1);
    archive.Raw(m_fRenderValue2);
    archive.Raw(m_fViewDistanceSq);
    archive.Raw(m_fFarDistanceSq);
    archive.ValueAs<int8_t>(m_byFar);
    archive.Value(m_dwTint);
    archive.Value(m_dwTargetTint);
    archive.Value(m_dwModelFlags);
}

}  // namespace Vask
