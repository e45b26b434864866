/*
 * Loads a shared model and keeps what differs between the objects showing it: node masks,
 * matrices, skin choice, skeleton poses and decals. A frame runs in a fixed order: one of the
 * animate calls writes local matrices, then UpdateNodeMatrices combines them with the object's
 * matrix into the world matrices that drawing reads. Skeleton contexts are numbered in the order
 * their skinned nodes appear, and bone links and skin bindings rely on that numbering. The world,
 * local and inverse pointers refer either to the inline matrices or to sections of one block, so
 * they change together.
 */
#include "MeshSystem/ModelInstance.h"

#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "MeshSystem/Model.h"
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "RenderSystem/RenderServer.h"

#include <algorithm>

namespace Vask {

namespace {

// A key hint as kept in a 16-bit slot: 0xFFFF stands for none.
inline int32_t FromSlot(uint16_t slot)
{
    // Widening alone would turn the empty slot into key 65535, so it is mapped back to the -1 that
    // the tracks take as no hint.
    return slot == 0xFFFFu ? -1 : slot;
}

inline void Invert(Matrix& out, const Matrix& m)
{
    D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&out), nullptr, reinterpret_cast<const D3DXMATRIX*>(&m));
}

}  // namespace

ModelInstance::ModelInstance()
{
    m_InlineWorld.SetIdentity();
    m_InlineLocal.SetIdentity();
}

ModelInstance::~ModelInstance()
{
    m_pModel.Reset();
    FreeMatrixBlock();
    m_Decals.ReleaseAll();
}

// The room goes to zero with the block, because MatrixBlock decides by the room alone and would
// otherwise return a null pointer as a large enough block.
void ModelInstance::FreeMatrixBlock()
{
    m_pMatrixBlock.reset();
    m_iMatrixRoom = 0;
}

// A 10-node model leaves room for 20 matrices, so a 4-node model asking for 8 reuses the block,
// while a 12-node model asking for 24 gets a new one. Replacing the block frees the old one, so no
// matrix pointer may still refer to it; Load calls this after those pointers have been cleared.
Matrix* ModelInstance::MatrixBlock(size_t matrices)
{
    if (static_cast<size_t>(m_iMatrixRoom) < matrices) {
        m_pMatrixBlock = std::make_unique_for_overwrite<Matrix[]>(matrices);
        m_iMatrixRoom = static_cast<int32_t>(matrices);
    }
    return m_pMatrixBlock.get();
}

void ModelInstance::ClearFields()
{
    m_pWorld = m_pLocal = m_pInverse = nullptr;
    m_iNodeCount = 0;
    m_iSkin = -1;
    m_dwEnabledNodes = 0xFFFFFFFFu;
    m_dwFlags = 0;
    m_dwTransformMask = 0;
    // The loop needs the old context count, so the count is zeroed after it. Contexts past the
    // count were not set up by Load.
    for (int32_t k = 0; k < m_iContextCount; ++k) {
        m_aContexts[k].Free();
        m_aContexts[k].m_pMesh = nullptr;
        m_aContexts[k].m_iMeshIndex = 0;
    }
    m_iContextCount = 0;
    m_dwRayPixelNodes = 0;
    m_aUserValues[0] = m_aUserValues[1] = -1;
}

// ---------------------------------------------------------------------------
// Loading

bool ModelInstance::Load(const char* name, uint32_t loadFlags)
{
    // The old model goes before the new one is tried, so a failed load leaves the instance empty
    // instead of keeping the previous model.
    if (m_pModel)
        Unload();
    SharedRef<Model> loaded = SharedRef<Model>::Adopt(Model::Load(name, loadFlags));
    if (!loaded)
        return false;
    const int32_t count = loaded->GetNodeCount();
    // The masks are built with 1u << i, which is defined for i up to 31. A model without nodes is
    // refused silently; one with too many is also logged.
    if (count <= 0 || count > MODEL_INSTANCE_MAX_NODES) {
        if (count > 0)
            LogMessage("WARNING: Model <%s> has %d nodes; a model instance shows at most %d", loaded->GetName(), count,
                       MODEL_INSTANCE_MAX_NODES);
        return false;
    }
    m_pModel = std::move(loaded);
    Model* model = m_pModel.Get();
    m_iNodeCount = count;

    int32_t skinned = 0;
    for (int32_t i = 0; i < count; ++i) {
        Mesh* node = model->GetNode(0, i);
        if (!node->m_pSkeleton)
            continue;
        ++skinned;
        // Counting goes on after the contexts run out, so that the warning can give the full
        // number. With nodes 0, 2, 5 and 7 skinned, the first three get contexts 0, 1 and 2, and
        // the count ends at 4.
        if (m_iContextCount == MODEL_INSTANCE_CONTEXTS)
            continue;
        SkeletonContext& context = m_aContexts[m_iContextCount++];
        context.SetSkeleton(node->m_pSkeleton.Get());
        context.m_pMesh = node;
        context.m_iMeshIndex = i;
    }
    if (skinned > MODEL_INSTANCE_CONTEXTS)
        LogMessage("WARNING: Model <%s> has %d skinned nodes; those past the first %d are drawn unskinned",
                   model->GetName(), skinned, MODEL_INSTANCE_CONTEXTS);

    // A single node uses the inline matrices and needs no heap block. Larger models keep all world
    // matrices first and the locals after them: with 5 nodes, the worlds are entries 0 to 4 and
    // the locals 5 to 9.
    if (count == 1) {
        m_pWorld = &m_InlineWorld;
        m_pLocal = &m_InlineLocal;
    } else {
        m_pWorld = MatrixBlock(2 * static_cast<size_t>(count));
        m_pLocal = m_pWorld + count;
    }
    bool unboundLink = false;
    for (int32_t i = 0; i < count; ++i) {
        const Mesh& node = *model->GetNode(0, i);
        m_pWorld[i] = node.m_Local;
        // Model-space and skinned nodes get no transform bit, so animation over all nodes skips
        // them and UpdateNodeMatrices gives them the object's matrix unchanged.
        if ((node.GetFlags() & MESH_MODEL_SPACE) || node.m_pSkeleton) {
            m_pLocal[i].SetIdentity();
        } else {
            m_dwTransformMask |= 1u << i;
            m_pLocal[i] = node.m_Local;
        }
        // LinkedContext looks at the contexts, so this check has to wait until the first loop has
        // filled them.
        if (node.m_iBoneLink >= 0 && !LinkedContext(node))
            unboundLink = true;
    }
    if (unboundLink)
        LogMessage("WARNING: Model <%s> links nodes to bones of skinned nodes past the first %d; they are not bound",
                   model->GetName(), MODEL_INSTANCE_CONTEXTS);
    RefreshSkinFlags();
    return true;
}

void ModelInstance::Unload()
{
    if (!m_pModel)
        return;
    m_pModel.Reset();
    m_Decals.ReleaseAll();
    // The matrix block keeps its room for the next model.
    ClearFields();
}

// ---------------------------------------------------------------------------
// Masks and skins

void ModelInstance::EnableNode(int32_t index, bool on)
{
    // The index wraps at 32, so 33 would act on node 1. Load's node limit keeps valid indices from
    // sharing a bit.
    const uint32_t bit = 1u << (index % 32);
    m_dwEnabledNodes = on ? (m_dwEnabledNodes | bit) : (m_dwEnabledNodes & ~bit);
}

int32_t ModelInstance::EnableNodeByName(const char* name, bool on)
{
    const int32_t index = m_pModel ? m_pModel->FindNode(name) : -1;
    if (index >= 0)
        EnableNode(index, on);
    return index;
}

// Clearing the bit makes the node follow the object's matrix directly. Its local matrix is left as
// it is and counts again once the bit is set.
void ModelInstance::SetNodeTransformed(int32_t index, bool on)
{
    const uint32_t bit = 1u << (index % 32);
    m_dwTransformMask = on ? (m_dwTransformMask | bit) : (m_dwTransformMask & ~bit);
}

void ModelInstance::RefreshSkinFlags()
{
    // Just the two skin bits are rebuilt; INSTANCE_KEEP_INVERSES shares this word and must survive
    // a skin change.
    m_dwFlags &= ~(INSTANCE_SKIN_EFFECT_LODS | INSTANCE_SKIN_ENV_SAMPLES);
    const Skin* skin = m_pModel ? m_pModel->GetSkin(m_iSkin) : nullptr;
    if (!skin)
        return;
    if (skin->GetFlags() & SKIN_EFFECT_LODS)
        m_dwFlags |= INSTANCE_SKIN_EFFECT_LODS;
    if (skin->GetFlags() & SKIN_ENV_SAMPLES)
        m_dwFlags |= INSTANCE_SKIN_ENV_SAMPLES;
}

void ModelInstance::SetSkin(int32_t index, uint32_t applyFlags)
{
    if (!m_pModel)
        return;
    // With 3 skins, index 7 becomes 2. With no skins it becomes -1, which the next test turns into
    // no change.
    if (index > m_pModel->GetSkinCount() - 1)
        index = m_pModel->GetSkinCount() - 1;
    if (index < 0 || index == m_iSkin)
        return;
    // The outgoing skin is looked up through m_iSkin, so its textures must be reset before the new
    // index is stored.
    if (Skin* current = m_pModel->GetSkin(m_iSkin))
        current->ResetTextures();
    m_iSkin = index;
    Skin* skin = m_pModel->GetSkin(index);
    if (applyFlags & SKIN_APPLY_TEXTURES)
        skin->BindTextures();
    RefreshSkinFlags();
    m_dwRayPixelNodes = 0;
    if (!(skin->GetFlags() & SKIN_RAY_PIXEL))
        return;
    // For a single node the skin's own flag is enough, and its materials are not examined.
    if (m_iNodeCount == 1) {
        m_dwRayPixelNodes = 1;
        return;
    }
    const int32_t materials = skin->GetMaterialCount();
    // One group with a ray-pixel material marks the whole node, so the search stops there. Groups
    // whose material index lies outside the skin are passed over. If nodes 0 and 3 qualify, the
    // mask is 0x9.
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        const Mesh& node = *m_pModel->GetNode(0, i);
        for (int32_t g = 0; g < node.m_iGroupCount; ++g) {
            const int32_t material = node.m_pGroups[g].material;
            if (material >= 0 && material < materials &&
                (skin->GetMaterial(material)->GetFlags() & MATERIAL_RAY_PIXEL)) {
                m_dwRayPixelNodes |= 1u << i;
                break;
            }
        }
    }
}

void ModelInstance::ApplySkin()
{
    if (Skin* skin = m_pModel ? m_pModel->GetSkin(m_iSkin) : nullptr)
        skin->BindTextures();
}

void ModelInstance::RestoreSkin()
{
    if (Skin* skin = m_pModel ? m_pModel->GetSkin(m_iSkin) : nullptr)
        skin->ResetTextures();
}

void ModelInstance::RefreshSkins()
{
    if (m_pModel)
        m_pModel->RefreshSkins();
}

// ---------------------------------------------------------------------------
// Poses

const SkeletonContext* ModelInstance::LinkedContext(const Mesh& node) const
{
    if (node.m_iBoneLink < 0)
        return nullptr;
    // The low 16 bits of a link give the context and the high bits the bone: 0x00050001 means bone
    // 5 of context 1. A negative link means none and was handled above, so the shift works on a
    // non-negative value.
    const int32_t ordinal = node.m_iBoneLink & 0xFFFF;
    const int32_t bone = node.m_iBoneLink >> 16;
    if (ordinal >= m_iContextCount)
        return nullptr;
    const SkeletonContext& context = m_aContexts[ordinal];
    return context.m_pSkeleton && bone < context.m_pSkeleton->GetBoneCount() ? &context : nullptr;
}

// Neither index is checked here. SetNodePose passes values that LinkedContext has already
// accepted; other callers must make sure that the context is in use and the bone exists.
void ModelInstance::GetBoneMatrix(int32_t context, int32_t bone, Matrix& out) const
{
    const SkeletonContext& c = m_aContexts[context];
    Matrix::MultiplyAffine(out, c.m_pSkeleton->GetBone(bone).m_Bind, c.m_pBoneMatrices[bone]);
}

void ModelInstance::SetNodePose(int32_t i, const Vec3& position, const Vec3& scale, const Quaternion& rotation,
                                bool bind, bool currentBone)
{
    const Mesh& node = *m_pModel->GetNode(0, i);
    Matrix& local = m_pLocal[i];
    Mesh::ComposeLocal(position, scale, rotation, local);
    if (!bind)
        return;
    const SkeletonContext* context = LinkedContext(node);
    if (!context)
        return;
    const int32_t bone = node.m_iBoneLink >> 16;
    // The node's pose is relative to its bone, so the bone matrix is multiplied on after it.
    // AnimateNodes takes the bone's matrix from the skeleton itself; the timed forms derive it
    // from this instance's context.
    if (currentBone) {
        local.MultiplyAffineBy(context->m_pSkeleton->GetBone(bone).m_Current);
    } else {
        Matrix boneMatrix;
        GetBoneMatrix(node.m_iBoneLink & 0xFFFF, bone, boneMatrix);
        local.MultiplyAffineBy(boneMatrix);
    }
}

void ModelInstance::EvaluateNode(int32_t i, float time, NodeKeyHints& hints, bool bind)
{
    const Mesh& node = *m_pModel->GetNode(0, i);
    // The node's fields are the starting values, and a missing track leaves its part unchanged.
    // The results go into copies because the node belongs to the model, not to this instance.
    Vec3 position = node.m_Position;
    Vec3 scale = node.m_Scale;
    Quaternion rotation = node.m_Rotation;
    if (node.GetFlags() & MESH_ANIMATED) {
        if (node.m_pRotationTrack)
            hints.rotation = node.m_pRotationTrack->EvaluateQuat(time, rotation, hints.rotation);
        if (node.m_pPositionTrack)
            hints.position = node.m_pPositionTrack->EvaluatePoint3(time, position, hints.position);
        if (node.m_pScaleTrack)
            hints.scale = node.m_pScaleTrack->EvaluatePoint3(time, scale, hints.scale);
    }
    SetNodePose(i, position, scale, rotation, bind, false);
}

void ModelInstance::AnimateNodes()
{
    if (!m_pModel)
        return;
    // Contexts are posed before nodes, since a linked node reads its bone's matrix in the loop
    // below.
    for (int32_t k = 0; k < m_iContextCount; ++k)
        m_aContexts[k].UpdatePose();
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i) || !HasOwnTransform(i))
            continue;
        const Mesh& node = *m_pModel->GetNode(0, i);
        SetNodePose(i, node.m_Position, node.m_Scale, node.m_Rotation, true, true);
    }
}

void ModelInstance::AnimateNodesSelected(float time, uint32_t what)
{
    if (!m_pModel)
        return;
    // Skeletons come first for the sake of linked nodes. With ANIMATE_NODES alone, those nodes
    // bind to whatever pose the contexts already hold.
    if (what & ANIMATE_SKELETONS)
        for (int32_t k = 0; k < m_iContextCount; ++k)
            m_aContexts[k].EvaluateKeys(time);
    if (!(what & ANIMATE_NODES))
        return;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i) || !HasOwnTransform(i))
            continue;
        NodeKeyHints hints;
        EvaluateNode(i, time, hints, true);
    }
}

void ModelInstance::AnimateNodesAt(float time)
{
    AnimateNodesSelected(time, ANIMATE_SKELETONS | ANIMATE_NODES);
}

// The hint array starts with two slots per bone for each context, followed by one slot per
// existing track of each animated node, in the order rotation, position, scale. With one 20-bone
// context, a node with rotation and scale tracks uses slots 40 and 41. Nodes that are disabled or
// have no transform of their own take no slots, so the places of later nodes depend on both masks.
void ModelInstance::AnimateNodesWithHints(float time, uint16_t* hints)
{
    if (!m_pModel)
        return;
    uint16_t* cursor = hints;
    for (int32_t k = 0; k < m_iContextCount; ++k) {
        SkeletonContext& context = m_aContexts[k];
        context.EvaluateKeysWithHints(time, cursor);
        cursor += 2 * context.m_pSkeleton->GetBoneCount();
    }
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i) || !HasOwnTransform(i))
            continue;
        const Mesh& node = *m_pModel->GetNode(0, i);
        NodeKeyHints record;
        if (!(node.GetFlags() & MESH_ANIMATED)) {
            EvaluateNode(i, time, record, true);
            continue;
        }
        // Reading uses a second pointer so that the cursor stays at the node's first slot, and the
        // new hints are written back over the ones just read.
        uint16_t* slot = cursor;
        if (node.m_pRotationTrack)
            record.rotation = FromSlot(*slot++);
        if (node.m_pPositionTrack)
            record.position = FromSlot(*slot++);
        if (node.m_pScaleTrack)
            record.scale = FromSlot(*slot++);
        EvaluateNode(i, time, record, true);
        // A hint of -1 is stored as 0xFFFF by the cast, which FromSlot turns back into -1 on the
        // next call.
        if (node.m_pRotationTrack)
            *cursor++ = static_cast<uint16_t>(record.rotation);
        if (node.m_pPositionTrack)
            *cursor++ = static_cast<uint16_t>(record.position);
        if (node.m_pScaleTrack)
            *cursor++ = static_cast<uint16_t>(record.scale);
    }
}

// Poses one node without touching the contexts, so a bound node follows the skeleton pose
// evaluated last. Without hints each track starts its search from -1; with them the caller's
// record is updated for the next call.
void ModelInstance::AnimateNode(int32_t index, float time, bool bindToBone, NodeKeyHints* hints)
{
    if (!m_pModel || index < 0 || index >= m_iNodeCount || !IsNodeEnabled(index))
        return;
    NodeKeyHints record;
    if (hints)
        record = *hints;
    EvaluateNode(index, time, record, bindToBone);
    if (hints)
        *hints = record;
}

// Counts animated nodes whatever the masks say, so an array of this size is large enough for
// AnimateNodesWithHints under any mask.
int32_t ModelInstance::CountAnimationTracks() const
{
    int32_t count = 0;
    for (int32_t k = 0; k < m_iContextCount; ++k)
        count += 2 * m_aContexts[k].m_pSkeleton->GetBoneCount();
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        const Mesh& node = *m_pModel->GetNode(0, i);
        if (node.GetFlags() & MESH_ANIMATED)
            count += (node.m_pRotationTrack ? 1 : 0) + (node.m_pPositionTrack ? 1 : 0) + (node.m_pScaleTrack ? 1 : 0);
    }
    return count;
}

void ModelInstance::ResetAnimation()
{
    for (int32_t k = 0; k < m_iContextCount; ++k)
        m_aContexts[k].ResetBlendWeights();
    // These weights are fields of the model's nodes, not of the instance.
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        m_pModel->GetNode(0, i)->m_fBlendWeight = 0.0f;
}

// Multiplies the bone into the local matrices in place, so it fits locals composed without
// binding. Calling it twice, or after a pose that was already bound, would apply the bone twice.
void ModelInstance::BindNodesToBones()
{
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i) || !HasOwnTransform(i))
            continue;
        const Mesh& node = *m_pModel->GetNode(0, i);
        if (const SkeletonContext* context = LinkedContext(node))
            m_pLocal[i].MultiplyAffineBy(context->m_pSkeleton->GetBone(node.m_iBoneLink >> 16).m_Current);
    }
}

// ---------------------------------------------------------------------------
// Matrices

void ModelInstance::UpdateNodeMatrices(const Matrix& parent)
{
    if (!m_pModel)
        return;
    const Matrix root = parent;  // the caller's matrix may be one of ours
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i))
            continue;
        if (!HasOwnTransform(i)) {
            m_pWorld[i] = root;
            continue;
        }
        // The parent's world matrix is read from the same array, so a parent must come before its
        // children in node order. A disabled parent is not recomputed, and its children use its
        // last world matrix.
        const Mesh* up = m_pModel->GetNode(0, i)->m_pParent;
        Matrix::MultiplyAffine(m_pWorld[i], m_pLocal[i], up ? m_pWorld[up->m_iIndex] : root);
    }
    if (m_dwFlags & INSTANCE_KEEP_INVERSES)
        UpdateInverseMatrices();
}

void ModelInstance::UpdateInverseMatrices()
{
    if (!m_pInverse)
        return;
    // Nodes without their own transform all hold the object's matrix after UpdateNodeMatrices, so
    // it is inverted once and copied for the rest.
    const Matrix* shared = nullptr;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (!IsNodeEnabled(i))
            continue;
        if (HasOwnTransform(i)) {
            Invert(m_pInverse[i], m_pWorld[i]);
        } else if (shared) {
            m_pInverse[i] = *shared;
        } else {
            Invert(m_pInverse[i], m_pWorld[i]);
            shared = &m_pInverse[i];
        }
    }
}

// In manual mode the storage exists but the owner calls UpdateInverseMatrices itself; otherwise
// each UpdateNodeMatrices does. Switching off just drops the pointer and keeps the block. Unload
// clears the setting, so it must be requested again after a new load.
void ModelInstance::EnableInverseMatrices(bool on, bool manual)
{
    if (!on) {
        m_pInverse = nullptr;
        m_dwFlags &= ~INSTANCE_KEEP_INVERSES;
        return;
    }
    if (!m_pInverse && m_iNodeCount > 0) {
        const size_t n = static_cast<size_t>(m_iNodeCount);
        // The world and local matrices move into a block with room for the
        // inverses; a block with that room already holds them in place.
        Matrix* block = m_pMatrixBlock.get();
        // Five nodes need 15 entries where Load made 10, so a new block takes the worlds at 0, the
        // locals at 5 and the inverses at 10. The copies come before the move into m_pMatrixBlock,
        // which frees the storage they read from.
        if (static_cast<size_t>(m_iMatrixRoom) < 3 * n) {
            auto owned = std::make_unique_for_overwrite<Matrix[]>(3 * n);
            block = owned.get();
            std::copy(m_pWorld, m_pWorld + n, block);
            std::copy(m_pLocal, m_pLocal + n, block + n);
            m_pMatrixBlock = std::move(owned);
            m_iMatrixRoom = static_cast<int32_t>(3 * n);
        } else if (m_pWorld != block) {
            // Reached by a single-node model using the inline matrices while a block from an
            // earlier, larger model is still kept.
            std::copy(m_pWorld, m_pWorld + n, block);
            std::copy(m_pLocal, m_pLocal + n, block + n);
        }
        for (size_t i = 0; i < n; ++i)
            block[2 * n + i].SetIdentity();
        // Matrix pointers that callers fetched earlier no longer refer to the matrices in use from
        // here on.
        m_pWorld = block;
        m_pLocal = block + n;
        m_pInverse = block + 2 * n;
        // The decals were placed with matrices of the old storage.
        m_Decals.ReleaseAll();
    }
    if (manual)
        m_dwFlags &= ~INSTANCE_KEEP_INVERSES;
    else
        m_dwFlags |= INSTANCE_KEEP_INVERSES;
}

// ---------------------------------------------------------------------------
// Drawing

void ModelInstance::DrawNodes(bool setWorld)
{
    RenderServer* server = GetRenderServer();
    if (!m_pModel || !server)
        return;
    // The enabled mask is not consulted, so disabled nodes are drawn too, with their last world
    // matrix. Without setWorld the device's current world transform applies to all of them.
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        Mesh& node = *m_pModel->GetNode(0, i);
        if (node.m_iGroupCount <= 0)
            continue;
        if (setWorld)
            server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m_pWorld[i]));
        node.DrawGroups();
    }
}

void ModelInstance::DrawSkeletons()
{
    for (int32_t k = 0; k < m_iContextCount; ++k) {
        const SkeletonContext& context = m_aContexts[k];
        context.m_pSkeleton->DrawBones(context, m_pWorld[context.m_iMeshIndex]);
    }
}

const RenderModel* ModelInstance::GetModel() const
{
    return m_pModel.Get();
}

RenderSkeletonContext* ModelInstance::GetSkinBinding(int32_t ordinal) const
{
    if (ordinal < 0 || ordinal >= m_iContextCount)
        return nullptr;
    // The method is const for the interface, yet the renderer receives a context it may change,
    // hence the cast.
    return const_cast<SkeletonContext*>(&m_aContexts[ordinal]);
}

}  // namespace Vask
