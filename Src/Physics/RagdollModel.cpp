/*
 * Forwards a ragdoll's questions about the skeleton and the model nodes to a model instance, using
 * its first skinning context and the nodes of level 0. Poses are copied out of the meshes, while
 * NodeMatrix hands out a reference through which the ragdoll writes its result.
 */
#include "Physics/RagdollModel.h"

#include "Animation/AnimationTrack.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"

namespace Vask {

SkeletonContext* ModelInstanceRagdollModel::GetSkeletonContext()
{
    return m_Instance.GetContextCount() > 0 ? &m_Instance.GetContext(0) : nullptr;
}

int32_t ModelInstanceRagdollModel::GetNodeCount() const
{
    // Without a loaded model the count is 0, which keeps loops over the nodes from reaching the
    // methods that dereference the model.
    return m_Instance.GetLoadedModel() ? m_Instance.GetNodeCount() : 0;
}

uint32_t ModelInstanceRagdollModel::GetNodeBoneLink(int32_t node) const
{
    // The model keeps -1 for a node on no bone: every low bit set.
    return static_cast<uint32_t>(m_Instance.GetLoadedModel()->GetNode(0, node)->m_iBoneLink);
}

void ModelInstanceRagdollModel::GetNodePose(int32_t node, Vec3& position, Quaternion& rotation, Vec3& scale) const
{
    const Mesh& mesh = *m_Instance.GetLoadedModel()->GetNode(0, node);
    position = mesh.m_Position;
    rotation = mesh.m_Rotation;
    scale = mesh.m_Scale;
}

void ModelInstanceRagdollModel::GetNodePoseAt(int32_t node, float time, Vec3& position, Quaternion& rotation)
{
    const Mesh& mesh = *m_Instance.GetLoadedModel()->GetNode(0, node);
    position = mesh.m_Position;
    rotation = mesh.m_Rotation;
    // The mesh's present pose is the fallback: each track replaces just its own half of it.
    if (!(mesh.GetFlags() & MESH_ANIMATED))
        return;
    if (mesh.m_pPositionTrack)
        mesh.m_pPositionTrack->EvaluatePoint3(time, position, -1);
    if (mesh.m_pRotationTrack)
        mesh.m_pRotationTrack->EvaluateQuat(time, rotation, -1);
}

Matrix& ModelInstanceRagdollModel::NodeMatrix(int32_t node)
{
    return m_Instance.GetLocalMatrices()[node];
}

uint32_t ModelInstanceRagdollModel::GetVisibleNodes() const
{
    return m_Instance.GetEnabledNodes();
}

}  // namespace Vask
